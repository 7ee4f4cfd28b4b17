// The information dialog and its detail window on the shipped skin and the stand-in headset,
// under Wine: the version rows, the feature logos and their places, the module list read from
// "Information.info", its scrolling and rebuilding, the web link, and the dialogs it opens.
#include "InfoHandler.h"
#include "MinimalHandlers.h"

#include "controls/controls_fixture.h"
#include "panels_fixture.h"

#include "skin/SkinPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using panels_test::Narrow;
using shell_test::FindIn;

// The web link's shell call, recorded instead of made.
class RecordingInfoHandler : public CInfoHandler {
public:
    // Keeps a reference to the test's vector and makes no copy, so that vector must be alive
    // whenever a click can reach the link.
    explicit RecordingInfoHandler(std::vector<std::wstring>& opened)
        : CInfoHandler(InformationDialog), m_opened(opened) {}

protected:
    // Overrides the last step before the shell, so what arrives here has already passed the
    // handler's own check. A refused address shows as nothing added to the vector.
    void OpenWebAddress(const std::wstring& address) override { m_opened.push_back(address); }

private:
    std::vector<std::wstring>& m_opened;
};

// Holds at most one dialog at a time. A test first sets up the device, by Load or LoadDevice, then
// calls Open, and reads the controls by name through Find and the helpers built on it.
class InfoDialog : public panels_test::OnDevice {
protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the failure is
    // asked for here before anything else is set up on top of it.
    void SetUp() override {
        OnDevice::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        theApp.LoadLanguageResources(L"en-US");
        // The call is static and belongs to no dialog, so what it clears could otherwise carry
        // over from one test to the next. TearDown clears it again for the same reason.
        CInfoHandler::ClearShownLogos();
    }
    void TearDown() override {
        // The dialog goes first, while the device set up by the base class is still there for its
        // handler.
        Close();
        CInfoHandler::ClearShownLogos();
        OnDevice::TearDown();
    }

    // A headset with one render endpoint (speaker or another kind) and a microphone, offering
    // the named feature bits ("none" for none).
    void LoadDevice(const std::string& render, const std::string& renderFeatures,
                    const std::string& renderWord2, const std::string& micFeatures) {
        // The render argument sets the endpoint's Type alone; the section is named Out whatever
        // the kind. With "HeadPhone" the scenario therefore has no speaker at all. The first
        // feature word goes to Features0 and the second to Features2, and the microphone gets a
        // Features0 only.
        const std::string text =
            "[device]\nName = Logo Headset\n"
            "DeviceID = usb\\vid_2e4a&pid_0417&mi_00\\7&2f1c3a5b&0&0000\n"
            "[endpoint Out]\nId = 1\nType = " +
            render +
            "\nFlow = render\nState = active\nDefault = all\n"
            "Volume = 2 -96..0 0.75\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
            "Features0 = " +
            renderFeatures + "\nFeatures2 = " + renderWord2 +
            "\n[endpoint MicIn]\nId = 101\nType = MicIn\nFlow = capture\nState = active\n"
            "Default = all\nVolume = 2 -12..30 0.5\nFormats = 2 16 48000\nFormat = 2 16 48000\n"
            "Features0 = " +
            micFeatures + "\n";
        const std::wstring path = scenarios.Write(L"logos.scenario", text);
        std::wstring reply;
        // An assertion in this void helper ends the helper and not the calling test, which goes on
        // to its next statement with the failure recorded.
        ASSERT_EQ(Hook(L"load " + path), 0);
        Hook(L"query scenario", &reply);
        // A load that returned 0 is not enough: the scenario query is read back too, and its text
        // must not contain "error". A misspelt feature name is best looked for in this message.
        ASSERT_EQ(reply.find(L"error"), std::wstring::npos) << Narrow(reply);
        // The driver still holds the endpoints of the device before, so they are enumerated anew
        // first and the defaults are refreshed on the new list.
        driver->EnumerateEndpoints();
        driver->RefreshDefaultEndpoints();
    }

    // The skin document in a shown skinned dialog at (40, 40); its handler.
    CInfoHandler* Open(const std::wstring& document) {
        // Makes Open usable several times in one test, as the loops over cases do.
        Close();
        dialog = std::make_unique<CUIDialog>(IDD_UI_DIALOG, nullptr);
        // A backslash tells a full path from a document name. "DialogInfo" becomes the skin folder
        // plus "DialogInfo.dvl", while the path of a document written into a temporary folder is
        // taken as it stands.
        dialog->m_strDocument = document.find(L'\\') == std::wstring::npos
                                    ? theApp.m_strSkinFolder + document + L".dvl"
                                    : document;
        // The ASSERT macros need a void function, so the failure is added by hand and null
        // returned; callers assert on the result.
        if (!dialog->Create(IDD_UI_DIALOG, nullptr)) {
            ADD_FAILURE() << "no dialog";
            return nullptr;
        }
        ::SetWindowPos(dialog->m_hWnd, HWND_TOPMOST, 40, 40, 0, 0,
                       SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
        // Messages queued by creating and showing the window are handled before the caller looks
        // at the controls.
        skin_test::PumpMessages();
        // The result is also null when the document got a handler of another class, so the
        // callers' check for null covers the handler's type as well.
        return dynamic_cast<CInfoHandler*>(static_cast<CxSkinObject*>(dialog.get())->GetHandler());
    }
    void Close() {
        // Does nothing harmful without a dialog or with a window already destroyed, so Open and
        // TearDown call it without asking. The window is destroyed before its object, and the pump
        // then drains what the destruction left in the queue, so that it does not run into the
        // next dialog.
        if (dialog != nullptr && dialog->m_hWnd != nullptr) {
            dialog->DestroyWindow();
        }
        dialog.reset();
        skin_test::PumpMessages();
    }
    CxSkinCtrl* Find(const std::wstring& name) { return FindIn(dialog.get(), name); }
    std::wstring Text(const std::wstring& name) {
        CxSkinCtrl* pCtrl = Find(name);
        // A control that is not there reads as "(missing)", which keeps it apart from a control
        // whose text is empty.
        return pCtrl != nullptr ? pCtrl->GetText() : L"(missing)";
    }
    // Lists the logos in the order of kInfoLogos, not by their place on the canvas. Expected lists
    // have to be written in that table's order.
    std::vector<std::string> VisibleLogos() {
        std::vector<std::string> shown;
        for (const InfoLogo& logo : kInfoLogos) {
            if (CxSkinCtrl* pLogo = Find(logo.control); pLogo != nullptr && pLogo->IsVisible()) {
                shown.push_back(Narrow(logo.control));
            }
        }
        return shown;
    }
    POINT Pos(const std::wstring& name) {
        RECT r{};
        // A missing control leaves the rectangle zeroed and so reads as (0, 0), the same as one in
        // the top left corner.
        if (CxSkinCtrl* pCtrl = Find(name)) {
            pCtrl->GetRect(&r);
        }
        return POINT{r.left, r.top};
    }
    void Save(const std::wstring& name) {
        EXPECT_TRUE(controls_test::SaveFrame(*dialog, InstallFolder() + L"..\\" + name));
    }

    TempFolder scenarios;
    std::unique_ptr<CUIDialog> dialog;
};

// --- versions ------------------------------------------------------------------------------------

TEST_F(InfoDialog, VersionRowsComeFromTheDeviceAndTheDirectXVersionFromTheEffectDefaultsWorker) {
    Load(L"Pemblor");
    CInfoHandler* info = Open(L"DialogInfo");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetMode(), CInfoHandler::InformationDialog);
    EXPECT_EQ(Text(L"AudioCodec"), L"Telvo TLV417 USB Audio");
    EXPECT_EQ(Text(L"DriverVer"), L"6.0.1.8417");
    EXPECT_EQ(Text(L"FirmwareVer"), L"1.07");
    EXPECT_EQ(Text(L"CPLVer"), L"1.0.3.0");
    // No effect-defaults pass has read it yet.
    EXPECT_EQ(Text(L"DirectXVer"), L"");

    // Starts the work that finds the DirectX version. The wait of up to ten seconds must come
    // before Refresh, which puts the version into its row; without the wait the row could still be
    // empty.
    driver->InitEffectDefaults();
    ASSERT_TRUE(driver->WaitForDirectXWorkers(10000));
    info->Refresh();
    EXPECT_EQ(Text(L"DirectXVer"), L"DirectX 12");
    Save(L"info_dialog.png");
    // A failed read clears its row on the next refresh; the others stay.
    ASSERT_EQ(Hook(L"fail read GetDriverVer"), 0);
    info->Refresh();
    EXPECT_EQ(Text(L"DriverVer"), L"");
    EXPECT_EQ(Text(L"AudioCodec"), L"Telvo TLV417 USB Audio");
}

// --- logos ----------------------------------------------------------------------------------------

TEST_F(InfoDialog, EachFeatureBitShowsItsLogoAndWholeGroupsShowTheirGroupLogo) {
    const struct {
        const char* render;
        const char* features;
        const char* word2;
        const char* mic;
        std::vector<std::string> logos;
    } cases[] = {
        {"Speaker", "none", "none", "none", {}},
        {"Speaker", "EM", "none", "none", {"LogoVoskEM"}},
        // The speaker's kind decides; without a speaker the default render endpoint's does.
        {"HeadPhone", "EQ", "none", "none", {"LogoVoskEQ"}},
        // Pitch shifting also offers karaoke; the singing echo is the microphone's.
        {"Speaker", "PitchShifter SingingEcho", "none", "none", {"LogoSonqel", "LogoPitchShifting"}},
        {"Speaker", "none", "none", "SingingEcho", {"LogoSingingEcho"}},
        {"Speaker", "none", "none", "NoiseReduction AEC", {"LogoDrelmiNR", "LogoDrelmiAEC"}},
        {"Speaker", "none", "ASIO", "none", {"LogoPro"}},
        // Whole groups: the group logo alone; noise reduction is not part of its group.
        {"Speaker", "Virtual EM EQ Dorvex HQZ", "none", "none", {"LogoVosk"}},
        {"Speaker", "none", "none", "NoiseReduction AEC BeamForming ENC", {"LogoDrelmi", "LogoDrelmiNR"}},
        {"Speaker",
         "QuibGlintar QuibDynamicBass QuibSmartVolume QuibVoiceClarity Parolin",
         "none",
         "none",
         {"LogoOrvane", "LogoParolin"}},
        {"Speaker", "QuibSurroundHeadPhone QuibSurroundSpeakers Parolin", "none", "none", {"LogoSurround"}},
        {"Speaker", "PitchShifter VocalFading", "none", "SingingEcho", {"LogoSonqel"}},
        {"Speaker", "none", "none", "MagicVoice", {"LogoMagicVoice"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.render) + ": " + c.features + " / " + c.word2 + " / mic " + c.mic);
        // SetUp clears once per test, but this loop opens a dialog per case, so the logos of the
        // case before are cleared here each time.
        CInfoHandler::ClearShownLogos();
        LoadDevice(c.render, c.features, c.word2, c.mic);
        ASSERT_NE(Open(L"DialogInfo"), nullptr);
        EXPECT_EQ(VisibleLogos(), c.logos);
        // The legal notices belong to the ASIO feature of the default render endpoint.
        EXPECT_EQ(Find(L"BtnLegal")->IsVisible(), std::string(c.word2) == "ASIO");
    }
}

TEST_F(InfoDialog, LogosAreCentredInRowsOfFiveFromTheCanvasBottom) {
    // LogoCanvas is 432 x 110, each logo 84 x 30: pitch 86.
    LoadDevice("Speaker", "EM EQ Parolin", "none", "none");
    ASSERT_NE(Open(L"DialogInfo"), nullptr);
    // Three logos take 258 pixels of 432, which leaves 87 on the left: they stand at 87, 173 and
    // 259. A single row has its top at 110 - 30 = 80.
    const int x0 = (432 - 3 * 86) / 2;
    EXPECT_EQ(Pos(L"LogoVoskEM").x, x0);
    EXPECT_EQ(Pos(L"LogoVoskEQ").x, x0 + 86);
    EXPECT_EQ(Pos(L"LogoParolin").x, x0 + 2 * 86);
    for (const wchar_t* logo : {L"LogoVoskEM", L"LogoVoskEQ", L"LogoParolin"}) {
        EXPECT_EQ(Pos(logo).y, 110 - 30);
    }

    // Eleven: two full rows of five and the eleventh alone in the lowest row.
    CInfoHandler::ClearShownLogos();
    // The count adds up as four from the EM, EQ, Dorvex and HQZ bits, which without Virtual are
    // not the whole group, two from PitchShifter, two from the Quib bits, one from Parolin and two
    // from the microphone.
    LoadDevice("Speaker", "EM EQ Dorvex HQZ PitchShifter QuibGlintar QuibDynamicBass Parolin", "none",
               "NoiseReduction AEC");
    ASSERT_NE(Open(L"DialogInfo"), nullptr);
    const std::vector<std::string> logos = VisibleLogos();
    // Must be fatal: the row arithmetic below holds for exactly three rows.
    ASSERT_EQ(logos.size(), 11u);
    // A full row takes 430 pixels, so the left edge is 1.
    const int left = (432 - 5 * 86) / 2;
    // Logos 0 to 4 have their top at 20, 5 to 9 at 50, and logo 10 at 80. The last one stands at x
    // = 1, since a part-filled row under full ones starts at their left edge and is not centred by
    // itself. The loop also shows that places are given in the order of the logo table.
    for (size_t k = 0; k < logos.size(); ++k) {
        SCOPED_TRACE(logos[k]);
        const POINT p = Pos(std::wstring(logos[k].begin(), logos[k].end()));
        EXPECT_EQ(p.x, left + static_cast<int>(k % 5) * 86);
        EXPECT_EQ(p.y, 110 - static_cast<int>(3 - k / 5) * 30);
    }
    Save(L"info_dialog_logos.png");
}

// --- the web link and the dialogs it opens ---------------------------------------------------------

TEST_F(InfoDialog, TheWebLinkOpensOnlyHttpAndHttpsAddresses) {
    Load(L"Pemblor");
    std::vector<std::wstring> opened;
    // Has to be in place before Open, because the dialog gets its handler while it is created.
    services.makeHandler = [&](const std::wstring& name) -> IHandler* {
        return name == L"DialogInfo" ? new RecordingInfoHandler(opened) : nullptr;
    };
    CInfoHandler* info = Open(L"DialogInfo");
    ASSERT_NE(info, nullptr);
    CxSkinCtrl* link = Find(L"BtnUrl");
    ASSERT_NE(link, nullptr);
    // The skin's own address, through a real click.
    shell_test::ClickControl(*dialog, link);
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://www.telvo-audio.example/"}));
    // Drops the address from the real click, so the final comparison sees the tags of the loop
    // alone.
    opened.clear();
    // The scheme is matched without regard to case and the address is passed on unchanged. The
    // last tag starts with https but holds a quote and a blank, which could end the address and
    // add an argument to a command line; it is refused like the empty tag, the file address and
    // the plain path.
    for (const wchar_t* tag : {L"HTTP://example.org/a", L"", L"file:///C:/Windows/System32/calc.exe",
                               L"C:\\Windows\\System32\\calc.exe", L"https://example.org/\" -x"}) {
        link->SetTag(tag);
        // The click counts as handled for a refused address too, so the return value does not tell
        // whether anything was opened.
        EXPECT_TRUE(info->OnButtonClick(L"BtnUrl"));
    }
    EXPECT_EQ(opened, (std::vector<std::wstring>{L"HTTP://example.org/a"}));
}

// Notes the dialog that opens modally over the information dialog and closes it by a click on
// its button.
struct OpenedDialog {
    std::wstring document;
    std::wstring handlerType;
    // Stays false if the timer never finds a dialog, so a button that opens nothing cannot pass.
    bool stayedOpen = false;
};

TEST_F(InfoDialog, DetailAndLegalButtonsOpenTheirDocumentsModallyUntilClosed) {
    Load(L"Pemblor");
    CInfoHandler* info = Open(L"DialogInfo");
    ASSERT_NE(info, nullptr);
    const struct {
        const wchar_t* button;
        const wchar_t* document;
        const char* handler;
        const wchar_t* close;
    } cases[] = {
        {L"BtnLegal", L"DialogInfo_Legal.dvl", typeid(CLegalDialogHandler).name(), L"BtnClose"},
        {L"BtnDetail", L"DialogInfo_DetailWindow.dvl", typeid(CInfoHandler).name(), L"DetailWindowClose"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.button));
        // A lambda can become a timer procedure only if it captures nothing, so the callback
        // shares these statics with the test. They are initialised just once, which is why each
        // case assigns them again below.
        static OpenedDialog s_seen;
        static const wchar_t* s_close = nullptr;
        static HWND s_owner = nullptr;
        s_seen = OpenedDialog{};
        s_close = c.close;
        s_owner = dialog->m_hWnd;
        // OnButtonClick does not return until the opened dialog has closed, so the timer must be
        // running beforehand. It belongs to the thread and fires from the modal loop's own message
        // handling.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 30, [](HWND, UINT, UINT_PTR id, DWORD) {
            // FromHandlePermanent gives null for a window without a lasting C++ object and makes
            // no temporary one, so the cast is made on real dialogs only.
            auto* pOpen = dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
            // Until the new dialog is the active window, a tick finds the information dialog or
            // nothing and leaves the timer running for another try 30 ms later.
            if (pOpen == nullptr || pOpen->m_hWnd == s_owner) {
                return;
            }
            ::KillTimer(nullptr, id);
            // The timer is stopped by now; otherwise the pumping below could enter this callback a
            // second time.
            s_seen.document = pOpen->m_strDocument;
            IHandler* pHandler = static_cast<CxSkinObject*>(pOpen)->GetHandler();
            s_seen.handlerType = pHandler != nullptr ? std::wstring(L"") : L"none";
            if (pHandler != nullptr) {
                // Takes the type of the object itself, so a class derived from the expected one
                // would not match. Type names are plain characters here and are widened one by
                // one.
                const char* type = typeid(*pHandler).name();
                s_seen.handlerType.assign(type, type + strlen(type));
            }
            // A dialog without a handler would have posted its own cancel by now.
            skin_test::PumpMessages();
            s_seen.stayedOpen = pOpen->IsRunningModal() != FALSE;
            // Ends the modal loop, and with it the OnButtonClick call that the test is waiting in.
            shell_test::ClickControl(*pOpen, FindIn(pOpen, s_close));
        });
        // Blocks until the callback has closed the dialog. The KillTimer after it matters when no
        // dialog opened and the timer still runs.
        info->OnButtonClick(c.button);
        ::KillTimer(nullptr, timer);
        EXPECT_EQ(s_seen.document, theApp.m_strSkinFolder + c.document);
        EXPECT_EQ(Narrow(s_seen.handlerType), c.handler);
        EXPECT_TRUE(s_seen.stayedOpen);
        // Back from the modal loop: the information dialog is still there.
        EXPECT_TRUE(::IsWindow(dialog->m_hWnd));
    }
}

TEST_F(InfoDialog, CloseButtonsEndWithOneExitButtonsWithTwo) {
    Load(L"Pemblor");
    const struct {
        const wchar_t* document;
        const wchar_t* button;
        INT_PTR result;
    } cases[] = {
        {L"DialogInfo", L"BtnClose", 1},
        {L"DialogInfo", L"BtnExit", 2},
        {L"DialogInfo_DetailWindow", L"DetailWindowClose", 1},
        {L"DialogInfo_DetailWindow", L"DetailWindowExit", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.button));
        CUIDialog modal(IDD_UI_DIALOG, nullptr);
        modal.m_strDocument = theApp.m_strSkinFolder + c.document + L".dvl";
        // The steps run while the dialog is modal; the value compared below is what the dialog
        // ended with.
        const INT_PTR result = shell_test::RunModal(modal, [&] {
            CxSkinCtrl* pButton = FindIn(&modal, c.button);
            ASSERT_NE(pButton, nullptr);
            shell_test::ClickControl(modal, pButton);
            // 99 is none of the expected results, so a dead button gives a failed comparison
            // instead of a test that hangs.
            if (modal.IsRunningModal()) {
                modal.EndDialog(99); // the button did nothing
            }
        });
        EXPECT_EQ(result, c.result);
    }
}

// --- the detail window ------------------------------------------------------------------------------

class DetailWindow : public InfoDialog {
protected:
    void SetUp() override {
        InfoDialog::SetUp();
        // The handler reads Information.info from this folder, so each test works on its own file.
        // It must be set before Open, which already fills the list.
        theApp.m_strInstallFolder = install.Path();
    }
    // Texts of the list's rows, top to bottom: "name|version|date".
    std::vector<std::string> ListRows() {
        // Rebuilds the rows from what is visible, by position and not by the order of the
        // children. Hidden cells are left out.
        std::vector<std::pair<int, CxSkinCtrl*>> cells;
        CxSkinCtrl* pList = Find(L"PanelDetailList");
        for (int i = 0; pList != nullptr && i < pList->GetChildCount(); ++i) {
            if (auto* pCell = dynamic_cast<CxSkinCtrl*>(pList->GetChild(i));
                pCell != nullptr && pCell->IsVisible()) {
                RECT r{};
                pCell->GetRect(&r);
                // One number sorts by row and then by column: a cell at top 16, left 100 gives
                // 16100 and comes after the cell at top 0, left 200, which gives 200. This holds
                // while the left edges stay below 1000.
                cells.emplace_back(r.top * 1000 + r.left, pCell);
            }
        }
        std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> rows;
        // Stops before an incomplete last group, so the reads of i + 1 and i + 2 stay inside the
        // vector.
        for (size_t i = 0; i + 2 < cells.size(); i += 3) {
            rows.push_back(Narrow(cells[i].second->GetText()) + "|" + Narrow(cells[i + 1].second->GetText()) +
                           "|" + Narrow(cells[i + 2].second->GetText()));
        }
        // Left-over cells must not go unnoticed: seven cells give two rows and this marker.
        if (cells.size() % 3 != 0) {
            rows.push_back("(stray cells)");
        }
        return rows;
    }
    IxSkinPanel* List() { return dynamic_cast<IxSkinPanel*>(Find(L"PanelDetailList")); }
    BOOL Enabled(const wchar_t* name) { return Find(name)->IsEnabled(FALSE); }

    TempFolder install;
};

// The file holds the raw byte 0x80, and its character depends on the system's code page; under
// 1252 it is the euro sign. Converting it here keeps the expected name right on any system. The
// zeroed buffer supplies the terminator that the call does not write for a length of one.
std::string AnsiName() {
    // A byte outside ASCII, as the system's ANSI code page reads it.
    wchar_t wide[4] = {};
    ::MultiByteToWideChar(CP_ACP, 0, "\x80", 1, wide, 4);
    return "Caf" + Narrow(std::wstring(wide)) + ".dll";
}

TEST_F(DetailWindow, ModulesAreReadLineByLineAndIncompleteOrUnmarkedLinesAreDroppedWhole) {
    // Puts 300 characters after a complete entry. All three values of Long.dll lie within the
    // first 63 characters of its line, so the entry is kept, while the date of Cut.dll begins only
    // after 294 characters and that entry is lost.
    const std::string padding(300, 'x');
    // Kept are entries with leading blanks, extra blanks between attributes, a CRLF ending or no
    // line end at all. Dropped are a missing version or date, blanks around the equals sign, a
    // version standing before the module mark, and a date without its closing quote. A dropped
    // line must not disturb the one after it, as E.sys after Open.dll shows.
    install.Write(L"Information.info",
                  "<!-- modules -->\n"
                  "<Module Name=\"A.exe\" Version=\"1.0\" ModifiedDate=\"2026-01-01\"/>\n"
                  "<Module Name=\"NoVersion.dll\" ModifiedDate=\"2026-01-02\"/>\n"
                  "<Module Name=\"NoDate.dll\" Version=\"2.0\"/>\n"
                  "<Module Name = \"Spaced.dll\" Version=\"1\" ModifiedDate=\"x\"/>\n"
                  "Version=\"9\" <Module Name=\"Order.dll\" ModifiedDate=\"x\"/>\n"
                  "  <Module Name=\"B.dll\"   Version=\"2.1\"  ModifiedDate=\"2026-02-02\" />\r\n"
                  "<Module Name=\"Long.dll\" Version=\"3\" ModifiedDate=\"2026-03-03\"/>" +
                      padding +
                      "\n"
                      "<Module Name=\"Cut.dll\" Version=\"4\"" +
                      std::string(260, ' ') +
                      "ModifiedDate=\"2026-04-04\"/>\n"
                      "<Module Name=\"C.dll\" Version=\"5\" ModifiedDate=\"2026-05-05\"/>\n"
                      "<Module Name=\"Caf\x80.dll\" Version=\"6\" ModifiedDate=\"2026-06-06\"/>\n"
                      "<Module Name=\"Open.dll\" Version=\"7\" ModifiedDate=\"2026-07-07\n"
                      "<Module Name=\"E.sys\" Version=\"8\" ModifiedDate=\"2026-08-08\"/>\n"
                      "\n"
                      "<Module Name=\"D.ini\" Version=\"9\" ModifiedDate=\"2026-09-09\"/>");
    CInfoHandler* detail = Open(L"DialogInfo_DetailWindow");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->GetMode(), CInfoHandler::DetailWindow);
    const std::vector<std::string> expected = {
        "A.exe|1.0|2026-01-01",       "B.dll|2.1|2026-02-02", "Long.dll|3|2026-03-03", "C.dll|5|2026-05-05",
        AnsiName() + "|6|2026-06-06", "E.sys|8|2026-08-08",   "D.ini|9|2026-09-09",
    };
    EXPECT_EQ(ListRows(), expected);
    // Three strings per module, seven modules. A line dropped only in part would leave its name or
    // version here and shift the columns of the rows that follow.
    EXPECT_EQ(detail->GetModuleStrings().size(), 21u);
    // Seven rows of 15 pixels and a gap of one, less the visible 80.
    EXPECT_EQ(List()->GetScrollRange(TRUE), 16 * 7 - 80);
    EXPECT_FALSE(Enabled(L"ArrowUp"));
    EXPECT_TRUE(Enabled(L"ArrowDown"));
    Save(L"info_detail_window.png");
}

TEST_F(DetailWindow, ArrowsScrollAPageAndFollowTheListsEnds) {
    std::string lines;
    for (int i = 0; i < 12; ++i) {
        lines += "<Module Name=\"M" + std::to_string(i) + ".dll\" Version=\"1\" ModifiedDate=\"2026\"/>\n";
    }
    install.Write(L"Information.info", lines);
    CInfoHandler* detail = Open(L"DialogInfo_DetailWindow");
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(List()->GetScrollRange(TRUE), 16 * 12 - 80); // 112: one page and a part
    // A page is the visible 80 pixels. From 80 the next page would be 160 and stops at the end,
    // 112; back from there gives 32, and the last step stops at 0. The second click at the end
    // finds the arrow disabled and moves nothing.
    const struct {
        const wchar_t* arrow;
        int pos;
        BOOL up;
        BOOL down;
    } steps[] = {
        {L"ArrowDown", 80, TRUE, TRUE}, {L"ArrowDown", 112, TRUE, FALSE}, {L"ArrowDown", 112, TRUE, FALSE},
        {L"ArrowUp", 32, TRUE, TRUE},   {L"ArrowUp", 0, FALSE, TRUE},
    };
    // The steps build on each other, since the list keeps its position between them; their order
    // cannot be changed.
    for (const auto& s : steps) {
        SCOPED_TRACE(Narrow(s.arrow) + " to " + std::to_string(s.pos));
        shell_test::ClickControl(*dialog, Find(s.arrow));
        EXPECT_EQ(List()->GetScrollPos(TRUE), s.pos);
        EXPECT_EQ(Enabled(L"ArrowUp"), s.up);
        EXPECT_EQ(Enabled(L"ArrowDown"), s.down);
    }
}

TEST_F(DetailWindow, ASecondRefreshRebuildsTheListFromTheFile) {
    const std::string three = "<Module Name=\"A\" Version=\"1\" ModifiedDate=\"d1\"/>\n"
                              "<Module Name=\"B\" Version=\"2\" ModifiedDate=\"d2\"/>\n"
                              "<Module Name=\"C\" Version=\"3\" ModifiedDate=\"d3\"/>\n";
    std::string many = three;
    for (int i = 0; i < 6; ++i) {
        many += "<Module Name=\"X" + std::to_string(i) + "\" Version=\"9\" ModifiedDate=\"d\"/>\n";
    }
    install.Write(L"Information.info", many);
    CInfoHandler* detail = Open(L"DialogInfo_DetailWindow");
    ASSERT_NE(detail, nullptr);
    shell_test::ClickControl(*dialog, Find(L"ArrowDown"));
    // Nine rows give a range of 64, so one page of 80 ends at the bottom.
    ASSERT_EQ(List()->GetScrollPos(TRUE), 16 * 9 - 80);

    // The same file again: the same rows, at the position scrolled to.
    const std::vector<std::string> before = ListRows();
    detail->Refresh();
    EXPECT_EQ(ListRows(), before);
    // Still nine times three: the strings are replaced, and appending would have given 54.
    EXPECT_EQ(detail->GetModuleStrings().size(), 27u);
    EXPECT_EQ(List()->GetScrollPos(TRUE), 16 * 9 - 80);

    // A shorter file: its rows only, and no position past the new end.
    install.Write(L"Information.info", three);
    detail->Refresh();
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"A|1|d1", "B|2|d2", "C|3|d3"}));
    // Three rows need 48 pixels and fit into the visible 80. With no range left, the old position
    // of 64 has to fall back to 0, and both arrows have nowhere to go.
    EXPECT_EQ(List()->GetScrollRange(TRUE), 0);
    EXPECT_EQ(List()->GetScrollPos(TRUE), 0);
    EXPECT_FALSE(Enabled(L"ArrowUp"));
    EXPECT_FALSE(Enabled(L"ArrowDown"));

    // No file: no rows; the templates show the document's texts again.
    ::DeleteFileW(install.Path(L"Information.info").c_str());
    detail->Refresh();
    EXPECT_TRUE(detail->GetModuleStrings().empty());
    // The three template cells are still visible but their texts in the document are empty, which
    // ListRows joins into two bare bars. It is the template row, not a module.
    EXPECT_EQ(ListRows(), (std::vector<std::string>{"||"}));
}

TEST_F(DetailWindow, WithoutAllThreeTemplatesTheListIsHiddenAndTheArrowsDisabled) {
    // The file holds a valid module, so a hidden list below comes from the document and not from a
    // lack of data.
    install.Write(L"Information.info", "<Module Name=\"A\" Version=\"1\" ModifiedDate=\"d1\"/>\n");
    // The panel has the name and version templates but none for the date. Write returns the full
    // path, which Open takes as it is because of its backslashes.
    const std::wstring document = install.Write(
        L"Detail.dvl",
        R"(<Window Name="DialogInfo_DetailWindow" Width="300" Height="200">)"
        R"(<Panel Name="PanelDetailList" Left="0" Top="0" Width="300" Height="80">)"
        R"(<TextBlock Name="item" Left="0" Top="0" Width="100" Height="15" Text="name"/>)"
        R"(<TextBlock Name="itemVer" Left="100" Top="0" Width="100" Height="15" Text="ver"/></Panel>)"
        R"(<Button Name="ArrowUp" Left="0" Top="100" Width="50" Height="16"/>)"
        R"(<Button Name="ArrowDown" Left="60" Top="100" Width="50" Height="16"/></Window>)");
    CInfoHandler* detail = Open(document);
    ASSERT_NE(detail, nullptr);
    EXPECT_FALSE(Find(L"item")->IsVisible());
    EXPECT_FALSE(Find(L"itemVer")->IsVisible());
    // The document's own text is still there, so the module "A" was not written into the template
    // before it was hidden.
    EXPECT_EQ(Find(L"item")->GetText(), L"name");
    EXPECT_FALSE(Enabled(L"ArrowUp"));
    EXPECT_FALSE(Enabled(L"ArrowDown"));
}

} // namespace
