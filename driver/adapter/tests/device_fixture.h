// A USB device with the driver's port-class adapter device on it, a clean registry and a temporary
// folder standing for "\SystemRoot\"; pool blocks of the adapter's tags must all be freed.
#pragma once

#include "ntddk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The PDO's hardware ids, most specific first.
    virtual std::vector<std::u16string> HardwareIds() const {
        return {kHardwareId, u"USB\\VID_1234&PID_5678"};
    }

    // "\Registry\Machine\SYSTEM\CurrentControlSet\Control\Class\<driver key>\Settings".
    std::u16string SettingsPath() const;
    bool StoredValue(const std::u16string& name, kmodel::RegistryValue* value,
                     const std::u16string& subkey = u"") const;
    void WriteSystemFile(const std::string& name, const std::string& content) const;

    static std::vector<UCHAR> Bytes(std::initializer_list<int> bytes);
    static std::vector<UCHAR> Utf16(const std::u16string& text);

    static constexpr char16_t kHardwareId[] = u"USB\\VID_1234&PID_5678&REV_0100";

    std::string systemRoot_;
    PDRIVER_OBJECT bus_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
};
