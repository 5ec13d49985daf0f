// The result list's selection, focus, focus rules, type-ahead, rubber band selection, own popup,
// drag help and sound preview over the fake source, driven in process.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/ui_text.h"
#include "db/db_interim.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_shell_internal.h"
#include "search_test_util.h"
#include "support/menu_probe.h"
#include "support/scoped_value.h"
#include "support/ui_test_util.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/listview_internal.h"
#include "window/listview_paint.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "window/ui_command.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_search.h"
#include "services/command_ids.h"

namespace listview_select_test {

namespace {

// Selection and focus events the list sent, as "event child" with the event counted from
// EVENT_OBJECT_FOCUS (0 focus, 1 selection, 2 add, 3 remove, 4 within).
std::vector<std::string> events;
// The one window whose events are recorded. open() sets it, so events of the main window or of
// other controls never reach the expected lists.
HWND events_of;

// Takes the place of NotifyWinEvent while the fixture lives. Child ids count from one, so row 4 is
// recorded with child 5, and child 0 means the list itself: selecting row 4 as the sole selection
// gives "1 5", a bulk change gives "4 0".
void WINAPI record_event(DWORD event, HWND window, LONG object, LONG child)
{
    if (window != events_of || object != OBJID_CLIENT) return;
    // The five event ids follow each other without a gap, which is what lets the subtraction below
    // yield 0 to 4 and this range check cover them.
    if (event >= EVENT_OBJECT_FOCUS && event <= EVENT_OBJECT_SELECTIONWITHIN)
        events.push_back(std::to_string(event - EVENT_OBJECT_FOCUS) + " " + std::to_string(child));
}

std::vector<std::string> mci_commands;

// Returns 0, the MCI code for success, so the caller goes on to its next command, and no device is
// opened or played.
DWORD WINAPI record_mci(LPCWSTR command, LPWSTR, UINT, HWND)
{
    std::string text;
    // Narrowing each unit to a char keeps ASCII only, which is enough for the row names and the
    // folder open() makes up.
    for (const wchar_t *c = command; *c; c++) text += (char)*c;
    mci_commands.push_back(text);
    return 0;
}

// Base of the cases below: it puts a real window on the fake source and swaps the accessibility
// call for the recorder. Cases set the starting state straight in the fake, act through the list's
// functions or messages, then compare the fake's selection, the item references and the recorded
// events.
class ListSelection : public SearchFixture {
protected:
    // A window on count rows named row0 ... in C:\d, sized so that all of the first ten show.
    ui_window *open(int32_t count)
    {
        ui_window *w = create_on_fake();
        fake.set_generated(count, [](int32_t i) {
            fake_result row;
            row.name = "row" + std::to_string(i);
            row.path = "C:\\d";
            return row;
        });
        // The size is set before the scroll bars are updated, and the events are emptied last, so
        // nothing the setup itself reported is counted against a case.
        SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        listview_update_scrollbars(w);
        events_of = w->list;
        events.clear();
        return w;
    }

    std::vector<int32_t> selection() const { return fake_selection(fake); }

    // Writes the fake's flags directly, past the list's functions, so it neither repaints nor
    // reports an event. Each row must be below the count of results already set, since the flags
    // are indexed without a check.
    void select(const std::vector<int32_t> &rows)
    {
        std::fill(fake.selected.begin(), fake.selected.end(), 0);
        for (int32_t row : rows) fake.selected[row] = 1;
    }

    // A member rather than a local of open(), so the recorder is in place before a case creates
    // its window and stays until the case is over.
    ScopedValue<void(WINAPI *)(DWORD, HWND, LONG, LONG)> notify_{os_NotifyWinEvent, record_event};
};

// Whether any part of a result's row waits to be painted.
bool row_dirty(ui_window *w, int32_t index)
{
    RECT row;
    listview_get_item_rect(w, index, &row);
    // GetUpdateRgn copies into a region that must already exist, hence the empty one made here and
    // deleted below.
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    // FALSE asks for the region without erasing the background. The region stays pending, so
    // several rows can be tested one after the other.
    GetUpdateRgn(w->list, region, FALSE);
    // True on any overlap: a row that is only partly invalidated counts as dirty.
    bool dirty = RectInRegion(region, &row);
    DeleteObject(region);
    return dirty;
}

}  // namespace

// Runs each selection primitive on the same window and checks its three effects together: the
// source's flags, the event sent and the rows invalidated.
TEST_F(ListSelection, PrimitivesChangeTheSourcesSelectionRepaintAndTellAccessibility)
{
    struct Case {
        const char *name;
        std::vector<int32_t> before;
        std::function<void(ui_window *)> act;
        std::vector<int32_t> after;
        std::vector<std::string> events;
        // A row missing from a filled list is not checked and may be dirty too; an empty list is
        // strict and demands that nothing at all was invalidated.
        std::vector<int32_t> repainted;  // visible rows expected in the update region
    };
    // A change of one row reports that row: 1 when it becomes the sole selection, 2 when it joins
    // others, 3 when it leaves. Changes that may touch many rows report a single "4 0" on the
    // list. A call that changes nothing sends no event and repaints nothing.
    const Case cases[] = {
        {"select the sole", {}, [](ui_window *w) { listview_select_item(w, 4); }, {4}, {"1 5"}, {4}},
        {"select another", {1}, [](ui_window *w) { listview_select_item(w, 4); }, {1, 4}, {"2 5"}, {4}},
        {"select again: nothing", {4}, [](ui_window *w) { listview_select_item(w, 4); }, {4}, {}, {}},
        {"deselect", {1, 4}, [](ui_window *w) { listview_deselect_item(w, 1); }, {4}, {"3 2"}, {1}},
        {"deselect unselected: nothing",
         {4},
         [](ui_window *w) { listview_deselect_item(w, 1); },
         {4},
         {},
         {}},
        {"toggle off", {2, 3}, [](ui_window *w) { listview_toggle_item(w, 3); }, {2}, {"3 4"}, {3}},
        {"toggle on", {2}, [](ui_window *w) { listview_toggle_item(w, 3); }, {2, 3}, {"2 4"}, {3}},
        {"select only", {1, 7}, [](ui_window *w) { listview_select_only(w, 5); }, {5}, {"4 0"}, {1, 5, 7}},
        {"select none", {1, 7}, [](ui_window *w) { listview_select_only(w, -1); }, {}, {"4 0"}, {1, 7}},
        {"select all",
         {1},
         [](ui_window *w) { listview_select_all(w); },
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         {"4 0"},
         {0, 2, 9}},
        {"invert",
         {0, 9},
         [](ui_window *w) { listview_invert_selection(w); },
         {1, 2, 3, 4, 5, 6, 7, 8},
         {"4 0"},
         {0, 5, 9}},
        {"range, others cleared",
         {0},
         [](ui_window *w) { listview_select_range(w, 6, 3, 1); },
         {3, 4, 5, 6},
         {"4 0"},
         {0, 3, 6}},
        {"range added",
         {0},
         [](ui_window *w) { listview_select_range(w, 6, 3, 0); },
         {0, 3, 4, 5, 6},
         {"4 0"},
         {3, 6}},
        {"extend from the anchor",
         {},
         [](ui_window *w) {
             // The range runs from the anchor to the given row, both included: anchor 2 and row 4
             // select 2, 3 and 4.
             result_source_itemref_set(w, UI_ITEMREF_ANCHOR, 2);
             listview_extend_selection(w, 4, 1);
         },
         {2, 3, 4},
         {"4 0"},
         {2, 4}},
        {"extend without an anchor sets it",
         {},
         [](ui_window *w) {
             // With no anchor the given row becomes the anchor, so the range shrinks to row 4
             // alone.
             listview_extend_selection(w, 4, 1);
             EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_ANCHOR), 4);
         },
         {4},
         {"4 0"},
         {4}},
    };
    ui_window *w = open(10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        select({});
        for (int32_t row : c.before) fake.selected[row] = 1;
        // Cleared for each case, since the extending cases leave an anchor behind and the last one
        // depends on there being none.
        result_source_itemref_set(w, UI_ITEMREF_ANCHOR, -1);
        // A list taking the focus focuses its top row when nothing has the focus.
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
        // Empties the update region after the state is set up, so whatever is dirty afterwards
        // comes from the action alone.
        ValidateRect(w->list, nullptr);
        events.clear();
        c.act(w);
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(events, c.events);
        for (int32_t row : c.repainted) EXPECT_TRUE(row_dirty(w, row)) << row;
        if (c.repainted.empty()) {
            EXPECT_FALSE(GetUpdateRect(w->list, nullptr, FALSE));
        }
    }
}

// A range that covers the whole list must reach the source as one call of kind 4 and none of kind
// 3, even when its ends are given in reverse, as 9 to 0 here.
TEST_F(ListSelection, ARangeOverTheWholeListIsOneSelectAll)
{
    ui_window *w = open(10);
    fake.clear_log();
    listview_select_range(w, 9, 0, 1);
    EXPECT_EQ(fake.calls(4).size(), 1u);
    EXPECT_TRUE(fake.calls(3).empty());
    fake.clear_log();
    listview_select_range(w, 2, 8, 1);
    ASSERT_EQ(fake.calls(3).size(), 1u);
    // The logged arguments are the first row and a count, not the last row: 2 to 8 is 8 - 2 + 1 =
    // 7 rows.
    EXPECT_EQ(fake.calls(3)[0].args, (std::vector<int64_t>{2, 7}));
}

// Ghosting marks the selected rows in the source and repaints those, leaving others such as row 5
// alone; clearing must repaint the rows that had been marked.
TEST_F(ListSelection, GhostsRepaintAndReachTheSource)
{
    ui_window *w = open(10);
    select({2, 3});
    ValidateRect(w->list, nullptr);
    listview_ghost_selection(w);
    EXPECT_EQ(fake.ghost, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(row_dirty(w, 2));
    EXPECT_FALSE(row_dirty(w, 5));
    ValidateRect(w->list, nullptr);
    listview_clear_ghosts(w);
    EXPECT_EQ(fake.ghost, std::vector<uint8_t>(10, 0));
    EXPECT_TRUE(row_dirty(w, 3));
}

TEST_F(ListSelection, FocusItemFollowsItsOptions)
{
    // The six flags stand in the order listview_focus_item takes them. The expected events also
    // fix the order of its steps: clearing the others comes first ("4 0"), then the focus ("0 6"),
    // then adding or toggling the row. Toggling the row that already has the focus reports "3 2"
    // and no focus event.
    struct Case {
        const char *name;
        int32_t index;
        int select, only, toggle, reset, anchor, visible;
        std::vector<int32_t> after;
        int32_t focus, anchor_after;
        std::vector<std::string> events;
    };
    // Before each case: row 1 selected, focus 1, anchor 1, a type-ahead running.
    const Case cases[] = {
        {"focus only", 5, 0, 0, 0, 0, 0, 0, {1}, 5, 1, {"0 6"}},
        {"select adds", 5, 1, 0, 0, 0, 0, 0, {1, 5}, 5, 1, {"0 6", "2 6"}},
        {"select only", 5, 1, 1, 0, 0, 1, 0, {5}, 5, 5, {"4 0", "0 6"}},
        {"toggle off the focused", 1, 1, 0, 1, 0, 0, 0, {}, 1, 1, {"3 2"}},
        {"only and toggle clears, then toggles", 5, 1, 1, 1, 0, 0, 0, {5}, 5, 1, {"4 0", "0 6", "1 6"}},
        {"past the end clamped", 99, 0, 0, 0, 0, 1, 0, {1}, 9, 9, {"0 10"}},
        {"scrolled into view", 9, 0, 0, 0, 0, 0, 1, {1}, 9, 1, {"0 10"}},
    };
    ui_window *w = open(10);
    // About four rows high, so row 9 lies below the view and has to be scrolled to; with the
    // height open() gives, the last case could not tell scrolling from standing still.
    SetWindowPos(w->list, nullptr, 0, 0, 600, w->header_height + 4 * w->row_height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the state is set: the character searches the rows and moves the focus
        // and selection itself, and the lines below put them back to row 1.
        listview_typeahead_char(w, 'r');
        listview_set_vscroll_pos(w, 0, 0, 0);
        select({1});
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
        result_source_itemref_set(w, UI_ITEMREF_ANCHOR, 1);
        w->last_focus_index = 1;
        // The period is 100 seconds, so the timer cannot fire during a case. If it is gone
        // afterwards, listview_focus_item ended it.
        SetTimer(w->list, LISTVIEW_TIMER_SLOW_CLICK, 100000, nullptr);
        w->list_slow_click_timer = 1;
        events.clear();
        listview_focus_item(w, c.index, c.select, c.only, c.toggle, c.reset, c.anchor, c.visible);
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
        EXPECT_EQ(w->last_focus_index, c.focus);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_ANCHOR), c.anchor_after);
        EXPECT_EQ(events, c.events);
        // Any move of the focus cancels a pending slow click, whatever the flags.
        EXPECT_EQ(w->list_slow_click_timer, 0);
        EXPECT_NE(w->type_ahead, nullptr);
        // Rows 5 and 9 take the focus out of view without moving the list, unless the last flag
        // asks for it.
        EXPECT_EQ(listview_get_vscroll_pos(w) > 0, c.visible != 0);
        listview_type_ahead_reset(w);
    }
    // Resetting the type-ahead ends it.
    listview_typeahead_char(w, 'r');
    // The fifth option is the reset of the type-ahead, the one flag the cases above leave at 0.
    listview_focus_item(w, 3, 0, 0, 0, 1);
    EXPECT_EQ(w->type_ahead, nullptr);

    // Nothing without results.
    fake.set_results({});
    events.clear();
    listview_focus_item(w, 0, 1, 1);
    EXPECT_TRUE(events.empty());
}

// The navigation keys as commands: a plain key leaves the new focus selected alone and makes it the
// anchor, as a click would; Shift keys select from the anchor, Ctrl keys move the focus only.
TEST_F(ListSelection, PlainNavigationSelectsTheNewFocusAloneAndExtendingGrowsFromTheAnchor)
{
    // Each case goes through ui_command with the command id, the same for plain, Shift and Ctrl
    // variants, and is judged by focus, selection and anchor together.
    struct Case {
        const char *name;
        int id;
        int32_t focus;
        std::vector<int32_t> after;
        int32_t anchor;
    };
    // Before each case: rows 2 and 5 selected, row 2 focused and the anchor. Four rows fit, and a page
    // moves one row fewer than fit, so the row it leaves stays in view: three rows a page.
    const Case cases[] = {
        {"up", CMD_ITEM_UP, 1, {1}, 1},
        {"down", CMD_ITEM_DOWN, 3, {3}, 3},
        {"page up", CMD_PAGE_UP, 0, {0}, 0},
        {"page down", CMD_PAGE_DOWN, 5, {5}, 5},
        {"start", CMD_START_OF_LIST, 0, {0}, 0},
        {"end", CMD_END_OF_LIST, 9, {9}, 9},
        {"down extend", CMD_ITEM_DOWN_EXTEND, 3, {2, 3}, 2},
        {"end extend", CMD_END_OF_LIST_EXTEND, 9, {2, 3, 4, 5, 6, 7, 8, 9}, 2},
        {"start extend", CMD_START_OF_LIST_EXTEND, 0, {0, 1, 2}, 2},
        {"focus down extend adds", CMD_FOCUS_DOWN_EXTEND, 3, {2, 3, 5}, 2},
        {"focus down", CMD_FOCUS_DOWN, 3, {2, 5}, 2},
    };
    ui_window *w = open(10);
    // The height of a horizontal scroll bar is added to the four rows, so that a bar along the
    // bottom does not take a row from the view.
    SetWindowPos(w->list, nullptr, 0, 0, 600,
                 w->header_height + 4 * w->row_height + GetSystemMetrics(SM_CYHSCROLL),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_update_scrollbars(w);
    SetFocus(w->list);
    // The page cases rest on this number: from row 2 a page down lands on 2 + 3 = 5, and a page up
    // would pass the start, so it stops at 0.
    ASSERT_EQ(3, listview_get_count_per_page(w));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listview_set_vscroll_pos(w, 0, 0, 0);
        select({2, 5});
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 2);
        result_source_itemref_set(w, UI_ITEMREF_ANCHOR, 2);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_ANCHOR), c.anchor);
    }
}

// A focus change alone starts a preview; the calls pass 0 for selecting. Each one stops and closes
// the alias before opening the new file, the first included, when nothing had been opened yet.
TEST_F(ListSelection, SoundPreviewPlaysEachFocusedFileAndStopsWhenNothingIsSelected)
{
    ScopedValue<_os_mci_send_string_fn> mci(_os_mci_send_string_proc, record_mci);
    set(winmm, 1);
    ui_window *w = open(10);
    mci_commands.clear();
    listview_focus_item(w, 3, 0);
    listview_focus_item(w, 4, 0);
    std::vector<std::string> expected = {
        "stop CORVENLAKE", "close CORVENLAKE", "open \"C:\\d\\row3\" alias Corvenlake", "play CORVENLAKE",
        "stop CORVENLAKE", "close CORVENLAKE", "open \"C:\\d\\row4\" alias Corvenlake", "play CORVENLAKE"};
    EXPECT_EQ(mci_commands, expected);
    mci_commands.clear();
    // Emptying the selection ends the sound with the same stop and close pair, and opens nothing
    // after it.
    listview_select_only(w, -1);
    EXPECT_EQ(mci_commands, (std::vector<std::string>{"stop CORVENLAKE", "close CORVENLAKE"}));

    // Off: nothing plays.
    set(winmm, 0);
    mci_commands.clear();
    // With the option off not even the stop and close commands are sent.
    listview_focus_item(w, 5, 0);
    EXPECT_TRUE(mci_commands.empty());
}

TEST_F(ListSelection, FocusRulesPickTheirTarget)
{
    // Rules 1, 2, 5, 6 and the unknown one select their target alone and move the anchor to it.
    // Rule 3 keeps the focused row, leaves the anchor at 0, and selects only when nothing is
    // selected yet.
    struct Case {
        const char *name;
        int rule;
        int32_t focus_before;
        std::vector<int32_t> selected_before;
        int32_t focus;
        std::vector<int32_t> selected;
        int32_t anchor;
    };
    // Row 6 was run most, row 8 last; the view starts at row 2.
    const Case cases[] = {
        {"most run", 1, 4, {4}, 6, {6}, 6},
        {"last run", 2, 4, {4}, 8, {8}, 8},
        {"keep, nothing selected: selects it", 3, 4, {}, 4, {4}, 0},
        {"keep, a selection: only shown", 3, 4, {7}, 4, {7}, 0},
        {"keep, no focus: the top visible row", 3, -1, {}, 2, {2}, 0},
        {"first", 5, 4, {4, 5}, 0, {0}, 0},
        {"last", 6, 4, {4}, 11, {11}, 11},
        {"unknown: the top visible row", 9, 4, {4}, 2, {2}, 2},
    };
    ui_window *w = create_on_fake();
    std::vector<fake_result> rows;
    for (int i = 0; i < 12; i++) {
        fake_result row;
        row.name = "r" + std::to_string(i);
        row.path = "C:\\d";
        // Row 6 has the higher count and the older date, row 8 the reverse, so rules 1 and 2
        // cannot agree by accident.
        row.run_count = i == 6 ? 9 : i == 8 ? 1 : 0;
        // The other rows carry the largest unsigned value as their date. It is greater than 500,
        // so rule 2 lands on row 8 only if that value is not taken for the latest run.
        row.date_run = i == 8 ? 500 : i == 6 ? 100 : ~0ull;
        rows.push_back(row);
    }
    fake.set_results(rows);
    SetWindowPos(w->list, nullptr, 0, 0, 600,
                 w->header_height + 5 * w->row_height + GetSystemMetrics(SM_CYHSCROLL),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    listview_update_scrollbars(w);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, as showing row 0 or row 11 scrolls the list, and two cases
        // expect the top visible row to be 2.
        listview_set_vscroll_pos(w, 2, 0, 0);
        select({});
        for (int32_t row : c.selected_before) fake.selected[row] = 1;
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, c.focus_before);
        result_source_itemref_set(w, UI_ITEMREF_ANCHOR, 0);
        ui_focus_result(w, c.rule);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
        EXPECT_EQ(selection(), c.selected);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_ANCHOR), c.anchor);
        EXPECT_EQ(w->pending_focus_rule, 0);
    }

    // A rule given before the database is loaded waits for it.
    fake.loaded = false;
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 4);
    ui_focus_result(w, 5);
    EXPECT_EQ(w->pending_focus_rule, 5);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 4);
    fake.loaded = true;
    // New results arriving with the database loaded apply the waiting rule and clear it: rule 5
    // moves the focus from row 4 to row 0.
    ui_on_new_results(w);
    EXPECT_EQ(w->pending_focus_rule, 0);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 0);

    // No results: nothing.
    fake.set_results({});
    ui_focus_result(w, 5);
    // An empty list drops the rule instead of leaving it to wait for later results.
    EXPECT_EQ(w->pending_focus_rule, 0);
}

TEST_F(ListSelection, FocusMessagesKeepHistoriesAndEndABand)
{
    ui_window *w = open(10);
    // Busy: both wait in the deferred queue.
    fake.busy = true;
    // Called directly instead of through real focus changes, so the order in the queue is known:
    // gaining the focus first, then losing it.
    listview_on_set_focus(w);
    listview_on_kill_focus(w);
    fake.busy = false;
    ASSERT_NE(w->deferred_head, nullptr);
    w->search = utf8_realloc_copy(w->search, "needle");
    // The ready event runs what was queued while the source was busy, and the queue must be empty
    // after it.
    ui_query_event(w, UI_QUERY_EVENT_READY);
    EXPECT_EQ(w->deferred_head, nullptr);
    // The set focus focused the top row without selecting it.
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 0);
    EXPECT_TRUE(selection().empty());
    EXPECT_EQ(w->last_focus, w->list);

    // A band in progress ends with an empty band: without modifiers the selection empties.
    select({3, 4});
    // Builds a band in progress by hand, without a mouse: the capture flag plus a rectangle over
    // the first five rows, which includes the two selected ones.
    w->list_capture = 1;
    w->band_left = 0;
    w->band_top = 0;
    w->band_right = 300;
    w->band_bottom = 5 * w->row_height;
    listview_on_kill_focus(w);
    EXPECT_EQ(w->list_capture, 0);
    EXPECT_TRUE(selection().empty());
    // The stored rectangle is zeroed as well, so the next band does not start from what this one
    // left.
    EXPECT_EQ(w->band_right, 0);
}

TEST_F(ListSelection, TypeAheadSearchesWhatWasTyped)
{
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"alpha", "beta", "abacus", "ab cd", "gamma", "\xC3\xA9t\xC3\xA9"}));
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The characters are sent, not posted, so each one has been searched for before the next
    // arrives and the checks can follow at once.
    auto type = [&](std::initializer_list<unsigned> chars) {
        for (unsigned ch : chars) SendMessageW(w->list, WM_CHAR, ch, 0);
    };
    auto focus = [&] { return result_source_itemref_get(w, UI_ITEMREF_FOCUS); };
    // The text is read by its stored length, and an absent buffer counts as empty.
    auto text = [&] { return w->type_ahead ? std::string(w->type_ahead, (size_t)w->type_ahead_length) : ""; };
    // Sends the timer message itself rather than waiting for the timer to run out.
    auto end = [&] { SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_TYPE_AHEAD, 0); };

    // From the result after the focus: "a" finds abacus, "ab" stays there.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
    type({'a'});
    EXPECT_EQ(focus(), 2);
    // A longer text is tried on the focused row first: abacus still matches "ab", so the focus
    // does not go on to "ab cd" in row 3.
    type({'b'});
    EXPECT_EQ(focus(), 2);
    EXPECT_EQ(text(), "ab");
    EXPECT_EQ(fake.selected, (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
    // The status bar shows the text.
    pump();
    EXPECT_NE(pane_text(w->status_bar, 0).find("ab"), std::string::npos);
    // Space continues a type-ahead.
    type({' '});
    // Only "ab cd" begins with "ab" and a space, so the focus moves from row 2 to row 3.
    EXPECT_EQ(focus(), 3);
    EXPECT_EQ(text(), "ab ");
    // Timer 0 ends it; the next character starts anew, and Space alone starts nothing.
    end();
    EXPECT_EQ(w->type_ahead, nullptr);
    EXPECT_EQ(SendMessageW(w->list, WM_CHAR, ' ', 0), 0);
    EXPECT_EQ(w->type_ahead, nullptr);
    type({'g'});
    EXPECT_EQ(focus(), 4);
    end();

    // A failed search beeps once, not for each further character; a match clears it.
    type({'z'});
    EXPECT_EQ(w->type_ahead_beeped, 1);
    w->type_ahead_beeped = 2;  // a second beep would set it back to 1
    type({'z'});
    EXPECT_EQ(w->type_ahead_beeped, 2);
    end();

    // Backspace removes a whole character; emptying the text ends the type-ahead.
    type({0xE9});
    EXPECT_EQ(text(), "\xC3\xA9");
    EXPECT_EQ(focus(), 5);
    type({VK_BACK});
    EXPECT_EQ(w->type_ahead, nullptr);
    type({0xE9, 't', VK_BACK});
    EXPECT_EQ(text(), "\xC3\xA9");
    end();

    // Not taken: control characters, Ctrl or Alt held, Backspace with nothing typed.
    struct Refused {
        const char *name;
        unsigned ch;
        int vk_held;
    } refused[] = {{"tab", '\t', 0},
                   {"escape", 27, 0},
                   {"backspace alone", VK_BACK, 0},
                   {"ctrl", 'a', VK_CONTROL},
                   {"alt", 'a', VK_MENU}};
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.name);
        BYTE keys[256] = {}, saved[256] = {};
        GetKeyboardState(saved);
        // Starts from the real key state and sets just the down bit of the modifier, as
        // GetKeyState reads it from this thread's table. The saved state goes back before the next
        // check, or later cases would see the key held.
        memcpy(keys, saved, sizeof(keys));
        if (r.vk_held) keys[r.vk_held] = 0x80;
        SetKeyboardState(keys);
        // 0 means the character was not taken, and no type-ahead may be left behind by the
        // attempt.
        EXPECT_EQ(listview_typeahead_char(w, r.ch), 0);
        SetKeyboardState(saved);
        EXPECT_EQ(w->type_ahead, nullptr);
    }

    // A timer while the source is busy waits in the deferred queue.
    type({'b'});
    fake.busy = true;
    SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_TYPE_AHEAD, 0);
    // While the source is busy the timer must not end the type-ahead at once; the ready event
    // below does so.
    EXPECT_NE(w->type_ahead, nullptr);
    fake.busy = false;
    ui_query_event(w, UI_QUERY_EVENT_READY);
    EXPECT_EQ(w->type_ahead, nullptr);
}

TEST_F(ListSelection, TheOwnPopupOffersViewSortDirectionAndRefresh)
{
    ui_window *w = open(10);
    // The direction command appears only in a right-to-left window, between the two submenus and
    // Refresh.
    struct Case {
        int rtl;
        bool toggle;
    } cases[] = {{0, false}, {1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rtl);
        w->rtl = (uint8_t)c.rtl;
        HMENU menu = _listview_build_popup(w);
        std::vector<UINT> ids;
        // Submenus are noted as 0, because GetMenuItemID has no command id to give for them. The
        // first two entries are told apart by their captions below.
        for (int i = 0; i < GetMenuItemCount(menu); i++)
            ids.push_back(GetSubMenu(menu, i) ? 0 : GetMenuItemID(menu, i));
        std::vector<UINT> expected = {0, 0};
        if (c.toggle) expected.push_back(CMD_TOGGLE_DIRECTION);
        expected.push_back(CMD_REFRESH);
        EXPECT_EQ(ids, expected);
        wchar_t text[64] = {};
        GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
        EXPECT_EQ(to_utf8(text), ui_text(469));
        GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
        EXPECT_EQ(to_utf8(text), ui_text(941));
        // The builder hands over a menu that was not shown or attached to a window, so it is
        // destroyed here.
        DestroyMenu(menu);
    }
    w->rtl = 0;
}

// With 100 rows, row 40 starts below the 400 pixel high list, so the menu can be placed at its
// icon only after scrolling.
TEST_F(ListSelection, TheKeyboardsContextMenuAimsAtTheFocusedSelection)
{
    ScopedDpi scoped(96);
    ui_window *w = open(100);
    select({40});
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 40);
    // The shell does not know C:\d\row40: the program's own menu opens there instead.
    MenuProbe probe;
    // A position of -1 is how Windows marks a context menu asked for by the keyboard, so the list
    // has to work out the point itself.
    SendMessageW(w->list, WM_CONTEXTMENU, (WPARAM)w->list, -1);
    ASSERT_TRUE(probe.shown());
    // Scrolled into view first; the point is the middle of the Name icon.
    RECT row;
    listview_get_item_rect(w, 40, &row);
    // The row must lie below the header, in view, before its rectangle is worth comparing with the
    // menu's place.
    ASSERT_GE(row.top, w->header_height);
    int left, right;
    listview_name_edges(w, &left, &right);
    // The icon starts 4 pixels right of the Name column's left edge; half its width more gives its
    // middle.
    POINT point = {left + 4 + w->icon_width / 2, (row.top + row.bottom) / 2};
    ClientToScreen(w->list, &point);
    EXPECT_EQ(probe.rect().left, point.x);
    EXPECT_EQ(probe.rect().top, point.y);
}

TEST_F(ListSelection, BandsSelectWhatTheyCover)
{
    // Steps of one band, each a rectangle in content coordinates (rows of the fixture are
    // row_height tall, the band spans the whole width): the selection after each.
    struct Step {
        int first, last;  // rows the band covers, -1 for the final empty band
        std::vector<int32_t> selected;
    };
    struct Case {
        const char *name;
        int shift, ctrl;
        std::vector<int32_t> before;
        std::vector<Step> steps;
    };
    // With Ctrl the rows before the band are remembered: {3, 8} under a band over 2 to 4 becomes
    // {2, 4, 8}; when it shrinks to 2 to 3, row 4 goes back to unselected; the empty band restores
    // {3, 8}. With Shift a row that leaves the band ends deselected even if it was selected
    // before, so row 3 is lost and {8} is left.
    const Case cases[] = {
        {"plain: replaces",
         0,
         0,
         {8},
         {{2, 4, {2, 3, 4}}, {2, 6, {2, 3, 4, 5, 6}}, {2, 3, {2, 3}}, {-1, -1, {}}}},
        {"shift: adds, leaving rows deselected",
         1,
         0,
         {8, 3},
         {{2, 4, {2, 3, 4, 8}}, {2, 2, {2, 8}}, {-1, -1, {8}}}},
        {"ctrl: toggles",
         0,
         1,
         {3, 8},
         {{2, 4, {2, 4, 8}}, {2, 5, {2, 4, 5, 8}}, {2, 3, {2, 8}}, {-1, -1, {3, 8}}}},
    };
    // The band crosses the names as well as the other columns, so the results have to be the same
    // with and without full row selection.
    for (int full_row : {0, 1}) {
        set(full_row_select, full_row);
        ui_window *w = open(10);
        int rh = w->row_height;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (full_row ? " full row" : ""));
            select({});
            for (int32_t row : c.before) fake.selected[row] = 1;
            // Zeroes the stored band so that each case starts with none; the steps inside a case
            // build on each other and must run in order.
            w->band_left = w->band_top = w->band_right = w->band_bottom = 0;
            for (const Step &s : c.steps) {
                // The band keeps one pixel inside its first and last row so that it cannot touch a
                // neighbour. With 20 pixel rows, rows 2 to 4 give 41 to 99.
                if (s.first < 0)
                    listview_set_band_rect(w, 0, 0, 0, 0, 1, c.shift, c.ctrl);
                else
                    listview_set_band_rect(w, 10, (int64_t)s.first * rh + 1, 400,
                                           (int64_t)s.last * rh + rh - 1, 1, c.shift, c.ctrl);
                EXPECT_EQ(selection(), s.selected) << s.first << "-" << s.last;
            }
        }
        ui_close(w);
    }
}

TEST_F(ListSelection, BandsWithoutFullRowSelectReachOnlyTheNames)
{
    set(full_row_select, 0);
    ui_window *w = open(10);
    int rh = w->row_height;
    int left, right;
    listview_name_edges(w, &left, &right);
    // Right of every name inside the Name column: nothing; over the names: those rows.
    listview_set_band_rect(w, right - 3, 0, right - 1, 5 * rh, 1, 0, 0);
    EXPECT_TRUE(selection().empty());
    // These x positions lie on the icon, which therefore counts as part of the name. The bottom
    // edge is exclusive: 3 * rh is where row 3 begins, and row 3 is not selected.
    listview_set_band_rect(w, left + 4, 0, left + 8, 3 * rh, 1, 0, 0);
    EXPECT_EQ(selection(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(ListSelection, BandsInThumbnailsSelectTheCellsTheyMeet)
{
    ui_window *w = open(40);
    listview_set_view(w, 1, 96);
    ASSERT_GE(w->per_row, 2);
    RECT a, b;
    // Cell boxes are in client coordinates while a band is in content coordinates, so the scroll
    // position is added to the y values below.
    listview_get_cell_box(w, 1, &a);
    listview_get_cell_box(w, w->per_row + 2, &b);
    int64_t top = listview_get_scroll_y(w);
    listview_set_band_rect(w, a.left + 2, a.top + top + 2, b.left + 4, b.top + top + 4, 1, 0, 0);
    // The band selects a block of cells, not the run between its corners. With five cells in a row
    // it goes from cell 1 to cell 7 and selects 1, 2, 6 and 7, but not 3, 4 or 5.
    std::vector<int32_t> expected = {1, 2, w->per_row + 1, w->per_row + 2};
    EXPECT_EQ(selection(), expected);
    listview_set_band_rect(w, 0, 0, 0, 0, 1, 0, 0);
    EXPECT_TRUE(selection().empty());
}

TEST_F(ListSelection, ABandFarDownAHugeListSelectsExactlyTheRowsUnderIt)
{
    ui_window *w = open(150000000);
    // Kept in 64 bits because the product does not fit in 32: with 20 pixel rows, row 149999990
    // starts near 3,000,000,000, past the 2,147,483,647 an int32_t holds.
    int64_t rh = w->row_height;
    int64_t first = 149999990;
    listview_set_band_rect(w, 0, first * rh + 1, 600, (first + 3) * rh - 1, 1, 0, 0);
    std::vector<int32_t> got;
    for (int32_t i = 149999980; i < 150000000; i++)
        if (fake.selected[i]) got.push_back(i);
    EXPECT_EQ(got, (std::vector<int32_t>{149999990, 149999991, 149999992}));
    // The loop looks at the last 20 rows only; the total count shows that no row before them was
    // selected.
    EXPECT_EQ(result_source_get_selection_count(w), 3);
}

// WM_CHAR delivers such a character as two messages, a high and a low surrogate. The first must be
// held back until the second comes, and a half without its partner must add nothing to the text.
TEST_F(ListSelection, TypeAheadTakesACharacterOutsideTheBmpAsItsPair)
{
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"alpha", "\xF0\x9F\x98\x80smile.txt", "\xF0\xA0\x80\x80kanji.txt"}));
    SetWindowPos(w->list, nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    auto focus = [&] { return result_source_itemref_get(w, UI_ITEMREF_FOCUS); };
    auto text = [&] { return w->type_ahead ? std::string(w->type_ahead, (size_t)w->type_ahead_length) : ""; };
    struct Case {
        const char *name;
        std::vector<unsigned> chars;  // WM_CHAR units, one message each
        std::string typed;            // the type-ahead text after them
        int32_t focus;
    };
    // 0xD83D and 0xDE00 combine to U+1F600, four bytes in UTF-8, which Backspace removes as one. A
    // high half followed by something else is dropped and what follows is still taken, so 0xD83D
    // and 'a' leave "a", which finds alpha.
    const Case cases[] = {
        {"a pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", 1},
        {"a pair, a letter, Backspace", {0xD83D, 0xDE00, 's', VK_BACK}, "\xF0\x9F\x98\x80", 1},
        {"Backspace takes the four bytes of the pair", {0xD83D, 0xDE00, 's', VK_BACK, VK_BACK}, "", 1},
        {"a lone low half", {0xDE00}, "", 2},
        {"a high half before a letter", {0xD83D, 'a'}, "a", 0},
        {"a high half before another pair", {0xD83D, 0xD840, 0xDC00}, "\xF0\xA0\x80\x80", 2},
        {"a lone low half after a letter", {'a', 0xDC00, 'l'}, "al", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From the last row the search starts at the first.
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 2);
        for (unsigned ch : c.chars) SendMessageW(w->list, WM_CHAR, ch, 0);
        EXPECT_EQ(text(), c.typed);
        EXPECT_EQ(focus(), c.focus);
        // A lone half must not be searched for either: a search that finds nothing would have
        // beeped.
        EXPECT_EQ(w->type_ahead_beeped, 0);
        SendMessageW(w->list, WM_TIMER, LISTVIEW_TIMER_TYPE_AHEAD, 0);
    }
}

TEST_F(ListSelection, DropHighlightAndDragScrollZones)
{
    ui_window *w = open(100);
    // Without a drop target nothing is highlighted.
    auto *registered = w->drop_target;
    w->drop_target = nullptr;
    listview_set_drop_highlight(w, 3);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_DROP_HIGHLIGHT), -1);
    // Any non-null pointer will do for the highlight, so the address of a local stands in. The
    // registered target is put back further down, before the local goes away and the window
    // closes.
    int target = 0;
    w->drop_target = reinterpret_cast<struct drop_target *>(&target);
    ValidateRect(w->list, nullptr);
    listview_set_drop_highlight(w, 3);
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_DROP_HIGHLIGHT), 3);
    EXPECT_TRUE(row_dirty(w, 3));
    ValidateRect(w->list, nullptr);
    listview_set_drop_highlight(w, 5);
    // Moving the highlight from row 3 to row 5 has to repaint both, or the old row would keep its
    // colours.
    EXPECT_TRUE(row_dirty(w, 3));
    EXPECT_TRUE(row_dirty(w, 5));
    w->drop_target = registered;

    // Narrow, so that the columns scroll sideways.
    SetWindowPos(w->list, nullptr, 0, 0, 300, 400, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(w->list, &client);
    int mid = client.right / 2;
    int rh = w->row_height, top = w->header_height;
    struct Case {
        const char *name;
        int view;
        POINT at;  // client point
        int query;
        // One step moves the list by one row or by 5 units sideways: from (5, 20), the zone above
        // gives row 4 and the left zone gives 15. A point outside the client area scrolls nothing.
        int32_t vpos, hpos;  // after a scroll step from (5, 20)
    };
    const Case cases[] = {
        {"middle", 0, {mid, 200}, 0, 5, 20},
        {"above", 0, {mid, top + 1}, 1, 4, 20},
        {"below", 0, {mid, (int)client.bottom - 2}, 1, 6, 20},
        {"left", 0, {2, 200}, 1, 5, 15},
        {"right", 0, {(int)client.right - 2, 200}, 1, 5, 25},
        {"outside", 0, {mid, (int)client.bottom + 50}, 0, 5, 20},
        {"thumbnails: the row height above", 1, {100, rh - 1}, 1, 4, 0},
        {"thumbnails: below the row height", 1, {100, rh + 1}, 0, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The view comes first, then the scroll ranges, then the positions, since the ranges
        // depend on the view and the positions have to fit in them.
        listview_set_view(w, c.view, 96);
        listview_update_scrollbars(w);
        listview_set_hscroll_pos(w, 20, 0, 0);
        listview_set_vscroll_pos(w, 5, 0, 0);
        // Read back instead of assuming 20, so that the check below compares how far the step
        // moved and not where it started.
        int32_t hpos = listview_get_hscroll_pos(w);
        POINT point = c.at;
        ClientToScreen(w->list, &point);
        // The stored point is in screen coordinates, hence the conversion just above.
        w->list_autoscroll_point = point;
        // With 1 the call only tells whether the point lies in a scroll zone. It must not scroll,
        // or the positions checked below would be two steps away. The call with 0 does the step.
        EXPECT_EQ(listview_drag_auto_scroll(w, 1), c.query);
        EXPECT_EQ(listview_drag_auto_scroll(w, 0), 0);
        EXPECT_EQ(listview_get_vscroll_pos(w), c.vpos);
        if (c.view == 0) {
            EXPECT_EQ(listview_get_hscroll_pos(w) - hpos, c.hpos - 20);
        }
    }
}

TEST_F(ListSelection, TheTypeAheadTextNeverOutgrowsAMaxPathBlock)
{
    ui_window *w = open(10);
    // 300 characters are more than the 259 that fit in a block of 260 with its terminator. None of
    // the rows starts with q, but the text still grows on a failed search.
    for (int i = 0; i < 300; i++) PostMessageW(w->list, WM_CHAR, 'q', 0);
    pump();
    // Keeps the type-ahead from timing out before its text is read.
    KillTimer(w->list, LISTVIEW_TIMER_TYPE_AHEAD);
    // Filled with a value the list would not write, so any unit written past the terminator at
    // index 259 shows up in the loop below.
    std::vector<wchar_t> block(1000, (wchar_t)0xABCD);
    LRESULT length = SendMessageW(w->list, LVM_GETISEARCHSTRINGW, 0, (LPARAM)block.data());
    EXPECT_EQ(length, 259);
    EXPECT_EQ(block[258], L'q');
    EXPECT_EQ(block[259], 0);
    for (size_t i = 260; i < block.size(); i++) ASSERT_EQ(block[i], (wchar_t)0xABCD) << i;
    listview_type_ahead_reset(w);
}

TEST_F(ListSelection, ListViewRowsChangeTheSelectionAndFocus)
{
    ui_window *w = open(10);
    // The mask tells which states the message changes and the state gives their new values, so a
    // mask of the selection alone leaves the focus where it is. Index -1 addresses all rows.
    struct Case {
        const char *name;
        int32_t index;
        UINT state, mask;
        std::vector<int32_t> before, after;
        int32_t focus;
    };
    const Case cases[] = {
        {"select", 3, LVIS_SELECTED, LVIS_SELECTED, {1}, {1, 3}, 0},
        {"deselect", 1, 0, LVIS_SELECTED, {1, 3}, {3}, 0},
        {"focus only", 6, LVIS_FOCUSED, LVIS_FOCUSED, {1}, {1}, 6},
        {"select all", -1, LVIS_SELECTED, LVIS_SELECTED, {1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"deselect all", -1, 0, LVIS_SELECTED, {1, 4}, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        select(c.before);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
        LVITEMW item = {};
        item.state = c.state;
        item.stateMask = c.mask;
        EXPECT_TRUE(SendMessageW(w->list, LVM_SETITEMSTATE, (WPARAM)c.index, (LPARAM)&item));
        EXPECT_EQ(selection(), c.after);
        EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), c.focus);
    }
    // Without a running type-ahead the length is 0; the null buffer asks for the length alone.
    EXPECT_EQ(SendMessageW(w->list, LVM_GETISEARCHSTRINGW, 0, 0), 0);
    EXPECT_EQ(SendMessageW(w->list, LVM_EDITLABELW, (WPARAM)-1, 0), 0);
    EXPECT_EQ(SendMessageW(w->list, LVM_GETEDITCONTROL, 0, 0), 0);
}

TEST_F(ListSelection, AnIndexRootIsNeverRenamedInPlace)
{
    TempDir folder;
    std::string root = folder.file("data");
    CreateDirectoryA(root.c_str(), nullptr);
    write_file(root + "\\kept.txt", "k");
    ui_window *w = create_on_fake();
    fake_result row;
    // The root has its full path as its name and no folder of its own, unlike the two results
    // further down, which have a path.
    row.name = root;
    row.folder = true;
    fake.set_results({row});
    fake.selected[0] = 1;
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
    listview_begin_rename(w);
    EXPECT_EQ(w->rename_edit, nullptr);
    EXPECT_EQ(SendMessageW(w->list, LVM_EDITLABELW, 0, 0), 0);
    // Looks for an edit control in the list itself as well, so an edit that was opened but not
    // stored in the window would be found.
    EXPECT_EQ(FindWindowExW(w->list, nullptr, L"Edit", nullptr), nullptr);
    EXPECT_TRUE(file_exists(root + "\\kept.txt"));

    // Nor when renaming is off, and two selected results open the Rename dialog instead.
    fake_result a, b;
    a.name = "a";
    a.path = b.path = folder.path();
    b.name = "b";
    fake.set_results({a, b});
    set(allow_rename, 0);
    fake.selected[0] = 1;
    take_interim_log();
    listview_begin_rename(w);
    EXPECT_EQ(w->rename_edit, nullptr);
    set(allow_rename, 1);
    fake.selected[1] = 1;
    SuspendDefaultWatcher own;
    // Has to exist before the rename starts: the dialog is modal, so the call below returns only
    // once something has answered it, here with Cancel.
    ModalDismisser dialog(GetCurrentProcessId(), IDCANCEL);
    listview_begin_rename(w);
    EXPECT_EQ(w->rename_edit, nullptr);
    ASSERT_EQ(1u, dialog.boxes().size());
    EXPECT_EQ("Rename", dialog.boxes()[0].caption);
}

TEST_F(ListSelection, TheDetailedTooltipListsEveryShownColumn)
{
    ui_window *w = open(10);
    auto tool_text = [&]() -> std::string {
        if (!w->tooltip) return "<none>";
        wchar_t text[1024] = {};
        // Reads the text back from the tooltip control itself, by asking for its first tool, so
        // the case checks what would be shown. The two markers tell a missing control from one
        // without tools.
        TTTOOLINFOW info = {};
        info.cbSize = sizeof(info);
        info.lpszText = text;
        if (!SendMessageW(w->tooltip, TTM_ENUMTOOLSW, 0, (LPARAM)&info)) return "<no tool>";
        return to_utf8(text);
    };
    set(listview_tooltips, 0);
    // With the option off the tooltip window is not even created.
    listview_update_tooltip(w, 1, 1, UI_COLUMN_NAME);
    EXPECT_EQ(tool_text(), "<none>");

    set(listview_tooltips, 1);
    listview_update_tooltip(w, 1, 1, UI_COLUMN_NAME);
    std::string want = "row1";
    int count = listview_header_get_count(w);
    for (int order = 0; order < count; order++) {
        int kind = listview_header_get_column_at_order(w, order);
        // Name is skipped as it already stands on the first line, without a label. The other
        // columns follow in the order they are shown, not in the order of their kinds.
        if (kind == UI_COLUMN_NAME) continue;
        utf8_buf cell;
        utf8_buf_init(&cell);
        listview_get_cell_text(w, &cell, nullptr, 1, kind, 0, 1);
        // An empty cell may leave the buffer null; its line still appears, with nothing after the
        // label.
        want += std::string("\r\n") + ui_column_get_display_name(kind) + ": " + (cell.buf ? cell.buf : "");
        utf8_buf_kill(&cell);
    }
    EXPECT_EQ(tool_text(), want);
    // The name is not cut: the tip waits twice the double-click time.
    EXPECT_EQ(SendMessageW(w->tooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), (LRESULT)GetDoubleClickTime() * 2);
    EXPECT_EQ(w->tooltip_placed, 0);

    // The same row, item and column build nothing again.
    os_tooltip_remove_dialog_item(w->tooltip, w->hwnd, UI_ID_RESULT_LIST);
    listview_update_tooltip(w, 1, 1, UI_COLUMN_NAME);
    EXPECT_EQ(tool_text(), "<no tool>");
}

}  // namespace listview_select_test
