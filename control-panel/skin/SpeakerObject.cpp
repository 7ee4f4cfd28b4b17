/*
 * Keeps a picture centred on a point, with a bitmap per state and an overlay painted on top, and
 * registers its text as a tool of the dialog's tooltip. create sets the parent, through which
 * setToolTip finds that tooltip, so it has to come first. setSkinImages takes the size from the
 * state 0 bitmap, and moves and loads recompute the rectangle used for drawing and hit-testing.
 * State 2 is the disabled one: drawn grey and ignored by hitTest. The object owns its bitmaps.
 */
#include "SpeakerObject.h"

#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "SkinToolTip.h"
#include "markup/TextFormat.h"

// GDI+ multiplies the colour as a row vector, so each row holds one input channel's share in the
// outputs. Pure red 255 becomes grey 76, and white stays white because the weights add up to 1.
const Gdiplus::ColorMatrix kLuminanceGreyMatrix = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                                    {0.587f, 0.587f, 0.587f, 0, 0},
                                                    {0.114f, 0.114f, 0.114f, 0, 0},
                                                    {0, 0, 0, 1, 0},
                                                    {0, 0, 0, 0, 1}}};

CBaseObj::~CBaseObj() {
    FreeImages();
    if (!m_strToolTip.empty()) {
        // The tool refers to this layer by raw pointer, so it must go before the object does. The
        // lookup runs through the parent, which must still be alive here.
        if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
            pToolTip->DelTool(this, 0);
        }
    }
}

void CBaseObj::FreeImages() {
    for (Gdiplus::Bitmap*& p : m_pImages) {
        delete p;
        // Nulling lets draw and a later FreeImages run safely after a load that threw halfway.
        p = nullptr;
    }
    delete m_pOverlay;
    m_pOverlay = nullptr;
}

int CBaseObj::create(CLayerWnd* pParent, int nId, POINT pt) {
    m_bShown = TRUE;
    m_nObjId = nId;
    moveTo(pt);
    // Not added to the parent's children: the panel draws and hit-tests its objects itself.
    m_pParent = pParent;
    return 1;
}

int CBaseObj::setSkinImages(const std::wstring& normal, const std::wstring& image1,
                            const std::wstring& image2, const std::wstring& image3,
                            const std::wstring& overlay, POINT overlayOffset) {
    if (IsAbsentPath(normal)) {
        return 0;
    }
    m_imagePaths[0] = normal;
    m_imagePaths[1] = image1;
    m_imagePaths[2] = image2;
    m_imagePaths[3] = image3;
    m_strOverlayPath = overlay;
    m_overlayOffset = overlayOffset;
    FreeImages();
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && IsAbsentPath(m_imagePaths[i])) {
            continue;
        }
        m_pImages[i] = LoadSkinImage(m_imagePaths[i]);
        if (m_pImages[i] == nullptr) {
            if (i == 0) {
                // Thrown as a pointer, so a handler must catch it by pointer. Size and rectangle
                // are still those from before the call, since they are updated only after the
                // loop.
                throw new CxSkinControlsException(
                    FormatString(L"CBaseObj::setSkinImages: failed to load normal image (%s)!",
                                 normal.c_str())
                        .c_str());
            }
            throw new CxSkinControlsException(
                FormatString(L"CBaseObj::setSkinImages: failed to load image(%d) (%s)!", i,
                             m_imagePaths[i].c_str())
                    .c_str());
        }
    }
    m_nObjWidth = static_cast<int>(m_pImages[0]->GetWidth());
    m_nObjHeight = static_cast<int>(m_pImages[0]->GetHeight());
    // A negative coordinate means no position was given, so the picture's top-left goes to the
    // origin: 40 by 30 is centred at (20, 15).
    if (m_center.x < 0 || m_center.y < 0) {
        m_center = POINT{m_nObjWidth / 2, m_nObjHeight / 2};
    }
    if (!IsAbsentPath(overlay)) {
        m_pOverlay = LoadSkinImage(overlay);
        if (m_pOverlay == nullptr) {
            throw new CxSkinControlsException(overlay.c_str());
        }
    }
    UpdateRect();
    return 1;
}

void CBaseObj::setToolTip(const std::wstring& text) {
    if (text.empty()) {
        return;
    }
    m_strToolTip = text;
    if (CxSkinToolTip* pToolTip = ToolTipOfLayer(this)) {
        // Id 0 must match the DelTool call in the destructor. The null rectangle makes the tool
        // cover the whole object, so it follows later moves.
        pToolTip->AddTool(this, m_strToolTip.c_str(), nullptr, 0);
    }
}

void CBaseObj::moveTo(POINT pt) {
    if (pt.x == m_center.x && pt.y == m_center.y) {
        return;
    }
    m_center = pt;
    UpdateRect();
}

void CBaseObj::UpdateRect() {
    m_rcObj.left = m_center.x - m_nObjWidth / 2;
    m_rcObj.top = m_center.y - m_nObjHeight / 2;
    // Derived from left, not from the centre, so odd sizes keep their full width: 15 wide at
    // centre 100 spans 93 to 108.
    m_rcObj.right = m_rcObj.left + m_nObjWidth;
    m_rcObj.bottom = m_rcObj.top + m_nObjHeight;
}

bool CBaseObj::hitTest(POINT pt) const {
    if (!m_bShown || m_nState == 2) {
        return false;
    }
    return ::PtInRect(&m_rcObj, pt) != FALSE;
}

void CBaseObj::draw(Gdiplus::Graphics* pGraphics) {
    if (!m_bShown || pGraphics == nullptr) {
        return;
    }
    // A state that is out of range or has no bitmap of its own falls back to the normal picture.
    Gdiplus::Bitmap* pImage = m_nState >= 0 && m_nState < 4 ? m_pImages[m_nState] : nullptr;
    if (pImage == nullptr) {
        pImage = m_pImages[0];
    }
    // State 2 is greyed even when it has its own picture.
    const BOOL bDimmed = m_nState == 2 ? TRUE : FALSE;
    if (pImage != nullptr) {
        DrawSkinImage(pGraphics, pImage, m_rcObj, SKIN_FIT_FILL, 0, bDimmed);
    }
    if (m_pOverlay != nullptr) {
        const int ow = static_cast<int>(m_pOverlay->GetWidth());
        const int oh = static_cast<int>(m_pOverlay->GetHeight());
        // A negative offset centres the overlay on that axis alone: 20 wide on a 60 wide picture
        // starts 20 from its left.
        const int x =
            m_overlayOffset.x < 0 ? m_rcObj.left + (m_nObjWidth - ow) / 2 : m_rcObj.left + m_overlayOffset.x;
        const int y =
            m_overlayOffset.y < 0 ? m_rcObj.top + (m_nObjHeight - oh) / 2 : m_rcObj.top + m_overlayOffset.y;
        if (bDimmed) {
            Gdiplus::ImageAttributes attributes;
            attributes.SetColorMatrix(&kLuminanceGreyMatrix);
            pGraphics->DrawImage(m_pOverlay, Gdiplus::Rect(x, y, ow, oh), 0, 0, ow, oh, Gdiplus::UnitPixel,
                                 &attributes);
        } else {
            pGraphics->DrawImage(m_pOverlay, x, y, ow, oh);
        }
    }
}
