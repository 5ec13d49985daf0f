/*
 * Orders UTF-8 texts and tests them for contained, leading and trailing patterns, with case or
 * diacritics folded away as the flavour asks. The work is done by a few templates over a flavour
 * F, whose byte() folds an ASCII byte and whose fold() folds a decoded code point; most public
 * functions only pick the flavour. Two cursors walk the two sides character by character, ASCII
 * going through a table and everything else being decoded. Where a pattern was folded beforehand,
 * only the text is folded, so a pattern folded in another flavour gives wrong answers. The yes/no
 * tests first turn away texts that are too short, and nothing is kept between calls.
 */
#include "base/compare.h"

#include <cstring>

#include "base/fold.h"

namespace {

// One folded character of a counted side: a byte below 0x80 through the flavour's byte table,
// anything else decoded within the side and looked up.
template <class F> inline int32_t _fold_char(const uint8_t *p, const uint8_t *end, int32_t *len)
{
    // Reads a byte before looking at end, so callers must pass p < end.
    uint8_t b = *p;
    if (b < 0x80) {
        *len = 1;
        return F::byte(b);
    }
    // Decoding is bounded by end, so a character cut off at the end of a counted text does not
    // draw in bytes that follow it.
    int32_t cp;
    *len = utf8_decode_counted(p, end, &cp);
    return F::fold(cp);
}

// Gets the order from the first pair of characters whose folds differ, or else from what is left
// over. Zero means equal after folding, not identical: texts that differ only in what F folds away
// compare equal, and an ordering that must tell them apart needs a further compare.
template <class F> int32_t _compare_counted(const char *a, int32_t a_len, const char *b, int32_t b_len)
{
    // Two empty texts give 0 here; an empty text sorts before any other.
    if (a_len == 0) return -b_len;
    const uint8_t *pa = (const uint8_t *)a, *ea = pa + a_len;
    const uint8_t *pb = (const uint8_t *)b, *eb = pb + b_len;
    while (pa < ea && pb < eb) {
        // Equal ASCII bytes fold alike: names that share a prefix skip the tables.
        if (*pa == *pb && *pa < 0x80) {
            pa++;
            pb++;
            continue;
        }
        // The two lengths are kept apart because characters that fold alike may take different
        // numbers of bytes.
        int32_t la, lb;
        int32_t ca = _fold_char<F>(pa, ea, &la);
        int32_t cb = _fold_char<F>(pb, eb, &lb);
        if (ca != cb) return ca - cb;
        pa += la;
        pb += lb;
    }
    // At least one side is used up here, so the difference is the other side's remaining bytes,
    // signed: "abc" against "ab" gives 1 - 0 = 1, and "ab" against "abc" gives -1.
    return (int32_t)((ea - pa) - (eb - pb));
}

// Text folded, pattern only decoded; text minus pattern.
template <class F>
int32_t _compare_to_folded(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (text_len == 0) return -pattern_len;
    if (pattern_len == 0) return text_len;
    const uint8_t *t = (const uint8_t *)text, *te = t + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    while (t < te && p < pe) {
        int32_t tl, pl, pc;
        int32_t tc = _fold_char<F>(t, te, &tl);
        pl = utf8_decode_counted(p, pe, &pc);
        // Folding the pattern again would be wasted work, so its code point is compared as it
        // stands. The difference of two code points fits easily in 32 bits.
        if (tc != pc) return tc - pc;
        t += tl;
        p += pl;
    }
    return (int32_t)((te - t) - (pe - p));
}

// Each byte-count bound below allows the pattern's slack (utf8_fold_slack): a text character may
// be one byte shorter than the folded pattern character it matches. Only a pattern with slack
// (Slack) counts what is left of it as it matches; every other pattern keeps the plain loop.
template <class F, bool Slack>
int _contains_loop(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                   int32_t slack)
{
    // With the constant 0 in place, the bounds below reduce to plain byte counts.
    if constexpr (!Slack) slack = 0;
    if (text_len < pattern_len - slack) return 0;
    // An empty pattern is found in every text, the empty one included. The test must come before
    // the scan is set up, which needs a first pattern byte.
    if (pattern_len == 0) return 1;
    const uint8_t *tstart = (const uint8_t *)text, *te = tstart + text_len;
    const uint8_t *pstart = (const uint8_t *)pattern, *pe = pstart + pattern_len;
    // The last place where enough text is left for a match. A text of 10 bytes and a pattern of 4
    // with slack 1 need at least 3 bytes, so offset 7 is the last start.
    const uint8_t *last_start = te - (pattern_len - slack);
    // A start can only match where the first bytes agree or a multi-byte character begins to be
    // decoded; skipping the rest is the hot loop of every search.
    utf8_start_scan scan;
    utf8_start_scan_init<F>(&scan, pstart, pattern_len, true);
    // After a failed start the search resumes one byte further, not one character, so a start can
    // fall inside a character; the test on a full match deals with that.
    for (const uint8_t *s = tstart; s <= last_start; s++) {
        // Jumps to the next start worth trying, at or after s; null means that none is left up to
        // last_start.
        s = utf8_scan_starts(&scan, s, last_start);
        if (!s) return 0;
        const uint8_t *t = s;
        const uint8_t *p = pstart;
        // The slack of the pattern still to match (a constant 0 without slack).
        int32_t rest = Slack ? slack : 0;
        // Each start is compared afresh from the beginning of the pattern. The end of the pattern
        // is tested first, before either side is read.
        for (;;) {
            if (p == pe) {
                // A pattern that begins with a stray continuation byte may find it inside a
                // character of the text.
                if (!utf8_is_inside_char(tstart, te, s)) return 1;
                break;
            }
            // Without slack, *t needs no bounds check: the text left is at least as long as the
            // pattern left. That holds at every start up to last_start, the byte road shortens
            // both by one, and the check after a decoded pair proves it again.
            uint8_t tb = *t, pb = *p;
            // Only ASCII takes the byte road: the tables send every other byte to 0xFF, which an
            // invalid pattern byte may equal.
            if (pb < 0x80 && pb == F::byte(tb)) {
                t++;
                p++;
                continue;
            }
            // An ASCII text byte has only its table value to match with, and that has just failed.
            // Text bytes from 0x80 up go on, since a longer character may still fold to the
            // pattern's character, even to an ASCII one.
            if (tb < 0x80) break;
            int32_t tc, pc;
            int32_t tl = utf8_decode_counted(t, te, &tc);
            int32_t pl = utf8_decode_counted(p, pe, &pc);
            if (F::fold(tc) != pc) break;
            t += tl;
            p += pl;
            // This pattern character has been matched, so the allowance it brought no longer
            // counts for the rest of the pattern.
            if constexpr (Slack) rest -= utf8_fold_growth(pc);
            // The text left cannot hold the pattern left: no later start can either.
            if (te - t < pe - p - rest) return 0;
        }
    }
    return 0;
}

// Chooses the loop once per call, so that patterns without slack, whose loop has no allowance to
// track, do not pay for it.
template <class F>
int _contains(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len, int32_t slack)
{
    if (slack) return _contains_loop<F, true>(text, text_len, pattern, pattern_len, slack);
    return _contains_loop<F, false>(text, text_len, pattern, pattern_len, slack);
}

// Matches from the front, both cursors moving by whole characters, and succeeds when the pattern
// is used up, whatever text follows. An empty pattern matches.
template <class F>
int _match_prefix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len, int32_t slack)
{
    // The slack serves only this early rejection: a pattern of 6 bytes with slack 2 turns away
    // texts below 4 bytes. The loop finds the real end by itself.
    if (text_len < pattern_len - slack) return 0;
    const uint8_t *t = (const uint8_t *)text, *te = t + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    while (p < pe) {
        // The length check above does not make this one needless: a text character may take more
        // bytes than the pattern character it matches, and slack lets in texts shorter than the
        // pattern.
        if (t >= te) return 0;
        uint8_t tb = *t, pb = *p;
        if (pb < 0x80 && pb == F::byte(tb)) {
            t++;
            p++;
            continue;
        }
        if (tb < 0x80) return 0;
        int32_t tc, pc;
        int32_t tl = utf8_decode_counted(t, te, &tc);
        int32_t pl = utf8_decode_counted(p, pe, &pc);
        if (F::fold(tc) != pc) return 0;
        t += tl;
        p += pl;
    }
    return 1;
}

// Matches from the last character backwards, because the matching tail of the text may differ in
// bytes from the pattern, so its start cannot be found by subtraction. The cursors are the byte
// counts still left in front: for "Report.TXT" and ".txt" without case, tleft goes from 10 to 6
// while pleft goes from 4 to 0.
template <class F>
int _match_suffix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len, int32_t slack)
{
    if (text_len < pattern_len - slack) return 0;
    const uint8_t *t0 = (const uint8_t *)text;
    const uint8_t *p0 = (const uint8_t *)pattern;
    intptr_t tleft = text_len, pleft = pattern_len;
    while (pleft > 0) {
        if (tleft == 0) return 0;
        uint8_t tb = t0[tleft - 1], pb = p0[pleft - 1];
        // A byte below 0x80 is a whole character in UTF-8 and not the tail of a longer one, so it
        // can be matched from behind without decoding.
        if (pb < 0x80 && pb == F::byte(tb)) {
            tleft--;
            pleft--;
            continue;
        }
        if (tb < 0x80) return 0;
        int32_t tc, pc;
        // The decoder gets the character's last byte and the number of bytes up to the text's
        // start, which limits how far back it may read.
        int32_t tl = utf8_decode_backwards(t0 + tleft - 1, tleft, &tc);
        int32_t pl = utf8_decode_backwards(p0 + pleft - 1, pleft, &pc);
        if (F::fold(tc) != pc) return 0;
        tleft -= tl;
        pleft -= pl;
    }
    return 1;
}

// Folds both sides, so the prefix may come as typed. There is no early rejection by length, as the
// prefix may take more bytes than the text it matches; running out of text is noticed in the loop
// instead. An empty prefix gives 1.
template <class F> int _is_prefix(const char *prefix, int32_t prefix_len, const char *text, int32_t text_len)
{
    const uint8_t *p = (const uint8_t *)prefix, *pe = p + prefix_len;
    const uint8_t *t = (const uint8_t *)text, *te = t + text_len;
    while (p < pe) {
        if (t >= te) return 0;
        int32_t pl, tl;
        int32_t pc = _fold_char<F>(p, pe, &pl);
        int32_t tc = _fold_char<F>(t, te, &tl);
        if (pc != tc) return 0;
        p += pl;
        t += tl;
    }
    return 1;
}

}  // namespace

int32_t utf8_compare_nocase_nodiacritics_counted(const char *a, int32_t a_len, const char *b, int32_t b_len)
{
    return _compare_counted<fold_nocase_nodiacritics>(a, a_len, b, b_len);
}

int32_t utf8_compare_nocase_counted(const char *a, int32_t a_len, const char *b, int32_t b_len)
{
    return _compare_counted<fold_nocase>(a, a_len, b, b_len);
}

// Compares raw bytes without decoding. For valid UTF-8 this is also code point order, and 0 means
// that the texts are identical.
int32_t utf8_compare_counted(const char *a, int32_t a_len, const char *b, int32_t b_len)
{
    int32_t n = a_len < b_len ? a_len : b_len;
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    for (int32_t i = 0; i < n; i++)
        if (pa[i] != pb[i]) return pa[i] - pb[i];
    // The shared part is equal, so the shorter text sorts first: "ab" against "abc" gives 2 - 3 =
    // -1.
    return a_len - b_len;
}

int32_t utf8_compare_nocase(const char *a, const char *b)
{
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    for (;;) {
        // The zeros stand for a side at its terminator: code point 0 and no bytes to advance.
        int32_t ca = 0, cb = 0, la = 0, lb = 0;
        if (*pa) {
            if (*pa < 0x80) {
                ca = ascii_lower_table[*pa];
                la = 1;
            } else {
                la = utf8_decode(pa, &ca);
                ca = unicode_lower(ca);
            }
        }
        if (*pb) {
            if (*pb < 0x80) {
                cb = ascii_lower_table[*pb];
                lb = 1;
            } else {
                lb = utf8_decode(pb, &cb);
                cb = unicode_lower(cb);
            }
        }
        if (ca != cb) return ca - cb;
        // A malformed byte reads as code point 0 like the terminator; the terminated side waits
        // for the other to end.
        if (la == 0 && lb == 0) return 0;
        // A side that has ended has length 0 and stays on its terminator, so neither pointer runs
        // past its text.
        pa += la;
        pb += lb;
    }
}

int32_t utf8_compare_counted_backwards(const char *a_last, int32_t a_len, const char *b_last, int32_t b_len)
{
    // The pointers are at the last bytes; index from each text's start.
    const uint8_t *a0 = (const uint8_t *)a_last - (a_len - 1);
    // For an empty text this start lies one past the given pointer, but nothing is read through it
    // because the loop does not run.
    const uint8_t *b0 = (const uint8_t *)b_last - (b_len - 1);
    intptr_t aleft = a_len, bleft = b_len;
    while (aleft > 0 && bleft > 0) {
        int32_t ca, cb;
        int32_t la = utf8_decode_backwards(a0 + aleft - 1, aleft, &ca);
        int32_t lb = utf8_decode_backwards(b0 + bleft - 1, bleft, &cb);
        if (ca != cb) return ca - cb;
        aleft -= la;
        bleft -= lb;
    }
    // One text is a tail of the other, and the shorter sorts first: "xab" against "ab" leaves 1 -
    // 0 = 1.
    return (int32_t)(aleft - bleft);
}

int32_t utf8_compare_ascii_nocase_to_folded(const char *text, const char *keyword)
{
    const uint8_t *t = (const uint8_t *)text, *k = (const uint8_t *)keyword;
    for (;; t++, k++) {
        int32_t tc = ascii_lower_table[*t];
        // Testing the difference before the end keeps both pointers within their texts: if only
        // one has ended, its 0 differs from the other's byte. "IN" against "ini" stops at 0 - 'i'
        // = -105.
        if (tc != *k) return tc - *k;
        if (*k == 0) return 0;
    }
}

int utf8_ptr_compare(const void *a, const void *b)
{
    const uint8_t *pa = (const uint8_t *)a, *pb = (const uint8_t *)b;
    // Testing *pa alone for the end is enough, since a terminator in b differs from any other byte
    // in a and stops the loop too.
    while (*pa && *pa == *pb) {
        pa++;
        pb++;
    }
    return *pa - *pb;
}

int32_t utf8_compare_nocase_nodiacritics_to_folded(const char *text, int32_t text_len, const char *pattern,
                                                   int32_t pattern_len)
{
    return _compare_to_folded<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len);
}

int32_t utf8_compare_nodiacritics_to_folded(const char *text, int32_t text_len, const char *pattern,
                                            int32_t pattern_len)
{
    return _compare_to_folded<fold_nodiacritics>(text, text_len, pattern, pattern_len);
}

int32_t utf8_compare_nocase_to_folded(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len)
{
    // An empty pattern thus gives 0, the same as an equal text, however long the text is.
    if (text_len == 0 || pattern_len == 0) return pattern_len;
    const uint8_t *t = (const uint8_t *)text, *te = t + text_len;
    const uint8_t *p = (const uint8_t *)pattern, *pe = p + pattern_len;
    while (t < te) {
        // The pattern is a proper prefix of the text, so it sorts first.
        if (p >= pe) return -(int32_t)(te - t);
        uint8_t tb = *t, pb = *p;
        uint8_t tl = ascii_lower_table[tb];
        if (pb < 0x80 && pb == tl) {
            t++;
            p++;
            continue;
        }
        // Bytes are enough for the sign here: a pattern byte from 0x80 up begins a character that
        // sorts after all ASCII. Text "B" against pattern "a" gives 97 - 98 = -1, the pattern
        // first.
        if (tb < 0x80) return pb - tl;
        int32_t tc, pc;
        t += utf8_decode_counted(t, te, &tc);
        tc = unicode_lower(tc);
        p += utf8_decode_counted(p, pe, &pc);
        if (pc != tc) return pc - tc;
    }
    // The text is used up: 0 when the pattern is too, otherwise positive, as the longer pattern
    // sorts after the text.
    return (int32_t)(pe - p);
}

int utf8_contains_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                         int32_t slack)
{
    return _contains<fold_nocase>(text, text_len, pattern, pattern_len, slack);
}

int utf8_contains_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _contains<fold_nocase>(text, text_len, pattern, pattern_len,
                                  utf8_fold_slack(pattern, pattern_len));
}

int utf8_contains_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len, int32_t slack)
{
    return _contains<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_contains_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len)
{
    return _contains<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len,
                                               utf8_fold_slack(pattern, pattern_len));
}

int utf8_contains_nodiacritics(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                               int32_t slack)
{
    return _contains<fold_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_contains_nodiacritics(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _contains<fold_nodiacritics>(text, text_len, pattern, pattern_len,
                                        utf8_fold_slack(pattern, pattern_len));
}

int utf8_contains_ascii_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    // No slack is needed, because this flavour matches byte for byte and a match is as long as the
    // pattern.
    return _contains<fold_ascii_nocase>(text, text_len, pattern, pattern_len, 0);
}

int utf8_match_prefix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    // Keeps memcmp within the text, and the position tested after it no further than the text's
    // end.
    if (text_len < pattern_len) return 0;
    const uint8_t *t = (const uint8_t *)text;
    // Equal bytes alone do not make a match: a pattern that ends in the lone lead byte C3 would
    // fit a text that goes on with C3 A9, and is refused because it stops inside that character.
    return memcmp(text, pattern, (size_t)pattern_len) == 0 &&
           !utf8_is_inside_char(t, t + text_len, t + pattern_len);
}

int utf8_match_prefix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                             int32_t slack)
{
    return _match_prefix<fold_nocase>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_prefix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _match_prefix<fold_nocase>(text, text_len, pattern, pattern_len,
                                      utf8_fold_slack(pattern, pattern_len));
}

int utf8_match_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len, int32_t slack)
{
    return _match_prefix<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len)
{
    return _match_prefix<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len,
                                                   utf8_fold_slack(pattern, pattern_len));
}

int utf8_match_prefix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len, int32_t slack)
{
    return _match_prefix<fold_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_prefix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len)
{
    return _match_prefix<fold_nodiacritics>(text, text_len, pattern, pattern_len,
                                            utf8_fold_slack(pattern, pattern_len));
}

int utf8_match_suffix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    if (text_len < pattern_len) return 0;
    const uint8_t *t = (const uint8_t *)text;
    // Here the start of the match is the critical place: the pattern A9 equals the last byte of C3
    // A9, but begins inside that character and is refused.
    return memcmp(text + text_len - pattern_len, pattern, (size_t)pattern_len) == 0 &&
           !utf8_is_inside_char(t, t + text_len, t + text_len - pattern_len);
}

int utf8_match_suffix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                             int32_t slack)
{
    return _match_suffix<fold_nocase>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_suffix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return _match_suffix<fold_nocase>(text, text_len, pattern, pattern_len,
                                      utf8_fold_slack(pattern, pattern_len));
}

int utf8_match_suffix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len, int32_t slack)
{
    return _match_suffix<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_suffix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len)
{
    return _match_suffix<fold_nocase_nodiacritics>(text, text_len, pattern, pattern_len,
                                                   utf8_fold_slack(pattern, pattern_len));
}

int utf8_match_suffix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len, int32_t slack)
{
    return _match_suffix<fold_nodiacritics>(text, text_len, pattern, pattern_len, slack);
}

int utf8_match_suffix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len)
{
    return _match_suffix<fold_nodiacritics>(text, text_len, pattern, pattern_len,
                                            utf8_fold_slack(pattern, pattern_len));
}

int utf8_is_prefix_nocase(const char *prefix, int32_t prefix_len, const char *text, int32_t text_len)
{
    return _is_prefix<fold_nocase>(prefix, prefix_len, text, text_len);
}

int utf8_is_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *prefix,
                                       int32_t prefix_len)
{
    // The template takes the prefix first, so the two pairs change places here.
    return _is_prefix<fold_nocase_nodiacritics>(prefix, prefix_len, text, text_len);
}
