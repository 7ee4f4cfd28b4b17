// The SkinMenu and SkinMenuItem elements. SkinMenu stands for one skinned popup menu, a new
// one or an existing menu a document is loaded into, and sets the menu's look; SkinMenuItem
// makes one menu item, styles it ("Normal." and "Over." prefixes for the two states) and, when
// its element ends, appends it to the menu of its parent element. Neither takes the common
// control attributes, and neither catches the skin library's exception: a failed image load
// ends the document build.
#pragma once

#include "DvlObject.h"

class CxSkinMenu;
class CxSkinMenuItem;

class CDvlMenu : public CDvlObject {
public:
    // pMenu: the IxSkinObject part of an existing CxSkinMenu; null makes a new menu.
    explicit CDvlMenu(IxSkinObject* pMenu);
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;

private:
    CxSkinMenu* GetMenu() const;
};

class CDvlMenuItem : public CDvlObject {
public:
    // Makes its item at once.
    CDvlMenuItem();
    int SetAttribute(const wchar_t* name, const wchar_t* value) override;
    // Adds the item to the parent's menu; an item under anything else is ignored.
    int EndElement() override;
    void EndChildren() override {}
    // An item that never joined a menu is deleted with its element.
    void Release() override;

private:
    CxSkinMenuItem* GetItem() const;
    bool m_bAdded = false;
};

// A menu element around an existing skin menu, or around a new one for null.
IDvlObject* CreateDvlMenuFor(IxSkinObject* pMenu);
IDvlObject* MakeDvlMenuItem();
