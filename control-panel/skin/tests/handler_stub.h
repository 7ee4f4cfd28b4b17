// A handler whose every operation does nothing, for tests that override what they watch.
#pragma once

#include "skin/SkinListener.h"

// Answers each handler callback with an empty result: notifications are dropped, GetName gives an
// empty string and questions get FALSE, apart from one about focus. A test derives from it and
// overrides just the callbacks it wants to observe, so the rest cannot influence the outcome.
class StubHandler : public IHandler {
public:
    virtual ~StubHandler() = default;

    void OnPanelScroll(BOOL, int) override {}
    BOOL OnButtonClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonRClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonDblClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonHover(const std::wstring&) override { return FALSE; }
    void OnComboSelChanged(const std::wstring&, int) override {}
    BOOL OnTextChanged(const std::wstring&, const std::wstring&) override { return FALSE; }
    BOOL OnTextBoxMenu(const std::wstring&) override { return FALSE; }
    BOOL OnCaretTimer(const std::wstring&) override { return FALSE; }
    // The one BOOL callback here that answers TRUE; a derived handler that overrides it only to
    // record the call should return TRUE as well to keep the stub's behaviour.
    BOOL OnTextBoxKillFocus(const std::wstring&, const std::wstring&) override { return TRUE; }
    void OnMenuShow(const std::wstring&, BOOL) override {}
    void OnMenuCommand(const std::wstring&, int, const std::wstring&) override {}
    BOOL OnSpeakerMouse(int, float, float, int) override { return FALSE; }
    BOOL OnSpeakerAnglesChanged(const float*, BOOL) override { return FALSE; }
    void OnSpeakerRotated() override {}
    BOOL OnSliderChanged(const std::wstring&, float, int) override { return FALSE; }
    void OnSoundPlayStart(UINT) override {}
    void OnSoundPlayStop(UINT) override {}
    void OnColorChanged(const std::wstring&, COLORREF, int) override {}
    void OnStaticColorPicked(const std::wstring&, COLORREF) override {}
    void OnStaticClick(const std::wstring&, BOOL) override {}

    std::wstring GetName() override { return std::wstring(); }
    void Refresh() override {}
    void OnDeviceNotify(UINT, UINT) override {}
    void Attach(CLayerWnd*) override {}
    void OnClose() override {}
    BOOL KeepPageLoaded() override { return FALSE; }
    // The object frees itself, so only an instance made with new may be released, and nothing may
    // touch it afterwards. The virtual destructor lets this destroy a derived handler completely.
    void Release() override { delete this; }
    BOOL IsAvailable() override { return FALSE; }
};
