/*
 * Turns the button names of three small skinned dialogs into dialog results or a stored setting.
 * The message box fills itself from language texts, hides the icons and buttons its style does not
 * call for, and maps its buttons to fixed results. The other two dialogs share one template that
 * differs only in button name, flag and setting member.
 */
#include "MessageBoxHandlers.h"

#include "VeltraneApp.h"

#include "skin/SkinCtrl.h"

#include <climits>
#include <cwchar>

namespace {

// The "don't show again" button of the welcome and prompt dialogs: the show flag flips, is
// stored in the setting and the settings are saved at once. "BtnExit" closes the dialog.
template <class Close>
BOOL ClickShowAgainDialog(const std::wstring& name, const wchar_t* toggleButton, BOOL& bShow,
                          int CAppSetting::*setting, Close close) {
    if (name == L"BtnExit") {
        close();
    } else if (name == toggleButton) {
        // The handlers start with the flag TRUE, so a first click stores 0 and a second one 1.
        // Without a settings object the flag still flips but nothing is stored.
        bShow = !bShow;
        if (CAppSetting* pSetting = theApp.m_pSetting) {
            pSetting->*setting = bShow;
            pSetting->SaveSettings();
        }
    }
    return TRUE;
}

} // namespace

int ParseMessageType(const std::wstring& text) {
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    // Limits the value before narrowing, so that where long is wider than int a huge number ends
    // at the int limit instead of wrapping.
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

void CMessageBoxHandler::Refresh() {
    if (CxSkinCtrl* pTitle = FindControl(L"Message_Title")) {
        pTitle->SetText(theApp.GetLanguageText(L"Message_Title"));
    }
    if (CxSkinCtrl* pText = FindControl(L"Message_Text")) {
        pText->SetText(theApp.GetLanguageText(L"Message_Text"));
    }
    const int type = ParseMessageType(theApp.GetLanguageText(L"Message_Type"));
    // The number is a MessageBox style written in decimal: "52" is 0x34, which gives icon 0x30
    // (warning) and buttons 4 (Yes and No). An icon value other than the three tested below hides
    // all three icons.
    const int icon = type & 0xF0;
    const int buttons = type & 0x7;
    // Hiding redraws; nothing is ever shown here, so what the document hides stays hidden.
    auto hide = [this](const wchar_t* name) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->SetVisible(FALSE, TRUE);
        }
    };
    if (icon != MB_ICONINFORMATION) {
        hide(L"ConfirmIcon");
    }
    if (icon != MB_ICONWARNING) {
        hide(L"WarningIcon");
    }
    if (icon != MB_ICONERROR) {
        hide(L"ErrorIcon");
    }
    // Only style 0 keeps the single button; any other button style, MB_OKCANCEL included, shows
    // Yes and No.
    if (buttons != 0) {
        hide(L"BtnClose");
    } else {
        hide(L"BtnYes");
        hide(L"BtnNo");
    }
}

BOOL CMessageBoxHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"BtnClose") {
        EndWithOk();
    } else if (name == L"BtnWinClose") {
        EndWithCancel();
    } else if (name == L"BtnYes") {
        EndWithYes();
    } else if (name == L"BtnNo") {
        EndWithNo();
    }
    return TRUE;
}

BOOL CWelcomeMsgHandler::OnButtonClick(const std::wstring& name) {
    return ClickShowAgainDialog(name, L"BtnDisableWelcomeMsg", m_bShow, &CAppSetting::m_nWelcomeMsg,
                                [this] { EndOwnerDialog(IDCANCEL); });
}

BOOL CENCPromptMsgHandler::OnButtonClick(const std::wstring& name) {
    return ClickShowAgainDialog(name, L"BtnDisableENCPromptMsg", m_bShow, &CAppSetting::m_nENCPromptMsg,
                                [this] { EndOwnerDialog(IDCANCEL); });
}
