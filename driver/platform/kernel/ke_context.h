// Execution context: the IRQL of each thread and the checks that guard it.
//
// Every thread that calls into the layer has an IRQL. Spin locks raise it to DISPATCH_LEVEL, DPCs
// and timer routines run at DISPATCH_LEVEL, system threads and work items at PASSIVE_LEVEL. Misuse
// of the context (waiting or taking a mutex above APC_LEVEL, paged pool at DISPATCH_LEVEL, a
// lock order inversion, a spin lock still held when a routine returns, ...) is a violation: by
// default it prints its text and aborts the program; a ViolationTrap makes it throw instead.
#pragma once

#include <stdexcept>
#include <string>

#include "nt_types.h"

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql();
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// Marks code that must run at or below APC_LEVEL.
#define PAGED_CODE() ::kmodel::CheckPagedCode(__func__)

namespace kmodel {

// The exception a ViolationTrap turns violations into.
class ContextViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// While alive, violations on the thread that made it throw ContextViolation; violations on other
// threads still abort.
class ViolationTrap {
public:
    ViolationTrap();
    ~ViolationTrap();
    ViolationTrap(const ViolationTrap&) = delete;
    ViolationTrap& operator=(const ViolationTrap&) = delete;

private:
    ViolationTrap* previous_;
};

// Reports a violation of the execution context (used by every part of the layer).
void Violation(const std::string& text);

// Number of violations reported so far.
unsigned long ViolationCount();

void CheckPagedCode(const char* function);

// Resets every test control of the layer: injected faults, the operating-system version,
// captured debug output and recorded calls. Time, objects and pool blocks stay as they are.
void ResetTestControls();

} // namespace kmodel
