// The input side of the text box: keys, characters, the input method, the mouse, the clipboard
// and the context commands.
#include "SkinTextBox.h"

#include <imm.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

// Counts bytes, not characters: with two-byte wchar_t the buffer holds 128 of them.
constexpr int kCompositionBytes = 256;

// TRUE says only that the window had an input context; a failed read comes back as a negative
// number in *pBytes, so the caller must check the range before using it as a length.
BOOL ReadCompositionResult(HWND hWnd, wchar_t* pBuffer, DWORD cbBuffer, LONG* pBytes) {
    const HIMC hImc = ::ImmGetContext(hWnd);
    if (hImc == nullptr) {
        return FALSE;
    }
    *pBytes = ::ImmGetCompositionStringW(hImc, GCS_RESULTSTR, pBuffer, cbBuffer);
    ::ImmReleaseContext(hWnd, hImc);
    return TRUE;
}

TextBoxCompositionReader g_pCompositionReader = ReadCompositionResult;

bool KeyDown(int vk) { return ::GetKeyState(vk) < 0; }

// Characters that never enter the text however they come: NUL and the other control
// characters (C0, DEL and C1).
bool IsControlChar(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters a paste never brings in: the control characters, apostrophe and backslash.
bool IsRefusedPasteChar(wchar_t c) { return IsControlChar(c) || c == L'\'' || c == L'\\'; }

} // namespace

// Null puts the default back, so OnCharMessage can call through the pointer without a check. All
// text boxes share the one pointer.
void CxSkinTextBox::SetCompositionReader(TextBoxCompositionReader pReader) {
    g_pCompositionReader = pReader != nullptr ? pReader : ReadCompositionResult;
}

// What OnKeyMessage declines goes on to OnCharMessage, and TRUE tells the caller the message is
// used up. The caret timer stops for the work and starts again afterwards, so each message begins
// a new blink period.
BOOL CxSkinTextBox::PreTranslateMessage(MSG* pMsg) {
    if (m_bReadOnly) {
        return TRUE;
    }
    if (!m_bCaretSuppressed) {
        StopCaretTimer();
    }
    BOOL bResult;
    if (OnKeyMessage(pMsg->message, pMsg->wParam, pMsg->lParam)) {
        Redraw(FALSE);
        bResult = TRUE;
    } else {
        bResult = OnCharMessage(pMsg->message, pMsg->wParam, pMsg->lParam);
    }
    if (!m_bCaretSuppressed) {
        ResetCaretBlink();
        StartCaretTimer(m_nBlinkTime);
    }
    return bResult;
}

// Zeros are stripped from the copy sent to the listener, not from the box: "007" is reported as
// "7" and "000" as "0". Callers must have checked m_pListener for null.
void CxSkinTextBox::NotifyTextCommitted() {
    std::wstring text = Content();
    if (m_bNatural) {
        while (text.size() > 1 && text[0] == L'0') {
            text.erase(0, 1);
        }
    }
    m_pListener->OnTextChanged(CxSkinCtrl::GetName(), text);
}

BOOL CxSkinTextBox::OnKeyMessage(UINT message, WPARAM vk, LPARAM) {
    // The bounds are VK_RETURN and VK_APPS, the lowest and highest keys in the switch. Backspace
    // lies below them and is handled as a character in OnCharMessage.
    if (!IsInputEnabled() || message != WM_KEYDOWN || vk < 13 || vk > 93) {
        return FALSE;
    }
    const bool bShift = KeyDown(VK_SHIFT);
    const bool bCtrl = KeyDown(VK_CONTROL);
    // Must run after the caret has moved. With Shift up the anchor joins the caret and the
    // selection ends; with Shift down it stays: from caret and anchor 3, Shift+Right gives caret
    // 4, anchor 3 and one selected character.
    auto shiftRule = [this, bShift]() {
        if (!bShift) {
            m_nAnchor = m_nCaret;
        }
        ResetCaretBlink();
    };
    const int nLength = GetLength();
    switch (vk) {
    case VK_RETURN:
        if (m_pListener == nullptr) {
            return FALSE;
        }
        NotifyTextCommitted();
        return TRUE;
    case VK_END:
        SetCaretPos(nLength);
        shiftRule();
        return TRUE;
    case VK_HOME:
        SetCaretPos(0);
        shiftRule();
        return TRUE;
    case VK_LEFT:
        if (bCtrl) {
            SetCaretPos(0);
        } else if (m_nCaret > 0) {
            SetCaretPos(m_nCaret - 1);
        }
        shiftRule();
        return TRUE;
    case VK_RIGHT:
        if (bCtrl) {
            SetCaretPos(nLength);
        } else if (m_nCaret < nLength) {
            SetCaretPos(m_nCaret + 1);
        }
        shiftRule();
        return TRUE;
    case VK_UP:
    case VK_DOWN:
        return TRUE;
    case VK_INSERT:
        if (bCtrl) {
            CopySelection();
        } else if (bShift) {
            Paste();
        }
        return FALSE;
    case VK_DELETE:
        if (m_nCaret == m_nAnchor) {
            // The character after the caret goes, so the caret index stays. A successful deletion
            // scrolls the view back by one character, but not past the first.
            if (DeleteChar(m_nCaret)) {
                m_nScroll = std::max(0, m_nScroll - 1);
            }
        } else {
            DeleteSelection();
        }
        ResetCaretBlink();
        return TRUE;
    case VK_APPS:
        RequestMenu(POINT{m_nWidth / 2, m_nHeight / 2});
        return TRUE;
    default:
        return FALSE;
    }
}

void CxSkinTextBox::RequestMenu(POINT pt) {
    // A hint standing as the content is cleared first, so the menu's commands do not work on it.
    // Only the text is compared, so typed text equal to the hint goes too.
    if (!m_strHint.empty() && (m_pBuffer == nullptr || Content() == m_strHint)) {
        SetText(std::wstring(), FALSE);
    }
    m_bMenuPending = TRUE;
    if (m_pListener != nullptr) {
        m_menuPoint = pt;
        m_pListener->OnTextBoxMenu(CxSkinCtrl::GetName());
    }
    m_bMenuPending = FALSE;
}

BOOL CxSkinTextBox::OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsInputEnabled()) {
        return FALSE;
    }
    if (message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION) {
        m_composition.clear();
        return FALSE;
    }
    if (message == WM_IME_COMPOSITION && (lParam & GCS_RESULTSTR) != 0) {
        if (m_hOwnerWnd == nullptr) {
            return FALSE;
        }
        wchar_t buffer[kCompositionBytes / sizeof(wchar_t)] = {};
        LONG nBytes = 0;
        if (!g_pCompositionReader(m_hOwnerWnd, buffer, kCompositionBytes, &nBytes)) {
            return FALSE;
        }
        // The count is negative when the input method reports an error, and cast to size_t that
        // would be huge. After the clamp, -1 gives an empty string and 10 gives five characters.
        nBytes = std::clamp<LONG>(nBytes, 0, kCompositionBytes);
        m_composition.assign(buffer, static_cast<size_t>(nBytes) / sizeof(wchar_t));
        // A terminator counted into the result is no part of it.
        while (!m_composition.empty() && m_composition.back() == L'\0') {
            m_composition.pop_back();
        }
        OnCompositionResult();
        return TRUE;
    }
    if (message != WM_CHAR) {
        return FALSE;
    }
    const wchar_t ch = static_cast<wchar_t>(wParam);
    // Ctrl with a letter arrives as the letter's place in the alphabet: 1 is Ctrl+A, 3 Ctrl+C, 22
    // Ctrl+V and 24 Ctrl+X; 8 is Backspace and 13 Enter. Codes without a case are swallowed.
    if (ch >= 1 && ch <= 29) {
        switch (ch) {
        case 1:
            m_nAnchor = 0;
            SetCaretPos(GetLength());
            break;
        case 3:
            CopySelection();
            break;
        case 24:
            CopySelection();
            DeleteSelection();
            Redraw(FALSE);
            break;
        case 8:
            if (m_nCaret == m_nAnchor) {
                if (m_nCaret < 1) {
                    ResetCaretBlink();
                } else {
                    // The caret steps back first so that DeleteChar takes the character that was
                    // before it: in "abc" with the caret at 2 it moves to 1 and 'b' goes. The
                    // anchor follows, so no selection appears.
                    SetCaretPos(m_nCaret - 1);
                    m_nAnchor = m_nCaret;
                    DeleteChar(m_nCaret);
                    m_nScroll = std::max(0, m_nScroll - 1);
                    Redraw(FALSE);
                    ResetCaretBlink();
                }
            } else {
                DeleteSelection();
                Redraw(FALSE);
                ResetCaretBlink();
            }
            break;
        case 13:
            if (m_pListener != nullptr) {
                NotifyTextCommitted();
            }
            break;
        case 22:
            if (Paste()) {
                Redraw(FALSE);
            }
            break;
        default:
            break;
        }
        return TRUE;
    }
    // Typed text.
    if (IsControlChar(ch) || !AdmittedByMode(&ch, 1) || m_bReadOnly || GetLength() + 1 > m_nMaxLength) {
        return TRUE;
    }
    // Reached only after every test has passed, so a refused character leaves the selection in
    // place.
    if (m_nCaret != m_nAnchor) {
        DeleteSelection();
    }
    if (InsertChar(m_nCaret, ch)) {
        SetCaretPos(m_nCaret + 1);
        m_nAnchor = m_nCaret;
    }
    ResetCaretBlink();
    Redraw(FALSE);
    return TRUE;
}

// A result that is too long is cut, where Paste would refuse it: with a limit of 10 and 8
// characters present, 5 new ones become the first 2. The mode and control character tests see the
// whole result, so a bad character in the dropped tail still rejects all of it.
void CxSkinTextBox::OnCompositionResult() {
    const int nLength = GetLength();
    bool bAcceptable = !m_bReadOnly && AdmittedByMode(m_composition.c_str(), m_composition.size()) &&
                       std::none_of(m_composition.begin(), m_composition.end(), IsControlChar);
    if (nLength + static_cast<int>(m_composition.size()) > m_nMaxLength) {
        m_composition.resize(static_cast<size_t>(std::max(0, m_nMaxLength - nLength)));
    }
    if (!bAcceptable) {
        m_composition.clear();
        return;
    }
    const int nCount = static_cast<int>(m_composition.size());
    if (InsertString(m_nCaret, m_composition.c_str(), nCount)) {
        SetCaretPos(m_nCaret + nCount);
    }
    m_nAnchor = m_nCaret;
    m_composition.clear();
    Redraw(FALSE);
}

// ---- mouse ----

void CxSkinTextBox::HitTest(int x, int* pIndex, BOOL* pTrailing) {
    *pIndex = 0;
    *pTrailing = FALSE;
    const int nLength = GetLength();
    if (nLength == 0 || m_hMeasureDC == nullptr) {
        return;
    }
    const int xScroll = GetCaretX(m_nScroll);
    // If the text overflows or is near-aligned, the character at m_nScroll sits at the left edge
    // of the text rectangle. With that edge at 4, GetCaretX(m_nScroll) at 20 and GetCaretX(k) at
    // 50, boundary k lies at 34.
    const bool bShifted =
        m_bOverflow || (m_pFormat != nullptr && m_pFormat->GetAlignment() == Gdiplus::StringAlignmentNear);
    auto boundary = [&](int k) { return bShifted ? GetCaretX(k) - xScroll + m_rcText.left : GetCaretX(k); };
    int previous = boundary(0);
    for (int k = 1; k <= nLength; ++k) {
        const int current = boundary(k);
        // Character k - 1 lies between boundaries k - 1 and k, and a point beyond its middle
        // counts as trailing. With boundaries 0, 10 and 20, x = 16 gives index 1 trailing and x =
        // 15 index 1 leading; an x before the text gives index 0.
        if (x <= current) {
            *pIndex = k - 1;
            *pTrailing = x > (previous + current) / 2;
            return;
        }
        previous = current;
    }
    *pIndex = nLength;
}

int CxSkinTextBox::CaretOfPoint(int x) {
    int nIndex = 0;
    BOOL bTrailing = FALSE;
    HitTest(x, &nIndex, &bTrailing);
    return bTrailing && nIndex < GetLength() ? nIndex + 1 : nIndex;
}

BOOL CxSkinTextBox::OnMouseMessage(UINT message, POINT pt) {
    if (!IsInputEnabled() || message < WM_MOUSEMOVE || message > WM_RBUTTONUP) {
        return FALSE;
    }
    switch (message) {
    case WM_MOUSEMOVE:
        if (m_bMouseSelecting) {
            SetCaretPos(CaretOfPoint(pt.x));
        }
        return FALSE;
    case WM_LBUTTONDOWN:
        m_bMouseSelecting = TRUE;
        SetCaretPos(CaretOfPoint(pt.x));
        // Comes after the move, so the press starts an empty selection, which WM_MOUSEMOVE extends
        // by moving the caret alone.
        m_nAnchor = m_nCaret;
        ResetCaretBlink();
        return TRUE;
    case WM_LBUTTONUP:
        m_bMouseSelecting = FALSE;
        return FALSE;
    case WM_LBUTTONDBLCLK:
        m_nAnchor = 0;
        SetCaretPos(GetLength());
        ResetCaretBlink();
        return TRUE;
    case WM_RBUTTONDOWN:
        m_bMenuPending = TRUE;
        return FALSE;
    case WM_RBUTTONUP:
        if (!m_strHint.empty() && (m_pBuffer == nullptr || Content() == m_strHint)) {
            SetText(std::wstring(), FALSE);
            Redraw(FALSE);
        }
        m_bMenuPending = TRUE;
        if (m_pListener != nullptr) {
            m_menuPoint = pt;
            m_pListener->OnTextBoxMenu(CxSkinCtrl::GetName());
        }
        m_bMenuPending = FALSE;
        return FALSE;
    default:
        return FALSE;
    }
}

// The timer starts again here whatever m_bFocused says, unlike in the handlers generated below,
// and the event goes on to CxSkinCtrl rather than CLayerWnd.
void CxSkinTextBox::OnLButtonDown(UINT nFlags, POINT pt) {
    if (m_bReadOnly) {
        return;
    }
    UpdateCursor(TRUE);
    if (!m_bCaretSuppressed) {
        StopCaretTimer();
    }
    OnMouseMessage(WM_LBUTTONDOWN, pt);
    Redraw(FALSE);
    if (!m_bCaretSuppressed) {
        ResetCaretBlink();
        StartCaretTimer(m_nBlinkTime);
    }
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
}

// Each use defines a handler that ends by calling the CLayerWnd method of the same name. The caret
// timer restarts only while the box has the focus, so a mouse passing over an unfocused box does
// not set a caret blinking.
#define TEXTBOX_MOUSE_OPERATION(Operation, Message)                                                                \
    void CxSkinTextBox::Operation(UINT nFlags, POINT pt) {                                                         \
        if (m_bReadOnly) {                                                                                         \
            return;                                                                                                \
        }                                                                                                          \
        UpdateCursor(TRUE);                                                                                        \
        if (!m_bCaretSuppressed) {                                                                                 \
            StopCaretTimer();                                                                                      \
        }                                                                                                          \
        OnMouseMessage(Message, pt);                                                                               \
        Redraw(FALSE);                                                                                             \
        if (!m_bCaretSuppressed && m_bFocused) {                                                                   \
            ResetCaretBlink();                                                                                     \
            StartCaretTimer(m_nBlinkTime);                                                                         \
        }                                                                                                          \
        CLayerWnd::Operation(nFlags, pt);                                                                          \
    }

TEXTBOX_MOUSE_OPERATION(OnMouseMove, WM_MOUSEMOVE)
TEXTBOX_MOUSE_OPERATION(OnLButtonUp, WM_LBUTTONUP)
TEXTBOX_MOUSE_OPERATION(OnLButtonDblClk, WM_LBUTTONDBLCLK)

#undef TEXTBOX_MOUSE_OPERATION

void CxSkinTextBox::OnRButtonDown(UINT, POINT pt) {
    if (!m_bReadOnly) {
        OnMouseMessage(WM_RBUTTONDOWN, pt);
    }
}

void CxSkinTextBox::OnRButtonUp(UINT, POINT pt) {
    if (!m_bReadOnly) {
        OnMouseMessage(WM_RBUTTONUP, pt);
    }
}

// ---- clipboard and commands ----

BOOL CxSkinTextBox::OpenOwnClipboard() { return m_hOwnerWnd != nullptr && ::OpenClipboard(m_hOwnerWnd); }

BOOL CxSkinTextBox::CanPaste() { return ::IsClipboardFormatAvailable(CF_UNICODETEXT); }

void CxSkinTextBox::CopySelection() {
    // Opening comes last in the test, so an empty selection neither disturbs the clipboard nor
    // leaves it open. Once it is open, each path has to reach CloseClipboard.
    if (m_nCaret == m_nAnchor || m_pBuffer == nullptr || !OpenOwnClipboard()) {
        return;
    }
    ::EmptyClipboard();
    const int lo = std::min(m_nCaret, m_nAnchor);
    const int hi = std::max(m_nCaret, m_nAnchor);
    const size_t nCount = static_cast<size_t>(hi - lo);
    // Clipboard memory must be movable, and CF_UNICODETEXT needs a terminator, hence one character
    // more than the selection.
    HGLOBAL hMem = ::GlobalAlloc(GMEM_MOVEABLE, (nCount + 1) * sizeof(wchar_t));
    if (hMem != nullptr) {
        auto* p = static_cast<wchar_t*>(::GlobalLock(hMem));
        if (p != nullptr) {
            std::memcpy(p, m_pBuffer + lo, nCount * sizeof(wchar_t));
            p[nCount] = L'\0';
            ::GlobalUnlock(hMem);
            // After a successful call the system owns the block, so it is freed here only on
            // failure.
            if (::SetClipboardData(CF_UNICODETEXT, hMem) == nullptr) {
                ::GlobalFree(hMem);
            }
        } else {
            ::GlobalFree(hMem);
        }
    }
    ::CloseClipboard();
}

// All or nothing: a single refused character, such as a tab or line break, rejects the whole text
// and leaves the selection as it was. TRUE means that the text passed the tests.
BOOL CxSkinTextBox::Paste() {
    if (!OpenOwnClipboard()) {
        return FALSE;
    }
    HANDLE hData = ::GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = hData != nullptr ? static_cast<const wchar_t*>(::GlobalLock(hData)) : nullptr;
    if (text == nullptr) {
        ::CloseClipboard();
        return FALSE;
    }
    // The block may lack its terminator; never read past it.
    const size_t nMax = ::GlobalSize(hData) / sizeof(wchar_t);
    // The block belongs to the clipboard and may not be used after CloseClipboard, so the text is
    // copied. wcsnlen stops at the first NUL, so pasted holds none and its size equals its
    // terminated length.
    const std::wstring pasted(text, wcsnlen(text, nMax));
    BOOL bResult = FALSE;
    const bool bRefused = std::any_of(pasted.begin(), pasted.end(), IsRefusedPasteChar) ||
                          !AdmittedByMode(pasted.c_str(), pasted.size()) || m_bReadOnly ||
                          GetLength() + static_cast<int>(pasted.size()) > m_nMaxLength;
    if (!bRefused) {
        DeleteSelection();
        if (InsertString(m_nCaret, pasted.c_str(), -1)) {
            SetCaretPos(m_nCaret + static_cast<int>(pasted.size()));
        }
        m_nAnchor = m_nCaret;
        bResult = TRUE;
    }
    ::GlobalUnlock(hData);
    ::CloseClipboard();
    return bResult;
}

BOOL CxSkinTextBox::ExecuteEditCommand(const std::wstring& name) {
    BOOL bResult = FALSE;
    const bool bSelection = m_nCaret != m_nAnchor;
    if (name == L"TextBox_Cut") {
        if (bSelection) {
            CopySelection();
            DeleteSelection();
        }
        bResult = bSelection;
    } else if (name == L"TextBox_Copy") {
        if (bSelection) {
            CopySelection();
        }
        bResult = bSelection;
    } else if (name == L"TextBox_Paste") {
        bResult = Paste();
    } else if (name == L"TextBox_Delete") {
        if (bSelection) {
            DeleteSelection();
        }
        bResult = bSelection;
    } else if (name == L"TextBox_SelectAll") {
        m_nAnchor = 0;
        SetCaretPos(GetLength());
        bResult = TRUE;
    }
    // Runs for each name, even an unknown one or a refused paste, so the box takes the focus back
    // after a menu.
    FocusIn(TRUE);
    ResetCaretBlink();
    Redraw(FALSE);
    return bResult;
}
