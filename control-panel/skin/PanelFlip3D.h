// CPanelFlip3D: switches two panels of a window with a three-dimensional turn. The flipping
// panel turns about its horizontal axis over the background panel; Direct3D 9 renders each
// frame off screen, the frame is read back, drawn into the layered window's back buffer under
// the composition lock with the switch button on top, and pushed to the screen.
//
// D3D9.DLL is loaded at run time; the device belongs to a hidden window of the object's own, so
// the layered window only ever shows what is pushed to it. Init answers FALSE whenever
// Direct3D cannot do the job (no library, no device, capabilities that fall short), and the
// caller then uses the layer animation (SwitchPanelsWithFlip does both). UI thread only. One
// object serves one switch.
#pragma once

#include "LayerWnd.h"

#include <windows.h>
#include <d3d9.h>
#include <gdiplus.h>

class CLayerDialog;

// Row-vector 4 x 4 matrices, the way Direct3D 9's fixed pipeline takes them.
struct FlipMatrix {
    float m[4][4];
};
FlipMatrix FlipIdentity();
FlipMatrix FlipMultiply(const FlipMatrix& a, const FlipMatrix& b);
FlipMatrix FlipOrthoLH(float w, float h, float zn, float zf);
FlipMatrix FlipPerspectiveFovLH(float fovY, float aspect, float zn, float zf);
FlipMatrix FlipRotationX(float angle);
FlipMatrix FlipScaling(float sx, float sy, float sz);
FlipMatrix FlipLookAtLH(const D3DVECTOR& eye, const D3DVECTOR& at, const D3DVECTOR& up);

// TRUE when a device with these capabilities can hold a panel texture of nWidth pixels.
BOOL FlipCapsAllow(const D3DCAPS9& caps, int nWidth);

// The twelve angles (degrees) that Run plays: turning in (FALSE) from 80 down to 0, turning
// away (TRUE) from 3 up to 90.
int FlipFrameAngles(BOOL bDirection, int* pAngles);

class CPanelFlip3D {
public:
    // Replaces the device creation (null: Direct3D's own), for runs that must see it fail.
    using CreateDeviceFn = HRESULT (*)(IDirect3D9* pD3D, UINT adapter, D3DDEVTYPE type, HWND hFocus,
                                       DWORD flags, D3DPRESENT_PARAMETERS* pParams,
                                       IDirect3DDevice9** ppDevice);
    static void SetCreateDeviceHook(CreateDeviceFn pfn);

    CPanelFlip3D();
    ~CPanelFlip3D();
    CPanelFlip3D(const CPanelFlip3D&) = delete;
    CPanelFlip3D& operator=(const CPanelFlip3D&) = delete;

    BOOL SetPanels(CLayerWnd* pBackground, CLayerWnd* pFlipping);
    BOOL SetSwitchButton(CLayerWnd* pButton);
    bool Init();
    // FALSE turns the flipping panel in (edge-on to flat), TRUE away (flat to edge-on).
    void Run(bool bDirection);
    void Release();

    // One frame at the angle in degrees: rendered, read back into the frame bitmap and
    // presented. FALSE when nothing was presented.
    BOOL DrawFrame(float fAngle);
    Gdiplus::Bitmap* GetFrameBitmap() const { return m_pFrame; }
    BOOL IsInitialised() const { return m_bInitialised; }
    BOOL AreTexturesReady() const { return m_bTexturesReady; }
    IDirect3DDevice9* GetDevice() const { return m_pDevice; }
    int GetFrameCount() const { return m_nFrames; }
    float GetLastAngle() const { return m_fLastAngle; }

private:
    bool InitDevice();
    bool CreateQuads();
    void SetRenderStates();
    bool CreatePanelTextures();
    bool MakePanelTexture(CLayerWnd* pPanel, DWORD usage, IDirect3DTexture9** ppTexture);
    void ReleaseTextures();
    void PresentFrame();

    HWND m_hWnd = nullptr;
    HWND m_hDeviceWnd = nullptr;
    HMODULE m_hD3D9 = nullptr;
    BYTE m_bTexturesReady = 0;
    BYTE m_bInitialised = 0;
    D3DFORMAT m_backBufferFormat = D3DFMT_A8R8G8B8;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DSurface9* m_pStaging = nullptr;
    IDirect3DSurface9* m_pReadBack = nullptr;
    IDirect3DVertexBuffer9* m_pBackgroundQuad = nullptr;
    IDirect3DVertexBuffer9* m_pFlippingQuad = nullptr;
    IDirect3DTexture9* m_pFlippingTexture = nullptr;
    IDirect3DTexture9* m_pBackgroundTexture = nullptr;
    RECT m_rcPanel{0, 0, 0, 0};
    int m_nWidth = 0;
    int m_nHeight = 0;
    Gdiplus::Bitmap* m_pFrame = nullptr;
    IDirect3DSurface9* m_pRenderTarget = nullptr;
    CLayerWnd* m_pBackgroundPanel = nullptr;
    CLayerWnd* m_pFlippingPanel = nullptr;
    CLayerWnd* m_pSwitchButton = nullptr;
    CLayerDialog* m_pOwnerDialog = nullptr;
    BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    int m_nFrames = 0;
    float m_fLastAngle = 0;
};

// Hides pGoing and shows pComing; both places are composed again as one frame.
void SwapPanels(CLayerWnd* pGoing, CLayerWnd* pComing);

// The switch of two side panels with the layer animation: the flipping panel fades in over the
// place the background panel left (bToBackground FALSE), or out over the background panel.
void SwitchPanelsWithFade(CLayerWnd* pBackground, CLayerWnd* pFlipping, BOOL bToBackground);

// The switch of two side panels as the main window plays it: with the flip when Init
// succeeds (input blocked meanwhile, queued mouse input dropped), else with the layer
// animation. bToBackground TRUE shows the background panel and hides the flipping one.
// Answers TRUE when the flip ran.
BOOL SwitchPanelsWithFlip(CLayerWnd* pBackground, CLayerWnd* pFlipping, CLayerWnd* pButton,
                          BOOL bToBackground);
