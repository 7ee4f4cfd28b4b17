// CPanelProfileHandler: the add and delete buttons, the two profile dialogs they open and the
// list entries the panel makes of their results.
#include "PanelProfileHandler.h"

#include "IMainHandler.h"
#include "SkinMessageBox.h"
#include "UIDialog.h"
#include "VeltraneApp.h"
#include "resource.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/TextFormat.h"
#include "profiles/ProfileFiles.h"
#include "skin/SkinButton.h"
#include "skin/SkinCtrl.h"
#include "skin/SkinPanel.h"

#include <cwchar>

namespace {

constexpr const wchar_t* kAddProfileDocument = L"Dialog_AddProFile";
constexpr const wchar_t* kDeleteProfileDocument = L"Dialog_DelProFile";

// The skin folder has to bring its own trailing separator, as the format adds none. Without
// application services the result is just the file name, for example "Dialog_AddProFile.dvl".
std::wstring SkinDocument(const wchar_t* name) {
    IAppServices* pApp = GetAppServices();
    const std::wstring skin = pApp != nullptr ? pApp->GetSkinFolder() : std::wstring();
    return FormatString(L"%s%s.dvl", skin.c_str(), name);
}

// Runs a profile dialog modally over the window; its end code.
INT_PTR RunProfileDialog(CUIDialog& dialog, const std::wstring& document, std::vector<std::wstring> names) {
    // Both fields must be set before DoModal, which returns only when the dialog has ended; the
    // delete dialog's handler reads m_StringList while it fills its list.
    dialog.m_strDocument = document;
    dialog.m_StringList = std::move(names);
    return dialog.DoModal();
}

} // namespace

BOOL CPanelProfileHandler::OnProfileButton(const std::wstring& name) {
    if (name == L"AddProfile") {
        AddProfile();
        // The click counts as handled even when AddProfile or DeleteProfile returns FALSE, so
        // those results are not passed on.
        return TRUE;
    }
    if (name == L"DeleteProfile") {
        DeleteProfile();
        return TRUE;
    }
    return FALSE;
}

std::vector<std::wstring> CPanelProfileHandler::CollectProfileNames(BOOL bOnlyDefaultRender) {
    IDriverInstance* pDriver = GetDriverInstance();
    // Without a driver the bit stays 0, and since any mask & 0 is 0, a request limited to the
    // default output then returns no names.
    uint32_t bit = 0;
    if (pDriver != nullptr) {
        bit = EndpointTypeToMaskBit(
            static_cast<uint32_t>(pDriver->GetEndpointTypeByPrefix(pDriver->GetDefaultRenderTypeName())));
    }
    std::vector<std::wstring> names;
    for (const auto& [key, pContext] : m_ProfileEntries) {
        // Built-in profiles carry the mark in their key and are left out, so neither dialog
        // receives them and RemoveUserProfiles does not remove their entries.
        if (key.find(kBuiltInKeyMark) != std::wstring::npos || pContext == nullptr) {
            continue;
        }
        if (bOnlyDefaultRender != 0 && (pContext->EndpointMask & bit) == 0) {
            continue;
        }
        names.push_back(key);
    }
    return names;
}

BOOL CPanelProfileHandler::AddProfile() {
    auto* pUserDefine = dynamic_cast<CxSkinButton*>(FindControl(kUserDefineKey));
    // A new profile is offered only while the user-defined button is checked and the current
    // settings match no profile; otherwise the warning is shown. TRUE means the dialog was opened,
    // not that a profile was added.
    if (pUserDefine != nullptr && pUserDefine->GetCheck() && HasNoMatchingProfile()) {
        OpenAddProfileDialog(SkinDocument(kAddProfileDocument));
        return TRUE;
    }
    CWnd* pWindow = m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr;
    ShowSkinMessageBox(pWindow, theApp.GetLanguageText(L"ml_PanelProfile_HasTheSameSettingInProfileList"),
                       theApp.GetLanguageText(L"ml_DialogMsgBox_Warning"), MB_ICONWARNING);
    return FALSE;
}

void CPanelProfileHandler::OpenAddProfileDialog(const std::wstring& document) {
    CUIDialog dialog(IDD_UI_DIALOG, m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr);
    if (RunProfileDialog(dialog, document, CollectProfileNames(TRUE)) != IDYES) {
        return;
    }
    IxSkinPanel* pList = ProfileList();
    if (pList == nullptr) {
        return;
    }
    if (IMainHandler* pMain = MainHandler()) {
        pMain->RefreshVirtualPages();
    }
    IDriverInstance* pDriver = GetDriverInstance();
    IAppServices* pApp = GetAppServices();
    // The variables belong to the dialog object, which lives until this function returns, so they
    // can be read after the window has closed.
    const std::wstring name = dialog.GetDialogVariable(L"AddingFile");
    // The dialog only answers 6 for a name that passed the check; a name from elsewhere is not
    // made part of a path.
    const std::wstring folder =
        UserProfileFolder(pApp != nullptr ? pApp->GetDataFolder() : std::wstring(),
                          pDriver != nullptr ? pDriver->GetDefaultRenderTypeName() : std::wstring());
    if (CheckProfileName(folder, name) != ProfileNameCheck::Valid) {
        return;
    }
    const std::wstring entryPath = folder + name + L".dvl";
    const std::wstring profilePath = GetProfilePathForEntry(entryPath);
    const std::wstring key = MakeProfileKey(entryPath, FALSE);
    auto present = m_EntryControls.find(key);
    // A key not yet in the list gets a new control. A known key means a profile of that name
    // already has one, so only its tooltip texts are updated.
    if (present == m_EntryControls.end()) {
        RECT placement{0, 0, 0, 0};
        auto* pListLayer = dynamic_cast<CLayerWnd*>(pList);
        if (pListLayer != nullptr) {
            pListLayer->GetClientRect(&placement);
        }
        // The entry's own path is a pattern that matches only itself (the name holds no "*" or "?").
        LoadProfileEntries(entryPath, dynamic_cast<IxSkinObject*>(pList), placement, TRUE, FALSE);
        // Loading can end without adding the entry, so the map is asked again before the key is
        // selected.
        if (m_EntryControls.count(key) == 0) {
            return;
        }
    } else if (present->second != nullptr) {
        const std::wstring description = dialog.GetDialogVariable(L"DescriptionName");
        present->second->SetToolTip(description);
        if (auto* pButton = dynamic_cast<CxSkinButton*>(present->second)) {
            pButton->SetCheckToolTip(description);
        }
    }
    // The key is selected before the profile is loaded and the panel refreshed, so both steps
    // already run with the new selection.
    m_strSelectedKey = key;
    LoadProfileForEntry(profilePath, FALSE);
    Refresh();
}

BOOL CPanelProfileHandler::DeleteProfile() {
    // With no user profile for the default output there is nothing to list, so the dialog is not
    // opened.
    if (CollectProfileNames(TRUE).empty()) {
        return FALSE;
    }
    OpenDeleteProfileDialog(SkinDocument(kDeleteProfileDocument));
    return TRUE;
}

void CPanelProfileHandler::RemoveProfileEntry(const std::wstring& key) {
    if (key.empty()) {
        return;
    }
    CxSkinCtrl* pControl = FindControl(key);
    auto* pList = dynamic_cast<CLayerWnd*>(ProfileList());
    if (pControl != nullptr && pList != nullptr) {
        // The control is detached from the list before it is deleted, so the list does not keep a
        // pointer to freed memory.
        pList->RemoveChild(pControl);
        pControl->DestroyChildren();
        delete pControl;
    }
    // The map holds control pointers that OpenAddProfileDialog calls through, so the key must not
    // outlive its control. This runs for a key without a control as well.
    m_EntryControls.erase(key);
    DeleteContext(key);
    // A removed profile cannot stay selected, so the selection falls back to the user-defined one.
    if (m_strSelectedKey == key) {
        m_strSelectedKey = kUserDefinedSelection;
    }
}

void CPanelProfileHandler::OpenDeleteProfileDialog(const std::wstring& document) {
    CUIDialog dialog(IDD_UI_DIALOG, m_pOwner != nullptr ? m_pOwner->GetOwnerWnd() : nullptr);
    // The end code is ignored: the delete dialog ends with IDNO even after deletions, and the
    // variables tell what was removed.
    RunProfileDialog(dialog, document, CollectProfileNames(TRUE));
    // Text without digits makes wcstol return 0, so a dialog closed with no deletion and no count
    // skips the loop.
    const long count = std::wcstol(dialog.GetDialogVariable(L"DeletingFileCount").c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        const std::wstring path = dialog.GetDialogVariable(FormatString(L"%d", static_cast<int>(i)));
        if (path.empty()) {
            break; // the dialog sets one variable per deletion
        }
        // The files are already gone; only the panel's side is left. The path
        // "...\Speaker\Game.dvl" becomes "Speaker_Game", the key under which the entry is kept.
        RemoveProfileEntry(MakeProfileKey(path, FALSE));
    }
    Refresh();
    if (m_pOwner != nullptr) {
        m_pOwner->Invalidate(FALSE);
    }
}

BOOL CPanelProfileHandler::RemoveUserProfiles(BOOL bRefresh) {
    // FALSE collects the user profiles of all endpoint types, not just those of the default
    // output.
    const std::vector<std::wstring> names = CollectProfileNames(FALSE);
    if (names.empty()) {
        return TRUE;
    }
    IAppServices* pApp = GetAppServices();
    std::vector<std::wstring> entries;
    if (pApp != nullptr) {
        EnumerateProfileEntryFiles(entries, {}, pApp->GetDataFolder() + L"Profile\\*.dvl", 1);
    }
    for (const std::wstring& entry : entries) {
        ::DeleteFileW(entry.c_str());
        ::DeleteFileW(GetProfilePathForEntry(entry).c_str());
    }
    if (ProfileList() == nullptr) {
        return FALSE;
    }
    // The loop runs over a copy of the keys, so RemoveProfileEntry can change the panel's maps
    // without disturbing it.
    for (const std::wstring& key : names) {
        RemoveProfileEntry(key);
    }
    // A caller that passes FALSE has to refresh the panel itself once its own changes are done.
    if (bRefresh != 0) {
        Refresh();
    }
    return TRUE;
}
