// The tray popups on the main dialog, the stand-in headset and the shipped skin: the left-click
// popup's mute button and volume slider reach every output of the device, bring the main
// window's master controls along and follow the device; the right-click menu's items reach
// the main window handler, the Windows sound tools and the main dialog's commands.
#include "main_dialog_fixture.h"

#include "MainHandler.h"
#include "TrayPopups.h"

#include "markup/ApiPublic.h"
#include "skin/SkinButton.h"
#include "skin/SkinMenu.h"
#include "skin/SkinSlider.h"

#include <cwctype>
#include <vector>

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

const wchar_t* const kOutputs[] = {L"Speaker", L"HeadPhone", L"SPDIFOut", L"SpeakerQuarter", L"Headset", L"DesktopSpeaker"};

class TrayPopups : public MainDialog {
protected:
    // The main dialog with the program's own main window handler.
    void OpenWithMainHandler() {
        attachHandler = false;
        Open();
        main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
        ASSERT_NE(main, nullptr);
    }
    // The main dialog with its handler, the left popup and the popup's mute button.
    void OpenPopupMute(CxSkinDialog*& popup, CxSkinCtrl*& mute) {
        OpenWithMainHandler();
        popup = LeftPopup();
        ASSERT_NE(popup, nullptr);
        mute = shell_test::FindIn(popup, L"SpeakerMute");
        ASSERT_NE(mute, nullptr);
    }
    // A single click on the icon; the popup once it is shown.
    CxSkinDialog* LeftPopup() {
        CSystemTray* tray = dlg->GetSystemTray();
        EXPECT_NE(tray, nullptr);
        if (tray == nullptr) {
            return nullptr;
        }
        ::SendMessageW(TrayWindow(), dlg->GetTrayMessage(), kTrayIconId, WM_LBUTTONDOWN);
        ::SendMessageW(TrayWindow(), dlg->GetTrayMessage(), kTrayIconId, WM_LBUTTONUP);
        EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return tray->GetLeftPopup() != nullptr; }));
        return tray->GetLeftPopup();
    }
    CxSkinMenu* Menu() {
        ::SendMessageW(TrayWindow(), dlg->GetTrayMessage(), kTrayIconId, WM_RBUTTONUP);
        return dlg->GetSystemTray() != nullptr ? dlg->GetSystemTray()->GetMenu() : nullptr;
    }
    std::wstring Get(const std::wstring& what) { return Reply(L"get " + what); }
    double Volume(const wchar_t* output) { return std::stod(Get(std::wstring(output) + L" VolumeScalarControl -1")); }
    void SetAll(const wchar_t* control, const std::wstring& value) {
        for (const wchar_t* output : kOutputs) {
            Hook(L"set " + std::wstring(output) + L" " + control + L" " + value);
        }
    }
    static BOOL Checked(CxSkinCtrl* pCtrl) {
        auto* pButton = dynamic_cast<IxSkinButton*>(pCtrl);
        return pButton != nullptr && pButton->GetCheck();
    }
    // The pixels of the control's rectangle in a picture of the dialog.
    static std::vector<DWORD> ButtonPixels(CxSkinDialog& dialog, CxSkinCtrl* pCtrl, const std::vector<DWORD>& picture) {
        RECT client{};
        ::GetClientRect(dialog.m_hWnd, &client);
        RECT r{};
        pCtrl->GetRectInWindow(&r);
        std::vector<DWORD> pixels;
        for (LONG y = r.top; y < r.bottom; ++y) {
            for (LONG x = r.left; x < r.right; ++x) {
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(client.right) + static_cast<size_t>(x);
                pixels.push_back(i < picture.size() ? picture[i] : 0);
            }
        }
        return pixels;
    }
    static float Position(CxSkinCtrl* pCtrl) {
        auto* pSlider = dynamic_cast<IxSkinSlider*>(pCtrl);
        return pSlider != nullptr ? pSlider->GetPos() : -1.0f;
    }

    CMainHandler* main = nullptr;
};

TEST_F(TrayPopups, TheMuteButtonMutesEverythingUnlessAllAreMutedAndTheMainWindowFollows) {
    CxSkinDialog* popup = nullptr;
    CxSkinCtrl* mute = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenPopupMute(popup, mute));

    // One output still playing: the button shows unmuted, and a click mutes all.
    SetAll(L"MuteControl", L"1");
    Hook(L"set HeadPhone MuteControl 0");
    popup->GetHandler()->Refresh();
    EXPECT_FALSE(Checked(mute));
    shell_test::ClickControl(*popup, mute);
    for (const wchar_t* output : kOutputs) {
        EXPECT_EQ(Get(std::wstring(output) + L" MuteControl"), L"1") << shell_test::Narrow(output);
    }
    EXPECT_TRUE(Checked(main->FindMainControl(L"SpeakerMute")));
    // All muted (FrontHeadPhone, which the headset lacks, counts as muted): a click unmutes all.
    shell_test::ClickControl(*popup, mute);
    for (const wchar_t* output : kOutputs) {
        EXPECT_EQ(Get(std::wstring(output) + L" MuteControl"), L"0") << shell_test::Narrow(output);
    }
    EXPECT_FALSE(Checked(main->FindMainControl(L"SpeakerMute")));

    // The device mutes by itself: the popup follows through the main dialog's volume event.
    SetAll(L"MuteControl", L"1");
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return Checked(mute) != FALSE; }));
}

// A mute the device refuses, on one output or on all, and with the mute unreadable too: the
// popup's button as last composed shows what the device holds (unmuted), or the state before the
// click, and agrees with the main window's button.
TEST_F(TrayPopups, ARefusedMuteShowsWhatTheDeviceHoldsInThePopupAndTheMainWindow) {
    CxSkinDialog* popup = nullptr;
    CxSkinCtrl* mute = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenPopupMute(popup, mute));
    struct Case {
        const char* what;
        std::vector<const wchar_t*> hooks;
    } cases[] = {
        {"one output refuses", {L"fail write MuteControl HeadPhone"}},
        {"every output refuses", {L"fail write MuteControl"}},
        {"every output refuses and cannot be read", {L"fail write MuteControl", L"fail read MuteControl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAll(L"MuteControl", L"0");
        popup->GetHandler()->Refresh();
        const auto composed = [popup] {
            // The pointer away from the button, so that neither picture shows it hovered.
            ::SendMessageW(popup->m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
            skin_test::PumpMessages();
            return popup->GetWindowPixels();
        };
        ASSERT_FALSE(Checked(mute));
        const std::vector<DWORD> before = composed();
        for (const wchar_t* hook : c.hooks) {
            ASSERT_EQ(Hook(hook), 0);
        }
        shell_test::ClickControl(*popup, mute);
        const std::vector<DWORD> after = composed();
        EXPECT_FALSE(Checked(mute));
        EXPECT_FALSE(Checked(main->FindMainControl(L"SpeakerMute")));
        ASSERT_EQ(Hook(L"clear faults"), 0);
        EXPECT_EQ(Get(L"HeadPhone MuteControl"), L"0");
        EXPECT_TRUE(ButtonPixels(*popup, mute, after) == ButtonPixels(*popup, mute, before))
            << "the popup shows another state than the device holds";
    }
}

TEST_F(TrayPopups, OnAHeadsetOnlyDeviceTheButtonFollowsThatEndpoint) {
    for (const wchar_t* output : {L"Speaker", L"HeadPhone", L"SPDIFOut", L"SpeakerQuarter", L"DesktopSpeaker"}) {
        ASSERT_EQ(Hook(L"state " + std::wstring(output) + L" unplugged"), 0);
    }
    Driver()->EnumerateEndpoints();
    OpenWithMainHandler();
    ASSERT_TRUE(Driver()->IsMainRenderActive());
    CxSkinDialog* popup = LeftPopup();
    ASSERT_NE(popup, nullptr);
    CxSkinCtrl* mute = shell_test::FindIn(popup, L"SpeakerMute");
    for (const wchar_t* state : {L"0", L"1"}) {
        Hook(std::wstring(L"set Headset MuteControl ") + state);
        popup->GetHandler()->Refresh();
        EXPECT_EQ(Checked(mute), state[0] == L'1');
    }
    shell_test::ClickControl(*popup, mute);
    EXPECT_EQ(Get(L"Headset MuteControl"), L"0");
    shell_test::ClickControl(*popup, mute);
    EXPECT_EQ(Get(L"Headset MuteControl"), L"1");
}

TEST_F(TrayPopups, TheSliderMovesEveryOutputByTheMasterStepAndTheMainSliderFollows) {
    OpenWithMainHandler();
    CxSkinDialog* popup = LeftPopup();
    ASSERT_NE(popup, nullptr);
    IHandler* handler = popup->GetHandler();
    ASSERT_NE(handler, nullptr);
    const struct {
        double speaker, headphone, headset;
        float position;
        double speakerAfter, headphoneAfter, headsetAfter;
    } cases[] = {
        {0.4, 0.3, 0.1, 60, 0.6, 0.5, 0.3},  // every output up by 0.2
        {0.9, 0.5, 0.2, 100, 1.0, 0.6, 0.3}, // the loudest stops at the top
        {0.5, 0.2, 0.4, 0, 0.0, 0.0, 0.0},   // down by 0.5: the quieter ones stop at 0
        {0.2, 0.3, 0.7, 40, 0.0, 0.0, 0.4},  // the headset is the loudest and sets the step
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        SetAll(L"VolumeScalarControl", L"0 -1");
        Hook(L"set Speaker VolumeScalarControl " + std::to_wstring(c.speaker) + L" -1");
        Hook(L"set HeadPhone VolumeScalarControl " + std::to_wstring(c.headphone) + L" -1");
        Hook(L"set Headset VolumeScalarControl " + std::to_wstring(c.headset) + L" -1");
        EXPECT_TRUE(handler->OnSliderChanged(L"SpeakerVol", c.position, 1));
        EXPECT_NEAR(Volume(L"Speaker"), c.speakerAfter, 0.011);
        EXPECT_NEAR(Volume(L"HeadPhone"), c.headphoneAfter, 0.011);
        EXPECT_NEAR(Volume(L"Headset"), c.headsetAfter, 0.011);
        EXPECT_NEAR(Position(main->FindMainControl(L"SpeakerVol")), c.position, 1.1);
    }

    // An output whose volume cannot be read is left where it is; the others take the step.
    SetAll(L"VolumeScalarControl", L"0 -1");
    Hook(L"set Speaker VolumeScalarControl 0.4 -1");
    Hook(L"set HeadPhone VolumeScalarControl 0.3 -1");
    ASSERT_EQ(Hook(L"fail read VolumeScalarControl HeadPhone"), 0);
    EXPECT_TRUE(handler->OnSliderChanged(L"SpeakerVol", 60, 1));
    ASSERT_EQ(Hook(L"clear faults"), 0);
    EXPECT_NEAR(Volume(L"Speaker"), 0.6, 0.011);
    EXPECT_NEAR(Volume(L"HeadPhone"), 0.3, 0.011);
    EXPECT_NEAR(Volume(L"Headset"), 0.2, 0.011);

    // The device changes its volume: the popup's slider follows.
    SetAll(L"VolumeScalarControl", L"0.1 -1");
    Hook(L"set Speaker VolumeScalarControl 0.35 -1");
    CxSkinCtrl* slider = shell_test::FindIn(popup, L"SpeakerVol");
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return std::fabs(Position(slider) - 35.0f) < 1.1f; }))
        << Position(slider);
}

TEST_F(TrayPopups, WithoutAnActiveMainRenderEndpointBothControlsAreDisabled) {
    OpenWithMainHandler();
    CxSkinDialog* popup = LeftPopup();
    ASSERT_NE(popup, nullptr);
    CxSkinCtrl* mute = shell_test::FindIn(popup, L"SpeakerMute");
    CxSkinCtrl* slider = shell_test::FindIn(popup, L"SpeakerVol");
    ASSERT_TRUE(mute != nullptr && slider != nullptr);
    EXPECT_TRUE(mute->IsEnabled(FALSE));
    EXPECT_TRUE(slider->IsEnabled(FALSE));
    const std::wstring mainRender = Driver()->GetMainRenderTypeName();
    ASSERT_EQ(Hook(L"state " + mainRender + L" disabled"), 0);
    Driver()->EnumerateEndpoints();
    ASSERT_FALSE(Driver()->IsMainRenderActive());
    popup->GetHandler()->Refresh();
    EXPECT_FALSE(mute->IsEnabled(FALSE));
    EXPECT_FALSE(slider->IsEnabled(FALSE));
}

// What the menu's launchers started.
struct Launch {
    std::wstring file, parameters;
};
std::vector<Launch> g_Launches;
INT_PTR RecordLaunch(const std::wstring& file, const std::wstring& parameters) {
    g_Launches.push_back({file, parameters});
    return 42;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

TEST_F(TrayPopups, EachMenuItemReachesItsTarget) {
    Open(); // the recording main window handler
    CxSkinMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    IHandler* handler = menu->GetHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->GetName(), L"SystemTrayHandler");
    auto choose = [&](const wchar_t* item) { handler->OnMenuCommand(L"SystemTrayRClick", 7, item); };

    g_Launches.clear();
    CApiPublic::SetShellExecute(&RecordLaunch);
    const struct {
        const wchar_t* item;
        const wchar_t* file;       // part of the program's name, lower case
        const wchar_t* parameters; // part of the parameters
    } launchers[] = {
        {L"VolumeControl", L"sndvol", L""},
        {L"WindowMediaPlayer", L"player", L""},
        {L"SoundRecorder", L"rec", L""},
        {L"MultimediaProperties", L"control.exe", L"mmsys.cpl"},
    };
    for (const auto& l : launchers) {
        SCOPED_TRACE(shell_test::Narrow(l.item));
        g_Launches.clear();
        choose(l.item);
        ASSERT_EQ(g_Launches.size(), 1u);
        EXPECT_NE(Lower(g_Launches[0].file).find(l.file), std::wstring::npos) << shell_test::Narrow(g_Launches[0].file);
        EXPECT_NE(g_Launches[0].parameters.find(l.parameters), std::wstring::npos);
    }
    CApiPublic::SetShellExecute(nullptr);
    g_Launches.clear();

    // The main window handler's own items, and nothing for unknown names or a menu closed
    // without a choice.
    log->Clear();
    choose(L"OpenMainWnd");
    choose(L"ASIO");
    choose(L"openmainwnd");
    handler->OnMenuCommand(L"", 0, L"");
    EXPECT_EQ(log->Calls(), (std::vector<std::wstring>{L"OpenMainWindow", L"ShowAsioPanel"}));
    EXPECT_TRUE(g_Launches.empty());

    // "Settings" goes through the main dialog's command, which asks the handler.
    log->Clear();
    choose(L"Settings");
    EXPECT_TRUE(log->Calls().empty());
    EXPECT_TRUE(WaitForCall(L"ShowSettingsDialog"));

    // "AppClose" restores the window first, tells the handler, then the program closes.
    log->Clear();
    choose(L"AppClose");
    EXPECT_EQ(log->Calls(), (std::vector<std::wstring>{L"OpenMainWindow", L"OnDeviceNotify 0 32888"}));
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return dlg->m_hWnd == nullptr; }));
}

TEST_F(TrayPopups, PicturesOfBothPopups) {
    ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
    OpenWithMainHandler();
    SetAll(L"VolumeScalarControl", L"0.6 -1");
    SetAll(L"MuteControl", L"0");
    CxSkinDialog* popup = LeftPopup();
    ASSERT_NE(popup, nullptr);
    popup->GetHandler()->Refresh();
    skin_test::PumpMessages();
    popup->CLayerWnd::Invalidate(TRUE);
    shell_test::SaveFrame(*popup, L"tray_popup_left.png");
    CxSkinMenu* menu = Menu();
    ASSERT_NE(menu, nullptr);
    skin_test::PumpMessages();
    menu->CLayerWnd::Invalidate(TRUE);
    shell_test::SaveFrame(*menu, L"tray_popup_menu.png");
}

} // namespace
