// Where the user clicks: the main window built in this process on the shipped skin and the
// stand-in headset, as the program builds it, with the places of the device buttons the list
// shows without scrolling, of their jack menus' page items, of the master slider and of the
// side-panel switch.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct PageTarget {
    std::wstring page;       // the page the click shows
    std::wstring button;     // the device-list button (left click, or right click for the menu)
    POINT buttonPoint{};     // its centre in the main window
    bool viaJackMenu = false;
    POINT itemPoint{};       // the menu item's centre in the menu window
};

struct MainLayout {
    SIZE windowSize{};
    std::vector<PageTarget> pages;
    RECT masterSlider{};     // in the main window
    POINT panelSwitch{};     // centre of the side-panel switch
    std::wstring error;      // why the layout could not be read
};

// The install folder ends in a backslash; the data folder is a scratch folder of the caller's.
MainLayout ProbeMainLayout(const std::wstring& installFolder, const std::wstring& dataFolder);
