// CUIDialog: the skinned dialog of every window that shows a skin document (the main window,
// the settings, information, welcome and prompt dialogs, the message box, the profile
// dialogs). Its initialisation loads the document into itself, refreshes the handler the
// document attached and registers it as a child dialog of the main dialog; a document that
// fails to load, or leaves no handler, closes the dialog again at once with IDCANCEL.
// The dialog variables are named texts through which the code opening a dialog hands values
// to its handler.
//
// Messages that carry a pointer act only on live objects of this dialog: 1125 on a handler
// attached to a container of its tree, 1126 and 1133 on a live layer of its tree.
#pragma once

#include "skin/SkinDialog.h"

#include <map>
#include <string>
#include <vector>

class CUIDialog;

// The main dialog keeps the list of open child dialogs.
class IChildDialogHost {
public:
    virtual void AddChildDialog(CUIDialog* pDialog) = 0;
    virtual void RemoveChildDialog(CUIDialog* pDialog) = 0;

protected:
    ~IChildDialogHost() = default;
};

class CUIDialog : public CxSkinDialog {
    DECLARE_DYNAMIC(CUIDialog)
public:
    CUIDialog(UINT nIDTemplate, CWnd* pParentWnd);
    ~CUIDialog() override;

    void SetDialogVariable(const std::wstring& name, const std::wstring& value);
    // Empty when the name was never set.
    std::wstring GetDialogVariable(const std::wstring& name) const;
    void ClearDialogVariables() { m_mapDialogVariables.clear(); }

    // While visible: hide and show again without activation, then recompose, so the system
    // composes the layered window anew.
    virtual void RefreshLayeredWindow();

    // TRUE when pHandler is attached to this dialog or to a container of its layer tree.
    BOOL HasAttachedHandler(const IHandler* pHandler);

    // Full path of the skin document; empty: no document. Set before DoModal.
    std::wstring m_strDocument;
    std::map<std::wstring, std::wstring> m_mapDialogVariables;
    // Strings the opener hands to the dialog's handler; set before DoModal.
    std::vector<std::wstring> m_StringList;

protected:
    void DoDataExchange(CDataExchange*) override {}
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    afx_msg void OnDestroy();
    // The main dialog that keeps child dialogs, when there is one and it is not this dialog.
    IChildDialogHost* ChildDialogHost();

    DECLARE_MESSAGE_MAP()
};

// The dialog whose layer tree pLayer belongs to, or null.
CUIDialog* UIDialogOfLayer(CLayerWnd* pLayer);
