// The floating-point bracket and the SSE control register. KeSaveFloatingPointState saves the
// x87 control word and MXCSR, KeRestoreFloatingPointState puts them back; brackets nest, are
// closed in reverse order on the same thread at the same IRQL, and tests can make saving fail.
// MXCSR is read and written with the compiler's _mm_getcsr/_mm_setcsr (_MM_FLUSH_ZERO_ON,
// _MM_ROUND_MASK, _MM_ROUND_NEAREST).
#pragma once

#include <xmmintrin.h>

#include "nt_status.h"
#include "nt_types.h"

typedef struct _KFLOATING_SAVE {
    ULONG ControlWord;
    ULONG Mxcsr;
    ULONG Magic;  // set by a successful save, cleared by the restore
    KIRQL Irql;
} KFLOATING_SAVE, *PKFLOATING_SAVE;

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave);
NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave);

// The extended processor state (the AVX registers). A save opens a bracket for the features of its
// mask on the calling thread; the restore closes it, in reverse order, on the same thread at the
// same IRQL. Code using AVX registers must run inside a bracket whose mask holds XSTATE_MASK_AVX.
typedef ULONGLONG ULONG64;

#define XSTATE_AVX 2
#define XSTATE_MASK_AVX (1ull << XSTATE_AVX)

typedef struct _XSTATE_SAVE {
    ULONG64 Mask;
    ULONG Magic; // set by a successful save, cleared by the restore
    KIRQL Irql;
} XSTATE_SAVE, *PXSTATE_SAVE;

NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave);
VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave);

namespace kmodel {

// The next count saves fail with STATUS_INSUFFICIENT_RESOURCES (0 stops failing).
void FailFloatingPointSaves(unsigned count);
// Open brackets on the calling thread.
unsigned FloatingPointBracketDepth();

// The next count extended-state saves fail with STATUS_INSUFFICIENT_RESOURCES (0 stops failing).
void FailExtendedStateSaves(unsigned count);
// Whether an open extended-state bracket of the calling thread covers every feature of mask.
bool ExtendedStateSaved(ULONG64 mask);
// Open extended-state brackets on the calling thread.
unsigned ExtendedStateBracketDepth();

} // namespace kmodel
