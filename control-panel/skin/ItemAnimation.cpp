/*
 * Animates a layer window from keys, pairs of a step between 0 and 1 and a value, held in a
 * separate list for each property. A preset is selected first, then its builder fills the lists of
 * an animation whose item is already set, and setStep is called with rising steps. Each setStep
 * interpolates the lists and applies visibility, position, matrix and ratio to the item before
 * invalidating it. The preset is shared by all animations, and setStep reads its ratio callback
 * afresh each time, so it has to stay selected while a fade runs.
 */
#include "ItemAnimation.h"

#include "LayerWnd.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace Gdiplus;

namespace {

using KeyList = std::vector<std::pair<float, float>>;

// Keys outside 0 to 1 are dropped. The stable sort keeps keys of equal step in insertion order,
// and since ValueAt takes the last of them, setting a step again overrides the earlier value.
void InsertKey(KeyList& keys, float step, float value) {
    if (step < 0.0f || step > 1.0f) {
        return;
    }
    keys.emplace_back(step, value);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Linear interpolation between the keys around step (single precision throughout).
float ValueAt(const KeyList& keys, float step, float fallback) {
    if (keys.empty()) {
        return fallback;
    }
    step = std::clamp(step, 0.0f, 1.0f);
    // The end yields the last key's value even if that key lies before 1.
    if (step == 1.0f) {
        return keys.back().second;
    }
    // Without a key at 0, the fallback acts as one. A single key (0.5, 10) with fallback 0 gives 5
    // at step 0.25: before is (0, 0), after is (0.5, 10).
    std::pair<float, float> before(0.0f, keys.front().first == 0.0f ? keys.front().second : fallback);
    for (auto it = keys.begin(); it != keys.end() && it->first <= step; ++it) {
        before = *it;
    }
    // Past the last key both neighbours carry its value, so the value is held to the end.
    std::pair<float, float> after(1.0f, keys.back().second);
    for (auto it = keys.rbegin(); it != keys.rend() && it->first > step; ++it) {
        after = *it;
    }
    const float span = after.first - before.first;
    if (span <= 0.0f) {
        return before.second;
    }
    return before.second + (step - before.first) / span * (after.second - before.second);
}

struct PresetState {
    int frameCount = 10;
    AnimationKeyBuilder keyBuilder = nullptr;
    AnimationRatioCallback ratioCallback = nullptr;
};

// The frame count is 10 until a preset is selected.
PresetState g_preset;

} // namespace

// startX and startY stand in for missing position keys. startMatrix is the identity from its
// constructor and is combined with every frame matrix.
struct CItemAnimation::KeyStore {
    CItemAnimation* owner = nullptr;
    CLayerWnd* item = nullptr;
    float startX = 0;
    float startY = 0;
    Matrix startMatrix;
    KeyList posX, posY, rotation, scaleY, scaleX, shearY, shearX, translationX, translationY, ratio;
};

CItemAnimation::CItemAnimation() : m_pKeys(std::make_unique<KeyStore>()) { m_pKeys->owner = this; }

// Defined here because unique_ptr can only delete a KeyStore where the complete type is known.
CItemAnimation::~CItemAnimation() = default;

void CItemAnimation::beforeStep(float) {}
void CItemAnimation::afterStep(float) {}

void CItemAnimation::setItem(CLayerWnd* pItem) {
    m_pKeys->item = pItem;
    // The position is read once, so later moves of the item don't change the fallback. A null item
    // leaves the earlier start values in place.
    if (pItem != nullptr) {
        const CPoint pos = pItem->GetPos();
        m_pKeys->startX = static_cast<float>(pos.x);
        m_pKeys->startY = static_cast<float>(pos.y);
    }
}

CLayerWnd* CItemAnimation::getItem() const { return m_pKeys->item; }

void CItemAnimation::setPosAt(float step, const PointF& pos) {
    InsertKey(m_pKeys->posX, step, pos.X);
    InsertKey(m_pKeys->posY, step, pos.Y);
}

void CItemAnimation::setRotationAt(float step, float angle) { InsertKey(m_pKeys->rotation, step, angle); }

void CItemAnimation::setScaleAt(float step, float sx, float sy) {
    InsertKey(m_pKeys->scaleX, step, sx);
    InsertKey(m_pKeys->scaleY, step, sy);
}

void CItemAnimation::setShearAt(float step, float sh, float sv) {
    InsertKey(m_pKeys->shearX, step, sh);
    InsertKey(m_pKeys->shearY, step, sv);
}

void CItemAnimation::setTranslationAt(float step, float dx, float dy) {
    InsertKey(m_pKeys->translationX, step, dx);
    InsertKey(m_pKeys->translationY, step, dy);
}

void CItemAnimation::setRatioAt(float step, int ratio) { InsertKey(m_pKeys->ratio, step, static_cast<float>(ratio)); }

PointF CItemAnimation::posAt(float step) const {
    return PointF(ValueAt(m_pKeys->posX, step, m_pKeys->startX), ValueAt(m_pKeys->posY, step, m_pKeys->startY));
}

// The fallbacks are neutral, 1 for scale and 0 for the others, so a property without keys changes
// nothing.
float CItemAnimation::rotationAt(float step) const { return ValueAt(m_pKeys->rotation, step, 0.0f); }
float CItemAnimation::scaleXAt(float step) const { return ValueAt(m_pKeys->scaleX, step, 1.0f); }
float CItemAnimation::scaleYAt(float step) const { return ValueAt(m_pKeys->scaleY, step, 1.0f); }
float CItemAnimation::shearXAt(float step) const { return ValueAt(m_pKeys->shearX, step, 0.0f); }
float CItemAnimation::shearYAt(float step) const { return ValueAt(m_pKeys->shearY, step, 0.0f); }
float CItemAnimation::translationXAt(float step) const { return ValueAt(m_pKeys->translationX, step, 0.0f); }
float CItemAnimation::translationYAt(float step) const { return ValueAt(m_pKeys->translationY, step, 0.0f); }
// The interpolated ratio is cut, not rounded: 57.9 becomes 57.
int CItemAnimation::ratioAt(float step) const { return static_cast<int>(ValueAt(m_pKeys->ratio, step, 0.0f)); }

void CItemAnimation::BuildFrameMatrix(float step) {
    const KeyStore& k = *m_pKeys;
    m_frameMatrix.Reset();
    // Prepending makes the operation added last act first on a point: it is translated, sheared
    // and mirrored, scaled, and finally rotated. Reordering these blocks changes the resulting
    // picture.
    if (!k.rotation.empty()) {
        m_frameMatrix.Rotate(rotationAt(step), MatrixOrderPrepend);
    }
    if (!k.scaleX.empty() || !k.scaleY.empty()) {
        m_frameMatrix.Scale(scaleXAt(step), scaleYAt(step), MatrixOrderPrepend);
    }
    if (!k.shearX.empty() || !k.shearY.empty()) {
        m_frameMatrix.Scale(-1.0f, 1.0f, MatrixOrderPrepend);
        m_frameMatrix.Shear(shearXAt(step), shearYAt(step), MatrixOrderPrepend);
    }
    if (!k.translationX.empty() || !k.translationY.empty()) {
        m_frameMatrix.Translate(translationXAt(step), translationYAt(step), MatrixOrderPrepend);
    }
}

void CItemAnimation::setStep(float step) {
    // A step out of range is ignored entirely, beforeStep and afterStep included.
    if (step < 0.0f || step > 1.0f) {
        return;
    }
    beforeStep(step);
    const KeyStore& k = *m_pKeys;
    if (CLayerWnd* pItem = k.item) {
        // A hiding animation makes its item invisible before the values of the final step are
        // applied, so these never show. As a double, 0.99f is slightly above 0.99, so that step
        // already hides. At earlier steps a nonzero style brings a hidden item into view.
        if (m_nHideOnFinish == 1 && static_cast<double>(step) > 0.99) {
            pItem->SetVisible(FALSE, FALSE);
        } else if (m_nStyle != 0 && !pItem->IsVisible()) {
            pItem->SetVisible(TRUE, FALSE);
        }
        if (!k.posX.empty() || !k.posY.empty()) {
            const PointF pos = posAt(step);
            pItem->SetPos(static_cast<int>(pos.X), static_cast<int>(pos.Y));
        }
        if (!k.rotation.empty() || !k.scaleX.empty() || !k.scaleY.empty() || !k.shearX.empty() ||
            !k.shearY.empty() || !k.translationX.empty() || !k.translationY.empty()) {
            BuildFrameMatrix(step);
            m_frameMatrix.Multiply(&k.startMatrix, MatrixOrderPrepend);
            pItem->SetFrameTransform(&m_frameMatrix);
        }
        // Ratio keys have no effect by themselves; only a preset with a callback turns them into
        // something visible.
        if (!k.ratio.empty() && g_preset.ratioCallback != nullptr) {
            g_preset.ratioCallback(m_nHideOnFinish, m_nStyle, pItem, step, ratioAt(step));
        }
        pItem->Invalidate(FALSE);
    }
    afterStep(step);
}

void SelectAnimationPreset(int, int style) {
    // Clearing both first keeps the fade callback from surviving a switch to zoom. Any other style
    // leaves no builder, and the frame count stays as it was.
    g_preset.keyBuilder = nullptr;
    g_preset.ratioCallback = nullptr;
    if (style == 1) {
        g_preset.frameCount = 7;
        g_preset.keyBuilder = BuildZoomKeys;
    } else if (style == 2) {
        g_preset.frameCount = 20;
        g_preset.keyBuilder = BuildFadeKeys;
        g_preset.ratioCallback = ApplyFadeRatio;
    }
}

void BuildAnimationKeys(CItemAnimation* pAnimation, int hideOnFinish, int) {
    if (g_preset.keyBuilder != nullptr) {
        g_preset.keyBuilder(pAnimation, hideOnFinish);
    }
}

int GetAnimationFrameCount() { return g_preset.frameCount; }

// With 7 frames, keys are set at steps 0 to 5/7. Showing scales 0, 1/7 up to 5/7 and reaches 1 at
// the end; hiding scales 1, 6/7 down to 2/7. The item has to be set beforehand, as its position
// and client size are read here.
bool BuildZoomKeys(CItemAnimation* pAnimation, int hideOnFinish) {
    if (pAnimation == nullptr) {
        return false;
    }
    const int n = g_preset.frameCount;
    const float inc = 1.0f / static_cast<float>(n);
    float x0 = 0, y0 = 0, w = 0, h = 0;
    if (CLayerWnd* pItem = pAnimation->getItem()) {
        const CPoint pos = pItem->GetPos();
        CRect client;
        pItem->GetClientRect(&client);
        x0 = static_cast<float>(pos.x);
        y0 = static_cast<float>(pos.y);
        w = static_cast<float>(client.Width());
        h = static_cast<float>(client.Height());
    }
    for (int i = 0; i <= n - 2; ++i) {
        const float step = static_cast<float>(i) / static_cast<float>(n);
        const float s = hideOnFinish == 1 ? 1.0f - static_cast<float>(i) * inc : static_cast<float>(i) * inc;
        // Half of the lost size is added to each coordinate, which keeps the centre still: an item
        // 200 wide at x = 50 scaled by 0.5 moves to x = 100.
        const PointF p(x0 + (w - w * s) * 0.5f, y0 + (h - h * s) * 0.5f);
        pAnimation->setScaleAt(step, s, s);
        pAnimation->setPosAt(step, p);
        if (hideOnFinish == 1 && i == n - 2) {
            // Holds the smallest size until the item is hidden; otherwise it would grow again on
            // the way to the key at 1.
            pAnimation->setScaleAt(0.99f, s, s);
            pAnimation->setPosAt(0.99f, p);
        }
    }
    // Both directions end at full size and at the original place, so a hidden item is ready to be
    // shown again.
    pAnimation->setScaleAt(1.0f, 1.0f, 1.0f);
    pAnimation->setPosAt(1.0f, PointF(x0, y0));
    return true;
}

bool BuildFadeKeys(CItemAnimation* pAnimation, int hideOnFinish) {
    if (pAnimation == nullptr) {
        return false;
    }
    const int n = g_preset.frameCount;
    for (int i = 0; i <= n - 2; ++i) {
        const float step = static_cast<float>(i) / static_cast<float>(n);
        // Multiplying before the integer division matters, as i / n alone would be 0. With 20
        // frames, i = 3 gives 15 and the last pass, i = 18, gives 90.
        const int v = 100 * i / n;
        if (hideOnFinish == 1) {
            pAnimation->setRatioAt(step, 100 - v);
            if (i == n - 2) {
                // The ratio stays at 10 up to 0.99. Without this key, step 0.95 would lie halfway
                // between 10 at 0.9 and 100 at 1 and give 55, a flash just before hiding.
                pAnimation->setRatioAt(0.99f, 100 - v);
            }
        } else {
            pAnimation->setRatioAt(step, v);
        }
    }
    pAnimation->setRatioAt(1.0f, 100);
    return true;
}

bool ApplyFadeRatio(int, int, CLayerWnd* pItem, float, int ratio) {
    if (pItem == nullptr) {
        return false;
    }
    // The item takes the complement: ratio 30 is passed on as 70, and the closing ratio of 100 as
    // 0.
    pItem->SetAnimationTransparency(100 - ratio);
    return true;
}
