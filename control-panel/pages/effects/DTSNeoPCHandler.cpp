/*
 * Connects the page's switch, mode buttons and two sliders to four integer device controls and
 * derives a small diagram from the slider positions. User events enter through OnButtonClick and
 * OnSliderChanged, which write to the device; a refused write runs a callback that puts the skin
 * control back. Refresh goes the other way, from the device to the controls, once the multichannel
 * gate lets it. UpdateDiagram takes its input from the sliders and not from the device, so it has
 * to run after they have been positioned.
 */
#include "DTSNeoPCHandler.h"

#include "LevelEffectPage.h"
#include "PageControls.h"

#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinShape.h"
#include "skin/SkinSlider.h"

using namespace page_controls;

const wchar_t* const CSpeakerDTSNeoPCHandler::kControls[kControlCount] = {
    L"BtnEnableDTSNeoPC", L"NeoPC_Logo", L"BtnMusicMode", L"BtnMovieMode", L"CenterGain", L"Dimension",
    L"BtnReset",          L"Fan",        L"Shape",        L"FanNarrow",    L"FanWide",    L"CircleFront",
    L"CircleBack",        L"Circle",     L"Speaker_L",    L"Speaker_C",    L"Speaker_W",  L"Speaker_R",
    L"Speaker_Ls",        L"Speaker_Rs", L"Speaker_Lb",   L"Speaker_Rb",   L"Speaker_Head",
};

namespace {

constexpr const wchar_t* kSwitch = L"Enable_NEOPC_LFX";
constexpr const wchar_t* kMode = L"NEOPC_MODE";
constexpr const wchar_t* kCenterGain = L"NEOPC_SLIDER_CENTERGAIN";
constexpr const wchar_t* kDimension = L"NEOPC_SLIDER_DIMENSION";
constexpr int32_t kMusic = 1;
constexpr int32_t kMovie = 0;

// What IsAvailable compares in addition to the switch itself.
const wchar_t* const kParameters[] = {kMode, kCenterGain, kDimension};

} // namespace

CSpeakerDTSNeoPCHandler::CSpeakerDTSNeoPCHandler() { m_strName = L"SpeakerDTSNeoPC"; }

void CSpeakerDTSNeoPCHandler::InitDefaults(uint32_t endpointType) {
    const IntDefault defaults[] = {
        {kSwitch, 0}, {kMode, kMovie}, {kCenterGain, kDefaultCenterGain}, {kDimension, kDefaultDimension}};
    WriteDefaultsWhenGateFails(endpointType, kSwitch, defaults, sizeof defaults / sizeof defaults[0]);
}

int CSpeakerDTSNeoPCHandler::FanAngle(float fPosition, int nMaximum) {
    if (nMaximum <= 0) {
        // Avoids dividing by zero and gives the same angle as position 0.
        return 90;
    }
    const float m = static_cast<float>(nMaximum);
    // The opening shrinks linearly over 80 degrees and keeps a floor of 10. With a maximum of 10,
    // position 5 gives 5 * 80 / 10 + 10 = 50 degrees.
    return TruncateSliderValue((m - fPosition) * 80.0f / m + 10.0f);
}

double CSpeakerDTSNeoPCHandler::ShapeFocus(float fPosition, int nMaximum) {
    if (nMaximum <= 0) {
        return 1.0;
    }
    const double n = nMaximum;
    // Computed in double so the fraction survives: position 7 of 10 gives 0.3.
    return (n - static_cast<double>(fPosition)) / n;
}

// ---- showing the device ----

void CSpeakerDTSNeoPCHandler::Refresh() {
    // When the gate fails the controls are left as they are, but the owner is still repainted.
    if (ApplyMultichannelGate()) {
        UpdateControls(TRUE);
    }
    InvalidateOwner();
}

void CSpeakerDTSNeoPCHandler::UpdateControls(BOOL bReadEnable) {
    IDriverInstance* pDriver = GetDriverInstance();
    // ToggleEnable passes FALSE here because the check button has already turned over with the
    // click.
    if (bReadEnable) {
        if (auto* pSwitch = dynamic_cast<IxSkinButton*>(FindControl(kControls[0]))) {
            int32_t on = 0;
            GetInt(pDriver, kSwitch, on);
            pSwitch->SetCheck(on != 0, TRUE);
        }
    }
    // Starts at 1 because index 0 is the switch, which stays usable while the effect is off.
    for (size_t i = 1; i < kControlCount; ++i) {
        UpdateControlEnable(kControls[i], FALSE);
    }
    int32_t mode = 0;
    if (GetInt(pDriver, kMode, mode) == 0) {
        // Any mode other than kMusic selects the movie button, so an unexpected device value still
        // shows a choice.
        if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(mode == kMusic ? L"BtnMusicMode" : L"BtnMovieMode"))) {
            pRadio->CheckInGroup(FALSE);
        }
    }
    // A slider whose value cannot be read keeps its position.
    for (const auto& [slider, control] : {std::pair{L"CenterGain", kCenterGain}, std::pair{L"Dimension", kDimension}}) {
        auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider));
        int32_t value = 0;
        if (pSlider != nullptr && GetInt(pDriver, control, value) == 0) {
            pSlider->SetValue(static_cast<float>(value), FALSE);
        }
    }
    // Comes after the sliders are set, since the fan and shape are computed from their positions.
    UpdateDiagram(FALSE);
}

void CSpeakerDTSNeoPCHandler::UpdateDiagram(BOOL bRedraw) {
    auto* pGain = dynamic_cast<IxSkinSlider*>(FindControl(L"CenterGain"));
    CxSkinCtrl* pFan = FindControl(L"Fan");
    if (pGain != nullptr && pFan != nullptr) {
        // The slider's own maximum scales the angle, so a different range in the skin needs no
        // change here.
        pFan->SetClipAngle(FanAngle(pGain->GetPos(), pGain->GetMaximum()), FALSE);
    }
    auto* pDimension = dynamic_cast<IxSkinSlider*>(FindControl(L"Dimension"));
    auto* pShape = dynamic_cast<CxSkinShape*>(FindControl(L"Shape"));
    if (pDimension != nullptr && pShape != nullptr) {
        pShape->SetGradientFocus(ShapeFocus(pDimension->GetPos(), pDimension->GetMaximum()));
    }
    if (bRedraw && pShape != nullptr) {
        pShape->Redraw(FALSE);
    }
}

BOOL CSpeakerDTSNeoPCHandler::IsControlEnabled(const std::wstring& name) {
    if (name == kControls[0]) {
        return TRUE;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    int32_t on = 0;
    // A switch that cannot be read counts as off, which disables everything but the switch button.
    if (GetInt(pDriver, kSwitch, on) != 0 || on == 0) {
        return FALSE;
    }
    if (name == L"NeoPC_Logo" || name == L"BtnMusicMode" || name == L"BtnMovieMode") {
        return TRUE;
    }
    int32_t mode = 0;
    // The remaining controls need a readable mode equal to kMusic; a failed read disables them
    // just as movie mode does.
    return GetInt(pDriver, kMode, mode) == 0 && mode == kMusic;
}

BOOL CSpeakerDTSNeoPCHandler::IsAvailable() {
    return IsSwitchedEffectChanged(kSwitch, kParameters, sizeof kParameters / sizeof kParameters[0]);
}

// ---- the user's changes ----

int CSpeakerDTSNeoPCHandler::ToggleEnable() {
    int32_t value = 0;
    // Refused: the check button, which flipped itself, shows the device again.
    if (FlipSwitchOrShowDevice(kSwitch, [this](int32_t device, BOOL bRedraw) {
            SetButtonCheck(kControls[0], device != 0, bRedraw);
        }, &value) != 0) {
        return 1;
    }
    // Runs after the device has accepted the new value, so a refused switch leaves channel copy
    // alone.
    if (value == 1) {
        SwitchOffChannelCopy();
    }
    UpdateControls(FALSE);
    InvalidateOwner();
    ReportStatus(kSwitch, TRUE);
    return 1;
}

void CSpeakerDTSNeoPCHandler::SetMode(int32_t mode) {
    // Refused: the group shows the device's mode again.
    if (WriteOrShowDevice(kMode, mode, ShownInt(kMode, kMusic), [this](int32_t device, BOOL bRedraw) {
            if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(FindControl(device == kMusic ? L"BtnMusicMode" : L"BtnMovieMode"))) {
                pRadio->CheckInGroup(bRedraw);
            }
        }) != 0) {
        InvalidateOwner();
        return;
    }
    // The mode decides in IsControlEnabled whether gain, dimension and diagram are usable, so the
    // enabled states must be worked out again.
    UpdateControls(FALSE);
    InvalidateOwner();
    ReportStatus(kMode, FALSE);
}

int CSpeakerDTSNeoPCHandler::WriteSlider(const wchar_t* slider, const wchar_t* control, uint32_t value, BOOL bNotify) {
    const auto showSlider = [this, slider](int32_t device, BOOL bRedraw) {
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
            pSlider->SetValue(static_cast<float>(device), bRedraw);
        }
    };
    // The callback runs on a refusal and moves the slider back to the value it is given, so the
    // thumb does not stay at the refused position.
    if (WriteOrShowDevice(control, static_cast<int32_t>(value), ShownInt(control), showSlider) != 0) {
        return 0;
    }
    // The flag controls the report alone; the value has been written either way.
    if (bNotify) {
        ReportStatus(control, FALSE);
    }
    return 1;
}

int CSpeakerDTSNeoPCHandler::SetCenterGain(uint32_t value, BOOL bNotify) {
    return WriteSlider(L"CenterGain", kCenterGain, value, bNotify);
}

int CSpeakerDTSNeoPCHandler::SetDimension(uint32_t value, BOOL bNotify) {
    return WriteSlider(L"Dimension", kDimension, value, bNotify);
}

int CSpeakerDTSNeoPCHandler::Reset() {
    for (const auto& [slider, value] : {std::pair{L"CenterGain", kDefaultCenterGain}, std::pair{L"Dimension", kDefaultDimension}}) {
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(slider))) {
            // The sliders move before the writes. If a write is then refused, WriteSlider moves
            // its slider back to the device's value; the opposite order would cover that
            // correction with the default.
            pSlider->SetValue(static_cast<float>(value), TRUE);
        }
    }
    SetCenterGain(kDefaultCenterGain, TRUE);
    SetDimension(kDefaultDimension, TRUE);
    // Drawn last so that it follows the final slider positions, including one restored after a
    // refusal.
    UpdateDiagram(TRUE);
    return 1;
}

BOOL CSpeakerDTSNeoPCHandler::OnButtonClick(const std::wstring& name) {
    if (name == kControls[0]) {
        ToggleEnable();
    } else if (name == L"BtnMusicMode") {
        SetMode(kMusic);
    } else if (name == L"BtnMovieMode") {
        SetMode(kMovie);
    } else if (name == L"BtnReset") {
        Reset();
    } else if (name == L"ChannelsSetting") {
        PostOpenSettingPage();
    }
    return TRUE;
}

BOOL CSpeakerDTSNeoPCHandler::OnSliderChanged(const std::wstring& name, float fValue, int nFlag) {
    const auto value = static_cast<uint32_t>(TruncateSliderValue(fValue));
    // Changes with any other flag are written to the device without a status report.
    const BOOL bNotify = nFlag == 1;
    if (name == L"CenterGain") {
        SetCenterGain(value, bNotify);
    } else if (name == L"Dimension") {
        SetDimension(value, bNotify);
    }
    // Runs after the write, so a refused change draws the diagram from the restored position.
    UpdateDiagram(TRUE);
    return TRUE;
}
