#include "FrameTrace.h"

#include <cwchar>

namespace {

FrameTraceHeader* OpenTrace() {
    wchar_t name[128] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"TAC_FRAME_TRACE", name, 128);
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

void Record(FrameTraceEvent event, HWND hWnd, LONG64 begin, uint32_t flags, const wchar_t* label) {
    FrameTraceHeader* header = Trace();
    if (header == nullptr) {
        return;
    }
    const LONG64 end = Now();
    const LONG64 sequence = ::InterlockedIncrement64(&header->next) - 1;
    auto* records = reinterpret_cast<FrameTraceRecord*>(header + 1);
    FrameTraceRecord& slot = records[static_cast<uint64_t>(sequence) % header->capacity];
    ::InterlockedExchange64(&slot.sequence, 0);
    slot.begin = begin != 0 ? begin : end;
    slot.end = end;
    slot.window = reinterpret_cast<uintptr_t>(hWnd);
    slot.event = static_cast<uint32_t>(event);
    slot.flags = flags;
    slot.label[0] = L'\0';
    if (label != nullptr) {
        wcsncpy(slot.label, label, kFrameTraceLabelLength - 1);
        slot.label[kFrameTraceLabelLength - 1] = L'\0';
    }
    ::InterlockedExchange64(&slot.sequence, sequence + 1);
}

} // namespace frame_trace
