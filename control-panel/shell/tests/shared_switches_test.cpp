// The shared effect switches write the conflicting controls of the current endpoint on the
// stand-in headset and report them to the main window handler.
#include "panels_fixture.h"

using namespace panels_test;

namespace {

// Adds nothing to the base handler; it only gives the fixture an object on which the shared
// helpers can be called directly.
class SwitchPage : public CBaseHandler {};

class SharedSwitches : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // An assertion that fails in the base SetUp returns only from that function, so without
        // this check the skin would be loaded into a half-built window.
        if (HasFatalFailure()) {
            return;
        }
        Load(L"Pemblor");
        page.Attach(&dialog);
    }
    void Set(const wchar_t* endpoint, const wchar_t* control, int value) {
        // The value travels as text in a command such as "set Speaker GFSControl 1".
        ASSERT_EQ(Hook(L"set " + std::wstring(endpoint) + L" " + control + L" " + std::to_wstring(value)), 0);
    }
    std::string Get(const wchar_t* endpoint, const wchar_t* control) {
        std::wstring reply;
        Hook(L"get " + std::wstring(endpoint) + L" " + control, &reply);
        return Narrow(reply);
    }
    SwitchPage page;
};

TEST_F(SharedSwitches, EachHelperSwitchesItsConflictsOffAndReportsThem) {
    using Helper = void (CBaseHandler::*)();
    // The controls are set as numbers before the call but compared as the text the hook replies
    // with after it. The reports are the whole expected log, so an empty string means that nothing
    // may be reported.
    struct Case {
        const char* name;
        Helper helper;
        const wchar_t* page; // selects the current endpoint
        std::vector<std::pair<const wchar_t*, int>> before;
        std::vector<std::pair<const wchar_t*, const char*>> after;
        const char* reports;
    };
    // The 1 at the end of a report is not the control's new value, which is 0 by then. GFSControl
    // is written in several cases but appears in no report. The last case starts with its conflict
    // already off and still expects the report.
    const Case cases[] = {
        {"AEC", &CBaseHandler::SwitchOffEncForAec, L"MicInAEC", {{L"Enable_ENC_LFX", 1}}, {{L"Enable_ENC_LFX", "0"}},
         "UpdateStatus Enable_ENC_LFX 1"},
        {"BF", &CBaseHandler::SwitchOffEncForBeamForming, L"MicInBeamForming", {{L"Enable_ENC_LFX", 1}},
         {{L"Enable_ENC_LFX", "0"}}, "UpdateStatus Enable_ENC_LFX 1"},
        {"NeoPC on", &CBaseHandler::SwitchOffChannelCopy, L"SpeakerEQ", {{L"Enable_Channel_COPY_LFX", 1}},
         {{L"Enable_Channel_COPY_LFX", "0"}}, "UpdateStatus Enable_Channel_COPY_LFX 1"},
        {"SS on", &CBaseHandler::SwitchOffHeadphoneSpeakerEffect, L"SpeakerEQ",
         {{L"Enable_KORDAX_HPSPK_LFX", 1}, {L"GFSControl", 1}},
         {{L"Enable_KORDAX_HPSPK_LFX", "0"}, {L"GFSControl", "0"}}, "UpdateStatus Enable_KORDAX_HPSPK_LFX 1"},
        {"copy on", &CBaseHandler::SwitchOffNeoPc, L"SpeakerEQ", {{L"Enable_NEOPC_LFX", 1}},
         {{L"Enable_NEOPC_LFX", "0"}}, "UpdateStatus Enable_NEOPC_LFX 1"},
        {"Quib off, virtual on", &CBaseHandler::SwitchOffGfsEffects, L"SpeakerEQ",
         {{L"GFSControl", 1}, {L"Enable_SS_LFX", 1}, {L"Enable_Channel_COPY_LFX", 1}},
         {{L"GFSControl", "0"}, {L"Enable_Channel_COPY_LFX", "1"}}, ""},
        {"Quib off, virtual off", &CBaseHandler::SwitchOffGfsEffects, L"SpeakerEQ",
         {{L"GFSControl", 1}, {L"Enable_SS_LFX", 0}, {L"Enable_Channel_COPY_LFX", 1}},
         {{L"GFSControl", "0"}, {L"Enable_Channel_COPY_LFX", "0"}}, "UpdateStatus Enable_Channel_COPY_LFX 1"},
        {"Quib on", &CBaseHandler::SwitchOffSurroundSensation, L"SpeakerEQ",
         {{L"Enable_SURRSENS_LFX", 0}, {L"GFSControl", 0}},
         {{L"Enable_SURRSENS_LFX", "0"}, {L"GFSControl", "1"}}, "UpdateStatus Enable_SURRSENS_LFX 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver->SelectEndpoint(c.page);
        // Takes the endpoint from the start of the page name: MicInAEC gives MicIn, SpeakerEQ
        // gives Speaker. It must match the endpoint selected above, or the values would be set and
        // read on a different one from the one the helper writes.
        const wchar_t* endpoint = std::wstring(c.page).rfind(L"MicIn", 0) == 0 ? L"MicIn" : L"Speaker";
        // The cases share one headset and inherit each other's values, so each has to set
        // everything its result depends on.
        for (const auto& [control, value] : c.before) {
            Set(endpoint, control, value);
        }
        // Empties the log, so the comparison at the end sees only what the helper reported.
        TakeLog();
        (page.*c.helper)();
        for (const auto& [control, value] : c.after) {
            EXPECT_EQ(Get(endpoint, control), value) << Narrow(control);
        }
        EXPECT_EQ(TakeLog(), c.reports);
    }
}

TEST_F(SharedSwitches, AnUnreadableVirtualSurroundCountsAsOff) {
    driver->SelectEndpoint(L"SpeakerEQ");
    Set(L"Speaker", L"Enable_SS_LFX", 1);
    Set(L"Speaker", L"Enable_Channel_COPY_LFX", 1);
    // Set up after the writes, so the control really holds 1 and only reading it fails. With a
    // readable 1 the channel copy would stay on, as in the "Quib off, virtual on" case; here it
    // must go off.
    ASSERT_EQ(Hook(L"fail read Enable_SS_LFX"), 0);
    page.SwitchOffGfsEffects();
    EXPECT_EQ(Get(L"Speaker", L"Enable_Channel_COPY_LFX"), "0");
    EXPECT_EQ(TakeLog(), "UpdateStatus Enable_Channel_COPY_LFX 1");
}

} // namespace
