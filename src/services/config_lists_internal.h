#pragma once
// Internals of the settings lists shared with the ini module and reached by the tests.
#include <cstdint>

#include "services/command_table.h"
#include "base/utf8_buf.h"

// What a colour value of the ini file holds, after an optional '#'.
enum : int {
    _CONFIG_COLOR_INVALID = 0,       // not hexadecimal: the value is left as it was
    _CONFIG_COLOR_FULL = 1,          // six digits, or three each standing for two
    _CONFIG_COLOR_OTHER_LENGTH = 2,  // hexadecimal of another length: its low 24 bits
    _CONFIG_COLOR_UNSET = 3,         // no digits: the form of a colour that is not set
};

// Parses a colour value into ARGB (alpha 0xFF when set, 0 when unset).
int _config_parse_color(const char *text, uint32_t *color);

// The ini key of a command's key bindings, made from the built-in English menu texts.
void _config_key_binding_key_name(utf8_buf *out, const command_table_row *row);

// Gives every text setting a new empty heap text (the first time without freeing the static
// text each starts on).
void _config_texts_set_empty();
