// Kernel streaming: identifiers, property and event requests, pins, data ranges and formats,
// states and the audio structures drivers and the audio engine exchange.
#pragma once

#include "ntddk.h"
#include "ks_guid.h"
#include "wave_format.h"

#ifndef TLV_BOOL_DEFINED
#define TLV_BOOL_DEFINED
// Four bytes wide, unlike a C++ bool. The size check of KSJACK_DESCRIPTION relies on that. The
// guard macro lets headers that share it declare the type once.
typedef int BOOL;
#endif
typedef DWORD COLORREF;

// Property, method and event identifiers.
typedef struct {
    // One layout serves properties, methods and events. Set names the family and Id a member of
    // it, so an Id means nothing alone: 2 is the data flow of a pin, the audio position or the
    // hardware latency, depending on Set.
    GUID Set;
    ULONG Id;
    ULONG Flags;
} KSIDENTIFIER, *PKSIDENTIFIER, KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
// 16 + 4 + 4 bytes without padding. Separately built callers and drivers exchange these bytes, so
// the layout must not move.
static_assert(sizeof(KSIDENTIFIER) == 24);

// These are bits of Flags and can be combined: reading a value from a node is 0x10000001. Test
// them with a mask, not by equality.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
// Asks what the property supports, such as access and value range, instead of its current value.
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// Events reuse the same bit values with other meanings: 0x1 enables here but means get for a
// property, 0x2 is one-shot here but set there. Flags can be read correctly only once the kind of
// request is known.
#define KSEVENT_TYPE_ENABLE 0x00000001
#define KSEVENT_TYPE_ONESHOT 0x00000002
#define KSEVENT_TYPE_SETSUPPORT 0x00000100
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200
#define KSEVENT_TYPE_TOPOLOGY 0x10000000

// The plain request comes first, so a handler can read Set, Id and Flags before it knows which
// longer form it was given. It must compare the input length with the longer size before touching
// NodeId.
typedef struct {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSNODEPROPERTY, *PKSNODEPROPERTY;

// Adds a channel to the node request and grows it from 32 to 40 bytes.
typedef struct {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
} KSNODEPROPERTY_AUDIO_CHANNEL, *PKSNODEPROPERTY_AUDIO_CHANNEL;

typedef struct {
    KSPROPERTY Property;
    ULONG PinId;
    // Two names for the same four bytes, so the structure stays at 32 bytes whichever is used.
    union {
        ULONG Reserved;
        ULONG Flags;
    };
} KSP_PIN, *PKSP_PIN;

// The event counterpart of KSP_NODE, with the node number at the same offset.
typedef struct {
    KSEVENT Event;
    ULONG NodeId;
    ULONG Reserved;
} KSE_NODE, *PKSE_NODE;

// Has the same layout as KSNODEPROPERTY under other member names.
typedef struct {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;

typedef struct {
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

// The pin of another filter a pin is wired to: the filter's symbolic link follows, null-terminated.
typedef struct {
    ULONG Size; // of the whole structure with the link
    ULONG Pin;
    // The array length of 1 is a placeholder for a longer string. With 2-byte characters the link
    // starts at offset 8, so a link of 10 characters needs 8 + 11 * 2 = 30 bytes including the
    // terminator. sizeof gives 12, as it includes padding.
    WCHAR SymbolicLinkName[1];
} KSPIN_PHYSICALCONNECTION, *PKSPIN_PHYSICALCONNECTION;

// One wire of the topology, in the direction of the signal. Pin numbers count within their own
// node, so a pin number needs its node number beside it.
typedef struct {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
} KSTOPOLOGY_CONNECTION, *PKSTOPOLOGY_CONNECTION;

// Basic-support answers.
#define KSPROPERTY_TYPE_GET_ACCESS KSPROPERTY_TYPE_GET
// Heads a basic-support answer; MembersListCount member lists follow it, each with its own header.
// DescriptionSize covers the whole answer, so a caller can ask with a small buffer first and learn
// how much is needed.
typedef struct {
    ULONG AccessFlags;
    ULONG DescriptionSize;
    // Holds the value type: the set is KSPROPTYPESETID_General and the Id is one of the VT_
    // numbers below.
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

// These three are alternatives and not bits: VALUES is 3, the same as RANGES and STEPPEDRANGES
// combined, so MembersFlags must be compared for equality.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003
// These go into Flags of the members header, not into MembersFlags, although the numbers overlap.
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004

// Describes the array of members right behind it. Two stepped ranges, one per channel, take 16 + 2
// * 16 = 48 bytes; with the description in front the answer is 88 bytes.
typedef struct {
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;

// The same eight bytes seen as signed or unsigned limits. The VT_ type of the property decides
// which view is valid: a signed minimum of -1 would read as 0xFFFFFFFF through the other one.
typedef union {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

typedef struct {
    // In the same unit as the bounds, so valid values are the minimum plus whole multiples of this
    // step.
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16 && sizeof(KSPROPERTY_STEPPING_LONG) == 16);

// Variant types of the general property type set.
#define VT_I4 3
#define VT_BOOL 11
#define VT_UI4 19

// Lists and attributes.
typedef struct {
    // In bytes and including this header: a list of two GUIDs has Size 8 + 2 * 16 = 40 and Count
    // 2.
    ULONG Size;
    ULONG Count;
} KSMULTIPLE_ITEM, *PKSMULTIPLE_ITEM;

typedef struct {
    // Size of the whole attribute and not just of this header; a signal-processing mode has 24 +
    // 16 = 40. A reader steps through a list by it, so a value below 24 must be refused.
    ULONG Size;
    ULONG Flags;
    GUID Attribute;
} KSATTRIBUTE, *PKSATTRIBUTE;
static_assert(sizeof(KSATTRIBUTE) == 24);

typedef struct {
    KSATTRIBUTE AttributeHeader;
    GUID SignalProcessingMode;
} KSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE, *PKSATTRIBUTE_AUDIOSIGNALPROCESSING_MODE;

// Belongs in Flags of a KSATTRIBUTE, while the next three belong in Flags of a data range or
// format. There, the value 2 says that an attribute list comes after the range or format.
#define KSATTRIBUTE_REQUIRED 0x00000001
#define KSDATARANGE_ATTRIBUTES 0x00000002
#define KSDATARANGE_REQUIRED_ATTRIBUTES 0x00000004
#define KSDATAFORMAT_ATTRIBUTES 0x00000002

// Data ranges and formats.
typedef union {
    struct {
        // Counts this header and the specific part behind it, for example 82 with a WAVEFORMATEX
        // or 104 with the extensible form. It has to be checked before the pointer is cast to a
        // longer structure.
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        GUID MajorFormat;
        GUID SubFormat;
        // Tells which structure follows the 64 bytes, so it must be compared before that part is
        // read.
        GUID Specifier;
    };
    // Has no meaning as a value. It gives the union 8-byte alignment, which also rounds up the
    // size of structures that contain it.
    LONGLONG Alignment;
} KSDATAFORMAT, *PKSDATAFORMAT, KSDATARANGE, *PKSDATARANGE;
static_assert(sizeof(KSDATAFORMAT) == 64);

typedef struct {
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
} KSDATARANGE_AUDIO, *PKSDATARANGE_AUDIO;
// The fields add up to 64 + 5 * 4 = 84; the alignment of the data range pads that to 88.
static_assert(sizeof(KSDATARANGE_AUDIO) == 88);

#pragma pack(push, 1)
// Packed, because the 18 bytes of WAVEFORMATEX would otherwise be padded and the size would be 88
// instead of 64 + 18 = 82.
typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEX WaveFormatEx;
} KSDATAFORMAT_WAVEFORMATEX, *PKSDATAFORMAT_WAVEFORMATEX;

typedef struct {
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE WaveFormatExt;
} KSDATAFORMAT_WAVEFORMATEXTENSIBLE, *PKSDATAFORMAT_WAVEFORMATEXTENSIBLE;
#pragma pack(pop)
// Fails the build if the packing above or the layout of the wave formats changes.
static_assert(sizeof(KSDATAFORMAT_WAVEFORMATEX) == 82 && sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE) == 104);

// Pins.
typedef enum { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT } KSPIN_DATAFLOW;
// Counts from 0, so a zeroed descriptor reads as NONE. The data flow enum above starts at 1, so
// there zero is no direction at all.
typedef enum {
    KSPIN_COMMUNICATION_NONE,
    KSPIN_COMMUNICATION_SINK,
    KSPIN_COMMUNICATION_SOURCE,
    KSPIN_COMMUNICATION_BOTH,
    KSPIN_COMMUNICATION_BRIDGE
} KSPIN_COMMUNICATION;

// Holds counts and pointers and owns nothing. The arrays, ranges and GUIDs it points to must live
// as long as the descriptor is in use, and each count must match its array.
typedef struct {
    ULONG InterfacesCount;
    const KSIDENTIFIER* Interfaces;
    ULONG MediumsCount;
    const KSIDENTIFIER* Mediums;
    ULONG DataRangesCount;
    // An array of pointers rather than of ranges, since ranges differ in length; their FormatSize
    // tells how long each one is.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    // The count overlays the start of Reserved. Setting Reserved to zero therefore clears the
    // count, but with 8-byte pointers not the pointer after it, so the count has to be tested
    // first.
    union {
        LONGLONG Reserved;
        struct {
            ULONG ConstrainedDataRangesCount;
            PKSDATARANGE* ConstrainedDataRanges;
        };
    };
} KSPIN_DESCRIPTOR, *PKSPIN_DESCRIPTOR;

// Stream state and positions.
typedef enum { KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN } KSSTATE, *PKSSTATE;

// Both offsets are in bytes, unlike the presentation position below, which counts in blocks.
typedef struct {
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
} KSAUDIO_POSITION, *PKSAUDIO_POSITION;

// The units differ: FifoSize is in bytes, the two delays in units of 100 nanoseconds. At 48 kHz,
// stereo and 16 bits, a FIFO of 192 bytes is 1 ms, as is a delay of 10000.
typedef struct {
    ULONG FifoSize;
    ULONG ChipsetDelay;
    ULONG CodecDelay;
} KSRTAUDIO_HWLATENCY, *PKSRTAUDIO_HWLATENCY;

// The two values form a pair: the counter reading must belong to the moment of the position, or a
// client that extrapolates from them gets a shifted clock.
typedef struct {
    ULONGLONG u64PositionInBlocks;
    ULONGLONG u64QPCPosition;
} KSAUDIO_PRESENTATION_POSITION, *PKSAUDIO_PRESENTATION_POSITION;

// An enabled event. Port class keeps its own entries of this shape; Object is the filter or pin.
typedef struct _KSEVENT_ENTRY {
    // As the first member it has the same address as the entry, so a list link can be turned back
    // into its entry.
    LIST_ENTRY ListEntry;
    PVOID Object;
    PVOID EventData;
    ULONG NotificationType;
    GUID EventSet;
    ULONG EventId;
    ULONG Flags;
} KSEVENT_ENTRY, *PKSEVENT_ENTRY;

typedef struct {
    GUID Manufacturer;
    GUID Product;
    GUID Component;
    GUID Name;
    ULONG Version;
    ULONG Revision;
} KSCOMPONENTID, *PKSCOMPONENTID;
// Four GUIDs of 16 bytes and two ULONGs: 64 + 8 = 72.
static_assert(sizeof(KSCOMPONENTID) == 72);

// Manufacturer and product GUIDs of USB audio devices: the base value with the id added to Data1.
inline void TlvInitUsbAudioGuid(GUID* guid, ULONG base, USHORT data2, USHORT id) {
    *guid = {base + id, data2, 0x463B, {0xA7, 0x2F, 0xA5, 0xBF, 0x64, 0xC8, 0x6E, 0xBA}};
}
// The id is cut to 16 bits and added, not merged by OR, so it may carry into the upper half:
// 0x4E1CECD2 + 0x1234 = 0x4E1CFF06, while an id of 0xFFFF gives 0x4E1DECD1.
#define INIT_USBAUDIO_MID(guid, id) TlvInitUsbAudioGuid((guid), 0x4E1CECD2, 0x1679, (USHORT)(id))
// Uses another base and second field than the manufacturer macro, so equal ids still give
// different GUIDs.
#define INIT_USBAUDIO_PID(guid, id) TlvInitUsbAudioGuid((guid), 0xABCC5A5E, 0xC263, (USHORT)(id))

// Jacks.
typedef enum {
    // The values follow from the order, 0 here up to 11 for the combination jack, and they leave
    // the driver in KSJACK_DESCRIPTION. Inserting a name in the middle would renumber those after
    // it.
    eConnTypeUnknown,
    eConnType3Point5mm,
    eConnTypeQuarter,
    eConnTypeAtapiInternal,
    eConnTypeRCA,
    eConnTypeOptical,
    eConnTypeOtherDigital,
    eConnTypeOtherAnalog,
    eConnTypeMultichannelAnalogDIN,
    eConnTypeXlrProfessional,
    eConnTypeRJ11Modem,
    eConnTypeCombination
} EPcxConnectionType;

typedef enum {
    // Starts at 1, so a zeroed field names no location; a jack without one uses
    // eGeoLocNotApplicable, which is 14.
    eGeoLocRear = 1,
    eGeoLocFront,
    eGeoLocLeft,
    eGeoLocRight,
    eGeoLocTop,
    eGeoLocBottom,
    eGeoLocRearPanel,
    eGeoLocRiser,
    eGeoLocInsideMobileLid,
    eGeoLocDrivebay,
    eGeoLocHDMI,
    eGeoLocOutsideMobileLid,
    eGeoLocATAPI,
    eGeoLocNotApplicable,
    eGeoLocReserved6
} EPcxGeoLocation;

typedef enum { eGenLocPrimaryBox, eGenLocInternal, eGenLocSeparate, eGenLocOther } EPcxGenLocation;
typedef enum {
    // Zero means a jack here and unknown is 3, so a description that was merely cleared claims to
    // be a jack.
    ePortConnJack,
    ePortConnIntegratedDevice,
    ePortConnBothIntegratedAndJack,
    ePortConnUnknown
} EPxcPortConnection;

typedef struct {
    DWORD ChannelMapping;
    COLORREF Color;
    EPcxConnectionType ConnectionType;
    EPcxGeoLocation GeoLocation;
    EPcxGenLocation GenLocation;
    EPxcPortConnection PortConnection;
    BOOL IsConnected;
} KSJACK_DESCRIPTION, *PKSJACK_DESCRIPTION;
// Seven fields of four bytes each. Replacing BOOL with bool or giving an enum another underlying
// type would break this.
static_assert(sizeof(KSJACK_DESCRIPTION) == 28);

// Bits for JackCapabilities. Without the presence bit, IsConnected cannot be taken as proof that
// something is plugged in.
#define JACKDESC2_PRESENCE_DETECT_CAPABILITY 0x00000001
#define JACKDESC2_DYNAMIC_FORMAT_CHANGE_CAPABILITY 0x00000002
typedef struct {
    DWORD DeviceStateInfo;
    DWORD JackCapabilities;
} KSJACK_DESCRIPTION2, *PKSJACK_DESCRIPTION2;

// Content forwarding.
typedef struct {
    DWORD Flags;
    PDEVICE_OBJECT DeviceObject;
    PVOID FileObject;
    PVOID Context;
} DRMFORWARD, *PDRMFORWARD;

// Property sets and ids.
TLV_GUID(KSPROPSETID_Audio, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
TLV_GUID(KSPROPSETID_Jack, 0x4509F757, 0x2D46, 0x4637, 0x8E, 0x62, 0xCE, 0x7D, 0xB9, 0x44, 0xF5, 0x7B);
TLV_GUID(KSEVENTSETID_AudioControlChange, 0xE85E9698, 0xFA2F, 0x11D1, 0x95, 0xBD, 0x00, 0xC0, 0x4F, 0xB9,
         0x25, 0xD3);
TLV_GUID(KSPROPTYPESETID_General, 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

// The AUDIO ids belong to KSPROPSETID_Audio, the two JACK ids to KSPROPSETID_Jack, and the control
// change event to its own event set. The numbers are fixed by the platform and are not
// consecutive.
#define KSPROPERTY_AUDIO_VOLUMELEVEL 4
#define KSPROPERTY_AUDIO_MUX_SOURCE 12
#define KSPROPERTY_AUDIO_MUTE 13
#define KSPROPERTY_AUDIO_BASS 14
#define KSPROPERTY_AUDIO_MID 15
#define KSPROPERTY_AUDIO_TREBLE 16
#define KSPROPERTY_AUDIO_AGC 21
#define KSPROPERTY_AUDIO_LOUDNESS 23
#define KSPROPERTY_AUDIO_DEV_SPECIFIC 28
#define KSPROPERTY_JACK_DESCRIPTION 1
#define KSPROPERTY_JACK_DESCRIPTION2 2
#define KSEVENT_CONTROL_CHANGE 0

// Filter categories.
TLV_GUID(KSCATEGORY_AUDIO, 0x6994AD04, 0x93EF, 0x11D0, 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
TLV_GUID(KSCATEGORY_TOPOLOGY, 0xDDA54A40, 0x1E4C, 0x11D1, 0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00);
TLV_GUID(KSCATEGORY_RENDER, 0x65E8773E, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
// Differs from the render category in the last digit of the first field alone, so take care when
// copying either one.
TLV_GUID(KSCATEGORY_CAPTURE, 0x65E8773D, 0x8F56, 0x11D0, 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
TLV_GUID(KSCATEGORY_REALTIME, 0xEB115FFC, 0x10C8, 0x4964, 0x83, 0x1D, 0x6D, 0xCB, 0x02, 0xE6, 0xF2, 0x3F);

// Terminal and node types.
#define TLV_USB_TERMINAL_GUID(name, id)                                                                      \
    TLV_GUID(name, 0xDFF219E0 + (id), 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96)
// The terminal type is added to the first field: 0xDFF219E0 + 0x0201 = 0xDFF21BE1. The remaining
// fields are equal for all terminals made with this macro.
TLV_USB_TERMINAL_GUID(KSNODETYPE_MICROPHONE, 0x0201);
TLV_USB_TERMINAL_GUID(KSNODETYPE_DESKTOP_MICROPHONE, 0x0202);
TLV_USB_TERMINAL_GUID(KSNODETYPE_SPEAKER, 0x0301);
TLV_USB_TERMINAL_GUID(KSNODETYPE_HEADPHONES, 0x0302);
TLV_USB_TERMINAL_GUID(KSNODETYPE_COMMUNICATION_SPEAKER, 0x0306);
TLV_USB_TERMINAL_GUID(KSNODETYPE_HANDSET, 0x0401);
TLV_USB_TERMINAL_GUID(KSNODETYPE_HEADSET, 0x0402);
TLV_USB_TERMINAL_GUID(KSNODETYPE_SPEAKERPHONE_NO_ECHO_REDUCTION, 0x0403);
TLV_USB_TERMINAL_GUID(KSNODETYPE_ECHO_SUPPRESSING_SPEAKERPHONE, 0x0404);
TLV_USB_TERMINAL_GUID(KSNODETYPE_TELEPHONE, 0x0502);
TLV_USB_TERMINAL_GUID(KSNODETYPE_ANALOG_CONNECTOR, 0x0601);
TLV_USB_TERMINAL_GUID(KSNODETYPE_LINE_CONNECTOR, 0x0603);
TLV_USB_TERMINAL_GUID(KSNODETYPE_SPDIF_INTERFACE, 0x0605);
TLV_USB_TERMINAL_GUID(KSNODETYPE_CD_PLAYER, 0x0703);
TLV_USB_TERMINAL_GUID(KSNODETYPE_VIDEO_DISC_AUDIO, 0x070A);
// Not built from a terminal number like those above, so this GUID and the next are spelled out in
// full.
TLV_GUID(KSNODETYPE_HDMI_INTERFACE, 0xD1B9CC2A, 0xF519, 0x417F, 0x91, 0xC9, 0x55, 0xFA, 0x65, 0x48, 0x10,
         0x01);
TLV_GUID(KSNODETYPE_DISPLAYPORT_INTERFACE, 0xE47E4031, 0x3EA6, 0x418D, 0x8F, 0x9B, 0xB7, 0x38, 0x43, 0xCC,
         0xBA, 0x97);

TLV_GUID(KSNODETYPE_DAC, 0x507AE360, 0xC554, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_ADC, 0x4D837FE0, 0xC555, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_MUX, 0x2CEAF780, 0xC556, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_SUM, 0xDA441A60, 0xC556, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_MUTE, 0x02B223C0, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_VOLUME, 0x3A5ACC00, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_TONE, 0x7607E580, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_AGC, 0xE88C9BA0, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_LOUDNESS, 0x41887440, 0xC558, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
TLV_GUID(KSNODETYPE_DEV_SPECIFIC, 0x941C7AC0, 0xC559, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);

// Data formats.
#define TLV_WAVEFORMATEX_GUID(name, tag)                                                                     \
    TLV_GUID(name, tag, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)
TLV_GUID(KSDATAFORMAT_TYPE_AUDIO, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// The wave format tag becomes the first field of the GUID, so a tag and its subtype convert into
// each other: PCM, tag 1, has 00000001 there.
TLV_WAVEFORMATEX_GUID(KSDATAFORMAT_SUBTYPE_PCM, WAVE_FORMAT_PCM);
TLV_WAVEFORMATEX_GUID(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, WAVE_FORMAT_IEEE_FLOAT);
TLV_WAVEFORMATEX_GUID(KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL_PLUS, 0x0092);
TLV_WAVEFORMATEX_GUID(KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO, 0x0164);
// A real GUID that says no format structure follows. It is not the same as the wildcard below,
// which is GUID_NULL.
TLV_GUID(KSDATAFORMAT_SPECIFIER_NONE, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31,
         0x96);
TLV_GUID(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55,
         0x59, 0x5A);
TLV_GUID(KSDATAFORMAT_SPECIFIER_DSOUND, 0x518590A2, 0xA184, 0x11D0, 0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA,
         0xF3);

TLV_GUID(KSDATAFORMAT_SUBTYPE_ANALOG, 0x6DBA3190, 0x67BD, 0x11CF, 0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56,
         0xE4);
// All three wildcards are the same null GUID, so only the field it stands in tells what is left
// open. A zeroed data range therefore reads as open in type, subtype and specifier.
#define KSDATAFORMAT_TYPE_WILDCARD GUID_NULL
#define KSDATAFORMAT_SUBTYPE_WILDCARD GUID_NULL
#define KSDATAFORMAT_SPECIFIER_WILDCARD GUID_NULL

// Node names of the tone controls.
TLV_GUID(KSAUDFNAME_BASS, 0x185FEDE0, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
TLV_GUID(KSAUDFNAME_TREBLE, 0x185FEDE1, 0x9905, 0x11D1, 0x95, 0xA9, 0x00, 0xC0, 0x4F, 0xB9, 0x25, 0xD3);
TLV_GUID(KSAUDFNAME_MIDRANGE, 0xA2CBE478, 0xAE84, 0x49A1, 0x8B, 0x72, 0x4A, 0xD0, 0x9B, 0x78, 0xED, 0x34);

// Terminal type of old systems for pin type 16, the default pin names of the topology pins and
// the identities of the device-specific nodes.
TLV_GUID(KSNODETYPE_LEGACY_AUDIO_CONNECTOR, 0x00DFF077, 0x96E3, 0x11D2, 0xAC, 0x4C, 0x00, 0xC0, 0x4F, 0x8E,
         0xFB, 0x68);
TLV_GUID(TLV_PINNAME_SPEAKER_OUT, 0x6F69E1F9, 0x253A, 0x4335, 0xA0, 0xAA, 0x32, 0xB5, 0x40, 0xCE, 0x1A, 0x9E);
TLV_GUID(TLV_PINNAME_HEADPHONE_OUT, 0xCA525104, 0x64BD, 0x4B4C, 0xAC, 0xD1, 0x6A, 0x1A, 0x22, 0xA3, 0xE7,
         0x16);
TLV_GUID(TLV_PINNAME_SPDIF_OUT, 0x12C15946, 0xBA58, 0x42C1, 0x9F, 0x11, 0x83, 0x41, 0xE2, 0x19, 0x86, 0x22);
TLV_GUID(TLV_PINNAME_SPDIF_IN, 0x017D895C, 0x7AE7, 0x4F4D, 0xB7, 0x8C, 0xCD, 0x1F, 0xFC, 0x0C, 0xE7, 0x76);
TLV_GUID(TLV_PINNAME_HDMI, 0x387BFC03, 0xE7EF, 0x4901, 0x86, 0xE0, 0x35, 0xB7, 0xC3, 0x2B, 0x00, 0xEF);
TLV_GUID(TLV_PINNAME_DISPLAYPORT, 0x21FBB329, 0x1A4A, 0x48DA, 0xA0, 0x76, 0x23, 0x18, 0xA3, 0xC5, 0x9B, 0x26);
TLV_GUID(TLV_PINNAME_MICROPHONE_IN, 0x94FC485C, 0x83E7, 0x4326, 0x9D, 0xA3, 0x85, 0x75, 0xD3, 0x18, 0xF1,
         0x55);
TLV_GUID(TLV_PINNAME_ANALOG_CONNECTOR, 0x5F4BB488, 0xA646, 0x408A, 0x92, 0x65, 0x86, 0x47, 0xF9, 0xC3, 0x74,
         0xD4);
TLV_GUID(TLV_PINNAME_HEADSET_OUT, 0x8BF123A3, 0x306A, 0x4776, 0xA8, 0x2D, 0x93, 0x10, 0x89, 0x30, 0x1F, 0xD1);
TLV_GUID(TLV_PINNAME_STEREO_MIX, 0x8C5716E6, 0xC984, 0x492E, 0xA2, 0xFB, 0x13, 0x85, 0xF2, 0xD0, 0xF3, 0xC9);
TLV_GUID(TLV_NODENAME_LEVEL, 0xBAE3AD68, 0x0CB6, 0x4A9A, 0x94, 0xB5, 0x0B, 0xB6, 0x28, 0xC4, 0x1D, 0x7A);
TLV_GUID(TLV_NODENAME_PIN_TYPE_SELECTOR, 0x0D18F5A4, 0x5721, 0x4A07, 0x92, 0xE5, 0x84, 0x30, 0x99, 0xFA, 0x8F,
         0xDB);
TLV_GUID(TLV_NODENAME_SWITCH_18, 0xFDA49636, 0xC86D, 0x4E91, 0xA7, 0x07, 0xA1, 0x25, 0x2E, 0x3F, 0x19, 0xE6);
TLV_GUID(TLV_NODENAME_EFFECT_PARAMS, 0x561BABB8, 0xE02F, 0x4500, 0x9B, 0xEF, 0xE0, 0xBE, 0x8B, 0x7C, 0x46,
         0x30);
TLV_GUID(TLV_NODENAME_SWITCH_22, 0xDB357A6F, 0xC4B1, 0x4390, 0x8C, 0x07, 0xCB, 0xDF, 0xA9, 0xD5, 0xC0, 0x47);
TLV_GUID(TLV_NODENAME_SWITCH_23, 0xBAC99DE1, 0xD910, 0x4D46, 0xB7, 0xC3, 0x8C, 0xD7, 0xB4, 0x83, 0x2B, 0x5A);
TLV_GUID(TLV_NODENAME_SWITCH_24, 0x581622BA, 0xAC3D, 0x4A03, 0x97, 0x65, 0xE2, 0x5A, 0x65, 0x51, 0x37, 0x04);

// Standard sets of kernel streaming: pins, topology, connection state and the WaveRT pin.
TLV_GUID(KSPROPSETID_Pin, 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00);
TLV_GUID(KSPROPSETID_Topology, 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
TLV_GUID(KSPROPSETID_Connection, 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
TLV_GUID(KSPROPSETID_RtAudio, 0xA855A48C, 0x2F78, 0x4729, 0x90, 0x51, 0x19, 0x68, 0x74, 0x6B, 0x9E, 0xEF);
TLV_GUID(KSINTERFACESETID_Standard, 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00,
         0x00);
TLV_GUID(KSMEDIUMSETID_Standard, 0x4747B320, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
// This id and the medium id below are both 0, so an interface and a medium are told apart by their
// Set alone.
#define KSINTERFACE_STANDARD_STREAMING 0
#define KSMEDIUM_TYPE_ANYINSTANCE 0
#define KSPRIORITY_NORMAL 0x40000000
// The create-item name of a pin; the binary KSPIN_CONNECT and its format follow it after a '\'.
#define KSSTRING_Pin u"{146F1A80-4791-11D0-A5D6-28DB04C10000}"

// Ids start again in each set, and 0 is also the topology categories and the connection state. The
// list is not in numerical order, so look through all of it before adding an id.
#define KSPROPERTY_PIN_CINSTANCES 0
#define KSPROPERTY_PIN_CTYPES 1
#define KSPROPERTY_PIN_DATAFLOW 2
#define KSPROPERTY_PIN_DATARANGES 3
#define KSPROPERTY_PIN_DATAINTERSECTION 4
#define KSPROPERTY_PIN_COMMUNICATION 7
#define KSPROPERTY_PIN_CATEGORY 11
#define KSPROPERTY_PIN_INTERFACES 5
#define KSPROPERTY_PIN_MEDIUMS 6
#define KSPROPERTY_PIN_PHYSICALCONNECTION 10
#define KSPROPERTY_PIN_NAME 12
#define KSPROPERTY_PIN_PROPOSEDATAFORMAT 14
#define KSPROPERTY_TOPOLOGY_CATEGORIES 0
#define KSPROPERTY_TOPOLOGY_NODES 1
#define KSPROPERTY_TOPOLOGY_CONNECTIONS 2
#define KSPROPERTY_TOPOLOGY_NAME 3
#define KSPROPERTY_CONNECTION_STATE 0
// Belongs to KSPROPSETID_Audio, although it stands between ids of other sets.
#define KSPROPERTY_AUDIO_POSITION 2
#define KSPROPERTY_RTAUDIO_BUFFER 1
#define KSPROPERTY_RTAUDIO_HWLATENCY 2
#define KSPROPERTY_RTAUDIO_POSITIONREGISTER 3
#define KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION 5
#define KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT 6
#define KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT 7
#define KSPROPERTY_RTAUDIO_PACKETCOUNT 9
#define KSPROPERTY_RTAUDIO_PRESENTATION_POSITION 10
#define KSPROPERTY_RTAUDIO_GETREADPACKET 11
#define KSPROPERTY_RTAUDIO_SETWRITEPACKET 12

// Requests to kernel-streaming objects (METHOD_NEITHER: the request in Type3InputBuffer, the
// value in UserBuffer).
#define IOCTL_KS_PROPERTY 0x002F0003
#define IOCTL_KS_ENABLE_EVENT 0x002F0007
#define IOCTL_KS_DISABLE_EVENT 0x002F000B

typedef KSIDENTIFIER KSPIN_INTERFACE, KSPIN_MEDIUM;
typedef struct {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
} KSPRIORITY;
// Followed by the KSDATAFORMAT of the connection (and its attribute list).
typedef struct {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    // Null when the client streams to the pin itself rather than joining it to another pin. With
    // 8-byte handles the structure takes 72 bytes, so a format placed right behind it is 8-byte
    // aligned.
    HANDLE PinToHandle;
    KSPRIORITY Priority;
} KSPIN_CONNECT, *PKSPIN_CONNECT;

#define KSEVENTF_EVENT_HANDLE 0x00000001
typedef struct {
    // Selects the valid member of the union; KSEVENTF_EVENT_HANDLE goes with EventHandle.
    ULONG NotificationType;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        // Keeps the union at three pointer-sized words whichever member is used, 24 bytes with
        // 8-byte pointers.
        ULONG_PTR Alignment[3];
    };
} KSEVENTDATA, *PKSEVENTDATA;

typedef struct {
    KSPROPERTY Property;
    PVOID BaseAddress;
    ULONG RequestedBufferSize;
} KSRTAUDIO_BUFFER_PROPERTY;
// With 8-byte pointers this is 40 bytes, and so is the form above once padded. The length cannot
// tell them apart, so the property Id has to decide whether NotificationCount may be read.
typedef struct {
    KSPROPERTY Property;
    PVOID BaseAddress;
    ULONG RequestedBufferSize;
    // Notifications per pass through the buffer: with 2 and a buffer of 3840 bytes, one comes
    // every 1920 bytes.
    ULONG NotificationCount;
} KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION;
typedef struct {
    PVOID BufferAddress;
    // May differ from the requested size, so a client must wrap its position at this value and not
    // at the one it asked for.
    ULONG ActualBufferSize;
    BOOL CallMemoryBarrier;
} KSRTAUDIO_BUFFER;
// One request shape for registering and unregistering; the property Id separates the two.
typedef struct {
    KSPROPERTY Property;
    HANDLE NotificationEvent;
} KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY;
typedef struct {
    // A 32-bit counter that wraps to zero, so compare packet numbers by their difference and not
    // by which is larger.
    ULONG PacketNumber;
    DWORD Flags;
    ULONGLONG PerformanceCounterValue;
    BOOL MoreData;
} KSRTAUDIO_GETREADPACKET_INFO;
typedef struct {
    ULONG PacketNumber;
    DWORD Flags;
    // Counts only when Flags mark the end of the stream, where the last packet may be partly
    // filled.
    ULONG EosPacketLength;
} KSRTAUDIO_SETWRITEPACKET_INFO;

// Signal-processing modes.
TLV_GUID(KSATTRIBUTEID_AUDIOSIGNALPROCESSING_MODE, 0xE1F89EB5, 0x5F46, 0x419B, 0x96, 0x7B, 0xFF, 0x67, 0x70,
         0xB9, 0x84, 0x01);
// A value for SignalProcessingMode; the GUID before it goes into the Attribute field of the header
// and identifies the attribute as a mode.
TLV_GUID(AUDIO_SIGNALPROCESSINGMODE_DEFAULT, 0x9E90EA20, 0xB493, 0x4FD1, 0xA1, 0xA8, 0x7E, 0x13, 0x61, 0xA9,
         0x56, 0xCF);
