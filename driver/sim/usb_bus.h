// A simulated USB bus: the host side of the URBs and internal device controls sent to one device's
// PDO, with a device model answering behind it.
//
// Requests complete at DISPATCH_LEVEL from a DPC (the bus thread), or synchronously inside
// IofCallDriver when SetSynchronousCompletion is on. Isochronous packets are scheduled against the
// virtual clock: one packet per 1 ms frame at full speed, per 125 us microframe (times
// 2^(bInterval-1)) on high-speed isochronous pipes; a transfer completes when its last packet's
// (micro)frame has passed.
//
// URBs are checked as the USB stack checks them before anything is touched: the header Length
// against the function's structure (isochronous: the packet descriptors it counts), pipe,
// configuration and interface handles against the current selection (every selection makes new
// handles), transfer buffers and MDLs against TransferBufferLength, isochronous packet counts
// (1-256 at full speed, 1-1024 at high speed and there a multiple of the packets per frame: 8, 4,
// 2, 1 for bInterval 1-4), packet offsets (ascending, inside TransferBufferLength) and OUT packet
// sizes (at most wMaxPacketSize, at high speed times the transactions per microframe). A bad URB
// completes at once with USBD_STATUS_INVALID_PARAMETER (or _INVALID_PIPE_HANDLE,
// _INVALID_URB_FUNCTION) and STATUS_INVALID_PARAMETER.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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
    // What the bus calls for an OUT packet: IsochOut, then the packet's status (a failing status
    // marks the packet, as a device that did not take it).
    virtual USBD_STATUS IsochOutPacket(UCHAR endpoint, ULONG frame, const UCHAR* data, ULONG length) {
        IsochOut(endpoint, frame, data, length);
        return USBD_STATUS_SUCCESS;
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
    // The port was reset (cycle = TRUE: the device goes away and comes back). After a reset the
    // USB stack has selected the configuration and alternate settings the device had again, and
    // every handle stays valid: the device streams on as it was set.
    virtual void Reset(bool cycle) { (void)cycle; }
    virtual void Unplugged() {}
};

enum class Speed { Full, High };

// Fault of the next control request.
enum class ControlFault { Stall, Timeout };

// What answers GET_PORT_STATUS: the port enabled and connected, a port without a device, or
// STATUS_NO_SUCH_DEVICE.
enum class PortAnswer { Connected, NotConnected, NoSuchDevice };

// The kinds of request whose ends the bus completes from its status table.
enum class RequestKind { Control, BulkOrInterrupt, Isochronous };
// How a request ends without the device answering it.
enum class EndState {
    DeviceGone,   // pending when the device went away (unplug, port cycle)
    NotConnected, // sent while the device is away (after an unplug, or to a PDO a port cycle replaced)
    Halted,       // on a halted pipe; for control requests: a stall
    Cancelled,    // cancelled, aborted, or its interface's setting left
};
// The URB status and the IRP status a request completes with.
struct CompletionStatus {
    USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
};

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

// What became of an endpoint's isochronous packets.
struct PacketCounts {
    ULONG packets = 0;     // packets of completed transfers
    ULONG late = 0;        // USBD_STATUS_ISO_NOT_ACCESSED_LATE: their (micro)frame had passed when sent
    ULONG notAccessed = 0; // USBD_STATUS_NOT_ACCESSED and USBD_STATUS_ISO_NOT_ACCESSED_BY_HW
    ULONG failed = 0;      // every other failing status, a failed transfer's packets included
    // Packet slots no transfer took: the pipe's next transfer started past where its previous one
    // ended (the host sent it too late to continue the stream).
    ULONG missedSlots = 0;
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

    // The device's current PDO (a port cycle replaces it).
    PDEVICE_OBJECT Pdo() const;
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
    // The next control request is answered that much later (unless cancelled first); with a match,
    // the next one it takes (asked on the submitting thread, under the bus lock). The device answers
    // when the request arrives: only its completion waits.
    void DelayNextControl(std::chrono::milliseconds delay,
                          std::function<bool(const SetupPacket&)> match = nullptr);
    // The next transfer of the pipe fails whole; USBD_STATUS_STALL_PID also halts the pipe, which
    // then fails with USBD_STATUS_ENDPOINT_HALTED until SYNC_RESET_PIPE_AND_CLEAR_STALL.
    void FailNextTransfer(UCHAR endpoint, USBD_STATUS status);
    // The next isochronous URB of the pipe is refused when it is sent, as a bad URB is
    // (USBD_STATUS_INVALID_PARAMETER, completed at once, nothing scheduled).
    void RefuseNextTransfer(UCHAR endpoint);
    // The next select-interface request for the interface's alternate setting fails with the
    // status; the device keeps its setting and its pipes.
    void FailNextSelectInterface(UCHAR interfaceNumber, UCHAR alternateSetting, USBD_STATUS status);
    // Consulted for each isochronous packet (OUT and IN) before the model: a failing status
    // drops the packet with that status.
    void SetPacketFault(std::function<USBD_STATUS(UCHAR endpoint, ULONG packetIndex, ULONG frame)> fault);

    // IN packets report this length instead of the bytes received (nullopt: the real length);
    // the bytes written stay inside the packet's region. For the driver's branches on lengths
    // the stack never reports.
    void SetReportedPacketLength(std::function<std::optional<ULONG>(UCHAR endpoint, ULONG packetIndex, ULONG frame)> length);

    // Interrupt or bulk IN data, queued on the endpoint: each report goes to one transfer, the
    // oldest pending one when it becomes due; without a transfer it waits for the next.
    void SendInterruptData(UCHAR endpoint, std::vector<UCHAR> data);

    // Port and bus scripting.
    // Answers for the next GET_PORT_STATUS requests, one each, in order; afterwards the port
    // tells the truth (connected while plugged, else STATUS_NO_SUCH_DEVICE).
    void ScriptPortStatus(std::vector<PortAnswer> answers);
    unsigned PortStatusQueries() const;
    // QueryBusTime of the bus interface answers this status; on failure the frame is not written.
    void SetQueryBusTimeStatus(NTSTATUS status);
    // Without the bus interface, IRP_MN_QUERY_INTERFACE for it leaves the IRP's status as sent.
    void SetBusInterfaceOffered(bool offered);
    // Called (from a work item) with the new PDO after a port cycle brought the device back.
    void SetArrivalCallback(std::function<void(PDEVICE_OBJECT pdo)> arrival);

    // The statuses requests of a kind complete with when they end in the state (defaults:
    // DeviceGone and NotConnected USBD_STATUS_DEVICE_GONE / STATUS_NO_SUCH_DEVICE, Halted
    // USBD_STATUS_ENDPOINT_HALTED (control: USBD_STATUS_STALL_PID) / STATUS_UNSUCCESSFUL,
    // Cancelled USBD_STATUS_CANCELED / STATUS_CANCELLED). Requests other than URBs (port
    // controls, idle notification) follow the control row's IRP status.
    void SetCompletionStatus(RequestKind kind, EndState state, CompletionStatus status);
    CompletionStatus CompletionStatusOf(RequestKind kind, EndState state) const;

    // Selective suspend: calls a pending idle notification's callback (on this thread); Resume
    // completes the notification from the bus thread (DISPATCH_LEVEL) with the status
    // (STATUS_CANCELLED: the stack gave the notification up).
    bool Idle();
    void Resume(NTSTATUS status = STATUS_SUCCESS);

    // The device goes away: everything pending completes as DeviceGone, everything sent later as
    // NotConnected, and the stack above the PDO gets IRP_MN_SURPRISE_REMOVAL (from a work item).
    // Call at PASSIVE_LEVEL.
    void Unplug();
    bool Plugged() const;
    // IRP_MN_SURPRISE_REMOVAL requests sent to device stacks so far.
    unsigned SurpriseRemovals() const;

    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    // Off: transfers leave no trace entries (a long stream keeps no copy of its bytes).
    void SetTraceRecorded(bool recorded);
    PacketCounts PacketCountsOf(UCHAR endpoint) const;
    void ClearPacketCounts();
    unsigned PortResets() const;
    // IOCTL_INTERNAL_USB_CYCLE_PORT: pending requests end as DeviceGone, the old PDO answers as
    // NotConnected from then on, its stack gets IRP_MN_SURPRISE_REMOVAL, and a new PDO with the
    // same identity appears (Pdo(), the arrival callback) for the device, unconfigured.
    unsigned PortCycles() const;
    size_t PendingRequests() const;

private:
    struct Pipe;
    struct Pending;
    struct RemovalWork;
    friend struct BusAccess;

    NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    NTSTATUS DispatchPnp(PIRP irp);
    NTSTATUS SubmitUrb(PIRP irp, PURB urb);
    NTSTATUS Finish(PIRP irp, NTSTATUS status);
    NTSTATUS Refuse(PIRP irp, PURB urb, USBD_STATUS usbd);
    NTSTATUS Pend(PIRP irp, ULONGLONG dueTime, std::function<void()> complete, Pipe* pipe, RequestKind kind,
                  std::shared_ptr<std::vector<UCHAR>> report = nullptr);
    void TakeTransferFaultLocked(Pipe* pipe, RequestKind kind, USBD_STATUS* usbd, NTSTATUS* status);
    void ScheduleTimerLocked();
    void RunDue();
    void CompletePendingOn(Pipe* pipe, EndState state);
    void CancelIrp(PIRP irp);
    ULONG TransferPacketTime(const Pipe& pipe) const;
    Pipe* CurrentPipeLocked(PVOID handle) const;
    void RetirePipesLocked(int interfaceNumber); // -1: every pipe
    PVOID NewHandleLocked();
    void QueueRemoval(PDEVICE_OBJECT gone, bool arrive);
    void RunRemoval(PDEVICE_OBJECT gone, bool arrive);

    NTSTATUS Control(PIRP irp, PURB urb, SetupPacket setup, PVOID buffer, PMDL mdl, PULONG length);
    NTSTATUS SelectConfiguration(PIRP irp, PURB urb);
    NTSTATUS SelectInterface(PIRP irp, PURB urb);
    bool FillInterface(PUSBD_INTERFACE_INFORMATION info, PUSB_CONFIGURATION_DESCRIPTOR cfg);
    NTSTATUS Isoch(PIRP irp, PURB urb);
    NTSTATUS BulkOrInterrupt(PIRP irp, PURB urb);
    void Record(TraceEntry entry);

    DeviceModel& model_;
    Speed speed_;
    kmodel::DeviceIdentity identity_;
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::vector<PDEVICE_OBJECT> retiredPdos_; // replaced by port cycles; deleted with the bus

    mutable std::recursive_mutex lock_;
    std::recursive_mutex modelLock_; // one model call at a time
    bool synchronous_ = false;
    bool idleSupported_ = true;
    bool plugged_ = true;
    bool busInterfaceOffered_ = true;
    NTSTATUS queryBusTimeStatus_ = STATUS_SUCCESS;
    std::deque<PortAnswer> portScript_;
    unsigned portStatusQueries_ = 0;
    unsigned surpriseRemovals_ = 0;
    std::function<void(PDEVICE_OBJECT)> arrival_;
    CompletionStatus table_[3][4];
    std::deque<ControlFault> controlFaults_;
    std::map<std::pair<UCHAR, UCHAR>, USBD_STATUS> selectFaults_; // (interface, alternate setting)
    struct ControlDelay {
        ULONGLONG delay = 0; // 100 ns units
        std::function<bool(const SetupPacket&)> match;
    };
    std::deque<ControlDelay> controlDelays_;
    std::map<UCHAR, USBD_STATUS> transferFaults_;
    std::set<UCHAR> refusals_; // endpoints whose next isochronous URB is refused
    std::function<USBD_STATUS(UCHAR, ULONG, ULONG)> packetFault_;
    std::function<std::optional<ULONG>(UCHAR, ULONG, ULONG)> reportedLength_;
    std::map<UCHAR, std::unique_ptr<Pipe>> pipes_;   // the pipes of the current settings
    std::vector<std::unique_ptr<Pipe>> retiredPipes_; // their handles stay invalid, never reused
    std::deque<char> handles_;                        // configuration and interface handles
    std::vector<UCHAR> configuration_; // copy of the selected configuration descriptor
    USBD_CONFIGURATION_HANDLE configHandle_ = nullptr;
    std::map<UCHAR, UCHAR> alternateSettings_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::map<UCHAR, std::deque<std::vector<UCHAR>>> interruptData_;
    PIRP idleIrp_ = nullptr;
    USB_IDLE_CALLBACK_INFO idleInfo_{};
    std::vector<TraceEntry> trace_;
    bool traceRecorded_ = true;
    std::map<UCHAR, PacketCounts> packetCounts_;
    unsigned portResets_ = 0;
    unsigned portCycles_ = 0;
    KTIMER timer_;
    KDPC timerDpc_;
    ULONGLONG timerDue_ = 0;
};

} // namespace usbsim
