// CDialog: a dialog from a DIALOG template of the program's resources.
//
// Modal:    CMyDlg dlg(IDD, pParent); INT_PTR result = dlg.DoModal();
// Modeless: dlg.Create(IDD, pParent); ... dlg.DestroyWindow();
// Popup:    a CDialog made with the default constructor and created with CreateEx.
//
// DoModal creates the dialog modeless (owner: the parent's top-level window, else the
// application's main window), disables that owner while it runs, and runs its own message
// loop: each message goes first through the thread's PreTranslateMessage (the target window,
// then its parents and owners, so an owned popup sees it before the dialog), then is
// dispatched. A template without WS_VISIBLE is shown when the queue first runs empty. The
// loop ends when EndDialog is called from any handler (also from OnInitDialog, before the
// loop starts), when the dialog window is destroyed (result -1 unless EndDialog gave one),
// or on WM_QUIT (which is posted again). The owner is enabled again and the window destroyed
// before DoModal returns the result.
//
// CDialog's PreTranslateMessage passes keyboard messages for the dialog and its children to
// IsDialogMessage, which turns Escape into WM_COMMAND IDCANCEL (and so OnCancel).
#pragma once

#include "afxwnd.h"

// Handed to DoDataExchange; the layer has no DDX routines.
class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate; // TRUE: controls to members
    CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr) : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd) {}

    // Modeless creation from a template; TRUE when the window exists.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    virtual INT_PTR DoModal();
    // Ends the modal loop with nResult (and hides the window, as ::EndDialog does).
    void EndDialog(int nResult);
    // TRUE while DoModal runs the dialog's own modal loop (from creation until it ends).
    BOOL IsRunningModal() const { return m_bContinueModal; }

    // WM_INITDIALOG: UpdateData(FALSE); TRUE lets the system set the focus.
    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // Commands the dialog does not handle go to the application object.
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;

    virtual void OnOK();     // IDOK: UpdateData(TRUE), then EndDialog(IDOK)
    virtual void OnCancel(); // IDCANCEL: EndDialog(IDCANCEL)

    UINT m_nIDHelp = 0; // the template id

protected:

    LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    CWnd* m_pParentWnd = nullptr;
    INT_PTR m_nModalResult = -1;

    DECLARE_MESSAGE_MAP()

private:
    BOOL CreateFromTemplate(UINT nIDTemplate, HWND hWndOwner);
    void RunModalLoop();
    BOOL m_bContinueModal = FALSE;
};
