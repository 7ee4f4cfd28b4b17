// The bracket around all float work: saves the floating-point state (and the AVX state while the
// kit runs its AVX2 table), then runs with flush-to-zero and round-to-nearest, and puts everything
// back when it closes. When a state cannot be saved it prints "Save FPU error\n", leaves nothing
// changed, and the caller leaves its float work undone.
#pragma once

#include "ntddk.h"

class CFloatingPointBracket {
public:
    static constexpr ULONG kFlushToZero = 0x8000;
    static constexpr ULONG kRoundingMask = 0x6000;

    CFloatingPointBracket();
    ~CFloatingPointBracket();
    CFloatingPointBracket(const CFloatingPointBracket&) = delete;
    CFloatingPointBracket& operator=(const CFloatingPointBracket&) = delete;

    bool IsOpen() const { return NT_SUCCESS(m_SaveStatus); }
    NTSTATUS SaveStatus() const { return m_SaveStatus; }

private:
    KFLOATING_SAVE m_Save;
    XSTATE_SAVE m_XState;
    bool m_XStateSaved;
    ULONG m_SavedMxcsr;
    NTSTATUS m_SaveStatus;
};
