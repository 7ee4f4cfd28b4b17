// CSystemTrayHandler: the handler of both tray popups. In the left-click popup
// "SystemTrayLClick" it serves the master mute button "SpeakerMute" and the master volume
// slider "SpeakerVol" over the seven output endpoint types, and the main window's controls and
// page follow each change; in the right-click menu "SystemTrayRClick" it runs the menu's
// commands. The tray attaches the popup's handler to the popup and the menu's to the main
// dialog, so that the menu reaches the main window handler through GetMainHandler.
#pragma once

#include "BaseHandler.h"

class IMainHandler;

class CSystemTrayHandler : public CBaseHandler {
public:
    CSystemTrayHandler() { m_strName = L"SystemTrayHandler"; }
    ~CSystemTrayHandler() override = default;

    void Refresh() override { RefreshTrayPopup(TRUE); }
    // The mute button checked when all outputs are muted, the slider at the master volume;
    // both disabled without an active main render endpoint.
    void RefreshTrayPopup(BOOL bRedraw);

    // "SpeakerMute": unmutes every output when all are muted, else mutes them all.
    BOOL OnButtonClick(const std::wstring& name) override;
    // Every output moves by the amount the master volume moves to reach the slider's value.
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;
    // The menu's items, by name.
    void OnMenuCommand(const std::wstring& menuName, int nItemId, const std::wstring& itemName) override;

private:
    // The handler of the application's main window, or null.
    static IMainHandler* MainWindowHandler();
    // Posts WM_COMMAND nId through the owner (to the main dialog).
    void PostCommand(UINT nId);
};
