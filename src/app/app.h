// Hidden main window, tray icon, hotkeys and the application of a command line.
#pragma once

#include <windows.h>
#include <dbt.h>

#include "base/utf8_buf.h"

struct cmdline_options;
struct ui_window;

// Start-up: the first application of the start-up command line.
void app_start(unsigned show);
// Applies one command line: at start-up (from_another_instance 0) or forwarded by a second start.
void app_apply_command_line(const cmdline_options *options, unsigned show, int from_another_instance);
// The instance's database, created (and its file loading) on first use.
struct db *app_get_db();
// Exit request: after the editors and the last saves agree, ends the main loop.
void app_exit();
// Last saves before exit; 0 when the user cancelled the exit.
int app_save_before_exit();
// Saves the database into its file; the first save of the run that fails tells the user why, and
// what the next start does. 1 when saved or skipped on purpose.
int app_save_db(struct db *db, int rebuild_if_not_built);
// Shutdown: tray icon, update check, hotkeys, global database, hidden window.
void app_window_destroy();
// The hidden main window's procedure.
LRESULT CALLBACK app_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The tray icon.
void app_add_tray_icon();
void app_update_tray_icon();
// Hotkeys: registered while no suspension is open.
void app_register_hotkeys();
void app_suspend_hotkeys();
void app_resume_hotkeys();

// Search windows opened from the tray and the hotkeys.
ui_window *app_new_search_window();
ui_window *app_show_search_window();
ui_window *app_toggle_search_window();
// The folder of the foreground Explorer window; 1 when one was found.
int app_get_explorer_folder(utf8_buf *path);

// Tray clicks, the tray menu and its commands.
LRESULT app_on_tray_message(UINT mouse_message);
void app_on_tray_click();
void app_run_tray_command(int command);
// WM_DEVICECHANGE.
void app_on_device_change(WPARAM event, const DEV_BROADCAST_HDR *header);
// The start-up update check's result, on the UI thread.
void app_check_for_update_result(void *owner, int result);
