// The radio buttons whose second press means something, pressed through the shipped page
// documents with the mouse: the running rotation's button stops it, and the user-preset button
// applies the chosen user preset again.
#include "eq_fixture.h"
#include "ui_fixture.h"

#include "VirtualHandler.h"

#include "skin/PanelVirtualSpeaker.h"

#include <sstream>

namespace {

using namespace eq_test;

// GoogleTest takes ownership of the registered environment, so nothing here deletes it.
// Registration happens during static initialization, before the tests run.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class RepeatPress : public EqPageTest {
protected:
    void Click(IHandler* page, const std::wstring& name) {
        shell_test::ClickControl(dlg, Ctrl(page, name));
        skin_test::PumpMessages();
    }
    uint64_t AngleWrites() {
        // The reply is parsed as text, and one that does not start with a number reads as 0.
        std::wistringstream in(device->Reply(L"query writes SS_LF_ANGLE"));
        uint64_t count = 0;
        in >> count;
        return count;
    }
    // Angle writes that arrive while the messages are pumped for ms.
    uint64_t AngleWritesDuring(DWORD ms) {
        // Only the difference between two readings counts, so writes from opening the page or from
        // an earlier direction do not matter. The predicate is never true, which makes the pump
        // run for the whole of ms.
        const uint64_t before = AngleWrites();
        skin_test::PumpUntil(ms, [] { return false; });
        return AngleWrites() - before;
    }
};

TEST_F(RepeatPress, TheRunningRotationsButtonPressedAgainStopsTheDeviceRoom) {
    SetDevice(L"Speaker", L"Enable_SS_LFX", L"1");
    for (const wchar_t* button : {L"Clockwise", L"CounterClockwise"}) {
        SCOPED_TRACE(Narrow(button));
        auto* page = Open<CSpeakerVirtualHandler>(L"SpeakerVirtual");
        ASSERT_NE(page, nullptr);
        auto* panel = dynamic_cast<CPanelVirtualSpeaker*>(Ctrl(page, L"PanelVSRoom"));
        ASSERT_NE(panel, nullptr);
        Click(page, button);
        ASSERT_TRUE(Checked(page, button));
        // Angle writes must be seen before the second press, or the zero expected afterwards would
        // also pass for a rotation that never started. Each poll pumps messages for 100 ms itself.
        ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return AngleWritesDuring(100) > 0; }));
        Click(page, button);
        EXPECT_EQ(panel->GetRotateMode(), 0);
        EXPECT_TRUE(Checked(page, L"Manual"));
        EXPECT_FALSE(Checked(page, button));
        // Messages already queued are handled before the count starts, so a leftover write does
        // not fall into the 500 ms window.
        skin_test::PumpMessages();
        EXPECT_EQ(AngleWritesDuring(500), 0u);
        page->OnClose();
    }
}

TEST_F(RepeatPress, TheUserPresetButtonAppliesTheChosenUserPresetCheckedOrNot) {
    PutFileBytes(plugins + L"SpeakerEQProfile.dat", Record(L"Mine", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
    const struct {
        const char* start;
        std::vector<int> bands;
        int presetIndex; // the checked preset button when the page opens
    } cases[] = {
        {"a band moved off the user preset", {1, 2, 3, 4, 5, 6, 7, 8, 9, -4}, kEqUserDefined},
        {"a built-in preset", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SetBands(L"Speaker", c.bands);
        SpeakerEQ* page = OpenSpeaker();
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->GetPresetIndex(), c.presetIndex);
        // With one entry in the list, the bands expected below can only be those of that record.
        ASSERT_EQ(ListItems(page), std::vector<std::wstring>{L"Mine"});
        Click(page, L"BtnUserDefine");
        EXPECT_EQ(Bands(L"Speaker"), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_TRUE(Checked(page, L"BtnUserDefine"));
        EXPECT_TRUE(page->messages.empty());
    }
}

} // namespace
