/*
 * Flips channel copy on the driver, then settles the value of GFSControl to match.
 * ToggleChannelCopy does this for both SetEnable and the button, and tells separately whether the
 * first write went through, because the click handler acts on that alone. Refresh reads the
 * driver's values, decides whether the page is greyed, stores the shared flag and has
 * ShowChannelCopy paint it.
 */
#include "ParolinHandler.h"

#include "PageControls.h"

#include "skin/SkinCtrl.h"

using namespace page_controls;

namespace {

constexpr const wchar_t* kChannelCopy = L"Enable_Channel_COPY_LFX";
constexpr const wchar_t* kGfs = L"GFSControl";
constexpr const wchar_t* kHeadphoneSpeaker = L"Enable_KORDAX_HPSPK_LFX";
constexpr const wchar_t* kVirtualRoom = L"Enable_SS_LFX";
constexpr const wchar_t* kSwitchButton = L"BtnEnablePL";

// HideDiagrams works from this list, so it must hold each name DiagramOf can return, or an old
// diagram would stay visible.
const wchar_t* const kDiagrams[] = {L"Diagram_PL_4", L"Diagram_PL_6", L"Diagram_PL_8"};

void ShowControl(CxSkinCtrl* pCtrl, BOOL bVisible) {
    if (pCtrl != nullptr) {
        pCtrl->SetVisible(bVisible, FALSE);
    }
}

} // namespace

uint32_t CParolinHandler::s_bChannelCopyOn = 0;

CParolinHandler::CParolinHandler() : CParolinHandler(L"ParolinHandler") {}

CParolinHandler::CParolinHandler(const wchar_t* handlerName) { m_strName = handlerName; }

const wchar_t* CParolinHandler::DiagramOf(int channels) {
    switch (channels) {
    case 2:
    case 8:
        return L"Diagram_PL_8";
    case 4:
        return L"Diagram_PL_4";
    case 6:
        return L"Diagram_PL_6";
    default:
        return nullptr;
    }
}

int CParolinHandler::SetEnable() {
    BOOL bCopyWritten = FALSE;
    return ToggleChannelCopy(bCopyWritten);
}

int CParolinHandler::ToggleChannelCopy(BOOL& bCopyWritten) {
    IDriverInstance* pDriver = GetDriverInstance();
    // The helper receives the flag itself, and the code below reads it as the new state once the
    // result is 0.
    bCopyWritten = FlipSwitchOrShowDevice(kChannelCopy, s_bChannelCopyOn, [this](int32_t device, BOOL bRedraw) {
        ShowChannelCopy(device != 0, bRedraw);
    }) == 0;
    if (!bCopyWritten) {
        return 0;
    }
    const int32_t value = static_cast<int32_t>(s_bChannelCopyOn);
    if (value != 0) {
        // Channel copy takes GFS from the headphone-speaker effect.
        int32_t gfs = 0;
        GetInt(pDriver, kGfs, gfs, Read::LiveNoCache);
        // A GFS of 0 leaves nothing to take, so that is success without a write. With 1, the
        // result is whether writing 0 succeeded.
        return gfs == 0 ? 1 : SetInt(pDriver, kGfs, 0) == 0;
    }
    // Off: the headphone-speaker effect, when on, gets GFS back.
    int32_t headphoneSpeaker = 0;
    const int read = GetInt(pDriver, kHeadphoneSpeaker, headphoneSpeaker, Read::LiveNoCache);
    if (headphoneSpeaker == 0) {
        // Nothing is handed back when the effect is off, so the result rests on the read alone: 1
        // if it worked, 0 if it failed.
        return read == 0;
    }
    return SetInt(pDriver, kGfs, 1) == 0;
}

BOOL CParolinHandler::OnButtonClick(const std::wstring& name) {
    if (name == kSwitchButton) {
        BOOL bCopyWritten = FALSE;
        // The result is dropped on purpose of the flag: a failed GFS write still leaves channel
        // copy changed, which has to be reported and shown.
        ToggleChannelCopy(bCopyWritten);
        // A refused switch changed nothing on the device, so nothing is reported, and the page
        // keeps what the write showed.
        if (bCopyWritten) {
            ReportStatus(kChannelCopy, TRUE);
            Refresh();
        } else {
            InvalidateOwner();
        }
    } else if (name == L"ChannelsSetting") {
        PostOpenSurroundPage();
    }
    return TRUE;
}

void CParolinHandler::Refresh() {
    IDriverInstance* pDriver = GetDriverInstance();
    const int channels = ReadChannelCount();
    int32_t virtualRoom = 0;
    int32_t headphoneSpeaker = 0;
    GetInt(pDriver, kVirtualRoom, virtualRoom);
    // Into the cache too, so the change query agrees with the page afterwards.
    GetInt(pDriver, kHeadphoneSpeaker, headphoneSpeaker);
    // Two channels with both effects at 0 grey the page; two channels with either effect on, or
    // six channels, do not.
    ShowGreyContent(headphoneSpeaker == 0 && channels == 2 && virtualRoom == 0);

    int32_t copy = 0;
    GetInt(pDriver, kChannelCopy, copy);
    s_bChannelCopyOn = copy != 0 ? 1 : 0;
    ShowChannelCopy(s_bChannelCopyOn != 0, FALSE);
    InvalidateOwner();
}

void CParolinHandler::ShowChannelCopy(BOOL bOn, BOOL bRedraw) {
    SetButtonCheck(kSwitchButton, bOn, bRedraw);
    ShowControl(FindControl(L"Diagram_PL_Off"), !bOn);
    EnableControl(L"Parolin_Logo_Image", bOn);
    // All diagrams are hidden first because the channel count may have changed since the last
    // paint, say from 6 to 4. For a count without a diagram none is shown, even with channel copy
    // on.
    HideDiagrams();
    if (const wchar_t* diagram = DiagramOf(ReadChannelCount())) {
        ShowControl(FindControl(diagram), bOn);
    }
}

void CParolinHandler::HideDiagrams() {
    for (const wchar_t* name : kDiagrams) {
        ShowControl(FindControl(name), FALSE);
    }
}

BOOL CParolinHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    // The checks stop at the first change found. A further driver value used by Refresh would need
    // its own check here, or a change in it would go unnoticed.
    return IsIntChanged(pDriver, kChannelCopy) || IsIntChanged(pDriver, kHeadphoneSpeaker) ||
           IsInt16Changed(pDriver, L"DevChannelNumControl") || IsIntChanged(pDriver, kVirtualRoom);
}
