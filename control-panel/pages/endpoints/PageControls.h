// Property-control reads and writes of the endpoint pages, on the current endpoint (or one
// endpoint type) through the device access object, and the dB text the pages accept.
#pragma once

#include "device/DriverInstance.h"

#include <cstdint>
#include <string>

namespace page_controls {

// Where a read takes its value from.
enum class Read {
    Live,        // the device, and the value goes into the property cache
    LiveNoCache, // the device, the cache neither read nor updated
    Cache,       // the property cache only
};

// Each answers the device layer's result (0 on success) and leaves value untouched on failure;
// a null device answers -1.
int GetInt(IDriverInstance* pDriver, const std::wstring& name, int32_t& value, Read mode = Read::Live);
int GetIntArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t& value,
              Read mode = Read::Live);
// Value type 0 with a 4-byte argument: a control whose argument picks one of its values.
int GetInt0Arg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t& value,
               Read mode = Read::Live);
int GetInt16(IDriverInstance* pDriver, const std::wstring& name, uint16_t& value, Read mode = Read::Live);
int GetFloat(IDriverInstance* pDriver, const std::wstring& name, float& value, Read mode = Read::Live);
int GetFloatArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float& value,
                Read mode = Read::Live);
// A float with a channel argument on the first active endpoint of a type (cache updated).
int GetFloatArgByType(IDriverInstance* pDriver, uint32_t endpointType, const std::wstring& name, int32_t arg,
                      float& value);
// "IsSupportFormat" with its 8-byte argument {u16 channels, u16 bits, u32 rate}; true only when
// the device answers exactly 1 (cache updated).
bool IsFormatSupported(IDriverInstance* pDriver, uint16_t channels, uint16_t bits, uint32_t rate);

// The change tests: a live read (cache neither read nor updated) against the cached value;
// a read that fails counts as 0.
bool IsIntChanged(IDriverInstance* pDriver, const std::wstring& name);
bool IsIntArgChanged(IDriverInstance* pDriver, const std::wstring& name, int32_t arg);
bool IsInt16Changed(IDriverInstance* pDriver, const std::wstring& name);
// Apart by tolerance or more.
bool IsFloatArgChanged(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float tolerance);

int SetInt(IDriverInstance* pDriver, const std::wstring& name, int32_t value);
int SetIntArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t value);
int SetInt0Arg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, int32_t value);
int SetInt16(IDriverInstance* pDriver, const std::wstring& name, uint16_t value);
int SetFloatArg(IDriverInstance* pDriver, const std::wstring& name, int32_t arg, float value);

// What a control shows after its write was refused: the device's value (a refreshing read), or
// before, the state from before the click, when the device cannot be read either.
// type is the control's integer value type.
int32_t ShownAfterRefusal(IDriverInstance* pDriver, const std::wstring& name, int32_t before,
                          uint32_t type = ValueType::Int);
float ShownFloatAfterRefusal(IDriverInstance* pDriver, const std::wstring& name, float before);
// What the page last read or wrote of the control (the cache); fallback without one.
int32_t CachedInt(IDriverInstance* pDriver, const std::wstring& name, int32_t fallback);

// A dB entry read without regard to the system's locale: optional white space around an
// optional sign, digits with at most one point and at least one digit ("-5", ".5", "-.5",
// "5."). Anything else - an empty text, "-", ".", "1.2.3", "3-4", "abc", "1,5" - is refused.
bool ParseDbText(const std::wstring& text, float& value);

} // namespace page_controls
