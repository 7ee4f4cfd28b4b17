// The COM-style unknown the driver's objects derive from (port class's).
#pragma once

#include "WaveFormat.h"
#include "stdunk.h"

// Releases an interface pointer (one reference) at the end of a scope.
template <typename Interface> struct Held {
    Interface* p;
    ~Held() {
        if (p != nullptr) {
            p->Release();
        }
    }
    Interface* operator->() const { return p; }
};
