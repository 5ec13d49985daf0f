// Unicode folding: the byte tables and pair tables that make compares ignore case and
// diacritics, the UTF-8 decoding rules every matcher shares, folded copies of texts and the
// whole-word boundary test.
//
// Five fold flavours exist, named by the suffix of a function's name:
//   exact (no suffix)       bytes as stored
//   _ascii_nocase           bytes through ascii_lower_table; a byte >= 0x80 becomes 0xFF
//   _nocase                 ascii_lower_table, else decode + unicode_lower
//   _nocase_nodiacritics    ascii_lower_table, else decode + unicode_lower_nodiacritics
//   _nodiacritics           bytes unchanged, else decode + unicode_nodiacritics
//
// Text is either counted (pointer and signed 32-bit byte count) or NUL-terminated. A byte that
// does not start a complete UTF-8 sequence reads as code point 0 and one byte, and folds to a 0x00
// byte.
#pragma once

#include <cstdint>

#include "base/unicode_fold_tables.h"

// 256-byte tables, built by utf8_init_tables. Entries 128..255 are 0xFF in both, so a lead or
// continuation byte never equals an ASCII pattern byte and sends the matchers to their decoding
// path.
extern uint8_t *ascii_lower_table;     // A..Z to a..z, other bytes below 0x80 unchanged
extern uint8_t *ascii_identity_table;  // bytes below 0x80 unchanged

// Start-up builds the byte tables before anything folds or compares; shutdown frees them last.
void utf8_init_tables();
void utf8_free_tables();

// Binary search of one pair table; a value that is not a key (negative, above U+FFFF, or simply
// absent) comes back unchanged.
inline int32_t unicode_pair_lookup(const uint16_t *keys, const uint16_t *values, int32_t count, int32_t cp)
{
    int32_t lo = 0;
    int32_t hi = count - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t key = keys[mid];
        if (key == cp) return values[mid];
        if (key > cp)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return cp;
}

// Single code points; bytes below 0x80 are the callers' business (the byte tables).
inline int32_t unicode_lower(int32_t cp)
{
    return unicode_pair_lookup(unicode_lower_table_keys, unicode_lower_table_values,
                               unicode_lower_table_count, cp);
}
inline int32_t unicode_lower_nodiacritics(int32_t cp)
{
    return unicode_pair_lookup(unicode_fold_lower_table_keys, unicode_fold_lower_table_values,
                               unicode_fold_lower_table_count, cp);
}
inline int32_t unicode_nodiacritics(int32_t cp)
{
    return unicode_pair_lookup(unicode_fold_table_keys, unicode_fold_table_values, unicode_fold_table_count,
                               cp);
}

// Word bytes of whole-word matching: a..z, A..Z, 0..9, '_' and every byte of 0x80 and above, so
// any non-ASCII character counts as part of a word.
inline int utf8_is_word_byte(uint8_t b)
{
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           b == '_';
}

// Forward decoding of one character of a counted text (p < end). Returns its byte length and the
// code point; anything but a complete lead-byte sequence is code point 0 and one byte. Bytes below
// 0x80 also decode (to themselves), though the matchers send them through a byte table instead.
inline int32_t utf8_decode_counted(const uint8_t *p, const uint8_t *end, int32_t *cp)
{
    uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    intptr_t left = end - p;
    if ((b & 0xE0) == 0xC0 && left >= 2) {
        *cp = (b & 0x1F) << 6 | (p[1] & 0x3F);
        return 2;
    }
    if ((b & 0xF0) == 0xE0 && left >= 3) {
        *cp = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
        return 3;
    }
    if ((b & 0xF8) == 0xF0 && left >= 4) {
        *cp = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
        return 4;
    }
    *cp = 0;
    return 1;
}

// The same for NUL-terminated text (p at a non-NUL byte): a needed byte that is NUL cuts the
// sequence.
inline int32_t utf8_decode(const uint8_t *p, int32_t *cp)
{
    uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        if (p[1]) {
            *cp = (b & 0x1F) << 6 | (p[1] & 0x3F);
            return 2;
        }
    } else if ((b & 0xF0) == 0xE0) {
        if (p[1] && p[2]) {
            *cp = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            return 3;
        }
    } else if ((b & 0xF8) == 0xF0) {
        if (p[1] && p[2] && p[3]) {
            *cp = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            return 4;
        }
    }
    *cp = 0;
    return 1;
}

// Backward decoding: `last` is the last byte of the character, `left` the bytes from the text
// start up to and including it (>= 1). A lead byte 1, 2 or 3 bytes back that announces exactly
// that length makes the character; otherwise code point 0 and one byte.
inline int32_t utf8_decode_backwards(const uint8_t *last, intptr_t left, int32_t *cp)
{
    uint8_t b = last[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (left >= 2 && (last[-1] & 0xE0) == 0xC0) {
        *cp = (last[-1] & 0x1F) << 6 | (b & 0x3F);
        return 2;
    }
    if (left >= 3 && (last[-2] & 0xF0) == 0xE0) {
        *cp = (last[-2] & 0x0F) << 12 | (last[-1] & 0x3F) << 6 | (b & 0x3F);
        return 3;
    }
    if (left >= 4 && (last[-3] & 0xF8) == 0xF0) {
        *cp = (last[-3] & 0x07) << 18 | (last[-2] & 0x3F) << 12 | (last[-1] & 0x3F) << 6 | (b & 0x3F);
        return 4;
    }
    *cp = 0;
    return 1;
}

// Bytes of a code point in UTF-8 (code point 0 is one 0x00 byte).
inline int32_t utf8_encoded_length(int32_t cp)
{
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

// Writes a code point; returns its byte length.
inline int32_t utf8_encode(uint8_t *out, int32_t cp)
{
    if (cp < 0x80) {
        out[0] = (uint8_t)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (uint8_t)(0xC0 | cp >> 6);
        out[1] = (uint8_t)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (uint8_t)(0xE0 | cp >> 12);
        out[1] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
        out[2] = (uint8_t)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (uint8_t)(0xF0 | (cp >> 18 & 0x07));
    out[1] = (uint8_t)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (uint8_t)(0x80 | (cp >> 6 & 0x3F));
    out[3] = (uint8_t)(0x80 | (cp & 0x3F));
    return 4;
}

// The five flavours as types, for the matchers written once for all of them: byte() is the
// byte-table value of a text byte, decodes says whether bytes from 0x80 are decoded and fold()
// is the pair-table lookup of a decoded code point.
struct fold_exact {
    static constexpr bool decodes = false;
    static uint8_t byte(uint8_t b) { return b; }
    static int32_t fold(int32_t cp) { return cp; }
};
struct fold_ascii_nocase {
    static constexpr bool decodes = false;
    static uint8_t byte(uint8_t b) { return ascii_lower_table[b]; }
    static int32_t fold(int32_t cp) { return cp; }
};
struct fold_nocase {
    static constexpr bool decodes = true;
    static uint8_t byte(uint8_t b) { return ascii_lower_table[b]; }
    static int32_t fold(int32_t cp) { return unicode_lower(cp); }
};
struct fold_nocase_nodiacritics {
    static constexpr bool decodes = true;
    static uint8_t byte(uint8_t b) { return ascii_lower_table[b]; }
    static int32_t fold(int32_t cp) { return unicode_lower_nodiacritics(cp); }
};
struct fold_nodiacritics {
    static constexpr bool decodes = true;
    static uint8_t byte(uint8_t b) { return ascii_identity_table[b]; }
    static int32_t fold(int32_t cp) { return unicode_nodiacritics(cp); }
};

// Byte length of the character starting at p: 2, 3 or 4 for a lead byte whose following bytes are
// all non-NUL, else 1.
int32_t utf8_char_length(const char *p);

// Folded copies. A copy writes the folded text and a NUL and returns the bytes written without
// the NUL; the length function of the same row gives that count, so the caller sizes the output
// with it (plus one for the NUL).
int32_t utf8_lower_length_counted(const char *text, int32_t len);
int32_t utf8_copy_lower_counted(char *out, const char *text, int32_t len);
int32_t utf8_lower_length(const char *text);
int32_t utf8_copy_lower(char *out, const char *text);
// Leaf-first paths: the text is read from its end and written so that its last byte lies just
// before out_end; no NUL. Returns a pointer to the first byte written.
int32_t utf8_lower_length_counted_backwards(const char *text, int32_t len);
char *utf8_copy_lower_counted_backwards(char *out_end, const char *text, int32_t len);
int32_t utf8_lower_nodiacritics_length_counted(const char *text, int32_t len);
int32_t utf8_copy_lower_nodiacritics_counted(char *out, const char *text, int32_t len);
int32_t utf8_lower_nodiacritics_length(const char *text);
int32_t utf8_copy_lower_nodiacritics(char *out, const char *text);
int32_t utf8_nodiacritics_length(const char *text);
int32_t utf8_copy_nodiacritics(char *out, const char *text);

// 1 when a match of match_len bytes at match_start, inside the text, stands as a whole word for
// this pattern: a pattern edge that is a word byte must not touch a word byte of the text.
int utf8_is_whole_word_match(const char *text_start, const char *text_end, const char *match_start,
                             int32_t match_len, const char *pattern, int32_t pattern_len);
