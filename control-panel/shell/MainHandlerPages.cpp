// CMainHandler: the device pages in the frame, the cache of pages kept loaded, the start page
// and the last page remembered in the settings.
#include "MainHandler.h"

#include "HandlerFactory.h"
#include "PanelDeviceList.h"
#include "VeltraneApp.h"

#include "markup/DvlContainers.h"
#include "markup/DvlController.h"
#include "markup/DvlObject.h"
#include "markup/TextFormat.h"

#include "skin/FrameTrace.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinDropList.h"
#include "skin/SkinMenu.h"
#include "skin/SkinPanel.h"
#include "skin/SkinStatic.h"

#include <algorithm>
#include <cwctype>

namespace {

// A name of exactly 100 characters is accepted; 101 is refused.
constexpr size_t kMaxPageNameLength = 100;

// The endpoint type names a page name may begin with.
const wchar_t* const kPageEndpointTypes[] = {
    L"Speaker",    L"MicIn",      L"LineIn",         L"SPDIFOut",       L"Aux",      L"CDPlayer",
    L"HeadPhone",  L"StereoMix",  L"HDMI",           L"DesktopMic",     L"SPDIFInRCA", L"SpeakerQuarter",
    L"Headset",    L"DesktopSpeaker", L"FrontMic",   L"FrontHeadPhone", L"SPDIFIn",
};

// The ranges are spelled out so that letters outside ASCII fail. LoadDevicePage puts the name into
// a file path, and this test keeps dots, backslashes and spaces out of it.
BOOL IsLetterOrDigitName(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxPageNameLength) {
        return FALSE;
    }
    return std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
    });
}

BOOL BeginsWithEndpointType(const std::wstring& name) {
    for (const wchar_t* type : kPageEndpointTypes) {
        const size_t n = wcslen(type);
        // The name must be longer than the type: "Speaker" alone fails and "SpeakerVol" passes.
        // The comparison is case-sensitive.
        if (name.size() > n && name.compare(0, n, type) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL FactoryKnows(const std::wstring& name) {
    size_t count = 0;
    const HandlerRule* pRules = GetHandlerRules(&count);
    for (size_t i = 0; i < count; ++i) {
        const HandlerRule& rule = pRules[i];
        // An exact rule needs the whole name to match; for other rules it is enough that the
        // rule's text occurs somewhere in the page name.
        if (rule.match == HandlerNameMatch::Exact ? name == rule.name : name.find(rule.name) != std::wstring::npos) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL FileExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A directory of that name does not count as a file.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Closes what a page has open in windows of its own: its handler's text-box menu and the
// drop lists of its combo boxes.
void ClosePagePopups(CLayerWnd* pLayer, IHandler* pHandler) {
    // A null handler gives a null cast, so the recursive calls below, which pass none, skip the
    // menu and deal with the drop lists alone.
    if (auto* pBase = dynamic_cast<CBaseHandler*>(pHandler)) {
        CxSkinMenu* pMenu = pBase->GetTextBoxMenu();
        if (pMenu != nullptr && pMenu->m_hWnd != nullptr && ::IsWindowVisible(pMenu->m_hWnd)) {
            ::ShowWindow(pMenu->m_hWnd, SW_HIDE);
        }
    }
    if (pLayer == nullptr) {
        return;
    }
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        if (auto* pCombo = dynamic_cast<CxSkinComboBox*>(pChild)) {
            CxSkinDropList* pList = pCombo->GetDropList();
            if (pList != nullptr && pList->m_hWnd != nullptr && ::IsWindowVisible(pList->m_hWnd)) {
                ::ShowWindow(pList->m_hWnd, SW_HIDE);
            }
        }
        // Combo boxes may sit at any depth, so each child is searched in turn.
        ClosePagePopups(pChild, nullptr);
    }
}

// The frame trace's marks around a page switch of the main window.
void TracePage(FrameTraceEvent event, CLayerWnd* pOwner, LONG64 begin, const std::wstring& name) {
    // With tracing off nothing is looked up or recorded.
    if (!frame_trace::Enabled()) {
        return;
    }
    CWnd* pWnd = pOwner != nullptr ? pOwner->GetOwnerWnd() : nullptr;
    frame_trace::Record(event, pWnd != nullptr ? pWnd->GetSafeHwnd() : nullptr, begin, 0, name.c_str());
}

} // namespace

// Applied before a page replaces the open one and again before its file is opened. "SpeakerVol"
// passes if its characters, its type prefix and a factory rule all fit. The LED page is excused
// from the last two tests but not from the first.
BOOL IsKnownPageName(const std::wstring& name) {
    if (!IsLetterOrDigitName(name)) {
        return FALSE;
    }
    if (name == kLedLightPage) {
        return TRUE;
    }
    return BeginsWithEndpointType(name) && FactoryKnows(name);
}

// The result may be the page on screen: a page shown again from the cache keeps its record.
CLayerWnd* CMainHandler::FindCachedPage(const std::wstring& pageName) const {
    for (const auto& record : m_PageCache) {
        if (record->name == pageName) {
            return record->pLayer;
        }
    }
    return nullptr;
}

// Destroys the hidden pages, which the cache owns. The page on screen survives because
// m_pCurrentPage still uses it; it merely loses its record.
void CMainHandler::ClearPageCache() {
    for (const auto& record : m_PageCache) {
        CLayerWnd* pLayer = record->pLayer;
        if (pLayer != nullptr && pLayer != m_pCurrentPage) {
            // Done while the handler still exists, so that the test does not report to a deleted
            // page.
            EndSpeakerTestOf(PageHandler(pLayer));
            pLayer->DestroyChildren();
            delete pLayer;
        }
    }
    m_PageCache.clear();
}

// A test that reports to some other handler keeps running.
void CMainHandler::EndSpeakerTestOf(IHandler* pHandler) {
    if (pHandler == nullptr || m_SpeakerTest.GetListener() != pHandler) {
        return;
    }
    // The page hears the stop; no report reaches it once it is gone.
    m_SpeakerTest.Stop(FALSE);
    m_SpeakerTest.ClearListener();
}

// Stores the name in the settings object, where ShowStartDevicePage looks for it at the next
// start.
void CMainHandler::RememberLastPage() {
    if (theApp.m_pSetting != nullptr) {
        theApp.m_pSetting->m_strLastAPOName = m_strCurrentPage;
    }
}

// Stands in for a known page that has no .dvl file: an empty panel in the frame's rectangle with
// the page name as title. The caller takes over the returned panel; null means the dialog or the
// panel could not be had.
CLayerWnd* CMainHandler::CreatePlaceholderPage(const std::wstring& pageName, const RECT& rect) {
    IxSkinObject* pDialog = CxSkinObject::FromLayer(m_pOwner);
    if (pDialog == nullptr) {
        return nullptr;
    }
    auto* pPanel = new CxSkinPanel();
    pPanel->SetName(pageName);
    pPanel->SetLeft(rect.left);
    pPanel->SetTop(rect.top);
    pPanel->SetWidth(rect.right - rect.left);
    pPanel->SetHeight(rect.bottom - rect.top);
    pPanel->SetParent(pDialog);
    if (!pPanel->Create()) {
        delete pPanel;
        return nullptr;
    }
    auto* pTitle = new CxSkinStatic();
    pTitle->SetName(L"PageTitle");
    pTitle->SetText(pageName);
    pTitle->SetLeft(24);
    pTitle->SetTop(18);
    // Leaves 24 on either side. A frame 400 wide gives 352, and one 40 wide would give -8, which
    // is raised to 0.
    pTitle->SetWidth(std::max<LONG>(0, rect.right - rect.left - 48));
    pTitle->SetHeight(24);
    pTitle->SetFontSize(13);
    pTitle->SetForeground(0xFFDCDCDC);
    pTitle->SetParent(pPanel);
    // A title that cannot be created is dropped and the panel is still returned, now without text.
    if (!pTitle->Create()) {
        delete pTitle;
    }
    return pPanel;
}

void CMainHandler::SelectPageDevice(const std::wstring& pageName) {
    if (IDriverInstance* pDriver = GetDriverInstance()) {
        // The driver comes first: SelectCurrentDevice below takes no name and relies on the
        // endpoint chosen here.
        pDriver->SelectEndpoint(pageName);
    }
    if (auto* pList = dynamic_cast<CPanelDeviceListHandler*>(PanelHandler(L"PanelDeviceList"))) {
        if (pageName == kLedLightPage) {
            pList->SelectLEDLight();
        } else {
            pList->SelectCurrentDevice();
        }
    }
}

// Selects the device, then builds the page from its .dvl file or as a placeholder. On failure
// m_pCurrentPage and m_strCurrentPage keep their values and FALSE is returned.
BOOL CMainHandler::LoadDevicePage(const std::wstring& pageName, const RECT& rect) {
    SelectPageDevice(pageName);
    BOOL result = FALSE;
    IxSkinObject* pDialog = CxSkinObject::FromLayer(m_pOwner);
    IDvlObject* pElement = pDialog != nullptr ? CreateDvlWindowFor(pDialog) : nullptr;
    if (pElement != nullptr) {
        CLayerWnd* pPage = nullptr;
        // SwitchDevicePage has made this test already, but ShowStartDevicePage comes straight
        // here, possibly with a display name taken from the driver.
        if (!IsKnownPageName(pageName)) {
            ReportDvlFailure(FormatString(L"Page \"%s\" is not a page of the program; nothing loaded", pageName.c_str()));
        } else {
            // For "SpeakerVol" the file is apoSpeakerVol.dvl. The format adds no separator, so
            // m_strSkinFolder has to end with one.
            const std::wstring path =
                FormatString(L"%sapo%s.dvl", theApp.m_strSkinFolder.c_str(), pageName.c_str());
            if (!FileExists(path)) {
                pPage = CreatePlaceholderPage(pageName, rect);
            } else if (IDvlController* pController = theApp.m_pSkinController) {
                pPage = dynamic_cast<CLayerWnd*>(pController->Create(path.c_str(), pElement, &rect));
            }
        }
        if (pPage != nullptr) {
            // Set only now that the page exists, so the name and the pointer change together.
            m_pCurrentPage = pPage;
            m_strCurrentPage = pageName;
            result = TRUE;
        } else if (m_pOwner != nullptr) {
            m_pOwner->Invalidate(FALSE);
        }
        // Gives back the reference obtained from CreateDvlWindowFor, whether or not a page was
        // made.
        pElement->Release();
    }
    if (m_pOwner != nullptr) {
        m_pOwner->OnMouseMove(0, POINT{0, 0});
    }
    RememberLastPage();
    return result;
}

// Replaces the open page: the old one is cached or destroyed, then the new one is taken from the
// cache or loaded. The two effects pages start a launcher instead and leave the open page alone.
// bForce lets the current name through and makes the old page be destroyed, which is how
// ReloadPages rebuilds it.
void CMainHandler::SwitchDevicePage(const std::wstring& pageName, BOOL bForce) {
    if (pageName == kAudioEffectsPage) {
        StartEffectsLauncher(L"/SHOW_AUDIO");
        return;
    }
    if (pageName == kMicEffectsPage) {
        StartEffectsLauncher(L"/SHOW_MIC");
        return;
    }
    if (pageName.empty() || (bForce == 0 && pageName == m_strCurrentPage)) {
        return;
    }
    // The page shown stays when the new name could never load.
    if (!IsKnownPageName(pageName)) {
        ReportDvlFailure(FormatString(L"Page \"%s\" is not a page of the program; nothing loaded", pageName.c_str()));
        return;
    }
    const std::wstring name = pageName; // the argument may be m_strCurrentPage itself
    const LONG64 traceBegin = frame_trace::Enabled() ? frame_trace::Now() : 0;
    TracePage(FrameTraceEvent::PageBegin, m_pOwner, traceBegin, name);
    CCriticalLockGuard guard(m_Lock);
    // Hiding the old page, showing the new one and its refresh reach the screen as one frame.
    CComposeBatch batch(m_pOwner);
    frame_trace::Span build(L"page build");
    if (m_pCurrentPage != nullptr) {
        CLayerWnd* pPage = m_pCurrentPage;
        IHandler* pHandler = PageHandler(pPage);
        // Popups and the speaker test are ended while the page and its handler are still intact
        // and attached.
        ClosePagePopups(pPage, pHandler);
        EndSpeakerTestOf(pHandler);
        if (m_pOwner != nullptr) {
            m_pOwner->RemoveChild(pPage);
        }
        if (bForce == 0 && pHandler != nullptr && pHandler->KeepPageLoaded() != 0) {
            // A page that came from the cache still has its record. A second one would make
            // ClearPageCache delete the same page twice.
            if (FindCachedPage(m_strCurrentPage) == nullptr) {
                auto record = std::make_unique<CachedPage>();
                record->name = m_strCurrentPage;
                record->pLayer = pPage;
                m_PageCache.push_back(std::move(record));
            }
            pPage->SetVisible(FALSE, TRUE);
        } else {
            // OnClose is for pages about to be destroyed, and it runs while their children still
            // exist. A page that is only hidden does not get it.
            if (pHandler != nullptr) {
                pHandler->OnClose();
            }
            // No record may keep pointing at a destroyed page.
            m_PageCache.erase(std::remove_if(m_PageCache.begin(), m_PageCache.end(),
                                             [pPage](const auto& record) { return record->pLayer == pPage; }),
                              m_PageCache.end());
            pPage->DestroyChildren();
            delete pPage;
            m_pCurrentPage = nullptr;
        }
    }
    if (CLayerWnd* pCached = FindCachedPage(name)) {
        m_pCurrentPage = pCached;
        pCached->SetVisible(TRUE, TRUE);
        m_strCurrentPage = name;
        if (m_pOwner != nullptr) {
            m_pOwner->AddChild(pCached);
        }
        // A kept page of another device (reached through that device's jack menu) marks its
        // device as a loaded page does; else the device marked before stays checked and ignores
        // the user's click on it.
        SelectPageDevice(name);
        if (IHandler* pHandler = PageHandler(pCached)) {
            // The device may have changed while the page was hidden, so its controls are read
            // again.
            pHandler->Refresh();
        }
    } else {
        const BOOL loaded = LoadDevicePage(name, m_rcFrame);
        // Once a page has loaded, the flag stays set, and a later failure does not make
        // ShowStartPageIfNone start over.
        if (m_bPageLoaded == 0) {
            m_bPageLoaded = loaded;
        }
    }
    // LoadDevicePage has done this itself, but the path through the cache has not.
    RememberLastPage();
    build.End();
    batch.End();
    // Records the page that is current now, which after a failed load is not the name recorded at
    // the beginning.
    TracePage(FrameTraceEvent::PageEnd, m_pOwner, traceBegin, m_strCurrentPage);
    // Opening either of these pages applies the stored listen setting to the microphone input.
    if (name == L"MicInENC" || name == L"MicInBeamForming") {
        IDriverInstance* pDriver = GetDriverInstance();
        if (pDriver != nullptr && theApp.m_pSetting != nullptr) {
            pDriver->SetListenToDevice(EndpointType::MicIn,
                                       static_cast<uint32_t>(theApp.m_pSetting->m_nMicInListenToDevice));
        }
    }
}

// Picks the first page to show. Without an endpoint it just stores the frame and returns, leaving
// m_bPageLoaded as it is, so ShowStartPageIfNone can try again later.
void CMainHandler::ShowStartDevicePage(IxSkinObject*, const RECT& rect) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || pDriver->GetEndpointCount() < 1) {
        // An empty rectangle (a later retry) keeps the frame stored from the document.
        if (::IsRectEmpty(&rect) == 0) {
            m_rcFrame = rect;
        }
        return;
    }
    m_strCurrentPage = theApp.m_pSetting != nullptr ? theApp.m_pSetting->m_strLastAPOName : std::wstring();
    // A remembered page is dropped when its name is unknown or the present device does not support
    // it. The LED page skips both tests.
    if (m_strCurrentPage != kLedLightPage && !m_strCurrentPage.empty() &&
        (!IsKnownPageName(m_strCurrentPage) || pDriver->IsFeatureSupported(m_strCurrentPage) == 0)) {
        m_strCurrentPage.clear();
    }
    if (m_strCurrentPage.empty()) {
        // The default render endpoint is preferred, and the default capture endpoint is used only
        // if that gives no name.
        m_strCurrentPage = pDriver->GetEndpointDisplayName(pDriver->GetDefaultRenderTypeName());
        if (m_strCurrentPage.empty()) {
            m_strCurrentPage = pDriver->GetEndpointDisplayName(pDriver->GetDefaultCaptureTypeName());
        }
    }
    if (::IsRectEmpty(&rect) == 0) {
        m_rcFrame = rect;
    }
    const LONG64 traceBegin = frame_trace::Enabled() ? frame_trace::Now() : 0;
    TracePage(FrameTraceEvent::PageBegin, m_pOwner, traceBegin, m_strCurrentPage);
    // Assigned directly, so a failed load leaves the flag at 0 and a later retry is possible.
    m_bPageLoaded = LoadDevicePage(m_strCurrentPage, m_rcFrame);
    TracePage(FrameTraceEvent::PageEnd, m_pOwner, traceBegin, m_strCurrentPage);
}

void CMainHandler::ShowStartPageIfNone() {
    if (m_bPageLoaded == 0) {
        // The empty rectangle means "keep the stored frame".
        ShowStartDevicePage(nullptr, RECT{0, 0, 0, 0});
    }
}

void CMainHandler::ReloadPages() {
    // Hidden pages go first and are rebuilt when next opened. The page on screen is left for the
    // forced switch below, which destroys and reloads it.
    ClearPageCache();
    const std::wstring name = m_strCurrentPage;
    SwitchDevicePage(name, TRUE);
}

// Refreshes the open page, or moves to a default device's page if its own endpoint is no longer in
// state 1. SwitchDevicePage takes m_Lock again while it is held here, so the lock must let the
// same thread enter twice.
void CMainHandler::RefreshCurrentPage() {
    CCriticalLockGuard guard(m_Lock);
    if (m_pCurrentPage == nullptr) {
        return;
    }
    IHandler* pHandler = PageHandler(m_pCurrentPage);
    if (m_strCurrentPage == kLedLightPage) {
        if (pHandler != nullptr) {
            pHandler->Refresh();
        }
        return;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const int type = pDriver->GetEndpointTypeByPrefix(m_strCurrentPage);
    // Goes from page name to type number to type name to state: "HeadPhoneVol" is judged by the
    // state of the headphone endpoint.
    const uint32_t state = pDriver->GetEndpointStateByName(pDriver->GetEndpointTypeName(static_cast<uint32_t>(type)));
    if (state != 1) {
        std::wstring next = pDriver->GetEndpointDisplayName(pDriver->GetDefaultRenderTypeName());
        if (next.empty()) {
            next = pDriver->GetEndpointDisplayName(pDriver->GetDefaultCaptureTypeName());
        }
        // An empty name, or the name of the page already open, makes this call return without a
        // change.
        SwitchDevicePage(next, FALSE);
        return;
    }
    if (pHandler != nullptr) {
        pHandler->Refresh();
    }
}

// Stops room rotation on the open page and the cached ones, then ends the speaker test.
void CMainHandler::RefreshVirtualPages() {
    auto stopRotation = [](IHandler* pHandler) {
        // Both the handler's name and its interface must fit; other pages are passed over.
        if (pHandler == nullptr || pHandler->GetName().find(L"VirtualHandler") == std::wstring::npos) {
            return;
        }
        if (auto* pRoom = dynamic_cast<IRoomRotationPage*>(pHandler)) {
            pRoom->StopRoomRotation(1);
        }
    };
    stopRotation(GetCurrentPageHandler());
    for (const auto& record : m_PageCache) {
        // The open page may have a record too and was dealt with above.
        if (record->pLayer != m_pCurrentPage) {
            stopRotation(PageHandler(record->pLayer));
        }
    }
    StopSpeakerTest(TRUE);
}

// Builds the page name from the type, so "Speaker" opens "SpeakerSetting". An unknown type has an
// empty name and opens nothing.
void CMainHandler::OpenSettingPage(UINT nEndpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const std::wstring type = pDriver->GetEndpointTypeName(nEndpointType);
    if (!type.empty()) {
        SwitchDevicePage(type + L"Setting", FALSE);
    }
}

void CMainHandler::OpenSurroundPage(UINT nEndpointType) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const std::wstring type = pDriver->GetEndpointTypeName(nEndpointType);
    if (type.empty()) {
        return;
    }
    // Listed in order of preference. For types other than the three below both entries stay null
    // and the loop does nothing.
    const wchar_t* candidates[2] = {nullptr, nullptr};
    if (nEndpointType == EndpointType::Speaker || nEndpointType == EndpointType::SpeakerQuarter) {
        candidates[0] = L"QuibSurroundSpeakers";
        candidates[1] = L"QuibSurroundHeadPhone";
    } else if (nEndpointType == EndpointType::HeadPhone) {
        candidates[0] = L"QuibSurroundHeadPhone";
        candidates[1] = L"QuibSurroundSpeakers";
    }
    for (const wchar_t* suffix : candidates) {
        // The first supported candidate wins. For HeadPhone that is
        // "HeadPhoneQuibSurroundHeadPhone" if the device offers it, else
        // "HeadPhoneQuibSurroundSpeakers"; with neither, the open page stays.
        if (suffix != nullptr && pDriver->IsFeatureSupported(type + suffix) != 0) {
            SwitchDevicePage(type + suffix, FALSE);
            return;
        }
    }
}
