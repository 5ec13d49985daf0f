#pragma once
// Internals of the file-list watcher, for its tests.
#include <windows.h>

struct db;

// How long the watcher sleeps while a watched list's folder cannot be watched, in milliseconds.
extern DWORD _db_filelist_watch_retry_ms;
// Checks the watcher asked the UI thread for and that ran.
extern volatile LONG _db_filelist_watch_check_count;

// UI thread: checks the watched file lists' dates.
void _db_filelist_watch_proc(void *db);
// The watcher thread.
void _db_filelist_watch_thread_proc(void *db);
