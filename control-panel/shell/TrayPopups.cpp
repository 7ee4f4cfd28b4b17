#include "TrayPopups.h"

#include "IMainHandler.h"
#include "MasterOutputs.h"
#include "resource.h"

#include "markup/ApiPublic.h"
#include "skin/LayerWnd.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinObject.h"
#include "skin/SkinSlider.h"

#include "afx/afxwin.h"

#include <algorithm>
#include <cmath>

IMainHandler* CSystemTrayHandler::MainWindowHandler() {
    auto* pMain = dynamic_cast<CxSkinObject*>(AfxGetMainWnd());
    return pMain != nullptr ? dynamic_cast<IMainHandler*>(pMain->GetHandler()) : nullptr;
}

void CSystemTrayHandler::PostCommand(UINT nId) {
    if (m_pOwner != nullptr) {
        m_pOwner->PostMessage(WM_COMMAND, nId, 0);
    }
}

void CSystemTrayHandler::RefreshTrayPopup(BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    const BOOL bActive = pDriver != nullptr && pDriver->IsMainRenderActive();
    if (CxSkinCtrl* pMute = FindControl(L"SpeakerMute")) {
        // The popup may stay open while the endpoint comes back: enabled again with it.
        pMute->EnableWindow(bActive, FALSE);
        if (bActive) {
            // Where no output's mute can be read the button keeps what it showed.
            BOOL bRead = FALSE;
            const BOOL bMuted = AreAllOutputsMuted(pDriver, FailedMuteRead::Muted, &bRead);
            if (auto* pButton = dynamic_cast<IxSkinButton*>(pMute); pButton != nullptr && bRead) {
                pButton->SetCheck(bMuted, TRUE);
            }
        }
        if (bRedraw) {
            pMute->Redraw(TRUE);
        }
    }
    if (CxSkinCtrl* pVolume = FindControl(L"SpeakerVol")) {
        pVolume->EnableWindow(bActive, FALSE);
        if (bActive) {
            IMainHandler* pMain = MainWindowHandler();
            if (auto* pSlider = dynamic_cast<IxSkinSlider*>(pVolume); pSlider != nullptr && pMain != nullptr) {
                pSlider->SetValue(pMain->GetMasterVolume() * 100.0f, TRUE);
            }
        }
        if (bRedraw) {
            pVolume->Redraw(TRUE);
        }
    }
}

BOOL CSystemTrayHandler::OnButtonClick(const std::wstring& name) {
    if (name != L"SpeakerMute") {
        return TRUE;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    auto* pButton = dynamic_cast<IxSkinButton*>(FindControl(L"SpeakerMute"));
    // The button turned over with the click: what it showed before is the opposite.
    const BOOL bShown = pButton != nullptr && !pButton->GetCheck();
    std::vector<int> results;
    // Where an output refused, the button shows the outputs as the device holds them, or as
    // before the click when none can be read.
    WriteAllOrShowDevice(AllOutputsMuteWrites(pDriver, AreAllOutputsMuted(pDriver, FailedMuteRead::Muted) ? 0 : 1),
                         [&](BOOL bRedraw) {
                             BOOL bRead = FALSE;
                             const BOOL bMuted = AreAllOutputsMuted(pDriver, FailedMuteRead::Muted, &bRead);
                             if (pButton != nullptr) {
                                 pButton->SetCheck(bRead ? bMuted : bShown, bRedraw);
                             }
                         },
                         &results);
    if (std::find(results.begin(), results.end(), 0) == results.end()) {
        return TRUE;
    }
    if (IMainHandler* pMain = MainWindowHandler()) {
        pMain->SyncMasterMute();
        pMain->RefreshCurrentPage();
    }
    return TRUE;
}

BOOL CSystemTrayHandler::OnSliderChanged(const std::wstring&, float fValue, int) {
    IMainHandler* pMain = MainWindowHandler();
    // Without the main window there is no master volume to move from; a position that is no
    // number moves nothing.
    if (pMain == nullptr || !std::isfinite(fValue)) {
        return TRUE;
    }
    const float before = pMain->GetMasterVolume();
    std::vector<int> results;
    // Refused: the slider shows the master volume the device reports.
    WriteAllOrShowDevice(AllOutputVolumeShiftWrites(GetDriverInstance(), fValue / 100.0f - before, kMasterWriteOrder),
                         [&](BOOL bRedraw) {
                             // The volume before the move where the device reports none.
                             const float device = pMain->GetMasterVolume();
                             if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(L"SpeakerVol"))) {
                                 pSlider->SetValue(device * 100.0f, bRedraw);
                             }
                         }, &results);
    if (std::find(results.begin(), results.end(), 0) == results.end()) {
        return TRUE;
    }
    pMain->SyncMasterVolume();
    pMain->RefreshCurrentPage();
    return TRUE;
}

void CSystemTrayHandler::OnMenuCommand(const std::wstring&, int, const std::wstring& itemName) {
    auto* pMain = dynamic_cast<IMainHandler*>(GetMainHandler());
    if (itemName == L"OpenMainWnd") {
        if (pMain != nullptr) {
            pMain->OpenMainWindow();
        }
    } else if (itemName == L"VolumeControl") {
        CApiPublic::OpenVolumeMixer();
    } else if (itemName == L"WindowMediaPlayer") {
        CApiPublic::OpenMediaPlayer();
    } else if (itemName == L"SoundRecorder") {
        CApiPublic::OpenSoundRecorder();
    } else if (itemName == L"MultimediaProperties") {
        CApiPublic::OpenSoundControlPanel();
    } else if (itemName == L"ASIO") {
        if (pMain != nullptr) {
            pMain->ShowAsioPanel();
        }
    } else if (itemName == L"Settings") {
        PostCommand(ID_APP_SETTINGS);
    } else if (itemName == L"AppClose") {
        if (pMain != nullptr) {
            pMain->OpenMainWindow();
        }
        if (IMainHandler* pWindow = MainWindowHandler()) {
            pWindow->OnDeviceNotify(0, ID_APP_CLOSE);
        }
        PostCommand(ID_APP_CLOSE);
    }
}
