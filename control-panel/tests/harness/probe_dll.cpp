/*
 * Exports one function under its plain C name, returning 2x + 1.
 */
#include <windows.h>

extern "C" __declspec(dllexport) int ProbeAnswer(int x) {
    return x * 2 + 1;
}
