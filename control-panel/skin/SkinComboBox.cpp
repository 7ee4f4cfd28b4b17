/*
 * Draws a label and a drop button in its own layer, while a separate popup list holds the items,
 * their styles and the scroll bar. Item and style calls go on to that list, and the list's choice
 * returns through OnComboSelChanged, which updates the label and tooltip, unchecks the button and
 * last of all tells the outside listener. The button's checked state records whether the list
 * counts as open: ShowDropList sets it and UncheckDropButton clears it. m_bClosedByClick carries
 * the reason for a closing over to the mouse release that follows, so that one click does not
 * close and reopen the list.
 */
#include "SkinComboBox.h"
#include "SkinGraphics.h"

#include "SkinButton.h"
#include "SkinControlsException.h"
#include "SkinDialog.h"
#include "SkinDraw.h"
#include "SkinDropList.h"
#include "SkinToolTip.h"
#include "markup/TextFormat.h"

#include <algorithm>
#include <memory>

namespace {

constexpr UINT kDropButtonId = 100;
constexpr int kLabelCap = 15;

} // namespace

// The list and button objects exist from here on, so the setters can forward to them before
// Create. The list's window comes later, at the first ShowDropList.
CxSkinComboBox::CxSkinComboBox() {
    SetBackground(0xFFFFFFFF);
    SetHasBackground(FALSE);
    SetForeground(0xFF000000);
    m_pDropList = new CxSkinDropList;
    m_pDropList->SetListener(this);
    m_pDropButton = new CxSkinButton;
}

CxSkinComboBox::~CxSkinComboBox() {
    if (m_pDropList != nullptr) {
        // The list may still report while its window goes; this object is going already.
        m_pDropList->SetListener(nullptr);
        // The window must go while its object is still whole.
        if (m_pDropList->m_hWnd != nullptr) {
            m_pDropList->DestroyWindow();
        }
        delete m_pDropList;
        m_pDropList = nullptr;
    }
    delete m_pLabelImage;
    m_pLabelImage = nullptr;
    // A created button goes with the layer tree; one still under this layer, or never placed
    // in a tree, is deleted here.
    if (m_pDropButton != nullptr && CLayerWnd::IsLiveLayer(m_pDropButton) &&
        (!m_pDropButton->IsCreated() || m_pDropButton->GetParentLayer() == this)) {
        // IsLiveLayer is asked first in the condition, because the button may already be gone with
        // the tree; its own methods are called only after that test passes.
        delete m_pDropButton;
    }
    m_pDropButton = nullptr;
}

BOOL CxSkinComboBox::Create() {
    const BOOL bCreated = CxSkinCtrl::Create();
    if (!bCreated) {
        return bCreated;
    }
    // The button is placed by m_rcDropButton as it stands now, so the rectangle has to be set
    // before Create.
    m_pDropButton->CxSkinCtrl::Create(&m_rcDropButton, this, kDropButtonId);
    m_pDropButton->SetListener(this);
    // With a parent that is no CxSkinObject, m_pListener keeps its former value, null by default,
    // and choices then reach no one.
    if (auto* pParent = dynamic_cast<CxSkinObject*>(GetParentObject())) {
        m_pListener = pParent->FindHandler();
    }
    // The tip starts empty and later follows the label through UpdateToolTipText. The non-empty
    // tooltip string matters at the end too: ~CxSkinCtrl removes the tool only when it has one.
    if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
        SetToolTip(L"combo");
        pToolTip->AddTool(this, L"", nullptr, 0);
    }
    return bCreated;
}

void CxSkinComboBox::Draw(CDC* pDC, const RECT*) {
    if (pDC == nullptr || pDC->m_hDC == nullptr) {
        return;
    }
    RECT client{};
    GetClientRect(&client);
    const BOOL bEnabled = IsEnabled(TRUE);
    {
        // This block ends the life of the graphics object before the viewport origin moves and the
        // button draws on the same DC.
        CSkinGraphics target(pDC);
        Gdiplus::Graphics& graphics = target.Get();
        if (m_pLabelImage != nullptr) {
            // The right cap includes the button's share of the picture: with a client 120 wide and
            // the button at 100 it is 120 - 100 + 15 = 35 pixels.
            DrawImageThreePart(&graphics, m_pLabelImage, client, 0, !bEnabled, TRUE, kLabelCap,
                               client.right - m_rcDropButton.left + kLabelCap);
        }
        if (!m_strLabel.empty()) {
            const Gdiplus::Font* font = ControlFont(m_nFontStyle);
            Gdiplus::SolidBrush brush{Gdiplus::Color(bEnabled ? m_foreground : m_disableForeground)};
            Gdiplus::StringFormat format;
            SetRowTextFormat(format);
            DrawTextToBitmap(&graphics, m_strLabel.c_str(), m_rcLabel, font, &brush, &format);
        }
    }
    // The button draws from its own 0,0, so the origin is shifted to its rectangle for that one
    // call and put back afterwards.
    POINT saved{};
    ::OffsetViewportOrgEx(pDC->m_hDC, m_rcDropButton.left, m_rcDropButton.top, &saved);
    m_pDropButton->Draw(pDC, nullptr);
    ::SetViewportOrgEx(pDC->m_hDC, saved.x, saved.y, nullptr);
}

// A release on the label acts as a click on the button; the handler ignores the name, so an empty
// one will do.
void CxSkinComboBox::OnLButtonUp(UINT nFlags, POINT pt) {
    OnButtonClick(std::wstring());
    CLayerWnd::OnLButtonUp(nFlags, pt);
}

// A right click drops a pending mark, so that the next left click opens the list instead of being
// swallowed.
void CxSkinComboBox::OnRButtonUp(UINT nFlags, POINT pt) {
    m_bClosedByClick = FALSE;
    CLayerWnd::OnRButtonUp(nFlags, pt);
}

// The mark works once: the click that closed the list only clears it here, and the click after
// that opens the list again.
BOOL CxSkinComboBox::OnButtonClick(const std::wstring&) {
    if (m_bClosedByClick) {
        m_bClosedByClick = FALSE;
        return TRUE;
    }
    ShowDropList();
    return TRUE;
}

BOOL CxSkinComboBox::OnButtonRClick(const std::wstring&) {
    m_bClosedByClick = FALSE;
    return TRUE;
}

BOOL CxSkinComboBox::OnButtonDblClick(const std::wstring&) {
    m_bClosedByClick = FALSE;
    return TRUE;
}

// Puts back the normal and hover pictures that ShowDropList replaced. On an unchecked button it
// does nothing, so several closing paths may call it.
void CxSkinComboBox::UncheckDropButton() {
    if (!m_pDropButton->GetChecked()) {
        return;
    }
    m_pDropButton->SetContentSkin(m_strDropNormal);
    m_pDropButton->SetContentOverSkin(m_strDropOver);
    m_pDropButton->SetChecked(FALSE, TRUE);
}

// Measures the list, places it under the box in screen coordinates and then marks the button as
// checked. If the window cannot be created, the button stays unchecked.
void CxSkinComboBox::ShowDropList() {
    if (m_pDropButton->GetChecked()) {
        UncheckDropButton();
        return;
    }
    m_bClosedByClick = FALSE;
    CWnd* pOwner = GetOwnerWnd();
    // The window is made at the first opening and reused while its handle lasts; size and place
    // are worked out anew each time.
    if (m_pDropList->m_hWnd == nullptr) {
        m_pDropList->SetReleaseLayersOnFinalDestroy(TRUE);
        m_pDropList->CreateEx(WS_EX_TOOLWINDOW, AfxRegisterWndClass(0), L"", WS_POPUP, 0, 0, m_nDropListWidth,
                              m_nDropListMaxHeight, pOwner != nullptr ? pOwner->m_hWnd : nullptr, nullptr);
    }
    if (m_pDropList->m_hWnd == nullptr) {
        return;
    }
    const SIZE content = m_pDropList->MeasureContent();
    // The rectangle is relative to the owner window, but a popup is placed on the screen, so both
    // corners are mapped.
    RECT r{};
    GetRectInWindow(&r);
    if (pOwner != nullptr) {
        ::MapWindowPoints(pOwner->m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    }
    // Width 0 means not set. The box's present width is then stored, so later openings keep it
    // even if the box is resized.
    if (m_nDropListWidth == 0) {
        m_nDropListWidth = r.right - r.left;
    }
    int width = m_nDropListWidth;
    // The list follows its content between one and two set widths. With a width of 100, content of
    // 60 gives 100, 130 gives 130 and 260 gives 200. A scroll bar is added before the limits
    // apply, so it can be what reaches the upper one.
    if (m_bDynamicWidth) {
        width = content.cx;
        if (content.cy > m_nDropListMaxHeight) {
            width += m_pDropList->GetScrollBarWidth();
        }
        width = std::clamp(width, m_nDropListWidth, 2 * m_nDropListWidth);
    }
    // The maximum must be set before opening, by SetDropListHeight or a background picture; while
    // it is 0 the list gets no height.
    const int height = std::min(m_nDropListMaxHeight, static_cast<int>(content.cy));
    m_pDropList->SetDialogSize(width, height);
    // The casts select the skin object's Create without parameters, not a window Create; the size
    // has to be set before it.
    static_cast<IxSkinObject*>(static_cast<CxSkinObject*>(m_pDropList))->Create();
    if (auto* pDialog = dynamic_cast<IxSkinDialog*>(pOwner)) {
        static_cast<IxSkinDialog*>(m_pDropList)->SetOpacity(pDialog->GetOpacity(), FALSE);
    }
    ::MoveWindow(m_pDropList->m_hWnd, r.left, r.bottom, width, height, FALSE);
    m_pDropList->CWnd::ShowWindow(SW_SHOW);
    // Both pictures become the selected one, so hovering does not change the button while the list
    // is open.
    m_pDropButton->SetContentSkin(m_strDropSelected);
    m_pDropButton->SetContentOverSkin(m_strDropSelected);
    m_pDropButton->SetChecked(TRUE, TRUE);
}

void CxSkinComboBox::ShowLabel(const std::wstring& text, BOOL bInvalidate) {
    m_strLabel = text;
    if (bInvalidate) {
        InvalidateRect(&m_rcLabel, FALSE);
    }
}

// An index of 0 or more is a choice and is passed on. Negative values only close, and -1 also
// checks whether the pointer was on the box.
void CxSkinComboBox::OnComboSelChanged(const std::wstring&, int nIndex) {
    if (nIndex >= 0) {
        std::wstring text;
        m_pDropList->GetItemText(nIndex, text);
        ShowLabel(text, TRUE);
        UpdateToolTipText(m_strLabel);
        UncheckDropButton();
        // The report comes last: its handler may destroy the page and this box with it.
        if (IxSkinComboBoxListener* pListener = m_pListener) {
            // Listener and name are held in locals, and no member is used after the call, since
            // the box may no longer exist by then.
            const std::wstring name = GetName();
            pListener->OnComboSelChanged(name, nIndex);
        }
        return;
    }
    if (nIndex == -1) {
        POINT cursor{};
        ::GetCursorPos(&cursor);
        RECT r{};
        GetRectInWindow(&r);
        if (CWnd* pOwner = GetOwnerWnd()) {
            ::MapWindowPoints(pOwner->m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
            // The pointer over the box means that a press on it took the focus from the list; the
            // release of that press must not open it again.
            if (::PtInRect(&r, cursor)) {
                m_bClosedByClick = TRUE;
            }
        }
    }
    UncheckDropButton();
}

// ---------------------------------------------------------------------------------------------
// Items

int CxSkinComboBox::GetCount() { return m_pDropList->GetCount(); }
int CxSkinComboBox::GetCurSel() { return m_pDropList->GetCurSel(); }

// The list answers -1 both for a refused index and for a requested -1; the second test tells them
// apart. This method does not call m_pListener itself.
int CxSkinComboBox::SetCurSel(int nIndex, BOOL bRedraw) {
    if (m_pDropList->SetCurSel(nIndex) == -1 && nIndex != -1) {
        return -1;
    }
    if (nIndex >= 0) {
        m_pDropList->GetItemText(nIndex, m_strLabel);
    }
    if (bRedraw) {
        InvalidateRect(&m_rcLabel, FALSE);
    }
    UpdateToolTipText(m_strLabel);
    return nIndex;
}

void CxSkinComboBox::ResetContent() {
    m_pDropList->ClearItems();
    ShowLabel(std::wstring(), TRUE);
    UpdateToolTipText(m_strLabel);
}

int CxSkinComboBox::AddString(const std::wstring& text) { return m_pDropList->AddItem(text); }

// The selection is compared before and after, so the label is emptied only when the deletion took
// the chosen item away.
int CxSkinComboBox::DeleteString(int nIndex) {
    const BOOL bHadSelection = m_pDropList->GetCurSel() >= 0;
    const int count = m_pDropList->DeleteItem(nIndex);
    if (count == -1) {
        return -1;
    }
    if (bHadSelection && m_pDropList->GetCurSel() < 0) {
        ShowLabel(std::wstring(), TRUE);
        UpdateToolTipText(m_strLabel);
    }
    return count;
}

int CxSkinComboBox::SetItemValue(int nIndex, const std::wstring& value) { return m_pDropList->SetItemValue(nIndex, value); }
std::wstring CxSkinComboBox::GetItemValue(int nIndex) { return m_pDropList->GetItemValue(nIndex); }
LONGLONG CxSkinComboBox::GetItemData(int nIndex) { return m_pDropList->GetItemData(nIndex); }
int CxSkinComboBox::SetItemData(int nIndex, LONGLONG data) { return m_pDropList->SetItemData(nIndex, data); }
void CxSkinComboBox::GetLBText(int nIndex, std::wstring& text) { m_pDropList->GetItemText(nIndex, text); }

// ---------------------------------------------------------------------------------------------
// Appearance

void CxSkinComboBox::SetLabelBkImage(const std::wstring& path) {
    // The old picture goes first: after a failed load there is none, and Draw leaves the label
    // background out.
    delete m_pLabelImage;
    m_pLabelImage = LoadSkinImage(path);
    if (m_pLabelImage == nullptr) {
        throw new CxSkinControlsException(FormatString(L"SetLabelBkImage: failed to load %s", path.c_str()).c_str());
    }
}

// Moves the label and keeps its width: 10..60 with x = 20 becomes 20..70.
void CxSkinComboBox::SetLabelLeft(int x) {
    const int width = m_rcLabel.right - m_rcLabel.left;
    m_rcLabel.left = x;
    m_rcLabel.right = x + width;
}

void CxSkinComboBox::SetLabelTop(int y) {
    const int height = m_rcLabel.bottom - m_rcLabel.top;
    m_rcLabel.top = y;
    m_rcLabel.bottom = y + height;
}

// Create and Draw use m_rcDropButton, while the button keeps its own numbers; both are changed
// together so that they agree.
void CxSkinComboBox::SetDropButtonRect(const RECT& rect) {
    m_rcDropButton = rect;
    m_pDropButton->SetLeft(rect.left);
    m_pDropButton->SetTop(rect.top);
    m_pDropButton->SetWidth(rect.right - rect.left);
    m_pDropButton->SetHeight(rect.bottom - rect.top);
    m_pDropButton->MoveWindow(&rect, FALSE);
}

void CxSkinComboBox::SetDropButtonLeft(int x) {
    const int width = m_rcDropButton.right - m_rcDropButton.left;
    m_rcDropButton.left = x;
    m_rcDropButton.right = x + width;
    m_pDropButton->SetLeft(x);
}

void CxSkinComboBox::SetDropButtonTop(int y) {
    const int height = m_rcDropButton.bottom - m_rcDropButton.top;
    m_rcDropButton.top = y;
    m_rcDropButton.bottom = y + height;
    m_pDropButton->SetTop(y);
}

void CxSkinComboBox::SetDropButtonWidth(int nWidth) {
    m_rcDropButton.right = m_rcDropButton.left + nWidth;
    m_pDropButton->SetWidth(nWidth);
}

void CxSkinComboBox::SetDropButtonHeight(int nHeight) {
    m_rcDropButton.bottom = m_rcDropButton.top + nHeight;
    m_pDropButton->SetHeight(nHeight);
}

// The path is kept as well as passed on, because UncheckDropButton has to restore it.
void CxSkinComboBox::SetDropButtonNormalImage(const std::wstring& path) {
    m_strDropNormal = path;
    if (path.empty()) {
        throw new CxSkinControlsException(L"Drop Buttom Normal: Empty");
    }
    m_pDropButton->SetContentSkin(path);
}

// This picture serves as the pressed look and, while the list is open, as the normal and hover
// look.
void CxSkinComboBox::SetDropButtonSelectedImage(const std::wstring& path) {
    m_strDropSelected = path;
    m_pDropButton->SetContentDownSkin(path);
}

void CxSkinComboBox::SetDropButtonOverImage(const std::wstring& path) {
    m_strDropOver = path;
    m_pDropButton->SetContentOverSkin(path);
}

void CxSkinComboBox::SetDropButtonDisableImage(const std::wstring& path) { m_pDropButton->SetContentDisableSkin(path); }

void CxSkinComboBox::SetItemHeight(int nHeight) { m_pDropList->SetRowHeight(nHeight); }

void CxSkinComboBox::SetDropListBkImage(const std::wstring& path) {
    // Loaded here only to prove that the path works and to read the height; a failure throws
    // before the list or the maximum changes.
    std::unique_ptr<Gdiplus::Bitmap> image(LoadSkinImage(path));
    if (image == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"DropList background: failed to load %s", path.c_str()).c_str());
    }
    if (m_nDropListMaxHeight == 0) {
        m_nDropListMaxHeight = static_cast<int>(image->GetHeight());
    }
    m_pDropList->SetBackgroundImage(path.c_str());
}

void CxSkinComboBox::SetDropListBottomHeight(int nHeight) { m_pDropList->SetBottomHeight(nHeight); }
void CxSkinComboBox::SetItemImage(int nState, const std::wstring& path) { m_pDropList->SetItemImage(nState, path); }

void CxSkinComboBox::SetDropListMargin(int left, int top, int right, int bottom) {
    m_pDropList->SetMargins(left, top, right, bottom);
}

void CxSkinComboBox::SetItemBkColor(int nState, Gdiplus::ARGB colour) { m_pDropList->SetStyleBkColor(nState, colour); }
void CxSkinComboBox::SetItemTextColor(int nState, Gdiplus::ARGB colour) {
    m_pDropList->SetStyleTextColor(nState, colour);
}

// The label has one font for all item states, so the last state set decides how it looks.
void CxSkinComboBox::SetItemFontName(int nState, const std::wstring& name) {
    SetFontFamily(name);
    m_pDropList->SetStyleFontName(nState, name);
}

void CxSkinComboBox::SetItemFontWeight(int nState, int nStyle) {
    SetFontStyle(nStyle);
    m_pDropList->SetStyleFontWeight(nState, nStyle);
}

void CxSkinComboBox::SetItemFontHeight(int nState, int nSize) {
    // A negative size becomes a huge unsigned number, so -1 is refused like 201, before the list's
    // style changes.
    SetFontSize(static_cast<UINT>(nSize));
    m_pDropList->SetStyleFontSize(nState, nSize);
}

void CxSkinComboBox::SetScrollBkImage(const std::wstring& path) { m_pDropList->SetScrollBkImage(path); }
void CxSkinComboBox::SetScrollThumbImage(const std::wstring& path) { m_pDropList->SetScrollThumbImage(path); }
void CxSkinComboBox::SetScrollButtonImage(const std::wstring& path, BOOL bTop, int nState) {
    m_pDropList->SetScrollButtonImage(path, bTop, nState);
}
