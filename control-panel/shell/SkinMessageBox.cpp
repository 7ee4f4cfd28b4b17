/*
 * Hands the message to a skin document through three shared entries of the language map, not
 * through the dialog object, so they are filled before the modal loop and overwritten by each
 * call.
 */
#include "SkinMessageBox.h"

#include "UIDialog.h"
#include "resource.h"

#include "VeltraneApp.h"

#include "markup/TextFormat.h"

int ShowSkinMessageBox(CWnd* parent, const std::wstring& text, const std::wstring& title, int type) {
    const std::wstring path = FormatString(L"%s%s.dvl", theApp.m_strSkinFolder.c_str(), L"DialogMessageBox");
    theApp.SetLanguageText(L"Message_Text", text);
    theApp.SetLanguageText(L"Message_Title", title);
    theApp.SetLanguageText(L"Message_Type", FormatString(L"%d", type));
    CUIDialog dialog(IDD_MESSAGE_BOX, parent);
    dialog.m_strDocument = path;
    return static_cast<int>(dialog.DoModal());
}
