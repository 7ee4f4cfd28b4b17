// Native stand-in of GDI+'s header for the libFuzzer build: the PNG reader names only the
// Win32 types of windows.h through it.
#pragma once

#include <windows.h>
