// CProfileDeletingDlgHandler: the handler of the delete-profile dialog "Dialog_DelProFile". It
// lists the user profiles of the default output endpoint that the opener handed over (the
// dialog's string list of profile keys), shows the description of the one selected and deletes
// it after a confirmation: its list entry and its profile file. The dialog variables "0", "1",
// ... hold the entry paths of the deleted profiles in order and "DeletingFileCount" their number.
#pragma once

#include "BaseHandler.h"
#include "markup/ProfileStore.h"

#include <cstdint>
#include <string>
#include <vector>

class CProfileDeletingDlgHandler : public CBaseHandler, public IProfileControllerListener {
public:
    CProfileDeletingDlgHandler();
    ~CProfileDeletingDlgHandler() override;

    // IHandler: fills the list once, then repaints.
    void Refresh() override;
    // "DelProFileBtnYes" deletes the selected profile after the confirmation; "DelProFileBtnNo"
    // closes.
    BOOL OnButtonClick(const std::wstring& name) override;
    void OnComboSelChanged(const std::wstring& name, int nIndex) override;

    // Fills "DelProfileBox" with the deletable profiles while it is empty, and selects the first.
    void FillProfileList();
    // Drops the entries whose key the opener did not hand over.
    void RemoveUnlistedFiles();
    // Shows the description of the item at the index.
    void OnSelectionChanged(const std::wstring& name, int nIndex, BOOL bRepaint);
    // Loads the list entry of the item ("<name>.profile") so that its tooltip is shown.
    void ShowProfileDescription(const std::wstring& itemText);

    // IProfileControllerListener: the loaded entry's "Tooltip" becomes the description.
    void OnProfileLoaded(IXmlObject* pRoot) override;
    void OnProfileError(const std::wstring& message) override;

    const std::vector<std::wstring>& GetFileList() const { return m_FileList; }
    uint32_t GetDeletedCount() const { return m_nDeletedCount; }

private:
    // The folder of the default output endpoint's profiles; empty without one.
    std::wstring EndpointFolder() const;
    void DeleteSelected();

    uint32_t m_nDeletedCount = 0;
    int32_t m_nSelectedIndex = 0;
    std::vector<std::wstring> m_FileList;
};
