// CMainHandler: construction, the refresh of the main window, the side panel and its switch.
#include "MainHandler.h"

#include "PanelDeviceList.h"
#include "PanelStatus.h"
#include "ProfilePanelHandler.h"
#include "VeltraneApp.h"

#include "skin/PanelFlip3D.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinPanel.h"

namespace {

// The animate style of a panel that selects the 3D flip.
constexpr int kFlipAnimateStyle = 2;

} // namespace

CMainHandler::CMainHandler() {
    m_strName = L"MainWindow";
}

CMainHandler::~CMainHandler() {
    ClearPageCache();
}

ISpeakerTestControl* CMainHandler::GetSpeakerTest() {
    return &m_SpeakerTest;
}

IHandler* CMainHandler::PageHandler(CLayerWnd* pPage) {
    CxSkinObject* pObject = CxSkinObject::FromLayer(pPage);
    return pObject != nullptr ? pObject->GetHandler() : nullptr;
}

IHandler* CMainHandler::GetCurrentPageHandler() const {
    return PageHandler(m_pCurrentPage);
}

// The walk keeps its own stack and tests a control's name when it is popped, so the first match in
// pre-order wins. Page roots are filtered out before they are pushed, which leaves out their whole
// subtree.
CxSkinCtrl* CMainHandler::FindMainControl(const std::wstring& name) const {
    if (m_pOwner == nullptr) {
        return nullptr;
    }
    // Cached pages have to be tested as well as the one shown, because a hidden page may still be
    // in the layer tree with controls of the same names.
    auto isPage = [this](const CLayerWnd* pLayer) {
        if (pLayer == m_pCurrentPage) {
            return true;
        }
        for (const auto& record : m_PageCache) {
            if (record->pLayer == pLayer) {
                return true;
            }
        }
        return false;
    };
    std::vector<CLayerWnd*> pending{m_pOwner};
    while (!pending.empty()) {
        CLayerWnd* pLayer = pending.back();
        pending.pop_back();
        // Children are pushed last to first so that they pop in their own order: with children A
        // and B, B is pushed, then A; A is popped next, and its children are all visited before B.
        for (int i = pLayer->GetChildCount() - 1; i >= 0; --i) {
            CLayerWnd* pChild = pLayer->GetChild(i);
            if (pChild != nullptr && pChild->IsKindOf(RUNTIME_CLASS(CxSkinCtrl)) && !isPage(pChild)) {
                pending.push_back(pChild);
            }
        }
        // The owner only starts the walk and is never a result. The static cast holds because
        // nothing but CxSkinCtrl objects is pushed after it.
        if (pLayer != m_pOwner) {
            auto* pCtrl = static_cast<CxSkinCtrl*>(pLayer);
            if (pCtrl->GetName() == name) {
                return pCtrl;
            }
        }
    }
    return nullptr;
}

IHandler* CMainHandler::PanelHandler(const wchar_t* pszPanel) const {
    CxSkinCtrl* pPanel = FindMainControl(pszPanel);
    return pPanel != nullptr ? pPanel->GetHandler() : nullptr;
}

// The cast gives null both before a handler is stored and when the stored handler lacks the
// profile interface, so callers need just one null test.
IProfilePanelHandler* CMainHandler::ProfilePanel() const {
    return dynamic_cast<IProfilePanelHandler*>(m_pProfileHandler);
}

CxSkinCtrl* CMainHandler::FindVisibleControl(const wchar_t* pszName) const {
    CxSkinCtrl* pCtrl = FindMainControl(pszName);
    return pCtrl != nullptr && pCtrl->IsVisible() ? pCtrl : nullptr;
}

void CMainHandler::OnClose() {
    if (IHandler* pPage = GetCurrentPageHandler()) {
        pPage->OnClose();
    }
}

void CMainHandler::Refresh() {
    // 0 means that no side panel has been chosen yet. The first refresh picks the status panel
    // without animation, which also stores both panel handlers; later refreshes leave the user's
    // choice alone.
    if (m_nSidePanel == 0) {
        SwitchPanel(1, FALSE);
    }
    SyncMasterControls(FALSE);
    IDriverInstance* pDriver = GetDriverInstance();
    if (CxSkinCtrl* pAsio = FindMainControl(L"BtnASIO")) {
        // Without a driver instance the button is hidden, as it is when the feature bit is 0.
        pAsio->SetVisible(pDriver != nullptr && pDriver->GetDefaultRenderFeatureBit() != 0, FALSE);
    }
    SyncQuickSwitches(FALSE);
    EnforceEffectRules();
    if (m_pOwner != nullptr) {
        m_pOwner->Invalidate(TRUE);
    }
}

void CMainHandler::RefreshMainWindow(BOOL bReset) {
    // After a device arrival or removal a running speaker test takes no further step, and no
    // report of a sound from before the change is waited for.
    if (bReset != 0) {
        if (m_SpeakerTest.IsPlaying()) {
            m_SpeakerTest.Stop(FALSE);
        }
        m_SpeakerTest.ForgetStaleReports();
    }
    Refresh();
    if (IHandler* pList = PanelHandler(L"PanelDeviceList")) {
        pList->Refresh();
    }
    // Refresh has run by now and turned a side panel of 0 into 1, so the start-up state lands in
    // the status branch.
    if (m_nSidePanel == 1) {
        if (m_pStatusHandler != nullptr) {
            m_pStatusHandler->Refresh();
        }
    } else if (m_nSidePanel == 2) {
        if (IProfilePanelHandler* pProfile = ProfilePanel()) {
            pProfile->ClearSelectedProfile();
            pProfile->SetAvailabilityDirty(TRUE);
            // The flag is the reverse of bReset: a plain refresh passes TRUE, while a reset passes
            // FALSE and then calls ResetSelection as well.
            pProfile->UpdateProfileSelection(bReset == 0 ? TRUE : FALSE);
            if (bReset != 0) {
                pProfile->ResetSelection();
            }
        }
    }
    RefreshCurrentPage();
}

void CMainHandler::RefreshSidePanel() {
    Refresh();
    // After Refresh the panel number can't be 0, so anything but 1 means that the profile panel is
    // showing.
    if (m_nSidePanel != 1) {
        if (IProfilePanelHandler* pProfile = ProfilePanel()) {
            pProfile->ResetSelection();
        }
    } else if (m_pStatusHandler != nullptr) {
        m_pStatusHandler->Refresh();
    }
}

void CMainHandler::RefreshAppearingPanel(UINT nPanel) {
    if (nPanel == 1) {
        if (m_pStatusHandler != nullptr) {
            m_pStatusHandler->Refresh();
        }
        return;
    }
    // The selected profile is cleared before the handler's refresh, so that the refresh doesn't
    // start from the earlier selection.
    if (IProfilePanelHandler* pProfile = ProfilePanel()) {
        pProfile->ClearSelectedProfile();
    }
    if (m_pProfileHandler != nullptr) {
        m_pProfileHandler->Refresh();
    }
}

// The panel number is stored first and the handlers are looked up again on every switch, because
// RefreshAppearingPanel works on those stored handlers. A panel that isn't found leaves its old
// handler pointer in place.
void CMainHandler::SwitchPanel(UINT nPanel, BOOL bAnimate) {
    m_nSidePanel = nPanel;
    CxSkinCtrl* pStatus = FindMainControl(L"PanelStatus");
    if (pStatus != nullptr) {
        m_pStatusHandler = pStatus->GetHandler();
    }
    CxSkinCtrl* pProfile = FindMainControl(L"PanelProfile");
    if (pProfile != nullptr) {
        m_pProfileHandler = pProfile->GetHandler();
    }
    // With either panel missing nothing is swapped, but the new number stays stored, so Refresh
    // won't repeat its initial switch.
    if (pStatus == nullptr || pProfile == nullptr) {
        return;
    }
    // The coming panel is refreshed while it is still out of view, so the swap or animation
    // already shows current contents.
    RefreshAppearingPanel(nPanel);
    // The cast gives both arms of the conditional one common type; the two lines are mirror
    // images, so the coming and going panels always differ.
    CLayerWnd* pComing = nPanel == 1 ? static_cast<CLayerWnd*>(pStatus) : pProfile;
    CLayerWnd* pGoing = nPanel == 1 ? static_cast<CLayerWnd*>(pProfile) : pStatus;
    // The animate style is read from the profile panel for both directions. A control that isn't
    // an IxSkinPanel gives null and falls through to the fade.
    auto* pProfilePanel = dynamic_cast<IxSkinPanel*>(pProfile);
    if (bAnimate == 0) {
        SwapPanels(pGoing, pComing);
    } else if (pProfilePanel != nullptr && pProfilePanel->GetAnimateStyle() == kFlipAnimateStyle) {
        // The flip, or the layer animation when Direct3D cannot run it.
        SwitchPanelsWithFlip(pStatus, pProfile, FindMainControl(L"PanelSwitchButton"), nPanel == 1);
    } else {
        SwitchPanelsWithFade(pStatus, pProfile, nPanel == 1);
    }
}
