// Frame trace: an always-present, opt-in record of what the skinned windows push to the screen.
//
// When the environment variable TAC_FRAME_TRACE names a file mapping that another process (an
// observer such as the benchmark) created with the layout below, every push of a layered dialog,
// every page switch of the main window and the program's start-up phases are appended to it with its performance-counter times.
// Without the variable, or when the mapping is not there or not of this layout, nothing is
// recorded and each trace call costs one test of a flag.
//
// The mapping is a FrameTraceHeader followed by `capacity` records used as a ring. A writer takes
// the next sequence number with an interlocked increment, fills the slot and then publishes the
// number (plus one) in the slot's `sequence`; a reader that finds the sequence it expects in a
// slot reads a complete record.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr uint32_t kFrameTraceMagic = 0x46544143; // "CATF"
constexpr uint32_t kFrameTraceLabelLength = 48;

enum class FrameTraceEvent : uint32_t {
    Present = 1,   // a window push: begin = composition started, end = pushed
    PageBegin = 2, // the main window starts switching to the page named by the label
    PageEnd = 3,   // the page named by the label is in place
    Phase = 4,     // a span of the program's own work named by the label (begin .. end)
    Tally = 5,     // a summed cost within the phase that ends next: the label names it, flags
                   // counts the calls, end - begin is their total time
};

struct FrameTraceRecord {
    volatile LONG64 sequence; // 0 while the slot is being written; sequence number + 1 after
    LONG64 begin;
    LONG64 end;
    uint64_t window; // HWND of the window pushed, or of the main window for page events
    uint32_t event;  // FrameTraceEvent
    uint32_t flags;  // Present: 1 when the window was visible; Tally: the number of calls
    LONG64 push;     // Present: when the push started (composition before, push after)
    wchar_t label[kFrameTraceLabelLength];
};

struct FrameTraceHeader {
    uint32_t magic;
    uint32_t capacity; // number of records after the header
    volatile LONG64 next;
    uint32_t writerProcess;
    uint32_t reserved;
};

namespace frame_trace {

// TRUE when a trace mapping was found at the first call.
BOOL Enabled();
// The performance counter, for the begin time of a record.
LONG64 Now();
// Appends a record; end is taken now. Nothing without a trace.
void Record(FrameTraceEvent event, HWND hWnd, LONG64 begin, uint32_t flags, const wchar_t* label, LONG64 push = 0);

// The costs summed while a phase runs on this thread (image loads, text measurements, font
// families made, waits for images decoded ahead): each is recorded as a Tally just before the outermost phase's own record.
enum class Cost : uint32_t { ImageLoad, ImageDecode, TextMeasure, FontFamily, ImageWait, Count };

// Times one call of a cost on this thread while a Span is open; nothing without a trace.
class CostTimer {
public:
    explicit CostTimer(Cost cost);
    ~CostTimer();
    CostTimer(const CostTimer&) = delete;
    CostTimer& operator=(const CostTimer&) = delete;

private:
    Cost m_cost;
    LONG64 m_begin;
};

// A phase of the program's own work, recorded when it ends (the costs summed within nested
// spans go to the outermost one).
class Span {
public:
    explicit Span(const wchar_t* label);
    ~Span() { End(); }
    void End();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    const wchar_t* m_label;
    LONG64 m_begin;
    bool m_outer = false;
};

// A point of the program's own (begin = end = now).
void Mark(const wchar_t* label);

// The phases of a sequence on this thread that crosses functions (the start-up): each call ends
// the phase open (if any) and opens the next, so that the phases leave no gap between them; a
// phase is outermost unless a Span is open around it. label must outlive the phase.
void Phase(const wchar_t* label);
// Ends the phase open on this thread, if any.
void EndPhase();

} // namespace frame_trace
