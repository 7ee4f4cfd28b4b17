// Helpers of the slider and text box tests: a shown skinned dialog with a handler that records
// what the controls report, a message pump that runs the dialog's message filter, and
// synthetic input.
#pragma once

#include "dialog_fixture.h"
#include "handler_stub.h"
#include "skin_test_ids.h"

#include "skin/SkinCtrl.h"
#include "skin/SkinDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skin_test {

struct SliderCall {
    std::wstring name;
    float value;
    int flag;
};

class RecordingHandler : public StubHandler {
public:
    BOOL OnSliderChanged(const std::wstring& name, float value, int flag) override {
        sliderCalls.push_back({name, value, flag});
        return TRUE;
    }
    BOOL OnTextChanged(const std::wstring& name, const std::wstring& text) override {
        events.push_back(L"changed " + name + L" " + text);
        return 0;
    }
    BOOL OnTextBoxMenu(const std::wstring& name) override {
        events.push_back(L"menu " + name);
        return TRUE;
    }
    BOOL OnCaretTimer(const std::wstring& name) override {
        caretTicks.push_back(::GetCurrentThreadId());
        // As the page handlers do: have the box redrawn on the UI thread.
        if (pRedraw != nullptr) {
            pRedraw->Invalidate(FALSE);
        }
        (void)name;
        return TRUE;
    }
    BOOL OnTextBoxKillFocus(const std::wstring& name, const std::wstring& text) override {
        events.push_back(L"killfocus " + name + L" " + text);
        return TRUE;
    }

    std::vector<SliderCall> sliderCalls;
    std::vector<std::wstring> events;
    std::vector<DWORD> caretTicks;
    CLayerWnd* pRedraw = nullptr;
};

// Runs every queued message through the windows' message filters, as the modal loop does.
inline void PumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

// Pumps for about nMilliseconds, or until done() holds.
template <class F>
inline bool PumpUntil(DWORD nMilliseconds, F&& done) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        PumpMessages();
        if (done()) {
            return true;
        }
        if (::GetTickCount() - start >= nMilliseconds) {
            return false;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline void PumpFor(DWORD nMilliseconds) {
    PumpUntil(nMilliseconds, [] { return false; });
}

// A skinned dialog that keeps its focus and capture layers when another program's window is
// activated (test programs run side by side), and otherwise behaves as the product's.
class HostDialog : public CxSkinDialog {
protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) {
            return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
        }
        return CxSkinDialog::WindowProc(message, wParam, lParam);
    }
};

// A shown skinned popup of w x h at (x, y) on screen, with a recording handler attached.
class ControlHost : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create(IDD_SKIN_TEST_POPUP, nullptr));
        dlg.SetDialogSize(320, 160);
        ASSERT_TRUE(dlg.BuildBackground());
        ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 100, 100, 320, 160, SWP_SHOWWINDOW);
        handler = new RecordingHandler;
        dlg.SetHandler(handler);
        PumpMessages();
    }
    void TearDown() override {
        if (dlg.m_hWnd != nullptr) {
            dlg.DestroyWindow();
        }
        PumpMessages();
    }
    CxSkinObject* DialogObject() { return static_cast<CxSkinObject*>(&dlg); }
    LRESULT Send(UINT message, WPARAM wParam, int x, int y) {
        return ::SendMessageW(dlg.m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    // The message as the modal loop hands it to the dialog's filter; TRUE when consumed.
    BOOL Filter(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        MSG msg{dlg.m_hWnd, message, wParam, lParam, 0, {0, 0}};
        return dlg.PreTranslateMessage(&msg);
    }
    // Typed characters as WM_CHAR through the filter.
    void Type(const std::wstring& text) {
        for (wchar_t c : text) {
            Filter(WM_CHAR, c);
        }
    }
    // The thread's view of Shift and Ctrl, as GetKeyState reads it.
    static void SetModifiers(bool bShift, bool bCtrl) {
        BYTE keys[256] = {};
        ::GetKeyboardState(keys);
        keys[VK_SHIFT] = bShift ? 0x80 : 0;
        keys[VK_CONTROL] = bCtrl ? 0x80 : 0;
        ::SetKeyboardState(keys);
    }

    HostDialog dlg;
    RecordingHandler* handler = nullptr; // released by the dialog
    TempFolder temp;
};

inline LPARAM PointParam(int x, int y) { return MAKELPARAM(x, y); }

// A left click at the centre of the control (the dialog's client coordinates), as the user
// gives it: a move there, the button down and up. Only a control the user can see is clicked: a
// press on a hidden one lands on the dialog's background, which starts the window's move loop,
// and that loop waits for a real button release the test cannot give.
inline void ClickControl(CxSkinDialog& dialog, CxSkinCtrl* pCtrl) {
    ASSERT_NE(pCtrl, nullptr);
    for (CLayerWnd* pLayer = pCtrl; pLayer != nullptr; pLayer = pLayer->GetParentLayer()) {
        const std::wstring& name = pLayer->GetName();
        ASSERT_TRUE(pLayer->IsVisible()) << "a click on a control in a hidden layer ("
                                         << std::string(name.begin(), name.end()) << ")";
    }
    RECT r{};
    pCtrl->GetRectInWindow(&r);
    const LPARAM pt = PointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::SendMessageW(dialog.m_hWnd, WM_MOUSEMOVE, 0, pt);
    ::SendMessageW(dialog.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, pt);
    ::SendMessageW(dialog.m_hWnd, WM_LBUTTONUP, 0, pt);
}

inline void SendMouseButton(bool bDown) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = bDown ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &input, sizeof(input));
}

} // namespace skin_test
