// The result list's columns at work: showing and hiding, sorting by header clicks, widths changed
// by the header, size to fit, reordering, alignment and the header's menu.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "support/fake_source.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_internal.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_window.h"
#include "services/command_ids.h"

namespace listview_columns_test {

namespace {

// Drives a real list and header over generated rows, with helpers that send header notifications
// and read back the state the controls ended up with.
class ListColumns : public WindowFixture {
protected:
    FakeSource fake;

    // The DPI override here ends when this returns, so tests that compare pixel widths hold one of
    // their own. The list gets a fixed size of 500 by 300, and the scroll bars are then brought up
    // to date for it.
    ui_window *open(int32_t count = 100)
    {
        ScopedDpi scoped(96);
        fake.set_generated(count);
        ui_window *w = create();
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        SetWindowPos(w->list, nullptr, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        listview_update_scrollbars(w);
        return w;
    }

    // A notification from the header, as the header sends it to the list.
    LRESULT notify(ui_window *w, UINT code, int item, HDITEMW *header_item = nullptr)
    {
        NMHEADERW nm = {};
        nm.hdr.hwndFrom = w->header;
        nm.hdr.idFrom = UI_ID_HEADER;
        nm.hdr.code = code;
        nm.iItem = item;
        nm.pitem = header_item;
        // Sent and not posted, so the list has handled the notification before nm goes out of
        // scope and the caller can check the outcome at once.
        return SendMessageW(w->list, WM_NOTIFY, UI_ID_HEADER, (LPARAM)&nm);
    }

    int item_format(ui_window *w, int kind)
    {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        // The header knows items by index and not by column kind, so the kind goes through
        // column_map. It must be a visible column.
        SendMessageW(w->header, HDM_GETITEMW, (WPARAM)w->column_map[kind], (LPARAM)&item);
        return item.fmt;
    }

    // Scroll ranges include both ends, so columns 800 pixels wide in total give a maximum of 799.
    // That is why the tests compare this with the total width minus one.
    int hbar_max(ui_window *w)
    {
        SCROLLINFO info = {};
        info.cbSize = sizeof(info);
        info.fMask = SIF_RANGE;
        GetScrollInfo(w->list, SB_HORZ, &info);
        return info.nMax;
    }
};

}  // namespace

// The configured position is used but the configured width is not: the column is set to 300 wide
// and must still appear at its default width. Hiding it again must shrink the scroll range too.
TEST_F(ListColumns, ToggleShowsAtTheBuiltInWidthAndConfiguredPosition)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    set(config_column_table[UI_COLUMN_TYPE].position, 1);
    set(config_column_table[UI_COLUMN_TYPE].width, 300);
    ASSERT_FALSE(listview_column_is_visible(w, UI_COLUMN_TYPE));
    listview_column_toggle(w, UI_COLUMN_TYPE);
    ASSERT_TRUE(listview_column_is_visible(w, UI_COLUMN_TYPE));
    EXPECT_EQ(1, w->column_map[UI_COLUMN_TYPE]);
    EXPECT_EQ(ui_column_table[UI_COLUMN_TYPE].default_width, listview_column_get_width(w, UI_COLUMN_TYPE));
    EXPECT_EQ(listview_get_total_column_width(w) - 1, hbar_max(w));
    listview_column_toggle(w, UI_COLUMN_TYPE);
    EXPECT_FALSE(listview_column_is_visible(w, UI_COLUMN_TYPE));
    EXPECT_EQ(listview_get_total_column_width(w) - 1, hbar_max(w));
    // Name stays.
    listview_column_toggle(w, UI_COLUMN_NAME);
    EXPECT_TRUE(listview_column_is_visible(w, UI_COLUMN_NAME));
}

// A click on a new column sorts it in its own first direction and a click on the current column
// reverses it. The test follows this through the call to the source, the window's sort state and
// the arrows in the header.
TEST_F(ListColumns, HeaderClicksSortThroughTheSourceAndMoveTheArrow)
{
    ui_window *w = open();
    listview_set_sort(w, UI_COLUMN_NAME, 1, 0);
    fake.clear_log();
    notify(w, HDN_ITEMCLICKW, w->column_map[UI_COLUMN_PATH]);
    auto sorts = fake.calls(42);
    ASSERT_EQ(1u, sorts.size());
    RECT rect;
    GetWindowRect(w->hwnd, &rect);
    // The source gets the new sort and the centre of the main window in screen coordinates: edges
    // at 100 and 900 would give 500.
    EXPECT_EQ((std::vector<int64_t>{sort_id_from_column(UI_COLUMN_PATH, 1), (rect.left + rect.right) / 2,
                                    (rect.top + rect.bottom) / 2}),
              sorts[0].args);
    // Both arrow bits are kept in the mask, so equality shows that the other arrow is off and not
    // just that this one is on.
    EXPECT_EQ(HDF_SORTUP, item_format(w, UI_COLUMN_PATH) & (HDF_SORTUP | HDF_SORTDOWN));
    EXPECT_EQ(0, item_format(w, UI_COLUMN_NAME) & (HDF_SORTUP | HDF_SORTDOWN));
    // The current column flips, once per click notification: a double click's pair ends where it began.
    notify(w, HDN_ITEMCLICKW, w->column_map[UI_COLUMN_PATH]);
    EXPECT_EQ(0, w->sort_ascending);
    EXPECT_EQ(HDF_SORTDOWN, item_format(w, UI_COLUMN_PATH) & (HDF_SORTUP | HDF_SORTDOWN));
    notify(w, HDN_ITEMCLICKW, w->column_map[UI_COLUMN_PATH]);
    // The click before this turned the sort to ascending and the double-click notification turns
    // it back, so the pair ends at 0, as it was before.
    notify(w, HDN_ITEMDBLCLICKW, w->column_map[UI_COLUMN_PATH]);
    EXPECT_EQ(0, w->sort_ascending);

    // First clicks by kind.
    struct Case {
        int kind;
        int ascending;
    };
    set(size_descending_first, 1);
    set(date_descending_first, 2);
    // With these settings size starts descending and date modified ascending. Run count, date
    // recently changed and date run start descending even though date_descending_first is 2.
    const Case cases[] = {{UI_COLUMN_EXTENSION, 1},
                          {UI_COLUMN_SIZE, 0},
                          {UI_COLUMN_DATE_MODIFIED, 1},
                          {UI_COLUMN_RUN_COUNT, 0},
                          {UI_COLUMN_DATE_RECENTLY_CHANGED, 0},
                          {UI_COLUMN_DATE_RUN, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // Goes back to the name column first, so that each kind is tested as a first click and not
        // as a reversal.
        listview_set_sort(w, UI_COLUMN_NAME, 1, 0);
        listview_sort_by_column(w, c.kind);
        EXPECT_EQ(c.kind, w->sort_column);
        EXPECT_EQ(c.ascending, w->sort_ascending);
    }
    pump();
}

// Setting the width on the header makes the header itself send the change notifications, so this
// exercises the same path as dragging a divider.
TEST_F(ListColumns, WidthChangesFromTheHeaderRelayTheList)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    int before = listview_column_get_width(w, UI_COLUMN_PATH);
    HDITEMW item = {};
    item.mask = HDI_WIDTH;
    item.cxy = before + 100;
    SendMessageW(w->header, HDM_SETITEMW, (WPARAM)w->column_map[UI_COLUMN_PATH], (LPARAM)&item);
    EXPECT_EQ(before + 100, listview_column_get_width(w, UI_COLUMN_PATH));
    // A width set from code must not leave an item marked as being tracked.
    EXPECT_EQ(-1, w->tracked_header_item);
    EXPECT_EQ(listview_get_total_column_width(w) - 1, hbar_max(w));

    // While the source is busy only a repaint follows; the bars wait.
    int bar = hbar_max(w);
    fake.busy = true;
    item.cxy = before;
    SendMessageW(w->header, HDM_SETITEMW, (WPARAM)w->column_map[UI_COLUMN_PATH], (LPARAM)&item);
    // The column has just lost 100 pixels, so an unchanged range shows that the update was put off
    // and not that there was nothing to update.
    EXPECT_EQ(bar, hbar_max(w));
    fake.busy = false;
}

// Fit widths are gathered while painting. After they are cleared, a double click on the divider
// has nothing to fit and keeps the width; after one paint the same double click applies the
// recorded width.
TEST_F(ListColumns, DividerDoubleClickFitsOnlyWhatWasPainted)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    int before = listview_column_get_width(w, UI_COLUMN_PATH);
    listview_clear_fit_widths(w);
    notify(w, HDN_DIVIDERDBLCLICKW, w->column_map[UI_COLUMN_PATH]);
    EXPECT_EQ(before, listview_column_get_width(w, UI_COLUMN_PATH));
    RECT client;
    GetClientRect(w->list, &client);
    Canvas canvas(client.right, client.bottom);
    // Paints into a canvas of the client size at once, without waiting for the window to be
    // repainted. This is what fills fit_widths.
    SendMessageW(w->list, WM_PRINTCLIENT, (WPARAM)canvas.dc(), PRF_CLIENT);
    ASSERT_GT(w->fit_widths[UI_COLUMN_PATH], 0);
    notify(w, HDN_DIVIDERDBLCLICKW, w->column_map[UI_COLUMN_PATH]);
    EXPECT_EQ(w->fit_widths[UI_COLUMN_PATH], listview_column_get_width(w, UI_COLUMN_PATH));

    // Size All Columns to Fit: every painted kind at its fit width; nothing in thumbnails.
    listview_autosize_columns(w, 1);
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (listview_column_is_visible(w, kind) && w->fit_widths[kind]) {
            EXPECT_EQ(w->fit_widths[kind], listview_column_get_width(w, kind)) << kind;
        }
    // Makes the recorded width differ from the current one. Without the extra 40 pixels the column
    // would keep its width in thumbnails whether or not the command did anything.
    w->fit_widths[UI_COLUMN_PATH] += 40;
    int path = listview_column_get_width(w, UI_COLUMN_PATH);
    w->view = 1;
    listview_autosize_columns(w, 1);
    EXPECT_EQ(path, listview_column_get_width(w, UI_COLUMN_PATH));
    w->view = 0;
}

// Dragging a header item changes where it is shown but not its index, so column_map must stay the
// same. Code that needs the visual order has to ask the header for it.
TEST_F(ListColumns, ReorderingChangesDisplayOrderOnly)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    int map[UI_COLUMN_KIND_COUNT];
    std::copy(w->column_map, w->column_map + UI_COLUMN_KIND_COUNT, map);
    int count = listview_header_get_count(w);
    std::vector<int> order(count);
    // The array holds an item index for each display position, so swapping the first two entries
    // swaps the first two columns on screen.
    SendMessageW(w->header, HDM_GETORDERARRAY, count, (LPARAM)order.data());
    std::swap(order[0], order[1]);  // Path first, then Name
    SendMessageW(w->header, HDM_SETORDERARRAY, count, (LPARAM)order.data());
    HDITEMW item = {};
    item.mask = HDI_ORDER;
    item.iOrder = 0;
    notify(w, HDN_ENDDRAG, w->column_map[UI_COLUMN_PATH], &item);
    EXPECT_TRUE(std::equal(map, map + UI_COLUMN_KIND_COUNT, w->column_map));
    EXPECT_EQ(UI_COLUMN_PATH, listview_header_get_column_at_order(w, 0));
    int left, right;
    listview_name_edges(w, &left, &right);
    // Path is now first, so the left edge of the name column lies exactly one path width from the
    // start.
    EXPECT_EQ(listview_column_get_width(w, UI_COLUMN_PATH), left);
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, w->hwnd, UI_WM_SELECTED_STATUS, UI_WM_SELECTED_STATUS, PM_REMOVE));
}

// Path gets x/y of the space left over and name gets what remains, so rounding loses no pixel: 701
// at 1/2 gives 350 and 351. A y of 0 acts as one half. Path is kept between 96 and 65535 and name
// is at least 64, even when the space runs out or x is huge.
TEST_F(ListColumns, SizeColumnsToListSharesTheRestBetweenPathAndName)
{
    ScopedDpi scoped(96);
    ui_window *w = open();
    listview_clear_fit_widths(w);
    // The other visible columns are counted at their default widths. The loop starts at the size
    // column because name and path are the two that share the rest.
    int others = 0;
    for (int kind = UI_COLUMN_SIZE; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (listview_column_is_visible(w, kind)) others += ui_column_table[kind].default_width;
    struct Case {
        int list_width, x, y, path, name;
    };
    int bar = GetSystemMetrics(SM_CXVSCROLL);
    auto rest = [&](int width) { return width - bar - others; };
    const Case cases[] = {
        {1000, 1, 2, rest(1000) / 2, rest(1000) - rest(1000) / 2},
        {1000, 1, 3, rest(1000) / 3, rest(1000) - rest(1000) / 3},
        {1000, 1, 0, rest(1000) / 2, rest(1000) - rest(1000) / 2},
        {300, 1, 2, 96, 64},
        {1000, INT32_MAX, 1, 65535, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.list_width << " " << c.x << "/" << c.y);
        set(auto_size_path_x, c.x);
        set(auto_size_path_y, c.y);
        w->in_layout = 1;
        SetWindowPos(w->list, nullptr, 0, 0, c.list_width, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        w->in_layout = 0;
        ui_size_columns_to_list(w);
        EXPECT_EQ(c.path, listview_column_get_width(w, UI_COLUMN_PATH));
        EXPECT_EQ(c.name, listview_column_get_width(w, UI_COLUMN_NAME));
    }
}

// Date columns with setting 1 change sides with the reading direction, while the name column never
// takes the right-align flag. The flags change only when listview_header_update_alignment runs
// after rtl is set.
TEST_F(ListColumns, AlignmentFollowsTheReadingDirection)
{
    ui_window *w = open();
    // Date created has to be shown first, since a hidden column has no header item whose format
    // could be read.
    listview_column_toggle(w, UI_COLUMN_DATE_CREATED);
    set(date_time_align, 1);
    w->rtl = 0;
    listview_header_update_alignment(w);
    EXPECT_EQ(0, item_format(w, UI_COLUMN_DATE_CREATED) & HDF_RIGHT);
    w->rtl = 1;
    listview_header_update_alignment(w);
    EXPECT_EQ(HDF_RIGHT, item_format(w, UI_COLUMN_DATE_CREATED) & HDF_RIGHT);
    EXPECT_EQ(HDF_RIGHT, item_format(w, UI_COLUMN_DATE_MODIFIED) & HDF_RIGHT);
    EXPECT_EQ(0, item_format(w, UI_COLUMN_NAME) & HDF_RIGHT);
    w->rtl = 0;
    listview_header_update_alignment(w);
}

TEST_F(ListColumns, HeaderMenuListsSizeCommandsAndColumns)
{
    ui_window *w = open();
    for (int history : {0, 1}) {
        SCOPED_TRACE(history);
        set(run_history_enabled, history);
        HMENU menu = listview_header_build_menu(w, UI_COLUMN_SIZE);
        std::vector<UINT> ids;
        for (int i = 0; i < GetMenuItemCount(menu); i++) ids.push_back(GetMenuItemID(menu, i));
        // The 0 is the separator between the size commands and the column list; the column
        // commands follow in order of kind. The two run columns are expected only while run
        // history is on.
        std::vector<UINT> want = {CMD_FIT_SIZE_COLUMN, CMD_SIZE_ALL_COLUMNS_TO_FIT, 0};
        for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
            if (history || (kind != UI_COLUMN_RUN_COUNT && kind != UI_COLUMN_DATE_RUN))
                want.push_back(ui_column_table[kind].toggle_command);
        EXPECT_EQ(want, ids);
        // Name is checked but greyed, which matches the toggle that refuses to hide it.
        EXPECT_TRUE(GetMenuState(menu, CMD_TOGGLE_NAME_COLUMN, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_TRUE(GetMenuState(menu, CMD_TOGGLE_NAME_COLUMN, MF_BYCOMMAND) & MF_CHECKED);
        EXPECT_TRUE(GetMenuState(menu, CMD_TOGGLE_SIZE_COLUMN, MF_BYCOMMAND) & MF_CHECKED);
        EXPECT_FALSE(GetMenuState(menu, CMD_TOGGLE_EXTENSION_COLUMN, MF_BYCOMMAND) & MF_CHECKED);
        wchar_t text[64] = {};
        GetMenuStringW(menu, CMD_TOGGLE_PATH_COLUMN, text, 64, MF_BYCOMMAND);
        // Only the first four characters are compared, so anything the menu adds after the
        // column's name does not matter.
        EXPECT_EQ(0, wcsncmp(text, L"Path", 4));
        DestroyMenu(menu);
    }
    // Without a column under the click, the menu starts with Size All Columns to Fit.
    HMENU menu = listview_header_build_menu(w, -1);
    EXPECT_EQ(41012u, GetMenuItemID(menu, 0));
    DestroyMenu(menu);
}

}  // namespace listview_columns_test
