/*
 * Connects the sliders, dB boxes and buttons of an endpoint's volume page to driver properties. A
 * user change passes through a listener to a write on the driver; the listener then reads the
 * level back and puts it on the controls, and a locked balance carries the change over to the
 * partner channel. Two name tables link each slider to its box, partner and balance button, and a
 * control's Tag supplies its channel number. The endpoint subclasses prepare groups, locks and
 * enabled states first and then run the common Refresh, which reads the results of that
 * preparation.
 */
#include "VolHandler.h"

#include "IMainHandler.h"
#include "PageControls.h"
#include "SkinMessageBox.h"
#include "VeltraneApp.h"

#include "markup/TextFormat.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <cmath>
#include <cwchar>

using namespace page_controls;

namespace {

// Each pair is listed twice, once from either side, so a lookup by the moved slider gives its own
// box and its partner in one step: "RearRight" yields "RBdB", "RearLeft", "LBdB" and
// "RearBalance". A new pair needs both rows, or the lock would work from one side alone.
const ChannelPairRow kChannelPairs[] = {
    {L"LeftChannel", L"LdB", L"RightChannel", L"RdB", L"Balance"},
    {L"RightChannel", L"RdB", L"LeftChannel", L"LdB", L"Balance"},
    {L"AALeft", L"AALdB", L"AARight", L"AARdB", L"AABalance"},
    {L"AARight", L"AARdB", L"AALeft", L"AALdB", L"AABalance"},
    {L"FrontLeft", L"LFdB", L"FrontRight", L"RFdB", L"FrontBalance"},
    {L"FrontRight", L"RFdB", L"FrontLeft", L"LFdB", L"FrontBalance"},
    {L"RearLeft", L"LBdB", L"RearRight", L"RBdB", L"RearBalance"},
    {L"RearRight", L"RBdB", L"RearLeft", L"LBdB", L"RearBalance"},
    {L"CWLeft", L"CdB", L"CWRight", L"WdB", L"CWBalance"},
    {L"CWRight", L"WdB", L"CWLeft", L"CdB", L"CWBalance"},
    {L"SideLeft", L"LSdB", L"SideRight", L"RSdB", L"SideBalance"},
    {L"SideRight", L"RSdB", L"SideLeft", L"LSdB", L"SideBalance"},
};

// The way back from a box to its slider, needed because the channel number is in the slider's Tag.
// The names must match those in kChannelPairs, since the text listener goes from box to slider and
// from there to the pair.
const DbBoxRow kDbBoxes[] = {
    {L"LdB", L"LeftChannel"},  {L"RdB", L"RightChannel"}, {L"AALdB", L"AALeft"},  {L"AARdB", L"AARight"},
    {L"LFdB", L"FrontLeft"},   {L"RFdB", L"FrontRight"},  {L"LBdB", L"RearLeft"}, {L"RBdB", L"RearRight"},
    {L"CdB", L"CWLeft"},       {L"WdB", L"CWRight"},      {L"LSdB", L"SideLeft"}, {L"RSdB", L"SideRight"},
};

// These names double as property names: with "__" in front, "RearBalance" becomes "__RearBalance".
// A name outside this list is neither read nor written as a lock.
const wchar_t* const kBalanceButtons[] = {L"Balance",     L"AABalance", L"FrontBalance",
                                          L"RearBalance", L"CWBalance", L"SideBalance"};

bool IsBalanceButton(const std::wstring& name) {
    for (const wchar_t* b : kBalanceButtons) {
        if (name == b) {
            return true;
        }
    }
    return false;
}

// The AA set for the two AA sliders and their dB boxes.
bool IsAaName(const std::wstring& name) {
    return name == L"AALeft" || name == L"AARight" || name == L"AALdB" || name == L"AARdB";
}

// The operations that are given slider names only test the two AA sliders.
bool IsAaSlider(const std::wstring& name) {
    return name == L"AALeft" || name == L"AARight";
}

// Passed in place of a channel number to read the volume of the endpoint as a whole; the channels
// themselves are numbered from their sliders' Tags.
constexpr int32_t kMasterChannel = -1;

} // namespace

// The subclasses replace this name in their own constructors. ShowChannelVolume compares it with
// "SPDIFInVolHandler" and "SPDIFOutVolHandler", so changing one of those strings also changes how
// that page shows its levels.
CVolHandler::CVolHandler() {
    m_strName = L"VolHandler";
}

// ---------------------------------------------------------------------------------------------
// IVolHandler

BOOL CVolHandler::SetMute(const std::wstring& name, BOOL bState) {
    const wchar_t* control = name == L"Mute" ? L"MuteControl" : name == L"AAMute" ? L"AAMuteControl" : nullptr;
    if (control == nullptr) {
        return FALSE;
    }
    // The driver calls answer 0 for success, while this interface answers TRUE, hence the
    // comparison. Any nonzero bState is written as 1.
    return SetInt(GetDriverInstance(), control, bState ? 1 : 0) == 0;
}

BOOL CVolHandler::SetBalance(const std::wstring& name, BOOL bState) {
    if (!IsBalanceButton(name)) {
        return FALSE;
    }
    return SetInt(GetDriverInstance(), L"__" + name, bState ? 1 : 0) == 0;
}

// The value goes out as given, with no clamping here. The locked partner's value is brought into
// 0..1 by ClampScalar before it gets this far.
BOOL CVolHandler::SetVolumeScalar(const std::wstring& name, int nChannel, float fValue) {
    const wchar_t* control = IsAaSlider(name) ? L"AAVolumeScalarControl" : L"VolumeScalarControl";
    return SetFloatArg(GetDriverInstance(), control, nChannel, fValue) == 0;
}

int CVolHandler::WriteVolumeOrShowDevice(const std::wstring& name, int nChannel, float fValue) {
    IDriverInstance* pDriver = GetDriverInstance();
    const wchar_t* control = IsAaSlider(name) ? L"AAVolumeScalarControl" : L"VolumeScalarControl";
    // Taken from the cache before the write is tried, so a refused write can still fall back on
    // the earlier volume when the device does not answer.
    float before = 0.0f;
    GetFloatArg(pDriver, control, nChannel, before, Read::Cache);
    // The inner lambda turns the BOOL of SetVolumeScalar into the 0-for-success convention that
    // the callers test. The second one puts the slider back: it reads the device, and on failure
    // sets shown to before again so that nothing left by the failed read is used.
    return WriteAllOrShowDevice({[&] { return SetVolumeScalar(name, nChannel, fValue) ? 0 : -1; }}, [&](BOOL bRedraw) {
        float shown = before;
        if (GetFloatArg(pDriver, control, nChannel, shown) != 0) {
            shown = before;
        }
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(name))) {
            pSlider->SetValue(shown * 100.0f, bRedraw);
        }
    });
}

// Works like WriteVolumeOrShowDevice, but on the dB scale and with a box name, so the AA set is
// chosen by IsAaName, which also knows "AALdB" and "AARdB". The restored level is clamped and
// formatted like any other level in the box.
int CVolHandler::WriteDbOrShowDevice(const std::wstring& boxName, int nChannel, float fValue) {
    IDriverInstance* pDriver = GetDriverInstance();
    const wchar_t* control = IsAaName(boxName) ? L"AAVolumeControl" : L"VolumeControl";
    float before = 0.0f;
    GetFloatArg(pDriver, control, nChannel, before, Read::Cache);
    return WriteAllOrShowDevice({[&] { return SetVolumeDb(boxName, nChannel, fValue) ? 0 : -1; }}, [&](BOOL) {
        float shown = before;
        if (GetFloatArg(pDriver, control, nChannel, shown) != 0) {
            shown = before;
        }
        SetControlText(boxName, FormatClampedDb(boxName, shown));
    });
}

// Does not check the range. OnTextChanged refuses an entry outside the limits before calling this,
// and the partner's level goes through ClampVolumeDb first.
BOOL CVolHandler::SetVolumeDb(const std::wstring& name, int nChannel, float fValue) {
    const wchar_t* control = IsAaName(name) ? L"AAVolumeControl" : L"VolumeControl";
    return SetFloatArg(GetDriverInstance(), control, nChannel, fValue) == 0;
}

// ---------------------------------------------------------------------------------------------
// Controls

BOOL CVolHandler::SetSliderValue(const std::wstring& name, float fPosition) {
    // The cast gives null both for a missing control and for one that is not a slider, so either
    // case returns FALSE and changes nothing.
    auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(name));
    if (pSlider == nullptr) {
        return FALSE;
    }
    pSlider->SetValue(fPosition, FALSE);
    return TRUE;
}

BOOL CVolHandler::SetControlText(const std::wstring& name, const std::wstring& text) {
    CxSkinCtrl* pCtrl = FindControl(name);
    if (pCtrl == nullptr) {
        return FALSE;
    }
    // A text box takes a redraw flag and is told not to redraw; other controls have the plain
    // form. The listeners call InvalidateContainer at the end to repaint the group once.
    if (auto* pBox = dynamic_cast<IxSkinTextBox*>(pCtrl)) {
        pBox->SetText(text, FALSE);
    } else {
        pCtrl->SetText(text);
    }
    return TRUE;
}

void CVolHandler::SetCheck(const std::wstring& name, BOOL bState) {
    if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(name))) {
        pButton->SetCheck(bState, TRUE);
    }
}

// A missing slider and a Tag without digits both give 0, which is also a real channel number.
// Where the difference matters, the caller has to test FindControl first, as the listeners do for
// the partner.
int CVolHandler::GetChannel(const std::wstring& sliderName) const {
    CxSkinCtrl* pCtrl = FindControl(sliderName);
    if (pCtrl == nullptr) {
        return 0;
    }
    const std::wstring tag = pCtrl->GetTag();
    return static_cast<int>(std::wcstol(tag.c_str(), nullptr, 10));
}

IMainHandler* CVolHandler::MainHandler() const {
    return dynamic_cast<IMainHandler*>(GetMainHandler());
}

// Does nothing when there is no main handler or it does not implement IMainHandler, so pages can
// call it without a test of their own.
void CVolHandler::SyncMasterVolume() const {
    if (IMainHandler* pMain = MainHandler()) {
        pMain->SyncMasterVolume();
    }
}

void CVolHandler::SyncMasterMute() const {
    if (IMainHandler* pMain = MainHandler()) {
        pMain->SyncMasterMute();
    }
}

void CVolHandler::InvalidateContainer(const std::wstring& name) {
    CxSkinCtrl* pCtrl = FindControl(name);
    if (pCtrl != nullptr && pCtrl->GetParentLayer() != nullptr) {
        pCtrl->GetParentLayer()->Invalidate(FALSE);
    }
}

// ---------------------------------------------------------------------------------------------
// Device values

float CVolHandler::GetChannelVolume(const std::wstring& name, int nChannel, BOOL bScalar) {
    const bool aa = IsAaName(name);
    // Two independent choices, scale and set, pick one of four properties: "AALdB" with bScalar
    // FALSE reads "AAVolumeControl", "LeftChannel" with TRUE reads "VolumeScalarControl". Slider
    // and box names of a channel lead to the same property.
    const wchar_t* control = bScalar ? (aa ? L"AAVolumeScalarControl" : L"VolumeScalarControl")
                                     : (aa ? L"AAVolumeControl" : L"VolumeControl");
    float value = 0.0f;
    GetFloatArg(GetDriverInstance(), control, nChannel, value);
    return value;
}

float CVolHandler::GetVolumeLimit(const std::wstring& name, BOOL bMax) {
    const bool aa = IsAaName(name);
    const wchar_t* control = bMax ? (aa ? L"GetAAMaxVol" : L"GetMaxVol") : (aa ? L"GetAAMinVol" : L"GetMinVol");
    float value = 0.0f;
    if (GetFloat(GetDriverInstance(), control, value) != 0) {
        return 0.0f;
    }
    return value;
}

// With limits of -40 and 0, a level of 3 becomes 0 and -50 becomes -40. An unreadable limit counts
// as 0, so when neither can be read the result is 0 for every level.
float CVolHandler::ClampVolumeDb(const std::wstring& name, float fValue) {
    const float max = GetVolumeLimit(name, TRUE);
    const float min = GetVolumeLimit(name, FALSE);
    if (fValue >= max) {
        return max;
    }
    if (fValue < min) {
        return min;
    }
    return fValue;
}

// Takes a double so that the caller's sum is clamped before it is narrowed to float: 0.95 plus a
// move of 0.10 gives 1.05 and comes back as 1.0.
float CVolHandler::ClampScalar(double dValue) {
    if (dValue >= 1.0) {
        return 1.0f;
    }
    if (dValue < 0.0) {
        return 0.0f;
    }
    return static_cast<float>(dValue);
}

std::wstring CVolHandler::FormatDb(float fValue) {
    std::wstring text = FormatString(L"%.2f", static_cast<double>(fValue));
    // A small negative level such as -0.004 rounds to "-0.00"; the sign is dropped so the box
    // shows a plain zero. OnTextBoxKillFocus compares texts made here, so the format has to stay
    // the same for every level.
    if (text == L"-0.00") {
        text = L"0.00";
    }
    return text;
}

std::wstring CVolHandler::FormatClampedDb(const std::wstring& name, float fValue) {
    const float max = GetVolumeLimit(name, TRUE);
    const float min = GetVolumeLimit(name, FALSE);
    float shown = fValue;
    if (fValue >= max) {
        shown = max;
    } else if (fValue <= min) {
        shown = min;
    }
    return FormatDb(shown);
}

ChannelPairRow CVolHandler::FindChannelPair(const std::wstring& sliderName) {
    for (const ChannelPairRow& row : kChannelPairs) {
        if (row.Slider == sliderName) {
            return row;
        }
    }
    // An unknown name gives a row of empty strings, which callers recognise by the empty
    // PartnerSlider.
    return {};
}

DbBoxRow CVolHandler::FindDbBoxSlider(const std::wstring& dbBoxName) {
    for (const DbBoxRow& row : kDbBoxes) {
        if (row.DbBox == dbBoxName) {
            return row;
        }
    }
    return {};
}

BOOL CVolHandler::GetMuteState(const std::wstring& buttonName) {
    const wchar_t* control =
        buttonName == L"Mute" ? L"MuteControl" : buttonName == L"AAMute" ? L"AAMuteControl" : nullptr;
    int32_t value = 0;
    // An unknown button or a failed read counts as not muted, so the next click on it asks for
    // mute on.
    if (control == nullptr || GetInt(GetDriverInstance(), control, value) != 0) {
        return FALSE;
    }
    return value != 0;
}

BOOL CVolHandler::GetListenState(const std::wstring&) {
    return FALSE;
}

BOOL CVolHandler::IsBalanceLocked(const std::wstring& buttonName) {
    int32_t value = 0;
    // The name is tested first, so an unknown button causes no driver read. A lock that cannot be
    // read counts as open, and the partner then stays where it is.
    if (!IsBalanceButton(buttonName) || GetInt(GetDriverInstance(), L"__" + buttonName, value) != 0) {
        return FALSE;
    }
    return value != 0;
}

BOOL CVolHandler::IsChannelVolumeChanged(const std::wstring& sliderName) {
    const wchar_t* control = IsAaSlider(sliderName) ? L"AAVolumeScalarControl" : L"VolumeScalarControl";
    // The tolerance is on the 0..1 scale, so 0.0019 is 0.19 of a point on the slider's 0..100
    // scale. Smaller differences between device and cache do not count as a change.
    return IsFloatArgChanged(GetDriverInstance(), control, GetChannel(sliderName), 0.0019f);
}

// Puts the real level back after a refused entry, so the box does not keep text the device never
// took. The channel comes from the slider that belongs to the box.
void CVolHandler::ShowDeviceDb(const std::wstring& dbBoxName) {
    const DbBoxRow row = FindDbBoxSlider(dbBoxName);
    const int channel = GetChannel(row.Slider);
    SetControlText(dbBoxName, FormatClampedDb(row.Slider, GetChannelVolume(row.Slider, channel, FALSE)));
}

void CVolHandler::ShowChannelVolume(const std::wstring& sliderName) {
    const int channel = GetChannel(sliderName);
    const std::wstring dbBox = FindChannelPair(sliderName).DbBox;
    bool noVolume = false;
    // Two pages can lack a usable volume: the digital input before Windows Vista, and the digital
    // output when its overall volume cannot be read. They show a fixed 0.00 dB with the slider at
    // 100 and skip the channel reads. On other pages the result of the overall read has no effect.
    if (!theApp.IsVistaOrLater() && m_strName == L"SPDIFInVolHandler") {
        noVolume = true;
    } else {
        float master = 0.0f;
        const int result =
            GetFloatArgByType(GetDriverInstance(), EndpointType::SPDIFOut, L"VolumeScalarControl", kMasterChannel,
                              master);
        noVolume = result != 0 && m_strName == L"SPDIFOutVolHandler";
    }
    if (noVolume) {
        SetControlText(dbBox, L"0.00");
        SetSliderValue(sliderName, 100.0f);
        return;
    }
    const bool aa = IsAaSlider(sliderName);
    float db = 0.0f;
    GetFloatArg(GetDriverInstance(), aa ? L"AAVolumeControl" : L"VolumeControl", channel, db);
    SetControlText(dbBox, FormatClampedDb(sliderName, db));
    float scalar = 0.0f;
    GetFloatArg(GetDriverInstance(), aa ? L"AAVolumeScalarControl" : L"VolumeScalarControl", channel, scalar);
    float position = scalar * 100.0f;
    if (!theApp.IsVistaOrLater()) {
        // Before Vista the slider sits on whole points. The added 0.1 keeps a value just short of
        // a point from dropping a full one: 49.95 becomes 50.05 and shows 50, while 49.8 becomes
        // 49.9 and shows 49.
        position = std::floor(position + 0.1f);
    }
    SetSliderValue(sliderName, position);
}

// ---------------------------------------------------------------------------------------------
// Range message

std::wstring CVolHandler::GetDbRangeMessage(const std::wstring& dbBoxName) {
    IDriverInstance* pDriver = GetDriverInstance();
    std::wstring endpoint = pDriver != nullptr ? pDriver->GetCurrentTypeName() : L"";
    // Some endpoint types share a text, so their names are mapped before the key is built:
    // "DesktopMic" ends up with "ml_MicInVol_VoldB_Range_Error".
    if (endpoint == L"DesktopMic") {
        endpoint = L"MicIn";
    } else if (endpoint == L"SpeakerQuarter") {
        endpoint = L"Speaker";
    }
    std::wstring text = theApp.GetLanguageText(FormatString(L"ml_%sVol_VoldB_Range_Error", endpoint.c_str()));
    // The second key differs in case, "Headphone" against "HeadPhone", and is tried when the first
    // one has no text.
    if (endpoint == L"HeadPhone" && text.empty()) {
        text = theApp.GetLanguageText(L"ml_HeadphoneVol_VoldB_Range_Error");
    }
    // The placeholders are six characters long, which is the length replaced. {0:F2} receives the
    // lower limit and {1:F2} the upper one; the second is looked for only when the first was
    // found.
    const size_t at = text.find(L"{0:F2}");
    if (at != std::wstring::npos) {
        text.replace(at, 6, FormatDb(GetVolumeLimit(dbBoxName, FALSE)));
        const size_t at1 = text.find(L"{1:F2}");
        if (at1 != std::wstring::npos) {
            text.replace(at1, 6, FormatDb(GetVolumeLimit(dbBoxName, TRUE)));
        }
    }
    return text;
}

void CVolHandler::ShowDbRangeError(const std::wstring& dbBoxName) {
    const std::wstring text = GetDbRangeMessage(dbBoxName);
    if (!text.empty()) {
        ShowRangeMessage(text, theApp.GetLanguageText(L"ml_Message_Caption"));
    }
}

void CVolHandler::ShowRangeMessage(const std::wstring& text, const std::wstring& caption) {
    CWnd* pParent = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    ShowSkinMessageBox(pParent, text, caption, MB_ICONERROR);
}

// ---------------------------------------------------------------------------------------------
// Listeners

BOOL CVolHandler::OnSliderChanged(const std::wstring& name, float fPosition, int) {
    // The slider runs from 0 to 100 and the device from 0 to 1, so position 45 is written as 0.45.
    const double scalar = static_cast<double>(fPosition) / 100.0;
    const ChannelPairRow row = FindChannelPair(name);
    const int channel = GetChannel(name);
    // Both old volumes and the lock must be read before the write, because the partner later moves
    // by the difference between the old and the new volume. Read afterwards, that difference would
    // be zero.
    const float oldSelf = GetChannelVolume(name, channel, TRUE);
    // The follow-up needs the partner on the page; without it there is no channel to move.
    const bool hasPartner = !row.PartnerSlider.empty() && FindControl(row.PartnerSlider) != nullptr;
    const int partnerChannel = GetChannel(row.PartnerSlider);
    const float oldPartner = hasPartner ? GetChannelVolume(row.PartnerSlider, partnerChannel, TRUE) : 0.0f;
    const BOOL locked = hasPartner && IsBalanceLocked(row.BalanceButton);

    // After a refusal the slider already shows the device's volume again, so a repaint is enough.
    // The partner and the main window's volume are left alone.
    if (WriteVolumeOrShowDevice(name, channel, static_cast<float>(scalar)) != 0) {
        InvalidateContainer(name);
        return TRUE;
    }
    // What the device holds now, on both scales.
    const float newSelf = GetChannelVolume(name, channel, TRUE);
    SetSliderValue(name, newSelf * 100.0f);
    SetControlText(row.DbBox, FormatClampedDb(name, GetChannelVolume(name, channel, FALSE)));
    SyncMasterVolume();

    // The partner follows by the change the device really made. If this channel went from 0.50 to
    // 0.60, a partner at 0.80 goes to 0.90, and one at 0.95 stops at 1.0.
    if (locked) {
        const float newPartner =
            ClampScalar(static_cast<double>(newSelf) - static_cast<double>(oldSelf) + static_cast<double>(oldPartner));
        SetVolumeScalar(row.PartnerSlider, partnerChannel, newPartner);
        // The result of the partner's write is not tested; reading the device again makes the
        // slider and box show what it holds, whether or not the write was taken.
        SetSliderValue(row.PartnerSlider, GetChannelVolume(row.PartnerSlider, partnerChannel, TRUE) * 100.0f);
        SetControlText(row.PartnerDbBox,
                       FormatClampedDb(row.PartnerSlider, GetChannelVolume(row.PartnerSlider, partnerChannel, FALSE)));
    }
    InvalidateContainer(name);
    return TRUE;
}

BOOL CVolHandler::OnTextChanged(const std::wstring& name, const std::wstring& text) {
    const DbBoxRow row = FindDbBoxSlider(name);
    const int channel = GetChannel(row.Slider);
    float v = 0.0f;
    if (!ParseDbText(text, v)) {
        ShowDbRangeError(name);
        ShowDeviceDb(name);
        return FALSE;
    }
    const float max = GetVolumeLimit(name, TRUE);
    const float min = GetVolumeLimit(name, FALSE);
    if (std::fabs(v - max) < 0.05f) {
        SetControlText(name, FormatDb(v));
    }
    // Both limits themselves are accepted. An entry beyond them is refused with a message instead
    // of being clamped, and the box returns to the device's level.
    if (v > max || v < min) {
        ShowDbRangeError(name);
        ShowDeviceDb(name);
        return FALSE;
    }

    // Read before the write because the locked partner moves by newDb minus oldDb: from -10 to -6
    // is +4, which takes a partner at -12 to -8.
    const float oldDb = GetChannelVolume(name, channel, FALSE);
    // Refused as an entry out of range is: the box shows the device's level and nothing follows.
    if (WriteDbOrShowDevice(name, channel, v) != 0) {
        InvalidateContainer(name);
        return FALSE;
    }
    const float newDb = GetChannelVolume(name, channel, FALSE);
    SetControlText(name, FormatClampedDb(name, newDb));
    // The slider position is read from the scalar property instead of being computed from the dB
    // value, so the relation between the two scales is left to the device.
    SetSliderValue(row.Slider, GetChannelVolume(row.Slider, channel, TRUE) * 100.0f);

    const ChannelPairRow pair = FindChannelPair(row.Slider);
    if (!pair.PartnerSlider.empty() && FindControl(pair.PartnerSlider) != nullptr &&
        IsBalanceLocked(pair.BalanceButton)) {
        const int partnerChannel = GetChannel(pair.PartnerSlider);
        // The partner moves by what the device took, so the pair keeps its difference.
        const float partnerDb = ClampVolumeDb(
            pair.PartnerDbBox, GetChannelVolume(pair.PartnerDbBox, partnerChannel, FALSE) + (newDb - oldDb));
        SetVolumeDb(pair.PartnerDbBox, partnerChannel, partnerDb);
        SetControlText(pair.PartnerDbBox,
                       FormatClampedDb(pair.PartnerDbBox, GetChannelVolume(pair.PartnerDbBox, partnerChannel, FALSE)));
        SetSliderValue(pair.PartnerSlider, GetChannelVolume(pair.PartnerSlider, partnerChannel, TRUE) * 100.0f);
    }
    InvalidateContainer(name);
    return TRUE;
}

// Leaving the box does not apply what was typed; the device's level is put back. The comparison is
// on text, so "-6" is replaced by "-6.00" even though the number is the same.
BOOL CVolHandler::OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) {
    const DbBoxRow row = FindDbBoxSlider(name);
    const int channel = GetChannel(row.Slider);
    const std::wstring shown = FormatClampedDb(row.Slider, GetChannelVolume(row.Slider, channel, FALSE));
    if (text != shown) {
        SetControlText(name, shown);
    }
    return TRUE;
}

BOOL CVolHandler::OnButtonClick(const std::wstring& name) {
    if (IsBalanceButton(name)) {
        const std::wstring control = L"__" + name;
        // The new state is the opposite of what the device reports, not of what the button shows,
        // so a button that is out of date does not turn the click around.
        const BOOL bNew = !IsBalanceLocked(name);
        // A refused lock shows the device's state again (as before the click when unreadable).
        if (WriteOrShowDevice(control.c_str(), bNew ? 1 : 0, ShownInt(control.c_str()),
                              [this, &name](int32_t device, BOOL) { SetCheck(name, device != 0); }) == 0) {
            SetCheck(name, bNew);
        }
        return TRUE;
    }
    if (name == L"Mute" || name == L"AAMute") {
        const wchar_t* control = name == L"Mute" ? L"MuteControl" : L"AAMuteControl";
        // Fetched before the write so that it still holds the state from before the click if the
        // write is refused and the device cannot be read.
        const int32_t shown = ShownInt(control);
        // The button shows what the device holds, also when it refused the write (as before the
        // click when it cannot be read).
        if (WriteOrShowDevice(control, GetMuteState(name) ? 0 : 1, shown,
                              [this, &name](int32_t device, BOOL) { SetCheck(name, device != 0); }) == 0) {
            SetCheck(name, GetMuteState(name));
        }
        return TRUE;
    }
    if (name == L"ListenToDevice") {
        IDriverInstance* pDriver = GetDriverInstance();
        CxSkinCtrl* pButton = FindControl(name);
        if (pDriver == nullptr || pButton == nullptr) {
            return TRUE;
        }
        // The button's Tag names the input it belongs to. That type selects a flag of this page
        // and the matching saved setting, and the two are changed together below; both microphone
        // types share one pair.
        const int type = pDriver->GetEndpointTypeByName(pButton->GetTag());
        uint32_t* pListen = nullptr;
        int CAppSetting::*setting = nullptr;
        if (type == static_cast<int>(EndpointType::MicIn) || type == static_cast<int>(EndpointType::DesktopMic)) {
            pListen = &m_bMicInListen;
            setting = &CAppSetting::m_nMicInListenToDevice;
        } else if (type == static_cast<int>(EndpointType::LineIn)) {
            pListen = &m_bLineInListen;
            setting = &CAppSetting::m_nLineInListenToDevice;
        } else if (type == static_cast<int>(EndpointType::Aux)) {
            pListen = &m_bAuxInListen;
            setting = &CAppSetting::m_nAuxInListenToDevice;
        }
        // Turns the flag over. For a type with no flag the state is 0, so such an input is asked
        // to stop listening and never to start.
        const uint32_t state = pListen != nullptr && *pListen == 0 ? 1 : 0;
        // Refused: the input kept listening as it did (the device has no state to read back); the
        // button shows the state from before the click and the setting stays as it was.
        const int written = WriteAllOrShowDevice(
            {[&] { return pDriver->SetListenToDevice(type < 0 ? 0u : static_cast<uint32_t>(type), state) ? 0 : -1; }},
            [&](BOOL) { SetCheck(name, pListen != nullptr && *pListen != 0); });
        if (pListen != nullptr && written != 0) {
            return TRUE;
        }
        CAppSetting* pSetting = theApp.m_pSetting;
        // Reached for an input with a flag only after the write succeeded, so the flag and the
        // saved setting do not run ahead of the device. The flag changes even when there is no
        // settings object.
        if (pListen != nullptr) {
            *pListen = state;
            if (pSetting != nullptr) {
                pSetting->*setting = static_cast<int>(state);
            }
        }
        if (pSetting != nullptr) {
            pSetting->SaveSettings();
        }
        return TRUE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Refresh and change test

void CVolHandler::Refresh() {
    if (auto* pMute = dynamic_cast<IxSkinButton*>(FindControl(L"Mute"))) {
        pMute->SetCheck(GetMuteState(L"Mute"), FALSE);
    }
    if (auto* pBalance = dynamic_cast<IxSkinButton*>(FindControl(L"Balance"))) {
        pBalance->SetCheck(IsBalanceLocked(L"Balance"), FALSE);
    }
    CxSkinCtrl* pListen = FindControl(L"ListenToDevice");
    IDriverInstance* pDriver = GetDriverInstance();
    if (pListen != nullptr && pDriver != nullptr) {
        const int type = pDriver->GetEndpointTypeByName(pListen->GetTag());
        // The listen state comes from the saved settings and is copied into the page's flag,
        // because the next click toggles that flag. A type that matches none of the three cases
        // leaves the button unchecked.
        const CAppSetting* pSetting = theApp.m_pSetting;
        uint32_t state = 0;
        if (pSetting != nullptr) {
            if (type == static_cast<int>(EndpointType::MicIn) || type == static_cast<int>(EndpointType::DesktopMic)) {
                state = m_bMicInListen = pSetting->m_nMicInListenToDevice != 0;
            } else if (type == static_cast<int>(EndpointType::LineIn)) {
                state = m_bLineInListen = pSetting->m_nLineInListenToDevice != 0;
            } else if (type == static_cast<int>(EndpointType::Aux)) {
                state = m_bAuxInListen = pSetting->m_nAuxInListenToDevice != 0;
            }
        }
        if (auto* pButton = dynamic_cast<IxSkinButton*>(pListen)) {
            pButton->SetCheck(state, FALSE);
        }
    }
    SyncMasterVolume();
    // Shows the main pair; the AA pair is filled by RefreshAaGroup on the pages that call it. The
    // setters before this skip their own redraw, and InvalidateOwner at the end repaints once.
    ShowChannelVolume(L"LeftChannel");
    ShowChannelVolume(L"RightChannel");
    InvalidateOwner();
}

// The answer means that something differs from the cache, and the first difference found ends the
// test.
BOOL CVolHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (IsIntChanged(pDriver, L"MuteControl") || IsIntChanged(pDriver, L"AAMuteControl")) {
        return TRUE;
    }
    for (const wchar_t* slider : {L"LeftChannel", L"RightChannel", L"AALeft", L"AARight"}) {
        if (IsChannelVolumeChanged(slider)) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Shared pieces of the endpoint pages

void CVolHandler::DisableMainPair() {
    // "Mute" is not in the list, so it stays usable on a page whose volume is disabled.
    for (const wchar_t* name : {L"LeftChannel", L"RightChannel", L"Balance", L"LdB", L"RdB"}) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->EnableWindow(FALSE, FALSE);
        }
    }
}

void CVolHandler::RefreshAaGroup() {
    CxSkinCtrl* pLeft = FindControl(L"LeftChannel");
    CxSkinCtrl* pAaLeft = FindControl(L"AALeft");
    CLayerWnd* pMainGroup = pLeft != nullptr ? pLeft->GetParentLayer() : nullptr;
    CLayerWnd* pAaGroup = pAaLeft != nullptr ? pAaLeft->GetParentLayer() : nullptr;
    // The groups have to be measured before anything is moved. Later moves start from this stored
    // rectangle, so repeated refreshes do not add up shifts.
    if (m_bFirstRefresh) {
        if (pMainGroup != nullptr) {
            pMainGroup->GetRect(&m_rcChannelGroup);
        }
        RECT aa = {0, 0, 0, 0};
        if (pAaGroup != nullptr) {
            pAaGroup->GetRect(&aa);
        }
        // Half the distance between the two groups centres the main one: with left edges at 20 and
        // 220 the shift is 100, so it stands at 120 when alone and returns to 20 beside the AA
        // group.
        m_nCentreShift = (aa.left - m_rcChannelGroup.left) / 2;
        m_bFirstRefresh = FALSE;
    }
    // A page without the AA group has nothing to show, hide or centre.
    if (pAaGroup == nullptr) {
        m_bAaLayoutChanged = FALSE;
        return;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    const BOOL hasAa = pDriver != nullptr && pDriver->IsFeatureSupported(L"AAVolumeControl") != 0;
    // Must be worked out before SetVisible, which would make both sides equal. The main group is
    // moved only when this is set.
    m_bAaLayoutChanged = hasAa != pAaGroup->IsVisible();
    pAaGroup->SetVisible(hasAa, FALSE);
    CxSkinCtrl* pListen = FindControl(L"ListenToDevice");
    if (hasAa) {
        if (auto* pMute = dynamic_cast<IxSkinButton*>(FindControl(L"AAMute"))) {
            pMute->SetCheck(GetMuteState(L"AAMute"), FALSE);
        }
        if (auto* pBalance = dynamic_cast<IxSkinButton*>(FindControl(L"AABalance"))) {
            pBalance->SetCheck(IsBalanceLocked(L"AABalance"), FALSE);
        }
        ShowChannelVolume(L"AALeft");
        ShowChannelVolume(L"AARight");
        if (pListen != nullptr) {
            pListen->SetVisible(FALSE, TRUE);
        }
    } else if (auto* pButton = dynamic_cast<IxSkinButton*>(pListen)) {
        // GetListenState answers 0, so this clears the button for the moment. The pages call
        // CVolHandler::Refresh afterwards, which sets it from the settings; in the opposite order
        // the button would stay unchecked.
        pButton->SetCheck(GetListenState(L"ListenToDevice"), FALSE);
    }
    if (m_bAaLayoutChanged && pMainGroup != nullptr) {
        RECT rc = m_rcChannelGroup;
        if (!hasAa) {
            rc.left += m_nCentreShift;
            rc.right += m_nCentreShift;
        }
        pMainGroup->MoveWindow(&rc, FALSE);
    }
}

// ---------------------------------------------------------------------------------------------
// Endpoint pages

BOOL CHeadsetVolHandler::OnButtonClick(const std::wstring& name) {
    CVolHandler::OnButtonClick(name);
    SyncMasterMute();
    return TRUE;
}

BOOL CHeadsetVolHandler::OnSliderChanged(const std::wstring& name, float fPosition, int nFlag) {
    // The common listener syncs the main window before it moves a locked partner; the second sync
    // here runs after that move and also after a refused write.
    CVolHandler::OnSliderChanged(name, fPosition, nFlag);
    SyncMasterVolume();
    return TRUE;
}

BOOL CHeadsetVolHandler::OnTextChanged(const std::wstring& name, const std::wstring& text) {
    // The common text listener does not update the main window's volume, so this page does it
    // after every entry.
    CVolHandler::OnTextChanged(name, text);
    SyncMasterVolume();
    return TRUE;
}

void CSPDIFOutVolHandler::Refresh() {
    float master = 0.0f;
    // The same read as in ShowChannelVolume: when it fails, the controls are disabled here and the
    // common Refresh then gives them the fixed 0.00 dB and 100.
    if (GetFloatArgByType(GetDriverInstance(), EndpointType::SPDIFOut, L"VolumeScalarControl", -1, master) != 0) {
        DisableMainPair();
    }
    CVolHandler::Refresh();
}

BOOL CSPDIFOutVolHandler::OnButtonClick(const std::wstring& name) {
    CVolHandler::OnButtonClick(name);
    SyncMasterMute();
    return TRUE;
}

void CSPDIFInVolHandler::Refresh() {
    if (!theApp.IsVistaOrLater()) {
        DisableMainPair();
    }
    CVolHandler::Refresh();
}

void CLineInVolHandler::Refresh() {
    RefreshAaGroup();
    CVolHandler::Refresh();
}

// ---------------------------------------------------------------------------------------------
// Microphone page

void CMicrophoneVolHandler::Refresh() {
    // Everything that can alter the lock, the right channel or the layout runs before the common
    // Refresh, which then reads the device and shows the outcome. Run first, Refresh would show
    // the lock and levels from before these changes.
    RefreshAaGroup();
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver != nullptr && pDriver->IsFeatureSupported(L"MicInENC") != 0) {
        if (CxSkinCtrl* pBalance = FindControl(L"Balance")) {
            pBalance->EnableWindow(FALSE, FALSE);
            // With this feature the balance is kept locked and its button disabled. The lock is
            // written only when it is not already set, which avoids a write on each refresh.
            if (!IsBalanceLocked(L"Balance")) {
                SetBalance(L"Balance", TRUE);
            }
        }
    } else {
        ApplyEffectBalanceLock();
    }
    CheckMonoMicrophone();
    CVolHandler::Refresh();
}

void CMicrophoneVolHandler::ApplyEffectBalanceLock() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    int32_t on = 0;
    const std::pair<const wchar_t*, const wchar_t*> effects[] = {{L"MicInAEC", L"Enable_AEC_LFX"},
                                                                 {L"MicInBeamForming", L"Enable_MICARRAY_LFX"},
                                                                 {L"MicInNoiseReduction", L"NR_Enable"}};
    for (const auto& [feature, control] : effects) {
        // Once an effect is found switched on, the remaining ones are not read. An effect that is
        // unsupported or cannot be read counts as off.
        if (on == 0 && pDriver->IsFeatureSupported(feature) != 0) {
            int32_t value = 0;
            on = GetInt(pDriver, control, value) == 0 ? value : 0;
        }
    }
    if (CxSkinCtrl* pBalance = FindControl(L"Balance")) {
        pBalance->EnableWindow(on == 0, FALSE);
        SetBalance(L"Balance", IsBalanceLocked(L"Balance"));
    }
    if (on == 1) {
        // An effect set to 1 locks the pair and copies channel 0 to channel 1: with 0.7 and 0.4,
        // both end at 0.7. Later slider moves shift both by the same amount, so the channels start
        // out level.
        SetBalance(L"Balance", TRUE);
        float left = 0.0f;
        // Without the left channel's value there is nothing to copy.
        if (GetFloatArg(pDriver, L"VolumeScalarControl", 0, left) == 0) {
            SetFloatArg(pDriver, L"VolumeScalarControl", 1, left);
        }
    }
}

// The values are not used, only whether both channels can be read. A microphone with one channel
// fails on channel 1 and gets the one-channel layout.
void CMicrophoneVolHandler::CheckMonoMicrophone() {
    float value = 0.0f;
    IDriverInstance* pDriver = GetDriverInstance();
    if (GetFloatArg(pDriver, L"VolumeControl", 0, value) != 0 || GetFloatArg(pDriver, L"VolumeControl", 1, value) != 0) {
        ShowMonoLayout();
    }
}

void CMicrophoneVolHandler::ShowMonoLayout() {
    // Hides the right side and the balance of the main and the AA set, along with the labels that
    // tell left from right, since one channel remains.
    for (const wchar_t* name : {L"RightChannel", L"RdB", L"Balance", L"LeftTB", L"RightTB", L"AARight", L"AARdB",
                                L"AABalance", L"AALeftTB", L"AARightTB"}) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->SetVisible(FALSE, TRUE);
        }
    }
    // The remaining controls move to fixed places, and each AA control uses the coordinates of its
    // main counterpart: "LdB" and "AALdB" both go to 85, 251. Names that are not on the page are
    // skipped.
    const struct {
        const wchar_t* name;
        int x;
        int y;
    } positions[] = {{L"LeftChannel", 90, 31}, {L"AALeft", 90, 31}, {L"LdB", 85, 251},   {L"AALdB", 85, 251},
                     {L"Mute", 95, 275},       {L"AAMute", 95, 275}, {L"dBTB", 129, 255}, {L"AAdBTB", 129, 255}};
    for (const auto& p : positions) {
        if (CxSkinCtrl* pCtrl = FindControl(p.name)) {
            pCtrl->SetPos(p.x, p.y);
        }
    }
}

BOOL CMicrophoneVolHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    // The effects count as changes too, because Refresh derives the balance lock and the right
    // channel's level from them. Without this test, switching one on elsewhere would go unnoticed
    // until a volume or mute also changed.
    for (const wchar_t* control : {L"NR_Enable", L"Enable_MICARRAY_LFX", L"Enable_AEC_LFX"}) {
        if (IsIntChanged(pDriver, control)) {
            return TRUE;
        }
    }
    return CVolHandler::IsAvailable();
}
