// The user EQ presets: saved, selected, deleted and kept across a restart in their file, the
// save-time name rules with their messages, malformed preset files, and the picture of the
// speaker page with a user preset selected.
#include "eq_fixture.h"

namespace {

using namespace eq_test;

const std::array<float, 10> kOneToTen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class EqProfiles : public EqPageTest {
protected:
    // A page switched on, with gains that match no built-in preset.
    SpeakerEQ* OpenCustom(const std::vector<int>& bands = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
        SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
        SetBands(L"Speaker", bands);
        SpeakerEQ* page = OpenSpeaker();
        EXPECT_EQ(page != nullptr ? page->GetPresetIndex() : -1, kEqUserDefined);
        return page;
    }
    std::wstring File() { return plugins + L"SpeakerEQProfile.dat"; }
};

TEST_F(EqProfiles, SavedSelectedAndDeletedPresetsAreKeptAcrossARestart) {
    SpeakerEQ* page = OpenCustom();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(SaveAs(page, L"  Night  "), 1);
    EXPECT_TRUE(page->messages.empty());
    EXPECT_EQ(ListItems(page), std::vector<std::wstring>{L"Night"});
    EXPECT_EQ(Text(page, L"EQProfileName"), L"Enter a preset name");
    // The file: one record of 4 + 2 x 5 + 40 bytes, hidden.
    EXPECT_EQ(ReadBytes(File()), Record(L"Night", kOneToTen));
    EXPECT_TRUE(GetFileAttributesW(File().c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // Two more; names in code-unit order, a capital Z before a small a.
    page->OnSliderChanged(L"Hz30", -6.0f, 1);
    EXPECT_EQ(SaveAs(page, L"alpha"), 1);
    page->OnSliderChanged(L"Hz60", -6.0f, 1);
    EXPECT_EQ(SaveAs(page, L"Zed"), 1);
    EXPECT_EQ(ListItems(page), (std::vector<std::wstring>{L"Night", L"Zed", L"alpha"}));
    EXPECT_EQ(page->GetUserProfileIndex(), 1);
    EXPECT_EQ(theApp.m_pSetting->m_nEQIndex, 1);
    EXPECT_TRUE(GetFileAttributesW(File().c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // Selecting "Night" from the list writes its bands.
    page->OnComboSelChanged(L"EQProfileList", 0);
    EXPECT_EQ(Bands(L"Speaker"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(theApp.m_pSetting->m_nEQIndex, 0);
    EXPECT_EQ(page->GetPresetIndex(), kEqUserDefined);

    // A restart: a new page reads the file and the remembered position.
    SpeakerEQ* again = OpenSpeaker();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ListItems(again), (std::vector<std::wstring>{L"Night", L"Zed", L"alpha"}));
    EXPECT_EQ(ListSelection(again), 0);
    const EqGains alpha = again->GetUserProfiles().at(L"alpha");
    EXPECT_FLOAT_EQ(alpha[0], -6.0f);
    EXPECT_FLOAT_EQ(alpha[1], 2.0f);

    // Deleting the selected entry of a user-defined page applies the one that took its place.
    again->OnButtonClick(L"BtnDelete");
    EXPECT_TRUE(again->messages.empty());
    EXPECT_EQ(ListItems(again), (std::vector<std::wstring>{L"Zed", L"alpha"}));
    EXPECT_EQ(Bands(L"Speaker"), (std::vector<int>{-6, -6, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ReadBytes(File()), Record(L"Zed", {-6, -6, 3, 4, 5, 6, 7, 8, 9, 10}) + Record(L"alpha", {-6, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    again->OnButtonClick(L"BtnDelete");
    again->OnButtonClick(L"BtnDelete");
    EXPECT_TRUE(ListItems(again).empty());
    EXPECT_EQ(again->GetUserProfileIndex(), 0);
    EXPECT_EQ(ReadBytes(File()), "");
    EXPECT_TRUE(GetFileAttributesW(File().c_str()) & FILE_ATTRIBUTE_HIDDEN);
    // With nothing left, the user-define button and a delete show their messages.
    again->OnButtonClick(L"BtnUserDefine");
    again->OnButtonClick(L"BtnDelete");
    ASSERT_EQ(again->messages.size(), 2u);
    EXPECT_EQ(again->messages[0].text, L"ml_SpeakerEQ_ProfileName_LoadError");
    EXPECT_EQ(again->messages[1].text, L"ml_SpeakerEQ_ProfileName_DeleteError");
    EXPECT_EQ(again->messages[1].style, 16);
}

TEST_F(EqProfiles, SaveTimeNameRulesShowTheirMessages) {
    SpeakerEQ* page = OpenCustom();
    ASSERT_NE(page, nullptr);
    const std::wstring tooLong(256, L'n');
    struct Case {
        std::wstring name;
        const wchar_t* message; // null: stored
    } cases[] = {
        {L"", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"    ", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"Enter a preset name", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"rock/pop", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"a|b", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"what?", L"ml_SpeakerEQ_ProfileName_Invalid"},
        {tooLong, L"ml_SpeakerEQ_ProfileName_Invalid"},
        {L"Jazz", L"ml_SpeakerEQ_ProfileName_NameSameAsPreset"},
        {std::wstring(255, L'n'), nullptr},
    };
    for (const Case& c : cases) {
        page->messages.clear();
        const int answer = SaveAs(page, c.name);
        if (c.message == nullptr) {
            EXPECT_EQ(answer, 1);
            EXPECT_TRUE(page->messages.empty());
        } else {
            EXPECT_EQ(answer, 0) << Narrow(c.name);
            ASSERT_EQ(page->messages.size(), 1u) << Narrow(c.name);
            EXPECT_EQ(page->messages[0].text, c.message) << Narrow(c.name);
            EXPECT_EQ(page->messages[0].title, L"ml_DialogMsgBox_Error");
            EXPECT_EQ(page->messages[0].style, 16);
        }
    }
    EXPECT_EQ(page->GetUserProfiles().size(), 1u);
    EXPECT_EQ(ReadEqProfileFile(File()).count(std::wstring(255, L'n')), 1u);

    // The same gains under another name: refused, and the name box is already empty.
    page->messages.clear();
    EXPECT_EQ(SaveAs(page, L"JAZZ"), 0);
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].text, L"ml_PanelProfile_HasTheSameSettingInProfileList");
    EXPECT_EQ(Text(page, L"EQProfileName"), L"Enter a preset name");
    // The letter case of a preset button's text makes another name.
    page->OnSliderChanged(L"Hz30", 2.5f, 1);
    page->messages.clear();
    EXPECT_EQ(SaveAs(page, L"JAZZ"), 1);
    EXPECT_TRUE(page->messages.empty());
    EXPECT_FLOAT_EQ(page->GetUserProfiles().at(L"JAZZ")[0], 2.5f);

    // An existing name asks; No keeps the old entry, Yes replaces and selects it.
    page->OnSliderChanged(L"Hz60", -4.0f, 1);
    page->messages.clear();
    page->answer = 7;
    EXPECT_EQ(SaveAs(page, L"JAZZ"), 1);
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].text, L"ml_SpeakerEQ_HasTheSameUserDefineName");
    EXPECT_EQ(page->messages[0].title, L"ml_DialogMsgBox_Warning");
    EXPECT_EQ(page->messages[0].style, 68);
    EXPECT_FLOAT_EQ(page->GetUserProfiles().at(L"JAZZ")[1], 2.0f);
    page->answer = 6;
    EXPECT_EQ(SaveAs(page, L"JAZZ"), 1);
    EXPECT_FLOAT_EQ(page->GetUserProfiles().at(L"JAZZ")[1], -4.0f);
    EXPECT_EQ(ListItems(page)[page->GetUserProfileIndex()], L"JAZZ");

    // Gains of a built-in preset are not stored as a user preset.
    page->OnButtonClick(L"BtnLive");
    page->messages.clear();
    EXPECT_EQ(SaveAs(page, L"Live copy"), 0);
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].text, L"ml_SpeakerEQ_ProfileName_ContentSameAsPreset");
}

// A file that cannot be written is no silent success: the page says so and keeps the change
// in memory, and the old file stays.
TEST_F(EqProfiles, AFileThatCannotBeWrittenIsReported) {
    PutFileBytes(File(), Record(L"Kept", kOneToTen));
    SpeakerEQ* page = OpenCustom({0, 1, 0, 1, 0, 1, 0, 1, 0, 1});
    ASSERT_NE(page, nullptr);
    // A folder where the temporary file goes makes every save fail.
    const std::wstring temp = File() + L".tmp";
    ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
    EXPECT_EQ(SaveAs(page, L"New"), 0);
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].text, L"ml_SpeakerEQ_ProfileName_SaveError");
    EXPECT_EQ(page->GetUserProfiles().count(L"New"), 1u);
    page->messages.clear();
    page->OnComboSelChanged(L"EQProfileList", 0);
    EXPECT_EQ(page->DeleteProfile(0), 0);
    ASSERT_EQ(page->messages.size(), 1u);
    EXPECT_EQ(page->messages[0].text, L"ml_SpeakerEQ_ProfileName_DeleteError");
    EXPECT_EQ(ReadBytes(File()), Record(L"Kept", kOneToTen));
    RemoveDirectoryW(temp.c_str());
}

TEST_F(EqProfiles, PagesShareTheirFilesAndMessageWordsByHandlerName) {
    struct Case {
        const wchar_t* page;
        const wchar_t* file;
        const wchar_t* message;
    } cases[] = {
        {L"SpeakerEQ", L"SpeakerEQProfile.dat", L"ml_SpeakerEQ_ProfileName_LoadError"},
        {L"DesktopSpeakerEQ", L"SpeakerEQProfile.dat", L"ml_SpeakerEQ_ProfileName_LoadError"},
        {L"SpeakerQuarterEQ", L"SpeakerQuarterEQProfile.dat", L"ml_SpeakerEQ_ProfileName_LoadError"},
        {L"HeadPhoneEQ", L"HeadphoneEQProfile.dat", L"ml_HeadPhoneEQ_ProfileName_LoadError"},
        {L"FrontHeadPhoneEQ", L"HeadphoneEQProfile.dat", L"ml_HeadPhoneEQ_ProfileName_LoadError"},
        {L"SPDIFOutEQ", L"SPDIFOutEQProfile.dat", L"ml_SPDIFOutEQ_ProfileName_LoadError"},
        {L"HeadsetEQ", L"SPDIFOutEQProfile.dat", L"ml_SPDIFOutEQ_ProfileName_LoadError"},
    };
    for (const Case& c : cases) {
        CEQHandler* page = nullptr;
        const std::wstring name = c.page;
        if (name == L"SpeakerEQ" || name == L"DesktopSpeakerEQ") {
            page = Open<Answered<CSpeakerEQHandler>>(name);
        } else if (name == L"SpeakerQuarterEQ") {
            page = Open<Answered<CSpeakerQuarterEQHandler>>(name);
        } else if (name == L"HeadPhoneEQ" || name == L"FrontHeadPhoneEQ") {
            page = Open<Answered<CHeadPhoneEQHandler>>(name);
        } else if (name == L"SPDIFOutEQ") {
            page = Open<Answered<CSPDIFOutEQHandler>>(name);
        } else {
            page = Open<Answered<CHeadsetEQHandler>>(name);
        }
        ASSERT_NE(page, nullptr) << Narrow(name);
        EXPECT_EQ(page->GetProfileFile(), plugins + c.file);
        page->SelectProfile(0);
        auto* log = dynamic_cast<MessageLog*>(page);
        ASSERT_NE(log, nullptr);
        const std::vector<Message>* messages = &log->messages;
        ASSERT_NE(messages, nullptr);
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ(messages->at(0).text, c.message);
    }
    // The quarter page remembers its own list position.
    theApp.m_pSetting->m_nEQIndex = 3;
    theApp.m_pSetting->m_nQuarterEQIndex = 5;
    EXPECT_EQ(CSpeakerQuarterEQHandler().GetUserProfileIndex(), 5);
    EXPECT_EQ(CHeadsetEQHandler().GetUserProfileIndex(), 3);
}

TEST_F(EqProfiles, MalformedFilesAreReadAsFarAsTheyHoldAndLeftAsTheyAre) {
    const std::string two = Record(L"Bright", kOneToTen) + Record(L"Warm", {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10});
    std::string bigger;
    while (bigger.size() <= kEqProfileFileMax + 600) {
        bigger += Record(L"P" + std::to_wstring(bigger.size()), kOneToTen);
    }
    const std::array<float, 10> nan = {std::nanf(""), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::wstring> names;
    } cases[] = {
        {"empty", "", {}},
        {"a zero length first", std::string(4, '\0') + Record(L"Bright", kOneToTen), {}},
        {"three bytes", std::string(3, '\1'), {}},
        {"a record cut short after good ones", two + Record(L"Cut", kOneToTen).substr(0, 30), {L"Bright", L"Warm"}},
        {"a name length past the end", two + Record(L"Huge", kOneToTen, 0x7FFFFFFF), {L"Bright", L"Warm"}},
        {"a name longer than the field", two + Record(std::wstring(300, L'x'), kOneToTen), {L"Bright", L"Warm"}},
        {"a name with a unit 0 inside", Record(std::wstring(L"Ab\0cd", 5), kOneToTen) + two, {L"Ab", L"Bright", L"Warm"}},
        {"a name that is all zero", Record(std::wstring(3, L'\0'), kOneToTen) + two, {L"Bright", L"Warm"}},
        {"gains that are no number", Record(L"Odd", nan) + two, {L"Bright", L"Warm"}},
        {"a name twice, the first wins", two + Record(L"Bright", nan) + Record(L"Bright", {}), {L"Bright", L"Warm"}},
    };
    for (const Case& c : cases) {
        PutFileBytes(File(), c.bytes);
        SpeakerEQ* page = OpenSpeaker();
        ASSERT_NE(page, nullptr) << c.what;
        EXPECT_EQ(ListItems(page), c.names) << c.what;
        EXPECT_TRUE(page->messages.empty()) << c.what;
        if (!c.names.empty()) {
            EXPECT_FLOAT_EQ(page->GetUserProfiles().at(c.names.back())[9], c.names.back() == L"Warm" ? -10.0f : 10.0f)
                << c.what;
        }
        EXPECT_EQ(ReadBytes(File()), c.bytes) << c.what;
    }
    // A file larger than any real one: the records within the limit, the file untouched.
    PutFileBytes(File(), bigger);
    const EqProfileMap read = ReadEqProfileFile(File());
    EXPECT_GT(read.size(), 1000u);
    EXPECT_LT(read.size(), bigger.size() / 54);
    EXPECT_EQ(ReadBytes(File()).size(), bigger.size());
    // A folder in the file's place: an empty store, and a save that fails leaves it there.
    SetFileAttributesW(File().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(File().c_str());
    ASSERT_TRUE(CreateDirectoryW(File().c_str(), nullptr));
    EXPECT_TRUE(ReadEqProfileFile(File()).empty());
    EXPECT_FALSE(WriteEqProfileFile(File(), {{L"A", kOneToTen}}));
    EXPECT_EQ(GetFileAttributesW((File() + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    RemoveDirectoryW(File().c_str());
}

TEST_F(EqProfiles, SpeakerPageWithAUserPresetSelected) {
    PutFileBytes(File(), Record(L"Evening", {6, 4, 2, 0, -2, -3, -1, 2, 5, 7}) + Record(L"Movie night", kOneToTen));
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    SpeakerEQ* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    page->OnComboSelChanged(L"EQProfileList", 0);
    page->Refresh();
    EXPECT_EQ(Bands(L"Speaker"), (std::vector<int>{6, 4, 2, 0, -2, -3, -1, 2, 5, 7}));
    EXPECT_TRUE(Checked(page, L"BtnUserDefine"));
    EXPECT_EQ(ListSelection(page), 0);
    SavePicture(L"eq_speaker_user_preset");
}

} // namespace
