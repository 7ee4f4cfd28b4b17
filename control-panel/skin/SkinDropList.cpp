/*
 * Runs a pop-up list of text rows that scrolls when they do not fit. Showing the window lays out
 * the rows and scroll parts; hiding it, whatever the cause, settles the selection and reports to
 * the listener. Mouse, key, wheel and slider input meet in three shared values: the hot row, the
 * pressed row and the scroll offset in pixels. Painting turns the offset into row rectangles, and
 * hit testing uses those, so it answers for what was last painted. Row styles must be set before
 * rows are added, since each row takes its fonts and text colours at that moment.
 */
#include "SkinDropList.h"
#include "SkinGraphics.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinFonts.h"
#include "SkinObject.h"
#include "SkinRepeatButton.h"
#include "SkinSlider.h"
#include "markup/TextFormat.h"

#include <algorithm>

namespace {

const wchar_t kScrollUpName[] = L"Button_Scroll_Up";
const wchar_t kScrollDownName[] = L"Button_Scroll_Down";

// Width in pixels of the background image's end caps, which keep their width while the part
// between them is stretched.
constexpr int kBackgroundCap = 15;

// Measured in a layout of 65535 by 65535, so that the row format's ellipsis trimming does not
// shorten the result. The fraction is cut off: 80.9 gives 80. A null font gives 0.
int MeasuredWidth(Gdiplus::Graphics& graphics, const std::wstring& text, const Gdiplus::Font* pFont) {
    if (pFont == nullptr) {
        return 0;
    }
    Gdiplus::StringFormat format;
    SetRowTextFormat(format);
    Gdiplus::RectF bounds;
    graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), pFont, Gdiplus::RectF(0, 0, 65535, 65535),
                           &format, &bounds);
    return static_cast<int>(bounds.Width);
}

// Throws a pointer to a heap exception in the MFC manner: whoever catches it calls Delete on it.
// The format must take exactly one wide string, the path.
void Throw(const wchar_t* lpszFormat, const std::wstring& path) {
    throw new CxSkinControlsException(FormatString(lpszFormat, path.c_str()).c_str());
}

// The casts to short keep the sign: with the mouse captured, a point left of or above the window
// has negative coordinates, and a low word of 0xFFFF must become -1, not 65535.
POINT PointOf(LPARAM lParam) { return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))}; }

} // namespace

// ---------------------------------------------------------------------------------------------
// DropListItem

void DropListItem::Draw(CDC* pDC, BOOL bSelected) {
    // Keeps the flag in step with what is painted. When a key moves the hot row away, the repaint
    // clears the flag here, so UpdateHot can report the row again once the mouse returns to it.
    hot = bSelected;
    const DropListRowStyle& style = styles[bSelected ? 1 : 0];
    const RECT r = GetRect();
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    if (style.rowImage != nullptr) {
        graphics.DrawImage(style.rowImage, static_cast<INT>(r.left), static_cast<INT>(r.top),
                           static_cast<INT>(size.cx), static_cast<INT>(size.cy));
    }
    // Cleared here as well, or a row whose text became empty would keep the tool tip state of its
    // previous text.
    if (style.font == nullptr || text.empty()) {
        truncated = FALSE;
        return;
    }
    Gdiplus::StringFormat format;
    SetRowTextFormat(format);
    Gdiplus::SolidBrush brush{Gdiplus::Color(style.textColour)};
    DrawTextToBitmap(&graphics, text.c_str(), r, style.font, &brush, &format);
    // Measured without the row's bound, so that a text wider than the row shows as such.
    truncated = MeasuredWidth(graphics, text, style.font) > size.cx;
}

// The wider of the two states, so the row still fits when it turns hot. The added 1 makes up for
// the fraction MeasuredWidth cuts off: 80.9 and 84.2 give 84 + 1 = 85. Without a device context
// the result is 0.
int DropListItem::MeasureWidth(CDC* pDC) {
    if (pDC == nullptr || pDC->m_hDC == nullptr) {
        return 0;
    }
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    return std::max(MeasuredWidth(graphics, text, styles[0].font), MeasuredWidth(graphics, text, styles[1].font)) + 1;
}

// Rows scrolled out of view have a height of 0 and contain no point. PtInRect leaves out the right
// and bottom edges, so a point on the border of two rows belongs to the lower one alone.
BOOL DropListItem::Contains(POINT pt) const {
    if (size.cy < 1) {
        return FALSE;
    }
    const RECT r = GetRect();
    return ::PtInRect(&r, pt);
}

// TRUE only on the change from not hot to hot. A row the point has left gets its flag cleared but
// returns FALSE, so the caller has to repaint that row by other means.
BOOL DropListItem::UpdateHot(POINT pt) {
    const BOOL bWasHot = hot;
    hot = Contains(pt);
    return hot && !bWasHot;
}

// ---------------------------------------------------------------------------------------------
// CxSkinDropList

CxSkinDropList::CxSkinDropList() {
    m_styles[0].backColour = 0xFF000000;
    m_styles[1].backColour = 0xFF87CEFA;
    for (DropListRowStyle& style : m_styles) {
        style.fontFamily = GetDefaultFontFamily();
    }
    // Only the objects are made here. Layout creates their windows at the first opening in which
    // the rows overflow, and ReleaseResources deletes those that were never created.
    m_pUpButton = new CxSkinRepeatButton;
    m_pDownButton = new CxSkinRepeatButton;
    m_pScrollBar = new CxSkinSlider;
}

CxSkinDropList::~CxSkinDropList() {
    // Cleared before the window goes, so that nothing handled during DestroyWindow reports to the
    // listener. WM_DESTROY already runs ReleaseResources; the call below then does nothing, and
    // does the work only when there was no window.
    m_pListener = nullptr;
    if (m_hWnd != nullptr) {
        CDialog::DestroyWindow();
    }
    ReleaseResources();
}

// Runs once, guarded by m_bResourcesOwned, because both WM_DESTROY and the destructor call it. The
// rows go first: their styles point to the row images deleted after them.
void CxSkinDropList::ReleaseResources() {
    if (!m_bResourcesOwned) {
        return;
    }
    m_bResourcesOwned = FALSE;
    ClearItems();
    delete m_pScrollBkImage;
    m_pScrollBkImage = nullptr;
    delete m_pScrollThumbImage;
    m_pScrollThumbImage = nullptr;
    for (DropListRowStyle& style : m_styles) {
        delete style.rowImage;
        style.rowImage = nullptr;
        // The font belongs to the shared fonts, so only the pointer is dropped.
        style.font = nullptr;
    }
    // Created layers go with the layer tree; the others were never in it.
    auto release = [](auto*& pLayer) {
        if (pLayer != nullptr && !pLayer->IsCreated()) {
            delete pLayer;
        }
        pLayer = nullptr;
    };
    release(m_pScrollBar);
    release(m_pUpButton);
    release(m_pDownButton);
}

// Null for a state other than 0 (normal) and 1 (hot); the style setters then ignore the call.
DropListRowStyle* CxSkinDropList::Style(int nState) {
    return nState == 0 || nState == 1 ? &m_styles[nState] : nullptr;
}

// The row stays owned by the list: the pointer is valid until DeleteItem, ClearItems or
// ReleaseResources.
const DropListItem* CxSkinDropList::GetItem(int nIndex) const {
    return IsValidIndex(nIndex) ? m_items[static_cast<size_t>(nIndex)] : nullptr;
}

// Returns the new row's index, or -1 when memory runs out. Text colour and font are copied from
// the list's styles now, so a later SetStyleTextColor or SetStyleFontName affects only rows added
// after it. The row image is borrowed, and SetItemImage replaces it in existing rows too.
int CxSkinDropList::AddItem(const std::wstring& text) {
    auto* pItem = new (std::nothrow) DropListItem;
    if (pItem == nullptr) {
        return -1;
    }
    pItem->text = text;
    for (int state = 0; state < 2; ++state) {
        DropListRowStyle& style = m_styles[state];
        style.font = SkinFont(style.fontFamily, style.fontSize, style.fontStyle);
        pItem->styles[state].rowImage = style.rowImage;
        pItem->styles[state].textColour = style.textColour;
        pItem->styles[state].font = style.font;
    }
    pItem->styles[1].backColour = m_styles[1].backColour;
    m_items.push_back(pItem);
    return GetCount() - 1;
}

// Returns the number of rows left, or -1 for a bad index. The selection stays with its row: with
// row 4 selected, deleting row 2 makes it 3, and deleting row 4 makes it -1.
int CxSkinDropList::DeleteItem(int nIndex) {
    if (!IsValidIndex(nIndex)) {
        return -1;
    }
    delete m_items[static_cast<size_t>(nIndex)];
    m_items.erase(m_items.begin() + nIndex);
    if (m_nSelection == nIndex) {
        m_nSelection = -1;
    } else if (m_nSelection > nIndex) {
        --m_nSelection;
    }
    if (m_nHotIndex >= GetCount()) {
        m_nHotIndex = -1;
    }
    return GetCount();
}

void CxSkinDropList::ClearItems() {
    for (DropListItem* pItem : m_items) {
        delete pItem;
    }
    m_items.clear();
    m_nScrollOffset = 0;
    m_nSelection = -1;
    m_nHotIndex = -1;
}

// -1 is accepted and clears the selection, so a result of -1 can mean cleared or refused. Nothing
// is repainted or reported; the selected row becomes the hot one at the next opening.
int CxSkinDropList::SetCurSel(int nIndex) {
    if (nIndex != -1 && !IsValidIndex(nIndex)) {
        return -1;
    }
    m_nSelection = nIndex;
    return nIndex;
}

// Leaves text as it was for a bad index, so the caller should set it beforehand.
void CxSkinDropList::GetItemText(int nIndex, std::wstring& text) const {
    if (IsValidIndex(nIndex)) {
        text = m_items[static_cast<size_t>(nIndex)]->text;
    }
}

std::wstring CxSkinDropList::GetItemValue(int nIndex) const {
    return IsValidIndex(nIndex) ? m_items[static_cast<size_t>(nIndex)]->value : std::wstring();
}

int CxSkinDropList::SetItemValue(int nIndex, const std::wstring& value) {
    if (!IsValidIndex(nIndex)) {
        return -1;
    }
    m_items[static_cast<size_t>(nIndex)]->value = value;
    return nIndex;
}

// -1 for a bad index, which cannot be told from a row whose data is -1.
LONGLONG CxSkinDropList::GetItemData(int nIndex) const {
    return IsValidIndex(nIndex) ? m_items[static_cast<size_t>(nIndex)]->data : -1;
}

int CxSkinDropList::SetItemData(int nIndex, LONGLONG data) {
    if (!IsValidIndex(nIndex)) {
        return -1;
    }
    m_items[static_cast<size_t>(nIndex)]->data = data;
    return nIndex;
}

// The size the rows and margins need, without the scroll bar. An empty list is given the height of
// three rows: with rows of 20 and margins of 2 and 2, five rows need 104 and none need 64. The
// width stays 0 until there is a window and AddItem has set the normal font.
SIZE CxSkinDropList::MeasureContent() {
    SIZE size{0, 0};
    size.cy = m_nRowHeight * (m_items.empty() ? 3 : GetCount()) + m_margins.top + m_margins.bottom;
    if (m_styles[0].font == nullptr || m_hWnd == nullptr) {
        return size;
    }
    CDC* pDC = CWnd::GetDC();
    int widest = 0;
    for (DropListItem* pItem : m_items) {
        widest = std::max(widest, pItem->MeasureWidth(pDC));
    }
    CWnd::ReleaseDC(pDC);
    if (widest > 0) {
        size.cx = widest + m_margins.left + m_margins.right;
    }
    return size;
}

// The bar is as wide as its background image; without one it is 0 and the rows keep the full
// width.
int CxSkinDropList::GetScrollBarWidth() const {
    return m_pScrollBkImage != nullptr ? static_cast<int>(m_pScrollBkImage->GetWidth()) : 0;
}

// The old image is deleted before the new one loads, so after a failure the list has none and
// DrawListBackground fills with the normal back colour. The path is recorded either way. A null
// path counts as empty, which loads nothing and throws.
void CxSkinDropList::SetBackgroundImage(const wchar_t* lpszPath) {
    const std::wstring path = lpszPath != nullptr ? lpszPath : L"";
    m_strBackgroundPath = path;
    delete m_pBackgroundImage;
    m_pBackgroundImage = LoadSkinImage(path);
    if (m_pBackgroundImage == nullptr) {
        Throw(L"DropList background: failed to load %s", path);
    }
}

void CxSkinDropList::SetItemImage(int nState, const std::wstring& path) {
    DropListRowStyle* pStyle = Style(nState);
    if (pStyle == nullptr || path.empty()) {
        return;
    }
    delete pStyle->rowImage;
    pStyle->rowImage = LoadSkinImage(path);
    // Runs before the failure is thrown, because the rows still point to the image just deleted.
    // After a failed load they hold null and draw without an image.
    for (DropListItem* pItem : m_items) {
        pItem->styles[nState].rowImage = pStyle->rowImage;
    }
    if (pStyle->rowImage == nullptr) {
        Throw(L"DropList ItemNormal: failed to load %s", path);
    }
}

void CxSkinDropList::SetStyleBkColor(int nState, Gdiplus::ARGB colour) {
    if (DropListRowStyle* pStyle = Style(nState)) {
        pStyle->backColour = colour;
    }
}

void CxSkinDropList::SetStyleTextColor(int nState, Gdiplus::ARGB colour) {
    if (DropListRowStyle* pStyle = Style(nState)) {
        pStyle->textColour = colour;
    }
}

void CxSkinDropList::SetStyleFontName(int nState, const std::wstring& name) {
    if (DropListRowStyle* pStyle = Style(nState)) {
        pStyle->fontFamily = name;
    }
}

void CxSkinDropList::SetStyleFontWeight(int nState, int nStyle) {
    if (DropListRowStyle* pStyle = Style(nState)) {
        pStyle->fontStyle = nStyle;
    }
}

void CxSkinDropList::SetStyleFontSize(int nState, int nSize) {
    if (DropListRowStyle* pStyle = Style(nState)) {
        pStyle->fontSize = nSize;
    }
}

// The slider is given the path for its own drawing; the image loaded here gives GetScrollBarWidth
// its width.
void CxSkinDropList::SetScrollBkImage(const std::wstring& path) {
    if (m_pScrollBar != nullptr) {
        static_cast<IxSkinSlider*>(m_pScrollBar)->SetBarNormalImage(path);
    }
    m_strScrollBkPath = path;
    delete m_pScrollBkImage;
    m_pScrollBkImage = LoadSkinImage(path);
    if (m_pScrollBkImage == nullptr) {
        Throw(L"Scroll background: failed to load %s", path);
    }
}

void CxSkinDropList::SetScrollThumbImage(const std::wstring& path) {
    if (m_pScrollBar != nullptr) {
        static_cast<IxSkinSlider*>(m_pScrollBar)->SetThumbNormalImage(path);
    }
    m_strScrollThumbPath = path;
    delete m_pScrollThumbImage;
    m_pScrollThumbImage = LoadSkinImage(path);
    if (m_pScrollThumbImage == nullptr) {
        Throw(L"Scroll Block: failed to load %s", path);
    }
}

// The normal image (state 0) also sets the button's height in Layout; a button of height 0 is not
// placed.
void CxSkinDropList::SetScrollButtonImage(const std::wstring& path, BOOL bTop, int nState) {
    IxSkinButton* pButton = bTop ? m_pUpButton : m_pDownButton;
    if (pButton == nullptr) {
        return;
    }
    switch (nState) {
    case 0: pButton->SetNormalSkin(path); break;
    case 1: pButton->SetOverSkin(path); break;
    case 2: pButton->SetDownSkin(path); break;
    case 3: pButton->SetDisableSkin(path); break;
    default: break;
    }
}

// Pixels by which the rows exceed the visible area, and thus the largest scroll offset: 10 rows of
// 20 in a height of 120 give 80. Zero or less means that they fit. It relies on m_itemsRect, which
// Layout sets.
int CxSkinDropList::Overflow() const {
    return GetCount() * m_nRowHeight - (m_itemsRect.bottom - m_itemsRect.top);
}

// ---------------------------------------------------------------------------------------------
// Opening, layout and closing

void CxSkinDropList::OnOpen() {
    // The list hides when it loses the focus, so it has to hold the focus while open.
    CWnd::SetFocus();
    // -1 stands for no choice yet and is what OnClose reports if the list closes that way. The hot
    // row is set before Layout, which scrolls to it.
    m_nPressedIndex = -1;
    m_nHotIndex = m_nSelection;
    Layout();
    CLayerWnd::Invalidate(TRUE);
}

void CxSkinDropList::Layout() {
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // Rebuilt from the client area at each opening, since the scroll bar narrows it below;
    // starting from the old rectangle would narrow it again each time.
    m_itemsRect = RECT{client.left + m_margins.left, client.top + m_margins.top, client.right - m_margins.right,
                       client.bottom - m_margins.bottom};
    m_nScrollOffset = 0;
    const int overflow = Overflow();
    if (overflow < 1) {
        if (m_pScrollBar != nullptr && m_pScrollBar->IsCreated()) {
            m_pScrollBar->SetVisible(FALSE, FALSE);
        }
    } else if (m_pScrollBar != nullptr) {
        const int hu = m_pUpButton != nullptr ? static_cast<int>(m_pUpButton->GetNormalSkinSize().cy) : 0;
        const int hd = m_pDownButton != nullptr ? static_cast<int>(m_pDownButton->GetNormalSkinSize().cy) : 0;
        const int sw = GetScrollBarWidth();
        // The bar stands between the two buttons at the right edge. With rows from 2 to 122, a
        // right edge of 200, a bar width of 16 and buttons 16 high, it spans 184 to 200 and 18 to
        // 106. It is computed before the right edge moves to 184.
        const RECT bar{m_itemsRect.right - sw, m_itemsRect.top + hu, m_itemsRect.right, m_itemsRect.bottom - hd};
        m_itemsRect.right -= sw;
        IxSkinSlider* pSlider = m_pScrollBar;
        if (!m_pScrollBar->IsCreated()) {
            pSlider->SetOrientation(0);
            pSlider->ShowValueTip(FALSE);
            m_pScrollBar->SetParent(static_cast<CxSkinObject*>(this));
            m_pScrollBar->SetLeft(bar.left);
            m_pScrollBar->SetTop(bar.top);
            m_pScrollBar->SetWidth(bar.right - bar.left);
            m_pScrollBar->SetHeight(bar.bottom - bar.top);
            // A scroll bar without its images still scrolls with the buttons, keys and wheel.
            try {
                m_pScrollBar->Create();
            } catch (CxSkinControlsException* pException) {
                pException->Delete();
            }
            // Attached after Create, so that nothing during creation reaches OnSliderChanged.
            m_pScrollBar->SetListener(this);
        } else {
            m_pScrollBar->MoveWindow(&bar, FALSE);
            // The thumb and track follow the new height.
            try {
                m_pScrollBar->SetMap();
            } catch (CxSkinControlsException* pException) {
                pException->Delete();
            }
        }
        pSlider->SetRange(0, overflow);
        const int itemsHeight = m_itemsRect.bottom - m_itemsRect.top;
        // Scrolls just far enough for the hot row to be the last one visible: row 7 of height 20
        // in a height of 120 gives 160 - 120 = 40. Without a hot row the result is negative and
        // the offset stays 0.
        if ((m_nHotIndex + 1) * m_nRowHeight - itemsHeight > m_nScrollOffset) {
            m_nScrollOffset = (m_nHotIndex + 1) * m_nRowHeight - itemsHeight;
        }
        // The slider runs opposite to the offset: its maximum is the top of the list and 0 the
        // end. With an overflow of 80, an offset of 30 is the value 50. The other methods convert
        // in the same way.
        pSlider->SetValue(static_cast<float>(overflow - m_nScrollOffset), FALSE);
        m_pScrollBar->SetVisible(TRUE, FALSE);
        if (hu > 0) {
            PlaceScrollButton(m_pUpButton, kScrollUpName, IDC_DROPLIST_SCROLL_UP,
                              RECT{bar.left, m_itemsRect.top, bar.right, bar.top});
        }
        if (hd > 0) {
            PlaceScrollButton(m_pDownButton, kScrollDownName, IDC_DROPLIST_SCROLL_DOWN,
                              RECT{bar.left, bar.bottom, bar.right, m_itemsRect.bottom});
        }
    }
    // Taken last, once the scroll bar has had its share of the width.
    m_nRowWidth = m_itemsRect.right - m_itemsRect.left;
}

// Creates the button the first time and only moves it afterwards. The name is what OnButtonClick
// compares, and the id what WM_COMMAND carries.
void CxSkinDropList::PlaceScrollButton(CxSkinRepeatButton* pButton, const wchar_t* lpszName, UINT nId,
                                       const RECT& rect) {
    if (pButton == nullptr) {
        return;
    }
    if (pButton->IsCreated()) {
        pButton->MoveWindow(&rect, FALSE);
        return;
    }
    pButton->SetName(lpszName);
    pButton->SetID(nId);
    pButton->SetLeft(rect.left);
    pButton->SetTop(rect.top);
    pButton->SetWidth(rect.right - rect.left);
    pButton->SetHeight(rect.bottom - rect.top);
    pButton->SetParent(static_cast<CxSkinObject*>(this));
    pButton->Create();
    pButton->SetListener(this);
}

// A valid pressed row becomes the selection; -1 (no choice) and -2 (closed by a key) leave it
// alone, but are reported too. The report comes last because the listener may destroy the list
// during it.
void CxSkinDropList::OnClose() {
    if (IsValidIndex(m_nPressedIndex)) {
        m_nSelection = m_nPressedIndex;
    }
    if (IxSkinComboBoxListener* pListener = m_pListener) {
        pListener->OnComboSelChanged(std::wstring(), m_nPressedIndex);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

void CxSkinDropList::DrawListBackground(CDC* pDC, const RECT& client) {
    using namespace Gdiplus;
    CSkinGraphics target(pDC);
    Graphics& graphics = target.Get();
    const int W = client.right - client.left;
    const int H = client.bottom - client.top;
    Image* pImage = m_pBackgroundImage;
    if (pImage == nullptr) {
        SolidBrush brush{Color(m_styles[0].backColour)};
        graphics.FillRectangle(&brush, 0, 0, W, H);
        return;
    }
    const int iw = static_cast<int>(pImage->GetWidth());
    const int ih = static_cast<int>(pImage->GetHeight());
    // The right part is as wide as everything beside the rows plus a cap, so the image's area
    // under the scroll bar is not stretched. With W 220 and rows ending at 184, R is 36 + 15 = 51,
    // and the middle takes 220 - 51 - 15 = 154.
    const int R = (client.right - m_itemsRect.right) + kBackgroundCap;
    const int B = m_nBottomHeight;
    // Source rows for the part above the bottom band. With H 124 and B 10, an image 300 high gives
    // 114 rows, drawn unscaled, while one 80 high gives 70 rows stretched to 114.
    const int srcUpper = (ih > H ? H : ih) - B;
    // Left cap, stretched middle and right part (the strip beside the rows plus a cap).
    auto drawBand = [&](int destY, int destH, int srcY, int srcH) {
        if (destH <= 0 || srcH <= 0) {
            return;
        }
        const int columns[3][4] = {{0, kBackgroundCap, 0, kBackgroundCap},
                                   {kBackgroundCap, W - R - kBackgroundCap, kBackgroundCap, iw - R - kBackgroundCap},
                                   {W - R, R, iw - R, R}};
        for (const auto& c : columns) {
            // When the two end parts take up the whole window or image, the middle is zero or
            // negative in width and is left out.
            if (c[1] > 0 && c[3] > 0) {
                graphics.DrawImage(pImage, Rect(c[0], destY, c[1], destH), c[2], srcY, c[3], srcH, UnitPixel);
            }
        }
    };
    drawBand(0, H - B, 0, srcUpper);
    if (B > 0) {
        drawBand(H - B, B, ih - B, B);
    }
}

// The background goes to the target first and the base class draws over it. The rows are drawn in
// the buffer, on the same background, and copied last, limited to m_itemsRect, which cuts off rows
// scrolled partly out of view.
void CxSkinDropList::Draw(CDC* pDC, const RECT* lpClip) {
    if (pDC == nullptr || m_hWnd == nullptr) {
        return;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int w = client.right - client.left;
    const int h = client.bottom - client.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    CMemoryBitmapDC buffer;
    if (!buffer.Create(pDC, w, h)) {
        return;
    }
    CDC* pBuffer = buffer.GetDC();
    DrawListBackground(pBuffer, client);

    const int saved = ::SaveDC(pDC->m_hDC);
    ::IntersectClipRect(pDC->m_hDC, client.left, client.top, client.right, client.bottom);
    const RECT area = lpClip != nullptr ? *lpClip : client;
    ::BitBlt(pDC->m_hDC, area.left, area.top, area.right - area.left, area.bottom - area.top, pBuffer->m_hDC,
             area.left, area.top, SRCCOPY);
    CLayerWnd::Draw(pDC, lpClip);

    // Tool tips are tied to row rectangles, which move with scrolling, so each draw removes them
    // and registers them anew under the ids 1 to m_nToolCount.
    if (m_toolTip.m_hWnd != nullptr) {
        for (int id = m_nToolCount; id >= 1; --id) {
            m_toolTip.DelTool(this, static_cast<UINT_PTR>(id));
        }
    }
    m_nToolCount = 0;

    int y = m_itemsRect.top - m_nScrollOffset;
    for (size_t i = 0; i < m_items.size(); ++i, y += m_nRowHeight) {
        DropListItem* pItem = m_items[i];
        pItem->position = POINT{m_itemsRect.left, y};
        // Rows wholly outside get an empty size, which keeps them out of hit testing. With the
        // area starting at 2 and rows of 20, a row at -18 ends exactly at the top and is skipped;
        // one at -17 still shows one pixel line.
        if (y <= m_itemsRect.top - m_nRowHeight || y >= m_itemsRect.bottom) {
            pItem->size = SIZE{0, 0};
            continue;
        }
        pItem->size = SIZE{m_nRowWidth, m_nRowHeight};
        pItem->Draw(pBuffer, static_cast<int>(i) == m_nHotIndex);
        // Only rows whose text was cut get a tip; the flag was set by the Draw call just above.
        if (pItem->truncated && m_toolTip.m_hWnd != nullptr) {
            const RECT row = pItem->GetRect();
            m_toolTip.AddTool(this, pItem->text.c_str(), &row, static_cast<UINT_PTR>(++m_nToolCount));
        }
    }
    ::BitBlt(pDC->m_hDC, m_itemsRect.left, m_itemsRect.top, m_itemsRect.right - m_itemsRect.left,
             m_itemsRect.bottom - m_itemsRect.top, pBuffer->m_hDC, m_itemsRect.left, m_itemsRect.top, SRCCOPY);
    ::RestoreDC(pDC->m_hDC, saved);
}

void CxSkinDropList::InvalidateItems() { CLayerDialog::InvalidateRect(&m_itemsRect, FALSE); }

// ---------------------------------------------------------------------------------------------
// Input

void CxSkinDropList::OnHotTrack(POINT pt) {
    if (!::PtInRect(&m_itemsRect, pt)) {
        return;
    }
    const int old = m_nHotIndex;
    // Goes through the whole list even after a hit, because UpdateHot also clears the flag of the
    // row the mouse left.
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->UpdateHot(pt)) {
            m_nHotIndex = static_cast<int>(i);
            const RECT r = m_items[i]->GetRect();
            CLayerDialog::InvalidateRect(&r, FALSE);
        }
    }
    // UpdateHot gives no sign for the row that was left, so it is repainted here.
    if (old >= 0 && old != m_nHotIndex && IsValidIndex(old)) {
        const RECT r = m_items[static_cast<size_t>(old)]->GetRect();
        CLayerDialog::InvalidateRect(&r, FALSE);
    }
}

// A point outside the rows area leaves the list open. One inside it but below the last row closes
// the list without a choice.
void CxSkinDropList::OnChoose(POINT pt) {
    if (!::PtInRect(&m_itemsRect, pt)) {
        return;
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i]->Contains(pt)) {
            m_nPressedIndex = static_cast<int>(i);
            break;
        }
    }
    // Hiding sends WM_SHOWWINDOW before it returns, so OnClose already needs the pressed row set
    // above. The list may be gone afterwards, so nothing may follow this call.
    CWnd::ShowWindow(SW_HIDE);
}

void CxSkinDropList::OnKey(UINT nChar) {
    const int itemsHeight = m_itemsRect.bottom - m_itemsRect.top;
    const BOOL bScrolls = m_pScrollBar != nullptr && m_pScrollBar->IsCreated();
    if (nChar == VK_UP) {
        if (m_nHotIndex > 0) {
            --m_nHotIndex;
            // A hot row above the view becomes the top row: moving to row 2 of height 20 at offset
            // 45 sets the offset to 40.
            if (m_nScrollOffset > m_nHotIndex * m_nRowHeight) {
                m_nScrollOffset = m_nHotIndex * m_nRowHeight;
                if (bScrolls) {
                    m_pScrollBar->SetValue(static_cast<float>(m_pScrollBar->GetMaximum() - m_nScrollOffset), TRUE);
                }
            }
            InvalidateItems();
        }
    } else if (nChar == VK_DOWN) {
        if (m_nHotIndex < GetCount() - 1) {
            ++m_nHotIndex;
            // A hot row below the view becomes the bottom row: row 6 in a height of 120 needs 7 *
            // 20 - 120 = 20.
            if (m_nScrollOffset < (m_nHotIndex + 1) * m_nRowHeight - itemsHeight) {
                m_nScrollOffset = (m_nHotIndex + 1) * m_nRowHeight - itemsHeight;
                if (bScrolls) {
                    m_pScrollBar->SetValue(static_cast<float>(m_pScrollBar->GetMaximum() - m_nScrollOffset), TRUE);
                }
            }
            InvalidateItems();
        }
    } else {
        // Keys other than up and down close the list. -2 is no valid row, so the selection stays,
        // and the listener can tell this from the -1 of a plain close.
        m_nPressedIndex = -2;
        m_nHotIndex = -1;
        CWnd::ShowWindow(SW_HIDE);
    }
}

// An unchanged offset ends the round trip: callers store the offset before they set the slider, so
// a report of that same value stops here.
void CxSkinDropList::SetScrollOffset(int nOffset) {
    if (nOffset == m_nScrollOffset) {
        return;
    }
    m_nScrollOffset = nOffset;
    InvalidateItems();
}

// One row at a time, held between 0 and the overflow: at offset 70 of 80, a step down of 20 ends
// at 80.
void CxSkinDropList::ScrollRow(BOOL bDown) {
    const int overflow = Overflow();
    const int offset = bDown ? std::min(m_nScrollOffset + m_nRowHeight, overflow)
                             : std::max(m_nScrollOffset - m_nRowHeight, 0);
    SetScrollOffset(offset);
    // Brings the list back if using the button took its focus and hid it. Showing a hidden list
    // runs OnOpen, which sets the offset anew, so the slider below is set from m_nScrollOffset and
    // not from the local value.
    CWnd::ShowWindow(SW_SHOW);
    CWnd::SetFocus();
    if (m_pScrollBar != nullptr && m_pScrollBar->IsCreated()) {
        m_pScrollBar->SetValue(static_cast<float>(overflow - m_nScrollOffset), TRUE);
    }
}

// Works only with a visible scroll bar, so a list that fits does not move. A negative delta
// scrolls down; each message moves one row, whatever the size of the delta.
void CxSkinDropList::OnWheel(short zDelta) {
    if (m_pScrollBar == nullptr || !m_pScrollBar->IsCreated() || !m_pScrollBar->IsVisible()) {
        return;
    }
    const int maximum = m_pScrollBar->GetMaximum();
    int offset = m_nScrollOffset;
    if (zDelta < 0) {
        if (offset < maximum) {
            offset = std::min(offset + m_nRowHeight, maximum);
        }
    } else if (offset >= 1) {
        offset = std::max(offset - m_nRowHeight, 0);
    }
    if (offset != m_nScrollOffset) {
        m_nScrollOffset = offset;
        m_pScrollBar->SetValue(static_cast<float>(maximum - offset), FALSE);
        CLayerWnd::Invalidate(TRUE);
    }
}

// Turns the slider's value back into an offset: a maximum of 80 and a value of 50 give 30. Reports
// that come while the list is hidden are ignored.
BOOL CxSkinDropList::OnSliderChanged(const std::wstring&, float fValue, int) {
    if (CLayerWnd::IsVisible() && m_pScrollBar != nullptr) {
        SetScrollOffset(static_cast<int>(static_cast<float>(m_pScrollBar->GetMaximum()) - fValue));
    }
    return TRUE;
}

BOOL CxSkinDropList::OnButtonClick(const std::wstring& name) {
    if (name == kScrollUpName) {
        ScrollRow(FALSE);
    } else if (name == kScrollDownName) {
        ScrollRow(TRUE);
    }
    return TRUE;
}

// The tool tip control learns of the mouse only through messages relayed to it; those for other
// windows are left out.
BOOL CxSkinDropList::PreTranslateMessage(MSG* pMsg) {
    if (m_toolTip.m_hWnd != nullptr && pMsg->hwnd == m_hWnd && pMsg->message >= WM_MOUSEFIRST &&
        pMsg->message <= WM_MOUSELAST) {
        m_toolTip.RelayEvent(pMsg);
    }
    return CxSkinDialog::PreTranslateMessage(pMsg);
}

LRESULT CxSkinDropList::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        // The default handling comes first, and -1 from it is passed on, which makes the window's
        // creation fail.
        if (CWnd::DefWindowProc(message, wParam, lParam) == -1) {
            return -1;
        }
        CLayerDialog::Attach(this);
        // The list works without tool tips: Draw and PreTranslateMessage test for their window.
        if (m_toolTip.Create(this)) {
            m_toolTip.Activate(TRUE);
        }
        return 0;
    }
    case WM_DESTROY:
        m_pListener = nullptr;
        ReleaseResources();
        break;
    case WM_SHOWWINDOW: {
        // The default handling is done and its result kept before OnClose, whose listener may
        // destroy the list; only the local value is used after that.
        const LRESULT result = CWnd::DefWindowProc(message, wParam, lParam);
        if (wParam != 0) {
            OnOpen();
        } else {
            OnClose();
        }
        return result;
    }
    case WM_KILLFOCUS: {
        const LRESULT result = CWnd::DefWindowProc(message, wParam, lParam);
        // A list that is already hidden is left alone, so it is not closed twice.
        if (CWnd::IsWindowVisible()) {
            CWnd::ShowWindow(SW_HIDE);
        }
        return result;
    }
    // Swallowed, because the default handling would destroy the window, which is meant to be
    // hidden and shown again.
    case WM_CLOSE:
        return 0;
    case WM_MOUSEMOVE:
        OnHotTrack(PointOf(lParam));
        break;
    case WM_LBUTTONDOWN:
        CLayerWnd::OnLButtonDown(static_cast<UINT>(wParam), PointOf(lParam));
        // With the capture, the release of the button arrives here even when the mouse has left
        // the list.
        CWnd::SetCapture();
        return CWnd::DefWindowProc(message, wParam, lParam);
    case WM_LBUTTONUP:
        OnChoose(PointOf(lParam));
        // The choice's report may have destroyed the list with its combo box.
        if (!CLayerWnd::IsLiveLayer(static_cast<CLayerWnd*>(this))) {
            return 0;
        }
        break;
    case WM_MOUSEWHEEL:
        OnWheel(static_cast<short>(HIWORD(wParam)));
        break;
    case WM_KEYDOWN:
        // The list's own keys: they move the hot row or close the list, and never also reach
        // the focus layer (its scroll bar).
        OnKey(static_cast<UINT>(wParam));
        return 0;
    case WM_COMMAND:
        // The ids are those Layout gives the two scroll buttons; other commands go on to the base
        // class.
        if (LOWORD(wParam) == IDC_DROPLIST_SCROLL_UP || LOWORD(wParam) == IDC_DROPLIST_SCROLL_DOWN) {
            ScrollRow(LOWORD(wParam) == IDC_DROPLIST_SCROLL_DOWN);
            return 0;
        }
        break;
    default:
        break;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}
