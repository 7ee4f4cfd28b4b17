// The device's side of a running device, as the streaming, ASIO and property targets script it
// with one set of operations: the isochronous packets, whole transfers that fail, interrupt data,
// feedback values, and answers to class and vendor requests at run time.
#pragma once

#include "fuzz_support.h"

#include <memory>

namespace fuzz {

class DeviceSide {
public:
    // The operations, each an operation byte's value (modulo kOperations) with its arguments:
    //   0 packet script: a count (modulo 16, 0 ends the script), then per entry a status byte
    //     (modulo the statuses of PacketStatus) and a length (2 bytes, 0xFFFF: the bytes
    //     received) that the isochronous packets take in turn: failing statuses drop OUT and IN
    //     packets, lengths are what IN packets report
    //   1 interrupt: an endpoint (modulo the interrupt endpoints), a length (modulo 16), the
    //     bytes: one transfer of the endpoint (a UAC 1.0 status word, a UAC 2.0 interrupt
    //     message), handled before the next operation
    //   2 transfer fault: an endpoint (modulo the isochronous endpoints), a status (modulo
    //     PacketStatus's, success standing for a stall): the pipe's next transfer fails whole
    //   3 feedback: an endpoint (modulo the isochronous endpoints), a count (modulo 8), then the
    //     raw values (4 bytes each) the endpoint reports first; with count 0 a clock offset in Hz
    //     (a signed byte) instead
    //   4 class answers, 5 vendor answers: a count (modulo 8), then per answer its kind (modulo
    //     kAnswerKinds), a length byte and that many bytes (Short takes its length from the
    //     first): the next requests of that type get them
    static constexpr int kOperations = 6;
    static constexpr size_t kStatusCount = 16;
    static USBD_STATUS PacketStatus(uint8_t pick);

    explicit DeviceSide(SimulatedDevice& device) : device_(device) {}
    ~DeviceSide(); // the bus's packet hooks go, the scripted answers left are dropped
    DeviceSide(const DeviceSide&) = delete;
    DeviceSide& operator=(const DeviceSide&) = delete;

    void Operate(int operation, Reader& in);

private:
    struct PacketScript;
    void Script(Reader& in);
    SimulatedDevice& device_;
    std::shared_ptr<PacketScript> script_;
};

} // namespace fuzz
