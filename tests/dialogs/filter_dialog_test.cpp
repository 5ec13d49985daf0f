// The filter dialogs on real search windows: New Filter from a window and its OK rule, the
// shortcut capture through the program's hook, and the organiser with its all-files filter rules,
// Reset, Import, renaming, the filters other windows add meanwhile and saves that fail.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/mem.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/filter_dialog_internal.h"
#include "os/os_window.h"
#include "window/ui_window.h"
#include "list_dialog_test_util.h"

namespace filter_dialog_test {

namespace {

// Exercises the filter dialogs end to end by queuing steps on a DialogDriver and then opening a
// dialog. The queued steps run while the open call is still in progress, and finished() afterwards
// shows that they all ran. Each result is checked in up to three places: the dialog's controls,
// the filter list in memory and the bytes of Filters.csv. The organiser tests build on this
// fixture and also compare the dialog's working list with the saved filters, which are meant to
// differ until OK succeeds.
class FilterDialog : public ListDialogTest {
protected:
    // Gives the window a search and a mixed set of match options, with case and path on and the
    // other three off. A dialog that mixed up two neighbouring options would then show the wrong
    // check boxes.
    ui_window *window_with_state()
    {
        ui_window *w = create();
        w->search = utf8_realloc_copy(w->search, "ext:txt");
        w->match_case = 1;
        w->match_whole_word = 0;
        w->match_path = 1;
        w->match_diacritics = 0;
        w->match_regex = 0;
        return w;
    }
    // Reads the dialog's own record from its window's user data, so a test can check the stored
    // key and modifiers as well as the text shown for them.
    static filter_dialog *record(HWND dialog) { return (filter_dialog *)os_window_get_user_data(dialog); }
    static std::string combo_text(HWND combo)
    {
        wchar_t text[256] = {};
        GetWindowTextW(combo, text, 256);
        utf8_buf b;
        utf8_buf_init(&b);
        utf8_buf_copy_wchar(&b, text);
        std::string out = b.buf;
        utf8_buf_kill(&b);
        return out;
    }
    static int combo_count(HWND combo) { return (int)SendMessageW(combo, CB_GETCOUNT, 0, 0); }
};

TEST_F(FilterDialog, NewFromWindowTakesItsStateAndOkSavesTheRow)
{
    set(filters_visible, 1);
    ui_window *w = window_with_state();
    ui_window *other = create();
    // Counted on a second window before the dialog opens, so the final check shows that a filter
    // added from one window reaches the others too.
    int before = combo_count(other->filter_combo);
    SuspendDefaultWatcher quiet;
    // One holder is shared by several steps, because a simulated key state set in one step has to
    // last through the settling that follows and be released in a later step.
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    DialogDriver driver;
    driver.in("New Filter")
        .run([&](HWND d) {
            EXPECT_EQ("ext:txt", DialogDriver::text(d, FILTER_ID_NAME));
            EXPECT_EQ("ext:txt", DialogDriver::text(d, FILTER_ID_SEARCH));
            // The order is case, whole word, path, diacritics, regex. The loop adds the index to
            // FILTER_ID_CASE, so those five control ids must stay consecutive and in this order.
            const int matched[] = {1, 0, 1, 0, 0};
            for (int i = 0; i < 5; i++)
                EXPECT_EQ(matched[i], DialogDriver::checked(d, FILTER_ID_CASE + i)) << i;
            EXPECT_EQ("", DialogDriver::text(d, FILTER_ID_SHORTCUT));
            // The old state is released first. make_unique builds the new object before the
            // assignment destroys the old one, so without this the old state's cleanup would run
            // after the new keys were set.
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_CONTROL, VK_MENU});
            // Posted rather than sent, so the key passes through the message queue as real input
            // does. Windows reports a key pressed with Alt down as WM_SYSKEYDOWN, hence that
            // message here and WM_KEYDOWN for the Ctrl+Shift case below.
            PostMessageW(DialogDriver::find(d, FILTER_ID_SHORTCUT), WM_SYSKEYDOWN, 'K', 1);
        })
        .settle()
        .run([&](HWND d) {
            held->reset();
            EXPECT_EQ(shortcut_text(3, 'K'), DialogDriver::text(d, FILTER_ID_SHORTCUT));
            EXPECT_EQ(3, record(d)->key_modifiers);
            EXPECT_EQ(75, record(d)->key);
            // With no modifier held, Delete empties the field and sets the key to 0 instead of
            // being captured as a shortcut.
            PostMessageW(DialogDriver::find(d, FILTER_ID_SHORTCUT), WM_KEYDOWN, VK_DELETE, 1);
        })
        .settle()
        .run([&](HWND d) {
            EXPECT_EQ("", DialogDriver::text(d, FILTER_ID_SHORTCUT));
            EXPECT_EQ(0, record(d)->key);
            held->reset();
            *held = std::make_unique<ScopedKeyboardState>(std::vector<int>{VK_CONTROL, VK_SHIFT});
            PostMessageW(DialogDriver::find(d, FILTER_ID_SHORTCUT), WM_KEYDOWN, 'F', 1);
        })
        .settle()
        .set_text(FILTER_ID_NAME, "Text files")
        .set_text(FILTER_ID_MACRO, "tx")
        .run([&](HWND) { held->reset(); })
        .ok();
    driver.start();
    filter_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    ASSERT_EQ("Text files", filter_names().back());
    std::string file = bytes("Filters.csv");
    // The five digits are the match options in check box order, followed by search, macro and
    // shortcut. The shortcut is one number: 1350 is 5 * 256 + 70, where 70 is 'F' and 5 stands for
    // Ctrl+Shift, just as 3 stood for Ctrl+Alt above.
    EXPECT_NE(std::string::npos, file.find("\"Text files\",1,0,1,0,0,\"ext:txt\",\"tx\",1350\r\n")) << file;
    // Every window's filter list has it.
    EXPECT_EQ(before + 1, combo_count(other->filter_combo));
}

TEST_F(FilterDialog, ShortcutFieldCapturesKeysThroughTheHook)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    auto held = std::make_shared<std::unique_ptr<ScopedKeyboardState>>();
    DialogDriver driver;
    // The shared helper queues the key presses and uses the lambda to read back the modifiers and
    // key after them. The dialog is then cancelled, so no filter is added.
    add_key_steps(
        driver, "New Filter", FILTER_ID_SHORTCUT,
        [](HWND d) { return std::make_pair(record(d)->key_modifiers, record(d)->key); }, held);
    driver.in("New Filter").cancel();
    driver.start();
    filter_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
}

TEST_F(FilterDialog, OkNeedsANameOtherThanTheAllFilesFilters)
{
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    // OK is refused for an empty name and for the exact name of the all-files filter. The
    // comparison is case-sensitive, so "corvenlake" is accepted.
    struct Case {
        const char *name;
        bool enabled;
    } const cases[] = {{"", false}, {"Corvenlake", false}, {"corvenlake", true}, {"Audio", true}};
    DialogDriver driver;
    for (const Case &c : cases)
        driver.in("New Filter").set_text(FILTER_ID_NAME, c.name).run([c](HWND d) {
            // The steps run only after the loop has ended, so each lambda holds its own copy of
            // its case.
            EXPECT_EQ(c.enabled, DialogDriver::enabled(d, IDOK)) << c.name;
        });
    driver.in("New Filter").cancel();
    driver.start();
    filter_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
}

TEST_F(FilterDialog, AddThatCannotSaveIsReportedAndKeepsTheDialogOpen)
{
    // A directory with the temporary file's name makes the save fail, since a file can't be
    // written where a directory stands. Removing it later lets the same dialog save.
    std::string blocker = data("Filters.csv.tmp");
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    std::vector<std::string> names = filter_names();
    ui_window *w = window_with_state();
    SuspendDefaultWatcher quiet;
    MessageBoxRecorder boxes;
    DialogDriver driver;
    driver.in("New Filter")
        .ok()
        .run([&](HWND d) {
            ASSERT_EQ(1u, boxes.boxes().size());
            EXPECT_EQ("Unable to save the filters to \"" + data("Filters.csv") + "\".",
                      boxes.boxes()[0].text);
            EXPECT_EQ("ext:txt", DialogDriver::text(d, FILTER_ID_NAME));
            // The failed save leaves the list in memory as it was, so the new filter must not stay
            // there when its row could not be written.
            EXPECT_EQ(names, filter_names());
            EXPECT_EQ("", bytes("Filters.csv"));
            RemoveDirectoryA(blocker.c_str());
        })
        .ok();
    driver.start();
    filter_dialog_open_add(w);
    EXPECT_TRUE(driver.finished());
    // The second OK goes through with the name untouched, so the filter is saved under the search
    // text that the dialog offered as its name.
    EXPECT_EQ("ext:txt", filter_names().back());
    EXPECT_NE(std::string::npos, bytes("Filters.csv").find("\"ext:txt\""));
}

// ---------------------------------------------------------------------------------------------
// Organiser

class FilterOrganizer : public FilterDialog {
protected:
    // The save must come before original_ is read: tests compare the file with those bytes to
    // prove that a cancelled or failed edit wrote nothing.
    void SetUp() override
    {
        FilterDialog::SetUp();
        // The built-ins, saved once: the all-files filter first, then AUDIO and the others.
        ASSERT_TRUE(filter_save());
        original_ = bytes("Filters.csv");
        window_ = create();
    }
    // The driver has to be started before the organiser opens, because the open call returns only
    // once the dialog has closed. Without a window argument the fixture's own window is used.
    void run(DialogDriver &driver, ui_window *window = nullptr)
    {
        SuspendDefaultWatcher quiet;
        driver.start();
        filter_organize_dialog_open(window ? window : window_);
        EXPECT_TRUE(driver.finished());
    }
    std::string original_;
    ui_window *window_ = nullptr;
};

// Stored names in list order. Tests select rows by index, so 0 is the all-files filter, 1 is
// AUDIO, 2 is COMPRESSED and 7 is VIDEO; a change in this order affects them all.
const std::vector<std::string> builtin_names = {"Corvenlake", "AUDIO",  "COMPRESSED", "DOCUMENT",
                                                "EXECUTABLE", "FOLDER", "PICTURE",    "VIDEO"};

TEST_F(FilterOrganizer, TheAllFilesFilterCannotBeDeleted)
{
    ASSERT_EQ(builtin_names, filter_names());
    DialogDriver driver;
    driver.in("Organize Filters")
        .select_list(FILTER_ORGANIZE_ID_LIST, 0)
        .run([&](HWND d) {
            EXPECT_FALSE(DialogDriver::enabled(d, FILTER_ORGANIZE_ID_DELETE));
            EXPECT_TRUE(DialogDriver::enabled(d, FILTER_ORGANIZE_ID_EDIT));
            // The Delete key is a second way to remove a row, so it is tried as well as the
            // disabled button. All 8 rows must still be there afterwards.
            PostMessageW(DialogDriver::find(d, FILTER_ORGANIZE_ID_LIST), WM_KEYDOWN, VK_DELETE, 1);
        })
        .settle()
        .run([&](HWND d) {
            EXPECT_EQ(8u, list_texts(d, FILTER_ORGANIZE_ID_LIST).size());
            EXPECT_EQ("Corvenlake", list_texts(d, FILTER_ORGANIZE_ID_LIST)[0]);
        })
        .select_list(FILTER_ORGANIZE_ID_LIST, 1)
        .run([&](HWND d) { EXPECT_TRUE(DialogDriver::enabled(d, FILTER_ORGANIZE_ID_DELETE)); })
        .ok();
    run(driver);
    EXPECT_EQ(builtin_names, filter_names());
}

TEST_F(FilterOrganizer, ResetThenCancelChangesNothingAndResetThenOkGivesTheBuiltIns)
{
    write_filters("\"Corvenlake\",1,0,0,0,0,\"\",,\r\n\"mine\",0,0,0,0,0,\"x\",,\r\n");
    // Saving again puts the file in the program's own format, so the comparison after Cancel is
    // between two files written the same way.
    ASSERT_TRUE(filter_save());
    std::string before = bytes("Filters.csv");
    // The all-files filter's display name is kept in a global apart from its stored name, so it
    // needs its own check that Cancel leaves it alone.
    filter_Corvenlake_name = utf8_realloc_copy(filter_Corvenlake_name, "All");
    std::vector<std::string> names = filter_names();
    {
        DialogDriver driver;
        driver.in("Organize Filters").click(FILTER_ORGANIZE_ID_RESET).cancel();
        run(driver);
        EXPECT_EQ(names, filter_names());
        EXPECT_EQ(before, bytes("Filters.csv"));
        EXPECT_STREQ("All", filter_Corvenlake_name);
    }
    {
        DialogDriver driver;
        driver.in("Organize Filters")
            .click(FILTER_ORGANIZE_ID_RESET)
            .run([&](HWND d) {
                // The working list already shows the built-in name here, before OK has applied
                // anything to the globals.
                EXPECT_EQ("Corvenlake", list_texts(d, FILTER_ORGANIZE_ID_LIST)[0]);
                EXPECT_EQ(0, list_selection(d, FILTER_ORGANIZE_ID_LIST));
            })
            .ok();
        run(driver);
    }
    EXPECT_EQ(builtin_names, filter_names());
    EXPECT_STREQ("", filter_Corvenlake_name);
    // The row written at the start had match case on, so 0 shows that Reset restores the filter's
    // options and not just the set of names.
    EXPECT_EQ(0u, filter_head->flags);
}

TEST_F(FilterOrganizer, ImportingAnAllFilesRowUpdatesItInPlace)
{
    std::string import = data("import.csv");
    // The all-files row turns on case and whole word and must merge into the existing first row,
    // while "new" is appended. That gives 8 + 1 = 9 rows, not 10, with the added one selected at
    // index 8.
    ASSERT_TRUE(write_file(import, std::string(FILTERS_HEADER) + "\"Corvenlake\",1,1,0,0,0,\"\",,\r\n"
                                                                 "\"new\",0,0,0,0,0,\"n\",,\r\n"));
    CommonDialogRecorder files;
    files.choose_path(import);
    DialogDriver driver;
    driver.in("Organize Filters")
        .click(FILTER_ORGANIZE_ID_IMPORT)
        .run([&](HWND d) {
            std::vector<std::string> texts = list_texts(d, FILTER_ORGANIZE_ID_LIST);
            ASSERT_EQ(9u, texts.size());
            EXPECT_EQ("new", texts.back());
            EXPECT_EQ(8, list_selection(d, FILTER_ORGANIZE_ID_LIST));
        })
        .ok();
    run(driver);
    ASSERT_EQ(1u, files.calls().size());
    EXPECT_EQ("Import Filters File", files.calls()[0].title);
    EXPECT_EQ("Filters.csv", files.calls()[0].initial);
    std::vector<std::string> expected = builtin_names;
    expected.push_back("new");
    EXPECT_EQ(expected, filter_names());
    EXPECT_EQ(FILTER_MATCH_CASE | FILTER_MATCH_WHOLE_WORD, filter_head->flags);
}

TEST_F(FilterOrganizer, RenamingTheAllFilesFilterSetsOnlyItsDisplayName)
{
    DialogDriver driver;
    driver.in("Organize Filters").select_list(FILTER_ORGANIZE_ID_LIST, 0).click(FILTER_ORGANIZE_ID_EDIT);
    driver.in("Edit Filter")
        .run([&](HWND d) {
            EXPECT_EQ("Corvenlake", DialogDriver::text(d, FILTER_ID_NAME));
            // The box holds the reserved name, so the OK rule from New Filter applies here too and
            // the name has to change before OK can be used.
            EXPECT_FALSE(DialogDriver::enabled(d, IDOK));
        })
        .set_text(FILTER_ID_NAME, "All")
        .ok();
    driver.in("Organize Filters")
        .run([&](HWND d) { EXPECT_EQ("All", list_texts(d, FILTER_ORGANIZE_ID_LIST)[0]); })
        // AUDIO shows as "Audio"; untouched it keeps its stored name.
        .select_list(FILTER_ORGANIZE_ID_LIST, 1)
        .click(FILTER_ORGANIZE_ID_EDIT);
    // Only the regex box is clicked, so the name box still holds the display form "Audio". The
    // check for AUDIO at the end shows that this form isn't written back over the stored name.
    driver.in("Edit Filter")
        .run([&](HWND d) { EXPECT_EQ("Audio", DialogDriver::text(d, FILTER_ID_NAME)); })
        .click(FILTER_ID_REGEX)
        .ok();
    driver.in("Organize Filters").select_list(FILTER_ORGANIZE_ID_LIST, 2).click(FILTER_ORGANIZE_ID_EDIT);
    // A name that was really typed does replace the stored one, unlike the untouched "Audio" and
    // the all-files filter, whose stored name stays.
    driver.in("Edit Filter").set_text(FILTER_ID_NAME, "Zipped").ok();
    driver.in("Organize Filters").ok();
    run(driver);
    EXPECT_STREQ("All", filter_Corvenlake_name);
    std::vector<std::string> names = filter_names();
    EXPECT_EQ("Corvenlake", names[0]);
    EXPECT_EQ("AUDIO", names[1]);
    EXPECT_EQ("Zipped", names[2]);
    EXPECT_EQ(FILTER_REGEX, filter_head->next->flags & FILTER_REGEX);
}

TEST_F(FilterOrganizer, OkKeepsAFilterAnotherWindowAddedAndRefillsEveryWindow)
{
    set(filters_visible, 1);
    // Two windows are needed: the organiser runs from the first while the second adds a filter.
    ui_window *first = create();
    ui_window *second = create();
    DialogDriver driver;
    driver.in("Organize Filters")
        .select_list(FILTER_ORGANIZE_ID_LIST, 7)
        .click(FILTER_ORGANIZE_ID_DELETE)
        .run([&](HWND) { filter_dialog_open_add(second); });
    // This dialog is opened from inside an organiser step, so "late" is saved while the
    // organiser's working list still lacks it. OK must merge it in rather than overwrite it.
    driver.in("New Filter").set_text(FILTER_ID_NAME, "late").ok();
    driver.in("Organize Filters").ok();
    run(driver, first);
    std::vector<std::string> expected = {"Corvenlake", "AUDIO",  "COMPRESSED", "DOCUMENT",
                                         "EXECUTABLE", "FOLDER", "PICTURE",    "late"};
    EXPECT_EQ(expected, filter_names());
    EXPECT_NE(std::string::npos, bytes("Filters.csv").find("\"late\""));
    EXPECT_EQ(std::string::npos, bytes("Filters.csv").find("\"VIDEO\""));
    // Deleting VIDEO and adding "late" gives 8 - 1 + 1 = 8 entries in each window.
    for (ui_window *w : {first, second}) EXPECT_EQ(8, combo_count(w->filter_combo));
}

TEST_F(FilterOrganizer, ASaveThatFailsIsReportedAndKeepsEverything)
{
    std::string blocker = data("Filters.csv.tmp");
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    MessageBoxRecorder boxes;
    DialogDriver driver;
    // The rename and the deletion below are both pending when the save fails, so the test covers
    // the display name as well as the list.
    driver.in("Organize Filters").select_list(FILTER_ORGANIZE_ID_LIST, 0).click(FILTER_ORGANIZE_ID_EDIT);
    driver.in("Edit Filter").set_text(FILTER_ID_NAME, "All").ok();
    driver.in("Organize Filters")
        .select_list(FILTER_ORGANIZE_ID_LIST, 1)
        .click(FILTER_ORGANIZE_ID_DELETE)
        .ok()
        .run([&](HWND d) {
            ASSERT_EQ(1u, boxes.boxes().size());
            EXPECT_EQ("Unable to save the filters to \"" + data("Filters.csv") + "\".",
                      boxes.boxes()[0].text);
            // The dialog keeps the user's edits, 7 rows with AUDIO gone, while the program's list
            // still has all 8. Nothing has to be redone before trying OK again.
            EXPECT_EQ(7u, list_texts(d, FILTER_ORGANIZE_ID_LIST).size());
            EXPECT_EQ(builtin_names, filter_names());
            EXPECT_STREQ("", filter_Corvenlake_name);
            EXPECT_EQ(original_, bytes("Filters.csv"));
            RemoveDirectoryA(blocker.c_str());
        })
        .ok();
    run(driver);
    EXPECT_EQ(7u, filter_names().size());
    // COMPRESSED has moved up to index 1 because AUDIO is gone, so the second OK applied the edits
    // kept from the first attempt.
    EXPECT_EQ("COMPRESSED", filter_names()[1]);
    EXPECT_STREQ("All", filter_Corvenlake_name);
}

TEST_F(FilterOrganizer, PlacementIsWrittenOnCancelAndExportWritesTheWorkingList)
{
    RECT placed = {};
    std::string exported = data("out.csv");
    CommonDialogRecorder files;
    files.choose_path(exported);
    DialogDriver driver;
    driver.in("Organize Filters")
        .select_list(FILTER_ORGANIZE_ID_LIST, 1)
        .click(FILTER_ORGANIZE_ID_DELETE)
        .click(FILTER_ORGANIZE_ID_EXPORT)
        .run([&](HWND d) {
            SetWindowPos(d, nullptr, 30, 40, 420, 400, SWP_NOZORDER);
            // The rectangle is read back so that the saved placement is compared with what the
            // window really got, not with the size requested.
            GetWindowRect(d, &placed);
        })
        .cancel();
    run(driver);
    EXPECT_EQ("Export Filters File", files.calls()[0].title);
    std::string out = bytes("out.csv");
    // The export leaves out AUDIO although the deletion was never confirmed, so it comes from the
    // working list. Filters.csv keeps its original bytes because the dialog was cancelled.
    EXPECT_EQ(std::string::npos, out.find("\"AUDIO\""));
    EXPECT_NE(std::string::npos, out.find("\"COMPRESSED\""));
    EXPECT_EQ(original_, bytes("Filters.csv"));
    EXPECT_EQ(placed.left, filter_organize_x);
    EXPECT_EQ(placed.top, filter_organize_y);
    // The placement is kept as a position and a size, while GetWindowRect gives edges, so width
    // and height are worked out as differences.
    EXPECT_EQ(placed.right - placed.left, filter_organize_wide);
    EXPECT_EQ(placed.bottom - placed.top, filter_organize_high);
}

}  // namespace

}  // namespace filter_dialog_test
