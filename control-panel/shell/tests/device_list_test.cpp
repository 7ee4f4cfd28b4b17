// The device list and its jack menus on the stand-in headset with the shipped main window.
#include "panels_fixture.h"

#include "skin/SkinMenu.h"
#include "skin/SkinPanel.h"
#include "skin/SkinToolTip.h"

#include <algorithm>
#include <sstream>

using namespace panels_test;

namespace {

// Drives the device list's handler with button names, as the window would, and compares what
// follows in three places: the controls, the driver's default devices and the log of calls to the
// main window. A test opens a scenario first, and most then refresh the list before they look at
// it. TakeLog empties the log as it reads it, so a test discards old entries before an exact
// comparison. The GDI+ environment is registered here during static initialisation, before the
// tests run, and googletest owns and deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Turns the list and its menu into short strings, so that one comparison covers which entries
// show, their order, their state and their position.
class DeviceList : public MainWindow {
protected:
    // The kinds whose entries show, top to bottom, "-" marking a disabled one, each with its top.
    std::string Entries() {
        std::vector<std::pair<int, std::string>> shown;
        for (const DeviceKindRow& row : kDeviceKindTable) {
            CxSkinCtrl* pPanel = Find(row.panel);
            if (pPanel != nullptr && pPanel->IsVisible()) {
                shown.emplace_back(Rect(row.panel).top,
                                   (pPanel->IsEnabled(FALSE) ? "" : "-") + Narrow(row.kind));
            }
        }
        // Sorting by the top edge gives the order on the screen. Without it the text would follow
        // the table and a misplaced entry would be harder to see.
        std::sort(shown.begin(), shown.end());
        std::string text;
        for (const auto& [top, kind] : shown) {
            text += (text.empty() ? "" : " ") + kind + "@" + std::to_string(top);
        }
        return text;
    }
    IxSkinPanel* List() { return dynamic_cast<IxSkinPanel*>(Find(L"PanelDeviceIconList")); }
    int ListHeight() {
        const RECT rc = Rect(L"PanelDeviceIconList");
        return rc.bottom - rc.top;
    }
    // The item names of the open jack menu.
    std::string MenuItems() {
        CxSkinMenu* pMenu = deviceList->GetJackMenu();
        if (pMenu == nullptr) {
            return "(none)";
        }
        std::string text;
        // The menu is read until GetItem returns null. An open menu without items therefore gives
        // an empty string, which differs from "(none)" for no menu at all.
        for (int i = 0; IxSkinMenuItem* pItem = pMenu->GetItem(i); ++i) {
            text += (text.empty() ? "" : " ") + Narrow(pItem->GetName());
        }
        return text;
    }
};

TEST_F(DeviceList, ShowsThePresentKindsInTableOrderCentredWhenTheyFit) {
    struct Case {
        const wchar_t* scenario;
        std::vector<const char*> kinds; // top to bottom, "-" disabled
    };
    const Case cases[] = {
        {L"Stereo", {"HeadPhone", "MicIn"}},
        {L"Minimal", {"Speaker", "MicIn"}},
        {L"JackEmpty", {"-HeadPhone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.scenario));
        Open(c.scenario);
        deviceList->Refresh();
        const int pitch = CPanelDeviceListHandler::GetEntryPitch();
        // With a pitch of 0 all entries would be expected at the same top, and the comparison
        // below would say nothing about the layout.
        ASSERT_GT(pitch, 0);
        const int count = static_cast<int>(c.kinds.size());
        // The space left over is halved above the first entry. For example, a list 300 high with
        // two entries at a pitch of 60 starts at (300 - 120) / 2 = 90, and the second entry is at
        // 150.
        int top = (ListHeight() - count * pitch) / 2;
        std::string expected;
        for (const char* kind : c.kinds) {
            expected += (expected.empty() ? "" : " ") + std::string(kind) + "@" + std::to_string(top);
            top += pitch;
        }
        EXPECT_EQ(Entries(), expected);
        EXPECT_FALSE(Find(L"ScrollUp")->IsVisible());
        EXPECT_FALSE(Find(L"ScrollDown")->IsVisible());
        EXPECT_EQ(List()->GetScrollPos(TRUE), 0);
        Reopen();
    }
}

TEST_F(DeviceList, ManyKindsScrollWithArrowsThatGreyAtEitherEnd) {
    Open(L"Pemblor");
    deviceList->Refresh();
    const int pitch = CPanelDeviceListHandler::GetEntryPitch();
    // Every kind of the table that the headset has, from the top, the unplugged one disabled.
    std::string expected;
    // Entries that do not fit are not centred: the first one starts at the list's top edge.
    int top = 0;
    for (const char* kind : {"Speaker", "SpeakerQuarter", "DesktopSpeaker", "HeadPhone", "-FrontHeadPhone", "Headset",
                             "HDMI", "SPDIFOut", "MicIn", "DesktopMic", "FrontMic", "LineIn", "SPDIFIn", "StereoMix"}) {
        expected += (expected.empty() ? "" : " ") + std::string(kind) + "@" + std::to_string(top);
        top += pitch;
    }
    EXPECT_EQ(Entries(), expected);
    // After the loop top is the height of all 14 entries. It must exceed the list's height, or the
    // arrows would have no reason to show.
    ASSERT_GT(top, ListHeight());
    EXPECT_TRUE(Find(L"ScrollUp")->IsVisible());
    EXPECT_TRUE(Find(L"ScrollDown")->IsVisible());
    EXPECT_FALSE(Find(L"ScrollUp")->IsEnabled(FALSE));
    EXPECT_TRUE(Find(L"ScrollDown")->IsEnabled(FALSE));

    const int range = List()->GetScrollRange(TRUE);
    EXPECT_GT(range, 0);
    // The limit of 20 clicks ends the loop even if a click does not move the list. The position
    // check after it then fails instead of the test hanging.
    for (int i = 0; i < 20 && List()->GetScrollPos(TRUE) < range; ++i) {
        EXPECT_TRUE(deviceList->OnButtonClick(L"ScrollDown"));
    }
    EXPECT_EQ(List()->GetScrollPos(TRUE), range);
    EXPECT_TRUE(Find(L"ScrollUp")->IsEnabled(FALSE));
    EXPECT_FALSE(Find(L"ScrollDown")->IsEnabled(FALSE));
    // The number of clicks depends on the layout, so the log is only searched for a redraw of the
    // side panel and not compared as a whole.
    EXPECT_NE(TakeLog().find("RefreshSidePanel"), std::string::npos);
    // One click back from the end is enough to enable the down arrow again.
    EXPECT_TRUE(deviceList->OnButtonClick(L"ScrollUp"));
    EXPECT_LT(List()->GetScrollPos(TRUE), range);
    EXPECT_TRUE(Find(L"ScrollDown")->IsEnabled(FALSE));
}

TEST_F(DeviceList, DefaultButtonsFollowTheDevicesDefaultsAndAClickSetsThem) {
    Open(L"Pemblor");
    deviceList->Refresh();
    EXPECT_TRUE(Checked(L"DefaultSpeakers"));
    EXPECT_TRUE(Checked(L"DefaultMicIn"));
    EXPECT_FALSE(Checked(L"DefaultHeadPhone"));

    // The system's default moves elsewhere: the marks follow, one per half.
    driver->SetDefaultRenderEndpoint(L"HeadPhone");
    driver->RefreshDefaultEndpoints();
    deviceList->UpdateDefaultDevices(TRUE);
    EXPECT_TRUE(Checked(L"DefaultHeadPhone"));
    EXPECT_FALSE(Checked(L"DefaultSpeakers"));
    EXPECT_TRUE(Checked(L"DefaultMicIn"));

    // A click on a default button makes the kind the default and current, and shows its page.
    TakeLog();
    EXPECT_TRUE(deviceList->OnButtonClick(L"DefaultLineIn"));
    // The default is read back from the driver after a refresh, so the check covers the device
    // itself and not just the button's mark.
    driver->RefreshDefaultEndpoints();
    EXPECT_EQ(Narrow(driver->GetDefaultCaptureTypeName()), "LineIn");
    EXPECT_TRUE(Checked(L"MenuLineIn"));
    EXPECT_EQ(TakeLog(), "SwitchDevicePage LineInVol; RefreshSidePanel");
    // A click on a menu button does the same from the other side.
    EXPECT_TRUE(deviceList->OnButtonClick(L"MenuSpeakersQuarter"));
    driver->RefreshDefaultEndpoints();
    EXPECT_EQ(Narrow(driver->GetDefaultRenderTypeName()), "SpeakerQuarter");
    EXPECT_TRUE(Checked(L"DefaultSpeakersQuarter"));
    EXPECT_EQ(TakeLog(), "SwitchDevicePage SpeakerQuarterVol; RefreshSidePanel");
    // The LED light changes no default device.
    EXPECT_TRUE(deviceList->OnButtonClick(L"MenuLEDLight"));
    driver->RefreshDefaultEndpoints();
    EXPECT_EQ(Narrow(driver->GetDefaultRenderTypeName()), "SpeakerQuarter");
    EXPECT_EQ(Narrow(driver->GetDefaultCaptureTypeName()), "LineIn");
    EXPECT_EQ(TakeLog(), "SwitchDevicePage PanelLEDLight; RefreshSidePanel");
    // A button that does not belong to the list is reported as not handled and must leave the log
    // empty.
    EXPECT_FALSE(deviceList->OnButtonClick(L"BtnClose"));
    EXPECT_EQ(TakeLog(), "");
}

TEST_F(DeviceList, TheCurrentKindsMenuButtonIsMarked) {
    Open(L"Pemblor");
    // The endpoint is selected by a page's name, and the mark goes to the button of the kind it
    // belongs to: "HeadPhoneEQ" marks MenuHeadPhone and "FrontMicAEC" marks MenuFrontMic. Each new
    // selection, the LED light included, must clear the mark before it.
    driver->SelectEndpoint(L"HeadPhoneEQ");
    deviceList->SelectCurrentDevice();
    EXPECT_TRUE(Checked(L"MenuHeadPhone"));
    driver->SelectEndpoint(L"FrontMicAEC");
    deviceList->SelectCurrentDevice();
    EXPECT_TRUE(Checked(L"MenuFrontMic"));
    EXPECT_FALSE(Checked(L"MenuHeadPhone"));
    deviceList->SelectLEDLight();
    EXPECT_TRUE(Checked(L"MenuLEDLight"));
    EXPECT_FALSE(Checked(L"MenuFrontMic"));
}

TEST_F(DeviceList, AJackMenuListsExactlyThePagesTheDeviceOffers) {
    Open(L"Stereo");
    deviceList->Refresh();
    EXPECT_TRUE(deviceList->OnButtonRClick(L"MenuHeadPhone"));
    ASSERT_NE(deviceList->GetJackMenu(), nullptr);
    const std::string items = MenuItems();
    // Each item is a page the device offers, or the effects suite; every offered page is there.
    std::istringstream words(items);
    std::string word;
    while (words >> word) {
        const std::wstring name(word.begin(), word.end());
        // The effects suite is let through by name because it may be listed without being a
        // feature that the driver reports.
        EXPECT_TRUE(driver->IsFeatureSupported(name) != 0 || word == "NahimicAudioEffects") << word;
    }
    EXPECT_NE(items.find("HeadPhoneVol"), std::string::npos) << items;
    EXPECT_NE(items.find("HeadPhoneEQ"), std::string::npos) << items;
    EXPECT_EQ(items.find("HeadPhoneEM"), std::string::npos) << items;
    EXPECT_NE(items.find("NahimicAudioEffects"), std::string::npos) << items;

    // A double click opens the microphone's menu in place of the first.
    EXPECT_TRUE(deviceList->OnButtonDblClick(L"MenuMicIn"));
    const std::string mic = MenuItems();
    EXPECT_NE(mic.find("MicInNoiseReduction"), std::string::npos) << mic;
    EXPECT_EQ(mic.find("MicInAEC"), std::string::npos) << mic;
    EXPECT_EQ(mic.find("HeadPhone"), std::string::npos) << mic;
    // Only the menu buttons open a jack menu, so a right click on a default button is not handled.
    EXPECT_FALSE(deviceList->OnButtonRClick(L"DefaultMicIn"));

    // The menu's choice shows that page; a dismissal shows nothing; tooltips pause while shown.
    auto* pJack = dynamic_cast<CPanelJackMenuHandler*>(static_cast<CxSkinObject*>(deviceList->GetJackMenu())->GetHandler());
    ASSERT_NE(pJack, nullptr);
    TakeLog();
    pJack->OnMenuShow(L"", TRUE);
    pJack->OnMenuCommand(L"", 3, L"MicInNoiseReduction");
    pJack->OnMenuCommand(L"", 0, L"");
    pJack->OnMenuShow(L"", FALSE);
    EXPECT_EQ(TakeLog(), "EnableMainToolTips 0; SwitchDevicePage MicInNoiseReduction; EnableMainToolTips 1");

    deviceList->CloseJackMenu();
    EXPECT_EQ(deviceList->GetJackMenu(), nullptr);
    // Closing must also be allowed when no menu is open.
    deviceList->CloseJackMenu();
}

TEST_F(DeviceList, AJackMenuWithoutDocumentShowsNothing) {
    Open(L"Stereo");
    const std::wstring saved = theApp.m_strSkinFolder;
    // The data folder holds no menu document, so the click is still handled but opens nothing. The
    // skin folder belongs to the global application object and is put back before the last check,
    // so that later tests find their documents.
    theApp.m_strSkinFolder = data.Path();
    EXPECT_TRUE(deviceList->OnButtonRClick(L"MenuHeadPhone"));
    theApp.m_strSkinFolder = saved;
    EXPECT_EQ(deviceList->GetJackMenu(), nullptr);
}

TEST_F(DeviceList, RepeatedTooltipUpdatesAddTheDeviceNameOnce) {
    Open(L"Stereo");
    deviceList->Refresh();
    CxSkinCtrl* pFirst = dynamic_cast<CxSkinCtrl*>(Find(L"PanelHeadPhone")->GetFirstChild());
    ASSERT_NE(pFirst, nullptr);
    const std::wstring stored = pFirst->GetToolTip();
    ASSERT_FALSE(stored.empty());
    CxSkinToolTip* pToolTip = ToolTipOfLayer(pFirst);
    ASSERT_NE(pToolTip, nullptr);
    // The second update is the point of the test: a name added to the text already shown would
    // appear twice, as in "Text(Device)(Device)".
    deviceList->UpdateDeviceToolTips();
    deviceList->UpdateDeviceToolTips();
    const std::wstring device = theApp.m_pSetting->m_strAudioDevice;
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(pToolTip->GetText(pFirst, 0), stored + L"(" + device + L")");
    // The control's own text must stay without the device name, since it is the base to which the
    // name is added.
    EXPECT_EQ(pFirst->GetToolTip(), stored);
}

} // namespace
