// A command line applied to a window that is already open: each option's effect on the window,
// the search it starts, the focus it asks for, and the tray's command line.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "services/bookmarks.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "search_test_util.h"
#include "window/listview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_internal.h"

namespace command_line_test {

namespace {

// Every test starts with three rows in the folder C:\d and sends its command lines through apply,
// which leaves only the effects of that one line in the logs.
class CommandLine : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        fake.set_results(fake_rows({"a.txt", "b.txt", "c.txt"}));
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        // The bookmark list is global and outlives the fixture, so a bookmark left in it would
        // reach the next test.
        bookmark_list_free(&bookmark_head, &bookmark_tail);
    }
    // The logs are emptied just before the options are applied, so searches() counts only what
    // this line starts. The options are freed before the caller checks the window, so the strings
    // it compares must be the window's own.
    void apply(ui_window *w, const char *line, unsigned show = SW_SHOWNORMAL)
    {
        cmdline_options *options = cmdline_parse(line, nullptr, 1);
        fake.clear_log();
        take_interim_log();
        ui_apply_command_line(w, options, show);
        cmdline_options_free(options);
    }
};

}  // namespace

// The cases run in order on one window and build on each other, so they cannot be reordered
// freely. "-sort-descending" expects the Date Run column of the case before it, and the empty line
// at the end still expects "abc" from the first.
TEST_F(CommandLine, OptionsChangeTheWindowAndSearchOnce)
{
    ui_window *w = create_on_fake();
    set(size_descending_first, 1);
    set(min_thumbnail_size, 32);
    set(max_thumbnail_size, 256);
    struct Case {
        const char *line;
        int searches;
        std::function<void(ui_window *)> check;
    };
    // Three options in the first line start one search, not three, and size sorts descending
    // without being told because size_descending_first is set. View and on-top options start none.
    // A thumbnail size of 4000 is cut to the maximum of 256.
    const Case cases[] = {
        {"-search abc -case -sort size", 1,
         [](ui_window *x) {
             EXPECT_STREQ("abc", x->search);
             EXPECT_EQ("abc", window_text(x->search_edit));
             EXPECT_EQ(1, x->match_case);
             EXPECT_EQ(UI_COLUMN_SIZE, x->sort_column);
             EXPECT_EQ(0, x->sort_ascending);
         }},
        {"-sort \"Date Run\" -sort-ascending", 1,
         [](ui_window *x) {
             EXPECT_EQ(UI_COLUMN_DATE_RUN, x->sort_column);
             EXPECT_EQ(1, x->sort_ascending);
         }},
        {"-sort-descending", 1,
         [](ui_window *x) {
             EXPECT_EQ(UI_COLUMN_DATE_RUN, x->sort_column);
             EXPECT_EQ(0, x->sort_ascending);
         }},
        {"-filter nosuchfilter", 1, [](ui_window *x) { EXPECT_STREQ("Corvenlake", x->filter_name); }},
        {"-filter audio", 1, [](ui_window *x) { EXPECT_STREQ("AUDIO", x->filter_name); }},
        {"-thumbnails -thumbnail-size 4000", 0,
         [](ui_window *x) {
             EXPECT_EQ(1, x->view);
             EXPECT_EQ(256, x->thumbnail_size);
         }},
        {"-details", 0, [](ui_window *x) { EXPECT_EQ(0, x->view); }},
        {"-ontop", 0,
         [](ui_window *x) { EXPECT_TRUE(GetWindowLongW(x->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST); }},
        {"-ontop", 0, [](ui_window *x) { EXPECT_EQ(1, x->ontop); }},
        {"-no-ontop", 0,
         [](ui_window *x) { EXPECT_FALSE(GetWindowLongW(x->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST); }},
        {"-no-case", 1, [](ui_window *x) { EXPECT_EQ(0, x->match_case); }},
        {"", 0, [](ui_window *x) { EXPECT_STREQ("abc", x->search); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        apply(w, c.line);
        c.check(w);
        EXPECT_EQ(c.searches, (int)searches().size());
    }
}

TEST_F(CommandLine, ShowCommandsAndTheMinimizedWindowKeepsItsFocus)
{
    ui_window *w = create_on_fake();
    apply(w, "", SW_SHOWMAXIMIZED);
    EXPECT_TRUE(IsZoomed(w->hwnd));
    apply(w, "", SW_SHOWNORMAL);
    EXPECT_TRUE(IsZoomed(w->hwnd));  // a plain show keeps the window's own state
    apply(w, "-no-maximized", SW_SHOWNORMAL);
    EXPECT_FALSE(IsZoomed(w->hwnd));
    // Focus starts on the list so that a move to the search box can be seen. A search option
    // applied to a window being minimized must not cause one.
    SetFocus(w->list);
    apply(w, "-search x", SW_SHOWMINIMIZED);
    EXPECT_TRUE(IsIconic(w->hwnd));
    EXPECT_EQ(w->list, GetFocus());
    apply(w, "-no-minimized", SW_SHOWNORMAL);
    EXPECT_FALSE(IsIconic(w->hwnd));
    // Bringing the window back moves the focus to the search box, although this line has no search
    // option.
    EXPECT_EQ(w->search_edit, GetFocus());
}

TEST_F(CommandLine, FocusOptionsEachFocusTheirOwnResult)
{
    // Row 1 is the most run, row 2 the last run.
    std::vector<fake_result> rows = fake_rows({"a.txt", "b.txt", "c.txt", "d.txt"});
    // The most run and the last run row differ, so an option that used the wrong field would land
    // on the wrong row.
    rows[1].run_count = 9;
    rows[1].date_run = 100;
    rows[2].run_count = 1;
    rows[2].date_run = 200;
    fake.set_results(rows);
    ui_window *w = create_on_fake();
    struct Case {
        const char *line;
        int32_t focus;  // -1: the focus stays where it was
    };
    const Case cases[] = {
        {"-focus-last-run-result", 2}, {"-focus-most-run-result", 1}, {"-focus-top-result", 0},
        {"-focus-bottom-result", 3},   {"-focus-results", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Starts on a row other than the target, so the option has to move the focus itself: row 3
        // in general, row 0 when the target is row 3. For "-focus-results" the start is 3 and must
        // stay 3.
        int32_t before = c.focus == 3 ? 0 : 3;
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, before);
        apply(w, c.line);
        EXPECT_EQ(c.focus < 0 ? before : c.focus, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
        // Keyboard focus goes to the list in every case, even when the focused row does not
        // change.
        EXPECT_EQ(w->list, GetFocus());
    }
}

TEST_F(CommandLine, HomeSelectAndBookmarks)
{
    ui_window *w = create_on_fake();
    set(home_search, 1);
    // With home_search at 1, "-home" takes its search text from this setting.
    set_text(search, "home text");
    apply(w, "-home");
    EXPECT_STREQ("home text", w->search);

    apply(w, "-select C:\\d\\b.txt");
    EXPECT_EQ(1, result_source_itemref_get(w, UI_ITEMREF_FOCUS));
    // While the results are not loaded the path cannot be matched to a row, so it is kept in
    // pending_select.
    fake.loaded = false;
    apply(w, "-select C:\\d\\c.txt");
    EXPECT_STREQ("C:\\d\\c.txt", w->pending_select);
    fake.loaded = true;

    // The name and the stored search text differ, so the check shows that the bookmark was looked
    // up and its search applied, not its name.
    bookmark_list_add(&bookmark_head, &bookmark_tail, "mark", BOOKMARK_HAS_SEARCH, 0, -1, "", "marked", 0, "",
                      "", 0, "", 0, 0);
    apply(w, "-bookmark mark");
    EXPECT_STREQ("marked", w->search);
}

TEST_F(CommandLine, TheTrayCommandLineGoesToTheMostRecentWindow)
{
    // No window exists yet, so there is none to apply the line to and the result is null.
    EXPECT_EQ(nullptr, ui_apply_tray_show_command_line());
    create_on_fake();
    create_on_fake();
    set_text(tray_show_command_line, "-search tray");
    // The head of the window list is the most recent window. Two windows exist so that the last
    // check can show the other one was left alone.
    ui_window *recent = ui_get_window_list_head();
    EXPECT_EQ(recent, ui_apply_tray_show_command_line());
    EXPECT_STREQ("tray", recent->search);
    EXPECT_TRUE(IsWindowVisible(recent->hwnd));
    // The other window may have no search text at all, so null is compared as an empty string.
    EXPECT_STRNE("tray", recent->next->search ? recent->next->search : "");
}

}  // namespace command_line_test
