// The user's settings, kept in section "Setting" of setting.ini in the data folder.
#pragma once

#include <cstdint>
#include <string>

class CAppSetting {
public:
    CAppSetting();
    ~CAppSetting();

    void LoadSettings();
    void SaveSettings();
    std::wstring GetDefaultLanguageCode();
    // Changes the tray switch and shows or removes the tray icon; the caller saves.
    void SetSystemTrayEnabled(int enable);

    std::wstring m_strAudioDevice;
    std::wstring m_strAsioDriver;
    std::wstring m_strLanguage;
    std::wstring m_strSkin;
    int m_nUITransparent;
    int m_nSystemTray;
    int m_nWelcomeMsg;
    int m_nENCPromptMsg;
    int m_nMicInListenToDevice;
    int m_nLineInListenToDevice;
    int m_nAuxInListenToDevice;
    uint32_t m_nSpeakerSampleRate;
    uint16_t m_nSpeakerBitDepth;
    uint32_t m_nHeadPhoneSampleRate;
    uint16_t m_nHeadPhoneBitDepth;
    std::wstring m_strLastAPOName;
    int m_nEQIndex;
    int m_nQuarterEQIndex;

private:
    std::wstring IniPath() const;
};

// The language code of a language identifier (primary language in the low 10 bits).
std::wstring LanguageCodeForLangId(unsigned langId);
// True for the 18 language codes the program has dictionaries for.
bool IsSupportedLanguageCode(const std::wstring& code);

// "ml_" keys become their language text (or stay as they are when the dictionary lacks them).
std::wstring ResolveLanguageText(const std::wstring& text);
// A markup file name as a full path in the skin folder.
std::wstring MakeSkinPath(const std::wstring& name);
