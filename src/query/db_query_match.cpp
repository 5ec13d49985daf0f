// The query's match primitives and the text matcher builder.
#include "query/db_query_match.h"

#include <cstring>
#include <type_traits>

#include "base/compare.h"
#include "base/fold.h"
#include "base/match.h"
#include "base/mem.h"
#include "base/wildcard.h"
#include "query/db_query_parse.h"

namespace {

// One character of the text against one of the pattern, moving both on a match. ASCII bytes go
// through the flavour's byte table; a text byte of 0x80 or more is decoded and folded, unless the
// flavour never decodes (exact compares bytes, the ASCII twin sends such bytes to 0xFF).
template <class F>
inline bool _step(const uint8_t *&t, const uint8_t *te, const uint8_t *&p, const uint8_t *pe)
{
    uint8_t tb = *t;
    // The decoding flavours take only ASCII by the byte road: their tables send every other byte
    // to 0xFF, which an invalid pattern byte may equal.
    if (F::byte(tb) == *p && (!F::decodes || *p < 0x80)) {
        t++;
        p++;
        return true;
    }
    // An ASCII text byte has had its full comparison above. Only a byte of 0x80 or more can still
    // match after decoding.
    if (tb < 0x80 || !F::decodes) return false;
    int32_t tc, pc;
    int32_t tl = utf8_decode_counted(t, te, &tc);
    int32_t pl = utf8_decode_counted(p, pe, &pc);
    // Only the text side is folded, so the pattern must have been folded with the same flavour
    // beforehand.
    if (F::fold(tc) != pc) return false;
    // Each side moves by its own decoded length, as a character and its folded form may take
    // different numbers of bytes.
    t += tl;
    p += pl;
    return true;
}

template <class F>
int _contains_word(const char *text, int32_t length, const char *pattern, int32_t pattern_length)
{
    // An empty pattern matches every text. This must come before pe[-1] is read below.
    if (pattern_length == 0) return 1;
    // True for each flavour that never decodes, thus for the ASCII twin too. There one text byte
    // answers one pattern byte, so byte lengths can be compared directly.
    constexpr bool exact = !F::decodes;
    if (exact && length < pattern_length) return 0;
    const uint8_t *t0 = reinterpret_cast<const uint8_t *>(text), *te = t0 + length;
    const uint8_t *p0 = reinterpret_cast<const uint8_t *>(pattern), *pe = p0 + pattern_length;
    // A boundary is demanded only at an end of the pattern that is itself a word byte. A pattern
    // such as "-foo" may therefore follow a letter directly, but may not be followed by one.
    const bool first_word = utf8_is_word_byte(p0[0]);
    const bool last_word = utf8_is_word_byte(pe[-1]);
    // Starts where the first bytes cannot agree fail at once: the first-byte scan passes over them.
    // A decoding flavour's start needs a text byte for each of the two pattern bytes scanned.
    utf8_start_scan scan;
    utf8_start_scan_init<F>(&scan, p0, pattern_length, F::decodes);
    // The last start worth scanning. Without decoding the whole pattern must still fit; with
    // decoding only the one or two scanned bytes are certain to be needed, because folding can
    // change a character's length.
    const uint8_t *last = exact ? te - pattern_length : te - (scan.pair ? 2 : 1);
    const uint8_t *s = t0;
    for (;;) {
        if (exact ? te - s < pattern_length : s >= te) return 0;
        // The start may have moved past last by now, and then the scan must not run.
        s = s <= last ? utf8_scan_starts(&scan, s, last) : nullptr;
        if (!s) return 0;
        // The candidate begins in the middle of a word, so it is passed over. At the very start of
        // the text there is no byte before it to look at.
        if (first_word && s > t0 && utf8_is_word_byte(s[-1])) {
            s++;
            continue;
        }
        const uint8_t *t = s;
        const uint8_t *p = p0;
        bool matched = true;
        while (p < pe) {
            // The text ran out before the pattern: no later start can hold it either.
            if (t >= te) return 0;
            if (!_step<F>(t, te, p, pe)) {
                matched = false;
                break;
            }
        }
        // Equal bytes of a pattern that is not UTF-8 may begin or end inside a character.
        if (matched && (!last_word || t == te || !utf8_is_word_byte(*t)) && !utf8_is_inside_char(t0, te, s) &&
            !utf8_is_inside_char(t0, te, t))
            return 1;
        // With pattern "foo" and text "foobar foo", offset 0 fails because 'b' follows. The start
        // moves to 1 and the loop below skips on to 7, just after the space, where "foo" ends with
        // the text and matches.
        s++;
        // A pattern that begins with a word byte can only start a word.
        if (first_word) {
            while (s < te && utf8_is_word_byte(s[-1])) s++;
        }
    }
}

// The text's character before `end` against the entry's, read backwards (or forwards): folded
// code points, or folded bytes for the ASCII twin. Returns the order of the text's character
// against the entry's and moves both.
template <class F>
inline int32_t _char_back(const uint8_t *&t, const uint8_t *ts, const uint8_t *&e, const uint8_t *es)
{
    // The ASCII twin compares single bytes and never decodes. The entry's byte is used as it
    // stands, so entries must already be folded.
    if constexpr (std::is_same_v<F, fold_ascii_nocase>) {
        int32_t a = F::byte(t[-1]), b = e[-1];
        t--;
        e--;
        return a - b;
    } else {
        int32_t tc, ec;
        uint8_t tb = t[-1];
        int32_t tl = utf8_decode_backwards(t - 1, t - ts, &tc);
        // For an ASCII character the last byte is the whole character, and the byte table folds it
        // without a call to the general fold.
        if (tb < 0x80)
            tc = F::byte(tb);
        else
            tc = F::fold(tc);
        int32_t el = utf8_decode_backwards(e - 1, e - es, &ec);
        // The two lengths may differ, so each side steps back by its own.
        t -= tl;
        e -= el;
        return tc - ec;
    }
}

template <class F>
inline int32_t _char_forward(const uint8_t *&t, const uint8_t *te, const uint8_t *&e, const uint8_t *ee)
{
    // Mirrors _char_back from the front: same folding, same sign, but both pointers move towards
    // the end.
    if constexpr (std::is_same_v<F, fold_ascii_nocase>) {
        int32_t a = F::byte(*t), b = *e;
        t++;
        e++;
        return a - b;
    } else {
        int32_t tc, ec;
        uint8_t tb = *t;
        int32_t tl = utf8_decode_counted(t, te, &tc);
        if (tb < 0x80)
            tc = F::byte(tb);
        else
            tc = F::fold(tc);
        int32_t el = utf8_decode_counted(e, ee, &ec);
        // Each side advances by what its own character took, for the same reason as in _char_back.
        t += tl;
        e += el;
        return tc - ec;
    }
}

// The order the suffix list was sorted by: code points from the end, then the shorter first.
template <class F>
int32_t _compare_back(const uint8_t *ts, const uint8_t *te, const db_query_ext_entry *entry)
{
    // In a suffix list the entry's text points at its last byte, so the first byte lies length - 1
    // bytes before it. For "gz" text points at 'z' and es at 'g'.
    const uint8_t *e_last = reinterpret_cast<const uint8_t *>(entry->text);
    const uint8_t *es = e_last + 1 - entry->length, *e = e_last + 1;
    const uint8_t *t = te;
    while (t > ts && e > es) {
        int32_t order = _char_back<F>(t, ts, e, es);
        if (order) return order;
    }
    // One side is used up and equal so far, so the longer one is the greater. Text "gz" against
    // entry "tgz" agrees on 'z' and 'g', then gives -1 because 't' is left over.
    if (t > ts) return 1;
    if (e > es) return -1;
    return 0;
}

template <class F>
int32_t _compare_forward(const uint8_t *ts, const uint8_t *te, const db_query_ext_entry *entry)
{
    // Here the entry's text points at its first byte, unlike in _compare_back. The two kinds of
    // list therefore cannot be exchanged.
    const uint8_t *e = reinterpret_cast<const uint8_t *>(entry->text), *ee = e + entry->length;
    const uint8_t *t = ts;
    while (t < te && e < ee) {
        int32_t order = _char_forward<F>(t, te, e, ee);
        if (order) return order;
    }
    // The same tie rule as backwards: "jp" comes before "jpg".
    if (t < te) return 1;
    if (e < ee) return -1;
    return 0;
}

// Binary search for an entry equal to the text. The entries must be sorted in the order that
// Compare computes, with the same flavour's folding, or the search may turn away from a match.
template <int32_t (*Compare)(const uint8_t *, const uint8_t *, const db_query_ext_entry *)>
int _ext_find(const uint8_t *ts, const uint8_t *te, int32_t count, const db_query_ext_entry *first)
{
    // With a count of zero hi starts at -1, so the loop is skipped and the answer is 0.
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        int32_t middle = lo + (hi - lo) / 2;
        int32_t order = Compare(ts, te, first + middle);
        if (order == 0) return 1;
        // A negative order means the text sorts before the middle entry, so only the lower half
        // can hold it.
        if (order < 0)
            hi = middle - 1;
        else
            lo = middle + 1;
    }
    return 0;
}

// Every '.' of the name, from the end, offers the text after it; one binary search by equality
// each. Searching for the whole name's suffix instead cannot tell which way to go when an entry
// matches the end without a '.' before it, and a shorter entry that does fit is missed.
template <class F>
int _ext_in_list(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first)
{
    const uint8_t *start = reinterpret_cast<const uint8_t *>(name), *end = start + length;
    // The decrement happens after the comparison, so the walk covers end - 1 down to start and an
    // empty name is never read.
    for (const uint8_t *dot = end; dot-- > start;) {
        if (*dot != '.') continue;
        // For "a.tar.gz" the texts "gz" and then "tar.gz" are looked up, so an entry containing a
        // '.' can match as well.
        if (_ext_find<_compare_back<F>>(dot + 1, end, count, first)) return 1;
    }
    return 0;
}

template <class F>
int _ext_lookup(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first)
{
    const uint8_t *start = reinterpret_cast<const uint8_t *>(name), *end = start + length;
    // Without a '.' the key stays empty, and so it does when the name ends in one. Such a name can
    // equal only an empty entry.
    const uint8_t *key = end;
    for (const uint8_t *p = end; p-- > start;) {
        if (*p == '.') {
            // Only the text after the last '.' is the key. "a.tar.gz" is looked up as "gz", and an
            // entry "tar.gz" is not found this way, unlike in _ext_in_list.
            key = p + 1;
            break;
        }
    }
    return _ext_find<_compare_forward<F>>(key, end, count, first);
}

// Stands in for a regular expression that does not compile, so that the term matches nothing
// instead of leaving a null function.
int _never(const char *, int32_t, const char *, int32_t, int32_t)
{
    return 0;
}

// Text patterns own nothing shared. This lets callers count references on any matcher without
// testing for null.
void _no_reference(const char *, int32_t) {}

db_query_regex *_regex_of(const char *pattern)
{
    db_query_regex *regex;
    // The pattern bytes of a regex matcher are the address of the shared record, not text. They
    // are copied out because a byte buffer promises no pointer alignment.
    memcpy(&regex, pattern, sizeof(regex));
    return regex;
}

}  // namespace

// The unnamed last parameter is the slack of the common matcher signature, which a word search
// does not use. The pattern must already be folded for the flavour; the same goes for the four
// variants that follow.
int _db_query_contains_word(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                            int32_t)
{
    return _contains_word<fold_exact>(text, length, pattern, pattern_length);
}
int _db_query_contains_word_nocase(const char *text, int32_t length, const char *pattern,
                                   int32_t pattern_length, int32_t)
{
    return _contains_word<fold_nocase>(text, length, pattern, pattern_length);
}
int _db_query_contains_word_nocase_nodiacritics(const char *text, int32_t length, const char *pattern,
                                                int32_t pattern_length, int32_t)
{
    return _contains_word<fold_nocase_nodiacritics>(text, length, pattern, pattern_length);
}
int _db_query_contains_word_nodiacritics(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t)
{
    return _contains_word<fold_nodiacritics>(text, length, pattern, pattern_length);
}
int _db_query_contains_word_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t)
{
    return _contains_word<fold_ascii_nocase>(text, length, pattern, pattern_length);
}

// Needs entries sorted from the end by code point, with text pointing at the last byte. The
// decoding variants below expect the order of their own folded code points.
int _db_query_ext_in_list(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first)
{
    return _ext_in_list<fold_exact>(name, length, count, first);
}
int _db_query_ext_in_list_nocase(const char *name, int32_t length, int32_t count,
                                 const db_query_ext_entry *first)
{
    return _ext_in_list<fold_nocase>(name, length, count, first);
}
int _db_query_ext_in_list_nocase_nodiacritics(const char *name, int32_t length, int32_t count,
                                              const db_query_ext_entry *first)
{
    return _ext_in_list<fold_nocase_nodiacritics>(name, length, count, first);
}
int _db_query_ext_in_list_nodiacritics(const char *name, int32_t length, int32_t count,
                                       const db_query_ext_entry *first)
{
    return _ext_in_list<fold_nodiacritics>(name, length, count, first);
}
// Compares folded bytes rather than code points, so its list must be in byte order from the end.
int _db_query_ext_in_list_ascii_nocase(const char *name, int32_t length, int32_t count,
                                       const db_query_ext_entry *first)
{
    return _ext_in_list<fold_ascii_nocase>(name, length, count, first);
}

// Needs entries sorted from the front, with text pointing at the first byte, and looks at the last
// extension only.
int _db_query_ext_lookup(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first)
{
    return _ext_lookup<fold_exact>(name, length, count, first);
}
int _db_query_ext_lookup_nocase(const char *name, int32_t length, int32_t count,
                                const db_query_ext_entry *first)
{
    return _ext_lookup<fold_nocase>(name, length, count, first);
}
int _db_query_ext_lookup_nocase_nodiacritics(const char *name, int32_t length, int32_t count,
                                             const db_query_ext_entry *first)
{
    return _ext_lookup<fold_nocase_nodiacritics>(name, length, count, first);
}
int _db_query_ext_lookup_nodiacritics(const char *name, int32_t length, int32_t count,
                                      const db_query_ext_entry *first)
{
    return _ext_lookup<fold_nodiacritics>(name, length, count, first);
}
int _db_query_ext_lookup_ascii_nocase(const char *name, int32_t length, int32_t count,
                                      const db_query_ext_entry *first)
{
    return _ext_lookup<fold_ascii_nocase>(name, length, count, first);
}

int _db_query_equals(const char *text, int32_t length, const char *pattern, int32_t pattern_length, int32_t)
{
    // The length test comes first, so memcmp reads no further than either side reaches.
    return length == pattern_length && memcmp(text, pattern, static_cast<size_t>(length)) == 0;
}
// The base compares read an empty pattern as equal to every text; here it equals only an empty one.
int _db_query_equals_nocase(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                            int32_t)
{
    if (pattern_length == 0 || length == 0) return length == pattern_length;
    return utf8_compare_nocase_to_folded(text, length, pattern, pattern_length) == 0;
}
int _db_query_equals_nocase_nodiacritics(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t)
{
    if (pattern_length == 0 || length == 0) return length == pattern_length;
    return utf8_compare_nocase_nodiacritics_to_folded(text, length, pattern, pattern_length) == 0;
}
int _db_query_equals_nodiacritics(const char *text, int32_t length, const char *pattern,
                                  int32_t pattern_length, int32_t)
{
    if (pattern_length == 0 || length == 0) return length == pattern_length;
    return utf8_compare_nodiacritics_to_folded(text, length, pattern, pattern_length) == 0;
}
int _db_query_equals_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                  int32_t pattern_length, int32_t)
{
    // This fold maps one byte to one byte, so a prefix as long as the whole text is the whole
    // text. The length test also keeps an empty pattern from equalling a longer text.
    return length == pattern_length &&
           _db_query_starts_with_ascii_nocase(text, length, pattern, pattern_length, 0);
}

int _db_query_starts_with_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                       int32_t pattern_length, int32_t)
{
    // The kernel returns the number of bytes matched, which is 0 for an empty pattern as well as
    // for a failure. The empty pattern is therefore accepted separately.
    return pattern_length == 0 || utf8_starts_with_ascii_nocase(text, length, pattern, pattern_length) != 0;
}

int _db_query_ends_with_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                     int32_t pattern_length, int32_t)
{
    return pattern_length == 0 || utf8_ends_with_ascii_nocase(text, length, pattern, pattern_length) != 0;
}

int _db_query_regexec(const regex_t *compiled, const char *text, int32_t length)
{
    regmatch_t slots[10];
    // With REG_STARTEND the first slot passes the range in, so the text is bounded by length and
    // not by a terminator. It also receives the match, which is ignored here.
    slots[0].rm_so = 0;
    slots[0].rm_eo = length;
    // The wrapper writes its error offset into the shared record; the value never changes.
    return regexec(compiled, text, 10, slots, REG_STARTEND) == 0;
}

int _db_query_regex_match(const char *text, int32_t length, const char *pattern, int32_t, int32_t)
{
    // The absent text of an empty file: PCRE answers a null subject with an error, not a match.
    if (!text) text = "";
    // The pattern length is not needed, as the bytes hold only a pointer.
    return _db_query_regexec(&_regex_of(pattern)->compiled, text, length);
}

void _db_query_regex_addref(const char *pattern, int32_t)
{
    // Copying the pattern bytes copies just the pointer. Each further holder must be counted here,
    // or the first release would free the record under the others.
    _regex_of(pattern)->references++;
}

void _db_query_regex_release(const char *pattern, int32_t)
{
    db_query_regex *regex = _regex_of(pattern);
    // Only the last holder goes on to free. The compiled data goes first, because it is reached
    // through the record.
    if (--regex->references > 0) return;
    regfree(&regex->compiled);
    mem_free(regex);
}

// Chooses the cheapest matching function that gives the term's meaning, then stores the folded
// pattern in the buffer. The text is edited in place when stars are stripped, so it must be
// writable and is not preserved. For a regex the matcher starts out owning one reference, to be
// given back through release.
void _db_query_matcher_new(uint32_t flags, char *text, db_query_matcher *matcher, utf8_buf *pattern)
{
    // The index into the tables below: 0 ignores case and diacritics, 1 ignores diacritics only, 2
    // ignores case only and 3 compares exactly. Each table must keep this order.
    const int32_t f = _db_query_flavour(flags);
    matcher->addref = _no_reference;
    matcher->release = _no_reference;
    if (flags & TERM_REGEX) {
        db_query_regex *regex = static_cast<db_query_regex *>(mem_alloc(sizeof(db_query_regex)));
        regex->references = 1;
        // Of the remaining flags only the case flag affects a regex; the whole word and whole
        // filename flags are not consulted on this path.
        int cflags = REG_UTF8 | REG_UCP | ((flags & TERM_CASE) ? 0 : REG_ICASE);
        if (regcomp(&regex->compiled, text, cflags) != 0) {
            // Nothing was compiled, so only the record is freed. The do-nothing reference
            // functions set above stay in place, which keeps a later release harmless with the
            // empty pattern.
            mem_free(regex);
            matcher->match = _never;
            matcher->pattern_length = 0;
            matcher->pattern_slack = 0;
            utf8_buf_empty(pattern);
            return;
        }
        utf8_buf_grow_no_copy(pattern, static_cast<int32_t>(sizeof(regex)) + 1);
        // Stores the address and not the record, so all copies of the pattern share one compiled
        // expression.
        memcpy(pattern->buf, &regex, sizeof(regex));
        pattern->len = sizeof(regex);
        matcher->match = _db_query_regex_match;
        matcher->addref = _db_query_regex_addref;
        matcher->release = _db_query_regex_release;
        matcher->pattern_length = sizeof(regex);
        matcher->pattern_slack = 0;
        return;
    }
    static const db_query_match_function contains[4] = {utf8_contains_nocase_nodiacritics,
                                                        utf8_contains_nodiacritics, utf8_contains_nocase,
                                                        db_query_unbounded<utf8_contains>};
    static const db_query_match_function words[4] = {_db_query_contains_word_nocase_nodiacritics,
                                                     _db_query_contains_word_nodiacritics,
                                                     _db_query_contains_word_nocase, _db_query_contains_word};
    static const db_query_match_function equals[4] = {_db_query_equals_nocase_nodiacritics,
                                                      _db_query_equals_nodiacritics, _db_query_equals_nocase,
                                                      _db_query_equals};
    static const db_query_match_function suffix[4] = {
        utf8_match_suffix_nocase_nodiacritics, utf8_match_suffix_nodiacritics, utf8_match_suffix_nocase,
        db_query_unbounded<utf8_match_suffix>};
    static const db_query_match_function prefix[4] = {
        utf8_match_prefix_nocase_nodiacritics, utf8_match_prefix_nodiacritics, utf8_match_prefix_nocase,
        db_query_unbounded<utf8_match_prefix>};
    static const db_query_match_function whole[4] = {
        db_query_unbounded<utf8_wildcard_match_nocase_nodiacritics>,
        db_query_unbounded<utf8_wildcard_match_nodiacritics>, db_query_unbounded<utf8_wildcard_match_nocase>,
        db_query_unbounded<utf8_wildcard_match>};
    static const db_query_match_function wild_words[4] = {
        db_query_unbounded<utf8_wildcard_match_whole_word_nocase_nodiacritics>,
        db_query_unbounded<utf8_wildcard_match_whole_word_nodiacritics>,
        db_query_unbounded<utf8_wildcard_match_whole_word_nocase>,
        db_query_unbounded<utf8_wildcard_match_whole_word>};
    static const db_query_match_function anywhere[4] = {
        db_query_unbounded<utf8_wildcard_match_anywhere_nocase_nodiacritics>,
        db_query_unbounded<utf8_wildcard_match_anywhere_nodiacritics>,
        db_query_unbounded<utf8_wildcard_match_anywhere_nocase>,
        db_query_unbounded<utf8_wildcard_match_anywhere>};

    // Stays null until a wildcard function is chosen; null later means that the term can be
    // matched as plain text.
    db_query_match_function match = nullptr;
    if (flags & TERM_WILDCARDS) {
        // Runs of stars are collapsed first, so the tests on w see how many wildcards really
        // remain.
        int32_t w = wildcard_collapse_stars(text);
        bool plain = false;
        if (w == 0) {
            plain = true;
        } else if (w == 1 && strcmp(text, "*") == 0) {
            // A lone star accepts everything and becomes an empty pattern. The whole filename flag
            // has to go with it, since the equals functions accept an empty pattern only for an
            // empty text.
            text[0] = 0;
            flags &= ~(TERM_WHOLE_WORD | TERM_WHOLE_FILENAME);
            plain = true;
        } else if (w == 1 && !(flags & (TERM_WHOLE_FILENAME_WILDCARDS | TERM_WHOLE_WORD))) {
            // In an unanchored search a star at either end adds nothing: "foo*" finds the same
            // names as "foo". A star in the middle, as in "a*b", is not stripped and needs a
            // wildcard function.
            plain = wildcard_strip_leading_star(text) || wildcard_strip_trailing_star(text);
        } else if (w == 2 && wildcard_strip_outer_stars(text)) {
            // "*foo*" against a whole name just means that "foo" occurs in it. Without clearing
            // the flags, the stripped pattern would be compared with the entire name or held to
            // word boundaries.
            flags &= ~(TERM_WHOLE_WORD | TERM_WHOLE_FILENAME);
            plain = true;
        }
        if (!plain) {
            if (flags & TERM_WHOLE_FILENAME_WILDCARDS) {
                // A single star at one end of an anchored pattern is a plain end test: "*.txt"
                // becomes the suffix ".txt", and "foo*" becomes the prefix "foo". Anything else,
                // such as "a*b", runs the full wildcard match.
                if (w == 1 && wildcard_strip_leading_star(text)) {
                    match = suffix[f];
                } else if (w == 1 && wildcard_strip_trailing_star(text)) {
                    match = prefix[f];
                } else {
                    match = whole[f];
                }
            } else {
                match = (flags & TERM_WHOLE_WORD) ? wild_words[f] : anywhere[f];
            }
        }
    }
    if (!match) {
        // The whole word flag wins when both flags are set.
        if (flags & TERM_WHOLE_WORD)
            match = words[f];
        else if (flags & TERM_WHOLE_FILENAME)
            match = equals[f];
        else
            match = contains[f];
    }
    // Folding waits until the stars have been stripped, so the buffer receives the final text. The
    // matching functions fold only the text they search and rely on this copy being folded.
    _db_query_fold_copy(pattern, text, flags);
    matcher->match = match;
    // Taken from the folded copy, because folding can change the number of bytes; the slack is
    // worked out from the same bytes.
    matcher->pattern_length = pattern->len;
    matcher->pattern_slack = utf8_fold_slack(pattern->buf, pattern->len);
}
