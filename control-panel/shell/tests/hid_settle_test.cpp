// The main dialog's start: the window is built in one composition, and the headset's HID open
// settles meanwhile: the window is built and shown while the device settles after TrusketInit,
// and the switch exchange follows the settle; a removal, an arrival or the window's end during
// the settle leave no exchange with a closed device and no open library behind.
#include "main_dialog_fixture.h"

#include "MainHandler.h"

#include "skin/FrameTrace.h"

#include <string>

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

constexpr long long kSettleMs = 500;

// A frame trace of this process, in place before the first window is pushed (the trace is
// looked for once per process).
struct FrameTraceMapping : testing::Environment {
    void SetUp() override {
        const wchar_t* name = L"ShellHidSettleTestsFrameTrace";
        const DWORD bytes = static_cast<DWORD>(sizeof(FrameTraceHeader) + sizeof(FrameTraceRecord) * kCapacity);
        handle = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name);
        ASSERT_NE(handle, nullptr);
        header = static_cast<FrameTraceHeader*>(::MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        ASSERT_NE(header, nullptr);
        header->magic = kFrameTraceMagic;
        header->capacity = kCapacity;
        ::SetEnvironmentVariableW(L"TAC_FRAME_TRACE", name);
        ASSERT_TRUE(frame_trace::Enabled());
    }
    // The pushes of window recorded from record `from` on.
    size_t PresentsOf(HWND window, LONG64 from) const {
        size_t n = 0;
        const auto* records = reinterpret_cast<const FrameTraceRecord*>(header + 1);
        for (LONG64 i = from; i < header->next; ++i) {
            const FrameTraceRecord& r = records[static_cast<uint64_t>(i) % kCapacity];
            n += r.event == static_cast<uint32_t>(FrameTraceEvent::Present) &&
                 r.window == reinterpret_cast<uintptr_t>(window);
        }
        return n;
    }
    static constexpr uint32_t kCapacity = 4096;
    HANDLE handle = nullptr;
    FrameTraceHeader* header = nullptr;
};
FrameTraceMapping* const g_trace =
    static_cast<FrameTraceMapping*>(testing::AddGlobalTestEnvironment(new FrameTraceMapping));

class HidSettle : public MainDialog {
protected:
    // Creates the dialog without pumping: the settle timer cannot have run yet.
    void Create() {
        dlg = std::make_unique<CVeltraneDlg>(nullptr);
        theApp.m_pMainWnd = dlg.get();
        ASSERT_TRUE(dlg->Create(IDD_MAIN_DIALOG, nullptr));
    }
    // The device initialised and waiting: no exchange has reached it yet.
    void ExpectSettling() {
        EXPECT_TRUE(Driver()->IsHidSettling());
        EXPECT_FALSE(Driver()->IsHidOpen());
        EXPECT_EQ(TrusketReply(L"query open"), L"1");
        EXPECT_EQ(TrusketReply(L"query settle"), L"none");
    }
    // The open completes once the device had its settle, with the panel's switch sent.
    void ExpectOpenAfterSettle(const wchar_t* panelSwitch) {
        ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return Driver()->IsHidOpen(); }));
        EXPECT_FALSE(Driver()->IsHidSettling());
        const std::wstring settle = TrusketReply(L"query settle");
        ASSERT_NE(settle, L"none");
        EXPECT_GE(std::stoll(settle), kSettleMs);
        EXPECT_EQ(TrusketReply(L"query switch"), panelSwitch);
        EXPECT_EQ(TrusketReply(L"query selected"), L"2");
    }
    // Closed, and nothing reaches the device for longer than a settle.
    void ExpectClosedWithoutExchange() {
        EXPECT_FALSE(Driver()->IsHidSettling());
        EXPECT_FALSE(Driver()->IsHidOpen());
        EXPECT_EQ(TrusketReply(L"query open"), L"0");
        skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
        EXPECT_EQ(TrusketReply(L"query settle"), L"none");
        EXPECT_FALSE(Driver()->IsHidOpen());
    }
    LRESULT Send(UINT message, WPARAM wParam = 0) { return ::SendMessageW(dlg->m_hWnd, message, wParam, 0); }
};

// With the program's own main window handler: the document, the refresh of the whole window and
// its start page reach the screen in one push (the window's showing may push once more), not in
// one per control refreshed on the way.
TEST_F(HidSettle, TheWindowIsComposedOnceWhileItIsBuilt) {
    attachHandler = false;
    const LONG64 from = g_trace->header->next;
    Create();
    ASSERT_NE(dynamic_cast<CMainHandler*>(dlg->GetMainHandler()), nullptr);
    EXPECT_LE(g_trace->PresentsOf(dlg->m_hWnd, from), 2u);
}

TEST_F(HidSettle, TheWindowIsBuiltWhileTheDeviceSettlesAndTheSwitchFollowsTheSettle) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    TrusketReply(L"set switch 0");
    Create();
    // The window's init returned with the whole window built and the device still settling.
    EXPECT_TRUE(Visible());
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 1u);
    ExpectSettling();
    // The window thread serves its messages during the settle.
    EXPECT_TRUE(::SendMessageTimeoutW(dlg->m_hWnd, WM_NULL, 0, 0, SMTO_NORMAL, 1000, nullptr) != 0);
    ExpectOpenAfterSettle(L"1");
    // The headset's button reaches the handler through the window the device was opened with.
    log->Clear();
    TrusketReply(L"button 2");
    EXPECT_TRUE(WaitForCall(L"OnDeviceNotify 5120 2"));
}

TEST_F(HidSettle, ARemovalDuringTheSettleClosesTheLibraryAndAnArrivalSettlesAnew) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    TrusketReply(L"set switch 0");
    Create();
    ExpectSettling();
    ASSERT_EQ(Hook(L"device remove"), 0);
    Send(UWM_DEVICE_REMOVED, 1);
    ExpectClosedWithoutExchange();

    ASSERT_EQ(Hook(L"device arrive"), 0);
    Send(UWM_DEVICE_ARRIVED);
    ExpectSettling();
    ExpectOpenAfterSettle(L"1");
}

TEST_F(HidSettle, AnArrivalDuringTheSettleKeepsTheOneSettleRunning) {
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 0"), 0);
    TrusketReply(L"set switch 1");
    Create();
    ExpectSettling();
    Send(UWM_DEVICE_ARRIVED);
    ExpectSettling();
    ExpectOpenAfterSettle(L"0");
    // Once open, a further arrival neither opens again nor exchanges.
    TrusketReply(L"set switch 1");
    Send(UWM_DEVICE_ARRIVED);
    skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
    EXPECT_TRUE(Driver()->IsHidOpen());
    EXPECT_EQ(TrusketReply(L"query switch"), L"1");
}

// The headset's button on the program's own main window handler: a switch the device refuses
// to turn over is not sent to the headset's register (which differs here, so a send would show);
// a written one is.
TEST_F(HidSettle, TheHeadsetButtonSendsTheSwitchOnlyWhenTheDeviceTookIt) {
    attachHandler = false;
    ASSERT_EQ(Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 0"), 0);
    TrusketReply(L"set switch 0");
    Create();
    ExpectOpenAfterSettle(L"0");
    TrusketReply(L"set switch 1");
    ASSERT_EQ(Hook(L"fail write Enable_KORDAX_HPSPK_LFX HeadPhone"), 0);
    TrusketReply(L"button 2");
    skin_test::PumpFor(300);
    ASSERT_EQ(Hook(L"clear faults"), 0);
    EXPECT_EQ(Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"0");
    EXPECT_EQ(TrusketReply(L"query switch"), L"1");

    TrusketReply(L"set switch 0");
    TrusketReply(L"button 2");
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return TrusketReply(L"query switch") == L"1"; }));
    EXPECT_EQ(Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"1");
}

TEST_F(HidSettle, TheWindowEndingDuringTheSettleClosesTheLibraryAndAStartOpensAgain) {
    Create();
    ExpectSettling();
    dlg->CDialog::DestroyWindow();
    ExpectClosedWithoutExchange();
    dlg.reset();
    theApp.m_pMainWnd = nullptr;

    // A new window opens the device again on the same access layer.
    Create();
    ExpectSettling();
    ExpectOpenAfterSettle(L"0");
}

TEST_F(HidSettle, AFailedInitLeavesTheDeviceClosedWithNothingPending) {
    TrusketReply(L"ids 1111 2222"); // the HID side answers other ids: the init fails
    Create();
    EXPECT_TRUE(Visible());
    EXPECT_FALSE(Driver()->IsHidSettling());
    EXPECT_EQ(TrusketReply(L"query open"), L"0");
    skin_test::PumpFor(static_cast<DWORD>(kSettleMs + 300));
    EXPECT_FALSE(Driver()->IsHidOpen());
    TrusketReply(L"ids pemblor");
}

} // namespace
