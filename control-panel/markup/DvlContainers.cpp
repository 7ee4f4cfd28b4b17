/*
 * Applies markup attributes to the objects that hold other elements: panels and dialogs. A name
 * does double duty, as it also fetches a handler from the application services and binds it to the
 * object. The canvas lets the common attributes run first and then adds its own, while the window
 * handles its own set alone. A canvas has a control from the start, given or new; a window built
 * around anything but a dialog has none and answers 0 to every attribute.
 */
#include "DvlContainers.h"

#include "AppServices.h"
#include "AppSetting.h"

#include "skin/SkinDialog.h"
#include "skin/SkinDraw.h"
#include "skin/SkinPanel.h"

namespace {

// "None" 1, "Uniform" 2, "UniformToFill" 3; 0 for any other word (left unchanged).
UINT StretchOfWord(const std::wstring& v) {
    if (v == L"None") {
        return 1;
    }
    if (v == L"Uniform") {
        return 2;
    }
    if (v == L"UniformToFill") {
        return 3;
    }
    return 0;
}

} // namespace

void AttachNamedHandler(IxSkinObject* pObject, CLayerWnd* pOwner, const std::wstring& name) {
    auto* pSkinObject = dynamic_cast<CxSkinObject*>(pObject);
    IAppServices* pApp = GetAppServices();
    if (pSkinObject == nullptr || pApp == nullptr) {
        return;
    }
    IHandler* pHandler = pApp->CreateHandlerByName(name);
    if (pHandler == nullptr) {
        return;
    }
    IHandler* pOld = pSkinObject->GetHandler();
    pSkinObject->SetHandler(pHandler);
    // The old handler goes only after the new one is in place, so the object does not point at a
    // released one. If the application returns the same handler again, it must not be released, as
    // it is still in use.
    if (pOld != nullptr && pOld != pHandler) {
        pOld->Release();
    }
    pHandler->Attach(pOwner);
}

CDvlCanvas::CDvlCanvas(IxSkinObject* pObject) {
    if (pObject == nullptr) {
        m_pPanel = new CxSkinPanel();
        m_pControl = m_pPanel;
    } else {
        m_pControl = pObject;
        // Null when the wrapped object is not a panel. The common attributes and Name still work
        // then, and the panel names fall through to the base's answer.
        m_pPanel = dynamic_cast<CxSkinPanel*>(pObject);
    }
}

int CDvlCanvas::SetAttribute(const wchar_t* name, const wchar_t* value) {
    // The answer is kept and not returned at once, because "Name" has work to do here whatever the
    // base did with it.
    const int base = CDvlObject::SetAttribute(name, value);
    if (m_pControl == nullptr || name == nullptr || IsEmptyValue(value)) {
        return base;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"Name") {
        GuardSetter([&] { AttachNamedHandler(m_pControl, dynamic_cast<CLayerWnd*>(m_pControl), v); });
        return 1;
    }
    if (m_pPanel == nullptr) {
        return base;
    }
    if (n == L"Background.Image") {
        Gdiplus::Bitmap* pImage = LoadSkinImage(MakeSkinPath(v));
        // A missing image leaves the present background untouched and reports the attribute as not
        // taken.
        if (pImage == nullptr) {
            return 0;
        }
        m_pPanel->SetBackgroundImage(pImage);
    } else if (n == L"Stretch") {
        if (const UINT stretch = StretchOfWord(v)) {
            m_pPanel->SetBackgroundStretch(stretch);
        }
    } else if (n == L"Scroll.cx") {
        // FALSE picks the horizontal axis and TRUE the vertical one, here and for the page size.
        m_pPanel->SetScrollRange(ReadDvlInteger(value), FALSE);
    } else if (n == L"Scroll.cy") {
        m_pPanel->SetScrollRange(ReadDvlInteger(value), TRUE);
    } else if (n == L"Page.cx") {
        m_pPanel->SetPageSize(ReadDvlInteger(value), FALSE);
    } else if (n == L"Page.cy") {
        m_pPanel->SetPageSize(ReadDvlInteger(value), TRUE);
    } else if (n == L"Animate.Style") {
        m_pPanel->SetAnimateStyle(v == L"D3D" ? 2 : (v == L"2D" ? 1 : 0));
    } else if (n == L"Visibility") {
        // Only the exact word "Hidden" hides the panel; "hidden" or "Collapsed" shows it.
        m_pPanel->SetVisible(v != L"Hidden", TRUE);
    } else {
        return base;
    }
    return 1;
}

CDvlWindow::CDvlWindow(IxSkinObject* pObject) {
    m_pDialog = dynamic_cast<CxSkinDialog*>(pObject);
    if (m_pDialog != nullptr) {
        m_pControl = pObject;
    }
}

int CDvlWindow::SetAttribute(const wchar_t* name, const wchar_t* value) {
    if (m_pDialog == nullptr || name == nullptr || IsEmptyValue(value)) {
        return 0;
    }
    const std::wstring n = name;
    const std::wstring v = value;
    if (n == L"Name") {
        GuardSetter([&] { AttachNamedHandler(m_pControl, static_cast<CLayerDialog*>(m_pDialog), v); });
        // Stands outside the guard, so the dialog gets its name even when attaching the handler
        // throws a skin exception.
        m_pDialog->SetName(v.c_str());
    } else if (n == L"Title") {
        m_pDialog->SetTitle(ResolveLanguageText(v).c_str());
    } else if (n == L"Background.Image") {
        m_pDialog->SetBackgroundImage(MakeSkinPath(v).c_str());
    } else if (n == L"Stretch") {
        if (const UINT stretch = StretchOfWord(v)) {
            // The qualified call runs the CLayerWnd version itself, without virtual dispatch.
            m_pDialog->CLayerWnd::SetBackgroundStretch(stretch);
        }
    } else if (n == L"AllowsTransparency") {
        // Accepted; every skinned dialog is a per-pixel-alpha window.
    } else if (n == L"Opacity") {
        const double o = ClampDouble(ReadDvlNumber(value), 0.0, 1.0);
        // The dialog's scale runs the other way, from 0 for opaque to 100 for clear: 0.75 gives
        // 100 - 75 = 25, and a value above 1 is clamped and gives 0.
        m_pDialog->SetOpacity(static_cast<UINT>(100.0 - o * 100.0), FALSE);
    } else if (n == L"Topmost") {
        if (HWND hWnd = m_pDialog->GetSafeHwnd()) {
            ::SetWindowPos(hWnd, v == L"True" ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    } else if (n == L"AutoHidden") {
        m_pDialog->SetAutoHidden(v == L"True" ? 1 : 0);
    } else if (n == L"Width") {
        m_size.cx = ReadDvlInteger(value);
        m_pDialog->SetDialogWidth(m_size.cx);
    } else if (n == L"Height") {
        m_size.cy = ReadDvlInteger(value);
        m_pDialog->SetDialogHeight(m_size.cy);
    } else if (n == L"CornerRadius") {
        m_pDialog->SetCornerRadius(ReadDvlInteger(value));
    } else {
        return 0;
    }
    return 1;
}

IDvlObject* CreateDvlCanvasFor(IxSkinObject* pPanel) { return new CDvlCanvas(pPanel); }

IDvlObject* CreateDvlWindowFor(IxSkinObject* pDialog) { return new CDvlWindow(pDialog); }
