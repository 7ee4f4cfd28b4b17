// CxSkinMenu: the skinned popup menu, a top-most layered dialog of its own that draws a column
// of CxSkinMenuItem entries on a box with a pointer arrow toward the point it opened at. It
// highlights the item under the mouse with a fade, opens sub-menus beside their items, hides
// on a choice, a click outside or deactivation, and reports every hide to its listener: the
// attached handler's menu part, else the fallback listener.
//
// CxSkinMenuItem: one entry (text, content image, check mark, sub-menu arrow or separator),
// not a layer: the menu measures it, gives it its rectangle and has it draw itself.
#pragma once

#include "SkinDialog.h"
#include "SkinListener.h"
#include "SkinObject.h"

#include <string>
#include <vector>

namespace Gdiplus {
class Font;
class Image;
} // namespace Gdiplus

class CxSkinMenu;

constexpr int SKIN_MENU_SEPARATOR = 0x800;
constexpr int SKIN_MENU_GRAYED = 0x1;
constexpr int SKIN_MENU_DISABLED = 0x2;
constexpr int SKIN_MENU_CHECKED = 0x8;
constexpr UINT IDT_MENU_FADE = 10;

class IxSkinMenuItem {
public:
    virtual void SetFlags(int nFlags) = 0;
    virtual void SetName(const std::wstring& name) = 0;
    virtual void SetText(const std::wstring& text) = 0;
    virtual void SetHeight(int nHeight) = 0;
    virtual void SetTitleWidth(int nWidth) = 0;
    virtual void SetSkipTitleDrawing(BOOL bSkip) = 0;
    virtual void SetDrawTextContent(BOOL bDraw) = 0;
    virtual void SetEffect(int nEffect) = 0;
    virtual void SetBackColor(int nState, Gdiplus::ARGB colour) = 0;
    virtual void SetTextColor(int nState, Gdiplus::ARGB colour) = 0;
    virtual void SetFontName(int nState, const std::wstring& name) = 0;
    virtual void SetFontStyle(int nState, int nStyle) = 0;
    virtual void SetFontHeight(int nState, int nHeight) = 0;
    virtual void SetItemContentImage(int nState, const std::wstring& path) = 0;
    virtual void SetItemBackgroundImage(int nState, const std::wstring& path) = 0;
    virtual void SetIconImage(const std::wstring& path) = 0;
    virtual void SetCheckImage(const std::wstring& path) = 0;
    virtual void SetSubMenuImage(const std::wstring& path) = 0;
    virtual void SetSeparatorImage(const std::wstring& path) = 0;
    virtual void SetSubMenu(CxSkinMenu* pMenu) = 0;
    virtual int Measure(CDC* pDC) = 0;
    virtual void Draw(CDC* pDC, BOOL bHover) = 0;
    virtual void SetRect(POINT position, SIZE size) = 0;
    virtual int GetHeight() = 0;
    virtual void GetRect(RECT* lpRect) = 0;
    virtual std::wstring GetToolTip() = 0;
    virtual int GetID() = 0;
    virtual std::wstring GetName() = 0;
    virtual CxSkinMenu* GetSubMenu() = 0;
    virtual BOOL HitTest(POINT pt) = 0;
    virtual BOOL HoverTest(POINT pt) = 0;
    virtual BOOL HasToolTip() = 0;
    virtual void DrawGlow(CDC* pDC) = 0;
    virtual void SetGlowColor(Gdiplus::ARGB colour) = 0;

protected:
    virtual ~IxSkinMenuItem() = default;
};

class CxSkinMenuItem : public CxSkinObject, public IxSkinMenuItem {
public:
    CxSkinMenuItem();
    ~CxSkinMenuItem() override;

    BOOL Create() override { return TRUE; }
    std::wstring GetTypeName() override { return L"SkinMenuItem"; }
    void SetID(UINT nID) override { m_nID = static_cast<int>(nID); }
    void SetOwner(IxSkinObject* pOwner) { m_pOwner = pOwner; }
    void SetOwnerMenu(CxSkinMenu* pMenu) { m_pOwnerMenu = pMenu; }
    IxSkinObject* GetOwner() const { return m_pOwner; }

    void SetFlags(int nFlags) override { m_nFlags = nFlags; }
    int GetFlags() const { return m_nFlags; }
    int GetEffect() const { return m_nEffect; }
    void SetName(const std::wstring& name) override { m_strName = name; }
    void SetText(const std::wstring& text) override { m_strText = text; }
    void SetHeight(int nHeight) override { m_nHeight = nHeight; }
    void SetTitleWidth(int nWidth) override { m_nTitleWidth = nWidth; }
    void SetSkipTitleDrawing(BOOL bSkip) override { m_bSkipTitle = bSkip; }
    void SetDrawTextContent(BOOL bDraw) override { m_bDrawText = bDraw; }
    void SetEffect(int nEffect) override { m_nEffect = nEffect; }
    void SetBackColor(int nState, Gdiplus::ARGB colour) override;
    void SetTextColor(int nState, Gdiplus::ARGB colour) override;
    void SetFontName(int nState, const std::wstring& name) override;
    void SetFontStyle(int nState, int nStyle) override;
    void SetFontHeight(int nState, int nHeight) override;
    // An empty path changes nothing; a file that gives no image throws CxSkinControlsException.
    void SetItemContentImage(int nState, const std::wstring& path) override;
    void SetItemBackgroundImage(int nState, const std::wstring& path) override;
    void SetIconImage(const std::wstring& path) override { LoadImage(2, path); }
    void SetCheckImage(const std::wstring& path) override { LoadImage(3, path); }
    void SetSubMenuImage(const std::wstring& path) override { LoadImage(4, path); }
    void SetSeparatorImage(const std::wstring& path) override { LoadImage(0, path); }
    // The image the "Image" hover effect stretches over a hovered item.
    void SetHoverImage(const std::wstring& path) { LoadImage(1, path); }
    // Owned from now on; it reports to the owning menu's handler.
    void SetSubMenu(CxSkinMenu* pMenu) override;
    // Title width + 10 + the wider of the text in the normal and hover fonts, plus the
    // normal content image's width + 4. Null: measured on the desktop's DC.
    int Measure(CDC* pDC) override;
    void Draw(CDC* pDC, BOOL bHover) override;
    void SetRect(POINT position, SIZE size) override {
        m_position = position;
        m_size = size;
    }
    int GetHeight() override;
    void GetRect(RECT* lpRect) override;
    std::wstring GetToolTip() override;
    int GetID() override { return m_nFlags == SKIN_MENU_SEPARATOR ? 0 : m_nID; }
    std::wstring GetName() override { return m_strName; }
    CxSkinMenu* GetSubMenu() override { return m_pSubMenu; }
    // Selectable (no separator, grayed or disabled flag, height above 0) and pt inside.
    BOOL HitTest(POINT pt) override;
    BOOL HoverTest(POINT pt) override;
    BOOL HasToolTip() override { return m_bTextClipped; }
    void DrawGlow(CDC* pDC) override;
    void SetGlowColor(Gdiplus::ARGB colour) override { m_glowColour = colour; }

private:
    struct StateRecord {
        std::wstring fontName;
        int fontStyle = 0;
        int fontHeight = 9;
        Gdiplus::ARGB textColour = 0xFF000000;
        Gdiplus::ARGB backColour = 0xFF000000;
        const Gdiplus::Font* font = nullptr; // shared (SkinFont)
        Gdiplus::Image* contentImage = nullptr;
        Gdiplus::Image* backgroundImage = nullptr;
    };
    StateRecord* Record(int nState);
    void LoadImage(int nIndex, const std::wstring& path);
    void LoadRecordImage(Gdiplus::Image** ppImage, const std::wstring& path);
    void MakeFont(int nState);
    Gdiplus::Image* ContentImage() const;

    POINT m_position{0, 0};
    SIZE m_size{0, 0};
    BOOL m_bHover = FALSE;
    BOOL m_bTextClipped = FALSE;
    int m_nEffect = 0;
    int m_nID = 0;
    std::wstring m_strName;
    int m_nFlags = 0;
    std::wstring m_strText;
    int m_nHeight = 24;
    int m_nTitleWidth = 24;
    BOOL m_bSkipTitle = FALSE;
    BOOL m_bDrawText = TRUE;
    StateRecord m_records[3];
    Gdiplus::Image* m_pImages[5] = {};
    CxSkinMenu* m_pSubMenu = nullptr;
    IxSkinObject* m_pOwner = nullptr;
    CxSkinMenu* m_pOwnerMenu = nullptr;
    Gdiplus::ARGB m_glowColour = 0x3C288CF0;
};

class IxSkinMenu {
public:
    virtual void AddItem(CxSkinMenuItem* pItem) = 0;
    virtual IxSkinMenuItem* GetItem(int nIndex) = 0;
    virtual void RemoveItem(int nIndex) = 0;
    virtual void EnableItem(const std::wstring& name, BOOL bEnable) = 0;
    virtual void SetBackgroundColor(Gdiplus::ARGB colour) = 0;
    virtual void SetBackgroundImage(const wchar_t* lpszPath) = 0;
    virtual void SetTrackingOffset(int x, int y) = 0;
    virtual void SetBackgroundMargin(int left, int top, int right, int bottom) = 0;
    virtual void SetItemMargin(int left, int top, int right, int bottom) = 0;
    virtual void SetMaxWidth(int nWidth) = 0;
    virtual void SetDynamicWidth(BOOL bDynamic) = 0;
    virtual void SetName(const wchar_t* lpszName) = 0;
    virtual void SetTrackingAlign(int nAlign) = 0;
    // Lays out, shapes, places and shows the menu at the screen point; FALSE without items.
    virtual BOOL TrackPopupMenu(int x, int y) = 0;

protected:
    virtual ~IxSkinMenu() = default;
};

class CxSkinMenu : public CxSkinDialog, public IxSkinMenu {
public:
    CxSkinMenu();
    explicit CxSkinMenu(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CxSkinMenu() override;

    std::wstring GetTypeName() override { return L"SkinMenu"; }
    // The parent must be a menu: it becomes this sub-menu's parent menu. Anything else clears it.
    void SetParent(IxSkinObject* pParent) override;

    void AddItem(CxSkinMenuItem* pItem) override;
    IxSkinMenuItem* GetItem(int nIndex) override;
    void RemoveItem(int nIndex) override;
    void EnableItem(const std::wstring& name, BOOL bEnable) override;
    void SetBackgroundColor(Gdiplus::ARGB colour) override { m_backgroundColour = colour; }
    Gdiplus::ARGB GetEmptyBackgroundColour() const override { return m_backgroundColour; }
    void SetBackgroundImage(const wchar_t* lpszPath) override { CLayerDialog::SetBackgroundImage(lpszPath); }
    void SetTrackingOffset(int x, int y) override { m_trackingOffset = POINT{x, y}; }
    void SetBackgroundMargin(int left, int top, int right, int bottom) override {
        m_backgroundMargin = RECT{left, top, right, bottom};
    }
    void SetItemMargin(int left, int top, int right, int bottom) override;
    void SetMaxWidth(int nWidth) override { m_nMaxWidth = nWidth; }
    void SetDynamicWidth(BOOL bDynamic) override { m_bDynamicWidth = bDynamic; }
    void SetName(const wchar_t* lpszName) override { m_strName = lpszName != nullptr ? lpszName : L""; }
    void SetTrackingAlign(int nAlign) override;
    BOOL TrackPopupMenu(int x, int y) override;

    void SetBorderWidth(int nWidth) { m_nBorderWidth = nWidth; }
    void SetBorderColor(Gdiplus::ARGB colour) { m_borderColour = colour; }
    // Written directly by the owner; used when no handler is attached.
    void SetParentMenu(CxSkinMenu* pMenu) { m_pParentMenu = pMenu; }
    void SetFallbackListener(IxSkinMenuListener* pListener) { m_pFallbackListener = pListener; }

    void Draw(CDC* pDC, const RECT* lpClip) override;

    // TRUE when pItem is one of this menu's items now.
    BOOL HasItem(const IxSkinMenuItem* pItem) const;
    int GetItemCount() const { return static_cast<int>(m_items.size()); }
    int GetHoverIndex() const { return m_nHoverIndex; }
    int GetFadeTick() const { return m_nFadeTick; }
    int GetToolTipCount() const { return m_nToolTipCount; }
    RECT GetItemsRect() const { return m_itemsRect; }
    SIZE GetTotalSize() const { return SIZE{m_nTotalWidth, m_nTotalHeight}; }
    int GetContentWidth() const { return m_nContentWidth; }
    CxSkinMenu* GetParentMenu() const { return m_pParentMenu; }
    CxSkinMenu* GetOpenSubMenu() const { return m_pOpenSubMenu; }
    const std::wstring& GetMenuName() const { return m_strName; }
    // The eight points of the last background shape, in window coordinates.
    const std::vector<POINT>& GetShape() const { return m_shape; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Init();
    void OnMenuMouseMove(POINT pt);
    void OnFadeTimer();
    void OnMenuLButtonUp(POINT pt);
    void OnMenuShowWindow(BOOL bShow);
    IxSkinMenuListener* Listener();

    std::wstring m_strName;
    IxSkinMenuListener* m_pFallbackListener = nullptr;
    int m_nTrackingAlign = 0;
    Gdiplus::ARGB m_backgroundColour = 0xFFFFFFFF;
    POINT m_trackingOffset{0, 0};
    RECT m_itemMargin{0, 0, 0, 0};
    RECT m_itemMarginAsSet{0, 0, 0, 0};
    RECT m_backgroundMargin{0, 0, 0, 0};
    int m_nMaxWidth = 0;
    BOOL m_bDynamicWidth = TRUE;
    RECT m_itemsRect{0, 0, 0, 0};
    int m_nTotalWidth = 0;
    int m_nTotalHeight = 0;
    int m_nContentWidth = 0;
    CxSkinMenu* m_pParentMenu = nullptr;
    CxSkinMenu* m_pOpenSubMenu = nullptr;
    int m_nHoverIndex = -1;
    int m_nFadeTick = 0;
    int m_nToolTipCount = 0;
    int m_nBorderWidth = 2;
    Gdiplus::ARGB m_borderColour = 0xFFD3D3D3;
    CxSkinMenuItem* m_pChosenItem = nullptr;
    std::vector<CxSkinMenuItem*> m_items;
    std::vector<POINT> m_shape;
};
