/*
 * Supplies the HAL's traits and device information, and reads and writes the chip's one-byte
 * registers by USB vendor requests. SetChipInfo picks a row by vendor and product id and, where
 * the row asks for it, changes register bits through SetRegisterBit, a read-modify-write on
 * ReadData and WriteData, which both go through VendorRequest. Register failures are logged but do
 * not fail SetChipInfo.
 */
#include "HalK9R2.h"

#include "DspFeatureUnits.h"
#include "HalConfiguration.h"
#include "Uac10Units.h"
#include "UsbStreamChips.h"

namespace {

// DSP-hosting feature units, the processing render stream; everything else generic.
constexpr ChipTraits kTraits = {
    .unitTag = kUac10UnitTag,
    .streamTag = kHalUac10Tag,
    .feature = MakeDspFeatureUnit<DspFeatureUnitClass::K9R2>,
    .render = MakeChipStream<CUSBStreamK9R2Render>,
};

constexpr ULONG kK9R2UrbTag = POOL_TAG("Urb");
constexpr ULONG kDeviceInfoFlag = 0x20;

} // namespace

// Queries the outer unknown for the USB interface on each call and releases it afterwards, so the
// HAL holds no lasting reference to it. length must not be null; ReadData and WriteData check that
// first.
NTSTATUS CHalK9R2::VendorRequest(UCHAR request, USHORT value, USHORT index, bool read, PVOID buffer,
                                 PULONG length) {
    PUSBDEVICEIO io = nullptr;
    NTSTATUS status = GetOuterUnknown()->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        *length = 0;
        return status;
    }
    status = UsbVendorRequest(io, request, value, index, read, buffer, length, kK9R2UrbTag);
    // Callers see an allocation failure as a plain STATUS_UNSUCCESSFUL.
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
        status = STATUS_UNSUCCESSFUL;
    }
    io->Release();
    return status;
}

// A null length sends no request and still returns success, whereas WriteData fails on it. A
// failed request sets the length to 0.
NTSTATUS CHalK9R2::ReadData(PVOID buffer, PULONG length, UCHAR request, USHORT value) {
    if (length == nullptr) {
        DbgPrint("CHalK9R2::%s, pulOutlen NULL, line%d\n", "ReadData", 447);
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = VendorRequest(request, value, 0, true, buffer, length);
    if (!NT_SUCCESS(status)) {
        *length = 0;
        DbgPrint("CHalK9R2::%s, fail: 0x%X, line%d\n", "ReadData", status, 464);
    }
    return status;
}

NTSTATUS CHalK9R2::WriteData(PVOID buffer, PULONG length, UCHAR request, USHORT value) {
    if (length == nullptr) {
        DbgPrint("CHalK9R2::%s, pulOutlen NULL, line%d\n", "WriteData", 416);
        DbgPrint("CHalK9R2::%s, fail: 0x%X, line%d\n", "WriteData", STATUS_UNSUCCESSFUL, 433);
        return STATUS_UNSUCCESSFUL;
    }
    const NTSTATUS status = VendorRequest(request, value, 0, false, buffer, length);
    if (!NT_SUCCESS(status)) {
        *length = 0;
        DbgPrint("CHalK9R2::%s, fail: 0x%X, line%d\n", "WriteData", status, 433);
    }
    return status;
}

NTSTATUS CHalK9R2::SetRegisterBit(ULONG bitValue, ULONG bitNumber, USHORT reg) {
    // The register is one byte; the word it is read into starts zero.
    ULONG word = 0;
    // In: the one byte wanted. Out: what the read delivered, where 0 counts as not read even if
    // the status is success.
    ULONG length = 1;
    const NTSTATUS read = ReadData(&word, &length, 2, reg);
    if (!NT_SUCCESS(read) || length == 0) {
        // Writing back a byte that was never read would clear the register's other bits.
        DbgPrint("CHalK9R2::SetRegisterBit: register 0x%X not read, not written\n", reg);
        return STATUS_SUCCESS;
    }
    // Only the lowest bit of bitValue counts. With bit 7, a register byte of 0x12 becomes 0x92 for
    // value 1, and 0x92 becomes 0x12 for value 0.
    word = (word & ~(1u << bitNumber)) | ((bitValue & 1u) << bitNumber);
    WriteData(&word, &length, 1, reg);
    return STATUS_SUCCESS;
}

NTSTATUS CHalK9R2::SetChipInfo() {
    const halconfig::K9R2Row* row = &halconfig::kK9R2DefaultRow;
    for (const halconfig::K9R2Row& candidate : halconfig::kK9R2Rows) {
        if (halconfig::Matches(candidate.devices, m_idVendor, m_idProduct)) {
            row = &candidate;
            break;
        }
    }
    // Among the configured rows only product 0x0210 of kK9R2VendorV2 asks for this: bit 7 is set
    // in register 0xC4, then cleared in 0xC0.
    if (row->setsRegisterBits) {
        SetRegisterBit(1, 7, 0xC4);
        SetRegisterBit(0, 7, 0xC0);
    }
    // A row's 0x003E0084 is reported as 0x003E00A4, and the default row's 0x003E1084 as
    // 0x003E10A4.
    DeviceInfo.Words[0] = row->word0 | kDeviceInfoFlag;
    DeviceInfo.Words[kEngineInfoFlagsWord] = row->word6;
    return STATUS_SUCCESS;
}

NTSTATUS CHalK9R2::ProbHW() {
    return ProbeChip(kProbeDeviceInfo | kProbeRestore);
}

const ChipTraits& CHalK9R2::Traits() const {
    return kTraits;
}
