#pragma once
// Monitors and window placement. Rectangles are screen pixels unless a name ends in _96. Where
// the system has no monitor functions, the whole screen or the work area is the only monitor.
#include <windows.h>

#include <cstdint>

// GetMonitorInfoW, looked up in user32 at start-up like the optional entries (os_monitor_bind);
// until then, and where the system lacks it, it fails.
extern BOOL(WINAPI *os_GetMonitorInfoW)(HMONITOR monitor, LPMONITORINFO info);
// Called by os_init with user32's module handle.
void os_monitor_bind(HMODULE user32);

HMONITOR os_monitor_from_window(HWND window);
int os_enum_display_monitors(HDC dc, const RECT *clip, MONITORENUMPROC proc, LPARAM data);
// The whole area or the work area of the monitor nearest the rectangle.
void os_monitor_get_rect(const RECT *rect, RECT *out, int whole);
// Moves the rectangle into that area keeping its size; a larger one keeps its left and top edges there.
void os_rect_clamp_to_monitor(RECT *rect, int whole);
// True when the monitors (whole areas or work areas) cover the whole rectangle.
int os_rect_is_fully_visible(const RECT *rect, int whole);
// Where a saved rectangle (any 32-bit values; its edges are summed in 64 bits) goes: kept where it
// lies wholly on the monitors; any other is cut to the size of the nearest monitor's area where
// larger and moved into that area.
void os_rect_place_saved(int x, int y, int width, int height, int whole, RECT *out);
// The same for any rectangle a window is about to take.
void os_rect_fit_to_monitor(RECT *rect, int whole);
// The same for the window's own rectangle, for a window whose place the system chose.
void os_window_fit_to_monitor(HWND window, int whole);
int os_rect_overlaps(const RECT *a, const RECT *b);

// Centres the window on the parent (null: the screen) with that client size in 96-DPI units,
// kept inside the nearest work area and cut to its size where larger.
void os_window_center(HWND parent, HWND window, int client_width_96, int client_height_96);
// Places the window at a saved rectangle (pixels) on the work areas as os_rect_place_saved does;
// without a saved size (width or height below 1) centres it on its parent with the default client
// size. The first argument is not used: the window's own parent is.
void os_window_restore_rect(HWND unused, HWND window, int x, int y, int width, int height,
                            int default_client_width_96, int default_client_height_96);
// The window's normal rectangle (pixels; its place when neither maximized nor minimized), as
// os_window_restore_rect takes it back. Returns 0 and leaves the four values as they were when
// the window's placement cannot be read.
int os_window_save_rect(HWND window, int32_t *x, int32_t *y, int32_t *wide, int32_t *high);
// The window rectangle for that client size, its top-left corner at (x, y).
void os_window_rect_for_client(HWND window, RECT *out, int x, int y, int client_width, int client_height);
void os_window_get_rect_in_parent(HWND parent, HWND child, RECT *out);
// From one window's client coordinates to another's, in 96-DPI units.
void os_window_map_rect_96(HWND from, HWND to, RECT *rect);
void os_window_move(HWND window, int x, int y, int width, int height);
void os_dialog_item_move_96(HWND dialog, int id, int x, int y, int width, int height);
// Zoomed, or minimized and going to be restored maximized.
int os_window_is_maximized(HWND window);
int os_window_is_minimized(HWND window);
int os_window_is_topmost(HWND window);
void os_window_set_topmost(HWND window, int on);
// Brings a window (or, while it is disabled, its last active popup) to the user.
void os_window_activate(HWND window);
// The scroll bar's page, 1 without a scroll bar or page.
int os_window_get_vscroll_page(HWND window);
int os_window_get_hscroll_page(HWND window);
int os_get_scrollbar_width_96();
