// CHalUAC20: the USB Audio Class 2.0 HAL.
#pragma once

#include "HalUAC10.h"

class CUSBStreamBase;

// The UAC 2.0 HAL shares the 1.0 HAL's lists, builder steps and interface handling; its own are
// the 2.0 builders (clock sources, 2.0 layouts), the interrupt thread on the six-byte interrupt
// data message with its bulk drain, its device information and its miniport update.
class CHalUAC20 : public CHalUAC10 {
public:
    CHalUAC20(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
    ~CHalUAC20() override;

    const char* ClassName() const override { return "CHalUAC20"; }

    // IDeviceCommon.
    NTSTATUS ProbHW() override;
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;
    // Start selects the control interface and runs the thread when it has an interrupt endpoint of
    // six bytes; the units' hooks are not called.
    NTSTATUS Start() override;
    NTSTATUS Stop() override;
    void PowerChangeState(POWER_STATE newState) override;

    // IHalTopology (the 2.0 branch has no node attachment and no hardware restore). BuildUnits and
    // BuildStreams are the 1.0 HAL's with this branch's layout, checks and stream steps;
    // UpdateMiniports is the 1.0 HAL's, with this branch's numbering and wait.
    NTSTATUS AttachNodesToEngine(PSTREAMENGINE, ULONG) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS RestoreHardware() override { return STATUS_NOT_SUPPORTED; }

    // The formats of one format descriptor at every rate of the clock.
    NTSTATUS AddFormatsForClock(CUSBStreamBase* stream, ULONG clockNodeIndex, UCHAR formatType, ULONG formats,
                                UCHAR alternateSetting, WAVEFORMATEXTENSIBLE format);
    // One interrupt data message naming an entity: the unit re-reads the control; its node is
    // notified, or, for a terminal's connector, every engine updates its wave subdevice.
    NTSTATUS HandleEntityInterrupt(ULONG entityId, ULONG controlSelector, ULONG channel);
    // The interrupt thread's body (HalUAC20Thread).
    void RunInterruptThread20();

    UCHAR InterruptPipeIndex() const { return m_InterruptPipeIndex; }
    UCHAR BulkPipeIndex() const { return m_BulkPipeIndex; }

protected:
    const UacLayout& Layout() const override;
    // No pair needs particular terminals.
    NTSTATUS CheckEntities(PUCHAR first, ULONG bytes) override;
    NTSTATUS CheckBuiltUnits() override { return STATUS_SUCCESS; }
    ULONG RenamedEngineNumber(ULONG engineIndex, PSTREAMENGINE engine, ULONG counter, PCWSTR pattern, PCWSTR prefix,
                              PWSTR candidate, PWSTR scratch) override;
    void PauseBeforeInstall() override;
    // The 2.0 steps of the stream builder: streams clocked by their terminal's clock source, the
    // 2.0 AS_GENERAL and FORMAT_TYPE layouts, rates from the clock.
    bool StreamingFunctionBuilt(PUSB_CONFIGURATION_DESCRIPTOR, UCHAR) override { return true; }
    NTSTATUS NewLinkedStream(StreamWalk& walk, PUNIT terminal, ULONG engineType, ULONG terminalNode,
                             CUSBStreamBase** stream) override;
    void ReadAsGeneral(StreamWalk& walk, const UCHAR* asGeneral) override;
    NTSTATUS ReadFormatShape(StreamWalk& walk, const UCHAR* formatType, FormatShape* shape) override;
    NTSTATUS AddSettingRates(StreamWalk& walk, const UCHAR* formatType, const WAVEFORMATEXTENSIBLE& format) override;
    // A capture engine's mixers become source terminals first (but for a two-unit engine).
    NTSTATUS FinishEngine(CUSBStreamBase* stream) override;

private:
    NTSTATUS MarkMicrophoneTerminal();
    void WriteAsioRegistration();

    static constexpr UCHAR kNoPipe = 0xFF;
    UCHAR m_InterruptPipeIndex; // kNoPipe: none
    UCHAR m_BulkPipeIndex;      // kNoPipe: none
};
