// Mutable XML element tree: name, text, ordered attributes and owned children.
#pragma once

#include <string>
#include <utility>
#include <vector>

class IXmlObject {
public:
    virtual int Init(const wchar_t* name, IXmlObject* parent) = 0;
    // Releases the children, then deletes the object.
    virtual int Release() = 0;
    // Takes ownership of the child; the child's parent is the one given to its Init.
    virtual int AddChild(IXmlObject* child) = 0;
    // Replaces the value of an attribute of exactly this name, or appends the pair.
    virtual int SetAttribute(const wchar_t* name, const wchar_t* value) = 0;
    // The tree builder has added the element's attributes and all its children.
    virtual int EndElement() = 0;
    virtual std::wstring GetName() const = 0;
    virtual std::wstring GetText() const = 0;
    virtual bool SetText(const wchar_t* text) = 0;
    virtual int GetChildCount() const = 0;
    virtual IXmlObject* GetParent() const = 0;
    // Number of ancestors: 0 for a root.
    virtual int GetDepth() const = 0;
    // Throws std::out_of_range for an index outside the children.
    virtual IXmlObject* GetChildAt(int index) const = 0;
    virtual int GetAttributeCount() const = 0;
    // Throws std::out_of_range for an index outside the attributes.
    virtual int GetAttributeAt(int index, std::wstring& name, std::wstring& value) const = 0;
    // False, and `value` untouched, when there is no attribute of exactly this name.
    virtual bool GetAttribute(const std::wstring& name, std::wstring& value) const = 0;

protected:
    ~IXmlObject() = default;
};

class CXmlObject : public IXmlObject {
public:
    CXmlObject() = default;
    CXmlObject(const CXmlObject&) = delete;
    CXmlObject& operator=(const CXmlObject&) = delete;

    int Init(const wchar_t* name, IXmlObject* parent) override;
    int Release() override;
    int AddChild(IXmlObject* child) override;
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    int EndElement() override;
    std::wstring GetName() const override;
    std::wstring GetText() const override;
    bool SetText(const wchar_t* text) override;
    int GetChildCount() const override;
    IXmlObject* GetParent() const override;
    int GetDepth() const override;
    IXmlObject* GetChildAt(int index) const override;
    int GetAttributeCount() const override;
    int GetAttributeAt(int index, std::wstring& name, std::wstring& value) const override;
    bool GetAttribute(const std::wstring& name, std::wstring& value) const override;

protected:
    virtual ~CXmlObject() = default;

private:
    std::wstring m_strName;
    std::wstring m_strText;
    IXmlObject* m_pParent = nullptr;
    std::vector<IXmlObject*> m_children;
    std::vector<std::pair<std::wstring, std::wstring>> m_attributes;
};

// The element class that the XML store hands out.
class CProfileObject : public CXmlObject {
public:
    int EndElement() override;

protected:
    ~CProfileObject() override = default;
};
