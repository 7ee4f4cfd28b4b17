// A write the device refuses, on every kind of control a page writes, through the real
// dialog: the stand-in refuses the control's write (every value the input writes, and in the
// second run of each case their read-back too), the test clicks, drags, types into or chooses in
// the shipped page's control, and then the window as last composed shows what it showed before
// the input (the device's value, or the state before the click when the device cannot be read),
// the handler's field agrees, the device kept its value and nothing that follows a written switch
// ran: no report to the main window, no other effect switched.
#include "page_fixture.h"

#include "DTSNeoPCHandler.h"
#include "DTSSSHandler.h"
#include "DorvexHandler.h"
#include "EMHandler.h"
#include "EQHandler.h"
#include "KaraokeHandler.h"
#include "MicInKaraokeHandler.h"
#include "MicSwitchHandlers.h"
#include "SettingHandler.h"
#include "ParolinHandler.h"
#include "QuibLevelHandlers.h"
#include "QuibSurroundHeadPhoneHandler.h"
#include "QuibSurroundSpeakersHandler.h"
#include "SpeakerHWEQHandler.h"
#include "SpeakerVolHandler.h"
#include "VolHandler.h"
#include "VirtualHandler.h"
#include "VirtualQuibSurroundHeadPhoneHandler.h"

#include "skin/PanelVirtualSpeaker.h"
#include "skin/SpeakerObject.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinDropList.h"

#include "EqProfileFile.h"

#include <cctype>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace page_test;

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

class RefusedWriteTest;

// The user's input on one control of the page.
using Input = std::function<void(RefusedWriteTest&, CBaseHandler*)>;

struct Refusal {
    const char* name;
    const wchar_t* endpoint;
    // The device's state before the page is built: endpoint control value.
    std::vector<std::pair<const wchar_t*, const wchar_t*>> device;
    std::function<CBaseHandler*(RefusedWriteTest&)> open;
    // The controls whose writes the device refuses, separated by spaces: all the input writes.
    const wchar_t* refused;
    Input input;
    // The handler's own state of what the input changes.
    std::function<double(CBaseHandler*)> field;
    // Device controls of the endpoint that a written switch would change after it: they keep
    // their values.
    std::vector<const wchar_t*> untouched = {};
    // A number box keeps its caret after the input: its text is checked instead of the picture.
    const wchar_t* box = nullptr;
    // A device that refuses by its state rather than by a control: the hook command that makes it
    // refuse and the one that undoes it; what it then keeps replaces the refused control's value.
    // Nothing is read back after such a refusal, so it runs once.
    const wchar_t* refuseBy = nullptr;
    const wchar_t* undo = nullptr;
    std::function<std::wstring(RefusedWriteTest&)> held = nullptr;
};

class RefusedWriteTest : public PageTest, public testing::WithParamInterface<std::pair<Refusal, bool>> {
public:
    template <class Page>
    CBaseHandler* OpenPage(const wchar_t* page) {
        return Open<Page>(page);
    }
    // A click on a control the user can see.
    void Click(CBaseHandler* page, const std::wstring& name) {
        ASSERT_TRUE(Visible(page, name)) << Narrow(name);
        PageTest::Click(page, name);
    }
    std::wstring Query(const std::wstring& command) { return device->Reply(command); }
    void UseScenario(const std::wstring& scenario) { LoadScenario(scenario); }
    // A press at the middle of the slider, a move toward its far end and the release.
    void Drag(CBaseHandler* page, const std::wstring& name) {
        CxSkinCtrl* pSlider = Ctrl(page, name);
        ASSERT_NE(pSlider, nullptr);
        RECT r{};
        pSlider->GetRectInWindow(&r);
        const bool vertical = r.bottom - r.top > r.right - r.left;
        const POINT from{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        const POINT to = vertical ? POINT{from.x, r.top + (r.bottom - r.top) / 6}
                                  : POINT{r.left + (r.right - r.left) * 5 / 6, from.y};
        Mouse(WM_MOUSEMOVE, from, 0);
        Mouse(WM_LBUTTONDOWN, from, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, to, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, to, 0);
        skin_test::PumpMessages();
    }
    // A click into the box, its text replaced by typing and confirmed with Enter.
    void Type(CBaseHandler* page, const std::wstring& name, const std::wstring& text) {
        Click(page, name);
        Key(WM_KEYDOWN, VK_END);
        for (int i = 0; i < 8; ++i) {
            Key(WM_CHAR, L'\b');
        }
        for (wchar_t c : text) {
            Key(WM_CHAR, c);
        }
        Key(WM_KEYDOWN, VK_RETURN);
        skin_test::PumpMessages();
    }
    // A click on the list, then on its item.
    void Choose(CBaseHandler* page, const std::wstring& name, int item) {
        Click(page, name);
        CxSkinDropList* pList = OpenDropList();
        ASSERT_NE(pList, nullptr) << Narrow(name);
        ASSERT_LT(item, pList->GetCount());
        const RECT row = pList->GetItem(item)->GetRect();
        const LPARAM at = MAKELPARAM((row.left + row.right) / 2, (row.top + row.bottom) / 2);
        ::SendMessageW(pList->m_hWnd, WM_MOUSEMOVE, 0, at);
        ::SendMessageW(pList->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(pList->m_hWnd, WM_LBUTTONUP, 0, at);
        skin_test::PumpMessages();
    }
    // A drag of the room's left front speaker toward the circle's left edge.
    void DragSpeaker(CBaseHandler* page) {
        auto* pPanel = dynamic_cast<CPanelVirtualSpeaker*>(Ctrl(page, L"PanelVSRoom"));
        ASSERT_NE(pPanel, nullptr);
        RECT at{};
        pPanel->GetRectInWindow(&at);
        const POINT from = pPanel->GetSpeakerObject(1)->getCenter();
        const RECT circle = pPanel->GetCircleRect();
        const POINT to = {circle.left + 20, (circle.top + circle.bottom) / 2 + 30};
        Mouse(WM_LBUTTONDOWN, POINT{at.left + from.x, at.top + from.y}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{at.left + (from.x + to.x) / 2, at.top + (from.y + to.y) / 2}, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, POINT{at.left + to.x, at.top + to.y}, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, POINT{at.left + to.x, at.top + to.y}, 0);
        skin_test::PumpMessages();
    }
    // The mouse away from every control, so no control is drawn hovered.
    void Park() {
        Mouse(WM_MOUSEMOVE, POINT{kPageWidth - 2, kPageHeight - 2}, 0);
        skin_test::PumpMessages();
    }
    // The window as last composed, the pointer parked first.
    std::vector<DWORD> Frame() {
        Park();
        return dlg.GetWindowPixels();
    }
    // A room turning clockwise for a few of its steps, then stopped by the manual mode.
    void TurnRoom(CBaseHandler* page) {
        Click(page, L"Clockwise");
        for (int i = 0; i < 6; ++i) {
            ::Sleep(100);
            skin_test::PumpMessages();
        }
        Click(page, L"Manual");
    }

private:
    void Mouse(UINT message, POINT pt, WPARAM keys) {
        ::SendMessageW(dlg.m_hWnd, message, keys, MAKELPARAM(pt.x, pt.y));
    }
    void Key(UINT message, WPARAM wParam) {
        MSG msg{dlg.m_hWnd, message, wParam, 0, 0, {0, 0}};
        dlg.PreTranslateMessage(&msg);
    }
    static CxSkinDropList* OpenDropList() {
        CxSkinDropList* pFound = nullptr;
        ::EnumThreadWindows(::GetCurrentThreadId(), [](HWND hWnd, LPARAM found) -> BOOL {
            auto* pList = dynamic_cast<CxSkinDropList*>(CWnd::FromHandlePermanent(hWnd));
            if (pList != nullptr && ::IsWindowVisible(hWnd)) {
                *reinterpret_cast<CxSkinDropList**>(found) = pList;
                return FALSE;
            }
            return TRUE;
        }, reinterpret_cast<LPARAM>(&pFound));
        return pFound;
    }
};

std::vector<std::wstring> Names(const wchar_t* list) {
    std::vector<std::wstring> names;
    std::wstring name;
    for (const wchar_t* p = list; p != nullptr; ++p) {
        if (*p == L' ' || *p == L'\0') {
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
            if (*p == L'\0') {
                break;
            }
        } else {
            name += *p;
        }
    }
    return names;
}

Input ClickOn(const wchar_t* name) {
    return [name](RefusedWriteTest& t, CBaseHandler* page) { t.Click(page, name); };
}
Input DragOn(const wchar_t* name) {
    return [name](RefusedWriteTest& t, CBaseHandler* page) { t.Drag(page, name); };
}
Input TypeInto(const wchar_t* name, const wchar_t* text) {
    return [name, text](RefusedWriteTest& t, CBaseHandler* page) { t.Type(page, name, text); };
}
Input ChooseIn(const wchar_t* name, int item) {
    return [name, item](RefusedWriteTest& t, CBaseHandler* page) { t.Choose(page, name, item); };
}

template <class Page>
std::function<CBaseHandler*(RefusedWriteTest&)> Opens(const wchar_t* document) {
    return [document](RefusedWriteTest& t) { return t.OpenPage<Page>(document); };
}

template <class Page, class Value>
std::function<double(CBaseHandler*)> Field(Value (Page::*get)() const) {
    return [get](CBaseHandler* page) { return static_cast<double>((dynamic_cast<Page&>(*page).*get)()); };
}

template <class Page>
std::function<double(CBaseHandler*)> LevelField(size_t index) {
    return [index](CBaseHandler* page) { return static_cast<double>(dynamic_cast<Page&>(*page).GetLevel(index)); };
}

std::function<double(CBaseHandler*)> BandField(int band) {
    return [band](CBaseHandler* page) { return static_cast<double>(dynamic_cast<CEQHandler&>(*page).GetBandGain(band)); };
}

std::function<double(CBaseHandler*)> LineInListenSetting() {
    return [](CBaseHandler*) { return static_cast<double>(theApp.m_pSetting->m_nLineInListenToDevice); };
}

std::function<double(CBaseHandler*)> ChannelCopyShown() {
    return [](CBaseHandler*) { return static_cast<double>(CParolinHandler::IsChannelCopyShown()); };
}

// No handler field: the device's value is all the page keeps.
std::function<double(CBaseHandler*)> NoField() {
    return [](CBaseHandler*) { return 0.0; };
}

const Refusal kRefusals[] = {
    // One of each kind of writing control.
    {"switch (equaliser)", L"Speaker", {{L"Enable_EQ_GFX", L"0"}}, Opens<CSpeakerEQHandler>(L"SpeakerEQ"),
     L"Enable_EQ_GFX", ClickOn(L"BtnEnableEQ"), Field(&CEQHandler::IsEnabled)},
    {"radio group (headphone room size)", L"HeadPhone",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"}, {L"KORDAX_HPSPK_USEHP", L"1"},
      {L"KORDAX_HPSPK_ROOMSIZE", L"2"}},
     Opens<CHeadPhoneQuibSurroundHeadPhoneHandler>(L"HeadPhoneQuibSurroundHeadPhone"), L"KORDAX_HPSPK_ROOMSIZE",
     ClickOn(L"RoomSizeL"), NoField()},
    {"slider (equaliser band)", L"Speaker", {{L"Enable_EQ_GFX", L"1"}, {L"EQ_Slider1", L"0"}},
     Opens<CSpeakerEQHandler>(L"SpeakerEQ"), L"EQ_Slider1", DragOn(L"Hz30"), BandField(0)},
    {"slider (dynamic bass level)", L"Speaker", {{L"Enable_VIRTUALBASS_LFX", L"1"}, {L"VIRTUALBASS_Level", L"5"}},
     Opens<CQuibDynamicBassHandler>(L"SpeakerQuibDynamicBass"), L"VIRTUALBASS_Level", DragOn(L"BassLevel"),
     LevelField<CQuibDynamicBassHandler>(0)},
    {"number box (dynamic bass level)", L"Speaker", {{L"Enable_VIRTUALBASS_LFX", L"1"}, {L"VIRTUALBASS_Level", L"5"}},
     Opens<CQuibDynamicBassHandler>(L"SpeakerQuibDynamicBass"), L"VIRTUALBASS_Level", TypeInto(L"LevelTextBox", L"8"),
     LevelField<CQuibDynamicBassHandler>(0), {}, L"LevelTextBox"},
    {"drop list (smart volume mode)", L"Speaker", {{L"Enable_ADAPTIVEVOLUME_GFX", L"1"}, {L"ADAPTIVEVOLUME_MODE", L"0"}},
     Opens<CQuibSmartVolHandler>(L"SpeakerQuibSmartVolume"), L"ADAPTIVEVOLUME_MODE", ChooseIn(L"Mode", 1),
     Field(&CQuibSmartVolHandler::GetModeChoice)},
    {"drop list (environment)", L"HeadPhone", {{L"Enable_RFX_GFX", L"1"}, {L"RFX_ENVIRONMENT", L"1"}},
     Opens<CHeadPhoneEMHandler>(L"HeadPhoneEM"), L"RFX_ENVIRONMENT", ChooseIn(L"EffectList", 3), NoField()},
    // The handlers whose switches turned over before the write, or ran what follows it anyway.
    {"headphone-speaker effect switch (headphone page)", L"HeadPhone",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_KORDAX_HPSPK_LFX", L"0"}, {L"Enable_SURRSENS_LFX", L"1"}},
     Opens<CHeadPhoneQuibSurroundHeadPhoneHandler>(L"HeadPhoneQuibSurroundHeadPhone"), L"Enable_KORDAX_HPSPK_LFX",
     ClickOn(L"BtnEnableQuibSurroundHeadPhone"), Field(&CSurroundPage::IsEnabled),
     {L"Enable_SURRSENS_LFX", L"KORDAX_HPSPK_USEHP"}},
    {"headphone-speaker effect switch (speakers page)", L"HeadPhone",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"}, {L"KORDAX_HPSPK_USEHP", L"0"},
      {L"GFSControl", L"1"}},
     Opens<CHeadPhoneQuibSurroundSpeakersHandler>(L"HeadPhoneQuibSurroundSpeakers"), L"Enable_KORDAX_HPSPK_LFX",
     ClickOn(L"BtnEnableQuibSurroundSpeakers"), Field(&CSurroundPage::IsEnabled), {L"GFSControl"}},
    {"surround channel copy (speakers page)", L"HeadPhone",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"}, {L"KORDAX_HPSPK_USEHP", L"0"},
      {L"Enable_Channel_COPY_LFX", L"0"}},
     Opens<CHeadPhoneQuibSurroundSpeakersHandler>(L"HeadPhoneQuibSurroundSpeakers"), L"Enable_Channel_COPY_LFX",
     ClickOn(L"ChannelCopy"), Field(&CQuibSurroundSpeakersHandler::IsChannelCopyOn)},
    {"surround slider (speaker angle)", L"HeadPhone",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"}, {L"KORDAX_HPSPK_USEHP", L"0"},
      {L"KORDAX_HPSPK_SPKANGLE", L"0"}},
     Opens<CHeadPhoneQuibSurroundSpeakersHandler>(L"HeadPhoneQuibSurroundSpeakers"), L"KORDAX_HPSPK_SPKANGLE",
     DragOn(L"SPKAngle"), Field(&CQuibSurroundSpeakersHandler::GetSpeakerAngle)},
    // The device layer carries this switch in the "VirtualSurroundEffectControl" command (off in
    // the scenario).
    {"virtual headphone surround switch", L"Speaker", {},
     Opens<CSpeakerVirtualQuibSurroundHeadPhoneHandler>(L"SpeakerVirtualQuibSurroundHeadPhone"),
     L"VirtualSurroundEffectControl", ClickOn(L"BtnEnableQuibSurroundHeadPhone"), Field(&CSurroundPage::IsEnabled)},
    {"Parolin channel copy", L"HeadPhone",
     {{L"Enable_KORDAX_HPSPK_LFX", L"1"}, {L"Enable_Channel_COPY_LFX", L"1"}, {L"GFSControl", L"0"}},
     Opens<CHeadPhoneParolinHandler>(L"HeadPhoneParolin"), L"Enable_Channel_COPY_LFX", ClickOn(L"BtnEnablePL"),
     ChannelCopyShown(), {L"GFSControl"}},
    {"virtual speaker (left front)", L"Speaker", {{L"Enable_SS_LFX", L"1"}}, Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"),
     L"SS_LF_ANGLE", [](RefusedWriteTest& t, CBaseHandler* page) { t.DragSpeaker(page); }, NoField(), {L"SS_LF_DIST"}},
    {"virtual room channel copy", L"Speaker",
     {{L"Enable_SS_LFX", L"1"}, {L"Enable_Channel_COPY_LFX", L"0"}, {L"Enable_NEOPC_LFX", L"1"}},
     Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"), L"Enable_Channel_COPY_LFX", ClickOn(L"ChannelCopy"), NoField(),
     {L"Enable_NEOPC_LFX"}},
    {"virtual room switch", L"Speaker",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_SS_LFX", L"1"}, {L"Enable_Channel_COPY_LFX", L"1"},
      {L"Enable_KORDAX_HPSPK_LFX", L"0"}},
     Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"), L"Enable_SS_LFX", ClickOn(L"BtnEnableSpeakerVirtual"), NoField(),
     {L"Enable_Channel_COPY_LFX"}},
    {"Neo:PC switch", L"Speaker",
     {{L"DevChannelNumControl", L"6"}, {L"Enable_NEOPC_LFX", L"0"}, {L"Enable_Channel_COPY_LFX", L"1"}},
     Opens<CSpeakerDTSNeoPCHandler>(L"SpeakerDTSNeoPC"), L"Enable_NEOPC_LFX", ClickOn(L"BtnEnableDTSNeoPC"), NoField(),
     {L"Enable_Channel_COPY_LFX"}},
    {"environment switch", L"HeadPhone", {{L"Enable_RFX_GFX", L"0"}}, Opens<CHeadPhoneEMHandler>(L"HeadPhoneEM"),
     L"Enable_RFX_GFX", ClickOn(L"BtnEnableEM"), NoField()},
    {"voice changer switch", L"MicIn",
     {{L"Enable_MAGICVOICE", L"0"}, {L"Enable_MICECHO", L"1"}},
     Opens<CMicInKaraokeHandler>(L"MicInQuibMagicVoice"), L"Enable_MAGICVOICE", ClickOn(L"BtnEnableMagicVoice"),
     Field(&CMicInKaraokeHandler::IsVoiceOn), {L"Enable_MICECHO"}},
    {"karaoke key shift switch", L"Speaker", {{L"Enable_KEYSHIFT_GFX", L"0"}},
     Opens<CSpeakerKaraokeHandler>(L"SpeakerKaraoke"), L"Enable_KEYSHIFT_GFX", ClickOn(L"BtnEnableKeyShifting"),
     [](CBaseHandler* page) {
         return static_cast<double>(dynamic_cast<CKaraokeHandler&>(*page).GetSwitch(CKaraokeHandler::KeyShift));
     }},
    {"Dorvex switch", L"Speaker", {{L"Enable_BM_GFX", L"0"}}, Opens<CDorvexHandler>(L"SpeakerDorvex"), L"Enable_BM_GFX",
     ClickOn(L"BtnEnableDorvex"), NoField()},
    // The page's content shows on a stereo device only.
    {"surround sensation switch", L"Speaker",
     {{L"DevChannelNumControl", L"2"}, {L"Enable_SURRSENS_LFX", L"0"}, {L"Enable_KORDAX_HPSPK_LFX", L"1"}},
     Opens<CSpeakerDTSSSHandler>(L"SpeakerDTSSS"), L"Enable_SURRSENS_LFX", ClickOn(L"EnableDTSSS"), NoField(),
     {L"Enable_KORDAX_HPSPK_LFX"}},
    {"echo cancellation switch", L"MicIn", {{L"Enable_AEC_LFX", L"0"}, {L"Enable_ENC_LFX", L"1"}},
     Opens<CMicInAECHandler>(L"MicInAEC"), L"Enable_AEC_LFX", ClickOn(L"BtnEnableAEC"), NoField(), {L"Enable_ENC_LFX"}},
    {"beam forming switch", L"MicIn", {{L"Enable_MICARRAY_LFX", L"0"}, {L"Enable_ENC_LFX", L"1"}},
     Opens<CMicInBeamFormingHandler>(L"MicInBeamForming"), L"Enable_MICARRAY_LFX", ClickOn(L"BtnEnableBeamForming"),
     Field(&CMicInBeamFormingHandler::GetState), {L"Enable_ENC_LFX"}},
    {"slider (hardware bass)", L"Speaker", {}, Opens<CSpeakerHWEQHandler>(L"SpeakerHWEQ"), L"HWEQBassControl",
     DragOn(L"BassLevel"), Field(&CSpeakerHWEQHandler::GetBass)},
    {"mute (speaker volume page)", L"Speaker", {{L"MuteControl", L"0"}}, Opens<CSpeakerVolHandler>(L"SpeakerVol"),
     L"MuteControl", ClickOn(L"BtnMute"), NoField()},
    {"mute (headset volume page)", L"Headset", {{L"MuteControl", L"0"}}, Opens<CHeadsetVolHandler>(L"HeadsetVol"),
     L"MuteControl", ClickOn(L"Mute"), NoField()},
    // Listen-to-device refused by an input that is not active: the box stays as before and the
    // setting is not stored.
    {"listen to device (line-in volume page)", L"LineIn", {},
     [](RefusedWriteTest& t) {
         // A line input without the AA controls, on which the page shows the button.
         t.UseScenario(device_testing::WriteScenario(
             L"refused_linein.scenario",
             device_testing::Endpoint("Speaker", "Speaker", "render", "active", "Default = all\nVolume = 2 -96..0 0.5") +
                 device_testing::Endpoint("LineIn", "LineIn", "capture", "active",
                                          "Default = all\nVolume = 2 -12..30 0.5")));
         return t.OpenPage<CLineInVolHandler>(L"LineInVol");
     },
     nullptr,
     ClickOn(L"ListenToDevice"), LineInListenSetting(), {}, nullptr, L"state LineIn disabled", L"state LineIn active",
     [](RefusedWriteTest& t) { return t.Query(L"query listen LineIn"); }},
    {"level effect switch", L"Speaker", {{L"Enable_VIRTUALBASS_LFX", L"0"}},
     Opens<CQuibDynamicBassHandler>(L"SpeakerQuibDynamicBass"), L"Enable_VIRTUALBASS_LFX",
     ClickOn(L"BtnEnableDynamicBass"), Field(&CLevelEffectHandler::GetSwitch)},
    // The speaker settings page's three switches.
    {"settings channel copy", L"Speaker",
     {{L"DevChannelNumControl", L"8"}, {L"Enable_Channel_COPY_LFX", L"0"}, {L"Enable_NEOPC_LFX", L"1"}},
     Opens<CSpeakerSettingHandler>(L"SpeakerSetting"), L"Enable_Channel_COPY_LFX", ClickOn(L"ChannelCopy"), NoField(),
     {L"Enable_NEOPC_LFX"}},
    {"settings woofer centre swap", L"Speaker", {{L"DevChannelNumControl", L"8"}, {L"Enable_SwapLfeCn_LFX", L"0"}},
     Opens<CSpeakerSettingHandler>(L"SpeakerSetting"), L"Enable_SwapLfeCn_LFX", ClickOn(L"WooferCenterSwap"), NoField()},
    {"settings side back swap", L"Speaker", {{L"DevChannelNumControl", L"8"}, {L"Enable_SwapSrBk_LFX", L"1"}},
     Opens<CSpeakerSettingHandler>(L"SpeakerSetting"), L"Enable_SwapSrBk_LFX", ClickOn(L"SideBackSwap"), NoField()},
    // The virtual room's actions that write all speakers.
    {"virtual room up 1 dB", L"Speaker", {{L"Enable_SS_LFX", L"1"}}, Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"),
     L"SS_C_DIST SS_LF_DIST SS_LB_DIST SS_LS_DIST SS_RF_DIST SS_RB_DIST SS_RS_DIST SS_LFE_DIST", ClickOn(L"BtnAdddB"),
     NoField()},
    {"virtual room down 1 dB", L"Speaker", {{L"Enable_SS_LFX", L"1"}}, Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"),
     L"SS_C_DIST SS_LF_DIST SS_LB_DIST SS_LS_DIST SS_RF_DIST SS_RB_DIST SS_RS_DIST SS_LFE_DIST", ClickOn(L"BtnSubdB"),
     NoField()},
    {"virtual room reset", L"Speaker",
     {{L"Enable_SS_LFX", L"1"}, {L"SS_LF_ANGLE", L"-60"}, {L"SS_RF_ANGLE", L"50"}, {L"SS_LF_DIST", L"40"}},
     Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"),
     L"SS_C_ANGLE SS_LF_ANGLE SS_LB_ANGLE SS_LS_ANGLE SS_RF_ANGLE SS_RB_ANGLE SS_RS_ANGLE SS_LFE_ANGLE "
     L"SS_C_DIST SS_LF_DIST SS_LB_DIST SS_LS_DIST SS_RF_DIST SS_RB_DIST SS_RS_DIST SS_LFE_DIST",
     ClickOn(L"Reset"), NoField()},
    {"virtual room rotation step", L"Speaker", {{L"Enable_SS_LFX", L"1"}},
     Opens<CSpeakerVirtualHandler>(L"SpeakerVirtual"),
     L"SS_C_ANGLE SS_LF_ANGLE SS_LB_ANGLE SS_LS_ANGLE SS_RF_ANGLE SS_RB_ANGLE SS_RS_ANGLE SS_LFE_ANGLE",
     [](RefusedWriteTest& t, CBaseHandler* page) { t.TurnRoom(page); }, NoField()},
    // A bass-management speaker-size list.
    {"bass speaker size list", L"Speaker",
     {{L"DevChannelNumControl", L"8"}, {L"Enable_BM_GFX", L"1"}, {L"BM_LargeSpeaker", L"0"}},
     Opens<CDorvexHandler>(L"SpeakerDorvex"), L"BM_LargeSpeaker", ChooseIn(L"FrontLR", 1),
     [](CBaseHandler* page) { return static_cast<double>(dynamic_cast<CDorvexHandler&>(*page).IsLarge(FrontL)); }},
    // The volume pages' other writing controls.
    {"master slider (speaker volume page)", L"Speaker", {{L"DevChannelNumControl", L"8"}},
     Opens<CSpeakerVolHandler>(L"SpeakerVol"), L"VolumeScalarControl", DragOn(L"MasterVol"), NoField()},
    {"channel slider (speaker volume page)", L"Speaker", {{L"DevChannelNumControl", L"8"}},
     Opens<CSpeakerVolHandler>(L"SpeakerVol"), L"VolumeScalarControl", DragOn(L"FrontLeft"), NoField()},
    {"master dB box (speaker volume page)", L"Speaker", {{L"DevChannelNumControl", L"8"}},
     Opens<CSpeakerVolHandler>(L"SpeakerVol"), L"VolumeControl", TypeInto(L"MasterdB", L"-20"), NoField(), {},
     L"MasterdB"},
    {"channel dB box (speaker volume page)", L"Speaker", {{L"DevChannelNumControl", L"8"}},
     Opens<CSpeakerVolHandler>(L"SpeakerVol"), L"VolumeControl", TypeInto(L"LFdB", L"-20"), NoField(), {}, L"LFdB"},
    {"output selector (speaker volume page)", L"Speaker", {{L"DeviceSpecificControl", L"0"}},
     Opens<CSpeakerVolHandler>(L"SpeakerVol"), L"DeviceSpecificControl", ClickOn(L"BtnDeviceSpecificControlRCA"),
     NoField()},
};

std::vector<std::pair<Refusal, bool>> AllRuns() {
    std::vector<std::pair<Refusal, bool>> runs;
    for (const Refusal& r : kRefusals) {
        runs.emplace_back(r, false);
        if (r.refuseBy == nullptr) {
            runs.emplace_back(r, true);
        }
    }
    return runs;
}

TEST_P(RefusedWriteTest, TheControlShowsWhatTheDeviceKeptAndNothingFollows) {
    const Refusal& c = GetParam().first;
    const bool bReadRefused = GetParam().second;
    for (const auto& [control, value] : c.device) {
        SetDevice(c.endpoint, control, value);
    }
    CBaseHandler* page = c.open(*this);
    ASSERT_NE(page, nullptr);
    skin_test::PumpMessages();
    main->calls.clear();
    const std::vector<DWORD> before = Frame();
    const double field = c.field(page);
    const std::vector<std::wstring> refused = Names(c.refused);
    const auto held = [&] {
        if (c.held) {
            return c.held(*this);
        }
        std::wstring values;
        for (const std::wstring& control : refused) {
            values += std::to_wstring(Device(c.endpoint, control)) + L" ";
        }
        return values;
    };
    const std::wstring kept = held();
    std::vector<double> untouched;
    for (const wchar_t* control : c.untouched) {
        untouched.push_back(Device(c.endpoint, control));
    }
    const std::wstring boxText = c.box != nullptr ? Text(page, c.box) : L"";

    if (c.refuseBy != nullptr) {
        ASSERT_EQ(device->Hook(c.refuseBy), 0);
    }
    for (const std::wstring& control : refused) {
        ASSERT_EQ(device->Hook(L"fail write " + control), 0);
        if (bReadRefused) {
            ASSERT_EQ(device->Hook(L"fail read " + control), 0);
        }
    }
    c.input(*this, page);
    const std::vector<DWORD> after = c.box != nullptr ? before : Frame();
    ASSERT_EQ(device->Hook(c.undo != nullptr ? c.undo : L"clear faults"), 0);

    EXPECT_EQ(Narrow(held()), Narrow(kept));
    EXPECT_EQ(c.field(page), field);
    if (c.box != nullptr) {
        EXPECT_EQ(Narrow(Text(page, c.box)), Narrow(boxText));
    }
    const bool bSame = after == before;
    EXPECT_TRUE(bSame) << "the page shows another state than before the refused input";
    if (!bSame) {
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(test.find('/') + 1);
        SavePicture(L"refused-" + std::wstring(test.begin(), test.end()));
    }
    for (size_t i = 0; i < c.untouched.size(); ++i) {
        EXPECT_EQ(Device(c.endpoint, c.untouched[i]), untouched[i]) << Narrow(c.untouched[i]);
    }
    // Reports of a change: none. The main window's master controls may read the device again
    // (the headset and digital output pages ask for that after every click); that changes
    // nothing.
    std::vector<std::wstring> reports;
    for (const std::wstring& call : main->calls) {
        if (call != L"SyncMasterMute" && call != L"SyncMasterVolume") {
            reports.push_back(call);
        }
    }
    EXPECT_TRUE(reports.empty()) << (reports.empty() ? "" : Narrow(reports.front()));
}

// A level the device changed behind the page: a refused drag shows the device's level on the
// slider, the box and the field; with the device unreadable too, the level shown before.
TEST_F(RefusedWriteTest, ARefusedLevelShowsTheDevicesLevelOrTheOneBefore) {
    struct Case {
        const char* what;
        const wchar_t* document;
        const wchar_t* switchControl;
        const wchar_t* control;
        const wchar_t* slider;
        const wchar_t* box; // nullptr: the page has no number box for it
        // Device values: at the page's build, changed behind it, and changed again while unreadable.
        const wchar_t* built;
        const wchar_t* behind;
        const wchar_t* unread;
        float shown; // the slider's position for behind
        std::function<double(CBaseHandler*)> field;
    };
    const Case cases[] = {
        {"karaoke key shift", L"SpeakerKaraoke", L"Enable_KEYSHIFT_GFX", L"KEYSHIFT_LEVEL", L"KeyShifting",
         L"KeyShiftValue", L"2", L"-3", L"5", -3.0f,
         [](CBaseHandler* page) { return dynamic_cast<CKaraokeHandler&>(*page).GetLevel(CKaraokeHandler::KeyShift); }},
        {"Dorvex bass level", L"SpeakerDorvex", L"Enable_BM_GFX", L"BM_Slider_BassLevel", L"BassLevel", nullptr, L"14",
         L"9", L"20", -3.0f, Field(&CDorvexHandler::GetBassLevel)},
        {"Dorvex cut frequency", L"SpeakerDorvex", L"Enable_BM_GFX", L"BM_Slider_Frequency", L"CutFrequency", nullptr,
         L"100", L"150", L"200", 150.0f, Field(&CDorvexHandler::GetCutFrequency)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDevice(L"Speaker", c.switchControl, L"1");
        SetDevice(L"Speaker", c.control, c.built);
        CBaseHandler* page = std::wstring(c.document) == L"SpeakerKaraoke"
                                 ? OpenPage<CSpeakerKaraokeHandler>(c.document)
                                 : OpenPage<CDorvexHandler>(c.document);
        ASSERT_NE(page, nullptr);
        for (const bool bReadRefused : {false, true}) {
            SCOPED_TRACE(bReadRefused ? "read-back refused" : "read back");
            SetDevice(L"Speaker", c.control, bReadRefused ? c.unread : c.behind);
            ASSERT_EQ(device->Hook(L"fail write " + std::wstring(c.control)), 0);
            if (bReadRefused) {
                ASSERT_EQ(device->Hook(L"fail read " + std::wstring(c.control)), 0);
            }
            Drag(page, c.slider);
            Park();
            ASSERT_EQ(device->Hook(L"clear faults"), 0);
            EXPECT_EQ(c.field(page), c.shown);
            EXPECT_FLOAT_EQ(Position(page, c.slider), c.shown);
            if (c.box != nullptr) {
                EXPECT_EQ(Narrow(Text(page, c.box)), std::to_string(static_cast<int>(c.shown)));
            }
        }
    }
}

// A preset whose first two bands the device refuses, clicked on the page (a built-in one, and the
// user's own): the bands it took are shown and reported, the refused ones show the device's gain
// (the gain from before the click when the device cannot be read either), and the preset buttons
// show the preset the page's bands match (none here). The window as last composed is what a full
// redraw of the device's state shows.
class RefusedPresetTest : public RefusedWriteTest {
protected:
    void ClickWithTwoBandsRefused(const wchar_t* button, const float* gains, bool bReadRefused) {
        SetDevice(L"Speaker", L"Enable_EQ_GFX", L"1");
        for (int band = 1; band <= 10; ++band) {
            SetDevice(L"Speaker", L"EQ_Slider" + std::to_wstring(band), L"0");
        }
        auto* page = dynamic_cast<CEQHandler*>(OpenPage<CSpeakerEQHandler>(L"SpeakerEQ"));
        ASSERT_NE(page, nullptr);
        skin_test::PumpMessages();
        ASSERT_EQ(page->GetPresetIndex(), 11); // Default: all bands 0
        // The device's first band changed behind the page.
        SetDevice(L"Speaker", L"EQ_Slider1", L"3");
        main->calls.clear();
        for (const wchar_t* band : {L"EQ_Slider1", L"EQ_Slider2"}) {
            ASSERT_EQ(device->Hook(L"fail write " + std::wstring(band)), 0);
            if (bReadRefused) {
                ASSERT_EQ(device->Hook(L"fail read " + std::wstring(band)), 0);
            }
        }
        Click(page, button);
        const std::vector<DWORD> after = Frame();
        ASSERT_EQ(device->Hook(L"clear faults"), 0);

        float shown[10] = {};
        for (int band = 0; band < 10; ++band) {
            SCOPED_TRACE(band);
            const double held = Device(L"Speaker", L"EQ_Slider" + std::to_wstring(band + 1));
            EXPECT_EQ(held, band == 0 ? 3.0 : band == 1 ? 0.0 : gains[band]);
            shown[band] = bReadRefused && band == 0 ? 0.0f : static_cast<float>(held);
            EXPECT_EQ(page->GetBandGain(band), shown[band]);
        }
        EXPECT_EQ(page->GetPresetIndex(), CEQHandler::MatchEqPreset(shown));
        for (int i = 0; i <= kEqPresetCount; ++i) {
            EXPECT_EQ(Checked(page, CEQHandler::kPresetButtons[i]) != FALSE, i == page->GetPresetIndex())
                << Narrow(CEQHandler::kPresetButtons[i]);
        }
        ASSERT_EQ(main->calls.size(), 8u);
        EXPECT_EQ(Narrow(main->calls.front()), "UpdateStatus EQ_Slider3 0");
        if (!bReadRefused) {
            page->Refresh();
            dlg.CLayerWnd::Invalidate(TRUE);
            skin_test::PumpMessages();
            const bool bSame = dlg.GetWindowPixels() == after;
            EXPECT_TRUE(bSame) << "the composed window is not what the device's state draws";
            if (!bSame) {
                SavePicture(L"refused-preset");
            }
        }
    }
    void ClickRock(bool bReadRefused) {
        const int rock = 5;
        ClickWithTwoBandsRefused(L"BtnRock", CEQHandler::kPresets[rock], bReadRefused);
    }
    void ClickUserPreset(bool bReadRefused) {
        const EqGains mine = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const std::wstring folder = services.dataFolder + L"EffectPlugins\\";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(WriteEqProfileFile(folder + L"SpeakerEQProfile.dat", EqProfileMap{{L"Mine", mine}}));
        ClickWithTwoBandsRefused(L"BtnUserDefine", mine.data(), bReadRefused);
    }
};

TEST_F(RefusedPresetTest, ABuiltInPresetShowsTheBandsTheDeviceHoldsAndThePresetTheyMatch) {
    ClickRock(false);
}

TEST_F(RefusedPresetTest, ABuiltInPresetShowsTheBandsFromBeforeTheClickWhereTheDeviceCannotBeRead) {
    ClickRock(true);
}

TEST_F(RefusedPresetTest, AUserPresetShowsTheBandsTheDeviceHolds) {
    ClickUserPreset(false);
}

TEST_F(RefusedPresetTest, AUserPresetShowsTheBandsFromBeforeTheClickWhereTheDeviceCannotBeRead) {
    ClickUserPreset(true);
}

// A speaker-size choice the device refuses while its mask changed behind the page: the list and
// the pictures show the device's size, or the size from before the choice when the mask cannot be
// read; nothing is reported.
TEST_F(RefusedWriteTest, ARefusedSpeakerSizeShowsTheDevicesSizeOrTheOneBefore) {
    for (const bool bReadRefused : {false, true}) {
        SCOPED_TRACE(bReadRefused ? "read-back refused" : "read back");
        SetDevice(L"Speaker", L"DevChannelNumControl", L"8");
        SetDevice(L"Speaker", L"Enable_BM_GFX", L"1");
        SetDevice(L"Speaker", L"BM_LargeSpeaker", L"0");
        auto* page = dynamic_cast<CDorvexHandler*>(OpenPage<CDorvexHandler>(L"SpeakerDorvex"));
        ASSERT_NE(page, nullptr);
        skin_test::PumpMessages();
        SetDevice(L"Speaker", L"BM_LargeSpeaker", L"3"); // the front pair large behind the page
        main->calls.clear();
        ASSERT_EQ(device->Hook(L"fail write BM_LargeSpeaker"), 0);
        if (bReadRefused) {
            ASSERT_EQ(device->Hook(L"fail read BM_LargeSpeaker"), 0);
        }
        Choose(page, L"FrontLR", 1);
        Park();
        ASSERT_EQ(device->Hook(L"clear faults"), 0);
        const bool bLarge = !bReadRefused;
        EXPECT_EQ(page->IsLarge(FrontL), bLarge ? 1u : 0u);
        EXPECT_EQ(page->IsLarge(FrontR), bLarge ? 1u : 0u);
        auto* list = dynamic_cast<IxSkinComboBox*>(Ctrl(page, L"FrontLR"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetCurSel(), bLarge ? 1 : 0);
        EXPECT_EQ(Visible(page, L"FrontL_LARGE"), bLarge ? TRUE : FALSE);
        EXPECT_TRUE(main->calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWritingControl, RefusedWriteTest, testing::ValuesIn(AllRuns()),
                         [](const testing::TestParamInfo<std::pair<Refusal, bool>>& info) {
                             std::string name;
                             for (const char* p = info.param.first.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name + (info.param.second ? "_ReadBackRefused" : "");
                         });

} // namespace
