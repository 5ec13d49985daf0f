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

namespace command_test {

namespace {

class Commands : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        set(search_history_enabled, 1);
        search_history_apply_settings();
        fake.set_results(fake_rows({"a.txt", "b.txt", "c.txt", "d.txt"}));
    }
    void TearDown() override
    {
        SearchFixture::TearDown();
        bookmark_list_free(&bookmark_head, &bookmark_tail);
        search_history_apply_settings();
    }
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
    return calls.empty() ? (interim_lines(log, std::string(function) + " ").empty() ? "" : "called")
                         : (calls[0].empty() ? "called" : calls[0]);
}

// ui_command, with the in-place rename ended: the rename runs its own loop until its edit loses the
// focus, which a test window that really holds the focus never does by itself. A quit waiting in
// the queue ends that loop (the name stays as it was) and is taken back afterwards.
int command_ending_rename(ui_window *w, int id)
{
    if (id == 41006) PostQuitMessage(0);
    int handled = ui_command(w, command_id(id));
    MSG quit;
    PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return handled;
}

}  // namespace

TEST_F(Commands, EachIdActsAndAnswersAsListed)
{
    struct Case {
        const char *what;
        int id;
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
    auto type_ahead = [](Commands &, ui_window *w) { w->type_ahead_length = 1; };
    const Case cases[] = {
        {"properties", 41009, none, 1, nullptr, nullptr},
        {"properties without allow_open", 41009, open_off, 1, nullptr, nullptr},
        {"open new", 41048, none, 1, nullptr, nullptr},
        {"run as", 41055, none, 1, nullptr, nullptr},
        {"default verb", 41056, none, 1, nullptr, nullptr},
        {"default verb without allow_open", 41056, open_off, 1, nullptr, nullptr},
        {"shortcut needs no allow_open", 41065, open_off, 1, nullptr, nullptr},
        {"paste", 40022, none, 1, nullptr, nullptr},
        {"paste without allow_paste", 40022, paste_off, 1, nullptr, nullptr},
        {"custom verb", 41500, verb_set, 1, nullptr, nullptr},
        {"custom verb empty", 41500, verb_empty, 0, nullptr, nullptr},
        {"rename: the dialog first", 41006, none, 1, nullptr, nullptr},
        {"back without history", 40040, history_off, 0, nullptr, nullptr},
        {"forward without history", 40041, history_off, 0, nullptr, nullptr},
        {"all history without history", 40056, history_off, 0, nullptr, nullptr},
        {"auto complete without history", 42020, history_off, 0, nullptr, nullptr},
        {"auto complete", 42020, none, 1, nullptr, nullptr},
        {"select focus during type-ahead", 41040, type_ahead, 0, nullptr, nullptr},
        {"toggle focus during type-ahead", 41041, type_ahead, 0, nullptr, nullptr},
        {"toggle focus", 41041, none, 1, nullptr, nullptr},
        {"invert", 40029, none, 1, nullptr, nullptr},
        {"focus highest run count", 41074, none, 1, nullptr, nullptr},
        {"focus last run", 41075, none, 1, nullptr, nullptr},
        {"focus result list", 41010, none, 1, nullptr, nullptr},
        {"preview focus", 42030, none, 1, nullptr, nullptr},
        {"name column cannot be hidden", 41400, none, 1, nullptr, nullptr},
        {"size a column: acts, not handled", 41600, none, 0, nullptr, nullptr},
        {"no such id", 40070, none, 0, nullptr, nullptr},
        {"zero", 0, none, 0, nullptr, nullptr},
        {"above the ranges", 47000, none, 0, nullptr, nullptr},
        {"bookmark out of range", 44000, none, 0, nullptr, nullptr},
        {"history entry out of range", 46005, none, 1, nullptr, nullptr},
    };
    ui_window *w = window_with_selection();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(allow_open, 1);
        set(allow_paste, 1);
        set(allow_delete, 1);
        set(search_history_enabled, 1);
        set_text(custom_verb01, "");
        w->type_ahead_length = 0;
        result_source_deselect_all(w);
        result_source_select_result(w, 1);
        result_source_itemref_set(w, UI_ITEMREF_FOCUS, 1);
        take_interim_log();
        c.prepare(*this, w);
        int column_before = w->column_map[UI_COLUMN_NAME];
        EXPECT_EQ(c.handled, command_ending_rename(w, c.id));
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
    EntryOverride select_in_folder(os_SHOpenFolderAndSelectItems, nullptr);
    struct Case {
        const char *what;
        int id;
        int8_t allow;
        const char *started;  // "verb|file" of the one start, null none
        int selection_reads;  // reads of the selection's result indexes (deletion list)
    };
    const Case cases[] = {
        {"open", 41000, 1, "|C:\\d\\b.txt", 0},
        {"open without allow_open", 41000, 0, nullptr, 0},
        {"open path: the folder without the entry", 41003, 1, "|C:\\d", 0},
        {"delete to the bin", 41004, 1, nullptr, 1},
        {"delete permanently", 41005, 1, nullptr, 1},
        {"delete without allow_delete", 41005, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set(allow_open, c.allow);
        set(allow_delete, c.allow);
        size_t before = starts.calls().size();
        fake.clear_log();
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        if (c.started) {
            ASSERT_EQ(starts.calls().size(), before + 1);
            EXPECT_EQ(starts.calls().back().verb + "|" + starts.calls().back().file, c.started);
        } else {
            EXPECT_EQ(starts.calls().size(), before);
        }
        EXPECT_EQ(fake.calls(26).size(), (size_t)c.selection_reads);
    }

    CommonDialogRecorder dialogs;
    dialogs.cancel();
    EXPECT_EQ(1, ui_command(w, command_id(40012)));
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].title, "Export Result List");

    // Open and close hides the window before it starts anything.
    set(allow_open, 1);
    bool visible_at_start = true;
    starts.on_execute([&](const RecordedExecute &) { visible_at_start = IsWindowVisible(w->hwnd); });
    EXPECT_EQ(1, ui_command(w, command_id(41057)));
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
        {40094, "Copy To", true},
        {40095, "Move To", true},
        {41068, "Set Run Count", true},
        {40056, "Organize Search History", true},
        {40069, "Advanced Search", true},
        {40067, "New Filter", true},
        {40068, "Organize Filters", true},
        {40090, "New Bookmark", true},
        {40091, "Organize Bookmarks", true},
        {40072, "Connect To CTP Server", true},
        {40083, "About Corvenlake", true},
        {40084, "Search Syntax - Corvenlake", false},
        {40086, "Regex Syntax - Corvenlake", false},
        {40085, "Command Line Options - Corvenlake", false},
        {42022, nullptr, false},
        {42021, nullptr, false},
    };
    ui_window *w = window_with_selection();
    search_history_clear();
    SuspendDefaultWatcher own;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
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
    const Case cases[] = {
        {40106, 1, 1}, {40106, 1, 0}, {40111, 1, 1}, {40111, 1, 0}, {40108, 1, 1},
        {40113, 1, 1}, {40060, 1, 1}, {40060, 1, 1}, {40109, 1, 1},  // regex on: whole word and diacritics locked
        {40107, 1, 0}, {40110, 1, 0}, {40061, 0, 0}, {40066, 0, 0}, {40114, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        fake.clear_log();
        EXPECT_EQ(c.handled, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.searches, (int)searches().size());
    }
    EXPECT_EQ(0, w->match_whole_word);
    EXPECT_EQ(0, w->match_diacritics);
    EXPECT_EQ(0, w->match_regex);
}

TEST_F(Commands, SortDirectionCommandsActButAnswerNotHandled)
{
    ui_window *w = create_on_fake();
    listview_set_sort(w, UI_COLUMN_SIZE, 1, 0);
    EXPECT_EQ(0, ui_command(w, command_id(40038)));
    EXPECT_EQ(0, w->sort_ascending);
    EXPECT_EQ(0, ui_command(w, command_id(40038)));
    EXPECT_EQ(0, w->sort_ascending);
    EXPECT_EQ(0, ui_command(w, command_id(40037)));
    EXPECT_EQ(1, w->sort_ascending);
    EXPECT_EQ(UI_COLUMN_SIZE, w->sort_column);
    // The sort ids are looked up, not derived from their digits: Date Accessed is 41311.
    EXPECT_EQ(1, ui_command(w, command_id(41311)));
    EXPECT_EQ(UI_COLUMN_DATE_ACCESSED, w->sort_column);
}

TEST_F(Commands, FiltersToggleBackToAllFilesOnlyWhereTheyShould)
{
    ui_window *w = create_on_fake();
    int32_t audio = filter_get_index(filter_find("AUDIO"));
    ASSERT_GE(audio, 0);
    struct Case {
        int id;
        const char *filter_after;
    };
    const Case cases[] = {
        {45000 + audio, "AUDIO"}, {45000 + audio, "Corvenlake"},
        {40117, "AUDIO"},         {40117, "Corvenlake"},
        {40124, "AUDIO"},         {40124, "AUDIO"},
        {40116, "Corvenlake"},    {40123, "VIDEO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_STREQ(c.filter_after, w->filter_name);
    }
    EXPECT_EQ(1, ui_command(w, command_id(45999)));
    EXPECT_STREQ("VIDEO", w->filter_name);
}

TEST_F(Commands, BookmarksAndHistoryEntriesByNumber)
{
    bookmark_list_add(&bookmark_head, &bookmark_tail, "marked", BOOKMARK_HAS_SEARCH, 0, -1, "", "marked text",
                      0, "", "", 0, "", 0, 0);
    ui_window *w = create_on_fake();
    EXPECT_EQ(1, ui_command(w, command_id(44000)));
    EXPECT_STREQ("marked text", w->search);
    EXPECT_EQ(0, ui_command(w, command_id(44001)));

    commit(w, "first");
    commit(w, "second");
    commit(w, "third");
    EXPECT_EQ(1, ui_command(w, command_id(46002)));
    EXPECT_STREQ("first", w->search);
    EXPECT_EQ(1, ui_command(w, command_id(46000)));
    EXPECT_STREQ("third", w->search);
    EXPECT_EQ(1, ui_command(w, command_id(46999)));
    EXPECT_STREQ("third", w->search);
}

TEST_F(Commands, OnTopModesAndWhileSearchingFollowsTheText)
{
    ui_window *w = create_on_fake();
    auto topmost = [&] { return (GetWindowLongW(w->hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
    struct Case {
        int id;
        int mode_after;
        bool topmost_after;
    };
    const Case cases[] = {
        {40042, 1, true},  // "Never" on a window that never is on top puts it on top
        {40042, 0, false}, {40043, 1, true}, {40043, 0, false}, {40048, 2, false}, {40048, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.mode_after, w->ontop);
        EXPECT_EQ(c.topmost_after, topmost());
    }
    ui_set_search_text(w, "x", 1, 0);
    EXPECT_EQ(1, ui_command(w, command_id(40048)));
    EXPECT_TRUE(topmost());
    SetWindowTextW(w->search_edit, L"");
    ui_read_search_edit(w);
    EXPECT_FALSE(topmost());
}

TEST_F(Commands, ZoomIsClampedAndResetRespectsTheBounds)
{
    ui_window *w = create_on_fake();
    struct Case {
        int min_zoom_value, max_zoom_value, start, id, after;
    };
    const Case cases[] = {
        {-6, 27, 0, 40030, 1}, {-6, 27, 27, 40030, 27}, {-6, 27, 0, 40031, -1},  {-6, 27, -6, 40031, -6},
        {-6, 27, 5, 40032, 0}, {2, 27, 5, 40032, 2},    {-6, -1, -3, 40032, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " from " << c.start);
        set(min_zoom, c.min_zoom_value);
        set(max_zoom, c.max_zoom_value);
        w->zoom = c.start;
        EXPECT_EQ(1, ui_command(w, command_id(c.id)));
        EXPECT_EQ(c.after, w->zoom);
    }
}

TEST_F(Commands, FullScreenTakesTheMonitorAndGivesTheWindowBack)
{
    ui_window *w = create_on_fake();
    RECT before;
    GetWindowRect(w->hwnd, &before);
    EXPECT_EQ(1, ui_command(w, command_id(40034)));
    EXPECT_TRUE(w->fullscreen);
    RECT r;
    GetWindowRect(w->hwnd, &r);
    EXPECT_EQ(0, r.left);
    EXPECT_EQ(0, r.top);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), r.right);
    EXPECT_EQ(nullptr, GetMenu(w->hwnd));
    EXPECT_EQ(0, GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));

    // Escape with nothing else to cancel leaves full screen.
    EXPECT_EQ(1, ui_handle_escape(w));
    EXPECT_FALSE(w->fullscreen);
    GetWindowRect(w->hwnd, &r);
    EXPECT_TRUE(EqualRect(&before, &r));
    EXPECT_EQ(w->menu, GetMenu(w->hwnd));
    EXPECT_EQ(WS_CAPTION | WS_THICKFRAME, GetWindowLongW(w->hwnd, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));
    EXPECT_EQ(0, ui_handle_escape(w));

    // A maximized window is maximized again when it leaves.
    ShowWindow(w->hwnd, SW_SHOWMAXIMIZED);
    ui_command(w, command_id(40034));
    EXPECT_TRUE(w->fullscreen);
    ui_command(w, command_id(40034));
    EXPECT_TRUE(IsZoomed(w->hwnd));
}

TEST_F(Commands, WebPagesGoToTheShell)
{
    ui_window *w = create_on_fake();
    ShellExecRecorder shell;
    EXPECT_EQ(1, ui_command(w, command_id(40081)));
    EXPECT_EQ(1, ui_command(w, command_id(40087)));
    ASSERT_EQ(2u, shell.calls().size());
    EXPECT_EQ(ui_text(611), shell.calls()[0].file);
    EXPECT_EQ(ui_text(1521), shell.calls()[1].file);
}

TEST_F(Commands, NewWindowInheritsOnlyWithTheSetting)
{
    for (int inherit : {0, 1}) {
        SCOPED_TRACE(inherit);
        ui_destroy_all();
        set(new_inherit, inherit);
        set(home_search, 0);
        ui_window *w = create_on_fake();
        ui_set_search_text(w, "inherited", 1, 0);
        EXPECT_EQ(1, ui_command(w, command_id(40010)));
        ui_window *made = ui_get_window_list_head();
        ASSERT_NE(w, made);
        EXPECT_STREQ(inherit ? "inherited" : "", made->search ? made->search : "");
        EXPECT_TRUE(IsWindowVisible(made->hwnd));
    }
}

TEST_F(Commands, ReadExtendedInformationAsksForTheShownColumns)
{
    ui_window *w = window_with_selection();
    EXPECT_EQ(1, ui_command(w, command_id(41064)));
    std::vector<fake_call> calls = fake.calls(31);
    ASSERT_EQ(1u, calls.size());
    RECT r;
    GetWindowRect(w->hwnd, &r);
    ASSERT_EQ(3u, calls[0].args.size());
    EXPECT_EQ((r.left + r.right) / 2, calls[0].args[1]);
    EXPECT_EQ((r.top + r.bottom) / 2, calls[0].args[2]);
}

TEST_F(Commands, EveryRowOfTheCommandTableIsRun)
{
    // Ids that answer not handled by design in this state, and ids that would leave the test's
    // window or process (they have rows of their own above or in a child).
    const int not_handled[] = {40037, 40038, 41800, 41801, 41500, 41501, 41502, 41503,
                               41504, 41505, 41506, 41507, 41508, 41509, 41510, 41511};
    const int skipped[] = {40011, 40013, 40010, 40074, 40076, 40075, 40080, 40081,
                           40087, 40082, 41801, 41800, 40092, 40093, 40014};
    ShellExecRecorder shell;
    ui_window *w = window_with_selection();
    set_text(custom_verb01, "");
    // The dialogs the commands open are answered as they come.
    SuspendDefaultWatcher own;
    ModalDismisser dialogs(GetCurrentProcessId(), IDCANCEL);
    MenuProbe menus;  // closes each menu a command shows
    for (int i = 0; i < COMMAND_TABLE_COUNT; i++) {
        int id = command_table[i].id;
        if (std::find(std::begin(skipped), std::end(skipped), id) != std::end(skipped)) continue;
        SCOPED_TRACE(id);
        if (!w->fullscreen && GetFocus() != w->list) SetFocus(w->list);
        int expected =
            std::find(std::begin(not_handled), std::end(not_handled), id) != std::end(not_handled) ? 0 : 1;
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
    EXPECT_EQ(1, ui_command(w, command_id(40092)));
    set(allow_copy, 0);
    EXPECT_EQ(1, ui_command(w, command_id(40092)));
    EXPECT_FALSE(exists(target.file("one.txt")));
    EXPECT_EQ(1u, dialogs.calls().size());
    set(allow_copy, 1);

    // A folder ending in '\' gets no second one; the next browse starts at the folder chosen.
    dialogs.choose_path(target.path() + "\\").choose_path(moved.path());
    EXPECT_EQ(1, ui_command(w, command_id(40092)));
    EXPECT_TRUE(exists(target.file("one.txt")));
    EXPECT_TRUE(exists(target.file("two.txt")));
    EXPECT_TRUE(exists(source.file("one.txt")));
    EXPECT_EQ(1, ui_command(w, command_id(40093)));
    EXPECT_TRUE(exists(moved.file("one.txt")));
    EXPECT_FALSE(exists(source.file("two.txt")));
    ASSERT_EQ(3u, dialogs.calls().size());
    EXPECT_EQ("Copy To", dialogs.calls()[1].title);
    EXPECT_EQ("Move To", dialogs.calls()[2].title);
    EXPECT_EQ(target.path() + "\\", dialogs.calls()[2].initial);
    EXPECT_EQ(w->hwnd, dialogs.calls()[2].owner);
}

}  // namespace command_test
