// CHalUAC20 (USB Audio Class 2.0) and the chip HALs of both branches. The chips' own probes come
// with their builders; until then each refuses to probe and names itself.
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

    // IHalTopology (the 2.0 branch has no node attachment and no hardware restore).
    NTSTATUS UpdateMiniports(ULONG terminalId) override;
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
    // Whether a capture format of fewer than four channels is offered a second time without its
    // channel mask.
    virtual bool RepeatsCaptureFormatsWithoutMask() const { return false; }

private:
    NTSTATUS WalkControlDescriptors20(PUCHAR first, ULONG bytes, bool create, UCHAR controlInterface);
    bool LinksUsbStreamingTerminal(UCHAR interfaceNumber, UCHAR terminalLink);
    NTSTATUS CreateStream20(UCHAR interfaceNumber, UCHAR terminalLink, CUSBStreamBase** stream, PULONG clockNode);
    NTSTATUS FinishEngine20(CUSBStreamBase* stream);
    NTSTATUS MarkMicrophoneTerminal();
    void WriteAsioRegistration();

    UCHAR m_InterruptPipeIndex; // 0xFF: none
    UCHAR m_BulkPipeIndex;      // 0xFF: none
};

// A chip HAL: its base, whether it answers IHalTopology, and a probe of its own that is refused.
#define TLV_CHIP_HAL_BODY(Name, Base, Topology)                                                               \
public:                                                                                                      \
    using Base::Base;                                                                                        \
    const char* ClassName() const override { return #Name; }                                                 \
    bool AnswersTopology() const override { return Topology; }                                               \
    NTSTATUS ProbHW() override { return RefuseProbe(#Name); }

// Chips whose probe runs a thread of their own keep its flags and its polling timer.
class CHalPolledChip : public CHalUAC10 {
public:
    CHalPolledChip(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);

protected:
    BOOLEAN m_ThreadRunning;
    BOOLEAN m_ThreadStop;
    KTIMER m_PollTimer;
};

// Chips with a channel layout (2 at construction).
class CHalLayoutChip : public CHalUAC10 {
public:
    CHalLayoutChip(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId)
        : CHalUAC10(outerUnknown, vendorId, productId), m_ChannelLayout(2) {}
    ULONG ChannelLayout() const { return m_ChannelLayout; }

protected:
    ULONG m_ChannelLayout;
};

// The M5Q2 family keeps the value of SetHalParameter.
class CHalM5Q2Family : public CHalLayoutChip {
public:
    using CHalLayoutChip::CHalLayoutChip;
    NTSTATUS SetHalParameter(ULONG value) override {
        m_HalParameter = value;
        return STATUS_SUCCESS;
    }
    ULONG GetHalParameter() override { return m_HalParameter; }

protected:
    ULONG m_HalParameter = 0;
};

class CHalJ4N8 : public CHalPolledChip { TLV_CHIP_HAL_BODY(CHalJ4N8, CHalPolledChip, false) };
class CHalR7V3 : public CHalUAC10 { TLV_CHIP_HAL_BODY(CHalR7V3, CHalUAC10, false) };
class CHalR8V5 : public CHalUAC10 { TLV_CHIP_HAL_BODY(CHalR8V5, CHalUAC10, false) };
class CHalK9R2 : public CHalUAC10 { TLV_CHIP_HAL_BODY(CHalK9R2, CHalUAC10, false) };
class CHalM5Q1 : public CHalK9R2 { TLV_CHIP_HAL_BODY(CHalM5Q1, CHalK9R2, true) };
class CHalM5Q1Alt : public CHalM5Q1 { TLV_CHIP_HAL_BODY(CHalM5Q1Alt, CHalM5Q1, true) };
class CHalM5Q1Ext : public CHalM5Q1 { TLV_CHIP_HAL_BODY(CHalM5Q1Ext, CHalM5Q1, true) };
class CHalW2F3 : public CHalLayoutChip { TLV_CHIP_HAL_BODY(CHalW2F3, CHalLayoutChip, false) };
class CHalM5Q2 : public CHalM5Q2Family { TLV_CHIP_HAL_BODY(CHalM5Q2, CHalM5Q2Family, false) };
class CHalM5Q2Alt : public CHalM5Q2Family { TLV_CHIP_HAL_BODY(CHalM5Q2Alt, CHalM5Q2Family, false) };
class CHalM5Q2Ext : public CHalM5Q2Family { TLV_CHIP_HAL_BODY(CHalM5Q2Ext, CHalM5Q2Family, false) };

// The bInterfaceNumber of the device's first audio-control interface chooses its device information.
class CHalW2F5 : public CHalLayoutChip {
public:
    CHalW2F5(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId, UCHAR controlInterface)
        : CHalLayoutChip(outerUnknown, vendorId, productId), m_ControlInterface(controlInterface) {}
    const char* ClassName() const override { return "CHalW2F5"; }
    bool AnswersTopology() const override { return false; }
    NTSTATUS ProbHW() override { return RefuseProbe("CHalW2F5"); }
    UCHAR ControlInterface() const { return m_ControlInterface; }

private:
    UCHAR m_ControlInterface;
};

class CHalK7T4 : public CHalUAC20 { TLV_CHIP_HAL_BODY(CHalK7T4, CHalUAC20, false) };
class CHalK7T4Alt : public CHalK7T4 { TLV_CHIP_HAL_BODY(CHalK7T4Alt, CHalK7T4, true) };

#undef TLV_CHIP_HAL_BODY
