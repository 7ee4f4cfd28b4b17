/*
 * Carries the behaviour that the elements of a skin document share: the tree links, the hand-over
 * to the wrapped control and the common attributes. An element keeps two trees in step, its own
 * parent and child lists and the parent link of its control, and SetParent joins both. Attribute
 * text is resolved, converted and held to its range here, then passed on as setter calls; the
 * return value tells a derived element whether the name was taken. Elements live on the heap and
 * end through Release, which takes the subtree with it and leaves the controls alone.
 */
#include "DvlObject.h"

#include "AppServices.h"
#include "AppSetting.h"

#include "skin/SkinControlsException.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinDraw.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cwchar>

namespace {

// One markup word with the cursor id and the flag that go together into SetCursor. The TRUE rows
// hold the standard Windows cursor ids, so id and flag must be changed as a pair.
struct CursorWord {
    const wchar_t* word;
    UINT id;
    BOOL system;
};

// Markup cursor words; any other word gives the arrow.
constexpr CursorWord kCursors[] = {
    {L"Arrow", 32512, TRUE},    {L"Hand", 32649, TRUE},     {L"Ibeam", 32513, TRUE},
    {L"Cross", 32515, TRUE},    {L"No", 32648, TRUE},       {L"SizeAll", 32646, TRUE},
    {L"SizeNESW", 32643, TRUE}, {L"SizeNS", 32645, TRUE},   {L"SizeNWSE", 32642, TRUE},
    {L"SizeWE", 32644, TRUE},   {L"UpArrow", 32516, TRUE},  {L"WaitCursor", 32514, TRUE},
    {L"SelectColorCursor", 129, FALSE}, {L"None", 301, FALSE},
};

// Sets or clears one font style bit from the current style.
void ApplyFontStyleBit(CxSkinCtrl* pCtrl, int nBit, bool bSet) {
    // Starts from the current style so that the other bits survive: style 1 with bit 2 set becomes
    // 3, and clearing bit 1 then leaves 2.
    int style = pCtrl->GetFontStyle();
    style = bSet ? (style | nBit) : (style & ~nBit);
    pCtrl->SetFontStyle(style);
}

} // namespace

// A negative index or one at or past the count gives null, so with two children index 2 is already
// outside.
IDvlObject* CDvlObject::GetChild(int nIndex) const {
    return nIndex >= 0 && nIndex < GetChildCount() ? m_children[static_cast<size_t>(nIndex)] : nullptr;
}

// Fills only the parent's side of the link; LinkToParent sets the child's m_pParent as well.
void CDvlObject::AddChild(IDvlObject* pChild) { m_children.push_back(pChild); }

// A child that is not in the list changes nothing; the others keep their order.
void CDvlObject::RemoveChild(IDvlObject* pChild) {
    auto it = std::find(m_children.begin(), m_children.end(), pChild);
    if (it != m_children.end()) {
        m_children.erase(it);
    }
}

// The cast needs every parent to be a CDvlObject. An earlier parent's list is not touched, so this
// is meant for an element that is not linked yet.
void CDvlObject::LinkToParent(IDvlObject* pParent) {
    m_pParent = pParent;
    if (pParent != nullptr) {
        static_cast<CDvlObject*>(pParent)->AddChild(this);
    }
}

CxSkinCtrl* CDvlObject::GetSkinCtrl() const { return dynamic_cast<CxSkinCtrl*>(m_pControl); }

// The type is the control's, not the element's; without a control it is empty and so never equals
// the "Dialog" that EndChildren looks for.
std::wstring CDvlObject::GetTypeName() { return m_pControl != nullptr ? m_pControl->GetTypeName() : std::wstring(); }

void CDvlObject::SetID(UINT nID) {
    if (m_pControl != nullptr) {
        m_pControl->SetID(nID);
    }
}

// Without a control the element is not linked either, so the parent's Release does not reach it. A
// null parent makes the element a root and clears the control's parent.
void CDvlObject::SetParent(IDvlObject* pParent) {
    if (m_pControl == nullptr) {
        return;
    }
    LinkToParent(pParent);
    m_pControl->SetParent(pParent != nullptr ? pParent->GetControl() : nullptr);
}

int CDvlObject::EndElement() {
    if (m_pControl != nullptr) {
        m_pControl->Create();
    }
    return 0;
}

void CDvlObject::EndChildren() {
    // The cast gives null for a missing control too, so one test covers no control, another kind
    // of object and no handler.
    auto* pObject = dynamic_cast<CxSkinObject*>(m_pControl);
    if (pObject == nullptr || pObject->GetHandler() == nullptr) {
        return;
    }
    if (GetTypeName() == L"Dialog") {
        m_pControl->Create();
    } else {
        pObject->GetHandler()->Refresh();
    }
}

// Leaves the parent's list first, because the parent's own loop expects its list to shrink. With
// children A and B, B goes first, then A. The element must come from new, and nothing may touch a
// member after the delete.
void CDvlObject::Release() {
    if (m_pParent != nullptr) {
        static_cast<CDvlObject*>(m_pParent)->RemoveChild(this);
        m_pParent = nullptr;
    }
    while (!m_children.empty()) {
        IDvlObject* pChild = m_children.back();
        // The child's Release edits m_children through RemoveChild, so the loop holds no iterator
        // and compares sizes instead. Afterwards pChild may be freed and is only compared as an
        // address.
        const size_t before = m_children.size();
        pChild->Release();
        // A child that did not unlink itself is dropped here, so the loop always ends.
        if (m_children.size() == before && !m_children.empty() && m_children.back() == pChild) {
            m_children.pop_back();
        }
    }
    m_children.shrink_to_fit();
    delete this;
}

int CDvlObject::SetAttribute(const wchar_t* name, const wchar_t* value) {
    CxSkinCtrl* pCtrl = GetSkinCtrl();
    // Returning 0 here lets a derived element go on to its own names.
    if (pCtrl == nullptr || name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    IxSkinCtrl* pSkin = pCtrl;

    if (n == L"Name") {
        pSkin->SetName(v);
    } else if (n == L"Left") {
        pSkin->SetLeft(ReadDvlInteger(value));
    } else if (n == L"Top") {
        pSkin->SetTop(ReadDvlInteger(value));
    } else if (n == L"Width" || n == L"Height") {
        const int size = ReadDvlInteger(value);
        // Zero is a valid size; a negative one is dropped but still counts as known. m_size
        // follows the accepted value for GetSize.
        if (size >= 0) {
            if (n == L"Width") {
                pSkin->SetWidth(size);
                m_size.cx = size;
            } else {
                pSkin->SetHeight(size);
                m_size.cy = size;
            }
        }
    } else if (n == L"Tooltip" || n == L"ToolTip") {
        std::wstring text = ResolveLanguageText(v);
        // Text that the lookup changed came from a language key, so the key is kept with the
        // control next to the resolved text.
        const bool fromKey = text != v;
        pSkin->SetToolTip(text);
        if (fromKey) {
            pCtrl->SetToolTipKey(v);
        }
    } else if (n == L"Tag") {
        pSkin->SetTag(ResolveLanguageText(v));
    } else if (n == L"Text") {
        std::wstring text = ResolveLanguageText(v);
        // Text that the lookup left as it was is no language key, and the control is told not to
        // localise it.
        const bool literal = text == v;
        pSkin->SetText(text);
        if (literal) {
            pCtrl->SetLocalisableText(FALSE);
        }
    } else if (n == L"Visibility") {
        pCtrl->SetVisible(v != L"Hidden", TRUE);
    } else if (n == L"Opacity") {
        const double o = ClampDouble(ReadDvlNumber(value), 0.0, 1.0);
        // The scale is turned round: markup 1 gives 0, 0 gives 100 and 0.25 gives 75.
        pSkin->SetOpacity(static_cast<int>(100.0 - o * 100.0));
    } else if (n == L"TransformOrigin") {
        std::vector<std::wstring> parts = SplitByDelimiters(v, L",");
        // Needs exactly two numbers, each held to 0 to 1: "0.5,1.5" gives 0.5 and 1.0.
        if (parts.size() == 2) {
            pCtrl->SetOrigin(ClampDouble(ParseNumber(parts[0]), 0.0, 1.0), ClampDouble(ParseNumber(parts[1]), 0.0, 1.0));
        }
    } else if (n == L"RotateAngle") {
        // Angles are cut off, not wrapped: -90 gives 0, not 270.
        pSkin->SetRotateAngle(ClampDouble(ReadDvlNumber(value), 0.0, 360.0), 0);
    } else if (n == L"ScaleX" || n == L"ScaleY") {
        double s = ReadDvlNumber(value);
        // Anything under 0.1, zero and negatives included, falls back to 1.0 and not to 0.1; 25
        // gives 10.
        s = s < 0.1 ? 1.0 : (s > 10.0 ? 10.0 : s);
        if (n == L"ScaleX") {
            pSkin->SetScaleX(s);
        } else {
            pSkin->SetScaleY(s);
        }
    } else if (n == L"SkewAngleX" || n == L"SkewAngleY") {
        // The setter gets a share of 45 degrees from -1 to 1: 9 gives 0.2, and 90 is cut to 45 and
        // gives 1.
        const int degrees = std::clamp(ReadDvlInteger(value), -45, 45);
        if (n == L"SkewAngleX") {
            pCtrl->SetSkewX(degrees / 45.0);
        } else {
            pCtrl->SetSkewY(degrees / 45.0);
        }
    } else if (n == L"Cursor") {
        UINT id = 32512;
        BOOL system = TRUE;
        for (const CursorWord& c : kCursors) {
            if (v == c.word) {
                id = c.id;
                system = c.system;
                break;
            }
        }
        pSkin->SetCursor(MAKEINTRESOURCEW(id), system);
    } else if (n == L"Background") {
        if (v == L"Transparent") {
            pCtrl->SetHasBackground(FALSE);
        } else {
            pSkin->SetBackground(ParseColorValue(v));
        }
    } else if (n == L"Foreground") {
        pSkin->SetForeground(ParseColorValue(v));
    } else if (n == L"DisableForeground") {
        pSkin->SetDisableForeground(ParseColorValue(v));
    } else if (n == L"FontFamily") {
        pSkin->SetFontFamily(v);
    } else if (n == L"FontSize") {
        pSkin->SetFontSize(static_cast<UINT>(ReadDvlFontHeight(value)));
    } else if (n == L"FontWeight") {
        // Any word but "Bold" clears the bit, so an element can undo the bold of a dictionary.
        ApplyFontStyleBit(pCtrl, 1, v == L"Bold");
    } else if (n == L"FontItalic") {
        ApplyFontStyleBit(pCtrl, 2, v == L"True");
    } else if (n == L"FontUnderline") {
        ApplyFontStyleBit(pCtrl, 4, v == L"True");
    } else if (n == L"Text.HorizontalAlignment") {
        // "Center" restores the control's own centring, which a dictionary's "Left" replaced.
        if (v == L"Left") {
            pSkin->SetTextHorizontalAlignment(0);
        } else if (v == L"Center") {
            pSkin->SetTextHorizontalAlignment(1);
        } else if (v == L"Right") {
            pSkin->SetTextHorizontalAlignment(2);
        }
    } else if (n == L"Text.VerticalAlignment") {
        if (v == L"Top") {
            pSkin->SetTextVerticalAlignment(0);
        } else if (v == L"Bottom") {
            pSkin->SetTextVerticalAlignment(2);
        }
    } else if (n == L"Freeze") {
        if (v == L"True") {
            pSkin->SetFreeze(1);
        }
    } else {
        return 0;
    }
    // A known name returns 1 even when its value was refused, so no derived element tries it
    // again.
    return 1;
}
