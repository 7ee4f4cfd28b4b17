/*
 * Keeps lists of callback functions on reference-counted objects and calls them one after another
 * on the notifying thread. Named objects are found through one global table with its own mutex; a
 * registration is a pool block linked into its object's list, and it holds a reference on that
 * object. Notification releases the object's mutex around each function, so a busy count and a
 * removed flag in the registration, both changed under that mutex, let unregistration wait for
 * running calls before it frees the block.
 */
#include "ex_callback.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

// Allocation and free must use the same tag, since ExFreePoolWithTag reports a mismatch as a
// violation.
constexpr ULONG kRegistrationTag = POOL_TAG("CbRg");

struct Registration {
    struct _CALLBACK_OBJECT* object;
    PCALLBACK_FUNCTION function;
    PVOID context;
    // Calls under way on all threads, guarded by the object's mutex. While it is not zero the
    // block must stay allocated and linked, because a notifier still holds an iterator to it.
    int busy;
    // Set once unregistration has begun; from then on notifications skip the entry and it no
    // longer counts as registered.
    bool removed;
    KEVENT idle;  // set when a removed registration's last call returns
};

} // namespace

// The mutex guards the list and the busy and removed members of the registrations in it. It is not
// held while a callback function runs.
struct _CALLBACK_OBJECT {
    std::mutex mutex;
    std::list<Registration*> registrations;
    bool allowMultiple = true;
    bool named = false;
};

namespace {

struct NameEntry {
    std::u16string name;
    // Not a counted reference, so the table does not keep the object alive; DeleteCallbackObject
    // takes the entry out.
    PCALLBACK_OBJECT object;
};

struct Namespace {
    std::mutex mutex;
    std::vector<NameEntry> entries;
};

Namespace& Names() {
    static Namespace& names = *new Namespace;
    return names;
}

// Compares one UTF-16 unit at a time, so names of different length can be rejected before the
// loop.
bool SameName(const std::u16string& a, const std::u16string& b, bool caseInsensitive) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        WCHAR x = caseInsensitive ? RtlUpcaseUnicodeChar(a[i]) : a[i];
        WCHAR y = caseInsensitive ? RtlUpcaseUnicodeChar(b[i]) : b[i];
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace kmodel::detail {

// Runs the destructor for the object that NewCallbackObject built in place; the storage itself is
// not released here. The name entry goes first, so no lookup can reach a destroyed object.
void DeleteCallbackObject(PVOID body) {
    auto* object = static_cast<PCALLBACK_OBJECT>(body);
    if (object->named) {
        Namespace& names = Names();
        std::lock_guard<std::mutex> guard(names.mutex);
        auto& entries = names.entries;
        // Matches by pointer, not by name: while this object was dying, ExCreateCallback may
        // already have added a new object under the same name, and that entry must stay.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const NameEntry& e) { return e.object == object; }),
                      entries.end());
    }
    object->~_CALLBACK_OBJECT();
}

} // namespace kmodel::detail

namespace {

PCALLBACK_OBJECT NewCallbackObject(bool allowMultiple, bool named) {
    PVOID body = kmodel::CreateObject(*ExCallbackObjectType, sizeof(_CALLBACK_OBJECT));
    if (body == nullptr) {
        return nullptr;
    }
    auto* object = new (body) _CALLBACK_OBJECT;
    object->allowMultiple = allowMultiple;
    object->named = named;
    return object;
}

// One call of a registration: marks it busy on this thread and, when the call returns or
// unwinds, takes the object's lock again and lets a waiting unregistration go on.
class ActiveCall {
public:
    ActiveCall(kmodel::detail::ThreadState& me, Registration& registration,
               std::unique_lock<std::mutex>& lock)
        : me_(me), registration_(registration), lock_(lock) {
        // Pushed on the calling thread's own stack of calls, which lets ExUnregisterCallback
        // recognise a call from inside the callback. Nested notifications push further entries and
        // unwind in reverse order, so pop_back removes the right one.
        me_.activeCallbacks.push_back(&registration_);
    }
    ~ActiveCall() {
        me_.activeCallbacks.pop_back();
        // The notifier released the lock before the call and needs it again both for the count and
        // to step to the next list entry. A waiting unregistration cannot unlink this entry until
        // the notifier releases the lock again.
        lock_.lock();
        if (--registration_.busy == 0 && registration_.removed) {
            KeSetEvent(&registration_.idle, IO_NO_INCREMENT, FALSE);
        }
    }
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;

private:
    kmodel::detail::ThreadState& me_;
    Registration& registration_;
    std::unique_lock<std::mutex>& lock_;
};

void RequireCallbackObject(PVOID object, const char* what) {
    if (object == nullptr || kmodel::ObjectTypeOf(object) != *ExCallbackObjectType) {
        kmodel::Violation(std::string(what) + " on something that is not a callback object");
    }
}

void RequireAtMost(KIRQL highest, const char* what) {
    KIRQL irql = kmodel::detail::Me().irql;
    if (irql > highest) {
        kmodel::Violation(std::string(what) + " at " + kmodel::detail::IrqlName(irql) + ", allowed up to " +
                          kmodel::detail::IrqlName(highest));
    }
}

} // namespace

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                          BOOLEAN Create, BOOLEAN AllowMultipleCallbacks) {
    if (kmodel::detail::Me().irql > PASSIVE_LEVEL) {
        kmodel::Violation("ExCreateCallback above PASSIVE_LEVEL");
    }
    PUNICODE_STRING nameString = ObjectAttributes ? ObjectAttributes->ObjectName : nullptr;
    ULONG attributes = ObjectAttributes ? ObjectAttributes->Attributes : 0;
    // A missing or empty name means an unnamed object, which can be created but not opened.
    if (nameString == nullptr || nameString->Length == 0) {
        if (!Create) {
            return STATUS_INVALID_PARAMETER;
        }
        PCALLBACK_OBJECT object = NewCallbackObject(AllowMultipleCallbacks != FALSE, false);
        if (object == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        *CallbackObject = object;
        return STATUS_SUCCESS;
    }

    // Length is in bytes and the buffer need not be zero-terminated: a Length of 20 gives 10
    // characters.
    std::u16string name(nameString->Buffer, nameString->Length / sizeof(WCHAR));
    bool caseInsensitive = (attributes & OBJ_CASE_INSENSITIVE) != 0;
    Namespace& names = Names();
    // Held from the search to the insertion, so two threads creating the same name cannot both add
    // an object.
    std::lock_guard<std::mutex> guard(names.mutex);
    for (const NameEntry& entry : names.entries) {
        // An object whose last reference is gone can still be listed until its deletion takes this
        // mutex. Such an entry is passed over and the search goes on. For an existing object the
        // caller's AllowMultipleCallbacks has no effect.
        if (SameName(entry.name, name, caseInsensitive) &&
            kmodel::ReferenceObjectIfAlive(entry.object)) {
            *CallbackObject = entry.object;
            return STATUS_SUCCESS;
        }
    }
    if (!Create) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    PCALLBACK_OBJECT object = NewCallbackObject(AllowMultipleCallbacks != FALSE, true);
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    names.entries.push_back({name, object});
    if ((attributes & OBJ_PERMANENT) != 0) {
        ObReferenceObject(object);  // never released: the name stays
    }
    *CallbackObject = object;
    return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext) {
    RequireAtMost(APC_LEVEL, "ExRegisterCallback");
    RequireCallbackObject(CallbackObject, "ExRegisterCallback");
    auto* registration = static_cast<Registration*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Registration), kRegistrationTag));
    if (registration == nullptr) {
        return nullptr;
    }
    *registration = Registration{CallbackObject, CallbackFunction, CallbackContext, 0, false, {}};
    // Must follow the assignment above, which overwrites the whole block including the event.
    KeInitializeEvent(&registration->idle, NotificationEvent, FALSE);
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(CallbackObject->mutex);
        // A registration that is being removed but still waits for a running call does not count.
        // On a single-callback object a new one can therefore be accepted while the list still
        // holds the old one.
        bool taken = std::any_of(CallbackObject->registrations.begin(),
                                 CallbackObject->registrations.end(),
                                 [](const Registration* r) { return !r->removed; });
        refused = !CallbackObject->allowMultiple && taken;
        if (!refused) {
            CallbackObject->registrations.push_back(registration);
        }
    }
    if (refused) {
        ExFreePoolWithTag(registration, kRegistrationTag);
        return nullptr;
    }
    // Keeps the object alive until ExUnregisterCallback releases this reference, even if the
    // creator lets go of its own earlier.
    ObReferenceObject(CallbackObject);
    return registration;
}

VOID ExUnregisterCallback(PVOID CallbackRegistration) {
    RequireAtMost(APC_LEVEL, "ExUnregisterCallback");
    auto* registration = static_cast<Registration*>(CallbackRegistration);
    auto& me = kmodel::detail::Me();
    // Waiting here would never end, because the call to wait for is further up this thread's own
    // stack. The search covers outer calls of nested notifications as well.
    if (std::find(me.activeCallbacks.begin(), me.activeCallbacks.end(), registration) !=
        me.activeCallbacks.end()) {
        kmodel::Violation("ExUnregisterCallback of a registration from inside its own call");
    }
    PCALLBACK_OBJECT object = registration->object;
    {
        // The wait for calls under way is a kernel wait, so the clock can move while a callback
        // delays or waits itself.
        std::unique_lock<std::mutex> lock(object->mutex);
        // Set before the wait so that no notification starts another call; the busy count can then
        // only fall.
        registration->removed = true;
        while (registration->busy != 0) {
            // Cleared under the lock while a call is still counted, so the last call's KeSetEvent
            // comes after it and cannot be lost. The lock is then released because ActiveCall
            // needs it to lower the count.
            KeClearEvent(&registration->idle);
            lock.unlock();
            DISPATCHER_HEADER* header = &registration->idle.Header;
            kmodel::detail::CheckWait(me, &header, 1, nullptr, "ExUnregisterCallback");
            kmodel::detail::Scheduler::Get().Wait(me, &header, 1, WaitAny, nullptr);
            lock.lock();
        }
        object->registrations.remove(registration);
    }
    ExFreePoolWithTag(registration, kRegistrationTag);
    // Comes after the block above has released the mutex, since this may be the last reference and
    // the mutex lives inside the object.
    ObDereferenceObject(object);
}

VOID ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) {
    RequireAtMost(DISPATCH_LEVEL, "ExNotifyCallback");
    RequireCallbackObject(CallbackObject, "ExNotifyCallback");
    auto* object = static_cast<PCALLBACK_OBJECT>(CallbackObject);
    auto& me = kmodel::detail::Me();
    // The IRQL and the number of held locks at entry are the baseline given to CheckRoutineEnd
    // after each callback.
    KIRQL irql = me.irql;
    size_t held = me.held.size();
    std::unique_lock<std::mutex> lock(object->mutex);
    // The end is read anew on each step, so a callback registered during this notification is
    // appended to the list and gets called by it too.
    for (auto it = object->registrations.begin(); it != object->registrations.end(); ++it) {
        Registration* registration = *it;
        if (registration->removed) {
            continue;
        }
        // At DISPATCH_LEVEL the function and what it is handed are touched there.
        kmodel::CheckResidentAccess(registration->context, 1, "a callback context");
        kmodel::CheckResidentAccess(Argument1, 1, "a callback argument");
        kmodel::CheckResidentAccess(Argument2, 1, "a callback argument");
        // Raised before the lock is released, so an unregistration that takes the lock next sees
        // the call and waits.
        registration->busy++;
        // Released so the function may itself register, unregister another callback or notify on
        // this object; the mutex is not recursive.
        lock.unlock();
        ActiveCall call(me, *registration, lock);
        registration->function(registration->context, Argument1, Argument2);
        kmodel::detail::CheckRoutineEnd(me, irql, held, "callback function");
    }
}

namespace kmodel {

size_t CallbackRegistrationCount(PCALLBACK_OBJECT object) {
    std::lock_guard<std::mutex> guard(object->mutex);
    return static_cast<size_t>(std::count_if(object->registrations.begin(),
                                             object->registrations.end(),
                                             [](const Registration* r) { return !r->removed; }));
}

} // namespace kmodel
