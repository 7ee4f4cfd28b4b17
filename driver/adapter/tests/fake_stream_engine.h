// Tests only: a stream engine with a chosen type and pin type that records the calls the device
// side makes on it.
#pragma once

#include "PoolAlloc.h"
#include "StreamEngine.h"

#include <functional>
#include <string>
#include <vector>

// Only SetName, UpdateWaveSubdevice, RemoveWaveSubdevice and PowerStateChanged leave a trace; the
// other methods just return a fixed result or a constructor value. Names go to their own list, so
// the order of a SetName call relative to the entries in calls cannot be recovered.
class FakeStreamEngine : public IStreamEngine, public CUnknown, public CPoolObject {
public:
    FakeStreamEngine(ULONG type, ULONG pinType) : CUnknown(nullptr), type_(type), pinType_(pinType) {}
    ~FakeStreamEngine() override {
        // Runs in the destructor body, while the recorded names and calls still exist. The test
        // guards against an unset hook, since calling an empty std::function throws.
        if (onDelete) {
            onDelete();
        }
    }
    DECLARE_STD_UNKNOWN()

    ULONG GetEngineType() override { return type_; }
    ULONG GetTerminalPinType() override { return pinType_; }
    NTSTATUS SetName(PCWSTR name) override {
        names.emplace_back(name);
        return STATUS_SUCCESS;
    }
    NTSTATUS GetName(PWSTR) override { return STATUS_NOT_IMPLEMENTED; }
    ULONG GetFormatCount() override { return 0; }
    NTSTATUS GetFormat(ULONG, PWAVEFORMATEXTENSIBLE) override { return STATUS_INVALID_PARAMETER; }
    ULONG GetUnitCount() override { return 0; }
    // Agrees with a unit count of 0: the output is cleared and the call fails, whatever the index.
    NTSTATUS GetUnit(ULONG, PUNIT* unit) override {
        *unit = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS SetWaveSubdeviceInfo(PFNCREATEWAVEMINIPORT, REFCLSID) override { return STATUS_SUCCESS; }
    NTSTATUS SetTopology(PPORT, PUNKNOWN) override { return STATUS_SUCCESS; }
    NTSTATUS UpdateWaveSubdevice(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
        calls.push_back("update");
        return STATUS_SUCCESS;
    }
    NTSTATUS RemoveWaveSubdevice(PDEVICE_OBJECT, PIRP, PUNKNOWN) override {
        calls.push_back("remove");
        return STATUS_SUCCESS;
    }
    NTSTATUS CheckFormat(PWAVEFORMATEXTENSIBLE) override { return STATUS_NO_MATCH; }
    NTSTATUS RegisterCallback(PCALLBACK_FUNCTION, PVOID, PVOID*) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS UnregisterCallback(PVOID) override { return STATUS_SUCCESS; }
    // Records the first argument only, so state 3 becomes "power 3" whatever the second argument
    // is.
    NTSTATUS PowerStateChanged(ULONG state, ULONG) override {
        calls.push_back("power " + std::to_string(state));
        return STATUS_SUCCESS;
    }
    ULONG GetDefaultMsPerUrb() override { return 10; }
    NTSTATUS ProcessBuffer(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS ProcessUnitsBuffer(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessingUnits(PVOID, ULONG, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessorsDirect(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessors(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessors2Direct(PVOID, ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS RunProcessors2(ULONG) override { return STATUS_SUCCESS; }
    NTSTATUS Init(ULONG, ULONG) override { return STATUS_SUCCESS; }

    std::vector<std::u16string> names;
    std::vector<std::string> calls;
    std::function<void()> onDelete;

private:
    ULONG type_;
    ULONG pinType_;
};

// Adds the engine interface to those CUnknown answers. The cast to IStreamEngine selects the right
// base subobject, which matters because the class has several bases.
inline NTSTATUS FakeStreamEngine::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IStreamEngine) {
        *object = static_cast<IStreamEngine*>(this);
        // This reference belongs to the caller. No outer object was given to CUnknown, so AddRef
        // ends up on the engine's own count.
        AddRef();
        return STATUS_SUCCESS;
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}
