// CBaseObj: one movable picture of the virtual-speaker panel, the listener's head or one
// speaker. The panel positions it, sets its state and draws it; it is not in the layer tree's
// children list, but its parent is the panel, so that the dialog's tooltip and the root lookup
// work on it and GetRect reports where its picture is.
#pragma once

#include "LayerWnd.h"

#include <gdiplus.h>

#include <string>

class CBaseObj : public CLayerWnd {
public:
    CBaseObj() = default;
    ~CBaseObj() override;

    // Shown, with its id, centred at pt, its parent set; 1.
    int create(CLayerWnd* pParent, int nId, POINT pt);
    // Pictures for states 0..3 and an overlay; "Null" or "" counts as absent. 0 (nothing
    // changed) when the normal path is absent; throws CxSkinControlsException when a present
    // path does not load, keeping the pictures loaded before it.
    int setSkinImages(const std::wstring& normal, const std::wstring& image1, const std::wstring& image2,
                      const std::wstring& image3, const std::wstring& overlay, POINT overlayOffset);
    // A non-empty text becomes the object's tool in its dialog's tooltip.
    void setToolTip(const std::wstring& text);
    void moveTo(POINT pt);
    void setState(int nState) { m_nState = nState; }
    void draw(Gdiplus::Graphics* pGraphics);
    // Inside the rectangle (right and bottom excluded), shown and not disabled.
    bool hitTest(POINT pt) const;
    int getId() const { return m_nObjId; }
    POINT getCenter() const { return m_center; }
    RECT getRect() const { return m_rcObj; }
    int getState() const { return m_nState; }
    BOOL isShown() const { return m_bShown; }
    const std::wstring& getToolTip() const { return m_strToolTip; }
    Gdiplus::Bitmap* getImage(int nState) const {
        return nState >= 0 && nState < 4 ? m_pImages[nState] : nullptr;
    }

    void GetRect(RECT* lpRect) override { *lpRect = m_rcObj; }

    static bool IsAbsentPath(const std::wstring& path) { return path.empty() || path == L"Null"; }

private:
    void FreeImages();
    void UpdateRect();

    int m_nObjId = 0;
    BOOL m_bShown = FALSE;
    int m_nState = 0;
    Gdiplus::Bitmap* m_pImages[4] = {};
    std::wstring m_imagePaths[4];
    Gdiplus::Bitmap* m_pOverlay = nullptr;
    std::wstring m_strOverlayPath;
    POINT m_overlayOffset{0, 0};
    POINT m_center{0, 0};
    int m_nObjWidth = 0;
    int m_nObjHeight = 0;
    RECT m_rcObj{0, 0, 0, 0};
    std::wstring m_strToolTip;
};

// Each of red, green and blue becomes the luminance 0.299 r + 0.587 g + 0.114 b; alpha kept.
extern const Gdiplus::ColorMatrix kLuminanceGreyMatrix;
