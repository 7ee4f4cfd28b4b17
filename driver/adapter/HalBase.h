// The device-wide object: one hardware-abstraction object per device owns the unit list (node
// objects, published to the topology filter), the stream-engine list, the device callback object
// "\Callback\AudioHalAddr%p" and the device power state. CHalBase is the base of the HAL classes
// and of the USB device object.
#pragma once

#include "KernelList.h"
#include "MuxControl.h"
#include "StreamEngine.h"
#include "UnitBase.h"
#include "portcls.h"

// Eight words per stream engine: word 0 feature flags, word 4 a second value, word 6 engine flags.
struct EngineInfo {
    ULONG Words[8];
};
constexpr ULONG kEngineInfoFlagsWord = 6;
constexpr ULONG kEngineInfoAsioCapable = 0x2; // in the engine flags

// Kind codes the base acts on.
constexpr ULONG kUnitKindInputTerminal = 2;
constexpr ULONG kUnitKindOutputTerminal = 3;
constexpr ULONG kUnitKindSelector = 4;
// Selectors with this many sources or more are not linked.
constexpr ULONG kMaxLinkedSelectorInputs = 11;

TLV_GUID(IID_IDeviceCommon, 0x7284B608, 0x74F9, 0x4B95, 0xA5, 0xBB, 0xEC, 0x6D, 0xDD, 0x0B, 0x6F, 0x58);

struct IDeviceCommon : IUnknown {
    virtual NTSTATUS GetDeviceInfo(ULONG index, EngineInfo* info) = 0;
    virtual NTSTATUS GetComponentId(PKSCOMPONENTID componentId, PVOID reserved) = 0;
    virtual ULONG GetStreamEngineCount() = 0;
    // No reference is added to the engine handed out.
    virtual NTSTATUS GetStreamEngine(ULONG index, PSTREAMENGINE* engine) = 0;
    virtual ULONG GetUnitCount() = 0;
    // No reference is added to the unit handed out.
    virtual NTSTATUS GetUnit(ULONG index, PUNIT* unit) = 0;
    virtual PDEVICE_OBJECT GetDeviceObject() = 0;
    virtual NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice,
                          PDEVICE_OBJECT lowerDevice, PDEVICE_OBJECT physicalDevice) = 0;
    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS Stop() = 0;
    virtual NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) = 0;
    virtual NTSTATUS UnregisterCallback(PVOID registration) = 0;
    virtual NTSTATUS EnsureAwake() = 0;
    virtual NTSTATUS SetHalParameter(ULONG value) = 0;
    virtual ULONG GetHalParameter() = 0;
    virtual NTSTATUS ProbHW() = 0;
    virtual NTSTATUS FinishTopology() = 0;
    // direction 0 render, 1 capture.
    virtual NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) = 0;

protected:
    ~IDeviceCommon() = default;
};
typedef IDeviceCommon* PDEVICECOMMON;

// Pool tag of the HAL base's lists.
constexpr ULONG kHalBaseTag = POOL_TAG("HALB");

class CHalBase : public IDeviceCommon, public IAdapterPowerManagement, public CUnknown, public CPoolObject {
public:
    explicit CHalBase(PUNKNOWN outerUnknown);
    ~CHalBase() override;

    DECLARE_STD_UNKNOWN()

    // IDeviceCommon.
    NTSTATUS GetDeviceInfo(ULONG index, EngineInfo* info) override;
    NTSTATUS GetComponentId(PKSCOMPONENTID componentId, PVOID reserved) override;
    ULONG GetStreamEngineCount() override;
    NTSTATUS GetStreamEngine(ULONG index, PSTREAMENGINE* engine) override;
    ULONG GetUnitCount() override;
    NTSTATUS GetUnit(ULONG index, PUNIT* unit) override;
    PDEVICE_OBJECT GetDeviceObject() override { return deviceObject; }
    // Creates the lists and the callback object, then ProbHW and FinishTopology.
    NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                  PDEVICE_OBJECT physicalDevice) override;
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) override;
    NTSTATUS UnregisterCallback(PVOID registration) override;
    NTSTATUS EnsureAwake() override { return STATUS_SUCCESS; }
    NTSTATUS SetHalParameter(ULONG) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG GetHalParameter() override { return 1; }
    NTSTATUS ProbHW() override { return STATUS_NOT_IMPLEMENTED; }
    // Links the selector inputs, then every unit restores its saved values.
    NTSTATUS FinishTopology() override;
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;

    // IAdapterPowerManagement.
    void PowerChangeState(POWER_STATE newState) override;
    NTSTATUS QueryPowerChangeState(POWER_STATE) override { return STATUS_SUCCESS; }
    NTSTATUS QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) override;
    DEVICE_POWER_STATE GetPowerState() const { return powerState; }

    // The list takes a reference on the unit or engine.
    NTSTATUS AddUnit(PUNIT unit);
    NTSTATUS AddStreamEngine(PSTREAMENGINE engine);
    // The last unit in list order whose index is the id (no reference added).
    NTSTATUS FindUnit(ULONG unitId, PUNIT* unit);
    // RestoreValues of every unit until one fails.
    NTSTATUS NotifyUnitsPowerChange();
    // Registers the single-source units upstream of a selector input as links of the selector,
    // the unit farthest upstream first.
    NTSTATUS LinkSelectorInput(ULONG input, PMUXCONTROL selector, ULONG unitId);

protected:
    void StartUnits();
    void StopUnits();
    void DeleteLists();

    PDEVICE_OBJECT deviceObject;
    PDEVICE_OBJECT initArg3; // the lower device object
    PDEVICE_OBJECT initArg4; // the physical device object
    DEVICE_POWER_STATE powerState;
    PCALLBACK_OBJECT callbackObject;
    CKernelList* units;
    CKernelList* streamEngines;
    EngineInfo DeviceInfo;
};
