#pragma once
// The control factory of the in-memory dialogs and the message helpers used on its controls.
// Positions and widths are 96-DPI units; every control gets the base style
// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, os_default_font and the
// right-to-left treatment of the interface. Texts are UTF-8.
#include <windows.h>

#include <cstdint>

struct utf8_buf;

// Factory. Fixed heights: static, check box and radio button 15, edit 21, button 23, combo box
// and date picker 121 (the dropped-down list); a separator is 2 pixels high.
HWND os_create_static(HWND parent, int id, const char *text, DWORD style, int x, int y, int width);
HWND os_create_separator(HWND parent, int x, int y, int width);
HWND os_create_checkbox(HWND parent, int id, DWORD style, int ticked, const char *text, int x, int y,
                        int width);
// State 2 is a three-state box shown indeterminate; states 0 and 1 are always tab stops.
HWND os_create_checkbox_ex(HWND parent, int id, int tab_stop, int group, int state, const char *text, int x,
                           int y, int width);
HWND os_create_radio_button(HWND parent, int id, DWORD style, const char *text, int x, int y, int width);
HWND os_create_button(HWND parent, int id, DWORD style, const char *text, int x, int y, int width);
HWND os_create_group_box(HWND parent, int id, const char *text, int x, int y, int width, int height);
HWND os_create_edit(HWND parent, int id, const char *text, DWORD style, int client_edge, int x, int y,
                    int width);
HWND os_create_password_edit(HWND parent, int id, const char *text, int group, int x, int y, int width);
HWND os_create_number_edit(HWND parent, int id, int64_t value, int right_align, int group, int client_edge,
                           int x, int y, int width);
HWND os_create_listbox(HWND parent, int id, DWORD style, int x, int y, int width, int height);
HWND os_create_combobox(HWND parent, int id, DWORD style, int x, int y, int width);
HWND os_create_date_time_picker(HWND parent, int id, DWORD style, int x, int y, int width);
HWND os_create_tree_view(HWND parent, int id, DWORD style, int x, int y, int width, int height);
HWND os_create_tab_control(HWND parent, int id, DWORD style, int x, int y, int width, int height);

// List boxes. Adding widens the horizontal extent to the longest text; in a right-to-left
// interface left-to-right texts are wrapped in direction marks, and paths too while
// force_path_ltr_order is on. Results are the item's index or -1.
int os_listbox_add_string(HWND dialog, int id, const char *text);
int os_listbox_add_string_with_data(HWND dialog, int id, const char *text, LPARAM data);
int os_listbox_add_path(HWND dialog, int id, const char *path);
int os_listbox_add_path_with_data(HWND dialog, int id, const char *path, LPARAM data);
int os_listbox_insert_string(HWND dialog, int id, int index, const char *text, LPARAM data);
int os_listbox_insert_path(HWND dialog, int id, int index, const char *path, LPARAM data);
// Replaces the item at index (-1: appends) and selects it.
int os_listbox_set_string(HWND dialog, int id, int index, const char *text, LPARAM data);
// Selects the item now at the index (the new last one when the last was deleted).
void os_listbox_delete_string(HWND dialog, int id, int index);
void os_listbox_clear(HWND dialog, int id);
int os_listbox_find_data(HWND dialog, int id, LPARAM data);
// Selects the first item when nothing is selected; returns the selection.
int os_listbox_ensure_selection(HWND dialog, int id);
void os_listbox_get_item_text(HWND dialog, int id, int index, utf8_buf *out);

// Combo boxes and date pickers.
int os_combo_add_string(HWND dialog, int id, const char *text);
int os_combo_find_string_exact(HWND dialog, int id, const char *text);
// The selected index, or with a table the table's value at it; 0xFFFFFFFF when nothing is selected.
uint32_t os_combo_get_selection(HWND dialog, int id, const uint32_t *values);
void os_combo_get_item_text(HWND dialog, int id, utf8_buf *out, int index);
int os_datetime_get(HWND dialog, int id, SYSTEMTIME *out);

// Status bars, headers, tabs and edits.
void os_status_set_text(HWND status, int part, const char *text);
int os_status_text_differs(HWND status, int part, const char *text);
// Writes only a changed text, so the bar does not flicker.
void os_status_set_text_if_changed(HWND status, int part, const char *text);
// index -1 appends.
int os_header_insert_item(HWND header, int index, UINT mask, int width, const char *text, int format,
                          LPARAM lparam);
// bits: HDF_SORTUP, HDF_SORTDOWN or 0; the other format bits stay.
LRESULT os_header_set_sort_arrow(HWND header, int index, int bits);
void os_tab_append(HWND tab, const char *text);
// Caret after the text, without a visible selection flicker.
void os_edit_caret_to_end(HWND edit);
// The shortcut's text (empty for key 0), caret at the end.
void os_hotkey_edit_set(HWND edit, int modifiers, int key);
// STM_SETICON without the control taking the icon's size.
void os_static_set_icon(HWND control, HICON icon);
HCURSOR os_load_hand_cursor();
// A 16 x 16 icon of user32's resources; null when it has none.
HICON os_load_small_icon(int resource_id);

// Tooltips. The tip is transparent to the mouse.
HWND os_tooltip_create();
void os_tooltip_add_dialog_item(HWND tooltip, HWND dialog, int id, const char *text);
// For owners that relay the mouse messages themselves.
void os_tooltip_add_dialog_item_unsubclassed(HWND tooltip, HWND dialog, int id, const char *text);
void os_tooltip_add_window(HWND tooltip, HWND owner, HWND tool, const char *text);
void os_tooltip_remove_dialog_item(HWND tooltip, HWND dialog, int id);
void os_tooltip_relay_event(HWND tooltip, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
