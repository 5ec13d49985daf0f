#pragma once
// Window classes, windows, message boxes, window texts and states, the default GUI font and the
// right-to-left rules. Lengths "_96" are 96-DPI units, scaled by os_dpi_x / os_dpi_y.
#include <windows.h>

#include <cstdint>

struct utf8_buf;

// The process-wide GUI font of every control the factory makes; null until the default font is
// created at start-up (os_default_font_create, os/os_dialog.h).
extern HFONT os_default_font;

// 96-DPI units to pixels (value * dpi / 96, truncating toward zero) and back.
int os_scale_x(int value);
int os_scale_y(int value);
int os_unscale_x(int pixels);
int os_unscale_y(int pixels);

// The one way the program shows a message box. The text is formatted with the program's own
// printf engine; a right-to-left language makes the box read right to left.
int os_message_box(HWND owner, UINT flags, const char *caption, const char *format, ...);

// The system's text for an error number, without its closing line break; empty when it has none.
void os_error_text(utf8_buf *out, DWORD error);
// Appends the system's text for an error and its number, as "<text> (error <n>)", to out: the
// reason a message gives for a failed file operation.
void os_cat_error_text(utf8_buf *out, uint32_t error);

// Every message box goes through this pointer, so that a test can watch or answer boxes
// without a window appearing. It starts as MessageBoxW.
extern int(WINAPI *os_message_box_proc)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);

// Classes and windows.
// Registers the class for os_instance unless it exists; a failure is fatal. Classes stay
// registered for the life of the process.
void os_register_class(UINT style, const char *class_name, WNDPROC proc, HICON icon, HICON small_icon,
                       HCURSOR cursor);
// CreateWindowExW; a child of a mirrored parent that did not ask for WS_EX_LAYOUTRTL loses the
// inherited mirroring and right-to-left bits.
HWND os_create_window(DWORD ex_style, const char *class_name, const char *title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
// The same with position and size in 96-DPI units, mirrored in a right-to-left interface.
HWND os_create_window_96(DWORD ex_style, const char *class_name, const char *title, DWORD style, int x, int y,
                         int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void *param);
HWND os_window_find(const char *class_name);

// Texts and states.
void os_window_set_text(HWND window, const char *text);
// Empty text when the window has none or the call fails.
void os_window_get_text(HWND window, utf8_buf *out);
void os_window_set_user_data(HWND window, void *data);
void *os_window_get_user_data(HWND window);
// Subclassing: returns the previous procedure.
WNDPROC os_window_set_proc(HWND window, WNDPROC proc);
void os_window_set_id(HWND window, int id);
int os_window_get_id(HWND window);
DWORD os_window_get_style(HWND window);
// New style = bits | (old & ~mask), written only when it differs.
void os_window_change_style(HWND window, DWORD mask, DWORD bits);
void os_window_change_ex_style(HWND window, DWORD mask, DWORD bits);
// Extended-style bits a window loses when it must read left to right although its parent is mirrored.
constexpr DWORD OS_RTL_EX_STYLES = WS_EX_LAYOUTRTL | WS_EX_LEFTSCROLLBAR | WS_EX_RTLREADING | WS_EX_RIGHT;
// WM_SETFONT with os_default_font, without redrawing.
void os_window_set_default_font(HWND window);
// tmHeight of os_default_font on the screen.
int os_default_font_get_height();
// tmHeight of a font on the window's DC.
int os_font_get_height(HWND window, HFONT font);

// Relations.
// True when the window is the ancestor or reaches it through its parents.
int os_window_is_descendant(HWND ancestor, HWND window);
// The same, but a WS_POPUP window met on the way up ends the walk with false.
int os_window_is_in_same_popup(HWND ancestor, HWND window);
// False only for a mouse-button-down aimed at another window with its point outside the popup:
// the click that closes a drop-down.
int os_window_msg_inside(HWND popup, const MSG *msg);

// Right to left. The force functions do nothing while the interface reads left to right.
void os_edit_force_ltr(HWND edit);
void os_window_force_ltr(HWND window);
void os_combo_force_ltr(HWND combo);
int os_locale_is_rtl(LCID locale);
// True when keyboard layouts of both reading directions are installed; each output (may be null)
// receives the last layout of its kind.
int os_keyboard_find_rtl_ltr(HKL *ltr, HKL *rtl);
// A new region with every rectangle mirrored within width; null on failure.
HRGN os_region_mirror(HRGN region, int width);

// Called by os_shutdown: frees what the window, dialog and shell wrappers created for the process
// (the default font, the custom colours, the cached type names); call it after releasing the
// libraries, the two on-demand ones included.
void os_ui_shutdown();
