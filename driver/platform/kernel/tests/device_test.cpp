/*
 * Exercises device objects on a stack of two: attachment, reference counts, interfaces, properties
 * and registry keys. The fixture gives a bus driver a physical device, pdo_, and attaches the
 * function device fdo_ above it, so tests can compare what is accepted from either. Expected names
 * and paths repeat the values of the sample USB identity, and must change along with it.
 */
#include "cm_registry.h"
#include "io_device.h"
#include "kernel_test.h"

namespace {

// In text form the last eight bytes split two and six, so 1 to 8 print as 0102-030405060708 in the
// interface name.
constexpr GUID kAsioGuid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

class DeviceTest : public KernelTest {
protected:
    // The registry is reset before the physical device is created, because the registry test
    // expects that device's Enum key to exist once set-up is done.
    void SetUp() override {
        KernelTest::SetUp();
        kmodel::RegistryReset();
        bus_ = kmodel::CreateDriverObject(u"\\Driver\\usbhub");
        driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
        const kmodel::DeviceIdentity identity = kmodel::SampleUsbIdentity();
        pdo_ = kmodel::CreatePhysicalDevice(bus_, identity);
        ASSERT_NE(pdo_, nullptr);
        ASSERT_EQ(IoCreateDevice(driver_, 64, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo_), STATUS_SUCCESS);
        // Attaching returns the device directly below the new one, here pdo_.
        lower_ = IoAttachDeviceToDeviceStack(fdo_, pdo_);
    }
    // Undoes the stack from the top. IoDetachDevice takes the lower device, and it must come first
    // because deleting a device that is still attached is a violation. The drivers go last, after
    // the devices that belong to them.
    void TearDown() override {
        IoDetachDevice(pdo_);
        IoDeleteDevice(fdo_);
        IoDeleteDevice(pdo_);
        kmodel::DeleteDriverObject(driver_);
        kmodel::DeleteDriverObject(bus_);
        KernelTest::TearDown();
    }

    PDRIVER_OBJECT bus_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
    PDEVICE_OBJECT lower_ = nullptr;
};

TEST_F(DeviceTest, StackAttachmentAndReferences) {
    EXPECT_EQ(lower_, pdo_);
    // One level for pdo_ and one for the device attached above it.
    EXPECT_EQ(fdo_->StackSize, 2);
    EXPECT_EQ(driver_->DeviceObject, fdo_);
    ASSERT_NE(fdo_->DeviceExtension, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(fdo_->DeviceExtension) % 16, 0u);
    std::memset(fdo_->DeviceExtension, 0x5A, 64); // the whole extension is usable

    LONG before = kmodel::ObjectReferenceCount(fdo_);
    // Asked about the bottom device, this answers with the top of the stack and adds a reference
    // that the caller must drop.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo_);
    EXPECT_EQ(top, fdo_);
    EXPECT_EQ(kmodel::ObjectReferenceCount(fdo_), before + 1);
    ObDereferenceObject(top);
    EXPECT_EQ(kmodel::ObjectReferenceCount(fdo_), before);

    // The refused delete leaves fdo_ intact, which TearDown depends on.
    EXPECT_NE(ViolationOf([&] { IoDeleteDevice(fdo_); }).find("still attached"), std::string::npos);
}

TEST_F(DeviceTest, DeletedDeviceStaysUntilItsLastReference) {
    PDEVICE_OBJECT extra = nullptr;
    ASSERT_EQ(IoCreateDevice(driver_, 32, nullptr, FILE_DEVICE_KS, 0, FALSE, &extra), STATUS_SUCCESS);
    // Taken after the creation, so the count includes this device's block: it stays the same after
    // IoDeleteDevice and falls by one when the last reference goes.
    size_t before = kmodel::PoolLiveBlocks(POOL_TAG("Devi"));
    // This reference is what keeps the device's memory valid past the delete.
    ObReferenceObject(extra);
    IoDeleteDevice(extra);
    EXPECT_EQ(driver_->DeviceObject, fdo_); // gone from its driver at once
    std::memset(extra->DeviceExtension, 0x11, 32); // but still readable and writable
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Devi")), before);
    ObDereferenceObject(extra);
    EXPECT_EQ(kmodel::PoolLiveBlocks(POOL_TAG("Devi")), before - 1);
}

TEST_F(DeviceTest, InterfacesAreRecordedWithTheirState) {
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"Wave");
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kAsioGuid, &reference, &link), STATUS_SUCCESS);
    // Copies the name, because the buffer of link is freed before the test ends while name is an
    // independent string.
    std::u16string name = kmodel::ToU16(&link);
    // Inside the device part the backslashes of the instance path become '#'. The interface GUID
    // follows in braces, then the reference string after a backslash.
    EXPECT_EQ(name, u"\\??\\USB#VID_1234&PID_5678#5&1a2b&0&1#{12345678-9abc-def0-0102-030405060708}\\Wave");
    EXPECT_FALSE(kmodel::IsDeviceInterfaceEnabled(name));
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    // Repeating the current state is not a plain success: enabling twice and disabling twice have
    // their own status codes.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);
    EXPECT_TRUE(kmodel::IsDeviceInterfaceEnabled(name));
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(kmodel::DeviceInterfaces().size(), 1u);
    EXPECT_EQ(kmodel::DeviceInterfaces()[0].pdo, pdo_);
    RtlFreeUnicodeString(&link);

    UNICODE_STRING unknown;
    RtlInitUnicodeString(&unknown, u"\\??\\nothing");
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
    // An interface can be registered for the physical device but not for the function device above
    // it.
    EXPECT_EQ(IoRegisterDeviceInterface(fdo_, &kAsioGuid, nullptr, &link), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(DeviceTest, HardwareIdsAsMultiStringWithSizeQuery) {
    ULONG needed = 0;
    // A zero length with no buffer asks for the size, which is returned in needed along with the
    // failure status.
    EXPECT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, 0, nullptr, &needed),
              STATUS_BUFFER_TOO_SMALL);
    std::u16string expected = u"USB\\VID_1234&PID_5678&REV_0100";
    // The terminators are appended one by one, since a literal would end at its first embedded
    // null. The total is 30 + 1 + 21 + 1 + 1 = 54 characters, or 108 bytes.
    expected += u'\0';
    expected += u"USB\\VID_1234&PID_5678";
    expected += u'\0';
    expected += u'\0';
    EXPECT_EQ(needed, expected.size() * 2);
    std::vector<WCHAR> buffer(needed / 2);
    ASSERT_EQ(IoGetDeviceProperty(pdo_, DevicePropertyHardwareID, needed, buffer.data(), &needed),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(buffer.begin(), buffer.end()), expected);
    // Unlike IoOpenDeviceRegistryKey, which accepts any device of the stack, the property query
    // insists on the physical device.
    EXPECT_NE(ViolationOf([&] {
                  IoGetDeviceProperty(fdo_, DevicePropertyHardwareID, 0, nullptr, &needed);
              }).find("not a PDO"),
              std::string::npos);
}

TEST_F(DeviceTest, DeviceRegistryKeysAreCreatedAndNamed) {
    EXPECT_TRUE(kmodel::RegistryKeyExists(
        u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\5&1a2b&0&1"));
    // Pairs a key type with the full path that must exist afterwards and the last path component,
    // which is the name the opened key reports.
    struct Case {
        ULONG type;
        const char16_t* path;
        const char16_t* name;
    } cases[] = {
        {PLUGPLAY_REGKEY_DEVICE | PLUGPLAY_REGKEY_CURRENT_HWPROFILE,
         u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\"
         u"CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\5&1a2b&0&1",
         u"5&1a2b&0&1"},
        {PLUGPLAY_REGKEY_DEVICE,
         u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_1234&PID_5678\\"
         u"5&1a2b&0&1\\Device Parameters",
         u"Device Parameters"},
        {PLUGPLAY_REGKEY_DRIVER,
         u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
         u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0003",
         u"0003"},
    };
    for (const auto& c : cases) {
        HANDLE key = nullptr;
        // Any device of the stack names the PDO's keys.
        ASSERT_EQ(IoOpenDeviceRegistryKey(fdo_, c.type, KEY_ALL_ACCESS, &key), STATUS_SUCCESS);
        EXPECT_TRUE(kmodel::RegistryKeyExists(c.path)) << kmodel::ToUtf8(c.path);
        // Aligned for KEY_BASIC_INFORMATION, which begins with a 64-bit time and is read in place
        // below.
        alignas(8) UCHAR buffer[256];
        ULONG length = 0;
        ASSERT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof(buffer), &length), STATUS_SUCCESS);
        auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
        // NameLength counts bytes and the name has no terminator, so the length is passed
        // explicitly: "0003" is 8 bytes, 4 characters.
        EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), c.name);
        ZwClose(key);
    }
    HANDLE key = nullptr;
    // Type 0 selects neither the device key nor the driver key.
    EXPECT_EQ(IoOpenDeviceRegistryKey(fdo_, 0, KEY_ALL_ACCESS, &key), STATUS_INVALID_PARAMETER);
}

} // namespace
