// The equaliser pages as the main window shows them, with their message boxes recorded and
// answered by the test, and a data folder of their own for the user preset files.
#pragma once

#include "page_fixture.h"

#include "../../../markup/tests/temp_folder.h"

#include "EQHandler.h"

#include "markup/AppSetting.h"
#include "skin/SkinComboBox.h"

#include <array>

namespace eq_test {

using namespace page_test;

struct Message {
    std::wstring text;
    std::wstring title;
    int style;
};

// The page's messages go to the test, which answers them with `answer`.
struct MessageLog {
    virtual ~MessageLog() = default;
    std::vector<Message> messages;
    int answer = 7;
};

template <class Page>
class Answered : public Page, public MessageLog {
public:

protected:
    int ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int nStyle) override {
        messages.push_back({textKey, titleKey, nStyle});
        return answer;
    }
};

using SpeakerEQ = Answered<CSpeakerEQHandler>;

inline void PutFileBytes(const std::wstring& path, const std::string& bytes) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
}

// One record of the file as the program writes it.
inline std::string Record(const std::wstring& name, const std::array<float, 10>& gains, uint32_t units = 0) {
    std::string r;
    const uint32_t n = units != 0 ? units : static_cast<uint32_t>(name.size());
    r.append(reinterpret_cast<const char*>(&n), 4);
    for (wchar_t c : name) {
        const uint16_t u = static_cast<uint16_t>(c);
        r.append(reinterpret_cast<const char*>(&u), 2);
    }
    r.append(reinterpret_cast<const char*>(gains.data()), 40);
    return r;
}

class EqPageTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        plugins = services.dataFolder + L"EffectPlugins\\";
        CreateDirectoryW(plugins.c_str(), nullptr);
        for (const wchar_t* file : {L"SpeakerEQProfile.dat", L"SpeakerQuarterEQProfile.dat", L"HeadphoneEQProfile.dat",
                                    L"SPDIFOutEQProfile.dat"}) {
            SetFileAttributesW((plugins + file).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((plugins + file).c_str());
        }
        texts[L"ml_SpeakerEQ_ProfileName_Prompt"] = L"Enter a preset name";
        *theApp.m_pLanguageText = texts;
    }

    SpeakerEQ* OpenSpeaker() { return Open<SpeakerEQ>(L"SpeakerEQ"); }

    // The device's ten bands of an endpoint.
    std::vector<int> Bands(const std::wstring& endpoint) {
        std::vector<int> bands;
        for (int i = 1; i <= 10; ++i) {
            bands.push_back(static_cast<int>(Device(endpoint, L"EQ_Slider" + std::to_wstring(i))));
        }
        return bands;
    }
    void SetBands(const std::wstring& endpoint, const std::vector<int>& bands) {
        for (size_t i = 0; i < bands.size(); ++i) {
            SetDevice(endpoint, L"EQ_Slider" + std::to_wstring(i + 1), std::to_wstring(bands[i]));
        }
    }
    // Types a name into the name box and presses the save button's listener.
    int SaveAs(CEQHandler* page, const std::wstring& name) {
        if (auto* box = dynamic_cast<IxSkinTextBox*>(Ctrl(page, L"EQProfileName"))) {
            box->SetText(name, FALSE);
        }
        return page->OnButtonClick(L"BtnSave");
    }
    std::vector<std::wstring> ListItems(IHandler* page) {
        std::vector<std::wstring> items;
        if (auto* list = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"EQProfileList"))) {
            for (int i = 0; i < list->GetCount(); ++i) {
                items.push_back(list->GetItemValue(i));
            }
        }
        return items;
    }
    int ListSelection(IHandler* page) {
        auto* list = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"EQProfileList"));
        return list != nullptr ? list->GetCurSel() : -2;
    }
    std::wstring plugins;
};

} // namespace eq_test
