/*
 * Folds UTF-8 text to lower case, without diacritics or both, and finds the places where a search
 * match can begin. utf8_init_tables builds the two byte tables and points utf8_scan_starts at the
 * AVX2 or the SSE2 scan, so it must run before any folding copy. Lengths and copies share one
 * pattern: bytes below 0x80 take a short road, the others are decoded, folded through a pair table
 * and then measured or encoded again. A length function and the copy of the same flavour walk the
 * text alike, so the count of one sizes the output of the other.
 */
#include "base/fold.h"

#include <immintrin.h>

#include "base/fold_internal.h"
#include "base/mem.h"

// Null until utf8_init_tables and again after utf8_free_tables; the fold flavours index both
// tables without a check.
uint8_t *ascii_lower_table;
uint8_t *ascii_identity_table;

namespace {

// The scan reads whole aligned blocks around its range, past a name's end into its neighbour's
// bytes (never across a page, so never into memory that is not there): the address checker of
// the native fuzz build must not take that for an overflow.
#if defined(__clang__) || defined(__GNUC__)
#define SCAN_READS_AROUND __attribute__((no_sanitize("address")))
#else
#define SCAN_READS_AROUND
#endif

// Candidate bits of one block from the masks of its bytes and the first bit of the next block's
// second-byte mask (carry); see utf8_start_scan.
template <class Mask>
inline Mask _scan_candidates(bool pair, Mask first, Mask second, Mask high, Mask carry, int bits)
{
    // A one-byte pattern has no second byte to test, so first-byte hits and high bytes are the
    // whole answer.
    if (!pair) return first | high;
    // The right shift moves the flag of byte i + 1 to bit i, and carry fills the top bit from the
    // next block. With second = 0x0008 (byte 3 hits), next has bit 2 set, so a first-byte hit at
    // byte 2 stays.
    const Mask next = (Mask)((second | high) >> 1) | (Mask)(carry << (bits - 1));
    // High positions are added after the pair test, so they stay candidates whatever byte follows
    // them.
    return (first & next) | high;
}

}  // namespace

SCAN_READS_AROUND const uint8_t *_utf8_scan_starts_sse2(const utf8_start_scan *scan, const uint8_t *s,
                                                        const uint8_t *last)
{
    // An empty range ends here, before any block is loaded.
    if (s > last) return nullptr;
    const __m128i f0 = _mm_set1_epi8((char)scan->first[0]), f1 = _mm_set1_epi8((char)scan->first[1]);
    const __m128i s0 = _mm_set1_epi8((char)scan->second[0]), s1 = _mm_set1_epi8((char)scan->second[1]);
    const bool high = scan->high, pair = scan->pair;
    // Rounding down gives the aligned address that _mm_load_si128 demands; the bytes before s that
    // come in with it are masked out through skip.
    const uint8_t *block = (const uint8_t *)((uintptr_t)s & ~(uintptr_t)15);
    uint32_t skip = (uint32_t)(s - block);
    __m128i v = _mm_load_si128((const __m128i *)block);
    for (;;) {
        const uint32_t first =
            (uint32_t)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, f0), _mm_cmpeq_epi8(v, f1)));
        const uint32_t hi = high ? (uint32_t)_mm_movemask_epi8(v) : 0;
        // This start value of carry never decides a result: without pair it is unused, and with
        // pair but no next block last is at most block + 14, so bit 15 is cleared below.
        uint32_t second = 0, carry = 1;
        __m128i next = v;
        // The bytes read are the range and, with pair, the one after it: the next block may be
        // loaded only when it holds one of them.
        const bool more = last - block + (pair ? 1 : 0) >= 16;
        // With pair and last at block + 15, the second byte of a match at last is the first byte
        // of the next block, so last[1] must be readable.
        if (more) next = _mm_load_si128((const __m128i *)(block + 16));
        if (pair) {
            second = (uint32_t)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, s0), _mm_cmpeq_epi8(v, s1)));
            if (more) {
                const __m128i n = _mm_or_si128(_mm_cmpeq_epi8(next, s0), _mm_cmpeq_epi8(next, s1));
                carry = (uint32_t)(_mm_movemask_epi8(n) | (high ? _mm_movemask_epi8(next) : 0)) & 1;
            }
        }
        uint32_t found = _scan_candidates<uint32_t>(pair, first, second, hi, carry, 16) & 0xFFFF;
        found &= 0xFFFFu << skip;
        // The range includes last: for last = block + 4 the mask is (2 << 4) - 1 = 31, which keeps
        // bits 0 to 4.
        if (last - block < 16) found &= (2u << (last - block)) - 1;
        if (found) return block + __builtin_ctz(found);
        if (last - block < 16) return nullptr;
        block += 16;
        skip = 0;
        // Reached only when last is at least block + 16, so more was true and next holds the
        // following block, which need not be loaded again.
        v = next;
    }
}

// No 32-byte value may live on the stack here: this compiler does not align the stack for them
// on Windows. The loop keeps everything in registers.
__attribute__((target("avx2"))) SCAN_READS_AROUND const uint8_t *
_utf8_scan_starts_avx2(const utf8_start_scan *scan, const uint8_t *s, const uint8_t *last)
{
    if (s > last) return nullptr;
    const __m256i f0 = _mm256_set1_epi8((char)scan->first[0]), f1 = _mm256_set1_epi8((char)scan->first[1]);
    const __m256i s0 = _mm256_set1_epi8((char)scan->second[0]), s1 = _mm256_set1_epi8((char)scan->second[1]);
    const bool high = scan->high, pair = scan->pair;
    const uint8_t *block = (const uint8_t *)((uintptr_t)s & ~(uintptr_t)31);
    uint32_t skip = (uint32_t)(s - block);
    __m256i v = _mm256_load_si256((const __m256i *)block);
    for (;;) {
        const uint64_t first = (uint32_t)_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, f0), _mm256_cmpeq_epi8(v, f1)));
        const uint64_t hi = high ? (uint32_t)_mm256_movemask_epi8(v) : 0;
        uint64_t second = 0, carry = 1;
        __m256i next = v;
        const bool more = last - block + (pair ? 1 : 0) >= 32;
        if (more) next = _mm256_load_si256((const __m256i *)(block + 32));
        if (pair) {
            // The cast to uint32_t matters before widening: a hit in byte 31 makes the int
            // negative, and sign extension would set bit 32, which the shift in _scan_candidates
            // would bring down to bit 31 as a second-byte hit that is not there.
            second = (uint32_t)_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(v, s0), _mm256_cmpeq_epi8(v, s1)));
            if (more) {
                const __m256i n = _mm256_or_si256(_mm256_cmpeq_epi8(next, s0), _mm256_cmpeq_epi8(next, s1));
                carry =
                    ((uint32_t)_mm256_movemask_epi8(n) | (high ? (uint32_t)_mm256_movemask_epi8(next) : 0)) &
                    1;
            }
        }
        uint64_t found = _scan_candidates<uint64_t>(pair, first, second, hi, carry, 32) & 0xFFFFFFFFull;
        found &= 0xFFFFFFFFull << skip;
        if (last - block < 32) found &= (2ull << (last - block)) - 1;
        if (found) return block + __builtin_ctzll(found);
        if (last - block < 32) return nullptr;
        block += 32;
        skip = 0;
        v = next;
    }
}

bool _utf8_scan_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Starting with the SSE2 build keeps the pointer callable before utf8_init_tables has run.
const uint8_t *(*utf8_scan_starts)(const utf8_start_scan *scan, const uint8_t *s,
                                   const uint8_t *last) = _utf8_scan_starts_sse2;

void utf8_init_tables()
{
    utf8_scan_starts = _utf8_scan_has_avx2() ? _utf8_scan_starts_avx2 : _utf8_scan_starts_sse2;
    uint8_t *lower = (uint8_t *)mem_alloc(256);
    uint8_t *identity = (uint8_t *)mem_alloc(256);
    for (int b = 0; b < 256; b++) {
        identity[b] = b < 0x80 ? (uint8_t)b : 0xFF;
        // 'A' (65) becomes 'a' (97); all else follows the identity table, so 0x80 and above give
        // 0xFF here too.
        lower[b] = b >= 'A' && b <= 'Z' ? (uint8_t)(b + 32) : identity[b];
    }
    ascii_lower_table = lower;
    ascii_identity_table = identity;
}

void utf8_free_tables()
{
    if (ascii_lower_table) mem_free(ascii_lower_table);
    if (ascii_identity_table) mem_free(ascii_identity_table);
    // Cleared so that a second call frees nothing twice.
    ascii_lower_table = nullptr;
    ascii_identity_table = nullptr;
}

// The pattern must already be folded, because growth is counted on the folded characters. Two
// times U+2C65 is 6 bytes with slack 2, which admits the 4-byte text of two U+023A.
int32_t utf8_fold_slack(const char *pattern, int32_t len)
{
    const uint8_t *p = (const uint8_t *)pattern, *end = p + len;
    int32_t slack = 0;
    while (p < end) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        int32_t cp;
        p += utf8_decode_counted(p, end, &cp);
        slack += utf8_fold_growth(cp);
    }
    return slack;
}

int32_t utf8_char_length(const char *text)
{
    int32_t cp;
    // The terminating NUL counts as 1, so a caller stepping through a text must test for its end
    // first.
    return *text ? utf8_decode((const uint8_t *)text, &cp) : 1;
}

// The copies below are written once for the three folding flavours.
namespace {

// Bytes below 0x80 fold to one byte in each flavour, so only decoded characters can change the
// length: 'a' and U+023A are 3 bytes, but 4 after fold_nocase.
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

// The output must not overlap the text, since a character that grows would overwrite bytes not yet
// read. A NUL inside the counted text is copied like any other byte.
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

// A sequence cut short by the NUL counts its bytes one by one, so the walk cannot step over the
// end of the text.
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

// Letter case is kept: fold_nodiacritics takes its bytes from ascii_identity_table.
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
    // left is the number of bytes still unread, counted from the start of the text; it reaches
    // exactly 0 because the decoder never takes more than left.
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
        // utf8_encode writes forwards, so the cursor first moves back by the whole encoded length;
        // the characters keep their order although they are visited last to first.
        o -= utf8_encoded_length(cp);
        utf8_encode(o, cp);
    }
    return (char *)o;
}

// The edges are judged by the pattern's bytes: "cat" in "concat" fails because 'n' precedes it,
// while "-x" in "a-x" passes because '-' is no word byte.
int utf8_is_whole_word_match(const char *text_start, const char *text_end, const char *match_start,
                             int32_t match_len, const char *pattern, int32_t pattern_len)
{
    // Must come first: the last-byte test below would otherwise read pattern[-1].
    if (pattern_len == 0) return 1;
    if (match_start != text_start && utf8_is_word_byte((uint8_t)pattern[0]) &&
        utf8_is_word_byte((uint8_t)match_start[-1]))
        return 0;
    // The end comes from match_len, not pattern_len, as folding can make them differ: U+023A
    // matches the 3-byte U+2C65 with 2 bytes.
    const char *match_end = match_start + match_len;
    if (utf8_is_word_byte((uint8_t)pattern[pattern_len - 1]) && match_end < text_end &&
        utf8_is_word_byte((uint8_t)*match_end))
        return 0;
    return 1;
}
