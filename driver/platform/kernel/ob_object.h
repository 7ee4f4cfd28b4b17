// Object manager: reference-counted objects, handles and object attributes.
// Objects carry a hidden header (type and reference count) in front of their body; the body is
// what callers see. Handles hold one reference each; ZwClose drops it.
#pragma once

#include "nt_status.h"
#include "nt_types.h"
#include "rtl_string.h"

typedef struct _OBJECT_TYPE {
    const char* Name;
    ULONG PoolTag;                  // tag of the pool block that holds the object
    VOID (*Delete)(PVOID Object);   // runs when the last reference goes; may be null
} OBJECT_TYPE, *POBJECT_TYPE;

extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExCallbackObjectType;

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002L
#define OBJ_PERMANENT 0x00000010L
#define OBJ_EXCLUSIVE 0x00000020L
#define OBJ_CASE_INSENSITIVE 0x00000040L
#define OBJ_OPENIF 0x00000080L
#define OBJ_KERNEL_HANDLE 0x00000200L

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING n, ULONG a, HANDLE r,
                                       PVOID s) {
    p->Length = sizeof(OBJECT_ATTRIBUTES);
    p->RootDirectory = r;
    p->Attributes = a;
    p->ObjectName = n;
    p->SecurityDescriptor = s;
    p->SecurityQualityOfService = nullptr;
}

#define DELETE 0x00010000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation);
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
inline LONG_PTR ObReferenceObject(PVOID Object) { return ObfReferenceObject(Object); }
inline LONG_PTR ObDereferenceObject(PVOID Object) { return ObfDereferenceObject(Object); }
NTSTATUS ZwClose(HANDLE Handle);

namespace kmodel {

// A zero-filled object with one reference, from pool with the type's tag (charged) or from the
// host heap (uncharged: objects of the layer's own bookkeeping). Null when the pool refuses.
PVOID CreateObject(POBJECT_TYPE type, SIZE_T bodySize, bool charged = true);

// A new handle to the object (adds a reference). Kernel handles cannot be used from user mode.
HANDLE CreateHandle(PVOID object, ACCESS_MASK grantedAccess, bool kernelHandle);

// Adds a reference unless the object is already being deleted.
bool ReferenceObjectIfAlive(PVOID object);

POBJECT_TYPE ObjectTypeOf(PVOID object);
LONG ObjectReferenceCount(PVOID object);

} // namespace kmodel
