// What a stream engine asks of the nodes on its path: the pin types of its terminals and of its
// pin-type selector, and whether a terminal's jacks are connected. The node classes answer these
// through their own interfaces; they install the answers here once at start-up. Without them
// every terminal has pin type 0 and counts as connected.
#pragma once

#include "UnitBase.h"

struct EngineNodeQueries {
    // The current pin type of a pin-type selector node (kind 13); false when the unit is none.
    bool (*selectorPinType)(PUNIT unit, PULONG pinType);
    // The pin type of a terminal node (kind 0 or 1); false when the unit is no terminal.
    bool (*terminalPinType)(PUNIT unit, PULONG pinType);
    // Jack records of a terminal node: their count and whether any has its connected word set.
    bool (*terminalJacks)(PUNIT unit, PULONG jackCount, bool* anyConnected);
};

void SetEngineNodeQueries(const EngineNodeQueries& queries);
const EngineNodeQueries& GetEngineNodeQueries();
