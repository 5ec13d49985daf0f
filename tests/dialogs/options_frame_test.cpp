// The Options dialog's frame and apply against real parts: page keys typed for real through the
// program's message hook, the focus across a page switch, the tray command and the start option
// that open the dialog, the History and Indexes pages' actions over a folder-index database, the
// apply's re-checks against the prefix's registry and service manager, and the real service
// installed and removed from the General page.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "app/app.h"
#include "app/app_internal.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/integration.h"
#include "app/main.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "db/db_internal.h"
#include "db/db_run_history.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_registry.h"
#include "support/dialog_driver.h"
#include "support/fake_monitors.h"
#include "support/harness.h"
#include "support/input_script.h"
#include "support/message_box_recorder.h"
#include "support/program_copy.h"
#include "support/rebuild_test_support.h"
#include "support/scoped_value.h"
#include "support/service_registration.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"
#include "volume/service.h"
#include "volume/service_internal.h"

#include "options_apply_test_util.h"
#include "options_pages_test_util.h"
#include "services/command_ids.h"

namespace options_frame_test {

namespace {

constexpr int OPTIONS_TITLE = 171;

void select_page(int page)
{
    options_dialog *o = current_options();
    SendDlgItemMessageW(o->window, OPTIONS_ID_TREE, TVM_SELECTITEM, TVGN_CARET, (LPARAM)o->tree_items[page]);
}

// A name of this test run's own for the instance, so that the service and the commands named
// after it are this run's alone.
std::string unique_instance(const char *what)
{
    return std::string("options-frame-") + what + "-" + std::to_string(GetCurrentProcessId());
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Real keys and the focus

namespace {

// The program's message hook stands in the dialog's loop, as it does from start-up on.
class OptionsFrameDesktopIsolated : public OptionsDialogTest {
protected:
    ProgramMessageHook hook_;
};

}  // namespace

TEST_F(OptionsFrameDesktopIsolated, TypedPageKeysCycleThePagesThroughTheMessageHook)
{
    struct Case {
        int servers;
        int start;
        unsigned modifiers;
        int shown;
    };
    const Case cases[] = {
        {1, 3, InputScript::CTRL, 4},
        {1, 0, InputScript::CTRL | InputScript::SHIFT, 17},
        {0, 15, InputScript::CTRL, 0},
        {0, 0, InputScript::CTRL | InputScript::SHIFT, 15},
    };
    for (const Case &c : cases) {
        ScopedValue<int8_t> ctp(allow_ctp_server, (int8_t)c.servers);
        ScopedValue<int8_t> http(allow_http_server, (int8_t)c.servers);
        bool sent = false;
        int shown = -1;
        DialogDriver driver;
        driver.step_timeout_ms = 20000;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND dialog) {
                sent = InputScript().key(VK_TAB, c.modifiers).send(GetDlgItem(dialog, OPTIONS_ID_TREE));
            })
            .settle([&](HWND) { return _options_selected_page(current_options()) == c.shown; })
            .run([&](HWND) { shown = _options_selected_page(current_options()); })
            .cancel();
        open(c.start, driver);
        EXPECT_TRUE(sent) << c.start;
        EXPECT_EQ(c.shown, shown) << c.start << " " << c.modifiers;
    }
}

TEST_F(OptionsFrameDesktopIsolated, APageSwitchTakesTheFocusOutOfTheHiddenPageOnly)
{
    for (bool in_page : {true, false}) {
        HWND start = nullptr, before = nullptr, expected = nullptr, after = nullptr;
        bool on_page_4 = false;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND dialog) {
                SetForegroundWindow(dialog);
                HWND tree = GetDlgItem(dialog, OPTIONS_ID_TREE);
                start = in_page ? DialogDriver::find(options_page(3), 1119) : tree;
                SetFocus(start);
                before = GetFocus();
                select_page(4);
                expected = in_page ? GetNextDlgTabItem(options_page(4), nullptr, FALSE) : tree;
                on_page_4 = IsChild(options_page(4), expected);
                after = GetFocus();
            })
            .cancel();
        open(3, driver);
        EXPECT_EQ(start, before) << in_page;
        ASSERT_NE(nullptr, expected) << in_page;
        EXPECT_EQ(in_page, on_page_4);
        EXPECT_EQ(expected, after) << in_page;
    }
}

// ---------------------------------------------------------------------------------------------
// A small screen

namespace {

constexpr int GENERAL_RESTORE_DEFAULTS = 1065;

// The rectangle of a window in its parent's client coordinates.
RECT rect_in(HWND window, HWND parent)
{
    RECT rect;
    GetWindowRect(window, &rect);
    MapWindowPoints(nullptr, parent, (POINT *)&rect, 2);
    return rect;
}

bool inside(const RECT &inner, const RECT &outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

}  // namespace

// A 1024 x 768 screen at 96, 144 and 192 DPI: the dialog fits the work area, its OK, Cancel and
// Apply stay inside it below the tree and the page, and a page cut short scrolls (by its scroll bar's
// own messages) down to its last control, Restore Defaults.
TEST_F(OptionsDialogTest, ADialogCutToASmallScreenKeepsItsButtonsAndScrollsItsPage)
{
    FakeMonitors monitors;
    const FakeMonitor screen = {{0, 0, 1024, 768}, {0, 0, 1024, 768}};
    monitors.use({screen});
    for (int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        ScopedDpi scoped(dpi);
        bool cut = false;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND dialog) {
                RECT frame, client;
                GetWindowRect(dialog, &frame);
                EXPECT_TRUE(inside(frame, screen.work))
                    << frame.left << "," << frame.top << "," << frame.right << "," << frame.bottom;
                GetClientRect(dialog, &client);
                cut = client.bottom < os_scale_y(443);
                HWND page = options_page(OPTIONS_PAGE_GENERAL);
                RECT page_rect =
                    rect_in(GetDlgItem(dialog, OPTIONS_ID_FIRST_FRAME + OPTIONS_PAGE_GENERAL), dialog);
                RECT tree = rect_in(GetDlgItem(dialog, OPTIONS_ID_TREE), dialog);
                for (int id : {IDOK, IDCANCEL, OPTIONS_ID_APPLY}) {
                    RECT button = rect_in(GetDlgItem(dialog, id), dialog);
                    EXPECT_TRUE(inside(button, client))
                        << id << " at " << button.top << ".." << button.bottom << " of " << client.bottom;
                    EXPECT_LE(tree.bottom, button.top) << id;
                    EXPECT_LE(page_rect.bottom, button.top) << id;
                }
                EXPECT_EQ(cut, (GetWindowLongPtrW(page, GWL_STYLE) & WS_VSCROLL) != 0);
                SendMessageW(page, WM_VSCROLL, SB_BOTTOM, 0);
                RECT shown;
                GetClientRect(page, &shown);
                RECT restore = rect_in(DialogDriver::find(page, GENERAL_RESTORE_DEFAULTS), page);
                EXPECT_TRUE(inside(restore, shown))
                    << restore.top << ".." << restore.bottom << " of " << shown.bottom;
                // Beside the scroll bar, not under it.
                for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                    if (IsWindowVisible(child)) {
                        EXPECT_LE(rect_in(child, page).right, shown.right);
                    }
                }
                SendMessageW(page, WM_VSCROLL, SB_TOP, 0);
                RECT first = rect_in(GetNextDlgTabItem(page, nullptr, FALSE), page);
                EXPECT_GE(first.top, 0);
            })
            .cancel();
        open(OPTIONS_PAGE_GENERAL, driver);
        // The screen cuts the dialog at 192 DPI (about 930 pixels high whole).
        EXPECT_EQ(dpi == 192, cut);
    }
}

// ---------------------------------------------------------------------------------------------
// The roads in

using OptionsRoads = OptionsDialogTest;

TEST_F(OptionsRoads, TheTrayCommandOpensAParentlessDialogOnTheLastPageShown)
{
    last_options_page = OPTIONS_PAGE_HISTORY;
    int shown = -1;
    bool parentless = false;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            shown = _options_selected_page(current_options());
            parentless = _options_parentless_dialog == current_options();
        })
        .cancel();
    driver.start();
    app_run_tray_command(CMD_TRAY_OPTIONS);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(OPTIONS_PAGE_HISTORY, shown);
    EXPECT_TRUE(parentless);
    EXPECT_EQ(nullptr, _options_dialog_first);
}

TEST(OptionsRoadsProgram, ChooseLanguageShowsTheDialogAtStartAndOkWithoutChangesWritesNothing)
{
    ProgramCopy copy;
    std::string before, after;
    ASSERT_TRUE(read_file(copy.ini_path(), &before));
    ASSERT_TRUE(copy.start("-choose-language"));
    ProgramProcess *process = copy.instance_process();
    ASSERT_TRUE(process->dismisser->wait_for_boxes(1));
    std::vector<ModalBox> boxes = process->dismisser->boxes();
    EXPECT_EQ("Corvenlake Options", boxes[0].caption);
    ASSERT_TRUE(read_file(copy.ini_path(), &after));
    EXPECT_EQ(before, after);
    EXPECT_EQ(0u, copy.stop());
}

// ---------------------------------------------------------------------------------------------
// The History and Indexes pages over a folder-index database

namespace {

// The program's database indexes one folder with one file, with the run history loaded.
class OptionsIndexTest : public OptionsDialogTest {
protected:
    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        ui_thread_init();
        // After the defaults, which would undo what the rebuild settings set.
        settings_.emplace();
        auto_include_removable_volumes = 0;
        auto_include_removable_refs_volumes = 0;
        run_history_enabled = 1;
        settings_->folder(tree_.path());
        file_ = tree_.file("one.txt");
        write_file(file_, "1");
        db_ = rebuilt_db();
        _app_set_db(db_);
    }
    void TearDown() override
    {
        _app_set_db(nullptr);
        db_destroy(db_);
        settings_.reset();
        OptionsDialogTest::TearDown();
    }

    std::optional<RebuildSettings> settings_;
    TempDir tree_;
    std::string file_;
    struct db *db_ = nullptr;
};

}  // namespace

TEST_F(OptionsIndexTest, ClearingTheRunHistoryAsksFirstThenForgetsEveryCountAndItsFile)
{
    ASSERT_EQ(3u, db_set_run_count_by_filename(db_, file_.c_str(), 0, 3));
    db_run_history_save(db_);
    std::string csv = dir_.file("Run History.csv");
    ASSERT_TRUE(file_exists(csv));
    MessageBoxRecorder boxes;
    boxes.answer(IDCANCEL).answer(IDOK);
    bool kept_after_cancel = false;
    uint32_t count_after_cancel = 0;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1185)
        .run([&](HWND) {
            kept_after_cancel = file_exists(csv);
            count_after_cancel = db_get_run_count_by_filename(db_, file_.c_str());
        })
        .click(1185)
        .cancel();
    open(OPTIONS_PAGE_HISTORY, driver);
    EXPECT_TRUE(kept_after_cancel);
    EXPECT_EQ(3u, count_after_cancel);
    EXPECT_FALSE(file_exists(csv));
    EXPECT_EQ(0u, db_get_run_count_by_filename(db_, file_.c_str()));
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ(0u, boxes.boxes()[1].text.find("Are you sure you wish to delete all run history?"));
    EXPECT_FALSE(file_exists(ini_path()));  // clearing is no setting
}

TEST_F(OptionsIndexTest, ForceRebuildReadsTheFoldersAgainAtOnceWithoutApply)
{
    std::string added = tree_.file("added.txt");
    write_file(added, "2");
    ASSERT_FALSE(has(paths_of(db_, false), added));
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).click(1191).cancel();
    open(OPTIONS_PAGE_INDEXES, driver);
    ASSERT_TRUE(pump_until_idle(db_));
    EXPECT_TRUE(has(paths_of(db_, false), added));
    EXPECT_FALSE(file_exists(ini_path()));
}

TEST_F(OptionsIndexTest, TickingDateCreatedAndApplyingRebuildsWithItInTheLayout)
{
    ASSERT_EQ(0u, db_->layout.flags & DB_LAYOUT_DATE_CREATED);
    ASSERT_TRUE(has(paths_of(db_, false), file_));
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).click(1196).click(OPTIONS_ID_APPLY).cancel();
    open(OPTIONS_PAGE_INDEXES, driver);
    ASSERT_TRUE(pump_until_idle(db_));
    EXPECT_EQ(1, index_date_created);
    EXPECT_TRUE(ini_has("index_date_created=1"));
    EXPECT_NE(0u, db_->layout.flags & DB_LAYOUT_DATE_CREATED);
    EXPECT_NE(0, db_->layout.file_date_created_offset);
    EXPECT_TRUE(has(paths_of(db_, false), file_));
}

TEST_F(OptionsIndexTest, IndexesRestoreDefaultsChangesSettingsOnlyWithApply)
{
    struct Case {
        int end;
        int8_t attributes;
    };
    for (const Case &c : {Case{IDCANCEL, 1}, Case{IDOK, 0}}) {
        index_attributes = 1;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE)).click(1190).click(c.end);
        open(OPTIONS_PAGE_INDEXES, driver);
        ASSERT_TRUE(pump_until_idle(db_));
        EXPECT_EQ(c.attributes, index_attributes) << c.end;
    }
}

// ---------------------------------------------------------------------------------------------
// The apply's last steps against the prefix

namespace {

// The program's database indexes an empty folder; a rebuild job marks it built again.
struct OwnFolderDatabase {
    OwnFolderDatabase()
    {
        ui_thread_init();
        settings.folder(tree.path());
        db = rebuilt_db();
        _app_set_db(db);
    }
    ~OwnFolderDatabase()
    {
        _app_set_db(nullptr);
        db_destroy(db);
    }
    RebuildSettings settings;
    TempDir tree;
    struct db *db = nullptr;
};

}  // namespace

TEST(OptionsApplyShellIntegration, TheStartupRecheckReadsTheRegistryAndAMismatchFailsTheRun)
{
    std::string name = unique_instance("startup");
    ScopedValue<char *> instance(instance_name, (char *)name.c_str());
    SettingsFolder folder;
    struct Case {
        const char *what;
        int32_t recorded;
        int result;
        int32_t state;
    };
    const Case cases[] = {
        {"absent", 1, 0, 0},
        {"ours", 1, 1, 1},
        {"other", 1, 0, 2},
        {"ours", 0, 0, 1},
    };
    for (const Case &c : cases) {
        integration_remove_run_on_system_startup();
        if (std::string(c.what) != "absent") integration_install_run_on_system_startup();
        if (std::string(c.what) == "other")
            os_reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                              ui_text(0), "\"C:\\other.exe\" -startup");
        ApplyWindow dialog;
        dialog.o.recorded_states[OPTIONS_STATE_STARTUP] = c.recorded;
        options_apply_run run;
        _options_apply_run_init(&run);
        run.recheck_startup = 1;
        EXPECT_EQ(c.result, _options_apply_finish(&dialog.o, &run)) << c.what << " " << c.recorded;
        EXPECT_EQ(c.state, dialog.o.recorded_states[OPTIONS_STATE_STARTUP]) << c.what;
        EXPECT_EQ(c.result == 0, dialog.apply_enabled()) << c.what;
        _options_apply_run_kill(&run);
    }
    integration_remove_run_on_system_startup();
}

TEST(OptionsApply, AServiceInstalledByRelaunchRebuildsOnlyWhenAVolumeIsFound)
{
    struct Case {
        bool configured_volume;
        int rebuilt;
    };
    for (const Case &c : {Case{false, 0}, Case{true, 1}}) {
        SettingsFolder folder;
        OwnFolderDatabase own;
        if (c.configured_volume)
            own.settings.ntfs_volume("\\\\?\\Volume{00000000-0000-0000-0000-0000000000a7}\\", "X:\\");
        own.db->built = 0;
        ApplyWindow dialog;
        options_apply_run run;
        _options_apply_run_init(&run);
        run.service_installed_by_relaunch = 1;
        EXPECT_EQ(1, _options_apply_finish(&dialog.o, &run));
        ASSERT_TRUE(pump_until_idle(own.db));
        EXPECT_EQ(c.rebuilt, own.db->built) << c.configured_volume;
        _options_apply_run_kill(&run);
    }
}

namespace {

// COM for the General page's shell items, and a database of the program's own for its apply.
class OptionsServiceBoxShellIntegration : public OptionsDialogTest {
protected:
    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        database_.emplace();
    }
    void TearDown() override
    {
        database_.reset();
        if (SUCCEEDED(com_)) CoUninitialize();
        OptionsDialogTest::TearDown();
    }
    HRESULT com_ = E_FAIL;
    std::optional<OwnFolderDatabase> database_;
};

}  // namespace

// Elevated (the process always is under Wine), the General page's service box installs the
// program's real service in this process, the re-check finds it running, and unticking removes it.
TEST_F(OptionsServiceBoxShellIntegration, TheBoxInstallsAndRemovesTheRealServiceHere)
{
    ProgramCopy copy;
    std::string name = unique_instance("svc");
    ScopedValue<char *> instance(instance_name, (char *)name.c_str());
    std::string exe = copy.exe();
    ScopedValue<const char *> path(_service_executable_path, exe.c_str());
    UninstallGuard guard;
    MessageBoxRecorder boxes;
    ShellExecRecorder starts;
    int shown = -1, installed_state = -1, recorded = -1, removed = -1, recorded_after = -1;
    bool apply_after = true;
    // The service's process, which ends a moment after its removal: it runs the copy's program,
    // which the copy's folder can lose only once it has ended.
    HANDLE service = nullptr;
    // The apply lets the dialog's loop run while the service settles: the steps after it wait for
    // its end.
    auto applied = [](HWND) { return !current_options()->applying; };
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) { shown = DialogDriver::checked(options_page(0), 1055); })
        .click(1055)
        .click(OPTIONS_ID_APPLY)
        .settle(applied)
        .run([&](HWND) {
            installed_state = options_get_service_state();
            service = service_process();
            recorded = current_options()->recorded_states[OPTIONS_STATE_SERVICE];
            apply_after = options_apply_enabled();
        })
        .click(1055)
        .click(OPTIONS_ID_APPLY)
        .settle(applied)
        .run([&](HWND) {
            removed = service_is_installed();
            recorded_after = current_options()->recorded_states[OPTIONS_STATE_SERVICE];
        })
        .cancel();
    open(0, driver);
    if (service) {
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service, 60000));
        CloseHandle(service);
    }
    EXPECT_EQ(BST_UNCHECKED, shown);
    EXPECT_EQ(1, installed_state);
    EXPECT_EQ(1, recorded);
    EXPECT_FALSE(apply_after);
    EXPECT_EQ(0, removed);
    EXPECT_EQ(0, recorded_after);
    EXPECT_TRUE(starts.calls().empty());
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text;
}

}  // namespace options_frame_test
