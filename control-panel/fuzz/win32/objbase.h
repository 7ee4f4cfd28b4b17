// Native stand-in: the COM declarations the device layer uses are in windows.h.
#pragma once

#include <windows.h>
