#pragma once
// Menus built from UTF-8 texts, with each command's keyboard shortcut after a tab and, when the
// user turns on menu folders, texts spread over nested submenus; and the readers of the
// modifier keys.
#include <windows.h>

struct utf8_buf;

// The shortcut text of a command, supplied by the application layer (which owns the key bindings
// and key names). With key 0 the callback takes key and modifiers from the command's first
// binding; it writes the text of the modifiers' low four bits and the key, or an empty text when
// no key is known.
typedef void (*os_shortcut_text_fn)(utf8_buf *out, int command_id, int modifiers, int key);
// Registered by the application at start-up; null (no shortcuts shown) until then.
void os_set_shortcut_text_callback(os_shortcut_text_fn callback);
// Empties out, then asks the registered callback.
void os_get_shortcut_text(utf8_buf *out, int command_id, int modifiers, int key);

int os_menu_append(HMENU menu, UINT flags, UINT_PTR id, const char *text);
int os_menu_append_separator(HMENU menu);
int os_menu_insert(HMENU menu, UINT position, UINT flags, UINT_PTR id, const char *text);
// A new popup appended with the text, its item carrying the id.
HMENU os_menu_append_submenu(HMENU menu, const char *text, UINT id);
void os_menu_clear(HMENU menu);
// A command item showing its shortcut (key 0: the command's first binding). With folders set and
// the menu_folders setting on, the text is split at menu_folder_separator into nested submenus.
int os_menu_append_command(HMENU menu, UINT flags, UINT id, const char *text, int modifiers, int key,
                           int folders);
// The same with the shortcut bound to the command and no folders.
int os_menu_append_item(HMENU menu, UINT flags, UINT id, const char *text);

// Keyboard state as this thread's input saw it.
int os_key_is_down(int virtual_key);
// Ctrl 1, Shift 2, Alt 4: the bits of mouse and drag handling.
int os_get_modifier_state();
// The modifier keys held right now, in the bits every stored keyboard shortcut uses:
// Ctrl 1, Alt 2, Shift 4, Windows key 8 (either one).
int os_get_shortcut_modifiers();
