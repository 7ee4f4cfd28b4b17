// Whether the device offers a page: the endpoint's feature words and capability flags.
#include "DriverInstance.h"

namespace {

// Name is matched exactly, case included. Bit serves as a mask, so a hit is reported as that bit's
// own value.
struct FeatureBit {
    const wchar_t* Name;
    uint32_t Bit;
};

// Features answered by their masked bit of feature word 0.
const FeatureBit kWord0Features[] = {
    {L"Virtual", 0x1},          {L"EM", 0x2},           {L"EQ", 0x4},
    {L"QuibSmartVolume", 0x100000}, {L"QuibDynamicBass", 0x80000}, {L"QuibGlintar", 0x200000},
    {L"QuibVoiceClarity", 0x40000}, {L"BeamForming", 0x400}, {L"AEC", 0x800},
    {L"PitchShifter", 0x2000},  {L"VocalFading", 0x4000}, {L"SingingEcho", 0x8000},
    {L"MagicVoice", 0x20000},
};

// True only when every bit of bits is set: for 0x28000, a word holding just 0x8000 fails.
bool Has(uint32_t word, uint32_t bits) {
    return (word & bits) == bits;
}

} // namespace

// A page name that begins with an endpoint type's name is answered for the first listed endpoint
// of that type, any other name for the current endpoint. The result is zero or nonzero, not 0 or
// 1, so callers must not compare it with TRUE.
uint32_t CDriverInstance::IsFeatureSupported(const std::wstring& pageName) {
    const int type = TypeByPrefix(pageName);
    EndpointRecord* r = nullptr;
    std::wstring feature;
    if (type >= 1) {
        for (auto* candidate : Endpoints()) {
            // The range admits active (1), disabled (2) and not present (4) endpoints; unplugged
            // (8) falls outside it.
            if (candidate->Handle.Type == static_cast<uint32_t>(type) && candidate->Handle.State >= 1 &&
                candidate->Handle.State <= 4) {
                r = candidate;
                break;
            }
        }
        // A prefixed name never falls back to the current endpoint, which could be of another
        // type.
        if (!r) {
            return 0;
        }
        // A page name that is nothing but the type name leaves an empty feature, which is answered
        // 0 below.
        feature = pageName.substr(TypeName(static_cast<uint32_t>(type)).size());
    } else {
        feature = pageName;
        r = Current();
    }
    if (!r || feature.empty()) {
        return 0;
    }
    const uint32_t w0 = r->FeatureWord0;
    const uint32_t t = r->Handle.Type;
    const bool render = r->Handle.DataFlow == 0;
    const bool mic = IsMicrophoneType(t);

    if (feature == L"Vol" || feature == L"SamplingRate") {
        return 1;
    }
    for (const auto& f : kWord0Features) {
        if (feature == f.Name) {
            // The masked bit is returned as it is: "AEC" gives 0x800, not 1.
            return w0 & f.Bit;
        }
    }
    if (feature == L"DTSSS") {
        return r->FeatureWord1 & 0x80;
    }
    if (feature == L"Dorvex") {
        return IsSpeakerType(t) && Has(w0, 0x8);
    }
    if (feature == L"QuibSurroundHeadPhone") {
        return render && Has(w0, 0x20);
    }
    if (feature == L"QuibSurroundSpeakers") {
        return render && Has(w0, 0x40);
    }
    if (feature == L"Parolin") {
        return render && Has(w0, 0x80);
    }
    if (feature == L"ENC") {
        return mic && Has(w0, 0x1000);
    }
    if (feature == L"NoiseReduction") {
        return mic && Has(w0, 0x200);
    }
    if (feature == L"Karaoke") {
        // On a render endpoint either 0x2000 or 0x4000 is enough; a microphone needs 0x8000 and
        // 0x20000 together.
        return render ? (w0 & 0x6000) != 0 : mic && Has(w0, 0x8000 | 0x20000);
    }
    if (feature == L"QuibMagicVoice") {
        // The 0x8000 bit decides between this page and Karaoke on a microphone: 0x20000 alone
        // answers here, 0x28000 answers Karaoke instead.
        return mic && Has(w0, 0x20000) && !Has(w0, 0x8000);
    }
    if (feature == L"HQZ") {
        return Has(w0, 0x10) && !Has(w0, 0x100000);
    }
    if (feature == L"DTSNeoPC") {
        // The feature bit is tested first, so the channel probe runs only on endpoints that have
        // it.
        return Has(r->FeatureWord1, 0x40) && ProbeMaxChannelCount(r) > 2;
    }
    if (feature == L"EX") {
        return m_Host.IsVistaOrLater() ? r->FeatureWord2 & 0x1 : 0;
    }
    if (feature == L"HWEQ") {
        return r->bHWEQ;
    }
    if (feature == L"IsSupportDTSInteractive") {
        return r->bDTSInteractive;
    }
    if (feature == L"IsSupportQuibSurround71") {
        return r->bSurround71;
    }
    if (feature == L"Boost") {
        return r->bBoost;
    }
    if (feature == L"AGC") {
        return r->bAGC;
    }
    if (feature == L"AAVolumeControl") {
        float level = 0;
        int32_t arg = 0;
        void* pValue = &level;
        void* pArg = &arg;
        // Support is found by trying: a read that returns 0 counts as supported, and the level
        // itself is dropped.
        return GetControl(L"AAVolumeControl", &pValue, ValueType::Float, 4, &pArg, ValueType::Int0, 4, 1, 0) == 0;
    }
    return 0; // "Setting" and every unlisted feature
}

// Gives 0x2 or 0 for the default render endpoint, whichever endpoint is current, and 0 when there
// is no default.
uint32_t CDriverInstance::GetDefaultRenderFeatureBit() {
    return DefaultRender() ? DefaultRender()->FeatureWord2 & 0x2 : 0;
}
