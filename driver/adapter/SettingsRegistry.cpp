/*
 * Reads and writes registry values by two routes: through the PortCls key objects of the device's
 * driver key, and through kernel registry calls on an absolute path. AccessSetting and
 * AccessIndexedSetting only fill in arguments for AccessDeviceSetting, which opens the nested
 * keys, hands reads to ReadValue and releases what it opened. Both routes query into a temporary
 * pool block and pass it to CopyQueried, so the caller's buffer is touched only once the stored
 * length is known to fit.
 */
#include "SettingsRegistry.h"

#include "PoolAlloc.h"
#include "portcls.h"

#include <cstring>

namespace {

constexpr ULONG kHelperTag = POOL_TAG("hlep");
// Room for the 12 bytes that precede the data in KEY_VALUE_PARTIAL_INFORMATION, plus 4 spare.
constexpr ULONG kQuerySlack = 16;
constexpr ULONG kMaxBytes = 0xFFFFFFFF;

// Copies the queried data when it fits the caller's buffer.
NTSTATUS CopyQueried(const KEY_VALUE_PARTIAL_INFORMATION* info, PVOID data, ULONG size) {
    // A shorter value is accepted, and the caller is not told how many bytes were stored.
    if (info->DataLength > size) {
        return STATUS_UNSUCCESSFUL;
    }
    if (info->DataLength != 0) {
        std::memcpy(data, info->Data, info->DataLength);
    }
    return STATUS_SUCCESS;
}

bool IsTextType(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

NTSTATUS OpenSubKey(PREGISTRYKEY parent, PCWSTR name, PREGISTRYKEY* subkey) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    // NewSubKey creates a key that does not exist yet, so even a read can leave a new empty key
    // behind.
    return parent->NewSubKey(subkey, nullptr, KEY_ALL_ACCESS, &text, 0, nullptr);
}

NTSTATUS ReadValue(PREGISTRYKEY key, PUNICODE_STRING name, PVOID data, ULONG size) {
    // Keeps size + kQuerySlack from wrapping around to a tiny allocation.
    if (size > kMaxBytes - kQuerySlack) {
        return STATUS_INVALID_PARAMETER;
    }
    const ULONG length = size + kQuerySlack;
    auto* info =
        static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(AllocateZeroedPool(PagedPool, length, kHelperTag));
    if (info == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG result = 0;
    // With size 4 the block has 20 bytes: a stored value of 8 bytes is still returned here and
    // then refused by CopyQueried, one of 9 bytes overflows the query.
    NTSTATUS status = key->QueryValueKey(name, KeyValuePartialInformation, info, length, &result);
    if (status == STATUS_BUFFER_OVERFLOW) {
        status = STATUS_UNSUCCESSFUL; // more than size + 4 bytes stored
    } else if (NT_SUCCESS(status)) {
        status = CopyQueried(info, data, size);
    }
    ExFreePoolWithTag(info, kHelperTag);
    return status;
}

} // namespace

NTSTATUS AccessSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID data, ULONG size,
                       PCWSTR valueName) {
    return AccessDeviceSetting(deviceObject, operation, nullptr, valueName, REG_BINARY, data, size);
}

NTSTATUS AccessIndexedSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PVOID data, ULONG size,
                              PCWSTR baseName, ULONG index) {
    // Base name "Gain" with index 3 gives "Gain3"; at most 49 characters remain before the
    // terminator.
    WCHAR name[kSettingNameChars];
    // A longer name is cut to the buffer and used as cut.
    RtlStringCchPrintfW(name, kSettingNameChars, u"%s%d", baseName, static_cast<int>(index));
    return AccessDeviceSetting(deviceObject, operation, nullptr, name, REG_BINARY, data, size);
}

NTSTATUS AccessDeviceSetting(PDEVICE_OBJECT deviceObject, ULONG operation, PCWSTR subkeyName,
                             PCWSTR valueName, ULONG valueType, PVOID data, ULONG size) {
    PAGED_CODE();
    // Applies to reads as well, although the type is otherwise used only by a write.
    if (valueType != REG_SZ && valueType != REG_BINARY && valueType != REG_DWORD) {
        return STATUS_UNSUCCESSFUL;
    }
    PREGISTRYKEY driverKey = nullptr;
    NTSTATUS status = PcNewRegistryKey(&driverKey, nullptr, DriverRegistryKey, KEY_ALL_ACCESS, deviceObject,
                                       nullptr, nullptr, 0, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both start as null so that the shared cleanup can tell which keys were opened when a step
    // fails.
    PREGISTRYKEY settings = nullptr;
    PREGISTRYKEY subkey = nullptr;
    status = OpenSubKey(driverKey, u"Settings", &settings);
    if (NT_SUCCESS(status) && subkeyName != nullptr) {
        status = OpenSubKey(settings, subkeyName, &subkey);
    }
    if (NT_SUCCESS(status)) {
        PREGISTRYKEY key = subkey != nullptr ? subkey : settings;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName);
        if (operation == kSettingRead) {
            status = ReadValue(key, &name, data, size);
        } else if (operation == kSettingWrite) {
            status = key->SetValueKey(&name, valueType, data, size);
        } else {
            status = STATUS_INVALID_PARAMETER;
        }
    }
    if (subkey != nullptr) {
        subkey->Release();
    }
    if (settings != nullptr) {
        settings->Release();
    }
    driverKey->Release();
    return status;
}

NTSTATUS AccessAbsoluteRegistryValue(PCWSTR keyPath, PCWSTR valueName, ULONG size, PVOID data,
                                     ULONG operation, ULONG valueType) {
    PAGED_CODE();
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the current process's handle table, where
    // user-mode code could reach it.
    InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE key = nullptr;
    NTSTATUS status =
        ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Without a value name the call only makes sure that the key exists.
    if (valueName == nullptr || valueName[0] == 0) {
        ZwClose(key);
        return STATUS_SUCCESS;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    PVOID buffer = nullptr;
    ULONG bufferBytes = 0;
    if (operation == kSettingRead) {
        ULONG needed = 0;
        // The query without a buffer is expected to fail; it is made for the needed length, which
        // already includes the header. Other failures, such as a missing value, pass through to
        // the caller.
        status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed);
        if (status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) {
            status = needed <= kMaxBytes - kQuerySlack ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
        }
        if (NT_SUCCESS(status)) {
            bufferBytes = needed + kQuerySlack;
            buffer = AllocateZeroedPool(PagedPool, bufferBytes, kHelperTag);
            // The slack lets the value grow by up to 16 bytes between the two queries; beyond that
            // the second one fails and its status is returned.
            status = buffer != nullptr ? ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer,
                                                         bufferBytes, &needed)
                                       : STATUS_INSUFFICIENT_RESOURCES;
        }
        if (NT_SUCCESS(status)) {
            status = CopyQueried(static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer), data, size);
        }
    } else if (!IsTextType(valueType)) {
        // Other types are stored exactly as given, without a temporary copy.
        status = ZwSetValueKey(key, &name, 0, valueType, data, size);
    } else if (size > kMaxBytes - sizeof(WCHAR)) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        // The caller's text without its terminator, and the terminator from here.
        bufferBytes = size + sizeof(WCHAR);
        buffer = AllocateZeroedPool(PagedPool, bufferBytes, kHelperTag);
        if (buffer == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            // The block is zero-filled and one WCHAR longer than the text, so its last two bytes
            // are the terminator: "abc" arrives as 6 bytes and is stored as 8.
            std::memcpy(buffer, data, size);
            status = ZwSetValueKey(key, &name, 0, valueType, buffer, bufferBytes);
        }
    }
    // Reached by reads and writes alike; the buffer is null when none was needed or the allocation
    // failed.
    if (buffer != nullptr) {
        ExFreePoolWithTag(buffer, kHelperTag);
    }
    ZwClose(key);
    return status;
}
