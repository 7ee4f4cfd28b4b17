/*
 * Wraps GDI objects and device contexts in C++ objects that own one handle each. Attach replaces
 * the handle, Detach gives it up, and the destructors delete what is still held. FromHandle works
 * the other way: it gets a wrapper for a bare handle from a map in the thread's state, which is
 * how the SelectObject overloads return the previously selected object. CPaintDC and CClientDC
 * borrow a window's DC and must detach it before the base destructor runs.
 */
#include "afx_state.h"

using afx_detail::GetThreadState;

IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CRgn, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)

CGdiObject::~CGdiObject() { DeleteObject(); }

CGdiObject* CGdiObject::FromHandle(HGDIOBJ hObject) {
    if (hObject == nullptr) {
        return nullptr;
    }
    return GetThreadState().tempGdiObjects.FindOrAdd(hObject, [](HGDIOBJ h) {
        std::unique_ptr<CGdiObject> p;
        // The wrapper's class has to match the handle's real type, because TypedFromHandle casts
        // it dynamically; other types get a plain CGdiObject.
        switch (::GetObjectType(h)) {
        case OBJ_BITMAP: p = std::make_unique<CBitmap>(); break;
        case OBJ_FONT: p = std::make_unique<CFont>(); break;
        case OBJ_BRUSH: p = std::make_unique<CBrush>(); break;
        case OBJ_REGION: p = std::make_unique<CRgn>(); break;
        default: p = std::make_unique<CGdiObject>(); break;
        }
        p->m_hObject = h;
        return p;
    });
}

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    if (hObject == nullptr) {
        return FALSE;
    }
    // The object owns one handle at a time, so the old one is deleted here or it would leak.
    DeleteObject();
    m_hObject = hObject;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    // Detaching first leaves the member null, so a second call, or the destructor after an
    // explicit delete, returns FALSE and does nothing.
    HGDIOBJ h = Detach();
    if (h == nullptr) {
        return FALSE;
    }
    // The map is told before the handle dies: Windows can reuse the value, and a leftover entry
    // would then stand for a different object.
    afx_detail::ForgetTemporary(&afx_detail::ThreadState::tempGdiObjects, h, static_cast<const CGdiObject*>(this));
    return ::DeleteObject(h);
}

template <class T, class H>
static T* TypedFromHandle(H h) {
    // Gives null when the handle is null or its wrapper is of another class.
    return dynamic_cast<T*>(CGdiObject::FromHandle(h));
}

CBitmap* CBitmap::FromHandle(HBITMAP hBitmap) { return TypedFromHandle<CBitmap>(hBitmap); }
CFont* CFont::FromHandle(HFONT hFont) { return TypedFromHandle<CFont>(hFont); }
CBrush* CBrush::FromHandle(HBRUSH hBrush) { return TypedFromHandle<CBrush>(hBrush); }
CRgn* CRgn::FromHandle(HRGN hRgn) { return TypedFromHandle<CRgn>(hRgn); }

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    // The new bitmap is made before Attach drops the old one; if creation fails, Attach gets null,
    // returns FALSE and the old bitmap stays.
    return Attach(::CreateCompatibleBitmap(pDC->m_hDC, nWidth, nHeight));
}

BOOL CBitmap::CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
    return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
}

CDC::~CDC() { DeleteDC(); }

CDC* CDC::FromHandle(HDC hDC) {
    if (hDC == nullptr) {
        return nullptr;
    }
    return GetThreadState().tempDCs.FindOrAdd(hDC, [](HDC h) {
        auto p = std::make_unique<CDC>();
        p->m_hDC = h;
        return p;
    });
}

BOOL CDC::Attach(HDC hDC) {
    if (hDC == nullptr) {
        return FALSE;
    }
    DeleteDC();
    m_hDC = hDC;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    m_hDC = nullptr;
    return h;
}

BOOL CDC::DeleteDC() {
    HDC h = Detach();
    if (h == nullptr) {
        return FALSE;
    }
    afx_detail::ForgetTemporary(&afx_detail::ThreadState::tempDCs, h, static_cast<const CDC*>(this));
    return ::DeleteDC(h);
}

CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    // The result wraps the object that was selected before, for the caller to select back; a null
    // argument leaves the DC unchanged.
    return pObject ? CGdiObject::FromHandle(::SelectObject(m_hDC, pObject->m_hObject)) : nullptr;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    return pBitmap ? CBitmap::FromHandle(static_cast<HBITMAP>(::SelectObject(m_hDC, pBitmap->m_hObject))) : nullptr;
}

CFont* CDC::SelectObject(CFont* pFont) {
    return pFont ? CFont::FromHandle(static_cast<HFONT>(::SelectObject(m_hDC, pFont->m_hObject))) : nullptr;
}

CBrush* CDC::SelectObject(CBrush* pBrush) {
    return pBrush ? CBrush::FromHandle(static_cast<HBRUSH>(::SelectObject(m_hDC, pBrush->m_hObject))) : nullptr;
}

// A region becomes the clip region, so the result is an int and not a previous object.
int CDC::SelectObject(CRgn* pRgn) { return SelectClipRgn(pRgn); }

CGdiObject* CDC::SelectStockObject(int nIndex) {
    HGDIOBJ stock = ::GetStockObject(nIndex);
    return stock ? CGdiObject::FromHandle(::SelectObject(m_hDC, stock)) : nullptr;
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    // Opaque text output with no characters fills the rectangle with the background colour, which
    // is therefore swapped in and restored afterwards.
    COLORREF old = ::SetBkColor(m_hDC, clr);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, lpRect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, old);
}

CPaintDC::CPaintDC(CWnd* pWnd) : m_hWnd(pWnd->m_hWnd) { Attach(::BeginPaint(m_hWnd, &m_ps)); }

CPaintDC::~CPaintDC() {
    ::EndPaint(m_hWnd, &m_ps);
    // EndPaint has already released the DC; without this, the base destructor would call DeleteDC
    // on it.
    Detach();
}

// A null window gives the DC of the whole screen.
CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(pWnd ? pWnd->m_hWnd : nullptr) { Attach(::GetDC(m_hWnd)); }

// Detach hands the DC to ReleaseDC and leaves the base destructor nothing to delete.
CClientDC::~CClientDC() {
    ::ReleaseDC(m_hWnd, Detach());
}
