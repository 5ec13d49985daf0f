/*
 * Expands printf-like formats to UTF-8 through one routine, utf8_vformat, which only counts when
 * its output pointer is null and writes otherwise. The buffer and allocating functions run it
 * twice over the same arguments, first to measure and then to fill exactly that much room plus a
 * NUL. Each conversion must therefore advance the position equally in both passes and take the
 * same arguments. The variadic functions at the end only wrap the va_list forms.
 */
#include "base/format.h"

#include "base/format_internal.h"
#include "base/mem.h"
#include "base/wchar_buf.h"

namespace {

constexpr uint32_t _micro_per_unit = 1000000;
// Widths beyond this are not meaningful and would only risk overflowing the cursor.
constexpr int32_t _max_width = 0x00FFFFFF;

// Starts at 1 because zero still prints one digit; 255 gives 3 in base 10 and 2 in base 16. Bases
// other than 16 count as decimal.
int32_t _count_digits(int base, uint64_t v)
{
    int32_t n = 1;
    if (base == 16) {
        while (v >= 16) {
            v >>= 4;
            n++;
        }
    } else {
        while (v >= 10) {
            v /= 10;
            n++;
        }
    }
    return n;
}

}  // namespace

// Returns the cursor behind the number, moving it whether or not out is null. With zero fill the
// sign goes before the zeros and counts in the width: -5 in width 4 becomes "-005". A number wider
// than width is never cut.
int32_t _utf8_vformat_integer(int base, char ten, char *out, int32_t cursor, int negative, char fill,
                              int32_t width, uint64_t magnitude)
{
    int32_t digits = _count_digits(base, magnitude);
    int32_t pad;
    if (fill == '0') {
        if (negative) {
            if (out) {
                out[cursor] = '-';
            }
            cursor++;
            pad = width - digits - 1;
        } else {
            pad = width - digits;
        }
        if (pad > 0) {
            if (out) {
                mem_set(out + cursor, '0', uint32_t(pad));
            }
            cursor += pad;
        }
    } else {
        pad = width - digits;
        if (pad > 0) {
            if (out) {
                mem_set(out + cursor, ' ', uint32_t(pad));
            }
            cursor += pad;
        }
        if (negative) {
            if (out) {
                out[cursor] = '-';
            }
            cursor++;
        }
    }
    if (out) {
        // Digits come out lowest first, so they are written backwards from the known end. The do
        // loops run once for zero, in step with _count_digits.
        char *p = out + cursor + digits;
        if (base == 16) {
            do {
                // ten is the letter for digit 10 and so sets the case: 11 gives 'b' with 'a' and
                // 'B' with 'A'.
                unsigned d = unsigned(magnitude & 15);
                *--p = char(d < 10 ? '0' + d : ten + (d - 10));
                magnitude >>= 4;
            } while (magnitude);
        } else {
            do {
                *--p = char('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude);
        }
    }
    return cursor + digits;
}

// Returns the length without the NUL. The argument types must match the conversions exactly,
// because each va_arg relies on the letter alone.
int32_t utf8_vformat(char *out, const char *format, va_list args)
{
    const char *f = format;
    int32_t pos = 0;
    for (;;) {
        // Plain text up to the next conversion, copied in one piece.
        const char *start = f;
        while (*f && *f != '%') {
            f++;
        }
        if (f != start) {
            if (out) {
                mem_copy(out + pos, start, uint64_t(f - start));
            }
            pos += int32_t(f - start);
        }
        if (!*f) {
            break;
        }
        f++;

        char fill = ' ';
        // The zero is not skipped here; the width loop reads it as a leading digit without effect,
        // so "%08x" gives fill '0' and width 8.
        if (*f == '0') {
            fill = '0';
        }
        int32_t width = 0;
        while (*f >= '0' && *f <= '9') {
            // Tested before the multiplication: the largest value let through is 16777214, which
            // grows to at most 167772149 and still fits. Further digits are consumed but ignored.
            if (width < _max_width) {
                width = width * 10 + (*f - '0');
            }
            f++;
        }

        char c = *f;
        if (!c) {
            // The format ends inside a conversion: what came before stands, nothing more.
            break;
        }
        f++;
        switch (c) {
        case '%':
            if (out) {
                out[pos] = '%';
            }
            pos++;
            break;
        case 'd': {
            int32_t v = va_arg(args, int32_t);
            // Widened before negation, since 2147483648, the magnitude of the lowest int32_t, does
            // not fit in 32 bits.
            uint64_t magnitude = v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
            pos = _utf8_vformat_integer(10, 'a', out, pos, v < 0, fill, width, magnitude);
            break;
        }
        case 'u':
            pos = _utf8_vformat_integer(10, 'a', out, pos, 0, fill, width, va_arg(args, uint32_t));
            break;
        case 'x':
        case 'X':
            pos = _utf8_vformat_integer(16, c == 'x' ? 'a' : 'A', out, pos, 0, fill, width,
                                        va_arg(args, uint32_t));
            break;
        case 'I':
            // Each comparison runs only if the one before it matched, so a format that ends early
            // is not read past its NUL.
            if (f[0] == '6' && f[1] == '4' && (f[2] == 'd' || f[2] == 'u' || f[2] == 'x' || f[2] == 'X')) {
                char kind = f[2];
                f += 3;
                uint64_t v = va_arg(args, uint64_t);
                if (kind == 'd') {
                    int negative = int64_t(v) < 0;
                    // Two's complement negation reaches the most negative value too.
                    pos =
                        _utf8_vformat_integer(10, 'a', out, pos, negative, fill, width, negative ? 0 - v : v);
                } else if (kind == 'u') {
                    pos = _utf8_vformat_integer(10, 'a', out, pos, 0, fill, width, v);
                } else {
                    pos = _utf8_vformat_integer(16, kind == 'x' ? 'a' : 'A', out, pos, 0, fill, width, v);
                }
            } else {
                // Not one of the 64-bit forms: the 'I' is an unknown letter like any other.
                if (out) {
                    out[pos] = 'I';
                }
                pos++;
            }
            break;
        case 'p':
        case 'P':
            // Any width in the format is ignored: the value is taken as 64 bits and always shown
            // as 16 digits with leading zeros.
            pos =
                _utf8_vformat_integer(16, c == 'p' ? 'a' : 'A', out, pos, 0, '0', 16, va_arg(args, uint64_t));
            break;
        case 'c': {
            // A char passes through the variable arguments as int. A zero character is stored and
            // counted like any other.
            char ch = char(va_arg(args, int));
            if (out) {
                out[pos] = ch;
            }
            pos++;
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            // A null pointer prints nothing, but its argument has been taken, so later conversions
            // still line up.
            if (s) {
                const char *e = s;
                while (*e) {
                    e++;
                }
                if (out) {
                    mem_copy(out + pos, s, uint64_t(e - s));
                }
                pos += int32_t(e - s);
            }
            break;
        }
        case 'S': {
            const wchar_t *s = va_arg(args, const wchar_t *);
            if (s) {
                // Both functions must agree on the length, because the buffer was sized from the
                // measuring one.
                pos += out ? wchar_to_utf8(out + pos, s) : wchar_utf8_length(s);
            }
            break;
        }
        case 't': {
            const char *s = va_arg(args, const char *);
            // Takes two arguments, pointer and then byte count, even when the count is zero or
            // negative and nothing is printed. The text needs no NUL.
            int32_t count = va_arg(args, int32_t);
            if (count > 0) {
                if (out) {
                    mem_copy(out + pos, s, uint32_t(count));
                }
                pos += count;
            }
            break;
        }
        case 'T': {
            const wchar_t *s = va_arg(args, const wchar_t *);
            int32_t count = va_arg(args, int32_t);
            if (count > 0) {
                pos += out ? wchar_to_utf8_counted(out + pos, s, count) : wchar_utf8_length_counted(s, count);
            }
            break;
        }
        case 'f': {
            // The argument is an unsigned count of millionths, not a double: 2050000 prints as
            // "2.050000". The width applies to the whole part only.
            uint32_t v = va_arg(args, uint32_t);
            pos = _utf8_vformat_integer(10, 'a', out, pos, 0, fill, width, v / _micro_per_unit);
            if (out) {
                out[pos] = '.';
            }
            pos++;
            // Zero fill to six digits keeps the place value: a remainder of 50000 must read
            // "050000", not "50000".
            pos = _utf8_vformat_integer(10, 'a', out, pos, 0, '0', 6, v % _micro_per_unit);
            break;
        }
        default:
            // Unknown conversion letter: copied, no argument taken, width dropped.
            if (out) {
                out[pos] = c;
            }
            pos++;
            break;
        }
    }
    if (out) {
        out[pos] = 0;
    }
    return pos;
}

int32_t utf8_buf_vprintf(utf8_buf *b, const char *format, va_list args)
{
    va_list measure;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the
    // writing pass.
    va_copy(measure, args);
    int32_t n = utf8_vformat(nullptr, format, measure);
    va_end(measure);
    // The arguments must not point into b's own text, because the second pass reads them while
    // writing to that buffer.
    char *out = utf8_buf_grow_no_copy(b, n + 1);
    utf8_vformat(out, format, args);
    b->len = n;
    return n;
}

int32_t _utf8_buf_printf(utf8_buf *b, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = utf8_buf_vprintf(b, format, args);
    va_end(args);
    return n;
}

void _utf8_buf_cat_printf(utf8_buf *b, const char *format, ...)
{
    // utf8_buf_vprintf replaces a buffer's content from its start, so the new text is built aside
    // and then appended; b stays unchanged until the formatting is done.
    utf8_buf tmp;
    utf8_buf_init(&tmp);
    va_list args;
    va_start(args, format);
    utf8_buf_vprintf(&tmp, format, args);
    va_end(args);
    utf8_buf_cat_counted(b, tmp.buf, tmp.len);
    utf8_buf_kill(&tmp);
}

// The caller owns the result, which comes from mem_alloc and is released with mem_free.
char *utf8_alloc_vprintf(const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int32_t n = utf8_vformat(nullptr, format, measure);
    va_end(measure);
    char *out = static_cast<char *>(mem_alloc(uint64_t(n) + 1));
    utf8_vformat(out, format, args);
    return out;
}

char *_utf8_alloc_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *out = utf8_alloc_vprintf(format, args);
    va_end(args);
    return out;
}

// Nothing bounds the output: out must have room for the whole text and its NUL. A null out returns
// the length needed without the NUL.
int32_t _utf8_sprintf(char *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t n = utf8_vformat(out, format, args);
    va_end(args);
    return n;
}
