/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page, and keeps the results in a growable
 * byte buffer that starts on a built-in array and moves to the heap when it must. The buffer's
 * size field also records ownership: above UTF8_BUF_STACK_SIZE the storage is a heap block to be
 * freed, at that value it is the built-in array, and zero means no storage. Setters measure the
 * result, grow without keeping the old content, then write; appenders grow and keep it. Storage
 * decisions read the old size, so utf8_buf_init has to come first. ANSI conversions pass through a
 * temporary UTF-16 buffer.
 */
#include "base/utf8_buf.h"

#include <windows.h>

#include <cstring>

#include <emmintrin.h>

#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/utf8_buf_internal.h"
#include "base/wchar_buf.h"

namespace {

// Heap storage for setters grows in multiples of this, so texts of similar length set one after
// another reuse the same block.
constexpr int64_t _setter_step = 65536;
// The largest int32_t, because sizes and lengths are kept in 32 bits.
constexpr int64_t _max_size = 2147483647;

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding. Every decoder and every length function goes through _utf8_step, so that a
// length measured first always equals the units written afterwards.

// Decodes the step at s: returns the bytes it takes and sets *value to the code point, or to
// _skipped for a byte that starts no complete sequence. For NUL-terminated text (end null) s must
// not point at the NUL; for counted text s must lie before end.
constexpr uint32_t _skipped = 0xFFFFFFFF;

// The lead byte gives its low bits and the count of continuation bytes, each of which adds six
// bits. E2 82 AC: extra is 2 and v starts as 2, becomes 0x82, then 0x20AC, and 3 is returned.
inline int _utf8_step(const uint8_t *s, const uint8_t *end, uint32_t *value)
{
    uint32_t c = s[0];
    if (c < 0x80) {
        *value = c;
        return 1;
    }
    int extra;
    uint32_t v;
    if ((c & 0xE0) == 0xC0) {
        extra = 1;
        v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2;
        v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3;
        v = c & 0x07;
    } else {
        *value = _skipped;
        return 1;
    }
    if (end) {
        // The sequence needs extra + 1 bytes. With two bytes left and extra 2 it is cut short, and
        // only the lead byte is skipped, so the byte after it is decoded on its own.
        if (end - s <= extra) {
            *value = _skipped;
            return 1;
        }
    } else if (!s[1] || (extra > 1 && (!s[2] || (extra > 2 && !s[3])))) {
        *value = _skipped;
        // The tests above go from left to right and stop at the first NUL, so no byte behind the
        // terminator is read. Stepping over one byte only also keeps the caller from jumping past
        // the NUL.
        return 1;
    }
    // Continuation bytes are taken as they are: malformed text converts, it never fails.
    for (int i = 1; i <= extra; i++) {
        v = (v << 6) | (s[i] & 0x3F);
    }
    *value = v;
    return extra + 1;
}

// These are template arguments of _utf8_decode, so each combination is compiled with just the
// tests it needs.
enum : unsigned {
    _counted = 1,
    _no_tabs = 2,
    _double_ampersands = 4,
};

// Bytes at s that are plain ASCII (and, for NUL-terminated text, not the NUL), up to 16. Reads 16
// bytes: counted text must have them, NUL-terminated text must not cross a page with them.
template <bool Counted> inline int _ascii_run(__m128i v)
{
    // One bit per byte, set where the top bit is set, that is for each byte that is not ASCII.
    int stop = _mm_movemask_epi8(v);
    if constexpr (!Counted) {
        stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
    }
    // The lowest set bit is the index of the first byte that ends the run: with "abc" before a
    // non-ASCII byte, bit 3 is the lowest and the run is 3. Zero needs its own case because
    // __builtin_ctz is undefined for it.
    return stop ? __builtin_ctz(unsigned(stop)) : 16;
}

// Memory is mapped by whole pages, so a read that stays in the page of a readable byte cannot
// fault, even where it goes past the NUL.
constexpr uintptr_t _page_size = 4096;

// The one UTF-8 to UTF-16 loop (Write false measures). Names and paths are mostly ASCII, so runs of
// it go sixteen bytes at a time; everything else takes the byte-by-byte rules.
template <unsigned Flags, bool Write> int32_t _utf8_decode(wchar_t *out, const char *text, int32_t count)
{
    constexpr bool counted = (Flags & _counted) != 0;
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = nullptr;
    if constexpr (counted) {
        // A negative count is treated as an empty text.
        end = s + (count > 0 ? count : 0);
    }
    int32_t n = 0;
    for (;;) {
        // Tabs and ampersands are ASCII themselves, so the variants that treat them specially have
        // to look at each byte and leave this fast path out.
        if constexpr ((Flags & (_no_tabs | _double_ampersands)) == 0) {
            for (;;) {
                if constexpr (counted) {
                    if (end - s < 16) {
                        break;
                    }
                } else if ((uintptr_t(s) & (_page_size - 1)) > _page_size - 16) {
                    // A read at page offset 4080 ends exactly at byte 4095; from 4081 on it would
                    // enter the next page. The code below then takes one character, and the outer
                    // loop tries the fast path again, until the page end is passed.
                    break;
                }
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
                int run = _ascii_run<counted>(v);
                if constexpr (Write) {
                    if (run == 16) {
                        __m128i zero = _mm_setzero_si128();
                        // Interleaving with zero bytes widens each ASCII byte to a little-endian
                        // 16-bit unit: 41 becomes 41 00. The low eight bytes go here, the high
                        // eight in the next store.
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n), _mm_unpacklo_epi8(v, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n + 8),
                                         _mm_unpackhi_epi8(v, zero));
                    } else {
                        // Only the units of the run are stored. A full 16-unit store could go past
                        // the end of storage that was sized by the measuring variant.
                        for (int i = 0; i < run; i++) {
                            out[n + i] = wchar_t(s[i]);
                        }
                    }
                }
                n += run;
                s += run;
                // A short run means the next byte is the terminator or not ASCII, which the rules
                // below handle.
                if (run < 16) {
                    break;
                }
            }
        }
        if constexpr (counted) {
            if (s >= end) {
                break;
            }
        } else if (!*s) {
            break;
        }
        uint32_t v = *s;
        if (v < 0x80) {
            s++;
            if constexpr ((Flags & _no_tabs) != 0) {
                if (v == '\t') {
                    // Dropped before n is raised, in the measuring variant too, so the two lengths
                    // agree.
                    continue;
                }
            }
            if constexpr ((Flags & _double_ampersands) != 0) {
                // Adds one ampersand here and lets the common code below add the other: "a&b"
                // becomes "a&&b", four units.
                if (v == '&') {
                    if constexpr (Write) {
                        out[n] = L'&';
                    }
                    n++;
                }
            }
            if constexpr (Write) {
                out[n] = wchar_t(v);
            }
            n++;
            continue;
        }
        s += _utf8_step(s, end, &v);
        if (v == _skipped) {
            continue;
        }
        if (v > 0xFFFF) {
            if constexpr (Write) {
                // Code points above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is
                // 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
                out[n] = wchar_t(0xD800 + ((v - 0x10000) >> 10));
                out[n + 1] = wchar_t(0xDC00 + ((v - 0x10000) & 0x3FF));
            }
            n += 2;
        } else {
            if constexpr (Write) {
                out[n] = wchar_t(v);
            }
            n++;
        }
    }
    // No terminator is written or counted here; the callers that promise one add it themselves.
    return n;
}

// Room for `need` bytes by the appender rule, keeping the text.
void _utf8_buf_make_room_keep(utf8_buf *b, int64_t need)
{
    if (b->size >= need) {
        return;
    }
    int32_t size = _utf8_buf_appender_size(need);
    // True only when need is above _max_size, the value at which the appender size stops.
    if (size < need) {
        _utf8_buf_too_long(need);
    }
    char *old = b->buf;
    int32_t old_size = b->size;
    char *storage;
    // Reached when the buffer had no storage, as after utf8_buf_set_null, and the text fits the
    // built-in array.
    if (size <= UTF8_BUF_STACK_SIZE) {
        storage = b->stack_buf;
        size = UTF8_BUF_STACK_SIZE;
    } else {
        storage = static_cast<char *>(mem_alloc(uint64_t(size)));
    }
    if (storage != old && old && b->len > 0) {
        mem_copy(storage, old, uint64_t(b->len));
    }
    // The old block is freed only after its text has been copied out. The terminator is not
    // copied, so each appender writes a new one.
    if (old_size > UTF8_BUF_STACK_SIZE) {
        mem_free(old);
    }
    b->buf = storage;
    b->size = size;
}

// Sets the content to a text of n bytes produced by write(out); the setter rule sizes the storage.
template <typename Write> int32_t _utf8_buf_set(utf8_buf *b, int32_t n, Write write)
{
    // One byte more than the text, for the NUL. Growing may free the old storage before write
    // runs, so the source text must not lie inside this same buffer.
    char *out = utf8_buf_grow_no_copy(b, n + 1);
    write(out);
    out[n] = 0;
    b->len = n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sizes

int32_t _utf8_buf_setter_size(int64_t need)
{
    if (need <= UTF8_BUF_STACK_SIZE) {
        return UTF8_BUF_STACK_SIZE;
    }
    // Rounds up to the next multiple of the step: 70000 gives 131072.
    int64_t size = (need + _setter_step - 1) / _setter_step * _setter_step;
    // Near the top, rounding gives 2147483648, one more than an int32_t holds, so it is cut to the
    // maximum. A need beyond that is cut as well, which is why callers compare the result with
    // need.
    return int32_t(size > _max_size ? _max_size : size);
}

int32_t _utf8_buf_appender_size(int64_t need)
{
    // Doubling past 2^30 would overflow the int32_t below, so the maximum is used at once.
    if (need > (int64_t(1) << 30)) {
        return int32_t(_max_size);
    }
    int32_t size = 1;
    // Powers of two keep the number of copies small when a text is built from many short pieces; a
    // need of 300 gives 512.
    while (size < need) {
        size <<= 1;
    }
    return size;
}

void _utf8_buf_too_long(int64_t need_bytes)
{
    DEBUG_FATAL_ERROR("out of memory %p", uint64_t(need_bytes));
}

// ---------------------------------------------------------------------------------------------
// Life and storage

void utf8_buf_init(utf8_buf *b)
{
    // An empty text, so that a buffer appended to before any setter starts from nothing
    // rather than from whatever length the stack held.
    b->len = 0;
    b->stack_buf[0] = 0;
    b->buf = b->stack_buf;
    // This exact value marks the built-in array; only a larger size makes the other functions free
    // buf.
    b->size = UTF8_BUF_STACK_SIZE;
}

void utf8_buf_kill(utf8_buf *b)
{
    // The fields stay as they were, so a killed buffer has to go through utf8_buf_init before it
    // is used or killed again.
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
}

char *utf8_buf_empty(utf8_buf *b)
{
    // After utf8_buf_set_null there is no storage to hold the NUL, so the built-in array is taken
    // back. A heap block is kept for reuse.
    if (b->size <= 0) {
        b->buf = b->stack_buf;
        b->size = UTF8_BUF_STACK_SIZE;
    }
    b->buf[0] = 0;
    b->len = 0;
    return b->buf;
}

void utf8_buf_set_null(utf8_buf *b)
{
    // Here len is left alone; the try functions that call this set it to 0 themselves.
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
    b->buf = nullptr;
    b->size = 0;
}

// The setter rule: reuse storage that is large enough, never shrink, else replace it.
char *utf8_buf_grow_no_copy(utf8_buf *b, int32_t n)
{
    int64_t need = n;
    // The test for a positive size keeps a buffer without storage from returning its null pointer
    // when need is zero.
    if (b->size > 0 && b->size >= need) {
        return b->buf;
    }
    int32_t size = _utf8_buf_setter_size(need);
    if (size < need) {
        _utf8_buf_too_long(need);
    }
    // Freed before the new allocation, since the content is not kept and both blocks need not
    // exist together.
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
    if (size <= UTF8_BUF_STACK_SIZE) {
        b->buf = b->stack_buf;
    } else {
        b->buf = static_cast<char *>(mem_alloc(uint64_t(size)));
    }
    b->size = size;
    return b->buf;
}

int utf8_buf_try_grow_no_copy(utf8_buf *b, int32_t n)
{
    int64_t need = n;
    if (b->size > 0 && b->size >= need) {
        return 1;
    }
    int32_t size = _utf8_buf_setter_size(need);
    if (b->size > UTF8_BUF_STACK_SIZE) {
        mem_free(b->buf);
    }
    // Back to the built-in array before the allocation is tried, so that a failure leaves a valid
    // buffer and utf8_buf_kill does not free the old block a second time. The old content is lost
    // either way.
    b->buf = b->stack_buf;
    b->size = UTF8_BUF_STACK_SIZE;
    if (size < need) {
        return 0;
    }
    if (size > UTF8_BUF_STACK_SIZE) {
        char *block = static_cast<char *>(mem_try_alloc(uint64_t(size)));
        if (!block) {
            return 0;
        }
        b->buf = block;
        b->size = size;
    }
    return 1;
}

// Replaces a heap string: the caller owns the returned block and must drop old. A null text gives
// an empty string, not null.
char *utf8_realloc_copy(char *old, const char *text)
{
    // Copy before freeing, so that a text inside the old string survives.
    int32_t n = text ? (int32_t)strlen(text) : 0;
    char *copy = static_cast<char *>(mem_alloc(uint64_t(n) + 1));
    if (n) {
        mem_copy(copy, text, uint64_t(n));
    }
    copy[n] = 0;
    mem_free(old);
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Setters

int32_t utf8_buf_copy_utf8(utf8_buf *b, const char *text)
{
    return utf8_buf_copy_counted(b, text, (int32_t)strlen(text));
}

int32_t utf8_buf_copy_counted(utf8_buf *b, const char *text, int32_t count)
{
    if (count < 0) {
        count = 0;
    }
    return _utf8_buf_set(b, count, [&](char *out) { mem_copy(out, text, uint64_t(count)); });
}

int32_t utf8_buf_copy_wchar(utf8_buf *b, const wchar_t *text)
{
    int32_t n = wchar_utf8_length(text);
    return _utf8_buf_set(b, n, [&](char *out) { wchar_to_utf8(out, text); });
}

int32_t utf8_buf_copy_wchar_counted(utf8_buf *b, const wchar_t *text, int32_t count)
{
    int32_t n = wchar_utf8_length_counted(text, count);
    return _utf8_buf_set(b, n, [&](char *out) { wchar_to_utf8_counted(out, text, count); });
}

int32_t utf8_buf_copy_wchar_multi(utf8_buf *b, const wchar_t *list)
{
    int32_t n = wchar_multi_utf8_length(list);
    return _utf8_buf_set(b, n, [&](char *out) { wchar_multi_to_utf8(out, list); });
}

int32_t utf8_buf_copy_ansi(utf8_buf *b, const char *ansi)
{
    // ANSI has no direct path to UTF-8: the text becomes UTF-16 in w first, and w is released once
    // its units are converted.
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_ansi(&w, ansi);
    int32_t n = utf8_buf_copy_wchar_counted(b, w.buf, w.len);
    utf8_buf_kill(&w);
    return n;
}

int32_t utf8_buf_copy_ansi_counted(utf8_buf *b, const char *ansi, int32_t count)
{
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_ansi_counted(&w, ansi, count);
    int32_t n = utf8_buf_copy_wchar_counted(b, w.buf, w.len);
    utf8_buf_kill(&w);
    return n;
}

int utf8_buf_try_copy_wchar_counted(utf8_buf *b, const wchar_t *text, uint64_t count, uint64_t limit)
{
    // Measured and converted in pieces that fit the 32-bit helpers, never ending a piece inside a
    // surrogate pair; measuring stops as soon as the text is known to be too large.
    constexpr uint64_t piece_units = 1 << 20;
    // Calls visit for each piece in order and stops when it returns false. Both passes use it, so
    // they cut the text at the same places.
    auto each_piece = [&](auto visit) {
        for (uint64_t at = 0; at < count;) {
            uint64_t n = count - at < piece_units ? count - at : piece_units;
            // If unit 1048576 is a high surrogate and more text follows, the piece takes 1048577
            // units so that the pair is converted as one character.
            if (at + n < count && text[at + n - 1] >= 0xD800 && text[at + n - 1] <= 0xDBFF) n++;
            if (!visit(text + at, int32_t(n))) return;
            at += n;
        }
    };
    // Leaves room for the NUL: total + 1 is then at most 2147483647 and fits the int32_t passed
    // on.
    if (limit > uint64_t(_max_size - 1)) limit = uint64_t(_max_size - 1);
    uint64_t total = 0;
    each_piece([&](const wchar_t *p, int32_t n) {
        total += uint64_t(wchar_utf8_length_counted(p, n));
        return total <= limit;
    });
    // Too long and out of memory end alike: no storage, length 0 and a return of 0, which differs
    // from a successful empty text.
    if (total > limit || !utf8_buf_try_grow_no_copy(b, int32_t(total + 1))) {
        utf8_buf_set_null(b);
        b->len = 0;
        return 0;
    }
    char *out = b->buf;
    each_piece([&](const wchar_t *p, int32_t n) {
        out += wchar_to_utf8_counted(out, p, n);
        return true;
    });
    *out = 0;
    b->len = int32_t(total);
    return 1;
}

int utf8_buf_try_copy_ansi_counted(utf8_buf *b, const char *ansi, uint64_t count, uint64_t limit)
{
    int ok = 0;
    if (count == 0) {
        // MultiByteToWideChar fails on a zero count, so an empty text goes straight to the UTF-16
        // function, which never reads the null pointer when count is 0.
        ok = utf8_buf_try_copy_wchar_counted(b, nullptr, 0, limit);
    } else if (count <= uint64_t(_max_size)) {
        // Each unit gives at least one byte of UTF-8, so a text of more units than the limit is
        // refused before its units are allocated.
        const int n = MultiByteToWideChar(CP_ACP, 0, ansi, int(count), nullptr, 0);
        // The first call only measured. A result of 0 means that the conversion failed, and units
        // then stays null.
        wchar_t *units = n > 0 && uint64_t(n) <= limit
                             ? static_cast<wchar_t *>(mem_try_alloc(uint64_t(n) * sizeof(wchar_t)))
                             : nullptr;
        if (units) {
            MultiByteToWideChar(CP_ACP, 0, ansi, int(count), units, n);
            ok = utf8_buf_try_copy_wchar_counted(b, units, uint64_t(n), limit);
            mem_try_free(units);
        }
    }
    // Covers the ways out that never reached the UTF-16 function, so each failure leaves the
    // buffer in the same state.
    if (!ok) {
        utf8_buf_set_null(b);
        b->len = 0;
    }
    return ok;
}

int32_t utf8_buf_copy_utf8_to_ansi(utf8_buf *b, const char *text)
{
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_utf8(&w, text);
    int32_t n = wchar_ansi_length_counted(w.buf, w.len);
    _utf8_buf_set(b, n, [&](char *out) {
        // An empty result needs no conversion; _utf8_buf_set still writes the NUL.
        if (n) {
            wchar_to_ansi_counted(out, w.buf, w.len);
        }
    });
    utf8_buf_kill(&w);
    return n;
}

int32_t utf8_buf_copy_lower(utf8_buf *b, const char *text)
{
    // Measured separately because a change of case can change the byte count: U+023A takes two
    // bytes, its lower case U+2C65 takes three.
    int32_t n = utf8_lower_length(text);
    return _utf8_buf_set(b, n, [&](char *out) { utf8_copy_lower(out, text); });
}

int32_t utf8_buf_copy_lower_counted(utf8_buf *b, const char *text, int32_t count)
{
    int32_t n = utf8_lower_length_counted(text, count);
    return _utf8_buf_set(b, n, [&](char *out) { utf8_copy_lower_counted(out, text, count); });
}

int32_t utf8_buf_copy_nodiacritics(utf8_buf *b, const char *text)
{
    int32_t n = utf8_nodiacritics_length(text);
    return _utf8_buf_set(b, n, [&](char *out) { utf8_copy_nodiacritics(out, text); });
}

int32_t utf8_buf_copy_lower_nodiacritics(utf8_buf *b, const char *text)
{
    int32_t n = utf8_lower_nodiacritics_length(text);
    return _utf8_buf_set(b, n, [&](char *out) { utf8_copy_lower_nodiacritics(out, text); });
}

int32_t utf8_buf_copy_lower_nodiacritics_counted(utf8_buf *b, const char *text, int32_t count)
{
    int32_t n = utf8_lower_nodiacritics_length_counted(text, count);
    return _utf8_buf_set(b, n, [&](char *out) { utf8_copy_lower_nodiacritics_counted(out, text, count); });
}

// ---------------------------------------------------------------------------------------------
// Appenders

void utf8_buf_cat_counted(utf8_buf *b, const char *text, int32_t count)
{
    // Returns without writing a NUL, so the buffer's existing terminator has to be in place
    // already.
    if (count <= 0) {
        return;
    }
    // Added in 64 bits, so two large lengths cannot wrap. This may free the old block, so text
    // must not point into the buffer itself.
    _utf8_buf_make_room_keep(b, int64_t(b->len) + count + 1);
    mem_copy(b->buf + b->len, text, uint64_t(count));
    b->len += count;
    b->buf[b->len] = 0;
}

void utf8_buf_cat_utf8(utf8_buf *b, const char *text)
{
    utf8_buf_cat_counted(b, text, (int32_t)strlen(text));
}

void utf8_buf_cat_char(utf8_buf *b, char c)
{
    utf8_buf_cat_counted(b, &c, 1);
}

void utf8_buf_cat_quoted(utf8_buf *b, const char *text)
{
    // Two for the outer quotes, then two for each inner quote and one for each other byte. The
    // text a"b counts 2 + 1 + 2 + 1 = 6 and becomes "a""b".
    int32_t n = 2;
    for (const char *p = text; *p; p++) {
        n += *p == '"' ? 2 : 1;
    }
    _utf8_buf_make_room_keep(b, int64_t(b->len) + n + 1);
    char *out = b->buf + b->len;
    *out++ = '"';
    for (const char *p = text; *p; p++) {
        if (*p == '"') {
            *out++ = '"';
        }
        *out++ = *p;
    }
    *out++ = '"';
    *out = 0;
    b->len += n;
}

void utf8_buf_cat_wchar(utf8_buf *b, const wchar_t *text)
{
    int32_t n = wchar_utf8_length(text);
    if (n <= 0) {
        return;
    }
    _utf8_buf_make_room_keep(b, int64_t(b->len) + n + 1);
    // Nothing here writes a NUL afterwards, so the appended text depends on wchar_to_utf8 for its
    // terminator.
    wchar_to_utf8(b->buf + b->len, text);
    b->len += n;
}

void utf8_buf_cat_wchar_char(utf8_buf *b, wchar_t unit)
{
    // A single UTF-16 unit takes at most three bytes of UTF-8. Units are converted one call at a
    // time, so the halves of a surrogate pair passed separately are not joined.
    char bytes[4];
    int32_t n = wchar_to_utf8_counted(bytes, &unit, 1);
    utf8_buf_cat_counted(b, bytes, n);
}

void utf8_buf_remove_ampersands(utf8_buf *b)
{
    // Works in place: out never gets ahead of the byte being read. Every ampersand goes, so "a&&b"
    // becomes "ab". Comparing bytes is enough because 0x26 never occurs inside a multi-byte UTF-8
    // sequence.
    char *out = b->buf;
    for (int32_t i = 0; i < b->len; i++) {
        if (b->buf[i] != '&') {
            *out++ = b->buf[i];
        }
    }
    *out = 0;
    b->len = int32_t(out - b->buf);
}

// ---------------------------------------------------------------------------------------------
// UTF-8 to UTF-16 into caller storage

int32_t utf8_to_wchar(wchar_t *out, const char *text)
{
    // Nothing bounds the output: out needs utf8_wchar_length(text) units and one more for the NUL.
    int32_t n = _utf8_decode<0, true>(out, text, 0);
    out[n] = 0;
    return n;
}

int32_t utf8_to_wchar_counted(wchar_t *out, const char *text, int32_t count)
{
    // Unlike utf8_to_wchar, this adds no NUL; the caller works with the returned count.
    return _utf8_decode<_counted, true>(out, text, count);
}

int32_t utf8_to_wchar_counted_no_tabs(wchar_t *out, const char *text, int32_t count)
{
    return _utf8_decode<_counted | _no_tabs, true>(out, text, count);
}

int32_t utf8_to_wchar_n(wchar_t *out, int32_t room, const char *text)
{
    // room counts the NUL too. With no room at all, not even the NUL is written.
    if (room <= 0) {
        return 0;
    }
    const uint8_t *s = reinterpret_cast<const uint8_t *>(text);
    int32_t n = 0;
    while (*s) {
        uint32_t v;
        s += _utf8_step(s, nullptr, &v);
        if (v == _skipped) {
            continue;
        }
        int32_t units = v > 0xFFFF ? 2 : 1;
        // One unit is kept for the NUL, and a surrogate pair is written whole or not at all: with
        // room 3 and one unit written, a pair would need 1 + 2 > 2, so the text ends there.
        if (n + units > room - 1) {
            break;
        }
        if (units == 2) {
            out[n] = wchar_t(0xD800 + ((v - 0x10000) >> 10));
            out[n + 1] = wchar_t(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            out[n] = wchar_t(v);
        }
        n += units;
    }
    out[n] = 0;
    return n;
}

int32_t utf8_to_wchar_double_ampersands(wchar_t *out, const char *text)
{
    // A null out only measures; the returned count leaves out the NUL in both cases.
    if (!out) {
        return _utf8_decode<_double_ampersands, false>(nullptr, text, 0);
    }
    int32_t n = _utf8_decode<_double_ampersands, true>(out, text, 0);
    out[n] = 0;
    return n;
}

int32_t utf8_wchar_length(const char *text)
{
    return _utf8_decode<0, false>(nullptr, text, 0);
}

int32_t utf8_wchar_length_counted(const char *text, int32_t count)
{
    return _utf8_decode<_counted, false>(nullptr, text, count);
}

int32_t utf8_wchar_length_counted_no_tabs(const char *text, int32_t count)
{
    return _utf8_decode<_counted | _no_tabs, false>(nullptr, text, count);
}

int32_t utf8_copy_counted(char *out, const char *text, int32_t count)
{
    // out needs count + 1 bytes, and count must not be negative, since it is widened to an
    // unsigned size without a check.
    mem_copy(out, text, uint64_t(count));
    out[count] = 0;
    return count;
}

int32_t utf8_highlight_mask_to_wchar(uint8_t *out, const char *text, int32_t count, const uint8_t *mask)
{
    const uint8_t *start = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *s = start;
    const uint8_t *end = start + (count > 0 ? count : 0);
    int32_t n = 0;
    while (s < end) {
        // The mask has one entry per byte of text, the output one per UTF-16 unit. The entry of a
        // sequence's first byte stands for the whole character, so it is read before s moves on.
        uint8_t m = mask[s - start];
        uint32_t v;
        s += _utf8_step(s, end, &v);
        // Leaves out the same bytes as utf8_to_wchar_counted_no_tabs, so that entry i of the
        // output belongs to unit i of that text.
        if (v == _skipped || v == '\t') {
            continue;
        }
        int32_t units = v > 0xFFFF ? 2 : 1;
        if (out) {
            out[n] = m;
            // Both halves of a surrogate pair get the same mask value.
            if (units == 2) {
                out[n + 1] = m;
            }
        }
        n += units;
    }
    return n;
}

int32_t utf8_buf_highlight_mask_to_wchar(utf8_buf *b, const char *text, int32_t count, const uint8_t *mask)
{
    int32_t n = utf8_highlight_mask_to_wchar(nullptr, text, count, mask);
    // The buffer then holds mask values, not text. Zero may be one of them, so the end is given by
    // len and not by the first NUL.
    return _utf8_buf_set(b, n, [&](char *out) {
        utf8_highlight_mask_to_wchar(reinterpret_cast<uint8_t *>(out), text, count, mask);
    });
}

// ---------------------------------------------------------------------------------------------
// UTF-8 to the ANSI code page

int32_t utf8_ansi_length(const char *text)
{
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_utf8(&w, text);
    int32_t n = wchar_ansi_length_counted(w.buf, w.len);
    utf8_buf_kill(&w);
    return n;
}

int32_t utf8_to_ansi(char *out, const char *text)
{
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_utf8(&w, text);
    // No size is checked here, so out has to be large enough beforehand; utf8_ansi_length gives
    // the byte count.
    int32_t n = wchar_to_ansi_counted(out, w.buf, w.len);
    utf8_buf_kill(&w);
    return n;
}

int32_t utf8_to_ansi_sized(char *out, int32_t size, const char *text)
{
    if (size <= 0) {
        return 0;
    }
    wchar_buf w;
    utf8_buf_init(&w);
    wchar_buf_copy_utf8(&w, text);
    int32_t n = wchar_ansi_length_counted(w.buf, w.len);
    // A result of exactly size bytes takes the other branch, because no byte would be left for the
    // NUL.
    if (n < size) {
        n = wchar_to_ansi_counted(out, w.buf, w.len);
    } else {
        // Too long for the field: the first size - 1 bytes and a NUL, never past the field.
        utf8_buf full;
        utf8_buf_init(&full);
        // The whole result is converted into a temporary buffer first, then cut: 12 bytes for a
        // field of size 8 leave 7 bytes and the NUL.
        char *all = utf8_buf_grow_no_copy(&full, n + 1);
        wchar_to_ansi_counted(all, w.buf, w.len);
        n = size - 1;
        mem_copy(out, all, uint64_t(n));
        out[n] = 0;
        utf8_buf_kill(&full);
    }
    utf8_buf_kill(&w);
    return n;
}
