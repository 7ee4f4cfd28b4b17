/*
 * Runs the side list of device kinds: which entries show and where, which is selected or default,
 * and the popup menu an entry opens. One table ties the driver's name of a kind to the control
 * names of its entry. Refresh lays the entries out from the endpoint states, then updates
 * tooltips, default marks and scroll arrows. A click on an entry makes its kind the default
 * endpoint and switches the main window's page. A right or double click on a menu button opens the
 * jack menu, whose own handler passes the chosen item to the main window as a page name.
 */
#include "PanelDeviceList.h"

#include "IMainHandler.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "markup/AppServices.h"
#include "skin/SkinButton.h"
#include "skin/SkinMenu.h"
#include "skin/SkinPanel.h"

// Row order matters. Rows before kFirstInputKind are handled as outputs and the rest as inputs,
// entries are stacked from top to bottom in this order, rows 0 and 1 supply the entry pitch, and
// SelectLEDLight reaches its row by the fixed index 15.
const DeviceKindRow kDeviceKindTable[kDeviceKindCount] = {
    {L"Speaker", L"PanelSpeaker", L"MenuSpeakers", L"DefaultSpeakers"},
    {L"SpeakerQuarter", L"PanelSpeakerQuarter", L"MenuSpeakersQuarter", L"DefaultSpeakersQuarter"},
    {L"DesktopSpeaker", L"PanelDesktopSpeaker", L"MenuDesktopSpeakers", L"DefaultDesktopSpeakers"},
    {L"HeadPhone", L"PanelHeadPhone", L"MenuHeadPhone", L"DefaultHeadPhone"},
    {L"FrontHeadPhone", L"PanelFrontHeadPhone", L"MenuFrontHeadPhone", L"DefaultFrontHeadPhone"},
    {L"Headset", L"PanelHeadset", L"MenuHeadset", L"DefaultHeadset"},
    {L"HDMI", L"PanelHDMI", L"MenuHDMI", L"DefaultHDMI"},
    {L"SPDIFOut", L"PanelSPDIFOut", L"MenuSPDIFOut", L"DefaultSPDIFOut"},
    {L"MicIn", L"PanelMicIn", L"MenuMicIn", L"DefaultMicIn"},
    {L"DesktopMic", L"PanelDesktopMic", L"MenuDesktopMic", L"DefaultDesktopMic"},
    {L"FrontMic", L"PanelFrontMic", L"MenuFrontMic", L"DefaultFrontMic"},
    {L"LineIn", L"PanelLineIn", L"MenuLineIn", L"DefaultLineIn"},
    {L"SPDIFIn", L"PanelSPDIFIn", L"MenuSPDIFIn", L"DefaultSPDIFIn"},
    {L"SPDIFInRCA", L"PanelSPDIFInRCA", L"MenuSPDIFInRCA", L"DefaultSPDIFInRCA"},
    {L"StereoMix", L"PanelStereoMixer", L"MenuStereoMixer", L"DefaultStereoMixer"},
    {L"LEDLight", L"PanelLEDLight", L"MenuLEDLight", L"DefaultLEDLight"},
};

namespace {

constexpr const wchar_t* kIconList = L"PanelDeviceIconList";
constexpr const wchar_t* kScrollUp = L"ScrollUp";
constexpr const wchar_t* kScrollDown = L"ScrollDown";
constexpr const wchar_t* kLedKind = L"LEDLight";
constexpr const wchar_t* kLedPage = L"PanelLEDLight";
constexpr const wchar_t* kEffectsSuiteItems[] = {L"NahimicAudioEffects", L"NahimicMicEffects"};

// Distance between the tops of two neighbouring entries, shared by all instances; 0 means not
// measured yet. It is taken once, before the first layout moves or hides panels, because
// afterwards the first two panels need no longer stand one pitch apart.
int s_nEntryPitch = 0;

// 1 active, 2 disabled, 4 not present, 8 unplugged; 0: no endpoint of the kind.
bool IsPresent(uint32_t state) { return state == 1 || state == 2 || state == 3 || state == 4 || state == 8; }

// A missing control gives an all-zero rectangle, so the arithmetic in Refresh needs no null
// checks.
RECT RectOf(CxSkinCtrl* pCtrl) {
    RECT rc{};
    if (pCtrl != nullptr) {
        pCtrl->GetRect(&rc);
    }
    return rc;
}

int Height(const RECT& rc) { return rc.bottom - rc.top; }

// Moves the rectangle vertically and keeps its height: 10..50 moved to 100 becomes 100..140.
void OffsetTo(RECT& rc, int top) {
    const int height = Height(rc);
    rc.top = top;
    rc.bottom = top + height;
}

// Null when there is no main handler or it does not implement IMainHandler; callers test for that.
IMainHandler* MainOf(const CBaseHandler& handler) { return dynamic_cast<IMainHandler*>(handler.GetMainHandler()); }

} // namespace

CPanelDeviceListHandler::CPanelDeviceListHandler() { m_strName = L"PanelDeviceListHandler"; }

// The jack menu is owned through a raw pointer, so it has to be destroyed here if it still exists.
CPanelDeviceListHandler::~CPanelDeviceListHandler() { CloseJackMenu(); }

int CPanelDeviceListHandler::GetEntryPitch() { return s_nEntryPitch; }

void CPanelDeviceListHandler::Refresh() {
    // An earlier layout may have centred the first panel, so a positive top is set back to 0
    // before measuring. A top of zero or below is kept, and firstTop remembers it so that the
    // content height below comes out relative to the starting point.
    RECT slot = RectOf(FindControl(kDeviceKindTable[0].panel));
    if (slot.top > 0) {
        OffsetTo(slot, 0);
    }
    const int firstTop = slot.top;
    if (s_nEntryPitch == 0) {
        s_nEntryPitch = RectOf(FindControl(kDeviceKindTable[1].panel)).top - firstTop;
    }
    // The part of an entry below its default button. It is taken off the content height, so the
    // empty margin under the last entry alone does not cause scrolling.
    const int bottomGap = Height(slot) - RectOf(FindControl(kDeviceKindTable[0].defaultButton)).bottom;

    // Has to run first: it moves slot past the last entry, which gives the content height below,
    // and it decides which panels are visible, which the tooltip update checks.
    LayoutDeviceIcons(slot, s_nEntryPitch);
    UpdateDeviceToolTips();
    UpdateDefaultDevices(FALSE);

    BOOL bScroll = FALSE;
    CxSkinCtrl* pListCtrl = FindControl(kIconList);
    if (auto* pList = dynamic_cast<IxSkinPanel*>(pListCtrl)) {
        // Five entries with a pitch of 60 and a gap of 8 give 292; in a list 250 high the scroll
        // range is 42 and the arrows show. Three centred entries end at 215, giving 207, so there
        // is no scrolling.
        const int contentHeight = slot.top - firstTop - bottomGap;
        const int listHeight = Height(RectOf(pListCtrl));
        pList->SetScrollRange(contentHeight - listHeight, TRUE);
        bScroll = contentHeight > listHeight;
        if (!bScroll) {
            // Everything fits, so a scroll position left over from a longer list is reset;
            // otherwise entries could stay out of view.
            pList->SetScrollPos(0, TRUE, FALSE);
            pListCtrl->Invalidate(TRUE);
        }
    }
    for (const wchar_t* name : {kScrollUp, kScrollDown}) {
        if (CxSkinCtrl* pArrow = FindControl(name)) {
            pArrow->SetVisible(bScroll, FALSE);
        }
    }
    if (bScroll) {
        UpdateScrollButtons(FALSE);
    }
    InvalidateOwner();
}

// Works in two passes: the first counts the entries to show so that a short list can be centred,
// the second places them. Both must use the same test, or the centring is off. On return slot is
// the free place after the last entry; without a driver or endpoints it is unchanged and no panel
// is touched.
void CPanelDeviceListHandler::LayoutDeviceIcons(RECT& slot, int pitch) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const bool hasEndpoints = pDriver->GetEndpointCount() > 0;
    CxSkinCtrl* pList = FindControl(kIconList);
    if (pList != nullptr && hasEndpoints) {
        int count = 0;
        for (const DeviceKindRow& row : kDeviceKindTable) {
            if (FindControl(row.panel) != nullptr && IsPresent(pDriver->GetEndpointStateByName(row.kind))) {
                ++count;
            }
        }
        const int listHeight = Height(RectOf(pList));
        // Three entries with a pitch of 60 in a list 250 high start at (250 - 180) / 2 = 35. A
        // list that is full or too long keeps the starting top.
        if (count * pitch < listHeight) {
            OffsetTo(slot, (listHeight - count * pitch) / 2);
        }
    }
    if (!hasEndpoints) {
        return;
    }
    for (const DeviceKindRow& row : kDeviceKindTable) {
        CxSkinCtrl* pPanel = FindControl(row.panel);
        if (pPanel == nullptr) {
            continue;
        }
        const uint32_t state = pDriver->GetEndpointStateByName(row.kind);
        if (!IsPresent(state)) {
            // A hidden kind does not advance slot, so the kinds after it close up without a gap.
            pPanel->ShowWindow(SW_HIDE);
            continue;
        }
        // Only an active endpoint gets an enabled entry; disabled, unplugged and not present ones
        // are shown but cannot be used.
        pPanel->EnableWindow(state == 1, FALSE);
        pPanel->ShowWindow(SW_SHOW);
        pPanel->MoveWindow(&slot, FALSE);
        OffsetTo(slot, slot.top + pitch);
    }
}

// Checks the menu button of the driver's current kind. A name that matches no row leaves the
// selection as it is.
void CPanelDeviceListHandler::SelectCurrentDevice() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    const std::wstring current = pDriver->GetCurrentTypeName();
    for (const DeviceKindRow& row : kDeviceKindTable) {
        if (current == row.kind) {
            if (auto* pButton = dynamic_cast<CxSkinRadioButton*>(FindControl(row.menuButton))) {
                pButton->CheckInGroup(TRUE);
            }
            return;
        }
    }
}

void CPanelDeviceListHandler::SelectLEDLight() {
    if (auto* pButton = dynamic_cast<CxSkinRadioButton*>(FindControl(kDeviceKindTable[15].menuButton))) {
        pButton->CheckInGroup(TRUE);
    }
}

void CPanelDeviceListHandler::UpdateDefaultDevices(BOOL bRedraw) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    // The render default is compared only with output rows and the capture default only with input
    // rows, so each half can have its own mark. Rows before the match are unchecked and the loop
    // stops at the match, not visiting the rows after it. An empty name matches nothing, which
    // clears the marks of the whole half.
    const std::wstring halves[2] = {pDriver->GetDefaultRenderTypeName(), pDriver->GetDefaultCaptureTypeName()};
    for (int half = 0; half < 2; ++half) {
        const int first = half == 0 ? 0 : kFirstInputKind;
        const int last = half == 0 ? kFirstInputKind : kDeviceKindCount;
        for (int i = first; i < last; ++i) {
            CxSkinCtrl* pCtrl = FindControl(kDeviceKindTable[i].defaultButton);
            if (pCtrl == nullptr) {
                continue;
            }
            if (!halves[half].empty() && halves[half] == kDeviceKindTable[i].kind) {
                if (auto* pRadio = dynamic_cast<CxSkinRadioButton*>(pCtrl)) {
                    pRadio->CheckInGroup(bRedraw);
                }
                break;
            }
            if (auto* pButton = dynamic_cast<IxSkinButton*>(pCtrl); pButton != nullptr && pButton->GetCheck()) {
                pButton->SetCheck(FALSE, bRedraw);
            }
        }
    }
}

void CPanelDeviceListHandler::UpdateDeviceToolTips() {
    const std::wstring device = theApp.m_pSetting != nullptr ? theApp.m_pSetting->m_strAudioDevice : std::wstring();
    for (const DeviceKindRow& row : kDeviceKindTable) {
        CxSkinCtrl* pPanel = FindControl(row.panel);
        if (pPanel == nullptr || !pPanel->IsVisible()) {
            continue;
        }
        auto* pFirst = dynamic_cast<CxSkinCtrl*>(pPanel->GetFirstChild());
        if (pFirst == nullptr) {
            continue;
        }
        const std::wstring& tip = pFirst->GetToolTip();
        // The bracket marks a tip that already carries the device name, so repeated refreshes do
        // not append it again: "Speakers" becomes "Speakers(X)" once and then stays. A tip with a
        // bracket of its own is left alone.
        if (tip.find(L'(') == std::wstring::npos) {
            pFirst->UpdateToolTipText(tip + L"(" + device + L")");
        }
    }
}

void CPanelDeviceListHandler::CloseJackMenu() {
    if (m_pJackMenu == nullptr) {
        return;
    }
    CxSkinMenu* pMenu = m_pJackMenu;
    // The member is cleared before the window is destroyed, so a call that comes back here during
    // DestroyWindow finds null and returns instead of deleting the menu twice.
    m_pJackMenu = nullptr;
    if (pMenu->m_hWnd != nullptr) {
        pMenu->DestroyWindow();
    }
    delete pMenu;
}

// Decides the state of the two scroll arrows; other controls are always enabled. With a range of
// 42, position 0 enables only the down arrow, 42 only the up arrow, and 20 both.
BOOL CPanelDeviceListHandler::IsControlEnabled(const std::wstring& name) {
    const BOOL bUp = name == kScrollUp;
    if (!bUp && name != kScrollDown) {
        return TRUE;
    }
    auto* pList = dynamic_cast<IxSkinPanel*>(FindControl(kIconList));
    if (pList == nullptr) {
        return TRUE;
    }
    const int pos = pList->GetScrollPos(TRUE);
    return bUp ? pos != 0 : pos < pList->GetScrollRange(TRUE);
}

void CPanelDeviceListHandler::UpdateScrollButtons(BOOL bRedraw) {
    UpdateControlEnable(kScrollUp, bRedraw);
    UpdateControlEnable(kScrollDown, bRedraw);
}

// The arguments are not needed, because the arrow states are worked out again from the list's
// current position.
void CPanelDeviceListHandler::OnPanelScroll(BOOL, int) { UpdateScrollButtons(TRUE); }

void CPanelDeviceListHandler::RefreshMainWindow() {
    if (IMainHandler* pMain = MainOf(*this)) {
        pMain->RefreshSidePanel();
    }
}

BOOL CPanelDeviceListHandler::OnButtonClick(const std::wstring& name) {
    if (name == kScrollUp || name == kScrollDown) {
        if (auto* pList = dynamic_cast<IxSkinPanel*>(FindControl(kIconList))) {
            if (name == kScrollUp) {
                pList->ScrollPageBack(TRUE);
            } else {
                pList->ScrollPageForward(TRUE);
            }
            UpdateScrollButtons(TRUE);
        }
        RefreshMainWindow();
        return TRUE;
    }
    for (int i = 0; i < kDeviceKindCount; ++i) {
        const DeviceKindRow& row = kDeviceKindTable[i];
        // Both buttons of an entry select the device. partner is the one that was not clicked; it
        // has to be checked as well so that the two show the same kind.
        const wchar_t* partner = nullptr;
        if (name == row.menuButton) {
            partner = row.defaultButton;
        } else if (name == row.defaultButton) {
            partner = row.menuButton;
        } else {
            continue;
        }
        SelectDeviceKind(row.kind, partner, i < kFirstInputKind);
        RefreshMainWindow();
        return TRUE;
    }
    return FALSE;
}

// Sets the default endpoint first, then brings the partner button and the main window's page in
// line with it. Without a driver the buttons still change, but only the LED page can be opened.
void CPanelDeviceListHandler::SelectDeviceKind(const std::wstring& kind, const std::wstring& partner, BOOL bOutput) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver != nullptr) {
        if (bOutput) {
            pDriver->SetDefaultRenderEndpoint(kind);
            pDriver->ApplyListenToDeviceSettings();
        } else {
            pDriver->SetDefaultCaptureEndpoint(kind);
        }
    }
    if (auto* pPartner = dynamic_cast<CxSkinRadioButton*>(FindControl(partner))) {
        pPartner->CheckInGroup(FALSE);
    }
    if (IMainHandler* pMain = MainOf(*this)) {
        // The LED page has a fixed name; for other kinds the page name is the endpoint's display
        // name, which only the driver can supply.
        if (kind == kLedKind) {
            pMain->SwitchDevicePage(kLedPage, FALSE);
        } else if (pDriver != nullptr) {
            pMain->SwitchDevicePage(pDriver->GetEndpointDisplayName(kind), FALSE);
        }
    }
    InvalidateOwner();
}

// Only the menu buttons open a jack menu; for any other name, default buttons included, the click
// is reported as not handled.
BOOL CPanelDeviceListHandler::OnButtonRClick(const std::wstring& name) {
    for (const DeviceKindRow& row : kDeviceKindTable) {
        if (name == row.menuButton) {
            OpenJackMenu(name);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CPanelDeviceListHandler::OnButtonDblClick(const std::wstring& name) { return OnButtonRClick(name); }

// Builds a fresh menu for each opening: attach the handler, create the window, load the skin,
// prune the items, then show it. The button name is also the file name, so MenuHeadset loads
// MenuHeadset.dvl; no separator is inserted after the skin folder.
void CPanelDeviceListHandler::OpenJackMenu(const std::wstring& buttonName) {
    CloseJackMenu();
    if (m_pOwner == nullptr) {
        return;
    }
    CWnd* pMainWnd = m_pOwner->GetOwnerWnd();
    m_pJackMenu = new CxSkinMenu;
    IAppServices* pServices = GetAppServices();
    IHandler* pHandler = pServices != nullptr ? pServices->CreateHandlerByName(L"PanelJackMenu") : nullptr;
    if (pHandler != nullptr) {
        pHandler->Attach(m_pOwner->GetRootLayer());
        m_pJackMenu->SetHandler(pHandler);
    }
    m_pJackMenu->SetReleaseLayersOnFinalDestroy(TRUE);
    BOOL bLoaded = FALSE;
    if (m_pJackMenu->Create(IDD_UI_DIALOG, pMainWnd)) {
        IDvlController* pController = pServices != nullptr ? pServices->GetSkinController() : nullptr;
        const std::wstring path = (pServices != nullptr ? pServices->GetSkinFolder() : std::wstring()) + buttonName +
                                  L".dvl";
        bLoaded = pController != nullptr &&
                  pController->Load(path.c_str(), static_cast<CxSkinObject*>(m_pJackMenu), nullptr) != 0;
    } else if (pHandler != nullptr) {
        // Without a window the dialog never releases its handler.
        m_pJackMenu->SetHandler(nullptr);
        pHandler->Release();
    }
    // Reached both when the window could not be created and when the skin did not load. The
    // half-built menu is deleted, so m_pJackMenu does not keep pointing to an unusable one.
    if (!bLoaded) {
        CloseJackMenu();
        return;
    }
    if (theApp.m_pSetting != nullptr) {
        m_pJackMenu->SetOpacity(static_cast<UINT>(theApp.m_pSetting->m_nUITransparent), FALSE);
    }
    PruneJackMenu();
    CxSkinCtrl* pButton = FindControl(buttonName);
    RECT rc{};
    if (pButton != nullptr) {
        pButton->GetRectInWindow(&rc);
    }
    // The menu opens at the centre of the button: a rectangle from (10, 20) to (50, 40) gives (30,
    // 30), then converted to screen coordinates. If the button is not found, the point is the
    // client origin of the main window.
    POINT pt{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    CWnd* pButtonWnd = pButton != nullptr ? pButton->GetOwnerWnd() : pMainWnd;
    if (pButtonWnd != nullptr && pButtonWnd->m_hWnd != nullptr) {
        ::ClientToScreen(pButtonWnd->m_hWnd, &pt);
    }
    m_pJackMenu->TrackPopupMenu(pt.x, pt.y);
}

// Drops the items the driver does not support, before the menu is shown. The two effects items
// stay whatever the driver says, and without a driver they are the only ones that can remain.
void CPanelDeviceListHandler::PruneJackMenu() {
    IDriverInstance* pDriver = GetDriverInstance();
    int index = 0;
    while (IxSkinMenuItem* pItem = m_pJackMenu->GetItem(index)) {
        const std::wstring name = pItem->GetName();
        bool keep = pDriver != nullptr && pDriver->IsFeatureSupported(name) != 0;
        for (const wchar_t* suite : kEffectsSuiteItems) {
            keep = keep || name == suite;
        }
        if (keep) {
            // The index moves on only past a kept item, since removal brings the next item to the
            // same index. With A, B, C and B unsupported, B goes at index 1 and C is then examined
            // at index 1.
            ++index;
        } else {
            m_pJackMenu->RemoveItem(index);
        }
    }
}

CPanelJackMenuHandler::CPanelJackMenuHandler() { m_strName = L"PanelJackMenuHandler"; }

// Turns the main window's tooltips off while the menu is open and on again when it closes.
void CPanelJackMenuHandler::OnMenuShow(const std::wstring&, BOOL bShow) {
    if (IMainHandler* pMain = MainOf(*this)) {
        pMain->EnableMainToolTips(!bShow);
    }
}

void CPanelJackMenuHandler::OnMenuCommand(const std::wstring&, int, const std::wstring& itemName) {
    if (itemName.empty()) {
        return; // dismissed without a choice
    }
    if (IMainHandler* pMain = MainOf(*this)) {
        // The item name serves as the page name here, and PruneJackMenu passes the same name to
        // the driver as a feature name, so renaming an item in the skin affects both.
        pMain->SwitchDevicePage(itemName, FALSE);
    }
}
