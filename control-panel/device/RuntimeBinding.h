// Binding an operation of a library loaded at run time.
#pragma once

#include <windows.h>

// target becomes the export of that name, or null when the module lacks it.
template <typename Fn>
void BindOperation(HMODULE module, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
