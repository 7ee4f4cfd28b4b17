// CPanelProfileHandler: construction, the list of entries with its layout and scrolling, the
// entry buttons and the mark.
#include "PanelProfileHandler.h"

#include "IMainHandler.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/DvlContainers.h"
#include "markup/DvlController.h"
#include "markup/DvlObject.h"
#include "profiles/ProfileFiles.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinPanel.h"

#include <shlobj.h>

namespace {

// The output endpoint types whose user profile folders the list reads, in this order.
constexpr uint32_t kUserProfileTypes[] = {EndpointType::Speaker,        EndpointType::HeadPhone,
                                          EndpointType::SPDIFOut,       EndpointType::SpeakerQuarter,
                                          EndpointType::Headset,        EndpointType::DesktopSpeaker,
                                          EndpointType::FrontHeadPhone};

// GetInstallFolder must end with a separator, since the subfolder name is appended directly.
// Without application services the result is an empty string, not a failure.
std::wstring BuiltInProfileFolder() {
    IAppServices* pApp = GetAppServices();
    return pApp != nullptr ? pApp->GetInstallFolder() + L"profile\\" : std::wstring();
}

std::wstring DataFolder() {
    IAppServices* pApp = GetAppServices();
    return pApp != nullptr ? pApp->GetDataFolder() : std::wstring();
}

} // namespace

// Fourteen single-bit masks, 1 to 8192, each once. 1024 comes third, out of numeric order, so
// PrimeValueCache reads that endpoint type before the one of bit 4.
const uint32_t kProfileMaskBitOrder[14] = {1, 2, 1024, 4, 8, 16, 32, 64, 128, 256, 512, 2048, 4096, 8192};

// A context holds one reference to its tree and gives it back here. Code that fills ProfileTree
// must therefore leave it a reference of its own.
ProfileMatchContext::~ProfileMatchContext() {
    if (ProfileTree != nullptr) {
        ProfileTree->Release();
    }
}

CPanelProfileHandler::CPanelProfileHandler() {
    m_strName = L"PanelProfile";
    BuildControlMap();
}

CPanelProfileHandler::~CPanelProfileHandler() {
    // The store must not call back into a panel that is gone.
    if (IProfileController* store = GetProfileController()) {
        store->SetListener(nullptr);
    }
}

// The pointer is borrowed and ends with the map entry, for example in DeleteContext. Callers must
// allow for null: Refresh counts a visible entry without a context as shown, and
// UpdateProfileSelection keeps a selection that has none.
const ProfileMatchContext* CPanelProfileHandler::GetContext(const std::wstring& key) const {
    auto found = m_ProfileEntries.find(key);
    return found != m_ProfileEntries.end() ? found->second.get() : nullptr;
}

CxSkinCtrl* CPanelProfileHandler::EntryControl(const std::wstring& key) const {
    auto found = m_EntryControls.find(key);
    return found != m_EntryControls.end() ? found->second : nullptr;
}

// Drops only the context. The control stays in m_EntryControls, and the next ArrangeProfileList
// hides it because PlaceProfileEntry finds no context under its name.
void CPanelProfileHandler::DeleteContext(const std::wstring& key) {
    m_ProfileEntries.erase(key);
}

IxSkinPanel* CPanelProfileHandler::ProfileList() const {
    return dynamic_cast<IxSkinPanel*>(FindControl(L"PanelProfileList"));
}

IMainHandler* CPanelProfileHandler::MainHandler() const {
    return dynamic_cast<IMainHandler*>(GetMainHandler());
}

void CPanelProfileHandler::BuildProfileList(IxSkinObject* pParent, const RECT* pPlacement) {
    // A nested call made while entries are loading, for instance through Refresh, ends here and
    // leaves the stored parent and placement alone.
    if (m_bBuildingList) {
        return;
    }
    // Parent and placement are stored before the checks below, so that Refresh can repeat the call
    // with them once a driver with at least one endpoint exists. A null placement keeps the one
    // stored earlier, but a null parent overwrites the stored parent.
    m_pDeferredParent = pParent;
    if (pPlacement != nullptr) {
        m_rcDeferredPlacement = *pPlacement;
    }
    IDriverInstance* pDriver = GetDriverInstance();
    if (m_bListBuilt != 0 || pParent == nullptr || pDriver == nullptr || pDriver->GetEndpointCount() < 1) {
        return;
    }
    const std::wstring builtIn = BuiltInProfileFolder();
    const std::wstring data = DataFolder();
    const RECT placement = m_rcDeferredPlacement;
    m_bBuildingList = true;
    LoadProfileEntries(BuiltInProfileEntriesPattern(builtIn), pParent, placement, TRUE, TRUE);
    for (uint32_t type : kUserProfileTypes) {
        const std::wstring name = pDriver->GetEndpointTypeName(type);
        // Only state 0 skips a type here, whereas IsProfileUsable demands state 1. The folder of a
        // type in any other state is still read, though a profile naming that endpoint is then not
        // usable.
        if (pDriver->GetEndpointStateByName(name) == 0) {
            continue;
        }
        const std::wstring folder = UserProfileFolder(data, name);
        ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        LoadProfileEntries(folder + L"*.dvl", pParent, placement, TRUE, FALSE);
    }
    LoadProfileEntries(ProfileFolderEntriesPattern(builtIn), pParent, placement, FALSE, FALSE);
    m_bBuildingList = false;
    PrimeValueCache();
    // Set even if no entry file was found, so later Refresh calls do not read the folders again.
    // The dirty flag and the empty selection make the next UpdateProfileSelection check each
    // profile and search for a match.
    m_bListBuilt = 1;
    m_bAvailabilityDirty = 1;
    m_strSelectedKey.clear();
}

// Reads each supported control once per endpoint type and discards the value; the calls to the
// driver are the whole effect. The driver pointer is not tested here, so a caller must have done
// so, as BuildProfileList does.
void CPanelProfileHandler::PrimeValueCache() {
    IDriverInstance* pDriver = GetDriverInstance();
    for (const ProfileControlRow& row : ProfileControlTable) {
        for (uint32_t bit : kProfileMaskBitOrder) {
            // A row is read for each bit of its mask: with EndpointMask 5, the types of bits 1 and
            // 4 are asked and the other twelve skipped.
            if ((row.EndpointMask & bit) == 0) {
                continue;
            }
            const uint32_t type = MaskBitToEndpointType(bit);
            if (pDriver->IsFeatureSupported(pDriver->GetEndpointTypeName(type) + row.FeaturePage) == 0) {
                continue;
            }
            uint32_t value[2] = {0, 0};
            void* pValue = value;
            if (row.ValueType == ProfileValueType::Int16) {
                pDriver->GetControlByType(type, row.ControlName, &pValue, ValueType::Int, 2, nullptr, 0, 0, 1, 0);
            } else {
                pDriver->GetControlByType(type, row.ControlName, &pValue,
                                          row.ValueType == ProfileValueType::Float ? ValueType::Float : ValueType::Int0,
                                          0, nullptr, 0, 0, 1, 0);
            }
        }
    }
}

// Creates one control per entry file and records it under its key. With bProfileFolder set, the
// key comes from the file path and the matching profile is loaded too; otherwise the key is
// kUserDefineKey and no profile is loaded.
void CPanelProfileHandler::LoadProfileEntries(const std::wstring& pattern, IxSkinObject* pParent,
                                              const RECT& placement, BOOL bProfileFolder, BOOL bBuiltIn) {
    IAppServices* pApp = GetAppServices();
    IDvlController* pController = pApp != nullptr ? pApp->GetSkinController() : nullptr;
    std::vector<std::wstring> files;
    const std::vector<std::wstring> exclusions = ProfileEntryExclusions(BuiltInProfileFolder());
    // The return value is the index of the first file to use. With five files and a result of 2,
    // the loop handles indices 2, 3 and 4.
    const size_t first = EnumerateProfileEntryFiles(files, exclusions, pattern, bProfileFolder);
    for (size_t i = first; i < files.size(); ++i) {
        const std::wstring& file = files[i];
        CxSkinCtrl* pControl = nullptr;
        if (pController != nullptr && pParent != nullptr) {
            if (IDvlObject* pCanvas = CreateDvlCanvasFor(pParent)) {
                pControl = dynamic_cast<CxSkinCtrl*>(pController->Create(file.c_str(), pCanvas, &placement));
                // The canvas is needed only for the Create call, so this reference is given back
                // whether or not a control came out of it.
                pCanvas->Release();
            }
        }
        bool listed = false;
        if (pControl != nullptr) {
            const std::wstring key = bProfileFolder ? MakeProfileKey(file, bBuiltIn) : std::wstring(kUserDefineKey);
            if (key.empty()) {
                // A file without a stem names no profile: its entry is never shown.
                pControl->SetVisible(FALSE, FALSE);
            } else {
                // The name ties the control to its key: PlaceProfileEntry looks up the context by
                // GetName, and OnButtonClick passes the clicked name on to ApplyProfile.
                pControl->SetName(key);
                m_EntryControls.emplace(key, pControl);
                listed = true;
            }
        }
        // An entry whose document made no control gets no profile: never placed, its context would
        // keep "shown" and match every device.
        if (bProfileFolder && listed) {
            const std::wstring profile = GetProfilePathForEntry(file);
            if (!profile.empty()) {
                LoadProfileForEntry(profile, bBuiltIn);
            }
        }
    }
}

void CPanelProfileHandler::LoadProfileForEntry(const std::wstring& profilePath, BOOL bBuiltIn) {
    IProfileController* store = GetProfileController();
    if (store == nullptr) {
        return;
    }
    // The listener has to be in place before Load, which reports the parsed file through it. The
    // loading key is set only around that call, so a callback arriving later would find it empty.
    store->SetListener(this);
    m_strLoadingKey = MakeProfileKey(profilePath, bBuiltIn);
    store->Load(profilePath);
    m_strLoadingKey.clear();
}

// The order matters: entries are placed first, then measured for the scroll range, and only then
// are the arrows set, because IsControlEnabled reads the new range and position. The selection
// comes last, since it depends on the Shown flags set while placing.
void CPanelProfileHandler::Refresh() {
    if (m_bListBuilt == 0) {
        BuildProfileList(m_pDeferredParent, &m_rcDeferredPlacement);
    }
    ArrangeProfileList();
    // The extents of the shown entries: the leftmost and the rightmost.
    RECT first{0, 0, 0, 0};
    RECT last{0, 0, 0, 0};
    bool any = false;
    for (const auto& [key, pControl] : m_EntryControls) {
        const ProfileMatchContext* pContext = GetContext(key);
        if (pControl == nullptr || !pControl->IsVisible() || (pContext != nullptr && pContext->Shown == 0)) {
            continue;
        }
        RECT rect;
        pControl->GetRect(&rect);
        if (!any) {
            first = last = rect;
            any = true;
            continue;
        }
        if (first.left > rect.left) {
            first = rect;
        }
        if (last.left <= rect.left) {
            last = rect;
        }
    }
    if (IxSkinPanel* pList = ProfileList()) {
        RECT list;
        dynamic_cast<CLayerWnd*>(pList)->GetRect(&list);
        const int width = list.right - list.left;
        // The range is the width of the entries beyond the panel. Entries from -50 to 750 in a
        // panel 600 wide give 800 - 600 = 200. Scrolling shifts both ends equally, so the current
        // position does not affect the result.
        pList->SetScrollRange((last.right - first.left) - width, FALSE);
        // When the right end of the last entry lies inside the panel there is nothing more to
        // reveal, so the list returns to its start. With no shown entry last.right is 0, which
        // also leads here.
        if (last.right < width) {
            pList->SetScrollPos(0, FALSE, FALSE);
        }
    }
    for (const wchar_t* name : {L"ScrollLeft", L"ScrollRight"}) {
        if (CxSkinCtrl* pArrow = FindControl(name)) {
            pArrow->EnableWindow(IsControlEnabled(name), FALSE);
        }
    }
    UpdateProfileSelection(FALSE);
    if (m_pOwner != nullptr) {
        m_pOwner->Invalidate(FALSE);
    }
}

void CPanelProfileHandler::ArrangeProfileList() {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pDriver == nullptr) {
        return;
    }
    int page = 0;
    int position = 0;
    if (IxSkinPanel* pList = ProfileList()) {
        page = pList->GetPageSize(FALSE);
        position = pList->GetScrollPos(FALSE);
    }
    // The mask bit of the default render endpoint's type decides which profiles are shown. It is
    // worked out once and passed to both passes.
    const uint32_t bit = EndpointTypeToMaskBit(
        static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(pDriver->GetDefaultRenderTypeName())));
    int index = 0;
    // Built-in profiles first, then the user's, then the entry for settings of no profile.
    for (const auto& [key, pControl] : m_EntryControls) {
        if (pControl != nullptr && key.find(kBuiltInKeyMark) != std::wstring::npos) {
            PlaceProfileEntry(pControl, bit, index, page, position);
        }
    }
    for (const auto& [key, pControl] : m_EntryControls) {
        if (pControl != nullptr && key.find(kBuiltInKeyMark) == std::wstring::npos && key != kUserDefineKey) {
            PlaceProfileEntry(pControl, bit, index, page, position);
        }
    }
    if (CxSkinCtrl* pUserDefine = EntryControl(kUserDefineKey)) {
        RECT rect;
        pUserDefine->GetRect(&rect);
        // This entry takes the slot after the last shown profile without a test of mask or
        // context. After three shown profiles, a page of 200 and position 300 put it at 3 * 200 -
        // 300 = 300.
        pUserDefine->SetPos(index * page - position, rect.top);
    }
}

// Shows the entry in the next slot or hides it. The index grows only for a shown entry, so hidden
// ones leave no gap. ArrangeProfileList has already ruled out a null driver.
void CPanelProfileHandler::PlaceProfileEntry(CxSkinCtrl* pControl, uint32_t bit, int& index, int page,
                                             int position) {
    IDriverInstance* pDriver = GetDriverInstance();
    const BOOL bVisible = pControl->IsEnabled(TRUE) && !pDriver->GetDefaultRenderTypeName().empty();
    pControl->SetVisible(bVisible, FALSE);
    // This exit leaves the context's Shown flag as it was, so Refresh has to ask IsVisible as well
    // to leave the entry out of its measuring.
    if (!bVisible) {
        return;
    }
    auto found = m_ProfileEntries.find(pControl->GetName());
    if (found == m_ProfileEntries.end()) {
        pControl->SetVisible(FALSE, FALSE);
        return;
    }
    ProfileMatchContext& context = *found->second;
    // A profile for bits 1 and 2 has mask 3; on a device of bit 4 the result is 0 and it is
    // hidden. Clearing Shown also makes UpdateProfileSelection search again if this profile was
    // selected.
    if ((context.EndpointMask & bit) == 0) {
        pControl->SetVisible(FALSE, FALSE);
        context.Shown = 0;
        return;
    }
    context.Shown = 1;
    RECT rect;
    pControl->GetRect(&rect);
    // Slots are one page apart and shifted by the scroll position: with page 200 and position 300,
    // indices 0, 1 and 2 land at -300, -100 and 100.
    pControl->SetPos(index * page - position, rect.top);
    ++index;
}

// Walks every profile tree, so it runs only while the dirty flag is set. Code that changes what
// IsProfileUsable depends on must set the flag, or the old Usable values stay.
void CPanelProfileHandler::UpdateEntryAvailability() {
    if (m_bAvailabilityDirty == 0) {
        return;
    }
    for (auto& [key, pContext] : m_ProfileEntries) {
        pContext->Usable = IsProfileUsable(pContext->ProfileTree, key) ? 1 : 0;
        if (CxSkinCtrl* pControl = EntryControl(key)) {
            pControl->EnableWindow(pContext->Usable, FALSE);
        }
    }
    m_bAvailabilityDirty = 0;
}

// Fails at the first endpoint whose state is not 1 or the first unsupported effect feature. A tree
// naming neither is usable, a missing tree is not. Only descendants are examined, not pNode
// itself.
BOOL CPanelProfileHandler::IsProfileUsable(IXmlObject* pNode, const std::wstring& key) {
    IDriverInstance* pDriver = GetDriverInstance();
    if (pNode == nullptr || pDriver == nullptr) {
        return FALSE;
    }
    // Depth first in document order, without recursion: the tree is outside input.
    std::vector<std::pair<IXmlObject*, int>> pending{{pNode, 0}};
    while (!pending.empty()) {
        // The pair is copied, not bound by reference, because emplace_back below can move the
        // vector's storage. The advanced index is stored before descending, so the walk resumes at
        // the next sibling.
        auto [pParent, next] = pending.back();
        if (next >= pParent->GetChildCount()) {
            pending.pop_back();
            continue;
        }
        pending.back().second = next + 1;
        IXmlObject* pChild = pParent->GetChildAt(next);
        if (pChild == nullptr) {
            continue;
        }
        const std::wstring name = pChild->GetName();
        std::wstring attribute, value;
        if (name == L"Endpoint") {
            // The endpoint fields are members, so they are cleared for each element; otherwise a
            // name or data flow from the previous endpoint would complete this one.
            ClearEndpointFields();
            for (int i = 0; i < pChild->GetAttributeCount(); ++i) {
                pChild->GetAttributeAt(i, attribute, value);
                SetEndpointField(attribute, value);
                // The type needs both name and data flow, which may come in either order. The
                // check starts with the attribute that completes the pair and repeats for later
                // ones; an element lacking either is not checked.
                if (m_strEndpointName.empty() || m_strEndpointDataFlow.empty()) {
                    continue;
                }
                const uint32_t type = CurrentEndpointType();
                const uint32_t checked = type != 0 ? type : static_cast<uint32_t>(-1);
                if (pDriver->GetEndpointStateByName(pDriver->GetEndpointTypeName(checked)) != 1) {
                    return FALSE;
                }
            }
        } else if (name == L"ApoEffect" && !key.empty()) {
            // Every attribute value counts as a feature name, whatever the attribute is called.
            // With an empty key these elements are not tested at all.
            for (int i = 0; i < pChild->GetAttributeCount(); ++i) {
                pChild->GetAttributeAt(i, attribute, value);
                if (pDriver->IsFeatureSupported(value) == 0) {
                    return FALSE;
                }
            }
        }
        if (pChild->GetChildCount() > 0) {
            pending.emplace_back(pChild, 0);
        }
    }
    return TRUE;
}

// Compares the control found by name with the recorded pointers, so a control of the skin that is
// not a list entry is refused.
BOOL CPanelProfileHandler::IsProfileEntryControl(const std::wstring& name) const {
    CxSkinCtrl* pControl = FindControl(name);
    if (pControl == nullptr) {
        return FALSE;
    }
    for (const auto& entry : m_EntryControls) {
        if (entry.second == pControl) {
            return TRUE;
        }
    }
    return FALSE;
}

// The first match wins: arrows, then profile buttons, then list entries. An arrow click counts as
// handled even without a list, and FALSE tells the caller the name is unknown here.
BOOL CPanelProfileHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"ScrollLeft" || name == L"ScrollRight") {
        if (IxSkinPanel* pList = ProfileList()) {
            if (name == L"ScrollLeft") {
                pList->ScrollPageBack(FALSE);
            } else {
                pList->ScrollPageForward(FALSE);
            }
            // One page of scrolling can leave one end and reach the other, so both arrows are set
            // again.
            for (const wchar_t* arrow : {L"ScrollLeft", L"ScrollRight"}) {
                if (CxSkinCtrl* pArrow = FindControl(arrow)) {
                    pArrow->EnableWindow(IsControlEnabled(arrow), TRUE);
                }
            }
        }
        return TRUE;
    }
    if (OnProfileButton(name)) {
        return TRUE;
    }
    if (IsProfileEntryControl(name)) {
        ApplyProfile(name);
        return TRUE;
    }
    return FALSE;
}

// The left arrow is off at position 0, the right one once the position reaches the range, as at
// 200 of 200. If everything fits, both are off. Without a list panel both count as enabled, as
// does any other name.
BOOL CPanelProfileHandler::IsControlEnabled(const std::wstring& name) {
    IxSkinPanel* pList = ProfileList();
    if (name == L"ScrollLeft") {
        return pList == nullptr || pList->GetScrollPos(FALSE) != 0;
    }
    if (name == L"ScrollRight") {
        return pList == nullptr || pList->GetScrollPos(FALSE) < pList->GetScrollRange(FALSE);
    }
    return TRUE;
}

void CPanelProfileHandler::OnPanelScroll(BOOL, int) {
    UpdateControlEnable(L"ScrollLeft", TRUE);
    UpdateControlEnable(L"ScrollRight", TRUE);
}

// --- the mark --------------------------------------------------------------------------------

void CPanelProfileHandler::ClearSelectedProfile() {
    m_strSelectedKey.clear();
}

// With the key empty, the UpdateProfileSelection call inside Refresh has to search for a matching
// profile instead of keeping the old mark.
void CPanelProfileHandler::ResetSelection() {
    ClearSelectedProfile();
    Refresh();
}

// Keeps the current selection unless it is empty or its profile is no longer shown; then
// availability is brought up to date and a match searched. The user-defined button is unchecked
// first and checked again only if it is the result.
void CPanelProfileHandler::UpdateProfileSelection(BOOL bRepaint) {
    auto* pUserDefine = dynamic_cast<CxSkinRadioButton*>(EntryControl(kUserDefineKey));
    if (pUserDefine != nullptr) {
        pUserDefine->SetCheck(FALSE, FALSE);
    }
    const ProfileMatchContext* pSelected = GetContext(m_strSelectedKey);
    if (m_strSelectedKey.empty() || (pSelected != nullptr && pSelected->Shown == 0)) {
        UpdateEntryAvailability();
        m_strSelectedKey = FindMatchingProfileKey();
    }
    // kUserDefinedSelection is a selection value, not looked up as an entry key, so it is mapped
    // to its button here. If no radio button belongs to the key, nothing is checked.
    auto* pMarked = m_strSelectedKey == kUserDefinedSelection ? pUserDefine
                                                               : dynamic_cast<CxSkinRadioButton*>(EntryControl(m_strSelectedKey));
    if (pMarked != nullptr) {
        pMarked->CheckInGroup(FALSE);
    }
    if (bRepaint != 0 && m_pOwner != nullptr) {
        m_pOwner->Invalidate(FALSE);
    }
}
