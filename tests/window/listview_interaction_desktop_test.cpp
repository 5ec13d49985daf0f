// The mouse of a person on the result list where the list must follow the cursor on its own: a
// band pulled below the list scrolls by its timer, and in one-click mode resting the mouse on a
// result selects it. These cases need the desktop to themselves.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "search_test_util.h"
#include "support/input_script.h"
#include "support/ui_test_util.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_window.h"

namespace listview_interaction_desktop_test {

namespace {

class ListInteractionDesktopIsolated : public SearchFixture {
protected:
    ui_window *w = nullptr;

    // A foreground window on count rows.
    void open(int count)
    {
        w = create_on_fake();
        fake.set_generated(count, [](int32_t i) {
            fake_result row;
            row.name = "row" + std::to_string(i);
            row.path = "C:\\d";
            return row;
        });
        SetWindowPos(w->hwnd, HWND_TOP, 20, 20, 800, 500, 0);
        SetForegroundWindow(w->hwnd);
        SetFocus(w->list);
        listview_update_scrollbars(w);
        pump();
        UpdateWindow(w->hwnd);
    }

    // The screen point dx pixels right of the Name column's left on a visible row.
    POINT on_row(int32_t row, int dx) const
    {
        int left, right;
        listview_name_edges(w, &left, &right);
        POINT point = {left + dx, w->header_height + row * w->row_height + w->row_height / 2};
        ClientToScreen(w->list, &point);
        return point;
    }

    // Sends the script from the cursor's first point and runs what it queued.
    void run(InputScript &script, POINT start)
    {
        ASSERT_TRUE(script.send_from(w->list, start, [this] { pump(); }));
    }
};

}  // namespace

TEST_F(ListInteractionDesktopIsolated, ABandPulledBelowTheListScrollsByItsTimerUntilLetGo)
{
    set(single_click_open, 2);
    set(full_row_select, 0);
    set(auto_scroll_view, 1);
    open(200);
    int32_t page = listview_get_page_rows(w);
    // From the empty part of row 5 (right of its name) down past the list's bottom, over the names.
    POINT from = on_row(5, 300);
    RECT client;
    GetClientRect(w->list, &client);
    POINT below = {0, client.bottom + 40};
    ClientToScreen(w->list, &below);
    // Right of where an empty name would end, so that the band measures the names it meets.
    below.x = on_row(0, w->icon_width + 16).x;
    // The button is let go once the timer has scrolled the list by a page.
    HWND list = w->list;
    InputScript let_go;
    let_go.let_go(below);
    let_go.send_when([list, page] { return GetScrollPos(list, SB_VERT) >= page; });
    InputScript script;
    script.move(from).press(from).move({from.x - 50, from.y + 5}).move(below);
    run(script, from);
    ASSERT_TRUE(let_go.wait());
    EXPECT_TRUE(pump_until([&] { return w->list_capture == 0; }));
    int32_t position = listview_get_vscroll_pos(w);
    EXPECT_GE(position, page);
    // Every row from the press down to the last one the band reached is selected, and no other.
    std::vector<int32_t> got = fake_selection(fake);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), 5);
    EXPECT_GE(got.back(), page + 5);
    EXPECT_EQ(got.size(), (size_t)(got.back() - 5 + 1));
    EXPECT_EQ(w->list_band_timer, 0);
    EXPECT_EQ(w->band_right, 0);
    // The band's cache lives for one press.
    EXPECT_EQ(w->list_band_widths, nullptr);
    EXPECT_EQ(w->selection_cache.mem_dc, nullptr);
}

TEST_F(ListInteractionDesktopIsolated, InOneClickModeRestingTheMouseSelectsTheResultUnderIt)
{
    set(single_click_open, 1);
    open(10);
    w->one_click_cache = -1;
    // Long enough for the second move to arm the hover before the first one's hover time ends.
    SendMessageW(w->list, LVM_SETHOVERTIME, 0, 1000);
    struct Case {
        int32_t row;
        std::vector<int32_t> selected;
    } cases[] = {{3, {3}}, {6, {6}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // The first move on the name starts the tracking; a second one, handled apart so that the
        // two are not merged into one, arms the hover.
        POINT at = on_row(c.row, 4 + w->icon_width + 6);
        InputScript enter, move;
        enter.move(at);
        run(enter, at);
        POINT client = at;
        ScreenToClient(w->list, &client);
        ASSERT_TRUE(pump_until([&] { return w->list_tracking && w->list_mouse_x == client.x; }));
        move.move({at.x + 2, at.y});
        run(move, {at.x + 2, at.y});
        EXPECT_TRUE(pump_until([&] { return fake_selection(fake) == c.selected; }));
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.row);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_HOVER_SELECTED), c.row);
    }
}

}  // namespace listview_interaction_desktop_test
