// The hardware bass and treble page of an output endpoint: the device's own two tone controls,
// each a float level on a slider whose range and step come from the page's document.
#pragma once

#include "EffectPage.h"

#include <string>

class CSpeakerHWEQHandler : public CEffectHandler {
public:
    CSpeakerHWEQHandler();
    ~CSpeakerHWEQHandler() override;

    // Refreshing reads of both levels; a level whose read fails keeps its last value.
    void ReadLevels();
    // Each writes its level as a float, unchanged; on success the main window is told.
    void SetBassLevel(float fValue);
    void SetTrebleLevel(float fValue);

    float GetBass() const { return m_fBass; }
    float GetTreble() const { return m_fTreble; }

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

private:
    // Writes one level; a refused level puts its slider back to the device's level.
    void SetLevel(const wchar_t* control, const wchar_t* slider, float fValue);
    void ShowLevel(const wchar_t* slider, float fValue);

    float m_fBass = 0.0f;
    float m_fTreble = 0.0f;
};
