/*
 * Brackets floating-point and extended-state use with per-thread stacks of open saves. A save
 * fills the caller's structure, marks it with a magic value and pushes its address; the matching
 * restore demands that the same structure is on top, pops it and clears the mark. The
 * floating-point bracket really reads and reloads the two control registers, while the extended
 * one records just its mask and IRQL. Failure counters shared by all threads let either kind of
 * save fail on request.
 */
#include "ke_fpu.h"

#include <atomic>
#include <string>
#include <vector>

#include "kernel_internal.h"

namespace {

constexpr ULONG kSavedMagic = 0x46505553;
constexpr ULONG kXStateMagic = 0x58535456;
std::atomic<unsigned> g_failingSaves{0};
std::atomic<unsigned> g_failingXStateSaves{0};
// Holds addresses of caller-owned structures, so a structure must stay alive and in place until
// its restore.
thread_local std::vector<PXSTATE_SAVE> t_xstateSaves;

unsigned short ReadControlWord() {
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void WriteControlWord(unsigned short word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

// Uses up one requested failure, if there is one. A failed exchange reloads count and the loop
// tests it again, so threads racing for a count of 1 get one failure between them and the counter
// cannot wrap below zero.
bool TakeInjectedFailure(std::atomic<unsigned>& failing = g_failingSaves) {
    unsigned count = failing.load();
    while (count > 0) {
        if (failing.compare_exchange_weak(count, count - 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE FloatSave) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeSaveFloatingPointState above DISPATCH_LEVEL");
    }
    // Cleared before the save can fail, so a reused structure does not keep the mark of an earlier
    // success and pass for a valid save.
    FloatSave->Magic = 0;
    if (TakeInjectedFailure()) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    FloatSave->ControlWord = ReadControlWord();
    FloatSave->Mxcsr = _mm_getcsr();
    FloatSave->Irql = me.irql;
    FloatSave->Magic = kSavedMagic;
    me.floatSaves.push_back(FloatSave);
    return STATUS_SUCCESS;
}

NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE FloatSave) {
    auto& me = kmodel::detail::Me();
    // Comparing with the top of the stack enforces the nesting: after saving A and then B,
    // restoring A first is a violation and leaves both brackets open.
    if (FloatSave->Magic != kSavedMagic || me.floatSaves.empty() ||
        me.floatSaves.back() != FloatSave) {
        kmodel::Violation("KeRestoreFloatingPointState without a matching successful save on "
                          "this thread");
        return STATUS_UNSUCCESSFUL;
    }
    // Tested before the pop, so when the violation throws, the bracket is still open and the
    // registers are unchanged.
    if (FloatSave->Irql != me.irql) {
        kmodel::Violation(std::string("KeRestoreFloatingPointState at ") +
                          kmodel::detail::IrqlName(me.irql) + ", saved at " +
                          kmodel::detail::IrqlName(FloatSave->Irql));
    }
    me.floatSaves.pop_back();
    FloatSave->Magic = 0;
    WriteControlWord(static_cast<unsigned short>(FloatSave->ControlWord));
    _mm_setcsr(FloatSave->Mxcsr);
    return STATUS_SUCCESS;
}

NTSTATUS KeSaveExtendedProcessorState(ULONG64 Mask, PXSTATE_SAVE XStateSave) {
    auto& me = kmodel::detail::Me();
    if (me.irql > DISPATCH_LEVEL) {
        kmodel::Violation("KeSaveExtendedProcessorState above DISPATCH_LEVEL");
    }
    XStateSave->Magic = 0;
    if (TakeInjectedFailure(g_failingXStateSaves)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    XStateSave->Mask = Mask;
    XStateSave->Irql = me.irql;
    XStateSave->Magic = kXStateMagic;
    t_xstateSaves.push_back(XStateSave);
    return STATUS_SUCCESS;
}

VOID KeRestoreExtendedProcessorState(PXSTATE_SAVE XStateSave) {
    auto& me = kmodel::detail::Me();
    if (XStateSave->Magic != kXStateMagic || t_xstateSaves.empty() || t_xstateSaves.back() != XStateSave) {
        kmodel::Violation("KeRestoreExtendedProcessorState without a matching successful save on "
                          "this thread");
        return;
    }
    if (XStateSave->Irql != me.irql) {
        kmodel::Violation(std::string("KeRestoreExtendedProcessorState at ") +
                          kmodel::detail::IrqlName(me.irql) + ", saved at " +
                          kmodel::detail::IrqlName(XStateSave->Irql));
    }
    t_xstateSaves.pop_back();
    XStateSave->Magic = 0;
}

namespace kmodel {

void FailExtendedStateSaves(unsigned count) { g_failingXStateSaves = count; }

// One bracket must hold all the requested bits; separate brackets are not combined. Open masks 2
// and 4 do not cover a request for 6, but an open mask 7 does. A request for 0 succeeds as soon as
// any bracket is open.
bool ExtendedStateSaved(ULONG64 mask) {
    for (PXSTATE_SAVE save : t_xstateSaves) {
        if ((save->Mask & mask) == mask) {
            return true;
        }
    }
    return false;
}

unsigned ExtendedStateBracketDepth() { return static_cast<unsigned>(t_xstateSaves.size()); }

void FailFloatingPointSaves(unsigned count) { g_failingSaves = count; }

unsigned FloatingPointBracketDepth() {
    return static_cast<unsigned>(detail::Me().floatSaves.size());
}

namespace detail {

// Drops failures not yet used up. Open brackets stay, since they belong to their threads.
void ResetFloatingPointControls() {
    g_failingSaves = 0;
    g_failingXStateSaves = 0;
}

} // namespace detail
} // namespace kmodel
