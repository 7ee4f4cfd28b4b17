/*
 * Exercises four platform services: the message loop with a timer, GDI+ text drawing, a layered
 * window fed from a bitmap in memory, and loading a DLL by full path. The two window tests share
 * one window class, whose procedure records into a WindowLog that the test owns, so the log must
 * outlive the window. The message test gets out of its loop only because the third timer tick
 * posts the quit message.
 */
#include <windows.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include "test_paths.h"

#include <string>
#include <vector>

namespace {

constexpr UINT kPingMessage = WM_APP + 7;

struct WindowLog {
    int pings = 0;
    WPARAM lastParam = 0;
    int timerTicks = 0;
};

LRESULT CALLBACK ProbeWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* log = reinterpret_cast<WindowLog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
    case kPingMessage:
        log->pings++;
        log->lastParam = wp;
        return 0;
    case WM_TIMER:
        // On the third tick the timer is killed by its own id, which WM_TIMER carries in wp, and
        // the quit message ends PumpUntilQuit.
        if (++log->timerTicks == 3) {
            KillTimer(hwnd, wp);
            PostQuitMessage(0);
        }
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

HWND CreateProbeWindow(WindowLog* log, DWORD exStyle = 0) {
    // The static initialiser registers the class once per process. A second registration under the
    // same name would fail, so later windows reuse the stored atom.
    static ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ProbeWndProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"HarnessProbeWindow";
        return RegisterClassExW(&wc);
    }();
    if (!atom) {
        return nullptr;
    }
    HWND hwnd = CreateWindowExW(exStyle, L"HarnessProbeWindow", L"probe", WS_POPUP, 10, 10, 64, 48, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    if (hwnd) {
        // The log is attached only after creation. Messages sent during CreateWindowExW go to the
        // default branch, which never touches the still null pointer.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(log));
    }
    return hwnd;
}

void PumpUntilQuit() {
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

class GdiplusSession {
public:
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        status_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr);
    }
    ~GdiplusSession() {
        if (status_ == Gdiplus::Ok) {
            Gdiplus::GdiplusShutdown(token_);
        }
    }
    Gdiplus::Status status() const { return status_; }

private:
    ULONG_PTR token_ = 0;
    Gdiplus::Status status_;
};


TEST(WineWindowing, PostedMessageAndTimerArriveThroughTheLoop) {
    WindowLog log;
    HWND hwnd = CreateProbeWindow(&log);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(PostMessageW(hwnd, kPingMessage, 42, 0));
    ASSERT_NE(SetTimer(hwnd, 1, 10, nullptr), 0u);
    PumpUntilQuit();
    EXPECT_EQ(log.pings, 1);
    EXPECT_EQ(log.lastParam, 42u);
    EXPECT_EQ(log.timerTicks, 3);
    DestroyWindow(hwnd);
}

TEST(WineGdiplus, TahomaTextChangesArgbPixels) {
    // Declared first so that it is destroyed last: the font family and bitmap must be gone before
    // GdiplusShutdown runs.
    GdiplusSession gdip;
    ASSERT_EQ(gdip.status(), Gdiplus::Ok);
    Gdiplus::FontFamily family(L"Tahoma");
    ASSERT_EQ(family.GetLastStatus(), Gdiplus::Ok) << "Tahoma is not installed in the prefix";

    Gdiplus::Bitmap bitmap(120, 40, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics g(&bitmap);
        g.Clear(Gdiplus::Color(0, 0, 0, 0));
        Gdiplus::Font font(&family, 16, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
        Gdiplus::SolidBrush brush(Gdiplus::Color(255, 255, 255, 255));
        ASSERT_EQ(g.DrawString(L"Telvo", -1, &font, Gdiplus::PointF(2, 2), &brush), Gdiplus::Ok);
    }
    // The bitmap was cleared to alpha 0, so a pixel with any alpha was touched by the text. Each
    // such pixel adds 1.
    int lit = 0;
    for (UINT y = 0; y < bitmap.GetHeight(); ++y) {
        for (UINT x = 0; x < bitmap.GetWidth(); ++x) {
            Gdiplus::Color c;
            bitmap.GetPixel(x, y, &c);
            lit += c.GetAlpha() > 0;
        }
    }
    EXPECT_GT(lit, 50);
}

TEST(WineLayeredWindow, PremultipliedDibUpdatesLayeredWindow) {
    WindowLog log;
    HWND hwnd = CreateProbeWindow(&log, WS_EX_LAYERED);
    ASSERT_NE(hwnd, nullptr);

    const int w = 64, h = 48;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the rows run top-down. At 32 bits a row is 64 * 4 = 256 bytes
    // without padding, so one index can run over all 3072 pixels.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* px = static_cast<UINT32*>(bits);
    for (int i = 0; i < w * h; ++i) {
        // Alpha is 0x80 = 128 and red 0x40 = 64; premultiplied colour may not exceed its alpha.
        px[i] = 0x80400000u; // half-transparent red, premultiplied
    }
    HGDIOBJ old = SelectObject(mem, dib);

    POINT src{0, 0};
    POINT dst{10, 10};
    SIZE size{w, h};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    EXPECT_TRUE(UpdateLayeredWindow(hwnd, screen, &dst, &size, mem, &src, 0, &blend, ULW_ALPHA))
        << "error " << GetLastError();

    // The bitmap has to leave the DC before DeleteObject can free it.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    DestroyWindow(hwnd);
}

TEST(WineModules, ProjectDllLoadsFromTheInstallFolder) {
    std::wstring dir = InstallFolder();
    ASSERT_FALSE(dir.empty()) << "TAC_STAGE_DIR is not set";
    // No separator is added here, so the folder must already end with one.
    std::wstring path = dir + L"harness_probe.dll";
    HMODULE mod = LoadLibraryW(path.c_str());
    ASSERT_NE(mod, nullptr) << "error " << GetLastError();
    auto fn = reinterpret_cast<int (*)(int)>(reinterpret_cast<void*>(GetProcAddress(mod, "ProbeAnswer")));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(20), 41);
    EXPECT_EQ(GetProcAddress(mod, "NoSuchExport"), nullptr);
    FreeLibrary(mod);
}

} // namespace
