/*
 * Turns bytes of the fuzz input into behaviour of the simulated device while the driver is
 * running. Operate picks one operation by number and reads its arguments from the shared Reader,
 * then acts on the bus, the device model or the answer queue. A packet script stays in force
 * through two bus hooks until another script replaces it, a count of 0 ends it or the destructor
 * removes it. The device is held by reference, so it must outlive this object.
 */
#include "device_side.h"

#include "ntddk.h"

#include <optional>

namespace fuzz {

namespace {

// The order is part of the input format: moving an entry changes what existing inputs mean.
const USBD_STATUS kPacketStatuses[DeviceSide::kStatusCount] = {
    USBD_STATUS_SUCCESS,          USBD_STATUS_CRC,           USBD_STATUS_DATA_OVERRUN,
    USBD_STATUS_DATA_UNDERRUN,    USBD_STATUS_BUFFER_OVERRUN, USBD_STATUS_NOT_ACCESSED,
    USBD_STATUS_XACT_ERROR,       USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW,
    USBD_STATUS_ISO_NOT_ACCESSED_LATE, USBD_STATUS_ISOCH_REQUEST_FAILED, USBD_STATUS_BAD_START_FRAME,
    USBD_STATUS_STALL_PID,        USBD_STATUS_ENDPOINT_HALTED, USBD_STATUS_DEVICE_GONE,
    USBD_STATUS_CANCELED,
};

} // namespace

// What the input scripted for the isochronous packets, taken in turn.
struct DeviceSide::PacketScript {
    struct Entry {
        USBD_STATUS status = USBD_STATUS_SUCCESS;
        // Empty when the input gave 0xFFFF, so no length is imposed on the packet.
        std::optional<ULONG> length;
    };
    std::vector<Entry> entries;
    // Separate cursors, because OUT packets advance only the status one; an entry's status and
    // length can therefore land on different packets.
    size_t nextStatus = 0;
    size_t nextLength = 0;
};

USBD_STATUS DeviceSide::PacketStatus(uint8_t pick) {
    return kPacketStatuses[pick % kStatusCount];
}

DeviceSide::~DeviceSide() {
    device_.bus->SetPacketFault(nullptr);
    device_.bus->SetReportedPacketLength(nullptr);
    device_.answers->Clear();
}

void DeviceSide::Script(Reader& in) {
    auto script = std::make_shared<PacketScript>();
    const size_t count = in.Byte() % 16;
    for (size_t i = 0; i < count; ++i) {
        PacketScript::Entry entry;
        entry.status = PacketStatus(in.Byte());
        const uint16_t length = in.Word16();
        if (length != 0xFFFF) {
            entry.length = length;
        }
        script->entries.push_back(entry);
    }
    // The hooks take their index modulo the entry count, so an empty script must never be
    // installed.
    if (count == 0) {
        device_.bus->SetPacketFault(nullptr);
        device_.bus->SetReportedPacketLength(nullptr);
        script_.reset();
        return;
    }
    // The bus calls these from its DPC; the script lives as long as either holds it.
    script_ = script;
    device_.bus->SetPacketFault([script](UCHAR, ULONG, ULONG) {
        return script->entries[script->nextStatus++ % script->entries.size()].status;
    });
    device_.bus->SetReportedPacketLength([script](UCHAR endpoint, ULONG, ULONG) -> std::optional<ULONG> {
        // Bit 7 of an endpoint address marks IN; OUT returns before the length cursor moves.
        if ((endpoint & 0x80) == 0) {
            return std::nullopt;
        }
        return script->entries[script->nextLength++ % script->entries.size()].length;
    });
}

void DeviceSide::Operate(int operation, Reader& in) {
    switch (operation % kOperations) {
    case 0:
        Script(in);
        break;
    case 1: {
        const uint8_t choice = in.Byte();
        std::vector<uint8_t> bytes = in.Bytes(in.Byte() % 16);
        // The arguments are already read, so later operations start at the same input byte whether
        // or not the transfer is sent.
        if (!device_.interrupt.empty() && device_.bus->Plugged()) {
            device_.bus->SendInterruptData(device_.interrupt[choice % device_.interrupt.size()], std::move(bytes));
            // The HAL thread takes the transfer now, not at some later operation.
            kmodel::RunUntilQuiescent();
        }
        break;
    }
    case 2: {
        const uint8_t choice = in.Byte();
        USBD_STATUS status = PacketStatus(in.Byte());
        if (status == USBD_STATUS_SUCCESS) {
            status = USBD_STATUS_STALL_PID;
        }
        if (!device_.isochronous.empty()) {
            device_.bus->FailNextTransfer(device_.isochronous[choice % device_.isochronous.size()], status);
        }
        break;
    }
    case 3: {
        const uint8_t choice = in.Byte();
        const size_t count = in.Byte() % 8;
        if (count == 0) {
            device_.model->SetClockOffset(static_cast<int8_t>(in.Byte()));
            break;
        }
        // Values are consumed even without an isochronous endpoint, which keeps the input position
        // independent of the device.
        for (size_t i = 0; i < count; ++i) {
            const ULONG value = in.Word32();
            if (!device_.isochronous.empty()) {
                device_.model->QueueFeedback(device_.isochronous[choice % device_.isochronous.size()], value);
            }
        }
        break;
    }
    case 4:
    case 5: {
        const size_t count = in.Byte() % 8;
        for (size_t i = 0; i < count; ++i) {
            Answer answer;
            answer.kind = static_cast<Answer::Kind>(in.Byte() % kAnswerKinds);
            answer.data = in.Bytes(in.Byte());
            // Operation 11, for example, gives 11 % 6 = 5 and queues a vendor answer; 10 gives 4,
            // a class answer.
            device_.answers->Queue(operation % kOperations == 5, std::move(answer));
        }
        break;
    }
    }
}

} // namespace fuzz
