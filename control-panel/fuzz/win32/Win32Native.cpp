// The Win32 stand-in over the in-memory file table (FuzzFiles.h). Paths compare as Windows
// compares them: ASCII letters without case, "/" and "\" alike.
#include "FuzzFiles.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One file of the in-memory table. The table's key is the folded path from Key, while `path` keeps
// the caller's own spelling, because FindFirstFileW cuts the name it reports out of it.
struct FileEntry {
    std::wstring path;  // as it was created
    std::vector<uint8_t> bytes;
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    ULONGLONG written = 0;  // the write clock's tick of the last change, as the file's write time
};

// A counter, not a time: each change takes the next value, so two changes made at the same virtual
// millisecond still get different write times. ResetFiles leaves it running, so a file put again
// after a reset is stamped later than before it.
ULONGLONG g_writeClock = 0;
void Touch(FileEntry& entry) { entry.written = ++g_writeClock; }

// An open handle names its file by key and holds no pointer to the entry. Each call looks the
// entry up again, so a handle whose file has left the table gets a failure, not a dangling
// pointer. Reads and writes share `position`.
struct OpenFile {
    std::wstring key;
    size_t position = 0;
    bool write = false;
};

// The names are a snapshot taken by FindFirstFileW, so files created or deleted during the
// enumeration do not change what FindNextFileW returns.
struct FindState {
    std::vector<std::wstring> names;
    size_t next = 0;
};

// An ordered map, so enumeration follows the folded paths and the same input gives the same order
// on every run. The references and pointers that Find returns survive insertions; only erasing the
// entry ends them.
std::map<std::wstring, FileEntry>& Files() {
    static std::map<std::wstring, FileEntry> files;
    return files;
}
// The handles now open. AsFile compares a handle with this set before it is dereferenced, so
// INVALID_HANDLE_VALUE, null or a handle already closed is refused by its pointer value alone.
std::set<OpenFile*>& Handles() {
    static std::set<OpenFile*> handles;
    return handles;
}
std::set<FindState*>& Finds() {
    static std::set<FindState*> finds;
    return finds;
}
// While set, WriteFile, FlushFileBuffers and WritePrivateProfileStringW fail. Opening, moving and
// deleting do not look at it, so CREATE_ALWAYS still empties a file.
bool g_failWrites = false;
unsigned g_tempCounter = 0;

// L"C:/Skins/A.png" becomes L"c:\skins\a.png", and null becomes the empty key. Each unit maps to
// one unit, so a key is as long as its path; FindFirstFileW relies on that. Dot segments and
// doubled separators stay, so such spellings name different files.
std::wstring Key(const wchar_t* path) {
    std::wstring key = path ? path : L"";
    for (wchar_t& c : key) {
        if (c == L'/') {
            c = L'\\';
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + 32);
        }
    }
    return key;
}

FileEntry* Find(const wchar_t* path) {
    auto it = Files().find(Key(path));
    return it == Files().end() ? nullptr : &it->second;
}

OpenFile* AsFile(HANDLE handle) {
    auto* file = static_cast<OpenFile*>(handle);
    return Handles().count(file) ? file : nullptr;
}

// Code page 1252 for 0x80..0x9F; the other bytes are their own code points.
constexpr wchar_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// UTF-8 to UTF-16 units; each maximal ill-formed subpart becomes one U+FFFD, as Windows does.
std::u16string DecodeUtf8(const unsigned char* s, size_t n) {
    std::u16string out;
    size_t i = 0;
    while (i < n) {
        const unsigned b0 = s[i];
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        int need = 0;
        // `lo` and `hi` bound the second byte alone; later bytes may be anything in 0x80..0xBF.
        unsigned lo = 0x80, hi = 0xBF, code = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            code = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            code = b0 & 0x0F;
            // After E0 a second byte below 0xA0 would spell a code that fits two bytes. After ED
            // one above 0x9F would spell a surrogate, D800..DFFF. Both are refused here, so the
            // decoded code needs no check later.
            lo = b0 == 0xE0 ? 0xA0 : 0x80;
            hi = b0 == 0xED ? 0x9F : 0xBF;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            code = b0 & 0x07;
            // The same for four bytes: F0 needs at least 0x90 to reach U+10000, and F4 at most
            // 0x8F to stay within U+10FFFF.
            lo = b0 == 0xF0 ? 0x90 : 0x80;
            hi = b0 == 0xF4 ? 0x8F : 0xBF;
        } else {
            // A stray continuation byte, C0, C1 or F5 and above cannot begin a sequence, so it is
            // replaced on its own and decoding goes on at the next byte.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        // Stops at the first byte that does not fit, without consuming it. E2 82 41 gives one
        // U+FFFD for E2 82, and 41 is then decoded as "A".
        while (got < need && j < n) {
            const unsigned b = s[j];
            if (b < (got == 0 ? lo : 0x80u) || b > (got == 0 ? hi : 0xBFu)) {
                break;
            }
            code = (code << 6) | (b & 0x3F);
            ++j;
            ++got;
        }
        if (got < need) {
            out += u'\uFFFD';
            i = j;
            continue;
        }
        if (code >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper ten bits are 0x3D and its lower ten 0x200,
            // giving the pair D83D DE00.
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i = j;
    }
    return out;
}

// Wide strings here hold UTF-16 units even where wchar_t is 32 bits, so each value is masked to 16
// bits and pairs are joined by hand. A surrogate without its partner becomes U+FFFD.
std::string EncodeUtf8(const wchar_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(s[i]) & 0xFFFF;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && (static_cast<uint32_t>(s[i + 1]) & 0xFC00) == 0xDC00) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, written below as F0 9F 98
            // 80. The extra ++i skips the low half, which is already used.
            c = 0x10000 + ((c - 0xD800) << 10) + ((static_cast<uint32_t>(s[i + 1]) & 0xFFFF) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string EncodeAnsi(const wchar_t* s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = s[i];
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        // The position in the table is the byte less 0x80: U+20AC is found at 0 and becomes 0x80.
        // A unit the code page lacks becomes "?", so a surrogate pair gives two of them.
        const wchar_t* hit = std::find(std::begin(k1252High), std::end(k1252High), c);
        out += hit != std::end(k1252High) ? static_cast<char>(0x80 + (hit - k1252High)) : '?';
    }
    return out;
}

// Counted text of a length or of a NUL-terminated source (-1, terminator included).
template <class Char>
size_t SourceLength(const Char* source, int length) {
    if (length >= 0) {
        return size_t(length);
    }
    size_t n = 0;
    while (source[n]) {
        ++n;
    }
    // The NUL is counted, so with a length of -1 the converters write it to the output and include
    // it in the size they return.
    return n + 1;
}

// Compares units exactly, so both sides must already be folded by Key. "*" tries each tail of the
// name, the empty one included: for L"*.png" and L"a.png" the tail L"a.png" fails and L".png"
// matches. "?" needs one unit and does not match the end.
bool WildcardMatch(const wchar_t* pattern, const wchar_t* name) {
    if (*pattern == 0) {
        return *name == 0;
    }
    if (*pattern == L'*') {
        for (const wchar_t* n = name;; ++n) {
            if (WildcardMatch(pattern + 1, n)) {
                return true;
            }
            if (*n == 0) {
                return false;
            }
        }
    }
    if (*name == 0) {
        return false;
    }
    return (*pattern == L'?' || *pattern == *name) && WildcardMatch(pattern + 1, name + 1);
}

// Hands out the next name and moves on. Past the last name it returns false and leaves `data` and
// the position alone, so further calls keep returning false.
bool FillFindData(FindState* state, WIN32_FIND_DATAW* data) {
    if (state->next >= state->names.size()) {
        return false;
    }
    const std::wstring& name = state->names[state->next++];
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    // wcsncpy writes no terminator when it cuts a long name; the last unit stays zero because the
    // structure was cleared just before.
    std::wcsncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
    return true;
}

// --- the settings file -------------------------------------------------------------------------

std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The text of an INI file: UTF-16LE after its byte-order mark, else ANSI (code page 1252).
std::wstring IniText(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::wstring text;
        // Needs both bytes of a unit, so an odd last byte is dropped: FF FE 41 00 42 reads as "A".
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8);
        }
        return text;
    }
    std::wstring text;
    for (uint8_t b : bytes) {
        text += b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : static_cast<wchar_t>(b);
    }
    return text;
}

bool IsIniSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

// For a string of blanks the first loop runs to the end, the second does nothing, and the result
// is empty.
std::wstring Trim(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsIniSpace(s[a])) {
        ++a;
    }
    while (b > a && IsIniSpace(s[b - 1])) {
        --b;
    }
    return s.substr(a, b - a);
}

// Section and key names go through the same folding as paths: ASCII case is ignored, and "/"
// equals "\" here too.
bool SameName(const std::wstring& a, const wchar_t* b) { return Key(a.c_str()) == Key(b); }

// `text` is the line as it stood, without its line end, and is what WritePrivateProfileStringW
// writes back, so comments and spacing survive a rewrite. `section` and `keyed` are never both
// set; blank and comment lines have neither.
struct IniLine {
    std::wstring text;
    bool section = false;
    std::wstring name;  // section or key name
    std::wstring value;
    bool keyed = false;
};

// Lines end at "\n" (a "\r" before it goes); a NUL ends the text, as the system's reader stops.
std::vector<IniLine> ParseIni(const std::wstring& text) {
    std::vector<IniLine> lines;
    size_t start = 0;
    // Without a NUL, find returns npos, the largest size_t, and the minimum is the text's own
    // size.
    const size_t end = std::min(text.size(), text.find(L'\0'));
    while (start < end) {
        size_t stop = text.find(L'\n', start);
        // The last line may lack its "\n", and a "\n" beyond the NUL does not count; both cases
        // end the line at `end`.
        if (stop == std::wstring::npos || stop > end) {
            stop = end;
        }
        IniLine line;
        line.text = text.substr(start, stop - start);
        if (!line.text.empty() && line.text.back() == L'\r') {
            line.text.pop_back();
        }
        const std::wstring trimmed = Trim(line.text);
        if (!trimmed.empty() && trimmed[0] == L'[') {
            const size_t close = trimmed.find(L']');
            line.section = true;
            // The name starts at index 1, so its length is close - 1: "[ab]" has its bracket at 3
            // and gives 2 units. Without a closing bracket the rest of the line is the name.
            line.name = Trim(trimmed.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
        } else if (!trimmed.empty() && trimmed[0] != L';') {
            const size_t eq = trimmed.find(L'=');
            line.keyed = true;
            // The first "=" splits the line, so "a=b=c" has the value "b=c". Without one, substr
            // takes the whole line as the key and the value is empty.
            line.name = Trim(trimmed.substr(0, eq));
            line.value = eq == std::wstring::npos ? std::wstring() : Trim(trimmed.substr(eq + 1));
            // A value in matching quotes loses them.
            if (line.value.size() >= 2 && (line.value[0] == L'"' || line.value[0] == L'\'') &&
                line.value.back() == line.value[0]) {
                // Trimming came first, so blanks inside the quotes stay. The length test above
                // keeps a lone quote from counting as both ends.
                line.value = line.value.substr(1, line.value.size() - 2);
            }
        }
        lines.push_back(std::move(line));
        // Steps over the "\n". A text that ends with "\n" therefore gives no extra empty line
        // after it.
        start = stop + 1;
    }
    return lines;
}

// The lines of a file as ParseIni reads them, kept while the file's bytes stay the same: a
// reader asks for one key at a time.
const std::vector<IniLine>& ParsedIni(const FileEntry& entry) {
    // One cache for the whole program, checked against the file's bytes and not its path or write
    // time, so it stays right across ResetFiles and for another file of equal content. The
    // returned reference holds the new lines once a call brings different bytes, so a caller that
    // edits them takes a copy.
    static std::vector<uint8_t> bytes;
    static std::vector<IniLine> lines;
    static bool parsed = false;
    if (!parsed || entry.bytes != bytes) {
        bytes = entry.bytes;
        lines = ParseIni(IniText(bytes));
        parsed = true;
    }
    return lines;
}

// The value of the key in the first section of that name; false when there is none.
bool FindIniValue(const std::vector<IniLine>& lines, const wchar_t* section, const wchar_t* key, std::wstring& value) {
    bool inSection = false;
    bool seen = false;
    for (const IniLine& line : lines) {
        if (line.section) {
            // Any header after the matching section ends the search, so a later section with the
            // same name is not read. Within the section the first line with the key wins.
            if (seen && inSection) {
                return false;
            }
            inSection = SameName(line.name, section);
            seen = seen || inSection;
        } else if (inSection && line.keyed && SameName(line.name, key)) {
            value = line.value;
            return true;
        }
    }
    return false;
}

}  // namespace

namespace fuzz {

// Open handles stay in their sets and fail until a file with their key exists again. Restarting
// the temp counter makes each input see the same temporary names.
void ResetFiles() {
    Files().clear();
    g_failWrites = false;
    g_tempCounter = 0;
}

// Creates the file or replaces it whole, without asking for the read-only attribute, open handles
// or g_failWrites: those rules belong to the Win32 calls. `data` may be null when size is 0.
void PutFile(const std::wstring& path, const uint8_t* data, size_t size, DWORD attributes) {
    FileEntry& entry = Files()[Key(path.c_str())];
    entry.path = path;
    entry.bytes.assign(data, data + size);
    entry.attributes = attributes;
    Touch(entry);
}

void PutFile(const std::wstring& path, const std::string& bytes, DWORD attributes) {
    PutFile(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), attributes);
}

// Points at the table's own bytes: later writes show through it, and it ends when the file is
// removed. An empty file gives an empty vector, a missing one null.
const std::vector<uint8_t>* FileBytes(const std::wstring& path) {
    const FileEntry* entry = Find(path.c_str());
    return entry ? &entry->bytes : nullptr;
}

size_t FileCount() { return Files().size(); }

// Enumerations count as well, so a FindFirstFileW without its FindClose shows up just as an
// unclosed file does.
size_t OpenHandleCount() { return Handles().size() + Finds().size(); }

void FailWrites(bool fail) { g_failWrites = fail; }

std::wstring Widen(const std::string& utf8) {
    return ToWide(DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()));
}

}  // namespace fuzz

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, void*, DWORD disposition, DWORD flags, HANDLE) {
    if (!path || !*path) {
        return INVALID_HANDLE_VALUE;
    }
    FileEntry* entry = Find(path);
    const bool write = (access & GENERIC_WRITE) != 0;
    switch (disposition) {
    case OPEN_EXISTING:
        if (!entry) {
            return INVALID_HANDLE_VALUE;
        }
        break;
    case TRUNCATE_EXISTING:
        if (!entry || !write) {
            return INVALID_HANDLE_VALUE;
        }
        entry->bytes.clear();
        Touch(*entry);
        break;
    case CREATE_ALWAYS:
        // Tested before the bytes are cleared, so a refused CREATE_ALWAYS leaves the read-only
        // file's content as it was.
        if (entry && (entry->attributes & FILE_ATTRIBUTE_READONLY)) {
            return INVALID_HANDLE_VALUE;
        }
        if (!entry) {
            entry = &Files()[Key(path)];
            entry->path = path;
        }
        entry->bytes.clear();
        // The FILE_ATTRIBUTE_ values kept here lie in the low 16 bits; the FILE_FLAG_ bits above
        // them are options of the open call and not stored. With none given the file is
        // FILE_ATTRIBUTE_NORMAL.
        entry->attributes = (flags & 0xFFFF) ? (flags & 0xFFFF) : FILE_ATTRIBUTE_NORMAL;
        Touch(*entry);
        break;
    default:
        return INVALID_HANDLE_VALUE;
    }
    if (write && (entry->attributes & FILE_ATTRIBUTE_READONLY)) {
        return INVALID_HANDLE_VALUE;
    }
    // The handle is the address of this object. It belongs to the set until CloseHandle deletes
    // it.
    auto* file = new OpenFile{Key(path), 0, write};
    Handles().insert(file);
    return file;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read, void*) {
    OpenFile* file = AsFile(handle);
    FileEntry* entry = file ? Find(file->key.c_str()) : nullptr;
    if (read) {
        *read = 0;
    }
    if (!entry) {
        return FALSE;
    }
    // The file may have shrunk below the position through another handle; the test keeps the
    // unsigned subtraction from wrapping. At the end of the file the call still succeeds with 0
    // bytes read, which is how ReadFile reports the end.
    const size_t available = entry->bytes.size() > file->position ? entry->bytes.size() - file->position : 0;
    const size_t n = std::min<size_t>(size, available);
    if (n) {
        std::memcpy(buffer, entry->bytes.data() + file->position, n);
    }
    file->position += n;
    if (read) {
        *read = static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD size, DWORD* written, void*) {
    OpenFile* file = AsFile(handle);
    FileEntry* entry = file ? Find(file->key.c_str()) : nullptr;
    if (written) {
        *written = 0;
    }
    if (!entry || !file->write || g_failWrites) {
        return FALSE;
    }
    // Grows the file but never shortens it: 3 bytes written at position 4 of a 5-byte file make it
    // 7 bytes. If the file has shrunk below the position, resize fills the gap with zeros.
    if (entry->bytes.size() < file->position + size) {
        entry->bytes.resize(file->position + size);
    }
    if (size) {
        std::memcpy(entry->bytes.data() + file->position, buffer, size);
    }
    file->position += size;
    Touch(*entry);
    if (written) {
        *written = size;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    OpenFile* file = AsFile(handle);
    FileEntry* entry = file ? Find(file->key.c_str()) : nullptr;
    if (!entry || !size) {
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(entry->bytes.size());
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    OpenFile* file = AsFile(handle);
    return file && file->write && !g_failWrites;
}

BOOL CloseHandle(HANDLE handle) {
    OpenFile* file = AsFile(handle);
    if (!file) {
        return FALSE;
    }
    // The handle leaves the set before the object is deleted, so a second close right after
    // returns FALSE and does not free it again.
    Handles().erase(file);
    delete file;
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    const FileEntry* entry = Find(path);
    return entry ? entry->attributes : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, void* data) {
    const FileEntry* entry = Find(path);
    if (!entry || level != GetFileExInfoStandard || !data) {
        return FALSE;
    }
    auto* out = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
    *out = {};
    out->dwFileAttributes = entry->attributes;
    // The write clock's tick split into the two halves of a FILETIME. It gives an order of
    // changes, not a calendar time.
    out->ftLastWriteTime = {static_cast<DWORD>(entry->written), static_cast<DWORD>(entry->written >> 32)};
    const ULONGLONG size = entry->bytes.size();
    out->nFileSizeLow = static_cast<DWORD>(size);
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // Joins the halves first, so that the high word outweighs the low one.
    const ULONGLONG x = (static_cast<ULONGLONG>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    const ULONGLONG y = (static_cast<ULONGLONG>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    FileEntry* entry = Find(path);
    if (!entry) {
        return FALSE;
    }
    entry->attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    auto it = Files().find(Key(from));
    if (it == Files().end() || !to) {
        return FALSE;
    }
    FileEntry* target = Find(to);
    if (target && (!(flags & MOVEFILE_REPLACE_EXISTING) || (target->attributes & FILE_ATTRIBUTE_READONLY))) {
        return FALSE;
    }
    // Handles find their file by key, so moving a file away from under one, or another file into
    // its place, would switch the handle to other content or to none.
    for (OpenFile* file : Handles()) {
        if (file->key == it->first || file->key == Key(to)) {
            return FALSE;  // sharing violation
        }
    }
    FileEntry moved = std::move(it->second);
    // The entry is moved out and erased before the new key is filled. When both names fold to the
    // same key, as in a change of case, erasing last would remove the file just stored.
    Files().erase(it);
    moved.path = to;
    Files()[Key(to)] = std::move(moved);
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    auto it = Files().find(Key(path));
    if (it == Files().end() || (it->second.attributes & FILE_ATTRIBUTE_READONLY)) {
        return FALSE;
    }
    for (OpenFile* file : Handles()) {
        if (file->key == it->first) {
            return FALSE;
        }
    }
    Files().erase(it);
    return TRUE;
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
    // A counter name adds at most a separator, 3 prefix units, 4 hex digits and ".tmp", 12 in all.
    // The longest folder allowed, 246 units, then makes 258 and the NUL, within MAX_PATH.
    if (!folder || !name || std::wcslen(folder) > MAX_PATH - 14) {
        return 0;
    }
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') {
        base += L'\\';
    }
    std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : std::wstring();
    // The counter is masked to 16 bits, so 0x10000 attempts go through each number once; when
    // every name is taken the call returns 0.
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
        const unsigned number = unique ? unique : (++g_tempCounter & 0xFFFF);
        wchar_t hex[8];
        std::swprintf(hex, 8, L"%X", number);
        const std::wstring path = base + pre + hex + L".tmp";
        if (unique) {
            std::wcscpy(name, path.c_str());
            return unique;
        }
        if (!Find(path.c_str())) {
            // The empty file reserves the name, so the next call goes on to another number. With a
            // number given by the caller the name is only formed and no file is made.
            fuzz::PutFile(path, nullptr, 0);
            std::wcscpy(name, path.c_str());
            return number;
        }
    }
    return 0;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    const std::wstring key = Key(pattern);
    const size_t slash = key.rfind(L'\\');
    // L"C:\Skins\*.png" splits into the folder L"c:\skins\", with its separator, and the mask
    // L"*.png". A pattern without a separator has an empty folder and matches files whose path has
    // none.
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : key.substr(0, slash + 1);
    const std::wstring mask = key.substr(folder.size());
    auto* state = new FindState;
    for (const auto& [fileKey, entry] : Files()) {
        // The second test leaves out files in deeper folders, whose key has another separator
        // after the folder.
        if (fileKey.compare(0, folder.size(), folder) != 0 || fileKey.find(L'\\', folder.size()) != std::wstring::npos) {
            continue;
        }
        if (WildcardMatch(mask.c_str(), fileKey.c_str() + folder.size())) {
            // The mask is matched on the folded key, but the name reported is the tail of the path
            // as created. The key's tail length can be used because a path and its key are equally
            // long.
            state->names.push_back(entry.path.substr(entry.path.size() - (fileKey.size() - folder.size())));
        }
    }
    // With no match the state was never put into Finds, so it is freed here and nothing is left
    // for the caller to close.
    if (!FillFindData(state, data)) {
        delete state;
        return INVALID_HANDLE_VALUE;
    }
    Finds().insert(state);
    return state;
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    auto* state = static_cast<FindState*>(find);
    return Finds().count(state) && FillFindData(state, data);
}

BOOL FindClose(HANDLE find) {
    auto* state = static_cast<FindState*>(find);
    if (!Finds().erase(state)) {
        return FALSE;
    }
    delete state;
    return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR source, int sourceBytes, LPWSTR dest, int destUnits) {
    if (!source || sourceBytes == 0 || sourceBytes < -1 || destUnits < 0) {
        return 0;
    }
    const size_t n = SourceLength(source, sourceBytes);
    std::u16string units;
    // Any code page other than CP_UTF8 is read as 1252. The flags are ignored, so ill-formed UTF-8
    // is replaced and does not fail the call.
    if (codePage == CP_UTF8) {
        units = DecodeUtf8(reinterpret_cast<const unsigned char*>(source), n);
    } else {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(source[i]);
            units += b >= 0x80 && b < 0xA0 ? static_cast<char16_t>(k1252High[b - 0x80]) : static_cast<char16_t>(b);
        }
    }
    // A destination size of 0 asks for the length and leaves `dest` alone. A caller that measures
    // and then converts must pass the same source length both times.
    if (destUnits == 0) {
        return static_cast<int>(units.size());
    }
    if (units.size() > size_t(destUnits)) {
        return 0;  // ERROR_INSUFFICIENT_BUFFER
    }
    // No terminator is added: the output ends with a NUL only when the counted source did. A
    // destination that is too small has already been refused whole, with nothing written.
    std::copy(units.begin(), units.end(), dest);
    return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR source, int sourceUnits, LPSTR dest, int destBytes, LPCSTR,
                        BOOL* usedDefault) {
    if (!source || sourceUnits == 0 || sourceUnits < -1 || destBytes < 0) {
        return 0;
    }
    const size_t n = SourceLength(source, sourceUnits);
    // As in MultiByteToWideChar, any code page but UTF-8 means 1252.
    const std::string bytes = codePage == CP_UTF8 ? EncodeUtf8(source, n) : EncodeAnsi(source, n);
    if (usedDefault) {
        *usedDefault = FALSE;
    }
    if (destBytes == 0) {
        return static_cast<int>(bytes.size());
    }
    if (bytes.size() > size_t(destBytes)) {
        return 0;
    }
    std::copy(bytes.begin(), bytes.end(), dest);
    return static_cast<int>(bytes.size());
}

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out, DWORD size,
                               LPCWSTR path) {
    if (!out || size == 0) {
        return 0;
    }
    std::wstring value;
    const FileEntry* entry = Find(path);
    // A key that is present with an empty value counts as found, so it gives an empty string and
    // not the default.
    const bool found = section && key && entry && FindIniValue(ParsedIni(*entry), section, key, value);
    if (!found) {
        // The default loses its trailing blanks.
        value = defaultValue ? defaultValue : L"";
        while (!value.empty() && value.back() == L' ') {
            value.pop_back();
        }
    }
    // Keeps one unit for the NUL: with size 4, "abcdef" gives "abc" and the result is 3. A result
    // of size - 1 therefore may mean that the value was cut.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::copy_n(value.begin(), n, out);
    out[n] = 0;
    return static_cast<DWORD>(n);
}

// The string's integer as the system converts it: blanks, a sign, an optional 0x/0o/0b base
// prefix, then digits up to the first other character, wrapping in 32 bits.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int defaultValue, LPCWSTR path) {
    wchar_t buffer[30];
    // A missing key and an empty value both give length 0, so both return the default. A value
    // longer than 29 units is cut to that before it is converted.
    if (GetPrivateProfileStringW(section, key, L"", buffer, 30, path) == 0) {
        return static_cast<UINT>(defaultValue);
    }
    const wchar_t* p = buffer;
    while (*p == L' ' || *p == L'\t' || *p == L'\n' || *p == L'\r') {
        ++p;
    }
    bool negative = false;
    if (*p == L'+' || *p == L'-') {
        negative = *p == L'-';
        ++p;
    }
    unsigned base = 10;
    // A prefix moves past its two units at once; "0x" without digits after it gives 0, not the
    // default.
    if (p[0] == L'0' && (p[1] == L'x' || p[1] == L'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == L'0' && (p[1] == L'o' || p[1] == L'O')) {
        base = 8;
        p += 2;
    } else if (p[0] == L'0' && (p[1] == L'b' || p[1] == L'B')) {
        base = 2;
        p += 2;
    }
    uint32_t value = 0;
    for (;; ++p) {
        unsigned digit;
        if (*p >= L'0' && *p <= L'9') {
            digit = unsigned(*p - L'0');
        } else if (*p >= L'a' && *p <= L'f') {
            digit = unsigned(*p - L'a' + 10);
        } else if (*p >= L'A' && *p <= L'F') {
            digit = unsigned(*p - L'A' + 10);
        } else {
            break;
        }
        // Letters are read as digits in every base and refused here when too large, so "12a" stops
        // at 12 in base 10 and "0b102" gives 2.
        if (digit >= base) {
            break;
        }
        // Unsigned arithmetic wraps: "4294967297" gives 1.
        value = value * base + digit;
    }
    // The negative value comes back as its 32-bit pattern: "-5" returns 4294967291, which is -5
    // again once cast to int.
    return negative ? 0u - value : value;
}

// Replaces the key's line in the first section of that name, or appends the key to that section
// or a new one; the file keeps its encoding (UTF-16LE with its mark, else ANSI).
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path) {
    if (!section || !key || !path || g_failWrites) {
        return FALSE;
    }
    FileEntry* entry = Find(path);
    const bool unicode = entry && entry->bytes.size() >= 2 && entry->bytes[0] == 0xFF && entry->bytes[1] == 0xFE;
    // A copy, because the lines are edited below and ParsedIni's own must keep matching the bytes
    // they were parsed from.
    std::vector<IniLine> lines = entry ? ParsedIni(*entry) : std::vector<IniLine>{};
    const std::wstring newLine = std::wstring(key) + L"=" + (value ? value : L"");
    // lines.size() stands for "no such section yet", since no line has that index.
    size_t sectionAt = lines.size();
    size_t insertAt = lines.size();
    bool replaced = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].section) {
            // The header that follows the matching section ends it, so the key goes into the first
            // section of that name, the one FindIniValue reads.
            if (sectionAt != lines.size()) {
                break;
            }
            if (SameName(lines[i].name, section)) {
                sectionAt = i;
                insertAt = i + 1;
            }
        } else if (sectionAt != lines.size()) {
            if (lines[i].keyed && SameName(lines[i].name, key)) {
                lines[i].text = newLine;
                replaced = true;
                break;
            }
            // Blank lines do not move the insertion point, so a new key lands before the gap ahead
            // of the next section. With "[a]", "x=1", "", "[b]", a new key of a is inserted at
            // index 2.
            if (!Trim(lines[i].text).empty()) {
                insertAt = i + 1;
            }
        }
    }
    if (!replaced) {
        if (sectionAt == lines.size()) {
            IniLine head;
            head.text = L"[" + std::wstring(section) + L"]";
            lines.push_back(head);
            // The size has just grown by the header, so it is taken again; the key then follows
            // its new section.
            insertAt = lines.size();
        }
        IniLine line;
        line.text = newLine;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }
    std::wstring text;
    for (const IniLine& line : lines) {
        // The file is rebuilt from `text` alone, so the name and value fields of a changed line
        // need no update. Each line ends in "\r\n" whatever it had before.
        text += line.text + L"\r\n";
    }
    std::string bytes;
    if (unicode) {
        bytes = "\xFF\xFE";
        // The low byte goes first, as the mark FF FE announces.
        for (wchar_t c : text) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>((c >> 8) & 0xFF);
        }
    } else {
        bytes = EncodeAnsi(text.data(), text.size());
    }
    fuzz::PutFile(path, bytes, entry ? entry->attributes : FILE_ATTRIBUTE_NORMAL);
    return TRUE;
}

LCID GetSystemDefaultLCID() { return 0x0409; }

// The sections count entries and do not lock: CreateThread runs its function on the calling
// thread, so there is no second thread to keep out.
void InitializeCriticalSection(CRITICAL_SECTION* section) { section->RecursionCount = 0; }
void DeleteCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* section) { ++section->RecursionCount; }
void LeaveCriticalSection(CRITICAL_SECTION* section) { --section->RecursionCount; }

namespace {

// The Microsoft format as the C library's: a wide "%s" becomes "%ls", a narrow "%S" "%s"; the
// same for "%c" and "%C".
std::wstring CrtFormat(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') {
            continue;
        }
        ++p;
        // Flags, width and precision pass through unchanged. For "%%" both loops find nothing, and
        // the second "%" is copied like any other conversion letter.
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) {
            out += *p++;
        }
        bool narrow = false, wide = false;
        while (*p && std::wcschr(L"hlwLIjzt", *p)) {
            narrow = narrow || *p == L'h';
            wide = wide || *p == L'l' || *p == L'w';
            if (*p != L'h' && *p != L'w') {
                out += *p;
            }
            ++p;
        }
        // A format that ends inside a specifier stops here, because the loop's own ++p would step
        // past the terminator.
        if (*p == 0) {
            break;
        }
        // "%5s" becomes "%5ls" and "%hs" becomes "%s"; "%ls" already got its "l" from the loop
        // above.
        if (*p == L's' || *p == L'c') {
            out += narrow ? L"" : (wide ? L"" : L"l");
            out += *p;
        } else if (*p == L'S' || *p == L'C') {
            out += wide ? L"l" : L"";
            out += static_cast<wchar_t>(*p + 32);
        } else {
            out += *p;
        }
    }
    return out;
}

int FormatTo(std::wstring& result, const wchar_t* format, va_list args) {
    const std::wstring crt = CrtFormat(format);
    // vswprintf reports a short buffer by a negative result without saying how much it needs, so
    // the buffer doubles from 256 up to 2^24 units. A conversion error looks the same and ends in
    // -1 after the last size.
    for (size_t capacity = 256; capacity <= (size_t(1) << 24); capacity *= 2) {
        std::vector<wchar_t> buffer(capacity);
        va_list copy;
        // Each attempt consumes its argument list, so every one works on a fresh copy.
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), capacity, crt.c_str(), copy);
        va_end(copy);
        if (n >= 0) {
            result.assign(buffer.data(), size_t(n));
            return n;
        }
    }
    return -1;
}

}  // namespace

int _wtoi(const wchar_t* text) {
    const long long value = std::wcstoll(text, nullptr, 10);
    // wcstoll reads into a wider type, so "99999999999" can be held to INT_MAX. Text without a
    // number gives 0.
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

int _vscwprintf(const wchar_t* format, va_list args) {
    std::wstring result;
    return format ? FormatTo(result, format, args) : -1;
}

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    std::wstring result;
    if (!format || FormatTo(result, format, args) < 0) {
        return -1;
    }
    // With count 3, "abcd" stores "abc" and returns -1, "abc" stores its 3 units without a NUL and
    // returns 3, and "ab" gets its NUL and returns 2. The caller must terminate a full buffer
    // itself.
    if (result.size() > count) {
        std::copy_n(result.begin(), count, buffer);
        return -1;
    }
    std::copy(result.begin(), result.end(), buffer);
    if (result.size() < count) {
        buffer[result.size()] = 0;
    }
    return static_cast<int>(result.size());
}

// Read modes only: the readers open their files for reading.
FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
    const FileEntry* entry = Find(path);
    if (!entry || !mode || mode[0] != L'r' || std::wcschr(mode, L'+')) {
        return nullptr;
    }
    if (entry->bytes.empty()) {
        // fmemopen may refuse a size of 0, so an empty file is a stream that is at its end from
        // the start.
        return std::fopen("/dev/null", "rb");
    }
    // The stream reads a copy that lives with it.
    FILE* stream = fmemopen(nullptr, entry->bytes.size(), "w+b");
    if (!stream) {
        return nullptr;
    }
    std::fwrite(entry->bytes.data(), 1, entry->bytes.size(), stream);
    // Writing left the position at the end. The C library also requires a repositioning between
    // writing a stream and reading it.
    std::rewind(stream);
    return stream;
}

// ---- modules, windows, timers, threads and the clock -----------------------------------------

#include "FuzzSystem.h"

namespace {

// The HMODULE is this object's address. The list holds it through unique_ptr, so the handle stays
// good while the vector grows.
struct Module {
    std::wstring file;
    std::function<FARPROC(const char*)> resolve;
    int loads = 0;
};

// The window and id together identify a timer. `due` is an absolute time on the clock of
// System::now.
struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    ULONGLONG due;
};

struct System {
    std::vector<std::unique_ptr<Module>> modules;
    std::set<HWND> windows;
    std::vector<Timer> timers;
    ULONGLONG now = 1000;
    // ResetSystem does not restart this, so a window handle from before a reset is not given out
    // again and IsWindow refuses it.
    uintptr_t nextWindow = 0x10000;
};

System& Sys() {
    static System system;
    return system;
}

// A thread's handle: signalled, as every thread has ended when CreateThread returns.
char g_threadHandle;

std::wstring FileName(const wchar_t* path) {
    const std::wstring key = Key(path);
    // Key has already turned "/" into "\", so one separator is enough to look for.
    const size_t slash = key.find_last_of(L'\\');
    return slash == std::wstring::npos ? key : key.substr(slash + 1);
}

}  // namespace

namespace fuzz {

void RegisterModule(const std::wstring& file, std::function<FARPROC(const char*)> resolve) {
    auto module = std::make_unique<Module>();
    module->file = Key(file.c_str());
    module->resolve = std::move(resolve);
    // Registering adds and does not replace: for two modules of the same name, LoadLibraryW finds
    // the first.
    Sys().modules.push_back(std::move(module));
}

size_t LoadedModuleCount() {
    size_t n = 0;
    for (const auto& m : Sys().modules) {
        n += static_cast<size_t>(m->loads);
    }
    return n;
}

HWND MakeWindow() {
    // The handle is just a distinct nonzero number; nothing here dereferences it.
    HWND window = reinterpret_cast<HWND>(Sys().nextWindow);
    Sys().nextWindow += 0x10;
    Sys().windows.insert(window);
    return window;
}

void DestroyFakeWindow(HWND window) {
    Sys().windows.erase(window);
    auto& timers = Sys().timers;
    // A window takes its timers with it, so LetTimePass does not call back for a window that is
    // gone.
    timers.erase(std::remove_if(timers.begin(), timers.end(), [window](const Timer& t) { return t.window == window; }),
                 timers.end());
}

size_t TimerCount() { return Sys().timers.size(); }

void LetTimePass(DWORD ms) {
    const ULONGLONG end = Sys().now + ms;
    for (;;) {
        // The earliest timer due by the end runs next; a timer may set or kill timers.
        auto& timers = Sys().timers;
        auto next = std::min_element(timers.begin(), timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        if (next == timers.end() || next->due > end) {
            break;
        }
        // A callback may have called Sleep and passed this due time, so the clock is kept from
        // going back.
        Sys().now = std::max(Sys().now, next->due);
        // The next due time is set, and the timer copied, before the callback runs, because that
        // may change the vector and leave `next` invalid. Counting an interval of 0 as 1 makes
        // each round move forward. A 10 ms timer set at 1000 runs at 1010, 1020 and 1030 in
        // LetTimePass(35).
        next->due = Sys().now + std::max<UINT>(next->elapse, 1);
        const Timer t = *next;
        if (t.proc) {
            t.proc(t.window, WM_TIMER, t.id, static_cast<DWORD>(Sys().now));
        }
    }
    Sys().now = end;
}

void ResetSystem() {
    System& s = Sys();
    s.modules.clear();
    s.windows.clear();
    s.timers.clear();
    s.now = 1000;
}

}  // namespace fuzz

HMODULE LoadLibraryW(LPCWSTR path) {
    // The folder is ignored: any path that ends in a registered file name loads that module, and
    // other names give null.
    const std::wstring file = FileName(path);
    for (auto& m : Sys().modules) {
        if (m->file == file) {
            ++m->loads;
            return reinterpret_cast<HMODULE>(m.get());
        }
    }
    return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    for (auto& m : Sys().modules) {
        // The handle is compared with the registered modules before use, so one from before
        // ResetSystem is not dereferenced.
        if (reinterpret_cast<HMODULE>(m.get()) == module) {
            return m->resolve(name);
        }
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    for (auto& m : Sys().modules) {
        // The count cannot fall below 0, and an extra FreeLibrary returns FALSE. The module stays
        // registered and can be loaded again.
        if (reinterpret_cast<HMODULE>(m.get()) == module && m->loads > 0) {
            --m->loads;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL IsWindow(HWND window) { return Sys().windows.count(window) != 0; }

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (!IsWindow(window)) {
        return 0;
    }
    auto& timers = Sys().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    // Setting a timer that exists replaces it and starts its interval again from now, so repeated
    // calls do not add entries.
    const Timer t{window, id, elapse, proc, Sys().now + std::max<UINT>(elapse, 1)};
    if (it != timers.end()) {
        *it = t;
    } else {
        timers.push_back(t);
    }
    return id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    auto& timers = Sys().timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers.end()) {
        return FALSE;
    }
    timers.erase(it);
    return TRUE;
}

// Moves the clock without running timers; those that came due meanwhile run at the next
// LetTimePass.
void Sleep(DWORD ms) { Sys().now += ms; }
DWORD GetTickCount() { return static_cast<DWORD>(Sys().now); }
ULONGLONG GetTickCount64() { return Sys().now; }

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD, DWORD* id) {
    if (id) {
        *id = 1;
    }
    // The function runs to its end on the calling thread, so whatever it reads must be set up
    // before CreateThread is called, and it must not wait for something the caller does
    // afterwards.
    start(parameter);
    return &g_threadHandle;
}

// Neither answer waits or moves the clock, whatever timeout was given.
DWORD WaitForSingleObject(HANDLE handle, DWORD) { return handle == &g_threadHandle ? WAIT_OBJECT_0 : WAIT_TIMEOUT; }

void OutputDebugStringW(LPCWSTR) {}

HRESULT CoInitialize(void*) { return S_OK; }
void CoUninitialize() {}

RPC_STATUS UuidFromStringW(RPC_WSTR text, GUID* uuid) {
    // 8-4-4-4-12 hexadecimal digits.
    auto digit = [](wchar_t c) -> int {
        return c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
    };
    if (!text || !uuid || std::wcslen(text) != 36) {
        return RPC_S_INVALID_STRING_UUID;
    }
    uint8_t bytes[16];
    size_t n = 0;
    for (size_t i = 0; i < 36; ++i) {
        // The four dashes sit at fixed places; with 36 units in all, that leaves 32 digits for the
        // 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != L'-') {
                return RPC_S_INVALID_STRING_UUID;
            }
            continue;
        }
        const int d = digit(text[i]);
        if (d < 0) {
            return RPC_S_INVALID_STRING_UUID;
        }
        // `n` counts digits, not units. An even one sets the high half and clears the low, the odd
        // one after it fills the low: "a5" gives a0, then a5.
        bytes[n / 2] = static_cast<uint8_t>(n % 2 == 0 ? d << 4 : bytes[n / 2] | d);
        ++n;
    }
    // The text writes the first three fields with their highest digits first, so they are put
    // together by shifts; Data4 is a byte array in text order and can be copied.
    uuid->Data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    uuid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    uuid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(uuid->Data4, bytes + 8, 8);
    return RPC_S_OK;
}
