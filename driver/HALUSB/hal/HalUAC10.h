// The HAL family: CHalUAC10 (USB Audio Class 1.0) and CHalUAC20 (2.0) on CHalBase, and the chip
// HALs on them. A HAL is created aggregated: its outer unknown is the USB device object, which
// every interface of the HAL forwards to; only the non-delegating unknown owns the HAL.
#pragma once

#include "HalBase.h"
#include "MutexLock.h"
#include "HalTopology.h"
#include "UsbDeviceIo.h"

class CUACUnit;

// Pool tags of the generic classes.
constexpr ULONG kHalUac10Tag = POOL_TAG("UAC1");
constexpr ULONG kHalUac20Tag = POOL_TAG("UAC2");
// Buffers and URBs of the probes.
constexpr ULONG kHalProbeTag = POOL_TAG("pmet");
// The HALs' interface information copies and transfer URBs.
constexpr ULONG kHalUrbTag = POOL_TAG("URB ");
// The chip-string buffer and the string descriptors it is read from.
constexpr ULONG kChipStringBytes = 104;
constexpr UCHAR kChipStringIndex = 0x50;
constexpr UCHAR kChipStringFallbackIndex = 0x32;
constexpr USHORT kLanguageEnglishUs = 0x0409;

// The descriptor-backed units of a HAL, each referenced once, found by their entity id.
class CUsbUnitList {
public:
    CUsbUnitList() : m_List(nullptr) {}
    ~CUsbUnitList() { ReleaseAll(); }
    CUsbUnitList(const CUsbUnitList&) = delete;
    CUsbUnitList& operator=(const CUsbUnitList&) = delete;

    NTSTATUS Create(ULONG tag);
    // The last unit in list order whose index is the id; STATUS_UNSUCCESSFUL (out null) for none.
    NTSTATUS Find(ULONG id, PUNIT* unit) const;
    // References the unit and puts it at the head.
    NTSTATUS Add(PUNIT unit);
    void ReleaseAll();
    // Releases the units added last until count are left.
    void ReleaseNewest(ULONG count);
    ULONG Count() const { return m_List != nullptr ? static_cast<ULONG>(m_List->GetCount()) : 0; }
    // The unit at a position in list order (no reference added), or null.
    PUNIT At(ULONG position) const;

private:
    CKernelList* m_List;
};

class CUSBStreamBase;
class CUACUnit;

// The IEC 61937 subformats of Type III formats: AC-3 and WMA Pro.
constexpr GUID kIec61937Ac3SubFormat = {0x00000092, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kIec61937WmaProSubFormat = {0x00000164, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The channel mask of a render format of the channel count (1: 0x4, 2: 0x3, 4: 0x33, 6: 0x3F,
// 8: 0x63F, others 0).
inline DWORD StandardChannelMask(ULONG channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// What the builders read differently in each class version.
struct UacLayout {
    const char* version;   // in messages: "UAC 1.0", "UAC 2.0"
    UCHAR protocol;        // bInterfaceProtocol of its audio interfaces
    UCHAR asGeneralLength; // the AS_GENERAL bytes the stream builder reads
    UCHAR maxSubslot;      // the largest sample container in bytes its formats may have
    NTSTATUS (*checkDescriptor)(const UCHAR* descriptor, ULONG bytes);
    ULONG (*sourceCount)(const UCHAR* descriptor);
    UCHAR (*sourceId)(const UCHAR* descriptor, ULONG position);
    const char* (*subtypeName)(UCHAR subtype);
    // The unit of a checked descriptor, with the caller's reference.
    NTSTATUS (*createUnit)(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                           LONG controlInterface);
    // The output terminal whose speaker type the headphone-rewrite vendor's devices report as
    // headphones; 0 for none.
    UCHAR headphoneRewriteTerminal;
    // A capture format of fewer than four channels is offered a second time without its mask.
    bool repeatsCaptureFormatsWithoutMask;
    // The pool tag of UpdateMiniports' name buffers.
    ULONG miniportNameTag;
};

class CHalUAC10 : public CHalBase, public IHalTopology {
public:
    CHalUAC10(PUNKNOWN outerUnknown, USHORT vendorId, USHORT productId);
    ~CHalUAC10() override;

    DECLARE_STD_UNKNOWN()

    // The class name its messages carry.
    virtual const char* ClassName() const { return "CHalUAC10"; }
    // Whether the non-delegating unknown answers IHalTopology.
    virtual bool AnswersTopology() const { return true; }

    // IDeviceCommon.
    NTSTATUS GetDeviceInfo(ULONG index, EngineInfo* info) override;
    NTSTATUS Init(PRESOURCELIST resourceList, PDEVICE_OBJECT functionalDevice, PDEVICE_OBJECT lowerDevice,
                  PDEVICE_OBJECT physicalDevice) override;
    NTSTATUS ProbHW() override;
    NTSTATUS GetDeviceInfoEx(ULONG direction, ULONG pinType, EngineInfo* info) override;

    // Start selects the control interface and starts the interrupt thread when it has a status
    // endpoint, then the units; Stop stops the units and ends the thread.
    NTSTATUS Start() override;
    NTSTATUS Stop() override;

    // Power.
    void PowerChangeState(POWER_STATE newState) override;

    // The unit with the id re-reads its control; its nodes read back and are notified, or, for a
    // terminal, every engine updates its wave subdevice.
    NTSTATUS HalHandleInterrupt(ULONG id);
    // The interrupt thread's body (HalUAC10Thread).
    void RunInterruptThread();

    // IHalTopology.
    NTSTATUS UpdateMiniports(ULONG terminalId) override;
    NTSTATUS GetCallbackObject(PCALLBACK_OBJECT* callbackObject) override;
    NTSTATUS BuildUnits(PUSB_INTERFACE_DESCRIPTOR controlInterface, ULONG bytes) override;
    NTSTATUS BuildStreams(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR firstStreamingInterface,
                          ULONG bytes) override;
    NTSTATUS AttachNodesToEngine(PSTREAMENGINE engine, ULONG startIndex) override;
    NTSTATUS RestoreHardware() override { return STATUS_SUCCESS; }
    // AttachNodesToEngine's walk, which the stream builders of both branches run.
    NTSTATUS AttachEngineNodes(PSTREAMENGINE engine, ULONG startIndex);

    NTSTATUS FindUsbUnit(ULONG id, PUNIT* unit) const { return m_UsbUnits.Find(id, unit); }
    NTSTATUS AddUsbUnit(PUNIT unit) { return m_UsbUnits.Add(unit); }
    // The descriptor-backed units from the head (the newest) on: the unit at a position, no
    // reference added; null past the end.
    PUNIT GetUsbUnit(ULONG position) const { return m_UsbUnits.At(position); }
    ULONG GetUsbUnitCount() const { return m_UsbUnits.Count(); }
    // Finds the first audio-control interface and builds its units, then those of every further
    // audio-control interface (function) whose entity ids are its own.
    NTSTATUS BuildFromControlInterface();
    // Finds the first audio-streaming interface and builds the streams. A stream left without a
    // format (none fits its endpoint at the bus speed) keeps its place in the engine list, so that
    // engine positions, ASIO channel numbers and the device information stay, but gets no wave
    // subdevice and a log line that says why; a device none of whose streams has a format is
    // refused with the reasons.
    NTSTATUS BuildFromStreamingInterface();

    // The stream builder's shared routines (the chip builders reuse them).
    NTSTATUS AssociateEngineTerminals(CUSBStreamBase* stream, ULONG streamingTerminalNode);
    NTSTATUS AddFormatsFromDescriptor(CUSBStreamBase* stream, const UCHAR* formatTypeDescriptor, USHORT formatTag,
                                      UCHAR alternateSetting, WAVEFORMATEXTENSIBLE format);
    virtual NTSTATUS FinishEngine(CUSBStreamBase* stream);
    NTSTATUS FinishTwoUnitEngine(CUSBStreamBase* stream);
    NTSTATUS AddSoftwareMuteNode(ULONG index, ULONG source, CUSBStreamBase* stream);
    NTSTATUS AddMuxNode(ULONG index, ULONG count, const ULONG* ids, CUSBStreamBase* stream);

    USHORT VendorId() const { return m_idVendor; }
    USHORT ProductId() const { return m_idProduct; }
    UCHAR ControlInterfaceNumber() const { return m_ControlInterfaceNumber; }
    const EngineInfo& Info() const { return DeviceInfo; }

protected:
    // The steps of the UAC 1.0 unit builder (Uac10UnitBuilder.cpp). The walk checks the
    // class-specific descriptors after the interface descriptor and makes one unit per terminal and
    // unit; the graph check refuses sources that name nothing and unit loops before a unit is made;
    // the link pass connects each unit's first node to the last nodes of its sources.
    NTSTATUS WalkControlDescriptors(PUCHAR first, ULONG bytes, bool create, UCHAR controlInterface);
    // The class version's descriptor layouts and limits, as both builders read them.
    virtual const UacLayout& Layout() const;
    // Makes the unit of one checked descriptor (the chip HALs make their own unit classes).
    virtual NTSTATUS CreateUsbUnit(const UCHAR* descriptor, CUACUnit** unit, UCHAR controlInterface);
    // The layout's headphone-rewrite terminal (a chip may name its own).
    virtual UCHAR HeadphoneRewriteTerminal() const { return Layout().headphoneRewriteTerminal; }
    // The version's check of the checked descriptors as a whole, before a unit is made.
    virtual NTSTATUS CheckEntities(PUCHAR, ULONG) { return STATUS_SUCCESS; }
    // The version's check of the units made: the configured pair needs output terminals 16 and 64.
    virtual NTSTATUS CheckBuiltUnits();
    NTSTATUS CheckUnitGraph(PUCHAR first, ULONG bytes);
    // The initialised stream of a streaming interface, with the caller's reference.
    virtual NTSTATUS NewStream(ULONG engineType, UCHAR interfaceNumber, ULONG terminalNode, CUSBStreamBase** stream);
    // The milliseconds per URB a new stream of the engine type starts with (0: the stream's default).
    virtual ULONG DefaultMsPerUrb(ULONG) const { return 0; }
    // A format template of a streaming interface before its rates are added (the chips change the
    // render channel count and sample size).
    virtual void ShapeStreamFormat(ULONG, WAVEFORMATEXTENSIBLE&) {}
    // UpdateMiniports' step after an engine got its new name: its wave subdevice again.
    virtual NTSTATUS InstallRenamedEngine(PSTREAMENGINE engine, ULONG terminalId);
    // UpdateMiniports' number in the new name of the engine at the index: from the adapter's
    // render-side counter of its pin type. candidate and scratch are name buffers of
    // kMiniportNameBufferBytes.
    virtual ULONG RenamedEngineNumber(ULONG engineIndex, PSTREAMENGINE engine, ULONG counter, PCWSTR pattern,
                                      PCWSTR prefix, PWSTR candidate, PWSTR scratch);
    // UpdateMiniports' wait between an engine's new name and its new subdevice.
    virtual void PauseBeforeInstall() {}
    // Every engine installs its wave subdevice again, under the subdevice lock; the first failure
    // ends the walk and is returned.
    NTSTATUS UpdateEngineSubdevices();
    NTSTATUS LinkUsbUnits();
    // The last node of the unit with the id; a unit without nodes passes on its single source's.
    NTSTATUS ResolveSourceNode(ULONG id, PULONG nodeIndex);

    // The audio-control interface selected at alternate setting 0; its interface information goes
    // into the copy. On success *selectUrb is the request (the caller frees it, tag "URB ").
    NTSTATUS SelectControlInterface(PUSBDEVICEIO io, PUSB_INTERFACE_DESCRIPTOR control, PURB* selectUrb);
    // The HAL's system thread on the routine; its stop and ended events are cleared first.
    NTSTATUS CreateHalThread(PKSTART_ROUTINE routine, KPRIORITY priority);
    // Sets the stop event, waits for the thread to end and frees the interface information copy.
    void EndHalThread();

    // Reads the chip string (0x50, else 0x32) into the buffer; the status of the last read.
    NTSTATUS ReadChipString(PUSBDEVICEIO io, PUCHAR buffer, PULONG received);
    // The probe of the chip HALs: with kProbeDeviceInfo, IUsbDeviceIo is held throughout and
    // DeviceInfo is cleared and filled by SetChipInfo; then the units and the streams, each failure
    // returned; with kProbeRestore the result is RestoreHardware's.
    enum : ULONG { kProbeDeviceInfo = 1, kProbeRestore = 2 };
    NTSTATUS ProbeChip(ULONG steps);
    virtual NTSTATUS SetChipInfo() { return STATUS_SUCCESS; }
    NTSTATUS IdentifyChip(PUSBDEVICEIO io, const UCHAR* chip, ULONG received);
    // The first audio interface of the subclass (1 control, 2 streaming) goes to its builder.
    NTSTATUS BuildFromInterface(UCHAR subclass);
    NTSTATUS BuildFunctions(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR first, ULONG bytes);
    // BuildUnits for one audio-control interface, whose number the units' requests carry.
    NTSTATUS BuildUnitsOf(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes);
    bool IsControlInterfaceBuilt(UCHAR interfaceNumber) const;
    void MarkControlInterfaceBuilt(UCHAR interfaceNumber);
    LONG RepeatedEntityId(PUSB_INTERFACE_DESCRIPTOR control, ULONG bytes) const;
    // One audio-streaming interface as BuildStreams walks it; the stream's creation reference is
    // dropped with it.
    struct StreamWalk {
        StreamWalk(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber, UCHAR alternateSetting)
            : configuration(configuration), interfaceNumber(interfaceNumber), alternateSetting(alternateSetting) {}
        ~StreamWalk();
        StreamWalk(const StreamWalk&) = delete;
        StreamWalk& operator=(const StreamWalk&) = delete;

        PUSB_CONFIGURATION_DESCRIPTOR configuration;
        UCHAR interfaceNumber;
        UCHAR alternateSetting;           // of the INTERFACE descriptor met last
        CUSBStreamBase* stream = nullptr; // made by the first AS_GENERAL
        bool skipped = false;             // no stream: the interface's formats are not read
        // What the AS_GENERAL met last says: UAC 1.0 wFormatTag; UAC 2.0 bFormatType, bmFormats and
        // the channel count (a render format's count replaces it).
        USHORT formatTag = 0;
        UCHAR formatType = 0;
        ULONG formats = 0;
        UCHAR channels = 0;
        ULONG clockNode = 0; // UAC 2.0: the node of the terminal's clock source
    };
    // A format descriptor's template before its rates.
    struct FormatShape {
        UCHAR channels;
        UCHAR subslot; // bytes of a sample's container
        UCHAR validBits;
        DWORD mask;
    };
    // The stream of one streaming interface for its terminal link; the interface is skipped when it
    // belongs to a function without units or its data endpoint contradicts the link.
    NTSTATUS CreateStream(StreamWalk& walk, UCHAR terminalLink);
    // The formats of one FORMAT_TYPE descriptor: the version's template at each of its rates, and a
    // capture format of fewer than four channels again without its mask where the HAL does so.
    NTSTATUS OfferSettingFormats(StreamWalk& walk, const UCHAR* formatType);
    // The version's steps of the stream builder: whether the interface's function has its units
    // (UAC 1.0: the header that lists it), the initialised stream of the linked terminal, the
    // fields of an AS_GENERAL, the template of a FORMAT_TYPE (STATUS_INVALID_PARAMETER: unusable)
    // and the template's rates.
    virtual bool StreamingFunctionBuilt(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber);
    virtual NTSTATUS NewLinkedStream(StreamWalk& walk, PUNIT terminal, ULONG engineType, ULONG terminalNode,
                                     CUSBStreamBase** stream);
    virtual void ReadAsGeneral(StreamWalk& walk, const UCHAR* asGeneral);
    virtual NTSTATUS ReadFormatShape(StreamWalk& walk, const UCHAR* formatType, FormatShape* shape);
    virtual NTSTATUS AddSettingRates(StreamWalk& walk, const UCHAR* formatType, const WAVEFORMATEXTENSIBLE& format);
    // Whether a capture format of fewer than four channels is offered a second time without its
    // channel mask.
    virtual bool RepeatsCaptureFormatsWithoutMask() const { return Layout().repeatsCaptureFormatsWithoutMask; }
    // Whether the streaming interface's data endpoint flows the way the linked terminal's kind
    // makes the stream (OUT render, IN capture); a contradiction is logged and gets no stream. The
    // terminal's type is not asked: the unit's kind decides the direction.
    bool DataEndpointMatches(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber,
                             UCHAR alternateSetting, UCHAR terminalLink, PUNIT terminal);
    // The terminal unit a streaming interface links and the terminal's last node; a link that names
    // no unit or no terminal is logged and refused.
    NTSTATUS FindStreamTerminal(UCHAR interfaceNumber, UCHAR terminalLink, PUNIT* terminal, PULONG terminalNode);
    // A new stream (null: no memory) with its first reference, initialised for the engine type;
    // released again when that fails.
    NTSTATUS InitStream(CUSBStreamBase* stream, ULONG engineType, CUSBStreamBase** out);
    // An initialised stream made an engine of this HAL: added and associated with its terminals;
    // released when a step fails.
    NTSTATUS InstallStream(CUSBStreamBase* stream, ULONG terminalNode, CUSBStreamBase** out);
    LONG OwningControlInterface(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR streamingInterface);
    bool ReachesUpstream(ULONG from, ULONG target);
    NTSTATUS RelinkOutputTerminal(ULONG terminalNode, ULONG source);
    bool IsStreamingTerminalNode(ULONG node);
    NTSTATUS AddBuiltNode(CUnitBase* node, NTSTATUS status, CUSBStreamBase* stream);
    void PinTypeListenerPass();
    bool TakePinTypeChange(PSTREAMENGINE engine);
    // UpdateMiniports' walk, under the subdevice lock.
    NTSTATUS RenameChangedEngines(ULONG terminalId);

    UCHAR m_ControlInterfaceNumber;
    PUSBD_INTERFACE_INFORMATION m_InterfaceInfo; // the started interface (tag "URB ")
    LONG m_StatusPipeIndex;                      // -1: no interrupt thread
    PKTHREAD m_Thread;
    KEVENT m_StopEvent;
    KEVENT m_ThreadEndedEvent;
    USHORT m_idVendor;
    USHORT m_idProduct;
    CUsbUnitList m_UsbUnits;
    // Serialises installing and removing the engines' wave subdevices: the interrupt threads of
    // both class versions, the pin-type road (UpdateMiniports) and power changes each walk the
    // engines under it.
    CMutexLock m_SubdeviceLock;
    ULONG m_BuiltControlInterfaces[8]; // one bit per audio-control interface whose units were built
};

// A subdevice name: its buffer, and the most it may take with its terminator.
constexpr ULONG kMiniportNameBufferBytes = 102;
constexpr ULONG kMiniportNameBytes = 98;

// An IN transfer on a bulk or interrupt pipe that completes into the event, in a URB of
// HalTransferUrbBytes() bytes and the IRP's next stack location.
void PrepareHalTransfer(PURB urb, USBD_PIPE_HANDLE pipe, PUCHAR buffer, ULONG length, PIRP irp, PKEVENT event);
ULONG HalTransferUrbBytes();
