// A host around one simulated audio device: plugs the model into a bus, enumerates it the way a
// driver does and reaches its interfaces, pipes and entities.
#pragma once

#include <map>
#include <optional>

#include "ready_devices.h"
#include "usb_host.h"

// Fixture for tests that go through the bus. The order is Plug, Enumerate, then Select for a
// streaming setting; Pipe gives handles once one of the last two has stored them. A test that
// plugs another device calls TearDown first, because Plug replaces the model that the earlier bus
// was built on.
class HeadsetTest : public UsbHostTest {
protected:
    void Plug(usbsim::ready::ReadyDevice device) { Plug(device.set, device.personality, device.speed); }
    void Plug(const usbsim::DescriptorSet& set, usbsim::Personality personality, usbsim::Speed speed) {
        // Handles of a device plugged earlier mean nothing on the new bus.
        pipes_.clear();
        configHandle_ = nullptr;
        model_ = std::make_unique<usbsim::UacHeadset>(set, std::move(personality));
        // The bus takes a reference to the model, so the model is created first and learns of its
        // bus afterwards through Attach.
        bus_ = std::make_unique<usbsim::UsbBus>(*model_, speed, Identity(u"headset"));
        model_->Attach(bus_.get());
    }
    // The model is released last since the bus refers to it. Tests also call this between devices,
    // so it runs again at the end of such a test, when model_ is already empty.
    void TearDown() override {
        UsbHostTest::TearDown();
        model_.reset();
    }

    std::vector<UCHAR> GetDescriptor(UCHAR type, UCHAR index, USHORT language, ULONG length, NTSTATUS* status = nullptr) {
        auto urb = NewUrb(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
        auto& d = reinterpret_cast<PURB>(urb.data())->UrbControlDescriptorRequest;
        d.DescriptorType = type;
        d.Index = index;
        d.LanguageId = language;
        d.TransferBufferLength = length;
        Request& r = SendUrb(urb, std::vector<UCHAR>(length));
        kmodel::RunUntilQuiescent();
        if (status != nullptr) {
            *status = r.done.status;
        }
        // On success the URB holds the number of bytes transferred, and the buffer is cut to it. A
        // failed request gives an empty vector.
        r.buffer.resize(r.done.status == STATUS_SUCCESS ? r.Urb()->UrbControlDescriptorRequest.TransferBufferLength : 0);
        return r.buffer;
    }

    // Reads the device descriptor and the configuration (9 bytes, then wTotalLength) and selects
    // it; the interface blocks and their pipes are kept by interface number.
    NTSTATUS Enumerate() {
        device_ = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
        std::vector<UCHAR> head = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 9);
        // Without the full 9 bytes there is no wTotalLength at offsets 2 and 3 to size the second
        // read.
        if (head.size() < 9) {
            return STATUS_UNSUCCESSFUL;
        }
        config_ = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, head[2] | head[3] << 8);
        Request& select = SelectConfiguration(config_);
        if (select.done.status == STATUS_SUCCESS) {
            // The interface blocks lie one behind the other and vary in size with their pipe
            // count, so each step uses the block's own Length.
            auto* block = reinterpret_cast<unsigned char*>(&select.Urb()->UrbSelectConfiguration.Interface);
            for (int i = 0; i < config_[4]; ++i) {
                auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
                KeepPipes(*info);
                block += info->Length;
            }
        }
        return select.done.status;
    }

    // Selects an alternate setting and keeps its pipes.
    NTSTATUS Select(UCHAR number, UCHAR alternate) {
        Request& r = SelectInterface(number, alternate, 4);
        if (r.done.status == STATUS_SUCCESS) {
            // Handles are added or overwritten by endpoint address, not removed: after a return to
            // setting 0 the map still holds those of the earlier setting.
            KeepPipes(r.Urb()->UrbSelectInterface.Interface);
        }
        return r.done.status;
    }

    // count comes first because operator[] alone would insert a null entry for an unknown
    // endpoint.
    USBD_PIPE_HANDLE Pipe(UCHAR endpoint) { return pipes_.count(endpoint) ? pipes_[endpoint] : nullptr; }

    // Class (0x1B) and vendor (0x18) requests to an interface, and class requests to an endpoint.
    Request& Get(UCHAR request, USHORT value, USHORT index, ULONG length, USHORT function = URB_FUNCTION_CLASS_INTERFACE) {
        return ControlRequest(function, true, request, value, index, {}, length);
    }
    Request& Set(UCHAR request, USHORT value, USHORT index, std::vector<UCHAR> data,
                 USHORT function = URB_FUNCTION_CLASS_INTERFACE) {
        return ControlRequest(function, false, request, value, index, std::move(data));
    }
    // Looks at the URB status, so a request that failed for another reason does not pass as a
    // stall.
    static bool Stalled(Request& r) { return r.Urb()->UrbHeader.Status == USBD_STATUS_STALL_PID; }

    // An interrupt IN transfer waiting for data.
    Request& Interrupt(UCHAR endpoint, ULONG length) {
        // The request is returned without running the kernel model. The caller first triggers the
        // device event, then runs until quiescent.
        auto urb = NewUrb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
        auto& t = reinterpret_cast<PURB>(urb.data())->UrbBulkOrInterruptTransfer;
        t.PipeHandle = Pipe(endpoint);
        t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        t.TransferBufferLength = length;
        return SendUrb(urb, std::vector<UCHAR>(length));
    }

    std::unique_ptr<usbsim::UacHeadset> model_;
    std::vector<UCHAR> device_, config_;

private:
    void KeepPipes(const USBD_INTERFACE_INFORMATION& info) {
        for (ULONG p = 0; p < info.NumberOfPipes; ++p) {
            pipes_[info.Pipes[p].EndpointAddress] = info.Pipes[p].PipeHandle;
        }
    }
    std::map<UCHAR, USBD_PIPE_HANDLE> pipes_;
};

// Little-endian values of a reply.
inline ULONG Le(const std::vector<UCHAR>& b, size_t at, int size) {
    ULONG v = 0;
    // Starts at the highest byte: {0x00, 0xFA} becomes 0xFA, then 0xFA00. Bytes past the end count
    // as 0, so a short reply gives a wrong value instead of a read out of bounds.
    for (int i = size - 1; i >= 0; --i) {
        v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
    }
    return v;
}
