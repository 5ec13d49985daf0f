// The Rename, Move To and Copy To dialog on a search window whose rows are real files in a temp
// folder: what it shows, the OK rule, its menus, and what OK does on disk.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "app/main.h"
#include "services/main_startup.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/help_window.h"
#include "dialogs/rename_dialog.h"
#include "dialogs/rename_dialog_internal.h"
#include "support/common_dialog_recorder.h"
#include "support/dialog_driver.h"
#include "support/fake_source.h"
#include "support/harness.h"
#include "support/keyboard_state.h"
#include "support/menu_probe.h"
#include "support/message_box_recorder.h"
#include "support/program_copy.h"
#include "support/unix_path.h"
#include "support/window_fixture.h"
#include "os/os_window.h"
#include "services/command_ids.h"
#include "window/result_source_internal.h"
#include "window/ui_command.h"
#include "window/ui_window.h"

namespace rename_dialog_test {

namespace {

// Opens the modal dialog in its three modes, 1 Rename, 2 Move To and 3 Copy To, and compares its
// controls, its message boxes and the resulting files with tables of cases. A case puts files on
// disk, hangs them as selected rows on a search window through the fixture's fake source, queues
// driver steps and then opens the dialog, whose call returns once the steps have closed it. The
// recorders answer boxes from inside that call, so they are created before it. Files outlive a
// case, so the loops that change them clear them away between rounds.
class RenameDialog : public WindowFixture {
protected:
    // The dialog does not open in a mode whose allow_ setting is 0, so the three are turned on
    // here. The first test below then turns them off one at a time.
    void SetUp() override
    {
        WindowFixture::SetUp();
        set(allow_rename, 1);
        set(allow_cut, 1);
        set(allow_copy, 1);
    }

    // The rows of Move To and Copy To onto a tree with namesakes in place: those that merge folders
    // and refuse lists the shell would misread, or (spellings) those whose lines name their places
    // with runs of separators, "." and ".." steps, after "\\?\" or on a share. Two cases share the
    // table, each within the run's time.
    void transfer_table(bool spellings);

    // A window listing the named files of the temp folder (made with their own name as content),
    // the listed rows selected.
    ui_window *window_on(const std::vector<std::string> &names, const std::vector<int> &selected)
    {
        // These rows carry a bare name and the temp folder as their path. Tests whose items lie
        // deeper down, or are folders, build their rows themselves instead of calling this.
        std::vector<fake_result> rows;
        for (const std::string &name : names) {
            fake_result row;
            row.name = name;
            row.path = dir().path();
            rows.push_back(row);
            // A file that is there already keeps its bytes, so a test may lay out its own content
            // first: an m1.txt holding M1 stays M1. By the same rule a loop has to remove its
            // files, or a later case starts from what an earlier one left.
            if (!file_exists(dir().file(name))) write_file(dir().file(name), name);
        }
        fake.set_results(rows);
        // Each index has to be a row of the list just set; nothing here checks the range. An empty
        // list leaves the window with rows and no selection, which is the case of Move To opening
        // with empty lists.
        for (int index : selected) fake.selected[(size_t)index] = 1;
        ui_window *window = create();
        // The window is given the address of the fixture's fake. Further calls within a test reuse
        // that one object and replace its rows, so a test goes on with its newest window.
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        return window;
    }

    // Opens the dialog with the steps in it; returns rename_dialog_open's answer.
    int open(ui_window *window, int mode, std::function<void(DialogDriver &)> steps)
    {
        SuspendDefaultWatcher quiet;
        DialogDriver driver;
        // A null function is accepted and leaves the driver without steps.
        if (steps) steps(driver);
        // The driver has to be started before the dialog is opened, because the opening call does
        // not come back until the dialog is closed, and the steps are what closes it.
        driver.start();
        int shown = rename_dialog_open(window, mode);
        // This catches a script that stalled, for example at a second dialog step when the dialog
        // had already closed. A driver without steps counts as finished, so it also holds where
        // the dialog refuses to open.
        EXPECT_TRUE(driver.finished());
        return shown;
    }

    // Start-up options of a rename run in the mode with the names, in force for the test; the
    // caller frees them.
    cmdline_options *command_line(int mode, const std::vector<std::string> &names)
    {
        // The options are a raw block from mem_alloc, so cmdline_options_init has to run before
        // the mode is set and the names are added. The matching release is cmdline_options_free,
        // after the dialog has closed.
        auto *options = (cmdline_options *)mem_alloc(sizeof(cmdline_options));
        cmdline_options_init(options);
        options->rename_mode = mode;
        // An empty list is valid: it gives a run that names no files, which the drop test for Copy
        // To starts from.
        for (const std::string &name : names) cmdline_options_add_rename_name(options, name.c_str());
        set(main_startup_options, options);
        return options;
    }

    // A file that cannot be read gives "<missing>", while an empty file gives "". A table can
    // therefore expect a file to be gone with the same comparison that checks bytes, and a failure
    // prints which of the two it was.
    std::string content(const std::string &name)
    {
        std::string bytes;
        return read_file(dir().file(name), &bytes) ? bytes : "<missing>";
    }

    // It is a member and not a local of window_on because the windows made there hold its address
    // after that function returns.
    FakeSource fake;
};

// Joins the strings the way a multi-line edit holds them, with CR LF between lines and none at the
// end: "a" and "b" give "a\r\nb". The first string is told by its pointer as well as by the empty
// result, so "" followed by "b" gives "\r\nb", an empty first line, and not "b" alone.
std::string lines(std::initializer_list<const char *> list)
{
    std::string out;
    for (const char *line : list)
        out += (out.empty() && line == *list.begin() ? "" : "\r\n") + std::string(line);
    return out;
}

// A list edit typed into: a multi-line edit notifies no change for a text set by message, so the
// notification that typing would send follows the new text.
std::function<void(HWND)> type_list(int id, std::string text)
{
    // The id and the text are captured by value, since the step runs later, inside the dialog,
    // when the arguments of type_list are gone.
    return [id, text](HWND dialog) {
        SetDlgItemTextW(dialog, id, to_wide(text).c_str());
        // WM_COMMAND carries the notification in its high word, the control's id in the low word
        // and its handle in lParam. It is sent and not posted, so the dialog has dealt with the
        // new text before the next step, often a click on OK, is reached.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, EN_CHANGE), (LPARAM)GetDlgItem(dialog, id));
    };
}

// The probe reports a menu's dividing line with id 0, so the expected id lists put this value
// where a line stands. An order or a grouping that changes then fails like a changed command does.
constexpr int SEPARATOR = 0;

// The dialog keeps the pointer to its own state in its window's user data. It may be used only
// while the dialog is open; tip_text needs it to reach the tooltip window.
rename_dialog *record(HWND dialog)
{
    return (rename_dialog *)GetWindowLongPtrW(dialog, GWLP_USERDATA);
}

// Runs the action from a thread timer: a timer fires only when no posted message is waiting, so
// the action sees what the messages posted before it did.
void after_posted_messages(std::function<void()> action)
{
    // One static slot is used because a timer procedure is a plain function pointer and cannot
    // carry a capture. A second call before the first timer fires would replace the waiting
    // action, so callers queue one at a time.
    static std::function<void()> pending;
    pending = std::move(action);
    // With a null window the system ignores the id passed in and makes one of its own, which
    // arrives as the callback's third argument. The timer message is handed out by whatever loop
    // the thread runs, here that of the open dialog or menu.
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR id, DWORD) {
        // Timers repeat, and the action may itself run a message loop or close the dialog, so the
        // timer is removed before the action starts. Otherwise it could fire again with the slot
        // already emptied.
        KillTimer(nullptr, id);
        // Moving the action to a local frees the slot first, so an action could queue another one
        // while it runs.
        std::function<void()> run = std::move(pending);
        run();
    });
}

// The tooltip text of a control of the dialog.
std::string tip_text(HWND dialog, int id)
{
    // The buffer starts as zeros, so a control without a tooltip text reads as an empty string and
    // not as stray memory.
    wchar_t text[1024] = {};
    TOOLINFOW info = {};
    info.cbSize = sizeof(info);
    info.hwnd = dialog;
    info.uId = (UINT_PTR)GetDlgItem(dialog, id);
    // With this flag the tooltip control looks a tool up by window handle, so uId above is the
    // control's HWND and not its number. hwnd has to be the dialog, as the pair identifies the
    // tool.
    info.uFlags = TTF_IDISHWND;
    info.lpszText = text;
    // The 1024 is the size of the buffer in characters, which newer common controls honour so that
    // a long text is cut instead of overrunning it.
    SendMessageW(record(dialog)->tooltip, TTM_GETTEXTW, 1024, (LPARAM)&info);
    return to_utf8(text);
}

// RECT has no comparison of its own, and a string makes a failed expectation print all four edges:
// left, top, right and bottom, such as "12,30,500,159".
std::string rect_text(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

}  // namespace

// Every mode is tried with its setting on and off and with different selections. When the dialog
// should not open, no step is queued, and the return value 0 is the whole check. Otherwise title,
// lists, OK and client size are copied out by a step and compared after the dialog is gone.
TEST_F(RenameDialog, OpensOnlyWhenItsModeAllowsAndHasItems)
{
    struct Case {
        int mode;
        const char *disallow;  // the allow_ setting turned off, or null
        std::vector<int> selected;
        int shown;
        const char *title;
        bool ok_enabled;
    };
    // Rename does not open for a single selected item, but does for two. Move To opens even with
    // nothing selected; its lists are then empty and OK is disabled. The three rows with a setting
    // name show that two selected items do not help when the mode is disallowed.
    const Case cases[] = {
        {1, nullptr, {0, 1}, 1, "Rename", true},        {1, nullptr, {0}, 0, nullptr, false},
        {1, "allow_rename", {0, 1}, 0, nullptr, false}, {2, "allow_cut", {0, 1}, 0, nullptr, false},
        {3, "allow_copy", {0, 1}, 0, nullptr, false},   {2, nullptr, {}, 1, "Move To", false},
        {3, nullptr, {0, 1}, 1, "Copy To", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.disallow ? c.disallow : ""));
        set(allow_rename, c.disallow && std::string(c.disallow) == "allow_rename" ? 0 : 1);
        set(allow_cut, c.disallow && std::string(c.disallow) == "allow_cut" ? 0 : 1);
        set(allow_copy, c.disallow && std::string(c.disallow) == "allow_copy" ? 0 : 1);
        ui_window *window = window_on({"a.txt", "b.txt"}, c.selected);
        std::string title, old_names, new_names;
        bool ok = false;
        RECT client = {};
        int shown = open(window, c.mode, [&](DialogDriver &d) {
            // A step queued for a dialog that never appears would leave the driver unfinished,
            // which open reports as a failure.
            if (!c.shown) return;
            // The title is one of the results here, so the step names no caption; a wrong title
            // then shows up in the comparison below instead of as a dialog that was not found.
            d.in("")
                .run([&](HWND dialog) {
                    title = window_text(dialog);
                    old_names = DialogDriver::text(dialog, RENAME_OLD_NAMES);
                    new_names = DialogDriver::text(dialog, RENAME_NEW_NAMES);
                    ok = DialogDriver::enabled(dialog, IDOK);
                    GetClientRect(dialog, &client);
                })
                .cancel();
        });
        EXPECT_EQ(c.shown, shown);
        if (!c.shown) continue;
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(c.ok_enabled, ok);
        // Rename lists bare names, since the files stay in their folders unless a line says
        // otherwise. Move To and Copy To list full paths. An empty selection gives empty text in
        // either list.
        std::string expected = c.selected.empty() ? ""
                               : c.mode == 1
                                   ? lines({"a.txt", "b.txt"})
                                   : lines({dir().file("a.txt").c_str(), dir().file("b.txt").c_str()});
        EXPECT_EQ(expected, old_names);
        // The generated formats reproduce every name.
        EXPECT_EQ(expected, new_names);
        // The client area is measured in pixels and scaled back to 96 DPI, so the expected size
        // does not depend on the screen: at 144 DPI a width of 768 pixels gives 768 * 96 / 144 =
        // 512. The height is scaled by the vertical DPI in the same way.
        EXPECT_EQ(512, MulDiv(client.right, 96, GetDeviceCaps(GetDC(nullptr), LOGPIXELSX)));
        EXPECT_EQ(459, MulDiv(client.bottom, 96, GetDeviceCaps(GetDC(nullptr), LOGPIXELSY)));
    }
}

// Each case types a new list for two files, presses OK and then looks at the disk in three ways:
// the bytes under every expected name, the absence of the old names, and the exact spelling that a
// folder listing returns. No message box may appear.
TEST_F(RenameDialog, RenameCarriesOutEachChangedLineAndLeavesTheOthers)
{
    // The variable gives "%CLTEST%-b.txt" something to expand to, so the last case can tell
    // "expanded-b.txt" from a name taken literally.
    SetEnvironmentVariableW(L"CLTEST", L"expanded");
    struct Case {
        std::vector<std::string> names;
        std::string new_names;
        std::vector<std::string> present;  // afterwards, with their original content's name
        std::vector<std::string> absent;
    };
    // An empty first line in the second case leaves a.txt where it is. The third case names a
    // folder "sub" that does not exist, so the rename has to make it. The case of letters alone
    // has no absent name, because a.txt would still be found: file names are matched without
    // regard to case.
    const Case cases[] = {
        {{"a.txt", "b.txt"}, "c.txt\r\nb.txt", {"c.txt=a.txt", "b.txt=b.txt"}, {"a.txt"}},
        {{"a.txt", "b.txt"}, "\r\nb.txt", {"a.txt=a.txt", "b.txt=b.txt"}, {}},
        {{"a.txt", "b.txt"}, "sub\\x.txt\r\nb.txt", {"sub\\x.txt=a.txt", "b.txt=b.txt"}, {"a.txt"}},
        // A line's final separators name the place the line names without them.
        {{"a.txt", "b.txt"},
         "c.txt\\\r\nsub\\x.txt\\\\",
         {"c.txt=a.txt", "sub\\x.txt=b.txt"},
         {"a.txt", "b.txt"}},
        // A change of letter case alone is carried out on disk.
        {{"a.txt", "b.txt"}, "A.txt\r\nb.txt", {"A.txt=a.txt", "b.txt=b.txt"}, {}},
        // A line left as it was keeps its name, even when it looks like a variable; a typed one is
        // expanded.
        {{"%CLTEST%.txt", "b.txt"},
         "%CLTEST%.txt\r\n%CLTEST%-b.txt",
         {"%CLTEST%.txt=%CLTEST%.txt", "expanded-b.txt=b.txt"},
         {"b.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_names);
        ui_window *window = window_on(c.names, {0, 1});
        // The recorder would answer No to a box that should not come, so an unexpected question
        // fails the count below with its text and does not hold up the run.
        MessageBoxRecorder boxes(IDNO);
        EXPECT_EQ(1, open(window, 1, [&](DialogDriver &d) {
                      d.in("Rename").run(type_list(RENAME_NEW_NAMES, c.new_names)).ok();
                  }));
        EXPECT_EQ(0u, boxes.boxes().size()) << (boxes.boxes().empty() ? "" : boxes.boxes()[0].text);
        for (const std::string &entry : c.present) {
            // Entries are split at the first '=': "c.txt=a.txt" means that c.txt now holds the
            // bytes "a.txt", which window_on wrote as the content of the file first called so. The
            // content thus tells which file arrived.
            size_t eq = entry.find('=');
            EXPECT_EQ(entry.substr(eq + 1), content(entry.substr(0, eq))) << entry;
        }
        // A file that was copied and not renamed would pass the content check above; this one
        // finds the old name still there.
        for (const std::string &name : c.absent) EXPECT_FALSE(file_exists(dir().file(name))) << name;
        // The names on disk as the lines wrote them, letter case included.
        for (const std::string &entry : c.present) {
            std::string name = entry.substr(0, entry.find('='));
            // Opening a file ignores letter case, so the name is looked up in a listing of its
            // folder. For "sub\x.txt" the listing is that of sub and the name sought is "x.txt";
            // without a separator the temp folder itself is listed.
            size_t slash = name.rfind('\\');
            std::vector<std::string> names =
                names_in(slash == std::string::npos ? dir().path() : dir().file(name.substr(0, slash)));
            std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
            EXPECT_NE(names.end(), std::find(names.begin(), names.end(), leaf)) << name;
        }
        // DeleteFileW fails on a folder, and delete_tree then removes it with its content. This
        // leaves an empty temp folder for the next case, which window_on fills again.
        for (const std::string &name : names_in(dir().path()))
            if (!DeleteFileW(to_wide(dir().file(name)).c_str())) delete_tree(dir().file(name));
    }
    // A null value removes the variable from the process, so that later tests do not see it.
    SetEnvironmentVariableW(L"CLTEST", nullptr);
}

// The first line aims at a name that another file holds, the second at a free one. What happens to
// b.txt shows whether the dialog went on after the answer, and the bytes of the three files show
// that none was overwritten.
TEST_F(RenameDialog, ATakenNameAsksAndNoFileIsLost)
{
    struct Case {
        int answer;
        bool remove_blocker;
        bool dialog_stays;              // Cancel: the dialog stays open and nothing later is done
        const char *a_after, *b_after;  // content at a.txt and b.txt afterwards ("<missing>": gone)
        const char *taken_after;
    };
    // No leaves a.txt alone and still renames b.txt. Yes tries again, and as the blocker is gone
    // by then, taken.txt ends up with the bytes of a.txt while b.txt is renamed as well. Cancel
    // stops before b.txt and keeps the dialog open.
    const Case cases[] = {
        {IDNO, false, false, "a.txt", "<missing>", "taken.txt"},
        {IDYES, true, false, "<missing>", "<missing>", "a.txt"},
        {IDCANCEL, false, true, "a.txt", "b.txt", "taken.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        set(rename_x, 0);
        ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
        // window_on does not list this file, so it is on the disk but is no item of the dialog.
        write_file(dir().file("taken.txt"), "taken.txt");
        MessageBoxRecorder boxes;
        boxes.answer(c.answer);
        // The callback runs while the box is up, before the answer is given. That is the point at
        // which a user would clear the name away, so the retry after Yes finds it free.
        boxes.on_box([&](const RecordedBox &) {
            if (c.remove_blocker) DeleteFileW(to_wide(dir().file("taken.txt")).c_str());
        });
        bool still_open = false;
        open(window, 1, [&](DialogDriver &d) {
            d.in("Rename").run(type_list(RENAME_NEW_NAMES, "taken.txt\r\nb2.txt")).ok();
            // The second dialog step is queued only where the dialog stays open; in the other
            // cases there would be no dialog left to run it in, and the driver would not finish.
            if (c.dialog_stays) d.in("Rename").run([&](HWND) { still_open = true; }).cancel();
        });
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Rename", boxes.boxes()[0].caption);
        // 183 is the system's ERROR_ALREADY_EXISTS. The whole text is compared, so both paths,
        // their order and the closing question are fixed by this test.
        EXPECT_EQ("Error 183: Unable to rename:\n" + dir().file("a.txt") + "\nto:\n" +
                      dir().file("taken.txt") + "\n\nRetry?",
                  boxes.boxes()[0].text);
        EXPECT_EQ(c.a_after, content("a.txt"));
        EXPECT_EQ(c.b_after, content("b.txt"));
        EXPECT_EQ(c.taken_after, content("taken.txt"));
        EXPECT_EQ(c.dialog_stays, still_open);
        // The list covers the names of every outcome. Deleting one that does not exist merely
        // fails, so the cases need no clean-up of their own.
        for (const char *name : {"a.txt", "b.txt", "b2.txt", "taken.txt"})
            DeleteFileW(to_wide(dir().file(name)).c_str());
    }
}

// The dialog is opened twice on one window. The first round moves it, ticks two boxes and presses
// OK; the settings are read in between, and the second round shows that a new dialog takes its
// position, height and regex box from them.
TEST_F(RenameDialog, OkSavesPlacementAndBoxesThatTheNextOpeningRestores)
{
    set(rename_x, 0);
    set(rename_y, 0);
    set(rename_wide, 0);
    set(rename_high, 0);
    set(rename_match_case, 0);
    set(rename_regex, 0);
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    RECT placed = {};
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename")
            .run([&](HWND dialog) {
                SetWindowPos(dialog, nullptr, 40, 30, 600, 500, SWP_NOZORDER);
                // The rectangle is read back and not assumed to be 40, 30, 600 by 500, because the
                // system or the dialog's own minimum size may adjust what was asked for.
                GetWindowRect(dialog, &placed);
            })
            .click(RENAME_MATCH_CASE)
            .click(RENAME_REGEX)
            .ok();
    });
    // The settings hold the left and top edges and then a width and a height, not the right and
    // bottom edges, so the last two are compared with differences.
    EXPECT_EQ(placed.left, rename_x);
    EXPECT_EQ(placed.top, rename_y);
    EXPECT_EQ(placed.right - placed.left, rename_wide);
    EXPECT_EQ(placed.bottom - placed.top, rename_high);
    EXPECT_EQ(1, rename_match_case);
    EXPECT_EQ(1, rename_regex);
    RECT again = {};
    int regex = 0;
    // This round only looks and then cancels.
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename")
            .run([&](HWND dialog) {
                GetWindowRect(dialog, &again);
                regex = DialogDriver::checked(dialog, RENAME_REGEX);
            })
            .cancel();
    });
    EXPECT_EQ(placed.left, again.left);
    EXPECT_EQ(placed.bottom - placed.top, again.bottom - again.top);
    EXPECT_EQ(BST_CHECKED, regex);
}

// One dialog is kept open while the steps change either list, and OK is checked after each change.
// The steps build on each other, so their order matters: each disabled state is followed by one
// that restores two lines or shows another wrong count.
TEST_F(RenameDialog, OkIsEnabledExactlyWhileBothListsHoldOneLinePerItem)
{
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    struct Step {
        int id;
        const char *text;  // null: change the new format instead
        bool ok;
    };
    // With two items selected, one line or three disable OK, while a line break after the second
    // line is allowed and does not count as a third. The old names follow the same rule. After the
    // last one-line list, only the format changes, and the new list is generated with two lines
    // again.
    const Step steps[] = {
        {RENAME_NEW_NAMES, "a.txt", false},
        {RENAME_NEW_NAMES, "a.txt\r\nb.txt\r\n", true},
        {RENAME_NEW_NAMES, "a.txt\r\nb.txt\r\nc.txt", false},
        {RENAME_OLD_NAMES, "a.txt", false},
        {RENAME_OLD_NAMES, "a.txt\r\nb.txt", true},
        {RENAME_NEW_NAMES, "a.txt", false},
        // A format change computes the full list again, and with it OK.
        {0, nullptr, true},
    };
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename");
        for (const Step &step : steps) {
            if (step.text)
                d.run(type_list(step.id, step.text));
            else
                d.set_text(RENAME_NEW_FORMAT, "%1x.txt");
            // The step is captured by reference although it runs after this loop has ended. That
            // holds because the loop variable refers to an element of the array, which outlives
            // the call to open; a loop over copies would leave the reference dangling.
            d.run([&step](HWND dialog) {
                EXPECT_EQ(step.ok, DialogDriver::enabled(dialog, IDOK)) << (step.text ? step.text : "format");
            });
        }
        d.cancel();
    });
}

// The steps run in one dialog and switch the language from plain to regex and back, with an edit
// in each. Every check reads the new names, which are computed from the old names and the two
// formats, so it shows which of the three the last change replaced.
TEST_F(RenameDialog, RegexToggleAndOldNamesEditsRecomputeAsTheyShould)
{
    set(tooltips, 1);
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename")
            .run([](HWND dialog) {
                // Both names end in ".txt", so the generated format keeps the common ending as
                // text and stands "%1" for the part that differs.
                EXPECT_EQ("%1.txt", DialogDriver::text(dialog, RENAME_NEW_FORMAT));
                EXPECT_EQ(ui_text(589), tip_text(dialog, RENAME_OLD_FORMAT));
                EXPECT_EQ(ui_text(592), tip_text(dialog, RENAME_NEW_FORMAT));
            })
            .click(RENAME_REGEX)
            .run([](HWND dialog) {
                // The format tooltips describe the regex language now.
                EXPECT_EQ(ui_text(591), tip_text(dialog, RENAME_OLD_FORMAT));
                EXPECT_EQ(ui_text(594), tip_text(dialog, RENAME_NEW_FORMAT));
                // Fresh formats in the regex language reproduce the names again.
                EXPECT_NE("%1.txt", DialogDriver::text(dialog, RENAME_NEW_FORMAT));
                // For a regex the generated formats are written differently, but the result must
                // still be the unchanged names; otherwise ticking the box alone would rename files
                // on OK.
                EXPECT_EQ("a.txt\r\nb.txt", DialogDriver::text(dialog, RENAME_NEW_NAMES));
            })
            .set_text(RENAME_OLD_FORMAT, "(")
            .run([](HWND dialog) {
                // "(" opens a group without closing it and so is no valid expression. The list
                // still shows two complete names while the user is in the middle of typing one.
                EXPECT_EQ("a.txt\r\nb.txt", DialogDriver::text(dialog, RENAME_NEW_NAMES));
            })
            .click(RENAME_REGEX)
            .set_text(RENAME_NEW_FORMAT, "%1.doc")
            .run([](HWND dialog) {
                // Turning regex off has generated plain formats again, replacing the broken "(".
                // With "%1" standing for "a" and "b", the new ending gives a.doc and b.doc.
                EXPECT_EQ("a.doc\r\nb.doc", DialogDriver::text(dialog, RENAME_NEW_NAMES));
            })
            .run(type_list(RENAME_OLD_NAMES, "x.txt\r\ny.txt"))
            .run([](HWND dialog) {
                // The formats stay; the new names follow the edited old names.
                EXPECT_EQ("%1.doc", DialogDriver::text(dialog, RENAME_NEW_FORMAT));
                EXPECT_EQ("x.doc\r\ny.doc", DialogDriver::text(dialog, RENAME_NEW_NAMES));
            })
            .cancel();
    });
}

// Each case sets an edit's text and selection, sends the menu command straight to the dialog and
// reads text, caret and focus back. The popup itself is not shown here; the next test covers it.
TEST_F(RenameDialog, FormatMenusInsertAndWrapAtTheSelection)
{
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    struct Case {
        int edit, command;
        const char *before;
        int sel_start, sel_end;
        const char *after;
        int caret;
    };
    // A plain item replaces the selection and puts the caret after it: "x" becomes "%1" with the
    // caret at 2. A wrapping item keeps the selection inside and stops before the closing sign:
    // "$pathpart(" is 10 characters and "x" one more, hence 11. With an empty selection at 1, "$$"
    // lands between a and b, caret at 3.
    const Case cases[] = {
        {RENAME_OLD_FORMAT, 1013, "x", 0, 1, "%1", 2},
        {RENAME_OLD_FORMAT, 1051, "ab", 0, 2, "[ab]", 3},
        {RENAME_NEW_FORMAT, 1037, "x", 0, 1, "$pathpart(x)", 11},
        {RENAME_NEW_FORMAT, 1034, "ab", 1, 1, "a$$b", 3},
    };
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename");
        for (const Case &c : cases) {
            // As in the test of OK, the reference is to an array element that is still alive when
            // the step runs.
            d.run([&c](HWND dialog) {
                HWND edit = GetDlgItem(dialog, c.edit);
                SetWindowTextW(edit, to_wide(c.before).c_str());
                // The selection is set after the text, since new text resets it. The range is half
                // open: 0 to 1 selects the first character and 1 to 1 is a bare caret.
                SendMessageW(edit, EM_SETSEL, (WPARAM)c.sel_start, c.sel_end);
                // A zero high word and a zero lParam are what a menu choice sends, so the dialog
                // cannot tell this from a click in the popup.
                SendMessageW(dialog, WM_COMMAND, (WPARAM)c.command, 0);
                EXPECT_EQ(c.after, DialogDriver::text(dialog, c.edit));
                DWORD start = 0, end = 0;
                SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
                EXPECT_EQ((DWORD)c.caret, start) << c.after;
                // The focus has to be in the edit after the command, so that the user can go on
                // typing at the caret just checked.
                EXPECT_EQ(edit, GetFocus());
            });
        }
        d.cancel();
    });
}

// For Move To as well as for Rename, the popups behind both format buttons are read in both
// languages and compared as whole id lists, so a missing item, a wrong order or a misplaced
// dividing line fails. A pick from the real popup closes each round.
TEST_F(RenameDialog, FormatMenusListTheirItemsForTheModeAndLanguage)
{
    // The ids of the popup that the button shows, read from the real menu.
    auto ids = [](HWND dialog, int button) {
        // The probe has to exist before the click: the popup runs its own message loop inside
        // BM_CLICK, and SendMessageW does not return until that loop has ended.
        MenuProbe probe;
        SendMessageW(GetDlgItem(dialog, button), BM_CLICK, 0, 0);
        EXPECT_TRUE(probe.shown());
        std::vector<int> out;
        for (UINT id : probe.ids()) out.push_back((int)id);
        return out;
    };
    std::vector<int> percents_old, percents_new;
    // Nine numbered items each: ids 1013 to 1021 for the old format and 1024 to 1032 for the new
    // one.
    for (int i = 0; i < 9; i++) percents_old.push_back(1013 + i), percents_new.push_back(1024 + i);
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // Only a new path can take a folder, so the browse command and its dividing line lead the
        // new-format menus in Move To and are missing in Rename.
        std::vector<int> browse = mode == 1 ? std::vector<int>{} : std::vector<int>{RENAME_BROWSE, SEPARATOR};
        std::vector<int> old_ids = percents_old;
        old_ids.insert(old_ids.end(), {SEPARATOR, 1022});
        std::vector<int> new_ids = browse;
        new_ids.insert(new_ids.end(), percents_new.begin(), percents_new.end());
        new_ids.insert(new_ids.end(),
                       {SEPARATOR, 1037, 1038, 1039, 1040, 1041, 1042, SEPARATOR, 1033, 1034, 1035, 1036});
        std::vector<int> regex_old = {1043,      1044, SEPARATOR, 1045, 1046, 1047, 1048,      1049, 1050,
                                      SEPARATOR, 1051, 1052,      1053, 1054, 1055, SEPARATOR, 1056};
        std::vector<int> regex_new = browse;
        regex_new.insert(regex_new.end(), {1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1065, 1066,
                                           SEPARATOR, 1067, SEPARATOR, 1056});
        open(window, mode, [&](DialogDriver &d) {
            d.in("").run([&](HWND dialog) {
                EXPECT_EQ(old_ids, ids(dialog, RENAME_OLD_FORMAT_MENU));
                EXPECT_EQ(new_ids, ids(dialog, RENAME_NEW_FORMAT_MENU));
                // CheckDlgButton changes the box without the click notification, so the menus see
                // the regex state while the formats are not generated anew.
                CheckDlgButton(dialog, RENAME_REGEX, BST_CHECKED);
                EXPECT_EQ(regex_old, ids(dialog, RENAME_OLD_FORMAT_MENU));
                EXPECT_EQ(regex_new, ids(dialog, RENAME_NEW_FORMAT_MENU));
                CheckDlgButton(dialog, RENAME_REGEX, BST_UNCHECKED);
                // An item chosen in the popup inserts at the format's selection.
                HWND edit = GetDlgItem(dialog, RENAME_OLD_FORMAT);
                SetWindowTextW(edit, L"x");
                SendMessageW(edit, EM_SETSEL, 0, 1);
                // This probe is a second one with a pick of its own; the first item of the
                // old-format popup is "%1", which the check below expects in place of the selected
                // "x".
                MenuProbe probe;
                probe.pick(1);
                SendMessageW(GetDlgItem(dialog, RENAME_OLD_FORMAT_MENU), BM_CLICK, 0, 0);
                // The chosen command is posted to the dialog.
                after_posted_messages([dialog] {
                    EXPECT_EQ("%1", DialogDriver::text(dialog, RENAME_OLD_FORMAT));
                    SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
                });
            });
        });
    }
}

// The browse command is sent with an empty format, so the format afterwards is exactly the
// inserted folder, escaped for the language that the box shows.
TEST_F(RenameDialog, BrowseForFolderInsertsTheFolderEscapedForTheLanguage)
{
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    for (int regex : {0, 1}) {
        SCOPED_TRACE(regex);
        CommonDialogRecorder dialogs;
        // The path contains a character of each kind that a format may treat specially: the
        // backslash, the dollar sign, the percent sign and both parentheses.
        dialogs.choose_path("C:\\a$%(b)");
        std::string inserted;
        open(window, 2, [&](DialogDriver &d) {
            d.in("Move To")
                .run([&](HWND dialog) {
                    CheckDlgButton(dialog, RENAME_REGEX, regex ? BST_CHECKED : BST_UNCHECKED);
                    SetDlgItemTextW(dialog, RENAME_NEW_FORMAT, L"");
                    // The command runs the folder browser, which the recorder answers with the
                    // chosen path, so the text can be read in the next statement.
                    SendMessageW(dialog, WM_COMMAND, RENAME_BROWSE, 0);
                    inserted = DialogDriver::text(dialog, RENAME_NEW_FORMAT);
                    CheckDlgButton(dialog, RENAME_REGEX, BST_UNCHECKED);
                })
                .cancel();
        });
        // In the regex language only the backslash is doubled. In the plain one the backslash
        // stays, "$" becomes "$$", "%" becomes "%%" and the parentheses get a "$" before them, so
        // "a$%(b)" turns into "a$$%%$(b$)" and is taken as text, not as a function or a variable.
        EXPECT_EQ(regex ? "C:\\\\a$%(b)" : "C:\\a$$%%$(b$)", inserted);
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ("Browse for folder", dialogs.calls()[0].title);
    }
}

namespace {

// A drop of the given paths as the shell hands it to a window: a DROPFILES header followed by the
// wide paths, each ended by a NUL, the list by a second one. The receiver frees it.
HDROP drop_of(const std::vector<std::string> &paths)
{
    // A wide string may hold NULs inside, so the terminators are collected as ordinary characters.
    // Two paths of 10 characters give 11 + 11 + 1 = 23 characters, the last being the empty entry
    // that ends the list.
    std::wstring list;
    for (const std::string &path : paths) list += to_wide(path) + L'\0';
    list += L'\0';
    // GHND asks for movable memory filled with zeros, so the drop point and the client-area flag
    // of the header need no assignment. The list's size is in characters and is turned into bytes
    // here.
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    auto *header = (DROPFILES *)GlobalLock(memory);
    // The offset of the list from the start of the block. It equals the place that header + 1
    // points to below, so the two have to change together.
    header->pFiles = sizeof(DROPFILES);
    // Tells the receiver that the paths are UTF-16; with zero they would be read as ANSI text.
    header->fWide = TRUE;
    memcpy(header + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return (HDROP)memory;
}

}  // namespace

// No search window is given: the items come from the start-up options, which name none. The dialog
// has to open all the same, keep OK disabled, and take its items from files dropped on it while it
// is open.
TEST_F(RenameDialog, CopyToFromTheCommandLineWaitsForDroppedFiles)
{
    write_file(dir().file("a.txt"), "a.txt");
    write_file(dir().file("b.txt"), "b.txt");
    cmdline_options *options = command_line(3, {});
    std::string before, after, names, new_format;
    // Both flags start with the opposite of what is expected, so a step that never ran cannot
    // pass.
    bool ok_before = true, ok_after = false;
    EXPECT_EQ(1, open(nullptr, 3, [&](DialogDriver &d) {
                  d.in("Copy To")
                      .run([&](HWND dialog) {
                          ok_before = DialogDriver::enabled(dialog, IDOK);
                          before = DialogDriver::text(dialog, RENAME_OLD_NAMES);
                          // The message is sent, so the drop has been dealt with when the controls
                          // are read in the same step. The receiver frees the handle, hence no
                          // release here.
                          SendMessageW(dialog, WM_DROPFILES,
                                       (WPARAM)drop_of({dir().file("a.txt"), dir().file("b.txt")}), 0);
                          ok_after = DialogDriver::enabled(dialog, IDOK);
                          after = DialogDriver::text(dialog, RENAME_OLD_NAMES);
                          names = DialogDriver::text(dialog, RENAME_NEW_NAMES);
                          new_format = DialogDriver::text(dialog, RENAME_NEW_FORMAT);
                      })
                      .cancel();
              }));
    EXPECT_FALSE(ok_before);
    EXPECT_EQ("", before);
    EXPECT_TRUE(ok_after);
    std::string both = lines({dir().file("a.txt").c_str(), dir().file("b.txt").c_str()});
    EXPECT_EQ(both, after);
    EXPECT_EQ(both, names);
    // For a copy the generated format starts with the folder of the files, followed by the varying
    // part and the common ending. It therefore reproduces both full paths, as the comparison of
    // the new names shows.
    EXPECT_EQ(dir().file("%1.txt"), new_format);
    // The dropped files were added to the start-up options themselves, which began with no names.
    EXPECT_EQ(2, options->rename_name_count);
    cmdline_options_free(options);
}

namespace {

// The shell's own questions ("#32770" windows captioned "Confirm ...") on this thread while the
// scope lasts, each answered No and counted: once the program has asked, the shell must not ask
// again.
class ShellQuestions {
public:
    // The scope has to surround the opening of the dialog or the command, since that is when the
    // shell would ask. One object at a time may exist, because the hook reaches it through a
    // single static pointer.
    ShellQuestions()
    {
        // The pointer is set before the hook is installed, as the hook procedure uses it without a
        // check.
        current_ = this;
        // A hook for a thread of the own process needs no module handle. Windows on other threads
        // are not seen.
        hook_ = SetWindowsHookExW(WH_CBT, watch, nullptr, GetCurrentThreadId());
    }
    ~ShellQuestions()
    {
        // The hook goes first and the pointer second, so the procedure cannot run with a null
        // pointer.
        UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    // Tests compare this with an empty list, so a question that did appear is printed by its
    // caption.
    std::vector<std::string> captions;

private:
    static LRESULT CALLBACK watch(int code, WPARAM wparam, LPARAM lparam)
    {
        // The system calls this just before a window is activated, with its handle in wparam,
        // which is early enough to read the caption of a dialog before the user could answer it.
        if (code == HCBT_ACTIVATE) {
            wchar_t name[16] = {}, caption[128] = {};
            GetClassNameW((HWND)wparam, name, 16);
            GetWindowTextW((HWND)wparam, caption, 128);
            // The class name "#32770" is that of every standard dialog, so the caption has to
            // narrow it: the first seven characters are compared with "Confirm". The tested dialog
            // and its boxes have other captions and pass untouched.
            if (!wcscmp(name, L"#32770") && !wcsncmp(caption, L"Confirm", 7)) {
                current_->captions.push_back(to_utf8(caption));
                // The answer is posted, because the question is only now being activated and has
                // not yet begun its loop. Posted, it waits in the queue until that loop takes it.
                PostMessageW((HWND)wparam, WM_COMMAND, IDNO, 0);
            }
        }
        // The activation itself is not blocked; the result of the next hook decides it.
        return CallNextHookEx(current_->hook_, code, wparam, lparam);
    }
    static inline ShellQuestions *current_ = nullptr;
    HHOOK hook_;
};

// Lays out entries under the root: "a\\b.txt=bytes" a file, "a\\b\\" a folder, parents first.
void lay_out(const std::string &root, const std::vector<std::string> &entries)
{
    // The order of the entries counts: CreateDirectoryW makes one level at a time, so "src\" has
    // to come before "src\X\". A failure is not reported here; it shows later when the tree is
    // compared.
    for (const std::string &entry : entries) {
        // The first '=' separates name and bytes, so the bytes may contain further ones. An entry
        // without any is a folder.
        size_t eq = entry.find('=');
        if (eq == std::string::npos)
            CreateDirectoryW(to_wide(root + "\\" + entry).c_str(), nullptr);
        else
            write_file(root + "\\" + entry.substr(0, eq), entry.substr(eq + 1));
    }
}

// The tree under the root as lay_out takes it, sorted.
std::vector<std::string> tree_of(const std::string &root, const std::string &prefix = "")
{
    std::vector<std::string> entries;
    // The prefix is empty at the root and otherwise ends in a separator, so the names found can be
    // appended to it directly: "src\" and "X" give "src\X".
    for (const std::string &name : names_in(root + "\\" + prefix)) {
        std::string path = prefix + name;
        DWORD attributes = GetFileAttributesW(to_wide(root + "\\" + path).c_str());
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            entries.push_back(path + "\\");
            // The content of a folder follows its own entry, each path still relative to the root,
            // so an empty folder is listed as well and a stray one cannot go unnoticed.
            for (const std::string &below : tree_of(root, path + "\\")) entries.push_back(below);
        } else {
            std::string bytes;
            read_file(root + "\\" + path, &bytes);
            entries.push_back(path + "=" + bytes);
        }
    }
    // Only the outermost call sorts, after the whole tree has been gathered. The order is that of
    // the bytes, which may differ from a listing's, so the expected lists go through the same
    // sort.
    if (prefix.empty()) std::sort(entries.begin(), entries.end());
    return entries;
}

// The list is taken by value, so the caller's own order is left as it was; the table "before" has
// to keep its parents first for lay_out.
std::vector<std::string> sorted(std::vector<std::string> entries)
{
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries with the changes made, sorted: "name=bytes" puts a file in place of the entry of its
// name, "name-" removes that entry.
std::vector<std::string> with(std::vector<std::string> entries, std::initializer_list<std::string> changes)
{
    for (const std::string &change : changes) {
        // A final '-' marks a removal, so bytes given here must not end in one. "src\F\-" removes
        // the folder entry "src\F\", but not the entries below it; those need a change of their
        // own.
        bool removed = change.back() == '-';
        std::string name = removed ? change.substr(0, change.size() - 1) : change.substr(0, change.find('='));
        // Names are compared up to '=' and with their letter case, so "src\log.0-" leaves an entry
        // for "src\LOG.0" alone. A folder has no '=' and is compared whole. Removing before adding
        // keeps one entry for each name.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string &e) { return e.substr(0, e.find('=')) == name; }),
                      entries.end());
        if (!removed) entries.push_back(change);
    }
    return sorted(entries);
}

}  // namespace

// The new lists are full paths under the temp folder. After OK, the bytes at each place tell which
// source arrived there, and for moves the sources have to be gone. One case runs into a file and
// is answered Yes; the others must not ask.
TEST_F(RenameDialog, CopyToAndMoveToLeaveEachFileWhereItsLineSays)
{
    struct Case {
        int mode;
        std::vector<std::string> new_names;        // relative to the temp folder; "" an empty line
        std::vector<std::string> present, absent;  // afterwards ("name=content")
        bool taken = false;                        // "taken.txt" exists; the user lets it be replaced
    };
    // The empty line in the third case is a hole in the list, not its end: c.txt is still copied
    // to c2.txt. In the last one the lines of a.txt and c.txt are their own paths, so only b.txt
    // moves.
    const Case cases[] = {
        // A copy onto an existing file that the user lets replace takes the copy's bytes: the
        // shell asks nothing more.
        {3, {"taken.txt", "b.txt", "c.txt"}, {"taken.txt=a.txt", "a.txt=a.txt"}, {}, true},
        // Copies into two new folders; the sources stay.
        {3,
         {"c1\\a.txt", "c2\\b.txt", "c.txt"},
         {"c1\\a.txt=a.txt", "c2\\b.txt=b.txt", "a.txt=a.txt", "b.txt=b.txt", "c.txt=c.txt"},
         {}},
        // An emptied middle line leaves its file alone and does not cut the list short.
        {3, {"a2.txt", "", "c2.txt"}, {"a2.txt=a.txt", "c2.txt=c.txt", "b.txt=b.txt"}, {}},
        // Moves into an existing folder.
        {2,
         {"old\\a.txt", "old\\b.txt", "old\\c.txt"},
         {"old\\a.txt=a.txt", "old\\c.txt=c.txt"},
         {"a.txt", "c.txt"}},
        // Only the changed middle line moves its file.
        {2, {"a.txt", "moved.txt", "c.txt"}, {"a.txt=a.txt", "moved.txt=b.txt", "c.txt=c.txt"}, {"b.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_names[1]);
        // The folder is made for each case, although one of them moves into it, and it is removed
        // with the others at the end of the round.
        CreateDirectoryW(to_wide(dir().file("old")).c_str(), nullptr);
        if (c.taken) write_file(dir().file("taken.txt"), "taken.txt");
        ui_window *window = window_on({"a.txt", "b.txt", "c.txt"}, {0, 1, 2});
        std::string text;
        // The first line is told by its address, so an empty name later in the list still gets its
        // line break: three names with an empty middle one give a path, two CR LF pairs and
        // another path.
        for (const std::string &name : c.new_names)
            text += (text.empty() && &name == &c.new_names[0] ? "" : "\r\n") +
                    (name.empty() ? "" : dir().file(name));
        MessageBoxRecorder boxes(IDYES);
        ShellQuestions questions;
        EXPECT_EQ(1, open(window, c.mode, [&](DialogDriver &d) {
                      d.in(c.mode == 2 ? "Move To" : "Copy To").run(type_list(RENAME_NEW_NAMES, text)).ok();
                  }));
        // The program's own question is counted here and the shell's are counted apart, so a
        // replacement that is asked about twice fails even though each question was answered.
        EXPECT_EQ(c.taken ? 1u : 0u, boxes.boxes().size());
        EXPECT_EQ(std::vector<std::string>{}, questions.captions);
        for (const std::string &entry : c.present) {
            size_t eq = entry.find('=');
            EXPECT_EQ(entry.substr(eq + 1), content(entry.substr(0, eq))) << entry;
        }
        for (const std::string &name : c.absent) EXPECT_FALSE(file_exists(dir().file(name))) << name;
        // The files go before the folders, because RemoveDirectoryW removes empty folders only.
        for (const char *name : {"a.txt", "b.txt", "c.txt", "a2.txt", "c2.txt", "moved.txt", "c1\\a.txt",
                                 "c2\\b.txt", "old\\a.txt", "old\\b.txt", "old\\c.txt", "taken.txt"})
            DeleteFileW(to_wide(dir().file(name)).c_str());
        for (const char *folder : {"c1", "c2", "old"}) RemoveDirectoryW(to_wide(dir().file(folder)).c_str());
    }
}

namespace {

// The process's current folder moved to a folder of its own for a scope, where a name that is
// taken relative to it would land.
class CurrentFolder {
public:
    // The process's folder is shared by its threads, so the change is kept to the scope of one
    // test.
    CurrentFolder()
    {
        GetCurrentDirectoryW(MAX_PATH, saved_);
        SetCurrentDirectoryW(folder_.wpath().c_str());
    }
    // The body of a destructor runs before the members are destroyed, so the process has left the
    // folder by the time folder_ goes. The system would not remove a folder that is still the
    // current one.
    ~CurrentFolder() { SetCurrentDirectoryW(saved_); }
    // Tests expect this to be empty: a line without a full path that was taken relative to the
    // current folder would show up here.
    std::vector<std::string> names() const { return names_in(folder_.path()); }

private:
    TempDir folder_;
    wchar_t saved_[MAX_PATH] = {};
};

}  // namespace

// Each case types one line for each of two files and expects at most one box. The table fixes the
// box's buttons, the lines it names, whether the dialog stays and what is on disk afterwards. A
// refusal has to leave both files alone, including the one whose line was fine.
TEST_F(RenameDialog, MoveToAndCopyToAskBeforeReplacingAndRefuseLinesTheShellWouldMisread)
{
    // Lines for a.txt and b.txt: a name in the temp folder, or after '=' a line typed as it stands
    // ("<drive>" is the items' own drive).
    struct Case {
        const char *what;
        int mode;
        std::vector<std::string> new_names;
        UINT box;  // the buttons of the one box shown, or ~0u for none
        int answer;
        // These are checked with a line break after them, so "taken.txt." in the box cannot be
        // mistaken for "taken.txt".
        std::vector<std::string> named;  // lines the box names, as the new names
        bool dialog_stays;
        std::vector<std::string> present, absent;  // afterwards ("name=content")
        std::vector<std::string> listing = {};     // the temp folder's names, letter case included
    };
    // MB_OK is 0, so zero cannot stand for "no box"; this value is none of the button sets.
    constexpr UINT none = ~0u;
    // Two kinds of outcome alternate here. MB_YESNOCANCEL asks about a file that can be replaced,
    // and b.txt is still moved or copied after Yes or No. MB_OK refuses the list and keeps the
    // dialog open. A change of letter case alone is neither: a.txt and A.txt are one file, so
    // nothing is asked and the new spelling appears in the listing.
    const Case cases[] = {
        {"onto a file, No: it keeps its bytes and the other item moves",
         2,
         {"taken.txt", "b2.txt"},
         MB_YESNOCANCEL,
         IDNO,
         {"taken.txt"},
         false,
         {"taken.txt=taken.txt", "a.txt=a.txt", "b2.txt=b.txt"},
         {"b.txt"}},
        {"onto a file, Yes replaces it",
         2,
         {"taken.txt", "b2.txt"},
         MB_YESNOCANCEL,
         IDYES,
         {"taken.txt"},
         false,
         {"taken.txt=a.txt", "b2.txt=b.txt"},
         {"a.txt", "b.txt"}},
        {"onto a file, Cancel moves nothing",
         2,
         {"taken.txt", "b2.txt"},
         MB_YESNOCANCEL,
         IDCANCEL,
         {"taken.txt"},
         true,
         {"taken.txt=taken.txt", "a.txt=a.txt", "b.txt=b.txt"},
         {"b2.txt"}},
        {"a file onto a folder: refused, as it cannot replace the folder",
         2,
         {"old", "b2.txt"},
         MB_OK,
         IDOK,
         {"old"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {"old\\a.txt", "b2.txt"}},
        {"copy onto a file, No keeps the target",
         3,
         {"taken.txt", "b2.txt"},
         MB_YESNOCANCEL,
         IDNO,
         {"taken.txt"},
         false,
         {"taken.txt=taken.txt", "a.txt=a.txt", "b.txt=b.txt", "b2.txt=b.txt"},
         {}},
        {"one destination for two items, in another case",
         2,
         {"x.txt", "X.TXT"},
         MB_OK,
         IDOK,
         {"x.txt", "X.TXT"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {"x.txt"}},
        {"a case-only move onto itself asks nothing and leaves the new case on disk",
         2,
         {"A.txt", "b2.txt"},
         none,
         0,
         {},
         false,
         {"A.txt=a.txt", "b2.txt=b.txt"},
         {"b.txt"},
         {"A.txt", "b2.txt", "old", "taken.txt"}},
        {"onto an existing name typed with a trailing dot: refused, the file keeps its bytes",
         2,
         {"taken.txt.", "b2.txt"},
         MB_OK,
         IDOK,
         {"taken.txt."},
         true,
         {"taken.txt=taken.txt", "a.txt=a.txt", "b.txt=b.txt"},
         {"b2.txt"}},
        {"a copy onto a name typed with a trailing space, or into a folder so typed: refused",
         3,
         {"taken.txt ", "old. \\b.txt"},
         MB_OK,
         IDOK,
         {"taken.txt ", "old. \\b.txt"},
         true,
         {"taken.txt=taken.txt", "a.txt=a.txt", "b.txt=b.txt"},
         {"old\\b.txt"}},
        {"names Windows keeps for devices: refused with a box of their own",
         2,
         {"NUL", "con.txt"},
         MB_OK,
         IDOK,
         {"NUL", "con.txt"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {}},
        {"a path too long for the shell: refused",
         2,
         {std::string(300, 'x'), "b2.txt"},
         MB_OK,
         IDOK,
         {std::string(300, 'x')},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {"b2.txt"}},
        {"a move into a folder that cannot be made: the box names it, the dialog stays",
         2,
         {"=Q:\\nowhere\\a.txt", "b2.txt"},
         MB_OK,
         IDOK,
         {"=Q:\\nowhere\\a.txt"},
         true,
         {"a.txt=a.txt"},
         {}},
        {"a scheme-like name and a colon inside a name",
         2,
         {"=col:on.txt", "sub:x\\y.txt"},
         MB_OK,
         IDOK,
         {"=col:on.txt", "sub:x\\y.txt"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {}},
        // A root's own separator stays: both lines name the drive's root, as the system takes them.
        {"the drive's root, typed plain and after \\\\?\\: one place for two items",
         2,
         {"=<drive>\\", "=\\\\?\\<drive>\\"},
         MB_OK,
         IDOK,
         {"=<drive>\\", "=\\\\?\\<drive>\\"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {}},
        {"a drive-relative line and a relative one",
         3,
         {"=<drive>moved.txt", "=b2.txt"},
         MB_OK,
         IDOK,
         {"=<drive>moved.txt", "=b2.txt"},
         true,
         {"a.txt=a.txt", "b.txt=b.txt"},
         {"moved.txt", "b2.txt"}},
    };
    // Lines such as "b2.txt" or a drive letter followed directly by a name are relative to a
    // current folder. The process is moved to an empty one first, so a file that went astray can
    // be found.
    CurrentFolder current;
    // The first two characters of the temp folder's path, its drive letter and colon.
    std::string drive = dir().path().substr(0, 2);
    // A plain name is placed in the temp folder. After '=' the rest is used as typed, with the
    // drive filled in: on drive C, "=<drive>moved.txt" becomes "C:moved.txt", a path relative to
    // that drive's current folder, and "=b2.txt" stays "b2.txt".
    auto line_of = [&](const std::string &name) {
        if (name[0] != '=') return dir().file(name);
        std::string typed = name.substr(1);
        size_t at = typed.find("<drive>");
        // 7 is the length of "<drive>". Only the first occurrence is replaced, and no line has
        // two.
        if (at != std::string::npos) typed.replace(at, 7, drive);
        return typed;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The clean-up comes at the start of a round, since a case may leave files, folders or
        // renamed copies behind; a folder is one that DeleteFileW refuses.
        for (const std::string &name : names_in(dir().path()))
            if (!DeleteFileW(to_wide(dir().file(name)).c_str())) delete_tree(dir().file(name));
        write_file(dir().file("taken.txt"), "taken.txt");
        CreateDirectoryW(to_wide(dir().file("old")).c_str(), nullptr);
        ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
        std::string text = line_of(c.new_names[0]) + "\r\n" + line_of(c.new_names[1]);
        const char *title = c.mode == 2 ? "Move To" : "Copy To";
        MessageBoxRecorder boxes;
        boxes.answer(c.answer);
        bool stayed = false;
        EXPECT_EQ(1, open(window, c.mode, [&](DialogDriver &d) {
                      d.in(title).run(type_list(RENAME_NEW_NAMES, text)).ok();
                      // A refusal or Cancel leads back to the open dialog, which has to be closed
                      // by a step of its own. Where OK has closed it, such a step would wait for a
                      // dialog that does not come.
                      if (c.dialog_stays) d.in(title).run([&](HWND) { stayed = true; }).cancel();
                  }));
        EXPECT_EQ(c.dialog_stays, stayed);
        if (c.box == none) {
            EXPECT_EQ(0u, boxes.boxes().size());
        } else {
            EXPECT_EQ(1u, boxes.boxes().size());
            // If no box came, an empty record takes its place, so the remaining checks fail one by
            // one instead of reading past the end of the list.
            RecordedBox box = boxes.boxes().empty() ? RecordedBox{} : boxes.boxes()[0];
            EXPECT_EQ(title, box.caption);
            // The flags also carry the icon and the default button; the mask leaves the set of
            // buttons.
            EXPECT_EQ(c.box, box.flags & MB_TYPEMASK);
            // A long line is shown broken into lines that fit the screen.
            std::string unbroken = box.text;
            // The box breaks long paths to fit the screen, so the line breaks are taken out before
            // a long name is sought.
            unbroken.erase(std::remove(unbroken.begin(), unbroken.end(), '\n'), unbroken.end());
            for (const std::string &name : c.named)
                EXPECT_TRUE(name.size() > 96 ? unbroken.find(line_of(name)) != std::string::npos
                                             : box.text.find(line_of(name) + "\n") != std::string::npos)
                    << name << "\n"
                    << box.text;
        }
        for (const std::string &entry : c.present) {
            size_t eq = entry.find('=');
            EXPECT_EQ(entry.substr(eq + 1), content(entry.substr(0, eq))) << entry;
        }
        for (const std::string &name : c.absent) EXPECT_FALSE(file_exists(dir().file(name))) << name;
        if (!c.listing.empty()) {
            // The comparison includes the order in which names_in returns the names and their
            // letter case; it is how "A.txt" is told from "a.txt".
            EXPECT_EQ(c.listing, names_in(dir().path()));
        }
        // Checked after each case, so a file that landed in the current folder is blamed on the
        // right line.
        EXPECT_EQ(std::vector<std::string>{}, current.names());
    }
}

TEST_F(RenameDialog, ACopyOntoItsOwnNameOrIntoAFolderThatCannotBeMadeIsToldAndTheDialogStays)
{
    // The line for a.txt; b.txt's line is its own path, which leaves it alone.
    struct Case {
        const char *what;
        int mode;
        std::string line;
        std::string text;  // the one box's text begins so
    };
    // The three bytes are the UTF-8 form of a right arrow. The boxes show an item and its new path
    // as two lines, the second indented behind this arrow.
    const std::string arrow = "\n    \xE2\x86\x92 ";
    // The system's own reason for a folder on a drive that does not exist.
    CreateDirectoryW(L"Q:\\nowhere", nullptr);
    // The error number is taken from the failed call just above, before anything else can change
    // it, so the expected text agrees with whatever the system reports for a missing drive.
    const std::string folder_text = "Error " + std::to_string(GetLastError()) +
                                    ": The folders of these new paths could not be made:\n\n" +
                                    dir().file("a.txt") + arrow + "Q:\\nowhere\\a.txt\n";
    // Modes 2 and 3 share the text about the folder, as the folders are made before the shell is
    // asked to do anything. The first case aims a copy at the same file in other letters, which in
    // Move To would be a harmless change of case.
    const Case cases[] = {
        {"a copy onto its own name in other letters", 3, dir().file("A.TXT"),
         "A file or folder cannot be copied onto itself, whatever the letter case of its new name:\n\n" +
             dir().file("a.txt") + arrow + dir().file("A.TXT") + "\n"},
        {"a move into a folder that cannot be made", 2, "Q:\\nowhere\\a.txt", folder_text},
        {"a copy into a folder that cannot be made", 3, "Q:\\nowhere\\a.txt", folder_text},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
        const char *title = c.mode == 2 ? "Move To" : "Copy To";
        MessageBoxRecorder boxes;
        bool stayed = false;
        open(window, c.mode, [&](DialogDriver &d) {
            d.in(title).run(type_list(RENAME_NEW_NAMES, c.line + "\r\n" + dir().file("b.txt"))).ok();
            // Every case here is refused, so the step that finds the dialog still open is queued
            // without a condition.
            d.in(title).run([&](HWND) { stayed = true; }).cancel();
        });
        EXPECT_TRUE(stayed);
        // Compared as a whole, the listing shows that neither a second copy nor a renamed file
        // came about.
        EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), names_in(dir().path()));
        EXPECT_EQ("a.txt", content("a.txt"));
        EXPECT_EQ(1u, boxes.boxes().size());
        if (boxes.boxes().empty()) continue;
        EXPECT_EQ(title, boxes.boxes()[0].caption);
        EXPECT_EQ(UINT(MB_OK), boxes.boxes()[0].flags & MB_TYPEMASK);
        // Position 0 means that the box begins with the expected text; what may follow it, such as
        // the system's reason, is left open.
        EXPECT_EQ(0u, boxes.boxes()[0].text.find(c.text)) << boxes.boxes()[0].text;
    }
}

// Each row starts from the same tree, selects one or more items under src and sends them to dst or
// to given lines. The two commands and the two dialog modes are run by one loop, so their answers
// can be compared. A row's full tree afterwards is the decisive check: a refusal has to reproduce
// the tree from before.
void RenameDialog::transfer_table(bool spellings)
{
    // Three sizes and three digits, so a file that took another's place is recognised by its
    // bytes. The name part "src\log.0" is 9 characters long, so log0.substr(9) is '=' and the
    // bytes, which rows put behind a new name to say that this content went there.
    const std::string log0 = "src\\log.0=" + std::string(100, '0'),
                      log1 = "src\\log.1=" + std::string(200, '1'),
                      log2 = "src\\log.2=" + std::string(300, '2');
    // src holds what goes to dst, where a namesake stands for each.
    const std::vector<std::string> before = {
        "src\\",
        "src\\X\\",
        "src\\X\\a.txt=NEW",
        "src\\X\\s.txt=SRCONLY",
        "src\\X\\sub\\",
        "src\\X\\sub\\deep.txt=DEEP",
        "src\\Zf=ZF",
        "src\\F\\",
        "src\\F\\f.txt=FF",
        // Names to rotate or swap: files of three sizes, files of one size, a folder with a
        // namesake of a file in X.
        log0,
        log1,
        log2,
        "src\\e.0=E0",
        "src\\e.1=E1",
        "src\\e.2=E2",
        "src\\Y\\",
        "src\\Y\\a.txt=YA",
        "dst\\",
        "dst\\X\\",
        "dst\\X\\a.txt=OLD",
        "dst\\X\\b.txt=KEEP",
        "dst\\X\\sub\\",
        "dst\\X\\sub\\keep.txt=SUBKEEP",
        "dst\\Zf\\",
        "dst\\Zf\\in.txt=IN",
        "dst\\F=FILE",
    };
    // dst\X after src\X merged into it, with a.txt replaced (Yes) or kept (No).
    auto merged = [](const char *a) {
        // Entries found on one side only show a merge as opposed to a replacement: b.txt and
        // keep.txt were in dst and stay, s.txt and deep.txt come from src. The argument is the
        // content of the one file both sides have, NEW after Yes and OLD after No.
        return std::vector<std::string>{"dst\\",
                                        "dst\\X\\",
                                        std::string("dst\\X\\a.txt=") + a,
                                        "dst\\X\\b.txt=KEEP",
                                        "dst\\X\\s.txt=SRCONLY",
                                        "dst\\X\\sub\\",
                                        "dst\\X\\sub\\deep.txt=DEEP",
                                        "dst\\X\\sub\\keep.txt=SUBKEEP",
                                        "dst\\Zf\\",
                                        "dst\\Zf\\in.txt=IN",
                                        "dst\\F=FILE"};
    };
    // The part of src that the rows about X leave alone.
    const std::vector<std::string> others = {"src\\Zf=ZF",  "src\\F\\", "src\\F\\f.txt=FF", log0,
                                             log1,          log2,       "src\\e.0=E0",      "src\\e.1=E1",
                                             "src\\e.2=E2", "src\\Y\\", "src\\Y\\a.txt=YA"};
    // Added to the expected tree where X is copied; a move takes it away.
    const std::vector<std::string> src_x = {"src\\X\\", "src\\X\\a.txt=NEW", "src\\X\\s.txt=SRCONLY",
                                            "src\\X\\sub\\", "src\\X\\sub\\deep.txt=DEEP"};
    // The parts are put together in any order and sorted at the end, so they can be compared with
    // tree_of.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &part : parts) all.insert(all.end(), part.begin(), part.end());
        return sorted(all);
    };
    // The count in parentheses is 1 in each row that asks, so a folder that merges must not be
    // counted itself; only the file inside it that would be replaced is.
    const std::string replace = "Files or folders already stand at these new names (1):\n\n";
    const std::string other_kind =
        "A file cannot replace a folder, nor a folder a file.\nThese new names are taken by items of the other "
        "kind:\n\n";
    const std::string inside =
        "These items lie inside folders that are moved or copied too, so they would go two ways:\n\n";
    const std::string into_itself = "A folder cannot be moved or copied into itself:\n\n";
    const std::string nested =
        "These new paths lie inside one another, so an item would land inside another item's new place:\n\n";
    // The same arrow as in the boxes of the other tests, used below to turn a "from>to" pair into
    // the two lines shown.
    const std::string arrow = "\n    \xE2\x86\x92 ";
    // The tree lies under the temp folder, or under a folder of the test share.
    const std::string share_root =
        "\\\\localhost\\share\\" + dir().path().substr(dir().path().find_last_of('\\') + 1);
    // The folder on the share takes the last part of the temp folder's path as its name, so it is
    // as distinct as that folder is. Without the share the rows cannot run, and the assertion
    // leaves this function at once.
    ASSERT_TRUE(CreateDirectoryW(to_wide(share_root).c_str(), nullptr))
        << "the test share \\\\localhost\\share is missing";
    // It is filled in for each row, to the temp folder or to the share. The lambdas below capture
    // it by reference and so follow the change.
    std::string root;
    auto under = [&](const std::string &name) { return root + "\\" + name; };
    // A path under the root; "?" before it spells it after "\\?\", "\\" after a third leading
    // separator.
    auto line_of = [&](const std::string &name) {
        // With the root C:\T, "src\log.1" becomes C:\T\src\log.1 and "?src\log.1" becomes
        // \\?\C:\T\src\log.1. A leading "\" puts one more separator before the root, which on a
        // share makes three. The same function builds the typed line and the line expected in the
        // box.
        return name[0] == '?'    ? "\\\\?\\" + under(name.substr(1))
               : name[0] == '\\' ? "\\" + under(name.substr(1))
                                 : under(name);
    };
    const std::string same_place = "More than one item would go to the same place:\n\n";
    // Distinct from the other refusals, since here the trouble is one line's spelling and not how
    // two items relate.
    const std::string long_path =
        "After \\\\?\\ Windows reads a path as it is written, so a run of separators, a \"/\", or a \".\" or "
        "\"..\" name there names no folder. These new paths hold one:\n\n";
    // This covers both a line that is another item's path and a line that lies inside another
    // item's folder.
    const std::string on_sources =
        "These new paths name items that are moved or copied too, or lie inside "
        "them, so one item would replace or carry off another before its turn:\n\n";
    // An item without a line of its own goes to dst under its own name. "line" replaces that for
    // the first item, and also_lines[k] for also[k]. So item log.0 with line src\log.1, also log.1
    // and also_lines src\log.2 is the rotation in which log.0 goes to log.1 and log.1 to log.2.
    struct Case {
        const char *what;
        int road;  // CMD_MOVE_TO_FOLDER or CMD_COPY_TO_FOLDER (the browser picks dst), or the dialog's
                   // mode 2 or 3 with the line dst\<name> for each item
        const char *item;                // under src
        int answer;                      // to the one box
        // The beginning of the text also decides in the loop whether the row counts as a refusal.
        std::string box;                 // its text begins so; "": no box, the items land silently
        std::vector<std::string> named;  // paths it names, each ending a line ("from>to": one item's pair)
        std::vector<std::string> after;
        std::vector<std::string> also = {};  // more items selected after it, under src
        const char *line = nullptr;          // the dialog's line for the item instead, under the temp folder
        std::vector<std::string> also_lines = {};  // the dialog's lines for the items after it instead
        bool share = false;  // the tree lies on the share \\localhost\share instead of the temp folder
    };
    // In the first row a.txt is the one clash, so one question comes; after Yes nothing is left in
    // src\X and the folder goes too. With No, src\X\a.txt stays and keeps its folder. Rows that
    // expect the sorted starting tree are refusals, and their answer is IDOK because such a box
    // has a single button.
    const Case merges[] = {
        {"Move to Folder: X merges, Yes replaces the file of its name",
         CMD_MOVE_TO_FOLDER,
         "X",
         IDYES,
         replace,
         {"dst\\X\\a.txt"},
         join({{"src\\"}, others, merged("NEW")})},
        {"Copy to Folder: X merges, Yes replaces the file of its name, the shell asks nothing more",
         CMD_COPY_TO_FOLDER,
         "X",
         IDYES,
         replace,
         {"dst\\X\\a.txt"},
         join({{"src\\"}, src_x, others, merged("NEW")})},
        {"Move To: X merges, No keeps both files of that name",
         2,
         "X",
         IDNO,
         replace,
         {"dst\\X\\a.txt"},
         join({{"src\\", "src\\X\\", "src\\X\\a.txt=NEW"}, others, merged("OLD")})},
        {"Copy To: X merges, Yes",
         3,
         "X",
         IDYES,
         replace,
         {"dst\\X\\a.txt"},
         join({{"src\\"}, src_x, others, merged("NEW")})},
        {"Move to Folder: a file onto a folder of its name is refused",
         CMD_MOVE_TO_FOLDER,
         "Zf",
         IDOK,
         other_kind,
         {"src\\Zf", "dst\\Zf"},
         sorted(before)},
        {"Copy To: a file onto a folder of its name is refused",
         3,
         "Zf",
         IDOK,
         other_kind,
         {"src\\Zf", "dst\\Zf"},
         sorted(before)},
        {"Move To: a folder onto a file of its name is refused",
         2,
         "F",
         IDOK,
         other_kind,
         {"src\\F", "dst\\F"},
         sorted(before)},
        {"Copy to Folder: a folder onto a file of its name is refused",
         CMD_COPY_TO_FOLDER,
         "F",
         IDOK,
         other_kind,
         {"src\\F", "dst\\F"},
         sorted(before)},
        {"Move to Folder: a folder and a file inside it selected together are refused",
         CMD_MOVE_TO_FOLDER,
         "X",
         IDOK,
         inside,
         {"src\\X\\a.txt", "dst\\a.txt"},
         sorted(before),
         {"X\\a.txt"}},
        {"Copy To: a folder and a file deep inside it selected together are refused",
         3,
         "X",
         IDOK,
         inside,
         {"src\\X\\sub\\deep.txt", "dst\\deep.txt"},
         sorted(before),
         {"X\\sub\\deep.txt"}},
        {"Move To: a folder onto its own subfolder is refused",
         2,
         "X",
         IDOK,
         into_itself,
         {"src\\X", "src\\X\\sub"},
         sorted(before),
         {},
         "src\\X\\sub"},
        {"Copy To: a folder onto its own subfolder of its name is refused",
         3,
         "X",
         IDOK,
         into_itself,
         {"src\\X", "src\\X\\sub\\X"},
         sorted(before),
         {},
         "src\\X\\sub\\X"},
        // The folder the inner line needs would be made at the outer line first.
        {"Move To: a folder and a file whose line lies inside the folder's line are refused",
         2,
         "F",
         IDOK,
         nested,
         {"src\\F", "dst\\N", "src\\Zf", "dst\\N\\Zf"},
         sorted(before),
         {"Zf"},
         "dst\\N",
         {"dst\\N\\Zf"}},
        {"Copy To: a folder and a file whose line lies inside the folder's line are refused",
         3,
         "F",
         IDOK,
         nested,
         {"src\\F", "dst\\N", "src\\Zf", "dst\\N\\Zf"},
         sorted(before),
         {"Zf"},
         "dst\\N",
         {"dst\\N\\Zf"}},
        {"Move To: a file and a folder whose line lies inside the file's line are refused",
         2,
         "Zf",
         IDOK,
         nested,
         {"src\\Zf", "dst\\Q", "src\\F", "dst\\Q\\F"},
         sorted(before),
         {"F"},
         "dst\\Q",
         {"dst\\Q\\F"}},
        {"Copy To: a file and a folder whose line lies inside the file's line are refused",
         3,
         "Zf",
         IDOK,
         nested,
         {"src\\Zf", "dst\\Q", "src\\F", "dst\\Q\\F"},
         sorted(before),
         {"F"},
         "dst\\Q",
         {"dst\\Q\\F"}},
        // The shell goes down its list: a line that is another item's source would replace that
        // item, or carry it off, before its turn. Whatever the order, both are named and nothing
        // moves.
        {"Move To: a rotation of names of three sizes is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\log.1", "src\\log.1>src\\log.2"},
         sorted(before),
         {"log.1"},
         "src\\log.1",
         {"src\\log.2"}},
        {"Copy To: a rotation of names of three sizes is refused",
         3,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\log.1", "src\\log.1>src\\log.2"},
         sorted(before),
         {"log.1"},
         "src\\log.1",
         {"src\\log.2"}},
        {"Move To: a rotation listed in the order that would keep every file is refused too",
         2,
         "log.1",
         IDOK,
         on_sources,
         {"src\\log.1>src\\log.2", "src\\log.0>src\\log.1"},
         sorted(before),
         {"log.0"},
         "src\\log.2",
         {"src\\log.1"}},
        {"Copy To: a rotation listed in the other order is refused",
         3,
         "log.1",
         IDOK,
         on_sources,
         {"src\\log.1>src\\log.2", "src\\log.0>src\\log.1"},
         sorted(before),
         {"log.0"},
         "src\\log.2",
         {"src\\log.1"}},
        {"Move To: a rotation whose line is spelled after \\\\?\\ is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>?src\\log.1", "src\\log.1>src\\log.2"},
         sorted(before),
         {"log.1"},
         "?src\\log.1",
         {"src\\log.2"}},
        {"Move To: a rotation of names of one size is refused",
         2,
         "e.0",
         IDOK,
         on_sources,
         {"src\\e.0>src\\e.1", "src\\e.1>src\\e.2"},
         sorted(before),
         {"e.1"},
         "src\\e.1",
         {"src\\e.2"}},
        {"Copy To: a rotation of names of one size is refused",
         3,
         "e.0",
         IDOK,
         on_sources,
         {"src\\e.0>src\\e.1", "src\\e.1>src\\e.2"},
         sorted(before),
         {"e.1"},
         "src\\e.1",
         {"src\\e.2"}},
        {"Move To: a swap of two files of other sizes is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\log.1", "src\\log.1>src\\log.0"},
         sorted(before),
         {"log.1"},
         "src\\log.1",
         {"src\\log.0"}},
        {"Copy To: a swap of two files of one size is refused",
         3,
         "e.1",
         IDOK,
         on_sources,
         {"src\\e.1>src\\e.0", "src\\e.0>src\\e.1"},
         sorted(before),
         {"e.0"},
         "src\\e.0",
         {"src\\e.1"}},
        {"Move To: a swap of two folders that hold files of one name is refused",
         2,
         "X",
         IDOK,
         on_sources,
         {"src\\X>src\\Y", "src\\Y>src\\X"},
         sorted(before),
         {"Y"},
         "src\\Y",
         {"src\\X"}},
        {"Copy To: a swap of two folders that hold files of one name is refused",
         3,
         "Y",
         IDOK,
         on_sources,
         {"src\\Y>src\\X", "src\\X>src\\Y"},
         sorted(before),
         {"X"},
         "src\\X",
         {"src\\Y"}},
        {"Move To: a file whose line lies inside a folder that moves too is refused",
         2,
         "Zf",
         IDOK,
         on_sources,
         {"src\\Zf>src\\F\\Zf", "src\\F>dst\\G"},
         sorted(before),
         {"F"},
         "src\\F\\Zf",
         {"dst\\G"}},
        {"Copy To: a file whose line lies deep inside a folder that is copied too is refused",
         3,
         "Zf",
         IDOK,
         on_sources,
         {"src\\Zf>src\\X\\sub\\Zf", "src\\X>dst\\G"},
         sorted(before),
         {"X"},
         "src\\X\\sub\\Zf",
         {"dst\\G"}},
        // X merges into Y, whose a.txt moves too: the entry's line is that item's source.
        {"Move To: an entry of a merged folder onto an item that moves too is refused",
         2,
         "X",
         IDOK,
         on_sources,
         {"src\\X\\a.txt>src\\Y\\a.txt", "src\\Y\\a.txt>dst\\moved.txt"},
         sorted(before),
         {"Y\\a.txt"},
         "src\\Y",
         {"dst\\moved.txt"}},
        // The item's own source in other letters is a change of case, and a file that is no item's
        // source is replaced as ever.
        {"Move To: a case change beside a replacement of a file that stays is carried out",
         2,
         "log.0",
         IDYES,
         replace,
         {"src\\log.2"},
         with(before,
              {"src\\log.0-", "src\\LOG.0" + log0.substr(9), "src\\log.1-", "src\\log.2" + log1.substr(9)}),
         {"log.1"},
         "src\\LOG.0",
         {"src\\log.2"}},
    };
    const Case spelled[] = {
        // A separator doubled (a folder pasted with its final backslash, then "\name") or a "/"
        // names the place that one "\" names, as the file system takes it: each list is refused, or
        // asked about, as its plain spelling is.
        {"Move To: a rotation whose lines double a separator is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\\\log.1", "src\\log.1>src\\\\log.2"},
         sorted(before),
         {"log.1"},
         "src\\\\log.1",
         {"src\\\\log.2"}},
        {"Copy To: a rotation whose lines double a separator as \"//\" is refused",
         3,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src//log.1", "src\\log.1>src//log.2"},
         sorted(before),
         {"log.1"},
         "src//log.1",
         {"src//log.2"}},
        {"Move To: a rotation with only its first line doubled is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\\\log.1", "src\\log.1>src\\log.2"},
         sorted(before),
         {"log.1"},
         "src\\\\log.1",
         {"src\\log.2"}},
        {"Copy To: a rotation of names of one size, doubled, is refused",
         3,
         "e.0",
         IDOK,
         on_sources,
         {"src\\e.0>src\\\\e.1", "src\\e.1>src\\\\e.2"},
         sorted(before),
         {"e.1"},
         "src\\\\e.1",
         {"src\\\\e.2"}},
        {"Move To: a swap whose lines double a separator is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\\\log.1", "src\\log.1>src\\\\log.0"},
         sorted(before),
         {"log.1"},
         "src\\\\log.1",
         {"src\\\\log.0"}},
        {"Copy To: a swap spelled with \"//\" is refused",
         3,
         "e.1",
         IDOK,
         on_sources,
         {"src\\e.1>src//e.0", "src\\e.0>src//e.1"},
         sorted(before),
         {"e.0"},
         "src//e.0",
         {"src//e.1"}},
        {"Move To: two lines that name one place, one of them doubled, are refused",
         2,
         "log.0",
         IDOK,
         same_place,
         {"dst\\same.txt", "dst\\\\same.txt"},
         sorted(before),
         {"log.1"},
         "dst\\same.txt",
         {"dst\\\\same.txt"}},
        {"Copy To: two lines that name one place, one of them with \"//\", are refused",
         3,
         "log.0",
         IDOK,
         same_place,
         {"dst\\same.txt", "dst//same.txt"},
         sorted(before),
         {"log.1"},
         "dst\\same.txt",
         {"dst//same.txt"}},
        {"Move To: lines inside one another, the inner one doubled, are refused",
         2,
         "F",
         IDOK,
         nested,
         {"src\\F>dst\\N", "src\\Zf>dst\\\\N\\Zf"},
         sorted(before),
         {"Zf"},
         "dst\\N",
         {"dst\\\\N\\Zf"}},
        {"Copy To: lines inside one another, the inner one with \"//\", are refused",
         3,
         "F",
         IDOK,
         nested,
         {"src\\F>dst\\N", "src\\Zf>dst//N\\Zf"},
         sorted(before),
         {"Zf"},
         "dst\\N",
         {"dst//N\\Zf"}},
        {"Move To: a line inside a folder that moves too, spelled doubled, is refused",
         2,
         "Zf",
         IDOK,
         on_sources,
         {"src\\Zf>src\\\\F\\Zf", "src\\F>dst\\G"},
         sorted(before),
         {"F"},
         "src\\\\F\\Zf",
         {"dst\\G"}},
        {"Copy To: a line deep inside a folder that is copied too, spelled with \"//\", is refused",
         3,
         "Zf",
         IDOK,
         on_sources,
         {"src\\Zf>src//X\\sub\\Zf", "src\\X>dst\\G"},
         sorted(before),
         {"X"},
         "src//X\\sub\\Zf",
         {"dst\\G"}},
        {"Move To: a case change spelled doubled beside a replacement of a file that stays is carried out",
         2,
         "log.0",
         IDYES,
         replace,
         {"src\\log.2"},
         with(before,
              {"src\\log.0-", "src\\LOG.0" + log0.substr(9), "src\\log.1-", "src\\log.2" + log1.substr(9)}),
         {"log.1"},
         "src\\\\LOG.0",
         {"src\\log.2"}},
        // A line's final separators name the place the line names without them: a folder's path
        // typed with its final backslash is that folder, not a folder to go into.
        {"Move To: a folder onto a new line ending in \\ lands at the line",
         2,
         "F",
         IDOK,
         "",
         {},
         with(before, {"src\\F\\-", "src\\F\\f.txt-", "dst\\G\\", "dst\\G\\f.txt=FF"}),
         {},
         "dst\\G\\"},
        {"Copy To: a folder onto a new line ending in \\\\ lands at the line",
         3,
         "X",
         IDOK,
         "",
         {},
         with(before, {"dst\\G\\", "dst\\G\\a.txt=NEW", "dst\\G\\s.txt=SRCONLY", "dst\\G\\sub\\",
                       "dst\\G\\sub\\deep.txt=DEEP"}),
         {},
         "dst\\G\\\\"},
        {"Move To: a file onto a new line ending in \\\\ lands at the line",
         2,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"src\\Zf-", "dst\\new.txt=ZF"}),
         {},
         "dst\\new.txt\\\\"},
        {"Copy To: a file onto a new line ending in \\ lands at the line",
         3,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"dst\\new.txt=ZF"}),
         {},
         "dst\\new.txt\\"},
        {"Move To: a file onto a new line ending in \\. lands at the line",
         2,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"src\\Zf-", "dst\\new.txt=ZF"}),
         {},
         "dst\\new.txt\\."},
        {"Move To: a folder onto a new line ending in \\. lands at the line",
         2,
         "F",
         IDOK,
         "",
         {},
         with(before, {"src\\F\\-", "src\\F\\f.txt-", "dst\\G\\", "dst\\G\\f.txt=FF"}),
         {},
         "dst\\G\\."},
        {"Copy To: a file onto a new line ending in \\.\\ lands at the line",
         3,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"dst\\cp.txt=ZF"}),
         {},
         "dst\\cp.txt\\.\\"},
        {"Copy To: a folder onto a new line ending in \\.\\. lands at the line",
         3,
         "F",
         IDOK,
         "",
         {},
         with(before, {"dst\\G\\", "dst\\G\\f.txt=FF"}),
         {},
         "dst\\G\\.\\."},
        {"Move To: a file onto a new line ending in \\.. lands at the place it names",
         2,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"src\\Zf-", "dst\\up.txt=ZF"}),
         {},
         "dst\\up.txt\\new.txt\\.."},
        {"Copy To: a folder onto a new line ending in \\.. lands at the place it names",
         3,
         "F",
         IDOK,
         "",
         {},
         with(before, {"dst\\G\\", "dst\\G\\f.txt=FF"}),
         {},
         "dst\\G\\H\\.."},
        // A ".." inside a line climbs out of the folder before it, which no move needs made.
        {"Copy To: a file onto a line that climbs out of a new folder lands at its place, and no folder is made there",
         3,
         "Zf",
         IDOK,
         "",
         {},
         with(before, {"dst2\\", "dst2\\new.txt=ZF"}),
         {},
         "dst2\\zz\\..\\new.txt"},
        {"Move To: a line after \\\\?\\ ending in \\. is refused, nothing moves",
         2,
         "e.0",
         IDOK,
         long_path,
         {"?dst\\fresh\\e.1\\."},
         sorted(before),
         {"e.1"},
         "dst\\fresh\\e.0",
         {"?dst\\fresh\\e.1\\."}},
        {"Copy To: a line after \\\\?\\ with .. inside is refused, nothing is copied",
         3,
         "e.0",
         IDOK,
         long_path,
         {"?dst\\fresh\\zz\\..\\e.1"},
         sorted(before),
         {"e.1"},
         "dst\\fresh\\e.0",
         {"?dst\\fresh\\zz\\..\\e.1"}},
        {"Move To: two lines that name one place, one with its final separator, are refused",
         2,
         "log.0",
         IDOK,
         same_place,
         {"dst\\same.txt"},
         sorted(before),
         {"log.1"},
         "dst\\same.txt\\",
         {"dst\\same.txt"}},
        {"Copy To: two lines that name one place, each ending in separators, one doubled, are refused",
         3,
         "log.0",
         IDOK,
         same_place,
         {"dst\\\\same.txt", "dst\\same.txt"},
         sorted(before),
         {"log.1"},
         "dst\\\\same.txt\\",
         {"dst\\same.txt\\\\"}},
        // After "\\?\\" the system takes a path as it is written: it makes no run of separators one,
        // nor a "/" a separator.
        {"Move To: a line after \\\\?\\ with a doubled separator is refused, nothing moves",
         2,
         "e.0",
         IDOK,
         long_path,
         {"?dst\\fresh\\\\e.1"},
         sorted(before),
         {"e.1", "e.2"},
         "dst\\fresh\\e.0",
         {"?dst\\fresh\\\\e.1", "dst\\fresh\\e.2"}},
        {"Copy To: a line after \\\\?\\ with a \"/\" is refused, nothing is copied",
         3,
         "e.0",
         IDOK,
         long_path,
         {"?dst/fresh/e.1"},
         sorted(before),
         {"e.1", "e.2"},
         "dst\\fresh\\e.0",
         {"?dst/fresh/e.1", "dst\\fresh\\e.2"}},
        // On a share the leading "\\" is the share's own; the separators after its root count as
        // one, and a third leading one names the same share, as Wine takes them.
        {"Move To on a share: a rotation doubled after the share's root is refused",
         2,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>src\\\\log.1", "src\\log.1>src\\\\log.2"},
         sorted(before),
         {"log.1"},
         "src\\\\log.1",
         {"src\\\\log.2"},
         true},
        {"Copy To on a share: a rotation with a third leading separator is refused",
         3,
         "log.0",
         IDOK,
         on_sources,
         {"src\\log.0>\\src\\log.1", "src\\log.1>src\\log.2"},
         sorted(before),
         {"log.1"},
         "\\src\\log.1",
         {"src\\log.2"},
         true},
        {"Move To on a share: a doubled line onto a file that stays is asked about and carried out",
         2,
         "log.0",
         IDYES,
         replace,
         {"dst\\\\F"},
         with(before, {"src\\log.0-", "dst\\F" + log0.substr(9)}),
         {},
         "dst\\\\F",
         {},
         true},
    };
    // The two arrays differ in length and so in type; as spans they have one type and can stand on
    // the two sides of the condition.
    for (const Case &c : spellings ? std::span<const Case>(spelled) : std::span<const Case>(merges)) {
        SCOPED_TRACE(c.what);
        // The root has to be set before anything calls under or line_of, as both read it.
        root = c.share ? share_root : dir().path();
        // The previous row's tree is removed whole, including folders such as dst2 that are not in
        // the starting tree.
        for (const std::string &name : names_in(root)) delete_tree(under(name));
        lay_out(root, before);
        std::vector<fake_result> rows;
        std::string lines;
        std::vector<std::string> items = {c.item};
        items.insert(items.end(), c.also.begin(), c.also.end());
        for (const std::string &item : items) {
            fake_result row;
            std::string path = under("src\\" + item);
            // An item may lie deep in src: "src\X\sub\deep.txt" gives the name deep.txt and a row
            // path that ends in src\X\sub. The default line uses that bare name, hence
            // dst\deep.txt.
            row.name = path.substr(path.rfind('\\') + 1);
            row.path = path.substr(0, path.rfind('\\'));
            // The folder flag is read from the disk, so it agrees with the tree just laid out and
            // the rows need not state it.
            row.folder = GetFileAttributesW(to_wide(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY;
            size_t at = rows.size();  // 0: the item, then the items after it
            rows.push_back(row);
            // Position 0 takes the row's line if there is one, later positions take also_lines[at
            // - 1] while it reaches, and the rest go to dst under their own name. For the commands
            // the text is built as well but not used.
            lines += (lines.empty() ? "" : "\r\n") + (c.line && !at ? line_of(c.line)
                                                      : at && at <= c.also_lines.size()
                                                          ? line_of(c.also_lines[at - 1])
                                                          : under("dst\\" + row.name));
        }
        fake.set_results(rows);
        for (size_t k = 0; k < rows.size(); k++) fake.selected[k] = 1;
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        // One answer serves for the row, since at most one box is expected.
        MessageBoxRecorder boxes(c.answer);
        // A box where none belongs leaves the dialog open: it is closed, and the box is counted.
        if (c.box.empty() && c.road <= 3)
            boxes.on_box([](const RecordedBox &box) { PostMessageW(box.owner, WM_COMMAND, IDCANCEL, 0); });
        ShellQuestions questions;
        // The seven refusals are told by their text. They keep the dialog open, while the Replace
        // question and a silent run close it, so this decides whether a second dialog step is
        // queued.
        bool refused = c.box == other_kind || c.box == inside || c.box == into_itself || c.box == nested ||
                       c.box == on_sources || c.box == same_place || c.box == long_path;
        // The dialog's modes are 2 and 3; the commands have larger ids. They pick the folder
        // through the browser and have no list to type into, so the recorder supplies dst.
        if (c.road > 3) {
            CommonDialogRecorder browser;
            browser.choose_path(under("dst"));
            EXPECT_EQ(1, ui_command(window, command_id(c.road)));
        } else {
            const char *title = c.road == 2 ? "Move To" : "Copy To";
            bool stayed = false;
            open(window, c.road, [&](DialogDriver &d) {
                d.in(title).run(type_list(RENAME_NEW_NAMES, lines)).ok();
                if (refused) d.in(title).run([&](HWND) { stayed = true; }).cancel();
            });
            // This holds in both directions: a refusal that closed the dialog fails, and so does
            // an accepted list that left it open.
            EXPECT_EQ(refused, stayed);
        }
        EXPECT_EQ(std::vector<std::string>{}, questions.captions);
        // A row that fails goes on to its tree, and the rows after it still run. A row without a
        // box lands silently.
        EXPECT_EQ(c.box.empty() ? 0u : 1u, boxes.boxes().size());
        RecordedBox box = boxes.boxes().empty() ? RecordedBox{} : boxes.boxes()[0];
        // An empty expected text is found at position 0 of whatever is there, so rows without a
        // box pass here and rely on the count above.
        EXPECT_EQ(0u, box.text.find(c.box)) << box.text;
        for (const std::string &name : c.named) {
            size_t gt = name.find('>');
            // A single path has to end its line. A pair has to appear as source, arrow and new
            // path together, so two correct paths under the wrong partners do not match.
            std::string listed = gt == std::string::npos ? line_of(name) + "\n"
                                                         : line_of(name.substr(0, gt)) + arrow +
                                                               line_of(name.substr(gt + 1)) + "\n";
            EXPECT_NE(std::string::npos, box.text.find(listed)) << name << "\n" << box.text;
        }
        // The comparison covers every file and folder under the root, so a half-made folder or a
        // leftover copy is noticed without being named in the row.
        EXPECT_EQ(c.after, tree_of(root));
    }
    // The folder on the share is not part of the temp folder, so it is removed here.
    delete_tree(share_root);
}

TEST_F(RenameDialog, AFolderOntoAFolderOfItsNameMergesAndAFileAndAFolderOfOneNameAreRefused)
{
    transfer_table(false);
}

TEST_F(RenameDialog, ALineNamesThePlaceTheSystemReadsWhateverItsSeparatorsAndDotStepsAreSpelled)
{
    transfer_table(true);
}

namespace {

// A file held open for a scope, as an editor holds it: without sharing (the default), no other
// handle may read, write or remove it meanwhile.
class HeldFile {
public:
    // The file has to exist, as OPEN_EXISTING creates nothing. It is opened for reading and
    // writing, and the share argument says what other handles may do in the meantime; 0 means
    // nothing.
    explicit HeldFile(const std::string &path, DWORD share = 0)
        : handle_(CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_EXISTING, 0, nullptr))
    {
        // Without the handle the case would run against a free file and fail in a confusing way,
        // so a failed opening is reported with its path.
        EXPECT_NE(INVALID_HANDLE_VALUE, handle_) << path;
    }
    // Closing the handle frees the file, so the end of the scope is also the moment from which a
    // test can read it.
    ~HeldFile()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;

private:
    HANDLE handle_;
};

}  // namespace

// A file is held open, or made immutable, while the shell moves or copies onto it or out of it.
// The box afterwards has to list exactly the items that did not arrive, with the system's reason,
// and to leave out those that did. The tree confirms both lists.
TEST_F(RenameDialog, AnItemTheShellCouldNotPlaceIsNamedWithItsOwnReason)
{
    // Each new file differs in size from the one it replaces.
    const std::vector<std::string> before = {
        "src\\",
        "src\\h.txt=NEW",
        "src\\same.txt=SAME",
        "src\\X\\",
        "src\\X\\a.txt=NEWA",
        "src\\X\\b.txt=NEWB",
        "src\\X\\s.txt=ONLY",
        "dst\\",
        "dst\\h.txt=OLDER",
        "dst\\X\\",
        "dst\\X\\a.txt=OLD-A",
        "dst\\X\\b.txt=OLD-B",
        // Smaller files in the way.
        "src\\g.txt=GROWN-NEW",
        "src\\W\\",
        "src\\W\\a.txt=NEWER-A",
        "src\\W\\b.txt=NEWER-B",
        "dst\\g.txt=SHORT",
        "dst\\W\\",
        "dst\\W\\a.txt=OA",
        "dst\\W\\b.txt=OB",
    };
    const std::string arrow = "\n    \xE2\x86\x92 ";
    // "from>to" pairs under the temp folder, as the box lists them.
    auto listed = [&](std::initializer_list<const char *> pairs) {
        // One string for all pairs, in the order given. The order matters, because the boxes are
        // compared whole.
        std::string text;
        for (const char *pair : pairs) {
            std::string p = pair;
            size_t gt = p.find('>');
            text += dir().file(p.substr(0, gt)) + arrow + dir().file(p.substr(gt + 1)) + "\n";
        }
        return text;
    };
    // 32 is ERROR_SHARING_VIOLATION, the system's answer for a file that another handle keeps to
    // itself.
    const std::string in_use = "Error 32: These items were not moved or copied:\n\n";
    // This second list appears where a copy gave up and left items untried. They had no error of
    // their own, so they are kept apart from the one that failed.
    const std::string stopped = "\n\nThe shell stopped there, and these were not moved or copied either:\n\n";
    struct Case {
        const char *what;
        int road;          // CMD_MOVE_TO_FOLDER or CMD_COPY_TO_FOLDER (the browser picks the folder), or the
                           // dialog's mode 2 or 3
        const char *item;  // under src
        const char *line;  // under the temp folder
        const char *held;  // under the temp folder, held open (or made immutable)
        std::string box;   // the one box after the Replace question (answered Yes), whole; "" none
        std::vector<std::string> after;
        DWORD share = 0;            // how the held file is shared
        bool copied_first = false;  // the line is a copy of the item first, its bytes and time
        bool immutable = false;     // the held file is made immutable instead, for good
    };
    const std::string reason = system_reason(ERROR_SHARING_VIOLATION);
    // Sharing everything lets others read, write and delete, and still a move cannot put another
    // file in its place; that row expects error 5, access denied, and not 32.
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // When X is merged and its a.txt is blocked, a copy stops there, so b.txt and s.txt are named
    // too and the tree is as before. A move carries on: b.txt and s.txt arrive, src\X keeps only
    // a.txt, and the box names that one alone.
    const Case cases[] = {
        {"Copy to Folder onto a file held open", CMD_COPY_TO_FOLDER, "h.txt", "dst\\h.txt", "dst\\h.txt",
         in_use + listed({"src\\h.txt>dst\\h.txt"}) + "\n" + reason, sorted(before)},
        {"Copy To onto a file held open", 3, "h.txt", "dst\\h.txt", "dst\\h.txt",
         in_use + listed({"src\\h.txt>dst\\h.txt"}) + "\n" + reason, sorted(before)},
        {"Move to Folder onto a file held open", CMD_MOVE_TO_FOLDER, "h.txt", "dst\\h.txt", "dst\\h.txt",
         in_use + listed({"src\\h.txt>dst\\h.txt"}) + "\n" + reason, sorted(before)},
        // The shell stops at the first copy it cannot make; the entries go in name order.
        {"Copy To merging two clashing files, one held open", 3, "X", "dst\\X", "dst\\X\\a.txt",
         in_use + listed({"src\\X\\a.txt>dst\\X\\a.txt"}) + "\n" + reason + stopped +
             listed({"src\\X\\b.txt>dst\\X\\b.txt", "src\\X\\s.txt>dst\\X\\s.txt"}),
         sorted(before)},
        // The shell goes on past a move it cannot make.
        {"Move To merging two clashing files, one held open", 2, "X", "dst\\X", "dst\\X\\a.txt",
         in_use + listed({"src\\X\\a.txt>dst\\X\\a.txt"}) + "\n" + reason,
         with(before, {"dst\\X\\b.txt=NEWB", "dst\\X\\s.txt=ONLY", "src\\X\\b.txt-", "src\\X\\s.txt-"})},
        {"Copy To of a folder to a new place, a file inside it held open", 3, "X", "dst\\Y", "src\\X\\a.txt",
         in_use + listed({"src\\X>dst\\Y"}) + "\n" + reason,
         with(before, {"dst\\Y\\", "dst\\Y\\b.txt=NEWB", "dst\\Y\\s.txt=ONLY"})},
        // The system keeps a file open elsewhere from being replaced by a move.
        {"Move To onto a file held open with all sharing", 2, "h.txt", "dst\\h.txt", "dst\\h.txt",
         "Error 5: These items were not moved or copied:\n\n" + listed({"src\\h.txt>dst\\h.txt"}) + "\n" +
             system_reason(ERROR_ACCESS_DENIED),
         sorted(before), all},
        // The shell could not write the held file, which holds what the copy would give it: done,
        // and no cancel is told that nobody gave.
        {"Copy to Folder onto a held file that holds the same bytes and time", CMD_COPY_TO_FOLDER, "same.txt",
         "dst\\same.txt", "dst\\same.txt", "", with(before, {"dst\\same.txt=SAME"}), 0, true},
        // A smaller file that the shell never wrote is no copy cut short: it still holds its own
        // bytes whole.
        {"Copy To onto a smaller file held open", 3, "g.txt", "dst\\g.txt", "dst\\g.txt",
         in_use + listed({"src\\g.txt>dst\\g.txt"}) + "\n" + reason, sorted(before)},
        {"Move To onto a smaller file held open", 2, "g.txt", "dst\\g.txt", "dst\\g.txt",
         in_use + listed({"src\\g.txt>dst\\g.txt"}) + "\n" + reason, sorted(before)},
        {"Copy To merging onto two smaller files, the first held open", 3, "W", "dst\\W", "dst\\W\\a.txt",
         in_use + listed({"src\\W\\a.txt>dst\\W\\a.txt"}) + "\n" + reason + stopped +
             listed({"src\\W\\b.txt>dst\\W\\b.txt"}),
         sorted(before)},
        {"Copy To onto a smaller file that no one may write", 3, "g.txt", "dst\\g.txt", "dst\\g.txt",
         "Error 5: These items were not moved or copied:\n\n" + listed({"src\\g.txt>dst\\g.txt"}) + "\n" +
             system_reason(ERROR_ACCESS_DENIED),
         sorted(before), 0, false, true},
        {"Move To onto a smaller file that no one may replace", 2, "g.txt", "dst\\g.txt", "dst\\g.txt",
         "Error 5: These items were not moved or copied:\n\n" + listed({"src\\g.txt>dst\\g.txt"}) + "\n" +
             system_reason(ERROR_ACCESS_DENIED),
         sorted(before), 0, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : names_in(dir().path())) delete_tree(dir().file(name));
        lay_out(dir().path(), before);
        if (c.copied_first) {
            // CopyFileW carries the time of last writing over along with the bytes, which makes
            // the target equal to what the copy would produce. TRUE makes the call fail if the
            // target exists, so a wrongly laid out tree is noticed.
            ASSERT_TRUE(CopyFileW(to_wide(dir().file(std::string("src\\") + c.item)).c_str(),
                                  to_wide(dir().file(c.line)).c_str(), TRUE));
        }
        fake_result row;
        row.name = c.item;
        row.path = dir().file("src");
        row.folder = GetFileAttributesW(to_wide(row.path + "\\" + c.item).c_str()) & FILE_ATTRIBUTE_DIRECTORY;
        fake.set_results({row});
        fake.selected[0] = 1;
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        // A line that stands asks first whether to replace it.
        size_t asked = GetFileAttributesW(to_wide(dir().file(c.line)).c_str()) != INVALID_FILE_ATTRIBUTES;
        MessageBoxRecorder boxes(IDYES);
        ShellQuestions questions;
        {
            // One of the two is filled, depending on the case. The braces matter: the file has to
            // be released before the tree is read, as an unshared file could not be opened by
            // tree_of.
            std::unique_ptr<HeldFile> held;
            std::unique_ptr<ImmutableFile> immutable;
            if (c.immutable) {
                immutable = std::make_unique<ImmutableFile>(dir().file(c.held));
                ASSERT_TRUE(immutable->set()) << "chattr +i takes root";
            } else {
                held = std::make_unique<HeldFile>(dir().file(c.held), c.share);
            }
            if (c.road > 3) {
                CommonDialogRecorder browser;
                std::string line = dir().file(c.line);
                // The command puts the item into the chosen folder under its own name, so the
                // browser is given the line without its last part.
                browser.choose_path(line.substr(0, line.rfind('\\')));
                EXPECT_EQ(1, ui_command(window, command_id(c.road)));
            } else {
                const char *title = c.road == 2 ? "Move To" : "Copy To";
                bool stayed = false;
                open(window, c.road, [&](DialogDriver &d) {
                    d.in(title).run(type_list(RENAME_NEW_NAMES, dir().file(c.line))).ok();
                    // Each dialog case leaves at least one item unplaced, so the dialog has to be
                    // open again after the box.
                    d.in(title).run([&](HWND) { stayed = true; }).cancel();
                });
                EXPECT_TRUE(stayed);
            }
        }
        EXPECT_EQ(std::vector<std::string>{}, questions.captions);
        std::vector<std::string> texts;
        for (const RecordedBox &box : boxes.boxes()) texts.push_back(box.text);
        // The Replace question comes first if the target stood, then the report if one is
        // expected. The held copy with equal bytes has the question only, so 1 + 0 texts. An
        // assertion is used because the last text is read next.
        ASSERT_EQ(asked + !c.box.empty(), texts.size());
        if (!c.box.empty()) {
            EXPECT_EQ(c.box, texts.back());
        }
        // Read after the hold has ended, so the blocked file is compared too and has to have its
        // old bytes.
        EXPECT_EQ(c.after, tree_of(dir().path()));
    }
}

namespace {

// Cases on a small file system of their own (the entry in tests.cmake mounts one and names it in
// CORVENLAKE_FULL_DISK): another volume than the temp folder's, filled up where a case asks.
class RenameDialogSmallDiskIsolated : public RenameDialog {};

// Bytes that differ from one offset to the next, so that a prefix tells where a copy stopped.
std::string pattern_bytes(size_t size)
{
    // Neighbouring bytes lie 7 letters apart, and the second term shifts the pattern by one after
    // every 4096 bytes. Byte 0 is 'a', byte 1 is 'h' and byte 4096 is (28672 + 1) % 26 = 21, so
    // 'v'. The function gives the same bytes for the same size.
    std::string bytes(size, 0);
    for (size_t k = 0; k < size; k++) bytes[k] = char('a' + (k * 7 + k / 4096) % 26);
    return bytes;
}

}  // namespace

// The lines lie on another volume than the sources, so a move there has to copy, and a copy can
// run out of room. The box has to tell a file that was begun and cut short from one that was not
// written at all.
TEST_F(RenameDialogSmallDiskIsolated, ACopyCutShortOrAMoveLeftWithoutAReasonIsToldAsSuch)
{
    const char *mounted = getenv("CORVENLAKE_FULL_DISK");
    ASSERT_TRUE(mounted && *mounted) << "run from its tests.cmake entry, on a small file system";
    // Wine shows the Unix root as drive Z:, so a mount point /mnt/x becomes Z:/mnt/x and, after
    // the replacement of the slashes, Z:\mnt\x.
    std::string disk = std::string("Z:") + mounted;
    std::replace(disk.begin(), disk.end(), '/', '\\');
    const std::string arrow = "\n    \xE2\x86\x92 ";
    const std::string full = system_reason(ERROR_DISK_FULL);
    // 204800 and 3145728 bytes, both more than the 100 KB that the full-disk cases leave free.
    const std::string big = pattern_bytes(200 * 1024), huge = pattern_bytes(3 * 1024 * 1024);
    // Marks a case that does not fill the disk. It is larger than any free space could be, so it
    // cannot be taken for a real amount.
    constexpr uint64_t plenty = ~0ull;
    // Sources under the temp folder's "src", lines and what stands there under the disk.
    struct Case {
        const char *what;
        int mode;
        std::vector<std::pair<std::string, std::string>> sources;   // name, bytes ("\\" ends a folder)
        std::vector<std::string> items;                             // selected, under src
        std::vector<std::string> lines;                             // under the disk
        std::vector<std::pair<std::string, std::string>> standing;  // on the disk before
        uint64_t room;                                              // left free on the disk
        std::vector<std::string> held;                              // held open, under src
        // The text is written with marks because the mount point and the temp folder are known
        // only at run time; place puts the folders in.
        std::string box;  // the box after any Replace question (answered Yes), whole, with "<src>" and
                          // "<disk>" for the two folders
        std::vector<std::string> cut_short;                      // lines shorter than their sources
        std::vector<std::pair<std::string, std::string>> after;  // under the temp folder ("<disk>\\...")
    };
    // In the first case the 51 KB file in the way is overwritten, so 100 + 51 = 151 KB are to be
    // had for a copy of 200 KB, which is therefore cut short. In the merge, a.bin uses up the
    // room, so b.txt is listed as not copied, under the same error.
    const Case cases[] = {
        {"Copy To onto a file of a full disk, Yes",
         3,
         {{"small.bin", big}},
         {"small.bin"},
         {"small.bin"},
         {{"small.bin", std::string(51 * 1024, 'o')}},
         100 * 1024,
         {},
         "Error 112: These files were not copied whole:\n\n<src>\\small.bin" + arrow +
             "<disk>\\small.bin\n\n" + full,
         {"small.bin"},
         {{"src\\small.bin", big}}},
        {"Copy To of a new file onto a full disk",
         3,
         {{"big.bin", huge}},
         {"big.bin"},
         {"big.bin"},
         {},
         100 * 1024,
         {},
         "Error 112: These files were not copied whole:\n\n<src>\\big.bin" + arrow + "<disk>\\big.bin\n\n" +
             full,
         {"big.bin"},
         {{"src\\big.bin", huge}}},
        // The shell stops at the first copy it cannot make.
        {"Copy To merging a folder into its namesake on a full disk",
         3,
         {{"X\\", ""}, {"X\\a.bin", big}, {"X\\b.txt", "B"}},
         {"X"},
         {"X"},
         {{"X\\", ""}, {"X\\keep.txt", "KEEP"}},
         100 * 1024,
         {},
         "Error 112: These files were not copied whole:\n\n<src>\\X\\a.bin" + arrow + "<disk>\\X\\a.bin\n\n" +
             full + "\n\nError 112: These items were not moved or copied:\n\n<src>\\X\\b.txt" + arrow +
             "<disk>\\X\\b.txt\n\n" + full,
         {"X\\a.bin"},
         {{"src\\X\\a.bin", big}, {"src\\X\\b.txt", "B"}, {"<disk>\\X\\keep.txt", "KEEP"}}},
        // A move goes on past an item it cannot place; across volumes a folder is not moved at all,
        // and nothing tells why.
        {"Move To of three items to another volume, a folder left without a reason",
         2,
         {{"a.txt", "A"}, {"D\\", ""}, {"D\\x.txt", "X"}, {"h.txt", "H"}},
         {"a.txt", "D", "h.txt"},
         {"a.txt", "D", "h.txt"},
         {},
         plenty,
         {"h.txt"},
         "Error 32: These items were not moved or copied:\n\n<src>\\h.txt" + arrow + "<disk>\\h.txt\n\n" +
             system_reason(ERROR_SHARING_VIOLATION) + "\n\nThese items were not moved either:\n\n<src>\\D" +
             arrow + "<disk>\\D\n",
         {},
         {{"<disk>\\a.txt", "A"}, {"src\\D\\x.txt", "X"}, {"src\\h.txt", "H"}}},
        // The move could not read its source, so the smaller file in its way was never written.
        {"Move To of a held file to another volume onto a smaller namesake, Yes",
         2,
         {{"m.txt", "MOVED-BYTES"}},
         {"m.txt"},
         {"m.txt"},
         {{"m.txt", "OLD"}},
         plenty,
         {"m.txt"},
         "Error 32: These items were not moved or copied:\n\n<src>\\m.txt" + arrow + "<disk>\\m.txt\n\n" +
             system_reason(ERROR_SHARING_VIOLATION),
         {},
         {{"src\\m.txt", "MOVED-BYTES"}, {"<disk>\\m.txt", "OLD"}}},
    };
    // Empties the disk: delete_tree takes folders only.
    auto clear_disk = [&] {
        // Names are tried as folders first and deleted as files if that fails, which also removes
        // the fill file of the case before.
        for (const std::string &name : names_in(disk))
            if (!delete_tree(disk + "\\" + name)) DeleteFileW(to_wide(disk + "\\" + name).c_str());
    };
    auto place = [&](std::string text) {
        // Each mark is replaced until none is left, as a box may contain the disk's folder several
        // times. This ends because neither folder contains a mark.
        for (const auto &[mark, folder] : {std::pair<std::string, std::string>{"<src>", dir().file("src")},
                                           std::pair<std::string, std::string>{"<disk>", disk}})
            for (size_t at; (at = text.find(mark)) != std::string::npos;)
                text.replace(at, mark.size(), folder);
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : names_in(dir().path())) delete_tree(dir().file(name));
        clear_disk();
        CreateDirectoryW(to_wide(dir().file("src")).c_str(), nullptr);
        for (const auto &[name, bytes] : c.sources) {
            // A name that ends in a separator is a folder and its bytes are ignored. Parents stand
            // before their content in the tables, as in lay_out.
            if (name.back() == '\\')
                CreateDirectoryW(to_wide(dir().file("src\\" + name)).c_str(), nullptr);
            else
                ASSERT_TRUE(write_file(dir().file("src\\" + name), bytes));
        }
        // These are written before the disk is filled, so the space they take is already gone from
        // the amount measured below.
        for (const auto &[name, bytes] : c.standing) {
            if (name.back() == '\\')
                CreateDirectoryW(to_wide(disk + "\\" + name).c_str(), nullptr);
            else
                ASSERT_TRUE(write_file(disk + "\\" + name, bytes));
        }
        if (c.room != plenty) {
            ULARGE_INTEGER available = {};
            ASSERT_TRUE(GetDiskFreeSpaceExW(to_wide(disk).c_str(), &available, nullptr, nullptr));
            // The subtraction below is unsigned, so a disk with less free space than the case
            // wants would ask for a file of enormous size.
            ASSERT_GT(available.QuadPart, c.room);
            // With 8192 KB free and 100 KB wanted, the fill file takes 8092 KB. What the file
            // system needs for its own records comes out of the rest, so the room is an upper
            // bound.
            ASSERT_TRUE(write_file(disk + "\\fill", std::string(available.QuadPart - c.room, 'f')));
        }
        std::vector<fake_result> rows;
        std::string text;
        for (size_t k = 0; k < c.items.size(); k++) {
            fake_result row;
            row.name = c.items[k];
            row.path = dir().file("src");
            row.folder =
                GetFileAttributesW(to_wide(row.path + "\\" + row.name).c_str()) & FILE_ATTRIBUTE_DIRECTORY;
            rows.push_back(row);
            // The items and the lines run in parallel: line k is the new path of item k on the
            // disk.
            text += (k ? "\r\n" : "") + disk + "\\" + c.lines[k];
        }
        fake.set_results(rows);
        for (size_t k = 0; k < rows.size(); k++) fake.selected[k] = 1;
        ui_window *window = create();
        _result_source_attach(window, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
        MessageBoxRecorder boxes(IDYES);
        ShellQuestions questions;
        const char *title = c.mode == 2 ? "Move To" : "Copy To";
        bool stayed = false;
        {
            // The handles live until the dialog has closed and are released before the sources are
            // read back below.
            std::vector<std::unique_ptr<HeldFile>> held;
            for (const std::string &name : c.held)
                held.push_back(std::make_unique<HeldFile>(dir().file("src\\" + name)));
            open(window, c.mode, [&](DialogDriver &d) {
                d.in(title).run(type_list(RENAME_NEW_NAMES, text)).ok();
                d.in(title).run([&](HWND) { stayed = true; }).cancel();
            });
        }
        EXPECT_TRUE(stayed);
        EXPECT_EQ(std::vector<std::string>{}, questions.captions);
        ASSERT_FALSE(boxes.boxes().empty());
        // The last box is the report. A Replace question may have come before it, which the
        // recorder answered Yes, so the first box would be the wrong one to compare.
        EXPECT_EQ(place(c.box), boxes.boxes().back().text);
        for (const std::string &line : c.cut_short) {
            std::string source, copy;
            EXPECT_TRUE(read_file(dir().file("src\\" + line), &source));
            EXPECT_TRUE(read_file(disk + "\\" + line, &copy)) << line;
            EXPECT_LT(copy.size(), source.size()) << line;
            // The copy has to be shorter than its source and equal to the source's beginning. The
            // pattern makes this telling: bytes from the wrong offset, or left over from the file
            // that stood there, would not match.
            EXPECT_EQ(source.substr(0, copy.size()), copy) << line;
        }
        for (const auto &[name, bytes] : c.after) {
            std::string path = place(name), now;
            // A name with "<disk>" has become a full path with a drive and is used as it is.
            // Without a colon it is relative to the temp folder.
            if (path.find(':') == std::string::npos) path = dir().file(name);
            EXPECT_TRUE(read_file(path, &now)) << path;
            // The bytes are compared inside EXPECT_TRUE and only the size is printed, so a failure
            // does not write megabytes to the log.
            EXPECT_TRUE(now == bytes) << path << " holds " << now.size() << " bytes";
        }
    }
    // The last case leaves its files on the mounted disk, which is not removed with the temp
    // folder.
    clear_disk();
}

// The folder of the new path does not exist when the dialog or the command starts. Either it is
// made, with the levels above it, and the file lands inside without a box, or nothing changes and
// one box gives the reason.
TEST_F(RenameDialog, MoveToAndCopyToMakeTheMissingFoldersOfTheirNewPathsFirst)
{
    // "blocker" is a file, so no folder can be made below it.
    const std::vector<std::string> before = {"m1.txt=M1", "mv\\", "blocker=B"};
    struct Case {
        const char *what;
        int road;            // as above; the browser picks the folder, the dialog's line ends in \m1.txt
        const char *folder;  // the new folder of m1.txt
        std::vector<std::string> after;  // empty: refused, nothing changed
    };
    // "gone\deeper" needs two levels to be made. Both refusals have a file where a folder would
    // have to be: "blocker" cannot hold "newdir" or "sub". Their expected tree is left empty, and
    // the loop then compares with the starting tree.
    const Case cases[] = {
        {"Move To into a new folder of a folder that exists",
         2,
         "mv\\newdir",
         {"blocker=B", "mv\\", "mv\\newdir\\", "mv\\newdir\\m1.txt=M1"}},
        {"Copy To into a new folder",
         3,
         "mv\\newdir",
         {"blocker=B", "m1.txt=M1", "mv\\", "mv\\newdir\\", "mv\\newdir\\m1.txt=M1"}},
        {"Move to Folder into a folder removed after it was picked",
         CMD_MOVE_TO_FOLDER,
         "gone\\deeper",
         {"blocker=B", "gone\\", "gone\\deeper\\", "gone\\deeper\\m1.txt=M1", "mv\\"}},
        {"Move To below a file: told with the system's reason", 2, "blocker\\newdir", {}},
        {"Copy to Folder below a file: told with the system's reason",
         CMD_COPY_TO_FOLDER,
         "blocker\\sub",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : names_in(dir().path())) delete_tree(dir().file(name));
        lay_out(dir().path(), before);
        // m1.txt is already laid out with the bytes M1, so window_on does not write it again, and
        // the expected trees can rely on that content.
        ui_window *window = window_on({"m1.txt"}, {0});
        std::string folder = dir().file(c.folder), line = folder + "\\m1.txt";
        bool refused = c.after.empty();
        MessageBoxRecorder boxes;
        // A box where none belongs leaves the dialog open: it is closed, and the box is counted.
        if (!refused && c.road <= 3)
            boxes.on_box([](const RecordedBox &box) { PostMessageW(box.owner, WM_COMMAND, IDCANCEL, 0); });
        if (c.road > 3) {
            CommonDialogRecorder browser;
            browser.choose_path(folder);
            EXPECT_EQ(1, ui_command(window, command_id(c.road)));
        } else {
            const char *title = c.road == 2 ? "Move To" : "Copy To";
            bool stayed = false;
            open(window, c.road, [&](DialogDriver &d) {
                d.in(title).run(type_list(RENAME_NEW_NAMES, line)).ok();
                // Without a refusal the dialog has closed after OK, so this step is left out.
                if (refused) d.in(title).run([&](HWND) { stayed = true; }).cancel();
            });
            EXPECT_EQ(refused, stayed);
        }
        EXPECT_EQ(refused ? sorted(before) : sorted(c.after), tree_of(dir().path()));
        if (!refused) {
            EXPECT_EQ(0u, boxes.boxes().size());
            // The rest of the round is about the text of a refusal.
            continue;
        }
        // The system's own reason for the folder that cannot be made.
        CreateDirectoryW(to_wide(folder).c_str(), nullptr);
        // Taken straight after the failed call, before the buffer functions below can change the
        // thread's last error.
        DWORD error = GetLastError();
        utf8_buf reason;
        utf8_buf_init(&reason);
        // The reason is fetched through the program's own function, so the expectation follows the
        // language of the system.
        os_error_text(&reason, error);
        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ("Error " + std::to_string(error) +
                      ": The folders of these new paths could not be made:\n\n" + dir().file("m1.txt") +
                      "\n    \xE2\x86\x92 " + line + "\n\n" + reason.buf + "\n\nNothing was moved or copied.",
                  boxes.boxes()[0].text);
        // Releases what os_error_text put into the buffer.
        utf8_buf_kill(&reason);
    }
}

// Six files get one line each, five of them unusable. Rename asks about each failed file by
// itself, so the answer No lets the next line have its turn, and the usable fourth line is carried
// out between the refusals.
TEST_F(RenameDialog, ANameWithAColonThatIsNoDrivesOrThatEndsInADotOrASpaceIsRefusedBeforeTheMove)
{
    CurrentFolder current;
    // Drive-relative on the items' own drive: taken against the current folder of that drive.
    std::string drive_relative = dir().path().substr(0, 2) + "moved.txt";
    ui_window *window = window_on({"e.txt", "f.txt", "g.txt", "h.txt", "i.txt", "j.txt"}, {0, 1, 2, 3, 4, 5});
    // IDNO gives up on the one file and goes on. With Cancel the first box would end the run, and
    // h.txt would not be renamed.
    MessageBoxRecorder boxes(IDNO);
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename")
            .run(type_list(RENAME_NEW_NAMES, lines({"col:on.txt", drive_relative.c_str(), "sub:x\\y.txt",
                                                    "h2.txt", "i2.txt.", "j2.txt "})))
            .ok();
    });
    // In the order of the lines and without h.txt, so index i belongs to box i: index 3 is i.txt.
    const char *refused[] = {"e.txt", "f.txt", "g.txt", "i.txt", "j.txt"};
    ASSERT_EQ(5u, boxes.boxes().size());
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ("Rename", boxes.boxes()[i].caption);
        // 123 is ERROR_INVALID_NAME. The text is compared up to the new path, whose spelling
        // differs from line to line.
        EXPECT_EQ(0u, boxes.boxes()[i].text.find("Error 123: Unable to rename:\n" + dir().file(refused[i]) +
                                                 "\nto:\n"))
            << boxes.boxes()[i].text;
    }
    // The box has to show the dot as it was typed. Windows drops a final dot from a name, so
    // without it the user would see a name that looks valid.
    EXPECT_NE(std::string::npos, boxes.boxes()[3].text.find("\nto:\n" + dir().file("i2.txt.") + "\n"));
    EXPECT_EQ((std::vector<std::string>{"e.txt", "f.txt", "g.txt", "h2.txt", "i.txt", "j.txt"}),
              names_in(dir().path()));
    for (const char *name : refused) EXPECT_EQ(name, content(name));
    EXPECT_EQ("h.txt", content("h2.txt"));
    // The drive-relative line "moved.txt" would have been created in the current folder; nothing
    // may be there.
    EXPECT_EQ(std::vector<std::string>{}, current.names());
}

// The first line is valid and the second is not. Here the list is checked as a whole before any
// file is touched, so a.txt keeps its name as well, unlike in the test above, where each line is
// tried in turn.
TEST_F(RenameDialog, ANameWindowsKeepsForADeviceRefusesTheListBeforeAnyMove)
{
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    MessageBoxRecorder boxes;
    bool stayed = false;
    open(window, 1, [&](DialogDriver &d) {
        d.in("Rename").run(type_list(RENAME_NEW_NAMES, "a2.txt\r\nCOM1.txt")).ok();
        d.in("Rename").run([&](HWND) { stayed = true; }).cancel();
    });
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Rename", boxes.boxes()[0].caption);
    EXPECT_EQ(UINT(MB_OK), boxes.boxes()[0].flags & MB_TYPEMASK);
    // COM1 stands for a device whatever extension follows it, which is why "COM1.txt" is refused.
    // The line break after the path shows that it is listed as an entry of its own.
    EXPECT_NE(std::string::npos, boxes.boxes()[0].text.find(dir().file("COM1.txt") + "\n"));
    // Only the offending line is listed.
    EXPECT_EQ(std::string::npos, boxes.boxes()[0].text.find("a2.txt"));
    EXPECT_TRUE(stayed);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), names_in(dir().path()));
}

// Keys are posted to a control while the dialog's own loop runs, so they pass through the message
// filter before the control sees them. The effects are checked after the queue has drained:
// restored text for the undo keys, a help window for F1.
TEST_F(RenameDialog, UndoKeysAndHelpKeyReachTheDialogThroughTheHook)
{
    // This kind of hook is called by the loops of dialogs, menus and message boxes, which the
    // program's main loop does not see. It is installed for this thread, so no module handle is
    // needed.
    HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, main_hook_proc, nullptr, GetCurrentThreadId());
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    struct Case {
        int target;
        UINT message;
        WPARAM key;
        std::vector<int> held;
        bool regex;
        const char *replaced;    // replaces the target's whole text first (undoable), or null
        const char *text_after;  // the target's text after the key, or null
        bool help_window;        // the regex help window exists afterwards
    };
    // F1 opens the regex help only while the regex box is ticked; the last two cases differ in
    // nothing else. For Ctrl+Z the text would be "x" and "y" again if the edit also handled the
    // key, as a second undo takes back the first.
    const Case cases[] = {
        {RENAME_NEW_NAMES, WM_SYSKEYDOWN, VK_BACK, {VK_MENU}, false, "x\r\ny", "a.txt\r\nb.txt", false},
        // Consumed once: the edit's own Ctrl+Z would undo the undo.
        {RENAME_OLD_NAMES, WM_KEYDOWN, 'Z', {VK_CONTROL}, false, "x\r\ny", "a.txt\r\nb.txt", false},
        {RENAME_OLD_FORMAT, WM_KEYDOWN, VK_F1, {}, true, nullptr, nullptr, true},
        {RENAME_OLD_FORMAT, WM_KEYDOWN, VK_F1, {}, false, nullptr, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.key));
        // The held keys are kept outside the step, because they have to stay down after it
        // returns, until the posted key has been handled.
        std::unique_ptr<ScopedKeyboardState> keys;
        std::string text_after;
        HWND help = nullptr;
        open(window, 1, [&](DialogDriver &d) {
            d.in("Rename").run([&](HWND dialog) {
                if (c.regex) SendMessageW(GetDlgItem(dialog, RENAME_REGEX), BM_CLICK, 0, 0);
                HWND target = GetDlgItem(dialog, c.target);
                if (c.replaced) {
                    SendMessageW(target, EM_SETSEL, 0, -1);
                    // Text replaced through the selection with TRUE can be undone. Setting the
                    // window text would clear the undo buffer, and there would be nothing for the
                    // key to restore.
                    SendMessageW(target, EM_REPLACESEL, TRUE, (LPARAM)to_wide(c.replaced).c_str());
                }
                keys = std::make_unique<ScopedKeyboardState>(c.held);
                // A sent message would go straight to the control and miss the hook. Bit 29 of
                // lParam is the context code, which says that Alt is down, as it does for a real
                // Alt+Backspace.
                PostMessageW(target, c.message, c.key, c.message == WM_SYSKEYDOWN ? 1 << 29 : 0);
                // The dialog's own loop takes the key through the hook; the check runs once
                // the queue holds nothing posted.
                after_posted_messages([&, dialog] {
                    // The keys are released before the checks and the clicks, so that neither is
                    // done with Alt or Ctrl held. The dialog's handle is captured by value since
                    // the enclosing step has ended; the other captures are locals that outlive
                    // open.
                    keys.reset();
                    text_after = DialogDriver::text(dialog, c.target);
                    help = find_own_window(L"Corvenlake_HELP", L"Regex Syntax - Corvenlake");
                    // The first click is undone, so that the dialog does not close with regex on.
                    if (c.regex) SendMessageW(GetDlgItem(dialog, RENAME_REGEX), BM_CLICK, 0, 0);
                    SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
                });
            });
        });
        if (c.text_after) {
            EXPECT_EQ(c.text_after, text_after);
        }
        EXPECT_EQ(c.help_window, help != nullptr);
        // A help window left open would be found again by the next case, which expects none.
        help_window_close_all();
    }
    // Removed at the end, or it would go on filtering the dialogs of later tests.
    UnhookWindowsHookEx(hook);
}

// The first half checks which part of the new format is selected when the dialog opens. The second
// resizes the dialog to two heights and compares the controls' rectangles in units that do not
// depend on the screen.
TEST_F(RenameDialog, FirstSelectionAndLayoutFollowTheModeAndSize)
{
    ui_window *window = window_on({"a.txt", "b.txt"}, {0, 1});
    struct Case {
        int mode;
        int filepart_only;
        bool up_to_separator;  // else the dialog manager's default: the whole text
    };
    // For Rename the selection ends before the last dot and for Move To before the last separator;
    // the second case turns the limit off for Rename. The mode decides which setting value has
    // this effect, so the values differ.
    const Case cases[] = {{1, 1, true}, {1, 2, false}, {2, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.filepart_only));
        set(rename_select_filepart_only, c.filepart_only);
        std::string format;
        DWORD start = 0, end = 0;
        open(window, c.mode, [&](DialogDriver &d) {
            d.in("")
                .run([&](HWND dialog) {
                    format = DialogDriver::text(dialog, RENAME_NEW_FORMAT);
                    SendMessageW(GetDlgItem(dialog, RENAME_NEW_FORMAT), EM_GETSEL, (WPARAM)&start,
                                 (LPARAM)&end);
                })
                .cancel();
        });
        // For "%1.txt" the last dot is at index 2, so 0 to 2 selects "%1" and typing replaces the
        // name without its extension. In a full path the last separator is sought, which leaves
        // the file's name outside the selection.
        size_t last = format.rfind(c.mode == 1 ? '.' : '\\');
        ASSERT_NE(std::string::npos, last);
        EXPECT_EQ(0u, start);
        EXPECT_EQ(c.up_to_separator ? last : format.size(), end);
    }

    // Rectangles in 96-DPI units relative to the client area: at the default size, and with the
    // client one unit lower than the layout's floor, where both lists have no height left.
    struct Layout {
        int client_high;
        RECT old_names, old_format_button, new_names, ok, cancel;
        int old_format_top, old_format_right;
    };
    // At 459 each list is 129 units high. The lower layout stops at 201, one more than the 200
    // asked for: 459 - 201 = 258, of which each list gives up 129, so both have height 0. What
    // lies below the first list moves up by 129 and the buttons by 258, from 424 to 166.
    const Layout layouts[] = {
        {459,
         {12, 30, 500, 159},
         {477, 165, 500, 188},
         {12, 283, 500, 412},
         {344, 424, 419, 447},
         {425, 424, 500, 447},
         166,
         471},
        {200,
         {12, 30, 500, 30},
         {477, 36, 500, 59},
         {12, 154, 500, 154},
         {344, 166, 419, 189},
         {425, 166, 500, 189},
         37,
         471},
    };
    set(rename_select_filepart_only, 0);
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.client_high);
        std::map<int, RECT> rects;
        open(window, 1, [&](DialogDriver &d) {
            d.in("Rename")
                .run([&](HWND dialog) {
                    HDC screen = GetDC(nullptr);
                    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
                    ReleaseDC(nullptr, screen);
                    RECT outer, client;
                    GetWindowRect(dialog, &outer);
                    GetClientRect(dialog, &client);
                    // SetWindowPos takes the outer size, so the frame and caption, which are the
                    // outer height less the client height, are added to the client height wanted.
                    // The width stays as it is.
                    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left,
                                 outer.bottom - outer.top - client.bottom + MulDiv(l.client_high, dpi, 96),
                                 SWP_NOMOVE | SWP_NOZORDER);
                    for (int id : std::initializer_list<int>{RENAME_OLD_NAMES, RENAME_OLD_FORMAT,
                                                             RENAME_OLD_FORMAT_MENU, RENAME_NEW_NAMES, IDOK,
                                                             IDCANCEL}) {
                        RECT r;
                        GetWindowRect(GetDlgItem(dialog, id), &r);
                        // A RECT is laid out as two points, so both corners are converted from
                        // screen to client coordinates in one call.
                        MapWindowPoints(nullptr, dialog, (POINT *)&r, 2);
                        // Scaled back to 96 DPI with rounding: at 144 DPI an edge at 750 pixels
                        // gives 500. The vertical DPI serves for both directions here.
                        rects[id] = {MulDiv(r.left, 96, dpi), MulDiv(r.top, 96, dpi),
                                     MulDiv(r.right, 96, dpi), MulDiv(r.bottom, 96, dpi)};
                    }
                })
                .cancel();
        });
        EXPECT_EQ(rect_text(l.old_names), rect_text(rects[RENAME_OLD_NAMES]));
        EXPECT_EQ(rect_text(l.old_format_button), rect_text(rects[RENAME_OLD_FORMAT_MENU]));
        EXPECT_EQ(rect_text(l.new_names), rect_text(rects[RENAME_NEW_NAMES]));
        EXPECT_EQ(rect_text(l.ok), rect_text(rects[IDOK]));
        EXPECT_EQ(rect_text(l.cancel), rect_text(rects[IDCANCEL]));
        EXPECT_EQ(l.old_format_top, rects[RENAME_OLD_FORMAT].top);
        EXPECT_EQ(l.old_format_right, rects[RENAME_OLD_FORMAT].right);
        // The format edit keeps its height in both layouts; only the lists give way.
        EXPECT_EQ(21, rects[RENAME_OLD_FORMAT].bottom - rects[RENAME_OLD_FORMAT].top);
    }
}

// The names come from the start-up options as full paths, while the dialog lists and takes bare
// names, so "fold2" stays beside the file. A folder is renamed in one piece: its file is found
// under the new name and the old folder is gone.
TEST_F(RenameDialog, AFolderNamedOnTheCommandLineIsRenamedAsAFolder)
{
    CreateDirectoryW(to_wide(dir().file("fold")).c_str(), nullptr);
    write_file(dir().file("fold\\inside.txt"), "inside");
    write_file(dir().file("b.txt"), "b.txt");
    cmdline_options *options = command_line(1, {dir().file("fold"), dir().file("b.txt")});
    EXPECT_EQ(1, open(nullptr, 1, [&](DialogDriver &d) {
                  d.in("Rename").run(type_list(RENAME_NEW_NAMES, "fold2\r\nb.txt")).ok();
              }));
    EXPECT_EQ("inside", content("fold2\\inside.txt"));
    EXPECT_FALSE(file_exists(dir().file("fold")));
    // Its line was not changed, so the file has to be untouched.
    EXPECT_EQ("b.txt", content("b.txt"));
    // The file is removed first, since the folder has to be empty for RemoveDirectoryW.
    DeleteFileW(to_wide(dir().file("fold2\\inside.txt")).c_str());
    RemoveDirectoryW(to_wide(dir().file("fold2")).c_str());
    cmdline_options_free(options);
}

namespace {

// The top-level "#32770" window of the process with the caption.
HWND dialog_of_process(DWORD pid, const std::wstring &caption)
{
    // EnumWindows passes one value to its callback, which cannot capture, so the search and its
    // result travel in this struct by address.
    struct Search {
        DWORD pid;
        const std::wstring *caption;
        HWND found;
    } search{pid, &caption, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM lp) -> BOOL {
            auto *s = (Search *)lp;
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            // Longer captions are cut to 63 characters and so would not match; the captions sought
            // are short.
            wchar_t text[64] = {}, cls[16] = {};
            GetWindowTextW(hwnd, text, 64);
            GetClassNameW(hwnd, cls, 16);
            // The caption alone is not enough, since a window of another process may have the same
            // one. Process, caption and dialog class have to agree.
            if (owner == s->pid && *s->caption == text && wcscmp(cls, L"#32770") == 0) s->found = hwnd;
            // A false return ends the enumeration, so the first match is kept. If there is none,
            // the enumeration runs through and the result is null.
            return !s->found;
        },
        (LPARAM)&search);
    return search.found;
}

}  // namespace

// The only test that starts the program itself. It types into the dialog of the other process with
// messages and then checks the exit code and the files, so it covers the way from the command line
// to the rename.
TEST(RenameCommandLine, ARenameRunOfTheProgramRenamesWhatItsDialogSays)
{
    TempDir files;
    write_file(files.file("a.txt"), "a.txt");
    write_file(files.file("b.txt"), "b.txt");
    ProgramCopy copy;
    // Both paths are quoted, as the temp folder's path may contain spaces that would otherwise
    // split them.
    auto process =
        copy.launch("-rename \"" + files.file("a.txt") + "\" \"" + files.file("b.txt") + "\"", false);
    // The dialog exists once its set-up logged; its messages wait for its loop.
    ASSERT_TRUE(process->output.read_until("rename dialog shown"));
    HWND dialog = dialog_of_process(process->pi.dwProcessId, L"Rename");
    ASSERT_NE(nullptr, dialog);
    // The system carries the text of WM_SETTEXT over to another process, which it would not do for
    // a message of one's own that holds a pointer. A single-line edit reports the change to its
    // dialog, so the new names are computed without a further notification.
    SendMessageW(GetDlgItem(dialog, RENAME_NEW_FORMAT), WM_SETTEXT, 0, (LPARAM)L"%1-x.txt");
    // The call waits for the other process to handle the click, so the renaming has been started
    // before the wait for its end begins.
    SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    // The start value is not 0, so the check below cannot pass on a code that was never filled in.
    DWORD code = 259;
    EXPECT_TRUE(process->wait(&code));
    EXPECT_EQ(0u, code);
    std::string bytes;
    // "%1" stands for the part in which the two names differ, so the format "%1-x.txt" turns a.txt
    // into a-x.txt and b.txt into b-x.txt. The bytes show that they were not exchanged.
    EXPECT_TRUE(read_file(files.file("a-x.txt"), &bytes));
    EXPECT_EQ("a.txt", bytes);
    EXPECT_TRUE(read_file(files.file("b-x.txt"), &bytes));
    EXPECT_EQ("b.txt", bytes);
    EXPECT_FALSE(file_exists(files.file("a.txt")));
}

}  // namespace rename_dialog_test
