// The input is "Information.info", read as the information dialog's detail window reads it.
#include "FuzzSupport.h"

#include "shell/ModuleInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = fuzz::PutInput(L"Information.info", data, size);
    const std::vector<std::string> strings = ReadModuleInfoFile(path);
    // The list is flat, three strings in a row for each module. An input with no module passes
    // too, as 0 % 3 is 0.
    fuzz::Require(strings.size() % 3 == 0, "a module without its three strings");
    for (const std::string& text : strings) {
        fuzz::Require(text.size() < kModuleLineLimit, "a module string longer than a line is read");
        fuzz::Require(text.find('"') == std::string::npos && text.find('\n') == std::string::npos,
                      "a module string holding its quote or the line's end");
    }
    // Asked on each input, whatever it holds: a file that can't be opened must give an empty list.
    fuzz::Require(ReadModuleInfoFile(fuzz::kFolder + L"Missing.info").empty(), "strings of a missing file");
    fuzz::EndInput();
    return 0;
}
