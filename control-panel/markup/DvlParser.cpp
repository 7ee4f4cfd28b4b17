/*
 * Builds element trees from skin XML by calling a listener, which makes the elements and takes
 * their attributes. Resource dictionaries are loaded first; their Setters then reach each element
 * as defaults, and named styles are expanded where the Style attribute stands. Parsed documents
 * are kept by path with the file's write time and size, so an unchanged file is not parsed again.
 * A second walk lists the image files that dictionaries and documents name, and leaves what it
 * parsed in a locked store shared by the process, where the parser picks it up on its next read of
 * the same path.
 */
#include "markup/DvlParser.h"

#include "markup/TextFormat.h"
#include "markup/XmlObject.h"
#include "markup/XmlReader.h"

#include <climits>
#include <cwchar>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

namespace {

// A case-sensitive substring test, so one dictionary can serve several types: a root named
// "ImageButton" matches both "Button" and "ImageButton".
bool NameContains(const std::wstring& rootName, const std::wstring& key) {
    return rootName.find(key) != std::wstring::npos;
}

// A "Setter" child with exactly the attributes Property and Value, in that order.
bool ReadSetter(IXmlObject* node, std::wstring& property, std::wstring& value) {
    if (node->GetName() != L"Setter" || node->GetAttributeCount() != 2) {
        return false;
    }
    std::wstring n0, n1;
    node->GetAttributeAt(0, n0, property);
    node->GetAttributeAt(1, n1, value);
    // The outputs are already written when the names are checked, so a caller may use them only
    // after true.
    return n0 == L"Property" && n1 == L"Value";
}

// Decimal value as the C library's conversion reads it: leading blanks and a sign, 0 without digits.
long long ParseOffset(const wchar_t* text) {
    // Stops at the first non-digit, so "12px" gives 12; a number too long for the type gives its
    // largest or smallest value, which PlaceOffset then handles.
    return std::wcstoll(text, nullptr, 10);
}

int ClampToInt(long long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

// base + offset held to the int range; an offset past the long long range saturates too.
int PlaceOffset(int base, long long offset) {
    long long sum;
    // The base is only an int, so the sum can overflow only in the direction of the offset, and
    // the sign picks the limit. Base 10 with -25 gives -15; base 10 with 3000000000 fits the sum
    // but is cut to INT_MAX.
    if (__builtin_add_overflow(static_cast<long long>(base), offset, &sum)) {
        return offset > 0 ? INT_MAX : INT_MIN;
    }
    return ClampToInt(sum);
}

ULONGLONG FileSize(const WIN32_FILE_ATTRIBUTE_DATA& data) {
    // The high half is widened before the shift, since it has only 32 bits: high 1 and low 5 give
    // 4294967301.
    return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Documents read on a worker ahead of the parser's first read of the same file, each with the
// write time and size its file had before that read.
struct ReadAheadDocument {
    FILETIME written;
    ULONGLONG size;
    std::shared_ptr<const XmlDocument> document;
};

// The lock guards the map. Keys are the path text as given, so another spelling of the same file
// is not found.
struct ReadAheadDocuments {
    std::mutex lock;
    std::map<std::wstring, ReadAheadDocument> documents;
};

// Never destroyed at exit: a worker may still be running when static objects go.
ReadAheadDocuments& ReadAhead() {
    // The language runs this initialisation once even when two threads arrive together.
    static auto* const s_pDocuments = new ReadAheadDocuments;
    return *s_pDocuments;
}

// The document read ahead of path (taken: a later read reads the file), when its file still has
// the write time and size of that read.
std::shared_ptr<const XmlDocument> TakeReadAhead(const wchar_t* path, const WIN32_FILE_ATTRIBUTE_DATA& data) {
    ReadAheadDocuments& ahead = ReadAhead();
    std::lock_guard<std::mutex> guard(ahead.lock);
    auto it = ahead.documents.find(path);
    if (it == ahead.documents.end()) {
        return nullptr;
    }
    // Moved out before the erase frees the node. A stale entry goes as well, and the null result
    // sends the caller to the file.
    const ReadAheadDocument entry = std::move(it->second);
    ahead.documents.erase(it);
    if (::CompareFileTime(&entry.written, &data.ftLastWriteTime) != 0 || entry.size != FileSize(data)) {
        return nullptr;
    }
    return entry.document;
}

// As TakeReadAhead, for a read that has not looked at the file: without documents read ahead the
// file is not looked at either.
std::shared_ptr<const XmlDocument> TakeReadAhead(const wchar_t* path) {
    {
        // The inner block gives the lock back before the other overload takes it; std::mutex is
        // not recursive, so holding it across that call would hang. The entry may vanish in
        // between, which the other overload checks for itself.
        ReadAheadDocuments& ahead = ReadAhead();
        std::lock_guard<std::mutex> guard(ahead.lock);
        if (ahead.documents.empty()) {
            return nullptr;
        }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path, GetFileExInfoStandard, &data) ? TakeReadAhead(path, data) : nullptr;
}

// Reads a document (on a worker) and keeps it for the parser's next read of the file; null when
// it cannot be read, and then nothing is kept.
std::shared_ptr<const XmlDocument> ReadDocumentAhead(const std::wstring& path) {
    // The stamp is taken before the read. If the file is written during the read, the stored stamp
    // no longer fits and the document is refused later; a stamp taken afterwards would pass old
    // content off as new.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return nullptr;
    }
    auto document = std::make_shared<XmlDocument>();
    if (!document->ReadXmlFile(path.c_str())) {
        return nullptr;
    }
    // The lock is taken only after parsing, so a slow file does not hold up the parser. A newer
    // read of the same path replaces the entry.
    ReadAheadDocuments& ahead = ReadAhead();
    std::lock_guard<std::mutex> guard(ahead.lock);
    ahead.documents[path] = ReadAheadDocument{data.ftLastWriteTime, FileSize(data), document};
    return document;
}

// Holds the dictionaries, the lists derived from them and the documents already parsed. It lives
// on the heap and ends through Release, hence the private destructor. Its members have no lock;
// only the read-ahead store is shared with a worker.
class CDvlParser : public IDvlParser {
public:
    explicit CDvlParser(IDvlParserListener* listener) : m_pListener(listener) {}

    IDvlObject* CreateFromFile(const wchar_t* path, IDvlObject* element, const RECT* placement) override;
    int LoadResourceDictionary(const wchar_t* path) override;
    void Release() override;
    void SetBaseFolder(const std::wstring& folder) override { m_strBaseFolder = folder; }

private:
    ~CDvlParser() override = default;

    using Setters = std::vector<std::pair<std::wstring, std::wstring>>;
    // The Setters of the dictionaries whose name holds key, in dictionary order; found once per
    // key while the dictionaries stay.
    const Setters& DefaultsOf(const std::wstring& key);
    void ApplyDefaults(IDvlObject* element, const std::wstring& key);
    // The Setters of the first Style named style in the first dictionary whose name holds type
    // and that has one; found once per type and name while the dictionaries stay.
    const Setters& StyleOf(const std::wstring& type, const std::wstring& style);
    void ApplyStyle(IDvlObject* element, const std::wstring& type, const std::wstring& style,
                    const XmlNodeHandle& own);
    void SetOwnAttributes(IDvlObject* element, const std::wstring& type, const XmlNodeHandle& node,
                          const RECT* placement);
    void BuildChildren(const XmlNodeHandle& parent, IDvlObject* object, int depth);
    IXmlObject* LoadTree(const wchar_t* path);
    IXmlObject* BuildTree(const XmlNodeHandle& node, IXmlObject* parent, int depth);
    // The parsed document of path: the one kept while the file's write time and size are the
    // ones it was read at, else the file read again (and kept); null when it cannot be read.
    std::shared_ptr<const XmlDocument> ReadDocument(const wchar_t* path);

    // A document read before, with the write time and size its file had then.
    struct KeptDocument {
        FILETIME written;
        ULONGLONG size;
        std::shared_ptr<const XmlDocument> document;
    };

    // Borrowed: Release does not free it, so it must outlive the parser's last build.
    IDvlParserListener* m_pListener;
    // Maintained by ReadDocument alone; an entry goes when its file can no longer be read.
    std::map<std::wstring, KeptDocument> m_documents;
    // Filled and emptied within one LoadResourceDictionary call.
    std::vector<std::wstring> m_pendingSources;
    // Owned, and released in Release. The order is the load order, which decides the order of
    // defaults and which dictionary's style is found first.
    std::vector<IXmlObject*> m_dictionaries;
    // Both lookup lists are derived from m_dictionaries and must be cleared whenever that changes.
    std::map<std::wstring, Setters> m_defaults;
    std::map<std::pair<std::wstring, std::wstring>, Setters> m_styles;
    // Put straight before a relative source with no separator added, so it has to end with one.
    std::wstring m_strBaseFolder;
};

// The reference points into the map. Adding other keys leaves it valid, but loading a dictionary
// clears the map, so that must not happen while a caller still walks the list. A key without
// Setters is remembered as an empty list.
const CDvlParser::Setters& CDvlParser::DefaultsOf(const std::wstring& key) {
    auto it = m_defaults.find(key);
    if (it != m_defaults.end()) {
        return it->second;
    }
    Setters setters;
    for (IXmlObject* dict : m_dictionaries) {
        if (!NameContains(dict->GetName(), key)) {
            continue;
        }
        // Only direct children count; Setters inside a Style wait for StyleOf.
        const int count = dict->GetChildCount();
        for (int i = 0; i < count; ++i) {
            std::wstring property, value;
            if (ReadSetter(dict->GetChildAt(i), property, value)) {
                setters.emplace_back(std::move(property), std::move(value));
            }
        }
    }
    return m_defaults.emplace(key, std::move(setters)).first->second;
}

// Sends every default, including those the element sets itself. That works because callers apply
// the element's own attributes afterwards. When two Setters name one property, the later one is
// also sent later.
void CDvlParser::ApplyDefaults(IDvlObject* element, const std::wstring& key) {
    for (const auto& [property, value] : DefaultsOf(key)) {
        m_pListener->SetAttribute(element, property.c_str(), value.c_str());
    }
}

const CDvlParser::Setters& CDvlParser::StyleOf(const std::wstring& type, const std::wstring& style) {
    const auto key = std::make_pair(type, style);
    auto it = m_styles.find(key);
    if (it != m_styles.end()) {
        return it->second;
    }
    // A dictionary that matches the type but lacks the style does not end the search; the next
    // match is tried. An unknown style ends as an empty list, which is remembered too.
    IXmlObject* found = nullptr;
    for (IXmlObject* dict : m_dictionaries) {
        if (!NameContains(dict->GetName(), type)) {
            continue;
        }
        const int count = dict->GetChildCount();
        for (int i = 0; i < count && !found; ++i) {
            IXmlObject* child = dict->GetChildAt(i);
            std::wstring attrName, attrValue;
            if (child->GetName() == L"Style" && child->GetAttributeCount() > 0) {
                // The first attribute of the Style is taken as its name, whatever that attribute
                // is called.
                child->GetAttributeAt(0, attrName, attrValue);
                if (attrValue == style) {
                    found = child;
                }
            }
        }
        if (found) {
            break;
        }
    }
    Setters setters;
    const int count = found != nullptr ? found->GetChildCount() : 0;
    for (int i = 0; i < count; ++i) {
        std::wstring property, value;
        if (ReadSetter(found->GetChildAt(i), property, value)) {
            setters.emplace_back(std::move(property), std::move(value));
        }
    }
    return m_styles.emplace(key, std::move(setters)).first->second;
}

void CDvlParser::ApplyStyle(IDvlObject* element, const std::wstring& type, const std::wstring& style,
                            const XmlNodeHandle& own) {
    // Own attributes are sent in document order, so without the skip below a Width="50" standing
    // before Style would be overwritten by the style's Width of 80.
    for (const auto& [property, value] : StyleOf(type, style)) {
        // The element's own value wins, wherever it stands.
        if (own.HasAttribute(property.c_str())) {
            continue;
        }
        m_pListener->SetAttribute(element, property.c_str(), value.c_str());
    }
}

// The element's own attributes in document order; with a placement (a placed root) Left and Top
// are offsets from it.
void CDvlParser::SetOwnAttributes(IDvlObject* element, const std::wstring& type, const XmlNodeHandle& node,
                                  const RECT* placement) {
    const int count = node.GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        const wchar_t* name = node.GetAttributeName(i);
        const wchar_t* value = node.GetAttributeValue(i);
        // Style is expanded in its place and is not passed to the listener as an attribute.
        if (std::wcscmp(name, L"Style") == 0) {
            ApplyStyle(element, type, value, node);
        } else if (placement && (std::wcscmp(name, L"Left") == 0 || std::wcscmp(name, L"Top") == 0)) {
            // Only Left or Top gets here, so the first letter tells them apart. With a placement
            // left of 100, Left="20" is sent as 120.
            const int base = name[0] == L'L' ? placement->left : placement->top;
            const int offset = PlaceOffset(base, ParseOffset(value));
            m_pListener->SetAttribute(element, name, FormatString(L"%d", offset).c_str());
        } else {
            m_pListener->SetAttribute(element, name, value);
        }
    }
}

void CDvlParser::BuildChildren(const XmlNodeHandle& parent, IDvlObject* object, int depth) {
    // The reader refuses deeper documents; the builder holds the same limit on its own.
    if (depth >= kMaxXmlDepth) {
        return;
    }
    for (XmlNodeHandle child = parent.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
        const std::wstring name = child.GetName();
        IDvlObject* element = m_pListener->CreateElement(name, object);
        // An element the listener refuses is left out with everything below it.
        if (!element) {
            continue;
        }
        // Runs from general to specific: defaults for all controls, defaults for the type, then
        // the element's own values, so a later call can replace an earlier one.
        ApplyDefaults(element, L"Control");
        ApplyDefaults(element, name);
        SetOwnAttributes(element, name, child, nullptr);
        // The element is ended before its children are made, so a child's parent has all its
        // attributes by then.
        m_pListener->EndElement(element);
        if (child.HasChildren()) {
            BuildChildren(child, element, depth + 1);
        }
    }
}

// Tries the kept document, then one read ahead, then the file. The shared pointer lets a caller go
// on using a document that a later call replaces.
std::shared_ptr<const XmlDocument> CDvlParser::ReadDocument(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
        // Drops the kept copy, so a file that has gone is not served from memory.
        m_documents.erase(path);
        return nullptr;
    }
    const ULONGLONG size = FileSize(data);
    auto it = m_documents.find(path);
    if (it != m_documents.end() && ::CompareFileTime(&it->second.written, &data.ftLastWriteTime) == 0 &&
        it->second.size == size) {
        return it->second.document;
    }
    std::shared_ptr<const XmlDocument> document = TakeReadAhead(path, data);
    if (!document) {
        auto read = std::make_shared<XmlDocument>();
        if (!read->ReadXmlFile(path)) {
            m_documents.erase(path);
            return nullptr;
        }
        document = std::move(read);
    }
    // Stores the stamp from before the read, so a write during the read makes the next call read
    // again.
    m_documents[path] = KeptDocument{data.ftLastWriteTime, size, document};
    return document;
}

// Works in two ways. With a placement it makes a new root under element and ends it; without one
// it applies the document's root to element itself, which gets no EndElement here. EndChildren
// runs in both cases, after the whole tree is built.
IDvlObject* CDvlParser::CreateFromFile(const wchar_t* path, IDvlObject* element, const RECT* placement) {
    // The document is held for the whole build: an element may load another document (which
    // may replace kept ones) while this one is being built.
    const std::shared_ptr<const XmlDocument> held = path != nullptr ? ReadDocument(path) : nullptr;
    if (!held) {
        return nullptr;
    }
    const XmlDocument& document = *held;
    const XmlNodeHandle root = document.GetRoot();
    if (!root.IsValid()) {
        return nullptr;
    }
    const std::wstring rootName = root.GetName();

    IDvlObject* r = element;
    if (placement) {
        r = m_pListener->CreateElement(rootName, element);
        if (!r) {
            return nullptr;
        }
    }
    ApplyDefaults(r, L"Control");
    ApplyDefaults(r, rootName);

    if (placement) {
        // The rectangle goes in after the defaults and before the own attributes. Left 100 and
        // right 300 give Width 200; an own Width replaces that, while an own Left or Top is added
        // to the rectangle's corner.
        m_pListener->SetAttribute(r, L"Left", FormatString(L"%d", placement->left).c_str());
        m_pListener->SetAttribute(r, L"Top", FormatString(L"%d", placement->top).c_str());
        m_pListener->SetAttribute(r, L"Width", FormatString(L"%d", placement->right - placement->left).c_str());
        m_pListener->SetAttribute(r, L"Height", FormatString(L"%d", placement->bottom - placement->top).c_str());
    }

    SetOwnAttributes(r, rootName, root, placement);
    if (placement) {
        m_pListener->EndElement(r);
    }

    // The root counts as level 0, so its children start at 1.
    BuildChildren(root, r, 1);
    m_pListener->EndChildren(r);
    return r;
}

// Copies an XML node and its subtree into listener-made objects. Each object is initialised, given
// its attributes and added to its parent before its children follow, and ended after them. A child
// that cannot be made is left out with its subtree, and the rest still loads.
IXmlObject* CDvlParser::BuildTree(const XmlNodeHandle& node, IXmlObject* parent, int depth) {
    if (depth >= kMaxXmlDepth) {
        return nullptr;
    }
    const std::wstring name = node.GetName();
    IXmlObject* object = m_pListener->CreateXmlObject(name);
    if (!object) {
        return nullptr;
    }
    object->Init(name.c_str(), parent);
    const int count = node.GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        object->SetAttribute(node.GetAttributeName(i), node.GetAttributeValue(i));
    }
    if (parent) {
        parent->AddChild(object);
    }
    for (XmlNodeHandle child = node.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
        BuildTree(child, object, depth + 1);
    }
    object->EndElement();
    return object;
}

// Returns a tree that the caller must release, or null. The parsed document is held only until the
// return, so nothing in the tree may point into it. It is not added to m_documents.
IXmlObject* CDvlParser::LoadTree(const wchar_t* path) {
    std::shared_ptr<const XmlDocument> document = TakeReadAhead(path);
    if (!document) {
        auto read = std::make_shared<XmlDocument>();
        if (!read->ReadXmlFile(path)) {
            return nullptr;
        }
        document = std::move(read);
    }
    const XmlNodeHandle root = document->GetRoot();
    return root.IsValid() ? BuildTree(root, nullptr, 0) : nullptr;
}

// Returns 1 once the index itself was read, even when a dictionary it lists could not be loaded;
// such a dictionary is simply skipped. Several calls add up, since m_dictionaries only grows until
// Release.
int CDvlParser::LoadResourceDictionary(const wchar_t* path) {
    if (!path) {
        return 0;
    }
    IXmlObject* index = LoadTree(path);
    if (!index) {
        return 0;
    }
    // An index with any other root name adds no sources.
    if (index->GetName() == L"ResourceDictionary.MergedDictionaries") {
        const int count = index->GetChildCount();
        for (int i = 0; i < count; ++i) {
            IXmlObject* child = index->GetChildAt(i);
            std::wstring name, value;
            if (child->GetAttributeCount() > 0) {
                // The first attribute is the source path, whatever its name.
                child->GetAttributeAt(0, name, value);
                m_pendingSources.push_back(value);
            }
        }
    }
    for (const std::wstring& source : m_pendingSources) {
        std::wstring file = source;
        // A colon as second character marks a full path, which is used as it stands. With the base
        // folder "C:\skin\", "a.xml" becomes "C:\skin\a.xml".
        if (!source.empty() && !(source.size() >= 2 && source[1] == L':')) {
            file = FormatString(L"%s%s", m_strBaseFolder.c_str(), source.c_str());
        }
        if (file.empty()) {
            continue;
        }
        if (IXmlObject* dict = LoadTree(file.c_str())) {
            m_dictionaries.push_back(dict);
            // Lists found earlier lack the new dictionary's Setters, so both are dropped and found
            // again on demand.
            m_defaults.clear();
            m_styles.clear();
        }
    }
    m_pendingSources.clear();
    // The index tree served only to name the sources; the dictionaries themselves stay.
    index->Release();
    return 1;
}

// Releases the dictionary trees, which are raw pointers; the kept documents go with the members.
// The parser must not be used afterwards.
void CDvlParser::Release() {
    for (IXmlObject* dict : m_dictionaries) {
        dict->Release();
    }
    m_dictionaries.clear();
    delete this;
}

} // namespace

IDvlParser* CreateDvlParser(IDvlParserListener* listener) {
    // Gives null when there is no memory for the object. The caller ends it with Release, not
    // delete.
    return new (std::nothrow) CDvlParser(listener);
}

namespace {

// A value naming an image file by its extension.
bool NamesImage(const std::wstring& value) {
    // The last dot counts, so "a.b.PNG" gives "png" and is an image; a value ending in a dot has
    // an empty extension and is not.
    const size_t dot = value.rfind(L'.');
    if (dot == std::wstring::npos) {
        return false;
    }
    std::wstring ext = value.substr(dot + 1);
    for (wchar_t& c : ext) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return ext == L"png" || ext == L"bmp" || ext == L"jpg" || ext == L"jpeg" || ext == L"gif";
}

// Walks dictionaries and documents by the parser's matching rules, but collects image paths
// instead of making elements. The dictionaries must be loaded before the first document, because a
// type or style once looked up is not looked up again.
class CImageLister {
public:
    explicit CImageLister(std::wstring skinFolder) : m_folder(std::move(skinFolder)) {}

    void LoadDictionaries(const std::wstring& index) {
        const std::shared_ptr<const XmlDocument> document = ReadDocumentAhead(index);
        if (!document || !document->GetRoot().IsValid()) {
            return;
        }
        for (XmlNodeHandle entry = document->GetRoot().GetFirstChild(); entry.IsValid(); entry = entry.GetNextSibling()) {
            if (entry.GetAttributeCount() > 0) {
                // The parser finds this document later only if its base folder and source make the
                // same path text.
                std::shared_ptr<const XmlDocument> dictionary = ReadDocumentAhead(Path(entry.GetAttributeValue(0)));
                if (dictionary && dictionary->GetRoot().IsValid()) {
                    m_dictionaries.push_back(std::move(dictionary));
                }
            }
        }
    }

    // A document that cannot be read adds nothing, and the listing goes on.
    void AddDocument(const std::wstring& path) {
        const std::shared_ptr<const XmlDocument> document = ReadDocumentAhead(path);
        if (document && document->GetRoot().IsValid()) {
            AddElement(document->GetRoot(), 0);
        }
    }

    // Empties the result but not the record of paths seen, so this is the last call on a lister.
    std::vector<std::wstring> Take() { return std::move(m_files); }

private:
    std::wstring Path(const std::wstring& name) const {
        return name.size() >= 2 && name[1] == L':' ? name : m_folder + name;
    }
    void AddValue(const wchar_t* value) {
        // The insert reports whether the path is new, so each one is listed once, in order of
        // first use. The comparison is exact: "A.png" and "a.png" are two entries.
        if (NamesImage(value) && m_seen.insert(Path(value)).second) {
            m_files.push_back(Path(value));
        }
    }
    // The Setter values of node's children.
    void AddSetters(const XmlNodeHandle& node) {
        for (XmlNodeHandle child = node.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
            if (std::wcscmp(child.GetName(), L"Setter") == 0) {
                AddValue(child.GetAttribute(L"Value"));
            }
        }
    }
    void AddDefaults(const std::wstring& key) {
        // The key is marked before the search, so a type used many times walks the dictionaries
        // once.
        if (!m_defaultsSeen.insert(key).second) {
            return;
        }
        for (const auto& dictionary : m_dictionaries) {
            if (NameContains(dictionary->GetRoot().GetName(), key)) {
                AddSetters(dictionary->GetRoot());
            }
        }
    }
    void AddStyle(const std::wstring& type, const std::wstring& style) {
        // The line break keeps the pairs apart: type "AB" with style "C" and type "A" with style
        // "BC" would otherwise make the same key.
        if (!m_stylesSeen.insert(type + L"\n" + style).second) {
            return;
        }
        for (const auto& dictionary : m_dictionaries) {
            if (!NameContains(dictionary->GetRoot().GetName(), type)) {
                continue;
            }
            for (XmlNodeHandle child = dictionary->GetRoot().GetFirstChild(); child.IsValid();
                 child = child.GetNextSibling()) {
                if (std::wcscmp(child.GetName(), L"Style") == 0 && child.GetAttributeCount() > 0 &&
                    style == child.GetAttributeValue(0)) {
                    AddSetters(child);
                    // The first matching Style ends the search in all dictionaries, as in StyleOf.
                    return;
                }
            }
        }
    }
    // Collects the defaults, styles and own values without working out which one wins, so the list
    // can hold an image that an own attribute replaces in the real build.
    void AddElement(const XmlNodeHandle& node, int depth) {
        if (depth >= kMaxXmlDepth) {
            return;
        }
        const std::wstring type = node.GetName();
        AddDefaults(L"Control");
        AddDefaults(type);
        for (int i = 0; i < node.GetAttributeCount(); ++i) {
            if (std::wcscmp(node.GetAttributeName(i), L"Style") == 0) {
                AddStyle(type, node.GetAttributeValue(i));
            } else {
                AddValue(node.GetAttributeValue(i));
            }
        }
        for (XmlNodeHandle child = node.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
            AddElement(child, depth + 1);
        }
    }

    std::wstring m_folder;
    std::vector<std::shared_ptr<const XmlDocument>> m_dictionaries;
    std::set<std::wstring> m_seen, m_defaultsSeen, m_stylesSeen;
    std::vector<std::wstring> m_files;
};

} // namespace

std::vector<std::wstring> ListDocumentImages(const std::wstring& skinFolder, const std::wstring& dictionaryIndex,
                                             const std::vector<std::wstring>& documents) {
    // The order matters here: dictionaries first, then documents. What was parsed on the way stays
    // in the read-ahead store until it is taken or ReleaseDocumentsReadAhead runs.
    CImageLister lister(skinFolder);
    lister.LoadDictionaries(dictionaryIndex);
    for (const std::wstring& document : documents) {
        lister.AddDocument(document);
    }
    return lister.Take();
}

void ReleaseDocumentsReadAhead() {
    ReadAheadDocuments& ahead = ReadAhead();
    std::lock_guard<std::mutex> guard(ahead.lock);
    // Drops only the store's own references; a document still held elsewhere lives until its last
    // holder lets go.
    ahead.documents.clear();
}
