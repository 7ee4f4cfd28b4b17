// The profile writer of the add-profile dialog's handler on the stand-in headset: the profile file
// of the default output endpoint in the shared format, its list entry from the shipped template,
// the two-file save and what a failed save leaves, and the name check's refusals.
#include "ProfileAddingDlgHandler.h"

#include "page_fixture.h"
#include "ui_fixture.h"
#include "temp_folder.h"

#include "profiles/ProfileControlTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using page_test::Narrow;

// The handler with its message boxes recorded.
class RecordedAdding : public CProfileAddingDlgHandler {
public:
    std::vector<std::wstring> messages;

protected:
    int ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int type) override {
        messages.push_back(textKey + L" " + titleKey + L" " + std::to_wstring(type));
        return IDOK;
    }
};

// A loaded XML file as indented text: element names with their attributes in order.
class TreeText : public IProfileControllerListener {
public:
    explicit TreeText(const std::wstring& path) {
        IProfileController* store = GetProfileController();
        store->SetListener(this);
        loaded = store->Load(path);
        store->SetListener(nullptr);
    }
    void OnProfileLoaded(IXmlObject* root) override {
        Write(root, 0);
        root->Release();
    }
    void OnProfileError(const std::wstring&) override {}

    bool loaded = false;
    std::wstring text;

private:
    void Write(IXmlObject* e, int depth) {
        text += std::wstring(size_t(depth) * 2, L' ') + e->GetName();
        std::wstring n, v;
        for (int i = 0; i < e->GetAttributeCount(); ++i) {
            e->GetAttributeAt(i, n, v);
            text += L" " + n + L"=\"" + v + L"\"";
        }
        text += L"\n";
        for (int i = 0; i < e->GetChildCount(); ++i) {
            Write(e->GetChildAt(i), depth + 1);
        }
    }
};

std::wstring Widen(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The expected document of the default scenario's Speaker endpoint, kept beside this file.
std::wstring ExpectedSpeakerProfile() {
    return Widen(ReadBytes(WindowsPath(TAC_PROFILE_TEST_DATA) + L"\\Speaker.profile"));
}

class ProfileWriterTest : public page_test::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        data = device_testing::TempFolder() + L"profiles\\";
        RemoveTree(data);
        CreateDirectoryW(data.c_str(), nullptr);
        CreateDirectoryW((data + L"Profile\\").c_str(), nullptr);
        for (const wchar_t* type : {L"Speaker", L"HeadPhone"}) {
            CreateDirectoryW((data + L"Profile\\" + type + L"\\").c_str(), nullptr);
        }
        services.dataFolder = data;
    }
    void TearDown() override {
        RemoveTree(data);
        PageTest::TearDown();
    }
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((folder + L"*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = d.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(folder + name + L"\\");
                } else {
                    SetFileAttributesW((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW((folder + name).c_str());
                }
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(folder.c_str());
    }
    // The names of the files in an endpoint folder, sorted.
    std::wstring Files(const std::wstring& type) {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((data + L"Profile\\" + type + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    names.push_back(d.cFileName);
                }
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        std::sort(names.begin(), names.end());
        std::wstring out;
        for (const std::wstring& n : names) {
            out += (out.empty() ? L"" : L"|") + n;
        }
        return out;
    }
    std::wstring Path(const std::wstring& type, const std::wstring& file) { return data + L"Profile\\" + type + L"\\" + file; }

    std::wstring data;
};

TEST_F(ProfileWriterTest, WritesTheDefaultOutputsSettingsInTheProfileFormat) {
    SetDevice(L"Speaker", L"HWEQBassControl", L"-6");
    SetDevice(L"Speaker", L"EQ_Slider3", L"-4");
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    ASSERT_EQ(device->Hook(L"fail read EQ_Slider5 Speaker"), 0);
    CProfileAddingDlgHandler writer;
    const std::wstring path = Path(L"Speaker", L"Written.profile");
    ASSERT_TRUE(writer.WriteProfileFile(path));

    // Byte for byte: no declaration, two blanks a level, attributes in creation order with the
    // empty ones, "%f" floats with their channel, integers as written, the unreadable slider left
    // out, no volume, mute or balance lock, the "__" properties under UIName.
    const std::wstring written = Widen(ReadBytes(path));
    EXPECT_EQ(written, ExpectedSpeakerProfile());
    EXPECT_NE(written.find(L"<Property Name=\"HWEQBassControl\" Value=\"-6.000000\" UIName=\"\" ValueType=\"\" "
                           L"Args=\"0\" ArgsType=\"\" />"),
              std::wstring::npos);
    EXPECT_NE(written.find(L"<Property Name=\"DevSampleRateControl\" Value=\"48000\""), std::wstring::npos);
    EXPECT_NE(written.find(L"<Property Name=\"\" Value=\"0\" UIName=\"__WiseArround\""), std::wstring::npos);
    for (const wchar_t* absent : {L"\"EQ_Slider5\"", L"VolumeControl", L"\"MuteControl\"", L"Balance\"",
                                  L"SpeakerSetting", L"SpeakerVirtualQuibSurroundHeadPhone"}) {
        EXPECT_EQ(written.find(absent), std::wstring::npos) << Narrow(absent);
    }

    // The store reads it back into the same tree, and saves that tree to the same bytes.
    TreeText tree(path);
    ASSERT_TRUE(tree.loaded);
    const std::wstring head = L"Profile Name=\"UserDefine\"\n  Endpoint Name=\"Speakers\" DataFlow=\"Out\"\n"
                              L"    ApoEffect Name=\"SpeakerVol\"\n";
    EXPECT_EQ(tree.text.substr(0, head.size()), head);
    EXPECT_NE(tree.text.find(L"      Property Name=\"EQ_Slider3\" Value=\"-4\" UIName=\"\" ValueType=\"\" Args=\"\" "
                             L"ArgsType=\"\"\n"),
              std::wstring::npos);
}

TEST_F(ProfileWriterTest, AddsPagesByFirstRowAndPropertiesOnlyForControlsThatRead) {
    CProfileAddingDlgHandler writer;
    IProfileController* store = GetProfileController();
    IXmlObject* endpoint = store->CreateObject();
    endpoint->Init(L"Endpoint", nullptr);
    CProfileAddingDlgHandler::PageMap pages;
    // Row 0 (mute, "Vol") makes the page; row 13 finds it again; row 10 ("Setting") is a page the
    // endpoint does not offer; row 20 lacks the Speaker bit; row 150 is outside the table.
    IXmlObject* vol = writer.GetApoEffectElement(endpoint, EndpointType::Speaker, 0, pages);
    ASSERT_NE(vol, nullptr);
    EXPECT_EQ(writer.GetApoEffectElement(endpoint, EndpointType::Speaker, 13, pages), vol);
    EXPECT_EQ(writer.GetApoEffectElement(endpoint, EndpointType::Speaker, 10, pages), nullptr);
    EXPECT_EQ(writer.GetApoEffectElement(endpoint, EndpointType::Speaker, 20, pages), nullptr);
    EXPECT_EQ(writer.GetApoEffectElement(endpoint, EndpointType::Speaker, 150, pages), nullptr);
    EXPECT_EQ(endpoint->GetChildCount(), 1);
    std::wstring name;
    EXPECT_TRUE(vol->GetAttribute(L"Name", name));
    EXPECT_EQ(name, L"SpeakerVol");

    EXPECT_EQ(writer.AddPropertyElement(EndpointType::Speaker, nullptr, 13, 0), -1);
    EXPECT_EQ(writer.AddPropertyElement(EndpointType::Speaker, vol, 150, 0), -1);
    EXPECT_EQ(writer.AddPropertyElement(EndpointType::Speaker, vol, -1, 0), -1);
    ASSERT_EQ(device->Hook(L"fail read EXControl Speaker"), 0);
    EXPECT_NE(writer.AddPropertyElement(EndpointType::Speaker, vol, 15, 0), 0);
    EXPECT_EQ(vol->GetChildCount(), 0);
    EXPECT_EQ(writer.AddPropertyElement(EndpointType::Speaker, vol, 13, 0), 0);
    ASSERT_EQ(vol->GetChildCount(), 1);
    endpoint->Release();
}

TEST_F(ProfileWriterTest, SavesTheHeadphonesProfileAndItsEntryInTheHeadphoneFolder) {
    ASSERT_EQ(device->di->SetDefaultRenderEndpoint(L"HeadPhone"), 1);
    ASSERT_EQ(device->di->GetDefaultRenderTypeName(), L"HeadPhone");
    RecordedAdding writer;
    ASSERT_TRUE(writer.SaveProfile(L"Late night", L""));
    EXPECT_EQ(Files(L"HeadPhone"), L"Late night.dvl|Late night.profile");
    EXPECT_EQ(Files(L"Speaker"), L"");

    TreeText profile(Path(L"HeadPhone", L"Late night.profile"));
    ASSERT_TRUE(profile.loaded);
    const std::wstring head = L"Profile Name=\"UserDefine\"\n  Endpoint Name=\"Headphone\" DataFlow=\"Out\"\n"
                              L"    ApoEffect Name=\"HeadPhoneVol\"\n";
    EXPECT_EQ(profile.text.substr(0, head.size()), head);
    EXPECT_NE(profile.text.find(L"ApoEffect Name=\"HeadPhoneQuibSurroundHeadPhone\""), std::wstring::npos);
    EXPECT_EQ(profile.text.find(L"Name=\"Speaker"), std::wstring::npos);

    // The entry is the template with its name and the description (the name, as none was given).
    TreeText entry(Path(L"HeadPhone", L"Late night.dvl"));
    TreeText formwork(InstallFolder() + L"profile\\UserDefineFormwork.dvl");
    ASSERT_TRUE(entry.loaded && formwork.loaded);
    std::wstring expected = formwork.text;
    expected.replace(expected.find(L"Name=\"UserDefineFormwork\""), 25, L"Name=\"Late night\"");
    expected.replace(expected.find(L"Tooltip=\"\""), 10, L"Tooltip=\"Late night\"");
    expected.replace(expected.find(L"Tooltip.Check=\"\""), 16, L"Tooltip.Check=\"Late night\"");
    EXPECT_EQ(entry.text, expected);
    EXPECT_EQ(writer.GetDescription(), L"Late night");
}

TEST_F(ProfileWriterTest, AnEntryTakesTheDescriptionAndAddsAttributesTheTemplateLacks) {
    TempFolder install;
    CreateDirectoryW(install.Path(L"profile").c_str(), nullptr);
    install.Write(L"profile\\UserDefineFormwork.dvl",
                  "<RadioButton Style=\"ProfileEntry\" Text=\"ml_Profile_Custom\"><Image Name=\"Inner\" /></RadioButton>");
    services.installFolder = install.Path();
    RecordedAdding writer;
    ASSERT_TRUE(writer.SaveProfile(L"Quiet", L"For the evening & <late> \"calls\""));
    TreeText entry(Path(L"Speaker", L"Quiet.dvl"));
    EXPECT_EQ(entry.text, L"RadioButton Style=\"ProfileEntry\" Text=\"ml_Profile_Custom\" Name=\"Quiet\" "
                          L"Tooltip=\"For the evening & <late> \"calls\"\" Tooltip.Check=\"For the evening & <late> "
                          L"\"calls\"\"\n  Image Name=\"Inner\"\n");
}

TEST_F(ProfileWriterTest, RefusesNamesAFileCannotTakeAndWritesNothing) {
    RecordedAdding writer;
    for (const wchar_t* name : {L"CON", L"a/b", L"..", L"Tab\there", L"..\\..\\escape", L"name."}) {
        EXPECT_FALSE(writer.SaveProfile(name, L"")) << Narrow(name);
    }
    EXPECT_EQ(Files(L"Speaker"), L"");
    EXPECT_FALSE(Exists(data + L"escape.profile"));

    // The dialog's check: an empty name draws the prompt, a bad one the invalid-name message.
    EXPECT_FALSE(writer.AcceptProfileName(L""));
    EXPECT_FALSE(writer.AcceptProfileName(L"LPT1.txt"));
    EXPECT_TRUE(writer.AcceptProfileName(L"Game night"));
    EXPECT_EQ(writer.messages, (std::vector<std::wstring>{
                                   L"ml_PanelProfile_ProfileName_Prompt ml_DialogMsgBox_Error 16",
                                   L"ml_PanelProfile_ProfileName_Invalid ml_DialogMsgBox_Error 16"}));
}

// What an earlier save left: the old pair, byte for byte.
struct Pair {
    std::string profile;
    std::string entry;
};

TEST_F(ProfileWriterTest, AFailedSaveLeavesTheOldPairAndNoTemporaryFiles) {
    RecordedAdding writer;
    SetDevice(L"Speaker", L"EQ_Slider1", L"7");
    ASSERT_TRUE(writer.SaveProfile(L"Game", L"Old description"));
    const Pair old = {ReadBytes(Path(L"Speaker", L"Game.profile")), ReadBytes(Path(L"Speaker", L"Game.dvl"))};
    ASSERT_NE(old.profile.find("\"EQ_Slider1\" Value=\"7\""), std::string::npos);
    SetDevice(L"Speaker", L"EQ_Slider1", L"-3");

    // The entry cannot be replaced: the new profile file had already been moved into place and
    // is put back. Then the profile file cannot be replaced: nothing moves.
    for (const wchar_t* locked : {L"Game.dvl", L"Game.profile"}) {
        SetFileAttributesW(Path(L"Speaker", locked).c_str(), FILE_ATTRIBUTE_READONLY);
        EXPECT_FALSE(writer.SaveProfile(L"Game", L"New description")) << Narrow(locked);
        SetFileAttributesW(Path(L"Speaker", locked).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadBytes(Path(L"Speaker", L"Game.profile")), old.profile) << Narrow(locked);
        EXPECT_EQ(ReadBytes(Path(L"Speaker", L"Game.dvl")), old.entry) << Narrow(locked);
        EXPECT_EQ(Files(L"Speaker"), L"Game.dvl|Game.profile") << Narrow(locked);
    }

    // Without the template no entry can be made: the old pair stays.
    TempFolder empty;
    services.installFolder = empty.Path();
    EXPECT_FALSE(writer.SaveProfile(L"Game", L"New description"));
    EXPECT_EQ(ReadBytes(Path(L"Speaker", L"Game.profile")), old.profile);
    EXPECT_EQ(Files(L"Speaker"), L"Game.dvl|Game.profile");
    services.installFolder = InstallFolder();

    // And the save that works replaces both.
    ASSERT_TRUE(writer.SaveProfile(L"Game", L"New description"));
    EXPECT_NE(ReadBytes(Path(L"Speaker", L"Game.profile")).find("\"EQ_Slider1\" Value=\"-3\""), std::string::npos);
    EXPECT_NE(ReadBytes(Path(L"Speaker", L"Game.dvl")).find("Tooltip=\"New description\""), std::string::npos);
}

TEST_F(ProfileWriterTest, ANewProfileWhoseEntryCannotBeMadeLeavesNoProfileFile) {
    RecordedAdding writer;
    // A folder in the entry's place takes no file.
    ASSERT_TRUE(CreateDirectoryW(Path(L"Speaker", L"Blocked.dvl").c_str(), nullptr));
    EXPECT_FALSE(writer.SaveProfile(L"Blocked", L""));
    EXPECT_EQ(Files(L"Speaker"), L"");
    // An endpoint folder that does not exist takes nothing either.
    RemoveTree(data + L"Profile\\Speaker\\");
    EXPECT_FALSE(writer.SaveProfile(L"Anything", L""));
    EXPECT_FALSE(Exists(data + L"Profile\\Speaker\\"));
}

TEST_F(ProfileWriterTest, WritesNothingWithoutAnActiveDefaultOutput) {
    const std::wstring scenario = device_testing::WriteScenario(
        L"ProfilesNoOutput.scenario",
        device_testing::Endpoint("Speaker", "Speaker", "render", "unplugged", "MuteControl int 0 0..1") +
            device_testing::Endpoint("MicIn", "MicIn", "capture", "active", "Default = all\nMuteControl int 0 0..1"));
    LoadScenario(scenario);
    RecordedAdding writer;
    EXPECT_FALSE(writer.SaveProfile(L"Nothing", L""));
    EXPECT_EQ(Files(L"Speaker"), L"");
    EXPECT_FALSE(Exists(data + L"Profile\\Nothing.profile"));
}

// In the add-profile dialog: a save hands the name and description to the opener through the
// dialog variables, and a name a file cannot take ends the dialog with 7 and its message.
TEST_F(ProfileWriterTest, InItsDialogSetsTheVariablesAndEndsWithSevenOnAnInvalidName) {
    TempFolder documents;
    documents.Write(L"Dialog_AddProFile.dvl", "<Window Name=\"Dialog_AddProFile\" Width=\"200\" Height=\"80\" />");
    theApp.m_pSkinController = controller;
    RecordedAdding* handler = nullptr;
    make = [&handler](const std::wstring& name) -> IHandler* {
        return name == L"Dialog_AddProFile" ? (handler = new RecordedAdding) : nullptr;
    };
    CUIDialog dialog(201, nullptr);
    dialog.m_strDocument = documents.Path(L"Dialog_AddProFile.dvl");
    std::vector<std::wstring> messages;
    BOOL saved = FALSE;
    const INT_PTR result = shell_test::RunModal(dialog, [&] {
        ASSERT_NE(handler, nullptr);
        saved = handler->SaveProfile(L"Evening", L"Quiet hours");
        EXPECT_FALSE(handler->AcceptProfileName(L"COM3.log"));
        messages = handler->messages;
    });
    theApp.m_pSkinController = nullptr;
    make = nullptr;
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(saved);
    EXPECT_EQ(dialog.GetDialogVariable(L"AddingFile"), L"Evening");
    EXPECT_EQ(dialog.GetDialogVariable(L"DescriptionName"), L"Quiet hours");
    EXPECT_EQ(messages, std::vector<std::wstring>{L"ml_PanelProfile_ProfileName_Invalid ml_DialogMsgBox_Error 16"});
    EXPECT_EQ(Files(L"Speaker"), L"Evening.dvl|Evening.profile");
}

TEST(ProfileWriterNames, NameTheEndpointTypesAsTheProfilePagesDo) {
    const std::pair<uint32_t, const wchar_t*> names[] = {
        {1, L"Speaker"},    {2, L"MicIn"},           {3, L"LineIn"},   {4, L"SPDIFOut"},        {7, L"HeadPhone"},
        {8, L"StereoMix"},  {9, L"HDMI"},            {10, L"DesktopMic"}, {11, L"SPDIFInRCA"}, {12, L"SpeakerQuarter"},
        {13, L"Headset"},   {14, L"DesktopSpeaker"}, {15, L"FrontMic"}, {16, L"FrontHeadPhone"}, {104, L"SPDIFIn"},
        {5, L""},           {6, L""},                {17, L""},        {0, L""},
    };
    for (const auto& [type, name] : names) {
        EXPECT_EQ(CProfileAddingDlgHandler::GetEndpointTypeName(type), name) << type;
    }
}

} // namespace
