// The toolbar and the search edit: geometry and hit test, painting through WM_PRINTCLIENT, the
// splitter, the filter combo, and the edit's own behaviours.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <functional>
#include <string>
#include <vector>

#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "os/os_init.h"
#include "search_test_util.h"
#include "support/dropdown_script.h"
#include "support/ui_test_util.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"
#include "window/ui_toolbar.h"

namespace search_toolbar_test {

namespace {

// Gives each test a window on the fake source plus two process-wide things to alter: the search
// history's settings and the os_IsAppThemed pointer. Both outlive a test, so TearDown has to undo
// them whether the test passed or failed.
class SearchToolbar : public SearchFixture {
protected:
    // Changing the setting is not enough: the history has to be told to apply it. The flag makes
    // TearDown apply the settings a second time, so tests that never call this skip that work.
    void history_on()
    {
        set(search_history_enabled, 1);
        search_history_apply_settings();
        restore_history_ = true;
    }
    // The base goes first, so the history is then applied from the settings as the base leaves
    // them. The theme pointer goes back last, which means the base still tears down under the
    // test's own choice.
    void TearDown() override
    {
        SearchFixture::TearDown();
        if (restore_history_) search_history_apply_settings();
        os_IsAppThemed = saved_themed_;
    }
    // The classic road: visual styles off for this test.
    void classic()
    {
        // This replaces the pointer for the whole process, and it stays replaced until TearDown or
        // until a test assigns saved_themed_ again, as the loops over both looks do.
        os_IsAppThemed = []() -> BOOL { return FALSE; };
    }
    // Setting the window text makes the edit send its parent a change notice, so the window reacts
    // as it does to typing. With search-as-you-type on, the search has been made by the time this
    // returns.
    void set_edit(ui_window *w, const char *text) { SetWindowTextW(w->search_edit, to_wide(text).c_str()); }
    std::string edit_text(ui_window *w) { return window_text(w->search_edit); }
    // The ends come back through the two pointers because the message's return value has room for
    // only 16 bits of each. Equal ends mean a bare caret with nothing selected.
    static std::pair<DWORD, DWORD> selection(ui_window *w)
    {
        DWORD start = 0, end = 0;
        SendMessageW(w->search_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
        return {start, end};
    }

    // Initialised when the fixture is constructed, before a test body can call classic(), so it
    // holds the pointer the test started with.
    decltype(os_IsAppThemed) saved_themed_ = os_IsAppThemed;
    bool restore_history_ = false;
};

// A client rectangle starts at 0,0, so its right edge is its width.
int client_width(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    return r.right;
}

// A DROPFILES block of wide names, as a drop hands it over.
HDROP make_drop(const std::vector<std::wstring> &names)
{
    // One character for the empty string that ends the list, then each name with its own
    // terminator. Two names of 10 characters need 1 + 11 + 11 = 23.
    size_t chars = 1;
    for (auto &n : names) chars += n.size() + 1;
    // The zero fill supplies the list's final terminator, which the copy loop never writes.
    // Without it a reader would run past the last name.
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    DROPFILES *drop = (DROPFILES *)GlobalLock(mem);
    // The offset from the start of the block to the first name; it must agree with drop + 1 below,
    // where the names are written.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    wchar_t *p = (wchar_t *)(drop + 1);
    for (auto &n : names) {
        memcpy(p, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
        p += n.size() + 1;
    }
    GlobalUnlock(mem);
    // The block is not freed here. By the contract of WM_DROPFILES the receiver of the message
    // releases it with DragFinish.
    return (HDROP)mem;
}

}  // namespace

// Works out the expected layout from the dpi alone and compares it with the window's, for both
// looks and for the filters bar on the right, on the left and hidden. The divisions are
// whole-number ones and must round as the layout does.
TEST_F(SearchToolbar, GeometryAndHitTestFollowDpiSideAndTheme)
{
    set(search_history_enabled, 1);
    set(filters_wide, 150);
    for (int dpi : {96, 144}) {
        // The window is created and destroyed inside this scope, so its fonts and layout belong to
        // one dpi throughout.
        ScopedDpi scoped(dpi);
        ui_window *w = create_on_fake();
        // The margin, the splitter's width and the edit's height. At 96 dpi m is 3 and s is 4; at
        // 144 dpi m is 432 / 96, cut down to 4, and s is 6.
        const int m = 3 * dpi / 96, s = dpi / 24, h = w->search_edit_font_height;
        for (bool themed : {true, false}) {
            if (themed) {
                os_IsAppThemed = saved_themed_;
            } else {
                classic();
            }
            for (int side : {1, 0, -1}) {  // right, left, hidden
                SCOPED_TRACE(std::to_string(dpi) + (themed ? " themed " : " classic ") +
                             std::to_string(side));
                ui_show_filters_bar(w, side >= 0);
                // Hidden (-1) counts as right-aligned too, which is why the checks below treat it
                // like the right side wherever they test side != 0.
                w->filters_right_align = side != 0;
                w->filters_wide = 150;
                ui_toolbar_layout(w);
                const int width = client_width(w->toolbar);
                // In a toolbar 800 wide at 96 dpi the split is at 647 with the bar on the right,
                // at 153 with it on the left, and at 797 with it hidden, where the search frame
                // takes the whole width between the margins.
                int split = side == 1 ? width - m - 150 : side == 0 ? m + 150 : width - m;
                EXPECT_EQ(ui_toolbar_get_split_x(w), split);
                const int b = ui_toolbar_get_button_width(w);
                EXPECT_EQ(b, GetSystemMetrics(SM_CXVSCROLL) + (themed ? 0 : 1));

                RECT frame, button;
                ui_toolbar_get_frame(w, &frame, &button);
                // The frame is dpi / 12 taller than the edit. At 96 dpi it runs from 2 to h + 10
                // and the edit from 6 to h + 6, which leaves 4 pixels above and below the text.
                RECT area = side != 0 ? RECT{m, dpi / 48, split, dpi / 48 + h + dpi / 12}
                                      : RECT{split + s, dpi / 48, width - m, dpi / 48 + h + dpi / 12};
                EXPECT_TRUE(EqualRect(&frame, &area));
                EXPECT_EQ(button.right, area.right);
                EXPECT_EQ(button.right - button.left, b);

                RECT edit = rect_in_parent(w->search_edit);
                EXPECT_EQ(edit.left, side != 0 ? dpi / 48 + m : split + s + dpi / 48);
                EXPECT_EQ(edit.right, area.right - b);
                EXPECT_EQ(edit.top, dpi / 24 + dpi / 48);
                EXPECT_EQ(edit.bottom - edit.top, h);
                if (side >= 0) {
                    RECT combo = rect_in_parent(w->filter_combo);
                    EXPECT_EQ(combo.left, side ? split + s : m);
                    EXPECT_EQ(combo.right, side ? width - m : split);
                    EXPECT_EQ(combo.top, dpi / 48);
                }

                // The hot part at each edge.
                const int y = area.top + 1;
                // Rectangles are half-open: button.right - 1 is still on the button, while a point
                // at area.bottom is already below it and counts as the edit's side.
                struct Point {
                    int x, y, hot;
                } points[] = {
                    {button.left, y, UI_TOOLBAR_HOT_BUTTON},
                    {button.right - 1, y, UI_TOOLBAR_HOT_BUTTON},
                    {button.left - 1, y, UI_TOOLBAR_HOT_EDIT},
                    {button.left, area.bottom, UI_TOOLBAR_HOT_EDIT},
                };
                for (const Point &p : points) {
                    ui_toolbar_hit_test(w, p.x, p.y);
                    EXPECT_EQ(w->toolbar_hot, p.hot) << p.x << "," << p.y;
                }
                if (side == 1) {
                    // Here 1 is the search side, 2 the splitter and 3 the filter side. The
                    // splitter covers s pixels from split on: with split 647 and s 4, x from 647
                    // to 650 is the splitter and 651 belongs to the filters.
                    const Point edges[] = {
                        {split, 1, 2}, {split + s - 1, 1, 2}, {split + s, 1, 3}, {width - 1, 1, 3}};
                    for (const Point &p : edges) {
                        ui_toolbar_hit_test(w, p.x, p.y);
                        EXPECT_EQ(w->toolbar_hot, p.hot) << p.x;
                    }
                } else if (side == 0) {
                    const Point edges[] = {{0, 1, 3},
                                           {split - 1, 1, 3},
                                           {split, 1, 2},
                                           {split + s - 1, 1, 2},
                                           {split + s, 1, 1}};
                    for (const Point &p : edges) {
                        ui_toolbar_hit_test(w, p.x, p.y);
                        EXPECT_EQ(w->toolbar_hot, p.hot) << p.x;
                    }
                }
                ui_toolbar_hit_test(w, -1, -1);
                EXPECT_EQ(w->toolbar_hot, UI_TOOLBAR_HOT_NONE);
            }
        }
        // The split stays inside the strip however wide the filters bar is.
        ui_show_filters_bar(w, 1);
        w->filters_right_align = 1;
        w->filters_wide = 100000;
        EXPECT_EQ(ui_toolbar_get_split_x(w), m);
        w->filters_wide = -5;
        // The narrowest bar still leaves room for the splitter before the right margin: 800 - 3 -
        // 4 = 793 at 96 dpi, not the 797 of a hidden bar.
        EXPECT_EQ(ui_toolbar_get_split_x(w), client_width(w->toolbar) - m - s);
        ui_destroy(w);
    }
}

// Paints the toolbar into a memory canvas and reads pixels back, so the result does not depend on
// the window being visible or uncovered.
TEST_F(SearchToolbar, PaintingDrawsTheFrameTheEditAreaAndTheButtonStates)
{
    set(search_history_enabled, 1);
    for (bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "classic");
        if (themed) {
            os_IsAppThemed = saved_themed_;
        } else {
            classic();
        }
        ui_window *w = create_on_fake();
        RECT client, frame, button;
        GetClientRect(w->toolbar, &client);
        ui_toolbar_get_frame(w, &frame, &button);
        // A fill colour that the checks take to mean "not drawn": a pixel that still has it was
        // never touched by the toolbar.
        const COLORREF unpainted = RGB(255, 0, 255);
        auto paint = [&](Canvas &canvas) {
            canvas.clear(unpainted);
            // PRF_CLIENT asks for the toolbar's own client area without its child windows, so the
            // pixels where the edit lies show the toolbar's background.
            SendMessageW(w->toolbar, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
        };
        Canvas canvas(client.right, client.bottom);
        paint(canvas);
        const int inside_x = frame.left + 6, inside_y = (frame.top + frame.bottom) / 2;
        EXPECT_EQ(canvas.at(inside_x, inside_y), GetSysColor(COLOR_WINDOW));
        if (themed) {
            // A theme's colours are not known in advance, so here it is enough that something was
            // painted. The classic look uses system colours and can be compared exactly.
            EXPECT_NE(canvas.at(1, 1), unpainted);
            EXPECT_NE(canvas.at(frame.left, inside_y), unpainted);
        } else {
            EXPECT_EQ(canvas.at(1, 1), GetSysColor(COLOR_BTNFACE));
            EXPECT_EQ(canvas.at(frame.left, frame.top), GetSysColor(COLOR_BTNSHADOW));
            EXPECT_EQ(canvas.at(frame.left + 1, frame.top + 1), GetSysColor(COLOR_3DDKSHADOW));
        }
        // Repaints before reading, since a changed state shows up only in the next paint, and
        // returns the whole button so that two states can be compared as vectors.
        auto button_pixels = [&]() {
            paint(canvas);
            std::vector<COLORREF> pixels;
            for (int y = button.top; y < button.bottom; y++)
                for (int x = button.left; x < button.right; x++) pixels.push_back(canvas.at(x, y));
            return pixels;
        };
        auto normal = button_pixels();
        w->toolbar_hot = UI_TOOLBAR_HOT_BUTTON;
        auto hot = button_pixels();
        // The hot part is moved off the button first, so the pressed look must come from
        // dropdown_from_button and not from the mouse being over it.
        w->toolbar_hot = UI_TOOLBAR_HOT_EDIT;
        w->dropdown_from_button = 1;
        auto pressed = button_pixels();
        w->dropdown_from_button = 0;
        EXPECT_NE(normal, pressed);
        if (themed) {
            EXPECT_NE(normal, hot);
        }
        ui_destroy(w);
    }
}

// The button press runs the drag in a message loop of its own and returns when the drag ends. The
// moves and the ending message therefore have to be posted before the press is sent; otherwise the
// loop would have nothing to end it.
TEST_F(SearchToolbar, TheSplitterDragsSwapsSidesAndEnds)
{
    set(filters_visible, 1);
    set(filters_right_align, 1);
    set(filters_wide, 200);
    ui_window *w = create_on_fake();
    ASSERT_NE(w->filter_combo, nullptr);
    const int m = 3 * os_dpi_x / 96;
    auto press_at_split = [&](int dx) {
        int split = ui_toolbar_get_split_x(w);
        // Presses one pixel inside the splitter, so a move to split - 49 is a drag of 50 pixels.
        SendMessageW(w->toolbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(split + 1 + dx, 3));
    };
    auto post = [&](UINT message, WPARAM wparam, LPARAM lparam) {
        PostMessageW(w->toolbar, message, wparam, lparam);
    };

    // A drag sets the width, the button's release ends it.
    int split = ui_toolbar_get_split_x(w);
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(split - 49, 3));
    post(WM_LBUTTONUP, 0, MAKELPARAM(split - 49, 3));
    // Queued behind the release, so the drag must not see it: it would make the width 200 + 100 =
    // 300 instead of 250.
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(split - 99, 3));
    press_at_split(0);
    EXPECT_EQ(w->filters_wide, 250);
    EXPECT_EQ(GetCapture(), nullptr);
    pump();
    EXPECT_EQ(w->filters_wide, 250);

    // Escape ends it and drops what follows from the drag.
    split = ui_toolbar_get_split_x(w);
    post(WM_KEYDOWN, VK_ESCAPE, 0);
    // If Escape had not ended the drag, this move of 100 pixels would widen the bar from 250 to
    // 350.
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(split - 99, 3));
    press_at_split(0);
    pump();
    EXPECT_EQ(w->filters_wide, 250);

    // A WM_QUIT ends it and stays queued for the main loop.
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(split - 9, 3));
    // Windows hands out WM_QUIT only once the queue holds no other posted message, so the move
    // above is still handled and gives 250 + 10 = 260.
    PostQuitMessage(7);
    press_at_split(0);
    EXPECT_EQ(w->filters_wide, 260);
    MSG msg;
    bool quit = false;
    // Takes the WM_QUIT out of the queue so that it cannot end a later message loop in this test,
    // and checks that its exit code, 7, came through.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) quit = msg.wParam == 7;
        DispatchMessageW(&msg);
    }
    EXPECT_TRUE(quit);
    ReleaseCapture();

    // To the margin: the bar moves to the other side at width 128.
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(m, 3));
    // Still queued when the first move swaps the sides. The swap has to end the drag, or this move
    // would change the width on the new side.
    post(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(m + 40, 3));
    press_at_split(0);
    EXPECT_EQ(w->filters_right_align, 0);
    EXPECT_EQ(w->filters_wide, UI_FILTERS_SWAPPED_WIDTH);
    EXPECT_EQ(GetCapture(), nullptr);
    pump();

    // A double click swaps the sides again.
    split = ui_toolbar_get_split_x(w);
    SendMessageW(w->toolbar, WM_LBUTTONDBLCLK, 0, MAKELPARAM(split + 1, 3));
    EXPECT_EQ(w->filters_right_align, 1);
    // The combo's position shows that the layout was redone and that not just the flag changed.
    EXPECT_EQ(rect_in_parent(w->filter_combo).right, client_width(w->toolbar) - m);
}

TEST_F(SearchToolbar, TheFilterComboChoosesTheFilterAndSearches)
{
    set(filters_visible, 1);
    ui_window *w = create_on_fake();
    search_filter *audio = filter_find("AUDIO");
    ASSERT_NE(audio, nullptr);
    // The order matters: history_last must still be null after the first pass, and once the second
    // pass has set it, that could no longer be checked.
    for (int always : {0, 1}) {
        set(always_update_query_on_search_parameter_change, always);
        history_on();
        // Writes the window's search text directly, so no search is made and the one counted below
        // comes from the combo.
        w->search = utf8_realloc_copy(w->search, always ? "committed" : "typed");
        fake.clear_log();
        // Selecting by message does not make a combo box notify its parent, so the CBN_SELCHANGE a
        // user's choice would cause is sent by hand.
        SendMessageW(w->filter_combo, CB_SETCURSEL, filter_get_index(audio), 0);
        SendMessageW(w->toolbar, WM_COMMAND, MAKEWPARAM(UI_ID_FILTER_COMBO, CBN_SELCHANGE),
                     (LPARAM)w->filter_combo);
        EXPECT_STREQ(w->filter_name, "AUDIO");
        ASSERT_EQ(searches().size(), 1u);
        // The fake notes a search as its text, a bar and the filter's search, so this shows that
        // both reached the source.
        EXPECT_EQ(searches()[0].text, std::string(w->search) + "|" + audio->search);
        EXPECT_EQ(w->history_last != nullptr, always == 1);
    }

    // Choosing from the dropped list gives the edit the focus back.
    SetFocus(w->filter_combo);
    // No CBN_DROPDOWN came before this one, so the list does not count as open and the focus stays
    // where it is.
    SendMessageW(w->toolbar, WM_COMMAND, MAKEWPARAM(UI_ID_FILTER_COMBO, CBN_SELENDOK),
                 (LPARAM)w->filter_combo);
    EXPECT_NE(GetFocus(), w->search_edit);
    SendMessageW(w->toolbar, WM_COMMAND, MAKEWPARAM(UI_ID_FILTER_COMBO, CBN_DROPDOWN),
                 (LPARAM)w->filter_combo);
    SendMessageW(w->toolbar, WM_COMMAND, MAKEWPARAM(UI_ID_FILTER_COMBO, CBN_SELENDOK),
                 (LPARAM)w->filter_combo);
    EXPECT_EQ(GetFocus(), w->search_edit);
    SendMessageW(w->toolbar, WM_COMMAND, MAKEWPARAM(UI_ID_FILTER_COMBO, CBN_CLOSEUP),
                 (LPARAM)w->filter_combo);
    EXPECT_EQ(w->filter_list_open, 0);
}

TEST_F(SearchToolbar, EditChangesSearchOrSuggest)
{
    history_on();
    // Gives "abc" something to suggest, so a null dropdown_list at the end means that no list was
    // opened and not that nothing matched.
    search_history_add("abcdef");
    ui_window *w = create_on_fake();

    // Typing searches; a text set by the program does not.
    w->completion_prefix = utf8_realloc_copy(nullptr, "sea");
    set_edit(w, "abc");
    EXPECT_STREQ(w->search, "abc");
    EXPECT_EQ(w->completion_prefix, nullptr);
    ASSERT_EQ(searches().size(), 1u);
    EXPECT_EQ(searches()[0].text, "abc|");
    ui_set_search_text(w, "quiet", 0, 1);
    EXPECT_STREQ(w->search, "abc");
    EXPECT_EQ(searches().size(), 1u);
    EXPECT_EQ(w->dropdown_list, nullptr);
}

// The suggestions close when the search edit loses the focus, which a window of another test
// process can take: this case runs alone.
class SearchToolbarDesktopIsolated : public SearchToolbar {};

TEST_F(SearchToolbarDesktopIsolated, TypingAndDoubleClicksShowSuggestions)
{
    history_on();
    search_history_add("abcdef");
    ui_window *w = create_on_fake();

    // Without search-as-you-type: suggestions, no search; none when the only one is the text.
    set(search_as_you_type, 0);
    fake.clear_log();
    struct Shown {
        // -1 stays when the step never ran, which means no list opened; otherwise both hold the
        // window's flags, 0 or 1.
        int whole = -1, while_typing = -1;
    };
    // Runs an action that may open the suggestions and notes the window's flags while the list is
    // open. The list must be gone again afterwards, so each call starts without one.
    auto shown_by = [&](const std::function<void()> &action) {
        Shown shown;
        DropdownScript script(w);
        script.step([&](ui_window *window) {
            shown.whole = window->dropdown_show_all;
            shown.while_typing = window->dropdown_while_typing;
        });
        script.run(action);
        EXPECT_EQ(w->dropdown_list, nullptr);
        return shown;
    };
    Shown typed = shown_by([&] { set_edit(w, "abc"); });
    EXPECT_TRUE(searches().empty());
    EXPECT_EQ(typed.whole, 0);
    EXPECT_EQ(typed.while_typing, 1);
    // The one entry that matches is the text itself, so there is nothing to offer and the step
    // never runs.
    EXPECT_EQ(shown_by([&] { set_edit(w, "abcdef"); }).whole, -1);

    // A double click on an empty edit shows the suggestions for the empty text.
    set_edit(w, "");
    Shown clicked = shown_by([&] { SendMessageW(w->search_edit, WM_LBUTTONDBLCLK, 0, MAKELPARAM(3, 3)); });
    EXPECT_EQ(clicked.whole, 0);
    EXPECT_EQ(clicked.while_typing, 0);
}

TEST_F(SearchToolbar, EditKeysAndClicksSelectAsSet)
{
    set(search_edit_move_caret_to_selection_end, 1);
    set(select_search_on_mouse_click, 1);
    set(select_search_on_focus_mode, 1);
    ui_window *w = create_on_fake();
    set_edit(w, "hello world");
    const DWORD length = 11;

    // Left and Right collapse a selection to its ends.
    SendMessageW(w->search_edit, EM_SETSEL, 2, 8);
    SendMessageW(w->search_edit, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(selection(w), std::make_pair(DWORD{2}, DWORD{2}));
    SendMessageW(w->search_edit, EM_SETSEL, 2, 8);
    SendMessageW(w->search_edit, WM_KEYDOWN, VK_RIGHT, 0);
    EXPECT_EQ(selection(w), std::make_pair(DWORD{8}, DWORD{8}));

    // Alt+Backspace does not undo.
    SendMessageW(w->search_edit, EM_SETSEL, length, length);
    // TRUE makes the insertion undoable, so Alt+Backspace has something it could take back.
    SendMessageW(w->search_edit, EM_REPLACESEL, TRUE, (LPARAM)L"!");
    // Bit 29 of lParam says that Alt is held down.
    SendMessageW(w->search_edit, WM_SYSCHAR, VK_BACK, 1 << 29);
    EXPECT_EQ(edit_text(w), "hello world!");
    set_edit(w, "hello world");

    // A third click soon after a double click selects all; far from it, not.
    for (int dx : {0, 40}) {
        SCOPED_TRACE(dx);
        SetFocus(w->search_edit);
        PostMessageW(w->search_edit, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 5));
        PostMessageW(w->search_edit, WM_LBUTTONUP, 0, MAKELPARAM(10, 5));
        // The third press follows the double click at once; only its distance varies, 0 or 40
        // pixels.
        PostMessageW(w->search_edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10 + dx, 5));
        PostMessageW(w->search_edit, WM_LBUTTONUP, 0, MAKELPARAM(10 + dx, 5));
        pump();
        bool all = selection(w) == std::make_pair(DWORD{0}, length);
        EXPECT_EQ(all, dx == 0);
    }

    // A click that gives the edit the focus selects all, unless the mouse moved or it had the focus.
    struct Case {
        bool had_focus;
        // The second case moves 3 pixels more than the system's drag width, so the mouse counts as
        // having moved.
        int move;
        bool all;
    } cases[] = {{false, 0, true}, {false, GetSystemMetrics(SM_CXDRAG) + 3, false}, {true, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.move);
        SetFocus(c.had_focus ? w->search_edit : w->list);
        // Starts from a bare caret at 3, so a full selection can only come from the click.
        SendMessageW(w->search_edit, EM_SETSEL, 3, 3);
        SendMessageW(w->search_edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 5));
        SendMessageW(w->search_edit, WM_LBUTTONUP, 0, MAKELPARAM(20 + c.move, 5));
        if (!c.all) SendMessageW(w->search_edit, EM_SETSEL, 3, 3);
        EXPECT_EQ(selection(w) == std::make_pair(DWORD{0}, length), c.all);
    }
}

TEST_F(SearchToolbar, DroppedFilesBecomeTheSearchText)
{
    ui_window *w = create_on_fake();
    std::wstring folder = to_wide(dir().path());
    std::wstring file = folder + L"\\a.txt";
    struct Case {
        std::vector<std::wstring> names;
        // A folder becomes a quoted path with a closing backslash, files become one filelist: term
        // joined by bars. A quote or bar inside a name would break that term, so the quotes are
        // closed around its character code: C:\q"1 turns into C:\q"#34:"1.
        std::string text;
    } cases[] = {
        {{folder}, "\"" + dir().path() + "\\\""},
        {{file}, "filelist:\"" + dir().path() + "\\a.txt\""},
        {{L"C:\\x\\a.txt", L"C:\\y\\b.txt"}, "filelist:\"C:\\x\\a.txt|C:\\y\\b.txt\""},
        {{L"C:\\q\"1", L"C:\\p|2"}, "filelist:\"C:\\q\"#34:\"1|C:\\p\"#124:\"2\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        fake.clear_log();
        SendMessageW(w->search_edit, WM_DROPFILES, (WPARAM)make_drop(c.names), 0);
        EXPECT_EQ(edit_text(w), c.text);
        EXPECT_STREQ(w->search, c.text.c_str());
        ASSERT_EQ(searches().size(), 1u);
        // The caret ends up behind the text. The byte count works as a position because these
        // names are plain ASCII; other characters can take more bytes than the edit counts.
        EXPECT_EQ(selection(w), std::make_pair((DWORD)c.text.size(), (DWORD)c.text.size()));
    }
}

// 0 turns each break into a space, 1 puts each line in angle brackets joined by bars, and 2
// removes the breaks. A \r\n pair is one break, so two pairs give two spaces, and under 1 even a
// single line gets its brackets.
TEST_F(SearchToolbar, PastedLineBreaksFollowTheSetting)
{
    struct Case {
        int op;
        const wchar_t *text, *expected;
    } cases[] = {
        {0, L"a\r\nb\rc\nd", L"a b c d"},
        {1, L"a\r\nb\rc\nd", L"<a>|<b>|<c>|<d>"},
        {2, L"a\r\nb\rc\nd", L"abcd"},
        {0, L"\r\n\r\n", L"  "},
        {1, L"one", L"<one>"},
        {2, L"", L""},
    };
    for (const Case &c : cases) {
        set(paste_new_line_op, c.op);
        // The function is called twice: with no buffer it returns the length without the
        // terminator, then it fills a buffer one character longer. The first text under 1 comes to
        // 4 * 3 + 3 = 15 characters, so 16 are needed.
        size_t length = ui_convert_pasted_line_breaks(nullptr, c.text);
        // Filled with question marks so that a missing terminator shows up in the comparison and
        // in the length.
        std::wstring out(length + 1, L'?');
        EXPECT_EQ(ui_convert_pasted_line_breaks(&out[0], c.text), length);
        EXPECT_EQ(std::wstring(out.c_str()), c.expected) << c.op;
        EXPECT_EQ(wcslen(out.c_str()), length);
    }
}

TEST_F(SearchToolbar, TabCompletesSearchCommandsAndWraps)
{
    set(auto_complete_search_command, 1);
    ui_window *w = create_on_fake();
    const char *stem = "search_history_";
    const int count = config_count_key_names(stem);
    ASSERT_GE(count, 2);
    MSG tab = {w->search_edit, WM_KEYDOWN, VK_TAB, 0, 0, {0, 0}};
    for (const char *prefix : {"", "cmd:"}) {
        SCOPED_TRACE(prefix);
        set_text(search_command_prefix, prefix);
        std::string lead = *prefix ? prefix : "/";
        // Puts back the bare stem as typed text, which also forgets the stem of the completion
        // before, so the next Tab starts over.
        auto start = [&] {
            set_edit(w, (lead + stem).c_str());
            EXPECT_EQ(w->completion_prefix, nullptr);
        };
        auto name = [&](int i) { return lead + config_find_key_name(stem, i); };

        start();
        // Every Tab replaces the edit's text with a whole key name, yet the next one still goes
        // through the names for the original stem. After the last name it wraps to the first.
        for (int i = 0; i < count; i++) {
            ASSERT_EQ(ui_complete_search_command(w, 0, &tab), 1);
            EXPECT_EQ(edit_text(w), name(i));
            EXPECT_STREQ(w->search, name(i).c_str());
        }
        ASSERT_EQ(ui_complete_search_command(w, 0, &tab), 1);
        EXPECT_EQ(edit_text(w), name(0));
        // 4 steps backwards: from name 0 round to the last one. After a fresh start it begins at
        // the last name, and 1 is not taken as a completion at all.
        ASSERT_EQ(ui_complete_search_command(w, 4, &tab), 1);
        EXPECT_EQ(edit_text(w), name(count - 1));

        start();
        ASSERT_EQ(ui_complete_search_command(w, 4, &tab), 1);
        EXPECT_EQ(edit_text(w), name(count - 1));
        EXPECT_EQ(ui_complete_search_command(w, 1, &tab), 0);
    }
    set_edit(w, "/zzqqxx");
    EXPECT_EQ(ui_complete_search_command(w, 0, &tab), 0);
    set_edit(w, "plain");
    EXPECT_EQ(ui_complete_search_command(w, 0, &tab), 0);
    set(auto_complete_search_command, 0);
    set_edit(w, "/search_history_");
    EXPECT_EQ(ui_complete_search_command(w, 0, &tab), 0);
}

TEST_F(SearchToolbar, KeyboardLanguageAndReadingOrderMirrorTheWindow)
{
    set(update_layout_on_input_language_change, 1);
    set(change_search_rtl_reading_action, 2);
    ui_window *w = create_on_fake();
    // The edit that told of the change is replaced once its message has returned: it may still be
    // inside its own handler (a key that flips its reading order).
    HWND edit = w->search_edit;
    SendMessageW(edit, WM_INPUTLANGCHANGE, 177, (LPARAM)(UINT_PTR)0x040D040D);
    EXPECT_TRUE(IsWindow(edit));
    pump();
    EXPECT_EQ(w->rtl, 1);
    EXPECT_TRUE(GetWindowLongW(w->toolbar, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_FALSE(IsWindow(edit));
    // Sent to the new edit, since the handle in the local variable belongs to a window that is now
    // destroyed.
    SendMessageW(w->search_edit, WM_INPUTLANGCHANGE, 0, (LPARAM)(UINT_PTR)0x04090409);
    pump();
    EXPECT_EQ(w->rtl, 0);

    edit = w->search_edit;
    // The window is left to right again at this point, so the new reading order alone has to
    // mirror it. The old edit remains the window's edit until the messages are pumped.
    SetWindowLongW(edit, GWL_EXSTYLE, GetWindowLongW(edit, GWL_EXSTYLE) | WS_EX_RTLREADING);
    EXPECT_TRUE(IsWindow(edit));
    EXPECT_EQ(w->search_edit, edit);
    pump();
    EXPECT_EQ(w->rtl, 1);
    EXPECT_FALSE(IsWindow(edit));
}

// Mirroring puts a new edit in place of the old one, so whatever the user had there must be
// carried over: the text, the selection from 2 to 4 and the focus. Losing the focus would send the
// next keys elsewhere.
TEST_F(SearchToolbarDesktopIsolated, TheEditReplacedForARightToLeftReadingKeepsTextAndSelection)
{
    set(change_search_rtl_reading_action, 2);
    ui_window *w = create_on_fake();
    set_edit(w, "abcdef");
    SetFocus(w->search_edit);
    SendMessageW(w->search_edit, EM_SETSEL, 2, 4);
    HWND edit = w->search_edit;
    SetWindowLongW(edit, GWL_EXSTYLE, GetWindowLongW(edit, GWL_EXSTYLE) | WS_EX_RTLREADING);
    ASSERT_TRUE(IsWindow(edit));
    pump();
    EXPECT_EQ(w->rtl, 1);
    // The result list is mirrored as well, not just the edit whose style was changed.
    EXPECT_TRUE(GetWindowLongW(w->list, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    ASSERT_NE(w->search_edit, edit);
    EXPECT_EQ(edit_text(w), "abcdef");
    DWORD start = 0, end = 0;
    SendMessageW(w->search_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(GetFocus(), w->search_edit);
}

}  // namespace search_toolbar_test
