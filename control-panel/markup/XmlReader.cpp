#include "markup/XmlReader.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <limits>

namespace {

constexpr DWORD kMaxFileSize = 0x400000;  // 4 MiB; one byte more is refused
constexpr uint32_t kFirstCapacity = 500;

inline bool IsSpace(wchar_t c) { return static_cast<unsigned>(c) - 1u < 32u; }

struct AsciiNameTable {
    bool chars[128];
    constexpr AsciiNameTable() : chars() {
        for (int c = 0; c < 128; ++c) {
            chars[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == ':' || c == '.';
        }
    }
};
constexpr AsciiNameTable kAsciiName;

inline bool IsNameChar(wchar_t c) {
    if (c < 128) {
        return kAsciiName.chars[c];
    }
    return iswalnum(c) != 0;
}

inline wchar_t* SkipSpace(wchar_t* c) {
    while (IsSpace(*c)) {
        ++c;
    }
    return c;
}

void CopyBounded(wchar_t* dest, size_t size, const wchar_t* source) {
    size_t n = 0;
    if (source) {
        while (n + 1 < size && source[n]) {
            dest[n] = source[n];
            ++n;
        }
    }
    dest[n] = 0;
}

struct FileHandle {
    HANDLE h;
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

struct ByteBuffer {
    char* p = nullptr;
    ~ByteBuffer() { std::free(p); }
};

}  // namespace

// Parses the document's wide buffer in place into its node table.
class XmlParser {
public:
    explicit XmlParser(XmlDocument& document) : m_doc(document), m_pText(document.m_pText) {}

    bool ReserveDocumentNode() {
        uint32_t index = 0;
        if (!NewNode(index)) {
            return false;
        }
        m_doc.m_pNodes[index] = XmlNodeRecord{};
        return true;
    }

    bool Parse() {
        wchar_t* c = m_pText;
        return ParseLevel(c, 0, 1);
    }

private:
    XmlNodeRecord& Node(uint32_t index) { return m_doc.m_pNodes[index]; }
    uint32_t Offset(const wchar_t* p) const { return static_cast<uint32_t>(p - m_pText); }

    bool Fail(const wchar_t* message, const wchar_t* context) {
        CopyBounded(m_doc.m_szErrorMessage, std::size(m_doc.m_szErrorMessage), message);
        CopyBounded(m_doc.m_szErrorContext, std::size(m_doc.m_szErrorContext), context);
        return false;
    }

    bool NewNode(uint32_t& index) {
        if (m_doc.m_nNodeCount == m_doc.m_nNodeCapacity) {
            uint64_t capacity = m_doc.m_nNodeCount == 0
                                    ? kFirstCapacity
                                    : uint64_t(m_doc.m_nNodeCapacity) + m_doc.m_nNodeCapacity / 2 + kFirstCapacity;
            if (capacity > std::numeric_limits<uint32_t>::max() / sizeof(XmlNodeRecord)) {
                return Fail(L"Out of memory", nullptr);
            }
            void* grown = std::realloc(m_doc.m_pNodes, size_t(capacity) * sizeof(XmlNodeRecord));
            if (!grown) {
                return Fail(L"Out of memory", nullptr);
            }
            m_doc.m_pNodes = static_cast<XmlNodeRecord*>(grown);
            m_doc.m_nNodeCapacity = static_cast<uint32_t>(capacity);
        }
        index = m_doc.m_nNodeCount++;
        return true;
    }

    // Decodes the five entities in place up to `stop` or the end; answers the end of the output.
    static wchar_t* DecodeText(wchar_t*& cursor, wchar_t stop) {
        wchar_t* c = cursor;
        while (*c != stop && *c != 0 && *c != L'&') {
            ++c;
        }
        wchar_t* out = c;
        while (*c != stop && *c != 0) {
            wchar_t ch = *c;
            if (ch == L'&') {
                if (c[1] == L'a' && c[2] == L'm' && c[3] == L'p' && c[4] == L';') {
                    *out++ = L'&';
                    c += 5;
                    continue;
                }
                if (c[1] == L'l' && c[2] == L't' && c[3] == L';') {
                    *out++ = L'<';
                    c += 4;
                    continue;
                }
                if (c[1] == L'g' && c[2] == L't' && c[3] == L';') {
                    *out++ = L'>';
                    c += 4;
                    continue;
                }
                if (c[1] == L'q' && c[2] == L'u' && c[3] == L'o' && c[4] == L't' && c[5] == L';') {
                    *out++ = L'"';
                    c += 6;
                    continue;
                }
                if (c[1] == L'a' && c[2] == L'p' && c[3] == L'o' && c[4] == L's' && c[5] == L';') {
                    *out++ = L'\'';
                    c += 6;
                    continue;
                }
            }
            *out++ = ch;
            ++c;
        }
        for (wchar_t* p = out; p < c; ++p) {
            *p = L' ';
        }
        cursor = c;
        return out;
    }

    bool ParseAttributes(wchar_t*& cursor) {
        wchar_t* c = cursor;
        if (*c == L'>') {
            return true;
        }
        if (*c != L'/') {
            *c++ = 0;
        }
        c = SkipSpace(c);
        for (;;) {
            if (*c == 0 || *c == L'>' || *c == L'/') {
                break;
            }
            wchar_t* nameEnd = c;
            while (IsNameChar(*nameEnd)) {
                ++nameEnd;
            }
            c = SkipSpace(nameEnd);
            if (*c != L'=') {
                return Fail(L"Error while parsing attributes", c);
            }
            *c = L' ';
            *nameEnd = 0;
            c = SkipSpace(c + 1);
            if (*c != L'"') {
                return Fail(L"Expected attribute value", *c ? c + 1 : c);
            }
            ++c;
            wchar_t* out = DecodeText(c, L'"');
            if (*c == 0) {
                return Fail(L"Error while parsing attribute string", nullptr);
            }
            *out = 0;
            *c = 0;
            c = SkipSpace(c + 1);
            if (*c == 0) {
                break;
            }
        }
        cursor = c;
        return true;
    }

    // One content level inside the node `parent` (0 = the document); elements made here are at `depth`.
    bool ParseLevel(wchar_t*& cursor, uint32_t parent, int depth) {
        wchar_t* c = cursor;
        uint32_t previous = 0;
        for (;;) {
            c = SkipSpace(c);
            if (*c == 0) {
                cursor = c;
                return parent < 2 ? true : Fail(L"Expected start tag", c);
            }
            if (*c != L'<') {
                return Fail(L"Expected start tag", c);
            }
            if (c[1] == L'/') {
                cursor = c;
                return true;
            }
            *c++ = 0;
            c = SkipSpace(c);
            if (*c == L'!' || *c == L'?') {
                const wchar_t mark = *c == L'!' ? L'-' : L'?';
                while (*c && !(*c == mark && c[1] == L'>')) {
                    ++c;
                }
                if (*c) {
                    c += 2;
                }
                continue;
            }

            if (depth > kMaxXmlDepth) {
                return Fail(L"Element nesting too deep", c);
            }
            uint32_t node = 0;
            if (!NewNode(node)) {
                return false;
            }
            Node(node) = XmlNodeRecord{Offset(c), 0, 0, parent, 0};
            if (previous != 0) {
                Node(previous).nextSibling = node;
            } else if (parent != 0) {
                Node(parent).firstChild = node;
            }

            wchar_t* const name = c;
            while (IsNameChar(*c)) {
                ++c;
            }
            if (*c == 0) {
                return Fail(L"Error parsing element name", nullptr);
            }
            wchar_t* const nameEnd = c;
            if (!ParseAttributes(c)) {
                return false;
            }
            c = SkipSpace(c);

            if (c[0] == L'/' && c[1] == L'>') {
                Node(node).text = Offset(c);
                *c = 0;
                c += 2;
            } else {
                if (*c != L'>') {
                    return Fail(L"Expected start-tag closing", c);
                }
                ++c;
                Node(node).text = Offset(c);
                wchar_t* textEnd = DecodeText(c, L'<');
                bool closing = true;
                if (*c == 0) {
                    if (parent >= 2) {
                        return Fail(L"Expected end-tag start", nullptr);
                    }
                    closing = false;
                } else if (c[1] != L'/') {
                    if (!ParseLevel(c, node, depth + 1)) {
                        return false;
                    }
                    closing = c[0] == L'<' && c[1] == L'/';
                }
                *textEnd = 0;
                if (closing) {
                    *c = 0;
                    c = SkipSpace(c + 2);
                    // The name is not terminated yet: compare over its remembered length.
                    const size_t length = static_cast<size_t>(nameEnd - name);
                    if (std::wcsncmp(c, name, length) != 0) {
                        return Fail(L"Unmatched closing tag", c);
                    }
                    c = SkipSpace(c + length);
                    if (*c != L'>') {
                        return Fail(L"Unmatched closing tag", *c ? c + 1 : c);
                    }
                    ++c;
                }
            }
            *nameEnd = 0;
            previous = node;
        }
    }

    XmlDocument& m_doc;
    wchar_t* const m_pText;
};

XmlDocument::XmlDocument()
    : m_pText(nullptr), m_pNodes(nullptr), m_nNodeCount(0), m_nNodeCapacity(0), m_szErrorMessage(),
      m_szErrorContext() {}

XmlDocument::~XmlDocument() { Clear(); }

void XmlDocument::Clear() {
    std::free(m_pText);
    std::free(m_pNodes);
    m_pText = nullptr;
    m_pNodes = nullptr;
    m_nNodeCount = 0;
    m_nNodeCapacity = 0;
}

bool XmlDocument::ReadXmlFile(const wchar_t* path) {
    Clear();
    auto fail = [this](const wchar_t* message) {
        CopyBounded(m_szErrorMessage, std::size(m_szErrorMessage), message);
        m_szErrorContext[0] = 0;
        return false;
    };

    ByteBuffer bytes;
    DWORD size = 0;
    {
        FileHandle file{path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                             : INVALID_HANDLE_VALUE};
        if (file.h == INVALID_HANDLE_VALUE) {
            return fail(L"Error opening file");
        }
        LARGE_INTEGER fileSize;
        if (!GetFileSizeEx(file.h, &fileSize)) {
            return fail(L"Could not read file");
        }
        if (fileSize.QuadPart == 0) {
            return fail(L"File is empty");
        }
        if (fileSize.QuadPart > kMaxFileSize) {
            return fail(L"File too large");
        }
        size = static_cast<DWORD>(fileSize.QuadPart);
        bytes.p = static_cast<char*>(std::malloc(size));
        DWORD read = 0;
        if (!bytes.p || !ReadFile(file.h, bytes.p, size, &read, nullptr) || read < size) {
            return fail(L"Could not read file");
        }
    }

    const char* start = bytes.p;
    if (size > 2 && static_cast<unsigned char>(start[0]) == 0xEF && static_cast<unsigned char>(start[1]) == 0xBB &&
        static_cast<unsigned char>(start[2]) == 0xBF) {
        start += 3;
        size -= 3;
    }
    // UTF-8 never gives more UTF-16 units than bytes: one conversion into a buffer of that bound.
    m_pText = static_cast<wchar_t*>(std::malloc((size_t(size) + 1) * sizeof(wchar_t)));
    if (!m_pText) {
        return fail(L"Out of memory");
    }
    int length = size ? MultiByteToWideChar(CP_UTF8, 0, start, static_cast<int>(size), m_pText,
                                            static_cast<int>(size))
                      : 0;
    m_pText[length > 0 ? length : 0] = 0;
    std::free(bytes.p);
    bytes.p = nullptr;

    XmlParser parser(*this);
    m_szErrorMessage[0] = 0;
    m_szErrorContext[0] = 0;
    if (!parser.ReserveDocumentNode() || !parser.Parse()) {
        Clear();
        return false;
    }
    return true;
}

XmlNodeHandle XmlDocument::GetRoot() const {
    return m_nNodeCount > 1 ? XmlNodeHandle(this, 1) : XmlNodeHandle();
}

XmlNodeHandle::XmlNodeHandle() : m_nIndex(0), m_nAttributeCount(0), m_aAttributes(), m_pDocument(nullptr) {}

XmlNodeHandle::XmlNodeHandle(const XmlDocument* document, uint32_t index)
    : m_nIndex(index), m_nAttributeCount(0), m_pDocument(document) {}

const wchar_t* XmlNodeHandle::GetName() const {
    return m_pDocument ? m_pDocument->GetText() + m_pDocument->GetNode(m_nIndex).name : nullptr;
}

const wchar_t* XmlNodeHandle::GetText() const {
    return m_pDocument ? m_pDocument->GetText() + m_pDocument->GetNode(m_nIndex).text : nullptr;
}

XmlNodeHandle XmlNodeHandle::GetFirstChild() const {
    uint32_t child = m_pDocument ? m_pDocument->GetNode(m_nIndex).firstChild : 0;
    return child ? XmlNodeHandle(m_pDocument, child) : XmlNodeHandle();
}

XmlNodeHandle XmlNodeHandle::GetNextSibling() const {
    uint32_t next = m_pDocument ? m_pDocument->GetNode(m_nIndex).nextSibling : 0;
    return next ? XmlNodeHandle(m_pDocument, next) : XmlNodeHandle();
}

bool XmlNodeHandle::HasChildren() const { return m_pDocument && m_pDocument->GetNode(m_nIndex).firstChild != 0; }

bool XmlNodeHandle::HasNextSibling() const {
    return m_pDocument && m_pDocument->GetNode(m_nIndex).nextSibling != 0;
}

// Rescans the start tag between the name and the text: each name is followed by its NUL, blanks
// (the "=" was blanked) and the opening quote of its value.
void XmlNodeHandle::BuildAttributeTable() const {
    const wchar_t* text = m_pDocument->GetText();
    const XmlNodeRecord& node = m_pDocument->GetNode(m_nIndex);
    const wchar_t* p = text + node.name;
    p += std::wcslen(p) + 1;
    const wchar_t* const end = text + node.text;
    int count = 0;
    while (p < end && count < kMaxAttributes) {
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        const wchar_t* name = p;
        while (p < end && *p) {
            ++p;
        }
        if (p >= end) {
            break;
        }
        ++p;
        while (p < end && IsSpace(*p)) {
            ++p;
        }
        if (p < end && *p == L'"') {
            const wchar_t* value = p + 1;
            m_aAttributes[count][0] = static_cast<uint32_t>(name - text);
            m_aAttributes[count][1] = static_cast<uint32_t>(value - text);
            ++count;
            p = value;
            while (p < end && *p) {
                ++p;
            }
            ++p;
        }
    }
    m_nAttributeCount = count;
}

int XmlNodeHandle::GetAttributeCount() const {
    if (!m_pDocument) {
        return 0;
    }
    if (m_nAttributeCount == 0) {
        BuildAttributeTable();
    }
    return m_nAttributeCount;
}

bool XmlNodeHandle::HasAttributes() const { return GetAttributeCount() > 0; }

const wchar_t* XmlNodeHandle::GetAttributeName(int index) const {
    if (!m_pDocument) {
        return nullptr;
    }
    if (index < 0 || index >= GetAttributeCount()) {
        return L"";
    }
    return m_pDocument->GetText() + m_aAttributes[index][0];
}

const wchar_t* XmlNodeHandle::GetAttributeValue(int index) const {
    if (!m_pDocument) {
        return nullptr;
    }
    if (index < 0 || index >= GetAttributeCount()) {
        return L"";
    }
    return m_pDocument->GetText() + m_aAttributes[index][1];
}

int XmlNodeHandle::FindAttribute(const wchar_t* name) const {
    if (!name) {
        return -1;
    }
    const int count = GetAttributeCount();
    const wchar_t* text = m_pDocument->GetText();
    for (int i = 0; i < count; ++i) {
        if (std::wcscmp(text + m_aAttributes[i][0], name) == 0) {
            return i;
        }
    }
    return -1;
}

const wchar_t* XmlNodeHandle::GetAttribute(const wchar_t* name) const {
    if (!m_pDocument) {
        return nullptr;
    }
    int index = FindAttribute(name);
    return index < 0 ? L"" : m_pDocument->GetText() + m_aAttributes[index][1];
}

bool XmlNodeHandle::HasAttribute(const wchar_t* name) const { return m_pDocument && FindAttribute(name) >= 0; }
