// The keyboard-shortcut field of the bookmark and filter dialogs: what a key pressed in it stores,
// the field's own window procedure, and the keys of the organisers' list boxes. The field shows
// only what the capture writes into it.
#pragma once

#include <windows.h>

// What a key does to the field: 0 when the key passes on (dialog navigation, the modifiers
// themselves, an input-method key the system cannot name), 1 when the field stores *modifiers and
// *key (key 0 clears). ime_key is the input method's key, asked only for VK_PROCESSKEY.
int shortcut_field_capture(int virtual_key, int modifiers, int ime_key, int *out_modifiers, int *out_key);

// The capture of a key message aimed at the field of an open dialog: shows and stores the result in
// *modifiers and *key. 1 when the message was consumed.
int shortcut_field_translate(const MSG *msg, HWND field, int *modifiers, int *key);

// The field's procedure: a left or right press focuses it, and every other mouse and keyboard
// message is swallowed. 1 when the message was handled here (the procedure returns 0).
int shortcut_field_swallow(HWND field, UINT message);

// The organisers' list keys: Up and Down with Alt alone held, Delete and F2 with no modifier.
enum class list_key { none, up, down, remove, edit };
// modifier_state: Ctrl 1, Shift 2, Alt 4 (os_get_modifier_state).
list_key shortcut_field_list_key(UINT message, WPARAM virtual_key, int modifier_state);
