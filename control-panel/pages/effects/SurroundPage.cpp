/*
 * Behaviour shared by the surround pages: the speaker test, the radio groups for room size and
 * mode, and the effect switch that the headphone and speaker pages both use. For the test a page
 * registers itself as the sequencer's listener, starts playback and then follows the start and
 * stop notices, until OnClose withdraws it. Setting writes go through helpers that put the
 * device's value back on the controls after a refusal and send a status report after a success.
 * m_bEnable, set by the derived page's ShowEffectSwitch, decides what is enabled.
 */
#include "SurroundPage.h"

#include "PageControls.h"
#include "SettingHandler.h"
#include "SpeakerTest.h"

#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kTestButton = L"BtnSpeakerTest";
constexpr UINT kChannels = 8;
constexpr const wchar_t* kHeadphoneSpeakerSwitch = L"Enable_KORDAX_HPSPK_LFX";
constexpr const wchar_t* kListeningMode = L"KORDAX_HPSPK_USEHP";
constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
constexpr const wchar_t* kHeadphoneSwitchButton = L"BtnEnableQuibSurroundHeadPhone";

// Buttons and their captions are enabled and hidden together as one group.
const wchar_t* const kModeControls[] = {L"BtnQuibMusic", L"BtnQuibMusic_Text", L"BtnQuibMovie", L"BtnQuibMovie_Text"};

} // namespace

// The channel setting pages show the same images for the same channels.
std::wstring CSurroundPage::ChannelImageName(UINT channel) { return CSettingHandler::GetSpeakerImageName(channel); }

UINT CSurroundPage::ChannelOfImage(const std::wstring& name) { return CSettingHandler::GetChannelOfImage(name); }

SpeakerTestSequencer* CSurroundPage::Sequencer() const {
    // Null comes back when the main handler hosts no speaker test or the test is of another type,
    // so each caller checks before use.
    auto* pHost = dynamic_cast<ISpeakerTestHost*>(GetMainHandler());
    return pHost != nullptr ? dynamic_cast<SpeakerTestSequencer*>(pHost->GetSpeakerTest()) : nullptr;
}

void CSurroundPage::OnClose() {
    StopSpeakerTest(FALSE);
    // Also when nothing plays: the sequencer must never call this page once it is gone.
    SpeakerTestSequencer* pSequencer = Sequencer();
    // Another page may have registered since, and its registration must survive the closing of
    // this one.
    if (pSequencer != nullptr && pSequencer->GetListener() == this) {
        pSequencer->ClearListener();
    }
}

BOOL CSurroundPage::OnSharedButtonClick(const std::wstring& name) {
    if (name == L"ChannelsSetting") {
        PostOpenSettingPage();
        return TRUE;
    }
    for (uint32_t mode = 0; mode < 2; ++mode) {
        if (name == ModeButton(static_cast<int32_t>(mode))) {
            // The headphone and speaker pages answer 0 here whatever happened to the write.
            return SetMode(mode);
        }
    }
    // A name counts as a channel image only if its channel maps back to the same name; this
    // rejects names for which the lookup gives some other channel. The empty name is excluded
    // because a channel without an image may have an empty name too.
    const bool bImage = !name.empty() && ChannelImageName(ChannelOfImage(name)) == name;
    if (name != kTestButton && !bImage) {
        return TRUE;
    }
    SpeakerTestSequencer* pSequencer = Sequencer();
    if (pSequencer == nullptr) {
        return TRUE;
    }
    if (bImage) {
        // Registered before playing, so that the first start notice already reaches this page.
        pSequencer->SetListener(this);
        pSequencer->Play(ChannelOfImage(name));
        return TRUE;
    }
    // The one button both starts and stops the test.
    if (pSequencer->IsPlaying()) {
        pSequencer->Stop(TRUE);
    } else {
        pSequencer->SetListener(this);
        pSequencer->PlaySequence(SpeakerTestChannels(kChannels));
    }
    // The check mark follows the sequencer's real state, so a sequence that did not start leaves
    // the button unchecked.
    SetButtonCheck(kTestButton, pSequencer->IsPlaying());
    return TRUE;
}

void CSurroundPage::EndSpeakerTest() {
    SpeakerTestSequencer* pSequencer = Sequencer();
    if (pSequencer != nullptr && pSequencer->IsPlaying()) {
        pSequencer->Stop(FALSE);
    }
    // The marks are cleared even when nothing was playing, which also removes any left over from
    // an earlier test.
    SetButtonCheck(kTestButton, FALSE);
    for (UINT channel = 0; channel < kChannels; ++channel) {
        SetButtonCheck(ChannelImageName(channel), FALSE);
    }
}

void CSurroundPage::UpdateSpeakerTestEnable() {
    UpdateControlEnable(kTestButton, FALSE);
    for (UINT channel = 0; channel < kChannels; ++channel) {
        UpdateControlEnable(ChannelImageName(channel), FALSE);
    }
}

void CSurroundPage::OnSoundPlayStart(UINT channel) { ShowSoundProgress(channel, TRUE); }

void CSurroundPage::OnSoundPlayStop(UINT channel) { ShowSoundProgress(channel, FALSE); }

void CSurroundPage::ShowSoundProgress(UINT channel, BOOL bPlaying) {
    SpeakerTestSequencer* pSequencer = Sequencer();
    if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kTestButton))) {
        // The test button follows the sequencer and not bPlaying, since the end of one channel's
        // sound need not be the end of the sequence.
        pButton->SetCheck(pSequencer != nullptr && pSequencer->IsPlaying(), TRUE);
    }
    const std::wstring image = ChannelImageName(channel);
    // A channel without an image has an empty name and is not looked up.
    if (auto* pImage = image.empty() ? nullptr : dynamic_cast<IxSkinButton*>(FindControl(image))) {
        pImage->SetCheck(bPlaying, TRUE);
    }
}

// Null for an unknown size is accepted by CheckRadio, but must not be compared with a string.
const wchar_t* CSurroundPage::RoomSizeButton(int32_t size) {
    switch (size) {
    case 0:
        return L"RoomSizeL";
    case 1:
        return L"RoomSizeM";
    case 2:
        return L"RoomSizeS";
    default:
        return nullptr;
    }
}

const wchar_t* CSurroundPage::ModeButton(int32_t mode) {
    return mode == 0 ? L"BtnQuibMusic" : mode == 1 ? L"BtnQuibMovie" : nullptr;
}

void CSurroundPage::CheckRadio(const wchar_t* name, BOOL bRedraw) {
    // A null name, an absent control or one that is not a radio button leaves the group unchanged.
    if (auto* pRadio = name != nullptr ? dynamic_cast<CxSkinRadioButton*>(FindControl(name)) : nullptr) {
        pRadio->CheckInGroup(bRedraw);
    }
}

void CSurroundPage::ShowModeGroup(BOOL bRead, int32_t mode, BOOL bEnable) {
    // Without a value, the enabled state and the check mark keep their last setting; the group is
    // merely hidden below.
    if (bRead) {
        EnableControls(kModeControls, sizeof kModeControls / sizeof kModeControls[0], bEnable);
        CheckRadio(ModeButton(mode), FALSE);
    }
    // Shown again after a read that succeeds, so an earlier failed read does not hide the group
    // for as long as the page lives.
    for (const wchar_t* name : kModeControls) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->SetVisible(bRead, TRUE);
        }
    }
}

// Answers 0 on success, the reverse of FlipSwitch. A value of -1 matches no button in either
// group, so CheckRadio then does nothing.
int CSurroundPage::WriteChoice(const wchar_t* control, uint32_t value, const wchar_t* (*pickButton)(int32_t),
                              BOOL bReport, BOOL bReportAsSwitch) {
    // The clicked button checked itself in its group; before it the group showed the cached value.
    const int result = WriteOrShowDevice(control, static_cast<int32_t>(value), ShownInt(control, -1),
                                         [this, pickButton](int32_t device, BOOL bRedraw) { CheckRadio(pickButton(device), bRedraw); });
    if (result == 0 && bReport) {
        ReportStatus(control, bReportAsSwitch);
    }
    return result;
}

int CSurroundPage::FlipSwitch(uint32_t& field, const wchar_t* control, const wchar_t* button) {
    const int result = FlipSwitchOrShowDevice(control, field, [this, button](int32_t device, BOOL bRedraw) {
        SetButtonCheck(button, device != 0, bRedraw);
    });
    // The helper's 0 for success becomes 1 here, the answer the pages' setters promise.
    if (result != 0) {
        return 0;
    }
    ReportStatus(control, TRUE);
    return 1;
}

int CSurroundPage::ToggleHeadphoneSpeakerEffect(int32_t useHeadphones) {
    IDriverInstance* pDriver = GetDriverInstance();
    // The new state is the opposite of what this page shows, not of the device's switch. If the
    // other page's mode is active, this page shows off and the switch is written as 1 again.
    const uint32_t next = m_bEnable == 0 ? 1 : 0;
    if (WriteOrShowDevice(kHeadphoneSpeakerSwitch, static_cast<int32_t>(next), static_cast<int32_t>(m_bEnable),
                          [this](int32_t device, BOOL bRedraw) { ShowEffectSwitch(device, bRedraw); }) != 0) {
        InvalidateOwner();
        return 0;
    }
    m_bEnable = next;
    if (m_bEnable != 0) {
        // Switching on turns surround sensation off and claims the listening mode for the calling
        // page. Switching off leaves the listening mode alone and ends a running test, whose
        // controls are about to be disabled.
        SwitchOffSurroundSensation();
        SetInt(pDriver, kListeningMode, useHeadphones);
    } else {
        SwitchOffGfsEffects();
        EndSpeakerTest();
    }
    // This must follow the listening mode write: Refresh reads that mode again, and with the old
    // one the page could show itself as off.
    Refresh();
    // All three are reported on every toggle, including channel copy, which is not written here.
    for (const wchar_t* control : {kHeadphoneSpeakerSwitch, kListeningMode, kChannelCopy}) {
        ReportStatus(control, TRUE);
    }
    return 1;
}

// ---- the pages with a headphone room ----

BOOL CHeadphoneRoomPage::QueryControl(const std::wstring& name) {
    // The test view is tied to the effect; other names get TRUE.
    return name == L"SpeakerTestView" ? static_cast<BOOL>(m_bEnable) : TRUE;
}

BOOL CHeadphoneRoomPage::IsControlEnabled(const std::wstring& name) {
    // The switch itself stays usable, or an effect once off could not be turned on again from this
    // page.
    return name == kHeadphoneSwitchButton ? TRUE : static_cast<BOOL>(m_bEnable != 0);
}

// The button takes bCheck but the diagrams take m_bEnable, so callers set m_bEnable first.
void CHeadphoneRoomPage::ShowSwitch(BOOL bCheck, BOOL bRedraw) {
    SetButtonCheck(kHeadphoneSwitchButton, bCheck, bRedraw);
    if (CxSkinCtrl* pOn = FindControl(L"Headphone_Diagram_On")) {
        pOn->SetVisible(m_bEnable != 0, bRedraw);
    }
    if (CxSkinCtrl* pOff = FindControl(L"Headphone_Diagram_Off")) {
        pOff->SetVisible(m_bEnable == 0, bRedraw);
    }
}

void CHeadphoneRoomPage::RefreshRoomGroup(const wchar_t* control) {
    int32_t size = 0;
    GetInt(GetDriverInstance(), control, size);
    for (int32_t button : {2, 1, 0}) {
        UpdateControlEnable(RoomSizeButton(button), FALSE);
        // A size outside 0 to 2 matches no button, and the earlier check mark stays.
        if (size == button) {
            CheckRadio(RoomSizeButton(button), FALSE);
        }
    }
    UpdateControlEnable(L"RoomTitle", FALSE);
}

void CHeadphoneRoomPage::RefreshModeAndTest(const wchar_t* control) {
    int32_t mode = 0;
    const BOOL bRead = GetInt(GetDriverInstance(), control, mode) == 0;
    // The music button stands for the whole group, as IsControlEnabled singles out only the switch
    // button.
    ShowModeGroup(bRead, mode, IsControlEnabled(ModeButton(0)));
    UpdateSpeakerTestEnable();
    InvalidateOwner();
}
