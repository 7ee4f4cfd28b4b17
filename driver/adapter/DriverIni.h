// Import of the driver's INI file ("\SystemRoot\TLV417HS.INI" or the file named by the "Settings"
// value "ModuleName"): when the file's version is higher than the stored "IniVersion", the entries
// of the file's section for this device are written into "Settings". The file is read one byte
// per call with its own small parser. Passive level.
#pragma once

#include "PoolAlloc.h"
#include "ntddk.h"

constexpr ULONG kIniReaderTag = POOL_TAG("PINI");
constexpr ULONG kIniBufferTag = POOL_TAG(" INI");

// The import the device start runs; STATUS_INSUFFICIENT_RESOURCES only when the reader cannot be
// made, every other failure is ignored.
NTSTATUS ImportDriverIni(PDEVICE_OBJECT functionalDevice);

class CIniReader : public CPoolObject {
public:
    static constexpr LONG kMaxLine = 4096;
    static constexpr ULONG kLineBufferBytes = kMaxLine + 2;
    static constexpr ULONG kMaxKeyChars = 127;
    static constexpr ULONG kMaxItemChars = 79;
    static constexpr ULONG kMaxVersionItemChars = 19;
    static constexpr ULONG kMaxSubkeyChars = 79;
    static constexpr ULONG kMaxValueBytes = 1024;
    static constexpr ULONG kMaxSectionChars = 49;
    static constexpr ULONG kMaxHardwareIdChars = 99;
    static constexpr ULONG kMaxModuleNameChars = 37;
    static constexpr ULONG kPathChars = 50;

    explicit CIniReader(PDEVICE_OBJECT deviceObject);
    ~CIniReader();
    CIniReader(const CIniReader&) = delete;
    CIniReader& operator=(const CIniReader&) = delete;

    NTSTATUS BuildIniPath();
    NTSTATUS OpenFile();
    void CloseFile();
    // The line's length without its end, or -1 at the end of the file or on a read error.
    // The next line without its end; a line longer than kMaxLine answers a length above it and
    // is skipped up to its end.
    LONG ReadLine();
    void SkipToLineEnd();
    NTSTATUS FindSection(PCSTR name);
    NTSTATUS FindDeviceSection();
    // Starts with the current line when currentLength is at least 1.
    NTSTATUS FindSectionHeader(PCSTR name, PSTR subkey, ULONG subkeySize, LONG currentLength);
    ULONG ReadIniVersion();
    NTSTATUS OpenDeviceSection();
    NTSTATUS ImportSection(LONG* currentLength);
    void ImportAll();

    PCSTR GetDeviceSection() const { return DeviceSection; }
    PCSTR GetHardwareId() const { return HardwareId; }
    PCWSTR GetPath() const { return Path; }

private:
    struct Entry {
        WCHAR key[kMaxKeyChars + 1];
        UCHAR data[kMaxValueBytes];
        ULONG size;
        ULONG type;
        ULONG firstNumber;
    };

    bool ParseEntry(bool deviceSection, Entry* entry) const;
    NTSTATUS ReadByte(ULONG offset, PUCHAR byte);
    bool IsHeaderOf(PCSTR name, LONG length, ULONG* after) const;

    HANDLE File;
    IO_STATUS_BLOCK IoStatus;
    PUCHAR Line;
    CHAR DeviceSection[kMaxSectionChars + 1];
    CHAR HardwareId[kMaxHardwareIdChars + 1];
    ULONG Position;
    ULONG Limit;
    PDEVICE_OBJECT DeviceObject;
    WCHAR Path[kPathChars];
    LONG LineLength;
    Entry Parsed;
};
