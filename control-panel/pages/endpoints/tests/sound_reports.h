// The library's end-of-sound reports of the stand-in headset, handed to a speaker-test sequencer
// one at a time as the main window does, so that a test steps through a sequence at its pace.
#pragma once

#include "SpeakerTest.h"

#include "DeviceTesting.h"
#include "control_fixture.h"

#include <atomic>
#include <cstdint>

namespace page_test {

class SoundReports {
public:
    // Counts the device's reports from now on.
    void Listen(device_testing::Device& device) {
        s_count = 0;
        m_delivered = 0;
        device.di->RegisterDeviceCallback(&Count);
    }
    // The reports so far are not handed on (after a scenario load).
    void Skip() { m_delivered = s_count.load(); }
    // Waits up to 5 s for the next report and hands it to the sequencer.
    bool Deliver(SpeakerTestSequencer& sequencer) {
        if (!skin_test::PumpUntil(5000, [&] { return s_count.load() > m_delivered; })) {
            return false;
        }
        ++m_delivered;
        sequencer.OnPlayEnd();
        return true;
    }

private:
    static void Count(void*, void*, uint32_t event, uint32_t) {
        if (event == PemblorEvent::kTestSoundDone) {
            ++s_count;
        }
    }
    inline static std::atomic<int> s_count{0};
    int m_delivered = 0;
};

} // namespace page_test
