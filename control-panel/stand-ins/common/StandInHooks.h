// Test hooks of the stand-in libraries: one extra export per library that takes a text command
// and answers 0 on success, writing its reply text (when it has one) into reply.
//
//   Pemblor.dll      int32_t PemblorTestControl(const wchar_t* command, wchar_t* reply, uint32_t chars)
//   Trusket_X64.dll  int32_t TrusketTestControl(const wchar_t* command, wchar_t* reply, uint32_t chars)
//
// The commands are listed at the top of each library's hook source and in its scenario file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

using PFN_StandInTestControl = int32_t (*)(const wchar_t* command, wchar_t* reply, uint32_t replyChars);

// Runs one command through the hook of a loaded stand-in (module may be null: then it fails).
// reply receives the answer text; the result is the hook's answer, or -1 without the hook.
inline int32_t StandInCommand(HMODULE module, const char* hookName, const std::wstring& command,
                              std::wstring* reply = nullptr) {
    if (!module) {
        return -1;
    }
    auto hook = reinterpret_cast<PFN_StandInTestControl>(reinterpret_cast<void*>(GetProcAddress(module, hookName)));
    if (!hook) {
        return -1;
    }
    wchar_t buffer[1024] = {};
    int32_t result = hook(command.c_str(), buffer, 1024);
    if (reply) {
        *reply = buffer;
    }
    return result;
}
