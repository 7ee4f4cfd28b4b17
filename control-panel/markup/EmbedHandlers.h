// What the Embed element calls for its two generated contents. A handler offers one of these
// as a further base; the element finds it on the handler that FindHandler gives.
#pragma once

#include <windows.h>

class IxSkinObject;

// The main window handler: the "FrameContent" frame gets the first device page.
class IStartDevicePageHost {
public:
    // frame: the parent control of the Embed element; rect in the frame's coordinates. The
    // host keeps both and loads the chosen page into the frame at the rectangle.
    virtual void ShowStartDevicePage(IxSkinObject* pFrame, const RECT& rect) = 0;

protected:
    ~IStartDevicePageHost() = default;
};

// The profile page handler: the "PanelProfileListContent" panel gets the profile buttons.
class IProfileListHost {
public:
    // panel: the parent control of the Embed element; rect in its coordinates.
    virtual void BuildProfileList(IxSkinObject* pPanel, const RECT* pRect) = 0;

protected:
    ~IProfileListHost() = default;
};
