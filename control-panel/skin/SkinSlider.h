// CxSkinSlider: the skinned slider (and progress bar). It draws a bar image, an optional colour
// fill that grows with the value and a thumb image; the value is changed by dragging the thumb,
// by clicking and holding on the bar (page steps that repeat while the button is held) and by
// the arrow keys, and every change is reported to the listener with the control's name and the
// value divided by the value scale. A value tip (CIntelliTip) can show the value as text.
//
// Units: the markup's minimum, maximum and position are in reported units; Create multiplies
// them by the value scale once. From then on everything works in internal units, except
// SetValue (reported units). The small change and the ticks are internal units throughout.
//
// Hold-to-repeat: a multimedia timer of (keyboard delay + 1) x 250 ms, then one of 100 ms,
// whose ticks are posted to the dialog as WM_SLIDER_REPEAT (CLayerTimer); on the UI thread each
// tick checks the real left button (GetAsyncKeyState) and takes one page step toward the
// pointer, or stops. A destroyed slider's timer is gone before its memory is.
//
// A range whose minimum is not below its maximum never divides: the thumb stays at the track's
// start, the fill is empty and the mouse does nothing.
#pragma once

#include "LayerTimer.h"
#include "SkinCtrl.h"
#include "SkinDialog.h"

#include <string>
#include <vector>

class CIntelliTip;

constexpr UINT WM_SLIDER_REPEAT = WM_SKIN_LAYERMSG_FIRST; // 0x07E9

class IxSkinSlider {
public:
    virtual void SetOrientation(int nOrientation) = 0;
    virtual void SetSliderType(int nType) = 0;
    virtual void SetBarNormalImage(const std::wstring& path) = 0;
    virtual void SetBarColorImage(const std::wstring& path) = 0;
    virtual void SetBarDisableImage(const std::wstring& path) = 0;
    virtual void SetThumbNormalImage(const std::wstring& path) = 0;
    virtual void SetThumbOverImage(const std::wstring& path) = 0;
    virtual void SetThumbDownImage(const std::wstring& path) = 0;
    virtual void SetThumbDisableImage(const std::wstring& path) = 0;
    virtual BOOL IsEnabled() = 0;
    virtual void Enable(BOOL bEnable) = 0;
    // Throws CxSkinControlsException unless nMin < nMax; nothing changes then.
    virtual void SetRange(int nMin, int nMax) = 0;
    virtual void SetMaximum(int nMax) = 0;
    virtual void SetMinimum(int nMin) = 0;
    // Reported units; FALSE when nothing changed (same value, or the thumb is being dragged).
    virtual BOOL SetValue(float fValue, BOOL bRedraw) = 0;
    virtual int GetMaximum() = 0;
    virtual int GetMinimum() = 0;
    virtual float GetPos() = 0;
    virtual int GetSmallChange() = 0;
    virtual void SetSmallChange(int nSmallChange) = 0;
    // Appends to the ticks already held.
    virtual void SetTicks(std::vector<int> ticks) = 0;
    virtual void ShowValueTip(BOOL bShow) = 0;

protected:
    virtual ~IxSkinSlider() = default;
};

class CxSkinSlider : public CxSkinCtrl, public virtual IxSkinSlider {
    DECLARE_DYNAMIC(CxSkinSlider)
public:
    CxSkinSlider() = default;
    ~CxSkinSlider() override;

    // IxSkinSlider
    void SetOrientation(int nOrientation) override { m_nOrientation = nOrientation; }
    void SetSliderType(int nType) override;
    void SetBarNormalImage(const std::wstring& path) override { SetSkinImage(m_pBarNormal, path); }
    void SetBarColorImage(const std::wstring& path) override { SetSkinImage(m_pBarColor, path); }
    void SetBarDisableImage(const std::wstring& path) override { SetSkinImage(m_pBarDisable, path); }
    void SetThumbNormalImage(const std::wstring& path) override { SetSkinImage(m_pThumb[0], path); }
    void SetThumbOverImage(const std::wstring& path) override { SetSkinImage(m_pThumb[1], path); }
    void SetThumbDownImage(const std::wstring& path) override { SetSkinImage(m_pThumb[2], path); }
    void SetThumbDisableImage(const std::wstring& path) override { SetSkinImage(m_pThumbDisable, path); }
    BOOL IsEnabled() override { return CLayerWnd::IsEnabled(TRUE); }
    using CLayerWnd::IsEnabled;
    void Enable(BOOL bEnable) override;
    void EnableWindow(BOOL bEnable, BOOL bRedraw) override;
    void SetRange(int nMin, int nMax) override;
    void SetMaximum(int nMax) override { m_nMaximum = nMax; }
    void SetMinimum(int nMin) override { m_nMinimum = nMin; }
    BOOL SetValue(float fValue, BOOL bRedraw) override;
    int GetMaximum() override { return m_nMaximum; }
    int GetMinimum() override { return m_nMinimum; }
    float GetPos() override { return m_fPos; }
    int GetSmallChange() override { return m_nSmallChange; }
    void SetSmallChange(int nSmallChange) override { m_nSmallChange = nSmallChange; }
    void SetTicks(std::vector<int> ticks) override;
    void ShowValueTip(BOOL bShow) override;

    // Below 10 the scale is 1; otherwise the tip format gets one decimal per power of ten.
    void SetValueScale(UINT nScale);
    void SetListener(IxSkinSliderListener* pListener) { m_pListener = pListener; }
    void EnableColorBar(BOOL bEnable) { m_bColorBarShown = bEnable; }
    void SetBarInset(BOOL bInset) { m_bBarInset = bInset; }
    // The markup's "Pos": the position written as it is, no clamping or layout.
    void SetPosDirect(float fPos) { m_fPos = fPos; }

    // Skin-object part: the layer, the listener, the scaled range, the layout and the value.
    BOOL Create() override;
    using CxSkinCtrl::Create;
    void DestroyChildren() override;
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnLButtonDblClk(UINT nFlags, POINT pt) override { OnLButtonDown(nFlags, pt); }
    int OnMouseOut(UINT nFlags, POINT pt) override;
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;

    // The text the value tip shows for the current position.
    std::wstring GetValueText() const;
    // Read-only views for the page code and checks.
    int GetOrientation() const { return m_nOrientation; }
    int GetSliderType() const { return m_nSliderType; }
    UINT GetValueScale() const { return m_nValueScale; }
    const std::wstring& GetValueFormat() const { return m_strValueFormat; }
    const std::vector<int>& GetTicks() const { return m_ticks; }
    BOOL IsValueTipShown() const { return m_bShowValueTip; }
    CIntelliTip* GetValueTip() const { return m_pValueTip; }
    RECT GetThumbRect() const { return m_rcThumb; }
    RECT GetTrackRect() const { return m_rcTrack; }
    RECT GetBarRect() const { return m_rcBar; }
    int GetThumbState() const { return m_nThumbState; }
    BOOL IsDragging() const { return m_bDragging; }
    int GetRepeatState() const { return m_nRepeatState; }
    IxSkinSliderListener* GetListener() const { return m_pListener; }

    // The layout of the bar, track and thumb for the client size; throws without a valid bar
    // image (or thumb image for a slider).
    void SetMap();
    // Clamps, stores and places the thumb; FALSE when nothing was applied.
    BOOL ApplyValue(float fValue, BOOL bRedraw);

private:
    void SetSkinImage(Gdiplus::Image*& pSlot, const std::wstring& path);
    BOOL SnapToStep(float& fValue);
    BOOL IsTickValue(float fValue) const;
    void DragThumbTo(POINT pt);
    BOOL StepValue(BOOL bUp);
    BOOL PageStepToward(POINT pt);
    void NotifyChanged(int nFlag);
    void UpdateValueTip();
    void CloseValueTip();
    void StartRepeat();
    void StopRepeat();
    void OnRepeatTick();
    void PaintSlider(Gdiplus::Graphics* pGraphics);
    // The thumb rectangle cut to the bar along the axis, grown by nGrow there.
    RECT ThumbHitRect(int nGrow) const;
    // Internal units per pixel of track, 0 for an empty range.
    BOOL HasRange() const { return m_nMinimum < m_nMaximum; }
    // Maximum minus minimum, without overflow for any pair of limits.
    long long RangeSpan() const { return static_cast<long long>(m_nMaximum) - m_nMinimum; }
    // Ends a drag or a bar repeat without reporting it (the slider was disabled).
    void CancelInput();

    int m_nOrientation = 1;
    int m_nSliderType = 0;
    BOOL m_bBarInset = FALSE;
    float m_fPos = -10000.0f;
    int m_nMaximum = 100;
    int m_nMinimum = 0;
    int m_nSmallChange = 0;
    CIntelliTip* m_pValueTip = nullptr;
    BOOL m_bShowValueTip = FALSE;
    BOOL m_bDragging = FALSE;
    POINT m_dragOffset{0, 0};
    BOOL m_bPosApplied = FALSE;
    RECT m_rcThumb{};
    RECT m_rcTrack{};
    RECT m_rcBar{};
    Gdiplus::Image* m_pBarNormal = nullptr;
    Gdiplus::Image* m_pBarColor = nullptr;
    Gdiplus::Image* m_pBarDisable = nullptr;
    Gdiplus::Image* m_pThumb[3] = {nullptr, nullptr, nullptr};
    Gdiplus::Image* m_pThumbDisable = nullptr;
    BOOL m_bColorBarShown = TRUE;
    BOOL m_bThumbShown = TRUE;
    BOOL m_bInputEnabled = TRUE;
    int m_nThumbState = 0;
    POINT m_pagePoint{0, 0};
    POINT m_lastTipPoint{-1, -1};
    IxSkinSliderListener* m_pListener = nullptr;
    std::vector<int> m_ticks;
    UINT m_nValueScale = 1;
    std::wstring m_strValueFormat;
    CLayerTimer m_repeatTimer;
    int m_nRepeatState = 0;
    int m_nPageDirection = 1;
};
