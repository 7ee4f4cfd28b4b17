/*
 * Turns mouse and arrow-key input into a clamped position, a thumb rectangle and listener calls.
 * Create scales the limits, SetMap lays out bar, track and thumb from the image sizes, and
 * ApplyValue then places the thumb, in that order. Afterwards a drag goes through DragThumbTo and
 * SnapToStep, while keys and presses on the bar go through StepValue, the latter repeated by a
 * timer. Position and limits are held multiplied by the value scale; SetValue and NotifyChanged
 * convert at the border. PaintSlider draws from the same rectangles the mouse code tests.
 */
#include "SkinSlider.h"
#include "SkinGraphics.h"

#include "IntelliTip.h"
#include "SkinControlsException.h"
#include "SkinDraw.h"
#include "markup/TextFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

IMPLEMENT_DYNAMIC(CxSkinSlider, CxSkinCtrl)

namespace {

// Milliseconds between page steps once the first keyboard delay has passed.
constexpr UINT kFastRepeatPeriod = 100;

// Luminance grey at half alpha, for a disabled slider without its own images.
const Gdiplus::ColorMatrix kGreyMatrix = {{{0.299f, 0.299f, 0.299f, 0, 0},
                                           {0.587f, 0.587f, 0.587f, 0, 0},
                                           {0.114f, 0.114f, 0.114f, 0, 0},
                                           {0, 0, 0, 0.5f, 0},
                                           {0, 0, 0, 0, 1}}};

bool HasUsableSize(Gdiplus::Image* pImage) {
    return pImage != nullptr && pImage->GetWidth() > 0 && pImage->GetHeight() > 0;
}

void DrawStretched(Gdiplus::Graphics* pGraphics, Gdiplus::Image* pImage, const RECT& r,
                   Gdiplus::ImageAttributes* pAttributes) {
    pGraphics->DrawImage(pImage, Gdiplus::Rect(r.left, r.top, r.right - r.left, r.bottom - r.top), 0, 0,
                         static_cast<INT>(pImage->GetWidth()), static_cast<INT>(pImage->GetHeight()),
                         Gdiplus::UnitPixel, pAttributes);
}

} // namespace

CxSkinSlider::~CxSkinSlider() {
    // The timer is gone before anything it names.
    m_repeatTimer.Stop();
    if (m_pValueTip != nullptr) {
        delete m_pValueTip;
        m_pValueTip = nullptr;
    }
    delete m_pBarNormal;
    delete m_pBarColor;
    delete m_pBarDisable;
    for (Gdiplus::Image*& p : m_pThumb) {
        delete p;
        p = nullptr;
    }
    delete m_pThumbDisable;
}

void CxSkinSlider::SetSkinImage(Gdiplus::Image*& pSlot, const std::wstring& path) {
    // An empty path keeps the image already held.
    if (path.empty()) {
        return;
    }
    // The slot owns its image. If loading fails it holds null when the exception leaves, not the
    // deleted image. The layout is not redone here: SetMap is what reads the image sizes.
    delete pSlot;
    pSlot = LoadSkinImage(path);
    if (pSlot == nullptr) {
        throw new CxSkinControlsException(
            FormatString(L"CxSkinSlider::SetSkinImage: failed to load skin (%s)!", path.c_str()).c_str());
    }
}

void CxSkinSlider::SetSliderType(int nType) {
    // Other types are stored but leave both flags as they were, and SetMap asks for a thumb image
    // only for type 0.
    m_nSliderType = nType;
    if (nType == 0) {
        m_bThumbShown = TRUE;
        m_bInputEnabled = TRUE;
    } else if (nType == 1) {
        m_bThumbShown = FALSE;
        m_bInputEnabled = FALSE;
    }
}

void CxSkinSlider::Enable(BOOL bEnable) {
    EnableWindow(bEnable, FALSE);
    Redraw(FALSE);
}

void CxSkinSlider::EnableWindow(BOOL bEnable, BOOL bRedraw) {
    // Input ends before the slider is disabled; a running repeat would otherwise go on stepping
    // the value, since the tick does not test the enabled state.
    if (!bEnable) {
        CancelInput();
    }
    CxSkinCtrl::EnableWindow(bEnable, bRedraw);
}

void CxSkinSlider::CancelInput() {
    StopRepeat();
    m_bDragging = FALSE;
    // 1 means no direction chosen yet; PageStepToward settles on 2 for increasing or 0 for
    // decreasing.
    m_nPageDirection = 1;
    m_nThumbState = 0;
}

void CxSkinSlider::SetRange(int nMin, int nMax) {
    // Equal limits are refused as well. Limits set before Create are multiplied by the scale
    // there; later ones are used as they come, in scaled units.
    if (nMin >= nMax) {
        throw new CxSkinControlsException(L"CxSkinSlider::SetRange: max <= min error, exchange them !");
    }
    m_nMinimum = nMin;
    m_nMaximum = nMax;
}

BOOL CxSkinSlider::SetValue(float fValue, BOOL bRedraw) {
    if (m_nValueScale > 1) {
        // With a scale of 10, a caller's 2.5 is held as 25.
        fValue *= static_cast<float>(m_nValueScale);
    }
    return ApplyValue(fValue, bRedraw);
}

// Adds to the ticks already held. They are compared with the scaled position, and StepValue takes
// neighbours by index, so they should be given in ascending order.
void CxSkinSlider::SetTicks(std::vector<int> ticks) { m_ticks.insert(m_ticks.end(), ticks.begin(), ticks.end()); }

void CxSkinSlider::ShowValueTip(BOOL bShow) {
    m_bShowValueTip = bShow;
    if (m_pValueTip != nullptr && m_pValueTip->GetSafeHwnd() != nullptr) {
        m_pValueTip->Show();
    }
}

void CxSkinSlider::SetValueScale(UINT nScale) {
    m_nValueScale = nScale;
    if (nScale < 10) {
        m_nValueScale = 1;
        return;
    }
    int n = 0;
    // Counts the decimals needed: 10 gives 1 and 100 gives 2, making the format "%.2f". A scale of
    // 50 also gives 2, as its units are 0.02 apart.
    for (UINT q = nScale; q > 1; q /= 10) {
        ++n;
    }
    m_strValueFormat = FormatString(L"%%.%df", n);
}

BOOL CxSkinSlider::Create() {
    const RECT rc = {m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL bCreated = CxSkinCtrl::Create(&rc, m_pParentLayer, m_nID);
    if (!bCreated) {
        return FALSE;
    }
    CxSkinObject* pParent = static_cast<CxSkinObject*>(GetParentObject());
    IHandler* pHandler = pParent != nullptr ? pParent->FindHandler() : nullptr;
    // May be null, in which case NotifyChanged does nothing.
    m_pListener = pHandler;
    if (m_nValueScale > 1) {
        // Scaled limits beyond the integer range stop at its ends.
        const auto scaled = [&](int n) {
            return static_cast<int>(std::clamp<long long>(static_cast<long long>(n) * m_nValueScale, INT_MIN, INT_MAX));
        };
        m_nMinimum = scaled(m_nMinimum);
        m_nMaximum = scaled(m_nMaximum);
        m_fPos *= static_cast<float>(m_nValueScale);
    }
    SetMap();
    InitTransformAndToolTip();
    // SetMap has cleared m_bPosApplied, so this places the thumb even though the value equals
    // m_fPos. It needs the track and thumb size SetMap has just computed.
    ApplyValue(m_fPos, FALSE);
    return bCreated;
}

void CxSkinSlider::SetMap() {
    if (m_pBarNormal == nullptr || m_pBarNormal->GetLastStatus() != Gdiplus::Ok) {
        throw new CxSkinControlsException(L"CxSkinSlider::SetMap: bar image is invalid!");
    }
    if (m_nSliderType == 0 && (m_pThumb[0] == nullptr || m_pThumb[0]->GetLastStatus() != Gdiplus::Ok)) {
        throw new CxSkinControlsException(L"CxSkinSlider::SetMap: thumb image is invalid!");
    }
    m_bPosApplied = FALSE;
    // Thumb size used for the layout when there is no thumb image.
    int tw = 5, th = 5;
    if (m_pThumb[0] != nullptr) {
        tw = static_cast<int>(m_pThumb[0]->GetWidth());
        th = static_cast<int>(m_pThumb[0]->GetHeight());
    }
    RECT client;
    GetClientRect(&client);
    const int W = client.right - client.left;
    const int H = client.bottom - client.top;
    // A thumb larger than the control is cut to it, so the track never gets a negative length.
    tw = std::min(tw, W);
    th = std::min(th, H);
    if (m_nOrientation == 0) {
        const int bw = static_cast<int>(m_pBarNormal->GetWidth());
        m_rcBar.left = std::max(0, (tw - bw) / 2);
        m_rcBar.right = m_rcBar.left + bw;
        m_rcBar.top = m_bBarInset ? th / 2 : 0;
        m_rcBar.bottom = m_bBarInset ? H - th + th / 2 : H;
        // The track is the path of the thumb's centre. With H = 100 and th = 21 it runs from 10 to
        // 89, so the thumb's bottom ends exactly at 100; H - th / 2 would push an odd-sized thumb
        // one pixel out.
        m_rcTrack = RECT{0, th / 2, tw, H - th + th / 2};
    } else if (m_nOrientation == 1) {
        const int bh = static_cast<int>(m_pBarNormal->GetHeight());
        m_rcBar.top = std::max(0, (th - bh) / 2);
        m_rcBar.bottom = m_rcBar.top + bh;
        m_rcBar.left = m_bBarInset ? tw / 2 : 0;
        m_rcBar.right = m_bBarInset ? W - tw + tw / 2 : W;
        m_rcTrack = RECT{tw / 2, 0, W - tw + tw / 2, th};
    } else {
        // Any other orientation leaves the rectangles as they were.
        return;
    }
    m_rcThumb = RECT{0, 0, tw, th};
}

BOOL CxSkinSlider::ApplyValue(float fValue, BOOL bRedraw) {
    const float fMin = static_cast<float>(m_nMinimum);
    const float fMax = static_cast<float>(m_nMaximum);
    if (fValue < fMin) {
        fValue = fMin;
    }
    if (fValue > fMax) {
        fValue = fMax;
    }
    // During a drag the mouse owns the position, so values from elsewhere are dropped. The
    // comparison uses the clamped value: asking for more than the maximum while already there
    // changes nothing and returns FALSE.
    if (m_bPosApplied && (m_bDragging || fValue == m_fPos)) {
        return FALSE;
    }
    m_fPos = fValue;
    m_bPosApplied = TRUE;
    // An empty range keeps the thumb at the track's start.
    const float fRange = HasRange() ? fMax - fMin : 0.0f;
    if (m_nOrientation == 0) {
        const int h = m_rcThumb.bottom - m_rcThumb.top;
        // The maximum is at the top. With a track from 10 to 90, a thumb 20 high and a range of 0
        // to 100, the value 75 gives f = 0.25 and a thumb from 20 to 40, centred on 30.
        const float f = fRange > 0 ? (fMax - fValue) / fRange : 0.0f;
        m_rcThumb.top = static_cast<int>(static_cast<float>(m_rcTrack.bottom - m_rcTrack.top) * f) - (h >> 1) +
                        m_rcTrack.top;
        m_rcThumb.bottom = m_rcThumb.top + h;
    } else if (m_nOrientation == 1) {
        const int w = m_rcThumb.right - m_rcThumb.left;
        const float f = fRange > 0 ? (fValue - fMin) / fRange : 0.0f;
        m_rcThumb.left = static_cast<int>(static_cast<float>(m_rcTrack.right - m_rcTrack.left) * f) - (w >> 1) +
                         m_rcTrack.left;
        m_rcThumb.right = m_rcThumb.left + w;
    }
    if (bRedraw) {
        Redraw(FALSE);
    }
    return TRUE;
}

BOOL CxSkinSlider::IsTickValue(float fValue) const {
    // Without ticks every value is allowed.
    if (m_ticks.empty()) {
        return TRUE;
    }
    return std::any_of(m_ticks.begin(), m_ticks.end(),
                       [fValue](int t) { return std::fabs(fValue - static_cast<float>(t)) < 0.01f; });
}

BOOL CxSkinSlider::SnapToStep(float& fValue) {
    // No step size: the value is taken as it is, fractions included.
    if (m_nSmallChange < 1) {
        m_fPos = fValue;
        return TRUE;
    }
    float d = fValue - m_fPos;
    const float half = static_cast<float>(m_nSmallChange) * 0.5f;
    // Less than half a step away, or exactly half, is no move.
    if (d >= -half && d <= half) {
        return FALSE;
    }
    d += d > 0 ? half : -half;
    // Steps count from the current position, not from the minimum. At 20 with a step of 10, the
    // value 37 gives d = 17, then 22 with the half step, which truncates to 2 steps: 40.
    fValue = std::trunc(d / static_cast<float>(m_nSmallChange)) * static_cast<float>(m_nSmallChange) + m_fPos;
    // A step rounded past an end stops at it.
    fValue = std::clamp(fValue, static_cast<float>(m_nMinimum), static_cast<float>(m_nMaximum));
    // A step that lands on no tick is refused and m_fPos stays, though the caller's fValue has
    // already been changed.
    if (IsTickValue(fValue)) {
        m_fPos = std::trunc(fValue);
        return TRUE;
    }
    return FALSE;
}

// Sets the thumb itself because ApplyValue refuses changes during a drag. SnapToStep updates
// m_fPos, and the thumb is placed from the snapped value rather than the pointer, so it jumps from
// step to step.
void CxSkinSlider::DragThumbTo(POINT pt) {
    BOOL bMoved = FALSE;
    const long long nRange = RangeSpan();
    if (HasRange() && m_nOrientation == 0) {
        const int th = m_rcThumb.bottom - m_rcThumb.top;
        const int len = m_rcTrack.bottom - m_rcTrack.top;
        // A pointer beyond either end counts as the end, so the limits can be reached. Subtracting
        // the negative drag offset adds half a unit, which makes the division below round to the
        // nearest value.
        const int y = std::clamp(static_cast<int>(pt.y - m_dragOffset.y), static_cast<int>(m_rcTrack.top),
                                 static_cast<int>(m_rcTrack.bottom));
        // nRange is a long long, so the product cannot overflow an int even over the full integer
        // range.
        float v = static_cast<float>(len > 0 ? m_nMaximum - ((y - m_rcTrack.top) * nRange) / len
                                             : static_cast<long long>(m_nMaximum));
        if (SnapToStep(v)) {
            m_rcThumb.top = std::max(
                0, static_cast<int>((static_cast<float>(m_nMaximum) - v) / static_cast<float>(nRange) *
                                        static_cast<float>(len) +
                                    static_cast<float>(m_rcTrack.top)) -
                       th / 2);
            m_rcThumb.bottom = m_rcThumb.top + th;
            bMoved = TRUE;
        }
    } else if (HasRange() && m_nOrientation == 1) {
        const int tw = m_rcThumb.right - m_rcThumb.left;
        const int len = m_rcTrack.right - m_rcTrack.left;
        const int x = std::clamp(static_cast<int>(pt.x - m_dragOffset.x), static_cast<int>(m_rcTrack.left),
                                 static_cast<int>(m_rcTrack.right));
        float v = static_cast<float>(len > 0 ? ((x - m_rcTrack.left) * nRange) / len + m_nMinimum
                                             : static_cast<long long>(m_nMinimum));
        if (SnapToStep(v)) {
            m_rcThumb.left = std::max(
                0, static_cast<int>((v - static_cast<float>(m_nMinimum)) / static_cast<float>(nRange) *
                                        static_cast<float>(len) +
                                    static_cast<float>(m_rcTrack.left)) -
                       tw / 2);
            m_rcThumb.right = m_rcThumb.left + tw;
            bMoved = TRUE;
        }
    }
    // The redraw and the tip follow every mouse move, but the listener hears only of accepted
    // values, with flag 0 while the drag lasts.
    m_nThumbState = 2;
    Redraw(FALSE);
    UpdateValueTip();
    if (bMoved) {
        NotifyChanged(0);
    }
}

BOOL CxSkinSlider::StepValue(BOOL bUp) {
    IxSkinSlider* pSlider = this;
    const int nMin = pSlider->GetMinimum();
    const int nMax = pSlider->GetMaximum();
    const float fPos = pSlider->GetPos();
    float step = 0;
    if (!m_ticks.empty()) {
        // Finds the tick closest to the position; on a tie the lower index wins.
        size_t nearest = 0;
        for (size_t i = 1; i < m_ticks.size(); ++i) {
            if (std::fabs(fPos - static_cast<float>(m_ticks[i])) < std::fabs(fPos - static_cast<float>(m_ticks[nearest]))) {
                nearest = i;
            }
        }
        if (bUp && nearest + 1 < m_ticks.size()) {
            // The step is the gap between the nearest tick and its neighbour: for ticks 0, 10, 50
            // at position 10, going up adds 40. Beyond the last tick it stays 0 and the ordinary
            // step below is used.
            step = static_cast<float>(std::abs(m_ticks[nearest + 1] - m_ticks[nearest]));
        } else if (!bUp && nearest > 0) {
            step = static_cast<float>(std::abs(m_ticks[nearest - 1] - m_ticks[nearest]));
        }
    }
    if (step == 0) {
        // Without a small change the step is a hundredth of the range, at least 1: 0 to 1000 steps
        // by 10, 0 to 50 by 1.
        step = static_cast<float>(m_nSmallChange > 0
                                      ? m_nSmallChange
                                      : std::max((static_cast<long long>(nMax) - nMin) / 100, 1LL));
    }
    const float v = std::clamp(bUp ? fPos + step : fPos - step, static_cast<float>(nMin), static_cast<float>(nMax));
    // Already at the limit: no notification, and the FALSE makes PageStepToward end the repeat.
    if (!ApplyValue(v, TRUE)) {
        return FALSE;
    }
    UpdateValueTip();
    NotifyChanged(1);
    return TRUE;
}

BOOL CxSkinSlider::PageStepToward(POINT pt) {
    BOOL bStepDue = FALSE;
    if (m_nOrientation == 0) {
        if (m_nPageDirection == 1) {
            // The direction is chosen once and kept for later ticks, so a thumb that jumps past
            // the pointer stops there instead of swinging back and forth.
            m_nPageDirection = pt.y < (m_rcThumb.top + m_rcThumb.bottom) / 2 ? 2 : 0;
        }
        bStepDue = m_nPageDirection == 2 ? pt.y <= m_rcThumb.top : pt.y >= m_rcThumb.bottom;
    } else if (m_nOrientation == 1 && HasRange()) {
        // Pixels per unit of value. On a track of 200 pixels with a range of 4 this is 50, so a
        // 20-pixel thumb counts as 50 wide, and a press within 25 pixels of its centre picks no
        // direction.
        const int unit = static_cast<int>((m_rcTrack.right - m_rcTrack.left) / RangeSpan());
        const int centre = (m_rcThumb.left + m_rcThumb.right) / 2;
        int left = m_rcThumb.left, right = m_rcThumb.right;
        if (right - left < unit) {
            left = centre - unit / 2;
            right = left + unit;
        }
        if (m_nPageDirection == 1) {
            if (pt.x < left) {
                m_nPageDirection = 0;
            } else if (pt.x >= right) {
                m_nPageDirection = 2;
            }
        }
        if (m_nPageDirection == 2) {
            bStepDue = pt.x > centre;
        } else if (m_nPageDirection == 0) {
            bStepDue = pt.x < centre;
        }
    }
    if (bStepDue && StepValue(m_nPageDirection == 2)) {
        return TRUE;
    }
    // The thumb has reached the pointer or a limit, or no direction was found. Resetting the
    // direction lets a later call choose afresh.
    StopRepeat();
    m_nPageDirection = 1;
    m_nThumbState = 2;
    UpdateCursor(TRUE);
    return FALSE;
}

void CxSkinSlider::NotifyChanged(int nFlag) {
    if (m_pListener == nullptr) {
        return;
    }
    IxSkinSlider* pSlider = this;
    float fValue = pSlider->GetPos();
    if (m_nValueScale > 1) {
        fValue /= static_cast<float>(m_nValueScale);
    }
    m_pListener->OnSliderChanged(CxSkinCtrl::GetName(), fValue, nFlag);
}

std::wstring CxSkinSlider::GetValueText() const {
    // Rounds to a whole scaled unit first: 25.4 with a scale of 10 reads 2.5.
    const long r = std::lround(m_fPos);
    if (m_nValueScale < 2) {
        return FormatString(L"%d", static_cast<int>(r));
    }
    return FormatString(m_strValueFormat.c_str(), static_cast<double>(r) / static_cast<double>(m_nValueScale));
}

void CxSkinSlider::UpdateValueTip() {
    if (!m_bShowValueTip) {
        return;
    }
    const std::wstring text = GetValueText();
    POINT anchor = {(m_rcThumb.left + m_rcThumb.right) / 2, (m_rcThumb.top + m_rcThumb.bottom) / 2};
    if (m_pValueTip == nullptr) {
        auto tip = std::make_unique<CIntelliTip>();
        // The tip is built on first use; if its window cannot be created the object is freed and
        // the next update tries again.
        if (!tip->Create(GetOwnerWnd())) {
            return;
        }
        m_pValueTip = tip.release();
    }
    // The text goes in before the size is read, because the position depends on it.
    m_pValueTip->SetText(text);
    const SIZE size = m_pValueTip->GetSize();
    if (m_nOrientation == 1) {
        // The sums treat the anchor as the tip's top right corner: above the thumb and centred on
        // it here, to its left in the other branch, with a gap of 2 pixels.
        anchor.y = m_rcThumb.top - size.cy - 2;
        anchor.x += size.cx / 2;
    } else {
        anchor.x = m_rcThumb.left - 2;
        anchor.y -= size.cy / 2;
    }
    CLayerWnd::ClientToScreen(&anchor);
    m_pValueTip->SetAnchor(anchor);
    m_pValueTip->Show();
}

void CxSkinSlider::CloseValueTip() {
    if (m_bShowValueTip && m_pValueTip != nullptr && m_pValueTip->GetSafeHwnd() != nullptr) {
        delete m_pValueTip; // destroys the window
        m_pValueTip = nullptr;
    }
}

void CxSkinSlider::DestroyChildren() {
    delete m_pValueTip;
    // Cleared so that the destructor does not delete the tip a second time.
    m_pValueTip = nullptr;
    CxSkinCtrl::DestroyChildren();
}

void CxSkinSlider::StartRepeat() {
    // If the query fails, 1 stands: 500 ms before the first repeat.
    int delay = 1;
    ::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    delay = std::clamp(delay, 0, 3);
    // When no timer starts the state is 0, and the press gives just its first step.
    m_nRepeatState = m_repeatTimer.Start(this, WM_SLIDER_REPEAT, static_cast<UINT>((delay + 1) * 250)) ? 1 : 0;
}

void CxSkinSlider::StopRepeat() {
    m_repeatTimer.Stop();
    m_nRepeatState = 0;
}

LRESULT CxSkinSlider::OnLayerMessage(UINT message, LPARAM lParam, LPARAM) {
    if (message == WM_SLIDER_REPEAT && m_repeatTimer.Accept(lParam)) {
        OnRepeatTick();
    }
    return 0;
}

void CxSkinSlider::OnRepeatTick() {
    if (m_nRepeatState < 1) {
        return;
    }
    if (m_nRepeatState == 1) {
        // The first tick moves to the fast period. This comes before the step because
        // PageStepToward may stop the timer, which a later Start would revive.
        m_nRepeatState = m_repeatTimer.Start(this, WM_SLIDER_REPEAT, kFastRepeatPeriod) ? 2 : 0;
    }
    // Asks for the button's present state, so a release this slider was never told of still ends
    // the repeat.
    if ((::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0) {
        PageStepToward(m_pagePoint);
    } else {
        StopRepeat();
    }
}

// Limits the thumb to the bar's ends, plus nGrow, along its direction of travel: a press allows 5
// pixels more, hovering none.
RECT CxSkinSlider::ThumbHitRect(int nGrow) const {
    RECT r = m_rcThumb;
    if (m_nOrientation == 0) {
        r.top = std::max(r.top, m_rcBar.top - nGrow);
        r.bottom = std::min(r.bottom, m_rcBar.bottom + nGrow);
    } else {
        r.left = std::max(r.left, m_rcBar.left - nGrow);
        r.right = std::min(r.right, m_rcBar.right + nGrow);
    }
    return r;
}

void CxSkinSlider::OnLButtonDown(UINT nFlags, POINT pt) {
    // HasRange must hold before the divisions by nRange below.
    if (!CLayerWnd::IsEnabled(TRUE) || !HasRange() || !m_bInputEnabled) {
        return;
    }
    const RECT hit = ThumbHitRect(5);
    const long long nRange = RangeSpan();
    if (m_nOrientation == 0) {
        // Minus half a unit in pixels: a track of 80 with a range of 4 gives -10. When values lie
        // closer than 2 pixels apart it is 0.
        m_dragOffset = POINT{0, static_cast<LONG>(-((m_rcTrack.bottom - m_rcTrack.top) / nRange / 2))};
    } else {
        m_dragOffset = POINT{static_cast<LONG>(-((m_rcTrack.right - m_rcTrack.left) / nRange / 2)), 0};
    }
    m_nPageDirection = 1;
    if (::PtInRect(&hit, pt)) {
        m_bDragging = TRUE;
        m_nThumbState = 2;
        UpdateCursor(TRUE);
        Redraw(FALSE);
    } else {
        RECT bar = m_rcBar;
        ::InflateRect(&bar, 2, 2);
        if (::PtInRect(&bar, pt)) {
            UpdateCursor(TRUE);
            m_pagePoint = pt;
            PageStepToward(pt);
            // Must follow the first step, since PageStepToward stops the timer when no step is
            // due. The repeat then starts regardless, and its tick tests the pointer again.
            StartRepeat();
        }
    }
    CLayerWnd::SetFocus();
    CxSkinCtrl::OnLButtonDown(nFlags, pt);
}

void CxSkinSlider::OnMouseMove(UINT nFlags, POINT pt) {
    if (!CLayerWnd::IsEnabled(TRUE)) {
        return;
    }
    if ((nFlags & MK_LBUTTON) == 0) {
        if (::PtInRect(&m_rcThumb, pt)) {
            UpdateCursor(TRUE);
            // Movement of a single pixel does not update the tip again.
            if (m_bShowValueTip && (std::abs(pt.x - m_lastTipPoint.x) > 1 || std::abs(pt.y - m_lastTipPoint.y) > 1)) {
                m_lastTipPoint = pt;
                UpdateValueTip();
            }
        } else {
            UpdateCursor(FALSE);
            CloseValueTip();
        }
        const RECT hit = ThumbHitRect(0);
        // Over the bar but off the thumb, the state stays as it was.
        int nState = m_nThumbState;
        if (::PtInRect(&hit, pt)) {
            nState = 1;
        } else if (!::PtInRect(&m_rcBar, pt)) {
            nState = 0;
        }
        if (nState != m_nThumbState) {
            m_nThumbState = nState;
            Redraw(FALSE);
        }
        return;
    }
    if (m_bDragging) {
        DragThumbTo(pt);
    } else {
        // The repeat aims at the pointer's latest place, not at where the press began.
        m_pagePoint = pt;
        CxSkinCtrl::OnMouseMove(nFlags, pt);
    }
}

void CxSkinSlider::OnLButtonUp(UINT nFlags, POINT pt) {
    if (!CLayerWnd::IsEnabled(TRUE)) {
        // Disabled through an ancestor while the button was down.
        CancelInput();
        return;
    }
    if (m_nRepeatState != 0) {
        StopRepeat();
    }
    if (m_nThumbState != 0) {
        m_nThumbState = 0;
        Redraw(FALSE);
    }
    if (m_bDragging) {
        // Cleared before the listener is called, so that a SetValue made from the callback is not
        // refused as during a drag. Flag 1 marks the final value, sent even if the thumb never
        // moved.
        m_bDragging = FALSE;
        NotifyChanged(1);
    } else {
        StopRepeat();
        m_nPageDirection = 1;
    }
    UpdateCursor(FALSE);
    CxSkinCtrl::OnLButtonUp(nFlags, pt);
}

int CxSkinSlider::OnMouseOut(UINT nFlags, POINT pt) {
    StopRepeat();
    CloseValueTip();
    UpdateCursor(FALSE);
    // Leaving the layer ends a drag too; the value stays at the last one DragThumbTo accepted.
    m_bDragging = FALSE;
    return CxSkinCtrl::OnMouseOut(nFlags, pt);
}

void CxSkinSlider::OnKeyDown(UINT nChar, UINT, UINT) {
    if (!CLayerWnd::IsEnabled(TRUE) || !m_bInputEnabled) {
        return;
    }
    BOOL bApplied = FALSE;
    // Up and right both increase the value, whatever the orientation.
    if (nChar == VK_UP || nChar == VK_RIGHT) {
        bApplied = StepValue(TRUE);
    } else if (nChar == VK_DOWN || nChar == VK_LEFT) {
        bApplied = StepValue(FALSE);
    }
    if (bApplied) {
        // StepValue has just shown the tip; after a key press it is not left standing.
        CloseValueTip();
    }
}

void CxSkinSlider::Draw(CDC* pDC, const RECT* lpClip) {
    BeforeDraw(pDC);
    {
        // The inner block ends the GDI+ drawing on pDC before the child elements use it.
        CSkinGraphics target(pDC);
        Gdiplus::Graphics& graphics = target.Get();
        PrepareGraphics(&graphics);
        PaintSlider(&graphics);
        EndGraphics(&graphics);
    }
    // The elements written inside the slider (its title and scale) draw over it and share its
    // enabled state.
    CLayerWnd::Draw(pDC, lpClip);
}

void CxSkinSlider::PaintSlider(Gdiplus::Graphics* pGraphics) {
    if (m_pBarNormal == nullptr) {
        return;
    }
    const BOOL bEnabled = CLayerWnd::IsEnabled(TRUE);
    std::unique_ptr<Gdiplus::ImageAttributes> grey;
    // Without a disabled bar image the normal one is drawn through the grey matrix, and the thumb
    // below then gets the same treatment.
    if (bEnabled || m_pBarDisable == nullptr) {
        if (!bEnabled) {
            grey = std::make_unique<Gdiplus::ImageAttributes>();
            grey->SetColorMatrix(&kGreyMatrix);
        }
        DrawStretched(pGraphics, m_pBarNormal, m_rcBar, grey.get());
    } else {
        DrawStretched(pGraphics, m_pBarDisable, m_rcBar, nullptr);
    }
    if (m_pBarColor != nullptr && m_bColorBarShown && bEnabled && HasRange()) {
        // Filled share of the bar. One pixel stays free at both ends: a bar 102 long at 0.25 gets
        // 25 pixels of colour, and a length of 1 or less is not drawn.
        const float f = (m_fPos - static_cast<float>(m_nMinimum)) / static_cast<float>(RangeSpan());
        const int iw = static_cast<int>(m_pBarColor->GetWidth());
        const int ih = static_cast<int>(m_pBarColor->GetHeight());
        const int bw = m_rcBar.right - m_rcBar.left;
        const int bh = m_rcBar.bottom - m_rcBar.top;
        if (m_nOrientation == 0) {
            const int len = static_cast<int>(static_cast<float>(bh - 2) * f);
            if (len > 1) {
                const int sh = static_cast<int>(static_cast<float>(ih) * f);
                // The fill grows upwards from the bar's bottom, so the source is taken from the
                // image's lower part too. The colours stay in place as the value changes instead
                // of being squeezed.
                pGraphics->DrawImage(m_pBarColor, Gdiplus::Rect((bw - iw) / 2 + m_rcBar.left + 1, m_rcBar.bottom - len - 1, iw, len),
                                     0, ih - sh - 1, iw, sh, Gdiplus::UnitPixel);
            }
        } else if (m_nOrientation == 1) {
            const int len = static_cast<int>(static_cast<float>(bw - 2) * f);
            if (len > 1) {
                pGraphics->DrawImage(m_pBarColor,
                                     Gdiplus::Rect(m_rcBar.left + 1, (m_rcBar.bottom - ih - m_rcBar.top) / 2 + m_rcBar.top + 1, len, ih),
                                     0, 0, static_cast<int>(static_cast<float>(iw) * f), ih, Gdiplus::UnitPixel);
            }
        }
    }
    if (!m_bThumbShown) {
        return;
    }
    Gdiplus::Image* pThumb = bEnabled ? m_pThumb[std::clamp(m_nThumbState, 0, 2)] : m_pThumbDisable;
    // A missing or empty image for the current state falls back to the normal thumb, so hover,
    // pressed and disabled images are optional.
    if (!HasUsableSize(pThumb)) {
        pThumb = m_pThumb[0];
    }
    if (pThumb != nullptr) {
        DrawStretched(pGraphics, pThumb, m_rcThumb, grey.get());
    }
}
