// CMainHandler: the master volume and mute over the seven output endpoint types, and the quick
// effect switches of the default endpoints.
#include "MainHandler.h"

#include "MasterOutputs.h"
#include "PanelStatus.h"
#include "UIMessages.h"
#include "VeltraneApp.h"

#include "markup/TextFormat.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <cmath>

namespace {

// Both controls are read on the main render endpoint by IsMasterChanged, which compares the live
// value with the cached one.
const wchar_t* const kVolumeControl = L"VolumeScalarControl";
const wchar_t* const kMuteControl = L"MuteControl";
constexpr int32_t kMasterChannel = -1;
// Volume scalars closer together than this count as equal: 0.500 against 0.501 is no change, while
// 0.50 against 0.51 is one.
constexpr float kVolumeEpsilon = 0.0019f;

// The volume pages whose mute follows the master mute.
const wchar_t* const kOutputVolumePages[7] = {L"SpeakerVol",  L"HeadPhoneVol",      L"SPDIFOutVol",
                                              L"HeadsetVol",  L"SpeakerQuarterVol", L"DesktopSpeakerVol",
                                              L"FrontHeadPhoneVol"};

// The member pointer lets one wrapper serve both GetControl and GetControlOnDefaultRender. The
// driver's result is passed through, and callers here take 0 as success. The wrapper does not
// initialise value, so the caller presets what a failed read should leave behind.
int ReadInt(int (IDriverInstance::*read)(const std::wstring&, void**, uint32_t, uint32_t, void**, uint32_t, uint32_t,
                                         int, int),
            IDriverInstance* pDriver, const wchar_t* control, int32_t& value, int updateCache, int fromCache) {
    void* pValue = &value;
    return (pDriver->*read)(control, &pValue, ValueType::Int, sizeof(value), nullptr, 0, 0, updateCache, fromCache);
}

// A quick switch: its button, the endpoint it works on and its control.
struct QuickSwitch {
    const wchar_t* button;
    bool capture; // default capture endpoint, else default render
    const wchar_t* control;
    const wchar_t* featureSuffix; // null: shown whatever the device offers
};
// The position of a row carries meaning. SyncQuickSwitches walks rows 0 and 1 as the render
// switches, ToggleQuickSwitch treats row 0 and row 2 specially, and the ToggleSmartVolume,
// ToggleGx and ToggleEnc calls pass the index as a constant. A new or moved row needs those places
// changed too.
const QuickSwitch kQuickSwitches[3] = {
    {L"EnableSmartVol", false, L"Enable_SMART_VOLUME_GFX", L"HQZ"},
    {L"EnableGX", false, L"EXControl", L"EX"},
    {L"EnableENC", true, L"Enable_ENC_LFX", nullptr},
};

// A null control and a control of another class both give null, so callers need a single test.
CxSkinButton* AsButton(CxSkinCtrl* pCtrl) {
    return dynamic_cast<CxSkinButton*>(pCtrl);
}

} // namespace

// A device that reports no output's volume leaves the volume last read.
float CMainHandler::GetMasterVolume() {
    float volume = 0.0f;
    // m_fMasterVolume is overwritten only after a successful read. The value is a scalar that
    // callers multiply by 100 for the slider, so 0.35 shows as 35.
    if (ReadLoudestOutputVolume(GetDriverInstance(), volume)) {
        m_fMasterVolume = volume;
    }
    return m_fMasterVolume;
}

// Moves the outputs by the distance between the slider and the current master volume rather than
// setting them to one value. With the master at 0.40 and the slider dragged to 55, the shift
// handed on is 0.55 - 0.40 = 0.15. The return value tells whether the slider belonged to this
// handler, not whether the device took the change.
BOOL CMainHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return name == L"SpeakerVol";
    }
    // This has to be read before any write, because the shift is measured from it. It also comes
    // before the name test, so a move of another slider refreshes m_fMasterVolume as well.
    const float master = GetMasterVolume();
    if (name != L"SpeakerVol") {
        return FALSE;
    }
    // NaN is caught first because std::clamp works by comparisons, which are false for NaN, and
    // would let it through. Other values are limited, so 130 becomes 100.
    const float position = std::isnan(fValue) ? 0.0f : std::clamp(fValue, 0.0f, 100.0f);
    auto* pSlider = dynamic_cast<IxSkinSlider*>(FindMainControl(L"SpeakerVol"));
    // A device that did not take the volumes as given: the slider shows what it reports, or the
    // volume before the move when it reports none.
    const auto showDevice = [&](BOOL bRedraw) {
        const float reported = GetMasterVolume() * 100.0f;
        // Half a point of tolerance keeps rounding in the device from nudging the slider under the
        // user's hand: 54.8 reported for 55 is left alone, 40 reported for 55 moves the slider
        // back.
        if (std::fabs(reported - position) >= 0.5f) {
            m_nMasterPosition = static_cast<int>(reported);
            if (pSlider != nullptr) {
                pSlider->SetValue(reported, bRedraw);
            }
        }
    };
    std::vector<int> results;
    // A result of 0 means the writes went through. Even then the volumes are read back, since the
    // device may have settled on something other than what was asked.
    if (WriteAllOrShowDevice(AllOutputVolumeShiftWrites(pDriver, position / 100.0f - master, kMasterSliderWriteOrder),
                             showDevice, &results) == 0) {
        showDevice(TRUE);
    }
    // The list holds one code for each write, with 0 for one that was accepted. Without a single 0
    // no output changed, and an open volume page has nothing new to show.
    if (std::find(results.begin(), results.end(), 0) == results.end()) {
        return TRUE;
    }
    if (m_pCurrentPage != nullptr && m_strCurrentPage.find(L"Vol") != std::wstring::npos && m_pOwner != nullptr) {
        // Posted instead of called, so the page refreshes from the message loop after this slider
        // event has returned.
        m_pOwner->PostMessage(UWM_REFRESH_HANDLER, reinterpret_cast<WPARAM>(GetCurrentPageHandler()), 0);
    }
    return TRUE;
}

// Does not report whether any output could be read. A caller that needs to know passes a third
// argument to AreAllOutputsMuted, as ToggleMasterMute does.
BOOL CMainHandler::IsAllMuted() {
    return AreAllOutputsMuted(GetDriverInstance(), FailedMuteRead::OnlyNoEndpoint);
}

void CMainHandler::ToggleMasterMute() {
    IDriverInstance* pDriver = GetDriverInstance();
    // Taken before the writes because it serves twice: it decides the direction of the click, and
    // it is what the button falls back to when the outputs cannot be read afterwards. If it is
    // FALSE, next is 1 and the click mutes.
    const BOOL bBefore = IsAllMuted();
    const int32_t next = bBefore ? 0 : 1;
    CxSkinButton* pMute = AsButton(FindMainControl(L"SpeakerMute"));
    std::vector<int> results;
    // Where an output refused it, the button shows the outputs as the device holds them, or as
    // before the click when none can be read.
    if (WriteAllOrShowDevice(AllOutputsMuteWrites(pDriver, next), [&](BOOL bRedraw) {
            BOOL bRead = FALSE;
            const BOOL bMuted = AreAllOutputsMuted(pDriver, FailedMuteRead::OnlyNoEndpoint, &bRead);
            if (pMute != nullptr) {
                pMute->SetCheck(bRead ? bMuted : bBefore, bRedraw);
            }
        }, &results) == 0 && pMute != nullptr) {
        pMute->SetCheck(next, TRUE);
    }
    // As with the slider, a page refresh is worth doing only if at least one output accepted the
    // write.
    if (std::find(results.begin(), results.end(), 0) == results.end()) {
        return;
    }
    // The page must match one of the seven names exactly, a narrower test than the search for
    // "Vol" used after a slider move. The refresh here runs at once and is not posted.
    if (m_pCurrentPage != nullptr &&
        std::find_if(std::begin(kOutputVolumePages), std::end(kOutputVolumePages),
                     [this](const wchar_t* page) { return m_strCurrentPage == page; }) != std::end(kOutputVolumePages)) {
        if (IHandler* pPage = GetCurrentPageHandler()) {
            pPage->Refresh();
        }
    }
}

// Brings just the mute button in line with the device. Without an active main render endpoint the
// button is disabled and its check mark stays as it was.
void CMainHandler::SyncMasterMute() {
    CxSkinCtrl* pMute = FindMainControl(L"SpeakerMute");
    if (pMute == nullptr) {
        return;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->IsMainRenderActive() == 0) {
        pMute->EnableWindow(FALSE, FALSE);
        return;
    }
    pMute->EnableWindow(TRUE, FALSE);
    if (CxSkinButton* pButton = AsButton(pMute)) {
        pButton->SetCheck(IsAllMuted(), TRUE);
    }
}

// The slider's counterpart of SyncMasterMute. It leaves m_nMasterPosition alone;
// SyncMasterControls is the one to call when that position must be recorded too.
void CMainHandler::SyncMasterVolume() {
    CxSkinCtrl* pSlider = FindMainControl(L"SpeakerVol");
    if (pSlider == nullptr) {
        return;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->IsMainRenderActive() == 0) {
        pSlider->EnableWindow(FALSE, FALSE);
        return;
    }
    pSlider->EnableWindow(TRUE, FALSE);
    if (auto* pSkinSlider = dynamic_cast<IxSkinSlider*>(pSlider)) {
        pSkinSlider->SetValue(GetMasterVolume() * 100.0f, TRUE);
    }
}

// Tests the endpoint once for both controls, changes their state with redrawing turned off, then
// redraws each control a single time if asked. Either control may be absent from the window.
void CMainHandler::SyncMasterControls(BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    const BOOL active = pDriver != nullptr && pDriver->IsMainRenderActive() != 0;
    if (CxSkinCtrl* pMute = FindMainControl(L"SpeakerMute")) {
        if (!active) {
            pMute->EnableWindow(FALSE, FALSE);
        } else {
            pMute->EnableWindow(TRUE, FALSE);
            if (CxSkinButton* pButton = AsButton(pMute)) {
                pButton->SetCheck(IsAllMuted(), FALSE);
            }
        }
        if (bRedraw != 0) {
            pMute->Redraw(FALSE);
        }
    }
    if (CxSkinCtrl* pSlider = FindMainControl(L"SpeakerVol")) {
        if (active) {
            pSlider->EnableWindow(TRUE, FALSE);
            const float v = GetMasterVolume() * 100.0f;
            // Recorded as a truncated whole number, 40.7 as 40, because OnVolumeChanged later
            // compares it with a reading truncated the same way.
            m_nMasterPosition = static_cast<int>(v);
            if (auto* pSkinSlider = dynamic_cast<IxSkinSlider*>(pSlider)) {
                pSkinSlider->SetValue(v, FALSE);
            }
        } else {
            pSlider->EnableWindow(FALSE, FALSE);
        }
        if (bRedraw != 0) {
            pSlider->Redraw(FALSE);
        }
    }
}

// Updates the master controls and an open volume page under m_Lock. The return value says whether
// a page was refreshed, not whether the volume differed.
BOOL CMainHandler::OnVolumeChanged() {
    CCriticalLockGuard guard(m_Lock);
    SyncMasterControls(TRUE);
    BOOL refreshed = FALSE;
    if (m_strCurrentPage.find(L"Vol") != std::wstring::npos && m_pCurrentPage != nullptr) {
        if (IHandler* pPage = GetCurrentPageHandler()) {
            pPage->Refresh();
            refreshed = TRUE;
        }
    }
    // Before Vista the volume is read once more after the update. If 40 was recorded and the
    // device now gives 0.47, then 47 differs from 40 and another notification is posted, so a
    // change that arrived during the update is picked up. A reading equal to the recorded number
    // posts nothing.
    if (!theApp.IsVistaOrLater() && static_cast<int>(GetMasterVolume() * 100.0f) != m_nMasterPosition &&
        m_pOwner != nullptr) {
        m_pOwner->PostMessage(UWM_VOLUME_CHANGED, 0, 0);
    }
    return refreshed;
}

// Before Vista this compares the device with the cache, first for mute and then for volume. If
// neither differs, or on later systems, the answer comes from an open volume page.
BOOL CMainHandler::IsMasterChanged() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver != nullptr && !theApp.IsVistaOrLater()) {
        int32_t live = 0;
        int32_t cached = 0;
        void* pLive = &live;
        void* pCached = &cached;
        // The last two arguments are the cache update and the read from cache. Neither call
        // updates the cache, so asking does not make the difference disappear. Both variables
        // start at 0, so reads that leave them untouched compare as unchanged.
        pDriver->GetControlOnMainRender(kMuteControl, &pLive, ValueType::Int0, 4, nullptr, 0, 0, 0, 0);
        pDriver->GetControlOnMainRender(kMuteControl, &pCached, ValueType::Int0, 4, nullptr, 0, 0, 0, 1);
        if (live != cached) {
            return TRUE;
        }
        if (FindMainControl(L"SpeakerVol") != nullptr && pDriver->IsMainRenderActive() != 0) {
            float liveVolume = 0.0f;
            float cachedVolume = 0.0f;
            int32_t channel = kMasterChannel;
            void* pArg = &channel;
            void* pLiveVolume = &liveVolume;
            void* pCachedVolume = &cachedVolume;
            pDriver->GetControlOnMainRender(kVolumeControl, &pLiveVolume, ValueType::Float, 4, &pArg,
                                            ValueType::Int0, 4, 0, 0);
            pDriver->GetControlOnMainRender(kVolumeControl, &pCachedVolume, ValueType::Float, 4, &pArg,
                                            ValueType::Int0, 4, 0, 1);
            if (std::fabs(liveVolume - cachedVolume) >= kVolumeEpsilon) {
                return TRUE;
            }
        }
    }
    IHandler* pPage = GetCurrentPageHandler();
    // For page handlers too, IsAvailable serves as the test for changes, as it does in
    // QueryChanges.
    if (pPage != nullptr && pPage->GetName().find(L"VolHandler") != std::wstring::npos) {
        return pPage->IsAvailable();
    }
    return FALSE;
}

// Flips one quick switch and then brings the button and panels into line. nRow indexes
// kQuickSwitches directly and must be 0, 1 or 2.
void CMainHandler::ToggleQuickSwitch(int nRow) {
    const QuickSwitch& row = kQuickSwitches[nRow];
    CxSkinButton* pButton = AsButton(FindMainControl(row.button));
    IDriverInstance* pDriver = GetDriverInstance();
    if (pButton == nullptr || pDriver == nullptr) {
        return;
    }
    const std::wstring typeName = row.capture ? pDriver->GetDefaultCaptureTypeName() : pDriver->GetDefaultRenderTypeName();
    const auto type = static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(typeName));
    // A live read, or the cached value (what the window last read or wrote).
    const auto read = [&](int32_t& value, int fromCache) {
        void* pValue = &value;
        // A live read also stores its value in the cache; a read from the cache must not.
        const int update = fromCache != 0 ? 0 : 1;
        return nRow == 0 ? pDriver->GetControlOnDefaultRender(row.control, &pValue, ValueType::Int, 4, nullptr, 0, 0,
                                                              update, fromCache)
                         : pDriver->GetControlByType(type, row.control, &pValue, ValueType::Int, 4, nullptr, 0, 0,
                                                     update, fromCache);
    };
    int32_t shown = 0;
    // The cached value has to be fetched first. The live read below updates the cache, and in the
    // other order the state from before the click would be lost.
    read(shown, 1);
    int32_t value = 0;
    read(value, 0);
    // The direction comes from the device, not from the button. If the effect was switched on
    // elsewhere while the button still shows off, the live value is 1 and the click switches it
    // off.
    const int32_t next = value == 0 ? 1 : 0;
    // Refused: the button shows the state the device kept (as before the click when it cannot
    // be read back), and nothing that follows a switch runs.
    if (WriteAllOrShowDevice({[&] {
                                 return pDriver->SetControlByType(type, row.control, &next, ValueType::Int,
                                                                  sizeof(next), nullptr, 0, 0);
                             }},
                             [&](BOOL bRedraw) {
                                 int32_t kept = shown;
                                 // A failed read may have touched kept, so it is set back to the
                                 // cached state explicitly.
                                 if (read(kept, 0) != 0) {
                                     kept = shown;
                                 }
                                 pButton->SetCheck(kept != 0, bRedraw);
                             }) != 0) {
        return;
    }
    if (pButton->GetCheck() != next) {
        pButton->SetCheck(next, TRUE);
    }
    // The key joins the endpoint type and the control, for example "Speaker.EXControl". With
    // FALSE, UpdateStatus does nothing while the status panel is visible, so the key matters to
    // the profile panel.
    const std::wstring key = FormatString(L"%s.%s", typeName.c_str(), row.control);
    UpdateStatus(key.c_str(), FALSE);
    if (nRow != 2) {
        return;
    }
    if (IHandler* pPage = GetCurrentPageHandler()) {
        pPage->Refresh();
    }
    // Called directly because the UpdateStatus call above passed FALSE and so skipped the status
    // panel.
    if (auto* pStatus = dynamic_cast<CPanelStatusHandler*>(m_pStatusHandler)) {
        pStatus->UpdateForControl(std::wstring(), row.control);
    }
    // The prompt belongs to switching on; switching off never shows it.
    if (next == 1 && theApp.m_pSetting != nullptr && theApp.m_pSetting->m_nENCPromptMsg != 0) {
        theApp.ShowEncPromptDialog();
    }
}

void CMainHandler::ToggleSmartVolume() {
    ToggleQuickSwitch(0);
}

void CMainHandler::ToggleGx() {
    ToggleQuickSwitch(1);
}

void CMainHandler::ToggleEnc() {
    ToggleQuickSwitch(2);
}

// Shows, hides and checks the two render switches according to the default render endpoint. The
// capture row stays out of the loop: its feature suffix is null and could not be formatted with
// %s.
void CMainHandler::SyncQuickSwitches(BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const std::wstring typeName = pDriver->GetDefaultRenderTypeName();
    const auto type = static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(typeName));
    for (int nRow = 0; nRow < 2; ++nRow) {
        const QuickSwitch& row = kQuickSwitches[nRow];
        CxSkinButton* pButton = AsButton(FindMainControl(row.button));
        if (pButton == nullptr) {
            continue;
        }
        // The feature name is the type followed by the suffix, such as "SpeakerHQZ". Without a
        // default render endpoint the type name is empty and the button is hidden as for an
        // unsupported feature.
        if (typeName.empty() ||
            pDriver->IsFeatureSupported(FormatString(L"%s%s", typeName.c_str(), row.featureSuffix)) == 0) {
            if (pButton->IsVisible()) {
                pButton->SetVisible(FALSE, bRedraw);
            }
            continue;
        }
        pButton->SetVisible(TRUE, bRedraw);
        int32_t value = 0;
        void* pValue = &value;
        // A live read that also updates the cache, so IsAvailable stops reporting this control as
        // changed once the button is in step.
        if (pDriver->GetControlOnDefaultRender(row.control, &pValue, ValueType::Int, 4, nullptr, 0, 0, 1, 0) == 0) {
            // The value is reduced to TRUE or FALSE before comparing; a raw 2 would differ from a
            // checked button on each pass.
            if (pButton->GetCheck() != (value != 0 ? TRUE : FALSE)) {
                pButton->SetCheck(value != 0 ? TRUE : FALSE, bRedraw);
            }
        } else {
            // With no readable state to show, the effect is written as off and the button is
            // cleared to match.
            const int32_t off = 0;
            pDriver->SetControlByType(type, row.control, &off, ValueType::Int, sizeof(off), nullptr, 0, 0);
            if (pButton->GetCheck()) {
                pButton->SetCheck(FALSE, bRedraw);
            }
        }
    }
}

// Answers whether a quick switch's control differs between device and cache. QueryChanges uses it
// to decide whether SyncQuickSwitches has to run.
BOOL CMainHandler::IsAvailable() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return FALSE;
    }
    auto differs = [pDriver](const wchar_t* control) {
        int32_t live = 0;
        int32_t cached = 0;
        // The cache is not updated here; otherwise the second read would return the value just
        // fetched and no difference could be seen.
        ReadInt(&IDriverInstance::GetControlOnDefaultRender, pDriver, control, live, 0, 0);
        ReadInt(&IDriverInstance::GetControlOnDefaultRender, pDriver, control, cached, 0, 1);
        return live != cached;
    };
    std::wstring typeName = pDriver->GetDefaultRenderTypeName();
    if (typeName.empty()) {
        return FALSE;
    }
    if (pDriver->IsFeatureSupported(typeName + L"HQZ") != 0 && differs(L"Enable_SMART_VOLUME_GFX")) {
        return TRUE;
    }
    // The type name is asked for again, so this test follows the default endpoint of the moment.
    typeName = pDriver->GetDefaultRenderTypeName();
    return !typeName.empty() && pDriver->IsFeatureSupported(typeName + L"EX") != 0 && differs(L"EXControl");
}

// Keeps effects that depend on each other consistent on the current endpoint. With
// Enable_KORDAX_HPSPK_LFX on, GFSControl must be the opposite of the channel copy; with it off,
// channel copy may be cleared on a two-channel device.
void CMainHandler::EnforceEffectRules() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    auto read = [pDriver](const wchar_t* control, int32_t& value) {
        // Zeroed first, so a control that cannot be read counts as off where the caller ignores
        // the result.
        value = 0;
        return ReadInt(&IDriverInstance::GetControl, pDriver, control, value, 0, 0);
    };
    auto write = [pDriver](const wchar_t* control, int32_t value) {
        return pDriver->SetControl(control, &value, ValueType::Int, sizeof(value), nullptr, 0, 0);
    };
    int32_t headphoneSpeaker = 0;
    read(L"Enable_KORDAX_HPSPK_LFX", headphoneSpeaker);
    if (headphoneSpeaker != 0) {
        int32_t copy = 0;
        if (read(L"Enable_Channel_COPY_LFX", copy) != 0) {
            return;
        }
        int32_t gfs = 0;
        if (read(L"GFSControl", gfs) == 0) {
            // Copy 1 with GFS 1 writes 0, and copy 0 with GFS 0 writes 1. Where the two already
            // differ nothing is written.
            if (copy != 0 && gfs != 0) {
                write(L"GFSControl", 0);
            } else if (copy == 0 && gfs == 0) {
                write(L"GFSControl", 1);
            }
        }
        return;
    }
    int32_t channels = 0;
    int32_t virtualSpeakers = 0;
    read(L"DevChannelNumControl", channels);
    read(L"Enable_SS_LFX", virtualSpeakers);
    // A failed channel read leaves 0, which is not 2, so nothing is changed on a device whose
    // channel count is unknown.
    if (channels == 2 && virtualSpeakers == 0) {
        int32_t copy = 0;
        if (read(L"Enable_Channel_COPY_LFX", copy) == 0 && copy != 0) {
            write(L"Enable_Channel_COPY_LFX", 0);
            UpdateStatus(L"Enable_Channel_COPY_LFX", TRUE);
        }
    }
}
