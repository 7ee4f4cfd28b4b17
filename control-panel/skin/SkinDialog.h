// CxSkinDialog: the window class of every skinned dialog and popup. Its client area is the
// layer tree rooted in its CLayerDialog part; window messages become layer dispatch (mouse
// capture and hover, focus and keyboard, wheel, the private layer messages), a press on the
// bare background drags the window, and the dialog can hide itself when deactivated.
//
// Keyboard: WM_GETDLGCODE answers DLGC_WANTALLKEYS, so the dialog manager hands every key
// to the window as WM_KEYDOWN, where the focus layer gets it. Enter is swallowed before
// that (it never ends the dialog); in a dialog running its own modal loop Escape is turned
// into WM_COMMAND IDCANCEL by PreTranslateMessage, while a modeless popup gets it as a key.
//
// Layer messages WM_SKIN_LAYERMSG (WM_USER + 1001 .. + 1999) carry a layer in wParam; it
// gets OnLayerMessage only while it is a live layer of this dialog (the root or a layer
// whose parent chain reaches it). Any other wParam is ignored, so a message posted for a
// layer destroyed meanwhile is dropped.
//
// The skin-object part's Create builds the background; its handler is released on WM_DESTROY
// through ReleaseHandler. CreateToolTip makes its tooltip. A focused text box previews the
// keyboard and input-method messages (IsKeyboardPreviewLayer).
#pragma once

#include "LayerDialog.h"
#include "SkinObject.h"

#include "afx/afxwin.h"

constexpr UINT WM_SKIN_LAYERMSG_FIRST = WM_USER + 1001; // 0x07E9
constexpr UINT WM_SKIN_LAYERMSG_LAST = WM_USER + 1999;  // 0x0BCF

class IxSkinDialog {
public:
    // Transparency percentage 0..100; with bRedraw the whole window is recomposed.
    virtual void SetOpacity(UINT nTransparency, BOOL bRedraw) = 0;
    virtual UINT GetOpacity() = 0;
    virtual void SetTitle(const wchar_t* lpszTitle) = 0;
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
    virtual void Draw(CDC* pDC, const RECT* lpClip) = 0;
    virtual void SetBackgroundImage(const wchar_t* lpszPath) = 0;
    virtual void SetName(const wchar_t* lpszName) = 0;
    virtual void SetFocusLayer(CLayerWnd* pLayer) = 0;
    virtual CLayerWnd* GetFocusLayer() = 0;
    virtual void SetAutoHidden(BOOL bAutoHidden) = 0;
    virtual void SetInputBlocked(BOOL bBlocked) = 0;

protected:
    virtual ~IxSkinDialog() = default;
};

// What the dialog needs of its tooltip window.
class ISkinDialogToolTip {
public:
    virtual void RelayEvent(MSG* pMsg) = 0;
    virtual void Hide() = 0;
    // Destroys the tooltip window and the object.
    virtual void DestroyToolTip() = 0;

protected:
    virtual ~ISkinDialogToolTip() = default;
};

class CxSkinDialog : public CDialog, public CLayerDialog, public IxSkinDialog, public CxSkinObject {
    DECLARE_DYNAMIC(CxSkinDialog)
public:
    CxSkinDialog();
    explicit CxSkinDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CxSkinDialog() override;

    // The dialog's window creation and the layer creation, told apart by their arguments.
    using CDialog::Create;
    using CLayerWnd::Create;
    // Skin-object part: BuildBackground.
    BOOL Create() override { return BuildBackground(); }

    // IxSkinDialog
    void SetOpacity(UINT nTransparency, BOOL bRedraw) override;
    UINT GetOpacity() override { return m_nTransparency; }
    void SetTitle(const wchar_t* lpszTitle) override;
    // The message filter of the dialog (also its layer part's and MFC's).
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // The background under the clip, then the visible layers.
    void Draw(CDC* pDC, const RECT* lpClip) override;
    void SetBackgroundImage(const wchar_t* lpszPath) override { CLayerDialog::SetBackgroundImage(lpszPath); }
    void SetName(const wchar_t* lpszName) override { m_strDialogName = lpszName != nullptr ? lpszName : L""; }
    // The old focus layer gets OnKillFocus; the new one is not told.
    void SetFocusLayer(CLayerWnd* pLayer) override;
    CLayerWnd* GetFocusLayer() override { return m_pFocusLayer; }
    void SetAutoHidden(BOOL bAutoHidden) override { m_bAutoHidden = bAutoHidden; }
    void SetInputBlocked(BOOL bBlocked) override { CLayerWnd::SetInputBlocked(bBlocked); }

    void SetCaptureLayer(CLayerWnd* pLayer) override { m_pCaptureLayer = pLayer; }
    CLayerWnd* GetCaptureLayer() override { return m_pCaptureLayer; }
    BOOL IsContainer() override { return TRUE; }

    // Skin-object part: builds the background from the markup's size and corner radius
    // (rounded corners of a fixed 25-pixel arc when the radius is above 0), border 2 in
    // 0xE0DDDDDD, and places the window. FALSE only when the background was refused.
    BOOL BuildBackground();
    std::wstring GetTypeName() override { return L"Dialog"; }

    // Written by the Window element and the owning code.
    void SetDialogSize(int nWidth, int nHeight) { m_nWidth = nWidth; m_nHeight = nHeight; }
    void SetDialogWidth(int nWidth) { m_nWidth = nWidth; }
    void SetDialogHeight(int nHeight) { m_nHeight = nHeight; }
    SIZE GetDialogSize() const { return SIZE{m_nWidth, m_nHeight}; }
    int GetCornerRadius() const { return m_nCornerRadius; }
    void SetCornerRadius(int nRadius) { m_nCornerRadius = nRadius; }
    void SetDraggable(BOOL bDraggable) { m_bDraggable = bDraggable; }
    void SetReleaseLayersOnFinalDestroy(BOOL bRelease) { m_bReleaseLayersOnFinalDestroy = bRelease; }
    const std::wstring& GetDialogName() const { return m_strDialogName; }
    BOOL IsAutoHidden() const { return m_bAutoHidden; }
    ISkinDialogToolTip* GetToolTip() const { return m_pToolTip; }

    // Capture and focus layers told and cleared, every hover flag cleared with OnMouseOut.
    void ResetMouseState();
    // FALSE hides the tooltip at once.
    void EnableToolTips(BOOL bEnable);
    // The layers destroyed, the tooltip destroyed and deleted.
    void DestroyLayers();
    // New path: per row, one one-pixel-high rectangle from the first to the last pixel of
    // alpha 255; null for a null bitmap.
    static Gdiplus::GraphicsPath* OpaqueRegionPath(Gdiplus::Bitmap* pBitmap);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;
    BOOL OnInitDialog() override;

    // The dialog's tooltip, made in OnInitDialog: a CxSkinToolTip owned by the dialog.
    virtual ISkinDialogToolTip* CreateToolTip();
    // Releases and detaches the handler attached to the dialog.
    virtual void ReleaseHandler();
    // TRUE for a focus layer that previews keyboard and input-method messages (a text box).
    virtual BOOL IsKeyboardPreviewLayer(CLayerWnd* pLayer);
    // TRUE when pLayer is a live layer of this dialog's tree.
    BOOL IsOwnLayer(const CLayerWnd* pLayer);

    afx_msg void OnDestroy();
    afx_msg BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg LRESULT OnLButtonDownMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnLButtonUpMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMouseMoveMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRButtonDownMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRButtonUpMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMouseWheelMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnLButtonDblClkMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnKeyDownMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMouseLeaveMsg(WPARAM wParam, LPARAM lParam);
    afx_msg void OnSize(UINT nType, int cx, int cy);
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg UINT OnGetDlgCode();
    afx_msg void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg void OnHelpCommand() {}

    std::wstring m_strDialogName;
    CLayerWnd* m_pFocusLayer = nullptr;
    BOOL m_bAutoHidden = FALSE;
    CLayerWnd* m_pCaptureLayer = nullptr;
    ISkinDialogToolTip* m_pToolTip = nullptr;
    BOOL m_bDraggable = TRUE;
    BOOL m_bReleaseLayersOnFinalDestroy = FALSE;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nCornerRadius = 0;
    BOOL m_bToolTipsEnabled = TRUE;
    BOOL m_bMouseDown = FALSE;
    // WM_MOUSELEAVE has been asked for since the pointer entered the window.
    BOOL m_bTrackingLeave = FALSE;

    DECLARE_MESSAGE_MAP()
};
