// What the UAC 1.0 stream builder needs of the unit side: the node indices of the
// descriptor-backed units, the two node classes it creates, and the pin-type selector and its
// listeners. The unit side installs these once at start-up; without them BuildStreams refuses
// with a message naming what is missing.
#pragma once

#include "UnitBase.h"

struct Uac10UnitQueries {
    // The index of the last node a descriptor-backed unit created (a terminal: its terminal node).
    NTSTATUS (*lastNodeIndex)(PUNIT unit, PULONG index);
    // The unit's first node takes these sources.
    NTSTATUS (*setFirstNodeSources)(PUNIT unit, ULONG count, const ULONG* ids);
    // A software mute node with one source and a mux node with its sources, each with one
    // reference for the caller.
    NTSTATUS (*createSoftMuteNode)(ULONG index, ULONG source, PUNIT* node);
    NTSTATUS (*createMuxNode)(ULONG index, ULONG count, const ULONG* ids, PUNIT* node);
    // The current pin type of a pin-type selector node (kind 13).
    NTSTATUS (*selectorPinType)(PUNIT selector, PULONG pinType);
    // When the node follows pin types: tells it the selector's pin type and registers it with the
    // selector (true); false when the node is no listener.
    bool (*attachPinTypeListener)(PUNIT selector, PUNIT node, ULONG pinType);
};

void SetUac10UnitQueries(const Uac10UnitQueries& queries);
const Uac10UnitQueries& GetUac10UnitQueries();
