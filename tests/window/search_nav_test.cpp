// Back and Forward, Home, bookmarks, the match option setters, and the focus and filter helpers.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "search_test_util.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "services/command_ids.h"

namespace search_nav_test {

namespace {

class SearchNav : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        // History settings take effect when they are applied, not when they are set, so this call
        // has to follow the change.
        search_history_apply_settings();
    }
    void TearDown() override
    {
        // The base teardown runs first, while the bookmarks still exist. The history settings are
        // applied again last, so that they match what is configured at that point.
        SearchFixture::TearDown();
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        search_history_apply_settings();
    }
    static int entries(ui_window *w)
    {
        int n = 0;
        // The count follows the window's own Back and Forward chain from its oldest entry, so it
        // shows whether a commit added, replaced or dropped entries.
        for (auto *e = (ui_history_entry *)w->history_first; e; e = e->next) n++;
        return n;
    }
};

}  // namespace

TEST_F(SearchNav, BackAndForwardReturnToCommittedSearches)
{
    ui_window *w = create_on_fake();
    commit(w, "a");
    commit(w, "b");
    // Going back changes the stored search and the edit's text and searches again. At either end
    // of the chain the call returns 0.
    EXPECT_EQ(ui_go_back(w), 1);
    EXPECT_STREQ(w->search, "a");
    EXPECT_EQ(window_text(w->search_edit), "a");
    EXPECT_EQ(searches().back().text, "a|");
    EXPECT_EQ(ui_go_back(w), 0);
    EXPECT_EQ(ui_go_forward(w), 1);
    EXPECT_STREQ(w->search, "b");
    EXPECT_EQ(ui_go_forward(w), 0);

    ui_go_back(w);
    // A commit after going back drops what lay ahead: from a, committing c removes b. That leaves
    // a and c, so there is nothing to go forward to.
    commit(w, "c");
    EXPECT_EQ(entries(w), 2);
    EXPECT_EQ(ui_go_forward(w), 0);
    EXPECT_EQ(ui_go_back(w), 1);
    EXPECT_STREQ(w->search, "a");

    // The same text with another option updates the newest entry.
    ui_go_forward(w);
    // The newest entry is c and its text is unchanged, so this commit writes the new option into
    // it instead of adding a third entry.
    w->match_case = 1;
    ui_search(w, 1, 1, 1, 0);
    EXPECT_EQ(entries(w), 2);
    EXPECT_EQ(((ui_history_entry *)w->history_last)->match_case, 1);
    // An entry keeps the options along with the text: a was committed with match case off and c
    // now has it on, so moving between them switches it.
    ui_go_back(w);
    EXPECT_EQ(w->match_case, 0);
    ui_go_forward(w);
    EXPECT_EQ(w->match_case, 1);

    // Shift and the wheel backwards, twice.
    commit(w, "d");
    // The chain is a, c, d, so two steps back end at a. The cast to WORD keeps the negative delta
    // in the high half of the parameter.
    SendMessageW(w->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, (WORD)-WHEEL_DELTA), 0);
    SendMessageW(w->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT, (WORD)-WHEEL_DELTA), 0);
    EXPECT_STREQ(w->search, "a");

    ui_clear_goto_history_all_windows();
    EXPECT_EQ(entries(w), 0);
    EXPECT_EQ(ui_go_back(w), 0);
}

TEST_F(SearchNav, WithoutSearchHistoryNothingIsRemembered)
{
    set(search_history_enabled, 0);
    ui_window *w = create_on_fake();
    commit(w, "a");
    // The searches themselves still run and b stays in the window. Just the chain behind Back
    // stays empty.
    commit(w, "b");
    EXPECT_EQ(entries(w), 0);
    EXPECT_EQ(ui_go_back(w), 0);
    EXPECT_STREQ(w->search, "b");
}

TEST_F(SearchNav, HomeAppliesEachHomeSetting)
{
    // The filter has to exist before the window can be sent to it by name.
    filter_list_add(&filter_head, &filter_tail, "Docs", 0, "ext:doc", "", 0, 0);
    struct Case {
        const char *name;
        // This switches on one home setting, and the check then reads the field that setting
        // controls.
        std::function<void(SearchNav *)> on;
        std::function<void(ui_window *)> check;
    };
    const Case cases[] = {
        {"case", [](SearchNav *t) { t->setting(home_match_case, 1); },
         [](ui_window *w) { EXPECT_EQ(w->match_case, 1); }},
        {"whole word", [](SearchNav *t) { t->setting(home_match_whole_word, 1); },
         [](ui_window *w) { EXPECT_EQ(w->match_whole_word, 1); }},
        {"path", [](SearchNav *t) { t->setting(home_match_path, 1); },
         [](ui_window *w) { EXPECT_EQ(w->match_path, 1); }},
        {"diacritics", [](SearchNav *t) { t->setting(home_match_diacritics, 1); },
         [](ui_window *w) { EXPECT_EQ(w->match_diacritics, 1); }},
        {"regex", [](SearchNav *t) { t->setting(home_regex, 1); },
         [](ui_window *w) { EXPECT_EQ(w->match_regex, 1); }},
        {"search", [](SearchNav *t) { t->setting(home_search, 1); },
         [](ui_window *w) {
             EXPECT_STREQ(w->search, "home text");
             EXPECT_EQ(window_text(w->search_edit), "home text");
         }},
        {"filter", [](SearchNav *t) { t->setting(home_filter, 1); },
         [](ui_window *w) { EXPECT_STREQ(w->filter_name, "Docs"); }},
        {"sort", [](SearchNav *t) { t->setting(home_sort, 1); },
         [](ui_window *w) {
             EXPECT_EQ(w->sort_column, UI_COLUMN_SIZE);
             EXPECT_EQ(w->sort_ascending, 0);
         }},
        {"view", [](SearchNav *t) { t->setting(home_view, 1); },
         [](ui_window *w) {
             EXPECT_EQ(w->view, 1);
             EXPECT_EQ(w->thumbnail_size, 64);
         }},
        {"index", [](SearchNav *t) { t->setting(home_index, 1); },
         [](ui_window *w) { EXPECT_EQ(w->source_kind, UI_SOURCE_DATABASE); }},
    };
    ui_window *w = create_on_fake();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set(match_case, 1);
        set(match_whole_word, 1);
        set(match_path, 1);
        set(match_diacritics, 1);
        set(match_regex, 1);
        // The stored home values all differ from the state given to the window below, so a value
        // applied without its setting would show.
        set_text(search, "home text");
        set_text(filter, "Docs");
        set_text(sort, "Size");
        set(sort_ascending, 0);
        set(view, 1);
        set(thumbnail_size, 64);
        set(index, 0);
        // Every home setting is cleared in each round, because the one switched on in the round
        // before would otherwise still apply.
        for (int8_t *home :
             {&home_match_case, &home_match_whole_word, &home_match_path, &home_match_diacritics, &home_regex,
              &home_search, &home_filter, &home_sort, &home_view, &home_index}) {
            set(*home, 0);
        }
        // The fake is attached again each round because the index case replaces it with the real
        // database. Attaching searches by itself, so the log is cleared after it and not before.
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        fake.clear_log();
        w->match_case = w->match_whole_word = w->match_path = w->match_diacritics = w->match_regex = 0;
        w->search = utf8_realloc_copy(w->search, "typed");
        w->filter_name = utf8_realloc_copy(w->filter_name, FILTER_ALL_FILES_NAME);
        w->sort_column = UI_COLUMN_NAME;
        w->sort_ascending = 1;
        w->view = 0;
        c.on(this);
        ui_go_home(w);
        c.check(w);
        // Everything else stays, and the window searches (by itself when the index was attached).
        if (std::string(c.name) != "case") {
            EXPECT_EQ(w->match_case, 0);
        }
        if (std::string(c.name) != "search") {
            EXPECT_STREQ(w->search, "typed");
        }
        // The index case is left out since its search goes to the newly attached database, where
        // the fake can't record it.
        if (std::string(c.name) != "index") {
            EXPECT_FALSE(searches().empty());
        }
    }
}

TEST_F(SearchNav, ABookmarkSetsOnlyWhatItNames)
{
    filter_list_add(&filter_head, &filter_tail, "Docs", 0, "ext:doc", "", 0, 0);
    struct Case {
        uint32_t bit;
        std::function<void(ui_window *)> check;
    };
    const Case cases[] = {
        {BOOKMARK_HAS_MATCH_CASE, [](ui_window *w) { EXPECT_EQ(w->match_case, 1); }},
        {BOOKMARK_HAS_MATCH_WHOLE_WORD, [](ui_window *w) { EXPECT_EQ(w->match_whole_word, 1); }},
        {BOOKMARK_HAS_MATCH_PATH, [](ui_window *w) { EXPECT_EQ(w->match_path, 1); }},
        {BOOKMARK_HAS_MATCH_DIACRITICS, [](ui_window *w) { EXPECT_EQ(w->match_diacritics, 1); }},
        {BOOKMARK_HAS_REGEX, [](ui_window *w) { EXPECT_EQ(w->match_regex, 1); }},
        {BOOKMARK_HAS_SORT,
         [](ui_window *w) {
             EXPECT_EQ(w->sort_column, UI_COLUMN_SIZE);
             EXPECT_EQ(w->sort_ascending, 0);
         }},
        {BOOKMARK_HAS_FILTER, [](ui_window *w) { EXPECT_STREQ(w->filter_name, "Docs"); }},
        {BOOKMARK_HAS_INDEX, [](ui_window *w) { EXPECT_EQ(w->source_kind, UI_SOURCE_DATABASE); }},
        {BOOKMARK_HAS_VIEW,
         [](ui_window *w) {
             EXPECT_EQ(w->view, 1);
             EXPECT_EQ(w->thumbnail_size, 96);
         }},
        {BOOKMARK_HAS_SEARCH,
         [](ui_window *w) {
             EXPECT_STREQ(w->search, "marked");
             EXPECT_EQ(window_text(w->search_edit), "marked");
             EXPECT_NE(w->history_last, nullptr);
         }},
    };
    // Every value bit is set in each round while a single "has" bit is added. A value that took
    // effect without its "has" bit would turn on match case or reverse the sort, and the checks
    // after each case would fail.
    const uint32_t values = BOOKMARK_MATCH_CASE | BOOKMARK_MATCH_WHOLE_WORD | BOOKMARK_MATCH_PATH |
                            BOOKMARK_MATCH_DIACRITICS | BOOKMARK_REGEX | BOOKMARK_SORT_DESCENDING;
    ui_window *w = create_on_fake();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bit);
        // The list is emptied so that each round has one bookmark. This frees the bookmark of the
        // round before, so its pointer must not be used again.
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        bookmark *mark =
            bookmark_list_add(&bookmark_head, &bookmark_tail, "mark", values | c.bit, UI_COLUMN_SIZE, 96,
                              "Docs", "marked", BOOKMARK_INDEX_LOCAL, "", "", 0, "", 0, 0);
        _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        fake.clear_log();
        w->view = 0;
        // The window's chain is emptied so that a last entry found after the search case shows
        // that applying the bookmark committed the text.
        ui_goto_history_free(w);
        w->match_case = w->match_whole_word = w->match_path = w->match_diacritics = w->match_regex = 0;
        w->search = utf8_realloc_copy(w->search, "typed");
        w->filter_name = utf8_realloc_copy(w->filter_name, FILTER_ALL_FILES_NAME);
        w->sort_column = UI_COLUMN_NAME;
        w->sort_ascending = 1;
        // Besides its own check, each round confirms that match case, text, filter and sort kept
        // their starting values unless the bookmark named them.
        ui_apply_bookmark(w, mark);
        c.check(w);
        if (c.bit != BOOKMARK_HAS_MATCH_CASE) {
            EXPECT_EQ(w->match_case, 0);
        }
        if (c.bit != BOOKMARK_HAS_SEARCH) {
            EXPECT_STREQ(w->search, "typed");
        }
        if (c.bit != BOOKMARK_HAS_FILTER) {
            EXPECT_STREQ(w->filter_name, FILTER_ALL_FILES_NAME);
        }
        if (c.bit != BOOKMARK_HAS_SORT) {
            EXPECT_EQ(w->sort_column, UI_COLUMN_NAME);
        }
        // The window shows the local database already: it searches again, committed.
        EXPECT_FALSE(searches().empty());
    }
}

TEST_F(SearchNav, ABookmarkOfTheShownFileListOnlySearchesAgain)
{
    std::string path = dir().path() + "\\list.cfl";
    ASSERT_TRUE(
        write_file(path, "Filename,Size,Date Modified,Date Created,Attributes\r\n\"C:\\a.txt\",1,,,\r\n"));
    set(status_bar_visible, 1);
    ui_window *w = create();
    ASSERT_TRUE(result_source_set_file_list(w, path.c_str(), 1));
    // The list loads in the background. The test waits until the source is idle and the query is
    // over, so that what happens later comes from the bookmark.
    ASSERT_TRUE(pump_until([&] { return !result_source_is_busy(w) && !w->querying; }));
    void *source = w->source;
    bookmark *mark = bookmark_list_add(&bookmark_head, &bookmark_tail, "list", BOOKMARK_HAS_INDEX, 0, -1, "",
                                       "", BOOKMARK_INDEX_FILE_LIST, path.c_str(), "", 0, "", 0, 0);
    // The flag is set to 0 by hand, so finding 1 after the bookmark shows that a new query was
    // started.
    w->querying = 0;
    ui_apply_bookmark(w, mark);
    // An equal pointer means the list was not loaded again: the bookmark names the same file, so
    // the window keeps its source.
    EXPECT_EQ(w->source, source);
    EXPECT_EQ(w->source_kind, UI_SOURCE_FILE_LIST);
    EXPECT_EQ(w->querying, 1);
    // The query started by the bookmark is allowed to finish before the window is torn down.
    pump_until([&] { return !w->querying; });
}

TEST_F(SearchNav, MatchSettersSearchOnlyOnAChangeAndRegexRefusesTwo)
{
    ui_window *w = create_on_fake();
    ui_set_match_case(w, 1);
    EXPECT_EQ(searches().size(), 1u);
    ui_set_match_case(w, 1);
    // Path matching is off already, so this is no change either, and the count of searches stays
    // at 1.
    ui_set_match_path(w, 0);
    EXPECT_EQ(searches().size(), 1u);
    ui_set_match_regex(w, 1);
    EXPECT_EQ(searches().size(), 2u);
    // While regex is on, these two setters return 0, leave their fields at 0 and don't search.
    // Once regex is off, the same call succeeds.
    EXPECT_EQ(ui_set_match_whole_word(w, 1), 0);
    EXPECT_EQ(ui_set_match_diacritics(w, 1), 0);
    EXPECT_EQ(w->match_whole_word + w->match_diacritics, 0);
    EXPECT_EQ(searches().size(), 2u);
    ui_set_match_regex(w, 0);
    EXPECT_EQ(ui_set_match_whole_word(w, 1), 1);
    EXPECT_EQ(w->match_whole_word, 1);
}

TEST_F(SearchNav, FiltersAreChosenByNameWithTheAllFilesFilterAsFallback)
{
    set(filters_visible, 1);
    set(menu_escape_amp, 0);
    filter_list_add(&filter_head, &filter_tail, "Q&A", 0, "qa", "", 0, 0);
    ui_window *w = create_on_fake();
    ui_update_filter_combo(w, 0);
    // A filter's position in the list is also its position in the combo, so one index serves both.
    // The combo shows the name without its ampersand, while the window keeps the full name and
    // finds the filter by it.
    int qa = filter_get_index(filter_find("Q&A"));
    wchar_t text[64] = {};
    SendMessageW(w->filter_combo, CB_GETLBTEXT, qa, (LPARAM)text);
    EXPECT_EQ(to_utf8(text), "QA");

    // Choosing the filter already in use searches again, unless search_again is 0. With toggle set
    // it goes back to all files instead, and an unknown name ends there too.
    struct Case {
        const char *start, *name;
        int search_again, toggle;
        const char *expected;
        bool searched;
    } cases[] = {
        {FILTER_ALL_FILES_NAME, "AUDIO", 1, 0, "AUDIO", true},
        {"AUDIO", "AUDIO", 1, 1, FILTER_ALL_FILES_NAME, true},
        {"AUDIO", "AUDIO", 1, 0, "AUDIO", true},
        {"AUDIO", "AUDIO", 0, 0, "AUDIO", false},
        {"AUDIO", "no such filter", 1, 0, FILTER_ALL_FILES_NAME, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.name);
        // The name is written straight into the window, so the combo may still show the filter of
        // the case before. The call has to bring both into line.
        w->filter_name = utf8_realloc_copy(w->filter_name, c.start);
        fake.clear_log();
        ui_set_filter(w, c.name, 0, c.search_again, c.toggle);
        EXPECT_STREQ(w->filter_name, c.expected);
        EXPECT_EQ(SendMessageW(w->filter_combo, CB_GETCURSEL, 0, 0),
                  filter_get_index(filter_find(c.expected)));
        EXPECT_EQ(!searches().empty(), c.searched);
    }

    // The combo keeps the window's filter when it is refilled; a vanished one gives all files.
    w->filter_name = utf8_realloc_copy(w->filter_name, "Q&A");
    ui_update_filter_combo(w, 0);
    EXPECT_EQ(SendMessageW(w->filter_combo, CB_GETCURSEL, 0, 0), qa);
    // The window still holds the name of the filter just removed. Applying the filters to all
    // windows finds no match, falls back to all files and searches once.
    filter_list_remove(&filter_head, &filter_tail, filter_find("Q&A"));
    fake.clear_log();
    ui_set_filter_all_windows();
    EXPECT_STREQ(w->filter_name, FILTER_ALL_FILES_NAME);
    EXPECT_EQ(searches().size(), 1u);

    // Without any filter nothing changes.
    filter_list_free(&filter_head, &filter_tail);
    // With the list empty there is no all-files filter to fall back on either, so the window keeps
    // the name it has.
    ui_set_filter(w, "AUDIO", 0, 1, 0);
    EXPECT_STREQ(w->filter_name, FILTER_ALL_FILES_NAME);
}

TEST_F(SearchNav, FocusHelpersMoveBetweenEditAndList)
{
    set(wrap_focus, 2);
    set(select_search_on_focus_mode, 1);
    ui_window *w = create_on_fake();
    fake.set_results(fake_rows({"a", "b", "c"}));
    // The text has four characters, which is why the selection is later expected to end at 4.
    SetWindowTextW(w->search_edit, L"text");

    SetFocus(w->search_edit);
    take_interim_log();
    // The result is 1 when the focus crossed to the other control. Moving down leaves the edit for
    // the list, and the page-right command then leads back from the list to the edit.
    EXPECT_EQ(ui_focus_swap_on_edge(w, CMD_ITEM_DOWN), 1);
    EXPECT_EQ(GetFocus(), w->list);
    // The list keeps its focus rule: the top row, selected as nothing was.
    EXPECT_EQ(result_source_itemref_get(w, UI_ITEMREF_FOCUS), 0);
    EXPECT_EQ(fake.selected, (std::vector<uint8_t>{1, 0, 0}));
    EXPECT_EQ(ui_focus_swap_on_edge(w, CMD_SCROLL_ONLY_PAGE_RIGHT), 1);
    EXPECT_EQ(GetFocus(), w->search_edit);
    // The starting values are ones a full selection can't give, so they must be overwritten with 0
    // and 4. That range shows that returning to the edit selected its whole text.
    DWORD start = 9, end = 0;
    SendMessageW(w->search_edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 4u);
    // Start and end do not cross, and nothing crosses without wrap_focus 2.
    EXPECT_EQ(ui_focus_swap_on_edge(w, CMD_START_OF_LIST), 0);
    set(wrap_focus, 1);
    EXPECT_EQ(ui_focus_swap_on_edge(w, CMD_ITEM_DOWN), 0);

    // The context result: the focused one when selected, else the first selected.
    fake.selected = {0, 1, 1};
    // Rows 1 and 2 are selected. With the focus on 2, that row is the context result. With the
    // focus on 0, which is not selected, the first selected row, 1, is taken.
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 2);
    EXPECT_EQ(ui_get_context_result(w), 2);
    result_source_itemref_set(w, UI_ITEMREF_FOCUS, 0);
    EXPECT_EQ(ui_get_context_result(w), 1);
}

TEST_F(SearchNav, OnTopWhileSearchingFollowsTheEditText)
{
    ui_window *w = create_on_fake();
    // In this mode the window is topmost while its search text is not empty. The three texts cover
    // turning it on, turning it off and turning it on again.
    w->ontop = 2;
    for (const char *text : {"x", "", "yz"}) {
        SetWindowTextW(w->search_edit, to_wide(text).c_str());
        // Reading the edit copies its text into the window's search, and the topmost style is
        // already right when the call returns.
        ui_read_search_edit(w);
        EXPECT_STREQ(w->search, text);
        EXPECT_EQ((GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, *text != 0);
    }
}

}  // namespace search_nav_test
