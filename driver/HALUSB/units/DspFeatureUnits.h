// Feature units of the chips that host the effect DSP: their vendor effect switch (selector 0x8C)
// becomes a DSP effect node, and the K7T4 and QT309R2 units put a tail-aware DSP node in front of
// their mute. All their nodes come from the chip's pool.
//   CK9R2FeatureUnit (UAC 1.0): the 0x8C node is a CDspEffectNode.
//   CQT309R2FeatureUnit (UAC 1.0): with a mute control, a CQT309R2EffectNode, then the mute node;
//     the 0x8C node is a CDspEffectNode.
//   USB20FeatureUnit (UAC 2.0): only unit 2 gets DSP nodes: a CK7T4EffectNode in front of its mute
//     and a CDspEffectNode for 0x8C; other units get no 0x8C node at all.
#pragma once

#include "DspEffectNode.h"
#include "Uac20Units.h"
#include "UacFeatureUnit.h"

// The node-making step the three classes share.
template <typename Base> class CDspHostingFeatureUnit : public Base {
public:
    using Base::Base;

protected:
    // A DSP node on the vendor effect switch; a node that cannot be allocated is left out.
    template <typename Node> NTSTATUS AddDspNode(PDEVICECOMMON hal, ULONG& next) {
        Node* node = new (NonPagedPoolNx, this->NodeTag()) Node(nullptr, next);
        if (node == nullptr) {
            DbgPrint("Feature unit %u: no memory for its DSP effect node; it is left out\n", unsigned(this->index));
            return STATUS_SUCCESS;
        }
        PUNKNOWN self = static_cast<IUacByteControlRequest*>(this);
        PDEVICE_OBJECT deviceObject = hal->GetDeviceObject();
        return this->AddNode(node, hal, next,
                             [&](Node* n) { return n->Attach(self, kFeatureVendor12, deviceObject); });
    }
};

class CK9R2FeatureUnit : public CDspHostingFeatureUnit<CUACFeatureUnit> {
public:
    using CDspHostingFeatureUnit::CDspHostingFeatureUnit;

protected:
    ULONG NodeTag() const override { return kK9R2Tag; }
    NTSTATUS AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) override;
};

class CQT309R2FeatureUnit : public CDspHostingFeatureUnit<CUACFeatureUnit> {
public:
    using CDspHostingFeatureUnit::CDspHostingFeatureUnit;

    // The UAC 1.0 feature unit initialisation (vendor table included), with its trace.
    NTSTATUS Init(const UCHAR* descriptor, PUNKNOWN device, PDEVICECOMMON hal);
    using CUACFeatureUnit::Init;
    // The node creation (InitFeatureUnit).
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    ULONG NodeTag() const override { return kQT309R2Tag; }
    bool CheckFeatureSupported(ULONG selector) override;
    NTSTATUS AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) override;
};

class USB20FeatureUnit : public CDspHostingFeatureUnit<CUAC20FeatureUnit> {
public:
    using CDspHostingFeatureUnit::CDspHostingFeatureUnit;
    // The node creation (InitFeatureUnit).
    NTSTATUS CreateNodes(PDEVICECOMMON hal) override;

protected:
    ULONG NodeTag() const override { return kK7T4Tag; }
    NTSTATUS AddChipNodes(ULONG selector, PDEVICECOMMON hal, ULONG& next, bool* handled) override;
};

enum class DspFeatureUnitClass { K9R2, QT309R2, K7T4 };

// Makes and initialises a DSP-hosting feature unit of a checked feature-unit descriptor (UAC 1.0
// for K9R2 and QT309R2, UAC 2.0 for K7T4), as CreateUac10Unit and CreateUac20Unit make theirs.
NTSTATUS CreateDspFeatureUnit(DspFeatureUnitClass unitClass, const UCHAR* descriptor, ULONG index, PDEVICECOMMON hal,
                              CUACUnit** unit, LONG controlInterface = -1);
