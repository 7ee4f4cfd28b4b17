/*
 * Keeps the device's two lists, units and stream engines, and serves lookups, start, stop and
 * power changes from them. Init has to run first: it creates the lists and the callback object,
 * then calls ProbHW, which a derived class must override because the base version fails, and then
 * FinishTopology. That last step works on the units added by then, linking selectors to the units
 * that feed them and restoring saved values. A failed Init and the destructor both drop the lists
 * through DeleteLists.
 */
#include "HalBase.h"

namespace {

constexpr ULONG kTempTag = POOL_TAG("Temp");
// Room for 51 characters. The name needs 39 with a 64-bit pointer: 22 of prefix, 16 hex digits and
// the terminator, or 78 bytes.
constexpr ULONG kCallbackNameBytes = 102;

CKernelList* NewList() {
    return new (NonPagedPoolNx, kHalBaseTag) CKernelList();
}

// A list that was not created counts as empty, so the count methods can answer 0 before Init.
ULONG CountOf(const CKernelList* list) {
    return list != nullptr ? static_cast<ULONG>(list->GetCount()) : 0;
}

// Out set to null first; the list must exist and hold the index.
NTSTATUS ItemAt(const CKernelList* list, ULONG index, PVOID* item) {
    if (item == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *item = nullptr;
    if (list == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // The unsigned comparison comes first, so an index such as 0x80000000 is refused before the
    // cast could turn it negative.
    if (index >= CountOf(list) || !list->GetAt(static_cast<LONG>(index), item)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

// Registers one unit as a link of the selector input, when it offers the link interface.
NTSTATUS LinkUnit(ULONG input, PMUXCONTROL selector, PUNIT unit) {
    ULONG current = 0;
    selector->GetSelection(&current);
    PSELECTORLINK link = nullptr;
    // A unit without the link interface is no error; it simply takes no part in the selector's
    // switching.
    if (!NT_SUCCESS(unit->QueryInterface(IID_ISelectorLink, reinterpret_cast<PVOID*>(&link)))) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = selector->AddSelectorLink(link);
    // The link learns its own input number before it hears the current selection, so that it can
    // compare the two.
    link->SetSelectorInput(input);
    link->OnSelectionChanged(current);
    // Drops the reference that QueryInterface added.
    link->Release();
    return status;
}

// Calls visit with every unit in list order while it answers true.
template <typename Visit> void ForEachUnit(const CKernelList* list, Visit visit) {
    if (list == nullptr) {
        return;
    }
    // The position belongs to this walk alone, so a visit may start another walk over the same
    // list, as FinishTopology does through FindUnit.
    CKernelList::Node* position = list->GetHeadPosition();
    PVOID item = nullptr;
    while (list->GetNext(position, &item) && visit(static_cast<PUNIT>(item))) {
    }
}

bool Contains(PUNIT const* units, ULONG count, PUNIT unit) {
    for (ULONG i = 0; i < count; ++i) {
        if (units[i] == unit) {
            return true;
        }
    }
    return false;
}

} // namespace

CHalBase::CHalBase(PUNKNOWN outerUnknown)
    : CUnknown(outerUnknown), deviceObject(nullptr), initArg3(nullptr), initArg4(nullptr),
      powerState(PowerDeviceUnspecified), callbackObject(nullptr), units(nullptr),
      streamEngines(nullptr), DeviceInfo{} {}

CHalBase::~CHalBase() {
    DeleteLists();
    if (callbackObject != nullptr) {
        ObDereferenceObject(callbackObject);
    }
}

NTSTATUS CHalBase::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNKNOWN answer = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDeviceCommon) {
        // IUnknown is a base of more than one parent class, so the identity pointer is fixed to
        // the IDeviceCommon one; both IIDs must give the same address.
        answer = static_cast<IDeviceCommon*>(this);
    } else if (iid == IID_IAdapterPowerManagement) {
        answer = static_cast<IAdapterPowerManagement*>(this);
    } else {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // Counted on the outer unknown: an aggregated HAL's interfaces keep its owner alive.
    *object = answer;
    answer->AddRef();
    return STATUS_SUCCESS;
}

void CHalBase::DeleteLists() {
    ReleaseEntriesAndDelete<IUnit>(units);
    ReleaseEntriesAndDelete<IStreamEngine>(streamEngines);
}

NTSTATUS CHalBase::GetDeviceInfo(ULONG, EngineInfo* info) {
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *info = DeviceInfo;
    return STATUS_SUCCESS;
}

NTSTATUS CHalBase::GetDeviceInfoEx(ULONG, ULONG, EngineInfo* info) {
    // The qualified name bypasses virtual dispatch, so a derived class that overrides only
    // GetDeviceInfo does not change this answer.
    return CHalBase::GetDeviceInfo(0, info);
}

NTSTATUS CHalBase::GetComponentId(PKSCOMPONENTID, PVOID) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

ULONG CHalBase::GetStreamEngineCount() {
    return CountOf(streamEngines);
}

NTSTATUS CHalBase::GetStreamEngine(ULONG index, PSTREAMENGINE* engine) {
    PVOID item = nullptr;
    // A null engine is passed on as null so that ItemAt refuses it; otherwise the local item stays
    // null on failure and the caller receives null.
    NTSTATUS status = ItemAt(streamEngines, index, engine != nullptr ? &item : nullptr);
    if (engine != nullptr) {
        *engine = static_cast<PSTREAMENGINE>(item);
    }
    return status;
}

ULONG CHalBase::GetUnitCount() {
    return CountOf(units);
}

NTSTATUS CHalBase::GetUnit(ULONG index, PUNIT* unit) {
    PVOID item = nullptr;
    NTSTATUS status = ItemAt(units, index, unit != nullptr ? &item : nullptr);
    if (unit != nullptr) {
        *unit = static_cast<PUNIT>(item);
    }
    return status;
}

NTSTATUS CHalBase::Init(PRESOURCELIST, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                        PDEVICE_OBJECT physicalDevice) {
    PAGED_CODE();
    units = NewList();
    streamEngines = NewList();
    PWSTR name = static_cast<PWSTR>(AllocateZeroedPool(PagedPool, kCallbackNameBytes, kTempTag));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    // The three allocations are tested together; whichever of them succeeded is cleaned up at the
    // end of the method.
    if (units != nullptr && streamEngines != nullptr && name != nullptr) {
        status = STATUS_SUCCESS;
        // An object kept from an earlier Init is used again. The name contains this object's
        // address, which gives each HAL its own callback object.
        if (callbackObject == nullptr) {
            RtlStringCbPrintfW(name, kCallbackNameBytes, u"\\Callback\\AudioHalAddr%p",
                               static_cast<PVOID>(this));
            UNICODE_STRING text;
            RtlInitUnicodeString(&text, name);
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            status = ExCreateCallback(&callbackObject, &attributes, TRUE, TRUE);
        }
    }
    if (NT_SUCCESS(status)) {
        // Stored before ProbHW so that an override can already use the device objects and the
        // power state.
        deviceObject = functionalDevice;
        initArg3 = lowerDevice;
        initArg4 = physicalDevice;
        powerState = PowerDeviceD0;
        status = ProbHW();
        if (NT_SUCCESS(status)) {
            status = FinishTopology();
        }
    }
    // Only the lists are dropped here; the callback object stays until the destructor releases it.
    if (!NT_SUCCESS(status)) {
        DeleteLists();
    }
    if (name != nullptr) {
        ExFreePoolWithTag(name, kTempTag);
    }
    return status;
}

void CHalBase::StartUnits() {
    ForEachUnit(units, [](PUNIT unit) {
        unit->Start();
        return true;
    });
}

void CHalBase::StopUnits() {
    ForEachUnit(units, [](PUNIT unit) {
        unit->Stop();
        return true;
    });
}

NTSTATUS CHalBase::Start() {
    StartUnits();
    return STATUS_SUCCESS;
}

NTSTATUS CHalBase::Stop() {
    StopUnits();
    return STATUS_SUCCESS;
}

NTSTATUS CHalBase::RegisterCallback(PCALLBACK_FUNCTION callback, PVOID context, PVOID* registration) {
    if (registration == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *registration = nullptr;
    if (callbackObject == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    *registration = ExRegisterCallback(callbackObject, callback, context);
    // ExRegisterCallback reports failure only by a null handle, which is turned into a status
    // here.
    return *registration != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CHalBase::UnregisterCallback(PVOID registration) {
    if (registration != nullptr) {
        ExUnregisterCallback(registration);
    }
    return STATUS_SUCCESS;
}

void CHalBase::PowerChangeState(POWER_STATE newState) {
    const DEVICE_POWER_STATE state = newState.DeviceState;
    // A repeated state does nothing, so the units are not restored twice. Init sets D0 itself, so
    // a first D0 request after it is ignored as well.
    if (state == powerState) {
        return;
    }
    switch (state) {
    case PowerDeviceD0:
        // The units restore their values while powerState still holds the old state. A failing
        // restore does not keep the device from being recorded as D0.
        NotifyUnitsPowerChange();
        powerState = state;
        break;
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
        powerState = state;
        break;
    // Unspecified or out-of-range states leave powerState as it was.
    default:
        break;
    }
}

NTSTATUS CHalBase::QueryDeviceCapabilities(PDEVICE_CAPABILITIES capabilities) {
    if (capabilities == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    capabilities->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CHalBase::AddUnit(PUNIT unit) {
    return AddReferenced(units, unit);
}

NTSTATUS CHalBase::AddStreamEngine(PSTREAMENGINE engine) {
    return AddReferenced(streamEngines, engine);
}

NTSTATUS CHalBase::FindUnit(ULONG unitId, PUNIT* unit) {
    if (unit == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *unit = nullptr;
    // The walk does not stop at a match, so a later unit with the same index replaces an earlier
    // one.
    ForEachUnit(units, [&](PUNIT candidate) {
        if (candidate->GetIndex() == unitId) {
            *unit = candidate;
        }
        return true;
    });
    return *unit != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CHalBase::NotifyUnitsPowerChange() {
    NTSTATUS status = STATUS_SUCCESS;
    ForEachUnit(units, [&](PUNIT unit) {
        status = unit->RestoreValues();
        // Stopping at the first failure leaves that unit's status as the result; an empty list
        // gives success.
        return status >= 0;
    });
    return status;
}

NTSTATUS CHalBase::LinkSelectorInput(ULONG input, PMUXCONTROL selector, ULONG unitId) {
    PAGED_CODE();
    PUNIT unit = nullptr;
    NTSTATUS status = FindUnit(unitId, &unit);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The chain of single-source units upstream of the input; each unit is visited once, so a
    // cycle in the device's descriptors ends the walk.
    const ULONG limit = GetUnitCount();
    // One slot per listed unit is enough, since a unit enters the chain at most once.
    auto* chain = static_cast<PUNIT*>(AllocateZeroedPool(PagedPool, SIZE_T(limit) * sizeof(PUNIT), kTempTag));
    if (chain == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG length = 0;
    bool cycle = false;
    // The walk ends at a unit with no source or with several. Example: input 2 is fed by unit 7,
    // unit 7 by unit 5, and unit 5 by terminal 1, which has no source. The chain is then 7, 5, and
    // unit 5 is linked before unit 7.
    while (unit != nullptr && unit->GetSourceCount() == 1) {
        if (length == limit || Contains(chain, length, unit)) {
            cycle = true;
            break;
        }
        chain[length++] = unit;
        ULONG count = 1;
        ULONG source = 0;
        unit->GetSourceIds(&count, &source);
        // A source id that matches no unit ends the walk without counting as a cycle; the units
        // collected so far are still linked.
        if (!NT_SUCCESS(FindUnit(source, &unit))) {
            unit = nullptr;
        }
    }
    if (cycle) {
        DbgPrint("LinkSelectorInput: the sources of unit %u form a cycle; selector input %u is not linked\n",
                 unitId, input);
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    } else {
        // The test reads i before decrementing it, so the loop runs from length - 1 down to 0 and
        // is skipped for an empty chain.
        for (ULONG i = length; i-- > 0;) {
            status = LinkUnit(input, selector, chain[i]);
        }
    }
    ExFreePoolWithTag(chain, kTempTag);
    return status;
}

NTSTATUS CHalBase::FinishTopology() {
    PAGED_CODE();
    ForEachUnit(units, [this](PUNIT unit) {
        // Answering true moves on to the next unit. The limit on the source count also makes the
        // ids fit the array: at most 10 sources for 10 slots.
        if (unit->GetKind() != kUnitKindSelector || unit->GetSourceCount() >= kMaxLinkedSelectorInputs) {
            return true;
        }
        ULONG ids[kMaxLinkedSelectorInputs - 1];
        ULONG count = kMaxLinkedSelectorInputs - 1;
        PMUXCONTROL selector = nullptr;
        if (!NT_SUCCESS(unit->GetSourceIds(&count, ids)) ||
            !NT_SUCCESS(unit->QueryInterface(IID_IMuxControl, reinterpret_cast<PVOID*>(&selector)))) {
            return true;
        }
        // Selector inputs count from 1 while the ids count from 0, so ids[0] feeds input 1. The
        // status is not kept, so an input that cannot be linked does not stop the others.
        for (ULONG p = 0; p < count; ++p) {
            LinkSelectorInput(p + 1, selector, ids[p]);
        }
        selector->Release();
        return true;
    });
    // Values are restored after linking, so the links are already in place when the selectors get
    // their saved state. The result becomes that of Init.
    return NotifyUnitsPowerChange();
}
