/*
 * Frames one fuzz input: TakeChoice eats leading bytes before PutInput stores the rest as the only
 * file, and EndInput checks for open handles before clearing the table; a failed check aborts the
 * process.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace fuzz {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

std::wstring PutInput(const std::wstring& name, const uint8_t* data, size_t size) {
    ResetFiles();
    const std::wstring path = kFolder + name;
    PutFile(path, data, size);
    return path;
}

unsigned TakeChoice(const uint8_t*& data, size_t& size, unsigned n) {
    if (size == 0) {
        return 0;
    }
    // Byte 7 with n = 5 picks 2; n must not be 0.
    const unsigned choice = data[0] % n;
    ++data;
    --size;
    return choice;
}

void EndInput() {
    Require(OpenHandleCount() == 0, "a reader left a file handle open");
    ResetFiles();
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace fuzz
