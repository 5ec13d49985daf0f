#pragma once
// Display names of keyboard shortcuts ("Ctrl+Shift+C"): the keyboard layout's key names when the
// get_key_name_text setting allows them, otherwise the program's own English names.
#include <cstdint>

#include "base/utf8_buf.h"

// Modifier bits of a shortcut's modifiers byte; bits 4 to 7 hold its context.
enum : uint8_t {
    KEY_MOD_CTRL = 0x1,
    KEY_MOD_ALT = 0x2,
    KEY_MOD_SHIFT = 0x4,
    KEY_MOD_WIN = 0x8,
};

// 1 when a key may be a global hotkey: with Ctrl, Alt or Win held (Shift alone does not count), or
// a function key F1 to F24. Any other key, taken from every program on the desktop, would be lost
// to typing.
int key_is_global_hotkey(uint8_t modifiers, uint8_t vk);

// Length of the English name of a virtual key (0: none); the name, without a terminator, is
// copied to out when out is given.
int key_get_english_name(char *out, uint8_t vk);
// 1 for the keys that have a printable name.
int key_has_name(uint8_t vk);
// 1 with the keyboard layout's name of the key; 0 when the setting is off or the layout has none.
int key_get_localized_name(utf8_buf *out, uint8_t vk);
// The current UI string naming a shortcut context: 1 search edit, 2 result list, else global.
const char *key_get_shortcut_context_name(int context);
// The display text of a shortcut, with " (context)" appended when with_context is set.
void key_get_shortcut_text(utf8_buf *out, int with_context, uint8_t modifiers, uint8_t vk);
