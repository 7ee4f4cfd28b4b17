// Does nothing wrong unless asked: --heap-overflow reads past a heap block,
// --signed-overflow overflows a signed int. The sanitizer build must report both.
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

volatile int g_index = 8;
volatile int g_big = 2147483647;

int HeapOverflow() {
    auto block = std::make_unique<int[]>(8);
    return block[g_index];
}

int SignedOverflow() {
    int v = g_big;
    return v + g_index;
}

int Clean() {
    auto block = std::make_unique<int[]>(8);
    for (int i = 0; i < 8; ++i) {
        block[i] = i;
    }
    return block[7] - 7;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--heap-overflow") == 0) {
        std::printf("%d\n", HeapOverflow());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--signed-overflow") == 0) {
        std::printf("%d\n", SignedOverflow());
        return 0;
    }
    return Clean();
}
