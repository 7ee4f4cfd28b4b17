/*
 * Runs threads and their message loops, and keeps track of the application object, the current
 * thread and the main window. The application registers itself on construction; AfxWinMain then
 * fills in its start-up values and goes through initialisation, the message loop and exit. A
 * worker thread registers in a thread-local pointer while its procedure runs, and the lookup
 * functions try that pointer before the application. Both pump functions share a per-thread depth
 * counter, which decides when temporary window wrappers may be freed.
 */
#include "afx_state.h"

#include <process.h>

using afx_detail::t_pCurrentThread;

IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
END_MESSAGE_MAP()

namespace {
// Set by the CWinApp constructor and cleared by its destructor, so the application object has to
// exist before AfxWinMain runs.
CWinApp* g_pApp = nullptr;
HINSTANCE g_hInstance = nullptr;
} // namespace

// ---- CWinThread -----------------------------------------------------------------------------

CWinThread::~CWinThread() {
    // Only handles from CreateThread are owned; the application holds a pseudo handle that needs
    // no closing.
    if (m_bOwnsHandle && m_hThread != nullptr) {
        ::CloseHandle(m_hThread);
    }
    if (t_pCurrentThread == this) {
        t_pCurrentThread = nullptr;
    }
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    // An object starts at most one thread, and not without a procedure to run.
    if (m_hThread != nullptr || m_pfnThreadProc == nullptr) {
        return FALSE;
    }
    unsigned id = 0;
    // Suspended until the fields are set, so that the thread sees a complete object.
    const uintptr_t h = ::_beginthreadex(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry, this,
                                         CREATE_SUSPENDED, &id);
    if (h == 0) {
        return FALSE;
    }
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadID = id;
    m_bOwnsHandle = TRUE;
    if ((dwCreateFlags & CREATE_SUSPENDED) == 0) {
        ::ResumeThread(m_hThread);
    }
    return TRUE;
}

unsigned __stdcall CWinThread::ThreadEntry(void* pThis) {
    auto* pThread = static_cast<CWinThread*>(pThis);
    t_pCurrentThread = pThread;
    // Kept in a local because Delete may free the object before the return.
    const UINT code = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    t_pCurrentThread = nullptr;
    pThread->Delete();
    return code;
}

int CWinThread::Run() {
    ++m_nRunDepth;
    while (PumpMessage()) {
    }
    --m_nRunDepth;
    // For WM_QUIT, wParam is the code given to PostQuitMessage.
    m_nExitCode = static_cast<int>(m_msgCur.wParam);
    return ExitInstance();
}

BOOL CWinThread::PumpMessage() {
    // Must come before the scope below, which raises the depth; after it, the depth would not be 0
    // even in the outermost loop.
    afx_detail::FreeTemporariesWhenIdle();
    if (::GetMessageW(&m_msgCur, nullptr, 0, 0) <= 0) {
        return FALSE;
    }
    // Covers translation and dispatch, so a loop started by a handler sees a depth above 0. The
    // destructor lowers it again even if a handler throws.
    afx_detail::DispatchScope scope;
    if (!PreTranslateMessage(&m_msgCur)) {
        ::TranslateMessage(&m_msgCur);
        ::DispatchMessageW(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::PreTranslateMessage(MSG* pMsg) {
    // A message posted to the thread has no window, so there is no tree to walk.
    if (pMsg->hwnd == nullptr) {
        return FALSE;
    }
    CWnd* pMain = GetMainWnd();
    return CWnd::WalkPreTranslateTree(pMain ? pMain->m_hWnd : nullptr, pMsg);
}

int CWinThread::ExitInstance() { return m_nExitCode; }

void CWinThread::Delete() {
    if (m_bAutoDelete) {
        // Callers must not touch the object after Delete.
        delete this;
    }
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto* pThread = new CWinThread(pfnThreadProc, pParam);
    // Suspended in any case, so that the priority is set before the procedure runs. A caller that
    // asked for CREATE_SUSPENDED has to resume the thread itself.
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        pThread->Delete();
        return nullptr;
    }
    pThread->SetThreadPriority(nPriority);
    if ((dwCreateFlags & CREATE_SUSPENDED) == 0) {
        pThread->ResumeThread();
    }
    // An auto-deleting thread may end and free the object at any time once it runs. A caller that
    // needs the pointer for longer should start it suspended and clear m_bAutoDelete first.
    return pThread;
}

namespace afx_detail {

namespace {
thread_local int t_nDispatchDepth = 0;
}

DispatchScope::DispatchScope() { ++t_nDispatchDepth; }
DispatchScope::~DispatchScope() { --t_nDispatchDepth; }

void FreeTemporariesWhenIdle() {
    // Only the outermost loop: a loop nested in a message handler (a modal dialog opened from
    // it) must not free wrappers that the handler may still hold.
    if (t_nDispatchDepth != 0) {
        return;
    }
    MSG msg;
    // Only looks, without removing: a waiting message means that the thread is not idle.
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        return;
    }
    if (ThreadState* state = ThreadStateIfAlive()) {
        state->tempWnds.Clear();
    }
}

BOOL PumpMessage(MSG* pMsg) {
    // With a thread object its own pump does the work; otherwise the same steps follow here,
    // without a main window to end the walk.
    if (CWinThread* pThread = AfxGetThread()) {
        const BOOL more = pThread->PumpMessage();
        *pMsg = pThread->m_msgCur;
        return more;
    }
    FreeTemporariesWhenIdle();
    if (::GetMessageW(pMsg, nullptr, 0, 0) <= 0) {
        return FALSE;
    }
    DispatchScope scope;
    if (pMsg->hwnd == nullptr || !CWnd::WalkPreTranslateTree(nullptr, pMsg)) {
        ::TranslateMessage(pMsg);
        ::DispatchMessageW(pMsg);
    }
    return TRUE;
}

} // namespace afx_detail

void AfxDetailForgetMainWnd(CWnd* pWnd, BOOL bWindowDestroyed) {
    CWinThread* threads[] = {g_pApp, t_pCurrentThread};
    for (CWinThread* t : threads) {
        if (t == nullptr || t->m_pMainWnd != pWnd) {
            continue;
        }
        t->m_pMainWnd = nullptr;
        // PostQuitMessage reaches only the calling thread, so it is used only when that thread
        // owns the loop and the loop is running.
        if (bWindowDestroyed && t->m_nRunDepth > 0 && t->m_nThreadID == ::GetCurrentThreadId()) {
            ::PostQuitMessage(0);
        }
    }
}

// ---- CWinApp --------------------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR lpszAppName) {
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
    } else {
        wchar_t path[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring name(path);
        // Without a separator npos + 1 wraps to 0 and the whole string stays. "C:\bin\panel.exe"
        // becomes "panel.exe", and below "panel".
        name = name.substr(name.find_last_of(L"\\/") + 1);
        if (const size_t dot = name.find_last_of(L'.'); dot != std::wstring::npos) {
            name.resize(dot);
        }
        m_strAppName = name;
    }
    // Points into m_strAppName, so it is taken only after that string has its final value.
    m_pszAppName = m_strAppName.c_str();
    // Keeps Delete from freeing the application object.
    m_bAutoDelete = FALSE;
    m_nThreadID = ::GetCurrentThreadId();
    m_hThread = ::GetCurrentThread();
    g_pApp = this;
}

CWinApp::~CWinApp() {
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int nCmdShow) {
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr) {
        return -1;
    }
    g_hInstance = hInstance;
    pApp->m_hInstance = hInstance;
    pApp->m_lpCmdLine = lpCmdLine;
    pApp->m_nCmdShow = nCmdShow;
    // AfxGetThread recognises the application's thread by this id, so it must be that of the
    // thread that will run the loop.
    pApp->m_nThreadID = ::GetCurrentThreadId();
    if (!pApp->InitApplication()) {
        return -1;
    }
    // A refusal skips the loop: a main window already made is destroyed, and ExitInstance supplies
    // the exit code.
    if (!pApp->InitInstance()) {
        if (pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd->m_hWnd != nullptr) {
            pApp->m_pMainWnd->DestroyWindow();
        }
        return pApp->ExitInstance();
    }
    return pApp->Run();
}

CWinApp* AfxGetApp() { return g_pApp; }

CWinThread* AfxGetThread() {
    if (t_pCurrentThread != nullptr) {
        return t_pCurrentThread;
    }
    // The application does not set the thread-local pointer, so it is matched by thread id. Other
    // threads without an object get null.
    return g_pApp != nullptr && g_pApp->m_nThreadID == ::GetCurrentThreadId() ? g_pApp : nullptr;
}

CWnd* AfxGetMainWnd() {
    CWinThread* pThread = AfxGetThread();
    if (pThread != nullptr && pThread->m_pMainWnd != nullptr) {
        return pThread->m_pMainWnd;
    }
    // A thread without a main window of its own falls back to the application's.
    return g_pApp != nullptr ? g_pApp->m_pMainWnd : nullptr;
}

HINSTANCE AfxGetInstanceHandle() { return g_hInstance ? g_hInstance : ::GetModuleHandleW(nullptr); }

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

LPCWSTR AfxGetAppName() { return g_pApp != nullptr ? g_pApp->m_pszAppName : L""; }

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    HWND hOwner = nullptr;
    // A disabled main window, such as one behind a modal dialog, is passed over and the box has no
    // owner.
    if (CWnd* pMain = AfxGetMainWnd(); pMain != nullptr && pMain->m_hWnd != nullptr && ::IsWindowEnabled(pMain->m_hWnd)) {
        hOwner = pMain->m_hWnd;
    }
    return ::MessageBoxW(hOwner, lpszText, AfxGetAppName(), nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    // Zeroed, so an id without a string shows an empty text. Longer strings are cut to 511
    // characters.
    wchar_t text[512] = {};
    ::LoadStringW(AfxGetResourceHandle(), nIDPrompt, text, 512);
    return AfxMessageBox(text, nType, nIDHelp);
}
