// The tests' one way to plug a simulated headset into the adapter driver, start the USB device
// object on it and take it all down again, checking the pools afterwards.
#pragma once

#include "AdapterExtension.h"
#include "UsbAudioDevice.h"

#include "ready_devices.h"
#include "uac_headset.h"

#include "audio_engine.h"
#include "ntddk.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class PluggedDeviceTest : public ::testing::Test {
protected:
    static NTSTATUS StartAdapterDevice(PDEVICE_OBJECT, PIRP, PRESOURCELIST) { return STATUS_SUCCESS; }
    static NTSTATUS AddAdapterDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
        return PcAddAdapterDevice(driver, pdo, StartAdapterDevice, 20, kAdapterExtensionSize);
    }

    void SetUp() override {
        kmodel::ResetTestControls();
        kmodel::RegistryReset();
        kmodel::ClearDebugOutput();
        driver_ = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
        ASSERT_EQ(PcInitializeAdapterDriver(driver_, nullptr, AddAdapterDevice), STATUS_SUCCESS);
    }
    void TearDown() override {
        Close();
        kmodel::DeleteDriverObject(driver_);
        kmodel::RunUntilQuiescent();
        for (ULONG tag : LeakTags()) {
            EXPECT_EQ(kmodel::PoolLiveBlocks(tag), 0u) << kmodel::PoolLeakReport();
        }
    }
    // The pool tags that must hold no block once the device is gone.
    virtual std::vector<ULONG> LeakTags() const = 0;
    // The device object a plug makes.
    virtual CUsbAudioDevice* NewDevice() { return new (NonPagedPoolNx, kUsbDeviceObjectTag) CUsbAudioDevice(); }

    // Puts the device on a bus of its own and adds the adapter device; the add's status. The device
    // object is made but not started.
    NTSTATUS PlugDevice(const usbsim::DescriptorSet& set, usbsim::Personality personality, usbsim::Speed speed) {
        model_ = std::make_unique<usbsim::UacHeadset>(set, std::move(personality));
        bus_ = std::make_unique<usbsim::UsbBus>(*model_, speed, kmodel::SampleUsbIdentity());
        model_->Attach(bus_.get());
        pdo_ = bus_->Pdo();
        const NTSTATUS added = driver_->DriverExtension->AddDevice(driver_, pdo_);
        if (!NT_SUCCESS(added)) {
            return added;
        }
        fdo_ = pdo_->AttachedDevice;
        device_ = NewDevice();
        device_->NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    NTSTATUS StartDevice() { return device_->Init(nullptr, fdo_, pdo_, pdo_); }
    // Releases the device object, removes the adapter device and unplugs.
    virtual void Close() {
        if (device_ != nullptr) {
            device_->NonDelegatingRelease();
            device_ = nullptr;
        }
        if (fdo_ != nullptr) {
            EXPECT_EQ(pcmodel::RemoveDevice(fdo_), STATUS_SUCCESS);
            fdo_ = nullptr;
        }
        pcmodel::Reset();
        bus_.reset();
        model_.reset();
    }

    PDRIVER_OBJECT driver_ = nullptr;
    std::unique_ptr<usbsim::UacHeadset> model_;
    std::unique_ptr<usbsim::UsbBus> bus_;
    PDEVICE_OBJECT pdo_ = nullptr;
    PDEVICE_OBJECT fdo_ = nullptr;
    CUsbAudioDevice* device_ = nullptr;
};
