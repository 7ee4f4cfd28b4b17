// The speaker-test sequencer on the stand-in library: its end-of-sound events, one per accepted
// sound, handed to the sequencer one by one as the main window does.
#include "panels_fixture.h"

#include "SpeakerTest.h"

#include <atomic>

using namespace panels_test;

namespace {

// Raised in the library's callback and polled by DeliverReport; it is atomic so that the two may
// run on different threads.
std::atomic<int> g_soundReports{0};

// Only counts. The sequencer is not called from here, so its steps run on the test's thread,
// inside DeliverReport.
void CountSoundReports(void*, void*, uint32_t event, uint32_t) {
    if (event == PemblorEvent::kTestSoundDone) {
        ++g_soundReports;
    }
}

class Listener : public CBaseHandler {
public:
    void OnSoundPlayStart(UINT n) override { started += std::to_string(n) + " "; }
    void OnSoundPlayStop(UINT n) override { stopped += std::to_string(n) + " "; }
    std::string started;
    std::string stopped;
};

class SequencerOnDevice : public OnDevice {
protected:
    void SetUp() override {
        OnDevice::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the set-up would go on without a usable device.
        if (HasFatalFailure()) {
            return;
        }
        Load(L"Pemblor");
        ASSERT_EQ(Hook(L"sound output simulate"), 0);
        // The counter is global and outlives a test, so it goes back to zero, in step with the
        // fresh "delivered", before the callback is registered.
        g_soundReports = 0;
        driver->RegisterDeviceCallback(&CountSoundReports);
        sequencer.SetListener(&listener);
    }
    void TearDown() override {
        // Detached first, so that the Stop below tells the listener nothing; the base TearDown
        // comes last because Stop may still need the device.
        sequencer.SetListener(nullptr);
        sequencer.Stop(FALSE);
        OnDevice::TearDown();
    }
    // Waits for the next report of the library and hands it to the sequencer.
    bool DeliverReport(DWORD timeoutMs = 3000) {
        const DWORD start = GetTickCount();
        // Compares totals instead of waiting for a change, so a report that came early is not
        // lost: with 2 counted and 1 delivered it returns at once.
        while (g_soundReports.load() <= delivered) {
            if (GetTickCount() - start > timeoutMs) {
                return false;
            }
            Sleep(5);
        }
        ++delivered;
        sequencer.OnPlayEnd();
        return true;
    }
    // The library's running total, so tests compare it with a value taken before they start.
    int PlayCalls() {
        std::wstring reply;
        Hook(L"query calls PlayTestSound", &reply);
        return std::stoi(reply);
    }

    Listener listener;
    SpeakerTestSequencer sequencer; // theApp's device and install folder
    int delivered = 0;
};

TEST_F(SequencerOnDevice, AFourChannelTestPlaysToItsEndOneReportPerSound) {
    ASSERT_EQ(Hook(L"sound length 40"), 0);
    const int before = PlayCalls();
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(4)));
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(DeliverReport()) << i;
    }
    EXPECT_EQ(listener.started, "0 1 3 2 ");
    EXPECT_EQ(listener.stopped, "0 1 3 2 ");
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_EQ(PlayCalls() - before, 4);
    // Gives a wrongly started fifth sound time to report before the total is checked.
    Sleep(100);
    EXPECT_EQ(g_soundReports.load(), 4);
}

TEST_F(SequencerOnDevice, RemovingTheDeviceMidTestEndsItWithoutALateStep) {
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    const int before = PlayCalls();
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(8)));
    ASSERT_EQ(Hook(L"device remove"), 0);
    // The main window stops the test on the removal; the lost sound's report follows.
    sequencer.Stop(FALSE);
    ASSERT_TRUE(DeliverReport());
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_EQ(listener.started, "0 ");
    EXPECT_EQ(listener.stopped, "0 ");
    // Only channel 0 was ever asked for; the late report did not start the second channel of the
    // list.
    EXPECT_EQ(PlayCalls() - before, 1);
}

TEST_F(SequencerOnDevice, StoppingMidTestAndStartingAgainIgnoresTheStoppedSoundsReport) {
    ASSERT_EQ(Hook(L"sound length hold"), 0);
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(6)));
    sequencer.Stop(TRUE);
    ASSERT_TRUE(sequencer.Play(SoundIndex::Center));
    ASSERT_TRUE(DeliverReport()); // the stopped front-left sound
    // The first report belongs to the stopped sound, so the sequencer must absorb it and leave the
    // centre sound playing.
    EXPECT_TRUE(sequencer.IsPlaying());
    std::wstring reply;
    Hook(L"query sound", &reply);
    // rfind with position 0 tests for a prefix; whatever follows "playing" in the reply does not
    // matter.
    EXPECT_EQ(reply.rfind(L"playing", 0), 0u) << Narrow(reply);
    sequencer.Stop(FALSE);
    ASSERT_TRUE(DeliverReport());
    EXPECT_EQ(listener.started, "0 4 ");
    EXPECT_EQ(listener.stopped, "0 4 ");
}

} // namespace
