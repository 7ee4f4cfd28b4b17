// Element objects: one per element of a skin document, alive only while the document is
// built. Each creates (or wraps) one skin control, links it under its parent element's
// control and turns the markup attributes into setter calls.
//
// Adding an element kind:
//   1. Derive from CDvlObject (or from an element it extends). Override CreateControl to make
//      the control and store its IxSkinObject part in m_pControl; override SetAttribute in the
//      usual form:
//          int CDvlButton::SetAttribute(const wchar_t* name, const wchar_t* value) {
//              int r = CDvlObject::SetAttribute(name, value);
//              if (r != 0 || m_pControl == nullptr) return r;
//              if (IsEmptyValue(value)) return 0;
//              ... own names, exactly and in order; 1 on a match, else 0 ...
//          }
//      Setters that load images are guarded with GuardSetter where the element's kind says so.
//   2. Write its factory function with MakeDvlElement<T>() (construction, then CreateControl).
//   3. Put that function into its row of the element table in DvlElementFactory.cpp.
#pragma once

#include "DvlValues.h"

#include "skin/SkinControlsException.h"

#include <windows.h>

#include <string>
#include <vector>

class IxSkinObject;
class CxSkinCtrl;

class IDvlObject {
public:
    // Nonzero when the element knew the attribute.
    virtual int SetAttribute(const wchar_t* name, const wchar_t* value) = 0;
    // The attributes are complete: the control's skin-object Create runs.
    virtual int EndElement() = 0;
    // The whole document is complete (root only).
    virtual void EndChildren() = 0;
    virtual std::wstring GetTypeName() = 0;
    virtual void SetID(UINT nID) = 0;
    virtual void SetParent(IDvlObject* pParent) = 0;
    virtual IxSkinObject* GetControl() = 0;
    virtual IDvlObject* GetParent() = 0;
    virtual SIZE GetSize() = 0;
    // Releases the children (last first), unlinks from the parent and frees the element; the
    // control stays in its layer tree.
    virtual void Release() = 0;

protected:
    ~IDvlObject() = default;
};

class CDvlObject : public IDvlObject {
public:
    CDvlObject() = default;
    CDvlObject(const CDvlObject&) = delete;
    CDvlObject& operator=(const CDvlObject&) = delete;

    // The common attributes of every control.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    int EndElement() override;
    // A dialog root with a handler re-runs its Create; any other root's handler is refreshed.
    void EndChildren() override;
    std::wstring GetTypeName() override;
    void SetID(UINT nID) override;
    // Links the element and its control under the parent; nothing without a control.
    void SetParent(IDvlObject* pParent) override;
    IxSkinObject* GetControl() override { return m_pControl; }
    IDvlObject* GetParent() override { return m_pParent; }
    SIZE GetSize() override { return m_size; }
    void Release() override;

    // Makes the element's control; the base makes none.
    virtual void CreateControl() {}

    // Children in document order.
    int GetChildCount() const { return static_cast<int>(m_children.size()); }
    IDvlObject* GetChild(int nIndex) const;

protected:
    virtual ~CDvlObject() = default;

    // Appends to / removes the first entry of the children (elements linking themselves).
    void AddChild(IDvlObject* pChild);
    void RemoveChild(IDvlObject* pChild);
    // Stores the parent element and appends this element to its children.
    void LinkToParent(IDvlObject* pParent);
    // The control as a skin control; null when there is none or it is not one.
    CxSkinCtrl* GetSkinCtrl() const;

    std::vector<IDvlObject*> m_children;
    IDvlObject* m_pParent = nullptr;
    IxSkinObject* m_pControl = nullptr;
    SIZE m_size{0, 0};
};

// A new element of class T whose control is made at once.
template <class T>
IDvlObject* MakeDvlElement() {
    T* p = new T();
    p->CreateControl();
    return p;
}


// Runs a setter; a CxSkinControlsException it throws is deleted and reported as false, so only
// that attribute is dropped. Any other exception passes.
template <class F>
bool GuardSetter(F&& setter) {
    try {
        setter();
        return true;
    } catch (CxSkinControlsException* pException) {
        pException->Delete();
        return false;
    }
}
