// The endpoint property store: settings named "__..." that live in no device (balance locks,
// the virtual room's rotation mode), kept per endpoint kind and persisted in Profile.xml.
#pragma once

#include <windows.h>

#include "markup/ProfileStore.h"
#include "markup/XmlObject.h"
#include "skin/CriticalLock.h"

#include <cstdint>
#include <string>
#include <vector>

struct PropertyDescriptor {
    std::wstring Name;
    std::wstring Value;
    std::wstring UIName;
    std::wstring ValueType;
    std::wstring Args;
    std::wstring ArgsType;
};

// One row of the endpoint name table: the names Profile.xml and the profile files use.
struct EndpointNameRow {
    uint32_t Type;
    const wchar_t* Name;
    const wchar_t* DataFlow;
};
extern const EndpointNameRow EndpointNameTable[16];

class CDeviceInfoSetting : public IProfileControllerListener {
public:
    struct EffectRecord {
        std::wstring Name;
        std::vector<PropertyDescriptor> Properties;
    };
    struct EndpointEntry {
        std::wstring Name;
        std::wstring DataFlow;
        std::vector<EffectRecord> Effects;
    };

    CDeviceInfoSetting();
    virtual ~CDeviceInfoSetting() = default;

    // The folder Profile.xml lies in, ending with a backslash.
    void SetDataFolder(const std::wstring& folder) { m_strDataFolder = folder; }
    std::wstring DocumentPath() const;

    BOOL LoadDocument();
    BOOL SaveDocument();
    // 0 success, -1 failure (no such property for the type, or a write that could not be saved).
    int PropertyControl(uint32_t endpointType, const std::wstring& name, void** value, uint32_t valueType,
                        uint32_t valueSize, void** args, uint32_t argsType, uint32_t argsSize, bool write);

    void OnProfileLoaded(IXmlObject* root) override;
    void OnProfileError(const std::wstring& message) override;

    const std::vector<EndpointEntry>& Model() const { return m_vecEndpoints; }
    // Every list back to its defaults (the lists are process-wide).
    static void ResetToDefaults();

private:
    void RebuildModel();

    std::wstring m_strName;
    std::vector<EndpointEntry> m_vecEndpoints;
    std::wstring m_strDataFolder;
    // Serialises reads, writes, loading and saving of the lists and the model.
    CCriticalLock m_Lock;
};
