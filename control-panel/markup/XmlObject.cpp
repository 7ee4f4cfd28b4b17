/*
 * Stores one XML element as copied strings, attributes in insertion order and pointers to the
 * children it owns. The parent pointer is only a back reference set by Init; AddChild does not set
 * it, so a builder has to do both. Releasing the root frees the whole tree.
 */
#include "markup/XmlObject.h"

namespace {
inline const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }
}  // namespace

int CXmlObject::Init(const wchar_t* name, IXmlObject* parent) {
    m_strName = OrEmpty(name);
    m_pParent = parent;
    return 0;
}

// Nothing removes the object from its parent's list, so call this on a root or on an object not
// yet added; the parent would otherwise release it again.
int CXmlObject::Release() {
    for (IXmlObject* child : m_children) {
        child->Release();
    }
    m_children.clear();
    m_attributes.clear();
    delete this;
    return 1;
}

int CXmlObject::AddChild(IXmlObject* child) {
    m_children.push_back(child);
    return 1;
}

int CXmlObject::SetAttribute(const wchar_t* name, const wchar_t* value) {
    name = OrEmpty(name);
    value = OrEmpty(value);
    // A replaced attribute keeps its place: a=1, b=2, a=3 gives a=3, b=2.
    for (auto& attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            return 1;
        }
    }
    m_attributes.emplace_back(name, value);
    return 1;
}

int CXmlObject::EndElement() { return 0; }

std::wstring CXmlObject::GetName() const { return m_strName; }

std::wstring CXmlObject::GetText() const { return m_strText; }

bool CXmlObject::SetText(const wchar_t* text) {
    if (!text) {
        return false;
    }
    m_strText = text;
    return true;
}

int CXmlObject::GetChildCount() const { return static_cast<int>(m_children.size()); }

IXmlObject* CXmlObject::GetParent() const { return m_pParent; }

int CXmlObject::GetDepth() const {
    int depth = 0;
    // Walks up on each call, so a grandchild of the root gives 2.
    for (IXmlObject* p = m_pParent; p; p = p->GetParent()) {
        ++depth;
    }
    return depth;
}

IXmlObject* CXmlObject::GetChildAt(int index) const {
    // A negative index becomes a huge size_t, so at() throws for it as well.
    return m_children.at(static_cast<size_t>(index));
}

int CXmlObject::GetAttributeCount() const { return static_cast<int>(m_attributes.size()); }

int CXmlObject::GetAttributeAt(int index, std::wstring& name, std::wstring& value) const {
    const auto& attribute = m_attributes.at(static_cast<size_t>(index));
    name = attribute.first;
    value = attribute.second;
    return 1;
}

bool CXmlObject::GetAttribute(const std::wstring& name, std::wstring& value) const {
    for (const auto& attribute : m_attributes) {
        if (attribute.first == name) {
            value = attribute.second;
            return true;
        }
    }
    return false;
}

int CProfileObject::EndElement() { return 0; }
