// Three-way compares, compares against a pattern folded beforehand, and the contains, starts-with
// and ends-with tests in each fold flavour (see base/fold.h for the flavours).
//
// A three-way compare returns a signed value whose sign alone counts: negative when the first
// operand sorts first. The exception is utf8_compare_nocase_to_folded, which returns pattern minus
// text. A yes/no test returns 1 or 0. Patterns of the _to_folded compares and of the tests were
// folded beforehand by the copy function of the same flavour; only the text is folded here.
#pragma once

#include <cstdint>

// Two texts, both folded. The database orders names by the first, then the second, then
// utf8_compare_counted. Equal folded prefixes: a's remaining bytes minus b's.
int32_t utf8_compare_nocase_nodiacritics_counted(const char *a, int32_t a_len, const char *b, int32_t b_len);
int32_t utf8_compare_nocase_counted(const char *a, int32_t a_len, const char *b, int32_t b_len);
// Bytes (unsigned), then a_len - b_len.
int32_t utf8_compare_counted(const char *a, int32_t a_len, const char *b, int32_t b_len);
// NUL-terminated; the terminator is code point 0, so the shorter text sorts first.
int32_t utf8_compare_nocase(const char *a, const char *b);
// Code points from the last character towards the first; each pointer is at its text's last byte.
int32_t utf8_compare_counted_backwards(const char *a_last, int32_t a_len, const char *b_last, int32_t b_len);
// The text's bytes through ascii_lower_table against a lower-case ASCII keyword; a text byte of
// 0x80 or more never matches. For ini keys, protocol words, extensions and file system names.
int32_t utf8_compare_ascii_nocase_to_folded(const char *text, const char *keyword);
// Byte-wise order of two NUL-terminated texts given as the items of a pointer array (the
// comparator shape of sort_multithreaded): the first differing byte, unsigned; the shorter first.
int utf8_ptr_compare(const void *a, const void *b);

// Text against a pre-folded pattern: text minus pattern, then the remaining bytes.
int32_t utf8_compare_nocase_nodiacritics_to_folded(const char *text, int32_t text_len, const char *pattern,
                                                   int32_t pattern_len);
int32_t utf8_compare_nodiacritics_to_folded(const char *text, int32_t text_len, const char *pattern,
                                            int32_t pattern_len);
// Note the reversed sign: pattern minus text. An empty text or pattern gives pattern_len.
int32_t utf8_compare_nocase_to_folded(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len);

// Yes/no tests against a pre-folded pattern. A text shorter in bytes than the pattern less its
// slack (utf8_fold_slack in base/fold.h) is rejected before any folding. The forms of the folding
// flavours take the slack worked out when the pattern was folded; their four-argument forms work
// it out at each call, for a pattern tested once. (The exact contains test is utf8_contains in
// base/match.h.)
int utf8_contains_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                         int32_t slack);
int utf8_contains_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_contains_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len, int32_t slack);
int utf8_contains_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len);
int utf8_contains_nodiacritics(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                               int32_t slack);
int utf8_contains_nodiacritics(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
// Text bytes through ascii_lower_table against an ASCII pattern; a byte of 0x80 or more never
// matches.
int utf8_contains_ascii_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_match_prefix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_match_prefix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                             int32_t slack);
int utf8_match_prefix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_match_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len, int32_t slack);
int utf8_match_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len);
int utf8_match_prefix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len, int32_t slack);
int utf8_match_prefix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len);
int utf8_match_suffix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_match_suffix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                             int32_t slack);
int utf8_match_suffix_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_match_suffix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len, int32_t slack);
int utf8_match_suffix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len);
int utf8_match_suffix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len, int32_t slack);
int utf8_match_suffix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len);

// Prefix tests that fold both sides (type-ahead find, name-part duplicates). Mind the argument
// order: the nocase form takes the prefix first.
int utf8_is_prefix_nocase(const char *prefix, int32_t prefix_len, const char *text, int32_t text_len);
int utf8_is_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *prefix,
                                       int32_t prefix_len);
