// Native stand-in: the RPC declarations the device layer uses are in windows.h.
#pragma once

#include <windows.h>
