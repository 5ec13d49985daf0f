#pragma once
// The shell's context menu of the selected results, with the program's own items on top, and the
// single shell verbs invoked on the selection without a menu.
#include <windows.h>

#include <cstdint>

struct ui_window;

// At a screen point: shows the menu (verb null, invoke_default 0), invokes one verb on the
// selection, or invokes the menu's default item.
void ui_context_menu(ui_window *window, int x, int y, const char *verb, int invoke_default);
// WM_INITMENUPOPUP: 1 when the popup belongs to the open context menu (it was forwarded and, for
// the menu itself, filtered).
int ui_context_menu_init_popup(ui_window *window, HMENU popup, LPARAM lparam);
// WM_MENUSELECT: 1 when a context menu is open (the status help text was set).
int ui_context_menu_select(ui_window *window, WPARAM wparam, HMENU menu);
// Offers a window message to the open context menu: WM_INITMENUPOPUP, WM_MENUSELECT, and
// WM_DRAWITEM, WM_MEASUREITEM, WM_MENUCHAR and WM_NEXTMENU for the shell's owner-drawn items. 1
// with its answer when the menu took it.
int ui_context_menu_handle_message(ui_window *window, UINT message, WPARAM wparam, LPARAM lparam,
                                   LRESULT *result);
// The association keys of an item (a folder, or a file by the extension of its path): each is
// null when the system gives none.
void ui_context_menu_get_assoc_keys(HKEY *class_key, HKEY *base_class_key, int is_folder, const char *path,
                                    int32_t length);
