// The input picks a started device (UAC 1.0 or 2.0) and sends property requests to its topology
// filter while the device answers its class and vendor requests as the input scripts them.
// Byte 0: the device (modulo fuzz::PropertyDevices()). Then steps, at most kMaxSteps, each a
// step byte: modulo 4, 0 to 2 send a property request as fuzz::Reader::Property reads it (the
// bytes after the set GUID are the KSPROPERTY's id and flags, then the node or pin instance and
// whatever else the request carries), 3 is a device-side operation (fuzz::DeviceSide: its
// operation byte, then its arguments); a step byte from kSavedFirst up writes a saved value
// (fuzz::SavedValue: a key byte, a name length byte and the name, a type byte, a data length byte
// and the data) where the driver reads it again, as at a pin-type change.
//
// The HAL runs as the adapter starts it, so that interrupts make the driver read values again.
//
// After each step the device-answer rule holds: a request the device answered with a stall,
// fewer bytes than asked or a value past its range either fails or answers what it answers with
// the device's own answers (the old value or range); a write the device refused fails, and a
// write that fails leaves what a read answers as it was; after an interrupt whose reads got such
// answers only, every node's levels and switches (volume, tone, mute, AGC, loudness) answer on
// every channel and master what they answered before.
#include "device_side.h"
#include "fuzz_devices.h"
#include "fuzz_support.h"

#include "ks.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxSteps = 64;
constexpr uint8_t kSavedFirst = 0xF8;

struct Outcome {
    NTSTATUS status;
    std::vector<uint8_t> value;
    bool operator==(const Outcome& o) const { return status == o.status && value == o.value; }
};

Outcome Send(fuzz::PluggedDevice& device, const std::vector<uint8_t>& request, size_t valueSize,
             const std::vector<uint8_t>* given = nullptr) {
    Outcome o;
    o.value.assign(valueSize, 0);
    if (given != nullptr) {
        o.value = *given;
    }
    o.status = device.TopologyProperty(request, o.value);
    return o;
}

// The same request with the device's own answers only.
Outcome Unscripted(fuzz::PluggedDevice& device, const std::vector<uint8_t>& request, size_t valueSize,
                   const std::vector<uint8_t>* given = nullptr) {
    fuzz::AnswerScript& answers = *device.Simulated().answers;
    answers.Pause(true);
    Outcome o = Send(device, request, valueSize, given);
    answers.Pause(false);
    answers.TakeGiven();
    return o;
}

[[noreturn]] void Fault(const char* what, const std::vector<uint8_t>& request, NTSTATUS status) {
    uint32_t id = 0;
    uint32_t flags = 0;
    std::memcpy(&id, request.data() + 16, 4);
    std::memcpy(&flags, request.data() + 20, 4);
    std::fprintf(stderr, "fuzz: %s (property %u, flags 0x%X, status 0x%X)\n", what, id, flags,
                 static_cast<unsigned>(status));
    std::abort();
}

// Whether the scripted answers given since the last look were all bad ones (and there were
// some): then nothing the device answered may change a value. A well-formed scripted answer is
// the device's value and may.
bool OnlyBadAnswersGiven(fuzz::PluggedDevice& device) {
    const std::vector<fuzz::AnswerScript::Given> given = device.Simulated().answers->TakeGiven();
    return !given.empty() &&
           std::all_of(given.begin(), given.end(), [](const fuzz::AnswerScript::Given& g) { return g.bad; });
}

// What every node answers for its levels and switches, with the device's own answers.
std::vector<fuzz::NodeAnswer> NodeValues(fuzz::PluggedDevice& device) {
    return fuzz::NodeValues([&device](const std::vector<uint8_t>& request, size_t valueSize) {
        const Outcome o = Unscripted(device, request, valueSize);
        return fuzz::NodeAnswer{o.status, o.value};
    });
}

// A device-side step; an interrupt the driver answers by reading values that the device answers
// badly leaves the nodes' values as they were.
void DeviceStep(fuzz::Reader& in, fuzz::PluggedDevice& device, fuzz::DeviceSide& side) {
    const uint8_t operation = in.Byte();
    const bool interrupt = operation % fuzz::DeviceSide::kOperations == 1 && !device.Simulated().answers->Empty();
    std::vector<fuzz::NodeAnswer> before;
    if (interrupt) {
        before = NodeValues(device);
    }
    device.Simulated().answers->TakeGiven();
    side.Operate(operation, in);
    if (interrupt && OnlyBadAnswersGiven(device) && NodeValues(device) != before) {
        std::fprintf(stderr, "fuzz: a bad device answer to a read after an interrupt changed a node's value\n");
        std::abort();
    }
}

void Request(fuzz::Reader& in, fuzz::PluggedDevice& device) {
    std::vector<uint8_t> request;
    std::vector<uint8_t> value;
    in.Property(&request, &value);
    uint32_t flags = 0;
    if (request.size() >= 24) {
        std::memcpy(&flags, request.data() + 20, 4);
    }
    constexpr uint32_t verbs = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    const bool write = (flags & verbs) == KSPROPERTY_TYPE_SET;
    std::vector<uint8_t> read = request;
    Outcome before;
    if (write) {
        const uint32_t get = (flags & ~verbs) | KSPROPERTY_TYPE_GET;
        std::memcpy(read.data() + 20, &get, 4);
        before = Unscripted(device, read, value.size());
    }
    device.Simulated().answers->TakeGiven();
    const Outcome outcome = Send(device, request, value.size(), &value);
    bool refusedWrite = false;
    bool badRead = false;
    for (const fuzz::AnswerScript::Given& g : device.Simulated().answers->TakeGiven()) {
        if (!g.bad) {
            continue;
        }
        ((g.setup.bmRequestType & 0x80) != 0 ? badRead : refusedWrite) = true;
    }
    if (write) {
        if (refusedWrite && NT_SUCCESS(outcome.status)) {
            Fault("a write the device refused answered success", request, outcome.status);
        }
        if (!NT_SUCCESS(outcome.status) && !(Unscripted(device, read, value.size()) == before)) {
            Fault("a failed write changed what a read answers", request, outcome.status);
        }
    } else if (badRead && NT_SUCCESS(outcome.status) &&
               !(Unscripted(device, request, value.size(), &value) == outcome)) {
        Fault("a bad device answer was passed on as success", request, outcome.status);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<fuzz::NamedDevice>& devices = fuzz::PropertyDevices();
    fuzz::ResetPlatform();
    {
        const fuzz::NamedDevice& chosen = devices[data[0] % devices.size()];
        fuzz::PluggedDevice device(chosen.Input());
        if (NT_SUCCESS(device.Start()) && NT_SUCCESS(device.InstallTopology()) && NT_SUCCESS(device.StartHal())) {
            fuzz::Reader in(data + 1, size - 1);
            fuzz::DeviceSide side(device.Simulated());
            for (size_t n = 0; n < kMaxSteps && in.More(); ++n) {
                const uint8_t step = in.Byte();
                if (step >= kSavedFirst) {
                    std::vector<uint8_t> saved = {in.Byte()};
                    const uint8_t nameLength = in.Byte();
                    saved.push_back(nameLength);
                    for (uint8_t b : in.Bytes(nameLength)) {
                        saved.push_back(b);
                    }
                    saved.push_back(in.Byte());
                    for (uint8_t b : in.Bytes(in.Byte())) {
                        saved.push_back(b);
                    }
                    fuzz::WriteSavedValues(device.Simulated().bus->Pdo(), {fuzz::ParseSavedValue(saved)});
                } else if (step % 4 == 3) {
                    DeviceStep(in, device, side);
                } else {
                    Request(in, device);
                }
            }
        }
    }
    fuzz::CheckPlatformClean();
    return 0;
}
