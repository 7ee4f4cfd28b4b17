// Access to the values the driver keeps: the "Settings" subkey of the device's driver key (with an
// optional further subkey), and single values under an absolute registry path. Passive level.
#pragma once

#include "ntddk.h"

enum : ULONG {
    kSettingRead = 1,
    kSettingWrite = 2,
};

// Formatted value names ("%s%d") hold at most this many characters with their terminator.
constexpr ULONG kSettingNameChars = 50;

// AccessDeviceSetting with no further subkey and REG_BINARY.
NTSTATUS AccessSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID data, ULONG size,
                       PCWSTR valueName);
// The same for the value named base name followed by the decimal index.
NTSTATUS AccessIndexedSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID data, ULONG size,
                              PCWSTR baseName, ULONG index);
// Value types REG_SZ, REG_BINARY and REG_DWORD only. A read copies the stored bytes to the start of
// the buffer (the rest keeps what it held) and fails with STATUS_UNSUCCESSFUL, copying nothing, when
// the stored value is larger than the buffer; the stored type is not compared.
NTSTATUS AccessDeviceSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PCWSTR subkeyName,
                             PCWSTR valueName, ULONG valueType, PVOID data, ULONG size);
// Reads or writes one value under a full path, creating the key. Text values (REG_SZ,
// REG_EXPAND_SZ) are given without their terminator, which the write adds.
NTSTATUS AccessAbsoluteRegistryValue(PCWSTR keyPath, PCWSTR valueName, ULONG size, PVOID data,
                                     ULONG operation, ULONG valueType);
