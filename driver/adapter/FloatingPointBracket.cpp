#include "FloatingPointBracket.h"

#include <xmmintrin.h>

CFloatingPointBracket::CFloatingPointBracket() : m_Save{}, m_SavedMxcsr(0) {
    m_SaveStatus = KeSaveFloatingPointState(&m_Save);
    if (!NT_SUCCESS(m_SaveStatus)) {
        DbgPrint("Save FPU error\n");
        return;
    }
    m_SavedMxcsr = _mm_getcsr();
    _mm_setcsr((m_SavedMxcsr | kFlushToZero) & ~kRoundingMask);
}

CFloatingPointBracket::~CFloatingPointBracket() {
    if (IsOpen()) {
        _mm_setcsr(m_SavedMxcsr);
        KeRestoreFloatingPointState(&m_Save);
    }
}
