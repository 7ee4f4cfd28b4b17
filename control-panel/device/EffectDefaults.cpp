// The effect-defaults pass: for every endpoint, each effect family's default routine in a fixed
// order, guarded by the family's feature; then a short worker reads the DirectX version.
#include "DriverInstance.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>

namespace {

// The family routines belong to the pages, which register them at start; a row without its
// routine is skipped.
EffectDefaultsRow g_EffectDefaultsRows[] = {
    {L"Virtual", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},         // CVirtualHandler
    {L"Karaoke", EffectDefaultsRow::CaptureKaraoke, nullptr, nullptr},      // CMicInKaraokeHandler
    {L"Karaoke", EffectDefaultsRow::RenderOnly, nullptr, nullptr},          // CKaraokeHandler
    {L"Setting", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},         // CSettingHandler
    {L"EQ", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},              // CEQHandler
    {L"EM", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},              // CEMHandler
    {L"DTSSS", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},           // CDTSSSHandler
    {L"DTSNeoPC", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},        // CSpeakerDTSNeoPCHandler
    {L"BeamForming", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},     // CMicInBeamFormingHandler
    {L"AEC", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},             // CMicInAECHandler
    {L"ENC", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},             // CMicInENCHandler
    {L"NoiseReduction", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},  // CMicInNoiseReductionHandler
    {L"Boost", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},           // CMicInBoostHandler
    {L"Dorvex", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},          // CDorvexHandler
    {L"QuibSmartVolume", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr}, // CQuibSmartVolHandler
    {L"QuibDynamicBass", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr}, // CQuibDynamicBassHandler
    {L"QuibGlintar", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},     // CQuibGlintarHandler
    {L"QuibVoiceClarity", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr}, // CQuibVoiceClarityHandler
    {L"QuibSurroundHeadPhone", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr}, // CQuibSurroundHeadPhoneHandler
    {L"QuibSurroundSpeakers", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr},  // CQuibSurroundSpeakersHandler
};

// The feature alone does not name a row: "Karaoke" stands in the table twice, once as
// CaptureKaraoke and once as RenderOnly, so the kind must match too. The comparison is
// case-sensitive, and a null feature finds nothing because it is tested before wcscmp could read
// it.
EffectDefaultsRow* FindEffectDefaultsRow(const wchar_t* feature, EffectDefaultsRow::Kind kind) {
    for (EffectDefaultsRow& row : g_EffectDefaultsRows) {
        if (feature != nullptr && row.Applies == kind && std::wcscmp(row.Feature, feature) == 0) {
            return &row;
        }
    }
    return nullptr;
}

// Taken from the array itself, so a row added to the table joins the pass without another edit.
constexpr size_t kEffectDefaultsRowCount = sizeof g_EffectDefaultsRows / sizeof g_EffectDefaultsRows[0];

} // namespace

BOOL RegisterEffectDefaultsRoutine(const wchar_t* feature, EffectDefaultsRow::Kind kind,
                                   void (*routine)(uint32_t endpointType)) {
    // A CaptureKaraoke row is run through its MicRoutine, so a plain routine stored there would
    // never be called; that kind is refused before the search.
    EffectDefaultsRow* row = kind == EffectDefaultsRow::CaptureKaraoke ? nullptr : FindEffectDefaultsRow(feature, kind);
    if (row == nullptr) {
        return FALSE;
    }
    // A later registration replaces the earlier one, and a null routine makes the pass skip the
    // row again.
    row->Routine = routine;
    return TRUE;
}

BOOL RegisterEffectDefaultsMicRoutine(const wchar_t* feature,
                                      void (*routine)(uint32_t endpointType, uint32_t hasEcho,
                                                      uint32_t hasVoiceChanger)) {
    // The row is found by its own feature text, "Karaoke". Asking for "QuibMagicVoice" returns
    // FALSE, although the pass also runs this row for endpoints that offer only that feature.
    EffectDefaultsRow* row = FindEffectDefaultsRow(feature, EffectDefaultsRow::CaptureKaraoke);
    if (row == nullptr) {
        return FALSE;
    }
    row->MicRoutine = routine;
    return TRUE;
}

void CDriverInstance::InitEffectDefaults() {
    RunEffectDefaults(g_EffectDefaultsRows, kEffectDefaultsRowCount);
}

// Endpoints form the outer loop and rows the inner one, so one endpoint goes through the whole
// table before the next begins. The copied vector holds the same record pointers as the list, not
// copies of the records, so the records must stay alive until the loop ends.
void CDriverInstance::RunEffectDefaults(const EffectDefaultsRow* rows, size_t count) {
    // The routines read and write controls only; the list is not rebuilt while they run.
    const std::vector<EndpointRecord*> records = m_Endpoints;
    for (EndpointRecord* record : records) {
        const uint32_t type = record->Handle.Type;
        const bool render = record->Handle.DataFlow == 0;
        // Features are asked for by type name followed by feature: a type named "MicIn" and the
        // row "AEC" give "MicInAEC".
        const std::wstring name = TypeName(type);
        for (size_t i = 0; i < count; ++i) {
            const EffectDefaultsRow& row = rows[i];
            switch (row.Applies) {
            case EffectDefaultsRow::AnyEndpoint:
            case EffectDefaultsRow::RenderOnly:
                // The cheap tests come first: a row without a routine, or a RenderOnly row on a
                // capture endpoint, is passed over without a feature query.
                if (row.Routine && (render || row.Applies == EffectDefaultsRow::AnyEndpoint) &&
                    IsFeatureSupported(name + row.Feature)) {
                    row.Routine(type);
                }
                break;
            case EffectDefaultsRow::CaptureKaraoke:
                if (row.MicRoutine && !render) {
                    // This kind asks for two fixed names and does not use row.Feature. Either one
                    // is enough to run the routine, which receives both answers and can tell which
                    // effect is present.
                    const uint32_t hasEcho = IsFeatureSupported(name + L"Karaoke");
                    const uint32_t hasVoice = IsFeatureSupported(name + L"QuibMagicVoice");
                    if (hasEcho || hasVoice) {
                        row.MicRoutine(type, hasEcho, hasVoice);
                    }
                }
                break;
            }
        }
    }
    // Started once per pass, after the last endpoint, and also when the list is empty.
    StartDirectXWorker();
}

void CDriverInstance::StartDirectXWorker() {
    CCriticalLockGuard guard(m_DirectXLock);
    // Workers that ended are let go; the others are waited for by the destructor.
    m_DirectXWorkers.erase(std::remove_if(m_DirectXWorkers.begin(), m_DirectXWorkers.end(),
                                          [](HANDLE h) {
                                              // A zero timeout only polls, so a worker still
                                              // running keeps its place and does not hold up the
                                              // caller.
                                              if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
                                                  return false;
                                              }
                                              // remove_if applies the predicate exactly once to
                                              // each element, so closing the handle here cannot
                                              // close it twice.
                                              CloseHandle(h);
                                              return true;
                                          }),
                           m_DirectXWorkers.end());
    // The thread receives a bare pointer to this object, which must therefore outlive it; the kept
    // handle is what makes waiting for it possible.
    HANDLE worker = CreateThread(nullptr, 0, &CDriverInstance::QueryDirectXVersionThread, this, 0, nullptr);
    if (worker) {
        m_DirectXWorkers.push_back(worker);
    }
}

DWORD WINAPI CDriverInstance::QueryDirectXVersionThread(void* object) {
    auto* self = static_cast<CDriverInstance*>(object);
    if (!self) {
        return 0;
    }
    // COM is initialised per thread, so the worker needs its own call.
    const HRESULT com = CoInitialize(nullptr);
    // The version belongs to the system: it is asked for no endpoint of the list.
    EndpointRecord none;
    std::wstring version;
    // The read runs before the lock is taken, so GetDirectXVersion is not held up by it. A failed
    // read leaves the earlier text in place.
    if (self->ReadText(none, L"GetDirectXVer", version)) {
        CCriticalLockGuard guard(self->m_DirectXLock);
        self->m_DirectXVersion = version;
    }
    // Only a successful CoInitialize, S_FALSE included, may be balanced by CoUninitialize.
    if (SUCCEEDED(com)) {
        CoUninitialize();
    }
    return 0;
}

std::wstring CDriverInstance::GetDirectXVersion() {
    CCriticalLockGuard guard(m_DirectXLock);
    // The returned copy is made while the guard still holds the lock, so the worker cannot change
    // the text halfway through.
    return m_DirectXVersion;
}

bool CDriverInstance::WaitForDirectXWorkers(DWORD timeoutMs) {
    std::vector<HANDLE> workers;
    {
        CCriticalLockGuard guard(m_DirectXLock);
        // The handles are taken out so that the wait below runs without the lock. A worker needs
        // that same lock to store its text and could not finish while the waiting thread held it.
        workers.swap(m_DirectXWorkers);
    }
    std::vector<HANDLE> running;
    for (HANDLE h : workers) {
        if (WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0) {
            CloseHandle(h);
        } else {
            // The handle stays open, so a later call can wait for this worker again.
            running.push_back(h);
        }
    }
    CCriticalLockGuard guard(m_DirectXLock);
    // Added to the list rather than assigned, because StartDirectXWorker may have put in a new
    // handle during the wait.
    m_DirectXWorkers.insert(m_DirectXWorkers.end(), running.begin(), running.end());
    // Judges only the handles taken at the start, and is true when there were none.
    return running.empty();
}
