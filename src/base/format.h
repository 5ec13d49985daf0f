// The printf engine behind every formatted text of the program.
//
// Conversions: %% %c %d %u %x %X %I64d %I64u %I64x %I64X %s (UTF-8) %S (UTF-16) %t and %T (pointer,
// then 32-bit length) %p and %P (16 hex digits) %f (unsigned 32-bit millionths, six decimals), with an
// optional width filled with blanks or, after a leading '0', zeros. An unknown conversion letter is
// copied and takes no argument.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/format_args.h"
#include "base/utf8_buf.h"

// Writes the result and a NUL to out, or only measures when out is null. Returns the length.
int32_t utf8_vformat(char *out, const char *format, va_list args);
// Replace the buffer's content; return the length. No argument may point into the buffer.
int32_t _utf8_buf_printf(utf8_buf *b, const char *format, ...);
template <typename... A> inline int32_t utf8_buf_printf(utf8_buf *b, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    return _utf8_buf_printf(b, format, args...);
}
int32_t utf8_buf_vprintf(utf8_buf *b, const char *format, va_list args);
// Appends; an empty result changes nothing.
void _utf8_buf_cat_printf(utf8_buf *b, const char *format, ...);
template <typename... A> inline void utf8_buf_cat_printf(utf8_buf *b, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    _utf8_buf_cat_printf(b, format, args...);
}
// A mem_alloc block of exactly length + 1 bytes.
char *_utf8_alloc_printf(const char *format, ...);
template <typename... A> inline char *utf8_alloc_printf(const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    return _utf8_alloc_printf(format, args...);
}
char *utf8_alloc_vprintf(const char *format, va_list args);
// Into a caller area that must be large enough.
int32_t _utf8_sprintf(char *out, const char *format, ...);
template <typename... A> inline int32_t utf8_sprintf(char *out, const char *format, A... args)
{
    static_assert(
        format_args_ok<A...>,
        "a formatting function takes no floating-point argument: %f takes a uint32_t of microseconds");
    return _utf8_sprintf(out, format, args...);
}
