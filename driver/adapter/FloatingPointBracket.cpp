/*
 * Constructor and destructor work as a pair: the states are saved in one order and put back in the
 * reverse one, and m_SaveStatus tells the destructor whether there is anything to undo.
 */
#include "FloatingPointBracket.h"

#include "ipps.h"

#include <xmmintrin.h>

CFloatingPointBracket::CFloatingPointBracket() : m_Save{}, m_XState{}, m_XStateSaved(false), m_SavedMxcsr(0) {
    m_SaveStatus = KeSaveFloatingPointState(&m_Save);
    if (NT_SUCCESS(m_SaveStatus) && kit::UsesAvx2()) {
        m_SaveStatus = KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &m_XState);
        if (!NT_SUCCESS(m_SaveStatus)) {
            // Undone here because the destructor skips a bracket that is not open.
            KeRestoreFloatingPointState(&m_Save);
        }
        m_XStateSaved = NT_SUCCESS(m_SaveStatus);
    }
    if (!NT_SUCCESS(m_SaveStatus)) {
        DbgPrint("Save FPU error\n");
        return;
    }
    m_SavedMxcsr = _mm_getcsr();
    // For example, an MXCSR of 0x1F80 becomes 0x9F80.
    _mm_setcsr((m_SavedMxcsr | kFlushToZero) & ~kRoundingMask);
}

CFloatingPointBracket::~CFloatingPointBracket() {
    if (IsOpen()) {
        _mm_setcsr(m_SavedMxcsr);
        if (m_XStateSaved) {
            KeRestoreExtendedProcessorState(&m_XState);
        }
        KeRestoreFloatingPointState(&m_Save);
    }
}
