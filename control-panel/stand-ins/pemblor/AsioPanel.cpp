// The ASIO driver's control panel: a small window owned by the caller's main window, on the
// caller's thread (its message loop serves it).

#include "Library.h"

#include <algorithm>
#include <vector>

namespace pemblor {

namespace {

constexpr wchar_t kClassName[] = L"PemblorAsioPanel";
constexpr wchar_t kTitle[] = L"Telvo TLV417 ASIO Control Panel";
constexpr int kOkButton = IDOK;

standin::SrwLock g_WindowsLock; // never held across a window call
std::vector<HWND> g_Windows;

struct Owner {
    DWORD thread;
    HWND found;
};

BOOL CALLBACK FindThreadWindow(HWND hwnd, LPARAM param) {
    auto* owner = reinterpret_cast<Owner*>(param);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    // Panels are passed over so that a panel never becomes the owner of another one.
    if (lstrcmpW(cls, kClassName) == 0) {
        return TRUE;
    }
    // The first window found is kept until a visible one turns up to replace a hidden one. The
    // enumeration runs to its end because a visible window may come late.
    if (!owner->found || (IsWindowVisible(hwnd) && !IsWindowVisible(owner->found))) {
        owner->found = hwnd;
    }
    return TRUE;
}

// The caller's main window: the root owner of its active window, else of one of its thread's
// top-level windows (a visible one first).
HWND CallerMainWindow() {
    // GetActiveWindow sees only the calling thread's windows, so it gives null while that thread
    // has no active window.
    HWND candidate = GetActiveWindow();
    if (!candidate) {
        Owner owner{GetCurrentThreadId(), nullptr};
        EnumThreadWindows(owner.thread, FindThreadWindow, reinterpret_cast<LPARAM>(&owner));
        candidate = owner.found;
    }
    // Follows parents and owners to the top, so a call from a dialog finds the window that owns
    // the dialog.
    return candidate ? GetAncestor(candidate, GA_ROOTOWNER) : nullptr;
}

// Keeps g_Windows in step with the panels that exist: a handle enters on creation and leaves with
// the window's last message.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
        HINSTANCE instance = create->hInstance;
        const auto* text = static_cast<const wchar_t*>(create->lpCreateParams);
        CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE, 12, 12, 330, 60, hwnd, nullptr, instance, nullptr);
        CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 262, 84, 80, 26, hwnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkButton)), instance, nullptr);
        // Taken only after the child windows exist, because creating them sends messages.
        standin::LockGuard guard(g_WindowsLock);
        g_Windows.push_back(hwnd);
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wp) == kOkButton) {
            DestroyWindow(hwnd);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    // WM_NCDESTROY also arrives when the owner is destroyed and takes the panel with it, so the
    // list holds no dead handle.
    case WM_NCDESTROY: {
        standin::LockGuard guard(g_WindowsLock);
        g_Windows.erase(std::remove(g_Windows.begin(), g_Windows.end(), hwnd), g_Windows.end());
        break;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

HINSTANCE Instance() {
    return standin::ThisModule();
}

bool RegisterPanelClass() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    // The class outlives its windows, and registering the same name again would fail, so an
    // existing one is reused.
    if (GetClassInfoExW(Instance(), kClassName, &existing)) {
        return true;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PanelProc;
    wc.hInstance = Instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
}

std::vector<HWND> Windows() {
    // Returns a copy, so the lock is free before callers touch a window. DestroyWindow runs
    // PanelProc on the same thread, which takes this lock; an SRW lock is not recursive and would
    // deadlock.
    standin::LockGuard guard(g_WindowsLock);
    return g_Windows;
}

} // namespace

// Opens at most one panel per calling thread. A panel that the thread already has is restored and
// raised instead, and that also counts as success.
int32_t OpenAsioPanel(const GUID& asioDriver) {
    for (HWND open : Windows()) {
        if (GetWindowThreadProcessId(open, nullptr) == GetCurrentThreadId()) {
            if (IsIconic(open)) {
                ShowWindow(open, SW_RESTORE);
            }
            SetWindowPos(open, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            return 0;
        }
    }
    if (!RegisterPanelClass()) {
        return kErrFault;
    }
    HWND owner = CallerMainWindow();
    RECT area{0, 0, 360, 150};
    AdjustWindowRectEx(&area, WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
    // The size is taken as a difference because the adjusted rectangle usually starts at negative
    // coordinates.
    int width = area.right - area.left, height = area.bottom - area.top;
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    RECT ownerRect;
    if (owner && GetWindowRect(owner, &ownerRect)) {
        // Centres the panel on its owner: an owner from 100 to 900 and a panel 400 wide give x =
        // (100 + 900 - 400) / 2 = 300. Without an owner the system chooses the place.
        x = (ownerRect.left + ownerRect.right - width) / 2;
        y = (ownerRect.top + ownerRect.bottom - height) / 2;
    }
    std::wstring text = L"ASIO driver " + GuidText(asioDriver) + L"\nBuffer size: 512 samples\nSample rate: 48000 Hz";
    // PanelProc uses the text only during WM_CREATE, inside this call, so a local string lives
    // long enough.
    HWND panel = CreateWindowExW(WS_EX_DLGMODALFRAME, kClassName, kTitle, WS_CAPTION | WS_SYSMENU, x, y, width, height,
                                 owner, nullptr, Instance(), text.data());
    if (!panel) {
        return kErrFault;
    }
    // Shown above its owner without taking the focus from the caller's window.
    ShowWindow(panel, SW_SHOWNA);
    return 0;
}

void CloseAsioPanels() {
    for (HWND open : Windows()) {
        // Only the thread that created a window can destroy it. Another thread's panel is sent
        // WM_CLOSE, and SendMessageW waits until that thread has handled it.
        if (GetWindowThreadProcessId(open, nullptr) == GetCurrentThreadId()) {
            DestroyWindow(open);
        } else {
            SendMessageW(open, WM_CLOSE, 0, 0);
        }
    }
    // A class cannot be unregistered while it has windows. One registered by a DLL is not removed
    // when the DLL unloads, so it would keep pointing to a PanelProc that is gone.
    if (Windows().empty()) {
        UnregisterClassW(kClassName, Instance());
    }
}

size_t AsioPanelCount() {
    return Windows().size();
}

} // namespace pemblor
