// comctl32 is not imported: the program starts without it, the first modal dialog shown loads it
// once idle, and the first tooltip control (a drop list's, when one opens earlier) loads it at
// once. Each test runs in a process of its own (a shard each): the load is once per process.
#include "afx_test_support.h"
#include "afx_test_ids.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

// GetModuleHandleW only looks among modules already loaded, so asking does not load the DLL
// itself.
bool CommonControlsLoaded() { return ::GetModuleHandleW(L"comctl32.dll") != nullptr; }

// The DLL names of a PE file's import table (lower case); empty when the file is no PE image.
std::vector<std::string> ImportedDlls(const std::wstring& path) {
    std::vector<char> bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        LARGE_INTEGER size{};
        // Sizes from 1 byte to just under 1 GiB are accepted, so the cast to DWORD for ReadFile
        // loses nothing.
        if (::GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 30)) {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD read = 0;
            // A short read counts as a failure; the emptied buffer then fails the first header
            // check and the result is an empty list.
            if (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size()) {
                bytes.clear();
            }
        }
        ::CloseHandle(file);
    }
    std::vector<std::string> names;
    // Every access to the file's bytes goes through this check. Comparing with the remainder
    // avoids overflow in offset + size: in a 100-byte file, at(96, 8) compares 8 with 4 and gives
    // null.
    const auto at = [&bytes](size_t offset, size_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset ? bytes.data() + offset : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0, sizeof(IMAGE_DOS_HEADER)));
    if (dos == nullptr || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return names;
    }
    // A negative e_lfanew turns into a huge offset in the cast, which the bounds check rejects.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(at(static_cast<size_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS64)));
    if (nt == nullptr || nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return names;
    }
    // The section table follows the optional header, whose length is taken from the file and not
    // from the structure's size.
    const size_t sectionsAt = static_cast<size_t>(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                              nt->FileHeader.SizeOfOptionalHeader;
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        at(sectionsAt, sizeof(IMAGE_SECTION_HEADER) * nt->FileHeader.NumberOfSections));
    if (sections == nullptr) {
        return names;
    }
    // Turns an address in the loaded image into an offset in the file. With a section at address
    // 0x1000 stored at file offset 0x400, 0x1234 becomes 0x634. An address in no section gives
    // SIZE_MAX, which the bounds check then turns into null.
    const auto offsetOf = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
                return rva - s.VirtualAddress + s.PointerToRawData;
            }
        }
        return SIZE_MAX;
    };
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The table has no count: it ends at an entry whose Name is zero. A missing table also stops
    // here, at the first null entry.
    for (size_t offset = offsetOf(imports.VirtualAddress);; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(offset, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (entry == nullptr || entry->Name == 0) {
            break;
        }
        // Only the first byte is checked here; the length limit below keeps the scan for the
        // terminator inside the buffer.
        const char* name = at(offsetOf(entry->Name), 1);
        if (name == nullptr) {
            break;
        }
        std::string dll(name, strnlen(name, static_cast<size_t>(bytes.data() + bytes.size() - name)));
        // Import names vary in case, and the test compares with lower-case text. The unsigned char
        // parameter matters because tolower is undefined for negative values other than EOF.
        std::transform(dll.begin(), dll.end(), dll.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names.push_back(dll);
    }
    return names;
}

// Notes whether the DLL is loaded at two moments, in OnInitDialog and when the window is shown,
// then polls with a timer until it is loaded. Both flags start true while the test expects false,
// so a handler that never ran makes it fail.
class CIdleProbe : public CDialog {
public:
    CIdleProbe() : CDialog(IDD_TEST_MAIN, nullptr) {}
    bool loadedAtInit = true;
    bool loadedWhenShown = true;
    int ticks = 0;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        loadedAtInit = CommonControlsLoaded();
        SetTimer(1, 10, nullptr);
        return TRUE;
    }

protected:
    afx_msg void OnShowWindow(BOOL bShow, UINT nStatus) {
        CDialog::OnShowWindow(bShow, nStatus);
        if (bShow) {
            loadedWhenShown = CommonControlsLoaded();
        }
    }
    afx_msg void OnTimer(UINT_PTR) {
        // Once the DLL is loaded the count stays as it is; otherwise the dialog gives up at tick
        // 200, so a DLL that never loads gives a failed test and not a hang.
        if (CommonControlsLoaded() || ++ticks >= 200) {
            KillTimer(1);
            EndDialog(IDOK);
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CIdleProbe, CDialog)
    ON_WM_SHOWWINDOW()
    ON_WM_TIMER()
END_MESSAGE_MAP()

TEST(CommonControls, TheFirstModalDialogLoadsThemOnceShownAndIdle) {
    // Stops the test at once, since a DLL already in the process would make the later checks
    // meaningless.
    ASSERT_FALSE(CommonControlsLoaded()) << "loaded before any window";
    CIdleProbe dialog;
    // OnTimer ends the dialog with IDOK whether or not the DLL came, so the last check below
    // decides.
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_FALSE(dialog.loadedAtInit);
    EXPECT_FALSE(dialog.loadedWhenShown);
    EXPECT_TRUE(CommonControlsLoaded()) << "not loaded when the dialog was idle (" << dialog.ticks << " ticks)";
}

TEST(CommonControls, TheFirstTooltipControlLoadsThemAtOnce) {
    ASSERT_FALSE(CommonControlsLoaded());
    CWnd owner;
    ASSERT_TRUE(afx_test::CreatePopup(owner));
    CToolTipCtrl tip;
    // No message loop runs in this test, so the load has to happen inside Create itself.
    ASSERT_TRUE(tip.Create(&owner));
    EXPECT_TRUE(CommonControlsLoaded());
    wchar_t cls[64] = {};
    ::GetClassNameW(tip.m_hWnd, cls, 64);
    // The class name shows that the window is a real tooltip control of the library.
    EXPECT_STREQ(cls, TOOLTIPS_CLASSW);
    EXPECT_TRUE(tip.AddTool(&owner, L"row", nullptr, 1));
    EXPECT_EQ(tip.GetToolCount(), 1);
    tip.DestroyWindow();
    owner.DestroyWindow();
}

TEST(CommonControls, NeitherTheProgramNorTheLayerImportsThem) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_FALSE(InstallFolder().empty()) << "TAC_STAGE_DIR is not set";
    // The name is appended directly, so InstallFolder must give a path that ends in a separator.
    const std::wstring program = InstallFolder() + L"TelvoAudioCenter.exe";
    // Checks two images: the running test program and the installed application.
    for (const std::wstring& image : {std::wstring(self), program}) {
        const std::vector<std::string> dlls = ImportedDlls(image);
        ASSERT_FALSE(dlls.empty()) << "no import table read from " << std::string(image.begin(), image.end());
        // Looking for a DLL that must be there proves the table was really read; without it, a
        // faulty parse could pass the comctl32 check below.
        EXPECT_NE(std::find(dlls.begin(), dlls.end(), "user32.dll"), dlls.end());
        EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "comctl32.dll"), dlls.end())
            << std::string(image.begin(), image.end()) << " imports comctl32";
    }
}

} // namespace
