// Layers without windows: a fake root that keeps focus, capture and hover and records the
// invalidations that reach it, and a probe layer that logs what is dispatched to it.
#pragma once

#include "skin/LayerWnd.h"

#include <string>
#include <vector>

namespace skin_test {

// Lets layer behaviour be tested without a screen. The root stores focus, capture and hover in
// plain fields that a test can set or read, and collects invalidated rectangles instead of
// composing them. Probes attached under it, or under a real dialog, write each event to a shared
// log and then pass it to the base class, so the normal dispatch still runs and the log shows its
// order.
class FakeRoot : public CLayerWnd {
public:
    explicit FakeRoot(int w = 400, int h = 300) {
        RECT r{0, 0, w, h};
        Create(&r, nullptr, 1);
        SetOwnerWnd(&m_wnd); // a window object without a window: enough to be the root
    }
    // Children are destroyed here, while the overrides and fields above still exist; in the base
    // destructor, virtual calls would no longer reach this class.
    ~FakeRoot() override { DestroyChildren(); }

    void SetFocusLayer(CLayerWnd* p) override { focus = p; }
    CLayerWnd* GetFocusLayer() override { return focus; }
    void SetCaptureLayer(CLayerWnd* p) override { capture = p; }
    CLayerWnd* GetCaptureLayer() override { return capture; }
    void SetHoverLayer(CLayerWnd* p) override { hover = p; }
    CLayerWnd* GetHoverLayer() override { return hover; }
    void InvalidateRect(const RECT* lpRect, BOOL) override {
        // A null rectangle is stored as 0,0,0,0, so it still counts as one invalidation but looks
        // the same as an empty one.
        invalidated.push_back(lpRect ? *lpRect : RECT{});
    }

    CLayerWnd* focus = nullptr;
    CLayerWnd* capture = nullptr;
    CLayerWnd* hover = nullptr;
    std::vector<RECT> invalidated;

private:
    CWnd m_wnd;
};

class Probe : public CLayerWnd {
public:
    // The log is held by reference and must outlive the probe.
    Probe(std::vector<std::string>& log, std::string name, RECT r, CLayerWnd* parent, bool container = false,
          UINT id = 0)
        : m_log(log), m_name(std::move(name)), m_container(container) {
        Create(&r, parent, id);
    }

    void OnLButtonDown(UINT f, POINT pt) override { Log("down", pt); CLayerWnd::OnLButtonDown(f, pt); }
    void OnLButtonUp(UINT f, POINT pt) override { Log("up", pt); CLayerWnd::OnLButtonUp(f, pt); }
    void OnRButtonDown(UINT f, POINT pt) override { Log("rdown", pt); CLayerWnd::OnRButtonDown(f, pt); }
    void OnMouseMove(UINT f, POINT pt) override { Log("move", pt); CLayerWnd::OnMouseMove(f, pt); }
    int OnMouseOut(UINT f, POINT pt) override { Log("out", pt); return CLayerWnd::OnMouseOut(f, pt); }
    // A key has no position, so its code takes the place of x: code 13 is logged as "key 13,0".
    void OnKeyDown(UINT c, UINT r, UINT f) override { Log("key", POINT{static_cast<LONG>(c), 0}); CLayerWnd::OnKeyDown(c, r, f); }
    BOOL OnMouseWheel(UINT f, short d, POINT pt) override {
        // A container logs nothing itself and leaves the wheel to the base class. Any other probe
        // takes it only if it wants the wheel, is visible and is enabled; FALSE reports it as not
        // handled.
        if (m_container) {
            return CLayerWnd::OnMouseWheel(f, d, pt);
        }
        if (!wantsWheel || !IsVisible() || !IsEnabled(TRUE)) {
            return FALSE;
        }
        Log("wheel", pt);
        return TRUE;
    }
    void Draw(CDC* pDC, const RECT* clip) override {
        // The viewport origin shows where the parent placed this layer's drawing, so a test can
        // check the offset as well as the call.
        const CPoint org = pDC->GetViewportOrg();
        Log("draw", org);
        CLayerWnd::Draw(pDC, clip);
    }
    BOOL IsContainer() override { return m_container ? TRUE : FALSE; }
    BOOL NeedsAnimationRedraw() override { return animates ? TRUE : FALSE; }

    bool wantsWheel = false;
    bool animates = false;

private:
    void Log(const char* what, POINT pt) {
        m_log.push_back(m_name + " " + what + " " + std::to_string(pt.x) + "," + std::to_string(pt.y));
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    bool m_container;
};

} // namespace skin_test
