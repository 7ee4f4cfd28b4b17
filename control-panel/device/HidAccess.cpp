// HID access: the headset's HID interface through Trusket, and the headphone-speaker switch
// that the panel and the device each keep.
#include "DriverInstance.h"

#include <cwchar>
#include <set>

namespace {

constexpr uint8_t kReportId = kTrusketReportId;
constexpr uint8_t kSwitchRegister = kTrusketSwitchRegister;
constexpr uint8_t kWriteRequest = kTrusketWriteRequest;
constexpr uint32_t kFeatureLength = kTrusketFeatureLength;
constexpr uint32_t kSwitchExchange = 2; // the kind of SyncHidEffectSwitch
constexpr DWORD kOpenSettleMs = 500;
constexpr DWORD kCloseSettleMs = 200;
const wchar_t kSwitchControl[] = L"Enable_KORDAX_HPSPK_LFX";

uint16_t IdAfter(const std::wstring& deviceId, const wchar_t* marker, const wchar_t* fallback) {
    const std::wstring digits = HexDigitsAfterMarker(deviceId, marker, fallback);
    return static_cast<uint16_t>(digits.empty() ? 0 : wcstoul(digits.c_str(), nullptr, 16));
}

// The instances whose settle timer runs, by timer id: a timer message that outlives its
// instance finds nothing here and only stops its timer.
CCriticalLock g_SettleLock;
std::set<CDriverInstance*> g_Settling;

} // namespace

// The device needs kOpenSettleMs after TrusketInit before the first exchange. A successful init
// starts a one-shot timer on the window given, on the window's thread: the window goes on being
// built and served meanwhile, and the timer completes the open. A failed init is followed by
// nothing. While the settle runs the device counts as opening: a second open does nothing, a
// close stops the timer and closes the library, and the window going ends the settle the same way.
void CDriverInstance::OpenHidDevice(HWND window) {
    if (m_hHidSettleWindow && !IsWindow(m_hHidSettleWindow)) {
        OnHidWindowDestroyed(m_hHidSettleWindow);
    }
    if (m_bHidOpen || m_hHidSettleWindow || !m_HidLib.IsLoaded() || !m_HidLib.Functions().TrusketInit || !window ||
        m_Endpoints.empty()) {
        return;
    }
    std::wstring deviceId;
    if (!ReadText(*m_Endpoints.front(), L"GetDeviceID", deviceId)) {
        return;
    }
    const int32_t opened =
        m_HidLib.Init(window, IdAfter(deviceId, L"vid_", L"ven_"), IdAfter(deviceId, L"pid_", L"dev_"));
    if (!opened) {
        return; // nothing follows a failed init: the device stays closed
    }
    m_hHidSettleWindow = window;
    m_HidSettleStart = GetTickCount64();
    {
        CCriticalLockGuard guard(g_SettleLock);
        g_Settling.insert(this);
    }
    if (SetTimer(window, reinterpret_cast<UINT_PTR>(this), kOpenSettleMs, &CDriverInstance::HidSettleTimer) == 0) {
        // Without a timer the window thread waits the settle out.
        Sleep(kOpenSettleMs);
        FinishHidOpen();
    }
}

void CALLBACK CDriverInstance::HidSettleTimer(HWND window, UINT, UINT_PTR id, DWORD) {
    CDriverInstance* self = reinterpret_cast<CDriverInstance*>(id);
    {
        CCriticalLockGuard guard(g_SettleLock);
        if (g_Settling.count(self) == 0 || self->m_hHidSettleWindow != window) {
            KillTimer(window, id);
            return;
        }
    }
    const ULONGLONG elapsed = GetTickCount64() - self->m_HidSettleStart;
    if (elapsed < kOpenSettleMs) {
        // A timer may fire a tick early: the device still gets its whole settle.
        SetTimer(window, id, static_cast<UINT>(kOpenSettleMs - elapsed), &CDriverInstance::HidSettleTimer);
        return;
    }
    self->FinishHidOpen();
}

bool CDriverInstance::StopHidSettle() {
    if (!m_hHidSettleWindow) {
        return false;
    }
    {
        CCriticalLockGuard guard(g_SettleLock);
        g_Settling.erase(this);
    }
    KillTimer(m_hHidSettleWindow, reinterpret_cast<UINT_PTR>(this));
    m_hHidSettleWindow = nullptr;
    return true;
}

void CDriverInstance::FinishHidOpen() {
    if (!StopHidSettle()) {
        return;
    }
    m_bHidOpen = 1;
    SyncHidEffectSwitch(kSwitchExchange, 1);
}

bool CDriverInstance::IsHidSettling() const { return m_hHidSettleWindow != nullptr; }

void CDriverInstance::OnHidWindowDestroyed(HWND window) {
    if (!window || m_hHidSettleWindow != window) {
        return;
    }
    StopHidSettle();
    m_HidLib.Close();
}

void CDriverInstance::CloseHidDevice() {
    const bool settling = m_hHidSettleWindow != nullptr;
    if ((!m_bHidOpen && !settling) || !m_HidLib.IsLoaded()) {
        return;
    }
    StopHidSettle();
    Sleep(kCloseSettleMs);
    m_HidLib.Close();
    m_bHidOpen = 0;
}

int CDriverInstance::HidEnableControl(uint32_t function, uint32_t enable, void* parameter) {
    return m_HidLib.FunctionEnableControl(function, enable, parameter);
}

int CDriverInstance::HidSetOutputReport(uint8_t* buffer, uint32_t length) {
    return m_HidLib.SetOutputReport(buffer, length);
}

int CDriverInstance::HidGetInputReport(uint8_t* buffer, uint32_t length) {
    return m_HidLib.GetInputReport(buffer, length);
}

int CDriverInstance::HidSetOutputFeature(uint8_t* buffer, uint32_t length) {
    return m_HidLib.SetOutputFeature(buffer, length);
}

int CDriverInstance::HidGetInputFeature(uint8_t* buffer, uint32_t length) {
    return m_HidLib.GetInputFeature(buffer, length);
}

int CDriverInstance::SyncHidEffectSwitch(uint32_t kind, uint32_t direction) {
    if (kind != kSwitchExchange) {
        return 0;
    }
    return direction ? HidSwitchToDevice() : HidSwitchFromDevice();
}

int CDriverInstance::HidSwitchToDevice() {
    uint8_t output[2] = {kReportId, kSwitchRegister};
    uint8_t feature[kFeatureLength] = {kReportId, kSwitchRegister, kWriteRequest, 0};
    int32_t value = 0;
    void* pValue = &value;
    if (GetControlByType(EndpointType::HeadPhone, kSwitchControl, &pValue, ValueType::Int, 4, nullptr, 0, 0, 1, 0) ==
        0) {
        feature[3] = value != 0 ? 1 : 0;
    }
    m_HidLib.SetOutputReport(output, sizeof output);
    return m_HidLib.SetOutputFeature(feature, kFeatureLength);
}

int CDriverInstance::HidSwitchFromDevice() {
    uint8_t output[2] = {kReportId, kSwitchRegister};
    uint8_t feature[kFeatureLength] = {kReportId, kSwitchRegister, 0, 0};
    m_HidLib.SetOutputReport(output, sizeof output);
    const int r = m_HidLib.GetInputFeature(feature, kFeatureLength);
    if (r == 0) {
        return 0;
    }
    const int32_t value = feature[3];
    SetControlByType(EndpointType::HeadPhone, kSwitchControl, &value, ValueType::Int, 4, nullptr, 0, 0);
    return r;
}
