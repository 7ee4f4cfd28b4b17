/*
 * Drives a page with two effects, an echo that has a level and a voice changer that has four
 * choices. Refresh pulls feature support and live values from the driver into the member fields,
 * and the Update methods paint the controls from those fields. Clicks and slider moves run the
 * other way: a handler picks the setter by control name, and the setter writes through
 * WriteOrShowDevice. A result of 0 means the device took the value and the fields follow;
 * otherwise a callback puts the device's value into the field and on the control.
 */
#include "MicInKaraokeHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"
#include "SpeakerTest.h"

#include "skin/LayerWnd.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

using namespace page_controls;

// The index is the value written to MagicVoice_Selection, so a new order would change what each
// button selects: BtnMan writes 2.
const wchar_t* const kMagicVoiceButtons[kMagicVoiceCount] = {L"BtnMonster", L"BtnCartoon", L"BtnMan", L"BtnWoman"};

namespace {

constexpr const wchar_t* kEchoSwitch = L"Enable_MICECHO";
constexpr const wchar_t* kEchoLevel = L"MICECHO_Level";
constexpr const wchar_t* kVoiceSwitch = L"Enable_MAGICVOICE";
constexpr const wchar_t* kVoiceSelection = L"MagicVoice_Selection";

constexpr const wchar_t* kEchoCanvas = L"CanvasMicEcho";
constexpr const wchar_t* kVoiceCanvas = L"CanvasMagicVoice";
constexpr const wchar_t* kEchoButton = L"BtnEnableMircophoneEffects";
constexpr const wchar_t* kVoiceButton = L"BtnEnableMagicVoice";
constexpr const wchar_t* kEchoSlider = L"EchoLevel";
constexpr const wchar_t* kEchoReset = L"BtnMEReset";

// The echo controls enabled only while the echo is on, besides the slider.
const wchar_t* const kEchoGroup[] = {kEchoReset, L"Tick", L"Tick100", L"Low", L"Defaul", L"High"};

} // namespace

CMicInKaraokeHandler::CMicInKaraokeHandler() {
    m_strName = L"MicInKaraokeHandler";
}

// The switch is the gate for its pair, so a readable switch also spares the level or selection
// beside it. The last argument counts the entries in defaults and has to change with the array.
void CMicInKaraokeHandler::InitDefaults(uint32_t endpointType, uint32_t hasEcho, uint32_t hasVoice) {
    if (hasEcho != 0) {
        const IntDefault defaults[] = {{kEchoSwitch, 0}, {kEchoLevel, 0}};
        WriteDefaultsWhenGateFails(endpointType, kEchoSwitch, defaults, 2);
    }
    // The echo is offered only beside the voice changer, whose own feature then answers 0: an
    // endpoint with the echo has the voice changer too.
    if (hasVoice != 0 || hasEcho != 0) {
        const IntDefault defaults[] = {{kVoiceSwitch, 0}, {kVoiceSelection, 0}};
        WriteDefaultsWhenGateFails(endpointType, kVoiceSwitch, defaults, 2);
    }
}

// Null when there is no main handler, when it does not host a speaker test, or when the test is of
// another type; callers check for that.
SpeakerTestSequencer* CMicInKaraokeHandler::Sequencer() const {
    auto* pHost = dynamic_cast<ISpeakerTestHost*>(GetMainHandler());
    return pHost != nullptr ? dynamic_cast<SpeakerTestSequencer*>(pHost->GetSpeakerTest()) : nullptr;
}

void CMicInKaraokeHandler::OnClose() {
    // The sequencer must never reach this page once it is gone.
    SpeakerTestSequencer* pSequencer = Sequencer();
    // Another page may be the listener by now; its test and its registration are then left alone.
    if (pSequencer != nullptr && pSequencer->GetListener() == this) {
        StopSpeakerTest(FALSE);
        pSequencer->ClearListener();
    }
}

// ---- showing the fields ----

void CMicInKaraokeHandler::ShowEchoLevel(BOOL bRedraw) {
    // The cast also gives null for a missing control, so a skin without the slider is tolerated.
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(kEchoSlider))) {
        pSlider->SetValue(m_fEchoLevel, bRedraw);
    }
    EnableControl(kEchoSlider, m_bEchoOn != 0);
}

void CMicInKaraokeHandler::UpdateEchoSection() {
    if (m_bHasEcho == 0) {
        if (CxSkinCtrl* pCanvas = FindControl(kEchoCanvas)) {
            pCanvas->SetVisible(FALSE, TRUE);
        }
        // Refresh does not read an effect that is not offered, so a value from an earlier endpoint
        // would otherwise remain and steer the logos in UpdateSections.
        m_bEchoOn = 0;
        return;
    }
    SetButtonCheck(kEchoButton, m_bEchoOn != 0);
    // No redraw is needed here, since each caller of UpdateSections invalidates the owner
    // afterwards.
    ShowEchoLevel(FALSE);
    EnableControls(kEchoGroup, sizeof kEchoGroup / sizeof kEchoGroup[0], m_bEchoOn != 0);
}

void CMicInKaraokeHandler::UpdateVoiceSection() {
    CxSkinCtrl* pVoice = FindControl(kVoiceCanvas);
    if (pVoice == nullptr) {
        return;
    }
    if (m_bHasVoice == 0) {
        m_bVoiceOn = 0;
        pVoice->SetVisible(FALSE, TRUE);
        return;
    }
    // Without the echo the voice section takes the echo section's place above it.
    CxSkinCtrl* pEcho = FindControl(kEchoCanvas);
    if (m_bHasEcho == 0 && pEcho != nullptr) {
        RECT echo = {0, 0, 0, 0};
        RECT voice = {0, 0, 0, 0};
        pEcho->GetRect(&echo);
        pVoice->GetRect(&voice);
        // The test makes repeated refreshes harmless. With echo.top 40 and voice.top 200 the
        // section moves to 40; next time 40 is not less than 40 and it stays.
        if (echo.top < voice.top) {
            pVoice->MoveWindow(&echo, FALSE);
        }
    }
    SetButtonCheck(kVoiceButton, m_bVoiceOn != 0);
    for (uint32_t selection = 0; selection < kMagicVoiceCount; ++selection) {
        CxSkinCtrl* pButton = FindControl(kMagicVoiceButtons[selection]);
        if (pButton == nullptr) {
            continue;
        }
        pButton->EnableWindow(m_bVoiceOn != 0, FALSE);
        // A selection outside 0 to 3 matches no button and leaves the group's check as it was.
        // That includes a negative device value, which becomes a large number in the cast to
        // unsigned.
        if (selection == m_nVoiceSelection) {
            if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(pButton)) {
                pRadio->CheckInGroup(TRUE);
            }
        }
    }
    pVoice->SetVisible(TRUE, TRUE);
}

// The logos are updated on each call, whichever section was asked for, because one effect's switch
// can change both. They come last because the section updates clear the flag of an effect that is
// not offered.
void CMicInKaraokeHandler::UpdateSections(BOOL bEcho, BOOL bVoice) {
    if (bEcho) {
        UpdateEchoSection();
    }
    if (bVoice) {
        UpdateVoiceSection();
    }
    if (CxSkinCtrl* pLogo = FindControl(L"MagicVoice_Logo")) {
        pLogo->EnableWindow(m_bVoiceOn != 0, FALSE);
        pLogo->SetVisible(m_bVoiceOn != 0, TRUE);
    }
    if (CxSkinCtrl* pLogo = FindControl(L"MicEcho_Logo")) {
        pLogo->EnableWindow(m_bEchoOn != 0, FALSE);
        // Visibility follows the voice changer and the enabled state follows the echo. With both
        // off this logo is visible but disabled; with the voice changer on it gives way to
        // MagicVoice_Logo.
        pLogo->SetVisible(m_bVoiceOn == 0, TRUE);
    }
}

void CMicInKaraokeHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    // Without a driver both effects count as not offered, so both sections are hidden instead of
    // showing old values.
    m_bHasEcho = pDriver != nullptr ? pDriver->IsFeatureSupported(L"SingingEcho") : 0;
    m_bHasVoice = pDriver != nullptr ? pDriver->IsFeatureSupported(L"MagicVoice") : 0;
    // An effect's switch and its parameter, each 0 when it cannot be read.
    auto readEffect = [pDriver](const wchar_t* switchControl, const wchar_t* parameter, uint32_t& on, int32_t& value) {
        int32_t state = 0;
        value = 0;
        GetInt(pDriver, switchControl, state, Read::Live);
        GetInt(pDriver, parameter, value, Read::Live);
        on = static_cast<uint32_t>(state);
    };
    int32_t value = 0;
    if (m_bHasEcho != 0) {
        readEffect(kEchoSwitch, kEchoLevel, m_bEchoOn, value);
        m_fEchoLevel = static_cast<float>(value);
    }
    if (m_bHasVoice != 0) {
        readEffect(kVoiceSwitch, kVoiceSelection, m_bVoiceOn, value);
        m_nVoiceSelection = static_cast<uint32_t>(value);
    }
    UpdateSections(TRUE, TRUE);
    InvalidateOwner();
}

BOOL CMicInKaraokeHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    const wchar_t* const echoLevel[] = {kEchoLevel};
    const wchar_t* const voiceSelection[] = {kVoiceSelection};
    // Support is tested before the change query, so the controls of an effect the endpoint lacks
    // are not queried. A change in the echo settles the answer without looking at the voice
    // changer.
    if (pDriver->IsFeatureSupported(L"SingingEcho") != 0 && IsSwitchedEffectChanged(kEchoSwitch, echoLevel, 1)) {
        return TRUE;
    }
    return pDriver->IsFeatureSupported(L"MagicVoice") != 0 && IsSwitchedEffectChanged(kVoiceSwitch, voiceSelection, 1);
}

// ---- changes ----

uint32_t CMicInKaraokeHandler::ToggleEffect(Effect effect) {
    IDriverInstance* pDriver = GetDriverInstance();
    uint32_t& on = effect == Echo ? m_bEchoOn : m_bVoiceOn;
    uint32_t& otherOn = effect == Echo ? m_bVoiceOn : m_bEchoOn;
    const uint32_t otherOffered = effect == Echo ? m_bHasVoice : m_bHasEcho;
    const wchar_t* const control = effect == Echo ? kEchoSwitch : kVoiceSwitch;
    const wchar_t* const otherControl = effect == Echo ? kVoiceSwitch : kEchoSwitch;

    const uint32_t previous = on;
    const uint32_t next = previous == 0 ? 1 : 0;
    // The button turned over with the click; a refused write shows the state the device kept.
    const wchar_t* const button = effect == Echo ? kEchoButton : kVoiceButton;
    const auto showSwitch = [this, &on, button](int32_t state, BOOL bRedraw) {
        on = state != 0 ? 1 : 0;
        SetButtonCheck(button, on, bRedraw);
    };
    if (WriteOrShowDevice(control, static_cast<int32_t>(next), static_cast<int32_t>(previous), showSwitch) != 0) {
        // Nothing was written to the other effect, so only this one's section needs painting.
        UpdateSections(effect == Echo, effect == Voice);
        InvalidateOwner();
        return 0;
    }
    on = next;
    // Only switching on displaces the other effect, and an endpoint that does not offer the other
    // gets no write for it.
    const bool bOtherOff = next != 0 && otherOffered != 0;
    if (bOtherOff) {
        // The two effects never run together; the result of this write is not looked at.
        otherOn = 0;
        SetInt(pDriver, otherControl, 0);
    }
    // The sample belongs to a click that switches the voice changer off. When the echo displaces
    // the voice changer, effect is Echo and nothing plays.
    if (effect == Voice && on == 0) {
        PlayNormalVoice();
    }
    // Switching on may have changed both sections, switching off just one. Turning the echo on
    // gives TRUE, TRUE; turning it off gives TRUE, FALSE.
    UpdateSections(effect == Echo || on != 0, effect == Voice || on != 0);
    InvalidateOwner();
    ReportStatus(kVoiceSwitch, TRUE);
    ReportStatus(kEchoSwitch, TRUE);
    return 1;
}

void CMicInKaraokeHandler::PlayNormalVoice() {
    if (SpeakerTestSequencer* pSequencer = Sequencer()) {
        // The listener is set before the sound starts, since OnClose recognises this page's sample
        // by the listener and stops it only then.
        pSequencer->SetListener(this);
        pSequencer->Play(SoundIndex::VoiceNormal);
    }
}

uint32_t CMicInKaraokeHandler::SetEchoEnable() {
    return ToggleEffect(Echo);
}

uint32_t CMicInKaraokeHandler::SetMagicVoiceEnable() {
    return ToggleEffect(Voice);
}

uint32_t CMicInKaraokeHandler::SetMagicVoiceSelection(uint32_t selection) {
    // The clicked voice checked itself in its group; a refused one gives way to the device's.
    const auto showVoice = [this](int32_t voice, BOOL bRedraw) {
        m_nVoiceSelection = static_cast<uint32_t>(voice);
        // The device's number is checked before it indexes the button array. The field keeps it
        // even when no button stands for it.
        if (voice >= 0 && voice < kMagicVoiceCount) {
            if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(kMagicVoiceButtons[voice]))) {
                pRadio->CheckInGroup(bRedraw);
            }
        }
    };
    // The selection is passed on without a range check here; OnButtonClick supplies 0 to 3.
    if (WriteOrShowDevice(kVoiceSelection, static_cast<int32_t>(selection), static_cast<int32_t>(m_nVoiceSelection),
                          showVoice) != 0) {
        return 0;
    }
    m_nVoiceSelection = selection;
    return 1;
}

// A refused level: the slider shows the device's level again (nothing while it is held).
CEffectHandler::ShowDeviceValue CMicInKaraokeHandler::ShowDeviceEchoLevel() {
    return [this](int32_t level, BOOL bRedraw) {
        m_fEchoLevel = static_cast<float>(level);
        ShowEchoLevel(bRedraw);
    };
}

// The device gets an integer made from the level while the field keeps the slider's fraction. On
// success the slider is left alone, as it already stands at the new value.
uint32_t CMicInKaraokeHandler::SetEchoLevel(float fLevel) {
    if (WriteOrShowDevice(kEchoLevel, TruncateSliderValue(fLevel), TruncateSliderValue(m_fEchoLevel),
                          ShowDeviceEchoLevel()) != 0) {
        return 0;
    }
    m_fEchoLevel = fLevel;
    return 1;
}

uint32_t CMicInKaraokeHandler::ResetEchoLevel() {
    if (WriteOrShowDevice(kEchoLevel, 0, TruncateSliderValue(m_fEchoLevel), ShowDeviceEchoLevel()) != 0) {
        return 0;
    }
    m_fEchoLevel = 0.0f;
    // The reset comes from a button, so unlike in SetEchoLevel the slider has to be moved to 0
    // here.
    ShowEchoLevel(TRUE);
    return 1;
}

// The setters return 1 or 0, so FALSE means either a name this page does not handle or a write the
// device refused.
BOOL CMicInKaraokeHandler::OnButtonClick(const std::wstring& name) {
    if (name == kEchoButton) {
        return SetEchoEnable();
    }
    if (name == kVoiceButton) {
        return SetMagicVoiceEnable();
    }
    if (name == kEchoReset) {
        return ResetEchoLevel();
    }
    for (uint32_t selection = 0; selection < kMagicVoiceCount; ++selection) {
        if (name == kMagicVoiceButtons[selection]) {
            return SetMagicVoiceSelection(selection);
        }
    }
    return FALSE;
}

BOOL CMicInKaraokeHandler::OnSliderChanged(const std::wstring& name, float fValue, int nFlag) {
    const BOOL result = name == kEchoSlider ? SetEchoLevel(fValue) : FALSE;
    // Calls with any other flag still write the level, so a run of them changes the device without
    // a status report for each step.
    if (nFlag == 1) {
        ReportStatus(kEchoLevel, FALSE);
    }
    return result;
}
