#include "controls_fixture.h"

#include "skin/SkinRepeatButton.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace controls_test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Timers the test fires by hand, and the keyboard settings it chooses.
struct FakeTimers {
    struct Timer {
        UINT id;
        UINT delay;
        LPTIMECALLBACK proc;
        DWORD_PTR user;
    };
    std::vector<Timer> started;
    std::vector<UINT> killed;
    int delay = 1;
    int speed = 31;
    UINT nextId = 100;
};
FakeTimers* g_fake = nullptr;

UINT FakeStart(UINT nDelay, LPTIMECALLBACK proc, DWORD_PTR dwUser) {
    g_fake->started.push_back({++g_fake->nextId, nDelay, proc, dwUser});
    return g_fake->nextId;
}
void FakeKill(UINT nId) { g_fake->killed.push_back(nId); }
void FakeKeyboard(int* pDelay, int* pSpeed) {
    *pDelay = g_fake->delay;
    *pSpeed = g_fake->speed;
}
const RepeatButtonPlatform kFakePlatform = {FakeStart, FakeKill, FakeKeyboard};

class RepeatTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        g_fake = &fake;
        CxSkinRepeatButton::SetPlatform(&kFakePlatform);
        button = Place(new CxSkinRepeatButton(), L"Up", RECT{20, 20, 60, 40});
        CursorAt(40, 30);
    }
    void TearDown() override {
        DialogTest::TearDown();
        CxSkinRepeatButton::SetPlatform(nullptr);
        g_fake = nullptr;
    }
    void CursorAt(int x, int y) {
        const POINT pt = OnScreen(x, y);
        ::SetCursorPos(pt.x, pt.y);
    }
    // The last timer's routine, run on a thread of its own as the multimedia timer would.
    void Tick() {
        const FakeTimers::Timer t = fake.started.back();
        std::thread([t] { t.proc(t.id, 0, t.user, 0, 0); }).join();
    }

    // The clicks reported; moving the real cursor may add hover reports.
    std::vector<std::string> Clicks() const {
        std::vector<std::string> clicks;
        for (const std::string& line : log) {
            if (line.rfind("click ", 0) == 0) {
                clicks.push_back(line);
            }
        }
        return clicks;
    }

    FakeTimers fake;
    CxSkinRepeatButton* button = nullptr;
};

TEST_F(RepeatTest, HeldPressRepeatsAtTheKeyboardTimingsAndTheReleaseAddsNoClick) {
    fake.delay = 1;
    fake.speed = 31;
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    ASSERT_EQ(fake.started.size(), 1u);
    EXPECT_EQ(fake.started[0].delay, 500u);
    EXPECT_EQ(button->GetRepeatState(), 1);

    // The timer routine only posts: nothing happens until the UI thread takes the tick.
    Tick();
    EXPECT_EQ(button->GetRepeatState(), 1);
    Pump();
    // First tick: the fast timer replaces the slow one, no click yet.
    ASSERT_EQ(fake.started.size(), 2u);
    EXPECT_EQ(fake.started[1].delay, 28u);
    EXPECT_THAT(fake.killed, ElementsAre(fake.started[0].id));
    EXPECT_EQ(button->GetRepeatState(), 2);
    EXPECT_THAT(Clicks(), IsEmpty());

    Tick();
    Pump();
    Tick();
    Pump();
    EXPECT_THAT(Clicks(), ElementsAre("click Up", "click Up"));

    Send(WM_LBUTTONUP, 40, 30);
    EXPECT_THAT(Clicks(), ElementsAre("click Up", "click Up"));
    EXPECT_EQ(button->GetRepeatState(), 0);
    EXPECT_EQ(fake.killed.back(), fake.started[1].id);
    // The next short press is a plain click again.
    Click(40, 30);
    EXPECT_THAT(Clicks(), ElementsAre("click Up", "click Up", "click Up"));
}

TEST_F(RepeatTest, TimingsFollowTheSettingsReadAtEachPress) {
    const struct {
        int delay, speed;
        UINT first, period;
    } cases[] = {{0, 0, 250, 400}, {3, 31, 1000, 28}, {2, 10, 750, 280}};
    for (const auto& c : cases) {
        fake.delay = c.delay;
        fake.speed = c.speed;
        Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
        Tick();
        Pump();
        const size_t n = fake.started.size();
        EXPECT_EQ(fake.started[n - 2].delay, c.first);
        EXPECT_EQ(fake.started[n - 1].delay, c.period);
        Send(WM_LBUTTONUP, 40, 30);
    }
    EXPECT_THAT(Clicks(), IsEmpty());
}

TEST_F(RepeatTest, ACursorOffTheButtonStopsTheRepeatsAtTheNextTick) {
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Tick();
    Pump();
    CursorAt(150, 100);
    Tick();
    Pump();
    EXPECT_EQ(button->GetRepeatState(), 0);
    EXPECT_EQ(button->GetTimerId(), 0u);
    // Back on the button: nothing restarts until the next press, and the release is no click.
    CursorAt(40, 30);
    Tick();
    Pump();
    Send(WM_LBUTTONUP, 40, 30);
    EXPECT_THAT(Clicks(), IsEmpty());
}

TEST_F(RepeatTest, TicksOfAStoppedTimerOrAGoneButtonDoNothing) {
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Tick();
    Pump();
    // Posted, then the button is released before the UI thread gets to the tick.
    Tick();
    Send(WM_LBUTTONUP, 40, 30);
    Pump();
    EXPECT_THAT(Clicks(), IsEmpty());

    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    Tick();
    Pump();
    Tick();
    delete button;
    button = nullptr;
    EXPECT_EQ(fake.killed.back(), fake.started.back().id);
    Pump();
    // Even a late routine run after the kill finds nothing to post for.
    Tick();
    Pump();
    EXPECT_THAT(Clicks(), IsEmpty());
}

TEST_F(RepeatTest, ADisabledAncestorSilencesTheTicksButNotTheTimer) {
    TestPanel* panel = Place(new TestPanel(), L"P", RECT{100, 20, 200, 80});
    auto* inner = Place(new CxSkinRepeatButton(), L"Inner", RECT{10, 10, 50, 30}, static_cast<CxSkinObject*>(panel));
    CursorAt(130, 40);
    Send(WM_LBUTTONDOWN, 130, 40, MK_LBUTTON);
    Tick();
    Pump();
    panel->EnableLayer(FALSE);
    Tick();
    Pump();
    EXPECT_EQ(inner->GetRepeatState(), 2);
    EXPECT_THAT(Clicks(), IsEmpty());
    panel->EnableLayer(TRUE);
    Tick();
    Pump();
    EXPECT_THAT(Clicks(), ElementsAre("click Inner"));
}

// The system's multimedia timer, with a bounded wait: ticks arrive from its thread.
TEST_F(RepeatTest, SystemTimerRepeatsWhileHeld) {
    static const RepeatButtonPlatform systemTimersFastKeys = {
        [](UINT d, LPTIMECALLBACK p, DWORD_PTR u) { return ::timeSetEvent(d, 0, p, u, TIME_PERIODIC); },
        [](UINT id) { ::timeKillEvent(id); }, [](int* d, int* s) { *d = 0, *s = 31; }};
    CxSkinRepeatButton::SetPlatform(&systemTimersFastKeys);
    const auto start = std::chrono::steady_clock::now();
    Send(WM_LBUTTONDOWN, 40, 30, MK_LBUTTON);
    std::chrono::milliseconds first{0};
    while (Clicks().size() < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        Pump();
        if (first.count() == 0 && !Clicks().empty()) {
            first = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        }
    }
    Send(WM_LBUTTONUP, 40, 30);
    ASSERT_GE(Clicks().size(), 3u);
    // Not before the first-repeat delay (250 ms) and one period.
    EXPECT_GE(first.count(), 250);
    const size_t held = Clicks().size();
    ::Sleep(100);
    Pump();
    EXPECT_EQ(Clicks().size(), held);
}

} // namespace
