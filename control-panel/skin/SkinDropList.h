// CxSkinDropList: the popup list of the combo box, a layered popup window of its own. It shows
// the items as rows, highlights one with the mouse or the Up and Down keys, scrolls with a
// vertical scroll bar (a slider between two repeat buttons) and the wheel, shows the full text
// of a clipped row as a tooltip, and hides when a click lands in the rows area, when another
// key reaches it or when it loses the focus. Every hide is reported to the combo box with
// OnComboSelChanged(L"", index): the row chosen, -1 for none, -2 when a key closed it.
//
// The combo box owns the list and clears its listener before the list's window goes, so a
// list closed while its owner is being destroyed reports to no one.
#pragma once

#include "SkinDialog.h"
#include "SkinListener.h"

#include "afx/afxctrl.h"

#include <string>
#include <vector>

namespace Gdiplus {
class Font;
class Image;
} // namespace Gdiplus

class CxSkinRepeatButton;
class CxSkinSlider;

constexpr UINT IDC_DROPLIST_SCROLL_UP = 1000;
constexpr UINT IDC_DROPLIST_SCROLL_DOWN = 1001;

// The look of the rows of one state (0 normal, 1 selected). The list owns the row images; the
// fonts are the shared ones of the style when the item was added. The items hold copies of the
// pointers.
struct DropListRowStyle {
    std::wstring fontFamily;
    int fontStyle = 0;
    int fontSize = 10;
    Gdiplus::ARGB backColour = 0xFF000000;
    Gdiplus::ARGB textColour = 0xFF000000;
    const Gdiplus::Font* font = nullptr; // shared (SkinFont)
    Gdiplus::Image* rowImage = nullptr;
};

struct DropListItem {
    POINT position{0, 0};
    SIZE size{0, 0}; // 0 by 0 while scrolled out
    std::wstring text;
    std::wstring value;
    LONGLONG data = 0;
    BOOL hot = FALSE;
    BOOL truncated = FALSE;
    DropListRowStyle styles[2];

    RECT GetRect() const { return RECT{position.x, position.y, position.x + size.cx, position.y + size.cy}; }
    // The row image stretched over the row, the text in its state's colour and font; then
    // truncated = the text is wider than the row.
    void Draw(CDC* pDC, BOOL bSelected);
    // The wider of the text in both fonts (a missing font counts 0), plus 1.
    int MeasureWidth(CDC* pDC);
    BOOL Contains(POINT pt) const;
    // TRUE only when the row has just become hot.
    BOOL UpdateHot(POINT pt);
};

class CxSkinDropList : public CxSkinDialog, public IxSkinSliderListener, public IxSkinButtonListener {
public:
    CxSkinDropList();
    ~CxSkinDropList() override;

    void SetListener(IxSkinComboBoxListener* pListener) { m_pListener = pListener; }
    IxSkinComboBoxListener* GetListener() const { return m_pListener; }

    // -1 when the item cannot be made.
    int AddItem(const std::wstring& text);
    // The new count, -1 for a bad index; the selection follows the items.
    int DeleteItem(int nIndex);
    void ClearItems();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    int GetCurSel() const { return m_nSelection; }
    // -1 or a valid index becomes the selection; anything else answers -1 and changes nothing.
    int SetCurSel(int nIndex);
    void GetItemText(int nIndex, std::wstring& text) const;
    std::wstring GetItemValue(int nIndex) const;
    int SetItemValue(int nIndex, const std::wstring& value);
    LONGLONG GetItemData(int nIndex) const;
    int SetItemData(int nIndex, LONGLONG data);
    // Height: rows of the items (3 without items) plus the top and bottom margins; width: the
    // widest row plus the side margins, 0 before the first item made the fonts.
    SIZE MeasureContent();
    int GetScrollBarWidth() const;

    // The setters throw CxSkinControlsException* for a file that gives no image.
    void SetBackgroundImage(const wchar_t* lpszPath) override;
    void SetBottomHeight(int nHeight) { m_nBottomHeight = nHeight; }
    void SetItemImage(int nState, const std::wstring& path);
    void SetMargins(int left, int top, int right, int bottom) { m_margins = RECT{left, top, right, bottom}; }
    void SetStyleBkColor(int nState, Gdiplus::ARGB colour);
    void SetStyleTextColor(int nState, Gdiplus::ARGB colour);
    void SetStyleFontName(int nState, const std::wstring& name);
    void SetStyleFontWeight(int nState, int nStyle);
    void SetStyleFontSize(int nState, int nSize);
    void SetRowHeight(int nHeight) { m_nRowHeight = nHeight; }
    void SetScrollBkImage(const std::wstring& path);
    void SetScrollThumbImage(const std::wstring& path);
    // top non-zero: the up button; state 0 normal, 1 over, 2 down, 3 disabled.
    void SetScrollButtonImage(const std::wstring& path, BOOL bTop, int nState);

    // The layer part: background, scroll bar and buttons, then the visible rows.
    void Draw(CDC* pDC, const RECT* lpClip) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // IxSkinSliderListener: the scroll bar moved.
    BOOL OnSliderChanged(const std::wstring& name, float fValue, int nFlag) override;
    // IxSkinButtonListener: the scroll buttons.
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnButtonRClick(const std::wstring&) override { return TRUE; }
    BOOL OnButtonDblClick(const std::wstring&) override { return TRUE; }
    BOOL OnButtonHover(const std::wstring&) override { return FALSE; }

    // Views for the combo box and for checks.
    int GetRowHeight() const { return m_nRowHeight; }
    int GetScrollOffset() const { return m_nScrollOffset; }
    int GetHotIndex() const { return m_nHotIndex; }
    int GetPressedIndex() const { return m_nPressedIndex; }
    RECT GetItemsRect() const { return m_itemsRect; }
    RECT GetMargins() const { return m_margins; }
    const DropListRowStyle& GetStyle(int nState) const { return m_styles[nState == 1 ? 1 : 0]; }
    const DropListItem* GetItem(int nIndex) const;
    CxSkinSlider* GetScrollBar() const { return m_pScrollBar; }
    CxSkinRepeatButton* GetScrollButton(BOOL bTop) const { return bTop ? m_pUpButton : m_pDownButton; }
    CToolTipCtrl& GetToolTipCtrl() { return m_toolTip; }
    int GetToolCount() const { return m_nToolCount; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    DropListRowStyle* Style(int nState);
    BOOL IsValidIndex(int nIndex) const { return nIndex >= 0 && nIndex < GetCount(); }
    void OnOpen();
    void OnClose();
    void Layout();
    void PlaceScrollButton(CxSkinRepeatButton* pButton, const wchar_t* lpszName, UINT nId, const RECT& rect);
    void DrawListBackground(CDC* pDC, const RECT& client);
    void OnHotTrack(POINT pt);
    void OnChoose(POINT pt);
    void OnKey(UINT nChar);
    void OnWheel(short zDelta);
    void ScrollRow(BOOL bDown);
    void SetScrollOffset(int nOffset);
    int Overflow() const;
    void InvalidateItems();
    void ReleaseResources();

    IxSkinComboBoxListener* m_pListener = nullptr;
    std::wstring m_strBackgroundPath;
    std::wstring m_strScrollBkPath;
    std::wstring m_strScrollThumbPath;
    Gdiplus::Image* m_pScrollBkImage = nullptr;
    Gdiplus::Image* m_pScrollThumbImage = nullptr;
    CxSkinRepeatButton* m_pUpButton = nullptr;
    CxSkinRepeatButton* m_pDownButton = nullptr;
    int m_nBottomHeight = 0;
    DropListRowStyle m_styles[2];
    CToolTipCtrl m_toolTip;
    int m_nToolCount = 0;
    CxSkinSlider* m_pScrollBar = nullptr;
    RECT m_margins{0, 0, 0, 0};
    RECT m_itemsRect{0, 0, 0, 0};
    int m_nRowWidth = 0;
    int m_nRowHeight = 0;
    int m_nScrollOffset = 0;
    int m_nSelection = -1;
    int m_nPressedIndex = -1;
    int m_nHotIndex = -1;
    std::vector<DropListItem*> m_items;
    BOOL m_bResourcesOwned = TRUE;
};
