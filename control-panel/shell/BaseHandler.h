// CBaseHandler: the base of every page, panel and dialog handler. It gives every listener
// operation its default, keeps the container layer it serves, and offers the helpers every
// page uses: finding controls by name, reaching the main window handler and the device,
// showing or greying a page's content, re-applying language texts, the text box's context
// menu, opening the setting and surround pages, and stopping the speaker test.
//
// Handlers live on the UI thread. Other threads never call a handler: they post the call with
// PostHandlerCall, which the receiving dialog runs on its thread, or drops when the handler
// was destroyed meanwhile.
#pragma once

#include "skin/SkinListener.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CLayerWnd;
class CxSkinCtrl;
class CxSkinMenu;
class IDriverInstance;

// The speaker-test sequencer as StopSpeakerTest needs it.
class ISpeakerTestControl {
public:
    virtual BOOL IsPlaying() = 0;
    // The page stops hearing the sequencer's start and stop reports.
    virtual void ClearListener() = 0;
    // Stops the test sound; with bWait the sequencer waits for the sound to end.
    virtual void Stop(BOOL bWait) = 0;

protected:
    ~ISpeakerTestControl() = default;
};

// Offered by the main window handler as a further base.
class ISpeakerTestHost {
public:
    virtual ISpeakerTestControl* GetSpeakerTest() = 0;

protected:
    ~ISpeakerTestHost() = default;
};

// The five edit commands of the text box's context menu, in menu order.
extern const wchar_t* const kTextBoxEditCommands[5];
// The menu document in the skin folder.
constexpr const wchar_t* kTextBoxMenuDocument = L"MenuTextBox.dvl";
// The longest StopSpeakerTest waits for its worker.
constexpr DWORD kSpeakerTestStopWaitMs = 5000;

class CBaseHandler : public IHandler {
public:
    CBaseHandler();
    CBaseHandler(const CBaseHandler&) = delete;
    CBaseHandler& operator=(const CBaseHandler&) = delete;
    // Destroys a text-box menu it still holds; calls posted to it are dropped from now on.
    virtual ~CBaseHandler();

    // IHandler
    void OnPanelScroll(BOOL, int) override {}
    std::wstring GetName() override { return m_strName; }
    void Refresh() override {}
    void OnDeviceNotify(UINT, UINT) override {}
    void Attach(CLayerWnd* pOwner) override { m_pOwner = pOwner; }
    void OnClose() override {}
    BOOL KeepPageLoaded() override { return FALSE; }
    void Release() override { delete this; }
    BOOL IsAvailable() override { return FALSE; }
    virtual BOOL QueryControl(const std::wstring&) { return TRUE; }
    virtual BOOL IsControlEnabled(const std::wstring&) { return TRUE; }

    // Button listener
    BOOL OnButtonClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonRClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonDblClick(const std::wstring&) override { return FALSE; }
    BOOL OnButtonHover(const std::wstring&) override { return FALSE; }
    // Combo box listener
    void OnComboSelChanged(const std::wstring&, int) override {}
    // Text box listener
    BOOL OnTextChanged(const std::wstring&, const std::wstring&) override { return FALSE; }
    // Opens the context menu of the named text box.
    BOOL OnTextBoxMenu(const std::wstring& name) override;
    // Posts UWM_REDRAW_TEXTBOX for the named control through the owner; 1 when it was found.
    BOOL OnCaretTimer(const std::wstring& name) override;
    BOOL OnTextBoxKillFocus(const std::wstring&, const std::wstring&) override { return TRUE; }
    // Menu listener: the text-box menu's edit commands.
    void OnMenuShow(const std::wstring&, BOOL) override {}
    void OnMenuCommand(const std::wstring& menuName, int nItemId, const std::wstring& itemName) override;
    // Virtual-speaker panel listener
    BOOL OnSpeakerMouse(int, float, float, int) override { return FALSE; }
    BOOL OnSpeakerAnglesChanged(const float*, BOOL) override { return FALSE; }
    void OnSpeakerRotated() override {}
    // Slider listener
    BOOL OnSliderChanged(const std::wstring&, float, int) override { return FALSE; }
    // Speaker-test listener
    void OnSoundPlayStart(UINT) override {}
    void OnSoundPlayStop(UINT) override {}
    // Colour picker and static listeners
    void OnColorChanged(const std::wstring&, COLORREF, int) override {}
    void OnStaticColorPicked(const std::wstring&, COLORREF) override {}
    void OnStaticClick(const std::wstring&, BOOL) override {}

    // The first skin control of that exact name in depth-first pre-order under the owner;
    // layers that are not skin controls are not searched. Null before Attach.
    CxSkinCtrl* FindControl(const std::wstring& name) const;
    // The application's device access object.
    static IDriverInstance* GetDriverInstance();
    // The handler of the dialog at the root of the owner's tree; null without owner or window.
    IHandler* GetMainHandler() const;
    // "MainContent" visible = bShown, "WarningContent" visible = !bShown; no redraw.
    void ShowMainContent(BOOL bShown);
    // "GreyMainContent" enabled = !bWarning, "WarningContent" visible = bWarning; no redraw.
    void ShowGreyContent(BOOL bWarning);
    // The control's enabled state := IsControlEnabled(name).
    void UpdateControlEnable(const std::wstring& name, BOOL bRedraw);
    // UWM_OPEN_SETTING_PAGE with the endpoint type that begins this handler's name.
    void PostOpenSettingPage();
    // UWM_OPEN_SURROUND_PAGE with the current endpoint's type.
    void PostOpenSurroundPage();
    // Re-translates texts and tooltips of every control under pLayer: forward turns keys into
    // the current dictionary's texts, reverse turns texts back into their keys.
    void ReapplyLanguageTexts(CLayerWnd* pLayer, BOOL bForward);
    // Forward: the text of the key; reverse: the first key with that text; empty when none.
    static std::wstring TranslateText(const std::wstring& text, BOOL bForward);
    // Stops a running speaker test on a worker and waits for it at most 5000 ms; unless
    // bKeepListener the page hears nothing of the stop.
    void StopSpeakerTest(BOOL bKeepListener);

    // Effects that must not run together: each switches the conflicting controls of the
    // current endpoint off and reports them to the main window handler.
    // Echo cancellation went on: noise cancelling off.
    void SwitchOffEncForAec();
    // Beam forming went on: noise cancelling off.
    void SwitchOffEncForBeamForming();
    // DTS Neo:PC went on: channel copy off.
    void SwitchOffChannelCopy();
    // DTS surround sensation went on: the headphone-speaker effect and GFS off.
    void SwitchOffHeadphoneSpeakerEffect();
    // Channel copy went on: DTS Neo:PC off.
    void SwitchOffNeoPc();
    // The Quib surround effect went off: GFS off, and channel copy too unless the virtual
    // surround runs.
    void SwitchOffGfsEffects();
    // The Quib surround effect went on: DTS surround sensation off, GFS on.
    void SwitchOffSurroundSensation();

    CLayerWnd* GetOwner() const { return m_pOwner; }
    CxSkinMenu* GetTextBoxMenu() const { return m_pTextBoxMenu; }
    const std::wstring& GetMenuTarget() const { return m_strMenuTarget; }

    // TRUE while pHandler is a constructed, not yet destroyed CBaseHandler (any thread).
    static BOOL IsLiveHandler(const IHandler* pHandler);

    // One value a click writes; answers the device layer's result, 0 when the device took it.
    using DeviceWrite = std::function<int()>;
    // Puts the device's state back on the page after a refused write: what the device holds,
    // read again, or the state from before the click where that read fails too; redrawn with
    // bRedraw.
    using ShowDeviceState = std::function<void(BOOL bRedraw)>;
    // Puts a device value of one control on the page's controls that show it.
    using ShowDeviceValue = std::function<void(int32_t value, BOOL bRedraw)>;
    using ShowDeviceFloat = std::function<void(float value, BOOL bRedraw)>;

    // The one write path of every page, dialog and popup that writes, for one value or several
    // (a preset's bands, a step of all speakers, a reset, a rotation step): each write runs in its
    // order, every one also after a refusal; when any is refused, show puts the device's state on
    // the page, and the owner is redrawn (bRedraw). pResults, when given, receives each write's
    // result, so that reports and other effects follow only what the device took. 0 when every
    // write was taken, else the first refusal's result.
    int WriteAllOrShowDevice(const std::vector<DeviceWrite>& writes, const ShowDeviceState& show,
                             std::vector<int>* pResults = nullptr, BOOL bRedraw = TRUE);
    // One integer control of the current endpoint (of value type type): a refusal shows the
    // device's value read again, or before where that read fails too. 0 when written.
    int WriteOrShowDevice(const wchar_t* control, int32_t value, int32_t before, const ShowDeviceValue& show,
                          BOOL bRedraw = TRUE);
    int WriteOrShowDevice(const wchar_t* control, uint32_t type, int32_t value, int32_t before,
                          const ShowDeviceValue& show, BOOL bRedraw = TRUE);
    // The same for a float control.
    int WriteFloatOrShowDevice(const wchar_t* control, float value, float before, const ShowDeviceFloat& show,
                               BOOL bRedraw = TRUE);
    // What the page last read or wrote of an integer control (the device layer's cache), the
    // state before a click where the handler keeps no field of its own; fallback without one.
    static int32_t ShownInt(const wchar_t* control, int32_t fallback = 0);
    // A switch turned over: writes the opposite of field; on success field takes it, on a
    // refusal field takes what show is given. 0 when written.
    int FlipSwitchOrShowDevice(const wchar_t* control, uint32_t& field, const ShowDeviceValue& show,
                               BOOL bRedraw = TRUE);
    // How a switch read from the device counts: any value but 0 as on, or only 1.
    enum class SwitchOn { NonZero, OnlyOne };
    // A switch the handler keeps no field of: the device's switch read live (off when it cannot
    // be read) is turned over; the state before the click is what the page last read or wrote.
    // pWritten receives the value written. 0 when written.
    int FlipSwitchOrShowDevice(const wchar_t* control, const ShowDeviceValue& show, int32_t* pWritten = nullptr,
                               SwitchOn on = SwitchOn::NonZero, BOOL bRedraw = TRUE);

protected:
    // Writes 0 to the control of the current endpoint and reports it to the main window handler.
    void SwitchOffAndReport(const wchar_t* control);
    // Ends the dialog whose layer tree the owner belongs to with nResult.
    void EndOwnerDialog(int nResult);
    // Invalidates the owner without immediate update.
    void InvalidateOwner();
    void DestroyTextBoxMenu();

    CLayerWnd* m_pOwner = nullptr;
    std::wstring m_strName;
    CxSkinMenu* m_pTextBoxMenu = nullptr;
    std::wstring m_strMenuTarget;
    HANDLE m_hWorkerEvent = nullptr;
};

// A call for pHandler posted from any thread to hWnd (a skinned dialog of the handler), run
// there on the UI thread, or dropped when the handler is destroyed before. FALSE when the
// handler is not live or the post failed (the call is then forgotten).
BOOL PostHandlerCall(HWND hWnd, IHandler* pHandler, std::function<void(IHandler*)> call);
// The receiving window's side of UWM_HANDLER_CALL: runs the call of that ticket when its
// handler is still live; TRUE when it ran.
BOOL RunPostedHandlerCall(WPARAM ticket);
