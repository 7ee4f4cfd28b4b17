// Where the user clicks: the main window built in this process on the shipped skin and the
// stand-in headset, as the program builds it, with the places of the device buttons (and how far
// the list is scrolled down to show each), of their jack menus' page items, of the master slider
// and its thumb and of the side-panel switch.
#pragma once

#include "UIDialog.h"

#include <windows.h>

#include <string>
#include <vector>

class CDriverInstance;
class CMainHandler;

// What the main window is built on, as the program sets it up: theApp's folders, settings,
// language, skin controller and a driver instance on the stand-in headset (its endpoints
// enumerated); undone at the end. The install folder ends in a backslash.
class MainWindowSession {
public:
    MainWindowSession(const std::wstring& installFolder, const std::wstring& dataFolder);
    ~MainWindowSession();
    MainWindowSession(const MainWindowSession&) = delete;
    MainWindowSession& operator=(const MainWindowSession&) = delete;
    CDriverInstance* driver = nullptr;
};

// The main window as the main dialog builds it: the handler "MainWindow" attached first, then
// the document (m_strDocument) loaded. Window commands (close, minimise, tray) are not carried out.
class CProbeMainWindow : public CUIDialog {
public:
    CProbeMainWindow();
    CMainHandler* handler = nullptr;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

struct PageTarget {
    std::wstring page;       // the page the click shows
    std::wstring button;     // the device-list button (left click, or right click for the menu)
    POINT buttonPoint{};     // its centre in the main window
    bool viaJackMenu = false;
    POINT itemPoint{};       // the menu item's centre in the menu window
    int scrollDowns = 0;     // clicks on the list's down arrow, from the top, that show the button
};

struct MainLayout {
    SIZE windowSize{};
    std::vector<PageTarget> pages;
    RECT masterSlider{};     // in the main window
    RECT masterThumb{};      // its thumb, in the main window
    POINT scrollUp{}, scrollDown{}; // centres of the device list's arrows
    POINT panelSwitch{};     // centre of the side-panel switch
    std::wstring error;      // why the layout could not be read
};

// The install folder ends in a backslash; the data folder is a scratch folder of the caller's.
MainLayout ProbeMainLayout(const std::wstring& installFolder, const std::wstring& dataFolder);
