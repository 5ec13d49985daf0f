/*
 * Checks the items the program registers with the Windows shell: shortcuts, context menu verbs, a
 * file association, a URL protocol and a startup entry. Each has an install, a remove and a check
 * function, and check answers 0 for absent, 1 for as expected and 2 for present but different. The
 * expected commands are built from the path of this executable and the arguments of the current
 * instance, which the fixture sets through globals. Names of shortcuts and verbs follow the
 * current strings, so tests that change a string reset it before relying on the English names.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "services/cmdline.h"
#include "services/integration.h"
#include "services/lng_internal.h"
#include "services/main_startup.h"
#include "base/paths_internal.h"
#include "os/os_file.h"
#include "os/os_registry.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "support/harness.h"
#include "support/test_buf.h"
#include "support/integration_reset.h"

namespace integration_test {

namespace {

using step = void (*)();
using check = int (*)();

std::string special_folder(int csidl)
{
    TestBuf out;
    // A function that returns a value cannot use ASSERT, so a failure is recorded here and the
    // caller goes on with whatever the buffer holds.
    EXPECT_TRUE(os_shell_get_special_folder(&out.b, csidl)) << csidl;
    return out.str();
}

std::string reg_text(HKEY root, const char *key, const char *name)
{
    TestBuf out;
    // The marker keeps a missing value apart from an empty one, which the "URL Protocol" value is
    // expected to be. A null name reads the default value of the key.
    if (!os_reg_get_string(root, key, name, &out.b)) return "<missing>";
    return out.str();
}

std::vector<std::string> folder_names(const std::string &folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(to_wide(folder + "\\*").c_str(), &data);
    // A folder that does not exist gives an empty list, not a failure.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = to_utf8(data.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // The order in which the file system lists entries is not fixed, so sort before comparing.
    std::sort(names.begin(), names.end());
    return names;
}

// Writable arrays, because instance_name is a char * and a string literal does not convert to
// that.
char work_name[] = "work";
char config_path[] = "C:\\settings\\my.ini";

// The program is this test executable; its folder (where "Uninstall.exe" is looked for) is a temp
// folder. Every case runs as instance "work" with a -config file, so each command line carries both
// instance arguments.
class ShellIntegration : public testing::Test {
protected:
    void SetUp() override
    {
        // Shortcuts are written through COM, as on the program's UI thread.
        com_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // No test finds an uninstaller in this folder until it writes one itself.
        _paths_override_folders(exe_dir_.path().c_str(), nullptr, nullptr);
        saved_instance_ = instance_name;
        saved_options_ = main_startup_options;
        options_ = {};
        options_.config = config_path;
        // The global now points into the fixture, so TearDown has to put the old pointer back
        // before the fixture is destroyed.
        main_startup_options = &options_;
        instance_name = work_name;
        TestBuf program;
        os_get_module_file_name(&program.b, nullptr);
        program_ = program.str();
        // Items left by a run that ended early would make the first check of a test differ from 0.
        remove_all_integration();
    }
    void TearDown() override
    {
        // Removal runs twice because item names follow the strings: first under those the test
        // left set, then under the reset ones.
        remove_all_integration();
        _lng_test_reset();
        remove_all_integration();
        instance_name = saved_instance_;
        main_startup_options = saved_options_;
        _paths_override_folders(nullptr, nullptr, nullptr);
        // Only a successful CoInitializeEx may be balanced. com_ starts as E_FAIL, so a SetUp that
        // never reached the call is covered too.
        if (SUCCEEDED(com_)) CoUninitialize();
    }

    std::string uninstaller() const { return exe_dir_.file("Uninstall.exe"); }
    // The tail of each registered command, starting with its own space: -instance "work" -config
    // "C:\settings\my.ini".
    std::string arguments() const
    {
        return std::string(" -instance \"work\" -config \"") + config_path + "\"";
    }

    HRESULT com_ = E_FAIL;
    TempDir exe_dir_;
    std::string program_;
    // Besides being restored at the end, these two let RegistryCommandsCarryTheInstanceArguments
    // act as a different instance.
    char *saved_instance_ = nullptr;
    cmdline_options *saved_options_ = nullptr;
    cmdline_options options_;
};

// Takes each item through the same states: 0 before the install, 1 after it, 2 once tampered with,
// and 0 again after the remove.
TEST_F(ShellIntegration, EachItemGoesThroughInstallTamperAndRemove)
{
    // With an uninstaller present the start menu gets a second shortcut, which the first two cases
    // delete as their tampering.
    ASSERT_TRUE(write_file(uninstaller(), "MZ"));
    std::string start_menu = special_folder(CSIDL_PROGRAMS) + "\\Corvenlake";
    std::string all_start_menu = special_folder(CSIDL_COMMON_PROGRAMS) + "\\Corvenlake";
    std::string quick_launch = special_folder(CSIDL_APPDATA) + "\\Microsoft\\Internet Explorer\\Quick Launch";
    struct Case {
        const char *what;
        step install;
        step remove;
        check check_item;
        // A std::function because some of the lambdas capture the folder paths. An ASSERT that
        // fails inside one leaves only the lambda, and the loop goes on.
        std::function<void()> tamper;
        std::string leftover;  // a file the remove leaves alone, deleted by the test
    };
    const Case cases[] = {
        {"start menu", integration_install_start_menu_shortcuts, integration_remove_start_menu_shortcuts,
         integration_check_start_menu_shortcuts,
         [&] { ASSERT_TRUE(DeleteFileW(to_wide(start_menu + "\\Uninstall Corvenlake.lnk").c_str())); }, ""},
        {"all users start menu", integration_install_all_users_start_menu_shortcuts,
         integration_remove_all_users_start_menu_shortcuts, integration_check_all_users_start_menu_shortcuts,
         [&] { ASSERT_TRUE(DeleteFileW(to_wide(all_start_menu + "\\Uninstall Corvenlake.lnk").c_str())); },
         ""},
        {"quick launch", integration_install_quick_launch_shortcut, integration_remove_quick_launch_shortcut,
         integration_check_quick_launch_shortcut,
         [&] {
             // The shortcut is renamed, not deleted. The check still reports 2 for the renamed
             // file, but the remove does not touch it, which is why it is named as the leftover.
             ASSERT_TRUE(MoveFileW(to_wide(quick_launch + "\\Search Corvenlake.lnk").c_str(),
                                   to_wide(quick_launch + "\\Corvenlake.lnk").c_str()));
         },
         quick_launch + "\\Corvenlake.lnk"},
        // Shortcuts of an older English installation: the name of string 97 changed since.
        {"desktop", integration_install_desktop_shortcut, integration_remove_desktop_shortcut,
         integration_check_desktop_shortcut, [] { _lng_test_set_string(97, "Corvenlake suchen"); }, ""},
        {"all users desktop", integration_install_all_users_desktop_shortcut,
         integration_remove_all_users_desktop_shortcut, integration_check_all_users_desktop_shortcut,
         [] { _lng_test_set_string(97, "Corvenlake suchen"); }, ""},
        {"folder context menu", integration_install_folder_context_menu,
         integration_remove_folder_context_menu, integration_check_folder_context_menu,
         [] {
             // Only the command for the folder background changes. The one under Folder stays
             // correct, so a single differing half is enough for 2.
             os_reg_set_string(HKEY_CLASSES_ROOT,
                               "Directory\\Background\\shell\\Search Corvenlake...\\command", nullptr,
                               "other.exe");
         },
         ""},
        {"file-list association", integration_install_cfl_association, integration_remove_cfl_association,
         integration_check_cfl_association,
         [] { os_reg_set_string(HKEY_CLASSES_ROOT, ".cfl", "Content Type", "text/csv"); }, ""},
        {"url protocol", integration_install_url_protocol, integration_remove_url_protocol,
         integration_check_url_protocol,
         [] {
             os_reg_set_string(HKEY_CLASSES_ROOT, "CS\\shell\\open\\command", nullptr, "other.exe \"%1\"");
         },
         ""},
        {"run on system startup", integration_install_run_on_system_startup,
         integration_remove_run_on_system_startup, integration_check_run_on_system_startup,
         [] {
             os_reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                               "Corvenlake", "other.exe");
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0, c.check_item());
        c.install();
        EXPECT_EQ(1, c.check_item());
        c.tamper();
        EXPECT_EQ(2, c.check_item());
        // Runs while the tampering is still in effect. In the desktop cases string 97 has its new
        // text, so the remove has to find a shortcut that was saved under the old name.
        c.remove();
        if (!c.leftover.empty()) {
            EXPECT_TRUE(file_exists(c.leftover));
            // The leftover alone keeps the item at 2 after the remove; the 0 below needs the file
            // gone.
            EXPECT_EQ(2, c.check_item());
            EXPECT_TRUE(DeleteFileW(to_wide(c.leftover).c_str()));
        }
        EXPECT_EQ(0, c.check_item());
        // The desktop cases changed string 97; the next case has to install under the English name
        // again.
        _lng_test_reset();
    }
}

TEST_F(ShellIntegration, RegistryCommandsCarryTheInstanceArguments)
{
    integration_install_folder_context_menu();
    integration_install_cfl_association();
    integration_install_url_protocol();
    integration_install_run_on_system_startup();
    // Quoted because the path may contain spaces. The icon values below use the bare path followed
    // by an icon index.
    const std::string quoted = "\"" + program_ + "\"";
    struct Case {
        HKEY root;
        const char *key;
        const char *name;
        std::string expected;
    };
    // The background verb takes %V because no item is selected there for %1 to stand for. "URL
    // Protocol" is expected to exist with empty text, since its presence is what marks the key as
    // a protocol.
    const Case cases[] = {
        {HKEY_CLASSES_ROOT, "Folder\\shell\\Search Corvenlake...\\command", nullptr,
         quoted + " -path \"%1\"" + arguments()},
        {HKEY_CLASSES_ROOT, "Directory\\Background\\shell\\Search Corvenlake...\\command", nullptr,
         quoted + " -path \"%V\"" + arguments()},
        {HKEY_CLASSES_ROOT, "Folder\\shell\\Search Corvenlake...", "Icon", program_ + ",0"},
        {HKEY_CLASSES_ROOT, "Directory\\Background\\shell\\Search Corvenlake...", "Icon", program_ + ",0"},
        {HKEY_CLASSES_ROOT, ".cfl", nullptr, "Corvenlake.FileList"},
        {HKEY_CLASSES_ROOT, ".cfl", "Content Type", "text/plain"},
        {HKEY_CLASSES_ROOT, ".cfl", "PerceivedType", "text"},
        {HKEY_CLASSES_ROOT, "Corvenlake.FileList", nullptr, "Corvenlake File List"},
        {HKEY_CLASSES_ROOT, "Corvenlake.FileList\\DefaultIcon", nullptr, program_ + ", 1"},
        {HKEY_CLASSES_ROOT, "Corvenlake.FileList\\shell\\open\\command", nullptr,
         quoted + " \"%1\"" + arguments()},
        {HKEY_CLASSES_ROOT, "Corvenlake.FileList\\shell\\edit\\command", nullptr,
         quoted + " -edit \"%1\"" + arguments()},
        {HKEY_CLASSES_ROOT, "CS", nullptr, "URL:Corvenlake Search Protocol"},
        {HKEY_CLASSES_ROOT, "CS", "URL Protocol", ""},
        {HKEY_CLASSES_ROOT, "CS\\shell\\open\\command", nullptr, quoted + " -url \"%1\"" + arguments()},
        {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Corvenlake",
         quoted + " -startup" + arguments()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + (c.name ? c.name : "(default)"));
        EXPECT_EQ(c.expected, reg_text(c.root, c.key, c.name));
    }

    // Another instance (no name, no -config file) finds every command different.
    instance_name = saved_instance_;
    main_startup_options = saved_options_;
    EXPECT_EQ(2, integration_check_folder_context_menu());
    EXPECT_EQ(2, integration_check_cfl_association());
    EXPECT_EQ(2, integration_check_url_protocol());
    EXPECT_EQ(2, integration_check_run_on_system_startup());
    // Installing over the commands of the other instance replaces them without a remove in
    // between, and the new command ends right after "%1".
    integration_install_folder_context_menu();
    EXPECT_EQ(quoted + " -path \"%1\"",
              reg_text(HKEY_CLASSES_ROOT, "Folder\\shell\\Search Corvenlake...\\command", nullptr));
    EXPECT_EQ(1, integration_check_folder_context_menu());

    // The association points at another program: its command values differ.
    integration_install_cfl_association();
    // The file name and the arguments fit this instance; only the folder differs. The check
    // therefore has to compare the whole path.
    os_reg_set_string(HKEY_CLASSES_ROOT, "Corvenlake.FileList\\shell\\open\\command", nullptr,
                      "\"C:\\other\\Corvenlake.exe\" \"%1\"");
    EXPECT_EQ(2, integration_check_cfl_association());
}

TEST_F(ShellIntegration, StartMenuHoldsOneFolderWithItsShortcuts)
{
    std::string folder = special_folder(CSIDL_PROGRAMS) + "\\Corvenlake";
    // Without the uninstaller only the search shortcut is written, and that is complete.
    integration_install_start_menu_shortcuts();
    // The whole folder is compared, so an additional file would fail the test as well.
    EXPECT_EQ(std::vector<std::string>{"Search Corvenlake.lnk"}, folder_names(folder));
    EXPECT_EQ(1, integration_check_start_menu_shortcuts());
    // An uninstaller that appeared since is missing its shortcut.
    ASSERT_TRUE(write_file(uninstaller(), "MZ"));
    // Nothing in the start menu changed since the last check. The answer moves from 1 to 2 because
    // the check looks at whether the uninstaller exists now.
    EXPECT_EQ(2, integration_check_start_menu_shortcuts());
    // The second install in a row has to leave the same two shortcuts, without an error or
    // numbered copies.
    integration_install_start_menu_shortcuts();
    integration_install_start_menu_shortcuts();
    EXPECT_EQ((std::vector<std::string>{"Search Corvenlake.lnk", "Uninstall Corvenlake.lnk"}),
              folder_names(folder));
    EXPECT_EQ(1, integration_check_start_menu_shortcuts());
    integration_remove_start_menu_shortcuts();
    EXPECT_FALSE(file_exists(folder));
    EXPECT_EQ(0, integration_check_start_menu_shortcuts());
}

// The check looks for the verb of the current language and also accepts the English one.
TEST_F(ShellIntegration, VerbsOfTwoLanguages)
{
    const char *other = "Mit Corvenlake durchsuchen...";
    struct Case {
        const char *what;
        const char *install_verb;  // string 1522 while installing; null: the English one
        const char *check_verb;    // string 1522 while checking
        bool both;                 // install the other language's verb too
        int expected;
    };
    // With only the other verb installed, an English check finds nothing and gives 0. With only
    // the English verb installed, a check in the other language still gives 1. Adding the other
    // verb with the command "x" beside the English one gives 2.
    const Case cases[] = {
        {"installed in another language, checked in English", other, nullptr, false, 0},
        {"installed in English, checked in another language", nullptr, other, false, 1},
        {"both verbs present", nullptr, other, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round ended with string 1522 in the other language; without this a null
        // install_verb would not mean English.
        _lng_test_reset();
        if (c.install_verb) _lng_test_set_string(1522, c.install_verb);
        integration_install_folder_context_menu();
        if (c.both) {
            _lng_test_set_string(1522, other);
            std::string key = std::string("Folder\\shell\\") + other + "\\command";
            os_reg_set_string(HKEY_CLASSES_ROOT, key.c_str(), nullptr, "x");
        }
        _lng_test_reset();
        if (c.check_verb) _lng_test_set_string(1522, c.check_verb);
        EXPECT_EQ(c.expected, integration_check_folder_context_menu());
        // An English check does not see the other verb, as the first case shows, so both the
        // remove and the last check run with that language set. They have to cover the English
        // verb as well.
        _lng_test_set_string(1522, other);
        integration_remove_folder_context_menu();
        EXPECT_EQ(0, integration_check_folder_context_menu());
    }
}

}  // namespace

}  // namespace integration_test
