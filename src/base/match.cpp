#include "base/match.h"

#include <cstring>
#include <type_traits>

#include "base/fold.h"
#include "base/match_internal.h"
#include "base/mem.h"

namespace {

enum class end_rule { whole_text, prefix, to_word_end };

// A state moves at most 4 bytes ahead: 5 bit sets hold every pending text position.
constexpr int STATE_RING = 5;

// Bytes of the text character at t for '?' and '*': the length decoding gives, so that both walk
// the same characters.
inline int32_t _step(const uint8_t *t, const uint8_t *te)
{
    if (*t < 0xC0) return 1;
    int32_t cp;
    return utf8_decode_counted(t, te, &cp);
}

// One literal character (t < te, p < pe). The exact and ascii_nocase flavours compare one byte
// (the pattern byte against the byte-table value of the text byte); the decoding flavours compare
// the folded text character with the decoded pattern character. Advances both on a match.
template <class F>
inline bool _literal(const uint8_t *&t, const uint8_t *te, const uint8_t *&p, const uint8_t *pe)
{
    uint8_t tb = *t, pb = *p;
    if constexpr (!F::decodes) {
        if (F::byte(tb) != pb) return false;
        t++;
        p++;
        return true;
    } else {
        if (tb < 0x80 && pb < 0x80) {
            if (F::byte(tb) != pb) return false;
            t++;
            p++;
            return true;
        }
        int32_t tc, pc, tl, pl;
        if (tb < 0x80) {
            tc = F::byte(tb);
            tl = 1;
        } else {
            tl = utf8_decode_counted(t, te, &tc);
            tc = F::fold(tc);
        }
        pl = utf8_decode_counted(p, pe, &pc);
        if (tc != pc) return false;
        t += tl;
        p += pl;
        return true;
    }
}

template <end_rule End>
inline bool _end_ok(const uint8_t *t, const uint8_t *te, const uint8_t *p0, const uint8_t *pe)
{
    if constexpr (End == end_rule::whole_text)
        return t == te;
    else if constexpr (End == end_rule::prefix)
        return true;
    else
        return p0 == pe || !utf8_is_word_byte(pe[-1]) || t == te || !utf8_is_word_byte(*t);
}

// The scan for the literal after a star at p (p < pe), or false where the star must walk: a
// wildcard follows, or a byte flavour's candidates might lie inside a character of the text,
// where the star's steps never stop. The decoding flavours count every byte of 0x80 and more as
// a candidate, so the ASCII bytes a skip passes over each are a character of their own and the
// skip lands where the steps would.
template <class F> inline bool _star_scan(utf8_start_scan *scan, const uint8_t *p, const uint8_t *pe)
{
    if (*p == '*' || *p == '?') return false;
    const int32_t len = pe - p >= 2 && p[1] != '*' && p[1] != '?' ? 2 : 1;
    utf8_start_scan_init<F>(scan, p, len, F::decodes);
    if (F::decodes) return true;
    return !scan->high && !utf8_is_continuation_byte(scan->first[0]) &&
           !utf8_is_continuation_byte(scan->first[1]);
}

// The first candidate at or after t that leaves the literal (one byte, or two with pair) room in
// the text, or null.
inline const uint8_t *_star_skip(const utf8_start_scan *scan, const uint8_t *t, const uint8_t *te)
{
    const uint8_t *last = te - (scan->pair ? 2 : 1);
    return t <= last ? utf8_scan_starts(scan, t, last) : nullptr;
}

// The engine for the usual case: it remembers only the last star (where the pattern goes on after
// it and where in the text its current attempt started). On a mismatch, or when the end rule
// fails with the pattern used up, that star takes one more text character. An earlier star never
// needs to be revisited: a later start of it can only end its literal run at a later position of
// the same character chain, from which the last star reaches nothing new. That holds as long as
// every literal run ends on a character boundary of the text (_greedy_is_exact); the answers are
// then those of a full backtracking search at a cost of at most text_len x pattern_len steps.
// A star followed by a literal moves on to where the literal can begin (the first-byte scan)
// rather than one character at a time. LeadingStar reads the pattern as if a star stood before it.
// With a budget, each step and each byte a skip passes over spends one; -1 when it runs out.
template <class F, end_rule End, bool LeadingStar = false, bool Budget = false>
int _wildcard_greedy(const uint8_t *t, const uint8_t *te, const uint8_t *p0, const uint8_t *pe,
                     int64_t *budget = nullptr)
{
    const uint8_t *p = p0;
    const uint8_t *star_p = nullptr;
    const uint8_t *star_t = nullptr;
    utf8_start_scan scan;
    bool skip = false;
    if (LeadingStar) {
        if (p0 == pe) return 1;
        star_p = p0;
        skip = _star_scan<F>(&scan, star_p, pe);
        star_t = skip ? _star_skip(&scan, t, te) : t;
        if (!star_t) return 0;
        t = star_t;
    }
    for (;;) {
        if constexpr (Budget) {
            if (--*budget < 0) return -1;
        }
        if (p == pe) {
            if (_end_ok<End>(t, te, p0, pe)) return 1;
        } else {
            uint8_t c = *p;
            if (c == '*') {
                // A final star takes the rest of the text, whatever the end rule.
                if (p + 1 == pe) return 1;
                star_p = ++p;
                skip = _star_scan<F>(&scan, star_p, pe);
                star_t = skip ? _star_skip(&scan, t, te) : t;
                if (!star_t) return 0;
                if constexpr (Budget) *budget -= star_t - t;
                t = star_t;
                continue;
            }
            if (t < te) {
                if (c == '?') {
                    t += _step(t, te);
                    p++;
                    continue;
                }
                if (_literal<F>(t, te, p, pe)) continue;
            }
        }
        if (!star_p || star_t == te) return 0;
        star_t += _step(star_t, te);
        if (skip) {
            const uint8_t *from = star_t;
            if (!(star_t = _star_skip(&scan, star_t, te))) return 0;
            if constexpr (Budget) *budget -= star_t - from;
        }
        t = star_t;
        p = star_p;
    }
}

// 1 when a byte of the text is 0x80 or more: eight bytes at a time.
inline bool _has_high_byte(const uint8_t *t, const uint8_t *te)
{
    for (; te - t >= 8; t += 8) {
        uint64_t v;
        memcpy(&v, t, sizeof(v));
        if (v & 0x8080808080808080ull) return true;
    }
    for (; t < te; t++)
        if (*t >= 0x80) return true;
    return false;
}

// The decoding flavours move through the text only by whole characters, so every position they
// reach lies on one character chain and the greedy engine is exact. The byte flavours advance one
// byte per literal: a literal run that ends inside a text character (a pattern holding a lead
// byte without its continuation bytes before a wildcard; for ascii_nocase any 0xFF byte, which
// matches every non-ASCII byte) leaves the chain, and those patterns take the exact engine below.
template <class F> bool _greedy_is_exact(const uint8_t *p, const uint8_t *pe)
{
    if constexpr (F::decodes) {
        return true;
    } else if constexpr (std::is_same_v<F, fold_ascii_nocase>) {
        return memchr(p, 0xFF, (size_t)(pe - p)) == nullptr;
    } else {
        while (p < pe) {
            uint8_t b = *p;
            if (b == '*' || b == '?') {
                p++;
                continue;
            }
            int32_t n = 1;
            if ((b & 0xE0) == 0xC0)
                n = 2;
            else if ((b & 0xF0) == 0xE0)
                n = 3;
            else if ((b & 0xF8) == 0xF0)
                n = 4;
            if (pe - p < n) return false;
            for (int32_t i = 1; i < n; i++)
                if (p[i] == '*' || p[i] == '?') return false;
            p += n;
        }
        return true;
    }
}

// Where a search may begin: at the text's first byte only, at every character, or where a word
// may begin (a character after a non-word byte when the pattern starts with a word byte). The
// characters are those the '?' walk counts (_step; a stray byte is one): a match that began inside
// a character would let '?' take its bytes one at a time, and an invalid pattern byte match a
// piece of it.
enum class starts { first, every_char, word };

// The exact engine: the same search as a set of (text position, pattern position) states, visited
// once each in text order, in a ring of bit sets over the pattern positions. Starting states are
// added as the walk reaches their positions, so one walk answers for every start at a cost of at
// most text_len x pattern_len steps, where trying the starts one by one would multiply that by
// text_len again.
template <class F, end_rule End, starts Starts>
int _wildcard_run_states(const uint8_t *t0, const uint8_t *te, const uint8_t *p0, const uint8_t *pe,
                         uint64_t *sets, int32_t words);

template <class F, end_rule End, starts Starts = starts::first>
int _wildcard_states(const uint8_t *t0, const uint8_t *te, const uint8_t *p0, const uint8_t *pe)
{
    const int32_t words = (int32_t)((pe - p0) + 1 + 63) / 64;
    // Patterns up to 64 KB keep their sets on the stack; a longer one (no search box produces it)
    // pays for one heap block rather than risk the stack.
    constexpr int32_t stack_words = 1024;
    const size_t bytes = sizeof(uint64_t) * STATE_RING * (size_t)words;
    uint64_t *heap = words > stack_words ? (uint64_t *)mem_alloc(bytes) : nullptr;
    uint64_t *sets = heap ? heap : (uint64_t *)__builtin_alloca(bytes);
    memset(sets, 0, bytes);
    int result = _wildcard_run_states<F, End, Starts>(t0, te, p0, pe, sets, words);
    if (heap) mem_free(heap);
    return result;
}

template <class F, end_rule End, starts Starts>
int _wildcard_run_states(const uint8_t *t0, const uint8_t *te, const uint8_t *p0, const uint8_t *pe,
                         uint64_t *sets, int32_t words)
{
    const int32_t m = (int32_t)(pe - p0);
    const intptr_t n = te - t0;
    constexpr int ring = STATE_RING;
    const bool word_pattern = m > 0 && utf8_is_word_byte(p0[0]);
    // The next character start.
    intptr_t next_char = 0;
    sets[0] = 1;
    auto add = [&](intptr_t t, int32_t j) { sets[(t % ring) * words + j / 64] |= 1ull << (j % 64); };
    for (intptr_t t = 0; t <= n; t++) {
        uint64_t *cur = sets + (t % ring) * words;
        const uint8_t *tp = t0 + t;
        if constexpr (Starts != starts::first) {
            if (t < n && t == next_char) {
                next_char += _step(tp, te);
                if (Starts == starts::every_char || (t > 0 && (!word_pattern || !utf8_is_word_byte(tp[-1]))))
                    cur[0] |= 1;
            }
        }
        bool any = false;
        for (int32_t w = 0; w < words; w++) {
            uint64_t bits = cur[w];
            while (bits) {
                any = true;
                int32_t j = w * 64 + __builtin_ctzll(bits);
                bits &= bits - 1;
                if (j == m) {
                    if (_end_ok<End>(tp, te, p0, pe)) return 1;
                    continue;
                }
                uint8_t c = p0[j];
                if (c == '*') {
                    if (j + 1 == m) return 1;
                    // The star matches nothing (same text position, next pattern byte) ...
                    cur[(j + 1) / 64] |= 1ull << ((j + 1) % 64);
                    if ((j + 1) / 64 == w) bits |= 1ull << ((j + 1) % 64);
                    // ... or one more character.
                    if (tp < te) add(t + _step(tp, te), j);
                } else if (tp < te) {
                    if (c == '?') {
                        add(t + _step(tp, te), j + 1);
                    } else if constexpr (F::decodes) {
                        const uint8_t *tt = tp, *pp = p0 + j;
                        if (_literal<F>(tt, te, pp, pe)) add(tt - t0, (int32_t)(pp - p0));
                    } else if (F::byte(*tp) == c) {
                        add(t + 1, j + 1);
                    }
                }
            }
        }
        if (any) {
            memset(cur, 0, sizeof(uint64_t) * words);
            continue;
        }
        // Nothing here: stop when nothing is pending ahead and no later start can be added.
        if (Starts != starts::first) continue;
        bool pending = false;
        for (int32_t i = 0; i < ring * words && !pending; i++) pending = sets[i] != 0;
        if (!pending) return 0;
    }
    return 0;
}

template <class F, end_rule End>
inline int _wildcard(const uint8_t *t, const uint8_t *te, const uint8_t *p, const uint8_t *pe, bool greedy)
{
    if (F::decodes || greedy) return _wildcard_greedy<F, End>(t, te, p, pe);
    return _wildcard_states<F, End>(t, te, p, pe);
}

template <class F, end_rule End>
int _wildcard_family(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    const uint8_t *t = (const uint8_t *)text, *p = (const uint8_t *)pattern;
    return _wildcard<F, End>(t, t + text_len, p, p + pattern_len, _greedy_is_exact<F>(p, p + pattern_len));
}

// Whole word: the to-word-end engine from every place where a word can start. A pattern that
// starts with a word byte is only tried after a non-word byte; one that starts with anything else
// everywhere. Most starts fail at the pattern's first literal, so the greedy engine tries them one
// by one as long as all tries together cost no more than one walk of the state engine, which
// carries all starts at once; a name and pattern that would cost more (name x name x pattern
// steps) finish in that walk.
template <class F>
int _wildcard_whole_word(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (pattern_len == 0) return 1;
    const uint8_t *t0 = (const uint8_t *)text, *te = t0 + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    if (F::decodes || _greedy_is_exact<F>(p, pe)) {
        int64_t budget = ((int64_t)text_len + 1) * ((int64_t)pattern_len + 1);
        const bool word_pattern = utf8_is_word_byte(p[0]);
        // Starts where the pattern's first literal cannot begin are passed over as a star's are.
        utf8_start_scan scan;
        const bool skip = _star_scan<F>(&scan, p, pe);
        const uint8_t *t = t0;
        bool word_start = true;
        for (;;) {
            if (word_start) {
                const int r = _wildcard_greedy<F, end_rule::to_word_end, false, true>(t, te, p, pe, &budget);
                if (r > 0) return 1;
                if (r < 0) break;
            }
            if (t >= te) return 0;
            t += _step(t, te);
            if (t >= te) return 0;
            if (skip) {
                const uint8_t *from = t;
                if (!(t = _star_skip(&scan, t, te))) return 0;
                budget -= t - from;
            }
            word_start = !word_pattern || !utf8_is_word_byte(t[-1]);
        }
    }
    return _wildcard_states<F, end_rule::to_word_end, starts::word>(t0, te, p, pe);
}

// Anywhere: the prefix engine from every character of the text. A leading star in front of the
// pattern takes whole characters, so it reaches each start, and the greedy engine answers in one
// walk wherever it is exact: for every pattern over a text of ASCII bytes (no literal run can end
// inside a character) and wherever _greedy_is_exact says so. Otherwise the state engine adds a
// start at every character.
template <class F>
int _wildcard_anywhere(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (text_len == 0) return 0;
    const uint8_t *t0 = (const uint8_t *)text, *te = t0 + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    if (!_has_high_byte(t0, te) || _greedy_is_exact<F>(p, pe))
        return _wildcard_greedy<F, end_rule::prefix, true>(t0, te, p, pe);
    return _wildcard_states<F, end_rule::prefix, starts::every_char>(t0, te, p, pe);
}

template <class F>
int32_t _starts_with(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (pattern_len == 0) return 0;
    const uint8_t *t0 = (const uint8_t *)text, *t = t0, *te = t0 + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    while (p < pe) {
        if (t >= te) return 0;
        if (!_literal<F>(t, te, p, pe)) return 0;
    }
    return (int32_t)(t - t0);
}

// The text may be shorter than the pattern by its slack (utf8_fold_slack).
template <class F, bool RawBytes>
int32_t _ends_with(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                   int32_t slack)
{
    if (text_len < pattern_len - slack || pattern_len == 0) return 0;
    const uint8_t *t0 = (const uint8_t *)text;
    const uint8_t *p0 = (const uint8_t *)pattern;
    intptr_t tleft = text_len, pleft = pattern_len;
    while (pleft > 0) {
        if (tleft == 0) return 0;
        uint8_t tb = t0[tleft - 1], pb = p0[pleft - 1];
        // Only ASCII takes the byte road: the tables send every other byte to 0xFF, which an
        // invalid pattern byte may equal, and a raw byte may be a piece of another character.
        if (pb < 0x80 && pb == (RawBytes ? tb : F::byte(tb))) {
            tleft--;
            pleft--;
            continue;
        }
        if (tb < 0x80) return 0;
        int32_t tc, pc;
        int32_t tl = utf8_decode_backwards(t0 + tleft - 1, tleft, &tc);
        int32_t pl = utf8_decode_backwards(p0 + pleft - 1, pleft, &pc);
        if (F::fold(tc) != pc) return 0;
        tleft -= tl;
        pleft -= pl;
    }
    return (int32_t)(text_len - tleft);
}

}  // namespace

int32_t utf8_starts_with(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (pattern_len == 0 || text_len < pattern_len) return 0;
    if (memcmp(text, pattern, (size_t)pattern_len) != 0) return 0;
    const uint8_t *t = (const uint8_t *)text;
    return utf8_is_inside_char(t, t + text_len, t + pattern_len) ? 0 : pattern_len;
}

int32_t utf8_starts_with_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len)
{
    if (pattern_len == 0 || text_len < pattern_len) return 0;
    for (int32_t i = 0; i < pattern_len; i++)
        if (ascii_lower_table[(uint8_t)text[i]] != (uint8_t)pattern[i]) return 0;
    return pattern_len;
}

int32_t utf8_starts_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _starts_with<fold_nocase>(text, text_len, pattern, pattern_len);
}

int32_t utf8_starts_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                             int32_t pattern_len)
{
    return _starts_with<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len);
}

int32_t utf8_starts_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len)
{
    return _starts_with<fold_nodiacritics>(text, text_len, pattern, pattern_len);
}

const utf8_starts_with_func utf8_starts_with_by_options[4] = {
    utf8_starts_with_nocase_nodiacritics,
    utf8_starts_with_nodiacritics,
    utf8_starts_with_nocase,
    utf8_starts_with,
};

int32_t utf8_ends_with_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len)
{
    if (pattern_len == 0 || text_len < pattern_len) return 0;
    const char *t = text + text_len - pattern_len;
    for (int32_t i = 0; i < pattern_len; i++)
        if (ascii_lower_table[(uint8_t)t[i]] != (uint8_t)pattern[i]) return 0;
    return pattern_len;
}

int32_t utf8_ends_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                              int32_t slack)
{
    return _ends_with<fold_nocase, false>(text, text_len, pattern, pattern_len, slack);
}

int32_t utf8_ends_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _ends_with<fold_nocase, false>(text, text_len, pattern, pattern_len,
                                          utf8_fold_slack(pattern, pattern_len));
}

int32_t utf8_ends_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                           int32_t pattern_len, int32_t slack)
{
    return _ends_with<fold_nocase_nodiacritics, false>(text, text_len, pattern, pattern_len, slack);
}

int32_t utf8_ends_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                           int32_t pattern_len)
{
    return _ends_with<fold_nocase_nodiacritics, false>(text, text_len, pattern, pattern_len,
                                                       utf8_fold_slack(pattern, pattern_len));
}

int32_t utf8_ends_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len, int32_t slack)
{
    return _ends_with<fold_nodiacritics, true>(text, text_len, pattern, pattern_len, slack);
}

int32_t utf8_ends_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len)
{
    return _ends_with<fold_nodiacritics, true>(text, text_len, pattern, pattern_len,
                                               utf8_fold_slack(pattern, pattern_len));
}

int utf8_contains(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (pattern_len == 0) return 1;
    if (text_len < pattern_len) return 0;
    const uint8_t *t0 = (const uint8_t *)text, *te = t0 + text_len;
    const uint8_t *last = te - pattern_len;
    utf8_start_scan scan;
    utf8_start_scan_init<fold_exact>(&scan, (const uint8_t *)pattern, pattern_len, false);
    for (const uint8_t *m = t0; m <= last; m++) {
        m = utf8_scan_starts(&scan, m, last);
        if (!m) return 0;
        if (memcmp(m + 1, pattern + 1, (size_t)pattern_len - 1) != 0) continue;
        // Equal bytes of a pattern that is not UTF-8 may cut a character of the text.
        if (!utf8_is_inside_char(t0, te, m) && !utf8_is_inside_char(t0, te, m + pattern_len)) return 1;
    }
    return 0;
}

#define WILDCARD_FAMILIES(suffix, F)                                                                         \
    int utf8_wildcard_match##suffix(const char *text, int32_t text_len, const char *pattern,                 \
                                    int32_t pattern_len)                                                     \
    {                                                                                                        \
        return _wildcard_family<F, end_rule::whole_text>(text, text_len, pattern, pattern_len);              \
    }                                                                                                        \
    int _utf8_wildcard_match_to_word_end##suffix(const char *text, int32_t text_len, const char *pattern,    \
                                                 int32_t pattern_len)                                        \
    {                                                                                                        \
        return _wildcard_family<F, end_rule::to_word_end>(text, text_len, pattern, pattern_len);             \
    }                                                                                                        \
    int _utf8_wildcard_match_prefix##suffix(const char *text, int32_t text_len, const char *pattern,         \
                                            int32_t pattern_len)                                             \
    {                                                                                                        \
        return _wildcard_family<F, end_rule::prefix>(text, text_len, pattern, pattern_len);                  \
    }                                                                                                        \
    int utf8_wildcard_match_whole_word##suffix(const char *text, int32_t text_len, const char *pattern,      \
                                               int32_t pattern_len)                                          \
    {                                                                                                        \
        return _wildcard_whole_word<F>(text, text_len, pattern, pattern_len);                                \
    }                                                                                                        \
    int utf8_wildcard_match_anywhere##suffix(const char *text, int32_t text_len, const char *pattern,        \
                                             int32_t pattern_len)                                            \
    {                                                                                                        \
        return _wildcard_anywhere<F>(text, text_len, pattern, pattern_len);                                  \
    }

WILDCARD_FAMILIES(, fold_exact)
WILDCARD_FAMILIES(_ascii_nocase, fold_ascii_nocase)
WILDCARD_FAMILIES(_nocase, fold_nocase)
WILDCARD_FAMILIES(_nocase_nodiacritics, fold_nocase_nodiacritics)
WILDCARD_FAMILIES(_nodiacritics, fold_nodiacritics)
