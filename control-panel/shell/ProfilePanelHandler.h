// What the main window handler asks of the profile panel's handler (the panel "PanelProfile").
// The profile panel's handler offers it as a further base; the main window handler finds it
// with dynamic_cast on the panel's handler and skips every call while there is none.
#pragma once

#include <windows.h>

#include <string>

class IProfilePanelHandler {
public:
    // Restores the factory settings of every endpoint; nonzero on success.
    virtual BOOL ApplyFactoryDefault() = 0;
    // Forgets the name of the selected profile.
    virtual void ClearSelectedProfile() = 0;
    // Clears the selected profile name and refreshes the panel.
    virtual void ResetSelection() = 0;
    // Checks the profile that matches the device, else the user-defined entry.
    virtual void UpdateProfileSelection(BOOL bRepaint) = 0;
    // Re-reads the control of the status key; nonzero when the selection must be updated.
    virtual BOOL OnControlChanged(const std::wstring& statusKey) = 0;
    // The refresh timer's change test: the status key of the first profile control whose device
    // value differs from the access layer's cached one.
    virtual BOOL FindChangedControl(std::wstring& statusKey) = 0;
    // The next selection update re-evaluates which stored profiles the device can use.
    virtual void SetAvailabilityDirty(BOOL bDirty) = 0;

protected:
    ~IProfilePanelHandler() = default;
};
