// The side-panel switch of the real main dialog, clicked with the mouse through the system's
// input queue: what the screen shows at the side panel's place after each flip, with
// Direct3D and with the layer animation, and which panel's controls take the clicks.
#include "main_dialog_fixture.h"

#include "MainHandler.h"

#include "skin/PanelFlip3D.h"

#include <vector>

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The X server's picture of a rectangle of the screen (screen coordinates), what the user sees:
// taken with xwd, which Wine starts as a Unix program (without waiting for it: the picture is
// moved into place when complete); 0x00RRGGBB, top row first. Empty when it could not be taken.
std::vector<DWORD> ScreenPixels(const RECT& r) {
    static int s_count = 0;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    const std::string name =
        "/tmp/tac-side-panel-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++s_count) + ".bmp";
    const std::string command = "start.exe /unix /bin/sh -c \"xwd -root -silent | convert xwd:- -crop " +
                                std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(r.left) + "+" +
                                std::to_string(r.top) + " +repage BMP3:" + name + ".part && mv " + name + ".part " +
                                name + "\"";
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return {};
    }
    ::WaitForSingleObject(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    std::wstring file = L"Z:" + std::wstring(name.begin(), name.end());
    for (wchar_t& c : file) {
        c = c == L'/' ? L'\\' : c;
    }
    for (int i = 0; i < 300 && ::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
        ::Sleep(50);
    }
    std::vector<DWORD> pixels;
    {
        Gdiplus::Bitmap picture(file.c_str());
        if (picture.GetLastStatus() == Gdiplus::Ok && static_cast<int>(picture.GetWidth()) == w &&
            static_cast<int>(picture.GetHeight()) == h) {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    Gdiplus::Color colour;
                    picture.GetPixel(x, y, &colour);
                    pixels.push_back(colour.GetValue() & 0xFFFFFF);
                }
            }
        }
    }
    ::DeleteFileW(file.c_str());
    return pixels;
}

// The share of pixels (0..1) whose colours differ by more than a little.
double Difference(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 1.0;
    }
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (int shift : {0, 8, 16}) {
            const int ca = static_cast<int>((a[i] >> shift) & 0xFF);
            const int cb = static_cast<int>((b[i] >> shift) & 0xFF);
            if (ca - cb > 8 || cb - ca > 8) {
                ++differing;
                break;
            }
        }
    }
    return static_cast<double>(differing) / static_cast<double>(a.size());
}

// Skinned dialogs that open modally over the main window: each is noted and cancelled, so that
// a click that opens one fails the test instead of holding it.
class ModalWatch {
public:
    explicit ModalWatch(HWND hMain) {
        s_hMain = hMain;
        s_opened = 0;
        m_timer = ::SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR, DWORD) {
            HWND hActive = ::GetActiveWindow();
            if (hActive != nullptr && hActive != s_hMain && ::IsWindowVisible(hActive)) {
                ++s_opened;
                ::PostMessageW(hActive, WM_COMMAND, IDCANCEL, 0);
            }
        });
    }
    ~ModalWatch() { ::KillTimer(nullptr, m_timer); }
    static int Opened() { return s_opened; }

private:
    UINT_PTR m_timer;
    static inline HWND s_hMain = nullptr;
    static inline int s_opened = 0;
};

class SidePanel : public MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        attachHandler = false; // the program's own main window handler
    }
    void TearDown() override {
        CPanelFlip3D::SetCreateDeviceHook(nullptr);
        MainDialog::TearDown();
    }
    void OpenMain() {
        Open();
        ASSERT_NE(dlg, nullptr);
        main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
        ASSERT_NE(main, nullptr);
        ::SetWindowPos(dlg->m_hWnd, HWND_TOPMOST, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        ::SetForegroundWindow(dlg->m_hWnd);
        skin_test::PumpFor(300);
    }
    // A control's rectangle on the screen.
    RECT OnScreen(const wchar_t* name) {
        RECT r{};
        CxSkinCtrl* pCtrl = main->FindMainControl(name);
        EXPECT_NE(pCtrl, nullptr);
        if (pCtrl != nullptr) {
            pCtrl->GetRectInWindow(&r);
        }
        RECT window{};
        ::GetWindowRect(dlg->m_hWnd, &window);
        ::OffsetRect(&r, window.left, window.top);
        return r;
    }
    // A press and release of the left button at a control's centre, through the input queue.
    static void QueueClick(const RECT& r) {
        ::SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        skin_test::SendMouseButton(true);
        skin_test::SendMouseButton(false);
    }
    void Click(const wchar_t* name) {
        QueueClick(OnScreen(name));
        skin_test::PumpFor(150);
    }
    // The mouse over the title, clear of every control of the side panel.
    void MoveAway() {
        const RECT logo = OnScreen(L"BtnMainLogo");
        ::SetCursorPos(logo.right + 60, (logo.top + logo.bottom) / 2);
        skin_test::PumpFor(100);
    }

    CMainHandler* main = nullptr;
};

// Each click flips the panel on the screen, both ways; only the panel shown takes clicks, and a
// click that arrives while the flip plays is dropped.
HRESULT RefuseDevice(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) {
    return E_FAIL;
}

// Each click flips the panel on the screen, both ways, to the picture an immediate switch
// gives; only the panel shown takes clicks, and a click that arrives while the flip plays is
// dropped.
TEST_F(SidePanel, TheSwitchShowsTheOtherPanelOnTheScreenAndOnlyItTakesClicks) {
    const struct {
        const char* path;
        CPanelFlip3D::CreateDeviceFn createDevice;
    } cases[] = {{"Direct3D flip", nullptr}, {"layer animation", &RefuseDevice}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CPanelFlip3D::SetCreateDeviceHook(c.createDevice);
        OpenMain();
        ASSERT_EQ(main->GetSidePanel(), 1u);
        const RECT place = OnScreen(L"PanelStatus");
        const RECT add = OnScreen(L"AddProfile");
        // The two pictures of the place, shown without animation; the mouse away from both.
        MoveAway();
        const std::vector<DWORD> status = ScreenPixels(place);
        ASSERT_EQ(status.size(), static_cast<size_t>((place.right - place.left) * (place.bottom - place.top)));
        main->SwitchPanel(2, FALSE);
        skin_test::PumpFor(100);
        const std::vector<DWORD> profile = ScreenPixels(place);
        main->SwitchPanel(1, FALSE);
        skin_test::PumpFor(100);
        ASSERT_LT(Difference(ScreenPixels(place), status), 0.01);
        ASSERT_GT(Difference(profile, status), 0.1);
        ModalWatch watch(dlg->m_hWnd);

        // To the profile panel; a click queued behind the switch's lands during the flip.
        QueueClick(OnScreen(L"PanelSwitchButton"));
        QueueClick(add);
        skin_test::PumpFor(150);
        MoveAway();
        EXPECT_EQ(main->GetSidePanel(), 2u);
        EXPECT_EQ(ModalWatch::Opened(), 0);
        EXPECT_LT(Difference(ScreenPixels(place), profile), 0.01);
        // The profile panel's add button takes a click now.
        Click(L"AddProfile");
        skin_test::PumpUntil(2000, [] { return ModalWatch::Opened() > 0; });
        EXPECT_EQ(ModalWatch::Opened(), 1);

        // Back to the status panel; the add button's place takes no click.
        Click(L"PanelSwitchButton");
        EXPECT_EQ(main->GetSidePanel(), 1u);
        MoveAway();
        EXPECT_LT(Difference(ScreenPixels(place), status), 0.01);
        QueueClick(add);
        skin_test::PumpFor(400);
        EXPECT_EQ(ModalWatch::Opened(), 1);
        EXPECT_FALSE(dlg->IsInputBlocked());

        if (c.createDevice == nullptr) {
            // The path under test was the flip: Direct3D runs here.
            CPanelFlip3D probe;
            probe.SetPanels(main->FindMainControl(L"PanelStatus"), main->FindMainControl(L"PanelProfile"));
            EXPECT_TRUE(probe.Init());
        }
        Close();
    }
}

} // namespace
