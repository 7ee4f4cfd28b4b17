// The software surround unit of the J4N8 output: an effect parameter node (kind 20) that also runs
// on every render block of its stream engine. Per block it turns up to 7.1 integer PCM (as float
// channel buffers) into a stereo headphone signal, either by a plain fold-down and a limiter
// (mode 0) or by virtual speakers: placement mixer, binaural rendering, +4 dB and a limiter.
// Switching between the two dips through silence over 4 ms (2 ms out, 2 ms in), across blocks;
// switching back during the dip turns it around where it is.
//
// Parameters (17, signed 32-bit): 0 mode (0 fold-down, else virtual speakers); 1 + 2k and 2 + 2k
// the distance and angle in degrees of speaker slot k (front left, front right, back left, back
// right, centre, side left, side right, low frequency). Each is saved under "Unit%02d_" + index;
// a set whose values cannot be saved is refused and changes nothing.
#pragma once

#include "DspEffectChain.h"
#include "HrtfVirtualizer.h"
#include "PathFade.h"
#include "SpeakerPlacementMixer.h"
#include "UacNodes.h"

TLV_GUID(GUID_SurroundEffect, 0x10FB641C, 0x4F95, 0x4AFF, 0xBC, 0x19, 0x74, 0xFC, 0xAD, 0x26, 0x23, 0x92);

class CSurroundEffectUnit : public CUacEffectParamNode, public ISoftwareProcessing {
public:
    static constexpr ULONG kParamCount = 17;
    static constexpr ULONG kMaxFrames = 512;
    static constexpr ULONG kMaxChannels = 8;
    static constexpr float kVirtualGain = 1.5848f; // about +4 dB
    static constexpr LONG kDefaultDistance = 30;

    enum : LONG { kSteady = 1, kToVirtual = 2, kToFoldDown = 3 };

    CSurroundEffectUnit(PUNKNOWN outer, ULONG index);
    ~CSurroundEffectUnit() override;
    DECLARE_STD_UNKNOWN()

    using CUacEffectParamNode::Init;
    // Once, by the output terminal that owns the unit. STATUS_INSUFFICIENT_RESOURCES when a buffer
    // or an effect object cannot be made (what was made stays for the destructor).
    NTSTATUS Init(PUNIT terminal, PDEVICE_OBJECT deviceObject);

    // IEffectParams
    NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) override;
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) override;
    // info: maximum, minimum, step.
    NTSTATUS GetParamInfo(ULONG index, PULONG info) override;

    // ISoftwareProcessing
    NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) override;
    NTSTATUS StopProcessing() override;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
    NTSTATUS ResetProcessing() override;
    // Made for two-channel devices: it passes the block on one that carries the client's channels.
    BOOLEAN FoldsForTwoChannelDevice() override { return TRUE; }

    LONG Transition() const {
        return !m_Fade.Running() ? kSteady : m_Fade.Target() != 0 ? kToVirtual : kToFoldDown;
    }
    CSpeakerPlacementMixer* PlacementMixer() const { return m_pMixer; }
    // The stream format the unit was last given and took.
    WAVEFORMATEXTENSIBLE ProcessingFormat();

private:
    void SetDefaults();
    // The parameters into the mixer and the mode, and a format taken into the limiters and the
    // renderer; the float state's save failure when nothing could be applied.
    NTSTATUS Apply();
    // Parameters [first, first + count) to values and/or the format (null: unchanged), saved and
    // applied, or else put back in use and in "Settings" with the failure answered.
    NTSTATUS TakeChange(ULONG first, ULONG count, const LONG* values, const WAVEFORMATEXTENSIBLE* format);
    void ProcessChunk(float* const* data, ULONG channels, ULONG frames);

    // Parameter i under "Unit%02d_" + i of this node.
    bool ReadSavedParam(ULONG param, PLONG value);
    NTSTATUS WriteSavedParam(ULONG param, LONG value);

    PUNIT m_pTerminal = nullptr; // no reference
    PDEVICE_OBJECT m_pDeviceObject = nullptr;
    LONG m_Params[kParamCount] = {};
    LONG m_Applied[kParamCount] = {};
    LONG m_Defaults[8] = {-30, 30, -150, 150, 0, -100, 100, 15};
    // The applied mode and its change flag, both under the spin lock.
    LONG m_lMode = 0;
    bool m_bChanged = false;
    CPathFade m_Fade; // path 0 the fold-down (set A), 1 the virtual speakers (set B)
    bool m_bApplied = false;
    WAVEFORMATEXTENSIBLE m_Format = {};
    bool m_bFormatTaken = false; // m_Format is not applied yet
    float* m_SetA[kMaxChannels] = {};
    float* m_SetB[kMaxChannels] = {};
    CSpeakerPlacementMixer* m_pMixer = nullptr;
    CHrtfVirtualizer* m_pVirtualizer = nullptr;
    CDspEffectChain* m_pLimiter1 = nullptr; // virtual-speaker path: gains 2.0, ceiling 1.0
    CDspEffectChain* m_pLimiter2 = nullptr; // fold-down path: gains 1.0, ceiling 1.0
    KSPIN_LOCK m_SpinLock = 0;
};
