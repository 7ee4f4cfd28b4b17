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

namespace kmodel {

// The next count saves fail with STATUS_INSUFFICIENT_RESOURCES (0 stops failing).
void FailFloatingPointSaves(unsigned count);
// Open brackets on the calling thread.
unsigned FloatingPointBracketDepth();

} // namespace kmodel
