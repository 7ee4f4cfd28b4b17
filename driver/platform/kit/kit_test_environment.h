// Tests only: a test program that includes this runs on a main thread whose AVX state is saved
// for the whole run, as the driver's float bracket saves it around every use of the kit.
#pragma once

#include <gtest/gtest.h>

#include "ntddk.h"

namespace kit::testing {

class SavedAvxState : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &save_), STATUS_SUCCESS); }
    void TearDown() override { KeRestoreExtendedProcessorState(&save_); }

private:
    XSTATE_SAVE save_{};
};

inline ::testing::Environment* const g_savedAvxState = ::testing::AddGlobalTestEnvironment(new SavedAvxState);

} // namespace kit::testing
