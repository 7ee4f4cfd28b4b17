// The stream engine's interface as the device object's engine list holds it; the engine's
// operations are declared with the engine.
#pragma once

#include "Unknown.h"

TLV_GUID(IID_IStreamEngine, 0x3D64C291, 0x9F42, 0x43E5, 0xA4, 0x68, 0x2C, 0x5D, 0xC9, 0xBB, 0x23, 0x53);

struct IStreamEngine : IUnknown {
protected:
    ~IStreamEngine() = default;
};
typedef IStreamEngine* PSTREAMENGINE;
