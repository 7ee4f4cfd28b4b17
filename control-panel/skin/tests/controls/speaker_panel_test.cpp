// The virtual-speaker panel and its speaker objects: geometry, drawing by rectangles and
// pixels, dragging single speakers and the whole set, the rotation thread and its stop, and
// the setters' failures.
#include "effects_fixture.h"

#include "skin/PanelVirtualSpeaker.h"
#include "skin/SkinControlsException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace controls_test;
using testing::ElementsAre;

namespace {

const RECT kCircle200 = {50, 50, 250, 250}; // 200 wide, centred at (150, 150)

TEST(SpeakerGeometry, PointsOfAnglesAndDistancesAndBack) {
    struct Case {
        float angle, distance;
        POINT expected;
    } cases[] = {
        {0, 1, {150, 50}},              // straight ahead, on the circle
        {1.5707951f, 0.5f, {200, 150}}, // right, half way
        {0, 0, {150, 150}},             // the centre
    };
    for (const Case& c : cases) {
        const POINT p = SpeakerPointOf(kCircle200, c.angle, c.distance);
        EXPECT_EQ(p.x, c.expected.x) << c.angle << " " << c.distance;
        EXPECT_EQ(p.y, c.expected.y) << c.angle << " " << c.distance;
    }
    // Every default direction at two distances comes back as itself.
    for (int i = 0; i < kSpeakerCount; ++i) {
        for (float distance : {1.0f, 0.5f}) {
            const float angle = CPanelVirtualSpeaker::GetDefaultAngle(i);
            float a = 0;
            float d = 0;
            SpeakerPolarOf(kCircle200, SpeakerPointOf(kCircle200, angle, distance), &a, &d);
            const float turn = std::remainder(a - angle, 6.2831853f);
            EXPECT_NEAR(turn, 0, 0.02) << "speaker " << i;
            EXPECT_NEAR(d, distance, 0.02) << "speaker " << i;
        }
    }
}

TEST(SpeakerGeometry, TurningStepsReturnIntoWholeDegreesPastAFullTurn) {
    EXPECT_FLOAT_EQ(TurnSpeakerAngle(1.0f, 0.035f), 1.035f);
    EXPECT_FLOAT_EQ(TurnSpeakerAngle(6.28f, 0.035f), 1 / 57.3f);   // 361.8 degrees: 1
    EXPECT_FLOAT_EQ(TurnSpeakerAngle(-6.3f, -0.035f), -2 / 57.3f); // -363 degrees: -2 (sign kept)
    EXPECT_FLOAT_EQ(TurnSpeakerAngle(6.26f, 0.035f), 6.295f);      // 360.7: still inside
    float angle = 0;
    for (int i = 0; i < 1000; ++i) {
        angle = TurnSpeakerAngle(angle, 0.035f);
        ASSERT_LE(angle * 57.3f, 361.0f);
    }
}

TEST(SpeakerObject, PicturesRectangleAndHitTest) {
    TempFolder folder;
    const std::wstring wide = skin_test::WritePng(folder, L"wide.png", 41, 20, kRed, kRed);
    CBaseObj obj;
    obj.create(nullptr, 3, POINT{100, 50});
    EXPECT_EQ(obj.setSkinImages(L"Null", L"", L"", L"", L"", POINT{-1, -1}), 0);
    EXPECT_EQ(obj.setSkinImages(L"", wide, L"", L"", L"", POINT{-1, -1}), 0);
    EXPECT_EQ(obj.getImage(1), nullptr);
    EXPECT_EQ(obj.setSkinImages(wide, L"Null", L"Null", L"Null", L"Null", POINT{-1, -1}), 1);
    RECT r = obj.getRect();
    EXPECT_EQ(r.left, 80);
    EXPECT_EQ(r.right, 121);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 60);
    EXPECT_TRUE(obj.hitTest(POINT{80, 40}));
    EXPECT_FALSE(obj.hitTest(POINT{121, 50})); // right edge excluded
    EXPECT_FALSE(obj.hitTest(POINT{100, 60})); // bottom edge excluded
    obj.setState(2);
    EXPECT_FALSE(obj.hitTest(POINT{100, 50}));
    obj.setState(0);
    obj.moveTo(POINT{100, 50});
    EXPECT_EQ(obj.getRect().left, 80);
    obj.moveTo(POINT{10, 10});
    EXPECT_EQ(obj.getRect().left, -10);

    // A state picture that does not load throws after the normal one is in place.
    try {
        obj.setSkinImages(wide, folder.Path(L"missing.png"), L"Null", L"Null", L"Null", POINT{-1, -1});
        ADD_FAILURE() << "no exception";
    } catch (CxSkinControlsException* e) {
        EXPECT_NE(std::wstring(e->GetMessage()).find(L"failed to load image(1)"), std::wstring::npos);
        e->Delete();
    }
    EXPECT_NE(obj.getImage(0), nullptr);
    EXPECT_EQ(obj.getImage(1), nullptr);
}

// A 260 x 260 panel (circle 200 wide at (130, 130)) with a white head and eight speakers of
// their own colours, 20 x 20, left half the colour and right half blue.
class SpeakerPanelTest : public EffectsTest {
protected:
    void SetUp() override {
        EffectsTest::SetUp();
        Resize(260, 260);
        panel = new CPanelVirtualSpeaker();
        IPanelVirtualSpeaker* p = panel;
        p->SetSpeakerImage(kHeadIndex, Png(L"head.png", kWhite, 30, 30));
        for (int i = 0; i < kSpeakerCount; ++i) {
            p->SetSpeakerImage(i, skin_test::WritePng(folder, L"spk" + std::to_wstring(i) + L".png", 20, 20,
                                                      kColours[i], kBlue));
        }
        Place(panel, L"Room", RECT{0, 0, 260, 260});
        for (int i = 0; i < kSpeakerCount; ++i) {
            p->PlaceSpeaker(i, CPanelVirtualSpeaker::GetDefaultAngle(i), 1.0f);
        }
    }
    POINT CentreOf(int i) { return panel->GetSpeakerObject(i)->getCenter(); }
    void Drag(POINT from, std::initializer_list<POINT> path) {
        Send(WM_LBUTTONDOWN, from.x, from.y, MK_LBUTTON);
        for (POINT p : path) {
            Send(WM_MOUSEMOVE, p.x, p.y, MK_LBUTTON);
        }
        Send(WM_LBUTTONUP, path.end()[-1].x, path.end()[-1].y);
    }
    static constexpr Gdiplus::ARGB kColours[kSpeakerCount] = {kRed,     kGreen, kYellow, kCyan,
                                                              kMagenta, kGrey,  kOrange, 0xFF804000};
    CPanelVirtualSpeaker* panel = nullptr;
};

TEST_F(SpeakerPanelTest, SpeakersSitAroundTheHeadAtTheirAnglesByRectangleAndPixel) {
    EXPECT_EQ(panel->GetCircleRect().left, 30);
    EXPECT_EQ(panel->GetCircleRect().right, 230);
    EXPECT_EQ(panel->GetBackgroundRect().left, 10);
    EXPECT_EQ(panel->GetHeadObject()->getCenter().x, 130);
    EXPECT_EQ(Pixel(130, 130), static_cast<DWORD>(kWhite));
    const RECT circle = panel->GetCircleRect();
    for (int i = 0; i < kSpeakerCount; ++i) {
        const POINT c = CentreOf(i);
        const POINT expected = SpeakerPointOf(circle, CPanelVirtualSpeaker::GetDefaultAngle(i), 1.0f);
        EXPECT_EQ(c.x, expected.x) << i;
        EXPECT_EQ(c.y, expected.y) << i;
        const RECT r = panel->GetSpeakerObject(i)->getRect();
        EXPECT_EQ(r.right - r.left, 20) << i;
        // At its default angle a speaker is drawn as its picture is: its colour on the left.
        EXPECT_EQ(Pixel(c.x - 5, c.y), static_cast<DWORD>(kColours[i])) << i;
        EXPECT_EQ(Pixel(c.x + 5, c.y), static_cast<DWORD>(kBlue)) << i;
    }
    // Centre straight up, left front up and left, right side to the right.
    EXPECT_EQ(CentreOf(0).x, 130);
    EXPECT_EQ(CentreOf(0).y, 30);
    EXPECT_LT(CentreOf(1).x, 130);
    EXPECT_LT(CentreOf(1).y, 130);
    EXPECT_EQ(CentreOf(6).x, 230);

    // A speaker turned half round from its default direction is drawn turned: blue on the left.
    panel->PlaceSpeaker(0, 3.1415926f, 0.6f);
    const POINT c = CentreOf(0);
    EXPECT_EQ(c.y, 130 + 60);
    EXPECT_EQ(Pixel(c.x - 5, c.y), static_cast<DWORD>(kBlue));
    EXPECT_EQ(Pixel(c.x + 5, c.y), static_cast<DWORD>(kRed));
}

TEST_F(SpeakerPanelTest, DraggingASpeakerKeepsItBetweenTheInnerLimitAndTheCircle) {
    const POINT start = CentreOf(0); // (130, 30)
    // Towards the head: held at distance 0.38 on the line from the centre.
    Drag(start, {POINT{130, 120}});
    EXPECT_EQ(CentreOf(0).x, 130);
    EXPECT_EQ(CentreOf(0).y, 130 - 38);
    EXPECT_FLOAT_EQ(panel->GetDistance(0), 0.38f);
    // Out past the circle: put on it, to the right.
    Drag(CentreOf(0), {POINT{245, 130}});
    EXPECT_EQ(CentreOf(0).x, 230);
    EXPECT_EQ(CentreOf(0).y, 130);
    // So far out that the picture would leave the panel: ignored.
    Drag(CentreOf(0), {POINT{255, 130}});
    EXPECT_EQ(CentreOf(0).x, 230);
    // The subwoofer moves like any speaker in free placement.
    const POINT sw = CentreOf(7);
    Drag(sw, {POINT{sw.x, sw.y + 20}});
    EXPECT_NE(CentreOf(7).y, sw.y);
    EXPECT_THAT(log, ElementsAre("mouse 0 -0.00 0.38 1", "mouse 0 1.57 1.00 1", "mouse 7 0.32 0.80 1"));
    EXPECT_EQ(panel->GetDraggedIndex(), -1);
    // The moved speaker is no longer drawn where it was.
    EXPECT_EQ(Pixel(125, 30), static_cast<DWORD>(kBlack));
}

TEST_F(SpeakerPanelTest, OfOverlappingSpeakersThePressAndThePointerFindTheOneDrawnOnTop) {
    // Speaker 2 put exactly over speaker 1: it is drawn later, so it is the one seen; the
    // tooltip and hover of the dialog find it too.
    panel->PlaceSpeaker(2, CPanelVirtualSpeaker::GetDefaultAngle(1), 1.0f);
    const POINT at = CentreOf(1);
    ASSERT_EQ(CentreOf(2).x, at.x);
    ASSERT_EQ(CentreOf(2).y, at.y);
    EXPECT_EQ(panel->LayerFromPoint(at), panel->GetSpeakerObject(2));
    Send(WM_LBUTTONDOWN, at.x, at.y, MK_LBUTTON);
    EXPECT_EQ(panel->GetDraggedIndex(), 2);
    Send(WM_LBUTTONUP, at.x, at.y);
}

TEST_F(SpeakerPanelTest, GroupDragTurnsEveryoneButTheSubwoofer) {
    IPanelVirtualSpeaker* p = panel;
    p->SetRotateMode(3);
    const float sw = panel->GetAngle(7);
    // Right front (45 degrees) dragged to straight right (90): the set turns by 45 degrees.
    Drag(CentreOf(4), {POINT{230, 130}});
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(panel->GetAngle(i), CPanelVirtualSpeaker::GetDefaultAngle(i) + 0.7854f, 0.02) << i;
    }
    EXPECT_FLOAT_EQ(panel->GetAngle(7), sw);
    EXPECT_EQ(CentreOf(4).x, 230);
    EXPECT_EQ(CentreOf(0).x, SpeakerPointOf(panel->GetCircleRect(), panel->GetAngle(0), 1).x);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].substr(0, 12), "angles 0.785");
    // Pressing the subwoofer turns nothing.
    log.clear();
    Drag(CentreOf(7), {POINT{130, 230}});
    EXPECT_TRUE(log.empty());
    EXPECT_FLOAT_EQ(panel->GetAngle(7), sw);
}

TEST_F(SpeakerPanelTest, RotationStepsArriveOnTheUiThreadAndStopWithTheMode) {
    IPanelVirtualSpeaker* p = panel;
    // While turning, a press only brings the speaker to the top.
    p->SetRotateMode(1);
    ASSERT_TRUE(panel->IsRotating());
    const POINT c1 = CentreOf(1);
    Send(WM_LBUTTONDOWN, c1.x, c1.y, MK_LBUTTON);
    EXPECT_EQ(panel->GetDraggedIndex(), 1);
    Send(WM_MOUSEMOVE, 130, 200, MK_LBUTTON);
    Send(WM_LBUTTONUP, 130, 200);

    ASSERT_TRUE(PumpUntil(3000, [&] { return log.size() >= 4; }));
    EXPECT_EQ(log[0].substr(0, 6), "angles");
    EXPECT_EQ(log[1], "rotated");
    for (DWORD thread : effects->threads) {
        EXPECT_EQ(thread, ::GetCurrentThreadId());
    }
    EXPECT_GT(panel->GetAngle(0), 0.03f);                                          // clockwise
    EXPECT_FLOAT_EQ(panel->GetAngle(7), CPanelVirtualSpeaker::GetDefaultAngle(7)); // subwoofer stays
    EXPECT_EQ(CentreOf(0).x, SpeakerPointOf(panel->GetCircleRect(), panel->GetAngle(0), 1).x);

    // The other direction on the same thread.
    p->SetRotateMode(2);
    EXPECT_TRUE(panel->IsRotating());
    const float turned = panel->GetAngle(0);
    const size_t seen = log.size();
    ASSERT_TRUE(PumpUntil(3000, [&] { return log.size() >= seen + 4; }));
    EXPECT_LT(panel->GetAngle(0), turned);

    // Free placement ends the thread before SetRotateMode returns; nothing comes after.
    p->SetRotateMode(0);
    EXPECT_FALSE(panel->IsRotating());
    const size_t stopped = log.size();
    const float angle = panel->GetAngle(0);
    PumpFor(400);
    EXPECT_EQ(log.size(), stopped);
    EXPECT_FLOAT_EQ(panel->GetAngle(0), angle);
}

TEST_F(SpeakerPanelTest, DestroyedWhileTurningWithAStepQueued) {
    panel->SetRotateMode(1);
    ASSERT_TRUE(PumpUntil(3000, [&] { return !log.empty(); }));
    // Let the thread post its next step without the UI thread taking it.
    ::Sleep(400);
    log.clear();
    dlg.DestroyChildren();
    panel = nullptr;
    PumpFor(400);
    EXPECT_TRUE(log.empty());
}

TEST_F(SpeakerPanelTest, SettersRefuseWhatTheyCannotTakeAndADisabledPanelGoesGrey) {
    IPanelVirtualSpeaker* p = panel;
    EXPECT_FALSE(p->SetSpeakerImage(8, L"x.png"));
    EXPECT_FALSE(p->SetSpeakerDisableImage(-1, L"x.png"));
    EXPECT_FALSE(panel->SetSpeakerToolTip(101, L"tip"));
    EXPECT_TRUE(p->SetSpeakerImage(kHeadIndex, L"head2.png"));
    EXPECT_EQ(panel->GetSpeakerImagePath(kHeadIndex), L"head2.png");
    EXPECT_TRUE(p->SetBackgroundImage(L""));

    EXPECT_TRUE(p->SetBackgroundImage(Png(L"room.png", kRed, 40, 40)));
    try {
        p->SetBackgroundImage(folder.Path(L"missing.png"));
        ADD_FAILURE() << "no exception";
    } catch (CxSkinControlsException* e) {
        EXPECT_NE(std::wstring(e->GetMessage())
                      .find(L"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin"),
                  std::wstring::npos);
        e->Delete();
    }
    EXPECT_EQ(panel->GetBackgroundImage(), nullptr);
    EXPECT_EQ(Pixel(15, 15), static_cast<DWORD>(kBlack)); // no background picture: nothing drawn

    // Disabled: the background through the grey matrix, speakers dimmed and not pressed.
    p->SetBackgroundImage(Png(L"room.png", kRed, 40, 40));
    EXPECT_EQ(Pixel(15, 15), static_cast<DWORD>(kRed));
    panel->EnableWindow(FALSE, FALSE);
    const DWORD grey = Pixel(15, 15);
    EXPECT_NEAR(static_cast<int>(grey & 0xFF), 76, 2);
    EXPECT_NEAR(static_cast<int>((grey >> 16) & 0xFF), 76, 2);
    const POINT c = CentreOf(0);
    EXPECT_NE(Pixel(c.x - 5, c.y), static_cast<DWORD>(kRed));
    Drag(c, {POINT{130, 100}});
    EXPECT_EQ(CentreOf(0).y, c.y);
    EXPECT_TRUE(log.empty());

    // No parent layer.
    CPanelVirtualSpeaker orphan;
    const RECT r = {0, 0, 10, 10};
    EXPECT_THROW(
        {
            try {
                orphan.Create(&r, nullptr, 1);
            } catch (CxSkinControlsException* e) {
                e->Delete();
                throw 1;
            }
        },
        int);
}

TEST_F(SpeakerPanelTest, SpeakerWhosePictureDoesNotLoadIsNeitherDrawnNorHit) {
    auto* second = new CPanelVirtualSpeaker();
    IPanelVirtualSpeaker* p = second;
    p->SetSpeakerImage(0, folder.Path(L"missing.png"));
    p->SetSpeakerImage(1, Png(L"ok.png", kGreen, 20, 20));
    Place(second, L"Second", RECT{0, 0, 260, 260});
    EXPECT_EQ(second->GetSpeakerObject(0)->getImage(0), nullptr);
    EXPECT_FALSE(second->GetSpeakerObject(0)->hitTest(second->GetSpeakerObject(0)->getCenter()));
    EXPECT_NE(second->GetSpeakerObject(1)->getImage(0), nullptr);
    // Moved to the bottom of the dialog's layers.
    EXPECT_EQ(dlg.GetChild(0), second);
}

} // namespace
