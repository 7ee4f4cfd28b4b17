/*
 * Builds and dismantles the simulated device stack that tests derived from DeviceTest run on.
 * SetUp creates a bus driver and an adapter driver, passes the bus driver's physical device object
 * to the adapter's AddDevice and keeps the device that ends up attached to it. TearDown takes the
 * stack apart from the top down and then counts pool blocks by tag. The path, registry and file
 * helpers read pdo_ or systemRoot_, so they depend on SetUp having run.
 */
#include "device_fixture.h"

#include "audio_engine.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

NTSTATUS StartDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) {
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 20, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

constexpr ULONG kAdapterTags[] = {POOL_TAG("Lis"),  POOL_TAG("HALB"), POOL_TAG("Topo"), POOL_TAG("Temp"),
                                  POOL_TAG("hlep"), POOL_TAG(" INI"), POOL_TAG("PINI")};

} // namespace

void DeviceTest::SetUp() {
    kmodel::ResetTestControls();
    kmodel::RegistryReset();
    // mkdtemp replaces the trailing X characters in place, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/adapter-tests-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    systemRoot_ = folder;
    kmodel::SetSystemRoot(systemRoot_);
    bus_ = kmodel::CreateDriverObject(u"\\Driver\\usbhub");
    driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    kmodel::DeviceIdentity identity = kmodel::SampleUsbIdentity();
    identity.hardwareIds = HardwareIds();
    pdo_ = kmodel::CreatePhysicalDevice(bus_, identity);
    ASSERT_EQ(PcInitializeAdapterDriver(driver_, nullptr, AddDevice), STATUS_SUCCESS);
    ASSERT_EQ(driver_->DriverExtension->AddDevice(driver_, pdo_), STATUS_SUCCESS);
    fdo_ = pdo_->AttachedDevice;
    ASSERT_NE(fdo_, nullptr);
}

void DeviceTest::TearDown() {
    kmodel::ClearPoolFaults();
    // TearDown also runs after a failed ASSERT in SetUp, so the device pointers may still be null
    // here.
    if (fdo_ != nullptr) {
        EXPECT_EQ(pcmodel::RemoveDevice(fdo_), STATUS_SUCCESS);
    }
    pcmodel::Reset();
    if (pdo_ != nullptr) {
        IoDeleteDevice(pdo_);
    }
    kmodel::DeleteDriverObject(driver_);
    kmodel::DeleteDriverObject(bus_);
    kmodel::RunUntilQuiescent();
    kmodel::SetSystemRoot("");
    std::filesystem::remove_all(systemRoot_);
    // Counted last, because the removal steps above still free adapter blocks.
    for (ULONG tag : kAdapterTags) {
        EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
    }
}

std::u16string DeviceTest::SettingsPath() const {
    return kmodel::DeviceRegistryPath(pdo_, PLUGPLAY_REGKEY_DRIVER) + u"\\Settings";
}

bool DeviceTest::StoredValue(const std::u16string& name, kmodel::RegistryValue* value,
                             const std::u16string& subkey) const {
    return kmodel::RegistryGetValue(subkey.empty() ? SettingsPath() : SettingsPath() + u"\\" + subkey, name,
                                    value);
}

void DeviceTest::WriteSystemFile(const std::string& name, const std::string& content) const {
    std::ofstream file(systemRoot_ + "/" + name, std::ios::binary);
    file << content;
}

std::vector<UCHAR> DeviceTest::Bytes(std::initializer_list<int> bytes) {
    return std::vector<UCHAR>(bytes.begin(), bytes.end());
}

std::vector<UCHAR> DeviceTest::Utf16(const std::u16string& text) {
    std::vector<UCHAR> bytes;
    // Low byte first and no terminator: u"A" becomes 0x41, 0x00.
    for (char16_t c : text) {
        bytes.push_back(static_cast<UCHAR>(c));
        bytes.push_back(static_cast<UCHAR>(c >> 8));
    }
    return bytes;
}
