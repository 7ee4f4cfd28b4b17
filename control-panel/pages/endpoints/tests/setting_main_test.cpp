// The channel setting pages in the main dialog with the real main window handler and factory:
// they open through the dialog's message from another page only, and a terminal change that
// rebuilds the device's endpoint list ends in a page of a live endpoint with the main render
// endpoint the default again.
#include "main_dialog_fixture.h"

#include "MainHandler.h"
#include "SettingHandler.h"

using namespace main_dialog_test;

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class SettingInMainDialog : public MainDialog {
protected:
    void SetUp() override {
        MainDialog::SetUp();
        // The program's own main window handler from the factory.
        attachHandler = false;
    }
    CMainHandler* Main() { return dynamic_cast<CMainHandler*>(dlg->GetMainHandler()); }
    std::wstring PageName() { return Main() != nullptr ? Main()->GetCurrentPageName() : L"?"; }
    // Posts the message a page sends for its endpoint's setting page and waits for the page.
    bool OpenSetting(uint32_t type, const std::wstring& page) {
        ::PostMessageW(dlg->m_hWnd, UWM_OPEN_SETTING_PAGE, type, 0);
        return skin_test::PumpUntil(5000, [&] { return PageName() == page; });
    }
    template <class Page>
    Page* Shown() {
        return Main() != nullptr ? dynamic_cast<Page*>(Main()->GetCurrentPageHandler()) : nullptr;
    }
};

TEST_F(SettingInMainDialog, TheSettingPagesOpenOnlyThroughTheMessageOfAnotherPage) {
    // Remembered as the last page, the setting page is not the start page: the device never
    // offers it.
    theApp.m_pSetting->m_strLastAPOName = L"SpeakerSetting";
    Open();
    ASSERT_NE(Main(), nullptr);
    EXPECT_EQ(Driver()->IsFeatureSupported(L"SpeakerSetting"), 0u);
    EXPECT_NE(PageName(), L"SpeakerSetting");

    ASSERT_TRUE(OpenSetting(EndpointType::Speaker, L"SpeakerSetting"));
    auto* speaker = Shown<CSpeakerSettingHandler>();
    ASSERT_NE(speaker, nullptr);
    EXPECT_EQ(speaker->GetChannelCount(), 8);
    ASSERT_TRUE(OpenSetting(EndpointType::Headset, L"HeadsetSetting"));
    EXPECT_NE(Shown<CHeadsetSettingHandler>(), nullptr);
    ASSERT_TRUE(OpenSetting(EndpointType::SPDIFOut, L"SPDIFOutSetting"));
    EXPECT_NE(Shown<CSPDIFOutSettingHandler>(), nullptr);
}

TEST_F(SettingInMainDialog, SwitchingTheTerminalRebuildsTheListAndRestoresTheDefaultOnArrival) {
    Open();
    ASSERT_NE(Main(), nullptr);
    ASSERT_EQ(Hook(L"sound output simulate"), 0);
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    // The user made another output the default; the terminal change must not leave it there.
    ASSERT_TRUE(Driver()->SetDefaultRenderEndpoint(L"HDMI"));
    ASSERT_EQ(Driver()->GetEndpointStateByName(L"FrontHeadPhone"), 8u);

    ASSERT_TRUE(OpenSetting(EndpointType::Speaker, L"SpeakerSetting"));
    auto* page = Shown<CSpeakerSettingHandler>();
    ASSERT_NE(page, nullptr);
    // A test runs from the page while its endpoint goes away.
    page->OnButtonClick(L"BtnSpeakerTest");
    ASSERT_TRUE(Main()->SpeakerTest().IsPlaying());
    page->OnComboSelChanged(L"OutputTerminalTypeControl", 1); // "HeadPhone"
    EXPECT_EQ(theApp.m_bDefaultDeviceChanged, 1);
    EXPECT_EQ(Reply(L"query terminal"), L"2");

    // The arrival rebuilds the list and clears the flag.
    ASSERT_TRUE(skin_test::PumpUntil(8000, [&] {
        return theApp.m_bDefaultDeviceChanged == 0 && Driver()->GetEndpointStateByName(L"FrontHeadPhone") == 1 &&
               PageName() != L"SpeakerSetting";
    }));
    EXPECT_NE(Driver()->GetEndpointStateByName(L"Speaker"), 1u);
    const std::wstring mainRender = Driver()->GetMainRenderTypeName();
    ASSERT_FALSE(mainRender.empty());
    EXPECT_NE(mainRender, L"Speaker");
    EXPECT_EQ(Reply(L"get " + mainRender + L" DefaultDeviceControl 1"), L"1");
    // The setting page of the speakers closed with its test; the page shown is a live endpoint's.
    const int type = Driver()->GetEndpointTypeByPrefix(PageName());
    EXPECT_EQ(Driver()->GetEndpointStateByName(Driver()->GetEndpointTypeName(static_cast<uint32_t>(type))), 1u)
        << shell_test::Narrow(PageName());
    EXPECT_FALSE(Main()->SpeakerTest().IsPlaying());
    IHandler* listener = Main()->SpeakerTest().GetListener();
    EXPECT_TRUE(listener == nullptr || CBaseHandler::IsLiveHandler(listener));

    // And back from the front headphones' page.
    ASSERT_TRUE(OpenSetting(EndpointType::FrontHeadPhone, L"FrontHeadPhoneSetting"));
    auto* headphone = Shown<CHeadPhoneSettingHandler>();
    ASSERT_NE(headphone, nullptr);
    headphone->OnComboSelChanged(L"OutputTerminalTypeControl", 0); // "Speaker"
    ASSERT_TRUE(skin_test::PumpUntil(8000, [&] {
        return theApp.m_bDefaultDeviceChanged == 0 && Driver()->GetEndpointStateByName(L"Speaker") == 1 &&
               PageName() != L"FrontHeadPhoneSetting";
    }));
    EXPECT_EQ(Reply(L"query terminal"), L"1");
    EXPECT_NE(Driver()->GetEndpointStateByName(L"FrontHeadPhone"), 1u);
    EXPECT_EQ(Reply(L"get " + Driver()->GetMainRenderTypeName() + L" DefaultDeviceControl 1"), L"1");
}

} // namespace
