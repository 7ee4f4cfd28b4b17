// The stand-in HID library: opening for the headset's ids, the switch's feature report and the
// button's notification.

#include "StandInTesting.h"
#include "TrusketApi.h"

#include <gtest/gtest.h>

#include <array>

using namespace standin_testing;

namespace {

// Exercises the HID library the way a host program would: its exports are looked up by name in the
// staged DLL, and a popup window receives the button codes that the library's own thread posts.
// The fixture binds Pemblor first, because opening compares the caller's ids with those Pemblor
// reports. Hook commands play the device's side, such as a press or a switch that changes by
// itself, while the tests call the exports and pump messages to see the outcome.
constexpr uint16_t kVendor = 0x2E4A;
constexpr uint16_t kProduct = 0x0417;

// A missing export yields a null pointer here; SetUp checks all seven pointers in one assertion.
template <typename Fn>
Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Notifications {
    std::vector<WPARAM> codes;
};

// Messages sent while the window is being created arrive before SetUp has stored the user data, so
// the pointer is read only for the notification message.
LRESULT CALLBACK NotifyProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kTrusketNotifyMessage) {
        reinterpret_cast<Notifications*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))->codes.push_back(wp);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

class TrusketTest : public ::testing::Test {
protected:
    // A failed assertion ends SetUp early and skips the test body, but TearDown still runs, which
    // is why it checks each handle.
    void SetUp() override {
        ASSERT_TRUE(pemblor.bound);
        hid = LoadLibraryW((InstallFolder() + L"Driver\\HIDDLL\\Trusket_X64.dll").c_str());
        ASSERT_NE(hid, nullptr);
        Init = Bind<PFN_TrusketInit>(hid, "TrusketInit");
        Enable = Bind<PFN_TrusketFunctionEnableControl>(hid, "TrusketFunctionEnableControl");
        SetOutputReport = Bind<PFN_TrusketSetOutputReport>(hid, "TrusketSetOutputReport");
        GetInputReport = Bind<PFN_TrusketGetInputReport>(hid, "TrusketGetInputReport");
        SetOutputFeature = Bind<PFN_TrusketSetOutputFeature>(hid, "TrusketSetOutputFeature");
        GetInputFeature = Bind<PFN_TrusketGetInputFeature>(hid, "TrusketGetInputFeature");
        Close = Bind<PFN_TrusketClose>(hid, "TrusketClose");
        ASSERT_TRUE(Init && Enable && SetOutputReport && GetInputReport && SetOutputFeature && GetInputFeature && Close);

        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = NotifyProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TrusketTestWindow";
        // The class stays registered, so in later tests of the same process this call fails; the
        // window assertion below is the check that counts.
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, L"TrusketTestWindow", L"notify", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received));
    }

    // Order matters: Close stops and joins the notification thread before FreeLibrary can unmap
    // the code it runs, and the window goes last. Close also succeeds when a test has already
    // closed the library.
    void TearDown() override {
        if (Close) {
            Close();
        }
        if (hid) {
            FreeLibrary(hid);
        }
        if (window) {
            DestroyWindow(window);
        }
    }

    int32_t HidHook(const std::wstring& command, std::wstring* reply = nullptr) {
        return StandInCommand(hid, "TrusketTestControl", command, reply);
    }

    // Pumps this thread's messages until a notification arrived, or 10 s passed.
    bool PumpUntilNotified(size_t count) {
        // The count is the total since the test began, so a second wait asks for 2.
        ULONGLONG end = GetTickCount64() + 10000;
        while (received.codes.size() < count) {
            ULONGLONG now = GetTickCount64();
            if (now >= end) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            MSG msg;
            // Emptying the whole queue matters, since the wait above wakes only for input that
            // arrived after the last look.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
        }
        return true;
    }

    // The read needs both steps: the output report selects the register, and the buffer passed in
    // must already start with the same two bytes.
    std::array<uint8_t, 32> ReadSwitchReport() {
        std::array<uint8_t, 32> report{0xED, 0x02};
        uint8_t select[2] = {0xED, 0x02};
        EXPECT_NE(SetOutputReport(select, 2), 0);
        EXPECT_NE(GetInputFeature(report.data(), 32), 0);
        return report;
    }

    PemblorSession pemblor;
    HMODULE hid = nullptr;
    HWND window = nullptr;
    Notifications received;
    PFN_TrusketInit Init = nullptr;
    PFN_TrusketFunctionEnableControl Enable = nullptr;
    PFN_TrusketSetOutputReport SetOutputReport = nullptr;
    PFN_TrusketGetInputReport GetInputReport = nullptr;
    PFN_TrusketSetOutputFeature SetOutputFeature = nullptr;
    PFN_TrusketGetInputFeature GetInputFeature = nullptr;
    PFN_TrusketClose Close = nullptr;
};

TEST_F(TrusketTest, OpensOnlyForTheHeadsetsIds) {
    EXPECT_EQ(Init(window, kVendor, 0x0418, 0, 253), 0);
    EXPECT_EQ(Init(window, 0x1234, kProduct, 0, 253), 0);
    EXPECT_EQ(Init(nullptr, kVendor, kProduct, 0, 253), 0);
    uint8_t select[2] = {0xED, 0x02};
    EXPECT_EQ(SetOutputReport(select, 2), 0); // closed
    EXPECT_NE(Init(window, kVendor, kProduct, 0, 253), 0);
    EXPECT_NE(Init(window, kVendor, kProduct, 0, 253), 0); // already open
    std::wstring open;
    HidHook(L"query open", &open);
    EXPECT_EQ(open, L"1");
    Close();
    HidHook(L"query open", &open);
    EXPECT_EQ(open, L"0");

    // Without the headset there is nothing to open.
    ASSERT_EQ(pemblor.Hook(L"device remove"), 0);
    EXPECT_EQ(Init(window, kVendor, kProduct, 0, 253), 0);
}

TEST_F(TrusketTest, TheSwitchFeatureReportRoundTrips) {
    ASSERT_NE(Init(window, kVendor, kProduct, 0, 253), 0);
    // The second and third values each differ from the stored one, so a write that did nothing
    // would show.
    for (uint8_t value : {1, 0, 1}) {
        std::array<uint8_t, 32> write{0xED, 0x02, 0x02, value};
        // The feature write names its register itself; only the read depends on this selection.
        uint8_t select[2] = {0xED, 0x02};
        EXPECT_NE(SetOutputReport(select, 2), 0);
        EXPECT_NE(SetOutputFeature(write.data(), 32), 0);
        // Byte 2 is the write request and reads back as 0: writing ED 02 02 01 gives ED 02 00 01.
        std::array<uint8_t, 32> expected{0xED, 0x02, 0x00, value};
        EXPECT_EQ(ReadSwitchReport(), expected);
    }
    // A switch the device changed itself is read back too.
    ASSERT_EQ(HidHook(L"set switch 0"), 0);
    EXPECT_EQ(ReadSwitchReport()[3], 0);

    // Only the switch register answers, and only whole 32-byte reports.
    uint8_t other[2] = {0xED, 0x05};
    std::array<uint8_t, 32> report{0xED, 0x02};
    ASSERT_NE(SetOutputReport(other, 2), 0);
    // The buffer is well formed, so the refusal comes from register 0x05 being selected.
    EXPECT_EQ(GetInputFeature(report.data(), 32), 0);
    std::array<uint8_t, 32> shortWrite{0xED, 0x02, 0x02, 1};
    EXPECT_EQ(SetOutputFeature(shortWrite.data(), 16), 0);
    std::array<uint8_t, 32> unknown{0xEE, 0x02, 0x02, 1};
    EXPECT_EQ(SetOutputFeature(unknown.data(), 32), 0);
}

TEST_F(TrusketTest, TheButtonPostsItsNotificationToTheWindow) {
    EXPECT_NE(HidHook(L"button"), 0); // not open: no device to press
    ASSERT_NE(Init(window, kVendor, kProduct, 0, 253), 0);
    ASSERT_EQ(HidHook(L"button"), 0);
    ASSERT_TRUE(PumpUntilNotified(1));
    EXPECT_EQ(received.codes[0], 2u);
    std::array<uint8_t, 32> input{};
    // The input report is queued before the notification, so it is there once the message has
    // arrived.
    ASSERT_NE(GetInputReport(input.data(), 32), 0);
    EXPECT_EQ(input[0], 0xED);
    EXPECT_EQ(input[2], 2);
    EXPECT_EQ(GetInputReport(input.data(), 32), 0); // one report per press

    // With the button notification switched off, a press posts nothing.
    ASSERT_NE(Enable(2, 0, nullptr), 0);
    ASSERT_EQ(HidHook(L"button"), 0);
    ASSERT_NE(Enable(2, 1, nullptr), 0);
    ASSERT_EQ(HidHook(L"button 3"), 0);
    ASSERT_TRUE(PumpUntilNotified(2));
    // Codes are posted in press order, so had the disabled press been posted, the second entry
    // would be 2 instead of 3.
    EXPECT_EQ(received.codes, (std::vector<WPARAM>{2, 3}));

    Close();
    EXPECT_NE(HidHook(L"button"), 0);
}

} // namespace
