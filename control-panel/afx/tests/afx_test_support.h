// Helpers shared by the layer's tests.
#pragma once

#include "afx/afxwin.h"

#include <string>
#include <vector>

namespace afx_test {

// Answers every message box this thread shows while it lives: records its caption and text
// and presses OK. Works through a thread timer, so it acts inside the box's own loop.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    struct Box {
        std::wstring caption;
        std::wstring text;
    };
    std::vector<Box> boxes;

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    UINT_PTR timer_ = 0;
};

// A hidden popup of the layer's default class, owned by hWndOwner.
BOOL CreatePopup(CWnd& wnd, HWND hWndOwner = nullptr);

// Dispatches what waits in this thread's queue, without waiting.
void PumpPending();

// Log lines of the tests that record call order.
std::string Narrow(const std::wstring& s);

} // namespace afx_test
