/*
 * Checks the captured debug output, ASSERT, floating-point save brackets, the reported OS version
 * and the record of timer resolution requests. The three suite names are aliases of KernelTest, so
 * they share its set-up and differ just in how results are grouped. Tests change the layer through
 * kmodel controls, such as injected save failures or an older version, then observe what the
 * driver-facing calls answer.
 */
#include <gmock/gmock.h>

#include "kernel_test.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using DebugTest = KernelTest;
using FloatingPointTest = KernelTest;
using MiscTest = KernelTest;

TEST_F(DebugTest, DbgPrintIsCapturedCallByCall) {
    UNICODE_STRING key = RTL_CONSTANT_STRING(u"Settings");
    DbgPrint("CHalK9R2::%s, fail: 0x%X, line%d\n", "Init", STATUS_UNSUCCESSFUL, 42);
    // In a narrow format %S takes a wide string, and %wZ in the next call takes a pointer to a
    // counted one. Each call becomes one captured entry.
    DbgPrint("%s AccessRegistry 1.[%S] = %x\n", "CHalUAC20::ProbHW", u"\\Registry\\ASIO", 0);
    DbgPrintEx(0, 0, "[%wZ] %ws\n", &key, u"x");
    EXPECT_THAT(kmodel::DebugOutput(),
                ElementsAre("CHalK9R2::Init, fail: 0xC0000001, line42\n",
                            "CHalUAC20::ProbHW AccessRegistry 1.[\\Registry\\ASIO] = 0\n",
                            "[Settings] x\n"));
    kmodel::ClearDebugOutput();
    EXPECT_THAT(kmodel::DebugOutput(), IsEmpty());
}

TEST_F(DebugTest, OutputIsCutAt512BytesAndWideTextNeedsPassiveLevel) {
    std::string longText(600, 'a');
    DbgPrint("%s", longText.c_str());
    ASSERT_EQ(kmodel::DebugOutput().size(), 1u);
    // The 512-byte limit includes the terminator, so 600 characters are cut to 511.
    EXPECT_EQ(kmodel::DebugOutput()[0].size(), 511u);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([] { DbgPrint("%d %s\n", 1, "narrow"); }), IsEmpty());
    // Narrow formatting is allowed at DISPATCH_LEVEL; converting UTF-16 text is what needs
    // PASSIVE_LEVEL.
    EXPECT_THAT(ViolationOf([] { DbgPrint("[%S]\n", u"wide"); }), HasSubstr("UTF-16"));
    KeLowerIrql(old);
}

TEST_F(DebugTest, FailedAssertionIsAViolation) {
    EXPECT_THAT(ViolationOf([] { ASSERT(1 + 1 == 3); }), HasSubstr("1 + 1 == 3"));
    EXPECT_THAT(ViolationOf([] { ASSERT(1 + 1 == 2); }), IsEmpty());
}

TEST_F(FloatingPointTest, BracketRestoresMxcsr) {
    unsigned original = _mm_getcsr();
    KFLOATING_SAVE save;
    ASSERT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 1u);
    // Changes the control register inside the bracket, so that the restore has something to undo.
    _mm_setcsr((original | _MM_FLUSH_ZERO_ON) & ~_MM_ROUND_MASK);
    EXPECT_EQ(_mm_getcsr() & _MM_FLUSH_ZERO_ON, _MM_FLUSH_ZERO_ON);
    EXPECT_EQ(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
    EXPECT_EQ(_mm_getcsr(), original);
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 0u);
}

TEST_F(FloatingPointTest, SavesCanBeMadeToFail) {
    // The fault covers one save. That failed save opens no bracket, so restoring from it is a
    // violation, and the following save succeeds.
    kmodel::FailFloatingPointSaves(1);
    KFLOATING_SAVE save;
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_THAT(ViolationOf([&] { KeRestoreFloatingPointState(&save); }),
                HasSubstr("without a matching successful save"));
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    EXPECT_EQ(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
}

TEST_F(FloatingPointTest, BracketsNestInReverseOrderAtTheSameIrql) {
    KFLOATING_SAVE outer, inner;
    ASSERT_EQ(KeSaveFloatingPointState(&outer), STATUS_SUCCESS);
    ASSERT_EQ(KeSaveFloatingPointState(&inner), STATUS_SUCCESS);
    // The inner save is the latest open bracket, so it has to be restored first.
    EXPECT_THAT(ViolationOf([&] { KeRestoreFloatingPointState(&outer); }),
                HasSubstr("without a matching"));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_THAT(ViolationOf([&] { KeRestoreFloatingPointState(&inner); }),
                HasSubstr("saved at PASSIVE_LEVEL"));
    KeLowerIrql(old);
    // Neither refused restore closed a bracket, so both are still open and can be closed in order.
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 2u);
    EXPECT_EQ(KeRestoreFloatingPointState(&inner), STATUS_SUCCESS);
    EXPECT_EQ(KeRestoreFloatingPointState(&outer), STATUS_SUCCESS);
    EXPECT_EQ(kmodel::FloatingPointBracketDepth(), 0u);
}

TEST_F(MiscTest, OsVersionIsConfigurable) {
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
    // Versions compare as numbers: Vista's 0x06000000 is above XP's 0x05010000 and so becomes
    // unavailable.
    kmodel::SetOsVersion(NTDDI_WINXP);
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_WINXP));
    EXPECT_FALSE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
    kmodel::ResetTestControls();
    EXPECT_TRUE(RtlIsNtDdiVersionAvailable(NTDDI_VISTA));
}

TEST_F(MiscTest, TimerResolutionCallsAreRecorded) {
    EXPECT_EQ(ExSetTimerResolution(10000, TRUE), 10000u);
    // Clearing the request answers with the default resolution: 156250 units of 100 ns, or 15.625
    // ms, against the 1 ms asked for.
    EXPECT_EQ(ExSetTimerResolution(10000, FALSE), 156250u);
    auto calls = kmodel::TimerResolutionCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].desiredTime, 10000u);
    EXPECT_TRUE(calls[0].set);
    EXPECT_FALSE(calls[1].set);
}

} // namespace
