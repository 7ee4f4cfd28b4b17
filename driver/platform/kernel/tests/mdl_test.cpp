#include "io_irp.h"
#include "kernel_test.h"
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
        MmBuildMdlForNonPagedPool(mdl_);
    }
    void TearDown() override {
        IoFreeMdl(mdl_);
        ExFreePoolWithTag(block_, kTag);
        KernelTest::TearDown();
    }

    PVOID MapUser() {
        return MmMapLockedPagesSpecifyCache(mdl_, UserMode, MmCached, nullptr, FALSE,
                                            HighPagePriority | MdlMappingNoExecute);
    }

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
    EXPECT_LT(address + kBytes, 0x100000000ull);
    EXPECT_EQ(address % 4096, BYTE_OFFSET(block_));
    EXPECT_NE(first, second);
    EXPECT_EQ(client.MappingCount(), 2u);

    // Writes through the client's view land in the driver's block, and the views end with it.
    auto* view = static_cast<UCHAR*>(client.HostAddress(address + 10, 4));
    ASSERT_NE(view, nullptr);
    view[0] = 0x42;
    EXPECT_EQ(block_[10], 0x42);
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
    EXPECT_NE(ViolationOf([&] { MmUnmapLockedPages(first, mdl_); }).find("owns the mapping"),
              std::string::npos);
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
    EXPECT_EQ(MmMapLockedPagesSpecifyCache(mdl_, KernelMode, MmCached, nullptr, FALSE,
                                           NormalPagePriority),
              block_);

    PVOID paged = ExAllocatePoolWithTag(PagedPool, 64, kTag);
    PMDL mdl = IoAllocateMdl(paged, 64, FALSE, FALSE, nullptr);
    EXPECT_NE(ViolationOf([&] { MmBuildMdlForNonPagedPool(mdl); }).find("paged pool"),
              std::string::npos);
    IoFreeMdl(mdl);
    ExFreePoolWithTag(paged, kTag);

    // A process that ends with a mapping in place is caught.
    {
        kmodel::ProcessContext in(client);
        ASSERT_NE(MapUser(), nullptr);
    }
    EXPECT_NE(ViolationOf([&] { client.Exit(); }).find("still mapped"), std::string::npos);
}

TEST_F(MdlTest, AllocationWithAnIrpBecomesItsMdl) {
    PIRP irp = IoAllocateIrp(1, FALSE);
    PMDL mdl = IoAllocateMdl(block_ + 5, 10, FALSE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, mdl);
    EXPECT_EQ(mdl->ByteOffset, BYTE_OFFSET(block_ + 5));
    PMDL secondary = IoAllocateMdl(block_, 10, TRUE, FALSE, irp);
    EXPECT_EQ(irp->MdlAddress, mdl);
    IoFreeMdl(secondary);
    IoFreeMdl(mdl);
    IoFreeIrp(irp);
}

TEST_F(MdlTest, UserEventHandles) {
    kmodel::UserProcess client;
    HANDLE handle = client.CreateEvent(SynchronizationEvent);
    ASSERT_NE(handle, nullptr);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                        &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(object, client.Event(handle));
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    KeLowerIrql(old);
    EXPECT_EQ(KeReadStateEvent(client.Event(handle)), 1);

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
        EXPECT_EQ(ObReferenceObjectByHandle(c.handle, EVENT_MODIFY_STATE, c.type, UserMode,
                                            &refused, nullptr),
                  c.status);
    }
    // The driver's reference outlives the closed handle; the handle is refused after it.
    EXPECT_EQ(client.CloseHandle(handle), STATUS_SUCCESS);
    EXPECT_EQ(client.Event(handle), nullptr);
    PVOID refused = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                        &refused, nullptr),
              STATUS_INVALID_HANDLE);
    KeSetEvent(static_cast<PKEVENT>(object), IO_NO_INCREMENT, FALSE);
    ObDereferenceObject(object);
}

} // namespace
