// A minimal host for tests on the simulated bus: sends internal device controls and URBs to the
// bus's PDO and keeps each request with what its completion saw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "usb_bus.h"

// What the owner's completion routine saw.
struct Done {
    // Zero means the request is still pending; a count above one would show that it was completed
    // twice.
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;
    KIRQL irql = PASSIVE_LEVEL;
    std::thread::id thread;
};

// Copies the status and records the IRQL and thread at the moment of completion, since none of
// these can be recovered later. Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager
// from going on with the IRP, so it stays with the Request, whose destructor frees it.
inline NTSTATUS OnDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* done = static_cast<Done*>(context);
    done->calls++;
    done->status = irp->IoStatus.Status;
    done->irql = KeGetCurrentIrql();
    done->thread = std::this_thread::get_id();
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A request in flight: its IRP, what its completion saw and the URB storage.
struct Request {
    PIRP irp = nullptr;
    Done done;
    // The IRP's argument points into these bytes, so the vector must not be resized while the
    // request is in flight.
    std::vector<unsigned char> urb;
    std::vector<UCHAR> buffer;
    // What IoCallDriver returned, kept apart from done.status: a request can return STATUS_PENDING
    // here and get its final status later.
    NTSTATUS returned = STATUS_SUCCESS;
    PURB Urb() { return reinterpret_cast<PURB>(urb.data()); }
    // Frees the IRP, so the request must have completed before it is destroyed. Copying a Request
    // would free the same IRP twice, which is why the fixture holds each one through a unique_ptr.
    ~Request() {
        if (irp != nullptr) {
            IoFreeIrp(irp);
        }
    }
};

// The fixture leaves bus_ null, so a test must create the bus before it sends anything. Helpers
// build a URB, SendUrb attaches its buffer, and Send issues the IRP and stores the request in
// requests_ until TearDown.
class UsbHostTest : public ::testing::Test {
protected:
    void SetUp() override { kmodel::ResetTestControls(); }
    // The order matters: outstanding work runs first, while the Done records it writes to still
    // exist, then the requests free their IRPs, then the bus goes. Only after that can a nonzero
    // IRP count mean a leak.
    void TearDown() override {
        kmodel::RunUntilQuiescent();
        requests_.clear();
        bus_.reset();
        EXPECT_EQ(kmodel::LiveIrpCount(), 0u);
    }

    // The instance becomes the last part of the instance ID: u"7" gives USB\VID_1234&PID_5678\7.
    static kmodel::DeviceIdentity Identity(std::u16string instance) {
        kmodel::DeviceIdentity id;
        id.hardwareIds = {u"USB\\VID_1234&PID_5678&REV_0100"};
        id.instanceId = u"USB\\VID_1234&PID_5678\\" + instance;
        id.driverKey = u"{4d36e96c-e325-11ce-bfc1-08002be10318}\\0000";
        return id;
    }

    // Sends an internal device control with its argument 1; the request keeps the IRP.
    Request& Send(ULONG code, PVOID argument, std::unique_ptr<Request> request = std::make_unique<Request>()) {
        PDEVICE_OBJECT pdo = bus_->Pdo();
        request->irp = IoAllocateIrp(pdo->StackSize, FALSE);
        // The sender has no stack location of its own, so the parameters go into the next one,
        // which the PDO's driver will see as its current location.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request->irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = code;
        next->Parameters.Others.Argument1 = argument;
        // The three TRUE values ask for the callback on success, error and cancellation alike. The
        // context pointer survives the move below because only the unique_ptr moves, not the
        // Request.
        IoSetCompletionRoutine(request->irp, OnDone, &request->done, TRUE, TRUE, TRUE);
        // Stored before the call because completion may run inside IoCallDriver. The returned
        // reference stays valid when the vector grows, since only the owning pointers are
        // relocated.
        requests_.push_back(std::move(request));
        Request& r = *requests_.back();
        r.returned = IoCallDriver(pdo, r.irp);
        return r;
    }
    // Sends a URB held by the request (the URB and buffer move into it first).
    Request& SendUrb(std::vector<unsigned char> urb, std::vector<UCHAR> buffer = {}) {
        auto request = std::make_unique<Request>();
        request->urb = std::move(urb);
        request->buffer = std::move(buffer);
        // Both pointers are taken after the moves, so they refer to the storage that the request
        // keeps.
        PURB u = request->Urb();
        PVOID data = request->buffer.empty() ? nullptr : request->buffer.data();
        switch (u->UrbHeader.Function) {
        case URB_FUNCTION_ISOCH_TRANSFER:
            u->UrbIsochronousTransfer.TransferBuffer = data;
            break;
        case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            u->UrbBulkOrInterruptTransfer.TransferBuffer = data;
            break;
        // These functions carry no transfer buffer, and writing one through another member of the
        // union could overwrite their own fields.
        case URB_FUNCTION_SELECT_CONFIGURATION:
        case URB_FUNCTION_SELECT_INTERFACE:
        case URB_FUNCTION_ABORT_PIPE:
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            break;
        default: // control requests share the layout of the buffer fields
            u->UrbControlVendorClassRequest.TransferBuffer = data;
            break;
        }
        return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, u, std::move(request));
    }

    // The storage is at least a whole URB, so any union member can be accessed within it, while
    // the header reports the size asked for. That size must fit in a USHORT.
    static std::vector<unsigned char> NewUrb(size_t size, USHORT function) {
        std::vector<unsigned char> urb(std::max(size, sizeof(URB)), 0);
        auto* u = reinterpret_cast<PURB>(urb.data());
        u->UrbHeader.Length = static_cast<USHORT>(size);
        u->UrbHeader.Function = function;
        return urb;
    }

    // Leaves TransferBuffer null; SendUrb fills it in once the buffer has its final place.
    std::vector<unsigned char> ClassRequest(USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index,
                                            ULONG length) {
        auto urb = NewUrb(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST), function);
        auto& c = reinterpret_cast<PURB>(urb.data())->UrbControlVendorClassRequest;
        c.TransferFlags = flags;
        c.Request = request;
        c.Value = value;
        c.Index = index;
        c.TransferBufferLength = length;
        return urb;
    }

    // Selects the configuration with the alternate setting 0 of every interface it lists (numbers
    // searched upwards, as a driver does); the request holds the returned interface blocks.
    Request& SelectConfiguration(std::vector<UCHAR>& config) {
        auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
        std::vector<USBD_INTERFACE_LIST_ENTRY> list;
        // Interface numbers may have gaps, so the search ends at the declared count or after 255.
        // For numbers 0 and 2 with a count of 2, it tries 0, 1 and 2.
        for (int number = 0; number < 256 && list.size() < cfg->bNumInterfaces; ++number) {
            if (auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, number, 0, -1, -1, -1)) {
                list.push_back({d, nullptr});
            }
        }
        // A null descriptor marks the end of the list.
        list.push_back({nullptr, nullptr});
        PURB made = USBD_CreateConfigurationRequestEx(cfg, list.data());
        EXPECT_NE(made, nullptr);
        // The URB comes from pool, while a Request keeps its URB in a vector, so the bytes are
        // copied and the pool block is freed. The Interface pointers in list refer to that block
        // and must not be used afterwards.
        std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(made),
                                         reinterpret_cast<unsigned char*>(made) + made->UrbHeader.Length);
        ExFreePool(made);
        Request& select = SendUrb(bytes);
        kmodel::RunUntilQuiescent();
        // Read only after the bus has gone quiet, and kept for SelectInterface, which therefore
        // needs a configuration selected first.
        configHandle_ = select.Urb()->UrbSelectConfiguration.ConfigurationHandle;
        return select;
    }

    // Selects an alternate setting, with room for that many pipes in the interface block.
    Request& SelectInterface(UCHAR number, UCHAR alternate, ULONG pipes = 1) {
        auto urb = NewUrb(GET_SELECT_INTERFACE_REQUEST_SIZE(pipes), URB_FUNCTION_SELECT_INTERFACE);
        auto& si = reinterpret_cast<PURB>(urb.data())->UrbSelectInterface;
        si.ConfigurationHandle = configHandle_;
        si.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(pipes));
        si.Interface.InterfaceNumber = number;
        si.Interface.AlternateSetting = alternate;
        Request& r = SendUrb(urb);
        kmodel::RunUntilQuiescent();
        return r;
    }

    // Returns the first pipe's handle, or null if the interface block reports no pipes, as for a
    // zero-bandwidth setting.
    USBD_PIPE_HANDLE SelectAlternate(UCHAR number, UCHAR alternate, NTSTATUS* status = nullptr) {
        Request& r = SelectInterface(number, alternate);
        if (status != nullptr) {
            *status = r.done.status;
        }
        auto& done = r.Urb()->UrbSelectInterface.Interface;
        return done.NumberOfPipes != 0 ? done.Pipes[0].PipeHandle : nullptr;
    }

    // A class or vendor control request, run to completion; IN requests get length bytes of room.
    Request& ControlRequest(USHORT function, bool in, UCHAR request, USHORT value, USHORT index,
                            std::vector<UCHAR> data, ULONG length = 0) {
        // For IN the data argument is ignored and for OUT the length is. The size is taken here,
        // before data is moved away in the call below.
        ULONG size = in ? length : static_cast<ULONG>(data.size());
        Request& r = SendUrb(ClassRequest(function, in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0,
                                          request, value, index, size),
                             in ? std::vector<UCHAR>(length) : std::move(data));
        kmodel::RunUntilQuiescent();
        if (in) {
            // Trims the buffer to the length the URB now reports: with 64 bytes of room and 3
            // transferred, 3 remain.
            r.buffer.resize(r.Urb()->UrbControlVendorClassRequest.TransferBufferLength);
        }
        return r;
    }

    // An isochronous transfer of equal packets.
    Request& Isoch(USBD_PIPE_HANDLE pipe, ULONG packets, ULONG packetSize, ULONG flags, ULONG startFrame) {
        auto urb = NewUrb(GET_ISO_URB_SIZE(packets), URB_FUNCTION_ISOCH_TRANSFER);
        auto& t = reinterpret_cast<PURB>(urb.data())->UrbIsochronousTransfer;
        t.PipeHandle = pipe;
        t.TransferFlags = flags;
        t.TransferBufferLength = packets * packetSize;
        t.StartFrame = startFrame;
        t.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            // Packets lie back to back: three of 192 bytes start at 0, 192 and 384 in a 576-byte
            // buffer.
            t.IsoPacket[i].Offset = i * packetSize;
        }
        std::vector<UCHAR> buffer(packets * packetSize);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // The pattern wraps after 255, so byte 256 is 0 again.
            buffer[i] = static_cast<UCHAR>(i);
        }
        return SendUrb(urb, buffer);
    }

    static _URB_ISOCH_TRANSFER& Iso(Request& r) { return r.Urb()->UrbIsochronousTransfer; }

    void AdvanceMs(int ms) { kmodel::AdvanceTime(std::chrono::milliseconds(ms)); }

    std::unique_ptr<usbsim::UsbBus> bus_;
    std::vector<std::unique_ptr<Request>> requests_;
    USBD_CONFIGURATION_HANDLE configHandle_ = nullptr;
};
