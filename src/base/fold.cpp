#include "base/fold.h"

#include "base/mem.h"

uint8_t *ascii_lower_table;
uint8_t *ascii_identity_table;

void utf8_init_tables()
{
    uint8_t *lower = (uint8_t *)mem_alloc(256);
    uint8_t *identity = (uint8_t *)mem_alloc(256);
    for (int b = 0; b < 256; b++) {
        identity[b] = b < 0x80 ? (uint8_t)b : 0xFF;
        lower[b] = b >= 'A' && b <= 'Z' ? (uint8_t)(b + 32) : identity[b];
    }
    ascii_lower_table = lower;
    ascii_identity_table = identity;
}

void utf8_free_tables()
{
    if (ascii_lower_table) mem_free(ascii_lower_table);
    if (ascii_identity_table) mem_free(ascii_identity_table);
    ascii_lower_table = nullptr;
    ascii_identity_table = nullptr;
}

int32_t utf8_char_length(const char *text)
{
    int32_t cp;
    return *text ? utf8_decode((const uint8_t *)text, &cp) : 1;
}

// The copies below are written once for the three folding flavours.
namespace {

template <class F> int32_t _length_counted(const char *text, int32_t len)
{
    const uint8_t *p = (const uint8_t *)text;
    const uint8_t *end = p + len;
    int32_t n = 0;
    while (p < end) {
        if (*p < 0x80) {
            p++;
            n++;
            continue;
        }
        int32_t cp;
        p += utf8_decode_counted(p, end, &cp);
        n += utf8_encoded_length(F::fold(cp));
    }
    return n;
}

template <class F> int32_t _copy_counted(char *out, const char *text, int32_t len)
{
    const uint8_t *p = (const uint8_t *)text;
    const uint8_t *end = p + len;
    uint8_t *o = (uint8_t *)out;
    while (p < end) {
        if (*p < 0x80) {
            *o++ = F::byte(*p++);
            continue;
        }
        int32_t cp;
        p += utf8_decode_counted(p, end, &cp);
        o += utf8_encode(o, F::fold(cp));
    }
    *o = 0;
    return (int32_t)(o - (uint8_t *)out);
}

template <class F> int32_t _length(const char *text)
{
    const uint8_t *p = (const uint8_t *)text;
    int32_t n = 0;
    while (*p) {
        if (*p < 0x80) {
            p++;
            n++;
            continue;
        }
        int32_t cp;
        p += utf8_decode(p, &cp);
        n += utf8_encoded_length(F::fold(cp));
    }
    return n;
}

template <class F> int32_t _copy(char *out, const char *text)
{
    const uint8_t *p = (const uint8_t *)text;
    uint8_t *o = (uint8_t *)out;
    while (*p) {
        if (*p < 0x80) {
            *o++ = F::byte(*p++);
            continue;
        }
        int32_t cp;
        p += utf8_decode(p, &cp);
        o += utf8_encode(o, F::fold(cp));
    }
    *o = 0;
    return (int32_t)(o - (uint8_t *)out);
}

}  // namespace

int32_t utf8_lower_length_counted(const char *text, int32_t len)
{
    return _length_counted<fold_nocase>(text, len);
}

int32_t utf8_copy_lower_counted(char *out, const char *text, int32_t len)
{
    return _copy_counted<fold_nocase>(out, text, len);
}

int32_t utf8_lower_length(const char *text)
{
    return _length<fold_nocase>(text);
}

int32_t utf8_copy_lower(char *out, const char *text)
{
    return _copy<fold_nocase>(out, text);
}

int32_t utf8_lower_nodiacritics_length_counted(const char *text, int32_t len)
{
    return _length_counted<fold_nocase_nodiacritics>(text, len);
}

int32_t utf8_copy_lower_nodiacritics_counted(char *out, const char *text, int32_t len)
{
    return _copy_counted<fold_nocase_nodiacritics>(out, text, len);
}

int32_t utf8_lower_nodiacritics_length(const char *text)
{
    return _length<fold_nocase_nodiacritics>(text);
}

int32_t utf8_copy_lower_nodiacritics(char *out, const char *text)
{
    return _copy<fold_nocase_nodiacritics>(out, text);
}

int32_t utf8_nodiacritics_length(const char *text)
{
    return _length<fold_nodiacritics>(text);
}

int32_t utf8_copy_nodiacritics(char *out, const char *text)
{
    return _copy<fold_nodiacritics>(out, text);
}

// Backwards the characters split where the backward decoder says, which for malformed text may
// differ from the forward split; the length therefore walks the same way as the copy.
int32_t utf8_lower_length_counted_backwards(const char *text, int32_t len)
{
    const uint8_t *start = (const uint8_t *)text;
    intptr_t left = len;
    int32_t n = 0;
    while (left > 0) {
        const uint8_t *last = start + left - 1;
        if (*last < 0x80) {
            left--;
            n++;
            continue;
        }
        int32_t cp;
        left -= utf8_decode_backwards(last, left, &cp);
        n += utf8_encoded_length(unicode_lower(cp));
    }
    return n;
}

char *utf8_copy_lower_counted_backwards(char *out_end, const char *text, int32_t len)
{
    const uint8_t *start = (const uint8_t *)text;
    intptr_t left = len;
    uint8_t *o = (uint8_t *)out_end;
    while (left > 0) {
        const uint8_t *last = start + left - 1;
        if (*last < 0x80) {
            *--o = ascii_lower_table[*last];
            left--;
            continue;
        }
        int32_t cp;
        left -= utf8_decode_backwards(last, left, &cp);
        cp = unicode_lower(cp);
        o -= utf8_encoded_length(cp);
        utf8_encode(o, cp);
    }
    return (char *)o;
}

int utf8_is_whole_word_match(const char *text_start, const char *text_end, const char *match_start,
                             int32_t match_len, const char *pattern, int32_t pattern_len)
{
    if (pattern_len == 0) return 1;
    if (match_start != text_start && utf8_is_word_byte((uint8_t)pattern[0]) &&
        utf8_is_word_byte((uint8_t)match_start[-1]))
        return 0;
    const char *match_end = match_start + match_len;
    if (utf8_is_word_byte((uint8_t)pattern[pattern_len - 1]) && match_end < text_end &&
        utf8_is_word_byte((uint8_t)*match_end))
        return 0;
    return 1;
}
