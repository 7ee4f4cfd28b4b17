// The bracket around all float work: saves the floating-point state, then runs with flush-to-zero
// and round-to-nearest, and puts both back when it closes. When the state cannot be saved it prints
// "Save FPU error\n", changes nothing, and the caller leaves its float work undone.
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
    ULONG m_SavedMxcsr;
    NTSTATUS m_SaveStatus;
};
