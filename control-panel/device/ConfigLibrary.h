// Run-time binding of the configuration library Pemblor.
#pragma once

#include "PemblorApi.h"

#include <string>

// The library's operations, each null when the loaded library does not export it.
struct PemblorFunctions {
    PFN_PemblorInit PemblorInit = nullptr;
    PFN_PemblorInitWithGUID PemblorInitWithGUID = nullptr;
    PFN_CreateDeviceList CreateDeviceList = nullptr;
    PFN_GetDeviceCount GetDeviceCount = nullptr;
    PFN_GetDeviceById GetDeviceById = nullptr;
    PFN_PropertyControl PropertyControl = nullptr;
    PFN_RegisterCallbackFunction RegisterCallbackFunction = nullptr;
    PFN_PlayTestSound PlayTestSound = nullptr;
    PFN_StopTestSound StopTestSound = nullptr;
    PFN_CloseTestSound CloseTestSound = nullptr;
    PFN_ShowAsioPanel ShowAsioPanel = nullptr;
    PFN_RunListen2Device RunListen2Device = nullptr;
    PFN_StopListen2Device StopListen2Device = nullptr;
    PFN_PemblorUnInit PemblorUnInit = nullptr;
};

// Loads Pemblor from the install folder, binds its operations by name and initialises it with
// the driver's interface GUID; unbinding calls PemblorUnInit and frees the library. The call
// wrappers answer kMissing without calling anything when the operation is not bound.
class CConfigLibrary {
public:
    static constexpr int32_t kMissing = -1;

    CConfigLibrary() = default;
    ~CConfigLibrary();
    CConfigLibrary(const CConfigLibrary&) = delete;
    CConfigLibrary& operator=(const CConfigLibrary&) = delete;

    // installFolder ends in a backslash. Gives the path of the library for that folder.
    static std::wstring LibraryPath(const std::wstring& installFolder, bool vistaOrLater);

    // Loads, binds and initialises; false when the library does not load. A bound library is
    // unbound first.
    bool Bind(const std::wstring& installFolder, bool vistaOrLater);
    // PemblorUnInit when bound, then frees the library. Nothing when not loaded.
    void Unbind();

    bool IsLoaded() const { return m_hModule != nullptr; }
    HMODULE Module() const { return m_hModule; }
    const PemblorFunctions& Functions() const { return m_Fn; }

    int32_t CreateDeviceList() const;
    int32_t GetDeviceCount(uint32_t flow, uint32_t* count) const;
    int32_t GetDeviceById(uint32_t flow, uint32_t index, EndpointHandle* handle) const;
    int32_t PropertyControl(const EndpointHandle& endpoint, const wchar_t* control, void** value, void** args,
                            bool write) const;
    int32_t RegisterCallbackFunction(PemblorEventCallback callback, void* context) const;
    int32_t PlayTestSound(const wchar_t* wavePath, uint32_t channelMask, const EndpointHandle& endpoint) const;
    int32_t StopTestSound() const;
    int32_t CloseTestSound() const;
    int32_t ShowAsioPanel(const GUID& asioDriver) const;
    int32_t RunListen2Device(const EndpointHandle& endpoint) const;
    int32_t StopListen2Device(const EndpointHandle& endpoint) const;

private:
    HMODULE m_hModule = nullptr;
    PemblorFunctions m_Fn;
};
