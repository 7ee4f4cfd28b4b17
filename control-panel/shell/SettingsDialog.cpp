/*
 * Lets the user edit application options and applies them to the running main window. Refresh
 * copies the stored options into members and fills the controls; edits mark the dialog as changed
 * and enable Apply; OK and Apply run CommitSettings, which switches the language and saves.
 * Transparency takes another path: the slider acts on the main window and the stored setting at
 * once, while m_nTransparency keeps the value to go back to on cancel.
 */
#include "SettingsDialog.h"

#include "IMainHandler.h"
#include "VeltraneApp.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDialog.h"
#include "skin/SkinSlider.h"

#include <algorithm>
#include <cmath>

// Each code is the key of the language's display text and also the value stored with its list
// item. The list is filled in this order.
const wchar_t* const kSettingLanguageCodes[18] = {
    L"da-DK", L"de-DE", L"en-US", L"es-ES", L"fr-FR", L"id-ID", L"it-IT", L"ja-JP", L"ko-KR",
    L"nl-NL", L"pt-PT", L"ru-RU", L"sv-SE", L"th-TH", L"tr-TR", L"zh-CN", L"zh-TW", L"ar-AE",
};

namespace {

// Clamping before the cast keeps the value within the range of int.
int ToPercent(double value) {
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

// The application's main window as a skinned dialog, or null.
CxSkinDialog* MainSkinDialog() {
    return dynamic_cast<CxSkinDialog*>(AfxGetMainWnd());
}

// The handler of the application's main window, or null.
CBaseHandler* MainWindowHandler() {
    CxSkinDialog* pMain = MainSkinDialog();
    return pMain != nullptr ? dynamic_cast<CBaseHandler*>(pMain->GetHandler()) : nullptr;
}

} // namespace

// Used while the slider moves, so fractions count: position 4.5 gives level 5.5, then 385 / 9, cut
// to 42. Position 0 gives 77 and position 10 gives 0. NaN and infinity give 0.
int LiveTransparencyOfPosition(float fPosition) {
    if (!std::isfinite(fPosition)) {
        return 0;
    }
    const float level = 10.0f - fPosition;
    // Levels that truncate to 1 or less skip the scaling: position 8.5 gives level 1.5 and returns
    // 1, while position 8 gives level 2 and returns 15.
    if (std::trunc(level) > 1.1f) {
        const float scaled = level * 70.0f;
        return ToPercent(std::trunc(static_cast<double>(scaled) / 9.0));
    }
    return ToPercent(std::trunc(level));
}

// Cuts the position to a whole step before subtracting, so 4.5 counts as 4: level 6, 420 / 9,
// result 46.
int AppliedTransparencyOfPosition(float fPosition) {
    if (!std::isfinite(fPosition)) {
        return 0;
    }
    // The clamp keeps the cast to int defined for very large positions.
    const int level = 10 - static_cast<int>(std::trunc(std::clamp(fPosition, -1000.0f, 1000.0f)));
    if (level > 1.1) {
        return ToPercent(std::trunc(level * 70 / 9.0));
    }
    return ToPercent(level);
}

// Goes from percent back to a whole slider step: 46 gives 414 / 70, cut to 5, so position 4; 0
// gives position 9.
int PositionOfTransparency(int nTransparency) {
    return 9 - static_cast<int>(std::trunc(nTransparency * 9 / 70.0));
}

BOOL CAppSettingHandler::IsControlEnabled(const std::wstring& name) {
    return name == L"Apply" ? m_bChanged : TRUE;
}

void CAppSettingHandler::UpdateApplyButton() {
    if (CxSkinCtrl* pApply = FindControl(L"Apply")) {
        pApply->EnableWindow(IsControlEnabled(L"Apply"), FALSE);
        pApply->Redraw(TRUE);
    }
}

// m_bChanged is not reset here, so Apply keeps reflecting edits that are still pending. The
// members are loaded first because the controls, and the selection in FillLanguageList, are set
// from them.
void CAppSettingHandler::Refresh() {
    CAppSetting* pSetting = theApp.m_pSetting;
    if (pSetting == nullptr) {
        return;
    }
    // The options in effect, whichever controls the document has: OK and Apply store back
    // what a missing control could not change.
    m_bTray = pSetting->m_nSystemTray;
    m_nTransparency = pSetting->m_nUITransparent;
    m_strLanguage = pSetting->m_strLanguage;
    m_bWelcomeDisabled = !pSetting->m_nWelcomeMsg;
    if (CxSkinCtrl* pApply = FindControl(L"Apply")) {
        pApply->EnableWindow(IsControlEnabled(L"Apply"), FALSE);
    }
    // The device and the skin are shown, not chosen: one item, selected, the list disabled.
    auto showReadOnly = [this](const wchar_t* name, void (CAppSettingHandler::*fill)()) {
        if (CxSkinCtrl* pList = FindControl(name)) {
            (this->*fill)();
            if (auto* pCombo = dynamic_cast<IxSkinComboBox*>(pList)) {
                pCombo->SetCurSel(0, TRUE);
            }
            pList->EnableWindow(FALSE, FALSE);
        }
    };
    showReadOnly(L"AudioDevice", &CAppSettingHandler::FillAudioDeviceList);
    if (auto* pTray = dynamic_cast<IxSkinButton*>(FindControl(L"SystemTray"))) {
        pTray->SetCheck(m_bTray, FALSE);
    }
    if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(L"UITransparent"))) {
        pSlider->SetValue(static_cast<float>(PositionOfTransparency(m_nTransparency)), FALSE);
    }
    if (FindControl(L"MultiLanguage") != nullptr) {
        FillLanguageList();
    }
    showReadOnly(L"Skin", &CAppSettingHandler::FillSkinList);
    if (auto* pWelcome = dynamic_cast<IxSkinButton*>(FindControl(L"DisableWelcomeMsg"))) {
        pWelcome->SetCheck(m_bWelcomeDisabled, FALSE);
    }
}

namespace {

// One item with the text as its label and value, when the combo is still empty.
void FillSingleItem(IxSkinComboBox* pCombo, const std::wstring& text) {
    // A filled list is left alone, so repeated calls of Refresh do not add the item twice.
    if (pCombo == nullptr || pCombo->GetCount() != 0) {
        return;
    }
    const int index = pCombo->AddString(text);
    if (index >= 0) {
        pCombo->SetItemValue(index, text);
    }
}

} // namespace

void CAppSettingHandler::FillAudioDeviceList() {
    if (theApp.m_pSetting != nullptr) {
        FillSingleItem(dynamic_cast<IxSkinComboBox*>(FindControl(L"AudioDevice")), theApp.m_pSetting->m_strAudioDevice);
    }
}

void CAppSettingHandler::FillSkinList() {
    if (theApp.m_pSetting != nullptr) {
        FillSingleItem(dynamic_cast<IxSkinComboBox*>(FindControl(L"Skin")), theApp.m_pSetting->m_strSkin);
    }
}

void CAppSettingHandler::FillLanguageList() {
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(FindControl(L"MultiLanguage"));
    if (pCombo == nullptr || pCombo->GetCount() != 0) {
        return;
    }
    int selected = -1;
    for (const wchar_t* code : kSettingLanguageCodes) {
        const std::wstring text = theApp.GetLanguageText(code);
        if (text.empty()) {
            continue;
        }
        const int index = pCombo->AddString(text);
        if (index < 0) {
            continue;
        }
        // The item is addressed by the index AddString returned, not by the loop position, because
        // languages without a text are skipped.
        pCombo->SetItemValue(index, code);
        if (m_strLanguage == code) {
            selected = index;
        }
    }
    if (selected >= 0) {
        pCombo->SetCurSel(selected, TRUE);
    }
}

// Does the switch when the selected code differs from m_strLanguage; with no selection the
// language stays as it is. The setting receives m_strLanguage in either case.
void CAppSettingHandler::ApplyLanguage() {
    CAppSetting* pSetting = theApp.m_pSetting;
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(FindControl(L"MultiLanguage"));
    const int selected = pCombo != nullptr ? pCombo->GetCurSel() : -1;
    if (selected >= 0) {
        const std::wstring code = pCombo->GetItemValue(selected);
        if (code != m_strLanguage) {
            CBaseHandler* pMain = MainWindowHandler();
            CLayerWnd* pMainCanvas = pMain != nullptr ? pMain->GetOwner() : nullptr;
            // Texts back to their keys under the old dictionary, then forward under the new.
            ReapplyLanguageTexts(m_pOwner, FALSE);
            ReapplyLanguageTexts(pMainCanvas, FALSE);
            theApp.LoadLanguageResources(code);
            ReapplyLanguageTexts(m_pOwner, TRUE);
            ReapplyLanguageTexts(pMainCanvas, TRUE);
            if (auto* pMainWindow = dynamic_cast<IMainHandler*>(pMain)) {
                // Runs after the new texts are in place, since the device tooltips are built from
                // the translated tooltip plus the device name.
                pMainWindow->UpdateDeviceListToolTips();
                pMainWindow->ReloadStatusTexts();
                pMainWindow->ReloadPages();
                if (m_pOwner != nullptr) {
                    m_pOwner->Invalidate(TRUE);
                }
            }
            if (CLayerWnd* pCanvas = pMainCanvas != nullptr ? pMainCanvas : m_pOwner) {
                pCanvas->Invalidate(TRUE);
            }
            m_strLanguage = code;
        }
    }
    if (pSetting != nullptr) {
        pSetting->m_strLanguage = m_strLanguage;
    }
}

// Undoes the slider's live effect on both the window and the stored setting. The clamp keeps a
// negative value from turning into a huge unsigned one.
void CAppSettingHandler::RestoreTransparency() {
    if (CxSkinDialog* pMain = MainSkinDialog()) {
        pMain->SetOpacity(static_cast<UINT>(std::clamp(m_nTransparency, 0, 100)), TRUE);
    }
    if (theApp.m_pSetting != nullptr) {
        theApp.m_pSetting->m_nUITransparent = m_nTransparency;
    }
}

void CAppSettingHandler::OnClose() {
    if (m_bChanged) {
        RestoreTransparency();
    }
}

// ApplyLanguage comes first so that the new language is in the settings when they are saved.
// Transparency is not copied here because OnSliderChanged has already stored it.
void CAppSettingHandler::CommitSettings() {
    ApplyLanguage();
    if (CAppSetting* pSetting = theApp.m_pSetting) {
        pSetting->SetSystemTrayEnabled(m_bTray);
        pSetting->m_nWelcomeMsg = !m_bWelcomeDisabled;
        pSetting->SaveSettings();
    }
}

BOOL CAppSettingHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"BtnWinClose" || name == L"Cancel") {
        // Without edits there is nothing to take back, as the slider marks the dialog as changed
        // before it touches the window.
        if (m_bChanged) {
            RestoreTransparency();
        }
        EndOwnerDialog(IDCANCEL);
    } else if (name == L"OK") {
        if (m_bChanged) {
            CommitSettings();
        }
        EndOwnerDialog(IDOK);
    } else if (name == L"Apply") {
        m_bChanged = 0;
        UpdateApplyButton();
        CommitSettings();
        // The applied value becomes the new one to return to, so a later Cancel goes back to it
        // and not to the value loaded by Refresh.
        if (auto* pSlider = dynamic_cast<IxSkinSlider*>(FindControl(L"UITransparent"))) {
            m_nTransparency = AppliedTransparencyOfPosition(pSlider->GetPos());
        }
    } else if (name == L"SystemTray") {
        // Flips the member alone; the option takes effect in CommitSettings.
        m_bChanged = 1;
        UpdateApplyButton();
        m_bTray = !m_bTray;
    } else if (name == L"DisableWelcomeMsg") {
        m_bChanged = 1;
        UpdateApplyButton();
        m_bWelcomeDisabled = !m_bWelcomeDisabled;
    } else {
        return FALSE;
    }
    return TRUE;
}

// The selection is not stored here; ApplyLanguage reads it from the list when the settings are
// committed.
void CAppSettingHandler::OnComboSelChanged(const std::wstring&, int) {
    m_bChanged = 1;
    UpdateApplyButton();
}

// A change of another slider also enables Apply, but returns FALSE and leaves the opacity alone.
BOOL CAppSettingHandler::OnSliderChanged(const std::wstring& name, float fValue, int) {
    m_bChanged = 1;
    UpdateApplyButton();
    if (name != L"UITransparent") {
        return FALSE;
    }
    const int transparency = LiveTransparencyOfPosition(fValue);
    if (CxSkinDialog* pMain = MainSkinDialog()) {
        pMain->SetOpacity(static_cast<UINT>(transparency), TRUE);
    }
    if (theApp.m_pSetting != nullptr) {
        theApp.m_pSetting->m_nUITransparent = transparency;
    }
    return TRUE;
}
