// What the Options dialog and the administrator prompt do beyond the settings: the elevated start
// and the restart after it, the prompt's three choices, the History and Indexes pages' actions, and
// the service state read from the prefix's service control manager.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/main_startup.h"
#include "app/main_internal.h"
#include "services/search_history.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "db/db_internal.h"
#include "dialogs/admin_prompt.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "index/db_rebuild_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/os_thread_internal.h"
#include "support/common_dialog_recorder.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/message_box_recorder.h"
#include "support/rebuild_test_support.h"
#include "support/scoped_value.h"
#include "support/service_registration.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"
#include "support/volume_table.h"
#include "support/window_fixture.h"
#include "volume/service.h"
#include "volume/volume_list.h"
#include "window/ui_window.h"

#include "options_apply_test_util.h"

namespace options_admin_test {

namespace {

// Plays users' choices through the administrator prompt and the Options dialog, with elevated
// starts, message boxes and service queries answered by recorders and overrides. A DialogDriver
// gets its steps first and is started; the call that opens the dialog then runs them and returns
// when they have closed it. Other tests skip the dialog and pass a hand-filled options_apply_run
// to _options_apply_finish, between its init and kill. Code that sets the process-wide restart
// flags runs in a child process, whose printed line the parent compares.
constexpr int OPTIONS_TITLE = 171;
constexpr int PROGRAM_NAME = 0;

// Takes the place of os_IsUserAnAdmin through EntryOverride, so the prompt shows even when the
// tests run with administrator rights.
BOOL WINAPI not_admin()
{
    return FALSE;
}

}  // namespace

// The apply of a restart and an elevated start, answered as the first argument says; prints
// "result apply restart elevated starts restart-before-start".
TEST_CHILD(options_apply_restart)
{
    SettingsFolder folder;
    ApplyWindow dialog;
    ShellExecRecorder starts;
    bool refuse = child_arguments().at(0) == "refuse";
    // ERROR_CANCELLED is what Windows reports when the user declines the elevation question, so
    // this plays a refusal rather than a failed launch.
    if (refuse)
        starts.fail(ERROR_CANCELLED);
    else
        starts.succeed();
    // -1 would mean that no start took place. The callback copies the flag at the moment of the
    // start, and the expected 0 shows that the restart is requested after the start has been
    // answered.
    int restart_before_start = -1;
    starts.on_execute([&](const RecordedExecute &) { restart_before_start = _main_restart_requested; });
    options_apply_run run;
    _options_apply_run_init(&run);
    run.restart = 1;
    run.restart_elevated = 1;
    utf8_buf_copy_utf8(&run.relaunch, " -enable-run-as-admin");
    int result = _options_apply_finish(&dialog.o, &run);
    printf("%d %d %d %d %d %d %s\n", result, dialog.apply_enabled() ? 1 : 0, (int)_main_restart_requested,
           (int)_main_restart_elevated, (int)starts.calls().size(), restart_before_start,
           starts.calls().empty() ? "" : starts.calls()[0].verb.c_str());
    _options_apply_run_kill(&run);
    return 0;
}

TEST(OptionsApply, ARefusedElevationLeavesApplyOnAndAsksForNoRestart)
{
    struct Case {
        const char *answer;
        const char *printed;
    };
    // Refused, the result is 0, Apply stays enabled and neither restart flag is set; accepted,
    // those four numbers become 1 0 1 1. One runas start happens either way. The line ends in CR
    // LF because the C runtime's text mode writes a newline that way.
    const Case cases[] = {
        {"refuse", "0 1 0 0 1 0 runas\r\n"},
        {"accept", "1 0 1 1 1 0 runas\r\n"},
    };
    for (const Case &c : cases) {
        // A child process for each answer, since the restart flags set by one apply would
        // otherwise carry over into the next case and later tests.
        RunOptions options;
        options.stdout_mode = ChildStdout::file;
        options.args = c.answer;
        RunResult result = run_child("options_apply_restart", options);
        EXPECT_EQ(0u, result.exit_code) << c.answer;
        EXPECT_EQ(c.printed, result.out) << c.answer;
    }
}

// ---------------------------------------------------------------------------------------------
// The administrator prompt

namespace {

// The prompt's world: not elevated, no service, an instance and a configuration file on the
// command line, and a folder-index database as the program's own.
class AdminPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        settings_.folder(tree_.path());
        db_ = rebuilt_db();
        _app_set_db(db_);
        options_ = {};
        // The options point into the fixture's strings instead of copying them, so instance_ and
        // config_ must stay unchanged while main_startup_options is set.
        options_.instance = instance_.data();
        options_.config = config_.data();
        main_startup_options = &options_;
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so the global is not left pointing at options_.
        main_startup_options = nullptr;
        _app_set_db(nullptr);
    }
    // A rebuild job marks the database built again when it ends.
    void forget_built() { db_->built = 0; }
    // Reads the flag after the pump reports idle, since the job sets it when it ends. Call
    // forget_built before the action under test, or a flag left from SetUp's database could pass
    // for a new rebuild.
    bool rebuilt() { return pump_until_idle(db_) && db_->built == 1; }

    SettingsFolder folder_;
    RebuildSettings settings_;
    TempDir tree_;
    struct db *db_ = nullptr;
    cmdline_options options_;
    std::string instance_ = "t";
    std::string config_ = "C:\\cfg\\my.ini";
    // Lasts as long as the fixture, so the tests of OptionsApplyAfterInstall, which is the same
    // class, also run as a process without administrator rights.
    EntryOverride<decltype(os_IsUserAnAdmin)> admin_{os_IsUserAnAdmin, not_admin};
    SuspendDefaultWatcher quiet_;
};

}  // namespace

TEST(AdminPrompt, AnElevatedProcessShowsNothing)
{
    // os_IsUserAnAdmin is left as it is here, unlike in AdminPromptTest, so this test needs a
    // process that counts as elevated.
    SettingsFolder folder;
    ShellExecRecorder starts;
    admin_prompt_show(nullptr);  // no dialog: a shown one would wait here for good
    EXPECT_TRUE(starts.calls().empty());
}

TEST_F(AdminPromptTest, InstallingTheServiceStartsTheProgramElevatedAndRebuilds)
{
    ShellExecRecorder starts;
    starts.succeed();
    // Cleared after SetUp's build, so the final rebuilt() can hold only if the choice started a
    // job.
    forget_built();
    DialogDriver driver;
    driver.in(ui_text(PROGRAM_NAME)).click(10005).ok();
    driver.start();
    admin_prompt_show(nullptr);
    EXPECT_TRUE(driver.finished());
    ASSERT_EQ(1u, starts.calls().size());
    EXPECT_EQ("runas", starts.calls()[0].verb);
    // The elevated process gets this process's instance and configuration file, both quoted, so
    // that it works on the same instance: t becomes -instance "t".
    EXPECT_EQ(" -install-service -instance \"t\" -config \"C:\\cfg\\my.ini\"", starts.calls()[0].parameters);
    EXPECT_TRUE(starts.calls()[0].wait);
    EXPECT_TRUE(rebuilt());
}

TEST_F(AdminPromptTest, ARefusedStartKeepsThePromptOpenAndRunAsAdministratorOff)
{
    ScopedValue<int8_t> admin(run_as_admin, 0);
    ShellExecRecorder starts;
    // One refusal for each of the two elevated choices. The third choice, 10006, makes no start
    // and is what closes the prompt.
    starts.fail(ERROR_CANCELLED).fail(ERROR_CANCELLED);
    bool open_after_service = false, open_after_admin = false;
    // Sampled while the prompt is still open, and -1 if that step is not reached; the setting
    // itself is checked once more after the prompt has closed.
    int8_t run_as_admin_after = -1;
    DialogDriver driver;
    driver.in(ui_text(PROGRAM_NAME))
        .click(10005)
        .ok()
        .run([&](HWND) { open_after_service = true; })
        .click(10004)
        .ok()
        .run([&](HWND) {
            open_after_admin = true;
            run_as_admin_after = run_as_admin;
        })
        .click(10006)
        .ok();
    driver.start();
    admin_prompt_show(nullptr);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(open_after_service);
    EXPECT_TRUE(open_after_admin);
    EXPECT_EQ(0, run_as_admin_after);
    EXPECT_EQ(0, run_as_admin);
    ASSERT_EQ(2u, starts.calls().size());
    EXPECT_EQ(" -enable-run-as-admin -instance \"t\" -config \"C:\\cfg\\my.ini\"",
              starts.calls()[1].parameters);
}

TEST_F(AdminPromptTest, NotIndexingNtfsTurnsOffEveryAutoIncludeAndRebuilds)
{
    // The four switches start at 1 and a volume is configured by hand, so the zeros and the empty
    // list at the end must come from the choice. The ReFS switches are cleared along with the
    // others.
    auto_include_fixed_volumes = 1;
    auto_include_removable_volumes = 1;
    auto_include_fixed_refs_volumes = 1;
    auto_include_removable_refs_volumes = 1;
    settings_.ntfs_volume("\\\\?\\Volume{00000000-0000-0000-0000-000000000001}\\", "X:\\");
    forget_built();
    ShellExecRecorder starts;
    DialogDriver driver;
    driver.in(ui_text(PROGRAM_NAME)).click(10006).ok();
    driver.start();
    admin_prompt_show(nullptr);
    EXPECT_TRUE(starts.calls().empty());
    EXPECT_EQ(0, auto_include_fixed_volumes);
    EXPECT_EQ(0, auto_include_removable_volumes);
    EXPECT_EQ(0, auto_include_fixed_refs_volumes);
    EXPECT_EQ(0, auto_include_removable_refs_volumes);
    EXPECT_EQ(nullptr, config_ntfs_volume_head);
    EXPECT_TRUE(rebuilt());
}

TEST_F(AdminPromptTest, ADoubleClickChoosesAndConfirmsAndCancelChangesNothing)
{
    ShellExecRecorder starts;
    DialogDriver driver;
    driver.in(ui_text(PROGRAM_NAME)).click(10005).run([](HWND dialog) {
        // The dialog is sent the notification by which a radio button reports a double click. No
        // OK follows, so the prompt has to close on this message alone.
        HWND radio = DialogDriver::find(dialog, 10005);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(10005, BN_DOUBLECLICKED), (LPARAM)radio);
    });
    driver.start();
    admin_prompt_show(nullptr);
    EXPECT_TRUE(driver.finished());
    ASSERT_EQ(1u, starts.calls().size());
    EXPECT_EQ(0u, starts.calls()[0].parameters.find(" -install-service"));

    // 10006 with OK would turn this switch off; with Cancel it must stay 1. Both prompts share one
    // recorder, so a count still at 1 means that the second made no start.
    ScopedValue<int8_t> fixed(auto_include_fixed_volumes, 1);
    DialogDriver cancel;
    cancel.in(ui_text(PROGRAM_NAME)).click(10006).cancel();
    cancel.start();
    admin_prompt_show(nullptr);
    EXPECT_TRUE(cancel.finished());
    EXPECT_EQ(1u, starts.calls().size());
    EXPECT_EQ(1, auto_include_fixed_volumes);
}

// Choice 1 answered with success: prints "run_as_admin restart elevated".
TEST_CHILD(admin_prompt_run_as_admin)
{
    SettingsFolder folder;
    SuspendDefaultWatcher quiet;
    EntryOverride<decltype(os_IsUserAnAdmin)> admin(os_IsUserAnAdmin, not_admin);
    ShellExecRecorder starts;
    run_as_admin = 0;
    DialogDriver driver;
    // No radio button is clicked: OK takes the preselected choice, and the expected line shows
    // that this is running as administrator.
    driver.in(ui_text(PROGRAM_NAME)).ok();
    driver.start();
    admin_prompt_show(nullptr);
    // The fourth number tells whether the driver got through its steps, so a prompt that did not
    // play out as planned fails in the parent.
    printf("%d %d %d %d\n", (int)run_as_admin, (int)_main_restart_requested, (int)_main_restart_elevated,
           driver.finished() ? 1 : 0);
    return 0;
}

TEST(AdminPrompt, RunningAsAdministratorAsksForAnElevatedRestart)
{
    RunOptions options;
    options.stdout_mode = ChildStdout::file;
    RunResult result = run_child("admin_prompt_run_as_admin", options);
    EXPECT_EQ("1 1 1 1\r\n", result.out);
}

// ---------------------------------------------------------------------------------------------
// The History and Indexes pages

namespace {

class OptionsPagesTest : public ::testing::Test {
protected:
    // options_dialog_open returns when the dialog closes, so the driver must be started before it
    // and its steps must end in OK or Cancel.
    void open(int page, DialogDriver &driver)
    {
        driver.start();
        options_dialog_open(nullptr, page);
        EXPECT_TRUE(driver.finished());
    }
    // Reads the dialog opened last; the tests call it inside driver steps, while that dialog
    // exists.
    HWND page_window(int page) { return _options_dialog_last->page_windows[page]; }

    SettingsFolder folder_;
    SuspendDefaultWatcher quiet_;
};

}  // namespace

TEST_F(OptionsPagesTest, HistoryEnableRulesFollowTheirBoxes)
{
    struct Case {
        int search_on, search_keep, run_on, run_keep;
    };
    const Case cases[] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}};
    // Gathered inside the dialog and compared after it has closed, so a failing check cannot leave
    // it open.
    std::vector<std::vector<bool>> seen;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).run([&](HWND) {
        HWND page = page_window(OPTIONS_PAGE_HISTORY);
        for (const Case &c : cases) {
            // CheckDlgButton sends no click notification, so the two update functions are called
            // by hand to recompute what is enabled.
            CheckDlgButton(page, 1172, c.search_on);
            CheckDlgButton(page, 1173, c.search_keep);
            CheckDlgButton(page, 1181, c.run_on);
            CheckDlgButton(page, 1182, c.run_keep);
            _options_history_update_search(_options_dialog_last);
            _options_history_update_run(_options_dialog_last);
            std::vector<bool> enabled;
            for (int id : {1173, 1174, 1175, 1177, 1178, 1179, 1182, 1183, 1184, 1176, 1185})
                enabled.push_back(DialogDriver::enabled(page, id));
            seen.push_back(enabled);
        }
    });
    driver.cancel();
    open(OPTIONS_PAGE_HISTORY, driver);
    ASSERT_EQ(4u, seen.size());
    //                 1173  1174   1175  1177  1178  1179  1182   1183   1184   1176  1185
    EXPECT_EQ((std::vector<bool>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), seen[0]);
    // The fields 1174 and 1183 need their keep box as well as the main box, so they alone turn off
    // when just the keep boxes are cleared.
    EXPECT_EQ((std::vector<bool>{1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1}), seen[1]);
    // The keep boxes are checked but both histories are off, which disables the boxes and what
    // hangs on them. 1176, the button that clears the search history, and 1185 do not depend on
    // any box.
    EXPECT_EQ((std::vector<bool>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}), seen[2]);
    EXPECT_EQ((std::vector<bool>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}), seen[3]);
}

TEST_F(OptionsPagesTest, HistoryReadBackSaturatesDaysAndMapsTheSort)
{
    struct Case {
        const char *days;
        int32_t stored;
    };
    // 4294967386 is 2^32 + 90, so a 32-bit wrap would store 90; the 24-digit value exceeds 64 bits
    // too. Such values must stop at 2147483647, the largest int32_t. Text without digits gives 0.
    const Case cases[] = {
        {"4294967386", 2147483647},
        {"99999999999", 2147483647},
        {"123456789012345678901234", 2147483647},
        {"abc", 0},
        {"30", 30},
    };
    for (const Case &c : cases) {
        ScopedValue<int8_t> enabled(search_history_enabled, 1);
        // A stored 5 is shown as entry 0, and OK writes 2 for that entry, so opening and
        // confirming the dialog changes this value.
        ScopedValue<int32_t> sort(search_history_show_all_sort, 5);
        // -2 differs from CB_ERR, which is -1, so a step that did not run can be told from a combo
        // box without a selection.
        int shown_sort = -2;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                shown_sort = DialogDriver::combo_selection(page_window(OPTIONS_PAGE_HISTORY), 1179);
            })
            .set_text(1174, c.days)
            .set_text(1183, c.days)
            .ok();
        open(OPTIONS_PAGE_HISTORY, driver);
        EXPECT_EQ(0, shown_sort);
        EXPECT_EQ(2, search_history_show_all_sort);
        EXPECT_EQ(c.stored, search_history_days_to_keep) << c.days;
        EXPECT_EQ(c.stored, run_history_days_to_keep) << c.days;
    }
}

TEST_F(OptionsPagesTest, ClearingTheSearchHistoryAsksFirstAndRestoreDefaultsClearsNothing)
{
    ScopedValue<int8_t> enabled(search_history_enabled, 1);
    search_history_apply_settings();
    search_history_add("kept");
    search_history_save();
    std::string file = folder_.dir.file("Search History.csv");
    ASSERT_TRUE(file_exists(file));
    // A search text is in place, so the empty one at the end shows that clearing the history
    // empties it too. It is reallocated rather than assigned because the global owns its buffer.
    search = utf8_realloc_copy(search, "abc");
    MessageBoxRecorder boxes;
    // Used up in order: the first click on 1176 is cancelled, the second confirmed. 1186, between
    // them, must ask nothing, hence two boxes for three clicks.
    boxes.answer(IDCANCEL).answer(IDOK);
    bool kept_after_cancel = false, kept_after_restore = false;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1176)
        .run([&](HWND) { kept_after_cancel = file_exists(file); })
        .click(1186)
        .run([&](HWND) { kept_after_restore = file_exists(file); })
        .click(1176)
        .cancel();
    open(OPTIONS_PAGE_HISTORY, driver);
    EXPECT_TRUE(kept_after_cancel);
    EXPECT_TRUE(kept_after_restore);
    // The dialog itself was cancelled, yet the file is gone: clearing takes effect at once and
    // does not wait for an apply.
    EXPECT_FALSE(file_exists(file));
    EXPECT_STREQ("", search);
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ("Are you sure you wish to delete all search history?\n\nThis action can not be undone.",
              boxes.boxes()[0].text);
    EXPECT_EQ("Corvenlake", boxes.boxes()[0].caption);
    EXPECT_EQ((UINT)(MB_OKCANCEL | MB_ICONWARNING), boxes.boxes()[0].flags & (MB_TYPEMASK | MB_ICONMASK));
}

TEST_F(OptionsPagesTest, IndexesSizeBoxGovernsItsDependentsWhichKeepTheirChecks)
{
    // The dialog opens with these checks. The click on 1194 clears the first; the other two boxes
    // become disabled but must read back as they were, 1 and 0.
    ScopedValue<int8_t> size(index_size, 1);
    ScopedValue<int8_t> fast(fast_size_sort, 1);
    ScopedValue<int8_t> folders(index_folder_size, 0);
    bool fast_enabled = true, folder_enabled = true;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1194)
        .run([&](HWND) {
            fast_enabled = DialogDriver::enabled(page_window(OPTIONS_PAGE_INDEXES), 1195);
            folder_enabled = DialogDriver::enabled(page_window(OPTIONS_PAGE_INDEXES), 1204);
        })
        .run([&](HWND) {
            // The apply hands the layout to the database; this test has none, so the read-back is
            // taken alone.
            options_apply_run run;
            _options_apply_run_init(&run);
            _options_indexes_read_back(_options_dialog_last, page_window(OPTIONS_PAGE_INDEXES), &run);
            EXPECT_EQ(1, run.database);
            _options_apply_run_kill(&run);
        })
        .cancel();
    open(OPTIONS_PAGE_INDEXES, driver);
    EXPECT_FALSE(fast_enabled);
    EXPECT_FALSE(folder_enabled);
    // The read-back writes the settings directly, so cancelling the dialog afterwards does not put
    // index_size back to 1.
    EXPECT_EQ(0, index_size);
    EXPECT_EQ(1, fast_size_sort);
    EXPECT_EQ(0, index_folder_size);
}

TEST_F(OptionsPagesTest, BrowseStartsWhereTheDatabaseWouldBeAndCancelKeepsTheText)
{
    struct Case {
        int app_data;
        const char *location;
        const char *chosen;  // null: cancelled
        const char *text_after;
    };
    const Case cases[] = {
        {0, "db", "C:\\new", "C:\\new"},
        {1, "db", nullptr, "db"},
    };
    TempDir exe, local;
    // Two different temp folders serve as program folder and local data folder, so the start
    // folder shows which one the relative location db was joined to: app_data 0 gives the first, 1
    // the second.
    _paths_override_folders(exe.path().c_str(), local.path().c_str(), local.path().c_str());
    for (const Case &c : cases) {
        ScopedValue<int8_t> data(app_data, (int8_t)c.app_data);
        // The setting points at a string literal for the length of the case. The dialog ends in
        // Cancel, so no apply replaces the value.
        ScopedValue<char *> location(db_location, (char *)c.location);
        CommonDialogRecorder dialogs;
        if (c.chosen)
            dialogs.choose_path(c.chosen);
        else
            dialogs.cancel();
        std::string text;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .click(1188)
            .run([&](HWND) { text = DialogDriver::text(page_window(OPTIONS_PAGE_INDEXES), 1187); })
            .cancel();
        open(OPTIONS_PAGE_INDEXES, driver);
        ASSERT_EQ(1u, dialogs.calls().size());
        EXPECT_EQ(_os_common_dialog_kind::browse_folder, dialogs.calls()[0].kind);
        EXPECT_EQ((c.app_data ? local.path() : exe.path()) + "\\db", dialogs.calls()[0].initial);
        EXPECT_EQ("Select a folder where you want to store the database:", dialogs.calls()[0].title);
        EXPECT_EQ(c.text_after, text);
    }
}

TEST(OptionsServiceState, NoServiceOfThisInstanceReadsAsAbsent)
{
    // An instance name that no service uses must give state 0, absent. In the tests below 1 stands
    // for running and 2 for registered but not running.
    ScopedValue<char *> instance(instance_name, (char *)"options-no-such-service");
    EXPECT_EQ(0, options_get_service_state());
}

namespace {

// The status query answers "start pending" this many times, then "running".
int g_pending_answers = 0;

BOOL WINAPI starting_service_status(SC_HANDLE, SC_STATUS_TYPE, LPBYTE buffer, DWORD, LPDWORD)
{
    auto *status = (SERVICE_STATUS_PROCESS *)buffer;
    *status = {};
    // The count is compared before it drops: 2 gives start pending twice and running from the
    // third query on.
    status->dwCurrentState = g_pending_answers-- > 0 ? SERVICE_START_PENDING : SERVICE_RUNNING;
    return TRUE;
}

// A demand-start service registered with this program's service command line.
std::unique_ptr<TestService> registered_service()
{
    // Name and command line come from the program's own functions, so a test must set
    // instance_name before it calls this; the dialog then looks for the same service.
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    wchar_buf command;
    wchar_buf_init(&command);
    service_get_command_line(&command, nullptr, nullptr);
    auto service = std::make_unique<TestService>(name, command.buf);
    wchar_buf_kill(&command);
    return service;
}

}  // namespace

TEST(OptionsServiceShellIntegration, AJustInstalledServiceThatStillStartsIsWaitedFor)
{
    ScopedValue<char *> instance(instance_name, (char *)"options-starting");
    SettingsFolder folder;
    std::unique_ptr<TestService> registered = registered_service();
    ASSERT_TRUE(registered->ok());
    EXPECT_EQ(2, options_get_service_state());  // registered, never started
    // Put in place after the check above, which has to see the real state of the registered
    // service.
    EntryOverride<decltype(os_QueryServiceStatusEx)> status(os_QueryServiceStatusEx, starting_service_status);
    ScopedValue<uint32_t> wait(_options_service_start_wait_ms, 500);
    struct Case {
        int pending;
        int result;
        int32_t state;
    };
    // Two pending answers fit into the 500 ms wait and give result 1 and state 1, running. A
    // thousand outlast it: result 0 and state 2, registered but not running.
    const Case cases[] = {{2, 1, 1}, {1000, 0, 2}};
    for (const Case &c : cases) {
        g_pending_answers = c.pending;
        ApplyWindow dialog;
        // The dialog's record claims a running service, so the second case shows that the recheck
        // overwrites it with what was found.
        dialog.o.recorded_states[OPTIONS_STATE_SERVICE] = 1;
        options_apply_run run;
        _options_apply_run_init(&run);
        run.recheck_service = 1;
        EXPECT_EQ(c.result, _options_apply_finish(&dialog.o, &run)) << c.pending;
        EXPECT_EQ(c.state, dialog.o.recorded_states[OPTIONS_STATE_SERVICE]) << c.pending;
        _options_apply_run_kill(&run);
    }
}

namespace {

// A removed service reads "stop pending" this many times, then its process has ended and the
// service manager lets it go.
int g_stopping_answers = 0;
// Points at the test's owner of the service rather than at the service, so the replaced query can
// destroy it in the middle of the apply's wait.
std::unique_ptr<TestService> *g_going_service = nullptr;

BOOL WINAPI stopping_service_status(SC_HANDLE, SC_STATUS_TYPE, LPBYTE buffer, DWORD, LPDWORD)
{
    auto *status = (SERVICE_STATUS_PROCESS *)buffer;
    *status = {};
    status->dwCurrentState = SERVICE_STOP_PENDING;
    // With 2, the first two queries change nothing; the third removes the service while still
    // answering stop pending, and the next look finds it gone. Resetting an empty pointer again
    // does nothing.
    if (g_stopping_answers-- <= 0) g_going_service->reset();
    return TRUE;
}

}  // namespace

TEST(OptionsServiceShellIntegration, ARemovedServiceStillListedIsWaitedForUntilItGoes)
{
    ScopedValue<char *> instance(instance_name, (char *)"options-going");
    SettingsFolder folder;
    EntryOverride<decltype(os_QueryServiceStatusEx)> status(os_QueryServiceStatusEx, stopping_service_status);
    ScopedValue<uint32_t> wait(_options_service_start_wait_ms, 500);
    struct Case {
        int stopping;
        int result;
        int32_t state;
    };
    // Gone in time gives result 1 and state 0, absent. A service still listed when the wait ends
    // gives result 0 and state 2.
    const Case cases[] = {{2, 1, 0}, {1000, 0, 2}};
    for (const Case &c : cases) {
        // Registered anew for each case, since the first one ends with the service removed.
        // g_going_service must be set again too, because it refers to this loop variable.
        std::unique_ptr<TestService> service = registered_service();
        ASSERT_TRUE(service->ok());
        g_going_service = &service;
        g_stopping_answers = c.stopping;
        ApplyWindow dialog;
        dialog.o.recorded_states[OPTIONS_STATE_SERVICE] = 0;
        options_apply_run run;
        _options_apply_run_init(&run);
        run.recheck_service = 1;
        run.service_removed = 1;
        EXPECT_EQ(c.result, _options_apply_finish(&dialog.o, &run)) << c.stopping;
        EXPECT_EQ(c.state, dialog.o.recorded_states[OPTIONS_STATE_SERVICE]) << c.stopping;
        _options_apply_run_kill(&run);
    }
    g_going_service = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The apply's waits: the service settling and the rebuild after its install

namespace {

// Every status query of the service answers "start pending". Each query and each tick of the
// test's thread timer takes the next number, which orders them, and notes how many pooled threads
// are idle: a look holds one of them from its start to its end, so a tick that finds more idle
// than the look before it found came while no look ran (each look pumps messages too, so the order
// alone cannot tell a pause that pumps from one that does not).
struct PoolEvent {
    int number;
    int idle_threads;
};
// Atomic because looks take their number on pooled threads and ticks on the test's thread. With
// separate lists, neither side appends to the other's.
std::atomic<int> g_event_number{0};
std::vector<PoolEvent> g_status_queries;
std::vector<PoolEvent> g_timer_ticks;

BOOL WINAPI always_starting(SC_HANDLE, SC_STATUS_TYPE, LPBYTE buffer, DWORD, LPDWORD)
{
    g_status_queries.push_back({g_event_number++, _os_thread_idle_count()});
    auto *status = (SERVICE_STATUS_PROCESS *)buffer;
    *status = {};
    status->dwCurrentState = SERVICE_START_PENDING;
    return TRUE;
}

// Windows calls this when the thread's message loop dispatches the timer message, so a tick proves
// that messages were being pumped at that moment.
void CALLBACK record_timer_tick(HWND, UINT, UINT_PTR, DWORD)
{
    g_timer_ticks.push_back({g_event_number++, _os_thread_idle_count()});
}

// A search window's procedure wrapped to see one message of the test arrive.
WNDPROC g_search_window_proc = nullptr;
UINT g_probe_message = 0;
// Set right after the click on Apply returns; the probe and the OK step read it to tell whether
// the apply was still running.
bool g_apply_returned = false;
int g_probe_handled = 0;  // 1 while Apply still ran, 2 after it returned

LRESULT CALLBACK probe_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == g_probe_message) {
        g_probe_handled = g_apply_returned ? 2 : 1;
        return 0;
    }
    return CallWindowProcW(g_search_window_proc, window, message, wparam, lparam);
}

using OptionsServiceSettling = WindowFixture;

}  // namespace

TEST_F(OptionsServiceSettling, TheWindowsGoOnWhileTheServiceStartsAndOkWaitsForTheApply)
{
    ScopedValue<char *> instance(instance_name, (char *)"options-settling");
    for (int8_t *include : {&auto_include_fixed_volumes, &auto_include_removable_volumes,
                            &auto_include_fixed_refs_volumes, &auto_include_removable_refs_volumes})
        set(*include, 0);
    EntryOverride<decltype(os_IsUserAnAdmin)> admin(os_IsUserAnAdmin, not_admin);
    EntryOverride<decltype(os_QueryServiceStatusEx)> status(os_QueryServiceStatusEx, always_starting);
    // The wait holds 2000 / OPTIONS_SERVICE_POLL_MS pauses, with one look before the first and one
    // after each, hence the + 1 in the count checked below.
    ScopedValue<uint32_t> wait(_options_service_start_wait_ms, 2000);
    // The elevated start installs the service, which then never gets past starting.
    std::unique_ptr<TestService> installed;
    ShellExecRecorder starts;
    starts.succeed();
    starts.on_execute([&](const RecordedExecute &) { installed = registered_service(); });

    ui_window *window = create();
    g_probe_message = RegisterWindowMessageW(L"Corvenlake options settling probe");
    // The previous procedure is kept both for passing other messages on and for putting it back
    // after the dialog.
    g_search_window_proc =
        (WNDPROC)SetWindowLongPtrW(window->hwnd, GWLP_WNDPROC, (LONG_PTR)probe_window_proc);
    g_apply_returned = false;
    g_probe_handled = 0;
    g_timer_ticks.clear();
    bool ok_during_apply = false, open_after_apply = false, apply_on_after = false;
    SuspendDefaultWatcher quiet;
    DialogDriver driver;
    // The first run step sends the click on Apply and stays inside it until the apply returns. The
    // next step therefore runs from the messages that the apply pumps, and settle holds back
    // Cancel until the apply is over.
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1055)  // the service box
        .run([&](HWND dialog) {
            // Posted, not sent: it stays in the queue until something pumps messages, so it
            // arrives before Apply returns only if the apply pumps them.
            PostMessageW(window->hwnd, g_probe_message, 0, 0);
            UINT_PTR timer = SetTimer(nullptr, 0, 50, record_timer_tick);
            // Drops the looks made before the click, so the count below covers the apply alone.
            g_status_queries.clear();
            SendMessageW(GetDlgItem(dialog, OPTIONS_ID_APPLY), BM_CLICK, 0, 0);
            g_apply_returned = true;
            KillTimer(nullptr, timer);
            open_after_apply = IsWindowVisible(dialog) != 0;
            apply_on_after = DialogDriver::enabled(dialog, OPTIONS_ID_APPLY);
        })
        .run([&](HWND dialog) {
            ok_during_apply = !g_apply_returned;
            SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        })
        .settle([&](HWND) { return g_apply_returned; })
        .cancel();
    driver.start();
    options_dialog_open(nullptr, 0);
    EXPECT_TRUE(driver.finished());
    SetWindowLongPtrW(window->hwnd, GWLP_WNDPROC, (LONG_PTR)g_search_window_proc);

    EXPECT_EQ(1, g_probe_handled);
    // The apply looked at the service until its whole wait was paused away, and between any two
    // looks the timer fired in the pause itself, while neither look ran.
    ASSERT_EQ(g_status_queries.size(), size_t(_options_service_start_wait_ms / OPTIONS_SERVICE_POLL_MS + 1));
    for (size_t i = 1; i < g_status_queries.size(); i++) {
        const PoolEvent &from = g_status_queries[i - 1], &to = g_status_queries[i];
        // Say a look found 2 idle threads: a tick that finds 3 came in the pause, after the look
        // had given its thread back, while one that finds 2 may have come during a look and does
        // not count.
        EXPECT_TRUE(std::any_of(g_timer_ticks.begin(), g_timer_ticks.end(),
                                [&](const PoolEvent &tick) {
                                    return tick.number > from.number && tick.number < to.number &&
                                           tick.idle_threads > from.idle_threads;
                                }))
            << "no tick in the pause between looks " << i - 1 << " and " << i;
    }
    // OK during the apply neither ran a second one nor closed the dialog; the apply failed (the
    // service never ran), so the dialog stayed open with Apply on.
    EXPECT_TRUE(ok_during_apply);
    // An apply run by the OK click would have started the program a second time.
    EXPECT_EQ(1u, starts.calls().size());
    EXPECT_TRUE(open_after_apply);
    EXPECT_TRUE(apply_on_after);
}

namespace {

// Rebuilds started; the first says so and is held until the test sets the event (or a minute has
// passed, which the test reports).
HANDLE g_rebuild_arrived = nullptr;
HANDLE g_rebuild_hold = nullptr;
volatile LONG g_rebuilds_started = 0;
volatile LONG g_hold_ran_out = 0;

void hold_first_rebuild(struct db *)
{
    // InterlockedIncrement returns the new count, so one caller sees 1 and is held; later rebuilds
    // are counted and go on.
    if (InterlockedIncrement(&g_rebuilds_started) != 1) return;
    SetEvent(g_rebuild_arrived);
    // The limit keeps a failed test from hanging for good, and the flag tells a hold that ran out
    // from one the test released.
    if (WaitForSingleObject(g_rebuild_hold, 60000) != WAIT_OBJECT_0) InterlockedExchange(&g_hold_ran_out, 1);
}

// The apply after the elevated start sees the prompt's world: a folder-index database, no service.
using OptionsApplyAfterInstall = AdminPromptTest;

bool job_running(struct db *db)
{
    // A wait of 0 ms does not block: WAIT_TIMEOUT means that the thread has not ended. Without a
    // job thread the answer is false.
    return db->job_thread && os_thread_wait(db->job_thread, 0) == WAIT_TIMEOUT;
}

}  // namespace

TEST_F(OptionsApplyAfterInstall, OneRebuildReadsBothVolumeKindsAndNoApplyWaitsForIt)
{
    settings_.ntfs_volume(volume_table_guid(1), "X:");
    settings_.refs_volume(volume_table_guid(2), "Y:");
    // Checks that both kinds of volume are found here, or one rebuild for both would prove
    // nothing. These expectations do not stop the test, so the frees need their own null checks.
    volume_entry *ntfs = ntfs_volume_list_create(1), *refs = refs_volume_list_create(1);
    EXPECT_NE(nullptr, ntfs);
    EXPECT_NE(nullptr, refs);
    if (ntfs) ntfs_volume_list_free(ntfs);
    if (refs) refs_volume_list_free(refs);
    g_rebuild_arrived = os_event_create();
    g_rebuild_hold = os_event_create();
    g_rebuilds_started = 0;
    g_hold_ran_out = 0;
    // Set after the events and counters, which the hook uses as soon as a rebuild starts.
    ScopedValue<void (*)(struct db *)> hook(_db_rebuild_thread_started, hold_first_rebuild);
    ApplyWindow dialog;

    options_apply_run run;
    _options_apply_run_init(&run);
    // Two reasons to rebuild in one run, the new service and the database settings; together they
    // must start one job.
    run.service_installed_by_relaunch = 1;
    run.database = 1;
    // Must return while the rebuild is held. An apply that waited for the job would sit here until
    // the hold ran out, which g_hold_ran_out reports.
    _options_apply_finish(&dialog.o, &run);
    _options_apply_run_kill(&run);
    // The rebuild runs on its own thread, so the test waits until it has reached the hook before
    // it checks the job.
    ASSERT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(g_rebuild_arrived, 60000));
    EXPECT_TRUE(job_running(db_));

    // A second Apply while that rebuild runs: recent changes on, which only the settings' apply
    // takes in.
    ScopedValue<int8_t> recent(index_recent_changes, 1);
    _options_apply_run_init(&run);
    run.database = 1;
    _options_apply_finish(&dialog.o, &run);
    _options_apply_run_kill(&run);
    EXPECT_TRUE(job_running(db_));
    // The second apply has returned, but its setting has not reached the database while the
    // rebuild runs; it must be there once the rebuild has ended, without a second rebuild.
    EXPECT_EQ(0, db_->recent_changes_enabled);

    // Released before pumping, or rebuilt() would wait until the hold ran out.
    SetEvent(g_rebuild_hold);
    EXPECT_TRUE(rebuilt());
    EXPECT_EQ(1, db_->recent_changes_enabled);
    EXPECT_EQ(1, g_rebuilds_started);
    EXPECT_EQ(0, g_hold_ran_out);
    CloseHandle(g_rebuild_hold);
    CloseHandle(g_rebuild_arrived);
    g_rebuild_hold = g_rebuild_arrived = nullptr;
}

}  // namespace options_admin_test
