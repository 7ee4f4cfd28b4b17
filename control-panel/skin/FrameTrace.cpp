/*
 * Appends timed records to a ring in shared memory that stays mapped once the first trace call has
 * found it. Record, Mark and Span::End all reach the ring through Write, which claims a slot and
 * publishes it. Costs go a longer way: a CostTimer adds to per-thread tallies, and the outermost
 * Span writes these out just before its own record. Phase and EndPhase keep one such Span per
 * thread alive between functions.
 */
#include "FrameTrace.h"

#include <cwchar>
#include <optional>

namespace {

FrameTraceHeader* OpenTrace() {
    wchar_t name[128] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TAC_FRAME_TRACE", name, 128);
    // The call returns 0 for a missing or empty variable and the needed size when the buffer is
    // too small, so 128 or more means that no usable name was stored.
    if (n == 0 || n >= 128) {
        return nullptr;
    }
    HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    if (mapping == nullptr) {
        return nullptr;
    }
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    ::CloseHandle(mapping); // the view keeps the section
    if (view == nullptr) {
        return nullptr;
    }
    MEMORY_BASIC_INFORMATION info{};
    auto* header = static_cast<FrameTraceHeader*>(view);
    // The region size is tested first, since both the header reads and the subtraction rely on it.
    // Dividing the remaining bytes by the record size avoids the overflow that multiplying by
    // capacity could cause.
    const bool fits = ::VirtualQuery(view, &info, sizeof(info)) != 0 && info.RegionSize >= sizeof(FrameTraceHeader) &&
                      header->magic == kFrameTraceMagic && header->capacity > 0 &&
                      header->capacity <= (info.RegionSize - sizeof(FrameTraceHeader)) / sizeof(FrameTraceRecord);
    if (!fits) {
        ::UnmapViewOfFile(view);
        return nullptr;
    }
    header->writerProcess = ::GetCurrentProcessId();
    return header;
}

FrameTraceHeader* Trace() {
    // Initialised once, even with several threads calling; a null result is kept too, so setting
    // the variable later has no effect.
    static FrameTraceHeader* const s_pHeader = OpenTrace();
    return s_pHeader;
}

} // namespace

namespace frame_trace {

BOOL Enabled() { return Trace() != nullptr; }

LONG64 Now() {
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

namespace {

void Write(FrameTraceEvent event, HWND hWnd, LONG64 begin, LONG64 end, uint32_t flags, const wchar_t* label,
           LONG64 push) {
    FrameTraceHeader* header = Trace();
    if (header == nullptr) {
        return;
    }
    // The increment returns the new value, hence the -1. With capacity 4, sequence 5 goes to slot
    // 1 and is published there as 6.
    const LONG64 sequence = ::InterlockedIncrement64(&header->next) - 1;
    auto* records = reinterpret_cast<FrameTraceRecord*>(header + 1);
    FrameTraceRecord& slot = records[static_cast<uint64_t>(sequence) % header->capacity];
    ::InterlockedExchange64(&slot.sequence, 0);
    slot.begin = begin != 0 ? begin : end;
    slot.end = end;
    slot.window = reinterpret_cast<uintptr_t>(hWnd);
    slot.event = static_cast<uint32_t>(event);
    slot.flags = flags;
    slot.push = push;
    slot.label[0] = L'\0';
    if (label != nullptr) {
        // wcsncpy leaves no terminator when the label fills the count, so the last element is set
        // by hand; longer labels are cut to 47 characters.
        wcsncpy(slot.label, label, kFrameTraceLabelLength - 1);
        slot.label[kFrameTraceLabelLength - 1] = L'\0';
    }
    ::InterlockedExchange64(&slot.sequence, sequence + 1);
}

struct Tallies {
    int depth = 0; // open spans on this thread
    LONG64 ticks[static_cast<size_t>(Cost::Count)] = {};
    uint32_t calls[static_cast<size_t>(Cost::Count)] = {};
};
thread_local Tallies t_tallies;

const wchar_t* const kCostLabels[] = {L"image loads", L"image decodes", L"text measurements", L"font families",
                                     L"waits for decodes ahead"};
static_assert(sizeof(kCostLabels) / sizeof(kCostLabels[0]) == static_cast<size_t>(Cost::Count));

} // namespace

void Record(FrameTraceEvent event, HWND hWnd, LONG64 begin, uint32_t flags, const wchar_t* label, LONG64 push) {
    if (Trace() != nullptr) {
        Write(event, hWnd, begin, Now(), flags, label, push);
    }
}

// A begin of 0 marks a timer that isn't running, which the destructor then ignores.
CostTimer::CostTimer(Cost cost) : m_cost(cost), m_begin(Enabled() && t_tallies.depth > 0 ? Now() : 0) {}

CostTimer::~CostTimer() {
    if (m_begin != 0) {
        t_tallies.ticks[static_cast<size_t>(m_cost)] += Now() - m_begin;
        ++t_tallies.calls[static_cast<size_t>(m_cost)];
    }
}

Span::Span(const wchar_t* label) : m_label(label), m_begin(Enabled() ? Now() : 0) {
    if (m_begin != 0) {
        m_outer = t_tallies.depth++ == 0;
    }
}

void Span::End() {
    if (m_begin == 0) {
        return;
    }
    --t_tallies.depth;
    const LONG64 end = Now();
    if (m_outer) {
        for (size_t i = 0; i < static_cast<size_t>(Cost::Count); ++i) {
            if (t_tallies.calls[i] != 0) {
                // The total is stored as a length ending now: 3 calls taking 500 ticks, flushed at
                // 9000, give begin 8500, end 9000 and flags 3.
                Write(FrameTraceEvent::Tally, nullptr, end - t_tallies.ticks[i], end, t_tallies.calls[i], kCostLabels[i],
                      0);
            }
        }
        t_tallies = Tallies{};
    }
    Write(FrameTraceEvent::Phase, nullptr, m_begin, end, 0, m_label, 0);
    // Lets the destructor follow an explicit End without recording twice.
    m_begin = 0;
}

namespace {
thread_local std::optional<Span> t_phase;
} // namespace

void Phase(const wchar_t* label) {
    // The old span ends first, bringing the depth back down, so that the next phase can be
    // outermost and write its own tallies.
    t_phase.reset();
    if (Enabled()) {
        t_phase.emplace(label);
    }
}

void EndPhase() { t_phase.reset(); }

void Mark(const wchar_t* label) {
    if (Trace() != nullptr) {
        const LONG64 now = Now();
        Write(FrameTraceEvent::Phase, nullptr, now, now, 0, label, 0);
    }
}

} // namespace frame_trace
