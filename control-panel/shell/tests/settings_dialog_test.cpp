// The settings dialog over the main dialog on the shipped skin and dictionaries: the
// transparency mapping, what OK, Apply and Cancel leave in the settings record and in
// setting.ini, the transparency put back by every way of closing, and a language change that
// reaches the dialog and the main window.
#include "main_dialog_fixture.h"

#include "MainHandler.h"
#include "SettingsDialog.h"

#include "skin/SkinComboBox.h"
#include "skin/SkinSlider.h"

#include <set>
#include <vector>

using namespace main_dialog_test;

namespace {

// GoogleTest takes ownership of the environment and runs its set-up before the first test and its
// tear-down after the last. Registering it from a namespace-scope initialiser gets that done
// before main starts the tests.
testing::Environment* const g_gdiplus = testing::AddGlobalTestEnvironment(new skin_test::GdiplusEnvironment);

// Apart from position 9, the table agrees with 70 * (10 - position) / 9 cut to an integer:
// position 8 gives 140 / 9 = 15 and position 0 gives 700 / 9 = 77. Position 9 gives 1 where that
// formula would give 7. The way back is not exact at two places: position 10 comes back as 9 and
// position 1 as 0, which is why the expected position has a column of its own.
TEST(TransparencyMapping, WholePositionsGiveTheTableAndBackAndHalfPositionsTruncate) {
    const struct {
        float position;
        int transparency; // while moving and on Apply
        int shownAgain;   // the position after a refresh with that value
    } cases[] = {
        {10, 0, 9}, {9, 1, 9}, {8, 15, 8}, {7, 23, 7}, {6, 31, 6}, {5, 38, 5},
        {4, 46, 4}, {3, 54, 3}, {2, 62, 2}, {1, 70, 0}, {0, 77, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(LiveTransparencyOfPosition(c.position), c.transparency);
        EXPECT_EQ(AppliedTransparencyOfPosition(c.position), c.transparency);
        EXPECT_EQ(PositionOfTransparency(c.transparency), c.shownAgain);
    }
    // Between whole positions the live value truncates the level, Apply the position.
    EXPECT_EQ(LiveTransparencyOfPosition(8.5f), 1);     // level 1.5: not above 1.1 as a whole
    // The live mapping keeps the fraction until the end, so 7.5 lands between the table's 15 and
    // 23. Apply cuts 7.5 to 7 first and so gives a table value. The two can therefore differ for
    // the same slider position.
    EXPECT_EQ(LiveTransparencyOfPosition(7.5f), 19);    // level 2.5: 175 / 9
    EXPECT_EQ(AppliedTransparencyOfPosition(7.5f), 23); // position 7
    // Outside the slider's range the value stays a percentage.
    EXPECT_EQ(LiveTransparencyOfPosition(12.0f), 0);
    // Position -20 would be level 30, far past 100 by the formula, so this pins the upper limit as
    // the line above pins the lower one at 0.
    EXPECT_EQ(AppliedTransparencyOfPosition(-20.0f), 100);
}

// Runs the settings dialog modally over a real main dialog. Each test passes Run a callback that
// works the controls while the dialog is open, then checks the settings record, setting.ini and
// the main window after it has closed. The starting values come from SetUp, and tests that expect
// 15, en-US or a welcome value of 1 rely on them.
class SettingsDialog : public MainDialog {
protected:
    // The texts and the record are put in place before Open, so the main dialog is created with
    // English texts and the known settings. A failed assertion here keeps the test body from
    // running, so tests may use dlg and main without checking them.
    void SetUp() override {
        MainDialog::SetUp();
        delete theApp.m_pLanguageText;
        // Cleared after the delete so that no dangling pointer is left while the dictionary is
        // loaded anew.
        theApp.m_pLanguageText = nullptr;
        ASSERT_TRUE(theApp.LoadLanguageResources(L"en-US"));
        theApp.m_pSetting->m_strLanguage = L"en-US";
        // 15 survives the mapping in both directions, so the slider opens exactly at 8 and a
        // restored opacity of 15 is easy to tell from the values the tests slide to.
        theApp.m_pSetting->m_nUITransparent = 15; // position 8
        theApp.m_pSetting->m_nWelcomeMsg = 1;
        attachHandler = false; // the program's main window handler
        Open();
        main = dynamic_cast<CMainHandler*>(dlg->GetMainHandler());
        ASSERT_NE(main, nullptr);
        // The device's name as the device list records it.
        ASSERT_FALSE(theApp.m_pSetting->m_strAudioDevice.empty());
        ::DeleteFileW(Ini().c_str());
    }

    // Built by plain joining, so the data folder has to end with its separator.
    std::wstring Ini() const { return theApp.m_strDataFolder + L"setting.ini"; }
    bool IniExists() const { return ::GetFileAttributesW(Ini().c_str()) != INVALID_FILE_ATTRIBUTES; }
    std::wstring IniValue(const wchar_t* key) const {
        wchar_t value[100] = {};
        ::GetPrivateProfileStringW(L"Setting", key, L"<none>", value, 100, Ini().c_str());
        return value;
    }

    // Runs the settings dialog (the shipped document unless another is given) over the main
    // dialog; whileOpen gets its handler.
    INT_PTR Run(const std::function<void(CUIDialog&, CAppSettingHandler&)>& whileOpen,
                const std::wstring& document = L"") {
        // The dialog lives on this frame, so the callback may still read its controls after
        // clicking OK or Cancel, but nothing may keep a pointer to them once Run has returned.
        CUIDialog dialog(IDD_UI_DIALOG, dlg.get());
        dialog.m_strDocument = document.empty() ? theApp.m_strSkinFolder + L"Dialog_AppSetting.dvl" : document;
        return shell_test::RunModal(dialog, [&] {
            auto* pHandler = dynamic_cast<CAppSettingHandler*>(dialog.FindHandler());
            ASSERT_NE(pHandler, nullptr);
            whileOpen(dialog, *pHandler);
            // A callback that leaves the dialog open, whether by design or because an assertion
            // returned early, must not leave the modal loop running. IDABORT differs from the IDOK
            // and IDCANCEL the tests expect, so an unintended way out shows in the result. The
            // handle is checked first because the callback may already have closed the window.
            if (dialog.m_hWnd != nullptr && dialog.IsWindowVisible()) {
                dialog.EndDialog(IDABORT);
            }
        });
    }
    static void Click(CUIDialog& dialog, const wchar_t* name) {
        shell_test::ClickControl(dialog, shell_test::FindIn(&dialog, name));
    }
    // The slider moved to a position, as the slider reports it.
    static void Slide(CUIDialog& dialog, CAppSettingHandler& handler, float position) {
        auto* pSlider = dynamic_cast<IxSkinSlider*>(shell_test::FindIn(&dialog, L"UITransparent"));
        ASSERT_NE(pSlider, nullptr);
        // Setting the value and telling the handler are two separate steps here: the control holds
        // the new position, and the direct call makes the handler act on it as it does during a
        // drag.
        pSlider->SetValue(position, TRUE);
        handler.OnSliderChanged(L"UITransparent", position, 1);
    }
    static float SliderPosition(CUIDialog& dialog) {
        auto* pSlider = dynamic_cast<IxSkinSlider*>(shell_test::FindIn(&dialog, L"UITransparent"));
        // -1 lies outside the slider's 0 to 10, so a missing slider cannot pass for a real
        // position.
        return pSlider != nullptr ? pSlider->GetPos() : -1.0f;
    }
    static IxSkinComboBox* Combo(CUIDialog& dialog, const wchar_t* name) {
        return dynamic_cast<IxSkinComboBox*>(shell_test::FindIn(&dialog, name));
    }
    // Chooses the language as the list reports a choice.
    static void ChooseLanguage(CUIDialog& dialog, CAppSettingHandler& handler, const std::wstring& code) {
        // Finds the entry by its language code rather than by its index or shown name, so the
        // tests do not depend on the order of the list. If the code is missing, FAIL records the
        // error but returns only from this helper; the calling callback carries on.
        IxSkinComboBox* pList = Combo(dialog, L"MultiLanguage");
        ASSERT_NE(pList, nullptr);
        for (int i = 0; i < pList->GetCount(); ++i) {
            if (pList->GetItemValue(i) == code) {
                pList->SetCurSel(i, TRUE);
                handler.OnComboSelChanged(L"MultiLanguage", i);
                return;
            }
        }
        FAIL() << "no item for " << shell_test::Narrow(code);
    }
    static std::wstring TextOf(CLayerWnd* pLayer, const wchar_t* name) {
        CxSkinCtrl* pCtrl = shell_test::FindIn(pLayer, name);
        // Returns a marker instead of failing on a null control, so the mismatch message itself
        // says that the control was not found.
        return pCtrl != nullptr ? pCtrl->GetText() : L"<missing>";
    }

    CMainHandler* main = nullptr;
};

TEST_F(SettingsDialog, OpensWithTheRecordsValuesAndOkWithoutChangesWritesNothing) {
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  // Apply stays disabled until something is changed; the cancel test checks that
                  // sliding enables it.
                  EXPECT_FALSE(shell_test::FindIn(&dialog, L"Apply")->IsEnabled(FALSE));
                  IxSkinComboBox* device = Combo(dialog, L"AudioDevice");
                  ASSERT_NE(device, nullptr);
                  ASSERT_EQ(device->GetCount(), 1);
                  std::wstring shown;
                  device->GetLBText(0, shown);
                  EXPECT_EQ(shown, theApp.m_pSetting->m_strAudioDevice);
                  EXPECT_EQ(device->GetItemValue(0), shown);
                  EXPECT_FALSE(shell_test::FindIn(&dialog, L"AudioDevice")->IsEnabled(FALSE));
                  EXPECT_FALSE(shell_test::FindIn(&dialog, L"Skin")->IsEnabled(FALSE));
                  // Every language with a name, each with its code, the one in effect selected.
                  IxSkinComboBox* languages = Combo(dialog, L"MultiLanguage");
                  ASSERT_NE(languages, nullptr);
                  // Counts the languages of the shipped dictionaries, so adding or removing one
                  // means changing this number, and perhaps the first entry checked below.
                  EXPECT_EQ(languages->GetCount(), 18);
                  EXPECT_EQ(languages->GetItemValue(languages->GetCurSel()), L"en-US");
                  EXPECT_EQ(languages->GetItemValue(0), L"da-DK");
                  EXPECT_FLOAT_EQ(SliderPosition(dialog), 8.0f);
                  EXPECT_EQ(handler.GetCommittedTransparency(), 15);
                  Click(dialog, L"OK");
              }),
              IDOK);
    // SetUp deleted the file, so its absence proves that OK without a change skips the save
    // altogether.
    EXPECT_FALSE(IniExists());
}

TEST_F(SettingsDialog, CancelPutsTheTransparencyBackAndWritesNothing) {
    // Both ways of closing must end alike. The second pass starts from what the first one left, so
    // it also depends on the record and the opacity really having been put back to 15.
    for (const wchar_t* closer : {L"Cancel", L"BtnWinClose"}) {
        SCOPED_TRACE(shell_test::Narrow(closer));
        EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                      Slide(dialog, handler, 3);
                      // The main window follows while the slider moves.
                      EXPECT_EQ(dlg->GetOpacity(), 54u);
                      // The live value goes into the shared settings record as well as to the
                      // window, so Cancel has to restore both.
                      EXPECT_EQ(theApp.m_pSetting->m_nUITransparent, 54);
                      EXPECT_TRUE(shell_test::FindIn(&dialog, L"Apply")->IsEnabled(FALSE));
                      // These two switches are only pending in the dialog: after the cancel the
                      // record must still hold 1 for both, although each was clicked.
                      Click(dialog, L"SystemTray");
                      Click(dialog, L"DisableWelcomeMsg");
                      Click(dialog, closer);
                  }),
                  IDCANCEL);
        EXPECT_EQ(dlg->GetOpacity(), 15u);
        EXPECT_EQ(theApp.m_pSetting->m_nUITransparent, 15);
        EXPECT_EQ(theApp.m_pSetting->m_nSystemTray, 1);
        EXPECT_EQ(theApp.m_pSetting->m_nWelcomeMsg, 1);
        EXPECT_FALSE(IniExists());
    }
}

TEST_F(SettingsDialog, TheMainDialogClosingItsChildrenPutsTheTransparencyBack) {
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  Slide(dialog, handler, 0);
                  EXPECT_EQ(dlg->GetOpacity(), 77u);
                  // Closes the dialog from outside, with no button of its own involved. The
                  // restore must therefore belong to closing itself and not to the Cancel click;
                  // otherwise the main window would stay at 77.
                  dlg->CloseChildDialogs();
              }),
              IDCANCEL);
    EXPECT_EQ(dlg->GetOpacity(), 15u);
    EXPECT_EQ(theApp.m_pSetting->m_nUITransparent, 15);
    EXPECT_FALSE(IniExists());
}

// Apply moves the point that Cancel returns to. Position 1 gives 70, which becomes the committed
// value; the later slide to 6 shows 31 live, and Cancel goes back to 70 rather than to the 15 the
// dialog opened with.
TEST_F(SettingsDialog, ApplyWritesAndCommitsThenCancelRestoresOnlyWhatCameAfter) {
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  Slide(dialog, handler, 1);
                  Click(dialog, L"SystemTray");
                  Click(dialog, L"DisableWelcomeMsg");
                  Click(dialog, L"Apply");
                  EXPECT_TRUE(dialog.IsWindowVisible());
                  EXPECT_FALSE(handler.IsChanged());
                  EXPECT_FALSE(shell_test::FindIn(&dialog, L"Apply")->IsEnabled(FALSE));
                  EXPECT_EQ(handler.GetCommittedTransparency(), 70);
                  // The file is read while the dialog is still open, so Apply has written it by
                  // itself, without waiting for OK.
                  EXPECT_EQ(IniValue(L"UITransparent"), L"70");
                  EXPECT_EQ(IniValue(L"SystemTray"), L"0");
                  EXPECT_EQ(IniValue(L"WelcomeMsg"), L"0");
                  EXPECT_EQ(IniValue(L"MultiLanguage"), L"en-US");
                  // The tray icon went with the setting.
                  EXPECT_EQ(g_Tray.Count(NIM_DELETE), 1u);
                  // Moved again after Apply, then cancelled: back to the applied value.
                  ::DeleteFileW(Ini().c_str());
                  // The file Apply wrote was removed just above, so if it exists after the cancel,
                  // the cancel wrote it.
                  Slide(dialog, handler, 6);
                  EXPECT_EQ(dlg->GetOpacity(), 31u);
                  Click(dialog, L"Cancel");
              }),
              IDCANCEL);
    EXPECT_EQ(dlg->GetOpacity(), 70u);
    EXPECT_EQ(theApp.m_pSetting->m_nUITransparent, 70);
    EXPECT_EQ(theApp.m_pSetting->m_nSystemTray, 0);
    EXPECT_FALSE(IniExists());
    // Opened again, position 1 shows as 0.
    Run([&](CUIDialog& dialog, CAppSettingHandler&) { EXPECT_FLOAT_EQ(SliderPosition(dialog), 0.0f); });
}

TEST_F(SettingsDialog, OkAfterAChangeSavesEvenWhenTheValuesEndAsTheyWere) {
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  // Toggled twice: changed stays set, the tray setting is passed on unchanged.
                  Click(dialog, L"SystemTray");
                  // The second click brings the switch back to 1, but the handler does not compare
                  // with the starting value: once touched, the dialog counts as changed and OK
                  // writes every setting.
                  Click(dialog, L"SystemTray");
                  Slide(dialog, handler, 10);
                  Click(dialog, L"OK");
              }),
              IDOK);
    EXPECT_EQ(IniValue(L"SystemTray"), L"1");
    EXPECT_EQ(IniValue(L"UITransparent"), L"0");
    EXPECT_EQ(IniValue(L"WelcomeMsg"), L"1");
    EXPECT_EQ(dlg->GetOpacity(), 0u);
    // The tray setting was saved as 1, the value it already had, so the icon must not be removed.
    EXPECT_EQ(g_Tray.Count(NIM_DELETE), 0u);
}

TEST_F(SettingsDialog, ALanguageChangeReloadsTheDialogAndTheMainWindowTexts) {
    ASSERT_EQ(TextOf(dlg.get(), L"LabelSpeaker"), L"Speakers");
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  ASSERT_EQ(TextOf(&dialog, L"MultiLanguageLabel"), L"Language");
                  // Choosing an entry only marks the choice. The new dictionary is loaded on
                  // Apply, and then the open dialog and the main window behind it are both
                  // retexted.
                  ChooseLanguage(dialog, handler, L"de-DE");
                  // Nothing happens before Apply.
                  EXPECT_EQ(TextOf(&dialog, L"MultiLanguageLabel"), L"Language");
                  Click(dialog, L"Apply");
                  EXPECT_EQ(TextOf(&dialog, L"MultiLanguageLabel"), L"Sprache");
                  EXPECT_EQ(TextOf(&dialog, L"Apply"), L"Übernehmen");
                  EXPECT_EQ(TextOf(dlg.get(), L"LabelSpeaker"), L"Lautsprecher");
                  EXPECT_EQ(handler.GetLanguage(), L"de-DE");
                  EXPECT_EQ(IniValue(L"MultiLanguage"), L"de-DE");
                  // The qualified call picks the layer window's own Invalidate, so the saved
                  // picture shows the new texts.
                  dialog.CLayerWnd::Invalidate(TRUE);
                  shell_test::SaveFrame(dialog, L"settings_dialog_de-DE.png");
                  // And back: every text finds its key again.
                  ChooseLanguage(dialog, handler, L"en-US");
                  // OK has to carry out the language change itself, since Apply is not clicked for
                  // the way back.
                  Click(dialog, L"OK");
              }),
              IDOK);
    EXPECT_EQ(TextOf(dlg.get(), L"LabelSpeaker"), L"Speakers");
    EXPECT_EQ(theApp.GetLanguageText(L"ml_Setting_Language"), L"Language");
    EXPECT_EQ(IniValue(L"MultiLanguage"), L"en-US");
    // The page shown was loaded again for the new texts.
    EXPECT_FALSE(main->GetCurrentPageName().empty());
}

// Pictures of the settings dialog and of the main window on a volume page in languages whose
// texts run long (German, Russian) or need their own script (Japanese, Arabic).
TEST_F(SettingsDialog, PicturesInLongAndNonLatinLanguages) {
    // Chosen before the loop because each language change reloads the current page; the check
    // inside the loop proves that the reload returns to this page and not to a default one.
    main->SwitchDevicePage(L"SpeakerVol", FALSE);
    ASSERT_EQ(main->GetCurrentPageName(), L"SpeakerVol");
    const struct {
        const wchar_t* code;
        const wchar_t* apply;   // the Apply button's text there
        const wchar_t* speaker; // the speaker tile's label
    } cases[] = {
        {L"de-DE", L"Übernehmen", L"Lautsprecher"},
        {L"ru-RU", L"Применить", L"Колонки"},
        {L"ja-JP", L"適用", L"スピーカー"},
        {L"ar-AE", L"تطبيق", L"السماعات"},
    };
    // The languages follow one another without going back to English, so each pass also tests a
    // change from the previous language, for example from Russian straight to Japanese.
    for (const auto& c : cases) {
        SCOPED_TRACE(shell_test::Narrow(c.code));
        EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                      ChooseLanguage(dialog, handler, c.code);
                      Click(dialog, L"Apply");
                      EXPECT_EQ(TextOf(&dialog, L"Apply"), c.apply);
                      dialog.CLayerWnd::Invalidate(TRUE);
                      shell_test::SaveFrame(dialog, std::wstring(L"settings_dialog_") + c.code + L".png");
                      Click(dialog, L"OK");
                  }),
                  IDOK);
        EXPECT_EQ(TextOf(dlg.get(), L"LabelSpeaker"), c.speaker);
        EXPECT_EQ(main->GetCurrentPageName(), L"SpeakerVol");
        // Lets the pending messages of the reload and repaint run first, so the picture does not
        // catch a half-updated window.
        skin_test::PumpMessages();
        shell_test::SaveFrame(*dlg, std::wstring(L"main_window_SpeakerVol_") + c.code + L".png");
    }
}

TEST_F(SettingsDialog, ChoosingTheLanguageInEffectChangesNoTextButStoresTheCode) {
    theApp.m_pSetting->m_strLanguage = L"de-DE"; // the record's code, texts still English
    EXPECT_EQ(Run([&](CUIDialog& dialog, CAppSettingHandler& handler) {
                  // The choice equals the code in the record, so no dictionary is loaded and the
                  // texts stay English. The choice still counts as a change, which is why OK
                  // writes de-DE to the file.
                  ChooseLanguage(dialog, handler, L"de-DE");
                  Click(dialog, L"OK");
                  EXPECT_EQ(TextOf(&dialog, L"MultiLanguageLabel"), L"Language");
              }),
              IDOK);
    EXPECT_EQ(IniValue(L"MultiLanguage"), L"de-DE");
    EXPECT_EQ(TextOf(dlg.get(), L"LabelSpeaker"), L"Speakers");
}

TEST_F(SettingsDialog, ADocumentWithoutTheLanguageListOrTrayButtonKeepsThoseSettings) {
    // Set away from its usual 1, so the 0 found in the file at the end can only have come from the
    // record.
    theApp.m_pSetting->m_nSystemTray = 0;
    // The slider keeps the range 0 to 10 that the transparency mapping works on. The language
    // list, the tray and welcome switches and the Apply button are all left out, so the handler
    // must cope without them and save the record's values in their place.
    const std::wstring document = data.Write(L"Dialog_AppSetting.dvl", R"(<Window Name="Dialog_AppSetting" Width="300" Height="120">
  <Slider Name="UITransparent" Left="20" Top="20" Width="200" Height="14" Minimum="0" Maximum="10"/>
  <Button Name="OK" Left="20" Top="70" Width="80" Height="26" Text="OK"/>
</Window>)");
    EXPECT_EQ(Run(
                  [&](CUIDialog& dialog, CAppSettingHandler& handler) {
                      Slide(dialog, handler, 5);
                      Click(dialog, L"OK");
                  },
                  document),
              IDOK);
    EXPECT_EQ(IniValue(L"UITransparent"), L"38");
    EXPECT_EQ(IniValue(L"MultiLanguage"), L"en-US");
    EXPECT_EQ(IniValue(L"SystemTray"), L"0");
    EXPECT_EQ(IniValue(L"WelcomeMsg"), L"1");
}

TEST_F(SettingsDialog, PictureOfTheDialogShowsEveryControl) {
    Run([&](CUIDialog& dialog, CAppSettingHandler&) {
        skin_test::PumpMessages();
        shell_test::SaveFrame(dialog, L"settings_dialog.png");
        const SIZE size = dialog.GetLayerSize();
        // The window as it was last composed.
        const std::vector<DWORD> pixels = dialog.GetWindowPixels();
        // The loops below index by row * width + column, which holds only if the buffer has
        // exactly one entry for each pixel of the layer.
        ASSERT_EQ(pixels.size(), static_cast<size_t>(size.cx) * static_cast<size_t>(size.cy));
        const wchar_t* const names[] = {L"TitleText", L"AudioDevice", L"Skin", L"MultiLanguage", L"SystemTray",
                                        L"DisableWelcomeMsg", L"UITransparent", L"Apply", L"OK", L"Cancel"};
        std::vector<RECT> rects;
        for (const wchar_t* name : names) {
            SCOPED_TRACE(shell_test::Narrow(name));
            CxSkinCtrl* pCtrl = shell_test::FindIn(&dialog, name);
            ASSERT_NE(pCtrl, nullptr);
            EXPECT_TRUE(pCtrl->IsVisible());
            RECT r{};
            pCtrl->GetRectInWindow(&r);
            // Keeps every later index inside the buffer and every area above zero; an empty
            // rectangle would pass the share check without anything drawn.
            ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= size.cx && r.bottom <= size.cy && r.left < r.right &&
                        r.top < r.bottom);
            // A failed assertion leaves the callback, so the loop ends with one rectangle for each
            // name in the same order, and rects[k] can be paired with names[k].
            rects.push_back(r);
        }
        // The same dialog with none of them: the background the controls are drawn on.
        for (const wchar_t* name : names) {
            shell_test::FindIn(&dialog, name)->SetVisible(FALSE, FALSE);
        }
        // The first picture is already copied, so the dialog can be composed again without the
        // controls and the two buffers compared pixel by pixel.
        dialog.CLayerWnd::Invalidate(TRUE);
        skin_test::PumpMessages();
        const std::vector<DWORD> bare = dialog.GetWindowPixels();
        ASSERT_EQ(bare.size(), pixels.size());
        // Every control draws its own look over the background: a good part of its rectangle
        // differs from the bare dialog.
        for (size_t k = 0; k < rects.size(); ++k) {
            SCOPED_TRACE(shell_test::Narrow(names[k]));
            const RECT& r = rects[k];
            size_t drawn = 0;
            for (LONG y = r.top; y < r.bottom; ++y) {
                for (LONG x = r.left; x < r.right; ++x) {
                    const size_t i = static_cast<size_t>(y) * size.cx + x;
                    drawn += pixels[i] != bare[i] ? 1 : 0;
                }
            }
            const size_t area = static_cast<size_t>(r.right - r.left) * static_cast<size_t>(r.bottom - r.top);
            // Asks for at least one pixel in fifty, without a division that would round. An 80 by
            // 26 button has 2080 pixels and needs 42 changed ones: 42 * 50 = 2100 is enough, 41 *
            // 50 = 2050 is not.
            EXPECT_GE(drawn * 50, area) << drawn << " of " << area << " pixels drawn";
        }
    });
}

} // namespace
