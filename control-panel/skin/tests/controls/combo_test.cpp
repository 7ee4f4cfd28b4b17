// The combo box and its drop list: opening under the combo box, hover and choosing by click
// and by keys, closing by a key, by a click elsewhere and by focus loss, scrolling by wheel and
// scroll button, the list's size, the tooltip of a clipped row, and popups whose owner goes
// away while they are open.
#include "controls_fixture.h"

#include "skin/SkinButton.h"
#include "skin/SkinComboBox.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinDropList.h"
#include "skin/SkinSlider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace controls_test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The combo box sits at (10, 10) .. (130, 34) in the dialog: label at the left, a 20-pixel
// drop button at the right.
class ComboTest : public DialogTest {
protected:
    // The real cursor stays off the popups, so that no mouse move the system makes up moves
    // their highlight.
    void SetUp() override {
        DialogTest::SetUp();
        MoveCursorAway();
    }
    CxSkinComboBox* MakeCombo(const std::vector<std::wstring>& items, int maxHeight = 100) {
        auto* combo = new CxSkinComboBox;
        IxSkinComboBox* c = combo;
        c->SetLabelRect(4, 0, 90, 24);
        c->SetLabelTextColor(kWhite);
        c->SetDropButtonLeft(100);
        c->SetDropButtonTop(0);
        c->SetDropButtonWidth(20);
        c->SetDropButtonHeight(24);
        c->SetDropButtonNormalImage(Png(L"drop.png", kGreen, 20, 24));
        c->SetDropButtonSelectedImage(Png(L"dropsel.png", kYellow, 20, 24));
        c->SetItemHeight(20);
        c->SetDropListHeight(maxHeight);
        c->SetItemImage(0, Png(L"row.png", kGrey));
        c->SetItemImage(1, Png(L"hot.png", kBlue));
        c->SetItemTextColor(0, kWhite);
        for (const std::wstring& text : items) {
            c->AddString(text);
        }
        return Place(combo, L"Rate", RECT{10, 10, 130, 34});
    }
    // The combo box given scroll bar and scroll button images (8 pixels wide).
    void AddScrollImages(IxSkinComboBox* c) {
        c->SetScrollBkImage(Png(L"bar.png", kOrange, 8, 100));
        c->SetScrollThumbImage(Png(L"thumb.png", kCyan, 8, 10));
        for (BOOL top : {TRUE, FALSE}) {
            c->SetScrollButtonImage(Png(L"arrow.png", kMagenta, 8, 10), top, 0);
        }
    }
    // Ten rows of 20 pixels in a list of at most 100, with scroll bar and buttons.
    CxSkinComboBox* MakeScrollingCombo() {
        auto* combo = new CxSkinComboBox;
        AddScrollImages(combo);
        IxSkinComboBox* c = combo;
        c->SetItemHeight(20);
        c->SetDropListHeight(100);
        c->SetDropButtonLeft(100);
        c->SetDropButtonWidth(20);
        c->SetDropButtonHeight(24);
        for (int i = 0; i < 10; ++i) {
            c->AddString(L"Row " + std::to_wstring(i));
        }
        return Place(combo, L"Rate", RECT{10, 10, 130, 34});
    }
    static LRESULT SendTo(CWnd* wnd, UINT message, int x, int y, WPARAM wParam = 0) {
        return ::SendMessageW(wnd->m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    // A key as the message loop delivers it: through the windows' message filters.
    static void PressKey(CWnd* wnd, UINT vk) {
        ::PostMessageW(wnd->m_hWnd, WM_KEYDOWN, vk, 1);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
    }
    // Pixels of the label area that are not the dialog's black.
    int LabelInk() {
        dlg.CLayerDialog::InvalidateRect(nullptr, TRUE);
        int ink = 0;
        for (int y = 10; y < 34; ++y) {
            for (int x = 14; x < 104; ++x) {
                ink += skin_test::PixelAt(dlg, x, y) != static_cast<DWORD>(kBlack) ? 1 : 0;
            }
        }
        return ink;
    }
    void MoveCursorAway() { ::SetCursorPos(5, 5); }
};

TEST_F(ComboTest, AClickOpensTheListUnderTheComboBoxWhereHoverAndAClickChooseARow) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B", L"C"});
    CxSkinDropList* list = combo->GetDropList();
    EXPECT_EQ(LabelInk(), 0);

    Click(20, 20);  // on the label
    ASSERT_NE(list->m_hWnd, nullptr);
    ASSERT_TRUE(list->IsWindowVisible());
    EXPECT_TRUE(combo->GetDropButton()->GetChecked());
    RECT r{};
    ::GetWindowRect(list->m_hWnd, &r);
    const POINT corner = OnScreen(10, 34);
    EXPECT_EQ(r.left, corner.x);
    EXPECT_EQ(r.top, corner.y);
    EXPECT_EQ(r.right - r.left, 120);  // the combo box's width
    EXPECT_EQ(r.bottom - r.top, 60);   // three rows under the maximum of 100

    // Hot tracking: the row under the pointer gets the selected row image.
    SendTo(list, WM_MOUSEMOVE, 60, 30);
    EXPECT_EQ(list->GetHotIndex(), 1);
    list->CLayerDialog::InvalidateRect(nullptr, TRUE);
    EXPECT_EQ(skin_test::PixelAt(*list, 110, 30), static_cast<DWORD>(kBlue));
    EXPECT_EQ(skin_test::PixelAt(*list, 110, 10), static_cast<DWORD>(kGrey));

    SendTo(list, WM_LBUTTONDOWN, 60, 30, MK_LBUTTON);
    SendTo(list, WM_LBUTTONUP, 60, 30);
    EXPECT_FALSE(list->IsWindowVisible());
    EXPECT_THAT(log, ElementsAre("combo Rate 1"));
    EXPECT_EQ(combo->GetLabelText(), L"B");
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_FALSE(combo->GetDropButton()->GetChecked());
    EXPECT_GT(LabelInk(), 0);  // the chosen text is drawn in the label
}

TEST_F(ComboTest, ArrowKeysMoveTheHighlightAndAnyOtherKeyClosesWithoutAChoice) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B", L"C"});
    combo->SetCurSel(0, FALSE);
    CxSkinDropList* list = combo->GetDropList();
    for (UINT key : {static_cast<UINT>(VK_ESCAPE), static_cast<UINT>('K')}) {
        SCOPED_TRACE(key);
        Click(20, 20);
        ASSERT_TRUE(list->IsWindowVisible());
        EXPECT_EQ(list->GetHotIndex(), 0);
        PressKey(list, VK_UP);  // at the first row: nothing
        EXPECT_EQ(list->GetHotIndex(), 0);
        for (int i = 0; i < 3; ++i) {
            PressKey(list, VK_DOWN);  // the third stops at the last row
        }
        EXPECT_EQ(list->GetHotIndex(), 2);
        PressKey(list, key);
        EXPECT_FALSE(list->IsWindowVisible());
        EXPECT_EQ(list->GetPressedIndex(), -2);
        EXPECT_EQ(combo->GetCurSel(), 0);
        EXPECT_FALSE(combo->GetDropButton()->GetChecked());
    }
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ComboTest, FocusLossClosesTheListAndAClickOnTheComboBoxThatCausedItDoesNotReopenIt) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B"});
    CxSkinDropList* list = combo->GetDropList();

    // Elsewhere: closed, nothing reported, the next click opens again.
    MoveCursorAway();
    Click(20, 20);
    ASSERT_TRUE(list->IsWindowVisible());
    ::SetFocus(dlg.m_hWnd);
    EXPECT_FALSE(list->IsWindowVisible());
    EXPECT_FALSE(combo->IsClosedByClick());
    EXPECT_FALSE(combo->GetDropButton()->GetChecked());

    // On the label or on the drop button: the focus goes first, then the click arrives.
    for (POINT pt : {POINT{20, 20}, POINT{120, 20}}) {
        SCOPED_TRACE(pt.x);
        Click(20, 20);
        ASSERT_TRUE(list->IsWindowVisible());
        const POINT screen = OnScreen(pt.x, pt.y);
        ::SetCursorPos(screen.x, screen.y);
        ::SetFocus(dlg.m_hWnd);
        EXPECT_FALSE(list->IsWindowVisible());
        EXPECT_TRUE(combo->IsClosedByClick());
        Click(pt.x, pt.y);
        EXPECT_FALSE(list->IsWindowVisible());
        EXPECT_FALSE(combo->IsClosedByClick());
        MoveCursorAway();
    }
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ComboTest, AListTallerThanItsMaximumScrollsTheSelectionIntoViewAndByWheelAndButtonOneRowAtATime) {
    struct Case {
        int selected;
        int offset;
    };
    for (const Case& c : {Case{4, 0}, Case{7, 60}}) {
        SCOPED_TRACE(c.selected);
        dlg.DestroyChildren();
        CxSkinComboBox* placed = MakeScrollingCombo();
        placed->SetCurSel(c.selected, FALSE);
        CxSkinDropList* list = placed->GetDropList();
        Click(20, 20);
        ASSERT_TRUE(list->IsWindowVisible());
        RECT r{};
        ::GetWindowRect(list->m_hWnd, &r);
        EXPECT_EQ(r.bottom - r.top, 100);
        EXPECT_EQ(list->GetItemsRect().right, 120 - 8);  // the scroll bar's strip
        CxSkinSlider* bar = list->GetScrollBar();
        ASSERT_TRUE(bar->IsCreated());
        EXPECT_EQ(bar->GetMaximum(), 100);
        EXPECT_EQ(list->GetScrollOffset(), c.offset);
        EXPECT_FLOAT_EQ(bar->GetPos(), static_cast<float>(100 - c.offset));

        // One row per notch, however large the delta, and no further than the ends.
        for (int notch = 1; notch <= 6; ++notch) {
            SendTo(list, WM_MOUSEWHEEL, r.left + 5, r.top + 5, MAKEWPARAM(0, -360));
            EXPECT_EQ(list->GetScrollOffset(), std::min(c.offset + 20 * notch, 100));
        }
        for (int i = 0; i < 6; ++i) {
            SendTo(list, WM_MOUSEWHEEL, r.left + 5, r.top + 5, MAKEWPARAM(0, 120));
        }
        EXPECT_EQ(list->GetScrollOffset(), 0);
        EXPECT_FLOAT_EQ(bar->GetPos(), 100.0f);

        // The down button (under the bar) moves one row; the scroll bar follows.
        SendTo(list, WM_LBUTTONDOWN, 115, 95, MK_LBUTTON);
        SendTo(list, WM_LBUTTONUP, 115, 95);
        EXPECT_EQ(list->GetScrollOffset(), 20);
        EXPECT_FLOAT_EQ(bar->GetPos(), 80.0f);
        // Rows scrolled out have no size and are not hit.
        ASSERT_NE(list->GetItem(0), nullptr);
        EXPECT_EQ(list->GetItem(0)->size.cy, 0);
        ::SetFocus(dlg.m_hWnd);
    }
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ComboTest, TheListIsAsWideAsTheComboBoxUpToTwiceThatForLongTexts) {
    struct Case {
        const wchar_t* text;
        BOOL dynamic;
        bool twice;
    };
    const Case cases[] = {{L"A", TRUE, false},
                          {L"A rather long entry that needs far more room than the combo box offers", TRUE, true},
                          {L"A rather long entry that needs far more room than the combo box offers", FALSE, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dynamic);
        dlg.DestroyChildren();
        log.clear();
        auto* fresh = new CxSkinComboBox;
        IxSkinComboBox* i = fresh;
        i->SetItemHeight(20);
        i->SetDropListHeight(100);
        i->SetDropListDynamicWidth(c.dynamic);
        i->AddString(c.text);
        CxSkinComboBox* combo = Place(fresh, L"Rate", RECT{10, 10, 130, 34});
        Click(20, 20);
        CxSkinDropList* list = combo->GetDropList();
        ASSERT_TRUE(list->IsWindowVisible());
        RECT r{};
        ::GetWindowRect(list->m_hWnd, &r);
        EXPECT_EQ(r.right - r.left, c.twice ? 240 : 120);
        EXPECT_EQ(combo->GetDropListWidth(), 120);  // kept from the first opening
        // A clipped row carries its full text as a tooltip tool; a row that fits none.
        EXPECT_EQ(list->GetToolCount(), c.twice || !c.dynamic ? 1 : 0);
        EXPECT_EQ(list->GetToolTipCtrl().GetToolCount(), list->GetToolCount());
        ::SetFocus(dlg.m_hWnd);
    }
}

TEST_F(ComboTest, ThePopupOfAComboBoxDestroyedWhileOpenGoesWithoutReportingToAnyone) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B"});
    Click(20, 20);
    const HWND popup = combo->GetDropList()->m_hWnd;
    ASSERT_TRUE(::IsWindowVisible(popup));
    combo->DestroyChildren();
    delete combo;
    EXPECT_FALSE(::IsWindow(popup));

    CxSkinComboBox* second = MakeCombo({L"C"});
    Click(20, 20);
    const HWND open = second->GetDropList()->m_hWnd;
    ASSERT_TRUE(::IsWindowVisible(open));
    dlg.DestroyWindow();  // the dialog closes with its popup open
    EXPECT_FALSE(::IsWindow(open));
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ComboTest, TheChoiceIsReportedLastSoItsHandlerMayDestroyTheComboBox) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B", L"C"});
    CxSkinDropList* list = combo->GetDropList();
    Click(20, 20);
    const HWND popup = list->m_hWnd;
    ASSERT_TRUE(::IsWindowVisible(popup));
    // The handler sees the box already showing the choice, then destroys its page.
    std::wstring label;
    BOOL dropChecked = TRUE;
    handler->onCombo = [&](const std::wstring&, int) {
        label = combo->GetLabelText();
        dropChecked = combo->GetDropButton()->GetChecked();
        combo->DestroyChildren();
        delete combo;
    };
    SendTo(list, WM_LBUTTONDOWN, 60, 30, MK_LBUTTON);
    SendTo(list, WM_LBUTTONUP, 60, 30);
    handler->onCombo = nullptr;
    EXPECT_THAT(log, ElementsAre("combo Rate 1"));
    EXPECT_EQ(label, L"B");
    EXPECT_FALSE(dropChecked);
    EXPECT_FALSE(::IsWindow(popup));
    Pump();
}

TEST_F(ComboTest, UpAndDownMoveOneRowAndNeverAlsoTheScrollBar) {
    CxSkinComboBox* combo = MakeScrollingCombo();
    combo->SetCurSel(0, FALSE);
    CxSkinDropList* list = combo->GetDropList();
    Click(20, 20);
    ASSERT_TRUE(list->IsWindowVisible());
    CxSkinSlider* bar = list->GetScrollBar();
    ASSERT_TRUE(bar->IsCreated());
    // A click on the scroll bar's track gives it the list's focus.
    SendTo(list, WM_LBUTTONDOWN, 115, 50, MK_LBUTTON);
    SendTo(list, WM_LBUTTONUP, 115, 50);
    RECT r{};
    ::GetWindowRect(list->m_hWnd, &r);
    for (int i = 0; i < 6; ++i) {
        SendTo(list, WM_MOUSEWHEEL, r.left + 5, r.top + 5, MAKEWPARAM(0, 120));
    }
    ASSERT_EQ(list->GetScrollOffset(), 0);
    ASSERT_FLOAT_EQ(bar->GetPos(), 100.0f);
    // Down through the five rows shown and two further: the view follows the hot row only.
    for (int i = 1; i <= 7; ++i) {
        PressKey(list, VK_DOWN);
        EXPECT_EQ(list->GetHotIndex(), i);
        EXPECT_EQ(list->GetScrollOffset(), std::max(0, (i + 1) * 20 - 100)) << i;
        EXPECT_FLOAT_EQ(bar->GetPos(), 100.0f - static_cast<float>(list->GetScrollOffset())) << i;
    }
    for (int i = 6; i >= 0; --i) {
        PressKey(list, VK_UP);
        EXPECT_EQ(list->GetHotIndex(), i);
        EXPECT_EQ(list->GetScrollOffset(), std::min(60, i * 20)) << i;
    }
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(ComboTest, SelectionAndItemOperationsKeepLabelAndSelectionConsistent) {
    CxSkinComboBox* combo = MakeCombo({L"A", L"B", L"C"});
    IxSkinComboBox* c = combo;
    EXPECT_EQ(c->SetCurSel(5, TRUE), -1);
    EXPECT_EQ(c->GetCurSel(), -1);
    EXPECT_EQ(c->SetCurSel(2, TRUE), 2);
    EXPECT_EQ(combo->GetLabelText(), L"C");
    EXPECT_EQ(c->SetCurSel(-1, TRUE), -1);
    EXPECT_EQ(c->GetCurSel(), -1);
    EXPECT_EQ(combo->GetLabelText(), L"C");  // -1 keeps the label

    c->SetCurSel(2, FALSE);
    EXPECT_EQ(c->DeleteString(0), 2);  // before the selection: it moves down, the label stays
    EXPECT_EQ(c->GetCurSel(), 1);
    EXPECT_EQ(combo->GetLabelText(), L"C");
    EXPECT_EQ(c->DeleteString(7), -1);
    EXPECT_EQ(c->DeleteString(1), 1);  // the selected one: the label empties
    EXPECT_EQ(c->GetCurSel(), -1);
    EXPECT_EQ(combo->GetLabelText(), L"");

    EXPECT_EQ(c->SetItemData(0, 0x1234567890LL), 0);
    EXPECT_EQ(c->GetItemData(0), 0x1234567890LL);
    EXPECT_EQ(c->GetItemData(3), -1);
    EXPECT_EQ(c->SetItemValue(3, L"x"), -1);
    EXPECT_EQ(c->GetItemValue(3), L"");
    std::wstring text = L"untouched";
    c->GetLBText(9, text);
    EXPECT_EQ(text, L"untouched");
    c->ResetContent();
    EXPECT_EQ(c->GetCount(), 0);
}

TEST_F(ComboTest, SettersRefuseAnEmptyDropImageMissingFilesAndOversizedFonts) {
    CxSkinComboBox combo;
    IxSkinComboBox* c = &combo;
    auto message = [](auto&& call) {
        try {
            call();
        } catch (CxSkinControlsException* e) {
            const std::wstring text = e->GetMessage();
            e->Delete();
            return text;
        }
        return std::wstring(L"no exception");
    };
    const std::wstring missing = folder.Path(L"missing.png");
    EXPECT_EQ(message([&] { c->SetDropButtonNormalImage(L""); }), L"Drop Buttom Normal: Empty");
    EXPECT_EQ(message([&] { c->SetLabelBkImage(missing); }), L"SetLabelBkImage: failed to load " + missing);
    EXPECT_EQ(message([&] { c->SetDropListBkImage(missing); }), L"DropList background: failed to load " + missing);
    EXPECT_EQ(message([&] { c->SetItemImage(1, missing); }), L"DropList ItemNormal: failed to load " + missing);
    EXPECT_NE(message([&] { c->SetScrollBkImage(missing); }), L"no exception");
    EXPECT_NE(message([&] { c->SetItemFontHeight(0, 300); }), L"no exception");
    EXPECT_EQ(combo.GetDropList()->GetStyle(0).fontSize, 10);  // the list's size unchanged
    EXPECT_EQ(combo.GetDropListMaxHeight(), 0);

    // A background image gives the maximum height while none is set.
    c->SetDropListBkImage(Png(L"listbg.png", kGrey, 60, 90));
    EXPECT_EQ(combo.GetDropListMaxHeight(), 90);
}

} // namespace
