/*
 * Fills the panel from live driver reads and later tells whether the device has moved away from
 * what was shown. Refresh runs the Update methods in turn. Reads made for showing go through
 * ReadShown, which also updates the driver's cache; IsAvailable compares live values with that
 * cache and leaves it alone, so the cache is the link between drawing and change detection.
 * UpdateForControl redoes just the part that depends on one control. The tables tie property
 * controls, skin controls and features together, and IsEffectOn holds the rows whose state depends
 * on more than their own control.
 */
#include "PanelStatus.h"

#include "markup/TextFormat.h"
#include "skin/SkinCtrl.h"

#include "device/DriverInstance.h"

#include <cstring>
#include <vector>

// Order matters: the kRow constants below and kFirstRenderStatusItem address rows by position, so
// a row inserted or moved here shifts them. Rows 12 and 13 name the same control and are told
// apart in IsEffectOn.
const StatusItemRow kStatusItemTable[kStatusItemCount] = {
    {L"Enable_MICECHO", L"SQ", L"Karaoke"},
    {L"Enable_MAGICVOICE", L"MV", L"QuibMagicVoice"},
    {L"Enable_MICARRAY_LFX", L"BF", L"BeamForming"},
    {L"Enable_ENC_LFX", L"ENC", L"ENC"},
    {L"Enable_AEC_LFX", L"AEC", L"AEC"},
    {L"NR_Enable", L"NR", L"NoiseReduction"},
    {L"Enable_EQ_GFX", L"EQ", L"EQ"},
    {L"Enable_RFX_GFX", L"EM", L"EM"},
    {L"Enable_SS_LFX", L"RKT", L"Virtual"},
    {L"Enable_KEYSHIFT_GFX", L"KS", L"Karaoke"},
    {L"Enable_VOCALCANCEL_GFX", L"VF", L"Karaoke"},
    {L"Enable_BM_GFX", L"DR", L"Dorvex"},
    {L"Enable_KORDAX_HPSPK_LFX", L"QSS", L"QuibSurroundSpeakers"},
    {L"Enable_KORDAX_HPSPK_LFX", L"QSH", L"QuibSurroundHeadPhone"},
    {L"EnableVirtualSurroundEffect", L"VirtualQuibSurroundHP", L"VirtualQuibSurroundHeadPhone"},
    {L"Enable_Channel_COPY_LFX", L"PLX", L"Parolin"},
    {L"Enable_GLINTAR_LFX", L"GL", L"QuibGlintar"},
    {L"Enable_VIRTUALBASS_LFX", L"DB", L"QuibDynamicBass"},
    {L"Enable_ADAPTIVEVOLUME_GFX", L"HQZ", L"QuibSmartVolume"},
    {L"Enable_VOICECLARITY_LFX", L"VC", L"QuibVoiceClarity"},
    {L"Enable_SURRSENS_LFX", L"SS", L"DTSSS"},
    {L"Enable_NEOPC_LFX", L"Neo:PC", L"DTSNeoPC"},
    {L"DTSInteractiveControl", L"Interactive", L"IsSupportDTSInteractive"},
};

namespace {

// Row indices with a rule of their own.
constexpr int kRowMicEcho = 0;
constexpr int kRowSpeakersSurround = 12;
constexpr int kRowHeadPhoneSurround = 13;
constexpr int kRowSurroundSensation = 20;
constexpr int kRowNeoPc = 21;

constexpr const wchar_t* kMagicVoice = L"Enable_MAGICVOICE";
constexpr const wchar_t* kUseHeadPhone = L"KORDAX_HPSPK_USEHP";
constexpr const wchar_t* kChannelCount = L"DevChannelNumControl";
constexpr const wchar_t* kSampleRate = L"DevSampleRateControl";

struct ChannelLayoutRow {
    const wchar_t* count;
    const wchar_t* control;
};
// Counts are kept as text because UpdateChannelLayout compares them with formatted numbers. The
// first row also supplies the place for the visible label, so it has to stay first.
const ChannelLayoutRow kChannelLayoutTable[] = {{L"2", L"2"}, {L"4", L"4"}, {L"6", L"5.1"}, {L"8", L"7.1"}};
const wchar_t* const kLayoutSeparators[] = {L"2/", L"4/", L"5.1/"};

struct MethodTextRow {
    const wchar_t* kind;
    const wchar_t* text;
};
// Searched by exact kind name; a kind without a row leaves the text control as it was.
const MethodTextRow kMethodTextTable[] = {
    {L"Speaker", L"Speakers Out"}, {L"SpeakerQuarter", L"Speakers Out"}, {L"DesktopSpeaker", L"Speakers Out"},
    {L"HeadPhone", L"HeadPhone"},  {L"FrontHeadPhone", L"HeadPhone"},    {L"Headset", L"Headset"},
    {L"SPDIFOut", L"SPDIF Out"},   {L"HDMI", L"HDMI"},                   {L"MicIn", L"Mic In"},
    {L"FrontMic", L"Mic In"},      {L"SPDIFIn", L"SPDIF In"},            {L"SPDIFInRCA", L"SPDIF In"},
    {L"LineIn", L"Line in"},       {L"StereoMix", L"Stereo Mix"},        {L"DesktopMic", L"Desktop Mic"},
};

struct WrapPanelRow {
    const wchar_t* label;
    const wchar_t* names;
    const wchar_t* panel;
};
// The order of the names is the order of placement. "MV" is absent because UpdateWrapLayout places
// it together with "SQ".
const WrapPanelRow kWrapPanelTable[] = {
    {L"Out", L"EQ|EM|RKT|DR|KS|VF|QSS|QSH|VirtualQuibSurroundHP|GL|DB|HQZ|VC|PLX", L"OutWrapPanel"},
    {L"In", L"SQ|ENC|AEC|BF|NR", L"InWrapPanel"},
    {L"dts", L"SS|Neo:PC|Interactive", L"DTSWrapPanel"},
};
constexpr int kWrapRows = 3;
constexpr int kWrapColumnWidth = 25;

struct SampleRateUnitRow {
    const wchar_t* rate; // hundreds of Hz
    const wchar_t* control;
};
const SampleRateUnitRow kSampleRateUnitTable[] = {{L"441", L"KHz2"}, {L"480", L"KHz3"}, {L"882", L"KHz2"},
                                                  {L"960", L"KHz3"}, {L"1764", L"KHz"}, {L"1920", L"KHz2"}};

bool IsCaptureRow(int row) { return row < kFirstRenderStatusItem; }

// Cuts at each bar: "EQ|EM" gives two names, and text without a bar comes back as one part.
std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find(L'|', start);
        parts.push_back(text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start));
        if (bar == std::wstring::npos) {
            return parts;
        }
        start = bar + 1;
    }
}

// Reads of the panel: integers on the default endpoints. size 2 reads a 16-bit value.
enum class Endpoint { Render, Capture };

struct Read {
    int result;
    // Set to 0 by ReadDefault unless the result is Ok, so values can be compared without testing
    // the result first.
    int32_t value;
};

// The driver takes a pointer to the destination pointer, hence p. The two cache flags are passed
// through: 1, 0 reads the device and records the value; 0, 1 reads the cache; 0, 0 reads the
// device and leaves the cache alone. Without a driver the result is Failed.
Read ReadDefault(IDriverInstance* pDriver, Endpoint which, const wchar_t* control, uint32_t size, int updateCache,
                 int fromCache) {
    if (pDriver == nullptr) {
        return {ControlResult::Failed, 0};
    }
    unsigned char buffer[4] = {};
    void* p = buffer;
    const int result = which == Endpoint::Render
                           ? pDriver->GetControlOnDefaultRender(control, &p, ValueType::Int, size, nullptr, 0, 0,
                                                                updateCache, fromCache)
                           : pDriver->GetControlOnDefaultCapture(control, &p, ValueType::Int, size, nullptr, 0, 0,
                                                                 updateCache, fromCache);
    int32_t value = 0;
    // A two-byte read is copied into a 16-bit variable and widened from there, which keeps its
    // sign and ignores the other half of the buffer.
    if (size == 2) {
        int16_t v16 = 0;
        std::memcpy(&v16, buffer, sizeof v16);
        value = v16;
    } else {
        std::memcpy(&value, buffer, sizeof value);
    }
    return {result, result == ControlResult::Ok ? value : 0};
}

// A read for showing: live, the cache updated.
Read ReadShown(IDriverInstance* pDriver, Endpoint which, const wchar_t* control, uint32_t size = 4) {
    return ReadDefault(pDriver, which, control, size, 1, 0);
}

// The device against the last read: live without touching the cache, then the cache. A value
// the panel never read (a cache miss) has nothing to differ from.
bool DefaultChanged(IDriverInstance* pDriver, const wchar_t* control, uint32_t size) {
    // The cache is asked first so that a miss ends the test without a device read. A failed live
    // read counts as 0 and therefore reports a change when the cached value was nonzero.
    const Read cached = ReadDefault(pDriver, Endpoint::Render, control, size, 0, 1);
    if (cached.result == ControlResult::CacheMiss) {
        return false;
    }
    const Read live = ReadDefault(pDriver, Endpoint::Render, control, size, 0, 0);
    return live.value != cached.value;
}

// The same test for an endpoint type instead of the default playback endpoint. pDriver must not be
// null; IsAvailable checks it before calling.
bool TypeChanged(IDriverInstance* pDriver, int type, const wchar_t* control) {
    int32_t live = 0;
    int32_t cached = 0;
    void* p = &cached;
    const int cachedResult =
        pDriver->GetControlByType(static_cast<uint32_t>(type), control, &p, ValueType::Int, 4, nullptr, 0, 0, 0, 1);
    if (cachedResult == ControlResult::CacheMiss) {
        return false;
    }
    if (cachedResult != ControlResult::Ok) {
        cached = 0;
    }
    // p still points at cached from the first read; without this line the live value would
    // overwrite the cached one and live would stay 0.
    p = &live;
    if (pDriver->GetControlByType(static_cast<uint32_t>(type), control, &p, ValueType::Int, 4, nullptr, 0, 0, 0, 0) !=
        ControlResult::Ok) {
        live = 0;
    }
    return live != cached;
}

} // namespace

CPanelStatusHandler::CPanelStatusHandler() { m_strName = L"PanelStatus"; }

// Works in hundreds of hertz, so anything below 100 Hz is dropped: 176400 becomes 1764 and gives
// "176.4", while 11025 becomes 110 and gives "11".
std::wstring CPanelStatusHandler::FormatRate(long rate) {
    const long r = rate / 100;
    if (r % 10 != 0) {
        return FormatString(L"%ld.%d", r / 10, static_cast<int>(r % 10));
    }
    return FormatString(L"%ld", r / 10);
}

// UpdateWrapLayout has to follow UpdateIndicators, because it packs the controls by the visibility
// set there.
void CPanelStatusHandler::Refresh() {
    UpdateMethodTexts();
    UpdateChannelLayout();
    UpdateSampleRate();
    UpdateIndicators();
    UpdateWrapLayout();
    InvalidateOwner();
}

void CPanelStatusHandler::UpdateMethodTexts() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const std::pair<const wchar_t*, std::wstring> methods[] = {
        {L"Render_Method", pDriver->GetDefaultRenderTypeName()},
        {L"Capture_Method", pDriver->GetDefaultCaptureTypeName()},
    };
    for (const auto& [control, kind] : methods) {
        CxSkinCtrl* pText = FindControl(control);
        if (pText == nullptr) {
            continue;
        }
        if (kind.empty()) {
            pText->SetText(L"");
            continue;
        }
        for (const MethodTextRow& row : kMethodTextTable) {
            if (kind == row.kind) {
                pText->SetText(row.text);
                break;
            }
        }
    }
}

// Falls back to stereo when the read fails, so the layout and the channel-dependent indicators
// still get a count. The value is two bytes wide, and IsAvailable has to compare it at the same
// size.
int CPanelStatusHandler::GetChannelCount() {
    const Read count = ReadShown(GetDriverInstance(), Endpoint::Render, kChannelCount, 2);
    return count.result == ControlResult::Ok ? count.value : 2;
}

// Shows the label of the maximum layout and enables it when the current count equals that maximum.
// With a maximum of 8 and 6 channels in use, "7.1" is visible but disabled. Without a driver the
// maximum becomes "0", which matches no row, so the labels are hidden.
void CPanelStatusHandler::UpdateChannelLayout() {
    IDriverInstance* pDriver = GetDriverInstance();
    const std::wstring current = FormatString(L"%d", GetChannelCount());
    const std::wstring maximum =
        FormatString(L"%d", pDriver != nullptr ? static_cast<int>(pDriver->GetMaxChannelCount(0)) : 0);
    RECT place{};
    bool placeKnown = false;
    for (const ChannelLayoutRow& row : kChannelLayoutTable) {
        CxSkinCtrl* pLabel = FindControl(row.control);
        if (pLabel == nullptr) {
            continue;
        }
        // The first label's rectangle is taken before a label is moved, and the visible label is
        // then put there. If the skin lacks the first label, placeKnown stays false and the others
        // keep their own places.
        if (row.control == kChannelLayoutTable[0].control) {
            pLabel->GetRect(&place);
            placeKnown = true;
        }
        const bool shown = maximum == row.count;
        pLabel->SetVisible(shown, TRUE);
        pLabel->EnableWindow(current == row.count, FALSE);
        if (shown && placeKnown) {
            pLabel->MoveWindow(&place, FALSE);
        }
    }
    for (const wchar_t* name : kLayoutSeparators) {
        if (CxSkinCtrl* pSeparator = FindControl(name)) {
            pSeparator->SetVisible(FALSE, TRUE);
        }
    }
}

// Sets the number and its unit control together. At 44100 Hz the key is "441", so "KHz2" is shown
// beside "44.1". A rate without a row, such as 32000, hides the units but still prints "32". A
// failed read hides the units and clears the number.
void CPanelStatusHandler::UpdateSampleRate() {
    const Read rate = ReadShown(GetDriverInstance(), Endpoint::Render, kSampleRate);
    CxSkinCtrl* pValue = FindControl(L"KHzVaule");
    if (rate.result != ControlResult::Ok) {
        for (const SampleRateUnitRow& row : kSampleRateUnitTable) {
            if (CxSkinCtrl* pUnit = FindControl(row.control)) {
                pUnit->SetVisible(FALSE, FALSE);
            }
        }
        if (pValue != nullptr) {
            pValue->SetText(L"");
        }
        return;
    }
    const long hundreds = static_cast<long>(rate.value) / 100;
    const std::wstring key = FormatString(L"%ld", hundreds);
    const wchar_t* shown = nullptr;
    for (const SampleRateUnitRow& row : kSampleRateUnitTable) {
        if (key == row.rate) {
            shown = row.control;
            break;
        }
    }
    for (const SampleRateUnitRow& row : kSampleRateUnitTable) {
        CxSkinCtrl* pUnit = FindControl(row.control);
        if (pUnit == nullptr) {
            continue;
        }
        // Compares control names, not rows, because rates share controls: at 44100 Hz the later
        // row for 882 also names "KHz2" and would hide it again if rows were compared.
        if (shown != nullptr && std::wcscmp(row.control, shown) == 0) {
            pUnit->SetVisible(TRUE, FALSE);
        } else {
            pUnit->SetVisible(FALSE, FALSE);
        }
    }
    if (pValue != nullptr) {
        pValue->SetText(FormatRate(static_cast<long>(rate.value)));
    }
}

// Joins the default endpoint's kind and the row's feature into one name: kind "MicIn" with row 5
// asks for "MicInNoiseReduction". Without a driver or a default kind the answer is FALSE, which
// hides the indicator.
BOOL CPanelStatusHandler::IsStatusItemSupported(int row) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    const std::wstring kind =
        IsCaptureRow(row) ? pDriver->GetDefaultCaptureTypeName() : pDriver->GetDefaultRenderTypeName();
    if (kind.empty()) {
        return FALSE;
    }
    return pDriver->IsFeatureSupported(kind + kStatusItemTable[row].feature) != 0;
}

// Starts from the row's own control, where a failed read counts as off, and then applies the extra
// condition some rows have.
BOOL CPanelStatusHandler::IsEffectOn(int row) {
    IDriverInstance* pDriver = GetDriverInstance();
    const StatusItemRow& item = kStatusItemTable[row];
    if (IsCaptureRow(row)) {
        const Read on = ReadShown(pDriver, Endpoint::Capture, item.control);
        if (on.result == ControlResult::Ok && on.value != 0) {
            return TRUE;
        }
        // The "SQ" indicator stands for two effects, so the magic voice lights it too when the
        // row's own control is off.
        if (row == kRowMicEcho) {
            const Read voice = ReadShown(pDriver, Endpoint::Capture, kMagicVoice);
            return voice.result == ControlResult::Ok && voice.value != 0;
        }
        return FALSE;
    }
    const Read on = ReadShown(pDriver, Endpoint::Render, item.control);
    if (on.result != ControlResult::Ok || on.value == 0) {
        return FALSE;
    }
    switch (row) {
    case kRowSpeakersSurround:
    case kRowHeadPhoneSurround: {
        const Read useHeadPhone = ReadShown(pDriver, Endpoint::Render, kUseHeadPhone);
        if (useHeadPhone.result != ControlResult::Ok) {
            return FALSE;
        }
        // With value 1 the left side is true, so row 13 is lit and row 12 is not; with 0 it is the
        // other way round. The two are thus not lit together.
        return (useHeadPhone.value == 1) == (row == kRowHeadPhoneSurround);
    }
    // This row and the next split on the channel count: with 2 channels "SS" can be lit, with 6
    // "Neo:PC" can.
    case kRowSurroundSensation:
        return GetChannelCount() < 3;
    case kRowNeoPc:
        return GetChannelCount() > 2;
    default:
        return TRUE;
    }
}

void CPanelStatusHandler::UpdateIndicators() {
    for (int row = 0; row < kStatusItemCount; ++row) {
        CxSkinCtrl* pIndicator = FindControl(kStatusItemTable[row].indicator);
        if (pIndicator == nullptr) {
            continue;
        }
        const BOOL offered = IsStatusItemSupported(row);
        pIndicator->SetVisible(offered, TRUE);
        // The state of an indicator that is not offered is neither read nor changed, which saves
        // device reads for effects nobody sees.
        if (offered) {
            pIndicator->EnableWindow(IsEffectOn(row), FALSE);
        }
    }
}

// Fills each panel column by column, three rows deep, and skips hidden controls so that no gaps
// remain. In a panel 60 high a row is 20: of five visible controls the first three stand at x 0
// with y 0, 20 and 40, the fourth at 25, 0 and the fifth at 25, 20.
void CPanelStatusHandler::UpdateWrapLayout() {
    for (const WrapPanelRow& wrap : kWrapPanelTable) {
        CxSkinCtrl* pPanel = FindControl(wrap.panel);
        int rowHeight = 0;
        if (pPanel != nullptr) {
            RECT rc{};
            pPanel->GetRect(&rc);
            rowHeight = (rc.bottom - rc.top) / kWrapRows;
        }
        int x = 0;
        int row = 0;
        bool anyPlaced = false;
        for (const std::wstring& name : Split(wrap.names)) {
            CxSkinCtrl* pControl = FindControl(name);
            const bool shown = pControl != nullptr && pControl->IsVisible();
            // The magic-voice indicator shares the singing-echo indicator's slot, and takes it
            // alone when the skin has no "SQ".
            CxSkinCtrl* pPartner = nullptr;
            if (name == L"SQ") {
                pPartner = FindControl(L"MV");
                if (pPartner != nullptr && !pPartner->IsVisible()) {
                    pPartner = nullptr;
                }
            }
            if (!shown && pPartner == nullptr) {
                continue;
            }
            const int y = row * rowHeight;
            if (pControl != nullptr) {
                pControl->SetPos(x, y);
            }
            if (pPartner != nullptr) {
                pPartner->SetPos(x, y);
            }
            anyPlaced = true;
            if (++row == kWrapRows) {
                row = 0;
                x += kWrapColumnWidth;
            }
        }
        if (CxSkinCtrl* pLabel = FindControl(wrap.label)) {
            pLabel->SetVisible(anyPlaced, TRUE);
        }
    }
}

// The first argument is unused. The control name must match exactly; a name that no branch or
// table row knows changes nothing.
void CPanelStatusHandler::UpdateForControl(const std::wstring&, const std::wstring& control) {
    if (control.empty()) {
        Refresh();
        return;
    }
    // The indicators are updated as well because IsEffectOn lights "SS" and "Neo:PC" by the
    // channel count.
    if (control == kChannelCount) {
        UpdateChannelLayout();
        UpdateIndicators();
        if (CxSkinCtrl* pLabel = FindControl(L"7.1")) {
            pLabel->Redraw(FALSE);
        }
        return;
    }
    if (control == kSampleRate) {
        UpdateSampleRate();
        if (CxSkinCtrl* pValue = FindControl(L"KHzVaule")) {
            pValue->Redraw(FALSE);
        }
        return;
    }
    CxSkinCtrl* pLast = nullptr;
    // The loop does not stop at a match, since one control can have several rows:
    // Enable_KORDAX_HPSPK_LFX updates both "QSS" and "QSH".
    for (int row = 0; row < kStatusItemCount; ++row) {
        if (control != kStatusItemTable[row].control) {
            continue;
        }
        if (CxSkinCtrl* pIndicator = FindControl(kStatusItemTable[row].indicator)) {
            pIndicator->EnableWindow(IsEffectOn(row), FALSE);
            pLast = pIndicator;
        }
    }
    if (pLast != nullptr) {
        pLast->Redraw(FALSE);
    }
}

void CPanelStatusHandler::ReloadTexts() {
    if (m_pOwner != nullptr) {
        ReapplyLanguageTexts(m_pOwner, TRUE);
    }
}

// Returns at the first difference found. The comparisons do not update the cache, so a difference
// is reported again on the next call until a read for showing has recorded the new value.
BOOL CPanelStatusHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    if (DefaultChanged(pDriver, kChannelCount, 2) || DefaultChanged(pDriver, kSampleRate, 4)) {
        return TRUE;
    }
    const int captureType = pDriver->GetEndpointTypeByPrefix(pDriver->GetDefaultCaptureTypeName());
    const int renderType = pDriver->GetEndpointTypeByPrefix(pDriver->GetDefaultRenderTypeName());
    for (int row = 0; row < kStatusItemCount; ++row) {
        // An indicator the skin lacks or the endpoint does not offer is not on display, so a
        // change of its control is no reason to refresh.
        if (FindControl(kStatusItemTable[row].indicator) == nullptr || !IsStatusItemSupported(row)) {
            continue;
        }
        const int type = IsCaptureRow(row) ? captureType : renderType;
        if (TypeChanged(pDriver, type, kStatusItemTable[row].control)) {
            return TRUE;
        }
        // IsEffectOn consults further controls for rows 0, 12 and 13, so a change in one of those
        // alone can alter an indicator. A control newly consulted there needs a test here too; the
        // channel count is already covered above.
        if (row == kRowMicEcho && TypeChanged(pDriver, type, kMagicVoice)) {
            return TRUE;
        }
        if ((row == kRowSpeakersSurround || row == kRowHeadPhoneSurround) && TypeChanged(pDriver, type, kUseHeadPhone)) {
            return TRUE;
        }
    }
    return FALSE;
}
