// Internal to the layer: per-thread state and the handle maps.
#pragma once

#include "afxwin.h"

#include <memory>
#include <unordered_map>

namespace afx_detail {

// Temporary wrappers of one kind, keyed by handle, owned by the thread that made them.
template <class Handle, class Object>
struct TempMap {
    std::unordered_map<Handle, std::unique_ptr<Object>> objects;

    Object* Find(Handle h) const {
        auto it = objects.find(h);
        return it == objects.end() ? nullptr : it->second.get();
    }
    // The wrapper of h, made by make(h) the first time.
    template <class Make>
    Object* FindOrAdd(Handle h, Make make) {
        if (Object* p = Find(h)) {
            return p;
        }
        return objects.emplace(h, make(h)).first->second.get();
    }
    // Unbinds the handle from the wrapper first, so that its destructor releases nothing.
    void Remove(Handle h);
    // Every wrapper unbound and freed.
    void Clear();
    ~TempMap();
};

struct ThreadState {
    MSG lastSentMsg{};            // the message being handled (for CWnd::Default)
    HHOOK hCreateHook = nullptr;  // CBT hook that binds windows being created
    int createHookDepth = 0;
    CWnd* pWndInit = nullptr;     // the object the next created window binds to

    TempMap<HWND, CWnd> tempWnds;
    TempMap<HDC, CDC> tempDCs;
    TempMap<HGDIOBJ, CGdiObject> tempGdiObjects;

    ~ThreadState();
};

ThreadState& GetThreadState();
// Null once the thread's state is destroyed (wrappers released during thread or process exit).
ThreadState* ThreadStateIfAlive();

// Permanent window map (process-wide, locked).
CWnd* LookupPermanent(HWND hWnd);
void AddPermanent(HWND hWnd, CWnd* pWnd);
void RemovePermanent(HWND hWnd);

// Binds the next window created on this thread to pWnd (nests).
void HookWindowCreate(CWnd* pWnd);
// Ends it; TRUE when the window was bound.
BOOL UnhookWindowCreate();

// This thread's CWinThread, when it has one (kept apart from ThreadState: it must stay
// readable while the thread's objects are destroyed).
extern thread_local CWinThread* t_pCurrentThread;

// Marks a message being handled on this thread (nests).
class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
};
// When the queue is empty and no message is being handled on this thread (the outermost
// message loop is idle), the thread's temporary window wrappers are freed.
void FreeTemporariesWhenIdle();

// One message through the current thread's PumpMessage (or the same steps without a thread
// object); FALSE on WM_QUIT, whose wParam is left in *pMsg.
BOOL PumpMessage(MSG* pMsg);

// The handle h was released by an owner: its temporary wrapper (unless that is the owner
// itself) would now name a dead object.
template <class Handle, class Object>
void ForgetTemporary(TempMap<Handle, Object> ThreadState::*map, Handle h, const Object* owner) {
    ThreadState* state = ThreadStateIfAlive();
    if (state != nullptr && (state->*map).Find(h) != owner) {
        (state->*map).Remove(h);
    }
}

inline void Unbind(CWnd* p) { p->m_hWnd = nullptr; }
inline void Unbind(CDC* p) { p->m_hDC = nullptr; }
inline void Unbind(CGdiObject* p) { p->m_hObject = nullptr; }

template <class Handle, class Object>
void TempMap<Handle, Object>::Remove(Handle h) {
    auto it = objects.find(h);
    if (it != objects.end()) {
        Unbind(it->second.get());
        objects.erase(it);
    }
}

template <class Handle, class Object>
void TempMap<Handle, Object>::Clear() {
    for (auto& entry : objects) {
        Unbind(entry.second.get());
    }
    objects.clear();
}

template <class Handle, class Object>
TempMap<Handle, Object>::~TempMap() {
    for (auto& entry : objects) {
        Unbind(entry.second.get());
    }
}

} // namespace afx_detail

// The application's and the current thread's m_pMainWnd stop pointing at pWnd; when its
// window was destroyed, a Run loop of that thread is ended with WM_QUIT.
void AfxDetailForgetMainWnd(CWnd* pWnd, BOOL bWindowDestroyed);
