// Frame trace: an always-present, opt-in record of what the skinned windows push to the screen.
//
// When the environment variable TAC_FRAME_TRACE names a file mapping that another process (an
// observer such as the benchmark) created with the layout below, every push of a layered dialog
// and every page switch of the main window is appended to it with its performance-counter times.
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
};

struct FrameTraceRecord {
    volatile LONG64 sequence; // 0 while the slot is being written; sequence number + 1 after
    LONG64 begin;
    LONG64 end;
    uint64_t window; // HWND of the window pushed, or of the main window for page events
    uint32_t event;  // FrameTraceEvent
    uint32_t flags;  // Present: 1 when the window was visible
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
void Record(FrameTraceEvent event, HWND hWnd, LONG64 begin, uint32_t flags, const wchar_t* label);

} // namespace frame_trace
