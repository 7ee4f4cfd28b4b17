/*
 * Keeps the user's settings in memory and in a profile file, and holds the application services
 * pointer that the markup code asks for folders and texts. Constructing the settings object gives
 * its fields defaults and then loads the file over them, so the services should be set beforehand
 * for the path to lead to the data folder. Changes stay in memory until SaveSettings runs. The
 * free functions turn language keys into text and markup file names into paths through the same
 * pointer, and cope with its being null.
 */
#include "markup/AppSetting.h"

#include "markup/AppServices.h"
#include "markup/TextFormat.h"

#include <windows.h>

namespace {

constexpr const wchar_t* kSection = L"Setting";
// Counts the terminating null, so a stored string comes back with at most 99 characters; a longer
// one is cut.
constexpr DWORD kStringChars = 100;

// Borrowed, not owned: nothing here deletes it. It is null until SetAppServices runs, so callers
// of GetAppServices test the result.
IAppServices* g_pAppServices = nullptr;

constexpr const wchar_t* kLanguageCodes[] = {
    L"en-US", L"ar-AE", L"zh-TW", L"zh-CN", L"da-DK", L"de-DE", L"es-ES", L"fr-FR", L"it-IT",
    L"ja-JP", L"ko-KR", L"nl-NL", L"pt-PT", L"ru-RU", L"sv-SE", L"th-TH", L"tr-TR", L"id-ID",
};

} // namespace

int g_nSkinDpi = 96;

IAppServices* GetAppServices() {
    return g_pAppServices;
}

void SetAppServices(IAppServices* services) {
    g_pAppServices = services;
}

std::wstring LanguageCodeForLangId(unsigned langId) {
    // 0x0404 gives primary 0x04 and sub 1, so zh-TW; 0x0804 gives sub 2, so zh-CN. Another Chinese
    // sub-language, such as 0x0C04 with sub 3, falls back to en-US.
    const unsigned primary = langId & 0x3FF;
    const unsigned sub = (langId & 0xFFFF) >> 10;
    switch (primary) {
    case 0x01: return L"ar-AE";
    case 0x04: return sub == 1 ? L"zh-TW" : sub == 2 ? L"zh-CN" : L"en-US";
    case 0x06: return L"da-DK";
    case 0x07: return L"de-DE";
    case 0x0A: return L"es-ES";
    case 0x0C: return L"fr-FR";
    case 0x10: return L"it-IT";
    case 0x11: return L"ja-JP";
    case 0x12: return L"ko-KR";
    case 0x13: return L"nl-NL";
    case 0x16: return L"pt-PT";
    case 0x19: return L"ru-RU";
    case 0x1D: return L"sv-SE";
    case 0x1E: return L"th-TH";
    case 0x1F: return L"tr-TR";
    case 0x21: return L"id-ID";
    default: return L"en-US";
    }
}

bool IsSupportedLanguageCode(const std::wstring& code) {
    for (const wchar_t* known : kLanguageCodes) {
        if (code == known) {
            return true;
        }
    }
    return false;
}

// GetDefaultLanguageCode reads no field, so it can run while the fields are still being
// initialised. LoadSettings must come last, because it leaves a string field as it stands when the
// file has no usable value. m_nENCPromptMsg, the sample rates and the bit depths have no key in
// the file and keep these values after loading.
CAppSetting::CAppSetting()
    : m_strLanguage(GetDefaultLanguageCode()), m_strSkin(L"Veltrane"), m_nUITransparent(1), m_nSystemTray(1),
      m_nWelcomeMsg(1), m_nENCPromptMsg(1), m_nMicInListenToDevice(0), m_nLineInListenToDevice(0),
      m_nAuxInListenToDevice(0), m_nSpeakerSampleRate(48000), m_nSpeakerBitDepth(16),
      m_nHeadPhoneSampleRate(48000), m_nHeadPhoneBitDepth(16), m_nEQIndex(0), m_nQuarterEQIndex(0) {
    LoadSettings();
}

CAppSetting::~CAppSetting() = default;

// No separator is added, so the data folder has to end in one. Without services the bare name is
// left, which the Windows profile functions look for in the Windows folder.
std::wstring CAppSetting::IniPath() const {
    IAppServices* app = GetAppServices();
    return (app ? app->GetDataFolder() : std::wstring()) + L"setting.ini";
}

std::wstring CAppSetting::GetDefaultLanguageCode() {
    return LanguageCodeForLangId(LANGIDFROMLCID(GetSystemDefaultLCID()));
}

// Strings and numbers treat a missing key differently: a string keeps its current value, while a
// number is set to the default in its table. Calling this again therefore resets absent numbers
// but not absent strings.
void CAppSetting::LoadSettings() {
    const std::wstring path = IniPath();
    struct StringKey {
        const wchar_t* key;
        std::wstring* field;
    };
    const StringKey strings[] = {{L"AudioDevice", &m_strAudioDevice},
                                 {L"AsioDriver", &m_strAsioDriver},
                                 {L"MultiLanguage", &m_strLanguage},
                                 {L"Skin", &m_strSkin},
                                 {L"LastAPOName", &m_strLastAPOName}};
    for (const StringKey& s : strings) {
        wchar_t buffer[kStringChars] = {};
        GetPrivateProfileStringW(kSection, s.key, L"", buffer, kStringChars, path.c_str());
        if (buffer[0] == L'\0') {
            continue;
        }
        // The language code becomes part of dictionary paths: only known codes are taken.
        if (s.field == &m_strLanguage && !IsSupportedLanguageCode(buffer)) {
            continue;
        }
        *s.field = buffer;
    }

    struct IntKey {
        const wchar_t* key;
        int defaultValue;
        int* field;
    };
    const IntKey ints[] = {{L"UITransparent", 1, &m_nUITransparent},
                           {L"SystemTray", 1, &m_nSystemTray},
                           {L"WelcomeMsg", 1, &m_nWelcomeMsg},
                           {L"MicInListenToDevice", 0, &m_nMicInListenToDevice},
                           {L"LineInListenToDevice", 0, &m_nLineInListenToDevice},
                           {L"AuxInListenToDevice", 0, &m_nAuxInListenToDevice},
                           {L"EQIndex", 0, &m_nEQIndex},
                           {L"QuarterEQIndex", 0, &m_nQuarterEQIndex}};
    // The profile function returns an unsigned value; the cast brings a negative back, so a saved
    // -1 is read as 4294967295 and becomes -1 again.
    for (const IntKey& i : ints) {
        *i.field = static_cast<int>(GetPrivateProfileIntW(kSection, i.key, i.defaultValue, path.c_str()));
    }
}

void CAppSetting::SaveSettings() {
    const std::wstring path = IniPath();
    // Empty strings are written too, so that clearing a setting lasts.
    const std::pair<const wchar_t*, const std::wstring*> strings[] = {{L"AudioDevice", &m_strAudioDevice},
                                                                      {L"AsioDriver", &m_strAsioDriver},
                                                                      {L"MultiLanguage", &m_strLanguage},
                                                                      {L"Skin", &m_strSkin},
                                                                      {L"LastAPOName", &m_strLastAPOName}};
    for (const auto& [key, field] : strings) {
        // The reader drops the blanks around a value and then one pair of enclosing quotes: a
        // value in quotes, or one that starts or ends with a blank (one cut to the reader's buffer
        // may), is written in another pair.
        const std::wstring& value = *field;
        const auto blank = [](wchar_t c) {
            return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
        };
        // Example: "abc" with its quotes is written as ""abc"", and the reader's removal of one
        // pair gives "abc" back, quotes included. A lone quote character has no partner, hence the
        // length test of 2. The empty test comes first, since front and back need a character.
        const bool quoted =
            !value.empty() && ((value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0]) ||
                               blank(value.front()) || blank(value.back()));
        WritePrivateProfileStringW(kSection, key, (quoted ? L"\"" + value + L"\"" : value).c_str(), path.c_str());
    }
    const std::pair<const wchar_t*, int> ints[] = {{L"UITransparent", m_nUITransparent},
                                                   {L"SystemTray", m_nSystemTray},
                                                   {L"WelcomeMsg", m_nWelcomeMsg},
                                                   {L"MicInListenToDevice", m_nMicInListenToDevice},
                                                   {L"LineInListenToDevice", m_nLineInListenToDevice},
                                                   {L"AuxInListenToDevice", m_nAuxInListenToDevice},
                                                   {L"EQIndex", m_nEQIndex},
                                                   {L"QuarterEQIndex", m_nQuarterEQIndex}};
    for (const auto& [key, value] : ints) {
        WritePrivateProfileStringW(kSection, key, FormatString(L"%d", value).c_str(), path.c_str());
    }
}

void CAppSetting::SetSystemTrayEnabled(int enable) {
    if (enable == m_nSystemTray) {
        return;
    }
    if (IAppServices* app = GetAppServices()) {
        app->ShowTrayIcon(enable);
        // With the icon gone, a hidden window would have no tray icon to bring it back, so it is
        // restored here.
        if (!enable && !app->IsMainWindowVisible()) {
            app->ShowMainWindow(SW_RESTORE);
        }
    }
    m_nSystemTray = enable;
}

std::wstring ResolveLanguageText(const std::wstring& text) {
    if (text.size() >= 3 && text.compare(0, 3, L"ml_") == 0) {
        IAppServices* app = GetAppServices();
        std::wstring resolved = app ? app->GetLanguageText(text) : std::wstring();
        return resolved.empty() ? text : resolved;
    }
    return text;
}

std::wstring MakeSkinPath(const std::wstring& name) {
    if (name.empty()) {
        return {};
    }
    // A colon in second place marks a drive path, so C:\a.png is returned unchanged. Other names,
    // \\server\a.png included, get the skin folder put directly in front, with no separator added.
    if (name.size() >= 2 && name[1] == L':') {
        return name;
    }
    IAppServices* app = GetAppServices();
    return FormatString(L"%s%s", (app ? app->GetSkinFolder() : std::wstring()).c_str(), name.c_str());
}
