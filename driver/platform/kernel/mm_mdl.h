// Memory descriptor lists and user mappings, and the simulated user processes they map into.
//
// A user process (kmodel::UserProcess) has its own range of addresses below 4 GB, handles to
// events, and is entered by a thread with kmodel::ProcessContext, as a client's request runs in
// its process. Mapping an MDL in user mode gives an address of the calling process that stands
// for the MDL's memory; the client reaches the memory through UserProcess::HostAddress. Unmapping
// must happen in the owning process. Without structured exceptions a failed user mapping answers
// null and leaves the exception code it would raise for kmodel::TakeRaisedStatus.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ke_dispatcher.h"
#include "nt_status.h"
#include "nt_types.h"
#include "ob_object.h"

struct _IRP;
struct _FILE_OBJECT;
struct _EPROCESS;
typedef struct _EPROCESS* PEPROCESS;
typedef struct _EPROCESS* PKPROCESS;

typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_PARTIAL 0x0010

#define PAGE_SIZE 0x1000
#define PAGE_ALIGN(Va) ((PVOID)((ULONG_PTR)(Va) & ~(ULONG_PTR)(PAGE_SIZE - 1)))
#define BYTE_OFFSET(Va) ((ULONG)((ULONG_PTR)(Va) & (PAGE_SIZE - 1)))

typedef enum _MEMORY_CACHING_TYPE {
    MmNonCached = 0,
    MmCached = 1,
    MmWriteCombined = 2,
} MEMORY_CACHING_TYPE;

typedef enum _MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
} MM_PAGE_PRIORITY;

#define MdlMappingNoWrite 0x80000000
#define MdlMappingNoExecute 0x40000000

// From non-paged pool (tag "Mdl "); with an IRP and not SecondaryBuffer it becomes the IRP's
// MdlAddress. Freeing an MDL that is still mapped into a user process is a violation.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                   struct _IRP* Irp);
VOID IoFreeMdl(PMDL Mdl);
// Paged memory is a violation.
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// KernelMode answers the system address. UserMode maps into the calling process (a violation
// outside a user process); on failure it answers null and the raised status is kept.
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                   ULONG BugCheckOnFailure, ULONG Priority);
VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);

inline ULONG MmGetMdlByteCount(PMDL Mdl) {
    return Mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(PMDL Mdl) {
    return Mdl->ByteOffset;
}
inline PVOID MmGetMdlVirtualAddress(PMDL Mdl) {
    return static_cast<char*>(Mdl->StartVa) + Mdl->ByteOffset;
}
inline PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
    UNREFERENCED_PARAMETER(Priority);
    return Mdl->MappedSystemVa;
}

// The process the calling thread runs in: the system process unless it entered a user process
// or attached to one. Processes are objects (ObReferenceObject keeps one after its end).
PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
extern POBJECT_TYPE* PsProcessType;
// STATUS_PENDING while the process runs, its exit status once it has ended.
NTSTATUS PsGetProcessExitStatus(PEPROCESS Process);

// The calling thread runs in the process's address space until the matching detach (at most
// DISPATCH_LEVEL; attaches nest in the order they are undone).
typedef struct _KAPC_STATE {
    PEPROCESS Process; // the process the thread ran in before the attach
    BOOLEAN Attached;
} KAPC_STATE, *PKAPC_STATE, *PRKAPC_STATE;
VOID KeStackAttachProcess(PKPROCESS Process, PRKAPC_STATE ApcState);
VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState);

namespace kmodel {

class UserProcess {
public:
    UserProcess();
    ~UserProcess(); // Exit() unless done
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    PEPROCESS Process() const { return process_; }

    // A user handle to a new event of the process (signalled from the driver through
    // ObReferenceObjectByHandle(UserMode)). Event() answers it while the handle is open.
    HANDLE CreateEvent(EVENT_TYPE type, bool signalled = false);
    PKEVENT Event(HANDLE handle) const;
    NTSTATUS CloseHandle(HANDLE handle);

    // Host memory behind a range of the process's mapped addresses; null outside its mappings.
    void* HostAddress(ULONG_PTR userAddress, size_t bytes) const;
    size_t MappingCount() const;

    // The client's file I/O, run on the calling thread inside the process. Opening an enabled
    // device interface sends IRP_MJ_CREATE to the top of its device stack with a file object
    // named "\<reference string>"; a disabled or unknown interface answers
    // STATUS_OBJECT_NAME_NOT_FOUND. DeviceIoControl sends IRP_MJ_DEVICE_CONTROL from user mode
    // (METHOD_BUFFERED through a system buffer, other methods with the client's buffers) and
    // waits while it is pending. CloseFile sends IRP_MJ_CLEANUP and IRP_MJ_CLOSE and frees the
    // file object; Exit closes the files still open.
    NTSTATUS OpenDeviceInterface(const std::u16string& symbolicLink, struct _FILE_OBJECT** file);
    // A handle to the file of another process, duplicated or inherited into this one: the file
    // stays open until its last process closes it, and the cleanup and the close run in that one.
    void ShareFile(struct _FILE_OBJECT* file, UserProcess& from);
    NTSTATUS DeviceIoControl(struct _FILE_OBJECT* file, ULONG ioControlCode, const void* input,
                             ULONG inputLength, void* output, ULONG outputLength, ULONG_PTR* information);
    void CloseFile(struct _FILE_OBJECT* file);

    // The next count user mappings into this process fail, raising the status.
    void FailMappings(NTSTATUS status, unsigned count = 1);

    // Ends the process: closes its files and handles, then its address space goes with what is
    // still mapped into it. A mapping left after the cleanup of all the process's files is a
    // violation; one whose file lives on in another process is torn down with the process.
    // heldElsewhere: the caller knows of such a file that it opened outside this model (a harness
    // that calls the driver's file methods itself).
    void Exit(bool heldElsewhere = false);

private:
    PEPROCESS process_;
};

// While alive, the calling thread runs in the process.
class ProcessContext {
public:
    explicit ProcessContext(UserProcess& process);
    ~ProcessContext();
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

private:
    PEPROCESS previous_;
};

// The status the last raising call of this thread raised (STATUS_SUCCESS for none); reading it
// clears it.
NTSTATUS TakeRaisedStatus();

} // namespace kmodel
