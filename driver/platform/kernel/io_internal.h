// Helpers shared by the registry, file and I/O manager sources. Not for driver code.
#pragma once

#include <string>

#include "nt_types.h"

struct _DEVICE_OBJECT;
struct _IRP;
struct _KEVENT;
struct _IO_STATUS_BLOCK;

namespace kmodel::detail {

// A violation when the caller runs above the IRQL ("<function> above <level>").
void CheckIrqlAtMost(const char* function, KIRQL highest);

// Upper-case form of a name for case-insensitive lookups.
std::u16string UpperName(std::u16string text);

// An IRP for the device's stack with the next location's major function set, which the layer
// finishes when its completion reaches the top: the status goes to ioStatus, the event is set
// and the IRP freed.
struct _IRP* BuildSynchronousRequest(UCHAR majorFunction, struct _DEVICE_OBJECT* device,
                                     struct _KEVENT* event, struct _IO_STATUS_BLOCK* ioStatus);

} // namespace kmodel::detail
