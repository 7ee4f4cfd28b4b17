/*
 * Wraps the driver's untyped property calls in typed reads and writes, and turns dB text into a
 * number. The typed getters hand their value type, byte size and optional argument to Get, which
 * translates the read mode into driver flags; the setters go through Set in a similar way. The
 * change tests compare a live read with a cached one, and the Shown functions read back what the
 * device holds after a refused write. No state is kept here between calls: what persists is the
 * driver's property cache, which Live reads refresh.
 */
#include "PageControls.h"

#include <cmath>
#include <cwctype>
#include <utility>

namespace page_controls {

namespace {

// Live gives 1 and 0, Cache gives 0 and 1, LiveNoCache gives 0 and 0, so the two flags are never
// both set.
void Flags(Read mode, int& updateCache, int& fromCache) {
    updateCache = mode == Read::Live ? 1 : 0;
    fromCache = mode == Read::Cache ? 1 : 0;
}

int Get(IDriverInstance* pDriver, const std::wstring& name, void* value, uint32_t type, uint32_t size,
        const int32_t* arg, Read mode) {
    if (pDriver == nullptr) {
        return -1;
    }
    int update = 0;
    int cache = 0;
    Flags(mode, update, cache);
    // The driver takes the address of a pointer to the buffer, hence the local pointer to the
    // caller's value. The argument is copied because arg points to const data and the call wants a
    // plain void pointer; the copy lives until the call returns.
    void* pValue = value;
    int32_t argCopy = arg != nullptr ? *arg : 0;
    void* pArg = &argCopy;
    // Without an argument its pointer, type and size go down together as null, 0 and 0.
    return pDriver->GetControl(name, &pValue, type, size, arg != nullptr ? &pArg : nullptr,
                               arg != nullptr ? ValueType::Int : 0, arg != nullptr ? 4 : 0, update, cache);
}

int Set(IDriverInstance* pDriver, const std::wstring& name, const void* value, uint32_t type, uint32_t size,
        const int32_t* arg) {
    if (pDriver == nullptr) {
        return -1;
    }
    // Here the buffers are passed as plain pointers, not as pointers to pointers as in Get.
    return pDriver->SetControl(name, value, type, size, arg, arg != nullptr ? ValueType::Int : 0,
                               arg != nullptr ? 4 : 0);
}

// A live read (cache neither read nor updated) and the cached value; a read that fails gives 0.
template <typename T>
std::pair<T, T> LiveAndCached(IDriverInstance* pDriver, const std::wstring& name, uint32_t type, const int32_t* arg) {
    // Both start at zero and the results of Get are dropped, so two failed reads compare equal,
    // while one failed read beside a non-zero value counts as a difference.
    T device{};
    T cached{};
    Get(pDriver, name, &device, type, sizeof(T), arg, Read::LiveNoCache);
    Get(pDriver, name, &cached, type, sizeof(T), arg, Read::Cache);
    return {device, cached};
}

} // namespace

int GetInt(IDriverInstance* pDriver, const std::wstring& name, int32_t& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Int, 4, nullptr, mode);
}

int GetIntArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Int, 4, &arg, mode);
}

int GetInt0Arg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Int0, 4, &arg, mode);
}

// The size must stay 2 to match the 16-bit buffer, although the value type is still Int.
int GetInt16(IDriverInstance* pDriver, const std::wstring& name, uint16_t& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Int, 2, nullptr, mode);
}

int GetFloat(IDriverInstance* pDriver, const std::wstring& name, float& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Float, 4, nullptr, mode);
}

int GetFloatArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float& value, Read mode) {
    return Get(pDriver, name, &value, ValueType::Float, 4, &arg, mode);
}

// Calls the driver directly because Get has no endpoint type to pass on; the closing 1 and 0 are
// the pair that Flags gives for Live.
int GetFloatArgByType(IDriverInstance* pDriver, uint32_t endpointType, const std::wstring& name, int32_t arg,
                      float& value) {
    if (pDriver == nullptr) {
        return -1;
    }
    void* pValue = &value;
    void* pArg = &arg;
    return pDriver->GetControlByType(endpointType, name, &pValue, ValueType::Float, 4, &pArg, ValueType::Int, 4, 1,
                                     0);
}

bool IsFormatSupported(IDriverInstance* pDriver, uint16_t channels, uint16_t bits, uint32_t rate) {
    if (pDriver == nullptr) {
        return false;
    }
    // Packed byte by byte, low byte first, so the layout does not depend on struct padding. For 2
    // channels, 24 bits and 48000 Hz (0xBB80) the bytes are 02 00 18 00 80 BB 00 00.
    uint8_t format[8] = {static_cast<uint8_t>(channels), static_cast<uint8_t>(channels >> 8),
                         static_cast<uint8_t>(bits),     static_cast<uint8_t>(bits >> 8),
                         static_cast<uint8_t>(rate),     static_cast<uint8_t>(rate >> 8),
                         static_cast<uint8_t>(rate >> 16), static_cast<uint8_t>(rate >> 24)};
    int32_t answer = 0;
    void* pValue = &answer;
    void* pArg = format;
    const int result =
        pDriver->GetControl(L"IsSupportFormat", &pValue, ValueType::Int, 4, &pArg, ValueType::Block, 8, 1, 0);
    return result == 0 && answer == 1;
}

bool IsIntChanged(IDriverInstance* pDriver, const std::wstring& name) {
    const auto [device, cached] = LiveAndCached<int32_t>(pDriver, name, ValueType::Int, nullptr);
    return device != cached;
}

bool IsIntArgChanged(IDriverInstance* pDriver, const std::wstring& name, int32_t arg) {
    const auto [device, cached] = LiveAndCached<int32_t>(pDriver, name, ValueType::Int, &arg);
    return device != cached;
}

bool IsInt16Changed(IDriverInstance* pDriver, const std::wstring& name) {
    const auto [device, cached] = LiveAndCached<uint16_t>(pDriver, name, ValueType::Int, nullptr);
    return device != cached;
}

bool IsFloatArgChanged(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float tolerance) {
    const auto [device, cached] = LiveAndCached<float>(pDriver, name, ValueType::Float, &arg);
    // The limit itself counts as a change: with a tolerance of 0.5, -10.0 against -10.5 is
    // changed. A tolerance of 0 would report equal values as changed.
    return std::fabs(device - cached) >= tolerance;
}

int SetInt(IDriverInstance* pDriver, const std::wstring& name, int32_t value) {
    return Set(pDriver, name, &value, ValueType::Int, 4, nullptr);
}

int SetIntArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t value) {
    return Set(pDriver, name, &value, ValueType::Int, 4, &arg);
}

int SetInt0Arg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t value) {
    return Set(pDriver, name, &value, ValueType::Int0, 4, &arg);
}

int SetInt16(IDriverInstance* pDriver, const std::wstring& name, uint16_t value) {
    return Set(pDriver, name, &value, ValueType::Int, 2, nullptr);
}

int SetFloatArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float value) {
    return Set(pDriver, name, &value, ValueType::Float, 4, &arg);
}

int32_t ShownAfterRefusal(IDriverInstance* pDriver, const std::wstring& name, int32_t before, uint32_t type) {
    int32_t device = before;
    // Calls Get and not GetInt so that a control of another integer type, such as Int0, is read
    // back with its own type. The Live read also brings the cache in line with what is shown.
    return Get(pDriver, name, &device, type, 4, nullptr, Read::Live) == 0 ? device : before;
}

float ShownFloatAfterRefusal(IDriverInstance* pDriver, const std::wstring& name, float before) {
    float device = before;
    return GetFloat(pDriver, name, device) == 0 ? device : before;
}

// Reads with the Cache flag, so a value changed on the device since the last refreshing read does
// not show up here.
int32_t CachedInt(IDriverInstance* pDriver, const std::wstring& name, int32_t fallback) {
    int32_t value = fallback;
    return GetInt(pDriver, name, value, Read::Cache) == 0 ? value : fallback;
}

// Scans once from left to right: white space, sign, digits with a point, white space. It succeeds
// if the scan ends exactly at the end of the text; value is written on success only.
bool ParseDbText(const std::wstring& text, float& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && std::iswspace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == L'-' || text[i] == L'+')) {
        negative = text[i] == L'-';
        ++i;
    }
    // Digits before the point build whole, later ones are added to fraction at a shrinking scale.
    // "-12.5" gives whole 12, fraction 5 * 0.1 = 0.5, and the sign is applied last for -12.5.
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool point = false;
    int digits = 0;
    for (; i < n; ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            ++digits;
            if (point) {
                scale /= 10;
                fraction += (c - L'0') * scale;
            } else {
                whole = whole * 10 + (c - L'0');
            }
        } else if (c == L'.' && !point) {
            // A second point fails this test and ends the scan, which leaves "1.2.3" with text
            // over and so refused.
            point = true;
        } else {
            break;
        }
    }
    while (i < n && std::iswspace(text[i])) {
        ++i;
    }
    // Text left over, as in "1 2", is refused here. The limit of 30 digits, leading zeros
    // included, keeps the number near 1e30 at most, within the range of a float.
    if (digits == 0 || i != n || digits > 30) {
        return false;
    }
    const double v = whole + fraction;
    value = static_cast<float>(negative ? -v : v);
    return true;
}

} // namespace page_controls
