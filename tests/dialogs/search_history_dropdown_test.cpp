// The search-history drop-down on a real search window: its pure step and wheel arithmetic, the
// keys and presses its loop takes while the edit keeps the focus, refiltering, auto complete and
// where the list is placed.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "dialogs/search_history_dropdown.h"
#include "dialogs/search_history_dropdown_internal.h"
#include "os/os_init.h"
#include "search_history_test_util.h"
#include "support/dropdown_script.h"
#include "support/scoped_value.h"
#include "support/ui_test_util.h"
#include "window/ui.h"
#include "window/ui_toolbar.h"

namespace search_history_dropdown_test {

namespace {

// A step of one wraps through the typed text, which is index -1: from the last of ten entries, 9 +
// 1 gives -1, and from -1 a step up gives 9. A page step stops at the first or last entry instead,
// so 2 + 10 gives 9 and 2 - 10 gives 0. Only a page up that starts on entry 0 already goes on to
// -1.
TEST(SearchHistoryDropdownStep, MovesThroughEntriesAndBackToTheTypedText)
{
    struct Case {
        int old, step, expected;
    };
    const Case cases[] = {
        {-1, 1, 0},  {-1, -1, 9},  {0, -1, -1}, {9, 1, -1}, {2, 10, 9},
        {2, -10, 0}, {0, -10, -1}, {4, 1, 5},   {4, -1, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, _search_history_dropdown_step(10, c.old, c.step)) << c.old << " " << c.step;
}

// A negative delta, the wheel turned towards the user, yields positive rows, and the remainder
// carries the same flipped sign: one -60 gives no rows and leaves 60. Each whole notch of 120
// moves the system's line count, raised to at least one and cut to the visible rows, so 240 at
// three lines gives -6.
TEST(SearchHistoryDropdownWheel, ScrollsWholeNotchesByTheSystemLinesUpToTheVisibleRows)
{
    struct Case {
        // Fed one after the other through the same remainder, so a case can spread one notch over
        // several messages.
        std::vector<int> deltas;
        int lines, visible;
        int rows, remainder;
    };
    const Case cases[] = {
        {{-60, -60}, 3, 12, 3, 0},                        // two half notches make one
        {{-60}, 3, 12, 0, 60},     {{-120}, 3, 2, 2, 0},  // at most the visible rows
        {{240}, 3, 12, -6, 0},                            // up
        {{-120}, 0, 12, 1, 0},                            // at least one line
    };
    for (const Case &c : cases) {
        // Starts at zero for each case and lives across its deltas: the first -60 leaves 60 here
        // and the second completes the notch, which gives three rows and a remainder of 0.
        int32_t remainder = 0;
        int rows = 0;
        for (int delta : c.deltas)
            rows += _search_history_dropdown_wheel(&remainder, delta, c.lines, c.visible);
        EXPECT_EQ(c.rows, rows) << c.deltas[0] << " x" << c.deltas.size();
        EXPECT_EQ(c.remainder, remainder);
    }
}

// The list closes when the search edit loses the focus, and a window of another test process
// takes it: these cases run alone.
class SearchHistoryDropdownDesktopIsolated : public HistoryFixture {
public:
    // The entries behind the open list. Call it only from a script step: the pointer is null again
    // once the loop has ended, as show_whole checks.
    search_history_suggestions *shown(ui_window *w)
    {
        return (search_history_suggestions *)w->dropdown_suggestions;
    }
    std::string edit_text(ui_window *w) { return window_text(w->search_edit); }
    // A window whose typed text is "do", searched and with the logs emptied.
    ui_window *typed_do()
    {
        ui_window *w = window_on_fake();
        ui_set_search_text(w, "do", 1, 2);
        pump();
        // Setting the text searches as well, so the log is emptied after the pump; whatever
        // searches() returns later comes from the drop-down alone.
        fake.clear_log();
        return w;
    }
    int row_height(ui_window *w) { return search_history_dropdown_item_height(w); }
    // A client rectangle starts at 0, so its bottom is the height. Without the border this is a
    // whole number of rows, which lets tests compare it with row_height.
    int list_client_height(ui_window *w)
    {
        RECT r;
        GetClientRect(w->dropdown_list, &r);
        return r.bottom;
    }
    SCROLLINFO scroll(ui_window *w)
    {
        SCROLLINFO si = {};
        // GetScrollInfo fails unless the size is set beforehand.
        si.cbSize = sizeof(si);
        si.fMask = SIF_ALL;
        GetScrollInfo(w->dropdown_list, SB_VERT, &si);
        return si;
    }
    // Posts rather than sends, so the message goes through the drop-down's own loop as real input
    // would. The row is counted from the top of the list's client area, not from the first entry,
    // so the two agree only while the list isn't scrolled.
    void post_to_list(ui_window *w, UINT message, int row)
    {
        // Aims at the middle of the row: with rows 20 pixels high, row 2 gives 2 * 20 + 10 = 50.
        int y = row * row_height(w) + row_height(w) / 2;
        // The wParam tells which buttons are down, and on the release the left one no longer is.
        PostMessageW(w->dropdown_list, message, message == WM_LBUTTONUP ? 0 : MK_LBUTTON, MAKELPARAM(5, y));
    }
    // The whole history shown from the button, the steps run inside its loop.
    void show_whole(ui_window *w, DropdownScript &script)
    {
        // The call returns only when the list has closed, so a test has to copy what it wants to
        // see into locals from its steps. The null suggestions ask for the whole history, the 1
        // marks the button as the origin and the last 0 says that this isn't typing.
        script.run([&] { search_history_dropdown_show(w, nullptr, 1, 0); });
        // The window must keep no trace of a closed list, neither its two windows nor the entries
        // it showed.
        EXPECT_EQ(w->dropdown_list, nullptr);
        EXPECT_EQ(w->dropdown_border, nullptr);
        EXPECT_EQ(w->dropdown_suggestions, nullptr);
    }
};

// Each case posts its keys in one step and takes a snapshot in the next, while the list is still
// up. Keys that close the list leave the snapshot untouched, so those cases look at the window
// after the loop instead.
TEST_F(SearchHistoryDropdownDesktopIsolated, KeysMoveThroughRunOrCloseTheList)
{
    // The defaults are values that a running list doesn't have: hot starts at -2 because -1 is a
    // real state, the typed text. When open stays false, the other fields mean nothing.
    struct Seen {
        bool open = false;
        int hot = -2, shows_entry = -1, count = -1;
        std::string edit;
    };
    struct Case {
        const char *name;
        std::vector<int> keys;
        std::function<void(SearchHistoryDropdownDesktopIsolated *, ui_window *, const Seen &)> check;
    };
    const Case cases[] = {
        {"down down",
         {VK_DOWN, VK_DOWN},
         [](SearchHistoryDropdownDesktopIsolated *, ui_window *, const Seen &s) {
             EXPECT_TRUE(s.open);
             // The first Down goes from the typed text to entry 0 and the second to entry 1, whose
             // text the edit then shows in place of "do".
             EXPECT_EQ(1, s.hot);
             EXPECT_EQ("doc1", s.edit);
             EXPECT_EQ(1, s.shows_entry);
         }},
        {"down down up up",
         {VK_DOWN, VK_DOWN, VK_UP, VK_UP},
         [](SearchHistoryDropdownDesktopIsolated *, ui_window *, const Seen &s) {
             // Two steps up from entry 1 pass entry 0 and end on the typed text, which has to come
             // back unchanged although entries have replaced it in the edit meanwhile.
             EXPECT_EQ(-1, s.hot);
             EXPECT_EQ("do", s.edit);
             EXPECT_EQ(0, s.shows_entry);
         }},
        {"down page down",
         {VK_DOWN, VK_NEXT},
         [](SearchHistoryDropdownDesktopIsolated *, ui_window *, const Seen &s) { EXPECT_EQ(9, s.hot); }},
        {"down page down page up",
         {VK_DOWN, VK_NEXT, VK_PRIOR},
         [](SearchHistoryDropdownDesktopIsolated *, ui_window *, const Seen &s) { EXPECT_EQ(0, s.hot); }},
        {"down escape",
         {VK_DOWN, VK_ESCAPE},
         [](SearchHistoryDropdownDesktopIsolated *f, ui_window *w, const Seen &s) {
             // Escape puts the typed text back and runs nothing: the entry was only previewed in
             // the edit, so the log of searches stays empty.
             EXPECT_FALSE(s.open);
             EXPECT_EQ("do", f->edit_text(w));
             EXPECT_STREQ("do", w->search);
             EXPECT_TRUE(f->searches().empty());
         }},
        {"down enter",
         {VK_DOWN, VK_RETURN},
         [](SearchHistoryDropdownDesktopIsolated *f, ui_window *w, const Seen &s) {
             EXPECT_FALSE(s.open);
             EXPECT_STREQ("doc0", w->search);
             // Enter commits the search, which raises the entry's count from 10 to 11, and hands
             // the focus to the result list.
             EXPECT_EQ(11u, f->count_of("doc0"));
             ASSERT_FALSE(f->searches().empty());
             EXPECT_EQ("doc0|", f->searches().back().text);
             EXPECT_EQ(w->list, GetFocus());
         }},
        {"down tab",
         {VK_DOWN, VK_TAB},
         [](SearchHistoryDropdownDesktopIsolated *f, ui_window *w, const Seen &s) {
             EXPECT_FALSE(s.open);
             EXPECT_STREQ("doc0", w->search);
             // Tab runs the highlighted entry as Enter does but doesn't commit it, so the count
             // stays at 10.
             EXPECT_EQ(10u, f->count_of("doc0"));
             ASSERT_FALSE(f->searches().empty());
             EXPECT_EQ("doc0|", f->searches().back().text);
         }},
        {"down home",
         {VK_DOWN, VK_HOME},
         [](SearchHistoryDropdownDesktopIsolated *f, ui_window *w, const Seen &s) {
             EXPECT_FALSE(s.open);
             EXPECT_STREQ("doc0", w->search);
             EXPECT_EQ(10u, f->count_of("doc0"));
             ASSERT_FALSE(f->searches().empty());
             // Both ends start at 9, past the end of the four letters in "doc0", so the zeros
             // below can only come from the edit's answer. Home has to accept the entry and still
             // move the caret to the start.
             DWORD start = 9, end = 9;
             SendMessageW(w->search_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
             EXPECT_EQ(0u, start);
             EXPECT_EQ(0u, end);
         }},
        {"down delete",
         {VK_DOWN, VK_DELETE},
         [](SearchHistoryDropdownDesktopIsolated *f, ui_window *, const Seen &s) {
             // Delete removes the entry from the history itself, not just from the list. The list
             // stays open with the nine others and the highlight falls back to the typed text, so
             // a second Delete wouldn't take the next entry by momentum.
             EXPECT_TRUE(s.open);
             EXPECT_EQ(9, s.count);
             EXPECT_EQ(-1, s.hot);
             EXPECT_EQ(0u, f->count_of("doc0"));
             EXPECT_EQ(9u, f->history().size());
         }},
    };
    seed_ten();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui_window *w = typed_do();
        Seen seen;
        DropdownScript script(w);
        script.step([&](ui_window *) {
            for (int key : c.keys) dropdown_post_key(w, key);
        });
        // Runs only if the list survived the keys of the step before, which is how open tells the
        // two outcomes apart.
        script.step([&](ui_window *) {
            seen.open = true;
            seen.hot = w->dropdown_hot;
            seen.shows_entry = w->dropdown_shows_entry;
            seen.count = shown(w)->count;
            seen.edit = edit_text(w);
        });
        show_whole(w, script);
        pump();
        // Checked after the pump, so that posted work such as the search has run, and before the
        // windows are destroyed, since the checks read the window.
        c.check(this, w, seen);
        ui_destroy_all();
        pump();
        // The case may have changed counts or deleted an entry, and closing its window commits a
        // search too, so the next case gets fresh entries.
        seed_ten();
    }
}

TEST_F(SearchHistoryDropdownDesktopIsolated, DeletingTheOnlyEntryClosesTheList)
{
    seed_ten();
    ui_window *w = typed_do();
    // The text "doc3" matches one entry out of the ten, so deleting it leaves the list with
    // nothing to show.
    search_history_suggestions *only = search_history_get_suggestions("doc3", 1, 10);
    ASSERT_EQ(1, only->count);
    DropdownScript script(w);
    script.step([&](ui_window *) {
        dropdown_post_key(w, VK_DOWN);
        dropdown_post_key(w, VK_DELETE);
    });
    script.run([&] { search_history_dropdown_show(w, only, 0, 0); });
    // The suggestions belong to the test and are freed only after the loop has returned.
    search_history_suggestions_free(only);
    EXPECT_EQ(nullptr, w->dropdown_list);
    EXPECT_EQ(0u, count_of("doc3"));
}

// The cases share one window and run in this order, each typing over the text of the one before. A
// list whose only match is the typed text itself offers nothing new, so "doc3" closes it just as
// no match or an empty edit does.
TEST_F(SearchHistoryDropdownDesktopIsolated, TypingRefiltersAndClosesOnTheOnlyMatchOrAnEmptyEdit)
{
    struct Case {
        // The count is compared only where the list stays open; in the other cases the second step
        // never runs.
        const char *typed;
        bool open;
        int count;
    };
    const Case cases[] = {{"doc3", false, 0}, {"", false, 0}, {"doc", true, 10}, {"zzz", false, 0}};
    seed_ten();
    set(search_as_you_type, 0);
    ui_window *w = typed_do();
    for (const Case &c : cases) {
        bool open = false;
        int count = -1;
        DropdownScript script(w);
        script.step([&](ui_window *) { SetWindowTextW(w->search_edit, to_wide(c.typed).c_str()); });
        script.step([&](ui_window *) {
            open = true;
            count = shown(w)->count;
        });
        show_whole(w, script);
        EXPECT_EQ(c.open, open) << c.typed;
        if (c.open) {
            EXPECT_EQ(c.count, count) << c.typed;
        }
    }
}

// With no match the whole history is offered, with one prefix match the edit is completed at once
// without a list, and with several the matches are listed.
TEST_F(SearchHistoryDropdownDesktopIsolated, AutoCompleteFillsTheOnlyPrefixMatchOrOffersTheCandidates)
{
    struct Case {
        const char *typed;
        // Compared with dropdown_show_all as a step saw it: 1 is the whole history, 0 the matching
        // entries. The -1 is the local's starting value, which stays when no list opens and so no
        // step runs.
        int whole;  // -1: no list
        const char *edit;
    };
    const Case cases[] = {{"zzz", 1, "zzz"}, {"uniq", -1, "unique thing"}, {"doc", 0, "doc"}};
    std::vector<HistoryRow> rows;
    for (int i = 0; i < 10; i++)
        rows.push_back({"doc" + std::to_string(i), uint32_t(10 - i), history_recent(i + 1)});
    rows.push_back({"unique thing", 1, history_recent(20)});
    seed(rows);
    ui_window *w = typed_do();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        ui_set_search_text(w, c.typed, 1, 2);
        // Setting the typed text has searched already. Emptying the log here makes the single
        // search expected below the one started by the completion.
        fake.clear_log();
        int whole = -1;
        DropdownScript script(w);
        script.step([&](ui_window *) { whole = w->dropdown_show_all; });
        script.run([&] { search_history_dropdown_auto_complete(w); });
        EXPECT_EQ(c.whole, whole);
        EXPECT_EQ(c.edit, edit_text(w));
        if (c.whole < 0) {
            EXPECT_STREQ(c.edit, w->search);
            ASSERT_EQ(1u, searches().size());
            // Completing runs the search but doesn't commit it: the count is still the 1 it was
            // seeded with.
            EXPECT_EQ(1u, count_of("unique thing"));
        }
    }
}

// Choosing a row with the mouse acts like Enter: the entry goes into the edit, its search runs and
// is committed, and the result list gets the focus.
TEST_F(SearchHistoryDropdownDesktopIsolated, PressAndReleaseOnARowRunsItCommitted)
{
    seed_ten();
    ui_window *w = typed_do();
    DropdownScript script(w);
    script.step([&](ui_window *) {
        post_to_list(w, WM_LBUTTONDOWN, 2);
        post_to_list(w, WM_LBUTTONUP, 2);
    });
    show_whole(w, script);
    pump();
    EXPECT_STREQ("doc2", w->search);
    EXPECT_EQ("doc2", edit_text(w));
    EXPECT_EQ(9u, count_of("doc2"));
    ASSERT_FALSE(searches().empty());
    EXPECT_EQ("doc2|", searches().back().text);
    EXPECT_EQ(w->list, GetFocus());
}

// Unlike the arrow keys, the mouse only changes the highlight, so the typed text stays in the
// edit.
TEST_F(SearchHistoryDropdownDesktopIsolated, MouseMovesHighlightWithoutTouchingTheEdit)
{
    seed_ten();
    ui_window *w = typed_do();
    int hot_after_move = -2, hot_after_same = -2;
    DropdownScript script(w);
    script.step([&](ui_window *) {
        // Sent rather than posted, so the highlight can be read on the next line. The point lies
        // one pixel inside row 3.
        SendMessageW(w->dropdown_list, WM_MOUSEMOVE, 0, MAKELPARAM(5, 3 * row_height(w) + 1));
        hot_after_move = w->dropdown_hot;
        // Clears the highlight by hand, then repeats the move at the same point. Windows also
        // sends mouse moves when the pointer hasn't moved, and such a move must not take the
        // highlight away from the keys.
        w->dropdown_hot = -1;
        SendMessageW(w->dropdown_list, WM_MOUSEMOVE, 0, MAKELPARAM(5, 3 * row_height(w) + 1));
        hot_after_same = w->dropdown_hot;
    });
    show_whole(w, script);
    EXPECT_EQ(3, hot_after_move);
    EXPECT_EQ(-1, hot_after_same);
    EXPECT_EQ("do", edit_text(w));
}

// Follows one list through three steps: its size and scroll range at the start, the position after
// four Downs, then the position after one wheel notch.
TEST_F(SearchHistoryDropdownDesktopIsolated, ThreeVisibleRowsScrollWithKeysAndWheel)
{
    seed_ten();
    set(search_history_visible_count_max, 3);
    ui_window *w = typed_do();
    int height = -1, position_after_keys = -1, position_after_wheel = -1;
    SCROLLINFO range = {};
    DropdownScript script(w);
    script.step([&](ui_window *) {
        height = list_client_height(w);
        range = scroll(w);
        // Four Downs highlight entry 3. With three rows visible, the list scrolls just far enough
        // to show it, so entries 1 to 3 are on view and the position is 1.
        for (int i = 0; i < 4; i++) dropdown_post_key(w, VK_DOWN);
    });
    script.step([&](ui_window *) {
        position_after_keys = scroll(w).nPos;
        // The signed delta travels in the high word of the wParam. One notch down adds three rows
        // to position 1, which gives 4, still below the last possible position of 10 - 3 = 7.
        PostMessageW(w->dropdown_list, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)(short)-120), MAKELPARAM(5, 5));
    });
    script.step([&](ui_window *) { position_after_wheel = scroll(w).nPos; });
    show_whole(w, script);
    EXPECT_EQ(3 * row_height(w), height);
    EXPECT_EQ(0, range.nMin);
    // The range counts entries from 0, so ten entries end at 9, and the page is the number of
    // visible rows.
    EXPECT_EQ(9, range.nMax);
    EXPECT_EQ(3u, range.nPage);
    EXPECT_EQ(1, position_after_keys);
    EXPECT_EQ(4, position_after_wheel);  // the system's three lines
}

// Which maximum applies depends on the last argument of the show call: the general one when it is
// 0, the always-suggest one when it is 1. Each case sets the one under test to zero or below and
// gives the other a positive value, so reading the wrong one shows up in the height, or in the 12
// rows that were allowed.
TEST_F(SearchHistoryDropdownDesktopIsolated, AMaximumOfZeroOrBelowShowsEveryEntryWithoutAScrollBar)
{
    struct Case {
        int visible_max, suggest_max;
        bool typing;
    };
    const Case cases[] = {{0, 1, false}, {-3, 1, false}, {12, 0, true}, {12, -2, true}};
    set(search_history_always_suggest, 1);
    for (const Case &c : cases) {
        // Closing a window commits its search: each case starts from the ten entries.
        seed_ten();
        set(search_history_visible_count_max, c.visible_max);
        set(search_history_always_suggest_visible_count_max, c.suggest_max);
        ui_window *w = typed_do();
        // The starting values are all wrong answers, so a list that never opens fails the checks
        // too.
        int height = -1, rows = -1;
        bool bar = true;
        DropdownScript script(w);
        script.step([&](ui_window *) {
            height = list_client_height(w);
            rows = w->dropdown_visible_rows;
            bar = (GetWindowLongW(w->dropdown_list, GWL_STYLE) & WS_VSCROLL) != 0;
        });
        // The limit of 100 is well above the ten matches, so only the visible-row setting can
        // shorten the list.
        search_history_suggestions *s = search_history_get_suggestions("doc", 1, 100);
        script.run([&] { search_history_dropdown_show(w, c.typing ? s : nullptr, 0, c.typing); });
        search_history_suggestions_free(s);
        EXPECT_EQ(10 * row_height(w), height) << c.visible_max << " " << c.suggest_max;
        EXPECT_EQ(10, rows);
        EXPECT_FALSE(bar);
        ui_destroy_all();
        pump();
    }
}

// All ten entries match "doc", yet while typing the default maximum for always-suggest lets just
// one row be seen.
TEST_F(SearchHistoryDropdownDesktopIsolated, AlwaysSuggestWithDefaultsShowsOneRow)
{
    seed_ten();
    set(search_history_always_suggest, 1);
    ui_window *w = typed_do();
    int height = -1;
    DropdownScript script(w);
    script.step([&](ui_window *) { height = list_client_height(w); });
    search_history_suggestions *s = search_history_get_suggestions("doc", 1, 100);
    script.run([&] { search_history_dropdown_show(w, s, 0, 1); });
    search_history_suggestions_free(s);
    EXPECT_EQ(row_height(w), height);
}

TEST_F(SearchHistoryDropdownDesktopIsolated, OrdersOutOfRangeReadAsTheirDefaults)
{
    seed_ten();
    // Counts run against dates for the by-count order to differ from the by-date one.
    std::vector<HistoryRow> rows;
    // The lowest number is the newest and the least searched: doc0 has count 1 and doc9 has count
    // 10. The first entry shown therefore tells which order was used.
    for (int i = 0; i < 10; i++)
        rows.push_back({"doc" + std::to_string(i), uint32_t(i + 1), history_recent(i + 1)});
    seed(rows);
    // Values below and above the valid range. For each one the whole history must still come
    // newest first and the suggestions most searched first.
    for (int value : {-1, 3, 200}) {
        set(search_history_show_all_sort, value);
        set(search_history_suggestion_sort, value);
        ui_window *w = typed_do();
        std::string whole_first, suggestion_first;
        DropdownScript whole(w);
        whole.step([&](ui_window *) { whole_first = shown(w)->texts[0]; });
        show_whole(w, whole);
        // Typing with search-as-you-type off offers the suggestions in their order.
        set(search_as_you_type, 0);
        DropdownScript typed(w);
        typed.step([&](ui_window *) { suggestion_first = shown(w)->texts[0]; });
        // Changing the text opens the list from within this call, so the loop runs inside
        // SetWindowTextW and the script's step fires there.
        typed.run([&] { SetWindowTextW(w->search_edit, L"doc"); });
        set(search_as_you_type, 1);
        // Closing the window would commit its search.
        ui_set_search_text(w, "", 1, 0);
        EXPECT_EQ("doc0", whole_first) << value;       // newest first
        EXPECT_EQ("doc9", suggestion_first) << value;  // most searched first
        ui_destroy_all();
        pump();
    }
}

// While the list is open the button counts as held. A press on it must close the list and be
// swallowed, because a press left in the queue would reach the toolbar afterwards and open the
// list again.
TEST_F(SearchHistoryDropdownDesktopIsolated, APressOnTheHeldButtonClosesWithoutReopening)
{
    seed_ten();
    ui_window *w = typed_do();
    RECT bar;
    GetClientRect(w->toolbar, &bar);
    int y = bar.bottom / 2, x = bar.right - 1;
    // Looks for the button by probing leftwards from the toolbar's right edge, so the test doesn't
    // depend on its exact place. If no point hits it, x ends at 0 and the assertion below stops
    // the test.
    for (; x > 0; x--) {
        ui_toolbar_hit_test(w, x, y);
        if (w->toolbar_hot == UI_TOOLBAR_HOT_BUTTON) break;
    }
    ASSERT_GT(x, 0);
    // A probe outside the toolbar, so that the search for the button doesn't leave it marked as
    // hot.
    ui_toolbar_hit_test(w, -1, -1);
    int held = -1;
    DropdownScript script(w);
    script.step([&](ui_window *) {
        held = w->dropdown_from_button;
        PostMessageW(w->toolbar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    });
    show_whole(w, script);
    EXPECT_EQ(1, held);
    EXPECT_EQ(0, w->dropdown_from_button);
    // The list was up for the one scripted step only, so it wasn't opened a second time.
    EXPECT_EQ(1, script.ticks_with_list());
    MSG msg;
    // Looks without removing: no press may still be waiting for the toolbar.
    EXPECT_FALSE(PeekMessageW(&msg, w->toolbar, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE));
}

// A press outside the list and its button ends the loop but stays in the queue, so the window
// under the pointer still gets it and the user needn't click twice.
TEST_F(SearchHistoryDropdownDesktopIsolated, APressElsewhereEndsTheLoopAndStillReachesItsWindow)
{
    seed_ten();
    ui_window *w = typed_do();
    DropdownScript script(w);
    // Low in the result list, away from the rows that cover its top.
    RECT client;
    GetClientRect(w->list, &client);
    script.step([&](ui_window *) {
        PostMessageW(w->list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, client.bottom - 5));
    });
    show_whole(w, script);
    MSG msg;
    // The press is only peeked at and stays queued, so the pump at the end delivers it to the
    // result list.
    EXPECT_TRUE(PeekMessageW(&msg, w->list, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE));
    EXPECT_EQ("do", edit_text(w));
    // The list's press runs until the button goes up: let it go before the press is dispatched.
    PostMessageW(w->list, WM_LBUTTONUP, 0, MAKELPARAM(5, client.bottom - 5));
    pump();
}

TEST_F(SearchHistoryDropdownDesktopIsolated, PlacedBelowAboveOrClampedToTheScreen)
{
    std::vector<HistoryRow> rows;
    // Eighty entries make a list that fits on neither side of the toolbar once the maximum of 0
    // shows them all.
    for (int i = 0; i < 80; i++) rows.push_back({"doc" + std::to_string(i), 1, history_recent(i + 1)});
    seed(rows);
    int screen = GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        const char *name;
        // The window's top decides how much room there is: 50 leaves space below for three rows,
        // while 200 pixels above the screen's bottom leaves too little for ten, so the list goes
        // above.
        int window_top, visible_max;
        std::function<void(const RECT &list, const RECT &bar)> check;
    };
    const Case cases[] = {
        {"below", 50, 3, [](const RECT &list, const RECT &bar) { EXPECT_GT(list.top, bar.top); }},
        {"above", screen - 200, 10,
         [](const RECT &list, const RECT &bar) {
             EXPECT_LT(list.bottom, bar.top + 10);
             EXPECT_LT(list.top, bar.top);
         }},
        // Too tall for either side: placed from the toolbar's bottom, then pulled up to the
        // monitor's top.
        {"too tall", screen / 2 - 100, 0, [](const RECT &list, const RECT &) { EXPECT_EQ(0, list.top); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(search_history_visible_count_max, c.visible_max);
        ui_window *w = typed_do();
        SetWindowPos(w->hwnd, nullptr, 100, c.window_top, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
        RECT list = {}, bar = {};
        DropdownScript script(w);
        script.step([&](ui_window *) {
            // Measures the border window, the outer frame of the drop-down, and the toolbar in
            // screen coordinates, so the two can be compared directly.
            GetWindowRect(w->dropdown_border, &list);
            GetWindowRect(w->toolbar, &bar);
        });
        show_whole(w, script);
        c.check(list, bar);
        ui_destroy_all();
        pump();
    }
}

// Even when asked for by the button, an empty history opens no list and no loop step sees one. The
// button's held state must be cleared on this path as well, or the button would stay down.
TEST_F(SearchHistoryDropdownDesktopIsolated, AnEmptyHistoryShowsNothing)
{
    seed({});
    ui_window *w = typed_do();
    DropdownScript script(w);
    script.run([&] { search_history_dropdown_show(w, nullptr, 1, 0); });
    EXPECT_EQ(0, script.ticks_with_list());
    EXPECT_EQ(nullptr, w->dropdown_list);
    EXPECT_EQ(0, w->dropdown_from_button);
}

}  // namespace

namespace {

TEST_F(SearchHistoryDropdownDesktopIsolated, ARightToLeftWindowMirrorsTheListAcrossTheWindow)
{
    seed_ten();
    // Indexed by direction, 0 for left to right and 1 for right to left. Within this test the name
    // hides the fixture's shown().
    RECT shown[2] = {};
    LONG ex[2] = {};
    for (int rtl : {0, 1}) {
        // Set before the window is created, which takes its direction from it, and put back at the
        // end of each round.
        ScopedValue<uint8_t> direction(ui_text_rtl, (uint8_t)rtl);
        ui_window *w = typed_do();
        ASSERT_EQ(rtl, w->rtl);
        SetWindowPos(w->hwnd, nullptr, 100, 60, 640, 420, SWP_NOZORDER | SWP_NOACTIVATE);
        pump();
        DropdownScript script(w);
        script.step([&](ui_window *) {
            GetWindowRect(w->dropdown_border, &shown[rtl]);
            ex[rtl] = GetWindowLongW(w->dropdown_list, GWL_EXSTYLE);
        });
        show_whole(w, script);
        ui_set_search_text(w, "", 1, 0);
        ui_destroy_all();
        pump();
        seed_ten();
    }
    // Mirrored across the window's rectangle, from 100 to 740.
    EXPECT_EQ(100 + 740 - shown[0].right, shown[1].left);
    EXPECT_EQ(100 + 740 - shown[0].left, shown[1].right);
    EXPECT_EQ(shown[0].top, shown[1].top);
    EXPECT_FALSE(ex[0] & WS_EX_LAYOUTRTL);
    EXPECT_TRUE(ex[1] & WS_EX_LAYOUTRTL);
}

}  // namespace

}  // namespace search_history_dropdown_test
