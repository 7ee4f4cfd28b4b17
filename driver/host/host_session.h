// The driver loaded on a simulated USB device, as the PnP manager loads it: driver entry, add
// device and start, and, at the end, removal. The audio engine's side (pcmodel) then reaches the
// driver's filters.
#pragma once

#include "raw_descriptor_loader.h"
#include "ready_devices.h"
#include "uac_headset.h"

#include "audio_engine.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tlvhost {

// An error the tool reports in one line and exits non-zero with.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A command line the tool cannot read (a malformed value or setting): exit status 2.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

struct DeviceChoice {
    std::string readyName;       // --device
    std::string descriptorFile;  // --descriptors
    bool noChipString = false;
    bool highSpeed = false;      // --high-speed
    bool fullSpeed = false;      // --full-speed; either wins over a known device's recorded speed
    unsigned dropEvery = 0;      // --drop-packets: every Nth isochronous packet fails (0: none)
    double clockOffset = 0;      // --clock-offset: Hz the device's clock runs off the stream rate
};

struct NamedDevice {
    const char* name;
    const char* description;
    usbsim::ready::ReadyDevice (*make)();
};
const std::vector<NamedDevice>& ReadyDevices();

// An isochronous endpoint of the configuration.
struct Endpoint {
    UCHAR address = 0;
    UCHAR attributes = 0;
    UCHAR interval = 0;
    UCHAR synchAddress = 0;
    bool In() const { return (address & 0x80) != 0; }
};

class Session {
public:
    // Throws Failure when the loader refuses the descriptors or the driver refuses the device.
    explicit Session(const DeviceChoice& choice);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    usbsim::UacHeadset& Model() { return *model_; }
    usbsim::Speed BusSpeed() const { return speed_; }
    // The isochronous endpoints of the configuration, data and feedback.
    const std::vector<Endpoint>& Endpoints() const { return endpoints_; }
    // Data endpoints: isochronous ones no other endpoint names as its feedback.
    std::vector<Endpoint> DataEndpoints(bool in) const;
    usbsim::UsbBus& Bus() { return *bus_; }
    // The formats of the stream engine behind the WaveRT filter of that name, in the engine's order.
    std::vector<WAVEFORMATEXTENSIBLE> EngineFormats(const std::string& waveFilter) const;

private:
    void Close();
    usbsim::Speed speed_ = usbsim::Speed::Full;
    std::vector<Endpoint> endpoints_;
    PDRIVER_OBJECT driver_ = nullptr;
    std::unique_ptr<usbsim::UacHeadset> model_;
    std::unique_ptr<usbsim::UsbBus> bus_;
    PDEVICE_OBJECT fdo_ = nullptr;
};

std::string Narrow(const std::u16string& s);
// An index as the command line gives it: decimal digits only, leading zeros allowed ("016" is 16).
std::optional<ULONG> DecimalIndex(const std::string& text);
// The same, or a usage error naming what the index is of.
ULONG ParseIndex(const std::string& text, const std::string& what);
std::string StatusText(NTSTATUS status);
// The status by name with its code ("STATUS_INVALID_PARAMETER (0xC000000D)"); the code alone for
// a status without a name here.
std::string StatusName(NTSTATUS status);

} // namespace tlvhost
