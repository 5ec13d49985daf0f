#pragma once
// The query's own match primitives over counted UTF-8: whole-word contains, the two searches of a
// sorted extension list, whole-text equality, the regex callbacks, and the text matcher builder.
// Every pattern was folded beforehand in the function's flavour; only the text is folded here.
#include <pcreposix.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "query/db_query_op.h"

// A base test without byte-count bounds in the shape of a db_query_match_function: the pattern's
// slack does not concern it.
template <int (*Test)(const char *, int32_t, const char *, int32_t)>
int db_query_unbounded(const char *text, int32_t length, const char *pattern, int32_t pattern_length, int32_t)
{
    return Test(text, length, pattern, pattern_length);
}

// Whole-word contains: an edge of the pattern that is a word byte must meet a word boundary.
int _db_query_contains_word(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                            int32_t pattern_slack);
int _db_query_contains_word_nocase(const char *text, int32_t length, const char *pattern,
                                   int32_t pattern_length, int32_t pattern_slack);
int _db_query_contains_word_nocase_nodiacritics(const char *text, int32_t length, const char *pattern,
                                                int32_t pattern_length, int32_t pattern_slack);
int _db_query_contains_word_nodiacritics(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t pattern_slack);
int _db_query_contains_word_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t pattern_slack);

// One entry of an extension list: its byte length and a pointer to its last byte (suffix form)
// or its first byte (lookup form).
struct db_query_ext_entry {
    int32_t length;
    const char *text;
};
static_assert(sizeof(db_query_ext_entry) == 16);

// Suffix form: 1 when the name has a '.' followed by exactly one of the entries.
int _db_query_ext_in_list(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first);
int _db_query_ext_in_list_nocase(const char *name, int32_t length, int32_t count,
                                 const db_query_ext_entry *first);
int _db_query_ext_in_list_nocase_nodiacritics(const char *name, int32_t length, int32_t count,
                                              const db_query_ext_entry *first);
int _db_query_ext_in_list_nodiacritics(const char *name, int32_t length, int32_t count,
                                       const db_query_ext_entry *first);
int _db_query_ext_in_list_ascii_nocase(const char *name, int32_t length, int32_t count,
                                       const db_query_ext_entry *first);
// Lookup form: the text after the name's last '.' (empty without one) equals one of the entries.
int _db_query_ext_lookup(const char *name, int32_t length, int32_t count, const db_query_ext_entry *first);
int _db_query_ext_lookup_nocase(const char *name, int32_t length, int32_t count,
                                const db_query_ext_entry *first);
int _db_query_ext_lookup_nocase_nodiacritics(const char *name, int32_t length, int32_t count,
                                             const db_query_ext_entry *first);
int _db_query_ext_lookup_nodiacritics(const char *name, int32_t length, int32_t count,
                                      const db_query_ext_entry *first);
int _db_query_ext_lookup_ascii_nocase(const char *name, int32_t length, int32_t count,
                                      const db_query_ext_entry *first);

// Whole-text equality; an empty pattern equals only an empty text.
int _db_query_equals(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                     int32_t pattern_slack);
int _db_query_equals_nocase(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                            int32_t pattern_slack);
int _db_query_equals_nocase_nodiacritics(const char *text, int32_t length, const char *pattern,
                                         int32_t pattern_length, int32_t pattern_slack);
int _db_query_equals_nodiacritics(const char *text, int32_t length, const char *pattern,
                                  int32_t pattern_length, int32_t pattern_slack);
int _db_query_equals_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                  int32_t pattern_length, int32_t pattern_slack);

// Yes/no starts and ends with through ascii_lower_table; an empty pattern matches.
int _db_query_starts_with_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                       int32_t pattern_length, int32_t pattern_slack);
int _db_query_ends_with_ascii_nocase(const char *text, int32_t length, const char *pattern,
                                     int32_t pattern_length, int32_t pattern_slack);

// A compiled expression shared by the ops that copied its matcher.
struct db_query_regex {
    regex_t compiled;
    int32_t references;
};

// The regex matcher's functions; the pattern bytes hold the db_query_regex pointer.
int _db_query_regex_match(const char *text, int32_t length, const char *pattern, int32_t pattern_length,
                          int32_t pattern_slack);
void _db_query_regex_addref(const char *pattern, int32_t pattern_length);
void _db_query_regex_release(const char *pattern, int32_t pattern_length);
// regexec over a whole counted text with the first slot as its bounds: 1 on a match. The text
// needs a terminator behind its counted bytes.
int _db_query_regexec(const regex_t *compiled, const char *text, int32_t length);

// Fills the matcher from a term's flags and text (which may be shortened in place) and writes its
// pattern into the caller's buffer.
void _db_query_matcher_new(uint32_t flags, char *text, db_query_matcher *matcher, utf8_buf *pattern);

// The fold of a term's flags: index 0 nocase_nodiacritics, 1 nodiacritics, 2 nocase, 3 exact.
inline int32_t _db_query_flavour(uint32_t flags)
{
    return static_cast<int32_t>((flags & 0x1) | ((flags & 0x8) >> 2));
}
