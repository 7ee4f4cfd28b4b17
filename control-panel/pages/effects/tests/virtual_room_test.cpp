// The virtual speaker room page under Wine, on the stand-in headset: the shipped page document,
// its real handler, the panel's own turning thread and the device's writes with their times.
#include "page_fixture.h"

#include "EffectDefaultsRoutines.h"
#include "HandlerFactory.h"
#include "MainHandler.h"
#include "VirtualHandler.h"

#include "skin/PanelVirtualSpeaker.h"
#include "skin/SkinButton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace page_test;

// The tests act on the room page through its handler or through mouse messages, then compare the
// device's stored controls with the panel's geometry, the dB labels and the calls noted by the
// main window. The fixture switches the effect on before a page opens, because the page greys the
// room while it is off. A turn advances over time, so the tests pump messages until the device
// shows a step, and pump again after a stop to prove that no write follows. The last fixture puts
// the same page under a real main handler, where it outlives a page switch.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The index is shared by these tables and the panel: 0 is the centre, 1 left front, 4 right front
// and 7 the subwoofer, and the same number goes to GetAngle, GetDistance and GetSpeakerObject.
// Reordering one table alone would make the checks compare different speakers.
const wchar_t* const kAngles[8] = {L"SS_C_ANGLE",  L"SS_LF_ANGLE", L"SS_LB_ANGLE", L"SS_LS_ANGLE",
                                   L"SS_RF_ANGLE", L"SS_RB_ANGLE", L"SS_RS_ANGLE", L"SS_LFE_ANGLE"};
const wchar_t* const kDistances[8] = {L"SS_C_DIST",  L"SS_LF_DIST", L"SS_LB_DIST", L"SS_LS_DIST",
                                      L"SS_RF_DIST", L"SS_RB_DIST", L"SS_RS_DIST", L"SS_LFE_DIST"};
// Whole degrees with 0 straight ahead, negative to the left and positive to the right, so -135 is
// the left back speaker and 135 the right back one.
const int kDefaultDegrees[8] = {0, -45, -135, -90, 45, 135, 90, 15};

// The accepted writes of one control and the time of the last one, on the same clock as
// GetTickCount64, so that a test can compare it with the moment a page was closed.
struct Writes {
    uint64_t count = 0;
    ULONGLONG tick = 0;
};

// Opens room pages and reads their results from the device rather than from the page, so a control
// that only looks right on the screen does not pass.
class VirtualRoomTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // A failed ASSERT in the base set-up returns only from that function, so it has to be
        // asked for here before the device is used.
        if (HasFatalFailure()) {
            return;
        }
        SetDevice(L"Speaker", L"Enable_SS_LFX", L"1");
    }

    CSpeakerVirtualHandler* OpenSpeaker() { return Open<CSpeakerVirtualHandler>(L"SpeakerVirtual"); }
    // The result is null when the control is missing or of another class, so a test checks it
    // before the first use.
    CPanelVirtualSpeaker* Panel(IHandler* page) { return dynamic_cast<CPanelVirtualSpeaker*>(Ctrl(page, L"PanelVSRoom")); }

    int Speaker(const std::wstring& control) { return static_cast<int>(Device(L"Speaker", control)); }
    // A virtual property of the current endpoint, as the device layer keeps it.
    int Stored(const std::wstring& name) {
        // The value starts at -1, which is neither the 0 nor the 1 the tests expect, so a read
        // that fills nothing in cannot pass for a stored mode. The read goes to the current
        // endpoint, which a page switch changes.
        int32_t value = -1;
        void* p = &value;
        device->di->GetControl(name, &p, 0, 4, nullptr, 0, 0, 0, 0);
        return value;
    }
    Writes WritesOf(const std::wstring& control) {
        // The reply holds the count first and the tick after it, separated by white space.
        std::wistringstream in(device->Reply(L"query writes " + control));
        Writes w;
        in >> w.count >> w.tick;
        return w;
    }
    std::wstring Label(IHandler* page, const std::wstring& name) {
        CxSkinCtrl* p = Ctrl(page, name);
        return p != nullptr ? p->GetText() : L"?";
    }
    // The mouse on the dialog at a point of the panel.
    void Mouse(IHandler* page, UINT message, POINT inPanel, WPARAM keys) {
        // The message carries dialog coordinates, so the panel's top left corner is added to a
        // point that is counted from the panel.
        const RECT at = Rect(page, L"PanelVSRoom");
        ::SendMessageW(dlg.m_hWnd, message, keys, MAKELPARAM(at.left + inPanel.x, at.top + inPanel.y));
    }
    // Presses, moves in two steps with the button held, and releases at the target. The halfway
    // move makes it a real drag with more than one position, so a page may write and report more
    // than once for it.
    void Drag(IHandler* page, POINT from, POINT to) {
        Mouse(page, WM_LBUTTONDOWN, from, MK_LBUTTON);
        Mouse(page, WM_MOUSEMOVE, POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}, MK_LBUTTON);
        Mouse(page, WM_MOUSEMOVE, to, MK_LBUTTON);
        Mouse(page, WM_LBUTTONUP, to, 0);
    }
};

TEST(VirtualRoomConversions, AnglesAndDistancesBetweenPanelAndDevice) {
    struct {
        float radians;
        int degrees;
    } angles[] = {{-0.7853975f, -45}, {0.7853975f, 45}, {0.2617991864f, 15}, {0.0f, 0},
                  {-2.3561925f, -135}, {-4.0f, -229}, {3.5f, -160}, {NAN, 0}, {1.0e30f, -80}};
    for (const auto& c : angles) {
        EXPECT_EQ(CVirtualHandler::AngleToDegrees(c.radians), c.degrees) << c.radians;
    }
    // Every whole degree must survive the way to radians and back, or a refresh followed by a
    // write would shift a speaker. 179 stays 179, 180 becomes -180 and 360 becomes 0.
    for (int d = -360; d <= 360; ++d) {
        EXPECT_EQ(CVirtualHandler::AngleToDegrees(CVirtualHandler::DegreesToAngle(d)), d <= 179 ? d : d - 360) << d;
    }
    // A distance is the radius times 50 with the fraction dropped and 19 as the lower limit: 0.39
    // gives 19.5 and so 19, 0.6 gives 30, and 0.37 gives 18.5, which is raised to 19. Negative and
    // infinite radii end at 19 too.
    struct {
        float radius;
        int distance;
    } distances[] = {{0.37f, 19}, {0.39f, 19}, {0.4f, 20}, {0.6f, 30}, {1.0f, 50}, {-1.0f, 19}, {INFINITY, 19}};
    for (const auto& c : distances) {
        EXPECT_EQ(CVirtualHandler::RadiusToDistance(c.radius), c.distance) << c.radius;
    }
    EXPECT_FLOAT_EQ(CVirtualHandler::DistanceToRadius(30), 0.6f);
}

// Several page names share one handler class, so the type checked here is the class's own, before
// a page is opened. DesktopSpeakerVirtual starts with type 1 here and has another type once it is
// opened on its endpoint.
TEST(VirtualRoomFactory, EveryRoomPageNameMakesItsEndpointsKeptHandler) {
    struct {
        const wchar_t* page;
        const wchar_t* handler;
        uint32_t type;
    } cases[] = {{L"SpeakerVirtual", L"SpeakerVirtualHandler", 1},
                 {L"DesktopSpeakerVirtual", L"SpeakerVirtualHandler", 1},
                 {L"SpeakerQuarterVirtual", L"SpeakerQuarterVirtualHandler", 12},
                 {L"HeadPhoneVirtual", L"HeadPhoneVirtualHandler", 7},
                 {L"FrontHeadPhoneVirtual", L"HeadPhoneVirtualHandler", 7},
                 {L"SPDIFOutVirtual", L"SPDIFOutVirtualHandler", 4},
                 {L"HeadsetVirtual", L"HeadsetVirtualHandler", 13}};
    for (const auto& c : cases) {
        IHandler* h = CreateHandlerByName(c.page);
        auto* room = dynamic_cast<CVirtualHandler*>(h);
        ASSERT_NE(room, nullptr) << Narrow(c.page);
        EXPECT_EQ(room->GetName(), c.handler);
        EXPECT_EQ(room->GetEndpointType(), c.type) << Narrow(c.page);
        EXPECT_TRUE(room->KeepPageLoaded());
        h->Release();
    }
}

TEST_F(VirtualRoomTest, DefaultsAreWrittenOnlyWhereTheSwitchCannotBeRead) {
    // The routines have to be registered before InitEffectDefaults runs, as that call is what is
    // expected to reach them.
    RegisterEffectDefaultsRoutines();
    SetDevice(L"HeadPhone", L"Enable_SS_LFX", L"1");
    for (int i = 0; i < 8; ++i) {
        // 33 degrees and a distance of 60 differ from all defaults, so a value that is found
        // unchanged or replaced later tells clearly whether a write took place.
        SetDevice(L"HeadPhone", kAngles[i], L"33");
        SetDevice(L"HeadPhone", kDistances[i], L"60");
        SetDevice(L"Speaker", kAngles[i], L"33");
    }
    // Only the headphone's switch fails to read. The speaker's stays readable and serves as the
    // counter-example in the same pass.
    ASSERT_EQ(device->Hook(L"fail read Enable_SS_LFX HeadPhone"), 0);
    device->di->InitEffectDefaults();
    // The fault is lifted before the checks, which read the same switch, and before the second
    // pass, which has to find it readable.
    ASSERT_EQ(device->Hook(L"clear faults"), 0);
    EXPECT_EQ(Device(L"HeadPhone", L"Enable_SS_LFX"), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Device(L"HeadPhone", kAngles[i]), kDefaultDegrees[i]) << i;
        EXPECT_EQ(Device(L"HeadPhone", kDistances[i]), 34) << i; // the device's distance of -4 dB
        EXPECT_EQ(Speaker(kAngles[i]), 33) << i;                 // readable: left alone
    }
    // A second pass finds the switch and writes nothing.
    SetDevice(L"HeadPhone", L"SS_LF_ANGLE", L"20");
    device->di->InitEffectDefaults();
    EXPECT_EQ(Device(L"HeadPhone", L"SS_LF_ANGLE"), 20);
}

TEST_F(VirtualRoomTest, RefreshShowsTheDeviceRoomWithOutOfRangeValuesHeldInside) {
    SetDevice(L"Speaker", L"SS_LF_ANGLE", L"-60");
    SetDevice(L"Speaker", L"SS_LF_DIST", L"100"); // beyond the softest level's distance
    SetDevice(L"Speaker", L"SS_RF_DIST", L"20");
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    CPanelVirtualSpeaker* panel = Panel(page);
    ASSERT_NE(panel, nullptr);
    EXPECT_FLOAT_EQ(panel->GetAngle(1), CVirtualHandler::DegreesToAngle(-60));
    // The distance 100 is held at 50, and 50 / 50 gives the radius 1.0, the edge of the room. The
    // label and the bar must follow the held value, hence -13 dB on both.
    EXPECT_FLOAT_EQ(panel->GetDistance(1), 1.0f);
    EXPECT_EQ(Label(page, L"LF_dB"), L"-13");
    EXPECT_FLOAT_EQ(Position(page, L"LF_dB_Bar"), -13.0f);
    // 20 / 50 gives 0.4, a distance inside the range, so it is shown as it is and reads +4 dB.
    EXPECT_FLOAT_EQ(panel->GetDistance(4), 0.4f);
    EXPECT_EQ(Label(page, L"RF_dB"), L"4");
    EXPECT_EQ(Label(page, L"C_dB"), L"-4");
    EXPECT_TRUE(Checked(page, L"BtnEnableSpeakerVirtual"));
    EXPECT_TRUE(Enabled(page, L"PanelVSRoom"));
    EXPECT_TRUE(Checked(page, L"Manual"));
    EXPECT_TRUE(Visible(page, L"ChannelCopy")); // the endpoint offers Parolin

    // The effect off: the room greys, the switch stays usable.
    SetDevice(L"Speaker", L"Enable_SS_LFX", L"0");
    // SetDevice goes past the page, so the page shows the new switch only after a refresh.
    page->Refresh();
    EXPECT_FALSE(Enabled(page, L"PanelVSRoom"));
    EXPECT_FALSE(Enabled(page, L"Reset"));
    EXPECT_TRUE(Enabled(page, L"BtnEnableSpeakerVirtual"));
    // The handler's own answer has to agree with the state its controls show.
    EXPECT_TRUE(page->IsControlEnabled(L"BtnEnableSpeakerVirtual"));
    EXPECT_FALSE(page->IsControlEnabled(L"Reset"));
}

TEST_F(VirtualRoomTest, ADeviceChangeIsCaughtByTheChangeQuery) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    // IsAvailable answers whether the device differs from what the page last took over, so it must
    // be false directly after opening.
    EXPECT_FALSE(page->IsAvailable());
    struct {
        const wchar_t* control;
        const wchar_t* value;
    } changes[] = {{L"SS_RB_ANGLE", L"100"}, {L"SS_LS_DIST", L"40"}, {L"Enable_Channel_COPY_LFX", L"1"},
                   {L"Enable_SS_LFX", L"0"}};
    // Each change must be noticed, and the refresh must take it over so that the next query is
    // quiet. The effect switch comes last in the table because, once it is off, a change of the
    // other controls would no longer be noticed.
    for (const auto& c : changes) {
        SetDevice(L"Speaker", c.control, c.value);
        EXPECT_TRUE(page->IsAvailable()) << Narrow(c.control);
        page->Refresh();
        EXPECT_FALSE(page->IsAvailable()) << Narrow(c.control);
    }
    EXPECT_FLOAT_EQ(Panel(page)->GetAngle(5), CVirtualHandler::DegreesToAngle(100));
    // 40 / 50 gives the radius 0.8.
    EXPECT_FLOAT_EQ(Panel(page)->GetDistance(3), 0.8f);
    EXPECT_TRUE(Checked(page, L"ChannelCopy"));
    // While the effect is off only its switch is compared.
    SetDevice(L"Speaker", L"SS_C_ANGLE", L"30");
    EXPECT_FALSE(page->IsAvailable());
}

TEST_F(VirtualRoomTest, DraggingASpeakerWritesItsAngleAndDistance) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    CPanelVirtualSpeaker* panel = Panel(page);
    ASSERT_NE(panel, nullptr);
    const POINT from = panel->GetSpeakerObject(1)->getCenter(); // left front
    const RECT circle = panel->GetCircleRect();
    // The target lies 20 pixels inside the left edge and 30 below the middle of the circle, which
    // is to the left and slightly behind the listener, so the angle has to pass -90.
    const POINT to = {circle.left + 20, (circle.top + circle.bottom) / 2 + 30};
    // Calls made while the page opened are dropped, so the count below belongs to the drag alone.
    main->calls.clear();
    Drag(page, from, to);
    float angle = 0;
    float radius = 0;
    // The expected angle and radius come from the same circle and target point, so the test does
    // not depend on the size of the panel in the skin.
    SpeakerPolarOf(circle, to, &angle, &radius);
    EXPECT_EQ(Speaker(L"SS_LF_ANGLE"), CVirtualHandler::AngleToDegrees(angle));
    EXPECT_LT(Speaker(L"SS_LF_ANGLE"), -90); // behind the left side now
    const int distance = CVirtualHandler::RadiusToDistance(radius);
    EXPECT_EQ(Speaker(L"SS_LF_DIST"), distance);
    EXPECT_EQ(Label(page, L"LF_dB"), std::to_wstring(CVirtualHandler::DistanceToDb(distance)));
    EXPECT_GE(main->Count(L"UpdateStatus SS_LF_DIST 0"), 1u);
    EXPECT_EQ(Speaker(L"SS_RF_ANGLE"), 45); // the others stay

    // Wise-around: dragging one turns all but the subwoofer together.
    page->OnButtonClick(L"WiseArround");
    EXPECT_EQ(Stored(L"__WiseArround"), 1);
    EXPECT_EQ(Stored(L"__Manual"), 0);
    const POINT rf = panel->GetSpeakerObject(4)->getCenter();
    Drag(page, rf, POINT{rf.x + 30, rf.y + 40});
    EXPECT_NE(Speaker(L"SS_RF_ANGLE"), 45);
    // The centre was not touched by the mouse. It moves only because the whole room turned with
    // the right front speaker.
    EXPECT_NE(Speaker(L"SS_C_ANGLE"), 0);
    EXPECT_EQ(Speaker(L"SS_LFE_ANGLE"), 15);
}

TEST_F(VirtualRoomTest, EachTurningModeTurnsTheDeviceRoomUntilManual) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    CPanelVirtualSpeaker* panel = Panel(page);
    ASSERT_NE(panel, nullptr);
    struct {
        const wchar_t* button;
        int direction;
    } modes[] = {{L"Clockwise", 1}, {L"CounterClockwise", -1}};
    for (const auto& m : modes) {
        const int before = Speaker(L"SS_LF_ANGLE");
        page->OnButtonClick(m.button);
        EXPECT_TRUE(panel->IsRotating()) << Narrow(m.button);
        // Each mode is kept as a property named after its button with two underscores in front.
        EXPECT_EQ(Stored(std::wstring(L"__") + m.button), 1);
        // The steps the device gets, each the shorter way round. Steps the page has not taken yet
        // add up (the room keeps its pace), so on a stalled machine one step may pass half a turn
        // and look reversed: most steps, not each, must go the button's way.
        int forward = 0;
        int backward = 0;
        std::string seen = std::to_string(before);
        for (int last = before, i = 0; i < 5; ++i) {
            // Messages are pumped until the device holds a new angle. If ten seconds pass without
            // one, the difference below is 0 and counts for neither direction.
            skin_test::PumpUntil(10000, [&] { return Speaker(L"SS_LF_ANGLE") != last; });
            const int now = Speaker(L"SS_LF_ANGLE");
            // Brings the difference into -180 to 179. From 170 to -170 it is -340, then 200 after
            // adding 540, and 20 after taking away 180: a step of 20 degrees forward across the
            // back. Adding 540 instead of 180 keeps the left side of the second % positive, since
            // % keeps the sign in C++.
            const int turned = ((now - last) % 360 + 540) % 360 - 180;
            forward += turned * m.direction > 0;
            backward += turned * m.direction < 0;
            seen += " " + std::to_string(now);
            last = now;
        }
        EXPECT_GT(forward, backward) << Narrow(m.button) << ": " << seen;
        EXPECT_EQ(Speaker(L"SS_LFE_ANGLE"), 15); // the subwoofer does not turn
        EXPECT_GE(main->Count(L"UpdateStatus SS_LF_ANGLE 0"), 1u);

        page->OnButtonClick(L"Manual");
        EXPECT_FALSE(panel->IsRotating());
        EXPECT_EQ(Stored(L"__Manual"), 1);
        EXPECT_EQ(Stored(std::wstring(L"__") + m.button), 0);
        // The count is taken after Manual has returned, and the pumping that follows would deliver
        // a step still waiting in the queue. An equal count shows that such a step is not written
        // any more.
        const Writes stopped = WritesOf(L"SS_LF_ANGLE");
        skin_test::PumpFor(400);
        EXPECT_EQ(WritesOf(L"SS_LF_ANGLE").count, stopped.count) << Narrow(m.button);
    }
}

TEST_F(VirtualRoomTest, APageSharedByTwoEndpointsTurnsTheRoomOfItsOwn) {
    // The handler class is the speaker's, but the opened page belongs to another endpoint. The
    // turn has to write there and leave the speaker's own room at -45.
    auto* page = Open<CSpeakerVirtualHandler>(L"DesktopSpeakerVirtual");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetEndpointType(), 14u);
    // The fixture switched the effect on for the speaker endpoint only, so this endpoint needs its
    // own switch and a refresh before it can turn.
    SetDevice(L"DesktopSpeaker", L"Enable_SS_LFX", L"1");
    page->Refresh();
    page->OnButtonClick(L"Clockwise");
    skin_test::PumpUntil(10000, [&] { return Device(L"DesktopSpeaker", L"SS_LF_ANGLE") != -45; });
    page->OnButtonClick(L"Manual");
    EXPECT_NE(Device(L"DesktopSpeaker", L"SS_LF_ANGLE"), -45);
    EXPECT_EQ(Speaker(L"SS_LF_ANGLE"), -45);
    EXPECT_EQ(Stored(L"__Manual"), 1);
}

TEST_F(VirtualRoomTest, TheRunningTurnsButtonAgainStopsItAndAStoredTurnResumes) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    CPanelVirtualSpeaker* panel = Panel(page);
    page->OnButtonClick(L"Clockwise");
    ASSERT_TRUE(panel->IsRotating());
    // A second press of the running mode's button must have the same result as Manual: the panel
    // at rest, the Manual button checked and the stored modes changed.
    page->OnButtonClick(L"Clockwise");
    EXPECT_EQ(panel->GetRotateMode(), 0);
    EXPECT_TRUE(Checked(page, L"Manual"));
    EXPECT_EQ(Stored(L"__Manual"), 1);
    EXPECT_EQ(Stored(L"__Clockwise"), 0);

    // A stored clockwise turn starts again on refresh only while the effect is on; a stored
    // wise-around mode holds either way.
    page->OnButtonClick(L"Clockwise");
    page->OnClose(); // stops the panel, keeps the stored mode
    EXPECT_EQ(panel->GetRotateMode(), 0);
    EXPECT_EQ(Stored(L"__Clockwise"), 1);
    SetDevice(L"Speaker", L"Enable_SS_LFX", L"0");
    // The stored mode is still clockwise here, but a refresh with the effect off must leave the
    // panel at mode 0. The refresh after switching it on again brings back mode 1.
    page->Refresh();
    EXPECT_EQ(panel->GetRotateMode(), 0);
    SetDevice(L"Speaker", L"Enable_SS_LFX", L"1");
    page->Refresh();
    EXPECT_EQ(panel->GetRotateMode(), 1);
    EXPECT_TRUE(Checked(page, L"Clockwise"));
    page->OnButtonClick(L"WiseArround");
    SetDevice(L"Speaker", L"Enable_SS_LFX", L"0");
    page->Refresh();
    EXPECT_EQ(panel->GetRotateMode(), 3);
}

TEST_F(VirtualRoomTest, TheDbButtonsStopEachSpeakerAtTheEdgesOfTheRange) {
    const int loudest = 20; // the stand-in's distance of +4 dB
    SetDevice(L"Speaker", L"SS_LF_DIST", std::to_wstring(loudest));
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    const int minus3 = CVirtualHandler::DbToDistance(-3);
    ASSERT_EQ(CVirtualHandler::DbToDistance(4), loudest);
    // Makes sure that one step from -4 dB changes the distance at all; otherwise the checks below
    // would pass without any write.
    ASSERT_NE(minus3, CVirtualHandler::DbToDistance(-4));
    main->calls.clear();
    page->OnButtonClick(L"BtnAdddB");
    EXPECT_EQ(Speaker(L"SS_LF_DIST"), loudest);
    EXPECT_EQ(Label(page, L"LF_dB"), L"4");
    // Index 1, the left front speaker, is left out because it already stands at the loudest level
    // and must not move.
    for (int i : {0, 2, 3, 4, 5, 6, 7}) {
        EXPECT_EQ(Speaker(kDistances[i]), minus3) << i;
    }
    EXPECT_EQ(Label(page, L"W_dB"), L"-3");
    EXPECT_FLOAT_EQ(Position(page, L"RB_dB_Bar"), -3.0f);
    EXPECT_FLOAT_EQ(Panel(page)->GetDistance(0), CVirtualHandler::DistanceToRadius(minus3));
    // A speaker held at the edge is not written and therefore not reported, while each step of
    // another speaker is reported once.
    EXPECT_EQ(main->Count(L"UpdateStatus SS_LF_DIST 0"), 0u);
    EXPECT_EQ(main->Count(L"UpdateStatus SS_RF_DIST 0"), 1u);

    // Steps down past the range: every speaker ends at -13 dB and stays there.
    for (int step = 0; step < 18; ++step) {
        page->OnButtonClick(L"BtnSubdB");
    }
    const int softest = CVirtualHandler::DbToDistance(-13);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Speaker(kDistances[i]), softest) << i;
    }
    EXPECT_EQ(Label(page, L"LF_dB"), L"-13");
    EXPECT_EQ(Label(page, L"C_dB"), L"-13");
}

TEST_F(VirtualRoomTest, ResetStopsTheTurnAndPutsBackTheDefaultRoom) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    // The page is not refreshed after this write, so the reset has to put back a distance the page
    // has never shown.
    SetDevice(L"Speaker", L"SS_C_DIST", L"45");
    page->OnButtonClick(L"Clockwise");
    // Waiting until the turn has moved a speaker makes sure that -45 can only come from the reset.
    // The turn must also have ended by then, as a late step would overwrite the angles just put
    // back.
    skin_test::PumpUntil(10000, [&] { return Speaker(L"SS_LF_ANGLE") != -45; });
    page->OnButtonClick(L"Reset");
    EXPECT_EQ(Panel(page)->GetRotateMode(), 0);
    EXPECT_TRUE(Checked(page, L"Manual"));
    EXPECT_EQ(Stored(L"__Manual"), 1);
    EXPECT_EQ(Stored(L"__Clockwise"), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Speaker(kAngles[i]), kDefaultDegrees[i]) << i;
        EXPECT_EQ(Speaker(kDistances[i]), CVirtualHandler::DbToDistance(-4)) << i;
    }
    for (const wchar_t* text : {L"C_dB", L"LF_dB", L"LB_dB", L"LS_dB", L"RF_dB", L"RB_dB", L"RS_dB", L"W_dB"}) {
        EXPECT_EQ(Label(page, text), L"-4") << Narrow(text);
    }
    EXPECT_FLOAT_EQ(Panel(page)->GetAngle(1), CVirtualHandler::DegreesToAngle(-45));
}

TEST_F(VirtualRoomTest, ChannelCopyAndTheEffectSwitchKeepTheirNeighboursInStep) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    // Neo:PC is set first so that its switching off by channel copy can be seen.
    SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
    page->OnButtonClick(L"ChannelCopy");
    EXPECT_EQ(Speaker(L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_EQ(Speaker(L"Enable_NEOPC_LFX"), 0); // channel copy on: Neo:PC off
    SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
    page->OnButtonClick(L"ChannelCopy");
    EXPECT_EQ(Speaker(L"Enable_Channel_COPY_LFX"), 0);
    EXPECT_EQ(Speaker(L"Enable_NEOPC_LFX"), 1); // off: Neo:PC left alone
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_Channel_COPY_LFX 0"), 2u);

    // The effect off on eight channels leaves channel copy; on two channels it goes too.
    SetDevice(L"Speaker", L"Enable_Channel_COPY_LFX", L"1");
    page->OnButtonClick(L"BtnEnableSpeakerVirtual");
    EXPECT_EQ(Speaker(L"Enable_SS_LFX"), 0);
    EXPECT_EQ(Speaker(L"Enable_Channel_COPY_LFX"), 1);
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_SS_LFX 1"), 1u);
    page->OnButtonClick(L"BtnEnableSpeakerVirtual");
    EXPECT_EQ(Speaker(L"Enable_SS_LFX"), 1);
    SetDevice(L"Speaker", L"DevChannelNumControl", L"2");
    // The check below depends on the device really reporting two channels, so a refused write ends
    // the test here.
    ASSERT_EQ(Speaker(L"DevChannelNumControl"), 2);
    page->OnButtonClick(L"BtnEnableSpeakerVirtual");
    EXPECT_EQ(Speaker(L"Enable_Channel_COPY_LFX"), 0);
    // The calls are not cleared in this test, so the count reaches back to its start. Exactly one
    // report means that the earlier switch-off, with eight channels, sent none.
    EXPECT_EQ(main->Count(L"UpdateStatus Enable_Channel_COPY_LFX 1"), 1u);
}

TEST_F(VirtualRoomTest, ClosingThePageDuringATurnLeavesNoLateWrite) {
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    page->OnButtonClick(L"CounterClockwise");
    // Three writes show that the turn is well under way when the page closes.
    skin_test::PumpUntil(10000, [&] { return WritesOf(L"SS_LF_ANGLE").count >= 3; });
    ASSERT_GE(WritesOf(L"SS_LF_ANGLE").count, 3u);
    page->OnClose();
    const ULONGLONG closed = ::GetTickCount64();
    const Writes last = WritesOf(L"SS_LF_ANGLE");
    skin_test::PumpFor(500);
    EXPECT_EQ(WritesOf(L"SS_LF_ANGLE").count, last.count);
    // The count catches a write made after it was read, and the tick catches one made between the
    // return of OnClose and that reading.
    EXPECT_LE(WritesOf(L"SS_LF_ANGLE").tick, closed);
}

TEST_F(VirtualRoomTest, PictureOfARoomWithSpeakersMoved) {
    SetDevice(L"Speaker", L"SS_LS_ANGLE", L"-110");
    SetDevice(L"Speaker", L"SS_RS_ANGLE", L"100");
    SetDevice(L"Speaker", L"SS_LFE_ANGLE", L"30");
    auto* page = OpenSpeaker();
    ASSERT_NE(page, nullptr);
    CPanelVirtualSpeaker* panel = Panel(page);
    ASSERT_NE(panel, nullptr);
    // The window as last composed, with the pointer away from the controls.
    const auto composed = [this] {
        ::SendMessageW(dlg.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(kPageWidth - 2, kPageHeight - 2));
        skin_test::PumpMessages();
        return dlg.GetWindowPixels();
    };
    const RECT at = Rect(page, L"PanelVSRoom");
    // The picture's pixels of a square about a point of the panel.
    const auto patch = [&at](const std::vector<DWORD>& picture, POINT inPanel) {
        std::vector<DWORD> pixels;
        // Collects 9 by 9 pixels. The picture is stored row by row, so a pixel's index is its row
        // times the page width plus its column, after the panel's corner is added.
        for (LONG y = inPanel.y - 4; y <= inPanel.y + 4; ++y) {
            for (LONG x = inPanel.x - 4; x <= inPanel.x + 4; ++x) {
                pixels.push_back(picture[static_cast<size_t>(at.top + y) * kPageWidth + static_cast<size_t>(at.left + x)]);
            }
        }
        return pixels;
    };
    const std::vector<DWORD> before = composed();
    const POINT c = panel->GetSpeakerObject(0)->getCenter();
    const POINT to{c.x + 30, c.y + 40}; // the centre nearer, a little right
    Drag(page, c, to);
    // Both steps come after the drag, so the second picture shows a speaker moved by the mouse and
    // then pushed outward by the buttons.
    Click(page, L"BtnSubdB");
    Click(page, L"BtnSubdB");
    const std::vector<DWORD> after = composed();

    // Every speaker stands where the device holds it; the moved ones where they were moved.
    const RECT circle = panel->GetCircleRect();
    const wchar_t* const names[] = {L"C", L"LF", L"LB", L"LS", L"RF", L"RB", L"RS", L"LFE"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(Narrow(names[i]));
        const float angle = CVirtualHandler::DegreesToAngle(Speaker(std::wstring(L"SS_") + names[i] + L"_ANGLE"));
        // The distance is held to 19 to 50, the range in which the panel places a speaker, before
        // it becomes a radius.
        const float radius = CVirtualHandler::DistanceToRadius(
            std::clamp(Speaker(std::wstring(L"SS_") + names[i] + L"_DIST"), 19, 50));
        const POINT expected = SpeakerPointOf(circle, angle, radius);
        const POINT shown = panel->GetSpeakerObject(i)->getCenter();
        // The device keeps whole degrees and whole distances, so a point worked out from them may
        // lie a pixel beside the one shown.
        EXPECT_NEAR(shown.x, expected.x, 1);
        EXPECT_NEAR(shown.y, expected.y, 1);
    }
    EXPECT_EQ(Speaker(L"SS_LS_ANGLE"), -110);
    EXPECT_EQ(Speaker(L"SS_RS_ANGLE"), 100);
    const POINT centre = panel->GetSpeakerObject(0)->getCenter();
    EXPECT_LT(std::abs(centre.x - to.x) + std::abs(centre.y - to.y), 20); // the two steps moved it a little
    // On the picture: the centre speaker is drawn at its new place and gone from its old one.
    EXPECT_NE(patch(after, centre), patch(before, centre));
    EXPECT_NE(patch(after, c), patch(before, c));
    // What the window shows is what a full redraw of the room shows.
    dlg.CLayerWnd::Invalidate(TRUE);
    skin_test::PumpMessages();
    // The pictures are compared inside EXPECT_TRUE so that a failure prints the message and not
    // the pixels.
    EXPECT_TRUE(dlg.GetWindowPixels() == after) << "the composed room is not the room's state";
    SavePicture(L"VirtualRoom");
}

// The page as the main window keeps it: loaded once, hidden and turning while another page is
// shown, stopped by RefreshVirtualPages and released with the main window.
class VirtualRoomInMainWindow : public VirtualRoomTest {
protected:
    void SetUp() override {
        VirtualRoomTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        theApp.m_strSkinFolder = services.skinFolder;
        theApp.m_pSkinController = controller;
        // The start page is requested without a name, so the room page has to come from this
        // remembered one.
        theApp.m_pSetting->m_strLastAPOName = L"SpeakerVirtual";
        // Counts the room pages that are created, which lets the test tell a page taken from the
        // cache from a second one of the same name.
        make = [this](const std::wstring& name) -> IHandler* {
            IHandler* pHandler = CreateHandlerByName(name);
            if (pHandler != nullptr && name.find(L"Virtual") != std::wstring::npos) {
                ++virtualPages;
            }
            return pHandler;
        };
        shell = new CMainHandler;
        shell->Attach(&dlg);
    }
    void TearDown() override {
        // The shell is attached to the dialog, so it goes before the base class tears its part
        // down. A test that has already deleted it leaves null here, which delete accepts.
        delete shell;
        theApp.m_pSkinController = nullptr;
        // The function holds this fixture's pointer and must not outlive it.
        make = nullptr;
        VirtualRoomTest::TearDown();
    }
    CMainHandler* shell = nullptr;
    int virtualPages = 0;
};

TEST_F(VirtualRoomInMainWindow, APageSwitchKeepsTheTurningRoomAndExitReleasesIt) {
    shell->ShowStartDevicePage(nullptr, RECT{0, 0, kPageWidth, kPageHeight});
    auto* page = dynamic_cast<CVirtualHandler*>(shell->GetCurrentPageHandler());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetName(), L"SpeakerVirtualHandler");
    page->OnButtonClick(L"Clockwise");

    shell->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    EXPECT_EQ(device->di->GetCurrentTypeName(), L"HeadPhone");
    ASSERT_TRUE(CBaseHandler::IsLiveHandler(page));
    // Hidden, the room goes on turning the speaker endpoint's angles.
    const Writes hidden = WritesOf(L"SS_LF_ANGLE");
    // More than two further writes show a turn that keeps running while hidden, not one last step
    // that was still on its way.
    skin_test::PumpUntil(10000, [&] { return WritesOf(L"SS_LF_ANGLE").count > hidden.count + 2; });
    EXPECT_GT(WritesOf(L"SS_LF_ANGLE").count, hidden.count + 2);
    EXPECT_EQ(Device(L"HeadPhone", L"SS_LF_ANGLE"), -45);

    shell->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    EXPECT_EQ(shell->GetCurrentPageHandler(), page); // no second handler
    EXPECT_EQ(virtualPages, 1);
    // The room is hidden again, so that the next call has to reach a cached page and not the
    // current one.
    shell->SwitchDevicePage(L"HeadPhoneEQ", FALSE);

    // Before a profile: the cached page stops turning and stores manual mode.
    shell->RefreshVirtualPages();
    const Writes stopped = WritesOf(L"SS_LF_ANGLE");
    skin_test::PumpFor(400);
    EXPECT_EQ(WritesOf(L"SS_LF_ANGLE").count, stopped.count);
    // Stored reads the current endpoint, which is the headphone after the switch, so the speaker's
    // has to be selected first.
    device->di->SelectEndpoint(L"SpeakerVirtual");
    EXPECT_EQ(Stored(L"__Manual"), 1);
    EXPECT_EQ(Stored(L"__Clockwise"), 0);

    // Turning again, hidden, and then the main window goes: released, no late write.
    shell->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    page->OnButtonClick(L"Clockwise");
    shell->SwitchDevicePage(L"HeadPhoneEQ", FALSE);
    skin_test::PumpUntil(10000, [&] { return WritesOf(L"SS_LF_ANGLE").count > stopped.count + 2; });
    // Deleting the main handler must stop the turn and release the cached page together. The null
    // afterwards keeps TearDown from deleting it twice.
    delete shell;
    shell = nullptr;
    const ULONGLONG gone = ::GetTickCount64();
    // The pointer may already be stale and is only handed over for the look-up, not followed here.
    EXPECT_FALSE(CBaseHandler::IsLiveHandler(page));
    const Writes last = WritesOf(L"SS_LF_ANGLE");
    skin_test::PumpFor(500);
    EXPECT_EQ(WritesOf(L"SS_LF_ANGLE").count, last.count);
    EXPECT_LE(WritesOf(L"SS_LF_ANGLE").tick, gone);
}

} // namespace
