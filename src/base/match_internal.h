// The two wildcard engines behind the whole-word and anywhere families, reachable for the tests.
// Only base/match.cpp and the tests include this header.
#pragma once

#include <cstdint>

// From the text's first byte; the match must end where a word ends (or the pattern ends in a
// non-word byte).
int _utf8_wildcard_match_to_word_end(const char *text, int32_t text_len, const char *pattern,
                                     int32_t pattern_len);
int _utf8_wildcard_match_to_word_end_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                                  int32_t pattern_len);
int _utf8_wildcard_match_to_word_end_nocase(const char *text, int32_t text_len, const char *pattern,
                                            int32_t pattern_len);
int _utf8_wildcard_match_to_word_end_nocase_nodiacritics(const char *text, int32_t text_len,
                                                         const char *pattern, int32_t pattern_len);
int _utf8_wildcard_match_to_word_end_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                                  int32_t pattern_len);

// From the text's first byte; the text may go on after the match.
int _utf8_wildcard_match_prefix(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len);
int _utf8_wildcard_match_prefix_ascii_nocase(const char *text, int32_t text_len, const char *pattern,
                                             int32_t pattern_len);
int _utf8_wildcard_match_prefix_nocase(const char *text, int32_t text_len, const char *pattern,
                                       int32_t pattern_len);
int _utf8_wildcard_match_prefix_nocase_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                                    int32_t pattern_len);
int _utf8_wildcard_match_prefix_nodiacritics(const char *text, int32_t text_len, const char *pattern,
                                             int32_t pattern_len);
