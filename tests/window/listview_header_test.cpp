// The column header: the layout a window starts with, widths, alignment, the column map and the
// sort arrow.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "os/os_init.h"
#include "header_columns.h"
#include "support/fake_source.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_header_test {

namespace {

class Header : public WindowFixture {
protected:
    FakeSource fake;
};

// Kinds of the header's items in item order.
std::vector<int> item_kinds(ui_window *w)
{
    // Goes by item index, not by display order: the two differ once the user drags a column.
    std::vector<int> kinds;
    for (int item = 0; item < listview_header_get_count(w); item++)
        kinds.push_back(listview_header_get_column(w, item));
    return kinds;
}

// The kind must be shown: column_map holds -1 for a hidden kind, and no header item has that
// index.
int item_format(ui_window *w, int kind)
{
    HDITEMW item = {};
    item.mask = HDI_FORMAT;
    SendMessageW(w->header, HDM_GETITEMW, (WPARAM)w->column_map[kind], (LPARAM)&item);
    return item.fmt;
}

// Shows exactly these kinds (Name's flag says hidden, which must not matter) at these positions.
void configure(const std::vector<std::pair<int, int>> &kinds_at)
{
    // Each entry is width, position and shown flag. All kinds are hidden first, so what shows does
    // not depend on the earlier table. Call this before create(), which builds the header from the
    // table.
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) config_column_table[kind] = {100, kind, 0};
    for (auto [kind, position] : kinds_at)
        config_column_table[kind] = {100, position, kind != UI_COLUMN_NAME};
}

}  // namespace

TEST_F(Header, ConfiguredPositionsOrderTheItemsAndNameIsAlwaysThere)
{
    // Positions are only sort keys, so gaps and negative values are fine: -4, 0, 1, 3, 9 become
    // items 0 to 4.
    configure({{UI_COLUMN_SIZE, 0},
               {UI_COLUMN_NAME, 3},
               {UI_COLUMN_DATE_RUN, 1},
               {UI_COLUMN_PATH, 9},
               {UI_COLUMN_EXTENSION, -4}});
    set_text(sort, "Size");
    set(sort_ascending, 0);
    ui_window *w = create();
    const std::vector<int> want = {UI_COLUMN_EXTENSION, UI_COLUMN_SIZE, UI_COLUMN_DATE_RUN, UI_COLUMN_NAME,
                                   UI_COLUMN_PATH};
    ASSERT_EQ(want, item_kinds(w));
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        SCOPED_TRACE(kind);
        auto at = std::find(want.begin(), want.end(), kind);
        // A hidden kind has item -1 and width 0, and reports its own number as its order.
        int item = at == want.end() ? -1 : int(at - want.begin());
        EXPECT_EQ(item, w->column_map[kind]);
        EXPECT_EQ(item >= 0, listview_column_is_visible(w, kind) != 0);
        EXPECT_EQ(item >= 0 ? item : kind, listview_column_get_order(w, kind));
        if (item >= 0) {
            EXPECT_EQ(kind, listview_header_get_column_at_order(w, item));
            // The arrow is on the sort kind only, pointing down for descending.
            EXPECT_EQ(kind == UI_COLUMN_SIZE ? HDF_SORTDOWN : 0,
                      item_format(w, kind) & (HDF_SORTUP | HDF_SORTDOWN));
            EXPECT_EQ(100, listview_column_get_width(w, kind));
        } else {
            EXPECT_EQ(0, listview_column_get_width(w, kind));
        }
    }
    EXPECT_EQ(500, listview_get_total_column_width(w));
    EXPECT_EQ(-1, listview_header_get_column(w, 5));
    EXPECT_EQ(-1, listview_header_get_column_at_order(w, 7));
    // Filled with junk first, to show that the call for a hidden column clears the rectangle as
    // well as returning 0.
    RECT rect = {1, 2, 3, 4};
    EXPECT_EQ(0, listview_column_get_rect(w, UI_COLUMN_TYPE, &rect));
    EXPECT_EQ(0, rect.left | rect.top | rect.right | rect.bottom);
}

TEST_F(Header, WidthsOutsideTheItemRangeTakeTheScaledDefault)
{
    // At creation, from the configured layout.
    configure({{UI_COLUMN_NAME, 0}, {UI_COLUMN_SIZE, 1}, {UI_COLUMN_PATH, 2}});
    // 0 and 70000 lie outside the accepted widths 1 to 65535, so each column falls back to its own
    // default, 96 for Size and 256 for Path.
    config_column_table[UI_COLUMN_SIZE].width = 0;
    config_column_table[UI_COLUMN_PATH].width = 70000;
    ui_window *w = create();
    EXPECT_EQ(96, listview_column_get_width(w, UI_COLUMN_SIZE));
    EXPECT_EQ(256, listview_column_get_width(w, UI_COLUMN_PATH));

    struct Case {
        int dpi;
        int width;
        int want;
    };
    // Only the default is scaled: a width of 0 at 144 dpi gives 96 * 144 / 96 = 144, while 65535
    // and 1 are the limits and come back unchanged.
    const Case cases[] = {{96, 0, 96},    {96, 70000, 96},     {144, 0, 144},
                          {144, -5, 144}, {144, 65535, 65535}, {96, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dpi) + " " + std::to_string(c.width));
        ScopedDpi dpi(c.dpi);
        show_only_columns(w, {});
        listview_column_insert(w, UI_COLUMN_SIZE, c.width, -1, 0);
        EXPECT_EQ(c.want, listview_column_get_width(w, UI_COLUMN_SIZE));
    }
}

TEST_F(Header, DatesAndSizesAreFlaggedRightAsTheirSettingsSayInEachDirection)
{
    struct Case {
        int8_t rtl, date_align, size_align, force_path_left;
        bool date_right, size_right, path_right;
    };
    // In a mirrored header the right flag puts text at the left of the screen. Hence Path, when
    // forced left, needs the flag in the mirrored window only, and date alignment 1 sets it there
    // but not in the other window, with 2 the reverse. Alignment 3 for sizes sets it in both
    // directions. The unknown 7 falls back: dates then behave as with 1, while sizes get the flag
    // only in the unmirrored window.
    const Case cases[] = {
        {0, 1, 3, 0, false, true, false}, {1, 1, 3, 0, true, true, false},  {0, 2, 0, 1, true, false, false},
        {1, 2, 2, 1, false, false, true}, {1, 7, 7, 0, true, false, false}, {0, 7, 7, 0, false, true, false},
    };
    configure({{UI_COLUMN_NAME, 0}});
    // A window takes its direction when it is created, so invert_layout is switched between the
    // two create() calls.
    ui_window *windows[2] = {create(), nullptr};
    set(invert_layout, 1);
    windows[1] = create();
    ASSERT_EQ(0, windows[0]->rtl);
    ASSERT_EQ(1, windows[1]->rtl);
    EXPECT_EQ(0, GetWindowLongW(windows[0]->header, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_NE(0, GetWindowLongW(windows[1]->header, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rtl) + std::to_string(c.date_align) + std::to_string(c.size_align));
        set(date_time_align, c.date_align);
        set(size_align, c.size_align);
        set(force_path_left_align, c.force_path_left);
        ui_window *w = windows[c.rtl];
        show_only_columns(w, {UI_COLUMN_PATH, UI_COLUMN_SIZE, UI_COLUMN_DATE_MODIFIED, UI_COLUMN_RUN_COUNT});
        EXPECT_EQ(c.date_right, (item_format(w, UI_COLUMN_DATE_MODIFIED) & HDF_RIGHT) != 0);
        EXPECT_EQ(c.size_right, (item_format(w, UI_COLUMN_SIZE) & HDF_RIGHT) != 0);
        EXPECT_EQ(c.path_right, (item_format(w, UI_COLUMN_PATH) & HDF_RIGHT) != 0);
        EXPECT_NE(0, item_format(w, UI_COLUMN_RUN_COUNT) & HDF_RIGHT);
        EXPECT_EQ(0, item_format(w, UI_COLUMN_NAME) & HDF_RIGHT);
    }
}

TEST_F(Header, ANewWindowTakesItsSourceWindowsLayout)
{
    configure({{UI_COLUMN_NAME, 0}, {UI_COLUMN_PATH, 1}, {UI_COLUMN_SIZE, 2}});
    ui_window *first = create();
    // The user drags Size to the front, widens Path and shows Type at the end.
    int order[] = {2, 0, 1};
    // This changes only the display order: Name, Path and Size stay items 0, 1 and 2 and are now
    // shown as 2, 0, 1. That is why column_map still finds Path below.
    SendMessageW(first->header, HDM_SETORDERARRAY, 3, (LPARAM)order);
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = 333;
    SendMessageW(first->header, HDM_SETITEMW, (WPARAM)first->column_map[UI_COLUMN_PATH], (LPARAM)&item);
    listview_column_insert(first, UI_COLUMN_TYPE, 0, -1, 1);

    ui_window *second = create(first);
    // The new window creates its items in the order the first one displays them, so here the item
    // order itself starts with Size.
    EXPECT_EQ((std::vector<int>{UI_COLUMN_SIZE, UI_COLUMN_NAME, UI_COLUMN_PATH, UI_COLUMN_TYPE}),
              item_kinds(second));
    EXPECT_EQ(333, listview_column_get_width(second, UI_COLUMN_PATH));
    EXPECT_EQ(96 * os_dpi_x / 96, listview_column_get_width(second, UI_COLUMN_TYPE));
}

TEST_F(Header, InsertingClampsThePositionAndKeepsTheMapWhole)
{
    configure({{UI_COLUMN_NAME, 0}, {UI_COLUMN_PATH, 1}});
    ui_window *w = create();
    struct Step {
        int kind, position;
        std::vector<int> kinds;
    };
    // The steps build on each other. Positions 99 and -1 both append; position 1 pushes Path, Size
    // and Type from items 1, 2, 3 to 2, 3, 4, and the map must follow. A kind of
    // UI_COLUMN_KIND_COUNT is past the last one and inserts nothing.
    const Step steps[] = {
        {UI_COLUMN_SIZE, 99, {0, 1, 2}},
        {UI_COLUMN_TYPE, -1, {0, 1, 2, 4}},
        {UI_COLUMN_ATTRIBUTES, 1, {0, 8, 1, 2, 4}},
        {UI_COLUMN_KIND_COUNT, 0, {0, 8, 1, 2, 4}},
    };
    for (const Step &s : steps) {
        listview_column_insert(w, s.kind, 50, s.position, 1);
        ASSERT_EQ(s.kinds, item_kinds(w)) << s.kind;
        for (size_t item = 0; item < s.kinds.size(); item++)
            EXPECT_EQ((int)item, w->column_map[s.kinds[item]]);
    }
}

TEST_F(Header, ASortThatRunsMovesTheArrowAndAsksTheSourceFromTheWindowsCentre)
{
    configure({{UI_COLUMN_NAME, 0}, {UI_COLUMN_SIZE, 1}});
    set_text(sort, "Name");
    set(sort_ascending, 1);
    ui_window *w = create();
    _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    ASSERT_EQ(UI_COLUMN_NAME, w->sort_column);
    fake.clear_log();

    listview_set_sort(w, UI_COLUMN_SIZE, 0, 1);
    // No message is pumped after the call, so the arrow, the request and the sort fields must all
    // be in place when it returns.
    EXPECT_EQ(HDF_SORTDOWN, item_format(w, UI_COLUMN_SIZE) & (HDF_SORTUP | HDF_SORTDOWN));
    EXPECT_EQ(0, item_format(w, UI_COLUMN_NAME) & (HDF_SORTUP | HDF_SORTDOWN));
    ASSERT_EQ(1u, fake.calls(42).size());
    RECT r;
    GetWindowRect(w->hwnd, &r);
    // 5 is the sort id for Size descending; the other two arguments are the window's centre in
    // screen coordinates.
    EXPECT_EQ((std::vector<int64_t>{5, (r.left + r.right) / 2, (r.top + r.bottom) / 2}),
              fake.calls(42)[0].args);
    EXPECT_EQ(1, w->sorting);
    EXPECT_EQ(UI_COLUMN_SIZE, w->sort_column);
    EXPECT_EQ(0, w->sort_ascending);

    // A hidden sort kind only takes the arrow away; without run the source is not asked.
    fake.clear_log();
    listview_set_sort(w, UI_COLUMN_TYPE, 1, 0);
    EXPECT_EQ(0, item_format(w, UI_COLUMN_SIZE) & (HDF_SORTUP | HDF_SORTDOWN));
    EXPECT_TRUE(fake.calls(42).empty());
    // The kind is remembered although its column is hidden; the insert below relies on it, and on
    // the ascending 1, to give the arrow.
    EXPECT_EQ(UI_COLUMN_TYPE, w->sort_column);

    // Showing the sort kind brings its arrow.
    listview_column_insert(w, UI_COLUMN_TYPE, 0, -1, 1);
    EXPECT_EQ(HDF_SORTUP, item_format(w, UI_COLUMN_TYPE) & (HDF_SORTUP | HDF_SORTDOWN));
}

}  // namespace listview_header_test
