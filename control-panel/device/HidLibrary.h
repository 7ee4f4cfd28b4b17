// Run-time binding of the HID library Trusket.
#pragma once

#include "TrusketApi.h"

#include <string>

// The library's operations, each null when the loaded library does not export it.
struct TrusketFunctions {
    PFN_TrusketInit TrusketInit = nullptr;
    PFN_TrusketFunctionEnableControl TrusketFunctionEnableControl = nullptr;
    PFN_TrusketSetOutputReport TrusketSetOutputReport = nullptr;
    PFN_TrusketGetInputReport TrusketGetInputReport = nullptr;
    PFN_TrusketSetOutputFeature TrusketSetOutputFeature = nullptr;
    PFN_TrusketGetInputFeature TrusketGetInputFeature = nullptr;
    PFN_TrusketClose TrusketClose = nullptr;
};

// Loads Trusket from the install folder and binds its operations by name; unbinding calls
// TrusketClose when the library has it and frees the library. The call wrappers answer 0
// without calling anything when the operation is not bound.
class CHidLibrary {
public:
    CHidLibrary() = default;
    ~CHidLibrary();
    CHidLibrary(const CHidLibrary&) = delete;
    CHidLibrary& operator=(const CHidLibrary&) = delete;

    // installFolder ends in a backslash.
    static std::wstring LibraryPath(const std::wstring& installFolder);

    bool Bind(const std::wstring& installFolder);
    void Unbind();

    bool IsLoaded() const { return m_hModule != nullptr; }
    HMODULE Module() const { return m_hModule; }
    const TrusketFunctions& Functions() const { return m_Fn; }

    int32_t Init(HWND window, uint16_t vendorId, uint16_t productId) const;
    int32_t FunctionEnableControl(uint32_t function, uint32_t enable, void* parameter) const;
    int32_t SetOutputReport(uint8_t* report, uint32_t length) const;
    int32_t GetInputReport(uint8_t* report, uint32_t length) const;
    int32_t SetOutputFeature(uint8_t* report, uint32_t length) const;
    int32_t GetInputFeature(uint8_t* report, uint32_t length) const;
    int32_t Close() const;

private:
    HMODULE m_hModule = nullptr;
    TrusketFunctions m_Fn;
};
