// CWinThread, CWinApp and the program's entry.
//
// The program defines one global application object (`CMyApp theApp;`); the layer's
// wWinMain calls AfxWinMain, which runs, on the main thread:
//   InitInstance() -> TRUE:  Run() (message loop until WM_QUIT, then ExitInstance())
//                  -> FALSE: destroys a main window still open, then ExitInstance()
// and the result of ExitInstance is the process exit code. Destroying the window m_pMainWnd
// points to clears m_pMainWnd (and posts WM_QUIT while Run's loop is active).
//
// Worker threads: AfxBeginThread(fn, param) runs `UINT fn(LPVOID)` on a new thread of normal
// priority; its CWinThread deletes itself when fn returns (m_bAutoDelete), so the pointer
// must not be used after that unless m_bAutoDelete was cleared while the thread was
// created suspended.
#pragma once

#include "afxwnd.h"

typedef UINT(__cdecl* AFX_THREADPROC)(LPVOID);

class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
public:
    CWinThread() = default;
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam) : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam) {}
    ~CWinThread() override; // closes the thread handle it created

    // Starts the worker function on a new thread (CREATE_SUSPENDED: not yet running).
    BOOL CreateThread(DWORD dwCreateFlags = 0, UINT nStackSize = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);
    int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
    BOOL SetThreadPriority(int nPriority) { return ::SetThreadPriority(m_hThread, nPriority); }
    DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
    DWORD SuspendThread() { return ::SuspendThread(m_hThread); }
    operator HANDLE() const { return m_hThread; }

    virtual BOOL InitInstance() { return FALSE; }
    // The message loop: PumpMessage until WM_QUIT, then ExitInstance().
    virtual int Run();
    // GetMessage, then PreTranslateMessage, else Translate/DispatchMessage; FALSE on WM_QUIT.
    virtual BOOL PumpMessage();
    // Walks the target window and its parents and owners up to the main window.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // The wParam of the WM_QUIT that ended Run; 0 when Run did not end that way.
    virtual int ExitInstance();
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }
    // Deletes the object when m_bAutoDelete is set.
    virtual void Delete();

    CWnd* m_pMainWnd = nullptr;
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
    LPVOID m_pThreadParams = nullptr;

    MSG m_msgCur{}; // the last message pumped

private:
    static unsigned __stdcall ThreadEntry(void* pThis);
    BOOL m_bOwnsHandle = FALSE;
    int m_nRunDepth = 0; // Run loops active
    int m_nExitCode = 0; // wParam of the WM_QUIT that ended Run
    friend void AfxDetailForgetMainWnd(CWnd* pWnd, BOOL bWindowDestroyed);
};

// A worker thread running pfnThreadProc(pParam); null when it could not be created.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0, LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    // lpszAppName null: the executable's file name without extension.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitApplication() { return TRUE; }
    BOOL InitInstance() override { return TRUE; }

    // ID_HELP: the program ships no help file, so there is nothing to open.
    afx_msg void OnHelp() {}

    HINSTANCE m_hInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    LPCWSTR m_pszAppName = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    std::wstring m_strAppName;
};

// Runs the application object as described above; -1 without one.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

CWinApp* AfxGetApp();
CWinThread* AfxGetThread(); // the current thread's object (the application on its thread)
CWnd* AfxGetMainWnd();      // the current thread's m_pMainWnd, else the application's
HINSTANCE AfxGetInstanceHandle(); // from AfxWinMain, else the executable's module
HINSTANCE AfxGetResourceHandle(); // where templates and strings are loaded from
LPCWSTR AfxGetAppName();          // m_pszAppName, or an empty string without application

// A message box owned by the main window (when it is enabled), titled with the application
// name. The id form shows the string resource nIDPrompt.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
