/*
 * Keeps reference-counted objects and the handle table that refers to them. An object is a hidden
 * header followed by the body callers see; creation gives it one reference, and each handle holds
 * another. When the last reference goes, the object leaves the live set, its type's Delete routine
 * runs and the memory is freed. Counts are atomic, while one mutex guards the live set and the
 * handle table and is never held during Delete.
 */
#include "ob_object.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "ex_pool.h"
#include "kernel_internal.h"

namespace {

// The alignment pads the header to a multiple of 16 bytes, so the body behind it is as well
// aligned as the block.
struct alignas(16) ObjectHeader {
    POBJECT_TYPE type;
    std::atomic<LONG> references;
    // Remembers which allocator the block came from, since pool and malloc memory are freed
    // differently.
    bool charged;
};

struct HandleEntry {
    PVOID object;
    ACCESS_MASK access;
    bool kernel;
};

struct ObjectManager {
    std::mutex mutex;
    std::unordered_set<PVOID> live;
    std::map<ULONG_PTR, HandleEntry> handles;
    // Values run 4, 8, 12 and are not reused, so a closed handle cannot come to name another
    // object.
    ULONG_PTR nextHandle = 4;
};

ObjectManager& Manager() {
    static ObjectManager& manager = *new ObjectManager;
    return manager;
}

// Marks the value only: 8 becomes 0x8000000000000008. Lookups decide by the entry's kernel field.
constexpr ULONG_PTR kKernelHandleBit = ULONG_PTR(1) << 63;

ObjectHeader* HeaderOf(PVOID object) {
    return reinterpret_cast<ObjectHeader*>(static_cast<char*>(object) - sizeof(ObjectHeader));
}

bool IsLive(PVOID object) {
    auto& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.mutex);
    return manager.live.count(object) != 0;
}

void RequireLive(PVOID object, const char* what) {
    // Looks up the address alone, so no header is read in front of a pointer that may not be an
    // object.
    if (object == nullptr || !IsLive(object)) {
        kmodel::Violation(std::string(what) + " of something that is not a live object");
    }
}

void DeleteObject(PVOID object) {
    ObjectHeader* header = HeaderOf(object);
    {
        auto& manager = Manager();
        std::lock_guard<std::mutex> guard(manager.mutex);
        manager.live.erase(object);
    }
    // Copied out because both are still needed after the header is destroyed.
    POBJECT_TYPE type = header->type;
    bool charged = header->charged;
    if (type->Delete != nullptr) {
        type->Delete(object);
    }
    header->~ObjectHeader();
    if (charged) {
        ExFreePoolWithTag(header, type->PoolTag);
    } else {
        std::free(header);
    }
}

OBJECT_TYPE g_threadType{"Thread", POOL_TAG("Thre"), nullptr};
OBJECT_TYPE g_eventType{"Event", POOL_TAG("Even"), nullptr};
OBJECT_TYPE g_callbackType{"Callback", POOL_TAG("Call"), kmodel::detail::DeleteCallbackObject};
POBJECT_TYPE g_threadTypePointer = &g_threadType;
POBJECT_TYPE g_eventTypePointer = &g_eventType;
POBJECT_TYPE g_callbackTypePointer = &g_callbackType;

} // namespace

POBJECT_TYPE* PsThreadType = &g_threadTypePointer;
POBJECT_TYPE* ExEventObjectType = &g_eventTypePointer;
POBJECT_TYPE* ExCallbackObjectType = &g_callbackTypePointer;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation) {
    if (kmodel::detail::Me().irql > PASSIVE_LEVEL) {
        kmodel::Violation("ObReferenceObjectByHandle above PASSIVE_LEVEL");
    }
    auto& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.mutex);
    auto it = manager.handles.find(reinterpret_cast<ULONG_PTR>(Handle));
    if (it == manager.handles.end() || (it->second.kernel && AccessMode == UserMode)) {
        return STATUS_INVALID_HANDLE;
    }
    ObjectHeader* header = HeaderOf(it->second.object);
    if (ObjectType != nullptr && header->type != ObjectType) {
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Any requested right that was not granted refuses the call: asking 0x3 of a handle with 0x1
    // leaves 0x2. Kernel-mode callers skip this test.
    if (AccessMode == UserMode && (DesiredAccess & ~it->second.access) != 0) {
        return STATUS_ACCESS_DENIED;
    }
    // Taken under the mutex. The table entry's own reference keeps the object alive until then, as
    // ZwClose needs the same mutex to remove it.
    header->references++;
    *Object = it->second.object;
    if (HandleInformation != nullptr) {
        HandleInformation->HandleAttributes = 0;
        HandleInformation->GrantedAccess = it->second.access;
    }
    return STATUS_SUCCESS;
}

LONG_PTR ObfReferenceObject(PVOID Object) {
    RequireLive(Object, "ObReferenceObject");
    return ++HeaderOf(Object)->references;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    RequireLive(Object, "ObDereferenceObject");
    if (kmodel::detail::Me().irql > DISPATCH_LEVEL) {
        kmodel::Violation("ObDereferenceObject above DISPATCH_LEVEL");
    }
    // The result is kept in a local, since the header may be gone after DeleteObject.
    LONG left = --HeaderOf(Object)->references;
    if (left == 0) {
        DeleteObject(Object);
    }
    return left;
}

NTSTATUS ZwClose(HANDLE Handle) {
    if (kmodel::detail::Me().irql > PASSIVE_LEVEL) {
        kmodel::Violation("ZwClose above PASSIVE_LEVEL");
    }
    PVOID object = nullptr;
    {
        auto& manager = Manager();
        std::lock_guard<std::mutex> guard(manager.mutex);
        auto it = manager.handles.find(reinterpret_cast<ULONG_PTR>(Handle));
        if (it == manager.handles.end()) {
            return STATUS_INVALID_HANDLE;
        }
        object = it->second.object;
        manager.handles.erase(it);
    }
    // Done after the lock is released, because dereferencing takes the same mutex.
    ObDereferenceObject(object);
    return STATUS_SUCCESS;
}

namespace kmodel {

PVOID CreateObject(POBJECT_TYPE type, SIZE_T bodySize, bool charged) {
    SIZE_T total = sizeof(ObjectHeader) + bodySize;
    void* block = charged ? ExAllocatePoolWithTag(NonPagedPoolNx, total, type->PoolTag)
                          : std::malloc(total);
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, total);
    auto* header = new (block) ObjectHeader{type, {1}, charged};
    PVOID body = header + 1;
    auto& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.mutex);
    manager.live.insert(body);
    return body;
}

HANDLE CreateHandle(PVOID object, ACCESS_MASK grantedAccess, bool kernelHandle) {
    // Taken before the lock for the same reason: the live check inside locks the mutex itself.
    ObReferenceObject(object);
    auto& manager = Manager();
    std::lock_guard<std::mutex> guard(manager.mutex);
    ULONG_PTR value = manager.nextHandle;
    manager.nextHandle += 4;
    if (kernelHandle) {
        value |= kKernelHandleBit;
    }
    manager.handles[value] = HandleEntry{object, grantedAccess, kernelHandle};
    return reinterpret_cast<HANDLE>(value);
}

// Adds a reference only while the count is above zero, so an object already being deleted is not
// revived. A failed exchange reloads current and tries again. The caller must ensure that the
// header's memory still exists.
bool ReferenceObjectIfAlive(PVOID object) {
    std::atomic<LONG>& references = HeaderOf(object)->references;
    LONG current = references.load();
    while (current > 0) {
        if (references.compare_exchange_weak(current, current + 1)) {
            return true;
        }
    }
    return false;
}

POBJECT_TYPE ObjectTypeOf(PVOID object) { return HeaderOf(object)->type; }

// Only a snapshot: other threads may change the count at once.
LONG ObjectReferenceCount(PVOID object) { return HeaderOf(object)->references.load(); }

} // namespace kmodel
