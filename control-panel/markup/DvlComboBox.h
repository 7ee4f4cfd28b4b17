// The ComboBox and ComboBoxItem elements. ComboBox makes one skinned combo box and turns its
// label, drop button, drop list, row and scroll bar attributes into calls on the combo box;
// each setter is guarded, so an image that does not load drops only that attribute.
// ComboBoxItem makes no control: when its element ends it appends one entry (its "Content",
// with "Name" as the entry's value) to the combo box of its parent element.
#pragma once

#include "DvlObject.h"

class CDvlComboBox : public CDvlObject {
public:
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // A new combo box with its defaults.
    void CreateControl() override;
};

class CDvlComboBoxItem : public CDvlObject {
public:
    // "Name" and "Content" (language keys resolved); always 1.
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // Adds the entry to the parent's combo box; an item under anything else is ignored.
    int EndElement() override;
    void EndChildren() override {}
    // Links to the parent element only; the item has no control.
    void SetParent(IDvlObject* pParent) override { LinkToParent(pParent); }

    const std::wstring& GetItemName() const { return m_strName; }
    const std::wstring& GetContent() const { return m_strContent; }

private:
    std::wstring m_strName;
    std::wstring m_strContent;
};

IDvlObject* MakeDvlComboBox();
IDvlObject* MakeDvlComboBoxItem();
