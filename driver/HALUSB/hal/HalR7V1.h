// The R7V1 chip's HAL: a UAC 1.0 device whose configuration always has one fixed layout. Before
// the topology is built, ProbHW rewrites the device object's copy of that layout so that the
// units, terminals and playback channel layouts switched off by fourteen "Settings" options (and
// by the configured devices) do not exist for the rest of the driver. It keeps six chip registers
// written through HID output reports and restored at power-up, polls a HID input report with its
// own thread, and builds the chip's own units and render stream.
#pragma once

#include "HalChipBase.h"
#include "HalConfiguration.h"
#include "R7V1Units.h"
#include "UsbStream10.h"

namespace halconfig {

// The configured R7V1 devices: rows 1 to 8 of the device table. Pairs 1, 5 and 3 are the unit and
// stream builders' pairs A, B and C.
inline constexpr IdPair kR7V1Pairs[8] = {
    {0x2A20, 0x0001}, {0x2A20, 0x0002}, {0x2A20, 0x0003}, {0x2A20, 0x0004},
    {0x2A21, 0x0005}, {0x2A21, 0x0006}, {0x2A22, 0x0007}, {0x2A22, 0x0008},
};
inline constexpr IdPair kR7V1PairA = kR7V1Pairs[0];
inline constexpr IdPair kR7V1PairB = kR7V1Pairs[4];
inline constexpr IdPair kR7V1PairC = kR7V1Pairs[2];

} // namespace halconfig

// The software attenuation of pair A's render path: 0 pass-through, 1 every sample x 0.25, 2 mute.
class CSoftwareGainProcessor : public CSoftwareProcessorObject {
public:
    enum : LONG { kPassThrough = 0, kAttenuate = 1, kMute = 2 };
    using CSoftwareProcessorObject::CSoftwareProcessorObject;

    NTSTATUS ResetMode() {
        SetMode(kPassThrough);
        return STATUS_SUCCESS;
    }
    void SetMode(LONG mode) { InterlockedExchange(&m_Mode, mode); }
    LONG Mode() const { return m_Mode; }
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;

private:
    volatile LONG m_Mode = kPassThrough;
};

class CHalR7V1 : public CHalChip<CHalUAC10>, public IR7V1Chip {
public:
    // The option bytes, in the HAL's order.
    enum Option : ULONG {
        DisableMicInTerminal,
        DisableLineInTerminal,
        DisableSpdifInTerminal,
        DisableMicInAAUnit,
        DisableLineInAAUnit,
        DisableMicInRecUnit,
        DisableLineInRecUnit,
        DisableStereoMixRecUnit,
        SupportHPOut,
        SupportSpdifOut,
        Disable2ChOutSupported,
        Disable4ChOutSupported,
        Disable6ChOutSupported,
        Disable8ChOutSupported,
        kOptionCount
    };
    static constexpr ULONG kRegisterCount = 6;
    static constexpr USHORT kRestoreFlag = 0x2; // rewrite the register on power-up
    static constexpr USHORT kStaleFlag = 0x1;   // the last write did not reach the chip
    // The layout the rewrite reads.
    static constexpr ULONG kSourceLayoutBytes = 509;
    static constexpr ULONG kWorkBufferBytes = 4096;

    CHalR7V1(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
    ~CHalR7V1() override;

    const char* ClassName() const override { return "CHalR7V1"; }
    const ChipTraits& Traits() const override;

    // IDeviceCommon.
    NTSTATUS ProbHW() override;
    // Start runs the polling thread for the configured device that has one; Stop ends it.
    NTSTATUS Start() override;
    NTSTATUS Stop() override;

    // IHalTopology.
    NTSTATUS RestoreHardware() override;
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface,
                          ULONG bytes) override;

    // IR7V1Chip.
    NTSTATUS UpdateChipRegister(ULONG index, USHORT value, USHORT mask) override;
    NTSTATUS GetChipRegister(ULONG index, PUSHORT value) override;

    // Rewrites the configuration descriptor copy (wTotalLength bytes) into the layout the options
    // leave; a descriptor that does not have the chip's layout is refused and left as it is.
    NTSTATUS RewriteConfiguration(PUSB_CONFIGURATION_DESCRIPTOR configuration);

    // The polling thread's body (HalR7V1Thread).
    void RunPollingThread();

    UCHAR OptionValue(Option option) const { return m_Options[option]; }
    bool PollEnabled() const { return m_PollEnabled != 0; }
    bool ThreadRunning() const { return m_ThreadRunning != 0; }
    USHORT RegisterFlags(ULONG index) const { return index < kRegisterCount ? m_ChipRegisters[index].flags : 0; }
    CSoftwareGainProcessor* GainProcessor() const { return m_GainProcessor; }
    // The debounced state of the polled input (0, 1 or 2).
    LONG InputState() const { return m_InputState; }

protected:
    NTSTATUS InstallRenamedEngine(PSTREAMENGINE engine, ULONG terminalId) override;

private:
    struct ChipRegister {
        USHORT value;
        USHORT flags;
    };

    void ResetRegisters();
    void ReadOptions();
    void ApplyDeviceTable(UCHAR chipA, UCHAR chipB);
    void EndPollingThread();
    // Whether the descriptor has the chip's fixed layout; a message names the first difference.
    bool HasSourceLayout(const UCHAR* d, ULONG bytes) const;
    // The rewritten set: lengths, header total and class-specific descriptors within their bytes.
    bool CheckRewritten(const UCHAR* d, ULONG bytes) const;
    bool Set(Option option) const { return m_Options[option] != 0; }
    bool IsPair(const halconfig::IdPair& pair) const { return halconfig::Matches(pair, m_idVendor, m_idProduct); }
    void ApplyInputState(LONG state);

    ChipRegister m_ChipRegisters[kRegisterCount];
    UCHAR m_PollEnabled;
    UCHAR m_ThreadRunning;
    UCHAR m_Options[kOptionCount];
    KTIMER m_PollTimer;
    CSoftwareGainProcessor* m_GainProcessor; // one reference
    CMutexLock m_RegisterLock;               // one read-modify-write of a register at a time
    volatile LONG m_InputState;
};

// The R7V1 playback stream: no feedback transfers, chip register 0 follows the opened rate and
// format, and the offered formats follow the output pin type.
class CUSBStreamR7V1Render : public CUSBStream10Render {
public:
    CUSBStreamR7V1Render(PUNKNOWN outerUnknown, ULONG interfaceNumber, ULONG terminalNodeIndex, IR7V1Chip* chip)
        : CUSBStream10Render(outerUnknown, interfaceNumber, terminalNodeIndex), m_pChip(chip) {}

    NTSTATUS Open(StreamClientRecord* record, PULONG frame) override;
    NTSTATUS SetName(PCWSTR name) override;

    static constexpr RenderPathTraits kPath = {.logsTransferErrors = true, .scansPacketStatus = true};

protected:
    const RenderPathTraits& PathTraits() const override { return kPath; }

private:
    // Removes every format the predicate picks from the engine's and the stream's lists.
    template <typename Predicate> void RemoveFormats(Predicate pick);
    NTSTATUS AddTwoChannelFormat(const GUID& subFormat, ULONG rate, UCHAR alternateSetting);

    IR7V1Chip* m_pChip;
};
