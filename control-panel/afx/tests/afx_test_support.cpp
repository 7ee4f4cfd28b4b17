/*
 * Lets tests run message boxes unattended, make small windows and drain the queue. While a
 * MessageBoxCatcher lives, its timer fires inside the box's own message loop, searches the
 * thread's windows for a visible dialog, stores its caption and text, and posts OK. The callbacks
 * reach the catcher through g_catcher, so only one may live at a time.
 */
#include "afx_test_support.h"

namespace afx_test {

namespace {

MessageBoxCatcher* g_catcher = nullptr;

BOOL CALLBACK CollectStatic(HWND hWnd, LPARAM lParam) {
    wchar_t cls[32] = {};
    ::GetClassNameW(hWnd, cls, 32);
    if (lstrcmpiW(cls, L"Static") == 0) {
        wchar_t text[600] = {};
        ::GetWindowTextW(hWnd, text, 600);
        // Appends, so the texts of several static controls run together in enumeration order with
        // nothing between them.
        auto* out = reinterpret_cast<std::wstring*>(lParam);
        *out += text;
    }
    return TRUE;
}

BOOL CALLBACK AnswerBox(HWND hWnd, LPARAM) {
    wchar_t cls[32] = {};
    ::GetClassNameW(hWnd, cls, 32);
    // This is the system's dialog class, so a visible CDialog on this thread would be answered
    // too, not just a message box.
    if (lstrcmpW(cls, L"#32770") != 0 || !::IsWindowVisible(hWnd)) {
        return TRUE;
    }
    MessageBoxCatcher::Box box;
    wchar_t caption[256] = {};
    ::GetWindowTextW(hWnd, caption, 256);
    box.caption = caption;
    ::EnumChildWindows(hWnd, CollectStatic, reinterpret_cast<LPARAM>(&box.text));
    g_catcher->boxes.push_back(box);
    ::PostMessageW(hWnd, WM_COMMAND, IDOK, 0);
    // Ends the enumeration, so one tick answers at most one box.
    return FALSE;
}

} // namespace

MessageBoxCatcher::MessageBoxCatcher() {
    g_catcher = this;
    // Without a window the system picks the timer id, which the destructor needs to stop it.
    timer_ = ::SetTimer(nullptr, 0, 20, &MessageBoxCatcher::OnTimer);
}

MessageBoxCatcher::~MessageBoxCatcher() {
    ::KillTimer(nullptr, timer_);
    g_catcher = nullptr;
}

void CALLBACK MessageBoxCatcher::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_catcher != nullptr) {
        ::EnumThreadWindows(::GetCurrentThreadId(), AnswerBox, 0);
    }
}

BOOL CreatePopup(CWnd& wnd, HWND hWndOwner) {
    return wnd.CreateEx(0, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, 20, 20, hWndOwner, nullptr);
}

void PumpPending() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

std::string Narrow(const std::wstring& s) {
    std::string out;
    for (wchar_t c : s) {
        // Replaces each UTF-16 unit from 128 up, so a character stored as a surrogate pair becomes
        // two question marks.
        out += c < 128 ? static_cast<char>(c) : '?';
    }
    return out;
}

} // namespace afx_test
