// The master mute and volume over the seven output endpoint types: reading whether all of them
// are muted, muting or unmuting all of them, and moving all their volumes by one amount.
#pragma once

#include "device/DriverInstance.h"

#include <cstdint>
#include <functional>
#include <vector>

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
// The master volume: the loudest output type's volume (0.0 when none can be read); FALSE when
// no output type's volume could be read.
BOOL ReadLoudestOutputVolume(IDriverInstance* pDriver, float& volume);
// TRUE when every output type's "MuteControl" is set, a type whose read fails counting as the
// policy says. TRUE without a device. pAnyRead, when given, tells whether any output's mute
// could be read at all.
BOOL AreAllOutputsMuted(IDriverInstance* pDriver, FailedMuteRead failed, BOOL* pAnyRead = nullptr);
// The writes of "MuteControl" := muted for every output type, in the mute write order; an
// output type the device lacks has nothing to take and answers 0.
std::vector<std::function<int()>> AllOutputsMuteWrites(IDriverInstance* pDriver, int32_t muted);
// The writes that move every output type's volume by delta, clamped to 0..1, in writeOrder
// (seven types); the volumes are read when the writes are built. An output whose volume cannot
// be read keeps it (its step has nothing to start from) and has no write.
std::vector<std::function<int()>> AllOutputVolumeShiftWrites(IDriverInstance* pDriver, float delta,
                                                             const uint32_t (&writeOrder)[7]);
