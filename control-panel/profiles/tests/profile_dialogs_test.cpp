// The add and delete buttons of the profile panel in the program's main dialog, on the stand-in
// headset: the real add-profile and delete-profile dialogs and message boxes driven from inside
// their modal loops, the files they leave, the entries the panel makes of them, and the mark
// following a page's writes through the main window handler.
#include "profile_panel_fixture.h"

#include "pages/effects/EQHandler.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinTextBox.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using shell_test::ClickControl;
using shell_test::FindIn;
using shell_test::Narrow;

// Steps run, one for each skinned dialog that opens, inside its modal loop; a dialog that opens
// with no step left is ended with 77, and the fixture's ModalWatchdog fails a test whose step left
// its dialog open, so that a fault cannot hang the test.
class DialogScript {
public:
    using Step = std::function<void(CUIDialog&)>;
    explicit DialogScript(CWnd* pMain) : m_pMain(pMain) {
        s_pScript = this;
        m_timer = ::SetTimer(nullptr, 0, 30, &DialogScript::Tick);
    }
    ~DialogScript() {
        ::KillTimer(nullptr, m_timer);
        s_pScript = nullptr;
    }
    // The step for the next dialog, which must show the document of that name.
    void Then(const std::wstring& document, Step step) { m_steps.push_back({document, std::move(step)}); }
    size_t Left() const { return m_steps.size(); }
    int unexpected = 0;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_pScript != nullptr) {
            s_pScript->Run();
        }
    }
    void Run() {
        for (auto it = m_handled.begin(); it != m_handled.end();) {
            it = ::IsWindow(*it) ? std::next(it) : m_handled.erase(it);
        }
        auto* pOpen = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
        if (pOpen == nullptr || pOpen == m_pMain || !::IsWindowVisible(pOpen->m_hWnd) ||
            m_handled.count(pOpen->m_hWnd) != 0) {
            return;
        }
        m_handled.insert(pOpen->m_hWnd);
        if (m_steps.empty() || pOpen->m_strDocument.find(m_steps.front().first + L".dvl") == std::wstring::npos) {
            ++unexpected;
            pOpen->EndDialog(77);
            return;
        }
        Step step = std::move(m_steps.front().second);
        m_steps.pop_front();
        step(*pOpen); // may open the next dialog and run its step from this dialog's loop
    }

    static inline DialogScript* s_pScript = nullptr;
    CWnd* m_pMain;
    UINT_PTR m_timer = 0;
    std::deque<std::pair<std::wstring, Step>> m_steps;
    std::set<HWND> m_handled;
};

// Characters typed into the dialog's focused control.
void Type(CUIDialog& dialog, const std::wstring& text) {
    for (wchar_t c : text) {
        MSG msg{dialog.m_hWnd, WM_CHAR, c, 0, 0, {0, 0}};
        dialog.PreTranslateMessage(&msg);
    }
}

void Press(CUIDialog& dialog, const wchar_t* button) {
    CxSkinCtrl* pButton = FindIn(&dialog, button);
    ASSERT_NE(pButton, nullptr) << Narrow(button);
    ClickControl(dialog, pButton);
}

std::wstring TextOf(CUIDialog& dialog, const wchar_t* control) {
    CxSkinCtrl* pControl = FindIn(&dialog, control);
    if (auto* pBox = dynamic_cast<IxSkinTextBox*>(pControl)) {
        return pBox->GetText();
    }
    return pControl != nullptr ? pControl->GetText() : L"<missing>";
}

// Chooses the item as the drop list does.
void Choose(CUIDialog& dialog, int index) {
    auto* pBox = dynamic_cast<CxSkinComboBox*>(FindIn(&dialog, L"DelProfileBox"));
    ASSERT_NE(pBox, nullptr);
    pBox->OnComboSelChanged(L"", index);
}

int IndexOf(IxSkinComboBox* pBox, const std::wstring& item) {
    for (int i = 0; i < pBox->GetCount(); ++i) {
        if (pBox->GetItemValue(i) == item) {
            return i;
        }
    }
    return -1;
}

// A profile of the speakers' equaliser page.
std::string ProfileXml(const std::vector<std::pair<std::string, std::string>>& values) {
    return profile_test::ProfileXml("Speakers", "SpeakerEQ", values);
}

class ProfileDialogs : public profile_test::PanelDialog {
protected:
    void OpenPanel() {
        PanelDialog::OpenPanel();
        script = std::make_unique<DialogScript>(dlg.get());
    }
    void TearDown() override {
        script.reset();
        MainDialog::TearDown();
    }

    std::wstring Folder(const wchar_t* type = L"Speaker") { return UserProfileFolder(data.Path(), type); }
    // A user profile with its list entry, as the add dialog writes them.
    void UserProfile(const std::wstring& name, const std::string& profile, const std::string& tooltip) {
        WriteUserProfile(L"Speaker", name, "ml_Profile_Custom", tooltip, profile);
    }
    // The file names of the endpoint's profile folder, sorted, "|"-joined.
    std::wstring Files(const wchar_t* type = L"Speaker") {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        HANDLE find = ::FindFirstFileW((Folder(type) + L"*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    names.push_back(found.cFileName);
                }
            } while (::FindNextFileW(find, &found));
            ::FindClose(find);
        }
        std::sort(names.begin(), names.end());
        std::wstring joined;
        for (const std::wstring& name : names) {
            joined += (joined.empty() ? L"" : L"|") + name;
        }
        return joined;
    }


    // Steps of the add dialog: the name typed into the box that has the focus, the description
    // into its box, then the button.
    void FillAddDialog(const std::wstring& name, const std::wstring& description, const wchar_t* button,
                       const wchar_t* picture = nullptr) {
        script->Then(L"Dialog_AddProFile", [=](CUIDialog& dialog) {
            Type(dialog, name);
            EXPECT_EQ(TextOf(dialog, L"AddProfileName"), name.substr(0, 255));
            if (!description.empty()) {
                ClickControl(dialog, FindIn(&dialog, L"AddProfileDescription"));
                Type(dialog, description);
            }
            if (picture != nullptr) {
                dialog.CLayerWnd::Invalidate(TRUE);
                shell_test::SaveFrame(dialog, picture);
            }
            Press(dialog, button);
        });
    }
    // A step that answers the message box with the button and keeps its text.
    void AnswerBox(const wchar_t* button, std::vector<std::wstring>* texts) {
        script->Then(L"DialogMessageBox", [=](CUIDialog& box) {
            texts->push_back(TextOf(box, L"Message_Text"));
            Press(box, button);
        });
    }
    std::wstring Text(const wchar_t* key) { return theApp.GetLanguageText(key); }

    std::unique_ptr<DialogScript> script;
};

// --- adding ----------------------------------------------------------------------------------

TEST_F(ProfileDialogs, AddingSavesTheSettingsUnderTheNameShowsTheEntryMarkedAndWarnsWhileTheyEqualAProfile) {
    OpenPanel();
    ASSERT_TRUE(Checked(L"UserDefine$"));
    // With the equaliser on its bands count for matching.
    Set(L"Speaker", L"Enable_EQ_GFX", L"1");
    const struct {
        const wchar_t* typed;
        const wchar_t* description;
        const wchar_t* name;
        const wchar_t* tooltip;
        const wchar_t* band;
    } cases[] = {
        {L"  Evening  ", L"Quiet hours", L"Evening", L"Quiet hours", L"4"},
        {L"Plain", L"", L"Plain", L"Plain", L"-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        // Settings that equal no stored profile.
        Set(L"Speaker", L"EQ_Slider1", c.band);
        main->UpdateStatus(L"Speaker.EQ_Slider1", FALSE);
        ASSERT_TRUE(Checked(L"UserDefine$"));
        FillAddDialog(c.typed, c.description, L"AddProFileBtnYes",
                      c.band == std::wstring(L"4") ? L"profile_add_dialog.png" : nullptr);
        Click(L"AddProfile");
        EXPECT_EQ(script->Left(), 0u);
        const std::wstring key = std::wstring(L"Speaker_") + c.name;
        ASSERT_NE(Entry(key), nullptr);
        EXPECT_TRUE(Entry(key)->IsVisible());
        EXPECT_EQ(panel->GetSelectedKey(), key);
        EXPECT_TRUE(Checked(key));
        EXPECT_FALSE(Checked(L"UserDefine$"));
        EXPECT_EQ(Entry(key)->GetToolTip(), c.tooltip);
        const std::string entry = ReadFileBytes(Folder() + c.name + L".dvl");
        EXPECT_NE(entry.find("Tooltip=\"" + Narrow(c.tooltip) + "\""), std::string::npos) << entry;
        const std::string profile = ReadFileBytes(Folder() + c.name + L".profile");
        EXPECT_NE(profile.find("Name=\"EQ_Slider1\" Value=\"" + Narrow(c.band) + "\""), std::string::npos) << profile;
        // The new profile counts for matching at once.
        panel->ResetSelection();
        EXPECT_EQ(panel->GetSelectedKey(), key);
    }
    EXPECT_EQ(Files(), L"Evening.dvl|Evening.profile|Plain.dvl|Plain.profile");
    dlg->CLayerWnd::Invalidate(TRUE);
    shell_test::SaveFrame(*dlg, L"profile_panel_added.png");

    // The device equals "Plain": the button warns and opens no dialog.
    std::vector<std::wstring> texts;
    AnswerBox(L"BtnClose", &texts);
    Click(L"AddProfile");
    EXPECT_EQ(texts, std::vector<std::wstring>{Text(L"ml_PanelProfile_HasTheSameSettingInProfileList")});
    EXPECT_EQ(script->unexpected, 0);
    // Cancel writes nothing and changes no mark.
    Set(L"Speaker", L"EQ_Slider1", L"9");
    main->UpdateStatus(L"Speaker.EQ_Slider1", FALSE);
    FillAddDialog(L"Never", L"", L"AddProFileBtnNo");
    Click(L"AddProfile");
    EXPECT_EQ(script->Left(), 0u);
    EXPECT_EQ(Files(), L"Evening.dvl|Evening.profile|Plain.dvl|Plain.profile");
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
}

TEST_F(ProfileDialogs, ANameOfAnotherLetterCaseAsksBeforeTheProfileIsReplacedAndKeepsItsName) {
    const std::string stored = ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "2"}});
    UserProfile(L"Evening", stored, "Old");
    OpenPanel();
    Set(L"Speaker", L"EQ_Slider1", L"6");
    main->UpdateStatus(L"Speaker.EQ_Slider1", FALSE);
    ASSERT_TRUE(Checked(L"UserDefine$"));

    // No: the dialog closes and both files stay as they were.
    std::vector<std::wstring> texts;
    FillAddDialog(L"EVENING", L"New", L"AddProFileBtnYes");
    AnswerBox(L"BtnNo", &texts);
    Click(L"AddProfile");
    EXPECT_EQ(script->Left(), 0u);
    EXPECT_EQ(texts, std::vector<std::wstring>{Text(L"ml_PanelProfile_HasTheSameUserDefineName")});
    EXPECT_EQ(ReadFileBytes(Folder() + L"Evening.profile"), stored);
    EXPECT_EQ(Entry(L"Speaker_Evening")->GetToolTip(), L"Old");
    EXPECT_TRUE(Checked(L"UserDefine$"));

    // Closed without an answer: kept as well.
    FillAddDialog(L"evening", L"New", L"AddProFileBtnYes");
    AnswerBox(L"BtnWinClose", &texts);
    Click(L"AddProfile");
    EXPECT_EQ(ReadFileBytes(Folder() + L"Evening.profile"), stored);

    // Yes: replaced under the stored name, the entry described anew and marked.
    FillAddDialog(L"eVening", L"New", L"AddProFileBtnYes");
    AnswerBox(L"BtnYes", &texts);
    Click(L"AddProfile");
    EXPECT_EQ(script->Left(), 0u);
    EXPECT_EQ(Files(), L"Evening.dvl|Evening.profile");
    EXPECT_NE(ReadFileBytes(Folder() + L"Evening.profile").find("Name=\"EQ_Slider1\" Value=\"6\""), std::string::npos);
    const std::string entry = ReadFileBytes(Folder() + L"Evening.dvl");
    EXPECT_NE(entry.find("Name=\"Evening\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("Tooltip=\"New\""), std::string::npos) << entry;
    EXPECT_EQ(Entry(L"Speaker_Evening")->GetToolTip(), L"New");
    EXPECT_EQ(panel->GetSelectedKey(), L"Speaker_Evening");
    EXPECT_TRUE(Checked(L"Speaker_Evening"));
    EXPECT_EQ(panel->GetEntryControls().count(L"Speaker_eVening"), 0u);
}

TEST_F(ProfileDialogs, AnInvalidNameIsRefusedWithItsMessageAndNothingIsWritten) {
    OpenPanel();
    const std::wstring prompt = Text(L"ml_PanelProfile_ProfileName_Prompt");
    const std::wstring invalid = Text(L"ml_PanelProfile_ProfileName_Invalid");
    ASSERT_FALSE(prompt.empty());
    ASSERT_FALSE(invalid.empty());
    std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"", prompt}, {L"   ", prompt}, {std::wstring(255, L'x'), invalid}, {L"CON", invalid}, {L"lpt1.txt", invalid},
    };
    for (wchar_t c : std::wstring(L"/\\:*?\"<>|")) {
        cases.push_back({std::wstring(L"Bad") + c + L"Name", invalid});
    }
    std::vector<std::wstring> texts;
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(Narrow(name));
        texts.clear();
        if (message == prompt) {
            // The prompt keeps the dialog open for a second try; then it is cancelled.
            script->Then(L"Dialog_AddProFile", [&, name = name](CUIDialog& dialog) {
                Type(dialog, name);
                Press(dialog, L"AddProFileBtnYes");
                EXPECT_TRUE(::IsWindowVisible(dialog.m_hWnd));
                Press(dialog, L"AddProFileBtnNo");
            });
        } else {
            FillAddDialog(name, L"", L"AddProFileBtnYes");
        }
        AnswerBox(L"BtnClose", &texts);
        Click(L"AddProfile");
        EXPECT_EQ(script->Left(), 0u);
        EXPECT_EQ(script->unexpected, 0);
        EXPECT_EQ(texts, std::vector<std::wstring>{message});
        EXPECT_EQ(Files(), L"");
        EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    }
    // Other punctuation is taken as typed, and written escaped into the entry.
    texts.clear();
    FillAddDialog(L"Night & Day's <2>x", L"", L"AddProFileBtnYes");
    AnswerBox(L"BtnClose", &texts);
    Click(L"AddProfile");
    EXPECT_EQ(texts, std::vector<std::wstring>{invalid});
    FillAddDialog(L"Night & Day's (2).v1", L"", L"AddProFileBtnYes");
    Click(L"AddProfile");
    EXPECT_EQ(Files(), L"Night & Day's (2).v1.dvl|Night & Day's (2).v1.profile");
    EXPECT_NE(ReadFileBytes(Folder() + L"Night & Day's (2).v1.dvl").find("Tooltip=\"Night &amp; Day&apos;s (2).v1\""),
              std::string::npos);
}

// --- damaged entries -------------------------------------------------------------------------

// The skin controls of that name under the layer, at any depth.
int CountNamed(CLayerWnd* pLayer, const std::wstring& name) {
    int count = 0;
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        auto* pCtrl = dynamic_cast<CxSkinCtrl*>(pChild);
        count += (pCtrl != nullptr && pCtrl->GetName() == name ? 1 : 0) + CountNamed(pChild, name);
    }
    return count;
}

// Entries the list cannot use leave the add button working: a cut-off entry document beside a
// profile without settings of the default output gets no profile (it would match every device),
// and an entry document that embeds the list is listed once, without a strip of its own.
TEST_F(ProfileDialogs, DamagedEntriesLeaveTheAddButtonOpeningItsDialog) {
    const struct {
        const wchar_t* name;
        std::string entry;
        std::string profile;
        bool listed;
    } cases[] = {
        {L"Broken", "<RadioButton Name=\"Broken\" Style=\"ProfileEntry\" GroupName=\"Prof",
         "<Profile Name=\"UserDefine\">\n</Profile>\n", false},
        {L"Nest",
         "<Canvas Name=\"Nest\" Left=\"0\" Top=\"2\" Width=\"96\" Height=\"56\">"
         "<Embed Name=\"PanelProfileListContent\" Left=\"0\" Top=\"0\" Width=\"96\" Height=\"56\" /></Canvas>\n",
         ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "7"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        ::SHCreateDirectoryExW(nullptr, Folder().c_str(), nullptr);
        WriteBytes(Folder() + c.name + L".dvl", c.entry);
        WriteBytes(Folder() + c.name + L".profile", c.profile);
        OpenPanel();
        const std::wstring key = std::wstring(L"Speaker_") + c.name;
        EXPECT_EQ(Entry(key) != nullptr, c.listed);
        EXPECT_EQ(panel->GetContext(key) != nullptr, c.listed);
        EXPECT_EQ(CountNamed(dlg.get(), L"UserDefine$"), 1);
        if (Entry(key) != nullptr) {
            EXPECT_EQ(Entry(key)->GetChildCount(), 0);
        }
        EXPECT_TRUE(Checked(L"UserDefine$"));
        FillAddDialog(L"Fresh", L"", L"AddProFileBtnNo");
        Click(L"AddProfile");
        EXPECT_EQ(script->Left(), 0u);
        EXPECT_EQ(script->unexpected, 0);
        script.reset();
        Close();
        ::DeleteFileW((Folder() + c.name + L".dvl").c_str());
        ::DeleteFileW((Folder() + c.name + L".profile").c_str());
    }
}

// --- deleting --------------------------------------------------------------------------------

TEST_F(ProfileDialogs, DeletingRemovesBothFilesOfEachConfirmedProfileAndItsEntry) {
    UserProfile(L"Alpha", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "1"}}), "First one");
    UserProfile(L"Beta", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "2"}}), "Second one");
    UserProfile(L"Gamma", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}}), "Third one");
    OpenPanel();
    // Gamma is applied and marked (as by a click on its entry).
    ASSERT_TRUE(panel->ApplyProfile(L"Speaker_Gamma"));
    ASSERT_EQ(panel->GetSelectedKey(), L"Speaker_Gamma");

    std::vector<std::wstring> items;
    std::vector<std::wstring> texts;
    std::wstring description;
    script->Then(L"Dialog_DelProFile", [&](CUIDialog& dialog) {
        auto* pBox = dynamic_cast<IxSkinComboBox*>(FindIn(&dialog, L"DelProfileBox"));
        ASSERT_NE(pBox, nullptr);
        for (int i = 0; i < pBox->GetCount(); ++i) {
            items.push_back(pBox->GetItemValue(i));
        }
        EXPECT_EQ(pBox->GetCurSel(), 0);
        description = TextOf(dialog, L"PanelProfileSeletDescription");
        dialog.CLayerWnd::Invalidate(TRUE);
        shell_test::SaveFrame(dialog, L"profile_delete_dialog.png");
        // Refused at the question: nothing is deleted.
        Press(dialog, L"DelProFileBtnYes");
        EXPECT_EQ(pBox->GetCount(), 3);
        // Then two chosen from the list; the selection goes back to the first item after each.
        Choose(dialog, IndexOf(pBox, L"Alpha.profile"));
        EXPECT_EQ(TextOf(dialog, L"PanelProfileSeletDescription"), L"First one");
        Press(dialog, L"DelProFileBtnYes");
        EXPECT_EQ(pBox->GetCount(), 2);
        EXPECT_EQ(pBox->GetCurSel(), 0);
        EXPECT_EQ(IndexOf(pBox, L"Alpha.profile"), -1);
        const int gamma = IndexOf(pBox, L"Gamma.profile");
        ASSERT_GE(gamma, 0);
        Choose(dialog, gamma);
        EXPECT_EQ(TextOf(dialog, L"PanelProfileSeletDescription"), L"Third one");
        Press(dialog, L"DelProFileBtnYes");
        EXPECT_EQ(pBox->GetCount(), 1);
        Press(dialog, L"DelProFileBtnNo");
    });
    AnswerBox(L"BtnNo", &texts);
    AnswerBox(L"BtnYes", &texts);
    AnswerBox(L"BtnYes", &texts);
    Click(L"DeleteProfile");
    EXPECT_EQ(script->Left(), 0u);
    EXPECT_EQ(script->unexpected, 0);
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::wstring>{L"Alpha.profile", L"Beta.profile", L"Gamma.profile"}));
    EXPECT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], Text(L"ml_PanelProfile_ProfileName_DeleteConfirm"));
    // The first item's description was shown.
    EXPECT_TRUE(description == L"First one" || description == L"Second one" || description == L"Third one")
        << Narrow(description);
    // Two profiles are gone with both files; the marked one marks the user-defined entry.
    EXPECT_EQ(Files(), L"Beta.dvl|Beta.profile");
    EXPECT_NE(Entry(L"Speaker_Beta"), nullptr);
    EXPECT_EQ(Entry(L"Speaker_Alpha"), nullptr);
    EXPECT_EQ(Entry(L"Speaker_Gamma"), nullptr);
    EXPECT_EQ(main->FindMainControl(L"Speaker_Gamma"), nullptr);
    EXPECT_EQ(panel->GetContext(L"Speaker_Gamma"), nullptr);
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    EXPECT_TRUE(Checked(L"UserDefine$"));
    EXPECT_EQ(panel->GetEntryControls().size(), 6u); // four built-in, one user, "UserDefine$"
}

TEST_F(ProfileDialogs, DeletingTheLastProfileClosesTheDialogAndAFileInUseKeepsBothFiles) {
    UserProfile(L"Only", ProfileXml({{"Enable_EQ_GFX", "1"}}), "Only one");
    UserProfile(L"Busy", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider2", "3"}}), "In use");
    // A profile of another endpoint is not offered.
    ::SHCreateDirectoryExW(nullptr, Folder(L"HeadPhone").c_str(), nullptr);
    WriteBytes(Folder(L"HeadPhone") + L"Phones.dvl", "<RadioButton Name=\"Phones\" />");
    WriteBytes(Folder(L"HeadPhone") + L"Phones.profile", "<Profile/>");
    OpenPanel();
    // The entry of "Busy" is open elsewhere and cannot be deleted.
    HANDLE busy = ::CreateFileW((Folder() + L"Busy.dvl").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    std::vector<std::wstring> texts;
    int count = 0;
    script->Then(L"Dialog_DelProFile", [&](CUIDialog& dialog) {
        auto* pBox = dynamic_cast<IxSkinComboBox*>(FindIn(&dialog, L"DelProfileBox"));
        ASSERT_NE(pBox, nullptr);
        count = pBox->GetCount();
        Choose(dialog, IndexOf(pBox, L"Busy.profile"));
        Press(dialog, L"DelProFileBtnYes"); // confirmed, then the error
        EXPECT_EQ(pBox->GetCount(), 2);
        EXPECT_EQ(Files(), L"Busy.dvl|Busy.profile|Only.dvl|Only.profile");
        ::CloseHandle(busy);
        busy = nullptr;
        Choose(dialog, IndexOf(pBox, L"Busy.profile"));
        Press(dialog, L"DelProFileBtnYes");
        EXPECT_EQ(pBox->GetCount(), 1);
        // The last one closes the dialog.
        Press(dialog, L"DelProFileBtnYes");
    });
    AnswerBox(L"BtnYes", &texts);
    AnswerBox(L"BtnClose", &texts);
    AnswerBox(L"BtnYes", &texts);
    AnswerBox(L"BtnYes", &texts);
    Click(L"DeleteProfile");
    if (busy != nullptr) {
        ::CloseHandle(busy);
    }
    EXPECT_EQ(count, 2);
    EXPECT_EQ(script->unexpected, 0);
    EXPECT_NE(std::find(texts.begin(), texts.end(), Text(L"ml_PanelProfile_DeleteFailed")), texts.end());
    EXPECT_EQ(Files(), L"");
    EXPECT_EQ(Files(L"HeadPhone"), L"Phones.dvl|Phones.profile");
    // Nothing left to delete for this endpoint: the button opens nothing.
    EXPECT_FALSE(panel->DeleteProfile());
    EXPECT_EQ(script->unexpected, 0);
}

// --- the mark --------------------------------------------------------------------------------

TEST_F(ProfileDialogs, TheMarkFollowsWritesReportedToTheMainWindowAndStaysWhenAWriteIsRefused) {
    UserProfile(L"Low", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}}), "Low");
    UserProfile(L"More", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "5"}}), "More");
    OpenPanel();
    ASSERT_TRUE(panel->ApplyProfile(L"Speaker_Low"));
    ASSERT_EQ(panel->GetSelectedKey(), L"Speaker_Low");
    Driver()->SelectEndpoint(L"SpeakerEQ");
    ASSERT_EQ(Driver()->GetCurrentTypeName(), L"Speaker");
    // As a page does: the write on the current endpoint, then its report by control name.
    auto write = [&](int32_t band) {
        return Driver()->SetControlByType(EndpointType::Speaker, L"EQ_Slider1", &band, ValueType::Int, sizeof(band),
                                          nullptr, 0, 0);
    };
    const struct {
        int32_t band;
        const wchar_t* marked;
    } steps[] = {{5, L"Speaker_More"}, {3, L"Speaker_Low"}, {7, L"P_UD"}, {3, L"Speaker_Low"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.band);
        ASSERT_EQ(write(s.band), 0);
        main->UpdateStatus(L"EQ_Slider1", FALSE);
        EXPECT_EQ(panel->GetSelectedKey(), s.marked);
        EXPECT_TRUE(Checked(s.marked == std::wstring(L"P_UD") ? L"UserDefine$" : s.marked));
    }
    // A write the device refuses leaves the device, and the mark, where they were.
    ASSERT_EQ(Hook(L"fail write EQ_Slider1 Speaker"), 0);
    EXPECT_NE(write(5), 0);
    main->UpdateStatus(L"EQ_Slider1", FALSE);
    EXPECT_EQ(Get(L"Speaker", L"EQ_Slider1"), L"3");
    EXPECT_EQ(panel->GetSelectedKey(), L"Speaker_Low");
    EXPECT_TRUE(Checked(L"Speaker_Low"));
    // Nor does the refresh timer find a change to report.
    std::wstring changed;
    EXPECT_FALSE(panel->FindChangedControl(changed)) << Narrow(changed);
}

// The same through the equaliser page the main window shows: the page's own slider report moves
// the mark.
TEST_F(ProfileDialogs, TheMarkFollowsTheEqualiserPagesSlider) {
    UserProfile(L"Low", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}}), "Low");
    UserProfile(L"More", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "5"}}), "More");
    OpenPanel();
    ASSERT_TRUE(panel->ApplyProfile(L"Speaker_Low"));
    main->SwitchDevicePage(L"SpeakerEQ", FALSE);
    skin_test::PumpMessages();
    auto* page = dynamic_cast<CEQHandler*>(main->GetCurrentPageHandler());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(Driver()->GetCurrentTypeName(), L"Speaker");
    const struct {
        float band;
        const wchar_t* marked;
    } steps[] = {{5, L"Speaker_More"}, {3, L"Speaker_Low"}, {7, L"P_UD"}, {3, L"Speaker_Low"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.band);
        page->OnSliderChanged(L"Hz30", s.band, 1); // the 30 Hz slider is band 1
        EXPECT_EQ(Get(L"Speaker", L"EQ_Slider1"), std::to_wstring(static_cast<int>(s.band)));
        EXPECT_EQ(panel->GetSelectedKey(), s.marked);
    }
}

// --- pictures in a right-to-left and a CJK language -------------------------------------------

TEST_F(ProfileDialogs, BothDialogsShowTheirTextsInArabicAndJapanese) {
    UserProfile(L"Evening", ProfileXml({{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "2"}}), "Quiet hours");
    for (const wchar_t* code : {L"ar-AE", L"ja-JP"}) {
        SCOPED_TRACE(Narrow(code));
        ASSERT_TRUE(theApp.LoadLanguageResources(code));
        OpenPanel();
        Set(L"Speaker", L"EQ_Slider1", L"8");
        main->UpdateStatus(L"Speaker.EQ_Slider1", FALSE);
        std::wstring label;
        script->Then(L"Dialog_AddProFile", [&](CUIDialog& dialog) {
            label = TextOf(dialog, L"AddProfileNameLabel");
            Type(dialog, L"\u591c");
            dialog.CLayerWnd::Invalidate(TRUE);
            shell_test::SaveFrame(dialog, std::wstring(L"profile_add_dialog_") + code + L".png");
            Press(dialog, L"AddProFileBtnNo");
        });
        Click(L"AddProfile");
        EXPECT_EQ(label, Text(L"ml_Profile_NameLabel"));
        EXPECT_NE(label, L"Profile name:");
        script->Then(L"Dialog_DelProFile", [&](CUIDialog& dialog) {
            label = TextOf(dialog, L"DelProFileBtnYes");
            dialog.CLayerWnd::Invalidate(TRUE);
            shell_test::SaveFrame(dialog, std::wstring(L"profile_delete_dialog_") + code + L".png");
            Press(dialog, L"DelProFileBtnNo");
        });
        Click(L"DeleteProfile");
        EXPECT_EQ(label, Text(L"ml_Button_Delete"));
        EXPECT_EQ(script->Left(), 0u);
        script.reset();
        Close();
    }
}

} // namespace
