// A skinned dialog with a recording handler, controls placed in it, synthetic mouse input
// and pixel reads of the composed frame.
#pragma once

#include "../dialog_fixture.h"
#include "../handler_stub.h"

#include "skin/SkinCtrl.h"
#include "skin/LayerDialog.h"
#include "skin/SkinDialog.h"

#include <windows.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace controls_test {

constexpr UINT kDialogTemplate = 201;

inline std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// Logs every button and static report as "<what> <name>".
class RecordingHandler : public StubHandler {
public:
    explicit RecordingHandler(std::vector<std::string>& log) : m_log(log) {}
    BOOL OnButtonClick(const std::wstring& name) override {
        m_log.push_back("click " + Narrow(name));
        if (onClick) {
            onClick(name);
        }
        return FALSE;
    }
    BOOL OnButtonRClick(const std::wstring& name) override { return Log("rclick", name); }
    BOOL OnButtonDblClick(const std::wstring& name) override { return Log("dblclick", name); }
    BOOL OnButtonHover(const std::wstring& name) override { return Log("hover", name); }
    void OnStaticColorPicked(const std::wstring& name, COLORREF colour) override {
        char text[16];
        snprintf(text, sizeof text, "%06lX", static_cast<unsigned long>(colour));
        m_log.push_back("pick " + Narrow(name) + " " + text);
    }
    void OnStaticClick(const std::wstring& name, BOOL bPicking) override {
        m_log.push_back("staticclick " + Narrow(name) + " " + std::to_string(bPicking));
    }
    void OnComboSelChanged(const std::wstring& name, int nIndex) override {
        m_log.push_back("combo " + Narrow(name) + " " + std::to_string(nIndex));
        if (onCombo) {
            onCombo(name, nIndex);
        }
    }
    std::function<void(const std::wstring&)> onClick;
    std::function<void(const std::wstring&, int)> onCombo;

private:
    BOOL Log(const char* what, const std::wstring& name) {
        m_log.push_back(std::string(what) + " " + Narrow(name));
        return FALSE;
    }
    std::vector<std::string>& m_log;
};

// A container control, as a panel is for the controls inside it.
class TestPanel : public CxSkinCtrl {
public:
    BOOL IsContainer() override { return TRUE; }
};

// A control that counts its draws.
template <class Control>
class Counting : public Control {
public:
    void Draw(CDC* pDC, const RECT* lpClip) override {
        ++draws;
        Control::Draw(pDC, lpClip);
    }
    int draws = 0;
};

// Opaque colours that tell the images apart.
constexpr Gdiplus::ARGB kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF,
                        kYellow = 0xFFFFFF00, kCyan = 0xFF00FFFF, kMagenta = 0xFFFF00FF, kWhite = 0xFFFFFFFF,
                        kGrey = 0xFF808080, kOrange = 0xFFFF8000;

class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(kDialogTemplate, nullptr));
        // An opaque black background, so that whatever a control draws shows.
        dlg.SetBackgroundImage(skin_test::WritePng(folder, L"bg.png", 240, 160, kBlack, kBlack).c_str());
        dlg.SetDialogSize(240, 160);
        ASSERT_TRUE(dlg.BuildBackground());
        handler = new RecordingHandler(log);
        dlg.SetHandler(handler);
    }
    void TearDown() override {
        dlg.DestroyChildren();
        if (dlg.m_hWnd != nullptr) {
            dlg.DestroyWindow();
        }
    }

    IxSkinObject* Root() { return &dlg; }
    // A w x h PNG of one colour in the test's folder.
    std::wstring Png(const std::wstring& name, Gdiplus::ARGB colour, int w = 40, int h = 20) {
        return skin_test::WritePng(folder, name, w, h, colour, colour);
    }

    // Places c at r under parent (the dialog by default) with a name, as the markup does.
    template <class T>
    T* Place(T* c, const std::wstring& name, RECT r, IxSkinObject* parent = nullptr) {
        IxSkinCtrl* markup = c;
        markup->SetName(name);
        markup->SetLeft(r.left);
        markup->SetTop(r.top);
        markup->SetWidth(r.right - r.left);
        markup->SetHeight(r.bottom - r.top);
        IxSkinObject* object = static_cast<CxSkinObject*>(c);
        object->SetID(10001);
        object->SetParent(parent != nullptr ? parent : Root());
        EXPECT_TRUE(object->Create());
        return c;
    }

    LRESULT Send(UINT message, int x, int y, WPARAM wParam = 0) {
        return ::SendMessageW(dlg.m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    void Click(int x, int y) {
        Send(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(WM_LBUTTONUP, x, y);
    }
    // The client point on screen.
    POINT OnScreen(int x, int y) {
        POINT pt{x, y};
        ::ClientToScreen(dlg.m_hWnd, &pt);
        return pt;
    }
    // The composed frame's pixel (premultiplied ARGB) after a full composition.
    DWORD Pixel(int x, int y) {
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        return skin_test::PixelAt(dlg, x, y);
    }
    // Dispatches whatever the calling thread's queue holds.
    static void Pump() {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }

    std::vector<std::string> log;
    TempFolder folder;
    CxSkinDialog dlg;
    RecordingHandler* handler = nullptr;
};

// Saves the dialog's composed frame as a PNG, through a temporary file in the same folder.
inline bool SaveFrame(CLayerDialog& dialog, const std::wstring& path) {
    dialog.CLayerDialog::InvalidateRect(nullptr, TRUE);
    std::vector<DWORD> pixels = dialog.GetWindowPixels();
    const SIZE size = dialog.GetLayerSize();
    Gdiplus::Bitmap bitmap(size.cx, size.cy, size.cx * 4, PixelFormat32bppPARGB,
                           reinterpret_cast<BYTE*>(pixels.data()));
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    const std::wstring temp = path + L".tmp";
    if (bitmap.Save(temp.c_str(), &png, nullptr) != Gdiplus::Ok) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return ::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

} // namespace controls_test
