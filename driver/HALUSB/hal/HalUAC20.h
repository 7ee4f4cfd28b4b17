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

    // IHalTopology (the 2.0 branch has no node attachment and no hardware restore). UpdateMiniports
    // is the 1.0 HAL's, with this branch's numbering and wait.
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR controlInterface, ULONG bytes) override;
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface,
                          ULONG bytes) override;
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
    NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface) override;
    ULONG DescriptorSourceCount(const UCHAR* descriptor) const override;
    UCHAR DescriptorSourceId(const UCHAR* descriptor, ULONG position) const override;
    const char* DescriptorName(UCHAR subtype) const override;
    const char* ClassVersion() const override { return "UAC 2.0"; }
    ULONG RenamedEngineNumber(ULONG engineIndex, PSTREAMENGINE engine, ULONG counter, PCWSTR pattern, PCWSTR prefix,
                              PWSTR candidate, PWSTR scratch) override;
    void PauseBeforeInstall() override;
    ULONG MiniportNameTag() const override;
    // Whether a capture format of fewer than four channels is offered a second time without its
    // channel mask.
    virtual bool RepeatsCaptureFormatsWithoutMask() const { return false; }

private:
    NTSTATUS WalkControlDescriptors20(PUCHAR first, ULONG bytes, bool create, UCHAR controlInterface);
    NTSTATUS CreateStream20(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber,
                            UCHAR alternateSetting, UCHAR terminalLink, CUSBStreamBase** stream, PULONG clockNode,
                            bool* skipped);
    NTSTATUS FinishEngine20(CUSBStreamBase* stream);
    NTSTATUS MarkMicrophoneTerminal();
    void WriteAsioRegistration();

    UCHAR m_InterruptPipeIndex; // 0xFF: none
    UCHAR m_BulkPipeIndex;      // 0xFF: none
};
