// The render streams' packet fill and their path records.
#include "UsbStream20.h"

#include "DspMath.h"

#include <cstring>

namespace {

// Fields left out are false: here no effect chain runs in the fill, and AppliesFeedback ignores a
// feedback pipe at high speed.
constexpr RenderPathTraits kPlainRender = {.feedbackUrbs = true, .logsTransferErrors = true, .scansPacketStatus = true};
// scansPacketStatus stays false, so a completed data URB is judged by its own status alone.
constexpr RenderPathTraits kUac20Render = {
    .effectChainInFill = true, .feedbackUrbs = true, .highSpeedFeedback = true, .logsTransferErrors = true};

} // namespace

const RenderPathTraits& CUSBStream10Render::PathTraits() const {
    return kPlainRender;
}

const RenderPathTraits& CUSBStream20Render::PathTraits() const {
    return kUac20Render;
}

// Returns the client's own block align whenever the frame can't be narrowed, which callers read as
// "no packing". Eight 16-bit channels (align 16) on a stereo setting give 2 * 2 = 4 bytes.
ULONG CUSBStream10Render::DeviceFrameBytes(const WAVEFORMATEXTENSIBLE& format,
                                           const StreamSettingRecord& setting) const {
    const ULONG align = format.Format.nBlockAlign;
    const ULONG sample = format.Format.wBitsPerSample / 8u;
    const ULONG channels = format.Format.nChannels;
    // Only whole samples of 16, 24 and 32 bits are moved; the setting must carry fewer channels
    // than the client sends (never 0).
    if ((sample != 2 && sample != 3 && sample != 4) || align != sample * channels || setting.channels == 0 ||
        setting.channels >= channels) {
        return align;
    }
    return setting.channels * sample;
}

// SettingCarries asks this too, to reserve one more frame a packet, so the fit check and the
// stream must agree on it.
bool CUSBStream10Render::AppliesFeedback(const StreamSettingRecord& setting) const {
    return setting.feedbackPipe && HasFeedbackContexts() &&
           (m_Io == nullptr || !m_Io->IsHighSpeed() || PathTraits().highSpeedFeedback);
}

ULONG CUSBStream10Render::DeviceAlign() const {
    const ULONG align = DeviceFrameBytes(m_CurrentWaveFormat, m_Setting);
    return align != 0 ? align : m_CurrentWaveFormat.Format.nBlockAlign;
}

// The context counts device bytes, while positions count the client's. Dividing first keeps whole
// frames: 192 bytes at 4 a frame are 48 frames, or 768 client bytes at 16.
ULONG CUSBStream10Render::ClientBytes(const TransferContext* context) const {
    const ULONG client = m_CurrentWaveFormat.Format.nBlockAlign;
    const ULONG device = DeviceAlign();
    return device != 0 && device != client ? context->bytes / device * client : context->bytes;
}

// Other reductions, such as 8 channels to 6, are not mixed; PackDeviceChannels then just keeps the
// leading channels.
bool CUSBStream10Render::FoldsToDevice() const {
    const ULONG channels = m_CurrentWaveFormat.Format.nChannels;
    return m_Setting.channels == 2 && (channels == 4 || channels == 6 || channels == 8) &&
           DeviceAlign() < m_CurrentWaveFormat.Format.nBlockAlign;
}

bool CUSBStream10Render::RunsBlockStep() const {
    // Raw-data and float blocks pass untouched.
    return EffectiveFormatTag(m_CurrentWaveFormat) == WAVE_FORMAT_PCM &&
           ((m_EffectChain != nullptr && PathTraits().effectChainInFill) || FoldsToDevice());
}

// The fold comes before the chain, so the chain works on the stereo pair the device gets. With
// unitsOwnStereo the first two channels are left as they are, since a second fold would mix the
// others in twice.
void CUSBStream10Render::BlockStep(ULONG frames, bool unitsOwnStereo) {
    if (!unitsOwnStereo && FoldsToDevice()) {
        RemixChannels(channelBuffers, m_CurrentWaveFormat.Format.nChannels, 2, frames, true);
    }
    if (m_EffectChain != nullptr && PathTraits().effectChainInFill) {
        m_EffectChain->Process(channelBuffers, frames);
    }
}

ULONG CUSBStream10Render::PackDeviceChannels(PUCHAR data, ULONG bytes) const {
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    const ULONG device = DeviceAlign();
    if (align == 0 || device == 0 || device >= align) {
        return bytes;
    }
    const ULONG frames = bytes / align;
    // Frame 0 is already in place. Going upwards, with memmove, is needed because source and
    // target can overlap: from 16 to 12 bytes, frame 1 moves from 16-27 to 12-23.
    for (ULONG f = 1; f < frames; ++f) {
        std::memmove(data + f * device, data + f * align, device);
    }
    return frames * device;
}

ULONG CUSBStream10Render::DspPacketFill(TransferContext* context, ULONG bytes) {
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    const ULONG device = DeviceAlign();
    const ULONG packed = PackDeviceChannels(context->buffer, bytes);
    auto& transfer = context->urb->UrbIsochronousTransfer;
    transfer.TransferBufferLength = packed;
    if (align != 0 && device != 0 && device < align) {
        // Every packet holds whole client frames: it keeps its frames, of the device's size.
        for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
            // With 16-byte client and 4-byte device frames, an offset of 768 becomes 192, matching
            // where PackDeviceChannels put that frame.
            transfer.IsoPacket[i].Offset = transfer.IsoPacket[i].Offset / align * device;
            transfer.IsoPacket[i].Length = transfer.IsoPacket[i].Length / align * device;
        }
    }
    return packed;
}
