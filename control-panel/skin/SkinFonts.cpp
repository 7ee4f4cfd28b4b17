/*
 * Keeps GDI+ families and fonts in two maps behind one lock, and can make the first family on a
 * worker thread. Each lookup first waits for that thread, then takes the lock and makes what its
 * map lacks. The thread handle and the family name are written without the lock, so the warm-up
 * has to start before other threads look fonts up. ReleaseSkinFonts deletes what the maps own, so
 * pointers handed out earlier dangle after it.
 */
#include "SkinFonts.h"

#include "CriticalLock.h"
#include "FrameTrace.h"

#include <atomic>
#include <map>
#include <memory>
#include <tuple>

namespace {

using FontKey = std::tuple<std::wstring, float, int>;

struct SkinFontTables {
    CCriticalLock lock;
    // A null family records a name GDI+ does not know, so it is not enumerated again.
    std::map<std::wstring, std::unique_ptr<Gdiplus::FontFamily>> families;
    std::map<FontKey, std::unique_ptr<Gdiplus::Font>> fonts;
};

// Never destroyed at exit: the fonts must go before GdiplusShutdown (ReleaseSkinFonts).
SkinFontTables& Tables() {
    static auto* const s_pTables = new SkinFontTables;
    return *s_pTables;
}

// Under the tables' lock.
const Gdiplus::FontFamily* FindFamily(SkinFontTables& tables, const std::wstring& name) {
    auto it = tables.families.find(name);
    if (it == tables.families.end()) {
        frame_trace::CostTimer timer(frame_trace::Cost::FontFamily);
        auto family = std::make_unique<Gdiplus::FontFamily>(name.c_str());
        if (family->GetLastStatus() != Gdiplus::Ok) {
            family.reset();
        }
        // The map owns the family through a pointer, so later inserts never move it and the raw
        // pointer handed out stays good.
        it = tables.families.emplace(name, std::move(family)).first;
    }
    return it->second.get();
}

// The warm-up thread, while it runs; its handle stays until ReleaseSkinFonts.
HANDLE g_hWarmUp = nullptr;
std::atomic<bool> g_bWarmingUp{false};
std::wstring g_strWarmUpFamily;

DWORD WINAPI WarmUp(void*) {
    {
        frame_trace::Span span(L"first font family (worker thread)");
        SkinFontTables& tables = Tables();
        CCriticalLockGuard guard(tables.lock);
        FindFamily(tables, g_strWarmUpFamily);
    }
    // Stored after the guard has gone: a caller that sees this false finds the family in the map
    // and the lock no longer held by this thread.
    g_bWarmingUp.store(false, std::memory_order_release);
    return 0;
}

void WaitForWarmUp() {
    if (g_bWarmingUp.load(std::memory_order_acquire)) {
        frame_trace::CostTimer timer(frame_trace::Cost::FontFamily);
        ::WaitForSingleObject(g_hWarmUp, INFINITE);
    }
}

} // namespace

void StartSkinFontWarmUp(const std::wstring& family) {
    // The handle stays set after the thread has ended, so a second call does nothing, whatever
    // family it names.
    if (g_hWarmUp != nullptr) {
        return;
    }
    g_strWarmUpFamily = family;
    // Created suspended so that the handle and the flag are set before the thread can clear the
    // flag. Otherwise a quick worker could store false first, and the late true would send every
    // later lookup into the wait.
    g_hWarmUp = ::CreateThread(nullptr, 0, WarmUp, nullptr, CREATE_SUSPENDED, nullptr);
    if (g_hWarmUp == nullptr) {
        return; // the first font made on the UI thread enumerates the fonts instead
    }
    g_bWarmingUp.store(true, std::memory_order_release);
    ::ResumeThread(g_hWarmUp);
}

const Gdiplus::FontFamily* SkinFontFamily(const std::wstring& family) {
    WaitForWarmUp();
    SkinFontTables& tables = Tables();
    CCriticalLockGuard guard(tables.lock);
    return FindFamily(tables, family);
}

const Gdiplus::Font* SkinFont(const std::wstring& family, double size, int style) {
    WaitForWarmUp();
    SkinFontTables& tables = Tables();
    // Keyed by the float that GDI+ gets, so doubles that round to the same float share one font.
    const auto em = static_cast<Gdiplus::REAL>(size);
    CCriticalLockGuard guard(tables.lock);
    FontKey key(family, em, style);
    auto it = tables.fonts.find(key);
    if (it == tables.fonts.end()) {
        const Gdiplus::FontFamily* pFamily = FindFamily(tables, family);
        // The fallback font is stored under the name asked for, so the next call finds it at once.
        if (pFamily == nullptr) {
            pFamily = Gdiplus::FontFamily::GenericSansSerif();
        }
        it = tables.fonts.emplace(std::move(key), std::make_unique<Gdiplus::Font>(pFamily, em, style, Gdiplus::UnitPoint))
                 .first;
    }
    return it->second.get();
}

void ReleaseSkinFonts() {
    // The wait comes before the lock: the worker needs that lock to finish, so waiting with it
    // held would deadlock.
    if (g_hWarmUp != nullptr) {
        ::WaitForSingleObject(g_hWarmUp, INFINITE);
        ::CloseHandle(g_hWarmUp);
        g_hWarmUp = nullptr;
    }
    SkinFontTables& tables = Tables();
    CCriticalLockGuard guard(tables.lock);
    tables.fonts.clear();
    tables.families.clear();
}
