// What every effect page shares: the change query over a list of controls with the effect
// switch as its gate, status reports to the main window, the channel-count gates, small control
// helpers, and the pattern of the static defaults routines.
#pragma once

#include "BaseHandler.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class IxSkinComboBox;

// One built-in default of a family: an integer control and its value.
struct IntDefault {
    const wchar_t* Control;
    int32_t Value;
};

class CEffectHandler : public CBaseHandler {
public:
    // A defaults routine's body: a refreshing read of the gate control on the active endpoint of
    // the type and, only when that read fails, the defaults written in their order (results
    // ignored). FALSE when the gate could be read and nothing was written.
    static BOOL WriteDefaultsWhenGateFails(uint32_t endpointType, const wchar_t* gateControl,
                                           const IntDefault* defaults, size_t count);
    // The refreshing read of a defaults routine's gate control on the active endpoint of the
    // type; TRUE when it succeeded (the family's settings exist).
    static BOOL IsGateReadable(uint32_t endpointType, const wchar_t* gateControl);

protected:
    // The change query: 1 at the first control, in list order, whose live value differs from
    // the cached one (a failed read counts as 0).
    static BOOL IsAnyIntChanged(const wchar_t* const* controls, size_t count);
    // The change query behind the effect switch: while the device's switch reads 0 only the
    // switch itself is compared; otherwise the switch and then the parameters.
    static BOOL IsSwitchedEffectChanged(const wchar_t* switchControl, const wchar_t* const* parameters, size_t count);

    // Tells the main window that a control of the current endpoint changed: bSwitch 1 for an
    // effect switch (and channel copy), 0 for levels, modes and positions.
    void ReportStatus(const std::wstring& control, BOOL bSwitch);

    // The current endpoint's channel count ("DevChannelNumControl", 16 bits, cache updated);
    // 0 when it cannot be read.
    static int ReadChannelCount();
    // A page usable only with two channels: with any other count its content is greyed and the
    // warning shown. TRUE when the page is usable; the page fills in its controls either way.
    BOOL ApplyStereoGate();
    // A page that needs more than two channels: its content is shown exactly then, else the
    // warning. TRUE when the content is shown; a hidden page fills in nothing.
    BOOL ApplyMultichannelGate();

    // Puts a device value of one control on the page's controls that show it, redrawn with
    // bRedraw.
    using ShowDeviceValue = std::function<void(int32_t value, BOOL bRedraw)>;
    // The one write of a page's control: writes value to an integer control of the current
    // endpoint. When the device refuses it, show puts the device's value (read again) back on the
    // page, or before, the state from before the click, when that read fails too; so a refused
    // value is never shown and the handler's fields follow show. 0 when written, else the
    // write's error; what follows a write (reports, other effects off) runs only on 0.
    int WriteOrShowDevice(const wchar_t* control, int32_t value, int32_t before, const ShowDeviceValue& show,
                          BOOL bRedraw = TRUE);
    // The same for a control of another integer value type (written and read back with it).
    int WriteOrShowDevice(const wchar_t* control, uint32_t type, int32_t value, int32_t before,
                          const ShowDeviceValue& show, BOOL bRedraw = TRUE);
    // The same for a float control.
    using ShowDeviceFloat = std::function<void(float value, BOOL bRedraw)>;
    int WriteFloatOrShowDevice(const wchar_t* control, float value, float before, const ShowDeviceFloat& show,
                               BOOL bRedraw = TRUE);
    // What the page last read or wrote of an integer control (the device layer's cache), the
    // state before a click where the handler keeps no field of its own; fallback without one.
    static int32_t ShownInt(const wchar_t* control, int32_t fallback = 0);
    // A switch turned over: writes the opposite of field; on success field takes it, on a
    // refusal field takes what show is given. 0 when written.
    int FlipSwitchOrShowDevice(const wchar_t* control, uint32_t& field, const ShowDeviceValue& show,
                               BOOL bRedraw = TRUE);

    // Control helpers (without redraw unless asked); a control the document lacks is skipped.
    void EnableControl(const std::wstring& name, BOOL bEnable);
    void EnableControls(const wchar_t* const* names, size_t count, BOOL bEnable);
    void SetButtonCheck(const std::wstring& name, BOOL bCheck, BOOL bRedraw = FALSE);
    IxSkinComboBox* FindComboBox(const std::wstring& name) const;

    // A skinned message box over the page's window with the language texts of the two keys;
    // the pressed button's end code.
    virtual int ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int nStyle);
};
