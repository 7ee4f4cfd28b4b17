// CLayerDialog: the root layer of a skinned dialog and its bridge to the one real window.
// The window is made a per-pixel-alpha layered window; the background and the visible
// layers are composed into a window-sized 32-bit premultiplied DIB in a memory DC, which
// UpdateLayeredWindowIndirect pushes to the screen with the dialog's overall transparency.
// A push gives the window the union of the areas composed since the last one as its dirty
// rectangle; the whole window goes as DecidePush says.
//
// Composition runs on the window's thread only. An invalidation from another thread is
// collected (the union of the areas asked for) and one WM_SKIN_COMPOSE is posted to the
// window; the owner's window procedure hands it to OnComposeRequest, which composes there.
//
// The derived dialog's Draw restores the background under the clip (DrawBackground) and
// then draws the children.
#pragma once

#include "CriticalLock.h"
#include "LayerWnd.h"
#include "SkinGraphics.h"

#include <gdiplus.h>

#include <functional>
#include <string>
#include <vector>

// Posted by CLayerDialog to its window for a composition asked for by another thread; kept
// outside the layer messages (WM_USER + 1001 .. + 1999).
constexpr UINT WM_SKIN_COMPOSE = WM_USER + 2000;

// An owned memory DC with a bitmap compatible with a pattern DC: for a 32-bit pattern a top-down
// 32-bit DIB whose pixels GDI+ draws on directly.
class CMemoryBitmapDC {
public:
    CMemoryBitmapDC() = default;
    ~CMemoryBitmapDC() { Release(); }
    CMemoryBitmapDC(const CMemoryBitmapDC&) = delete;
    CMemoryBitmapDC& operator=(const CMemoryBitmapDC&) = delete;

    // FALSE for a null pattern; otherwise replaces what it holds with a new DC and bitmap
    // compatible with pPattern, the bitmap selected.
    BOOL Create(CDC* pPattern, int nWidth, int nHeight);
    BOOL Release();
    CDC* GetDC() const { return m_pDC; }

private:
    CPixelDC* m_pDC = nullptr;
    CBitmap* m_pBitmap = nullptr;
    HGDIOBJ m_hPrevious = nullptr;
};

// What the screen holds of a layered window, as far as a push goes.
struct PushedFrame {
    POINT position;
    SIZE size;
    BYTE alpha;
    BOOL visible;
};

// What changed since the last push, and what the window bitmap was given meanwhile.
struct FrameChanges {
    PushedFrame last;     // as the last successful push left it
    PushedFrame now;      // as the next push would leave it
    BOOL lastPushFailed;  // the last push failed, or none was made yet: the screen is unknown
    BOOL overlay;         // an overlay frame was drawn over the whole bitmap
    BOOL wholeComposed;   // the whole bitmap was composed (or made again) since
    BOOL dirtyEmpty;      // no part was composed since
};

enum class PushArea { Nothing, Dirty, Whole };

// The parts of a window to compose, kept apart while keeping them apart draws fewer pixels: a
// rectangle joins another it meets or whose bounding rectangle has no more pixels than the two;
// past kMaxParts rectangles they become their bounding rectangle.
class CComposeArea {
public:
    static constexpr size_t kMaxParts = 8;

    void Add(const RECT& area);
    void Clear() { m_parts.clear(); }
    BOOL IsEmpty() const { return m_parts.empty(); }
    const std::vector<CRect>& Parts() const { return m_parts; }

private:
    std::vector<CRect> m_parts;
};

// The whole window after a change of transparency, size or position, a failed push, an
// overlay, a whole composition and at the first push after the window was shown; else the
// composed part, or nothing when none was composed.
PushArea DecidePush(const FrameChanges& changes);

class CLayerDialog : public CLayerWnd {
    DECLARE_DYNAMIC(CLayerDialog)
public:
    CLayerDialog();
    ~CLayerDialog() override;

    // Paints pLayer alone over the current bitmap and pushes the window (UI thread; from
    // another thread it becomes an invalidation of that layer).
    void Present(CLayerWnd* pLayer) override;
    // Single-layer hover tracking; pt in client coordinates.
    void OnMouseMove(UINT nFlags, POINT pt) override;
    // Composes the clip (client coordinates; null or bWhole: everything) and pushes the
    // window; posted to the window's thread when called from another one.
    void InvalidateRect(const RECT* lpClip, BOOL bWhole) override;
    // Counted; the last resume composes, on the window's thread, what was asked for meanwhile
    // (from another thread it posts the request).
    void SuspendCompose() override;
    void ResumeCompose() override;
    void SetHoverLayer(CLayerWnd* pLayer) override { m_pHoverLayer = pLayer; }
    CLayerWnd* GetHoverLayer() override { return m_pHoverLayer; }

    // Transparency percentage 0 (opaque) .. 100; no redraw.
    virtual void SetOpacityValue(UINT nTransparency);
    // Loads the background image for the next CreateBackground; an empty path changes
    // nothing, a file that gives no image leaves none.
    virtual void SetBackgroundImage(const wchar_t* lpszPath);
    // Builds the background, the window bitmap and the buffers and places the window
    // centred on its parent (or the screen). A width or height of 0 or less takes the
    // image's; without an image such a size is refused: the dialog becomes 1 x 1 and the
    // answer is FALSE. Otherwise the result of moving the window.
    // The image is drawn with the layer's stretch mode, or without one the window is filled
    // with GetEmptyBackgroundColour, both inside pClip; the border follows pClip.
    virtual BOOL CreateBackground(int nWidth, int nHeight, Gdiplus::GraphicsPath* pClip, int nBorderWidth,
                                  Gdiplus::ARGB borderColour);
    // What fills a background without image.
    virtual Gdiplus::ARGB GetEmptyBackgroundColour() const { return 0xFF808080; }

    // UI thread, under the composition lock: the layers that answer NeedsAnimationRedraw are
    // invalidated, draw paints over the window bitmap and the window is pushed. FALSE (nothing
    // drawn) without a window bitmap.
    BOOL PresentOverlay(const std::function<void(CDC*)>& draw);

    // Makes this layer the root of pWnd and pWnd a layered window.
    BOOL Attach(CWnd* pWnd);
    // The owner window procedure's handling of WM_SKIN_COMPOSE.
    void OnComposeRequest();

    UINT GetOpacityValue() const { return m_nTransparency; }
    // (100 - transparency) * 255 / 100, truncated.
    static BYTE AlphaOfTransparency(UINT nTransparency);
    SIZE GetLayerSize() const { return m_size; }

    // Read-only views of the last frame, for checks of what went to the screen: the window
    // bitmap as premultiplied ARGB, top row first; the blend of the last push; the number
    // of pushes so far.
    std::vector<DWORD> GetWindowPixels() const;
    BLENDFUNCTION GetLastBlend() const { return m_lastBlend; }
    UINT GetPresentCount() const { return m_nPresentCount; }
    // Called after each successful push with the area it gave the window (window coordinates;
    // all of it for a whole push), while the window bitmap still holds what was pushed.
    void SetPushObserver(std::function<void(const RECT&)> observer) { m_pushObserver = std::move(observer); }

protected:
    // Copies the background under lpClip (or all of it) from the background buffer, less what the
    // opaque layers of the composition cover.
    void DrawBackground(CDC* pDC, const RECT* lpClip);
    BOOL IsWindowThread() const;

    CLayerWnd* m_pHoverLayer = nullptr;
    CPixelDC m_memoryDC;
    HGDIOBJ m_hPreviousBitmap = nullptr;
    HBITMAP m_hWindowBitmap = nullptr;
    BITMAPINFOHEADER m_bitmapInfo{};
    Gdiplus::Bitmap* m_pBackgroundImage = nullptr;
    CMemoryBitmapDC m_backgroundBuffer;
    Gdiplus::Bitmap* m_pComposedBackground = nullptr;
    SIZE m_size{1, 1};
    UINT m_nTransparency = 0;
    CCriticalLock m_lock;

    // Pushes the memory DC to the window.
    void PushWindow();
    // Window DIB and background buffer of m_size holding the composed background's pixels
    // (all transparent without one).
    void PrepareBuffers();
    BOOL PlaceWindow();

private:
    void Compose(const RECT* lpClip, BOOL bWhole);
    // Each part in turn under its own clip, then one push.
    void ComposeParts(const std::vector<CRect>& parts);
    void DrawPart(const RECT& part);

    void* m_pWindowBits = nullptr;
    BLENDFUNCTION m_lastBlend{};
    UINT m_nPresentCount = 0;
    // Composed since the last push (window coordinates), whether all of it was (or the bitmap
    // is new), whether an overlay was drawn and whether the last push failed; what the last
    // successful push gave the window.
    CRect m_rcDirty;
    BOOL m_bPushWhole = TRUE;
    BOOL m_bOverlayDrawn = FALSE;
    BOOL m_bLastPushFailed = TRUE;
    POINT m_ptPushed{};
    SIZE m_szPushed{};
    BYTE m_nPushedAlpha = 0;
    BOOL m_bPushedVisible = FALSE;
    std::function<void(const RECT&)> m_pushObserver;

    // Adds an area drawn into the window bitmap to what the next push gives (null: all of it).
    void AddDirty(const RECT* lpArea);
    // Areas asked for by other threads or during a suspension, composed by the next
    // OnComposeRequest.
    CComposeArea m_pending;
    BOOL m_bPendingAll = FALSE;
    BOOL m_bComposePosted = FALSE;
    UINT m_nComposeSuspended = 0;

    // Adds the clip (null or bWhole: everything) to the pending areas; under m_lock.
    void AddPending(const RECT* lpClip, BOOL bWhole);
    BOOL IsComposeSuspended();
};
