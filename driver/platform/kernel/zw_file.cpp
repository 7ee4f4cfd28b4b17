#include "zw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "cm_registry.h"
#include "ex_pool.h"
#include "io_internal.h"
#include "ke_context.h"

namespace {

// The mutex guards position, the offset used when a read names none. A descriptor of -1 means
// there is nothing to close.
struct FileBody {
    int descriptor = -1;
    LONGLONG position = 0;
    std::mutex mutex;
};

void DeleteFileObject(PVOID object) {
    auto* body = static_cast<FileBody*>(object);
    if (body->descriptor >= 0) {
        ::close(body->descriptor);
    }
    // The body was built with placement new, so its destructor is called by hand; its storage is
    // not released here.
    body->~FileBody();
}

// Reads pass the address of this type to the handle lookup, so a handle to another kind of object
// is refused.
OBJECT_TYPE g_fileType{"File", POOL_TAG("File"), DeleteFileObject};

// Guards g_root. The getter returns a copy made under the lock, so a caller can use it while
// another thread sets a new folder.
std::mutex g_rootMutex;
std::string g_root;

void CheckPassive(const char* function) {
    kmodel::detail::CheckIrqlAtMost(function, PASSIVE_LEVEL);
}

bool SameName(const std::u16string& a, const std::u16string& b) {
    return kmodel::detail::UpperName(a) == kmodel::detail::UpperName(b);
}

// Maps an object name to a host path below the system root.
NTSTATUS HostPath(const std::u16string& name, std::filesystem::path* path) {
    // The trailing backslash is part of the prefix, so \SystemRootX\a does not match. Case is
    // ignored.
    static const std::u16string prefix = u"\\SYSTEMROOT\\";
    std::u16string head = name.substr(0, prefix.size());
    if (!SameName(head, prefix)) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::string root = kmodel::SystemRoot();
    if (root.empty()) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    std::vector<std::u16string> names;
    std::u16string rest = name.substr(prefix.size());
    size_t start = 0;
    // Splits the rest at backslashes: system32\a.bin gives system32 and a.bin. A doubled or
    // trailing backslash, or nothing after the prefix, gives an empty part and fails.
    while (true) {
        size_t end = rest.find(u'\\', start);
        std::u16string part = rest.substr(start, end == std::u16string::npos ? end : end - start);
        // Dot parts could climb out of the folder, a slash would act as a second separator on the
        // host, and a NUL would cut the path short when it is opened.
        if (part.empty() || part == u"." || part == u".." ||
            part.find_first_of(u"/:") != std::u16string::npos || part.find(u'\0') != std::u16string::npos) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        names.push_back(part);
        if (end == std::u16string::npos) {
            break;
        }
        start = end + 1;
    }
    std::filesystem::path current(root);
    for (size_t i = 0; i < names.size(); ++i) {
        std::error_code error;
        std::filesystem::path found;
        // NT names ignore case but host names may not, so each level is listed and compared
        // instead of joining the name to the path. If two entries differ only in case, the first
        // one listed is used.
        for (const auto& entry : std::filesystem::directory_iterator(current, error)) {
            if (SameName(kmodel::FromUtf8(entry.path().filename().string()), names[i])) {
                found = entry.path();
                break;
            }
        }
        if (found.empty()) {
            // For a\b, a missing a is a path error and a missing b is a name error.
            return i + 1 == names.size() ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
        }
        current = found;
    }
    // A link inside the folder may not lead out of it.
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(current, error);
    std::filesystem::path base = std::filesystem::canonical(root, error);
    // Both paths have their links resolved and are compared part by part, so /r/system is not
    // taken to lie inside /r/sys as a plain text prefix test would have it.
    auto mismatch = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (error || mismatch.first != base.end()) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    *path = real;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    UNREFERENCED_PARAMETER(AllocationSize);
    UNREFERENCED_PARAMETER(FileAttributes);
    UNREFERENCED_PARAMETER(ShareAccess);
    UNREFERENCED_PARAMETER(CreateOptions);
    UNREFERENCED_PARAMETER(EaBuffer);
    UNREFERENCED_PARAMETER(EaLength);
    CheckPassive("ZwCreateFile");
    if (FileHandle == nullptr || ObjectAttributes == nullptr || IoStatusBlock == nullptr ||
        ObjectAttributes->ObjectName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Only opening an existing file by its full name is supported. This return and the one above
    // leave the status block unwritten.
    if (CreateDisposition != FILE_OPEN || (DesiredAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0 ||
        ObjectAttributes->RootDirectory != nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    std::filesystem::path path;
    NTSTATUS status = HostPath(kmodel::ToU16(ObjectAttributes->ObjectName), &path);
    if (NT_SUCCESS(status)) {
        std::error_code error;
        // Directories and other special entries are reported as not found.
        if (!std::filesystem::is_regular_file(path, error)) {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        }
    }
    // Each later stage runs only if the status is still a success, so failures from here on reach
    // the one place that fills in the status block.
    int descriptor = -1;
    if (NT_SUCCESS(status)) {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            status = STATUS_ACCESS_DENIED;
        }
    }
    PVOID object = nullptr;
    if (NT_SUCCESS(status)) {
        object = kmodel::CreateObject(&g_fileType, sizeof(FileBody));
        // No object owns the descriptor yet, so it has to be closed here.
        if (object == nullptr) {
            ::close(descriptor);
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = 0;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The object's memory starts without a constructed body. Once the descriptor is stored,
    // deleting the object closes it.
    auto* body = new (object) FileBody;
    body->descriptor = descriptor;
    *FileHandle =
        kmodel::CreateHandle(object, DesiredAccess, (ObjectAttributes->Attributes & OBJ_KERNEL_HANDLE) != 0);
    // Drops the creation reference, so the handle's own reference keeps the file open and closing
    // the handle can release it.
    ObDereferenceObject(object);
    IoStatusBlock->Information = FILE_OPENED;
    return STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key) {
    UNREFERENCED_PARAMETER(Event);
    UNREFERENCED_PARAMETER(ApcRoutine);
    UNREFERENCED_PARAMETER(ApcContext);
    UNREFERENCED_PARAMETER(Key);
    CheckPassive("ZwReadFile");
    if (IoStatusBlock == nullptr || (Buffer == nullptr && Length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID object = nullptr;
    // The reference keeps the descriptor open during the read even if another thread closes the
    // handle.
    NTSTATUS status = ObReferenceObjectByHandle(FileHandle, 0, &g_fileType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* body = static_cast<FileBody*>(object);
    ULONG_PTR done = 0;
    {
        // Held across reading the position, the read and the update, so two readers without an
        // offset get consecutive ranges instead of the same bytes.
        std::lock_guard<std::mutex> guard(body->mutex);
        LONGLONG offset = ByteOffset != nullptr ? ByteOffset->QuadPart : body->position;
        if (offset < 0) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            ssize_t got = Length == 0 ? 0 : ::pread(body->descriptor, Buffer, Length, offset);
            struct stat info {};
            if (got < 0) {
                status = STATUS_UNSUCCESSFUL;
            } else if (got == 0 &&
                       (Length != 0 || (::fstat(body->descriptor, &info) == 0 && offset >= info.st_size))) {
                // Zero bytes for a nonempty request means the end was reached. An empty request
                // fails only at or past the end: in a 10-byte file, offset 10 gives end of file
                // and offset 9 succeeds with zero bytes.
                status = STATUS_END_OF_FILE;
            } else {
                done = static_cast<ULONG_PTR>(got);
                // A read at an explicit offset moves the position too. Asking for 8 bytes at
                // offset 4 of a 10-byte file returns 6 and leaves the position at 10.
                body->position = offset + got;
            }
        }
    }
    ObDereferenceObject(object);
    // Once the handle has been resolved, failures are also written to the status block, with a
    // count of zero.
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = done;
    return status;
}

namespace kmodel {

// Applies to later opens; files already open keep their descriptors.
void SetSystemRoot(const std::string& folder) {
    std::lock_guard<std::mutex> guard(g_rootMutex);
    g_root = folder;
}

std::string SystemRoot() {
    std::lock_guard<std::mutex> guard(g_rootMutex);
    return g_root;
}

} // namespace kmodel
