// The profile panel in the real main dialog with the program's own main window handler, on the
// stand-in headset and the staged install folder: the list with its order and paging, the
// profiles the device cannot use, applying and matching profiles by clicking their entries,
// hostile profile files, and the factory-default restore of the start switch "/i", given at start
// and forwarded by a second start.
#include "profile_panel_fixture.h"

#include "skin/SkinPanel.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

namespace {

using profile_test::ProfileXml;
using shell_test::Narrow;

// The panel in the program's main dialog.
class ProfilePanel : public profile_test::PanelDialog {
protected:
    // A user profile of the endpoint type's folder whose entry shows its name.
    void UserProfile(const std::wstring& type, const std::wstring& name, const std::string& profile) {
        WriteUserProfile(type, name, Narrow(name), Narrow(name), profile);
    }
    // The left edge of each shown entry in the list, by key.
    std::map<std::wstring, LONG> ShownEntries() {
        std::map<std::wstring, LONG> shown;
        for (const auto& [key, pControl] : panel->GetEntryControls()) {
            if (pControl->IsVisible()) {
                RECT r;
                pControl->GetRect(&r);
                shown[key] = r.left;
            }
        }
        return shown;
    }
    // Scrolls the list until the entry lies inside it, then clicks it.
    void ClickEntry(const std::wstring& key) {
        CxSkinCtrl* pEntry = Entry(key);
        ASSERT_NE(pEntry, nullptr) << Narrow(key);
        auto inside = [&] {
            RECT r;
            pEntry->GetRect(&r);
            return r.left >= 0 && r.right <= 406;
        };
        for (int i = 0; i < 10 && !inside() && main->FindMainControl(L"ScrollRight")->IsEnabled(FALSE); ++i) {
            Click(L"ScrollRight");
            skin_test::PumpUntil(2000, [&] { return inside(); });
        }
        ASSERT_TRUE(inside()) << Narrow(key);
        Click(key);
    }
    void Picture(const wchar_t* name) {
        dlg->CLayerWnd::Invalidate(TRUE);
        shell_test::SaveFrame(*dlg, name);
    }
};

// The settings of the "Speakers" endpoint of a shipped profile, in document order.
std::vector<std::pair<std::wstring, std::wstring>> SpeakerSettings(const std::wstring& path) {
    struct Reader : IProfileControllerListener {
        void OnProfileLoaded(IXmlObject* root) override {
            Walk(root, false);
            root->Release();
        }
        void OnProfileError(const std::wstring&) override {}
        void Walk(IXmlObject* e, bool speakers) {
            std::wstring n, v, name, value;
            if (e->GetName() == L"Endpoint") {
                e->GetAttribute(L"Name", n);
                speakers = n == L"Speakers";
            }
            if (speakers && e->GetName() == L"Property" && e->GetAttribute(L"Name", name) &&
                e->GetAttribute(L"Value", value)) {
                settings.emplace_back(name, value);
            }
            for (int i = 0; i < e->GetChildCount(); ++i) {
                Walk(e->GetChildAt(i), speakers);
            }
        }
        std::vector<std::pair<std::wstring, std::wstring>> settings;
    } reader;
    IProfileController* store = GetProfileController();
    store->SetListener(&reader);
    EXPECT_TRUE(store->Load(path)) << Narrow(path);
    store->SetListener(nullptr);
    return reader.settings;
}

// --- the list ----------------------------------------------------------------------------------

TEST_F(ProfilePanel, ListsBuiltInThenUserProfilesOfTheDefaultOutputAndPagesThroughThem) {
    const std::string speakerEq = ProfileXml("Speakers", "SpeakerEQ", {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "3"}});
    UserProfile(L"Speaker", L"Zed", speakerEq);
    UserProfile(L"Speaker", L"Alpha", speakerEq);
    // Made while the headphones were the default output: covers only them.
    UserProfile(L"HeadPhone", L"Phones", ProfileXml("Headphone", "HeadPhoneEQ", {{"Enable_EQ_GFX", "1"}}));
    OpenPanel();
    ASSERT_TRUE(panel->IsListBuilt());
    EXPECT_EQ(panel->GetEntryControls().size(), 8u);
    // Built-in profiles first, the user's next, each group in key order, the user-defined entry last;
    // one page (102) apart.
    const std::map<std::wstring, LONG> expected{{L"*Game", 0},          {L"*Movie", 102},       {L"*Music", 204},
                                                {L"*Voice", 306},       {L"Speaker_Alpha", 408}, {L"Speaker_Zed", 510},
                                                {L"UserDefine$", 612}};
    EXPECT_EQ(ShownEntries(), expected);
    EXPECT_EQ(panel->GetContext(L"HeadPhone_Phones")->Shown, 0u);
    // No profile equals the fresh device: the user-defined entry is marked.
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    EXPECT_TRUE(Checked(L"UserDefine$"));
    Picture(L"profile_panel.png");

    auto* pList = dynamic_cast<IxSkinPanel*>(main->FindMainControl(L"PanelProfileList"));
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->GetScrollRange(FALSE), 708 - 406);
    EXPECT_FALSE(main->FindMainControl(L"ScrollLeft")->IsEnabled(FALSE));
    EXPECT_TRUE(main->FindMainControl(L"ScrollRight")->IsEnabled(FALSE));
    Click(L"ScrollRight");
    EXPECT_EQ(pList->GetScrollPos(FALSE), 102);
    EXPECT_TRUE(main->FindMainControl(L"ScrollLeft")->IsEnabled(FALSE));
    Click(L"ScrollRight");
    Click(L"ScrollRight");
    EXPECT_EQ(pList->GetScrollPos(FALSE), 302);
    EXPECT_FALSE(main->FindMainControl(L"ScrollRight")->IsEnabled(FALSE));
    skin_test::PumpUntil(2000, [&] { return ShownEntries()[L"UserDefine$"] == 612 - 302; });
    EXPECT_EQ(ShownEntries()[L"UserDefine$"], 612 - 302);
    Picture(L"profile_panel_scrolled.png");

    // With the headphones as the default output only the profiles that cover them are shown.
    Click(L"ScrollLeft");
    Click(L"ScrollLeft");
    Click(L"ScrollLeft");
    EXPECT_EQ(pList->GetScrollPos(FALSE), 0);
    ASSERT_EQ(Driver()->SetDefaultRenderEndpoint(L"HeadPhone"), 1);
    panel->ResetSelection();
    const std::map<std::wstring, LONG> phones{{L"*Game", 0},   {L"*Movie", 102},          {L"*Music", 204},
                                              {L"*Voice", 306}, {L"HeadPhone_Phones", 408}, {L"UserDefine$", 510}};
    EXPECT_EQ(ShownEntries(), phones);
}

TEST_F(ProfilePanel, AProfileTheDeviceCannotUseIsDisabledAndClickingItChangesNothing) {
    // A page the headset does not offer, and an endpoint that is not active.
    UserProfile(L"Speaker", L"NoPage", ProfileXml("Speakers", "SpeakerNoSuchPage", {{"Enable_EQ_GFX", "1"}}));
    const std::string twoEndpoints =
        "<Profile Name=\"UserDefine\"><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerEQ\">"
        "<Property Name=\"Enable_EQ_GFX\" Value=\"1\" UIName=\"\" ValueType=\"\" Args=\"\" ArgsType=\"\" />"
        "</ApoEffect></Endpoint><Endpoint Name=\"FrontHeadphone\" DataFlow=\"Out\"/></Profile>";
    UserProfile(L"Speaker", L"Unplugged", twoEndpoints);
    UserProfile(L"Speaker", L"Usable", ProfileXml("Speakers", "SpeakerEQ", {{"Enable_EQ_GFX", "1"}}));
    OpenPanel();
    EXPECT_FALSE(Entry(L"Speaker_NoPage")->IsEnabled(FALSE));
    EXPECT_FALSE(Entry(L"Speaker_Unplugged")->IsEnabled(FALSE));
    EXPECT_TRUE(Entry(L"Speaker_Usable")->IsEnabled(FALSE));
    EXPECT_TRUE(Entry(L"*Game")->IsEnabled(FALSE));
    ClickEntry(L"Speaker_NoPage");
    Picture(L"profile_panel_unusable.png");
    EXPECT_EQ(Get(L"Speaker", L"Enable_EQ_GFX"), L"0");
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    // Plugging the front headphones in makes the second one usable at the next full refresh.
    ASSERT_EQ(Hook(L"state FrontHeadPhone active"), 0);
    Driver()->EnumerateEndpoints();
    main->RefreshMainWindow(FALSE);
    EXPECT_TRUE(Entry(L"Speaker_Unplugged")->IsEnabled(FALSE));
    EXPECT_FALSE(Entry(L"Speaker_NoPage")->IsEnabled(FALSE));
}

// --- applying and matching ---------------------------------------------------------------------

TEST_F(ProfilePanel, ClickingEachBuiltInProfileAppliesItToTheDefaultOutputAndMarksIt) {
    OpenPanel();
    for (const wchar_t* name : {L"Game", L"Movie", L"Music", L"Voice"}) {
        SCOPED_TRACE(Narrow(name));
        // Effects the profile does not hold are switched off first; other endpoints stay as they are.
        Set(L"Speaker", L"Enable_NEOPC_LFX", L"1");
        Set(L"Speaker", L"Enable_RFX_GFX", L"1");
        Set(L"HeadPhone", L"Enable_RFX_GFX", L"1");
        const std::wstring key = std::wstring(L"*") + name;
        ClickEntry(key);
        EXPECT_EQ(panel->GetSelectedKey(), key);
        EXPECT_TRUE(Checked(key));
        EXPECT_FALSE(Checked(L"UserDefine$"));
        const auto settings =
            SpeakerSettings(InstallFolder() + L"profile\\default\\" + name + L".profile");
        ASSERT_FALSE(settings.empty());
        for (const auto& [control, value] : settings) {
            EXPECT_EQ(Get(L"Speaker", control), value) << Narrow(control);
        }
        EXPECT_EQ(Get(L"Speaker", L"Enable_NEOPC_LFX"), L"0");
        EXPECT_EQ(Get(L"Speaker", L"Enable_RFX_GFX"), L"0");
        EXPECT_EQ(Get(L"HeadPhone", L"Enable_RFX_GFX"), L"1");
        // The device equals the profile: a fresh evaluation marks it again.
        panel->ResetSelection();
        EXPECT_EQ(panel->GetSelectedKey(), key);
    }
    Picture(L"profile_panel_applied.png");
    // A control that leaves the profile moves the mark to the user-defined entry.
    Set(L"Speaker", L"EQ_Slider4", L"-7");
    std::wstring changed;
    ASSERT_TRUE(panel->FindChangedControl(changed));
    EXPECT_EQ(changed, L"Speaker.EQ_Slider4");
    main->UpdateStatus(changed.c_str(), TRUE);
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    EXPECT_TRUE(Checked(L"UserDefine$"));
}

TEST_F(ProfilePanel, ApplyingStopsTheSpeakerTestAndARefusedWriteLeavesTheRestApplied) {
    UserProfile(L"Speaker", L"Bands",
                ProfileXml("Speakers", "SpeakerEQ",
                           {{"Enable_EQ_GFX", "1"}, {"EQ_Slider1", "4"}, {"EQ_Slider2", "999"}, {"EQ_Slider3", "-6"}}));
    OpenPanel();
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    ASSERT_TRUE(main->SpeakerTest().PlaySequence({0, 1}));
    ASSERT_EQ(Hook(L"fail write EQ_Slider1 Speaker"), 0);
    ClickEntry(L"Speaker_Bands");
    EXPECT_FALSE(main->SpeakerTest().IsPlaying());
    EXPECT_EQ(Get(L"Speaker", L"Enable_EQ_GFX"), L"1");
    EXPECT_EQ(Get(L"Speaker", L"EQ_Slider1"), L"0"); // refused
    EXPECT_EQ(Get(L"Speaker", L"EQ_Slider2"), L"20"); // range-checked by the device
    EXPECT_EQ(Get(L"Speaker", L"EQ_Slider3"), L"-6");
    // The device holds another band than written: the refresh timer finds it and the mark moves to
    // the user-defined entry.
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return panel->GetSelectedKey() == L"P_UD"; }));
    EXPECT_TRUE(Checked(L"UserDefine$"));
}

TEST_F(ProfilePanel, FloatsMatchWithinTheToleranceAndAMissingMasterSwitchMustBeOff) {
    // Tone levels kept as written (the default scenario rounds them to quarters).
    const std::wstring scenario = data.Path() + L"Unstepped.scenario";
    ASSERT_TRUE(WriteEditedScenario(scenario, "-12..12 step 0.25", "-12..12"));
    ASSERT_EQ(Hook(L"load " + scenario), 0) << Narrow(Reply(L"query scenario"));
    theApp.m_pDriverInstance->EnumerateEndpoints();
    UserProfile(L"Speaker", L"Tone",
                ProfileXml("Speakers", "SpeakerHWEQ", {{"HWEQBassControl", "0.500000"}, {"HWEQTrebleControl", "0.000000"}}));
    OpenPanel();
    ClickEntry(L"Speaker_Tone");
    EXPECT_EQ(std::stof(Get(L"Speaker", L"HWEQBassControl")), 0.5f);
    const struct {
        const wchar_t* control;
        const wchar_t* value;
        bool matches;
    } cases[] = {
        // Less than 0.03 apart on either side, at the decimals the profile stores.
        {L"HWEQBassControl", L"0.52", true},
        {L"HWEQBassControl", L"0.53", false},
        {L"HWEQBassControl", L"0.48", true},
        {L"HWEQBassControl", L"0.47", false},
        {L"HWEQBassControl", L"4", false},
        {L"HWEQBassControl", L"0.5", true},
        {L"Enable_EQ_GFX", L"1", false}, // not in the profile: counts as stored off
        {L"Enable_EQ_GFX", L"0", true},
        {L"EQ_Slider5", L"9", true}, // behind the switch that is off
    };
    for (const auto& c : cases) {
        Set(L"Speaker", c.control, c.value);
        panel->ResetSelection();
        EXPECT_EQ(panel->GetSelectedKey() == L"Speaker_Tone", c.matches) << Narrow(c.control) << " " << Narrow(c.value);
    }
}

// --- hostile profile files ---------------------------------------------------------------------

TEST_F(ProfilePanel, MalformedProfileFilesAreSkippedAndNeverWritten) {
    std::string deep;
    for (int i = 0; i < 400; ++i) {
        deep += "<Endpoint Name=\"Speakers\" DataFlow=\"Out\">";
    }
    std::string attributes = "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><Property Name=\"EQ_Slider7\"";
    for (int i = 0; i < 5000; ++i) {
        attributes += " A" + std::to_string(i) + "=\"1\"";
    }
    attributes += " Value=\"9\"/></Endpoint></Profile>";
    const struct {
        const wchar_t* name;
        std::string content;
        bool listed = false; // a usable entry that holds no setting
    } cases[] = {
        {L"Empty", ""},
        {L"NotXml", "this is not a profile"},
        {L"Truncated", "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><Property Name=\"EQ_Slider7\" Value=\"9\""},
        {L"NoRoot", "<?xml version=\"1.0\"?><!-- nothing -->"},
        {L"OtherRoot", "<Toaster><Slot Name=\"Speakers\"/></Toaster>"},
        {L"UnknownEndpoint", ProfileXml("Toaster", "ToasterEQ", {{"EQ_Slider7", "9"}})},
        {L"WrongFlow", ProfileXml("Speakers", "SpeakerEQ", {{"EQ_Slider7", "9"}}, "Sideways")},
        {L"Deep", deep},
        {L"ManyAttributes", attributes, true}, // the value lies past the attributes the reader takes
        {L"Binary", std::string("\xff\xfe\x00\x00<\x00P\x00", 8)},
    };
    for (const auto& c : cases) {
        UserProfile(L"Speaker", c.name, c.content);
    }
    OpenPanel();
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        const std::wstring key = std::wstring(L"Speaker_") + c.name;
        ASSERT_NE(Entry(key), nullptr);
        const bool usable = Entry(key)->IsVisible() && Entry(key)->IsEnabled(FALSE);
        EXPECT_EQ(usable, c.listed);
        if (!c.listed) {
            EXPECT_FALSE(panel->ApplyProfile(key));
        } else {
            ClickEntry(key);
        }
        EXPECT_EQ(Get(L"Speaker", L"EQ_Slider7"), L"0");
    }
    // The shipped profiles are still listed and usable.
    EXPECT_TRUE(Entry(L"*Game")->IsVisible());
    EXPECT_TRUE(Entry(L"*Game")->IsEnabled(FALSE));
}

TEST_F(ProfilePanel, ValuesThatAreNoNumberAreNotWritten) {
    UserProfile(L"Speaker", L"Odd",
                "<Profile><Endpoint Name=\"Speakers\" DataFlow=\"Out\"><ApoEffect Name=\"SpeakerVol\">"
                "<Property Name=\"VolumeControl\" Value=\"nan\" Args=\"-1\"/>"
                "<Property Name=\"VolumeControl\" Value=\"-inf\" Args=\"0\"/>"
                "<Property Name=\"VolumeControl\" Value=\"-48.0\" Args=\"1\"/></ApoEffect></Endpoint></Profile>");
    UserProfile(L"Speaker", L"Text", ProfileXml("Speakers", "SpeakerEQ", {{"Enable_EQ_GFX", "yes"}, {"EQ_Slider2", " -5dB"}}));
    OpenPanel();
    // "Odd" holds no compared setting: it matches the fresh device and is marked, and a marked
    // entry takes no click.
    EXPECT_EQ(panel->GetSelectedKey(), L"Speaker_Odd");
    Set(L"Speaker", L"Enable_EQ_GFX", L"1");
    // The refresh timer finds the change and moves the mark away.
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return panel->GetSelectedKey() == L"P_UD"; }));
    const float master = std::stof(Get(L"Speaker", L"VolumeControl -1"));
    const float left = std::stof(Get(L"Speaker", L"VolumeControl 0"));
    ClickEntry(L"Speaker_Odd");
    EXPECT_EQ(std::stof(Get(L"Speaker", L"VolumeControl -1")), master);
    EXPECT_EQ(std::stof(Get(L"Speaker", L"VolumeControl 0")), left);
    EXPECT_EQ(std::stof(Get(L"Speaker", L"VolumeControl 1")), -48.0f);
    // Integers are read up to the first character that is no digit.
    ClickEntry(L"Speaker_Text");
    EXPECT_EQ(Get(L"Speaker", L"Enable_EQ_GFX"), L"0");
    EXPECT_EQ(Get(L"Speaker", L"EQ_Slider2"), L"-5");
}

// --- factory defaults --------------------------------------------------------------------------

// Settings away from the factory file's on several endpoints, the front headphones (off the
// current terminal, so read and set while plugged in for a moment) among them.
class FactoryDefaults : public ProfilePanel {
protected:
    void Change() {
        for (const auto& [endpoint, control, value] : kChanged) {
            Set(endpoint, control, value);
        }
        EXPECT_EQ(FrontHeadPhone(L"2"), L"2");
    }
    // The front headphones' room size, set first unless empty, read while they are plugged in.
    std::wstring FrontHeadPhone(const std::wstring& value) {
        Hook(L"state FrontHeadPhone active");
        if (!value.empty()) {
            Set(L"FrontHeadPhone", L"KORDAX_HPSPK_ROOMSIZE", value);
        }
        const std::wstring now = Get(L"FrontHeadPhone", L"KORDAX_HPSPK_ROOMSIZE");
        Hook(L"state FrontHeadPhone unplugged");
        return now;
    }
    void ExpectFactorySettings() {
        for (const auto& [endpoint, control, value] : kChanged) {
            EXPECT_NE(Get(endpoint, control), value) << Narrow(endpoint) << " " << Narrow(control);
        }
        EXPECT_EQ(Get(L"Speaker", L"Enable_EQ_GFX"), L"0");
        EXPECT_EQ(Get(L"Speaker", L"EQ_Slider1"), L"0");
        EXPECT_EQ(Get(L"HeadPhone", L"GLINTAR_LEVEL"), L"3");
        EXPECT_EQ(Get(L"SPDIFOut", L"RFX_ROOMSIZE"), L"1");
        EXPECT_EQ(Get(L"MicIn", L"MuteControl"), L"0");
        EXPECT_EQ(Get(L"LineIn", L"AGCControl"), L"0");
        // The speaker terminal, named last with a default-device setting, is chosen at the end.
        Hook(L"query terminal");
        EXPECT_EQ(lastReply, L"1");
        // The front headphones were restored while their terminal was chosen.
        EXPECT_EQ(FrontHeadPhone(L""), L"1");
    }
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> kChanged{
        {L"Speaker", L"Enable_EQ_GFX", L"1"},         {L"Speaker", L"EQ_Slider1", L"7"},
        {L"HeadPhone", L"GLINTAR_LEVEL", L"6"},       {L"SPDIFOut", L"RFX_ROOMSIZE", L"2"},
        {L"MicIn", L"MuteControl", L"1"},
        {L"LineIn", L"AGCControl", L"1"}};
};

TEST_F(FactoryDefaults, TheStartSwitchRestoresEveryEndpointFromTheFactoryFile) {
    Change();
    theApp.m_nStartFlags = StartFlag::FactoryDefaults;
    OpenPanel();
    ExpectFactorySettings();
}

TEST_F(FactoryDefaults, ASecondStartForwardsTheSwitchToTheRunningWindow) {
    theApp.m_nInstanceMessage = ::RegisterWindowMessageW(L"TelvoAudioCenter.exeMain Dialog Test");
    OpenPanel();
    Change();
    ::PostMessageW(dlg->m_hWnd, theApp.m_nInstanceMessage, StartFlag::FactoryDefaults, 0);
    ASSERT_TRUE(skin_test::PumpUntil(20000, [&] { return Get(L"HeadPhone", L"GLINTAR_LEVEL") == L"3"; }));
    skin_test::PumpMessages();
    ExpectFactorySettings();
    // The panel re-evaluates its mark: the factory settings equal no shipped profile.
    EXPECT_EQ(panel->GetSelectedKey(), L"P_UD");
    Picture(L"profile_panel_factory.png");
}

} // namespace
