/*
 * Holds one atomic version number and answers availability queries by comparing against it, so an
 * older setting hides later versions until reset.
 */
#include "rtl_version.h"

#include <atomic>

#include "kernel_internal.h"

namespace {

std::atomic<ULONG> g_version{NTDDI_WIN10};

} // namespace

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) { return Version <= g_version.load(); }

namespace kmodel {

void SetOsVersion(ULONG ntddiVersion) { g_version = ntddiVersion; }

namespace detail {

void ResetVersionControls() { g_version = NTDDI_WIN10; }

} // namespace detail
} // namespace kmodel
