// The configuration registry: an in-memory tree of keys under "\Registry" with typed values.
// Driver code uses the Zw functions with absolute paths or paths relative to an open key; tests
// and the driver host seed, inspect, save and load the tree through kmodel. Names compare
// case-insensitively and keep the case they were created with. ZwCreateKey creates one key: its
// parent must exist. Registry access above PASSIVE_LEVEL is a violation.
#pragma once

#include <string>
#include <vector>

#include "nt_status.h"
#include "nt_types.h"
#include "ob_object.h"
#include "rtl_string.h"

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001

#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

typedef enum _KEY_INFORMATION_CLASS {
    KeyBasicInformation = 0,
    KeyNodeInformation = 1,
    KeyFullInformation = 2,
    KeyNameInformation = 3,
} KEY_INFORMATION_CLASS;

typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength; // bytes
    WCHAR Name[1];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_NAME_INFORMATION {
    ULONG NameLength; // bytes of the full path
    WCHAR Name[1];
} KEY_NAME_INFORMATION, *PKEY_NAME_INFORMATION;

typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
// Only the partial-information form. A buffer smaller than the fixed part answers
// STATUS_BUFFER_TOO_SMALL; one that holds the fixed part but not the data answers
// STATUS_BUFFER_OVERFLOW with the fixed part filled. Both give the full length in ResultLength.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// Basic and name information, with the same size answers as ZwQueryValueKey.
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                    ULONG Length, PULONG ResultLength);

namespace kmodel {

// Test and host access. Paths are absolute ("\Registry\Machine\..."), names case-insensitive.
struct RegistryValue {
    std::u16string name;
    ULONG type = REG_NONE;
    std::vector<UCHAR> data;
};

// Back to the empty tree: "\Registry\Machine\SYSTEM\CurrentControlSet" with "Enum", "Control\Class"
// and "Services", and "\Registry\Machine\SOFTWARE". Open handles keep their (detached) keys.
void RegistryReset();
// Creates the key and any missing parents; false for a malformed path.
bool RegistryCreateKey(const std::u16string& path);
bool RegistryKeyExists(const std::u16string& path);
// Creates the key with its parents when needed.
bool RegistrySetValue(const std::u16string& path, const std::u16string& name, ULONG type,
                      const std::vector<UCHAR>& data);
bool RegistrySetDword(const std::u16string& path, const std::u16string& name, ULONG value);
// A REG_SZ with its terminating zero.
bool RegistrySetString(const std::u16string& path, const std::u16string& name, const std::u16string& value);
bool RegistryGetValue(const std::u16string& path, const std::u16string& name, RegistryValue* value);
std::vector<RegistryValue> RegistryValues(const std::u16string& path);
std::vector<std::u16string> RegistrySubkeys(const std::u16string& path);

// Text form of a subtree: one "[path]" line per key, then one line per value:
// "name"=type:hex bytes (the name UTF-8, with \" and \\ escaped). Saving writes a temporary file
// beside the target and moves it over the target only when the whole write succeeded.
bool RegistrySave(const std::string& file, const std::u16string& path = u"\\Registry");
// Merges a saved text into the tree (keys created, values replaced); false for an unreadable or
// malformed file, in which case nothing is changed.
bool RegistryLoad(const std::string& file);

// UTF-16 and UTF-8 conversions shared by the layer's host-facing parts.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
std::u16string ToU16(PCUNICODE_STRING text);

} // namespace kmodel
