#pragma once
// Bookmark and filter macros in a search text: "name:" calls that expand to the bookmark's or
// filter's search text with its match options as prefixes.
#include <cstddef>
#include <cstdint>

// Deepest nesting of macro calls whose inner search texts are still written.
constexpr int UI_MACRO_DEPTH_MAX = 63;
// Once the expanded text is longer than this, inner search texts are left out as beyond the
// deepest nesting: two macros calling each other twice would otherwise double the text at each
// level, and even measuring it would never end.
constexpr size_t UI_MACRO_EXPANSION_MAX = 1024 * 1024;

// Expands the macros of text at depth (0 for a typed text). With out null only measures; callers
// measure, make room for the length and a NUL, then write. Returns the length; out is
// NUL-terminated.
size_t ui_build_search_text(char *out, const char *text, int depth);
// Copies text with every name directly followed by ':' replaced by the argument; a name length of
// 0 copies unchanged. With out null only measures. Returns the length; out is NUL-terminated.
size_t search_text_substitute_parameter(char *out, const char *text, const char *name, size_t name_length,
                                        const char *argument, size_t argument_length);
// The expansion of text as a heap string.
char *ui_build_search_text_alloc(const char *text);
