#include "MasterOutputs.h"

#include <algorithm>
#include <iterator>

namespace {

const wchar_t* const kVolumeControl = L"VolumeScalarControl";
const wchar_t* const kMuteControl = L"MuteControl";
constexpr int32_t kWholeEndpoint = -1;

} // namespace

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
    void* pValue = &volume;
    void* pArg = &channel;
    return pDriver->GetControlByType(type, kVolumeControl, &pValue, ValueType::Float, sizeof(float), &pArg,
                                     ValueType::Int0, sizeof(channel), 1, 0);
}

BOOL AreAllOutputsMuted(IDriverInstance* pDriver, FailedMuteRead failed) {
    if (pDriver == nullptr) {
        return TRUE;
    }
    for (uint32_t type : kMasterMuteReadOrder) {
        int32_t muted = 0;
        void* pValue = &muted;
        const int r =
            pDriver->GetControlByType(type, kMuteControl, &pValue, ValueType::Int0, sizeof(muted), nullptr, 0, 0, 1, 0);
        const bool countsMuted = r == ControlResult::Failed ||
                                 (r != ControlResult::Ok && failed == FailedMuteRead::Muted) || muted != 0;
        if (!countsMuted) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL WriteAllOutputsMute(IDriverInstance* pDriver, int32_t muted) {
    if (pDriver == nullptr) {
        return FALSE;
    }
    BOOL bAll = TRUE;
    for (uint32_t type : kMasterWriteOrder) {
        if (pDriver->SetControlByType(type, kMuteControl, &muted, ValueType::Int0, sizeof(muted), nullptr, 0, 0) != 0) {
            bAll = FALSE;
        }
    }
    return bAll;
}

void ShiftAllOutputVolumes(IDriverInstance* pDriver, float delta, const uint32_t (&writeOrder)[7]) {
    if (pDriver == nullptr) {
        return;
    }
    float volumes[7] = {};
    bool read[7] = {};
    for (size_t i = 0; i < 7; ++i) {
        read[i] = ReadMasterVolume(pDriver, kMasterVolumeReadOrder[i], volumes[i]) == ControlResult::Ok;
        volumes[i] = std::clamp(volumes[i] + delta, 0.0f, 1.0f);
    }
    for (uint32_t type : writeOrder) {
        const size_t i = static_cast<size_t>(
            std::find(std::begin(kMasterVolumeReadOrder), std::end(kMasterVolumeReadOrder), type) -
            std::begin(kMasterVolumeReadOrder));
        // An output whose volume could not be read keeps it: its step has nothing to start from.
        if (!read[i]) {
            continue;
        }
        const float v = volumes[i];
        const int32_t channel = kWholeEndpoint;
        pDriver->SetControlByType(type, kVolumeControl, &v, ValueType::Float, sizeof(v), &channel, ValueType::Int0,
                                  sizeof(channel));
    }
}
