// The microphone's singing echo and voice changer page on the stand-in headset: the two effects
// exclude each other, each voice is written, the normal-voice sample plays when the voice changer
// goes off, an endpoint with one effect or none, the echo slider and reset, the change query, the
// defaults routine, and pictures of the boost and echo pages.
#include "mic_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "MicInBoostHandler.h"
#include "MicInKaraokeHandler.h"
#include "MicSwitchHandlers.h"

namespace {

using namespace mic_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// These controls are enabled and disabled as one group with the echo switch. The names must match
// the page's control names letter for letter. MicEcho_Logo is not among them, because the tests
// follow it by its visibility.
const std::vector<std::wstring> kEchoGroup = {L"EchoLevel", L"BtnMEReset", L"Tick", L"Tick100", L"Low", L"Defaul", L"High"};

class MicKaraokeTest : public MicPageTest {
protected:
    // The sound hooks are set before a test opens its page, so each test here starts with the same
    // simulated output.
    void SetUp() override {
        MicPageTest::SetUp();
        ASSERT_EQ(device->Hook(L"sound output simulate"), 0);
        ASSERT_EQ(device->Hook(L"sound length hold"), 0);
    }
    CMicInKaraokeHandler* OpenKaraoke(const std::wstring& page = L"MicInKaraoke") {
        return Show<CMicInKaraokeHandler>(page);
    }
    void ExpectEchoGroup(IHandler* page, bool enabled) {
        for (const std::wstring& name : kEchoGroup) {
            EXPECT_EQ(Enabled(page, name) != 0, enabled) << Narrow(name);
        }
    }
    void ExpectVoiceButtons(IHandler* page, bool enabled) {
        for (const wchar_t* name : kMagicVoiceButtons) {
            EXPECT_EQ(Enabled(page, name) != 0, enabled) << Narrow(name);
        }
    }
    // The composed window's pixels of the four voice buttons' bounding rectangle.
    std::vector<DWORD> VoicePixels(IHandler* page) {
        // UnionRect ignores empty rectangles, so neither the zero start value nor a button that
        // was not found pulls the result towards the window's corner.
        RECT all{};
        for (const wchar_t* name : kMagicVoiceButtons) {
            RECT r{};
            if (CxSkinCtrl* pCtrl = Ctrl(page, name)) {
                pCtrl->GetRectInWindow(&r);
            }
            ::UnionRect(&all, &all, &r);
        }
        // The whole window is invalidated before its pixels are fetched, so that an older picture
        // is not taken for the present state.
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        const std::vector<DWORD> frame = dlg.GetWindowPixels();
        const SIZE size = dlg.GetLayerSize();
        std::vector<DWORD> pixels;
        // The rectangle is clipped to the layer, as the frame holds no pixels outside it. Rows are
        // stored one after another: in a layer 100 wide, the pixel at x = 5, y = 2 has index 2 *
        // 100 + 5 = 205.
        for (int y = std::max(0L, all.top); y < std::min(size.cy, all.bottom); ++y) {
            for (int x = std::max(0L, all.left); x < std::min(size.cx, all.right); ++x) {
                pixels.push_back(frame[static_cast<size_t>(y) * size.cx + x]);
            }
        }
        return pixels;
    }
    // rfind with position 0 can match only at the start, so this tests for the prefix and accepts
    // a reply with more text after it.
    bool SamplePlaying() { return device->Reply(L"query sound").rfind(L"playing", 0) == 0; }
};

TEST_F(MicKaraokeTest, EachEffectOnSwitchesTheOtherOffOnTheDeviceAndThePage) {
    // Written before the page opens, so the page has to pick up the running voice changer from the
    // device.
    SetDevice(L"MicIn", L"Enable_MAGICVOICE", L"1");
    CMicInKaraokeHandler* page = OpenKaraoke();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(Checked(page, L"BtnEnableMagicVoice"));
    ExpectEchoGroup(page, false);
    ExpectVoiceButtons(page, true);
    EXPECT_TRUE(Visible(page, L"MagicVoice_Logo"));
    EXPECT_FALSE(Visible(page, L"MicEcho_Logo"));

    main->calls.clear();
    Click(page, L"BtnEnableMircophoneEffects");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MAGICVOICE"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICECHO"), 1);
    EXPECT_TRUE(Checked(page, L"BtnEnableMircophoneEffects"));
    EXPECT_FALSE(Checked(page, L"BtnEnableMagicVoice"));
    ExpectEchoGroup(page, true);
    ExpectVoiceButtons(page, false);
    EXPECT_TRUE(Visible(page, L"MicEcho_Logo"));
    EXPECT_TRUE(Enabled(page, L"MicEcho_Logo"));
    EXPECT_FALSE(Visible(page, L"MagicVoice_Logo"));
    // The order matters: the effect going off is reported before the one coming on. The trailing 1
    // is the same in both calls, so it does not stand for the new state of the switch.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus Enable_MAGICVOICE 1", L"UpdateStatus Enable_MICECHO 1"}));
    // Switching the echo on plays nothing.
    EXPECT_FALSE(SamplePlaying());

    // The voice changer on: the echo goes off; no sample either.
    Click(page, L"BtnEnableMagicVoice");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICECHO"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_MAGICVOICE"), 1);
    EXPECT_FALSE(Checked(page, L"BtnEnableMircophoneEffects"));
    ExpectEchoGroup(page, false);
    ExpectVoiceButtons(page, true);
    EXPECT_FALSE(SamplePlaying());

    // Turning one off leaves the other as it is.
    page->SetEchoEnable();
    // SetEchoEnable is a toggle. The first call switched the echo on, and with it the voice
    // changer off, which is why the next line has to set the voice changer again.
    ASSERT_EQ(Device(L"MicIn", L"Enable_MICECHO"), 1);
    // Going straight to the device leaves both effects on, a state the page's own clicks do not
    // produce. Only then can the second toggle show that switching the echo off does not touch the
    // voice changer.
    SetDevice(L"MicIn", L"Enable_MAGICVOICE", L"1");
    page->SetEchoEnable();
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICECHO"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_MAGICVOICE"), 1);
}

TEST_F(MicKaraokeTest, TheVoiceChangerOffPlaysTheNormalVoiceAndEachChoiceIsWritten) {
    CMicInKaraokeHandler* page = OpenKaraoke();
    ASSERT_NE(page, nullptr);
    Click(page, L"BtnEnableMagicVoice");
    ASSERT_EQ(page->IsVoiceOn(), 1u);
    // An index of -1 means that the sequencer has no current sample: switching the voice changer
    // on plays nothing.
    EXPECT_EQ(main->sequencer.GetCurrentIndex(), -1);
    CallsSince();
    // Each value differs from the one before it, so from the second click on each must really
    // change the device. The value is also the button's index in kMagicVoiceButtons. The order
    // ends with 1, which the refused writes further down rely on.
    for (uint32_t selection : {2u, 0u, 3u, 1u}) {
        main->calls.clear();
        Click(page, kMagicVoiceButtons[selection]);
        EXPECT_EQ(Device(L"MicIn", L"MagicVoice_Selection"), selection);
        EXPECT_EQ(page->GetVoiceSelection(), selection);
        EXPECT_TRUE(Checked(page, kMagicVoiceButtons[selection]));
        EXPECT_TRUE(main->calls.empty());
    }
    EXPECT_FALSE(SamplePlaying());

    Click(page, L"BtnEnableMagicVoice");
    EXPECT_EQ(Device(L"MicIn", L"Enable_MAGICVOICE"), 0);
    EXPECT_TRUE(main->sequencer.IsPlaying());
    EXPECT_EQ(main->sequencer.GetCurrentIndex(), static_cast<int>(SoundIndex::VoiceNormal));
    // The cast gives the page's IHandler address, the type of pointer the sequencer keeps, so that
    // both sides compare as the same base.
    EXPECT_EQ(main->sequencer.GetListener(), static_cast<IHandler*>(page));
    EXPECT_TRUE(SamplePlaying());
    ExpectVoiceButtons(page, false);
    // The page goes: its sample stops and the sequencer forgets it.
    page->OnClose();
    EXPECT_FALSE(main->sequencer.IsPlaying());
    EXPECT_EQ(main->sequencer.GetListener(), nullptr);

    // Refused writes: the selection and the switch stay as the device holds them. The voice
    // clicked checked itself in its group; the group shows the device's voice again.
    SetDevice(L"MicIn", L"Enable_MAGICVOICE", L"1");
    // The voice changer was switched off above, so the page must read the device again before its
    // voice buttons can be used.
    page->Refresh();
    // Reference picture with voice 1 selected. The refused click below must lead back to exactly
    // these pixels, which also catches a button whose checked state is right but whose drawing is
    // not.
    const std::vector<DWORD> voices = VoicePixels(page);
    ASSERT_EQ(device->Hook(L"fail write MagicVoice_Selection"), 0);
    Click(page, L"BtnMan");
    EXPECT_EQ(Device(L"MicIn", L"MagicVoice_Selection"), 1);
    EXPECT_EQ(page->GetVoiceSelection(), 1u);
    // BtnCartoon is the button of selection 1, the last voice the device accepted.
    EXPECT_TRUE(Checked(page, L"BtnCartoon"));
    EXPECT_FALSE(Checked(page, L"BtnMan"));
    EXPECT_TRUE(VoicePixels(page) == voices) << "the composed picture shows a voice the device refused";
    // The fault on the selection is still active here; the later "clear faults" ends both.
    ASSERT_EQ(device->Hook(L"fail write Enable_MAGICVOICE"), 0);
    main->calls.clear();
    Click(page, L"BtnEnableMagicVoice");
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(page->IsVoiceOn(), 1u);
    EXPECT_TRUE(Checked(page, L"BtnEnableMagicVoice"));
    EXPECT_TRUE(main->calls.empty()); // nothing changed on the device
    // A successful switch-off would have started the normal voice sample. The refused one must
    // not.
    EXPECT_FALSE(main->sequencer.IsPlaying());
}

TEST_F(MicKaraokeTest, TheEchoSliderWritesEveryReportAndOnlyTheFinalOneIsReported) {
    SetDevice(L"MicIn", L"Enable_MICECHO", L"1");
    SetDevice(L"MicIn", L"MICECHO_Level", L"40");
    CMicInKaraokeHandler* page = OpenKaraoke();
    ASSERT_NE(page, nullptr);
    EXPECT_FLOAT_EQ(Position(page, L"EchoLevel"), 40.0f);
    main->calls.clear();
    // The device control takes whole numbers, so 55.8 is stored as 55, while the page keeps the
    // full 55.8 for its slider. The last argument is 0 for a report during the drag and 1 for the
    // final one.
    EXPECT_EQ(page->OnSliderChanged(L"EchoLevel", 55.8f, 0), 1);
    EXPECT_EQ(Device(L"MicIn", L"MICECHO_Level"), 55);
    EXPECT_FLOAT_EQ(page->GetEchoLevel(), 55.8f);
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(page->OnSliderChanged(L"EchoLevel", 61.2f, 1), 1);
    EXPECT_EQ(Device(L"MicIn", L"MICECHO_Level"), 61);
    // The final report goes out also for a slider of another name.
    EXPECT_EQ(page->OnSliderChanged(L"Boost", 3.0f, 1), 0);
    // Two entries for three reports: one for the final 61.2 and one for the "Boost" report,
    // although that one returned 0 and wrote nothing. The running report at 55.8 adds none.
    EXPECT_EQ(main->calls, (std::vector<std::wstring>{L"UpdateStatus MICECHO_Level 0", L"UpdateStatus MICECHO_Level 0"}));

    // The reset writes 0 and moves the thumb; unknown buttons change nothing.
    main->calls.clear();
    Click(page, L"BtnMEReset");
    EXPECT_EQ(Device(L"MicIn", L"MICECHO_Level"), 0);
    EXPECT_FLOAT_EQ(Position(page, L"EchoLevel"), 0.0f);
    // Unlike a final slider report, the reset does not notify the main window.
    EXPECT_TRUE(main->calls.empty());
    CallsSince();
    EXPECT_EQ(page->OnButtonClick(L"MicEcho_Logo"), 0);
    EXPECT_EQ(CallsSince(), 0);
    ASSERT_EQ(device->Hook(L"fail write MICECHO_Level"), 0);
    // The return value is 0 for a refused write too, not only for an unknown name.
    EXPECT_EQ(page->OnSliderChanged(L"EchoLevel", 30.0f, 0), 0);
    EXPECT_EQ(page->OnButtonClick(L"BtnMEReset"), 0);
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    // Still the 0 from the reset: the refused 30 must not remain in the page.
    EXPECT_FLOAT_EQ(page->GetEchoLevel(), 0.0f);
}

TEST_F(MicKaraokeTest, AVoiceOnlyEndpointMovesTheVoiceSectionUpAndOneWithNeitherHidesBoth) {
    // The default headset's front microphone has the voice changer without the echo.
    const RECT echo = DesignRect(L"FrontMicQuibMagicVoice", L"CanvasMicEcho");
    CMicInKaraokeHandler* page = OpenKaraoke(L"FrontMicQuibMagicVoice");
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Visible(page, L"CanvasMicEcho"));
    EXPECT_TRUE(Visible(page, L"CanvasMagicVoice"));
    // Compared with the place the design gives to the echo section, which is hidden here, so equal
    // corners mean that the voice section has moved into the gap.
    const RECT voice = Rect(page, L"CanvasMagicVoice");
    EXPECT_EQ(voice.top, echo.top);
    EXPECT_EQ(voice.left, echo.left);
    Click(page, L"BtnEnableMagicVoice");
    EXPECT_EQ(Device(L"FrontMic", L"Enable_MAGICVOICE"), 1);
    // Nothing is written for the echo the endpoint lacks.
    EXPECT_EQ(Writes(L"Enable_MICECHO"), 0);

    // Both controls exist and hold 1, but the feature list names neither effect. The page must go
    // by the features, so it hides both sections and reports both switches as 0.
    LoadScenario(MicScenario(L"mic_noecho.scenario", "AEC", "Enable_MICECHO int 1 0..1\nEnable_MAGICVOICE int 1 0..1\n"));
    page = OpenKaraoke();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(Visible(page, L"CanvasMicEcho"));
    EXPECT_FALSE(Visible(page, L"CanvasMagicVoice"));
    EXPECT_EQ(page->IsEchoOn(), 0u);
    EXPECT_EQ(page->IsVoiceOn(), 0u);
    // The stored switch really changes from 1 to 0, yet it raises no change query because the
    // endpoint does not offer the effect.
    SetDevice(L"MicIn", L"Enable_MICECHO", L"0");
    EXPECT_FALSE(page->IsAvailable());
}

TEST_F(MicKaraokeTest, TheChangeQueryComparesTheParametersOnlyWhileTheirEffectIsOn) {
    CMicInKaraokeHandler* page = OpenKaraoke();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->IsAvailable());
    // Both parameters now differ from what the page read, but both effects are off, so the query
    // stays false. Switching the voice changer on is what makes it true.
    SetDevice(L"MicIn", L"MICECHO_Level", L"30");
    SetDevice(L"MicIn", L"MagicVoice_Selection", L"2");
    EXPECT_FALSE(page->IsAvailable());
    SetDevice(L"MicIn", L"Enable_MAGICVOICE", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    // Refresh has taken over selection 2 together with the switch, and 2 is the button BtnMan.
    EXPECT_TRUE(Checked(page, L"BtnCartoon") == 0 && Checked(page, L"BtnMan"));
    // The same kind of change that was ignored before now counts, since the voice changer is on.
    SetDevice(L"MicIn", L"MagicVoice_Selection", L"3");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    SetDevice(L"MicIn", L"Enable_MICECHO", L"1");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    // The echo was switched on and refreshed just before, so from here on a different level alone
    // is enough.
    SetDevice(L"MicIn", L"MICECHO_Level", L"70");
    EXPECT_TRUE(page->IsAvailable());
    page->Refresh();
    EXPECT_FALSE(page->IsAvailable());
    EXPECT_FLOAT_EQ(Position(page, L"EchoLevel"), 70.0f);
}

TEST_F(MicKaraokeTest, TheDefaultsPassWritesAnEffectsDefaultsOnlyWhenItsSwitchCannotBeRead) {
    RegisterEffectDefaultsRoutines();
    // All three endpoints start with values other than 0. A 0 found afterwards was therefore
    // written by the defaults pass, and any other value was left alone.
    for (const wchar_t* endpoint : {L"MicIn", L"DesktopMic", L"FrontMic"}) {
        SetDevice(endpoint, L"Enable_MICECHO", L"1");
        SetDevice(endpoint, L"MICECHO_Level", L"20");
        SetDevice(endpoint, L"Enable_MAGICVOICE", L"1");
        SetDevice(endpoint, L"MagicVoice_Selection", L"3");
    }
    // Only the two switches fail to read, not the level or the selection. DesktopMic gets no fault
    // and serves as the endpoint that must stay untouched.
    ASSERT_EQ(device->Hook(L"fail read Enable_MICECHO MicIn"), 0);
    ASSERT_EQ(device->Hook(L"fail read Enable_MAGICVOICE MicIn"), 0);
    ASSERT_EQ(device->Hook(L"fail read Enable_MAGICVOICE FrontMic"), 0);
    ASSERT_EQ(device->Hook(L"fail read Enable_MICECHO FrontMic"), 0);
    device->di->InitEffectDefaults();
    // The checks below read the same switches, so the faults have to end first.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"MicIn", L"Enable_MICECHO"), 0);
    EXPECT_EQ(Device(L"MicIn", L"MICECHO_Level"), 0);
    // Echo and voice changer together: both effects' defaults.
    EXPECT_EQ(Device(L"MicIn", L"Enable_MAGICVOICE"), 0);
    EXPECT_EQ(Device(L"MicIn", L"MagicVoice_Selection"), 0);
    for (const wchar_t* control : {L"Enable_MICECHO", L"MICECHO_Level", L"Enable_MAGICVOICE", L"MagicVoice_Selection"}) {
        EXPECT_NE(Device(L"DesktopMic", control), 0) << Narrow(control);
    }
    // The front microphone offers the voice changer alone: its echo controls are not the routine's.
    EXPECT_EQ(Device(L"FrontMic", L"Enable_MAGICVOICE"), 0);
    EXPECT_EQ(Device(L"FrontMic", L"MagicVoice_Selection"), 0);
    // The echo switch of this endpoint could not be read either, yet its 1 and 20 survive, which
    // shows that the routine skips an effect the endpoint does not offer.
    EXPECT_EQ(Device(L"FrontMic", L"Enable_MICECHO"), 1);
    EXPECT_EQ(Device(L"FrontMic", L"MICECHO_Level"), 20);
}

// The pages as a user sees them, in English, Arabic and Japanese.
TEST_F(MicKaraokeTest, PicturesOfTheMicrophonePages) {
    SetDevice(L"MicIn", L"Enable_MAGICVOICE", L"1");
    SetDevice(L"MicIn", L"MagicVoice_Selection", L"1");
    SetDevice(L"MicIn", L"MICECHO_Level", L"35");
    SetDevice(L"MicIn", L"BoostControl", L"20", L"0");
    SetDevice(L"MicIn", L"Enable_ENC_LFX", L"1");
    for (const wchar_t* language : {L"en-US", L"ar-AE", L"ja-JP"}) {
        ASSERT_TRUE(theApp.LoadLanguageResources(language));
        // The assignment copies the texts, so it has to be repeated after each language load and
        // before the pages open; otherwise they would show the previous language.
        services.texts = *theApp.m_pLanguageText;
        const std::wstring suffix = std::wstring(L"_") + language;
        // Each picture is taken right after its page is shown, because the next Show puts another
        // page in the window.
        ASSERT_NE(OpenKaraoke(), nullptr);
        SavePicture(L"MicInKaraoke" + suffix);
        ASSERT_NE(Show<CMicInBoostHandler>(L"MicInBoost"), nullptr);
        SavePicture(L"MicInBoost" + suffix);
        ASSERT_NE(Show<CMicInENCHandler>(L"MicInENC"), nullptr);
        SavePicture(L"MicInENC" + suffix);
        ASSERT_NE(Show<CMicInBeamFormingHandler>(L"MicInBeamForming"), nullptr);
        SavePicture(L"MicInBeamForming" + suffix);
    }
    // The loop ends in Japanese, so English is loaded again for the last picture.
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    services.texts = *theApp.m_pLanguageText;
    ASSERT_NE(OpenKaraoke(L"FrontMicQuibMagicVoice"), nullptr);
    SavePicture(L"FrontMicQuibMagicVoice_en-US");
}

} // namespace
