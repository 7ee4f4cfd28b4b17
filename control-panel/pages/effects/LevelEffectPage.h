// The level-effect pages (Glintar, dynamic bass, smart volume, voice clarity): an effect switch
// with its check button, a logo and "MainContent" enabled with the switch, and one or more levels,
// each a slider, a number box with its accepted range and message, and where the page has one a
// reset button. The pages differ only in their tables; this class does the work for all of them.
#pragma once

#include "EffectPage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One level of a page.
struct LevelControlSpec {
    const wchar_t* Control;      // the property control
    const wchar_t* Slider;
    const wchar_t* TextBox;
    int32_t Minimum;             // accepted from the number box
    int32_t Maximum;
    const wchar_t* RangeMessage; // shown for a number outside Minimum..Maximum
    int32_t Initial;             // the page's value before the first read
    int32_t Default;             // written by the defaults routine when the device has none
    const wchar_t* ResetButton;  // null: no reset button
    int32_t ResetValue;
};

struct LevelEffectSpec {
    const wchar_t* HandlerName;
    const wchar_t* Switch;       // the switch control; its default is 0
    const wchar_t* SwitchButton;
    const wchar_t* Logo;
    const LevelControlSpec* Levels;
    size_t LevelCount;
    // Further integer controls the change query compares after the levels.
    const wchar_t* const* MoreCompared;
    size_t MoreComparedCount;
};

// A number box's text as the pages read it: optional white space and sign, then the digits up to
// the first other character; no digits read as 0. Values past 32 bits are held at the nearest end.
int32_t ReadLeadingInteger(const std::wstring& text);
// A slider's position truncated toward zero (NaN as 0, the ends of 32 bits held).
int32_t TruncateSliderValue(float fValue);

class CLevelEffectHandler : public CEffectHandler {
public:
    explicit CLevelEffectHandler(const LevelEffectSpec& spec);

    // The defaults routine of a page family: every control of the table (the switch first) is
    // read for the endpoint type with the cache updated, and only a control whose read fails is
    // written with its default.
    static void WriteMissingDefaults(uint32_t endpointType, const LevelEffectSpec& spec);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;
    BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) override;
    BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) override;

    // Writes the switch; on success the page is refreshed and the main window told (flag 1).
    virtual uint32_t SetEnable(uint32_t enable);

    uint32_t GetSwitch() const { return m_nSwitch; }
    int32_t GetLevel(size_t index) const { return m_levels[index]; }

protected:
    // Writes level `index` from its slider; on success the number box shows it.
    uint32_t SetLevelAt(size_t index, int32_t value);
    // After the levels are read in Refresh, before the content is enabled.
    virtual void RefreshMore() {}
    // The range message over the page's window with the caption "ml_Message_Caption".
    virtual void ShowRangeMessage(const std::wstring& text);

    const LevelEffectSpec& m_spec;

private:
    void SetBoxText(size_t index, BOOL bRedraw);
    void SetSliderValue(size_t index, BOOL bRedraw);
    // Writes a level that came from the number box or a reset button.
    void CommitLevel(size_t index, int32_t value);
    // The write of a level: reported and kept on success; a refusal shows the device's level
    // (or the one before) on the slider and the box. 0 when written.
    int WriteLevel(size_t index, int32_t value);
    void ResetLevel(size_t index);

    uint32_t m_nSwitch = 0;
    std::vector<int32_t> m_levels;
};
