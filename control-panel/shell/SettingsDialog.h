// CAppSettingHandler: the handler of the settings dialog "Dialog_AppSetting". It shows the
// audio device and the skin, and edits copies of the language, tray and welcome-message
// options, written back to the settings record and setting.ini by OK (when something changed)
// or Apply. The transparency slider acts on the main window at once and is put back by Cancel,
// the window's close button, or the main dialog closing its child dialogs.
#pragma once

#include "BaseHandler.h"

#include <string>

// The 18 language codes offered, in list order.
extern const wchar_t* const kSettingLanguageCodes[18];

// The transparency slider (positions 0..10, 10 = opaque) and the UITransparent percentage:
// the value applied while the slider moves, the value committed by Apply, and the position
// shown for a stored value. Results stay within 0..100.
int LiveTransparencyOfPosition(float fPosition);
int AppliedTransparencyOfPosition(float fPosition);
int PositionOfTransparency(int nTransparency);

class CAppSettingHandler : public CBaseHandler {
public:
    CAppSettingHandler() { m_strName = L"AppSettingHandler"; }
    ~CAppSettingHandler() override = default;

    void Refresh() override;
    // Puts the committed transparency back when something changed.
    void OnClose() override;
    // "Apply" only while something changed.
    BOOL IsControlEnabled(const std::wstring& name) override;

    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;

    void FillAudioDeviceList();
    void FillLanguageList();
    void FillSkinList();
    // The language chosen in the list takes effect in this dialog and the main window.
    void ApplyLanguage();
    void UpdateApplyButton();

    BOOL IsChanged() const { return m_bChanged; }
    int GetCommittedTransparency() const { return m_nTransparency; }
    const std::wstring& GetLanguage() const { return m_strLanguage; }

private:
    // The committed transparency back on the main window and in the settings record.
    void RestoreTransparency();
    // OK's and Apply's writes: language, tray and welcome options, then setting.ini.
    void CommitSettings();

    BOOL m_bChanged = 0;
    int m_nTransparency = 10;
    std::wstring m_strLanguage = L"zh-CN";
    BOOL m_bTray = 1;
    BOOL m_bWelcomeDisabled = 1;
};
