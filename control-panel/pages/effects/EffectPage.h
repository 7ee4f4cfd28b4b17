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

    // Control helpers (without redraw unless asked); a control the document lacks is skipped.
    void EnableControl(const std::wstring& name, BOOL bEnable);
    void EnableControls(const wchar_t* const* names, size_t count, BOOL bEnable);
    void SetButtonCheck(const std::wstring& name, BOOL bCheck, BOOL bRedraw = FALSE);
    IxSkinComboBox* FindComboBox(const std::wstring& name) const;

    // A skinned message box over the page's window with the language texts of the two keys;
    // the pressed button's end code.
    virtual int ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int nStyle);
};
