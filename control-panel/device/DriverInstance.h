// The device access object: the one road from the control panel to the headset. It binds the
// configuration library, keeps the list of the device's endpoints with their roles, reads and
// writes property controls by name with a value cache, and owns the endpoint property store.
#pragma once

#include "ConfigLibrary.h"
#include "DeviceInfoSetting.h"
#include "HidLibrary.h"
#include "skin/CriticalLock.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the device layer needs of the application object.
class IDeviceHost {
public:
    virtual ~IDeviceHost() = default;
    // Folders ending with a backslash.
    virtual std::wstring GetInstallFolder() const = 0;
    virtual std::wstring GetDataFolder() const = 0;
    virtual bool IsVistaOrLater() const = 0;
    // Setting LastAPOName: the device page last shown.
    virtual std::wstring GetLastApoName() const = 0;
    // Setting AudioDevice: the friendly name of the current endpoint.
    virtual void SetAudioDevice(const std::wstring& name) = 0;
    // A numeric setting of setting.ini ("MicInListenToDevice", ...); 0 when it is not set.
    virtual int GetSettingInt(const std::wstring& key) const = 0;
};

// The host CreateDriverInstance builds with; the application object registers itself.
void SetDeviceHost(IDeviceHost* host);
IDeviceHost* GetDeviceHost();

namespace EndpointType {
inline constexpr uint32_t Speaker = 1, MicIn = 2, LineIn = 3, SPDIFOut = 4, Aux = 5, CDPlayer = 6, HeadPhone = 7,
                          StereoMix = 8, HDMI = 9, DesktopMic = 10, SPDIFInRCA = 11, SpeakerQuarter = 12, Headset = 13,
                          DesktopSpeaker = 14, FrontMic = 15, FrontHeadPhone = 16, LEDLight = 17, SPDIFIn = 104;
}

// Value and argument types of property controls.
namespace ValueType {
inline constexpr uint32_t Int0 = 0, Int = 1, Float = 2, Text = 3, Block = 4;
}

// Answers of the control routines besides the library's own.
namespace ControlResult {
inline constexpr int Ok = 0;
inline constexpr int CacheMiss = 1;
inline constexpr int Failed = -1;      // library not bound, no record, refused size
inline constexpr int NoEndpoint = 100; // the wrapper found no endpoint
}

bool IsRenderType(uint32_t type);
bool IsMainRenderType(uint32_t type);
bool IsSpeakerType(uint32_t type);
bool IsMicrophoneType(uint32_t type);
bool IsHardwareEqType(uint32_t type);
bool IsDefaultCaptureType(uint32_t type);

// The hexadecimal digits, at most four, that follow the first marker in a device ID text, or
// the fallback marker when the first does not occur ("vid_"/"ven_", "pid_"/"dev_"); empty when
// neither occurs.
std::wstring HexDigitsAfterMarker(const std::wstring& deviceId, const wchar_t* marker, const wchar_t* fallback);

struct EndpointRecord {
    EndpointHandle Handle{};
    std::wstring DeviceId;
    uint32_t FeatureWord0 = 0;
    uint32_t FeatureWord1 = 0;
    uint32_t FeatureWord2 = 0;
    uint32_t bDTSInteractive = 0;
    uint32_t bSurround71 = 0;
    uint32_t bHWEQ = 0;
    uint32_t bBoost = 0;
    uint32_t bAGC = 0;
    std::wstring DisplayName;
    uint32_t MaxChannels = 0;
};

struct VirtualSurroundCommand {
    uint32_t Operation;
    int32_t Index;
    uint32_t Reserved;
};
static_assert(sizeof(VirtualSurroundCommand) == 12);

// One row of the effect-defaults pass: a family's default routine and the feature that guards it.
// Every routine takes the endpoint's type; the microphone karaoke routine also takes whether the
// endpoint offers "Karaoke" and "QuibMagicVoice".
struct EffectDefaultsRow {
    enum Kind {
        AnyEndpoint,    // Feature offered: Routine(type)
        RenderOnly,     // a render endpoint and Feature offered: Routine(type)
        CaptureKaraoke, // a capture endpoint offering "Karaoke" or "QuibMagicVoice": MicRoutine(type, k, m)
    };
    const wchar_t* Feature;
    Kind Applies;
    void (*Routine)(uint32_t endpointType);
    void (*MicRoutine)(uint32_t endpointType, uint32_t hasEcho, uint32_t hasVoiceChanger);
};

// The program's table of the pass (in the order the routines run per endpoint) lies in the
// device library; the pages own the routines and hand them to the pass at start: each call fills the routine of
// the row of that feature and kind. FALSE when the table has no such row.
BOOL RegisterEffectDefaultsRoutine(const wchar_t* feature, EffectDefaultsRow::Kind kind,
                                   void (*routine)(uint32_t endpointType));
BOOL RegisterEffectDefaultsMicRoutine(const wchar_t* feature,
                                      void (*routine)(uint32_t endpointType, uint32_t hasEcho,
                                                      uint32_t hasVoiceChanger));

class IDriverInstance {
public:
    virtual BOOL IsDeviceAvailable() = 0;
    virtual BOOL IsDeviceJackEmpty() = 0;
    virtual void EnumerateEndpoints() = 0;
    virtual int RefreshDefaultEndpoints() = 0;
    virtual int RegisterDeviceCallback(PemblorEventCallback callback) = 0;
    virtual void OpenHidDevice(HWND window) = 0;
    virtual int HidEnableControl(uint32_t function, uint32_t enable, void* parameter) = 0;
    virtual int HidSetOutputReport(uint8_t* buffer, uint32_t length) = 0;
    virtual int HidGetInputReport(uint8_t* buffer, uint32_t length) = 0;
    virtual int HidSetOutputFeature(uint8_t* buffer, uint32_t length) = 0;
    virtual int HidGetInputFeature(uint8_t* buffer, uint32_t length) = 0;
    virtual int SyncHidEffectSwitch(uint32_t kind, uint32_t direction) = 0;
    virtual void CloseHidDevice() = 0;
    // The window given to OpenHidDevice goes: an open still settling on it ends with the
    // library closed. An open that completed stays as it is.
    virtual void OnHidWindowDestroyed(HWND window) = 0;
    virtual int SetControlOnMainEndpoint(uint32_t flow, const std::wstring& name, const void* value, uint32_t type,
                                         uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize) = 0;
    virtual int SetControl(const std::wstring& name, const void* value, uint32_t type, uint32_t size, const void* args,
                           uint32_t argsType, uint32_t argsSize) = 0;
    virtual int SetControlByType(uint32_t endpointType, const std::wstring& name, const void* value, uint32_t type,
                                 uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize) = 0;
    virtual int SetControlOnMainRender(const std::wstring& name, const void* value, uint32_t type, uint32_t size,
                                       const void* args, uint32_t argsType, uint32_t argsSize) = 0;
    virtual void GetDefaultRenderType(std::vector<uint32_t>& types) = 0;
    virtual int GetControl(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                           uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) = 0;
    virtual int GetControlByType(uint32_t endpointType, const std::wstring& name, void** value, uint32_t type,
                                 uint32_t size, void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                 int fromCache) = 0;
    virtual int GetControlOnMainRender(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                       void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                       int fromCache) = 0;
    virtual int GetControlOnDefaultRender(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                          void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                          int fromCache) = 0;
    virtual int GetControlOnDefaultCapture(const std::wstring& name, void** value, uint32_t type, uint32_t size,
                                           void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                                           int fromCache) = 0;
    virtual uint32_t GetEndpointStateByName(const std::wstring& typeName) = 0;
    virtual uint32_t IsFeatureSupported(const std::wstring& pageName) = 0;
    virtual uint32_t GetDefaultRenderFeatureBit() = 0;
    virtual int SetDefaultRenderEndpoint(const std::wstring& typeName) = 0;
    virtual int SetDefaultCaptureEndpoint(const std::wstring& typeName) = 0;
    virtual int SelectEndpoint(const std::wstring& pageName) = 0;
    virtual BOOL IsMainRenderActive() = 0;
    virtual BOOL IsSpeakerEndpointActive() = 0;
    virtual BOOL PlayTestSound(const std::wstring& file, uint32_t channel) = 0;
    virtual BOOL StopTestSound() = 0;
    virtual BOOL CloseTestSound() = 0;
    virtual std::wstring GetDefaultRenderTypeName() = 0;
    virtual std::wstring GetDefaultCaptureTypeName() = 0;
    virtual std::wstring GetCurrentTypeName() = 0;
    virtual std::wstring GetMainRenderTypeName() = 0;
    virtual std::wstring GetSpeakerEndpointTypeName() = 0;
    virtual uint32_t GetMaxChannelCount(uint32_t which) = 0;
    virtual std::wstring GetEndpointDisplayName(const std::wstring& typeName) = 0;
    virtual void ShowAsioPanel() = 0;
    virtual int RunListenToDevice(const EndpointHandle* handle) = 0;
    virtual int StopListenToDevice(const EndpointHandle* handle) = 0;
    virtual void ApplyListenToDeviceSettings() = 0;
    virtual void StopAllListenToDevice(uint32_t force) = 0;
    virtual BOOL SetListenToDevice(uint32_t endpointType, uint32_t enable) = 0;
    virtual EndpointHandle* GetEndpointHandle(EndpointHandle* out, uint32_t endpointType) = 0;
    virtual int GetEndpointTypeByName(const std::wstring& name) = 0;
    virtual int GetEndpointTypeByPrefix(const std::wstring& name) = 0;
    virtual std::wstring GetEndpointTypeName(uint32_t endpointType) = 0;
    virtual uint32_t GetLastSetTime() = 0;
    virtual void InitEffectDefaults() = 0;
    virtual uint32_t ProbeDevice() = 0;
    virtual uint32_t GetEndpointCount() = 0;
    virtual uint32_t GetActiveEndpointCount() = 0;
    virtual void Release() = 0;
    virtual ~IDriverInstance() = default;
};

// The process-wide instance, created on the first call with the registered host.
IDriverInstance* CreateDriverInstance();

class CDriverInstance : public IDriverInstance {
public:
    explicit CDriverInstance(IDeviceHost& host);
    ~CDriverInstance() override;
    CDriverInstance(const CDriverInstance&) = delete;
    CDriverInstance& operator=(const CDriverInstance&) = delete;

    BOOL IsDeviceAvailable() override;
    BOOL IsDeviceJackEmpty() override { return m_bJackEmpty; }
    void EnumerateEndpoints() override;
    int RefreshDefaultEndpoints() override;
    int RegisterDeviceCallback(PemblorEventCallback callback) override;
    void OpenHidDevice(HWND window) override;
    int HidEnableControl(uint32_t function, uint32_t enable, void* parameter) override;
    int HidSetOutputReport(uint8_t* buffer, uint32_t length) override;
    int HidGetInputReport(uint8_t* buffer, uint32_t length) override;
    int HidSetOutputFeature(uint8_t* buffer, uint32_t length) override;
    int HidGetInputFeature(uint8_t* buffer, uint32_t length) override;
    int SyncHidEffectSwitch(uint32_t kind, uint32_t direction) override;
    void CloseHidDevice() override;
    void OnHidWindowDestroyed(HWND window) override;
    int SetControlOnMainEndpoint(uint32_t flow, const std::wstring& name, const void* value, uint32_t type,
                                 uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize) override;
    int SetControl(const std::wstring& name, const void* value, uint32_t type, uint32_t size, const void* args,
                   uint32_t argsType, uint32_t argsSize) override;
    int SetControlByType(uint32_t endpointType, const std::wstring& name, const void* value, uint32_t type,
                         uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize) override;
    int SetControlOnMainRender(const std::wstring& name, const void* value, uint32_t type, uint32_t size,
                               const void* args, uint32_t argsType, uint32_t argsSize) override;
    void GetDefaultRenderType(std::vector<uint32_t>& types) override;
    int GetControl(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                   uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) override;
    int GetControlByType(uint32_t endpointType, const std::wstring& name, void** value, uint32_t type, uint32_t size,
                         void** args, uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) override;
    int GetControlOnMainRender(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                               uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) override;
    int GetControlOnDefaultRender(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                                  uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) override;
    int GetControlOnDefaultCapture(const std::wstring& name, void** value, uint32_t type, uint32_t size, void** args,
                                   uint32_t argsType, uint32_t argsSize, int updateCache, int fromCache) override;
    uint32_t GetEndpointStateByName(const std::wstring& typeName) override;
    uint32_t IsFeatureSupported(const std::wstring& pageName) override;
    uint32_t GetDefaultRenderFeatureBit() override;
    int SetDefaultRenderEndpoint(const std::wstring& typeName) override;
    int SetDefaultCaptureEndpoint(const std::wstring& typeName) override;
    int SelectEndpoint(const std::wstring& pageName) override;
    BOOL IsMainRenderActive() override;
    BOOL IsSpeakerEndpointActive() override;
    BOOL PlayTestSound(const std::wstring& file, uint32_t channel) override;
    BOOL StopTestSound() override;
    BOOL CloseTestSound() override;
    std::wstring GetDefaultRenderTypeName() override;
    std::wstring GetDefaultCaptureTypeName() override;
    std::wstring GetCurrentTypeName() override;
    std::wstring GetMainRenderTypeName() override;
    std::wstring GetSpeakerEndpointTypeName() override;
    uint32_t GetMaxChannelCount(uint32_t which) override;
    std::wstring GetEndpointDisplayName(const std::wstring& typeName) override;
    void ShowAsioPanel() override;
    int RunListenToDevice(const EndpointHandle* handle) override;
    int StopListenToDevice(const EndpointHandle* handle) override;
    void ApplyListenToDeviceSettings() override;
    void StopAllListenToDevice(uint32_t force) override;
    BOOL SetListenToDevice(uint32_t endpointType, uint32_t enable) override;
    EndpointHandle* GetEndpointHandle(EndpointHandle* out, uint32_t endpointType) override;
    int GetEndpointTypeByName(const std::wstring& name) override;
    int GetEndpointTypeByPrefix(const std::wstring& name) override;
    std::wstring GetEndpointTypeName(uint32_t endpointType) override;
    uint32_t GetLastSetTime() override { return m_dwLastSetTime; }
    void InitEffectDefaults() override;
    uint32_t ProbeDevice() override;
    uint32_t GetEndpointCount() override;
    uint32_t GetActiveEndpointCount() override;
    void Release() override;

    // A read on one endpoint record; no record answers NoEndpoint.
    int GetControlOnEndpoint(EndpointRecord* record, const std::wstring& name, void** value, uint32_t type,
                             uint32_t size, void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                             int fromCache);
    // The two routines every control read and write goes through.
    int GetControlValue(EndpointRecord* record, const std::wstring& name, void** value, uint32_t valueType,
                        uint32_t size, void** args, uint32_t argsType, uint32_t argsSize, int updateCache,
                        int fromCache);
    int SetControlValue(EndpointRecord* record, const std::wstring& name, const void* value, uint32_t valueType,
                        uint32_t size, const void* args, uint32_t argsType, uint32_t argsSize);

    static bool IsVirtualPropertyName(const std::wstring& name);
    static std::wstring TypeName(uint32_t type);
    static int TypeByName(const std::wstring& name);
    static int TypeByPrefix(const std::wstring& name);

    // Read access for the layer's own parts and tests.
    const std::vector<EndpointRecord*>& Endpoints() const { return m_Endpoints; }
    EndpointRecord* Current() const { return m_pCurrent; }
    EndpointRecord* DefaultRender() const { return m_pDefaultRender; }
    EndpointRecord* DefaultCapture() const { return m_pDefaultCapture; }
    EndpointRecord* MainRender() const { return m_pMainRender; }
    EndpointRecord* Speaker() const { return m_pSpeaker; }
    EndpointRecord* MicIn() const { return m_pMicIn; }
    EndpointRecord* LineIn() const { return m_pLineIn; }
    EndpointRecord* AuxIn() const { return m_pAuxIn; }
    HMODULE ConfigLibraryModule() const { return m_ConfigLib.Module(); }

    uint32_t ProbeMaxChannelCount(EndpointRecord* record);

    // The effect-defaults pass over a table of family routines (InitEffectDefaults uses the
    // program's own table), then the DirectX-version worker.
    void RunEffectDefaults(const EffectDefaultsRow* rows, size_t count);
    // The answer of "GetDirectXVer" that the last worker read; empty until one has.
    std::wstring GetDirectXVersion();
    // Waits up to timeoutMs for the DirectX-version workers started so far; true when all ended.
    bool WaitForDirectXWorkers(DWORD timeoutMs);

    // The GUID text read from ASIO.ini for the current endpoint; empty when none was found.
    const std::wstring& AsioGuidText() const { return m_AsioGuid; }
    bool IsHidOpen() const { return m_bHidOpen != 0; }
    // Initialised and waiting out the device's settle before the open completes.
    bool IsHidSettling() const;
    HMODULE HidLibraryModule() const { return m_HidLib.Module(); }
    // Whether listen-to-device of MicIn (0), LineIn (1) or Aux (2) is known to be stopped.
    uint32_t IsListenStopped(uint32_t input) const;

    uint32_t m_bHPAmplifier = 0;

private:
    bool ProbeEndpoint(EndpointRecord& record, bool includeInactive);
    void ClearEndpointList();
    int SelectEndpointByType(int type);
    int PickCurrentEndpoint();
    bool ReadText(EndpointRecord& record, const wchar_t* name, std::wstring& text);
    bool ReadInt(EndpointRecord& record, const wchar_t* name, int32_t& value, bool withArg, uint32_t argType,
                 int updateCache, uint32_t valueType = ValueType::Int);
    bool ReadFloat(EndpointRecord& record, const wchar_t* name, float& value, bool withArg, int updateCache);
    bool IsDefaultEndpoint(EndpointRecord& record);
    bool ListOperationsBound() const;
    // The library's endpoint count of a flow: 0 when it refuses, at most kMaxEndpointsPerFlow.
    uint32_t LibraryEndpointCount(uint32_t flow);
    EndpointRecord* FirstOfType(uint32_t type, uint32_t stateMask) const;
    int SetDefaultEndpoint(const std::wstring& typeName, bool render);
    void ReadAsioDriverGuid();
    int HidSwitchToDevice();
    static void CALLBACK HidSettleTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
    bool StopHidSettle();
    void FinishHidOpen();
    int HidSwitchFromDevice();
    uint32_t* ListenStoppedFlag(uint32_t endpointType, EndpointRecord*& record);
    static DWORD WINAPI QueryDirectXVersionThread(void* object);
    void StartDirectXWorker();

    // Value cache: the last value of each control in text form, under its own lock.
    std::wstring CacheKey(uint32_t type, const std::wstring& name, const void* args) const;
    void CacheStore(const std::wstring& key, uint32_t valueType, const void* value);
    bool CacheLookup(const std::wstring& key, std::wstring& text);
    void CacheClear();

    IDeviceHost& m_Host;
    CConfigLibrary m_ConfigLib;
    EndpointRecord* m_pCurrent = nullptr;
    EndpointRecord* m_pDefaultRender = nullptr;
    EndpointRecord* m_pDefaultCapture = nullptr;
    EndpointRecord* m_pMainRender = nullptr;
    EndpointRecord* m_pSpeaker = nullptr;
    EndpointRecord* m_pMicIn = nullptr;
    EndpointRecord* m_pLineIn = nullptr;
    EndpointRecord* m_pAuxIn = nullptr;
    std::vector<EndpointRecord*> m_Endpoints;
    static constexpr uint32_t kBufferSize = 1024;
    // More than any headset has: a larger count from the library is no count to walk.
    static constexpr uint32_t kMaxEndpointsPerFlow = 64;
    uint8_t* m_GetValueBuffer = nullptr;
    uint8_t* m_GetArgsBuffer = nullptr;
    CCriticalLock m_GetLock;
    uint8_t* m_SetValueBuffer = nullptr;
    uint8_t* m_SetArgsBuffer = nullptr;
    CCriticalLock m_SetLock;
    CDeviceInfoSetting m_DeviceInfoSetting;
    uint32_t m_dwLastSetTime = 0;
    CCriticalLock m_ListLock;
    uint32_t m_bJackEmpty = 0;
    std::map<std::wstring, VirtualSurroundCommand> m_VirtualSurroundCommands;
    std::map<std::wstring, std::wstring> m_ControlCache;
    CCriticalLock m_CacheLock;
    CHidLibrary m_HidLib;
    uint32_t m_bHidOpen = 0;
    HWND m_hHidSettleWindow = nullptr; // set while the open settles
    ULONGLONG m_HidSettleStart = 0;    // when TrusketInit returned
    std::wstring m_AsioGuid;
    uint32_t m_bMicInListenStopped = 1;
    uint32_t m_bLineInListenStopped = 1;
    uint32_t m_bAuxInListenStopped = 1;
    // The DirectX version text, written by the worker and read through GetDirectXVersion.
    std::wstring m_DirectXVersion;
    CCriticalLock m_DirectXLock;
    std::vector<HANDLE> m_DirectXWorkers; // waited for before the object goes
};
