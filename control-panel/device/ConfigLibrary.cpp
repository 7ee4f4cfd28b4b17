/*
 * Loads a DLL chosen by the build's bitness and a Windows-generation flag, resolves its exports
 * into a table of function pointers and forwards calls through that table. Bind fills the table
 * and Unbind empties it, together with the module handle. Each wrapper tests only its own pointer,
 * so before Bind, after Unbind or with that export absent it answers kMissing.
 */
#include "ConfigLibrary.h"
#include "RuntimeBinding.h"

CConfigLibrary::~CConfigLibrary() {
    Unbind();
}

std::wstring CConfigLibrary::LibraryPath(const std::wstring& installFolder, bool vistaOrLater) {
#ifdef _WIN64
    const wchar_t* arch = L"x64";
#else
    const wchar_t* arch = L"x86";
#endif
    return installFolder + L"Driver\\" + arch + (vistaOrLater ? L"\\vista\\" : L"\\xp\\") + L"Pemblor.dll";
}

bool CConfigLibrary::Bind(const std::wstring& installFolder, bool vistaOrLater) {
    // Releases the previous module before its handle is overwritten. If the load below then fails,
    // the object stays unbound even when it was bound before.
    Unbind();
    m_hModule = LoadLibraryW(LibraryPath(installFolder, vistaOrLater).c_str());
    if (!m_hModule) {
        return false;
    }
    // An absent export does not fail the bind; it leaves just that operation null.
    BindOperation(m_hModule, "PemblorInit", m_Fn.PemblorInit);
    BindOperation(m_hModule, "PemblorInitWithGUID", m_Fn.PemblorInitWithGUID);
    BindOperation(m_hModule, "CreateDeviceList", m_Fn.CreateDeviceList);
    BindOperation(m_hModule, "GetDeviceCount", m_Fn.GetDeviceCount);
    BindOperation(m_hModule, "GetDeviceById", m_Fn.GetDeviceById);
    BindOperation(m_hModule, "PropertyControl", m_Fn.PropertyControl);
    BindOperation(m_hModule, "RegisterCallbackFunction", m_Fn.RegisterCallbackFunction);
    BindOperation(m_hModule, "PlayTestSound", m_Fn.PlayTestSound);
    BindOperation(m_hModule, "StopTestSound", m_Fn.StopTestSound);
    BindOperation(m_hModule, "CloseTestSound", m_Fn.CloseTestSound);
    BindOperation(m_hModule, "ShowAsioPanel", m_Fn.ShowAsioPanel);
    BindOperation(m_hModule, "RunListen2Device", m_Fn.RunListen2Device);
    BindOperation(m_hModule, "StopListen2Device", m_Fn.StopListen2Device);
    BindOperation(m_hModule, "PemblorUnInit", m_Fn.PemblorUnInit);

    // The initialisation's answer is not used: a library that cannot reach the driver lists no
    // endpoints, which the callers see soon enough.
    if (m_Fn.PemblorInitWithGUID) {
        m_Fn.PemblorInitWithGUID(kPemblorInterfaceGuid);
    } else if (m_Fn.PemblorInit) {
        m_Fn.PemblorInit();
    }
    return true;
}

void CConfigLibrary::Unbind() {
    if (!m_hModule) {
        return;
    }
    // Has to run while the module is still mapped, since the pointer leads into its code.
    if (m_Fn.PemblorUnInit) {
        m_Fn.PemblorUnInit();
    }
    // The pointers are dropped along with the module, so later wrapper calls answer kMissing
    // instead of jumping into unmapped code.
    m_Fn = PemblorFunctions{};
    FreeLibrary(m_hModule);
    // The null handle makes a second Unbind, such as the destructor's after an explicit one, do
    // nothing.
    m_hModule = nullptr;
}

int32_t CConfigLibrary::CreateDeviceList() const {
    return m_Fn.CreateDeviceList ? m_Fn.CreateDeviceList() : kMissing;
}

int32_t CConfigLibrary::GetDeviceCount(uint32_t flow, uint32_t* count) const {
    return m_Fn.GetDeviceCount ? m_Fn.GetDeviceCount(flow, count) : kMissing;
}

int32_t CConfigLibrary::GetDeviceById(uint32_t flow, uint32_t index, EndpointHandle* handle) const {
    return m_Fn.GetDeviceById ? m_Fn.GetDeviceById(flow, index, handle) : kMissing;
}

int32_t CConfigLibrary::PropertyControl(const EndpointHandle& endpoint, const wchar_t* control, void** value,
                                        void** args, bool write) const {
    // The library takes the direction as a number: 1 writes, 0 reads.
    return m_Fn.PropertyControl ? m_Fn.PropertyControl(endpoint, control, value, args, write ? 1 : 0) : kMissing;
}

int32_t CConfigLibrary::RegisterCallbackFunction(PemblorEventCallback callback, void* context) const {
    return m_Fn.RegisterCallbackFunction ? m_Fn.RegisterCallbackFunction(callback, context) : kMissing;
}

int32_t CConfigLibrary::PlayTestSound(const wchar_t* wavePath, uint32_t channelMask,
                                      const EndpointHandle& endpoint) const {
    return m_Fn.PlayTestSound ? m_Fn.PlayTestSound(wavePath, channelMask, endpoint) : kMissing;
}

int32_t CConfigLibrary::StopTestSound() const {
    return m_Fn.StopTestSound ? m_Fn.StopTestSound() : kMissing;
}

int32_t CConfigLibrary::CloseTestSound() const {
    return m_Fn.CloseTestSound ? m_Fn.CloseTestSound() : kMissing;
}

int32_t CConfigLibrary::ShowAsioPanel(const GUID& asioDriver) const {
    return m_Fn.ShowAsioPanel ? m_Fn.ShowAsioPanel(asioDriver) : kMissing;
}

int32_t CConfigLibrary::RunListen2Device(const EndpointHandle& endpoint) const {
    return m_Fn.RunListen2Device ? m_Fn.RunListen2Device(endpoint) : kMissing;
}

int32_t CConfigLibrary::StopListen2Device(const EndpointHandle& endpoint) const {
    return m_Fn.StopListen2Device ? m_Fn.StopListen2Device(endpoint) : kMissing;
}
