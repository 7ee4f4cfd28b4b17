#include "ModuleInfoFile.h"

#include <windows.h>

#include <cstdio>

namespace {

// The quoted value that directly follows marker at or after from; npos when the marker or the
// closing quote is missing. end gets the position after the closing quote.
size_t FindQuotedValue(const std::string& line, const char* marker, size_t from, std::string& value,
                       size_t& end) {
    const std::string quoted = std::string(marker) + '"';
    const size_t at = line.find(quoted, from);
    if (at == std::string::npos) {
        return std::string::npos;
    }
    const size_t start = at + quoted.size();
    const size_t close = line.find('"', start);
    if (close == std::string::npos) {
        return std::string::npos;
    }
    value = line.substr(start, close - start);
    end = close + 1;
    return at;
}

// Name, version and date of one line, appended only when all three are there.
void ParseModuleLine(const std::string& line, std::vector<std::string>& strings) {
    std::string name, version, date;
    size_t end = 0;
    if (FindQuotedValue(line, "<Module Name=", 0, name, end) == std::string::npos ||
        FindQuotedValue(line, "Version=", end, version, end) == std::string::npos ||
        FindQuotedValue(line, "ModifiedDate=", end, date, end) == std::string::npos) {
        return;
    }
    strings.push_back(std::move(name));
    strings.push_back(std::move(version));
    strings.push_back(std::move(date));
}

} // namespace

std::vector<std::string> ReadModuleInfoFile(const std::wstring& path) {
    std::vector<std::string> strings;
    FILE* file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return strings;
    }
    std::string line;
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c == EOF || c == '\n') {
            ParseModuleLine(line, strings);
            line.clear();
            if (c == EOF) {
                break;
            }
        } else if (line.size() < kModuleLineLimit) {
            line.push_back(static_cast<char>(c));
        }
        // Past the bound the rest of the line is dropped; the next line is read as usual.
    }
    std::fclose(file);
    return strings;
}
