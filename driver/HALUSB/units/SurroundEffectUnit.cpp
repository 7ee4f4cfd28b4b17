/*
 * Computes the fold-down in set A and the virtual speakers in set B for each chunk, and writes one
 * of them, or a fade between them, back into the caller's buffers. SetParams and
 * SetProcessingFormat both go through TakeChange, which stores the change, saves new parameter
 * values and calls Apply to hand everything to the mixer, limiters and renderer, or puts the old
 * state back. m_Params holds the wanted values, m_Applied those last handed over. The spin lock
 * keeps Apply and Process apart. Init has to build the effect objects first, since Process without
 * a mixer or renderer only folds down.
 */
#include "SurroundEffectUnit.h"

#include "DspMath.h"
#include "DspObjects.h"
#include "FloatingPointBracket.h"
#include "SettingsRegistry.h"
#include "UacUnit.h"
#include "ipps.h"
#include "ks.h"

#include <cstring>

namespace {

constexpr ULONG kJ4N8Tag = POOL_TAG("J4N8");
// One channel of one chunk, 512 x 4 = 2048 bytes; Process cuts its chunks to fit.
constexpr ULONG kBufferBytes = CSurroundEffectUnit::kMaxFrames * sizeof(float);

template <typename T> bool Create(T*& object) {
    return CreatePoolObject(object, kJ4N8Tag);
}

template <typename T> void Destroy(T*& object) {
    DestroyPoolObject(object, kJ4N8Tag);
}

bool CreateBuffers(float* (&set)[CSurroundEffectUnit::kMaxChannels]) {
    return CreateBufferSet(set, kBufferBytes, kJ4N8Tag);
}

void FreeBuffers(float* (&set)[CSurroundEffectUnit::kMaxChannels]) {
    FreeBufferSet(set, kJ4N8Tag);
}

// Slot of the virtual-speaker path (7.1 extensible order) for each channel of the stream: mono is
// the centre, quad's back pair goes to the back slots, every other layout keeps its order.
ULONG VirtualSlot(ULONG channels, ULONG c) {
    // These are buffer indexes, in which the centre is 2; the mixer's own slot numbers, where it
    // is 4, are mapped to them by kChannelOfSlot.
    if (channels == 1) {
        return 2;
    }
    if (channels == 4 && c >= 2) {
        return c + 2;
    }
    return c;
}

} // namespace

CSurroundEffectUnit::CSurroundEffectUnit(PUNKNOWN outer, ULONG index) : CUacEffectParamNode(outer, index) {
    KeInitializeSpinLock(&m_SpinLock);
}

CSurroundEffectUnit::~CSurroundEffectUnit() {
    FreeBuffers(m_SetA);
    FreeBuffers(m_SetB);
    Destroy(m_pMixer);
    if (m_pVirtualizer != nullptr) {
        m_pVirtualizer->Free();
    }
    Destroy(m_pVirtualizer);
    Destroy(m_pLimiter1);
    Destroy(m_pLimiter2);
}

NTSTATUS CSurroundEffectUnit::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (object != nullptr && iid == IID_ISoftwareProcessing) {
        *object = static_cast<ISoftwareProcessing*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    return CUacEffectParamNode::NonDelegatingQueryInterface(iid, object);
}

NTSTATUS CSurroundEffectUnit::Init(PUNIT terminal, PDEVICE_OBJECT deviceObject) {
    m_pTerminal = terminal;
    m_pDeviceObject = deviceObject;
    effectGuid = GUID_SurroundEffect;
    paramCount = kParamCount;
    if (!CreateBuffers(m_SetA) || !CreateBuffers(m_SetB)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!Create(m_pMixer) || !m_pMixer->Allocate() || !Create(m_pVirtualizer) || !m_pVirtualizer->Allocate() ||
        !Create(m_pLimiter1) || !m_pLimiter1->Allocate() || !Create(m_pLimiter2) || !m_pLimiter2->Allocate()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    {
        // The gains are floats, so the floating-point state is held; the braces end that before
        // SetDefaults, whose Apply opens its own.
        CFloatingPointBracket fp;
        m_pLimiter1->SetMode(0);
        m_pLimiter1->SetChannelGains(2.0f);
        m_pLimiter1->SetMasterGain(1.0f);
        m_pLimiter2->SetMode(0);
        m_pLimiter2->SetChannelGains(1.0f);
        m_pLimiter2->SetMasterGain(1.0f);
    }
    SetDefaults();
    // Read over the defaults, so a parameter without a saved value keeps its default. The values
    // reach the mixer with the next Apply, such as the one SetProcessingFormat causes.
    for (ULONG i = 0; i < kParamCount; ++i) {
        ReadSavedParam(i, &m_Params[i]);
    }
    return CEffectParamNode::Init(0);
}

bool CSurroundEffectUnit::ReadSavedParam(ULONG param, PLONG value) {
    if (m_pDeviceObject == nullptr) {
        return false;
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, index);
    LONG saved = *value;
    if (!NT_SUCCESS(AccessIndexedSetting(m_pDeviceObject, kSettingRead, &saved, sizeof saved, name, param))) {
        return false;
    }
    *value = saved;
    return true;
}

NTSTATUS CSurroundEffectUnit::WriteSavedParam(ULONG param, LONG value) {
    if (m_pDeviceObject == nullptr) {
        return STATUS_SUCCESS; // a unit without a device keeps its values in memory only
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, index);
    return AccessIndexedSetting(m_pDeviceObject, kSettingWrite, &value, sizeof value, name, param);
}

// Leaves the mode alone. For the centre, k = 4, m_Params[9] becomes 30 and m_Params[10] becomes 0;
// the distance 30 is the mixer's reference, gain 1. The 15 for k = 7 has no effect there, since
// the mixer ignores a low-frequency angle.
void CSurroundEffectUnit::SetDefaults() {
    for (ULONG k = 0; k < 8; ++k) {
        m_Params[1 + 2 * k] = kDefaultDistance;
        m_Params[2 + 2 * k] = m_Defaults[k];
    }
    Apply();
}

NTSTATUS CSurroundEffectUnit::Apply() {
    if (m_pMixer == nullptr) {
        return STATUS_SUCCESS;
    }
    // The speaker values become floats and the format sets the renderer's rate: the float state is
    // saved as for any float work.
    CFloatingPointBracket fp;
    if (!fp.IsOpen()) {
        return fp.SaveStatus(); // nothing applied
    }
    LONG params[kParamCount];
    {
        // The mixer's route, the mode and the format's objects are read by Process: they change
        // only under the processing lock, the mode together with its change flag.
        CSpinLockHolder hold(&m_SpinLock);
        // One snapshot serves the whole call, so m_Applied below records exactly what the mixer
        // got even if m_Params changes once the lock is gone.
        std::memcpy(params, m_Params, sizeof params);
        for (ULONG k = 0; k < 8; ++k) {
            const LONG distance = params[1 + 2 * k];
            const LONG angle = params[2 + 2 * k];
            // Skipping unchanged slots spares the mixer a route fade when only the mode or the
            // format changes. The first Apply sends all eight, as m_Applied holds nothing yet.
            if (!m_bApplied || distance != m_Applied[1 + 2 * k] || angle != m_Applied[2 + 2 * k]) {
                m_pMixer->SetSpeaker(k, static_cast<float>(distance), static_cast<float>(angle));
            }
        }
        // Only a change of path fades; another non-zero mode keeps the virtual speakers.
        if (m_bApplied && (m_lMode != 0) != (params[0] != 0)) {
            // Going from mode 0 to 1 raises the flag, from 1 to 2 does not; Process clears it when
            // it starts the fade.
            m_bChanged = true;
        }
        m_lMode = params[0];
        // Until all three objects exist the flag stays set, and a later Apply takes the format.
        if (m_bFormatTaken && m_pVirtualizer != nullptr && m_pLimiter1 != nullptr && m_pLimiter2 != nullptr) {
            const WAVEFORMATEXTENSIBLE floatFormat = FloatFormatOf(m_Format);
            m_pLimiter1->SetFormat(&floatFormat);
            m_pLimiter2->SetFormat(&floatFormat);
            m_pVirtualizer->SetSampleRate(m_Format.Format.nSamplesPerSec);
            m_pVirtualizer->Reset();
            m_bFormatTaken = false;
        }
    }
    std::memcpy(m_Applied, params, sizeof params);
    m_bApplied = true;
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectUnit::GetParams(ULONG first, ULONG count, PLONG values) {
    // Testing first before subtracting keeps kParamCount - first from wrapping, and avoids a first
    // + count that could overflow. First 16 with count 1 passes, count 2 is refused.
    if (first > kParamCount || count > kParamCount - first || (count != 0 && values == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    CSpinLockHolder hold(&m_SpinLock);
    std::memcpy(values, m_Params + first, count * sizeof(LONG));
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectUnit::SetParams(ULONG first, ULONG count, const LONG* values) {
    if (first > kParamCount || count > kParamCount - first || (count != 0 && values == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    return TakeChange(first, count, values, nullptr);
}

NTSTATUS CSurroundEffectUnit::TakeChange(ULONG first, ULONG count, const LONG* values,
                                         const WAVEFORMATEXTENSIBLE* format) {
    LONG old[kParamCount];
    WAVEFORMATEXTENSIBLE oldFormat;
    bool oldFormatTaken = false;
    {
        // The lock covers only the copies: registry access needs PASSIVE_LEVEL, which a held spin
        // lock rules out. Process does not read m_Params, so new values are not heard until Apply.
        CSpinLockHolder hold(&m_SpinLock);
        std::memcpy(old, m_Params, sizeof old);
        if (count != 0) {
            std::memcpy(m_Params + first, values, count * sizeof(LONG));
        }
        oldFormat = m_Format;
        oldFormatTaken = m_bFormatTaken;
        if (format != nullptr) {
            m_Format = *format;
            m_bFormatTaken = true;
        }
    }
    // A value that cannot be saved, or a change that cannot be applied, is refused: the old values
    // and format stay, in use and in "Settings".
    ULONG saved = first;
    NTSTATUS status = STATUS_SUCCESS;
    // saved also steps past a value whose write failed. With first 1 and count 3, a failure at 2
    // ends with saved = 3, and the loop below writes 1 and 2 back.
    for (; saved < first + count && NT_SUCCESS(status); ++saved) {
        status = WriteSavedParam(saved, values[saved - first]);
    }
    if (NT_SUCCESS(status)) {
        status = Apply();
    }
    if (!NT_SUCCESS(status)) {
        for (ULONG j = first; j < saved; ++j) {
            WriteSavedParam(j, old[j]);
        }
        CSpinLockHolder hold(&m_SpinLock);
        // Apply fails only before it touches the mixer, so restoring the stored values is enough.
        // A format that was still waiting for Apply goes back to waiting.
        std::memcpy(m_Params + first, old + first, count * sizeof(LONG));
        if (format != nullptr) {
            m_Format = oldFormat;
            m_bFormatTaken = oldFormatTaken;
        }
    }
    return status;
}

NTSTATUS CSurroundEffectUnit::GetParamInfo(ULONG param, PULONG info) {
    if (param >= kParamCount || info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The whole signed 32-bit range for every parameter; the mixer itself takes a negative
    // distance as 0 and wraps angles.
    info[0] = 0x7FFFFFFF;
    info[1] = 0x80000000;
    info[2] = 1;
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectUnit::SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) {
    if (format == nullptr || m_pVirtualizer == nullptr || m_pLimiter1 == nullptr || m_pLimiter2 == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Blocks of more channels than the buffer sets hold are refused here and passed by Process.
    if (format->Format.nChannels == 0 || format->Format.nChannels > kMaxChannels) {
        return STATUS_INVALID_PARAMETER;
    }
    return TakeChange(0, 0, nullptr, format);
}

WAVEFORMATEXTENSIBLE CSurroundEffectUnit::ProcessingFormat() {
    CSpinLockHolder hold(&m_SpinLock);
    return m_Format;
}

NTSTATUS CSurroundEffectUnit::StopProcessing() {
    return ResetProcessing();
}

// Clears the limiters only; the mixer's route, the renderer and a fade under way stay as they are.
NTSTATUS CSurroundEffectUnit::ResetProcessing() {
    CFloatingPointBracket fp;
    CSpinLockHolder hold(&m_SpinLock);
    if (m_pLimiter1 != nullptr) {
        m_pLimiter1->Reset();
    }
    if (m_pLimiter2 != nullptr) {
        m_pLimiter2->Reset();
    }
    return STATUS_SUCCESS;
}

NTSTATUS CSurroundEffectUnit::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    if (format == nullptr || data == nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG channels = format->Format.nChannels;
    if (EffectiveFormatTag(*format) != WAVE_FORMAT_PCM || channels == 0 || channels > kMaxChannels) {
        return STATUS_SUCCESS;
    }
    float* const* table = static_cast<float* const*>(data);
    // Without its effect objects the unit still owns the ears: the other channels folded in.
    if (m_pMixer == nullptr || m_pVirtualizer == nullptr) {
        if (channels > 2) {
            RemixChannels(const_cast<float**>(table), channels, 2, frames, true);
        }
        return STATUS_SUCCESS;
    }
    // Held for the whole call, so a change by Apply lands between calls and not inside one.
    CSpinLockHolder hold(&m_SpinLock);
    if (m_bChanged) {
        m_bChanged = false;
        // The last argument is the frames in one millisecond: 48 at 48000 Hz, 44 at 44100 Hz.
        m_Fade.Retarget(m_lMode != 0 ? 1 : 0, format->Format.nSamplesPerSec / 1000);
    }
    float* chunk[kMaxChannels];
    for (ULONG done = 0; done < frames;) {
        const ULONG n = frames - done < kMaxFrames ? frames - done : kMaxFrames;
        for (ULONG c = 0; c < channels; ++c) {
            chunk[c] = table[c] + done;
        }
        ProcessChunk(chunk, channels, n);
        done += n;
    }
    return STATUS_SUCCESS;
}

void CSurroundEffectUnit::ProcessChunk(float* const* data, ULONG channels, ULONG frames) {
    const int len = static_cast<int>(frames);
    bool used[kMaxChannels] = {};
    for (ULONG c = 0; c < channels; ++c) {
        ippsCopy_32f(data[c], m_SetA[c], len);
        const ULONG slot = VirtualSlot(channels, c);
        ippsCopy_32f(data[c], m_SetB[slot], len);
        used[slot] = true;
    }
    // The mixer reads all eight channels, and set B still holds the last chunk's output because
    // this path works in place. A stereo stream clears 2 to 7.
    for (ULONG s = 0; s < kMaxChannels; ++s) {
        if (!used[s]) {
            ippsZero_32f(m_SetB[s], len);
        }
    }

    RemixChannels(m_SetA, channels, 2, frames, true);
    m_pLimiter2->Process(m_SetA, frames);

    m_pMixer->Process(m_SetB, m_SetB, frames);
    m_pVirtualizer->Process(m_SetB, m_SetB, frames);
    for (ULONG c = 0; c < channels; ++c) {
        // Raised before the limiter, so that peaks the gain lifts still pass through it.
        ippsMulC_32f_I(kVirtualGain, m_SetB[c], len);
    }
    m_pLimiter1->Process(m_SetB, frames);

    // The target path is the result when no fade runs; Run gets both paths for the dip.
    float* const* out = m_Fade.Target() != 0 ? m_SetB : m_SetA;
    for (ULONG c = 0; c < channels; ++c) {
        ippsCopy_32f(out[c], data[c], len);
    }
    float* const* const paths[2] = {m_SetA, m_SetB};
    m_Fade.Run(data, paths, channels, frames);
}
