/*
 * Drives a CxSkinTextBox inside a test dialog and checks its text, caret, selection, clipboard
 * use, input method results and caret timer. Mouse input goes in through Send, keys and characters
 * through Filter or Type, and the remaining steps call the box directly. Results are read back
 * from the box's getters, from the events and caret ticks the handler records, and from the system
 * clipboard. The clipboard and the composition reader outlive a single test, so a test that
 * depends on them first puts them into the state it needs.
 */
#include "control_fixture.h"

#include "skin/SkinTextBox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using skin_test::ControlHost;

namespace {

// Adds box builders and clipboard helpers to ControlHost, which supplies the dialog, the handler
// and the input calls used below.
class TextBox : public ControlHost {
protected:
    // The default rectangle gives a 200 x 24 box at (10, 10), so a mouse message at (x, y) in the
    // dialog lands at (x - 10, y - 10) in the box. The coordinates in the tests rely on this.
    CxSkinTextBox* Make(const std::wstring& hint = L"", RECT r = {10, 10, 210, 34}) {
        auto* b = new CxSkinTextBox;
        b->SetName(L"t");
        b->SetLeft(r.left);
        b->SetTop(r.top);
        b->SetWidth(r.right - r.left);
        b->SetHeight(r.bottom - r.top);
        b->SetTextHorizontalAlignment(0);
        b->SetInputHintText(hint);
        b->SetParent(DialogObject());
        b->SetID(10002);
        EXPECT_TRUE(b->Create());
        return b;
    }
    // Focused as a click does it, with the caret at the end.
    CxSkinTextBox* MakeFocused(const std::wstring& text) {
        CxSkinTextBox* b = Make();
        b->SetText(text, FALSE);
        b->FocusIn(FALSE);
        b->SetCaretPos(b->GetLength());
        // SetCaretPos leaves the anchor where it was, so the anchor has to follow or the text
        // between them would count as selected.
        b->SetAnchorIndex(b->GetCaretIndex());
        return b;
    }
    void TearDown() override {
        // A test can end with Shift or Ctrl still simulated, so both are released here before the
        // next one starts.
        SetModifiers(false, false);
        ControlHost::TearDown();
    }
    // Returns void because ASSERT_TRUE needs it. A failed assertion leaves just this helper, and
    // the calling test goes on.
    static void PutClipboard(const std::wstring& text) {
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        // SetClipboardData requires movable memory, and the extra character holds the terminator
        // that CF_UNICODETEXT expects. Once the call succeeds the system owns the block, so it is
        // not freed here.
        HGLOBAL h = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        memcpy(::GlobalLock(h), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        ::GlobalUnlock(h);
        ::SetClipboardData(CF_UNICODETEXT, h);
        ::CloseClipboard();
    }
    // Gives an empty string both when the clipboard cannot be opened and when it holds no text.
    static std::wstring ReadClipboard() {
        std::wstring text;
        if (::OpenClipboard(nullptr)) {
            if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
                // The handle belongs to the clipboard, so the text is copied out before the
                // clipboard is closed.
                text = static_cast<const wchar_t*>(::GlobalLock(h));
                ::GlobalUnlock(h);
            }
            ::CloseClipboard();
        }
        return text;
    }
};

TEST_F(TextBox, SetTextKeepsTheBufferBelow65535AndTheModesCharacterSets) {
    CxSkinTextBox* b = Make();
    // One character too many refuses the whole text instead of cutting it: 65534 leaves the box
    // empty, while 65533 goes in. InsertChar can then add one more, up to 65534.
    b->SetText(std::wstring(65534, L'x'), FALSE);
    EXPECT_EQ(b->GetLength(), 0);
    b->SetText(std::wstring(65533, L'x'), FALSE);
    EXPECT_EQ(b->GetLength(), 65533);
    EXPECT_EQ(b->GetCapacity(), 65535);
    EXPECT_TRUE(b->InsertChar(0, L'y'));
    EXPECT_FALSE(b->InsertChar(0, L'y')); // the text never reaches 65535 characters
    EXPECT_EQ(b->GetLength(), 65534);

    // Number mode takes a minus sign and a point, natural mode takes digits alone. Leading zeros
    // as in 007 are kept in the box.
    const struct {
        BOOL number, natural;
        const wchar_t* text;
        bool accepted;
    } cases[] = {{TRUE, FALSE, L"-1.5", true}, {TRUE, FALSE, L"12a", false}, {FALSE, TRUE, L"-1", false},
                 {FALSE, TRUE, L"007", true}};
    for (const auto& c : cases) {
        CxSkinTextBox box;
        box.SetNumberOnly(c.number);
        box.SetNatural(c.natural);
        box.SetText(L"old", FALSE);
        box.SetText(c.text, FALSE);
        EXPECT_EQ(box.GetText(), c.accepted ? c.text : L"") << c.text; // "old" itself is refused in both modes
    }
    b->SetText(L"12345", FALSE);
    // Lowering the maximum does not shorten text that is already there.
    b->SetMaxLength(3);
    EXPECT_EQ(b->GetText(), L"12345");
}

TEST_F(TextBox, TheHintShowsInItalicUntilFocusAndComesBackWhenLeftEmpty) {
    CxSkinTextBox* b = Make(L"Name");
    // While the hint is shown GetText returns it like real text, so HasInputText is what tells the
    // two apart.
    EXPECT_EQ(b->GetText(), L"Name");
    EXPECT_TRUE(b->IsHintFontActive());
    EXPECT_FALSE(b->HasInputText());
    Send(WM_LBUTTONDOWN, MK_LBUTTON, 50, 20);
    Send(WM_LBUTTONUP, 0, 50, 20);
    EXPECT_TRUE(b->IsFocused());
    EXPECT_EQ(b->GetText(), L"");
    EXPECT_FALSE(b->IsHintFontActive());
    EXPECT_TRUE(b->IsCaretTimerRunning());
    dlg.SetFocusLayer(nullptr);
    EXPECT_FALSE(b->IsFocused());
    EXPECT_FALSE(b->IsCaretTimerRunning());
    EXPECT_EQ(b->GetText(), L"Name");
    // The reported text is the hint, not an empty string, so a listener cannot take it for typed
    // input.
    EXPECT_THAT(handler->events, testing::ElementsAre(L"killfocus t Name"));
    // Text equal to the hint is treated as the hint itself: it gets the hint font and does not
    // count as input.
    b->SetText(L"Name", TRUE); // a handler putting the hint back
    EXPECT_TRUE(b->IsHintFontActive());
    EXPECT_FALSE(b->HasInputText());
}

TEST_F(TextBox, TypingThroughTheDialogFilterHonoursModesAndMaximumLength) {
    CxSkinTextBox* b = MakeFocused(L"");
    Type(L"ab");
    EXPECT_EQ(b->GetText(), L"ab");
    Filter(WM_CHAR, 8); // backspace
    EXPECT_EQ(b->GetText(), L"a");
    // NUL, the other control characters (Ctrl+Backspace gives DEL) never enter the text.
    for (const wchar_t c : {0, 30, 31, 127, 0x85, 0x9F}) {
        // The filter reports these characters as handled although nothing is inserted.
        EXPECT_TRUE(Filter(WM_CHAR, c)) << int(c);
    }
    EXPECT_EQ(b->GetText(), L"a");
    EXPECT_EQ(b->GetCaretIndex(), 1);
    // The refused range ends at 0x9F, so an accented letter at 0xE9 is ordinary text.
    Type(L"\u00e9");
    EXPECT_EQ(b->GetText(), L"a\u00e9");

    b->SetText(L"", FALSE);
    b->SetNumberOnly(TRUE);
    EXPECT_TRUE(Filter(WM_CHAR, L'a')); // swallowed
    // Number mode checks single characters, not the form of the whole number, so repeated signs
    // and points get through.
    Type(L"-1.-.");
    EXPECT_EQ(b->GetText(), L"-1.-.");

    b->SetNumberOnly(FALSE);
    b->SetText(L"12345", FALSE);
    b->SetMaxLength(5);
    Filter(WM_CHAR, 1); // Ctrl+A
    EXPECT_TRUE(b->HasSelection());
    Type(L"9");
    EXPECT_EQ(b->GetText(), L"12345"); // the length before the selection goes counts
}

TEST_F(TextBox, ShiftArrowsSelectAndPlainKeysCollapse) {
    CxSkinTextBox* b = MakeFocused(L"hello");
    b->SetCaretPos(2);
    b->SetAnchorIndex(2);
    SetModifiers(true, false);
    // With Shift the anchor stays at 2 while the caret goes to 5 and then back to 4, so the
    // selection shrinks to 2..4.
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_END));
    EXPECT_EQ(b->GetAnchorIndex(), 2);
    EXPECT_EQ(b->GetCaretIndex(), 5);
    Filter(WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(b->GetCaretIndex(), 4);
    EXPECT_TRUE(b->HasSelection());
    SetModifiers(false, false);
    // A plain key brings the anchor along with the caret, which ends the selection.
    Filter(WM_KEYDOWN, VK_END);
    EXPECT_FALSE(b->HasSelection());
    SetModifiers(false, true);
    Filter(WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(b->GetCaretIndex(), 0); // Ctrl+Left: the start, no word steps
    Filter(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(b->GetCaretIndex(), 5);
    SetModifiers(false, false);
    Filter(WM_KEYDOWN, VK_HOME);
    Filter(WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(b->GetText(), L"ello");
}

TEST_F(TextBox, TheMouseSelectsByDraggingAndADoubleClickSelectsAll) {
    CxSkinTextBox* b = MakeFocused(L"abcdef");
    // GetCaretX answers in box coordinates, so the box's left edge of 10 is added for the dialog.
    const int x0 = 10 + b->GetCaretX(0);
    const int x3 = 10 + b->GetCaretX(3);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, x0, 20);
    Send(WM_MOUSEMOVE, MK_LBUTTON, x3, 20);
    Send(WM_LBUTTONUP, 0, x3, 20);
    EXPECT_EQ(b->GetAnchorIndex(), 0);
    EXPECT_EQ(b->GetCaretIndex(), 3);
    Send(WM_MOUSEMOVE, 0, 200, 20); // button up: no selecting
    EXPECT_EQ(b->GetCaretIndex(), 3);
    Send(WM_LBUTTONDBLCLK, MK_LBUTTON, x0, 20);
    EXPECT_EQ(b->GetAnchorIndex(), 0);
    EXPECT_EQ(b->GetCaretIndex(), 6);
}

TEST_F(TextBox, CutCopyAndPasteGoThroughTheRealClipboard) {
    CxSkinTextBox* b = MakeFocused(L"hello");
    // The characters are the codes that Ctrl+letter produces: 1 is Ctrl+A, 3 is Ctrl+C, 24 is
    // Ctrl+X and 22 is Ctrl+V.
    Filter(WM_CHAR, 1);
    Filter(WM_CHAR, 3);
    EXPECT_EQ(ReadClipboard(), L"hello");
    Filter(WM_CHAR, 24);
    EXPECT_EQ(b->GetText(), L"");
    // The cut left the box empty with its caret at 0. Two pastes of five characters each put the
    // caret at 10, so the second goes in behind the first.
    Filter(WM_CHAR, 22);
    Filter(WM_CHAR, 22);
    EXPECT_EQ(b->GetText(), L"hellohello");
    EXPECT_EQ(b->GetCaretIndex(), 10);
}

TEST_F(TextBox, PasteRefusesWhatBreaksTheBoxAndInsertsNothing) {
    CxSkinTextBox* b = MakeFocused(L"");
    // Quote, backslash, tab and control characters are refused even with both modes off. One
    // literal is split after \x01 because the b that follows is a hex digit and would otherwise be
    // read as part of the escape.
    const struct {
        BOOL number;
        BOOL natural;
        const wchar_t* clip;
        bool accepted;
    } cases[] = {{TRUE, FALSE, L"12a", false}, {TRUE, FALSE, L"-1.5", true}, {FALSE, TRUE, L"12", true},
                 {FALSE, TRUE, L"1.2", false}, {FALSE, FALSE, L"it's", false}, {FALSE, FALSE, L"a\\b", false},
                 {FALSE, FALSE, L"a\tb", false}, {FALSE, FALSE, L"a\x01" L"b", false},
                 {FALSE, FALSE, L"a\x7f", false}, {FALSE, FALSE, L"a\x1f", false},
                 {FALSE, FALSE, L"plain", true}};
    for (const auto& c : cases) {
        b->SetNumberOnly(c.number);
        b->SetNatural(c.natural);
        // Starting each row empty makes a partly inserted paste visible in the comparison below.
        b->SetText(L"", FALSE);
        PutClipboard(c.clip);
        EXPECT_EQ(b->Paste(), c.accepted ? TRUE : FALSE) << c.clip;
        EXPECT_EQ(b->GetText(), c.accepted ? c.clip : L"") << c.clip;
    }
    // Maximum length 5 with 12345: a paste fails also over a selection of four.
    b->SetNumberOnly(FALSE);
    b->SetNatural(FALSE);
    b->SetMaxLength(5);
    b->SetText(L"12345", FALSE);
    b->SetAnchorIndex(0);
    b->SetCaretPos(4);
    // Replacing 1234 by 9 would leave two characters, yet the paste is refused, because the five
    // present before the selection is removed are what counts.
    PutClipboard(L"9");
    EXPECT_FALSE(b->ExecuteEditCommand(L"TextBox_Paste"));
    EXPECT_EQ(b->GetText(), L"12345");
}

TEST_F(TextBox, ContextCommandsAndTheMenuRequest) {
    CxSkinTextBox* b = MakeFocused(L"abc");
    EXPECT_FALSE(b->HasSelection());
    EXPECT_FALSE(b->ExecuteEditCommand(L"TextBox_Copy"));
    EXPECT_FALSE(b->ExecuteEditCommand(L"TextBox_Cut"));
    EXPECT_TRUE(b->ExecuteEditCommand(L"TextBox_SelectAll"));
    EXPECT_TRUE(b->HasSelection());
    EXPECT_FALSE(b->ExecuteEditCommand(L"textbox_copy")); // exact names only
    EXPECT_TRUE(b->ExecuteEditCommand(L"TextBox_Copy"));
    EXPECT_EQ(ReadClipboard(), L"abc");
    EXPECT_TRUE(b->CanPaste());
    // Copy leaves the selection in place, so Delete still has the whole text to remove.
    EXPECT_TRUE(b->ExecuteEditCommand(L"TextBox_Delete"));
    EXPECT_EQ(b->GetText(), L"");
    // The right button asks for the menu at its point; the selection survives the menu's focus.
    b->SetText(L"xyz", FALSE);
    b->ExecuteEditCommand(L"TextBox_SelectAll");
    Send(WM_RBUTTONDOWN, MK_RBUTTON, 40, 15);
    Send(WM_RBUTTONUP, 0, 40, 15);
    EXPECT_THAT(handler->events, testing::ElementsAre(L"menu t"));
    // The click at (40, 15) in the dialog is (30, 5) in the box.
    EXPECT_EQ(b->GetMenuPoint().x, 30);
    EXPECT_EQ(b->GetMenuPoint().y, 5);
    Filter(WM_KEYDOWN, VK_APPS);
    // The menu key has no pointer position, so the middle of the 200 x 24 box is used: (100, 12).
    EXPECT_EQ(b->GetMenuPoint().x, 100);
    EXPECT_EQ(b->GetMenuPoint().y, 12);
    EXPECT_TRUE(b->HasSelection());
    // A closed clipboard-less state: nothing to paste.
    ::OpenClipboard(nullptr);
    ::EmptyClipboard();
    ::CloseClipboard();
    EXPECT_FALSE(b->CanPaste());
    EXPECT_FALSE(b->ExecuteEditCommand(L"TextBox_Paste"));
}

TEST_F(TextBox, EnterReportsTheContentWithLeadingZerosDroppedInNaturalMode) {
    CxSkinTextBox* b = MakeFocused(L"");
    b->SetNatural(TRUE);
    for (const wchar_t* text : {L"0070", L"0", L"00"}) {
        b->SetText(text, FALSE);
        EXPECT_TRUE(Filter(WM_KEYDOWN, VK_RETURN));
        // Zeros are dropped in the reported value alone; the box keeps what was entered. For 00
        // one zero remains, so the report is not empty.
        EXPECT_EQ(b->GetText(), text);
    }
    EXPECT_THAT(handler->events, testing::ElementsAre(L"changed t 70", L"changed t 0", L"changed t 0"));
}

TEST_F(TextBox, PasswordModeMeasuresAndDrawsMasksButAnswersTheRealText) {
    CxSkinTextBox* secret = MakeFocused(L"iii");
    secret->SetPassword(TRUE);
    // This box shows three real asterisks as a yardstick: the password box must place its caret at
    // the same x. The plain box proves that the letters themselves have another width.
    CxSkinTextBox* masks = Make(L"", {10, 50, 210, 74});
    masks->SetText(L"***", FALSE);
    CxSkinTextBox* plain = Make(L"", {10, 90, 210, 114});
    plain->SetText(L"iii", FALSE);
    EXPECT_EQ(secret->GetText(), L"iii");
    EXPECT_EQ(secret->GetCaretX(3), masks->GetCaretX(3));
    EXPECT_NE(secret->GetCaretX(3), plain->GetCaretX(3));
}

TEST_F(TextBox, ALongTextScrollsToKeepTheCaretVisible) {
    CxSkinTextBox* b = MakeFocused(std::wstring(80, L'W'));
    EXPECT_GT(b->GetScrollIndex(), 0);
    EXPECT_TRUE(b->IsOverflow());
    const RECT r = b->GetTextRect();
    // Subtracting the x of the first visible character turns the caret's place in the full text
    // into its place on screen.
    const int caret = b->GetCaretX(b->GetCaretIndex()) - b->GetCaretX(b->GetScrollIndex()) + r.left;
    EXPECT_LE(caret, r.right);
    // The lower bound catches scrolling too far: the caret has to stay within 20 pixels of the
    // right edge.
    EXPECT_GT(caret, r.right - 20);
    Filter(WM_KEYDOWN, VK_HOME);
    EXPECT_EQ(b->GetScrollIndex(), 0);
}

TEST_F(TextBox, ReadOnlySwallowsInputDrawsNoCaretAndRefusesPaste) {
    CxSkinTextBox* b = MakeFocused(L"abc");
    b->SetReadOnly(TRUE);
    // A read-only box still reports keys as handled, but its text does not change.
    EXPECT_TRUE(Filter(WM_CHAR, L'x'));
    EXPECT_TRUE(Filter(WM_KEYDOWN, VK_DELETE));
    Send(WM_LBUTTONDBLCLK, MK_LBUTTON, 30, 20);
    EXPECT_EQ(b->GetText(), L"abc");
    EXPECT_FALSE(b->HasSelection());
    PutClipboard(L"zz");
    EXPECT_FALSE(b->ExecuteEditCommand(L"TextBox_Paste"));
    EXPECT_EQ(b->GetText(), L"abc");
}

// FeedComposition has no parameter for test data, so its text comes from this global.
std::wstring g_composition = L"abcdefghij";
// Takes the place of the input method: copies at most the given number of bytes and reports how
// many were written. It adds no terminator, so the box has to go by the count.
BOOL FeedComposition(HWND, wchar_t* buffer, DWORD bytes, LONG* pBytes) {
    const std::wstring& result = g_composition;
    const DWORD n = std::min<DWORD>(bytes, static_cast<DWORD>(result.size() * sizeof(wchar_t)));
    memcpy(buffer, result.c_str(), n);
    *pBytes = static_cast<LONG>(n);
    return TRUE;
}

TEST_F(TextBox, AnInputMethodResultIsCutToTheMaximumLength) {
    CxSkinTextBox::SetCompositionReader(FeedComposition);
    CxSkinTextBox* b = MakeFocused(std::wstring(95, L'x'));
    EXPECT_TRUE(Filter(WM_IME_COMPOSITION, 0, GCS_RESULTSTR));
    // No maximum was set, so the box's own limit of 100 applies: 95 characters leave room for five
    // of the ten.
    EXPECT_EQ(b->GetText(), std::wstring(95, L'x') + L"abcde");
    EXPECT_EQ(b->GetCaretIndex(), 100);
    Filter(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(b->GetLength(), 100);
    EXPECT_EQ(b->GetCaretIndex(), 100);
    b->SetNumberOnly(TRUE);
    b->SetText(L"1", FALSE);
    // In number mode the letters are refused as a whole and the text stays 1.
    Filter(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
    EXPECT_EQ(b->GetText(), L"1");

    // A result with a control character in it enters nothing; a counted terminator is dropped,
    // and the caret moves by what was inserted.
    b->SetNumberOnly(FALSE);
    // The explicit lengths 5 and 3 keep the NUL characters in the strings. A NUL in the middle
    // refuses the result, one at the end is merely dropped.
    const struct {
        std::wstring result;
        const wchar_t* text;
    } cases[] = {{std::wstring(L"ab\0cd", 5), L"12"}, {L"a\x01", L"12"}, {L"a\x7f", L"12"},
                 {std::wstring(L"xy\0", 3), L"1xy2"}};
    for (const auto& c : cases) {
        g_composition = c.result;
        b->SetText(L"12", FALSE);
        b->SetCaretPos(1);
        b->SetAnchorIndex(1);
        Filter(WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
        EXPECT_EQ(b->GetText(), c.text);
        // The caret starts at 1 and moves by the growth over the two original characters: 1 + 4 -
        // 2 = 3 for 1xy2, and 1 + 2 - 2 = 1 when nothing was inserted.
        EXPECT_EQ(b->GetCaretIndex(), 1 + static_cast<int>(wcslen(c.text)) - 2);
    }
    // The global text and the static reader outlast this test, so both are put back.
    g_composition = L"abcdefghij";
    CxSkinTextBox::SetCompositionReader(nullptr);
}

TEST_F(TextBox, CaretAndAnchorStayWithinTheText) {
    CxSkinTextBox* b = MakeFocused(L"abc");
    b->SetCaretPos(500);
    EXPECT_EQ(b->GetCaretIndex(), 3);
    b->SetCaretPos(-4);
    EXPECT_EQ(b->GetCaretIndex(), 0);
    b->SetAnchorIndex(99);
    EXPECT_EQ(b->GetAnchorIndex(), 3);
    b->SetAnchorIndex(-1);
    EXPECT_EQ(b->GetAnchorIndex(), 0);
    // A selection that went past the end can no longer be copied or cut out of range.
    b->SetAnchorIndex(1);
    // The caret stops at 3, so the selection is 1..3 and the cut removes bc.
    b->SetCaretPos(40);
    Filter(WM_CHAR, 24); // Ctrl+X
    EXPECT_EQ(b->GetText(), L"a");
    EXPECT_EQ(b->GetCaretIndex(), 1);
}

TEST_F(TextBox, TheCaretBlinksThroughTicksHandledOnTheUiThread) {
    CxSkinTextBox* b = MakeFocused(L"abc");
    handler->pRedraw = b;
    ASSERT_TRUE(b->IsCaretTimerRunning());
    const UINT period = b->GetBlinkTime();
    bool sawOff = false, sawOn = false;
    // The result is not checked here, because the expectations below show which condition failed.
    // The conditional expression picks the flag to set, so both caret phases must be seen.
    skin_test::PumpUntil(period * 6 + 1000, [&] {
        (b->IsCaretPhaseOn() ? sawOn : sawOff) = true;
        return handler->caretTicks.size() >= 3 && sawOn && sawOff;
    });
    EXPECT_GE(handler->caretTicks.size(), 3u);
    EXPECT_TRUE(sawOff && sawOn);
    // The handler stores the thread id of each tick, which must be the thread that pumps messages
    // here.
    for (DWORD thread : handler->caretTicks) {
        EXPECT_EQ(thread, ::GetCurrentThreadId());
    }
    // Unfocused: the timer is stopped and no tick reaches the listener.
    dlg.SetFocusLayer(nullptr);
    const size_t ticks = handler->caretTicks.size();
    skin_test::PumpFor(period * 2);
    EXPECT_EQ(handler->caretTicks.size(), ticks);
}

TEST_F(TextBox, ADestroyedTextBoxGetsNoLateCaretTick) {
    CxSkinTextBox* b = MakeFocused(L"abc");
    const UINT period = b->GetBlinkTime();
    // Destroyed right after a tick was handled, with its timer running.
    ASSERT_TRUE(skin_test::PumpUntil(period * 4, [&] { return !handler->caretTicks.empty(); }));
    ASSERT_TRUE(b->IsCaretTimerRunning());
    delete b;
    MSG msg;
    // Ticks posted before the deletion may still be queued, so they are removed first and cannot
    // be mistaken for late ones.
    while (::PeekMessageW(&msg, dlg.m_hWnd, WM_TEXTBOX_CARET, WM_TEXTBOX_CARET, PM_REMOVE)) {
    }
    ::Sleep(period * 3);
    // Sleeping without pumping leaves a message posted in those three blink periods in the queue,
    // where this call would find it.
    EXPECT_FALSE(::PeekMessageW(&msg, dlg.m_hWnd, WM_TEXTBOX_CARET, WM_TEXTBOX_CARET, PM_REMOVE));
}

} // namespace
