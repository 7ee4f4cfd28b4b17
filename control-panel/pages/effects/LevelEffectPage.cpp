/*
 * Runs effect pages from a table: a LevelEffectSpec names the controls and gives ranges, defaults
 * and reset values. One index picks both a row of the spec's levels and its entry in m_levels, the
 * last known value. Slider moves pass through SetLevelAt, typed numbers and resets through
 * CommitLevel, and both meet in WriteLevel, which writes the device before the kept level changes.
 * Once a switch is written, Refresh reads the whole page again.
 */
#include "LevelEffectPage.h"

#include "PageControls.h"
#include "SkinMessageBox.h"
#include "VeltraneApp.h"

#include "markup/TextFormat.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <algorithm>
#include <cmath>
#include <cwctype>
#include <limits>

using namespace page_controls;

namespace {

constexpr int kInformationStyle = 64;

std::wstring Decimal(int32_t value) {
    return FormatString(L"%d", value);
}

} // namespace

// "-12abc" gives -12, "7.9" gives 7 and "abc" gives 0.
int32_t ReadLeadingInteger(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Held at 2^31 while reading, so a long run of digits cannot overflow.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // The bound is 2^31 rather than 2^31 - 1 so that "-2147483648" comes out exact; for a
        // positive number the clamp below takes off the extra one. Ten times the bound plus 9
        // still fits in 64 bits.
        magnitude = std::min(kLimit, magnitude * 10 + (text[i] - L'0'));
    }
    const int64_t value = negative ? -magnitude : magnitude;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t TruncateSliderValue(float fValue) {
    // NaN is caught first because clamp's comparisons are false for it and it would reach the
    // cast.
    if (std::isnan(fValue)) {
        return 0;
    }
    // Bounded as double, since float rounds 2147483647 up to 2147483648, and casting a value
    // outside int32_t is undefined. 12.9 gives 12 and -12.9 gives -12.
    const double bounded = std::clamp(static_cast<double>(fValue), double{std::numeric_limits<int32_t>::min()},
                                      double{std::numeric_limits<int32_t>::max()});
    return static_cast<int32_t>(std::trunc(bounded));
}

// m_spec is a reference and the spec holds plain pointers, so the table and its arrays must
// outlive the handler.
CLevelEffectHandler::CLevelEffectHandler(const LevelEffectSpec& spec) : m_spec(spec) {
    m_strName = spec.HandlerName;
    for (size_t i = 0; i < spec.LevelCount; ++i) {
        m_levels.push_back(spec.Levels[i].Initial);
    }
}

void CLevelEffectHandler::WriteMissingDefaults(uint32_t endpointType, const LevelEffectSpec& spec) {
    const IntDefault switchDefault = {spec.Switch, 0};
    WriteDefaultsWhenGateFails(endpointType, spec.Switch, &switchDefault, 1);
    // Each control is its own gate with a list of one, so a missing level is filled in without
    // overwriting a switch or level that can be read.
    for (size_t i = 0; i < spec.LevelCount; ++i) {
        const IntDefault levelDefault = {spec.Levels[i].Control, spec.Levels[i].Default};
        WriteDefaultsWhenGateFails(endpointType, levelDefault.Control, &levelDefault, 1);
    }
}

// ---- the device and the controls ----

void CLevelEffectHandler::SetBoxText(size_t index, BOOL bRedraw) {
    if (auto* pBox = dynamic_cast<IxSkinTextBox*>(FindControl(m_spec.Levels[index].TextBox))) {
        pBox->SetText(Decimal(m_levels[index]), bRedraw);
    }
}

void CLevelEffectHandler::SetSliderValue(size_t index, BOOL bRedraw) {
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(m_spec.Levels[index].Slider))) {
        pSlider->SetValue(static_cast<float>(m_levels[index]), bRedraw);
    }
}

void CLevelEffectHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t value = 0;
    if (GetInt(pDriver, m_spec.Switch, value) == 0) {
        m_nSwitch = static_cast<uint32_t>(value);
    }
    SetButtonCheck(m_spec.SwitchButton, m_nSwitch != 0);
    // Only a level that was read moves its slider; the box is set either way and shows the kept
    // level after a failed read.
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        if (GetInt(pDriver, m_spec.Levels[i].Control, value) == 0) {
            m_levels[i] = value;
            SetSliderValue(i, FALSE);
        }
        SetBoxText(i, FALSE);
    }
    RefreshMore();
    EnableControl(L"MainContent", m_nSwitch != 0);
    EnableControl(m_spec.Logo, m_nSwitch != 0);
    InvalidateOwner();
}

BOOL CLevelEffectHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    // One pair for every control: a read that fails keeps what the pair held before.
    int32_t live = 0;
    int32_t cached = 0;
    GetInt(pDriver, m_spec.Switch, live, Read::LiveNoCache);
    GetInt(pDriver, m_spec.Switch, cached, Read::Cache);
    // 0 against 0 gives FALSE, 0 against 1 gives TRUE, and 1 against 1 goes on to the levels,
    // which count only while the effect is on.
    if (live == 0 || live != cached) {
        return live != cached;
    }
    std::vector<const wchar_t*> compared;
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        compared.push_back(m_spec.Levels[i].Control);
    }
    // A null MoreCompared is valid here only with a MoreComparedCount of 0.
    compared.insert(compared.end(), m_spec.MoreCompared, m_spec.MoreCompared + m_spec.MoreComparedCount);
    // Each round starts with an equal pair, as an unequal one has returned, so a control whose two
    // reads both fail counts as unchanged.
    for (const wchar_t* control : compared) {
        GetInt(pDriver, control, live, Read::LiveNoCache);
        GetInt(pDriver, control, cached, Read::Cache);
        if (live != cached) {
            return TRUE;
        }
    }
    return FALSE;
}

uint32_t CLevelEffectHandler::SetEnable(uint32_t enable) {
    // The check button turned itself over with the click; a refused write shows the device's
    // state again.
    const auto showSwitch = [this](int32_t on, BOOL bRedraw) {
        m_nSwitch = on != 0 ? 1 : 0;
        SetButtonCheck(m_spec.SwitchButton, on != 0, bRedraw);
    };
    if (WriteOrShowDevice(m_spec.Switch, static_cast<int32_t>(enable), static_cast<int32_t>(m_nSwitch), showSwitch) != 0) {
        return 0;
    }
    // Stored before Refresh, so the page still shows the written state if the switch cannot be
    // read back.
    m_nSwitch = enable;
    Refresh();
    ReportStatus(m_spec.Switch, TRUE);
    return 1;
}

int CLevelEffectHandler::WriteLevel(size_t index, int32_t value) {
    // A refused level: the thumb and the box show the level the device holds (the thumb
    // nothing while it is held), or the one from before when it cannot be read.
    const int result = WriteOrShowDevice(m_spec.Levels[index].Control, value, m_levels[index],
                                         [this, index](int32_t device, BOOL bRedraw) {
                                             // Both show routines below read m_levels, so the
                                             // device's value goes in first.
                                             m_levels[index] = device;
                                             SetSliderValue(index, bRedraw);
                                             SetBoxText(index, bRedraw);
                                         });
    if (result == 0) {
        ReportStatus(m_spec.Levels[index].Control, FALSE);
        m_levels[index] = value;
    }
    return result;
}

uint32_t CLevelEffectHandler::SetLevelAt(size_t index, int32_t value) {
    // Written even when equal to the kept level, unlike in CommitLevel. The thumb already stands
    // at the new position, so only the box follows.
    if (WriteLevel(index, value) != 0) {
        return 0;
    }
    SetBoxText(index, TRUE);
    return 1;
}

void CLevelEffectHandler::CommitLevel(size_t index, int32_t value) {
    // An unchanged value ends here without a write. So does a refused one, for which WriteLevel
    // has handled the slider and box.
    if (value == m_levels[index] || WriteLevel(index, value) != 0) {
        return;
    }
    SetSliderValue(index, TRUE);
    SetBoxText(index, TRUE);
}

void CLevelEffectHandler::ResetLevel(size_t index) {
    CommitLevel(index, m_spec.Levels[index].ResetValue);
}

void CLevelEffectHandler::ShowRangeMessage(const std::wstring& text) {
    CWnd* pParent = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    ShowSkinMessageBox(pParent, text, theApp.GetLanguageText(L"ml_Message_Caption"), kInformationStyle);
}

// ---- listeners ----

BOOL CLevelEffectHandler::OnButtonClick(const std::wstring& name) {
    if (name == m_spec.SwitchButton) {
        SetEnable(m_nSwitch == 0 ? 1 : 0);
        return TRUE;
    }
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        // The null test comes first, as comparing a std::wstring with a null pointer is undefined.
        if (m_spec.Levels[i].ResetButton != nullptr && name == m_spec.Levels[i].ResetButton) {
            ResetLevel(i);
            break;
        }
    }
    return TRUE;
}

BOOL CLevelEffectHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        if (name == m_spec.Levels[i].Slider) {
            SetLevelAt(i, TruncateSliderValue(fValue));
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CLevelEffectHandler::OnTextChanged(const std::wstring& name, const std::wstring& text) {
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        const LevelControlSpec& level = m_spec.Levels[i];
        if (name != level.TextBox) {
            continue;
        }
        const int32_t value = ReadLeadingInteger(text);
        // Both ends are accepted. With a range of 0 to 100, "120" puts the kept level back in the
        // box before the message appears, and nothing is written.
        if (value < level.Minimum || value > level.Maximum) {
            SetBoxText(i, TRUE);
            ShowRangeMessage(level.RangeMessage);
            break;
        }
        // The number as it is read ("05" shows as "5"), then written.
        if (auto* pBox = dynamic_cast<IxSkinTextBox*>(FindControl(level.TextBox))) {
            // CommitLevel returns early when the number equals the kept level, so with 5 kept,
            // "05" would stay in the box without this line.
            pBox->SetText(Decimal(value), TRUE);
        }
        CommitLevel(i, value);
        break;
    }
    return TRUE;
}

BOOL CLevelEffectHandler::OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) {
    for (size_t i = 0; i < m_spec.LevelCount; ++i) {
        // Uncommitted text is dropped: with 40 kept, a box left at "55" goes back to "40" and the
        // device is not written.
        if (name == m_spec.Levels[i].TextBox && text != Decimal(m_levels[i])) {
            SetBoxText(i, FALSE);
        }
    }
    return TRUE;
}
