// Kernel callback objects: named (or unnamed) publish/subscribe channels. ExNotifyCallback calls
// every registered callback synchronously, in registration order, on the notifier's thread and
// at its IRQL. A named object stays in the namespace while referenced, or for good when it was
// created with OBJ_PERMANENT. Callback objects are dereferenced with ObDereferenceObject.
#pragma once

#include "nt_status.h"
#include "nt_types.h"
#include "ob_object.h"

struct _CALLBACK_OBJECT;
typedef struct _CALLBACK_OBJECT* PCALLBACK_OBJECT;

typedef VOID CALLBACK_FUNCTION(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
typedef CALLBACK_FUNCTION* PCALLBACK_FUNCTION;

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                          BOOLEAN Create, BOOLEAN AllowMultipleCallbacks);
// Answers null when the pool refuses or the object allows one callback and has it.
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext);
// Waits until calls of the registration that are under way on other threads have returned.
VOID ExUnregisterCallback(PVOID CallbackRegistration);
VOID ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);

namespace kmodel {

// Registrations of the object (for tests that check subscribing and unsubscribing).
size_t CallbackRegistrationCount(PCALLBACK_OBJECT object);

} // namespace kmodel
