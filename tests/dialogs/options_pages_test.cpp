// The Options dialog's General, UI, Home, Context Menu, Fonts and Colors and Keyboard pages and the
// Add/Edit Keyboard Shortcut dialog, driven under Xvfb from inside their modal loops; the Home page's
// mappings and the font-name collection as plain tables.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/app_internal.h"
#include "services/command_table.h"
#include "services/config.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/filters.h"
#include "services/integration.h"
#include "services/keys.h"
#include "services/lng.h"
#include "app/main.h"
#include "app/main_internal.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths_internal.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "services/ui_column.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_registry.h"
#include "os/os_settings.h"
#include "support/common_dialog_recorder.h"
#include "support/dialog_driver.h"
#include "support/harness.h"
#include "support/hidden_window.h"
#include "support/input_script.h"
#include "support/keyboard_state.h"
#include "support/scoped_value.h"
#include "support/rebuild_test_support.h"
#include "support/shell_exec_recorder.h"
#include "support/ui_test_util.h"
#include "support/integration_reset.h"

#include "options_pages_test_util.h"

namespace options_pages_test {

namespace {

// Each test sets process-wide settings, queues steps on a DialogDriver and opens the dialog at a
// page number; the steps run from inside the modal loop. They store what they see in locals
// captured by reference, and most expectations follow once the dialog has closed, when an applied
// change can be read from the settings and from _options_apply_last_run. Controls are addressed by
// their numeric ids below the page window, so an id is looked up on the page it belongs to. Key
// tests either call the pre-translation step directly with a faked keyboard state or send real
// input and pump it themselves. Settings, filter list and key bindings outlive a single dialog, so
// some tests reset them between cases.
constexpr int OPTIONS_TITLE = 171;

// Put in the place of os_IsUserAnAdmin through EntryOverride, so that the dialog takes its
// not-elevated path whatever rights the test process really has.
BOOL WINAPI not_admin()
{
    return FALSE;
}

// Settings go to an ini file of the test's own; the key texts come from the program's callback.
class OptionsPages : public OptionsDialogTest {
protected:
    void SetUp() override
    {
        OptionsDialogTest::SetUp();
        os_set_shortcut_text_callback(_main_shortcut_text);
    }
    void TearDown() override
    {
        // The callback is process-wide, so it is taken out again before the base fixture is torn
        // down and does not stay set for tests of other fixtures.
        os_set_shortcut_text_callback(nullptr);
        OptionsDialogTest::TearDown();
    }
};

// Apply by message: an editable combo's edit child carries the Apply button's id (1001), so a
// search for the control by id can find that edit first.
void apply()
{
    // The message is sent, not posted, so the handler has returned when this does and a step may
    // read _options_apply_last_run on its next line. It also reaches the handler when the Apply
    // button is disabled, which lets a test apply a page it has not changed.
    SendMessageW(current_options()->window, WM_COMMAND, OPTIONS_ID_APPLY, 0);
}

bool apply_enabled()
{
    return DialogDriver::enabled(current_options()->window, OPTIONS_ID_APPLY);
}

std::string combo_item(HWND root, int id, int index)
{
    HWND combo = DialogDriver::find(root, id);
    int length = (int)SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0);
    // CB_GETLBTEXTLEN answers CB_ERR, which is negative, for an index past the end. The
    // placeholder turns a list that is too short into a readable mismatch instead of a bad buffer
    // size.
    if (length < 0) return "<none>";
    // The reported length leaves out the terminating null that CB_GETLBTEXT writes, hence one more
    // character here and the cut back to the bare length afterwards.
    std::wstring text((size_t)length + 1, L'\0');
    SendMessageW(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)text.data());
    text.resize((size_t)length);
    return to_utf8(text);
}

// The result keeps the order of the list box, so its size is the row count and its elements can be
// compared as they are shown.
std::vector<std::string> list_items(HWND root, int id)
{
    HWND list = DialogDriver::find(root, id);
    std::vector<std::string> items;
    int count = (int)SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++) {
        int length = (int)SendMessageW(list, LB_GETTEXTLEN, (WPARAM)i, 0);
        std::wstring text((size_t)length + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, (WPARAM)i, (LPARAM)text.data());
        text.resize((size_t)length);
        items.push_back(to_utf8(text));
    }
    return items;
}

// A key press as the message loop hands it to the pre-translation chain.
int press(HWND control, int key)
{
    // Window, message and key are the fields filled in; the others stay zero. Modifiers are not
    // part of the message, so callers hold a ScopedKeyboardState around the call to say which keys
    // are down. The result is the consumed flag: 1 when the key was taken, 0 when it is left to
    // the dialog.
    MSG msg = {};
    msg.hwnd = control;
    msg.message = WM_KEYDOWN;
    msg.wParam = (WPARAM)key;
    return options_translate_message(&msg);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Page 0 "General": the shell integration of the test prefix

namespace {

// Page 0's apply brings the database up to date: a rebuilt one of an empty folder is the program's.
struct OwnDatabase {
    OwnDatabase()
    {
        // The member initialisers have run by now, so the settings and the folder exist; the
        // folder has to be entered in the settings before rebuilt_db builds from them.
        ui_thread_init();
        settings.folder(tree.path());
        _app_set_db(rebuilt_db());
    }
    // A destructor's body runs before its members are destroyed, so the program has let go of the
    // database before the folder and the rebuild settings behind it go.
    ~OwnDatabase() { _app_set_db(nullptr); }
    RebuildSettings settings;
    TempDir tree;
};

// Every item of the prefix is removed before and after each case; the program is this executable.
class OptionsGeneralShellIntegration : public OptionsPages {
protected:
    void SetUp() override
    {
        OptionsPages::SetUp();
        // The shell items of this page need COM on the thread, so it is started before the first
        // removal and is still up for the last one in TearDown.
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        remove_all_integration();
        // Made after the base set-up, because the defaults loaded there would undo what the
        // rebuild settings set.
        database_ = std::make_unique<OwnDatabase>();
    }
    void TearDown() override
    {
        database_.reset();
        remove_all_integration();
        // CoInitializeEx also succeeds with S_FALSE when the thread was initialised before, and
        // that call needs its CoUninitialize too. A failed call must not be balanced, which is why
        // the stored result decides.
        if (SUCCEEDED(com_)) CoUninitialize();
        OptionsPages::TearDown();
    }
    // Starts as a failure, so TearDown does not close COM if SetUp ended before it got to open it.
    HRESULT com_ = E_FAIL;
    // Held by pointer so that its lifetime can be narrower than the fixture's: created after the
    // base set-up and destroyed before the base tear-down.
    std::unique_ptr<OwnDatabase> database_;
};

void tamper_cfl_association()
{
    // The association stays present but its open command names another program. That is neither
    // installed nor absent, the third state which the page shows as an indeterminate box.
    os_reg_set_string(HKEY_CLASSES_ROOT, "Corvenlake.FileList\\shell\\open\\command", nullptr,
                      "other.exe \"%1\"");
}

int box_style(HWND page, int id)
{
    // BS_TYPEMASK cuts the button type out of the other style bits, so a two-state BS_AUTOCHECKBOX
    // can be told from a three-state box.
    return (int)(GetWindowLongW(GetDlgItem(page, id), GWL_STYLE) & BS_TYPEMASK);
}

}  // namespace

TEST_F(OptionsGeneralShellIntegration, TheBoxesShowWhatIsInstalled)
{
    struct Case {
        const char *name;
        // A plain function pointer takes both the integration functions and the lambdas of the
        // table, as those lambdas capture nothing.
        void (*setup)();
        int id;
        int state;
    };
    const Case cases[] = {
        {"nothing", [] {}, 1063, BST_UNCHECKED},
        {"nothing", [] {}, 1055, BST_UNCHECKED},
        {"nothing", [] {}, 1056, BST_UNCHECKED},
        {"cfl", integration_install_cfl_association, 1063, BST_CHECKED},
        {"tampered",
         [] {
             integration_install_cfl_association();
             tamper_cfl_association();
         },
         1063, BST_INDETERMINATE},
        {"all users", integration_install_all_users_start_menu_shortcuts, 1056, BST_CHECKED},
    };
    for (const Case &c : cases) {
        // The cases share one prefix: without this the association installed by the "cfl" case
        // would still be there for the cases after it.
        remove_all_integration();
        c.setup();
        int state = -1;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) { state = DialogDriver::checked(options_page(0), c.id); })
            .cancel();
        open(0, driver);
        EXPECT_EQ(c.state, state) << c.name << " " << c.id;
    }
}

TEST_F(OptionsGeneralShellIntegration, ElevatedTheItemIsInstalledAndRemovedHere)
{
    ShellExecRecorder starts;
    // The results start at values the expectations reject, so a step that never ran fails the test
    // instead of passing by accident.
    int installed = -1, removed = -1, style = -1;
    bool enabled_after = true;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1063)
        .click(OPTIONS_ID_APPLY)
        .run([&](HWND) {
            installed = integration_check_cfl_association();
            // Read after the apply, when the item is known to be installed: the box then has to be
            // a plain two-state one.
            style = box_style(options_page(0), 1063);
            enabled_after = apply_enabled();
        })
        .click(1063)
        .click(OPTIONS_ID_APPLY)
        .run([&](HWND) { removed = integration_check_cfl_association(); })
        .cancel();
    open(0, driver);
    EXPECT_EQ(1, installed);
    EXPECT_EQ(0, removed);
    EXPECT_EQ(BS_AUTOCHECKBOX, style);
    EXPECT_FALSE(enabled_after);
    // An elevated process installs and removes the item itself, so no start of another process may
    // have been recorded for either apply.
    EXPECT_TRUE(starts.calls().empty());
}

TEST_F(OptionsGeneralShellIntegration, NotElevatedOneRunasStartCarriesTheOptionsAndAFailedCheckKeepsApply)
{
    // Declared before the dialog opens and alive until the test ends, so the shield, the apply and
    // its re-check all see a process that is not elevated.
    EntryOverride<BOOL(WINAPI *)()> admin(os_IsUserAnAdmin, not_admin);
    ShellExecRecorder starts;
    bool shield = false, enabled_after = false;
    int url = -1, cfl = -1, box_url = -1, box_cfl = -1;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1062)
        .click(1063)
        .run([&](HWND) { shield = _options_shield_wanted(current_options()) != 0; })
        .click(OPTIONS_ID_APPLY)
        .run([&](HWND) {
            enabled_after = apply_enabled();
            url = current_options()->recorded_states[OPTIONS_STATE_URL_PROTOCOL];
            cfl = current_options()->recorded_states[OPTIONS_STATE_CFL_ASSOCIATION];
            box_url = DialogDriver::checked(options_page(0), 1062);
            box_cfl = DialogDriver::checked(options_page(0), 1063);
        })
        .cancel();
    open(0, driver);
    EXPECT_TRUE(shield);
    // Two ticked boxes must lead to a single elevated start that carries both options; two starts
    // would mean two elevation prompts.
    ASSERT_EQ(1u, starts.calls().size());
    EXPECT_EQ("runas", starts.calls()[0].verb);
    // A find result of 0 means that the parameters begin with this text. More may follow it, but
    // the order of the two options is fixed.
    EXPECT_EQ(0u, starts.calls()[0].parameters.find(" -install-url-protocol -install-cfl-association"))
        << starts.calls()[0].parameters;
    // The recorded start leaves both items absent, so the re-check after it still reads 0 for
    // each. The boxes keep the user's ticks and Apply stays enabled, so the change can be tried
    // again.
    EXPECT_TRUE(enabled_after);
    EXPECT_EQ(0, url);
    EXPECT_EQ(0, cfl);
    EXPECT_EQ(BST_CHECKED, box_url);
    EXPECT_EQ(BST_CHECKED, box_cfl);
}

TEST_F(OptionsGeneralShellIntegration, AnIndeterminateBoxLeftAloneChangesNothing)
{
    integration_install_cfl_association();
    tamper_cfl_association();
    EntryOverride<BOOL(WINAPI *)()> admin(os_IsUserAnAdmin, not_admin);
    ShellExecRecorder starts;
    // Each flag starts at the opposite of what is expected, so a step that was skipped is noticed.
    bool shield_left = true, shield_ticked = false, shield_unticked = true;
    DialogDriver driver;
    // Box 1060 gives the apply something to do while 1063 is left in its indeterminate state.
    // Neither may ask for the shield or lead to an elevated start.
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1060)
        .run([&](HWND) { shield_left = _options_shield_wanted(current_options()) != 0; })
        .click(OPTIONS_ID_APPLY)
        .run([&](HWND) {
            // An item that is absent: ticking asks for the elevation, unticking no more.
            remove_all_integration();
        })
        .cancel();
    open(0, driver);
    EXPECT_FALSE(shield_left);
    EXPECT_TRUE(starts.calls().empty());

    // The last step of the first dialog removed the association, so box 1063 now opens unticked.
    // The first click differs from the recorded state and wants the shield; the second returns to
    // that state, and the shield goes.
    DialogDriver again;
    again.in(ui_text(OPTIONS_TITLE))
        .click(1063)
        .run([&](HWND) { shield_ticked = _options_shield_wanted(current_options()) != 0; })
        .click(1063)
        .run([&](HWND) { shield_unticked = _options_shield_wanted(current_options()) != 0; })
        .cancel();
    open(0, again);
    EXPECT_TRUE(shield_ticked);
    EXPECT_FALSE(shield_unticked);
}

TEST_F(OptionsGeneralShellIntegration, TheLanguageListMarksTheUsersLanguage)
{
    // The list points into this array on the stack, so the scoped value below, declared later and
    // therefore undone first, has to put the former list back before the array ends.
    lng_language languages[] = {{(char *)"Italiano", 0x0410}, {(char *)"Deutsch", 0x0407}};
    // Italian is loaded, so only a change away from it would restart.
    lng_language_list list = {2, languages, 0, 0};
    ScopedValue<lng_language_list> scoped(lng_languages, list);
    struct Case {
        int32_t setting;
        // The combo entry: 0 is "User Default", 1 is "English (US)", and the languages of the file
        // follow from 2 on. Thus 0x0410, the first of the file, is entry 2.
        int shown;
        int32_t stored;
    };
    // A language of the file selects itself; one the file lacks shows "User Default" and stores 0.
    const Case cases[] = {{0x0410, 2, 0x0410}, {0x0411, 0, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        language = c.setting;
        std::vector<std::string> items;
        int shown = -1;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                for (int i = 0; i < 4; i++) items.push_back(combo_item(options_page(0), 1064, i));
                shown = DialogDriver::combo_selection(options_page(0), 1064);
                apply();
            })
            .cancel();
        open(0, driver);
        EXPECT_EQ(
            (std::vector<std::string>{"User Default", "English (US)", "Italiano (User Default)", "Deutsch"}),
            items);
        EXPECT_EQ(c.shown, shown) << c.setting;
        EXPECT_EQ(c.stored, language) << c.setting;
    }
}

// Chooses the language at the entry given and applies; prints the run's restart flag.
TEST_CHILD(options_language_restart)
{
    // A child process has no fixture around it, so the defaults, the UI start-up and the folder
    // overrides are done here, before the database is built and the dialog opened.
    config_set_defaults();
    ui_test_start_up();
    TempDir dir;
    _paths_override_folders(dir.path().c_str(), dir.path().c_str(), dir.path().c_str());
    lng_language languages[] = {{(char *)"Italiano", 0x0410}, {(char *)"Deutsch", 0x0407}};
    // The -1 says that no language of the list is loaded, which leaves the built-in English as the
    // loaded one; the test above uses 0 there for Italian.
    lng_languages = {2, languages, -1, 0};
    OwnDatabase database;
    int entry = std::stoi(child_arguments().at(0));
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).select_combo(1064, entry).click(OPTIONS_ID_APPLY).cancel();
    // The driver has to be running before the next line, because options_dialog_open does not
    // return until the dialog has closed.
    driver.start();
    options_dialog_open(nullptr, 0);
    // A -1 stands for an apply that never ran, which the parent can tell from a run without a
    // restart, printed as 0.
    printf("%d\n", _options_apply_last_run() ? (int)_options_apply_last_run()->restart : -1);
    // The global list still points to the local array, so it is emptied before this function
    // returns.
    lng_languages = {};
    return 0;
}

TEST(OptionsLanguageShellIntegration, ALanguageOtherThanTheLoadedOneRestarts)
{
    struct Case {
        const char *entry;
        // The child's newline arrives as a carriage return and line feed, because its standard
        // output is in text mode. Entry 0 is the user's language, here Italian, and so differs
        // from the loaded English just as entry 3 does.
        const char *printed;
    };
    // Loaded: built-in English. "English (US)" keeps it; "Deutsch" and the user's Italian do not.
    const Case cases[] = {{"1", "0\r\n"}, {"3", "1\r\n"}, {"0", "1\r\n"}};
    for (const Case &c : cases) {
        RunOptions options;
        options.stdout_mode = ChildStdout::file;
        options.args = c.entry;
        RunResult result = run_child("options_language_restart", options);
        EXPECT_EQ(0u, result.exit_code) << c.entry;
        EXPECT_EQ(c.printed, result.out) << c.entry;
    }
}

TEST_F(OptionsGeneralShellIntegration, DownloadOldWindowsAndRestoreDefaults)
{
    ShellExecRecorder starts;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).click(1052).cancel();
    open(0, driver);
    ASSERT_EQ(1u, starts.calls().size());
    EXPECT_EQ(ui_text(612), starts.calls()[0].file);
    EXPECT_EQ("", starts.calls()[0].verb);
    EXPECT_FALSE(starts.calls()[0].wait);

    {
        // The block ends the faked version before the Restore Defaults cases below, which need the
        // real one again. With major version 4 the three boxes have to be disabled.
        ScopedValue<int32_t> version(os_version_major, 4);
        std::vector<bool> enabled;
        DialogDriver old;
        old.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                for (int id : {1053, 1054, 1055})
                    enabled.push_back(DialogDriver::enabled(options_page(0), id));
            })
            .cancel();
        open(0, old);
        EXPECT_EQ((std::vector<bool>{false, false, false}), enabled);
    }

    struct Case {
        bool elevated;
        // Box 1055 is the one default that depends on the rights of the process: Restore Defaults
        // leaves it unticked when elevated and ticks it when not.
        int service;
    };
    for (const Case &c : {Case{true, BST_UNCHECKED}, Case{false, BST_CHECKED}}) {
        // For the elevated case the entry is overridden with its own current value, which changes
        // nothing; this keeps both cases in one loop.
        EntryOverride<BOOL(WINAPI *)()> admin(os_IsUserAnAdmin, c.elevated ? os_IsUserAnAdmin : not_admin);
        std::vector<int> states;
        bool enabled = false;
        DialogDriver restore;
        restore.in(ui_text(OPTIONS_TITLE))
            .click(1065)
            .run([&](HWND) {
                // The order of these ids is the order of the expected vector below: its first
                // place is 1055, the service box, and its last is 1060.
                for (int id : {1055, 1059, 1061, 1056, 1058, 1057, 1062, 1063, 1060})
                    states.push_back(DialogDriver::checked(options_page(0), id));
                enabled = apply_enabled();
            })
            .cancel();
        open(0, restore);
        EXPECT_EQ((std::vector<int>{c.service, 1, 0, 1, 1, 0, 0, 1, 0}), states) << c.elevated;
        EXPECT_TRUE(enabled);
    }
}

// ---------------------------------------------------------------------------------------------
// Page 1 "UI"

TEST_F(OptionsPages, UiEnableRulesFollowTheTrayIconAndTheOpenChoice)
{
    std::vector<bool> after_tray, after_double, after_restore;
    // Appends the enabled states in a fixed order: the first two controls depend on the tray icon
    // box, the last two on the open choice in combo 1076.
    auto read = [](std::vector<bool> *out) {
        for (int id : {1071, 1068, 1077, 1078}) out->push_back(DialogDriver::enabled(options_page(1), id));
    };
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1069)
        .run([&](HWND) { read(&after_tray); })
        .select_combo(1076, 2)
        .run([&](HWND) { read(&after_double); })
        .click(1070)
        .run([&](HWND) { read(&after_restore); })
        .cancel();
    open(1, driver);
    // The steps add up: switching the tray icon off disables the first pair, entry 2 of the combo
    // then disables the second pair as well, and the click on 1070 enables all four again.
    EXPECT_EQ((std::vector<bool>{false, false, true, true}), after_tray);
    EXPECT_EQ((std::vector<bool>{false, false, false, false}), after_double);
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), after_restore);
}

TEST_F(OptionsPages, UiReadBackRaisesItsFlags)
{
    struct Case {
        const char *name;
        int click;  // a box to toggle, 0 none
        int combo;  // a combo to set, 0 none
        int entry;
        int research;
        int redraw;
    };
    const Case cases[] = {
        {"search as you type off", 1072, 0, 0, 1, 0},
        {"full row select", 1079, 0, 0, 0, 1},
        {"single click open", 0, 1076, 1, 0, 1},
        {"run in background", 1066, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // The clicks toggle boxes, so each case has to start from the defaults; otherwise a box
        // changed by an earlier case would be toggled back.
        config_set_defaults();
        DialogDriver driver;
        // The steps are added one by one because a case uses either a click or a combo entry; 0
        // leaves that step out.
        driver.in(ui_text(OPTIONS_TITLE));
        if (c.click) driver.click(c.click);
        if (c.combo) driver.select_combo(c.combo, c.entry);
        driver.click(OPTIONS_ID_APPLY).cancel();
        open(1, driver);
        ASSERT_NE(nullptr, _options_apply_last_run());
        EXPECT_EQ(c.research, _options_apply_last_run()->research) << c.name;
        EXPECT_EQ(c.redraw, _options_apply_last_run()->redraw) << c.name;
    }
    // Reads what the last case of the table stored, so the "run in background" case has to stay
    // last: each new case loads the defaults again.
    EXPECT_EQ(0, run_in_background);

    // A stored choice outside the list shows the first item.
    single_click_open = 5;
    int shown = -1;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) { shown = DialogDriver::combo_selection(options_page(1), 1076); })
        .cancel();
    open(1, driver);
    EXPECT_EQ(0, shown);
}

TEST_F(OptionsPages, UiTrayIconFollowsTheBox)
{
    // The lambda below becomes a plain function pointer and so cannot capture; it reaches the
    // vector because this is static. A static also survives the test, hence the clear before use.
    static std::vector<DWORD> notified;
    notified.clear();
    EntryOverride<BOOL(WINAPI *)(DWORD, NOTIFYICONDATAW *)> lever(
        _app_shell_notify_icon_proc, [](DWORD message, NOTIFYICONDATAW *) -> BOOL {
            notified.push_back(message);
            return TRUE;
        });
    scoped_hidden_window hidden(nullptr);
    // The icon is first put up, so that the apply has one to take away. The messages of that step
    // are then cleared, which makes the first recorded one the first sent by the dialog.
    show_tray_icon = 1;
    app_update_tray_icon();
    notified.clear();
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE)).click(1069).click(OPTIONS_ID_APPLY).cancel();
    open(1, driver);
    EXPECT_EQ(0, show_tray_icon);
    ASSERT_FALSE(notified.empty());
    EXPECT_EQ((DWORD)NIM_DELETE, notified[0]);
}

// ---------------------------------------------------------------------------------------------
// Page 2 "Home"

TEST(OptionsHomeMappings, SettingsAndEntriesCorrespond)
{
    // With flag 0 the entry is 0 whatever the rest says, and view 0 with the flag on is entry 1.
    // View 1 is placed by size: 20 gives 2, 96 gives 6 and 300 gives 16.
    struct ViewCase {
        int8_t flag, view;
        int32_t size;
        int entry;
    };
    for (const ViewCase &c : {ViewCase{0, 1, 64, 0}, ViewCase{1, 0, 64, 1}, ViewCase{1, 1, 20, 2},
                              ViewCase{1, 1, 300, 16}, ViewCase{1, 1, 96, 6}})
        EXPECT_EQ(c.entry, _options_home_view_entry(c.flag, c.view, c.size)) << c.size;

    // Entry 0 is for flag 0; after it each column has two entries, ascending first. Size is column
    // 2, so ascending is 1 + 2 * 2 = 5 and descending 6. A name that is no column falls back to
    // entry 1, even when descending was asked for.
    struct SortCase {
        int8_t flag;
        const char *name;
        int8_t ascending;
        int entry;
    };
    for (const SortCase &c : {SortCase{0, "size", 1, 0}, SortCase{1, "name", 1, 1}, SortCase{1, "size", 0, 6},
                              SortCase{1, "no such column", 0, 1}})
        EXPECT_EQ(c.entry, _options_home_sort_entry(c.flag, c.name, c.ascending)) << c.name;
    int8_t ascending = -1;
    // The way back: 6 - 1 = 5, which is column 2 with remainder 1, so the direction is descending;
    // entry 5 leaves remainder 0 and is ascending.
    EXPECT_EQ(2, _options_home_sort_kind(6, &ascending));
    EXPECT_EQ(0, ascending);
    EXPECT_STREQ("Size", ui_column_get_ini_name(_options_home_sort_kind(5, &ascending)));
    EXPECT_EQ(1, ascending);

    struct MatchCase {
        int8_t flag, value;
        int entry;
    };
    for (const MatchCase &c : {MatchCase{0, 1, 0}, MatchCase{1, 1, 1}, MatchCase{1, 0, 2}}) {
        EXPECT_EQ(c.entry, _options_home_match_entry(c.flag, c.value));
        // The 9 is a value no entry stands for, so it shows whether the read wrote to a variable:
        // entry 0 sets the flag to 0 and has to leave the value at 9.
        int8_t flag = 9, value = 9;
        _options_home_match_read(c.entry, &flag, &value);
        EXPECT_EQ(c.flag, flag);
        EXPECT_EQ(c.flag ? c.value : 9, value) << "Use last value keeps the setting";
    }

    // The links 0 to 3 are their own entries; a stored number outside that range, such as 7 or -1,
    // is shown as entry 1.
    for (int8_t link : {0, 1, 2, 3, 7, -1})
        EXPECT_EQ(link >= 0 && link <= 3 ? link : 1, _options_home_link_entry(link)) << (int)link;
    // With the flag off the stored index does not count and the entry is 0. With it on, the entry
    // is the index plus one, so index 2 gives 3.
    EXPECT_EQ(0, _options_home_index_entry(0, 2));
    EXPECT_EQ(3, _options_home_index_entry(1, 2));

    // The medium size is itself a setting, so the defaults are loaded before its text is made. A
    // size that has no name, like 32, gets the bare text without a word in brackets.
    config_set_defaults();
    utf8_buf text;
    utf8_buf_init(&text);
    _options_home_thumbnail_text(&text, medium_thumbnail_size);
    EXPECT_NE(nullptr, strstr(text.buf, "(Medium)")) << text.buf;
    _options_home_thumbnail_text(&text, 32);
    EXPECT_STREQ("Thumbnails (32 x 32)", text.buf);
    utf8_buf_kill(&text);
}

TEST_F(OptionsPages, HomeShowsAndReadsBackTheSettings)
{
    filter_kill();
    filter_list_add_builtins(&filter_head, &filter_tail);
    // A name that no filter carries: the page has to fall back to the entry of the "all files"
    // filter rather than show nothing.
    filter = utf8_realloc_copy(filter, "no such filter");
    home_filter = 1;
    index_link_type = 7;
    home_index = 0;
    index_file_list = utf8_realloc_copy(index_file_list, "C:\\kept.cfl");
    // The two filter entries start at different numbers, so they cannot compare equal if the step
    // that fills them did not run.
    int filter_entry = -1, all_files_entry = -2, link = -1;
    std::vector<bool> local, file_list, server;
    auto read = [](std::vector<bool> *out) {
        for (int id : {1106, 1112, 1113, 1115, 1117})
            out->push_back(DialogDriver::enabled(options_page(2), id));
    };
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            filter_entry = DialogDriver::combo_selection(options_page(2), 1107);
            // Combo entry 0 is taken by the choice to use the last value, so a filter's entry is
            // its place in the list plus one.
            all_files_entry = 1 + filter_get_index(filter_list_find_all_files(filter_head));
            link = DialogDriver::combo_selection(options_page(2), 1117);
        })
        .select_combo(1110, 1)
        .run([&](HWND) { read(&local); })
        .select_combo(1110, 2)
        .run([&](HWND) { read(&file_list); })
        .select_combo(1110, 3)
        .run([&](HWND) { read(&server); })
        .select_combo(1110, 0)
        .select_combo(1108, 6)
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(2, driver);
    EXPECT_EQ(all_files_entry, filter_entry);
    EXPECT_EQ(1, link);
    // Search shows "Custom" by default, so its edit is on throughout.
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false}), local);
    EXPECT_EQ((std::vector<bool>{true, true, true, false, false}), file_list);
    EXPECT_EQ((std::vector<bool>{true, false, false, true, true}), server);
    EXPECT_EQ(0, home_index);
    // The combo went through the file list and server choices before it returned to entry 0, so
    // passing through them must not change the stored path.
    EXPECT_STREQ("C:\\kept.cfl", index_file_list);
    EXPECT_EQ(1, home_sort);
    EXPECT_STREQ("Size", sort);
    // Entry 6 of the sort combo reads back as Size, descending, by the same rule as in the mapping
    // test above.
    EXPECT_EQ(0, sort_ascending);
    // The filter list is global, so it is emptied here and not left filled for the next test.
    filter_kill();
}

TEST_F(OptionsPages, HomeFilterIsReadBackByNameNotPlace)
{
    filter_kill();
    filter_list_add_builtins(&filter_head, &filter_tail);
    home_filter = 0;
    int picture = 1 + filter_get_index(filter_find("PICTURE"));
    // AUDIO has to stand before PICTURE, or its removal would not move PICTURE. Once it is gone,
    // the chosen number points to another filter, and a read-back by place would store the wrong
    // name.
    ASSERT_GT(picture, 1 + filter_get_index(filter_find("AUDIO")));
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_combo(1107, picture)
        .run([&](HWND) { filter_list_remove(&filter_head, &filter_tail, filter_find("AUDIO")); })
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(2, driver);
    EXPECT_STREQ("PICTURE", filter);
    EXPECT_EQ(1, home_filter);

    // A chosen filter removed meanwhile leaves the stored one and turns the flag on.
    filter = utf8_realloc_copy(filter, "AUDIO");
    home_filter = 0;
    int document = 1 + filter_get_index(filter_find("DOCUMENT"));
    DialogDriver removed;
    removed.in(ui_text(OPTIONS_TITLE))
        .select_combo(1107, document)
        .run([&](HWND) { filter_list_remove(&filter_head, &filter_tail, filter_find("DOCUMENT")); })
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(2, removed);
    // AUDIO left the list in the first dialog, but the setting is a string of its own. It stays as
    // it was because the chosen DOCUMENT is no longer there to replace it.
    EXPECT_STREQ("AUDIO", filter);
    EXPECT_EQ(1, home_filter);
    filter_kill();
}

TEST_F(OptionsPages, HomeBrowseGoesThroughTheFileDialog)
{
    // The flag with index 1 selects combo entry 1 + 1 = 2, the file list, which is the choice that
    // enables the path edit 1112 and the browse button 1113.
    home_index = 1;
    index = 1;
    index_file_list = utf8_realloc_copy(index_file_list, "C:\\lists\\old.cfl");
    CommonDialogRecorder dialogs;
    // The answers are used up in order: the first click on the browse button gets the path, the
    // second a cancelled dialog.
    dialogs.choose_path("C:\\lists\\new.cfl").cancel();
    std::string after_choice, after_cancel;
    bool enabled = false;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .click(1113)
        .run([&](HWND) {
            after_choice = DialogDriver::text(options_page(2), 1112);
            enabled = apply_enabled();
        })
        .click(1113)
        .run([&](HWND) { after_cancel = DialogDriver::text(options_page(2), 1112); })
        .cancel();
    open(2, driver);
    ASSERT_EQ(2u, dialogs.calls().size());
    // The file dialog's filter is a run of null-terminated pairs of label and pattern, closed by
    // an empty string. Because of the nulls inside, the string below is built with an explicit
    // length, and the minus one drops the terminator the compiler adds to a literal.
    static const char filter_bytes[] = "CFL Corvenlake File List (*.cfl)\0*.cfl\0All Files (*.*)\0*.*\0\0";
    const RecordedCommonDialog &call = dialogs.calls()[0];
    EXPECT_EQ("Select Corvenlake File List", call.title);
    EXPECT_EQ(std::string(filter_bytes, sizeof(filter_bytes) - 1), call.filter);
    EXPECT_EQ((DWORD)(OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING), call.flags);
    EXPECT_EQ("C:\\lists\\old.cfl", call.initial);
    EXPECT_EQ("cfl", call.default_extension);
    EXPECT_EQ("C:\\lists\\new.cfl", after_choice);
    EXPECT_TRUE(enabled);
    // The cancelled dialog leaves the edit with the path chosen before it, not with the one from
    // the settings.
    EXPECT_EQ("C:\\lists\\new.cfl", after_cancel);
}

// ---------------------------------------------------------------------------------------------
// Page 6 "Context Menu"

TEST_F(OptionsPages, ContextMenuRowsShowTheirCommandAndVisibility)
{
    struct Row {
        int row;
        int checked;  // the radio button that is on
        // Rows 0 and 1 have a fixed visibility: their radio buttons are disabled and only the
        // command can be edited. Rows 5 to 7 are the reverse, with no command and free radio
        // buttons.
        bool radios_enabled;
        const char *command;
        bool command_enabled;
    };
    const Row rows[] = {
        {0, 1096, false, "$exec(\"%1\")", true},
        {1, 1096, false, "$exec(\"%1\")", true},
        {2, 1096, true, "$openpath(\"%1\")", true},
        {5, 1098, true, "", false},
        {6, 1098, true, "", false},
        {7, 1096, true, "", false},
    };
    for (const Row &r : rows) {
        int checked = 0;
        bool radios = false, command_enabled = false;
        std::string command, title;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .select_list(1092, r.row)
            .run([&](HWND) {
                HWND page = options_page(6);
                // The three radio buttons are a group, so at most one is found checked; checked
                // stays 0 when none is, which matches no row.
                for (int id : {1096, 1097, 1098})
                    if (DialogDriver::checked(page, id) == BST_CHECKED) checked = id;
                radios = DialogDriver::enabled(page, 1096);
                command = DialogDriver::text(page, 1095);
                command_enabled = DialogDriver::enabled(page, 1095);
                title = DialogDriver::text(page, 1093);
            })
            .cancel();
        open(6, driver);
        EXPECT_EQ(r.checked, checked) << r.row;
        EXPECT_EQ(r.radios_enabled, radios) << r.row;
        EXPECT_EQ(r.command, command) << r.row;
        EXPECT_EQ(r.command_enabled, command_enabled) << r.row;
        // The window text keeps the doubled ampersand that shows one literally.
        if (r.row == 6) {
            EXPECT_EQ("Settings for Copy &&Path to Clipboard context menu item", title);
        }
    }
}

TEST_F(OptionsPages, ContextMenuStoresVisibilityAgainstTheDefaultAndCommands)
{
    struct Case {
        int32_t version;
        int radio;
        // The value 2 stands for the default, which depends on the Windows version: button 1098 on
        // version 6 and button 1096 on 5. Another choice is stored by itself: 1096 as 1, 1098 as 0
        // and 1097 as 3. So 1096 gives 1 on version 6 but 2 on version 5.
        int8_t stored;
    };
    const Case cases[] = {{6, 1096, 1}, {6, 1098, 2}, {5, 1096, 2}, {5, 1098, 0}, {6, 1097, 3}};
    for (const Case &c : cases) {
        ScopedValue<int32_t> version(os_version_major, c.version);
        config_set_defaults();
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .select_list(1092, 3)
            .click(c.radio)
            .click(OPTIONS_ID_APPLY)
            .cancel();
        open(6, driver);
        EXPECT_EQ(c.stored, show_explore) << c.version << " " << c.radio;
    }

    config_set_defaults();
    // Row 2 gets a command of its own. Row 4 is changed and then given the command that counts as
    // its default, and that is stored as the empty string rather than as text.
    DialogDriver commands;
    commands.in(ui_text(OPTIONS_TITLE))
        .select_list(1092, 2)
        .set_text(1095, "$exec(\"my.exe\" \"%1\")")
        .select_list(1092, 4)
        .set_text(1095, "x")
        .set_text(1095, "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,/select,\"%1\")")
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(6, commands);
    EXPECT_STREQ("$exec(\"my.exe\" \"%1\")", open_path_command2);
    EXPECT_STREQ("", explore_path_command2);

    // This dialog starts from what the one before it stored, as no defaults are loaded in between.
    // So the click on 1099 has both a stored command and a freshly clicked radio button to put
    // back.
    DialogDriver restore;
    restore.in(ui_text(OPTIONS_TITLE))
        .select_list(1092, 3)
        .click(1098)
        .click(1099)
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(6, restore);
    EXPECT_STREQ("", open_path_command2);
    for (int8_t v : {show_open_path, show_explore, show_explore_path, show_copy_name, show_copy_path,
                     show_copy_full_name})
        EXPECT_EQ(2, v);
}

// ---------------------------------------------------------------------------------------------
// Page 7 "Fonts and Colors"

TEST(OptionsFontNames, EachFamilyOnceInByteOrderWithoutVerticalNames)
{
    struct Case {
        std::vector<const char *> in;
        // Spellings that differ in case alone count as one family, and the one lowest in byte
        // order stays: ARIAL before Arial, Zed before zED, and É before é, so the folding goes
        // beyond ASCII. Names that start with @ are dropped.
        std::vector<std::string> out;
    };
    const Case cases[] = {
        {{"Arial", "ARIAL", "Abc", "@Arial", "Abc"}, {"ARIAL", "Abc"}},
        {{"b", "a", "@c"}, {"a", "b"}},
        {{"école", "zED", "ÉCOLE", "Zed"}, {"Zed", "ÉCOLE"}},
        {{}, {}},
    };
    for (const Case &c : cases) {
        std::vector<char *> names;
        for (const char *n : c.in) names.push_back(utf8_alloc(n));
        // The names that are kept stand at the front of the same array, and the return value is
        // their number; the loop below reads and frees that part.
        uint32_t kept = _options_font_names_collect(names.data(), (uint32_t)names.size());
        std::vector<std::string> out;
        for (uint32_t i = 0; i < kept; i++) {
            out.push_back(names[i]);
            mem_free(names[i]);
        }
        EXPECT_EQ(c.out, out);
    }
}

TEST(OptionsFontNames, TheSizeTextIsANumberOrTheDefault)
{
    struct Case {
        const char *text;
        int size;
    };
    // A size of 0 means the default. It stands for text that is no number, for the empty text, and
    // for digits too long to fit, such as 99999999999.
    for (const Case &c : {Case{"9", 9}, Case{"0", 0}, Case{"abc", 0}, Case{"99999999999", 0},
                          Case{"(Default)", 0}, Case{"", 0}, Case{"13", 13}})
        EXPECT_EQ(c.size, _options_font_size_from_text(c.text)) << c.text;
}

TEST_F(OptionsPages, FontsListThePrefixFamiliesAndReadBackTheSize)
{
    // Stored in lower case, to show that the page finds the family whatever the case and selects
    // it in the installed spelling.
    config_result_list_font->name = utf8_realloc_copy(config_result_list_font->name, "liberation sans");
    config_result_list_font->size = 13;
    std::vector<std::string> families;
    std::string selected, size;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            HWND page = options_page(7);
            int count = (int)SendDlgItemMessageW(page, 1142, CB_GETCOUNT, 0, 0);
            for (int i = 0; i < count; i++) families.push_back(combo_item(page, 1142, i));
            selected = combo_item(page, 1142, DialogDriver::combo_selection(page, 1142));
            size = DialogDriver::text(page, 1143);
        })
        .cancel();
    open(7, driver);
    ASSERT_FALSE(families.empty());
    EXPECT_EQ("(Default)", families[0]);
    // The first entry is "(Default)", which stands ahead of the sorted families and is left out of
    // the order check.
    std::vector<std::string> sorted(families.begin() + 1, families.end());
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    // Looking at neighbours is enough to find a repeated name, since the order was checked just
    // before.
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));
    EXPECT_NE(sorted.end(), std::find(sorted.begin(), sorted.end(), "Liberation Sans"));
    EXPECT_EQ("Liberation Sans", selected);
    EXPECT_EQ("13", size);

    // Typed sizes: a text that is no number above 0, or too long for one, is the default.
    struct Case {
        const char *text;
        int32_t stored;
    };
    for (const Case &c : {Case{"9", 9}, Case{"0", 0}, Case{"abc", 0}, Case{"99999999999", 0}}) {
        // Set back to 13 before each case, so that a stored 0 is a real change and the fonts flag
        // has a reason to be raised.
        config_result_list_font->size = 13;
        int fonts = -1;
        DialogDriver typed;
        typed.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                SetDlgItemTextW(options_page(7), 1143, to_wide(c.text).c_str());
                apply();
                fonts = _options_apply_last_run()->fonts;
            })
            .cancel();
        open(7, typed);
        EXPECT_EQ(c.stored, config_result_list_font->size) << c.text;
        EXPECT_EQ(1, fonts) << c.text;
    }
}

namespace {

// The pixels of a bitmap, top-down, 32 bits each.
std::vector<uint32_t> bitmap_pixels(HBITMAP bitmap, int *width, int *height)
{
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    *width = info.bmWidth;
    *height = info.bmHeight;
    BITMAPINFO header = {};
    header.bmiHeader.biSize = sizeof(header.bmiHeader);
    header.bmiHeader.biWidth = info.bmWidth;
    // A negative height asks for the rows from the top down, so pixel 0 is the top left corner; a
    // positive one would give them upside down.
    header.bmiHeader.biHeight = -info.bmHeight;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    // At 32 bits a pixel each row is already a multiple of four bytes, so the rows follow each
    // other without padding and width times height is the exact size.
    std::vector<uint32_t> pixels((size_t)info.bmWidth * (size_t)info.bmHeight);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, (UINT)info.bmHeight, pixels.data(), &header, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return pixels;
}

uint32_t rgb_pixel(COLORREF c)
{
    // A COLORREF holds red in its lowest byte, a 32-bit bitmap pixel holds blue there. RGB(0x12,
    // 0x34, 0x56) is 0x563412 as a COLORREF and becomes 0x123456 here.
    return ((uint32_t)GetRValue(c) << 16) | ((uint32_t)GetGValue(c) << 8) | GetBValue(c);
}

}  // namespace

TEST_F(OptionsPages, ColorsCustomChoiceSwatchAndRestore)
{
    constexpr int slot = 4;
    CommonDialogRecorder dialogs;
    // One chosen colour and one cancelled dialog, for the two clicks on the swatch button in that
    // order.
    dialogs.choose_color(RGB(0x12, 0x34, 0x56)).cancel();
    uint32_t made_explicit = 0, chosen = 0, after_cancel = 0, after_restore_custom = 0;
    COLORREF effective = 0;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_list(1144, slot)
        .run([&](HWND) { effective = config_color_get_foreground(current_options()->color_copy, slot); })
        .click(1147)
        .run([&](HWND) { made_explicit = current_options()->color_copy[slot].foreground; })
        .click(1148)
        .run([&](HWND) {
            chosen = current_options()->color_copy[slot].foreground;
            // BM_GETIMAGE returns the button's own bitmap without giving it away, so it is read
            // here and not deleted.
            HBITMAP swatch = (HBITMAP)SendMessageW(DialogDriver::find(options_page(7), 1148), BM_GETIMAGE,
                                                   IMAGE_BITMAP, 0);
            pixels = bitmap_pixels(swatch, &width, &height);
        })
        .click(1148)
        .run([&](HWND) { after_cancel = current_options()->color_copy[slot].foreground; })
        .click(1156)
        .click(1147)
        .run([&](HWND) { after_restore_custom = current_options()->color_copy[slot].foreground; })
        .run([](HWND) { apply(); })
        .cancel();
    open(7, driver);
    // The click on 1147 turns the effective colour into a stored one, and a stored colour carries
    // 0xFF in its top byte.
    EXPECT_EQ(0xFF000000u | rgb_pixel(effective), made_explicit);
    EXPECT_EQ(0xFF123456u, chosen);
    // The swatch needs an inside for the checks that follow: its first and last pixels belong to
    // the black border, and the middle one shows the chosen colour.
    ASSERT_GT(width, 2);
    ASSERT_GT(height, 2);
    EXPECT_EQ(0u, pixels[0] & 0xFFFFFF);
    EXPECT_EQ(0u, pixels[(size_t)width * (size_t)height - 1] & 0xFFFFFF);
    EXPECT_EQ(0x123456u, pixels[(size_t)(height / 2) * (size_t)width + (size_t)(width / 2)] & 0xFFFFFF);
    EXPECT_EQ(0xFF123456u, after_cancel);
    // Restoring the slot's default does not forget the colour chosen before: going back to a
    // custom colour brings 0x123456 again, and this is what the apply stores.
    EXPECT_EQ(0xFF123456u, after_restore_custom);
    EXPECT_EQ(0xFF123456u, config_color_table[slot].foreground);
    EXPECT_EQ(1, _options_apply_last_run()->redraw);
}

TEST_F(OptionsPages, ColorsBoldTogglesAgainstTheEffectiveBold)
{
    constexpr int slot = 4;
    int bold_before = -1;
    uint8_t flags = 0;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_list(1144, slot)
        .run([&](HWND) { bold_before = config_color_get_bold(current_options()->color_copy, slot); })
        .click(1154)
        .run([&](HWND) { flags = current_options()->color_copy[slot].flags; })
        .run([](HWND) { apply(); })
        .cancel();
    open(7, driver);
    EXPECT_EQ(0, flags & 1);
    // The click clears bit 1 of the flags and writes the opposite of the effective bold into bit
    // 2. So a slot that was drawn bold ends with 0 there, and one that was not ends with 2.
    EXPECT_EQ(bold_before ? 0 : 2, flags & 2);
    EXPECT_EQ(flags, config_color_table[slot].flags);
    // Bold changes the font itself, so this apply has to raise the fonts flag, where the colour
    // test above looks for a redraw.
    EXPECT_EQ(1, _options_apply_last_run()->fonts);
}

TEST_F(OptionsPages, ColorsSampleIsDrawnInTheSlotsColours)
{
    constexpr int slot = 4;
    config_color_table[slot].foreground = 0xFF102030;
    config_color_table[slot].background = 0xFFF0E0D0;
    constexpr int width = 200, height = 32;
    std::vector<uint32_t> pixels;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_list(1144, slot)
        .run([&](HWND) {
            BITMAPINFO header = {};
            header.bmiHeader.biSize = sizeof(header.bmiHeader);
            header.bmiHeader.biWidth = width;
            header.bmiHeader.biHeight = -height;
            header.bmiHeader.biPlanes = 1;
            header.bmiHeader.biBitCount = 32;
            void *bits = nullptr;
            // A DIB section lets the test read the drawn pixels straight from memory through bits,
            // without a copy through GetDIBits.
            HBITMAP dib = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
            HDC dc = CreateCompatibleDC(nullptr);
            HGDIOBJ old = SelectObject(dc, dib);
            // The page is asked to draw its sample into the test's own bitmap: the message is the
            // one an owner-drawn static control sends, but with this device context and rectangle.
            DRAWITEMSTRUCT item = {};
            item.CtlType = ODT_STATIC;
            item.CtlID = 1155;
            item.hwndItem = DialogDriver::find(options_page(7), 1155);
            item.hDC = dc;
            item.rcItem = {0, 0, width, height};
            SendMessageW(options_page(7), WM_DRAWITEM, 1155, (LPARAM)&item);
            // GDI may hold drawing calls back in a batch, so they have to be flushed before the
            // bitmap's memory is read directly.
            GdiFlush();
            const uint32_t *p = (const uint32_t *)bits;
            // Copied now, because bits points into the bitmap, which is deleted a few lines below.
            pixels.assign(p, p + width * height);
            // A bitmap cannot be deleted while it is selected into a device context, so the former
            // one goes back in first.
            SelectObject(dc, old);
            DeleteDC(dc);
            DeleteObject(dib);
        })
        .cancel();
    open(7, driver);
    ASSERT_EQ((size_t)(width * height), pixels.size());
    EXPECT_EQ(0xF0E0D0u, pixels[0] & 0xFFFFFF);
    // Smoothed glyph edges may blend both colours, so the test asks for at least one pixel in the
    // exact text colour rather than for a count.
    EXPECT_NE(0, std::count_if(pixels.begin(), pixels.end(),
                               [](uint32_t p) { return (p & 0xFFFFFF) == 0x102030u; }));
}

TEST_F(OptionsPages, ColorsSwatchesDoNotLeakGdiObjects)
{
    CommonDialogRecorder dialogs;
    // One answer for each of the 20 clicks, and each colour differs from the one before, so each
    // click changes the swatch.
    for (int i = 0; i < 20; i++) dialogs.choose_color(RGB(i, 2 * i, 3 * i));
    // Counted before the dialog is opened and compared after it has closed, so the replaced
    // swatches as well as the last ones must have been released.
    DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE));
    for (int i = 0; i < 20; i++) driver.click(1148);
    driver.cancel();
    open(7, driver);
    EXPECT_EQ(before, GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));
}

// ---------------------------------------------------------------------------------------------
// Page 8 "Keyboard"

namespace {

UINT WINAPI answer_processkey(HWND)
{
    // 229 is VK_PROCESSKEY, the code Windows gives a key that the input method is handling.
    // Getting it back as the answer means that the real key is still unknown.
    return 229;
}

UINT WINAPI answer_k(HWND)
{
    return 'K';
}

}  // namespace

TEST_F(OptionsPages, KeyboardCapturesHotkeysFromKeyMessages)
{
    struct Case {
        const char *name;
        std::vector<int> held;
        int field;
        int key;
        int consumed;
        // The modifiers are bits: Ctrl is 1, Alt is 2 and Shift is 4, so Ctrl+Shift gives 5.
        int modifiers, captured;  // the field's working hotkey afterwards
        bool apply;               // Apply enabled afterwards
    };
    // A global hotkey takes its key from every program: only Ctrl, Alt or Win combinations and the
    // function keys are taken; any other key is swallowed and changes nothing.
    const Case cases[] = {
        {"ctrl shift f", {VK_CONTROL, VK_SHIFT}, 1164, 'F', 1, 5, 'F', true},
        {"ctrl h", {VK_CONTROL}, 1164, 'H', 1, 1, 'H', true},
        {"alt c", {VK_MENU}, 1165, 'C', 1, 2, 'C', true},
        {"f8 alone", {}, 1166, VK_F8, 1, 0, VK_F8, true},
        {"h alone", {}, 1164, 'H', 1, 0, 0, false},
        {"shift h", {VK_SHIFT}, 1164, 'H', 1, 0, 0, false},
        {"shift backspace", {VK_SHIFT}, 1164, VK_BACK, 1, 0, 0, false},
        {"backspace alone clears", {}, 1164, VK_BACK, 1, 0, 0, true},
        {"ctrl backspace", {VK_CONTROL}, 1164, VK_BACK, 1, 1, VK_BACK, true},
        {"enter alone", {}, 1164, VK_RETURN, 0, 0, 0, false},
        {"ctrl enter", {VK_CONTROL}, 1164, VK_RETURN, 1, 1, VK_RETURN, true},
        {"tab", {}, 1164, VK_TAB, 0, 0, 0, false},
        {"shift alone", {VK_SHIFT}, 1164, VK_SHIFT, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        // With all three hotkeys cleared the fields open empty, so a key that is refused leaves 0
        // for both parts of the value.
        new_window_key = show_window_key = toggle_window_key = 0;
        int consumed = -1;
        options_hotkey_value value = {9, 9};
        std::string text;
        bool apply = false;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                // The faked keys are held inside this step alone, so opening and closing the
                // dialog do not see Ctrl or Alt as pressed.
                ScopedKeyboardState keys(c.held);
                consumed = press(DialogDriver::find(options_page(8), c.field), c.key);
                // The three hotkey fields have consecutive ids, so 1164 is value 0 and 1166 is
                // value 2.
                value = current_options()->hotkey_values[c.field - 1164];
                text = DialogDriver::text(options_page(8), c.field);
                apply = apply_enabled();
            })
            .cancel();
        open(8, driver);
        EXPECT_EQ(c.consumed, consumed) << c.name;
        EXPECT_EQ(c.modifiers, value.modifiers) << c.name;
        EXPECT_EQ(c.captured, value.key) << c.name;
        EXPECT_EQ(c.apply, apply) << c.name;
        if (c.captured) {
            utf8_buf expected;
            utf8_buf_init(&expected);
            key_get_shortcut_text(&expected, 0, (uint8_t)c.modifiers, (uint8_t)c.captured);
            EXPECT_EQ(expected.buf, text) << c.name;
            utf8_buf_kill(&expected);
        } else {
            EXPECT_EQ("", text) << c.name;
        }
    }
}

TEST_F(OptionsPages, KeyboardOneCombinationServesOneHotkeyAndApplyRegistersIt)
{
    scoped_hidden_window hidden(nullptr);
    options_hotkey_value first = {9, 9}, second = {9, 9};
    std::string first_text = "x";
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            // The second field takes the combination away from the first, which is read as empty.
            // The last key press takes it back, so what Apply stores belongs to the first hotkey.
            ScopedKeyboardState keys({VK_CONTROL, VK_SHIFT});
            press(DialogDriver::find(options_page(8), 1164), 'F');
            press(DialogDriver::find(options_page(8), 1165), 'F');
            first = current_options()->hotkey_values[0];
            second = current_options()->hotkey_values[1];
            first_text = DialogDriver::text(options_page(8), 1164);
            press(DialogDriver::find(options_page(8), 1164), 'F');
        })
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(8, driver);
    EXPECT_EQ(0, first.key);
    EXPECT_EQ("", first_text);
    EXPECT_EQ(5, second.modifiers);
    EXPECT_EQ('F', second.key);
    // The stored form has the modifiers in the high byte and the key in the low one: 5 shifted by
    // 8 is 0x500, plus 0x46 for F.
    EXPECT_EQ(0x546, new_window_key);
    EXPECT_EQ(0, show_window_key);
    HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Windows grants a combination to one registration at a time, so a refusal with error 1409,
    // already registered, proves that the apply really registered the hotkey.
    EXPECT_FALSE(RegisterHotKey(probe, 1, MOD_CONTROL | MOD_SHIFT, 'F'));
    EXPECT_EQ(1409u, GetLastError());
    DestroyWindow(probe);
    // Clears the setting and registers again, so that Ctrl+Shift+F does not stay taken after this
    // test.
    new_window_key = 0;
    app_register_hotkeys();
}

TEST_F(OptionsPages, KeyboardAnUnresolvedInputMethodKeyIsNotCaptured)
{
    struct Case {
        UINT(WINAPI *answer)(HWND);
        int consumed;
        int key;
    };
    for (const Case &c : {Case{answer_processkey, 0, 0}, Case{answer_k, 1, 'K'}}) {
        // Replaces the question to the input method: in the first case the key stays unresolved
        // and must be left alone, in the second it turns out to be K and is captured as such.
        EntryOverride<UINT(WINAPI *)(HWND)> ime(os_ImmGetVirtualKey, c.answer);
        int in_hotkey = -1, in_shortcut = -1;
        options_hotkey_value hotkey = {9, 9};
        uint8_t shortcut_key = 9;
        DialogDriver driver;
        driver.in(ui_text(OPTIONS_TITLE))
            .run([&](HWND) {
                // With Ctrl held: a global hotkey needs it (or Alt, Win, a function key).
                ScopedKeyboardState keys({VK_CONTROL});
                in_hotkey = press(DialogDriver::find(options_page(8), 1164), 229);
                hotkey = current_options()->hotkey_values[0];
            })
            .click(1160)
            .in("Add Keyboard Shortcut")
            .run([&](HWND dialog) {
                // No key is held here: a shortcut inside the program may be a single key, unlike
                // the global hotkey tested in the step before.
                ScopedKeyboardState keys({});
                in_shortcut = press(DialogDriver::find(dialog, 1170), 229);
                // Read within the step, while the Add dialog is open and is therefore the current
                // one.
                shortcut_key = _options_shortcut_dialog_current->key;
            })
            .cancel()
            .in(ui_text(OPTIONS_TITLE))
            .cancel();
        open(8, driver);
        EXPECT_EQ(c.consumed, in_hotkey);
        EXPECT_EQ(c.consumed, in_shortcut);
        EXPECT_EQ(c.key, hotkey.key);
        EXPECT_EQ(c.key, shortcut_key);
    }
}

TEST_F(OptionsPages, KeyboardFilterListsCommandsWithEveryWord)
{
    struct Case {
        const char *filter;
        size_t count;
        bool buttons;
    };
    for (const Case &c :
         {Case{"tog col", 12, true}, Case{"", COMMAND_TABLE_COUNT, true}, Case{"zzz", 0, false}}) {
        std::vector<std::string> commands;
        std::vector<bool> enabled;
        DialogDriver driver;
        // The x goes in first so that the empty filter is also a change of the text; without it
        // that case would set what the edit already holds.
        driver.in(ui_text(OPTIONS_TITLE))
            .set_text(1167, "x")
            .set_text(1167, c.filter)
            .run([&](HWND) {
                commands = list_items(options_page(8), 1157);
                for (int id : {1159, 1160}) enabled.push_back(DialogDriver::enabled(options_page(8), id));
            })
            .cancel();
        open(8, driver);
        EXPECT_EQ(c.count, commands.size()) << c.filter;
        for (const std::string &label : commands) {
            // The label check is meant for the "tog col" case, recognised by its count of 12; the
            // other cases pass here without a look at the text.
            EXPECT_TRUE(c.count != 12 || label.find("Result List | Toggle ") == 0) << label;
        }
        EXPECT_EQ((std::vector<bool>{c.buttons, c.buttons}), enabled) << c.filter;
    }
}

TEST_F(OptionsPages, KeyboardAddRemovesOnlySameScopeHoldersOfTheKey)
{
    // Ctrl+F9 held by a global command and by a result-list command; added to another result-list
    // command.
    config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    int global_row = 0, list_row = -1, target_row = -1;
    for (int row = 0; row < COMMAND_TABLE_COUNT; row++) {
        // Context 2 marks the commands of the result list. The first such row becomes the present
        // holder of the key and the second the one it is added to.
        if (command_table[row].context != 2) continue;
        if (list_row < 0)
            list_row = row;
        else if (target_row < 0)
            target_row = row;
    }
    ASSERT_EQ(0, command_table[global_row].context);
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, command_table[global_row].id,
                           0x01, VK_F9);
    // The 0x20 next to the Ctrl bit puts the binding in the result list's scope; the global one
    // above has the Ctrl bit alone.
    config_key_binding_add(&config_key_binding_head, &config_key_binding_tail, command_table[list_row].id,
                           0x21, VK_F9);
    std::vector<std::string> conflicts;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_list(1157, target_row)
        .click(1160)
        .in("Add Keyboard Shortcut")
        .run([&](HWND dialog) {
            ScopedKeyboardState keys({VK_CONTROL});
            press(DialogDriver::find(dialog, 1170), VK_F9);
            conflicts = list_items(dialog, 1169);
        })
        .ok()
        .in(ui_text(OPTIONS_TITLE))
        .run([](HWND) {
            // Posted: the shortcut dialog's loop ends only after this pass of the driver.
            PostMessageW(current_options()->window, WM_COMMAND, OPTIONS_ID_APPLY, 0);
            PostMessageW(current_options()->window, WM_COMMAND, IDCANCEL, 0);
        });
    open(8, driver);
    std::string shown;
    for (const std::string &c : conflicts) shown += c + "; ";
    // The dialog lists both holders of Ctrl+F9, although adding the shortcut takes it away from
    // just one of them.
    EXPECT_EQ(2u, conflicts.size()) << shown;
    std::vector<int> holders;
    for (config_key_binding *b = config_key_binding_head; b; b = b->next)
        if (b->key == VK_F9) holders.push_back(command_table_find(b->command));
    // The holder in the same scope has lost the key, the global one keeps it, and the new binding
    // comes last in the list.
    EXPECT_EQ((std::vector<int>{global_row, target_row}), holders);
    // Puts the default bindings back, as the list is global and was emptied at the start of this
    // test.
    config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
}

TEST_F(OptionsPages, KeyboardEditThroughF2AndDoubleClickAndDeleteRemoves)
{
    config_key_binding_list_reset(&config_key_binding_head, &config_key_binding_tail);
    config_key_binding *first = config_key_binding_head;
    ASSERT_NE(nullptr, first);
    int row = command_table_find(first->command);
    // The command may have several shortcuts, so its bindings are counted first; the delete step
    // then has to leave exactly one less.
    size_t bindings = 0;
    for (config_key_binding *b = config_key_binding_head; b; b = b->next)
        bindings += b->command == first->command;
    // Each caption is filled by a step that runs only in a dialog of that title, so an empty one
    // means that the edit dialog did not open that way.
    std::string f2_caption, dblclk_caption;
    size_t after_delete = 9;
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .select_list(1157, row)
        .run([&](HWND) {
            ScopedKeyboardState keys({});
            press(DialogDriver::find(options_page(8), 1159), VK_F2);
        })
        .in("Edit Keyboard Shortcut")
        .run([&](HWND) { f2_caption = "Edit Keyboard Shortcut"; })
        .cancel()
        .in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            // Posted, so that the first shortcut dialog's loop has ended before the second opens.
            PostMessageW(options_page(8), WM_COMMAND, MAKEWPARAM(1159, LBN_DBLCLK),
                         (LPARAM)DialogDriver::find(options_page(8), 1159));
        })
        .in("Edit Keyboard Shortcut")
        .run([&](HWND) { dblclk_caption = "Edit Keyboard Shortcut"; })
        .cancel()
        .in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            ScopedKeyboardState keys({});
            EXPECT_EQ(1, press(DialogDriver::find(options_page(8), 1159), VK_DELETE));
            after_delete = list_items(options_page(8), 1159).size();
        })
        .cancel();
    open(8, driver);
    EXPECT_EQ("Edit Keyboard Shortcut", f2_caption);
    EXPECT_EQ("Edit Keyboard Shortcut", dblclk_caption);
    EXPECT_EQ(bindings - 1, after_delete);
    // The same node still heads the list: the page deleted from its own copy, and closing with
    // Cancel never reached the global one.
    EXPECT_EQ(first, config_key_binding_head) << "Cancel leaves the global list";
}

TEST_F(OptionsPages, KeyboardRestoreDefaultsAndApplyWriteTheList)
{
    // An empty list and a set hotkey give Restore Defaults something to change in both places.
    config_key_binding_list_free(&config_key_binding_head, &config_key_binding_tail);
    new_window_key = 0x546;
    int count = 0;
    std::string hotkey = "x", filter_text = "x";
    DialogDriver driver;
    // The filter is set to a text that matches no command, so the restore also has to clear it for
    // the list to be complete again.
    driver.in(ui_text(OPTIONS_TITLE))
        .set_text(1167, "zzz")
        .click(1163)
        .run([&](HWND) {
            // Counts the dialog's working copy before Apply; the global list is counted after the
            // dialog has closed.
            for (config_key_binding *b = current_options()->key_binding_first; b; b = b->next) count++;
            hotkey = DialogDriver::text(options_page(8), 1164);
            filter_text = DialogDriver::text(options_page(8), 1167);
        })
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(8, driver);
    EXPECT_EQ(CONFIG_DEFAULT_KEY_BINDING_COUNT, count);
    EXPECT_EQ("", hotkey);
    EXPECT_EQ("", filter_text);
    EXPECT_EQ(0, new_window_key);
    int written = 0;
    for (config_key_binding *b = config_key_binding_head; b; b = b->next) written++;
    EXPECT_EQ(CONFIG_DEFAULT_KEY_BINDING_COUNT, written);
    EXPECT_NE(std::string::npos, ini().find("new_window_key=0\r\n"));
}

// ---------------------------------------------------------------------------------------------
// Real key presses through the message hook, and the hotkey suspension while a field has the focus

namespace {

// The program's message hook stands in the modal loops, as at start-up.
class OptionsKeyboardDesktopIsolated : public OptionsPages {
protected:
    ProgramMessageHook hook_;
};

// Real keys arrive as messages: runs them through the dialog loop's own steps (the message hook
// first) until `done` holds after a message, or a generous while has passed. WM_HOTKEY messages are
// counted, not dispatched.
void pump_keys(HWND dialog, const std::function<bool(const MSG &)> &done, int *hotkeys)
{
    DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps around. After ten seconds the
    // loop gives up without an error, and the caller's expectations then show what did not arrive.
    for (bool finished = false; !finished && GetTickCount() - start < 10000;) {
        // The wait lasts at most 100 milliseconds, so the deadline is also checked when no message
        // comes at all.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        // The queue is emptied on each pass, so messages behind the one that satisfied done are
        // still handled before the loop ends.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // With a dialog, the message filter hook gets the message first, then the dialog's own
            // key handling, and it is dispatched when neither took it. Without a dialog it goes
            // straight to translation and dispatch.
            if (msg.message == WM_HOTKEY) {
                (*hotkeys)++;
            } else if (!dialog ||
                       (!CallMsgFilterW(&msg, MSGF_DIALOGBOX) && !IsDialogMessageW(dialog, &msg))) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Asked once for each message and after it was handled, so done can look at its
            // effects and can also count messages.
            if (done(msg)) finished = true;
        }
    }
}

}  // namespace

TEST_F(OptionsKeyboardDesktopIsolated, RealKeysAreCapturedAndHotkeysWaitWhileAFieldHasTheFocus)
{
    scoped_hidden_window hidden(nullptr);
    int focused = -1, left = -1;
    bool sent = false;
    options_hotkey_value captured = {};
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            // The input is real, so Ctrl, Shift and F arrive as messages of their own; the pump
            // runs until the field holds a key.
            HWND field = DialogDriver::find(options_page(8), 1164);
            sent = InputScript().key('F', InputScript::CTRL | InputScript::SHIFT).send(field);
            int hotkeys = 0;
            pump_keys(
                current_options()->window,
                [](const MSG &) { return current_options()->hotkey_values[0].key != 0; }, &hotkeys);
        })
        .run([&](HWND) {
            captured = current_options()->hotkey_values[0];
            focused = _app_hotkey_suspend_count;
            SetFocus(DialogDriver::find(options_page(8), 1167));
            left = _app_hotkey_suspend_count;
            // The focus goes back into the field on purpose: the dialog is then closed from there,
            // and closing has to undo the suspension as leaving the field does.
            SetFocus(DialogDriver::find(options_page(8), 1164));
        })
        .cancel();
    open(8, driver);
    EXPECT_TRUE(sent);
    EXPECT_EQ(5, captured.modifiers);
    EXPECT_EQ('F', captured.key);
    EXPECT_EQ(1, focused);
    EXPECT_EQ(0, left);
    EXPECT_EQ(0, _app_hotkey_suspend_count) << "closing with the focus in a field resumes";
}

// The stray keys that follow the combination meant (a plain h, Shift+H) leave it in the field; after
// Apply, a plain h typed into an edit is typed there and taken by no hotkey.
TEST_F(OptionsKeyboardDesktopIsolated, StrayKeysAfterAHotkeyLeaveItAndTypingStillReachesAnEdit)
{
    scoped_hidden_window hidden(nullptr);
    int hotkeys = 0;
    bool sent = false;
    options_hotkey_value captured = {};
    DialogDriver driver;
    driver.in(ui_text(OPTIONS_TITLE))
        .run([&](HWND) {
            HWND field = DialogDriver::find(options_page(8), 1164);
            sent =
                InputScript().key('H', InputScript::CTRL).key('H').key('H', InputScript::SHIFT).send(field);
            // Counts the releases of H, one for each of the three presses; releases of Ctrl and
            // Shift do not match. Waiting for the third makes sure that both stray keys have been
            // handled before the value is read.
            int ups = 0;
            pump_keys(
                current_options()->window,
                [&](const MSG &msg) { return msg.message == WM_KEYUP && msg.wParam == 'H' && ++ups == 3; },
                &hotkeys);
            captured = current_options()->hotkey_values[0];
        })
        .click(OPTIONS_ID_APPLY)
        .cancel();
    open(8, driver);
    EXPECT_TRUE(sent);
    EXPECT_EQ(1, captured.modifiers);
    EXPECT_EQ('H', captured.key);
    // Ctrl is 1, so the stored value is 0x100 plus 0x48 for H, which is 0x148.
    EXPECT_EQ((1 << 8) | 'H', new_window_key);

    // The dialog has closed and Ctrl+H is now a registered hotkey. A window of the test's own with
    // a plain edit stands for any other place where one types.
    HWND top = CreateWindowExW(0, L"STATIC", L"typing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 100,
                               nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 24, top, nullptr, nullptr,
                                nullptr);
    EXPECT_TRUE(InputScript().type("h").send(edit));
    // No dialog is given, so messages go through plain translation, which turns the key press into
    // the character. That character is handled before the release of H ends the loop.
    pump_keys(
        nullptr, [](const MSG &msg) { return msg.message == WM_KEYUP && msg.wParam == 'H'; }, &hotkeys);
    wchar_t text[16] = {};
    GetWindowTextW(edit, text, 16);
    EXPECT_EQ(std::wstring(L"h"), text);
    // The count runs over both pumps, so neither the stray keys in the dialog nor the plain h in
    // the edit may have set off a hotkey.
    EXPECT_EQ(0, hotkeys);
    DestroyWindow(top);
    // Gives Ctrl+H back, since the registration would otherwise last beyond this test.
    new_window_key = 0;
    app_register_hotkeys();
}

}  // namespace options_pages_test
