// The language dictionaries, the text map and the fixed messages of the application object.
#include "VeltraneApp.h"

#include "SkinMessageBox.h"
#include "UIDialog.h"
#include "resource.h"
#include "markup/ProfileStore.h"
#include "markup/TextFormat.h"
#include "markup/XmlReader.h"

#include <cwchar>
#include <new>

namespace {

// The cultures with dictionaries, in the order the fallback search walks them.
constexpr const wchar_t* kDictionaryCodes[] = {
    L"da-DK", L"de-DE", L"en-US", L"es-ES", L"fr-FR", L"id-ID", L"it-IT", L"ja-JP", L"ko-KR",
    L"nl-NL", L"pt-PT", L"ru-RU", L"sv-SE", L"th-TH", L"tr-TR", L"zh-CN", L"zh-TW", L"ar-AE",
};

} // namespace

// The path is built by plain joining, so m_strInstallFolder must already end in a backslash:
// "C:\App\" and "de-DE" give "C:\App\lang\de-DE\". A reload discards the old texts before the
// search, so a failed one leaves an empty map, not the previous language.
BOOL CVeltraneApp::LoadLanguageResources(const std::wstring& code) {
    std::wstring folder = FormatString(L"%slang\\%s\\", m_strInstallFolder.c_str(), code.c_str());
    if (folder.empty()) {
        return FALSE;
    }
    if (!m_pLanguageText) {
        m_pLanguageText = new (std::nothrow) std::map<std::wstring, std::wstring>;
        if (!m_pLanguageText) {
            return FALSE;
        }
    } else {
        m_pLanguageText->clear();
    }

    WIN32_FIND_DATAW found{};
    HANDLE search = INVALID_HANDLE_VALUE;
    // The code becomes part of a path: only the known ones are looked up.
    if (IsSupportedLanguageCode(code)) {
        search = FindFirstFileW((folder + L"*.xaml").c_str(), &found);
    }
    // An unknown code or a folder without dictionaries ends up here. The first culture in table
    // order that has a .xaml file takes over, and the setting is changed to it so that it names
    // the language really loaded.
    if (search == INVALID_HANDLE_VALUE) {
        for (const wchar_t* other : kDictionaryCodes) {
            search = FindFirstFileW(FormatString(L"%slang\\%s\\*.xaml", m_strInstallFolder.c_str(), other).c_str(),
                                    &found);
            if (search != INVALID_HANDLE_VALUE) {
                folder = FormatString(L"%slang\\%s\\", m_strInstallFolder.c_str(), other);
                if (m_pSetting) {
                    m_pSetting->m_strLanguage = other;
                }
                break;
            }
        }
        if (search == INVALID_HANDLE_VALUE) {
            return FALSE;
        }
    }

    // Every culture's common texts first, so that a key missing from the chosen culture still
    // has a text; the chosen folder's files come last and win.
    for (const wchar_t* other : kDictionaryCodes) {
        // A later file overwrites equal keys, so among these common texts the last culture in the
        // table that has the key supplies it.
        LoadLanguageFile(FormatString(L"%slang\\%s\\common.xaml", m_strInstallFolder.c_str(), other));
    }
    // FindFirstFileW has already filled found, so the body runs before the first FindNextFileW. A
    // continue in here jumps to the loop condition and still advances the search.
    do {
        if (found.cFileName[0] == L'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            continue;
        }
        LoadLanguageFile(FormatString(L"%s%s", folder.c_str(), found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return !m_pLanguageText->empty();
}

// Merges one dictionary into the map. A file that can't be read, or has no root, leaves the map as
// it was, so a missing common.xaml does no harm.
void CVeltraneApp::LoadLanguageFile(const std::wstring& path) {
    XmlDocument document;
    if (!m_pLanguageText || !document.ReadXmlFile(path.c_str())) {
        return;
    }
    const XmlNodeHandle root = document.GetRoot();
    if (!root.IsValid()) {
        return;
    }
    for (XmlNodeHandle entry = root.GetFirstChild(); entry.IsValid(); entry = entry.GetNextSibling()) {
        // Only direct children of the root count, and x:Key has to be their first attribute. The
        // count is tested before attribute 0 is read.
        if (std::wcscmp(entry.GetName(), L"sys:String") != 0 || entry.GetAttributeCount() < 1 ||
            std::wcscmp(entry.GetAttributeName(0), L"x:Key") != 0) {
            continue;
        }
        std::wstring key = entry.GetAttributeValue(0);
        const wchar_t* text = entry.GetText();
        // A skipped entry leaves the text of an earlier file standing.
        if (key.empty() || !TextCounts(text)) {
            continue;
        }
        // The name is also stored under its own key below. It has to precede LanguageDescription
        // in the file: after "Deutsch" is read, the description is stored under the key "Deutsch".
        if (key == L"LanguageName") {
            m_strLanguageName = text;
        } else if (key == L"LanguageDescription") {
            // Kept under the language's name; without a name read yet there is no key for it.
            if (m_strLanguageName.empty()) {
                continue;
            }
            key = m_strLanguageName;
        }
        (*m_pLanguageText)[key] = text;
    }
}

// Has no effect until LoadLanguageResources has created the map, and the next load clears what was
// set here.
void CVeltraneApp::SetLanguageText(const std::wstring& key, const std::wstring& text) {
    if (m_pLanguageText) {
        (*m_pLanguageText)[key] = text;
    }
}

std::wstring CVeltraneApp::GetLanguageText(const std::wstring& key) const {
    if (!m_pLanguageText) {
        return {};
    }
    const auto it = m_pLanguageText->find(key);
    return it == m_pLanguageText->end() ? std::wstring() : it->second;
}

// Walks the whole map in key order, so when two keys share a text the one that sorts first is
// returned.
std::wstring CVeltraneApp::FindLanguageKey(const std::wstring& text) const {
    if (m_pLanguageText) {
        for (const auto& [key, value] : *m_pLanguageText) {
            if (value == text) {
                return key;
            }
        }
    }
    return {};
}

// The caller passes the flag belonging to its message, so a repeat of the same message is dropped
// while its box is open, yet a different message can still appear.
void CVeltraneApp::ShowFixedMessage(BOOL& showing, const std::wstring& text) {
    if (showing) {
        return;
    }
    showing = TRUE;
    ShowSkinMessageBox(nullptr, text, GetLanguageText(L"ml_Main_Info"), 16);
    showing = FALSE;
}

void CVeltraneApp::ShowDeviceJackEmptyMessage() {
    ShowFixedMessage(m_bShowingJackEmpty, GetLanguageText(L"ml_Main_DeviceJackEmpty"));
}

void CVeltraneApp::ShowDeviceNotExistMessage() {
    ShowFixedMessage(m_bShowingDeviceMissing, GetLanguageText(L"ml_Main_DeviceNotExist"));
}

// The text is fixed here; only the caption comes from the dictionary.
void CVeltraneApp::ShowEffectsSuiteMissingMessage() {
    ShowFixedMessage(m_bShowingEffectsSuiteMissing, L"Can't find the audio effects control panel.");
}

void CVeltraneApp::ShowEncPromptDialog() {
    CUIDialog dialog(IDD_UI_DIALOG, m_pMainWnd);
    // The document path has to be set before DoModal starts the dialog.
    dialog.m_strDocument = FormatString(L"%s%s.dvl", m_strSkinFolder.c_str(), L"Dialog_ENCPromptMsg");
    dialog.DoModal();
}
