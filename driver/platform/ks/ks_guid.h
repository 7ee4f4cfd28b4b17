// GUID comparison and the compile-time GUID constants of the streaming layer.
#pragma once

#include "io_device.h"

typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef GUID IID;
typedef GUID CLSID;

// Compares field by field, with the three integers first, so GUIDs that differ there return before
// the byte loop runs.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return a == b;
}
#define IsEqualGUIDAligned(a, b) IsEqualGUID(a, b)
#define IsEqualIID(a, b) IsEqualGUID(a, b)

// Declares a named GUID constant.
#define TLV_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                            \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Being inline constexpr, the constant can sit in a header that many sources include without
// causing duplicate definitions at link time.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
