/*
 * Copies one device's settings from an INI file in the system root into the driver's stored
 * settings, when the file's version is higher than the stored one. ImportDriverIni runs the steps:
 * build the path, read the version, look up the section named for the hardware id, then import the
 * sections of that name. The path step must come first, as it also allocates the line buffer and
 * fills in the hardware id. The later steps share one file position and one line buffer: a search
 * goes forward from where the last one stopped, and each line read overwrites the one before.
 */
#include "DriverIni.h"

#include "SettingsRegistry.h"
#include "portcls.h"

#include <cstring>

namespace {

constexpr ULONG kHardwareIdBytes = 1000;
constexpr ULONG kModuleNameBytes = 100;
constexpr ULONG kSubkeyBytes = CIniReader::kMaxSubkeyChars + 1;
constexpr WCHAR kDefaultFileName[] = u"TLV417HS.INI";

bool IsBlank(UCHAR c) {
    return c == ' ' || c == '\t';
}

// CR counts as an end because ParseEntry's reader answers CR past the end of the line, which stops
// an item scan there.
bool EndsItem(UCHAR c) {
    return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == ';';
}

bool IsDigit(UCHAR c) {
    return c >= '0' && c <= '9';
}

// Bytes widen to UTF-16 units by sign extension.
WCHAR Widen(UCHAR c) {
    // Bytes below 0x80 keep their value; 0xE9 becomes 0xFFE9.
    return static_cast<WCHAR>(static_cast<SHORT>(static_cast<CHAR>(c)));
}

void WidenText(PCSTR text, PWSTR wide) {
    while (*text != 0) {
        *wide++ = Widen(static_cast<UCHAR>(*text++));
    }
    *wide = 0;
}

ULONG HexDigit(UCHAR c) {
    if (IsDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return static_cast<ULONG>(static_cast<int>(c) - 55); // 'A'-'F' give 10-15
}

// Both wrap modulo 2^32.
ULONG HexValue(const UCHAR* digits, ULONG count) {
    ULONG value = 0;
    for (ULONG i = 0; i < count; ++i) {
        value = value * 16 + HexDigit(digits[i]);
    }
    return value;
}

ULONG DecimalValue(const UCHAR* digits, ULONG count) {
    ULONG value = 0;
    for (ULONG i = 0; i < count; ++i) {
        value = value * 10 + static_cast<ULONG>(static_cast<int>(digits[i]) - '0');
    }
    return value;
}

UCHAR UpperAscii(UCHAR c) {
    return c >= 'a' && c <= 'z' ? static_cast<UCHAR>(c - 'a' + 'A') : c;
}

// A bare file name: no folder separator, no "..", not empty and not longer than the limit.
bool IsBareFileName(PCWSTR name) {
    ULONG length = 0;
    for (; name[length] != 0; ++length) {
        const WCHAR c = name[length];
        // Looking one unit ahead stays inside the string: at the last character it reads the
        // terminator.
        if (c == u'\\' || c == u'/' || c == u':' || (c == u'.' && name[length + 1] == u'.')) {
            return false;
        }
    }
    return length != 0 && length <= CIniReader::kMaxModuleNameChars;
}

} // namespace

// A line length of -1 means no line is held, and ParseEntry refuses to parse in that state.
CIniReader::CIniReader(PDEVICE_OBJECT deviceObject)
    : File(nullptr), IoStatus{}, Line(nullptr), DeviceSection{}, HardwareId{}, Position(0), Limit(0x7FFFFFFF),
      DeviceObject(deviceObject), Path{}, LineLength(-1), Parsed{} {}

CIniReader::~CIniReader() {
    CloseFile();
    if (Line != nullptr) {
        ExFreePoolWithTag(Line, kIniBufferTag);
    }
}

NTSTATUS CIniReader::BuildIniPath() {
    PAGED_CODE();
    if (Line == nullptr) {
        Line = static_cast<PUCHAR>(AllocateZeroedPool(PagedPool, kLineBufferBytes, kIniBufferTag));
        if (Line == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // The property is a list of zero-terminated strings, so it is read into a temporary buffer and
    // only the first string is kept.
    auto* ids = static_cast<PWCHAR>(AllocateZeroedPool(PagedPool, kHardwareIdBytes, kIniBufferTag));
    if (ids == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG result = 0;
    NTSTATUS status =
        PcGetDeviceProperty(DeviceObject, DevicePropertyHardwareID, kHardwareIdBytes, ids, &result);
    if (NT_SUCCESS(status)) {
        // The first id, upper-cased and cut to the buffer.
        ULONG i = 0;
        for (; i < kMaxHardwareIdChars && i < kHardwareIdBytes / sizeof(WCHAR) && ids[i] != 0; ++i) {
            const WCHAR c = RtlUpcaseUnicodeChar(ids[i]);
            // Units outside ASCII become '?', so the id holds one byte per character and can be
            // compared with the file byte by byte.
            HardwareId[i] = c < 0x80 ? static_cast<CHAR>(c) : '?';
        }
        HardwareId[i] = 0;
    }
    // Freed before the status is tested, so the failure path releases it too.
    ExFreePoolWithTag(ids, kIniBufferTag);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // One unit more than the 100 bytes offered to the read: 51 units, the last still zero, so a
    // value that fills all 100 bytes is terminated. The result of the read is not tested; a name
    // left empty fails the check below and the default is used.
    WCHAR fileName[kModuleNameBytes / sizeof(WCHAR) + 1] = {};
    AccessSetting(DeviceObject, kSettingRead, fileName, kModuleNameBytes, u"ModuleName");
    if (!IsBareFileName(fileName)) {
        std::memcpy(fileName, kDefaultFileName, sizeof(kDefaultFileName));
    }
    RtlStringCchPrintfW(Path, kPathChars, u"\\SystemRoot\\%s", fileName);
    return status;
}

NTSTATUS CIniReader::OpenFile() {
    PAGED_CODE();
    // Closes a file still open from an earlier pass, so its handle is not lost when File is
    // overwritten.
    CloseFile();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    // Opened for synchronous I/O, so each ZwReadFile has finished when it returns and ReadByte
    // needs no event or wait.
    NTSTATUS status =
        ZwCreateFile(&File, GENERIC_READ, &attributes, &IoStatus, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) {
        File = nullptr;
    }
    // Every open starts again at the first byte, so the order of the version and device sections
    // in the file does not matter.
    Position = 0;
    Limit = 0x7FFFFFFF;
    return status;
}

void CIniReader::CloseFile() {
    if (File != nullptr && NT_SUCCESS(ZwClose(File))) {
        File = nullptr;
    }
}

// STATUS_SUCCESS with one byte, STATUS_END_OF_FILE, or the read's error.
NTSTATUS CIniReader::ReadByte(ULONG offset, PUCHAR byte) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status = ZwReadFile(File, nullptr, nullptr, nullptr, &IoStatus, byte, 1, &at, nullptr);
    // A successful read of no bytes is turned into end of file, so callers can take STATUS_SUCCESS
    // to mean that the byte is valid.
    if (NT_SUCCESS(status) && IoStatus.Information == 0) {
        status = STATUS_END_OF_FILE;
    }
    return status;
}

void CIniReader::SkipToLineEnd() {
    UCHAR byte = 0;
    while (Position < Limit && ReadByte(Position, &byte) == STATUS_SUCCESS) {
        ++Position;
        if (byte == '\r') {
            // The byte after the CR is consumed only if it is LF; otherwise it belongs to the next
            // line and Position stays on it.
            if (ReadByte(Position, &byte) == STATUS_SUCCESS && byte == '\n') {
                ++Position;
            }
            return;
        }
    }
}

// Returns the number of characters before the line end, 0 for an empty line, or -1 when nothing is
// left or a read fails. Callers must test for length >= 0, since an empty line does not end the
// file. After an empty line Line[0] is CR, so tests of the first character do not see an older
// line.
LONG CIniReader::ReadLine() {
    LineLength = -1;
    if (File == nullptr || Line == nullptr) {
        return -1;
    }
    LONG count = 0;
    NTSTATUS status = ReadByte(Position, &Line[0]);
    while (status == STATUS_SUCCESS && Position < Limit) {
        if (Line[count] == '\r') {
            // CR LF, or a lone CR, ends the line.
            UCHAR next = 0;
            Position += ReadByte(Position + 1, &next) == STATUS_SUCCESS && next == '\n' ? 2 : 1;
            // With count at most kMaxLine here, this writes up to index kMaxLine + 1, so the
            // buffer needs at least kMaxLine + 2 bytes.
            Line[count + 1] = '\n';
            return LineLength = count;
        }
        ++count;
        ++Position;
        // The length returned is kMaxLine + 1, which is how the callers recognise a line past the
        // limit and refuse it.
        if (count > kMaxLine) {
            SkipToLineEnd(); // the rest of the line is never read as a line of its own
            return LineLength = count;
        }
        status = ReadByte(Position, &Line[count]);
    }
    if (status != STATUS_SUCCESS && status != STATUS_END_OF_FILE) {
        return -1;
    }
    if (count == 0) {
        return -1;
    }
    // The last line may lack a line end; it gets the same CR LF as the others.
    Line[count] = '\r';
    Line[count + 1] = '\n';
    return LineLength = count;
}

// The line starts with "[" and the name; after is the position behind the name. A line past the
// limit is no header.
bool CIniReader::IsHeaderOf(PCSTR name, LONG length, ULONG* after) const {
    const ULONG chars = static_cast<ULONG>(std::strlen(name));
    // Asking for two characters beyond the name covers the '[' and one more, so Line[after] is
    // inside the line. The name is matched only as a prefix: "SEC1" also fits "[SEC10]", with
    // after = 5, and the caller rejects that by testing Line[after].
    if (length < 0 || length > kMaxLine || static_cast<ULONG>(length) < chars + 2 || Line[0] != '[' ||
        std::memcmp(Line + 1, name, chars) != 0) {
        return false;
    }
    *after = chars + 1;
    return true;
}

// Searches from the current position and leaves it on the line after the header, so the next
// ReadLine gives the section's first line.
NTSTATUS CIniReader::FindSection(PCSTR name) {
    if (File == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (LONG length = ReadLine(); length >= 0; length = ReadLine()) {
        ULONG after = 0;
        if (IsHeaderOf(name, length, &after) && Line[after] == ']') {
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

// Lines here pair a hardware id with a section name. With the id "AB12", the line "ab12 = SEC1 ;
// note" matches up to 4, the separator is at 5, the name starts at 7 and ends at 11, so
// DeviceSection becomes "SEC1". The next header ends the search.
NTSTATUS CIniReader::FindDeviceSection() {
    NTSTATUS status = FindSection("DRAVIK");
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const LONG idChars = static_cast<LONG>(std::strlen(HardwareId));
    for (LONG length = ReadLine(); length >= 0 && Line[0] != '['; length = ReadLine()) {
        if (idChars == 0 || length < idChars || length > kMaxLine) {
            continue; // a line past the limit is refused whole
        }
        LONG p = 0;
        // HardwareId was upper-cased when it was stored, so only the file's byte needs folding.
        while (p < idChars && UpperAscii(Line[p]) == static_cast<UCHAR>(HardwareId[p])) {
            ++p;
        }
        if (p < idChars) {
            continue;
        }
        while (p < length && IsBlank(Line[p])) {
            ++p;
        }
        if (p < length) {
            ++p; // the separator
        }
        while (p < length && IsBlank(Line[p])) {
            ++p;
        }
        const LONG start = p;
        while (p < length && !IsBlank(Line[p]) && Line[p] != '\r' && Line[p] != ';') {
            ++p;
        }
        const ULONG chars = static_cast<ULONG>(p - start);
        if (chars > kMaxSectionChars) {
            continue; // a name longer than the section buffer is refused
        }
        std::memcpy(DeviceSection, Line + start, chars);
        DeviceSection[chars] = 0;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// Finds the next "[name]" or "[name:subkey]" header; the plain form gives an empty subkey. A
// currentLength of 1 or more means the buffer already holds an unexamined line, which is tested
// before another is read. Without that, the header that ended the previous section would be
// skipped.
NTSTATUS CIniReader::FindSectionHeader(PCSTR name, PSTR subkey, ULONG subkeySize, LONG currentLength) {
    if (File == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (LONG length = currentLength >= 1 ? currentLength : ReadLine(); length >= 0; length = ReadLine()) {
        ULONG after = 0;
        if (!IsHeaderOf(name, length, &after)) {
            continue;
        }
        if (Line[after] == ']') {
            subkey[0] = 0;
            return STATUS_SUCCESS;
        }
        if (Line[after] != ':') {
            continue;
        }
        ULONG close = after + 1;
        while (close < static_cast<ULONG>(length) && Line[close] != ']') {
            ++close;
        }
        // For "[SEC1:sub]" after is 5 and close is 9, so the subkey has 9 - 6 = 3 characters. The
        // test below keeps room for the terminator.
        const ULONG chars = close - (after + 1);
        if (close == static_cast<ULONG>(length) || chars > kMaxSubkeyChars || chars >= subkeySize) {
            continue; // no end or a subkey longer than its buffer: refused
        }
        std::memcpy(subkey, Line + after + 1, chars);
        subkey[chars] = 0;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// key '=' item [, item ...]. Numbers are bytes ("0x" and two characters) or 32-bit little-endian
// words; in device sections other items are text. A line that breaks a limit or mixes text and
// numbers is refused.
bool CIniReader::ParseEntry(bool deviceSection, Entry* entry) const {
    const LONG length = LineLength;
    if (length < 0 || length > kMaxLine) {
        return false;
    }
    // Positions past the end read as CR, so the scans below stop at the end of the line without
    // testing the length themselves.
    auto at = [&](LONG i) -> UCHAR { return i < length ? Line[i] : '\r'; };
    LONG p = 0;
    while (IsBlank(at(p))) {
        ++p;
    }
    if (at(p) == '\r' || at(p) == ';') {
        return false;
    }
    ULONG keyChars = 0;
    for (UCHAR c = at(p); !IsBlank(c) && c != '='; c = at(++p)) {
        // Reaching the end before '=' refuses the line, and stopping at kMaxKeyChars leaves room
        // for the terminating zero.
        if (p >= length || keyChars == kMaxKeyChars) {
            return false;
        }
        entry->key[keyChars++] = Widen(c);
    }
    entry->key[keyChars] = 0;
    while (at(p) != '=') {
        if (p >= length) {
            return false;
        }
        ++p;
    }
    ++p;
    const ULONG itemLimit = deviceSection ? kMaxItemChars : kMaxVersionItemChars;
    entry->size = 0;
    ULONG items = 0;
    bool text = false;
    for (;;) {
        // Runs of commas and blanks count as one separator, so "1,,2" gives two items. Whatever
        // remains after the CR and ';' test has at least one character, so item[0] below is valid.
        while (at(p) == ',' || IsBlank(at(p))) {
            ++p;
        }
        if (at(p) == '\r' || at(p) == ';') {
            break;
        }
        const LONG start = p;
        while (!EndsItem(at(p))) {
            ++p;
        }
        const UCHAR* item = Line + start;
        const ULONG chars = static_cast<ULONG>(p - start);
        if (chars > itemLimit) {
            return false;
        }
        const bool hex = chars >= 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X');
        // Outside device sections nothing is text: an item that does not start with a digit is
        // stored there as a 32-bit zero.
        const bool isText = deviceSection && !IsDigit(item[0]);
        if (items != 0 && isText != text) {
            return false;
        }
        text = isText;
        ULONG value = 0;
        ULONG bytes = sizeof(ULONG);
        if (isText) {
            bytes = chars * sizeof(WCHAR);
        } else if (chars == 4 && hex) {
            value = HexValue(item + 2, 2);
            bytes = 1;
        } else if (IsDigit(item[0])) {
            value = hex ? HexValue(item + 2, chars - 2) : DecimalValue(item, chars);
        }
        // Checked before anything is copied, so the writes below stay within kMaxValueBytes.
        if (entry->size + bytes > kMaxValueBytes) {
            return false;
        }
        if (isText) {
            for (ULONG i = 0; i < chars; ++i) {
                const WCHAR unit = Widen(item[i]);
                // Low byte first, which gives the UTF-16 order expected of a REG_SZ value.
                entry->data[entry->size++] = static_cast<UCHAR>(unit);
                entry->data[entry->size++] = static_cast<UCHAR>(unit >> 8);
            }
        } else {
            for (ULONG i = 0; i < bytes; ++i) {
                entry->data[entry->size++] = static_cast<UCHAR>(value >> (8 * i));
            }
        }
        if (items++ == 0) {
            // For a text item this is 0; ReadIniVersion takes the version from here.
            entry->firstNumber = value;
        }
    }
    entry->type = text ? REG_SZ : REG_BINARY;
    return items != 0;
}

// The version is the first number of the first line in the section that parses, whatever its key.
// Each failure gives 0, and as no stored version is below 0, nothing is imported then.
ULONG CIniReader::ReadIniVersion() {
    PAGED_CODE();
    ULONG version = 0;
    if (!NT_SUCCESS(OpenFile())) {
        return 0;
    }
    if (NT_SUCCESS(FindSection("VERSION"))) {
        for (LONG length = ReadLine(); length >= 0 && Line[0] != '['; length = ReadLine()) {
            if (ParseEntry(false, &Parsed)) {
                version = Parsed.firstNumber;
                break;
            }
        }
    }
    CloseFile();
    return version;
}

// On success the file stays open, positioned after the matching line, because ImportAll continues
// from there. The reader's destructor closes it.
NTSTATUS CIniReader::OpenDeviceSection() {
    PAGED_CODE();
    NTSTATUS status = OpenFile();
    if (NT_SUCCESS(status)) {
        status = FindDeviceSection();
        if (!NT_SUCCESS(status)) {
            CloseFile();
        }
    }
    return status;
}

// Imports one section and hands the line that ended it back through currentLength, for the next
// call to examine first. Failure means no further header matches.
NTSTATUS CIniReader::ImportSection(LONG* currentLength) {
    PAGED_CODE();
    CHAR subkey[kSubkeyBytes] = {};
    if (!NT_SUCCESS(FindSectionHeader(DeviceSection, subkey, sizeof(subkey), *currentLength))) {
        return STATUS_UNSUCCESSFUL;
    }
    WCHAR wideSubkey[kSubkeyBytes];
    WidenText(subkey, wideSubkey);
    // Entries up to the next header; a line that is no entry ends them, and the line after it
    // becomes the current line.
    bool previousParsed = true;
    for (;;) {
        *currentLength = ReadLine();
        // The first test ends at the end of the file, the second one line after a line that did
        // not parse, the third at a new header. In the last two cases the line just read is still
        // in the buffer for the next search.
        if (*currentLength < 0 || !previousParsed || Line[0] == '[') {
            return STATUS_SUCCESS;
        }
        previousParsed = ParseEntry(true, &Parsed);
        if (previousParsed) {
            AccessDeviceSetting(DeviceObject, kSettingWrite, subkey[0] != 0 ? wideSubkey : nullptr,
                                Parsed.key, Parsed.type, Parsed.data, Parsed.size);
        }
    }
}

void CIniReader::ImportAll() {
    // Zero says that no line is waiting, so the first search reads a new one. The import ends when
    // no matching header is left, which is its normal end.
    LONG currentLength = 0;
    while (NT_SUCCESS(ImportSection(&currentLength))) {
    }
}

// Only a failed allocation of the reader is reported; a missing file, section or property still
// returns success, so the settings simply stay as they were.
NTSTATUS ImportDriverIni(PDEVICE_OBJECT functionalDevice) {
    PAGED_CODE();
    CIniReader* reader = new (NonPagedPoolNx, kIniReaderTag) CIniReader(functionalDevice);
    if (reader == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(reader->BuildIniPath())) {
        ULONG fileVersion = reader->ReadIniVersion();
        // Starting at 0 makes any file version from 1 up count as newer when the read leaves the
        // variable untouched.
        ULONG storedVersion = 0;
        AccessSetting(functionalDevice, kSettingRead, &storedVersion, sizeof(storedVersion), u"IniVersion");
        if (storedVersion < fileVersion && NT_SUCCESS(reader->OpenDeviceSection())) {
            reader->ImportAll();
            // Written after the import, so an import cut short before this point is done again
            // next time. A changed file is imported only if its version number is raised as well.
            AccessSetting(functionalDevice, kSettingWrite, &fileVersion, sizeof(fileVersion), u"IniVersion");
        }
    }
    delete reader;
    return STATUS_SUCCESS;
}
