// In-place XML reader: a whole file becomes one wide buffer plus a flat node table.
#pragma once

#include <cstdint>

// Deepest element nesting that the reader and the tree builders accept.
constexpr int kMaxXmlDepth = 256;

struct XmlNodeRecord {
    uint32_t name;         // offset of the element name in the text buffer
    uint32_t firstChild;   // 0 = none
    uint32_t nextSibling;  // 0 = none
    uint32_t parent;       // 0 = top level
    uint32_t text;         // offset of the element text
};

class XmlNodeHandle;

class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Loads and parses the file; on failure the document is empty and the error fields tell why.
    bool ReadXmlFile(const wchar_t* path);
    // Node 1, or an invalid handle when the document holds no element.
    XmlNodeHandle GetRoot() const;

    const wchar_t* GetErrorMessage() const { return m_szErrorMessage; }
    const wchar_t* GetErrorContext() const { return m_szErrorContext; }

    uint32_t GetNodeCount() const { return m_nNodeCount; }
    const XmlNodeRecord& GetNode(uint32_t index) const { return m_pNodes[index]; }
    // The parsed text buffer; node offsets index into it.
    const wchar_t* GetBuffer() const { return m_pText; }

private:
    friend class XmlParser;

    void Clear();

    wchar_t* m_pText;
    size_t m_nTextUnits;  // size of the text block
    XmlNodeRecord* m_pNodes;
    uint32_t m_nNodeCount;
    uint32_t m_nNodeCapacity;
    wchar_t m_szErrorMessage[100];
    wchar_t m_szErrorContext[50];
};

// Value object that walks a loaded document; valid while the document stays loaded.
class XmlNodeHandle {
public:
    static constexpr int kMaxAttributes = 64;

    XmlNodeHandle();
    XmlNodeHandle(const XmlDocument* document, uint32_t index);

    bool IsValid() const { return m_pDocument != nullptr; }
    uint32_t GetIndex() const { return m_nIndex; }

    const wchar_t* GetName() const;
    const wchar_t* GetText() const;
    XmlNodeHandle GetFirstChild() const;
    XmlNodeHandle GetNextSibling() const;
    bool HasChildren() const;
    bool HasNextSibling() const;

    int GetAttributeCount() const;
    bool HasAttributes() const;
    const wchar_t* GetAttributeName(int index) const;
    const wchar_t* GetAttributeValue(int index) const;
    // Value of the first attribute with exactly this name, or the empty text.
    const wchar_t* GetAttribute(const wchar_t* name) const;
    bool HasAttribute(const wchar_t* name) const;

private:
    void BuildAttributeTable() const;
    int FindAttribute(const wchar_t* name) const;

    uint32_t m_nIndex;
    mutable int32_t m_nAttributeCount;
    mutable uint32_t m_aAttributes[kMaxAttributes][2];
    const XmlDocument* m_pDocument;
};
