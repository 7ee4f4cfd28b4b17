// CInfoHandler: the information dialog ("DialogInfo") and its detail window
// ("DialogInfo_DetailWindow"), one class switched by its mode. The dialog shows the device's
// codec, driver, firmware and DirectX versions, the control panel's version and the logos of
// the sound features the device offers; from it the detail window lists the software modules
// of "Information.info", and the legal dialog and the maker's web site open.
#pragma once

#include "BaseHandler.h"

#include <array>
#include <string>
#include <vector>

class IInfoHandler {
public:
    virtual void ShowDetailWindow() = 0;
    // Ends the dialog with 2.
    virtual void ExitDialog() = 0;
    // Ends the dialog with 1.
    virtual void CloseDialog() = 0;

protected:
    ~IInfoHandler() = default;
};

// The text "CPLVer" shows.
constexpr const wchar_t* kControlPanelVersion = L"1.0.3.0";
constexpr int kLogoCount = 27;

// One logo of the information dialog: its control, the feature it stands for (null for a group
// logo) and whether the feature is looked up on the microphone.
struct InfoLogo {
    const wchar_t* control;
    const wchar_t* feature;
    BOOL capture;
};
extern const InfoLogo kInfoLogos[kLogoCount];

class CInfoHandler : public CBaseHandler, public IInfoHandler {
public:
    enum Mode { DetailWindow = 0, InformationDialog = 1 };

    explicit CInfoHandler(int nMode);
    ~CInfoHandler() override = default;

    // The information dialog: versions, the legal button and the logos. The detail window: the
    // module list from "Information.info", built anew on every refresh.
    void Refresh() override;
    // "ArrowUp": the detail list is not at its top; "ArrowDown": not at its end; both 1 without
    // the list; 1 for any other name.
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;

    virtual void ShowLegalDialog();
    void ShowDetailWindow() override;
    void ExitDialog() override { EndOwnerDialog(2); }
    void CloseDialog() override { EndOwnerDialog(1); }

    // Reads "Information.info" of the install folder into the module strings, three per module
    // (name, version, date), replacing what they held. A line without a module name, version
    // or date adds nothing; a missing file gives no strings.
    void LoadModuleInfo();
    const std::vector<std::wstring>& GetModuleStrings() const { return m_ModuleStrings; }
    int GetMode() const { return m_nMode; }

    // The logos shown so far: set when the device offers a feature, kept for the process, and
    // moved to its group logo when a whole group is shown.
    static const std::array<int, kLogoCount>& ShownLogos();
    // Forgets every shown logo (a new process's state).
    static void ClearShownLogos();

protected:
    // Opens a web address with the shell.
    virtual void OpenWebAddress(const std::wstring& address);

private:
    void RefreshInformation();
    void RefreshDetailList();
    void LayoutLogos();
    // A modal skinned dialog over this one on the skin document of that name.
    void ShowModalDocument(const wchar_t* pszDocument);
    void DestroyListRows();

    int m_nSavedScrollPos = 0;
    int m_nMode;
    std::vector<std::wstring> m_ModuleStrings;
    // The rows cloned from the templates by the last refresh of the detail window.
    std::vector<CxSkinCtrl*> m_ListRows;
    // The templates' texts from the document, shown again when the list is empty.
    std::vector<std::wstring> m_TemplateTexts;
};

// The factory's makers: the information dialog and the detail window.
IHandler* MakeInfoHandler();
IHandler* MakeInfoDetailHandler();
