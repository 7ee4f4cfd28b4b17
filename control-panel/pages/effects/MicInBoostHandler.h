// The microphone boost page: the gain boost of a capture endpoint ("BoostControl"). From Windows
// Vista on the boost is a float level with a range and a step, each read with its argument word;
// the page shows a slider with the range's ends and the level, or a single check button when the
// range has at most one step. Before Vista the boost is an integer switch and the page always
// shows the check button. The main window also refreshes the page shown on the library's boost
// event, on the UI thread.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class IMicInBoostHandler {
public:
    // 1 when the device took the level.
    virtual uint32_t SetBoost(float fLevel) = 0;

protected:
    ~IMicInBoostHandler() = default;
};

class CMicInBoostHandler : public CEffectHandler, public IMicInBoostHandler {
public:
    CMicInBoostHandler();

    // Writes the boost default of the endpoint type only when none can be read (before Vista
    // also over a stored value of 2 or more).
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    // IMicInBoostHandler
    uint32_t SetBoost(float fLevel) override;

    int32_t GetLevel() const { return m_nLevel; }
    int32_t GetMaximum() const { return m_nMaximum; }
    int32_t GetMinimum() const { return m_nMinimum; }
    int32_t GetStep() const { return m_nStep; }
    // TRUE while the slider form is shown.
    BOOL IsSliderForm() const { return m_bSliderForm; }

private:
    void ShowForm(BOOL bSlider);
    void ShowSliderForm();
    void ShowLevelText(BOOL bRedraw);

    int32_t m_nLevel = 0;
    int32_t m_nMaximum = 20;
    int32_t m_nMinimum = 0;
    int32_t m_nStep = 20;
    BOOL m_bSliderForm = FALSE;
};
