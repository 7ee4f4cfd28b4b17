// The reader of "Information.info": one software module per line, as
// <Module Name="..." Version="..." ModifiedDate="..." ...>.
#pragma once

#include <string>
#include <vector>

// The longest line that is read whole; the rest of a longer line is ignored.
constexpr size_t kModuleLineLimit = 255;

// The module strings of the file, three per module (name, version, date) in the file's bytes. A
// line without a module name, version or date adds nothing; a missing file gives no strings.
std::vector<std::string> ReadModuleInfoFile(const std::wstring& path);
