// The speaker-test sequencer over a device that records the test-sound calls, driven by one
// end-of-sound report per accepted sound, as the library delivers them.
#include "SpeakerTest.h"

#include "temp_folder.h"

#include "device/DriverInstance.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::string Join(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& entry : log) {
        text += (text.empty() ? "" : ", ") + entry;
    }
    return text;
}

class Host : public IDeviceHost {
public:
    explicit Host(std::wstring folder) : m_folder(std::move(folder)) {}
    std::wstring GetInstallFolder() const override { return m_folder; }
    std::wstring GetDataFolder() const override { return m_folder; }
    bool IsVistaOrLater() const override { return true; }
    std::wstring GetLastApoName() const override { return {}; }
    void SetAudioDevice(const std::wstring&) override {}
    int GetSettingInt(const std::wstring&) const override { return 0; }

private:
    std::wstring m_folder;
};

// The device's test sounds, logged as "play N" and "stop"; refused indices do not play.
class SoundDevice : public CDriverInstance {
public:
    SoundDevice(IDeviceHost& host, std::vector<std::string>& log) : CDriverInstance(host), m_log(log) {}
    BOOL PlayTestSound(const std::wstring& file, uint32_t channel) override {
        lastFile = file;
        if (refused.count(channel) != 0) {
            m_log.push_back("refused " + std::to_string(channel));
            return FALSE;
        }
        m_log.push_back("play " + std::to_string(channel));
        ++accepted;
        return TRUE;
    }
    BOOL StopTestSound() override {
        m_log.push_back("stop");
        return TRUE;
    }
    BOOL CloseTestSound() override {
        ++closes;
        return TRUE;
    }
    std::set<uint32_t> refused;
    std::wstring lastFile;
    int accepted = 0;
    int closes = 0;

private:
    std::vector<std::string>& m_log;
};

// The page listening: "start N" and "stop N", with the flags the sequencer shows at a stop.
class Page : public CBaseHandler {
public:
    explicit Page(std::vector<std::string>& log) : m_log(log) {}
    void OnSoundPlayStart(UINT n) override { m_log.push_back("start " + std::to_string(n)); }
    void OnSoundPlayStop(UINT n) override {
        std::string entry = "end " + std::to_string(n);
        if (sequencer != nullptr && sequencer->IsPlaying()) {
            entry += sequencer->IsListMode() ? " (list)" : " (playing)";
        }
        m_log.push_back(entry);
        if (onStop) {
            onStop(n);
        }
    }
    SpeakerTestSequencer* sequencer = nullptr;
    std::function<void(UINT)> onStop;

private:
    std::vector<std::string>& m_log;
};

class Sequencer : public testing::Test, public ISpeakerTestDevice {
protected:
    Sequencer() {
        CreateDirectoryW(folder.Path(L"sound").c_str(), nullptr);
        CreateDirectoryW(folder.Path(L"sound\\Sonqel").c_str(), nullptr);
        CreateDirectoryW(folder.Path(L"sound\\Vol").c_str(), nullptr);
        for (UINT i = 0; i < 20; ++i) {
            if (const wchar_t* name = SoundFileName(i)) {
                folder.Write(std::wstring(L"sound\\") + name, "RIFF");
            }
        }
        page.sequencer = &sequencer;
        sequencer.SetListener(&page);
    }
    ~Sequencer() override { sequencer.SetListener(nullptr); }

    IDriverInstance* GetDriver() override { return &device; }
    std::wstring GetInstallFolder() override { return folder.Path(); }

    // One end report of the library; the log from here on.
    std::string Report() {
        log.clear();
        sequencer.OnPlayEnd();
        return Take();
    }
    std::string Take() {
        std::string text = Join(log);
        log.clear();
        return text;
    }

    TempFolder folder;
    Host host{folder.Path()};
    std::vector<std::string> log;
    SoundDevice device{host, log};
    Page page{log};
    SpeakerTestSequencer sequencer{this};
};

TEST_F(Sequencer, SoundFilesAreLookedUpUnderTheSoundFolderAndOnlyWhenPresent) {
    EXPECT_EQ(sequencer.GetSoundFile(0), folder.Path(L"sound\\L-Front.wav"));
    EXPECT_EQ(sequencer.GetSoundFile(12), folder.Path(L"sound\\Sonqel\\female.wav"));
    EXPECT_EQ(sequencer.GetSoundFile(16), folder.Path(L"sound\\Vol\\Mode4.wav"));
    DeleteFileW(folder.Path(L"sound\\Center.wav").c_str());
    CreateDirectoryW(folder.Path(L"sound\\Subwoofer.wav").c_str(), nullptr); // a folder is no sound
    EXPECT_EQ(sequencer.GetSoundFile(4), L"");
    DeleteFileW(folder.Path(L"sound\\Subwoofer.wav").c_str());
    EXPECT_EQ(sequencer.GetSoundFile(5), L"");
    RemoveDirectoryW(folder.Path(L"sound\\Subwoofer.wav").c_str());
}

TEST_F(Sequencer, IndicesWithoutFileOrARefusedSoundLeaveItIdleAndTellNothing) {
    for (UINT index : {8u, 9u, 20u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(sequencer.Play(index)) << index;
        EXPECT_FALSE(sequencer.IsPlaying());
    }
    EXPECT_EQ(device.accepted, 0);
    device.refused = {3};
    EXPECT_FALSE(sequencer.Play(3));
    EXPECT_EQ(Take(), "refused 3");
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_EQ(sequencer.GetCurrentIndex(), -1);
    // Idle: a stop and a stray report do nothing.
    sequencer.Stop(FALSE);
    EXPECT_EQ(Report(), "");
}

TEST_F(Sequencer, TheSpeakerTestPlaysEachLayoutsChannelsInOrderOneReportEach) {
    struct Layout {
        int channels;
        const char* order;
    };
    const Layout layouts[] = {{2, "0 1"}, {4, "0 1 3 2"}, {6, "0 4 1 3 2 5"}, {8, "0 4 1 7 3 2 6 5"}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.channels);
        const std::vector<UINT> channels = SpeakerTestChannels(layout.channels);
        std::string order;
        for (UINT c : channels) {
            order += (order.empty() ? "" : " ") + std::to_string(c);
        }
        EXPECT_EQ(order, layout.order);

        ASSERT_TRUE(sequencer.PlaySequence(channels));
        EXPECT_TRUE(sequencer.IsListMode());
        std::string expected = "play " + std::to_string(channels[0]) + ", start " + std::to_string(channels[0]);
        EXPECT_EQ(Take(), expected);
        for (size_t i = 0; i < channels.size(); ++i) {
            const std::string c = std::to_string(channels[i]);
            if (i + 1 < channels.size()) {
                const std::string next = std::to_string(channels[i + 1]);
                EXPECT_EQ(Report(), "end " + c + " (list), play " + next + ", start " + next);
            } else {
                // The last channel's stop already shows the test over.
                EXPECT_EQ(Report(), "end " + c);
            }
        }
        EXPECT_FALSE(sequencer.IsPlaying());
        EXPECT_FALSE(sequencer.IsListMode());
        EXPECT_EQ(Report(), ""); // no late step
    }
    EXPECT_TRUE(SpeakerTestChannels(3).empty());
}

TEST_F(Sequencer, EntriesThatDoNotStartAreSkippedAndAFailedFirstEntryPlaysNothing) {
    DeleteFileW(folder.Path(L"sound\\R-Front.wav").c_str());
    ASSERT_TRUE(sequencer.PlaySequence({0, 1, 3}));
    Take();
    EXPECT_EQ(Report(), "end 0 (list), play 3, start 3");
    EXPECT_EQ(Report(), "end 3");

    device.refused = {3, 2};
    ASSERT_TRUE(sequencer.PlaySequence({0, 3, 2}));
    Take();
    // No further entry starts: the test ends, the last one tried is told stopped.
    EXPECT_EQ(Report(), "end 0 (list), refused 3, refused 2, end 2");
    EXPECT_FALSE(sequencer.IsPlaying());

    EXPECT_FALSE(sequencer.PlaySequence({2, 0}));
    EXPECT_EQ(Take(), "refused 2");
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_FALSE(sequencer.IsListMode());
    EXPECT_EQ(Report(), "");
}

TEST_F(Sequencer, AReplacedSoundIsToldStoppedAndItsReportDoesNotEndTheNewOne) {
    ASSERT_TRUE(sequencer.Play(10));
    EXPECT_FALSE(sequencer.Play(10)); // the sound that plays: ignored
    EXPECT_EQ(Take(), "play 10, start 10");
    const DWORD before = GetTickCount();
    ASSERT_TRUE(sequencer.Play(11));
    EXPECT_GE(GetTickCount() - before, 90u); // the replaced sound gets its 100 ms
    EXPECT_EQ(Take(), "stop, end 10, play 11, start 11");
    // The report of the replaced sound, then the new sound's own.
    EXPECT_EQ(Report(), "");
    EXPECT_TRUE(sequencer.IsPlaying());
    EXPECT_EQ(Report(), "end 11");
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_EQ(sequencer.GetCurrentIndex(), -1);
}

TEST_F(Sequencer, StoppingMidSequenceEndsItAndTheLateReportTakesNoStep) {
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(8)));
    EXPECT_EQ(Report(), "end 0 (list), play 4, start 4");
    log.clear();
    sequencer.Stop(FALSE);
    EXPECT_EQ(Take(), "stop, end 4");
    EXPECT_FALSE(sequencer.IsPlaying());
    EXPECT_FALSE(sequencer.IsListMode());
    EXPECT_EQ(Report(), ""); // the stopped sound's report

    // A new sound right after the stop, before the stopped sound's report came: the late
    // report leaves it playing.
    ASSERT_TRUE(sequencer.PlaySequence({0, 1}));
    sequencer.Stop(FALSE);
    ASSERT_TRUE(sequencer.Play(15));
    Take();
    EXPECT_EQ(Report(), "");
    EXPECT_TRUE(sequencer.IsPlaying());
    EXPECT_EQ(Report(), "end 15");
}

TEST_F(Sequencer, RemovingTheDeviceMidSequenceEndsItWhicheverComesFirst) {
    // The removal is handled first: the handler stops the test, the lost sound's report follows.
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(6)));
    Take();
    sequencer.Stop(FALSE);
    EXPECT_EQ(Take(), "stop, end 0");
    EXPECT_EQ(Report(), "");
    EXPECT_EQ(device.accepted, 1);

    // The lost sound's report comes first: the next channels no longer play.
    ASSERT_TRUE(sequencer.PlaySequence(SpeakerTestChannels(4)));
    Take();
    device.refused = {0, 1, 2, 3};
    EXPECT_EQ(Report(), "end 0 (list), refused 1, refused 3, refused 2, end 2");
    sequencer.Stop(FALSE);
    EXPECT_EQ(Take(), "");
    EXPECT_EQ(Report(), "");
}

TEST_F(Sequencer, SequenceAndSingleSoundsReplaceEachOtherButASecondSequenceIsIgnored) {
    ASSERT_TRUE(sequencer.PlaySequence({0, 1}));
    EXPECT_FALSE(sequencer.PlaySequence({2, 3}));
    EXPECT_EQ(Take(), "play 0, start 0");
    // A single sound during the test stops the test.
    ASSERT_TRUE(sequencer.Play(12));
    EXPECT_EQ(Take(), "stop, end 0, play 12, start 12");
    EXPECT_FALSE(sequencer.IsListMode());
    EXPECT_EQ(Report(), ""); // channel 0's report
    // A test while a single sound plays stops the sound first.
    ASSERT_TRUE(sequencer.PlaySequence({5}));
    EXPECT_EQ(Take(), "stop, end 12, play 5, start 5");
    EXPECT_EQ(Report(), ""); // sound 12's report
    EXPECT_EQ(Report(), "end 5");
    // An empty list while a sound plays only stops it.
    ASSERT_TRUE(sequencer.Play(1));
    Take();
    EXPECT_FALSE(sequencer.PlaySequence({}));
    EXPECT_EQ(Take(), "stop, end 1");
    EXPECT_FALSE(sequencer.IsPlaying());
}

TEST_F(Sequencer, AListenerThatStartsOrStopsFromItsStopCallKeepsWhatItDid) {
    ASSERT_TRUE(sequencer.PlaySequence({0, 1, 2}));
    Take();
    // The page stops the test when the first channel ends: no further channel plays.
    page.onStop = [this](UINT) {
        page.onStop = nullptr;
        sequencer.Stop(FALSE);
    };
    EXPECT_EQ(Report(), "end 0 (list), stop, end 0");
    EXPECT_FALSE(sequencer.IsPlaying());
    // That stop came after the sound's own report: nothing is left to absorb.
    ASSERT_TRUE(sequencer.Play(4));
    Take();
    EXPECT_EQ(Report(), "end 4");

    ASSERT_TRUE(sequencer.Play(6));
    Take();
    page.onStop = [this](UINT) {
        page.onStop = nullptr;
        sequencer.Play(7);
    };
    EXPECT_EQ(Report(), "end 6, play 7, start 7");
    EXPECT_TRUE(sequencer.IsPlaying());
    EXPECT_EQ(Report(), "end 7");
}

TEST_F(Sequencer, WithoutListenerItPlaysAndDestructionStopsAndClosesTheSound) {
    sequencer.SetListener(nullptr);
    ASSERT_TRUE(sequencer.PlaySequence({0, 1}));
    EXPECT_EQ(Report(), "play 1");
    EXPECT_EQ(device.lastFile, folder.Path(L"sound\\R-Front.wav"));
    log.clear();
    const int closes = device.closes;
    {
        SpeakerTestSequencer other(this);
        ASSERT_TRUE(other.Play(2));
    }
    EXPECT_EQ(Take(), "play 2, stop");
    EXPECT_EQ(device.closes, closes + 2); // before the sound and at the end
}

} // namespace
