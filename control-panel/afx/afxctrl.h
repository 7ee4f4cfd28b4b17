// CToolTipCtrl: the system tooltip control ("tooltips_class32").
//
// A tool is a rectangle of a window (its client area when no rectangle is given), named by
// its window and nIDTool; with nIDTool 0 the window itself is the tool. A tool added with LPSTR_TEXTCALLBACK asks its window for the text with WM_NOTIFY TTN_GETDISPINFOW
// each time it is shown. Mouse messages reach the control only through RelayEvent, called
// from the owner's PreTranslateMessage.
//
// comctl32 is not imported: AfxLoadCommonControls loads it when a control of it is first made,
// or when the first modal dialog shown is idle, whichever comes first.
#pragma once

#include "afxwnd.h"

#include <commctrl.h>

// Loads comctl32 and registers its window classes, once per process; FALSE when it cannot.
BOOL AfxLoadCommonControls();

class CToolTipCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolTipCtrl)
public:
    // A popup tooltip window (WS_POPUP | dwStyle) owned by pParentWnd; loads comctl32 first.
    virtual BOOL Create(CWnd* pParentWnd, DWORD dwStyle = 0);
    BOOL AddTool(CWnd* pWnd, LPCWSTR lpszText = LPSTR_TEXTCALLBACKW, LPCRECT lpRectTool = nullptr, UINT_PTR nIDTool = 0);
    void DelTool(CWnd* pWnd, UINT_PTR nIDTool = 0);
    void UpdateTipText(LPCWSTR lpszText, CWnd* pWnd, UINT_PTR nIDTool = 0);
    int GetToolCount() const { return static_cast<int>(::SendMessageW(m_hWnd, TTM_GETTOOLCOUNT, 0, 0)); }
    void RelayEvent(LPMSG lpMsg) { ::SendMessageW(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(lpMsg)); }
    void Activate(BOOL bActivate) { ::SendMessageW(m_hWnd, TTM_ACTIVATE, bActivate, 0); }

private:
    static void FillToolInfo(TTTOOLINFOW& ti, CWnd* pWnd, UINT_PTR nIDTool);
};
