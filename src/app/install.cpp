/*
 * Carries out the install, uninstall and settings commands of the start-up command line.
 * _main_do_command_line_installs walks through main_startup_options in a fixed order, calls the
 * helpers above it or other modules, and returns whether any step ran. Steps that change settings
 * only assign the globals and note which save is due; the saving comes last. Installing and
 * uninstalling first close running instances and stop the pipe service, since files in use cannot
 * be replaced or deleted.
 */
#include "app/install.h"

#include <windows.h>

#include "app/app.h"
#include "app/client_service.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "services/integration.h"
#include "services/main_startup.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/wchar_buf.h"
#include "dialogs/help_window.h"
#include "dialogs/options.h"
#include "index/create_file_list.h"
#include "os/os_dialog.h"
#include "os/os_file.h"
#include "os/os_registry.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "volume/service.h"

namespace {

// Written by _main_install and deleted as a whole tree by the uninstall step, so both must use
// this same key.
constexpr const char *_INSTALL_UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvenlake";
constexpr const char *_INSTALL_PUBLISHER = "Corvenlake";
constexpr DWORD _INSTALL_CLOSE_TIMEOUT_MS = 60000;

// Posts WM_CLOSE to the hidden main window of that class and waits for its process to end,
// terminating it when it does not.
void _main_close_process_of_class(const char *class_name)
{
    HWND window = os_window_find(class_name);
    if (!window) return;
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    // The id stays 0 when the window has vanished since it was found; there is nothing left to
    // wait for.
    if (!process_id) return;
    // Opened before WM_CLOSE is posted: the handle keeps referring to this process even if it ends
    // at once, whereas its id could be reused.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id);
    if (!process) return;
    PostMessageW(window, WM_CLOSE, 0, 0);
    // Waits up to 60000 ms, one minute, for an orderly end. A failed wait is treated like a
    // timeout and also leads to termination.
    if (WaitForSingleObject(process, _INSTALL_CLOSE_TIMEOUT_MS) != WAIT_OBJECT_0) {
        if (!TerminateProcess(process, 0)) {
            DEBUG_FATAL_ERROR("Timed out while waiting for Corvenlake.exe to close");
        }
    }
    CloseHandle(process);
}

// Closes the default instance so that its files can be replaced or deleted; a named instance
// (which may run from the same folder) is closed as well.
void _main_close_existing_process()
{
    _main_close_process_of_class("Corvenlake_TASKBAR_NOTIFICATION");
    const char *instance = os_get_instance_name();
    if (instance) {
        utf8_buf name;
        utf8_buf_init(&name);
        // An instance named "work" gives the class Corvenlake_TASKBAR_NOTIFICATION_(work). Without
        // an instance name only the default class above is looked for.
        utf8_buf_printf(&name, "Corvenlake_TASKBAR_NOTIFICATION_(%s)", instance);
        _main_close_process_of_class(name.buf);
        utf8_buf_kill(&name);
    }
}

// Stops the pipe service, and with delete_service set removes its registration too. Installing
// passes 0, so the registration survives the replacement of the files; uninstalling passes 1.
// Failing to open the manager or the service is silent, as there may be no service at all.
void _main_stop_pipe_service(int delete_service)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return;
    wchar_t name[SERVICE_NAME_CAPACITY];
    service_get_name(name);
    // DELETE is requested only when needed, so a plain stop does not fail for lack of that right.
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP | (delete_service ? DELETE : 0));
    if (service) {
        SERVICE_STATUS status;
        // When the stop request is refused, service_kill is the fallback. This comes before the
        // deletion, because Windows keeps a deleted service registered until it has stopped.
        if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) service_kill(manager, name);
        if (delete_service) DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// 1 when both paths name the same file (same volume and file index).
int _main_same_file(const char *a, const char *b)
{
    os_identity first, second;
    // A path whose identity cannot be read makes the result 0, so main_copy_install_file then goes
    // on to try the copy.
    return os_path_identity(a, 1, &first) && os_path_identity(b, 1, &second) && first == second;
}

// Copies the program from the folder of the running exe into the given folder, registers the
// uninstaller and can start the installed copy. Only a failed copy of Corvenlake.exe is reported
// as fatal; the results for the text and language files are ignored.
void _main_install(const char *folder)
{
    // Both must come before the copying: Windows does not let the exe of a running process be
    // overwritten.
    _main_close_existing_process();
    _main_stop_pipe_service(0);
    utf8_buf exe_folder;
    utf8_buf_init(&exe_folder);
    utf8_buf_get_exe_folder(&exe_folder);
    if (!main_copy_install_file(exe_folder.buf, folder, "Corvenlake.exe")) {
        DEBUG_FATAL_ERROR("Failed to copy Corvenlake.exe: %d", (int)GetLastError());
    }
    main_copy_install_file(exe_folder.buf, folder, "Changes.txt");
    main_copy_install_file(exe_folder.buf, folder, "License.txt");
    main_copy_install_file(exe_folder.buf, folder, "Corvenlake.lng");
    // The uninstall entry is written only when Uninstall.exe is in place, because UninstallString
    // points to it. For the folder C:\Apps the string is C:\Apps\Uninstall.exe.
    if (main_copy_install_file(exe_folder.buf, folder, "Uninstall.exe")) {
        utf8_buf text;
        utf8_buf version;
        utf8_buf_init(&text);
        utf8_buf_init(&version);
        utf8_buf_format_version(&version);
        utf8_buf_printf(&text, "Corvenlake %s", version.buf);
        os_reg_set_string(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY, "DisplayName", text.buf);
        utf8_buf_path_cat(&text, folder, "Uninstall.exe");
        os_reg_set_string(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY, "UninstallString", text.buf);
        os_reg_set_string(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY, "Publisher", _INSTALL_PUBLISHER);
        utf8_buf_path_cat(&text, folder, "Corvenlake.exe");
        os_reg_set_string(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY, "DisplayIcon", text.buf);
        // The buffer is filled a second time: DisplayName used the text from
        // utf8_buf_format_version, while DisplayVersion takes the number form.
        utf8_buf_format_version_number(&version);
        os_reg_set_string(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY, "DisplayVersion", version.buf);
        utf8_buf_kill(&version);
        utf8_buf_kill(&text);
    }
    // An empty string counts as no options, and then nothing is started.
    if (main_startup_options->install_options && *main_startup_options->install_options) {
        utf8_buf exe;
        utf8_buf_init(&exe);
        utf8_buf_path_cat(&exe, folder, "Corvenlake.exe");
        // Starts the copy in the target folder, not this exe, and hands it the options as its
        // parameters. It comes after the copying and the registry entries, so the new process
        // finds the installation complete.
        os_shell_execute(nullptr, exe.buf, nullptr, main_startup_options->install_options, nullptr,
                         SW_SHOWNORMAL, 1);
        utf8_buf_kill(&exe);
    }
    utf8_buf_kill(&exe_folder);
}

// The install and uninstall forms of one shell registration.
struct _main_registration {
    // Looked up in set_flags and in clear_flags: set calls install, clear calls remove, and with
    // neither the registration stays as it is.
    uint32_t bit;
    void (*install)();
    void (*remove)();
};

// Step 5 of _main_do_command_line_installs goes through these rows in order. A new registration
// with such a pair of functions needs only a row here, and its removal in the uninstall step if it
// should go there too.
const _main_registration _main_registrations[] = {
    {CMDLINE_START_MENU_SHORTCUTS, integration_install_start_menu_shortcuts,
     integration_remove_start_menu_shortcuts},
    {CMDLINE_ALL_USERS_START_MENU_SHORTCUTS, integration_install_all_users_start_menu_shortcuts,
     integration_remove_all_users_start_menu_shortcuts},
    {CMDLINE_QUICK_LAUNCH_SHORTCUT, integration_install_quick_launch_shortcut,
     integration_remove_quick_launch_shortcut},
    {CMDLINE_DESKTOP_SHORTCUT, integration_install_desktop_shortcut, integration_remove_desktop_shortcut},
    {CMDLINE_ALL_USERS_DESKTOP_SHORTCUT, integration_install_all_users_desktop_shortcut,
     integration_remove_all_users_desktop_shortcut},
    {CMDLINE_FOLDER_CONTEXT_MENU, integration_install_folder_context_menu,
     integration_remove_folder_context_menu},
    {CMDLINE_URL_PROTOCOL, integration_install_url_protocol, integration_remove_url_protocol},
    {CMDLINE_RUN_ON_SYSTEM_STARTUP, integration_install_run_on_system_startup,
     integration_remove_run_on_system_startup},
    {CMDLINE_CFL_ASSOCIATION, integration_install_cfl_association, integration_remove_cfl_association},
};

// Shared by the per-user uninstall and the full uninstall.
void _main_remove_user_shortcuts()
{
    integration_remove_start_menu_shortcuts();
    integration_remove_desktop_shortcut();
    integration_remove_quick_launch_shortcut();
}

void _main_show_help()
{
    os_default_font_create();
    main_load_icons();
    help_window_show_command_line_options(nullptr, 1);
    MSG msg;
    // This loop blocks the remaining steps until WM_QUIT arrives. Comparing with > 0 also ends it
    // when GetMessageW fails with -1, which a plain truth test would take for a message.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    help_window_close_all();
}

}  // namespace

// Returns 1 when the file was copied or was already in place, and 0 when the copy failed. An
// existing target file is overwritten.
int main_copy_install_file(const char *from_folder, const char *to_folder, const char *name)
{
    utf8_buf from;
    utf8_buf to;
    utf8_buf_init(&from);
    utf8_buf_init(&to);
    utf8_buf_path_cat(&from, from_folder, name);
    utf8_buf_path_cat(&to, to_folder, name);
    // Done before the copy, because CopyFileW does not create missing folders.
    os_folder_create_path(to.buf);
    int copied = 0;
    // Installing into the program's own folder: the file is already in place, and copying a file
    // onto itself would only fail as a sharing violation.
    if (_main_same_file(from.buf, to.buf)) {
        copied = 1;
    } else {
        wchar_buf wfrom;
        wchar_buf wto;
        wchar_buf_init(&wfrom);
        wchar_buf_init(&wto);
        wchar_buf_copy_utf8_path(&wfrom, from.buf);
        wchar_buf_copy_utf8_path(&wto, to.buf);
        // A sharing violation means that someone still has one of the files open, which may pass:
        // 100 attempts with pauses of 100 ms give it about 10 seconds. Any other error ends the
        // loop at once.
        for (int attempt = 0; attempt < 100; attempt++) {
            if (CopyFileW(wfrom.buf, wto.buf, FALSE)) {
                copied = 1;
                break;
            }
            // Kept in a variable before the debug output, which could change the last error.
            DWORD error = GetLastError();
            debug_printf("copy failed: %d\n", (int)error);
            if (error != ERROR_SHARING_VIOLATION) break;
            Sleep(100);
        }
        wchar_buf_kill(&wto);
        wchar_buf_kill(&wfrom);
    }
    utf8_buf_kill(&to);
    utf8_buf_kill(&from);
    return copied;
}

// Deletes by fixed lists of names rather than by clearing the folder, so files the program does
// not know are not deleted. Results for single files are ignored, since many of them may never
// have been created. Returns what the final removal of the folder itself returned.
int main_delete_installed_files(const char *folder, int delete_executable)
{
    static const char *const logs[] = {"Logs\\CTP_Server_Log.txt", "Logs\\HTTP_Server_Log.txt"};
    static const char *const server_files[] = {
        "HTTP Server\\Corvenlake.png", "HTTP Server\\favicon.ico", "HTTP Server\\file.png",
        "HTTP Server\\folder.png",     "HTTP Server\\main.css",    "HTTP Server\\drive.png",
        "HTTP Server\\icon.png",
    };
    static const char *const files[] = {
        "Corvenlake.chm",
        "Settings.c",
        "Merge.c",
        "Merge.ini",
        "Merge2.ini",
        "Corvenlake.lng",
        "Uninstall.exe",
        "Changes.txt",
        "License.txt",
        "Corvenlake.db",
        "Corvenlake.db.tmp",
        "Corvenlake.ini",
        "Corvenlake.ini.tmp",
        "Errorlog.txt",
        "Bookmarks.csv",
        "Bookmarks.csv.tmp",
        "Filters.csv",
        "Filters.csv.tmp",
        "Search History.csv",
        "Search History.csv.tmp",
        "Run History.csv",
        "Run History.csv.tmp",
    };
    utf8_buf path;
    utf8_buf_init(&path);
    // The files of each subfolder go before the subfolder, and both subfolders before the main
    // folder, because Windows removes only empty folders.
    for (const char *name : logs) {
        utf8_buf_path_cat(&path, folder, name);
        os_file_delete_notify(path.buf);
    }
    utf8_buf_path_cat(&path, folder, "Logs");
    os_folder_remove(path.buf);
    for (const char *name : server_files) {
        utf8_buf_path_cat(&path, folder, name);
        os_file_delete_notify(path.buf);
    }
    utf8_buf_path_cat(&path, folder, "HTTP Server");
    os_folder_remove(path.buf);
    for (const char *name : files) {
        utf8_buf_path_cat(&path, folder, name);
        os_file_delete_notify(path.buf);
    }
    if (delete_executable) {
        utf8_buf_path_cat(&path, folder, "Corvenlake.exe");
        // Windows refuses with access denied to delete an exe that is still running, so this error
        // alone is retried: five attempts, each followed by a second's pause. Success or another
        // error ends the loop.
        for (int attempt = 0; attempt < 5; attempt++) {
            if (os_file_delete_notify(path.buf) || GetLastError() != ERROR_ACCESS_DENIED) break;
            Sleep(1000);
        }
    }
    int removed = os_folder_remove(folder);
    utf8_buf_kill(&path);
    return removed;
}

// Runs the numbered steps in order and returns 1 when at least one of them ran, otherwise 0. The
// steps do not exclude each other, so one command line can combine several of them.
int _main_do_command_line_installs()
{
    cmdline_options *options = main_startup_options;
    int ran = 0;
    int save_settings = 0;
    int save_stub = 0;

    // 1
    if (options->install_folder) {
        _main_install(options->install_folder);
        ran = 1;
    }
    // 2
    if (options->global_flags & CMDLINE_UNINSTALL_USER) {
        _main_close_existing_process();
        _main_remove_user_shortcuts();
        utf8_buf folder;
        utf8_buf_init(&folder);
        utf8_buf_get_exe_folder(&folder);
        // Passes 0 to keep Corvenlake.exe, which is the program running this very step. The same
        // buffer then serves for the application data folders.
        main_delete_installed_files(folder.buf, 0);
        utf8_buf_get_appdata_folder(&folder);
        main_delete_installed_files(folder.buf, 0);
        // Only cleaned up when the folder could be determined; otherwise the buffer would not hold
        // a folder meant for deletion.
        if (utf8_buf_get_local_appdata_folder(&folder)) main_delete_installed_files(folder.buf, 0);
        utf8_buf_kill(&folder);
        ran = 1;
    }
    // 3
    if (options->uninstall_folder) {
        _main_close_existing_process();
        // Passing 1 deletes the service's registration as well. It has to stop before the files
        // go, as a running service keeps its exe in use.
        _main_stop_pipe_service(1);
        _main_remove_user_shortcuts();
        integration_remove_cfl_association();
        integration_remove_folder_context_menu();
        integration_remove_run_on_system_startup();
        integration_remove_url_protocol();
        os_reg_delete_tree(HKEY_LOCAL_MACHINE, _INSTALL_UNINSTALL_KEY);
        // Comes last, after the processes have ended and the registrations pointing into this
        // folder are gone. Passing 1 includes the executable.
        main_delete_installed_files(options->uninstall_folder, 1);
        ran = 1;
    }
    // 4
    if (options->set_flags & CMDLINE_APP_DATA) {
        app_data = 1;
        save_settings = save_stub = ran = 1;
    } else if (options->clear_flags & CMDLINE_APP_DATA) {
        app_data = 0;
        save_settings = ran = 1;
    }
    // 5
    for (const _main_registration &registration : _main_registrations) {
        // Set is tested first, so it wins should both masks carry the same bit.
        if (options->set_flags & registration.bit) {
            registration.install();
            ran = 1;
        } else if (options->clear_flags & registration.bit) {
            registration.remove();
            ran = 1;
        }
    }
    // 6
    if ((options->set_flags | options->clear_flags) & CMDLINE_UPDATE_NOTIFICATION) {
        // Reached only when one of the masks names the option, so a command line that does not
        // mention it leaves the setting alone.
        check_for_updates_on_startup = (options->set_flags & CMDLINE_UPDATE_NOTIFICATION) ? 1 : 0;
        save_settings = ran = 1;
    }
    // 7
    if ((options->set_flags | options->clear_flags) & CMDLINE_RUN_AS_ADMIN) {
        run_as_admin = (options->set_flags & CMDLINE_RUN_AS_ADMIN) ? 1 : 0;
        // This setting asks for the stub save only, unlike the notification setting above, which
        // goes into the normal save.
        save_stub = ran = 1;
    }
    // 8
    if (options->set_flags & CMDLINE_CHOOSE_VOLUMES) {
        // Choosing volumes by hand turns off automatic inclusion for all four kinds. Clearing the
        // option turns it on for the two fixed kinds and leaves the removable ones as they are.
        auto_include_fixed_volumes = auto_include_removable_volumes = 0;
        auto_include_fixed_refs_volumes = auto_include_removable_refs_volumes = 0;
        save_settings = ran = 1;
    } else if (options->clear_flags & CMDLINE_CHOOSE_VOLUMES) {
        auto_include_fixed_volumes = auto_include_fixed_refs_volumes = 1;
        save_settings = ran = 1;
    }
    // 9
    if (options->language) {
        // Nothing is assigned here; the step only asks for the settings to be saved.
        save_settings = ran = 1;
    }
    // 10
    switch (options->service_command) {
    case 1:
        service_install(options->install_service_pipe_name, options->install_service_security_descriptor);
        break;
    case 2: service_uninstall(); break;
    case 3: service_start(); break;
    case 4: service_stop(); break;
    }
    // 0 stands for no command. Success is not tracked: ran tells that a command was given, not
    // that it worked.
    if (options->service_command) ran = 1;
    // 11
    switch (options->client_service_command) {
    case 1: client_service_install(); break;
    case 2: client_service_uninstall(); break;
    case 3: client_service_start(); break;
    case 4: client_service_stop(); break;
    }
    if (options->client_service_command) ran = 1;
    // 12
    for (cmdline_usn_journal_command *command = options->usn_journal_command_head; command;
         command = command->next) {
        if (command->type == CMDLINE_USN_CREATE) {
            options_create_usn_journal(nullptr, command->volume, command->max_size,
                                       command->allocation_delta);
        } else if (command->type == CMDLINE_USN_DELETE) {
            options_delete_usn_journal(nullptr, command->volume);
        }
        ran = 1;
    }
    // 13
    if (options->service_pipe_name) {
        config_set_by_name("service_pipe_name", options->service_pipe_name);
        save_settings = ran = 1;
    }
    // 14
    if (options->global_flags & CMDLINE_HELP) {
        _main_show_help();
        ran = 1;
    }
    // 15
    if (options->create_file_list_output && options->create_file_list_folder) {
        create_file_list(options->create_file_list_output, options->create_file_list_folder,
                         options->create_file_list_exclude_folders,
                         options->create_file_list_include_only_files,
                         options->create_file_list_exclude_files);
        ran = 1;
    }
    // 16
    if (options->install_config) {
        ran = 1;
        config_save(0);
    } else if (save_settings) {
        config_save(0);
    }
    // Independent of the save above: step 4 can ask for both, step 7 asks for this one alone.
    if (save_stub) {
        config_save(1);
    }
    return ran;
}
