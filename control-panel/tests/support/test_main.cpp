// Entry point of every test program: the build links with -municode, so the CRT calls wmain.
#include <gmock/gmock.h>

int wmain(int argc, wchar_t** argv) {
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
