/*
 * Configures a skinned combo box from markup by looking attribute names up in a table of small
 * functions, and fills it with entries from child item elements. The combo element offers a name
 * to the common attributes before it searches the table. An item stores its texts as its
 * attributes arrive and hands them over in EndElement, which reaches the control through the
 * parent link. Attributes must therefore be set before the element ends, and the parent must
 * already have its control.
 */
#include "DvlComboBox.h"

#include "AppSetting.h"

#include "skin/SkinComboBox.h"
#include "skin/SkinDraw.h"

#include <functional>
#include <string>

namespace {

// One attribute of the table: how its value reads and what it calls.
struct ComboAttribute {
    // Matched exactly, case included, against the attribute name in the markup.
    const wchar_t* name;
    // Receives the raw value text; each entry does its own conversion, so one signature serves
    // paths, numbers, colours and words.
    std::function<void(IxSkinComboBox*, const std::wstring&)> apply;
};

std::wstring Path(const std::wstring& v) { return MakeSkinPath(v); }
int Integer(const std::wstring& v) { return ReadDvlInteger(v.c_str()); }

// Both row states get the same value.
template <class T>
void BothStates(IxSkinComboBox* p, void (IxSkinComboBox::*setter)(int, T), T value) {
    (p->*setter)(0, value);
    (p->*setter)(1, value);
}

// In the row setters the first number is the row state, 0 normal and 1 selected, so
// "Droplist.Background" colours normal rows. SetScrollButtonImage takes 1 for the top button or 0
// for the bottom one, then the state: 0 normal, 1 mouse over, 2 selected, 3 disabled.
// "ScrollButton.Top.Image.Disable" thus passes 1 and 3. "Droplist.DynamicWidth" is on for any word
// but "False"; "Item.Text.FontWeight" gives 1 for "Bold" and 0 for any other word. A new attribute
// needs one more entry here and no change in SetAttribute.
const ComboAttribute kComboAttributes[] = {
    {L"Image.Background", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelBkImage(Path(v)); }},
    {L"Label.Left", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelLeft(Integer(v)); }},
    {L"Label.Top", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelTop(Integer(v)); }},
    {L"Label.Width", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelWidth(Integer(v)); }},
    {L"Label.Height", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelHeight(Integer(v)); }},
    {L"Label.Text.Color", [](IxSkinComboBox* p, const std::wstring& v) { p->SetLabelTextColor(ParseColorValue(v)); }},
    {L"Dropbutton.Left", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonLeft(Integer(v)); }},
    {L"Dropbutton.Top", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonTop(Integer(v)); }},
    {L"Dropbutton.Width", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonWidth(Integer(v)); }},
    {L"Dropbutton.Height", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonHeight(Integer(v)); }},
    {L"Dropbutton.Image.Normal", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonNormalImage(Path(v)); }},
    {L"Dropbutton.Image.MouseOver", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonOverImage(Path(v)); }},
    {L"Dropbutton.Image.Selected",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonSelectedImage(Path(v)); }},
    {L"Dropbutton.Image.Disable",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropButtonDisableImage(Path(v)); }},
    {L"Droplist.Margin",
     [](IxSkinComboBox* p, const std::wstring& v) {
         // The RECT only carries four margins, one for each edge; it is not a position.
         const RECT r = ParseRect(v);
         p->SetDropListMargin(r.left, r.top, r.right, r.bottom);
     }},
    {L"Droplist.Width", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropListWidth(Integer(v)); }},
    {L"Droplist.DynamicWidth",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropListDynamicWidth(v == L"False" ? FALSE : TRUE); }},
    {L"Droplist.Height", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropListHeight(Integer(v)); }},
    {L"Droplist.Background", [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemBkColor(0, ParseColorValue(v)); }},
    {L"Droplist.Image.Background", [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropListBkImage(Path(v)); }},
    {L"Droplist.Image.BottomHeight",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetDropListBottomHeight(Integer(v)); }},
    {L"Item.Height", [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemHeight(Integer(v)); }},
    {L"Item.Image.Normal", [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemImage(0, Path(v)); }},
    {L"Item.Image.Selected", [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemImage(1, Path(v)); }},
    {L"Item.Background.Selected",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemBkColor(1, ParseColorValue(v)); }},
    {L"Item.Text.Color.Normal",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemTextColor(0, ParseColorValue(v)); }},
    {L"Item.Text.Color.Selected",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetItemTextColor(1, ParseColorValue(v)); }},
    {L"Item.Text.FontName",
     [](IxSkinComboBox* p, const std::wstring& v) {
         // Both states get the same face, so a row keeps its font when it becomes selected.
         p->SetItemFontName(0, v);
         p->SetItemFontName(1, v);
     }},
    {L"Item.Text.FontWeight",
     [](IxSkinComboBox* p, const std::wstring& v) { BothStates(p, &IxSkinComboBox::SetItemFontWeight, v == L"Bold" ? 1 : 0); }},
    {L"Item.Text.FontHeight",
     [](IxSkinComboBox* p, const std::wstring& v) {
         // The height is converted once and the result goes to both states.
         BothStates(p, &IxSkinComboBox::SetItemFontHeight, ReadDvlFontHeight(v.c_str()));
     }},
    {L"Scroll.Image.Background", [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollBkImage(Path(v)); }},
    {L"Scroll.Image.Thumb", [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollThumbImage(Path(v)); }},
    {L"ScrollButton.Top.Image.Normal",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 1, 0); }},
    {L"ScrollButton.Top.Image.MouseOver",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 1, 1); }},
    {L"ScrollButton.Top.Image.Selected",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 1, 2); }},
    {L"ScrollButton.Top.Image.Disable",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 1, 3); }},
    {L"ScrollButton.Bottom.Image.Normal",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 0, 0); }},
    {L"ScrollButton.Bottom.Image.MouseOver",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 0, 1); }},
    {L"ScrollButton.Bottom.Image.Selected",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 0, 2); }},
    {L"ScrollButton.Bottom.Image.Disable",
     [](IxSkinComboBox* p, const std::wstring& v) { p->SetScrollButtonImage(Path(v), 0, 3); }},
};

} // namespace

IDvlObject* MakeDvlComboBox() { return MakeDvlElement<CDvlComboBox>(); }
// An item makes no control, so the helper that creates one is not used.
IDvlObject* MakeDvlComboBoxItem() { return new CDvlComboBoxItem(); }

void CDvlComboBox::CreateControl() { m_pControl = static_cast<CxSkinObject*>(new CxSkinComboBox()); }

int CDvlComboBox::SetAttribute(const wchar_t* name, const wchar_t* value) {
    const int r = CDvlObject::SetAttribute(name, value);
    // A non-zero answer from the common attributes ends the search, so a table entry with a name
    // they handle would not be reached.
    if (r != 0) {
        return r;
    }
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(m_pControl);
    if (pCombo == nullptr || name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    for (const ComboAttribute& attribute : kComboAttributes) {
        if (n == attribute.name) {
            GuardSetter([&] { attribute.apply(pCombo, v); });
            break;
        }
    }
    // Matched or not, a name with a value answers 1, and so does one whose setter failed. The
    // result cannot be used to tell whether the attribute is known.
    return 1;
}

// The base class is not asked, since an item has no control for the common attributes to act on.
int CDvlComboBoxItem::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr || IsEmptyValue(value)) {
        return 1;
    }
    const std::wstring n = name;
    if (n == L"Name") {
        m_strName = value;
    } else if (n == L"Content") {
        // Content is the text of the entry, so a language key is resolved; Name is kept as written
        // because it becomes the entry's value.
        m_strContent = ResolveLanguageText(value);
    }
    return 1;
}

int CDvlComboBoxItem::EndElement() {
    if (m_pParent == nullptr) {
        return 1;
    }
    // Gives null for a parent without a control as well as for one whose control is something
    // else.
    auto* pCombo = dynamic_cast<IxSkinComboBox*>(m_pParent->GetControl());
    if (pCombo == nullptr) {
        return 1;
    }
    const int index = pCombo->AddString(m_strContent);
    // An index of -1 means there is no row to give a value to. An item without a Name gets an
    // empty value.
    if (index != -1) {
        pCombo->SetItemValue(index, m_strName);
    }
    return 1;
}
