// Matchers of search terms: starts-with and ends-with kernels that report the matched extent (the
// highlighter needs it), the exact substring test and the wildcard families, each in its fold
// flavours (base/fold.h). Texts and patterns are counted UTF-8; a pattern was folded beforehand by
// the copy function of the member's flavour. '?' matches one character and '*' any run; there is
// no escape.
//
// Each wildcard family costs at most about text_len x pattern_len steps, the families that try
// many start positions included, so no pattern can hang a search on one record, however many
// stars it holds or however long the name.
#pragma once

#include <cstdint>

// Text bytes covered from the start when the text starts with the pattern, else 0. An empty
// pattern gives 0.
int32_t utf8_starts_with(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int32_t utf8_starts_with_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len);
int32_t utf8_starts_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int32_t utf8_starts_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                             int32_t pattern_len);
int32_t utf8_starts_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                      int32_t pattern_len);

// Text bytes covered at the end when the text ends with the pattern, else 0. The folding
// flavours take the pattern's slack (utf8_fold_slack in base/fold.h), or work it out at each call.
int32_t utf8_ends_with_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len);
int32_t utf8_ends_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len,
                              int32_t slack);
int32_t utf8_ends_with_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int32_t utf8_ends_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                           int32_t pattern_len, int32_t slack);
int32_t utf8_ends_with_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                           int32_t pattern_len);
int32_t utf8_ends_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len, int32_t slack);
int32_t utf8_ends_with_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                    int32_t pattern_len);

using utf8_starts_with_func = int32_t (*)(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len);
// Indexed by (1 when case must match) + (2 when diacritics must match).
extern const utf8_starts_with_func utf8_starts_with_by_options[4];

// 1 when the pattern's bytes occur in the text without cutting one of its characters (only a
// pattern that is not UTF-8 could); an empty pattern is found in every text.
int utf8_contains(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);

// Wildcard match of the whole text.
int utf8_wildcard_match(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_wildcard_match_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                     int32_t pattern_len);
int utf8_wildcard_match_nocase(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int utf8_wildcard_match_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                            int32_t pattern_len);
int utf8_wildcard_match_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                     int32_t pattern_len);

// Wildcard match standing as a whole word somewhere in the text.
int utf8_wildcard_match_whole_word(const char *text, int32_t text_len, const char *pattern,
                                   int32_t pattern_len);
int utf8_wildcard_match_whole_word_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                                int32_t pattern_len);
int utf8_wildcard_match_whole_word_nocase(const char *text, int32_t text_len, const char *pattern,
                                          int32_t pattern_len);
int utf8_wildcard_match_whole_word_nocase_nodiacritics(const char *text, int32_t text_len,
                                                       const char *pattern, int32_t pattern_len);
int utf8_wildcard_match_whole_word_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                                int32_t pattern_len);

// Wildcard match anywhere in the text (the empty text never matches).
int utf8_wildcard_match_anywhere(const char *text, int32_t text_len, const char *pattern,
                                 int32_t pattern_len);
int utf8_wildcard_match_anywhere_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                              int32_t pattern_len);
int utf8_wildcard_match_anywhere_nocase(const char *text, int32_t text_len, const char *pattern,
                                        int32_t pattern_len);
int utf8_wildcard_match_anywhere_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                                     int32_t pattern_len);
int utf8_wildcard_match_anywhere_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                              int32_t pattern_len);
