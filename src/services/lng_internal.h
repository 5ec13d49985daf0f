#pragma once
// Test hooks of the localization: change single entries of the current table and the reading
// direction without a language file. The built-in table is never written: the first change
// makes the current table a heap copy of it.
#include <cstdint>

// Replaces UI string id (0 .. 1638) of the current table by a copy of text.
void _lng_test_set_string(int id, const char *text);
// Sets the right-to-left flag of the current language.
void _lng_test_set_rtl(uint8_t rtl);
// Frees what the hooks or a loaded language made; the built-in table becomes current, left to right.
void _lng_test_reset();
