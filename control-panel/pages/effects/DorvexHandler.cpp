/*
 * Keeps a copy of the device's bass settings in member fields and shows them on sliders, drop
 * lists and speaker pictures. Refresh first fills the fields through LoadState and then draws from
 * them, hiding what the channel count does not use. Setters write to the device and update the
 * fields when the write succeeds; on a refusal a callback reloads the field and the control from
 * the device, or from the earlier value. Speaker sizes share one bit mask, so changing a pair
 * means building and writing whole masks. Events rely on fields that Refresh has loaded.
 */
#include "DorvexHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <iterator>
#include <vector>

using namespace page_controls;

// Shares its index order with the two picture tables, so the three must be changed together. The
// bits do not ascend with the index: entry 1 is 0x4 and entry 2 is 0x2.
const uint32_t kDorvexSpeakerBits[kDorvexSpeakerCount] = {0x1, 0x4, 0x2, 0x200, 0x400, 0x10, 0x20};

uint32_t DorvexMaskOf(const uint32_t (&large)[kDorvexSpeakerCount]) {
    uint32_t mask = 0;
    for (int i = 0; i < kDorvexSpeakerCount; ++i) {
        // Any nonzero flag sets its bit. Flags at indexes 0 and 2 alone give 0x1 | 0x2 = 0x3.
        mask |= large[i] != 0 ? kDorvexSpeakerBits[i] : 0;
    }
    return mask;
}

void DorvexFlagsOf(uint32_t mask, uint32_t (&large)[kDorvexSpeakerCount]) {
    for (int i = 0; i < kDorvexSpeakerCount; ++i) {
        // The reverse of DorvexMaskOf, normalised to 0 or 1. Bits that are not in the table are
        // ignored, and every flag is overwritten.
        large[i] = (mask & kDorvexSpeakerBits[i]) != 0 ? 1 : 0;
    }
}

namespace {

constexpr const wchar_t* kSwitch = L"Enable_BM_GFX";
constexpr const wchar_t* kFrequency = L"BM_Slider_Frequency";
constexpr const wchar_t* kBassLevel = L"BM_Slider_BassLevel";
constexpr const wchar_t* kMask = L"BM_LargeSpeaker";
constexpr const wchar_t* kChannels = L"DevChannelNumControl";
constexpr const wchar_t* kSwitchButton = L"BtnEnableDorvex";
constexpr const wchar_t* kBassSlider = L"BassLevel";
constexpr const wchar_t* kFrequencySlider = L"CutFrequency";
// The device's bass level is the page's plus this.
constexpr int32_t kBassOffset = 12;

const wchar_t* const kSmallPictures[kDorvexSpeakerCount] = {L"FrontL", L"Center", L"FrontR", L"SideLS",
                                                            L"SideRS", L"BackLB", L"BackRB"};
const wchar_t* const kLargePictures[kDorvexSpeakerCount] = {
    L"FrontL_LARGE", L"Center_LARGE", L"FrontR_LARGE", L"SideLS_LARGE",
    L"SideRS_LARGE", L"BackLB_LARGE", L"BackRB_LARGE"};

// A drop list of the page: the speaker whose flag it shows, its caption, and the fewest
// channels that show it.
struct SpeakerList {
    const wchar_t* List;
    DorvexSpeaker Speaker;
    const wchar_t* Caption;
    uint32_t MinChannels;
};
// Each pair is represented by its left speaker. A minimum of 0 keeps the front list visible for
// any channel count.
const SpeakerList kLists[] = {
    {L"FrontLR", FrontL, nullptr, 0},
    {L"BackLR", BackLB, L"ComboxTitle_LbRb", 4},
    {L"CenterCombox", Center, L"ComboxTitle_C", 6},
    {L"SideLR", SideLS, L"ComboxTitle_LsRs", 8},
};

// Whether a speaker's pictures are hidden by the channel layout.
bool IsHiddenByLayout(uint32_t channels, uint32_t index) {
    // Four channels keep the front and back pairs, and six add the centre. Counts without a case,
    // such as 8 or an unread 0, hide nothing.
    switch (channels) {
    case 2:
        return index != FrontL && index != FrontR;
    case 4:
        return index == Center || index == SideLS || index == SideRS;
    case 6:
        return index == SideLS || index == SideRS;
    default:
        return false;
    }
}

void SetVisible(CBaseHandler& page, const wchar_t* name, BOOL bVisible, BOOL bRedraw) {
    if (CxSkinCtrl* pCtrl = page.FindControl(name)) {
        pCtrl->SetVisible(bVisible, bRedraw);
    }
}

} // namespace

CDorvexHandler::CDorvexHandler() {
    m_strName = L"DorvexHandler";
}

CDorvexHandler::~CDorvexHandler() = default;

void CDorvexHandler::InitDefaults(uint32_t endpointType) {
    // The bass default is stored in device units, so kBassOffset appears as level 0 on the page.
    const IntDefault defaults[] = {{kSwitch, 0}, {kFrequency, 100}, {kBassLevel, kBassOffset}, {kMask, 0}};
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

// ---- the device ----

void CDorvexHandler::LoadState() {
    // Each field changes only when its own read succeeds, so one failed read keeps that field's
    // earlier value and does not stop the others.
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t value = 0;
    if (GetInt(pDriver, kSwitch, value) == 0) {
        m_bEnable = static_cast<uint32_t>(value);
    }
    if (GetInt(pDriver, kFrequency, value) == 0) {
        m_nCutFrequency = static_cast<uint32_t>(value);
    }
    if (GetInt(pDriver, kBassLevel, value) == 0) {
        // Device 12 becomes page level 0, and device 9 becomes -3. The subtraction is done in 64
        // bits because a very low value would overflow a 32-bit int.
        m_nBassLevel = static_cast<int32_t>(static_cast<int64_t>(value) - kBassOffset);
    }
    if (GetInt(pDriver, kMask, value) == 0) {
        DorvexFlagsOf(static_cast<uint32_t>(value), m_bLargeSpeaker);
    }
    uint16_t channels = 0;
    if (GetInt16(pDriver, kChannels, channels) == 0) {
        m_nChannelCount = channels;
    }
}


// ---- showing the fields ----

void CDorvexHandler::ShowSpeaker(uint32_t index, BOOL bRedraw) {
    // The two calls test the same flag in opposite ways, so one size replaces the other.
    SetVisible(*this, kSmallPictures[index], m_bLargeSpeaker[index] == 0, bRedraw);
    SetVisible(*this, kLargePictures[index], m_bLargeSpeaker[index] != 0, bRedraw);
}

void CDorvexHandler::ShowList(const wchar_t* list, uint32_t index, BOOL bRedraw) {
    if (IxSkinComboBox* pList = FindComboBox(list)) {
        // Entry 0 is small and entry 1 is large; OnComboSelChanged reads the index the same way.
        pList->SetCurSel(m_bLargeSpeaker[index] != 0 ? 1 : 0, bRedraw);
    }
}

void CDorvexHandler::Refresh() {
    // Everything below draws from the fields, so loading has to come first.
    LoadState();
    SetButtonCheck(kSwitchButton, m_bEnable != 0);
    ShowSlider(kBassSlider, m_nBassLevel, FALSE);
    ShowSlider(kFrequencySlider, static_cast<int32_t>(m_nCutFrequency), FALSE);
    for (uint32_t i = 0; i < kDorvexSpeakerCount; ++i) {
        // A speaker lacking either picture in the document is skipped altogether.
        if (FindControl(kSmallPictures[i]) == nullptr || FindControl(kLargePictures[i]) == nullptr) {
            continue;
        }
        ShowSpeaker(i, FALSE);
        // Must follow ShowSpeaker, which makes one of the two pictures visible whatever the
        // layout; in the other order, hidden speakers would reappear.
        if (IsHiddenByLayout(m_nChannelCount, i)) {
            SetVisible(*this, kSmallPictures[i], FALSE, FALSE);
            SetVisible(*this, kLargePictures[i], FALSE, FALSE);
        }
    }
    for (const SpeakerList& list : kLists) {
        ShowList(list.List, list.Speaker, FALSE);
        // With 6 channels the front, back and centre lists are shown, and the side list, which
        // needs 8, is hidden.
        const BOOL bShown = m_nChannelCount >= list.MinChannels;
        SetVisible(*this, list.List, bShown, FALSE);
        if (list.Caption != nullptr) {
            SetVisible(*this, list.Caption, bShown, FALSE);
        }
    }
    SetVisible(*this, L"ImgWoofer", m_nChannelCount >= 6, FALSE);
    EnableControl(L"MainContent", m_bEnable != 0);
    EnableControl(L"DR_Logo", m_bEnable != 0);
    InvalidateOwner();
}

BOOL CDorvexHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver != nullptr) {
        // Both start at 0, so reads that leave them untouched compare equal and do not count as a
        // change.
        uint16_t live = 0;
        uint16_t cached = 0;
        void* pLive = &live;
        void* pCached = &cached;
        pDriver->GetControlOnDefaultRender(kChannels, &pLive, ValueType::Int, 2, nullptr, 0, 0, 0, 0);
        pDriver->GetControlOnDefaultRender(kChannels, &pCached, ValueType::Int, 2, nullptr, 0, 0, 0, 1);
        // A differing channel count answers TRUE at once, without looking at the switch or its
        // parameters.
        if (live != cached) {
            return TRUE;
        }
    }
    const wchar_t* const parameters[] = {kBassLevel, kFrequency, kMask};
    return IsSwitchedEffectChanged(kSwitch, parameters, sizeof parameters / sizeof parameters[0]);
}

// ---- changes ----

uint32_t CDorvexHandler::SetEnable(uint32_t enable) {
    // The button turned over with the click; a refused write shows the state the device kept.
    const auto showSwitch = [this](int32_t on, BOOL bRedraw) {
        m_bEnable = on != 0 ? 1 : 0;
        SetButtonCheck(kSwitchButton, on != 0, bRedraw);
    };
    // The current field is handed over as the value to show if the device cannot be read after a
    // refusal.
    if (WriteOrShowDevice(kSwitch, static_cast<int32_t>(enable), static_cast<int32_t>(m_bEnable), showSwitch) != 0) {
        return 0;
    }
    m_bEnable = enable;
    // Reads the device again and brings the main content and logo into line with the new switch
    // state.
    Refresh();
    ReportStatus(kSwitch, TRUE);
    return 1;
}

void CDorvexHandler::ShowSlider(const wchar_t* name, int32_t value, BOOL bRedraw) {
    // Nothing moves the thumb while it is held.
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(name))) {
        pSlider->SetValue(static_cast<float>(value), bRedraw);
    }
}

uint32_t CDorvexHandler::SetCutFrequency(uint32_t frequency) {
    // A refused frequency: the slider shows the device's, or the one before when unreadable.
    if (WriteOrShowDevice(kFrequency, static_cast<int32_t>(frequency), static_cast<int32_t>(m_nCutFrequency),
                          [this](int32_t device, BOOL bRedraw) {
                              // Keeps the field equal to what the slider shows, so a later refusal
                              // falls back to the right value.
                              m_nCutFrequency = static_cast<uint32_t>(device);
                              ShowSlider(kFrequencySlider, device, bRedraw);
                          }) != 0) {
        return 0;
    }
    ReportStatus(kFrequency, FALSE);
    m_nCutFrequency = frequency;
    return 1;
}

uint32_t CDorvexHandler::SetBassLevel(int32_t level) {
    // Page level -3 is sent as 9. Widening first keeps the addition from overflowing.
    const int64_t device = static_cast<int64_t>(level) + kBassOffset;
    // Rejected before anything is written. No lower check is needed, since adding a positive
    // offset cannot go below the 32-bit minimum.
    if (device > INT32_MAX) {
        return 0;
    }
    // A refused level: the slider shows the device's, or the one before when unreadable.
    if (WriteOrShowDevice(kBassLevel, static_cast<int32_t>(device),
                          static_cast<int32_t>(static_cast<int64_t>(m_nBassLevel) + kBassOffset),
                          [this](int32_t kept, BOOL bRedraw) {
                              // The callback gets device units, so the offset comes off again
                              // before the field and slider take the value.
                              m_nBassLevel = static_cast<int32_t>(static_cast<int64_t>(kept) - kBassOffset);
                              ShowSlider(kBassSlider, m_nBassLevel, bRedraw);
                          }) != 0) {
        return 0;
    }
    ReportStatus(kBassLevel, FALSE);
    m_nBassLevel = level;
    return 1;
}

uint32_t CDorvexHandler::SetSpeakersLarge(std::initializer_list<uint32_t> speakers, const wchar_t* list,
                                          uint32_t large) {
    IDriverInstance* pDriver = GetDriverInstance();
    uint32_t before[kDorvexSpeakerCount];
    uint32_t chosen[kDorvexSpeakerCount];
    // One copy is kept for going back, the other collects the changes; the member array stays
    // untouched until the outcome is known.
    std::copy(std::begin(m_bLargeSpeaker), std::end(m_bLargeSpeaker), before);
    std::copy(std::begin(m_bLargeSpeaker), std::end(m_bLargeSpeaker), chosen);
    std::vector<DeviceWrite> writes;
    // Every speaker adds a write that includes the ones before it. Making the front pair large
    // with all others small queues 0x1 and then 0x3.
    for (const uint32_t index : speakers) {
        chosen[index] = large != 0 ? 1 : 0;
        const auto mask = static_cast<int32_t>(DorvexMaskOf(chosen));
        // The mask is captured by value, so each queued write keeps its own step and not the last
        // one.
        writes.push_back([pDriver, mask] { return SetInt(pDriver, kMask, mask); });
    }
    std::vector<int> results;
    // Captures locals by reference, so it must not be called after this method has returned.
    const int written = WriteAllOrShowDevice(writes, [&](BOOL bRedraw) {
            int32_t mask = 0;
            // The device is asked again because an earlier write of the series may have been
            // accepted; the saved flags are used only when it cannot be read.
            if (GetInt(pDriver, kMask, mask) == 0) {
                DorvexFlagsOf(static_cast<uint32_t>(mask), m_bLargeSpeaker);
            } else {
                std::copy(std::begin(before), std::end(before), m_bLargeSpeaker);
            }
            for (const uint32_t index : speakers) {
                ShowSpeaker(index, bRedraw);
            }
            if (list != nullptr) {
                // The list follows the first speaker named, so the speaker set must not be empty
                // when a list is given.
                ShowList(list, *speakers.begin(), bRedraw);
            }
        }, &results);
    if (written == 0) {
        // The fields are replaced before the pictures are drawn, because ShowSpeaker reads them.
        std::copy(std::begin(chosen), std::end(chosen), m_bLargeSpeaker);
        for (const uint32_t index : speakers) {
            ShowSpeaker(index, TRUE);
        }
    }
    // Goes through the individual results, so a pair with both writes accepted is reported twice,
    // and a write accepted before a refusal is still reported.
    for (const int result : results) {
        if (result == 0) {
            ReportStatus(kMask, FALSE);
        }
    }
    return written == 0 ? 1 : 0;
}

uint32_t CDorvexHandler::SetLargeSpeaker(uint32_t index, uint32_t large) {
    // The range check protects the fixed-size arrays. No list is passed, so a drop list showing
    // this speaker is left as it is.
    return index < kDorvexSpeakerCount ? SetSpeakersLarge({index}, nullptr, large) : 0;
}

uint32_t CDorvexHandler::SetFrontLarge(uint32_t large) {
    return SetSpeakersLarge({FrontL, FrontR}, L"FrontLR", large);
}

uint32_t CDorvexHandler::SetSideLarge(uint32_t large) {
    return SetSpeakersLarge({SideLS, SideRS}, L"SideLR", large);
}

uint32_t CDorvexHandler::SetBackLarge(uint32_t large) {
    return SetSpeakersLarge({BackLB, BackRB}, L"BackLR", large);
}

uint32_t CDorvexHandler::SetCenterLarge(uint32_t large) {
    return SetSpeakersLarge({Center}, L"CenterCombox", large);
}

// ---- listeners ----

BOOL CDorvexHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        // The new state comes from the loaded field and not from a fresh device read, unlike the
        // speaker masks after a refusal.
        SetEnable(m_bEnable == 0 ? 1 : 0);
    }
    return TRUE;
}

void CDorvexHandler::OnComboSelChanged(const std::wstring& name, int nIndex) {
    const uint32_t large = nIndex != 0 ? 1 : 0;
    if (name == L"FrontLR") {
        SetFrontLarge(large);
    } else if (name == L"BackLR") {
        SetBackLarge(large);
    } else if (name == L"CenterCombox") {
        SetCenterLarge(large);
    } else if (name == L"SideLR") {
        SetSideLarge(large);
    }
}

BOOL CDorvexHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    // The fraction is dropped: 80.9 becomes 80. The value is still in page units; SetBassLevel
    // adds the device offset.
    const int32_t value = TruncateSliderValue(fValue);
    if (name == kBassSlider) {
        SetBassLevel(value);
        return TRUE;
    }
    if (name == kFrequencySlider) {
        SetCutFrequency(static_cast<uint32_t>(value));
        return TRUE;
    }
    return FALSE;
}
