// The skinned dialog base and the small dialogs run modally: a dialog without a usable
// document closes itself, child dialogs register with the main dialog, the message box's
// styles, the welcome and noise-cancelling prompts with their settings, and pictures of the
// three dialogs.
#include "ui_fixture.h"

#include "MessageBoxHandlers.h"
#include "SkinMessageBox.h"

#include <gmock/gmock.h>

#include <set>

using namespace shell_test;

namespace {

// Static initialisation registers the environment, so it is in place before the first test runs.
// The test framework takes ownership of the object, so nothing here deletes it.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// The three icons lie on the same spot, and so do BtnClose and BtnNo, so the box looks right only
// once the controls that do not fit its style are hidden. Message_Title and Message_Text have no
// Text of their own; the tests expect the caller's strings in them.
constexpr char kMessageBox[] = R"(<Window Name="DialogMessageBox" Width="360" Height="150" Background.Image="mb_back.png">
  <TextBlock Name="Message_Title" Left="14" Top="8" Width="300" Height="20" Foreground="#FFFFFFFF" FontSize="10" FontWeight="Bold"/>
  <Button Name="BtnWinClose" Left="330" Top="6" Width="20" Height="20" Image.Normal="mb_x.png"/>
  <Image Name="ConfirmIcon" Left="18" Top="48" Width="36" Height="36" Source="mb_info.png"/>
  <Image Name="WarningIcon" Left="18" Top="48" Width="36" Height="36" Source="mb_warn.png"/>
  <Image Name="ErrorIcon" Left="18" Top="48" Width="36" Height="36" Source="mb_error.png"/>
  <TextBlock Name="Message_Text" Left="66" Top="48" Width="280" Height="50" Foreground="#FF202020" FontSize="9" TextWrapping="Wrap"/>
  <Button Name="BtnClose" Left="270" Top="112" Width="76" Height="26" Image.Normal="mb_button.png" Text="OK" Foreground="#FFFFFFFF"/>
  <Button Name="BtnYes" Left="182" Top="112" Width="76" Height="26" Image.Normal="mb_button.png" Text="Yes" Foreground="#FFFFFFFF"/>
  <Button Name="BtnNo" Left="270" Top="112" Width="76" Height="26" Image.Normal="mb_button.png" Text="No" Foreground="#FFFFFFFF"/>
</Window>)";

// The welcome and prompt documents differ in their names and texts.
std::string PromptDocument(const std::string& name, const std::string& toggle, const std::string& text) {
    // The raw string is cut where name, text and toggle go in. They are inserted unescaped, so a
    // double quote in one of them would end its attribute early.
    return R"(<Window Name=")" + name + R"(" Width="360" Height="150" Background.Image="mb_back.png">
  <TextBlock Name="Title" Left="14" Top="8" Width="300" Height="20" Foreground="#FFFFFFFF" FontSize="10" FontWeight="Bold" Text="Telvo Audio Center"/>
  <TextBlock Name="Text" Left="18" Top="44" Width="320" Height="50" Foreground="#FF202020" FontSize="9" TextWrapping="Wrap" Text=")" +
           text + R"("/>
  <CheckBox Name=")" + toggle + R"(" Left="18" Top="116" Width="16" Height="16"
            Image.Uncheck.Normal="box_off.png" Image.Check.Normal="box_on.png"/>
  <TextBlock Name="ToggleLabel" Left="40" Top="114" Width="180" Height="20" Foreground="#FF202020" FontSize="9"
             Text.HorizontalAlignment="Left" Text="Don't show this again"/>
  <Button Name="BtnExit" Left="270" Top="112" Width="76" Height="26" Image.Normal="mb_button.png" Text="OK" Foreground="#FFFFFFFF"/>
</Window>)";
}

// A w x h PNG: a title band of bandHeight in band, the rest in body.
void WriteBandedPng(const std::wstring& path, int w, int h, int bandHeight, Gdiplus::ARGB band, Gdiplus::ARGB body) {
    Gdiplus::Bitmap bitmap(w, h, PixelFormat32bppARGB);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For mb_back.png, with a height of 150 and a band of 32, rows 0 to 31 get the band
            // colour and rows 32 to 149 the body colour.
            bitmap.SetPixel(x, y, Gdiplus::Color(y < bandHeight ? band : body));
        }
    }
    // Save needs the class id of an encoder; this is the one of the PNG encoder built into GDI+,
    // so the installed encoders need not be enumerated.
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    bitmap.Save(path.c_str(), &png, nullptr);
}

class Dialogs : public ShellUi {
protected:
    void SetUp() override {
        // The base fixture goes first, because the lines below already use its folder and its
        // Document function.
        ShellUi::SetUp();
        using skin_test::WritePng;
        // Each picture has the Width and Height of the element that uses it. The band of 32 rows
        // lies behind the title, which ends at row 28, and behind BtnWinClose, which ends at row
        // 26.
        WriteBandedPng(folder.Path(L"mb_back.png"), 360, 150, 32, 0xFF2B3A4A, 0xFFF2F2F2);
        WritePng(folder, L"mb_x.png", 20, 20, 0xFFC04040, 0xFFC04040);
        WritePng(folder, L"mb_info.png", 36, 36, 0xFF3070D0, 0xFF3070D0);
        WritePng(folder, L"mb_warn.png", 36, 36, 0xFFE0B020, 0xFFE0B020);
        WritePng(folder, L"mb_error.png", 36, 36, 0xFFD03030, 0xFFD03030);
        WritePng(folder, L"mb_button.png", 76, 26, 0xFF2F6FB0, 0xFF2F6FB0);
        WritePng(folder, L"box_off.png", 16, 16, 0xFFB0B0B0, 0xFFB0B0B0);
        WritePng(folder, L"box_on.png", 16, 16, 0xFF2F6FB0, 0xFF2F6FB0);
        // The tests open these documents by the same file names through folder.Path, so a name
        // changed here must be changed there too.
        Document(L"DialogMessageBox.dvl", kMessageBox);
        Document(L"Dialog_WelcomeMsg.dvl",
                 PromptDocument("Dialog_WelcomeMsg", "BtnDisableWelcomeMsg", "Welcome to Telvo Audio Center."));
        Document(L"Dialog_ENCPromptMsg.dvl",
                 PromptDocument("Dialog_ENCPromptMsg", "BtnDisableENCPromptMsg",
                                "Noise cancelling is on: the microphone filters the sound around you."));
    }
    // The visible ones of the dialog's named controls.
    static std::set<std::wstring> Visible(CUIDialog& dialog, std::initializer_list<const wchar_t*> names) {
        std::set<std::wstring> visible;
        for (const wchar_t* name : names) {
            // A name that is not found counts as not visible, so a mistyped name shows up as an
            // entry missing from the set and not as a crash.
            if (CxSkinCtrl* c = FindIn(&dialog, name); c != nullptr && c->IsVisible()) {
                visible.insert(name);
            }
        }
        return visible;
    }
    // The dialog that ShowSkinMessageBox runs: it is the main window's only window of its thread
    // that is a CUIDialog; found through the window under construction.
    static CUIDialog* OpenDialog() {
        // FromHandlePermanent gives null for a window without a lasting CWnd object, and
        // dynamic_cast passes null on, so the caller gets null whenever the active window is no
        // CUIDialog.
        return dynamic_cast<CUIDialog*>(CWnd::FromHandlePermanent(::GetActiveWindow()));
    }
};

TEST_F(Dialogs, ADialogWhoseDocumentIsMissingBrokenOrWithoutHandlerClosesItself) {
    // This document is well formed, but its root has a name for which the test expects no handler.
    // The one after it is cut off before its element is closed.
    Document(L"NoHandler.dvl", R"(<Window Name="NoSuchDialog" Width="100" Height="50"/>)");
    Document(L"Broken.dvl", R"(<Window Name="DialogMessageBox" Width="100")");
    // Missing.dvl is never written, so this case covers a path without a file.
    for (const wchar_t* name : {L"Missing.dvl", L"NoHandler.dvl", L"Broken.dvl"}) {
        SCOPED_TRACE(Narrow(name));
        CUIDialog dialog(IDD_UI_DIALOG, nullptr);
        dialog.m_strDocument = folder.Path(name);
        // Should it stay open, the check ends it with a result of its own.
        EXPECT_EQ(RunModal(dialog, [&] { dialog.EndDialog(77); }), IDCANCEL);
    }
}

// Plays the main dialog: log keeps the order of the calls and children the dialogs registered at
// the moment. A registration of the host itself is logged as "add self", so a failure tells the
// two mistakes apart.
class MainHost : public CUIDialog, public IChildDialogHost {
public:
    MainHost() : CUIDialog(IDD_UI_DIALOG, nullptr) {}
    void AddChildDialog(CUIDialog* p) override { log.push_back(p == this ? "add self" : "add"), children.insert(p); }
    void RemoveChildDialog(CUIDialog* p) override { log.push_back("remove"), children.erase(p); }
    std::vector<std::string> log;
    std::set<CUIDialog*> children;
};

TEST_F(Dialogs, DialogsRegisterWithTheMainDialogWhileOpenButTheMainDialogNotWithItself) {
    MainHost host;
    // The host must be the application's main window before it is created. Otherwise the empty log
    // checked below would only show that there was no main dialog to register with.
    theApp.m_pMainWnd = &host;
    ASSERT_TRUE(host.Create(IDD_UI_DIALOG, nullptr));
    EXPECT_TRUE(host.log.empty());

    CUIDialog dialog(IDD_MESSAGE_BOX, nullptr);
    dialog.m_strDocument = folder.Path(L"DialogMessageBox.dvl");
    std::set<CUIDialog*> whileOpen;
    EXPECT_EQ(RunModal(dialog,
                       [&] {
                           // The set is copied while the dialog is open, since by the time
                           // RunModal returns the dialog has taken itself out again.
                           whileOpen = host.children;
                           dialog.EndDialog(IDOK);
                       }),
              IDOK);
    EXPECT_EQ(whileOpen, std::set<CUIDialog*>{&dialog});
    EXPECT_THAT(host.log, testing::ElementsAre("add", "remove"));
    EXPECT_TRUE(host.children.empty());
    // The host lives on this test's stack, so the application's pointer to it is cleared before it
    // goes.
    theApp.m_pMainWnd = nullptr;
    host.DestroyWindow();
}

TEST_F(Dialogs, TheMessageBoxStyleChoosesIconAndButtonsAndTheButtonGivesTheResult) {
    const struct {
        // MB_OK is 0, so a type with nothing but an icon bit, and 0 itself, asks for the single
        // button BtnClose. The document has no question icon, so the row with MB_ICONQUESTION
        // expects no icon at all.
        int type;
        std::set<std::wstring> visible;
        const wchar_t* press;
        INT_PTR result;
        // Null where the case saves no picture.
        const wchar_t* picture;
    } cases[] = {
        {MB_ICONERROR, {L"ErrorIcon", L"BtnClose", L"BtnWinClose"}, L"BtnClose", IDOK, L"shell_message_box.png"},
        {MB_ICONERROR, {L"ErrorIcon", L"BtnClose", L"BtnWinClose"}, L"BtnWinClose", IDCANCEL, nullptr},
        {MB_YESNO, {L"BtnYes", L"BtnNo", L"BtnWinClose"}, L"BtnYes", IDYES, nullptr},
        {MB_YESNO, {L"BtnYes", L"BtnNo", L"BtnWinClose"}, L"BtnNo", IDNO, nullptr},
        {MB_YESNO | MB_ICONQUESTION, {L"BtnYes", L"BtnNo", L"BtnWinClose"}, L"BtnWinClose", IDCANCEL, nullptr},
        {MB_ICONWARNING, {L"WarningIcon", L"BtnClose", L"BtnWinClose"}, L"BtnClose", IDOK, nullptr},
        {MB_ICONINFORMATION | MB_YESNOCANCEL, {L"ConfirmIcon", L"BtnYes", L"BtnNo", L"BtnWinClose"}, L"BtnNo", IDNO,
         L"shell_message_box_yes_no.png"},
        {0, {L"BtnClose", L"BtnWinClose"}, L"BtnClose", IDOK, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Each box shows its own texts, not those of the one before.
        const std::wstring title = L"Title " + std::to_wstring(++n);
        const std::wstring text = L"Message number " + std::to_wstring(n) + L" of the test.";
        std::set<std::wstring> visible;
        std::wstring shownTitle, shownText;
        INT_PTR result = 0;
        CUIDialog* open = nullptr;
        // ShowSkinMessageBox returns only after the box has closed, so the checks have to run from
        // inside its message loop. This object carries them there, bound to the locals of the
        // current round.
        struct Step {
            std::function<void()> run;
        } step{[&] {
            open = OpenDialog();
            ASSERT_NE(open, nullptr);
            // Everything is read before the click further down, because the click may end the box
            // and take its controls with it.
            visible = Visible(*open, {L"ConfirmIcon", L"WarningIcon", L"ErrorIcon", L"BtnClose", L"BtnYes", L"BtnNo",
                                      L"BtnWinClose"});
            shownTitle = FindIn(open, L"Message_Title")->GetText();
            shownText = FindIn(open, L"Message_Text")->GetText();
            if (c.picture != nullptr) {
                // A CUIDialog is also a CWnd, which has an Invalidate of its own; the qualified
                // name picks the one of the layer.
                open->CLayerWnd::Invalidate(TRUE);
                SaveFrame(*open, c.picture);
            }
            ClickControl(*open, FindIn(open, c.press));
            // A button that fails to close the box must not leave the test hanging. The result 77
            // matches no expected one, so the case then fails at the comparison of results.
            if (open->IsWindowVisible()) {
                open->EndDialog(77);
            }
        }};
        // A timer callback is a plain function pointer, so its lambda can capture nothing. A
        // static variable can be reached without a capture.
        static Step* s_step = nullptr;
        s_step = &step;
        // The timer has no window; its tick is dispatched by whichever message loop runs on this
        // thread, here the one of the box, about 20 ms after the call.
        const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
            ::KillTimer(nullptr, id);
            // The pointer is cleared before the step runs, so a further tick arriving while the
            // step handles messages cannot start the checks a second time.
            if (s_step != nullptr) {
                Step* p = s_step;
                s_step = nullptr;
                p->run();
            }
        });
        result = ShowSkinMessageBox(nullptr, text, title, c.type);
        ::KillTimer(nullptr, timer);
        // If the box closed before the tick, the pointer is still set; it must not outlive step,
        // which ends with this round.
        s_step = nullptr;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(shownTitle, title);
        EXPECT_EQ(shownText, text);
    }
}

// Leading spaces and one sign are accepted: "  -16x" gives -16 and "+4" gives 4. Reading "0x24"
// stops at the x, after the zero, and a text that starts with no digits gives 0.
TEST(MessageType, TheStyleTextIsReadAsADecimalNumberUpToItsFirstOtherCharacter) {
    const struct {
        const wchar_t* text;
        int value;
    } cases[] = {{L"", 0}, {L"abc", 0}, {L"48", 48}, {L"  -16x", -16}, {L"+4", 4}, {L"0x24", 0}, {L"36 4", 36}};
    for (const auto& c : cases) {
        EXPECT_EQ(ParseMessageType(c.text), c.value) << Narrow(c.text);
    }
}

TEST_F(Dialogs, TheWelcomeAndPromptButtonsSwitchTheirSettingSaveAtOnceAndExitCloses) {
    const struct {
        const wchar_t* document;
        const wchar_t* toggle;
        // A pointer to member lets one loop body set and read a different flag of the same
        // settings object in each case.
        int CAppSetting::*field;
        const wchar_t* iniKey; // null: the flag is not kept in setting.ini
        const wchar_t* picture;
    } cases[] = {
        {L"Dialog_WelcomeMsg", L"BtnDisableWelcomeMsg", &CAppSetting::m_nWelcomeMsg, L"WelcomeMsg",
         L"shell_welcome.png"},
        {L"Dialog_ENCPromptMsg", L"BtnDisableENCPromptMsg", &CAppSetting::m_nENCPromptMsg, nullptr,
         L"shell_enc_prompt.png"},
    };
    const std::wstring ini = folder.Path(L"setting.ini");
    // The default of 7 is neither 0 nor 1, so a missing file or key cannot be mistaken for a saved
    // flag.
    auto iniValue = [&](const wchar_t* key) { return static_cast<int>(::GetPrivateProfileIntW(L"Setting", key, 7, ini.c_str())); };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.document));
        ::DeleteFileW(ini.c_str());
        CAppSetting& setting = *theApp.m_pSetting;
        // Starting at 1, the first click has to give 0 and the second 1 again.
        setting.*c.field = 1;
        CUIDialog dialog(IDD_UI_DIALOG, nullptr);
        dialog.m_strDocument = folder.Path(std::wstring(c.document) + L".dvl");
        std::vector<int> fields, saved;
        bool stayedOpen = false;
        const INT_PTR result = RunModal(dialog, [&] {
            CxSkinCtrl* toggle = FindIn(&dialog, c.toggle);
            for (int click = 0; click < 2; ++click) {
                ClickControl(dialog, toggle);
                fields.push_back(setting.*c.field);
                // For the prompt, whose flag has no key, WelcomeMsg is read instead. The file was
                // deleted at the start of the round, so reading 1 and not 7 shows that the click
                // saved the settings. The first case leaves that flag at 1.
                saved.push_back(iniValue(c.iniKey != nullptr ? c.iniKey : L"WelcomeMsg"));
                // Taken after the first click, the picture shows the switched state of the box.
                if (click == 0 && c.picture != nullptr) {
                    dialog.CLayerWnd::Invalidate(TRUE);
                    SaveFrame(dialog, c.picture);
                }
            }
            // Recorded before BtnExit is clicked, to show that the two clicks on the toggle did
            // not close the dialog.
            stayedOpen = dialog.IsWindowVisible() != FALSE;
            ClickControl(dialog, FindIn(&dialog, L"BtnExit"));
            if (dialog.IsWindowVisible()) {
                dialog.EndDialog(77);
            }
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(fields, (std::vector<int>{0, 1}));
        if (c.iniKey != nullptr) {
            EXPECT_EQ(saved, (std::vector<int>{0, 1}));
        } else {
            // The other settings were saved at each click; the prompt flag is no key of the file.
            EXPECT_EQ(saved, (std::vector<int>{1, 1}));
            EXPECT_EQ(iniValue(L"ENCPromptMsg"), 7);
        }
    }
}

} // namespace
