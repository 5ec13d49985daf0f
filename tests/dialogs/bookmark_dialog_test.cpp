// The bookmark dialogs on real search windows: New Bookmark filled from a window over the local
// database, a file list and a CTP server; the enabling rules; Edit from the organiser; Browse; the
// shortcut capture through the program's hook; the organiser's commands, files and placement; and
// that nothing a user made is lost when a save fails or another window adds meanwhile.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <commdlg.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/config.h"
#include "base/mem.h"
#include "dialogs/bookmark_dialog.h"
#include "dialogs/bookmark_dialog_internal.h"
#include "dialogs/shortcut_field.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "support/scoped_value.h"
#include "support/input_script.h"
#include "window/result_source.h"
#include "services/ui_column.h"
#include "list_dialog_test_util.h"

namespace bookmark_dialog_test {

namespace {

// The steps of a test are queued on a DialogDriver before the dialog opens, because
// bookmark_dialog_open_add and bookmark_organize_dialog_open return only after their dialog has
// closed. Checks on the open dialog therefore sit inside run() steps, and checks on the stored
// result follow the open call.
class BookmarkDialog : public ListDialogTest {
protected:
    // A window whose state fills a new bookmark.
    ui_window *window_with_state()
    {
        // The values differ from one another on purpose: case, whole word and regex are on, path
        // and diacritics off, the sort is descending. A box or combo filled from the wrong member
        // then shows a wrong value in the New Bookmark checks.
        ui_window *w = create();
        w->search = utf8_realloc_copy(w->search, "needle");
        w->match_case = 1;
        w->match_whole_word = 1;
        w->match_path = 0;
        w->match_diacritics = 0;
        w->match_regex = 1;
        w->filter_name = utf8_realloc_copy(w->filter_name, "AUDIO");
        w->sort_column = UI_COLUMN_SIZE;
        w->sort_ascending = 0;
        w->view = 1;
        w->thumbnail_size = 128;
        return w;
    }
    // Sets the ten Remember globals in the order case, whole word, path, diacritics, regex, sort,
    // view, filter, index, search. The vector is indexed without a size check, so callers must
    // pass at least ten values.
    void remember(std::vector<int> values)
    {
        // The first six settings share the type int8_t and can go through one pointer table; the
        // view setting is assigned apart, without the cast.
        int8_t *bytes[] = {&bookmark_remember_case,  &bookmark_remember_wholeword,
                           &bookmark_remember_path,  &bookmark_remember_diacritic,
                           &bookmark_remember_regex, &bookmark_remember_sort};
        for (int i = 0; i < 6; i++) *bytes[i] = int8_t(values[i]);
        bookmark_remember_view = values[6];
        bookmark_remember_filter = int8_t(values[7]);
        bookmark_remember_index = int8_t(values[8]);
        bookmark_remember_search = int8_t(values[9]);
    }
    // Reads the dialog's state from the window's user data. The cast is unchecked, so pass only a
    // New Bookmark or Edit Bookmark window, and only while it is open.
    static bookmark_dialog *record(HWND dialog) { return (bookmark_dialog *)os_window_get_user_data(dialog); }
};

// The result of read_file is not looked at, so a failed read surfaces only when the caller
// searches the returned text.
std::string ini_text(const std::string &path)
{
    std::string bytes;
    read_file(path, &bytes);
    return bytes;
}

// Runs the same dialog over three kinds of source and follows the values from the window to the
// controls, from there to the CSV row, and finally the Remember settings to the ini file.
TEST_F(BookmarkDialog, NewFromWindowTakesItsStateAndOkSavesTheRow)
{
    SilentListener listener;
    std::string cfl = data("list.cfl");
    ASSERT_TRUE(
        write_file(cfl, "Filename,Size,Date Modified,Date Created,Attributes\r\n\"C:\\a.txt\",1,,,\r\n"));
    // The user, password and port must come through the edit field and the CSV row unchanged, so
    // the whole string is compared in both places.
    std::string host = "user:pw@127.0.0.1:" + std::to_string(listener.port());
    // One source with what the dialog must show and the row OK must write. link_type is the
    // expected combo entry: 1 where the window has no CTP server, 2 where the test passes 2 to
    // result_source_set_ctp_server.
    struct Case {
        const char *what;
        int source;  // 0 local, 1 file list, 2 CTP
        int radio;
        std::string file_list, host;
        int link_type;
        // The row leaves a column empty when its Remember box is off, which differs from a
        // remembered 0. In \"needle\",1,,0,,1 case is remembered as 1, whole word is not
        // remembered though the window has it on, path is remembered as 0, diacritics is not
        // remembered, and regex is remembered as 1.
        std::string row;
    } const cases[] = {
        {"local", 0, BOOKMARK_ID_LOCAL, "", "", 1, "\"needle\",1,,0,,1,,,\"AUDIO\",,0,\"\",\"\",1,,,128\r\n"},
        {"file list", 1, BOOKMARK_ID_FILE_LIST_RADIO, cfl, "", 1,
         "\"needle\",1,,0,,1,,,\"AUDIO\",,1,\"" + cfl + "\",\"\",1,,,128\r\n"},
        {"CTP", 2, BOOKMARK_ID_CTP_RADIO, "", host, 2,
         "\"needle\",1,,0,,1,,,\"AUDIO\",,2,\"\",\"" + host + "\",2,,,128\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty list in memory and no file on disk, since the check further
        // down compares the whole file with the header plus a single row.
        bookmark_kill();
        os_file_delete(data("Bookmarks.csv").c_str());
        ui_window *w = window_with_state();
        if (c.source == 1) {
            // Loading a file list goes on after the call returns. Messages are pumped until
            // neither the load nor a query is running, so that the dialog opens on a settled
            // window.
            ASSERT_TRUE(result_source_set_file_list(w, cfl.c_str(), 0));
            ASSERT_TRUE(pump_until([&] { return !result_source_is_busy(w) && !w->querying; }));
        } else if (c.source == 2) {
            // Here only the source kind has to be in place, and it is set as soon as the call
            // returns, so nothing is pumped.
            result_source_set_ctp_server(w, host.c_str(), 2, 0);
            ASSERT_EQ(UI_SOURCE_CTP, w->source_kind);
        }
        // A mix of the ten Remember settings, in their table's order.
        remember({1, 0, 1, 0, 1, 0, 1, 1, 1, 0});
        SuspendDefaultWatcher quiet;
        DialogDriver driver;
        driver.in("New Bookmark")
            .run([&](HWND d) {
                EXPECT_EQ("needle", DialogDriver::text(d, BOOKMARK_ID_NAME));
                EXPECT_EQ("needle", DialogDriver::text(d, BOOKMARK_ID_SEARCH));
                // The boxes' control ids in the order remember() uses. The last four are not in
                // ascending order, so keep this array and the one below in step when adding a
                // setting.
                const int remember_ids[] = {1001, 1003, 1005, 1007, 1009, 1011, 1027, 1025, 1014, 1029};
                const int remembered[] = {1, 0, 1, 0, 1, 0, 1, 1, 1, 0};
                for (int i = 0; i < 10; i++)
                    EXPECT_EQ(remembered[i], DialogDriver::checked(d, remember_ids[i])) << i;
                // The match boxes show the window's own state whether or not the setting is
                // remembered: whole word is checked here although its Remember box, 1003, is not.
                const int match_ids[] = {1002, 1004, 1006, 1008, 1010};
                const int matched[] = {1, 1, 0, 0, 1};
                for (int i = 0; i < 5; i++)
                    EXPECT_EQ(matched[i], DialogDriver::checked(d, match_ids[i])) << i;
                // The expected entry is looked up through the filter list, so the test does not
                // depend on where AUDIO stands in it.
                EXPECT_EQ(filter_get_index(filter_find("AUDIO")),
                          DialogDriver::combo_selection(d, BOOKMARK_ID_FILTER));
                // Entry 5 is size, descending. The edit test picks entry 22 and gets sort 11
                // ascending, which fits two entries for each column with ascending first: 2 * 11 +
                // 0 = 22, and an odd number such as 5 is a descending one.
                EXPECT_EQ(5, DialogDriver::combo_selection(d, BOOKMARK_ID_SORT));
                EXPECT_EQ(7, DialogDriver::combo_selection(d, BOOKMARK_ID_VIEW));
                EXPECT_EQ(BST_CHECKED, DialogDriver::checked(d, c.radio));
                EXPECT_EQ(c.file_list, DialogDriver::text(d, BOOKMARK_ID_FILE_LIST));
                EXPECT_EQ(c.host, DialogDriver::text(d, BOOKMARK_ID_CTP));
                EXPECT_EQ(c.link_type, DialogDriver::combo_selection(d, BOOKMARK_ID_LINK_TYPE));
                EXPECT_EQ("", DialogDriver::text(d, BOOKMARK_ID_MACRO));
                EXPECT_EQ("", DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            })
            .ok();
        // The driver must be running before the next call, which blocks in the dialog's own
        // message loop until the queued steps have closed it.
        driver.start();
        bookmark_dialog_open_add(w);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(std::vector<std::string>{"needle"}, bookmark_names());
        EXPECT_EQ(std::string(BOOKMARKS_HEADER) + c.row, bytes("Bookmarks.csv"));
        // OK must leave the Remember settings as the boxes showed them. Saving the configuration
        // and reading the file back checks the stored value under each setting's name.
        ASSERT_EQ(1, config_save(0));
        std::string ini = ini_text(data("Corvenlake.ini"));
        const char *lines[] = {"bookmark_remember_case=1",  "bookmark_remember_wholeword=0",
                               "bookmark_remember_path=1",  "bookmark_remember_diacritic=0",
                               "bookmark_remember_regex=1", "bookmark_remember_sort=0",
                               "bookmark_remember_view=1",  "bookmark_remember_filter=1",
                               "bookmark_remember_index=1", "bookmark_remember_search=0"};
        for (const char *line : lines) EXPECT_NE(std::string::npos, ini.find(line)) << line;
        // The window of this case goes before the next one is created, and pump() lets messages
        // still queued for it run out.
        ui_destroy_all();
        pump();
    }
}

// Walks one dialog through a chain of clicks. Each step builds on the state the step before left,
// so the order of the steps matters.
TEST_F(BookmarkDialog, EnablingRulesFollowTheBoxesAndTheName)
{
    ui_window *w = window_with_state();
    // Everything but search starts as remembered. The clicks below on Remember index and Remember
    // case therefore switch those two off.
    remember({1, 1, 1, 1, 1, 1, 1, 1, 1, 0});
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    // Checks a list of controls that must be enabled and one of controls that must be disabled; a
    // failure prints the control's id.
    auto expect_enabled = [](HWND d, std::vector<int> on, std::vector<int> off) {
        for (int id : on) EXPECT_TRUE(DialogDriver::enabled(d, id)) << id;
        for (int id : off) EXPECT_FALSE(DialogDriver::enabled(d, id)) << id;
    };
    // An empty name alone is enough to disable OK; typing one character enables it again.
    driver.in("New Bookmark")
        .set_text(BOOKMARK_ID_NAME, "")
        .run([&](HWND d) { expect_enabled(d, {}, {IDOK}); })
        .set_text(BOOKMARK_ID_NAME, "x")
        .run([&](HWND d) {
            expect_enabled(d, {IDOK, 1015, 1016, 1019}, {1013, 1017, 1018, 1020, 1021, 1022});
        })
        .click(BOOKMARK_ID_FILE_LIST_RADIO)
        .run([&](HWND d) {
            // 1017 and 1018 go with the file list choice, 1020 to 1022 with the CTP choice.
            // Choosing one source turns its own controls on and those of the other off.
            expect_enabled(d, {1017, 1018}, {1020, 1021, 1022});
        })
        .click(BOOKMARK_ID_CTP_RADIO)
        .run([&](HWND d) {
            expect_enabled(d, {1020, 1021, 1022}, {1017, 1018});
        })
        .click(BOOKMARK_ID_REMEMBER_INDEX)
        .run([&](HWND d) {
            // Without Remember index the whole source group is off, including the CTP controls
            // that the step before had enabled.
            expect_enabled(d, {}, {1015, 1016, 1017, 1018, 1019, 1020, 1021, 1022});
        })
        .click(BOOKMARK_ID_REMEMBER_CASE)
        .run([&](HWND d) { expect_enabled(d, {1004}, {1002}); })
        .ok();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    // The assertion stops the test before the lines below read through a null head.
    ASSERT_NE(nullptr, bookmark_head);
    // Remember search was off: the search edit's text is not kept.
    EXPECT_STREQ("", bookmark_head->search);
    // Index and case were unticked during the test and search was off from the start, so none of
    // the three flags may be set.
    EXPECT_EQ(0u,
              bookmark_head->flags & (BOOKMARK_HAS_SEARCH | BOOKMARK_HAS_INDEX | BOOKMARK_HAS_MATCH_CASE));
    // The CTP radio was the last one chosen, but as the index is not remembered the bookmark falls
    // back to the local source.
    EXPECT_EQ(BOOKMARK_INDEX_LOCAL, bookmark_head->index);
}

// Both boxes start ticked and are clicked off. The globals must still read 1 afterwards, which
// shows that the dialog writes them on OK and not on each click.
TEST_F(BookmarkDialog, CancelChangesNothingNotEvenTheSettings)
{
    ui_window *w = window_with_state();
    remember({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    driver.in("New Bookmark").click(BOOKMARK_ID_REMEMBER_CASE).click(BOOKMARK_ID_REMEMBER_SEARCH).cancel();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(nullptr, bookmark_head);
    EXPECT_EQ(1, bookmark_remember_case);
    EXPECT_EQ(1, bookmark_remember_search);
}

// The organiser edits a working copy. The first round checks that a cancelled edit leaves no trace
// even if the organiser is closed with OK, the second that an accepted edit reaches the global
// list only with the organiser's OK.
TEST_F(BookmarkDialog, EditFromTheOrganiserReplacesEachFieldOrNothing)
{
    // The key column packs modifiers and key into one number: 333 = 1 * 256 + 77, modifier 1 with
    // 'M'. The filter named here does not exist in the filter list, and the source is a file list.
    write_bookmarks("\"old\",1,,,,,Size,1,\"gone\",\"s\",1,\"C:\\x.cfl\",\"\",1,\"m\",333,64\r\n");
    // Saving once puts the file into the program's own form. Without it the later comparison of
    // bytes could fail over formatting alone.
    ASSERT_TRUE(bookmark_save());
    std::string before = bytes("Bookmarks.csv");
    ui_window *w = create();
    SuspendDefaultWatcher quiet;
    {
        // Cancel in Edit, then OK in the organiser: the file is what it was.
        DialogDriver driver;
        // Steps are tied to a dialog by its title, so one script can go from the organiser into
        // Edit Bookmark and back.
        driver.in("Organize Bookmarks").click(BOOKMARK_ORGANIZE_ID_EDIT);
        driver.in("Edit Bookmark")
            .run([&](HWND d) {
                // The bookmark's filter no longer exists: the all-files filter shows.
                EXPECT_EQ(filter_get_index(filter_list_find_all_files(filter_head)),
                          DialogDriver::combo_selection(d, BOOKMARK_ID_FILTER));
                EXPECT_EQ("old", DialogDriver::text(d, BOOKMARK_ID_NAME));
                // The row has Size with a 1 after it, shown as the descending entry 5 just as for
                // a window sorted by size downwards. The view column's 64 shows as entry 3, where
                // the 128 of a new bookmark shows as 7.
                EXPECT_EQ(5, DialogDriver::combo_selection(d, BOOKMARK_ID_SORT));
                EXPECT_EQ(3, DialogDriver::combo_selection(d, BOOKMARK_ID_VIEW));
                EXPECT_EQ(shortcut_text(1, 'M'), DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            })
            .set_text(BOOKMARK_ID_NAME, "changed")
            .cancel();
        driver.in("Organize Bookmarks").ok();
        driver.start();
        bookmark_organize_dialog_open(w);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(before, bytes("Bookmarks.csv"));
    }
    {
        // Only the name, macro, search box and sort are touched. The bookmark has a search text,
        // so its Remember search box starts ticked and the click clears it.
        DialogDriver driver;
        driver.in("Organize Bookmarks").click(BOOKMARK_ORGANIZE_ID_EDIT);
        driver.in("Edit Bookmark")
            .set_text(BOOKMARK_ID_NAME, "renamed")
            .set_text(BOOKMARK_ID_MACRO, "mac")
            .click(BOOKMARK_ID_REMEMBER_SEARCH)
            .select_combo(BOOKMARK_ID_SORT, 22)
            .ok();
        driver.in("Organize Bookmarks")
            .run([&](HWND d) {
                EXPECT_EQ(std::vector<std::string>{"renamed"}, list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
                // The edited entry stays selected in the organiser, under its new name.
                EXPECT_EQ(0, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
                // Not yet in the global list.
                EXPECT_EQ(std::vector<std::string>{"old"}, bookmark_names());
            })
            .ok();
        driver.start();
        bookmark_organize_dialog_open(w);
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_EQ(std::vector<std::string>{"renamed"}, bookmark_names());
    const bookmark *b = bookmark_head;
    EXPECT_STREQ("mac", b->macro);
    // Unticking Remember search drops the stored text \"s\" as well as the flag.
    EXPECT_STREQ("", b->search);
    // Entry 22 is stored as sort 11. The old row was descending, so the check below also shows
    // that the descending flag is cleared and not carried over.
    EXPECT_EQ(11, b->sort);
    EXPECT_EQ(0u, b->flags & (BOOKMARK_SORT_DESCENDING | BOOKMARK_HAS_SEARCH));
    // The all-files filter that stood in for the missing one is what OK stores; the unknown name
    // is not kept.
    EXPECT_STREQ(FILTER_ALL_FILES_NAME, b->filter);
    // The view and the shortcut were not touched in the dialog and must come back as they were
    // read: 64, and 333 split into 1 and 'M'.
    EXPECT_EQ(64, b->view);
    EXPECT_EQ(1, b->key_modifiers);
    EXPECT_EQ('M', b->key);
}

TEST_F(BookmarkDialog, BrowseAsksForAFileListAndTakesTheChoice)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    CommonDialogRecorder files;
    // The recorder answers the file dialog with this path and records the request. The file need
    // not exist, as no real dialog opens to enforce OFN_FILEMUSTEXIST.
    files.choose_path("C:\\lists\\chosen.cfl");
    DialogDriver driver;
    // The file list radio comes first because the path field and its button are disabled while
    // another source is chosen.
    driver.in("New Bookmark")
        .click(BOOKMARK_ID_FILE_LIST_RADIO)
        .set_text(BOOKMARK_ID_FILE_LIST, "C:\\typed.cfl")
        .click(BOOKMARK_ID_BROWSE)
        .run(
            [&](HWND d) { EXPECT_EQ("C:\\lists\\chosen.cfl", DialogDriver::text(d, BOOKMARK_ID_FILE_LIST)); })
        .cancel();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    // Guards the access to the first recorded call below.
    ASSERT_EQ(1u, files.calls().size());
    const RecordedCommonDialog &call = files.calls()[0];
    EXPECT_EQ(_os_common_dialog_kind::open_file, call.kind);
    EXPECT_EQ("Select Corvenlake File List", call.title);
    // The text already in the field is offered as the starting path, and the choice then replaces
    // it.
    EXPECT_EQ("C:\\typed.cfl", call.initial);
    // The length is given because the filter contains NUL characters, at which a plain literal
    // would be cut off. It counts 32 + 1 and 5 + 1 for the first pair, 15 + 1 and 3 + 1 for the
    // second, and the closing NUL: 60.
    EXPECT_EQ(std::string("CFL Corvenlake File List (*.cfl)\0*.cfl\0All Files (*.*)\0*.*\0\0", 60),
              call.filter);
    EXPECT_EQ(1, call.filter_index);
    EXPECT_EQ("cfl", call.default_extension);
    EXPECT_EQ((DWORD)(OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR), call.flags);
}

// ---------------------------------------------------------------------------------------------
// Shortcut capture through the program's hook: keys posted to the field reach the dialog loop's
// message filter with the held keys the test sets.

TEST_F(BookmarkDialog, ShortcutFieldCapturesKeysThroughTheHook)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    // The held-key state is shared so that steps queued now and run later can replace or release
    // the same object. An empty unique_ptr means that no keys are being simulated.
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    DialogDriver driver;
    // The shared key steps read the captured shortcut through this function, as a pair of
    // modifiers and key. They end with modifiers 3 and 'K' in the field, which the checks below
    // rely on.
    add_key_steps(
        driver, "New Bookmark", BOOKMARK_ID_SHORTCUT,
        [](HWND d) { return std::make_pair(record(d)->key_modifiers, record(d)->key); }, held);
    driver.in("New Bookmark")
        .run([](HWND d) {
            // A press on the field only focuses it.
            HWND field = DialogDriver::find(d, BOOKMARK_ID_SHORTCUT);
            // Focus is first moved to the name field; otherwise the click check could pass without
            // the click doing anything.
            SetFocus(DialogDriver::find(d, BOOKMARK_ID_NAME));
            // The button message is sent directly to the field, so its effect on the focus is
            // complete when the call returns.
            SendMessageW(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
            EXPECT_EQ(field, GetFocus());
            EXPECT_EQ(shortcut_text(3, 'K'), DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
        })
        .ok();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    ASSERT_NE(nullptr, bookmark_head);
    // Modifier bits add up: Ctrl alone is 1 and Shift alone is 4 in the tests below. 75 is the
    // code of 'K'.
    EXPECT_EQ(3, bookmark_head->key_modifiers);
    EXPECT_EQ(75, bookmark_head->key);
}

// Keeps two New Bookmark dialogs open on one thread and sends each a different key, so a captured
// shortcut that went to the wrong dialog would show in the other one's field or record.
TEST_F(BookmarkDialog, TwoDialogsOfTwoWindowsCaptureIndependently)
{
    ui_window *first = window_with_state();
    ui_window *second = window_with_state();
    SuspendDefaultWatcher quiet;
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    HWND first_dialog = nullptr, second_dialog = nullptr;
    // Both dialogs are open and enabled at once, and which of them is on top can change when the
    // shared desktop moves the activation: each is taken by its owner.
    auto owned_by = [](ui_window *w) {
        // Goes through the top-level windows of the standard dialog class; passing the previous
        // handle makes FindWindowExW continue after it. The result is null if no visible dialog
        // belongs to the window.
        HWND found = nullptr;
        for (HWND d = nullptr; (d = FindWindowExW(nullptr, d, L"#32770", nullptr));)
            if (IsWindowVisible(d) && GetWindow(d, GW_OWNER) == w->hwnd) found = d;
        return found;
    };
    DialogDriver driver;
    // The second dialog is opened from inside a step of the first. That call does not return until
    // the second dialog closes, so the steps that follow run in the nested message loop.
    driver.in("New Bookmark").run([&](HWND) {
        first_dialog = owned_by(first);
        bookmark_dialog_open_add(second);
    });
    // Waits until the second dialog can be found by its owner and stores its handle in the same
    // expression. The steps after this one use the two handles and ignore the one passed in, which
    // may be either dialog.
    driver.in("New Bookmark")
        .settle([&](HWND) { return (second_dialog = owned_by(second)) != nullptr; })
        .run([&](HWND) {
            EXPECT_NE(first_dialog, second_dialog);
            // The old state is released before the new one is made. With the assignment alone the
            // new object would be built first and the old one destroyed after it, so the two would
            // overlap and end in the wrong order.
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_CONTROL});
            // Posted, not sent: a sent message goes straight to the window procedure and would
            // pass by the message loop where the hook looks at keys.
            PostMessageW(DialogDriver::find(second_dialog, BOOKMARK_ID_SHORTCUT), WM_KEYDOWN, 'B', 1);
        })
        .settle()
        .run([&](HWND) {
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_SHIFT});
            PostMessageW(DialogDriver::find(first_dialog, BOOKMARK_ID_SHORTCUT), WM_KEYDOWN, 'A', 1);
        })
        .settle()
        .run([&](HWND) {
            // Checked only after both keys have been handled, so the second capture is also shown
            // not to have disturbed the first: Ctrl+B stays in one dialog, Shift+A in the other.
            held->reset();
            EXPECT_EQ(shortcut_text(1, 'B'), DialogDriver::text(second_dialog, BOOKMARK_ID_SHORTCUT));
            EXPECT_EQ(shortcut_text(4, 'A'), DialogDriver::text(first_dialog, BOOKMARK_ID_SHORTCUT));
            EXPECT_EQ('B', record(second_dialog)->key);
            EXPECT_EQ('A', record(first_dialog)->key);
        })
        .cancel();
    // Both dialogs have the same title, so it does not matter which of them the first cancel
    // closed; this one closes the other.
    driver.in("New Bookmark").cancel();
    driver.start();
    bookmark_dialog_open_add(first);
    EXPECT_TRUE(driver.finished());
}

// The input method's answers, one per VK_PROCESSKEY.
std::vector<UINT> ime_answers;

// Hands out the scripted answers in order and uses each up, so the test can tell from the empty
// list that all were asked for. With none left it returns 0, which means no key.
UINT WINAPI scripted_ime_key(HWND)
{
    UINT answer = ime_answers.empty() ? 0 : ime_answers.front();
    if (!ime_answers.empty()) ime_answers.erase(ime_answers.begin());
    return answer;
}

// An input method hides the real key behind VK_PROCESSKEY, and the field has to ask for it.
// Answers that name no real key must leave the earlier shortcut alone.
TEST_F(BookmarkDialog, AnInputMethodKeyWithoutARealKeyKeepsTheShortcut)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    // 229 is VK_PROCESSKEY itself and 0 is no key, so neither gives a usable key; only the third
    // answer does.
    ime_answers = {229, 0, 'K'};
    // The function pointer is replaced for the length of this test only and put back when the
    // scope ends.
    ScopedValue<UINT(WINAPI *)(HWND)> ime(os_ImmGetVirtualKey, scripted_ime_key);
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    DialogDriver driver;
    // An ordinary Ctrl+K comes first, to give the field a shortcut that the unusable answers could
    // wrongly overwrite.
    driver.in("New Bookmark")
        .run([&](HWND d) {
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_CONTROL});
            PostMessageW(DialogDriver::find(d, BOOKMARK_ID_SHORTCUT), WM_KEYDOWN, 'K', 1);
        })
        .settle();
    // Each pass first checks the effect of the key before it, then posts the next. Pass 0 sees the
    // plain Ctrl+K and posts for 229, pass 1 sees it kept and posts for 0, pass 2 sees it kept
    // again and posts for 'K'.
    for (int i = 0; i < 3; i++) {
        driver.in("New Bookmark")
            .run([&](HWND d) {
                EXPECT_EQ(shortcut_text(1, 'K'), DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
                EXPECT_EQ(1, record(d)->key_modifiers);
                EXPECT_EQ('K', record(d)->key);
                // Shift is held in place of Ctrl, so that an answer wrongly accepted would change
                // the modifiers from 1 to 4 even if the key stayed 'K'.
                held->reset();
                *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_SHIFT});
                PostMessageW(DialogDriver::find(d, BOOKMARK_ID_SHORTCUT), WM_KEYDOWN, VK_PROCESSKEY, 1);
            })
            .settle();
    }
    driver.in("New Bookmark")
        .run([&](HWND d) {
            held->reset();
            // Three keys were posted and three answers are gone: the input method was asked for
            // each of them, including those that changed nothing.
            EXPECT_TRUE(ime_answers.empty());
            EXPECT_EQ(shortcut_text(4, 'K'), DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            EXPECT_EQ(4, record(d)->key_modifiers);
            EXPECT_EQ('K', record(d)->key);
        })
        .cancel();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
}

// ---------------------------------------------------------------------------------------------
// Organiser

class BookmarkOrganizer : public BookmarkDialog {
protected:
    // Every organiser test starts from the bookmarks a, b and c, both in the global list and on
    // disk, and a window to open the organiser from.
    void SetUp() override
    {
        BookmarkDialog::SetUp();
        write_bookmarks("\"a\",,,,,,,,,,,\"\",\"\",1,,,\r\n\"b\",,,,,,,,,,,\"\",\"\",1,,,\r\n"
                        "\"c\",,,,,,,,,,,\"\",\"\",1,,,\r\n");
        ASSERT_TRUE(bookmark_save());
        // Taken after a save by the program itself, so that a later comparison fails only if the
        // content was really changed or rewritten differently.
        original_ = bytes("Bookmarks.csv");
        window_ = create();
    }
    // Starts the queued steps, opens the organiser and returns when it is closed. Tests must have
    // filled the driver before calling this.
    void run(DialogDriver &driver)
    {
        SuspendDefaultWatcher quiet;
        driver.start();
        bookmark_organize_dialog_open(window_);
        EXPECT_TRUE(driver.finished());
    }
    std::string original_;
    ui_window *window_ = nullptr;
};

TEST_F(BookmarkOrganizer, ButtonsFollowTheSelection)
{
    // -1 stands for no selection, where nothing can be done. The first entry cannot go up and the
    // last of the three cannot go down; the middle one allows everything.
    struct Case {
        int selection;
        bool edit, remove, up, down;
    } const cases[] = {{-1, false, false, false, false},
                       {0, true, true, false, true},
                       {1, true, true, true, true},
                       {2, true, true, true, false}};
    DialogDriver driver;
    for (const Case &c : cases)
        driver.in("Organize Bookmarks").select_list(BOOKMARK_ORGANIZE_ID_LIST, c.selection).run([c](HWND d) {
            SCOPED_TRACE(c.selection);
            EXPECT_EQ(c.edit, DialogDriver::enabled(d, BOOKMARK_ORGANIZE_ID_EDIT));
            EXPECT_EQ(c.remove, DialogDriver::enabled(d, BOOKMARK_ORGANIZE_ID_DELETE));
            EXPECT_EQ(c.up, DialogDriver::enabled(d, BOOKMARK_ORGANIZE_ID_MOVE_UP));
            EXPECT_EQ(c.down, DialogDriver::enabled(d, BOOKMARK_ORGANIZE_ID_MOVE_DOWN));
        });
    driver.in("Organize Bookmarks").cancel();
    run(driver);
}

// Goes through moving, deleting and adding in one session. The expected lists depend on the steps
// before them, from a, b, c to a, c, b, then a, b, and finally a, b, new.
TEST_F(BookmarkOrganizer, CommandsEditTheWorkingListOnly)
{
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    DialogDriver driver;
    driver
        .in("Organize Bookmarks")
        // Move Up on the first and Alt+Down on the last change nothing.
        .select_list(BOOKMARK_ORGANIZE_ID_LIST, 0)
        .click(BOOKMARK_ORGANIZE_ID_MOVE_UP)
        .select_list(BOOKMARK_ORGANIZE_ID_LIST, 2)
        .run([&](HWND d) {
            // Windows delivers a key pressed with Alt as WM_SYSKEYDOWN, so the test sets Alt as
            // held and posts that message.
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_MENU});
            PostMessageW(DialogDriver::find(d, BOOKMARK_ORGANIZE_ID_LIST), WM_SYSKEYDOWN, VK_DOWN, 1);
        })
        .settle()
        .run([&](HWND d) {
            held->reset();
            EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            EXPECT_EQ(2, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_MENU});
            // Moves c from place 2 to place 1; the selection goes with the entry, not with the
            // place.
            PostMessageW(DialogDriver::find(d, BOOKMARK_ORGANIZE_ID_LIST), WM_SYSKEYDOWN, VK_UP, 1);
        })
        .settle()
        .run([&](HWND d) {
            // Alt is released here, so the Delete posted at the end of this step is a plain key.
            held->reset();
            EXPECT_EQ((std::vector<std::string>{"a", "c", "b"}), list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            EXPECT_EQ(1, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
            // The Delete key removes the entry and selects the one now at its place.
            PostMessageW(DialogDriver::find(d, BOOKMARK_ORGANIZE_ID_LIST), WM_KEYDOWN, VK_DELETE, 1);
        })
        .settle()
        .run([&](HWND d) {
            // Deleting c at place 1 moves b into that place, and b is the one selected.
            EXPECT_EQ((std::vector<std::string>{"a", "b"}), list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            EXPECT_EQ(1, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
        })
        .click(BOOKMARK_ORGANIZE_ID_NEW);
    driver.in("New Bookmark").set_text(BOOKMARK_ID_NAME, "new").ok();
    driver.in("Organize Bookmarks")
        .run([&](HWND d) {
            // The new bookmark goes to the end and not beside the selected entry, and becomes the
            // selection.
            EXPECT_EQ((std::vector<std::string>{"a", "b", "new"}), list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            EXPECT_EQ(2, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
            // Even OK in the New Bookmark dialog changes only the working list here; opened from a
            // window, the same dialog saves at once.
            EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), bookmark_names());
        })
        .ok();
    run(driver);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "new"}), bookmark_names());
    EXPECT_EQ(std::string::npos, bytes("Bookmarks.csv").find("\"c\""));
}

TEST_F(BookmarkOrganizer, ImportAddsAndExportWritesTheWorkingList)
{
    std::string import = data("import.csv");
    ASSERT_TRUE(write_file(import, std::string(BOOKMARKS_HEADER) + "\"x\",,,,,,,,,,,\"\",\"\",1,,,\r\n"));
    std::string exported = data("out.csv");
    CommonDialogRecorder files;
    // The answers are used in the order of the clicks: two imports of the same file, an import of
    // a file that does not exist, and the export.
    files.choose_path(import).choose_path(import).choose_path(data("missing.csv")).choose_path(exported);
    DialogDriver driver;
    // Importing the same file twice adds its entry twice, as equal names are not merged. Selecting
    // entry 0 before the third import shows that the selection moves to the last entry even when
    // nothing was added.
    driver.in("Organize Bookmarks")
        .click(BOOKMARK_ORGANIZE_ID_IMPORT)
        .click(BOOKMARK_ORGANIZE_ID_IMPORT)
        .select_list(BOOKMARK_ORGANIZE_ID_LIST, 0)
        .click(BOOKMARK_ORGANIZE_ID_IMPORT)
        .run([&](HWND d) {
            EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "x", "x"}),
                      list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            // An unreadable file adds nothing; the last entry is selected.
            EXPECT_EQ(4, list_selection(d, BOOKMARK_ORGANIZE_ID_LIST));
        })
        .click(BOOKMARK_ORGANIZE_ID_EXPORT)
        .cancel();
    run(driver);
    ASSERT_EQ(4u, files.calls().size());
    EXPECT_EQ("Import Bookmarks File", files.calls()[0].title);
    EXPECT_EQ("Bookmarks.csv", files.calls()[0].initial);
    // The second import starts from the file chosen in the first, while the export further down
    // still starts from Bookmarks.csv: an import's choice is not carried into it.
    EXPECT_EQ(import, files.calls()[1].initial);
    // The length again covers the inner NULs: 17 + 1, 5 + 1, 15 + 1, 3 + 1 and the closing one
    // make 45.
    EXPECT_EQ(std::string("CSV Files (*.csv)\0*.csv\0All Files (*.*)\0*.*\0\0", 45), files.calls()[0].filter);
    EXPECT_EQ(_os_common_dialog_kind::save_file, files.calls()[3].kind);
    EXPECT_EQ("Export Bookmarks File", files.calls()[3].title);
    EXPECT_EQ("Bookmarks.csv", files.calls()[3].initial);
    const std::string row = ",,,,,,,,,,,\"\",\"\",1,,,\r\n";
    // The export holds the imported entries although they were never accepted with OK, so it is
    // written from the working list and not from the global one.
    EXPECT_EQ(std::string(BOOKMARKS_HEADER) + "\"a\"" + row + "\"b\"" + row + "\"c\"" + row + "\"x\"" + row +
                  "\"x\"" + row,
              bytes("out.csv"));
    // Cancel: the list and the file are as they were.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), bookmark_names());
    EXPECT_EQ(original_, bytes("Bookmarks.csv"));
}

TEST_F(BookmarkOrganizer, CancelAfterDeletingAllKeepsListFileAndWritesPlacement)
{
    // Cleared so that the values checked at the end can only come from this run of the dialog.
    bookmark_organize_x = bookmark_organize_y = bookmark_organize_wide = bookmark_organize_high = 0;
    RECT placed = {};
    DialogDriver driver;
    // Delete is clicked three times without selecting in between. This works because an entry is
    // selected when the organiser opens and again after each deletion, until the list is empty.
    driver.in("Organize Bookmarks")
        .click(BOOKMARK_ORGANIZE_ID_DELETE)
        .click(BOOKMARK_ORGANIZE_ID_DELETE)
        .click(BOOKMARK_ORGANIZE_ID_DELETE)
        .run([&](HWND d) {
            EXPECT_TRUE(list_texts(d, BOOKMARK_ORGANIZE_ID_LIST).empty());
            EXPECT_FALSE(DialogDriver::enabled(d, BOOKMARK_ORGANIZE_ID_EDIT));
            SetWindowPos(d, nullptr, 40, 50, 500, 420, SWP_NOZORDER);
            // The rectangle is read back and not assumed from the call above, as a window may
            // adjust the size it is given.
            GetWindowRect(d, &placed);
        })
        .cancel();
    run(driver);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), bookmark_names());
    EXPECT_EQ(original_, bytes("Bookmarks.csv"));
    // Cancel gives up the edits but not the placement: position and size are stored either way, as
    // left and top plus width and height.
    EXPECT_EQ(placed.left, bookmark_organize_x);
    EXPECT_EQ(placed.top, bookmark_organize_y);
    EXPECT_EQ(placed.right - placed.left, bookmark_organize_wide);
    EXPECT_EQ(placed.bottom - placed.top, bookmark_organize_high);
}

// The organiser took its working list before \"late\" was added. OK must apply the user's deletion
// of b without writing that older list over the newer one.
TEST_F(BookmarkOrganizer, OkKeepsABookmarkAnotherWindowAddedMeanwhile)
{
    DialogDriver driver;
    driver.in("Organize Bookmarks")
        .run([&](HWND) {
            // What another window's Add does while this organiser is open.
            bookmark_list_add(&bookmark_head, &bookmark_tail, "late", 0, 0, -1, "", "", 0, "", "", 1, "", 0,
                              0);
            // A failed assertion here leaves only this step and not the test, so the driver still
            // runs the clicks that close the dialog.
            ASSERT_TRUE(bookmark_save());
        })
        .select_list(BOOKMARK_ORGANIZE_ID_LIST, 1)
        .click(BOOKMARK_ORGANIZE_ID_DELETE)
        .ok();
    run(driver);
    EXPECT_EQ((std::vector<std::string>{"a", "c", "late"}), bookmark_names());
    std::string file = bytes("Bookmarks.csv");
    EXPECT_NE(std::string::npos, file.find("\"late\""));
    EXPECT_EQ(std::string::npos, file.find("\"b\""));
}

TEST_F(BookmarkOrganizer, SizedBelowItsMinimumItKeepsTheMinimumLayout)
{
    DialogDriver driver;
    driver.in("Organize Bookmarks")
        .run([&](HWND d) {
            // SWP_NOMOVE makes the two zeros meaningless; only the size of 60 by 60, well under
            // the minimum, is asked for.
            SetWindowPos(d, nullptr, 0, 0, 60, 60, SWP_NOMOVE | SWP_NOZORDER);
            RECT list;
            GetWindowRect(DialogDriver::find(d, BOOKMARK_ORGANIZE_ID_LIST), &list);
            // The rectangle comes in screen coordinates and is turned into the dialog's client
            // coordinates, as its two corner points, to be compared with the layout's margins.
            MapWindowPoints(nullptr, d, (POINT *)&list, 2);
            // b = the widest button text (at least 51): W' = 2b + 54 gives a list b + 24 wide.
            int b = 51;
            // Each call raises b if its text is wider. If none is wider than 51, b stays 51 and
            // the list is 51 + 24 = 75 units wide, which is then scaled to the screen's
            // resolution.
            os_text_width_max_96(d, "&Move Down", &b);
            os_text_width_max_96(d, "E&xport...", &b);
            os_text_width_max_96(d, "&Import...", &b);
            EXPECT_EQ(os_scale_x(12), list.left);
            EXPECT_EQ(os_scale_y(12), list.top);
            EXPECT_EQ(os_scale_x(b + 24), list.right - list.left);
            // The height does not depend on the button texts: 232 - 35 = 197 units before scaling.
            EXPECT_EQ(os_scale_y(232 - 35), list.bottom - list.top);
        })
        .cancel();
    run(driver);
}

TEST_F(BookmarkOrganizer, ASaveThatFailsIsReportedAndKeepsTheWorkingList)
{
    // A directory under the temporary file's name keeps the save from creating that file, which
    // makes the save fail without touching Bookmarks.csv.
    std::string blocker = data("Bookmarks.csv.tmp");
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    MessageBoxRecorder boxes;
    DialogDriver driver;
    // The first OK fails and leaves the organiser open, so the script goes on in the same dialog
    // and ends with a second OK that works.
    driver.in("Organize Bookmarks")
        .click(BOOKMARK_ORGANIZE_ID_DELETE)
        .ok()
        .run([&](HWND d) {
            // Still open, with its edits; the global list and the file are unchanged.
            ASSERT_EQ(1u, boxes.boxes().size());
            EXPECT_EQ("Unable to save the bookmarks to \"" + data("Bookmarks.csv") + "\".",
                      boxes.boxes()[0].text);
            EXPECT_EQ((UINT)MB_ICONERROR, boxes.boxes()[0].flags & MB_ICONMASK);
            EXPECT_EQ((std::vector<std::string>{"b", "c"}), list_texts(d, BOOKMARK_ORGANIZE_ID_LIST));
            EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), bookmark_names());
            EXPECT_EQ(original_, bytes("Bookmarks.csv"));
            // With the directory gone the second OK can save, and the deletion made before the
            // failure must be in what it writes.
            RemoveDirectoryA(blocker.c_str());
        })
        .ok();
    run(driver);
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), bookmark_names());
    EXPECT_EQ(std::string::npos, bytes("Bookmarks.csv").find("\"a\""));
}

// Same failure for a bookmark added straight from a window, where there is no working list: the
// dialog itself has to keep what was typed.
TEST_F(BookmarkDialog, AddThatCannotSaveIsReportedAndKeepsTheDialogOpen)
{
    std::string blocker = data("Bookmarks.csv.tmp");
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    MessageBoxRecorder boxes;
    DialogDriver driver;
    driver.in("New Bookmark")
        .set_text(BOOKMARK_ID_NAME, "kept")
        .ok()
        .run([&](HWND d) {
            ASSERT_EQ(1u, boxes.boxes().size());
            EXPECT_EQ("Unable to save the bookmarks to \"" + data("Bookmarks.csv") + "\".",
                      boxes.boxes()[0].text);
            EXPECT_EQ("kept", DialogDriver::text(d, BOOKMARK_ID_NAME));
            // After the failed save the bookmark may not stay in the global list either. Otherwise
            // the second OK would add it twice, and the check for a single \"kept\" at the end
            // would fail.
            EXPECT_EQ(nullptr, bookmark_head);
            EXPECT_EQ("", bytes("Bookmarks.csv"));
            RemoveDirectoryA(blocker.c_str());
        })
        .ok();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(std::vector<std::string>{"kept"}, bookmark_names());
    EXPECT_NE(std::string::npos, bytes("Bookmarks.csv").find("\"kept\""));
}

// The target already has content, and the blocked temporary name makes the export fail. The old
// content must survive, so it cannot be emptied before the new text is complete.
TEST_F(BookmarkOrganizer, AFailedExportIsReportedAndKeepsTheChosenFile)
{
    std::string chosen = data("earlier.csv");
    ASSERT_TRUE(write_file(chosen, "earlier export"));
    ASSERT_TRUE(CreateDirectoryA((chosen + ".tmp").c_str(), nullptr));
    CommonDialogRecorder files;
    files.choose_path(chosen);
    MessageBoxRecorder boxes;
    DialogDriver driver;
    // The cancel after the failed export also shows that the organiser is still open and working.
    driver.in("Organize Bookmarks").click(BOOKMARK_ORGANIZE_ID_EXPORT).cancel();
    run(driver);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Unable to export to \"" + chosen + "\".", boxes.boxes()[0].text);
    EXPECT_EQ((UINT)MB_ICONERROR, boxes.boxes()[0].flags & MB_ICONMASK);
    EXPECT_EQ("earlier export", bytes("earlier.csv"));
}

// The dialog's combo was filled before the filter list changed. An index or a pointer kept from
// that time would now give another filter or a removed one, so the choice has to hold by name.
TEST_F(BookmarkDialog, TheChosenFilterIsKeptByNameWhenTheFilterListChanges)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    driver.in("New Bookmark")
        .select_combo(BOOKMARK_ID_FILTER, filter_get_index(filter_find("AUDIO")))
        .run([&](HWND) {
            // Another window's organiser moves AUDIO to the end of the list meanwhile.
            search_filter *audio = filter_find("AUDIO");
            // The copy is added before the original is removed, because it is made from the
            // original's name, search and macro. AUDIO exists throughout, only as a different
            // object at a different place.
            filter_list_add(&filter_head, &filter_tail, audio->name, audio->flags, audio->search,
                            audio->macro, 0, 0);
            filter_list_remove(&filter_head, &filter_tail, audio);
        })
        .ok();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    ASSERT_NE(nullptr, bookmark_head);
    EXPECT_STREQ("AUDIO", bookmark_head->filter);
}

// Real keys, once: typed into the focused field, through the whole input path.
class BookmarkDialogDesktopIsolated : public BookmarkDialog {};

// Checks what posted messages cannot: real keystrokes with their modifiers, including the Tab that
// the shortcut field must let through.
TEST_F(BookmarkDialogDesktopIsolated, TypedKeysStoreClearAndMoveOn)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    // Finds the shortcut field anew for each script and reports a script that could not be sent.
    auto send = [](HWND d, const InputScript &script) {
        HWND field = DialogDriver::find(d, BOOKMARK_ID_SHORTCUT);
        EXPECT_TRUE(script.send(field));
    };
    // Each key is awaited: real input reaches the dialog's loop after a few passes.
    driver.in("New Bookmark")
        .run([&](HWND d) { send(d, InputScript().key('F', InputScript::CTRL | InputScript::SHIFT)); })
        .settle([](HWND d) { return record(d)->key != 0; })
        .run([&](HWND d) {
            EXPECT_EQ(shortcut_text(5, 'F'), DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            // Ctrl is 1 and Shift is 4, together 5; 70 is the code of 'F'. Backspace on its own
            // then clears the shortcut and is not taken as one, leaving the key at 0.
            EXPECT_EQ(std::make_pair(5, 70), std::make_pair(record(d)->key_modifiers, record(d)->key));
            send(d, InputScript().key(VK_BACK));
        })
        .settle([](HWND d) { return record(d)->key == 0; })
        .run([&](HWND d) {
            EXPECT_EQ("", DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            send(d, InputScript().key(VK_TAB));
        })
        .settle([](HWND d) { return GetFocus() != DialogDriver::find(d, BOOKMARK_ID_SHORTCUT); })
        .run([&](HWND d) {
            // Tab moved the focus on to OK and was not captured: the key is still 0 and the field
            // still empty.
            EXPECT_EQ(0, record(d)->key);
            EXPECT_EQ("", DialogDriver::text(d, BOOKMARK_ID_SHORTCUT));
            EXPECT_EQ(DialogDriver::find(d, IDOK), GetFocus());
        })
        .cancel();
    driver.start();
    bookmark_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
}

}  // namespace

}  // namespace bookmark_dialog_test
