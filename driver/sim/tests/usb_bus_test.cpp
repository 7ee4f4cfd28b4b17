/*
 * Tests a simulated USB bus by sending it the URBs, internal IOCTLs and PnP queries a driver would
 * send, then checking statuses, buffers, the bus trace and what the device model recorded. A
 * typical test calls Plug, then Configure for its pipe handles, submits through the base fixture's
 * helpers, and moves simulated time or drains pending work before it looks at a result. The
 * helpers hand back references to Request objects that end when requests_ is cleared.
 * UsbStackRulesTest reuses the UsbBusTest setup for malformed URBs, calling-context rules and
 * device removal, while FilterAbove sits on top of a PDO and records the PnP requests passing
 * through it.
 */
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "usb_host.h"
#include "usb_test.h"

namespace {

using usbsim::TraceEntry;

// Holds one simulated device and the handles a test needs to talk to it. Plug must come first,
// because Configure sends its requests through bus_; the pipe handles are null until Configure has
// run.
class UsbBusTest : public UsbHostTest {
protected:
    // The new bus is built before the assignment drops the old one, so two buses would exist for a
    // moment if bus_ were still set. Tests that plug more than once reset bus_ first.
    void Plug(usbsim::Speed speed) {
        bus_ = std::make_unique<usbsim::UsbBus>(model_, speed, Identity(speed == usbsim::Speed::High ? u"hs" : u"fs"));
    }

    // Selects the configuration with every interface in alternate setting 0, then interfaces 1
    // and 2 in alternate setting 1; answers the pipe handles of 0x01, 0x82 and 0x83.
    void Configure() {
        // The descriptor is read from the model at this moment, so a test that patches bytes of
        // model_.configuration must do so before calling Configure. The copy stays in config_ so
        // that a test can select the same configuration again.
        config_ = model_.configuration;
        Request& select = SelectConfiguration(config_);
        // A fatal assertion leaves only this helper, not the test that called it; the handles then
        // keep the values they had before.
        ASSERT_EQ(select.done.status, STATUS_SUCCESS);
        auto& sc = select.Urb()->UrbSelectConfiguration;
        // The interface blocks lie back to back and each ends in its own pipe array, so they
        // differ in size and cannot be indexed. Adding each block's Length three times steps over
        // the first three and lands on the fourth, which holds the interrupt pipe.
        auto* block = reinterpret_cast<unsigned char*>(&sc.Interface);
        for (int i = 0; i < 3; ++i) {
            block += reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block)->Length;
        }
        auto* hid = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(block);
        ASSERT_EQ(hid->NumberOfPipes, 1u);
        EXPECT_EQ(hid->Pipes[0].PipeType, UsbdPipeTypeInterrupt);
        EXPECT_EQ(hid->Pipes[0].Interval, 4);
        interruptPipe_ = hid->Pipes[0].PipeHandle;
        // The isochronous handles come from alternate setting 1. Selecting a setting again yields
        // a different handle, so a handle kept from before such a call is stale afterwards.
        outPipe_ = SelectAlternate(1, 1);
        inPipe_ = SelectAlternate(2, 1);
    }

    // IRP_MN_QUERY_INTERFACE for the USB bus interface, as a driver sends it.
    NTSTATUS QueryBusInterface(USB_BUS_INTERFACE_USBDI_V1& bus) {
        // Builds the IRP by hand and owns it to the end. Both the IRP and the Done record live
        // only as long as this call, so it relies on the bus completing the query before
        // IoCallDriver returns.
        PIRP irp = IoAllocateIrp(bus_->Pdo()->StackSize, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        TLV_QUERY_INTERFACE_PARAMETERS* query = QueryInterfaceParameters(next);
        query->InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        // Size and Version tell the bus how much room the caller's structure has and which layout
        // is wanted; the answer is written straight into bus through the Interface pointer.
        query->Size = sizeof(bus);
        query->Version = USB_BUSIF_USBDI_VERSION_1;
        query->Interface = reinterpret_cast<PINTERFACE>(&bus);
        // PnP requests start out as not supported, so a query that nobody answers comes back with
        // this status. BusInterfaceCanBeAbsentAndItsClockCanFail expects exactly that when the
        // interface is not offered.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        Done done;
        // The three TRUE values ask for the completion routine on success, on error and on
        // cancellation, so done is filled in whichever way the query ends.
        IoSetCompletionRoutine(irp, OnDone, &done, TRUE, TRUE, TRUE);
        IoCallDriver(bus_->Pdo(), irp);
        IoFreeIrp(irp);
        return done.status;
    }

    // Outlives bus_.reset(), so frames, lengths and other records pile up across plugs. Tests that
    // loop over speeds and check those records clear them by hand.
    TestModel model_;
    std::vector<UCHAR> config_;
    // Valid until the interface is selected again, the configuration changes or the device goes
    // away; MalformedUrbsAreRefused and PortCycleBringsTheDeviceBackOnANewPdo use outdated ones on
    // purpose.
    USBD_PIPE_HANDLE outPipe_ = nullptr, inPipe_ = nullptr, interruptPipe_ = nullptr;
};

TEST_F(UsbBusTest, ControlRequestsCarryTheirSetupBytesAndCompleteOnTheBusThread) {
    Plug(usbsim::Speed::Full);
    // Four bytes are on offer but the request below asks for two, so the test also shows that the
    // answer is cut to the requested length: 0x10 and 0x20 arrive, 0x30 and 0x40 do not.
    model_.controlAnswer = {0x10, 0x20, 0x30, 0x40};
    // UAC GET_CUR of a feature unit's volume (entity 2, interface 0), two bytes wanted.
    Request& get = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                        0x81, 0x0201, 0x0200, 2),
                           std::vector<UCHAR>(2));
    // The request is only queued here. It completes once RunUntilQuiescent lets the bus thread
    // work, which is why the completion is expected on another thread and at DISPATCH_LEVEL.
    EXPECT_EQ(get.returned, STATUS_PENDING);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(get.done.calls, 1);
    EXPECT_EQ(get.done.status, STATUS_SUCCESS);
    EXPECT_EQ(get.done.irql, DISPATCH_LEVEL);
    EXPECT_NE(get.done.thread, std::this_thread::get_id());
    EXPECT_EQ(get.Urb()->UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(get.Urb()->UrbControlVendorClassRequest.TransferBufferLength, 2u);
    EXPECT_EQ(get.buffer, (std::vector<UCHAR>{0x10, 0x20}));

    // Vendor request to "other" with data out; a standard descriptor request answered by the bus.
    Request& set = SendUrb(ClassRequest(URB_FUNCTION_VENDOR_OTHER, 0, 0x07, 0x0001, 0x0030, 3), {1, 2, 3});
    auto desc = NewUrb(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
    auto& d = reinterpret_cast<PURB>(desc.data())->UrbControlDescriptorRequest;
    d.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    // Nine bytes are just the configuration descriptor's own header. Its bytes 2 and 3 hold the
    // total length, low byte first, so the check below can compare the full size although only the
    // header was read.
    d.TransferBufferLength = 9;
    Request& cfg = SendUrb(desc, std::vector<UCHAR>(9));
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(set.done.status, STATUS_SUCCESS);
    EXPECT_EQ(cfg.Urb()->UrbControlDescriptorRequest.TransferBufferLength, 9u);
    EXPECT_EQ(cfg.buffer[2] | cfg.buffer[3] << 8, static_cast<int>(TestConfiguration().size()));

    std::vector<TraceEntry> trace = bus_->Trace();
    ASSERT_EQ(trace.size(), 3u);
    // The request type byte is direction, type and recipient combined: 0xA1 is in (0x80), class
    // (0x20), interface (1); 0x43 is vendor (0x40) to other (3); 0x80 is a standard in request to
    // the device. In the last row, value 0x0200 carries descriptor type 2 in its high byte and
    // index 0 in its low byte.
    struct Expected {
        UCHAR type, request;
        USHORT value, index, length;
    } expected[] = {{0xA1, 0x81, 0x0201, 0x0200, 2}, {0x43, 0x07, 0x0001, 0x0030, 3}, {0x80, 0x06, 0x0200, 0, 9}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trace[i].kind, TraceEntry::Control);
        EXPECT_EQ(trace[i].setup.bmRequestType, expected[i].type) << i;
        EXPECT_EQ(trace[i].setup.bRequest, expected[i].request) << i;
        EXPECT_EQ(trace[i].setup.wValue, expected[i].value) << i;
        EXPECT_EQ(trace[i].setup.wIndex, expected[i].index) << i;
        EXPECT_EQ(trace[i].setup.wLength, expected[i].length) << i;
    }
    EXPECT_EQ(trace[1].data, (std::vector<UCHAR>{1, 2, 3}));
    EXPECT_EQ(model_.controls.size(), 2u); // descriptors come from the bus
}

TEST_F(UsbBusTest, ControlFaultsStallOrNeverAnswerUntilCancelled) {
    Plug(usbsim::Speed::Full);
    // Faults are used up in the order they were injected, one for each control request: the first
    // request below gets the stall, the second gets no answer.
    bus_->InjectControlFault(usbsim::ControlFault::Stall);
    bus_->InjectControlFault(usbsim::ControlFault::Timeout);
    Request& stalled = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    Request& silent = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    // Half a second passes without the silent request completing, so the bus has no timeout of its
    // own in that span. Ending the request is up to the sender.
    AdvanceMs(500);
    EXPECT_EQ(stalled.done.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stalled.Urb()->UrbHeader.Status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(silent.done.calls, 0);
    // The cancelled request completes inside IoCancelIrp, so its status can be read without
    // draining the bus first.
    EXPECT_TRUE(IoCancelIrp(silent.irp));
    EXPECT_EQ(silent.done.status, STATUS_CANCELLED);
    EXPECT_EQ(silent.Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
    // Neither faulted request was handed to the device model; the bus dealt with both by itself.
    EXPECT_TRUE(model_.controls.empty());
    EXPECT_EQ(bus_->PendingRequests(), 0u);
}

TEST_F(UsbBusTest, DelayedControlAnswersLateOrIsCancelledBeforeIt) {
    Plug(usbsim::Speed::Full);
    model_.controlAnswer = {0x42};
    // Each call delays one coming request, so two calls cover late and cancelled while the third
    // request is answered without delay.
    bus_->DelayNextControl(std::chrono::milliseconds(600));
    bus_->DelayNextControl(std::chrono::milliseconds(600));
    Request& late = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    Request& cancelled = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    Request& next = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    AdvanceMs(500);
    EXPECT_EQ(next.done.status, STATUS_SUCCESS); // only the two requests were delayed
    EXPECT_EQ(late.done.calls, 0);
    EXPECT_TRUE(IoCancelIrp(cancelled.irp));
    EXPECT_EQ(cancelled.done.status, STATUS_CANCELLED);
    // 500 + 99 leaves the clock at 599 ms, one short of the delay; the next single millisecond
    // reaches 600 and lets the answer out.
    AdvanceMs(99);
    EXPECT_EQ(late.done.calls, 0);
    AdvanceMs(1);
    EXPECT_EQ(late.done.status, STATUS_SUCCESS);
    EXPECT_EQ(late.buffer, (std::vector<UCHAR>{0x42}));
    EXPECT_EQ(bus_->PendingRequests(), 0u);
}

// Ten packets at full speed; at high speed two frames of eight microframe packets.
TEST_F(UsbBusTest, OutTransferTakesOneFrameOrMicroframePerPacket) {
    for (auto speed : {usbsim::Speed::Full, usbsim::Speed::High}) {
        SCOPED_TRACE(speed == usbsim::Speed::Full ? "full speed" : "high speed");
        bool full = speed == usbsim::Speed::Full;
        Plug(speed);
        Configure();
        // A full-speed packet takes a 1 ms frame and a high-speed packet here takes a 125
        // microsecond microframe. So 10 packets last 10 frames, 16 packets last 2 frames, and the
        // follow-up transfer lasts 2 frames or 1.
        ULONG packets = full ? 10 : 16, nextPackets = full ? 2 : 8;
        // Two frames ahead leaves time to submit before the first packet is due.
        // LateStartFramesAreReportedPerPacket shows that a transfer starting in the current frame
        // already loses its first packet.
        ULONG startFrame = usbsim::UsbBus::CurrentFrame() + 2;
        // 192 bytes a frame and 8 times 24 bytes a frame are the same data rate, so both speeds
        // move 192 bytes each millisecond.
        ULONG packetBytes = full ? 192 : 24;
        Request& out = Isoch(outPipe_, packets, packetBytes, 0, startFrame);
        ASSERT_EQ(out.returned, STATUS_PENDING);
        // The clock runs in units of 100 ns, which makes a frame 10000 units and a microframe
        // 1250. At full speed end is start + 100000, at high speed start + 20000.
        ULONGLONG start = ULONGLONG{startFrame} * 10000;
        ULONGLONG end = start + packets * (full ? 10000 : 1250);
        // ASAP continues right after the pending transfer.
        Request& next = Isoch(outPipe_, nextPackets, packetBytes, USBD_START_ISO_TRANSFER_ASAP, 0);
        // StartFrame is already filled in when the submission returns. It is expected to be
        // startFrame + 10 at full speed and startFrame + 2 at high speed.
        EXPECT_EQ(Iso(next).StartFrame, static_cast<ULONG>(end / 10000));
        // Stops the clock one 100 ns unit before the last packet's slot is over, so that a
        // transfer completed even slightly early is noticed.
        kmodel::AdvanceTime(std::chrono::nanoseconds((end - kmodel::Now() - 1) * 100));
        EXPECT_EQ(out.done.calls, 0); // the last packet's (micro)frame has not passed
        AdvanceMs(1);
        ASSERT_EQ(out.done.calls, 1);
        EXPECT_EQ(out.done.status, STATUS_SUCCESS);
        EXPECT_EQ(out.done.irql, DISPATCH_LEVEL);
        EXPECT_EQ(Iso(out).ErrorCount, 0u);
        // At least, not exactly: the millisecond just passed also runs into the slots of the
        // follow-up transfer, whose first packets may be recorded already.
        ASSERT_GE(model_.outFrames.size(), packets);
        // The model numbers high-speed packets by microframe, eight to a frame, so frame 100 would
        // begin at number 800.
        ULONG first = full ? startFrame : startFrame * 8;
        for (ULONG i = 0; i < packets; ++i) {
            EXPECT_EQ(model_.outFrames[i], first + i);
            EXPECT_EQ(model_.outLengths[i], packetBytes);
            EXPECT_EQ(Iso(out).IsoPacket[i].Status, USBD_STATUS_SUCCESS);
        }
        std::vector<TraceEntry> trace = bus_->Trace();
        // The trace can hold entries of other kinds from setting up the device, so the first
        // isochronous OUT entry is searched for rather than taken by position.
        auto firstOut = std::find_if(trace.begin(), trace.end(), [](auto& e) { return e.kind == TraceEntry::IsochOut; });
        ASSERT_NE(firstOut, trace.end());
        EXPECT_EQ(firstOut->startFrame, startFrame);
        EXPECT_EQ(firstOut->packetLengths, std::vector<ULONG>(packets, packetBytes));
        EXPECT_EQ(firstOut->data.size(), packets * packetBytes);

        AdvanceMs(2);
        EXPECT_EQ(next.done.status, STATUS_SUCCESS);
        ASSERT_EQ(model_.outFrames.size(), packets + nextPackets);
        // The follow-up transfer's first packet must use the very next slot. A gap here would mean
        // that ASAP did not join on to the transfer still pending.
        EXPECT_EQ(model_.outFrames[packets], model_.outFrames[packets - 1] + 1);

        // Pending work is drained before the requests are freed, and the requests go before the
        // bus they were sent to. The model's records are emptied because the next speed checks
        // them from index 0.
        kmodel::RunUntilQuiescent();
        requests_.clear();
        bus_.reset();
        model_.outFrames.clear();
        model_.outLengths.clear();
    }
}

TEST_F(UsbBusTest, InPacketsReportTheirOwnLengthsAndStatus) {
    Plug(usbsim::Speed::Full);
    Configure();
    // Five entries serve a transfer of six packets, because the injected fault on packet 5 keeps
    // that packet from asking the device. The fourth entry is 101 bytes for a region of 100, which
    // causes the overrun.
    model_.inPackets = {
        {std::vector<UCHAR>(100, 7), USBD_STATUS_SUCCESS}, {{}, USBD_STATUS_SUCCESS},
        {{1, 2, 3}, USBD_STATUS_SUCCESS},                  {std::vector<UCHAR>(101, 9), USBD_STATUS_SUCCESS},
        {{}, USBD_STATUS_CRC},
    };
    bus_->SetPacketFault([](UCHAR, ULONG index, ULONG) { return index == 5 ? USBD_STATUS_XACT_ERROR : USBD_STATUS_SUCCESS; });
    Request& in = Isoch(inPipe_, 6, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(10);
    ASSERT_EQ(in.done.calls, 1);
    EXPECT_EQ(in.done.status, STATUS_SUCCESS);
    auto& t = Iso(in);
    // An overrun keeps the bytes that fit and reports 100, while the packets ended by an error
    // without data report 0. The empty packet 1 also reports 0 but counts as a success.
    ULONG lengths[] = {100, 0, 3, 100, 0, 0};
    USBD_STATUS statuses[] = {USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS, USBD_STATUS_SUCCESS,
                              USBD_STATUS_DATA_OVERRUN, USBD_STATUS_CRC, USBD_STATUS_XACT_ERROR};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t.IsoPacket[i].Length, lengths[i]) << i;
        EXPECT_EQ(t.IsoPacket[i].Status, statuses[i]) << i;
    }
    // Packets 3, 4 and 5 failed. The URB as a whole still succeeds, since some of its packets did,
    // so a driver has to look at each packet's status.
    EXPECT_EQ(t.ErrorCount, 3u);
    // Data stays at each packet's own offset and is not closed up: packet 2 starts at 2 * 100
    // although packet 1 was empty, and packet 3 fills 300 to 399.
    EXPECT_EQ(in.buffer[200], 1);
    EXPECT_EQ(in.buffer[202], 3);
    EXPECT_EQ(in.buffer[300], 9);
    EXPECT_EQ(in.buffer[399], 9);
    EXPECT_EQ(model_.inFrames.size(), 5u); // the injected packet never reached the device
    EXPECT_EQ(bus_->Trace().back().packetLengths, (std::vector<ULONG>{100, 0, 3, 100, 0, 0}));

    // A failed transfer fails every packet and the URB.
    bus_->FailNextTransfer(0x82, USBD_STATUS_STALL_PID);
    // The packet fault set above is still in place, but it acts on index 5 only, and the remaining
    // transfers have two packets or fewer.
    Request& failed = Isoch(inPipe_, 2, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(5);
    EXPECT_EQ(failed.done.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Iso(failed).Hdr.Status, USBD_STATUS_STALL_PID);
    EXPECT_EQ(Iso(failed).ErrorCount, 2u);

    // The stall halts the pipe until it is reset.
    Request& halted = Isoch(inPipe_, 1, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(3);
    EXPECT_EQ(Iso(halted).Hdr.Status, USBD_STATUS_ENDPOINT_HALTED);
    // The reset is itself a URB that names the pipe by its handle. The same handle is used again
    // afterwards, so clearing a stall does not make it stale.
    auto reset = NewUrb(sizeof(struct _URB_PIPE_REQUEST), URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    reinterpret_cast<PURB>(reset.data())->UrbPipeRequest.PipeHandle = inPipe_;
    Request& resetDone = SendUrb(reset);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(resetDone.done.status, STATUS_SUCCESS);
    EXPECT_EQ(bus_->Trace().back().kind, TraceEntry::ResetPipe);
    Request& again = Isoch(inPipe_, 1, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(3);
    EXPECT_EQ(again.done.status, STATUS_SUCCESS);
}

TEST_F(UsbBusTest, LateStartFramesAreReportedPerPacket) {
    Plug(usbsim::Speed::Full);
    Configure();
    // Moves the clock on so that the case starting 10 frames back does not take the unsigned frame
    // number below zero.
    AdvanceMs(20);
    ULONG now = usbsim::UsbBus::CurrentFrame();
    struct Case {
        // At full speed packet i belongs to frame now + offset + i and is late if that frame is
        // not after now. Offset 0 loses packet 0; offset -2 loses packets 0 to 2 and sends packet
        // 3 in frame now + 1; offset -10 would lose eleven but the transfer has just four, so it
        // fails as a whole.
        LONG offset; // from the current frame
        ULONG late;  // leading packets too late
        NTSTATUS status;
        USBD_STATUS urb;
    } cases[] = {
        {2, 0, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {0, 1, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {-2, 3, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
        {-10, 4, STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED}, // all 4 late
        {2000, 0, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // Each case uses up 10 ms, so the frame number has to be read again before the offset is
        // applied.
        now = usbsim::UsbBus::CurrentFrame();
        Request& r = Isoch(outPipe_, 4, 192, 0, now + c.offset);
        AdvanceMs(10);
        ASSERT_EQ(r.done.calls, 1);
        EXPECT_EQ(r.done.status, c.status);
        EXPECT_EQ(Iso(r).Hdr.Status, c.urb);
        // A transfer refused for its start frame is checked by its URB status alone; nothing is
        // expected of its packets or its error count.
        if (c.urb != USBD_STATUS_BAD_START_FRAME) {
            EXPECT_EQ(Iso(r).ErrorCount, c.late);
            for (ULONG i = 0; i < 4; ++i) {
                EXPECT_EQ(Iso(r).IsoPacket[i].Status,
                          i < c.late ? USBD_STATUS_ISO_NOT_ACCESSED_LATE : USBD_STATUS_SUCCESS);
            }
        }
    }
}

TEST_F(UsbBusTest, PacketCountsTellLateLostAndMissedPackets) {
    Plug(usbsim::Speed::Full);
    Configure();
    AdvanceMs(20);
    // Three of four packets late, then one not accessed and one failed by the link.
    Request& late = Isoch(outPipe_, 4, 192, 0, usbsim::UsbBus::CurrentFrame() - 2);
    // Starting two frames back makes packets 0 to 2 late and leaves packet 3 on time. The 10 ms
    // also carry the clock past the transfer's end, so the next one cannot join on to it.
    AdvanceMs(10);
    bus_->SetPacketFault([](UCHAR, ULONG packet, ULONG) {
        return packet == 1 ? USBD_STATUS_NOT_ACCESSED : packet == 2 ? USBD_STATUS_CRC : USBD_STATUS_SUCCESS;
    });
    Request& faulty = Isoch(outPipe_, 4, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(10);
    bus_->SetPacketFault(nullptr);
    // Each sent after its predecessor's frames had passed: the slots between went unused.
    Request& gap = Isoch(outPipe_, 2, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(10);
    for (Request* r : {&late, &faulty, &gap}) {
        ASSERT_EQ(r->done.calls, 1);
    }
    // Each of the first two transfers covers four frames, so StartFrame + 4 is the first slot
    // after it. The distance from there to the next transfer's start is the number of unused
    // slots; a transfer starting at frame 30 after one at 20 gives 6.
    const ULONG missed = (Iso(faulty).StartFrame - (Iso(late).StartFrame + 4)) +
                         (Iso(gap).StartFrame - (Iso(faulty).StartFrame + 4));
    // Makes sure there was a gap at all, so that the comparison with missedSlots is not merely
    // zero against zero.
    EXPECT_GT(Iso(gap).StartFrame, Iso(faulty).StartFrame + 4);
    usbsim::PacketCounts counts = bus_->PacketCountsOf(0x01);
    // 4 + 4 + 2 packets: late, unaccessed and failed ones are part of the total as well as being
    // counted by their cause.
    EXPECT_EQ(counts.packets, 10u);
    EXPECT_EQ(counts.late, 3u);
    EXPECT_EQ(counts.notAccessed, 1u);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.missedSlots, missed);
    // Counts are kept for each endpoint, so OUT traffic on 0x01 leaves those of 0x82 at zero.
    EXPECT_EQ(bus_->PacketCountsOf(0x82).packets, 0u);
    bus_->ClearPacketCounts();
    EXPECT_EQ(bus_->PacketCountsOf(0x01).packets, 0u);
}

TEST_F(UsbBusTest, AbortAndZeroBandwidthCancelPendingTransfers) {
    Plug(usbsim::Speed::Full);
    Configure();
    ULONG frame = usbsim::UsbBus::CurrentFrame();
    Request& a = Isoch(outPipe_, 10, 192, 0, frame + 2);
    Request& b = Isoch(outPipe_, 10, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    Request& capture = Isoch(inPipe_, 10, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    // The abort goes by pipe handle and ends both transfers queued on outPipe_, while the capture
    // transfer on the other pipe stays pending.
    auto abort = NewUrb(sizeof(struct _URB_PIPE_REQUEST), URB_FUNCTION_ABORT_PIPE);
    reinterpret_cast<PURB>(abort.data())->UrbPipeRequest.PipeHandle = outPipe_;
    Request& aborted = SendUrb(abort);
    kmodel::RunUntilQuiescent();
    for (Request* r : {&a, &b}) {
        EXPECT_EQ(r->done.status, STATUS_CANCELLED);
        EXPECT_EQ(r->Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
    }
    EXPECT_EQ(aborted.done.status, STATUS_SUCCESS);
    EXPECT_EQ(capture.done.calls, 0);
    // The first transfer was to start two frames ahead and was aborted before that, so no packet
    // got as far as the device.
    EXPECT_TRUE(model_.outFrames.empty());

    NTSTATUS status;
    // Setting 0 of this interface offers no pipe, which is why a null handle goes together with a
    // successful status. Leaving setting 1 cancels whatever was pending on its pipe.
    EXPECT_EQ(SelectAlternate(2, 0, &status), nullptr);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(capture.done.status, STATUS_CANCELLED);
    EXPECT_EQ(model_.alternates.back(), (std::pair<UCHAR, UCHAR>{2, 0}));
    // The old pipe is gone with its setting.
    Request& stale = Isoch(inPipe_, 1, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    EXPECT_EQ(stale.done.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_EQ(bus_->PendingRequests(), 0u);
}

TEST_F(UsbBusTest, SynchronousCompletionRunsInsideIofCallDriver) {
    Plug(usbsim::Speed::Full);
    Configure();
    // From here on requests finish inside the submitting call, on the caller's thread and at its
    // IRQL. The isochronous packets are delivered without the clock having to move.
    bus_->SetSynchronousCompletion(true);
    Request& out = Isoch(outPipe_, 4, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    EXPECT_EQ(out.returned, STATUS_SUCCESS);
    EXPECT_EQ(out.done.calls, 1);
    EXPECT_EQ(out.done.irql, PASSIVE_LEVEL);
    EXPECT_EQ(out.done.thread, std::this_thread::get_id());
    EXPECT_EQ(model_.outFrames.size(), 4u);
    // The three data bytes are a little-endian number: 0x80 + 0xBB * 256 = 48000. The index 0x01
    // names the endpoint the request is meant for.
    Request& control = SendUrb(ClassRequest(URB_FUNCTION_CLASS_ENDPOINT, 0, 0x01, 0x0100, 0x01, 3), {0x80, 0xBB, 0});
    EXPECT_EQ(control.returned, STATUS_SUCCESS);
    EXPECT_EQ(control.done.calls, 1);
}

TEST_F(UsbBusTest, InterruptTransfersWaitForData) {
    Plug(usbsim::Speed::Full);
    Configure();
    auto urb = NewUrb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    auto& t = reinterpret_cast<PURB>(urb.data())->UrbBulkOrInterruptTransfer;
    t.PipeHandle = interruptPipe_;
    // A short answer is allowed, because the report sent below has 2 bytes for a buffer of 6. The
    // length field starts as the room available and ends as the bytes received.
    t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    t.TransferBufferLength = 6;
    Request& report = SendUrb(urb, std::vector<UCHAR>(6));
    // Time alone does not finish an interrupt transfer; it stays pending until SendInterruptData
    // supplies a report.
    AdvanceMs(100);
    EXPECT_EQ(report.done.calls, 0);
    bus_->SendInterruptData(0x83, {0x01, 0x02});
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(report.done.status, STATUS_SUCCESS);
    EXPECT_EQ(report.Urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 2u);
    EXPECT_EQ(report.buffer[1], 0x02);
}

TEST_F(UsbBusTest, UnplugCompletesEverythingAsGone) {
    Plug(usbsim::Speed::High);
    Configure();
    Request& out = Isoch(outPipe_, 8, 24, USBD_START_ISO_TRANSFER_ASAP, 0);
    Request& in = Isoch(inPipe_, 8, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    USB_IDLE_CALLBACK_INFO idle{[](PVOID) {}, nullptr};
    // An idle request stays pending while the device is in use, so it is a third kind of request
    // that unplugging has to end, next to the two transfers.
    Request& idleRequest = Send(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &idle);
    EXPECT_EQ(idleRequest.returned, STATUS_PENDING);
    bus_->Unplug();
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(model_.unplugged);
    for (Request* r : {&out, &in}) {
        EXPECT_EQ(r->done.status, STATUS_NO_SUCH_DEVICE);
        EXPECT_EQ(r->Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    }
    EXPECT_EQ(idleRequest.done.status, STATUS_NO_SUCH_DEVICE);
    // Once the device is gone a new transfer is refused within the call itself; nothing needs
    // draining to see the status.
    Request& late = Isoch(outPipe_, 1, 24, USBD_START_ISO_TRANSFER_ASAP, 0);
    EXPECT_EQ(late.returned, STATUS_NO_SUCH_DEVICE);
    // Starts as a value the bus would not answer, so the zero checked below must have been
    // written, although the query itself fails.
    ULONG portStatus = 0xFF;
    EXPECT_EQ(Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus).returned, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(portStatus, 0u);
}

TEST_F(UsbBusTest, PortControlsAndIdleNotification) {
    Plug(usbsim::Speed::Full);
    ULONG portStatus = 0;
    EXPECT_EQ(Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus).returned, STATUS_SUCCESS);
    EXPECT_EQ(portStatus, ULONG{USBD_PORT_ENABLED | USBD_PORT_CONNECTED});
    Request& reset = Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    Configure();
    Request& pending = Isoch(outPipe_, 10, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    // The port cycle has to end the transfer still pending from before it, and that transfer
    // reports the device as gone rather than as cancelled.
    Request& cycle = Send(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(reset.done.status, STATUS_SUCCESS);
    EXPECT_EQ(cycle.done.status, STATUS_SUCCESS);
    EXPECT_EQ(pending.done.status, STATUS_NO_SUCH_DEVICE);
    // The model notes false for the plain port reset and true for the port cycle, in the order
    // they were sent.
    EXPECT_EQ(model_.resets, (std::vector<bool>{false, true}));
    EXPECT_EQ(bus_->PortResets(), 1u);
    EXPECT_EQ(bus_->PortCycles(), 1u);

    struct Idle {
        int calls = 0;
    } idleSeen;
    // The request keeps pointers to info and idleSeen, so both are locals of the test that outlive
    // the requests using them.
    USB_IDLE_CALLBACK_INFO info{[](PVOID context) { static_cast<Idle*>(context)->calls++; }, &idleSeen};
    Request& idle = Send(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info);
    EXPECT_EQ(idle.returned, STATUS_PENDING);
    // One idle request can be outstanding at a time. The second is turned away as busy and the
    // first is left as it was.
    EXPECT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info).returned, STATUS_DEVICE_BUSY);
    // Idle runs the driver's callback but leaves the request pending; it completes with success
    // only after Resume.
    EXPECT_TRUE(bus_->Idle());
    EXPECT_EQ(idleSeen.calls, 1);
    bus_->Resume();
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(idle.done.status, STATUS_SUCCESS);
    // The earlier request has completed, so a new one is accepted, and cancelling it shows the
    // other way such a request can end.
    Request& again = Send(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info);
    IoCancelIrp(again.irp);
    EXPECT_EQ(again.done.status, STATUS_CANCELLED);
    bus_->SetIdleSupported(false);
    EXPECT_EQ(Send(IOCTL_INTERNAL_USB_SUBMIT_IDLE_NOTIFICATION, &info).returned, STATUS_NOT_SUPPORTED);
}

TEST_F(UsbBusTest, BusInterfaceAnswersSpeedAndFrame) {
    for (auto speed : {usbsim::Speed::Full, usbsim::Speed::High}) {
        Plug(speed);
        AdvanceMs(7);
        USB_BUS_INTERFACE_USBDI_V1 bus{};
        EXPECT_EQ(QueryBusInterface(bus), STATUS_SUCCESS);
        // The two functions are called through pointers the bus filled in, so the test stops here
        // rather than call through null.
        ASSERT_NE(bus.IsDeviceHighSpeed, nullptr);
        EXPECT_EQ(bus.IsDeviceHighSpeed(bus.BusContext), speed == usbsim::Speed::High);
        ULONG frame = 0;
        EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
        EXPECT_EQ(frame, static_cast<ULONG>(kmodel::Now() / 10000));
        bus_.reset();
    }
}

} // namespace

// A driver above the PDO that sees the PnP requests of its stack.
class FilterAbove {
public:
    // Sets every major function to Forward, then attaches above pdo. The device extension holds
    // just a pointer back to this object, because Forward is static and is given nothing but the
    // device.
    explicit FilterAbove(PDEVICE_OBJECT pdo) : pdo_(pdo) {
        driver_ = kmodel::CreateDriverObject(u"\\Driver\\usbfilter");
        for (auto& routine : driver_->MajorFunction) {
            routine = Forward;
        }
        EXPECT_EQ(IoCreateDevice(driver_, sizeof(FilterAbove*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
                  STATUS_SUCCESS);
        *static_cast<FilterAbove**>(device_->DeviceExtension) = this;
        // Requests are passed on to the device returned here, the one directly below this filter
        // in the stack.
        lower_ = IoAttachDeviceToDeviceStack(device_, pdo);
    }
    // Detaches before deleting the device. IoDetachDevice takes the lower device, so the PDO must
    // still exist and tests destroy the filter while the bus is there.
    ~FilterAbove() {
        IoDetachDevice(pdo_);
        IoDeleteDevice(device_);
        kmodel::DeleteDriverObject(driver_);
    }
    // Minor function codes in the order they arrived, so a test can compare the whole sequence and
    // not just look for one code.
    std::vector<UCHAR> pnp;

private:
    // Notes the PnP minor code on the way down and skips its own stack location, so the device
    // below sees the same parameters. With no completion routine set, the filter does not see the
    // result.
    static NTSTATUS Forward(PDEVICE_OBJECT device, PIRP irp) {
        auto* self = *static_cast<FilterAbove**>(device->DeviceExtension);
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MajorFunction == IRP_MJ_PNP) {
            self->pnp.push_back(stack->MinorFunction);
        }
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(self->lower_, irp);
    }
    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT device_ = nullptr, lower_ = nullptr, pdo_ = nullptr;
};

// Adds helpers that build URBs field by field, so that a test can send lengths, offsets and
// buffers that disagree with each other.
class UsbStackRulesTest : public UsbBusTest {
protected:
    // A transfer URB built whole, then cut to its header Length, so that reading past the length
    // is a sanitizer report.
    Request& SendCut(std::vector<unsigned char> urb) {
        urb.resize(reinterpret_cast<PURB>(urb.data())->UrbHeader.Length);
        auto request = std::make_unique<Request>();
        request->urb = std::move(urb);
        // The pointer is taken before the move, since the order in which arguments are evaluated
        // is not fixed and request could already be empty. The Request itself stays at the same
        // heap address when its unique_ptr moves.
        PURB sent = request->Urb();
        return Send(IOCTL_INTERNAL_USB_SUBMIT_URB, sent, std::move(request));
    }
    // The URB keeps a raw pointer to buffer, so the caller must keep the vector alive and
    // unresized until the transfer is done. A packet's region runs from its offset to the next
    // one, and the last region ends at length.
    std::vector<unsigned char> IsochUrb(USBD_PIPE_HANDLE pipe, std::vector<ULONG> offsets, ULONG length,
                                        std::vector<UCHAR>& buffer, ULONG flags = USBD_START_ISO_TRANSFER_ASAP) {
        auto urb = NewUrb(GET_ISO_URB_SIZE(offsets.size()), URB_FUNCTION_ISOCH_TRANSFER);
        auto& t = reinterpret_cast<PURB>(urb.data())->UrbIsochronousTransfer;
        t.PipeHandle = pipe;
        t.TransferFlags = flags;
        t.TransferBufferLength = length;
        t.TransferBuffer = buffer.data();
        t.NumberOfPackets = static_cast<ULONG>(offsets.size());
        for (size_t i = 0; i < offsets.size(); ++i) {
            t.IsoPacket[i].Offset = offsets[i];
        }
        return urb;
    }
    // Submits one interrupt IN transfer with room for length bytes; shorter reports are accepted.
    // Needs interruptPipe_, so Configure has to run first.
    Request& InterruptIn(ULONG length) {
        auto urb = NewUrb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
        auto& t = reinterpret_cast<PURB>(urb.data())->UrbBulkOrInterruptTransfer;
        t.PipeHandle = interruptPipe_;
        t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        t.TransferBufferLength = length;
        return SendUrb(urb, std::vector<UCHAR>(length));
    }
};

// Each malformed URB completes at once with the stack's statuses; nothing reaches the device and
// nothing outside the URB and its buffer is read or written (the sanitizer build checks that).
TEST_F(UsbStackRulesTest, MalformedUrbsAreRefused) {
    Plug(usbsim::Speed::Full);
    Configure();
    // Room for four packets of 192 bytes. The fill value 0x11 is compared at the end to show that
    // none of the refused transfers wrote into the buffer.
    std::vector<UCHAR> buffer(768, 0x11);
    USBD_PIPE_HANDLE stalePipe = outPipe_;
    USBD_PIPE_HANDLE livePipe = SelectAlternate(1, 1); // a new selection makes new handles
    ASSERT_NE(livePipe, stalePipe);
    // Size of the isochronous URB before its packet array. With 12 bytes to a packet descriptor,
    // fixed + 3 * 12 leaves room for three of the four that the first case announces.
    size_t fixed = offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
    auto iso = [&](USBD_PIPE_HANDLE pipe, std::vector<ULONG> offsets, ULONG length = 768) {
        return IsochUrb(pipe, std::move(offsets), length, buffer);
    };
    // Works on its own copy and changes only the header's Length. SendCut later cuts the bytes to
    // that length while the other fields still describe the full request.
    auto withLength = [](std::vector<unsigned char> urb, size_t length) {
        reinterpret_cast<PURB>(urb.data())->UrbHeader.Length = static_cast<USHORT>(length);
        return urb;
    };
    auto control = ClassRequest(URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN, 0x81, 0x0100, 0x0200, 2);
    reinterpret_cast<PURB>(control.data())->UrbControlVendorClassRequest.TransferBuffer = buffer.data();
    auto hugeControl = control;
    // 0x10000 is 65536, one more than the 16-bit length field of a setup packet can express.
    reinterpret_cast<PURB>(hugeControl.data())->UrbControlVendorClassRequest.TransferBufferLength = 0x10000;
    auto noBuffer = control;
    reinterpret_cast<PURB>(noBuffer.data())->UrbControlVendorClassRequest.TransferBuffer = nullptr;
    auto staleConfig = NewUrb(GET_SELECT_INTERFACE_REQUEST_SIZE(1), URB_FUNCTION_SELECT_INTERFACE);
    auto& si = reinterpret_cast<PURB>(staleConfig.data())->UrbSelectInterface;
    // An address that was never given out as a configuration handle; the other fields are filled
    // in properly, so the handle is what gets refused.
    si.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(buffer.data());
    si.Interface.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(1));
    si.Interface.InterfaceNumber = 1;
    si.Interface.AlternateSetting = 1;
    auto shortInterface = staleConfig;
    // Here the configuration handle is the real one, so the request gets as far as the interface
    // block, whose Length claims 64 bytes more than the URB has.
    reinterpret_cast<PURB>(shortInterface.data())->UrbSelectInterface.ConfigurationHandle = configHandle_;
    reinterpret_cast<PURB>(shortInterface.data())->UrbSelectInterface.Interface.Length =
        static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(1) + 64); // past the URB

    struct Case {
        // Each case breaks one thing. Offsets 0, 193, 385 with length 577 give packets of 193, 192
        // and 192 bytes, so just the first is too long; offsets 0 and 192 with length 385 do the
        // same to the last packet.
        const char* what;
        std::vector<unsigned char> urb;
        // The IRP status is the same for all the cases, so the URB status is what tells the
        // reasons apart.
        USBD_STATUS usbd;
    } cases[] = {
        {"isochronous header short of its last descriptor", withLength(iso(livePipe, {0, 192, 384, 576}), fixed + 3 * 12),
         USBD_STATUS_INVALID_PARAMETER},
        {"isochronous header shorter than the structure", withLength(iso(livePipe, {0}), 20), USBD_STATUS_INVALID_PARAMETER},
        {"offsets out of order", iso(livePipe, {0, 384, 192, 576}), USBD_STATUS_INVALID_PARAMETER},
        {"offset past the buffer (OUT)", iso(livePipe, {0, 192, 384, 769}), USBD_STATUS_INVALID_PARAMETER},
        {"offset past the buffer (IN)", iso(inPipe_, {0, 100, 1000}, 300), USBD_STATUS_INVALID_PARAMETER},
        {"OUT packet longer than the endpoint takes", iso(livePipe, {0, 193, 385}, 577), USBD_STATUS_INVALID_PARAMETER},
        {"last OUT packet longer than the endpoint takes", iso(livePipe, {0, 192}, 385), USBD_STATUS_INVALID_PARAMETER},
        {"no packets", iso(livePipe, {}), USBD_STATUS_INVALID_PARAMETER},
        {"257 packets at full speed", iso(livePipe, std::vector<ULONG>(257, 0)), USBD_STATUS_INVALID_PARAMETER},
        {"pipe handle of an earlier selection", iso(stalePipe, {0, 192}), USBD_STATUS_INVALID_PIPE_HANDLE},
        {"interrupt pipe for an isochronous transfer", iso(interruptPipe_, {0}), USBD_STATUS_INVALID_PIPE_HANDLE},
        {"made-up pipe handle", iso(buffer.data(), {0}), USBD_STATUS_INVALID_PIPE_HANDLE},
        {"control header short", withLength(control, sizeof(struct _URB_HEADER)), USBD_STATUS_INVALID_PARAMETER},
        {"control of 64 KiB", hugeControl, USBD_STATUS_INVALID_PARAMETER},
        {"control without a buffer", noBuffer, USBD_STATUS_INVALID_PARAMETER},
        {"unknown function", NewUrb(sizeof(URB), 0x7777), USBD_STATUS_INVALID_URB_FUNCTION},
        {"select interface with a made-up configuration handle", staleConfig, USBD_STATUS_INVALID_PARAMETER},
        {"interface block past the URB", shortInterface, USBD_STATUS_INVALID_PARAMETER},
    };
    // Taken as a baseline, so that control requests the model may have recorded earlier do not
    // disturb the check after the loop.
    size_t controls = model_.controls.size();
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Request& r = SendCut(c.urb);
        EXPECT_EQ(r.returned, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.done.calls, 1); // at once, not from the bus thread
        EXPECT_EQ(r.done.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.Urb()->UrbHeader.Status, c.usbd);
    }
    kmodel::RunUntilQuiescent();
    EXPECT_TRUE(model_.outFrames.empty());
    EXPECT_TRUE(model_.inFrames.empty());
    EXPECT_EQ(model_.controls.size(), controls);
    EXPECT_EQ(buffer, std::vector<UCHAR>(768, 0x11));
    // The same transfer with its offsets right goes through.
    Request& good = SendCut(iso(livePipe, {0, 192, 384, 576}));
    EXPECT_EQ(good.returned, STATUS_PENDING);
    AdvanceMs(10);
    EXPECT_EQ(good.done.status, STATUS_SUCCESS);
    // A new configuration makes the old configuration handle stale.
    USBD_CONFIGURATION_HANDLE old = configHandle_;
    // Selecting again replaces configHandle_ with a new handle. The old one is then put back by
    // hand, so that SelectAlternate sends a handle the bus no longer accepts.
    SelectConfiguration(config_);
    ASSERT_NE(configHandle_, old);
    configHandle_ = old;
    NTSTATUS status;
    SelectAlternate(1, 1, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

// At high speed a transfer fills whole frames: bInterval 1-4 gives 8, 4, 2 or 1 packets a frame.
TEST_F(UsbStackRulesTest, HighSpeedPacketCountsFillWholeFrames) {
    for (UCHAR interval : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(int(interval));
        model_.configuration = TestConfiguration();
        model_.configuration[42] = interval; // bInterval of the OUT endpoint 0x01
        Plug(usbsim::Speed::High);
        Configure();
        // Intervals 1, 2, 3 and 4 give 8, 4, 2 and 1 packets a frame. Interval 5 has less than one
        // packet a frame and is treated as 1, so any count is whole.
        ULONG perFrame = interval <= 4 ? 8u >> (interval - 1) : 1u;
        // Large enough for the biggest case, two frames of eight packets with 24 bytes each.
        std::vector<UCHAR> buffer(24 * 16);
        auto offsets = [](ULONG n) {
            std::vector<ULONG> o;
            for (ULONG i = 0; i < n; ++i) {
                o.push_back(i * 24);
            }
            return o;
        };
        Request& whole = SendCut(IsochUrb(outPipe_, offsets(2 * perFrame), 2 * perFrame * 24, buffer));
        EXPECT_EQ(whole.returned, STATUS_PENDING);
        // With one packet a frame there is no such thing as a partly filled frame, so intervals 4
        // and 5 have nothing to refuse.
        if (perFrame > 1) {
            Request& part = SendCut(IsochUrb(outPipe_, offsets(perFrame + perFrame / 2), 16 * 24, buffer));
            EXPECT_EQ(part.returned, STATUS_INVALID_PARAMETER);
            EXPECT_EQ(part.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
        }
        AdvanceMs(200);
        EXPECT_EQ(whole.done.status, STATUS_SUCCESS);
        requests_.clear();
        bus_.reset();
    }
}

// The stack touches URBs and transfer buffers at DISPATCH_LEVEL, and takes port controls and
// selections at PASSIVE_LEVEL only: a wrong driver is caught as it sends.
TEST_F(UsbStackRulesTest, PagedUrbsAndRaisedPortControlsAreViolations) {
    Plug(usbsim::Speed::Full);
    Configure();
    // The violation stops the request inside the bus: its IRP goes back to the test.
    auto refused = [&](const std::function<void()>& send) {
        std::string text;
        {
            kmodel::ViolationTrap trap;
            try {
                send();
            } catch (const kmodel::ContextViolation& violation) {
                text = violation.what();
            }
        }
        PIRP irp = requests_.back()->irp;
        // IoCallDriver had moved the IRP to a lower stack location and no completion moved it
        // back. StackCount + 1 is the position of an IRP that has not been sent, so the fixture
        // can dispose of it normally.
        irp->CurrentLocation = static_cast<CHAR>(irp->StackCount + 1);
        return text;
    };
    const ULONG tag = POOL_TAG("tUrb");
    auto interrupt = NewUrb(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER);
    auto& t = reinterpret_cast<PURB>(interrupt.data())->UrbBulkOrInterruptTransfer;
    t.PipeHandle = interruptPipe_;
    t.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    t.TransferBufferLength = 8;
    void* pagedUrb = ExAllocatePoolWithTag(PagedPool, interrupt.size(), tag);
    void* pagedBuffer = ExAllocatePoolWithTag(PagedPool, 8, tag);
    std::vector<UCHAR> buffer(8);
    // The ordinary buffer is put in before the bytes are copied to pagedUrb, so in the first
    // submission the URB's own memory is the only thing in paged pool.
    t.TransferBuffer = buffer.data();
    std::memcpy(pagedUrb, interrupt.data(), interrupt.size());
    EXPECT_THAT(refused([&] { Send(IOCTL_INTERNAL_USB_SUBMIT_URB, pagedUrb); }),
                ::testing::HasSubstr("URB in paged pool"));
    // Now the reverse: the URB is an ordinary heap copy and only its transfer buffer is paged. The
    // copy in pagedUrb is not affected.
    t.TransferBuffer = pagedBuffer;
    EXPECT_THAT(refused([&] {
                    auto request = std::make_unique<Request>();
                    request->urb = interrupt;
                    PURB urb = request->Urb();
                    Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb, std::move(request));
                }),
                ::testing::HasSubstr("transfer buffer in paged pool"));
    ULONG portStatus = 0;
    struct Case {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"IOCTL_INTERNAL_USB_RESET_PORT", [&] { Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr); }},
        {"IOCTL_INTERNAL_USB_CYCLE_PORT", [&] { Send(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr); }},
        {"IOCTL_INTERNAL_USB_GET_PORT_STATUS", [&] { Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &portStatus); }},
        {"URB_FUNCTION_SELECT_INTERFACE", [&] { SelectInterface(1, 1); }},
        {"URB_FUNCTION_SELECT_CONFIGURATION", [&] { SelectConfiguration(config_); }},
    };
    // The IRQL is raised around the submission alone. refused catches the violation, so the
    // lowering is reached and the checks run at the old level.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        std::string text = refused(c.send);
        KeLowerIrql(old);
        EXPECT_THAT(text, ::testing::HasSubstr(std::string(c.what) + " sent at DISPATCH_LEVEL"));
    }
    // The controls were stopped before they took effect, so none of them shows up in the counts.
    EXPECT_EQ(bus_->PortResets(), 0u);
    EXPECT_EQ(bus_->PortCycles(), 0u);
    EXPECT_EQ(bus_->PortStatusQueries(), 0u);
    ExFreePoolWithTag(pagedUrb, tag);
    ExFreePoolWithTag(pagedBuffer, tag);
}

// An OUT packet may carry wMaxPacketSize bytes, at high speed times the transactions per
// microframe (bits 11-12); IN packets are bounded by their regions only.
TEST_F(UsbStackRulesTest, OutPacketsFitTheEndpoint) {
    struct Case {
        usbsim::Speed speed;
        // Largest OUT packet accepted. The two bytes set below read 0x08C8: the low bits give 200,
        // and bits 11-12 hold 1, meaning one extra transaction. High speed therefore allows 2 *
        // 200 = 400, while full speed takes 200.
        ULONG fits;
    } cases[] = {{usbsim::Speed::Full, 200}, {usbsim::Speed::High, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fits);
        model_.configuration = TestConfiguration();
        model_.configuration[40] = 200; // wMaxPacketSize of 0x01: 200 bytes, two transactions
        model_.configuration[41] = 0x08;
        model_.configuration[42] = 4;   // one packet a frame at high speed too
        model_.configuration[69] = 4;   // and for the IN endpoint 0x82 (100 bytes)
        Plug(c.speed);
        Configure();
        // Leaves room for two packets of one byte more than allowed, so the refusal below comes
        // from the endpoint's limit and not from a buffer that is too small.
        std::vector<UCHAR> buffer(2 * (c.fits + 1));
        Request& full = SendCut(IsochUrb(outPipe_, {0, c.fits}, 2 * c.fits, buffer));
        EXPECT_EQ(full.returned, STATUS_PENDING);
        // The offsets are unchanged and only the total grows by one, which makes the second packet
        // fits + 1 bytes long.
        Request& over = SendCut(IsochUrb(outPipe_, {0, c.fits}, 2 * c.fits + 1, buffer));
        EXPECT_EQ(over.returned, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(over.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
        // Regions of 150 bytes are larger than the 100 the IN endpoint sends at once, and they are
        // accepted: a region is room to receive into, not a size to be sent.
        Request& in = SendCut(IsochUrb(inPipe_, {0, 150}, 300, buffer, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP));
        EXPECT_EQ(in.returned, STATUS_PENDING);
        AdvanceMs(20);
        EXPECT_EQ(full.done.status, STATUS_SUCCESS);
        EXPECT_EQ(model_.outLengths, (std::vector<ULONG>{c.fits, c.fits}));
        model_.outLengths.clear();
        model_.outFrames.clear();
        requests_.clear();
        bus_.reset();
    }
}

// Two transfers pending on one pipe each get their own report; a report waits for a transfer,
// and one that was cancelled takes none.
TEST_F(UsbStackRulesTest, EachInterruptTransferGetsItsOwnReport) {
    for (bool synchronous : {false, true}) {
        SCOPED_TRACE(synchronous ? "completed inside IofCallDriver" : "completed by the bus thread");
        Plug(usbsim::Speed::Full);
        Configure();
        bus_->SetSynchronousCompletion(synchronous);
        // Sent while no transfer is pending. The bus keeps the report and the first transfer
        // submitted afterwards takes it.
        bus_->SendInterruptData(0x83, {0x01});
        Request& first = InterruptIn(2);
        Request& second = InterruptIn(2);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(first.done.status, STATUS_SUCCESS);
        EXPECT_EQ(first.buffer[0], 0x01);
        // One report completes one transfer, so the second still waits although it was submitted
        // on the same pipe.
        EXPECT_EQ(second.done.calls, 0);
        // Queued behind second and then cancelled. If it still counted, it would swallow the
        // report 0x03, which has to wait for third instead.
        Request& cancelled = InterruptIn(2);
        IoCancelIrp(cancelled.irp);
        EXPECT_EQ(cancelled.done.status, STATUS_CANCELLED);
        bus_->SendInterruptData(0x83, {0x02, 0x22});
        bus_->SendInterruptData(0x83, {0x03});
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(second.done.status, STATUS_SUCCESS);
        EXPECT_EQ(second.buffer, (std::vector<UCHAR>{0x02, 0x22}));
        Request& third = InterruptIn(2);
        kmodel::RunUntilQuiescent();
        EXPECT_EQ(third.done.status, STATUS_SUCCESS);
        EXPECT_EQ(third.Urb()->UrbBulkOrInterruptTransfer.TransferBufferLength, 1u);
        EXPECT_EQ(third.buffer[0], 0x03);
        EXPECT_EQ(bus_->PendingRequests(), 0u);
        requests_.clear();
        bus_.reset();
    }
}

TEST_F(UsbStackRulesTest, PortStatusFollowsItsScriptThenTheDevice) {
    Plug(usbsim::Speed::Full);
    // Each status query takes one answer from the list. When the list is empty, the real state of
    // the port is reported again.
    bus_->ScriptPortStatus({usbsim::PortAnswer::NoSuchDevice, usbsim::PortAnswer::NoSuchDevice,
                            usbsim::PortAnswer::NotConnected, usbsim::PortAnswer::Connected});
    struct Expected {
        NTSTATUS status;
        ULONG word;
    } expected[] = {{STATUS_NO_SUCH_DEVICE, 0},
                    {STATUS_NO_SUCH_DEVICE, 0},
                    {STATUS_SUCCESS, 0},
                    {STATUS_SUCCESS, USBD_PORT_ENABLED | USBD_PORT_CONNECTED},
                    {STATUS_SUCCESS, USBD_PORT_ENABLED | USBD_PORT_CONNECTED}}; // the script is used up
    for (const Expected& e : expected) {
        // Preset so that the check sees a word written by the bus, including the zero that comes
        // with a failing status.
        ULONG word = 0xFF;
        EXPECT_EQ(Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &word).returned, e.status);
        EXPECT_EQ(word, e.word);
    }
    // Scripted answers count as queries too, the failing ones included.
    EXPECT_EQ(bus_->PortStatusQueries(), 5u);
}

TEST_F(UsbStackRulesTest, BusInterfaceCanBeAbsentAndItsClockCanFail) {
    Plug(usbsim::Speed::High);
    AdvanceMs(3);
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    bus_->SetBusInterfaceOffered(false);
    EXPECT_EQ(QueryBusInterface(bus), STATUS_NOT_SUPPORTED);
    // A refused query leaves the caller's structure alone, so the pointer is still null from its
    // initialisation.
    EXPECT_EQ(bus.QueryBusTime, nullptr);
    bus_->SetBusInterfaceOffered(true);
    ASSERT_EQ(QueryBusInterface(bus), STATUS_SUCCESS);
    // Takes effect on the interface already handed out; the driver does not have to query it
    // again. A failing call leaves the frame value as it was.
    bus_->SetQueryBusTimeStatus(STATUS_UNSUCCESSFUL);
    ULONG frame = 0xABCD;
    EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(frame, 0xABCDu);
    bus_->SetQueryBusTimeStatus(STATUS_SUCCESS);
    EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, static_cast<ULONG>(kmodel::Now() / 10000));
}

// Unplugging ends each kind of request with its row of the status table, tells the stack above
// the PDO of the surprise removal, and answers later requests as not connected.
TEST_F(UsbStackRulesTest, UnplugEndsRequestsByKindAndSurpriseRemovesTheStack) {
    using usbsim::EndState;
    using usbsim::RequestKind;
    Plug(usbsim::Speed::Full);
    Configure();
    auto filter = std::make_unique<FilterAbove>(bus_->Pdo());
    // Sets what a kind of request reports for a given way of ending. Pending control requests use
    // the DeviceGone row and those sent after the unplug use NotConnected, so the two can carry
    // different statuses.
    bus_->SetCompletionStatus(RequestKind::Isochronous, EndState::DeviceGone,
                              {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED});
    bus_->SetCompletionStatus(RequestKind::Control, EndState::DeviceGone, {USBD_STATUS_TIMEOUT, STATUS_IO_TIMEOUT});
    bus_->SetCompletionStatus(RequestKind::Control, EndState::NotConnected,
                              {USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED});
    Request& iso = Isoch(outPipe_, 4, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    Request& report = InterruptIn(2);
    // Without an answer the control request is still pending when the device is unplugged, which
    // is what the DeviceGone row needs.
    bus_->InjectControlFault(usbsim::ControlFault::Timeout);
    Request& control = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    bus_->Unplug();
    kmodel::RunUntilQuiescent();
    struct Expected {
        Request* r;
        USBD_STATUS usbd;
        NTSTATUS status;
    } expected[] = {{&iso, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED},
                    {&report, USBD_STATUS_DEVICE_GONE, STATUS_NO_SUCH_DEVICE}, // the default row
                    {&control, USBD_STATUS_TIMEOUT, STATUS_IO_TIMEOUT}};
    for (const Expected& e : expected) {
        EXPECT_EQ(e.r->done.status, e.status);
        EXPECT_EQ(e.r->Urb()->UrbHeader.Status, e.usbd);
    }
    EXPECT_EQ(filter->pnp, (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL}));
    EXPECT_EQ(bus_->SurpriseRemovals(), 1u);
    Request& late = ControlRequest(URB_FUNCTION_VENDOR_DEVICE, false, 7, 0, 0, {});
    EXPECT_EQ(late.done.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(late.Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    // No NotConnected row was set for isochronous requests, so this one reports the default
    // status, unlike the late control request above.
    Request& lateIso = Isoch(outPipe_, 1, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    EXPECT_EQ(lateIso.done.status, STATUS_NO_SUCH_DEVICE);
    // The filter has to detach from the PDO while the bus still has it.
    filter.reset();
}

// Halted pipes and cancelled requests complete with the statuses the test sets.
TEST_F(UsbStackRulesTest, HaltedAndCancelledStatusesFollowTheTable) {
    using usbsim::EndState;
    using usbsim::RequestKind;
    Plug(usbsim::Speed::Full);
    Configure();
    // The Halted row applies to transfers sent to a pipe that is already halted. The transfer that
    // meets the stall reports its own status, as the checks on stalled and halted show.
    bus_->SetCompletionStatus(RequestKind::Isochronous, EndState::Halted, {USBD_STATUS_STALL_PID, STATUS_DEVICE_DATA_ERROR});
    bus_->SetCompletionStatus(RequestKind::Control, EndState::Halted, {USBD_STATUS_STALL_PID, STATUS_DEVICE_NOT_READY});
    bus_->SetCompletionStatus(RequestKind::Control, EndState::Cancelled, {USBD_STATUS_CANCELED, STATUS_IO_TIMEOUT});
    bus_->FailNextTransfer(0x82, USBD_STATUS_STALL_PID);
    Request& stalled = Isoch(inPipe_, 1, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(3);
    Request& halted = Isoch(inPipe_, 1, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(3);
    EXPECT_EQ(stalled.done.status, STATUS_UNSUCCESSFUL); // the stall itself
    EXPECT_EQ(halted.done.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(Iso(halted).Hdr.Status, USBD_STATUS_STALL_PID);
    // For control requests the Halted row covers the stalled request itself, so no second request
    // is needed to see it.
    bus_->InjectControlFault(usbsim::ControlFault::Stall);
    Request& refused = ControlRequest(URB_FUNCTION_CLASS_INTERFACE, true, 0x81, 0x0100, 0x0200, {}, 1);
    EXPECT_EQ(refused.done.status, STATUS_DEVICE_NOT_READY);
    bus_->InjectControlFault(usbsim::ControlFault::Timeout);
    Request& silent = SendUrb(ClassRequest(URB_FUNCTION_CLASS_INTERFACE, 1, 0x81, 0x0100, 0x0200, 1), {0});
    IoCancelIrp(silent.irp);
    EXPECT_EQ(silent.done.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(silent.Urb()->UrbHeader.Status, USBD_STATUS_CANCELED);
}

// A port cycle takes the device away and brings it back as a new device on a new PDO.
TEST_F(UsbStackRulesTest, PortCycleBringsTheDeviceBackOnANewPdo) {
    Plug(usbsim::Speed::Full);
    Configure();
    // Kept for later use: the PDO is compared with the new one and addressed directly after the
    // cycle, so the bus must keep it alive although its device is gone.
    PDEVICE_OBJECT old = bus_->Pdo();
    auto filter = std::make_unique<FilterAbove>(old);
    PDEVICE_OBJECT arrived = nullptr;
    // The callback is how a test, like a PnP manager, learns of the PDO that replaces the old one.
    // It is set before the cycle is sent.
    bus_->SetArrivalCallback([&](PDEVICE_OBJECT pdo) { arrived = pdo; });
    Request& pending = Isoch(outPipe_, 10, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    Request& cycle = Send(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
    kmodel::RunUntilQuiescent();
    EXPECT_EQ(cycle.done.status, STATUS_SUCCESS);
    EXPECT_EQ(pending.done.status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(pending.Urb()->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(filter->pnp, (std::vector<UCHAR>{IRP_MN_SURPRISE_REMOVAL}));
    ASSERT_NE(arrived, nullptr);
    EXPECT_NE(arrived, old);
    EXPECT_EQ(bus_->Pdo(), arrived);
    EXPECT_EQ(model_.resets, (std::vector<bool>{true}));
    // The old PDO answers as not connected; the new device is unconfigured, its old handles dead.
    ULONG word = 0;
    Request& oldPort = Send(IOCTL_INTERNAL_USB_GET_PORT_STATUS, &word);
    EXPECT_EQ(oldPort.returned, STATUS_SUCCESS); // sent to Pdo(): the new device
    filter.reset();
    // To the new device an old pipe handle is simply unknown, so the answer is an invalid handle
    // and not a missing device.
    auto stale = NewUrb(sizeof(struct _URB_PIPE_REQUEST), URB_FUNCTION_ABORT_PIPE);
    reinterpret_cast<PURB>(stale.data())->UrbPipeRequest.PipeHandle = outPipe_;
    Request& abort = SendUrb(stale);
    EXPECT_EQ(abort.Urb()->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    // The IRP is built by hand because Send goes to the current PDO. The URB travels in Argument1
    // of the stack location, and the IRP is freed right after the call, so the old PDO has to
    // answer at once.
    PIRP irp = IoAllocateIrp(old->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    auto urb = ClassRequest(URB_FUNCTION_VENDOR_DEVICE, 0, 7, 1, 0, 0);
    next->Parameters.Others.Argument1 = urb.data();
    Done done;
    IoSetCompletionRoutine(irp, OnDone, &done, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(old, irp), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(reinterpret_cast<PURB>(urb.data())->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    IoFreeIrp(irp);
    // The new device starts without a configuration, so a transfer works only after selecting
    // again and fetching fresh handles.
    Configure();
    Request& again = Isoch(outPipe_, 2, 192, USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(5);
    EXPECT_EQ(again.done.status, STATUS_SUCCESS);
}

// A device sending past a packet's region overruns that packet and nothing beyond the region is
// written; an injected over-long length is reported while the bytes stay inside the region.
TEST_F(UsbStackRulesTest, InPacketsNeverWritePastTheirRegion) {
    Plug(usbsim::Speed::Full);
    Configure();
    // Against regions of 100 bytes these are a short packet, one that fits exactly and one that is
    // 150 bytes too long.
    model_.inPackets = {{std::vector<UCHAR>(40, 0xA1), USBD_STATUS_SUCCESS},
                        {std::vector<UCHAR>(100, 0xB2), USBD_STATUS_SUCCESS},
                        {std::vector<UCHAR>(250, 0xC3), USBD_STATUS_SUCCESS}}; // babble on the last packet
    // Changes only the length reported for packet 1, not the data received; returning nullopt
    // leaves a packet's real length in place.
    bus_->SetReportedPacketLength([](UCHAR, ULONG index, ULONG) {
        return index == 1 ? std::optional<ULONG>(5000) : std::nullopt;
    });
    Request& in = Isoch(inPipe_, 3, 100, USBD_TRANSFER_DIRECTION_IN | USBD_START_ISO_TRANSFER_ASAP, 0);
    AdvanceMs(6);
    ASSERT_EQ(in.done.calls, 1);
    auto& t = Iso(in);
    EXPECT_EQ(t.IsoPacket[0].Length, 40u);
    EXPECT_EQ(t.IsoPacket[1].Length, 5000u);
    EXPECT_EQ(t.IsoPacket[1].Status, USBD_STATUS_SUCCESS);
    // Of the 250 bytes sent, 100 fit the region. The length reports those 100 and the status tells
    // that the rest was dropped.
    EXPECT_EQ(t.IsoPacket[2].Length, 100u);
    EXPECT_EQ(t.IsoPacket[2].Status, USBD_STATUS_DATA_OVERRUN);
    EXPECT_EQ(in.buffer[40], 40);  // the rest of packet 0's region is as the host left it
    // Offsets 199 and 299 are the last bytes of the second and third regions, so both were filled
    // right up to their ends.
    EXPECT_EQ(in.buffer[199], 0xB2);
    EXPECT_EQ(in.buffer[299], 0xC3);
    EXPECT_EQ(in.buffer.size(), 300u);
}
