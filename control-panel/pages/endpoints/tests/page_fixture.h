// The endpoint pages as the main window shows them: the shipped page document built into a
// skinned dialog whose handler is a recording main window, on a device access object over the
// stand-in headset.
#pragma once

#include "BaseHandler.h"
#include "IMainHandler.h"
#include "SpeakerTest.h"
#include "VeltraneApp.h"

#include "DeviceTesting.h"
#include "control_fixture.h"
#include "controls/controls_fixture.h"
#include "fake_app_services.h"
#include "gdiplus_session.h"
#include "test_paths.h"

#include "markup/DvlContainers.h"
#include "markup/DvlController.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinSlider.h"
#include "skin/SkinTextBox.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace page_test {

// Tests derive from PageTest. SetUp puts the application globals on a fake service set, a scripted
// device and a host dialog, and Open then builds a page document whose handler comes back through
// services.makeHandler and make. From there a test drives the page by its handler or by clicks,
// and checks three sides: the controls by name, the device through Device, and the main window
// through main->calls. A scenario must be loaded before the page that reads it is opened. TearDown
// takes the window down before the objects its pages use.
inline std::string Narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) {
        // Anything outside ASCII becomes '?', one per UTF-16 unit, which is enough for the failure
        // messages this text goes into.
        s += c < 128 ? static_cast<char>(c) : '?';
    }
    return s;
}

// The main window as the pages see it: every call is recorded by name; it owns a speaker-test
// sequencer on the application's device, as the main window does.
class FakeMainHandler : public CBaseHandler, public IMainHandler, public ISpeakerTestHost {
public:
    // The pointer is to a member, so it is good for as long as this handler lives and the caller
    // must not delete it.
    ISpeakerTestControl* GetSpeakerTest() override { return &sequencer; }
    SpeakerTestSequencer sequencer;
    // The empty overrides leave no entry in calls. Only UpdateStatus, SyncMasterMute and
    // SyncMasterVolume are recorded, so an empty list says nothing about the others.
    void ShowStartDevicePage(IxSkinObject*, const RECT&) override {}
    void ShowInfoDialog() override {}
    void ShowSettingsDialog() override {}
    void OpenMainWindow() override {}
    void MinimizeWindow() override {}
    void CloseWindow() override {}
    void ShowAsioPanel() override {}
    void OnDeviceNotify(UINT, UINT) override {}
    void OpenUrl(const std::wstring&) override {}
    void SwitchPanel(UINT, BOOL) override {}
    void UpdateStatus(const wchar_t* pszName, BOOL bFlag) override {
        // The flag is written as a number, giving for example "UpdateStatus DevBitDepthControl 0".
        // A null name becomes empty text and leaves two spaces before the flag.
        calls.push_back(L"UpdateStatus " + std::wstring(pszName != nullptr ? pszName : L"") + L" " +
                        std::to_wstring(bFlag));
    }
    float GetMasterVolume() override { return 0.0f; }
    void SwitchDevicePage(const std::wstring&, BOOL) override {}
    void ShowStartPageIfNone() override {}
    void RefreshCurrentPage() override {}
    void RefreshVirtualPages() override {}
    void ReloadPages() override {}
    void OpenSettingPage(UINT) override {}
    void OpenSurroundPage(UINT) override {}
    void SyncMasterMute() override { calls.push_back(L"SyncMasterMute"); }
    void SyncMasterVolume() override { calls.push_back(L"SyncMasterVolume"); }
    BOOL IsMasterChanged() override { return FALSE; }
    BOOL OnVolumeChanged() override { return FALSE; }
    BOOL QueryChanges(BOOL&, BOOL&, BOOL&, std::wstring&) override { return FALSE; }
    void RefreshChanged(BOOL, BOOL, BOOL, const std::wstring&) override {}
    BOOL RefreshPageIfNamed(const std::wstring&) override { return FALSE; }
    void OnSettingsApplied() override {}
    void OnTestSoundDone() override {}
    void RefreshMainWindow(BOOL) override {}
    void RefreshSidePanel() override {}
    void RestoreFactoryDefaults() override {}
    void CloseDeviceListMenu() override {}
    void EnableMainToolTips(BOOL) override {}
    void UpdateDeviceListToolTips() override {}
    void ReloadStatusTexts() override {}

    // Counts exact matches of the whole entry: "SyncMasterMute" can be counted as it is, but an
    // UpdateStatus entry needs its name and flag too.
    size_t Count(const std::wstring& call) const {
        size_t n = 0;
        for (const std::wstring& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    // Entries stay in call order and pile up from the page build on, so a test clears the list
    // before the step it wants to check.
    std::vector<std::wstring> calls;
};

// A volume page whose range messages are recorded instead of shown.
template <class Page>
class Recorded : public Page {
public:
    std::vector<std::wstring> messages;

protected:
    // Keeps the message text and drops the second argument. Nothing is put on screen, so a test
    // does not wait for somebody to close a message.
    void ShowRangeMessage(const std::wstring& text, const std::wstring&) override { messages.push_back(text); }
};

// Open and DesignRect both lay the document out in this size, which is what makes their rectangles
// comparable.
constexpr int kPageWidth = 726;
constexpr int kPageHeight = 432;

class PageTest : public testing::Test {
protected:
    // A failed ASSERT leaves this method at once, yet GoogleTest still runs TearDown, so the
    // members set further down may be null there.
    void SetUp() override {
        theApp.m_bVistaOrLater = TRUE;
        // The English dictionary for the controls' texts; the pages' own look-ups get the test's.
        theApp.m_strInstallFolder = InstallFolder();
        ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
        // The loaded dictionary must be copied before the next line overwrites it with the two
        // texts of the fixture, or the services would get only those two.
        services.texts = *theApp.m_pLanguageText;
        *theApp.m_pLanguageText = texts;
        services.installFolder = InstallFolder();
        services.skinFolder = InstallFolder() + L"Skin\\Veltrane\\";
        services.dataFolder = device_testing::TempFolder();
        // make is looked up when a handler is asked for, not here, so Open can set it later. While
        // it is empty a document builds without handlers.
        services.makeHandler = [this](const std::wstring& name) { return make ? make(name) : nullptr; };
        SetAppServices(&services);
        // Removes what an earlier test may have left, before the settings object is created. A
        // missing file is no error, so the result is ignored.
        DeleteFileW((services.dataFolder + L"setting.ini").c_str());
        theApp.m_pSetting = new CAppSetting;
        device = std::make_unique<device_testing::Device>(host);
        LoadScenario(L"Pemblor.scenario");
        // A borrowed pointer: device keeps ownership, and TearDown clears this global before it
        // destroys the device.
        theApp.m_pDriverInstance = device->di.get();
        controller = CreateDvlController();
        ASSERT_NE(controller, nullptr);
        services.controller = controller;
        ASSERT_TRUE(dlg.Create(201, nullptr));
        dlg.SetDialogSize(kPageWidth, kPageHeight);
        ASSERT_TRUE(dlg.BuildBackground());
        ::SetWindowPos(dlg.m_hWnd, HWND_TOPMOST, 40, 40, kPageWidth, kPageHeight, SWP_SHOWWINDOW | SWP_NOACTIVATE);
        // The fixture does not delete this object itself. A derived TearDown that needs main must
        // use it before calling PageTest::TearDown, which destroys the dialog.
        main = new FakeMainHandler;
        dlg.SetHandler(main);
        main->Attach(&dlg);
    }
    // The order matters: the window goes first and its remaining messages are pumped while the
    // controller, device, settings and services still exist. The global pointers are cleared
    // because the objects behind them end with the test.
    void TearDown() override {
        if (dlg.m_hWnd != nullptr) {
            dlg.DestroyWindow();
        }
        skin_test::PumpMessages();
        if (controller != nullptr) {
            controller->Release();
        }
        theApp.m_pDriverInstance = nullptr;
        device.reset();
        delete theApp.m_pSetting;
        theApp.m_pSetting = nullptr;
        SetAppServices(nullptr);
    }

    void LoadScenario(const std::wstring& scenario) {
        device->Load(scenario);
    }

    // Builds "apo" + page + ".dvl" into the dialog with a new Page as its handler and the page's
    // endpoint current; the build refreshes the page once, as in the main window.
    template <class Page>
    Page* Open(const std::wstring& page) {
        // Comes before the build because the page reads the current endpoint in the refresh that
        // the build triggers.
        device->di->SelectEndpoint(page);
        Page* pHandler = nullptr;
        // Every named canvas of the document asks for a handler; only the root's name has one.
        make = [&pHandler, &page](const std::wstring& name) -> IHandler* {
            // Returning null leaves a nested canvas without a handler of its own, so pHandler
            // stays the one made for the root.
            if (name != page) {
                return nullptr;
            }
            pHandler = new Page;
            return pHandler;
        };
        IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
        const RECT rect = {0, 0, kPageWidth, kPageHeight};
        // For the page "SpeakerSamplingRate" this loads apoSpeakerSamplingRate.dvl from the skin
        // folder.
        IxSkinObject* pPage = controller->Create((services.skinFolder + L"apo" + page + L".dvl").c_str(), frame, &rect);
        frame->Release();
        // The lambda holds references to the local pHandler and to the page argument, so it must
        // not outlive this call. Clearing it also makes later DesignRect builds run without a
        // handler.
        make = nullptr;
        // ASSERT macros cannot be used in a function that returns a value, so a failed build is
        // reported here and the caller has to test the result for null.
        EXPECT_NE(pPage, nullptr) << Narrow(GetLastDvlFailure());
        EXPECT_NE(pHandler, nullptr);
        return pHandler;
    }

    // The rectangle a control has in the document itself (a build without handler).
    RECT DesignRect(const std::wstring& page, const std::wstring& name) {
        IDvlObject* frame = CreateDvlWindowFor(static_cast<CxSkinObject*>(&dlg));
        const RECT rect = {0, 0, kPageWidth, kPageHeight};
        IxSkinObject* pPage = controller->Create((services.skinFolder + L"apo" + page + L".dvl").c_str(), frame, &rect);
        frame->Release();
        RECT rc = {0, 0, 0, 0};
        auto* pLayer = dynamic_cast<CLayerWnd*>(pPage);
        // A page that cannot be built fails the test and gives an all-zero rectangle.
        if (pLayer == nullptr) {
            ADD_FAILURE() << Narrow(page);
            return rc;
        }
        // A temporary handler, attached just to search the layer by control name. An unknown name
        // is not reported: the rectangle stays zero.
        CBaseHandler probe;
        probe.Attach(pLayer);
        if (CxSkinCtrl* p = probe.FindControl(name)) {
            p->GetRect(&rc);
        }
        // The layer is hidden so that this extra build does not show over the page under test.
        pLayer->SetVisible(FALSE, FALSE);
        return rc;
    }

    // The page must be a non-null CBaseHandler, as the cast result is used unchecked. A missing
    // control fails the test but does not stop it, so the helpers below handle null.
    CxSkinCtrl* Ctrl(IHandler* page, const std::wstring& name) {
        CxSkinCtrl* p = dynamic_cast<CBaseHandler*>(page)->FindControl(name);
        EXPECT_NE(p, nullptr) << Narrow(name);
        return p;
    }
    std::wstring Text(IHandler* page, const std::wstring& name) {
        auto* box = dynamic_cast<IxSkinTextBox*>(Ctrl(page, name));
        // "?" stands for a missing control or one that is not a text box, and keeps that apart
        // from an empty text.
        return box != nullptr ? box->GetText() : L"?";
    }
    float Position(IHandler* page, const std::wstring& name) {
        auto* slider = dynamic_cast<IxSkinSlider*>(Ctrl(page, name));
        return slider != nullptr ? slider->GetPos() : -1.0f;
    }
    // A left click at the control's centre, through the dialog as the user gives it.
    void Click(IHandler* page, const std::wstring& name) {
        skin_test::ClickControl(dlg, Ctrl(page, name));
        // Handles messages the click left in the queue, so the caller sees their effects.
        skin_test::PumpMessages();
    }
    BOOL Checked(IHandler* page, const std::wstring& name) {
        auto* button = dynamic_cast<IxSkinButton*>(Ctrl(page, name));
        return button != nullptr && button->GetCheck();
    }
    BOOL Visible(IHandler* page, const std::wstring& name) {
        CxSkinCtrl* p = Ctrl(page, name);
        return p != nullptr && p->IsVisible();
    }
    BOOL Enabled(IHandler* page, const std::wstring& name) {
        CxSkinCtrl* p = Ctrl(page, name);
        return p != nullptr && p->IsEnabled(FALSE);
    }
    RECT Rect(IHandler* page, const std::wstring& name) {
        RECT rc = {0, 0, 0, 0};
        if (CxSkinCtrl* p = Ctrl(page, name)) {
            p->GetRect(&rc);
        }
        return rc;
    }

    // A control of a scenario endpoint as the device holds it.
    double Device(const std::wstring& endpoint, const std::wstring& control, const std::wstring& arg = L"") {
        // Sends for example "get Speaker DevSampleRateControl". An empty reply becomes -12345,
        // which tests use to expect a control the endpoint does not have. Text that is not a
        // number makes std::stod throw.
        const std::wstring reply = device->Reply(L"get " + endpoint + L" " + control + (arg.empty() ? L"" : L" " + arg));
        return reply.empty() ? -12345.0 : std::stod(reply);
    }
    void SetDevice(const std::wstring& endpoint, const std::wstring& control, const std::wstring& value,
                   const std::wstring& arg = L"") {
        // The change goes straight to the device and the page is not told, which is how tests
        // imitate a device that changes by itself. A failure here leaves only this helper, and the
        // test goes on.
        ASSERT_EQ(device->Hook(L"set " + endpoint + L" " + control + L" " + value + (arg.empty() ? L"" : L" " + arg)), 0)
            << Narrow(device->lastReply);
    }

    // A picture of the dialog beside the install folder.
    void SavePicture(const std::wstring& name) {
        const std::wstring folder = InstallFolder() + L"..\\page-pictures\\";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        // The qualified name picks the CLayerWnd version. The pump after it lets the repaint
        // happen before the frame is saved.
        dlg.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        EXPECT_TRUE(controls_test::SaveFrame(dlg, folder + name + L".png"));
    }

    std::map<std::wstring, std::wstring> texts = {
        {L"ml_Message_Caption", L"Telvo Audio Center"},
        {L"ml_LineInVol_VoldB_Range_Error", L"Enter a level from {0:F2} dB to {1:F2} dB."},
    };
    // Declared before device, which is built on it, so it is destroyed after it.
    device_testing::FakeHost host;
    std::unique_ptr<device_testing::Device> device;
    FakeAppServices services;
    // Set only while Open is building.
    std::function<IHandler*(const std::wstring&)> make;
    IDvlController* controller = nullptr;
    skin_test::HostDialog dlg;
    FakeMainHandler* main = nullptr;
};

} // namespace page_test
