/*
 * Keeps a per-thread record of IRQL, held locks and thread object, and reports breaches of the
 * kernel's rules on them. Me() yields the calling thread's record, creating and registering one on
 * first use, and the IRQL functions read and change it. The lock helpers keep each thread's held
 * list and one process-wide graph of acquisition order, guarded by its own mutex. Failed checks
 * end in Violation, which throws if the thread has a trap and otherwise aborts the process.
 */
#include "ke_context.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "kernel_internal.h"
#include "ob_object.h"

namespace kmodel::detail {
namespace {

// Cleans up at thread exit, but only for a state that Me() created itself. An adopted state has
// implicit false and is left to ReleaseThreadState.
struct ThreadHolder {
    ThreadState* state = nullptr;
    bool implicit = false;

    ~ThreadHolder() {
        if (state == nullptr || !implicit) {
            return;
        }
        Scheduler::Get().Unregister(*state);
        if (state->thread != nullptr) {
            ObDereferenceObject(state->thread);
        }
        delete state;
    }
};

thread_local ThreadHolder t_holder;
thread_local ViolationTrap* t_trap = nullptr;
std::atomic<unsigned long> g_violations{0};

std::string Address(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Which locks were taken while which others were held.
struct LockGraph {
    std::mutex mutex;
    std::map<const void*, std::set<const void*>> after;   // lock -> locks taken while it is held
    std::map<const void*, std::set<const void*>> before;  // lock -> locks held when it was taken
};

// Allocated once and never deleted, so the graph stays usable during thread exit and static
// destruction.
LockGraph& Graph() {
    static LockGraph& graph = *new LockGraph;
    return graph;
}

} // namespace

ThreadState& Me() {
    if (t_holder.state == nullptr) {
        t_holder.state = new ThreadState;
        t_holder.implicit = true;
        Scheduler::Get().Register(*t_holder.state);
    }
    return *t_holder.state;
}

// The object is created on first request and kept in the state, so later calls return the same
// pointer. For an implicit state, ThreadHolder drops the reference at thread exit.
PKTHREAD CurrentKThread(ThreadState& me) {
    if (me.thread == nullptr) {
        auto* thread = static_cast<PKTHREAD>(CreateObject(*PsThreadType, sizeof(KTHREAD), false));
        thread->Header.Type = ThreadObject;
        thread->Header.Size = sizeof(KTHREAD) / sizeof(LONG);
        thread->Priority = 8;
        me.thread = thread;
    }
    return me.thread;
}

// Call this before anything on the thread uses Me(), because the previous holder pointer is simply
// overwritten. The state must come from new, since ReleaseThreadState deletes it.
void AdoptThreadState(ThreadState* state) {
    t_holder.state = state;
    t_holder.implicit = false;
}

void ReleaseThreadState() {
    ThreadState* state = t_holder.state;
    t_holder.state = nullptr;
    if (state->counted) {
        Scheduler::Get().Unregister(*state);
    }
    delete state;
}

const char* IrqlName(KIRQL irql) {
    switch (irql) {
    case PASSIVE_LEVEL:
        return "PASSIVE_LEVEL";
    case APC_LEVEL:
        return "APC_LEVEL";
    case DISPATCH_LEVEL:
        return "DISPATCH_LEVEL";
    default:
        return irql > DISPATCH_LEVEL ? "device IRQL" : "unknown IRQL";
    }
}

// Compares the new lock with each one already held. If B was once taken under A, after[A] contains
// B; taking A while holding B then finds B in after[A] and reports an inversion. A recursive
// acquisition of the same lock is ignored.
void CheckLockOrder(ThreadState& me, const void* lock) {
    if (me.held.empty()) {
        return;
    }
    std::string inversion;
    {
        LockGraph& graph = Graph();
        std::lock_guard<std::mutex> guard(graph.mutex);
        auto later = graph.after.find(lock);
        for (const HeldLock& held : me.held) {
            if (held.lock == lock) {
                continue;
            }
            if (later != graph.after.end() && later->second.count(held.lock) != 0) {
                inversion = "lock order inversion: " + Address(lock) + " taken while holding " +
                            Address(held.lock) + ", the reverse order was used before";
                break;
            }
        }
        // An inverted order is not recorded, so the graph keeps the order seen first.
        if (inversion.empty()) {
            for (const HeldLock& held : me.held) {
                if (held.lock != lock) {
                    graph.after[held.lock].insert(lock);
                    graph.before[lock].insert(held.lock);
                }
            }
        }
    }
    // Reported once the guard's scope has ended, so the graph mutex is free when Violation throws
    // or aborts.
    if (!inversion.empty()) {
        kmodel::Violation(inversion);
    }
}

void NoteAcquired(ThreadState& me, const void* lock, bool mutex, LockForm form) {
    me.held.push_back({lock, mutex, form});
}

// Searches from the newest entry and removes just one, so a lock taken recursively stays listed
// until its last release. A lock that is not listed changes nothing.
void NoteReleased(ThreadState& me, const void* lock) {
    for (auto it = me.held.rbegin(); it != me.held.rend(); ++it) {
        if (it->lock == lock) {
            // A reverse iterator's base() is one element past it, hence the std::next to erase the
            // entry that matched.
            me.held.erase(std::next(it).base());
            return;
        }
    }
}

bool Holds(const ThreadState& me, const void* lock) {
    for (const HeldLock& held : me.held) {
        if (held.lock == lock) {
            return true;
        }
    }
    return false;
}

// Drops locks in the half-open range [begin, end), so a new lock at a reused address does not
// inherit old ordering.
void ForgetLocks(const void* begin, const void* end) {
    LockGraph& graph = Graph();
    std::lock_guard<std::mutex> guard(graph.mutex);
    auto forget = [&](std::map<const void*, std::set<const void*>>& from,
                      std::map<const void*, std::set<const void*>>& mirror) {
        auto it = from.lower_bound(begin);
        while (it != from.end() && it->first < end) {
            for (const void* other : it->second) {
                auto back = mirror.find(other);
                if (back != mirror.end()) {
                    back->second.erase(it->first);
                }
            }
            it = from.erase(it);
        }
    };
    // Both directions are needed: the first pass removes after[A] and A's mention in the before
    // sets, the second does the converse.
    forget(graph.after, graph.before);
    forget(graph.before, graph.after);
}

void CheckRoutineEnd(ThreadState& me, KIRQL expected, size_t heldBefore, const char* what) {
    if (me.irql != expected) {
        std::string text = std::string(what) + " returned at " + IrqlName(me.irql) +
                           ", entered at " + IrqlName(expected);
        // Restored before reporting, so a caller that traps the violation continues at the
        // expected IRQL.
        me.irql = expected;
        kmodel::Violation(text);
    }
    if (me.held.size() > heldBefore) {
        me.held.resize(heldBefore);
        kmodel::Violation(std::string(what) + " returned holding a lock");
    }
}

} // namespace kmodel::detail

using kmodel::detail::Me;

KIRQL KeGetCurrentIrql() { return Me().irql; }

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    auto& me = Me();
    if (NewIrql < me.irql) {
        kmodel::Violation(std::string("KeRaiseIrql to ") + kmodel::detail::IrqlName(NewIrql) +
                          " from " + kmodel::detail::IrqlName(me.irql));
    }
    *OldIrql = me.irql;
    me.irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    auto& me = Me();
    if (NewIrql > me.irql) {
        kmodel::Violation(std::string("KeLowerIrql to ") + kmodel::detail::IrqlName(NewIrql) +
                          " from " + kmodel::detail::IrqlName(me.irql));
    }
    // Held mutexes do not matter here; only spin locks require staying at DISPATCH_LEVEL or above.
    if (NewIrql < DISPATCH_LEVEL) {
        for (const auto& held : me.held) {
            if (!held.mutex) {
                kmodel::Violation("KeLowerIrql below DISPATCH_LEVEL while holding a spin lock");
            }
        }
    }
    me.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace kmodel {

// Traps nest per thread: each remembers the one before it and restores it, so they must be
// destroyed in reverse order on the thread that made them.
ViolationTrap::ViolationTrap() : previous_(detail::t_trap) { detail::t_trap = this; }

ViolationTrap::~ViolationTrap() { detail::t_trap = previous_; }

void Violation(const std::string& text) {
    // Counted before the trap is consulted, so trapped violations appear in ViolationCount too.
    ++detail::g_violations;
    if (detail::t_trap != nullptr) {
        throw ContextViolation(text);
    }
    std::fprintf(stderr, "kernel violation: %s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
}

unsigned long ViolationCount() { return detail::g_violations.load(); }

void CheckPagedCode(const char* function) {
    KIRQL irql = Me().irql;
    // APC_LEVEL itself is accepted; DISPATCH_LEVEL is the first to fail.
    if (irql > APC_LEVEL) {
        Violation(std::string("paged code ") + function + " runs at " + detail::IrqlName(irql));
    }
}

// The violation count is not reset, so compare it with an earlier reading.
void ResetTestControls() {
    detail::ResetPoolControls();
    detail::ResetFloatingPointControls();
    detail::ResetVersionControls();
    detail::ResetDebugControls();
    detail::Scheduler::Get().ResetRecords();
}

} // namespace kmodel
