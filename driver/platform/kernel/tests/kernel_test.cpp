#include "kernel_test.h"

namespace {

VOID RunBody(PVOID context) {
    auto* body = static_cast<std::function<void()>*>(context);
    (*body)();
    delete body;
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
