// Plays one wave file on the system's wave output, or, where there is none, keeps time for it.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pemblor {

struct WaveFile {
    std::vector<uint8_t> format; // the "fmt " chunk, a WAVEFORMATEX or longer
    std::vector<uint8_t> data;   // the "data" chunk
    uint32_t bytesPerSecond = 0;
    uint32_t LengthMs() const;
};

// Reads a RIFF/WAVE file of at most 32 MiB; false with a reason when it is not one.
bool ReadWaveFile(const std::wstring& path, WaveFile& wave, std::wstring& error);
bool ParseWave(const std::vector<uint8_t>& bytes, WaveFile& wave, std::wstring& error);

class TestSound {
public:
    static constexpr int kLengthOfFile = -1;
    static constexpr int kHold = -2; // never ends by itself

    ~TestSound() { Stop(); }

    // Starts the sound: on the wave output when allowed and one opens (its end signals
    // doneEvent), else simulated. forcedLengthMs replaces the file's length and simulates.
    void Start(WaveFile wave, bool allowDevice, int forcedLengthMs, HANDLE doneEvent);
    void Stop();

    bool Active() const { return m_Active; }
    bool OnDevice() const { return m_hWave != nullptr; }
    uint32_t LengthMs() const { return m_LengthMs; }
    // The sound has reached its end (it still counts as active until Stop).
    bool Finished(ULONGLONG now) const;
    // How long the caller may wait before looking again.
    DWORD WaitMs(ULONGLONG now) const;

private:
    bool m_Active = false;
    bool m_Held = false;
    uint32_t m_LengthMs = 0;
    ULONGLONG m_EndTick = 0;
    WaveFile m_Wave;
    HWAVEOUT m_hWave = nullptr;
    WAVEHDR m_Header = {};
};

} // namespace pemblor
