// The microphone effect switch pages: echo cancellation, beam forming, noise cancellation and
// noise reduction. Each page is one on/off control of the current capture endpoint, shown as a
// check button and a pair of diagrams (effect on, effect off); a click on any button of the page
// toggles the effect. Echo cancellation and beam forming switch noise cancellation off.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

// The skin names and the control of one switch page; a null logo means the page has none.
struct MicSwitchPageNames {
    const wchar_t* Control;
    const wchar_t* Button;
    const wchar_t* DiagramOn;
    const wchar_t* DiagramOff;
    const wchar_t* Logo;
};

class IMicInAECHandler {
public:
    // name: the check button's text (unused); 1 when the device took the value.
    virtual uint32_t SetEnable(const std::wstring& name, int32_t enable) = 0;

protected:
    ~IMicInAECHandler() = default;
};

class IMicInBeamFormingHandler {
public:
    // The page writes its control from its click instead: nothing, 0.
    virtual uint32_t SetEnable(const std::wstring& name, int32_t enable) = 0;

protected:
    ~IMicInBeamFormingHandler() = default;
};

class IMicInENCHandler {
public:
    virtual uint32_t SetEnable(const std::wstring& name, int32_t enable) = 0;

protected:
    ~IMicInENCHandler() = default;
};

class IMicInNoiseReductionHandler {
public:
    virtual uint32_t SetEnable(const std::wstring& name, int32_t enable) = 0;

protected:
    ~IMicInNoiseReductionHandler() = default;
};

// What the four pages share: the refreshing read of the switch, its display, the change query
// and the defaults routine.
class CMicSwitchPage : public CEffectHandler {
public:
    // A plain read of the switch against the cached one (a failed read counts as 0).
    BOOL IsAvailable() override;

    const MicSwitchPageNames& GetNames() const { return m_Names; }

protected:
    CMicSwitchPage(const wchar_t* handlerName, const MicSwitchPageNames& names);

    // The refreshing read of the switch; the device layer's result, value untouched on failure.
    int ReadSwitch(int32_t& value) const;
    // Writes the switch as 0 or 1; the device layer's result. A refused write puts the device's
    // state (or SwitchState's, when it cannot be read) into SwitchState and on the page.
    int WriteSwitch(BOOL bOn);
    // The page's state of the switch.
    virtual uint32_t& SwitchState() = 0;
    // The check button, the diagrams and the logo for the state, then the owner invalidated.
    void ShowSwitch(BOOL bOn);
    // Writes 0 to the switch of the endpoint type only when it cannot be read.
    static void InitSwitchDefault(uint32_t endpointType, const wchar_t* control);

    const MicSwitchPageNames& m_Names;
};

// The pages whose state is one flag shared by every page of the class: a click inverts the
// flag, writes it through the page's own SetEnable, reports the switch and reads it back.
class CMicFlagSwitchPage : public CMicSwitchPage {
public:
    void Refresh() override;
    BOOL OnButtonClick(const std::wstring& name) override;

protected:
    CMicFlagSwitchPage(const wchar_t* handlerName, const MicSwitchPageNames& names, uint32_t& classFlag);
    // The class's SetEnable.
    virtual uint32_t WriteEnable(int32_t enable) = 0;
    uint32_t& SwitchState() override { return m_Flag; }

    uint32_t& m_Flag;
};

class CMicInAECHandler : public CMicFlagSwitchPage, public IMicInAECHandler {
public:
    CMicInAECHandler();
    static void InitDefaults(uint32_t endpointType);
    // After a successful write of 1 noise cancellation goes off.
    uint32_t SetEnable(const std::wstring& name, int32_t enable) override;
    static uint32_t s_bEnabled;

protected:
    uint32_t WriteEnable(int32_t enable) override { return SetEnable(m_Names.Button, enable); }
};

class CMicInENCHandler : public CMicFlagSwitchPage, public IMicInENCHandler {
public:
    CMicInENCHandler();
    static void InitDefaults(uint32_t endpointType);
    uint32_t SetEnable(const std::wstring& name, int32_t enable) override;
    static uint32_t s_bEnabled;

protected:
    uint32_t WriteEnable(int32_t enable) override { return SetEnable(m_Names.Button, enable); }
};

class CMicInNoiseReductionHandler : public CMicFlagSwitchPage, public IMicInNoiseReductionHandler {
public:
    CMicInNoiseReductionHandler();
    static void InitDefaults(uint32_t endpointType);
    uint32_t SetEnable(const std::wstring& name, int32_t enable) override;
    static uint32_t s_bEnabled;

protected:
    uint32_t WriteEnable(int32_t enable) override { return SetEnable(m_Names.Button, enable); }
};

// Beam forming keeps the device's value in the page (any nonzero value is on) and writes it from
// its click.
class CMicInBeamFormingHandler : public CMicSwitchPage, public IMicInBeamFormingHandler {
public:
    CMicInBeamFormingHandler();
    static void InitDefaults(uint32_t endpointType);

    void Refresh() override;
    BOOL QueryControl(const std::wstring&) override { return TRUE; }
    BOOL IsControlEnabled(const std::wstring&) override { return TRUE; }
    BOOL OnButtonClick(const std::wstring& name) override;
    uint32_t SetEnable(const std::wstring& name, int32_t enable) override;

    uint32_t GetState() const { return m_nState; }

protected:
    uint32_t& SwitchState() override { return m_nState; }

private:
    uint32_t m_nState = 0;
};
