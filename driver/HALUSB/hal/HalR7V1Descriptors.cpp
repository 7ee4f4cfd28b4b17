// The R7V1's configuration rewrite: the chip's 509-byte configuration descriptor checked against
// its known layout and rewritten into the topology the HAL builds from (units and alternate
// settings the options leave out removed), then checked again.
#include "HalR7V1.h"

#include "Uac10Descriptors.h"

#include <cstring>

using namespace halconfig;

namespace {

// Ties this file's pool allocations to the chip's tag; the work buffer has to be freed under the
// same tag it was allocated with.
constexpr ULONG kR7V1HalTag = kR7V1Tag;

// ---- the source layout ----

// Byte offsets of the blocks the rewrite copies.
enum : ULONG {
    kAtHeader = 18,
    kAtPlaybackInput = 28,
    kAtMicInput = 40,
    kAtMicRecording = 52,
    kAtMicThrough = 62,
    kAtMixer = 72,
    kAtPlaybackFeature = 97,
    kAtPlaybackOutput = 113,
    kAtStereoMix = 122,
    kAtRecordingOutput = 135,
    kAtSelector = 144,
    kAtLineInput = 154,
    kAtLineRecording = 166,
    kAtLineThrough = 176,
    kAtSpdifInput = 186,
    kAtStereoMixRecording = 198,
    kAtSpdifFeature = 208,
    kAtPlaybackStreaming = 218,
    kAtPlaybackBlocks = 227,
    kAtRateBlock = 411,
    kAtRecordingStreaming = 454,
};
// One playback block is 9 bytes interface + 7 general + 14 format with two rates + 9 endpoint + 7
// class endpoint = 46. Four of them fill 227 to 411, where the one-rate block follows with 43, its
// format descriptor being one 3-byte rate shorter.
constexpr ULONG kPlaybackBlockBytes = 46;
constexpr ULONG kRateBlockBytes = 43;
constexpr ULONG kRecordingStreamingBytes = 55;
// Channel counts in the order the blocks have in the descriptor, 8 first. The blockOptions array
// in RewriteConfiguration has to keep the same order, since both are indexed by block number.
constexpr UCHAR kPlaybackBlockChannels[4] = {8, 2, 4, 6};

// One class-specific audio-control descriptor of the layout: where, how long, its subtype and,
// where the rewrite or the unit classes rely on it, its id.
struct LayoutEntry {
    ULONG offset;
    UCHAR length;
    UCHAR subtype;
    SHORT id; // -1: any
};
// The lengths add up to 200 bytes, the span from the header at 18 to the playback interface at
// 218. The rewrite writes ids 1, 2, 8, 9, 11, 15 and 16 as plain numbers, so a change here has to
// be made there too.
constexpr LayoutEntry kControlLayout[] = {
    {kAtHeader, 10, kUacHeader, -1},
    {kAtPlaybackInput, 12, kUacInputTerminal, 1},
    {kAtMicInput, 12, kUacInputTerminal, -1},
    {kAtMicRecording, 10, kUacFeatureUnit, 8},
    {kAtMicThrough, 10, kUacFeatureUnit, 9},
    {kAtMixer, 25, kUacMixerUnit, -1},
    {kAtPlaybackFeature, 16, kUacFeatureUnit, 13},
    {kAtPlaybackOutput, 9, kUacOutputTerminal, 3},
    {kAtStereoMix, 13, kUacMixerUnit, -1},
    {kAtRecordingOutput, 9, kUacOutputTerminal, -1},
    {kAtSelector, 10, kUacSelectorUnit, -1},
    {kAtLineInput, 12, kUacInputTerminal, -1},
    {kAtLineRecording, 10, kUacFeatureUnit, 15},
    {kAtLineThrough, 10, kUacFeatureUnit, 11},
    {kAtSpdifInput, 12, kUacInputTerminal, -1},
    {kAtStereoMixRecording, 10, kUacFeatureUnit, 2},
    {kAtSpdifFeature, 10, kUacFeatureUnit, 16},
};

// An alternate-setting block: interface, general, format with the rates, endpoint, its class
// endpoint descriptor.
bool IsStreamingBlock(const UCHAR* b, UCHAR rates, UCHAR channels) {
    // Two rates give a 14-byte format descriptor, one rate 11. The endpoint is located from this
    // computed length, not from the length byte in the descriptor, which is merely compared with
    // it, so a wrong byte cannot move the later reads.
    const UCHAR formatLength = static_cast<UCHAR>(8 + 3 * rates);
    const UCHAR* general = b + 9;
    const UCHAR* format = general + 7;
    const UCHAR* endpoint = format + formatLength;
    const UCHAR* classEndpoint = endpoint + 9;
    return b[0] == 9 && b[1] == USB_INTERFACE_DESCRIPTOR_TYPE && b[5] == 1 && b[6] == 2 && general[0] == 7 &&
           general[1] == kCsInterface && general[2] == 1 && format[0] == formatLength && format[1] == kCsInterface &&
           format[2] == 2 && format[3] == 1 && format[7] == rates && (channels == 0 || format[4] == channels) &&
           endpoint[0] == 9 && endpoint[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && classEndpoint[0] == 7 &&
           classEndpoint[1] == 0x25;
}

bool IsInterface(const UCHAR* d, UCHAR subclass, UCHAR alternate) {
    return d[0] == 9 && d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[3] == alternate && d[5] == 1 && d[6] == subclass;
}

void PutWord(PUCHAR at, ULONG value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}

// Appends source bytes to the work buffer.
class Writer {
public:
    Writer(PUCHAR buffer, ULONG capacity) : m_Buffer(buffer), m_Capacity(capacity) {}
    // Returns the address of the copy so that the caller can patch it while the source keeps its
    // bytes. m_Length never exceeds m_Capacity, so the subtraction cannot wrap. One refused append
    // makes the later ones fail too, which lets the rewrite test Failed() once at its end.
    PUCHAR Append(const UCHAR* source, ULONG bytes) {
        if (m_Failed || bytes > m_Capacity - m_Length) {
            m_Failed = true;
            return nullptr;
        }
        PUCHAR at = m_Buffer + m_Length;
        std::memcpy(at, source, bytes);
        m_Length += bytes;
        return at;
    }
    ULONG Length() const { return m_Length; }
    bool Failed() const { return m_Failed; }

private:
    PUCHAR m_Buffer;
    ULONG m_Capacity;
    ULONG m_Length = 0;
    bool m_Failed = false;
};

} // namespace

bool CHalR7V1::HasSourceLayout(const UCHAR* d, ULONG bytes) const {
    auto refuse = [](ULONG offset, const char* what) {
        DbgPrint("CHalR7V1::RewriteConfiguration: not the R7V1 layout at offset %u (%s); the device is not "
                 "started\n",
                 offset, what);
        return false;
    };
    if (bytes < kSourceLayoutBytes || d[0] != 9 || d[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
        uac10::Word(d, 2) != kSourceLayoutBytes) {
        return refuse(0, "the configuration is not 509 bytes long");
    }
    if (!IsInterface(d + 9, 1, 0)) {
        return refuse(9, "no audio-control interface");
    }
    for (const LayoutEntry& e : kControlLayout) {
        const UCHAR* at = d + e.offset;
        if (at[0] != e.length || at[1] != kCsInterface || at[2] != e.subtype || (e.id >= 0 && at[3] != e.id)) {
            return refuse(e.offset, uac10::SubtypeName(e.subtype));
        }
    }
    if (uac10::Word(d, kAtHeader + 5) != kAtPlaybackStreaming - kAtHeader) {
        return refuse(kAtHeader, "the header's total length");
    }
    if (!IsInterface(d + kAtPlaybackStreaming, 2, 0)) {
        return refuse(kAtPlaybackStreaming, "no playback streaming interface");
    }
    for (ULONG i = 0; i < 4; ++i) {
        const ULONG at = kAtPlaybackBlocks + i * kPlaybackBlockBytes;
        if (!IsStreamingBlock(d + at, 2, kPlaybackBlockChannels[i])) {
            return refuse(at, "a playback alternate setting");
        }
    }
    if (!IsStreamingBlock(d + kAtRateBlock, 1, 0)) {
        return refuse(kAtRateBlock, "the one-rate playback alternate setting");
    }
    if (!IsInterface(d + kAtRecordingStreaming, 2, 0) || !IsStreamingBlock(d + kAtRecordingStreaming + 9, 2, 0)) {
        return refuse(kAtRecordingStreaming, "the recording streaming interface");
    }
    return true;
}

bool CHalR7V1::CheckRewritten(const UCHAR* d, ULONG bytes) const {
    auto refuse = [](ULONG offset, const char* what) {
        DbgPrint("CHalR7V1::RewriteConfiguration: the rewritten configuration is broken at offset %u (%s)\n",
                 offset, what);
        return false;
    };
    if (bytes < 9 || uac10::Word(d, 2) != bytes) {
        return refuse(0, "wTotalLength");
    }
    // Steps from descriptor to descriptor by bLength. A length of 0 would stall the walk and one
    // past the remaining bytes would leave the block, so the walk passes only if the last
    // descriptor ends exactly at the total.
    ULONG at = 0;
    while (at < bytes) {
        if (bytes - at < 2 || d[at] < 2 || d[at] > bytes - at) {
            return refuse(at, "bLength");
        }
        at += d[at];
    }
    // The audio-control block: the header's total covers it, every descriptor passes its checks.
    const ULONG header = kAtHeader;
    const ULONG total = uac10::Word(d, header + 5);
    if (d[header + 1] != kCsInterface || d[header + 2] != kUacHeader || header + total > bytes) {
        return refuse(header, "the header's total length");
    }
    // Adds up the class-specific descriptors present from the header on. The sum has to equal the
    // header's own total, which ties the count kept during the rewrite to the bytes written.
    ULONG end = header;
    while (end < bytes && d[end + 1] == kCsInterface) {
        if (!NT_SUCCESS(uac10::CheckDescriptor(d + end, bytes - end))) {
            return refuse(end, uac10::SubtypeName(d[end + 2]));
        }
        end += d[end];
    }
    if (end - header != total) {
        return refuse(header, "the header's total length");
    }
    return true;
}

// Builds the new layout in a work buffer and copies it back only after CheckRewritten accepts it,
// so a failure leaves the descriptor unchanged. The implied options are stored in m_Options before
// the layout is tested and stay set whatever the result.
NTSTATUS CHalR7V1::RewriteConfiguration(PUSB_CONFIGURATION_DESCRIPTOR configuration) {
    PAGED_CODE();
    if (configuration == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Implied options.
    if (Set(DisableMicInTerminal)) {
        for (Option o : {DisableStereoMixRecUnit, DisableMicInAAUnit, DisableMicInRecUnit}) {
            m_Options[o] = m_Options[DisableMicInTerminal];
        }
    }
    if (Set(DisableLineInTerminal)) {
        for (Option o : {DisableStereoMixRecUnit, DisableLineInRecUnit, DisableLineInAAUnit}) {
            m_Options[o] = m_Options[DisableLineInTerminal];
        }
    }
    // The stereo mix takes both through paths, so losing either one removes it. Setting the option
    // here keeps the later tests for the mix itself and for its recording unit 2 in agreement.
    if (Set(DisableMicInAAUnit) || Set(DisableLineInAAUnit)) {
        m_Options[DisableStereoMixRecUnit] = 1;
    }
    const PUCHAR source = reinterpret_cast<PUCHAR>(configuration);
    const ULONG sourceBytes = configuration->wTotalLength;
    if (!HasSourceLayout(source, sourceBytes)) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    auto* work = static_cast<PUCHAR>(AllocateZeroedPool(PagedPool, kWorkBufferBytes, kR7V1HalTag));
    if (work == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (Set(Disable8ChOutSupported) && Set(Disable6ChOutSupported)) {
        DbgPrint("CHalR7V1::RewriteConfiguration: neither 8 nor 6 playback channels are left\n");
        ExFreePoolWithTag(work, kR7V1HalTag);
        return STATUS_UNSUCCESSFUL;
    }
    const bool eight = !Set(Disable8ChOutSupported);
    const bool micThrough = !Set(DisableMicInAAUnit);
    const bool lineThrough = !Set(DisableLineInAAUnit);
    // The recording sources in their order.
    UCHAR sources[4] = {};
    // The ids are those of the recording feature units: 8 microphone, 15 line, 16 S/PDIF, 2 stereo
    // mix. They become the selector's pins in this order, or the recording output's direct source
    // when one is left.
    ULONG sourceCount = 0;
    if (!Set(DisableMicInRecUnit)) {
        sources[sourceCount++] = 8;
    }
    if (!Set(DisableLineInRecUnit)) {
        sources[sourceCount++] = 15;
    }
    if (!Set(DisableSpdifInTerminal)) {
        sources[sourceCount++] = 16;
    }
    if (!Set(DisableStereoMixRecUnit)) {
        sources[sourceCount++] = 2;
    }
    // Without a recording source the recording output would name a unit that is gone: the
    // recording path goes as it does without input terminals.
    const bool noInputs =
        (Set(DisableMicInTerminal) && Set(DisableLineInTerminal) && Set(DisableSpdifInTerminal)) || sourceCount == 0;

    Writer out(work, kWorkBufferBytes);
    out.Append(source, kAtPlaybackInput);
    ULONG controlBytes = 0; // entries 1-16 as appended
    auto control = [&](ULONG offset, ULONG bytes) {
        PUCHAR at = out.Append(source + offset, bytes);
        controlBytes += at != nullptr ? bytes : 0;
        return at;
    };
    if (PUCHAR input = control(kAtPlaybackInput, 12); input != nullptr && !eight) {
        input[7] = 6;
        PutWord(input + 8, 0x003F);
    }
    if (!Set(DisableMicInTerminal)) {
        control(kAtMicInput, 12);
    }
    if (!Set(DisableMicInRecUnit)) {
        control(kAtMicRecording, 10);
    }
    if (micThrough) {
        control(kAtMicThrough, 10);
    }
    if (micThrough || lineThrough) {
        const UCHAR n = eight ? 8 : 6;
        const UCHAR pins = static_cast<UCHAR>(1 + (micThrough ? 1 : 0) + (lineThrough ? 1 : 0));
        // m counts the mixer's input channels, the playback's n plus two for each through path,
        // and bmControls needs one bit per input and output pair, rounded up to bytes. With 8
        // channels and both paths, 12 x 8 = 96 bits are 12 bytes and the length is 10 + 3 + 12 =
        // 25, as in the source. With 6 channels and one path, 8 x 6 = 48 bits are 6 bytes and the
        // length is 18.
        const ULONG m = n + 2u * (pins - 1);
        const UCHAR controls = static_cast<UCHAR>((m * n + 7) / 8);
        UCHAR mixer[32] = {};
        std::memcpy(mixer, source + kAtMixer, 4);
        mixer[0] = static_cast<UCHAR>(10 + pins + controls);
        mixer[4] = pins;
        ULONG at = 5;
        mixer[at++] = 1;
        if (micThrough) {
            mixer[at++] = 9;
        }
        if (lineThrough) {
            mixer[at++] = 11;
        }
        mixer[at++] = n;
        PutWord(mixer + at, n == 8 ? 0x063F : 0x003F);
        at += 2;
        mixer[at++] = 0; // iChannelNames; bmControls and iMixer stay 0
        PUCHAR placed = out.Append(mixer, mixer[0]);
        controlBytes += placed != nullptr ? mixer[0] : 0;
    }
    // Without a through path there is no mixer, so the unit's source becomes playback terminal 1.
    // For 6 channels two of the per-channel control bytes go, 16 - 2 = 14, and byte 13, which held
    // a channel's controls, is now the string index and must be 0.
    if (PUCHAR feature = control(kAtPlaybackFeature, eight ? 16 : 14); feature != nullptr) {
        if (!micThrough && !lineThrough) {
            feature[4] = 1;
        }
        if (!eight) {
            feature[0] = 14;
            feature[13] = 0;
        }
    }
    out.Append(source + kAtPlaybackOutput, 9); // counted in the header's 19 below
    if (!Set(DisableStereoMixRecUnit) && micThrough && lineThrough) {
        control(kAtStereoMix, 13);
    }
    if (!noInputs) {
        if (PUCHAR output = control(kAtRecordingOutput, 9); output != nullptr && sourceCount < 2) {
            // The one source left, the stereo mix included.
            output[7] = sources[0];
        }
    }
    // The selector takes 6 bytes plus one per pin: 3 sources give 9 bytes, 4 give the source's 10.
    // A single source needs none, since the recording output then names that unit directly.
    if (sourceCount >= 2) {
        UCHAR selector[10] = {};
        std::memcpy(selector, source + kAtSelector, 4);
        selector[0] = static_cast<UCHAR>(6 + sourceCount);
        selector[4] = static_cast<UCHAR>(sourceCount);
        std::memcpy(selector + 5, sources, sourceCount);
        PUCHAR placed = out.Append(selector, selector[0]);
        controlBytes += placed != nullptr ? selector[0] : 0;
    }
    if (!Set(DisableLineInTerminal)) {
        control(kAtLineInput, 12);
    }
    if (!Set(DisableLineInRecUnit)) {
        control(kAtLineRecording, 10);
    }
    if (lineThrough) {
        control(kAtLineThrough, 10);
    }
    if (!Set(DisableSpdifInTerminal)) {
        control(kAtSpdifInput, 12);
    }
    if (!Set(DisableStereoMixRecUnit)) {
        control(kAtStereoMixRecording, 10);
    }
    if (!Set(DisableSpdifInTerminal)) {
        control(kAtSpdifFeature, 10);
    }
    const ULONG streamingStart = out.Length();
    out.Append(source + kAtPlaybackStreaming, 9);
    const Option blockOptions[4] = {Disable8ChOutSupported, Disable2ChOutSupported, Disable4ChOutSupported,
                                    Disable6ChOutSupported};
    // The blocks are copied unchanged, alternate numbers included, so a block left out makes a gap
    // in the numbering. The chip still knows its settings by these numbers.
    for (ULONG i = 0; i < 4; ++i) {
        if (!Set(blockOptions[i])) {
            out.Append(source + kAtPlaybackBlocks + i * kPlaybackBlockBytes, kPlaybackBlockBytes);
        }
    }
    // The rate lies 9 interface + 7 general + 8 format bytes into the block, at 24, and is stored
    // low byte first: 0x017700 is 96000.
    if (PUCHAR block = out.Append(source + kAtRateBlock, kRateBlockBytes); block != nullptr) {
        block[24] = 0x00; // 96000 Hz
        block[25] = 0x77;
        block[26] = 0x01;
    }
    if (!noInputs) {
        out.Append(source + kAtRecordingStreaming, kRecordingStreamingBytes);
    }
    // 19 is the 10-byte header plus the 9-byte playback output, which both bypass the control
    // lambda. With nothing switched off controlBytes is 181 and the total is 200 again.
    const ULONG headerTotal = 19 + controlBytes;
    const ULONG total = out.Length();
    NTSTATUS status = STATUS_SUCCESS;
    // The result goes back into the source's memory, so it may not be longer. The last test
    // compares the counted bytes with the appended ones: 18 + 200 + 291 = 509 for the full layout.
    if (out.Failed() || total > sourceBytes || 18 + headerTotal + (total - streamingStart) != total) {
        DbgPrint("CHalR7V1::RewriteConfiguration: the rewritten layout does not fit the descriptor\n");
        status = STATUS_UNSUCCESSFUL;
    } else {
        PutWord(work + kAtHeader + 5, headerTotal);
        PutWord(work + 2, total);
        if (!CheckRewritten(work, total)) {
            status = STATUS_DEVICE_CONFIGURATION_ERROR;
        }
    }
    if (NT_SUCCESS(status)) {
        std::memcpy(source, work, total);
    }
    ExFreePoolWithTag(work, kR7V1HalTag);
    return status;
}
