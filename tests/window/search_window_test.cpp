// Running a search over the fake source: what the window sends, the histories, the "Querying..."
// timer, the query events and the status the results leave.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/ui_text.h"
#include "search_test_util.h"
#include "base/utf8_buf.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"

namespace search_window_test {

namespace {

// The helper functions of a table are lambdas outside the class, so they can't reach the fixture's
// protected members. The two public methods open just the setting slots and the fake source to
// them. The rest turns search history on for one test and undoes it in TearDown.
class SearchWindow : public SearchFixture {
public:
    // For the rows of a table, which set up a case from outside the test's body.
    template <typename T, typename V> void setting(T &slot, V value) { set(slot, value); }
    FakeSource &source() { return fake; }

protected:
    // Search history on, loaded from (and saved to) the temp folder.
    void history_on()
    {
        set(search_history_enabled, 1);
        search_history_apply_settings();
        restore_history_ = true;
    }
    void TearDown() override
    {
        // The base class goes first, so the apply step after it reads the settings as that
        // teardown leaves them, not the 1 that history_on put in.
        SearchFixture::TearDown();
        if (restore_history_) search_history_apply_settings();
    }
    // Set only by history_on, so a test that never touched the history skips the second apply.
    bool restore_history_ = false;
};

// Argument positions of a logged search.
enum {
    // The values index fake_call::args, so their order must stay the order in which the fake logs
    // a search: CASE is 0, SORT is 8, TOTAL is 11.
    CASE,
    WHOLE_WORD,
    PATH,
    DIACRITICS,
    REGEX,
    HIDE_EMPTY,
    CLEAR_SELECTION,
    FILTER_FLAGS,
    SORT,
    X,
    Y,
    TOTAL
};

// Asks for at most 10 suggestions and accepts only an exact match, since a suggestion may merely
// resemble the text. A null list counts as not found.
bool history_has(const char *text)
{
    search_history_suggestions *s = search_history_get_suggestions(text, SEARCH_HISTORY_VIEW_TEXT, 10);
    bool found = false;
    for (int i = 0; s && i < s->count; i++) found = found || std::string(s->texts[i]) == text;
    search_history_suggestions_free(s);
    return found;
}

}  // namespace

TEST_F(SearchWindow, TheSearchCarriesTheWindowsStateAndTheActiveFilter)
{
    // Set before the rows run, so both environment rows see the same variable and differ only in
    // expand_environment_variables.
    SetEnvironmentVariableW(L"CORVENLAKE_SEARCH_TEST", L"expanded");
    struct Case {
        const char *name;
        // A std::function and not a plain function pointer, because the slow sort rows capture
        // size_ascending.
        std::function<void(SearchWindow *, ui_window *)> setup;
        std::string text;                           // "<search>|<filter>"
        // A row lists only the arguments it is about; with an empty list just the text is
        // compared.
        std::vector<std::pair<int, int64_t>> args;  // positions and values
    };
    // The expected sort ids come from the program's own mapping of column and direction, so the
    // rows hold no raw numbers.
    const int32_t name_ascending = sort_id_from_column(UI_COLUMN_NAME, 1);
    const int32_t size_ascending = sort_id_from_column(UI_COLUMN_SIZE, 1);
    const Case cases[] = {
        {"options",
         [](SearchWindow *, ui_window *w) {
             w->match_case = w->match_whole_word = w->match_path = w->match_diacritics = w->match_regex = 1;
         },
         "abc|",
         {{CASE, 1}, {WHOLE_WORD, 1}, {PATH, 1}, {DIACRITICS, 1}, {REGEX, 1}, {FILTER_FLAGS, 0}}},
        {"only diacritics",
         [](SearchWindow *, ui_window *w) { w->match_diacritics = 1; },
         "abc|",
         {{CASE, 0}, {WHOLE_WORD, 0}, {PATH, 0}, {DIACRITICS, 1}, {REGEX, 0}}},
        {"hide empty and clear selection",
         [](SearchWindow *t, ui_window *) {
             t->setting(hide_empty_search_results, 1);
             t->setting(clear_selection_on_search, 1);
         },
         "abc|",
         {{HIDE_EMPTY, 1}, {CLEAR_SELECTION, 1}}},
        {"no filter list",
         [](SearchWindow *, ui_window *) { filter_list_free(&filter_head, &filter_tail); },
         "abc|",
         {{FILTER_FLAGS, 0}}},
        {"plain filter",
         [](SearchWindow *, ui_window *w) {
             // The window picks its filter by name. A plain filter travels apart from the typed
             // text, after the bar, and its flags arrive in FILTER_FLAGS.
             filter_list_add(&filter_head, &filter_tail, "Docs", FILTER_MATCH_PATH, "ext:doc", "", 0, 0);
             w->filter_name = utf8_realloc_copy(w->filter_name, "Docs");
         },
         "abc|ext:doc",
         {{FILTER_FLAGS, FILTER_MATCH_PATH}}},
        {"parameter filter",
         [](SearchWindow *, ui_window *w) {
             // A filter with a parameter takes the typed text into its own: with "abc" typed, "x:"
             // becomes "abc", and the merged "abc ext:txt" goes out as the search, leaving the
             // filter half empty.
             filter_list_add(&filter_head, &filter_tail, "Named", 0, "x: ext:txt", "name<x>", 0, 0);
             w->filter_name = utf8_realloc_copy(w->filter_name, "Named");
         },
         "abc ext:txt|",
         {}},
        {"environment on",
         [](SearchWindow *t, ui_window *w) {
             t->setting(expand_environment_variables, 1);
             w->search = utf8_realloc_copy(w->search, "%CORVENLAKE_SEARCH_TEST%");
         },
         "expanded|",
         {}},
        {"environment off",
         [](SearchWindow *t, ui_window *w) {
             t->setting(expand_environment_variables, 0);
             w->search = utf8_realloc_copy(w->search, "%CORVENLAKE_SEARCH_TEST%");
         },
         "%CORVENLAKE_SEARCH_TEST%|",
         {}},
        {"slow sort",
         [size_ascending](SearchWindow *t, ui_window *w) {
             // The window asks for size ascending, which the source calls slow. Without
             // always_keep_sort the search goes out by name ascending instead; the next row keeps
             // the same sort by turning the setting on.
             t->setting(always_keep_sort, 0);
             w->sort_column = UI_COLUMN_SIZE;
             w->sort_ascending = 1;
             t->source().slow_sort = size_ascending;
         },
         "abc|",
         {{SORT, name_ascending}}},
        {"slow sort kept",
         [size_ascending](SearchWindow *t, ui_window *w) {
             t->setting(always_keep_sort, 1);
             w->sort_column = UI_COLUMN_SIZE;
             w->sort_ascending = 1;
             t->source().slow_sort = size_ascending;
         },
         "abc|",
         {{SORT, size_ascending}}},
        {"total size",
         [](SearchWindow *t, ui_window *) { t->setting(show_size_in_statusbar, 1); },
         "abc|",
         {{TOTAL, 1}}},
        {"no total size",
         [](SearchWindow *t, ui_window *) { t->setting(show_size_in_statusbar, 0); },
         "abc|",
         {{TOTAL, 0}}},
    };
    ui_window *w = create_on_fake();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows empty the filter list or add to it, so each row starts from a fresh load.
        // Settings are not put back here: a row that depends on one has to set it itself.
        filter_load();
        fake.slow_sort = -1;
        fake.clear_log();
        w->match_case = w->match_whole_word = w->match_path = w->match_diacritics = w->match_regex = 0;
        w->sort_column = UI_COLUMN_NAME;
        w->sort_ascending = 1;
        w->filter_name = utf8_realloc_copy(w->filter_name, FILTER_ALL_FILES_NAME);
        w->search = utf8_realloc_copy(w->search, "abc");
        // Runs after the defaults above, so that what the row changes is what the search sees.
        c.setup(this, w);
        ui_search(w, 0, 1, 1, 0);
        auto calls = searches();
        // Stops the test here when the count is wrong, as the checks below read calls[0].
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, c.text);
        for (auto &arg : c.args) EXPECT_EQ(calls[0].args[arg.first], arg.second) << "argument " << arg.first;
        RECT r;
        GetWindowRect(w->hwnd, &r);
        // The search carries the middle of the window in screen coordinates: edges at 100 and 900
        // give 500.
        EXPECT_EQ(calls[0].args[X], (r.left + r.right) / 2);
        EXPECT_EQ(calls[0].args[Y], (r.top + r.bottom) / 2);
        EXPECT_EQ(w->last_focus_index, -1);
    }
}

TEST_F(SearchWindow, WithoutSearchAsYouTypeOnlyACommitOrAForcedSearchSearches)
{
    history_on();
    set(search_as_you_type, 0);
    ui_window *w = create_on_fake();
    w->search = utf8_realloc_copy(w->search, "typed");
    // Neither a commit (second argument) nor forced (last argument), so the text stays unsent.
    ui_search(w, 0, 1, 1, 0);
    EXPECT_TRUE(searches().empty());
    EXPECT_FALSE(history_has("typed"));

    // Forcing sends the search but does not commit it, so neither the saved history nor the
    // window's own history_last takes the text.
    ui_search(w, 0, 1, 1, 1);
    EXPECT_EQ(searches().size(), 1u);
    EXPECT_FALSE(history_has("typed"));
    EXPECT_EQ(w->history_last, nullptr);

    // A commit searches without being forced and records the text in both histories. The log was
    // not cleared, so the count goes from 1 to 2.
    ui_search(w, 1, 1, 1, 0);
    EXPECT_EQ(searches().size(), 2u);
    EXPECT_TRUE(history_has("typed"));
    ASSERT_NE(w->history_last, nullptr);
    EXPECT_STREQ(((ui_history_entry *)w->history_last)->search, "typed");
}

// Events after which the source's answer no longer stands run the search that ran last, as it
// ran: not the text typed since without Enter, nor an option changed since without a search. What
// the user typed stays theirs.
TEST_F(SearchWindow, EventsThatOutdateTheAnswerRunTheLastSearchAgain)
{
    set(search_as_you_type, 0);
    struct Case {
        const char *what;
        void (*event)(ui_window *);
    };
    const Case cases[] = {
        {"rebuild started", [](ui_window *w) { ui_query_event(w, UI_QUERY_EVENT_REBUILD); }},
        {"the index's settings changed", [](ui_window *) { ui_search_all_windows(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui_window *w = create_on_fake();
        // The case option is on for the committed search and turned off again after it, so a rerun
        // that read the window's present state would log 0 for CASE and "typed" for the text.
        w->match_case = 1;
        commit(w, "alpha");
        SetWindowTextW(w->search_edit, L"typed");
        w->match_case = 0;
        // Drops the commit's own search, so the single call expected below can only be the
        // event's.
        fake.clear_log();
        c.event(w);
        std::vector<fake_call> calls = searches();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "alpha|");
        EXPECT_EQ(calls[0].args[CASE], 1);
        EXPECT_STREQ(w->search, "typed");
        EXPECT_EQ(window_text(w->search_edit), "typed");
        // The second row's event reaches every window, so one left open from the first row could
        // log a search of its own and break the count.
        ui_destroy(w);
    }
}

TEST_F(SearchWindow, QueryingShowsOnlyWhenTheTimerFiresFirst)
{
    for (bool results_first : {true, false}) {
        SCOPED_TRACE(results_first);
        ui_window *w = create_on_fake();
        fake.status_text = "";
        w->search = utf8_realloc_copy(w->search, "abc");
        ui_search(w, 0, 1, 1, 0);
        EXPECT_EQ(w->querying, 1);
        if (results_first) ui_query_event(w, UI_QUERY_EVENT_RESULTS);
        // The timer message is sent by hand, which fixes its order against the results without
        // waiting for the real timer.
        SendMessageW(w->hwnd, WM_TIMER, UI_TIMER_QUERYING, 0);
        // Compares two truths: the pane shows the text exactly when no results came before the
        // timer. Either way querying ends at 0.
        EXPECT_EQ(pane_text(w->status_bar, 0) == ui_text(1168), !results_first);
        EXPECT_EQ(w->querying, 0);
        ui_destroy(w);
    }
}

TEST_F(SearchWindow, QueryEventsReachTheirHandlers)
{
    ui_window *w = create_on_fake();
    w->search = utf8_realloc_copy(w->search, "abc");

    // 0: new results; 1: search again; 2: the status text.
    w->querying = 1;
    ui_query_event(w, UI_QUERY_EVENT_RESULTS);
    EXPECT_EQ(w->querying, 0);
    EXPECT_FALSE(fake.calls(41).empty());
    ui_query_event(w, UI_QUERY_EVENT_REBUILD);
    // The text was put in w->search without a search, so the one call logged is the rebuild's.
    EXPECT_EQ(searches().size(), 1u);
    // That search answers: its "Querying..." timer, due 250 ms after it, would otherwise write over
    // the status text below when the pump comes late.
    ui_query_event(w, UI_QUERY_EVENT_RESULTS);
    fake.status_text = "rebuilding";
    ui_query_event(w, UI_QUERY_EVENT_STATUS);
    pump();
    EXPECT_EQ(pane_text(w->status_bar, 0), "rebuilding");

    // 3 and 4 queue the window for its report (2 not valid, 1 not found); 7 once.
    ui_query_event(w, UI_QUERY_EVENT_FILE_LIST_INVALID);
    EXPECT_EQ(w->file_list_failure, 2);
    ui_query_event(w, UI_QUERY_EVENT_FILE_LIST_MISSING);
    EXPECT_EQ(w->file_list_failure, 1);
    ui_query_event(w, UI_QUERY_EVENT_ACCESS_DENIED);
    // The second denial must leave the flag at 1 and not count up.
    ui_query_event(w, UI_QUERY_EVENT_ACCESS_DENIED);
    EXPECT_EQ(w->prompt_queued, 1);
    // No expectation follows: the call only has to return.
    ui_query_event(w, 9);
}

TEST_F(SearchWindow, AStatusRefreshQueuedWhileTheSourceIsBusyWaitsForTheNextReadyEvent)
{
    ui_window *w = create_on_fake();
    fake.status_text = "";
    w->layout_repaint_deferred = w->list_paint_deferred = w->cursor_deferred = 1;
    ui_query_event(w, UI_QUERY_EVENT_READY);
    // The three flags were each set to 1, so a sum of 0 shows that the ready event cleared all of
    // them.
    EXPECT_EQ(w->layout_repaint_deferred + w->list_paint_deferred + w->cursor_deferred, 0);

    fake.busy = true;
    ui_deferred_queue_add(w, UI_DEFERRED_STATUS_TEXT, 0, 0);
    // Still busy: the replay queues the refresh again, for the next event.
    ui_query_event(w, UI_QUERY_EVENT_READY);
    ASSERT_NE(w->deferred_head, nullptr);
    // Head and tail being the same entry means exactly one refresh is waiting: the replay neither
    // lost nor doubled it.
    EXPECT_EQ(w->deferred_head, w->deferred_tail);

    fake.busy = false;
    // Two rows, so the refreshed status can be recognised by the digit 2.
    fake.set_results(fake_rows({"a.txt", "b.txt"}));
    ui_query_event(w, UI_QUERY_EVENT_READY);
    pump();
    EXPECT_EQ(w->deferred_head, nullptr);
    EXPECT_NE(pane_text(w->status_bar, 0).find('2'), std::string::npos);
}

TEST_F(SearchWindow, TotalSizeComesFromTheSelectionWhenThereIsOne)
{
    set(show_size_in_statusbar, 1);
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"a.txt", "b.txt"}));
    fake.total_result_size = 1000;
    fake.total_selection_size = 10;
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        // One flag for each row: in the second pass only a.txt is selected, and the expected total
        // moves from 1000 to 10.
        fake.selected = {selected, 0};
        fake.clear_log();
        ui_query_event(w, UI_QUERY_EVENT_RESULTS);
        EXPECT_EQ(w->total_size, selected ? 10u : 1000u);
        // The source gets call 54 only when something is selected. The log was cleared just before
        // the event, so earlier calls do not count.
        EXPECT_EQ(fake.calls(54).empty(), !selected);
        fake.clear_log();
        // The other way to a new total: a changed selection must give the same figure as new
        // results did.
        ui_on_selection_changed(w);
        EXPECT_EQ(w->total_size, selected ? 10u : 1000u);
    }
}

TEST_F(SearchWindow, ASearchBringsTheListBackToItsTopAndTitlesTheWindow)
{
    struct Case {
        const char *name;
        // The list goes back to its top only when both this setting and the caller's argument are
        // 1; each of the other rows turns one of them off.
        int reset_setting;  // reset_vscroll_on_search
        int reset_argument;
        bool back_to_top;
    };
    const Case cases[] = {
        {"reset", 1, 1, true},
        {"kept by the caller", 1, 0, false},
        {"kept by the setting", 0, 1, false},
    };
    std::vector<fake_result> rows;
    // Enough rows for 500 to be a valid scroll position, which the ASSERT below confirms before
    // the search is tried.
    for (int i = 0; i < 2000; i++) rows.push_back(fake_rows({"f.txt"})[0]);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(reset_vscroll_on_search, c.reset_setting);
        ui_window *w = create_on_fake();
        fake.set_results(rows);
        ui_query_event(w, UI_QUERY_EVENT_RESULTS);
        listview_set_vscroll_pos(w, 500, 0, 0);
        ASSERT_EQ(listview_get_vscroll_pos(w), 500);

        w->search = utf8_realloc_copy(w->search, "abc");
        ui_search(w, 0, 1, c.reset_argument, 0);
        EXPECT_EQ(listview_get_vscroll_pos(w), c.back_to_top ? 0 : 500);
        utf8_buf title;
        utf8_buf_init(&title);
        // The expected title is built by the program's own formatter, so the test checks which
        // search is in the title, not the wording around it.
        ui_format_window_title(&title, "abc");
        wchar_t shown[256];
        GetWindowTextW(w->hwnd, shown, 256);
        EXPECT_EQ(to_utf8(shown), title.buf);
        // Freed only after the comparison above, which still reads title.buf.
        utf8_buf_kill(&title);

        // A list already at its top stays there.
        if (c.back_to_top) {
            ui_search(w, 0, 1, 1, 0);
            EXPECT_EQ(listview_get_vscroll_pos(w), 0);
        }
        ui_destroy(w);
    }
}

}  // namespace search_window_test
