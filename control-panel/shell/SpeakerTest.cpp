/*
 * Maps sound indices to wave files and plays them through the driver, one at a time. Play and
 * PlaySequence start a sound with StartSound; its end comes back through OnPlayEnd, which tells
 * the listener and, in list mode, moves on to the next entry. Listener calls may re-enter the
 * sequencer, so m_nGeneration is compared after a stop call to see whether playback was changed
 * meanwhile. m_nStaleReports counts the end reports still owed for stopped sounds, which OnPlayEnd
 * consumes first.
 */
#include "SpeakerTest.h"

#include "VeltraneApp.h"
#include "skin/LayerWnd.h"

namespace {

struct SoundFile {
    UINT index;
    const wchar_t* name;
};

const SoundFile kSoundFiles[] = {
    {0, L"L-Front.wav"},
    {1, L"R-Front.wav"},
    {2, L"L-BackSurround.wav"},
    {3, L"R-BackSurround.wav"},
    {4, L"Center.wav"},
    {5, L"Subwoofer.wav"},
    {6, L"L-Surround.wav"},
    {7, L"R-Surround.wav"},
    {10, L"Sonqel\\normal.wav"},
    {11, L"Sonqel\\cartoon.wav"},
    {12, L"Sonqel\\female.wav"},
    {13, L"Sonqel\\male.wav"},
    {14, L"Sonqel\\monster.wav"},
    {15, L"Vol\\Tone_2.wav"},
    {16, L"Vol\\Mode4.wav"},
    {17, L"Vol\\Mode1.wav"},
    {18, L"Vol\\Mode2.wav"},
    {19, L"Vol\\Mode3.wav"},
};

constexpr DWORD kReplaceWaitMs = 100;

BOOL IsPlainFile(const std::wstring& path) {
    WIN32_FIND_DATAW data{};
    HANDLE hFind = ::FindFirstFileW(path.c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    ::FindClose(hFind);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

const wchar_t* SoundFileName(UINT index) {
    // The index is searched for, not used as a subscript, because 8 and 9 have no entry: index 10
    // sits at position 8.
    for (const SoundFile& file : kSoundFiles) {
        if (file.index == index) {
            return file.name;
        }
    }
    return nullptr;
}

std::vector<UINT> SpeakerTestChannels(int channelCount) {
    using namespace SoundIndex;
    switch (channelCount) {
    case 2:
        return {FrontLeft, FrontRight};
    case 4:
        return {FrontLeft, FrontRight, BackRight, BackLeft};
    case 6:
        return {FrontLeft, Center, FrontRight, BackRight, BackLeft, Subwoofer};
    case 8:
        return {FrontLeft, Center, FrontRight, SideRight, BackRight, BackLeft, SideLeft, Subwoofer};
    default:
        return {};
    }
}

SpeakerTestSequencer::SpeakerTestSequencer(ISpeakerTestDevice* pDevice)
    : m_pDevice(pDevice), m_dwUiThread(::GetCurrentThreadId()) {}

SpeakerTestSequencer::~SpeakerTestSequencer() {
    // Stop returns early when nothing plays, which is why the test sound is closed separately
    // below.
    Stop(FALSE);
    if (IDriverInstance* pDriver = Driver()) {
        pDriver->CloseTestSound();
    }
}

IDriverInstance* SpeakerTestSequencer::Driver() const {
    return m_pDevice != nullptr ? m_pDevice->GetDriver() : theApp.m_pDriverInstance;
}

std::wstring SpeakerTestSequencer::GetSoundFile(UINT index) const {
    const wchar_t* name = SoundFileName(index);
    if (name == nullptr) {
        return {};
    }
    const std::wstring folder = m_pDevice != nullptr ? m_pDevice->GetInstallFolder() : theApp.m_strInstallFolder;
    std::wstring path = folder + L"sound\\" + name;
    return IsPlainFile(path) ? path : std::wstring();
}

BOOL SpeakerTestSequencer::StartSound(UINT index) {
    IDriverInstance* pDriver = Driver();
    const std::wstring path = GetSoundFile(index);
    if (pDriver == nullptr || path.empty()) {
        return FALSE;
    }
    pDriver->CloseTestSound();
    // Stays 1 when the library refuses the sound; Play and PlaySequence then call Clear, and
    // OnPlayEnd tries the next entry or resets it.
    m_bPlaying = 1;
    if (!pDriver->PlayTestSound(path, index)) {
        return FALSE;
    }
    // Set before the listener is told, so a Stop made from its start call already counts this
    // sound's report as stale.
    m_bReportPending = 1;
    NotifyStart(index);
    return TRUE;
}

void SpeakerTestSequencer::Clear() {
    m_nCurrent = -1;
    m_bPlaying = 0;
    m_bListMode = 0;
    m_nPosition = 0;
}

BOOL SpeakerTestSequencer::HasLiveListener() {
    // A page destroyed while it listened is forgotten, never called.
    if (m_pListener != nullptr && !CBaseHandler::IsLiveHandler(m_pListener)) {
        m_pListener = nullptr;
    }
    return m_pListener != nullptr;
}

void SpeakerTestSequencer::NotifyStart(UINT index) {
    if (HasLiveListener()) {
        m_pListener->OnSoundPlayStart(index);
    }
}

void SpeakerTestSequencer::NotifyStop(UINT index) {
    if (!HasLiveListener()) {
        return;
    }
    IHandler* pListener = m_pListener;
    if (::GetCurrentThreadId() == m_dwUiThread) {
        pListener->OnSoundPlayStop(index);
        return;
    }
    // A worker never calls a handler: the stop goes to the listener's window.
    auto* pBase = dynamic_cast<CBaseHandler*>(pListener);
    // On a worker thread, a listener without an owner window is not told at all.
    CLayerWnd* pOwner = pBase != nullptr ? pBase->GetOwner() : nullptr;
    CWnd* pWnd = pOwner != nullptr ? pOwner->GetOwnerWnd() : nullptr;
    if (pWnd != nullptr) {
        PostHandlerCall(pWnd->GetSafeHwnd(), pListener, [index](IHandler* p) { p->OnSoundPlayStop(index); });
    }
}

BOOL SpeakerTestSequencer::Play(UINT index) {
    // The sign is tested first because -1, meaning no sound, would turn into the largest UINT.
    if (m_nCurrent >= 0 && static_cast<UINT>(m_nCurrent) == index) {
        return FALSE;
    }
    ++m_nGeneration;
    if (m_bPlaying) {
        Stop(TRUE);
    }
    // Assigned after Stop, whose Clear resets it to -1.
    m_nCurrent = static_cast<int>(index);
    if (!StartSound(index)) {
        Clear();
        return FALSE;
    }
    return TRUE;
}

BOOL SpeakerTestSequencer::PlaySequence(std::vector<UINT> list) {
    if (m_bListMode) {
        return FALSE;
    }
    ++m_nGeneration;
    if (m_bPlaying) {
        Stop(TRUE);
    }
    // A playing single sound has been stopped by now even if the list is empty, as
    // SpeakerTestChannels(3) returns it.
    if (list.empty()) {
        return FALSE;
    }
    m_List = std::move(list);
    m_nPosition = 0;
    m_nCurrent = static_cast<int>(m_List.front());
    if (!StartSound(m_List.front())) {
        Clear();
        return FALSE;
    }
    m_bListMode = 1;
    return TRUE;
}

void SpeakerTestSequencer::Stop(BOOL bWait) {
    if (!m_bPlaying) {
        return;
    }
    // Kept for the stop call below, since Clear wipes m_nCurrent.
    const int stopped = m_nCurrent;
    ++m_nGeneration;
    if (m_bReportPending) {
        // The library still reports the end of the sound it accepted.
        m_bReportPending = 0;
        ++m_nStaleReports;
    }
    // The state is reset before the driver and the listener are called, so a listener that starts
    // a new sound from its stop call finds nothing playing.
    Clear();
    if (IDriverInstance* pDriver = Driver()) {
        pDriver->StopTestSound();
    }
    if (stopped >= 0) {
        NotifyStop(static_cast<UINT>(stopped));
    }
    if (bWait) {
        ::Sleep(kReplaceWaitMs);
    }
}

void SpeakerTestSequencer::OnPlayEnd() {
    if (m_nStaleReports > 0) {
        // The end of a sound stopped or replaced before: already told, nothing follows from it.
        --m_nStaleReports;
        return;
    }
    if (!m_bPlaying) {
        return;
    }
    m_bReportPending = 0;
    const UINT generation = m_nGeneration;
    if (m_bListMode) {
        const int count = static_cast<int>(m_List.size());
        // With six entries, position 5 is the last one. The flags drop before the stop call, so
        // the listener already sees IsPlaying as 0 at the end of the sequence.
        if (m_nPosition >= count - 1) {
            m_bPlaying = 0;
            m_bListMode = 0;
        }
        NotifyStop(static_cast<UINT>(m_nCurrent));
        if (generation != m_nGeneration) {
            return; // the listener started or stopped a sound itself
        }
        if (m_bPlaying) {
            BOOL bStarted = FALSE;
            // Entries that do not start are skipped: in {0, 4, 1} with the file of 4 missing, 1
            // follows 0.
            for (++m_nPosition; m_nPosition < count; ++m_nPosition) {
                m_nCurrent = static_cast<int>(m_List[m_nPosition]);
                if (StartSound(m_List[m_nPosition])) {
                    bStarted = TRUE;
                    break;
                }
            }
            if (!bStarted) {
                m_bPlaying = 0;
                m_bListMode = 0;
                // None of the remaining entries started. The listener hears a stop for the last
                // one tried, this time with IsPlaying at 0.
                NotifyStop(static_cast<UINT>(m_nCurrent));
                if (generation != m_nGeneration) {
                    return;
                }
            }
        }
    } else {
        m_bPlaying = 0;
        NotifyStop(static_cast<UINT>(m_nCurrent));
        if (generation != m_nGeneration) {
            return;
        }
    }
    if (!m_bPlaying) {
        // Brings m_nCurrent back to -1, without which Play would refuse the same index next time.
        Clear();
    }
}
