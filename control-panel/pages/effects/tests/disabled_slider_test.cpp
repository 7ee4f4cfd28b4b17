// The disabled look of the shipped sliders on the composed picture: while the page's effect is off
// the slider's bar and thumb are drawn grey together, and once the user switches the effect on
// (a click on the real switch) both are drawn in colour again.
#include "page_fixture.h"

#include "EQHandler.h"
#include "KaraokeHandler.h"
#include "QuibLevelHandlers.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace page_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// One page under test: its effect switch on the device, the button that flips it, and a slider
// that must be disabled while the switch is 0.
struct SliderPage {
    const char* name;
    const wchar_t* endpoint;
    const wchar_t* switchControl;
    std::function<CBaseHandler*(PageTest&)> open;
    const wchar_t* switchButton;
    const wchar_t* slider;
};

class DisabledSliderTest : public PageTest, public testing::WithParamInterface<SliderPage> {
public:
    // Public because the free function template Opens calls it from outside the fixture.
    template <class Page>
    CBaseHandler* OpenPage(const wchar_t* page) {
        return Open<Page>(page);
    }

protected:
    // Pixels of the slider's rectangle on the composed frame whose colour channels lie apart
    // (premultiplied, so a faint pixel counts as grey).
    int ColouredPixels(CBaseHandler* page, const std::wstring& slider) {
        ::SendMessageW(dlg.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(kPageWidth - 2, kPageHeight - 2));
        // The mouse has just been moved to the page's bottom right corner; invalidating and
        // pumping before the pixels are read makes the counted frame one drawn after that move.
        dlg.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        const std::vector<DWORD> pixels = dlg.GetWindowPixels();
        const SIZE size = dlg.GetLayerSize();
        RECT r{};
        Ctrl(page, slider)->GetRectInWindow(&r);
        int coloured = 0;
        // The rectangle is clipped to the layer, so a slider reaching past an edge never indexes
        // outside the pixel buffer.
        for (LONG y = std::max(0L, r.top); y < std::min<LONG>(size.cy, r.bottom); ++y) {
            for (LONG x = std::max(0L, r.left); x < std::min<LONG>(size.cx, r.right); ++x) {
                const DWORD p = pixels[static_cast<size_t>(y) * size.cx + x];
                const int red = (p >> 16) & 0xFF;
                const int green = (p >> 8) & 0xFF;
                const int blue = p & 0xFF;
                // A pixel counts when its strongest and weakest channels differ by more than 24:
                // (200, 180, 170) has a spread of 30 and counts, (120, 120, 110) has 10 and does
                // not.
                coloured += std::max({red, green, blue}) - std::min({red, green, blue}) > 24 ? 1 : 0;
            }
        }
        return coloured;
    }
};

template <class Page>
std::function<CBaseHandler*(PageTest&)> Opens(const wchar_t* document) {
    // The downcast holds only because the test passes itself, a DisabledSliderTest, to open. The
    // document pointer is captured as it is, so it must outlive the row; the string literals in
    // kPages do.
    return [document](PageTest& t) { return static_cast<DisabledSliderTest&>(t).OpenPage<Page>(document); };
}

const SliderPage kPages[] = {
    {"DynamicBass", L"Speaker", L"Enable_VIRTUALBASS_LFX", Opens<CQuibDynamicBassHandler>(L"SpeakerQuibDynamicBass"),
     L"BtnEnableDynamicBass", L"BassLevel"},
    {"Karaoke", L"Speaker", L"Enable_KEYSHIFT_GFX", Opens<CSpeakerKaraokeHandler>(L"SpeakerKaraoke"),
     L"BtnEnableKeyShifting", L"KeyShifting"},
    {"Equaliser", L"Speaker", L"Enable_EQ_GFX", Opens<CSpeakerEQHandler>(L"SpeakerEQ"), L"BtnEnableEQ", L"Hz30"},
};

// The switch is set to 0 before the page opens, so the first count is of a slider that was never
// enabled. The device and the enabled state are checked before the second count, which separates a
// click that had no effect from a drawing error.
TEST_P(DisabledSliderTest, BarAndThumbGreyWhileDisabledAndInColourWhenEnabled) {
    const SliderPage& c = GetParam();
    SetDevice(c.endpoint, c.switchControl, L"0");
    CBaseHandler* page = c.open(*this);
    ASSERT_NE(page, nullptr);
    skin_test::PumpMessages();
    ASSERT_FALSE(Ctrl(page, c.slider)->IsEnabled(TRUE));
    const int disabled = ColouredPixels(page, c.slider);
    SavePicture(std::wstring(L"disabled-slider-") + std::wstring(c.name, c.name + std::char_traits<char>::length(c.name)) + L"-off");

    skin_test::ClickControl(dlg, Ctrl(page, c.switchButton));
    skin_test::PumpMessages();
    ASSERT_EQ(Device(c.endpoint, c.switchControl), 1.0);
    ASSERT_TRUE(Ctrl(page, c.slider)->IsEnabled(TRUE));
    const int enabled = ColouredPixels(page, c.slider);
    SavePicture(std::wstring(L"disabled-slider-") + std::wstring(c.name, c.name + std::char_traits<char>::length(c.name)) + L"-on");

    EXPECT_EQ(disabled, 0) << "coloured pixels on the disabled slider";
    // More than 20 pixels are asked for, so a few stray coloured ones do not pass as a drawn bar
    // and thumb.
    EXPECT_GT(enabled, 20) << "the enabled slider's thumb and bar are drawn in colour";
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(ShippedSliders, DisabledSliderTest, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<SliderPage>& info) { return std::string(info.param.name); });

} // namespace
