// The environment page of an output endpoint: the room effect's switch, three room sizes, a drop
// list of the acoustic environments (item i is environment i + 1) and four shortcut buttons for
// particular environments. Every setting but the switch is greyed while the effect is off. One
// class does the work; the subclasses per endpoint only give their handler names.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class IEMHandler {
public:
    // Turns the effect over; always 1.
    virtual uint32_t ToggleEnable() = 0;
    virtual void SetEnvironment(int32_t environment) = 0;
    virtual void SetRoomSize(int32_t roomSize) = 0;

protected:
    ~IEMHandler() = default;
};

class CEMHandler : public CEffectHandler, public IEMHandler {
public:
    CEMHandler();
    ~CEMHandler() override;

    // When the switch of the endpoint type cannot be read, the switch, the room size and the
    // environment get their defaults (off, small, the first environment).
    static void InitDefaults(uint32_t endpointType);

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL QueryControl(const std::wstring&) override { return TRUE; }
    // The switch button is always enabled; every other control while the device's switch is on.
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;

    // IEMHandler
    uint32_t ToggleEnable() override;
    void SetEnvironment(int32_t environment) override;
    void SetRoomSize(int32_t roomSize) override;

    // Reads the device and shows it: with bFull the switch and the room-size choice too; with
    // bRedraw the page is redrawn afterwards.
    void UpdateControls(BOOL bFull, BOOL bRedraw);

protected:
    explicit CEMHandler(const wchar_t* handlerName);

private:
    // Writes the environment; TRUE when the device took it, else the list and the shortcuts
    // show the environment the device kept.
    BOOL WriteEnvironment(int32_t environment);
    // The list item and the shortcut of an environment number; a number without item selects
    // none and clears every shortcut.
    void ShowEnvironment(int32_t environment, BOOL bRedraw);
    void SelectListItem(int32_t environment, BOOL bRedraw);
    void CheckShortcuts(int32_t environment, BOOL bRedraw);
    void CheckRoomSize(int32_t roomSize, BOOL bRedraw);
};

class CSpeakerEMHandler : public CEMHandler {
public:
    CSpeakerEMHandler() : CEMHandler(L"SpeakerEMHandler") {}
};

class CHeadPhoneEMHandler : public CEMHandler {
public:
    CHeadPhoneEMHandler() : CEMHandler(L"HeadPhoneEMHandler") {}
};

class CSPDIFOutEMHandler : public CEMHandler {
public:
    CSPDIFOutEMHandler() : CEMHandler(L"SPDIFOutEMHandler") {}
};

class CHeadsetEMHandler : public CEMHandler {
public:
    CHeadsetEMHandler() : CEMHandler(L"HeadsetEMHandler") {}
};
