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
// does not start a complete UTF-8 sequence (a lead byte followed by the continuation bytes it
// announces) reads as one byte of its own, UTF8_INVALID_BYTE plus its value: it equals only the same
// byte, no fold changes it, and a folded copy writes it back as it was. Search texts from the
// network may hold any bytes; read as code point 0 they would match every such byte and every
// piece of a valid character.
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

// What a byte that begins no complete character decodes to, plus the byte: above every code point.
constexpr int32_t UTF8_INVALID_BYTE = 0x110000;

inline bool utf8_is_continuation_byte(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// Word bytes of whole-word matching: a..z, A..Z, 0..9, '_' and every byte of 0x80 and above, so
// any non-ASCII character counts as part of a word.
inline int utf8_is_word_byte(uint8_t b)
{
    return b >= 0x80 || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
           b == '_';
}

// Forward decoding of one character of a counted text (p < end). Returns its byte length and the
// code point; anything but a complete lead-byte sequence is UTF8_INVALID_BYTE plus the byte, and
// one byte. Bytes below 0x80 also decode (to themselves), though the matchers send them through a
// byte table instead.
inline int32_t utf8_decode_counted(const uint8_t *p, const uint8_t *end, int32_t *cp)
{
    uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    intptr_t left = end - p;
    if ((b & 0xE0) == 0xC0) {
        if (left >= 2 && utf8_is_continuation_byte(p[1])) {
            *cp = (b & 0x1F) << 6 | (p[1] & 0x3F);
            return 2;
        }
    } else if ((b & 0xF0) == 0xE0) {
        if (left >= 3 && utf8_is_continuation_byte(p[1]) && utf8_is_continuation_byte(p[2])) {
            *cp = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            return 3;
        }
    } else if ((b & 0xF8) == 0xF0) {
        if (left >= 4 && utf8_is_continuation_byte(p[1]) && utf8_is_continuation_byte(p[2]) &&
            utf8_is_continuation_byte(p[3])) {
            *cp = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            return 4;
        }
    }
    *cp = UTF8_INVALID_BYTE + b;
    return 1;
}

// The same for NUL-terminated text (p at a non-NUL byte): NUL is no continuation byte, so it cuts
// the sequence.
inline int32_t utf8_decode(const uint8_t *p, int32_t *cp)
{
    uint8_t b = p[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        if (utf8_is_continuation_byte(p[1])) {
            *cp = (b & 0x1F) << 6 | (p[1] & 0x3F);
            return 2;
        }
    } else if ((b & 0xF0) == 0xE0) {
        if (utf8_is_continuation_byte(p[1]) && utf8_is_continuation_byte(p[2])) {
            *cp = (b & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
            return 3;
        }
    } else if ((b & 0xF8) == 0xF0) {
        if (utf8_is_continuation_byte(p[1]) && utf8_is_continuation_byte(p[2]) &&
            utf8_is_continuation_byte(p[3])) {
            *cp = (b & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            return 4;
        }
    }
    *cp = UTF8_INVALID_BYTE + b;
    return 1;
}

// Backward decoding: `last` is the last byte of the character, `left` the bytes from the text
// start up to and including it (>= 1). A continuation byte ends a character when a lead byte 1, 2
// or 3 bytes back announces exactly that length and only continuation bytes lie between; anything
// else is UTF8_INVALID_BYTE plus the byte, and one byte: the split forward decoding makes.
inline int32_t utf8_decode_backwards(const uint8_t *last, intptr_t left, int32_t *cp)
{
    uint8_t b = last[0];
    if (b < 0x80) {
        *cp = b;
        return 1;
    }
    if (utf8_is_continuation_byte(b) && left >= 2) {
        if ((last[-1] & 0xE0) == 0xC0) {
            *cp = (last[-1] & 0x1F) << 6 | (b & 0x3F);
            return 2;
        }
        if (utf8_is_continuation_byte(last[-1]) && left >= 3) {
            if ((last[-2] & 0xF0) == 0xE0) {
                *cp = (last[-2] & 0x0F) << 12 | (last[-1] & 0x3F) << 6 | (b & 0x3F);
                return 3;
            }
            if (utf8_is_continuation_byte(last[-2]) && left >= 4 && (last[-3] & 0xF8) == 0xF0) {
                *cp = (last[-3] & 0x07) << 18 | (last[-2] & 0x3F) << 12 | (last[-1] & 0x3F) << 6 | (b & 0x3F);
                return 4;
            }
        }
    }
    *cp = UTF8_INVALID_BYTE + b;
    return 1;
}

// 1 when p (inside the text) is a continuation byte of a complete character that began before it:
// a match may neither begin nor end there.
inline int utf8_is_inside_char(const uint8_t *start, const uint8_t *end, const uint8_t *p)
{
    if (p >= end || !utf8_is_continuation_byte(*p)) return 0;
    for (intptr_t back = 1; back <= 3 && p - back >= start; back++) {
        if (utf8_is_continuation_byte(p[-back])) continue;
        int32_t cp;
        return utf8_decode_counted(p - back, end, &cp) > back;
    }
    return 0;
}

// Bytes by which a text character can be shorter than the folded pattern character cp it matches:
// U+023A and U+023E (two bytes) lower-case to U+2C65 and U+2C66 (three bytes). No other character
// of the fold tables grows in UTF-8 (the fold tests walk them all), so a text is never shorter than
// a folded pattern it matches by more than the sum over the pattern: its slack.
inline int32_t utf8_fold_growth(int32_t cp)
{
    return cp == 0x2C65 || cp == 0x2C66;
}

// The slack of a folded pattern (the sum of utf8_fold_growth over its characters, decoded as the
// matchers decode it). The byte-count bounds of the contains, starts-with and ends-with tests
// allow a text that much shorter than the pattern; a search works it out once, where it folds the
// pattern, and hands it to the tests with the pattern.
int32_t utf8_fold_slack(const char *pattern, int32_t len);

// Bytes of a code point in UTF-8 (code point 0 is one 0x00 byte; an undecodable byte is itself).
inline int32_t utf8_encoded_length(int32_t cp)
{
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    if (cp >= UTF8_INVALID_BYTE) return 1;
    return 4;
}

// Writes a code point; returns its byte length.
inline int32_t utf8_encode(uint8_t *out, int32_t cp)
{
    if (cp >= UTF8_INVALID_BYTE) {
        out[0] = (uint8_t)(cp - UTF8_INVALID_BYTE);
        return 1;
    }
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

// The first-byte scan of the search matchers: from the pattern's first two bytes, the text
// positions where a match can begin, found 16 or 32 bytes at a time. A position is a candidate
// when its byte is one of `first` and the next one of `second` (the second only with `pair`), or,
// with `high`, when either of the two is a byte of 0x80 or more: the decoding road, where a
// character of several bytes may fold to the pattern's. The scan only skips: each candidate is
// still checked character by character, so it needs to be exact only in what it passes over.
struct utf8_start_scan {
    uint8_t first[2];
    uint8_t second[2];
    bool high;
    bool pair;
};

// The text bytes that a flavour's byte compare (F::byte(b) == c) can take for the pattern byte c:
// c itself and its other case. None gives 0x80 twice, which only adds candidates. A flavour whose
// byte table sends all bytes of 0x80 and more to c (ascii_nocase and a 0xFF pattern byte) needs
// the high candidates.
template <class F> inline bool utf8_start_scan_bytes(uint8_t c, uint8_t out[2])
{
    out[0] = out[1] = F::byte(c) == c ? c : 0x80;
    // The byte tables change only A..Z (to a..z): the other case is the one other ASCII byte
    // that can fold to c.
    const uint8_t other = (uint8_t)(c ^ 0x20);
    if (c < 0x80 && F::byte(other) == c) out[1] = other;
    return c >= 0x80 && F::byte(0x80) == c;
}

// A scan for the pattern p (len >= 1) compared by F; `decodes` when the matcher decodes every
// text byte of 0x80 or more (those always stay candidates).
template <class F>
inline void utf8_start_scan_init(utf8_start_scan *scan, const uint8_t *p, int32_t len, bool decodes)
{
    scan->high = utf8_start_scan_bytes<F>(p[0], scan->first) || decodes;
    scan->pair = len >= 2;
    if (scan->pair) scan->high = utf8_start_scan_bytes<F>(p[1], scan->second) || scan->high;
}

// The first candidate in [s, last], or null. Reads the aligned 16- or 32-byte blocks that hold a
// byte of the range, so it may read up to 31 bytes around it, never on a page the range does not
// touch. SSE2 always, AVX2 where the processor has it (chosen by utf8_init_tables).
extern const uint8_t *(*utf8_scan_starts)(const utf8_start_scan *scan, const uint8_t *s, const uint8_t *last);

// Byte length of the character starting at p: 2, 3 or 4 for a lead byte followed by the
// continuation bytes it announces, else 1.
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
