// The skinned popup menu: layout, placement and shape, choosing by click, hover effects by
// pixels, sub-menus, closing by a click outside and by deactivation, and reports to a dead
// owner never made.
#include "control_fixture.h"

#include "markup/AppServices.h"
#include "skin/SkinControlsException.h"
#include "skin/SkinMenu.h"
#include "skin/SkinToolTip.h"

#include <memory>

using namespace skin_test;

namespace {

// Writes each report as one line into a single list, so tests compare order as well as content:
// "show main 1" on opening, "command main 15 last" for a choice, and "command main 0 " with an
// empty item name when nothing was chosen.
class MenuRecorder : public IxSkinMenuListener {
public:
    void OnMenuShow(const std::wstring& menu, BOOL bShow) override {
        events.push_back(L"show " + menu + (bShow ? L" 1" : L" 0"));
    }
    void OnMenuCommand(const std::wstring& menu, int id, const std::wstring& item) override {
        events.push_back(L"command " + menu + L" " + std::to_wstring(id) + L" " + item);
    }
    std::vector<std::wstring> events;
};

// Gives each test one menu that reports to the recorder. TearDown deletes it before the members
// are destroyed, so a report made while it closes still finds the recorder alive.
class Menu : public testing::Test {
protected:
    void SetUp() override { menu = NewMenu(L"main"); }
    void TearDown() override {
        delete menu;
        PumpMessages();
    }
    CxSkinMenu* NewMenu(const std::wstring& name) {
        auto* m = new CxSkinMenu;
        EXPECT_TRUE(m->Create(IDD_SKIN_TEST_POPUP, nullptr));
        m->SetName(name.c_str());
        // With dynamic width off this is the width of the rows. The pixel tests count on it: x =
        // 100 is then well inside a row.
        m->SetMaxWidth(200);
        m->SetFallbackListener(&recorder);
        return m;
    }
    // The name doubles as the text and is what the recorder prints. With the default height and no
    // top margin, row i starts at y = 20 * i, which the tests with fixed pixel positions rely on.
    // Once added, the item is left to the menu.
    CxSkinMenuItem* Add(CxSkinMenu* m, const std::wstring& name, int id, int flags = 0, int height = 20) {
        auto* item = new CxSkinMenuItem;
        item->SetName(name);
        item->SetText(name);
        item->SetID(static_cast<UINT>(id));
        item->SetFlags(flags);
        item->SetHeight(height);
        m->AddItem(item);
        return item;
    }
    // Returns after the window has handled the message, so its effects can be checked on the next
    // line. The client coordinates are cut to 16 bits each: -5 travels as 0xFFFB and is negative
    // again once the receiver extends the sign.
    LRESULT Send(CxSkinMenu* m, UINT message, int x, int y, WPARAM wParam = 0) {
        return ::SendMessageW(m->m_hWnd, message, wParam, MAKELPARAM(x, y));
    }
    void Click(CxSkinMenu* m, int x, int y) {
        Send(m, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
        Send(m, WM_LBUTTONUP, x, y);
    }
    // The centre of the item at index i in the menu's client area.
    POINT ItemCentre(CxSkinMenu* m, int i) {
        // Callers open the menu first, so that the rows are laid out. Row 1 of a menu 200 wide is
        // (0, 20, 200, 40), which gives (100, 30).
        RECT r{};
        m->GetItem(i)->GetRect(&r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    TempFolder folder;
    MenuRecorder recorder;
    CxSkinMenu* menu = nullptr;
};

TEST_F(Menu, AnEmptyMenuIsNotShown) {
    EXPECT_FALSE(menu->TrackPopupMenu(100, 100));
    EXPECT_FALSE(menu->IsWindowVisible());
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Menu, TheItemColumnIsAsWideAsTheWidestItemUpToTheMaxWidthOrAlwaysMaxWidthWhenNotDynamic) {
    struct Case {
        int maxWidth;
        BOOL dynamic;
        bool expectMax;
    };
    // A maximum of 0 is taken literally, not as "no limit". 400 leaves room for the widest item,
    // so it counts only when dynamic width is off, and 30 cuts the items short.
    const Case cases[] = {{0, TRUE, true}, {400, TRUE, false}, {400, FALSE, true}, {30, TRUE, true}};
    CxSkinMenuItem* shortItem = Add(menu, L"Ab", 1);
    CxSkinMenuItem* longItem = Add(menu, L"A longer caption", 2);
    const int widest = std::max(shortItem->Measure(nullptr), longItem->Measure(nullptr));
    // Makes sure that the last case means something: the widest item has to exceed its maximum of
    // 30.
    ASSERT_GT(widest, 34 + 10);
    menu->SetItemMargin(3, 4, 5, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxWidth);
        menu->SetMaxWidth(c.maxWidth);
        menu->SetDynamicWidth(c.dynamic);
        ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
        const int content = c.expectMax ? c.maxWidth : widest;
        EXPECT_EQ(menu->GetContentWidth(), content);
        // The side margins add 3 + 5 = 8 to the width; top and bottom add 4 + 6 = 10 to two rows
        // of 20. The rows therefore run from y = 4 to 44.
        EXPECT_EQ(menu->GetTotalSize().cx, content + 8);
        EXPECT_EQ(menu->GetTotalSize().cy, 40 + 10);
        const RECT items = menu->GetItemsRect();
        EXPECT_EQ(items.left, 3);
        EXPECT_EQ(items.top, 4);
        EXPECT_EQ(items.bottom, 44);
        // The qualified name runs CWnd's own ShowWindow. Hiding ends the round, so the next width
        // gets a fresh opening.
        menu->CWnd::ShowWindow(SW_HIDE);
    }
}

TEST_F(Menu, NearTheWorkAreaEdgeTheMenuMovesAndItsArrowKeepsPointingAtThePoint) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    for (int i = 0; i < 4; ++i) {
        Add(menu, L"Item" + std::to_wstring(i), i + 1);
    }
    // The 6 here is the m in the sums below, and four rows of 20 make the height of 80.
    menu->SetBackgroundMargin(6, 0, 0, 6);
    menu->SetMaxWidth(120);
    menu->SetDynamicWidth(FALSE);

    // Align 0, opened 20 pixels above the bottom: the menu (80 high) moves up by 60 and the
    // arrow tip, at k + m, follows the point: k = min(12 + 60, 80 - 12 - 12) = 56.
    ASSERT_TRUE(menu->TrackPopupMenu(200, work.bottom - 20));
    RECT r{};
    ::GetWindowRect(menu->m_hWnd, &r);
    EXPECT_EQ(r.bottom, work.bottom);
    EXPECT_EQ(r.left, 200);
    // Points are read by index, so the count is asserted first. The tip is point 5 with align 0,
    // on the left edge, and point 4 with align 1, on the bottom edge.
    ASSERT_EQ(menu->GetShape().size(), 8u);
    EXPECT_EQ(menu->GetShape()[5].x, 0);
    EXPECT_EQ(menu->GetShape()[5].y, 56 + 6);
    menu->CWnd::ShowWindow(SW_HIDE);

    // Opened in the middle the arrow sits at 12 + m.
    ASSERT_TRUE(menu->TrackPopupMenu(200, 200));
    EXPECT_EQ(menu->GetShape()[5].y, 12 + 6);
    menu->CWnd::ShowWindow(SW_HIDE);

    // Align 1 near the right edge: above the point, moved left by 100, arrow clamped to
    // W - 2m - 12 = 96 (its tip at k + m on the bottom edge), with an offset added.
    menu->SetTrackingAlign(1);
    menu->SetTrackingOffset(0, -5);
    ASSERT_TRUE(menu->TrackPopupMenu(work.right - 20, 300));
    ::GetWindowRect(menu->m_hWnd, &r);
    EXPECT_EQ(r.right, work.right);
    // The offset lifts the anchor, so the menu ends at 300 - 5 = 295. The tip lies on its last
    // pixel row, 80 - 1 = 79.
    EXPECT_EQ(r.bottom, 295);
    EXPECT_EQ(menu->GetShape()[4].x, 96 + 6);
    EXPECT_EQ(menu->GetShape()[4].y, 79);
}

TEST_F(Menu, ClickingAnItemReportsItsCommandWhileSeparatorsAndDisabledItemsChooseNothing) {
    Add(menu, L"first", 11);
    Add(menu, L"sep", 12, SKIN_MENU_SEPARATOR);  // no image: 0 high
    Add(menu, L"off", 13, SKIN_MENU_DISABLED);
    Add(menu, L"grey", 14, SKIN_MENU_GRAYED);
    Add(menu, L"last", 15);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    // A separator without an image has no height and answers 0 as its ID, whatever it was given.
    // There is nothing of it to click, so the loop below tries only the disabled and the grey
    // item.
    EXPECT_EQ(menu->GetItem(1)->GetHeight(), 0);
    EXPECT_EQ(menu->GetItem(1)->GetID(), 0);

    for (int i : {2, 3}) {
        const POINT pt = ItemCentre(menu, i);
        Click(menu, pt.x, pt.y);
        EXPECT_TRUE(menu->IsWindowVisible()) << i;
    }
    const POINT pt = ItemCentre(menu, 4);
    Click(menu, pt.x, pt.y);
    EXPECT_FALSE(menu->IsWindowVisible());
    // The refused clicks leave no trace. Hiding is reported before the command, an order that the
    // tests with clearing and destroying listeners depend on.
    const std::vector<std::wstring> expected{L"show main 1", L"show main 0", L"command main 15 last"};
    EXPECT_EQ(recorder.events, expected);

    // EnableItem replaces the flags; the item becomes choosable.
    menu->EnableItem(L"off", TRUE);
    recorder.events.clear();
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    const POINT off = ItemCentre(menu, 2);
    Click(menu, off.x, off.y);
    EXPECT_EQ(recorder.events.back(), L"command main 13 off");
}

TEST_F(Menu, AClickOutsideOrDeactivationClosesWithoutAChoice) {
    Add(menu, L"only", 7);
    // Leaves a band 10 pixels high above the item, so (5, 3) is inside the window but on no item.
    menu->SetItemMargin(0, 10, 0, 10);
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        recorder.events.clear();
        ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
        if (how == 0) {
            Click(menu, -5, -5);  // outside the window
            EXPECT_FALSE(menu->IsWindowVisible());
        } else if (how == 1) {
            Click(menu, 5, 3);  // inside the window, off the items: stays open
            EXPECT_TRUE(menu->IsWindowVisible());
            // Hiding by hand ends this round with the same reports as the other two: the hide,
            // then a command with ID 0.
            menu->CWnd::ShowWindow(SW_HIDE);
        } else {
            ::SendMessageW(menu->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
            EXPECT_FALSE(menu->IsWindowVisible());
        }
        const std::vector<std::wstring> expected{L"show main 1", L"show main 0", L"command main 0 "};
        EXPECT_EQ(recorder.events, expected);
    }
}

TEST_F(Menu, HoverDrawsTheEffectAndRestartsTheFadeOnEachNewItem) {
    const std::wstring content = WritePng(folder, L"content.png", 10, 10, 0xFF0000FF, 0xFF0000FF);
    // An opaque white background without a border lets the pixels below be compared with exact
    // colours.
    menu->SetBackgroundColor(0xFFFFFFFF);
    menu->SetBorderWidth(0);
    menu->SetDynamicWidth(FALSE);
    CxSkinMenuItem* image = Add(menu, L"image", 1);
    image->SetEffect(1);
    image->SetDrawTextContent(FALSE);
    CxSkinMenuItem* outline = Add(menu, L"outline", 2);
    outline->SetEffect(2);
    outline->SetBackColor(1, 0xFF00FF00);
    outline->SetDrawTextContent(FALSE);
    CxSkinMenuItem* disabled = Add(menu, L"disabled", 3, SKIN_MENU_DISABLED);
    disabled->SetItemContentImage(0, content);
    disabled->SetDrawTextContent(FALSE);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));

    // A disabled content image goes through the grey matrix at half alpha: blue 255 becomes
    // 0.114 * 255 = 29 in each channel, premultiplied over white.
    const DWORD grey = PixelAt(*menu, 24 + 5, 40 + 5);
    // The sample lies 5 pixels into the image, which starts after the 24-pixel column in the row
    // at y = 40. Half of 29 plus half of the white 255 is 142, or 8E; the tolerance of 4 takes up
    // rounding.
    EXPECT_TRUE(NearPixel(grey, 0xFF8E8E8E, 4)) << std::hex << grey;

    const POINT second = ItemCentre(menu, 1);
    Send(menu, WM_MOUSEMOVE, second.x, second.y);
    EXPECT_EQ(menu->GetHoverIndex(), 1);
    EXPECT_EQ(menu->GetFadeTick(), 0);
    menu->CLayerDialog::InvalidateRect(nullptr, TRUE);
    EXPECT_EQ(PixelAt(*menu, 0, 20), 0xFF00FF00u);  // the outline's top-left corner
    EXPECT_EQ(PixelAt(*menu, 10, 30), 0xFFFFFFFFu); // inside it
    // Sending the timer message by hand instead of waiting makes the count exact: each one moves
    // the fade on by one step.
    for (int i = 0; i < 3; ++i) {
        ::SendMessageW(menu->m_hWnd, WM_TIMER, IDT_MENU_FADE, 0);
    }
    EXPECT_EQ(menu->GetFadeTick(), 3);

    // Onto the first item: the fade starts again and the old outline is gone at once.
    const POINT first = ItemCentre(menu, 0);
    Send(menu, WM_MOUSEMOVE, first.x, first.y);
    EXPECT_EQ(menu->GetHoverIndex(), 0);
    EXPECT_EQ(menu->GetFadeTick(), 0);
    // No repaint is asked for here, unlike above. The menu has to redraw by itself when the hover
    // moves, or the green corner would still be there.
    EXPECT_EQ(PixelAt(*menu, 0, 20), 0xFFFFFFFFu);
    // Over a disabled item nothing is hovered.
    const POINT third = ItemCentre(menu, 2);
    Send(menu, WM_MOUSEMOVE, third.x, third.y);
    EXPECT_EQ(menu->GetHoverIndex(), -1);
}

// Pixels the glow of a hovered row draws on a clear bitmap of the row's size.
int GlowPixels(CxSkinMenuItem* item) {
    RECT r{};
    item->GetRect(&r);
    // Measured from the origin to the item's far corner, so the item can draw at its own
    // coordinates without an offset.
    const int w = r.right, h = r.bottom;
    BITMAPINFO info{};
    // The negative height makes the rows run from the top down, and 32 bits per pixel leave no
    // padding at their ends, so the bits read as w * h consecutive DWORDs.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    // The old bitmap is kept to be selected again at the end, because a bitmap still selected into
    // a DC cannot be deleted.
    HGDIOBJ old = ::SelectObject(dc.m_hDC, bitmap);
    item->DrawGlow(&dc);
    ::GdiFlush();
    // The bitmap starts out as zeros, so a pixel with another value was drawn by the glow.
    int n = 0;
    for (int i = 0; i < w * h; ++i) {
        n += static_cast<const DWORD*>(bits)[i] != 0 ? 1 : 0;
    }
    ::SelectObject(dc.m_hDC, old);
    ::DeleteObject(bitmap);
    return n;
}

TEST_F(Menu, TheGlowTextGrowsWithTheScreenDpiAsTheRowTextDoes) {
    menu->SetDynamicWidth(FALSE);
    // A row 40 high leaves room for the font height of 10 when it doubles to 20 at 192 DPI.
    CxSkinMenuItem* item = Add(menu, L"Glow", 1, 0, 40);
    item->SetEffect(3);
    item->SetGlowColor(0xFFFF0000);
    item->SetFontName(1, L"Tahoma");
    item->SetFontHeight(1, 10);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    const POINT pt = ItemCentre(menu, 0);
    ASSERT_TRUE(item->HoverTest(pt));
    // The DPI is a global, so it is put back before the checks and later tests find the value
    // unchanged.
    const int saved = g_nSkinDpi;
    g_nSkinDpi = 96;
    const int at96 = GlowPixels(item);
    g_nSkinDpi = 192;
    const int at192 = GlowPixels(item);
    g_nSkinDpi = saved;
    EXPECT_GT(at96, 0);
    // Twice the size: well over the area of the 96-DPI glow.
    EXPECT_GT(at192, at96 * 3 / 2) << at96 << " " << at192;
}

TEST_F(Menu, TheImageEffectStretchesTheHoverImageOverTheItemAfterTheLeftColumnWhenSkipped) {
    const std::wstring red = WritePng(folder, L"hover.png", 8, 8, 0xFFFF0000, 0xFFFF0000);
    menu->SetBackgroundColor(0xFFFFFFFF);
    menu->SetBorderWidth(0);
    menu->SetDynamicWidth(FALSE);
    for (BOOL skip : {FALSE, TRUE}) {
        SCOPED_TRACE(skip);
        // On the first pass the menu is empty and RemoveItem ignores the index; on the second it
        // takes away the item of the first pass.
        menu->RemoveItem(0);
        CxSkinMenuItem* item = Add(menu, L"image", 1);
        item->SetEffect(1);
        item->SetHoverImage(red);
        item->SetSkipTitleDrawing(skip);
        item->SetDrawTextContent(FALSE);
        ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
        EXPECT_EQ(PixelAt(*menu, 10, 10), 0xFFFFFFFFu);  // not hovered: nothing
        const POINT pt = ItemCentre(menu, 0);
        Send(menu, WM_MOUSEMOVE, pt.x, pt.y);
        menu->CLayerDialog::InvalidateRect(nullptr, TRUE);
        // Skipping keeps the image out of the left column only: x = 10 stays white while x = 100,
        // to the right of it, is red in both passes.
        EXPECT_EQ(PixelAt(*menu, 10, 10), skip ? 0xFFFFFFFFu : 0xFFFF0000u);  // inside the 24-pixel column
        EXPECT_EQ(PixelAt(*menu, 100, 10), 0xFFFF0000u);
        menu->CWnd::ShowWindow(SW_HIDE);
    }
}

TEST_F(Menu, AnItemWhoseTextIsClippedGetsItsFullTextAsTheTooltipOfItsRow) {
    const std::wstring longText = L"A caption far too long for a narrow menu column";
    Add(menu, L"Fits", 1);
    CxSkinMenuItem* clipped = Add(menu, L"long", 2);
    clipped->SetText(longText);
    // With dynamic width off the column stays 90 wide whatever the captions need, so the long one
    // is clipped and is the only item to get a tool.
    menu->SetMaxWidth(90);
    menu->SetDynamicWidth(FALSE);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    auto* tip = dynamic_cast<CxSkinToolTip*>(menu->GetToolTip());
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(menu->GetToolTipCount(), 1);
    EXPECT_EQ(tip->GetText(menu, 1), longText);
    // Drawing again replaces the tools instead of adding more.
    menu->CLayerDialog::InvalidateRect(nullptr, TRUE);
    EXPECT_EQ(tip->GetToolCount(), 1);
}

TEST_F(Menu, ASubMenuOpensBesideItsItemAndAChoiceInItClosesBothAndReportsToTheSameListener) {
    CxSkinMenuItem* parentItem = Add(menu, L"more", 1);
    Add(menu, L"plain", 2);
    CxSkinMenu* sub = NewMenu(L"sub");
    // Without a listener of its own the sub-menu reports through its parent, so its lines land in
    // the same recorder.
    sub->SetFallbackListener(nullptr);
    Add(sub, L"deep", 21);
    parentItem->SetSubMenu(sub);
    EXPECT_EQ(sub->GetParentMenu(), menu);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));

    const POINT pt = ItemCentre(menu, 0);
    Send(menu, WM_MOUSEMOVE, pt.x, pt.y);
    ASSERT_EQ(menu->GetOpenSubMenu(), sub);
    EXPECT_TRUE(sub->IsWindowVisible());
    // The item's rectangle is in client coordinates and the window's in screen coordinates, so it
    // is mapped before the edges are compared.
    RECT item{};
    parentItem->GetRect(&item);
    ::MapWindowPoints(menu->m_hWnd, nullptr, reinterpret_cast<POINT*>(&item), 2);
    RECT subRect{};
    ::GetWindowRect(sub->m_hWnd, &subRect);
    EXPECT_EQ(subRect.left, item.right);

    // The parent stays open while its sub-menu is the visible one.
    ::SendMessageW(menu->m_hWnd, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(menu->IsWindowVisible());

    const POINT deep = ItemCentre(sub, 0);
    Click(sub, deep.x, deep.y);
    EXPECT_FALSE(sub->IsWindowVisible());
    EXPECT_FALSE(menu->IsWindowVisible());
    // The sub-menu closes and reports its choice first. Then the parent hides; nothing was chosen
    // in the parent itself, so its command carries 0 and no name.
    const std::vector<std::wstring> expected{L"show main 1", L"show sub 1",           L"show sub 0",
                                             L"command sub 21 deep", L"show main 0", L"command main 0 "};
    EXPECT_EQ(recorder.events, expected);
}

TEST_F(Menu, AMenuDestroyedWhileOpenOrWithoutAnyListenerCallsNoOne) {
    Add(menu, L"x", 1);
    // Takes the fixture's recorder away before the first opening, which is why its list is still
    // empty after the block.
    menu->SetFallbackListener(nullptr);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    menu->CWnd::ShowWindow(SW_HIDE);  // silent without a listener

    {
        auto owner = std::make_unique<MenuRecorder>();
        menu->SetFallbackListener(owner.get());
        ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
        // Drops the line from the opening, so whatever is in the list afterwards was reported
        // during DestroyWindow.
        owner->events.clear();
        menu->DestroyWindow();
        for (const std::wstring& e : owner->events) {
            EXPECT_EQ(e.rfind(L"show", 0), std::wstring::npos) << "reported while destroyed";
        }
    }
    EXPECT_TRUE(recorder.events.empty());

    // A removed item is no longer a live item of the menu.
    IxSkinMenuItem* item = menu->GetItem(0);
    EXPECT_TRUE(menu->HasItem(item));
    menu->RemoveItem(0);
    // Index 5 is past the end and is ignored.
    menu->RemoveItem(5);
    EXPECT_FALSE(menu->HasItem(item));
    EXPECT_EQ(menu->GetItem(0), nullptr);
}

// A listener that empties the menu when it is told the menu hides, as a handler that rebuilds
// its menu does.
class ClearingRecorder : public MenuRecorder {
public:
    void OnMenuShow(const std::wstring& name, BOOL bShow) override {
        MenuRecorder::OnMenuShow(name, bShow);
        // Acting only on hiding lets the menu open with its items. Removing index 0 until the
        // count is 0 empties it whatever its length.
        while (!bShow && menu != nullptr && menu->GetItemCount() > 0) {
            menu->RemoveItem(0);
        }
    }
    CxSkinMenu* menu = nullptr;
};

TEST_F(Menu, AChosenItemRemovedBeforeTheCommandIsReportedIsNotUsed) {
    ClearingRecorder clearing;
    clearing.menu = menu;
    menu->SetFallbackListener(&clearing);
    Add(menu, L"gone", 5);
    ASSERT_TRUE(menu->TrackPopupMenu(100, 100));
    const POINT pt = ItemCentre(menu, 0);
    Click(menu, pt.x, pt.y);
    // The item went away between the hide report and the command, so the command falls back to ID
    // 0 and an empty name instead of 5 and "gone".
    const std::vector<std::wstring> expected{L"show main 1", L"show main 0", L"command main 0 "};
    EXPECT_EQ(clearing.events, expected);
}

// A listener that destroys the menu when it is told the menu hides, or when the command
// comes, as a handler does that leaves its page.
class DestroyingRecorder : public MenuRecorder {
public:
    void OnMenuShow(const std::wstring& name, BOOL bShow) override {
        MenuRecorder::OnMenuShow(name, bShow);
        if (!bShow && onHide) {
            Destroy();
        }
    }
    // The parameter hides the member of the same name, so the deletion goes through Destroy, where
    // "menu" is the pointer again.
    void OnMenuCommand(const std::wstring& menu, int id, const std::wstring& item) override {
        MenuRecorder::OnMenuCommand(menu, id, item);
        Destroy();
    }
    // Clearing the pointer turns a later call into a delete of null, which does nothing.
    void Destroy() {
        delete menu;
        menu = nullptr;
    }
    CxSkinMenu* menu = nullptr;
    bool onHide = false;
};

TEST_F(Menu, AHandlerThatDestroysTheMenuInsideAReportEndsItsReports) {
    for (bool onHide : {true, false}) {
        SCOPED_TRACE(onHide ? "destroyed when told it hides" : "destroyed by the command");
        DestroyingRecorder destroying;
        destroying.onHide = onHide;
        // The recorder deletes this menu, not the test; the fixture's own menu takes no part.
        CxSkinMenu* m = NewMenu(L"page");
        destroying.menu = m;
        m->SetFallbackListener(&destroying);
        Add(m, L"first", 3);
        ASSERT_TRUE(m->TrackPopupMenu(100, 100));
        const POINT pt = ItemCentre(m, 0);
        // Copied beforehand, because the menu is deleted inside Click and must not be read
        // afterwards.
        const HWND hWnd = m->m_hWnd;
        Click(m, pt.x, pt.y);
        EXPECT_FALSE(::IsWindow(hWnd));
        // Destroyed on hiding, the menu never gets to report the choice. Destroyed by the command,
        // it has already made all three reports.
        std::vector<std::wstring> expected{L"show page 1", L"show page 0"};
        if (!onHide) {
            expected.push_back(L"command page 3 first");
        }
        EXPECT_EQ(destroying.events, expected);
        PumpMessages();
    }
}

TEST_F(Menu, ImageLoadsThatFailThrowAndLeaveNoImage) {
    CxSkinMenuItem item;
    item.SetCheckImage(L"");  // empty: nothing
    for (int which = 0; which < 2; ++which) {
        // Set in the handler, since a load that returned normally would otherwise pass unnoticed.
        bool thrown = false;
        try {
            if (which == 0) {
                item.SetSeparatorImage(folder.Path(L"missing.png"));
            } else {
                item.SetItemContentImage(0, folder.Path(L"missing.png"));
            }
        } catch (CxSkinControlsException* e) {
            thrown = true;
            // A result of 0 means that the message starts with this text, not merely that it
            // contains it.
            EXPECT_EQ(e->GetMessage().find(which == 0 ? L"LoadImage: failed to load" : L"SetItemContentImage"), 0u);
            e->Delete();
        }
        EXPECT_TRUE(thrown) << which;
    }
    // A separator takes its height from its image, so 0 shows that the failed load left none
    // behind.
    item.SetFlags(SKIN_MENU_SEPARATOR);
    EXPECT_EQ(item.GetHeight(), 0);
    EXPECT_EQ(item.GetToolTip(), L"");
}

} // namespace
