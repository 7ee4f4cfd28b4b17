// The COM-style unknown the driver's objects derive from (port class's).
#pragma once

#include "WaveFormat.h"
#include "stdunk.h"
