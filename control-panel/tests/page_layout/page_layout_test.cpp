// The layout of the surround, dynamic bass and karaoke pages and of the message box as the
// composed window shows them: every label holds its text in English, German, Japanese and Arabic;
// the Neo:PC diagram's icons stay apart and its fan inside the circle; the slider titles and
// scales grey with their sliders; the karaoke scale values sit under the thumb at their values;
// the information message shows an information mark.
#include "upmix_fixture.h"

#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "KaraokeHandler.h"
#include "MicInKaraokeHandler.h"
#include "QuibLevelHandlers.h"

#include "skin/LayerDialog.h"
#include "skin/SkinStatic.h"

#include "../../markup/tests/temp_folder.h"
#include "png_chunks.h"
#include "test_paths.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using namespace upmix_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

const wchar_t* const kLanguages[] = {L"en-US", L"de-DE", L"ja-JP", L"ar-AE"};

// Calls visit for every layer under root, depth first.
void Walk(CLayerWnd* root, const std::function<void(CLayerWnd*)>& visit) {
    for (int i = 0; i < root->GetChildCount(); ++i) {
        CLayerWnd* child = root->GetChild(i);
        visit(child);
        Walk(child, visit);
    }
}

// Whether the text of a label needs more room than its rectangle gives: a label on one line by
// the size it is drawn at, a wrapping one by the lines it breaks into at its width.
bool TextOverflows(CxSkinStatic* label, SIZE& needed) {
    RECT r{};
    label->GetRect(&r);
    const LONG w = r.right - r.left;
    const LONG h = r.bottom - r.top;
    if (label->GetTextWrapping() == SKIN_TEXT_NOWRAP) {
        needed = label->CxSkinCtrl::MeasureText();
        return needed.cx > w || needed.cy > h;
    }
    Gdiplus::Bitmap surface(1, 1, PixelFormat32bppARGB);
    Gdiplus::Graphics graphics(&surface);
    Gdiplus::RectF bounds;
    graphics.MeasureString(label->GetText().c_str(), -1, label->ControlFont(label->GetFontStyle()),
                           Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(w), 0), &bounds);
    needed = SIZE{static_cast<LONG>(std::ceil(bounds.Width)), static_cast<LONG>(std::ceil(bounds.Height))};
    return needed.cy > h;
}

// The composed frame's pixels, row by row.
struct Picture {
    std::vector<DWORD> pixels;
    SIZE size{};
    DWORD At(int x, int y) const { return pixels[static_cast<size_t>(y) * size.cx + x]; }
    // The brightest colour channel in a rectangle.
    int Brightest(const RECT& r) const {
        int best = 0;
        for (int y = std::max(0L, r.top); y < std::min(size.cy, r.bottom); ++y) {
            for (int x = std::max(0L, r.left); x < std::min(size.cx, r.right); ++x) {
                const DWORD p = At(x, y);
                best = std::max({best, static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                                 static_cast<int>(p & 0xFF)});
            }
        }
        return best;
    }
};

class PageLayoutTest : public UpmixPageTest {
protected:
    Picture Take() {
        dlg.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        return Picture{dlg.GetWindowPixels(), dlg.GetLayerSize()};
    }
    // A control of the page by name, also one inside a control that is no container.
    static CxSkinCtrl* Anywhere(IHandler* page, const std::wstring& name) {
        CxSkinCtrl* found = nullptr;
        Walk(dynamic_cast<CBaseHandler*>(page)->GetOwner(), [&](CLayerWnd* layer) {
            auto* ctrl = dynamic_cast<CxSkinCtrl*>(layer);
            if (found == nullptr && ctrl != nullptr && ctrl->GetName() == name) {
                found = ctrl;
            }
        });
        EXPECT_NE(found, nullptr) << Narrow(name);
        return found;
    }
    static RECT InWindow(IHandler* page, const std::wstring& name) {
        RECT r{};
        if (CxSkinCtrl* p = Anywhere(page, name)) {
            p->GetRectInWindow(&r);
        }
        return r;
    }
    // The pixels a control adds to the picture: the columns and rows where the picture with it
    // differs from the picture without it.
    std::vector<POINT> Ink(IHandler* page, const std::wstring& name) {
        const Picture with = Take();
        Ctrl(page, name)->SetVisible(FALSE, FALSE);
        const Picture without = Take();
        Ctrl(page, name)->SetVisible(TRUE, FALSE);
        std::vector<POINT> ink;
        for (int y = 0; y < with.size.cy; ++y) {
            for (int x = 0; x < with.size.cx; ++x) {
                if (with.At(x, y) != without.At(x, y)) {
                    ink.push_back(POINT{x, y});
                }
            }
        }
        return ink;
    }
    // Every shown label of the page that needs more room than it has, with what it needs.
    std::vector<std::string> CutLabels(IHandler* page) {
        std::vector<std::string> cut;
        Walk(dynamic_cast<CBaseHandler*>(page)->GetOwner(), [&cut](CLayerWnd* layer) {
            auto* label = dynamic_cast<CxSkinStatic*>(layer);
            SIZE needed{};
            if (label != nullptr && !label->GetText().empty() && label->IsVisible() && TextOverflows(label, needed)) {
                RECT r{};
                label->GetRect(&r);
                cut.push_back(Narrow(label->GetName()) + " needs " + std::to_string(needed.cx) + "x" +
                              std::to_string(needed.cy) + " in " + std::to_string(r.right - r.left) + "x" +
                              std::to_string(r.bottom - r.top));
            }
        });
        return cut;
    }
    // Every shown label whose drawn text reaches an edge of its rectangle, where the drawing is
    // cut (glyphs of a fallback font may reach past the measured line): the picture with the
    // labels against the picture without them. Labels with a background of their own fill their
    // rectangle and are left out.
    std::vector<std::string> TouchingLabels(IHandler* page) {
        std::vector<CxSkinStatic*> labels;
        Walk(dynamic_cast<CBaseHandler*>(page)->GetOwner(), [&labels](CLayerWnd* layer) {
            auto* label = dynamic_cast<CxSkinStatic*>(layer);
            if (label != nullptr && !label->GetText().empty() && label->IsVisible() && !label->HasBackground()) {
                labels.push_back(label);
            }
        });
        const Picture with = Take();
        for (CxSkinStatic* label : labels) {
            label->SetVisible(FALSE, FALSE);
        }
        const Picture without = Take();
        std::vector<std::string> touching;
        for (CxSkinStatic* label : labels) {
            label->SetVisible(TRUE, FALSE);
            RECT r{};
            label->GetRectInWindow(&r);
            auto ink = [&](int x, int y) {
                return x >= 0 && y >= 0 && x < with.size.cx && y < with.size.cy && with.At(x, y) != without.At(x, y);
            };
            bool edge = false;
            for (int x = r.left; x < r.right && !edge; ++x) {
                edge = ink(x, r.top) || ink(x, r.bottom - 1);
            }
            // A wrapping text fills its lines to the sides.
            for (int y = r.top; y < r.bottom && !edge && label->GetTextWrapping() == SKIN_TEXT_NOWRAP; ++y) {
                edge = ink(r.left, y) || ink(r.right - 1, y);
            }
            if (edge) {
                touching.push_back(Narrow(label->GetName()));
            }
        }
        return touching;
    }
};

// Each page in each of its states, in the four languages, with every label holding its text.
TEST_F(PageLayoutTest, EveryLabelHoldsItsTextInEachLanguage) {
    struct Case {
        const char* what;
        const wchar_t* picture;
        const wchar_t* page;
        const wchar_t* channels;    // the endpoint's channel count, when the page asks for it
        const wchar_t* headphones;  // the listening mode of the surround sensation page
    };
    const Case cases[] = {
        {"surround sensation, speakers", L"layout_dtsss_speakers", L"SpeakerDTSSS", L"2", L"0"},
        {"surround sensation, headphones", L"layout_dtsss_headphones", L"SpeakerDTSSS", L"2", L"1"},
        {"surround sensation, warning", L"layout_dtsss_warning", L"SpeakerDTSSS", L"8", nullptr},
        {"Neo:PC", L"layout_neopc", L"SpeakerDTSNeoPC", L"8", nullptr},
        {"Neo:PC, warning", L"layout_neopc_warning", L"SpeakerDTSNeoPC", L"2", nullptr},
        {"dynamic bass", L"layout_dynamic_bass", L"SpeakerQuibDynamicBass", nullptr, nullptr},
        {"karaoke", L"layout_karaoke", L"SpeakerKaraoke", nullptr, nullptr},
    };
    auto open = [this](const Case& c) -> CBaseHandler* {
        if (c.channels != nullptr) {
            SetDevice(L"Speaker", L"DevChannelNumControl", c.channels);
        }
        if (c.headphones != nullptr) {
            SetDevice(L"Speaker", L"Enable_SURRSENS_USEHP", c.headphones);
        }
        const std::wstring page = c.page;
        if (page == L"SpeakerDTSSS") {
            return Open<CSpeakerDTSSSHandler>(page);
        }
        if (page == L"SpeakerDTSNeoPC") {
            return Open<CSpeakerDTSNeoPCHandler>(page);
        }
        if (page == L"SpeakerQuibDynamicBass") {
            return Open<CQuibDynamicBassHandler>(page);
        }
        return Open<CSpeakerKaraokeHandler>(page);
    };
    for (const wchar_t* code : kLanguages) {
        UseLanguage(code);
        for (const Case& c : cases) {
            CBaseHandler* page = open(c);
            ASSERT_NE(page, nullptr) << c.what;
            EXPECT_EQ(CutLabels(page), std::vector<std::string>{}) << c.what << " in " << Narrow(code);
            EXPECT_EQ(TouchingLabels(page), std::vector<std::string>{}) << c.what << " in " << Narrow(code);
            SavePicture(std::wstring(c.picture) + L"_" + code);
            Hide(page);
        }
    }
}

class NeoPCLayoutTest : public PageLayoutTest {
protected:
    void SetUp() override {
        PageLayoutTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
        SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
        SetDevice(L"Speaker", L"NEOPC_MODE", L"1");
        page = Open<CSpeakerDTSNeoPCHandler>(L"SpeakerDTSNeoPC");
        ASSERT_NE(page, nullptr);
    }
    CSpeakerDTSNeoPCHandler* page = nullptr;
};

TEST_F(NeoPCLayoutTest, TheDiagramsIconsDoNotOverlap) {
    const wchar_t* const icons[] = {L"Speaker_L", L"Speaker_C", L"Speaker_W",  L"Speaker_R",   L"Speaker_Ls",
                                    L"Speaker_Rs", L"Speaker_Lb", L"Speaker_Rb", L"Speaker_Head"};
    for (size_t i = 0; i < std::size(icons); ++i) {
        for (size_t j = i + 1; j < std::size(icons); ++j) {
            const RECT a = Rect(page, icons[i]);
            const RECT b = Rect(page, icons[j]);
            RECT overlap{};
            EXPECT_FALSE(::IntersectRect(&overlap, &a, &b)) << Narrow(icons[i]) << " and " << Narrow(icons[j]);
        }
    }
}

// The fan's pixels at each opening lie inside the circle it is drawn in.
TEST_F(NeoPCLayoutTest, TheFanStaysInsideTheCircleAtEveryCentreGain) {
    const RECT circle = InWindow(page, L"Circle");
    const double cx = (circle.left + circle.right) / 2.0;
    const double cy = (circle.top + circle.bottom) / 2.0;
    const double radius = (circle.right - circle.left) / 2.0;
    for (const wchar_t* gain : {L"0", L"5", L"10"}) {
        SetDevice(L"Speaker", L"NEOPC_SLIDER_CENTERGAIN", gain);
        page->Refresh();
        const std::vector<POINT> ink = Ink(page, L"Fan");
        EXPECT_GT(ink.size(), 500u) << Narrow(gain);
        double farthest = 0;
        for (const POINT& p : ink) {
            farthest = std::max(farthest, std::hypot(p.x + 0.5 - cx, p.y + 0.5 - cy));
        }
        EXPECT_LT(farthest, radius) << "centre gain " << Narrow(gain);
    }
}

// In movie mode the sliders are off, and their titles and scales are drawn in the disabled
// colour with them; in music mode brighter again.
TEST_F(NeoPCLayoutTest, TheSliderTitlesAndScalesGreyWithTheirSliders) {
    const wchar_t* const labels[] = {L"CenterGainTitle", L"CenterGainLow", L"CenterGainHigh",
                                     L"DimensionTitle",  L"DimensionLow",  L"DimensionHigh"};
    // Between the disabled colour (#5A6270) and the label colour (#9AA3B2).
    constexpr int kDisabledAtMost = 0x80;
    Picture music = Take();
    SavePicture(L"neopc_music_layout");
    SetDevice(L"Speaker", L"NEOPC_MODE", L"0");
    page->Refresh();
    SavePicture(L"neopc_movie_layout");
    ASSERT_FALSE(Enabled(page, L"CenterGain"));
    ASSERT_FALSE(Enabled(page, L"Dimension"));
    Picture movie = Take();
    for (const wchar_t* name : labels) {
        const RECT r = InWindow(page, name);
        EXPECT_GT(music.Brightest(r), kDisabledAtMost) << Narrow(name);
        EXPECT_LE(movie.Brightest(r), kDisabledAtMost) << Narrow(name);
    }
}

// One of the page's own pictures (the head in the Neo:PC diagram) damaged in a copy of the
// skin: the page is built and drawn all the same; the damaged picture draws nothing, and every
// other pixel of the window is as the shipped skin draws it.
TEST_F(PageLayoutTest, APageDrawsWithADamagedPictureInPlaceOfOneOfItsOwn) {
    SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
    SetDevice(L"Speaker", L"Enable_NEOPC_LFX", L"1");
    const std::wstring shippedSkin = services.skinFolder;
    auto* shipped = Open<CSpeakerDTSNeoPCHandler>(L"SpeakerDTSNeoPC");
    ASSERT_NE(shipped, nullptr);
    const RECT head = InWindow(shipped, L"Speaker_Head");
    const Picture intact = Take();
    Ctrl(shipped, L"Speaker_Head")->SetVisible(FALSE, FALSE);
    const Picture headless = Take();
    ASSERT_NE(intact.pixels, headless.pixels) << "the head draws nothing in the shipped skin";
    Hide(shipped);

    const std::string png = ReadBytes(shippedSkin + L"images\\vs_head.png");
    const std::vector<PngChunk> chunks = PngChunks(png);
    ASSERT_GE(chunks.size(), 3u);
    ASSERT_EQ(chunks[0].type, "IHDR");
    const auto idat = std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "IDAT"; });
    ASSERT_NE(idat, chunks.end());
    std::string flipped = png; // the image data changed under its CRC
    flipped[idat->at + 8 + idat->length / 2] ^= 0x20;
    std::string huge = png; // a header past any size, with a fitting CRC
    for (size_t i = 0; i < 8; ++i) {
        huge[chunks[0].at + 8 + i] = static_cast<char>(i % 4 == 0 ? 0x7F : 0xFF);
    }
    FixPngCrc(huge, chunks[0]);
    std::string badData = png; // image data that is no zlib stream, with a fitting CRC
    for (size_t i = 0; i < idat->length; ++i) {
        badData[idat->at + 8 + i] = static_cast<char>(0xA5 ^ i);
    }
    FixPngCrc(badData, *idat);
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"changed under its CRC", flipped},
        {"cut short", png.substr(0, png.size() / 2)},
        {"a header past any size", huge},
        {"image data that is no zlib stream", badData},
        {"no PNG at all", std::string(300, '\x5A')},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        TempFolder skin;
        VisitTree(shippedSkin, [&](const std::wstring& relative, const WIN32_FIND_DATAW& data) {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                ::CreateDirectoryW(skin.Path(relative).c_str(), nullptr);
            } else {
                ::CopyFileW((shippedSkin + relative).c_str(), skin.Path(relative).c_str(), FALSE);
            }
        });
        skin.Write(L"images\\vs_head.png", d.bytes);
        services.skinFolder = skin.Path();
        auto* page = Open<CSpeakerDTSNeoPCHandler>(L"SpeakerDTSNeoPC");
        services.skinFolder = shippedSkin;
        ASSERT_NE(page, nullptr);
        const Picture drawn = Take();
        ASSERT_EQ(drawn.pixels.size(), intact.pixels.size());
        size_t differing = 0;
        POINT first{-1, -1};
        for (int y = 0; y < drawn.size.cy; ++y) {
            for (int x = 0; x < drawn.size.cx; ++x) {
                const POINT p{x, y};
                const Picture& expected = ::PtInRect(&head, p) ? headless : intact;
                if (drawn.At(x, y) != expected.At(x, y)) {
                    if (differing++ == 0) {
                        first = p;
                    }
                }
            }
        }
        EXPECT_EQ(differing, 0u) << "first at (" << first.x << ", " << first.y << ")";
        Hide(page);
    }
}

// Each value of the karaoke scales and of the microphone echo's scale stands centred under the
// thumb at that value.
TEST_F(PageLayoutTest, TheScaleValuesStandUnderTheThumbAtTheirValues) {
    constexpr int kTolerance = 2;
    auto* karaoke = Open<CSpeakerKaraokeHandler>(L"SpeakerKaraoke");
    ASSERT_NE(karaoke, nullptr);
    Hide(karaoke);
    auto* echo = Open<CMicInKaraokeHandler>(L"MicInKaraoke");
    ASSERT_NE(echo, nullptr);
    Hide(echo);
    const struct {
        CBaseHandler* page;
        const wchar_t* slider;
        const wchar_t* tick;
        float value;
    } ticks[] = {
        {karaoke, L"KeyShifting", L"Tick1", -12},      {karaoke, L"KeyShifting", L"Tick2", -6},
        {karaoke, L"KeyShifting", L"Tick3", 0},        {karaoke, L"KeyShifting", L"Tick4", 6},
        {karaoke, L"KeyShifting", L"Tick5", 12},       {karaoke, L"VocalCanellation", L"Tick6", 0},
        {karaoke, L"VocalCanellation", L"Tick7", 25},  {karaoke, L"VocalCanellation", L"Tick8", 50},
        {karaoke, L"VocalCanellation", L"Tick9", 75},  {karaoke, L"VocalCanellation", L"Tick10", 100},
        {echo, L"EchoLevel", L"Defaul", 0},            {echo, L"EchoLevel", L"Tick", 50},
        {echo, L"EchoLevel", L"Tick100", 100},
    };
    for (const auto& t : ticks) {
        karaoke->GetOwner()->SetVisible(t.page == karaoke, FALSE);
        echo->GetOwner()->SetVisible(t.page == echo, FALSE);
        auto* slider = dynamic_cast<CxSkinSlider*>(Ctrl(t.page, t.slider));
        ASSERT_NE(slider, nullptr);
        slider->SetValue(t.value, FALSE);
        RECT track{};
        slider->GetRectInWindow(&track);
        const RECT thumb = slider->GetThumbRect();
        const int thumbCentre = track.left + (thumb.left + thumb.right) / 2;
        ASSERT_NE(Ctrl(t.page, t.tick), nullptr);
        const std::vector<POINT> ink = Ink(t.page, t.tick);
        ASSERT_FALSE(ink.empty()) << Narrow(t.tick);
        const auto [lo, hi] = std::minmax_element(ink.begin(), ink.end(),
                                                  [](const POINT& a, const POINT& b) { return a.x < b.x; });
        const double inkCentre = (lo->x + hi->x + 1) / 2.0;
        EXPECT_NEAR(inkCentre, thumbCentre, kTolerance) << Narrow(t.tick) << " at " << t.value;
    }
    SavePicture(L"layout_mic_echo_scale");
}

// An information message's icon is an "i": mirror-symmetric, a dot over a stem down its middle
// (a question mark is neither).
TEST_F(PageLayoutTest, TheInformationMessageShowsAnInformationMark) {
    IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
    ASSERT_NE(controller->Create((services.skinFolder + L"DialogMessageBox.dvl").c_str(), frame, nullptr), nullptr);
    frame->Release();
    CBaseHandler probe;
    probe.Attach(&dlg);
    // As the message box shows a message of type 0x40.
    for (const wchar_t* other : {L"WarningIcon", L"ErrorIcon"}) {
        ASSERT_NE(probe.FindControl(other), nullptr);
        probe.FindControl(other)->SetVisible(FALSE, FALSE);
    }
    CxSkinCtrl* icon = probe.FindControl(L"ConfirmIcon");
    ASSERT_NE(icon, nullptr);
    RECT r{};
    icon->GetRectInWindow(&r);
    SavePicture(L"message_box_information");
    const Picture picture = Take();
    // The mark is the light part of the icon.
    auto light = [&](int x, int y) {
        const DWORD p = picture.At(x, y);
        return ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
    };
    int lightPixels = 0, asymmetric = 0;
    for (int y = r.top; y < r.bottom; ++y) {
        for (int x = r.left; x < r.right; ++x) {
            lightPixels += light(x, y) ? 1 : 0;
            asymmetric += light(x, y) != light(r.right - 1 - (x - r.left), y) ? 1 : 0;
        }
    }
    EXPECT_GT(lightPixels, 40);
    EXPECT_LE(asymmetric, lightPixels / 10);
    // Down the middle: light, dark, light (the dot, the gap, the stem), and dark below.
    const int mid = (r.left + r.right) / 2;
    std::vector<bool> runs;
    for (int y = r.top; y < r.bottom; ++y) {
        if (runs.empty() || runs.back() != light(mid, y)) {
            runs.push_back(light(mid, y));
        }
    }
    EXPECT_EQ(runs, (std::vector<bool>{false, true, false, true, false}));
}

} // namespace
