/*
 * Looks up command and message handlers in a chain of static tables, from the most derived class
 * to the base, and holds the per-thread state of the layer.
 */
#include "afx_state.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The null pfn ends the entry scan and the null base getter in the map ends the chain walk.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode, UINT nID) {
    for (; pMap != nullptr; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != nMessage) {
                continue;
            }
            // Only WM_COMMAND also compares the notification code and the inclusive ID range; for
            // other messages the first entry with that number wins.
            if (nMessage != WM_COMMAND || (e->nCode == nCode && nID >= e->nID && nID <= e->nLastID)) {
                return e;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(nCode), nID);
    if (e == nullptr) {
        return FALSE;
    }
    LRESULT result = 0;
    e->pfn(this, MAKEWPARAM(nID, nCode), 0, &result);
    return TRUE;
}

namespace afx_detail {

namespace {
// Kept outside ThreadState so that it can still be read after that object's destructor has run
// during thread exit.
thread_local bool t_threadStateDead = false;
}

ThreadState::~ThreadState() { t_threadStateDead = true; }

ThreadState& GetThreadState() {
    thread_local ThreadState state;
    return state;
}

ThreadState* ThreadStateIfAlive() { return t_threadStateDead ? nullptr : &GetThreadState(); }

thread_local CWinThread* t_pCurrentThread = nullptr;

} // namespace afx_detail
