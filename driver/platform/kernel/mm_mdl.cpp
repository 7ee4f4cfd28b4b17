/*
 * Simulates memory descriptor lists and user processes within one host address space: a user-mode
 * mapping hands out an invented address below 4 GB and records the host memory it stands for,
 * which UserProcess::HostAddress translates back. A thread-local pointer names the process a
 * thread runs in; ProcessContext and the attach and detach calls swap it, and it decides where a
 * mapping lands. A client opens a device interface, sends control requests and closes the file,
 * with each request issued from inside its process. One mutex guards the shared tables and is
 * released before a request reaches a driver, since the driver may map or unmap in turn.
 */
#include "mm_mdl.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ex_pool.h"
#include "io_internal.h"
#include "io_irp.h"
#include "ke_context.h"
#include "ob_object.h"

// Lives in the body of an object-manager object, so a driver that holds a reference can still ask
// for the exit status after the UserProcess is gone.
struct _EPROCESS {
    ULONG id = 0;
    bool user = false;
    // Only grows: unmapping gives no addresses back, so a stale address cannot come to mean a
    // later mapping of the same process.
    ULONG_PTR nextAddress = 0; // next free user address
    struct Mapping {
        ULONG_PTR size; // bytes given out, whole pages
        char* host;     // the memory the mapping stands for, from its first page
        PMDL mdl;
    };
    std::map<ULONG_PTR, Mapping> mappings; // by user base (page-aligned)
    // The object manager's handle table is common to all processes; this set records which of its
    // handles belong to this one.
    std::set<HANDLE> handles;
    struct OpenFile {
        PDEVICE_OBJECT top; // referenced while the file is open
    };
    std::map<PFILE_OBJECT, OpenFile> files;
    // While failCount is not zero, a user mapping uses up one count and takes failStatus as its
    // result.
    NTSTATUS failStatus = STATUS_SUCCESS;
    unsigned failCount = 0;
    bool exited = false;
};

namespace {

// Runs only the destructor, which releases what the containers own; the object manager frees the
// block itself afterwards.
void DeleteProcess(PVOID object) {
    static_cast<_EPROCESS*>(object)->~_EPROCESS();
}

OBJECT_TYPE g_processType{"Process", POOL_TAG("Proc"), DeleteProcess};
POBJECT_TYPE g_processTypePointer = &g_processType;

// A process object (uncharged: the layer's own bookkeeping) with one reference.
PEPROCESS NewProcess() {
    // The block comes zeroed, but the containers in _EPROCESS still need their constructors, hence
    // the placement new.
    return new (kmodel::CreateObject(&g_processType, sizeof(_EPROCESS), false)) _EPROCESS;
}

} // namespace

POBJECT_TYPE* PsProcessType = &g_processTypePointer;

namespace {

constexpr ULONG kMdlTag = POOL_TAG("Mdl ");
constexpr ULONG_PTR kUserBase = 0x10000000;
constexpr ULONG_PTR kUserLimit = 0x100000000; // user addresses stay below 4 GB

// Also guards the open files, the failure settings and the tables behind MappedMdls, FileHolders
// and Processes. It is not recursive, so it must not be held across a call that can come back
// here, such as IoCallDriver.
std::mutex g_mutex; // every process's mappings and handles
// User process ids run 8, 12, 16 and so on; 4 belongs to the system process.
std::atomic<ULONG> g_nextId{8};
// Null stands for the system process.
thread_local PEPROCESS t_process = nullptr;

// Created on first use and kept for good. Its user flag stays false, so a user-mode mapping
// attempted while it is current is refused.
PEPROCESS SystemProcess() {
    static PEPROCESS system = [] {
        PEPROCESS process = NewProcess();
        process->id = 4;
        return process;
    }();
    return system;
}

// User mappings per MDL, to catch freeing a mapped MDL.
std::map<PMDL, unsigned>& MappedMdls() {
    // An entry is erased when its count falls to zero, so the mere presence of an MDL means it is
    // mapped. The map is never destroyed and stays usable during static destruction.
    static auto& mdls = *new std::map<PMDL, unsigned>;
    return mdls;
}

thread_local NTSTATUS t_raised = STATUS_SUCCESS;

ULONG_PTR PageRound(ULONG_PTR bytes) {
    // Rounds up to whole pages: 0 stays 0, 1 and 0x1000 both give 0x1000, and 0x1001 gives 0x2000.
    return (bytes + PAGE_SIZE - 1) & ~ULONG_PTR(PAGE_SIZE - 1);
}

// The processes that hold each file open (a file shared by handles in several of them), and the
// file's name, which lives as long as the file.
struct FileHolder {
    unsigned processes = 0;
    std::u16string name;
};
std::map<PFILE_OBJECT, FileHolder>& FileHolders() {
    static auto& holders = *new std::map<PFILE_OBJECT, FileHolder>;
    return holders;
}

// Every user process, for the owner search of a misplaced unmap.
std::set<PEPROCESS>& Processes() {
    static auto& processes = *new std::set<PEPROCESS>;
    return processes;
}

// Sends a prepared request from the process's client and waits for it when it is pending.
NTSTATUS Submit(kmodel::UserProcess& process, PDEVICE_OBJECT top, PFILE_OBJECT file, PIRP irp, PKEVENT event,
                PIO_STATUS_BLOCK io) {
    irp->RequestorMode = UserMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    // IoCallDriver advances to the next stack location, so this is the one in which the top driver
    // finds its file object.
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    // Covers the wait as well as the call, so the thread stays in the process until the request is
    // finished.
    kmodel::ProcessContext in(process);
    NTSTATUS status = IoCallDriver(top, irp);
    if (status == STATUS_PENDING) {
        // The event and the status block are locals of the caller. The wait therefore has no
        // timeout: returning early would let the request complete into a dead stack frame.
        KeWaitForSingleObject(event, Executive, UserMode, FALSE, nullptr);
        status = io->Status;
    }
    return status;
}

NTSTATUS SendFileRequest(kmodel::UserProcess& process, UCHAR major, PDEVICE_OBJECT top, PFILE_OBJECT file) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    PIRP irp = kmodel::detail::BuildSynchronousRequest(major, top, &event, &io);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return Submit(process, top, file, irp, &event, &io);
}

} // namespace

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                   PIRP Irp) {
    UNREFERENCED_PARAMETER(ChargeQuota);
    kmodel::detail::CheckIrqlAtMost("IoAllocateMdl", DISPATCH_LEVEL);
    auto mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MDL), kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    std::memset(mdl, 0, sizeof(MDL));
    mdl->Size = sizeof(MDL);
    // Splits the address into page and offset, so 0x12345678 becomes 0x12345000 and 0x678.
    // MappedSystemVa stays null from the memset, which marks the MDL as not yet ready for mapping.
    mdl->StartVa = PAGE_ALIGN(VirtualAddress);
    mdl->ByteOffset = BYTE_OFFSET(VirtualAddress);
    mdl->ByteCount = Length;
    if (Irp != nullptr && !SecondaryBuffer) {
        Irp->MdlAddress = mdl;
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
    kmodel::detail::CheckIrqlAtMost("IoFreeMdl", DISPATCH_LEVEL);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        if (MappedMdls().count(Mdl) != 0) {
            kmodel::Violation("IoFreeMdl of an MDL still mapped into a user process");
        }
    }
    ExFreePoolWithTag(Mdl, kMdlTag);
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PVOID address = MmGetMdlVirtualAddress(MemoryDescriptorList);
    if (kmodel::IsPagedPool(address)) {
        kmodel::Violation("MmBuildMdlForNonPagedPool of paged pool");
    }
    // Driver and client share the host's address space, so the buffer's own address serves as its
    // system address.
    MemoryDescriptorList->MappedSystemVa = address;
    MemoryDescriptorList->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                   ULONG BugCheckOnFailure, ULONG Priority) {
    UNREFERENCED_PARAMETER(CacheType);
    UNREFERENCED_PARAMETER(BugCheckOnFailure);
    UNREFERENCED_PARAMETER(Priority);
    PMDL mdl = MemoryDescriptorList;
    if (mdl->MappedSystemVa == nullptr) {
        kmodel::Violation("MmMapLockedPagesSpecifyCache of an MDL without its pages");
        return nullptr;
    }
    // A kernel mapping belongs to no process: nothing is entered in a table, and the APC_LEVEL
    // limit below applies to user mappings only.
    if (AccessMode == KernelMode) {
        mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
        return mdl->MappedSystemVa;
    }
    kmodel::detail::CheckIrqlAtMost("MmMapLockedPagesSpecifyCache(UserMode)", APC_LEVEL);
    PEPROCESS process = PsGetCurrentProcess();
    if (!process->user) {
        kmodel::Violation("MmMapLockedPagesSpecifyCache(UserMode) outside a user process");
        return nullptr;
    }
    if (RequestedAddress != nullptr) {
        kmodel::Violation("MmMapLockedPagesSpecifyCache at a requested address");
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    // The offset counts towards the size. With ByteOffset 0x234 and ByteCount 0x1000 the sum
    // 0x1234 rounds to 0x2000; a first mapping then gets base 0x10000000, the caller receives
    // 0x10000234, and the next base is 0x10003000.
    ULONG_PTR size = PageRound(mdl->ByteOffset + ULONG_PTR(mdl->ByteCount));
    NTSTATUS failure = STATUS_SUCCESS;
    // A planned failure is tested before the space check and takes no addresses from the process.
    if (process->failCount != 0) {
        process->failCount--;
        failure = process->failStatus;
    } else if (process->nextAddress + size + PAGE_SIZE > kUserLimit) {
        failure = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (failure != STATUS_SUCCESS) {
        t_raised = failure;
        return nullptr;
    }
    ULONG_PTR base = process->nextAddress;
    process->nextAddress += size + PAGE_SIZE; // a guard page between mappings
    // Steps back to the start of the first page, so that host plus an offset from base reaches the
    // matching byte.
    char* host = static_cast<char*>(mdl->MappedSystemVa) - mdl->ByteOffset;
    process->mappings[base] = _EPROCESS::Mapping{size, host, mdl};
    MappedMdls()[mdl]++;
    return reinterpret_cast<PVOID>(base + mdl->ByteOffset);
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
    auto address = reinterpret_cast<ULONG_PTR>(BaseAddress);
    // The system address denotes the kernel mapping, which has no table entry, so clearing the
    // flag is all there is to undo.
    if (BaseAddress == MemoryDescriptorList->MappedSystemVa) {
        MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        return;
    }
    ULONG_PTR base = address & ~ULONG_PTR(PAGE_SIZE - 1);
    std::lock_guard<std::mutex> guard(g_mutex);
    PEPROCESS current = PsGetCurrentProcess();
    auto it = current->mappings.find(base);
    // User processes all start handing out addresses at kUserBase, so the same base turns up in
    // several of them. The MDL has to match as well before the entry counts as the caller's
    // mapping.
    if (it == current->mappings.end() || it->second.mdl != MemoryDescriptorList) {
        // Nothing is unmapped on this path; the search only decides which violation is reported.
        for (PEPROCESS other : Processes()) {
            auto found = other->mappings.find(base);
            if (found != other->mappings.end() && found->second.mdl == MemoryDescriptorList) {
                kmodel::Violation("MmUnmapLockedPages outside the process that owns the mapping");
                return;
            }
        }
        kmodel::Violation("MmUnmapLockedPages of an address that is not mapped");
        return;
    }
    current->mappings.erase(it);
    if (--MappedMdls()[MemoryDescriptorList] == 0) {
        MappedMdls().erase(MemoryDescriptorList);
    }
}

PEPROCESS PsGetCurrentProcess() {
    return t_process != nullptr ? t_process : SystemProcess();
}

PEPROCESS IoGetCurrentProcess() {
    return PsGetCurrentProcess();
}

HANDLE PsGetCurrentProcessId() {
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(PsGetCurrentProcess()->id));
}

NTSTATUS PsGetProcessExitStatus(PEPROCESS Process) {
    std::lock_guard<std::mutex> guard(g_mutex);
    return Process->exited ? STATUS_SUCCESS : STATUS_PENDING;
}

// The previous process is kept in the caller's ApcState, so every nested attach needs an ApcState
// of its own and the detaches must run in reverse order. No reference is taken on the process,
// which the caller has to keep alive.
VOID KeStackAttachProcess(PKPROCESS Process, PRKAPC_STATE ApcState) {
    kmodel::detail::CheckIrqlAtMost("KeStackAttachProcess", DISPATCH_LEVEL);
    ApcState->Process = PsGetCurrentProcess();
    ApcState->Attached = TRUE;
    t_process = Process;
}

VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState) {
    kmodel::detail::CheckIrqlAtMost("KeUnstackDetachProcess", DISPATCH_LEVEL);
    if (!ApcState->Attached) {
        kmodel::Violation("KeUnstackDetachProcess without its attach");
        return;
    }
    // With the flag cleared, a second detach using the same state is reported instead of switching
    // processes again.
    ApcState->Attached = FALSE;
    // Goes back to null for the system process, the same form a thread starts with.
    t_process = ApcState->Process == SystemProcess() ? nullptr : ApcState->Process;
}

namespace kmodel {

UserProcess::UserProcess() : process_(NewProcess()) {
    process_->id = g_nextId.fetch_add(4);
    process_->user = true;
    process_->nextAddress = kUserBase;
    std::lock_guard<std::mutex> guard(g_mutex);
    // From here on a misplaced unmap can identify this process as the owner.
    Processes().insert(process_);
}

UserProcess::~UserProcess() {
    if (!process_->exited) {
        try {
            Exit();
        } catch (const ContextViolation&) {
            // Reported; a destructor cannot pass it on.
        }
    }
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        Processes().erase(process_);
        // Empty after a complete Exit. If a violation cut Exit short before its own teardown, the
        // counts must still come down here, or the MDLs would look mapped for good.
        for (const auto& [base, mapping] : process_->mappings) {
            if (--MappedMdls()[mapping.mdl] == 0) {
                MappedMdls().erase(mapping.mdl);
            }
        }
        process_->mappings.clear();
    }
    // Whoever referenced the process keeps the object.
    ObDereferenceObject(process_);
}

HANDLE UserProcess::CreateEvent(EVENT_TYPE type, bool signalled) {
    PVOID object = CreateObject(*ExEventObjectType, sizeof(KEVENT));
    if (object == nullptr) {
        return nullptr;
    }
    KeInitializeEvent(static_cast<PKEVENT>(object), type, signalled ? TRUE : FALSE);
    HANDLE handle = CreateHandle(object, EVENT_ALL_ACCESS, false);
    // The handle took its own reference, so dropping the creation reference leaves the event alive
    // exactly as long as something else refers to it.
    ObDereferenceObject(object);
    std::lock_guard<std::mutex> guard(g_mutex);
    process_->handles.insert(handle);
    return handle;
}

// The returned pointer carries no reference of its own and must not be used after the handle is
// closed.
PKEVENT UserProcess::Event(HANDLE handle) const {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        // A handle of another process would resolve in the common table too, so ownership is
        // checked first.
        if (process_->handles.count(handle) == 0) {
            return nullptr;
        }
    }
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, 0, *ExEventObjectType, UserMode, &object, nullptr))) {
        return nullptr;
    }
    ObDereferenceObject(object); // the handle keeps it
    return static_cast<PKEVENT>(object);
}

NTSTATUS UserProcess::CloseHandle(HANDLE handle) {
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        // Erasing first means a second close answers STATUS_INVALID_HANDLE, and Exit will not
        // close the handle again.
        if (process_->handles.erase(handle) == 0) {
            return STATUS_INVALID_HANDLE;
        }
    }
    return ZwClose(handle);
}

void* UserProcess::HostAddress(ULONG_PTR userAddress, size_t bytes) const {
    std::lock_guard<std::mutex> guard(g_mutex);
    // upper_bound finds the first mapping beyond the address; the one before it has the highest
    // base not above the address and is the only one that can contain it.
    auto it = process_->mappings.upper_bound(userAddress);
    if (it == process_->mappings.begin()) {
        return nullptr;
    }
    --it;
    ULONG_PTR offset = userAddress - it->first;
    PMDL mdl = it->second.mdl;
    // The limits are the MDL's bytes, not its whole pages, and are read from the MDL, which must
    // therefore outlive the mapping. With offset 0x234 and count 0x1000 the end is 0x1234: 0x34
    // bytes at 0x1200 are accepted, 0x35 are not. Testing offset against end first keeps the
    // subtraction from wrapping.
    ULONG_PTR end = mdl->ByteOffset + ULONG_PTR(mdl->ByteCount);
    if (offset < mdl->ByteOffset || offset > end || bytes > end - offset) {
        return nullptr;
    }
    return it->second.host + offset;
}

size_t UserProcess::MappingCount() const {
    std::lock_guard<std::mutex> guard(g_mutex);
    return process_->mappings.size();
}

// Replaces an earlier setting instead of adding to it, so a count of 0 cancels failures still
// outstanding.
void UserProcess::FailMappings(NTSTATUS status, unsigned count) {
    std::lock_guard<std::mutex> guard(g_mutex);
    process_->failStatus = status;
    process_->failCount = count;
}

NTSTATUS UserProcess::OpenDeviceInterface(const std::u16string& symbolicLink, PFILE_OBJECT* file) {
    detail::CheckIrqlAtMost("OpenDeviceInterface", PASSIVE_LEVEL);
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string name;
    // The loop runs to the end, so of several enabled entries with the same link the last one
    // wins. Comparing upper-cased names makes the lookup ignore case.
    for (const auto& entry : DeviceInterfaces()) {
        if (entry.enabled && detail::UpperName(entry.symbolicLink) == detail::UpperName(symbolicLink)) {
            pdo = entry.pdo;
            name = entry.referenceString.empty() ? u"" : u"\\" + entry.referenceString;
        }
    }
    if (pdo == nullptr) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // The reference taken here passes to the open-file entry; CloseFile releases it, or the
    // failure path below.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    auto* object = new FILE_OBJECT{};
    object->Type = 5;
    object->Size = sizeof(FILE_OBJECT);
    object->DeviceObject = pdo;
    {
        // Recorded before the create request is sent, because the driver may read the file name
        // while handling it.
        std::lock_guard<std::mutex> guard(g_mutex);
        process_->files[object] = _EPROCESS::OpenFile{top};
        FileHolder& holder = FileHolders()[object];
        holder = FileHolder{1, name};
        // Points into the map's own string, so it is taken after the assignment above. Map nodes
        // do not move when other files come and go, which keeps the pointer valid until the entry
        // is erased.
        object->FileName.Buffer = const_cast<PWSTR>(holder.name.c_str());
        // Counted in bytes without the terminator: a name of 3 characters gives 6.
        object->FileName.Length = static_cast<USHORT>(holder.name.size() * sizeof(WCHAR));
        object->FileName.MaximumLength = object->FileName.Length;
    }
    NTSTATUS status = SendFileRequest(*this, IRP_MJ_CREATE, top, object);
    // A file whose create failed was never opened, so it gets no cleanup or close request, and the
    // caller's file pointer is left untouched.
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard<std::mutex> guard(g_mutex);
            process_->files.erase(object);
            FileHolders().erase(object);
        }
        delete object;
        ObDereferenceObject(top);
        return status;
    }
    *file = object;
    return status;
}

void UserProcess::ShareFile(PFILE_OBJECT file, UserProcess& from) {
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = from.process_->files.find(file);
    if (it == from.process_->files.end() || process_->files.count(file) != 0) {
        Violation("ShareFile of a file the other process does not have open, or this one has");
        return;
    }
    // Each process's entry owns a reference to the device, released when that process closes the
    // file.
    ObReferenceObject(it->second.top);
    process_->files[file] = it->second;
    FileHolders()[file].processes++;
}

NTSTATUS UserProcess::DeviceIoControl(PFILE_OBJECT file, ULONG ioControlCode, const void* input,
                                      ULONG inputLength, void* output, ULONG outputLength,
                                      ULONG_PTR* information) {
    PDEVICE_OBJECT top = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        auto it = process_->files.find(file);
        if (it == process_->files.end()) {
            return STATUS_INVALID_HANDLE;
        }
        // Borrowed from the open-file entry, so the file must stay open until the request returns.
        top = it->second.top;
    }
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Zeroed so that Information reads 0 if the request ends without filling it in.
    IO_STATUS_BLOCK io{};
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, top, const_cast<void*>(input), inputLength,
                                             output, outputLength, FALSE, &event, &io);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = Submit(*this, top, file, irp, &event, &io);
    if (information != nullptr) {
        *information = io.Information;
    }
    return status;
}

// With two holders the first close takes the count from 2 to 1 and only drops that process's entry
// and device reference. The second takes it to 0 and sends the requests.
void UserProcess::CloseFile(PFILE_OBJECT file) {
    PDEVICE_OBJECT top = nullptr;
    bool lastHolder = true;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        auto it = process_->files.find(file);
        if (it == process_->files.end()) {
            Violation("CloseFile of a file the process does not have open");
            return;
        }
        top = it->second.top;
        // Another process still holds the file: only this one's handle goes.
        if (--FileHolders()[file].processes != 0) {
            process_->files.erase(it);
            lastHolder = false;
        }
    }
    if (!lastHolder) {
        ObDereferenceObject(top);
        return;
    }
    // The entry stays in place during both requests, and the lock is free, so the driver can still
    // unmap in this process while it cleans up.
    SendFileRequest(*this, IRP_MJ_CLEANUP, top, file);
    SendFileRequest(*this, IRP_MJ_CLOSE, top, file);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        process_->files.erase(file);
        FileHolders().erase(file); // the name goes with the file
    }
    delete file;
    ObDereferenceObject(top);
}

void UserProcess::Exit(bool heldElsewhere) {
    std::vector<PFILE_OBJECT> files;
    // Settled before any file is closed, since closing lowers the holder counts it is based on.
    bool shared = heldElsewhere;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        for (const auto& [file, open] : process_->files) {
            files.push_back(file);
            shared = shared || FileHolders()[file].processes > 1;
        }
    }
    // Works on a copy, because CloseFile takes the mutex and erases from the process's file map.
    // Files go first so that the driver's cleanup can remove its mappings before leftovers are
    // counted.
    for (PFILE_OBJECT file : files) {
        CloseFile(file);
    }
    std::set<HANDLE> handles;
    size_t mappings;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        process_->exited = true;
        // Taken out under the lock and closed after it, so the object manager is not called with
        // the mutex held.
        handles.swap(process_->handles);
        mappings = process_->mappings.size();
        // The address space goes, and with it every view still in it.
        for (const auto& [base, mapping] : process_->mappings) {
            if (--MappedMdls()[mapping.mdl] == 0) {
                MappedMdls().erase(mapping.mdl);
            }
        }
        process_->mappings.clear();
    }
    for (HANDLE handle : handles) {
        ZwClose(handle);
    }
    // Reported last, when the handles are closed and the address space is already gone.
    if (mappings != 0 && !shared) {
        Violation("a user process ended with pages still mapped into it");
    }
}

// Keeps the raw pointer, null included, so contexts can nest inside each other or inside an
// attach.
ProcessContext::ProcessContext(UserProcess& process) : previous_(t_process) {
    t_process = process.Process();
}

ProcessContext::~ProcessContext() {
    t_process = previous_;
}

// A later successful mapping does not reset the status, so it should be taken on the same thread
// after each mapping that answers null.
NTSTATUS TakeRaisedStatus() {
    NTSTATUS status = t_raised;
    t_raised = STATUS_SUCCESS;
    return status;
}

} // namespace kmodel
