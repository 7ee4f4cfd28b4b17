/*
 * These helpers run a C++ callable on a system thread and turn a reported violation into text.
 * StartSystemThread passes a heap copy of the callable to RunBody and answers a referenced thread
 * object, which must go to JoinSystemThread once. ViolationOf starts no thread: it runs its call
 * on the caller's own.
 */
#include "kernel_test.h"

#include <memory>

namespace {

VOID RunBody(PVOID context) {
    // Owned here, so that PsTerminateSystemThread, which unwinds the thread, frees it too.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(context));
    (*body)();
}

} // namespace

PKTHREAD StartSystemThread(std::function<void()> body) {
    auto* context = new std::function<void()>(std::move(body));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, &attributes, nullptr,
                                           nullptr, RunBody, context);
    EXPECT_EQ(status, STATUS_SUCCESS);
    PVOID thread = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread, nullptr),
              STATUS_SUCCESS);
    // The reference taken just before keeps the thread object valid once its only handle is
    // closed.
    ZwClose(handle);
    return static_cast<PKTHREAD>(thread);
}

void JoinSystemThread(PKTHREAD thread) {
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ObDereferenceObject(thread);
}

std::string ViolationOf(const std::function<void()>& call) {
    kmodel::ViolationTrap trap;
    try {
        call();
    } catch (const kmodel::ContextViolation& violation) {
        return violation.what();
    }
    return {};
}
