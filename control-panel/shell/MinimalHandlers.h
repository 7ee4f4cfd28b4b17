// Handlers of documents the program shows that have no page class of their own, so that they
// open and stay open instead of closing at once for want of a handler.
#pragma once

#include "BaseHandler.h"

// "DialogInfo_Legal": a text dialog that closes on its buttons (the window's close button
// with IDCANCEL, any other with IDOK).
class CLegalDialogHandler : public CBaseHandler {
public:
    CLegalDialogHandler() { m_strName = L"LegalDialogHandler"; }
    BOOL OnButtonClick(const std::wstring& name) override;
};

// The LED-light page (document root "LEDLightPage"): shown as the document draws it.
class CLEDLightPageHandler : public CBaseHandler {
public:
    CLEDLightPageHandler() { m_strName = L"LEDLightPageHandler"; }
};
