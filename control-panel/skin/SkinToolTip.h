// CxSkinToolTip: the tooltip popup of a skinned dialog. Controls are windowless layers, so
// tools are (owner layer, id, rectangle, text); the dialog relays its messages. Over a tool it
// waits the initial delay (timer 1), opens below the cursor, ticks (timer 2) until autopop,
// and hides on clicks and keys. A text "first\rsecond" shows one part with a triangle; a click
// on the popup switches parts. Timers are window timers of the UI thread.
#pragma once

#include "SkinDialog.h"

#include "afx/afxwin.h"

#include <string>
#include <vector>

class CxSkinToolTipInfo : public CObject {
public:
    UINT m_nFlags = 0;
    CLayerWnd* m_pOwner = nullptr;
    UINT m_nId = 0;
    // The tool's area in the owner layer's coordinates; with m_bOwnerArea the whole owner. The
    // area in the window is resolved from the owner's current rectangle at each lookup.
    RECT m_rect = {0, 0, 0, 0};
    BOOL m_bOwnerArea = TRUE;
    // 0: m_strText; -1: asked of the owner window with TTN_GETDISPINFOW.
    int m_nTextSource = 0;
    std::wstring m_strText;
    int m_nMaxTipWidth = 0;
    DWORD m_textColour = 0xFF000000;
    DWORD m_backgroundColour = 0xFF000000;
    LPARAM m_lUser = 0;
};

class CxSkinToolTip : public CWnd, public ISkinDialogToolTip {
public:
    static constexpr UINT_PTR kDelayTimer = 1;
    static constexpr UINT_PTR kVisibleTimer = 2;

    CxSkinToolTip();
    ~CxSkinToolTip() override;

    BOOL Create(CWnd* pOwner);
    // Tools of one owner layer are told apart by rect (the owner's coordinates); without a
    // rect a tool covers the owner layer. FALSE for a null owner.
    BOOL AddTool(CLayerWnd* pOwner, LPCWSTR lpszText, const RECT* lpRect, UINT nId);
    void DelTool(CLayerWnd* pOwner, UINT nId);
    void UpdateTipText(LPCWSTR lpszText, CLayerWnd* pOwner);
    // The tool's area becomes the whole owner layer; hides first when it is the current tool.
    void SetToolRect(CLayerWnd* pOwner, UINT nId);
    // Every tool of the owner goes, whatever its id or text; the current one hides first.
    void RemoveToolsOf(CLayerWnd* pOwner);
    // The tool's area in the owner window's client coordinates now.
    RECT GetToolArea(const CxSkinToolTipInfo* pTool) const;

    // ISkinDialogToolTip
    void RelayEvent(MSG* pMsg) override;
    void Hide() override;
    void DestroyToolTip() override;

    int SetMaxTipWidth(int nWidth);
    int GetMaxTipWidth() const { return m_nMaxTipWidth; }
    DWORD SetTipBkColor(DWORD colour);
    DWORD SetTipTextColor(DWORD colour);
    DWORD GetTipBkColor() const { return m_backgroundColour; }
    DWORD GetTipTextColor() const { return m_textColour; }
    // 2 autopop, 3 initial.
    void SetDelayTime(DWORD which, int nMs);
    int GetDelayTime(DWORD which) const;
    RECT GetMargin() const { return m_margin; }
    std::wstring GetText(CLayerWnd* pOwner, UINT nId);

    CxSkinToolTipInfo* GetCurrentTool() const { return m_pCurrentTool; }
    int GetToolCount() const { return static_cast<int>(m_tools.size()); }
    BOOL IsTipHidden() const { return m_bHidden; }
    BOOL IsSecondPartShown() const { return m_bSecondShown; }
    // The text the popup shows now.
    const std::wstring& GetShownText() const { return m_strShown; }

    virtual RECT AdjustTipRect(SIZE size, POINT pt, CxSkinToolTipInfo* pTool);
    virtual SIZE CalcTipRect(const std::wstring& text, int nMaxWidth);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The cursor in screen coordinates.
    virtual POINT GetCursorPoint();

private:
    CxSkinToolTipInfo* FindTool(CLayerWnd* pOwner, UINT nId);
    CxSkinToolTipInfo* ToolAt(POINT ptClient);
    CxSkinToolTipInfo* ToolAtCursor();
    BOOL IsCursorOverPopup();
    void StartTool(CxSkinToolTipInfo* pTool);
    void ShowTip(POINT pt, BOOL bSecond);
    std::wstring ToolText(CxSkinToolTipInfo* pTool);
    void OnTipTimer(UINT_PTR nId);
    void Paint();
    void SetTipFont(const LOGFONTW& description, BOOL bRedraw);

    CWnd* m_pOwner = nullptr;
    RECT m_margin = {2, 2, 3, 3};
    int m_nMaxTipWidth = 0;
    POINT m_cursorOffset = {0, 20};
    HFONT m_hFont = nullptr;
    LOGFONTW m_fontDescription = {};
    UINT m_nTextFormat = 0xA50;
    BOOL m_bSystemFont = TRUE;
    CxSkinToolTipInfo* m_pCurrentTool = nullptr;
    int m_nTick = 500;
    int m_nAutoPop = 5000;
    int m_nElapsed = 0;
    int m_nInitial = 500;
    BOOL m_bActive = TRUE;
    BOOL m_bHidden = FALSE;
    BOOL m_bHasSecondPart = FALSE;
    BOOL m_bSecondShown = FALSE;
    DWORD m_backgroundColour = 0xFF000000;
    DWORD m_textColour = 0xFF000000;
    HWND m_hFocusWnd = nullptr;
    std::vector<CxSkinToolTipInfo*> m_tools;
    std::wstring m_strShown;
};

// The process's tip font: the status-bar font of the non-client metrics; height 15, weight 500
// and the default family when they cannot be read. UI thread.
const LOGFONTW& SystemTipFont();

// The tooltip of the skinned dialog that is pLayer's root, or null.
CxSkinToolTip* ToolTipOfLayer(CLayerWnd* pLayer);
