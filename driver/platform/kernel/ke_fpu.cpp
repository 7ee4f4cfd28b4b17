#include "ke_fpu.h"

#include <atomic>
#include <string>

#include "kernel_internal.h"

namespace {

constexpr ULONG kSavedMagic = 0x46505553;
std::atomic<unsigned> g_failingSaves{0};

unsigned short ReadControlWord() {
    unsigned short word = 0;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

void WriteControlWord(unsigned short word) { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

bool TakeInjectedFailure() {
    unsigned count = g_failingSaves.load();
    while (count > 0) {
        if (g_failingSaves.compare_exchange_weak(count, count - 1)) {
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
    if (FloatSave->Magic != kSavedMagic || me.floatSaves.empty() ||
        me.floatSaves.back() != FloatSave) {
        kmodel::Violation("KeRestoreFloatingPointState without a matching successful save on "
                          "this thread");
        return STATUS_UNSUCCESSFUL;
    }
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

namespace kmodel {

void FailFloatingPointSaves(unsigned count) { g_failingSaves = count; }

unsigned FloatingPointBracketDepth() {
    return static_cast<unsigned>(detail::Me().floatSaves.size());
}

namespace detail {

void ResetFloatingPointControls() { g_failingSaves = 0; }

} // namespace detail
} // namespace kmodel
