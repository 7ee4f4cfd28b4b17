/*
 * Links a handler to the layer tree it serves, the device and the window's message queue. Controls
 * are looked up by name under the owner at each use, so a control missing from a page's document
 * is simply passed over. Device writes funnel into WriteAllOrShowDevice, and the single-value and
 * switch helpers only build its two callbacks. Calls from other threads are stored in a locked
 * registry under a ticket; the message carries just that number, and RunPostedHandlerCall redeems
 * it. Construction enters a handler in the registry and destruction removes it with its pending
 * calls.
 */
#include "BaseHandler.h"

#include "UIDialog.h"
#include "VeltraneApp.h"
#include "UIMessages.h"
#include "resource.h"

#include "pages/endpoints/PageControls.h"

#include "skin/CriticalLock.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinMenu.h"
#include "skin/SkinTextBox.h"

#include <map>
#include <unordered_set>
#include <utility>

// OnMenuCommand compares these with the item names the menu reports, so they must match the names
// used in the menu document.
const wchar_t* const kTextBoxEditCommands[5] = {L"TextBox_Cut", L"TextBox_Copy", L"TextBox_Paste", L"TextBox_Delete",
                                                L"TextBox_SelectAll"};

namespace {

// Live handlers and the calls posted for them, shared by every thread.
struct HandlerRegistry {
    // Guards all three members below; hold it for every access to them.
    CCriticalLock lock;
    std::unordered_set<const IHandler*> live;
    struct Call {
        IHandler* handler = nullptr;
        std::function<void(IHandler*)> run;
    };
    std::map<WPARAM, Call> posted;
    // Incremented before use, so the first ticket is 1.
    WPARAM nextTicket = 0;
};

// Never destroyed, so that a handler released during the process's exit still finds it.
HandlerRegistry& Registry() {
    static HandlerRegistry* registry = new HandlerRegistry;
    return *registry;
}

// A control's own name is tested before its children, and a container's children before its next
// sibling. With container A holding B, followed by another B, the nested B is found.
CxSkinCtrl* FindIn(CLayerWnd* pLayer, const std::wstring& name) {
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        if (!pChild->IsKindOf(RUNTIME_CLASS(CxSkinCtrl))) {
            continue;
        }
        auto* pCtrl = static_cast<CxSkinCtrl*>(pChild);
        if (pCtrl->GetName() == name) {
            return pCtrl;
        }
        if (pCtrl->IsContainer()) {
            if (CxSkinCtrl* pFound = FindIn(pCtrl, name)) {
                return pFound;
            }
        }
    }
    return nullptr;
}

// The worker of StopSpeakerTest: its own handle of the event, so a late finish signals only
// the event of its own call.
struct StopWork {
    ISpeakerTestControl* sequencer;
    HANDLE event;
};

// Owns the work item and its event handle and releases both. The sequencer is only borrowed and
// must outlive the thread.
UINT __cdecl StopSpeakerTestWorker(LPVOID pParam) {
    auto* work = static_cast<StopWork*>(pParam);
    work->sequencer->Stop(FALSE);
    ::SetEvent(work->event);
    ::CloseHandle(work->event);
    delete work;
    return 0;
}

} // namespace

CBaseHandler::CBaseHandler() {
    HandlerRegistry& r = Registry();
    CCriticalLockGuard guard(r.lock);
    // The set holds IHandler pointers, so the cast fixes which base address is stored and later
    // compared.
    r.live.insert(static_cast<IHandler*>(this));
}

CBaseHandler::~CBaseHandler() {
    {
        // Leaving the live set and dropping the pending calls happen under one lock, so
        // PostHandlerCall can't add a call between the two. The lock is released before the menu
        // window is destroyed.
        HandlerRegistry& r = Registry();
        CCriticalLockGuard guard(r.lock);
        r.live.erase(static_cast<IHandler*>(this));
        for (auto it = r.posted.begin(); it != r.posted.end();) {
            it = it->second.handler == this ? r.posted.erase(it) : std::next(it);
        }
    }
    DestroyTextBoxMenu();
}

// The pointer is only compared, not followed, so one to a destroyed handler may be passed.
BOOL CBaseHandler::IsLiveHandler(const IHandler* pHandler) {
    HandlerRegistry& r = Registry();
    CCriticalLockGuard guard(r.lock);
    return r.live.count(pHandler) != 0;
}

void CBaseHandler::DestroyTextBoxMenu() {
    if (m_pTextBoxMenu == nullptr) {
        return;
    }
    CxSkinMenu* pMenu = m_pTextBoxMenu;
    // Cleared before the window goes, so that a call arriving during DestroyWindow finds no menu
    // and can't delete it twice.
    m_pTextBoxMenu = nullptr;
    // A menu whose Create failed or was never reached has no window, but the object still has to
    // be deleted.
    if (pMenu->m_hWnd != nullptr) {
        pMenu->DestroyWindow();
    }
    delete pMenu;
}

CxSkinCtrl* CBaseHandler::FindControl(const std::wstring& name) const {
    return m_pOwner != nullptr ? FindIn(m_pOwner, name) : nullptr;
}

IDriverInstance* CBaseHandler::GetDriverInstance() { return theApp.m_pDriverInstance; }

IHandler* CBaseHandler::GetMainHandler() const {
    if (m_pOwner == nullptr) {
        return nullptr;
    }
    CLayerWnd* pRoot = m_pOwner->GetRootLayer();
    if (pRoot == nullptr || pRoot->GetOwnerWnd() == nullptr) {
        return nullptr;
    }
    CxSkinObject* pObject = CxSkinObject::FromLayer(pRoot);
    return pObject != nullptr ? pObject->GetHandler() : nullptr;
}

void CBaseHandler::ShowMainContent(BOOL bShown) {
    if (CxSkinCtrl* pMain = FindControl(L"MainContent")) {
        pMain->SetVisible(bShown, FALSE);
    }
    if (CxSkinCtrl* pWarning = FindControl(L"WarningContent")) {
        pWarning->SetVisible(!bShown, FALSE);
    }
}

void CBaseHandler::ShowGreyContent(BOOL bWarning) {
    if (CxSkinCtrl* pGrey = FindControl(L"GreyMainContent")) {
        pGrey->EnableLayer(!bWarning);
    }
    if (CxSkinCtrl* pWarning = FindControl(L"WarningContent")) {
        pWarning->SetVisible(bWarning, FALSE);
    }
}

void CBaseHandler::UpdateControlEnable(const std::wstring& name, BOOL bRedraw) {
    if (CxSkinCtrl* pCtrl = FindControl(name)) {
        // IsControlEnabled is virtual, so the derived page decides; the base answers TRUE for each
        // name.
        pCtrl->EnableWindow(IsControlEnabled(name), bRedraw);
    }
}

void CBaseHandler::PostOpenSettingPage() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || m_pOwner == nullptr) {
        return;
    }
    // The type comes from this handler's own name here, whereas PostOpenSurroundPage takes it from
    // the endpoint the driver reports as current.
    m_pOwner->PostMessage(UWM_OPEN_SETTING_PAGE, static_cast<WPARAM>(pDriver->GetEndpointTypeByPrefix(m_strName)), 0);
}

void CBaseHandler::PostOpenSurroundPage() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr || m_pOwner == nullptr) {
        return;
    }
    const int type = pDriver->GetEndpointTypeByPrefix(pDriver->GetCurrentTypeName());
    m_pOwner->PostMessage(UWM_OPEN_SURROUND_PAGE, static_cast<WPARAM>(type), 0);
}

std::wstring CBaseHandler::TranslateText(const std::wstring& text, BOOL bForward) {
    return bForward ? theApp.GetLanguageText(text) : theApp.FindLanguageKey(text);
}

// For a language change the reverse pass must run while the old dictionary is loaded and the
// forward pass after the new one is: "ml_Main_Info" becomes its text, then the key again, then the
// new text.
void CBaseHandler::ReapplyLanguageTexts(CLayerWnd* pLayer, BOOL bForward) {
    if (pLayer == nullptr) {
        return;
    }
    for (int i = 0; i < pLayer->GetChildCount(); ++i) {
        CLayerWnd* pChild = pLayer->GetChild(i);
        if (!pChild->IsKindOf(RUNTIME_CLASS(CxSkinCtrl))) {
            continue;
        }
        auto* pCtrl = static_cast<CxSkinCtrl*>(pChild);
        // A container is only descended into; its own text and tooltip stay untouched.
        if (pCtrl->IsContainer()) {
            ReapplyLanguageTexts(pCtrl, bForward);
            continue;
        }
        if (!pCtrl->GetText().empty()) {
            const std::wstring t = TranslateText(pCtrl->GetText(), bForward);
            // A text without a match, such as one that never came from the dictionary, is kept as
            // it is.
            if (!t.empty()) {
                pCtrl->SetText(t);
                // After a reverse pass the control holds a key, so its size is adjusted only for
                // real texts.
                if (bForward && pCtrl->IsFitToText()) {
                    pCtrl->FitToText();
                }
            }
        }
        // The tooltip's key is kept apart from the shown text, so this needs no reverse pass.
        if (bForward && !pCtrl->GetToolTipKey().empty()) {
            const std::wstring shown = ResolveLanguageText(pCtrl->GetToolTipKey());
            pCtrl->UpdateToolTipText(shown);
            pCtrl->SetToolTip(shown);
        }
        // The checked-state tooltip has no separate key, so it is translated in both directions
        // like the text. The displayed tooltip changes only if the button is checked at the
        // moment.
        if (auto* pButton = dynamic_cast<CxSkinButton*>(pCtrl); pButton != nullptr && !pButton->GetCheckToolTip().empty()) {
            const std::wstring t = TranslateText(pButton->GetCheckToolTip(), bForward);
            if (!t.empty()) {
                pButton->SetCheckToolTip(t);
                if (bForward && pButton->GetCheck()) {
                    pButton->UpdateToolTipText(t);
                }
            }
        }
    }
}

BOOL CBaseHandler::OnCaretTimer(const std::wstring& name) {
    CxSkinCtrl* pBox = FindControl(name);
    if (pBox == nullptr) {
        return FALSE;
    }
    // The pointer is converted to CLayerWnd* before it becomes a number, so the receiver has to
    // cast back to exactly that type. A control was found, so m_pOwner can't be null.
    m_pOwner->PostMessage(UWM_REDRAW_TEXTBOX, reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(pBox)), 0);
    return TRUE;
}

// Each outcome returns FALSE. The new menu stays in m_pTextBoxMenu even after an early return and
// is freed by the next call or by the destructor.
BOOL CBaseHandler::OnTextBoxMenu(const std::wstring& name) {
    DestroyTextBoxMenu();
    m_pTextBoxMenu = new CxSkinMenu;
    auto* pBox = dynamic_cast<CxSkinTextBox*>(FindControl(name));
    if (pBox == nullptr) {
        return FALSE;
    }
    pBox->SetFocus();
    pBox->KillFocus();

    CWnd* pOwnerWnd = m_pOwner->GetOwnerWnd();
    // Routes the menu's reports to this handler, where OnMenuCommand carries them out.
    m_pTextBoxMenu->SetFallbackListener(this);
    m_pTextBoxMenu->SetReleaseLayersOnFinalDestroy(TRUE);
    if (!m_pTextBoxMenu->Create(IDD_UI_DIALOG, pOwnerWnd)) {
        return FALSE;
    }
    // The document is loaded before the EnableItem calls below, which address its items by name.
    if (theApp.m_pSkinController != nullptr) {
        const std::wstring path = theApp.m_strSkinFolder + kTextBoxMenuDocument;
        theApp.m_pSkinController->Load(path.c_str(), static_cast<CxSkinObject*>(m_pTextBoxMenu), nullptr);
    }
    if (theApp.m_pSetting != nullptr) {
        m_pTextBoxMenu->SetOpacity(static_cast<UINT>(theApp.m_pSetting->m_nUITransparent), FALSE);
    }
    if (!pBox->CanPaste()) {
        m_pTextBoxMenu->EnableItem(L"TextBox_Paste", FALSE);
    }
    if (!pBox->HasSelection()) {
        m_pTextBoxMenu->EnableItem(L"TextBox_Cut", FALSE);
        m_pTextBoxMenu->EnableItem(L"TextBox_Copy", FALSE);
    }
    // Named before it shows, so that every report of this showing carries the box's name.
    m_strMenuTarget = name;
    m_pTextBoxMenu->SetName(name.c_str());
    RECT inWindow{};
    pBox->GetRectInWindow(&inWindow);
    // The menu point is relative to the box: a box at 100,40 with the point 5,20 gives 105,60 in
    // the window, which is then converted to screen coordinates.
    const POINT menuPoint = pBox->GetMenuPoint();
    POINT pt{inWindow.left + menuPoint.x, inWindow.top + menuPoint.y};
    if (pOwnerWnd != nullptr && pOwnerWnd->m_hWnd != nullptr) {
        ::ClientToScreen(pOwnerWnd->m_hWnd, &pt);
    }
    m_pTextBoxMenu->TrackPopupMenu(pt.x, pt.y);
    return FALSE;
}

void CBaseHandler::OnMenuCommand(const std::wstring& menuName, int nItemId, const std::wstring& itemName) {
    // The menu was given the box's name, so a report from a different menu, or one after the
    // target was cleared, is ignored.
    if (m_strMenuTarget.empty() || menuName != m_strMenuTarget) {
        return;
    }
    if (auto* pBox = dynamic_cast<CxSkinTextBox*>(FindControl(m_strMenuTarget))) {
        // An id of 0 with an empty name means that no item was chosen; the box then gets its focus
        // loss instead of a command.
        if (nItemId != 0 || !itemName.empty()) {
            for (const wchar_t* command : kTextBoxEditCommands) {
                if (itemName == command) {
                    pBox->ExecuteEditCommand(itemName);
                    break;
                }
            }
        } else {
            pBox->OnKillFocus();
        }
    }
    // One report ends the showing; OnTextBoxMenu sets the target again.
    m_strMenuTarget.clear();
}

void CBaseHandler::StopSpeakerTest(BOOL bKeepListener) {
    auto* pHost = dynamic_cast<ISpeakerTestHost*>(GetMainHandler());
    ISpeakerTestControl* pSequencer = pHost != nullptr ? pHost->GetSpeakerTest() : nullptr;
    if (pSequencer == nullptr || !pSequencer->IsPlaying()) {
        return;
    }
    // Must come before Stop, or the page would still hear of the stop.
    if (!bKeepListener) {
        pSequencer->ClearListener();
    }
    if (m_hWorkerEvent == nullptr) {
        // Manual-reset and initially unsignalled, so the wait succeeds even if the worker finishes
        // before it begins.
        m_hWorkerEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    HANDLE hWorkerCopy = nullptr;
    if (m_hWorkerEvent == nullptr ||
        !::DuplicateHandle(::GetCurrentProcess(), m_hWorkerEvent, ::GetCurrentProcess(), &hWorkerCopy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        // Without an event to wait on the stop runs here, as a direct call.
        pSequencer->Stop(FALSE);
    } else {
        auto* work = new StopWork{pSequencer, hWorkerCopy};
        // Once the thread has started, the work item and the duplicated handle belong to it. If it
        // can't start, both are released here and the stop runs directly.
        if (AfxBeginThread(&StopSpeakerTestWorker, work) == nullptr) {
            ::CloseHandle(hWorkerCopy);
            delete work;
            pSequencer->Stop(FALSE);
        } else {
            ::WaitForSingleObject(m_hWorkerEvent, kSpeakerTestStopWaitMs);
        }
    }
    // Reached after a timeout too. The worker may still be running then, but it signals its own
    // duplicate, and the next call creates a fresh event.
    if (m_hWorkerEvent != nullptr) {
        ::CloseHandle(m_hWorkerEvent);
        m_hWorkerEvent = nullptr;
    }
}

// Results 0, 5 and 7 fill pResults with all three and return 5. An empty list returns 0 without
// calling show.
int CBaseHandler::WriteAllOrShowDevice(const std::vector<DeviceWrite>& writes, const ShowDeviceState& show,
                                       std::vector<int>* pResults, BOOL bRedraw) {
    int first = 0;
    if (pResults != nullptr) {
        pResults->clear();
    }
    for (const DeviceWrite& write : writes) {
        // Without a driver each write counts as -1 and is not called, which is why the write
        // callbacks can use GetDriverInstance() unchecked.
        const int result = GetDriverInstance() != nullptr ? write() : -1;
        if (first == 0) {
            first = result;
        }
        if (pResults != nullptr) {
            pResults->push_back(result);
        }
    }
    // Runs once, after the last write, so show sees the state left by the whole series and not by
    // a part of it.
    if (first != 0) {
        if (show) {
            show(bRedraw);
        }
        if (bRedraw) {
            InvalidateOwner();
        }
    }
    return first;
}

int CBaseHandler::WriteOrShowDevice(const wchar_t* control, int32_t value, int32_t before, const ShowDeviceValue& show,
                                    BOOL bRedraw) {
    return WriteOrShowDevice(control, ValueType::Int, value, before, show, bRedraw);
}

int CBaseHandler::WriteOrShowDevice(const wchar_t* control, uint32_t type, int32_t value, int32_t before,
                                    const ShowDeviceValue& show, BOOL bRedraw) {
    // The write keeps its own copy of the value and passes that copy's address with its size of 4
    // bytes. The second callback can capture by reference because it runs before this call
    // returns.
    return WriteAllOrShowDevice(
        {[control, type, value] {
            return GetDriverInstance()->SetControl(control, &value, type, 4, nullptr, 0, 0);
        }},
        [&](BOOL bShowRedraw) {
            show(page_controls::ShownAfterRefusal(GetDriverInstance(), control, before, type), bShowRedraw);
        },
        nullptr, bRedraw);
}

int CBaseHandler::WriteFloatOrShowDevice(const wchar_t* control, float value, float before,
                                         const ShowDeviceFloat& show, BOOL bRedraw) {
    return WriteAllOrShowDevice(
        {[control, value] {
            // The float's own 4 bytes are passed under the float type, with no conversion to an
            // integer.
            return GetDriverInstance()->SetControl(control, &value, ValueType::Float, 4, nullptr, 0, 0);
        }},
        [&](BOOL bShowRedraw) {
            show(page_controls::ShownFloatAfterRefusal(GetDriverInstance(), control, before), bShowRedraw);
        },
        nullptr, bRedraw);
}

int32_t CBaseHandler::ShownInt(const wchar_t* control, int32_t fallback) {
    return page_controls::CachedInt(GetDriverInstance(), control, fallback);
}

int CBaseHandler::FlipSwitchOrShowDevice(const wchar_t* control, uint32_t& field, const ShowDeviceValue& show,
                                         BOOL bRedraw) {
    // Any value but 0 is treated as 1, so a field of 2 writes 0 and, once accepted, becomes 0.
    const int32_t before = field != 0 ? 1 : 0;
    const int result = WriteOrShowDevice(control, before == 0 ? 1 : 0, before,
                                         [&field, &show](int32_t device, BOOL bShowRedraw) {
                                             // The field is updated before show runs, so show can
                                             // already rely on it.
                                             field = static_cast<uint32_t>(device);
                                             show(device, bShowRedraw);
                                         },
                                         bRedraw);
    if (result == 0) {
        field = before == 0 ? 1 : 0;
    }
    return result;
}

int CBaseHandler::FlipSwitchOrShowDevice(const wchar_t* control, const ShowDeviceValue& show, int32_t* pWritten,
                                         SwitchOn on, BOOL bRedraw) {
    // Two readings with different uses: the cached value is what the page falls back to after a
    // refusal, the live one decides the direction. With 1 cached and 0 live, 1 is written.
    const int32_t before = ShownInt(control);
    int32_t live = 0;
    if (page_controls::GetInt(GetDriverInstance(), control, live) != 0) {
        live = 0;
    }
    // A live value of 2 is on for NonZero, so 0 is written, but off for OnlyOne, so 1 is written.
    const bool bOn = on == SwitchOn::OnlyOne ? live == 1 : live != 0;
    const int32_t next = bOn ? 0 : 1;
    // Filled before the write, so it holds the attempted value after a refusal as well; the return
    // value tells whether it was taken.
    if (pWritten != nullptr) {
        *pWritten = next;
    }
    return WriteOrShowDevice(control, next, before, show, bRedraw);
}

void CBaseHandler::EndOwnerDialog(int nResult) {
    // An owner that belongs to no such dialog leaves nothing to end.
    if (CUIDialog* pDialog = UIDialogOfLayer(m_pOwner)) {
        pDialog->EndDialog(nResult);
    }
}

void CBaseHandler::InvalidateOwner() {
    if (m_pOwner != nullptr) {
        m_pOwner->Invalidate(TRUE);
    }
}

BOOL PostHandlerCall(HWND hWnd, IHandler* pHandler, std::function<void(IHandler*)> call) {
    if (hWnd == nullptr || pHandler == nullptr || !call) {
        return FALSE;
    }
    HandlerRegistry& r = Registry();
    WPARAM ticket = 0;
    {
        CCriticalLockGuard guard(r.lock);
        // The live test and the insertion share one lock; otherwise the handler could be destroyed
        // in between and leave a call behind for a dead pointer.
        if (r.live.count(pHandler) == 0) {
            return FALSE;
        }
        ticket = ++r.nextTicket;
        r.posted.emplace(ticket, HandlerRegistry::Call{pHandler, std::move(call)});
    }
    // The call is stored before the message is posted, so the receiver finds it however soon it
    // runs. If posting fails, the entry is taken out again, as no message would ever redeem it.
    if (!::PostMessageW(hWnd, UWM_HANDLER_CALL, ticket, 0)) {
        CCriticalLockGuard guard(r.lock);
        r.posted.erase(ticket);
        return FALSE;
    }
    return TRUE;
}

BOOL RunPostedHandlerCall(WPARAM ticket) {
    HandlerRegistry& r = Registry();
    HandlerRegistry::Call call;
    {
        CCriticalLockGuard guard(r.lock);
        auto it = r.posted.find(ticket);
        // The ticket is unknown when the handler's destructor has dropped the call or when it was
        // already redeemed.
        if (it == r.posted.end()) {
            return FALSE;
        }
        // Moved out and erased under the lock, so a ticket runs at most once. The call itself runs
        // after the lock is released, so other threads can post meanwhile.
        call = std::move(it->second);
        r.posted.erase(it);
    }
    // Handlers are destroyed on this thread only, so the one found above is still alive.
    call.run(call.handler);
    return TRUE;
}
