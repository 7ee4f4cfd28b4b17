// The chip HALs' traits: one record per HAL of what its topology builders change against the
// generic ones (which unit class and initialisation each descriptor becomes, the render channel
// count the output terminals set, the stream classes, the render formats offered), and the
// builders that read it. The HALs call them from their CreateUsbUnit, NewStream, ShapeStreamFormat
// and BuildStreams (HalChipBase.h).
#pragma once

#include "HalUAC10.h"
#include "UacUnit.h"

#include <span>

class CUSBStreamBase;

// What a chip unit maker gets: the checked descriptor, the unit's index and audio-control
// interface, the HAL (also as its IDeviceCommon and device unknown) and the pool tag.
struct ChipUnitArgs {
    const UCHAR* descriptor;
    ULONG index;
    UCHAR controlInterface;
    ULONG tag;
    PUNKNOWN device;
    PDEVICECOMMON common;
    CUACUnit** unit;
    CHalUAC10* hal;
};
// Makes one unit of its class with its initialisation; code and flag are an output row's.
using ChipUnitMaker = NTSTATUS (*)(const ChipUnitArgs& args, ULONG code, ULONG flag);

// One output terminal type the chip makes its own: the maker with the terminal code and flag, and
// the render channel count meeting it sets (0: unchanged), whether or not the terminal is made.
struct ChipOutputRow {
    USHORT type;
    ChipUnitMaker make;
    ULONG code, flag;
    ULONG renderChannels;
};

// A terminal or feature unit the chip makes by its id.
struct ChipUnitRow {
    UCHAR id;
    ChipUnitMaker make;
};

// How many channels the render formats offer.
enum class ChipRenderChannels {
    Descriptor,     // the class builder's: the setting's own channels
    HalCount,       // the HAL's render channel count, set by the output terminals met (or the HAL)
    StereoAndEight, // bNrChannels; a stereo setting also offers the 8-channel form of each format,
                    // whose surround units fold to the device's two channels
};

// Makes an uninitialised stream of the class for the HAL (one reference is taken by the caller).
using ChipStreamMaker = CUSBStreamBase* (*)(ULONG tag, UCHAR interfaceNumber, ULONG terminalNode, CHalUAC10* hal);

// A null maker or empty row list is the class builder's unit or stream.
struct ChipTraits {
    ULONG unitTag = 0;
    ULONG streamTag = 0;
    ChipUnitMaker input = nullptr;      // every input terminal but a microphone with its own maker
    ChipUnitMaker microphone = nullptr; // input terminal 0x0201
    // Output terminals: first by bTerminalID, then by terminal type.
    std::span<const ChipUnitRow> outputTerminals = {};
    std::span<const ChipOutputRow> outputs = {};
    // An output terminal type without a row: generic, or refused (USB streaming stays generic).
    bool refusesOtherOutputs = false;
    ChipUnitMaker otherOutput = nullptr; // made for a type without a row
    ChipUnitMaker selector = nullptr;
    std::span<const ChipUnitRow> features = {}; // by bUnitID
    ChipUnitMaker feature = nullptr;       // any other feature unit
    // Render: the class for 8 render channels and for any other count; capture.
    ChipStreamMaker eightChannelRender = nullptr;
    ChipStreamMaker render = nullptr;
    ChipStreamMaker capture = nullptr;
    ULONG renderMsPerUrb = 0; // 0: the stream's default
    ChipRenderChannels renderChannels = ChipRenderChannels::Descriptor;
    bool sampleSizeOverride = false; // the HAL's override replaces the render sample size
};

// The class builder's unit of a checked descriptor (UacLayout::createUnit).
using UacUnitMaker = NTSTATUS (*)(const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal, CUACUnit** unit,
                                  LONG controlInterface);

// The unit of one checked descriptor, made as the chip's traits say (else by the class builder's
// maker), with the caller's one reference. renderChannels (null for HALs without a count) takes
// the count an output row sets. An output terminal of a type the chip refuses:
// STATUS_UNSUCCESSFUL.
NTSTATUS CreateChipUsbUnit(const ChipTraits& traits, CHalUAC10* hal, UacUnitMaker generic, const UCHAR* descriptor,
                           CUACUnit** unit, UCHAR controlInterface, PULONG renderChannels);

// The initialised stream of a streaming interface (the caller's one reference): the 8-channel
// render class for 8 render channels, the other one else; the traits' ms per URB on render.
NTSTATUS NewChipStream(const ChipTraits& traits, CHalUAC10* hal, ULONG engineType, UCHAR interfaceNumber,
                       ULONG terminalNode, ULONG renderChannels, CUSBStreamBase** stream);

// A render format template of the chips: the render channel count in place of bNrChannels (its
// mask and block size follow); a sample size above 0 replaces the descriptor's.
void ShapeChipRenderFormat(ULONG renderChannels, ULONG sampleBits, WAVEFORMATEXTENSIBLE& format);

// After the streams are built, for the StereoAndEight rule: every render engine's 2-channel format
// on a setting that carries two channels is offered again in its 8-channel form, on the same
// setting, after all the 2-channel ones.
NTSTATUS OfferChipRenderForms(const ChipTraits& traits, CHalUAC10* hal);

// The makers of the chips' unit classes.
template <typename Unit> NTSTATUS MakeMicrophone(const ChipUnitArgs& a, ULONG, ULONG) {
    return MakeUacUnit<Unit>(a.tag, a.index, a.controlInterface, a.unit, [&](Unit* u) {
        return u->InitWithConnectorType7(a.descriptor, a.device, a.common);
    });
}
template <typename Unit> NTSTATUS MakeJackOutput(const ChipUnitArgs& a, ULONG, ULONG flag) {
    return MakeUacUnit<Unit>(a.tag, a.index, a.controlInterface, a.unit, [&](Unit* u) {
        return u->InitWithJackFlags(a.descriptor, a.device, a.common, 0, flag);
    });
}
template <typename Unit> NTSTATUS MakeCodedOutput(const ChipUnitArgs& a, ULONG code, ULONG flag) {
    return MakeUacUnit<Unit>(a.tag, a.index, a.controlInterface, a.unit, [&](Unit* u) {
        return u->InitWithTerminalCodeAndFlag(a.descriptor, a.device, a.common, code, flag);
    });
}
template <typename Unit> NTSTATUS MakeCodedOutput20(const ChipUnitArgs& a, ULONG code, ULONG) {
    return MakeUacUnit<Unit>(a.tag, a.index, a.controlInterface, a.unit, [&](Unit* u) {
        return u->InitWithTerminalCode(a.descriptor, a.device, a.common, code);
    });
}
template <typename Unit> NTSTATUS MakeFromDescriptor(const ChipUnitArgs& a, ULONG, ULONG) {
    return MakeUacUnit<Unit>(a.tag, a.index, a.controlInterface, a.unit, [&](Unit* u) {
        return u->InitFromDescriptor(a.descriptor, a.device, a.common);
    });
}

template <typename Stream>
CUSBStreamBase* MakeChipStream(ULONG tag, UCHAR interfaceNumber, ULONG terminalNode, CHalUAC10*) {
    return new (NonPagedPoolNx, tag) Stream(nullptr, interfaceNumber, terminalNode);
}
