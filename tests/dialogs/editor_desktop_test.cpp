// A person's mouse on the File List Editor through SendInput into the foreground editor: clicks and
// drags that select, header clicks that sort, the header's dividers, and the focus rectangle that
// only a focused list shows. These cases need the desktop to themselves.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "dialogs/editor_window_fixture.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "support/input_script.h"
#include "support/scoped_value.h"

namespace editor_desktop_test {

namespace {

class EditorDesktopIsolated : public EditorWindow {
protected:
    // A foreground editor with rows of distinct sizes, every row in view.
    editor *open_rows(int count)
    {
        editor *e = open();
        for (int i = 0; i < count; i++) {
            file_info fi = {(uint64_t)((i * 7) % count), 100, 100, FILE_INFO_NOT_AVAILABLE,
                            FILE_ATTRIBUTE_ARCHIVE};
            editor_entry_insert(e, e->count, ("C:\\rows\\file" + std::to_string(i) + ".txt").c_str(), &fi);
        }
        _editor_refresh(e);
        SetForegroundWindow(e->hwnd);
        SetFocus(e->list);
        pump();
        UpdateWindow(e->hwnd);
        return e;
    }

    POINT on_row(const editor *e, int32_t row) const
    {
        POINT p = {60, e->header_height + row * e->row_height + e->row_height / 2};
        ClientToScreen(e->list, &p);
        return p;
    }

    // The screen point on the header at x pixels from the list's left edge.
    POINT on_header(const editor *e, int x) const
    {
        POINT p = {x, e->header_height / 2};
        ClientToScreen(e->list, &p);
        return p;
    }

    int column_right(const editor *e, int kind) const
    {
        RECT rc = {};
        Header_GetItemRect(e->header, kind, &rc);
        return rc.right - _editor_list_get_hpos(const_cast<editor *>(e));
    }

    void run(const editor *e, const InputScript &script)
    {
        ASSERT_TRUE(script.send(e->list));
        pump();
    }
};

}  // namespace

TEST_F(EditorDesktopIsolated, ClicksAndDragsSelectRows)
{
    editor *e = open_rows(20);
    using IS = InputScript;
    struct Case {
        const char *name;
        std::vector<int32_t> selected;
        int32_t anchor;
        std::function<void(InputScript &)> gesture;
        std::vector<int32_t> want;
        int32_t want_focus, want_anchor;
    };
    const Case cases[] = {
        {"click", {5}, 5, [&](IS &s) { s.click(on_row(e, 2)); }, {2}, 2, 2},
        {"Ctrl-click adds", {2}, 2, [&](IS &s) { s.click(on_row(e, 4), IS::CTRL); }, {2, 4}, 4, 4},
        {"Shift-click selects from the anchor",
         {2},
         2,
         [&](IS &s) { s.click(on_row(e, 6), IS::SHIFT); },
         {2, 3, 4, 5, 6},
         6,
         2},
        {"drag selects the rows passed over",
         {9},
         9,
         [&](IS &s) { s.press(on_row(e, 2)).move(on_row(e, 4)).move(on_row(e, 5)).let_go(on_row(e, 5)); },
         {2, 3, 4, 5},
         5,
         2},
        {"Ctrl-drag from a selected row removes the rows passed over",
         {1, 2, 3, 4, 5, 6, 7, 8},
         1,
         [&](IS &s) {
             s.hold(IS::CTRL).press(on_row(e, 3)).move(on_row(e, 5)).move(on_row(e, 6)).let_go(on_row(e, 6));
             s.release(IS::CTRL);
         },
         {1, 2, 7, 8},
         6,
         3},
        {"a click below the last row", {3, 4}, 3, [&](IS &s) { s.click(on_row(e, 22)); }, {}, 19, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        block_array_clear(&e->selection);
        for (int32_t row : c.selected) _editor_select(e, row);
        e->anchor = c.anchor;
        e->focus = c.anchor;
        InputScript script;
        c.gesture(script);
        run(e, script);
        EXPECT_EQ(c.want, selection_of(e));
        EXPECT_EQ(c.want_focus, e->focus);
        EXPECT_EQ(c.want_anchor, e->anchor);
        EXPECT_EQ(nullptr, GetCapture());
    }
}

TEST_F(EditorDesktopIsolated, HeaderClicksSortAndDividersSizeTheColumns)
{
    editor *e = open_rows(20);
    // A click on Size sorts by size, in the direction the setting gives first; a second click
    // reverses the order.
    int size_middle = (column_right(e, EDITOR_COLUMN_FILENAME) + column_right(e, EDITOR_COLUMN_SIZE)) / 2;
    bool first = !config_tristate_is_on(size_descending_first);
    for (bool ascending : {first, !first}) {
        SCOPED_TRACE(ascending);
        InputScript script;
        // The second click lands apart from the first, so that it is no double click.
        script.click(
            on_header(e, size_middle + (ascending == first ? 0 : 2 * GetSystemMetrics(SM_CXDOUBLECLK))));
        run(e, script);
        EXPECT_EQ(EDITOR_COLUMN_SIZE, e->sort_column);
        for (int32_t i = 1; i < e->count; i++) {
            uint64_t before = e->entries[i - 1]->size, after = e->entries[i]->size;
            EXPECT_TRUE(ascending ? before <= after : before >= after) << i;
        }
    }

    // A double click on Filename's divider fits the widest name on screen; a longer one scrolled
    // out of view is not measured.
    file_info fi = {1, 100, 100, FILE_INFO_NOT_AVAILABLE, FILE_ATTRIBUTE_ARCHIVE};
    for (int i = 0; i < 60; i++) editor_entry_insert(e, e->count, "C:\\below\\x.txt", &fi);
    editor_entry_insert(e, e->count, ("C:\\below\\" + std::string(120, 'w') + ".txt").c_str(), &fi);
    editor_entry_insert(e, 0, "C:\\rows\\the widest name on screen.txt", &fi);
    _editor_refresh(e);
    _editor_list_set_vpos(e, 0);
    HDC dc = GetDC(e->list);
    HGDIOBJ old = SelectObject(dc, _editor_font());
    SIZE widest = {};
    GetTextExtentPoint32W(dc, L"C:\\rows\\the widest name on screen.txt", 37, &widest);
    SelectObject(dc, old);
    ReleaseDC(e->list, dc);
    {
        InputScript script;
        POINT divider = on_header(e, column_right(e, EDITOR_COLUMN_FILENAME));
        script.click(divider).click(divider);
        run(e, script);
    }
    RECT filename = {};
    Header_GetItemRect(e->header, EDITOR_COLUMN_FILENAME, &filename);
    EXPECT_EQ(widest.cx + 22 * os_dpi_x / 96, filename.right - filename.left);

    // Dragging the divider past the client's width brings the horizontal bar, and the bar moves
    // the header with the rows.
    RECT client;
    GetClientRect(e->list, &client);
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = client.right - 40 - (_editor_list_get_total_width(e) - (filename.right - filename.left));
    SendMessageW(e->header, HDM_SETITEMW, EDITOR_COLUMN_FILENAME, (LPARAM)&item);
    pump();
    ASSERT_FALSE(GetWindowLongW(e->list, GWL_STYLE) & WS_HSCROLL);
    {
        InputScript script;
        int from = column_right(e, EDITOR_COLUMN_FILENAME);
        script.press(on_header(e, from)).move(on_header(e, from + 50)).move(on_header(e, from + 100));
        script.let_go(on_header(e, from + 100));
        run(e, script);
    }
    Header_GetItemRect(e->header, EDITOR_COLUMN_FILENAME, &filename);
    EXPECT_EQ(item.cxy + 100, filename.right - filename.left);
    EXPECT_TRUE(GetWindowLongW(e->list, GWL_STYLE) & WS_HSCROLL);
    SendMessageW(e->list, WM_HSCROLL, SB_RIGHT, 0);
    RECT header;
    GetWindowRect(e->header, &header);
    POINT origin = {0, 0};
    ClientToScreen(e->list, &origin);
    EXPECT_GT(_editor_list_get_hpos(e), 0);
    EXPECT_EQ(-_editor_list_get_hpos(e), header.left - origin.x);
}

TEST_F(EditorDesktopIsolated, TheFocusRectangleShowsOnlyInAFocusedListWithTheSetting)
{
    editor *e = open_rows(5);
    e->focus = 2;
    struct Case {
        bool focused;
        int8_t setting;
        bool want;
    };
    const Case cases[] = {{true, 1, true}, {true, 0, false}, {false, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.focused) + " " + std::to_string(c.setting));
        ScopedValue<int8_t> setting(draw_focus_rect, c.setting);
        SetFocus(c.focused ? e->list : e->header);
        ASSERT_EQ(c.focused, GetFocus() == e->list);
        ListPicture picture(e);
        COLORREF window = GetSysColor(COLOR_WINDOW);
        int y = e->header_height + 2 * e->row_height;
        int marks = 0;
        for (int x = 0; x < picture.width(); x++) marks += picture.at(x, y) != window;
        EXPECT_EQ(c.want, marks > 0) << marks;
        // The rows around it stay plain.
        for (int x = 0; x < picture.width(); x++) {
            ASSERT_EQ(window, picture.at(x, y - 1)) << x;
        }
    }
}

}  // namespace editor_desktop_test
