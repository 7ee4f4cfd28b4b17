// Shared fixture and helpers of the kernel layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ntddk.h"

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { kmodel::ResetTestControls(); }
    void TearDown() override { kmodel::RunUntilQuiescent(); }
};

// A relative time-out or due time of the given milliseconds.
inline LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * 10000;
    return t;
}

// Runs body on a new system thread; answers its thread object (referenced).
PKTHREAD StartSystemThread(std::function<void()> body);
// Waits for the thread to end and drops the reference.
void JoinSystemThread(PKTHREAD thread);

// The violation a call reports, or an empty text when it reports none.
std::string ViolationOf(const std::function<void()>& call);
