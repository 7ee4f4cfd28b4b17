/*
 * Drives a ten-band equalizer page: a switch, a slider per band, built-in presets, and named user
 * presets kept in a file. The gains in m_fBandGain are the centre of the state; m_nPresetIndex is
 * matched from them, or set outright when a preset is applied or chosen. A slider writes one band
 * through SetBandGain, while both kinds of preset write all ten through WriteBandGains. After a
 * refusal the device's gains come back into the fields and the controls. User presets live in
 * m_mapUserProfiles, from which the drop list is filled and the file written.
 */
#include "EQHandler.h"

#include "PageControls.h"
#include "VeltraneApp.h"

#include "markup/AppServices.h"
#include "markup/AppSetting.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace page_controls;

// The EQ_Slider names are the driver's parameters and the Hz names are the page's sliders. The row
// number is the band number throughout, including the columns of kPresets.
const EqBandRow CEQHandler::kBands[kEqBandCount] = {
    {L"EQ_Slider1", L"Hz30"},  {L"EQ_Slider2", L"Hz60"}, {L"EQ_Slider3", L"Hz120"}, {L"EQ_Slider4", L"Hz250"},
    {L"EQ_Slider5", L"Hz500"}, {L"EQ_Slider6", L"Hz1K"}, {L"EQ_Slider7", L"Hz2K"},  {L"EQ_Slider8", L"Hz4K"},
    {L"EQ_Slider9", L"Hz8K"},  {L"EQ_Slider10", L"Hz16K"},
};

// The order must match the rows of kPresets, because a button's index is handed to ApplyPreset as
// the row. The extra button at the end stands for gains that match no row.
const wchar_t* const CEQHandler::kPresetButtons[kEqPresetCount + 1] = {
    L"BtnDance", L"BtnRap",  L"BtnMetal",   L"BtnJazz",  L"BtnSoftRock", L"BtnRock",       L"BtnLive",
    L"BtnTreble", L"BtnBass", L"BtnClassic", L"BtnVocal", L"BtnDefault",  L"BtnUserDefine",
};

const float CEQHandler::kPresets[kEqPresetCount][kEqBandCount] = {
    {5, 2, 0, -10, -5, 0, 6, 12, 11, 10},      // Dance
    {-13, -9, -4, 2, 8, 12, 2, -11, -2, 8},    // Rap
    {12, 7, -3, 4, 13, 8, 3, -3, 8, 12},       // Metal
    {-8, 6, 0, 8, -8, 10, -2, 13, 8, 1},       // Jazz
    {5, 5, 2, -2, -8, -12, -4, 0, 7, 9},       // Soft rock
    {6, 3, -8, -12, -4, 3, 8, 10, 10, 7},      // Rock
    {-6, 0, 4, 8, 9, 9, 5, 3, 2, 1},           // Live
    {-10, -11, -12, -6, 2, 8, 13, 13, 11, 14}, // Treble
    {11, 7, 3, 0, 0, -6, -10, -10, -2, -2},    // Bass
    {0, 7, -1, -7, -12, -8, 0, 10, 4, -5},     // Classic
    {-13, -8, 0, 6, 14, 4, -4, -7, -8, -10},   // Vocal
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},            // Default
};

namespace {

constexpr const wchar_t* kSwitch = L"Enable_EQ_GFX";
constexpr const wchar_t* kSwitchButton = L"BtnEnableEQ";
constexpr const wchar_t* kProfileList = L"EQProfileList";
constexpr const wchar_t* kProfileName = L"EQProfileName";
constexpr const wchar_t* kPromptKey = L"ml_SpeakerEQ_ProfileName_Prompt";
constexpr const wchar_t* kErrorTitle = L"ml_DialogMsgBox_Error";
constexpr const wchar_t* kWarningTitle = L"ml_DialogMsgBox_Warning";
constexpr int kErrorStyle = 16;
constexpr int kYesNoStyle = 68;
constexpr int kAnswerYes = 6;
// User presets and the current gains are the same within this.
constexpr float kProfileTolerance = 0.03f;
constexpr double kPresetTolerance = 0.05;
// Stands for a band's gain the device could not give back.
constexpr int32_t kUnreadGain = INT32_MIN;

const wchar_t* const kScaleTexts[] = {L"Text30", L"Text60", L"Text120", L"Text250", L"Text500", L"Text1K",
                                      L"Text2K", L"Text4K", L"Text8K",  L"Text16K", L"Text+20", L"Text-20",
                                      L"Text0",  L"TextDB1", L"TextDB2", L"TextDB3"};
const wchar_t* const kProfileControls[] = {L"BtnSave", L"BtnDelete", kProfileName, kProfileList};

bool IsFloatEqual(float a, float b, float epsilon) {
    return std::fabs(a - b) < epsilon;
}

CAppSetting* Settings() {
    return theApp.m_pSetting;
}

// Cuts spaces but not tabs: "  My mix " gives "My mix", and a text of nothing but spaces gives an
// empty one, which SaveProfile refuses.
std::wstring Trimmed(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) {
        return L"";
    }
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

} // namespace

CEQHandler::CEQHandler() {
    m_strName = L"EQHandler";
}

CEQHandler::~CEQHandler() = default;

// The first row with every band within 0.05 wins: 5.04 still counts as 5, 5.1 does not. Ten zeros
// match row 11, Default. Gains that match no row give kEqUserDefined, the state SaveProfile asks
// for.
int CEQHandler::MatchEqPreset(const float* pGains) {
    for (int row = 0; row < kEqPresetCount; ++row) {
        bool matches = true;
        for (int band = 0; band < kEqBandCount && matches; ++band) {
            const float difference = kPresets[row][band] - pGains[band];
            matches = std::fabs(static_cast<double>(difference)) <= kPresetTolerance;
        }
        if (matches) {
            return row;
        }
    }
    return kEqUserDefined;
}

void CEQHandler::InitDefaults(uint32_t endpointType) {
    const IntDefault defaults[] = {
        {kSwitch, 0},          {L"EQ_Slider1", 0}, {L"EQ_Slider2", 0}, {L"EQ_Slider3", 0},
        {L"EQ_Slider4", 0},    {L"EQ_Slider5", 0}, {L"EQ_Slider6", 0}, {L"EQ_Slider7", 0},
        {L"EQ_Slider8", 0},    {L"EQ_Slider9", 0}, {L"EQ_Slider10", 0},
    };
    // The switch is the gate as well as the first of the defaults.
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

// ---- device state ----

int CEQHandler::SetBandGain(int nBand, float fGainDb) {
    // NaN has to stop here: fmin and fmax pass over it, so the bounding below would turn it into
    // 1000000.
    if (nBand < 0 || nBand >= kEqBandCount || !std::isfinite(fGainDb)) {
        return 0;
    }
    // Truncated toward zero; a value past any integer the device holds is brought into range first.
    const float bounded = std::fmax(-1.0e6f, std::fmin(1.0e6f, fGainDb));
    // A refused gain: the band's slider and field show the device's gain again.
    const float before = m_fBandGain[nBand];
    // A gain the device gives back replaces the field; if kUnreadGain arrives instead, the field
    // returns to its value from before the write. The slider is set from the field in both cases.
    const auto show = [this, nBand, before](int32_t device, BOOL bRedraw) {
        m_fBandGain[nBand] = device == kUnreadGain ? before : static_cast<float>(device);
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kBands[nBand].Slider))) {
            pSlider->SetValue(m_fBandGain[nBand], bRedraw);
        }
    };
    if (WriteOrShowDevice(kBands[nBand].Control, static_cast<int32_t>(bounded), kUnreadGain, show) != 0) {
        return 0;
    }
    // The page keeps the fraction that the write drops: 5.7 stays here while 5 is sent, and -5.7
    // is sent as -5. The next ReadEqState brings in the device's whole number.
    m_fBandGain[nBand] = fGainDb;
    return 1;
}

int CEQHandler::SetEnable() {
    if (FlipSwitchOrShowDevice(kSwitch, m_bEnable, [this](int32_t, BOOL bRedraw) {
            SetButtonCheck(kSwitchButton, m_bEnable != 0, bRedraw);
            UpdateEqControls(true, true, true);
            InvalidateOwner();
        }) != 0) {
        return 0;
    }
    // The switch and all bands are read again, so the greying follows the device's state and not
    // the click.
    Refresh();
    ReportStatus(kSwitch, TRUE);
    return 1;
}

void CEQHandler::ReportBand(int nBand) {
    ReportStatus(kBands[nBand].Control, FALSE);
}

// Answers 0 when the device took all the bands. Otherwise the fields and controls have been set to
// what the device holds, as far as it can be read.
int CEQHandler::WriteBandGains(const float* pGains) {
    IDriverInstance* pDriver = GetDriverInstance();
    float before[kEqBandCount];
    // The copy is the last resort for a band that was refused and cannot be read back, as the
    // callback overwrites the fields.
    std::copy(m_fBandGain, m_fBandGain + kEqBandCount, before);
    std::vector<DeviceWrite> writes;
    for (int band = 0; band < kEqBandCount; ++band) {
        // Truncated toward zero, as a band's slider writes it.
        const auto value = static_cast<int32_t>(std::fmax(-1.0e6f, std::fmin(1.0e6f, pGains[band])));
        // The band and its value are captured by copy, because the writes run after this loop has
        // ended.
        writes.push_back([pDriver, band, value] { return SetInt(pDriver, kBands[band].Control, value); });
    }
    std::vector<int> results;
    // Needs results filled in before it runs. Each band takes the device's gain if it can be read,
    // else the new gain if its write was taken, else the old one. With Dance's -10 sent over an
    // old 3, an unreadable band becomes -10 when taken and 3 when refused.
    const int result = WriteAllOrShowDevice(writes, [&](BOOL) {
        for (int band = 0; band < kEqBandCount; ++band) {
            int32_t device = 0;
            m_fBandGain[band] = GetInt(pDriver, kBands[band].Control, device) == 0 ? static_cast<float>(device)
                                : results[band] == 0                              ? pGains[band]
                                                                                  : before[band];
        }
        // Matched after all bands are settled, since a mix of old and new gains may fit another
        // preset or none.
        m_nPresetIndex = MatchEqPreset(m_fBandGain);
        UpdateEqControls(true, true, false);
    }, &results);
    // Kept for OnButtonClick, because SelectProfile answers 0 for a refusal as well as for a
    // success.
    m_bBandsRefused = result != 0;
    // Bands that were taken are reported even if others were refused. The new gains are stored
    // here just when all were taken; otherwise the callback has settled the fields.
    for (int band = 0; band < kEqBandCount; ++band) {
        if (results[band] != 0) {
            continue;
        }
        if (result == 0) {
            m_fBandGain[band] = pGains[band];
        }
        ReportBand(band);
    }
    return result;
}

int CEQHandler::ApplyPreset(int nIndex) {
    // The user-defined button has no row in kPresets, so an index must lie below kEqPresetCount.
    if (nIndex < 0 || nIndex >= kEqPresetCount) {
        return 0;
    }
    // The preset is the page's only when the device took all of its bands.
    if (WriteBandGains(kPresets[nIndex]) == 0) {
        m_nPresetIndex = nIndex;
        UpdateEqControls(true, false, false);
        InvalidateOwner();
    }
    return 0;
}

// A band that cannot be read counts as 0 and an unreadable switch as off. The preset is matched
// last because it needs all ten gains.
void CEQHandler::ReadEqState() {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t value = 0;
    m_bEnable = GetInt(pDriver, kSwitch, value) == 0 ? static_cast<uint32_t>(value) : 0;
    for (int band = 0; band < kEqBandCount; ++band) {
        value = 0;
        m_fBandGain[band] = GetInt(pDriver, kBands[band].Control, value) == 0 ? static_cast<float>(value) : 0.0f;
    }
    m_nPresetIndex = MatchEqPreset(m_fBandGain);
}

void CEQHandler::Refresh() {
    // Reading comes first, since everything shown below is taken from the fields. It also replaces
    // a user-defined choice with whatever preset the gains match.
    ReadEqState();
    SetButtonCheck(kSwitchButton, m_bEnable != 0);
    UpdateEqControls(true, true, true);
    InvalidateOwner();
}

BOOL CEQHandler::IsAvailable() {
    // The parameter names sit in rows beside the slider names, so they are gathered into the flat
    // array the shared check takes.
    const wchar_t* bands[kEqBandCount];
    for (int band = 0; band < kEqBandCount; ++band) {
        bands[band] = kBands[band].Control;
    }
    return IsSwitchedEffectChanged(kSwitch, bands, kEqBandCount);
}

// The flags let a caller leave parts alone: OnSliderChanged leaves out the sliders, so the one
// being moved is not set again. Sliders and list are set without a redraw, which is left to the
// caller.
void CEQHandler::UpdateEqControls(bool bSliders, bool bPresets, bool bProfiles) {
    const BOOL bEnable = m_bEnable != 0;
    if (bSliders) {
        for (int band = 0; band < kEqBandCount; ++band) {
            if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kBands[band].Slider))) {
                pSlider->SetValue(m_fBandGain[band], FALSE);
            }
            EnableControl(kBands[band].Slider, bEnable);
        }
        EnableControls(kScaleTexts, sizeof kScaleTexts / sizeof kScaleTexts[0], bEnable);
    }
    EnableControl(L"EQ_Logo", bEnable);
    if (bPresets) {
        // Runs one past the built-in presets to include the user-defined button.
        for (int i = 0; i <= kEqPresetCount; ++i) {
            SetButtonCheck(kPresetButtons[i], i == m_nPresetIndex);
            EnableControl(kPresetButtons[i], bEnable);
        }
    }
    if (bProfiles) {
        EnableControls(kProfileControls, sizeof kProfileControls / sizeof kProfileControls[0], bEnable);
        if (IxSkinComboBox* pList = FindComboBox(kProfileList)) {
            // The list is filled just when empty, so code that changes m_mapUserProfiles must call
            // ResetContent first, or the old names stay.
            if (pList->GetCount() == 0) {
                for (const auto& entry : m_mapUserProfiles) {
                    const int item = pList->AddString(entry.first);
                    if (item >= 0) {
                        // The name is also the item's value, as SelectProfile and DeleteProfile
                        // look the preset up by it.
                        pList->SetItemValue(item, entry.first);
                    }
                }
            }
            // The index may come from the settings or from before a deletion, so it is brought
            // into the list: 5 with three items becomes 2, and an empty list gives 0.
            const int count = pList->GetCount();
            if (count == 0) {
                m_nUserProfileIndex = 0;
            } else if (m_nUserProfileIndex >= count) {
                m_nUserProfileIndex = count - 1;
            }
            pList->SetCurSel(m_nUserProfileIndex, FALSE);
        }
    }
}

// ---- listeners ----

BOOL CEQHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        return SetEnable();
    }
    if (name == L"BtnSave") {
        return SaveProfile();
    }
    if (name == L"BtnDelete") {
        return DeleteProfile(m_nUserProfileIndex);
    }
    for (int i = 0; i < kEqPresetCount; ++i) {
        if (name == kPresetButtons[i]) {
            return ApplyPreset(i);
        }
    }
    if (name == kPresetButtons[kEqUserDefined]) {
        // Cleared first so that the flag speaks for this click, since SelectProfile can return
        // without writing. After a refusal the page already shows the device's gains and is not
        // read again.
        m_bBandsRefused = false;
        const int result = SelectProfile(m_nUserProfileIndex);
        if (result == 0 && !m_bBandsRefused) {
            Refresh();
        }
        return result;
    }
    return FALSE;
}

BOOL CEQHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    int result = 0;
    for (int band = 0; band < kEqBandCount; ++band) {
        if (name == kBands[band].Slider) {
            result = SetBandGain(band, fValue);
            if (result != 0) {
                ReportBand(band);
            }
            break;
        }
    }
    // Done after a refusal too, as the band may have changed to the device's gain. Moving Dance's
    // first band from 5 to 6 matches no row, so the user-defined button is checked and the gains
    // can be saved.
    m_nPresetIndex = MatchEqPreset(m_fBandGain);
    UpdateEqControls(false, true, false);
    InvalidateOwner();
    return result;
}

void CEQHandler::OnComboSelChanged(const std::wstring&, int nIndex) {
    // The choice is kept and stored even if the device refuses its bands.
    m_nUserProfileIndex = nIndex;
    SelectProfile(nIndex);
    StoreUserProfileIndex();
}

// ---- user presets ----

bool CEQHandler::IsQuarterPage() const {
    return m_strName == L"SpeakerQuarterEQHandler";
}

// The quarter page shares the speaker page's messages, and a name without a branch of its own gets
// the SPDIF ones.
std::wstring CEQHandler::MessagePageWord() const {
    if (m_strName == L"SpeakerEQHandler" || IsQuarterPage()) {
        return L"SpeakerEQ";
    }
    return m_strName == L"HeadPhoneEQHandler" ? L"HeadPhoneEQ" : L"SPDIFOutEQ";
}

// On the headphone page the suffix _ProfileName_Invalid gives the key
// ml_HeadPhoneEQ_ProfileName_Invalid.
void CEQHandler::ShowError(const wchar_t* suffix) {
    ShowMessage(L"ml_" + MessagePageWord() + suffix, kErrorTitle, kErrorStyle);
}

// The quarter page has its own setting and the other pages share m_nEQIndex, so a stored index can
// lie past a page's list until UpdateEqControls bounds it.
void CEQHandler::StoreUserProfileIndex() {
    if (CAppSetting* pSetting = Settings()) {
        (IsQuarterPage() ? pSetting->m_nQuarterEQIndex : pSetting->m_nEQIndex) = m_nUserProfileIndex;
    }
}

// m_strName must be set before this call, because it picks the file. A name without a branch uses
// the SPDIF file.
void CEQHandler::LoadEqProfiles() {
    const wchar_t* file = L"SPDIFOutEQProfile.dat";
    if (m_strName == L"SpeakerEQHandler") {
        file = L"SpeakerEQProfile.dat";
    } else if (IsQuarterPage()) {
        file = L"SpeakerQuarterEQProfile.dat";
    } else if (m_strName == L"HeadPhoneEQHandler") {
        file = L"HeadphoneEQProfile.dat";
    }
    IAppServices* pApp = GetAppServices();
    // Without application services the folder is empty and the path becomes relative.
    m_strProfileFile = (pApp != nullptr ? pApp->GetDataFolder() : std::wstring()) + L"EffectPlugins\\" + file;
    m_mapUserProfiles = ReadEqProfileFile(m_strProfileFile);
    // The stored index is taken as it is; without a settings object the field keeps its value.
    if (CAppSetting* pSetting = Settings()) {
        m_nUserProfileIndex = IsQuarterPage() ? pSetting->m_nQuarterEQIndex : pSetting->m_nEQIndex;
    }
}

// The answer tells about the file alone; the index is stored whether or not the file was written.
bool CEQHandler::SaveEqProfiles() {
    const bool written = WriteEqProfileFile(m_strProfileFile, m_mapUserProfiles);
    StoreUserProfileIndex();
    return written;
}

// Every band must differ by less than 0.03: 5.02 equals 5, 5.04 does not, although MatchEqPreset
// would still accept it.
bool CEQHandler::EqualsCurrentGains(const EqGains& gains) const {
    for (int band = 0; band < kEqBandCount; ++band) {
        if (!IsFloatEqual(gains[band], m_fBandGain[band], kProfileTolerance)) {
            return false;
        }
    }
    return true;
}

int CEQHandler::SelectProfile(int nIndex) {
    IxSkinComboBox* pList = FindComboBox(kProfileList);
    if (pList == nullptr) {
        return 0;
    }
    if (pList->GetCount() == 0) {
        ShowError(L"_ProfileName_LoadError");
        return 0;
    }
    const auto entry = m_mapUserProfiles.find(pList->GetItemValue(nIndex));
    if (entry == m_mapUserProfiles.end()) {
        return 0;
    }
    // Gains that are already in place are not sent to the device again.
    if (!EqualsCurrentGains(entry->second)) {
        const EqGains gains = entry->second;
        // Refused bands: the page already shows the device's bands and the preset they match.
        if (WriteBandGains(gains.data()) != 0) {
            return 0;
        }
        Refresh();
    }
    // Must follow Refresh, which sets the index from the gains. DeleteProfile and SaveProfile go
    // by this value to tell that a user preset is in effect.
    m_nPresetIndex = kEqUserDefined;
    return 0;
}

int CEQHandler::DeleteProfile(int nIndex) {
    IxSkinComboBox* pList = FindComboBox(kProfileList);
    if (pList == nullptr) {
        UpdateEqControls(false, false, true);
        return 1;
    }
    // Taken before the list is changed, because the name is the key into the map.
    const std::wstring name = pList->GetItemValue(nIndex);
    if (name.empty()) {
        ShowError(L"_ProfileName_DeleteError");
        return 0;
    }
    pList->DeleteString(nIndex);
    // Emptied so that UpdateEqControls fills it anew from the map.
    pList->ResetContent();
    const auto entry = m_mapUserProfiles.find(name);
    if (entry == m_mapUserProfiles.end()) {
        ShowError(L"_ProfileName_DeleteError");
        return 0;
    }
    m_mapUserProfiles.erase(entry);
    // Must follow the erase, as the file is written from the map.
    const bool written = SaveEqProfiles();
    UpdateEqControls(false, false, true);
    if (!written) {
        // The preset is gone from the page but would come back with the file at the next start.
        ShowError(L"_ProfileName_DeleteError");
        return 0;
    }
    const int count = pList->GetCount();
    if (count == 0) {
        return 1;
    }
    if (m_nUserProfileIndex > count - 1) {
        m_nUserProfileIndex = count - 1;
    }
    // If user-defined gains were in effect, the preset now at the index is sent to the device;
    // with a built-in preset in effect the gains stay. Deleting C from A, B, C at index 2 moves
    // the index to 1 and applies B.
    if (m_nPresetIndex == kEqUserDefined) {
        SelectProfile(m_nUserProfileIndex);
        if (auto* pCtrl = dynamic_cast<CxSkinCtrl*>(pList)) {
            pCtrl->Redraw(FALSE);
        }
    }
    return 1;
}

int CEQHandler::SaveProfile() {
    // Gains that match a built-in preset are not saved a second time under another name.
    if (m_nPresetIndex != kEqUserDefined) {
        ShowError(L"_ProfileName_ContentSameAsPreset");
        return 0;
    }
    CxSkinCtrl* pNameCtrl = FindControl(kProfileName);
    auto* pNameBox = dynamic_cast<IxSkinTextBox*>(pNameCtrl);
    if (pNameBox == nullptr) {
        return 1;
    }
    const std::wstring name = Trimmed(pNameBox->GetText());
    // A name longer than the file's field is refused, never cut.
    if (name.empty() || name == theApp.GetLanguageText(kPromptKey) || name.size() > kEqProfileNameMax ||
        name.find_first_of(L"/\\:*?\"<>|") != std::wstring::npos) {
        ShowError(L"_ProfileName_Invalid");
        return 0;
    }
    // Compared with the texts shown on the buttons, so the reserved names are those of the current
    // language. A button the page lacks is skipped.
    for (int i = 0; i < kEqPresetCount; ++i) {
        if (CxSkinCtrl* pButton = FindControl(kPresetButtons[i]); pButton != nullptr && pButton->GetText() == name) {
            ShowError(L"_ProfileName_NameSameAsPreset");
            return 0;
        }
    }
    // From here the field is empty and gives up the focus, whatever the checks below decide; the
    // name lives on in the local copy.
    pNameBox->SetText(L"", FALSE);
    if (CLayerWnd* pRoot = pNameCtrl->GetRootLayer(); pRoot != nullptr && pRoot->GetFocusLayer() == pNameCtrl) {
        pRoot->SetFocusLayer(nullptr);
    } else {
        pNameCtrl->OnKillFocus();
    }
    // Checked before the name, so saving unchanged gains under their old name gives this error and
    // not the question below.
    for (const auto& entry : m_mapUserProfiles) {
        if (EqualsCurrentGains(entry.second)) {
            ShowMessage(L"ml_PanelProfile_HasTheSameSettingInProfileList", kErrorTitle, kErrorStyle);
            return 0;
        }
    }
    if (m_mapUserProfiles.count(name) != 0) {
        // Any answer but yes leaves the stored preset as it was.
        if (ShowMessage(L"ml_" + MessagePageWord() + L"_HasTheSameUserDefineName", kWarningTitle, kYesNoStyle) !=
            kAnswerYes) {
            return 1;
        }
        // The old entry has to go first, because emplace does not replace an existing key.
        m_mapUserProfiles.erase(name);
    }
    EqGains gains{};
    for (int band = 0; band < kEqBandCount; ++band) {
        gains[band] = m_fBandGain[band];
    }
    const auto added = m_mapUserProfiles.emplace(name, gains);
    if (!added.second) {
        ShowError(L"_ProfileName_SaveError");
        return 0;
    }
    // The position in the map's order, which is also the order the list is filled in: B saved
    // between A and C gets index 1.
    m_nUserProfileIndex = static_cast<int>(std::distance(m_mapUserProfiles.begin(), added.first));
    if (IxSkinComboBox* pList = FindComboBox(kProfileList)) {
        pList->ResetContent();
        UpdateEqControls(false, false, true);
        InvalidateOwner();
    }
    // Comes after the index is set, because SaveEqProfiles stores the index as well. If the file
    // fails, the new preset stays on the page.
    if (!SaveEqProfiles()) {
        ShowError(L"_ProfileName_SaveError");
        return 0;
    }
    return 1;
}

// ---- the pages per endpoint ----

CEQHandler::CEQHandler(const wchar_t* handlerName) {
    // The name comes first, since LoadEqProfiles chooses the file and the stored index by it.
    m_strName = handlerName;
    LoadEqProfiles();
}
