// The packet fill of the processing render streams.
#include "UsbStream.h"

#include "FloatingPointBracket.h"
#include "SampleConversion.h"

#include <cstring>

ULONG CUSBStream10Render::ChannelDivisor() const {
    const ULONG divisor = m_CurrentWaveFormat.Format.nChannels / 2u;
    return divisor != 0 ? divisor : 1; // a mono format goes as it is
}

void CUSBStream10Render::RunEffectChain(PUCHAR data, ULONG bytes) {
    const WAVEFORMATEXTENSIBLE& format = m_CurrentWaveFormat;
    const ULONG align = format.Format.nBlockAlign;
    const USHORT tag = format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE
                           ? static_cast<USHORT>(format.SubFormat.Data1)
                           : format.Format.wFormatTag;
    // Raw-data and float blocks pass untouched.
    if (tag != 1 || align == 0 || channelBuffers == nullptr || workBuffer == nullptr) {
        return;
    }
    const ULONG frames = bytes / align;
    CFloatingPointBracket bracket;
    if (!bracket.IsOpen()) {
        DbgPrint("Save FPU error\n");
    }
    KefAcquireSpinLockAtDpcLevel(&engineLock);
    for (ULONG done = 0; done < frames;) {
        const ULONG block = frames - done < kChunkFrames ? frames - done : kChunkFrames;
        PUCHAR at = data + done * align;
        PcmToFloat(at, channelBuffers, workBuffer, block, format);
        m_EffectChain->Process(channelBuffers, block);
        FloatToPcm(at, channelBuffers, workBuffer, block, format);
        done += block;
    }
    KefReleaseSpinLockFromDpcLevel(&engineLock);
}

ULONG CUSBStream10Render::PackTwoChannels(PUCHAR data, ULONG bytes) const {
    const ULONG divisor = ChannelDivisor();
    const ULONG sample = m_CurrentWaveFormat.Format.wBitsPerSample / 8u;
    const ULONG align = m_CurrentWaveFormat.Format.nBlockAlign;
    if (divisor > 1 && (sample == 2 || sample == 3 || sample == 4) && align >= 2 * sample) {
        const ULONG frames = bytes / align;
        for (ULONG f = 0; f < frames; ++f) {
            std::memmove(data + f * 2 * sample, data + f * align, 2 * sample);
        }
    }
    return bytes / divisor;
}

ULONG CUSBStream10Render::DspPacketFill(TransferContext* context, ULONG bytes) {
    if (m_EffectChain != nullptr) {
        RunEffectChain(context->buffer, bytes);
    }
    const ULONG divisor = ChannelDivisor();
    const ULONG packed = PackTwoChannels(context->buffer, bytes);
    auto& transfer = context->urb->UrbIsochronousTransfer;
    transfer.TransferBufferLength = packed;
    for (ULONG i = 0; i < transfer.NumberOfPackets; ++i) {
        transfer.IsoPacket[i].Offset /= divisor;
        transfer.IsoPacket[i].Length /= divisor;
    }
    return packed;
}

