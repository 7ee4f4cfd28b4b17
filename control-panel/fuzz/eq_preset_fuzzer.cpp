// The input is a user EQ preset file, read as the equaliser pages read it, written back as they
// save it and read again; a save that cannot be written leaves the old file as it was.
#include "FuzzSupport.h"

#include "pages/effects/EqProfileFile.h"

#include <cmath>
#include <cstring>

namespace {

void CheckStore(const EqProfileMap& profiles) {
    for (const auto& [name, gains] : profiles) {
        fuzz::Require(!name.empty() && name.size() <= kEqProfileNameMax, "a preset name outside 1..255 units");
        for (wchar_t c : name) {
            fuzz::Require(c != 0 && static_cast<uint32_t>(c) <= 0xFFFF, "a preset name unit that is no UTF-16 unit");
        }
        for (float gain : gains) {
            fuzz::Require(std::isfinite(gain), "a preset gain that is no finite number");
        }
    }
}

bool SameStore(const EqProfileMap& a, const EqProfileMap& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        // Bit patterns: a written gain reads back exactly, -0 and every NaN payload included.
        if (i->first != j->first || std::memcmp(i->second.data(), j->second.data(), sizeof(EqGains)) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = fuzz::PutInput(L"HeadPhoneEQ.dat", data, size);
    const EqProfileMap profiles = ReadEqProfileFile(path);
    CheckStore(profiles);

    // Written back and read again, the store is the same.
    const std::wstring saved = fuzz::kFolder + L"Saved.dat";
    fuzz::Require(WriteEqProfileFile(saved, profiles), "a store that could not be written");
    fuzz::Require(SameStore(ReadEqProfileFile(saved), profiles), "the written store reads back otherwise");
    fuzz::Require((GetFileAttributesW(saved.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0, "the written file is not hidden");

    // A write that fails leaves the old file untouched and no temporary file behind.
    const std::vector<uint8_t> before = *fuzz::FileBytes(path);
    const size_t files = fuzz::FileCount();
    fuzz::FailWrites(true);
    EqProfileMap changed = profiles;
    changed[L"Fuzz"] = EqGains{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    fuzz::Require(!WriteEqProfileFile(path, changed), "a failed write reported as done");
    fuzz::FailWrites(false);
    fuzz::Require(*fuzz::FileBytes(path) == before, "a failed write changed the old file");
    fuzz::Require(fuzz::FileCount() == files, "a failed write left a file behind");
    fuzz::EndInput();
    return 0;
}
