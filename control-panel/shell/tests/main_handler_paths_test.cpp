// The program's main window handler in the real main dialog, on the stand-in headset with the
// shipped skin: where a status update goes, what a settings change of the system does to the
// default marks, which addresses a link opens, and a reload of the pages with two of them kept.
#include "main_dialog_fixture.h"

#include "MainHandler.h"
#include "PanelDeviceList.h"

#include "skin/LayerWnd.h"
#include "skin/SkinButton.h"

#include <fstream>

using namespace main_dialog_test;
using shell_test::Narrow;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class MainHandlerPaths : public MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        attachHandler = false; // the program's own CMainHandler
    }
    CMainHandler* OpenMain(const wchar_t* scenario = L"Pemblor.scenario") {
        EXPECT_EQ(Hook(std::wstring(L"load ") + scenario), 0) << Narrow(lastReply);
        Open();
        auto* main = dlg != nullptr ? dynamic_cast<CMainHandler*>(dlg->GetMainHandler()) : nullptr;
        EXPECT_NE(main, nullptr);
        return main;
    }
    static bool Checked(CMainHandler* main, const wchar_t* name) {
        auto* pButton = dynamic_cast<IxSkinButton*>(main->FindMainControl(name));
        return pButton != nullptr && pButton->GetCheck() != FALSE;
    }
    static bool Shown(CMainHandler* main, const wchar_t* name) {
        CxSkinCtrl* pCtrl = main->FindMainControl(name);
        return pCtrl != nullptr && pCtrl->IsVisible() != FALSE;
    }
    static bool Lit(CMainHandler* main, const wchar_t* indicator) {
        CxSkinCtrl* pCtrl = main->FindMainControl(indicator);
        return pCtrl != nullptr && pCtrl->IsEnabled(FALSE) != FALSE;
    }
    void SetSpeakerControl(const wchar_t* control, int32_t value) {
        ASSERT_EQ(Driver()->SetControlByType(EndpointType::Speaker, control, &value, ValueType::Int, sizeof(value),
                                             nullptr, 0, 0),
                  0)
            << Narrow(control);
    }
};

// A page reports a control it changed; the side panel shown takes it, the status panel only
// when the report asks for it.
TEST_F(MainHandlerPaths, UpdateStatusReachesTheStatusPanelOnlyWhenShownAndAsked) {
    CMainHandler* main = OpenMain();
    ASSERT_NE(main, nullptr);
    // Library events would refresh the panel by themselves.
    Driver()->RegisterDeviceCallback(nullptr);
    ASSERT_TRUE(Shown(main, L"PanelStatus"));
    ASSERT_FALSE(Lit(main, L"EQ"));
    ASSERT_FALSE(Lit(main, L"EM"));

    SetSpeakerControl(L"Enable_EQ_GFX", 1);
    main->UpdateStatus(L"Speaker.Enable_EQ_GFX", FALSE); // not asked
    EXPECT_FALSE(Lit(main, L"EQ"));
    main->UpdateStatus(L"Speaker.Enable_EQ_GFX", TRUE);
    EXPECT_TRUE(Lit(main, L"EQ"));

    // A bare control name; then one indicator's update leaves the others as they were.
    SetSpeakerControl(L"Enable_EQ_GFX", 0);
    SetSpeakerControl(L"Enable_RFX_GFX", 1);
    main->UpdateStatus(L"Enable_EQ_GFX", TRUE);
    EXPECT_FALSE(Lit(main, L"EQ"));
    EXPECT_FALSE(Lit(main, L"EM"));
    // No name: the whole panel.
    main->UpdateStatus(nullptr, TRUE);
    EXPECT_TRUE(Lit(main, L"EM"));

    // With the profile panel shown the status panel is not touched.
    main->SwitchPanel(2, FALSE);
    ASSERT_FALSE(Shown(main, L"PanelStatus"));
    ASSERT_TRUE(Shown(main, L"PanelProfile"));
    SetSpeakerControl(L"Enable_RFX_GFX", 0);
    main->UpdateStatus(L"Speaker.Enable_RFX_GFX", TRUE);
    main->UpdateStatus(nullptr, TRUE);
    EXPECT_TRUE(Lit(main, L"EM"));
}

// The system moved a default device: the library's report reaches the real handler on the UI
// thread, and the device list marks the new defaults.
TEST_F(MainHandlerPaths, ADefaultChangedOutsideMovesTheDefaultMarks) {
    CMainHandler* main = OpenMain();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(Checked(main, L"DefaultSpeakers"));
    ASSERT_FALSE(Checked(main, L"DefaultHeadPhone"));
    ASSERT_TRUE(Checked(main, L"DefaultMicIn"));

    ASSERT_EQ(Hook(L"set HeadPhone DefaultDeviceControl 1 0"), 0);
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return Checked(main, L"DefaultHeadPhone"); }));
    EXPECT_FALSE(Checked(main, L"DefaultSpeakers"));
    EXPECT_EQ(Driver()->GetDefaultRenderTypeName(), L"HeadPhone");
    EXPECT_TRUE(Checked(main, L"DefaultMicIn"));

    ASSERT_EQ(Hook(L"set FrontMic DefaultDeviceControl 1 0"), 0);
    EXPECT_TRUE(skin_test::PumpUntil(5000, [&] { return Checked(main, L"DefaultFrontMic"); }));
    EXPECT_FALSE(Checked(main, L"DefaultMicIn"));
    EXPECT_TRUE(Checked(main, L"DefaultHeadPhone"));
}

// A link opens only a web address: a file, a program or a script given as a link never runs.
TEST_F(MainHandlerPaths, OpenUrlRunsNothingButAWebAddress) {
    CMainHandler* main = OpenMain();
    ASSERT_NE(main, nullptr);
    const std::wstring marker = data.Path() + L"ran.txt";
    const std::wstring script = data.Path() + L"link.cmd";
    {
        std::ofstream out(script.c_str());
        out << "@echo ran> \"" << Narrow(marker) << "\"\r\n";
    }
    std::wstring fileUrl = L"file:///" + script;
    for (wchar_t& c : fileUrl) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    for (const std::wstring& link : {script, fileUrl, L"\"" + script + L"\""}) {
        main->OpenUrl(link);
    }
    skin_test::PumpFor(3000);
    EXPECT_EQ(::GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "a link ran a script";
}

// A reload with two pages kept loaded, the shown one and a hidden one whose room turns: the
// hidden one goes (its room stops writing), the shown one is built anew. A rebuilt page may
// take the freed one's address, so pages are told apart by a mark, not by their pointers.
TEST_F(MainHandlerPaths, ReloadPagesWithTwoKeptPages) {
    CMainHandler* main = OpenMain();
    ASSERT_NE(main, nullptr);
    auto angleWrites = [&] {
        return std::stoul(Reply(L"query writes SS_LF_ANGLE"));
    };
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    main->SwitchDevicePage(L"HeadPhoneVirtual", FALSE);
    ASSERT_EQ(main->GetCurrentPageName(), L"HeadPhoneVirtual");
    IHandler* pRoom = main->GetCurrentPageHandler();
    ASSERT_NE(pRoom, nullptr);
    pRoom->OnButtonClick(L"Clockwise");
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    ASSERT_EQ(main->GetPageCache().size(), 2u);
    // The hidden page's room goes on turning.
    const unsigned long hidden = angleWrites();
    ASSERT_TRUE(skin_test::PumpUntil(10000, [&] { return angleWrites() >= hidden + 2; }));

    auto* pShown = dynamic_cast<CxSkinCtrl*>(main->GetCurrentPage());
    ASSERT_NE(pShown, nullptr);
    const std::wstring mark = L"page before the reload";
    pShown->UpdateToolTipText(mark);

    main->ReloadPages();
    skin_test::PumpFor(200);
    EXPECT_TRUE(main->GetPageCache().empty());
    const unsigned long stopped = angleWrites();
    skin_test::PumpFor(800);
    EXPECT_EQ(angleWrites(), stopped) << "the hidden page still turns its room";
    EXPECT_EQ(main->GetCurrentPageName(), L"SpeakerVirtual");
    auto* pRebuilt = dynamic_cast<CxSkinCtrl*>(main->GetCurrentPage());
    ASSERT_NE(pRebuilt, nullptr);
    EXPECT_TRUE(CLayerWnd::IsLiveLayer(pRebuilt));
    EXPECT_NE(pRebuilt->GetToolTip(), mark) << "the shown page was not built again";
    EXPECT_EQ(Driver()->GetCurrentTypeName(), L"Speaker");

    // Pages are kept again after the reload.
    main->SwitchDevicePage(L"HeadPhoneVirtual", FALSE);
    main->SwitchDevicePage(L"SpeakerVirtual", FALSE);
    EXPECT_EQ(main->GetPageCache().size(), 2u);
    EXPECT_EQ(main->GetCurrentPage(), pRebuilt);
}

} // namespace
