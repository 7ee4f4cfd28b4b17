// Shared pieces of the control panel's fuzz targets.
#pragma once

#include "FuzzFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// The folder the targets' files lie in, ending with a backslash.
inline const std::wstring kFolder = L"C:\\Fuzz\\";

// Aborts with the message when the condition does not hold: a fault the target names.
void Require(bool condition, const char* what);

// The input as the file at kFolder + name, alone in the file table.
std::wstring PutInput(const std::wstring& name, const uint8_t* data, size_t size);

// The input's leading byte as a choice among n (0 without input), the rest stays the file.
unsigned TakeChoice(const uint8_t*& data, size_t& size, unsigned n);

// Ends an input: no file handle of the readers may be left open; the file table is emptied, so
// that an input frees what it made (LeakSanitizer looks at inputs that do not).
void EndInput();

// Wide text as UTF-8 for messages.
std::string Narrow(const std::wstring& text);

}  // namespace fuzz
