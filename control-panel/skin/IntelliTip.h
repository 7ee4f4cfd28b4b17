// CIntelliTip: the small popup that shows a slider's value next to its thumb. A real top-level
// tool window, painted with GDI in the system's tooltip colours and the tip font, whose right
// edge sits at its anchor's x and whose top at the anchor's y. It hides itself one second after
// the last Show.
#pragma once

#include "afx/afxwin.h"

#include <string>

// A memory DC over a target DC and rectangle; its destructor copies the bitmap to the target at
// the rectangle's top-left.
class XCMemDC : public CDC {
public:
    XCMemDC(CDC* pTarget, const RECT& rect);
    ~XCMemDC() override;
    XCMemDC(const XCMemDC&) = delete;
    XCMemDC& operator=(const XCMemDC&) = delete;

private:
    CBitmap* m_pBitmap = nullptr;
    HGDIOBJ m_hOldBitmap = nullptr;
    CDC* m_pTarget = nullptr;
    RECT m_rect{};
};

class CIntelliTip : public CWnd {
public:
    static constexpr UINT_PTR kHideTimer = 2003;
    static constexpr UINT kHideDelay = 1000;

    CIntelliTip() = default;
    ~CIntelliTip() override;

    // A hidden tool window owned by pOwner (the desktop window when null).
    BOOL Create(CWnd* pOwner);
    // Stores and measures a new text (size = extent + (8, 4)); a visible tip is moved and
    // repainted. The same text again does nothing.
    void SetText(const std::wstring& text);
    // The right edge and top in screen coordinates; a visible tip follows.
    void SetAnchor(POINT pt);
    // Shows a hidden tip on top without activation, repaints a visible one; restarts the
    // hide timer.
    void Show();
    void Hide();

    const std::wstring& GetText() const { return m_strText; }
    POINT GetAnchor() const { return m_anchor; }
    SIZE GetSize() const { return m_size; }
    CWnd* GetOwner() const { return m_pOwner; }

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg void OnDestroy();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg void OnPaint();
    afx_msg void OnTimer(UINT_PTR nIDEvent);

    DECLARE_MESSAGE_MAP()

private:
    CWnd* m_pOwner = nullptr;
    CFont m_font;
    POINT m_anchor{0, 0};
    SIZE m_size{0, 0};
    std::wstring m_strText;
    HDC m_hMeasureDC = nullptr;
};
