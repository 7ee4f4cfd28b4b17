// The device layer's services beside property controls, on the stand-in headset: HID access,
// test sounds, listen-to-device, the ASIO panel and the effect-defaults pass.
#include "DeviceTesting.h"

#include <atomic>
#include <cstring>
#include <vector>

using namespace device_testing;

namespace {

// ---- HID -------------------------------------------------------------------------------------

class NotifyWindow {
public:
    NotifyWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"DeviceHidTestWindow";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(0, wc.lpszClassName, L"hid", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                               wc.hInstance, nullptr);
    }
    ~NotifyWindow() { DestroyWindow(hwnd); }

    // Serves the window's messages (the settle timer among them) until done() holds.
    template <class F>
    bool PumpUntil(F&& done, DWORD timeoutMs = 5000) {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&msg);
            }
            if (done()) {
                return true;
            }
            if (GetTickCount64() >= end) {
                return false;
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }

    // The wParam of the first HID notification that reaches the window within timeoutMs, or -1.
    long long WaitForNotification(DWORD timeoutMs = 5000) {
        const ULONGLONG end = GetTickCount64() + timeoutMs;
        while (GetTickCount64() < end) {
            MSG msg;
            while (PeekMessageW(&msg, hwnd, 0, 0, PM_REMOVE)) {
                if (msg.message == kTrusketNotifyMessage) {
                    return static_cast<long long>(msg.wParam);
                }
                DispatchMessageW(&msg);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
        return -1;
    }

    HWND hwnd = nullptr;
};

struct HidDevice : Device {
    using Device::Device;
    std::wstring Hid(const std::wstring& command) {
        std::wstring reply;
        EXPECT_EQ(StandInCommand(di->HidLibraryModule(), "TrusketTestControl", command, &reply), 0) << command;
        return reply;
    }
};

TEST(HidAccess, TheSwitchTravelsThroughTheFeatureReportAndTheButtonReachesTheWindow) {
    FakeHost host;
    HidDevice d(host);
    d.Load(L"Pemblor.scenario");
    ASSERT_NE(d.di->HidLibraryModule(), nullptr);
    NotifyWindow window;
    ASSERT_NE(window.hwnd, nullptr);
    ASSERT_EQ(d.Hook(L"set HeadPhone Enable_KORDAX_HPSPK_LFX 1"), 0);
    d.Hid(L"set switch 0");

    // Opening initialises the device at once and sends the panel's switch once the device has
    // settled, from the window's timer.
    d.di->OpenHidDevice(window.hwnd);
    EXPECT_TRUE(d.di->IsHidSettling());
    EXPECT_FALSE(d.di->IsHidOpen());
    EXPECT_EQ(d.Hid(L"query open"), L"1");
    EXPECT_EQ(d.Hid(L"query settle"), L"none");
    d.di->OpenHidDevice(window.hwnd); // a second open while settling does nothing
    ASSERT_TRUE(window.PumpUntil([&] { return d.di->IsHidOpen(); }));
    EXPECT_FALSE(d.di->IsHidSettling());
    const std::wstring settle = d.Hid(L"query settle");
    ASSERT_NE(settle, L"none");
    EXPECT_GE(std::stoll(settle), 500);
    EXPECT_EQ(d.Hid(L"query switch"), L"1");
    EXPECT_EQ(d.Hid(L"query selected"), L"2");

    // The device's own switch comes back into the HeadPhone endpoint's control.
    d.Hid(L"set switch 0");
    EXPECT_NE(d.di->SyncHidEffectSwitch(2, 0), 0);
    EXPECT_EQ(d.Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"0");
    d.Hid(L"set switch 1");
    EXPECT_NE(d.di->SyncHidEffectSwitch(2, 0), 0);
    EXPECT_EQ(d.Reply(L"get HeadPhone Enable_KORDAX_HPSPK_LFX"), L"1");
    EXPECT_EQ(d.di->SyncHidEffectSwitch(1, 0), 0); // only kind 2 is an exchange

    // The headset's button posts its notification to the window given at open.
    d.Hid(L"button");
    EXPECT_EQ(window.WaitForNotification(), 2);

    // Without a HeadPhone endpoint the panel sends the switch off.
    ASSERT_EQ(d.Hook(L"state HeadPhone disabled"), 0);
    d.Hid(L"set switch 1");
    EXPECT_NE(d.di->SyncHidEffectSwitch(2, 1), 0);
    EXPECT_EQ(d.Hid(L"query switch"), L"0");

    d.di->CloseHidDevice();
    EXPECT_FALSE(d.di->IsHidOpen());
    EXPECT_EQ(d.Hid(L"query open"), L"0");
    // Closed, the exchange reaches a device that no longer answers.
    EXPECT_EQ(d.di->SyncHidEffectSwitch(2, 0), 0);
}

TEST(HidAccess, TheIdsComeFromTheFirstEndpointsDeviceId) {
    struct Case {
        const char* deviceId;
        bool opens;
    } cases[] = {
        {"usb\\vid_2e4a&pid_0417&mi_00", true},
        {"hdaudio\\func_01&ven_2e4a&dev_0417&subsys_1", true}, // the other markers
        {"usb\\vid_2e4a&mi_00", false},                       // no product id: 0 is passed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        FakeHost host;
        HidDevice d(host);
        d.Load(WriteScenario(L"hid.scenario",
                             Endpoint("Hp", "HeadPhone", "render", "active",
                                      std::string("DeviceID = ") + c.deviceId + "\nEnable_KORDAX_HPSPK_LFX int 0\n")));
        d.Hid(L"ids 2E4A 0417"); // the HID side answers these ids whatever the scenario says
        NotifyWindow window;
        d.di->OpenHidDevice(window.hwnd);
        EXPECT_EQ(d.di->IsHidSettling(), c.opens); // a failed init leaves nothing pending
        window.PumpUntil([&] { return !d.di->IsHidSettling(); });
        EXPECT_EQ(d.di->IsHidOpen(), c.opens);
        d.di->CloseHidDevice();
        d.Hid(L"ids pemblor");
    }
}

// ---- test sound ------------------------------------------------------------------------------

std::atomic<int> g_SoundsEnded{0};
std::atomic<uint32_t> g_LastMarker{0};

void CountEvents(void*, void*, uint32_t event, uint32_t flags) {
    if (event == PemblorEvent::kTestSoundDone) {
        ++g_SoundsEnded;
    } else if (event == 99) {
        g_LastMarker = flags;
    }
}

std::wstring WriteWave(const wchar_t* name) {
    std::string file = "RIFF";
    auto u32 = [&](uint32_t v) { file.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { file.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + 160);
    file += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    file += "data";
    u32(160);
    file.append(160, '\0');
    std::wstring path = TempFolder() + name;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f) {
        fwrite(file.data(), 1, file.size(), f);
        fclose(f);
    }
    return path;
}

class TestSound : public ::testing::Test {
protected:
    TestSound() : d(host) {
        d.Load(L"Pemblor.scenario");
        d.di->RegisterDeviceCallback(&CountEvents);
        d.Hook(L"sound output simulate");
        d.Hook(L"sound length hold");
        wave = WriteWave(L"device-test.wav");
    }
    ~TestSound() override { DeleteFileW(wave.c_str()); }

    // Every event raised so far has reached the callback.
    void Drain() {
        static uint32_t serial = 0;
        ++serial;
        d.Hook(L"event 99 " + std::to_wstring(serial));
        const ULONGLONG end = GetTickCount64() + 10000;
        while (g_LastMarker != serial && GetTickCount64() < end) {
            Sleep(10);
        }
        EXPECT_EQ(g_LastMarker, serial);
    }

    FakeHost host;
    Device d;
    std::wstring wave;
};

TEST_F(TestSound, EachChannelPlaysOnItsMaskBitWithOneEndEvent) {
    const uint32_t masks[][2] = {{0, 0x1},   {1, 0x2}, {2, 0x10},  {3, 0x20}, {4, 0x4},
                                 {5, 0x8},   {6, 0x200}, {7, 0x400}, {9, 0x1}};
    Drain();
    g_SoundsEnded = 0;
    int played = 0;
    for (const auto& [channel, mask] : masks) {
        ASSERT_TRUE(d.di->PlayTestSound(wave, channel)) << channel;
        ++played;
        // Serial, mask, the Speaker endpoint's id and the file's 10 ms.
        EXPECT_EQ(d.Reply(L"query sound"),
                  L"playing " + std::to_wstring(played) + L" " + std::to_wstring(mask) + L" 1 10 simulated");
    }
    EXPECT_TRUE(d.di->StopTestSound());
    EXPECT_TRUE(d.di->CloseTestSound());
    Drain();
    EXPECT_EQ(g_SoundsEnded, played); // each replaced sound and the stopped last one: one event each
}

TEST_F(TestSound, ABadWaveFileIsRefusedByTheLibrary) {
    std::wstring broken = TempFolder() + L"device-broken.wav";
    FILE* f = _wfopen(broken.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite("RIFF\x04\x00\x00\x00WAVE", 1, 12, f);
    fclose(f);
    Drain();
    g_SoundsEnded = 0;
    EXPECT_FALSE(d.di->PlayTestSound(broken, 0));
    EXPECT_FALSE(d.di->PlayTestSound(TempFolder() + L"no-such.wav", 0));
    Drain();
    EXPECT_EQ(g_SoundsEnded, 0);
    EXPECT_EQ(d.Reply(L"query sound"), L"idle");
    DeleteFileW(broken.c_str());

    // Without a current endpoint nothing is called.
    d.Load(L"NoDevice.scenario");
    const std::wstring calls = d.Reply(L"query calls PlayTestSound");
    EXPECT_FALSE(d.di->PlayTestSound(wave, 0));
    EXPECT_FALSE(d.di->StopTestSound());
    EXPECT_EQ(d.Reply(L"query calls PlayTestSound"), calls);
}

// ---- listen-to-device ------------------------------------------------------------------------

TEST(ListenToDevice, OnAndOffPerCaptureEndpoint) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    CDriverInstance& di = *d.di;
    struct Case {
        uint32_t type;
        const wchar_t* endpoint; // the input it acts on, or null
        uint32_t flag;
    } cases[] = {
        {EndpointType::MicIn, L"MicIn", 0},     {EndpointType::DesktopMic, L"MicIn", 0},
        {EndpointType::LineIn, L"LineIn", 1},   {EndpointType::Aux, L"Aux", 2},
        {EndpointType::StereoMix, nullptr, 0},  {EndpointType::Speaker, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(di.SetListenToDevice(c.type, 1), c.endpoint ? TRUE : FALSE);
        if (!c.endpoint) {
            continue;
        }
        EXPECT_EQ(d.Reply(std::wstring(L"query listen ") + c.endpoint), L"1");
        EXPECT_EQ(di.IsListenStopped(c.flag), 0u);
        // Enabling again stops and starts it again.
        EXPECT_TRUE(di.SetListenToDevice(c.type, 1));
        EXPECT_EQ(d.Reply(std::wstring(L"query listen ") + c.endpoint), L"1");
        EXPECT_TRUE(di.SetListenToDevice(c.type, 0));
        EXPECT_EQ(d.Reply(std::wstring(L"query listen ") + c.endpoint), L"0");
        EXPECT_EQ(di.IsListenStopped(c.flag), 1u);
    }
    // An input that cannot listen (unplugged) keeps its flag set.
    ASSERT_EQ(d.Hook(L"state LineIn unplugged"), 0);
    EXPECT_FALSE(di.SetListenToDevice(EndpointType::LineIn, 1));
    EXPECT_EQ(di.IsListenStopped(1), 1u);
    ASSERT_EQ(d.Hook(L"state LineIn active"), 0);

    // The settings: "AuxIn" names no endpoint type, so its setting is not applied.
    host.settings = {{L"MicInListenToDevice", 1}, {L"LineInListenToDevice", 1}, {L"AuxInListenToDevice", 1}};
    di.ApplyListenToDeviceSettings();
    EXPECT_EQ(d.Reply(L"query listen MicIn"), L"1");
    EXPECT_EQ(d.Reply(L"query listen LineIn"), L"1");
    EXPECT_EQ(d.Reply(L"query listen Aux"), L"0");
    di.StopAllListenToDevice(0);
    EXPECT_EQ(d.Reply(L"query listen MicIn"), L"0");
    EXPECT_EQ(d.Reply(L"query listen LineIn"), L"0");
    EXPECT_EQ(di.IsListenStopped(0) + di.IsListenStopped(1) + di.IsListenStopped(2), 3u);
}

TEST(ListenToDevice, StopAllWithoutInputsSetsEveryFlag) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    ASSERT_TRUE(d.di->SetListenToDevice(EndpointType::MicIn, 1));
    d.Load(L"NoDevice.scenario");
    EXPECT_EQ(d.di->IsListenStopped(0), 0u); // the flags outlive the list
    d.di->StopAllListenToDevice(1);
    EXPECT_EQ(d.di->IsListenStopped(0), 1u);
}

// ---- ASIO panel ------------------------------------------------------------------------------

// The files of from's subfolder sub (ending in a backslash), copied into the same subfolder of to.
void CopyFolderFiles(const std::wstring& from, const std::wstring& to, const std::wstring& sub) {
    for (size_t at = 0; (at = sub.find(L'\\', at)) != std::wstring::npos; ++at) {
        CreateDirectoryW((to + sub.substr(0, at)).c_str(), nullptr);
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((from + sub + L"*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            EXPECT_TRUE(CopyFileW((from + sub + found.cFileName).c_str(), (to + sub + found.cFileName).c_str(), FALSE));
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

// The staged install folder is shared by the test programs that run side by side: the section
// this test adds goes into an ASIO.ini of its own, beside its own copies of the libraries.
TEST(AsioPanel, TheGuidComesFromTheSectionOfTheDeviceIds) {
    const std::wstring install = TempFolder() + L"asio_install\\";
    CreateDirectoryW(install.c_str(), nullptr);
    CopyFolderFiles(InstallFolder(), install, L"Driver\\x64\\vista\\");
    CopyFolderFiles(InstallFolder(), install, L"Driver\\HIDDLL\\");
    const std::wstring ini = install + L"ASIO.ini";
    ASSERT_TRUE(CopyFileW((InstallFolder() + L"ASIO.ini").c_str(), ini.c_str(), FALSE));
    ASSERT_TRUE(WritePrivateProfileStringW(L"2E4A0999", L"GUID", L"not-a-guid", ini.c_str()));
    struct Case {
        const char* deviceId;
        const wchar_t* guid;
        int panelCalls;
    } cases[] = {
        {nullptr, L"5D3A8C21-7E4B-4F1A-9C2D-4B8E6F0A1D37", 1},                         // the default headset
        {"usb\\vid_2e4a&pid_0417&mi_00", L"5D3A8C21-7E4B-4F1A-9C2D-4B8E6F0A1D37", 1}, // lower-case ids
        {"usb\\vid_1234&pid_5678&mi_00", L"", 0},                                     // no such section
        {"usb\\vid_2e4a&mi_00", L"", 0},                                              // no product id
        {"usb\\vid_2e4a&pid_04g7&mi_00", L"", 0},                                     // not hexadecimal
        {"usb\\vid_2e4a&pid_", L"", 0},                                               // ends at the marker
        {"usb\\vid_2e4a&pid_0999", L"not-a-guid", 0},                                 // refused before use
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId ? c.deviceId : "default");
        FakeHost host;
        host.installFolder = install;
        Device d(host);
        d.Load(c.deviceId ? WriteScenario(L"asio.scenario",
                                          Endpoint("Spk", "Speaker", "render", "active",
                                                   std::string("Default = all\nDeviceID = ") + c.deviceId))
                          : L"Pemblor.scenario");
        EXPECT_EQ(d.di->AsioGuidText(), c.guid);
        d.di->ShowAsioPanel();
        EXPECT_EQ(d.Reply(L"query calls ShowAsioPanel"), std::to_wstring(c.panelCalls));
        if (!c.deviceId) {
            EXPECT_EQ(d.Reply(L"query asio"), L"1"); // the library knows the GUID and opened its panel
        }
    }
}

// ---- effect defaults -------------------------------------------------------------------------

std::vector<std::wstring> g_Calls;
IDriverInstance* g_Driver = nullptr;

void Record(const wchar_t* family, uint32_t type) {
    g_Calls.push_back(std::wstring(family) + L" " + std::to_wstring(type));
}

void VirtualDefaults(uint32_t type) {
    Record(L"Virtual", type);
}
void KaraokeDefaults(uint32_t type) {
    Record(L"Karaoke", type);
}
void SettingDefaults(uint32_t type) {
    Record(L"Setting", type);
}
void MicKaraokeDefaults(uint32_t type, uint32_t echo, uint32_t voice) {
    Record((L"MicKaraoke " + std::to_wstring(echo) + L" " + std::to_wstring(voice)).c_str(), type);
}
// A family routine as the pages write one: the defaults only where the gate control cannot be read.
void EqDefaults(uint32_t type) {
    Record(L"EQ", type);
    int32_t value = 0;
    void* pValue = &value;
    if (g_Driver->GetControlByType(type, L"Enable_EQ_GFX", &pValue, ValueType::Int, 4, nullptr, 0, 0, 1, 0) != 0) {
        const int32_t gain = 5;
        g_Driver->SetControlByType(type, L"EQ_Slider1", &gain, ValueType::Int0, 4, nullptr, 0, 0);
    }
}
void AecDefaults(uint32_t type) {
    Record(L"AEC", type);
}

const EffectDefaultsRow kTestRows[] = {
    {L"Virtual", EffectDefaultsRow::AnyEndpoint, &VirtualDefaults, nullptr},
    {L"Karaoke", EffectDefaultsRow::CaptureKaraoke, nullptr, &MicKaraokeDefaults},
    {L"Karaoke", EffectDefaultsRow::RenderOnly, &KaraokeDefaults, nullptr},
    {L"Setting", EffectDefaultsRow::AnyEndpoint, &SettingDefaults, nullptr},
    {L"EQ", EffectDefaultsRow::AnyEndpoint, &EqDefaults, nullptr},
    {L"DTSSS", EffectDefaultsRow::AnyEndpoint, nullptr, nullptr}, // a family without its routine yet
    {L"AEC", EffectDefaultsRow::AnyEndpoint, &AecDefaults, nullptr},
};

TEST(EffectDefaults, RoutinesRunInOrderPerEndpointWhereTheFeatureIsOffered) {
    FakeHost host;
    Device d(host);
    d.Load(L"Pemblor.scenario");
    g_Driver = d.di.get();
    ASSERT_EQ(d.Hook(L"fail read Enable_EQ_GFX Speaker"), 0);
    g_Calls.clear();
    d.di->RunEffectDefaults(kTestRows, sizeof kTestRows / sizeof kTestRows[0]);

    // Render endpoints in list order (the unplugged front headphones offer nothing), then capture.
    std::vector<std::wstring> expected;
    for (uint32_t type : {1, 7, 4, 9, 12, 13, 14}) {
        for (const wchar_t* family : {L"Virtual", L"Karaoke", L"EQ"}) {
            expected.push_back(std::wstring(family) + L" " + std::to_wstring(type));
        }
    }
    for (const wchar_t* call : {L"MicKaraoke 1 0 2", L"AEC 2", L"MicKaraoke 1 0 10", L"AEC 10", L"MicKaraoke 0 1 15",
                                L"AEC 15"}) {
        expected.push_back(call);
    }
    EXPECT_EQ(g_Calls, expected);
    // Only the endpoint whose gate could not be read got the default.
    EXPECT_EQ(d.Reply(L"get Speaker EQ_Slider1"), L"5");
    EXPECT_EQ(d.Reply(L"get HeadPhone EQ_Slider1"), L"0");
    EXPECT_TRUE(d.di->WaitForDirectXWorkers(10000));
    g_Driver = nullptr;
}

TEST(EffectDefaults, WithoutEndpointsTheWorkerStillReadsTheDirectXVersion) {
    FakeHost host;
    Device d(host);
    d.Load(L"NoDevice.scenario");
    g_Calls.clear();
    EXPECT_EQ(d.di->GetDirectXVersion(), L"");
    d.di->RunEffectDefaults(kTestRows, sizeof kTestRows / sizeof kTestRows[0]);
    EXPECT_TRUE(g_Calls.empty());
    ASSERT_TRUE(d.di->WaitForDirectXWorkers(10000));
    EXPECT_EQ(d.di->GetDirectXVersion(), L"DirectX 12");

    // The program's own pass runs the same way; its worker reads the version again.
    d.Load(L"Pemblor.scenario");
    ASSERT_EQ(d.Hook(L"fail read GetDirectXVer"), 0);
    d.di->InitEffectDefaults();
    ASSERT_TRUE(d.di->WaitForDirectXWorkers(10000));
    EXPECT_EQ(d.di->GetDirectXVersion(), L"DirectX 12"); // a failed read keeps the last text
}

} // namespace
