// CxSkinComboBox: the drop-down selection control. It draws a label (background image and the
// chosen item's text) and a drop button, and opens its drop list (CxSkinDropList, a popup
// window owned by the combo box's dialog) under itself. The list keeps the items and reports
// each closing; the combo box copies a chosen item's text into its label and tells its
// listener OnComboSelChanged(name, index) for real choices only.
//
// A click on the combo box (label or drop button) while the list is open closes the list
// through the focus loss and does not open it again.
#pragma once

#include "SkinCtrl.h"
#include "SkinListener.h"

#include <string>

namespace Gdiplus {
class Image;
}

class CxSkinButton;
class CxSkinDropList;

class IxSkinComboBox {
public:
    virtual int GetCount() = 0;
    virtual int GetCurSel() = 0;
    // -1 or a valid index; anything else answers -1 and changes nothing.
    virtual int SetCurSel(int nIndex, BOOL bRedraw) = 0;
    virtual void ResetContent() = 0;
    virtual int AddString(const std::wstring& text) = 0;
    // The new count, -1 for a bad index.
    virtual int DeleteString(int nIndex) = 0;
    virtual int SetItemValue(int nIndex, const std::wstring& value) = 0;
    virtual std::wstring GetItemValue(int nIndex) = 0;
    virtual LONGLONG GetItemData(int nIndex) = 0;
    virtual int SetItemData(int nIndex, LONGLONG data) = 0;
    virtual void GetLBText(int nIndex, std::wstring& text) = 0;
    virtual void SetLabelBkImage(const std::wstring& path) = 0;
    virtual void SetLabelBkColor(Gdiplus::ARGB colour) = 0;
    virtual void SetLabelTextColor(Gdiplus::ARGB colour) = 0;
    virtual void SetLabelRect(int x, int y, int nWidth, int nHeight) = 0;
    virtual void SetLabelLeft(int x) = 0;
    virtual void SetLabelTop(int y) = 0;
    virtual void SetLabelWidth(int nWidth) = 0;
    virtual void SetLabelHeight(int nHeight) = 0;
    virtual void SetDropButtonRect(const RECT& rect) = 0;
    virtual void SetDropButtonLeft(int x) = 0;
    virtual void SetDropButtonTop(int y) = 0;
    virtual void SetDropButtonWidth(int nWidth) = 0;
    virtual void SetDropButtonHeight(int nHeight) = 0;
    virtual void SetDropButtonNormalImage(const std::wstring& path) = 0;
    virtual void SetDropButtonSelectedImage(const std::wstring& path) = 0;
    virtual void SetDropButtonOverImage(const std::wstring& path) = 0;
    virtual void SetDropButtonDisableImage(const std::wstring& path) = 0;
    virtual void SetDropListWidth(int nWidth) = 0;
    virtual void SetDropListDynamicWidth(BOOL bDynamic) = 0;
    virtual void SetDropListHeight(int nHeight) = 0;
    virtual void SetItemHeight(int nHeight) = 0;
    virtual void SetDropListBkImage(const std::wstring& path) = 0;
    virtual void SetDropListBottomHeight(int nHeight) = 0;
    virtual void SetItemImage(int nState, const std::wstring& path) = 0;
    virtual void SetDropListMargin(int left, int top, int right, int bottom) = 0;
    virtual void SetItemBkColor(int nState, Gdiplus::ARGB colour) = 0;
    virtual void SetItemTextColor(int nState, Gdiplus::ARGB colour) = 0;
    virtual void SetItemFontName(int nState, const std::wstring& name) = 0;
    virtual void SetItemFontWeight(int nState, int nStyle) = 0;
    virtual void SetItemFontHeight(int nState, int nSize) = 0;
    virtual void SetScrollBkImage(const std::wstring& path) = 0;
    virtual void SetScrollThumbImage(const std::wstring& path) = 0;
    virtual void SetScrollButtonImage(const std::wstring& path, BOOL bTop, int nState) = 0;

protected:
    virtual ~IxSkinComboBox() = default;
};

class CxSkinComboBox : public CxSkinCtrl,
                       public IxSkinComboBox,
                       public IxSkinComboBoxListener,
                       public IxSkinButtonListener {
public:
    CxSkinComboBox();
    ~CxSkinComboBox() override;

    // Skin object: the layer, the drop button (id 100) under it, the listener and the tooltip.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnRButtonUp(UINT nFlags, POINT pt) override;

    // IxSkinComboBox
    int GetCount() override;
    int GetCurSel() override;
    int SetCurSel(int nIndex, BOOL bRedraw) override;
    void ResetContent() override;
    int AddString(const std::wstring& text) override;
    int DeleteString(int nIndex) override;
    int SetItemValue(int nIndex, const std::wstring& value) override;
    std::wstring GetItemValue(int nIndex) override;
    LONGLONG GetItemData(int nIndex) override;
    int SetItemData(int nIndex, LONGLONG data) override;
    void GetLBText(int nIndex, std::wstring& text) override;
    void SetLabelBkImage(const std::wstring& path) override;
    void SetLabelBkColor(Gdiplus::ARGB colour) override { SetBackground(colour); }
    void SetLabelTextColor(Gdiplus::ARGB colour) override { SetForeground(colour); }
    void SetLabelRect(int x, int y, int nWidth, int nHeight) override { m_rcLabel = RECT{x, y, x + nWidth, y + nHeight}; }
    void SetLabelLeft(int x) override;
    void SetLabelTop(int y) override;
    void SetLabelWidth(int nWidth) override { m_rcLabel.right = m_rcLabel.left + nWidth; }
    void SetLabelHeight(int nHeight) override { m_rcLabel.bottom = m_rcLabel.top + nHeight; }
    void SetDropButtonRect(const RECT& rect) override;
    void SetDropButtonLeft(int x) override;
    void SetDropButtonTop(int y) override;
    void SetDropButtonWidth(int nWidth) override;
    void SetDropButtonHeight(int nHeight) override;
    // An empty path throws "Drop Buttom Normal: Empty".
    void SetDropButtonNormalImage(const std::wstring& path) override;
    void SetDropButtonSelectedImage(const std::wstring& path) override;
    void SetDropButtonOverImage(const std::wstring& path) override;
    void SetDropButtonDisableImage(const std::wstring& path) override;
    void SetDropListWidth(int nWidth) override { m_nDropListWidth = nWidth; }
    void SetDropListDynamicWidth(BOOL bDynamic) override { m_bDynamicWidth = bDynamic; }
    void SetDropListHeight(int nHeight) override { m_nDropListMaxHeight = nHeight; }
    void SetItemHeight(int nHeight) override;
    // The maximum height becomes the image's height while it is 0.
    void SetDropListBkImage(const std::wstring& path) override;
    void SetDropListBottomHeight(int nHeight) override;
    void SetItemImage(int nState, const std::wstring& path) override;
    void SetDropListMargin(int left, int top, int right, int bottom) override;
    void SetItemBkColor(int nState, Gdiplus::ARGB colour) override;
    void SetItemTextColor(int nState, Gdiplus::ARGB colour) override;
    // The font setters change the combo box's own font first (the size setter throws above 200).
    void SetItemFontName(int nState, const std::wstring& name) override;
    void SetItemFontWeight(int nState, int nStyle) override;
    void SetItemFontHeight(int nState, int nSize) override;
    void SetScrollBkImage(const std::wstring& path) override;
    void SetScrollThumbImage(const std::wstring& path) override;
    void SetScrollButtonImage(const std::wstring& path, BOOL bTop, int nState) override;

    // The drop list's report (name empty): index >= 0 chosen, -1 none, -2 closed by a key.
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;

    // The drop button's listener: a click opens or closes the list.
    BOOL OnButtonClick(const std::wstring& name) override;
    BOOL OnButtonRClick(const std::wstring& name) override;
    BOOL OnButtonDblClick(const std::wstring& name) override;
    BOOL OnButtonHover(const std::wstring&) override { return FALSE; }

    // Opens the list under the combo box, or, while it is open, unchecks the drop button.
    void ShowDropList();

    // Views for the page code and checks.
    const std::wstring& GetLabelText() const { return m_strLabel; }
    RECT GetLabelRect() const { return m_rcLabel; }
    RECT GetDropButtonRect() const { return m_rcDropButton; }
    int GetDropListWidth() const { return m_nDropListWidth; }
    int GetDropListMaxHeight() const { return m_nDropListMaxHeight; }
    BOOL IsDropListDynamicWidth() const { return m_bDynamicWidth; }
    BOOL IsClosedByClick() const { return m_bClosedByClick; }
    CxSkinDropList* GetDropList() const { return m_pDropList; }
    CxSkinButton* GetDropButton() const { return m_pDropButton; }
    IxSkinComboBoxListener* GetListener() const { return m_pListener; }

private:
    void UncheckDropButton();
    void ShowLabel(const std::wstring& text, BOOL bInvalidate);

    IxSkinComboBoxListener* m_pListener = nullptr;
    Gdiplus::Image* m_pLabelImage = nullptr;
    RECT m_rcLabel{0, 0, 0, 0};
    RECT m_rcDropButton{0, 0, 0, 0};
    int m_nDropListWidth = 0;
    int m_nDropListMaxHeight = 0;
    BOOL m_bDynamicWidth = TRUE;
    std::wstring m_strLabel;
    CxSkinDropList* m_pDropList = nullptr;
    std::wstring m_strDropNormal;
    std::wstring m_strDropSelected;
    std::wstring m_strDropOver;
    CxSkinButton* m_pDropButton = nullptr;
    BOOL m_bClosedByClick = FALSE;
};
