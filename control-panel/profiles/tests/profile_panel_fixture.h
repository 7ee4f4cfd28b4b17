// The profile panel in the program's main dialog, shared by the panel's tests: profile files and
// their list entries written as the program writes them, and the panel's entries and buttons.
#pragma once

#include "main_dialog_fixture.h"

#include "MainHandler.h"

#include "profiles/PanelProfileHandler.h"
#include "profiles/ProfileFiles.h"
#include "skin/SkinButton.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <utility>
#include <vector>

namespace profile_test {

// A profile file of one endpoint: "Name=Value" pairs, each a Property in one page.
inline std::string ProfileXml(const std::string& endpoint, const std::string& page,
                              const std::vector<std::pair<std::string, std::string>>& values,
                              const std::string& dataFlow = "Out") {
    std::string xml = "<Profile Name=\"UserDefine\">\n  <Endpoint Name=\"" + endpoint + "\" DataFlow=\"" + dataFlow +
                      "\">\n    <ApoEffect Name=\"" + page + "\">\n";
    for (const auto& [name, value] : values) {
        xml += "      <Property Name=\"" + name + "\" Value=\"" + value +
               "\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />\n";
    }
    return xml + "    </ApoEffect>\n  </Endpoint>\n</Profile>\n";
}

// The program's main dialog with its own main window handler, showing the profile panel.
class PanelDialog : public main_dialog_test::MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
        attachHandler = false;
    }

    // Opens the program's main dialog and shows the profile panel.
    void OpenPanel() {
        Open();
        main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
        ASSERT_NE(main, nullptr);
        main->SwitchPanel(2, FALSE);
        CxSkinCtrl* pPanel = main->FindMainControl(L"PanelProfile");
        ASSERT_NE(pPanel, nullptr);
        panel = dynamic_cast<CPanelProfileHandler*>(pPanel->GetHandler());
        ASSERT_NE(panel, nullptr);
        skin_test::PumpMessages();
    }

    // A user profile of the endpoint type's folder: its list entry (as the shipped template makes
    // it, with the text and tooltip given) and the profile file.
    void WriteUserProfile(const std::wstring& type, const std::wstring& name, const std::string& text,
                          const std::string& tooltip, const std::string& profile) {
        const std::wstring folder = UserProfileFolder(data.Path(), type);
        ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        WriteBytes(folder + name + L".dvl",
                   "<RadioButton Name=\"" + std::string(name.begin(), name.end()) +
                       "\" Style=\"ProfileEntry\" GroupName=\"ProfileList\" Left=\"0\" Top=\"2\" "
                       "Width=\"96\" Height=\"56\" Text=\"" + text + "\" Tooltip=\"" + tooltip +
                       "\" Tooltip.Check=\"" + tooltip + "\" />\n");
        WriteBytes(folder + name + L".profile", profile);
    }
    static void WriteBytes(const std::wstring& path, const std::string& bytes) {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << shell_test::Narrow(path);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }

    // A control of the stand-in headset's endpoint, as its text.
    std::wstring Get(const std::wstring& endpoint, const std::wstring& control) {
        Hook(L"get " + endpoint + L" " + control);
        return lastReply;
    }
    void Set(const std::wstring& endpoint, const std::wstring& control, const std::wstring& value) {
        ASSERT_EQ(Hook(L"set " + endpoint + L" " + control + L" " + value), 0) << shell_test::Narrow(lastReply);
    }

    CxSkinCtrl* Entry(const std::wstring& key) {
        auto found = panel->GetEntryControls().find(key);
        return found != panel->GetEntryControls().end() ? found->second : nullptr;
    }
    BOOL Checked(const std::wstring& key) {
        auto* pButton = dynamic_cast<CxSkinButton*>(Entry(key));
        return pButton != nullptr && pButton->GetCheck();
    }
    // Clicks a control of the main window as the user does.
    void Click(const std::wstring& name) {
        CxSkinCtrl* pControl = main->FindMainControl(name);
        ASSERT_NE(pControl, nullptr) << shell_test::Narrow(name);
        shell_test::ClickControl(*dlg, pControl);
        skin_test::PumpMessages();
    }

    CMainHandler* main = nullptr;
    CPanelProfileHandler* panel = nullptr;
};

} // namespace profile_test
