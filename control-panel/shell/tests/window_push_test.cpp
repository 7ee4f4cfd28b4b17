// What reaches the screen of the real main window: a push gives the window only the area
// composed since the last one. A shadow picture updated from nothing but the rectangles pushed
// (what a layered window shows) must equal a whole redraw after hovers, page switches and a
// change of transparency, on every page the benchmark visits.
#include "LayoutProbe.h"
#include "MainHandler.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "ui_fixture.h"
#include "control_fixture.h"
#include "temp_folder.h"
#include "test_paths.h"

#include "device/DriverInstance.h"
#include "markup/DvlController.h"
#include "skin/SkinMenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using shell_test::Narrow;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The window's picture as the screen holds it: each push copies its rectangle of the window
// bitmap, and nothing else changes it.
class ShadowPicture {
public:
    explicit ShadowPicture(CLayerDialog& dialog) : m_dialog(dialog) {
        dialog.SetPushObserver([this](const RECT& pushed) { Copy(pushed); });
    }
    ~ShadowPicture() { m_dialog.SetPushObserver(nullptr); }
    ShadowPicture(const ShadowPicture&) = delete;
    ShadowPicture& operator=(const ShadowPicture&) = delete;

    const std::vector<DWORD>& Pixels() const { return m_pixels; }
    size_t Pushes() const { return m_pushes; }
    size_t WholePushes() const { return m_wholePushes; }

private:
    void Copy(const RECT& pushed) {
        const SIZE size = m_dialog.GetLayerSize();
        const std::vector<DWORD> now = m_dialog.GetWindowPixels();
        m_pixels.resize(now.size());
        for (LONG y = std::max(0L, pushed.top); y < std::min(size.cy, pushed.bottom); ++y) {
            for (LONG x = std::max(0L, pushed.left); x < std::min(size.cx, pushed.right); ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(size.cx) + static_cast<size_t>(x);
                m_pixels[i] = now[i];
            }
        }
        ++m_pushes;
        m_wholePushes += pushed.left <= 0 && pushed.top <= 0 && pushed.right >= size.cx && pushed.bottom >= size.cy;
    }

    CLayerDialog& m_dialog;
    std::vector<DWORD> m_pixels;
    size_t m_pushes = 0;
    size_t m_wholePushes = 0;
};

// The pixels that differ between two pictures of the window, and where.
std::string Differences(const std::vector<DWORD>& a, const std::vector<DWORD>& b, LONG width) {
    if (a.size() != b.size()) {
        return "sizes differ";
    }
    size_t differing = 0;
    RECT where{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            ++differing;
            const LONG x = static_cast<LONG>(i % static_cast<size_t>(width));
            const LONG y = static_cast<LONG>(i / static_cast<size_t>(width));
            where = RECT{std::min(where.left, x), std::min(where.top, y), std::max(where.right, x + 1),
                         std::max(where.bottom, y + 1)};
        }
    }
    if (differing == 0) {
        return {};
    }
    return std::to_string(differing) + " pixels in (" + std::to_string(where.left) + ", " + std::to_string(where.top) +
           ") - (" + std::to_string(where.right) + ", " + std::to_string(where.bottom) + ")";
}

class WindowPushes : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(InstallFolder().empty()) << "TAC_STAGE_DIR is not set";
        // The pages the benchmark visits, found as it finds them.
        TempFolder probeData;
        layout = ProbeMainLayout(InstallFolder(), probeData.Path());
        ASSERT_TRUE(layout.error.empty()) << Narrow(layout.error);

        session = std::make_unique<MainWindowSession>(InstallFolder(), data.Path());
        dialog = std::make_unique<CProbeMainWindow>();
        dialog->m_strDocument = theApp.m_strSkinFolder + L"MainWindow.dvl";
        ASSERT_TRUE(dialog->Create(IDD_UI_DIALOG, nullptr));
        ASSERT_NE(dialog->handler, nullptr);
        dialog->handler->RefreshMainWindow(FALSE);
        ::SetWindowPos(dialog->m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        skin_test::PumpFor(100);
    }
    void TearDown() override {
        shadow.reset();
        if (dialog != nullptr) {
            dialog->DestroyWindow();
            dialog.reset();
        }
        skin_test::PumpMessages();
        session.reset();
    }

    // Starts the shadow from a whole push, as the screen starts from the window's first one.
    void StartShadow() {
        shadow = std::make_unique<ShadowPicture>(*dialog);
        dialog->CLayerDialog::InvalidateRect(nullptr, TRUE);
        ASSERT_EQ(shadow->WholePushes(), 1u);
    }

    // The shadow, and the window as last composed, against a whole redraw of the window as it
    // stands now with every layer (none skipped under an opaque one).
    void ExpectShadowIsTheWindow(const std::string& after) {
        skin_test::PumpFor(30);
        const std::vector<DWORD> shown = shadow->Pixels();
        const std::vector<DWORD> composed = dialog->GetWindowPixels();
        CLayerWnd::SetSkipCovered(FALSE);
        dialog->CLayerDialog::InvalidateRect(nullptr, TRUE);
        CLayerWnd::SetSkipCovered(TRUE);
        const std::vector<DWORD> whole = dialog->GetWindowPixels();
        EXPECT_EQ(Differences(composed, whole, dialog->GetLayerSize().cx), "") << "the window as composed after " << after;
        EXPECT_EQ(Differences(shown, whole, dialog->GetLayerSize().cx), "") << "stale pixels after " << after;
    }

    void Mouse(HWND hWnd, UINT message, POINT at, WPARAM keys = 0) {
        ::SendMessageW(hWnd, message, keys, MAKELPARAM(at.x, at.y));
    }
    void Click(HWND hWnd, POINT at, bool right) {
        Mouse(hWnd, WM_MOUSEMOVE, at);
        Mouse(hWnd, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, at, right ? MK_RBUTTON : MK_LBUTTON);
        Mouse(hWnd, right ? WM_RBUTTONUP : WM_LBUTTONUP, at);
        skin_test::PumpFor(20);
    }
    // The device list scrolled with its arrows as the benchmark scrolls it.
    void ScrollListTo(int downs) {
        for (; listDowns > downs; --listDowns) {
            Click(dialog->m_hWnd, layout.scrollUp, false);
        }
        for (; listDowns < downs; ++listDowns) {
            Click(dialog->m_hWnd, layout.scrollDown, false);
        }
    }
    // The page's jack menu item clicked, as the benchmark reaches it.
    bool SwitchTo(const PageTarget& target) {
        ScrollListTo(target.scrollDowns);
        Click(dialog->m_hWnd, target.buttonPoint, target.viaJackMenu);
        if (target.viaJackMenu) {
            CxSkinMenu* pMenu = nullptr;
            ::EnumThreadWindows(
                ::GetCurrentThreadId(),
                [](HWND hWnd, LPARAM param) -> BOOL {
                    auto* pFound = dynamic_cast<CxSkinMenu*>(CWnd::FromHandlePermanent(hWnd));
                    if (pFound != nullptr && ::IsWindowVisible(hWnd)) {
                        *reinterpret_cast<CxSkinMenu**>(param) = pFound;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&pMenu));
            if (pMenu == nullptr) {
                return false;
            }
            Click(pMenu->m_hWnd, target.itemPoint, false);
        }
        skin_test::PumpFor(50);
        return dialog->handler->GetCurrentPageName() == target.page;
    }

    MainLayout layout;
    TempFolder data;
    std::unique_ptr<MainWindowSession> session;
    std::unique_ptr<CProbeMainWindow> dialog;
    std::unique_ptr<ShadowPicture> shadow;
    int listDowns = 0;
};

TEST_F(WindowPushes, TheScreenUpdatedOnlyWherePushedIsAWholeRedrawOnEveryPage) {
    StartShadow();
    const POINT away{layout.windowSize.cx / 2, 12};
    for (const PageTarget& target : layout.pages) {
        const std::string page = Narrow(target.page);
        ScrollListTo(target.scrollDowns);
        // A hover onto the device button and off it again redraws the button alone.
        const size_t before = shadow->Pushes(), wholeBefore = shadow->WholePushes();
        Mouse(dialog->m_hWnd, WM_MOUSEMOVE, target.buttonPoint);
        Mouse(dialog->m_hWnd, WM_MOUSEMOVE, away);
        EXPECT_EQ(shadow->WholePushes(), wholeBefore) << "a hover pushed the whole window (" << page << ")";
        EXPECT_GT(shadow->Pushes(), before) << "a hover pushed nothing (" << page << ")";
        ExpectShadowIsTheWindow("hovers over the button of " + page);
        if (dialog->handler->GetCurrentPageName() != target.page) {
            ASSERT_TRUE(SwitchTo(target)) << page;
            ExpectShadowIsTheWindow("the switch to " + page);
        }
    }
    // A change of transparency pushes the whole window.
    const size_t whole = shadow->WholePushes();
    dialog->SetOpacity(30, TRUE);
    skin_test::PumpFor(30);
    EXPECT_GT(shadow->WholePushes(), whole);
    ExpectShadowIsTheWindow("a change of transparency");
    EXPECT_EQ(dialog->GetLastBlend().SourceConstantAlpha, CLayerDialog::AlphaOfTransparency(30));
}

// Gives every document of the skin folder a new write time, so that the next build of each
// reads its file again; the old times come back at the end.
class NewDocumentTimes {
public:
    NewDocumentTimes() = default;
    ~NewDocumentTimes() {
        for (const auto& [path, time] : m_original) {
            SetTime(path, time);
        }
    }
    NewDocumentTimes(const NewDocumentTimes&) = delete;
    NewDocumentTimes& operator=(const NewDocumentTimes&) = delete;

    void Touch() {
        ++m_touches;
        WIN32_FIND_DATAW found{};
        HANDLE find = ::FindFirstFileW((theApp.m_strSkinFolder + L"*.dvl").c_str(), &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        do {
            const std::wstring path = theApp.m_strSkinFolder + found.cFileName;
            const FILETIME original = m_original.emplace(path, found.ftLastWriteTime).first->second;
            ULARGE_INTEGER t{{original.dwLowDateTime, original.dwHighDateTime}};
            t.QuadPart += static_cast<ULONGLONG>(m_touches) * 10000000ULL; // seconds later
            SetTime(path, FILETIME{t.LowPart, t.HighPart});
        } while (::FindNextFileW(find, &found));
        ::FindClose(find);
    }

private:
    static void SetTime(const std::wstring& path, const FILETIME& time) {
        HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::SetFileTime(file, nullptr, nullptr, &time);
            ::CloseHandle(file);
        }
    }

    std::map<std::wstring, FILETIME> m_original;
    int m_touches = 0;
};

// The window as last composed after the page shown was built again (ReloadPages) from its kept
// document, and after it was built again from its file read anew.
struct Rebuilt {
    std::vector<DWORD> kept, read;
};
Rebuilt RebuildPage(CProbeMainWindow& dialog, NewDocumentTimes& documents) {
    Rebuilt pictures;
    dialog.handler->ReloadPages();
    skin_test::PumpFor(30);
    pictures.kept = dialog.GetWindowPixels();
    documents.Touch();
    dialog.handler->ReloadPages();
    skin_test::PumpFor(30);
    pictures.read = dialog.GetWindowPixels();
    return pictures;
}

// Every page the benchmark visits: from its kept document as from its file, pixel for pixel.
TEST_F(WindowPushes, APageFromItsKeptDocumentIsThePageFromItsFile) {
    NewDocumentTimes documents;
    const LONG width = dialog->GetLayerSize().cx;
    for (const PageTarget& target : layout.pages) {
        const std::string page = Narrow(target.page);
        if (dialog->handler->GetCurrentPageName() != target.page) {
            ASSERT_TRUE(SwitchTo(target)) << page;
        }
        const Rebuilt pictures = RebuildPage(*dialog, documents);
        ASSERT_EQ(dialog->handler->GetCurrentPageName(), target.page);
        EXPECT_EQ(Differences(pictures.kept, pictures.read, width), "") << page;
    }
}

// A language change rebuilds the page shown in the new language, from the kept document as from
// the file.
TEST_F(WindowPushes, ALanguageChangeShowsTheNewTextsOnAPageFromItsKeptDocument) {
    NewDocumentTimes documents;
    const LONG width = dialog->GetLayerSize().cx;
    const std::vector<DWORD> english = dialog->GetWindowPixels();
    ASSERT_TRUE(theApp.LoadLanguageResources(L"de-DE"));
    const Rebuilt german = RebuildPage(*dialog, documents);
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    EXPECT_NE(Differences(english, german.kept, width), "") << "the page still shows the English texts";
    EXPECT_EQ(Differences(german.kept, german.read, width), "");
}

} // namespace
