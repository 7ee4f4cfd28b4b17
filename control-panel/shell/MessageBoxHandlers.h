// The handlers of the three small dialogs: the skinned message box, which takes its title,
// text and style from the language text map and turns the button pressed into the dialog's
// result, and the welcome and noise-cancelling prompts, whose button switches their "show
// again" setting and saves the settings at once.
#pragma once

#include "BaseHandler.h"

// Each operation ends the message box's dialog with a fixed result.
class IMessageBoxHandler {
public:
    virtual void EndWithYes() = 0;    // IDYES
    virtual void EndWithNo() = 0;     // IDNO
    virtual void EndWithCancel() = 0; // IDCANCEL
    virtual void EndWithOk() = 0;     // IDOK

protected:
    ~IMessageBoxHandler() = default;
};

class CMessageBoxHandler : public CBaseHandler, public IMessageBoxHandler {
public:
    CMessageBoxHandler() = default;
    ~CMessageBoxHandler() override = default;

    // Title and text from "Message_Title" and "Message_Text"; the style in "Message_Type"
    // picks the icon left visible (error, warning, information) and the buttons (OK alone,
    // or Yes and No).
    void Refresh() override;
    BOOL OnButtonClick(const std::wstring& name) override;

    void EndWithYes() override { EndOwnerDialog(IDYES); }
    void EndWithNo() override { EndOwnerDialog(IDNO); }
    void EndWithCancel() override { EndOwnerDialog(IDCANCEL); }
    void EndWithOk() override { EndOwnerDialog(IDOK); }
};

// "BtnExit" closes with IDCANCEL; "BtnDisableWelcomeMsg" toggles WelcomeMsg and saves.
class CWelcomeMsgHandler : public CBaseHandler {
public:
    CWelcomeMsgHandler() = default;
    ~CWelcomeMsgHandler() override = default;

    void Refresh() override { InvalidateOwner(); }
    BOOL OnButtonClick(const std::wstring& name) override;

private:
    BOOL m_bShow = TRUE;
};

// "BtnExit" closes with IDCANCEL; "BtnDisableENCPromptMsg" toggles the prompt flag (kept for
// this run only) and saves the other settings.
class CENCPromptMsgHandler : public CBaseHandler {
public:
    CENCPromptMsgHandler() = default;
    ~CENCPromptMsgHandler() override = default;

    void Refresh() override { InvalidateOwner(); }
    BOOL OnButtonClick(const std::wstring& name) override;

private:
    BOOL m_bShow = TRUE;
};

// The "Message_Type" text as a number: leading white space and a sign allowed, reading stops
// at the first other character; 0 without digits.
int ParseMessageType(const std::wstring& text);
