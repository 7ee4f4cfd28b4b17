/*
 * Implements the feature, selector and jack output units of a chip whose registers are written
 * through IR7V1Chip, together with their nodes. Feature units convert levels between the device's
 * codes and the driver's scale of 65536 per dB, by table or by factor. Nodes that offer
 * ISoftwareProcessing mute or scale the samples themselves. The jack output keeps one current pin
 * type that selects the routing registers, and the selector maps input numbers to device codes.
 * InitFromDescriptor has to run before CreateNodes, which works from what it stored.
 */
#include "R7V1Units.h"

#include "FloatingPointBracket.h"
#include "SettingsRegistry.h"
#include "Uac10Descriptors.h"
#include "Uac10Units.h"
#include "UsbDeviceIo.h"
#include "ipps.h"

#include <cstring>

namespace {

constexpr ULONG kPinTypeSpeaker = 1;
constexpr ULONG kPinTypeHeadphones = 2;
constexpr ULONG kPinTypeSpdif = 3;
constexpr ULONG kSpdifInput = 3;
// 10 ^ (level / 65536 / 20) = 10 ^ (level / 1310720).
constexpr float kLevelPerDecade = 1310720.0f;
constexpr LONG kRangeResolutionTable = 16384;   // 0.25 dB
constexpr LONG kRangeResolutionScaled = 0x18000; // 1.5 dB

const WCHAR kNeedMuteLed[] = u"NeedMuteLED";
const WCHAR kReverseMuteLed[] = u"ReverseMuteLED";
const WCHAR kSetJackConnect[] = u"SetJackConnect";

template <typename T> NTSTATUS Answer(T* iface, PVOID* object, CUnknown* owner) {
    *object = iface;
    // The caller receives its own reference, counted on the object that implements the interface.
    owner->NonDelegatingAddRef();
    return STATUS_SUCCESS;
}

// A null format counts as not PCM. For the processing code below, PCM means that data is a table
// of float channel pointers; anything else is treated as one interleaved byte block.
bool IsPcm(const WAVEFORMATEXTENSIBLE* format) {
    return format != nullptr && EffectiveFormatTag(*format) == WAVE_FORMAT_PCM;
}

// Header bytes of a class-specific descriptor of the subtype, and its own lengths.
NTSTATUS CheckHeader(const UCHAR* descriptor, UCHAR subtype, PUNKNOWN device, PDEVICECOMMON hal) {
    // The null tests stand first because the later terms read the descriptor. Callers use hal
    // without another test once this has succeeded.
    if (descriptor == nullptr || device == nullptr || hal == nullptr || descriptor[uac10::kType] != kCsInterface ||
        descriptor[uac10::kSubtype] != subtype) {
        return STATUS_INVALID_PARAMETER;
    }
    return uac10::CheckDescriptor(descriptor, descriptor[uac10::kLength]);
}

} // namespace

// Gives null for a HAL that does not implement the chip interface. Users of the result must allow
// for that: the mute LED and the routing are then skipped, and the chip switch refuses to be set.
IR7V1Chip* R7V1ChipOf(PDEVICECOMMON hal) {
    return hal != nullptr ? dynamic_cast<IR7V1Chip*>(hal) : nullptr;
}

// Device codes against levels in 1/256 dB. Both columns must stay in descending order, because the
// searches below stop at the first row that fits.
const R7V1VolumeStep kR7V1VolumeTable[kR7V1VolumeSteps] = {
    {0, 0},         {0, 0},         {-62, -256},    {-128, -512},   {-192, -768},   {-263, -1024},
    {-331, -1280},  {-402, -1536},  {-477, -1792},  {-556, -2048},  {-638, -2304},  {-717, -2560},
    {-804, -2816},  {-894, -3072},  {-989, -3328},  {-1088, -3584}, {-1188, -3840}, {-1298, -4096},
    {-1411, -4352}, {-1529, -4608}, {-1657, -4864}, {-1785, -5120}, {-1920, -5376}, {-2082, -5632},
    {-2240, -5888}, {-2420, -6144}, {-2612, -6400}, {-2816, -6656}, {-3072, -6912}, {-3303, -7168},
    {-3584, -7424}, {-3917, -7680}, {-4301, -7936}, {-4788, -8192}, {-5402, -8448}, {-6221, -8704},
    {-7578, -8960}, {-8500, -9216}, {-8832, -9728}, {-32768, -9728},
};

LONG R7V1CodeToLevel(USHORT code) {
    if (code == kUacVolumeSilence) {
        return kLevelSilence;
    }
    const SHORT v = static_cast<SHORT>(code);
    // Stays in force if no row matches, so such a code is returned as its own level.
    SHORT result = v;
    for (ULONG k = 2; k < kR7V1VolumeSteps; ++k) {
        // The first row below the code ends the search and the row before it counts: -100 lies
        // above -128, so it takes the row of -62 and becomes level -256, that is -65536 or -1 dB.
        // A positive code ends at once with level 0.
        if (v > kR7V1VolumeTable[k].code) {
            result = kR7V1VolumeTable[k - 1].level;
            break;
        }
    }
    return LONG(result) * 256;
}

// The reverse of R7V1CodeToLevel. A level between two rows takes the louder one: -300 lies between
// -256 and -512 and gives code -62, while exactly -512 gives -128.
USHORT R7V1LevelToCode(LONG level) {
    if (level == kLevelSilence) {
        return kUacVolumeSilence;
    }
    LONG shifted = level >> 8;
    // Keeps the value within 16 bits before the cast; without the limit a large level could change
    // its sign.
    shifted = shifted > 0x7FFF ? 0x7FFF : (shifted < -0x7FFF ? -0x7FFF : shifted);
    const SHORT v = static_cast<SHORT>(shifted);
    for (ULONG i = 0; i + 1 < kR7V1VolumeSteps; ++i) {
        if (v > kR7V1VolumeTable[i + 1].level) {
            return static_cast<USHORT>(kR7V1VolumeTable[i].code);
        }
        if (v == kR7V1VolumeTable[i + 1].level) {
            return static_cast<USHORT>(kR7V1VolumeTable[i + 1].code);
        }
    }
    // Reached for levels below the last row, which go out as the shifted value itself.
    return static_cast<USHORT>(v);
}

// ---- feature unit base ----

NTSTATUS CR7V1FeatureUnitBase::StrictChannel(ULONG selector, ULONG channel, PULONG number) {
    return StrictChannelNumber(selector, channel, true, number);
}

NTSTATUS CR7V1FeatureUnitBase::ControlRequest(bool in, UCHAR request, ULONG selector, ULONG channelNumber,
                                              PVOID data, ULONG length) {
    // The control selector goes in the high byte and the channel in the low byte, as the audio
    // class lays out wValue: selector 2 on channel 1 gives 0x0201.
    const USHORT value = static_cast<USHORT>((selector & 0xFF) << 8 | (channelNumber & 0xFF));
    return SendRequest(URB_FUNCTION_CLASS_INTERFACE, in, request, value, data, length, in ? length : 0);
}

ULONG CR7V1FeatureUnitBase::FirstChannelWith(ULONG selector) const {
    const ULONG channels = uac10::FeatureChannelCount(m_pDescriptor);
    // The search starts at 1 and so skips the master channel; the result 0, the master's number,
    // means that no single channel has the control.
    for (ULONG c = 1; c <= channels; ++c) {
        if ((uac10::FeatureControls(m_pDescriptor, c) & UacControlMask(selector)) != 0) {
            return c;
        }
    }
    return 0;
}

// ---- unit 13 ----

NTSTATUS CR7V1MuteLedFeatureUnit::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    NTSTATUS status = CheckHeader(descriptor, kUacFeatureUnit, device, hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Both members are needed by later calls: ReadClassSpecific reads the settings through the
    // device object, and SetValue drives the LED through the HAL.
    m_pHal = R7V1ChipOf(hal);
    m_pDeviceObject = hal->GetDeviceObject();
    return InitFromDescriptorAs(kUacFeatureUnit, descriptor, device, hal);
}

NTSTATUS CR7V1MuteLedFeatureUnit::ReadClassSpecific() {
    // Read into a whole DWORD: the INI import stores a number in four bytes, a one-byte buffer
    // would refuse it. The low byte is the option.
    ULONG need = 0;
    ULONG reverse = 0;
    // The results are ignored; both words start at 0, so a setting that is not filled in leaves
    // the LED unused and not reversed.
    AccessSetting(m_pDeviceObject, kSettingRead, &need, sizeof(need), kNeedMuteLed);
    AccessSetting(m_pDeviceObject, kSettingRead, &reverse, sizeof(reverse), kReverseMuteLed);
    m_bNeedMuteLed = static_cast<UCHAR>(need);
    m_bReverseMuteLed = static_cast<UCHAR>(reverse);
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1MuteLedFeatureUnit::SetValue(ULONG selector, ULONG channel, UCHAR value) {
    const NTSTATUS status = CUACFeatureUnit::SetValue(selector, channel, value);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Runs after the device has taken the value, so the LED never shows a refused mute. An error
    // of the register write does not fail the mute.
    if (m_bNeedMuteLed != 0 && m_pHal != nullptr) {
        // Just the value 1 reverses the LED: it is then lit for value 0. Lit sets both bits of
        // mask 0x30, unlit sets 0x10 and clears 0x20.
        const bool lit = m_bReverseMuteLed == 1 ? value == 0 : value != 0;
        m_pHal->UpdateChipRegister(1, lit ? 0x30 : 0x10, 0x30);
    }
    return status;
}

// Reads the device's raw range and converts both ends by the volume table, so that the range is in
// the same levels as R7V1CodeToLevel gives.
NTSTATUS CR7V1MuteLedFeatureUnit::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    if (m_pDescriptor == nullptr || m_pDescriptor[uac10::kSubtype] != kUacFeatureUnit || maximum == nullptr ||
        minimum == nullptr || resolution == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    USHORT words[3] = {};
    status = ReadRange(selector, 1, 2, words);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const SHORT values[3] = {static_cast<SHORT>(words[0]), static_cast<SHORT>(words[1]), static_cast<SHORT>(words[2])};
    SHORT max = values[0];
    SHORT min = values[1];
    // The maximum takes the louder neighbouring row: a raw -100 ends at i = 2 and gives -256. The
    // bound 38 keeps i + 1 on the table's last row.
    for (ULONG i = 1; i <= 38; ++i) {
        if (values[0] > kR7V1VolumeTable[i + 1].code) {
            max = kR7V1VolumeTable[i].level;
            break;
        }
    }
    for (ULONG i = 1; i <= 38; ++i) {
        // The minimum takes the quieter row instead, so the reported range does not cut off the
        // device's lowest step: a raw -100 gives -512.
        if (values[1] > kR7V1VolumeTable[i + 1].code) {
            min = kR7V1VolumeTable[i + 1].level;
            break;
        }
    }
    *maximum = LONG(max) * 256;
    *minimum = LONG(min) * 256;
    *resolution = kRangeResolutionTable;
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1MuteLedFeatureUnit::CreateNodes(PDEVICECOMMON hal) {
    return CreateMuteAndVolume<CR7V1SpdifMuteNode, CR7V1SpdifVolumeNode>(hal);
}

// ---- scales A and C ----

template <R7V1Scale Scale> LONG CR7V1ScaledFeatureUnit<Scale>::FromDevice(LONG v) {
    if (v >= 0) {
        return v * 3;
    }
    return Scale == R7V1Scale::A ? (v * 3) / 2 : (v * 3) / 8;
}

// Must stay the inverse of FromDevice, or a level read back would differ from the one set: -384 in
// scale A and -96 in scale C both return to -256. Integer division drops remainders toward 0, so
// -100 in scale A is sent as -66 and reads back as -99.
template <R7V1Scale Scale> LONG CR7V1ScaledFeatureUnit<Scale>::ToDevice(LONG v) {
    if (v >= 0) {
        return v / 3;
    }
    return Scale == R7V1Scale::A ? (v * 2) / 3 : (v * 8) / 3;
}

template <R7V1Scale Scale> NTSTATUS CR7V1ScaledFeatureUnit<Scale>::GetLevel(ULONG selector, ULONG channel, PLONG level) {
    const NTSTATUS status = CUACFeatureUnit::GetLevel(selector, channel, level);
    // The silence marker is no level and would lose its meaning if it were scaled. SetLevel passes
    // it on unchanged for the same reason.
    if (NT_SUCCESS(status) && *level != kLevelSilence) {
        *level = FromDevice(*level);
    }
    return status;
}

template <R7V1Scale Scale> NTSTATUS CR7V1ScaledFeatureUnit<Scale>::SetLevel(ULONG selector, ULONG channel, LONG level) {
    return CUACFeatureUnit::SetLevel(selector, channel, level == kLevelSilence ? level : ToDevice(level));
}

template <R7V1Scale Scale>
NTSTATUS CR7V1ScaledFeatureUnit<Scale>::GetRange(ULONG selector, PLONG maximum, PLONG minimum, PLONG resolution) {
    if (m_pDescriptor == nullptr || m_pDescriptor[uac10::kSubtype] != kUacFeatureUnit || maximum == nullptr ||
        minimum == nullptr || resolution == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG count = 0;
    NTSTATUS status = GetChannelCount(selector, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The range is asked of the first channel that has the control, or of the master when none
    // does.
    const ULONG ch = FirstChannelWith(selector);
    // Tone controls of scale C use one byte per value instead of two and have their own
    // conversion, without the factors.
    const bool tone = Scale == R7V1Scale::C && IsUacToneControl(selector);
    USHORT words[3] = {};
    status = ReadRange(selector, ch, tone ? 1 : 2, words);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (tone) {
        *maximum = UacToneToLevel(static_cast<UCHAR>(words[0]));
        *minimum = UacToneToLevel(static_cast<UCHAR>(words[1]));
        *resolution = UacToneToLevel(static_cast<UCHAR>(words[2]));
        return STATUS_SUCCESS;
    }
    const SHORT values[3] = {static_cast<SHORT>(words[0]), static_cast<SHORT>(words[1]), static_cast<SHORT>(words[2])};
    const USHORT maskMax = Scale == R7V1Scale::A ? 0xFFF0 : 0xFF00;
    // Clearing low bits rounds the maximum down to a coarser step. In scale C 0x05F0 becomes
    // 0x0500 = 1280, which FromDevice turns into 3840; times 256 that is 983040, or 15 dB.
    const SHORT max = static_cast<SHORT>(static_cast<USHORT>(values[0]) & maskMax);
    *maximum = LONG(static_cast<SHORT>(FromDevice(max))) * 256;
    *minimum = LONG(static_cast<SHORT>(FromDevice(values[1]))) * 256;
    *resolution = kRangeResolutionScaled;
    return STATUS_SUCCESS;
}

// The member templates are defined in this source file, so both scales have to be instantiated
// here for other units to link against them.
template class CR7V1ScaledFeatureUnit<R7V1Scale::A>;
template class CR7V1ScaledFeatureUnit<R7V1Scale::C>;

// ---- unit 11 of pair A ----

NTSTATUS CR7V1FeatureUnitAVariant::GetValue(ULONG selector, ULONG channel, PUCHAR value) {
    if (channel != 0 || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR byte = 0;
    const NTSTATUS status = ControlRequest(true, kUacGetCur, selector, 0, &byte, 1);
    if (NT_SUCCESS(status)) {
        *value = byte;
        // A successful read also refreshes the byte that ReapplyMute sends.
        m_bMuteCache = byte;
    }
    return status;
}

// Sends the wanted mute combined with the forced one, on the master channel alone.
NTSTATUS CR7V1FeatureUnitAVariant::SetValue(ULONG selector, ULONG channel, UCHAR value) {
    if (channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PUSBDEVICEIO io = nullptr;
    if (m_pDevice == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status = m_pDevice->QueryInterface(IID_IUsbDeviceIo, reinterpret_cast<PVOID*>(&io));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The interface is asked for just to learn whether the device offers it; the pointer is not
    // used further, so its reference is given back at once.
    io->Release();
    // Cached without the forced bit and before the request: with value 0 and force 1 the device
    // gets 1, the cache keeps 0, and a following ReapplyMute(0) sends 0 again.
    m_bMuteCache = value;
    UCHAR sent = static_cast<UCHAR>(value | m_bForceMute);
    return ControlRequest(false, kUacSetCur, selector, 0, &sent, 1);
}

// Changes the forced bit and sends the cached mute again, so the device follows the flag without a
// new request from above. The result of the request is dropped.
void CR7V1FeatureUnitAVariant::ReapplyMute(UCHAR flag) {
    m_bForceMute = flag;
    SetValue(kFeatureMute, 0, m_bMuteCache);
}

// ---- unit 16 and the pair B and C units ----

NTSTATUS CR7V1FeatureUnitB::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    const NTSTATUS status = CheckHeader(descriptor, kUacFeatureUnit, device, hal);
    return NT_SUCCESS(status) ? InitFromDescriptorAs(kUacFeatureUnit, descriptor, device, hal) : status;
}

NTSTATUS CR7V1FeatureUnitB::CreateNodes(PDEVICECOMMON hal) {
    return CreateMuteAndVolume<CR7V1SelectedInputMuteNode, void>(hal);
}

NTSTATUS CR7V1FeatureUnitCVendor1::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    const NTSTATUS status = CheckHeader(descriptor, kUacFeatureUnit, device, hal);
    return NT_SUCCESS(status) ? InitFromDescriptorAs(kUacFeatureUnit, descriptor, device, hal) : status;
}

NTSTATUS CR7V1FeatureUnitCVendor1::CreateNodes(PDEVICECOMMON hal) {
    // The mute node stores its switch without sending it, so the muting happens in its Process.
    return CreateMuteAndVolume<CR7V1SoftwareMuteNode, CUacVolumeNode>(hal);
}

NTSTATUS CR7V1FeatureUnitCVendor2::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal) {
    const NTSTATUS status = CheckHeader(descriptor, kUacFeatureUnit, device, hal);
    return NT_SUCCESS(status) ? InitFromDescriptorAs(kUacFeatureUnit, descriptor, device, hal) : status;
}

NTSTATUS CR7V1FeatureUnitCVendor2::CreateNodes(PDEVICECOMMON hal) {
    // The standard nodes come first and must succeed; the chip switch is an extra that takes the
    // next unit index.
    NTSTATUS status = CUACFeatureUnit::CreateNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG next = hal->GetUnitCount();
    auto* node = new (NonPagedPoolNx, kR7V1Tag) CR7V1ChipSwitchNode(nullptr, next);
    if (node == nullptr) {
        return status; // the unit goes on without its switch
    }
    PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
    PUNKNOWN self = static_cast<IUacByteControlRequest*>(this);
    return AddNode(node, hal, next, [&](CR7V1ChipSwitchNode* n) { return n->Attach(self, deviceObject, hal); });
}

// ---- nodes ----

void R7V1SoftwareMute(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    if (format == nullptr || data == nullptr) {
        return;
    }
    if (IsPcm(format)) {
        float** channels = static_cast<float**>(data);
        for (ULONG c = 0; c < format->Format.nChannels; ++c) {
            if (channels[c] != nullptr) {
                ippsZero_32f(channels[c], int(frames));
            }
        }
    } else {
        // Other formats are cleared as whole frames: 480 frames of 4 bytes are 1920 bytes. The
        // cast comes before the multiplication so that it is done in the width of SIZE_T.
        std::memset(data, 0, SIZE_T(format->Format.nBlockAlign) * frames);
    }
}

// Defines a query that asks the base first and adds ISoftwareProcessing when the base does not
// know it. A null object pointer returns the base's status before anything is written through it.
#define TLV_R7V1_PROCESSING_QI(Class, Base)                                                                  \
    NTSTATUS Class::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {                                \
        const NTSTATUS status = Base::NonDelegatingQueryInterface(iid, object);                             \
        if (NT_SUCCESS(status) || object == nullptr || iid != IID_ISoftwareProcessing) {                    \
            return status;                                                                                   \
        }                                                                                                    \
        return Answer(static_cast<ISoftwareProcessing*>(this), object, this);                               \
    }
TLV_R7V1_PROCESSING_QI(CR7V1SoftwareMuteNode, CUacMuteNode)
TLV_R7V1_PROCESSING_QI(CR7V1SpdifMuteNode, CUacMuteNode)
TLV_R7V1_PROCESSING_QI(CR7V1SpdifVolumeNode, CUacVolumeNode)
TLV_R7V1_PROCESSING_QI(CR7V1SelectedInputMuteNode, CUacSoftMuteNode)
#undef TLV_R7V1_PROCESSING_QI

CR7V1SoftwareMuteNode::CR7V1SoftwareMuteNode(PUNKNOWN outer, ULONG index) : CUacMuteNode(outer, index) {
    m_Mode = SwitchSetMode::kStoreOnly; // kept and saved, never sent
}

NTSTATUS CR7V1SoftwareMuteNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    // The switch of the first channel decides for the whole block; a node without channels or
    // values leaves the samples alone.
    if (channelCount != 0 && values != nullptr && values[0] != 0) {
        R7V1SoftwareMute(format, data, frames);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1SpdifMuteNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    // Software muting applies while the S/PDIF pin type is current; with speakers or headphones
    // the block passes unchanged.
    if (pinType == kPinTypeSpdif && channelCount != 0 && values != nullptr && values[0] != 0) {
        R7V1SoftwareMute(format, data, frames);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1SelectedInputMuteNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    // As with the S/PDIF output, the samples are muted here just while the S/PDIF input is the
    // current one.
    if (m_ulCurrentInput == kSpdifInput && channelCount != 0 && values != nullptr && values[0] != 0) {
        R7V1SoftwareMute(format, data, frames);
    }
    return STATUS_SUCCESS;
}

// Turns the levels of channels first to first + count - 1 into linear factors for Process. The
// range is cut at kGains, and an empty range succeeds without touching the floating point state.
NTSTATUS CR7V1SpdifVolumeNode::ComputeGains(ULONG first, ULONG count) {
    const ULONG end = first + count < kGains ? first + count : kGains;
    if (first >= end) {
        return STATUS_SUCCESS;
    }
    // Kernel code has to save the floating point state before using it. If that fails, the old
    // gains stay and the error is returned.
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        return bracket.SaveStatus();
    }
    const int n = int(end - first);
    Ipp32f exponents[kGains] = {};
    Ipp32f tens[kGains] = {};
    Ipp32f gains[kGains] = {};
    ippsConvert_32s32f(reinterpret_cast<const Ipp32s*>(levels + first), exponents, n);
    // Level -393216, which is -6 dB, becomes the exponent -0.3 and then the gain 0.501.
    ippsDivC_32f_I(kLevelPerDecade, exponents, n);
    ippsSet_32f(10.0f, tens, n);
    ippsPow_32f_A24(tens, exponents, gains, n);
    for (ULONG c = first; c < end; ++c) {
        // Silence gets an exact 0, since the formula would give the marker a small but non-zero
        // gain. The work arrays count from 0, hence the index c - first.
        m_afGains[c] = levels[c] == kLevelSilence ? 0.0f : gains[c - first];
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1SpdifVolumeNode::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    const NTSTATUS status = CUacVolumeNode::Attach(unit, selector, deviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Computed right after the base has attached, so that Process finds gains that fit the levels.
    return ComputeGains(0, channelCount);
}

NTSTATUS CR7V1SpdifVolumeNode::SetLevel(ULONG channel, LONG level) {
    const NTSTATUS status = CUacVolumeNode::SetLevel(channel, level);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Just the changed channel is computed again. The base has already accepted the level, so an
    // error from here means that the gain alone kept its old value.
    return ComputeGains(channel, 1);
}

NTSTATUS CR7V1SpdifVolumeNode::OnPinTypeChanged(ULONG type, PCALLBACK_OBJECT callbackObject) {
    CUacVolumeNode::OnPinTypeChanged(type, callbackObject);
    // Rebuilds the gains of all the channels in case the base call changed the levels. Both
    // results are dropped, and the change of pin type is reported as a success.
    ComputeGains(0, channelCount);
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1SpdifVolumeNode::ReadBackValues() {
    const NTSTATUS status = CUacVolumeNode::ReadBackValues();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return ComputeGains(0, channelCount);
}

NTSTATUS CR7V1SpdifVolumeNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    // Data that is not PCM must not be multiplied, because it is not held as float samples.
    if (pinType != kPinTypeSpdif || !IsPcm(format) || data == nullptr) {
        return STATUS_SUCCESS;
    }
    float** channels = static_cast<float**>(data);
    // Channels beyond the stored gains are left at their level.
    const ULONG count = format->Format.nChannels < kGains ? format->Format.nChannels : kGains;
    for (ULONG c = 0; c < count; ++c) {
        if (channels[c] != nullptr) {
            ippsMulC_32f_I(m_afGains[c], channels[c], int(frames));
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1ChipSwitchNode::Attach(PUNKNOWN unit, PDEVICE_OBJECT deviceObject, PDEVICECOMMON hal) {
    const NTSTATUS status = CUacSwitchNode22::Attach(unit, deviceObject);
    // Set whatever the base returned; while it is null, SetValue refuses every call.
    m_pHal = R7V1ChipOf(hal);
    return status;
}

NTSTATUS CR7V1ChipSwitchNode::GetValue(ULONG channel, PUCHAR value) {
    if (channel != 0 || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    return CUacSwitchNode22::GetValue(channel, value);
}

NTSTATUS CR7V1ChipSwitchNode::SetValue(ULONG channel, UCHAR value) {
    if (m_pHal == nullptr || channel != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The chip is written before the value is stored. On sets 0x10 and clears 0x20, off sets both:
    // the opposite polarity to the mute LED's bits in the same register.
    const NTSTATUS status = m_pHal->UpdateChipRegister(1, value != 0 ? 0x10 : 0x30, 0x30);
    if (!NT_SUCCESS(status)) {
        return status; // the refused write keeps the old value
    }
    return CUacSwitchNode22::SetValue(channel, value);
}

// Sends the stored value to the chip again through SetValue. A refusal is logged and still
// returned as a success, so it does not stop the caller.
NTSTATUS CR7V1ChipSwitchNode::RestoreValues() {
    if (channelCount == 0 || values == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const NTSTATUS status = SetValue(0, values[0]);
    if (!NT_SUCCESS(status)) {
        DbgPrint("R7V1 chip switch node %u: the chip refused the switch (0x%08X); going on\n", unsigned(index),
                 unsigned(status));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CSoftwareProcessorObject::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    // Its own interface is tested before the base is asked, with a null object left to the base.
    if (object != nullptr && iid == IID_ISoftwareProcessing) {
        return Answer(static_cast<ISoftwareProcessing*>(this), object, this);
    }
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CR7V1ChannelSwapProcessor::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG) {
    if (!IsPcm(format) || format->Format.nChannels != 8 || data == nullptr) {
        return STATUS_SUCCESS;
    }
    float** channels = static_cast<float**>(data);
    // Exchanges the pointers of channels 4 and 6, then 5 and 7, without copying samples. The
    // caller's table itself is changed, so a second pass over the same table would undo the swap.
    float* swap = channels[4];
    channels[4] = channels[6];
    channels[6] = swap;
    swap = channels[5];
    channels[5] = channels[7];
    channels[7] = swap;
    return STATUS_SUCCESS;
}

// ---- terminals ----

NTSTATUS CR7V1InputTerminal::CreateNodes(PDEVICECOMMON hal) {
    return CreateInputNodes(hal, JackRead::None, kR7V1Tag);
}

namespace {

// One register change: mask marks the bits to be written and value gives their new state. {1,
// 0x0002, 0x0002} sets one bit.
struct RoutingWrite {
    ULONG reg;
    USHORT value;
    USHORT mask;
};
// Registers 2, 1 and 0 per output pin type (speaker, headphones, S/PDIF), in this order.
constexpr RoutingWrite kRouting[3][3] = {
    {{2, 0xE000, 0xFFFF}, {1, 0x0002, 0x0002}, {0, 0x0000, 0x8000}},
    {{2, 0xFFE0, 0xFFFF}, {1, 0x0002, 0x0002}, {0, 0x0000, 0x8000}},
    {{2, 0xE7F8, 0xFFFF}, {1, 0x0000, 0x0002}, {0, 0x8000, 0x8000}},
};

struct JackRow {
    ULONG mapping;
    ULONG color;
    ULONG connectionType;
};
// The order matters: the first three rows serve an output without the eight-channel option, and
// the fourth is added with it.
constexpr JackRow kSpeakerJacks[4] = {{0x3, 0x00FF00, 1}, {0xC, 0xFF8000, 1}, {0x30, 0, 1}, {0x600, 0, 1}};
constexpr JackRow kHeadphoneJack = {0x3, 0x00FF00, 1};
constexpr JackRow kSpdifJack = {0x3, 0, 5};

} // namespace

void CR7V1JackOutputTerminal::WriteRouting(ULONG pinType) {
    // The range test protects the table index pinType - 1; a code outside 1..3 writes nothing.
    // Errors of the register writes are not reported.
    if (m_pHal == nullptr || pinType < kPinTypeSpeaker || pinType > kPinTypeSpdif) {
        return;
    }
    for (const RoutingWrite& w : kRouting[pinType - 1]) {
        m_pHal->UpdateChipRegister(w.reg, w.value, w.mask);
    }
}

NTSTATUS CR7V1JackOutputTerminal::InitFromDescriptor(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal,
                                                     UCHAR spdif, UCHAR headphones, UCHAR eightChannel) {
    if (descriptor == nullptr || device == nullptr || hal == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The list starts over, so a repeated call does not append to it. Speakers are always first;
    // with S/PDIF but no headphones it becomes {1, 3}.
    m_ulPinTypeCount = 0;
    m_aulPinTypes[m_ulPinTypeCount++] = kPinTypeSpeaker;
    if (headphones != 0) {
        m_aulPinTypes[m_ulPinTypeCount++] = kPinTypeHeadphones;
    }
    if (spdif != 0) {
        m_aulPinTypes[m_ulPinTypeCount++] = kPinTypeSpdif;
    }
    m_pHal = R7V1ChipOf(hal);
    m_bEightChannel = eightChannel;
    const NTSTATUS status = CUACOutputTerminal::InitFromDescriptor(descriptor, device, hal);
    // The routing is written even if the base call failed, and the base's status is what the
    // caller gets.
    WriteRouting(m_ulCurrentPinType);
    return status;
}

NTSTATUS CR7V1JackOutputTerminal::GetPinType(PULONG pinType) {
    if (pinType == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *pinType = m_ulCurrentPinType;
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1JackOutputTerminal::GetPinTypeCount(PULONG count) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *count = m_ulPinTypeCount;
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1JackOutputTerminal::GetPinTypes(PULONG pinTypes) {
    if (pinTypes == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // No size is passed in, so the caller's array must hold as many entries as GetPinTypeCount
    // reports.
    for (ULONG p = 0; p < m_ulPinTypeCount; ++p) {
        pinTypes[p] = m_aulPinTypes[p];
    }
    return STATUS_SUCCESS;
}

// Makes a listed pin type current, routes the chip to it and saves it under this unit's value
// name, where CreateNodes looks for it at the next start.
NTSTATUS CR7V1JackOutputTerminal::SelectPinType(ULONG pinType) {
    PDEVICECOMMON common = nullptr;
    NTSTATUS status = m_pDevice->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The query just tests that the device answers for this interface; the pointer is not needed
    // afterwards.
    common->Release();
    bool listed = false;
    for (ULONG p = 0; p < m_ulPinTypeCount; ++p) {
        listed = listed || m_aulPinTypes[p] == pinType;
    }
    // Refused before anything changes, so the old pin type, its routing and the saved value stay.
    if (!listed) {
        return STATUS_UNSUCCESSFUL;
    }
    m_ulCurrentPinType = pinType;
    WriteRouting(pinType);
    WCHAR name[kValueNameChars];
    FormatUnitValueName(name, index);
    ULONG saved = pinType;
    // A failed save is ignored; the selection still holds for as long as this object lives.
    AccessSetting(m_pDeviceObject, kSettingWrite, &saved, sizeof(saved), name);
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1JackOutputTerminal::GetJackCount(PULONG count, ULONG position) {
    if (count == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // These counts must match the number of records that GetJackDescriptions writes, because that
    // call fails if the buffer is too small for them.
    switch (PinTypeAt(position)) {
    case kPinTypeSpeaker:
        *count = m_bEightChannel != 0 ? 4 : 3;
        break;
    case kPinTypeHeadphones:
    case kPinTypeSpdif:
        *count = 1;
        break;
    default:
        *count = 0;
        break;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1JackOutputTerminal::GetJackDescriptions(ULONG bytes, PVOID buffer, ULONG position) {
    if (buffer == nullptr || bytes == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICECOMMON common = nullptr;
    NTSTATUS status = m_pDevice->QueryInterface(IID_IDeviceCommon, reinterpret_cast<PVOID*>(&common));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    common->Release();
    ULONG connect = 0;
    AccessSetting(m_pDeviceObject, kSettingRead, &connect, sizeof(connect), kSetJackConnect);
    const ULONG pinType = PinTypeAt(position);
    const JackRow* rows = nullptr;
    ULONG count = 0;
    if (pinType == kPinTypeSpeaker) {
        rows = kSpeakerJacks;
        count = m_bEightChannel != 0 ? 4 : 3;
    } else if (pinType == kPinTypeHeadphones) {
        rows = &kHeadphoneJack;
        count = 1;
    } else if (pinType == kPinTypeSpdif) {
        rows = &kSpdifJack;
        count = 1;
    }
    // An unknown position leaves count at 0, so any non-empty buffer passes and nothing is
    // written.
    if (bytes < count * sizeof(JackRecord)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<JackRecord*>(buffer);
    for (ULONG i = 0; i < count; ++i) {
        out[i].channelMapping = rows[i].mapping;
        out[i].color = rows[i].color;
        out[i].connectionType = rows[i].connectionType;
        out[i].geoLocation = 1;
        out[i].genLocation = 0;
        out[i].portConnection = 0;
        // With the SetJackConnect setting on, the jacks are always reported as connected;
        // otherwise just those of the current pin type are.
        out[i].connected = connect != 0 || m_ulCurrentPinType == pinType ? 1 : 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CR7V1JackOutputTerminal::CreateNodes(PDEVICECOMMON hal) {
    ULONG count = 0;
    GetPinTypeCount(&count);
    NTSTATUS status = BeginOutputNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Speakers are the default, kept when no value was saved or the saved one is not in the list.
    m_ulCurrentPinType = kPinTypeSpeaker;
    WCHAR name[kValueNameChars];
    FormatUnitValueName(name, index);
    ULONG saved = m_ulCurrentPinType;
    if (NT_SUCCESS(AccessSetting(m_pDeviceObject, kSettingRead, &saved, sizeof(saved), name))) {
        // A saved code that is not one of the offered pin types is not taken.
        for (ULONG p = 0; p < m_ulPinTypeCount; ++p) {
            if (m_aulPinTypes[p] == saved) {
                m_ulCurrentPinType = saved;
            }
        }
    }
    ULONG next = hal->GetUnitCount();
    // Returned as it stands if the very first node cannot be allocated; after that status holds
    // the result of the last AddNode.
    status = STATUS_INSUFFICIENT_RESOURCES;
    PUNKNOWN self = static_cast<ITerminal*>(this);
    ULONG made = 0;
    // One sink node is made per offered pin type, with p as its position in the list.
    for (ULONG p = 0; p < count; ++p) {
        auto* node = new (NonPagedPoolNx, kR7V1Tag) CUacSinkTerminalNode(nullptr, next, p);
        if (node == nullptr) {
            break;
        }
        EngineInfo info{};
        hal->GetDeviceInfoEx(0, m_aulPinTypes[p], &info);
        status = AddNode(node, hal, next, [&](CUacSinkTerminalNode* n) { return n->Attach(self, info.Words); });
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ++made;
    }
    // The pin type selector is added when there is a choice and every sink was made. With one pin
    // type, or after a later allocation failed, the terminal goes on without it.
    if (made != count || !NT_SUCCESS(status) || count <= 1) {
        return status;
    }
    auto* selector = new (NonPagedPoolNx, kR7V1Tag) CUacPinTypeNode(nullptr, next);
    if (selector == nullptr) {
        return status;
    }
    return AddNode(selector, hal, next, [&](CUacPinTypeNode* n) { return n->Attach(self, m_pDeviceObject, hal); });
}

// Refreshes the linked sink nodes after a device interrupt. With several of them nodeIndex ends up
// holding the last one's index; without any the call fails.
NTSTATUS CR7V1JackOutputTerminal::OnInterrupt(ULONG, ULONG, PULONG nodeIndex) {
    ULONG count = 0;
    GetLinkedCount(&count);
    bool found = false;
    for (ULONG i = 0; i < count; ++i) {
        PUNIT node = nullptr;
        if (NT_SUCCESS(GetLinkedNode(i, &node)) && node->GetKind() == kNodeSinkTerminal) {
            node->ReadBackValues();
            if (nodeIndex != nullptr) {
                *nodeIndex = node->GetIndex();
            }
            found = true;
        }
    }
    return found ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- selector ----

UCHAR R7V1InputCode(UCHAR sourceId) {
    switch (sourceId) {
    case 8:
        return 1;
    case 15:
        return 2;
    case 16:
        return 3;
    case 2:
        return 4;
    default:
        return 0;
    }
}

NTSTATUS CR7V1SelectorUnit::CreateNodes(PDEVICECOMMON hal) {
    // The codes come first, so that the selector node reads the device's input by its number.
    const ULONG pins = m_pDescriptor[uac10::kPinCount];
    for (ULONG i = 0; i < kMaxInputs; ++i) {
        // Slots beyond the descriptor's pins get 0. Sources 8 and 16, for example, give the codes
        // 1, 3 and then zeros.
        m_abInputCodes[i] = i < pins ? R7V1InputCode(m_pDescriptor[uac10::kPinSources + i]) : 0;
    }
    const NTSTATUS status = CUACSelectorUnit::CreateNodes(hal);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Starts on the first input once the nodes exist; a failed request does not fail the creation.
    SetSelection(1);
    return status;
}

NTSTATUS CR7V1SelectorUnit::SetSelection(ULONG input) {
    // Inputs count from 1. The kMaxInputs test is needed besides the pin count, because the
    // descriptor may list more pins than the code table holds.
    if (m_pDescriptor == nullptr || m_pDescriptor[uac10::kType] != kCsInterface ||
        m_pDescriptor[uac10::kSubtype] != kUacSelectorUnit || input < 1 || input > m_pDescriptor[uac10::kPinCount] ||
        input > kMaxInputs) {
        return STATUS_INVALID_PARAMETER;
    }
    // The device gets the code, not the input number: with the codes 1 and 3, input 2 sends 3.
    UCHAR code = m_abInputCodes[input - 1];
    return SendRequest(URB_FUNCTION_CLASS_INTERFACE, false, kUacSetCur, 0, &code, 1, 0);
}

NTSTATUS CR7V1SelectorUnit::GetSelection(PULONG input) {
    ULONG code = 0;
    NTSTATUS status = CUACSelectorUnit::GetSelection(&code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG pins = m_pDescriptor[uac10::kPinCount];
    // Searches backwards from the device's code to the input number, so code 3 in the list 1, 3
    // reports input 2. If two inputs share a code, the lower number wins.
    for (ULONG n = 1; n <= pins && n <= kMaxInputs; ++n) {
        if (m_abInputCodes[n - 1] == code) {
            *input = n;
            return STATUS_SUCCESS;
        }
    }
    *input = 1;
    // An unlisted code is replaced: input 1 is reported and its code is handed to the base's
    // SetSelection, whose result is ignored. The override is bypassed because it expects an input
    // number, not a code.
    CUACSelectorUnit::SetSelection(m_abInputCodes[0]);
    return STATUS_SUCCESS;
}
