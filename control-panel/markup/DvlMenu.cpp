/*
 * Builds skin menus from markup: one element class drives a menu, the other a menu item.
 * Attributes go straight to the control's setters, without the common attribute handling of
 * CDvlObject. When an item element ends, it is given its owner and added to the menu of its parent
 * element. From then on the item element no longer deletes its control; an item that was never
 * added is deleted in Release.
 */
#include "DvlMenu.h"

#include "AppSetting.h"

#include "skin/SkinDraw.h"
#include "skin/SkinMenu.h"

#include <string>

IDvlObject* CreateDvlMenuFor(IxSkinObject* pMenu) { return new CDvlMenu(pMenu); }
IDvlObject* MakeDvlMenuItem() { return new CDvlMenuItem(); }

CDvlMenu::CDvlMenu(IxSkinObject* pMenu) {
    // An existing menu is wrapped as it is; without one a new menu is made. If the object passed
    // in is not a CxSkinMenu, GetMenu answers null and SetAttribute applies nothing.
    m_pControl = pMenu != nullptr ? pMenu : static_cast<CxSkinObject*>(new CxSkinMenu());
}

CxSkinMenu* CDvlMenu::GetMenu() const { return dynamic_cast<CxSkinMenu*>(m_pControl); }

int CDvlMenu::SetAttribute(const wchar_t* name, const wchar_t* value) {
    CxSkinMenu* pControl = GetMenu();
    if (pControl == nullptr || name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    IxSkinMenu* pMenu = pControl;
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"Background") {
        pMenu->SetBackgroundColor(ParseColorValue(v));
    } else if (n == L"Image.Background") {
        pMenu->SetBackgroundImage(MakeSkinPath(v).c_str());
    } else if (n == L"Margin.Background") {
        // The four numbers are used as left, top, right and bottom margins, not as the corners of
        // an area.
        const RECT r = ParseRect(v);
        pMenu->SetBackgroundMargin(r.left, r.top, r.right, r.bottom);
    } else if (n == L"Margin.Item") {
        const RECT r = ParseRect(v);
        pMenu->SetItemMargin(r.left, r.top, r.right, r.bottom);
    } else if (n == L"MaxWidth") {
        pMenu->SetMaxWidth(ReadDvlInteger(value));
    } else if (n == L"DynamicWidth") {
        pMenu->SetDynamicWidth(v == L"True" ? TRUE : FALSE);
    } else if (n == L"TrackingAlign") {
        // Case matters: "TOP" gives 1, while "Top" gives 0 like any other value.
        pMenu->SetTrackingAlign(v == L"TOP" ? 1 : 0);
    } else if (n == L"TrackingOffset") {
        const POINT pt = ParsePoint(v);
        pMenu->SetTrackingOffset(pt.x, pt.y);
    } else if (n == L"Opacity") {
        // Markup opacity runs from 0 to 1 and is clamped to that, while the value passed on runs
        // the other way from 100 to 0. "0.75" becomes 100 - 75 = 25, "1" becomes 0, and "3" is
        // clamped to 1 and also becomes 0. The clamp also keeps the result from going negative
        // before the cast to UINT.
        const double o = ClampDouble(ReadDvlNumber(value), 0.0, 1.0);
        static_cast<IxSkinDialog*>(pControl)->SetOpacity(static_cast<UINT>(100.0 - o * 100.0), FALSE);
    } else if (n == L"Border") {
        pControl->SetBorderWidth(ReadDvlInteger(value));
    } else if (n == L"Border.Color") {
        pControl->SetBorderColor(ParseColorValue(v));
    }
    return 1;
}

CDvlMenuItem::CDvlMenuItem() { m_pControl = static_cast<CxSkinObject*>(new CxSkinMenuItem()); }

CxSkinMenuItem* CDvlMenuItem::GetItem() const { return dynamic_cast<CxSkinMenuItem*>(m_pControl); }

namespace {

// "Flags": the first of the words found decides; none found makes no call.
void ApplyFlags(IxSkinMenuItem* pItem, const std::wstring& v) {
    // The order of the tests decides, not the order in the text: "Disabled,Checked" sets the
    // checked flag alone.
    if (v.find(L"Separator") != std::wstring::npos) {
        pItem->SetFlags(SKIN_MENU_SEPARATOR);
    } else if (v.find(L"Checked") != std::wstring::npos) {
        pItem->SetFlags(SKIN_MENU_CHECKED);
    } else if (v.find(L"Disabled") != std::wstring::npos) {
        pItem->SetFlags(SKIN_MENU_DISABLED);
    }
}

// An attribute of one state record; false for a name the state table does not know.
bool ApplyStateAttribute(IxSkinMenuItem* pItem, int nState, const std::wstring& n, const std::wstring& v) {
    if (n == L"Background") {
        pItem->SetBackColor(nState, ParseColorValue(v));
    } else if (n == L"Image.Background") {
        pItem->SetItemBackgroundImage(nState, MakeSkinPath(v));
    } else if (n == L"Image.Content") {
        pItem->SetItemContentImage(nState, MakeSkinPath(v));
    } else if (n == L"Text.Foreground") {
        pItem->SetTextColor(nState, ParseColorValue(v));
    } else if (n == L"Text.FontName") {
        pItem->SetFontName(nState, v);
    } else if (n == L"Text.FontWeight") {
        // Exactly "Bold" gives 1; any other weight gives 0.
        pItem->SetFontStyle(nState, v == L"Bold" ? 1 : 0);
    } else if (n == L"Text.FontHeight") {
        pItem->SetFontHeight(nState, ReadDvlFontHeight(v.c_str()));
    } else if (n == L"LightColor") {
        // The glow colour has no state, so "Normal.LightColor" and "Over.LightColor" set the same
        // value and the later one stays.
        pItem->SetGlowColor(ParseColorValue(v));
    } else {
        return false;
    }
    return true;
}

} // namespace

int CDvlMenuItem::SetAttribute(const wchar_t* name, const wchar_t* value) {
    CxSkinMenuItem* pControl = GetItem();
    if (pControl == nullptr || name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    IxSkinMenuItem* pItem = pControl;
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"Name") {
        pItem->SetName(v);
    } else if (n == L"Flags") {
        ApplyFlags(pItem, v);
    } else if (n == L"Content") {
        pItem->SetText(ResolveLanguageText(v));
    } else if (n == L"Height") {
        pItem->SetHeight(ReadDvlInteger(value));
    } else if (n == L"TitleWidth") {
        pItem->SetTitleWidth(ReadDvlInteger(value));
    } else if (n == L"SkipTitleDrawing") {
        pItem->SetSkipTitleDrawing(v == L"True" ? TRUE : FALSE);
    } else if (n == L"DrawTextContent") {
        pItem->SetDrawTextContent(v == L"True" ? TRUE : FALSE);
    } else if (n == L"Effect") {
        // "Image" is 1, "ColorMasking" is 2, and any other value that is not empty is 3.
        pItem->SetEffect(v == L"Image" ? 1 : (v == L"ColorMasking" ? 2 : 3));
    } else if (n == L"Image.Icon") {
        pItem->SetIconImage(MakeSkinPath(v));
    } else if (n == L"Image.Check") {
        pItem->SetCheckImage(MakeSkinPath(v));
    } else if (n == L"Image.SubMenu") {
        pItem->SetSubMenuImage(MakeSkinPath(v));
    } else if (n == L"Image.Separator") {
        pItem->SetSeparatorImage(MakeSkinPath(v));
    } else {
        // The names without a state have been tried by now. "Over.Text.Foreground" is split into
        // state 1 and "Text.Foreground".
        const std::wstring normal = L"Normal.";
        const std::wstring over = L"Over.";
        if (n.compare(0, normal.size(), normal) == 0) {
            ApplyStateAttribute(pItem, 0, n.substr(normal.size()), v);
        } else if (n.compare(0, over.size(), over) == 0) {
            ApplyStateAttribute(pItem, 1, n.substr(over.size()), v);
        } else {
            return 0;
        }
    }
    return 1;
}

int CDvlMenuItem::EndElement() {
    CxSkinMenuItem* pItem = GetItem();
    // The m_bAdded test keeps a second call from adding the same item to the menu twice.
    if (m_pParent == nullptr || pItem == nullptr || m_bAdded) {
        return 1;
    }
    auto* pMenu = dynamic_cast<CxSkinMenu*>(m_pParent->GetControl());
    // Under a parent that is not a menu the item stays unadded, so this element keeps it and
    // deletes it in Release.
    if (pMenu == nullptr) {
        return 1;
    }
    // The owner is set before the item is added, so the menu receives an item that already knows
    // it.
    pItem->SetOwner(static_cast<CxSkinObject*>(pMenu));
    static_cast<IxSkinMenu*>(pMenu)->AddItem(pItem);
    // Marks the handover: from here on Release leaves the item alone, and deleting it there as
    // well would leave the menu with a dangling pointer.
    m_bAdded = true;
    return 1;
}

void CDvlMenuItem::Release() {
    // Covers an item whose element never reached the end of EndElement, such as one in an
    // abandoned build. If there is no control, deleting null does nothing.
    if (!m_bAdded) {
        delete GetItem();
    }
    // Cleared before the base Release runs, so that it finds no control, whether the item was just
    // deleted or now belongs to the menu. It must stay after the delete, because GetItem reads
    // this field.
    m_pControl = nullptr;
    CDvlObject::Release();
}
