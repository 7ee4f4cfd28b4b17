/*
 * Tests how the configuration library wrapper builds its path, loads the DLL, binds its operations
 * and lets go of it again. Most tests bind a real DLL from a test install folder, then check the
 * wrapper's results and, through a control export of that DLL, which initialisation ran. Further
 * cases bind a build that lacks some operations and a folder that does not exist, where calls must
 * answer kMissing instead of crashing.
 */
#include "ConfigLibrary.h"
#include "StandInTesting.h"

#include <gtest/gtest.h>


namespace {

// Asks the loader for the path, so a test sees which file was really loaded and not which one was
// requested.
std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// Windows paths ignore case, so both sides are compared in lower case.
std::wstring Lower(std::wstring text) {
    for (auto& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

// The command goes to the loaded module itself, so the library must be bound first. The reply
// stays empty unless the command fills it.
std::wstring Hook(const CConfigLibrary& library, const std::wstring& command) {
    std::wstring reply;
    StandInCommand(library.Module(), "PemblorTestControl", command, &reply);
    return reply;
}

// Install folder of the library build without some operations (its DLL lies three levels down).
std::wstring PartialInstallFolder() {
    return WindowsPath(TAC_PARTIAL_LIBRARY_DIR) + L"\\..\\..\\..\\";
}

// Compares text only; neither folder has to exist.
TEST(ConfigLibraryPath, BuiltWithBackslashesFromTheVistaFlag) {
    EXPECT_EQ(CConfigLibrary::LibraryPath(L"C:\\Program Files\\Telvo\\", true),
              L"C:\\Program Files\\Telvo\\Driver\\x64\\vista\\Pemblor.dll");
    EXPECT_EQ(CConfigLibrary::LibraryPath(L"C:\\Program Files\\Telvo\\", false),
              L"C:\\Program Files\\Telvo\\Driver\\x64\\xp\\Pemblor.dll");
}

TEST(ConfigLibraryBinding, ChoosesTheFolderByTheVistaFlag) {
    for (bool vista : {true, false}) {
        CConfigLibrary library;
        ASSERT_TRUE(library.Bind(InstallFolder(), vista));
        std::wstring path = Lower(ModulePath(library.Module()));
        // Only the tail of the path is looked for, as the install folder differs between machines.
        EXPECT_NE(path.find(vista ? L"\\driver\\x64\\vista\\pemblor.dll" : L"\\driver\\x64\\xp\\pemblor.dll"),
                  std::wstring::npos)
            << path;
    }
}

TEST(ConfigLibraryBinding, BindsEveryOperationAndPrefersTheGuidInitialisation) {
    CConfigLibrary library;
    ASSERT_TRUE(library.Bind(InstallFolder(), true));
    const PemblorFunctions& fn = library.Functions();
    for (const void* op : {(void*)fn.PemblorInit, (void*)fn.PemblorInitWithGUID, (void*)fn.CreateDeviceList,
                           (void*)fn.GetDeviceCount, (void*)fn.GetDeviceById, (void*)fn.PropertyControl,
                           (void*)fn.RegisterCallbackFunction, (void*)fn.PlayTestSound, (void*)fn.StopTestSound,
                           (void*)fn.CloseTestSound, (void*)fn.ShowAsioPanel, (void*)fn.RunListen2Device,
                           (void*)fn.StopListen2Device, (void*)fn.PemblorUnInit}) {
        EXPECT_NE(op, nullptr);
    }
    // The two queries belong together: the first shows that the GUID initialisation ran, the
    // second that the plain one was not called as well.
    EXPECT_EQ(Hook(library, L"query init"), L"guid");
    EXPECT_EQ(Hook(library, L"query calls PemblorInit"), L"0");
    // Initialised with the driver's interface: the headset is found.
    EXPECT_EQ(library.CreateDeviceList(), 0);
    // Starts at 0, so a count above 0 can only have come from the library.
    uint32_t count = 0;
    EXPECT_EQ(library.GetDeviceCount(0, &count), 0);
    EXPECT_GT(count, 0u);
}

TEST(ConfigLibraryBinding, SurvivesALibraryWithoutSomeOperations) {
    CConfigLibrary library;
    ASSERT_TRUE(library.Bind(PartialInstallFolder(), true)) << PartialInstallFolder();
    const PemblorFunctions& fn = library.Functions();
    EXPECT_EQ(fn.PemblorInitWithGUID, nullptr);
    EXPECT_EQ(fn.PlayTestSound, nullptr);
    EXPECT_EQ(fn.ShowAsioPanel, nullptr);
    EXPECT_EQ(fn.RunListen2Device, nullptr);
    // Without the GUID operation the plain initialisation runs.
    EXPECT_EQ(Hook(library, L"query init"), L"plain");

    // The values do not matter for the next three calls, because those operations are absent and
    // the handle never reaches the library.
    EndpointHandle handle{1, 1, 0, 1};
    EXPECT_EQ(library.PlayTestSound(L"C:\\none.wav", 1, handle), CConfigLibrary::kMissing);
    EXPECT_EQ(library.ShowAsioPanel(GUID{}), CConfigLibrary::kMissing);
    EXPECT_EQ(library.RunListen2Device(handle), CConfigLibrary::kMissing);
    // The operations that are there still work.
    EXPECT_EQ(library.CreateDeviceList(), 0);
    // RunListen2Device is missing from this build while its counterpart is present, which shows
    // that each operation is bound on its own. The handle is an active capture endpoint.
    EXPECT_EQ(library.StopListen2Device(EndpointHandle{101, 2, 1, 1}), 0);
}

TEST(ConfigLibraryBinding, AMissingLibraryAnswersFailureEverywhere) {
    CConfigLibrary library;
    EXPECT_FALSE(library.Bind(L"C:\\no-such-folder\\", true));
    EXPECT_FALSE(library.IsLoaded());
    // Starts at 7 so that the check below can tell an untouched output from one set to 0.
    uint32_t count = 7;
    EndpointHandle handle{};
    void* value = nullptr;
    EXPECT_EQ(library.CreateDeviceList(), CConfigLibrary::kMissing);
    EXPECT_EQ(library.GetDeviceCount(0, &count), CConfigLibrary::kMissing);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(library.GetDeviceById(0, 0, &handle), CConfigLibrary::kMissing);
    EXPECT_EQ(library.PropertyControl(handle, L"MuteControl", &value, nullptr, false), CConfigLibrary::kMissing);
    EXPECT_EQ(library.RegisterCallbackFunction(nullptr, nullptr), CConfigLibrary::kMissing);
    EXPECT_EQ(library.StopTestSound(), CConfigLibrary::kMissing);
    EXPECT_EQ(library.CloseTestSound(), CConfigLibrary::kMissing);
    EXPECT_EQ(library.StopListen2Device(handle), CConfigLibrary::kMissing);
    // Unbinding a library that never loaded must be harmless; the test passes by returning from
    // it.
    library.Unbind(); // nothing to do
}

TEST(ConfigLibraryBinding, UnloadsAfterUnInit) {
    CConfigLibrary library;
    ASSERT_TRUE(library.Bind(InstallFolder(), true));
    // Read before Unbind, as the module handle is of no use afterwards.
    std::wstring path = ModulePath(library.Module());
    // Proves that the lookup finds the module while it is loaded; otherwise the null expected
    // later could just mean a wrong path.
    ASSERT_NE(GetModuleHandleW(path.c_str()), nullptr);
    library.Unbind();
    EXPECT_FALSE(library.IsLoaded());
    // The pointers must be gone with the module, or a later call would jump into unloaded code.
    EXPECT_EQ(library.Functions().PropertyControl, nullptr);
    // The library's own thread holds it loaded until PemblorUnInit ends it, so an unloaded
    // module shows both the UnInit and the FreeLibrary.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);

    // Binding again gives a working library.
    ASSERT_TRUE(library.Bind(InstallFolder(), true));
    // A working call shows that the second Bind initialised the library again and did not merely
    // load it.
    EXPECT_EQ(library.CreateDeviceList(), 0);
}

} // namespace
