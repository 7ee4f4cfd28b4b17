/*
 * Runs a skinned dialog from creation to destruction around one loaded document. OnInitDialog
 * registers the dialog with the main dialog, loads the document, which is expected to leave a
 * handler in m_pHandler, and refreshes that handler; a failed load posts a cancel instead. While
 * the dialog is open, WindowProc takes pointers carried in messages and matches them against the
 * dialog's own layer tree before using them. OnDestroy undoes the registration, and the destructor
 * forces it if the window still exists.
 */
#include "UIDialog.h"

#include "BaseHandler.h"
#include "UIMessages.h"
#include "VeltraneApp.h"

#include "skin/SkinCtrl.h"

IMPLEMENT_DYNAMIC(CUIDialog, CxSkinDialog)

BEGIN_MESSAGE_MAP(CUIDialog, CxSkinDialog)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

// pLayer or a descendant carries pHandler.
BOOL TreeCarriesHandler(CLayerWnd* pLayer, const IHandler* pHandler) {
    // Depth-first search that returns at the first match. The handler of pLayer itself is not
    // tested here, so HasAttachedHandler compares the dialog's own handler first.
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        if (CxSkinObject* pObject = CxSkinObject::FromLayer(pChild);
            pObject != nullptr && pObject->GetHandler() == pHandler) {
            return TRUE;
        }
        if (TreeCarriesHandler(pChild, pHandler)) {
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace

CUIDialog::CUIDialog(UINT nIDTemplate, CWnd* pParentWnd) : CxSkinDialog(nIDTemplate, pParentWnd) {}

CUIDialog::~CUIDialog() {
    // The window goes while this part still exists, so OnDestroy unregisters the dialog.
    if (m_hWnd != nullptr) {
        CDialog::DestroyWindow();
    }
}

void CUIDialog::SetDialogVariable(const std::wstring& name, const std::wstring& value) {
    m_mapDialogVariables[name] = value;
}

std::wstring CUIDialog::GetDialogVariable(const std::wstring& name) const {
    auto it = m_mapDialogVariables.find(name);
    return it == m_mapDialogVariables.end() ? std::wstring() : it->second;
}

IChildDialogHost* CUIDialog::ChildDialogHost() {
    CWnd* pMain = AfxGetMainWnd();
    // The main dialog can itself be of this class; null keeps it from entering itself in its own
    // list of children.
    if (pMain == nullptr || pMain == this) {
        return nullptr;
    }
    return dynamic_cast<IChildDialogHost*>(pMain);
}

BOOL CUIDialog::OnInitDialog() {
    CxSkinDialog::OnInitDialog();
    // Registered before the document loads, so OnDestroy has an entry to remove whether the load
    // succeeds or fails.
    if (IChildDialogHost* pHost = ChildDialogHost()) {
        pHost->AddChildDialog(this);
    }
    if (!m_strDocument.empty()) {
        IDvlController* pController = theApp.m_pSkinController;
        const int loaded = pController != nullptr
                               ? pController->Load(m_strDocument.c_str(), static_cast<CxSkinObject*>(this), nullptr)
                               : 0;
        // A load counts only when it also left a handler; otherwise control falls through to the
        // posted cancel.
        if (loaded != 0 && m_pHandler != nullptr) {
            m_pHandler->Refresh();
            CenterWindow();
            CLayerWnd::Invalidate(TRUE);
            return TRUE;
        }
        // Posted rather than closed directly, so that initialisation finishes first and the modal
        // loop then handles the cancel.
        CWnd::PostMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    }
    CenterWindow();
    CLayerWnd::Invalidate(TRUE);
    return TRUE;
}

BOOL CUIDialog::HasAttachedHandler(const IHandler* pHandler) {
    if (pHandler == nullptr) {
        return FALSE;
    }
    return m_pHandler == pHandler || TreeCarriesHandler(this, pHandler);
}

LRESULT CUIDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case UWM_REFRESH_HANDLER:
        // Compared, never dereferenced, until it is known to be attached here.
        if (auto* pHandler = reinterpret_cast<IHandler*>(wParam); HasAttachedHandler(pHandler)) {
            pHandler->Refresh();
        }
        break;
    case UWM_REDRAW_CONTROL:
    case UWM_REDRAW_TEXTBOX:
        // IsOwnLayer has to come first: the dynamic_cast below reads the object, which may be gone
        // by the time the message arrives.
        if (auto* pLayer = reinterpret_cast<CLayerWnd*>(wParam); IsOwnLayer(pLayer)) {
            if (auto* pCtrl = dynamic_cast<CxSkinCtrl*>(pLayer)) {
                pCtrl->Redraw(FALSE);
            }
        }
        break;
    case UWM_HANDLER_CALL:
        RunPostedHandlerCall(wParam);
        break;
    default:
        break;
    }
    // The messages handled above also reach the base class, because their cases break instead of
    // returning.
    return CxSkinDialog::WindowProc(message, wParam, lParam);
}

void CUIDialog::OnDestroy() {
    if (IChildDialogHost* pHost = ChildDialogHost()) {
        pHost->RemoveChildDialog(this);
    }
    CxSkinDialog::OnDestroy();
}

void CUIDialog::RefreshLayeredWindow() {
    if (m_hWnd == nullptr || !IsWindowVisible()) {
        return;
    }
    constexpr UINT kFlags = SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | kFlags);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_SHOWWINDOW | kFlags);
    CLayerWnd::Invalidate(TRUE);
}

CUIDialog* UIDialogOfLayer(CLayerWnd* pLayer) {
    if (pLayer == nullptr) {
        return nullptr;
    }
    // Goes from the layer to its root and from there to the owning window; a root owned by another
    // kind of window gives null.
    CLayerWnd* pRoot = pLayer->GetRootLayer();
    return pRoot != nullptr ? dynamic_cast<CUIDialog*>(pRoot->GetOwnerWnd()) : nullptr;
}
