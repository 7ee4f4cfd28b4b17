// Test sounds of the stand-in configuration library: each accepted sound ends with exactly one
// event 8, however it ends.

#include "StandInTesting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

using namespace standin_testing;

namespace {

// The bytes of a mono 16-bit 8 kHz wave file of the given length. formatExtra bytes follow a
// WAVEFORMATEX whose cbSize says cbSize.
std::string WaveBytes(uint32_t ms, uint16_t formatExtra = 0, uint16_t cbSize = 0, bool withCbSize = false) {
    const uint32_t rate = 8000, bytesPerSecond = rate * 2;
    const uint32_t dataBytes = bytesPerSecond * ms / 1000;
    const uint32_t formatBytes = 16 + (withCbSize ? 2u + formatExtra : 0u);
    std::string file;
    auto u32 = [&](uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.append(reinterpret_cast<const char*>(&v), 2); };
    file += "RIFF";
    u32(4 + 8 + formatBytes + 8 + dataBytes);
    file += "WAVEfmt ";
    u32(formatBytes);
    u16(1);
    u16(1);
    u32(rate);
    u32(bytesPerSecond);
    u16(2);
    u16(16);
    if (withCbSize) {
        u16(cbSize);
        file.append(formatExtra, '\0');
    }
    file += "data";
    u32(dataBytes);
    file.append(dataBytes, '\0');
    return file;
}

std::wstring WriteWave(const wchar_t* name, uint32_t ms) {
    return WriteTempFile(name, WaveBytes(ms));
}

void PutU32(std::string& bytes, size_t at, uint32_t v) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

class PemblorSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.bound);
        ASSERT_EQ(session.library.CreateDeviceList(), 0);
        speaker = session.Endpoint(type::Speaker, 0);
        ASSERT_EQ(session.Hook(L"sound output simulate"), 0);
        shortSound = WriteWave(L"stand-in-short.wav", 100);
        longSound = WriteWave(L"stand-in-long.wav", 2000);
    }
    void TearDown() override {
        DeleteFileW(shortSound.c_str());
        DeleteFileW(longSound.c_str());
    }

    // The serial numbers of the sounds ended since the last call, once every event raised so far
    // has arrived.
    std::vector<uintptr_t> EndedSounds() {
        EXPECT_TRUE(session.Drain());
        std::vector<uintptr_t> serials;
        for (const auto& r : session.events.Records()) {
            if (r.event == 8) {
                serials.push_back(r.detail);
            }
        }
        session.events.Clear();
        return serials;
    }

    PemblorSession session;
    EndpointHandle speaker{};
    std::wstring shortSound, longSound;
};

TEST_F(PemblorSoundTest, ASoundEndsWithEventEightAfterItsLength) {
    ASSERT_EQ(session.library.PlayTestSound(shortSound.c_str(), 0x10, speaker), 0);
    EXPECT_EQ(session.Reply(L"query sound"), L"playing 1 16 1 100 simulated");
    ASSERT_TRUE(session.events.WaitFor([](const EventRecord& r) { return r.event == 8 && r.detail == 1; }));
    auto records = session.events.Records();
    EXPECT_NE(records[0].thread, GetCurrentThreadId());
    EXPECT_EQ(session.Reply(L"query sound"), L"idle");
    session.events.Clear();
    EXPECT_EQ(EndedSounds().size(), 0u); // nothing further after the end
}

TEST_F(PemblorSoundTest, StoppingClosingOrReplacingEndsTheSoundOnce) {
    ASSERT_EQ(session.Hook(L"sound length hold"), 0);
    ASSERT_EQ(session.library.PlayTestSound(longSound.c_str(), 1, speaker), 0);
    EXPECT_EQ(session.library.StopTestSound(), 0);
    EXPECT_EQ(EndedSounds(), (std::vector<uintptr_t>{1}));
    EXPECT_EQ(session.library.StopTestSound(), 0); // nothing plays: no event
    EXPECT_EQ(session.library.CloseTestSound(), 0);
    EXPECT_TRUE(EndedSounds().empty());

    // The next sound replaces a playing one: the replaced one ends first.
    ASSERT_EQ(session.library.PlayTestSound(longSound.c_str(), 1, speaker), 0);
    ASSERT_EQ(session.library.PlayTestSound(longSound.c_str(), 2, speaker), 0);
    EXPECT_EQ(EndedSounds(), (std::vector<uintptr_t>{2}));
    EXPECT_EQ(session.library.CloseTestSound(), 0);
    EXPECT_EQ(EndedSounds(), (std::vector<uintptr_t>{3}));

    // A sound whose endpoint goes away ends with it.
    ASSERT_EQ(session.library.PlayTestSound(longSound.c_str(), 1, speaker), 0);
    ASSERT_EQ(session.Hook(L"state Speaker unplugged"), 0);
    EXPECT_EQ(EndedSounds(), (std::vector<uintptr_t>{4}));
    EXPECT_EQ(session.Reply(L"query sound"), L"idle");
}

TEST_F(PemblorSoundTest, RefusedSoundsRaiseNothing) {
    EndpointHandle unplugged = session.Endpoint(type::FrontHeadPhone, 0);
    EndpointHandle mic = session.Endpoint(type::MicIn, 1);
    EXPECT_NE(session.library.PlayTestSound(L"C:\\no-such-folder\\none.wav", 1, speaker), 0);
    EXPECT_NE(session.library.PlayTestSound(shortSound.c_str(), 1, unplugged), 0);
    EXPECT_NE(session.library.PlayTestSound(shortSound.c_str(), 1, mic), 0);
    EXPECT_NE(session.library.PlayTestSound(shortSound.c_str(), 0, speaker), 0);

    // Files that are not sound enough to play. Offsets: RIFF size 4, format size 16, data size 40.
    const std::string good = WaveBytes(10);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"not RIFF", "JUNK" + good.substr(4)},
        {"not WAVE", good.substr(0, 8) + "WAVX" + good.substr(12)},
        {"RIFF size past the end", [&] { std::string b = good; PutU32(b, 4, uint32_t(b.size())); return b; }()},
        {"data chunk past the end", [&] { std::string b = good; PutU32(b, 40, 161); return b; }()},
        {"format chunk shorter than 16", [&] { std::string b = good; PutU32(b, 16, 14); return b; }()},
        {"format chunk shorter than its cbSize", WaveBytes(10, 2, 6, true)},
        {"no data chunk", good.substr(0, 36)},
        {"truncated file", good.substr(0, good.size() - 10)},
    };
    for (const auto& c : cases) {
        std::string bytes = c.bytes;
        if (std::string(c.what) == "no data chunk") {
            PutU32(bytes, 4, uint32_t(bytes.size() - 8));
        }
        std::wstring path = WriteTempFile(L"stand-in-broken.wav", bytes);
        EXPECT_NE(session.library.PlayTestSound(path.c_str(), 1, speaker), 0) << c.what;
        DeleteFileW(path.c_str());
    }
    EXPECT_TRUE(EndedSounds().empty());
    EXPECT_EQ(session.Reply(L"query sound"), L"idle");

    // A format chunk as long as its cbSize says plays.
    std::wstring extended = WriteTempFile(L"stand-in-extended.wav", WaveBytes(10, 2, 2, true));
    EXPECT_EQ(session.library.PlayTestSound(extended.c_str(), 1, speaker), 0);
    EXPECT_EQ(session.library.StopTestSound(), 0);
    EXPECT_EQ(EndedSounds().size(), 1u);
    DeleteFileW(extended.c_str());
}

TEST_F(PemblorSoundTest, TheWaveOutputOrItsTimingEndsTheSound) {
    // Plays on the wave output where one opens (else keeps time): the end comes either way.
    ASSERT_EQ(session.Hook(L"sound output auto"), 0);
    ASSERT_EQ(session.library.PlayTestSound(shortSound.c_str(), 1, speaker), 0);
    EXPECT_TRUE(session.events.WaitFor([](const EventRecord& r) { return r.event == 8 && r.detail == 1; }));
}

} // namespace
