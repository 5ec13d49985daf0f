// Internal functions of the text buffers, for the buffer modules themselves and their tests.
#pragma once

#include <cstdint>

// Capacity the setter rule gives for `need` units: the inline 260 when it fits, else `need` rounded
// up to a multiple of 65536. Rounded in 64 bits and capped at 2147483647, so a need just below 2^31
// cannot wrap into a negative size.
int32_t _utf8_buf_setter_size(int64_t need);
// Capacity the appender rule gives for `need` units: the smallest power of two not below it (1 for
// need <= 1), 2147483647 above 2^30.
int32_t _utf8_buf_appender_size(int64_t need);
// Ends the process when a text cannot be held by a buffer at all (2^31 units or more).
[[noreturn]] void _utf8_buf_too_long(int64_t need_bytes);
