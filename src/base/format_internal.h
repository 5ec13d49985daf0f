// Internal functions of the formatting engine, for the module itself and its tests.
#pragma once

#include <cstdint>

// Writes (or, with a null out, only counts) one integer at out[cursor]: base 10 or 16, `ten` is the
// letter of digit ten ('a' or 'A'). A '0' fill counts the '-' toward the width; a blank fill does
// not. Returns the new cursor.
int32_t _utf8_vformat_integer(int base, char ten, char *out, int32_t cursor, int negative, char fill,
                              int32_t width, uint64_t magnitude);
