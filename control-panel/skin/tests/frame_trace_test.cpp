// The frame trace: every push of a layered dialog lands in the mapping TAC_FRAME_TRACE names, with
// its window, times and visibility; a mapping of another layout is left as it is. The trace is
// opened once per process, so each case runs this program again as a child with its own mapping.
#include "gdiplus_session.h"

#include "afx_test_support.h"
#include "skin/FrameTrace.h"
#include "skin/LayerDialog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

constexpr uint32_t kCapacity = 16;

struct Mapping {
    HANDLE handle = nullptr;
    FrameTraceHeader* header = nullptr;
    ~Mapping() {
        if (header != nullptr) {
            ::UnmapViewOfFile(header);
        }
        if (handle != nullptr) {
            ::CloseHandle(handle);
        }
    }
    FrameTraceRecord* Records() const { return reinterpret_cast<FrameTraceRecord*>(header + 1); }
};

// A mapping of `records` slots whose header claims the given magic and capacity.
void MakeMapping(Mapping& m, const std::wstring& name, uint32_t magic, uint32_t capacity, uint32_t records) {
    const DWORD bytes = static_cast<DWORD>(sizeof(FrameTraceHeader) + sizeof(FrameTraceRecord) * records);
    m.handle = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, bytes, name.c_str());
    ASSERT_NE(m.handle, nullptr);
    m.header = static_cast<FrameTraceHeader*>(::MapViewOfFile(m.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(m.header, nullptr);
    m.header->magic = magic;
    m.header->capacity = capacity;
}

// Runs this program's child case with TAC_FRAME_TRACE naming the mapping; its exit code.
DWORD RunChild(const std::wstring& mapping) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=FrameTraceChild.*";
    ::SetEnvironmentVariableW(L"TAC_FRAME_TRACE", mapping.c_str());
    ::SetEnvironmentVariableW(L"FRAME_TRACE_CHILD", L"1");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const BOOL started =
        ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"TAC_FRAME_TRACE", nullptr);
    ::SetEnvironmentVariableW(L"FRAME_TRACE_CHILD", nullptr);
    if (!started) {
        return 0xFFFFFFFF;
    }
    ::WaitForSingleObject(info.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(info.hProcess, &code);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return code;
}

std::wstring MappingName(const wchar_t* tag) {
    return L"Local\\FrameTraceTest" + std::to_wstring(::GetCurrentProcessId()) + tag;
}

// The child: one push while hidden, one while shown.
TEST(FrameTraceChild, PushesAHiddenAndAShownFrame) {
    if (::GetEnvironmentVariableW(L"FRAME_TRACE_CHILD", nullptr, 0) == 0) {
        GTEST_SKIP() << "run by the FrameTrace cases";
    }
    CWnd wnd;
    ASSERT_TRUE(afx_test::CreatePopup(wnd, nullptr));
    CLayerDialog dialog;
    ASSERT_TRUE(dialog.Attach(&wnd));
    ASSERT_TRUE(dialog.CreateBackground(20, 10, nullptr, 0, 0));
    dialog.InvalidateRect(nullptr, TRUE);
    ::ShowWindow(wnd.m_hWnd, SW_SHOWNOACTIVATE);
    dialog.InvalidateRect(nullptr, TRUE);
    EXPECT_EQ(dialog.GetPresentCount(), 2u);
    wnd.DestroyWindow();
}

TEST(FrameTrace, EachPushIsRecordedWithItsWindowTimesAndVisibility) {
    Mapping m;
    const std::wstring name = MappingName(L"good");
    MakeMapping(m, name, kFrameTraceMagic, kCapacity, kCapacity);
    ASSERT_EQ(RunChild(name), 0u);
    ASSERT_EQ(m.header->next, 2);
    EXPECT_NE(m.header->writerProcess, 0u);
    for (int i = 0; i < 2; ++i) {
        const FrameTraceRecord& r = m.Records()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.sequence, i + 1);
        EXPECT_EQ(r.event, static_cast<uint32_t>(FrameTraceEvent::Present));
        EXPECT_NE(r.window, 0u);
        EXPECT_GT(r.begin, 0);
        EXPECT_LE(r.begin, r.end);
        EXPECT_EQ(r.flags, static_cast<uint32_t>(i)); // hidden, then shown
    }
    EXPECT_EQ(m.Records()[0].window, m.Records()[1].window);
    EXPECT_LE(m.Records()[0].end, m.Records()[1].begin);
}

TEST(FrameTrace, AMappingOfAnotherLayoutIsLeftAsItIs) {
    const struct {
        const wchar_t* tag;
        uint32_t magic;
        uint32_t capacity; // claimed
        uint32_t records;  // held
    } cases[] = {
        {L"magic", kFrameTraceMagic + 1, kCapacity, kCapacity},
        {L"empty", kFrameTraceMagic, 0, kCapacity},
        // More slots claimed than a page-rounded view of two holds.
        {L"short", kFrameTraceMagic, 4096, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag);
        Mapping m;
        const std::wstring name = MappingName(c.tag);
        MakeMapping(m, name, c.magic, c.capacity, c.records);
        EXPECT_EQ(RunChild(name), 0u);
        EXPECT_EQ(m.header->next, 0);
        EXPECT_EQ(m.header->writerProcess, 0u);
        EXPECT_EQ(m.Records()[0].sequence, 0);
    }
}

} // namespace
