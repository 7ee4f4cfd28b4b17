/*
 * Keeps one line of text in a growable, null-terminated buffer and turns caret, anchor and scroll,
 * all character indices, into pixels by measuring the text with GDI+. SetCaretPos picks the scroll
 * index that keeps the caret in view, and Draw repeats that before it paints background,
 * selection, text and caret. Measuring also updates the overflow flag and the format's alignment,
 * which Draw then reads, so the order of these calls matters. Create must have made the measuring
 * context, font and format before positions mean anything. Gaining and losing focus swap the hint
 * text in and out and run the caret timer.
 */
#include "SkinTextBox.h"
#include "SkinGraphics.h"

#include "SkinDraw.h"
#include "SkinText.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

IMPLEMENT_DYNAMIC(CxSkinTextBox, CxSkinCtrl)

namespace {

bool IsNumberChar(wchar_t c) { return c == L'-' || c == L'.' || (c >= L'0' && c <= L'9'); }
bool IsDigitChar(wchar_t c) { return c >= L'0' && c <= L'9'; }

Gdiplus::StringAlignment AlignmentOf(int nAlign) {
    switch (nAlign) {
    case 1:
        return Gdiplus::StringAlignmentCenter;
    case 2:
        return Gdiplus::StringAlignmentFar;
    default:
        return Gdiplus::StringAlignmentNear;
    }
}

} // namespace

CxSkinTextBox::CxSkinTextBox() {
    const UINT nBlink = ::GetCaretBlinkTime();
    // The same blink time is kept in two units: seconds for the comparison in Draw, milliseconds
    // for the timer. 530 ms becomes 0.53.
    m_dBlinkInterval = static_cast<double>(nBlink) / 1000.0;
    m_nBlinkTime = nBlink;
    LARGE_INTEGER frequency;
    if (::QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
        // Without a valid answer the frequency stays 1, so Now never divides by zero.
        m_nFrequency = frequency.QuadPart;
    }
    m_dLastBlink = Now();
}

CxSkinTextBox::~CxSkinTextBox() {
    // The timer stops before anything is freed. The font is shared and not deleted here, and the
    // measuring graphics must go before the DC it was made on is released.
    m_caretTimer.Stop();
    delete m_pBackground;
    delete m_pBrush;
    delete m_pFormat;
    delete[] m_pBuffer;
    m_pMeasureGraphics.reset();
    if (m_hMeasureDC != nullptr) {
        ::ReleaseDC(m_hOwnerWnd, m_hMeasureDC);
    }
}

double CxSkinTextBox::Now() const {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(m_nFrequency);
}

int CxSkinTextBox::GetLength() const { return m_pBuffer != nullptr ? static_cast<int>(wcslen(m_pBuffer)) : 0; }

std::wstring CxSkinTextBox::Content() const { return m_pBuffer != nullptr ? std::wstring(m_pBuffer) : std::wstring(); }

std::wstring CxSkinTextBox::DisplayText() const {
    std::wstring text = Content();
    if (m_bPassword) {
        // The mask keeps the length, so caret, anchor and scroll indices fit the masked text as
        // well as the content.
        std::fill(text.begin(), text.end(), kPasswordMask);
    }
    return text;
}

BOOL CxSkinTextBox::AdmittedByMode(const wchar_t* text, size_t nCount) const {
    for (size_t i = 0; i < nCount; ++i) {
        // Number-only wins when both modes are set. Characters are judged one by one, without
        // regard to their place: "-1.5" passes number-only but fails natural at its first
        // character. With neither mode on, everything passes.
        if (m_bNumberOnly ? !IsNumberChar(text[i]) : (m_bNatural && !IsDigitChar(text[i]))) {
            return FALSE;
        }
    }
    return TRUE;
}

// ---- setters ----

std::wstring CxSkinTextBox::GetText() { return Content(); }

BOOL CxSkinTextBox::SetBackgroundImage(const std::wstring& path) {
    delete m_pBackground;
    m_pBackground = nullptr;
    if (path.empty()) {
        return FALSE;
    }
    m_pBackground = LoadSkinImage(path);
    return m_pBackground != nullptr;
}

bool CxSkinTextBox::SetReadOnly(BOOL bReadOnly) {
    m_bReadOnly = bReadOnly;
    // Suppression keeps FocusIn from starting the timer and Draw from painting the caret.
    m_bCaretSuppressed = bReadOnly != 0;
    return bReadOnly != 0;
}

void CxSkinTextBox::SetNumberOnly(BOOL bNumberOnly) {
    m_bNumberOnly = bNumberOnly;
    m_bCaretSuppressed = FALSE;
}

void CxSkinTextBox::SetNatural(BOOL bNatural) {
    m_bNatural = bNatural;
    m_bCaretSuppressed = FALSE;
}

void CxSkinTextBox::SetPassword(BOOL bPassword) {
    m_bPassword = bPassword;
    m_bCaretSuppressed = FALSE;
}

bool CxSkinTextBox::HasInputText() {
    if (GetLength() == 0) {
        return false;
    }
    // The comparison is by content, so typing exactly the hint's words also counts as no input.
    return m_strHint.empty() || Content() != m_strHint;
}

// ---- text buffer ----

void CxSkinTextBox::ClearBuffer() {
    if (m_pBuffer != nullptr) {
        m_pBuffer[0] = L'\0';
    }
    // The scroll goes to zero before SetCaretPos, which measures from it. The capacity is kept for
    // the next text.
    m_nScroll = 0;
    SetCaretPos(0);
    m_nAnchor = 0;
}

// Capacity counts characters including the terminator. -1 asks for a doubling, or 256 at first; a
// minimum of at least twice the capacity gets twice itself. From 256, a minimum of 300 gives 512
// and one of 600 gives 1200, with kMaxCapacity as the ceiling. On failure the old buffer stays as
// it was.
BOOL CxSkinTextBox::GrowBuffer(int nMinimum) {
    if (m_nCapacity >= kMaxCapacity) {
        return FALSE;
    }
    int nNew;
    if (nMinimum == -1 || nMinimum < 2 * m_nCapacity) {
        nNew = m_nCapacity == 0 ? 256 : 2 * m_nCapacity;
    } else {
        nNew = 2 * nMinimum;
    }
    nNew = std::min(nNew, kMaxCapacity);
    // The parentheses zero the new buffer, so even a first one is a valid empty string.
    auto* pNew = new (std::nothrow) wchar_t[static_cast<size_t>(nNew)]();
    if (pNew == nullptr) {
        return FALSE;
    }
    if (m_pBuffer != nullptr) {
        std::memcpy(pNew, m_pBuffer, static_cast<size_t>(m_nCapacity) * sizeof(wchar_t));
        delete[] m_pBuffer;
    }
    m_pBuffer = pNew;
    m_nCapacity = nNew;
    return TRUE;
}

// Inserts at 0 up to the length, which appends. Neither the maximum length nor the input modes are
// looked at here, and caret and anchor are left for the caller to move.
BOOL CxSkinTextBox::InsertChar(int nIndex, wchar_t ch) {
    const int nLength = GetLength();
    if (nIndex < 0 || nIndex > nLength || nLength + 1 >= kMaxCapacity) {
        return FALSE;
    }
    // Room is needed for the new character and the terminator: with a capacity of 256, a length of
    // 254 still fits and 255 grows the buffer.
    if (nLength + 1 >= m_nCapacity && !GrowBuffer(-1)) {
        return FALSE;
    }
    // The extra 1 in the count carries the terminator along; the ranges overlap, hence memmove.
    std::memmove(m_pBuffer + nIndex + 1, m_pBuffer + nIndex, static_cast<size_t>(nLength - nIndex + 1) * sizeof(wchar_t));
    m_pBuffer[nIndex] = ch;
    return TRUE;
}

// Inserts nCount characters, or up to the terminator for -1. text must not point into m_pBuffer,
// since growing frees that buffer and the move below shifts its contents.
BOOL CxSkinTextBox::InsertString(int nIndex, const wchar_t* text, int nCount) {
    if (text == nullptr) {
        return FALSE;
    }
    if (nCount == -1) {
        nCount = static_cast<int>(wcslen(text));
    }
    const int nLength = GetLength();
    if (nCount < 0 || nIndex < 0 || nIndex > nLength || nLength + nCount >= kMaxCapacity) {
        return FALSE;
    }
    // The request includes the terminator: 10 characters added to 250 in a buffer of 256 ask for
    // 261, which doubles it to 512.
    if (m_nCapacity <= nLength + nCount && !GrowBuffer(nLength + 1 + nCount)) {
        return FALSE;
    }
    std::memmove(m_pBuffer + nIndex + nCount, m_pBuffer + nIndex,
                 static_cast<size_t>(nLength - nIndex + 1) * sizeof(wchar_t));
    std::memcpy(m_pBuffer + nIndex, text, static_cast<size_t>(nCount) * sizeof(wchar_t));
    return TRUE;
}

BOOL CxSkinTextBox::DeleteChar(int nIndex) {
    const int nLength = GetLength();
    if (nLength == 0 || nIndex < 0 || nIndex >= nLength) {
        return FALSE;
    }
    // Moves the rest down by one with its terminator, so deleting the last character moves just
    // the terminator.
    std::memmove(m_pBuffer + nIndex, m_pBuffer + nIndex + 1, static_cast<size_t>(nLength - nIndex) * sizeof(wchar_t));
    return TRUE;
}

void CxSkinTextBox::DeleteSelection() {
    const int lo = std::min(m_nCaret, m_nAnchor);
    const int hi = std::max(m_nCaret, m_nAnchor);
    // The caret goes to the lower end first, whichever way the selection was made, and the anchor
    // joins it so that nothing stays selected.
    SetCaretPos(lo);
    m_nAnchor = m_nCaret;
    for (int i = lo; i < hi; ++i) {
        // The text closes up after each deletion, so the index stays at lo: caret 5 and anchor 2
        // delete three times at 2.
        DeleteChar(lo);
    }
}

BOOL CxSkinTextBox::MakeFont(int nStyle) {
    const Gdiplus::Font* pFont = ControlFont(nStyle);
    // The current font is replaced only by a usable one, so a failure leaves m_pFont as it was.
    if (pFont->GetLastStatus() != Gdiplus::Ok) {
        return FALSE;
    }
    m_pFont = pFont;
    return TRUE;
}

// Replaces the whole text and puts caret, anchor and scroll at the start. A text that is too long
// or breaks the mode leaves the box unchanged. The maximum length is not applied here.
void CxSkinTextBox::SetText(const std::wstring& text, BOOL bRedraw) {
    const int n = static_cast<int>(text.size()) + 1;
    if (n >= kMaxCapacity) {
        return;
    }
    if (!AdmittedByMode(text.c_str(), text.size())) {
        return;
    }
    // The hint is recognised by its content and shown in italics. The font changes before the
    // buffer does, so a font failure keeps the old text, and the measuring below uses the right
    // font.
    const bool bIsHint = !m_strHint.empty() && text == m_strHint;
    if (bIsHint && !m_bHintFontActive) {
        if (!MakeFont(m_nFontStyle | Gdiplus::FontStyleItalic)) {
            return;
        }
        m_bHintFontActive = TRUE;
    } else if (!bIsHint && m_bHintFontActive) {
        if (!MakeFont(m_nFontStyle)) {
            return;
        }
        m_bHintFontActive = FALSE;
    }
    ClearBuffer();
    // Doubles until the text and its terminator fit: 600 characters need 601, reached from nothing
    // by way of 256 and 512 at 1024.
    while (m_nCapacity < n) {
        if (!GrowBuffer(-1) && m_nCapacity < n) {
            return;
        }
    }
    std::memcpy(m_pBuffer, text.c_str(), static_cast<size_t>(n) * sizeof(wchar_t));
    m_nScroll = 0;
    SetCaretPos(0);
    m_nAnchor = 0;
    if (bRedraw) {
        Redraw(FALSE);
    }
}

// ---- measuring ----

void CxSkinTextBox::UpdateTextRect() {
    // In the box's own coordinates. With the default border of 2 and margin of 1, a box of 100 by
    // 20 gets the rectangle from (3, 3) to (97, 17). m_layout is the same area in the form GDI+
    // takes, so both must change together.
    RECT r = {0, 0, m_nWidth, m_nHeight};
    ::InflateRect(&r, -m_nBorder, -m_nBorder);
    ::InflateRect(&r, -m_nInnerMargin, -m_nInnerMargin);
    m_rcText = r;
    m_layout = Gdiplus::RectF(static_cast<Gdiplus::REAL>(r.left), static_cast<Gdiplus::REAL>(r.top),
                              static_cast<Gdiplus::REAL>(r.right - r.left), static_cast<Gdiplus::REAL>(r.bottom - r.top));
}

// The x of the caret in front of character nIndex, before scrolling is taken off; callers subtract
// the x of the scroll index. As a side effect it sets m_bOverflow and leaves m_pFormat with the
// alignment in force. Without DC, font or format it answers 0.
int CxSkinTextBox::GetCaretX(int nIndex) {
    const int nLeft = m_rcText.left, nRight = m_rcText.right;
    if (m_pBuffer == nullptr) {
        m_bOverflow = FALSE;
        switch (m_nTextHAlign) {
        case 1:
            return nLeft + (nRight - nLeft) / 2;
        case 2:
            return nRight;
        default:
            return nLeft;
        }
    }
    if (m_hMeasureDC == nullptr || m_pFont == nullptr || m_pFormat == nullptr) {
        return 0;
    }
    const std::wstring text = DisplayText();
    const int nLength = static_cast<int>(text.size());
    nIndex = std::clamp(nIndex, 0, nLength);
    if (m_pMeasureGraphics == nullptr) {
        m_pMeasureGraphics = std::make_unique<Gdiplus::Graphics>(m_hMeasureDC);
    }
    Gdiplus::Graphics* pGraphics = m_pMeasureGraphics.get();
    Gdiplus::RectF bounds;
    // Near-aligned widths are measured without the layout's right edge, which would clip them.
    const Gdiplus::RectF open(m_layout.X, m_layout.Y, 1.0e6f, m_layout.Height);
    // Near alignment comes first because the open layout is a million units wide: centred or far
    // text would be placed far outside the box.
    m_pFormat->SetAlignment(Gdiplus::StringAlignmentNear);
    bounds = MeasureTextIn(pGraphics, text.c_str(), nLength, m_pFont, open, m_pFormat, true);
    // Text that fits gets the control's own alignment back. Text that doesn't stays near-aligned,
    // so that it starts at the left edge and can be scrolled.
    if (bounds.Width < m_layout.Width) {
        m_bOverflow = FALSE;
        m_pFormat->SetAlignment(AlignmentOf(m_nTextHAlign));
    } else {
        m_bOverflow = TRUE;
    }
    const Gdiplus::StringAlignment alignment = m_pFormat->GetAlignment();
    float x = 0;
    if (alignment == Gdiplus::StringAlignmentNear) {
        if (nIndex == 0) {
            x = static_cast<float>(nLeft);
        } else {
            bounds = MeasureTextIn(pGraphics, text.c_str(), nIndex, m_pFont, open, m_pFormat, true);
            x = bounds.X + bounds.Width;
        }
    } else if (nLength == 0) {
        x = static_cast<float>(alignment == Gdiplus::StringAlignmentCenter ? nLeft + (nRight - nLeft) / 2 : nRight);
    } else {
        // The real layout gives the left edge of the aligned text, and the width of the part
        // before nIndex is added. Text 40 wide, centred in 94 from x 3, starts at 30; a part 12
        // wide puts the caret at 42.
        bounds = MeasureTextIn(pGraphics, text.c_str(), nLength, m_pFont, m_layout, m_pFormat, true);
        const float x0 = bounds.X;
        if (nIndex == 0) {
            x = x0;
        } else {
            m_pFormat->SetAlignment(Gdiplus::StringAlignmentNear);
            bounds = MeasureTextIn(pGraphics, text.c_str(), nIndex, m_pFont, open, m_pFormat, true);
            // The alignment is put back because later calls and Draw read it from the format.
            m_pFormat->SetAlignment(alignment);
            x = bounds.Width + x0;
        }
    }
    return static_cast<int>(x);
}

// Moves the caret, clamped to the text, and scrolls by whole characters until it shows. The anchor
// is clamped but not moved, so a caller that wants no selection must set it as well.
void CxSkinTextBox::SetCaretPos(int nIndex) {
    nIndex = std::clamp(nIndex, 0, GetLength());
    m_nCaret = nIndex;
    m_nAnchor = std::clamp(m_nAnchor, 0, GetLength());
    const int xs = GetCaretX(m_nScroll);
    const int xc = GetCaretX(nIndex);
    const int w = m_rcText.right - m_rcText.left;
    if (xc < xs) {
        m_nScroll = nIndex;
    } else if (xc > xs + w) {
        const int nLength = GetLength();
        int j = 0;
        // Finds the first character from which the caret fits in the width: with the caret at 250
        // and a width of 94, the first one at 156 or beyond. Each step measures the text again.
        while (j < nLength && GetCaretX(j) < xc - w) {
            ++j;
        }
        m_nScroll = j;
    }
}

// ---- drawing ----

void CxSkinTextBox::Draw(CDC* pDC, const RECT*) {
    if (!IsVisible()) {
        return;
    }
    RECT client;
    GetClientRect(&client);
    CCriticalLockGuard guard(m_lock);
    CSkinGraphics target(pDC);
    Gdiplus::Graphics& graphics = target.Get();
    PrepareGraphics(&graphics);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    const BOOL bDisabled = !CLayerWnd::IsEnabled(TRUE);
    if (m_pBackground != nullptr) {
        const Gdiplus::Rect dest(0, 0, m_nWidth, m_nHeight);
        if (bDisabled || m_nTransparency > 0) {
            // Dimming and transparency multiply: a disabled box with a transparency of 50 draws
            // its image at 0.4 * 0.5 = 0.2 opacity.
            float a = bDisabled ? 0.4f : 1.0f;
            if (m_nTransparency > 0) {
                a *= static_cast<float>(100 - static_cast<int>(m_nTransparency)) / 100.0f;
            }
            Gdiplus::ColorMatrix matrix = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, a, 0}, {0, 0, 0, 0, 1}}};
            Gdiplus::ImageAttributes attributes;
            attributes.SetColorMatrix(&matrix);
            graphics.DrawImage(m_pBackground, dest, 0, 0, static_cast<INT>(m_pBackground->GetWidth()),
                               static_cast<INT>(m_pBackground->GetHeight()), Gdiplus::UnitPixel, &attributes);
        } else {
            graphics.DrawImage(m_pBackground, dest);
        }
    }
    // Text, font or size may have changed since the caret was last placed. This brings the scroll
    // up to date, and its measuring sets the overflow flag and alignment that the rest of the
    // drawing relies on, so it must stay ahead of them.
    SetCaretPos(m_nCaret);
    const int xs = GetCaretX(m_nScroll);
    const int xc = GetCaretX(m_nCaret);
    const bool bNear = m_pFormat != nullptr && m_pFormat->GetAlignment() == Gdiplus::StringAlignmentNear;
    if (m_nCaret != m_nAnchor) {
        const int xa = GetCaretX(m_nAnchor);
        RECT sel = {std::min(xa, xc), m_rcText.top, std::max(xa, xc), m_rcText.bottom};
        ::OffsetRect(&sel, (m_bOverflow || bNear) ? m_rcText.left - xs : -1, 0);
        RECT clipped;
        // A selection can reach beyond the visible part on either side, so it is cut to the text
        // rectangle.
        if (::IntersectRect(&clipped, &sel, &m_rcText)) {
            Gdiplus::SolidBrush brush{Gdiplus::Color(m_selectionColour)};
            graphics.FillRectangle(&brush, Gdiplus::Rect(clipped.left, clipped.top, clipped.right - clipped.left,
                                                         clipped.bottom - clipped.top));
        }
    }
    if (m_pFont != nullptr && m_pBrush != nullptr && m_pFormat != nullptr) {
        const std::wstring text = DisplayText();
        // Only the text from the scroll index on is drawn, which is what makes the box scroll.
        const std::wstring shown = m_nScroll < static_cast<int>(text.size()) ? text.substr(static_cast<size_t>(m_nScroll)) : std::wstring();
        Gdiplus::Color colour;
        if (!shown.empty() && m_pBrush->GetColor(&colour) == Gdiplus::Ok) {
            // The key repeats the measuring format's flags, alignments and trimming, so that the
            // drawn characters stand where GetCaretX puts the caret.
            CTextPicture::Key key{shown,
                                  m_pFont,
                                  colour.GetValue(),
                                  m_pFormat->GetFormatFlags(),
                                  static_cast<int>(m_pFormat->GetAlignment()),
                                  static_cast<int>(m_pFormat->GetLineAlignment()),
                                  m_rcText.right - m_rcText.left,
                                  m_rcText.bottom - m_rcText.top,
                                  static_cast<int>(m_pFormat->GetTrimming()),
                                  true};
            DrawTextPicture(&graphics, std::move(key), m_rcText, TextPicture());
        }
    }
    const double now = Now();
    // The phase depends on elapsed time, not on the number of paints: with an interval of 0.5 s, a
    // repaint after 0.2 s leaves it alone.
    if (m_caretTimer.IsRunning() && now - m_dLastBlink >= m_dBlinkInterval) {
        m_bCaretPhase = !m_bCaretPhase;
        m_dLastBlink = now;
    }
    if (m_bFocused && m_bCaretPhase && !m_bCaretSuppressed) {
        const float left = static_cast<float>(m_rcText.left), right = static_cast<float>(m_rcText.right);
        const bool bEmpty = GetLength() == 0;
        const Gdiplus::StringAlignment alignment =
            m_pFormat != nullptr ? m_pFormat->GetAlignment() : AlignmentOf(m_nTextHAlign);
        float x = 0;
        if (m_bOverflow || alignment == Gdiplus::StringAlignmentNear) {
            // The half pixel centres the one-pixel bar on the position: left 3, xs 60 and xc 80
            // give 22.5.
            x = left - static_cast<float>(xs) + static_cast<float>(xc) - 0.5f;
        } else if (alignment == Gdiplus::StringAlignmentCenter) {
            // While nothing is scrolled, xc is already the place on screen. In an empty box xs
            // equals xc and the second form gives the middle: from 3 to 97 it is 47 + 3 - 0.5 =
            // 49.5.
            x = !bEmpty && m_nScroll == 0 ? static_cast<float>(xc) - 0.5f
                                          : (right - left) * 0.5f + (left - static_cast<float>(xs) + static_cast<float>(xc)) - 0.5f;
        } else {
            x = !bEmpty && m_nScroll == 0 ? static_cast<float>(xc) - 0.5f
                                          : (left - static_cast<float>(xs)) - 0.5f + static_cast<float>(xc) + right - 2.0f;
        }
        Gdiplus::SolidBrush caret{Gdiplus::Color(m_caretColour)};
        graphics.FillRectangle(&caret, x, static_cast<float>(m_rcText.top), 1.0f,
                               static_cast<float>(m_rcText.bottom - m_rcText.top));
    }
    EndGraphics(&graphics);
}

// ---- caret timer and focus ----

void CxSkinTextBox::ResetCaretBlink() {
    // Shows the caret at once and gives it a full interval before it goes out.
    m_bCaretPhase = TRUE;
    m_dLastBlink = Now();
}

// Does nothing while the timer runs, so a new period needs StopCaretTimer first. The answer tells
// whether the timer is running, not whether this call started it.
BOOL CxSkinTextBox::StartCaretTimer(UINT nPeriod) {
    if (!m_bCaretSuppressed && !m_caretTimer.IsRunning()) {
        m_caretTimer.Start(this, WM_TEXTBOX_CARET, nPeriod);
    }
    return m_caretTimer.IsRunning();
}

BOOL CxSkinTextBox::StopCaretTimer() {
    if (!m_caretTimer.IsRunning()) {
        return FALSE;
    }
    m_caretTimer.Stop();
    return TRUE;
}

LRESULT CxSkinTextBox::OnLayerMessage(UINT message, LPARAM lParam, LPARAM) {
    // A tick changes nothing in the box itself, so without a listener no repaint comes from here
    // and the caret doesn't blink by its ticks.
    if (message == WM_TEXTBOX_CARET && m_caretTimer.Accept(lParam) && m_bFocused && m_pListener != nullptr) {
        m_pListener->OnCaretTimer(CxSkinCtrl::GetName());
    }
    return 0;
}

void CxSkinTextBox::FocusIn(BOOL bFromCommand) {
    if (m_bFocused) {
        return;
    }
    CLayerWnd::SetFocus();
    m_bFocused = TRUE;
    // Focus given by a command keeps the text even when the box is set to clear on focus.
    if (m_bClearOnFocus && !bFromCommand) {
        SetText(std::wstring(), FALSE);
    }
    // Takes the hint away before typing starts. Setting the empty text also brings back the
    // upright font and creates the buffer if there is none.
    if (!m_strHint.empty() && (m_pBuffer == nullptr || Content() == m_strHint)) {
        SetText(std::wstring(), FALSE);
    }
    if (!m_bCaretSuppressed) {
        ResetCaretBlink();
        StartCaretTimer(m_nBlinkTime);
    }
}

void CxSkinTextBox::OnKillFocus() {
    // Set during KillFocus, which does its own tidying and tells no listener.
    if (m_bSilentKill) {
        return;
    }
    StopCaretTimer();
    m_bCaretPhase = FALSE;
    m_bFocused = FALSE;
    // While a menu is pending, caret and anchor stay, so its commands still find the selection.
    // Otherwise they are zeroed directly, and the scroll follows at the next SetCaretPos.
    if (!m_bMenuPending) {
        m_nCaret = 0;
        m_nAnchor = 0;
        if (!m_strHint.empty() && GetLength() == 0) {
            SetText(m_strHint, FALSE);
        }
    }
    if (m_pListener != nullptr) {
        // The hint is back in the buffer by now, so a box left empty reports its hint as content;
        // HasInputText tells the two apart.
        m_pListener->OnTextBoxKillFocus(CxSkinCtrl::GetName(), Content());
    }
    Redraw(FALSE);
}

void CxSkinTextBox::KillFocus() {
    StopCaretTimer();
    m_bCaretPhase = FALSE;
    m_bFocused = FALSE;
    // The root lets go of the box too, so no further keys reach an unfocused box.
    m_bSilentKill = TRUE;
    // An OnKillFocus that arrives during this call finds the flag set and returns at once, so the
    // selection stays as it is.
    CLayerWnd::KillFocus();
    m_bSilentKill = FALSE;
    Redraw(FALSE);
}

// ---- lifecycle ----

BOOL CxSkinTextBox::Create() {
    if ((m_nWidth == 0 || m_nHeight == 0) && m_pBackground != nullptr) {
        m_nWidth = static_cast<int>(m_pBackground->GetWidth());
        m_nHeight = static_cast<int>(m_pBackground->GetHeight());
    }
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    // A failure doesn't stop the setup below; it skips just the listener and the tooltip, and is
    // returned at the end.
    const BOOL bCreated = CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID);
    UpdateTextRect();
    if (m_hOwnerWnd == nullptr) {
        CWnd* pOwner = GetOwnerWnd();
        m_hOwnerWnd = pOwner != nullptr ? pOwner->GetSafeHwnd() : nullptr;
        if (m_hOwnerWnd != nullptr && m_hMeasureDC == nullptr) {
            // The DC is held for the box's lifetime, so positions can be measured outside
            // painting; the destructor releases it to the same window.
            m_hMeasureDC = ::GetDC(m_hOwnerWnd);
        }
    }
    if (m_pFont == nullptr) {
        MakeFont(m_nFontStyle);
        m_bHintFontActive = FALSE;
    }
    if (m_pBrush == nullptr) {
        // The colour is chosen once, by the enabled state at this moment.
        m_pBrush = new Gdiplus::SolidBrush(Gdiplus::Color(CLayerWnd::IsEnabled(TRUE) ? m_foreground : m_disableForeground));
    }
    if (m_pFormat == nullptr) {
        // GenericTypographic is an object shared by the process, so the box changes a copy, which
        // it owns. Trailing spaces are measured because otherwise the caret would stand still when
        // a space is typed at the end.
        m_pFormat = Gdiplus::StringFormat::GenericTypographic()->Clone();
        m_pFormat->SetFormatFlags(m_pFormat->GetFormatFlags() | Gdiplus::StringFormatFlagsNoWrap |
                                  Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
        m_pFormat->SetAlignment(AlignmentOf(m_nTextHAlign));
        m_pFormat->SetLineAlignment(AlignmentOf(m_nTextVAlign));
    }
    if (!m_strHint.empty()) {
        // Comes after font and format, which the measuring inside SetText needs. The hint replaces
        // whatever text the box held before.
        SetText(m_strHint, FALSE);
    }
    if (bCreated) {
        CxSkinObject* pParent = static_cast<CxSkinObject*>(GetParentObject());
        IHandler* pHandler = pParent != nullptr ? pParent->FindHandler() : nullptr;
        m_pListener = pHandler;
        InitTransformAndToolTip();
    }
    return bCreated;
}

BOOL CxSkinTextBox::IsInputEnabled() {
    // Starts at the box itself and climbs, so a hidden parent refuses input even when the box is
    // marked visible.
    for (CLayerWnd* p = this; p != nullptr; p = p->GetParentLayer()) {
        if (!p->IsVisible()) {
            return FALSE;
        }
    }
    return CLayerWnd::IsEnabled(TRUE);
}

int CxSkinTextBox::OnMouseOut(UINT nFlags, POINT pt) {
    UpdateCursor(FALSE);
    return CLayerWnd::OnMouseOut(nFlags, pt);
}
