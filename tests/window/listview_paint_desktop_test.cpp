// What the result list puts on screen for each state of a result, read back from the window after
// its own WM_PAINT, with the list holding the keyboard focus or not; and the header's item drag and
// divider double click by a person's mouse. These cases need the desktop to themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "services/config_keys.h"
#include "listview_fixture.h"
#include "support/db_test_support.h"
#include "support/input_script.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_window.h"

namespace listview_paint_desktop_test {

namespace {

class ListPaintDesktopIsolated : public ListviewFixture {
protected:
    // A window in front of every other, its list width by height, the list or the search edit
    // holding the keyboard focus.
    ui_window *show(int32_t count, int width, int height)
    {
        ui_window *w = open(count, width, height);
        SetWindowPos(w->hwnd, HWND_TOP, 10, 10, width + 80, height + 200, SWP_SHOWWINDOW);
        size_client(w, width, height);
        SetForegroundWindow(w->hwnd);
        pump();
        return w;
    }

    void focus(ui_window *w, bool list)
    {
        SetForegroundWindow(w->hwnd);
        SetFocus(list ? w->list : w->search_edit);
        pump();
    }

    // The whole list repainted by its own WM_PAINT, then copied from the window.
    void repaint(ui_window *w, Canvas &canvas)
    {
        InvalidateRect(w->list, nullptr, FALSE);
        UpdateWindow(w->list);
        HDC dc = GetDC(w->list);
        BitBlt(canvas.dc(), 0, 0, canvas.width(), canvas.height(), dc, 0, 0, SRCCOPY);
        ReleaseDC(w->list, dc);
        GdiFlush();
    }

    static POINT screen(HWND window, int x, int y)
    {
        POINT point = {x, y};
        ClientToScreen(window, &point);
        return point;
    }

    static COLORREF background(int slot) { return config_color_get_background(config_color_table, slot); }

    void clear_roles(ui_window *w)
    {
        for (int role = 0; role < 9; role++) result_source_itemref_set(w, role, -1);
    }
};

}  // namespace

TEST_F(ListPaintDesktopIsolated, EachStateShowsItsColoursWithAndWithoutTheFocus)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(double_buffer, 1);
    set(draw_focus_rect, 0);  // the focus rectangle is checked on its own below
    ui_window *w = show(8, 800, 260);
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    RECT size_rect;
    ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_SIZE, &size_rect));
    int last = listview_get_total_column_width(w);
    ASSERT_LT(last + 5, 800);
    struct Case {
        const char *what;
        int role, row;  // an item reference set to row, or -1
        bool selected, list_focus, full_row, mouseover, alternate, one_click, slot18_background;
        int after_icon, size_cell, right_of_last;  // slots of the backgrounds
    };
    const Case cases[] = {
        {"plain", -1, 2, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0},
        {"alternate row", -1, 3, 0, 1, 0, 0, 1, 0, 1, 14, 16, 14},
        {"mouse over", UI_ITEMREF_HOT, 2, 0, 1, 0, 1, 0, 0, 1, 10, 12, 10},
        {"selected, focus", -1, 2, 1, 1, 0, 0, 0, 0, 1, 4, 2, 0},
        {"selected, no focus", -1, 2, 1, 0, 0, 0, 0, 0, 1, 6, 2, 0},
        {"selected full row, focus", -1, 2, 1, 1, 1, 0, 0, 0, 1, 4, 4, 0},
        {"selected full row, no focus", -1, 2, 1, 0, 1, 0, 0, 0, 1, 6, 6, 0},
        {"drop highlight", UI_ITEMREF_DROP_HIGHLIGHT, 2, 0, 1, 0, 0, 0, 0, 1, 8, 2, 0},
        {"under rename full row, focus", UI_ITEMREF_RENAME, 2, 0, 1, 1, 0, 0, 0, 1, 4, 4, 0},
        {"under rename full row, no focus", UI_ITEMREF_RENAME, 2, 0, 0, 1, 0, 0, 0, 1, 6, 6, 0},
        {"one-click hot", UI_ITEMREF_UNDER_MOUSE, 2, 0, 1, 0, 0, 0, 1, 1, 18, 2, 0},
        {"one-click hot, row background", UI_ITEMREF_UNDER_MOUSE, 2, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0},
        {"one-click hot selected, focus", UI_ITEMREF_UNDER_MOUSE, 2, 1, 1, 0, 0, 0, 1, 1, 20, 2, 0},
        {"one-click hot selected, no focus", UI_ITEMREF_UNDER_MOUSE, 2, 1, 0, 0, 0, 0, 1, 1, 22, 2, 0},
    };
    uint32_t slot18 = config_color_table[18].background, slot19 = config_color_table[19].background;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_roles(w);
        if (c.role >= 0) result_source_itemref_set(w, c.role, c.row);
        fake.selected.assign(8, 0);
        fake.selected[c.row] = c.selected;
        set(full_row_select, c.full_row);
        set(show_mouseover, c.mouseover);
        set(alternate_row_color, c.alternate);
        set(single_click_open, c.one_click ? 1 : 2);
        config_color_table[18].background = c.slot18_background ? slot18 : 0;
        config_color_table[19].background = c.slot18_background ? slot19 : 0;
        focus(w, c.list_focus);
        ASSERT_EQ(c.list_focus, GetFocus() == w->list);
        Canvas canvas(800, 260, RGB(1, 2, 3));
        repaint(w, canvas);
        int y = w->header_height + c.row * w->row_height + w->row_height / 2;
        EXPECT_EQ(background(c.after_icon), canvas.at(name_left + 4 + w->icon_width + 1, y));
        EXPECT_EQ(background(c.size_cell), canvas.at(size_rect.left + 2, y));
        EXPECT_EQ(background(c.right_of_last), canvas.at(last + 3, y));
        // The row above (an even one) keeps the plain colours.
        EXPECT_EQ(background(0), canvas.at(name_left + 4 + w->icon_width + 1, y - w->row_height));
    }
}

TEST_F(ListPaintDesktopIsolated, TheFocusRectangleOutlinesTheFocusedResultOnlyWhileTheListHasTheFocus)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(draw_focus_rect, 1);
    set(alternate_row_color, 0);
    ui_window *w = show(8, 800, 260);
    // Sorted by a column not shown, so every shown cell of a row has the same background.
    listview_set_sort(w, UI_COLUMN_EXTENSION, 1, 0);
    ASSERT_EQ(UI_COLUMN_EXTENSION, w->sort_column);
    ASSERT_FALSE(listview_column_is_visible(w, UI_COLUMN_EXTENSION));
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    int total = listview_get_total_column_width(w);
    int icon_end = name_left + 4 + w->icon_width;
    int text = listview_measure_cell_text(w, 3, UI_COLUMN_NAME);
    struct Case {
        bool full_row, selected, list_focus;
        int left, right;  // the rectangle's edges; right <= left: none
        int slot;         // the background its dots alternate with
    };
    const Case cases[] = {
        {false, false, true, icon_end, std::min(icon_end + 2 + text + 6, name_right), 0},
        {false, true, true, icon_end, std::min(icon_end + 2 + text + 6, name_right), 4},
        {true, true, true, icon_end, total, 4},
        {true, false, true, icon_end, total, 0},
        {false, true, false, 0, 0, 6},
        {true, false, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "full row " << c.full_row << " selected " << c.selected << " focus " << c.list_focus);
        clear_roles(w);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 3);
        fake.selected.assign(8, 0);
        fake.selected[3] = c.selected;
        set(full_row_select, c.full_row);
        focus(w, c.list_focus);
        Canvas canvas(800, 260, RGB(1, 2, 3));
        repaint(w, canvas);
        COLORREF back = background(c.slot), dot = back ^ 0xFFFFFF;
        int top = w->header_height + 3 * w->row_height, bottom = top + w->row_height - 1;
        // Along the top and bottom edges: dots of the inverted background alternating with the
        // background, inside the rectangle's edges only.
        for (int y : {top, bottom}) {
            int dots = 0, plain = 0;
            for (int x = c.left; x < c.right; x++) {
                COLORREF pixel = canvas.at(x, y);
                ASSERT_TRUE(pixel == dot || pixel == back) << x << "," << y;
                (pixel == dot ? dots : plain)++;
            }
            if (c.right > c.left) {
                EXPECT_GE(dots, (c.right - c.left) / 2 - 1);
                EXPECT_GE(plain, (c.right - c.left) / 2 - 1);
            }
            if (!c.full_row) {
                EXPECT_NE(dot, canvas.at(std::max(c.right, icon_end + 2 + text + 6) + 2, y));
            }
        }
        // Without the focus no row shows inverted dots.
        if (c.right <= c.left) {
            for (int x = icon_end; x < total; x++) ASSERT_NE(dot, canvas.at(x, top)) << x;
        }
        // Inside the rectangle the row keeps its background.
        EXPECT_EQ(back, canvas.at(icon_end + 1, top + w->row_height / 2));
    }
}

TEST_F(ListPaintDesktopIsolated, AHeaderItemDraggedByTheMouseReordersTheColumnsOnScreen)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(alternate_row_color, 0);
    set(full_row_select, 0);
    ui_window *w = show(20, 900, 300);
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    int path_order = listview_column_get_order(w, UI_COLUMN_PATH);
    int size_order = listview_column_get_order(w, UI_COLUMN_SIZE);
    ASSERT_EQ(path_order + 1, size_order);
    int map[UI_COLUMN_KIND_COUNT];
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) map[kind] = w->column_map[kind];
    RECT path, size;
    listview_column_get_rect(w, UI_COLUMN_PATH, &path);
    listview_column_get_rect(w, UI_COLUMN_SIZE, &size);
    int y = w->header_height / 2;
    InputScript drag;
    drag.press(screen(w->header, path.left + 10, y));
    for (int x = path.left + 20; x <= size.right - 5; x += 20) drag.move(screen(w->header, x, y));
    drag.move(screen(w->header, size.right - 5, y));
    drag.let_go(screen(w->header, size.right - 5, y));
    ASSERT_TRUE(drag.send(w->list));
    ASSERT_TRUE(
        pump_until([&] { return listview_column_get_order(w, UI_COLUMN_SIZE) == path_order; }, 10000));
    pump();
    EXPECT_EQ(size_order, listview_column_get_order(w, UI_COLUMN_PATH));
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) EXPECT_EQ(map[kind], w->column_map[kind]) << kind;
    EXPECT_EQ(UI_COLUMN_SIZE, w->sort_column);  // a drag is no click

    // The rows follow: the sorted Size cells now lie where Path was.
    RECT moved_size, moved_path;
    listview_column_get_rect(w, UI_COLUMN_SIZE, &moved_size);
    listview_column_get_rect(w, UI_COLUMN_PATH, &moved_path);
    EXPECT_EQ(path.left, moved_size.left);
    Canvas canvas(900, 300, RGB(1, 2, 3));
    repaint(w, canvas);
    int row_y = w->header_height + w->row_height * 2 + w->row_height / 2;
    EXPECT_EQ(background(2), canvas.at(moved_size.left + 2, row_y));
    EXPECT_EQ(background(0), canvas.at(moved_path.left + 2, row_y));
    EXPECT_EQ(background(0), canvas.at(moved_path.right - 2, row_y));
}

TEST_F(ListPaintDesktopIsolated, ADividerDoubleClickFitsTheColumnToWhatWasPainted)
{
    ScopedDpi scoped(96);
    ui_window *w = show(20, 900, 300);
    Canvas canvas(900, 300);
    repaint(w, canvas);
    int fit = w->fit_widths[UI_COLUMN_NAME];
    ASSERT_GT(fit, 0);
    RECT name;
    listview_column_get_rect(w, UI_COLUMN_NAME, &name);
    ASSERT_NE(fit, name.right - name.left);
    int total = listview_get_total_column_width(w);
    InputScript clicks;
    POINT divider = screen(w->header, name.right - 1, w->header_height / 2);
    clicks.click(divider).click(divider);
    ASSERT_TRUE(clicks.send(w->list));
    ASSERT_TRUE(pump_until([&] { return listview_column_get_width(w, UI_COLUMN_NAME) == fit; }, 10000));
    pump();
    // The columns right of it moved with it, and so did the horizontal bar's range.
    EXPECT_EQ(total + fit - (name.right - name.left), listview_get_total_column_width(w));
    SCROLLINFO info = {};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE;
    GetScrollInfo(w->list, SB_HORZ, &info);
    EXPECT_EQ(listview_get_total_column_width(w) - 1, info.nMax);
}

}  // namespace listview_paint_desktop_test
