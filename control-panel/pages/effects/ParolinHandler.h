// The Parolin page: the device's surround up-mix (channel copy) of the current endpoint, with a
// diagram of the speaker layout it fills. Switching it hands "GFSControl" between channel copy
// and the headphone-speaker effect. Two channels are usable only with one of the two
// virtualizers on; otherwise the page is greyed and the warning shown. One class does the work;
// the subclasses per endpoint only give their handler names.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class IParolinHandler {
public:
    // Flips channel copy; 1 when every write succeeded, 0 otherwise.
    virtual int SetEnable() = 0;

protected:
    ~IParolinHandler() = default;
};

class CParolinHandler : public CEffectHandler, public IParolinHandler {
public:
    CParolinHandler();

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;

    // IParolinHandler
    int SetEnable() override;

    // Channel copy as last shown by any Parolin page (all pages share it).
    static BOOL IsChannelCopyShown() { return s_bChannelCopyOn != 0; }
    // The layout diagram of a channel count: 2 and 8 the eight-speaker one, 4 and 6 their own,
    // null for any other count.
    static const wchar_t* DiagramOf(int channels);

protected:
    explicit CParolinHandler(const wchar_t* handlerName);

private:
    // SetEnable's work; bCopyWritten tells whether channel copy itself reached the device.
    int ToggleChannelCopy(BOOL& bCopyWritten);
    void HideDiagrams();
    // The switch, the off diagram, the logo and the channel count's diagram for channel copy on
    // or off.
    void ShowChannelCopy(BOOL bOn, BOOL bRedraw);

    static uint32_t s_bChannelCopyOn;
};

class CSpeakerParolinHandler : public CParolinHandler {
public:
    CSpeakerParolinHandler() : CParolinHandler(L"SpeakerParolinHandler") {}
};

class CHeadPhoneParolinHandler : public CParolinHandler {
public:
    CHeadPhoneParolinHandler() : CParolinHandler(L"HeadPhoneParolinHandler") {}
};

class CHeadsetParolinHandler : public CParolinHandler {
public:
    CHeadsetParolinHandler() : CParolinHandler(L"HeadsetParolinHandler") {}
};
