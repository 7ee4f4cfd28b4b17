/*
 * Four effect pages are described here mostly as data: each table row ties a device parameter to
 * its controls, accepted range, defaults and reset, and a kSpec joins the rows to the effect's
 * switch. CLevelEffectHandler receives that kSpec and does the shared work, while the InitDefaults
 * routines hand the same kSpec to WriteMissingDefaults. Code of its own exists only for the modes:
 * dynamic bass forces its mode to 1, and smart volume reads, shows and writes a choice of two.
 */
#include "QuibLevelHandlers.h"

#include "PageControls.h"

#include "device/DriverInstance.h"
#include "skin/SkinComboBox.h"

using namespace page_controls;

namespace {

// Glintar's default level is one above what the box accepts; the reset and the page start use 3.
const LevelControlSpec kGlintarLevels[] = {
    {L"GLINTAR_LEVEL", L"SparvelLevel", L"LevelTextBox", 0, 6, L"Please input 0 -- 6", 3, 7, L"ResetSparvel", 3},
};

// Row order matters: SetLevel writes row 0 and SetCutOffFrequency row 1 by index, so swapping the
// rows would send a frequency to the level parameter.
const LevelControlSpec kDynamicBassLevels[] = {
    {L"VIRTUALBASS_Level", L"BassLevel", L"LevelTextBox", 0, 10, L"Please input 0 -- 10", 5, 5, L"ResetBassLevel", 5},
    {L"VIRTUALBASS_CutOffFrequency", L"CutoffFrequency", L"FrequencyTextBox", 100, 400, L"Please input 100 -- 400",
     200, 200, L"ResetFrequency", 200},
};
constexpr const wchar_t* kDynamicBassMode = L"VIRTUALBASS_Mode";

// This level has no reset button, hence the null name and the unused 0 after it.
const LevelControlSpec kSmartVolLevels[] = {
    {L"ADAPTIVEVOLUME_LEVEL", L"VolumeLevel", L"LevelTextBox", 0, 100, L"Please input 0 -- 100", 70, 70, nullptr, 0},
};
constexpr const wchar_t* kSmartVolMode = L"ADAPTIVEVOLUME_MODE";
const wchar_t* const kSmartVolCompared[] = {kSmartVolMode};

// SetLevel uses row 0 and SetNoiseSuppressionLevel row 1, so new rows belong at the end.
const LevelControlSpec kVoiceClarityLevels[] = {
    {L"VOICECLARITY_LEVEL", L"VoiceClarityLevel", L"LevelTextBox", 0, 6, L"Please input 0 -- 6", 3, 7,
     L"ResetVoiceLevel", 3},
    {L"VOICECLARITY_NOISESUPP_LEVEL", L"SuppLevel", L"SuppLevelTextBox", 0, 20, L"Please input 0 -- 20", 0, 0,
     L"ResetSuppLevel", 0},
};

// Taking the array by reference lets N be deduced, so a spec's count follows its table when rows
// are added; a plain pointer would not compile.
template <size_t N>
constexpr size_t CountOf(const LevelControlSpec (&)[N]) {
    return N;
}

} // namespace

// ---- Glintar ----

const LevelEffectSpec CQuibGlintarHandler::kSpec = {
    L"QuibGlintarHandler", L"Enable_GLINTAR_LFX", L"BtnEnableGlintar", L"Glintar_Logo",
    kGlintarLevels,        CountOf(kGlintarLevels), nullptr, 0};

CQuibGlintarHandler::CQuibGlintarHandler() : CLevelEffectHandler(kSpec) {}

void CQuibGlintarHandler::InitDefaults(uint32_t endpointType) {
    WriteMissingDefaults(endpointType, kSpec);
}

// ---- dynamic bass ----

const LevelEffectSpec CQuibDynamicBassHandler::kSpec = {
    L"QuibDynamicBassHandler", L"Enable_VIRTUALBASS_LFX", L"BtnEnableDynamicBass", L"DynamicBass_Logo",
    kDynamicBassLevels,        CountOf(kDynamicBassLevels), nullptr, 0};

CQuibDynamicBassHandler::CQuibDynamicBassHandler() : CLevelEffectHandler(kSpec) {}

void CQuibDynamicBassHandler::InitDefaults(uint32_t endpointType) {
    WriteMissingDefaults(endpointType, kSpec);
    // Nothing is read first, so a stored mode other than 1 is overwritten on every call. The 4 is
    // the size of mode in bytes.
    if (IDriverInstance* pDriver = GetDriverInstance()) {
        const int32_t mode = 1;
        pDriver->SetControlByType(endpointType, kDynamicBassMode, &mode, ValueType::Int, 4, nullptr, 0, 0);
    }
}

// The answer is that of the switch alone; the result of the mode write is dropped. Switching off
// leaves the mode as it is.
uint32_t CQuibDynamicBassHandler::SetEnable(uint32_t enable) {
    const uint32_t written = CLevelEffectHandler::SetEnable(enable);
    if (enable != 0) {
        SetInt(GetDriverInstance(), kDynamicBassMode, 1);
    }
    return written;
}

// ---- smart volume ----

const LevelEffectSpec CQuibSmartVolHandler::kSpec = {
    L"QuibSmartVolHandler", L"Enable_ADAPTIVEVOLUME_GFX", L"BtnEnableSmartVol",
    L"SmartVol_Logo",       kSmartVolLevels,              CountOf(kSmartVolLevels),
    kSmartVolCompared,      1};

CQuibSmartVolHandler::CQuibSmartVolHandler() : CLevelEffectHandler(kSpec) {}

void CQuibSmartVolHandler::InitDefaults(uint32_t endpointType) {
    WriteMissingDefaults(endpointType, kSpec);
    // The mode is its own gate: 0 is written only where the mode cannot be read, so a mode already
    // stored survives.
    const IntDefault mode = {kSmartVolMode, 0};
    WriteDefaultsWhenGateFails(endpointType, kSmartVolMode, &mode, 1);
}

void CQuibSmartVolHandler::RefreshMore() {
    int32_t mode = 0;
    // After a failed read both the remembered choice and the list stay as they were.
    if (GetInt(GetDriverInstance(), kSmartVolMode, mode) != 0) {
        return;
    }
    // The list has two items, so a device mode of 2 is shown as item 1, just as mode 1 is.
    m_nModeChoice = mode == 0 ? 0 : 1;
    if (IxSkinComboBox* pMode = FindComboBox(L"Mode")) {
        pMode->SetCurSel(static_cast<int>(m_nModeChoice), FALSE);
    }
}

void CQuibSmartVolHandler::OnComboSelChanged(const std::wstring& name, int nIndex) {
    if (name == L"Mode") {
        SetMode(nIndex);
    }
}

uint32_t CQuibSmartVolHandler::SetMode(int32_t index) {
    // A refused choice: the list shows the mode the device holds.
    const auto showMode = [this](int32_t mode, BOOL bRedraw) {
        m_nModeChoice = mode == 0 ? 0 : 1;
        if (IxSkinComboBox* pMode = FindComboBox(L"Mode")) {
            pMode->SetCurSel(static_cast<int>(m_nModeChoice), bRedraw);
        }
    };
    // The list index goes to the device unchanged. The last shown choice is passed along as the
    // mode to fall back on.
    if (WriteOrShowDevice(kSmartVolMode, index, static_cast<int32_t>(m_nModeChoice), showMode) != 0) {
        return 0;
    }
    ReportStatus(kSmartVolMode, FALSE);
    return 1;
}

// ---- voice clarity ----

const LevelEffectSpec CQuibVoiceClarityHandler::kSpec = {
    L"QuibVoiceClarityHandler", L"Enable_VOICECLARITY_LFX", L"BtnEnableVoiceClarity", L"VoiceClarity_Logo",
    kVoiceClarityLevels,        CountOf(kVoiceClarityLevels), nullptr, 0};

CQuibVoiceClarityHandler::CQuibVoiceClarityHandler() : CLevelEffectHandler(kSpec) {}

void CQuibVoiceClarityHandler::InitDefaults(uint32_t endpointType) {
    WriteMissingDefaults(endpointType, kSpec);
}
