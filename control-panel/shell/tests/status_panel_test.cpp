// The status panel on the stand-in headset with the shipped main window: texts for the default
// devices, layout and rate, and the effect indicators with their wrap layout and looks.
#include "panels_fixture.h"

using namespace panels_test;

namespace {

// Runs during static initialisation, so the environment is registered before the tests start;
// googletest takes ownership and deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class StatusPanel : public MainWindow {
protected:
    // A control that is not in the skin gives "(missing)", so it cannot be mistaken for one whose
    // text is empty.
    std::string Text(const std::wstring& name) {
        CxSkinCtrl* pCtrl = Find(name);
        return pCtrl != nullptr ? Narrow(pCtrl->GetText()) : "(missing)";
    }
    bool Visible(const std::wstring& name) { return Find(name) != nullptr && Find(name)->IsVisible(); }
    // Lit means that the control is enabled. A missing control counts as dark, so a check for dark
    // alone does not prove that the indicator exists.
    bool Lit(const std::wstring& name) { return Find(name) != nullptr && Find(name)->IsEnabled(FALSE); }
    // The visible names among these, "+" before a lit one.
    std::string Shown(std::initializer_list<const wchar_t*> names) {
        // The result keeps the order of the arguments, not that of the screen: with both shown and
        // only the second lit, SS and Neo:PC give "SS +Neo:PC".
        std::string text;
        for (const wchar_t* name : names) {
            if (Visible(name)) {
                text += (text.empty() ? "" : " ") + std::string(Lit(name) ? "+" : "") + Narrow(name);
            }
        }
        return text;
    }
    // Find is not checked here, so the control must exist; a hidden one still has a position.
    std::string Position(const std::wstring& name) {
        const CPoint pt = Find(name)->GetPos();
        return std::to_string(pt.x) + "," + std::to_string(pt.y);
    }
    // Pixels of the indicator colour in the control's rectangle of the composed frame.
    int LitPixels(const std::wstring& name) {
        RECT rc{};
        Find(name)->GetRectInWindow(&rc);
        // The frame is composed anew and the messages pumped before the pixels are read; otherwise
        // the count could come from the look before the last change.
        static_cast<CLayerWnd&>(dialog).Invalidate(TRUE);
        skin_test::PumpMessages();
        const std::vector<DWORD> pixels = dialog.GetWindowPixels();
        const SIZE size = dialog.GetLayerSize();
        int count = 0;
        for (int y = rc.top; y < rc.bottom; ++y) {
            for (int x = rc.left; x < rc.right; ++x) {
                // The pixels lie row by row, size.cx to a row. at() throws if the control's
                // rectangle reaches outside the frame.
                const DWORD p = pixels.at(static_cast<size_t>(y) * size.cx + x);
                const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                // Counts bright cyan tones: strong green and blue with little red. Grey or white
                // text fails on its red part.
                count += (g > 150 && b > 170 && r < 120) ? 1 : 0;
            }
        }
        return count;
    }
    // The device changes a control by itself; then the page's write report for it.
    void DeviceSets(const std::wstring& endpoint, const std::wstring& control, int value) {
        // Sends for example "set Speaker DevSampleRateControl 96000". The panel is not told, so a
        // test must call UpdateForControl or Refresh afterwards. A failed assertion leaves only
        // this helper, not the calling test.
        ASSERT_EQ(Hook(L"set " + endpoint + L" " + control + L" " + std::to_wstring(value)), 0)
            << Narrow(endpoint + L" " + control);
    }
};

TEST_F(StatusPanel, TextsNameTheDefaultDevicesTheirLayoutAndRate) {
    struct Case {
        const wchar_t* scenario;
        const char* render;
        const char* capture;
        const wchar_t* layout; // the one layout label shown
        bool layoutLit;
    };
    const Case cases[] = {
        {L"Pemblor", "Speakers Out", "Mic In", L"7.1", true},
        {L"Stereo", "HeadPhone", "Mic In", L"2", true},
        {L"Minimal", "Speakers Out", "Mic In", L"2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.scenario));
        Open(c.scenario);
        status->Refresh();
        EXPECT_EQ(Text(L"Render_Method"), c.render);
        EXPECT_EQ(Text(L"Capture_Method"), c.capture);
        for (const wchar_t* label : {L"2", L"4", L"5.1", L"7.1"}) {
            EXPECT_EQ(Visible(label), std::wstring(label) == c.layout) << Narrow(label);
        }
        EXPECT_EQ(Lit(c.layout), c.layoutLit);
        // The label shown sits where "2" sits, whichever layout it names, so the labels share one
        // place and only one may be visible.
        EXPECT_EQ(Position(c.layout), Position(L"2"));
        EXPECT_EQ(Shown({L"2/", L"4/", L"5.1/"}), "");
        EXPECT_EQ(Text(L"KHzVaule"), "48");
        EXPECT_EQ(Shown({L"KHz", L"KHz2", L"KHz3"}), "+KHz3");
        Reopen();
    }
}

TEST_F(StatusPanel, WithoutAPlaybackOrRecordingDeviceTheirTextsAndIndicatorsGo) {
    Open(L"JackEmpty");
    status->Refresh();
    // Empty, not "(missing)": the text controls are still there and only their contents are gone.
    EXPECT_EQ(Text(L"Render_Method"), "");
    EXPECT_EQ(Text(L"Capture_Method"), "");
    EXPECT_EQ(Shown({L"SQ", L"MV", L"ENC", L"AEC", L"BF", L"NR", L"EQ", L"SS"}), "");
    EXPECT_EQ(Shown({L"In", L"Out", L"dts"}), "");
}

TEST_F(StatusPanel, TheRateShowsInKilohertzWithTheUnitPlacedForItsWidth) {
    Open(L"Pemblor");
    status->Refresh();
    struct Case {
        int rate;
        const char* text;
        const char* unit;
    };
    // The unit label goes by the length of the text: two characters take KHz3 ("96"), three or
    // four take KHz2 ("192", "44.1") and five take KHz ("176.4"). The last row returns to 48000,
    // so the unit has to move back as well.
    const Case cases[] = {
        {44100, "44.1", "+KHz2"}, {88200, "88.2", "+KHz2"}, {96000, "96", "+KHz3"}, {176400, "176.4", "+KHz"},
        {192000, "192", "+KHz2"}, {48000, "48", "+KHz3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        DeviceSets(L"Speaker", L"DevSampleRateControl", c.rate);
        status->UpdateForControl(L"", L"DevSampleRateControl");
        EXPECT_EQ(Text(L"KHzVaule"), c.text);
        EXPECT_EQ(Shown({L"KHz", L"KHz2", L"KHz3"}), c.unit);
    }
    // A rate the table does not know keeps no unit; one that cannot be read shows nothing.
    EXPECT_EQ(Narrow(CPanelStatusHandler::FormatRate(22050)), "22");
    // Such rates come out as whole kilohertz with the rest dropped: 22050 gives "22", not "22.05".
    EXPECT_EQ(Narrow(CPanelStatusHandler::FormatRate(8000)), "8");
    // The panel still shows 48 from the last row, so this also proves that an old text and unit
    // are cleared when the read fails.
    ASSERT_EQ(Hook(L"fail read DevSampleRateControl"), 0);
    status->UpdateForControl(L"", L"DevSampleRateControl");
    EXPECT_EQ(Text(L"KHzVaule"), "");
    EXPECT_EQ(Shown({L"KHz", L"KHz2", L"KHz3"}), "");
}

TEST_F(StatusPanel, TheHighestLayoutLightsOnlyWhileInUseAndTheDtsPairFollowsTheChannels) {
    Open(L"Pemblor");
    // Both effects are switched on, so which of the two indicators lights depends on the channels
    // alone.
    DeviceSets(L"Speaker", L"Enable_SURRSENS_LFX", 1);
    DeviceSets(L"Speaker", L"Enable_NEOPC_LFX", 1);
    status->Refresh();
    EXPECT_TRUE(Lit(L"7.1"));
    EXPECT_EQ(Shown({L"SS", L"Neo:PC"}), "SS +Neo:PC");

    // Neither effect is touched here. With two channels in use the 7.1 label stays visible but
    // goes dark, and the light moves from Neo:PC to SS.
    DeviceSets(L"Speaker", L"DevChannelNumControl", 2);
    status->UpdateForControl(L"", L"DevChannelNumControl");
    EXPECT_TRUE(Visible(L"7.1"));
    EXPECT_FALSE(Lit(L"7.1"));
    EXPECT_EQ(Position(L"7.1"), Position(L"2"));
    EXPECT_EQ(Shown({L"SS", L"Neo:PC"}), "+SS Neo:PC");
}

TEST_F(StatusPanel, TheHeadphoneSpeakerEffectLightsOneOfItsTwoIndicators) {
    Open(L"Pemblor");
    DeviceSets(L"Speaker", L"Enable_KORDAX_HPSPK_LFX", 1);
    struct Case {
        int useHeadPhone;
        const char* shown;
    };
    for (const Case& c : {Case{1, "QSS +QSH"}, Case{0, "+QSS QSH"}}) {
        DeviceSets(L"Speaker", L"KORDAX_HPSPK_USEHP", c.useHeadPhone);
        // The report names the effect's enable control although the other control changed;
        // updating for it must read the headphone choice again.
        status->UpdateForControl(L"", L"Enable_KORDAX_HPSPK_LFX");
        EXPECT_EQ(Shown({L"QSS", L"QSH"}), c.shown) << c.useHeadPhone;
    }
    ASSERT_EQ(Hook(L"fail read KORDAX_HPSPK_USEHP"), 0);
    status->UpdateForControl(L"", L"Enable_KORDAX_HPSPK_LFX");
    // The effect is still on, but with the choice unreadable neither light may claim it; both stay
    // visible and dark.
    EXPECT_EQ(Shown({L"QSS", L"QSH"}), "QSS QSH");
}

TEST_F(StatusPanel, IndicatorsShowPerOfferedFeatureAndLightPerEffectState) {
    Open(L"Stereo");
    status->Refresh();
    // Features the device does not offer are hidden, not just dark, so only three of the names
    // remain.
    EXPECT_EQ(Shown({L"EQ", L"EM", L"RKT", L"DR", L"KS", L"VF", L"QSS", L"QSH", L"VirtualQuibSurroundHP", L"GL",
                     L"DB", L"HQZ", L"VC", L"PLX", L"SS", L"Neo:PC", L"Interactive"}),
              "EQ RKT QSH");
    EXPECT_EQ(Shown({L"SQ", L"MV", L"ENC", L"AEC", L"BF", L"NR"}), "NR");
    // Packed in columns of three, a third of the panel's height apart.
    EXPECT_EQ(Position(L"EQ"), "0,0");
    EXPECT_EQ(Position(L"RKT"), "0,20");
    EXPECT_EQ(Position(L"QSH"), "0,40");
    // NR lies in the recording side's own panel, where the slots start again at the top left.
    EXPECT_EQ(Position(L"NR"), "0,0");
    EXPECT_EQ(Shown({L"Out", L"In", L"dts"}), "+Out +In");

    // Lit and dark look apart; a write report relights only that indicator.
    EXPECT_EQ(LitPixels(L"EQ"), 0);
    DeviceSets(L"HeadPhone", L"Enable_EQ_GFX", 1);
    DeviceSets(L"MicIn", L"NR_Enable", 1);
    // Both effects were switched on above, but only EQ is reported, so NR must stay dark until its
    // own report comes.
    status->UpdateForControl(L"", L"Enable_EQ_GFX");
    EXPECT_TRUE(Lit(L"EQ"));
    EXPECT_FALSE(Lit(L"NR"));
    EXPECT_GT(LitPixels(L"EQ"), 0);
    EXPECT_EQ(LitPixels(L"NR"), 0);
    // The endpoint argument has no influence: NR lights although no endpoint has this name.
    status->UpdateForControl(L"ignored", L"NR_Enable");
    EXPECT_TRUE(Lit(L"NR"));
    EXPECT_GT(LitPixels(L"NR"), 0);
}

TEST_F(StatusPanel, EveryWrapPanelPacksItsVisibleIndicatorsColumnByColumn) {
    Open(L"Pemblor");
    // A microphone with the magic voice but without the singing echo.
    driver->SetDefaultCaptureEndpoint(L"FrontMic");
    // The new default microphone has to be taken over by the driver before the panel refreshes, or
    // the indicators would still follow the old one.
    driver->RefreshDefaultEndpoints();
    status->Refresh();
    struct Wrap {
        const wchar_t* panel;
        std::vector<const wchar_t*> names;
        // Guards against a loop that passes because hardly anything was visible and so hardly any
        // position was compared.
        int atLeast; // visible ones
    };
    const Wrap wraps[] = {
        {L"OutWrapPanel", {L"EQ", L"EM", L"RKT", L"DR", L"KS", L"VF", L"QSS", L"QSH", L"VirtualQuibSurroundHP", L"GL",
                           L"DB", L"HQZ", L"VC", L"PLX"},
         7},
        {L"InWrapPanel", {L"SQ", L"ENC", L"AEC", L"BF", L"NR"}, 4},
        {L"DTSWrapPanel", {L"SS", L"Neo:PC", L"Interactive"}, 2},
    };
    for (const Wrap& wrap : wraps) {
        const RECT rc = Rect(wrap.panel);
        const int h = (rc.bottom - rc.top) / 3;
        int slot = 0;
        for (const wchar_t* name : wrap.names) {
            // The singing echo's slot is also the magic voice's.
            const bool sharedSlot = std::wstring(name) == L"SQ" && Visible(L"MV");
            if (!Visible(name) && !sharedSlot) {
                continue;
            }
            // Slots fill downwards, three to a column, and columns are 25 apart: slot 2 is at
            // "0,2h", slot 3 at "25,0" and slot 4 at "25,h", where h is a third of the panel's
            // height.
            EXPECT_EQ(Position(name), std::to_string(25 * (slot / 3)) + "," + std::to_string(h * (slot % 3)))
                << Narrow(name);
            // Only reached for an indicator that takes a slot, so hidden ones leave no gap.
            ++slot;
        }
        EXPECT_GE(slot, wrap.atLeast) << Narrow(wrap.panel);
    }
    // The magic voice shows in the singing echo's place.
    ASSERT_TRUE(Visible(L"MV"));
    EXPECT_FALSE(Visible(L"SQ"));
    EXPECT_EQ(Position(L"MV"), "0,0");
}

TEST_F(StatusPanel, WithoutSingingEchoIndicatorTheMagicVoiceTakesItsSlot) {
    Load(L"Pemblor");
    driver->SetDefaultCaptureEndpoint(L"FrontMic");
    driver->RefreshDefaultEndpoints();
    // A small layout with no SQ, and with MV last in its panel. All three indicators start at
    // 30,30, so the positions checked below can only come from the packing. The panel is 60 high,
    // which makes a slot 20.
    const std::wstring path = data.Write(L"Status.dvl", R"(<Window Width="200" Height="80">
  <Canvas Name="PanelStatus" Left="0" Top="0" Width="200" Height="80">
    <TextBlock Name="In" Left="0" Top="0" Width="30" Height="18" Text="In" Visibility="Hidden"/>
    <Canvas Name="InWrapPanel" Left="40" Top="0" Width="50" Height="60">
      <TextBlock Name="ENC" Left="30" Top="30" Width="24" Height="18" Text="ENC"/>
      <TextBlock Name="NR" Left="30" Top="30" Width="24" Height="18" Text="NR"/>
      <TextBlock Name="MV" Left="30" Top="30" Width="24" Height="18" Text="MV"/>
    </Canvas>
  </Canvas>
</Window>)");
    ASSERT_EQ(theApp.m_pSkinController->Load(path.c_str(), static_cast<CxSkinObject*>(&dialog), nullptr), 1);
    // The layout is loaded directly here, so the handler is looked up by its canvas name, and only
    // after the load that brings the canvas in.
    status = dynamic_cast<CPanelStatusHandler*>(HandlerOf(L"PanelStatus"));
    ASSERT_NE(status, nullptr);
    status->Refresh();
    ASSERT_TRUE(Visible(L"MV"));
    // MV takes the first slot although the layout lists it last; ENC and NR follow it.
    EXPECT_EQ(Position(L"MV"), "0,0");
    EXPECT_EQ(Position(L"ENC"), "0,20");
    EXPECT_EQ(Position(L"NR"), "0,40");
    // The layout starts this label hidden, so it was the refresh that showed it.
    EXPECT_TRUE(Visible(L"In"));
}

TEST_F(StatusPanel, TheChangeTestSeesWhatTheDeviceChangedSinceTheLastShow) {
    Open(L"Pemblor");
    DeviceSets(L"Speaker", L"Enable_KORDAX_HPSPK_LFX", 1); // so the panel shows which of its two lights
    status->Refresh();
    // IsAvailable answers here whether the device differs from what the panel last showed, so
    // straight after a refresh it must be false.
    EXPECT_FALSE(status->IsAvailable());
    struct Change {
        const wchar_t* endpoint;
        const wchar_t* control;
        int value;
    };
    // One change for each kind of thing shown: a playback effect, a recording effect, the choice
    // between the two headphone lights, the channels and the rate. They add up, as none is undone.
    const Change changes[] = {
        {L"Speaker", L"Enable_EQ_GFX", 1},
        {L"MicIn", L"Enable_MAGICVOICE", 1},
        {L"Speaker", L"KORDAX_HPSPK_USEHP", 0},
        {L"Speaker", L"DevChannelNumControl", 2},
        {L"Speaker", L"DevSampleRateControl", 96000},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(Narrow(c.control));
        DeviceSets(c.endpoint, c.control, c.value);
        EXPECT_TRUE(status->IsAvailable());
        status->Refresh();
        // The refresh must take in the change completely; a difference left over would make the
        // next round's check pass without its own change being seen.
        EXPECT_FALSE(status->IsAvailable());
    }
}

} // namespace
