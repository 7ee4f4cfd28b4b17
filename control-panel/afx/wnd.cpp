/*
 * Binds C++ window objects to Win32 handles and routes messages between them. Creation arms a
 * thread hook that attaches the object and replaces the window procedure before the first message;
 * from then on AfxWndProc finds the object in a process-wide map and passes the message through
 * WindowProc to a message map entry or to the previous procedure. The thread state holds the
 * object awaiting its window, the message being handled and the temporary wrappers. WM_NCDESTROY
 * undoes the binding and ends in PostNcDestroy, after which the object may no longer exist.
 */
#include "afx_state.h"

#include <cwchar>
#include <set>
#include <string>

using namespace afx_detail;

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

// ---- Permanent map and creation hook -------------------------------------------------------

namespace {

// Shared by all threads, so both containers are touched only under the lock. Class names live in a
// set because its nodes don't move when it grows: a pointer handed out from it stays valid.
struct Registry {
    SRWLOCK lock = SRWLOCK_INIT;
    std::unordered_map<HWND, CWnd*> windows;
    std::set<std::wstring> classNames;
};

// Never destroyed: windows and their objects may outlive static destruction order.
Registry& Reg() {
    static Registry* registry = new Registry;
    return *registry;
}

// Slim locks can't be taken twice by one thread, so code must not call back into the map functions
// while one of these guards lives.
class SharedLock {
public:
    explicit SharedLock(SRWLOCK* l) : l_(l) { AcquireSRWLockShared(l_); }
    ~SharedLock() { ReleaseSRWLockShared(l_); }
private:
    SRWLOCK* l_;
};

class ExclusiveLock {
public:
    explicit ExclusiveLock(SRWLOCK* l) : l_(l) { AcquireSRWLockExclusive(l_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(l_); }
private:
    SRWLOCK* l_;
};

} // namespace

namespace afx_detail {

CWnd* LookupPermanent(HWND hWnd) {
    Registry& r = Reg();
    SharedLock lock(&r.lock);
    auto it = r.windows.find(hWnd);
    return it == r.windows.end() ? nullptr : it->second;
}

void AddPermanent(HWND hWnd, CWnd* pWnd) {
    Registry& r = Reg();
    ExclusiveLock lock(&r.lock);
    r.windows[hWnd] = pWnd;
}

void RemovePermanent(HWND hWnd) {
    Registry& r = Reg();
    ExclusiveLock lock(&r.lock);
    r.windows.erase(hWnd);
}

} // namespace afx_detail

// Access to CWnd's protected parts for the window procedure and the hook.
struct AfxWndAccess {
    // Attaches first, so that the object can be found when the new procedure gets its first
    // message. The former procedure is kept as the default handler; if AfxWndProc is already in
    // place it isn't saved, since the object would then call itself without end.
    static void Bind(CWnd* pWnd, HWND hWnd) {
        pWnd->Attach(hWnd);
        WNDPROC old = reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC));
        if (old != AfxWndProc) {
            pWnd->m_pfnSuper = old;
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc));
        }
    }

    // After WM_NCDESTROY: the window is gone; unbind and let the object go.
    static void Release(CWnd* pWnd, HWND hWnd) {
        // Acts only while handle, object and map still agree, so a binding already undone is left
        // alone and PostNcDestroy isn't run for it again.
        if (pWnd->m_hWnd != hWnd || LookupPermanent(hWnd) != pWnd) {
            return;
        }
        // The old procedure goes back only if ours is still on top; a subclass installed later
        // keeps its place.
        if (pWnd->m_pfnSuper != nullptr &&
            reinterpret_cast<WNDPROC>(::GetWindowLongPtrW(hWnd, GWLP_WNDPROC)) == AfxWndProc) {
            ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(pWnd->m_pfnSuper));
        }
        pWnd->m_pfnSuper = nullptr;
        pWnd->Detach();
        AfxDetailForgetMainWnd(pWnd, TRUE);
        pWnd->PostNcDestroy(); // may delete the object
    }

    // Runs one message with the thread's current-message record set to it, which is where Default
    // reads its arguments. The earlier record is kept on the stack and put back, so a handler that
    // sends another message finds its own again afterwards.
    static LRESULT Call(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
        ThreadState& state = GetThreadState();
        const MSG saved = state.lastSentMsg;
        state.lastSentMsg = MSG{hWnd, nMsg, wParam, lParam, 0, {}};
        LRESULT result = 0;
        try {
            result = pWnd->WindowProc(nMsg, wParam, lParam);
        } catch (CException* e) {
            // WM_CREATE must answer -1 to make the system give up the window, and a failed
            // WM_PAINT must validate the area or it would be sent again at once.
            if (nMsg == WM_CREATE) {
                result = -1;
            } else if (nMsg == WM_PAINT) {
                ::ValidateRect(hWnd, nullptr);
            }
            e->ReportError();
            e->Delete();
        }
        state.lastSentMsg = saved;
        // Checked after the handler returns, since the object still serves WM_NCDESTROY, the last
        // message a window gets. pWnd may be dangling after the release, so only the local result
        // is used.
        if (nMsg == WM_NCDESTROY) {
            Release(pWnd, hWnd);
        }
        return result;
    }
};

namespace {

// Runs inside CreateWindowExW, before the window gets messages. Clearing pWndInit marks the object
// as bound and keeps windows created while this one is still being made, such as its children,
// from being bound to it too.
LRESULT CALLBACK CreateHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    ThreadState& state = GetThreadState();
    if (nCode == HCBT_CREATEWND && state.pWndInit != nullptr) {
        CWnd* pWnd = state.pWndInit;
        state.pWndInit = nullptr;
        AfxWndAccess::Bind(pWnd, reinterpret_cast<HWND>(wParam));
    }
    return ::CallNextHookEx(state.hCreateHook, nCode, wParam, lParam);
}

} // namespace

namespace afx_detail {

// Nested creations share one hook per thread: only the step from 0 to 1 installs it and only the
// step back to 0 removes it. A parent that makes a child in WM_CREATE takes the depth through 1,
// 2, 1, 0.
void HookWindowCreate(CWnd* pWnd) {
    ThreadState& state = GetThreadState();
    if (state.createHookDepth++ == 0) {
        state.hCreateHook = ::SetWindowsHookExW(WH_CBT, CreateHookProc, nullptr, ::GetCurrentThreadId());
    }
    state.pWndInit = pWnd;
}

BOOL UnhookWindowCreate() {
    ThreadState& state = GetThreadState();
    // The hook clears the pointer when it binds, so null means bound; this must be read before the
    // reset below.
    const BOOL bound = state.pWndInit == nullptr;
    state.pWndInit = nullptr;
    if (--state.createHookDepth == 0 && state.hCreateHook != nullptr) {
        ::UnhookWindowsHookEx(state.hCreateHook);
        state.hCreateHook = nullptr;
    }
    return bound;
}

} // namespace afx_detail

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (pWnd == nullptr) {
        return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    }
    return AfxWndAccess::Call(pWnd, hWnd, nMsg, wParam, lParam);
}

// The name is built from the arguments, so equal arguments lead to the same class and a repeated
// call returns the stored name. CS_DBLCLKS alone, which is 8, gives a name ending in :8.
LPCWSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    HINSTANCE hInst = AfxGetInstanceHandle();
    wchar_t name[128];
    if (hCursor == nullptr && hbrBackground == nullptr && hIcon == nullptr) {
        std::swprintf(name, 128, L"Afx:%p:%x", static_cast<void*>(hInst), nClassStyle);
    } else {
        std::swprintf(name, 128, L"Afx:%p:%x:%p:%p:%p", static_cast<void*>(hInst), nClassStyle,
                      static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));
    }
    Registry& r = Reg();
    ExclusiveLock lock(&r.lock);
    auto it = r.classNames.find(name);
    if (it != r.classNames.end()) {
        return it->c_str();
    }
    WNDCLASSW wc{};
    // A class already registered under this name is accepted as it is. A new one gets
    // DefWindowProcW, since AfxWndProc is put in window by window at binding.
    if (!::GetClassInfoW(hInst, name, &wc)) {
        wc = WNDCLASSW{};
        wc.style = nClassStyle;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = hInst;
        wc.hCursor = hCursor;
        wc.hbrBackground = hbrBackground;
        wc.hIcon = hIcon;
        wc.lpszClassName = name;
        if (!::RegisterClassW(&wc)) {
            return nullptr;
        }
    }
    return r.classNames.insert(name).first->c_str();
}

// ---- CWnd -----------------------------------------------------------------------------------

CWnd::~CWnd() {
    // A temporary wrapper isn't in the permanent map, so destroying it leaves its window open.
    if (m_hWnd != nullptr && LookupPermanent(m_hWnd) == this) {
        CWnd::DestroyWindow();
    }
    if (m_hWnd != nullptr && LookupPermanent(m_hWnd) == this) {
        Detach(); // a window of another thread, or bound without subclassing
    }
    AfxDetailForgetMainWnd(this, FALSE);
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) { return hWnd ? LookupPermanent(hWnd) : nullptr; }

// Returns the permanent object if there is one, else a wrapper kept in this thread's temporary
// map. A wrapper only has its handle set: it isn't attached or subclassed and sees none of the
// window's messages.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) {
        return nullptr;
    }
    if (CWnd* p = LookupPermanent(hWnd)) {
        return p;
    }
    return GetThreadState().tempWnds.FindOrAdd(hWnd, [](HWND h) {
        auto p = std::make_unique<CWnd>();
        p->m_hWnd = h;
        return p;
    });
}

BOOL CWnd::Attach(HWND hWndNew) {
    if (hWndNew == nullptr || m_hWnd != nullptr || LookupPermanent(hWndNew) != nullptr) {
        return FALSE;
    }
    // A temporary wrapper this thread holds for the handle goes first, so that one window isn't
    // represented by two objects here.
    GetThreadState().tempWnds.Remove(hWndNew);
    m_hWnd = hWndNew;
    AddPermanent(hWndNew, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h != nullptr && LookupPermanent(h) == this) {
        RemovePermanent(h);
    }
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID) {
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle,
                    const RECT& rect, CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // The corners become origin and size: left 10 and right 110 give x 10 and width 100.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    if (m_hWnd != nullptr) {
        return FALSE;
    }
    if (lpszClassName == nullptr) {
        lpszClassName = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorW(nullptr, IDC_ARROW));
    }
    HookWindowCreate(this);
    HWND hWnd = ::CreateWindowExW(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight,
                                  hWndParent, nIDorHMenu, AfxGetInstanceHandle(), lpParam);
    const BOOL bound = UnhookWindowCreate();
    // On failure the object may already be gone (PostNcDestroy of a failed creation).
    if (hWnd == nullptr) {
        return FALSE;
    }
    // If the hook didn't run for this window, for example because it couldn't be installed,
    // binding happens only now and the messages sent during creation have already passed the
    // object by.
    if (!bound) {
        AfxWndAccess::Bind(this, hWnd);
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    // Copied because destroying the window may delete this object through PostNcDestroy;
    // afterwards members are touched only if the map still names the object.
    HWND h = m_hWnd;
    if (h == nullptr) {
        return FALSE;
    }
    const BOOL result = ::DestroyWindow(h);
    // A subclassed window was unbound at WM_NCDESTROY (and the object may be deleted).
    if (LookupPermanent(h) == this) {
        Detach();
    }
    return result;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Offers the message to the target window and then up through its parents. hWndStop itself is
// still asked before the walk ends, and handles without a permanent object are passed over.
BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    for (HWND h = pMsg->hwnd; h != nullptr; h = ::GetParent(h)) {
        CWnd* pWnd = FromHandlePermanent(h);
        if (pWnd != nullptr && pWnd->PreTranslateMessage(pMsg)) {
            return TRUE;
        }
        if (h == hWndStop) {
            break;
        }
    }
    return FALSE;
}

// Passes on the message as it was received, so changes a handler made to its own arguments have no
// effect. Meaningful only while a message is being handled.
LRESULT CWnd::Default() {
    const MSG& m = GetThreadState().lastSentMsg;
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper != nullptr) {
        return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    // Commands are looked up by id and notification code through OnCmdMsg, not by message number.
    // An unclaimed one returns FALSE and so reaches the default procedure.
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *pResult = 1;
            return TRUE;
        }
        return FALSE;
    }
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), message, 0, 0);
    if (e == nullptr) {
        return FALSE;
    }
    LRESULT result = 0;
    e->pfn(this, wParam, lParam, &result);
    *pResult = result;
    return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT nID = LOWORD(wParam);
    // An accelerator puts 1 in the high word, which must not be taken for a control's notification
    // code.
    const int nCode = lParam == 0 ? CN_COMMAND : HIWORD(wParam); // menus and accelerators
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

void CWnd::PostNcDestroy() {}

namespace {
// Returns FALSE when the style wouldn't change, and then skips SetWindowPos as well. Bits are
// added after the removal, so one named in both stays set: style 6, remove 2, add 3 gives 7.
BOOL ModifyStyleBits(HWND hWnd, int nIndex, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(hWnd, nIndex));
    const DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle) {
        return FALSE;
    }
    ::SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(newStyle));
    if (nFlags != 0) {
        ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, nFlags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return TRUE;
}
} // namespace

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

void CWnd::GetWindowText(CString& rString) const {
    const int n = ::GetWindowTextLengthW(m_hWnd);
    // The extra place holds the terminator that GetWindowTextW writes. The text is then cut to the
    // count really copied, which may be smaller than the length announced.
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(m_hWnd, text.data(), n + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    rString = CString(text);
}

namespace {
// The parent of a child window, else the owner.
HWND ParentOrOwner(HWND h) {
    return (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) ? ::GetParent(h) : ::GetWindow(h, GW_OWNER);
}
} // namespace

CWnd* CWnd::GetTopLevelParent() const {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    HWND h = m_hWnd;
    for (HWND up = ParentOrOwner(h); up != nullptr; up = ParentOrOwner(h)) {
        h = up;
    }
    return FromHandle(h);
}

void CWnd::ActivateTopParent() {
    HWND fg = ::GetForegroundWindow();
    if (fg == nullptr || !(fg == m_hWnd || ::IsChild(fg, m_hWnd))) {
        if (CWnd* top = GetTopLevelParent()) {
            top->SetForegroundWindow();
        }
    }
}

int CWnd::ReleaseDC(CDC* pDC) {
    if (pDC == nullptr) {
        return 0;
    }
    HDC h = pDC->m_hDC;
    const int result = ::ReleaseDC(m_hWnd, h);
    auto& temps = GetThreadState().tempDCs;
    if (temps.Find(h) == pDC) {
        temps.Remove(h); // a wrapper from GetDC
    }
    return result;
}

// Works in two coordinate systems: a child is placed in its parent's client coordinates, another
// window in screen coordinates within the monitor's work area.
void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    const DWORD style = GetStyle();
    HWND hCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : ParentOrOwner(m_hWnd);
    RECT rcDlg{};
    GetWindowRect(&rcDlg);
    RECT rcArea{};
    RECT rcCenter{};
    if (style & WS_CHILD) {
        HWND hParent = ::GetParent(m_hWnd);
        ::GetClientRect(hParent, &rcArea);
        if (hCenter != nullptr && hCenter != hParent) {
            ::GetWindowRect(hCenter, &rcCenter);
            ::MapWindowPoints(nullptr, hParent, reinterpret_cast<LPPOINT>(&rcCenter), 2);
        } else {
            rcCenter = rcArea;
        }
    } else {
        // A hidden or minimised owner gives no useful position, so the work area is used instead.
        if (hCenter != nullptr && (!::IsWindowVisible(hCenter) || ::IsIconic(hCenter))) {
            hCenter = nullptr;
        }
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        ::GetMonitorInfoW(::MonitorFromWindow(hCenter ? hCenter : m_hWnd, MONITOR_DEFAULTTONEAREST), &mi);
        rcArea = mi.rcWork;
        if (hCenter != nullptr) {
            ::GetWindowRect(hCenter, &rcCenter);
        } else {
            rcCenter = rcArea;
        }
    }
    const int width = rcDlg.right - rcDlg.left;
    const int height = rcDlg.bottom - rcDlg.top;
    // An area from 0 to 1000 and a width of 300 give x = 500 - 150 = 350.
    int x = (rcCenter.left + rcCenter.right) / 2 - width / 2;
    int y = (rcCenter.top + rcCenter.bottom) / 2 - height / 2;
    // The right and bottom limits come first, so a window larger than the area ends up aligned
    // with its left and top edges.
    if (x + width > rcArea.right) {
        x = rcArea.right - width;
    }
    if (x < rcArea.left) {
        x = rcArea.left;
    }
    if (y + height > rcArea.bottom) {
        y = rcArea.bottom - height;
    }
    if (y < rcArea.top) {
        y = rcArea.top;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Default message handlers ---------------------------------------------------------------

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnMouseLeave() { Default(); }
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) { return static_cast<int>(Default()); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
UINT CWnd::OnGetDlgCode() { return static_cast<UINT>(Default()); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnSettingChange(UINT, LPCWSTR) { Default(); }
