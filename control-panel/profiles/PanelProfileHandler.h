// CPanelProfileHandler: the handler of the main window's profile panel "PanelProfile". The panel
// is a strip of list entries: the built-in profiles of the install folder's "profile\default\",
// the user profiles of the data folder's "Profile\<endpoint type>\" and the fixed entry
// "UserDefine$" for settings that equal no stored profile. It shows the entries that cover the
// default render endpoint, disables those the device cannot use, scrolls page by page, marks the
// entry that equals the device, applies a profile when its entry is clicked and restores the
// factory defaults of every endpoint.
//
// Files: PanelProfileHandler.cpp (the list, its layout and scrolling, the mark),
// ProfileApply.cpp (the profile tree walk, applying and matching), FactoryDefault.cpp (the
// factory-default restore).
//
// Profile files are outside input: a file the store cannot parse gives no context (its entry is
// never shown), an endpoint the table does not know covers nothing, and a value that is not a
// finite number is not written. Every value that is written goes through the device layer, which
// range-checks it as any write.
//
// UI thread only.
#pragma once

#include "BaseHandler.h"
#include "ProfilePanelHandler.h"

#include "markup/EmbedHandlers.h"
#include "markup/ProfileStore.h"
#include "profiles/ProfileControlTable.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CxSkinCtrl;
class IxSkinObject;

// One setting of a stored profile, keyed in its context by endpoint type name, "." and control.
struct PropertyRecord {
    uint32_t ValueType = 0; // 2 float, anything else integer
    std::wstring ValueText;
    uint32_t EndpointType = 0;
    uint32_t Relevant = 1; // takes part in matching
};

// The loaded profile of one list entry.
struct ProfileMatchContext {
    ProfileMatchContext() = default;
    ProfileMatchContext(const ProfileMatchContext&) = delete;
    ProfileMatchContext& operator=(const ProfileMatchContext&) = delete;
    ~ProfileMatchContext();

    IXmlObject* ProfileTree = nullptr; // owned
    std::map<std::wstring, PropertyRecord> Records;
    uint32_t Usable = 1;       // every endpoint active and every page supported
    uint32_t EndpointMask = 0; // endpoints the profile covers
    uint32_t Shown = 1;        // placed in the strip for the default render endpoint
};

// The mask bits in the order every loop over endpoint bits takes.
extern const uint32_t kProfileMaskBitOrder[14];
// The key of the entry loaded from the install folder's "profile\" itself.
inline constexpr const wchar_t* kUserDefineKey = L"UserDefine$";
// The selected key that stands for the "UserDefine$" entry.
inline constexpr const wchar_t* kUserDefinedSelection = L"P_UD";
// The factory profile in the install folder.
inline constexpr const wchar_t* kFactoryDefaultFile = L"FactoryDefault.xml";
// The waits of the factory-default restore around a terminal switch.
inline constexpr DWORD kTerminalSwitchWaitMs = 300;

class CPanelProfileHandler : public CBaseHandler,
                             public IProfilePanelHandler,
                             public IProfileListHost,
                             public IProfileControllerListener {
public:
    enum class WalkMode { Apply, Collect };

    CPanelProfileHandler();
    ~CPanelProfileHandler() override;

    // IHandler
    void OnPanelScroll(BOOL bVertical, int nPos) override;
    void Refresh() override;
    BOOL IsControlEnabled(const std::wstring& name) override;
    BOOL OnButtonClick(const std::wstring& name) override;

    // IProfileListHost: the "PanelProfileListContent" element of the panel's document. An entry
    // document holding that element while the list is built is not listed inside itself.
    void BuildProfileList(IxSkinObject* pParent, const RECT* pPlacement) override;

    // IProfilePanelHandler
    BOOL ApplyFactoryDefault() override;
    void ClearSelectedProfile() override;
    void ResetSelection() override;
    void UpdateProfileSelection(BOOL bRepaint) override;
    BOOL OnControlChanged(const std::wstring& statusKey) override;
    BOOL FindChangedControl(std::wstring& statusKey) override;
    void SetAvailabilityDirty(BOOL bDirty) override { m_bAvailabilityDirty = bDirty ? 1 : 0; }

    // IProfileControllerListener
    void OnProfileLoaded(IXmlObject* pRoot) override;
    void OnProfileError(const std::wstring& message) override;

    // Applies the stored profile of the entry key to the default render endpoint; TRUE when it
    // was applied (or is the one marked already).
    virtual BOOL ApplyProfile(const std::wstring& key);
    // Loads the entry documents of the pattern into the list and, for profile folders, the profile
    // files of the entries that made a control (one without a control would match every device).
    virtual void LoadProfileEntries(const std::wstring& pattern, IxSkinObject* pParent, const RECT& placement,
                                    BOOL bProfileFolder, BOOL bBuiltIn);
    void LoadProfileForEntry(const std::wstring& profilePath, BOOL bBuiltIn);

    // Layout of the strip.
    void ArrangeProfileList();
    void PlaceProfileEntry(CxSkinCtrl* pControl, uint32_t bit, int& index, int page, int position);
    void UpdateEntryAvailability();
    BOOL IsProfileUsable(IXmlObject* pNode, const std::wstring& key);
    BOOL IsProfileEntryControl(const std::wstring& name) const;

    // The profile tree walk, applying and matching.
    void WalkProfileTree(IXmlObject* pNode, WalkMode mode, ProfileMatchContext* pContext);
    void SwitchOffEffects(uint32_t mask);
    void ApplyProfileProperty();
    void ApplyFormatControls(uint32_t endpointType);
    void CollectProfileProperty(ProfileMatchContext* pContext);
    BOOL IsComparedControl() const;
    BOOL IsPropertyRelevant(const ProfileMatchContext* pContext, const std::wstring& typeName,
                            const std::wstring& control) const;
    void FillMissingMasterSwitches(ProfileMatchContext* pContext);
    BOOL IsProfileMatchingDevice(const ProfileMatchContext* pContext);
    BOOL HasNoMatchingProfile();
    std::wstring FindMatchingProfileKey();
    uint32_t GetControlValueType(const std::wstring& name) const;

    // The add and delete buttons: the dialogs they open and the entries made of their results.
    BOOL OnProfileButton(const std::wstring& name);
    // Opens the add-profile dialog when the device equals no stored profile, else warns; TRUE
    // when the dialog was opened.
    virtual BOOL AddProfile();
    // Opens the delete-profile dialog when there is a user profile of the default output.
    virtual BOOL DeleteProfile();
    void OpenAddProfileDialog(const std::wstring& document);
    void OpenDeleteProfileDialog(const std::wstring& document);
    // The keys of the user profiles, in key order; with bOnlyDefaultRender only those that cover
    // the default render endpoint.
    std::vector<std::wstring> CollectProfileNames(BOOL bOnlyDefaultRender);
    // Deletes every user profile's files and entries; FALSE without the panel's list.
    virtual BOOL RemoveUserProfiles(BOOL bRefresh);

    // Read access for the main window and tests.
    const std::map<std::wstring, CxSkinCtrl*>& GetEntryControls() const { return m_EntryControls; }
    const ProfileMatchContext* GetContext(const std::wstring& key) const;
    const std::wstring& GetSelectedKey() const { return m_strSelectedKey; }
    BOOL IsListBuilt() const { return m_bListBuilt; }

private:
    // A held-back format value of the apply: written once more, alone or together, at the end.
    struct FormatValue {
        uint32_t Changed = 0;
        uint32_t Value = 0;
    };

    void BuildControlMap();
    void PrimeValueCache();
    void ClearEndpointFields();
    void ClearPropertyFields();
    void SetEndpointField(const std::wstring& name, const std::wstring& value);
    void SetPropertyField(const std::wstring& name, const std::wstring& value);
    // The endpoint type of the endpoint fields; 0 when the table has no such endpoint.
    uint32_t CurrentEndpointType() const;
    FormatValue* HeldBackFormat(const std::wstring& control);
    // The record compare of matching: nonzero when the device differs from the record.
    BOOL IsRecordMismatch(uint32_t endpointType, const std::wstring& control, const PropertyRecord& record);
    void WalkChildren(IXmlObject* pNode, WalkMode mode, ProfileMatchContext* pContext, int depth);
    CxSkinCtrl* EntryControl(const std::wstring& key) const;
    void DeleteContext(const std::wstring& key);
    // Drops the entry of the key from the list and the maps; a marked key marks "UserDefine$".
    void RemoveProfileEntry(const std::wstring& key);
    // The panel's list of entries, or null.
    class IxSkinPanel* ProfileList() const;
    // The main window handler's interface, or null when the panel is not under it.
    class IMainHandler* MainHandler() const;

    std::map<std::wstring, CxSkinCtrl*> m_EntryControls;
    std::map<std::wstring, std::unique_ptr<ProfileMatchContext>> m_ProfileEntries;
    std::wstring m_strLoadingKey;
    uint32_t m_bAvailabilityDirty = 1;
    // The fields of the "Property" and "Endpoint" elements being walked.
    std::wstring m_strPropName, m_strPropValue, m_strPropUIName, m_strPropValueType, m_strPropArgs,
        m_strPropArgsType;
    std::wstring m_strEndpointName, m_strEndpointDataFlow;
    std::map<std::wstring, ProfileControlRow> m_ControlMap;
    std::wstring m_strSelectedKey;
    uint32_t m_bApplyOnLoad = 0;
    std::vector<uint32_t> m_DefaultDeviceTypes;
    uint32_t m_bListBuilt = 0;
    bool m_bBuildingList = false;
    IxSkinObject* m_pDeferredParent = nullptr;
    RECT m_rcDeferredPlacement{0, 0, 0, 0};
    FormatValue m_ChannelCount, m_SampleRate, m_BitDepth;
};
