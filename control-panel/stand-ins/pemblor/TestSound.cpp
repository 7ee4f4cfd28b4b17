/*
 * Turns a RIFF/WAVE file into a format block and sample bytes, then plays one sound at a time,
 * either through the Windows wave output or by clock alone. Reading checks the size, loads the
 * whole file and hands it to the parser, whose result Start takes over. Start first stops the
 * previous sound, and falls back to the clock when the device can't play. Finished and WaitMs are
 * for polling; neither ends the sound, so Stop must still release it.
 */
#include "TestSound.h"

#include <cstring>

#include <mmreg.h>

namespace pemblor {

namespace {

constexpr uint64_t kMaxWaveBytes = 32u << 20;

// Copies the bytes because chunk fields in the buffer need not be aligned for a 32-bit read.
uint32_t U32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

uint32_t WaveFile::LengthMs() const {
    // The product needs 64 bits: 5,000,000 bytes times 1000 no longer fits in 32. For example,
    // 88200 bytes at 176400 bytes per second give 500 ms.
    return bytesPerSecond == 0 ? 0 : static_cast<uint32_t>(uint64_t(data.size()) * 1000 / bytesPerSecond);
}

// On failure wave may already hold some chunks, so use it only after true. A repeated chunk
// replaces the earlier one.
bool ParseWave(const std::vector<uint8_t>& bytes, WaveFile& wave, std::wstring& error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = L"not a RIFF/WAVE file";
        return false;
    }
    // The chunks lie within the RIFF chunk, and the RIFF chunk within the file.
    const uint32_t riffSize = U32(bytes.data() + 4);
    // The RIFF size counts the four bytes of "WAVE", hence the minimum of 4. The 12-byte check
    // above keeps the subtraction from wrapping.
    if (riffSize < 4 || riffSize > bytes.size() - 8) {
        error = L"the RIFF chunk runs past the end of the file";
        return false;
    }
    const size_t end = 8 + size_t{riffSize};
    bool haveFormat = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= end) {
        uint32_t size = U32(bytes.data() + at + 4);
        size_t body = at + 8;
        // Comparing with the remaining space avoids an overflow in body + size; the loop condition
        // ensures body <= end.
        if (size > end - body) {
            error = L"a chunk runs past the end of the RIFF chunk";
            return false;
        }
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (size < 16) {
                error = L"the format chunk is too short";
                return false;
            }
            wave.format.assign(bytes.begin() + body, bytes.begin() + body + size);
            if (size >= sizeof(WAVEFORMATEX)) {
                uint16_t extra = 0;
                std::memcpy(&extra, wave.format.data() + 16, sizeof extra);
                if (size < sizeof(WAVEFORMATEX) + extra) {
                    error = L"the format chunk is shorter than its cbSize says";
                    return false;
                }
            } else {
                wave.format.resize(sizeof(WAVEFORMATEX), 0); // cbSize 0 for a plain PCM header
            }
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            wave.data.assign(bytes.begin() + body, bytes.begin() + body + size);
            haveData = true;
        }
        // Chunks are padded to even length without counting the pad byte: a 5-byte body advances
        // by 6.
        at = body + size + (size & 1);
    }
    if (!haveFormat || !haveData) {
        error = L"the file lacks its format or data chunk";
        return false;
    }
    WAVEFORMATEX header;
    std::memcpy(&header, wave.format.data(), sizeof header);
    if (header.nAvgBytesPerSec == 0 || header.nChannels == 0 || header.nBlockAlign == 0) {
        error = L"the format chunk gives no byte rate";
        return false;
    }
    if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE && header.cbSize < 22) {
        error = L"an extensible format without its extension";
        return false;
    }
    wave.bytesPerSecond = header.nAvgBytesPerSec;
    return true;
}

bool ReadWaveFile(const std::wstring& path, WaveFile& wave, std::wstring& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = L"cannot open the file";
        return false;
    }
    LARGE_INTEGER size{};
    std::vector<uint8_t> bytes;
    bool ok = GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) <= kMaxWaveBytes;
    if (ok) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and is then rejected by ParseWave as too short.
        ok = bytes.empty() ||
             (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    CloseHandle(file);
    if (!ok) {
        error = L"cannot read the file";
        return false;
    }
    return ParseWave(bytes, wave, error);
}

void TestSound::Start(WaveFile wave, bool allowDevice, int forcedLengthMs, HANDLE doneEvent) {
    Stop();
    m_Wave = std::move(wave);
    m_Active = true;
    m_Held = forcedLengthMs == kHold;
    m_LengthMs = forcedLengthMs >= 0 ? static_cast<uint32_t>(forcedLengthMs) : m_Wave.LengthMs();
    m_EndTick = GetTickCount64() + m_LengthMs;
    if (!allowDevice || forcedLengthMs != kLengthOfFile || m_Wave.data.empty()) {
        return;
    }
    auto* format = reinterpret_cast<WAVEFORMATEX*>(m_Wave.format.data());
    // The event is also signalled on open and close, so a wake-up doesn't prove that the sound
    // ended; Finished checks the header flag.
    if (waveOutOpen(&m_hWave, WAVE_MAPPER, format, reinterpret_cast<DWORD_PTR>(doneEvent), 0, CALLBACK_EVENT) !=
        MMSYSERR_NOERROR) {
        m_hWave = nullptr;
        return;
    }
    m_Header = WAVEHDR{};
    // The device reads straight from m_Wave, which must stay unchanged until the header is
    // unprepared.
    m_Header.lpData = reinterpret_cast<LPSTR>(m_Wave.data.data());
    m_Header.dwBufferLength = static_cast<DWORD>(m_Wave.data.size());
    if (waveOutPrepareHeader(m_hWave, &m_Header, sizeof m_Header) != MMSYSERR_NOERROR ||
        waveOutWrite(m_hWave, &m_Header, sizeof m_Header) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(m_hWave, &m_Header, sizeof m_Header);
        waveOutClose(m_hWave);
        m_hWave = nullptr; // keeps time instead
    }
}

void TestSound::Stop() {
    if (m_hWave) {
        // Reset makes the driver give the buffer back; unpreparing a buffer still queued would
        // fail. The samples are freed last.
        waveOutReset(m_hWave);
        waveOutUnprepareHeader(m_hWave, &m_Header, sizeof m_Header);
        waveOutClose(m_hWave);
        m_hWave = nullptr;
    }
    m_Active = false;
    m_Held = false;
    m_Wave = WaveFile{};
}

bool TestSound::Finished(ULONGLONG now) const {
    if (!m_Active || m_Held) {
        return false;
    }
    if (m_hWave) {
        return (m_Header.dwFlags & WHDR_DONE) != 0;
    }
    return now >= m_EndTick;
}

DWORD TestSound::WaitMs(ULONGLONG now) const {
    // On a device the done event ends the wait, and a held sound has no end time. Otherwise, end
    // tick 5000 at tick 4200 gives 800 ms.
    if (!m_Active || m_Held || m_hWave) {
        return INFINITE;
    }
    return now >= m_EndTick ? 0 : static_cast<DWORD>(m_EndTick - now);
}

} // namespace pemblor
