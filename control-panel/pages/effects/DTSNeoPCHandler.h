// The DTS Neo:PC page of the speaker endpoints: the up-mix's switch, music or movie mode, centre
// gain and dimension on two sliders with a reset, and a diagram that follows the sliders (a fan
// that narrows as the centre gain rises, a shaded shape whose highlight moves with the
// dimension). It works only with more than two channels; turning it on switches channel copy
// off. The page keeps no state: every value comes from the device or the skin controls.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class ISpeakerDTSNeoPCHandler {
public:
    // 1.
    virtual int ToggleEnable() = 0;
    // 1 when written, 0 when the write failed; bNotify reports a written value (flag 0).
    virtual int SetCenterGain(uint32_t value, BOOL bNotify) = 0;
    virtual int SetDimension(uint32_t value, BOOL bNotify) = 0;
    // Both sliders back to their defaults, written and reported; 1.
    virtual int Reset() = 0;

protected:
    ~ISpeakerDTSNeoPCHandler() = default;
};

class CSpeakerDTSNeoPCHandler : public CEffectHandler, public ISpeakerDTSNeoPCHandler {
public:
    CSpeakerDTSNeoPCHandler();

    static constexpr int32_t kDefaultCenterGain = 5;
    static constexpr int32_t kDefaultDimension = 7;
    // The switch and the 22 controls whose enabled state follows the effect, in this order.
    static constexpr size_t kControlCount = 23;
    static const wchar_t* const kControls[kControlCount];

    // When the switch of the endpoint type cannot be read, the four controls get their
    // defaults; otherwise nothing is written.
    static void InitDefaults(uint32_t endpointType);
    // The fan's opening for a centre-gain position on a slider of that maximum: 90 degrees at 0
    // down to 10 at the maximum.
    static int FanAngle(float fPosition, int nMaximum);
    // The shape's highlight for a dimension position: 1 at 0 down to 0 at the maximum.
    static double ShapeFocus(float fPosition, int nMaximum);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    // The switch always; the logo and the mode buttons while the effect is on; everything else
    // while it is on in music mode. Read from the device on every call.
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // ISpeakerDTSNeoPCHandler
    int ToggleEnable() override;
    int SetCenterGain(uint32_t value, BOOL bNotify) override;
    int SetDimension(uint32_t value, BOOL bNotify) override;
    int Reset() override;

    // The controls from the device; with bReadEnable the switch's check too.
    void UpdateControls(BOOL bReadEnable);
    // The fan and the shape from the sliders' positions.
    void UpdateDiagram(BOOL bRedraw);

private:
    void SetMode(int32_t mode);
    // A slider's write; a refused one puts the slider back to the device's value.
    int WriteSlider(const wchar_t* slider, const wchar_t* control, uint32_t value, BOOL bNotify);
};
