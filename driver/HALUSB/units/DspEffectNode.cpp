/*
 * Renders multichannel audio along two parallel paths and fades between them when the switch
 * changes. The fold-down path mixes the channels into two ears and then limits them; the plain
 * path limits all channels first and then folds its ears. Property requests change parameters and
 * the switch under a mutex and store them in the settings, while format changes, resets and sample
 * processing share a spin lock. A switch change crosses over through interlocked flags that
 * Process collects at the start of a block. The dipole object receives the format and parameters,
 * and its existence marks the effect as ready to run.
 */
#include "DspEffectNode.h"

#include "DspMath.h"
#include "DspObjects.h"
#include "FloatingPointBracket.h"
#include "SettingsRegistry.h"
#include "ipps.h"

#include <cstring>

namespace {

// Size of one channel's work buffer; ProcessChunk must not be given more than kMaxFrames frames.
constexpr ULONG kBankBytes = CDspEffectNode::kMaxFrames * sizeof(float);
constexpr LONG kMaxSelector = 2;
constexpr LONG kTailOffFamily = 2;

bool ConfigureChain(CDspEffectChain* chain, float gain) {
    if (chain == nullptr || !chain->Allocate()) {
        return false;
    }
    CFloatingPointBracket fp;
    // Mode 0 comes first because SetChannelGains requests a fast ramp only in that mode.
    chain->SetMode(0);
    chain->SetChannelGains(gain);
    chain->SetMasterGain(CDspEffectNode::kCeiling);
    return true;
}

} // namespace

CDspEffectNode::~CDspEffectNode() {
    // CreateEffect can stop after any stage, so some of these members may never have been created.
    FreeBufferSet(m_FoldDown, m_ulTag);
    FreeBufferSet(m_Plain, m_ulTag);
    DestroyPoolObject(m_pFirstChain, m_ulTag);
    DestroyPoolObject(m_pSecondChain, m_ulTag);
    delete m_pDipole;
    m_pDipole = nullptr;
}

NTSTATUS CDspEffectNode::Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    effectGuid = GUID_DspEffect;
    paramCount = kParamCount;
    NTSTATUS status = AttachSwitch(unit, selector, deviceObject);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The saved switch is latched directly and the fade starts settled on its path, so the first
    // block does not begin with a fade. A nonzero switch means the plain path, zero the fold-down
    // path.
    m_ulSwitch = enable;
    m_Fade.Reset(m_ulSwitch != 0 ? kPlainPath : kFoldDownPath);
    // Its failure is not passed on: the node still attaches and keeps its parameters, and Process
    // then only folds the channels.
    CreateEffect();
    return STATUS_SUCCESS;
}

// Builds buffers, chains and dipole in that order and sets m_pDipole last. A non-null m_pDipole
// therefore implies that both chains and both buffer sets exist, and Process relies on this before
// it touches the chains.
void CDspEffectNode::CreateEffect() {
    if (!CreateBufferSet(m_FoldDown, kBankBytes, m_ulTag) || !CreateBufferSet(m_Plain, kBankBytes, m_ulTag)) {
        DbgPrint("DSP effect node %u: no work buffers; the effect does not run in the driver\n", unsigned(index));
        return;
    }
    if (!CreatePoolObject(m_pFirstChain, m_ulTag) || !ConfigureChain(m_pFirstChain, kPlainGain) ||
        !CreatePoolObject(m_pSecondChain, m_ulTag) || !ConfigureChain(m_pSecondChain, kFoldDownGain)) {
        DbgPrint("DSP effect node %u: no effect chains; the effect does not run in the driver\n", unsigned(index));
        return;
    }
    auto* dipole = new (NonPagedPoolNx, m_ulTag) CHeadSetDipoleWrap();
    if (dipole == nullptr) {
        DbgPrint("DSP effect node %u: no dipole object; the effect does not run in the driver\n", unsigned(index));
        return;
    }
    dipole->SetFormat(&m_DipoleFormat);
    dipole->SetMode(0);
    if (m_bTailAware) {
        dipole->SetSelector0(0);
        dipole->SetSelector1(0);
    }
    m_pDipole = dipole;
    // The dipole's own values serve as defaults; a valid saved value replaces them below.
    m_Params[0] = static_cast<LONG>(dipole->GetSelector0());
    m_Params[1] = static_cast<LONG>(dipole->GetFamily0());
    if (m_bTailAware && m_Params[1] == 0 && dipole->GetEnableTail() == 1) {
        m_Params[1] = kTailOffFamily;
    }
    // Saved values that the node would refuse from a request are left where they are.
    for (ULONG p = 0; p < kParamCount; ++p) {
        LONG saved = 0;
        if (ReadSavedParam(p, &saved)) {
            if (Accepts(p, saved)) {
                m_Params[p] = saved;
            } else {
                DbgPrint("DSP effect node %u: saved parameter %u (%d) is out of range; it is ignored\n",
                         unsigned(index), unsigned(p), int(saved));
            }
        }
    }
    // Forced, because the value passed is already the one in m_Params and would otherwise be taken
    // as unchanged and not reach the dipole.
    ApplyParam(1, m_Params[1], true);
    if (dipole->CurrentSelector() != static_cast<ULONG>(m_Params[0])) {
        dipole->SetCurrentSelector(static_cast<ULONG>(m_Params[0]));
    }
}

bool CDspEffectNode::Accepts(ULONG param, LONG value) const {
    // Every family is taken (a tail-aware node's from 3 changes nothing); the selector is 0 to 2.
    return param != 0 || (value >= 0 && value <= kMaxSelector);
}

// Pushes one value to the dipole but leaves m_Params alone; storing it is the caller's job. An
// unchanged value counts as accepted, so a request that repeats the current setting succeeds.
bool CDspEffectNode::ApplyParam(ULONG param, LONG value, bool force) {
    if (!force && value == m_Params[param]) {
        return true;
    }
    if (!Accepts(param, value)) {
        return false;
    }
    // Without a dipole a valid value is still accepted, so it can be stored and saved.
    if (m_pDipole == nullptr) {
        return true;
    }
    if (param == 0) {
        m_pDipole->SetCurrentSelector(static_cast<ULONG>(value));
    } else if (!m_bTailAware) {
        // Here any nonzero family means 1, so a request of 7 reaches the dipole as 1, although
        // SetParams stores the 7.
        m_pDipole->SetFamilies(value != 0 ? 1 : 0);
    } else if (value >= 0 && value <= kTailOffFamily) {
        m_pDipole->SetFamilies(value == kTailOffFamily ? 0 : static_cast<ULONG>(value));
        m_pDipole->SetEnableTail(0);
    }
    return true;
}

// Leaves the caller's value untouched on failure. The entry is found by a name built from the node
// index, plus the parameter number.
bool CDspEffectNode::ReadSavedParam(ULONG param, PLONG value) {
    if (m_pDeviceObject == nullptr) {
        return false;
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, index);
    LONG saved = 0;
    if (!NT_SUCCESS(AccessIndexedSetting(m_pDeviceObject, kSettingRead, &saved, sizeof saved, name, param))) {
        return false;
    }
    *value = saved;
    return true;
}

NTSTATUS CDspEffectNode::WriteSavedParam(ULONG param, LONG value) {
    if (m_pDeviceObject == nullptr) {
        return STATUS_SUCCESS; // a node without a device keeps its values in memory only
    }
    WCHAR name[kValueNameChars];
    FormatNodeValueName(name, index);
    return AccessIndexedSetting(m_pDeviceObject, kSettingWrite, &value, sizeof value, name, param);
}

NTSTATUS CDspEffectNode::GetParams(ULONG first, ULONG count, PLONG values) {
    // The subtraction cannot wrap because first is checked before it. Testing first + count
    // instead would let 1 + 0xFFFFFFFF wrap to 0 and pass.
    if (first > kParamCount || count > kParamCount - first || (count != 0 && values == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    lock.Lock();
    std::memcpy(values, m_Params + first, count * sizeof(LONG));
    lock.Unlock();
    return STATUS_SUCCESS;
}

// Applies what it can and rolls everything back if a save fails. Refused values are skipped
// without an error as long as one is accepted: for {5, 1} from parameter 0, selector 5 is dropped,
// family 1 is stored and the call succeeds. Unlike GetParams, it refuses a count of 0.
NTSTATUS CDspEffectNode::SetParams(ULONG first, ULONG count, const LONG* values) {
    if (count == 0 || first > kParamCount || count > kParamCount - first || values == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    lock.Lock();
    const LONG old[kParamCount] = {m_Params[0], m_Params[1]};
    CHeadSetDipoleWrap oldDipole;
    // A full copy of the dipole is taken, since one parameter can change several of its settings
    // and undoing them singly would be fragile.
    if (m_pDipole != nullptr) {
        oldDipole = *m_pDipole;
    }
    bool accepted[kParamCount] = {};
    bool any = false;
    // All values are applied before any is stored, because ApplyParam compares each with the old
    // m_Params entry.
    for (ULONG i = 0; i < count; ++i) {
        accepted[first + i] = ApplyParam(first + i, values[i], false);
        any = any || accepted[first + i];
    }
    NTSTATUS status = any ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    for (ULONG p = first; p < first + count && NT_SUCCESS(status); ++p) {
        if (accepted[p]) {
            m_Params[p] = values[p - first];
            status = WriteSavedParam(p, m_Params[p]);
        }
    }
    if (!NT_SUCCESS(status)) {
        // Nothing of the call stays: in use, in the dipole or in "Settings".
        for (ULONG p = first; p < first + count; ++p) {
            // A changed entry was written, or its write was the one that failed; entries not yet
            // reached still hold the old value and need no write. The caller gets the original
            // error, whatever the restoring writes return.
            if (accepted[p] && m_Params[p] != old[p]) {
                WriteSavedParam(p, old[p]);
            }
            m_Params[p] = old[p];
        }
        if (m_pDipole != nullptr) {
            *m_pDipole = oldDipole;
        }
    }
    lock.Unlock();
    return status;
}

// ---- processing ----

NTSTATUS CDspEffectNode::SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) {
    if (format == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The dipole object's and the chains' formats are float work: without the float state nothing
    // changes and the format is refused.
    CFloatingPointBracket fp;
    if (!fp.IsOpen()) {
        return fp.SaveStatus();
    }
    // Declared after the float bracket, so it is destroyed first: the spin lock is released before
    // the float state is restored.
    CSpinLockHolder hold(&m_SpinLock);
    m_StreamFormat = *format;
    m_FloatFormat = FloatFormatOf(*format);
    if (m_pDipole != nullptr) {
        const WAVEFORMATEX& f = format->Format;
        // For example, 24 bits and 6 channels give 18 bytes per frame, and 48000 frames per second
        // then give 864000 bytes per second.
        const WORD blockAlign = static_cast<WORD>(f.wBitsPerSample * f.nChannels / 8);
        m_DipoleFormat = {WAVE_FORMAT_IEEE_FLOAT, f.nChannels,        f.nSamplesPerSec, f.nSamplesPerSec * blockAlign,
                          blockAlign,             f.wBitsPerSample, 0};
        m_pDipole->SetFormat(&m_DipoleFormat);
    }
    // A chain refuses a format of more than eight channels; Process then leaves the blocks alone.
    if (m_pFirstChain != nullptr) {
        // Taking a format also resets the chain, so audio still held in its delay is dropped.
        m_pFirstChain->SetFormat(&m_FloatFormat);
    }
    if (m_pSecondChain != nullptr) {
        m_pSecondChain->SetFormat(&m_FloatFormat);
    }
    return STATUS_SUCCESS;
}

NTSTATUS CDspEffectNode::StopProcessing() {
    return ResetProcessing();
}

// Clears what the chains hold in delay and their peak histories. The format, the switch, a pending
// change and the fade stay as they are.
NTSTATUS CDspEffectNode::ResetProcessing() {
    CFloatingPointBracket fp;
    CSpinLockHolder hold(&m_SpinLock);
    if (m_pFirstChain != nullptr) {
        m_pFirstChain->Reset();
    }
    if (m_pSecondChain != nullptr) {
        m_pSecondChain->Reset();
    }
    return STATUS_SUCCESS;
}

// Under the processing lock: a pending change latches the switch (with a dipole effect) and turns
// the fade towards its path.
bool CDspEffectNode::TakeChange(ULONG framesPerMs) {
    // Reading and clearing in one atomic step means that a change posted just afterwards is kept
    // for the next block.
    if (InterlockedExchange(&m_lChanged[0], 0) == 0) {
        return false;
    }
    // The dipole test comes first, so without a dipole the second flag is not consumed and
    // m_ulSwitch keeps its value.
    if (m_pDipole != nullptr && InterlockedExchange(&m_lChanged[1], 0) != 0) {
        m_ulSwitch = enable;
    }
    m_Fade.Retarget(m_ulSwitch != 0 ? kPlainPath : kFoldDownPath, framesPerMs);
    return true;
}

NTSTATUS CDspEffectNode::Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) {
    const ULONG channels = format != nullptr ? format->Format.nChannels : 0;
    const ULONG rate = m_StreamFormat.Format.nSamplesPerSec != 0 ? m_StreamFormat.Format.nSamplesPerSec
                       : format != nullptr                       ? format->Format.nSamplesPerSec
                                                                 : 0;
    CSpinLockHolder hold(&m_SpinLock);
    // Integer frames per millisecond: 44100 gives 44, and an unknown rate gives 0. The change is
    // taken even if the block is then not processed, so it does not start a late fade.
    const bool changeTaken = TakeChange(rate / 1000);
    // Two channels have nothing to fold: the block stays as it is, as does any other than integer
    // PCM. A block the effect cannot run on (no effect objects, or chains that did not take its
    // channel count) still gets its other channels folded into its ears, as the node owns them.
    const bool pcm = format != nullptr && data != nullptr && EffectiveFormatTag(*format) == WAVE_FORMAT_PCM &&
                     channels != 0 && channels <= kMaxChannels;
    // Although the format says integer PCM, data is a table of per-channel float buffers.
    float* const* table = static_cast<float* const*>(data);
    // The order of the tests matters: the chains are dereferenced only after m_pDipole is known to
    // be set. A chain that refused the format reports 0 channels and so fails the comparison.
    if (!pcm || channels == 2 || m_pDipole == nullptr || m_pFirstChain->ChannelCount() != channels ||
        m_pSecondChain->ChannelCount() != channels) {
        // Jumps to the target, so a fade interrupted by such a block does not resume later.
        m_Fade.Reset(m_Fade.Target());
        if (pcm && channels > 2) {
            RemixChannels(const_cast<float**>(table), channels, 2, frames, true);
        }
        return STATUS_SUCCESS;
    }
    float* chunk[kMaxChannels];
    bool first = true;
    for (ULONG done = 0; done < frames;) {
        const ULONG n = frames - done < kMaxFrames ? frames - done : kMaxFrames;
        for (ULONG c = 0; c < channels; ++c) {
            chunk[c] = table[c] + done;
        }
        // Only the first chunk is told of the change; later ones depend on whether the fade is
        // still running.
        ProcessChunk(chunk, channels, n, first && changeTaken);
        first = false;
        done += n;
    }
    return STATUS_SUCCESS;
}

void CDspEffectNode::ProcessChunk(float* const* data, ULONG channels, ULONG frames, bool changeTaken) {
    const int len = static_cast<int>(frames);
    // Both copies are made before data is overwritten, so each path starts from the same
    // unprocessed input.
    for (ULONG c = 0; c < channels; ++c) {
        ippsCopy_32f(data[c], m_FoldDown[c], len);
        ippsCopy_32f(data[c], m_Plain[c], len);
    }
    RemixChannels(m_FoldDown, channels, 2, frames, true);
    // Both chains run on every chunk, even when one path is unheard. Their 256-frame delays stay
    // aligned and their gains current, so a fade can start at any chunk.
    m_pSecondChain->Process(m_FoldDown, frames);
    m_pFirstChain->Process(m_Plain, frames);
    // The plain path's ears are the fold of its chain's output, so both paths' ears carry every
    // channel and the fade between them covers all the device hears.
    if (channels > 2) {
        RemixChannels(m_Plain, channels, 2, frames, true);
    }

    // Channels 0 and 1 come from the fade's target, and during a fade from both paths; the others
    // of 6 to 8 channels stay plain while a change runs.
    const bool plain = channels >= 6 ? (m_ulSwitch != 0 || changeTaken || m_Fade.Running()) : m_ulSwitch != 0;
    // With 3 to 5 channels, those from 2 up follow the switch at once, even during a fade. With 6
    // to 8 they stay on the plain buffers until the fade has ended.
    float* const* out = plain ? m_Plain : m_FoldDown;
    float* const* ears = m_Fade.Target() == kPlainPath ? m_Plain : m_FoldDown;
    for (ULONG c = 0; c < channels; ++c) {
        ippsCopy_32f((c < 2 ? ears : out)[c], data[c], len);
    }
    float* const* const paths[2] = {m_FoldDown, m_Plain};
    // Runs last, once the target path's ears are already in data.
    m_Fade.Run(data, paths, channels, frames);
}

// ---- variants ----

NTSTATUS CSoftEffectNode::AttachSwitch(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
    m_pUnit = unit;
    m_ulSelector = selector;
    m_pDeviceObject = deviceObject;
    m_ulAttached = 1;
    // Has to happen before the first format, reset or process call, since each of them takes this
    // lock.
    KeInitializeSpinLock(&m_SpinLock);
    m_lChanged[0] = 0;
    m_lChanged[1] = 0;
    UCHAR value = 0;
    // The result is not checked: if nothing is read, value stays 0 and the node starts switched
    // off.
    ReadNodeSetting(index, &value, 1);
    enable = value;
    return Init(0);
}

// Does not touch m_ulSwitch, which belongs to the processing side. A failed settings write does
// not stop the change from being published.
NTSTATUS CSoftEffectNode::SetEnable(UCHAR value) {
    lock.Lock();
    WriteNodeSetting(index, &value, 1);
    PublishEnable(value);
    lock.Unlock();
    return STATUS_SUCCESS;
}

// Despite its name, it reads nothing back: it saves the current enable value again and publishes
// it as a change.
NTSTATUS CSoftEffectNode::ReadBackValues() {
    lock.Lock();
    UCHAR value = enable;
    WriteNodeSetting(index, &value, 1);
    PublishEnable(value);
    lock.Unlock();
    return STATUS_INVALID_PARAMETER;
}
