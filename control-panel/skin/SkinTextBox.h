// CxSkinTextBox: the single-line editable text field. A windowless control that keeps its text
// in its own wide-character buffer, draws background image, selection, text and a blinking
// caret with GDI+, scrolls horizontally so the caret stays visible, and reports Enter, the
// context-menu request, caret ticks and the focus loss to its listener.
//
// Input (SkinTextBoxInput.cpp): keyboard and input-method messages arrive through the skinned
// dialog's message filter (PreTranslateMessage while the box is the focus layer); the mouse
// through the layer tree; the context commands through ExecuteEditCommand. The modes refuse
// what breaks them: number-only admits '-', '.' and digits, natural digits only, and typed,
// pasted and composed text never grows the box past its maximum length.
//
// Caret: a multimedia timer whose ticks are posted to the dialog (CLayerTimer,
// WM_TEXTBOX_CARET); on the UI thread each tick of a focused box calls the listener's
// OnCaretTimer, which has the box redrawn; the caret phase flips when the box draws.
#pragma once

#include <algorithm>

#include "CriticalLock.h"
#include "LayerTimer.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"

#include <string>

constexpr UINT WM_TEXTBOX_CARET = WM_SKIN_LAYERMSG_FIRST + 2;

class IxSkinTextBox {
public:
    virtual void SetText(const std::wstring& text, BOOL bRedraw) = 0;
    virtual std::wstring GetText() = 0;
    // FALSE for an empty path or a file that gives no image (no image is left).
    virtual BOOL SetBackgroundImage(const std::wstring& path) = 0;
    virtual bool SetReadOnly(BOOL bReadOnly) = 0;
    virtual void SetNumberOnly(BOOL bNumberOnly) = 0;
    virtual void SetNatural(BOOL bNatural) = 0;
    virtual void SetPassword(BOOL bPassword) = 0;
    virtual void SetMaxLength(int nMaxLength) = 0;
    virtual void SetInputHintText(const std::wstring& hint) = 0;
    virtual void SetSelectedBackColor(Gdiplus::ARGB colour) = 0;
    virtual void SetCaretColor(Gdiplus::ARGB colour) = 0;
    // "TextBox_Cut", "TextBox_Copy", "TextBox_Paste", "TextBox_Delete", "TextBox_SelectAll".
    virtual BOOL ExecuteEditCommand(const std::wstring& name) = 0;
    virtual bool HasSelection() = 0;
    // The clipboard offers Unicode text.
    virtual BOOL CanPaste() = 0;
    // FALSE for an empty box and while the hint is shown.
    virtual bool HasInputText() = 0;
    // Where the context menu was asked for, in the box's coordinates.
    virtual POINT GetMenuPoint() = 0;
    virtual void SetClearText(BOOL bClear) = 0;

protected:
    virtual ~IxSkinTextBox() = default;
};

// Reads the composition result of the window's input context into pBuffer (cbBuffer bytes);
// answers FALSE when the window has no input context, else stores the answer of
// ImmGetCompositionStringW(GCS_RESULTSTR) in *pBytes.
using TextBoxCompositionReader = BOOL (*)(HWND hWnd, wchar_t* pBuffer, DWORD cbBuffer, LONG* pBytes);

class CxSkinTextBox : public CxSkinCtrl, public virtual IxSkinTextBox {
    DECLARE_DYNAMIC(CxSkinTextBox)
public:
    static constexpr int kMaxCapacity = 65535;
    static constexpr wchar_t kPasswordMask = L'*';

    CxSkinTextBox();
    ~CxSkinTextBox() override;

    // IxSkinTextBox
    void SetText(const std::wstring& text, BOOL bRedraw) override;
    using CxSkinCtrl::SetText;
    std::wstring GetText() override;
    BOOL SetBackgroundImage(const std::wstring& path) override;
    bool SetReadOnly(BOOL bReadOnly) override;
    void SetNumberOnly(BOOL bNumberOnly) override;
    void SetNatural(BOOL bNatural) override;
    void SetPassword(BOOL bPassword) override;
    void SetMaxLength(int nMaxLength) override { m_nMaxLength = nMaxLength; }
    void SetInputHintText(const std::wstring& hint) override { m_strHint = hint; }
    void SetSelectedBackColor(Gdiplus::ARGB colour) override { m_selectionColour = colour; }
    void SetCaretColor(Gdiplus::ARGB colour) override { m_caretColour = colour; }
    BOOL ExecuteEditCommand(const std::wstring& name) override;
    bool HasSelection() override { return m_nCaret != m_nAnchor; }
    BOOL CanPaste() override;
    bool HasInputText() override;
    POINT GetMenuPoint() override { return m_menuPoint; }
    void SetClearText(BOOL bClear) override { m_bClearOnFocus = bClear; }

    // Skin-object part: size from the background image when unset, the layer, the text
    // rectangle, the measuring context, font, brush and format, the hint, the listener.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnRButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnLButtonDblClk(UINT nFlags, POINT pt) override;
    void OnRButtonUp(UINT nFlags, POINT pt) override;
    int OnMouseOut(UINT nFlags, POINT pt) override;
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override { CxSkinCtrl::OnKeyDown(nChar, nRepCnt, nFlags); }
    // The keyboard and input-method messages of the focused box; TRUE consumes the message.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The box lost the focus layer: caret off, selection and hint reset (unless a menu is
    // pending), the listener told.
    void OnKillFocus() override;
    void SetFocus() override { FocusIn(FALSE); }
    // Caret off and the root's focus released, without the listener or the hint.
    void KillFocus() override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;

    virtual BOOL IsMultiLine() { return FALSE; }
    virtual BOOL OnKeyMessage(UINT message, WPARAM vk, LPARAM lParam);
    virtual BOOL OnMouseMessage(UINT message, POINT pt);
    virtual BOOL OnCharMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void UpdateTextRect();
    // Visible and enabled together with every ancestor.
    virtual BOOL IsInputEnabled();
    virtual void ResetCaretBlink();

    // Buffer and caret operations.
    int GetCaretX(int nIndex);
    void SetCaretPos(int nIndex);
    BOOL InsertChar(int nIndex, wchar_t ch);
    BOOL InsertString(int nIndex, const wchar_t* text, int nCount);
    BOOL DeleteChar(int nIndex);
    void DeleteSelection();
    void ClearBuffer();
    BOOL GrowBuffer(int nMinimum);
    void FocusIn(BOOL bFromCommand);
    BOOL StartCaretTimer(UINT nPeriod);
    BOOL StopCaretTimer();
    // The caret position of x and whether x lies past the middle of that character.
    void HitTest(int x, int* pIndex, BOOL* pTrailing);
    void CopySelection();
    BOOL Paste();

    // Null restores ImmGetCompositionStringW on the window's input context.
    static void SetCompositionReader(TextBoxCompositionReader pReader);

    // Read-only views.
    int GetLength() const;
    int GetCapacity() const { return m_nCapacity; }
    int GetCaretIndex() const { return m_nCaret; }
    int GetAnchorIndex() const { return m_nAnchor; }
    int GetScrollIndex() const { return m_nScroll; }
    void SetAnchorIndex(int nIndex) { m_nAnchor = std::clamp(nIndex, 0, GetLength()); }
    BOOL IsFocused() const { return m_bFocused; }
    BOOL IsCaretTimerRunning() const { return m_caretTimer.IsRunning(); }
    BOOL IsCaretSuppressed() const { return m_bCaretSuppressed; }
    BOOL IsCaretPhaseOn() const { return m_bCaretPhase; }
    BOOL IsHintFontActive() const { return m_bHintFontActive; }
    BOOL IsOverflow() const { return m_bOverflow; }
    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsNumberOnly() const { return m_bNumberOnly; }
    BOOL IsNatural() const { return m_bNatural; }
    BOOL IsPassword() const { return m_bPassword; }
    BOOL IsClearText() const { return m_bClearOnFocus; }
    BOOL IsMenuPending() const { return m_bMenuPending; }
    int GetMaxLength() const { return m_nMaxLength; }
    const std::wstring& GetInputHintText() const { return m_strHint; }
    Gdiplus::ARGB GetSelectedBackColor() const { return m_selectionColour; }
    Gdiplus::ARGB GetCaretColor() const { return m_caretColour; }
    Gdiplus::Image* GetBackgroundImage() const { return m_pBackground; }
    RECT GetTextRect() const { return m_rcText; }
    // The string format the text is drawn with; null before Create.
    const Gdiplus::StringFormat* GetTextFormat() const { return m_pFormat; }
    UINT GetBlinkTime() const { return m_nBlinkTime; }
    IxSkinTextBoxListener* GetListener() const { return m_pListener; }

private:
    // The text as drawn and measured: the content, masked in password mode.
    std::wstring DisplayText() const;
    std::wstring Content() const;
    // Every character admitted by the number-only or natural mode.
    BOOL AdmittedByMode(const wchar_t* text, size_t nCount) const;
    BOOL MakeFont(int nStyle);
    double Now() const;
    void NotifyTextCommitted();
    void RequestMenu(POINT pt);
    int CaretOfPoint(int x);
    void OnCompositionResult();
    // Opens the clipboard with the owner window; FALSE when it cannot.
    BOOL OpenOwnClipboard();

    std::wstring m_strHint;
    BOOL m_bHintFontActive = FALSE;
    IxSkinTextBoxListener* m_pListener = nullptr;
    const Gdiplus::Font* m_pFont = nullptr; // shared (SkinFont)
    Gdiplus::StringFormat* m_pFormat = nullptr;
    Gdiplus::SolidBrush* m_pBrush = nullptr;
    Gdiplus::Image* m_pBackground = nullptr;
    BOOL m_bReadOnly = FALSE;
    BOOL m_bPassword = FALSE;
    BOOL m_bNumberOnly = FALSE;
    BOOL m_bNatural = FALSE;
    int m_nMaxLength = 100;
    int m_nBorder = 2;
    int m_nInnerMargin = 1;
    RECT m_rcText{};
    double m_dBlinkInterval = 0.5;
    double m_dLastBlink = 0;
    BOOL m_bCaretPhase = TRUE;
    int m_nCaret = 0;
    int m_nAnchor = 0;
    int m_nScroll = 0;
    Gdiplus::ARGB m_selectionColour = 0xFF96B5DA;
    Gdiplus::ARGB m_caretColour = 0xFF000000;
    BOOL m_bMouseSelecting = FALSE;
    BOOL m_bCaretSuppressed = FALSE;
    BOOL m_bMenuPending = FALSE;
    BOOL m_bFocused = FALSE;
    wchar_t* m_pBuffer = nullptr;
    int m_nCapacity = 0;
    CLayerTimer m_caretTimer;
    LONGLONG m_nFrequency = 1;
    HDC m_hMeasureDC = nullptr;
    // The graphics the text is measured in, on m_hMeasureDC (made at the first measurement).
    std::unique_ptr<Gdiplus::Graphics> m_pMeasureGraphics;
    HWND m_hOwnerWnd = nullptr;
    Gdiplus::RectF m_layout;
    POINT m_menuPoint{0, 0};
    UINT m_nBlinkTime = 500;
    CCriticalLock m_lock;
    BOOL m_bClearOnFocus = FALSE;
    BOOL m_bOverflow = FALSE;
    BOOL m_bSilentKill = FALSE;
    std::wstring m_composition;
};
