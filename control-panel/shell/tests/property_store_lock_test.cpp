// The endpoint property store behind the device layer: the get and the set path reach it under
// different locks of their own, from different threads, so the store serialises them itself.
#include "main_dialog_fixture.h"

#include <atomic>
#include <thread>

using namespace main_dialog_test;

namespace {

constexpr const wchar_t* kLock = L"__FrontBalance";

// Through the record, as the pages' reads and writes of the main output reach it.
int32_t ReadLock(CDriverInstance* driver, int& result) {
    int32_t value = -1;
    void* p = &value;
    result = driver->GetControlValue(driver->Speaker(), kLock, &p, ValueType::Int, sizeof(value), nullptr, 0, 0, 0, 0);
    return value;
}

// A write whose save fails is taken back; a read from another thread meanwhile must not see
// the value that never took effect.
TEST_F(MainDialog, AReadDuringARefusedWriteSeesOnlyTheOldValue) {
    CDriverInstance* driver = Driver();
    ASSERT_NE(driver->Speaker(), nullptr);
    int result = -1;
    const int32_t old = ReadLock(driver, result);
    ASSERT_EQ(result, 0);
    const int32_t refused = old == 0 ? 1 : 0;
    const std::wstring file = data.Path() + L"Profile.xml";
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));

    std::atomic<bool> done{false};
    std::atomic<int> attempts{0}, writes{0}, reads{0}, seen{0};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        while (!reading) {
            ::Sleep(1);
        }
        const ULONGLONG end = ::GetTickCount64() + 500;
        for (int i = 0; i < 30 || ::GetTickCount64() < end; ++i) {
            ++attempts;
            if (driver->SetControlValue(driver->Speaker(), kLock, &refused, ValueType::Int, sizeof(refused),
                                        nullptr, 0, 0) != 0) {
                ++writes;
            }
        }
        done = true;
    });
    std::thread reader([&] {
        reading = true;
        while (!done) {
            int answer = -1;
            const int32_t value = ReadLock(driver, answer);
            if (answer == 0) {
                ++reads;
                seen += value != old ? 1 : 0;
            }
        }
    });
    writer.join();
    reader.join();
    ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(writes.load(), attempts.load()) << "every write was to be refused";
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(seen.load(), 0) << "of " << reads.load() << " reads during the refused writes";
    EXPECT_EQ(ReadLock(driver, result), old);
}

} // namespace
