/*
 * Implements a popup menu drawn by the program itself, and the rows it is made of. TrackPopupMenu
 * measures the rows, places the window, cuts its outline with a pointing tip and shows it; it does
 * not wait for a choice. Draw then gives each row its rectangle, which the mouse handling needs
 * for hit tests, so hits are only right after a Draw. A click stores the chosen item and hides the
 * window, and the WM_SHOWWINDOW that follows makes the reports to the listener. Any report may
 * destroy the menu, so code after one works on locals and asks IsLiveMenu before touching members.
 * Menus own their items, and items own their sub-menus and images.
 */
#include "SkinMenu.h"
#include "SkinGraphics.h"

#include "markup/AppServices.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinFonts.h"
#include "SkinToolTip.h"
#include "markup/TextFormat.h"

#include <algorithm>

namespace {

// A menu still alive: a report's handler may have destroyed it and its parents.
bool IsLiveMenu(CxSkinMenu* pMenu) {
    // Callers copy the pointer into a local before a report, since a member could no longer be
    // read if the menu holding it was destroyed.
    return pMenu != nullptr && CLayerWnd::IsLiveLayer(static_cast<CLayerWnd*>(pMenu));
}

// Ten ticks of 50 ms: the hover glow builds up over about half a second.
constexpr int kFadeSteps = 10;
constexpr UINT kFadeInterval = 50;

// Width of the text on one row, the 10000-pixel layout box leaving room for long captions. The
// fraction is cut off, so 57.8 gives 57; Measure and the clipping test in Draw both use it and so
// round alike.
int TextWidth(Gdiplus::Graphics& graphics, const std::wstring& text, const Gdiplus::Font* pFont) {
    Gdiplus::StringFormat format;
    SetRowTextFormat(format);
    Gdiplus::RectF bounds;
    graphics.MeasureString(text.c_str(), static_cast<INT>(text.size()), pFont, Gdiplus::RectF(0, 0, 10000, 100),
                           &format, &bounds);
    return static_cast<int>(bounds.Width);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CxSkinMenuItem

CxSkinMenuItem::CxSkinMenuItem() {
    // Gives MakeFont a usable family for states whose font name is never set.
    for (StateRecord& record : m_records) {
        record.fontName = GetDefaultFontFamily();
    }
}

// Frees what the item owns: its images and its sub-menu. The font pointers are left alone.
CxSkinMenuItem::~CxSkinMenuItem() {
    for (Gdiplus::Image*& pImage : m_pImages) {
        delete pImage;
        pImage = nullptr;
    }
    for (StateRecord& record : m_records) {
        delete record.contentImage;
        delete record.backgroundImage;
    }
    if (m_pSubMenu != nullptr) {
        // The window goes before the object, so the messages of its destruction still reach the
        // sub-menu's own WindowProc.
        if (m_pSubMenu->m_hWnd != nullptr) {
            m_pSubMenu->DestroyWindow();
        }
        delete m_pSubMenu;
    }
}

// Valid states are 0 to 2; for others the result is null and the setters do nothing. Draw uses
// record 0 for a normal row and record 1 for the hovered one.
CxSkinMenuItem::StateRecord* CxSkinMenuItem::Record(int nState) {
    return nState >= 0 && nState < 3 ? &m_records[nState] : nullptr;
}

void CxSkinMenuItem::SetBackColor(int nState, Gdiplus::ARGB colour) {
    if (StateRecord* r = Record(nState)) {
        r->backColour = colour;
    }
}

void CxSkinMenuItem::SetTextColor(int nState, Gdiplus::ARGB colour) {
    if (StateRecord* r = Record(nState)) {
        r->textColour = colour;
    }
}

void CxSkinMenuItem::SetFontName(int nState, const std::wstring& name) {
    if (StateRecord* r = Record(nState)) {
        r->fontName = name;
        // Dropping the font makes the next Draw build it again from the changed settings; the same
        // holds for style and height.
        r->font = nullptr;
    }
}

void CxSkinMenuItem::SetFontStyle(int nState, int nStyle) {
    if (StateRecord* r = Record(nState)) {
        r->fontStyle = nStyle;
        r->font = nullptr;
    }
}

void CxSkinMenuItem::SetFontHeight(int nState, int nHeight) {
    if (StateRecord* r = Record(nState)) {
        r->fontHeight = nHeight;
        r->font = nullptr;
    }
}

// An empty path keeps the present image. Otherwise the old image is deleted first, and a failed
// load leaves the slot null before the throw, so the destructor finds no stale pointer. The
// exception is thrown as a pointer, in the MFC manner.
void CxSkinMenuItem::LoadRecordImage(Gdiplus::Image** ppImage, const std::wstring& path) {
    if (path.empty()) {
        return;
    }
    delete *ppImage;
    *ppImage = LoadSkinImage(path);
    if (*ppImage == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"SetItemContentImage: failed to load %s", path.c_str()).c_str());
    }
}

void CxSkinMenuItem::SetItemContentImage(int nState, const std::wstring& path) {
    if (StateRecord* r = Record(nState)) {
        LoadRecordImage(&r->contentImage, path);
    }
}

void CxSkinMenuItem::SetItemBackgroundImage(int nState, const std::wstring& path) {
    if (StateRecord* r = Record(nState)) {
        LoadRecordImage(&r->backgroundImage, path);
    }
}

// Fills one of the fixed slots that Draw reads: 0 separator, 1 hover background, 3 check mark, 4
// sub-menu arrow. nIndex must lie within the array; an empty path changes nothing.
void CxSkinMenuItem::LoadImage(int nIndex, const std::wstring& path) {
    if (path.empty()) {
        return;
    }
    delete m_pImages[nIndex];
    m_pImages[nIndex] = LoadSkinImage(path);
    if (m_pImages[nIndex] == nullptr) {
        throw new CxSkinControlsException(FormatString(L"LoadImage: failed to load %s", path.c_str()).c_str());
    }
}

// Takes ownership of pMenu and destroys the sub-menu it replaces, unless it is the same one. The
// new sub-menu's parent is the owner menu this item has at the time of the call.
void CxSkinMenuItem::SetSubMenu(CxSkinMenu* pMenu) {
    if (m_pSubMenu != nullptr && m_pSubMenu != pMenu) {
        if (m_pSubMenu->m_hWnd != nullptr) {
            m_pSubMenu->DestroyWindow();
        }
        delete m_pSubMenu;
    }
    m_pSubMenu = pMenu;
    if (pMenu != nullptr) {
        pMenu->SetParentMenu(m_pOwnerMenu);
    }
}

void CxSkinMenuItem::MakeFont(int nState) {
    StateRecord& r = m_records[nState];
    r.font = SkinFont(r.fontName, r.fontHeight, r.fontStyle);
}

// Falls back to the normal picture when there is no hover picture, and gives null when neither is
// set. It depends on m_bHover, so that flag must be up to date before the call.
Gdiplus::Image* CxSkinMenuItem::ContentImage() const {
    if (m_bHover && m_records[1].contentImage != nullptr) {
        return m_records[1].contentImage;
    }
    return m_records[0].contentImage;
}

// Width the row needs. Both the normal and the hover font are measured and the wider counts, so
// hovering does not make a caption outgrow its row. With a title strip of 20, text of 60 and 66
// and a picture 16 wide: 20 + 10 + 66 + 16 + 4 = 116.
int CxSkinMenuItem::Measure(CDC* pDC) {
    HWND hDesktop = nullptr;
    HDC hDC = pDC != nullptr ? pDC->m_hDC : nullptr;
    if (hDC == nullptr) {
        hDesktop = ::GetDesktopWindow();
        hDC = ::GetDC(hDesktop);
    }
    MakeFont(0);
    MakeFont(1);
    int w = 0;
    if (!m_strText.empty()) {
        // The graphics lives only in this block, so it is gone before the DC under it is released.
        Gdiplus::Graphics graphics(hDC);
        w = std::max(TextWidth(graphics, m_strText, m_records[1].font), TextWidth(graphics, m_strText, m_records[0].font));
    }
    // hDesktop is set only when the DC was taken here; a DC passed in stays with its caller.
    if (hDesktop != nullptr) {
        ::ReleaseDC(hDesktop, hDC);
    }
    int result = m_nTitleWidth + 10 + w;
    if (m_records[0].contentImage != nullptr) {
        result += static_cast<int>(m_records[0].contentImage->GetWidth()) + 4;
    }
    return result;
}

// Paints the row from back to front: hover effect, check mark, arrow, picture, caption. The
// rectangle must have been given by SetRect before.
void CxSkinMenuItem::Draw(CDC* pDC, BOOL bHover) {
    using namespace Gdiplus;
    if (pDC == nullptr || pDC->m_hDC == nullptr) {
        return;
    }
    RECT r{};
    GetRect(&r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    CSkinGraphics target(pDC);
    Graphics& graphics = target.Get();
    if ((m_nFlags & SKIN_MENU_SEPARATOR) != 0) {
        if (Image* pSeparator = m_pImages[0]) {
            // The line starts right of the title strip, the column at the left that holds the
            // check marks; a separator draws nothing else.
            graphics.DrawImage(pSeparator, r.left + m_nTitleWidth, r.top, width - m_nTitleWidth, height);
        }
        return;
    }
    for (int state = 0; state < 2; ++state) {
        if (m_records[state].font == nullptr) {
            MakeFont(state);
        }
    }
    // Set before DrawGlow and ContentImage, which both read it.
    m_bHover = bHover;
    if (bHover) {
        const int x0 = m_bSkipTitle ? r.left + m_nTitleWidth : r.left;
        if (m_nEffect == 1 && m_pImages[1] != nullptr) {
            graphics.DrawImage(m_pImages[1], x0, r.top, r.right - x0, height);
        } else if (m_nEffect == 2) {
            Pen pen{Color(m_records[1].backColour), 1.0f};
            // A GDI+ outline includes its right and bottom edge, hence the 1 taken off: from x0 =
            // 20 to a right of 120 the width is 99, and the last column drawn is 119, still inside
            // the row.
            graphics.DrawRectangle(&pen, x0, r.top, r.right - x0 - 1, height - 1);
        } else if (m_nEffect == 3) {
            DrawGlow(pDC);
        }
    }
    if ((m_nFlags & SKIN_MENU_CHECKED) != 0 && m_pImages[3] != nullptr) {
        const int w = static_cast<int>(m_pImages[3]->GetWidth());
        const int h = static_cast<int>(m_pImages[3]->GetHeight());
        // Centres the mark in the title strip: a mark 10 wide in a strip of 24 starts 7 pixels in.
        graphics.DrawImage(m_pImages[3], r.left + (m_nTitleWidth - w) / 2, r.top + (height - h) / 2, w, h);
    }
    int x = r.left + m_nTitleWidth;
    if (m_pSubMenu != nullptr && m_pImages[4] != nullptr) {
        const int w = static_cast<int>(m_pImages[4]->GetWidth());
        const int h = static_cast<int>(m_pImages[4]->GetHeight());
        graphics.DrawImage(m_pImages[4], r.right - w, r.top + (height - h) / 2, w, h);
    }
    const BOOL bInactive = (m_nFlags & (SKIN_MENU_GRAYED | SKIN_MENU_DISABLED)) != 0;
    if (Image* pContent = ContentImage()) {
        const int w = static_cast<int>(pContent->GetWidth());
        const int h = static_cast<int>(pContent->GetHeight());
        if (bInactive) {
            // Each output colour gets the same weighted sum of red, green and blue, which makes
            // the picture grey, and alpha is halved. Pure red 255 becomes grey 76 (0.299 * 255) at
            // half opacity.
            ColorMatrix grey = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                 {0.587f, 0.587f, 0.587f, 0, 0},
                                 {0.114f, 0.114f, 0.114f, 0, 0},
                                 {0, 0, 0, 0.5f, 0},
                                 {0, 0, 0, 0, 1}}};
            ImageAttributes attributes;
            attributes.SetColorMatrix(&grey);
            graphics.DrawImage(pContent, Rect(x, r.top, w, h), 0, 0, w, h, UnitPixel, &attributes);
        } else {
            // The size is passed explicitly because GDI+ would otherwise scale the picture by the
            // resolution stored in it.
            graphics.DrawImage(pContent, x, r.top, w, h);
        }
        x += w;
    }
    if (!m_strText.empty() && m_bDrawText) {
        const Font* pFont = bHover ? m_records[1].font : m_records[0].font;
        // Hover wins over the grey for inactive rows, but HitTest refuses those rows, so the mouse
        // does not make them hovered.
        ARGB colour = bHover ? m_records[1].textColour : (bInactive ? 0xFF808080 : m_records[0].textColour);
        SolidBrush brush{Color(colour)};
        StringFormat format;
        SetRowTextFormat(format);
        DrawTextToBitmap(&graphics, m_strText.c_str(), RECT{x, r.top, r.right, r.bottom}, pFont, &brush, &format);
        // Compares the width needed with what is left after the title strip and picture: 90 needed
        // and 80 left means clipped. Done at every draw, as the hover font may need another width.
        m_bTextClipped = TextWidth(graphics, m_strText, pFont) > r.right - x;
    }
}

// A separator is as high as its image, and takes no room without one.
int CxSkinMenuItem::GetHeight() {
    if ((m_nFlags & SKIN_MENU_SEPARATOR) != 0) {
        return m_pImages[0] != nullptr ? static_cast<int>(m_pImages[0]->GetHeight()) : 0;
    }
    return m_nHeight;
}

void CxSkinMenuItem::GetRect(RECT* lpRect) {
    if (lpRect != nullptr) {
        *lpRect = RECT{m_position.x, m_position.y, m_position.x + m_size.cx, m_position.y + m_size.cy};
    }
}

std::wstring CxSkinMenuItem::GetToolTip() {
    return (m_nFlags & SKIN_MENU_SEPARATOR) != 0 ? std::wstring() : m_strText;
}

// Separators and inactive rows are never hit, so they can be neither highlighted nor chosen.
// PtInRect leaves out the right and bottom edges, so a point on the border of two rows belongs to
// the lower one alone.
BOOL CxSkinMenuItem::HitTest(POINT pt) {
    if ((m_nFlags & (SKIN_MENU_SEPARATOR | SKIN_MENU_DISABLED | SKIN_MENU_GRAYED)) != 0 || m_nHeight <= 0) {
        return FALSE;
    }
    RECT r{};
    GetRect(&r);
    return ::PtInRect(&r, pt);
}

// Not a pure test: it also stores the result in m_bHover. Draw later sets the flag again from the
// menu's hover index.
BOOL CxSkinMenuItem::HoverTest(POINT pt) {
    m_bHover = HitTest(pt);
    return m_bHover;
}

// One pass of blurred colour behind picture and caption. Draw makes one for effect 3, and
// OnFadeTimer lays further passes over it.
void CxSkinMenuItem::DrawGlow(CDC* pDC) {
    if (m_nEffect != 3 || !m_bHover || pDC == nullptr || pDC->m_hDC == nullptr) {
        return;
    }
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    RECT r{};
    GetRect(&r);
    int x = r.left + m_nTitleWidth;
    if (Gdiplus::Image* pContent = ContentImage()) {
        // The cast requires the content image to be a bitmap, not a metafile.
        DrawImageShapeBlurred(&graphics, Gdiplus::Rect(x - 2, r.top, r.right - x, (r.bottom - r.top) - 4),
                              static_cast<Gdiplus::Bitmap*>(pContent), m_glowColour, 4);
        x += static_cast<int>(pContent->GetWidth());
    }
    if (!m_strText.empty() && m_bDrawText) {
        // The markup's heights are 96-DPI sizes made smaller for the screen: the glow's pixel
        // size gives that back, as the points of the row's own font do.
        const int dpi = g_nSkinDpi > 0 ? g_nSkinDpi : 96;
        // Multiplying before dividing keeps the whole-number result right: height 12 at 120 DPI
        // gives 12 * 120 / 96 = 15, while 120 / 96 taken first would be 1.
        DrawTextBlurred(&graphics, Gdiplus::Rect(x, r.top, r.right - x, r.bottom - r.top), m_strText.c_str(),
                        m_records[1].fontName.c_str(), m_records[1].fontHeight * dpi / 96, m_glowColour, 6);
    }
}

// ---------------------------------------------------------------------------------------------
// CxSkinMenu

CxSkinMenu::CxSkinMenu() { Init(); }

CxSkinMenu::CxSkinMenu(UINT nIDTemplate, CWnd* pParentWnd) : CxSkinDialog(nIDTemplate, pParentWnd) { Init(); }

void CxSkinMenu::Init() {
    m_bAutoHidden = TRUE;
    m_bDraggable = FALSE;
}

// The window goes first because messages during its destruction run WindowProc, which may still
// read the items.
CxSkinMenu::~CxSkinMenu() {
    if (m_hWnd != nullptr) {
        DestroyWindow();
    }
    for (CxSkinMenuItem* pItem : m_items) {
        delete pItem;
    }
    m_items.clear();
}

// A parent that is not a menu gives null, which marks this as a top-level menu.
void CxSkinMenu::SetParent(IxSkinObject* pParent) {
    m_pParentMenu = dynamic_cast<CxSkinMenu*>(pParent);
}

// The menu owns the item from here on and deletes it in RemoveItem or in its destructor, so an
// item must not be added twice.
void CxSkinMenu::AddItem(CxSkinMenuItem* pItem) {
    if (pItem == nullptr) {
        return;
    }
    pItem->SetOwner(this);
    pItem->SetOwnerMenu(this);
    m_items.push_back(pItem);
}

IxSkinMenuItem* CxSkinMenu::GetItem(int nIndex) {
    return nIndex >= 0 && nIndex < GetItemCount() ? m_items[static_cast<size_t>(nIndex)] : nullptr;
}

void CxSkinMenu::RemoveItem(int nIndex) {
    if (nIndex < 0 || nIndex >= GetItemCount()) {
        return;
    }
    CxSkinMenuItem* pItem = m_items[static_cast<size_t>(nIndex)];
    m_items.erase(m_items.begin() + nIndex);
    if (m_pChosenItem == pItem) {
        m_pChosenItem = nullptr;
    }
    // Must be forgotten before the delete below, because the item's destructor deletes its
    // sub-menu.
    if (m_pOpenSubMenu != nullptr && m_pOpenSubMenu == pItem->GetSubMenu()) {
        m_pOpenSubMenu = nullptr;
    }
    // With four items and hover index 3, a removal leaves three, so index 3 no longer names a row.
    if (m_nHoverIndex >= GetItemCount()) {
        m_nHoverIndex = -1;
    }
    delete pItem;
}

// Compares addresses and never reads through pItem, so OnMenuShowWindow can ask about an item its
// handler may have removed.
BOOL CxSkinMenu::HasItem(const IxSkinMenuItem* pItem) const {
    return pItem != nullptr && std::any_of(m_items.begin(), m_items.end(), [pItem](const CxSkinMenuItem* p) {
               return static_cast<const IxSkinMenuItem*>(p) == pItem;
           });
}

// Applies to each item of that name, not just the first.
void CxSkinMenu::EnableItem(const std::wstring& name, BOOL bEnable) {
    for (CxSkinMenuItem* pItem : m_items) {
        if (pItem->GetName() == name) {
            pItem->SetFlags(bEnable ? 0 : SKIN_MENU_DISABLED);
        }
    }
}

// Keeps the margins as given beside those in use. With alignment 2 the tip sits on the upper edge,
// so top and bottom change places: 4 and 14 become 14 and 4.
void CxSkinMenu::SetItemMargin(int left, int top, int right, int bottom) {
    m_itemMarginAsSet = RECT{left, top, right, bottom};
    m_itemMargin = m_itemMarginAsSet;
    if (m_nTrackingAlign == 2) {
        std::swap(m_itemMargin.top, m_itemMargin.bottom);
    }
}

void CxSkinMenu::SetTrackingAlign(int nAlign) {
    if (nAlign == m_nTrackingAlign) {
        return;
    }
    m_nTrackingAlign = nAlign;
    // Starts again from the margins as set; swapping those in use would go wrong when changing
    // from 2 to another alignment.
    m_itemMargin = m_itemMarginAsSet;
    if (nAlign == 2) {
        std::swap(m_itemMargin.top, m_itemMargin.bottom);
    }
}

// Opens the menu at a screen point and returns at once; the choice arrives later through the
// listener. FALSE means no items or no window. Alignment 0 opens it to the right of the point, 1
// above it and 2 below it.
BOOL CxSkinMenu::TrackPopupMenu(int x, int y) {
    if (m_items.empty() || m_hWnd == nullptr) {
        return FALSE;
    }
    const RECT& margin = m_itemMargin;
    m_nTotalWidth = margin.left + margin.right;
    m_nTotalHeight = margin.top + margin.bottom;
    for (CxSkinMenuItem* pItem : m_items) {
        int w = pItem->Measure(nullptr);
        m_nTotalHeight += pItem->GetHeight();
        // With a maximum of 200, a row of 150 counts as 150 and one of 260 as 200; without dynamic
        // width both count as 200.
        if (w > m_nMaxWidth || !m_bDynamicWidth) {
            w = m_nMaxWidth;
        }
        m_nTotalWidth = std::max<int>(m_nTotalWidth, margin.left + margin.right + w);
    }
    // In client coordinates: Draw lays the rows out from it, and the mouse code tests against it.
    m_itemsRect = RECT{margin.left, margin.top, m_nTotalWidth - margin.right, m_nTotalHeight - margin.bottom};
    m_nContentWidth = m_nTotalWidth - margin.left - margin.right;

    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT r{x + m_trackingOffset.x, y + m_trackingOffset.y, 0, 0};
    r.right = r.left + m_nTotalWidth;
    r.bottom = r.top + m_nTotalHeight;
    int dx = 0;
    int dy = 0;
    if (m_nTrackingAlign == 1 || m_nTrackingAlign == 2) {
        if (m_nTrackingAlign == 1) {
            ::OffsetRect(&r, 0, -m_nTotalHeight);
        }
        if (r.right > work.right) {
            dx = work.right - r.right;
        } else if (r.left < 0) {
            dx = -r.left;
        }
    } else if (m_nTrackingAlign == 0) {
        // A menu beside its point is only moved up, and by just as much as it overhangs the work
        // area; the other alignments are moved sideways instead.
        if (r.bottom > work.bottom) {
            dy = work.bottom - r.bottom;
        }
    }
    ::OffsetRect(&r, dx, dy);

    const int W = m_nTotalWidth;
    const int H = m_nTotalHeight;
    if (m_nTrackingAlign == 0) {
        const int m = m_backgroundMargin.left;
        // The tip moves against the shift, so it still points at the requested spot. With m = 8,
        // moved up by 50 (dy = -50), k is 62 and the tip's point lies at 70 instead of 20, the
        // same screen height as before. The second limit keeps the tip clear of the lower corner.
        const int k = std::min(12 - dy, H - 2 * m - 12);
        // The body starts at x = m; the tip is m deep and 2 * m high and reaches x = 0. W - 1 and
        // H - 1 are the last pixels inside the window.
        m_shape = {{m, 0}, {W - 1, 0}, {W - 1, H - 1}, {m, H - 1}, {m, k + 2 * m}, {0, k + m}, {m, k}, {m, 0}};
    } else {
        const int m = m_backgroundMargin.bottom;
        // The same along the horizontal edge, with the sideways shift dx.
        const int k = std::min(12 - dx, W - 2 * m - 12);
        if (m_nTrackingAlign == 1) {
            // Alignment 1 has its tip on the lower edge, pointing down; alignment 2 below mirrors
            // it to the upper edge.
            m_shape = {{0, 0},          {W - 1, 0},     {W - 1, H - m}, {k + 2 * m, H - m},
                       {k + m, H - 1}, {k, H - m},     {0, H - m},     {0, 0}};
        } else {
            m_shape = {{0, H - 1},  {W - 1, H - 1}, {W - 1, m}, {k + 2 * m, m},
                       {k + m, 0}, {k, m},         {0, m},     {0, H - 1}};
        }
    }
    std::vector<Gdiplus::Point> points;
    for (const POINT& p : m_shape) {
        points.emplace_back(p.x, p.y);
    }
    Gdiplus::GraphicsPath shape(Gdiplus::FillModeAlternate);
    shape.AddPolygon(points.data(), static_cast<INT>(points.size()));
    CreateBackground(r.right - r.left, r.bottom - r.top, &shape, m_nBorderWidth, m_borderColour);

    ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    // The WM_SHOWWINDOW sent by this resets the hover row, takes the focus and reports OnMenuShow
    // before the next line runs.
    CWnd::ShowWindow(SW_SHOW);
    ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
    CLayerDialog::InvalidateRect(nullptr, TRUE);
    return TRUE;
}

// Lays out as well as paints: each row's rectangle is set here from the heights of those above it.
// The clip limits only the background; the rows are drawn in full.
void CxSkinMenu::Draw(CDC* pDC, const RECT* lpClip) {
    if (pDC == nullptr) {
        return;
    }
    DrawBackground(pDC, lpClip);
    auto* pToolTip = dynamic_cast<CxSkinToolTip*>(m_pToolTip);
    if (pToolTip != nullptr) {
        // Removes the tools of the previous Draw, whose row rectangles may no longer be right.
        // Their ids run from 1 to the count without gaps.
        for (int id = m_nToolTipCount; id >= 1; --id) {
            pToolTip->DelTool(this, static_cast<UINT>(id));
        }
    }
    m_nToolTipCount = 0;
    int y = m_itemsRect.top;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CxSkinMenuItem* pItem = m_items[i];
        const int h = pItem->GetHeight();
        pItem->SetRect(POINT{m_itemsRect.left, y}, SIZE{m_nContentWidth, h});
        pItem->Draw(pDC, static_cast<int>(i) == m_nHoverIndex);
        // A clipped caption shows in full as the tooltip of its own row.
        if (pToolTip != nullptr && pItem->HasToolTip()) {
            const RECT row{m_itemsRect.left, y, m_itemsRect.left + m_nContentWidth, y + h};
            pToolTip->AddTool(this, pItem->GetToolTip().c_str(), &row, static_cast<UINT>(++m_nToolTipCount));
        }
        y += h;
    }
}

// The menu's own handler comes first, then its fallback listener; only without both is the parent
// asked, and so on upwards. The result may be null.
IxSkinMenuListener* CxSkinMenu::Listener() {
    if (m_pHandler != nullptr) {
        return m_pHandler;
    }
    // A sub-menu reports to the listener of the menu it opened from.
    if (m_pFallbackListener == nullptr && m_pParentMenu != nullptr && m_pParentMenu != this) {
        return m_pParentMenu->Listener();
    }
    return m_pFallbackListener;
}

// Only a hit on another row changes the open sub-menu: leaving the rows keeps it open, so the
// mouse can travel across to it, while a row without a sub-menu closes it.
void CxSkinMenu::OnMenuMouseMove(POINT pt) {
    int hit = -1;
    if (::PtInRect(&m_itemsRect, pt)) {
        for (size_t i = 0; i < m_items.size(); ++i) {
            CxSkinMenuItem* pItem = m_items[i];
            if (!pItem->HoverTest(pt)) {
                continue;
            }
            hit = static_cast<int>(i);
            CxSkinMenu* pSub = pItem->GetSubMenu();
            if (pSub != m_pOpenSubMenu) {
                if (m_pOpenSubMenu != nullptr && m_pOpenSubMenu->m_hWnd != nullptr) {
                    // Hiding a visible sub-menu makes it report a close without a choice, item id
                    // 0.
                    m_pOpenSubMenu->CWnd::ShowWindow(SW_HIDE);
                }
                // Set before the sub-menu is shown: showing it takes the activation from this
                // menu, and WM_ACTIVATE keeps this menu open only if it finds the sub-menu here.
                m_pOpenSubMenu = pSub;
                if (pSub != nullptr) {
                    RECT r{};
                    pItem->GetRect(&r);
                    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
                    pSub->SetTrackingAlign(0);
                    // The sub-menu opens at the row's right edge, at half its height, in screen
                    // coordinates.
                    pSub->TrackPopupMenu(r.right, (r.top + r.bottom) / 2);
                }
            }
            break;
        }
    }
    if (m_nHoverIndex != hit) {
        if (m_nHoverIndex >= 0 && m_nHoverIndex < GetItemCount()) {
            RECT old{};
            m_items[static_cast<size_t>(m_nHoverIndex)]->GetRect(&old);
            // Changed before the invalidation, so that a redraw it causes already shows the old
            // row without its highlight.
            m_nHoverIndex = hit;
            CLayerDialog::InvalidateRect(&old, FALSE);
        }
        m_nHoverIndex = hit;
        if (hit != -1) {
            // Starts the glow afresh for the new row; setting a timer with the same id replaces
            // the one running. The timer's first tick also draws the new row's highlight.
            m_nFadeTick = 0;
            CWnd::SetTimer(IDT_MENU_FADE, kFadeInterval);
        }
    }
    const BOOL bHand = m_nHoverIndex != -1 && m_pOpenSubMenu == nullptr;
    ::SetCursor(::LoadCursorW(nullptr, bHand ? IDC_HAND : IDC_ARROW));
}

// Each tick repaints the whole menu, adds as many extra glow passes as ticks have gone by (none at
// the first, nine at the tenth), and pushes the result. Without a hovered row the ticks still
// count up, so the timer ends by itself.
void CxSkinMenu::OnFadeTimer() {
    if (m_nFadeTick >= kFadeSteps) {
        CWnd::KillTimer(IDT_MENU_FADE);
        return;
    }
    if (m_nHoverIndex >= 0 && m_nHoverIndex < GetItemCount() && m_memoryDC.m_hDC != nullptr) {
        // Held from the first drawing to the push, so no other holder of the lock meets a
        // half-drawn picture.
        CCriticalLockGuard guard(m_lock);
        Draw(&m_memoryDC, nullptr);
        CxSkinMenuItem* pItem = m_items[static_cast<size_t>(m_nHoverIndex)];
        for (int i = 0; i < m_nFadeTick; ++i) {
            pItem->DrawGlow(&m_memoryDC);
        }
        // Draws the row once more so that its caption lies above the added glow.
        pItem->Draw(&m_memoryDC, TRUE);
        PushWindow();
    }
    ++m_nFadeTick;
    if (m_nFadeTick >= kFadeSteps) {
        CWnd::KillTimer(IDT_MENU_FADE);
    }
}

void CxSkinMenu::OnMenuLButtonUp(POINT pt) {
    if (::PtInRect(&m_itemsRect, pt)) {
        for (CxSkinMenuItem* pItem : m_items) {
            if (pItem->HitTest(pt)) {
                // Must be stored before the window is hidden, because hiding it makes the report
                // that reads it.
                m_pChosenItem = pItem;
                // Read now, as the report made while hiding may destroy this menu.
                CxSkinMenu* pParent = m_pParentMenu;
                CWnd::ShowWindow(SW_HIDE);
                if (IsLiveMenu(pParent) && pParent->m_hWnd != nullptr) {
                    pParent->CWnd::ShowWindow(SW_HIDE);
                }
                return;
            }
        }
        // A click on a separator or an inactive row leaves the menu open.
        return;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // A click outside the window closes the menu without a choice; one in the margin around the
    // rows does nothing.
    if (!::PtInRect(&client, pt)) {
        CWnd::ShowWindow(SW_HIDE);
    }
}

// Makes the reports. Showing gives OnMenuShow alone; hiding gives OnMenuShow and then
// OnMenuCommand, with id 0 and an empty name when nothing was chosen.
void CxSkinMenu::OnMenuShowWindow(BOOL bShow) {
    if (!bShow) {
        m_pOpenSubMenu = nullptr;
        CWnd::KillTimer(IDT_MENU_FADE);
    } else {
        m_nHoverIndex = -1;
        CWnd::SetFocus();
    }
    IxSkinMenuListener* pListener = Listener();
    if (pListener == nullptr) {
        m_pChosenItem = nullptr;
        return;
    }
    // A copy, because m_strName goes away with the menu if a handler destroys it.
    const std::wstring name = m_strName;
    pListener->OnMenuShow(name, bShow);
    // The handler may have destroyed the menu while it was told: then nothing more.
    if (bShow || !IsLiveMenu(this)) {
        return;
    }
    CxSkinMenuItem* pChosen = m_pChosenItem;
    // Cleared before the command, so a later close does not report the same choice again.
    m_pChosenItem = nullptr;
    UINT nId = 0;
    std::wstring itemName;
    if (pChosen != nullptr && HasItem(pChosen)) {
        nId = pChosen->GetID();
        itemName = pChosen->GetName();
    }
    // The command comes last: its handler may destroy the menu too.
    pListener->OnMenuCommand(name, nId, itemName);
}

LRESULT CxSkinMenu::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The casts to short keep the sign: with the mouse captured, a point left of the window
    // arrives as 0xFFFB and must become -5, not 65531.
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (message) {
    case WM_MOUSEMOVE:
        OnMenuMouseMove(pt);
        return CxSkinDialog::WindowProc(message, wParam, lParam);
    case WM_TIMER:
        if (wParam == IDT_MENU_FADE) {
            OnFadeTimer();
            return 0;
        }
        break;
    case WM_LBUTTONUP:
        if (::PtInRect(&m_itemsRect, pt)) {
            // Found out before the click is handled, since the items may be gone afterwards.
            const BOOL bChose = std::any_of(m_items.begin(), m_items.end(),
                                            [pt](CxSkinMenuItem* p) { return p->HitTest(pt); });
            OnMenuLButtonUp(pt);
            if (bChose) {
                return 0;
            }
        } else {
            OnMenuLButtonUp(pt);
        }
        if (!IsLiveMenu(this)) {
            return 0;
        }
        return CWnd::DefWindowProc(message, wParam, lParam);
    case WM_LBUTTONDOWN:
        return CWnd::DefWindowProc(message, wParam, lParam);
    // TRUE keeps the cursor chosen in OnMenuMouseMove, which default handling would replace, and
    // stops the background from being erased.
    case WM_SETCURSOR:
    case WM_ERASEBKGND:
        return TRUE;
    // The picture reaches the screen through PushWindow, so nothing is painted here; without the
    // validation Windows would send WM_PAINT again and again.
    case WM_PAINT: {
        ::ValidateRect(m_hWnd, nullptr);
        return 0;
    }
    // Ignored, so that a close request such as Alt+F4 does not destroy a menu meant to be shown
    // again.
    case WM_CLOSE:
        return 0;
    case WM_SHOWWINDOW: {
        // The base class goes first and its result is kept, because after the reports the menu may
        // no longer exist.
        const LRESULT result = CxSkinDialog::WindowProc(message, wParam, lParam);
        OnMenuShowWindow(static_cast<BOOL>(wParam));
        return result;
    }
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE && CWnd::IsWindowVisible()) {
            // The sub-menu being shown takes the activation: this menu stays open.
            if (m_pOpenSubMenu != nullptr && m_pOpenSubMenu->m_hWnd != nullptr &&
                (m_pOpenSubMenu->IsWindowVisible() || reinterpret_cast<HWND>(lParam) == m_pOpenSubMenu->m_hWnd)) {
                ResetMouseState();
                return 0;
            }
            // Another window took the activation. The parent is read before the base call, which
            // may end in a report that destroys this menu, and is then closed too if it still
            // lives and shows.
            CxSkinMenu* pParent = m_pParentMenu;
            const LRESULT result = CxSkinDialog::WindowProc(message, wParam, lParam);
            if (IsLiveMenu(pParent) && pParent->m_hWnd != nullptr && pParent->IsWindowVisible()) {
                pParent->CWnd::ShowWindow(SW_HIDE);
            }
            return result;
        }
        break;
    case WM_DESTROY:
        // No report from a window going away: its listener may be going away with it.
        m_pFallbackListener = nullptr;
        m_pChosenItem = nullptr;
        break;
    default:
        break;
    }
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}
