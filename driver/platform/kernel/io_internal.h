// Helpers shared by the registry, file and I/O manager sources. Not for driver code.
#pragma once

#include <string>

#include "nt_types.h"

namespace kmodel::detail {

// A violation when the caller runs above the IRQL ("<function> above <level>").
void CheckIrqlAtMost(const char* function, KIRQL highest);

// Upper-case form of a name for case-insensitive lookups.
std::u16string UpperName(std::u16string text);

} // namespace kmodel::detail
