// The automatic gain control page of any endpoint: one check button for the current endpoint's
// "AGCControl" and, where the document has one, a slider whose whole part switches it. The page
// keeps no state: the switch is read from the device whenever it is needed.
#pragma once

#include "EffectPage.h"

#include <cstdint>
#include <string>

class CAGCHandler : public CEffectHandler {
public:
    CAGCHandler();
    ~CAGCHandler() override;

    // Writes 1 when the level's whole part is nonzero, else 0; 1 when written.
    virtual uint32_t SetAGC(float fLevel);
    // Writes the opposite of the device's state; 1 when written. A refused write puts the
    // button back to the device's state.
    virtual uint32_t ToggleAGC();
    // 1 when the switch could be read (cache updated) and is on.
    virtual uint32_t GetAGC();

    // IHandler
    void Refresh() override;
    BOOL IsAvailable() override;
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;
};
