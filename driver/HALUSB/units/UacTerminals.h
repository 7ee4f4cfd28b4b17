// The other units of a UAC 1.0 audio-control interface: input and output terminals (the
// topology's pins, with their jacks and, for an output terminal, the terminal types the device can
// switch between), the mixer unit (a sum node) and the selector unit (a mux node).
#pragma once

#include "ControlNodes.h"
#include "MuxControl.h"
#include "SettingsRegistry.h"
#include "UacNodes.h"
#include "UacUnit.h"

// Pin type codes of USB terminal types, by use.
ULONG InputTerminalPinType(USHORT terminalType);     // what an input terminal answers
ULONG InputTerminalNodePinType(USHORT terminalType); // its terminal information key
ULONG OutputDescriptorPinType(USHORT terminalType);  // an output terminal's own type
ULONG OutputDevicePinType(USHORT terminalType);      // a type the device reports or lists

// The jack record of a device jack entry {channel mask, pin configuration word}.
JackRecord DecodeJack(ULONG channelMask, ULONG configuration);
// The saved pin type of output terminal unitIndex into *pinType (left as it is when none is
// saved), and the "INITOTTYPEBYSEL" option into *bySelection (0 when absent): the status of the
// saved value's read.
NTSTATUS ReadOutputTypeOptions(PDEVICE_OBJECT device, ULONG unitIndex, PULONG pinType, PULONG bySelection);
// A little-endian 32-bit word of a jack answer.
inline ULONG ReadJackLong(const UCHAR* p) {
    return ULONG(p[0]) | ULONG(p[1]) << 8 | ULONG(p[2]) << 16 | ULONG(p[3]) << 24;
}
// Marks each record connected when the device's connected channel mask covers it or when its jack
// cannot detect presence, and copies the records to the buffer: the connection request's status,
// or success when a jack without presence detection was taken as connected.
NTSTATUS MarkJackConnections(JackRecord* jacks, ULONG count, ULONG connectedMask, NTSTATUS readStatus, PVOID buffer);

constexpr USHORT kTerminalUsbStreaming = 0x0101;

// The sources of a mixer, selector or extension unit of either class version: the pin count at
// countOffset of the descriptor and the source ids after it (through a paged block of the tag).
NTSTATUS SetPinSources(CUnitBase* unit, const UCHAR* descriptor, ULONG countOffset, ULONG tag);

// What the terminals of both class versions answer alike.
// Input terminal types whose jacks are reported.
bool ReportsJacks(USHORT terminalType);
// value into *out; STATUS_INVALID_PARAMETER for a null out.
NTSTATUS AnswerValue(PULONG out, ULONG value);
// The count pin types into out; STATUS_INVALID_PARAMETER for a null out.
NTSTATUS CopyPinTypes(PULONG out, const ULONG* pinTypes, ULONG count);
// Whether a jack description request of bytes into buffer holds count (at least one) records.
bool JackRequestFits(PVOID buffer, ULONG bytes, ULONG count);
// The jack count of an output terminal's pin-type position (none for a USB-streaming terminal).
NTSTATUS PositionJackCount(USHORT terminalType, const ULONG* jackCounts, ULONG positions, ULONG position,
                           PULONG count);
// The jack records of a position the device is not switched to: connected as the jack-connect
// option of the device says.
NTSTATUS CopyOptionJacks(PDEVICE_OBJECT device, const JackRecord* jacks, ULONG count, PVOID buffer);

// The pin-type positions of an output terminal of either class version: per position its pin type
// code, USB terminal type, jack count and jack records, in non-paged blocks of the owner's tag.
class CPinTypePositions {
protected:
    explicit CPinTypePositions(ULONG tag) : m_ulPositionTag(tag) {}
    ~CPinTypePositions() { FreePositions(); }
    CPinTypePositions(const CPinTypePositions&) = delete;
    CPinTypePositions& operator=(const CPinTypePositions&) = delete;

    // count zeroed positions in place of the present ones; none when one block cannot be had.
    NTSTATUS AllocatePositions(ULONG count);
    void FreePositions();
    bool FindPosition(ULONG pinType, PULONG position) const;

    ULONG m_ulPinType = 0;
    ULONG m_ulPinTypeCount = 0;
    PULONG m_pPinTypes = nullptr;       // non-paged, the owner's tag
    PUSHORT m_pTerminalTypes = nullptr; // non-paged, the owner's tag
    PULONG m_pJackCounts = nullptr;     // non-paged, the owner's tag
    JackRecord** m_ppJacks = nullptr;   // non-paged, the owner's tag

private:
    const ULONG m_ulPositionTag;
};

// The terminal requests of a class version: the function and code of the reads (jack information,
// connector state, current terminal type) and the code of the terminal-type writes, the function
// of the write at start, whether the jack records of a failed entries read stay (zeroed) and the
// read's failure is returned, the version that opens the messages and the tag of the jack records.
struct TerminalRequests {
    USHORT function;
    UCHAR get;
    UCHAR setType;
    USHORT initTypeFunction;
    bool keepsFailedJacks;
    const char* version;
    ULONG tag;
};

// What the terminals of either class version share, on its unit base: the terminal requests and
// the jack records.
template <typename Base, TerminalRequests Requests> class CTerminalOf : public ITerminal, public Base {
protected:
    using Base::GetOuterUnknown;

public:
    using Base::Base;

    DECLARE_STD_UNKNOWN()

    NTSTATUS GetTerminalInfo(PULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS SetTerminalInfo(const ULONG*) override { return STATUS_NOT_IMPLEMENTED; }

    USHORT TerminalType() const {
        return this->m_pDescriptor != nullptr ? uacdesc::Word(this->m_pDescriptor, uacdesc::kTerminalType) : 0;
    }

protected:
    // The jack information (selector 2, channel 0xFF): the count, then the entries; no jacks when
    // the count read fails or is 0. Fails when the records cannot be allocated; a failed entries
    // read leaves no jacks and is returned when entriesRequired, unless the version keeps them.
    NTSTATUS ReadJacks(PULONG count, JackRecord** jacks, bool entriesRequired = false);
    // Copies the records and marks each connected as the device's connection state says (the
    // marks go into the terminal's records too): the request's status, or success when a jack
    // without presence detection was taken as connected.
    NTSTATUS CopyDetectedJacks(JackRecord* jacks, ULONG count, PVOID buffer) {
        UCHAR state[kConnectorBytes] = {};
        const NTSTATUS status = Read(kConnectorValue, state, sizeof(state), 5);
        const ULONG mask = NT_SUCCESS(status) ? ReadJackLong(state + 1) : 0;
        return MarkJackConnections(jacks, count, mask, status, buffer);
    }
    static void FreeJacks(JackRecord*& jacks) {
        if (jacks != nullptr) {
            ExFreePoolWithTag(jacks, Requests.tag);
            jacks = nullptr;
        }
    }

    // The terminal-type control (selector 8) of an output terminal: its current value, the switch
    // of a pin-type selection (a vendor write) and the write at start and while the types' jacks
    // are read.
    NTSTATUS ReadCurrentTerminalType(PUSHORT type) {
        UCHAR wire[2] = {};
        const NTSTATUS status = Read(kTypeValue, wire, sizeof(wire), sizeof(wire));
        if (NT_SUCCESS(status)) {
            *type = uacdesc::Word(wire, 0);
        }
        return status;
    }
    NTSTATUS SwitchTerminalType(USHORT type) { return WriteTerminalType(type, URB_FUNCTION_VENDOR_INTERFACE); }
    NTSTATUS InitTerminalType(USHORT type) { return WriteTerminalType(type, Requests.initTypeFunction); }
    static constexpr const char* kClassVersion = Requests.version;

    // The wValue of the terminal-type control.
    static constexpr USHORT kTypeValue = 0x0800;

    PDEVICE_OBJECT m_pDeviceObject = nullptr; // for the saved values, from the HAL

private:
    static constexpr USHORT kJackValue = 0x02FF;
    static constexpr ULONG kJackCountBytes = 9;
    static constexpr USHORT kConnectorValue = 0x0200;
    static constexpr ULONG kConnectorBytes = 6;

    NTSTATUS Read(USHORT value, PVOID data, ULONG length, ULONG minimumIn) {
        return this->SendRequest(Requests.function, true, Requests.get, value, data, length, minimumIn);
    }
    NTSTATUS WriteTerminalType(USHORT type, USHORT function) {
        UCHAR wire[2] = {static_cast<UCHAR>(type), static_cast<UCHAR>(type >> 8)};
        return this->SendRequest(function, false, Requests.setType, kTypeValue, wire, sizeof(wire), 0);
    }
};

template <typename Base, TerminalRequests Requests>
NTSTATUS CTerminalOf<Base, Requests>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ITerminal) {
        *object = static_cast<ITerminal*>(this);
        this->NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUACUnit::NonDelegatingQueryInterface(iid, object);
}

template <typename Base, TerminalRequests Requests>
NTSTATUS CTerminalOf<Base, Requests>::ReadJacks(PULONG count, JackRecord** jacks, bool entriesRequired) {
    *count = 0;
    *jacks = nullptr;
    UCHAR header[kJackCountBytes] = {};
    NTSTATUS status = Read(kJackValue, header, sizeof(header), 1);
    const ULONG j = header[0];
    if (!NT_SUCCESS(status) || j == 0) {
        return STATUS_SUCCESS; // no jacks
    }
    const ULONG bytes = j * 8 + 1;
    auto* entries = static_cast<PUCHAR>(AllocateZeroedPool(NonPagedPoolNx, bytes, Requests.tag));
    auto* records = static_cast<JackRecord*>(AllocateZeroedPool(NonPagedPoolNx, j * sizeof(JackRecord), Requests.tag));
    if (entries == nullptr || records == nullptr) {
        if (entries != nullptr) {
            ExFreePoolWithTag(entries, Requests.tag);
        }
        FreeJacks(records);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = Read(kJackValue, entries, bytes, bytes);
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < j; ++i) {
            records[i] = DecodeJack(ReadJackLong(entries + 1 + i * 8), ReadJackLong(entries + 5 + i * 8));
        }
    }
    if (NT_SUCCESS(status) || Requests.keepsFailedJacks) {
        *count = j;
        *jacks = records;
    } else {
        FreeJacks(records);
    }
    ExFreePoolWithTag(entries, Requests.tag);
    return entriesRequired || Requests.keepsFailedJacks ? status : STATUS_SUCCESS;
}

// Vendor requests: reads 0x81, terminal-type writes 0x81, the write at start a vendor one too.
inline constexpr TerminalRequests kUac10TerminalRequests = {
    URB_FUNCTION_VENDOR_INTERFACE, 0x81, 0x81, URB_FUNCTION_VENDOR_INTERFACE, false, kUac10Version, kUac10Tag};

class CUACTerminal : public CTerminalOf<CUACUnit, kUac10TerminalRequests> {
public:
    using CTerminalOf::CTerminalOf;
};

// An input terminal of either class version, on its terminal base: one pin type, that of its
// terminal type, and the jacks the device reports, freed with the base's pool tag. What differs is
// the base's: how the jacks are read (its ReadJacks) and how their connection state is copied
// (its CopyDetectedJacks).
template <typename Terminal> class CInputTerminalOf : public Terminal {
public:
    using Terminal::Terminal;
    ~CInputTerminalOf() override { Terminal::FreeJacks(m_pJacks); }

    NTSTATUS GetPinType(PULONG pinType) override {
        return AnswerValue(pinType, InputTerminalPinType(this->TerminalType()));
    }
    NTSTATUS GetPinTypeCount(PULONG count) override { return AnswerValue(count, 1); }
    NTSTATUS GetPinTypes(PULONG pinTypes) override { return GetPinType(pinTypes); }
    NTSTATUS SelectPinType(ULONG pinType) override {
        return pinType == InputTerminalPinType(this->TerminalType()) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    // One position: every position answers as the first.
    NTSTATUS GetJackCount(PULONG count, ULONG) override {
        return AnswerValue(count, ReportsJacks(this->TerminalType()) ? m_ulJackCount : 0);
    }
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG) override {
        if (this->TerminalType() == kTerminalUsbStreaming || !JackRequestFits(buffer, bytes, m_ulJackCount)) {
            return STATUS_INVALID_PARAMETER;
        }
        return this->CopyDetectedJacks(m_pJacks, m_ulJackCount, buffer);
    }

protected:
    // After the index and kind: no sources, the HAL's device object, the device's jacks when
    // readJacks (never for a USB-streaming terminal) by read(), which fills m_ulJackCount and
    // m_pJacks and whose failure ends the creation, then the source-terminal node (tagged).
    template <typename ReadFn> NTSTATUS CreateSourceNode(PDEVICECOMMON hal, ULONG tag, bool readJacks, ReadFn read);

    ULONG m_ulJackCount = 0;
    JackRecord* m_pJacks = nullptr; // non-paged, the base's tag
};

template <typename Terminal>
template <typename ReadFn>
NTSTATUS CInputTerminalOf<Terminal>::CreateSourceNode(PDEVICECOMMON hal, ULONG tag, bool readJacks, ReadFn read) {
    NTSTATUS status = this->SetSourceIds(0, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    this->m_pDeviceObject = hal->GetDeviceObject();
    ULONG next = hal->GetUnitCount();
    if (readJacks && this->TerminalType() != kTerminalUsbStreaming) {
        Terminal::FreeJacks(m_pJacks);
        status = read();
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    EngineInfo info{};
    hal->GetDeviceInfoEx(1, InputTerminalNodePinType(this->TerminalType()), &info);
    PUNKNOWN self = static_cast<ITerminal*>(this);
    return this->AddNode(new (NonPagedPoolNx, tag) CUacSourceTerminalNode(nullptr, next), hal, next,
                         [&](CUacSourceTerminalNode* n) { return n->Attach(self, info.Words); });
}

class CUACInputTerminal : public CInputTerminalOf<CUACTerminal> {
public:
    using CInputTerminalOf::CInputTerminalOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    // Re-reads its source-terminal node and reports its index.
    NTSTATUS OnInterrupt(ULONG argument1, ULONG argument2, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override { return CreateInputNodes(hal, JackRead::Read); }

protected:
    // Whether the nodes are made after the device's jacks are read, and whether a failed entries
    // request ends the creation.
    enum class JackRead { None, Read, ReadRequired };
    // The source-terminal node (tagged), after the device's jacks when asked (never for a
    // USB-streaming terminal).
    NTSTATUS CreateInputNodes(PDEVICECOMMON hal, JackRead jacks, ULONG tag = kUac10Tag);
};

// An output terminal of either class version, on its terminal base: its pin-type positions (in
// blocks of the tag given) answer the pin type and jack requests, and one pin-type switch serves
// both versions. What differs is the base's: how the jacks of the position the device is on get
// their connection state (its CopyDetectedJacks).
template <typename Terminal> class COutputTerminalOf : public Terminal, protected CPinTypePositions {
public:
    COutputTerminalOf(PUNKNOWN outerUnknown, ULONG index, ULONG tag)
        : Terminal(outerUnknown, index), CPinTypePositions(tag) {}

    NTSTATUS GetPinType(PULONG pinType) override { return AnswerValue(pinType, m_ulPinType); }
    NTSTATUS GetPinTypeCount(PULONG count) override { return AnswerValue(count, m_ulPinTypeCount); }
    NTSTATUS GetPinTypes(PULONG pinTypes) override { return CopyPinTypes(pinTypes, m_pPinTypes, m_ulPinTypeCount); }
    NTSTATUS GetJackCount(PULONG count, ULONG position) override {
        return PositionJackCount(this->TerminalType(), m_pJackCounts, m_ulPinTypeCount, position, count);
    }
    // The jacks of the current pin type's position with the device's connection state, those of
    // another position as the jack-connect option says.
    NTSTATUS GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) override {
        if (this->TerminalType() == kTerminalUsbStreaming || position >= m_ulPinTypeCount ||
            !JackRequestFits(buffer, bytes, m_pJackCounts[position])) {
            return STATUS_INVALID_PARAMETER;
        }
        const ULONG count = m_pJackCounts[position];
        if (m_pPinTypes[position] == m_ulPinType) {
            return this->CopyDetectedJacks(m_ppJacks[position], count, buffer);
        }
        return CopyOptionJacks(this->m_pDeviceObject, m_ppJacks[position], count, buffer);
    }
    // Switches the device to the terminal type of the pin type's position (the base's switch
    // request). A refusal is returned: the terminal keeps its pin type and saves nothing. Done:
    // the pin type is saved and the sink terminal nodes re-read.
    NTSTATUS SelectPinType(ULONG pinType) override {
        if (pinType == m_ulPinType) {
            return STATUS_SUCCESS;
        }
        ULONG position = 0;
        if (!FindPosition(pinType, &position)) {
            return STATUS_UNSUCCESSFUL;
        }
        const NTSTATUS status = this->SwitchTerminalType(m_pTerminalTypes[position]);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_ulPinType = pinType;
        SavePinType();
        this->ReadBackNodes(kNodeSinkTerminal, false);
        return STATUS_SUCCESS;
    }

protected:
    // A sink terminal node for each of the count pin-type positions, attached with the engine
    // words that words(position, info) fills in, and with more than one position the pin-type
    // node (left out when it cannot be allocated), in blocks of the tag.
    template <typename WordsFn>
    NTSTATUS AddSinkNodes(PDEVICECOMMON hal, ULONG& next, ULONG count, ULONG tag, WordsFn words) {
        PUNKNOWN self = static_cast<ITerminal*>(this);
        NTSTATUS status = STATUS_SUCCESS;
        for (ULONG p = 0; p < count; ++p) {
            EngineInfo info{};
            words(p, &info);
            status = this->AddNode(new (NonPagedPoolNx, tag) CUacSinkTerminalNode(nullptr, next, p), hal, next,
                                   [&](CUacSinkTerminalNode* n) { return n->Attach(self, info.Words); });
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        if (count > 1) {
            auto* node = new (NonPagedPoolNx, tag) CUacPinTypeNode(nullptr, next);
            if (node != nullptr) {
                status = this->AddNode(node, hal, next, [&](CUacPinTypeNode* n) {
                    return n->Attach(self, this->m_pDeviceObject, hal);
                });
            }
        }
        return status;
    }
    // The start of every output terminal's node creation: the index, kind and source from the
    // descriptor and the HAL's device object.
    NTSTATUS BeginOutputNodes(PDEVICECOMMON hal) {
        this->index = this->m_pDescriptor[uacdesc::kEntityId];
        this->kind = uacdesc::kOutputTerminal;
        const ULONG source = this->m_pDescriptor[uacdesc::kOutputTerminalSource];
        const NTSTATUS status = this->SetSourceIds(1, &source);
        if (NT_SUCCESS(status)) {
            this->m_pDeviceObject = hal->GetDeviceObject();
        }
        return status;
    }
    // The node creation of an output terminal of either version: the start, the pin type of its
    // own terminal type or the one saved under "UACUnit%02d" (the read's status kept) and the
    // "INITOTTYPEBYSEL" option (0 when absent), then the positions, then a sink terminal node per
    // position with the HAL's engine words of its pin type, in blocks of the tag. A USB-streaming
    // terminal has one position, its own pin type: a value saved under its index can only be one
    // another device configuration left, and taking it would hide the terminal from its engine.
    // Any other terminal's positions come from switchable(pinType, stored, bySelection).
    template <typename SwitchableFn>
    NTSTATUS CreateOutputNodes(PDEVICECOMMON hal, ULONG tag, SwitchableFn switchable) {
        NTSTATUS status = BeginOutputNodes(hal);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG next = hal->GetUnitCount();
        ULONG pinType = OutputDescriptorPinType(this->TerminalType());
        ULONG bySelection = 0;
        const NTSTATUS stored = ReadOutputTypeOptions(this->m_pDeviceObject, this->index, &pinType, &bySelection);
        if (this->TerminalType() == kTerminalUsbStreaming) {
            status = AllocatePositions(1);
            if (NT_SUCCESS(status)) {
                m_ulPinType = OutputDescriptorPinType(kTerminalUsbStreaming);
                m_pPinTypes[0] = m_ulPinType;
                m_pTerminalTypes[0] = kTerminalUsbStreaming;
            }
        } else {
            status = switchable(pinType, stored, bySelection);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        return AddSinkNodes(hal, next, m_ulPinTypeCount, tag,
                            [&](ULONG p, EngineInfo* info) { hal->GetDeviceInfoEx(0, m_pPinTypes[p], info); });
    }
    // The current pin type under "UACUnit%02d".
    void SavePinType() {
        WCHAR name[kValueNameChars];
        FormatUnitValueName(name, this->index);
        ULONG value = m_ulPinType;
        AccessSetting(this->m_pDeviceObject, kSettingWrite, &value, sizeof(value), name);
    }
    // At start, with several positions: the device goes to the current pin type's position (a
    // pin type it does not offer gives way to the device's own, else to the first) by the base's
    // start request; a refusal is logged with the terminal and the status, and the start goes on.
    void SelectStartPosition(const ULONG* devicePinType) {
        if (m_ulPinTypeCount < 2) {
            return;
        }
        ULONG position = 0;
        if (!FindPosition(m_ulPinType, &position)) {
            if (devicePinType == nullptr || !FindPosition(*devicePinType, &position)) {
                position = 0;
            }
            m_ulPinType = m_pPinTypes[position];
        }
        const NTSTATUS status = this->InitTerminalType(m_pTerminalTypes[position]);
        if (!NT_SUCCESS(status)) {
            DbgPrint("%s output terminal %u: the device refused terminal type 0x%04X (0x%08X)\n", Terminal::kClassVersion,
                     unsigned(this->index), unsigned(m_pTerminalTypes[position]), unsigned(status));
        }
    }
};

class CUACOutputTerminal : public COutputTerminalOf<CUACTerminal> {
public:
    CUACOutputTerminal(PUNKNOWN outerUnknown, ULONG index) : COutputTerminalOf(outerUnknown, index, kUac10Tag) {}

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);

    // Follows a terminal type the device switched to by itself.
    NTSTATUS OnInterrupt(ULONG argument1, ULONG argument2, PULONG nodeIndex) override;
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

    USHORT TerminalTypeAt(ULONG position) const {
        return position < m_ulPinTypeCount ? m_pTerminalTypes[position] : 0;
    }

protected:
    // The positions: the device's terminal type list (one position when it has none).
    NTSTATUS BuildPinTypeList();
};

class CUACMixerUnit : public CUACUnit {
public:
    CUACMixerUnit(PUNKNOWN outerUnknown, ULONG index) : CUACUnit(outerUnknown, index) {}

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override {
        return CreatePinUnitNode(hal, kMixerPinCount, kUac10Tag);
    }

private:
    static constexpr ULONG kMixerPinCount = 4;
};

// The selector control of a class version: the one-byte class requests that read and set the
// selected input, their wValue, and the tag of the unit's blocks.
struct SelectorRequests {
    UCHAR get;
    UCHAR set;
    USHORT value;
    ULONG tag;
};

// A selector unit of either class version, on its unit base: bNrInPins inputs (byte 4), the
// selection by the version's requests, and one mux node with the HAL's device object.
template <typename Base, SelectorRequests Requests> class CSelectorUnitOf : public IMuxControl, public Base {
protected:
    using Base::GetOuterUnknown;

public:
    using Base::Base;

    DECLARE_STD_UNKNOWN()

    // The selected input (from 1) as the device answers it.
    NTSTATUS GetSelection(PULONG input) override {
        if (!IsSelectorUnit() || input == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        UCHAR byte = 0;
        NTSTATUS status =
            this->SendRequest(URB_FUNCTION_CLASS_INTERFACE, true, Requests.get, Requests.value, &byte, 1, 1);
        if (NT_SUCCESS(status)) {
            *input = byte;
        }
        return status;
    }
    NTSTATUS SetSelection(ULONG input) override {
        if (!IsSelectorUnit() || input < 1 || input > this->m_pDescriptor[kPinCount]) {
            return STATUS_INVALID_PARAMETER;
        }
        UCHAR byte = static_cast<UCHAR>(input);
        return this->SendRequest(URB_FUNCTION_CLASS_INTERFACE, false, Requests.set, Requests.value, &byte, 1, 0);
    }
    NTSTATUS GetInputCount(PULONG count) override {
        if (!IsSelectorUnit() || count == nullptr) {
            return STATUS_INVALID_PARAMETER;
        }
        *count = this->m_pDescriptor[kPinCount];
        return STATUS_SUCCESS;
    }
    NTSTATUS AddSelectorLink(PSELECTORLINK) override { return STATUS_NOT_IMPLEMENTED; }

    NTSTATUS CreateNodes(PDEVICECOMMON hal) override {
        return this->CreatePinUnitNode(hal, kPinCount, Requests.tag, static_cast<IMuxControl*>(this));
    }

private:
    static constexpr ULONG kPinCount = 4;
    bool IsSelectorUnit() const {
        return this->m_pDescriptor != nullptr && this->m_pDescriptor[1] == kCsInterface &&
               this->m_pDescriptor[2] == kUacSelectorUnit;
    }
};

template <typename Base, SelectorRequests Requests>
NTSTATUS CSelectorUnitOf<Base, Requests>::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_IMuxControl) {
        *object = static_cast<IMuxControl*>(this);
        this->NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUACUnit::NonDelegatingQueryInterface(iid, object);
}

inline constexpr SelectorRequests kUac10SelectorRequests = {kUacGetCur, kUacSetCur, 0, kUac10Tag};

class CUACSelectorUnit : public CSelectorUnitOf<CUACUnit, kUac10SelectorRequests> {
public:
    using CSelectorUnitOf::CSelectorUnitOf;

    NTSTATUS InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
};
