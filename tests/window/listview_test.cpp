// The result list over the fake source: geometry, scroll bars and scroll input, views, what a
// paint reads and draws, cell styles, invalidation and the list-view answers.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_highlight.h"
#include "os/os_init.h"
#include "os/os_shell.h"
#include "support/ui_test_util.h"
#include "support/window_fixture.h"
#include "listview_fixture.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_font.h"
#include "window/ui_window.h"

// Rectangles compare by their four edges. Outside the file's namespace, where GoogleTest's
// comparisons find it beside RECT.
inline bool operator==(const RECT &a, const RECT &b)
{
    // The test on the four edges still decides when EqualRect says no, so two rectangles with the
    // same numbers match even if they enclose nothing.
    return EqualRect(&a, &b) ||
           (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom);
}

namespace listview_test {

namespace {

// Reads range, page and position of one bar in a single call. The structure starts zeroed, so a
// failed call hands back whatever GetScrollInfo left of those zeros, not stack garbage.
SCROLLINFO bar_info(HWND list, int bar)
{
    SCROLLINFO info = {};
    // GetScrollInfo refuses a structure whose size is not filled in, so this must come before the
    // call.
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    GetScrollInfo(list, bar, &info);
    return info;
}

class Listview : public ListviewFixture {};

// Cases that move the cursor, change the system's wheel lines or read the window back from the
// screen: one at a time.
class ListviewDesktopIsolated : public Listview {};

// Turns lengths given at 96 dpi into pixels at the current horizontal dpi with truncating integer
// division. At 144 dpi 4 becomes 6, but 1 stays 1 because 144 / 96 is cut to 1. Expected values
// must be scaled term by term, as scaling a sum could round differently.
int ux(int units)
{
    return units * os_dpi_x / 96;
}

}  // namespace

// Recomputes the layout from the window's measured font, icon and header sizes instead of fixed
// pixels, then holds the list's own answers against it. The same body runs at 100% and 150%
// scaling, so a length that is not scaled shows up in the second pass.
TEST_F(Listview, GeometryInDetailsAndThumbnailsAtBothDpis)
{
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ScopedDpi scoped(dpi);
        set(listview_item_high, 0);
        ui_window *w = open(1000, 600, 400);
        ui_update_fonts(w);
        size_client(w, 600, 400);
        // The row takes the taller of text plus 4 units and icon plus 1 unit. With 16-pixel text
        // and a 16-pixel icon at 96 dpi that is max(20, 17) = 20.
        int rh = std::max(w->text_height + ux(4), w->icon_height + ux(1));
        EXPECT_EQ(rh, w->row_height);
        int area = 400 - w->header_height;
        // Capacity rounds up, so a row cut off by the bottom edge counts. For an area of 375 and
        // rows of 20 it is (375 + 19) / 20 = 19.
        EXPECT_EQ((area + rh - 1) / rh, listview_get_visible_capacity(w));
        EXPECT_EQ((area + rh - 1) / rh, listview_get_visible_count(w, 0));
        // From index 997 of 1000 just three results remain, however many rows would fit. Index
        // 1000 is already past the end and gives 0, not a negative count.
        EXPECT_EQ(3, listview_get_visible_count(w, 997));
        EXPECT_EQ(0, listview_get_visible_count(w, 1000));
        // A page rounds down to fully visible rows, so 375 / 20 gives 18 where the capacity above
        // gives 19. The count per page is one less again, 17.
        EXPECT_EQ(area / rh, listview_get_page_rows(w));
        EXPECT_EQ(area / rh - 1, listview_get_count_per_page(w));

        RECT rect;
        listview_get_item_rect(w, 2, &rect);
        EXPECT_EQ(w->header_height + 2 * rh, rect.top);
        EXPECT_EQ(rh, rect.bottom - rect.top);
        int left, right;
        // The horizontal positions below are measured from the name column's left edge, since that
        // column need not be at x 0.
        listview_name_edges(w, &left, &right);
        ASSERT_TRUE(listview_get_item_rect_part(w, 2, &rect, LVIR_ICON));
        EXPECT_EQ(left + ux(4), rect.left);
        EXPECT_EQ(left + ux(4) + w->icon_width, rect.right);
        // Index 1000 is one past the last result, so no rectangle exists for it. The next check
        // passes 4, one above the highest LVIR_ code.
        EXPECT_FALSE(listview_get_item_rect_part(w, 1000, &rect, LVIR_ICON));
        EXPECT_FALSE(listview_get_item_rect_part(w, 2, &rect, 4));

        // The middle of row 2, so a rounding pixel at the row's border cannot change the answer.
        int y = w->header_height + 2 * rh + rh / 2;
        int part = -1;
        // The icon begins 4 units after the name column's left edge and the label 2 units after
        // the icon. The probes sit one pixel inside each part.
        EXPECT_EQ(2, listview_item_at(w, left + ux(4) + 1, y, &part));
        EXPECT_EQ(LISTVIEW_PART_ICON, part);
        EXPECT_EQ(2, listview_item_at(w, left + ux(4) + w->icon_width + ux(2) + 1, y, &part));
        EXPECT_EQ(LISTVIEW_PART_LABEL, part);
        set(full_row_select, 0);
        EXPECT_EQ(-1, listview_item_at(w, right - 2, y, &part));  // right of the name
        set(full_row_select, 1);
        // The same point that missed above now hits result 2, because full-row selection makes the
        // blank part of the row count. The part is neither icon nor label.
        EXPECT_EQ(2, listview_item_at(w, right - 2, y, &part));
        EXPECT_EQ(LISTVIEW_PART_NONE, part);
        set(full_row_select, 0);
        // One pixel above the first row is still header, so it belongs to no result.
        EXPECT_EQ(-1, listview_item_at(w, left + 10, w->header_height - 1, &part));
        EXPECT_EQ(UI_COLUMN_NAME, listview_column_at_x(w, left + 1));
        EXPECT_EQ(-1, listview_column_at_x(w, 600));

        // Thumbnails at 96: M 16, P 4, G 12, T the size.
        listview_set_view(w, 1, 96);
        // Horizontal gaps scale with the horizontal dpi and vertical ones with the test's own dpi.
        // At 144 dpi this gives m 24, p 6, py 6, g 18 and a 144-pixel thumbnail.
        int m = ux(16), p = ux(4), py = 4 * dpi / 96, g = 12 * dpi / 96;
        int t = 96 * dpi / 96, ty = 96 * dpi / 96;
        RECT client;
        GetClientRect(w->list, &client);
        // One cell needs its left margin, the picture and padding on both sides. For a client 600
        // wide at 96 dpi that is (600 - 16) / (16 + 96 + 8) = 584 / 120 = 4. The client is read
        // after the view change, because a scroll bar takes width from it.
        int per_row = std::max(1, (int)(client.right - m) / (m + t + 2 * p));
        EXPECT_EQ(per_row, w->per_row);
        // Width left over by whole cells is spread among them, so cells may be wider than their
        // contents. With the numbers above, 584 / 4 gives 146 instead of 120.
        EXPECT_EQ((client.right - m) / per_row, w->cell_width);
        // A cell is picture, padding above and below, one gap and one text row for the label. At
        // 96 dpi that is 96 + 8 + 12 + the row height.
        EXPECT_EQ(ty + 2 * py + g + rh, w->cell_height);
        // The margin left of the first box misses, while the box's own first pixel at (m, g) hits.
        // The margins between cells therefore belong to no result.
        EXPECT_EQ(-1, listview_thumbnail_index_at(w, m - 1, g + 1));
        EXPECT_EQ(0, listview_thumbnail_index_at(w, m, g));
        EXPECT_EQ(1, listview_thumbnail_index_at(w, m + w->cell_width + 1, g + 1));
        EXPECT_EQ(-1, listview_thumbnail_index_at(w, m + 1, g + ty + 2 * py + rh + 1));  // below the box
        part = -1;
        // The first cell of the second line has index per_row, because results fill a line from
        // left to right. This y is the picture's last pixel line, and the next line down already
        // counts as label.
        EXPECT_EQ(per_row, listview_item_at(w, m + 1, g + w->cell_height + py + ty - 1, &part));
        EXPECT_EQ(LISTVIEW_PART_ICON, part);
        EXPECT_EQ(per_row, listview_item_at(w, m + 1, g + w->cell_height + py + ty, &part));
        EXPECT_EQ(LISTVIEW_PART_LABEL, part);
        listview_set_view(w, 0, 96);
        ui_close(w);
    }
}

TEST_F(Listview, NarrowThumbnailListKeepsOneCellAndAnswersHitTests)
{
    // A client of 16 pixels is exactly the left margin, so the width left for cells is 16 - 16 =
    // 0. Both the count per line and the cell width need a floor of 1 here, since 0 / 1 would give
    // a cell of no width and the hit test has to map x to a cell.
    ScopedDpi scoped(96);
    ui_window *w = open(50, 16, 300);
    listview_set_view(w, 1, 96);
    size_client(w, 16, 300);
    RECT client;
    GetClientRect(w->list, &client);
    ASSERT_EQ(16, client.right);
    EXPECT_EQ(1, w->per_row);
    EXPECT_GE(w->cell_width, 1);
    LVHITTESTINFO hit = {};
    hit.pt = {40, 40};
    // The message goes through the window procedure, so the whole path from LVM_HITTEST to the
    // cell arithmetic runs at this width. The point lies outside the 16-pixel client on purpose.
    SendMessageW(w->list, LVM_HITTEST, 0, (LPARAM)&hit);
    EXPECT_TRUE(IsWindow(w->list));
    EXPECT_EQ(-1, listview_item_at(w, 40, 40, nullptr));
}

// Changes the number of results behind the list's back and then calls listview_update_scrollbars,
// which has to bring range and position into line. The steps build on each other, as every one
// starts from the position the previous one left or sets.
TEST_F(Listview, ScrollBarsFollowTheResults)
{
    ScopedDpi scoped(96);
    set(sticky_vscroll_bottom, 1);
    ui_window *w = open(100, 400, 300);
    // Whole rows only. The last reachable position is the result count minus this page, which the
    // checks below rely on.
    int page = (300 - w->header_height) / w->row_height;
    SCROLLINFO info = bar_info(w->list, SB_VERT);
    // The bar's maximum is the last index, not the count: 100 results give 99.
    EXPECT_EQ(99, info.nMax);
    EXPECT_EQ(page, (int)info.nPage);

    // On the last page, new results keep the last page in view.
    listview_set_vscroll_pos(w, 100, 0, 0);
    // Position 100 is past the last page and is pulled back to 100 - page. That leaves the view at
    // the bottom, which the sticky setting needs for the next step.
    EXPECT_EQ(100 - page, listview_get_vscroll_pos(w));
    fake.grow_generated(150);
    listview_update_scrollbars(w);
    EXPECT_EQ(150 - page, listview_get_vscroll_pos(w));
    // Elsewhere the position stays.
    listview_set_vscroll_pos(w, 10, 0, 0);
    fake.grow_generated(200);
    listview_update_scrollbars(w);
    EXPECT_EQ(10, listview_get_vscroll_pos(w));
    // Fewer results than the position pull it back.
    listview_set_vscroll_pos(w, 150, 0, 0);
    fake.grow_generated(60);
    listview_update_scrollbars(w);
    // Position 150 was valid among 200 results but not among 60, so it drops to the last full
    // page.
    EXPECT_EQ(60 - page, listview_get_vscroll_pos(w));
    // No results: no bar, top 0, no hit.
    fake.grow_generated(0);
    listview_update_scrollbars(w);
    EXPECT_EQ(0, listview_get_top_index(w));
    EXPECT_EQ(0, listview_get_vscroll_pos(w));
    EXPECT_EQ(-1, listview_item_at(w, 30, w->header_height + 2, nullptr));
    info = bar_info(w->list, SB_VERT);
    // Windows shows no bar when the page covers the whole range, so a maximum below the page size
    // stands for no scrolling.
    EXPECT_LT(info.nMax, (int)info.nPage);

    // Thumbnails count rows of cells.
    fake.grow_generated(1000);
    listview_set_view(w, 1, 96);
    info = bar_info(w->list, SB_VERT);
    // Lines of cells round up, and the maximum is again the last line's index. With 3 cells per
    // line, 1000 results make 334 lines and a maximum of 333.
    EXPECT_EQ((1000 + w->per_row - 1) / w->per_row - 1, info.nMax);
}

// Sends each kind of scroll input in turn and reads the position back. The sticky bottom is off,
// and the position is set again before each group, so groups do not lean on one another.
TEST_F(ListviewDesktopIsolated, ScrollInputMovesTheView)
{
    ScopedDpi scoped(96);
    ui_window *w = open(1000, 300, 300);
    set(sticky_vscroll_bottom, 0);
    int page = listview_get_page_rows(w);
    // One scroll message: the bar, the SB_ code, the position before it and the position wanted
    // after it.
    struct Case {
        int bar, code, start, want;
    };
    const int total = listview_get_total_column_width(w);
    RECT client;
    GetClientRect(w->list, &client);
    SCROLLINFO hinfo = bar_info(w->list, SB_HORZ);
    // A vertical line is one row and a page is the number of fully visible rows. Horizontal
    // positions are pixels, where a line is five and a page right is the client width less one.
    // Bottom and right end stop one page short of the total, so no empty space is scrolled in.
    const Case cases[] = {
        {SB_VERT, SB_LINEDOWN, 10, 11},
        {SB_VERT, SB_LINEUP, 10, 9},
        {SB_VERT, SB_PAGEDOWN, 10, 10 + page},
        {SB_VERT, SB_PAGEUP, 100, 100 - page},
        {SB_VERT, SB_TOP, 100, 0},
        {SB_VERT, SB_BOTTOM, 0, 1000 - page},
        {SB_VERT, 8, 10, 10},  // SB_ENDSCROLL does nothing
        {SB_HORZ, SB_LINERIGHT, 0, 5},
        {SB_HORZ, SB_LINELEFT, 10, 5},
        {SB_HORZ, SB_RIGHT, 0, total - (int)hinfo.nPage},
        {SB_HORZ, SB_PAGELEFT, client.right + 50, 49},
        {SB_HORZ, SB_PAGERIGHT, 0, client.right - 1},
    };
    ASSERT_GT(total, client.right + 60);  // the default columns are wider than this list
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bar << " " << c.code);
        if (c.bar == SB_VERT) {
            listview_set_vscroll_pos(w, c.start, 0, 0);
            SendMessageW(w->list, WM_VSCROLL, MAKEWPARAM(c.code, 0), 0);
            EXPECT_EQ(c.want, listview_get_vscroll_pos(w));
        } else {
            listview_set_hscroll_pos(w, c.start, 0, 0);
            SendMessageW(w->list, WM_HSCROLL, MAKEWPARAM(c.code, 0), 0);
            // The wanted value is capped at the furthest position the columns allow, because a
            // page right may reach past it.
            EXPECT_EQ(std::min(c.want, total - (int)hinfo.nPage), listview_get_hscroll_pos(w));
        }
    }

    // Wheel: three lines a notch, a rest below a notch kept; WHEEL_PAGESCROLL is a page.
    UINT old_lines = 3;
    // The wheel lines are a system-wide setting, so the value is saved here and put back at the
    // end of the wheel steps. The checks in between are EXPECTs, which carry on after a failure,
    // so the restoring call is still reached. The 3 above serves if the query fails.
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &old_lines, 0);
    listview_set_vscroll_pos(w, 100, 0, 0);
    // Starts without a leftover from earlier wheel input, which would make the first notch count
    // for more.
    w->list_wheel_remainder = 0;
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 3, nullptr, 0);
    // A negative delta turns the wheel towards the user and scrolls down: one notch of 120 at
    // three lines goes from 100 to 103.
    listview_on_wheel(w, -120);
    EXPECT_EQ(103, listview_get_vscroll_pos(w));
    // Half a notch would be one and a half lines, yet nothing moves: the 60 is kept until a second
    // 60 completes the notch, and then three rows go at once.
    listview_on_wheel(w, -60);
    EXPECT_EQ(103, listview_get_vscroll_pos(w));
    listview_on_wheel(w, -60);
    EXPECT_EQ(106, listview_get_vscroll_pos(w));
    // Two notches back in one message are six rows up, from 106 to 100.
    listview_on_wheel(w, 240);
    EXPECT_EQ(100, listview_get_vscroll_pos(w));
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, 0, nullptr, 0);  // read as 3
    listview_on_wheel(w, -120);
    EXPECT_EQ(103, listview_get_vscroll_pos(w));
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, WHEEL_PAGESCROLL, nullptr, 0);
    listview_on_wheel(w, -120);
    // A page here is the rows that fit fully below the header, the same count as for the scroll
    // bar's page.
    EXPECT_EQ(103 + (300 - w->header_height) / w->row_height, listview_get_vscroll_pos(w));
    SystemParametersInfoW(SPI_SETWHEELSCROLLLINES, old_lines, nullptr, 0);

    // LVM_SCROLL rounds to whole rows, half a row away from zero.
    listview_set_vscroll_pos(w, 100, 0, 0);
    int rh = w->row_height;
    // Two rows and a half round up to three. With 20-pixel rows the delta is 40 + 10 = 50, so 100
    // becomes 103. The next delta, -(10 - 1) = -9, is under half a row and moves nothing.
    SendMessageW(w->list, LVM_SCROLL, 0, rh * 2 + (rh + 1) / 2);
    EXPECT_EQ(103, listview_get_vscroll_pos(w));
    SendMessageW(w->list, LVM_SCROLL, 0, -(rh / 2 - 1));
    EXPECT_EQ(103, listview_get_vscroll_pos(w));
    // INT_MIN has no positive counterpart in an int, so the rounding must not negate or extend it
    // in 32 bits. The result is simply the top.
    SendMessageW(w->list, LVM_SCROLL, 0, INT_MIN);  // a hostile delta clamps
    EXPECT_EQ(0, listview_get_vscroll_pos(w));

    // Ensure visible: above becomes the top, below the last fully visible row.
    listview_set_vscroll_pos(w, 100, 0, 0);
    // Result 50 is above the top at 100, so it becomes the new top.
    listview_ensure_visible(w, 50, 0);
    EXPECT_EQ(50, listview_get_vscroll_pos(w));
    listview_ensure_visible(w, 50 + page + 5, 0);
    // A result below the view becomes the last fully visible row. With a page of 13, index 68
    // needs the top at 68 - 12 = 56.
    EXPECT_EQ(50 + page + 5 - (page - 1), listview_get_vscroll_pos(w));
    int top = listview_get_vscroll_pos(w);
    // Only when the rows do not divide the area evenly is there a cut-off row at top + page. The
    // last argument decides whether that counts as visible: 1 leaves the view alone, 0 scrolls the
    // one row needed.
    if ((300 - w->header_height) % rh) {
        listview_ensure_visible(w, top + page, 1);  // partly visible: stays
        EXPECT_EQ(top, listview_get_vscroll_pos(w));
        listview_ensure_visible(w, top + page, 0);
        EXPECT_EQ(top + 1, listview_get_vscroll_pos(w));
    }
}

namespace {

// Kept at file level because the hook is a plain function pointer and has nowhere to carry a
// context. A test that uses it must empty it first.
std::vector<std::pair<DWORD, HWND>> win_events;
// Must keep the exact signature and calling convention of os_NotifyWinEvent, which it stands in
// for. The object and child numbers are dropped, so the test says nothing about them.
void WINAPI record_win_event(DWORD event, HWND window, LONG, LONG)
{
    win_events.push_back({event, window});
}

}  // namespace

// Replaces the notification function with a recorder and checks the exact sequence for one scroll:
// a destroy followed by a create, both for the list window, and nothing else.
TEST_F(Listview, VerticalScrollTellsAccessibilityToolsTheListChanged)
{
    ui_window *w = open(1000, 400, 300);
    ScopedValue<void(WINAPI *)(DWORD, HWND, LONG, LONG)> hook(os_NotifyWinEvent, record_win_event);
    // Emptied after the window is open and just before the scroll, so that only events of this one
    // move are compared.
    win_events.clear();
    listview_set_vscroll_pos(w, 10, 0, 0);
    const std::vector<std::pair<DWORD, HWND>> want = {{EVENT_OBJECT_DESTROY, w->list},
                                                      {EVENT_OBJECT_CREATE, w->list}};
    EXPECT_EQ(want, win_events);
}

// Runs the same tilt of the wheel in both reading directions. The direction setting is made before
// the window opens, and the window's own flag is checked, so a wrong sign cannot come from a
// window that was not mirrored.
TEST_F(ListviewDesktopIsolated, HorizontalWheelGoesTheOtherWayInAMirroredWindow)
{
    for (int rtl : {0, 1}) {
        SCOPED_TRACE(rtl);
        set(ui_text_rtl, rtl);
        ui_window *w = open(10, 300, 200);
        ASSERT_EQ(rtl, w->rtl);
        // Starts at 100 so that the move to the left has room and does not stop at 0.
        listview_set_hscroll_pos(w, 100, 0, 0);
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        // Zero lines are read as three here as well, matching what the list does for the vertical
        // wheel.
        if (!lines) lines = 3;
        w->list_hwheel_remainder = 0;
        SendMessageW(w->list, WM_MOUSEHWHEEL, MAKEWPARAM(0, 120), 0);
        // One notch of the horizontal wheel is five steps of the lines.
        int moved = std::min<int>(lines, 300) * 5;
        // With three lines the step is 3 * 5 = 15, so the same message ends at 115 in a normal
        // window and at 85 in a mirrored one.
        EXPECT_EQ(rtl ? 100 - moved : 100 + moved, listview_get_hscroll_pos(w));
        ui_close(w);
    }
}

// Checks that the first visible result survives a change of view, then walks the size steps,
// including both ends of the range and the crossing into and out of the details view.
TEST_F(Listview, ViewsAndThumbnailSteps)
{
    ScopedDpi scoped(96);
    set(min_thumbnail_size, 32);
    set(max_thumbnail_size, 256);
    // The width is built for exactly five cells of 16 + 96 + 8 pixels: 16 + 600 + 10 = 626, and
    // (626 - 16) / 120 is 5 with 10 pixels to spare.
    ui_window *w = open(10000, 16 + 5 * (16 + 96 + 8) + 10, 400);
    listview_set_view(w, 1, 96);
    ASSERT_EQ(5, w->per_row);
    listview_set_vscroll_pos(w, 4, 0, 0);
    listview_set_view(w, 0, 96);
    EXPECT_EQ(20, listview_get_vscroll_pos(w));

    struct Step {
        int view, size;
        bool bigger;
        int want_view, want_size;
    };
    // Sizes go to the neighbouring multiple of 16, so 96 shrinks to 80 and 100 grows to 112, not
    // 116. From 40 a smaller step would fall under the minimum of 32 and leads to the details view
    // with the size kept. Growing from details enters thumbnails at the minimum, and shrinking
    // there does nothing.
    const Step steps[] = {
        {1, 96, false, 1, 80},  {1, 40, false, 0, 40}, {1, 100, true, 1, 112},
        {1, 250, true, 1, 256}, {0, 96, true, 1, 32},  {0, 96, false, 0, 96},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.view << " " << s.size << " " << s.bigger);
        listview_set_view(w, s.view, s.size);
        // Written directly as well, so each step starts from the case's size whatever the view
        // change did with it.
        w->thumbnail_size = s.size;
        if (s.bigger)
            listview_thumbnails_bigger(w);
        else
            listview_thumbnails_smaller(w);
        EXPECT_EQ(s.want_view, w->view);
        EXPECT_EQ(s.want_size, w->thumbnail_size);
    }
}

// Pins the cost of a paint to the window's height, not the result count. It checks both the
// request made to the source and the indexes actually read, in both reading directions.
TEST_F(ListviewDesktopIsolated, PaintAtHalfAMillionReadsOnlyTheVisibleRows)
{
    ScopedDpi scoped(96);
    for (int rtl : {0, 1}) {
        SCOPED_TRACE(rtl);
        set(ui_text_rtl, rtl);
        ui_window *w = open(1000000, 500, 300);
        listview_set_vscroll_pos(w, 500000, 0, 0);
        int32_t top = listview_get_top_index(w);
        ASSERT_EQ(500000, top);
        int rh = w->row_height;
        // Rounds up, so a partly visible last row must be requested too. With 20-pixel rows and
        // 275 pixels below the header it is (20 + 275 - 1) / 20 = 14.
        int visible = (rh + 300 - w->header_height - 1) / rh;
        Canvas canvas(500, 300);
        // Opening and scrolling may read results as well, so the log is emptied right before the
        // paint under test.
        fake.clear_log();
        print(w, canvas);
        auto requests = fake.calls(28);
        ASSERT_EQ(1u, requests.size());
        // The paint makes a single request that carries the first index, the number of rows and
        // the flags for the details wanted.
        EXPECT_EQ((std::vector<int64_t>{top, visible, (int64_t)listview_request_flags(w)}), requests[0].args);
        std::set<int64_t> read = indexes_read();
        // Has to be an ASSERT, because the next lines dereference the first and last element of
        // the set.
        ASSERT_FALSE(read.empty());
        EXPECT_GE(*read.begin(), top);
        EXPECT_LT(*read.rbegin(), top + visible);

        // One invalidated row repainted by the window reads that row only.
        UpdateWindow(w->list);
        fake.clear_log();
        listview_invalidate_row(w, top + 3);
        UpdateWindow(w->list);
        read = indexes_read();
        EXPECT_EQ(std::set<int64_t>{top + 3}, read);
        ui_close(w);
    }
}

// Maps visible columns and settings to the bits asked of the source. The columns after kind 0 are
// hidden first, so each case adds its bits to a known base.
TEST_F(Listview, RequestFlagsFollowColumnsAndSettings)
{
    ui_window *w = open(10);
    for (int kind = 1; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (listview_column_is_visible(w, kind)) listview_column_toggle(w, kind);
    struct Case {
        std::vector<int> kinds;
        int all;
        const char *format;
        uint32_t want;
    };
    // The base is 0x20. Size and date modified add 0x05 to make 0x25, and the four other columns
    // add 0x5A to make 0x7A. An $s in the status bar format raises the request to 0x3F like the
    // setting does, while a doubled dollar or an unknown letter adds nothing.
    const Case cases[] = {
        {{}, 0, "", 0x20},
        {{UI_COLUMN_SIZE, UI_COLUMN_DATE_MODIFIED}, 0, "", 0x25},
        {{UI_COLUMN_TYPE, UI_COLUMN_ATTRIBUTES, UI_COLUMN_DATE_CREATED, UI_COLUMN_DATE_ACCESSED},
         0,
         "",
         0x7A},
        {{}, 1, "", 0x3F},
        {{}, 0, "$s", 0x3F},
        {{}, 0, "$$s", 0x20},
        {{}, 0, "$x", 0x20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.want);
        for (int kind : c.kinds) listview_column_toggle(w, kind);
        set(always_request_all_fileinfo, c.all);
        set_text(statusbar_selected_item_format, c.format);
        EXPECT_EQ(c.want, listview_request_flags(w));
        // The second toggle undoes the first, so the next case starts again from the hidden
        // columns.
        for (int kind : c.kinds) listview_column_toggle(w, kind);
    }
    set(always_request_all_fileinfo, 0);
    set_text(statusbar_selected_item_format, "");
    // The view field is enough for the flags, so no layout is done. In thumbnails the value 2 of
    // icons_only adds 0x80 to the base and the value 1 does not.
    w->view = 1;
    set(icons_only, 1);
    EXPECT_EQ(0x20u, listview_request_flags(w));
    set(icons_only, 2);
    EXPECT_EQ(0xA0u, listview_request_flags(w));
    w->view = 0;
}

// Goes through the states a cell can be in and checks which colour table entry is picked for text,
// background, highlighted text and the cell itself. No painting takes place; the style is asked
// for directly.
TEST_F(Listview, CellStyleSlotsByState)
{
    // The backgrounds are compared by colour and not just by slot number, which proves something
    // only if the slots differ in colour.
    distinct_colors();
    ui_window *w = open(10);
    // Makes size the sorted column, so that the size rows of the table get the sorted slots and
    // the name rows the unsorted ones.
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    set(single_click_open, 2);
    const int none[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Builds a full set of nine item references with one of them pointing at a result. The value
    // -1 stands for none.
    auto roles = [&](int role, int index) {
        std::vector<int> r(none, none + 9);
        r[role] = index;
        return r;
    };
    // The flags describe the state to set up, the last five numbers the slots expected. The cell
    // slot is separate because a coloured label can sit in a cell that keeps its row's background.
    struct Row {
        const char *what;
        int view;
        int32_t index;
        int kind;
        std::vector<int> roles;
        bool selected, alternate, mouseover, full_row, one_click;
        int text, back, hi_text, hi_back, cell;
    };
    const std::vector<int> plain(none, none + 9);
    // A highlighted match uses the slot after the normal one, as 0 and 1 or 6 and 7. Selection
    // without a full row touches the name alone, so the path cell stays at 0 and the name's cell
    // background does too. Selected and one-click hot together have their own slot, 22, instead of
    // either state winning.
    const Row rows[] = {
        {"normal", 0, 2, UI_COLUMN_NAME, plain, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0},
        {"sorted", 0, 2, UI_COLUMN_SIZE, plain, 0, 0, 0, 0, 0, 2, 2, 3, 3, 2},
        {"alternate", 0, 3, UI_COLUMN_NAME, plain, 0, 1, 0, 0, 0, 14, 14, 15, 15, 14},
        {"alternate sorted", 0, 3, UI_COLUMN_SIZE, plain, 0, 1, 0, 0, 0, 16, 16, 17, 17, 16},
        {"hot row", 0, 2, UI_COLUMN_NAME, roles(7, 2), 0, 1, 1, 0, 0, 10, 10, 11, 11, 10},
        {"hot row sorted", 0, 2, UI_COLUMN_SIZE, roles(7, 2), 0, 0, 1, 0, 0, 12, 12, 13, 13, 12},
        {"selected unfocused", 0, 2, UI_COLUMN_NAME, plain, 1, 0, 0, 0, 0, 6, 6, 7, 7, 0},
        {"selected other column", 0, 2, UI_COLUMN_PATH, plain, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0},
        {"selected full row", 0, 2, UI_COLUMN_SIZE, plain, 1, 0, 0, 1, 0, 6, 6, 7, 7, 2},
        {"drop highlight", 0, 2, UI_COLUMN_NAME, roles(5, 2), 0, 0, 0, 0, 0, 8, 8, 9, 9, 0},
        {"under rename unfocused", 0, 2, UI_COLUMN_NAME, roles(1, 2), 0, 0, 0, 0, 0, 6, 6, 7, 7, 0},
        {"one-click hot", 0, 2, UI_COLUMN_NAME, roles(6, 2), 0, 0, 0, 0, 1, 18, 18, 19, 19, 0},
        {"one-click hot selected", 0, 2, UI_COLUMN_NAME, roles(6, 2), 1, 0, 0, 0, 1, 22, 22, 23, 23, 0},
        {"thumbnail hot", 1, 2, UI_COLUMN_NAME, roles(7, 2), 0, 0, 0, 0, 0, 24, 24, 25, 25, 24},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        w->view = r.view;
        // Writes all nine references, including the -1 ones, so that nothing from the previous row
        // of the table lingers.
        for (int role = 0; role < 9; role++) result_source_itemref_set(w, role, r.roles[role]);
        fake.selected.assign(10, 0);
        fake.selected[r.index] = r.selected;
        set(alternate_row_color, r.alternate);
        set(show_mouseover, r.mouseover);
        set(full_row_select, r.full_row);
        set(single_click_open, r.one_click ? 1 : 2);
        listview_cell_style style;
        listview_get_cell_style(w, r.index, r.kind, &style, 0);
        EXPECT_EQ(r.text, style.text_slot);
        EXPECT_EQ(r.back, style.background_slot);
        EXPECT_EQ(r.hi_text, style.highlight_text_slot);
        EXPECT_EQ(r.hi_back, style.highlight_background_slot);
        // Looks the expected colour up in the same table the list uses, so the check holds
        // whatever colours the helper assigned.
        EXPECT_EQ(config_color_get_background(config_color_table, r.cell), style.cell_background);
        EXPECT_EQ(config_color_get_background(config_color_table, r.back),
                  style.text.normal.background_color);
    }
    w->view = 0;
    // Without an explicit slot-18 background a one-click hot result keeps its row's background.
    for (int role = 0; role < 9; role++) result_source_itemref_set(w, role, -1);
    result_source_itemref_set(w, UI_ITEMREF_UNDER_MOUSE, 2);
    fake.selected.assign(10, 0);
    set(single_click_open, 1);
    set(alternate_row_color, 0);
    set(config_color_table[18].background, 0);
    set(config_color_table[19].background, 0);
    listview_cell_style style;
    listview_get_cell_style(w, 2, UI_COLUMN_NAME, &style, 0);
    EXPECT_EQ(18, style.text_slot);
    // The text still takes slot 18, but with no background set there the row's slot 0 stays
    // underneath. Slot 19 falls back to 1 in the same way.
    EXPECT_EQ(0, style.background_slot);
    EXPECT_EQ(1, style.highlight_background_slot);
    // The drag image asks for the selected colours.
    listview_get_cell_style(w, 5, UI_COLUMN_NAME, &style, 1);
    // Result 5 is not selected, and the last argument alone brings up slot 4. A selected name in
    // the table above gets slot 6 instead.
    EXPECT_EQ(4, style.background_slot);
}

// Paints into a canvas and reads single pixels where one background must show, so it covers what
// the style test cannot: how far each colour reaches. The probes are placed clear of text and
// icons.
TEST_F(Listview, PaintPutsEachStateColourWhereItBelongs)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(double_buffer, 1);
    ui_window *w = open(6, 900, 300);
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    set(single_click_open, 2);
    auto bg = [](int slot) { return config_color_get_background(config_color_table, slot); };
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    RECT size_rect;
    ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_SIZE, &size_rect));
    int last = listview_get_total_column_width(w);
    // The last probe lies 3 pixels right of the last column, so the window must be wider than the
    // columns.
    ASSERT_LT(last + 5, 900);
    // One painted row and the slot expected at four places from left to right: just after the
    // icon, at the end of the name column, in the sorted column and beyond the last column.
    struct Probe {
        const char *what;
        bool full_row, double_buffered;
        int row;  // result index, or 4 for the first row below the results
        bool selected;
        int after_icon, name_end, size_cell, right_of_last;  // slots
    };
    // A selection ends with the name, so the name column's far end is back at 0, while a full-row
    // one runs through the size column but stops at the last column. Alternate colours run on
    // beyond it and continue below the results, where row 5 is striped like any odd row.
    const Probe probes[] = {
        {"plain row", false, true, 2, false, 0, 0, 2, 0},
        {"alternate row", false, true, 3, false, 14, 14, 16, 14},
        {"selected", false, true, 2, true, 6, 0, 2, 0},
        {"selected full row", true, true, 2, true, 6, 6, 6, 0},
        {"selected without buffer", false, false, 2, true, 6, 0, 2, 0},
        {"below the results, odd", false, true, 5, false, 14, 14, 16, 14},
    };
    // The window was opened with six results and now has four, which leaves rows 4 and 5 empty
    // within the view.
    fake.grow_generated(4);
    set(alternate_row_color, 1);
    for (const Probe &p : probes) {
        SCOPED_TRACE(p.what);
        set(full_row_select, p.full_row);
        set(double_buffer, p.double_buffered);
        fake.selected.assign(4, 0);
        // Row 5 has no result, so writing its selection would go past the end of the four entries.
        if (p.row < 4) fake.selected[p.row] = p.selected;
        // Filled with a colour expected nowhere, so a pixel the paint left out does not pass for a
        // background.
        Canvas canvas(900, 300, RGB(1, 2, 3));
        print(w, canvas);
        int y = w->header_height + p.row * w->row_height + w->row_height / 2;
        if (p.row < 4) {
            // One pixel into the 2-pixel gap between icon and text, where neither can cover the
            // background. Rows without a result have no label, so this probe is skipped for them.
            EXPECT_EQ(bg(p.after_icon), canvas.at(name_left + 4 + w->icon_width + 1, y));
        }
        EXPECT_EQ(bg(p.name_end), canvas.at(name_right - 2, y));
        EXPECT_EQ(bg(p.size_cell), canvas.at(size_rect.left + 2, y));
        EXPECT_EQ(bg(p.right_of_last), canvas.at(last + 3, y));
    }
}

// Draws the same icon separately and compares it pixel by pixel with the painted cell, then
// searches the name for the highlight background and checks that it ends with the matched letters.
TEST_F(Listview, NameCellIconMatchesTheImageListDrawingAndHighlightsStayInTheMatch)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(show_highlighted_search_terms, 1);
    set(full_row_select, 0);
    set(alternate_row_color, 0);
    ui_window *w = open(3, 600, 200);
    fake.highlight = "file1";
    Canvas canvas(600, 200);
    print(w, canvas);
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    int y0 = w->header_height + w->row_height;  // row 1: "file1.txt"
    // The icon stands 4 pixels inside the name column and is centred in the row's height, which is
    // taller than the icon.
    int icon_x = name_left + 4, icon_y = y0 + (w->row_height - w->icon_height) / 2;
    result_file_info info;
    // Request flag 0x20 fills in the icon index that the reference drawing needs. It is the base
    // flag that the list itself asks for.
    result_source_get_cached_result_file_info(w, 1, 0x20, &info);
    Canvas icon(w->icon_width, w->icon_height);
    COLORREF back = config_color_get_background(config_color_table, 0);
    os_draw_imagelist_icon(os_small_image_list, icon.dc(), 0, 0, w->icon_width, w->icon_height,
                           info.icon_index, back, back, 0, 255);
    // Counts pixels that differ from the background. Two blank squares would match each other
    // perfectly, so the comparison alone proves nothing.
    int drawn = 0;
    for (int y = 0; y < w->icon_height; y++)
        for (int x = 0; x < w->icon_width; x++) {
            ASSERT_EQ(icon.at(x, y), canvas.at(icon_x + x, icon_y + y)) << x << "," << y;
            drawn += icon.at(x, y) != back;
        }
    EXPECT_GT(drawn, 0);  // the system's file icon, not an empty square
    // Highlight colours lie only inside the matched span "file1" at the start of the name.
    COLORREF hi_back = config_color_get_background(config_color_table, 1);
    int text_x = icon_x + w->icon_width + 2;
    int span = listview_measure_cell_text(w, 1, UI_COLUMN_NAME);
    bool inside = false;
    // Searches up to 6 pixels beyond the name, so a highlight that ran through the rest of the
    // text or its padding would be found.
    for (int x = text_x; x < text_x + span + 6; x++)
        for (int y = y0; y < y0 + w->row_height; y++) {
            if (canvas.at(x, y) != hi_back) continue;
            inside = true;
            HDC dc = GetDC(w->list);
            listview_cell_style style;
            listview_get_cell_style(w, 1, UI_COLUMN_NAME, &style, 0);
            // The last argument is one byte per character, nonzero for highlighted ones. All five
            // are marked, so the width is measured in the highlight font and not the normal one.
            int match = os_text_width_highlighted(dc, &style.text, "file1", 5, (const uint8_t *)"\1\1\1\1\1");
            ReleaseDC(w->list, dc);
            ASSERT_LT(x, text_x + match + 1);
        }
    // Without a single highlighted pixel the loop would have checked nothing.
    EXPECT_TRUE(inside);
}

// A name reads as the system draws it: the plain name, a highlighted one and a cut one show the
// very pixels of the system's drawing of each run in one piece, each run where the system's
// drawing of the runs before it ends, "..." right after the last letter shown. Names with "w",
// capitals and dots, whose letters Wine draws wider or narrower than it measures them at some sizes.
TEST_F(Listview, NamesReadAsTheSystemDrawsThemAtThreeZoomsAndTwoDpis)
{
    set(show_highlighted_search_terms, 1);
    set(full_row_select, 0);
    set(alternate_row_color, 0);
    set(double_buffer, 1);
    std::vector<fake_result> rows;
    for (const char *name :
         {"wwwwwwwwww.txt", "Moving.Image", "UPPERCASE_README.TXT", "qz-installed-swift.txt"}) {
        fake_result row;
        row.name = name;
        row.path = "C:\\data\\mine";
        rows.push_back(row);
    }
    // A highlight together with a column width. The last case, \"e\" at 120, cuts long names and
    // so tests highlighting and the ellipsis together.
    struct Case {
        const char *highlight;  // "": none
        int name_width;         // 0: wide enough for every name
    };
    const Case cases[] = {{"", 0}, {".", 0}, {"e", 0}, {"w", 0}, {"E", 0}, {"i", 0}, {"e", 120}};
    const int width = 1000, height = 200;
    for (int dpi : {96, 144}) {
        ScopedDpi scoped(dpi);
        fake.set_results(rows);
        ui_window *w = create();
        // The source is attached by hand to a freshly created window, because the results are the
        // names above and not generated ones.
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
        for (int zoom : {0, 2, 5}) {
            ui_set_zoom(w, zoom);
            ASSERT_EQ(zoom, w->zoom);
            size_client(w, width, height);
            // The normal and the highlight font at this zoom. They are fetched anew after each
            // zoom change, and the index is later chosen by whether a letter is marked.
            HFONT fonts[2] = {listview_get_font(w, 0, 0), listview_get_font(w, 1, 0)};
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << "dpi " << dpi << " zoom " << zoom << " highlight '"
                                                << c.highlight << "' width " << c.name_width);
                for (int kind : {UI_COLUMN_NAME, UI_COLUMN_PATH}) {
                    HDITEMW item = {};
                    item.mask = HDI_WIDTH;
                    // The narrow width scales with the dpi, 120 becoming 180 at 144, so that names
                    // are cut at both. The wide one is 400 at either.
                    item.cxy = kind == UI_COLUMN_NAME && c.name_width ? c.name_width * dpi / 96 : 400;
                    // Header items are addressed by their place in the header, which column_map
                    // gives for a column kind.
                    SendMessageW(w->header, HDM_SETITEMW, (WPARAM)w->column_map[kind], (LPARAM)&item);
                }
                fake.highlight = c.highlight;
                Canvas shown(width, height, RGB(1, 2, 3));
                print(w, shown);
                RECT cell;
                ASSERT_TRUE(listview_column_get_rect(w, UI_COLUMN_NAME, &cell));
                for (int32_t index = 0; index < (int32_t)rows.size(); index++) {
                    listview_cell_style style;
                    listview_get_cell_style(w, index, UI_COLUMN_NAME, &style, 0);
                    // These three are preconditions of the reference drawing below: it uses
                    // exactly these two fonts and fills the row with a single background, so it
                    // would be wrong if highlighted letters had a different one.
                    ASSERT_EQ(style.text.normal.font, fonts[0]);
                    ASSERT_EQ(style.text.highlighted.font, fonts[1]);
                    ASSERT_EQ(style.text.normal.background_color, style.text.highlighted.background_color);
                    utf8_buf text, mask;
                    utf8_buf_init(&text);
                    utf8_buf_init(&mask);
                    listview_get_cell_text(w, &text, &mask, index, UI_COLUMN_NAME, 0, 0);
                    std::wstring wide = to_wide(std::string(text.buf, (size_t)text.len));
                    std::string marks(mask.buf ? mask.buf : "", (size_t)mask.len);
                    utf8_buf_kill(&text);
                    utf8_buf_kill(&mask);
                    // With no match the mask can be empty. It is filled out with zeros to one mark
                    // per UTF-16 unit, so the run loops can index it freely.
                    if (marks.size() != wide.size()) marks.assign(wide.size(), '\0');
                    int label_x = cell.left + ux(4) + w->icon_width, text_x = label_x + ux(2);
                    // The text must end 2 units before the column's right edge. Anything wider is
                    // cut.
                    int room = cell.right - ux(2) - text_x;
                    int y = w->header_height + index * w->row_height;
                    int text_y = y + (w->row_height - w->text_height) / 2;
                    // Each unit's place in the system's drawing of its run, and where it ends.
                    std::vector<int> starts(wide.size()), ends(wide.size());
                    int full = 0;
                    // Splits the name into runs of equal marking. With \".\" highlighted,
                    // \"Moving.Image\" becomes \"Moving\", \".\" and \"Image\", and each run
                    // starts where the one before it ended.
                    for (size_t from = 0; from < wide.size();) {
                        size_t end = from + 1;
                        while (end < wide.size() && (marks[end] != 0) == (marks[from] != 0)) end++;
                        for (size_t i = from; i < end; i++) {
                            // Measures the run's beginning up to this letter as one piece. Adding
                            // up single letters could give another width than the system's drawing
                            // of the whole run.
                            starts[i] = full + system_drawn_width(fonts[marks[from] != 0],
                                                                  wide.substr(from, i - from));
                            ends[i] = full + system_drawn_width(fonts[marks[from] != 0],
                                                                wide.substr(from, i + 1 - from));
                        }
                        full = ends[end - 1];
                        from = end;
                    }
                    size_t shown_units = wide.size();
                    int stop = full;
                    // Keeps letters as long as the letter's end plus the dots fit. With ends at
                    // 10, 20 and 30, dots of 9 and room for 25, the first fits at 19 and the
                    // second would need 29, so one letter stays and the dots begin at 10.
                    if (full > room) {
                        shown_units = 0;
                        while (shown_units < wide.size() && ends[shown_units] + w->ellipsis_width <= room)
                            shown_units++;
                        // A column too narrow for even one letter and the dots still shows the
                        // first letter.
                        if (!shown_units) shown_units = 1;
                        stop = ends[shown_units - 1];
                    }
                    // The same row as the system draws its runs, on the name's background.
                    Canvas expected(width, height, style.text.normal.background_color);
                    HDC dc = expected.dc();
                    // Holds the reference to the cell as the list does, so dots or letters that
                    // overhang the column do not count as a difference.
                    IntersectClipRect(dc, cell.left, y, cell.right, y + w->row_height);
                    SetBkMode(dc, TRANSPARENT);
                    SetTextColor(dc, style.text.normal.text_color);
                    for (size_t from = 0; from < shown_units;) {
                        size_t end = from + 1;
                        while (end < shown_units && (marks[end] != 0) == (marks[from] != 0)) end++;
                        HGDIOBJ old = SelectObject(dc, fonts[marks[from] != 0]);
                        // Each run is drawn with one call from its measured start. A run cut by
                        // the ellipsis is drawn up to its last shown letter.
                        TextOutW(dc, text_x + starts[from], text_y, wide.c_str() + from, (int)(end - from));
                        SelectObject(dc, old);
                        from = end;
                    }
                    if (shown_units < wide.size()) {
                        // The dots use the normal font, even when the cut falls inside a
                        // highlighted run.
                        HGDIOBJ old = SelectObject(dc, fonts[0]);
                        TextOutW(dc, text_x + stop, text_y, L"...", 3);
                        SelectObject(dc, old);
                    }
                    // From the icon's edge to the end of the name's colour, where nothing else is drawn.
                    int last =
                        std::min<int>(cell.right, text_x + (shown_units < wide.size() ? room : full) + ux(6));
                    // Counts the differing pixels and keeps the first x, so that one message per
                    // name shows how bad the difference is and where it begins.
                    int wrong = 0, first_wrong = -1;
                    for (int py = y; py < y + w->row_height; py++)
                        for (int px = label_x; px < last; px++) {
                            if (shown.at(px, py) == expected.at(px, py)) continue;
                            if (first_wrong < 0) first_wrong = px;
                            wrong++;
                        }
                    EXPECT_EQ(0, wrong) << rows[(size_t)index].name << " first at x " << first_wrong - text_x
                                        << " of the text";
                }
            }
        }
        ui_close(w);
    }
}

// Checks two things in a right-to-left window: painting with and without the buffer gives the same
// pixels, and the name itself still runs from left to right although the layout around it is
// mirrored.
TEST_F(Listview, AMirroredListReadsItsLabelsLeftToRight)
{
    ScopedDpi scoped(96);
    distinct_colors();
    set(ui_text_rtl, 1);
    set(show_highlighted_search_terms, 1);
    set(full_row_select, 0);
    set(alternate_row_color, 0);
    const int width = 600, height = 200;
    ui_window *w = open(3, width, height);
    ASSERT_EQ(1, w->rtl);
    fake.highlight = "file1";
    // The list's own DC in a mirrored window is mirrored: so is the canvas.
    auto paint = [&](Canvas &canvas, int buffered) {
        set(double_buffer, buffered);
        // The mirroring belongs to the device context, so it is set on each canvas before
        // painting. Pixels are read back in screen order afterwards.
        os_SetLayout(canvas.dc(), LAYOUT_RTL);
        print(w, canvas);
    };
    Canvas buffered(width, height, RGB(1, 2, 3)), direct(width, height, RGB(1, 2, 3));
    paint(buffered, 1);
    paint(direct, 0);
    for (int y = w->header_height; y < w->header_height + 3 * w->row_height; y++)
        for (int x = 0; x < width; x++) ASSERT_EQ(direct.at(x, y), buffered.at(x, y)) << x << "," << y;
    // "file1.txt": the matched "file1" begins the text, so it lies at the text's left end on screen,
    // away from the icon, which a mirrored window shows right of the name.
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    // A position in the list's own coordinates, which count from the right edge on screen.
    int text_left = name_left + 4 + w->icon_width + 2;
    int span = listview_measure_cell_text(w, 1, UI_COLUMN_NAME);
    HDC dc = GetDC(w->list);
    listview_cell_style style;
    listview_get_cell_style(w, 1, UI_COLUMN_NAME, &style, 0);
    int match = os_text_width_highlighted(dc, &style.text, "file1", 5, (const uint8_t *)"\1\1\1\1\1");
    ReleaseDC(w->list, dc);
    // The match must be shorter than the name, or its left and right ends could not be told apart.
    ASSERT_LT(match, span);
    // Mirroring turns x into width - x. A text starting at 30 with a span of 60 in a 600-pixel
    // window has its right end at 570 and its left end at 510 on screen.
    int text_right_on_screen = width - text_left, text_left_on_screen = text_right_on_screen - span;
    COLORREF hi_back = config_color_get_background(config_color_table, 1);
    int y0 = w->header_height + w->row_height, seen = 0;
    for (int y = y0; y < y0 + w->row_height; y++)
        for (int x = 0; x < width; x++) {
            if (buffered.at(x, y) != hi_back) continue;
            seen++;
            // The highlight may reach from the text's left end to the width of the match, with one
            // pixel of tolerance on the left. If the letters were laid out in mirrored order, it
            // would lie at the right end and fail here.
            ASSERT_GE(x, text_left_on_screen - 1) << x << "," << y;
            ASSERT_LE(x, text_left_on_screen + match) << x << "," << y;
        }
    EXPECT_GT(seen, 0);
}

// Paints the same view with and without a selection band and compares pixels in and beside it, at
// a scroll position where pixel coordinates no longer fit in 32 bits.
TEST_F(Listview, BandOverAHundredAndFiftyMillionRowsLandsOnItsRows)
{
    ScopedDpi scoped(96);
    set(double_buffer, 1);
    ui_window *w = open(150000000, 500, 400);
    // A hundred rows before the end, so the position is still valid and not pulled back to the
    // last page.
    listview_set_vscroll_pos(w, 149999900, 0, 0);
    ASSERT_EQ(149999900, listview_get_vscroll_pos(w));
    int rh = w->row_height;
    Canvas plain(500, 400), banded(500, 400);
    print(w, plain);
    w->band_left = 300;
    w->band_right = 400;
    // Band edges are counted in pixels from the first result, not from the top of the view. With
    // 20-pixel rows this is 2,999,998,040, above the 2,147,483,647 an int can hold, so the
    // multiplication must already be 64-bit.
    w->band_top = (int64_t)149999902 * rh;
    w->band_bottom = (int64_t)149999905 * rh;
    w->translucent_band = 1;
    // The fields are set by hand to look like a drag in progress for one paint, and the capture
    // flag is taken back right afterwards.
    w->list_capture = 1;
    print(w, banded);
    w->list_capture = 0;
    for (int row = 0; row < 7; row++) {
        int y = w->header_height + row * rh + rh / 2;
        // The band runs from result 149999902 up to the top edge of 149999905. With the top at
        // 149999900 that covers rows 2, 3 and 4.
        bool in_band = row >= 2 && row <= 4;
        SCOPED_TRACE(row);
        // x 350 lies between the band's sides and x 250 to the left of them, so a change at 250
        // would mean the band is too wide.
        EXPECT_EQ(in_band, plain.at(350, y) != banded.at(350, y));
        EXPECT_EQ(plain.at(250, y), banded.at(250, y));
    }
}

TEST_F(Listview, InvalidationCoversWhatShowsTheState)
{
    ScopedDpi scoped(96);
    ui_window *w = open(20, 700, 300);  // inside the window, so no update region is clipped
    UpdateWindow(w->list);
    // Empties the update region, runs one invalidation and returns the box around what it added.
    // GetUpdateRect does not validate, so nothing is painted in between. An invalidation that does
    // nothing yields the zero rectangle.
    auto update = [&](auto &&invalidate) {
        ValidateRect(w->list, nullptr);
        invalidate();
        RECT rect = {};
        GetUpdateRect(w->list, &rect, FALSE);
        return rect;
    };
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    RECT row;
    listview_get_item_rect(w, 2, &row);
    int width = listview_measure_cell_text(w, 2, UI_COLUMN_NAME);
    set(full_row_select, 0);
    RECT r = update([&] { listview_invalidate_item(w, 2); });
    // Without full-row selection only the label shows a state: from the icon's left edge to 6
    // pixels after the text, but no further than the name column.
    EXPECT_EQ((RECT{name_left + 4, row.top,
                    std::min(name_left + 4 + w->icon_width + 2 + width + 6, name_right), row.bottom}),
              r);
    set(full_row_select, 1);
    r = update([&] { listview_invalidate_item(w, 2); });
    EXPECT_EQ(row, r);
    r = update([&] { listview_invalidate_row(w, 2); });
    // A row reaches to the end of the last column or the client's edge, whichever comes first.
    EXPECT_EQ((RECT{0, row.top, std::min<LONG>(listview_get_total_column_width(w), row.right), row.bottom}),
              r);
    RECT size;
    listview_column_get_rect(w, UI_COLUMN_SIZE, &size);
    r = update([&] { listview_invalidate_cell(w, 2, UI_COLUMN_SIZE); });
    EXPECT_EQ((RECT{size.left, row.top, size.right, row.bottom}), r);
    r = update([&] { listview_invalidate_item_icon(w, 2); });
    EXPECT_EQ((RECT{name_left + 4, row.top, name_left + 4 + w->icon_width, row.bottom}), r);
    const RECT empty = {};
    // Index 20 is one past the last of twenty results and must invalidate nothing. The two checks
    // after it do the same for a column that is not shown.
    EXPECT_EQ(empty, update([&] { listview_invalidate_item(w, 20); }));
    EXPECT_EQ(empty, update([&] { listview_invalidate_cell(w, 2, UI_COLUMN_FILE_LIST_FILENAME); }));
    EXPECT_EQ(empty, update([&] { listview_invalidate_column(w, UI_COLUMN_FILE_LIST_FILENAME); }));
}

// Announces a changed size for one result and expects just that cell in the update region, so late
// file information does not repaint the whole list.
TEST_F(Listview, ArrivingFileInformationRepaintsItsCells)
{
    ScopedDpi scoped(96);
    set(show_selected_item_in_statusbar, 1);
    ui_window *w = open(20, 900, 300);
    UpdateWindow(w->list);
    // Clears the region, so the rectangle read below comes from the arriving change alone.
    ValidateRect(w->list, nullptr);
    fake.file_info_changes[3] = RESULT_INFO_SIZE;
    listview_apply_file_info_changes(w);
    RECT rect = {}, size, row;
    GetUpdateRect(w->list, &rect, FALSE);
    listview_column_get_rect(w, UI_COLUMN_SIZE, &size);
    listview_get_item_rect(w, 3, &row);
    EXPECT_EQ((RECT{size.left, row.top, size.right, row.bottom}), rect);

    fake.clear_log();
    listview_refresh(w);
    // One refresh passes exactly one such call on to the source, not one per row or per column.
    EXPECT_EQ(1u, fake.calls(40).size());
}

// While the source is busy the list must neither read results nor move. The paint is put off and
// remembered in a flag, and three ways of scrolling are tried without effect.
TEST_F(Listview, BusySourceDrawsNothingUntilReady)
{
    ui_window *w = open(50, 400, 300);
    fake.busy = true;
    fake.clear_log();
    Canvas canvas(400, 300, RGB(9, 9, 9));
    w->list_paint_deferred = 0;
    print(w, canvas);
    // The canvas still has its fill colour, so not even a background was drawn.
    EXPECT_EQ(RGB(9, 9, 9), canvas.at(200, 150));
    EXPECT_EQ(1, w->list_paint_deferred);
    EXPECT_TRUE(fake.calls(28).empty());
    int pos = listview_get_vscroll_pos(w);
    SendMessageW(w->list, WM_VSCROLL, SB_LINEDOWN, 0);
    listview_on_wheel(w, -120);
    listview_set_vscroll_pos(w, 20, 0, 0);
    // A scroll bar message, a wheel notch and a direct call all leave the position as it was.
    EXPECT_EQ(pos, listview_get_vscroll_pos(w));
    fake.busy = false;
}

TEST_F(Listview, DirectionMarksWrapCellTextsForRightToLeftReading)
{
    set(ui_text_rtl, 1);
    // The Unicode direction marks as UTF-8: left-to-right embedding, the pop that ends it, the
    // left-to-right and right-to-left marks, and the left-to-right override.
    const std::string lre = "\u202A", pdf = "\u202C", lrm = "\u200E", rlm = "\u200F", lro = "\u202D";
    struct Case {
        int kind;
        int path_ltr;
        const char *text;
        std::string want;
    };
    // Names, sizes, dates and paths are embedded left to right and closed with a right-to-left
    // mark, so the surrounding line keeps its direction. The type text stays as it is.
    const Case cases[] = {
        {UI_COLUMN_NAME, 0, "a.txt", lre + lrm + "a.txt" + pdf + rlm},
        {UI_COLUMN_SIZE, 0, "12 KB", lre + lrm + "12 KB" + pdf + rlm},
        {UI_COLUMN_DATE_MODIFIED, 0, "1/2/2020", lre + lrm + "1/2/2020" + pdf + rlm},
        {UI_COLUMN_PATH, 0, "C:\\a", lre + lrm + "C:\\a" + pdf + rlm},
        {UI_COLUMN_TYPE, 0, "Text", "Text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        set(force_path_ltr_order, c.path_ltr);
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_copy_utf8(&text, c.text);
        listview_bidi_wrap_cell_text(&text, c.kind);
        EXPECT_EQ(c.want, std::string(text.buf, (size_t)text.len));
        utf8_buf_kill(&text);
    }
    // With the path order forced, the whole is overridden left to right.
    set(force_path_ltr_order, 1);
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_copy_utf8(&text, "C:\\a");
    listview_bidi_wrap_cell_text(&text, UI_COLUMN_PATH);
    std::string got(text.buf, (size_t)text.len);
    utf8_buf_kill(&text);
    // The override comes first and the end matches the embedded form. What stands between them is
    // left open here.
    EXPECT_EQ(0u, got.find(lro));
    EXPECT_EQ(pdf + rlm, got.substr(got.size() - (pdf + rlm).size()));
    set(ui_text_rtl, 0);
    utf8_buf_init(&text);
    utf8_buf_copy_utf8(&text, "C:\\a");
    // In a left-to-right window the path comes back unchanged, even though the forced path order
    // is still on from the step above.
    listview_bidi_wrap_cell_text(&text, UI_COLUMN_PATH);
    EXPECT_EQ("C:\\a", std::string(text.buf, (size_t)text.len));
    utf8_buf_kill(&text);
}

// Sends window messages straight to the list and checks the answers. It moves the real cursor,
// because the list has to look up where the pointer is.
TEST_F(ListviewDesktopIsolated, WindowMessages)
{
    ScopedDpi scoped(96);
    ui_window *w = open(5, 400, 300);
    // WM_MOUSEACTIVATE: on a result the window is not activated.
    int name_left, name_right;
    listview_name_edges(w, &name_left, &name_right);
    POINT on_icon = {name_left + 4 + 2, w->header_height + w->row_height / 2};
    // Row 8 of a list with five results, so the point is inside the list but on no result.
    POINT empty = {on_icon.x, w->header_height + 8 * w->row_height};
    for (auto [point, want] : {std::pair{on_icon, MA_NOACTIVATE}, std::pair{empty, MA_ACTIVATE}}) {
        POINT screen = point;
        ClientToScreen(w->list, &screen);
        // WM_MOUSEACTIVATE carries no coordinates, so the pointer must truly be over the place
        // being tested.
        SetCursorPos(screen.x, screen.y);
        EXPECT_EQ(want, SendMessageW(w->list, WM_MOUSEACTIVATE, (WPARAM)w->hwnd,
                                     MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)));
    }
    // WM_SETCURSOR in one-click mode over a result shows the hand; a busy source defers it.
    set(single_click_open, 1);
    POINT over = on_icon;
    ClientToScreen(w->list, &over);
    SetCursorPos(over.x, over.y);
    // Starts from the arrow, so that the hot cursor found afterwards was set by the message.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(TRUE, SendMessageW(w->list, WM_SETCURSOR, (WPARAM)w->list, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(listview_get_hot_cursor(w), GetCursor());
    fake.busy = true;
    w->cursor_deferred = 0;
    SendMessageW(w->list, WM_SETCURSOR, (WPARAM)w->list, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // With the source busy the list cannot tell what is under the pointer, so it notes that the
    // cursor is still to be set.
    EXPECT_EQ(1, w->cursor_deferred);
    fake.busy = false;
    // WM_SIZE during the window's own layout leaves the grid alone.
    w->view = 1;
    int per_row = w->per_row;
    w->in_layout = 1;
    // Sends a real WM_SIZE with a much wider list. Outside a layout that width would call for a
    // new count of cells per line.
    SetWindowPos(w->list, nullptr, 0, 0, 1000, 300, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(per_row, w->per_row);
    w->in_layout = 0;
    w->view = 0;
}

}  // namespace listview_test
