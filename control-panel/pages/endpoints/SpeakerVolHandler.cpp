/*
 * Keeps the volume controls of a multichannel page in step with the device. Refresh saves the
 * designed group positions once, arranges the groups by channel count, then loads mute, volumes,
 * locks and the output selection. That count, kept in m_nChannelCount, also bounds the rows that
 * ShowAllVolumes fills and IsAvailable compares. A master change is written here and the rows are
 * then read again; a channel change goes through CVolHandler first and the master is read back
 * afterwards, because either can alter the other.
 */
#include "SpeakerVolHandler.h"

#include "IMainHandler.h"
#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <cmath>

using namespace page_controls;

namespace {

// Passed in place of a channel index to address the master in the volume controls.
constexpr int32_t kMaster = -1;

// Channel rows 1..8: slider, dB box.
const wchar_t* const kRows[8][2] = {{L"FrontLeft", L"LFdB"}, {L"FrontRight", L"RFdB"}, {L"RearLeft", L"LBdB"},
                                    {L"RearRight", L"RBdB"}, {L"CWLeft", L"CdB"},       {L"CWRight", L"WdB"},
                                    {L"SideLeft", L"LSdB"},  {L"SideRight", L"RSdB"}};
// Group and lock i belong to rows 2i and 2i+1 of kRows, so index 2 covers CWLeft and CWRight in
// rows 4 and 5. Keep the order of the tables aligned: a count of 6 uses rows 0 to 5 and locks 0 to
// 2.
const wchar_t* const kGroups[4] = {L"FrontChannels", L"RearChannels", L"CWChannels", L"SideChannels"};
const wchar_t* const kPairLocks[4] = {L"FrontBalance", L"RearBalance", L"CWBalance", L"SideBalance"};

} // namespace

// Slider and dB text are read separately, so a failed read leaves its own control as shown while
// the other is still updated. SyncMasterVolume comes last, once this page shows the new values.
void CSpeakerVolHandler::ShowMasterAfterChange() {
    IDriverInstance* pDriver = GetDriverInstance();
    float m = 0.0f;
    if (GetFloatArg(pDriver, L"VolumeScalarControl", kMaster, m) == 0) {
        SetSliderValue(L"MasterVol", m * 100.0f);
    }
    float d = 0.0f;
    if (GetFloatArg(pDriver, L"VolumeControl", kMaster, d) == 0) {
        SetControlText(L"MasterdB", FormatDb(d));
    }
    InvalidateContainer(L"MasterdB");
    SyncMasterVolume();
}

BOOL CSpeakerVolHandler::OnSliderChanged(const std::wstring& name, float fPosition, int nFlag) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (name == L"MasterVol") {
        // Refused: the slider shows the device's volume, or the one before the drag when the
        // device cannot be read either.
        if (WriteVolumeOrShowDevice(name, kMaster, static_cast<float>(static_cast<double>(fPosition) / 100.0)) != 0) {
            return TRUE;
        }
        SyncMasterVolume();
        // Moving the master can change the channels too, so the rows are read again instead of
        // being computed from the new position.
        ShowAllVolumes(L"MasterVol");
        InvalidateOwner();
        return TRUE;
    }
    // The base class handles the channel sliders. It has to run before the master is read below,
    // or the master would show the state before this change.
    CVolHandler::OnSliderChanged(name, fPosition, nFlag);
    // The master follows the channel as the device reports it; a master the device cannot
    // report stays as shown.
    float m = 0.0f;
    if (GetFloatArg(pDriver, L"VolumeScalarControl", kMaster, m) == 0) {
        SetVolumeScalar(L"MasterVol", kMaster, m);
        SetSliderValue(L"MasterVol", m * 100.0f);
    }
    float d = 0.0f;
    if (GetFloatArg(pDriver, L"VolumeControl", kMaster, d) == 0) {
        SetControlText(L"MasterdB", FormatClampedDb(L"MasterVol", d));
    }
    InvalidateContainer(L"MasterVol");
    SyncMasterVolume();
    return TRUE;
}

BOOL CSpeakerVolHandler::OnTextChanged(const std::wstring& name, const std::wstring& text) {
    if (name != L"MasterdB") {
        // When the base class does not take the text, the master is left alone because no channel
        // change has to be reflected in it.
        if (!CVolHandler::OnTextChanged(name, text)) {
            return TRUE;
        }
        ShowMasterAfterChange();
        return TRUE;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    float v = 0.0f;
    const bool wellFormed = ParseDbText(text, v);
    const float max = GetVolumeLimit(L"MasterVol", TRUE);
    const float min = GetVolumeLimit(L"MasterVol", FALSE);
    // Both limits are themselves accepted. Text that does not parse fails here as well and ends in
    // the same range error as a number outside the limits.
    const bool inside = wellFormed && !(v > max) && !(v < min);
    // Within 0.05 dB of a limit the box shows the entered number through FormatDb. With a maximum
    // of 0, an entry of -0.03 is 0.03 away and takes this path, while -0.1 does not.
    // ShowAllVolumes draws the same line for values read from the device.
    if (inside && (std::fabs(v - max) < 0.05f || std::fabs(v - min) < 0.05f)) {
        SetControlText(L"MasterdB", FormatDb(v));
    }
    if (!inside) {
        ShowDbRangeError(L"MasterdB");
        // The rejected text is replaced by the device's current volume, so the box does not keep a
        // number that was never applied.
        float d = 0.0f;
        GetFloatArg(pDriver, L"VolumeControl", kMaster, d);
        SetControlText(L"MasterdB", FormatClampedDb(L"MasterdB", d));
        return TRUE;
    }
    if (WriteDbOrShowDevice(L"MasterdB", kMaster, v) != 0) {
        InvalidateContainer(L"MasterdB");
        return TRUE;
    }
    // The device took a dB value, and the slider needs the matching scalar. It is read back
    // because the page does no conversion between the two scales itself.
    float m = 0.0f;
    GetFloatArg(pDriver, L"VolumeScalarControl", kMaster, m);
    SetSliderValue(L"MasterVol", m * 100.0f);
    ShowAllVolumes(L"MasterVol");
    InvalidateOwner();
    ShowMasterAfterChange();
    return TRUE;
}

BOOL CSpeakerVolHandler::OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) {
    if (name != L"MasterdB") {
        return CVolHandler::OnTextBoxKillFocus(name, text);
    }
    float d = 0.0f;
    GetFloatArg(GetDriverInstance(), L"VolumeControl", kMaster, d);
    const std::wstring shown = FormatClampedDb(L"MasterdB", d);
    // Text left in the box without being applied is replaced by the device's value. When both
    // already match, the control is not touched.
    if (text != shown) {
        SetControlText(L"MasterdB", shown);
    }
    return TRUE;
}

BOOL CSpeakerVolHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"BtnMute") {
        int32_t muted = 0;
        // The button shows what the device holds, also when it refused the write (as before the
        // click when it cannot be read); the master button follows a written mute only.
        const auto showMute = [this](int32_t device, BOOL bRedraw) {
            if (auto* pMute = dynamic_cast<IxSkinButton*>(FindControl(L"BtnMute"))) {
                pMute->SetCheck(device != 0, bRedraw);
            }
        };
        if (FlipSwitchOrShowDevice(L"MuteControl", showMute, &muted) == 0) {
            showMute(muted, TRUE);
            SyncMasterMute();
        }
    } else if (name == L"BtnDeviceSpecificControlHP") {
        SetOutputSelector(0);
    } else if (name == L"BtnDeviceSpecificControlRCA") {
        SetOutputSelector(1);
    }
    // The base class gets the click too, even after one of the branches above has handled it.
    CVolHandler::OnButtonClick(name);
    return TRUE;
}

void CSpeakerVolHandler::SetOutputSelector(int nIndex) {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t before = 0;
    // The cached output is kept as a fallback before the write is tried. If the cache cannot be
    // read either, before starts out as 0, the HP button.
    GetIntArg(pDriver, L"DeviceSpecificControl", 0, before, Read::Cache);
    // Refused: the group shows the output the device kept, or the one from before the click.
    const int result = WriteAllOrShowDevice({[&] { return SetIntArg(pDriver, L"DeviceSpecificControl", 0, nIndex); }},
                                            [&](BOOL bRedraw) {
                                                int32_t value = before;
                                                if (GetIntArg(pDriver, L"DeviceSpecificControl", 0, value) != 0) {
                                                    value = before;
                                                }
                                                const wchar_t* button = value == 0   ? L"BtnDeviceSpecificControlHP"
                                                                        : value == 1 ? L"BtnDeviceSpecificControlRCA"
                                                                                     : nullptr;
                                                // The two buttons stand for 0 and 1. For another
                                                // value the group keeps its present selection.
                                                if (button == nullptr) {
                                                    return;
                                                }
                                                if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(button))) {
                                                    pRadio->CheckInGroup(bRedraw);
                                                }
                                            });
    if (result == 0) {
        if (IMainHandler* pMain = MainHandler()) {
            pMain->UpdateStatus(L"DeviceSpecificControl", FALSE);
        }
    }
}

BOOL CSpeakerVolHandler::ShowAllVolumes(const std::wstring& name) {
    IDriverInstance* pDriver = GetDriverInstance();
    float d = 0.0f;
    GetFloatArg(pDriver, L"VolumeControl", kMaster, d);
    const float max = GetVolumeLimit(name, TRUE);
    const float min = GetVolumeLimit(name, FALSE);
    const bool nearLimit = std::fabs(d - max) < 0.05f || std::fabs(d - min) < 0.05f;
    SetControlText(L"MasterdB", nearLimit ? FormatDb(d) : FormatClampedDb(name, d));
    int channel = 0;
    // kRows has eight rows, so a larger count reported by the device must not run past it. A count
    // of 0 fills no row.
    const int rows = std::min(m_nChannelCount, 8);
    for (int k = 0; k < rows; ++k) {
        const std::wstring slider = kRows[k][0];
        if (FindControl(slider) != nullptr) {
            channel = GetChannel(slider);
        }
        SetControlText(kRows[k][1], FormatClampedDb(slider, GetChannelVolume(slider, channel, FALSE)));
        // The last argument of GetChannelVolume picks the scale: FALSE gives the dB value for the
        // box, TRUE the scalar, which becomes a slider position with the factor 100.
        SetSliderValue(slider, GetChannelVolume(slider, channel, TRUE) * 100.0f);
    }
    return TRUE;
}

// This must run before the first LayoutChannelGroups, since that moves the groups and computes
// each position from these saved rectangles. A group the page lacks keeps its zero rectangle.
void CSpeakerVolHandler::SaveGroupRects() {
    for (int i = 0; i < 4; ++i) {
        if (CxSkinCtrl* pGroup = FindControl(kGroups[i])) {
            pGroup->GetRect(&m_rcGroups[i]);
        }
    }
    // Groups 1 and 3 are two columns apart, so half their distance is one column. With left edges
    // at 0, 80, 160 and 240 the shift is (240 - 80) / 2 = 80.
    m_nGroupShift = (m_rcGroups[3].left - m_rcGroups[1].left) / 2;
}

void CSpeakerVolHandler::HideFrontPair() {
    for (const wchar_t* name : {L"FrontBalance", L"FrontLeft", L"FrontRight", L"LFdB", L"RFdB", L"TXT_FRONT", L"TXT_L",
                                L"TXT_R", L"TXT_DB"}) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->SetVisible(FALSE, TRUE);
        }
    }
}

void CSpeakerVolHandler::LayoutChannelGroups() {
    int32_t count = 0;
    // A failed read keeps the last known count, which is 8 at the start.
    if (GetInt(GetDriverInstance(), L"GetVolumeChannelCount", count) == 0) {
        m_nChannelCount = count;
    }
    const int n = m_nChannelCount;
    const int d = m_nGroupShift;
    enum Action { Keep, Hide, Move };
    struct Plan {
        Action action;
        int shift;
    };
    // This plan stays in force for counts without a case below, such as 3: the front group returns
    // to its saved place and the others are left as they are.
    Plan plan[4] = {{Move, 0}, {Keep, 0}, {Keep, 0}, {Keep, 0}};
    // The shifts centre the remaining groups in the space of four columns. With a column of 80 and
    // groups designed at 0, 80, 160 and 240, two channels put the front group at 120, four
    // channels use 80 and 160, and six use 40, 120 and 200. Eight channels keep the designed
    // places.
    switch (n) {
    case 1:
    case 2:
        plan[0] = {Move, n == 2 ? (3 * d) / 2 : 0};
        plan[1] = plan[2] = plan[3] = {Hide, 0};
        break;
    case 4:
        plan[0] = plan[1] = {Move, d};
        plan[2] = plan[3] = {Hide, 0};
        break;
    case 6:
        plan[0] = plan[1] = plan[2] = {Move, d / 2};
        plan[3] = {Hide, 0};
        break;
    case 8:
        plan[0] = plan[1] = plan[2] = plan[3] = {Move, 0};
        break;
    default:
        break;
    }
    for (int i = 0; i < 4; ++i) {
        CxSkinCtrl* pGroup = FindControl(kGroups[i]);
        if (pGroup == nullptr) {
            continue;
        }
        if (plan[i].action == Hide) {
            pGroup->SetVisible(FALSE, FALSE);
            continue;
        }
        if (plan[i].action == Keep) {
            continue;
        }
        // Each layout starts from the saved rectangle, not the present one, so repeated refreshes
        // do not add up their shifts.
        RECT rc = m_rcGroups[i];
        if (n == 1 && i == 0) {
            HideFrontPair();
            // A single channel has its own offset in place of plan[0].shift. For a column of 80 it
            // is 153.6, so a group saved with its left edge at 0 moves to 153 after truncation.
            // Both edges get the same offset, which keeps the width.
            const double s = d * 1.92;
            rc.left = static_cast<LONG>(std::trunc(rc.left + s));
            rc.right = static_cast<LONG>(std::trunc(rc.right + s));
        } else {
            rc.left += plan[i].shift;
            rc.right += plan[i].shift;
        }
        pGroup->SetVisible(TRUE, FALSE);
        // The move is done without a redraw; Refresh invalidates the owner at its end and so
        // paints the whole arrangement at once.
        pGroup->MoveWindow(&rc, FALSE);
    }
}

void CSpeakerVolHandler::Refresh() {
    if (m_bFirstRefresh) {
        SaveGroupRects();
        m_bFirstRefresh = FALSE;
    }
    // The count has to be updated here first, because ShowAllVolumes and the pair locks below
    // depend on it.
    LayoutChannelGroups();
    IDriverInstance* pDriver = GetDriverInstance();
    bool read = false;
    if (auto* pMute = dynamic_cast<IxSkinButton*>(FindControl(L"BtnMute"))) {
        int32_t muted = 0;
        if (GetInt(pDriver, L"MuteControl", muted) == 0) {
            pMute->SetCheck(muted, FALSE);
            read = true;
        }
    }
    if (auto* pMaster = dynamic_cast<IxSkinSlider*>(FindControl(L"MasterVol"))) {
        float m = 0.0f;
        if (GetFloatArg(pDriver, L"VolumeScalarControl", kMaster, m) == 0) {
            pMaster->SetValue(m * 100.0f, FALSE);
            ShowAllVolumes(L"MasterVol");
            read = true;
        }
    }
    // The division drops an odd channel: a count of 6 gives three locks and a count of 1 gives
    // none. The cap of 4 keeps the index inside kPairLocks.
    const int pairs = std::min(m_nChannelCount / 2, 4);
    for (int p = 0; p < pairs; ++p) {
        auto* pLock = dynamic_cast<IxSkinButton*>(FindControl(kPairLocks[p]));
        // The locks are updated just when the mute state or the master volume could be read. If
        // both failed, they stay as shown.
        if (pLock != nullptr && read) {
            pLock->SetCheck(IsBalanceLocked(kPairLocks[p]), FALSE);
        }
    }
    int32_t output = 0;
    GetIntArg(pDriver, L"DeviceSpecificControl", 0, output);
    const wchar_t* const switches[2] = {L"BtnDeviceSpecificControlHP", L"BtnDeviceSpecificControlRCA"};
    for (int i = 0; i < 2; ++i) {
        CxSkinCtrl* pCtrl = FindControl(switches[i]);
        if (pCtrl == nullptr) {
            continue;
        }
        pCtrl->EnableWindow(IsControlEnabled(switches[i]), FALSE);
        if (output == i) {
            if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(pCtrl)) {
                pRadio->CheckInGroup(FALSE);
            }
        }
    }
    InvalidateOwner();
}

// The page counts as available when a value on the device differs from the cached one. The tests
// stop at the first difference, so the remaining values are then not read.
BOOL CSpeakerVolHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    {
        // The last argument selects the source, 0 for the device and 1 for the cache. Both
        // variables start at 0, so two reads that store nothing compare as equal.
        uint16_t device = 0;
        uint16_t cached = 0;
        void* pValue = &device;
        pDriver->GetControlOnDefaultRender(L"GetVolumeChannelCount", &pValue, ValueType::Int, 2, nullptr, 0, 0, 0, 0);
        pValue = &cached;
        pDriver->GetControlOnDefaultRender(L"GetVolumeChannelCount", &pValue, ValueType::Int, 2, nullptr, 0, 0, 0, 1);
        if (device != cached) {
            return TRUE;
        }
    }
    if (IsIntChanged(pDriver, L"MuteControl") || IsFloatArgChanged(pDriver, L"VolumeControl", kMaster, 0.0009f)) {
        return TRUE;
    }
    // The rows follow the count from the last layout, not the one just read. A differing count has
    // already returned TRUE above.
    const int rows = std::min(m_nChannelCount, 8);
    for (int k = 0; k < rows; ++k) {
        if (IsChannelVolumeChanged(kRows[k][0])) {
            return TRUE;
        }
    }
    return IsIntArgChanged(pDriver, L"DeviceSpecificControl", 0);
}
