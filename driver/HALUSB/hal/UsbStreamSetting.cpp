// The per-setting record of a streaming interface: what each alternate setting carries, and the
// check that a format fits the setting's endpoint.
#include "UsbStreamBase.h"

namespace {

// Descriptor types, subtypes and bit values of the USB Audio class and of endpoint descriptors, as
// ReadStreamSetting compares them.
constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kAsGeneral = 1;
constexpr UCHAR kFormatType = 2;
constexpr UCHAR kProtocol20 = 0x20;
constexpr UCHAR kEndpointIn = 0x80;
constexpr UCHAR kUsageFeedback = 1;

} // namespace

// Walks the descriptors that follow the setting's interface descriptor, up to the next interface
// descriptor or the end of the configuration. The record is reset first, so a failed call leaves
// only the setting's number and the defaults.
bool ReadStreamSetting(PUSB_CONFIGURATION_DESCRIPTOR configuration, UCHAR interfaceNumber, UCHAR alternateSetting,
                       bool render, StreamSettingRecord* record) {
    *record = StreamSettingRecord{};
    record->alternateSetting = alternateSetting;
    if (configuration == nullptr) {
        return false;
    }
    // Class 1 and subclass 2 select audio streaming; -1 accepts either protocol, so UAC 1.0 and
    // 2.0 settings are both found.
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, interfaceNumber, alternateSetting, 1, 2, -1);
    if (descriptor == nullptr) {
        return false;
    }
    record->described = true;
    record->uac2 = descriptor->bInterfaceProtocol == kProtocol20;
    const PUCHAR end = reinterpret_cast<PUCHAR>(configuration) + configuration->wTotalLength;
    PUCHAR at = reinterpret_cast<PUCHAR>(descriptor) + descriptor->bLength;
    bool general = false;
    bool format = false;
    ULONG endpoints = 0;
    bool inPipe = false;
    // Two bytes must be there before length and type are read, and the whole descriptor must end
    // inside the configuration. A length below 2 stops the walk, as a zero would never advance it.
    // The next interface descriptor ends the setting even if it is another alternate of the same
    // interface.
    while (at + 2 <= end && at[0] >= 2 && at + at[0] <= end && at[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
        const UCHAR length = at[0];
        if (at[1] == kCsInterface && length >= 3) {
            // The first AS_GENERAL and FORMAT_TYPE of the setting.
            if (at[2] == kAsGeneral && !general && record->uac2 && length >= 11) {
                general = true;
                record->channels = at[10];
            } else if (at[2] == kFormatType && !format) {
                // The layouts differ by one byte, because UAC 1.0 puts the channel count at byte 4
                // and shifts the sizes to 5 and 6. The flag is set only once a long enough
                // descriptor was read, so a short one doesn't hide a later one.
                if (record->uac2 && length >= 6) {
                    format = true;
                    record->subslotBytes = at[4];
                    record->bitResolution = at[5];
                } else if (!record->uac2 && length >= 7) {
                    format = true;
                    record->channels = at[4];
                    record->subslotBytes = at[5];
                    record->bitResolution = at[6];
                }
            }
        } else if (at[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            const auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(at);
            const bool in = (endpoint->bEndpointAddress & kEndpointIn) != 0;
            const bool iso = (endpoint->bmAttributes & 0x03) == USB_ENDPOINT_TYPE_ISOCHRONOUS;
            // Bits 4-5 hold the usage: attributes 0x11 mean an isochronous feedback endpoint,
            // which can't become streamEndpoint.
            const UCHAR usage = (endpoint->bmAttributes >> 4) & 0x03;
            ++endpoints;
            inPipe = inPipe || in;
            if (iso && usage != kUsageFeedback && record->streamEndpoint == 0) {
                record->streamEndpoint = endpoint->bEndpointAddress;
            }
            // The pipe roles of the stream: the last OUT pipe (render) or IN pipe (capture) is the
            // data pipe.
            if (in != render) {
                record->dataEndpoint = endpoint->bEndpointAddress;
                record->packetCapacity = PacketCapacity(endpoint->wMaxPacketSize);
            }
            if (in && render) {
                record->feedbackInterval = endpoint->bInterval;
            }
        }
        at += at[0];
    }
    // Endpoints of every transfer type count here, so a third one of any kind rules feedback out.
    record->feedbackPipe = render && inPipe && endpoints == 2 && record->dataEndpoint != 0;
    return true;
}

// Engine type 0 is render. Without m_Io the configuration is null, so the record is reset and
// STATUS_NOT_FOUND comes back.
NTSTATUS CUSBStreamBase::GetSettingRecord(UCHAR alternateSetting, StreamSettingRecord* record) {
    PAGED_CODE();
    if (record == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUSB_CONFIGURATION_DESCRIPTOR configuration = m_Io != nullptr ? m_Io->GetConfigurationDescriptor() : nullptr;
    if (!ReadStreamSetting(configuration, static_cast<UCHAR>(interfaceNumber), alternateSetting, engineType == 0,
                           record)) {
        return STATUS_NOT_FOUND;
    }
    record->packetsPerMs = GetPacketsPerMs(alternateSetting);
    return STATUS_SUCCESS;
}

// By default the device takes the client's frames unchanged; a render stream that drops channels
// overrides this so that SettingCarries checks the smaller size.
ULONG CUSBStreamBase::DeviceFrameBytes(const WAVEFORMATEXTENSIBLE& format, const StreamSettingRecord&) const {
    return format.Format.nBlockAlign;
}

// Compares the largest packet the format can need with what the endpoint holds. When nothing can
// be checked, it returns true with needed at 0.
bool CUSBStreamBase::SettingCarries(const WAVEFORMATEXTENSIBLE& format, const StreamSettingRecord& setting,
                                    PULONG needed, PULONG capacity) {
    *needed = 0;
    *capacity = setting.packetCapacity;
    const ULONG packetsPerSecond = setting.packetsPerMs * 1000;
    // Without an endpoint or a packet rate nothing can be checked (Open refuses the latter).
    if (setting.packetCapacity == 0 || packetsPerSecond == 0 || setting.dataEndpoint == 0) {
        return true;
    }
    const ULONG rate = format.Format.nSamplesPerSec;
    // Rounded up, since a fractional rate puts an extra frame in some packets: 44100 Hz at 1000
    // packets a second needs 45 frames, 46 with feedback, so 184 bytes at 4 a frame.
    ULONG frames = (rate + packetsPerSecond - 1) / packetsPerSecond;
    if (engineType == 0 && AppliesFeedback(setting)) {
        ++frames; // the feedback may ask a frame more a packet
    }
    *needed = frames * DeviceFrameBytes(format, setting);
    return *needed <= setting.packetCapacity;
}

// A format that doesn't fit is left out but still returns STATUS_SUCCESS, so the status doesn't
// tell whether it was added. If the setting's record can't be read, the format is added unchecked.
NTSTATUS CUSBStreamBase::OfferFormat(WAVEFORMATEXTENSIBLE format, UCHAR alternateSetting) {
    PAGED_CODE();
    StreamSettingRecord setting;
    if (NT_SUCCESS(GetSettingRecord(alternateSetting, &setting))) {
        ULONG needed = 0;
        ULONG capacity = 0;
        if (!SettingCarries(format, setting, &needed, &capacity)) {
            DbgPrint("CUSBStreamBase: interface %u alternate setting %u: %u Hz needs %u bytes a packet, endpoint "
                     "0x%02X carries %u; the format (%u channels, %u bits) is not offered\n",
                     interfaceNumber, alternateSetting, format.Format.nSamplesPerSec, needed, setting.dataEndpoint,
                     capacity, format.Format.nChannels, format.Samples.wValidBitsPerSample);
            // Keeps the refusal with the smallest need for DescribeNoFormat. Endpoint 0 can mark
            // "none yet" because SettingCarries refuses only settings that have a data endpoint.
            if (m_RefusedEndpoint == 0 || needed < m_LeastNeeded) {
                m_LeastNeeded = needed;
                m_RefusedCapacity = capacity;
                m_RefusedEndpoint = setting.dataEndpoint;
            }
            return STATUS_SUCCESS;
        }
    }
    return AddSupportedFormat(format, alternateSetting);
}

void CUSBStreamBase::DescribeNoFormat(PSTR text, size_t bytes) {
    PAGED_CODE();
    const char* speed = m_Io != nullptr && m_Io->IsHighSpeed() ? "high" : "full";
    if (m_RefusedEndpoint != 0) {
        RtlStringCbPrintfA(text, bytes,
                           "interface %u: endpoint 0x%02X carries %u bytes a packet at %s speed, the smallest format "
                           "needs %u",
                           interfaceNumber, m_RefusedEndpoint, m_RefusedCapacity, speed, m_LeastNeeded);
    } else {
        RtlStringCbPrintfA(text, bytes, "interface %u offers no format at %s speed", interfaceNumber, speed);
    }
    // Appended to either message: the length found excludes the terminator, so the new text starts
    // on top of it and gets only the space that remains.
    if (m_RefusedChannels != 0) {
        size_t used = 0;
        RtlStringCbLengthA(text, bytes, &used);
        RtlStringCbPrintfA(text + used, bytes - used, "; %u channels, at most %u", m_RefusedChannels,
                           static_cast<ULONG>(kMaxChannels));
    }
}

// Keeps the lowest count, with 0 meaning none noted: 12 and then 10 leaves 10.
void CUSBStreamBase::NoteRefusedChannels(ULONG channels) {
    if (m_RefusedChannels == 0 || channels < m_RefusedChannels) {
        m_RefusedChannels = channels;
    }
}
