// DSP effect nodes: switchable-effect nodes (kind 25) that back a device's vendor effect switch and
// also run the effect inside the driver. Each owns two limiter chains (gain 2.0 on the plain copy,
// 1.0 on the fold-down), the headset dipole parameter object, one block of work buffers per channel
// and two parameters: 0 the selector of the dipole's active set (0, 1 or 2), 1 the family.
//
// Per render block (integer PCM streams only) the node keeps a two-channel fold-down and a plain
// copy of the block, runs each through its chain and hands one back: the plain copy while the
// switch is on, the fold-down while it is off. Both paths fold every channel into their ears
// (channels 0 and 1), the plain one after its chain. A switch change dips the ears through
// silence, 2 ms out and 2 ms in, across blocks of any length; switching back during the dip turns
// it around where it is.
//
// Variants: the base and the tail-aware nodes (K7T4, QT309R2) send the switch to the device and
// keep it only when the device took it; the tail-aware nodes read parameter 1 as 0, 1 or 2 (2:
// family 0 with the tail off; any other family is kept and changes nothing); the software node
// sends nothing to the device.
// The switch is saved under "Unit%02d_", the parameters under "Unit%02d_" + number.
#pragma once

#include "DspEffectChain.h"
#include "HeadSetDipole.h"
#include "PathFade.h"
#include "UacNodes.h"

TLV_GUID(GUID_DspEffect, 0xC7600B33, 0x1AA6, 0x4383, 0x91, 0x8D, 0x30, 0xD8, 0x48, 0xBB, 0xAD, 0x3E);

constexpr ULONG kDspEffectTag = POOL_TAG("QUIB");
constexpr ULONG kK7T4Tag = POOL_TAG("K7T4");
constexpr ULONG kQT309R2Tag = POOL_TAG("09R2");
constexpr ULONG kK9R2Tag = POOL_TAG("K9R2");

class CDspEffectNode : public CUacSwitchableEffectNode {
public:
    static constexpr ULONG kParamCount = 2;
    static constexpr ULONG kMaxChannels = 8;
    static constexpr ULONG kMaxFrames = 512;
    static constexpr float kPlainGain = 2.0f;
    static constexpr float kFoldDownGain = 1.0f;
    static constexpr float kCeiling = 1.0f;

    enum : LONG { kSteady = 1, kToPlain = 2, kToFoldDown = 3 };
    enum : ULONG { kFoldDownPath = 0, kPlainPath = 1 };

    CDspEffectNode(PUNKNOWN outer, ULONG index) : CDspEffectNode(outer, index, kDspEffectTag) {}
    ~CDspEffectNode() override;

    // The node's initialisation: the switch attach of the variant, then the work buffers, the two
    // chains and the dipole object, and the saved parameters. Only a failed switch attach fails;
    // a node whose effect objects cannot be made keeps its switch and leaves every block as it is.
    NTSTATUS Attach(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject);

    NTSTATUS GetParams(ULONG first, ULONG count, PLONG values) override;
    // Selectors out of range are skipped; the accepted values are applied, stored and saved. A call with
    // no acceptable value, or whose values cannot be saved, changes nothing.
    NTSTATUS SetParams(ULONG first, ULONG count, const LONG* values) override;

    // ISoftwareProcessing
    NTSTATUS SetProcessingFormat(PWAVEFORMATEXTENSIBLE format) override;
    NTSTATUS StopProcessing() override;
    NTSTATUS Process(PWAVEFORMATEXTENSIBLE format, PVOID data, ULONG frames) override;
    NTSTATUS ResetProcessing() override;
    // Made for two-channel devices: it passes the block on one that carries the client's channels.
    BOOLEAN FoldsForTwoChannelDevice() override { return TRUE; }

    const CHeadSetDipoleWrap* Dipole() const { return m_pDipole; }
    LONG FadeState() const {
        return !m_Fade.Running() ? kSteady : m_Fade.Target() == kPlainPath ? kToPlain : kToFoldDown;
    }
    ULONG Switch() const { return m_ulSwitch; }
    const WAVEFORMATEXTENSIBLE& FloatFormat() const { return m_FloatFormat; }

protected:
    CDspEffectNode(PUNKNOWN outer, ULONG index, ULONG tag, bool tailAware = false)
        : CUacSwitchableEffectNode(outer, index), m_ulTag(tag), m_bTailAware(tailAware) {}

    // The switch attach: the vendor attach of the base class unless a variant replaces it.
    virtual NTSTATUS AttachSwitch(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) {
        return CUacSwitchableEffectNode::Attach(unit, selector, deviceObject);
    }

private:
    void CreateEffect();
    bool Accepts(ULONG param, LONG value) const;
    // Whether the value is taken: one equal to the stored value is, without a change; an
    // acceptable other one (or any acceptable one, with force) goes to the dipole.
    bool ApplyParam(ULONG param, LONG value, bool force);
    bool ReadSavedParam(ULONG param, PLONG value);
    NTSTATUS WriteSavedParam(ULONG param, LONG value);
    bool TakeChange(ULONG framesPerMs);
    void ProcessChunk(float* const* data, ULONG channels, ULONG frames, bool changeTaken);

    const ULONG m_ulTag;
    const bool m_bTailAware;
    LONG m_Params[kParamCount] = {};
    float* m_FoldDown[kMaxChannels] = {};
    float* m_Plain[kMaxChannels] = {};
    CDspEffectChain* m_pFirstChain = nullptr;  // plain bank
    CDspEffectChain* m_pSecondChain = nullptr; // fold-down bank
    CHeadSetDipoleWrap* m_pDipole = nullptr;
    WAVEFORMATEX m_DipoleFormat = {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 176400, 4, 16, 0};
    WAVEFORMATEXTENSIBLE m_StreamFormat = {};
    WAVEFORMATEXTENSIBLE m_FloatFormat = {};
    ULONG m_ulSwitch = 0;
    CPathFade m_Fade;
};

// The K7T4 and QT309R2 nodes: parameter 1 also turns the dipole's tail off.
class CTailAwareEffectNode : public CDspEffectNode {
protected:
    CTailAwareEffectNode(PUNKNOWN outer, ULONG index, ULONG tag) : CDspEffectNode(outer, index, tag, true) {}
};

class CK7T4EffectNode : public CTailAwareEffectNode {
public:
    CK7T4EffectNode(PUNKNOWN outer, ULONG index) : CTailAwareEffectNode(outer, index, kK7T4Tag) {}
};

class CQT309R2EffectNode : public CTailAwareEffectNode {
public:
    CQT309R2EffectNode(PUNKNOWN outer, ULONG index) : CTailAwareEffectNode(outer, index, kQT309R2Tag) {}
};

// The node of outputs whose effect runs in the driver only: the switch goes to no device.
class CSoftEffectNode : public CDspEffectNode {
public:
    CSoftEffectNode(PUNKNOWN outer, ULONG index) : CDspEffectNode(outer, index, kDspEffectTag) {}

    NTSTATUS SetEnable(UCHAR value) override;
    // Saves the switch again and marks it changed; answers STATUS_INVALID_PARAMETER (there is no
    // device value to read).
    NTSTATUS ReadBackValues() override;

protected:
    // Unit, selector and device kept; the switch from its saved byte (0 when absent).
    NTSTATUS AttachSwitch(PUNKNOWN unit, ULONG selector, PDEVICE_OBJECT deviceObject) override;
};
