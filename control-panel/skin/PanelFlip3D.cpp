/*
 * Plays the switch between two panels of a dialog as a 3D flip, with a fade when Direct3D 9 can't
 * do it. SwitchPanelsWithFlip drives it: Init draws both panels once into textures, Run turns the
 * flipping panel through a list of angles, and SwapPanels then sets the real visibility. Each
 * frame is rendered off screen, read back into a GDI+ bitmap and laid over the dialog with the
 * switch button on top. The panels and the dialog must therefore outlive the run, which is
 * synchronous. SetPanels has to come before Init, and Init before any frame; Release undoes Init
 * in reverse order of dependency.
 */
#include "PanelFlip3D.h"
#include "SkinGraphics.h"

#include "LayerDialog.h"
#include "SkinDialog.h"
#include "SkinDraw.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

constexpr DWORD kVertexFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1; // 0x112
constexpr float kQuadHalfWidth = 7.4242425f;                              // 490 : 66, 2 units high
constexpr float kFieldOfView = 0.20943951f;                               // 12 degrees
constexpr float kRadiansPerDegree = 0.017453292f;

// The member order is fixed by kVertexFormat: position, then normal, then one texture coordinate
// pair. Eight floats of 4 bytes give the 32 bytes used as stream stride; a new member needs a
// matching format flag.
struct FlipVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
static_assert(sizeof(FlipVertex) == 32, "vertices are 32 bytes");

// Process-wide replacement for IDirect3D9::CreateDevice; while null, InitDevice calls the real
// one.
CPanelFlip3D::CreateDeviceFn g_pfnCreateDevice = nullptr;

// A hidden popup of the panel's size that the device belongs to; never shown.
HWND CreateDeviceWindow(int nWidth, int nHeight) {
    static const wchar_t kClass[] = L"TacPanelFlip3DDevice";
    const HINSTANCE hInstance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    // The class stays registered after the first flip, and registering it a second time would
    // fail, so it is looked up first.
    if (::GetClassInfoW(hInstance, kClass, &wc) == 0) {
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = hInstance;
        wc.lpszClassName = kClass;
        if (::RegisterClassW(&wc) == 0) {
            return nullptr;
        }
    }
    // The tool window and no-activate styles keep the window off the taskbar and away from the
    // activation of the dialog.
    return ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, L"", WS_POPUP, 0, 0, nWidth, nHeight,
                             nullptr, nullptr, hInstance, nullptr);
}

// Kept from the first frame drawn in the process.
bool g_bViewComputed = false;
float g_fEyeZ = 0;
float g_fFarPlane = 0;
float g_fAspect = 0;

// Nulling the pointer lets the release functions run repeatedly, and on a half-built object,
// without releasing anything twice.
template <class T> void SafeRelease(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

// Both types are row-major and meant for row vectors, so the elements are copied straight across,
// with no transpose.
D3DMATRIX ToD3D(const FlipMatrix& m) {
    D3DMATRIX d;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            d.m[r][c] = m.m[r][c];
        }
    }
    return d;
}

D3DVECTOR Sub(const D3DVECTOR& a, const D3DVECTOR& b) {
    return D3DVECTOR{a.x - b.x, a.y - b.y, a.z - b.z};
}
D3DVECTOR Cross(const D3DVECTOR& a, const D3DVECTOR& b) {
    return D3DVECTOR{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const D3DVECTOR& a, const D3DVECTOR& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// A zero vector comes back unchanged instead of being divided by zero.
D3DVECTOR Normalise(const D3DVECTOR& a) {
    const float n = std::sqrt(Dot(a, a));
    return n > 0 ? D3DVECTOR{a.x / n, a.y / n, a.z / n} : a;
}

} // namespace

FlipMatrix FlipIdentity() {
    return FlipMatrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// With row vectors the left matrix acts first: FlipMultiply(rotation, scaling) rotates, then
// scales.
FlipMatrix FlipMultiply(const FlipMatrix& a, const FlipMatrix& b) {
    FlipMatrix r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) {
                s += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = s;
        }
    }
    return r;
}

// Maps x from -w/2..w/2 and y from -h/2..h/2 to -1..1, and z from zn..zf to 0..1. For w = 490, x =
// 245 lands on 1. zn and zf must differ.
FlipMatrix FlipOrthoLH(float w, float h, float zn, float zf) {
    return FlipMatrix{
        {{2 / w, 0, 0, 0}, {0, 2 / h, 0, 0}, {0, 0, 1 / (zf - zn), 0}, {0, 0, zn / (zn - zf), 1}}};
}

// A point at distance d keeps y * yScale / d after the divide by w, which the third row sets to
// the view depth. Depth zn becomes 0 and zf becomes 1.
FlipMatrix FlipPerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    const float yScale = 1 / std::tan(fovY / 2);
    const float xScale = yScale / aspect;
    return FlipMatrix{
        {{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}}};
}

// A positive angle carries +y towards +z, which is away from the eye in DrawFrame, so the panel's
// top edge tips backwards and its bottom edge comes forward.
FlipMatrix FlipRotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    return FlipMatrix{{{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}}};
}

FlipMatrix FlipScaling(float sx, float sy, float sz) {
    return FlipMatrix{{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}, {0, 0, 0, 1}}};
}

// Builds the view axes from the eye, then moves the eye to the origin through the last row. up
// must not be parallel to the line of sight, or x and y collapse to zero. For an eye at (0, 0,
// -9.51) looking at the origin the axes stay as they are and z grows by 9.51.
FlipMatrix FlipLookAtLH(const D3DVECTOR& eye, const D3DVECTOR& at, const D3DVECTOR& up) {
    const D3DVECTOR z = Normalise(Sub(at, eye));
    const D3DVECTOR x = Normalise(Cross(up, z));
    const D3DVECTOR y = Cross(z, x);
    return FlipMatrix{{{x.x, y.x, z.x, 0},
                       {x.y, y.y, z.y, 0},
                       {x.z, y.z, z.z, 0},
                       {-Dot(x, eye), -Dot(y, eye), -Dot(z, eye), 1}}};
}

// Tells whether textures of exactly the panel's size can be used. Panels are in general neither
// square nor a power of two in size, 490 by 66 for example.
BOOL FlipCapsAllow(const D3DCAPS9& caps, int nWidth) {
    if (caps.MaxTextureWidth < static_cast<DWORD>(nWidth)) {
        return FALSE;
    }
    // MakePanelTexture copies from system memory into a default-pool texture, which needs this
    // capability.
    if ((caps.Caps3 & D3DCAPS3_COPY_TO_VIDMEM) == 0) {
        return FALSE;
    }
    if ((caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0) {
        return FALSE;
    }
    // A power-of-two device still passes when it has the conditional support: that covers textures
    // with a single level, and the panel textures have just one.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 &&
        (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) == 0) {
        return FALSE;
    }
    return TRUE;
}

// Fills pAngles with the angles of a run and returns how many. The steps are 10 degrees, but 3
// near the flat position, so the panel settles or starts gently. FALSE gives 80, 70 ... 10, 7, 4,
// 1, 0 and TRUE gives 3, 6, 9, 12, 22 ... 82, 90: 12 entries either way, which the caller's array
// must hold. The starting angle itself is not in the list.
int FlipFrameAngles(BOOL bDirection, int* pAngles) {
    int n = 0;
    if (!bDirection) {
        for (int a = 90; a > 0;) {
            a -= a > 10 ? 10 : 3;
            // The last step overshoots, from 1 to -2, and is clamped so that the run ends exactly
            // flat.
            pAngles[n++] = a < 0 ? 0 : a;
        }
    } else {
        for (int a = 0; a < 90;) {
            a += a < 10 ? 3 : 10;
            // 82 + 10 gives 92, clamped so that the run ends exactly edge-on.
            pAngles[n++] = a > 90 ? 90 : a;
        }
    }
    return n;
}

// Takes effect at the next InitDevice; null brings back the real call.
void CPanelFlip3D::SetCreateDeviceHook(CreateDeviceFn pfn) {
    g_pfnCreateDevice = pfn;
}

CPanelFlip3D::CPanelFlip3D() = default;

CPanelFlip3D::~CPanelFlip3D() {
    Release();
}

// The panels are borrowed, not owned, and Init reads them, so this must be called first.
BOOL CPanelFlip3D::SetPanels(CLayerWnd* pBackground, CLayerWnd* pFlipping) {
    m_pBackgroundPanel = pBackground;
    m_pFlippingPanel = pFlipping;
    return TRUE;
}

// Optional. Without a button PresentFrame shows the bare frame.
BOOL CPanelFlip3D::SetSwitchButton(CLayerWnd* pButton) {
    m_pSwitchButton = pButton;
    return TRUE;
}

// Prepares everything DrawFrame needs, in dependency order: the panel's size, the device, the
// quads, the render states, the frame bitmap and finally the textures. On failure it leaves what
// it has already made to Release, which the destructor calls.
bool CPanelFlip3D::Init() {
    if (m_bInitialised) {
        return true;
    }
    if (m_pFlippingPanel == nullptr || m_pBackgroundPanel == nullptr) {
        return false;
    }
    CWnd* pOwner = m_pFlippingPanel->GetOwnerWnd();
    if (pOwner == nullptr || pOwner->GetSafeHwnd() == nullptr) {
        return false;
    }
    m_hWnd = pOwner->GetSafeHwnd();
    // The rectangle is in the parent's coordinates and is read once here; PresentFrame moves it to
    // window coordinates for each frame.
    m_pFlippingPanel->GetRect(&m_rcPanel);
    m_nWidth = m_rcPanel.right - m_rcPanel.left;
    m_nHeight = m_rcPanel.bottom - m_rcPanel.top;
    if (m_nWidth <= 0 || m_nHeight <= 0) {
        return false;
    }
    if (!InitDevice() || !CreateQuads()) {
        return false;
    }
    SetRenderStates();
    if (m_pFrame == nullptr) {
        m_pFrame = new Gdiplus::Bitmap(m_nWidth, m_nHeight, PixelFormat32bppARGB);
        if (m_pFrame->GetLastStatus() != Gdiplus::Ok) {
            return false;
        }
    }
    // When the root is not a CLayerDialog this stays null, Init still succeeds, and PresentFrame
    // shows nothing.
    m_pOwnerDialog = dynamic_cast<CLayerDialog*>(m_pFlippingPanel->GetRootLayer());
    UINT transparency = 0;
    if (auto* pDialog = dynamic_cast<IxSkinDialog*>(m_pFlippingPanel->GetRootLayer())) {
        transparency = pDialog->GetOpacity();
    }
    m_blend = BLENDFUNCTION{AC_SRC_OVER, 0, CLayerDialog::AlphaOfTransparency(transparency), AC_SRC_ALPHA};
    if (!CreatePanelTextures()) {
        return false;
    }
    // Set last, since DrawFrame takes this flag as proof that the device, quads and bitmap exist.
    m_bInitialised = 1;
    return true;
}

// Creates the hidden window, loads Direct3D and makes a hardware device whose back buffer has the
// panel's size. A false result at any step sends SwitchPanelsWithFlip to the fade.
bool CPanelFlip3D::InitDevice() {
    // Direct3D renders off screen and never into the panel's window: a device on the layered
    // window would give it a drawable of its own (under Wine a GL window over the client area,
    // for the rest of the window's life) that hides what UpdateLayeredWindow pushes.
    if (m_hDeviceWnd == nullptr) {
        m_hDeviceWnd = CreateDeviceWindow(m_nWidth, m_nHeight);
    }
    if (m_hDeviceWnd == nullptr) {
        return false;
    }
    SafeRelease(m_pD3D);
    // Loaded at run time, so it stays loaded for as long as the objects it made (Release).
    if (m_hD3D9 == nullptr) {
        m_hD3D9 = ::LoadLibraryW(L"D3D9.DLL");
    }
    if (m_hD3D9 == nullptr) {
        return false;
    }
    using CreateFn = IDirect3D9*(WINAPI*)(UINT);
    // The entry point is looked up by name, so a system without Direct3D 9 makes Init fail instead
    // of stopping the program from loading.
    auto pfnCreate =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(m_hD3D9, "Direct3DCreate9")));
    m_pD3D = pfnCreate != nullptr ? pfnCreate(D3D_SDK_VERSION) : nullptr;
    if (m_pD3D == nullptr) {
        return false;
    }
    D3DDISPLAYMODE mode{};
    // The device must work in a window with the desktop's format and offer a 16-bit depth buffer,
    // the same format that params asks for below.
    if (FAILED(m_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)) ||
        FAILED(m_pD3D->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, m_backBufferFormat,
                                       TRUE)) ||
        FAILED(m_pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
                                         D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16))) {
        return false;
    }
    D3DCAPS9 caps{};
    if (FAILED(m_pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
        return false;
    }
    const DWORD vertexProcessing = caps.VertexProcessingCaps != 0 ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                                  : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    // The back buffer serves as a plain render target: DrawFrame reads it into memory and does not
    // present it to the device window.
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = static_cast<UINT>(m_nWidth);
    params.BackBufferHeight = static_cast<UINT>(m_nHeight);
    params.BackBufferFormat = m_backBufferFormat;
    params.BackBufferCount = 1;
    params.MultiSampleType = D3DMULTISAMPLE_NONE;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.hDeviceWindow = m_hDeviceWnd;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D16;
    params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const HRESULT hr = g_pfnCreateDevice != nullptr
                           ? g_pfnCreateDevice(m_pD3D, D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hDeviceWnd,
                                               vertexProcessing, &params, &m_pDevice)
                           : m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hDeviceWnd,
                                                  vertexProcessing, &params, &m_pDevice);
    // Success without a device counts as failure too, and the pointer is cleared so that Release
    // does not touch it.
    if (FAILED(hr) || m_pDevice == nullptr) {
        m_pDevice = nullptr;
        return false;
    }
    // The limits are checked on the device actually created, which may come from the hook.
    D3DCAPS9 deviceCaps{};
    return SUCCEEDED(m_pDevice->GetDeviceCaps(&deviceCaps)) && FlipCapsAllow(deviceCaps, m_nWidth);
}

// Makes the two rectangles as four-corner fans. The background is measured in pixels around the
// origin for the orthographic pass; the flipping one is 2 units high for the perspective pass.
bool CPanelFlip3D::CreateQuads() {
    // Direct3D 9 puts pixel centres on whole coordinates and texel centres on halves. Shifting by
    // half a texel, 0.5 / 490 for a panel 490 wide, lines them up and keeps the flat picture
    // sharp.
    const float du = 0.5f / static_cast<float>(m_nWidth);
    const float dv = 0.5f / static_cast<float>(m_nHeight);
    const float hw = static_cast<float>(m_nWidth) / 2;
    const float hh = static_cast<float>(m_nHeight) / 2;
    const FlipVertex background[4] = {{-hw, hh, 1, 0, 0, 1, 0 + du, 0 + dv},
                                      {hw, hh, 1, 0, 0, 1, 1 + du, 0 + dv},
                                      {hw, -hh, 1, 0, 0, 1, 1 + du, 1 + dv},
                                      {-hw, -hh, 1, 0, 0, 1, 0 + du, 1 + dv}};
    const FlipVertex flipping[4] = {{-kQuadHalfWidth, 1, 0, 0, 0, 1, 0 + du, 0 + dv},
                                    {kQuadHalfWidth, 1, 0, 0, 0, 1, 1 + du, 0 + dv},
                                    {kQuadHalfWidth, -1, 0, 0, 0, 1, 1 + du, 1 + dv},
                                    {-kQuadHalfWidth, -1, 0, 0, 0, 1, 0 + du, 1 + dv}};
    auto make = [this](const FlipVertex* pVertices, IDirect3DVertexBuffer9** ppBuffer) {
        if (FAILED(m_pDevice->CreateVertexBuffer(4 * sizeof(FlipVertex), 0, kVertexFormat, D3DPOOL_MANAGED,
                                                 ppBuffer, nullptr))) {
            *ppBuffer = nullptr;
            return false;
        }
        void* pData = nullptr;
        // A buffer that was created but can't be locked stays in its member, where Release finds
        // it.
        if (FAILED((*ppBuffer)->Lock(0, 0, &pData, 0))) {
            return false;
        }
        memcpy(pData, pVertices, 4 * sizeof(FlipVertex));
        (*ppBuffer)->Unlock();
        return true;
    };
    return make(background, &m_pBackgroundQuad) && make(flipping, &m_pFlippingQuad);
}

// Sets the states that hold for the whole run; DrawFrame changes just the blending, and puts it
// back.
void CPanelFlip3D::SetRenderStates() {
    IDirect3DDevice9* d = m_pDevice;
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    // The world matrix shrinks the panel, which would otherwise change the length of the normals
    // and so the lighting.
    d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    // Lighting is the cosine of the angle times 255, limited to 1. At 82 degrees that is 0.139 *
    // 255, still full brightness, so the panel keeps its colours until it is practically edge-on.
    light.Diffuse = D3DCOLORVALUE{255, 255, 255, 255};
    light.Direction = D3DVECTOR{0, 0, -1};
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    d->SetMaterial(&material);
    // Both sides are drawn, so the winding of the corners does not matter.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    // The material's alpha is 1, so the modulation leaves the texture's alpha as the panel's
    // transparency.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetVertexShader(nullptr);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
}

// Draws the panel with GDI into a system memory surface, then copies that into a new default-pool
// texture, which can't be drawn on directly this way. The picture is a snapshot: changes made to
// the panel during the run do not appear in the frames.
bool CPanelFlip3D::MakePanelTexture(CLayerWnd* pPanel, DWORD usage, IDirect3DTexture9** ppTexture) {
    SafeRelease(m_pStaging);
    const UINT w = static_cast<UINT>(m_nWidth);
    const UINT h = static_cast<UINT>(m_nHeight);
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &m_pStaging,
                                                      nullptr))) {
        m_pStaging = nullptr;
        return false;
    }
    HDC hDC = nullptr;
    if (FAILED(m_pStaging->GetDC(&hDC))) {
        return false;
    }
    {
        CDC dc;
        dc.Attach(hDC);
        pPanel->Draw(&dc, nullptr);
        // The DC belongs to the surface. Left attached, it would be deleted by the destructor of
        // dc.
        dc.Detach();
    }
    // The surface can't be the source of a copy while its DC is out, so this must come before
    // UpdateSurface.
    m_pStaging->ReleaseDC(hDC);
    if (FAILED(
            m_pDevice->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, ppTexture, nullptr))) {
        *ppTexture = nullptr;
        return false;
    }
    IDirect3DSurface9* pLevel = nullptr;
    if (FAILED((*ppTexture)->GetSurfaceLevel(0, &pLevel))) {
        return false;
    }
    const RECT all = {0, 0, m_nWidth, m_nHeight};
    const POINT origin = {0, 0};
    const HRESULT hr = m_pDevice->UpdateSurface(m_pStaging, &all, pLevel, &origin);
    // GetSurfaceLevel added a reference, which would keep the texture alive after ReleaseTextures.
    pLevel->Release();
    SafeRelease(m_pStaging);
    return SUCCEEDED(hr);
}

bool CPanelFlip3D::CreatePanelTextures() {
    ReleaseTextures();
    if (!MakePanelTexture(m_pFlippingPanel, 0, &m_pFlippingTexture) ||
        !MakePanelTexture(m_pBackgroundPanel, D3DUSAGE_RENDERTARGET, &m_pBackgroundTexture)) {
        return false;
    }
    // GetRenderTargetData copies into a system memory surface of the same size as the target, so
    // the read-back surface is made once here for all frames.
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface(static_cast<UINT>(m_nWidth),
                                                      static_cast<UINT>(m_nHeight), D3DFMT_A8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &m_pReadBack, nullptr))) {
        m_pReadBack = nullptr;
        return false;
    }
    // This is the device's back buffer, with a reference of its own that ReleaseTextures gives
    // back before the device goes.
    if (FAILED(m_pDevice->GetRenderTarget(0, &m_pRenderTarget))) {
        m_pRenderTarget = nullptr;
        return false;
    }
    m_bTexturesReady = 1;
    return true;
}

void CPanelFlip3D::ReleaseTextures() {
    SafeRelease(m_pReadBack);
    SafeRelease(m_pRenderTarget);
    SafeRelease(m_pStaging);
    SafeRelease(m_pFlippingTexture);
    SafeRelease(m_pBackgroundTexture);
    m_bTexturesReady = 0;
}

// Plays the frames back to back with no timer, so the speed is that of drawing and presenting. A
// frame that fails is skipped and the next angle is tried.
void CPanelFlip3D::Run(bool bDirection) {
    int angles[16];
    const int n = FlipFrameAngles(bDirection ? TRUE : FALSE, angles);
    for (int i = 0; i < n; ++i) {
        DrawFrame(static_cast<float>(angles[i]));
    }
}

// Renders one angle: the background flat in an orthographic pass, the turned panel over it in a
// perspective pass, then the read-back and the presentation. FALSE means this angle was not shown,
// and the frame count and last angle keep their values.
BOOL CPanelFlip3D::DrawFrame(float fAngle) {
    if (!m_bTexturesReady || !m_bInitialised) {
        return FALSE;
    }
    IDirect3DDevice9* d = m_pDevice;
    d->SetRenderTarget(0, m_pRenderTarget);
    // The background quad lies at depth 1, the cleared value, and passes because the default depth
    // test accepts equal values. The panel is nearer, about 0.90 when flat at 490 by 66, and so
    // covers it.
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    d->BeginScene();
    const D3DMATRIX identity = ToD3D(FlipIdentity());
    const D3DMATRIX ortho =
        ToD3D(FlipOrthoLH(static_cast<float>(m_nWidth), static_cast<float>(m_nHeight), 0, 1));
    d->SetTransform(D3DTS_PROJECTION, &ortho);
    d->SetTransform(D3DTS_WORLD, &identity);
    d->SetTransform(D3DTS_VIEW, &identity);
    if (FAILED(d->SetTexture(0, m_pBackgroundTexture))) {
        // The scene is open here and has to be closed before leaving, or the next BeginScene
        // fails.
        d->EndScene();
        return FALSE;
    }
    d->SetFVF(kVertexFormat);
    d->SetStreamSource(0, m_pBackgroundQuad, 0, sizeof(FlipVertex));
    d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);

    const D3DVIEWPORT9 viewport = {0, 0, static_cast<DWORD>(m_nWidth), static_cast<DWORD>(m_nHeight), 0, 1};
    d->SetViewport(&viewport);
    if (!g_bViewComputed) {
        // At this distance, 1 / tan(6 degrees) = 9.51, a half height of 1 exactly fills the view.
        // For 490 by 66 the aspect is 7.424, equal to kQuadHalfWidth, so the panel at 0 degrees
        // fills the frame edge to edge and matches its normal place.
        g_fEyeZ = -1 / std::tan(kFieldOfView / 2);
        g_fFarPlane = -g_fEyeZ * static_cast<float>(m_nHeight) / 2;
        g_fAspect = static_cast<float>(m_nWidth) / static_cast<float>(m_nHeight);
        g_bViewComputed = true;
    }
    const D3DMATRIX projection = ToD3D(FlipPerspectiveFovLH(kFieldOfView, g_fAspect, 1, g_fFarPlane));
    // The panel shrinks as it turns: full size at 0 degrees, 0.9 at 45, 0.8 at 90.
    const float scale = 1 - fAngle * 0.2f / 90;
    const D3DMATRIX world =
        ToD3D(FlipMultiply(FlipRotationX(fAngle * kRadiansPerDegree), FlipScaling(scale, scale, 1)));
    const D3DMATRIX view =
        ToD3D(FlipLookAtLH(D3DVECTOR{0, 0, g_fEyeZ}, D3DVECTOR{0, 0, 0}, D3DVECTOR{0, 1, 0}));
    d->SetTransform(D3DTS_PROJECTION, &projection);
    d->SetTransform(D3DTS_WORLD, &world);
    d->SetTransform(D3DTS_VIEW, &view);
    if (FAILED(d->SetTexture(0, m_pFlippingTexture))) {
        d->EndScene();
        return FALSE;
    }
    d->SetStreamSource(0, m_pFlippingQuad, 0, sizeof(FlipVertex));
    d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->EndScene();
    // The next frame blends again.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);

    if (FAILED(d->GetRenderTargetData(m_pRenderTarget, m_pReadBack))) {
        return FALSE;
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(m_pReadBack->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        return FALSE;
    }
    // Both formats store 4 bytes a pixel in the same order as PixelFormat32bppARGB, so rows can be
    // copied as they are.
    if (m_backBufferFormat == D3DFMT_A8R8G8B8 || m_backBufferFormat == D3DFMT_X8R8G8B8) {
        Gdiplus::Rect all(0, 0, m_nWidth, m_nHeight);
        Gdiplus::BitmapData data{};
        if (m_pFrame->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) ==
            Gdiplus::Ok) {
            // Copied row by row because the surface's pitch and the bitmap's stride may differ; a
            // row of 490 pixels is 1960 bytes.
            for (int y = 0; y < m_nHeight; ++y) {
                memcpy(static_cast<BYTE*>(data.Scan0) + y * data.Stride,
                       static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch,
                       static_cast<size_t>(m_nWidth) * 4);
            }
            m_pFrame->UnlockBits(&data);
        }
    }
    m_pReadBack->UnlockRect();
    PresentFrame();
    ++m_nFrames;
    m_fLastAngle = fAngle;
    return TRUE;
}

void CPanelFlip3D::PresentFrame() {
    if (m_pOwnerDialog == nullptr) {
        return;
    }
    // A copy is shifted, so m_rcPanel stays in the parent's coordinates for the next frame.
    RECT panel = m_rcPanel;
    if (CLayerWnd* pParent = m_pFlippingPanel->GetParentLayer()) {
        RECT parent{};
        pParent->GetRectInWindow(&parent);
        ::OffsetRect(&panel, parent.left, parent.top);
    }
    m_pOwnerDialog->PresentOverlay([&](CDC* pDC) {
        {
            // The inner scope ends the GDI+ drawing before the button is drawn on the same DC.
            CSkinGraphics target(pDC);
            Gdiplus::Graphics& graphics = target.Get();
            graphics.DrawImage(m_pFrame, panel.left, panel.top, m_nWidth, m_nHeight);
        }
        // The frame covers the button's place, so the button is drawn again over it. Its pointer
        // is borrowed, hence the check that the layer still exists.
        if (m_pSwitchButton != nullptr && CLayerWnd::IsLiveLayer(m_pSwitchButton)) {
            RECT button{};
            m_pSwitchButton->GetRectInWindow(&button);
            // Draw starts at the DC's origin, so the origin is moved to the button and put back
            // afterwards.
            const CPoint saved = pDC->SetViewportOrg(button.left, button.top);
            m_pSwitchButton->Draw(pDC, nullptr);
            pDC->SetViewportOrg(saved);
        }
    });
}

// Lets go in an order that matters: textures and buffers before the device, the device before
// Direct3D, and all of these before the library that holds their code is unloaded. The window goes
// after the device that belongs to it. May be called repeatedly; afterwards Init starts afresh.
void CPanelFlip3D::Release() {
    ReleaseTextures();
    delete m_pFrame;
    m_pFrame = nullptr;
    SafeRelease(m_pBackgroundQuad);
    SafeRelease(m_pFlippingQuad);
    SafeRelease(m_pDevice);
    SafeRelease(m_pD3D);
    if (m_hD3D9 != nullptr) {
        ::FreeLibrary(m_hD3D9);
        m_hD3D9 = nullptr;
    }
    if (m_hDeviceWnd != nullptr) {
        ::DestroyWindow(m_hDeviceWnd);
        m_hDeviceWnd = nullptr;
    }
    m_bTexturesReady = 0;
    m_bInitialised = 0;
}

// Exchanges the panels in one composition. The batch holds back both invalidations until it is
// destroyed at the end, so no frame appears with both panels or neither. Both must be in the same
// layer tree, as the batch is taken on pComing.
void SwapPanels(CLayerWnd* pGoing, CLayerWnd* pComing) {
    CComposeBatch batch(pComing);
    pGoing->SetVisible(FALSE, FALSE);
    pComing->SetVisible(TRUE, FALSE);
    pGoing->Invalidate(FALSE);
    pComing->Invalidate(FALSE);
}

void SwitchPanelsWithFade(CLayerWnd* pBackground, CLayerWnd* pFlipping, BOOL bToBackground) {
    if (bToBackground) {
        // The background must be visible before the flipping panel fades, so that it shows
        // through; the flipping panel is hidden once the synchronous animation is over.
        pBackground->SetVisible(TRUE, FALSE);
        pFlipping->Animate(FALSE);
        pFlipping->SetVisible(FALSE, FALSE);
        pBackground->Invalidate(FALSE);
    } else {
        // Here the background disappears at once, with a redraw, and the flipping panel fades in
        // afterwards.
        pBackground->SetVisible(FALSE, TRUE);
        pFlipping->Animate(TRUE);
    }
}

// TRUE means the flip was played. FALSE has two meanings: with a null panel nothing happened,
// otherwise the panels were switched with the fade. A caller must not repeat the switch on FALSE.
BOOL SwitchPanelsWithFlip(CLayerWnd* pBackground, CLayerWnd* pFlipping, CLayerWnd* pButton,
                          BOOL bToBackground) {
    if (pBackground == nullptr || pFlipping == nullptr) {
        return FALSE;
    }
    auto flip = std::make_unique<CPanelFlip3D>();
    flip->SetPanels(pBackground, pFlipping);
    if (pButton != nullptr) {
        flip->SetSwitchButton(pButton);
    }
    if (!flip->Init()) {
        // The partly built device and its window are freed before the fade starts, not after it.
        flip.reset();
        SwitchPanelsWithFade(pBackground, pFlipping, bToBackground);
        return FALSE;
    }
    auto* pDialog = dynamic_cast<IxSkinDialog*>(pFlipping->GetRootLayer());
    // Input stays blocked from the first frame until the panels are swapped, so a click can't
    // start another switch in between.
    if (pDialog != nullptr) {
        pDialog->SetInputBlocked(TRUE);
    }
    // Towards the background the flipping panel turns from flat to edge-on; the other way it turns
    // from edge-on to flat.
    flip->Run(bToBackground ? true : false);
    // The last frame covers the flipping panel's place; composed again with the panels as
    // they now are.
    if (bToBackground) {
        SwapPanels(pFlipping, pBackground);
    } else {
        SwapPanels(pBackground, pFlipping);
    }
    flip.reset();
    if (pDialog != nullptr) {
        pDialog->SetInputBlocked(FALSE);
    }
    // Mouse messages queued during the synchronous run were aimed at the old picture and are
    // dropped before they can reach the new panel.
    DrainMouseMessages();
    return TRUE;
}
