/*
 * Treats seven output endpoint types as one master output by walking fixed type lists and asking
 * the driver about one type at a time. The read functions fold the answers into a single result,
 * the loudest volume or whether all are muted. The write functions change nothing themselves: they
 * return closures that each do one driver write when the caller runs them. The closures hold the
 * raw driver pointer, so the driver instance must outlive them.
 */
#include "MasterOutputs.h"

#include <algorithm>
#include <iterator>

namespace {

const wchar_t* const kVolumeControl = L"VolumeScalarControl";
const wchar_t* const kMuteControl = L"MuteControl";
constexpr int32_t kWholeEndpoint = -1;

} // namespace

// The four lists hold the same seven types and differ only in order; a type added to one has to be
// added to the others, and the array bounds of 7 changed with it.
const uint32_t kMasterMuteReadOrder[7] = {EndpointType::Speaker,        EndpointType::HeadPhone,
                                          EndpointType::SPDIFOut,       EndpointType::Headset,
                                          EndpointType::SpeakerQuarter, EndpointType::DesktopSpeaker,
                                          EndpointType::FrontHeadPhone};
const uint32_t kMasterVolumeReadOrder[7] = {EndpointType::Speaker,        EndpointType::HeadPhone,
                                            EndpointType::SPDIFOut,       EndpointType::SpeakerQuarter,
                                            EndpointType::Headset,        EndpointType::DesktopSpeaker,
                                            EndpointType::FrontHeadPhone};
const uint32_t kMasterWriteOrder[7] = {EndpointType::Speaker,  EndpointType::SpeakerQuarter, EndpointType::HeadPhone,
                                       EndpointType::SPDIFOut, EndpointType::Headset,        EndpointType::DesktopSpeaker,
                                       EndpointType::FrontHeadPhone};
const uint32_t kMasterSliderWriteOrder[7] = {EndpointType::Speaker,        EndpointType::HeadPhone,
                                             EndpointType::SPDIFOut,       EndpointType::Headset,
                                             EndpointType::SpeakerQuarter, EndpointType::DesktopSpeaker,
                                             EndpointType::FrontHeadPhone};

int ReadMasterVolume(IDriverInstance* pDriver, uint32_t type, float& volume) {
    int32_t channel = kWholeEndpoint;
    // The driver call takes the address of a pointer to the buffer, hence the local pointer
    // variables for the value and the channel.
    void* pValue = &volume;
    void* pArg = &channel;
    return pDriver->GetControlByType(type, kVolumeControl, &pValue, ValueType::Float, sizeof(float), &pArg,
                                     ValueType::Int0, sizeof(channel), 1, 0);
}

// volume is 0.0 both when the outputs are silent and when nothing could be read; only the return
// value tells the two apart. Reads of 0.3, a failure and 0.7 give 0.7 and TRUE.
BOOL ReadLoudestOutputVolume(IDriverInstance* pDriver, float& volume) {
    volume = 0.0f;
    BOOL bRead = FALSE;
    if (pDriver == nullptr) {
        return FALSE;
    }
    for (uint32_t type : kMasterVolumeReadOrder) {
        float v = 0.0f;
        if (ReadMasterVolume(pDriver, type, v) == 0) {
            volume = std::max(volume, v);
            bRead = TRUE;
        }
    }
    return bRead;
}

BOOL AreAllOutputsMuted(IDriverInstance* pDriver, FailedMuteRead failed, BOOL* pAnyRead) {
    if (pAnyRead != nullptr) {
        *pAnyRead = FALSE;
    }
    if (pDriver == nullptr) {
        return TRUE;
    }
    BOOL bAll = TRUE;
    for (uint32_t type : kMasterMuteReadOrder) {
        int32_t muted = 0;
        void* pValue = &muted;
        const int r =
            pDriver->GetControlByType(type, kMuteControl, &pValue, ValueType::Int0, sizeof(muted), nullptr, 0, 0, 1, 0);
        const bool countsMuted = r == ControlResult::Failed ||
                                 (r != ControlResult::Ok && failed == FailedMuteRead::Muted) || muted != 0;
        if (r == ControlResult::Ok && pAnyRead != nullptr) {
            *pAnyRead = TRUE;
        }
        if (!countsMuted) {
            bAll = FALSE;
            // Without the question whether anything was read the first unmuted output decides.
            if (pAnyRead == nullptr) {
                break;
            }
        }
    }
    return bAll;
}

std::vector<std::function<int()>> AllOutputsMuteWrites(IDriverInstance* pDriver, int32_t muted) {
    std::vector<std::function<int()>> writes;
    for (uint32_t type : kMasterWriteOrder) {
        // Captures by value because type and muted are gone by the time the closure runs; &muted
        // below is the address of the closure's own copy.
        writes.push_back([pDriver, type, muted] {
            const int r =
                pDriver->SetControlByType(type, kMuteControl, &muted, ValueType::Int0, sizeof(muted), nullptr, 0, 0);
            // Failures other than a missing endpoint are passed on to the caller unchanged.
            return r == ControlResult::NoEndpoint ? ControlResult::Ok : r;
        });
    }
    return writes;
}

std::vector<std::function<int()>> AllOutputVolumeShiftWrites(IDriverInstance* pDriver, float delta,
                                                             const uint32_t (&writeOrder)[7]) {
    std::vector<std::function<int()>> writes;
    if (pDriver == nullptr) {
        return writes;
    }
    float volumes[7] = {};
    bool read[7] = {};
    for (size_t i = 0; i < 7; ++i) {
        read[i] = ReadMasterVolume(pDriver, kMasterVolumeReadOrder[i], volumes[i]) == ControlResult::Ok;
        // The target is fixed now as an absolute value, so running a closure twice does not move
        // the volume twice. Clamping can narrow the gap between outputs: 0.9 and 0.5 moved by 0.2
        // become 1.0 and 0.7.
        volumes[i] = std::clamp(volumes[i] + delta, 0.0f, 1.0f);
    }
    for (uint32_t type : writeOrder) {
        // volumes and read are indexed by the read order, so the position of the type is looked up
        // there: SpeakerQuarter is second in kMasterWriteOrder but has i = 3. A type in writeOrder
        // must also be in kMasterVolumeReadOrder, otherwise i would be 7, past the end of both
        // arrays.
        const size_t i = static_cast<size_t>(
            std::find(std::begin(kMasterVolumeReadOrder), std::end(kMasterVolumeReadOrder), type) -
            std::begin(kMasterVolumeReadOrder));
        if (!read[i]) {
            continue;
        }
        const float v = volumes[i];
        writes.push_back([pDriver, type, v] {
            const int32_t channel = kWholeEndpoint;
            return pDriver->SetControlByType(type, kVolumeControl, &v, ValueType::Float, sizeof(v), &channel,
                                             ValueType::Int0, sizeof(channel));
        });
    }
    return writes;
}
