// The command dispatcher on a window over the fake result source: what each id does and whether
// it reports handled, read from the window, the fake's calls, the placeholders' record and the
// shell recorder.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "services/bookmarks.h"
#include "services/command_table.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/ui_text.h"
#include "os/os_init.h"
#include "base/utf8_buf.h"
#include "support/common_dialog_recorder.h"
#include "support/harness.h"
#include "support/menu_probe.h"
#include "support/message_box_recorder.h"
#include "search_test_util.h"
#include "support/keyboard_state.h"
#include "support/shell_exec_recorder.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "services/command_ids.h"

namespace command_test {

namespace {

// Runs ui_command against a window whose results come from a fake source with four rows, a.txt to
// d.txt. Tests give it a command id, then compare the returned handled flag with the effect, read
// from the window's fields, the fake's call log or a recorder. Many tests walk a table of rows on
// one window, so a row's starting state is what the row before it left unless the loop resets it.
class Commands : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        // The setting takes effect through this call, so it has to come after the value is set.
        search_history_apply_settings();
        fake.set_results(fake_rows({"a.txt", "b.txt", "c.txt", "d.txt"}));
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        // The bookmark list is global and outlives the window, so a bookmark added by one test
        // would otherwise still be there for the next.
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        search_history_apply_settings();
    }
    // Selects and focuses row 1, which is b.txt as rows count from 0. Both logs are emptied last,
    // so the calls made while setting up are not mistaken for the command's own.
    ui_window *window_with_selection()
    {
        ui_window *w = create_on_fake();
        result_source_select_result(w, 1);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
        take_interim_log();
        fake.clear_log();
        return w;
    }
};

// The first line of the record that names function, without the window pointer; "" when none.
std::string first_call(const std::string &log, const char *function)
{
    std::vector<std::string> calls = noted(log, function);
    // The word "called" stands for a record without arguments, so that a caller can tell it from
    // "", which means that the function was not noted.
    return calls.empty() ? (interim_lines(log, std::string(function) + " ").empty() ? "" : "called")
                         : (calls[0].empty() ? "called" : calls[0]);
}

// ui_command, with the in-place rename ended: the rename runs its own loop until its edit loses the
// focus, which a test window that really holds the focus never does by itself. A quit waiting in
// the queue ends that loop (the name stays as it was) and is taken back afterwards.
int command_ending_rename(ui_window *w, int id)
{
    if (id == CMD_RENAME) PostQuitMessage(0);
    int handled = ui_command(w, command_id(id));
    MSG quit;
    // The filter names WM_QUIT alone, so other waiting messages stay in the queue. A quit left
    // behind would end the next modal loop as soon as it started.
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return handled;
}

}  // namespace

TEST_F(Commands, EachIdActsAndAnswersAsListed)
{
    struct Case {
        const char *what;
        int id;
        // Runs after the loop has restored the default settings and selection, so what it changes
        // holds for this one row.
        std::function<void(Commands &, ui_window *)> prepare;
        int handled;
        const char *function;   // the placeholder that must note a call; null: none checked
        const char *arguments;  // what it noted after the window ("" any)
    };
    auto none = [](Commands &, ui_window *) {};
    auto open_off = [](Commands &t, ui_window *) { t.setting(allow_open, 0); };
    auto paste_off = [](Commands &t, ui_window *) { t.setting(allow_paste, 0); };
    auto verb_set = [](Commands &t, ui_window *) { t.setting_text(custom_verb01, "enqueue"); };
    auto verb_empty = [](Commands &t, ui_window *) { t.setting_text(custom_verb01, ""); };
    auto history_off = [](Commands &t, ui_window *) { t.setting(search_history_enabled, 0); };
    // A length of 1 stands for type-ahead in progress, during which the select focus and toggle
    // focus commands leave the key unhandled.
    auto type_ahead = [](Commands &, ui_window *w) { w->type_ahead_length = 1; };
    // Handled does not mean that something happened. Properties with allow_open off still answers
    // 1, while fitting the name column acts and answers 0. The number ranges differ too: a
    // bookmark id without a bookmark answers 0, but a history id without an entry answers 1.
    const Case cases[] = {
        {"properties", CMD_PROPERTIES, none, 1, nullptr, nullptr},
        {"properties without allow_open", CMD_PROPERTIES, open_off, 1, nullptr, nullptr},
        {"open new", CMD_OPEN_NEW, none, 1, nullptr, nullptr},
        {"run as", CMD_RUN_AS, none, 1, nullptr, nullptr},
        {"default verb", CMD_OPEN_WITH_DEFAULT_VERB, none, 1, nullptr, nullptr},
        {"default verb without allow_open", CMD_OPEN_WITH_DEFAULT_VERB, open_off, 1, nullptr, nullptr},
        {"shortcut needs no allow_open", CMD_CREATE_SHORTCUT, open_off, 1, nullptr, nullptr},
        {"paste", CMD_PASTE, none, 1, nullptr, nullptr},
        {"paste without allow_paste", CMD_PASTE, paste_off, 1, nullptr, nullptr},
        {"custom verb", CMD_CUSTOM_VERB_1, verb_set, 1, nullptr, nullptr},
        {"custom verb empty", CMD_CUSTOM_VERB_1, verb_empty, 0, nullptr, nullptr},
        {"rename: the dialog first", CMD_RENAME, none, 1, nullptr, nullptr},
        {"back without history", CMD_GO_BACK, history_off, 0, nullptr, nullptr},
        {"forward without history", CMD_GO_FORWARD, history_off, 0, nullptr, nullptr},
        {"all history without history", CMD_GO_SHOW_ALL_HISTORY, history_off, 0, nullptr, nullptr},
        {"auto complete without history", CMD_AUTO_COMPLETE_SEARCH, history_off, 0, nullptr, nullptr},
        {"auto complete", CMD_AUTO_COMPLETE_SEARCH, none, 1, nullptr, nullptr},
        {"select focus during type-ahead", CMD_SELECT_FOCUS, type_ahead, 0, nullptr, nullptr},
        {"toggle focus during type-ahead", CMD_TOGGLE_FOCUS_SELECTION, type_ahead, 0, nullptr, nullptr},
        {"toggle focus", CMD_TOGGLE_FOCUS_SELECTION, none, 1, nullptr, nullptr},
        {"invert", CMD_INVERT_SELECTION, none, 1, nullptr, nullptr},
        {"focus highest run count", CMD_FOCUS_HIGHEST_RUN_COUNT_RESULT, none, 1, nullptr, nullptr},
        {"focus last run", CMD_FOCUS_LAST_RUN_RESULT, none, 1, nullptr, nullptr},
        {"focus result list", CMD_FOCUS_RESULT_LIST, none, 1, nullptr, nullptr},
        {"preview focus", CMD_FOCUS_PREVIEW, none, 1, nullptr, nullptr},
        {"name column cannot be hidden", CMD_TOGGLE_NAME_COLUMN, none, 1, nullptr, nullptr},
        {"size a column: acts, not handled", CMD_FIT_NAME_COLUMN, none, 0, nullptr, nullptr},
        {"no such id", 40070, none, 0, nullptr, nullptr},
        {"zero", 0, none, 0, nullptr, nullptr},
        {"above the ranges", CMD_HISTORY_FIRST + CMD_RANGE_SIZE, none, 0, nullptr, nullptr},
        {"bookmark out of range", CMD_BOOKMARK_FIRST, none, 0, nullptr, nullptr},
        {"history entry out of range", CMD_HISTORY_FIRST + 5, none, 1, nullptr, nullptr},
    };
    ui_window *w = window_with_selection();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(allow_open, 1);
        set(allow_paste, 1);
        set(allow_delete, 1);
        set(search_history_enabled, 1);
        set_text(custom_verb01, "");
        // Each row starts from the same state, because earlier commands may have changed the
        // selection, the focus or the type-ahead. The log is emptied after this reset and before
        // prepare.
        w->type_ahead_length = 0;
        result_source_deselect_all(w);
        result_source_select_result(w, 1);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
        take_interim_log();
        c.prepare(*this, w);
        // Kept to show that no command in the table changes the name column's place, not even the
        // one that toggles it and answers handled.
        int column_before = w->column_map[UI_COLUMN_NAME];
        EXPECT_EQ(c.handled, command_ending_rename(w, c.id));
        // The rename edit must be gone when the command returns, or the next row would run with a
        // rename still open.
        EXPECT_EQ(nullptr, w->rename_edit);
        std::string log = take_interim_log();
        if (c.function) {
            std::string call = first_call(log, c.function);
            if (*c.arguments) {
                EXPECT_NE(std::string::npos, call.find(c.arguments)) << call;
            } else {
                EXPECT_FALSE(call.empty());
            }
        }
        EXPECT_EQ(column_before, w->column_map[UI_COLUMN_NAME]);
    }
}

// The selection commands reach the real actions: starts through the shell, the deletion list read
// from the selection, the export's save dialog. The clipboard commands are checked where the
// clipboard may be used.
TEST_F(Commands, SelectionCommandsActOnTheSelection)
{
    ui_window *w = window_with_selection();
    ShellExecRecorder starts;
    // With this shell function missing, Open Path cannot open the folder with the file selected.
    // It starts the folder C:\d itself, and that start is something the recorder can see.
    EntryOverride select_in_folder(os_SHOpenFolderAndSelectItems, nullptr);
    struct Case {
        const char *what;
        int id;
        int8_t allow;
        // The part before the bar is empty in these rows, as Open starts the file without naming a
        // verb.
        const char *started;  // "verb|file" of the one start, null none
        int selection_reads;  // reads of the selection's result indexes (deletion list)
    };
    const Case cases[] = {
        {"open", CMD_OPEN, 1, "|C:\\d\\b.txt", 0},
        {"open without allow_open", CMD_OPEN, 0, nullptr, 0},
        {"open path: the folder without the entry", CMD_OPEN_PATH, 1, "|C:\\d", 0},
        {"delete to the bin", CMD_DELETE, 1, nullptr, 1},
        {"delete permanently", CMD_DELETE_PERMANENTLY, 1, nullptr, 1},
        {"delete without allow_delete", CMD_DELETE_PERMANENTLY, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(allow_open, c.allow);
        set(allow_delete, c.allow);
        // The recorder keeps the starts of earlier rows, so a new one is recognised by the count
        // growing by exactly one.
        size_t before = starts.calls().size();
        fake.clear_log();
        // The answer is 1 even when the setting forbids the action. The missing start or the
        // missing selection read is what shows that nothing was done.
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        if (c.started) {
            ASSERT_EQ(starts.calls().size(), before + 1);
            EXPECT_EQ(starts.calls().back().verb + "|" + starts.calls().back().file, c.started);
        } else {
            EXPECT_EQ(starts.calls().size(), before);
        }
        // An allowed delete reads the selection once to build its list. A forbidden one must stop
        // before that, so it expects no read.
        EXPECT_EQ(fake.calls(26).size(), (size_t)c.selection_reads);
    }

    CommonDialogRecorder dialogs;
    // The save dialog is answered with cancel, so the export ends there; the command still counts
    // as handled.
    dialogs.cancel();
    EXPECT_EQ(1, ui_command(w, command_id(CMD_EXPORT)));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, "Export Result List");

    // Open and close hides the window before it starts anything.
    set(allow_open, 1);
    // Starts as true so that the check below also fails when nothing was started and the callback
    // did not run.
    bool visible_at_start = true;
    // Visibility is sampled during the start itself. Checking after the command could not tell
    // whether the window was hidden before or after it.
    starts.on_execute([&](const RecordedExecute &) { visible_at_start = IsWindowVisible(w->hwnd); });
    EXPECT_EQ(1, ui_command(w, command_id(CMD_OPEN_SELECTION_AND_CLOSE)));
    EXPECT_FALSE(visible_at_start);
    EXPECT_FALSE(IsWindowVisible(w->hwnd));
}

TEST_F(Commands, DialogsAndWindowsOpenFromTheirCommands)
{
    struct Case {
        int id;
        const char *title;  // the dialog's or window's title; null: nothing opens (no history)
        bool modal;
    };
    const Case cases[] = {
        {CMD_ADVANCED_COPY_TO_FOLDER, "Copy To", true},
        {CMD_ADVANCED_MOVE_TO_FOLDER, "Move To", true},
        {CMD_SET_RUN_COUNT, "Set Run Count", true},
        {CMD_GO_SHOW_ALL_HISTORY, "Organize Search History", true},
        {CMD_ADVANCED_SEARCH, "Advanced Search", true},
        {CMD_ADD_TO_FILTERS, "New Filter", true},
        {CMD_ORGANIZE_FILTERS, "Organize Filters", true},
        {CMD_ADD_TO_BOOKMARKS, "New Bookmark", true},
        {CMD_ORGANIZE_BOOKMARKS, "Organize Bookmarks", true},
        {CMD_CONNECT_TO_CTP_SERVER, "Connect To CTP Server", true},
        {CMD_ABOUT, "About Corvenlake", true},
        {CMD_SEARCH_SYNTAX, "Search Syntax - Corvenlake", false},
        {CMD_REGEX_SYNTAX, "Regex Syntax - Corvenlake", false},
        {CMD_COMMAND_LINE_OPTIONS, "Command Line Options - Corvenlake", false},
        {CMD_SHOW_ALL_SEARCH_HISTORY, nullptr, false},
        {CMD_SHOW_SEARCH_HISTORY, nullptr, false},
    };
    ui_window *w = window_with_selection();
    // With an empty history the two commands that show it have nothing to open, which is what
    // their null titles expect.
    search_history_clear();
    SuspendDefaultWatcher own;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Has to exist before the command runs, because a modal dialog keeps ui_command from
        // returning until it is closed. A new one for each row also means that boxes() holds this
        // row's dialogs alone.
        ModalDismisser dialogs(GetCurrentProcessId(), IDCANCEL);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        std::vector<ModalBox> boxes = dialogs.boxes();
        if (c.modal) {
            ASSERT_EQ(1u, boxes.size());
            EXPECT_EQ(c.title, boxes[0].caption);
            continue;
        }
        EXPECT_TRUE(boxes.empty());
        if (!c.title) continue;
        // These windows are not modal: they are still open when the command returns, so they are
        // looked up by title and destroyed before the next row.
        HWND window = find_own_window(nullptr, to_wide(c.title).c_str());
        EXPECT_NE(nullptr, window);
        if (window) DestroyWindow(window);
    }
}

TEST_F(Commands, MatchOptionsSearchOncePerChangeAndRegexLocksTwo)
{
    ui_window *w = create_on_fake();
    struct Case {
        int id;
        int handled;
        int searches;
    };
    // The state carries over from row to row. Setting a value that is already there is handled
    // without a search, while a toggle changes the value and searches. While regex is on, the set
    // forms of whole word and diacritics answer 1 without a search, and their toggles answer 0.
    const Case cases[] = {
        {CMD_SET_MATCH_CASE_ON, 1, 1},
        {CMD_SET_MATCH_CASE_ON, 1, 0},
        {CMD_SET_MATCH_CASE_OFF, 1, 1},
        {CMD_SET_MATCH_CASE_OFF, 1, 0},
        {CMD_SET_MATCH_PATH_ON, 1, 1},
        {CMD_SET_MATCH_PATH_OFF, 1, 1},
        {CMD_MATCH_CASE, 1, 1},
        {CMD_MATCH_CASE, 1, 1},
        {CMD_SET_REGEX_ON, 1, 1},  // regex on: whole word and diacritics locked
        {CMD_SET_MATCH_WHOLE_WORD_ON, 1, 0},
        {CMD_SET_MATCH_DIACRITICS_ON, 1, 0},
        {CMD_MATCH_WHOLE_WORD, 0, 0},
        {CMD_MATCH_DIACRITICS, 0, 0},
        {CMD_SET_REGEX_OFF, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Emptied per row, so the count below belongs to one command.
        fake.clear_log();
        EXPECT_EQ(c.handled, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.searches, (int)searches().size());
    }
    // The two set commands sent under regex must not have been remembered: after regex is switched
    // off, both options are still off.
    EXPECT_EQ(0, w->match_whole_word);
    EXPECT_EQ(0, w->match_diacritics);
    EXPECT_EQ(0, w->match_regex);
}

TEST_F(Commands, SortDirectionCommandsActButAnswerNotHandled)
{
    ui_window *w = create_on_fake();
    // Starts ascending by size, so the first command has a direction to change.
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    EXPECT_EQ(0, ui_command(w, command_id(CMD_SORT_BY_DESCENDING)));
    EXPECT_EQ(0, w->sort_ascending);
    // Asking for descending a second time keeps it, so the command sets a direction and does not
    // flip it.
    EXPECT_EQ(0, ui_command(w, command_id(CMD_SORT_BY_DESCENDING)));
    EXPECT_EQ(0, w->sort_ascending);
    EXPECT_EQ(0, ui_command(w, command_id(CMD_SORT_BY_ASCENDING)));
    EXPECT_EQ(1, w->sort_ascending);
    EXPECT_EQ(UI_COLUMN_SIZE, w->sort_column);
    // The sort ids are looked up, not derived from their digits: Date Accessed is 41311.
    EXPECT_EQ(1, ui_command(w, command_id(CMD_SORT_BY_DATE_ACCESSED)));
    EXPECT_EQ(UI_COLUMN_DATE_ACCESSED, w->sort_column);
}

TEST_F(Commands, FiltersToggleBackToAllFilesOnlyWhereTheyShould)
{
    ui_window *w = create_on_fake();
    // The menu ids are the first filter id plus the filter's place in the list, so the place is
    // looked up. The check below stops the test when there is no such filter, since a negative
    // place would give an id below the range.
    int32_t audio = filter_get_index(filter_find("AUDIO"));
    ASSERT_GE(audio, 0);
    struct Case {
        int id;
        const char *filter_after;
    };
    // The rows run in pairs on one window. The menu id and the toggle form fall back to
    // "Corvenlake" when their filter is already on, while the set form keeps "AUDIO" however often
    // it is sent.
    const Case cases[] = {
        {CMD_FILTER_FIRST + audio, "AUDIO"},       {CMD_FILTER_FIRST + audio, "Corvenlake"},
        {CMD_TOGGLE_FILTER_AUDIO, "AUDIO"},        {CMD_TOGGLE_FILTER_AUDIO, "Corvenlake"},
        {CMD_SET_FILTER_AUDIO, "AUDIO"},           {CMD_SET_FILTER_AUDIO, "AUDIO"},
        {CMD_SET_FILTER_EVERYTHING, "Corvenlake"}, {CMD_TOGGLE_FILTER_VIDEO, "VIDEO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_STREQ(c.filter_after, w->filter_name);
    }
    // The last id of the range has no filter behind it. It still answers handled, and the filter
    // from the last row stays.
    EXPECT_EQ(1, ui_command(w, command_id(CMD_FILTER_FIRST + CMD_RANGE_SIZE - 1)));
    EXPECT_STREQ("VIDEO", w->filter_name);
}

TEST_F(Commands, BookmarksAndHistoryEntriesByNumber)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "marked", BOOKMARK_HAS_SEARCH, 0, -1, "", "marked text",
                      0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    EXPECT_EQ(1, ui_command(w, command_id(CMD_BOOKMARK_FIRST)));
    EXPECT_STREQ("marked text", w->search);
    // One bookmark was added, so the second id has nothing to open and answers not handled.
    EXPECT_EQ(0, ui_command(w, command_id(CMD_BOOKMARK_FIRST + 1)));

    commit(w, "first");
    commit(w, "second");
    commit(w, "third");
    // Entries count from the newest: third is 0, second is 1 and first is 2. Recalling an entry
    // does not move it to the front, since entry 0 is still "third" afterwards.
    EXPECT_EQ(1, ui_command(w, command_id(CMD_HISTORY_FIRST + 2)));
    EXPECT_STREQ("first", w->search);
    EXPECT_EQ(1, ui_command(w, command_id(CMD_HISTORY_FIRST)));
    EXPECT_STREQ("third", w->search);
    // A number beyond the stored entries is handled but leaves the search text as it was.
    EXPECT_EQ(1, ui_command(w, command_id(CMD_HISTORY_FIRST + CMD_RANGE_SIZE - 1)));
    EXPECT_STREQ("third", w->search);
}

TEST_F(Commands, OnTopModesAndWhileSearchingFollowsTheText)
{
    ui_window *w = create_on_fake();
    // Reads the style of the real window and not w->ontop, because the two may differ: mode 2 with
    // an empty search is not on top.
    auto topmost = [&] { return (GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    struct Case {
        int id;
        int mode_after;
        bool topmost_after;
    };
    // Choosing the mode that is already on goes back to 0, which is why each id comes twice. In
    // the first pair, 0 turns into 1 and then into 0 again.
    const Case cases[] = {
        {CMD_ON_TOP_NEVER, 1, true},  // "Never" on a window that never is on top puts it on top
        {CMD_ON_TOP_NEVER, 0, false},
        {CMD_ON_TOP_ALWAYS, 1, true},
        {CMD_ON_TOP_ALWAYS, 0, false},
        {CMD_ON_TOP_WHILE_SEARCHING, 2, false},
        {CMD_ON_TOP_WHILE_SEARCHING, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.mode_after, w->ontop);
        EXPECT_EQ(c.topmost_after, topmost());
    }
    // With text already in the search, choosing the mode puts the window on top at once, without
    // waiting for the next change.
    ui_set_search_text(w, "x", 1, 0);
    EXPECT_EQ(1, ui_command(w, command_id(CMD_ON_TOP_WHILE_SEARCHING)));
    EXPECT_TRUE(topmost());
    SetWindowTextW(w->search_edit, L"");
    // Reads the emptied edit directly, so the check does not depend on a change notification or on
    // a timer.
    ui_read_search_edit(w);
    EXPECT_FALSE(topmost());
}

TEST_F(Commands, ZoomIsClampedAndResetRespectsTheBounds)
{
    ui_window *w = create_on_fake();
    struct Case {
        int min_zoom_value, max_zoom_value, start, id, after;
    };
    // Reset aims at 0 and is then held within the bounds: from 5 it gives 0 in -6 to 27, but 2 in
    // 2 to 27 and -1 in -6 to -1. Zooming past a bound stays on it, so 27 stays 27.
    const Case cases[] = {
        {-6, 27, 0, CMD_ZOOM_IN, 1},      {-6, 27, 27, CMD_ZOOM_IN, 27},  {-6, 27, 0, CMD_ZOOM_OUT, -1},
        {-6, 27, -6, CMD_ZOOM_OUT, -6},   {-6, 27, 5, CMD_ZOOM_RESET, 0}, {2, 27, 5, CMD_ZOOM_RESET, 2},
        {-6, -1, -3, CMD_ZOOM_RESET, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " from " << c.start);
        set(min_zoom, c.min_zoom_value);
        set(max_zoom, c.max_zoom_value);
        // Written straight into the window, so each row starts from its own zoom and not from the
        // result of the row before.
        w->zoom = c.start;
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.after, w->zoom);
    }
}

TEST_F(Commands, FullScreenTakesTheMonitorAndGivesTheWindowBack)
{
    ui_window *w = create_on_fake();
    // The rectangle is kept to compare after full screen ends; the window must come back to
    // exactly this place and size.
    RECT before;
    GetWindowRect(w->hwnd, &before);
    EXPECT_EQ(1, ui_command(w, command_id(CMD_FULLSCREEN)));
    EXPECT_TRUE(w->fullscreen);
    RECT r;
    GetWindowRect(w->hwnd, &r);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), r.right);
    // The menu is taken off the window but not given up: w->menu still holds it, and the check
    // after Escape expects that same handle back on the window.
    EXPECT_EQ(nullptr, GetMenu(w->hwnd));
    EXPECT_EQ(0, GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));

    // Escape with nothing else to cancel leaves full screen.
    EXPECT_EQ(1, ui_handle_escape(w));
    EXPECT_FALSE(w->fullscreen);
    GetWindowRect(w->hwnd, &r);
    EXPECT_TRUE(EqualRect(&before, &r));
    EXPECT_EQ(w->menu, GetMenu(w->hwnd));
    EXPECT_EQ(WS_CAPTION | WS_THICKFRAME, GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    // Full screen was the last thing to cancel, so a second Escape finds nothing to do and answers
    // 0.
    EXPECT_EQ(0, ui_handle_escape(w));

    // A maximized window is maximized again when it leaves.
    ShowWindow(w->hwnd, SW_SHOWMAXIMIZED);
    ui_command(w, command_id(CMD_FULLSCREEN));
    EXPECT_TRUE(w->fullscreen);
    ui_command(w, command_id(CMD_FULLSCREEN));
    EXPECT_TRUE(IsZoomed(w->hwnd));
}

TEST_F(Commands, WebPagesGoToTheShell)
{
    ui_window *w = create_on_fake();
    ShellExecRecorder shell;
    EXPECT_EQ(1, ui_command(w, command_id(CMD_WEBSITE)));
    EXPECT_EQ(1, ui_command(w, command_id(CMD_DONATE)));
    ASSERT_EQ(2u, shell.calls().size());
    // The addresses come from the program's own texts, so both sides use the same lookup and the
    // test holds whichever address the text contains. The order of the calls follows the two
    // commands above.
    EXPECT_EQ(ui_text(611), shell.calls()[0].file);
    EXPECT_EQ(ui_text(1521), shell.calls()[1].file);
}

TEST_F(Commands, NewWindowInheritsOnlyWithTheSetting)
{
    for (int inherit : {0, 1}) {
        SCOPED_TRACE(inherit);
        // Closes the window of the previous pass, so that the list holds just the windows made in
        // this one.
        ui_destroy_all();
        set(new_inherit, inherit);
        set(home_search, 0);
        ui_window *w = create_on_fake();
        ui_set_search_text(w, "inherited", 1, 0);
        EXPECT_EQ(1, ui_command(w, command_id(CMD_NEW_SEARCH_WINDOW)));
        // A new window goes to the head of the list. If the command made none, the head would
        // still be w, and the check below stops the test before it reads the wrong window.
        ui_window *made = ui_get_window_list_head();
        ASSERT_NE(w, made);
        // A window without a search may hold a null pointer, which counts here as empty text.
        EXPECT_STREQ(inherit ? "inherited" : "", made->search ? made->search : "");
        EXPECT_TRUE(IsWindowVisible(made->hwnd));
    }
}

TEST_F(Commands, ReadExtendedInformationAsksForTheShownColumns)
{
    ui_window *w = window_with_selection();
    EXPECT_EQ(1, ui_command(w, command_id(CMD_READ_EXTENDED_INFORMATION)));
    std::vector<fake_call> calls = fake.calls(31);
    ASSERT_EQ(1u, calls.size());
    RECT r;
    GetWindowRect(w->hwnd, &r);
    ASSERT_EQ(3u, calls[0].args.size());
    // The second and third arguments are the middle of the window on the screen: edges at 100 and
    // 500 would give 300.
    EXPECT_EQ((r.left + r.right) / 2, calls[0].args[1]);
    EXPECT_EQ((r.top + r.bottom) / 2, calls[0].args[2]);
}

TEST_F(Commands, EveryRowOfTheCommandTableIsRun)
{
    // Ids that answer not handled by design in this state, and ids that would leave the test's
    // window or process (they have rows of their own above or in a child).
    const int not_handled[] = {
        CMD_SORT_BY_ASCENDING, CMD_SORT_BY_DESCENDING, CMD_RESCAN_ALL_NOW, CMD_FORCE_REBUILD,
        CMD_CUSTOM_VERB_1,     CMD_CUSTOM_VERB_2,      CMD_CUSTOM_VERB_3,  CMD_CUSTOM_VERB_4,
        CMD_CUSTOM_VERB_5,     CMD_CUSTOM_VERB_6,      CMD_CUSTOM_VERB_7,  CMD_CUSTOM_VERB_8,
        CMD_CUSTOM_VERB_9,     CMD_CUSTOM_VERB_10,     CMD_CUSTOM_VERB_11, CMD_CUSTOM_VERB_12};
    // An id listed here is left out before its expected answer is looked up, so this list takes
    // precedence over the one above.
    const int skipped[] = {CMD_CLOSE,
                           CMD_EXIT,
                           CMD_NEW_SEARCH_WINDOW,
                           CMD_OPTIONS,
                           CMD_FILE_LIST_EDITOR,
                           CMD_CONSOLE,
                           CMD_HELP,
                           CMD_WEBSITE,
                           CMD_DONATE,
                           CMD_CHECK_FOR_UPDATES,
                           CMD_FORCE_REBUILD,
                           CMD_RESCAN_ALL_NOW,
                           CMD_COPY_TO_FOLDER,
                           CMD_MOVE_TO_FOLDER,
                           CMD_OPEN_FILE_LIST};
    ShellExecRecorder shell;
    ui_window *w = window_with_selection();
    // With an empty verb the first custom verb command answers not handled, as the list above
    // expects.
    set_text(custom_verb01, "");
    // The dialogs the commands open are answered as they come.
    SuspendDefaultWatcher own;
    ModalDismisser dialogs(GetCurrentProcessId(), IDCANCEL);
    MenuProbe menus;  // closes each menu a command shows
    // The loop goes through the table itself, so a command added there is run without a change
    // here. It is expected to answer handled unless it is put into one of the two lists.
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        int id = command_table[i].id;
        if (std::find(std::begin(skipped), std::end(skipped), id) != std::end(skipped)) continue;
        SCOPED_TRACE(id);
        // A command earlier in the table may have moved the focus to the edit or the preview.
        // Putting it back gives the next one a focused list; in full screen the focus is left
        // where it is.
        if (!w->fullscreen && GetFocus() != w->list) SetFocus(w->list);
        int expected =
            std::find(std::begin(not_handled), std::end(not_handled), id) != std::end(not_handled) ? 0 : 1;
        // Goes through the helper because the table may contain the rename, whose own loop would
        // otherwise wait for the focus to leave its edit.
        EXPECT_EQ(expected, command_ending_rename(w, id));
        take_interim_log();
    }
}

TEST_F(Commands, CopyAndMoveToFolderUseTheChosenFolder)
{
    TempDir source, target, moved;
    write_file(source.file("one.txt"), "1");
    write_file(source.file("two.txt"), "2");
    std::vector<fake_result> rows = fake_rows({"one.txt", "two.txt"});
    // The rows must point at the real folder, since these commands copy and move files on disk.
    for (fake_result &row : rows) row.path = source.path();
    fake.set_results(rows);
    ui_window *w = create_on_fake();
    result_source_select_result(w, 0);
    result_source_select_result(w, 1);
    auto exists = [](const std::string &path) {
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    };

    CommonDialogRecorder dialogs;
    // Cancelled, and not allowed: nothing is copied.
    dialogs.cancel();
    EXPECT_EQ(1, ui_command(w, command_id(CMD_COPY_TO_FOLDER)));
    set(allow_copy, 0);
    EXPECT_EQ(1, ui_command(w, command_id(CMD_COPY_TO_FOLDER)));
    EXPECT_FALSE(exists(target.file("one.txt")));
    // One dialog for two commands: the cancelled copy showed it, and the one without allow_copy
    // stopped before asking for a folder.
    EXPECT_EQ(1u, dialogs.calls().size());
    set(allow_copy, 1);

    // A folder ending in '\' gets no second one; the next browse starts at the folder chosen.
    dialogs.choose_path(target.path() + "\\").choose_path(moved.path());
    EXPECT_EQ(1, ui_command(w, command_id(CMD_COPY_TO_FOLDER)));
    EXPECT_TRUE(exists(target.file("one.txt")));
    EXPECT_TRUE(exists(target.file("two.txt")));
    // A copy leaves its source in place, and the move below needs these files to be there.
    EXPECT_TRUE(exists(source.file("one.txt")));
    EXPECT_EQ(1, ui_command(w, command_id(CMD_MOVE_TO_FOLDER)));
    EXPECT_TRUE(exists(moved.file("one.txt")));
    // The move takes the files out of the source folder. The earlier copies in target have no part
    // in it.
    EXPECT_FALSE(exists(source.file("two.txt")));
    // Three dialogs in all: the cancelled copy, the copy and the move. The forbidden copy added
    // none, so the copy is at index 1 and the move at index 2.
    ASSERT_EQ(3u, dialogs.calls().size());
    EXPECT_EQ("Copy To", dialogs.calls()[1].title);
    EXPECT_EQ("Move To", dialogs.calls()[2].title);
    // The move starts browsing at the folder chosen for the copy, and the trailing backslash is
    // kept as it was chosen.
    EXPECT_EQ(target.path() + "\\", dialogs.calls()[2].initial);
    EXPECT_EQ(w->hwnd, dialogs.calls()[2].owner);
}

TEST_F(Commands, MoveAndCopyToFolderCheckWhereEachItemGoesAndTellWhatTheyLeft)
{
    // One selected row in src2 ("PLAIN") goes to the chosen folder, where dst\old.txt holds "OLD".
    struct Case {
        const char *what;
        int id;
        const char *name;
        const char *folder;  // under the temp folder, or after '=' as it stands
        int answer;          // to the one box
        UINT buttons;
        std::string text;                // the box's text begins so ("<src>" and "<dst>" replaced)
        std::vector<std::string> after;  // "path=content" under the temp folder; "path=" when absent
    };
    // The three bytes are a right arrow in UTF-8. The space after them also ends the last hex
    // escape.
    const std::string arrow = "\n    \xE2\x86\x92 ";
    // Contents tell the outcomes apart: "PLAIN" is the selected file and "OLD" the one in the way.
    // After No both are where they were; after Yes the target reads "PLAIN" and the source is
    // gone. The refused rows check that the source still has its bytes.
    const Case cases[] = {
        {"a move onto an existing name asks; No keeps both",
         CMD_MOVE_TO_FOLDER,
         "old.txt",
         "dst",
         IDNO,
         MB_YESNOCANCEL,
         "Files or folders already stand at these new names (1):\n\n<dst>\n",
         {"dst\\old.txt=OLD", "src2\\old.txt=PLAIN"}},
        {"a move onto an existing name asks; Yes replaces it",
         CMD_MOVE_TO_FOLDER,
         "old.txt",
         "dst",
         IDYES,
         MB_YESNOCANCEL,
         "Files or folders already stand at these new names (1):\n\n<dst>\n",
         {"dst\\old.txt=PLAIN", "src2\\old.txt="}},
        {"a move of a name ending in a dot is refused",
         CMD_MOVE_TO_FOLDER,
         "dot.",
         "dst",
         IDOK,
         MB_OK,
         "Error 123: These new names end in a dot or a space, which Windows drops from a name:\n\n<dst>\n",
         {"src2\\dot.=PLAIN", "dst\\dot.="}},
        {"a copy of a name ending in a space is refused",
         CMD_COPY_TO_FOLDER,
         "space ",
         "dst",
         IDOK,
         MB_OK,
         "Error 123: These new names end in a dot or a space, which Windows drops from a name:\n\n<dst>\n",
         {"src2\\space =PLAIN", "dst\\space ="}},
        {"a copy into its own folder is refused",
         CMD_COPY_TO_FOLDER,
         "old.txt",
         "src2",
         IDOK,
         MB_OK,
         "A file or folder cannot be copied onto itself, whatever the letter case of its new name:\n\n<src>" +
             arrow + "<dst>\n",
         {"src2\\old.txt=PLAIN"}},
        {"a move into a folder that cannot be made says so",
         CMD_MOVE_TO_FOLDER,
         "old.txt",
         "=Q:\\nowhere",
         IDOK,
         MB_OK,
         // Wine names a drive that does not exist with error 2.
         "Error 2: The folders of these new paths could not be made:\n\n<src>" + arrow + "<dst>\n",
         {"src2\\old.txt=PLAIN", "dst\\old.txt=OLD"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each row, because a row may move or replace the files it starts with.
        TempDir root;
        CreateDirectoryW(to_wide(root.file("src2")).c_str(), nullptr);
        CreateDirectoryW(to_wide(root.file("dst")).c_str(), nullptr);
        // The long-path prefix makes the names that end in '.' or ' ' as they are.
        auto raw = [&](const std::string &path) { return "\\\\?\\" + root.file(path); };
        ASSERT_TRUE(write_file(raw("src2\\" + std::string(c.name)), "PLAIN"));
        // This file is in the way when the selected name is old.txt and the chosen folder is dst;
        // for the other names it does not clash.
        ASSERT_TRUE(write_file(raw("dst\\old.txt"), "OLD"));
        std::vector<fake_result> rows = fake_rows({c.name});
        rows[0].path = root.file("src2");
        fake.set_results(rows);
        ui_window *w = create_on_fake();
        result_source_select_result(w, 0);
        // The equals sign marks a path taken as it stands, so "=Q:\nowhere" becomes Q:\nowhere,
        // while "dst" becomes a folder under this row's root.
        std::string folder = c.folder[0] == '=' ? std::string(c.folder + 1) : root.file(c.folder);
        CommonDialogRecorder dialogs;
        dialogs.choose_path(folder);
        MessageBoxRecorder boxes(c.answer);
        // As the Edit menu's item sends it.
        SendMessageW(w->hwnd, WM_COMMAND, MAKEWPARAM(command_id(c.id), 0), 0);
        std::string text = c.text;
        // Each mark is replaced until none is left. This comes to an end because a Windows path
        // cannot contain '<', so an inserted path never brings in a new mark.
        for (auto [mark, path] :
             {std::pair<std::string, std::string>{"<src>", root.file("src2\\" + std::string(c.name))},
              {"<dst>", folder + "\\" + c.name}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), path);
        for (const std::string &entry : c.after) {
            // Splits "path=content" at the first equals sign. In "src2\old.txt=" nothing follows
            // it, so the file is expected to be absent.
            size_t eq = entry.find('=');
            std::string bytes;
            // Read through the long-path prefix too. Without it Windows would drop the final dot
            // or space and look for a different name.
            bool present = read_file(raw(entry.substr(0, eq)), &bytes);
            EXPECT_EQ(entry.substr(eq + 1), present ? bytes : "") << entry;
            EXPECT_EQ(eq + 1 < entry.size(), present) << entry;
        }
        EXPECT_EQ(1u, boxes.boxes().size());
        // The failed count is already reported; skipping the rest avoids reading a box that is not
        // there.
        if (boxes.boxes().empty()) continue;
        EXPECT_EQ(c.id == CMD_MOVE_TO_FOLDER ? "Move To" : "Copy To", boxes.boxes()[0].caption);
        // The mask keeps the button set and drops the icon and other flags, which this test leaves
        // open.
        EXPECT_EQ(c.buttons, boxes.boxes()[0].flags & MB_TYPEMASK);
        // Position 0 means that the box begins with the expected text; what follows it is not
        // checked.
        EXPECT_EQ(0u, boxes.boxes()[0].text.find(text)) << boxes.boxes()[0].text;
    }
}

}  // namespace command_test
