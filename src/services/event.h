#pragma once
// The UI-thread event queue: the one way work done on other threads reaches the UI thread.
// Any thread appends a callback with its user data; the UI thread runs the queued callbacks in
// order when the hidden main window receives EVENT_MESSAGE.
#include <windows.h>

// The hidden main window's message that drains the queue (wParam and lParam 0).
constexpr UINT EVENT_MESSAGE = 0x1401;

using event_callback = void (*)(void *user_data);

// Start-up, before any other thread exists: the event lock.
void event_init();
// The window that EVENT_MESSAGE is posted to; set once when the hidden main window exists.
void event_set_window(HWND window);
// Any thread: queue callback(user_data); the post that finds the queue empty notifies the UI thread.
void event_post(event_callback callback, void *user_data);
// Removes every queued entry of that pair (before user_data is freed).
void event_cancel(event_callback callback, void *user_data);
// UI thread, on EVENT_MESSAGE: runs every queued entry, including those posted meanwhile, and
// the drain check after each.
void event_process();
// One check the drain makes after each entry it ran, for work that must not wait until the queue
// is empty (a timer message comes only then); null for none. The clear forgets only that pair.
void event_set_drain_check(event_callback check, void *user_data);
void event_clear_drain_check(event_callback check, void *user_data);
// Shutdown: logs what is still queued (without running it) and deletes the lock.
void event_kill();
