/*
 * Runs the page of a virtual speaker room, where the device holds an angle and a distance for each
 * speaker, the panel draws them and the bars show the distances as dB. Clicks and drags become
 * device writes; the page then shows the new value, or the device's own where a write was refused.
 * Refresh works the other way, from the device into panel, bars and buttons, and IsAvailable
 * compares live with cached values to tell whether something changed. The panel keeps the rotation
 * mode, and while it turns a refresh leaves its speakers alone. The room lock keeps volume steps
 * and the angle writes of OnSpeakerAnglesChanged apart.
 */
#include "VirtualHandler.h"

#include "PageControls.h"
#include "UIMessages.h"

#include "markup/TextFormat.h"
#include "skin/PanelVirtualSpeaker.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

using namespace page_controls;

// The position in this table is the speaker index used by the tables below, by the panel and by
// nIndex in the listeners. An entry can move only if it moves in all of them.
const wchar_t* const CVirtualHandler::SpeakerAngleControlNames[kRoomSpeakerCount] = {
    L"SS_C_ANGLE", L"SS_LF_ANGLE", L"SS_LB_ANGLE", L"SS_LS_ANGLE",
    L"SS_RF_ANGLE", L"SS_RB_ANGLE", L"SS_RS_ANGLE", L"SS_LFE_ANGLE",
};
const wchar_t* const CVirtualHandler::SpeakerDistanceControlNames[kRoomSpeakerCount] = {
    L"SS_C_DIST", L"SS_LF_DIST", L"SS_LB_DIST", L"SS_LS_DIST",
    L"SS_RF_DIST", L"SS_RB_DIST", L"SS_RS_DIST", L"SS_LFE_DIST",
};
// The skin names say W where the controls say LFE: entry 7 pairs "W_dB" with "SS_LFE_DIST".
const wchar_t* const CVirtualHandler::SpeakerDbTextNames[kRoomSpeakerCount] = {
    L"C_dB", L"LF_dB", L"LB_dB", L"LS_dB", L"RF_dB", L"RB_dB", L"RS_dB", L"W_dB",
};
const wchar_t* const CVirtualHandler::SpeakerDbBarNames[kRoomSpeakerCount] = {
    L"C_dB_Bar", L"LF_dB_Bar", L"LB_dB_Bar", L"LS_dB_Bar", L"RF_dB_Bar", L"RB_dB_Bar", L"RS_dB_Bar", L"W_dB_Bar",
};
// Radians, negative on the left and positive on the right. AngleToDegrees makes -45 of entry 1 and
// 15 of entry 7.
const float CVirtualHandler::DefaultSpeakerAngles[kRoomSpeakerCount] = {
    0.0f, -0.7853975f, -2.3561925f, -1.5707950f, 0.7853975f, 2.3561925f, 1.5707950f, 0.2617991864f,
};
// The controls that are usable only while the effect is on; IsControlEnabled searches this list.
// The switch button is not in it, otherwise an effect that is off could not be turned on again
// from the page.
const wchar_t* const CVirtualHandler::RoomControlNames[kRoomControlCount] = {
    L"Clockwise", L"CounterClockwise", L"WiseArround", L"Manual", L"Reset", L"BtnSubdB", L"BtnAdddB", L"IMG_VOLUME",
    L"ChannelCopy", L"ChannelCopyTB", L"PanelVSRoom",
    L"LF_title", L"LF_dB", L"LF_dB_text", L"LF_dB_Bar", L"RF_title", L"RF_dB", L"RF_dB_text", L"RF_dB_Bar",
    L"C_title", L"C_dB", L"C_dB_text", L"C_dB_Bar", L"W_title", L"W_dB", L"W_dB_text", L"W_dB_Bar",
    L"LB_title", L"LB_dB", L"LB_dB_text", L"LB_dB_Bar", L"RB_title", L"RB_dB", L"RB_dB_text", L"RB_dB_Bar",
    L"LS_title", L"LS_dB", L"LS_dB_text", L"LS_dB_Bar", L"RS_title", L"RS_dB", L"RS_dB_text", L"RS_dB_Bar",
    L"RKT_Logo",
};
// The index is the rotation mode: SyncModeButtons finds the button by it and OnButtonClick turns a
// name back into it. kModeProperties has to keep the same order.
const wchar_t* const CVirtualHandler::RotationModeButtonNames[4] = {
    L"Manual", L"Clockwise", L"CounterClockwise", L"WiseArround",
};

namespace {

// The device's control; the name below is the skin button that shows it. Reads, writes and reports
// take the first, FindControl and SetButtonCheck the second.
constexpr const wchar_t* kSwitch = L"Enable_SS_LFX";
constexpr const wchar_t* kSwitchButton = L"BtnEnableSpeakerVirtual";
constexpr const wchar_t* kPanel = L"PanelVSRoom";
constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
// The two queries are each other's inverse and share one argument block; only the meaning of its
// second word differs, dB here and distance in the next.
constexpr const wchar_t* kToDistance = L"GetSpeakerShiftDistanceByDB";
constexpr const wchar_t* kToDb = L"GetSpeakerShiftVolumeLevel";
// The stored modes, by mode.
const wchar_t* const kModeProperties[4] = {L"__Manual", L"__Clockwise", L"__CounterClockwise", L"__WiseArround"};
// The first word of the conversion queries' argument.
constexpr uint32_t kShiftCommand = 28;
// The distance of a speaker whose distance cannot be read, shown by the page.
constexpr int32_t kUnreadDistance = 30;
// Nearer than this the panel puts no speaker.
constexpr int32_t kMinDistance = 19;
// The panel's circle: radius factor 1.0.
constexpr int32_t kCircleDistance = 50;
// The panel keeps its angles within one turn either way.
constexpr int32_t kMaxShownDegrees = 360;

// Modes 1 and 2 move the speakers by themselves; 0 and 3 leave them where they were put.
bool IsTurning(int nMode) {
    return nMode == 1 || nMode == 2;
}

// Integers of value type 0 on the current endpoint.
int GetInt0(IDriverInstance* pDriver, const std::wstring& name, int32_t& value, Read mode) {
    // On any failure the caller's value stays as it was, so callers load their fallback first, as
    // RefreshRoom does with kUnreadDistance.
    if (pDriver == nullptr) {
        return -1;
    }
    int32_t read = 0;
    void* pValue = &read;
    // The last two arguments select the source: Live passes 1 and 0, Cache 0 and 1, LiveNoCache 0
    // and 0.
    const int result = pDriver->GetControl(name, &pValue, ValueType::Int0, 4, nullptr, 0, 0,
                                           mode == Read::Live ? 1 : 0, mode == Read::Cache ? 1 : 0);
    if (result == 0) {
        value = read;
    }
    return result;
}

int SetInt0(IDriverInstance* pDriver, const std::wstring& name, int32_t value) {
    return pDriver != nullptr ? pDriver->SetControl(name, &value, ValueType::Int0, 4, nullptr, 0, 0) : -1;
}

bool IsInt0Changed(IDriverInstance* pDriver, const std::wstring& name) {
    // A read that fails counts as 0, so two failed reads compare as unchanged.
    int32_t live = 0;
    int32_t cached = 0;
    GetInt0(pDriver, name, live, Read::LiveNoCache);
    GetInt0(pDriver, name, cached, Read::Cache);
    return live != cached;
}

// One of the two conversion queries, on the current endpoint or (nType != 0) the active
// endpoint of a type; false when the device does not answer.
bool Convert(uint32_t nType, const wchar_t* query, int32_t input, int32_t& output) {
    IDriverInstance* pDriver = CBaseHandler::GetDriverInstance();
    if (pDriver == nullptr) {
        return false;
    }
    // Two 32-bit words without padding, command first; sizeof arg passes the 8 bytes as the
    // block's length.
    struct {
        uint32_t command;
        int32_t input;
    } arg = {kShiftCommand, input};
    void* pArg = &arg;
    int32_t value = 0;
    void* pValue = &value;
    // InitDefaults passes the type of the endpoint it fills in; the other callers pass 0 for the
    // current one.
    const int result =
        nType != 0 ? pDriver->GetControlByType(nType, query, &pValue, ValueType::Int0, 4, &pArg, ValueType::Block,
                                               sizeof arg, 1, 0)
                   : pDriver->GetControl(query, &pValue, ValueType::Int0, 4, &pArg, ValueType::Block, sizeof arg, 1, 0);
    if (result != 0) {
        return false;
    }
    // Set only after an answer: the caller's variable is untouched when this returns false.
    output = value;
    return true;
}

// What the panel shows of a device value that lies outside what it can show: a speaker stays
// between the nearest point the panel allows and its circle, and within one turn.
float ShownRadius(int32_t nDistance) {
    // A distance of 10 is raised to 19 and drawn at 0.38; one of 80 is lowered to 50 and drawn on
    // the circle at 1.0.
    return CVirtualHandler::DistanceToRadius(std::clamp(nDistance, kMinDistance, kCircleDistance));
}

float ShownAngle(int32_t nDegrees) {
    return CVirtualHandler::DegreesToAngle(std::clamp(nDegrees, -kMaxShownDegrees, kMaxShownDegrees));
}

} // namespace

CVirtualHandler::CVirtualHandler() {
    m_strName = L"VirtualHandler";
}

CVirtualHandler::CVirtualHandler(const wchar_t* handlerName, uint32_t endpointType) : m_nEndpointType(endpointType) {
    m_strName = handlerName;
}

CVirtualHandler::~CVirtualHandler() = default;

void CVirtualHandler::Attach(CLayerWnd* pOwner) {
    CEffectHandler::Attach(pOwner);
    IDriverInstance* pDriver = GetDriverInstance();
    auto* pCanvas = dynamic_cast<CxSkinCtrl*>(pOwner);
    if (pDriver == nullptr || pCanvas == nullptr) {
        return;
    }
    // The name of the owning canvas tells which endpoint the page belongs to. With no positive
    // type the value from the constructor stays.
    const int type = pDriver->GetEndpointTypeByPrefix(pCanvas->GetName());
    if (type > 0) {
        m_nEndpointType = static_cast<uint32_t>(type);
    }
}

// ---- conversions ----

int32_t CVirtualHandler::AngleToDegrees(float fAngle) {
    // The factor is negative because the last step subtracts the result from 180, which restores
    // the sign: -0.7853975 gives 45 here and -45 in the end.
    double d = static_cast<double>(fAngle) * -57.3;
    // Truncated toward zero; no angle the panel makes comes near the bounds.
    d = std::isfinite(d) ? std::clamp(d, -1.0e6, 1.0e6) : 0.0;
    const auto n = static_cast<int32_t>(d);
    // Any angle from -180 degrees up lands in -180 to 179, so half a turn to the right comes out
    // as -180. For 45 degrees n is -45, and 225 - 180 is 45 again.
    return ((180 - n) % 360) - 180;
}

float CVirtualHandler::DegreesToAngle(int32_t nDegrees) {
    // 0.0175 times the 57.3 of AngleToDegrees is 1.00275, just above 1, so the truncation there
    // gives back the same whole degree: 45 becomes 0.7875, then 45.12, then 45. Smaller factors
    // could lose a degree on each round trip.
    return static_cast<float>(nDegrees * 0.0175);
}

float CVirtualHandler::DistanceToRadius(int32_t nDistance) {
    // Inverse of the 50.0f in RadiusToDistance: distance 50 is radius 1.0. Both factors change
    // together.
    return static_cast<float>(nDistance * 0.02);
}

int32_t CVirtualHandler::RadiusToDistance(float fRadius) {
    // The bound comes before the cast because converting a float outside the int range is
    // undefined in C++. A radius that is not finite counts as 0.
    float d = fRadius * 50.0f;
    d = std::isfinite(d) ? std::min(d, 1.0e6f) : 0.0f;
    // A radius of 0.5 gives 25, while 0.3 gives 15 and is raised to 19. There is no upper limit at
    // the circle here; that belongs to ShownRadius.
    return std::max(kMinDistance, static_cast<int32_t>(d));
}

int32_t CVirtualHandler::DbToDistance(int32_t nDb) {
    int32_t distance = 0;
    // 0 stands for no answer, which no real distance can be mistaken for. Code that writes the
    // result calls Convert itself, so that it can skip the write.
    return Convert(0, kToDistance, nDb, distance) ? distance : 0;
}

int32_t CVirtualHandler::DistanceToDb(int32_t nDistance) {
    int32_t db = 0;
    // Here a missing answer looks the same as a level of 0 dB.
    return Convert(0, kToDb, nDistance, db) ? db : 0;
}

// ---- defaults ----

void CVirtualHandler::InitDefaults(uint32_t endpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    // A readable switch means that the endpoint already has its settings, and these must not be
    // overwritten with defaults.
    if (pDriver == nullptr || IsGateReadable(endpointType, kSwitch)) {
        return;
    }
    const int32_t off = 0;
    pDriver->SetControlByType(endpointType, kSwitch, &off, ValueType::Int, 4, nullptr, 0, 0);
    // The distance of the endpoint being filled in, which need not be the current one; without
    // an answer the device keeps its own distances.
    int32_t distance = 0;
    const bool bDistance = Convert(endpointType, kToDistance, kRoomDefaultDb, distance);
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        const int32_t degrees = AngleToDegrees(DefaultSpeakerAngles[i]);
        pDriver->SetControlByType(endpointType, SpeakerAngleControlNames[i], &degrees, ValueType::Int0, 4, nullptr, 0,
                                  0);
        if (bDistance) {
            pDriver->SetControlByType(endpointType, SpeakerDistanceControlNames[i], &distance, ValueType::Int0, 4,
                                      nullptr, 0, 0);
        }
    }
}

// ---- device state ----

BOOL CVirtualHandler::IsEffectOn() {
    int32_t on = 0;
    // A switch that cannot be read counts as off, which also disables the room controls.
    return GetInt(GetDriverInstance(), kSwitch, on) == 0 ? on : 0;
}

CPanelVirtualSpeaker* CVirtualHandler::FindPanel() const {
    return dynamic_cast<CPanelVirtualSpeaker*>(FindControl(kPanel));
}

void CVirtualHandler::ShowSpeakerDb(int nIndex, int32_t nDb, BOOL bRedraw) {
    auto* pBar = dynamic_cast<IxSkinSlider*>(FindControl(SpeakerDbBarNames[nIndex]));
    // The text depends on the bar: without a bar neither is updated.
    if (pBar == nullptr) {
        return;
    }
    // Bar and text get the same limited value, so a level beyond the range appears as the nearest
    // limit. The device's value is not changed by this.
    const int32_t shown = std::clamp(nDb, kRoomMinDb, kRoomMaxDb);
    pBar->SetValue(static_cast<float>(shown), bRedraw);
    if (CxSkinCtrl* pText = FindControl(SpeakerDbTextNames[nIndex])) {
        pText->SetText(FormatString(L"%d", shown));
        if (bRedraw) {
            pText->Redraw(FALSE);
        }
    }
}

void CVirtualHandler::Refresh() {
    // Has to come before RefreshControls, which may start a stored turn. RefreshRoom places
    // speakers only in a room that is not turning, so the other order would start the turn from
    // old places.
    RefreshRoom();
    RefreshControls(TRUE);
    InvalidateOwner();
}

void CVirtualHandler::RefreshRoom() {
    IDriverInstance* pDriver = GetDriverInstance();
    float radius[kRoomSpeakerCount];
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        int32_t distance = kUnreadDistance;
        GetInt0(pDriver, SpeakerDistanceControlNames[i], distance, Read::Live);
        radius[i] = ShownRadius(distance);
        // The level is asked for the device's own distance, not for the limited one that the panel
        // draws.
        ShowSpeakerDb(i, DistanceToDb(distance), FALSE);
    }
    CPanelVirtualSpeaker* pPanel = FindPanel();
    // A turning room moves its speakers itself; placing them from the device would pull them back
    // in the middle of a turn. Only the levels above are then refreshed.
    if (pPanel != nullptr && !IsTurning(pPanel->GetRotateMode())) {
        for (int i = 0; i < kRoomSpeakerCount; ++i) {
            int32_t degrees = AngleToDegrees(DefaultSpeakerAngles[i]);
            GetInt0(pDriver, SpeakerAngleControlNames[i], degrees, Read::Live);
            pPanel->PlaceSpeaker(i, ShownAngle(degrees), radius[i]);
        }
    }
    if (CxSkinCtrl* pCopy = FindControl(L"ChannelCopy")) {
        // Without a driver the feature counts as unsupported, and the button and its caption are
        // hidden.
        const BOOL bSupported = pDriver != nullptr && pDriver->IsFeatureSupported(L"Parolin") != 0;
        pCopy->SetVisible(bSupported, FALSE);
        if (CxSkinCtrl* pCaption = FindControl(L"ChannelCopyTB")) {
            pCaption->SetVisible(bSupported, FALSE);
        }
        if (bSupported) {
            int32_t copy = 0;
            GetInt(pDriver, kChannelCopy, copy);
            SetButtonCheck(L"ChannelCopy", copy != 0);
        }
    }
}

void CVirtualHandler::RefreshControls(BOOL bCheckButton) {
    const BOOL bOn = IsEffectOn();
    if (bCheckButton) {
        if (auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(kSwitchButton))) {
            pButton->SetCheck(bOn, TRUE);
        }
    }
    for (const wchar_t* name : RoomControlNames) {
        if (CxSkinCtrl* pCtrl = FindControl(name)) {
            pCtrl->EnableWindow(IsControlEnabled(name), FALSE);
        }
    }
    if (CPanelVirtualSpeaker* pPanel = FindPanel()) {
        IDriverInstance* pDriver = GetDriverInstance();
        int mode = 0;
        // The last stored mode with value 1 wins, and manual stands last: if __Clockwise and
        // __Manual are both 1, the result is 0. With nothing stored it is 0 too.
        const int hits[] = {1, 2, 3, 0};
        const wchar_t* const stored[] = {L"__Clockwise", L"__CounterClockwise", L"__WiseArround", L"__Manual"};
        for (int k = 0; k < 4; ++k) {
            int32_t value = 0;
            GetInt0(pDriver, stored[k], value, Read::Live);
            // A stored turn starts only while the effect is on; wise-around is a way of dragging.
            if (value == 1 && (bOn || !IsTurning(hits[k]))) {
                mode = hits[k];
            }
        }
        // Also ends a running turn once the effect is off: __Clockwise is still stored as 1, but
        // with bOn 0 it is passed over and mode stays 0.
        pPanel->SetRotateMode(mode);
    }
    if (bOn) {
        SyncModeButtons(FALSE);
    }
}

void CVirtualHandler::SyncModeButtons(BOOL bRedraw) {
    CPanelVirtualSpeaker* pPanel = FindPanel();
    const int mode = pPanel != nullptr ? pPanel->GetRotateMode() : 0;
    // The mode indexes a table of four names, so any other value has to stop here.
    if (mode < 0 || mode > 3) {
        return;
    }
    if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(RotationModeButtonNames[mode]))) {
        pRadio->CheckInGroup(bRedraw);
    }
}

// The answer is whether the device differs from what the page last read, not whether the effect
// exists: TRUE asks for a refresh.
BOOL CVirtualHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t live = 0;
    int32_t cached = 0;
    GetInt(pDriver, kSwitch, live, Read::LiveNoCache);
    GetInt(pDriver, kSwitch, cached, Read::Cache);
    const BOOL bChanged = live != cached;
    // While the effect is off, only a change of the switch itself counts; angles, distances and
    // channel copy are not compared.
    if (live == 0) {
        return bChanged;
    }
    CPanelVirtualSpeaker* pPanel = FindPanel();
    const int mode = pPanel != nullptr ? pPanel->GetRotateMode() : 0;
    if (bChanged) {
        return TRUE;
    }
    // A turn rewrites the angles through OnSpeakerAnglesChanged, so a difference in them means
    // nothing while the room turns.
    if (!IsTurning(mode)) {
        for (const wchar_t* angle : SpeakerAngleControlNames) {
            if (IsInt0Changed(pDriver, angle)) {
                return TRUE;
            }
        }
    }
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        int32_t liveDistance = 0;
        int32_t cachedDistance = 0;
        GetInt0(pDriver, SpeakerDistanceControlNames[i], liveDistance, Read::LiveNoCache);
        GetInt0(pDriver, SpeakerDistanceControlNames[i], cachedDistance, Read::Cache);
        if (liveDistance != cachedDistance) {
            // A turning room takes no new angles from the refresh, so its distance is set here.
            if (pPanel != nullptr && IsTurning(mode)) {
                pPanel->SetSpeakerDistance(i, ShownRadius(liveDistance));
            }
            return TRUE;
        }
    }
    return IsIntChanged(pDriver, kChannelCopy);
}

BOOL CVirtualHandler::IsControlEnabled(const std::wstring& name) {
    for (const wchar_t* room : RoomControlNames) {
        if (name == room) {
            // Reads the device on each call, so the answer follows the switch without any state
            // kept in the page.
            return IsEffectOn();
        }
    }
    return TRUE;
}

// ---- operations ----

int CVirtualHandler::ToggleEnable() {
    int32_t next = 0;
    // When the switch is refused, the lambda sets the button to the device's value and nothing
    // below runs. The result is 1 in both cases, so callers cannot tell a refusal by it.
    if (FlipSwitchOrShowDevice(kSwitch, [this](int32_t device, BOOL bRedraw) {
            SetButtonCheck(kSwitchButton, device != 0, bRedraw);
        }, &next) != 0) {
        return 1;
    }
    const BOOL bOn = next != 0;
    IDriverInstance* pDriver = GetDriverInstance();
    const int channels = ReadChannelCount();
    int32_t headphoneSpeaker = 0;
    GetInt(pDriver, L"Enable_KORDAX_HPSPK_LFX", headphoneSpeaker, Read::LiveNoCache);
    // Turning the effect off on two channels takes channel copy with it, unless the
    // headphone-speaker effect is on.
    if (headphoneSpeaker == 0 && channels == 2 && !bOn) {
        SetInt(pDriver, kChannelCopy, 0);
        ReportStatus(kChannelCopy, TRUE);
    }
    // Reads the switch back after the write: it enables or disables the room controls and starts a
    // stored turn or stops a running one.
    RefreshControls(TRUE);
    InvalidateOwner();
    ReportStatus(kSwitch, TRUE);
    return 1;
}

int CVirtualHandler::SetRotationMode(uint32_t nMode) {
    CPanelVirtualSpeaker* pPanel = FindPanel();
    if (pPanel == nullptr || nMode > 3) {
        return 0;
    }
    const int current = pPanel->GetRotateMode();
    int mode = static_cast<int>(nMode);
    // A second click on the direction that is turning stops it: with current 1 and nMode 1, mode
    // becomes 0 and manual is what gets stored.
    if (IsTurning(current) && mode == current) {
        mode = 0;
        pPanel->SetRotateMode(0);
        SyncModeButtons(TRUE);
    }
    // The page's own endpoint: a hidden page's is not the current one.
    IDriverInstance* pDriver = GetDriverInstance();
    // The four stored modes are written together, 1 for the chosen one and 0 for the rest, so that
    // an older choice does not stay set beside the new one.
    std::vector<DeviceWrite> writes;
    for (const int k : {1, 2, 3, 0}) {
        const int32_t value = mode == k ? 1 : 0;
        writes.push_back([this, pDriver, k, value] {
            return m_nEndpointType != 0
                       ? pDriver->SetControlByType(m_nEndpointType, kModeProperties[k], &value, ValueType::Int0, 4,
                                                   nullptr, 0, 0)
                       : SetInt0(pDriver, kModeProperties[k], value);
        });
    }
    // Refused: the room turns as the device's stored mode says, or as before the click when that
    // cannot be read.
    const int before = pPanel->GetRotateMode();
    if (WriteAllOrShowDevice(writes, [&](BOOL bRedraw) {
            int shown = before;
            for (const int k : {1, 2, 3, 0}) {
                int32_t value = 0;
                void* pValue = &value;
                const int read = m_nEndpointType != 0
                                     ? pDriver->GetControlByType(m_nEndpointType, kModeProperties[k], &pValue,
                                                                 ValueType::Int0, 4, nullptr, 0, 0, 1, 0)
                                     : GetInt0(pDriver, kModeProperties[k], value, Read::Live);
                // One unreadable mode discards what the others said, because a partial answer
                // could show the wrong one.
                if (read != 0) {
                    shown = before;
                    break;
                }
                if (value == 1) {
                    shown = k;
                }
            }
            pPanel->SetRotateMode(shown);
            SyncModeButtons(bRedraw);
        }) != 0) {
        return 0;
    }
    // The panel follows only after the device took all the writes. The buttons are not touched
    // here; Reset and StopRoomRotation call SyncModeButtons afterwards.
    pPanel->SetRotateMode(mode);
    return 0;
}

int CVirtualHandler::ResetSpeakers() {
    IDriverInstance* pDriver = GetDriverInstance();
    CPanelVirtualSpeaker* pPanel = FindPanel();
    // Each speaker's angle, then its distance; which speaker and control each write is of.
    std::vector<DeviceWrite> writes;
    // written[k] describes writes[k], and results[k] is its outcome. A speaker without a distance
    // write has one entry instead of two, so k is not the speaker index.
    std::vector<std::pair<int, const wchar_t*>> written;
    bool bDistance[kRoomSpeakerCount] = {};
    int32_t distances[kRoomSpeakerCount] = {};
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        const int32_t degrees = AngleToDegrees(DefaultSpeakerAngles[i]);
        writes.push_back([pDriver, i, degrees] { return SetInt0(pDriver, SpeakerAngleControlNames[i], degrees); });
        written.emplace_back(i, SpeakerAngleControlNames[i]);
        // Without the device's answer the speaker keeps its distance: 0 is no distance.
        bDistance[i] = Convert(0, kToDistance, kRoomDefaultDb, distances[i]);
        if (bDistance[i]) {
            const int32_t distance = distances[i];
            writes.push_back([pDriver, i, distance] { return SetInt0(pDriver, SpeakerDistanceControlNames[i], distance); });
            written.emplace_back(i, SpeakerDistanceControlNames[i]);
        }
    }
    std::vector<int> results;
    bool refused[kRoomSpeakerCount] = {};
    WriteAllOrShowDevice(writes, [&](BOOL bRedraw) {
        for (size_t k = 0; k < results.size(); ++k) {
            // One refused write is enough: the speaker is then shown as the device holds it, even
            // if its other write went through.
            refused[written[k].first] = refused[written[k].first] || results[k] != 0;
        }
        for (int i = 0; i < kRoomSpeakerCount; ++i) {
            if (refused[i]) {
                ShowDeviceSpeaker(i, bRedraw);
            }
        }
    }, &results);
    for (size_t k = 0; k < results.size(); ++k) {
        if (results[k] == 0) {
            ReportStatus(written[k].second, FALSE);
        }
    }
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        if (refused[i]) {
            continue;
        }
        ShowSpeakerDb(i, kRoomDefaultDb, FALSE);
        if (pPanel != nullptr) {
            // The round trip through whole degrees puts the speaker where a later refresh would:
            // -0.7853975 becomes -45 and then -0.7875.
            const float angle = DegreesToAngle(AngleToDegrees(DefaultSpeakerAngles[i]));
            pPanel->PlaceSpeaker(i, angle, bDistance[i] ? ShownRadius(distances[i]) : pPanel->GetDistance(i));
        }
    }
    InvalidateOwner();
    return 1;
}

void CVirtualHandler::StepVolume(BOOL bUp) {
    const int32_t step = bUp ? 1 : -1;
    IDriverInstance* pDriver = GetDriverInstance();
    CPanelVirtualSpeaker* pPanel = FindPanel();
    // The same lock is held in OnSpeakerAnglesChanged, so a volume step and the angle writes of a
    // turn do not mix.
    CCriticalLockGuard guard(m_RoomLock);
    // The speakers that step, their new levels and distances.
    struct Step {
        int index;
        int32_t db;
        int32_t distance;
    };
    // Filled in step with writes: steps[k], writes[k] and results[k] concern the same speaker,
    // while skipped speakers have no entry.
    std::vector<Step> steps;
    std::vector<DeviceWrite> writes;
    for (int i = 0; i < kRoomSpeakerCount; ++i) {
        int32_t distance = 0;
        GetInt0(pDriver, SpeakerDistanceControlNames[i], distance, Read::Live);
        const int32_t db = DistanceToDb(distance);
        // Each speaker steps from its own level, so differences between speakers last until one
        // reaches a limit. A speaker at kRoomMaxDb is left out of a step up while the others go
        // on.
        const int32_t next = std::clamp(db + step, kRoomMinDb, kRoomMaxDb);
        if (next == db) {
            continue;
        }
        // Without the device's answer nothing of the speaker changes: 0 is no distance.
        int32_t nextDistance = 0;
        if (!Convert(0, kToDistance, next, nextDistance)) {
            continue;
        }
        steps.push_back({i, next, nextDistance});
        writes.push_back([pDriver, i, nextDistance] {
            return SetInt0(pDriver, SpeakerDistanceControlNames[i], nextDistance);
        });
    }
    std::vector<int> results;
    WriteAllOrShowDevice(writes, [&](BOOL bRedraw) {
        for (size_t k = 0; k < results.size(); ++k) {
            if (results[k] != 0) {
                ShowDeviceSpeaker(steps[k].index, bRedraw);
            }
        }
    }, &results);
    for (size_t k = 0; k < results.size(); ++k) {
        if (results[k] != 0) {
            continue;
        }
        ShowSpeakerDb(steps[k].index, steps[k].db, FALSE);
        ReportStatus(SpeakerDistanceControlNames[steps[k].index], FALSE);
        if (pPanel != nullptr) {
            // Only the distance is set, so a step leaves the angles of a turning room alone.
            pPanel->SetSpeakerDistance(steps[k].index, ShownRadius(steps[k].distance));
        }
    }
}

int CVirtualHandler::VolumeUp() {
    StepVolume(TRUE);
    InvalidateOwner();
    return 0;
}

int CVirtualHandler::VolumeDown() {
    StepVolume(FALSE);
    InvalidateOwner();
    return 0;
}

int CVirtualHandler::SetSpeakerPosition(int nIndex, float fAngle, float fRadius, uint32_t bRedraw) {
    // An index outside the room also returns 1, though nothing is written; OnSpeakerMouse
    // therefore checks the index again before it reports.
    if (nIndex < 0 || nIndex >= kRoomSpeakerCount) {
        return 1;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    const int32_t distance = RadiusToDistance(fRadius);
    // The distance follows only an accepted angle.
    if (SetInt0(pDriver, SpeakerAngleControlNames[nIndex], AngleToDegrees(fAngle)) != 0 ||
        SetInt0(pDriver, SpeakerDistanceControlNames[nIndex], distance) != 0) {
        // The angle may already be written when the distance is refused, so both are read back
        // from the device instead of restoring the old place.
        ShowDeviceSpeaker(nIndex, bRedraw != 0);
        return 0;
    }
    // Uses the distance that was written: a speaker dragged to radius 0.3 shows the level of 19,
    // not of 15.
    ShowSpeakerDb(nIndex, DistanceToDb(distance), bRedraw != 0);
    return 1;
}

void CVirtualHandler::ShowDeviceSpeaker(int nIndex, BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    // The device's place, or where the page showed it before when it cannot be read.
    const auto read = [pDriver](const wchar_t* control, int32_t& value) {
        if (GetInt0(pDriver, control, value, Read::Live) != 0) {
            GetInt0(pDriver, control, value, Read::Cache);
        }
    };
    // The defaults remain only when both the live and the cached read fail.
    int32_t degrees = AngleToDegrees(DefaultSpeakerAngles[nIndex]);
    int32_t distance = kUnreadDistance;
    read(SpeakerAngleControlNames[nIndex], degrees);
    read(SpeakerDistanceControlNames[nIndex], distance);
    if (CPanelVirtualSpeaker* pPanel = FindPanel()) {
        pPanel->PlaceSpeaker(nIndex, ShownAngle(degrees), ShownRadius(distance));
    }
    ShowSpeakerDb(nIndex, DistanceToDb(distance), bRedraw);
    InvalidateOwner();
}

int CVirtualHandler::ToggleChannelCopy() {
    int32_t next = 0;
    if (FlipSwitchOrShowDevice(kChannelCopy, [this](int32_t device, BOOL bRedraw) {
            SetButtonCheck(L"ChannelCopy", device != 0, bRedraw);
        }, &next) != 0) {
        return 1;
    }
    ReportStatus(kChannelCopy, FALSE);
    // Only turning the copy on calls this; turning it off leaves the other effect as it is.
    if (next == 1) {
        SwitchOffNeoPc();
    }
    return 1;
}

void CVirtualHandler::StopRoomRotation(UINT nPersist) {
    CPanelVirtualSpeaker* pPanel = FindPanel();
    if (pPanel == nullptr || !IsTurning(pPanel->GetRotateMode())) {
        return;
    }
    // Nonzero also stores manual mode on the device. Zero stops just the panel, so the stored turn
    // starts again with the next RefreshControls while the effect is on.
    if (nPersist != 0) {
        SetRotationMode(0);
    } else {
        pPanel->SetRotateMode(0);
    }
    SyncModeButtons(TRUE);
}

void CVirtualHandler::OnClose() {
    // Closing the page is not a choice of mode, so the stored turn is kept for the next opening.
    StopRoomRotation(0);
}

// ---- listeners ----

BOOL CVirtualHandler::OnButtonClick(const std::wstring& name) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
        if (name == RotationModeButtonNames[mode]) {
            SetRotationMode(mode);
            return TRUE;
        }
    }
    if (name == kSwitchButton) {
        ToggleEnable();
    } else if (name == L"Reset") {
        // The turn ends before the reset, otherwise the room would go on moving the speakers away
        // from their default angles.
        SetRotationMode(0);
        ResetSpeakers();
        SyncModeButtons(TRUE);
    } else if (name == L"BtnSubdB") {
        VolumeDown();
    } else if (name == L"BtnAdddB") {
        VolumeUp();
    } else if (name == L"ChannelCopy") {
        ToggleChannelCopy();
    }
    return TRUE;
}

BOOL CVirtualHandler::OnSpeakerMouse(int nIndex, float fAngle, float fRadius, int nRedraw) {
    // The report follows only an accepted position; after a refusal SetSpeakerPosition has already
    // put the speaker back to the device's place.
    if (SetSpeakerPosition(nIndex, fAngle, fRadius, static_cast<uint32_t>(nRedraw)) != 0 && nIndex >= 0 &&
        nIndex < kRoomSpeakerCount) {
        ReportStatus(SpeakerDistanceControlNames[nIndex], FALSE);
    }
    return TRUE;
}

BOOL CVirtualHandler::OnSpeakerAnglesChanged(const float* pAngles, BOOL bRedraw) {
    if (pAngles == nullptr) {
        return TRUE;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    {
        // The inner block releases the lock before the redraw is requested.
        CCriticalLockGuard guard(m_RoomLock);
        std::vector<DeviceWrite> writes;
        for (int i = 0; i < kRoomSpeakerCount; ++i) {
            const int32_t degrees = AngleToDegrees(pAngles[i]);
            writes.push_back([this, pDriver, i, degrees] {
                return pDriver->SetControlByType(m_nEndpointType, SpeakerAngleControlNames[i], &degrees,
                                                 ValueType::Int0, 4, nullptr, 0, 0);
            });
        }
        // A refused angle: that speaker stands where the device holds it (as before the step when
        // it cannot be read).
        std::vector<int> results;
        WriteAllOrShowDevice(writes, [&](BOOL) {
            for (size_t i = 0; i < results.size(); ++i) {
                // There is exactly one write per speaker, in index order, so i is the speaker
                // index here, unlike in ResetSpeakers.
                if (results[i] != 0) {
                    ShowDeviceSpeaker(static_cast<int>(i), TRUE);
                }
            }
        }, &results);
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i] == 0) {
                ReportStatus(SpeakerAngleControlNames[i], FALSE);
            }
        }
    }
    if (bRedraw) {
        InvalidateOwner();
    }
    return TRUE;
}

void CVirtualHandler::OnSpeakerRotated() {
    // A page without an owner or with a hidden one has nothing to redraw.
    if (m_pOwner == nullptr || !m_pOwner->IsVisible()) {
        return;
    }
    if (CPanelVirtualSpeaker* pPanel = FindPanel()) {
        // PostMessage queues the request and returns, so the turn does not wait for painting. The
        // cast to CLayerWnd* comes before the WPARAM because a base can have another address than
        // the whole object; the receiver has to cast back to that same type.
        m_pOwner->PostMessage(UWM_REDRAW_CONTROL, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(pPanel)), 0);
    }
}
