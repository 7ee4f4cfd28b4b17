// The input is the settings file "setting.ini" of the data folder, read by the settings record
// (CAppSetting), written back by it and read again.
#include "FuzzSupport.h"

#include "markup/AppServices.h"
#include "markup/AppSetting.h"

namespace {

class Services final : public IAppServices {
public:
    std::wstring GetInstallFolder() const override { return L"C:\\Program\\"; }
    std::wstring GetDataFolder() const override { return fuzz::kFolder; }
    std::wstring GetSkinFolder() const override { return L"C:\\Program\\Skin\\"; }
    std::wstring GetLanguageText(const std::wstring&) const override { return {}; }
    void ShowTrayIcon(int) override {}
    bool IsMainWindowVisible() const override { return true; }
    void ShowMainWindow(int) override {}
    IHandler* CreateHandlerByName(const std::wstring&) override { return nullptr; }
};

bool SameSettings(const CAppSetting& a, const CAppSetting& b) {
    return a.m_strAudioDevice == b.m_strAudioDevice && a.m_strAsioDriver == b.m_strAsioDriver &&
           a.m_strLanguage == b.m_strLanguage && a.m_strSkin == b.m_strSkin &&
           a.m_strLastAPOName == b.m_strLastAPOName && a.m_nUITransparent == b.m_nUITransparent &&
           a.m_nSystemTray == b.m_nSystemTray && a.m_nWelcomeMsg == b.m_nWelcomeMsg &&
           a.m_nMicInListenToDevice == b.m_nMicInListenToDevice &&
           a.m_nLineInListenToDevice == b.m_nLineInListenToDevice &&
           a.m_nAuxInListenToDevice == b.m_nAuxInListenToDevice && a.m_nEQIndex == b.m_nEQIndex &&
           a.m_nQuarterEQIndex == b.m_nQuarterEQIndex;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Services services;
    SetAppServices(&services);
    fuzz::PutInput(L"setting.ini", data, size);

    CAppSetting first;
    // The language names dictionary folders: only a known code may come from the file.
    fuzz::Require(IsSupportedLanguageCode(first.m_strLanguage), "a language code the program has no dictionary for");
    for (const std::wstring* text : {&first.m_strAudioDevice, &first.m_strAsioDriver, &first.m_strSkin,
                                     &first.m_strLastAPOName}) {
        fuzz::Require(text->size() < 100 && text->find(L'\0') == std::wstring::npos, "a setting text past its buffer");
    }

    // What the record writes back reads back as it was.
    first.SaveSettings();
    CAppSetting second;
    fuzz::Require(SameSettings(first, second), "the saved settings read back otherwise");
    SetAppServices(nullptr);
    fuzz::EndInput();
    return 0;
}
