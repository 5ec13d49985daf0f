/*
 * Installs, removes and checks the program's ties to the Windows shell: shortcuts, folder context
 * menu, file-list association, URL protocol and automatic start. Each feature has an install, a
 * remove and a check function. An install calls its own remove first and returns nothing, so the
 * check is how a caller learns the outcome: 0 for absent, 1 for as expected, 2 for present but
 * different. Registry checks rebuild the data that the install would write and compare it, while
 * shortcut checks only look for link files by name. Commands come from _integration_command, which
 * adds the arguments for the running instance and its configuration.
 */
#include "services/integration.h"

#include <windows.h>
#include <shlobj.h>

#include "services/cmdline.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"
#include "os/os_registry.h"
#include "os/os_settings.h"
#include "os/os_shell.h"

#include <cstring>
#include <initializer_list>

namespace {

// UI strings of the shortcut names, the program's name and the verb.
constexpr int _INTEGRATION_PROGRAM_NAME = 0;
constexpr int _INTEGRATION_SEARCH_SHORTCUT = 97;
constexpr int _INTEGRATION_HELP_SHORTCUT = 426;
constexpr int _INTEGRATION_UNINSTALL_SHORTCUT = 427;
constexpr int _INTEGRATION_FILE_LIST_DESCRIPTION = 909;
// This text becomes a registry key name, so it must not contain a backslash, which would split the
// key. No default value is written to that key, and the shell then shows the key's name as the
// menu text.
constexpr int _INTEGRATION_VERB = 1522;

// Names of older installations, never localized.
constexpr const char *_INTEGRATION_FIXED_SHORTCUT = "Search Corvenlake";
constexpr const char *_INTEGRATION_FIXED_QUICK_LAUNCH = "Corvenlake";
constexpr const char *_INTEGRATION_FIXED_VERB = "Search Corvenlake...";

constexpr const char *_INTEGRATION_UNINSTALLER = "Uninstall.exe";
constexpr const char *_INTEGRATION_QUICK_LAUNCH = "Microsoft\\Internet Explorer\\Quick Launch";
// The default value of .cfl holds this name and so leads to the key with the description, icon and
// commands. _integration_cfl_rows spells the name out again in its subkeys, so a change has to be
// made there too.
constexpr const char *_INTEGRATION_PROGID = "Corvenlake.FileList";
// Names the URL scheme. The command key in the install and in the check repeats it as a literal,
// so all of them must change together.
constexpr const char *_INTEGRATION_URL_KEY = "CS";
constexpr const char *_INTEGRATION_URL_NAME = "URL:Corvenlake Search Protocol";
constexpr const char *_INTEGRATION_RUN_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char *_INTEGRATION_RUN_VALUE = "Corvenlake";

// A few buffers that free themselves.
struct _buf {
    utf8_buf b;
    _buf()
    {
        utf8_buf_init(&b);
        utf8_buf_empty(&b);
    }
    ~_buf() { utf8_buf_kill(&b); }
    // A copy would release the same buffer a second time in its destructor.
    _buf(const _buf &) = delete;
    _buf &operator=(const _buf &) = delete;
};

void _integration_program_path(utf8_buf *out)
{
    os_get_module_file_name(out, nullptr);
}

// " -instance "name"" and " -config "path"", each when it applies.
void _integration_instance_arguments(utf8_buf *out)
{
    utf8_buf_empty(out);
    const char *name = os_get_instance_name();
    // The leading blank lets the text be appended directly to a command; with neither argument
    // present the result stays empty.
    if (name) utf8_buf_cat_printf(out, " -instance \"%s\"", name);
    if (main_startup_options && main_startup_options->config)
        utf8_buf_cat_printf(out, " -config \"%s\"", main_startup_options->config);
}

// The program path put into format, then the instance arguments.
void _integration_command(utf8_buf *out, const char *format)
{
    // The format needs one %s for the program path, and a placeholder meant for the shell needs a
    // doubled percent sign. With C:\Apps\app.exe and an instance named work, "%s" -path "%%1"
    // becomes "C:\Apps\app.exe" -path "%1" -instance "work". The instance arguments are appended
    // as plain text, so a percent sign in a configuration path is not read as a format.
    _buf program, arguments;
    _integration_program_path(&program.b);
    _integration_instance_arguments(&arguments.b);
    utf8_buf_printf(out, format, program.b.buf);
    utf8_buf_cat_utf8(out, arguments.b.buf);
}

// folder\name.lnk
void _integration_link_path(utf8_buf *out, const char *folder, const char *name)
{
    utf8_buf_printf(out, "%s\\%s.lnk", folder, name);
}

void _integration_delete_link(const char *folder, const char *name)
{
    _buf link;
    _integration_link_path(&link.b, folder, name);
    os_file_delete_notify(link.b.buf);
}

int _integration_link_exists(const char *folder, const char *name)
{
    _buf link;
    _integration_link_path(&link.b, folder, name);
    return os_file_exists(link.b.buf);
}

// The shortcut of UI string 97 in folder to the program, with the instance arguments.
void _integration_write_search_link(const char *folder)
{
    _buf program, arguments, link;
    _integration_program_path(&program.b);
    // Without the program file no link is written, and the caller is not told.
    if (!os_file_exists(program.b.buf)) return;
    _integration_instance_arguments(&arguments.b);
    _integration_link_path(&link.b, folder, ui_text(_INTEGRATION_SEARCH_SHORTCUT));
    os_folder_create_path(link.b.buf);
    // The link stores its arguments apart from the program path, so the blank that leads them is
    // skipped.
    os_shell_create_shortcut(program.b.buf, link.b.buf, utf8_skip_blanks(arguments.b.buf));
}

void _integration_uninstaller_path(utf8_buf *out)
{
    utf8_buf_path_resolve(out, _INTEGRATION_UNINSTALLER);
}

// ---------------------------------------------------------------------------------------------
// Start menus

// The program's folder in the Start menu of csidl; 0 when the shell has no such menu.
int _integration_start_menu_folder(utf8_buf *out, int csidl)
{
    _buf programs;
    if (!os_shell_get_special_folder(&programs.b, csidl)) return 0;
    utf8_buf_path_cat(out, programs.b.buf, ui_text(_INTEGRATION_PROGRAM_NAME));
    return 1;
}

// The links are deleted before their folder. The help shortcut is among them although
// _integration_install_start_menu writes none.
void _integration_remove_start_menu(int csidl)
{
    _buf folder;
    if (!_integration_start_menu_folder(&folder.b, csidl)) return;
    for (int name :
         {_INTEGRATION_SEARCH_SHORTCUT, _INTEGRATION_HELP_SHORTCUT, _INTEGRATION_UNINSTALL_SHORTCUT})
        _integration_delete_link(folder.b.buf, ui_text(name));
    os_folder_remove(folder.b.buf);
}

// Removing first keeps an uninstaller link from surviving after the uninstaller itself has gone.
// The link is written only when that file exists, and _integration_check_start_menu must use the
// same condition for its count.
void _integration_install_start_menu(int csidl)
{
    _integration_remove_start_menu(csidl);
    _buf folder, uninstaller, link;
    if (!_integration_start_menu_folder(&folder.b, csidl)) return;
    os_folder_create(folder.b.buf, nullptr);
    _integration_write_search_link(folder.b.buf);
    _integration_uninstaller_path(&uninstaller.b);
    if (os_file_exists(uninstaller.b.buf)) {
        _integration_link_path(&link.b, folder.b.buf, ui_text(_INTEGRATION_UNINSTALL_SHORTCUT));
        os_shell_create_shortcut(uninstaller.b.buf, link.b.buf, nullptr);
    }
}

// One link is expected without the uninstaller and two with it. If the uninstaller exists but only
// the search link is found, 1 against 2 gives the answer 2. A folder with neither link also gives
// 2, because 0 is kept for a missing menu or folder.
int _integration_check_start_menu(int csidl)
{
    _buf folder, uninstaller;
    if (!_integration_start_menu_folder(&folder.b, csidl) || !os_folder_exists(folder.b.buf)) return 0;
    int expected = 1;
    int found = _integration_link_exists(folder.b.buf, ui_text(_INTEGRATION_SEARCH_SHORTCUT));
    _integration_uninstaller_path(&uninstaller.b);
    if (os_file_exists(uninstaller.b.buf)) {
        expected = 2;
        // The sum works only if an existing link counts as exactly 1.
        found += _integration_link_exists(folder.b.buf, ui_text(_INTEGRATION_UNINSTALL_SHORTCUT));
    }
    return found == expected ? 1 : 2;
}

// ---------------------------------------------------------------------------------------------
// Single shortcuts: Quick Launch and the desktops

// The folder of a single shortcut; 0 when the shell has none.
int _integration_shortcut_folder(utf8_buf *out, int csidl, const char *subfolder)
{
    if (!os_shell_get_special_folder(out, csidl)) return 0;
    if (subfolder) {
        // The path is copied out first because out is both the source and the target of the join.
        _buf base;
        utf8_buf_copy_utf8(&base.b, out->buf);
        utf8_buf_path_cat(out, base.b.buf, subfolder);
    }
    return 1;
}

void _integration_remove_shortcut(int csidl, const char *subfolder)
{
    _buf folder;
    if (!_integration_shortcut_folder(&folder.b, csidl, subfolder)) return;
    _integration_delete_link(folder.b.buf, _INTEGRATION_FIXED_SHORTCUT);
    _integration_delete_link(folder.b.buf, ui_text(_INTEGRATION_SEARCH_SHORTCUT));
}

void _integration_install_shortcut(int csidl, const char *subfolder)
{
    _integration_remove_shortcut(csidl, subfolder);
    _buf folder;
    if (!_integration_shortcut_folder(&folder.b, csidl, subfolder)) return;
    _integration_write_search_link(folder.b.buf);
}

// 1 with the shortcut of UI string 97; 2 with only the older one named older; else 0.
int _integration_check_shortcut(int csidl, const char *subfolder, const char *older)
{
    _buf folder;
    if (!_integration_shortcut_folder(&folder.b, csidl, subfolder)) return 0;
    // The current name is tested first, so an older link beside it does not change the answer.
    // Only the link file's existence counts; its target and arguments are not read.
    if (_integration_link_exists(folder.b.buf, ui_text(_INTEGRATION_SEARCH_SHORTCUT))) return 1;
    return _integration_link_exists(folder.b.buf, older) ? 2 : 0;
}

// ---------------------------------------------------------------------------------------------
// Registry

// Reads a value; the answer's points: 0 missing, 1 present, 2 equal to expected.
int _integration_value_points(HKEY root, const char *key, const char *name, const char *expected)
{
    _buf value;
    if (!os_reg_get_string(root, key, name, &value.b)) return 0;
    // The comparison is exact, so the same path in different letter case scores 1, not 2.
    return strcmp(value.b.buf, expected) == 0 ? 2 : 1;
}

// The verb is passed as an argument and not built into the format, so a percent sign in a
// translated text stays plain text.
void _integration_verb_key(utf8_buf *out, const char *format, const char *verb)
{
    utf8_buf_printf(out, format, verb);
}

// Deleting the verb's tree takes its command subkey and Icon value along. Registry key names
// ignore case, so "background" here reaches the key that the install writes as "Background".
void _integration_remove_verb(const char *verb)
{
    _buf key;
    _integration_verb_key(&key.b, "Folder\\shell\\%s", verb);
    os_reg_delete_tree(HKEY_CLASSES_ROOT, key.b.buf);
    _integration_verb_key(&key.b, "Directory\\background\\shell\\%s", verb);
    os_reg_delete_tree(HKEY_CLASSES_ROOT, key.b.buf);
}

// The registry rows of the file-list association, in the order they are written.
struct _integration_row {
    // Key and name point to constant strings. Only data is owned by the row, and
    // _integration_cfl_rows_kill releases it.
    const char *key;
    const char *name;  // null: the default value
    utf8_buf data;
};
// Sizes the tables and also sets the full score of the check, 2 * 7 = 14.
constexpr int _INTEGRATION_CFL_ROWS = 7;

// The install and the check share this table, so what is written and what is compared stay the
// same. The caller passes an array of _INTEGRATION_CFL_ROWS elements with data still
// uninitialized, and releases it afterwards.
void _integration_cfl_rows(_integration_row *rows)
{
    const char *const keys[_INTEGRATION_CFL_ROWS] = {
        ".cfl",
        ".cfl",
        ".cfl",
        _INTEGRATION_PROGID,
        "Corvenlake.FileList\\DefaultIcon",
        "Corvenlake.FileList\\shell\\open\\command",
        "Corvenlake.FileList\\shell\\edit\\command",
    };
    const char *const names[_INTEGRATION_CFL_ROWS] = {nullptr, "Content Type", "PerceivedType", nullptr,
                                                      nullptr, nullptr,        nullptr};
    for (int i = 0; i < _INTEGRATION_CFL_ROWS; i++) {
        rows[i].key = keys[i];
        rows[i].name = names[i];
        utf8_buf_init(&rows[i].data);
    }
    utf8_buf_copy_utf8(&rows[0].data, _INTEGRATION_PROGID);
    utf8_buf_copy_utf8(&rows[1].data, "text/plain");
    utf8_buf_copy_utf8(&rows[2].data, "text");
    utf8_buf_copy_utf8(&rows[3].data, ui_text(_INTEGRATION_FILE_LIST_DESCRIPTION));
    _buf program;
    _integration_program_path(&program.b);
    // Icon index 1 is the program's second icon; the folder context menu uses index 0.
    utf8_buf_printf(&rows[4].data, "%s, 1", program.b.buf);
    // The shell replaces the remaining %1 with the file's path, and the quotes keep a path with
    // blanks in one argument. The two commands differ only in -edit.
    _integration_command(&rows[5].data, "\"%s\" \"%%1\"");
    _integration_command(&rows[6].data, "\"%s\" -edit \"%%1\"");
}

void _integration_cfl_rows_kill(_integration_row *rows)
{
    for (int i = 0; i < _INTEGRATION_CFL_ROWS; i++) utf8_buf_kill(&rows[i].data);
}

}  // namespace

void integration_install_start_menu_shortcuts()
{
    _integration_install_start_menu(CSIDL_PROGRAMS);
}

void integration_remove_start_menu_shortcuts()
{
    _integration_remove_start_menu(CSIDL_PROGRAMS);
}

int integration_check_start_menu_shortcuts()
{
    return _integration_check_start_menu(CSIDL_PROGRAMS);
}

// Works on the Programs folder shared by all users, where writing normally takes administrator
// rights.
void integration_install_all_users_start_menu_shortcuts()
{
    _integration_install_start_menu(CSIDL_COMMON_PROGRAMS);
}

void integration_remove_all_users_start_menu_shortcuts()
{
    _integration_remove_start_menu(CSIDL_COMMON_PROGRAMS);
}

int integration_check_all_users_start_menu_shortcuts()
{
    return _integration_check_start_menu(CSIDL_COMMON_PROGRAMS);
}

// Quick Launch is addressed as a subfolder of the user's application data.
void integration_install_quick_launch_shortcut()
{
    _integration_install_shortcut(CSIDL_APPDATA, _INTEGRATION_QUICK_LAUNCH);
}

void integration_remove_quick_launch_shortcut()
{
    _integration_remove_shortcut(CSIDL_APPDATA, _INTEGRATION_QUICK_LAUNCH);
}

int integration_check_quick_launch_shortcut()
{
    return _integration_check_shortcut(CSIDL_APPDATA, _INTEGRATION_QUICK_LAUNCH,
                                       _INTEGRATION_FIXED_QUICK_LAUNCH);
}

void integration_install_desktop_shortcut()
{
    _integration_install_shortcut(CSIDL_DESKTOP, nullptr);
}

void integration_remove_desktop_shortcut()
{
    _integration_remove_shortcut(CSIDL_DESKTOP, nullptr);
}

int integration_check_desktop_shortcut()
{
    return _integration_check_shortcut(CSIDL_DESKTOP, nullptr, _INTEGRATION_FIXED_SHORTCUT);
}

void integration_install_all_users_desktop_shortcut()
{
    _integration_install_shortcut(CSIDL_COMMON_DESKTOPDIRECTORY, nullptr);
}

void integration_remove_all_users_desktop_shortcut()
{
    _integration_remove_shortcut(CSIDL_COMMON_DESKTOPDIRECTORY, nullptr);
}

int integration_check_all_users_desktop_shortcut()
{
    return _integration_check_shortcut(CSIDL_COMMON_DESKTOPDIRECTORY, nullptr, _INTEGRATION_FIXED_SHORTCUT);
}

// Covers both the fixed English verb and the one in the UI language. When the two are equal, the
// second call finds nothing left to delete.
void integration_remove_folder_context_menu()
{
    _integration_remove_verb(_INTEGRATION_FIXED_VERB);
    _integration_remove_verb(ui_text(_INTEGRATION_VERB));
}

// The verb is written in two places: below Folder for a click on a folder, and below
// Directory\Background for a click on the empty area inside one. The remove at the start keeps a
// verb under the fixed English name from staying in the menu beside the new one.
void integration_install_folder_context_menu()
{
    integration_remove_folder_context_menu();
    const char *verb = ui_text(_INTEGRATION_VERB);
    _buf key, data, program;
    _integration_verb_key(&key.b, "Folder\\shell\\%s\\command", verb);
    _integration_command(&data.b, "\"%s\" -path \"%%1\"");
    os_reg_set_string(HKEY_CLASSES_ROOT, key.b.buf, nullptr, data.b.buf);
    _integration_verb_key(&key.b, "Directory\\Background\\shell\\%s\\command", verb);
    // A click on the background has no selected item, so %V supplies the folder being shown.
    _integration_command(&data.b, "\"%s\" -path \"%%V\"");
    os_reg_set_string(HKEY_CLASSES_ROOT, key.b.buf, nullptr, data.b.buf);
    _integration_program_path(&program.b);
    // The icon belongs to the verb's own key and not to its command subkey, so both keys are built
    // again without the ending.
    utf8_buf_printf(&data.b, "%s,0", program.b.buf);
    _integration_verb_key(&key.b, "Folder\\shell\\%s", verb);
    os_reg_set_string(HKEY_CLASSES_ROOT, key.b.buf, "Icon", data.b.buf);
    _integration_verb_key(&key.b, "Directory\\Background\\shell\\%s", verb);
    os_reg_set_string(HKEY_CLASSES_ROOT, key.b.buf, "Icon", data.b.buf);
}

// Only an exact match in both places gives 1. If the Folder command is equal (2 points) and the
// background one is missing (0 points), the answer is 2; for 0 both must be missing.
int integration_check_folder_context_menu_verb(const char *verb)
{
    _buf key, expected;
    _integration_verb_key(&key.b, "Folder\\shell\\%s\\command", verb);
    _integration_command(&expected.b, "\"%s\" -path \"%%1\"");
    int folder = _integration_value_points(HKEY_CLASSES_ROOT, key.b.buf, nullptr, expected.b.buf);
    _integration_verb_key(&key.b, "Directory\\background\\shell\\%s\\command", verb);
    _integration_command(&expected.b, "\"%s\" -path \"%%V\"");
    int background = _integration_value_points(HKEY_CLASSES_ROOT, key.b.buf, nullptr, expected.b.buf);
    if (folder == 2 && background == 2) return 1;
    return folder || background ? 2 : 0;
}

int integration_check_folder_context_menu()
{
    const char *verb = ui_text(_INTEGRATION_VERB);
    int localized = integration_check_folder_context_menu_verb(verb);
    // When the UI text is the fixed name itself, a second check would read the same keys and count
    // one verb twice, so it is left at 0.
    int fixed = strcmp(verb, _INTEGRATION_FIXED_VERB) != 0
                    ? integration_check_folder_context_menu_verb(_INTEGRATION_FIXED_VERB)
                    : 0;
    // A localized verb beside an older English one counts as different.
    if ((localized != 0) != (fixed != 0)) return localized ? localized : fixed;
    // Reached when both verbs exist or neither does. Two verbs give 2 even if each matches by
    // itself, because the menu then holds two entries.
    return localized || fixed ? 2 : 0;
}

void integration_remove_cfl_association()
{
    os_reg_delete_tree(HKEY_CLASSES_ROOT, ".cfl");
    os_reg_delete_tree(HKEY_CLASSES_ROOT, _INTEGRATION_PROGID);
    // Tells the shell that associations have changed; without it, Explorer can go on showing the
    // old type and icon.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

void integration_install_cfl_association()
{
    integration_remove_cfl_association();
    _integration_row rows[_INTEGRATION_CFL_ROWS];
    _integration_cfl_rows(rows);
    for (_integration_row &row : rows) os_reg_set_string(HKEY_CLASSES_ROOT, row.key, row.name, row.data.buf);
    _integration_cfl_rows_kill(rows);
    // Needed again, because the notification sent by the remove came before the new values were
    // written.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

int integration_check_cfl_association()
{
    _integration_row rows[_INTEGRATION_CFL_ROWS];
    _integration_cfl_rows(rows);
    int points = 0;
    for (_integration_row &row : rows)
        points += _integration_value_points(HKEY_CLASSES_ROOT, row.key, row.name, row.data.buf);
    _integration_cfl_rows_kill(rows);
    // No points means that none of the seven values exists. Seven equal values make 14 and give 1;
    // six equal ones and a differing one make 6 * 2 + 1 = 13 and give 2.
    if (!points) return 0;
    return points == 2 * _INTEGRATION_CFL_ROWS ? 1 : 2;
}

void integration_remove_url_protocol()
{
    os_reg_delete_tree(HKEY_CLASSES_ROOT, _INTEGRATION_URL_KEY);
}

void integration_install_url_protocol()
{
    integration_remove_url_protocol();
    os_reg_set_string(HKEY_CLASSES_ROOT, _INTEGRATION_URL_KEY, nullptr, _INTEGRATION_URL_NAME);
    // The presence of this value marks the key as a URL scheme for Windows.
    os_reg_set_string(HKEY_CLASSES_ROOT, _INTEGRATION_URL_KEY, "URL Protocol", "");
    _buf command;
    _integration_command(&command.b, "\"%s\" -url \"%%1\"");
    os_reg_set_string(HKEY_CLASSES_ROOT, "CS\\shell\\open\\command", nullptr, command.b.buf);
}

// The key's default value decides whether the protocol counts as present: without it the answer is
// 0, whatever else is there. For 1, the default value and the command must both be equal, while
// "URL Protocol" only has to exist, so any score above 0 will do for it.
int integration_check_url_protocol()
{
    int name =
        _integration_value_points(HKEY_CLASSES_ROOT, _INTEGRATION_URL_KEY, nullptr, _INTEGRATION_URL_NAME);
    if (!name) return 0;
    _buf command;
    _integration_command(&command.b, "\"%s\" -url \"%%1\"");
    if (name == 2 && _integration_value_points(HKEY_CLASSES_ROOT, _INTEGRATION_URL_KEY, "URL Protocol", "") &&
        _integration_value_points(HKEY_CLASSES_ROOT, "CS\\shell\\open\\command", nullptr, command.b.buf) == 2)
        return 1;
    return 2;
}

// Deletes just the program's own value, because other programs keep theirs in the same Run key.
void integration_remove_run_on_system_startup()
{
    os_reg_delete_value(HKEY_LOCAL_MACHINE, _INTEGRATION_RUN_KEY, _INTEGRATION_RUN_VALUE);
}

// Windows starts the commands in this key when a user logs on, and below HKEY_LOCAL_MACHINE that
// applies to every user of the computer. Writing there normally takes administrator rights.
void integration_install_run_on_system_startup()
{
    integration_remove_run_on_system_startup();
    _buf command;
    _integration_command(&command.b, "\"%s\" -startup");
    os_reg_set_string(HKEY_LOCAL_MACHINE, _INTEGRATION_RUN_KEY, _INTEGRATION_RUN_VALUE, command.b.buf);
}

// Compares the stored text with the command as it would be built now. A moved program, a different
// instance name or another configuration path therefore gives 2: "C:\Old\app.exe" -startup does
// not equal "C:\New\app.exe" -startup.
int integration_check_run_on_system_startup()
{
    _buf stored, expected;
    if (!os_reg_get_string(HKEY_LOCAL_MACHINE, _INTEGRATION_RUN_KEY, _INTEGRATION_RUN_VALUE, &stored.b))
        return 0;
    _integration_command(&expected.b, "\"%s\" -startup");
    debug_printf("reg: %s\n", stored.b.buf);
    debug_printf("set: %s\n", expected.b.buf);
    return strcmp(stored.b.buf, expected.b.buf) == 0 ? 1 : 2;
}
