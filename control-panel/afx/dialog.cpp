/*
 * Creates dialogs from resource templates and runs them modeless or modal. Both ways create a
 * modeless window through CreateFromTemplate; DoModal adds a disabled owner and its own message
 * loop. OnOK and OnCancel reach EndDialog, which stores the result and clears m_bContinueModal.
 * That ends the loop, and DoModal then re-enables the owner and destroys the window.
 */
#include "afx_state.h"

using namespace afx_detail;

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

namespace {

// The dialog manager's own procedure; everything is handled through the bound object.
INT_PTR CALLBACK AfxDlgProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

LPCDLGTEMPLATEW LoadDialogTemplate(UINT nIDTemplate) {
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceW(hInst, MAKEINTRESOURCEW(nIDTemplate), reinterpret_cast<LPCWSTR>(RT_DIALOG));
    if (hRes == nullptr) {
        return nullptr;
    }
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    return hData ? static_cast<LPCDLGTEMPLATEW>(::LockResource(hData)) : nullptr;
}

// The top-level window above pParent, else above the main window (unless that is pSelf).
HWND SafeOwner(CWnd* pParent, const CWnd* pSelf) {
    HWND h = pParent ? pParent->m_hWnd : nullptr;
    if (h == nullptr) {
        CWnd* pMain = AfxGetMainWnd();
        // A dialog that is itself the main window must not become its own owner.
        if (pMain != nullptr && pMain != pSelf) {
            h = pMain->m_hWnd;
        }
    }
    // Climbs out of child windows, since DoModal disables the window returned here and disabling a
    // child would leave the rest of its top-level window usable.
    while (h != nullptr && (::GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) {
        h = ::GetParent(h);
    }
    return h;
}

} // namespace

BOOL CDialog::CreateFromTemplate(UINT nIDTemplate, HWND hWndOwner) {
    if (m_hWnd != nullptr) {
        return FALSE;
    }
    LPCDLGTEMPLATEW lpTemplate = LoadDialogTemplate(nIDTemplate);
    if (lpTemplate == nullptr) {
        return FALSE;
    }
    m_nIDHelp = nIDTemplate;
    // Must precede the creation call, which sends WM_INITDIALOG before it returns; the object has
    // to be bound by then for OnInitDialog to run.
    HookWindowCreate(this);
    HWND hWnd = ::CreateDialogIndirectParamW(AfxGetResourceHandle(), lpTemplate, hWndOwner, AfxDlgProc, 0);
    UnhookWindowCreate();
    return hWnd != nullptr;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_pParentWnd = pParentWnd;
    return CreateFromTemplate(nIDTemplate, SafeOwner(pParentWnd, this));
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd != nullptr) {
        return -1;
    }
    HWND hWndOwner = SafeOwner(m_pParentWnd, this);
    BOOL bEnableOwner = FALSE;
    // Remembers whether this call disabled the owner. One that was already disabled, say by an
    // outer modal dialog, stays disabled afterwards.
    if (hWndOwner != nullptr && hWndOwner != ::GetDesktopWindow() && ::IsWindowEnabled(hWndOwner)) {
        ::EnableWindow(hWndOwner, FALSE);
        bEnableOwner = TRUE;
    }
    m_nModalResult = -1;
    // Set before creation because OnInitDialog may already call EndDialog; the test below then
    // skips the loop and the result is kept.
    m_bContinueModal = TRUE;
    if (CreateFromTemplate(m_nIDHelp, hWndOwner) && m_bContinueModal) {
        RunModalLoop();
    }
    if (m_hWnd != nullptr) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    // The owner is enabled before the dialog is destroyed, since Windows cannot activate a
    // disabled window and would pick another one.
    if (bEnableOwner) {
        ::EnableWindow(hWndOwner, TRUE);
    }
    if (hWndOwner != nullptr && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd) {
        ::SetActiveWindow(hWndOwner);
    }
    DestroyWindow();
    m_bContinueModal = FALSE;
    return m_nModalResult;
}

void CDialog::RunModalLoop() {
    // Saved because the loop test looks the window up by handle. If the window is destroyed
    // without EndDialog, the binding is gone, the loop ends and the result stays -1.
    const HWND hWnd = m_hWnd;
    BOOL bShowIdle = (GetStyle() & WS_VISIBLE) == 0;
    // Once the dialog is shown, its first idle moment loads comctl32, off the way to the first frame.
    BOOL bLoadIdle = TRUE;
    MSG msg{};
    while (m_bContinueModal && FromHandlePermanent(hWnd) == this) {
        // A template without WS_VISIBLE is shown once the queue is empty. The loop condition is
        // then tested again, as showing the window can run handlers that end the dialog.
        if (bShowIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            bShowIdle = FALSE;
            ShowWindow(SW_SHOWNORMAL);
            UpdateWindow();
            continue;
        }
        if (bLoadIdle && !bShowIdle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            bLoadIdle = FALSE;
            AfxLoadCommonControls();
            continue;
        }
        // WM_QUIT is posted again so that the outer message loop also ends.
        if (!afx_detail::PumpMessage(&msg)) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
    }
}

void CDialog::EndDialog(int nResult) {
    m_nModalResult = nResult;
    m_bContinueModal = FALSE;
    if (m_hWnd != nullptr) {
        ::EndDialog(m_hWnd, nResult);
    }
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed exchange keeps the dialog open.
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    if (CWnd::PreTranslateMessage(pMsg)) {
        return TRUE;
    }
    // Only keyboard messages for the dialog or its children go to IsDialogMessageW, which handles
    // Tab, arrows, Enter and Esc.
    if (m_hWnd == nullptr || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) {
        return FALSE;
    }
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) {
        return FALSE;
    }
    return ::IsDialogMessageW(m_hWnd, pMsg);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) {
        return TRUE;
    }
    // Only plain commands the dialog did not handle go on to the application; other notification
    // codes stop here.
    if (nCode != CN_COMMAND) {
        return FALSE;
    }
    CWinApp* pApp = AfxGetApp();
    return pApp != nullptr && pApp->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}
