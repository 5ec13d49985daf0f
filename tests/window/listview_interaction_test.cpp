// The result list's interaction driven by window messages in process: tooltips of cut-off cells,
// the rename edit's place and keys, hover tracking, a WM_QUIT during a press, the drag scroll
// timers, the keyboard's menu without a selection and the band's cache of name widths.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "db/db_interim.h"
#include "os/os_control.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "search_test_util.h"
#include "support/import_hook.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "support/ui_test_util.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "services/ui_column.h"
#include "window/ui_window.h"

namespace listview_interaction_test {

namespace {

// Drives one result window in process: a test opens it on generated rows, then sends messages to
// w->list or calls the list's functions directly, and reads back fields, item references and the
// fake's selection. No foreground window or real cursor is needed. Loops that open a window per
// case close it with ui_close before the next open overwrites w.
class ListInteraction : public SearchFixture {
protected:
    // Null until open has run. The helpers below use it unchecked, so open comes first in each
    // test.
    ui_window *w = nullptr;

    // A window on rows made by make, sized so that the first ten show.
    ui_window *open(int32_t count, std::function<fake_result(int32_t)> make = nullptr)
    {
        w = create_on_fake();
        // Rows come from their index alone, so a row reads the same however often it is made. The
        // ten-digit size gives the Size column a text long enough to be cut in a narrow column.
        fake.set_generated(
            count, make ? make : [](int32_t i) {
                fake_result row;
                row.name = "row" + std::to_string(i);
                row.path = "C:\\d";
                row.size = 1234567890ull + (uint64_t)i;
                return row;
            });
        // The list itself is resized, not its parent. The scroll bars are worked out afterwards
        // because they depend on both the new height and the row count.
        SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        listview_update_scrollbars(w);
        return w;
    }

    // A client point on a row's name label.
    POINT on_name(int32_t row) const
    {
        int left, right;
        listview_name_edges(w, &left, &right);
        // Steps over the icon into the name and aims at the row's middle, counted from the top row
        // in view. Nothing checks that the row exists: row 15 of a ten-row list gives a point in
        // the empty space below, which the quit test relies on.
        return {left + 4 + w->icon_width + 6,
                w->header_height + (row - listview_get_top_index(w)) * w->row_height + w->row_height / 2};
    }

    // Tells whether a repaint is pending for any part of the row. It reads the update region
    // without clearing it, so several rows can be asked in turn, but pumping messages in between
    // would paint the list and lose the answer.
    bool dirty(int32_t index) const
    {
        RECT row;
        listview_get_item_rect(w, index, &row);
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        // GetUpdateRgn copies into a region that must already exist, hence the empty one made
        // above. FALSE leaves the background unerased.
        GetUpdateRgn(w->list, region, FALSE);
        bool result = RectInRegion(region, &row);
        DeleteObject(region);
        return result;
    }

    // The text of the list's tool in the tooltip, "<none>" without a tooltip or a tool.
    std::string tool_text() const
    {
        if (!w->tooltip) return "<none>";
        wchar_t text[1024] = {};
        TTTOOLINFOW info = {};
        info.cbSize = sizeof(info);
        info.lpszText = text;
        // Index 0 asks for the first tool. The call fails when the tooltip holds no tool, which is
        // how a removed tool is told from one with an empty text. The text goes into the caller's
        // buffer, so lpszText must be set beforehand.
        if (!SendMessageW(w->tooltip, TTM_ENUMTOOLSW, 0, (LPARAM)&info)) return "<none>";
        return to_utf8(text);
    }

    // An edit over a row as a rename opens it, without the rename's own message loop.
    HWND edit_over(int32_t index, const char *text)
    {
        // The row is noted first because listview_position_rename_edit is given no index. The font
        // is also set before placing, since the edit's width follows its text. The caller must
        // close the edit with listview_end_rename.
        result_source_itemref_set(w, UI_ITEMREF_RENAME, index);
        HWND edit =
            os_create_window(0, "Edit", text, 0x56800080, 0, 0, 0, 0, w->list, nullptr, os_instance, nullptr);
        w->rename_edit = edit;
        SendMessageW(edit, WM_SETFONT, (WPARAM)w->list_font, 0);
        listview_position_rename_edit(w);
        return edit;
    }

    std::vector<int32_t> selection() const { return fake_selection(fake); }
};

// Renders a rectangle as "left,top right,bottom", so {1, 2, 3, 4} becomes "1,2 3,4" and a failed
// comparison prints both places in full.
std::string text_of(RECT r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Builds the text a tooltip should hold through the list's own cell formatting, followed by the
// bidi wrapping. The bytes are copied out before the buffer is killed, and a buffer that was never
// filled gives an empty string.
std::string cell_text(ui_window *w, int32_t index, int kind, int rtl, int status_form)
{
    utf8_buf text;
    utf8_buf_init(&text);
    listview_get_cell_text(w, &text, nullptr, index, kind, rtl, status_form);
    listview_bidi_wrap_cell_text(&text, kind);
    std::string out(text.buf ? text.buf : "", (size_t)text.len);
    utf8_buf_kill(&text);
    return out;
}

}  // namespace

// Each case narrows or widens one column, asks for the tooltip of row 2 and checks its text, delay
// and screen position. The column goes back to 200 on both ways out of the loop body, so one
// case's width does not shift the next case's columns.
TEST_F(ListInteraction, ACutOffCellShowsItsWholeTextWhereTheCellsTextStands)
{
    // The expected position adds plain pixel offsets such as 6 and 2, which hold only at 96 dpi.
    ScopedDpi scoped(96);
    set(show_detailed_listview_tooltips, 0);
    open(10);
    listview_column_set_width(w, UI_COLUMN_SIZE, 200, 1);
    listview_column_set_width(w, UI_COLUMN_NAME, 200, 1);
    struct Case {
        const char *name;
        int kind;
        int width;  // the column's width for the case
        int rtl;
        bool shown;
    };
    const Case cases[] = {
        {"a cut size", UI_COLUMN_SIZE, 12, 0, true},
        {"a cut size in a right-to-left window", UI_COLUMN_SIZE, 12, 1, true},
        {"a cut name", UI_COLUMN_NAME, w->icon_width + 10, 0, true},
        {"a size that fits", UI_COLUMN_SIZE, 200, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listview_column_set_width(w, c.kind, c.width, 1);
        w->rtl = (uint8_t)c.rtl;
        // Drops the previous case's tool and forgets the cell it belonged to. Otherwise the case
        // that expects no tooltip could find the tool left by the one before it.
        if (w->tooltip) os_tooltip_remove_dialog_item(w->tooltip, w->hwnd, UI_ID_RESULT_LIST);
        w->tooltip_row = w->row_under_mouse = w->tooltip_column = -1;
        w->tooltip_placed = 0;
        listview_update_tooltip(w, 2, -1, c.kind);
        EXPECT_EQ(listview_is_cell_text_cut(w, c.kind, 2), c.shown ? 1 : 0);
        if (!c.shown) {
            EXPECT_EQ(tool_text(), "<none>");
            EXPECT_EQ(w->tooltip_placed, 0);
            listview_column_set_width(w, c.kind, 200, 1);
            continue;
        }
        // The whole text; a size in the status bar's format, as the bar shows the total.
        EXPECT_EQ(tool_text(), cell_text(w, 2, c.kind, c.rtl, 1));
        EXPECT_EQ(SendMessageW(w->tooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), (LRESULT)GetDoubleClickTime());
        RECT rect;
        if (c.kind == UI_COLUMN_NAME) {
            listview_get_item_rect_part(w, 2, &rect, LVIR_LABEL);
        } else {
            // The column's rectangle does not include horizontal scrolling, so the scroll position
            // is taken off to reach client coordinates. The label rectangle of the Name branch is
            // used as it comes.
            listview_column_get_rect(w, c.kind, &rect);
            OffsetRect(&rect, -listview_get_hscroll_pos(w), 0);
        }
        int top = w->header_height + 2 * w->row_height;
        // Right-to-left anchors at the cell's right edge with no inset; left-to-right starts 6
        // pixels in, 8 for a name. Vertically the text is centred: a 20 pixel row with 14 pixel
        // text puts the tip 3 pixels below the row's top.
        POINT at = {c.rtl ? rect.right : rect.left + 6 + (c.kind == UI_COLUMN_NAME ? 2 : 0),
                    top + (w->row_height - w->text_height) / 2};
        ClientToScreen(w->list, &at);
        EXPECT_EQ(w->tooltip_placed, 1);
        EXPECT_EQ(w->tooltip_x, at.x);
        EXPECT_EQ(w->tooltip_y, at.y);
        listview_column_set_width(w, c.kind, 200, 1);
    }
    // The flag was set directly on the window, so it is put back here, whatever the order of the
    // cases.
    w->rtl = 0;
}

// Opens an edit with one text, replaces the text, and compares the place both times with one
// computed independently from the text's width. Width is clamped at the client's edge in details
// and at the cell's edge in thumbnails.
TEST_F(ListInteraction, TheRenameEditSitsOverTheNameAndGrowsWithItsText)
{
    ScopedDpi scoped(96);
    open(40);
    // With the list 600 pixels wide, 200 letters need to average only 3 pixels each to run past
    // the edge and reach the clamp.
    const std::string long_text(200, 'w');
    struct Case {
        const char *name;
        int view;
        int32_t index;
        std::string first, second;  // the text it opens with, then the text typed
    };
    const Case cases[] = {
        {"details, scrolled", 0, 5, "a.txt", "a longer name.txt"},
        {"details, cut at the client's edge", 0, 3, "a.txt", long_text},
        {"thumbnails", 1, 4, "a", "ab"},
        {"thumbnails, cut at the cell's edge", 1, 4, "a", long_text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listview_set_view(w, c.view, 96);
        listview_update_scrollbars(w);
        // In details the position counts rows: with the top at 2, row 5 is expected three rows
        // below the header and row 3 one row below it. Thumbnails stay unscrolled.
        listview_set_vscroll_pos(w, c.view ? 0 : 2, 0, 0);
        HWND edit = edit_over(c.index, c.first.c_str());
        // Measures with the edit's own window and reads the layout anew on each call, so the same
        // lambda serves for the first text and the typed one.
        auto expected = [&](const std::string &text) {
            int width = os_window_text_width(edit, text.c_str());
            RECT place;
            if (c.view == 0) {
                int left, right;
                listview_name_edges(w, &left, &right);
                RECT client;
                GetClientRect(w->list, &client);
                // The edit starts just past the icon and leaves 20 pixels beyond the text. From x
                // = 24, a text 30 pixels wide ends at 74 unless the client ends sooner.
                int x = left + 2 + w->icon_width;
                place = {x, w->header_height + (c.index - listview_get_top_index(w)) * w->row_height,
                         std::min<int>(x + width + 20, client.right), 0};
            } else {
                RECT box;
                listview_get_cell_box(w, c.index, &box);
                // Centres the text under the thumbnail; size * 96 / 192 is half the thumbnail at
                // 96 dpi. For size 96 and a text 30 wide, the edit starts 48 - 15 = 33 pixels into
                // the cell. A text wider than the thumbnail would give a negative offset, so it
                // starts at the cell's left.
                int x = box.left + std::max(0, w->thumbnail_size * 96 / 192 - width / 2);
                place = {x, box.top + listview_thumbnail_height(w) + listview_grid_padding_y(w),
                         std::min<int>(x + width + 20, box.right), 0};
            }
            // Both views make the edit one row high, so the 0 given as bottom in each branch is
            // filled in here.
            place.bottom = place.top + w->row_height;
            return place;
        };
        RECT want = expected(c.first);
        EXPECT_EQ(text_of(rect_in_parent(edit)), text_of(want));
        // Typing: the edit's update moves its right edge with the text.
        SetWindowTextW(edit, to_wide(c.second).c_str());
        RECT grown = expected(c.second);
        EXPECT_EQ(text_of(rect_in_parent(edit)), text_of(grown));
        EXPECT_GT(grown.right - grown.left, want.right - want.left);
        // With the reference cleared the edit stands for no result, so ending it renames nothing.
        // The reference must go before the end, not after.
        result_source_itemref_set(w, UI_ITEMREF_RENAME, -1);
        listview_end_rename(w, 1);
        EXPECT_FALSE(IsWindow(edit));
    }
}

TEST_F(ListInteraction, TheRenameEditOfARowFarAboveTheViewStaysOutOfIt)
{
    // 2^24 rows of 256 pixels above the view: 2^32 pixels, which 32-bit arithmetic takes for none.
    const int32_t top = 1 << 24;
    set(listview_item_high, 256);
    // The four extra rows are 1024 pixels tall, more than the 400 pixel list, so the view can
    // scroll until row 2^24 is at the top.
    open(top + 4);
    listview_update_row_height(w);
    // The case depends on this exact height: 2^24 * 256 is 2^32, which truncates to 0 and would
    // put the edit at the first visible row. Another height might not wrap to a visible place.
    ASSERT_EQ(w->row_height, 256);
    listview_update_scrollbars(w);
    listview_set_vscroll_pos(w, top, 0, 0);
    ASSERT_EQ(listview_get_top_index(w), top);
    HWND edit = edit_over(0, "a");
    RECT place = rect_in_parent(edit), client, both;
    GetClientRect(w->list, &client);
    // Any place outside the client passes; no particular coordinates are required of an edit that
    // far away.
    EXPECT_FALSE(IntersectRect(&both, &place, &client)) << text_of(place);
    result_source_itemref_set(w, UI_ITEMREF_RENAME, -1);
    listview_end_rename(w, 1);
}

// The edit lives only while listview_begin_rename runs its loop and is gone when that returns, so
// its style is caught on the way by a hook on the thread's sent messages.
TEST_F(ListInteraction, TheRenameEditReadsRightToLeftForARightToLeftName)
{
    // Static because a hook procedure must be a lambda without captures. The value ~0u means that
    // no edit has been seen yet.
    static DWORD ex_style;
    ex_style = ~0u;
    // The edit's extended style as it gets the list's font, right after it was made.
    HHOOK hook = SetWindowsHookExW(
        WH_CALLWNDPROC,
        [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
            const CWPSTRUCT *message = (const CWPSTRUCT *)lparam;
            wchar_t cls[16] = {};
            // Other windows are sent WM_SETFONT too, so the class name is checked before the style
            // is taken.
            if (code == HC_ACTION && message->message == WM_SETFONT &&
                GetClassNameW(message->hwnd, cls, 16) && lstrcmpiW(cls, L"Edit") == 0)
                ex_style = (DWORD)GetWindowLongW(message->hwnd, GWL_EXSTYLE);
            return CallNextHookEx(nullptr, code, wparam, lparam);
        },
        nullptr, GetCurrentThreadId());
    struct Case {
        int setting;
        const char *name;
        bool rtl;
    };
    // Right-to-left needs both the setting and the name: the second case changes only the name,
    // the third only the setting.
    const Case cases[] = {
        {1, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", true},
        {1, "hello.txt", false},
        {0, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.setting));
        set(rtl_listview_edit, c.setting);
        std::string name = c.name;
        // All three rows carry the name under test, so the result does not depend on which of them
        // is renamed.
        open(3, [name](int32_t) {
            fake_result row;
            row.name = name;
            row.path = "C:\\nowhere";
            return row;
        });
        fake.selected[1] = 1;
        ex_style = ~0u;
        // Escape waits in the queue, so that the rename loop ends (cancelled) once it runs.
        PostMessageW(w->list, WM_KEYDOWN, VK_ESCAPE, 0);
        listview_begin_rename(w);
        // Needed before the next check: ~0u has every bit set, WS_EX_LAYOUTRTL included, so an
        // edit that was never seen would pass as right-to-left.
        ASSERT_NE(ex_style, ~0u);
        EXPECT_EQ((ex_style & WS_EX_LAYOUTRTL) != 0, c.rtl);
        EXPECT_EQ(w->rename_edit, nullptr);
        pump();
        ui_close(w);
    }
    UnhookWindowsHookEx(hook);
}

// Hands made-up key messages straight to listview_rename_edit_key. A result of 1 means the key was
// used up; 0 leaves the message to the edit, possibly with its key rewritten, as up becomes left
// when rename_nav is off.
TEST_F(ListInteraction, RenameEditKeysCommitCancelOrMoveTheCaret)
{
    open(10);
    set(rename_nav, 0);
    struct Case {
        const char *name;
        UINT message;
        WORD vk;
        std::vector<int> held;  // virtual keys held
        int caret_setting;
        // Character positions: 0 to 3 covers "abc", and equal values mean a bare caret.
        DWORD from, to;  // the selection in "abc.txt" before the key
        int handled;
        // This and the two positions after it are compared only when open_after is true; the
        // closing cases leave them 0.
        WPARAM key_after;
        DWORD from_after, to_after;
        bool open_after;
    };
    const Case cases[] = {
        {"left collapses to the start", WM_KEYDOWN, VK_LEFT, {}, 1, 0, 3, 1, VK_LEFT, 0, 0, true},
        {"right collapses to the end", WM_KEYDOWN, VK_RIGHT, {}, 1, 0, 3, 1, VK_RIGHT, 3, 3, true},
        {"up without rename_nav is left", WM_KEYDOWN, VK_UP, {}, 1, 1, 3, 1, VK_LEFT, 1, 1, true},
        {"down without rename_nav is right", WM_KEYDOWN, VK_DOWN, {}, 1, 1, 3, 1, VK_RIGHT, 3, 3, true},
        {"up becomes left for the edit", WM_KEYDOWN, VK_UP, {}, 0, 1, 3, 0, VK_LEFT, 1, 3, true},
        {"shift held: the edit's own", WM_KEYDOWN, VK_LEFT, {VK_SHIFT}, 1, 0, 3, 0, VK_LEFT, 0, 3, true},
        {"ctrl held: the edit's own", WM_KEYDOWN, VK_RIGHT, {VK_CONTROL}, 1, 0, 3, 0, VK_RIGHT, 0, 3, true},
        {"the setting off", WM_KEYDOWN, VK_LEFT, {}, 0, 0, 3, 0, VK_LEFT, 0, 3, true},
        {"no selection", WM_KEYDOWN, VK_RIGHT, {}, 1, 2, 2, 0, VK_RIGHT, 2, 2, true},
        {"alt+enter goes to the edit",
         WM_SYSKEYDOWN,
         VK_RETURN,
         {VK_MENU},
         1,
         0,
         3,
         0,
         VK_RETURN,
         0,
         3,
         true},
        {"alt+shift+enter commits",
         WM_SYSKEYDOWN,
         VK_RETURN,
         {VK_MENU, VK_SHIFT},
         1,
         0,
         3,
         1,
         0,
         0,
         0,
         false},
        {"enter commits", WM_KEYDOWN, VK_RETURN, {}, 1, 0, 3, 1, 0, 0, 0, false},
        {"escape cancels", WM_KEYDOWN, VK_ESCAPE, {}, 1, 0, 3, 1, 0, 0, 0, false},
        {"another key", WM_KEYDOWN, 'A', {}, 1, 0, 3, 0, 'A', 0, 3, true},
        {"a character", WM_CHAR, VK_RETURN, {}, 1, 0, 3, 0, VK_RETURN, 0, 3, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(rename_move_caret_to_selection_end, c.caret_setting);
        HWND edit = edit_over(3, "abc.txt");
        // Nothing on disk is renamed: the edit stands for no result.
        result_source_itemref_set(w, UI_ITEMREF_RENAME, -1);
        SendMessageW(edit, EM_SETSEL, c.from, c.to);
        // The message is never dispatched to the edit, so a moved caret is the function's own
        // work. That is why "up becomes left for the edit" still expects the selection 1 to 3.
        MSG msg = {};
        msg.hwnd = edit;
        msg.message = c.message;
        msg.wParam = c.vk;
        int handled;
        {
            // The held keys count for this one call and are let go before the checks and the
            // clean-up.
            ScopedKeyboardState keys(c.held);
            handled = listview_rename_edit_key(w, &msg);
        }
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(IsWindow(edit) != 0, c.open_after);
        EXPECT_EQ(w->rename_edit != nullptr, c.open_after);
        // A key that commits or cancels has already destroyed the edit, so only an edit still open
        // can be asked for its caret and has to be ended here.
        if (c.open_after) {
            EXPECT_EQ(msg.wParam, c.key_after);
            DWORD from = 0, to = 0;
            SendMessageW(edit, EM_GETSEL, (WPARAM)&from, (LPARAM)&to);
            EXPECT_EQ(from, c.from_after);
            EXPECT_EQ(to, c.to_after);
            listview_end_rename(w, 1);
        }
    }
}

// Moves the mouse from row 2 to row 4 and looks at the item references and at which rows await a
// repaint, then sends the mouse away. Each case opens its own window after its settings are made.
TEST_F(ListInteraction, HoverFollowsTheMouseAndOneClickUnderlinesTheItem)
{
    struct Case {
        const char *name;
        int single_click;  // single_click_open
        int mouseover;     // show_mouseover
        bool busy;
        int32_t hot, under;      // item references 7 and 6 after moving from row 2 to row 4
        bool repainted;          // rows 2 and 4 repainted
        int32_t hover_selected;  // item reference 8, 5 before
    };
    const Case cases[] = {
        {"one-click: the item under the mouse", 1, 0, false, 4, 4, true, -1},
        {"the hot row with show_mouseover", 2, 1, false, 4, 4, true, 5},
        {"neither: tracked, not repainted", 2, 0, false, 4, 4, false, 5},
        {"busy: nothing", 1, 1, true, 2, 2, false, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(single_click_open, c.single_click);
        set(show_mouseover, c.mouseover);
        open(10);
        POINT from = on_name(2), to = on_name(4);
        SendMessageW(w->list, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_UNDER_MOUSE), 2);
        // Row 5 is touched by neither move, so it serves as a marker: one-click mode clears it to
        // -1 and the other cases must leave it.
        result_source_itemref_set(w, UI_ITEMREF_HOVER_SELECTED, 5);
        // Throws away the repaints asked for by the first move, so that dirty reports those of the
        // second alone.
        ValidateRect(w->list, nullptr);
        // Busy covers only the second move, so the references must stay at row 2, where the first
        // move put them.
        fake.busy = c.busy;
        SendMessageW(w->list, WM_MOUSEMOVE, 0, MAKELPARAM(to.x, to.y));
        fake.busy = false;
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_HOT), c.hot);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_UNDER_MOUSE), c.under);
        EXPECT_EQ(dirty(2), c.repainted);
        EXPECT_EQ(dirty(4), c.repainted);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_HOVER_SELECTED), c.hover_selected);
        // The mouse leaving forgets where it was.
        SendMessageW(w->list, WM_MOUSELEAVE, 0, 0);
        EXPECT_EQ(w->list_mouse_x, -1);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_UNDER_MOUSE), -1);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_HOT), -1);
        ui_close(w);
    }
}

// A press runs its own message loop. A WM_QUIT met there must end the press with capture and band
// cleared, and still reach the program's outer loop.
TEST_F(ListInteraction, AQuitDuringAPressEndsItAndStaysQueued)
{
    set(full_row_select, 0);
    open(10);
    struct Case {
        const char *name;
        POINT at;
    };
    // Row 15 is below the last result.
    const Case cases[] = {{"on a name", on_name(3)}, {"a band from empty space", on_name(15)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.selected[5] = 1;
        PostQuitMessage(7);
        // No button release is ever sent, so the quit queued just before is what lets this call
        // return.
        SendMessageW(w->list, WM_LBUTTONDOWN, 0, MAKELPARAM(c.at.x, c.at.y));
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(w->list_capture, 0);
        EXPECT_EQ(w->band_right, 0);
        MSG msg;
        // The exit code must survive in wParam, and the second peek shows that the quit was put
        // back once, not twice.
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        EXPECT_EQ(msg.wParam, 7u);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }
}

// Walks the two timers of a drag near the list's edge: the delay scrolls one step and hands over
// to the repeat, which goes on by itself.
TEST_F(ListInteraction, DragScrollTimersWaitThenScrollEachTick)
{
    open(100);
    RECT client;
    GetClientRect(w->list, &client);
    // Two pixels above the bottom edge, so the list scrolls down. The point is kept in screen
    // coordinates.
    POINT below = {client.right / 2, client.bottom - 2};
    ClientToScreen(w->list, &below);
    w->list_autoscroll_point = below;
    // Starting at 5 rather than 0 lets a stray scroll show in either direction.
    listview_set_vscroll_pos(w, 5, 0, 0);
    // Timers that are not armed do nothing.
    SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_DRAG_DELAY, 0);
    SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_DRAG_REPEAT, 0);
    EXPECT_EQ(listview_get_vscroll_pos(w), 5);
    // Armed as the drop target arms it: the delay scrolls once and starts the repeat.
    SetTimer(w->list, LISTVIEW_TIMER_DRAG_DELAY, auto_scroll_repeat_delay, nullptr);
    w->list_scroll_timer = 1;
    // Sent by hand instead of waiting for the delay. The same message did nothing above;
    // list_scroll_timer is what marks it as armed, and the position goes from 5 to 6.
    SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_DRAG_DELAY, 0);
    EXPECT_EQ(listview_get_vscroll_pos(w), 6);
    EXPECT_EQ(w->list_scroll_timer, 0);
    EXPECT_EQ(w->list_autoscroll_running, 1);
    // The repeat timer runs on its own.
    EXPECT_TRUE(pump_until([&] { return listview_get_vscroll_pos(w) >= 8; }));
    // No drag is there to end the scrolling, so the timer and its flag are cleared here.
    KillTimer(w->list, LISTVIEW_TIMER_DRAG_REPEAT);
    w->list_autoscroll_running = 0;
}

TEST_F(ListInteraction, TheKeyboardsMenuWithoutASelectionOpensTheListsOwnAtTheItemAreasCorner)
{
    // Static so that the hook's captureless lambda can fill it. A right edge of 0 means nothing
    // was recorded yet, which keeps the first visible rectangle.
    static RECT menu_rect;
    menu_rect = {};
    open(10);
    MenuProbe probe;
    // Installed after the probe, so that it sees the shown menu first.
    HHOOK hook = SetWindowsHookExW(
        WH_MSGFILTER,
        [](int code, WPARAM wparam, LPARAM lparam) -> LRESULT {
            HWND menu = find_own_window(L"#32768", nullptr);
            if (code == MSGF_MENU && menu && IsWindowVisible(menu) && !menu_rect.right)
                GetWindowRect(menu, &menu_rect);
            return CallNextHookEx(nullptr, code, wparam, lparam);
        },
        nullptr, GetCurrentThreadId());
    // The focused result is not selected and nothing else is.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 3);
    // Empties the log, so that the check below sees only what the menu message caused.
    take_interim_log();
    // A position of -1 is how Windows marks a menu asked for by keyboard; the list must then
    // choose the place itself.
    SendMessageW(w->list, WM_CONTEXTMENU, (WPARAM)w->list, -1);
    UnhookWindowsHookEx(hook);
    EXPECT_TRUE(noted(take_interim_log(), "ui_context_menu").empty());
    ASSERT_TRUE(probe.shown());
    EXPECT_EQ(probe.ids().back(), 40036u);
    POINT corner = {0, w->header_height};
    ClientToScreen(w->list, &corner);
    EXPECT_EQ(menu_rect.left, corner.x);
    EXPECT_EQ(menu_rect.top, corner.y);
}

// The message carries no position, so the menu must open at the middle of the cell of row 6, the
// one result both selected and focused.
TEST_F(ListInteraction, TheKeyboardsMenuInThumbnailsAimsAtTheCellsCentre)
{
    open(40);
    listview_set_view(w, 1, 96);
    fake.selected[6] = 1;
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 6);
    MenuProbe probe;
    SendMessageW(w->list, WM_CONTEXTMENU, (WPARAM)w->list, -1);
    RECT box;
    listview_get_cell_box(w, 6, &box);
    POINT centre = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    ClientToScreen(w->list, &centre);
    ASSERT_TRUE(probe.shown());
    EXPECT_EQ(probe.rect().left, centre.x);
    EXPECT_EQ(probe.rect().top, centre.y);
}

TEST_F(ListInteraction, TheBandMeasuresEachNameOncePerPressAndForgetsOldResults)
{
    set(full_row_select, 0);
    set(auto_scroll_view, 0);
    // No painting in between: the rows painted read their names too.
    set(update_display_after_mask, 0);
    const std::string long_name(40, 'n');
    // Odd rows have long names, even rows short ones; about twenty rows show.
    auto names = [long_name](int long_parity) {
        // Captures by copy, because the function returned here is used after names has ended. A
        // parity of 1 makes odd rows long, 0 even rows.
        return [long_name, long_parity](int32_t i) {
            fake_result row;
            row.name = i % 2 == long_parity ? long_name + std::to_string(i) : std::to_string(i);
            row.path = "C:\\d";
            return row;
        };
    };
    open(100, names(1));
    // Rows 41 and 65 are used to count name reads and must be out of view, since painting a row
    // reads its name as well.
    ASSERT_LT(listview_get_visible_count(w, 0), 40);
    auto rows_of = [](int parity, int32_t last) {
        std::vector<int32_t> rows;
        for (int32_t i = parity; i <= last; i += 2) rows.push_back(i);
        return rows;
    };
    int rh = w->row_height;
    int left, right;
    listview_name_edges(w, &left, &right);
    // Four pixels right of where the name of row 10, a short one, ends. It has to be computed now,
    // as row 10 gets a long name when the results change below.
    int64_t past_short =
        left + 4 + w->icon_width + 2 + listview_measure_cell_text(w, 10, UI_COLUMN_NAME) + 6 + 4;
    // Names read to be measured, of rows out of view (a repainted row measures its name too).
    auto name_reads = [&](int32_t index) {
        int reads = 0;
        for (const fake_call &call : fake.log)
            if (call.slot == 19 && call.args[0] == index) reads++;
        return reads;
    };
    // A band from left of every name's end needs no name measured.
    fake.clear_log();
    // left + 6 lies before the place where even an empty name would end, so all 60 rows are taken
    // without a look at their names.
    listview_set_band_rect(w, left + 6, 0, left + 10, 60 * rh, 1, 0, 0);
    EXPECT_EQ(selection().size(), 60u);
    EXPECT_EQ(name_reads(41), 0);

    // A band right of the short names: only the long ones; growing it measures no name again.
    listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
    listview_set_band_rect(w, past_short, 0, past_short + 5, 60 * rh, 1, 0, 0);
    EXPECT_EQ(selection(), rows_of(1, 59));
    fake.clear_log();
    // Rows 0 to 59 were measured by the band before, so row 41 is not read again, while row 65 is
    // new and read exactly once.
    listview_set_band_rect(w, past_short, 0, past_short + 5, 70 * rh, 1, 0, 0);
    EXPECT_EQ(selection(), rows_of(1, 69));
    EXPECT_EQ(name_reads(41), 0);
    EXPECT_EQ(name_reads(65), 1);
    ASSERT_NE(w->list_band_widths, nullptr);

    // New results under the band: the long names are now on even rows.
    fake.set_generated(100, names(0));
    // Must drop the cached widths: row 41 had a long name and now has a short one, and old widths
    // would go on selecting odd rows.
    listview_band_refresh(w);
    EXPECT_EQ(w->list_band_widths, nullptr);
    listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
    listview_set_band_rect(w, past_short, 0, past_short + 5, 60 * rh, 1, 0, 0);
    EXPECT_EQ(selection(), rows_of(0, 59));
    listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
}

namespace {

// GetDC calls of the program while counted.
int dc_gets = 0;
// The replacement function gets no context of its own, so it finds the real GetDC through this
// pointer, which must be set before a call comes through.
ImportHook *dc_hook = nullptr;
HDC WINAPI counting_get_dc(HWND window)
{
    dc_gets++;
    return ((HDC(WINAPI *)(HWND))dc_hook->original())(window);
}

// Names of many widths mixing Latin letters of all widths, other scripts, a combining accent and
// the highlighted "5": some within a table of letter widths, some not.
fake_result varied_name(int32_t index)
{
    static const char *const parts[] = {"report", "Ω", "Жук", "日本", "e\xCC\x81", "wide", "i",   "5",
                                        "MMM",    "_", " ",   "ß",    "WW",        "il1",  ".txt"};
    // Unsigned arithmetic wraps by definition, so an index gives the same name each time it is
    // made. That matters because the names are measured once for the expectation and again by the
    // band.
    uint32_t state = (uint32_t)index * 2654435761u + 12345u;
    // The top four bits modulo 9 give one to nine parts. Row 0 starts from 12345, whose top bits
    // are 0, and so has a single part, which works out as "ß".
    int count = 1 + (int)(state >> 28) % 9;
    fake_result row;
    for (int i = 0; i < count; i++) {
        state = state * 1103515245u + 12345u;
        // Takes the upper half of the state because the low bits of such a generator repeat after
        // short periods.
        row.name += parts[(state >> 16) % (sizeof(parts) / sizeof(parts[0]))];
    }
    row.path = "C:\\d";
    return row;
}

}  // namespace

// First compares the band's selection with one worked out name by name, then counts GetDC calls to
// show that the cost does not grow with the number of rows crossed.
TEST_F(ListInteraction, ABandMoveOverManyRowsTakesOneDCAndSelectsTheNamesItReaches)
{
    set(full_row_select, 0);
    set(auto_scroll_view, 0);
    set(update_display_after_mask, 0);
    fake.highlight = "5";
    open(100000, varied_name);
    int rh = w->row_height;
    int left, right;
    listview_name_edges(w, &left, &right);
    // Where an empty name would end; a name reaches its width further.
    const int64_t shortest = left + 4 + w->icon_width + 2 + 6;
    const int32_t rows = 1000;
    std::vector<int> widths;
    // These single measurements are the reference: whatever quicker way the band takes to judge a
    // name, it must agree with them.
    for (int32_t i = 0; i < rows; i++) widths.push_back(listview_measure_cell_text(w, i, UI_COLUMN_NAME));
    for (int reach : {1, 20, 45, 70, 100, 160}) {
        SCOPED_TRACE(reach);
        int64_t x0 = shortest + reach;
        std::vector<int32_t> expected;
        // A name is hit when the band's left edge is strictly before its end, which the column's
        // right edge limits. At reach 45 a name 46 pixels wide is selected and one of 45 is not.
        for (int32_t i = 0; i < rows; i++)
            if (x0 < std::min<int64_t>(shortest + widths[(size_t)i], right)) expected.push_back(i);
        listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
        listview_set_band_rect(w, x0, 0, x0 + 5, rows * rh, 1, 0, 0);
        EXPECT_EQ(selection(), expected);
    }
    // The first move over all the rows takes as many DCs as one over a hundred: one for the move
    // and those of the rows it repaints on screen, not one a name.
    ImportHook hook("user32.dll", "GetDC", (void *)counting_get_dc);
    // Without the hook both counts would be 0 and the comparisons below would pass while measuring
    // nothing.
    ASSERT_TRUE(hook.hooked());
    dc_hook = &hook;
    auto first_move = [&](int64_t rows) {
        listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
        // Frees the widths kept from the last band so that this move has to measure anew. The
        // counter is zeroed only after that, leaving the clearing itself uncounted.
        listview_band_cache_free(w);
        dc_gets = 0;
        listview_set_band_rect(w, shortest + 45, 0, shortest + 50, rows * rh, 1, 0, 0);
        return dc_gets;
    };
    // Both bands cover every row on screen, so their repaints cost the same and any difference
    // would come from rows out of view.
    int few = first_move(100), all = first_move(100000);
    EXPECT_EQ(all, few);
    EXPECT_LE(all, listview_get_visible_count(w, 0) + 1);
    // Makes sure the counted move did its work and selected something.
    EXPECT_GT(result_source_get_selection_count(w), 0);
    dc_hook = nullptr;
}

}  // namespace listview_interaction_test
