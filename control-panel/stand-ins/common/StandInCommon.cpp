/*
 * Implements the helpers for finding the module, parsing text and running a worker thread. The
 * text functions keep no state, and the parsers write their result only on success, so a caller's
 * default survives bad input. A LibraryThread takes a module reference in Start, which the thread
 * itself gives back as its last act. Join or the destructor closes the handle, and neither one
 * stops the routine.
 */
#include "StandInCommon.h"

#include <cerrno>
#include <cmath>
#include <cwchar>
#include <cwctype>

namespace standin {

HMODULE ThisModule() {
    HMODULE module = nullptr;
    // The function's own address identifies the module, so a DLL gets its own handle and not that
    // of the program. The reference count stays unchanged, so the caller must not free the handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

std::wstring ModuleFolder(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        // A result equal to the buffer size means that the path was cut, so the buffer doubles and
        // the call is repeated. Only a smaller result is a complete path.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring Trim(const std::wstring& text) {
    size_t first = 0;
    while (first < text.size() && std::iswspace(text[first])) {
        ++first;
    }
    size_t last = text.size();
    while (last > first && std::iswspace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::vector<std::wstring> SplitWords(const std::wstring& text) {
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::iswspace(text[i])) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && !std::iswspace(text[i])) {
            ++i;
        }
        if (i > start) {
            words.push_back(text.substr(start, i - start));
        }
    }
    return words;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
    // The sizes are compared first because _wcsicmp stops at the first null character, which a
    // wstring may contain.
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

bool ParseInt(const std::wstring& text, long long& value) {
    if (text.empty()) {
        return false;
    }
    const wchar_t* begin = text.c_str();
    size_t sign = (begin[0] == L'-' || begin[0] == L'+') ? 1 : 0;
    // Hexadecimal needs something after the prefix, so "0x" alone is read as decimal and fails at
    // the x. Base 10 is given explicitly so that "010" means ten, not octal eight.
    bool hex = text.size() > sign + 2 && begin[sign] == L'0' && (begin[sign + 1] == L'x' || begin[sign + 1] == L'X');
    wchar_t* end = nullptr;
    // wcstoll sets errno on overflow but does not clear it, so an old error would reject a good
    // number.
    errno = 0;
    long long parsed = std::wcstoll(begin, &end, hex ? 16 : 10);
    if (errno != 0 || end == begin || *end != L'\0') {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseDouble(const std::wstring& text, double& value) {
    if (text.empty()) {
        return false;
    }
    wchar_t* end = nullptr;
    double parsed = std::wcstod(text.c_str(), &end);
    // wcstod also accepts "inf" and "nan" and returns infinity on overflow; all of these are
    // refused.
    if (end == text.c_str() || *end != L'\0' || !std::isfinite(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

void CopyText(const std::wstring& text, wchar_t* buffer, size_t chars) {
    if (!buffer || chars == 0) {
        return;
    }
    size_t n = text.size() < chars - 1 ? text.size() : chars - 1;
    wmemcpy(buffer, text.data(), n);
    buffer[n] = L'\0';
}

namespace {

struct ThreadStart {
    LibraryThread::Routine routine;
    void* parameter;
    HMODULE module;
};

DWORD WINAPI ThreadTrampoline(void* raw) {
    // The start data is copied and freed before the routine runs, since the routine may run for
    // long.
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    start.routine(start.parameter);
    // Frees the reference and ends the thread in one call. A plain FreeLibrary followed by a
    // return could go back into unloaded code.
    FreeLibraryAndExitThread(start.module, 0);
}

} // namespace

LibraryThread::~LibraryThread() {
    if (m_hThread) {
        CloseHandle(m_hThread);
    }
}

bool LibraryThread::Start(Routine routine, void* parameter) {
    // The handle stays set after the routine has returned, so Join must come before a new Start.
    if (m_hThread) {
        return false;
    }
    HMODULE module = nullptr;
    // Takes a reference that the thread gives back as it ends.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadTrampoline),
                            &module)) {
        return false;
    }
    auto* start = new ThreadStart{routine, parameter, module};
    m_hThread = CreateThread(nullptr, 0, ThreadTrampoline, start, 0, &m_ThreadId);
    if (!m_hThread) {
        // No thread exists to take over the start data and the module reference, so both are
        // released here.
        delete start;
        FreeLibrary(module);
        m_ThreadId = 0;
        return false;
    }
    return true;
}

bool LibraryThread::Join(DWORD timeoutMs) {
    if (!m_hThread) {
        return true;
    }
    // False means that the time ran out. The routine then still runs and holds its module
    // reference, so its parameter must stay valid.
    bool ended = WaitForSingleObject(m_hThread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(m_hThread);
    m_hThread = nullptr;
    m_ThreadId = 0;
    return ended;
}

} // namespace standin
