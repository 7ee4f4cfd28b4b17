// What the native Win32 stand-in offers a target beyond files: modules it serves from its own
// functions, windows, timers and the virtual clock.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace fuzz {

// LoadLibraryW of a path whose file name is `file` (compared without case) answers this module;
// its GetProcAddress asks `resolve` for the operation of that name (null: not exported).
void RegisterModule(const std::wstring& file, std::function<FARPROC(const char* name)> resolve);
// Loaded modules not yet freed.
size_t LoadedModuleCount();

HWND MakeWindow();
void DestroyFakeWindow(HWND window);
// Timers set and not killed.
size_t TimerCount();
// Moves the clock on by ms and runs every timer that came due, as often as it came due.
void LetTimePass(DWORD ms);

// Every module registration, window, timer and the clock back to the start.
void ResetSystem();

}  // namespace fuzz
