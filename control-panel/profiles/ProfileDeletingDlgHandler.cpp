/*
 * Runs the dialog that deletes user profiles of the default output endpoint. Refresh fills the
 * combo box from the entry files on disk, narrowed to the keys in the dialog's string list;
 * selecting an item loads its entry through the profile store, which answers in OnProfileLoaded. A
 * confirmed deletion removes both files, then the item from the box and from m_FileList, which are
 * addressed by one index. Results reach the opener through dialog variables, not through the end
 * code.
 */
#include "ProfileDeletingDlgHandler.h"

#include "SkinMessageBox.h"
#include "UIDialog.h"
#include "VeltraneApp.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/TextFormat.h"
#include "profiles/ProfileFiles.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinCtrl.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kProfileBox = L"DelProfileBox";
constexpr const wchar_t* kDescription = L"PanelProfileSeletDescription";

// Deletes the list entry and its profile file together: the profile file is first moved aside in
// the same folder, and put back when the entry cannot be deleted. FALSE, with both files where
// they were, when either step fails.
bool DeleteProfilePair(const std::wstring& entry) {
    const std::wstring profile = GetProfilePathForEntry(entry);
    wchar_t aside[MAX_PATH];
    // With 0 as its unique number GetTempFileNameW also creates the empty file it names, so the
    // move below needs MOVEFILE_REPLACE_EXISTING, and a failed move has to delete that file again.
    if (profile.empty() || GetTempFileNameW(GetFolderPath(entry).c_str(), L"tac", 0, aside) == 0) {
        return false;
    }
    if (MoveFileExW(profile.c_str(), aside, MOVEFILE_REPLACE_EXISTING) == 0) {
        DeleteFileW(aside);
        return false;
    }
    // The entry is deleted only after the profile has been renamed: a rename can be undone, a
    // deletion cannot, so a failure here can still restore the pair.
    if (DeleteFileW(entry.c_str()) == 0) {
        MoveFileExW(aside, profile.c_str(), MOVEFILE_REPLACE_EXISTING);
        return false;
    }
    // By now the entry is gone and the profile has lost its name, so the pair counts as deleted
    // whatever this call returns.
    DeleteFileW(aside);
    return true;
}

} // namespace

CProfileDeletingDlgHandler::CProfileDeletingDlgHandler() {
    m_strName = L"Dialog_DelProFile";
}

CProfileDeletingDlgHandler::~CProfileDeletingDlgHandler() {
    // The store must not call back into a handler that is gone.
    if (IProfileController* store = GetProfileController()) {
        store->SetListener(nullptr);
    }
}

std::wstring CProfileDeletingDlgHandler::EndpointFolder() const {
    IAppServices* pApp = GetAppServices();
    IDriverInstance* pDriver = GetDriverInstance();
    if (pApp == nullptr || pDriver == nullptr) {
        return {};
    }
    const std::wstring typeName = pDriver->GetDefaultRenderTypeName();
    // An empty type name must not reach UserProfileFolder, which would build a path ending in two
    // backslashes.
    return typeName.empty() ? std::wstring() : UserProfileFolder(pApp->GetDataFolder(), typeName);
}

void CProfileDeletingDlgHandler::Refresh() {
    FillProfileList();
    if (m_pOwner != nullptr) {
        RECT client;
        m_pOwner->GetClientRect(&client);
        m_pOwner->InvalidateRect(&client, FALSE);
    }
}

void CProfileDeletingDlgHandler::FillProfileList() {
    auto* pBox = dynamic_cast<IxSkinComboBox*>(FindControl(kProfileBox));
    if (pBox == nullptr) {
        return;
    }
    if (pBox->GetCount() == 0) {
        m_FileList.clear();
        const std::wstring folder = EndpointFolder();
        if (!folder.empty()) {
            EnumerateProfileEntryFiles(m_FileList, {}, folder + L"*.dvl", 1);
        }
        // Filtering has to come before the box is filled: DeleteSelected uses one index for the
        // box and for m_FileList, so both must hold the same profiles in the same order.
        RemoveUnlistedFiles();
        for (const std::wstring& path : m_FileList) {
            const std::wstring text = GetProfileFileName(path);
            const int index = pBox->AddString(text);
            if (index != -1) {
                pBox->SetItemValue(index, text);
            }
        }
    }
    if (pBox->GetCount() > 0) {
        pBox->SetCurSel(0, TRUE);
        // No repaint is requested because Refresh invalidates the client area after filling.
        OnSelectionChanged(kProfileBox, 0, FALSE);
    }
}

void CProfileDeletingDlgHandler::RemoveUnlistedFiles() {
    CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
    const std::vector<std::wstring> none;
    // Without a dialog the reference binds to the empty vector, so no key matches and the whole
    // list is dropped instead of being offered for deletion.
    const std::vector<std::wstring>& keys = pDialog != nullptr ? pDialog->m_StringList : none;
    m_FileList.erase(std::remove_if(m_FileList.begin(), m_FileList.end(),
                                    [&keys](const std::wstring& path) {
                                        return std::find(keys.begin(), keys.end(), MakeProfileKey(path, 0)) ==
                                               keys.end();
                                    }),
                     m_FileList.end());
}

void CProfileDeletingDlgHandler::OnComboSelChanged(const std::wstring& name, int nIndex) {
    // DeleteSelected works from this stored index and does not ask the box for its selection.
    m_nSelectedIndex = nIndex;
    OnSelectionChanged(name, nIndex, TRUE);
}

void CProfileDeletingDlgHandler::OnSelectionChanged(const std::wstring& name, int nIndex, BOOL bRepaint) {
    auto* pBox = dynamic_cast<IxSkinComboBox*>(FindControl(name));
    // A missing box gives an empty text, which clears the description instead of loading an entry.
    ShowProfileDescription(pBox != nullptr ? pBox->GetItemValue(nIndex) : std::wstring());
    if (bRepaint != 0 && m_pOwner != nullptr) {
        m_pOwner->Invalidate(FALSE);
    }
}

void CProfileDeletingDlgHandler::ShowProfileDescription(const std::wstring& itemText) {
    if (itemText.empty()) {
        if (CxSkinCtrl* pDescription = FindControl(kDescription)) {
            pDescription->SetText(std::wstring());
        }
        return;
    }
    const std::wstring folder = EndpointFolder();
    IProfileController* store = GetProfileController();
    if (folder.empty() || store == nullptr) {
        return;
    }
    // Only the last extension is cut, so a name with dots survives: "Game.v2.profile" gives the
    // stem "Game.v2" and loads "Game.v2.dvl".
    const size_t dot = itemText.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? itemText : itemText.substr(0, dot);
    // The result comes back through OnProfileLoaded, so the listener has to be in place before
    // Load starts.
    store->SetListener(this);
    store->Load(folder + stem + L".dvl");
}

void CProfileDeletingDlgHandler::OnProfileLoaded(IXmlObject* pRoot) {
    if (pRoot == nullptr) {
        return;
    }
    if (CxSkinCtrl* pDescription = FindControl(kDescription)) {
        std::wstring attribute, value;
        for (int i = 0; i < pRoot->GetAttributeCount(); ++i) {
            if (pRoot->GetAttributeAt(i, attribute, value) && attribute == L"Tooltip") {
                pDescription->SetText(value);
            }
        }
    }
    // The handler releases the root it was passed, also when the description control is missing;
    // pRoot must not be used after this.
    pRoot->Release();
}

void CProfileDeletingDlgHandler::OnProfileError(const std::wstring&) {}

BOOL CProfileDeletingDlgHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"DelProFileBtnNo") {
        EndOwnerDialog(IDNO);
        return TRUE;
    }
    if (name != L"DelProFileBtnYes") {
        return FALSE;
    }
    CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
    // Only Yes deletes; No and Cancel leave everything in place, and the click still counts as
    // handled.
    if (ShowSkinMessageBox(pDialog, theApp.GetLanguageText(L"ml_PanelProfile_ProfileName_DeleteConfirm"),
                           theApp.GetLanguageText(L"ml_DialogMsgBox_Confirm"),
                           MB_ICONINFORMATION | MB_YESNOCANCEL) == IDYES) {
        DeleteSelected();
    }
    return TRUE;
}

void CProfileDeletingDlgHandler::DeleteSelected() {
    auto* pBox = dynamic_cast<IxSkinComboBox*>(FindControl(kProfileBox));
    CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
    // The index is checked against both the box and m_FileList because it selects from both below.
    if (pBox == nullptr || pBox->GetCount() == 0 || m_nSelectedIndex < 0 || m_nSelectedIndex >= pBox->GetCount() ||
        static_cast<size_t>(m_nSelectedIndex) >= m_FileList.size()) {
        return;
    }
    const std::wstring path = m_FileList[static_cast<size_t>(m_nSelectedIndex)];
    if (!DeleteProfilePair(path)) {
        // Both files stay, and so does the item: nothing is reported as deleted.
        ShowSkinMessageBox(pDialog, theApp.GetLanguageText(L"ml_PanelProfile_DeleteFailed"),
                           theApp.GetLanguageText(L"ml_DialogMsgBox_Error"), MB_ICONERROR);
        return;
    }
    if (pDialog != nullptr) {
        // The counter is read before it grows, so it also names the next variable: the first
        // deletion is stored under "0", the second under "1", and the count then reads 2.
        pDialog->SetDialogVariable(FormatString(L"%d", static_cast<int>(m_nDeletedCount)), path);
    }
    ++m_nDeletedCount;
    m_FileList.erase(m_FileList.begin() + m_nSelectedIndex);
    pBox->DeleteString(m_nSelectedIndex);
    // Stored index, box and description return to the first item together: after deleting B from
    // A, B, C, the selection is A.
    m_nSelectedIndex = 0;
    pBox->SetCurSel(0, TRUE);
    OnSelectionChanged(kProfileBox, 0, TRUE);
    if (pDialog != nullptr) {
        // Written after each deletion, so the opener finds the right count whichever way the
        // dialog is closed later.
        pDialog->SetDialogVariable(L"DeletingFileCount", FormatString(L"%d", static_cast<int>(m_nDeletedCount)));
    }
    if (pBox->GetCount() == 0) {
        EndOwnerDialog(IDNO);
    }
}
