// The master mute and volume over the seven output endpoint types: reading whether all of them
// are muted, muting or unmuting all of them, and moving all their volumes by one amount.
#pragma once

#include "device/DriverInstance.h"

#include <cstdint>

// The orders in which the seven output types are read and written: the mute reads, the
// volume reads, the mute writes (and the tray's volume writes), the main slider's volume writes.
extern const uint32_t kMasterMuteReadOrder[7];
extern const uint32_t kMasterVolumeReadOrder[7];
extern const uint32_t kMasterWriteOrder[7];
extern const uint32_t kMasterSliderWriteOrder[7];

// Which failed mute reads count as muted.
enum class FailedMuteRead {
    Muted,          // every failed read
    OnlyNoEndpoint, // a read answering -1 (no active endpoint); other failures count as unmuted
};

// "VolumeScalarControl" of the whole endpoint (channel -1), read into the cache; the read's result.
int ReadMasterVolume(IDriverInstance* pDriver, uint32_t type, float& volume);
// TRUE when every output type's "MuteControl" is set, a type whose read fails counting as the
// policy says. TRUE without a device.
BOOL AreAllOutputsMuted(IDriverInstance* pDriver, FailedMuteRead failed);
// "MuteControl" := muted for every output type (each is tried); TRUE when every write succeeded
// (an output type the device lacks refuses it too).
BOOL WriteAllOutputsMute(IDriverInstance* pDriver, int32_t muted);
// Every output type's volume (0.0 when its read fails) moved by delta and clamped to 0..1,
// then written back in writeOrder (seven types); results are not checked.
void ShiftAllOutputVolumes(IDriverInstance* pDriver, float delta, const uint32_t (&writeOrder)[7]);
