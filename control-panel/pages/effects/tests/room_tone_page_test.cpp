// The environment, bass management, automatic gain and hardware bass and treble pages on the
// stand-in headset: every control reaching the device and back, refused writes, the change
// queries, the defaults routines' gates, the factory's names, and pictures of the pages.
#include "level_effect_fixture.h"

#include "AGCHandler.h"
#include "DorvexHandler.h"
#include "EMHandler.h"
#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"
#include "SpeakerHWEQHandler.h"

#include "skin/SkinComboBox.h"

#include <tuple>

namespace {

using namespace level_test;

// Checks the pages from three sides: the value the device holds, the state of the page's controls,
// and the reports collected in main->calls. A test sets device values first, shows the page, acts
// on it by clicks or direct handler calls, then compares. Values changed on the device after the
// page is shown stay unknown to the page's copy until Refresh, which is what the change-query
// tests build on. Faults are armed with a hook just before the refused action and cleared before
// the device is read back, so that a leftover fault cannot spoil later steps.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The environment page's controls that follow the effect's switch.
const std::vector<std::wstring> kEMSettings = {
    L"BtnSmallRoom", L"BtnMediumRoom", L"BtnLargeRoom", L"TextRoomSize", L"EM_Logo",      L"EffectList",
    L"TextEM",       L"BtnBathroom",   L"BtnConcertHall", L"BtnUnderWater", L"BtnPsychotic"};
// These names also appear in kEMSettings, so they are greyed with the other settings. Their order
// here is the order in which CheckedShortcuts returns names.
const wchar_t* const kShortcutButtons[] = {L"BtnBathroom", L"BtnConcertHall", L"BtnUnderWater", L"BtnPsychotic"};

// Adds a count of device writes and two checks over lists of control names to the shared level
// page fixture.
class RoomTonePageTest : public LevelPageTest {
protected:
    // How many writes of the control the device took since the scenario was loaded.
    int Writes(const std::wstring& control) {
        // An empty reply becomes -1 before std::stoi sees it, because std::stoi throws on text
        // without a number.
        const std::wstring reply = device->Reply(L"query writes " + control);
        return reply.empty() ? -1 : std::stoi(reply);
    }
    void ExpectEnabled(IHandler* page, const std::vector<std::wstring>& names, bool enabled) {
        // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run names all the
        // controls in the wrong state.
        for (const std::wstring& name : names) {
            EXPECT_EQ(Enabled(page, name) != FALSE, enabled) << Narrow(name);
        }
    }
    // The checked shortcut buttons, by name.
    std::vector<std::wstring> CheckedShortcuts(IHandler* page) {
        std::vector<std::wstring> names;
        // Comparing the returned list with a single name proves both that this shortcut is marked
        // and that the other three are not. An environment without a shortcut gives an empty list.
        for (const wchar_t* name : kShortcutButtons) {
            if (Checked(page, name)) {
                names.push_back(name);
            }
        }
        return names;
    }
};

// ---- environment ----

TEST_F(RoomTonePageTest, EnvironmentSwitchGreysTheSettingsAndTurningItOnEnablesThemAtOnce) {
    // The size is set while the effect is still off, to show that the greyed room buttons display
    // the device's choice: size 1 marks the medium room.
    SetDevice(L"Speaker", L"RFX_ROOMSIZE", L"1");
    CEMHandler* page = Show<CSpeakerEMHandler>(L"SpeakerEM");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Checked(page, L"BtnEnableEM"));
    ExpectEnabled(page, kEMSettings, false);
    EXPECT_TRUE(Enabled(page, L"BtnEnableEM"));
    EXPECT_TRUE(Visible(page, L"BtnEffectInCombox")); // hidden in the document
    EXPECT_TRUE(Checked(page, L"BtnMediumRoom"));

    Click(page, L"BtnEnableEM");
    EXPECT_EQ(Device(L"Speaker", L"Enable_RFX_GFX"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableEM"));
    ExpectEnabled(page, kEMSettings, true);
    EXPECT_TRUE(Checked(page, L"BtnMediumRoom"));
    // The report of a switch ends in 1, while those of the room size and the environment further
    // down end in 0. Comparing the whole vector also proves that a click reports once.
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus Enable_RFX_GFX 1"});

    // A refused switch: the device stays on and so does the button, which the click turned over.
    main->calls.clear();
    // The effect is on at this point, so the refused click would have written 0. The device must
    // still read 1 and the page has to turn the button back itself.
    ASSERT_EQ(device->Hook(L"fail write Enable_RFX_GFX"), 0);
    Click(page, L"BtnEnableEM");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_RFX_GFX"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableEM"));
    ExpectEnabled(page, kEMSettings, true);
    EXPECT_TRUE(main->calls.empty());

    // With the fault cleared the same click succeeds, which shows that the refusal left the page's
    // state usable.
    Click(page, L"BtnEnableEM");
    EXPECT_EQ(Device(L"Speaker", L"Enable_RFX_GFX"), 0);
    ExpectEnabled(page, kEMSettings, false);
}

TEST_F(RoomTonePageTest, RoomSizeButtonsWriteTheirSizeAndARefusedSizeShowsTheDeviceAgain) {
    SetDevice(L"HeadPhone", L"Enable_RFX_GFX", L"1");
    SetDevice(L"HeadPhone", L"RFX_ROOMSIZE", L"0");
    CEMHandler* page = Show<CHeadPhoneEMHandler>(L"HeadPhoneEM");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Checked(page, L"BtnSmallRoom"));
    // The device starts at size 0, so this order makes each click a real change: 0 to 2, 2 to 1, 1
    // to 0.
    const std::pair<const wchar_t*, int> rooms[] = {{L"BtnLargeRoom", 2}, {L"BtnMediumRoom", 1}, {L"BtnSmallRoom", 0}};
    for (const auto& [button, size] : rooms) {
        // Cleared on each pass so that the comparison below sees the one report of this click.
        main->calls.clear();
        Click(page, button);
        EXPECT_EQ(Device(L"HeadPhone", L"RFX_ROOMSIZE"), size) << Narrow(button);
        EXPECT_TRUE(Checked(page, button));
        EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus RFX_ROOMSIZE 0"});
    }
    // The last click left the page at the small room, size 0. Moving the device to 1 behind its
    // back tells two behaviours apart: after the refused click the medium button can be marked
    // only if the page read the device again instead of going back to its own last size.
    SetDevice(L"HeadPhone", L"RFX_ROOMSIZE", L"1");
    ASSERT_EQ(device->Hook(L"fail write RFX_ROOMSIZE"), 0);
    main->calls.clear();
    Click(page, L"BtnLargeRoom");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"RFX_ROOMSIZE"), 1);
    EXPECT_TRUE(Checked(page, L"BtnMediumRoom"));
    EXPECT_FALSE(Checked(page, L"BtnLargeRoom"));
    EXPECT_TRUE(main->calls.empty());
}

TEST_F(RoomTonePageTest, TheEnvironmentListAndItsShortcutsWriteAndShowTheEnvironment) {
    SetDevice(L"Speaker", L"Enable_RFX_GFX", L"1");
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"1");
    CEMHandler* page = Show<CSpeakerEMHandler>(L"SpeakerEM");
    ASSERT_NE(page, nullptr);
    // The cast gives access to the list's count and selection; a null result means that the
    // document holds another kind of control under this name.
    auto* list = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"EffectList"));
    ASSERT_NE(list, nullptr);
    // The 26 items stand for environments 1 to 26, so an item's index is the environment number
    // less one, and environment 1 is item 0.
    EXPECT_EQ(list->GetCount(), 26);
    EXPECT_EQ(list->GetCurSel(), 0);

    // A list choice writes its number; the matching shortcut, and only it, is marked.
    page->OnComboSelChanged(L"EffectList", 7);
    EXPECT_EQ(Device(L"Speaker", L"RFX_ENVIRONMENT"), 8);
    EXPECT_EQ(CheckedShortcuts(page), std::vector<std::wstring>{L"BtnConcertHall"});
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus RFX_ENVIRONMENT 0"});
    // Item 0 is environment 1, which has no shortcut, so the mark on the concert hall has to go.
    page->OnComboSelChanged(L"EffectList", 0);
    EXPECT_EQ(Device(L"Speaker", L"RFX_ENVIRONMENT"), 1);
    EXPECT_TRUE(CheckedShortcuts(page).empty());

    // Each shortcut selects its item and writes its number.
    const std::pair<const wchar_t*, int> shortcuts[] = {
        {L"BtnBathroom", 4}, {L"BtnConcertHall", 8}, {L"BtnUnderWater", 23}, {L"BtnPsychotic", 26}};
    for (const auto& [button, environment] : shortcuts) {
        // One click has three effects to check. BtnUnderWater, for example, writes 23, selects
        // item 22 and leaves itself as the one marked shortcut.
        Click(page, button);
        EXPECT_EQ(Device(L"Speaker", L"RFX_ENVIRONMENT"), environment) << Narrow(button);
        EXPECT_EQ(list->GetCurSel(), environment - 1) << Narrow(button);
        EXPECT_EQ(CheckedShortcuts(page), std::vector<std::wstring>{button});
    }

    // The device's own environment comes back with a refresh.
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"23");
    page->Refresh();
    EXPECT_EQ(list->GetCurSel(), 22);
    EXPECT_EQ(CheckedShortcuts(page), std::vector<std::wstring>{L"BtnUnderWater"});

    // A refused environment: the list and the shortcuts show what the device kept.
    ASSERT_EQ(device->Hook(L"fail write RFX_ENVIRONMENT"), 0);
    // The loop above left its reports behind; without them the final check is about the two
    // refused choices.
    main->calls.clear();
    // Both ways of choosing are refused in turn. The list's item 3 would have written 4 and the
    // button 8, yet the device keeps 23, so item 22 and its shortcut must show again.
    page->OnComboSelChanged(L"EffectList", 3);
    Click(page, L"BtnConcertHall");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"RFX_ENVIRONMENT"), 23);
    EXPECT_EQ(list->GetCurSel(), 22);
    EXPECT_EQ(CheckedShortcuts(page), std::vector<std::wstring>{L"BtnUnderWater"});
    EXPECT_TRUE(main->calls.empty());
}

TEST_F(RoomTonePageTest, AnEnvironmentNumberWithoutItemSelectsNothing) {
    // A device that answers numbers outside the list (the default scenario keeps to 1..26).
    const std::wstring scenario = device_testing::TempFolder() + L"AnyEnvironment.scenario";
    // The edit takes the range off the control's line, so that the device can hold numbers such as
    // 27 or -1.
    ASSERT_TRUE(WriteEditedScenario(scenario, "RFX_ENVIRONMENT                int    1    1..26",
                                    "RFX_ENVIRONMENT                int    1"));
    LoadScenario(scenario);
    SetDevice(L"Speaker", L"Enable_RFX_GFX", L"1");
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"4");
    CEMHandler* page = Show<CSpeakerEMHandler>(L"SpeakerEM");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ComboSelection(page, L"EffectList"), 3);
    // Item i is environment i + 1 of the list's 26.
    const struct {
        const wchar_t* environment;
        // The list index expected after a refresh, with -1 for no selection.
        int selection;
        std::vector<std::wstring> shortcuts;
    } cases[] = {
        {L"26", 25, {L"BtnPsychotic"}}, {L"27", -1, {}}, {L"1", 0, {}}, {L"0", -1, {}}, {L"-1", -1, {}}, {L"4", 3, {L"BtnBathroom"}},
    };
    // Valid and invalid numbers alternate in part, so clearing is tested from a real selection: 26
    // selects item 25 before 27 must clear it, and 1 selects item 0 before 0 must clear it.
    for (const auto& c : cases) {
        SetDevice(L"Speaker", L"RFX_ENVIRONMENT", c.environment);
        page->Refresh();
        EXPECT_EQ(ComboSelection(page, L"EffectList"), c.selection) << Narrow(c.environment);
        EXPECT_EQ(CheckedShortcuts(page), c.shortcuts) << Narrow(c.environment);
    }
    // The last case left item 3 selected and BtnBathroom marked, so an empty result here shows
    // that the failed read really changed the display.
    ASSERT_EQ(device->Hook(L"fail read RFX_ENVIRONMENT"), 0); // read as 0
    page->Refresh();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(ComboSelection(page, L"EffectList"), -1);
    EXPECT_TRUE(CheckedShortcuts(page).empty());
}

TEST_F(RoomTonePageTest, TheEnvironmentChangeQueryLooksPastTheSwitchOnlyWhileTheEffectIsOn) {
    CEMHandler* page = Show<CSpeakerEMHandler>(L"SpeakerEM");
    ASSERT_NE(page, nullptr);
    // The query compares the device with the page's copy; straight after the page is shown the two
    // agree.
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"9");
    EXPECT_FALSE(page->IsAvailable()); // the effect is off
    // The switch now differs from the copy, and with the effect on the environment counts as well.
    SetDevice(L"Speaker", L"Enable_RFX_GFX", L"1");
    EXPECT_TRUE(page->IsAvailable());
    // Refresh takes the device's values into the copy, so the difference is gone and the next
    // change stands alone.
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"RFX_ROOMSIZE", L"2");
    EXPECT_TRUE(page->IsAvailable());
    // Without this refresh the room size would still differ, and the query would answer yes
    // whether or not it looked at the environment.
    page->Refresh();
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"10");
    EXPECT_TRUE(page->IsAvailable());
}

// ---- bass management ----

// The pictures and drop lists a channel layout shows.
struct Layout {
    int channels;
    std::vector<std::wstring> shown;
    // For the names that are single speakers, the matching large picture is checked as hidden too.
    // The two lists need not name all the controls of the page.
    std::vector<std::wstring> hidden;
};

TEST_F(RoomTonePageTest, BassManagementShowsTheSpeakersAndDropListsOfTheChannelLayout) {
    // The layouts differ in more than number: four channels use the back pair and no center, six
    // add the center and the woofer, and eight add the side pair, so nothing is left to hide.
    const Layout layouts[] = {
        {2, {L"FrontL", L"FrontR", L"FrontLR"},
         {L"Center", L"SideLS", L"SideRS", L"BackLB", L"BackRB", L"BackLR", L"ComboxTitle_LbRb", L"CenterCombox",
          L"ComboxTitle_C", L"SideLR", L"ComboxTitle_LsRs", L"ImgWoofer"}},
        {4, {L"FrontL", L"FrontR", L"BackLB", L"BackRB", L"BackLR", L"ComboxTitle_LbRb"},
         {L"Center", L"SideLS", L"SideRS", L"CenterCombox", L"SideLR", L"ImgWoofer"}},
        {6, {L"Center", L"BackLB", L"CenterCombox", L"ComboxTitle_C", L"ImgWoofer"}, {L"SideLS", L"SideRS", L"SideLR"}},
        {8, {L"Center", L"SideLS", L"SideRS", L"BackRB", L"SideLR", L"ComboxTitle_LsRs", L"ImgWoofer"}, {}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.channels);
        // The count is set before the page is shown, and each layout gets a page shown anew.
        SetDevice(L"Speaker", L"DevChannelNumControl", std::to_wstring(layout.channels));
        CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetChannelCount(), static_cast<uint32_t>(layout.channels));
        for (const std::wstring& name : layout.shown) {
            EXPECT_TRUE(Visible(page, name)) << Narrow(name);
        }
        for (const std::wstring& name : layout.hidden) {
            EXPECT_FALSE(Visible(page, name)) << Narrow(name);
            // Lets through just the speakers, which have a second picture for the large size.
            // Names with Combox are drop lists and their titles, and names with LR are pair
            // controls, so SideLS leads to a check of SideLS_LARGE while SideLR is skipped.
            if (name.find(L"Combox") == std::wstring::npos && name.find(L"LR") == std::wstring::npos &&
                name != L"ImgWoofer") {
                EXPECT_FALSE(Visible(page, name + L"_LARGE")) << Narrow(name);
            }
        }
    }
}

TEST_F(RoomTonePageTest, EachSpeakerPairsChoiceWritesTheChannelMaskBits) {
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"1");
    SetDevice(L"Speaker", L"BM_LargeSpeaker", L"0");
    CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
    ASSERT_NE(page, nullptr);
    // The count so far is kept as a baseline, so that writes made before the page's own choices do
    // not enter the sum below.
    const int before = Writes(L"BM_LargeSpeaker");

    // The center alone is bit 2, not the speaker's index.
    page->OnComboSelChanged(L"CenterCombox", 1);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0x4);
    EXPECT_TRUE(Visible(page, L"Center_LARGE"));
    EXPECT_FALSE(Visible(page, L"Center"));
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus BM_LargeSpeaker 0"});
    // Going back to small clears the bit again, which the later masks rely on, as they start from
    // 0.
    page->OnComboSelChanged(L"CenterCombox", 0);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0);
    // A pair is written speaker by speaker: the front pair's two writes end at 0x3.
    page->OnComboSelChanged(L"FrontLR", 1);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0x3);
    // One write for the center going large, one for it going small and two for the front pair make
    // four.
    EXPECT_EQ(Writes(L"BM_LargeSpeaker") - before, 4);
    // The side pair is bits 9 and 10, the back pair bits 4 and 5. Added to the front pair's 0x3,
    // the expected mask grows to 0x603 and then to 0x633.
    const std::pair<const wchar_t*, int> pairs[] = {{L"SideLR", 0x600}, {L"BackLR", 0x30}};
    int mask = 0x3;
    for (const auto& [list, bits] : pairs) {
        page->OnComboSelChanged(list, 1);
        mask |= bits;
        EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), mask) << Narrow(list);
    }
    for (const wchar_t* picture : {L"FrontL_LARGE", L"FrontR_LARGE", L"SideLS_LARGE", L"SideRS_LARGE",
                                   L"BackLB_LARGE", L"BackRB_LARGE"}) {
        EXPECT_TRUE(Visible(page, picture)) << Narrow(picture);
    }
    // Making one pair small must leave the others alone: 0x633 without 0x600 is 0x33.
    page->OnComboSelChanged(L"SideLR", 0);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0x33);

    // A device mask with bits the page does not know: the known ones are shown, the others dropped
    // with the next write.
    SetDevice(L"Speaker", L"BM_LargeSpeaker", std::to_wstring(0x600 | 0x1C8));
    page->Refresh();
    EXPECT_EQ(ComboSelection(page, L"SideLR"), 1);
    EXPECT_EQ(ComboSelection(page, L"FrontLR"), 0);
    EXPECT_EQ(ComboSelection(page, L"BackLR"), 0);
    EXPECT_EQ(ComboSelection(page, L"CenterCombox"), 0);
    EXPECT_TRUE(Visible(page, L"SideLS_LARGE"));
    EXPECT_TRUE(Visible(page, L"SideRS_LARGE"));
    EXPECT_FALSE(Visible(page, L"FrontL_LARGE"));
    // The page builds the mask from the speakers it knows, so this write is 0x600 with the
    // center's 0x4, and the bits of 0x1C8 are gone from the device.
    page->OnComboSelChanged(L"CenterCombox", 1);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0x604);
}

TEST_F(RoomTonePageTest, ARefusedMaskLeavesThePairSmallAndIsNotCarriedByALaterWrite) {
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    SetDevice(L"Speaker", L"BM_LargeSpeaker", L"0");
    CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
    ASSERT_NE(page, nullptr);
    auto* front = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"FrontLR"));
    ASSERT_NE(front, nullptr);
    // SetFrontLarge is called directly below, so the list has to be put into the large state by
    // hand first; otherwise the check for item 0 would pass without the page resetting anything.
    front->SetCurSel(1, FALSE); // as the user's choice left it
    ASSERT_EQ(device->Hook(L"fail write BM_LargeSpeaker"), 0);
    EXPECT_EQ(page->SetFrontLarge(1), 0u);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0);
    EXPECT_FALSE(page->IsLarge(FrontL));
    EXPECT_EQ(front->GetCurSel(), 0);
    EXPECT_TRUE(main->calls.empty());
    // Had the page kept the refused front pair in its own state, this write would carry it along
    // as 0x7. The result 0x4 shows that the state was taken back.
    page->OnComboSelChanged(L"CenterCombox", 1);
    EXPECT_EQ(Device(L"Speaker", L"BM_LargeSpeaker"), 0x4);
}

TEST_F(RoomTonePageTest, BassLevelAndCrossoverReachTheDeviceAndComeBack) {
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"1");
    SetDevice(L"Speaker", L"BM_Slider_BassLevel", L"0");
    SetDevice(L"Speaker", L"BM_Slider_Frequency", L"100");
    CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
    ASSERT_NE(page, nullptr);
    // The slider runs from -12 to 12 and the device from 0 to 24, so device level 0 is position
    // -12. The crossover frequency has no such shift.
    EXPECT_FLOAT_EQ(Position(page, L"BassLevel"), -12.0f);
    EXPECT_FLOAT_EQ(Position(page, L"CutFrequency"), 100.0f);
    // The fraction is dropped toward zero before 12 is added: 3.9 becomes 3 and is written as 15,
    // and -0.5 becomes 0 and is written as 12. Adding first and cutting afterwards would turn -0.5
    // into 11.
    const std::pair<float, int> levels[] = {{-12.0f, 0}, {12.0f, 24}, {3.9f, 15}, {-0.5f, 12}};
    for (const auto& [position, written] : levels) {
        EXPECT_EQ(page->OnSliderChanged(L"BassLevel", position, 1), 1);
        EXPECT_EQ(Device(L"Speaker", L"BM_Slider_BassLevel"), written) << position;
        EXPECT_EQ(page->GetBassLevel(), written - 12);
    }
    main->calls.clear();
    EXPECT_EQ(page->OnSliderChanged(L"CutFrequency", 150.0f, 1), 1);
    EXPECT_EQ(Device(L"Speaker", L"BM_Slider_Frequency"), 150);
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus BM_Slider_Frequency 0"});
    // TrebleLevel is no slider of this page, and the result 0 says that the call was not handled.
    EXPECT_EQ(page->OnSliderChanged(L"TrebleLevel", 1.0f, 1), 0);

    // Device level 20 is position 8 after the shift of 12.
    SetDevice(L"Speaker", L"BM_Slider_BassLevel", L"20");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_FLOAT_EQ(Position(page, L"BassLevel"), 8.0f);

    // A refused level: the device, the page's level and the thumb stay.
    ASSERT_EQ(device->Hook(L"fail write BM_Slider_BassLevel"), 0);
    main->calls.clear();
    // The result is 1 even though the write is refused, because it tells that the slider belongs
    // to the page and not that the level was stored. Accepted, -3 would have been written as 9.
    EXPECT_EQ(page->OnSliderChanged(L"BassLevel", -3.0f, 1), 1);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"BM_Slider_BassLevel"), 20);
    EXPECT_EQ(page->GetBassLevel(), 8);
    EXPECT_FLOAT_EQ(Position(page, L"BassLevel"), 8.0f);
    EXPECT_TRUE(main->calls.empty());
}

TEST_F(RoomTonePageTest, TheBassManagementSwitchFollowsThePagesCopyAndEnablesTheContent) {
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"0");
    CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Enabled(page, L"MainContent"));
    EXPECT_FALSE(Enabled(page, L"DR_Logo"));
    // The switch governs the container MainContent as a whole, so the page's settings need no list
    // of names here.
    Click(page, L"BtnEnableDorvex");
    EXPECT_EQ(Device(L"Speaker", L"Enable_BM_GFX"), 1);
    EXPECT_TRUE(Enabled(page, L"MainContent"));
    EXPECT_TRUE(Enabled(page, L"DR_Logo"));
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus Enable_BM_GFX 1"});
    // The device turned it off meanwhile: the page's copy still says on, so the click writes 0.
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"0");
    SetDevice(L"Speaker", L"BM_Slider_Frequency", L"200");
    Click(page, L"BtnEnableDorvex");
    EXPECT_EQ(Device(L"Speaker", L"Enable_BM_GFX"), 0);
    EXPECT_FALSE(Enabled(page, L"MainContent"));
    // A refused switch: the button shows the page's copy again.
    ASSERT_EQ(device->Hook(L"fail write Enable_BM_GFX"), 0);
    // After the previous click the copy says off, so this click tries to write 1. The refusal must
    // leave the device, the button and the copy at off.
    Click(page, L"BtnEnableDorvex");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"Enable_BM_GFX"), 0);
    EXPECT_FALSE(Checked(page, L"BtnEnableDorvex"));
    EXPECT_EQ(page->GetEnable(), 0u);
}

TEST_F(RoomTonePageTest, TheBassManagementChangeQuery) {
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    CDorvexHandler* page = Show<CDorvexHandler>(L"SpeakerDorvex");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    // A mask different from the page's copy does not count while the effect is off, as with the
    // environment page.
    SetDevice(L"Speaker", L"BM_LargeSpeaker", L"3");
    EXPECT_FALSE(page->IsAvailable()); // the effect is off
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    // The controls are changed one at a time with a refresh after each, so each yes is owed to the
    // control just set. The first pair spells out its type because the loop's list takes its
    // element type from there.
    for (const auto& [control, value] : {std::pair<const wchar_t*, const wchar_t*>{L"BM_Slider_Frequency", L"60"},
                                         {L"BM_LargeSpeaker", L"0"}, {L"BM_Slider_BassLevel", L"2"}}) {
        SetDevice(L"Speaker", control, value);
        EXPECT_TRUE(page->IsAvailable()) << Narrow(control);
        page->Refresh();
    }
    // The channel count of the default output counts even while the effect is off.
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"0");
    // Takes the switched-off state into the copy, so that the channel count, going from 8 to 6, is
    // the one difference left.
    page->Refresh();
    SetDevice(L"Speaker", L"DevChannelNumControl", L"6");
    EXPECT_TRUE(page->IsAvailable());
}

// A family's defaults: each control with a value the device holds and its built-in default.
struct FamilyDefaults {
    // The family's switch control; whether it can be read on an endpoint decides if the defaults
    // are written there.
    const wchar_t* Gate;
    const wchar_t* Written; // the endpoint whose switch cannot be read
    const wchar_t* Kept;    // another endpoint of the family
    // The control's name, the value it is given beforehand as text, and the default expected as a
    // number.
    std::vector<std::tuple<const wchar_t*, const wchar_t*, double>> Controls;
};

TEST_F(RoomTonePageTest, EachFamilysDefaultsAreWrittenOnlyWhereItsSwitchCannotBeRead) {
    // The routines have to be registered before InitEffectDefaults, which runs them.
    RegisterEffectDefaultsRoutines();
    // Each held value differs from its default, so a written default and an untouched value cannot
    // be mistaken for one another.
    const FamilyDefaults families[] = {
        {L"Enable_RFX_GFX", L"Speaker", L"HeadPhone",
         {{L"Enable_RFX_GFX", L"1", 0}, {L"RFX_ROOMSIZE", L"2", 0}, {L"RFX_ENVIRONMENT", L"9", 1}}},
        {L"Enable_BM_GFX", L"Speaker", L"DesktopSpeaker",
         {{L"Enable_BM_GFX", L"1", 0}, {L"BM_Slider_Frequency", L"200", 100}, {L"BM_Slider_BassLevel", L"3", 12},
          {L"BM_LargeSpeaker", L"5", 0}}},
    };
    for (const FamilyDefaults& family : families) {
        SCOPED_TRACE(Narrow(family.Gate));
        for (const wchar_t* endpoint : {family.Written, family.Kept}) {
            for (const auto& [control, held, value] : family.Controls) {
                SetDevice(endpoint, control, held);
            }
        }
        // The fault names one endpoint, so the same switch stays readable on the other endpoint of
        // the family.
        ASSERT_EQ(device->Hook(L"fail read " + std::wstring(family.Gate) + L" " + family.Written), 0);
        device->di->InitEffectDefaults();
        // Cleared before the checks, because the switch whose read was made to fail is itself
        // among the controls read back.
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        for (const auto& [control, held, value] : family.Controls) {
            // The environment, for example, goes from 9 to its default 1 on the speaker and stays
            // 9 on the headphone.
            EXPECT_EQ(Device(family.Written, control), value) << Narrow(control);
            EXPECT_EQ(Device(family.Kept, control), std::stod(held)) << Narrow(control);
        }
    }
}

// ---- automatic gain control ----

TEST_F(RoomTonePageTest, TheGainSwitchReachesTheDeviceAndARefusedClickShowsTheDevice) {
    SetDevice(L"MicIn", L"AGCControl", L"1");
    CAGCHandler* page = Show<CAGCHandler>(L"MicInAGC");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Checked(page, L"BtnEnableAGC"));
    Click(page, L"BtnEnableAGC");
    EXPECT_EQ(Device(L"MicIn", L"AGCControl"), 0);
    EXPECT_FALSE(Checked(page, L"BtnEnableAGC"));
    Click(page, L"BtnEnableAGC");
    EXPECT_EQ(Device(L"MicIn", L"AGCControl"), 1);
    EXPECT_TRUE(main->calls.empty()); // the page reports nothing

    ASSERT_EQ(device->Hook(L"fail write AGCControl"), 0);
    // The refusal is tried by two routes, through the button and by a direct ToggleAGC call, whose
    // result 0 tells that nothing was switched.
    Click(page, L"BtnEnableAGC");
    EXPECT_EQ(page->ToggleAGC(), 0u);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"AGCControl"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableAGC"));

    // Another button of the page writes nothing.
    const int writes = Writes(L"AGCControl");
    EXPECT_EQ(page->OnButtonClick(L"PageTitle"), 1);
    EXPECT_EQ(Writes(L"AGCControl"), writes);
}

TEST_F(RoomTonePageTest, TheGainLevelSwitchesByItsWholePartAndTheChangeQueryComparesTheSwitch) {
    CAGCHandler* page = Show<CAGCHandler>(L"SpeakerAGC");
    ASSERT_NE(page, nullptr);
    // The level is cut toward zero, and whatever is left other than 0 means on: -2.5 becomes -2
    // and switches on, -0.9 becomes 0 and switches off. The expected values alternate, so each
    // step has to change the device.
    const std::pair<float, int> levels[] = {{1.0f, 1}, {0.5f, 0}, {-1.0f, 1}, {-0.9f, 0}, {-2.5f, 1}, {0.9f, 0}};
    for (const auto& [level, written] : levels) {
        EXPECT_EQ(page->OnSliderChanged(L"AGC", level, 0), 1);
        EXPECT_EQ(Device(L"Speaker", L"AGCControl"), written) << level;
    }
    // The last level left the switch off, so a 1.0 wrongly taken from a foreign slider would show
    // up as 1.
    EXPECT_EQ(page->OnSliderChanged(L"BassLevel", 1.0f, 0), 0);
    EXPECT_EQ(Device(L"Speaker", L"AGCControl"), 0);

    // The levels above were written through the slider; the refresh makes sure that the copy
    // agrees with the device before the query is tested.
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"Speaker", L"AGCControl", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_TRUE(Checked(page, L"BtnEnableAGC"));
}

// ---- hardware bass and treble ----

TEST_F(RoomTonePageTest, ToneLevelsAreWrittenAsFloatsUnchangedAndComeBack) {
    SetDevice(L"Speaker", L"HWEQBassControl", L"2.5");
    SetDevice(L"Speaker", L"HWEQTrebleControl", L"-1");
    CSpeakerHWEQHandler* page = Show<CSpeakerHWEQHandler>(L"SpeakerHWEQ");
    ASSERT_NE(page, nullptr);
    EXPECT_FLOAT_EQ(page->GetBass(), 2.5f);
    EXPECT_FLOAT_EQ(page->GetTreble(), -1.0f);
    auto* bass = dynamic_cast<CxSkinSlider*>(Ctrl(page, L"BassLevel"));
    ASSERT_NE(bass, nullptr);
    EXPECT_EQ(bass->GetValueText(), L"2.5");

    // Unlike the bass level of the bass management page, these levels keep their fraction and sign
    // and are not shifted. Both values are whole quarters, so the device's rounding to quarters
    // leaves them as they are.
    EXPECT_EQ(page->OnSliderChanged(L"BassLevel", 3.5f, 1), 1);
    EXPECT_EQ(page->OnSliderChanged(L"TrebleLevel", -7.25f, 1), 1);
    EXPECT_EQ(Device(L"Speaker", L"HWEQBassControl"), 3.5);
    EXPECT_EQ(Device(L"Speaker", L"HWEQTrebleControl"), -7.25);
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus HWEQBassControl 0",
                                                      L"UpdateStatus HWEQTrebleControl 0"}));
    EXPECT_FLOAT_EQ(page->GetBass(), 2.5f); // the field mirrors reads only
    EXPECT_EQ(page->OnSliderChanged(L"CutFrequency", 1.0f, 1), 0);

    // The change query: equal within 0.03 of a dB.
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    // The copy holds -7.25 from the refresh, so the difference is 0.25 and well above the query's
    // tolerance.
    SetDevice(L"Speaker", L"HWEQTrebleControl", L"-7");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_FLOAT_EQ(page->GetTreble(), -7.0f);

    // A refused level: no report, and the thumb shows the device's level.
    ASSERT_EQ(device->Hook(L"fail write HWEQBassControl"), 0);
    main->calls.clear();
    page->OnSliderChanged(L"BassLevel", -4.0f, 1);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"Speaker", L"HWEQBassControl"), 3.5);
    EXPECT_TRUE(main->calls.empty());
    // The text comes from the slider itself, so it shows that the thumb went back to 3.5 and not
    // just the page's field.
    EXPECT_EQ(bass->GetValueText(), L"3.5");

    // A failed read keeps the last level.
    ASSERT_EQ(device->Hook(L"fail read HWEQBassControl"), 0);
    page->Refresh();
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_FLOAT_EQ(page->GetBass(), 3.5f);
}

TEST_F(RoomTonePageTest, TheToneChangeQueryTakesLevelsLessThanThreeHundredthsApartForTheSame) {
    // Levels kept as written (the default scenario rounds them to quarters).
    const std::wstring scenario = device_testing::TempFolder() + L"Unstepped.scenario";
    // With the step of a quarter left in, the device would round 2.02 and 2.04 alike to 2, and the
    // cases below could not differ.
    ASSERT_TRUE(WriteEditedScenario(scenario, "-12..12 step 0.25", "-12..12"));
    LoadScenario(scenario);
    SetDevice(L"Speaker", L"HWEQBassControl", L"2");
    SetDevice(L"Speaker", L"HWEQTrebleControl", L"2");
    CSpeakerHWEQHandler* page = Show<CSpeakerHWEQHandler>(L"SpeakerHWEQ");
    ASSERT_NE(page, nullptr);
    const struct {
        const wchar_t* control;
        // The levels lie 0.02 and 0.04 from the cached 2, on either side of the 0.03 limit. The
        // bass is tried both above and below 2, which shows that the size of the difference counts
        // and not its sign.
        const wchar_t* live;
        bool changed;
    } cases[] = {
        {L"HWEQBassControl", L"2.02", false},   {L"HWEQBassControl", L"2.04", true},
        {L"HWEQBassControl", L"1.98", false},   {L"HWEQBassControl", L"1.96", true},
        {L"HWEQTrebleControl", L"2.02", false}, {L"HWEQTrebleControl", L"2.04", true},
    };
    for (const auto& c : cases) {
        // The cache holds 2 from the refresh; the device's live level moved.
        page->Refresh();
        SetDevice(L"Speaker", c.control, c.live);
        EXPECT_EQ(page->IsAvailable() != 0, c.changed) << Narrow(c.control) << " " << Narrow(c.live);
        // Puts the control back to 2, so that the next case begins with both levels equal to what
        // its refresh caches.
        SetDevice(L"Speaker", c.control, L"2");
    }
}

// ---- the factory ----

TEST_F(RoomTonePageTest, TheFactoryMakesThePagesClassForEveryName) {
    // Page name first, then the name the created handler gives for itself. Several pages share a
    // class, and the tone handler's own name is SpeakerHWEQ, without the ending the others have.
    const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"SpeakerEM", L"SpeakerEMHandler"},         {L"SpeakerQuarterEM", L"SpeakerEMHandler"},
        {L"DesktopSpeakerEM", L"SpeakerEMHandler"},  {L"HeadPhoneEM", L"HeadPhoneEMHandler"},
        {L"FrontHeadPhoneEM", L"HeadPhoneEMHandler"}, {L"SPDIFOutEM", L"SPDIFOutEMHandler"},
        {L"HeadsetEM", L"HeadsetEMHandler"},         {L"SpeakerDorvex", L"DorvexHandler"},
        {L"DesktopSpeakerDorvex", L"DorvexHandler"}, {L"SpeakerHWEQ", L"SpeakerHWEQ"},
        {L"SpeakerQuarterHWEQ", L"SpeakerHWEQ"},     {L"DesktopSpeakerHWEQ", L"SpeakerHWEQ"},
        {L"HeadPhoneHWEQ", L"SpeakerHWEQ"},          {L"FrontHeadPhoneHWEQ", L"SpeakerHWEQ"},
        {L"MicInAGC", L"AGCHandler"},                {L"SPDIFInRCAAGC", L"AGCHandler"},
        {L"StereoMixAGC", L"AGCHandler"},
    };
    for (const auto& [page, handler] : names) {
        IHandler* made = CreateHandlerByName(page);
        ASSERT_NE(made, nullptr) << Narrow(page);
        EXPECT_EQ(made->GetName(), handler) << Narrow(page);
        // The caller holds the new handler and has to release it on each pass.
        made->Release();
    }
    // The name differs from SpeakerEM in letter case alone, so the lookup is case-sensitive, and
    // an unknown name gives null.
    EXPECT_EQ(CreateHandlerByName(L"Speakerem"), nullptr);
}

// ---- pictures ----

TEST_F(RoomTonePageTest, PicturesOfTheEnvironmentAndBassManagementPages) {
    // Chosen to show much in one picture: environment 8 marks the concert hall shortcut, eight
    // channels bring in all the speaker pairs, and mask 3 shows the front pair large.
    SetDevice(L"Speaker", L"Enable_RFX_GFX", L"1");
    SetDevice(L"Speaker", L"RFX_ENVIRONMENT", L"8");
    SetDevice(L"Speaker", L"Enable_BM_GFX", L"1");
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    SetDevice(L"Speaker", L"BM_LargeSpeaker", L"3");
    for (const wchar_t* language : {L"en-US", L"ar-AE", L"ja-JP"}) {
        ASSERT_TRUE(theApp.LoadLanguageResources(language));
        // The freshly loaded table is copied out first, because the next line overwrites it with
        // the fixture's own texts.
        services.texts = *theApp.m_pLanguageText;
        *theApp.m_pLanguageText = texts;
        // The language goes into the picture's name, so that the three passes do not share one
        // file name.
        const std::wstring suffix = std::wstring(L"_") + language;
        ASSERT_NE(Show<CSpeakerEMHandler>(L"SpeakerEM"), nullptr);
        SavePicture(L"SpeakerEM" + suffix);
        ASSERT_NE(Show<CDorvexHandler>(L"SpeakerDorvex"), nullptr);
        SavePicture(L"SpeakerDorvex" + suffix);
    }
    // The tone and gain pages are pictured once, after the loop, and so carry no language in their
    // names.
    ASSERT_NE(Show<CSpeakerHWEQHandler>(L"SpeakerHWEQ"), nullptr);
    SavePicture(L"SpeakerHWEQ");
    ASSERT_NE(Show<CAGCHandler>(L"MicInAGC"), nullptr);
    SavePicture(L"MicInAGC");
}

} // namespace
