/*
 * Loads the HID library, looks up its exports by name and forwards each call through the resulting
 * pointer table. Bind fills the table, and until it succeeds the wrappers have nothing to call.
 * Unbind closes the device, empties the table and frees the module, in that order, and the
 * destructor relies on it. Closing the device alone leaves the library loaded.
 */
#include "HidLibrary.h"
#include "RuntimeBinding.h"

namespace {

// Arguments of TrusketInit after the ids: the HID interface index and the usage page.
constexpr uint32_t kInterfaceIndex = 0;
constexpr uint32_t kUsagePage = 253;

} // namespace

CHidLibrary::~CHidLibrary() {
    Unbind();
}

// The build's bitness picks the file, because a process can only load a DLL of its own bitness.
std::wstring CHidLibrary::LibraryPath(const std::wstring& installFolder) {
#ifdef _WIN64
    return installFolder + L"Driver\\HIDDLL\\Trusket_X64.dll";
#else
    return installFolder + L"Driver\\HIDDLL\\Trusket_X86.dll";
#endif
}

// The earlier library is released first, so a failed load leaves nothing bound. A missing export
// does not make this fail; only its pointer stays null.
bool CHidLibrary::Bind(const std::wstring& installFolder) {
    Unbind();
    m_hModule = LoadLibraryW(LibraryPath(installFolder).c_str());
    if (!m_hModule) {
        return false;
    }
    BindOperation(m_hModule, "TrusketInit", m_Fn.TrusketInit);
    BindOperation(m_hModule, "TrusketFunctionEnableControl", m_Fn.TrusketFunctionEnableControl);
    BindOperation(m_hModule, "TrusketSetOutputReport", m_Fn.TrusketSetOutputReport);
    BindOperation(m_hModule, "TrusketGetInputReport", m_Fn.TrusketGetInputReport);
    BindOperation(m_hModule, "TrusketSetOutputFeature", m_Fn.TrusketSetOutputFeature);
    BindOperation(m_hModule, "TrusketGetInputFeature", m_Fn.TrusketGetInputFeature);
    BindOperation(m_hModule, "TrusketClose", m_Fn.TrusketClose);
    return true;
}

// May be called repeatedly: without a module it returns at once.
void CHidLibrary::Unbind() {
    if (!m_hModule) {
        return;
    }
    // Closed whether or not the device was opened.
    if (m_Fn.TrusketClose) {
        m_Fn.TrusketClose();
    }
    // Cleared along with the module, since pointers into a freed DLL would crash the next wrapper
    // call.
    m_Fn = TrusketFunctions{};
    FreeLibrary(m_hModule);
    m_hModule = nullptr;
}

// Nonzero means success, so an unbound operation looks the same to the caller as a failed init.
int32_t CHidLibrary::Init(HWND window, uint16_t vendorId, uint16_t productId) const {
    return m_Fn.TrusketInit ? m_Fn.TrusketInit(window, vendorId, productId, kInterfaceIndex, kUsagePage) : 0;
}

int32_t CHidLibrary::FunctionEnableControl(uint32_t function, uint32_t enable, void* parameter) const {
    return m_Fn.TrusketFunctionEnableControl ? m_Fn.TrusketFunctionEnableControl(function, enable, parameter) : 0;
}

int32_t CHidLibrary::SetOutputReport(uint8_t* report, uint32_t length) const {
    return m_Fn.TrusketSetOutputReport ? m_Fn.TrusketSetOutputReport(report, length) : 0;
}

int32_t CHidLibrary::GetInputReport(uint8_t* report, uint32_t length) const {
    return m_Fn.TrusketGetInputReport ? m_Fn.TrusketGetInputReport(report, length) : 0;
}

int32_t CHidLibrary::SetOutputFeature(uint8_t* report, uint32_t length) const {
    return m_Fn.TrusketSetOutputFeature ? m_Fn.TrusketSetOutputFeature(report, length) : 0;
}

int32_t CHidLibrary::GetInputFeature(uint8_t* report, uint32_t length) const {
    return m_Fn.TrusketGetInputFeature ? m_Fn.TrusketGetInputFeature(report, length) : 0;
}

// The module and its pointers stay bound, so Init can be called again without another Bind.
int32_t CHidLibrary::Close() const {
    return m_Fn.TrusketClose ? m_Fn.TrusketClose() : 0;
}
