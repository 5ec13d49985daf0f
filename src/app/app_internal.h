#pragma once
// Internals of the hidden main window that tests reach.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "base/utf8_buf.h"

struct db;

// Makes a database the instance's global one (null forgets it without destroying it).
void _app_set_db(struct db *db);
// The global database as it stands, without creating it.
struct db *_app_peek_db();

// The Shell_NotifyIconW call of the tray icon. Starts as Shell_NotifyIconW.
extern BOOL(WINAPI *_app_shell_notify_icon_proc)(DWORD message, NOTIFYICONDATAW *data);
// The walk over the shell's windows that finds the foreground Explorer folder: 1 with the
// path. Starts as the COM walk.
extern int (*_app_explorer_walk_proc)(HWND foreground, utf8_buf *path);
// The COM walk itself.
int _app_explorer_walk(HWND foreground, utf8_buf *path);

// The tray state, for tests that run their own child.
extern uint8_t _app_tray_added;
extern uint8_t _app_tray_retry_count;
extern int32_t _app_hotkey_suspend_count;
// The tip of the tray icon as it would be shown (cut to 126 units).
void _app_tray_tip(wchar_t tip[128]);
