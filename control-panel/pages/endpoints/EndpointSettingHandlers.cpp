// The channel setting page of each kind of output endpoint: speakers, headphones and headset,
// and the digital output.
#include "SettingHandler.h"

#include "PageControls.h"
#include "SpeakerTest.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"

#include <initializer_list>

using namespace page_controls;

namespace {

// Each page reads the channel count and its switches from the driver in Refresh and shows them,
// and IsAvailable tells whether the device has changed since. On the speaker page the count
// decides which speakers are drawn and which take part in the sound test, both through one table,
// so picture and sound agree. The headphone page holds the count at two and adds the amplifier
// levels, while the digital output only reads its count. The base class Refresh runs first in each
// page.
constexpr const wchar_t* kChannelCount = L"DevChannelNumControl";
constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
constexpr const wchar_t* kAmplifier = L"HPAmplifierControl";

// The controls of the speaker layout and the channel count from which each belongs.
struct LayoutRow {
    const wchar_t* Name;
    int MinimumChannels;
};
const LayoutRow kLayout[] = {
    {L"ImgCenter", 6}, {L"ImgWoofer", 6}, {L"ImgLB", 4}, {L"ImgRB", 4},
    {L"ImgLS", 8},     {L"ImgRS", 8},     {L"Canvas_ChannelCopy", 4}, {L"Canvas_WooferCenterSwap", 6},
};

// A missing control or one that is not a radio button gives a null cast and is passed over, so
// callers need not check what FindControl returned.
void CheckRadio(CxSkinCtrl* pCtrl) {
    if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(pCtrl)) {
        pRadio->CheckInGroup(FALSE);
    }
}

// Stops at the first control that differs; the names after it are not asked.
BOOL AnyIntChanged(std::initializer_list<const wchar_t*> names) {
    IDriverInstance* pDriver = CBaseHandler::GetDriverInstance();
    for (const wchar_t* name : names) {
        if (IsIntChanged(pDriver, name)) {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

// --- speakers -------------------------------------------------------------------------------

CSpeakerSettingHandler::CSpeakerSettingHandler() {
    m_strName = L"SpeakerSettingHandler";
    m_nChannelCount = 2;
}

// A name outside the table is always shown. With a count of 6 the centre and the woofer belong,
// but the side speakers, which need 8, do not; with 0 after a failed read every row is hidden.
BOOL CSpeakerSettingHandler::QueryControl(const std::wstring& name) {
    for (const LayoutRow& row : kLayout) {
        if (name == row.Name) {
            return m_nChannelCount >= row.MinimumChannels;
        }
    }
    return TRUE;
}

void CSpeakerSettingHandler::UpdateSpeakerLayout(BOOL bRedraw) {
    for (const LayoutRow& row : kLayout) {
        // The rows are changed without redrawing, so that the page is painted once at the end, if
        // at all.
        SetVisible(row.Name, QueryControl(row.Name), FALSE);
    }
    if (bRedraw) {
        RedrawPage();
    }
}

// The same table that draws a speaker decides whether it sounds. Four channels give front left,
// front right, back right, back left; eight add the centre, both sides and the woofer.
void CSpeakerSettingHandler::PlaySpeakerTest() {
    // Clockwise from front left as seen from above, the woofer last.
    std::vector<UINT> channels = {SoundIndex::FrontLeft};
    auto add = [&](const wchar_t* image, UINT index) {
        if (QueryControl(image)) {
            channels.push_back(index);
        }
    };
    add(L"ImgCenter", SoundIndex::Center);
    channels.push_back(SoundIndex::FrontRight);
    add(L"ImgRS", SoundIndex::SideRight);
    add(L"ImgRB", SoundIndex::BackRight);
    add(L"ImgLB", SoundIndex::BackLeft);
    add(L"ImgLS", SoundIndex::SideLeft);
    add(L"ImgWoofer", SoundIndex::Subwoofer);
    PlaySequence(channels);
}

void CSpeakerSettingHandler::SetChannelCount(int nCount) {
    if (nCount == m_nChannelCount) {
        return;
    }
    SpeakerTestSequencer* pSequencer = Sequencer();
    // A running test was built for the old count, so it is stopped before the new one is written.
    if (pSequencer != nullptr && pSequencer->IsPlaying()) {
        pSequencer->Stop(TRUE);
    }
    // When the write fails, the layout, the other effect and the main window's status are all left
    // alone.
    if (!WriteChannelCount(nCount)) {
        return;
    }
    if (nCount > 2) {
        // More than two speakers: the headphone-speaker effect cannot run.
        IDriverInstance* pDriver = GetDriverInstance();
        int32_t headphoneSpeaker = 0;
        // The steps depend on one another: GFSControl is cleared and the status reported only if
        // the effect could be read, was on and was really switched off.
        if (GetInt(pDriver, L"Enable_KORDAX_HPSPK_LFX", headphoneSpeaker, Read::LiveNoCache) == 0 &&
            headphoneSpeaker != 0 && SetInt(pDriver, L"Enable_KORDAX_HPSPK_LFX", 0) == 0) {
            SetInt(pDriver, L"GFSControl", 0);
            UpdateStatus(L"Enable_KORDAX_HPSPK_LFX");
        }
    }
    UpdateSpeakerLayout(TRUE);
    UpdateStatus(kChannelCount);
}

void CSpeakerSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    IDriverInstance* pDriver = GetDriverInstance();
    // Without a driver the highest count is 0, which hides the choices for 4, 6 and 8 channels
    // below.
    const uint32_t highest = pDriver != nullptr ? pDriver->GetMaxChannelCount(1) : 0;
    uint16_t count = 0;
    m_nChannelCount = GetInt16(pDriver, kChannelCount, count) == 0 ? count : 0;
    // A failed read gives 0, and then no radio button is checked.
    if (m_nChannelCount == 2 || m_nChannelCount == 4 || m_nChannelCount == 6 || m_nChannelCount == 8) {
        CheckRadio(FindControl(L"Channels" + std::to_wstring(m_nChannelCount)));
    }
    if (highest < 4) {
        SetVisible(L"Canvas_Channels4", FALSE, FALSE);
    }
    if (highest < 6) {
        SetVisible(L"Canvas_Channels6", FALSE, FALSE);
    }
    if (highest < 8) {
        SetVisible(L"Canvas_Channels8", FALSE, FALSE);
    }
    UpdateSpeakerLayout(FALSE);
    ShowChannelCopy(pDriver != nullptr && pDriver->IsFeatureSupported(L"Parolin") != 0, TRUE);
    int32_t swap = 0;
    // Only a successful read of exactly 1 checks the box.
    SetCheck(L"WooferCenterSwap", GetInt(pDriver, L"Enable_SwapLfeCn_LFX", swap) == 0 && swap == 1, FALSE);
    swap = 0;
    SetCheck(L"SideBackSwap", GetInt(pDriver, L"Enable_SwapSrBk_LFX", swap) == 0 && swap == 1, FALSE);
    InvalidateOwner();
}

BOOL CSpeakerSettingHandler::IsAvailable() {
    return AnyIntChanged({kChannelCount, kChannelCopy, L"Enable_SwapLfeCn_LFX", L"Enable_SwapSrBk_LFX"});
}

// --- headphones and headset -----------------------------------------------------------------

CHeadPhoneSettingHandler::CHeadPhoneSettingHandler() {
    m_strName = L"HeadPhoneSettingHandler";
    m_nChannelCount = 2;
}

CHeadsetSettingHandler::CHeadsetSettingHandler() {
    m_strName = L"HeadsetSettingHandler";
}

void CHeadPhoneSettingHandler::PlaySpeakerTest() {
    PlaySequence(SpeakerTestChannels(2));
}

void CHeadPhoneSettingHandler::SetChannelCount(int nCount) {
    SetStereoChannelCount(nCount);
}

// Part 0 of the control is the current level, and parts 1, 2 and 3 are the maximum, minimum and
// step. They are kept in fields because the combo box handler needs them to turn an item back into
// a level.
void CHeadPhoneSettingHandler::RefreshAmplifier() {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t level = 0;
    if (GetInt0Arg(pDriver, kAmplifier, 0, level) != 0) {
        level = 0;
    }
    const int32_t parts[3] = {1, 2, 3};
    int32_t* fields[3] = {&m_nAmpMaximum, &m_nAmpMinimum, &m_nAmpStep};
    for (int i = 0; i < 3; ++i) {
        int32_t value = 0;
        *fields[i] = GetInt0Arg(pDriver, kAmplifier, parts[i], value, Read::LiveNoCache) == 0 ? value : 0;
    }
    auto* pDevice = dynamic_cast<CDriverInstance*>(pDriver);
    // A step of 0 gives no level per item: the amplifier is left out as on a device without one.
    const BOOL usable = pDevice != nullptr && pDevice->m_bHPAmplifier != 0 && m_nAmpStep > 0 &&
                        m_nAmpMaximum >= m_nAmpMinimum;
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(FindControl(L"Amplifier"));
    SetVisible(L"AmplifierTB", usable, FALSE);
    SetVisible(L"Amplifier", usable, FALSE);
    if (!usable || pCombo == nullptr) {
        return;
    }
    // With minimum 0, maximum 12 and step 6, level 6 selects item 1, and the list keeps (12 - 0) /
    // 6 + 1 = 3 items.
    pCombo->SetCurSel((level - m_nAmpMinimum) / m_nAmpStep, FALSE);
    // One item per level, from the minimum upward.
    const int levels = (m_nAmpMaximum - m_nAmpMinimum) / m_nAmpStep + 1;
    // Surplus items are removed from the end, so the indexes of the remaining ones stay valid. A
    // failed removal ends the loop, which would otherwise never finish.
    while (pCombo->GetCount() > levels && pCombo->DeleteString(pCombo->GetCount() - 1) >= 0) {
    }
}

void CHeadPhoneSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    IDriverInstance* pDriver = GetDriverInstance();
    m_nChannelCount = 2;
    uint16_t count = 0;
    GetInt16(pDriver, kChannelCount, count);
    // Headphones have two channels, so another count found on the device is written back to 2
    // during the refresh.
    if (count != 2) {
        SetInt16(pDriver, kChannelCount, 2);
    }
    // The page may have a radio button of its own for headphones; if not, the one for two channels
    // is checked.
    if (CxSkinCtrl* pHeadPhone = FindControl(L"HeadPhone")) {
        CheckRadio(pHeadPhone);
    } else {
        CheckRadio(FindControl(L"Channels2"));
    }
    ShowChannelCopy(pDriver != nullptr && pDriver->IsFeatureSupported(L"Parolin") != 0, FALSE);
    RefreshAmplifier();
    InvalidateOwner();
}

void CHeadPhoneSettingHandler::OnComboSelChanged(const std::wstring& name, int nIndex) {
    CSettingHandler::OnComboSelChanged(name, nIndex);
    // A step of 0 or less means there is no usable amplifier, so no level can be worked out from
    // the item.
    if (name != L"Amplifier" || nIndex < 0 || m_nAmpStep <= 0) {
        return;
    }
    // The reverse of the selection in RefreshAmplifier: item 2 with step 6 and minimum 0 writes
    // level 12.
    SetInt0Arg(GetDriverInstance(), kAmplifier, 0, nIndex * m_nAmpStep + m_nAmpMinimum);
}

BOOL CHeadPhoneSettingHandler::IsAvailable() {
    return AnyIntChanged({kChannelCount, kAmplifier, kChannelCopy});
}

// --- digital output -------------------------------------------------------------------------

CSPDIFOutSettingHandler::CSPDIFOutSettingHandler() {
    m_strName = L"SPDIFOutSettingHandler";
    m_nChannelCount = 2;
}

void CSPDIFOutSettingHandler::PlaySpeakerTest() {
    PlaySequence(SpeakerTestChannels(2));
}

void CSPDIFOutSettingHandler::SetChannelCount(int nCount) {
    SetStereoChannelCount(nCount);
}

void CSPDIFOutSettingHandler::Refresh() {
    CSettingHandler::Refresh();
    IDriverInstance* pDriver = GetDriverInstance();
    uint16_t count = 0;
    // Unlike the headphone page, this one does not correct the count; a value other than 2 just
    // leaves the radio button unchecked.
    m_nChannelCount = GetInt16(pDriver, kChannelCount, count) == 0 ? count : 0;
    if (m_nChannelCount == 2) {
        CheckRadio(FindControl(L"Channels2"));
    }
    // Channel copy depends on a feature name of its own here, and without that feature its whole
    // area is hidden.
    if (pDriver != nullptr && pDriver->IsFeatureSupported(L"SPDIFOutParolin") != 0) {
        int32_t on = 0;
        SetCheck(L"ChannelCopy", GetInt(pDriver, kChannelCopy, on) == 0 && on == 1, FALSE);
    } else {
        SetVisible(L"Canvas_ChannelCopy", FALSE, TRUE);
    }
    InvalidateOwner();
}
