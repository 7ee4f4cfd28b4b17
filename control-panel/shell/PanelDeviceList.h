// The device list panel at the side of the main window and its jack menu.
//
// The list shows one entry per endpoint kind the device offers (plus the LED-light page),
// draws inactive kinds disabled, marks the current kind (menu buttons) and the system's default
// devices (default buttons), scrolls when the entries do not fit, and opens a kind's jack menu
// (a popup listing the pages the device offers for it) on a right or double click.
#pragma once

#include "BaseHandler.h"

#include <string>

class CxSkinMenu;

// One row per device kind: 0-7 output kinds, 8-14 input kinds, 15 the LED-light page.
struct DeviceKindRow {
    const wchar_t* kind;          // endpoint type name
    const wchar_t* panel;         // device panel
    const wchar_t* menuButton;    // current-kind radio button
    const wchar_t* defaultButton; // default-device radio button
};
inline constexpr int kDeviceKindCount = 16;
inline constexpr int kFirstInputKind = 8;
extern const DeviceKindRow kDeviceKindTable[kDeviceKindCount];

// What the main window handler asks of the device list.
class IPanelDeviceListHandler {
public:
    // Checks the menu button of the current endpoint's kind.
    virtual void SelectCurrentDevice() = 0;
    // Checks the default buttons of the default playback and recording kinds.
    virtual void UpdateDefaultDevices(BOOL bRedraw) = 0;
    // Each entry's tooltip followed by "(" + the device's name + ")".
    virtual void UpdateDeviceToolTips() = 0;

protected:
    ~IPanelDeviceListHandler() = default;
};

class CPanelDeviceListHandler : public CBaseHandler, public IPanelDeviceListHandler {
public:
    CPanelDeviceListHandler();
    // Closes the open jack menu.
    ~CPanelDeviceListHandler() override;

    // IHandler
    // The list scrolled: the arrows follow.
    void OnPanelScroll(BOOL bVertical, int nPos) override;
    void Refresh() override;
    // "ScrollUp" / "ScrollDown": whether the list can scroll that way.
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnButtonRClick(const std::wstring& name) override;
    BOOL OnButtonDblClick(const std::wstring& name) override;
    BOOL OnButtonHover(const std::wstring&) override { return FALSE; }

    // IPanelDeviceListHandler
    void SelectCurrentDevice() override;
    void UpdateDefaultDevices(BOOL bRedraw) override;
    void UpdateDeviceToolTips() override;

    // Checks "MenuLEDLight" (the LED-light page is shown).
    void SelectLEDLight();
    // Destroys the open jack menu; nothing when none is open.
    void CloseJackMenu();

    CxSkinMenu* GetJackMenu() const { return m_pJackMenu; }
    // The vertical distance between two entries; measured by the first Refresh of the process.
    static int GetEntryPitch();

private:
    // Lays the present kinds' panels out from the slot rectangle down.
    void LayoutDeviceIcons(RECT& slot, int pitch);
    void SelectDeviceKind(const std::wstring& kind, const std::wstring& partner, BOOL bOutput);
    void OpenJackMenu(const std::wstring& buttonName);
    // Removes the items whose page the device does not offer.
    void PruneJackMenu();
    void UpdateScrollButtons(BOOL bRedraw);
    // Refreshes the main window and its side panel.
    void RefreshMainWindow();

    CxSkinMenu* m_pJackMenu = nullptr;
};

// The jack menu's handler: a chosen item switches to the page of that name.
class CPanelJackMenuHandler : public CBaseHandler {
public:
    CPanelJackMenuHandler();
    ~CPanelJackMenuHandler() override = default;

    void OnMenuShow(const std::wstring& menuName, BOOL bShow) override;
    void OnMenuCommand(const std::wstring& menuName, int nItemId, const std::wstring& itemName) override;
};
