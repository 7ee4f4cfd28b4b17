// Debugger output. DbgPrint formats in the narrow dialect of rtl_format.h (%s narrow, %S and %ws
// UTF-16, %wZ a UNICODE_STRING*), at most 512 bytes per call, and captures each call's text so
// tests can assert on it. UTF-16 conversions may only be used at PASSIVE_LEVEL.
#pragma once

#include <string>
#include <vector>

#include "nt_types.h"

ULONG DbgPrint(PCSTR Format, ...);
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...);

#define KdPrint(args) DbgPrint args

// A failed assertion of driver code is a violation of the layer.
#define ASSERT(expression) \
    ((expression) ? (void)0 : ::kmodel::AssertionFailed(#expression, __FILE__, __LINE__))
#define NT_ASSERT(expression) ASSERT(expression)

namespace kmodel {

void AssertionFailed(const char* expression, const char* file, int line);

// The texts of the DbgPrint calls since the last clear, one entry per call.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();
// Also copy every text to standard error (host tools).
void SetDebugEcho(bool echo);

} // namespace kmodel
