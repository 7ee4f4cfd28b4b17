// The speaker-test sequencer: plays the device's test sounds one at a time, either a single
// sound (a speaker channel, a voice-changer sample, a volume tone) or a list of speaker channels
// one after another. The main window handler owns the one sequencer of the program; pages reach
// it through the main window handler, make themselves its listener and hear each sound's start
// and stop through ISoundPlayListener.
//
// The library reports the end of every sound it accepted exactly once (played out, stopped,
// replaced or lost with its endpoint); the main window handler hands each report to OnPlayEnd.
// Reports of sounds that the sequencer stopped or replaced itself are absorbed, so a stop is
// never followed by a late step and a replacing sound is not ended by its predecessor's report.
//
// Everything runs on the UI thread, except Stop(FALSE) from StopSpeakerTest's worker while the
// UI thread waits; a listener call made there is posted to the listener's window.
#pragma once

#include "BaseHandler.h"

#include <cstdint>
#include <string>
#include <vector>

class IDriverInstance;
class IHandler;

// Sound indices: 0-7 speaker channels, 10-14 voice-changer samples, 15-19 volume tones.
namespace SoundIndex {
inline constexpr UINT FrontLeft = 0;
inline constexpr UINT FrontRight = 1;
inline constexpr UINT BackLeft = 2;
inline constexpr UINT BackRight = 3;
inline constexpr UINT Center = 4;
inline constexpr UINT Subwoofer = 5;
inline constexpr UINT SideLeft = 6;
inline constexpr UINT SideRight = 7;
inline constexpr UINT VoiceNormal = 10;
inline constexpr UINT VolumeTone = 15;
} // namespace SoundIndex

// The file of a sound index relative to the "sound\" folder; null for an index without file.
const wchar_t* SoundFileName(UINT index);

// The speaker test's channels for a layout of 2, 4, 6 or 8 channels: clockwise from front left
// as seen from above, the woofer last. Empty for other counts.
std::vector<UINT> SpeakerTestChannels(int channelCount);

// What the sequencer needs of its surroundings: the device and the install folder.
class ISpeakerTestDevice {
public:
    // Null when there is no device access object.
    virtual IDriverInstance* GetDriver() = 0;
    // Ends with a backslash.
    virtual std::wstring GetInstallFolder() = 0;

protected:
    ~ISpeakerTestDevice() = default;
};

class SpeakerTestSequencer : public ISpeakerTestControl {
public:
    // pDevice null: the application's device access object and install folder. Not owned.
    explicit SpeakerTestSequencer(ISpeakerTestDevice* pDevice = nullptr);
    // Stops without waiting and closes the library's test sound.
    ~SpeakerTestSequencer();
    SpeakerTestSequencer(const SpeakerTestSequencer&) = delete;
    SpeakerTestSequencer& operator=(const SpeakerTestSequencer&) = delete;

    // The full path of the sound, or empty when the index has no file or the file is missing.
    std::wstring GetSoundFile(UINT index) const;
    // One sound in single mode; nonzero when it started, 0 when it is the current sound already
    // or did not start.
    BOOL Play(UINT index);
    // The entries one after another; nonzero when the first started. Ignored (0) while a
    // sequence runs.
    BOOL PlaySequence(std::vector<UINT> list);
    // Stops the playing sound; bWait sleeps 100 ms afterwards. The listener hears the stop.
    void Stop(BOOL bWait) override;
    // One end-of-sound report of the library.
    void OnPlayEnd();
    // The device arrived or went: the reports still owed for sounds stopped before are not
    // waited for, so a report lost with the device cannot swallow the next sound's.
    void ForgetStaleReports() { m_nStaleReports = 0; }

    // ISpeakerTestControl
    BOOL IsPlaying() override { return m_bPlaying; }
    void ClearListener() override { m_pListener = nullptr; }

    BOOL IsListMode() const { return m_bListMode; }
    // The sound that plays or was asked for last; -1 for none.
    int GetCurrentIndex() const { return m_nCurrent; }
    IHandler* GetListener() const { return m_pListener; }
    // The page that starts a sound makes itself the listener first; not owned.
    void SetListener(IHandler* pListener) { m_pListener = pListener; }

private:
    IDriverInstance* Driver() const;
    // Hands the index to the library; TRUE when the library accepted it.
    BOOL StartSound(UINT index);
    void Clear();
    // FALSE without a listener or when the listener was destroyed (it is then cleared).
    BOOL HasLiveListener();
    void NotifyStart(UINT index);
    void NotifyStop(UINT index);

    IHandler* m_pListener = nullptr;
    BOOL m_bPlaying = 0;
    BOOL m_bListMode = 0;
    std::vector<UINT> m_List;
    int m_nPosition = 0;
    int m_nCurrent = -1;
    // The library accepted the current sound and its end report has not come yet.
    BOOL m_bReportPending = 0;
    // Accepted sounds that were stopped or replaced and whose end report is still to come.
    UINT m_nStaleReports = 0;
    // Changes with every Play, PlaySequence and Stop, so a report's handling notices a listener
    // that started or stopped a sound from its stop call.
    UINT m_nGeneration = 0;
    ISpeakerTestDevice* m_pDevice;
    DWORD m_dwUiThread;
};
