// Writes the generated seeds of the control panel's binary formats: make_seeds DIR puts the EQ
// preset files, written by the equaliser pages' own writer, into DIR/cp_eq_preset.
#include "FuzzSupport.h"

#include "pages/effects/EqProfileFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

void Dump(const std::filesystem::path& folder, const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Written(const EqProfileMap& profiles) {
    fuzz::ResetFiles();
    const std::wstring path = fuzz::kFolder + L"seed.dat";
    if (!WriteEqProfileFile(path, profiles)) {
        std::fprintf(stderr, "make_seeds: the preset file was not written\n");
        std::exit(1);
    }
    return *fuzz::FileBytes(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cp_make_seeds DIR\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "cp_eq_preset";
    std::filesystem::create_directories(folder);

    const EqGains flat{};
    const EqGains rock{4.5f, 3.0f, -1.5f, -2.0f, 0.5f, 2.5f, 4.0f, 5.0f, 5.5f, 6.0f};
    Dump(folder, "one.dat", Written({{L"Rock", rock}}));
    Dump(folder, "several.dat",
         Written({{L"Flat", flat}, {L"Jazz \u00e9t\u00e9", rock}, {L"\u4e2d\u6587", flat}, {L"\U0001F3B5", rock}}));
    Dump(folder, "longest-name.dat", Written({{std::wstring(kEqProfileNameMax, L'N'), rock}}));

    // The reader's edges: a record cut short, a zero length before more data, a name with a unit
    // 0 inside, gains that are no numbers.
    std::vector<uint8_t> cut = Written({{L"Kept", rock}, {L"Cut", flat}});
    cut.resize(cut.size() - 7);
    Dump(folder, "cut-short.dat", cut);
    std::vector<uint8_t> zero = Written({{L"Before", rock}});
    const std::vector<uint8_t> after = Written({{L"After", flat}});
    zero.insert(zero.end(), {0, 0, 0, 0});
    zero.insert(zero.end(), after.begin(), after.end());
    Dump(folder, "zero-length.dat", zero);
    std::vector<uint8_t> inner = Written({{L"ab", rock}});
    inner[6] = 0;
    inner[7] = 0;
    Dump(folder, "inner-zero.dat", inner);
    EqGains nan = rock;
    nan[3] = std::numeric_limits<float>::quiet_NaN();
    nan[7] = std::numeric_limits<float>::infinity();
    std::vector<uint8_t> numbers = Written({{L"Good", rock}});
    std::vector<uint8_t> bad = Written({{L"Bad", rock}});
    std::memcpy(bad.data() + 4 + 6 + 12, &nan[3], 4);
    numbers.insert(numbers.end(), bad.begin(), bad.end());
    Dump(folder, "not-finite.dat", numbers);
    return 0;
}
