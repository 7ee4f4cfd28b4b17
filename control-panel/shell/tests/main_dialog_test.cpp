// The main dialog on the shipped main document and the stand-in headset: library events
// reaching the handler on the UI thread, device removal and arrival, the second-instance
// message, the start flags, the HID message, full-screen tracking and the refresh timer.
#include "main_dialog_fixture.h"

#include "MainHandler.h"
#include "PanelDeviceList.h"

#include "skin/SkinButton.h"
#include "skin/SkinStatic.h"

#include <atomic>
#include <thread>

#include <sstream>

using namespace main_dialog_test;
using shell_test::Narrow;

namespace {

// Registered during static initialisation, before the tests run. The framework takes ownership of
// the object and deletes it, so nothing here may.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The events, raised on a thread of their own as the library raises them.
void RaiseOnOtherThread(const std::vector<std::pair<uint32_t, uint32_t>>& events) {
    // The whole list is raised before join returns, and the UI thread pumps nothing meanwhile, so
    // events pile up as a burst. OnDriverEvent must not wait for the UI thread, or join would
    // never return.
    std::thread library([&] {
        for (const auto& [event, flags] : events) {
            CVeltraneDlg::OnDriverEvent(nullptr, nullptr, event, flags);
        }
    });
    library.join();
}

// Open has already pumped the queue, so the counts below cover creation and everything it posted.
TEST_F(MainDialog, StartsOnTheShippedDocumentWithTheHandlerAttached) {
    Open();
    ASSERT_NE(dlg->m_hWnd, nullptr);
    // The handler has two bases, so the cast picks its IMainHandler part, the type the dialog
    // hands out.
    EXPECT_EQ(dlg->GetMainHandler(), static_cast<IMainHandler*>(handler));
    EXPECT_TRUE(Visible());
    EXPECT_TRUE(dlg->IsRefreshTimerRunning());
    // The frame element asks the handler for the first page; the dialog refreshes the whole
    // main window once.
    EXPECT_EQ(log->Count(L"ShowStartDevicePage"), 1u);
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 1u);
    wchar_t caption[64] = {};
    ::GetWindowTextW(dlg->m_hWnd, caption, 64);
    EXPECT_STREQ(caption, L"Main Dialog Test");
    EXPECT_EQ(g_Tray.Count(NIM_ADD), 1u);
}

TEST_F(MainDialog, AMissingMainDocumentEndsTheProgramWithoutTimerOrTray) {
    // The test's temporary folder has no main document, so creation finds nothing to load.
    theApp.m_strSkinFolder = data.Path();
    Open();
    EXPECT_FALSE(dlg->IsRefreshTimerRunning());
    // Only the window goes; the dialog object stays until Close, so m_hWnd can still be read.
    EXPECT_TRUE(skin_test::PumpUntil(2000, [&] { return dlg->m_hWnd == nullptr; }));
    EXPECT_EQ(CVeltraneDlg::s_bExiting.load(), 1);
    EXPECT_TRUE(g_Tray.messages.empty());
}

TEST_F(MainDialog, EachLibraryEventReachesItsHandlerCallOnTheUiThread) {
    Open();
    struct Case {
        // The two numbers are passed to OnDriverEvent as they stand. Some events ignore the flags:
        // event 2 with flags 77 still ends in OnVolumeChanged.
        uint32_t event, flags;
        std::vector<std::wstring> calls;
        bool refresh; // the refresh timer is asked for a pass
    } cases[] = {
        {0, 0, {L"OnVolumeChanged"}, false},
        {2, 77, {L"OnVolumeChanged"}, false},
        {3, 0, {L"OnDeviceNotify 0 0"}, false},
        {5, 0, {L"RefreshPageIfNamed Boost"}, false},
        {14, 0, {L"RefreshPageIfNamed AGC"}, false},
        {8, 0, {L"OnTestSoundDone"}, false},
        {12, 0, {L"OnDeviceNotify 0 128"}, true},
        {13, 5, {L"OnDeviceNotify 0 128"}, true},
        {4, 64, {L"OnSettingsApplied"}, false},
        {9, 128, {L"OnDeviceNotify 0 128"}, true},
        {15, 256, {L"OnDeviceNotify 0 256"}, false},
        {3, 512, {L"OnDeviceNotify 0 512"}, false},
        // Flags are compared whole.
        {3, 3, {}, false},
        {3, 1024, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << c.event << " flags " << c.flags);
        log->Clear();
        // Clears a request left over from opening the dialog or from the previous case.
        CVeltraneDlg::s_bRefreshPending = 0;
        RaiseOnOtherThread({{c.event, c.flags}});
        // Checked before pumping, as the raising thread sets the flag itself. The exchange also
        // takes the request away, so the refresh timer finds none and adds no QueryChanges to the
        // list compared below.
        EXPECT_EQ(CVeltraneDlg::s_bRefreshPending.exchange(0) != 0, c.refresh);
        skin_test::PumpFor(50);
        // Compares the full list, so an additional call fails the case just as a missing one does.
        EXPECT_EQ(log->Calls(), c.calls);
        for (DWORD thread : log->threads) {
            EXPECT_EQ(thread, ::GetCurrentThreadId());
        }
    }
}

TEST_F(MainDialog, PropertyEventsAskForOneRefreshPassOfWhatChanged) {
    Open();
    // TRUE, FALSE, TRUE and the key come back from QueryChanges and are logged by RefreshChanged
    // as "101 Speaker.SpeakerVol".
    handler->changes = {TRUE, FALSE, TRUE, L"Speaker.SpeakerVol"};
    log->Clear();
    // Without a pending request the timer asks nothing.
    skin_test::PumpFor(1200);
    EXPECT_EQ(log->Count(L"QueryChanges"), 0u);
    // Each of the three events asks for a refresh, but they share one flag, so a single timer pass
    // serves them all.
    RaiseOnOtherThread({{12, 0}, {3, 128}, {13, 0}});
    ASSERT_TRUE(WaitForCall(L"RefreshChanged 101 Speaker.SpeakerVol"));
    // The handler would still report changes if asked. That the count stays at 1 shows the pass
    // used up the request.
    skin_test::PumpFor(1200);
    EXPECT_EQ(log->Count(L"QueryChanges"), 1u);
}

TEST_F(MainDialog, BurstsCollapseIntoOneMessageButEverySoundReportArrives) {
    Open();
    log->Clear();
    std::vector<std::pair<uint32_t, uint32_t>> burst;
    // Alternates two kinds of event, so that each must collapse with its own kind and not merely
    // with the event just before it.
    for (int i = 0; i < 10; ++i) {
        burst.push_back({0, 0});
        burst.push_back({3, 0});
    }
    burst.push_back({8, 0});
    burst.push_back({8, 0});
    RaiseOnOtherThread(burst);
    skin_test::PumpFor(100);
    // Ten volume events became one call, and so did the ten notifications, because none was
    // handled before the last was raised.
    EXPECT_EQ(log->Count(L"OnVolumeChanged"), 1u);
    EXPECT_EQ(log->Count(L"OnDeviceNotify 0 0"), 1u);
    EXPECT_EQ(log->Count(L"OnTestSoundDone"), 2u);
    // Once taken, the next event posts again.
    RaiseOnOtherThread({{1, 0}});
    skin_test::PumpFor(50);
    // The log was not cleared, so 2 means exactly one more call than before.
    EXPECT_EQ(log->Count(L"OnVolumeChanged"), 2u);
}

TEST_F(MainDialog, EventsThroughTheLibraryArriveAndStopWhenExiting) {
    Open();
    log->Clear();
    // Goes through the library's own callback instead of calling OnDriverEvent directly, which
    // shows that the dialog is registered there.
    ASSERT_EQ(Hook(L"event 8 0"), 0);
    ASSERT_EQ(Hook(L"event 8 0"), 0);
    EXPECT_TRUE(WaitForCall(L"OnTestSoundDone", 2));
    // Set by hand while the window is still open, so only this flag can hold back the two events
    // that follow.
    CVeltraneDlg::s_bExiting = 1;
    log->Clear();
    ASSERT_EQ(Hook(L"event 0 0"), 0);
    RaiseOnOtherThread({{3, 0}});
    skin_test::PumpFor(300);
    EXPECT_TRUE(log->Calls().empty());
}

TEST_F(MainDialog, RemovingTheCurrentEndpointSwitchesToTheNewCurrentPage) {
    Open();
    // Selection takes the page name, HeadPhoneVol, while the driver reports the type name,
    // HeadPhone.
    ASSERT_TRUE(Driver()->SelectEndpoint(L"HeadPhoneVol"));
    ASSERT_EQ(Driver()->GetCurrentTypeName(), L"HeadPhone");
    log->Clear();
    ASSERT_EQ(Hook(L"state HeadPhone unplugged"), 0);
    ASSERT_TRUE(WaitForCall(L"RefreshMainWindow 1"));
    const std::vector<std::wstring> calls = log->Calls();
    // Guards the index below: size() is unsigned, so with fewer than two calls size() - 2 would
    // wrap around.
    ASSERT_GE(calls.size(), 2u);
    const std::wstring newPage = Driver()->GetEndpointDisplayName(Driver()->GetCurrentTypeName());
    EXPECT_NE(Driver()->GetCurrentTypeName(), L"HeadPhone");
    // The page switch must come directly before the refresh, which is the last call. Counting from
    // the end leaves room for other calls in front.
    EXPECT_EQ(calls[calls.size() - 2], L"SwitchDevicePage " + newPage + L" 0");
    // The list was rebuilt: the endpoint's record knows it went; the window stays.
    EXPECT_NE(Driver()->GetEndpointStateByName(L"HeadPhone"), 1u);
    EXPECT_TRUE(Visible());

    // The headset's HID interface stays open while it has endpoints: its button keeps working.
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return Driver()->IsHidOpen(); }));
    EXPECT_EQ(TrusketReply(L"query open"), L"1");

    // Another endpoint going while the current one stays: no page switch.
    log->Clear();
    const std::wstring current = Driver()->GetCurrentTypeName();
    // If LineIn were current, unplugging it would rightly switch the page and the check below
    // would mean nothing.
    ASSERT_NE(current, L"LineIn");
    ASSERT_EQ(Hook(L"state LineIn unplugged"), 0);
    ASSERT_TRUE(WaitForCall(L"RefreshMainWindow 1"));
    for (const std::wstring& call : log->Calls()) {
        // rfind with position 0 looks only at the start of the text, so this is a prefix test that
        // holds for every page name.
        EXPECT_EQ(call.rfind(L"SwitchDevicePage", 0), std::wstring::npos) << Narrow(call);
    }
    EXPECT_TRUE(Driver()->IsHidOpen());
}

TEST_F(MainDialog, UnpluggingTheHeadsetHidesToTheTrayAndPluggingInShowsOnlyTheIcon) {
    Open();
    // The tray record is not reset in this test, so the later counts include this first icon.
    ASSERT_EQ(g_Tray.Count(NIM_ADD), 1u);
    ASSERT_EQ(Hook(L"state MicIn active"), 0);
    // The library would keep listening: only the program's stop ends it.
    ASSERT_EQ(Hook(L"listen removal keep"), 0);
    Driver()->SetListenToDevice(EndpointType::MicIn, 1);
    // Confirms that listening is on, so that the 0 read after the removal shows a real change.
    ASSERT_EQ(Reply(L"query listen MicIn"), L"1");
    log->Clear();
    ASSERT_EQ(Hook(L"device remove"), 0);
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return !Visible(); }));
    EXPECT_EQ(g_Tray.Count(NIM_DELETE), 1u);
    EXPECT_EQ(Reply(L"query listen MicIn"), L"0");
    EXPECT_EQ(Driver()->GetEndpointCount(), 0u);
    // Losing the whole headset takes another path than losing one endpoint: the window hides and
    // no refresh is made.
    EXPECT_EQ(log->Count(L"RefreshMainWindow 1"), 0u);
    // The HID interface went with the headset and is opened again when it comes back.
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return !Driver()->IsHidOpen(); }));
    EXPECT_EQ(TrusketReply(L"query open"), L"0");

    log->Clear();
    ASSERT_EQ(Hook(L"device arrive"), 0);
    // ShowStartPageIfNone ends the arrival handling, so once it is logged the refresh before it
    // can be checked too.
    ASSERT_TRUE(WaitForCall(L"ShowStartPageIfNone"));
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return Driver()->IsHidOpen(); }));
    EXPECT_EQ(TrusketReply(L"query open"), L"1");
    // One from the start and one from the arrival; the removal in between deleted the first.
    EXPECT_EQ(g_Tray.Count(NIM_ADD), 2u);
    EXPECT_FALSE(Visible());
    EXPECT_GT(Driver()->GetEndpointCount(), 0u);
    const std::vector<std::wstring> calls = log->Calls();
    const auto refresh = std::find(calls.begin(), calls.end(), L"RefreshMainWindow 1");
    const auto start = std::find(calls.begin(), calls.end(), L"ShowStartPageIfNone");
    // Also fails when the refresh is missing: find then returns end(), which is not before start.
    EXPECT_LT(refresh, start);
}

TEST_F(MainDialog, AnArrivalAfterATerminalChangeRestoresTheDefaultDeviceOnce) {
    Open();
    const std::wstring mainRender = Driver()->GetMainRenderTypeName();
    ASSERT_FALSE(mainRender.empty());
    ASSERT_TRUE(Driver()->SelectEndpoint(L"HeadPhoneVol"));
    // Moves the default away from the main render device, so that there is something for the
    // arrival to restore.
    ASSERT_TRUE(Driver()->SetDefaultRenderEndpoint(L"HeadPhone"));
    // The multimedia role, the one the arrival restores.
    const std::wstring defaultOf = L"get " + mainRender + L" DefaultDeviceControl 1";
    ASSERT_EQ(Reply(defaultOf), L"0");

    theApp.m_bDefaultDeviceChanged = 1;
    log->Clear();
    ::PostMessageW(dlg->m_hWnd, UWM_DEVICE_ARRIVED, 0, 0);
    ASSERT_TRUE(WaitForCall(L"ShowStartPageIfNone"));
    EXPECT_EQ(Reply(defaultOf), L"1");
    // The flag is used up by the arrival, so a later one does not restore again.
    EXPECT_EQ(theApp.m_bDefaultDeviceChanged, 0);
    EXPECT_EQ(log->Count(L"SwitchDevicePage " + Driver()->GetEndpointDisplayName(mainRender) + L" 0"), 1u);

    // Without the flag an arrival leaves the default where the user put it.
    const int32_t one = 1;
    const int32_t multimedia = 1;
    ASSERT_EQ(Driver()->SetControlByType(EndpointType::HeadPhone, L"DefaultDeviceControl", &one, ValueType::Int, 4,
                                         &multimedia, ValueType::Int, 4),
              0);
    // Repeats the starting point of the first half; only the flag differs now.
    ASSERT_EQ(Reply(defaultOf), L"0");
    log->Clear();
    ::PostMessageW(dlg->m_hWnd, UWM_DEVICE_ARRIVED, 0, 0);
    ASSERT_TRUE(WaitForCall(L"ShowStartPageIfNone"));
    EXPECT_EQ(Reply(defaultOf), L"0");
}

TEST_F(MainDialog, WithoutAHandlerDeviceMessagesChangeNothing) {
    attachHandler = false;
    // Turning attachHandler off is not enough, since the tests further down get the program's own
    // handler that way. Listing the name here leaves the dialog with none.
    services.noHandler.insert(L"MainWindow");
    Open();
    ASSERT_EQ(dlg->GetMainHandler(), nullptr);
    // The window still has the document's size.
    RECT r{};
    ::GetWindowRect(dlg->m_hWnd, &r);
    EXPECT_EQ(r.right - r.left, 920);
    EXPECT_EQ(r.bottom - r.top, 600);
    ASSERT_EQ(Driver()->GetEndpointStateByName(L"HeadPhone"), 1u);
    ASSERT_EQ(Hook(L"state HeadPhone unplugged"), 0);
    // With no handler there is no call to wait for, so a fixed time is given in which nothing may
    // happen.
    skin_test::PumpFor(800);
    // No rebuild: the record still has the state of the last enumeration.
    EXPECT_EQ(Driver()->GetEndpointStateByName(L"HeadPhone"), 1u);
    EXPECT_TRUE(Visible());
}

TEST_F(MainDialog, AStormOfEventsWhileTheUiThreadRebuildsTheDeviceList) {
    Open();
    log->Clear();
    constexpr int kRounds = 400;
    // Written by the library thread and read by the UI loop, hence atomic.
    std::atomic<bool> done{false};
    std::thread library([&] {
        for (int i = 0; i < kRounds; ++i) {
            // i % 3 runs through events 0, 1 and 2, which all end in OnVolumeChanged.
            CVeltraneDlg::OnDriverEvent(nullptr, nullptr, static_cast<uint32_t>(i % 3), 0);
            // Odd rounds send flags 0 and even rounds 128, so plain notifications and refresh
            // requests mix.
            CVeltraneDlg::OnDriverEvent(nullptr, nullptr, 3, (i % 2) ? 0 : 128);
            CVeltraneDlg::OnDriverEvent(nullptr, nullptr, 5, 0);
            CVeltraneDlg::OnDriverEvent(nullptr, nullptr, 8, 0);
            if (i % 50 == 0) {
                // Rounds 0, 50 and so on to 350, eight in all, take the way through the library.
                // Hook writes lastReply from this thread, so the UI loop below must not use Hook
                // or Reply.
                Hook(L"event 12 0");
            }
        }
        done = true;
    });
    // The UI thread rebuilds the endpoint list and selects pages meanwhile.
    const wchar_t* pages[] = {L"SpeakerVol", L"HeadPhoneVol", L"MicInVol"};
    int round = 0;
    // No ASSERT may stand between the thread's start and its join: returning early would destroy a
    // joinable thread, which ends the process.
    while (!done) {
        Driver()->EnumerateEndpoints();
        Driver()->SelectEndpoint(pages[round++ % 3]);
        // Pumping inside the loop lets events be handled between two rebuilds, where a changed
        // list could be noticed.
        skin_test::PumpMessages();
    }
    library.join();
    // After the join messages may still be queued. This waits for the 400th sound report, and the
    // pump after it would bring out any surplus.
    ASSERT_TRUE(WaitForCall(L"OnTestSoundDone", kRounds));
    skin_test::PumpFor(100);
    EXPECT_EQ(log->Count(L"OnTestSoundDone"), static_cast<size_t>(kRounds));
    // How far a burst collapses depends on timing, so only the bounds are checked: at least one
    // call, and fewer than 400.
    EXPECT_GE(log->Count(L"OnVolumeChanged"), 1u);
    EXPECT_GE(log->Count(L"RefreshPageIfNamed Boost"), 1u);
    // Collapsed: far fewer calls than events.
    EXPECT_LT(log->Count(L"OnVolumeChanged"), static_cast<size_t>(kRounds));
    for (DWORD thread : log->threads) {
        ASSERT_EQ(thread, ::GetCurrentThreadId());
    }
}

TEST_F(MainDialog, SecondInstanceMessageAppliesFlagsOrBringsTheWindowUp) {
    theApp.m_nInstanceMessage = ::RegisterWindowMessageW(L"TelvoAudioCenter.exeMain Dialog Test");
    struct Case {
        // The start flags of the second instance, sent as wParam. They combine: 12 is 4 + 8, so it
        // both deletes the files and exits.
        WPARAM value;
        bool raised;      // shown and brought to the front
        bool deletes;     // "/u": the data folder's files go
        bool exits;       // "/q": the window goes
        bool defaults;    // "/i"
    } cases[] = {
        {0, true, false, false, false},  {1, false, false, false, false}, {4, false, true, false, false},
        {8, false, false, true, false},  {12, false, true, true, false},  {16, false, false, false, true},
        {17, true, false, false, false}, {24, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "forwarded " << c.value);
        // The previous case left its value here, and Open would start the dialog with it.
        theApp.m_nStartFlags = 0;
        Open();
        ASSERT_NE(dlg->m_hWnd, nullptr);
        // Written again in each case, since a case that deletes has removed it.
        data.Write(L"note.txt", "x");
        ::ShowWindow(dlg->m_hWnd, SW_HIDE);
        // Drops the refresh made by Open, so that a count of 1 below can only come from the
        // message.
        log->Clear();
        ::PostMessageW(dlg->m_hWnd, theApp.m_nInstanceMessage, c.value, 0);
        skin_test::PumpFor(150);
        EXPECT_EQ(dlg->m_hWnd == nullptr, c.exits);
        // An exit has already destroyed the window, so visibility is checked only where one is
        // left.
        if (dlg->m_hWnd != nullptr) {
            EXPECT_EQ(Visible(), c.raised);
        }
        EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), c.raised ? 1u : 0u);
        EXPECT_EQ(::GetFileAttributesW(data.Path(L"note.txt").c_str()) != INVALID_FILE_ATTRIBUTES, !c.deletes);
        EXPECT_EQ(log->Count(L"RestoreFactoryDefaults"), c.defaults ? 1u : 0u);
        // Values up to 16 are stored. Larger ones, 17 and 24, are dropped and merely raise the
        // window, although 24 contains the 8 that exits on its own.
        EXPECT_EQ(theApp.m_nStartFlags, c.value <= 16 ? c.value : 0u);
        Close();
        // The cases that exit leave this at 1, which would silence the next dialog.
        CVeltraneDlg::s_bExiting = 0;
    }
}

TEST_F(MainDialog, ASecondStartWithoutActiveEndpointsShowsTheDeviceMessage) {
    theApp.m_nInstanceMessage = ::RegisterWindowMessageW(L"TelvoAudioCenter.exeMain Dialog Test");
    (*theApp.m_pLanguageText)[L"ml_Main_DeviceNotExist"] = L"No headset was found.";
    (*theApp.m_pLanguageText)[L"ml_Main_DeviceJackEmpty"] = L"Plug the headset in.";
    Open();
    ASSERT_EQ(Hook(L"device remove"), 0);
    // The removal has to be handled first, so that the message below finds a headset without
    // endpoints and a hidden window.
    ASSERT_TRUE(skin_test::PumpUntil(5000, [&] { return !Visible(); }));
    // Without a message-box document the box closes at once and leaves its text behind.
    const std::wstring skin = theApp.m_strSkinFolder;
    // Points to a folder without documents just for the message. SendMessage returns only after
    // the handler is done, so the real folder can be put back directly afterwards.
    theApp.m_strSkinFolder = data.Path();
    ::SendMessageW(dlg->m_hWnd, theApp.m_nInstanceMessage, 0, 0);
    theApp.m_strSkinFolder = skin;
    // Of the two texts set above, the one for a missing headset is chosen, not the one for empty
    // jacks.
    EXPECT_EQ(theApp.GetLanguageText(L"Message_Text"), L"No headset was found.");
    EXPECT_FALSE(Visible());
}

TEST_F(MainDialog, StartFlagsHideOrMinimiseByTheTraySetting) {
    struct Case {
        // The flags and the tray setting work together: Hidden with the tray hides the window,
        // while without it the window is minimised, so that the user can still reach it.
        uint32_t flags;
        int systemTray;
        bool hidden, minimised;
        size_t trayAdds;
    } cases[] = {
        {StartFlag::Hidden, 1, true, false, 1},
        {StartFlag::Hidden, 0, false, true, 0},
        {StartFlag::RunWithoutDevice | StartFlag::NoDevice, 1, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " tray " << c.systemTray);
        theApp.m_nStartFlags = c.flags;
        theApp.m_pSetting->m_nSystemTray = c.systemTray;
        theApp.m_pSetting->m_nWelcomeMsg = 1;
        // Gives each case its own counts; the cases share one fixture, so SetUp resets the record
        // only once.
        g_Tray = TrayRecord{};
        log->Clear();
        Open();
        // A minimised window still counts as visible to Windows, so the second case is visible and
        // iconic at once.
        EXPECT_EQ(!Visible(), c.hidden);
        EXPECT_EQ(::IsIconic(dlg->m_hWnd) != FALSE, c.minimised);
        EXPECT_EQ(g_Tray.Count(NIM_ADD), c.trayAdds);
        // The no-device start removes the icon it just added.
        EXPECT_EQ(g_Tray.Count(NIM_DELETE), (c.flags & StartFlag::NoDevice) ? 1u : 0u);
        // A hidden start skips the first refresh and keeps the welcome for the first show.
        EXPECT_EQ(log->Count(L"Refresh"), 0u);
        EXPECT_TRUE(dlg->IsWelcomePending());
        Close();
    }
}

TEST_F(MainDialog, ATrayDoubleClickBeforeTheHiddenStartIsHandledDoesNothing) {
    theApp.m_nStartFlags = StartFlag::Hidden;
    theApp.m_pSetting->m_nWelcomeMsg = 1;
    // Done by hand instead of through Open, whose pump would handle the posted hide before the
    // test could look at it.
    dlg = std::make_unique<CVeltraneDlg>(nullptr);
    theApp.m_pMainWnd = dlg.get();
    ASSERT_TRUE(dlg->Create(IDD_MAIN_DIALOG, nullptr));
    // The hide is posted, not yet handled.
    ASSERT_TRUE(dlg->IsHidingToTray());
    ::SendMessageW(dlg->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_OPEN_MAIN_WINDOW, 0), 0);
    // SendMessage on the same thread calls the window procedure directly, so the hide is still
    // queued and the command came first.
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 0u);
    // Handles the posted hide, which also ends the state that made the dialog ignore the command.
    skin_test::PumpMessages();
    EXPECT_FALSE(Visible());
    EXPECT_FALSE(dlg->IsHidingToTray());
    // Now it opens, and shows the welcome dialog once.
    ::SendMessageW(dlg->m_hWnd, WM_COMMAND, MAKEWPARAM(ID_OPEN_MAIN_WINDOW, 0), 0);
    EXPECT_EQ(log->Count(L"RefreshMainWindow 0"), 1u);
    EXPECT_TRUE(Visible());
    MSG msg;
    // Taken from the queue: the welcome dialog would run modally.
    ASSERT_TRUE(::PeekMessageW(&msg, dlg->m_hWnd, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    EXPECT_EQ(LOWORD(msg.wParam), IDC_SHOW_WELCOME);
    // Cleared as soon as the welcome command is posted, so opening the window again does not post
    // a second one.
    EXPECT_FALSE(dlg->IsWelcomePending());
}

TEST_F(MainDialog, TheCloseBoxHidesWithTheTrayAndExitsWithout) {
    // The case with the tray runs first; the one without it destroys the window and sets the exit
    // flag.
    for (int tray : {1, 0}) {
        SCOPED_TRACE(tray);
        theApp.m_pSetting->m_nSystemTray = tray;
        Open();
        ::SendMessageW(dlg->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        skin_test::PumpMessages();
        // With a tray the window is only hidden and its handle stays valid; without one the handle
        // is gone.
        if (tray) {
            ASSERT_NE(dlg->m_hWnd, nullptr);
            EXPECT_FALSE(Visible());
        } else {
            EXPECT_EQ(dlg->m_hWnd, nullptr);
            EXPECT_EQ(CVeltraneDlg::s_bExiting.load(), 1);
        }
        Close();
        CVeltraneDlg::s_bExiting = 0;
    }
}

TEST_F(MainDialog, ForwardedMessagesReachTheHandler) {
    Open();
    log->Clear();
    ::SendMessageW(dlg->m_hWnd, UWM_HID_NOTIFY, 7, 0);
    ::SendMessageW(dlg->m_hWnd, UWM_OPEN_SETTING_PAGE, EndpointType::HeadPhone, 0);
    ::SendMessageW(dlg->m_hWnd, UWM_OPEN_SURROUND_PAGE, EndpointType::Speaker, 0);
    ::SendMessageW(dlg->m_hWnd, UWM_DEFERRED_POST, 0, 0);
    skin_test::PumpMessages();
    // Compares order as well as content. The HID message is logged with its own number, 5120, and
    // its wParam; HeadPhone and Speaker appear as their values 7 and 1; the deferred post adds no
    // call.
    EXPECT_EQ(log->Calls(), (std::vector<std::wstring>{L"OnDeviceNotify 5120 7", L"OpenSettingPage 7",
                                                        L"OpenSurroundPage 1"}));
}

TEST_F(MainDialog, TheEndOfAFullScreenApplicationRedrawsOnce) {
    Open();
    MSG msg;
    // Takes one redraw request from the queue unhandled, then pumps the rest, so that each check
    // starts with an empty queue.
    auto redrawQueued = [&] {
        const bool queued = ::PeekMessageW(&msg, dlg->m_hWnd, UWM_REDRAW_WINDOW, UWM_REDRAW_WINDOW, PM_REMOVE);
        skin_test::PumpMessages();
        return queued;
    };
    ::SendMessageW(dlg->m_hWnd, UWM_APPBAR_NOTIFY, ABN_FULLSCREENAPP, 1);
    EXPECT_TRUE(dlg->IsFullScreen());
    ::SendMessageW(dlg->m_hWnd, WM_DISPLAYCHANGE, 32, 0);
    // A display change during full screen asks for no redraw; it is left to the end of full
    // screen.
    EXPECT_FALSE(redrawQueued());
    ::SendMessageW(dlg->m_hWnd, UWM_APPBAR_NOTIFY, ABN_FULLSCREENAPP, 0);
    EXPECT_TRUE(redrawQueued());
    ::SendMessageW(dlg->m_hWnd, UWM_APPBAR_NOTIFY, ABN_FULLSCREENAPP, 0);
    // Full screen had already ended, so the repeated notification changes nothing and must not
    // redraw again.
    EXPECT_FALSE(redrawQueued());
    ::SendMessageW(dlg->m_hWnd, WM_DISPLAYCHANGE, 32, 0);
    // The same display change that was held back during full screen now redraws at once.
    EXPECT_TRUE(redrawQueued());
}

// --- the first view ------------------------------------------------------------------------

// The real dialog with the program's own main window handler, started as the program starts:
// the device list shows exactly the kinds the headset has, the default devices are marked and
// the start page is the current endpoint's.
TEST_F(MainDialog, TheFirstViewShowsTheHeadsetsDevicesWithTheirDefaultMarks) {
    // SetUp's map holds only the title, while the program's own handler is shown here with its
    // real texts.
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    const struct {
        const wchar_t* scenario;
        // Kinds in kDeviceKindTable that are not listed here must have a hidden panel.
        std::set<std::wstring> shown;
        // Shown but not usable, such as FrontHeadPhone in the first scenario.
        std::set<std::wstring> disabled;
        std::wstring defaultRender, defaultCapture, current, page;
        const wchar_t* picture;
    } cases[] = {
        {L"Pemblor.scenario",
         {L"Speaker", L"SpeakerQuarter", L"DesktopSpeaker", L"HeadPhone", L"FrontHeadPhone", L"Headset", L"HDMI",
          L"SPDIFOut", L"MicIn", L"DesktopMic", L"FrontMic", L"LineIn", L"SPDIFIn", L"StereoMix"},
         {L"FrontHeadPhone"},
         L"DefaultSpeakers", L"DefaultMicIn", L"MenuSpeakers", L"SpeakerVol", L"first_view_default.png"},
        {L"Stereo.scenario", {L"HeadPhone", L"MicIn"}, {}, L"DefaultHeadPhone", L"DefaultMicIn", L"MenuHeadPhone",
         L"HeadPhoneVol", L"first_view_stereo.png"},
        {L"Minimal.scenario", {L"Speaker", L"MicIn"}, {}, L"DefaultSpeakers", L"DefaultMicIn", L"MenuSpeakers",
         L"SpeakerVol", L"first_view_minimal.png"},
    };
    // makeHandler now returns nullptr and the dialog gets the program's CMainHandler, which the
    // cast below confirms.
    attachHandler = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.scenario));
        // Replaces the headset loaded by SetUp without enumerating it here, so the devices shown
        // must come from the dialog's own start.
        ASSERT_EQ(Hook(std::wstring(L"load ") + c.scenario), 0) << Narrow(lastReply);
        Open();
        auto* main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
        ASSERT_NE(main, nullptr);
        for (const DeviceKindRow& row : kDeviceKindTable) {
            CxSkinCtrl* panel = main->FindMainControl(row.panel);
            ASSERT_NE(panel, nullptr) << Narrow(row.panel);
            const bool shown = c.shown.count(row.kind) != 0;
            EXPECT_EQ(panel->IsVisible() != FALSE, shown) << Narrow(row.kind);
            // The enabled state matters only for a panel the user can see.
            if (shown) {
                EXPECT_EQ(panel->IsEnabled(FALSE) != FALSE, c.disabled.count(row.kind) == 0) << Narrow(row.kind);
            }
            for (const wchar_t* button : {row.menuButton, row.defaultButton}) {
                auto* pButton = dynamic_cast<IxSkinButton*>(main->FindMainControl(button));
                ASSERT_NE(pButton, nullptr) << Narrow(button);
                // Compares text, not addresses, because the right-hand sides are std::wstring. In
                // the Stereo scenario DefaultHeadPhone, DefaultMicIn and MenuHeadPhone must be
                // checked and the other buttons not.
                const bool marked = button == c.defaultRender || button == c.defaultCapture || button == c.current;
                EXPECT_EQ(pButton->GetCheck() != FALSE, marked) << Narrow(button);
            }
        }
        EXPECT_EQ(main->GetCurrentPageName(), c.page);
        EXPECT_NE(main->GetCurrentPage(), nullptr);
        dlg->CLayerWnd::Invalidate(TRUE);
        // Saves a picture of the view; the checks above do not depend on it.
        shell_test::SaveFrame(*dlg, c.picture);
        Close();
    }
}

// The lines a label wraps a text into when it breaks only between words; 0 when one word alone
// is wider than the label.
int WrappedLines(CxSkinStatic* label, const std::wstring& text, LONG width) {
    std::wistringstream words(text);
    int lines = 0;
    std::wstring line;
    for (std::wstring word; words >> word;) {
        const std::wstring longer = line.empty() ? word : line + L" " + word;
        label->SetText(longer);
        // Measures with the base class's function, named explicitly so that an override in the
        // label's class is not used.
        if (label->CxSkinCtrl::MeasureText().cx <= width) {
            line = longer;
            continue;
        }
        label->SetText(word);
        // An overlong first word also ends here, so the count below never includes an empty line.
        if (label->CxSkinCtrl::MeasureText().cx > width) {
            return 0;
        }
        // Closes the line before this word. If "A B" fits and "A B C" does not, lines becomes 1
        // and C starts the next one.
        ++lines;
        line = word;
    }
    // Adds the line still open, giving 2 in the example. A text without words gives 0, like an
    // overlong word, so the caller rules out empty texts first.
    return lines + (line.empty() ? 0 : 1);
}

// Every device tile's label holds its kind's name in every shipped language, on at most two
// lines broken between words.
TEST_F(MainDialog, EveryDeviceTileLabelHoldsItsNameInEveryLanguage) {
    attachHandler = false;
    // One dialog serves all the languages, since only the texts change and each label is measured
    // against its current rectangle.
    Open();
    auto* main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
    ASSERT_NE(main, nullptr);
    const wchar_t* const languages[] = {L"ar-AE", L"da-DK", L"de-DE", L"en-US", L"es-ES", L"fr-FR",
                                        L"id-ID", L"it-IT", L"ja-JP", L"ko-KR", L"nl-NL", L"pt-PT",
                                        L"ru-RU", L"sv-SE", L"th-TH", L"tr-TR", L"zh-CN", L"zh-TW"};
    for (const wchar_t* language : languages) {
        ASSERT_TRUE(theApp.LoadLanguageResources(language)) << Narrow(language);
        for (const DeviceKindRow& row : kDeviceKindTable) {
            // The label's name and the text's key are both built from the kind: HeadPhone gives
            // LabelHeadPhone and ml_Main_Device_HeadPhone.
            auto* label = dynamic_cast<CxSkinStatic*>(main->FindMainControl(std::wstring(L"Label") + row.kind));
            ASSERT_NE(label, nullptr) << Narrow(row.kind);
            const std::wstring text = theApp.GetLanguageText(std::wstring(L"ml_Main_Device_") + row.kind);
            ASSERT_FALSE(text.empty()) << Narrow(language) << " " << Narrow(row.kind);
            RECT r{};
            label->GetRect(&r);
            const int lines = WrappedLines(label, text, r.right - r.left);
            EXPECT_GE(lines, 1) << Narrow(language) << " " << Narrow(text) << ": a word is wider than the label";
            EXPECT_LE(lines, 2) << Narrow(language) << " " << Narrow(text);
            // Puts the full name back after the measuring, which left only part of it on the
            // label.
            label->SetText(text);
        }
    }
}

} // namespace
