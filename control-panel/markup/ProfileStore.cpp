/*
 * Reads an XML file into a tree of IXmlObject and writes such a tree back as UTF-8. On load the
 * parser gets each element object from its listener, fills it and hands the finished root to
 * OnParsed. The process-wide controller is itself such a listener and passes results on to its own
 * listener, so SetListener has to come before Load for the tree to be kept. A save builds the
 * whole text in memory first, then replaces the target through a temporary file.
 */
#include "markup/ProfileStore.h"

#include <windows.h>

#include <cwchar>
#include <new>

#include "markup/TextFormat.h"
#include "markup/XmlReader.h"

namespace {

// The length leaves out the terminator, and AppendEscaped copies exactly that many characters, so
// it must agree with the text.
struct Entity {
    const wchar_t* text;
    size_t length;
    wchar_t character;
};
constexpr Entity kEntities[] = {
    {L"&amp;", 5, L'&'}, {L"&lt;", 4, L'<'}, {L"&gt;", 4, L'>'}, {L"&quot;", 6, L'"'}, {L"&apos;", 6, L'\''},
};

// Each source character is looked at once, so the ampersand that starts an inserted entity is not
// escaped again. The character set in the quick test must match kEntities: a character added only
// to the table would stay unescaped in a value that has none of the others.
void AppendEscaped(std::wstring& out, const std::wstring& value) {
    if (value.find_first_of(L"&<>\"'") == std::wstring::npos) {
        out += value;
        return;
    }
    for (wchar_t c : value) {
        const Entity* entity = nullptr;
        for (const Entity& e : kEntities) {
            if (e.character == c) {
                entity = &e;
                break;
            }
        }
        if (entity) {
            out.append(entity->text, entity->length);
        } else {
            out += c;
        }
    }
}


// The slash is kept because "C:\a.xml" must give "C:\"; a bare "C:" would mean the current folder
// of that drive.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash + 1);
}

// Writes `bytes` to a new file in the target's folder and moves it over the target only when
// every byte is on disk; on failure the target is untouched.
bool ReplaceFileContent(const wchar_t* path, const std::string& bytes) {
    // A target that does not exist passes this test, so a first save can create it.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        return false;
    }
    wchar_t temp[MAX_PATH];
    // With 0 as its number the call also creates the file, which is why it is opened with
    // TRUNCATE_EXISTING next. Using the target's folder keeps the later move on one volume.
    if (!GetTempFileNameW(FolderOf(path).c_str(), L"tac", 0, temp)) {
        return false;
    }
    HANDLE file = CreateFileW(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = false;
    if (file != INVALID_HANDLE_VALUE) {
        DWORD count = 0;
        written = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr) &&
                  count == bytes.size() && FlushFileBuffers(file);
        // CloseHandle stands first so that it runs even after a failed write. The handle shares
        // nothing, so leaving it open would block both the move and the delete below.
        written = CloseHandle(file) && written;
    }
    if (!written || !MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temp);
        return false;
    }
    return true;
}

// The listener is borrowed and must outlive the parser. The private destructor leaves Release as
// the way for callers to free the object.
class CProfileParser final : public IProfileParser {
public:
    explicit CProfileParser(IProfileParserListener* listener) : m_pListener(listener) {}

    bool Load(const wchar_t* path) override;
    bool Save(const wchar_t* path, IXmlObject* root) override;
    void Release() override { delete this; }

private:
    ~CProfileParser() = default;

    IXmlObject* MakeObject(const XmlNodeHandle& node, IXmlObject* parent);
    bool BuildChildren(const XmlNodeHandle& element, IXmlObject* object, int depth);
    bool WriteElement(const IXmlObject* element, bool isRoot, int level);
    void LoadFailed(const wchar_t* path);

    IProfileParserListener* const m_pListener;
    // Working text of one Save, filled by the recursive WriteElement calls and emptied before Save
    // returns.
    std::wstring m_strOutput;
};

void CProfileParser::LoadFailed(const wchar_t* path) {
    m_pListener->OnError(FormatString(L"Fail to load profile file( %s )", path ? path : L""));
}

// Init records the parent, but ownership passes only when BuildChildren calls AddChild. Null means
// the listener gave no object, which fails the whole load.
IXmlObject* CProfileParser::MakeObject(const XmlNodeHandle& node, IXmlObject* parent) {
    const wchar_t* name = node.GetName();
    IXmlObject* object = m_pListener->CreateObject(name);
    if (!object) {
        return nullptr;
    }
    object->Init(name, parent);
    const wchar_t* text = node.GetText();
    if (TextCounts(text)) {
        object->SetText(text);
    }
    const int count = node.GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        object->SetAttribute(node.GetAttributeName(i), node.GetAttributeValue(i));
    }
    return object;
}

// Children of `element` at nesting `depth` (the root is at depth 1).
bool CProfileParser::BuildChildren(const XmlNodeHandle& element, IXmlObject* object, int depth) {
    for (XmlNodeHandle child = element.GetFirstChild(); child.IsValid(); child = child.GetNextSibling()) {
        // Tested for each child before its object is made: an element at depth kMaxXmlDepth is
        // accepted, but a child below it fails the load. This also bounds the recursion.
        if (depth > kMaxXmlDepth) {
            return false;
        }
        IXmlObject* childObject = MakeObject(child, object);
        if (!childObject) {
            return false;
        }
        // Attached before its own children are built, so after a failure deeper down, releasing
        // the root frees this object too.
        object->AddChild(childObject);
        if (child.HasChildren() && !BuildChildren(child, childObject, depth + 1)) {
            return false;
        }
        childObject->EndElement();
    }
    return true;
}

bool CProfileParser::Load(const wchar_t* path) {
    if (!m_pListener) {
        return false;
    }
    IXmlObject* root = nullptr;
    {
        // The inner block destroys the XML document before OnParsed runs.
        XmlDocument document;
        if (!document.ReadXmlFile(path)) {
            LoadFailed(path);
            return false;
        }
        XmlNodeHandle rootNode = document.GetRoot();
        if (!rootNode.IsValid()) {
            m_pListener->OnError(L"Profile file root node is invalid");
            return false;
        }
        root = MakeObject(rootNode, nullptr);
        // Until OnParsed the tree belongs to this method, so a half-built one is released here.
        // The root's children start at depth 2.
        if (!root || !BuildChildren(rootNode, root, 2)) {
            if (root) {
                root->Release();
            }
            LoadFailed(path);
            return false;
        }
    }
    // The listener may already have released the tree when this returns, so root must not be used
    // afterwards.
    m_pListener->OnParsed(root);
    return true;
}

// Level counts from 1 at the saved root and limits the recursion, while the indent follows
// GetDepth, which counts all ancestors. A saved root with two ancestors therefore starts after
// four blanks. Names go out as they are; only values and texts are escaped.
bool CProfileParser::WriteElement(const IXmlObject* element, bool isRoot, int level) {
    if (level > kMaxXmlDepth) {
        return false;
    }
    const std::wstring name = element->GetName();
    const std::wstring indent(size_t(element->GetDepth()) * 2, L' ');
    std::wstring& out = m_strOutput;
    out += indent;
    out += L'<';
    out += name;
    const int attributes = element->GetAttributeCount();
    std::wstring attributeName, attributeValue;
    for (int i = 0; i < attributes; ++i) {
        element->GetAttributeAt(i, attributeName, attributeValue);
        out += L' ';
        out += attributeName;
        out += L"=\"";
        AppendEscaped(out, attributeValue);
        out += L'"';
    }
    const int children = element->GetChildCount();
    // Children take precedence: GetText is asked only when there are none.
    if (children > 0) {
        out += L">\n";
        for (int i = 0; i < children; ++i) {
            if (!WriteElement(element->GetChildAt(i), false, level + 1)) {
                return false;
            }
        }
        out += indent;
    } else {
        const std::wstring text = element->GetText();
        // The text stands directly between the tags, since added blanks would be read back as
        // content.
        if (!text.empty()) {
            out += L'>';
            AppendEscaped(out, text);
        } else if (isRoot) {
            // An empty root keeps a separate end tag.
            out += L" >\n";
            out += indent;
        } else {
            out += L" />\n";
            return true;
        }
    }
    out += L"</";
    out += name;
    out += L">\n";
    return true;
}

bool CProfileParser::Save(const wchar_t* path, IXmlObject* root) {
    if (!root || !path) {
        return false;
    }
    m_strOutput.clear();
    bool ok = WriteElement(root, true, 1);
    std::string bytes;
    if (ok && !m_strOutput.empty()) {
        // This first call only measures, because one wide character can take several UTF-8 bytes.
        // The explicit length keeps a terminator out of the count and the file.
        const int size = WideCharToMultiByte(CP_UTF8, 0, m_strOutput.data(), static_cast<int>(m_strOutput.size()),
                                             nullptr, 0, nullptr, nullptr);
        bytes.resize(size > 0 ? size_t(size) : 0);
        ok = size > 0 && WideCharToMultiByte(CP_UTF8, 0, m_strOutput.data(), static_cast<int>(m_strOutput.size()),
                                             bytes.data(), size, nullptr, nullptr) == size;
    }
    m_strOutput.clear();
    // Clearing alone may keep the buffer's capacity, so this asks for the memory back between
    // saves.
    m_strOutput.shrink_to_fit();
    return ok && ReplaceFileContent(path, bytes);
}

class CProfileControl;
CProfileControl* g_pProfileControl = nullptr;

class CProfileControl final : public IProfileController, public IProfileParserListener {
public:
    // The parser only stores this pointer during construction. If its allocation fails, Load and
    // Save return false.
    CProfileControl() : m_pParser(CreateProfileParser(this)) {}

    void SetListener(IProfileControllerListener* listener) override { m_pListener = listener; }
    bool Load(const std::wstring& path) override { return m_pParser && m_pParser->Load(path.c_str()); }
    bool Save(const std::wstring& path, IXmlObject* root) override {
        return m_pParser && m_pParser->Save(path.c_str(), root);
    }
    IXmlObject* CreateObject() override { return new (std::nothrow) CProfileObject; }
    // There is no reference count: one call ends the store for every holder. Clearing the global
    // pointer lets the next GetProfileController create a new one.
    void Release() override {
        if (m_pParser) {
            m_pParser->Release();
        }
        if (g_pProfileControl == this) {
            g_pProfileControl = nullptr;
        }
        delete this;
    }

    // The name can be ignored because MakeObject passes it to Init right after.
    IXmlObject* CreateObject(const std::wstring&) override { return new (std::nothrow) CProfileObject; }
    void OnParsed(IXmlObject* root) override {
        if (m_pListener) {
            m_pListener->OnProfileLoaded(root);
        } else {
            root->Release();  // nobody takes it
        }
    }
    void OnError(const std::wstring& message) override {
        if (m_pListener) {
            m_pListener->OnProfileError(message);
        }
    }

private:
    ~CProfileControl() = default;

    IProfileParser* m_pParser;
    IProfileControllerListener* m_pListener = nullptr;
};

}  // namespace

IProfileParser* CreateProfileParser(IProfileParserListener* listener) {
    return new (std::nothrow) CProfileParser(listener);
}

IProfileController* GetProfileController() {
    if (!g_pProfileControl) {
        g_pProfileControl = new (std::nothrow) CProfileControl;
    }
    return g_pProfileControl;
}

// Needs a non-null text. Empty text and "\r\n\t" give false, a single blank gives true.
bool TextCounts(const wchar_t* text) {
    for (const wchar_t* p = text; *p; ++p) {
        if (*p != L'\t' && *p != L'\n' && *p != L'\r') {
            return true;
        }
    }
    return false;
}
