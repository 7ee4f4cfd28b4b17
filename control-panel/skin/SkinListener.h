// The listener interfaces through which the skin controls report what the user does, and
// IHandler, the handler of a named container, which is the listener of every kind at once.
//
// A control takes its listener at its skin-object Create: CxSkinObject::FindHandler on its
// parent skin object (a panel starts at its own), then the part of its kind, e.g.
//     IHandler* pHandler = pParent->FindHandler();
//     m_pListener = pHandler;   // converts to IxSkinButtonListener*
// The control keeps that pointer without owning it; the handler outlives the controls of its
// page. Every call passes the control's name first, except the panel's scroll call and the
// virtual-speaker panel's calls. Results are not used by the controls.
//
// The interfaces have no virtual destructors: handlers are destroyed only through
// IHandler::Release, so the slot order is exactly the operations listed.
#pragma once

#include <windows.h>

#include <string>

class CLayerWnd;

// Marker base without operations.
class IEventListener {
protected:
    ~IEventListener() = default;
};

class IxSkinPanelListener {
public:
    // The axis that moved (TRUE: vertical) and its new scroll position.
    virtual void OnPanelScroll(BOOL bVertical, int nPos) = 0;

protected:
    ~IxSkinPanelListener() = default;
};

class IxSkinButtonListener {
public:
    // Left button up inside the armed, enabled button.
    virtual BOOL OnButtonClick(const std::wstring& name) = 0;
    virtual BOOL OnButtonRClick(const std::wstring& name) = 0;
    virtual BOOL OnButtonDblClick(const std::wstring& name) = 0;
    // The mouse moved inside the enabled button and the name differs from the last hovered one.
    virtual BOOL OnButtonHover(const std::wstring& name) = 0;

protected:
    ~IxSkinButtonListener() = default;
};

class IxSkinComboBoxListener {
public:
    // A real choice (index 0 or above); the drop list calls it on its combo box with an empty
    // name, and -1 when it closed without a choice.
    virtual void OnComboSelChanged(const std::wstring& name, int nIndex) = 0;

protected:
    ~IxSkinComboBoxListener() = default;
};

class IxSkinTextBoxListener {
public:
    // Enter committed the text.
    virtual BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) = 0;
    // The context menu is asked for; the box's menu point is stored first.
    virtual BOOL OnTextBoxMenu(const std::wstring& name) = 0;
    // A caret tick, on the timer's thread: the listener has the box redrawn on the UI thread.
    virtual BOOL OnCaretTimer(const std::wstring& name) = 0;
    // The box lost the focus (text is the hint when the box was left empty).
    virtual BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) = 0;

protected:
    ~IxSkinTextBoxListener() = default;
};

class IxSkinMenuListener {
public:
    virtual void OnMenuShow(const std::wstring& menuName, BOOL bShow) = 0;
    // Item id 0 and an empty item name: the menu closed without a choice.
    virtual void OnMenuCommand(const std::wstring& menuName, int nItemId, const std::wstring& itemName) = 0;

protected:
    ~IxSkinMenuListener() = default;
};

class IPanelVirtualSpeakerListener {
public:
    // A speaker moved by the mouse (mode 0); the last argument is 1.
    virtual BOOL OnSpeakerMouse(int nIndex, float fAngle, float fDistance, int nFlag) = 0;
    // The eight current angles (radians) after a group drag step or a turning step.
    virtual BOOL OnSpeakerAnglesChanged(const float* pAngles, BOOL bByUser) = 0;
    // After every turning step, right after OnSpeakerAnglesChanged.
    virtual void OnSpeakerRotated() = 0;

protected:
    ~IPanelVirtualSpeakerListener() = default;
};

class IxSkinSliderListener {
public:
    // value in reported units; flag 0 while dragging, 1 for a finished change.
    virtual BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) = 0;

protected:
    ~IxSkinSliderListener() = default;
};

// The speaker-test sequencer's listener.
class ISoundPlayListener {
public:
    virtual void OnSoundPlayStart(UINT nSound) = 0;
    virtual void OnSoundPlayStop(UINT nSound) = 0;

protected:
    ~ISoundPlayListener() = default;
};

class IxSkinColorSelectListener {
public:
    // colour as 0x00BBGGRR; final 0 while dragging, 1 when the button is released.
    virtual void OnColorChanged(const std::wstring& name, COLORREF colour, int nFinal) = 0;

protected:
    ~IxSkinColorSelectListener() = default;
};

class IxSkinStaticListener {
public:
    // Each mouse move while picking; the screen pixel as 0x00BBGGRR.
    virtual void OnStaticColorPicked(const std::wstring& name, COLORREF colour) = 0;
    // The left button came up after picking; bPicking is the flag after it was cleared.
    virtual void OnStaticClick(const std::wstring& name, BOOL bPicking) = 0;

protected:
    ~IxSkinStaticListener() = default;
};

// The handler of a named container (page, panel or dialog), made by the application shell's
// handler factory. The panel listener is its primary base, so OnPanelScroll is its first slot.
class IHandler : public IEventListener,
                 public IxSkinPanelListener,
                 public IxSkinButtonListener,
                 public IxSkinComboBoxListener,
                 public IxSkinTextBoxListener,
                 public IxSkinMenuListener,
                 public IPanelVirtualSpeakerListener,
                 public IxSkinSliderListener,
                 public ISoundPlayListener,
                 public IxSkinColorSelectListener,
                 public IxSkinStaticListener {
public:
    // A copy of the handler name.
    virtual std::wstring GetName() = 0;
    // Reads the page's state from the device and sets its controls.
    virtual void Refresh() = 0;
    // A device or HID notification forwarded by the main dialog.
    virtual void OnDeviceNotify(UINT nMessage, UINT nCode) = 0;
    // The container layer served: a panel, or a dialog's layered part. May be called again.
    virtual void Attach(CLayerWnd* pOwner) = 0;
    // The page is about to be dropped or its dialog closed.
    virtual void OnClose() = 0;
    // Nonzero: keep the page loaded and hidden when another device page is shown.
    virtual BOOL KeepPageLoaded() = 0;
    // Destroys the handler; the pointer is not used again.
    virtual void Release() = 0;
    // Nonzero when a value the page shows changed on the device, so the page needs a refresh.
    virtual BOOL IsAvailable() = 0;

protected:
    ~IHandler() = default;
};
