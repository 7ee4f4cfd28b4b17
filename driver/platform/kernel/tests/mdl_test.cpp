/*
 * Checks memory descriptor lists, their user-mode mappings, event handles and device requests
 * against the kernel model. The MdlTest fixture gives its tests one nonpaged block described by
 * one MDL, and MapUser maps that MDL into whichever process is current, so ProcessContext scopes
 * decide who owns a view. Views have to be gone before the MDL is freed, and the MDL is freed
 * before its block. The last test uses the plain KernelTest fixture and sees its requests through
 * a dispatch routine that writes to g_requests.
 */
#include <memory>

#include "io_irp.h"
#include "kernel_test.h"
#include "cm_registry.h"
#include "mm_mdl.h"

namespace {

constexpr ULONG kTag = POOL_TAG("Test");

class MdlTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        block_ = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBytes, kTag));
        ASSERT_NE(block_, nullptr);
        std::memset(block_, 0, kBytes);
        mdl_ = IoAllocateMdl(block_, kBytes, FALSE, TRUE, nullptr);
        ASSERT_NE(mdl_, nullptr);
        // Nonpaged memory is already resident, so the MDL is built directly, with no probing and
        // locking of pages.
        MmBuildMdlForNonPagedPool(mdl_);
    }
    void TearDown() override {
        // The MDL describes the block and so goes first; the base class comes last, mirroring
        // SetUp.
        IoFreeMdl(mdl_);
        ExFreePoolWithTag(block_, kTag);
        KernelTest::TearDown();
    }

    // Maps into the current process, so a caller opens a ProcessContext first. A failed user
    // mapping gives null here and leaves its status to be read with TakeRaisedStatus.
    PVOID MapUser() {
        return MmMapLockedPagesSpecifyCache(mdl_, UserMode, MmCached, nullptr, FALSE,
                                            HighPagePriority | MdlMappingNoExecute);
    }

    // 12388 bytes: three pages and 100 bytes more, so the length is no whole number of pages.
    static constexpr ULONG kBytes = 3 * 4096 + 100;
    UCHAR* block_ = nullptr;
    PMDL mdl_ = nullptr;
};

TEST_F(MdlTest, UserMappingIsBelow4GbAndReachesTheMemory) {
    EXPECT_EQ(MmGetMdlByteCount(mdl_), kBytes);
    EXPECT_EQ(MmGetMdlVirtualAddress(mdl_), block_);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl_, NormalPagePriority), block_);

    kmodel::UserProcess client;
    kmodel::UserProcess other;
    PVOID first;
    PVOID second;
    {
        kmodel::ProcessContext in(client);
        EXPECT_EQ(PsGetCurrentProcess(), client.Process());
        first = MapUser();
        second = MapUser();
    }
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto address = reinterpret_cast<ULONG_PTR>(first);
    // The limit is 2^32, so each address of the view fits in 32 bits.
    EXPECT_LT(address + kBytes, 0x100000000ull);
    // Mapping works in whole pages, so a view keeps the block's offset within its page: a block at
    // offset 0x10 is seen at an address that ends in 0x010.
    EXPECT_EQ(address % 4096, BYTE_OFFSET(block_));
    // Mapping one MDL twice gives two separate views, and each needs an unmap of its own.
    EXPECT_NE(first, second);
    EXPECT_EQ(client.MappingCount(), 2u);

    // Writes through the client's view land in the driver's block, and the views end with it.
    auto* view = static_cast<UCHAR*>(client.HostAddress(address + 10, 4));
    ASSERT_NE(view, nullptr);
    view[0] = 0x42;
    EXPECT_EQ(block_[10], 0x42);
    // The view is 12388 bytes long, so four bytes at offset 12384 just fit, while four at 12385
    // run one byte past the end. The byte before the view is refused as well, and so is the same
    // address in another process.
    EXPECT_NE(client.HostAddress(address + kBytes - 4, 4), nullptr);
    EXPECT_EQ(client.HostAddress(address + kBytes - 3, 4), nullptr);
    EXPECT_EQ(client.HostAddress(address - 1, 1), nullptr);
    EXPECT_EQ(other.HostAddress(address, 1), nullptr);

    // Unmapping in another process or in the system process is caught; in the owner it works.
    {
        kmodel::ProcessContext in(other);
        EXPECT_NE(ViolationOf([&] { MmUnmapLockedPages(first, mdl_); }).find("owns the mapping"),
                  std::string::npos);
    }
    // No ProcessContext is open here, which makes the system process the current one.
    EXPECT_NE(ViolationOf([&] { MmUnmapLockedPages(first, mdl_); }).find("owns the mapping"),
              std::string::npos);
    // The refused call has to leave the MDL intact, since the unmaps below and TearDown still use
    // it.
    EXPECT_NE(ViolationOf([&] { IoFreeMdl(mdl_); }).find("still mapped"), std::string::npos);
    {
        kmodel::ProcessContext in(client);
        MmUnmapLockedPages(first, mdl_);
        EXPECT_NE(ViolationOf([&] { MmUnmapLockedPages(first, mdl_); }).find("not mapped"),
                  std::string::npos);
        MmUnmapLockedPages(second, mdl_);
    }
    EXPECT_EQ(client.MappingCount(), 0u);
    EXPECT_EQ(client.HostAddress(address, 1), nullptr);
}

TEST_F(MdlTest, MappingFailuresAndMisuse) {
    kmodel::UserProcess client;
    {
        kmodel::ProcessContext in(client);
        // The failure serves one call: the next MapUser succeeds without a reset. Reading the
        // raised status also clears it, so the second read gives STATUS_SUCCESS.
        client.FailMappings(STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(MapUser(), nullptr);
        EXPECT_EQ(kmodel::TakeRaisedStatus(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(kmodel::TakeRaisedStatus(), STATUS_SUCCESS);
        PVOID mapped = MapUser();
        ASSERT_NE(mapped, nullptr);
        EXPECT_EQ(kmodel::TakeRaisedStatus(), STATUS_SUCCESS);
        MmUnmapLockedPages(mapped, mdl_);
    }
    EXPECT_NE(ViolationOf([&] { MapUser(); }).find("outside a user process"), std::string::npos);
    // A kernel-mode mapping needs no user process, and for nonpaged memory it is the block's own
    // address.
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl_, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority),
              block_);

    PVOID paged = ExAllocatePoolWithTag(PagedPool, 64, kTag);
    PMDL mdl = IoAllocateMdl(paged, 64, FALSE, FALSE, nullptr);
    // An MDL may describe paged memory, but building it as nonpaged is refused, because its pages
    // need not be resident.
    EXPECT_NE(ViolationOf([&] { MmBuildMdlForNonPagedPool(mdl); }).find("paged pool"), std::string::npos);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(paged, kTag);

    // A process that ends with a mapping in place is caught.
    {
        kmodel::ProcessContext in(client);
        ASSERT_NE(MapUser(), nullptr);
    }
    EXPECT_NE(ViolationOf([&] { client.Exit(); }).find("still mapped"), std::string::npos);
}

// A thread attached to the owner unmaps there; a referenced process outlives its end, which the
// exit status tells, and its views went with its address space.
TEST_F(MdlTest, AttachedThreadsUnmapInTheOwnerAndEndedProcessesTellTheirEnd) {
    // Held by pointer so that the test can end the process midway while it still holds the process
    // object.
    auto owner = std::make_unique<kmodel::UserProcess>();
    kmodel::UserProcess other;
    PVOID mapped;
    {
        kmodel::ProcessContext in(*owner);
        mapped = MapUser();
    }
    ASSERT_NE(mapped, nullptr);
    PEPROCESS process = owner->Process();
    // Without this reference the process object could be gone when its exit status is read after
    // owner.reset().
    ObReferenceObject(process);
    EXPECT_EQ(PsGetProcessExitStatus(process), STATUS_PENDING);
    {
        kmodel::ProcessContext in(other);
        KAPC_STATE attach;
        // Attaching makes the owner current for this thread, so the unmap is accepted although the
        // enclosing context belongs to the other process.
        KeStackAttachProcess(process, &attach);
        EXPECT_EQ(PsGetCurrentProcess(), process);
        MmUnmapLockedPages(mapped, mdl_);
        // Detaching brings back the process that was current before. It uses up the saved state,
        // so a second detach with it is a violation.
        KeUnstackDetachProcess(&attach);
        EXPECT_EQ(PsGetCurrentProcess(), other.Process());
        EXPECT_NE(ViolationOf([&] { KeUnstackDetachProcess(&attach); }).find("without its attach"), std::string::npos);
    }
    EXPECT_EQ(owner->MappingCount(), 0u);
    // The view is unmapped by now; a process that ended with one in place would report a
    // violation.
    owner.reset();
    EXPECT_EQ(PsGetProcessExitStatus(process), STATUS_SUCCESS);
    ObDereferenceObject(process);
}

TEST_F(MdlTest, AllocationWithAnIrpBecomesItsMdl) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    // A primary MDL becomes the IRP's MdlAddress, while the secondary one allocated below leaves
    // that pointer on the first.
    PMDL mdl = IoAllocateMdl(block_ + 5, 10, FALSE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, mdl);
    EXPECT_EQ(mdl->ByteOffset, BYTE_OFFSET(block_ + 5));
    PMDL secondary = IoAllocateMdl(block_, 10, TRUE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, mdl);
    // IoFreeIrp does not free MDLs, so both are freed by hand while the IRP still exists.
    IoFreeMdl(secondary);
    IoFreeMdl(mdl);
    IoFreeIrp(irp);
}

TEST_F(MdlTest, UserEventHandles) {
    kmodel::UserProcess client;
    HANDLE handle = client.CreateEvent(SynchronizationEvent);
    ASSERT_NE(handle, nullptr);
    PVOID object = nullptr;
    ASSERT_EQ(
        ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &object, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(object, client.Event(handle));
    // The handle is resolved beforehand at PASSIVE_LEVEL. The event object itself may be set at
    // DISPATCH_LEVEL, provided that the Wait argument is FALSE.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(KeReadStateEvent(client.Event(handle)), 1);

    // The first two cases name no object at all. The third is a valid event handle asked for as a
    // thread, so the lookup succeeds and the type check refuses it.
    struct Case {
        HANDLE handle;
        POBJECT_TYPE type;
        NTSTATUS status;
    } cases[] = {
        {reinterpret_cast<HANDLE>(0x7770), *ExEventObjectType, STATUS_INVALID_HANDLE},
        {nullptr, *ExEventObjectType, STATUS_INVALID_HANDLE},
        {handle, *PsThreadType, STATUS_OBJECT_TYPE_MISMATCH},
    };
    for (const auto& c : cases) {
        PVOID refused = nullptr;
        EXPECT_EQ(
            ObReferenceObjectByHandle(c.handle, EVENT_MODIFY_STATE, c.type, UserMode, &refused, nullptr),
            c.status);
    }
    // The driver's reference outlives the closed handle; the handle is refused after it.
    EXPECT_EQ(client.CloseHandle(handle), STATUS_SUCCESS);
    EXPECT_EQ(client.Event(handle), nullptr);
    PVOID refused = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode, &refused,
                                        nullptr),
              STATUS_INVALID_HANDLE);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(object);
}

} // namespace

namespace {

// What the dispatch routine saw: majors grows with each request, while the other fields hold the
// latest request only.
struct ClientRequests {
    std::vector<UCHAR> majors;
    std::u16string fileName;
    KPROCESSOR_MODE mode = KernelMode;
    PEPROCESS process = nullptr;
};
// A dispatch routine gets no test context, so the test publishes its record here. It has to be set
// before the first request and stay set until the last close.
ClientRequests* g_requests = nullptr;

// Records and completes a request at once, in the caller's context, so the current process is the
// one that sent it.
NTSTATUS RecordRequest(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_requests->majors.push_back(stack->MajorFunction);
    g_requests->fileName = kmodel::ToU16(&stack->FileObject->FileName);
    g_requests->mode = irp->RequestorMode;
    g_requests->process = PsGetCurrentProcess();
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    // With buffered I/O one system buffer carries input and output: 41 arrives, 42 is written over
    // it, and an Information of 1 has one byte copied back to the client.
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        auto* buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        buffer[0] = static_cast<UCHAR>(buffer[0] + 1);
        irp->IoStatus.Information = 1;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The status is a constant because the IRP must not be touched after its completion.
    return STATUS_SUCCESS;
}

TEST_F(KernelTest, ClientOpensAnInterfaceAndSendsRequestsInItsProcess) {
    ClientRequests requests;
    g_requests = &requests;
    PDRIVER_OBJECT bus = kmodel::CreateDriverObject(u"\\Driver\\bus");
    PDRIVER_OBJECT driver = kmodel::CreateDriverObject(u"\\Driver\\TLV417HS");
    // One routine serves all major functions, so majors shows the requests in their order of
    // arrival.
    for (auto& routine : driver->MajorFunction) {
        routine = RecordRequest;
    }
    kmodel::DeviceIdentity identity;
    identity.instanceId = u"USB\\VID_1234&PID_5678\\1";
    PDEVICE_OBJECT pdo = kmodel::CreatePhysicalDevice(bus, identity);
    PDEVICE_OBJECT fdo = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo), STATUS_SUCCESS);
    IoAttachDeviceToDeviceStack(fdo, pdo);
    constexpr GUID kGuid = {0xF1FCC36E, 0x3D71, 0x43F5, {0xB8, 0x6B, 0x86, 0x2A, 0xAA, 0x2E, 0x08, 0x26}};
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, u"DVASIOPrivateInterface");
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo, &kGuid, &reference, &link), STATUS_SUCCESS);
    std::u16string name = kmodel::ToU16(&link);

    kmodel::UserProcess client;
    PFILE_OBJECT file = nullptr;
    // Registering an interface does not open it to clients; the same name works only once the
    // interface is enabled.
    EXPECT_EQ(client.OpenDeviceInterface(name, &file), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    ASSERT_EQ(client.OpenDeviceInterface(name, &file), STATUS_SUCCESS);
    // The reference string of the interface arrives as the file name, with a backslash put in
    // front.
    EXPECT_EQ(requests.fileName, u"\\DVASIOPrivateInterface");
    EXPECT_EQ(requests.mode, UserMode);
    EXPECT_EQ(requests.process, client.Process());

    UCHAR in = 41;
    UCHAR out = 0;
    ULONG_PTR information = 0;
    EXPECT_EQ(client.DeviceIoControl(file, CTL_CODE(0x2f, 0x800, METHOD_BUFFERED, 0), &in, 1, &out, 1,
                                     &information),
              STATUS_SUCCESS);
    EXPECT_EQ(out, 42);
    EXPECT_EQ(information, 1u);
    client.CloseFile(file);
    // There is a single create in the list, so the open that was refused never reached the driver.
    // Closing the file sends a cleanup and then a close.
    EXPECT_EQ(requests.majors,
              (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
    EXPECT_NE(PsGetCurrentProcess(), client.Process());

    // A process that ends with a file open closes it.
    ASSERT_EQ(client.OpenDeviceInterface(name, &file), STATUS_SUCCESS);
    client.Exit();
    EXPECT_EQ(requests.majors.back(), IRP_MJ_CLOSE);
    EXPECT_EQ(kmodel::LiveIrpCount(), 0u);

    RtlFreeUnicodeString(&link);
    // IoDetachDevice takes the lower device, the one attached to. The upper device is deleted
    // next, then the lower, and the driver objects go after their devices.
    IoDetachDevice(pdo);
    IoDeleteDevice(fdo);
    IoDeleteDevice(pdo);
    kmodel::DeleteDriverObject(driver);
    kmodel::DeleteDriverObject(bus);
    g_requests = nullptr;
}

} // namespace
