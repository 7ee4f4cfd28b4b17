// CItemAnimation: key-framed animation of one layer (its item) over a step from 0 to 1.
// Each channel keeps keys (step, value), interpolated linearly; setStep moves the item,
// builds its frame transform and hands the ratio channel to the preset's callback.
//
// The presets (zoom and fade) live in one process-wide, unlocked preset state: one animation
// runs at a time, synchronously on the UI thread (CLayerWnd::Animate).
#pragma once

#include "SkinDraw.h"

#include <memory>

class CLayerWnd;

class CItemAnimation {
public:
    CItemAnimation();
    virtual ~CItemAnimation();
    // Empty hooks around every step.
    virtual void beforeStep(float step);
    virtual void afterStep(float step);

    CItemAnimation(const CItemAnimation&) = delete;
    CItemAnimation& operator=(const CItemAnimation&) = delete;

    // Stores the item and takes its top-left corner as the start position.
    void setItem(CLayerWnd* pItem);
    CLayerWnd* getItem() const;
    void setHideOnFinish(int flag) { m_nHideOnFinish = flag; }
    int getHideOnFinish() const { return m_nHideOnFinish; }
    void setStyle(int style) { m_nStyle = style; }
    int getStyle() const { return m_nStyle; }

    // Keys outside [0, 1] are ignored; equal steps keep their insertion order.
    void setPosAt(float step, const Gdiplus::PointF& pos);
    void setRotationAt(float step, float angle);
    void setScaleAt(float step, float sx, float sy);
    void setShearAt(float step, float sh, float sv);
    void setTranslationAt(float step, float dx, float dy);
    void setRatioAt(float step, int ratio);

    Gdiplus::PointF posAt(float step) const;
    float rotationAt(float step) const;
    float scaleXAt(float step) const;
    float scaleYAt(float step) const;
    float shearXAt(float step) const;
    float shearYAt(float step) const;
    float translationXAt(float step) const;
    float translationYAt(float step) const;
    int ratioAt(float step) const;

    // Applies the animation at step to the item; nothing outside [0, 1].
    void setStep(float step);

private:
    struct KeyStore;
    void BuildFrameMatrix(float step);

    std::unique_ptr<KeyStore> m_pKeys;
    int m_nHideOnFinish = 0;
    int m_nStyle = 1000;
    Gdiplus::Matrix m_frameMatrix;
};

// Fills an animation's keys for a run; FALSE without an animation.
using AnimationKeyBuilder = bool (*)(CItemAnimation* pAnimation, int hideOnFinish);
// Applies a ratio to the item at a step; FALSE without an item.
using AnimationRatioCallback = bool (*)(int hideOnFinish, int style, CLayerWnd* pItem, float step, int ratio);

// Style 1: zoom, 7 frames; style 2: fade, 20 frames. Another style clears the builder and
// the callback and keeps the last frame count (10 at start).
void SelectAnimationPreset(int hideOnFinish, int style);
void BuildAnimationKeys(CItemAnimation* pAnimation, int hideOnFinish, int style);
int GetAnimationFrameCount();

// The item shrinks to its centre (hideOnFinish 1) or grows from it.
bool BuildZoomKeys(CItemAnimation* pAnimation, int hideOnFinish);
// The ratio runs from 100 down to 10 (hideOnFinish 1, then 100 again) or up to 100.
bool BuildFadeKeys(CItemAnimation* pAnimation, int hideOnFinish);
// Sets the item's animation transparency to 100 - ratio.
bool ApplyFadeRatio(int hideOnFinish, int style, CLayerWnd* pItem, float step, int ratio);
