// A simulated USB bus: the host side of the URBs and internal device controls sent to one device's
// PDO, with a device model answering behind it.
//
// Requests complete at DISPATCH_LEVEL from a DPC (the bus thread), or synchronously inside
// IofCallDriver when SetSynchronousCompletion is on. Isochronous packets are scheduled against the
// virtual clock: one packet per 1 ms frame at full speed, per 125 us microframe (times
// 2^(bInterval-1)) on high-speed isochronous pipes; a transfer completes when its last packet's
// (micro)frame has passed.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "usb.h"

namespace usbsim {

// The eight setup bytes of a control transfer.
struct SetupPacket {
    UCHAR bmRequestType = 0;
    UCHAR bRequest = 0;
    USHORT wValue = 0;
    USHORT wIndex = 0;
    USHORT wLength = 0;
};

// The device behind the bus. Calls come from the bus thread or the submitting thread, one at a
// time; a model may call the bus's SendInterruptData from them.
class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Answers a control request other than GET_DESCRIPTOR of the device or a configuration (which
    // the bus answers from Descriptors). OUT: data holds the bytes sent. IN: fill data (the bus
    // passes at most wLength bytes on). USBD_STATUS_STALL_PID stalls the request.
    virtual USBD_STATUS Control(const SetupPacket& setup, std::vector<UCHAR>& data) = 0;

    // The device descriptor (18 bytes) and the full configuration descriptor.
    virtual std::vector<UCHAR> DeviceDescriptor() = 0;
    virtual std::vector<UCHAR> ConfigurationDescriptor() = 0;

    // The bytes of one isochronous OUT packet, in its (micro)frame.
    virtual void IsochOut(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) {
        (void)endpoint, (void)frame, (void)data, (void)length;
    }
    // Produces one isochronous IN packet: the bytes go to data (at most capacity are kept; more is
    // an overrun). The status is the packet's.
    virtual USBD_STATUS IsochIn(UCHAR endpoint, ULONG frame, std::vector<UCHAR>& data, ULONG capacity) {
        (void)endpoint, (void)frame, (void)data, (void)capacity;
        return USBD_STATUS_SUCCESS;
    }
    // An alternate setting was selected (also for each interface on select configuration).
    virtual void AlternateSetting(UCHAR interfaceNumber, UCHAR alternateSetting) {
        (void)interfaceNumber, (void)alternateSetting;
    }
    // The port was reset (cycle = TRUE: the device goes away and comes back).
    virtual void Reset(bool cycle) { (void)cycle; }
    virtual void Unplugged() {}
};

enum class Speed { Full, High };

// Fault of the next control request.
enum class ControlFault { Stall, Timeout };

struct TraceEntry {
    enum Kind {
        Control,
        IsochOut,
        IsochIn,
        BulkOrInterrupt,
        SelectConfiguration,
        SelectInterface,
        AbortPipe,
        ResetPipe,
        ResetPort,
        CyclePort,
    };
    explicit TraceEntry(Kind k = Control) : kind(k) {}
    Kind kind;
    ULONG frame = 0;                    // bus frame at submission
    SetupPacket setup;                  // control
    UCHAR endpoint = 0;                 // transfers and pipe requests; interface for SelectInterface
    UCHAR alternateSetting = 0;         // SelectInterface
    ULONG startFrame = 0;               // isochronous
    std::vector<ULONG> packetLengths;   // isochronous: bytes per packet (0 for packets not sent)
    std::vector<UCHAR> data;            // control data, transfer bytes (IN: received)
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

class UsbBus {
public:
    // Makes a PDO for the model (identity as given) on a bus driver of its own.
    UsbBus(DeviceModel& model, Speed speed, const kmodel::DeviceIdentity& identity);
    // Unplugs, runs until quiescent and deletes the PDO: detach the devices above it first, and
    // destroy the bus before its model.
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    PDEVICE_OBJECT Pdo() const { return pdo_; }
    Speed BusSpeed() const { return speed_; }

    // The 1 ms frame number and the 125 us microframe number of the virtual clock.
    static ULONG CurrentFrame();
    static ULONG CurrentMicroframe();

    // Completes requests inside IofCallDriver instead of from the bus thread.
    void SetSynchronousCompletion(bool synchronous);
    // The bus does not offer selective suspend (idle notifications answer STATUS_NOT_SUPPORTED).
    void SetIdleSupported(bool supported);

    // Fault injection.
    void InjectControlFault(ControlFault fault);                  // the next control request
    // The next control request is answered that much later (unless cancelled first).
    void DelayNextControl(std::chrono::milliseconds delay);
    // The next transfer of the pipe fails whole; USBD_STATUS_STALL_PID also halts the pipe, which
    // then fails with USBD_STATUS_ENDPOINT_HALTED until SYNC_RESET_PIPE_AND_CLEAR_STALL.
    void FailNextTransfer(UCHAR endpoint, USBD_STATUS status);
    // Consulted for each isochronous packet (OUT and IN) before the model: a failing status
    // drops the packet with that status.
    void SetPacketFault(std::function<USBD_STATUS(UCHAR endpoint, ULONG packetIndex, ULONG frame)> fault);

    // Interrupt or bulk IN data: completes the oldest pending transfer of the pipe, or waits for one.
    void SendInterruptData(UCHAR endpoint, std::vector<UCHAR> data);

    // Selective suspend: calls a pending idle notification's callback (on this thread); Resume
    // completes the notification with STATUS_SUCCESS.
    bool Idle();
    void Resume();

    // The device goes away: everything pending completes with USBD_STATUS_DEVICE_GONE /
    // STATUS_NO_SUCH_DEVICE, and so does everything sent later.
    void Unplug();
    bool Plugged() const;

    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    unsigned PortResets() const;
    unsigned PortCycles() const;
    size_t PendingRequests() const;

private:
    struct Pipe;
    struct Pending;
    friend struct BusAccess;

    NTSTATUS Dispatch(PIRP irp);
    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS Finish(PIRP irp, NTSTATUS status);
    NTSTATUS Pend(PIRP irp, ULONGLONG dueTime, std::function<void()> complete, Pipe* pipe);
    USBD_STATUS TakeTransferFaultLocked(Pipe* pipe);
    void ScheduleTimerLocked();
    void RunDue();
    void CompletePendingOn(Pipe* pipe, USBD_STATUS usbd, NTSTATUS status);
    void CancelIrp(PIRP irp);
    ULONG TransferPacketTime(const Pipe& pipe) const;

    NTSTATUS Control(PIRP irp, PURB urb, SetupPacket setup, PVOID buffer, PMDL mdl, PULONG length);
    NTSTATUS SelectConfiguration(PIRP irp, PURB urb);
    NTSTATUS SelectInterface(PIRP irp, PURB urb);
    bool FillInterface(PUSBD_INTERFACE_INFORMATION info, PUSB_CONFIGURATION_DESCRIPTOR cfg);
    NTSTATUS Isoch(PIRP irp, PURB urb);
    NTSTATUS BulkOrInterrupt(PIRP irp, PURB urb);
    void Record(TraceEntry entry);

    DeviceModel& model_;
    Speed speed_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;

    mutable std::recursive_mutex lock_;
    std::recursive_mutex modelLock_; // one model call at a time
    bool synchronous_ = false;
    bool idleSupported_ = true;
    bool plugged_ = true;
    std::deque<ControlFault> controlFaults_;
    std::deque<ULONGLONG> controlDelays_; // 100 ns units
    std::map<UCHAR, USBD_STATUS> transferFaults_;
    std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> packetFault_;
    std::map<UCHAR, std::unique_ptr<Pipe>> pipes_;
    std::vector<UCHAR> configuration_; // copy of the selected configuration descriptor
    std::map<UCHAR, UCHAR> alternateSettings_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::map<UCHAR, std::deque<std::vector<UCHAR>>> interruptData_;
    PIRP idleIrp_ = nullptr;
    USB_IDLE_CALLBACK_INFO idleInfo_{};
    std::vector<TraceEntry> trace_;
    unsigned portResets_ = 0;
    unsigned portCycles_ = 0;
    KTIMER timer_;
    KDPC timerDpc_;
    KDPC completeDpc_;
    std::vector<PIRP> toComplete_; // completed by completeDpc_
    ULONGLONG timerDue_ = 0;
};

} // namespace usbsim
