// Files: ZwCreateFile opens files for reading below "\SystemRoot\", which maps to a host folder
// the test or the driver host chooses. Names compare case-insensitively, name by name; a name
// that would leave the folder ("..", ".", empty names, '/' or ':') is refused with
// STATUS_OBJECT_NAME_INVALID. File access above PASSIVE_LEVEL is a violation.
#pragma once

#include <string>

#include "nt_status.h"
#include "nt_types.h"
#include "ob_object.h"
#include "rtl_string.h"

typedef struct _IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef VOID (*PIO_APC_ROUTINE)(PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, ULONG Reserved);

#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define FILE_READ_DATA 0x0001

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define FILE_SUPERSEDE 0x00000000
#define FILE_OPEN 0x00000001
#define FILE_CREATE 0x00000002
#define FILE_OPEN_IF 0x00000003
#define FILE_OVERWRITE 0x00000004
#define FILE_OVERWRITE_IF 0x00000005

#define FILE_DIRECTORY_FILE 0x00000001
#define FILE_SYNCHRONOUS_IO_ALERT 0x00000010
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040

#define FILE_ATTRIBUTE_NORMAL 0x00000080

#define FILE_OPENED 0x00000001

// Only opening an existing file for reading (FILE_OPEN without write access) is supported;
// anything else answers STATUS_NOT_SUPPORTED.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);
// Reads at ByteOffset, or at the file's position when it is null; the position moves past what
// was read. At or past the end: STATUS_END_OF_FILE with nothing read.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                    PULONG Key);

namespace kmodel {

// The host folder "\SystemRoot\" stands for; empty (the default) makes every open fail with
// STATUS_OBJECT_PATH_NOT_FOUND.
void SetSystemRoot(const std::string& folder);
std::string SystemRoot();

} // namespace kmodel
