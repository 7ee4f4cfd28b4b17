// The microphone effect switch pages on the stand-in headset: a click anywhere toggles the
// effect, echo cancellation and beam forming switch noise cancelling off, beam forming keeps the
// device's value, refused writes, the change query, the defaults routines and the factory.
#include "mic_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"
#include "MicInBoostHandler.h"
#include "MicInKaraokeHandler.h"
#include "MicSwitchHandlers.h"

namespace {

using namespace mic_test;

// The initialiser registers the environment during static initialisation, so it is in place before
// the tests run. GoogleTest takes ownership of the object, so nothing here deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Lets one test body run over all four switch pages: OpenSwitch picks the handler class from the
// page name, and ExpectShown checks the controls that the page itself names.
class MicSwitchTest : public MicPageTest {
protected:
    // The class follows from a case-sensitive part of the name, whatever the endpoint:
    // "DesktopMicBeamForming" fails the AEC test and matches the second. Noise reduction is the
    // fallback, so a new kind of page needs its own branch above the last return.
    CMicSwitchPage* OpenSwitch(const std::wstring& page) {
        if (page.find(L"AEC") != std::wstring::npos) {
            return Show<CMicInAECHandler>(page);
        }
        if (page.find(L"BeamForming") != std::wstring::npos) {
            return Show<CMicInBeamFormingHandler>(page);
        }
        if (page.find(L"ENC") != std::wstring::npos) {
            return Show<CMicInENCHandler>(page);
        }
        return Show<CMicInNoiseReductionHandler>(page);
    }
    // The two diagrams are a pair, so exactly one of them must be visible in either state.
    // Comparing with 0 first turns each result into a bool that can be held against the expected
    // state.
    void ExpectShown(CMicSwitchPage* page, bool on) {
        const MicSwitchPageNames& n = page->GetNames();
        EXPECT_EQ(Checked(page, n.Button) != 0, on) << Narrow(n.Control);
        EXPECT_EQ(Visible(page, n.DiagramOn) != 0, on) << Narrow(n.Control);
        EXPECT_EQ(Visible(page, n.DiagramOff) != 0, !on) << Narrow(n.Control);
        // A page that names no logo has a null here, and the check is left out for it.
        if (n.Logo != nullptr) {
            EXPECT_EQ(Enabled(page, n.Logo) != 0, on) << Narrow(n.Control);
        }
    }
};

TEST_F(MicSwitchTest, EachPageTogglesOnAClickOfAnyButtonAndReportsItsSwitch) {
    const std::pair<const wchar_t*, const wchar_t*> pages[] = {
        {L"MicInAEC", L"MicIn"}, {L"DesktopMicBeamForming", L"DesktopMic"}, {L"FrontMicENC", L"FrontMic"},
        {L"MicInNoiseReduction", L"MicIn"}};
    for (const auto& [name, endpoint] : pages) {
        CMicSwitchPage* page = OpenSwitch(name);
        ASSERT_NE(page, nullptr) << Narrow(name);
        const std::wstring control = page->GetNames().Control;
        ExpectShown(page, false);
        // Drops whatever opening the page recorded, so the count below covers the click alone.
        main->calls.clear();
        // The user's click on the check button, through the dialog.
        Click(page, page->GetNames().Button);
        EXPECT_EQ(Device(endpoint, control), 1) << Narrow(name);
        ExpectShown(page, true);
        EXPECT_EQ(main->Count(L"UpdateStatus " + control + L" 1"), 1u) << Narrow(name);
        // Any name toggles, also one the page does not have.
        EXPECT_EQ(page->OnButtonClick(L"NoSuchButton"), 1);
        // The second toggle brings the device back from 1 to 0, which shows that the unknown name
        // went through the same path as the real button.
        EXPECT_EQ(Device(endpoint, control), 0) << Narrow(name);
        ExpectShown(page, false);
    }
}

TEST_F(MicSwitchTest, EchoCancellationOnSwitchesNoiseCancellingOffAndOffWritesOnlyItself) {
    // Noise cancelling starts on, so the 0 read after the click can only come from a write made by
    // the echo cancellation page.
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"1");
    auto* page = Show<CMicInAECHandler>(L"MicInAEC");
    ASSERT_NE(page, nullptr);
    main->calls.clear();
    page->OnButtonClick(L"BtnEnableAEC");
    EXPECT_EQ(Device(L"MicIn", L"Enable_AEC_LFX"), 1);
    EXPECT_EQ(Device(L"MicIn", L"Enable_ENC_LFX"), 0);
    // Comparing the whole vector fixes the order as well: noise cancelling is reported before echo
    // cancellation itself.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_ENC_LFX 1", L"UpdateStatus Enable_AEC_LFX 1"}));

    // Noise cancelling is put back on while echo cancellation is still on. The next click takes
    // echo cancellation from 1 to 0, and a stray write to the other switch would show as a 0.
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"1");
    main->calls.clear();
    page->OnButtonClick(L"BtnEnableAEC");
    EXPECT_EQ(Device(L"MicIn", L"Enable_AEC_LFX"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_ENC_LFX"), 1);
    // The report ends in 1 although the switch has just gone to 0, so that number is not the new
    // state of the effect.
    EXPECT_EQ(main->calls, std::vector<std::wstring>{L"UpdateStatus Enable_AEC_LFX 1"});

    // Noise cancelling and noise reduction on leave echo cancellation and beam forming alone.
    SetDevice(L"MicIn", L"Enable_AEC_LFX", L"1");
    SetDevice(L"MicIn", L"Enable_MICARRAY_LFX", L"1");
    // Noise cancelling has to start at 0, because the click toggles: from 1 it would switch off
    // and the case would not be tested.
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"0");
    Show<CMicInENCHandler>(L"MicInENC")->OnButtonClick(L"BtnEnableENC");
    Show<CMicInNoiseReductionHandler>(L"MicInNoiseReduction")->OnButtonClick(L"BtnEnableNR");
    EXPECT_EQ(Device(L"MicIn", L"Enable_ENC_LFX"), 1);
    EXPECT_EQ(Device(L"MicIn", L"NR_Enable"), 1);
    EXPECT_EQ(Device(L"MicIn", L"Enable_AEC_LFX"), 1);
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICARRAY_LFX"), 1);
}

TEST_F(MicSwitchTest, ARefusedSwitchReportsNothingAndShowsTheDeviceState) {
    auto* page = Show<CMicInNoiseReductionHandler>(L"MicInNoiseReduction");
    ASSERT_NE(page, nullptr);
    // The fault is set after the page has opened and cleared right after the click, so it covers
    // the click alone and not the checks that follow.
    ASSERT_EQ(device->Hook(L"fail write NR_Enable"), 0);
    main->calls.clear();
    Click(page, L"BtnEnableNR");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"NR_Enable"), 0);
    ExpectShown(page, false);
    // The flag is static and so outlives any one page object; a refused write must not leave it at
    // 1.
    EXPECT_EQ(CMicInNoiseReductionHandler::s_bEnabled, 0u);
    EXPECT_TRUE(main->calls.empty());
    // A refused echo cancellation switches nothing else off.
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"1");
    auto* aec = Show<CMicInAECHandler>(L"MicInAEC");
    ASSERT_EQ(device->Hook(L"fail write Enable_AEC_LFX"), 0);
    // Called directly, the operation returns 0 for the refused write. Noise cancelling was set to
    // 1 before, so finding it still 1 shows that the switch-off depends on the first write
    // succeeding.
    EXPECT_EQ(aec->SetEnable(L"", 1), 0u);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_ENC_LFX"), 1);
}

TEST_F(MicSwitchTest, BeamFormingKeepsTheDeviceValueReportsBeforeTheSwitchOffAndUndoesARefusal) {
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"1");
    auto* page = Show<CMicInBeamFormingHandler>(L"MicInBeamForming");
    ASSERT_NE(page, nullptr);
    // The interface's operation writes nothing.
    const int calls = CallsSince();
    // The count taken just above uses up the calls made while opening the page, so the 0 expected
    // next concerns SetEnable alone. The write happens on the click path below.
    EXPECT_EQ(page->SetEnable(L"BtnEnableBeamForming", 1), 0u);
    EXPECT_EQ(CallsSince(), 0) << calls;
    main->calls.clear();
    Click(page, L"BtnEnableBeamForming");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICARRAY_LFX"), 1);
    EXPECT_EQ(Device(L"MicIn", L"Enable_ENC_LFX"), 0);
    // The order is the reverse of the echo cancellation page: beam forming reports itself first,
    // then noise cancelling.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_MICARRAY_LFX 1", L"UpdateStatus Enable_ENC_LFX 1"}));
    ExpectShown(page, true);

    // A value of 2 shows as on; the next click writes 0.
    LoadScenario(MicScenario(L"mic_beam2.scenario", "BeamForming ENC", "Enable_MICARRAY_LFX int 2 0..3\nEnable_ENC_LFX int 0 0..1\n"));
    // The page is shown again because the new scenario replaces the device state that the earlier
    // page had read.
    page = Show<CMicInBeamFormingHandler>(L"MicInBeamForming");
    ASSERT_NE(page, nullptr);
    // The state keeps the raw 2 and is not folded to 1, so code using it must test for non-zero
    // and not for equality with 1.
    EXPECT_EQ(page->GetState(), 2u);
    ExpectShown(page, true);
    page->OnButtonClick(L"Diagram_BEAMOn");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICARRAY_LFX"), 0);
    ExpectShown(page, false);

    // A refused write: no report, and the page and its button show the device's state again.
    ASSERT_EQ(device->Hook(L"fail write Enable_MICARRAY_LFX"), 0);
    main->calls.clear();
    Click(page, L"BtnEnableBeamForming");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(page->GetState(), 0u);
    EXPECT_FALSE(Checked(page, L"BtnEnableBeamForming"));
    // This click also proves that the state was undone: from 0 it writes 1, while a page that
    // still believed itself on would write 0.
    Click(page, L"BtnEnableBeamForming");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICARRAY_LFX"), 1);
}

TEST_F(MicSwitchTest, TheChangeQueryComparesTheDeviceWithTheCache) {
    for (const wchar_t* name : {L"MicInAEC", L"MicInBeamForming", L"MicInENC", L"MicInNoiseReduction"}) {
        CMicSwitchPage* page = OpenSwitch(name);
        ASSERT_NE(page, nullptr);
        const std::wstring control = page->GetNames().Control;
        // Despite its name, the query answers whether the device differs from the value the page
        // holds. Just after opening both are 0, so it is false.
        EXPECT_FALSE(page->IsAvailable()) << Narrow(name);
        // Changes the device behind the page's back: the device has 1 and the page still holds 0
        // until Refresh reads it again.
        SetDevice(L"MicIn", control, L"1");
        EXPECT_TRUE(page->IsAvailable()) << Narrow(name);
        page->Refresh();
        EXPECT_FALSE(page->IsAvailable()) << Narrow(name);
        ExpectShown(page, true);
        // Leaves the switch off again, so the next page in the loop opens with no other effect on.
        SetDevice(L"MicIn", control, L"0");
    }
    // Both reads failing compare 0 with 0.
    LoadScenario(MicScenario(L"mic_noswitch.scenario", "AEC", ""));
    auto* page = Show<CMicInAECHandler>(L"MicInAEC");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    // A switch that cannot be read counts as 0 and is therefore shown as off.
    ExpectShown(page, false);
}

TEST_F(MicSwitchTest, TheDefaultsPassWritesOffOnlyWhereASwitchCannotBeRead) {
    // Must come before InitEffectDefaults, which runs the registered routines.
    RegisterEffectDefaultsRoutines();
    // Every switch starts at 1 on both endpoints, so any write of 0 by the defaults pass becomes
    // visible.
    for (const wchar_t* control : {L"Enable_AEC_LFX", L"Enable_MICARRAY_LFX", L"Enable_ENC_LFX", L"NR_Enable"}) {
        SetDevice(L"MicIn", control, L"1");
        SetDevice(L"DesktopMic", control, L"1");
    }
    for (const wchar_t* control : {L"Enable_AEC_LFX", L"Enable_MICARRAY_LFX", L"Enable_ENC_LFX", L"NR_Enable"}) {
        // Only the MicIn reads fail; DesktopMic stays readable and serves as the control group.
        ASSERT_EQ(device->Hook(std::wstring(L"fail read ") + control + L" MicIn"), 0);
    }
    device->di->InitEffectDefaults();
    // The faults have to go before the checks, because these read the very controls whose reads
    // were made to fail.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    for (const wchar_t* control : {L"Enable_AEC_LFX", L"Enable_MICARRAY_LFX", L"Enable_ENC_LFX", L"NR_Enable"}) {
        EXPECT_EQ(Device(L"MicIn", control), 0) << Narrow(control);
        EXPECT_EQ(Device(L"DesktopMic", control), 1) << Narrow(control);
    }
}

TEST_F(MicSwitchTest, TheFactoryMakesEachMicrophonePageOfItsNames) {
    // A type cannot be stored in a table, so each row carries a function that does the
    // dynamic_cast for its class. The lambdas capture nothing and so convert to plain function
    // pointers.
    struct Row {
        const wchar_t* Feature;
        const wchar_t* Handler;
        bool (*IsClass)(IHandler*);
    };
    // Karaoke and QuibMagicVoice lead to the same class and handler name, and the beam forming
    // handler's name has no "Handler" at its end, so the names cannot be derived from the feature.
    const Row rows[] = {
        {L"AEC", L"MicInAECHandler", [](IHandler* h) { return dynamic_cast<CMicInAECHandler*>(h) != nullptr; }},
        {L"BeamForming", L"MicInBeamForming", [](IHandler* h) { return dynamic_cast<CMicInBeamFormingHandler*>(h) != nullptr; }},
        {L"ENC", L"MicInENCHandler", [](IHandler* h) { return dynamic_cast<CMicInENCHandler*>(h) != nullptr; }},
        {L"NoiseReduction", L"MicInNoiseReductionHandler",
         [](IHandler* h) { return dynamic_cast<CMicInNoiseReductionHandler*>(h) != nullptr; }},
        {L"Boost", L"MicInBoostHandler", [](IHandler* h) { return dynamic_cast<CMicInBoostHandler*>(h) != nullptr; }},
        {L"Karaoke", L"MicInKaraokeHandler", [](IHandler* h) { return dynamic_cast<CMicInKaraokeHandler*>(h) != nullptr; }},
        {L"QuibMagicVoice", L"MicInKaraokeHandler",
         [](IHandler* h) { return dynamic_cast<CMicInKaraokeHandler*>(h) != nullptr; }},
    };
    // Three endpoints by seven features give 21 page names, such as "FrontMic" + "ENC" =
    // "FrontMicENC".
    for (const wchar_t* endpoint : {L"MicIn", L"DesktopMic", L"FrontMic"}) {
        for (const Row& row : rows) {
            const std::wstring name = std::wstring(endpoint) + row.Feature;
            IHandler* made = CreateHandlerByName(name);
            ASSERT_NE(made, nullptr) << Narrow(name);
            EXPECT_TRUE(row.IsClass(made)) << Narrow(name);
            // The expected name begins with MicIn for all three endpoints, so GetName does not
            // tell which endpoint a page belongs to.
            EXPECT_EQ(made->GetName(), row.Handler);
            // Gives back the reference obtained from the factory, since no page takes the handler
            // over here.
            made->Release();
        }
    }
}

} // namespace
