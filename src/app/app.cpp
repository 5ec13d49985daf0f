/*
 * Runs the top level of the process around one hidden window. app_start hands the start-up options
 * to app_apply_command_line, which creates that window, while a line from another instance skips
 * this step. From then on app_window_proc passes messages on to the tray, hotkey, timer, device
 * and request handlers. They share _app_db, which app_get_db creates on first use; code that must
 * not create a database tests the pointer instead. An exit saves the settings, then posts the
 * quit, and app_window_destroy later saves the database and takes everything down.
 */
#include "app/app.h"

#include <windows.h>
#include <exdisp.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include "app/app_internal.h"
#include "services/app_window.h"
#include "app/client_service.h"
#include "services/cmdline.h"
#include "services/command_ids.h"
#include "services/config.h"
#include "volume/debug_banner.h"
#include "services/event.h"
#include "app/ipc.h"
#include "services/keys.h"
#include "app/main.h"
#include "services/main_startup.h"
#include "services/search_history.h"
#include "net/update_check.h"
#include "base/debug.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "db/db_file.h"
#include "db/db_folders.h"
#include "db/db_job.h"
#include "db/db_run_history.h"
#include "dialogs/editor.h"
#include "dialogs/ctp_connect_dialog.h"
#include "dialogs/options.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild.h"
#include "net/ctp_server.h"
#include "net/http_server.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_shell.h"
#include "os/os_volume.h"
#include "os/os_window.h"
#include "window/ui.h"
#include "services/ui_column.h"
#include "window/ui_hooks.h"

namespace {

// The shell posts this for the tray icon with the mouse message in lparam. It lies above WM_USER,
// which app_window_proc uses for requests.
constexpr UINT _APP_TRAY_MESSAGE = 0x1400;
constexpr UINT _APP_FOLDER_STATUS_MESSAGE = 0x1404;
// Timer ids share one number space on app_window: setting a timer with an id in use replaces the
// running one, so the values must stay distinct, APP_TIMER_FOLDER_UPDATE included.
constexpr UINT_PTR _APP_TIMER_LOAD_DELAY = 2;
constexpr UINT_PTR _APP_TIMER_UPDATE_RETRY = 5;
constexpr UINT_PTR _APP_TIMER_TRAY_RETRY = 6;
constexpr UINT_PTR _APP_TIMER_RDC = APP_TIMER_RDC;
constexpr UINT_PTR _APP_TIMER_DOUBLE_CLICK = 8;
// With a second between attempts this allows about a minute for the taskbar to appear.
constexpr uint8_t _APP_TRAY_RETRY_LIMIT = 60;
constexpr int32_t _APP_UPDATE_RETRY_LIMIT = 3;
// The tip holds 128 units with its NUL; two are kept free as the shell expects.
constexpr int _APP_TRAY_TIP_MAX = 126;
// NOTIFYICONDATAW up to and including dwInfoFlags, so older shells take it as well.
constexpr DWORD _APP_NOTIFYICONDATA_SIZE = 952;

// Null until app_get_db runs, which may be long after the start with a load delay, or not at all.
struct db *_app_db = nullptr;
// Stays 0 if the message could not be registered; app_window_proc checks for that before
// comparing.
UINT _app_taskbar_created = 0;
HICON _app_legacy_icon = nullptr;
update_check *_app_update_check = nullptr;
int32_t _app_update_retry_count = 0;
DWORD _app_tray_click_tick = 0;
// Tells whether _app_tray_click_tick holds a click at all, since 0 is a valid tick count.
uint8_t _app_tray_click_seen = 0;
// Set while the double-click timer runs after a handled click; during that time a further press
// counts as a click even without single_click_tray.
uint8_t _app_double_click_pending = 0;

// Matches the type of _app_shell_notify_icon_proc, through which the tray code calls it, so the
// shell call can be replaced in one place.
BOOL WINAPI _app_shell_notify_icon(DWORD message, NOTIFYICONDATAW *data)
{
    return Shell_NotifyIconW(message, data);
}

int _app_shift_held()
{
    // The high bit means held down, while the low one is a toggle state and is masked away. The
    // result is exactly 0 or 1 because callers combine it with a setting by exclusive or.
    return (GetKeyState(VK_SHIFT) & 0x8000) ? 1 : 0;
}

void _app_window_class_name(utf8_buf *out)
{
    utf8_buf_copy_utf8(out, "Corvenlake_TASKBAR_NOTIFICATION");
    const char *instance = os_get_instance_name();
    // An instance called work gets the ending _(work), so its window class differs from that of
    // the unnamed instance.
    if (instance) utf8_buf_cat_printf(out, "_(%s)", instance);
}

void _app_delete_tray_icon()
{
    NOTIFYICONDATAW data = {};
    data.cbSize = _APP_NOTIFYICONDATA_SIZE;
    // Window and id together identify the icon, so both must match what app_add_tray_icon passed.
    data.hWnd = app_window;
    data.uID = 0;
    if (!_app_shell_notify_icon_proc(NIM_DELETE, &data) && !client_service_flag) {
        debug_printf("Failed to notify shell icon\n");
    }
    // Cleared even when the shell refuses, so that a later app_add_tray_icon is not turned away by
    // a stale flag.
    _app_tray_added = 0;
}

// Creates the hidden main window, the tray icon, the hotkeys, the servers and the update check:
// what only the first command line of the process does.
void _app_create_main_window(const cmdline_options *options)
{
    // Explorer broadcasts this message when it has built a new taskbar. The number is assigned at
    // run time, so it is kept for app_window_proc to compare with.
    _app_taskbar_created = RegisterWindowMessageA("TaskbarCreated");
    utf8_buf class_name;
    utf8_buf_init(&class_name);
    _app_window_class_name(&class_name);
    // The class has to exist before the window is created from it, and the name buffer is needed
    // until both calls are done.
    os_register_class(CS_DBLCLKS, class_name.buf, app_window_proc, nullptr, nullptr, nullptr);
    // A popup of no size that is not made visible here: it serves to receive messages and to own
    // the timers, hotkeys and tray icon.
    app_window = os_create_window(ui_text_rtl ? WS_EX_LAYOUTRTL : 0, class_name.buf, "", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, os_instance, nullptr);
    utf8_buf_kill(&class_name);
    event_set_window(app_window);
    // Lower-integrity processes may still forward command lines and ask requests.
    if (os_ChangeWindowMessageFilterEx) {
        // The pointer is null on systems without this call, which came with Windows 7; there the
        // messages keep the system's default filtering.
        os_ChangeWindowMessageFilterEx(app_window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
        os_ChangeWindowMessageFilterEx(app_window, WM_USER, MSGFLT_ALLOW, nullptr);
    }
    if (show_tray_icon) {
        app_add_tray_icon();
    } else if (_app_tray_added) {
        _app_delete_tray_icon();
    }
    // Sent after the window exists, so a program that answers by looking for it can find it.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageA("Corvenlake_IPC_CREATED"), 0, 0);
    app_register_hotkeys();
    ctp_server_apply_settings(nullptr);
    http_server_apply_settings(nullptr);
    if (check_for_updates_on_startup) {
        // The check reports later through app_check_for_update_result, which uses this pointer to
        // read the answer and to free the check.
        _app_update_check = update_check_create(nullptr, app_check_for_update_result);
    }
    if (options->global_flags & CMDLINE_CHOOSE_LANGUAGE) {
        options_dialog_open(nullptr, 0);
    }
}

// The window options of a command line become the settings of the next search window.
void _app_store_window_options(const cmdline_options *options)
{
    // A bit in neither mask leaves its setting as it is; with a bit in both, set wins.
    const uint32_t set = options->set_flags;
    const uint32_t clear = options->clear_flags;
    struct switch_setting {
        uint32_t bit;
        const int8_t *home;  // null: always applied
        int8_t *setting;
    };
    // home points to the setting that fixes the switch's value for new windows; while it is
    // nonzero the command line must not replace the stored one.
    const switch_setting switches[] = {
        {CMDLINE_MAXIMIZED, nullptr, &maximized},
        {CMDLINE_REGEX, &home_regex, &match_regex},
        {CMDLINE_CASE, &home_match_case, &match_case},
        {CMDLINE_WHOLE_WORD, &home_match_whole_word, &match_whole_word},
        {CMDLINE_MATCH_PATH, &home_match_path, &match_path},
        {CMDLINE_DIACRITICS, &home_match_diacritics, &match_diacritics},
        {CMDLINE_ONTOP, nullptr, &ontop},
    };
    for (const switch_setting &s : switches) {
        if (s.home && *s.home) continue;
        if (set & s.bit) {
            *s.setting = 1;
        } else if (clear & s.bit) {
            *s.setting = 0;
        }
    }
    if (!home_search && options->search_term_head) {
        utf8_buf text;
        utf8_buf_init(&text);
        // match_regex may have been changed by the loop above, and the search text is written for
        // the mode it will run in, so the loop has to come first.
        cmdline_get_search_text(&text, match_regex, options);
        config_set_by_name("search", text.buf);
        utf8_buf_kill(&text);
    }
    if (!home_filter && options->filter) {
        config_set_by_name("filter", options->filter);
    }
    if (!home_sort) {
        if (options->sort_column >= 0) {
            // Without a direction on the command line, the column's usual first direction replaces
            // the one left from the previous column.
            config_set_by_name("sort", ui_column_get_ini_name(options->sort_column));
            if (!options->sort_direction)
                sort_ascending = (int8_t)ui_column_sorts_ascending_first(options->sort_column);
        }
        // 0 means no direction was given; a positive number sorts ascending and a negative one
        // descending.
        if (options->sort_direction) sort_ascending = options->sort_direction > 0 ? 1 : 0;
    }
    if (!home_view) {
        if (options->global_flags & CMDLINE_DETAILS) {
            view = 0;
        } else if (options->global_flags & CMDLINE_THUMBNAILS) {
            view = 1;
        }
        if (options->thumbnail_size) thumbnail_size = options->thumbnail_size;
    }
    if (!home_index) {
        // The sources exclude each other, with the file list before the server and the server
        // before the local index. The value in index must agree with the setting stored beside it:
        // 1 for a file list, 2 for a server, 0 for local.
        if (options->file_list) {
            config_set_by_name("index_file_list", options->file_list);
            index = 1;
        } else if (options->connect) {
            config_set_by_name("index_ctp_server", options->connect);
            index = 2;
            index_link_type = (int8_t)options->link_type;
        } else if (options->global_flags & CMDLINE_LOCAL) {
            index = 0;
        }
    }
}

void _app_quit()
{
    // Set before the quit is posted, so code that runs until the message loop ends can see that
    // the process is leaving.
    app_exiting = 1;
    PostQuitMessage(0);
}

}  // namespace

uint8_t _app_tray_added = 0;
uint8_t _app_tray_retry_count = 0;
// Counts nested suspensions; the hotkeys are registered only while it is 0.
int32_t _app_hotkey_suspend_count = 0;
BOOL(WINAPI *_app_shell_notify_icon_proc)(DWORD message, NOTIFYICONDATAW *data) = _app_shell_notify_icon;
int (*_app_explorer_walk_proc)(HWND foreground, utf8_buf *path) = _app_explorer_walk;

void _app_set_db(struct db *db)
{
    // Replaces the pointer without saving or destroying the database it held, so that remains the
    // caller's task.
    _app_db = db;
}

struct db *_app_peek_db()
{
    // For callers that must not start a database: unlike app_get_db it may answer null.
    return _app_db;
}

struct db *app_get_db()
{
    // The first caller pays for the creation and later ones get the same database, which
    // app_window_destroy ends. If db_create answers null, the next call tries again.
    if (!_app_db) _app_db = db_create();
    return _app_db;
}

// What the layers below ask of the top, filled where the top is linked in: the servers search the
// instance's database, and the interface reaches the top through its table.
struct db *(*const http_server_db_source)() = app_get_db;
struct db *(*const ctp_server_db_source)() = app_get_db;
// C++ requires designated initialisers in the order of the members, so the entries must follow
// ui_hook_table's declaration.
const ui_hook_table ui_hooks = {
    .get_db = app_get_db,
    .exit = app_exit,
    .register_hotkeys = app_register_hotkeys,
    .suspend_hotkeys = app_suspend_hotkeys,
    .resume_hotkeys = app_resume_hotkeys,
    .update_tray_icon = app_update_tray_icon,
    .restart_as_admin = main_restart_as_admin,
    .pre_translate_message = main_pre_translate_message,
};

void app_start(unsigned show)
{
    app_apply_command_line(main_startup_options, show, 0);
}

// The numbered steps run in a fixed order: the settings change first, because the main window, the
// servers, the database and the search window created further down start from them, and the exit
// comes last, so that it saves what the line changed. open_window, new_window and exit_after
// collect decisions on the way that the last steps carry out. Where a switch is in both masks, set
// wins.
void app_apply_command_line(const cmdline_options *options, unsigned show, int from_another_instance)
{
    int open_window = 1;
    int new_window = allow_multiple_windows;
    int exit_after = 0;
    const uint32_t set = options->set_flags;
    const uint32_t clear = options->clear_flags;
    const uint32_t flags = options->global_flags;

    // 1
    if (from_another_instance) {
        // In a running process the monitor itself has to be told, and only when the state really
        // changes; at the start storing the setting is enough.
        if ((set & CMDLINE_MONITOR_PAUSE) && !monitor_pause) {
            db_monitor_set_pause(app_get_db(), 1);
        } else if ((clear & CMDLINE_MONITOR_PAUSE) && monitor_pause) {
            db_monitor_set_pause(app_get_db(), 0);
        }
    } else if (set & CMDLINE_MONITOR_PAUSE) {
        monitor_pause = 1;
    } else if (clear & CMDLINE_MONITOR_PAUSE) {
        monitor_pause = 0;
    }
    // 2, 3
    if (flags & CMDLINE_CONSOLE) {
        debug_show_console(1);
        // Opening the console can fail, and then there is nowhere to print the banner.
        if (debug_is_console_shown()) debug_print_banner();
    }
    if (set & CMDLINE_VERBOSE) {
        debug_verbose = 1;
    } else if (clear & CMDLINE_VERBOSE) {
        debug_verbose = 0;
    }
    // 4
    if (options->install_config) config_load_file(options->install_config);
    // 5
    if ((set | clear) & CMDLINE_APP_DATA) {
        app_data = (set & CMDLINE_APP_DATA) ? 1 : 0;
        // At the start this switch is a job of its own: the place of the settings is changed, no
        // window opens, and the exit at the end saves them there. In a running process only the
        // setting changes.
        if (!from_another_instance) {
            exit_after = 1;
            open_window = 0;
        }
    }
    // 6, 7
    if (set & CMDLINE_UPDATE_NOTIFICATION) {
        check_for_updates_on_startup = 1;
    } else if (clear & CMDLINE_UPDATE_NOTIFICATION) {
        check_for_updates_on_startup = 0;
    }
    if (set & CMDLINE_RUN_AS_ADMIN) {
        run_as_admin = 1;
    } else if (clear & CMDLINE_RUN_AS_ADMIN) {
        run_as_admin = 0;
    }
    // 8
    if (set & CMDLINE_CHOOSE_VOLUMES) {
        // Choosing volumes by hand turns off the four automatic settings. The opposite switch
        // turns on the two for fixed volumes and leaves the removable ones as they are.
        auto_include_fixed_volumes = auto_include_removable_volumes = 0;
        auto_include_fixed_refs_volumes = auto_include_removable_refs_volumes = 0;
    } else if (clear & CMDLINE_CHOOSE_VOLUMES) {
        auto_include_fixed_volumes = auto_include_fixed_refs_volumes = 1;
    }
    // 9
    if (options->language) language = options->language;
    if (options->service_pipe_name) config_set_by_name("service_pipe_name", options->service_pipe_name);
    // 10, 11
    if (flags & CMDLINE_CLOSE) {
        // Closes the window at the head of the list only, and skips the toggle and new-window
        // switches, since nothing will be opened.
        ui_window *head = ui_get_window_list_head();
        if (head) ui_close(head);
        open_window = 0;
    } else {
        if (flags & CMDLINE_TOGGLE_WINDOW) {
            // A toggle reuses an existing window unless the new-window switch below says
            // otherwise. If a search window was in front, closing it was the whole job and none is
            // opened.
            new_window = 0;
            if (ui_close_foreground_window()) open_window = 0;
        }
        if (set & CMDLINE_NEW_WINDOW) {
            new_window = 1;
        } else if (clear & CMDLINE_NEW_WINDOW) {
            new_window = 0;
        }
    }
    // 12: the flag lives in the start-up options, where the database reads it.
    if ((flags & CMDLINE_NO_DB) && main_startup_options) main_startup_options->global_flags |= CMDLINE_NO_DB;
    // 13, 14
    if ((flags & CMDLINE_STARTUP) || client_service_flag) open_window = 0;
    // Leaving waits for the last step, so the remaining switches of the same line, such as a
    // rebuild, still take effect.
    if (flags & CMDLINE_EXIT) {
        exit_after = 1;
        open_window = 0;
    }
    // 15
    if (options->edit) {
        // A file to edit replaces the search window; the line's window options are then stored for
        // the next one.
        open_window = 0;
        editor_open(options->edit);
    }
    // 16
    if (!from_another_instance) _app_create_main_window(options);
    // 17, 18
    if (flags & CMDLINE_REINDEX) db_rebuild(app_get_db(), 1);
    if (flags & CMDLINE_UPDATE) {
        // Getting the database creates it if need be. With an exit ahead the save is skipped here,
        // because app_window_destroy saves the database anyway.
        struct db *db = app_get_db();
        if (!exit_after) app_save_db(db, 1);
    }
    // 19
    if (!options->file_list && !options->connect && index == 0) {
        // The local database is prepared only when the search will use it, not with a file list or
        // a server as its source.
        if (options->load_delay) {
            // Puts the creation off by that many milliseconds: 5000 waits five seconds. A search
            // or request that calls app_get_db earlier creates the database at once, and the timer
            // then finds it there.
            SetTimer(app_window, _APP_TIMER_LOAD_DELAY, (UINT)options->load_delay, nullptr);
        } else {
            app_get_db();
        }
    }
    // 20, 21
    if (open_window) {
        // Without a wish for a new window the line is applied to the window at the head of the
        // list; one is created if the list is empty.
        ui_window *head = ui_get_window_list_head();
        if (!new_window && head) {
            ui_apply_command_line(head, options, show);
        } else {
            ui_create(nullptr, options, show);
        }
    } else {
        _app_store_window_options(options);
    }
    // 22
    if (exit_after && editor_close_all() && app_save_before_exit()) _app_quit();
}

void app_exit()
{
    // The order matters: if an editor refuses to close, nothing is saved and no quit is posted,
    // and a cancelled save keeps the process running as well.
    if (editor_close_all() && app_save_before_exit()) _app_quit();
}

namespace {

constexpr int _APP_TEXT_SETTINGS_NOT_SAVED = 1545;

// The box's text with the system's reason after its first paragraph: a full disk is told before
// the question whether to keep the settings elsewhere, which would not help it.
void _app_settings_not_saved_text(utf8_buf *out, DWORD error)
{
    const char *text = ui_text(_APP_TEXT_SETTINGS_NOT_SAVED);
    // rest starts at the blank line itself, so the text's own spacing is kept: from "A\n\nB" comes
    // "A", blank line, reason, blank line, "B".
    const char *rest = strstr(text, "\n\n");
    // A translation without a blank line gets the reason at its end, as rest then points to the
    // closing NUL.
    if (!rest) rest = text + strlen(text);
    utf8_buf_copy_counted(out, text, int32_t(rest - text));
    utf8_buf_cat_utf8(out, "\n\n");
    os_cat_error_text(out, error);
    utf8_buf_cat_utf8(out, rest);
}

}  // namespace

// Answers 0 only when the user cancels; a save that failed otherwise still lets the exit go on.
// The database is not written here but in app_window_destroy.
int app_save_before_exit()
{
    editor_save_placement();
    ui_save_tail_window_settings();
    search_history_save();
    if (config_save(0)) return 1;
    // Read before another call can replace the thread's last error.
    DWORD error = GetLastError();
    // The box offers to move the settings to the user's application data. With a config file named
    // at the start, or with that place already in use, the offer has no point, so the exit goes on
    // without a question.
    if ((main_startup_options && main_startup_options->config) || app_data) return 1;
    utf8_buf text;
    utf8_buf_init(&text);
    _app_settings_not_saved_text(&text, error);
    // The text goes in through "%s" because a percent sign in the system's message would otherwise
    // be read as a format.
    int answer = os_message_box(nullptr, MB_YESNOCANCEL | MB_ICONERROR, ui_text(0), "%s", text.buf);
    utf8_buf_kill(&text);
    if (answer == IDCANCEL) return 0;
    // No falls through to the return of 1: the program ends and the settings of this run are lost.
    if (answer == IDYES) {
        utf8_buf exe;
        utf8_buf parameters;
        utf8_buf_init(&exe);
        utf8_buf_init(&parameters);
        os_get_module_file_name(&exe, nullptr);
        // The elevated copy gets the switch that stores the choice of place, and the instance
        // name, without which it would change the settings of the unnamed instance.
        utf8_buf_copy_utf8(&parameters, " -app-data");
        const char *instance = os_get_instance_name();
        if (instance) utf8_buf_cat_printf(&parameters, " -instance \"%s\"", instance);
        // If the user declines the elevation, app_data stays 0 and nothing more is tried; the exit
        // goes on.
        if (os_shell_execute(nullptr, exe.buf, "runas", parameters.buf, nullptr, SW_SHOWNORMAL, 1)) {
            // Must be set before the second save, which then goes to the new place.
            app_data = 1;
            config_save(0);
        }
        utf8_buf_kill(&parameters);
        utf8_buf_kill(&exe);
    }
    return 1;
}

namespace {

// The database file that could not be written, why, and what the next start does.
constexpr int _APP_TEXT_INDEX_NOT_SAVED = 1547;
constexpr int _APP_TEXT_NEXT_START_RESCANS = 1548;
int _app_told_db_not_saved = 0;

}  // namespace

int app_save_db(struct db *db, int rebuild_if_not_built)
{
    // Filled by db_save on a failure. The path buffer belongs to this function and is freed on
    // both outcomes.
    db_save_failure failure = {};
    utf8_buf_init(&failure.path);
    int ok = db_save(db, rebuild_if_not_built, &failure);
    // Once a run: a later save fails for the same reason, and the user knows it by then.
    if (!ok && !_app_told_db_not_saved) {
        // Set before the box opens, because the box runs a message loop in which another save
        // could be asked for.
        _app_told_db_not_saved = 1;
        utf8_buf reason;
        utf8_buf_init(&reason);
        os_cat_error_text(&reason, failure.error);
        utf8_buf text;
        utf8_buf_init(&text);
        // The translated text is the format here, so it has to take exactly two strings, the path
        // first and the reason second.
        utf8_buf_printf(&text, ui_text(_APP_TEXT_INDEX_NOT_SAVED), failure.path.buf, reason.buf);
        // At the exit the quit is already posted, and it would end the box's own loop before the
        // user saw it: it waits until the box is closed.
        MSG quit;
        BOOL quitting = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        os_message_box(nullptr, MB_ICONERROR, ui_text(0), "%s\n\n%s", text.buf,
                       ui_text(_APP_TEXT_NEXT_START_RESCANS));
        // Puts the quit back with its original exit code; without this the main loop would not
        // end.
        if (quitting) PostQuitMessage(int(quit.wParam));
        utf8_buf_kill(&text);
        utf8_buf_kill(&reason);
    }
    utf8_buf_kill(&failure.path);
    return ok;
}

// Takes down what hangs on the window before the window itself: the icon and the hotkeys are
// identified by its handle. Each part is reset as it goes, so a second call finds nothing left to
// do.
void app_window_destroy()
{
    if (_app_tray_added) _app_delete_tray_icon();
    if (_app_update_check) {
        update_check_destroy(_app_update_check);
        _app_update_check = nullptr;
    }
    if (app_window) {
        // The ids are those that app_register_hotkeys uses; one that was not registered just makes
        // the call fail.
        for (int id = 0; id < 3; id++) UnregisterHotKey(app_window, id);
    }
    if (_app_db) {
        // Run counts set through requests would otherwise be lost in an instance that never
        // closes a search window.
        db_run_history_save(_app_db);
        // Passes 0 for the rebuild, so an unfinished index does not hold up the exit with a scan.
        app_save_db(_app_db, 0);
        db_destroy(_app_db);
        _app_db = nullptr;
    }
    if (app_window) {
        DestroyWindow(app_window);
        app_window = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Tray icon

void _app_tray_tip(wchar_t tip[128])
{
    utf8_buf text;
    utf8_buf_init(&text);
    // An empty format setting falls back to the translated default title.
    utf8_buf_format_title(&text, nullptr,
                          *taskbar_notification_title_format ? taskbar_notification_title_format
                                                             : ui_text(558));
    wchar_buf wide;
    wchar_buf_init(&wide);
    wchar_buf_copy_utf8(&wide, text.buf);
    // A title of 200 units is cut to 126, with the NUL at index 126, the last place this code
    // writes to.
    int32_t length = wide.len < _APP_TRAY_TIP_MAX ? wide.len : _APP_TRAY_TIP_MAX;
    memcpy(tip, wide.buf, (size_t)length * sizeof(wchar_t));
    tip[length] = 0;
    wchar_buf_kill(&wide);
    utf8_buf_kill(&text);
}

void app_add_tray_icon()
{
    // Makes repeated calls harmless, which the retry timer and changes of the settings rely on.
    if (_app_tray_added || !app_window) return;
    NOTIFYICONDATAW data = {};
    // The shell tells the version of the record by its size, so this must not become sizeof, which
    // grows with the headers.
    data.cbSize = _APP_NOTIFYICONDATA_SIZE;
    data.hWnd = app_window;
    data.uID = 0;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = _APP_TRAY_MESSAGE;
    // Systems before Windows 2000 get an icon in the VGA colours. It is loaded once and used again
    // whenever the icon is added anew.
    if (os_version_major < 5) {
        if (!_app_legacy_icon) {
            _app_legacy_icon =
                (HICON)LoadImageW(os_instance, MAKEINTRESOURCEW(101), IMAGE_ICON, 16, 16, LR_VGACOLOR);
        }
        data.hIcon = _app_legacy_icon;
    } else {
        data.hIcon = main_get_small_icon();
    }
    _app_tray_tip(data.szTip);
    _app_tray_added = 1;
    // In the client service a refusal is ignored: the flag stays set and no retry is started.
    if (!_app_shell_notify_icon_proc(NIM_ADD, &data) && !client_service_flag) {
        debug_printf("Failed to notify shell icon %u\n", (unsigned)GetLastError());
        _app_tray_added = 0;
        // At logon the taskbar may not be ready yet. The timer leads back here through
        // app_update_tray_icon after a second, which also notices if the icon has been switched
        // off meanwhile.
        if (_app_tray_retry_count < _APP_TRAY_RETRY_LIMIT) {
            _app_tray_retry_count++;
            SetTimer(app_window, _APP_TIMER_TRAY_RETRY, 1000, nullptr);
        }
    }
}

void app_update_tray_icon()
{
    if (show_tray_icon) {
        app_add_tray_icon();
    } else if (_app_tray_added) {
        _app_delete_tray_icon();
    }
}

// ---------------------------------------------------------------------------------------------
// Hotkeys

void app_register_hotkeys()
{
    // The old keys go first, so that changed ones do not stay active. While suspended the function
    // stops right after this, and that is how app_suspend_hotkeys turns them off.
    for (int id = 0; id < 3; id++) UnregisterHotKey(app_window, id);
    if (_app_hotkey_suspend_count != 0) return;
    // The position is the hotkey's id, and _app_on_hotkey decides by it, so this order is fixed: 0
    // new, 1 show, 2 toggle.
    const int32_t keys[3] = {new_window_key, show_window_key, toggle_window_key};
    for (int id = 0; id < 3; id++) {
        // The low byte is the virtual key and the next one the modifiers, 1 Ctrl, 2 Alt, 4 Shift
        // and 8 Win: 0x370 is Ctrl+Alt+F1. A key of 0 means none is set.
        UINT vk = (UINT)(keys[id] & 0xFF);
        if (!vk) continue;
        UINT bits = (UINT)((keys[id] >> 8) & 0xFF);
        // A plain letter as a global hotkey would take that letter from every program, so such a
        // setting is skipped and the others still get their turn.
        if (!key_is_global_hotkey((uint8_t)bits, (uint8_t)vk)) {
            debug_printf("hotkey %d not registered: %d needs Ctrl, Alt or Win, or a function key\n", id,
                         (int)keys[id]);
            continue;
        }
        UINT modifiers = ((bits & 1) ? MOD_CONTROL : 0) | ((bits & 2) ? MOD_ALT : 0) |
                         ((bits & 4) ? MOD_SHIFT : 0) | ((bits & 8) ? MOD_WIN : 0);
        // Fails when another program holds the combination; the loop goes on to the next key.
        if (!RegisterHotKey(app_window, id, modifiers, vk)) {
            debug_printf("RegisterHotKey(): GetLastError(): %d\n", (int)GetLastError());
        }
    }
}

void app_suspend_hotkeys()
{
    if (_app_hotkey_suspend_count == 0) {
        // Raised before the call, since app_register_hotkeys reads the count to know that it
        // should stop after unregistering.
        _app_hotkey_suspend_count = 1;
        app_register_hotkeys();
    } else {
        _app_hotkey_suspend_count++;
    }
}

void app_resume_hotkeys()
{
    // Needs one call for each app_suspend_hotkeys; only the last of them registers the keys again,
    // with the settings as they are by then.
    _app_hotkey_suspend_count--;
    if (_app_hotkey_suspend_count == 0) app_register_hotkeys();
}

// ---------------------------------------------------------------------------------------------
// Search windows from the tray and the hotkeys

ui_window *app_new_search_window()
{
    cmdline_options *options = cmdline_parse(tray_show_command_line, nullptr, 1);
    ui_window *window = ui_create(nullptr, options, SW_SHOWNORMAL);
    // The options are freed right after the window is created, so ui_create must copy what it
    // wants to keep.
    cmdline_options_free(options);
    return window;
}

ui_window *app_show_search_window()
{
    // Null means that no existing window took the command line, and a new one is opened instead.
    ui_window *window = ui_apply_tray_show_command_line();
    return window ? window : app_new_search_window();
}

ui_window *app_toggle_search_window()
{
    // Null here means that a window was closed, not that something failed; _app_on_hotkey then has
    // no window to fill.
    if (ui_close_foreground_window()) return nullptr;
    return app_show_search_window();
}

// Asks the shell for its open folder windows and writes the folder of the one that is, or belongs
// to, the foreground window. Each step needs the interface from the step before, and a failure at
// one depth moves on to the next window. COM must already be initialised on the calling thread.
int _app_explorer_walk(HWND foreground, utf8_buf *path)
{
    IShellWindows *shell_windows = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                                (void **)&shell_windows))) {
        return 0;
    }
    debug_printf("got sw\n");
    int found = 0;
    long count = 0;
    if (SUCCEEDED(shell_windows->get_Count(&count))) {
        debug_printf("got count %d\n", (int)count);
        for (long i = 0; i < count; i++) {
            VARIANT index;
            VariantInit(&index);
            index.vt = VT_I4;
            index.lVal = i;
            IDispatch *dispatch = nullptr;
            // Item can succeed without giving an object, for instance when a window closed after
            // the count was taken, so the pointer is tested as well.
            if (FAILED(shell_windows->Item(index, &dispatch)) || !dispatch) continue;
            debug_printf("got item %d %p\n", (int)i, (void *)dispatch);
            IServiceProvider *provider = nullptr;
            IShellBrowser *browser = nullptr;
            IShellView *view = nullptr;
            IFolderView *folder_view = nullptr;
            IPersistFolder2 *persist = nullptr;
            HWND view_window = nullptr;
            LPITEMIDLIST pidl = nullptr;
            if (SUCCEEDED(dispatch->QueryInterface(IID_IServiceProvider, (void **)&provider))) {
                debug_printf("got service_provider\n");
                if (SUCCEEDED(
                        provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, (void **)&browser))) {
                    debug_printf("got shell_browser\n");
                    if (SUCCEEDED(browser->QueryActiveShellView(&view))) {
                        debug_printf("got shell_view\n");
                        if (SUCCEEDED(view->GetWindow(&view_window))) {
                            debug_printf("HWND %p %p\n", (void *)view_window, (void *)foreground);
                            // The view is a child inside the folder's frame while the foreground
                            // window is normally the frame, so equality alone would miss the usual
                            // case.
                            if (view_window == foreground ||
                                os_window_is_in_same_popup(foreground, view_window)) {
                                debug_printf("is foreground\n");
                                if (SUCCEEDED(view->QueryInterface(IID_IFolderView, (void **)&folder_view))) {
                                    debug_printf("got folder_view\n");
                                    if (SUCCEEDED(
                                            folder_view->GetFolder(IID_IPersistFolder2, (void **)&persist))) {
                                        debug_printf("got persist folder2\n");
                                        if (SUCCEEDED(persist->GetCurFolder(&pidl))) {
                                            debug_printf("got pidl\n");
                                            if (os_shell_get_path_from_pidl(pidl, path)) {
                                                debug_printf("got path %s\n", path->buf);
                                                found = 1;
                                            }
                                            // GetCurFolder hands over the list's memory, which has
                                            // to be freed whether or not it has a path.
                                            CoTaskMemFree(pidl);
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
            // The pointers start as null for each window, so the ones obtained before a failure
            // are released and the rest skipped, in the reverse order of getting them.
            if (persist) persist->Release();
            if (folder_view) folder_view->Release();
            if (view) view->Release();
            if (browser) browser->Release();
            if (provider) provider->Release();
            dispatch->Release();
        }
    }
    shell_windows->Release();
    return found;
}

int app_get_explorer_folder(utf8_buf *path)
{
    if (!hotkey_explorer_path_search) return 0;
    HWND foreground = GetForegroundWindow();
    if (!foreground) return 0;
    // Goes through the pointer, which starts as _app_explorer_walk; the setting and the foreground
    // window are checked before it.
    return _app_explorer_walk_proc(foreground, path);
}

namespace {

void _app_on_hotkey(int id)
{
    // Windows itself uses negative ids for its snapshot hotkeys, so an id outside the three is
    // ignored.
    if (id < 0 || id > 2) return;
    utf8_buf path;
    utf8_buf_init(&path);
    // Has to come before a search window is shown, because that window would become the foreground
    // one and the folder would no longer be found.
    int found = app_get_explorer_folder(&path);
    ui_window *window =
        id == 0 ? app_new_search_window() : (id == 1 ? app_show_search_window() : app_toggle_search_window());
    if (window && found) {
        // With the separator C:\\Data becomes C:\\Data\\, so the term does not also fit a
        // neighbour such as C:\\Database.
        utf8_buf_path_add_separator(&path);
        utf8_buf text;
        utf8_buf_init(&text);
        utf8_buf_empty(&text);
        // The term is written for the window's own mode, as a path has characters that mean
        // something else in a regular expression.
        cmdline_append_search_term(&text, CMDLINE_TERM_EXACT_NAME, window->match_regex, path.buf);
        ui_set_search_text(window, text.buf, 1, 2);
        utf8_buf_kill(&text);
    }
    utf8_buf_kill(&path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tray clicks and commands

void app_on_tray_click()
{
    // With toggling on, a click that closed a window is finished; if there was none to close, it
    // opens one like any other click.
    if (!(toggle_window_from_tray_icon && ui_close_top_window())) {
        // Shift turns the setting round: with 1 and Shift held the result is 0, so an existing
        // window is shown.
        int new_first = allow_multiple_windows_from_tray ^ _app_shift_held();
        if (new_first) {
            app_new_search_window();
        } else {
            app_show_search_window();
        }
    }
    if (!toggle_window_from_tray_icon) {
        // The timer starts afresh at each handled click, so a series of quick clicks stays one
        // series until a pause of the double-click time.
        if (_app_double_click_pending) KillTimer(app_window, _APP_TIMER_DOUBLE_CLICK);
        SetTimer(app_window, _APP_TIMER_DOUBLE_CLICK, GetDoubleClickTime(), nullptr);
        _app_double_click_pending = 1;
    }
}

LRESULT app_on_tray_message(UINT mouse_message)
{
    switch (mouse_message) {
    case WM_CONTEXTMENU:
    case WM_RBUTTONUP: {
        // The menu lists first what a left click would do with the same Shift state, and the first
        // entry becomes the default below.
        int new_first = allow_multiple_windows_from_tray ^ _app_shift_held();
        HMENU menu = CreatePopupMenu();
        if (new_first) {
            os_menu_append(menu, MF_STRING, CMD_TRAY_NEW_WINDOW, ui_text(115));
            os_menu_append(menu, MF_STRING, CMD_TRAY_SHOW_WINDOW, ui_text(845));
        } else {
            os_menu_append(menu, MF_STRING, CMD_TRAY_SHOW_WINDOW, ui_text(845));
            os_menu_append(menu, MF_STRING, CMD_TRAY_NEW_WINDOW, ui_text(115));
        }
        os_menu_append(menu, MF_SEPARATOR, 0, nullptr);
        os_menu_append_item(menu, MF_STRING, CMD_TRAY_CONNECT, ui_text(152));
        os_menu_append_item(menu, MF_STRING, CMD_TRAY_OPEN_FILE_LIST, ui_text(841));
        os_menu_append_item(menu, MF_STRING, CMD_TRAY_EDITOR, ui_text(725));
        os_menu_append(menu, MF_SEPARATOR, 0, nullptr);
        os_menu_append(menu, MF_STRING, CMD_TRAY_OPTIONS, ui_text(119));
        os_menu_append(menu, MF_SEPARATOR, 0, nullptr);
        os_menu_append(menu, MF_STRING, CMD_TRAY_EXIT, ui_text(120));
        // TRUE makes 0 a position, not a command id, so the default is whichever entry was put
        // first.
        SetMenuDefaultItem(menu, 0, TRUE);
        // Without the foreground the menu would stay open when the user clicks somewhere else.
        SetForegroundWindow(app_window);
        POINT pt = {};
        GetCursorPos(&pt);
        // The choice arrives at app_window as WM_COMMAND and is carried out by
        // app_run_tray_command, so the answer is not used here.
        TrackPopupMenu(menu, TPM_RIGHTBUTTON, pt.x, pt.y, 0, app_window, nullptr);
        // The empty message forces a switch back to this window's queue, which Windows needs for
        // the next opening of the menu to work properly.
        PostMessageW(app_window, WM_NULL, 0, 0);
        DestroyMenu(menu);
        break;
    }
    case WM_LBUTTONDOWN: {
        DWORD now = GetTickCount();
        // A second press within the double-click time counts even if the shell reports it as a
        // plain press. The unsigned difference survives the wrap of the counter: from 0xFFFFFFF0
        // to 0x10 is 32 ms.
        if (_app_tray_click_seen && now - _app_tray_click_tick <= GetDoubleClickTime()) {
            app_on_tray_click();
        } else {
            // A first press acts at once only in single-click mode or shortly after a handled
            // click; otherwise it is just remembered for the next one.
            if (single_click_tray || _app_double_click_pending) app_on_tray_click();
            _app_tray_click_seen = 1;
        }
        _app_tray_click_tick = now;
        break;
    }
    case WM_LBUTTONDBLCLK:
        app_on_tray_click();
        _app_tray_click_seen = 1;
        _app_tray_click_tick = GetTickCount();
        break;
    }
    return 0;
}

void app_run_tray_command(int command)
{
    switch (command) {
    case CMD_TRAY_NEW_WINDOW: app_new_search_window(); break;
    case CMD_TRAY_SHOW_WINDOW: app_show_search_window(); break;
    case CMD_TRAY_TOGGLE_WINDOW: app_toggle_search_window(); break;
    case CMD_TRAY_CONNECT: ctp_connect_dialog_open(nullptr); break;
    case CMD_TRAY_OPTIONS: options_dialog_open(nullptr, last_options_page); break;
    case CMD_TRAY_EXIT: app_exit(); break;
    case CMD_TRAY_EDITOR: editor_open(nullptr); break;
    case CMD_TRAY_OPEN_FILE_LIST: ui_open_file_list_dialog(nullptr); break;
    }
}

// ---------------------------------------------------------------------------------------------
// Device changes

namespace {

void _app_check_volumes()
{
    // A device change does not create a database; the volume lists of open option dialogs are
    // refreshed either way.
    if (_app_db) db_check_for_volume_change(_app_db);
    options_refresh_volume_lists_all();
}

}  // namespace

// Keeps the volume monitors in step with devices that come and go. Before a removal or a lock the
// monitor concerned is stopped, as its open handle would stand in the way, and if that attempt
// fails or ends, it is restarted. Without a database there is nothing to stop, so at most the
// option dialogs are refreshed.
void app_on_device_change(WPARAM event, const DEV_BROADCAST_HDR *header)
{
    debug_color_printf(DEBUG_GREEN, "WM_DEVICECHANGE %p %p\n", (void *)event, (void *)header);
    struct db *db = _app_db;
    // Some events come without a header; the type is then 0 and matches none of the branches.
    const DWORD type = header ? header->dbch_devicetype : 0;
    // Both casts are made before the type is known, so neither pointer may be read until type has
    // been compared.
    const DEV_BROADCAST_HANDLE *handle = (const DEV_BROADCAST_HANDLE *)header;
    const DEV_BROADCAST_VOLUME *volume = (const DEV_BROADCAST_VOLUME *)header;
    switch (event) {
    case DBT_DEVICEARRIVAL:
        if (!db) {
            options_refresh_volume_lists_all();
            break;
        }
        db_monitor_retry_all(db);
        _app_check_volumes();
        break;
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEREMOVEPENDING:
        if (!db || !header) break;
        if (event == DBT_DEVICEREMOVEPENDING) {
            debug_printf("dbch_devicetype %d, dbch_size %d\n", (int)type, (int)header->dbch_size);
        }
        if (type == DBT_DEVTYP_HANDLE) {
            // Must be done before this function returns, because app_window_proc then answers TRUE
            // and lets the removal go ahead.
            db_monitor_stop_by_handle(db, handle);
        } else if (type == DBT_DEVTYP_VOLUME) {
            db_monitor_stop_by_volume(db, volume);
        }
        break;
    case DBT_DEVICEQUERYREMOVEFAILED:
        if (!db || !header) break;
        if (type == DBT_DEVTYP_HANDLE) {
            // Another program refused the removal, so the device stays and its monitor, stopped at
            // the query, is started again.
            db_monitor_restart_by_handle(db, handle);
        } else if (type == DBT_DEVTYP_VOLUME) {
            db_monitor_restart_by_volume(db, volume);
        }
        break;
    case DBT_DEVICEREMOVECOMPLETE:
        if (!db) {
            options_refresh_volume_lists_all();
            break;
        }
        if (header) {
            debug_printf("dbch_devicetype %d, dbch_size %d\n", (int)type, (int)header->dbch_size);
            if (type == DBT_DEVTYP_HANDLE) {
                // The device is gone for good, so the registration for its notices is given up as
                // well, not just the monitor.
                db_monitor_unregister_device_notification_by_handle(db, handle);
            } else if (type == DBT_DEVTYP_VOLUME) {
                db_monitor_unregister_device_notification_by_volume(db, volume);
            } else if (type == DBT_DEVTYP_DEVICEINTERFACE) {
                debug_printf("DEV_BROADCAST_DEVICEINTERFACE %S\n",
                             ((const DEV_BROADCAST_DEVICEINTERFACE_W *)header)->dbcc_name);
            }
        }
        _app_check_volumes();
        break;
    case DBT_CUSTOMEVENT: {
        if (header && type == DBT_DEVTYP_HANDLE) {
            const GUID &g = handle->dbch_eventguid;
            debug_printf("DBT_CUSTOMEVENT {%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}\n",
                         (unsigned)g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                         g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        }
        if (!db) {
            options_refresh_volume_lists_all();
            break;
        }
        if (header && type == DBT_DEVTYP_HANDLE) {
            const GUID &g = handle->dbch_eventguid;
            // A mount needs no step of its own, since the volume check below runs after each
            // custom event.
            if (IsEqualGUID(g, OS_GUID_IO_VOLUME_MOUNT)) {
                debug_printf("GUID_IO_VOLUME_MOUNT\n");
            } else if (IsEqualGUID(g, OS_GUID_IO_VOLUME_DISMOUNT)) {
                debug_printf("GUID_IO_VOLUME_DISMOUNT\n");
                db_monitor_stop_by_handle(db, handle);
            } else if (IsEqualGUID(g, OS_GUID_IO_VOLUME_DISMOUNT_FAILED)) {
                debug_printf("GUID_IO_VOLUME_DISMOUNT_FAILED\n");
                db_monitor_restart_by_handle(db, handle);
            } else if (IsEqualGUID(g, OS_GUID_IO_VOLUME_LOCK)) {
                debug_printf("GUID_IO_VOLUME_LOCK\n");
                // The one who locks a volume needs other handles on it closed; the failed lock and
                // the unlock below bring the monitor back.
                db_monitor_stop_by_handle(db, handle);
            } else if (IsEqualGUID(g, OS_GUID_IO_VOLUME_LOCK_FAILED)) {
                debug_printf("GUID_IO_VOLUME_LOCK_FAILED\n");
                db_monitor_restart_by_handle(db, handle);
            } else if (IsEqualGUID(g, OS_GUID_IO_VOLUME_UNLOCK)) {
                debug_printf("GUID_IO_VOLUME_UNLOCK\n");
                db_monitor_restart_by_handle(db, handle);
            }
        }
        _app_check_volumes();
        break;
    }
    default:
        if (!db) {
            options_refresh_volume_lists_all();
            break;
        }
        _app_check_volumes();
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Update check

void app_check_for_update_result(void *, int result)
{
    // 0 brings a newer version to show, 2 ends the check quietly and 3 asks for another attempt
    // later. For other results the check is left in place.
    switch (result) {
    case 0: {
        int32_t version[4] = {};
        utf8_buf message;
        utf8_buf_init(&message);
        // Version and message are taken out first, because the check that holds them is destroyed
        // on the next line.
        update_check_get_version(_app_update_check, version, &message);
        update_check_destroy(_app_update_check);
        // Cleared so that app_window_destroy does not free the check a second time.
        _app_update_check = nullptr;
        ui_show_update_available(nullptr, version, message.buf);
        utf8_buf_kill(&message);
        break;
    }
    case 2:
        update_check_destroy(_app_update_check);
        _app_update_check = nullptr;
        break;
    case 3:
        update_check_destroy(_app_update_check);
        _app_update_check = nullptr;
        // With the first attempt this makes four at most, 30 seconds apart.
        if (_app_update_retry_count < _APP_UPDATE_RETRY_LIMIT) {
            SetTimer(app_window, _APP_TIMER_UPDATE_RETRY, 30000, nullptr);
            _app_update_retry_count++;
        }
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The window procedure

namespace {

LRESULT _app_on_timer(HWND hwnd, WPARAM id, LPARAM lparam)
{
    switch (id) {
    case _APP_TIMER_LOAD_DELAY:
        // Windows timers repeat until they are killed, so those meant to fire once end themselves
        // before doing their work.
        KillTimer(hwnd, _APP_TIMER_LOAD_DELAY);
        app_get_db();
        return 0;
    case APP_TIMER_FOLDER_UPDATE:
        // This timer is left running on purpose and looks for folder updates at each tick while
        // something holds a reference to it.
        if (app_folder_update_timer_references() && _app_db) db_folders_check_for_updates(_app_db);
        return 0;
    case _APP_TIMER_UPDATE_RETRY:
        KillTimer(hwnd, _APP_TIMER_UPDATE_RETRY);
        // A check that is already under way is kept, since overwriting the pointer would lose it.
        if (!_app_update_check) _app_update_check = update_check_create(nullptr, app_check_for_update_result);
        return 0;
    case _APP_TIMER_TRAY_RETRY:
        KillTimer(hwnd, _APP_TIMER_TRAY_RETRY);
        app_update_tray_icon();
        return 0;
    case _APP_TIMER_RDC:
        KillTimer(hwnd, _APP_TIMER_RDC);
        if (_app_db) _db_rdc_update_timer_proc(_app_db);
        break;
    case _APP_TIMER_DOUBLE_CLICK:
        _app_double_click_pending = 0;
        KillTimer(hwnd, _APP_TIMER_DOUBLE_CLICK);
        break;
    }
    return DefWindowProcW(hwnd, WM_TIMER, id, lparam);
}

}  // namespace

LRESULT CALLBACK app_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_CLOSE: app_exit(); return 0;
    // Agrees to the end of the session without saving; the saving waits for WM_ENDSESSION, as
    // another program may still refuse.
    case WM_QUERYENDSESSION: return 1;
    case WM_ENDSESSION:
        debug_printf("endsession %p\n", (void *)wparam);
        // wparam is 0 when the end of the session was called off. Otherwise the process may be
        // ended as soon as this returns, so everything is written now, with the plain save calls
        // rather than those that can open a box and wait for an answer.
        if (wparam) {
            editor_save_placement();
            ui_save_tail_window_settings();
            search_history_save();
            config_save(0);
            if (_app_db) {
                db_run_history_save(_app_db);
                db_save(_app_db, 0);
            }
        }
        return 0;
    case WM_COPYDATA: {
        const COPYDATASTRUCT *cds = (const COPYDATASTRUCT *)lparam;
        LRESULT result;
        // result is read only if the call says that it handled the message; otherwise the default
        // procedure answers.
        if (cds && ipc_on_copydata(cds, &result)) return result;
        break;
    }
    // With ipc switched off a request gets 0 and is not looked at.
    case WM_USER: return ipc ? ipc_on_user_request(wparam, lparam) : 0;
    // The high word tells where the command came from, so it is cut off before the comparison.
    case WM_COMMAND: app_run_tray_command(LOWORD(wparam)); break;
    case WM_TIMER: return _app_on_timer(hwnd, wparam, lparam);
    case WM_HOTKEY: _app_on_hotkey((int)wparam); break;
    case WM_DEVICECHANGE: app_on_device_change(wparam, (const DEV_BROADCAST_HDR *)lparam); return TRUE;
    case _APP_TRAY_MESSAGE: return app_on_tray_message((UINT)lparam);
    case EVENT_MESSAGE: event_process(); return 0;
    case _APP_FOLDER_STATUS_MESSAGE: options_refresh_folders_page_all(); return 0;
    default:
        // A number known only at run time cannot be a case label. The test against 0 matters
        // because the tray menu posts WM_NULL, which is 0 and would match a failed registration.
        if (message == _app_taskbar_created && _app_taskbar_created) {
            // The new taskbar has lost the icon, and app_add_tray_icon would return at once if the
            // flag were still set.
            _app_tray_added = 0;
            if (show_tray_icon) app_add_tray_icon();
        }
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}
