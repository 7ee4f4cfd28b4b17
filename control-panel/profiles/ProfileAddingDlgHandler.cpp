/*
 * Turns the live settings of the default render endpoint into a named profile on disk when the
 * dialog's Yes button is clicked. The click trims and checks the name, ConfirmAndSave looks for an
 * entry of the same name, and SaveProfile stages two files before it moves them into place. The
 * profile tree is built from endpoint to page to property, each value being read from the driver
 * as its table row is reached. The list entry is made by callback: the store loads a template and
 * hands it to OnProfileLoaded, which saves it to m_strEntryTarget. The target, name and
 * description must therefore be set before that load starts.
 */
#include "ProfileAddingDlgHandler.h"

#include "SkinMessageBox.h"
#include "UIDialog.h"
#include "VeltraneApp.h"

#include "device/DriverInstance.h"
#include "markup/AppServices.h"
#include "markup/TextFormat.h"
#include "profiles/ProfileControlTable.h"
#include "skin/SkinTextBox.h"

#include <cwctype>

namespace {

// A user profile never stores volume, mute or the balance locks.
bool IsNeverStored(const std::wstring& name) {
    for (const wchar_t* skipped : {L"VolumeControl", L"AAVolumeControl", L"MuteControl", L"AAMuteControl",
                                   L"__Balance", L"__FrontBalance", L"__RearBalance", L"__CWBalance",
                                   L"__SideBalance"}) {
        if (name == skipped) {
            return true;
        }
    }
    return false;
}

// Registers the listener on each fetch, so a load started through the returned store reports to
// this handler even if another listener was set in between. The destructor bypasses this helper,
// since it has to clear the listener.
IProfileController* Store(IProfileControllerListener* listener) {
    IProfileController* store = GetProfileController();
    if (store != nullptr) {
        store->SetListener(listener);
    }
    return store;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A new empty file of a unique name in the folder; empty when none could be made.
std::wstring NewTempFile(const std::wstring& folder) {
    wchar_t path[MAX_PATH];
    // With 0 as the unique number the call also creates the file, which reserves the name. The
    // file lies in the target folder, so the later move is a rename within one volume.
    return GetTempFileNameW(folder.c_str(), L"tac", 0, path) ? std::wstring(path) : std::wstring();
}

// A read-only file is not replaced, as on Windows (Wine would replace it).
bool MoveOver(const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    // Attributes that cannot be read usually mean there is no target yet, so the move goes ahead
    // and decides the result.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return false;
    }
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The temporary files of one save, removed with it unless moved into place.
class StagedFiles {
public:
    ~StagedFiles() {
        // An empty path means nothing to delete. SaveProfile clears a path once its file has been
        // moved, and every early return there relies on this destructor for the rest.
        for (const std::wstring& path : {profile, entry, backup}) {
            if (!path.empty()) {
                DeleteFileW(path.c_str());
            }
        }
    }
    std::wstring profile;
    std::wstring entry;
    std::wstring backup;
};

} // namespace

CProfileAddingDlgHandler::CProfileAddingDlgHandler() {
    m_strName = L"Dialog_AddProFile";
}

CProfileAddingDlgHandler::~CProfileAddingDlgHandler() {
    // The store must not call back into a handler that is gone.
    if (IProfileController* store = GetProfileController()) {
        store->SetListener(nullptr);
    }
}

std::wstring CProfileAddingDlgHandler::GetEndpointTypeName(uint32_t endpointType) {
    // The writer names the same types as the device layer; a type without a name gets none.
    const std::wstring name = CDriverInstance::TypeName(endpointType);
    return name == L"Unknown" ? std::wstring() : name;
}

BOOL CProfileAddingDlgHandler::WriteProfileFile(const std::wstring& path) {
    IProfileController* store = Store(this);
    IXmlObject* pRoot = store != nullptr ? store->CreateObject() : nullptr;
    if (pRoot == nullptr) {
        return FALSE;
    }
    pRoot->Init(L"Profile", nullptr);
    pRoot->SetAttribute(L"Name", L"UserDefine");
    AddEndpointElements(pRoot);
    // The result only says whether the store saved the document. A tree without an endpoint
    // element can still give TRUE, so SaveProfile checks the endpoint's state beforehand.
    const bool saved = store->Save(path, pRoot);
    // Only the root is released here. Elements attached with AddChild are not released separately,
    // while those that never got attached are released where they are dropped.
    pRoot->Release();
    return saved ? TRUE : FALSE;
}

void CProfileAddingDlgHandler::AddEndpointElements(IXmlObject* pRoot) {
    IProfileController* store = Store(this);
    IDriverInstance* pDriver = GetDriverInstance();
    if (pRoot == nullptr || store == nullptr || pDriver == nullptr) {
        return;
    }
    // One map serves all types of this document because its keys begin with the type name. It
    // holds plain pointers into the tree, so it must not be used after the root is released.
    PageMap pages;
    std::vector<uint32_t> types;
    pDriver->GetDefaultRenderType(types);
    for (uint32_t type : types) {
        IXmlObject* pEndpoint = store->CreateObject();
        if (pEndpoint == nullptr) {
            continue;
        }
        const EndpointNameRow* pNames = FindProfileEndpointRow(type);
        // The element is not attached to the root yet, so skipping an unknown or inactive endpoint
        // has to release it.
        if (pNames == nullptr || pDriver->GetEndpointStateByName(pDriver->GetEndpointTypeName(type)) != 1) {
            pEndpoint->Release();
            continue;
        }
        pEndpoint->Init(L"Endpoint", pRoot);
        pEndpoint->SetAttribute(L"Name", pNames->Name);
        pEndpoint->SetAttribute(L"DataFlow", pNames->DataFlow);
        pRoot->AddChild(pEndpoint);
        // Table order decides the order of the output: a page appears where its first applicable
        // row stands, and its properties follow in row order.
        for (int row = 0; row < kProfileControlRowCount; ++row) {
            IXmlObject* pPage = GetApoEffectElement(pEndpoint, type, row, pages);
            // The page element stays even when its first row is one that is never stored.
            if (pPage == nullptr || IsNeverStored(ProfileControlTable[row].ControlName)) {
                continue;
            }
            AddPropertyElement(type, pPage, row, 0);
        }
    }
}

IXmlObject* CProfileAddingDlgHandler::GetApoEffectElement(IXmlObject* pEndpoint, uint32_t endpointType, int nRow,
                                                          PageMap& pages) {
    IProfileController* store = Store(this);
    IDriverInstance* pDriver = GetDriverInstance();
    if (pEndpoint == nullptr || store == nullptr || pDriver == nullptr || nRow < 0 || nRow >= kProfileControlRowCount) {
        return nullptr;
    }
    const ProfileControlRow& row = ProfileControlTable[nRow];
    // The mask tells whether the row applies to this endpoint type at all. The driver is asked
    // about the feature only after that.
    if ((row.EndpointMask & EndpointTypeToMaskBit(endpointType)) == 0) {
        return nullptr;
    }
    const std::wstring feature = GetEndpointTypeName(endpointType) + row.FeaturePage;
    if (pDriver->IsFeatureSupported(feature) == 0) {
        return nullptr;
    }
    // Rows that share a page get the same element, so a page is written once per endpoint however
    // its rows are spread over the table.
    auto found = pages.find(feature);
    if (found != pages.end()) {
        return found->second;
    }
    IXmlObject* pPage = store->CreateObject();
    if (pPage == nullptr) {
        return nullptr;
    }
    pPage->Init(L"ApoEffect", pEndpoint);
    pPage->SetAttribute(L"Name", feature.c_str());
    pEndpoint->AddChild(pPage);
    pages[feature] = pPage;
    return pPage;
}

// Returns 0 when the property was attached, -1 when the inputs or services were lacking, and
// otherwise the driver's nonzero read result. The page is left unchanged unless the result is 0.
int CProfileAddingDlgHandler::AddPropertyElement(uint32_t endpointType, IXmlObject* pPage, int nRow, int nChannel) {
    if (pPage == nullptr || nRow < 0 || nRow >= kProfileControlRowCount) {
        return -1;
    }
    IProfileController* store = Store(this);
    IDriverInstance* pDriver = GetDriverInstance();
    IXmlObject* pProperty = store != nullptr ? store->CreateObject() : nullptr;
    if (pProperty == nullptr || pDriver == nullptr) {
        if (pProperty != nullptr) {
            pProperty->Release();
        }
        return -1;
    }
    pProperty->Init(L"Property", pPage);
    const ProfileControlRow& row = ProfileControlTable[nRow];
    std::wstring name, value, uiName, valueType, args, argsType;
    int result = 0;
    // Only a float device control is read per channel and stores the channel in Args. All other
    // rows are read as integers without an argument; the control's name then goes to Name for a
    // device control and to UIName for the rest.
    if ((row.Kind & PCR_DEVICE_CONTROL) != 0 && row.ValueType == ProfileValueType::Float) {
        name = row.ControlName;
        float level = 0.0f;
        int32_t channel = nChannel;
        // The driver takes the address of a pointer for both the value and the argument, so these
        // locals must stay in scope until the call returns.
        void* pValue = &level;
        void* pArg = &channel;
        result = pDriver->GetControlByType(endpointType, row.ControlName, &pValue, ValueType::Float, sizeof(level),
                                           &pArg, ValueType::Int, sizeof(channel), 1, 0);
        // The text has six decimals, so a level of 0.5 is stored as 0.500000. It is formatted
        // before the result is tested and dropped if the read failed.
        value = FormatString(L"%f", static_cast<double>(level));
        args = FormatString(L"%d", nChannel);
    } else {
        ((row.Kind & PCR_DEVICE_CONTROL) != 0 ? name : uiName) = row.ControlName;
        int32_t number = 0;
        void* pValue = &number;
        result = pDriver->GetControlByType(endpointType, row.ControlName, &pValue, ValueType::Int0, sizeof(number),
                                           nullptr, 0, 0, 1, 0);
        value = FormatString(L"%ld", static_cast<long>(number));
    }
    if (result != 0) {
        pProperty->Release(); // an unreadable control is left out
        return result;
    }
    pProperty->SetAttribute(L"Name", name.c_str());
    pProperty->SetAttribute(L"Value", value.c_str());
    pProperty->SetAttribute(L"UIName", uiName.c_str());
    pProperty->SetAttribute(L"ValueType", valueType.c_str());
    pProperty->SetAttribute(L"Args", args.c_str());
    pProperty->SetAttribute(L"ArgsType", argsType.c_str());
    pPage->AddChild(pProperty);
    return 0;
}

BOOL CProfileAddingDlgHandler::LoadListEntryTemplate() {
    IAppServices* services = GetAppServices();
    IProfileController* store = Store(this);
    // Cleared before the load, so a load that fails or never calls back cannot return the success
    // of an earlier save.
    m_bEntryWritten = FALSE;
    if (services == nullptr || store == nullptr) {
        return FALSE;
    }
    // OnProfileLoaded runs before Load returns.
    store->Load(services->GetInstallFolder() + L"profile\\" + kListEntryTemplate);
    return m_bEntryWritten;
}

// Takes over the loaded tree and releases it after the save. With an empty m_strEntryTarget
// nothing is written, so a load outside SaveProfile's staging step leaves the disk alone.
void CProfileAddingDlgHandler::OnProfileLoaded(IXmlObject* pRoot) {
    if (pRoot == nullptr) {
        return;
    }
    IProfileController* store = Store(this);
    pRoot->SetAttribute(L"Name", m_strProfileName.c_str());
    pRoot->SetAttribute(L"Tooltip", m_strDescription.c_str());
    pRoot->SetAttribute(L"Tooltip.Check", m_strDescription.c_str());
    m_bEntryWritten = store != nullptr && !m_strEntryTarget.empty() && store->Save(m_strEntryTarget, pRoot);
    pRoot->Release();
}

// Nothing to do here: m_bEntryWritten stays FALSE after an error, and LoadListEntryTemplate
// returns that to SaveProfile.
void CProfileAddingDlgHandler::OnProfileError(const std::wstring&) {}

std::wstring CProfileAddingDlgHandler::GetUserProfileFolder() const {
    IAppServices* services = GetAppServices();
    IDriverInstance* pDriver = GetDriverInstance();
    const std::wstring typeName = pDriver != nullptr ? pDriver->GetDefaultRenderTypeName() : std::wstring();
    if (services == nullptr || typeName.empty()) {
        return {};
    }
    return UserProfileFolder(services->GetDataFolder(), typeName);
}

BOOL CProfileAddingDlgHandler::SaveProfile(const std::wstring& name, const std::wstring& description) {
    // A profile holds the default output endpoint; without an active one there is nothing to keep.
    IDriverInstance* pDriver = GetDriverInstance();
    const std::wstring folder = GetUserProfileFolder();
    // The folder test must come first. A null driver gives an empty folder, so the short circuit
    // keeps pDriver from being dereferenced.
    if (folder.empty() || pDriver->GetEndpointStateByName(pDriver->GetDefaultRenderTypeName()) != 1 ||
        CheckProfileName(folder, name) != ProfileNameCheck::Valid) {
        return FALSE;
    }
    // The two files of a profile differ only in extension: the name Night gives Night.profile and
    // Night.dvl in the same folder.
    const std::wstring profilePath = folder + name + L".profile";
    const std::wstring entryPath = folder + name + L".dvl";
    m_strProfileName = name;
    m_strDescription = description.empty() ? name : description;

    // Both files are complete in the folder before either replaces anything.
    StagedFiles staged;
    staged.profile = NewTempFile(folder);
    staged.entry = NewTempFile(folder);
    // OnProfileLoaded reads its destination from this member, so it is set before the template
    // load and cleared right after, whatever the outcome.
    m_strEntryTarget = staged.entry;
    const bool written = !staged.profile.empty() && !staged.entry.empty() && WriteProfileFile(staged.profile) &&
                         LoadListEntryTemplate();
    m_strEntryTarget.clear();
    if (!written) {
        return FALSE;
    }
    const bool replacing = Exists(profilePath);
    if (replacing) {
        staged.backup = NewTempFile(folder);
        // The old profile is copied, not moved, so it stays in place until the new one replaces
        // it. FALSE lets the copy overwrite the empty file that NewTempFile has just created.
        if (staged.backup.empty() || !CopyFileW(profilePath.c_str(), staged.backup.c_str(), FALSE)) {
            return FALSE;
        }
    }
    if (!MoveOver(staged.profile, profilePath)) {
        return FALSE;
    }
    staged.profile.clear();
    if (!MoveOver(staged.entry, entryPath)) {
        // The old pair comes back; a new profile goes again.
        if (replacing ? MoveOver(staged.backup, profilePath) : DeleteFileW(profilePath.c_str()) != 0) {
            staged.backup.clear();
        }
        return FALSE;
    }
    // Both files are in place now. If a profile was replaced, staged.backup is still set, so the
    // destructor deletes the copy that is no longer needed.
    staged.entry.clear();

    // The variables are set only after a complete save. DescriptionName holds the profile name
    // when the description was left empty.
    if (CUIDialog* pDialog = UIDialogOfLayer(m_pOwner)) {
        pDialog->SetDialogVariable(L"AddingFile", m_strProfileName);
        pDialog->SetDialogVariable(L"DescriptionName", m_strDescription);
    }
    return TRUE;
}

BOOL CProfileAddingDlgHandler::AcceptProfileName(const std::wstring& name) {
    switch (CheckProfileName(GetUserProfileFolder(), name)) {
    case ProfileNameCheck::Valid:
        return TRUE;
    case ProfileNameCheck::Empty:
        ShowMessage(L"ml_PanelProfile_ProfileName_Prompt", L"ml_DialogMsgBox_Error", MB_ICONERROR);
        return FALSE;
    case ProfileNameCheck::Invalid:
        break;
    }
    // The dialog closes once the message is dismissed.
    EndOwnerDialog(IDNO);
    ShowMessage(L"ml_PanelProfile_ProfileName_Invalid", L"ml_DialogMsgBox_Error", MB_ICONERROR);
    return FALSE;
}

int CProfileAddingDlgHandler::ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int type) {
    CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
    return ShowSkinMessageBox(pDialog, theApp.GetLanguageText(textKey), theApp.GetLanguageText(titleKey), type);
}

void CProfileAddingDlgHandler::Refresh() {
    if (m_pOwner == nullptr) {
        return;
    }
    m_pOwner->Invalidate(FALSE);
    if (CxSkinCtrl* pName = FindControl(L"AddProfileName")) {
        pName->SetFocus();
    }
}

std::wstring CProfileAddingDlgHandler::TextOf(const wchar_t* control) const {
    // A missing control and a control that is not a text box both end as a null pointer here, and
    // so as empty text.
    auto* pBox = dynamic_cast<IxSkinTextBox*>(FindControl(control));
    return pBox != nullptr ? pBox->GetText() : std::wstring();
}

// TRUE means that the button belongs to this dialog, not that a profile was saved. The save result
// travels in the dialog's end code instead.
BOOL CProfileAddingDlgHandler::OnButtonClick(const std::wstring& name) {
    if (name == L"AddProFileBtnNo") {
        EndOwnerDialog(IDNO);
        return TRUE;
    }
    if (name != L"AddProFileBtnYes") {
        return FALSE;
    }
    std::wstring profileName = TextOf(L"AddProfileName");
    const std::wstring description = TextOf(L"AddProfileDescription");
    // Only outer spaces are cut. In "  Night Mode " the first kept index is 2 and the last is 11,
    // so 10 characters remain, inner space included. A name of spaces alone becomes empty and
    // brings up the prompt.
    const size_t first = profileName.find_first_not_of(L' ');
    profileName = first == std::wstring::npos ? std::wstring()
                                              : profileName.substr(first, profileName.find_last_not_of(L' ') - first + 1);
    if (!AcceptProfileName(profileName)) {
        return TRUE; // the prompt keeps the dialog open; an invalid name has closed it
    }
    EndOwnerDialog(ConfirmAndSave(profileName, description));
    return TRUE;
}

int CProfileAddingDlgHandler::ConfirmAndSave(std::wstring name, const std::wstring& description) {
    IDriverInstance* pDriver = GetDriverInstance();
    const std::wstring typeName = pDriver != nullptr ? pDriver->GetDefaultRenderTypeName() : std::wstring();
    auto lowered = [](std::wstring text) {
        for (wchar_t& c : text) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        return text;
    };
    // Windows file names ignore letter case, so night and Night would be the same file. Both sides
    // are lowered to find such a clash before the save.
    const std::wstring candidate = lowered(JoinProfileKey(typeName, name));
    CUIDialog* pDialog = UIDialogOfLayer(m_pOwner);
    if (pDialog != nullptr) {
        for (const std::wstring& key : pDialog->m_StringList) {
            // A match shares the type name and one joining character with the candidate, which is
            // what the substr below relies on: for Speaker, 7 characters long, the stored name
            // starts at index 8.
            if (lowered(key) != candidate) {
                continue;
            }
            // The existing profile keeps the letter case of its name. Only Yes replaces it: a box
            // closed without an answer keeps the stored profile.
            name = key.substr(typeName.size() + 1);
            if (ShowMessage(L"ml_PanelProfile_HasTheSameUserDefineName", L"ml_DialogMsgBox_Warning",
                            MB_ICONINFORMATION | MB_YESNO) != IDYES) {
                return IDNO;
            }
            break;
        }
    }
    // SaveProfile checks the name again, because it may now be the stored spelling rather than the
    // one that was typed.
    if (!SaveProfile(name, description)) {
        // Nothing was changed on disk: the opener must not take the profile as saved.
        ShowMessage(L"ml_PanelProfile_SaveFailed", L"ml_DialogMsgBox_Error", MB_ICONERROR);
        return IDNO;
    }
    return IDYES;
}
