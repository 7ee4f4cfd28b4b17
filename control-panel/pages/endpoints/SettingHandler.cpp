// CSettingHandler: what every channel setting page shares.
#include "SettingHandler.h"

#include "IMainHandler.h"
#include "PageControls.h"
#include "SpeakerTest.h"
#include "VeltraneApp.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDraw.h"

using namespace page_controls;

namespace {

// Bit and Value are separate numberings: SPDIF Out is bit 4 in the set of available terminals but
// value 3 as the current terminal. The first row is also the fallback when the current value
// matches no row.
const OutputTerminalRow kOutputTerminals[] = {
    {L"Speaker", 1, 1},
    {L"HeadPhone", 2, 2},
    {L"SPDIF Out", 4, 3},
};

// The speaker image of each channel index of the sequencer.
const wchar_t* const kSpeakerImages[8] = {L"ImgLF", L"ImgRF", L"ImgLB", L"ImgRB",
                                          L"ImgCenter", L"ImgWoofer", L"ImgLS", L"ImgRS"};

constexpr const wchar_t* kTerminalCombo = L"OutputTerminalTypeControl";
constexpr const wchar_t* kTestButton = L"BtnSpeakerTest";

} // namespace

CSettingHandler::CSettingHandler() {
    m_strName = L"SettingHandler";
}

const OutputTerminalRow* CSettingHandler::GetOutputTerminalTable(size_t* pCount) {
    if (pCount != nullptr) {
        *pCount = sizeof(kOutputTerminals) / sizeof(kOutputTerminals[0]);
    }
    return kOutputTerminals;
}

std::wstring CSettingHandler::GetSpeakerImageName(UINT index) {
    return index < 8 ? kSpeakerImages[index] : L"";
}

// The fallback 0 is also the index of ImgLF, so the result alone cannot tell an unknown name from
// that image. OnButtonClick matches the name against the image table before OnSpeakerImage asks
// for its index.
UINT CSettingHandler::GetChannelOfImage(const std::wstring& name) {
    for (UINT i = 0; i < 8; ++i) {
        if (name == kSpeakerImages[i]) {
            return i;
        }
    }
    return 0;
}

// The channel count serves as a probe: its value is dropped and just the success of the read
// counts. A readable count leaves the settings as they are, and without a driver nothing is
// written.
void CSettingHandler::InitDefaults(uint32_t endpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    int32_t channels = 0;
    void* pValue = &channels;
    if (pDriver->GetControlByType(endpointType, L"DevChannelNumControl", &pValue, ValueType::Int, 4, nullptr, 0, 0, 1,
                                  0) == 0) {
        return;
    }
    // The results of these writes are ignored, so a refused default does not hold back the ones
    // after it.
    auto write = [&](const wchar_t* name, int32_t value) {
        pDriver->SetControlByType(endpointType, name, &value, ValueType::Int, 4, nullptr, 0, 0);
    };
    write(L"DevChannelNumControl", 2);
    write(L"Enable_SwapSrBk_LFX", 0);
    write(L"Enable_SwapLfeCn_LFX", 0);
    write(L"Enable_Channel_COPY_LFX", 0);
    const int32_t speaker = 1;
    const int32_t current = 0;
    // The terminal takes an extra argument that the lambda does not pass: the 0 in current
    // addresses the terminal in use, as in RefreshTerminalCombo, and the written 1 is the value of
    // the Speaker row.
    pDriver->SetControlByType(endpointType, L"OutputTerminalTypeControl", &speaker, ValueType::Int0, 4, &current,
                              ValueType::Int, 4);
}

// Null covers a missing main handler, one that is no speaker test host and a host without a
// sequencer of this type, so callers test the result before they use it.
SpeakerTestSequencer* CSettingHandler::Sequencer() const {
    auto* pHost = dynamic_cast<ISpeakerTestHost*>(GetMainHandler());
    return pHost != nullptr ? dynamic_cast<SpeakerTestSequencer*>(pHost->GetSpeakerTest()) : nullptr;
}

void CSettingHandler::UpdateStatus(const wchar_t* pszName) {
    if (auto* pMain = dynamic_cast<IMainHandler*>(GetMainHandler())) {
        pMain->UpdateStatus(pszName, TRUE);
    }
}

void CSettingHandler::SetCheck(const std::wstring& name, BOOL bCheck, BOOL bRedraw) {
    if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(name))) {
        pButton->SetCheck(bCheck, bRedraw);
    }
}

void CSettingHandler::SetVisible(const std::wstring& name, BOOL bVisible, BOOL bRedraw) {
    if (CxSkinCtrl* pCtrl = FindControl(name)) {
        pCtrl->SetVisible(bVisible, bRedraw);
    }
}

void CSettingHandler::RedrawPage() {
    if (auto* pPage = dynamic_cast<CxSkinCtrl*>(m_pOwner)) {
        pPage->Redraw(FALSE);
    } else {
        InvalidateOwner();
    }
}

void CSettingHandler::ShowChannelCopy(BOOL bCapable, BOOL bWithText) {
    if (FindControl(L"ChannelCopy") == nullptr) {
        return;
    }
    SetVisible(L"ChannelCopy", bCapable, FALSE);
    if (bWithText) {
        SetVisible(L"ChannelCopy_Text", bCapable, FALSE);
    }
    if (bCapable) {
        int32_t on = 0;
        // A failed read and a value other than 1 both leave the box unchecked.
        const BOOL read = GetInt(GetDriverInstance(), L"Enable_Channel_COPY_LFX", on) == 0;
        SetCheck(L"ChannelCopy", read && on == 1, FALSE);
    }
}

BOOL CSettingHandler::WriteChannelCount(int nCount) {
    if (SetInt16(GetDriverInstance(), L"DevChannelNumControl", static_cast<uint16_t>(nCount)) != 0) {
        return FALSE;
    }
    // The field follows an accepted write. SetStereoChannelCount compares against it, so after a
    // refusal the next call with the same count tries again instead of taking it as done.
    m_nChannelCount = nCount;
    return TRUE;
}

void CSettingHandler::SetStereoChannelCount(int nCount) {
    if (nCount != m_nChannelCount && WriteChannelCount(nCount)) {
        UpdateStatus(L"DevChannelNumControl");
    }
}

void CSettingHandler::PlaySequence(const std::vector<UINT>& channels) {
    if (SpeakerTestSequencer* pSequencer = Sequencer()) {
        pSequencer->PlaySequence(channels);
    }
}

void CSettingHandler::RefreshTerminalCombo() {
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(FindControl(kTerminalCombo));
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t current = 0;
    const int read = GetInt0Arg(pDriver, kTerminalCombo, 0, current);
    if (pCombo == nullptr) {
        return;
    }
    // Without a readable current terminal there is nothing to select. The box is hidden, but its
    // items and the remembered set stay for the next refresh.
    if (read != 0) {
        SetVisible(kTerminalCombo, FALSE, TRUE);
        return;
    }
    // Argument 2 asks for the available terminals where argument 0 asked for the current one. A
    // failed read counts as an empty set, which hides the box.
    int32_t available = 0;
    if (GetInt0Arg(pDriver, kTerminalCombo, 2, available) != 0) {
        available = 0;
    }
    const uint32_t set = static_cast<uint32_t>(available);
    // Items are rebuilt just when the set changed. A set of 5 holds bits 1 and 4, so the box gets
    // Speaker and SPDIF Out. Item positions then differ from table positions, which is why each
    // item carries its row's text as value: the selection below and OnComboSelChanged find the row
    // through it.
    if (set != m_nLastTerminalSet) {
        pCombo->ResetContent();
        for (const OutputTerminalRow& row : kOutputTerminals) {
            if ((set & row.Bit) != 0) {
                const int index = pCombo->AddString(row.Text);
                if (index >= 0) {
                    pCombo->SetItemValue(index, row.Text);
                }
            }
        }
        m_nLastTerminalSet = set;
    }
    if (set == 0) {
        SetVisible(kTerminalCombo, FALSE, TRUE);
        return;
    }
    const OutputTerminalRow* pRow = &kOutputTerminals[0];
    for (const OutputTerminalRow& row : kOutputTerminals) {
        if (row.Value == static_cast<uint32_t>(current)) {
            pRow = &row;
            break;
        }
    }
    // When the current terminal is not among the items, the loop ends without a match and both
    // selection and visibility stay as they were.
    for (int i = 0; i < pCombo->GetCount(); ++i) {
        if (pCombo->GetItemValue(i) == pRow->Text) {
            pCombo->SetCurSel(i, TRUE);
            SetVisible(kTerminalCombo, TRUE, TRUE);
            break;
        }
    }
}

void CSettingHandler::Refresh() {
    RefreshTerminalCombo();
    // The page hears about sounds that it or another page started.
    if (SpeakerTestSequencer* pSequencer = Sequencer()) {
        pSequencer->SetListener(this);
    }
}

void CSettingHandler::OnClose() {
    StopSpeakerTest(FALSE);
    // Also when nothing plays: the sequencer must never call this page once it is gone.
    SpeakerTestSequencer* pSequencer = Sequencer();
    // Another page may have become the listener in the meantime; clearing it here would cut that
    // page off from its start and stop calls.
    if (pSequencer != nullptr && pSequencer->GetListener() == this) {
        pSequencer->ClearListener();
    }
}

void CSettingHandler::OnComboSelChanged(const std::wstring& name, int nIndex) {
    if (name != kTerminalCombo) {
        return;
    }
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(FindControl(kTerminalCombo));
    if (pCombo == nullptr) {
        return;
    }
    const std::wstring value = pCombo->GetItemValue(nIndex);
    for (const OutputTerminalRow& row : kOutputTerminals) {
        if (value == row.Text) {
            // The device rebuilds its endpoint list; the next arrival brings the default back.
            SetInt0Arg(GetDriverInstance(), kTerminalCombo, 0, static_cast<int32_t>(row.Value));
            theApp.m_bDefaultDeviceChanged = 1;
            return;
        }
    }
}

void CSettingHandler::FlipSwitch(const wchar_t* pszControl, const wchar_t* pszButton, BOOL bChannelCopy) {
    int32_t value = 0;
    // The box turned over with the click; a refusal draws it as the device holds the switch.
    if (FlipSwitchOrShowDevice(pszControl, [this, pszButton](int32_t device, BOOL bRedraw) {
            SetCheck(pszButton, device == 1, bRedraw);
        }, &value, SwitchOn::OnlyOne) != 0) {
        return;
    }
    // After an accepted flip value holds the new state, so this runs when channel copy was just
    // turned on, not when it was turned off.
    if (bChannelCopy && value == 1) {
        SwitchOffNeoPc();
    }
    UpdateStatus(pszControl);
}

void CSettingHandler::SetChannelCopy() {
    FlipSwitch(L"Enable_Channel_COPY_LFX", L"ChannelCopy", TRUE);
}

void CSettingHandler::SetWooferCenterSwap() {
    FlipSwitch(L"Enable_SwapLfeCn_LFX", L"WooferCenterSwap", FALSE);
}

void CSettingHandler::SetSideBackSwap() {
    FlipSwitch(L"Enable_SwapSrBk_LFX", L"SideBackSwap", FALSE);
}

BOOL CSettingHandler::CheckClickInterval() {
    const DWORD now = CurrentTick();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to
    // 0x00000200 it is 768, so the click is accepted. A difference of exactly 500 is still
    // refused. Refused clicks leave the stored tick alone, so steady clicking cannot block the
    // button for good.
    if (now - m_dwLastClickTick <= kSpeakerClickIntervalMs) {
        return FALSE;
    }
    m_dwLastClickTick = now;
    return TRUE;
}

void CSettingHandler::SetSpeakerImagesClickable(BOOL bClickable) {
    for (const wchar_t* name : kSpeakerImages) {
        if (auto* pImage = dynamic_cast<CxSkinButton*>(FindControl(name))) {
            pImage->SetClickArmed(bClickable);
        }
    }
}

void CSettingHandler::OnSpeakerTestButton() {
    SpeakerTestSequencer* pSequencer = Sequencer();
    if (pSequencer == nullptr || !CheckClickInterval()) {
        return;
    }
    if (pSequencer->IsPlaying()) {
        SetSpeakerImagesClickable(TRUE);
        pSequencer->Stop(TRUE);
    } else {
        // The images stop taking the mouse and the listener is set before the sound starts, so
        // that no image click cuts in and the first OnSoundPlayStart already reaches this page.
        SetSpeakerImagesClickable(FALSE);
        pSequencer->SetListener(this);
        PlaySpeakerTest();
    }
    // The sequencer is asked for its state instead of assuming it, so the button stays unchecked
    // when no sequence started.
    SetCheck(kTestButton, pSequencer->IsPlaying(), FALSE);
    DrainMouseMessages();
}

void CSettingHandler::OnSpeakerImage(const std::wstring& name) {
    SpeakerTestSequencer* pSequencer = Sequencer();
    // The order of the tests matters: without a sequencer no tick is stored, while a click during
    // playback still restarts the interval although it is turned down afterwards.
    if (pSequencer != nullptr && CheckClickInterval() && !pSequencer->IsPlaying()) {
        SetSpeakerImagesClickable(FALSE);
        pSequencer->SetListener(this);
        pSequencer->Play(GetChannelOfImage(name));
    } else {
        // A refused click starts no sound, so no stop call of its own would follow to uncheck the
        // image.
        SetCheck(name, FALSE, TRUE);
    }
    DrainMouseMessages();
}

// SetChannelCount is empty in this class, so the channel buttons have an effect just in subclasses
// that override it.
BOOL CSettingHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"HeadPhone" || name == L"Channels2") {
        SetChannelCount(2);
    } else if (name == L"Channels4") {
        SetChannelCount(4);
    } else if (name == L"Channels6") {
        SetChannelCount(6);
    } else if (name == L"Channels8") {
        SetChannelCount(8);
    } else if (name == L"ChannelCopy") {
        SetChannelCopy();
    } else if (name == L"WooferCenterSwap") {
        SetWooferCenterSwap();
    } else if (name == L"SideBackSwap") {
        SetSideBackSwap();
    } else if (name == kTestButton) {
        OnSpeakerTestButton();
    } else {
        for (const wchar_t* image : kSpeakerImages) {
            if (name == image) {
                OnSpeakerImage(name);
                break;
            }
        }
    }
    return TRUE;
}

// The index comes from the sequencer. Above 7 the image name is empty, and the call then updates
// the test button alone.
void CSettingHandler::OnSoundPlayStart(UINT index) {
    SpeakerTestSequencer* pSequencer = Sequencer();
    SetCheck(kTestButton, pSequencer != nullptr && pSequencer->IsPlaying(), TRUE);
    const std::wstring image = GetSpeakerImageName(index);
    if (!image.empty()) {
        SetCheck(image, TRUE, TRUE);
    }
}

void CSettingHandler::OnSoundPlayStop(UINT index) {
    SpeakerTestSequencer* pSequencer = Sequencer();
    SetCheck(kTestButton, pSequencer != nullptr && pSequencer->IsPlaying(), TRUE);
    const std::wstring image = GetSpeakerImageName(index);
    if (!image.empty()) {
        SetCheck(image, FALSE, TRUE);
    }
    // Between the sounds of a list the images stay closed to the mouse, or a click could break
    // into the sequence. A single sound opens them again when it ends, and so does a missing
    // sequencer.
    if (pSequencer == nullptr || !pSequencer->IsListMode()) {
        SetSpeakerImagesClickable(TRUE);
    }
}
