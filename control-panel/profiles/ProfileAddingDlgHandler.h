// CProfileAddingDlgHandler: the handler of the add-profile dialog "Dialog_AddProFile". It stores
// the settings of the default output endpoint as a user profile: the profile file (an element
// tree of the rows of the profile control table that apply) and its list entry (a copy of
// "UserDefineFormwork.dvl" named and described for the profile).
//
// Both files of a profile are written to temporary files in the endpoint's folder first and
// moved into place only when both are complete: the profile file first, then the entry. When the
// entry cannot be moved into place, the profile file is put back as it was (from a copy taken
// before) or, for a new profile, removed again; so a failed save leaves the old pair, or nothing,
// and never an entry without its profile.
#pragma once

#include "BaseHandler.h"
#include "markup/ProfileStore.h"
#include "profiles/ProfileFiles.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CProfileAddingDlgHandler : public CBaseHandler, public IProfileControllerListener {
public:
    // The page elements of one document by feature name (type name + page).
    using PageMap = std::map<std::wstring, IXmlObject*>;

    CProfileAddingDlgHandler();
    ~CProfileAddingDlgHandler() override;

    // The endpoint type names of the writer ("Speaker", "HeadPhone", ...); empty for a type
    // without one (Aux, CDPlayer, the LED panel).
    static std::wstring GetEndpointTypeName(uint32_t endpointType);

    // Builds the document of the current device state and saves it to the path; TRUE when saved.
    BOOL WriteProfileFile(const std::wstring& path);
    // The "Endpoint" element of the default render endpoint, when it is active, with its pages and
    // properties, under the root; nothing for a null root.
    void AddEndpointElements(IXmlObject* pRoot);
    // The "ApoEffect" element of the row's page under the endpoint element, made on first use;
    // null when the row does not apply to the type or the type's endpoint lacks the page.
    IXmlObject* GetApoEffectElement(IXmlObject* pEndpoint, uint32_t endpointType, int nRow, PageMap& pages);
    // Reads the row's control and adds its "Property" to the page element; the read's result,
    // -1 for a null page element or a row outside the table.
    int AddPropertyElement(uint32_t endpointType, IXmlObject* pPage, int nRow, int nChannel);
    // Loads the list-entry template; OnProfileLoaded writes the entry to the entry path kept by
    // the handler. TRUE when the entry was written.
    BOOL LoadListEntryTemplate();

    // Writes the profile of the default output endpoint under the name, with the description (the
    // name when empty), and sets the dialog variables "AddingFile" and "DescriptionName". FALSE,
    // with nothing on disk changed, when the name is refused, there is no default output
    // endpoint or either file cannot be written.
    BOOL SaveProfile(const std::wstring& name, const std::wstring& description);
    // The name check of the dialog: TRUE when the name may be saved. An empty name shows the
    // prompt and keeps the dialog open; a name a file cannot take ends the dialog with 7 and
    // shows the invalid-name message.
    BOOL AcceptProfileName(const std::wstring& name);
    // The folder the current default output endpoint's profiles go in; empty without one.
    std::wstring GetUserProfileFolder() const;

    // IHandler: repaints the dialog and puts the input focus into the name box.
    void Refresh() override;
    // "AddProFileBtnYes" checks the name, asks before an existing profile is replaced and saves;
    // "AddProFileBtnNo" cancels.
    BOOL OnButtonClick(const std::wstring& name) override;

    // IProfileControllerListener: the loaded template becomes the list entry.
    void OnProfileLoaded(IXmlObject* pRoot) override;
    void OnProfileError(const std::wstring& message) override;

    const std::wstring& GetProfileName() const { return m_strProfileName; }
    const std::wstring& GetDescription() const { return m_strDescription; }

protected:
    // The skinned message box over the dialog, with the texts of the two language keys.
    virtual int ShowMessage(const std::wstring& textKey, const std::wstring& titleKey, int type);

private:
    // The text of the dialog's text box; empty when the document lacks it.
    std::wstring TextOf(const wchar_t* control) const;
    // The save of a checked name: the overwrite question for a name the dialog's list holds in
    // any letter case, then both files; the dialog's end code.
    int ConfirmAndSave(std::wstring name, const std::wstring& description);

    std::wstring m_strProfileName;
    std::wstring m_strDescription;
    // Where OnProfileLoaded saves the list entry, and whether it did.
    std::wstring m_strEntryTarget;
    BOOL m_bEntryWritten = FALSE;
};
