#pragma once
// Internals of the rename dialog reached by its tests: the rename format language that turns old
// names into new ones, and the generator of the default formats that reproduce every name.
#include <cstdint>

#include <pcreposix.h>

#include "base/pool.h"
#include "base/utf8_buf.h"

// Capture slots of an old format: %0 .. %9.
constexpr int RENAME_CAPTURE_COUNT = 10;
// Function arguments nest this deep; a function inside the deepest argument is copied as text.
constexpr int RENAME_MAX_FUNCTION_DEPTH = 15;

// One line of the old-names list and the new name computed for it (held by the caller's pool).
struct rename_line {
    const char *text;
    int32_t len;
    const char *new_name;
    int32_t new_len;
};

// Matches the whole name against the old format (already lower-cased by the caller when match case
// is off) and evaluates the new format with the captures into out; a name that does not match
// comes out unchanged. Returns 1 on a match.
int _rename_format_apply(const char *name, int32_t name_len, int match_case, const char *old_format,
                         const char *new_format, utf8_buf *out);

// Evaluates the new format from format into out (emptied first) with the ten capture slots. At a
// depth above 0 it stops right after the ')' that closes the current argument. Returns the format
// position where it stopped.
const char *_rename_format_eval(utf8_buf *out, const char *const *captures, const int32_t *capture_lens,
                                const char *format, int depth);

// Replaces every non-overlapping match of the compiled pattern in the name by the replacement into
// out. No pattern, an empty name or no match: out is the name. Returns 0 when a match failed
// (recursion or match limit, bytes that are not UTF-8): out is then the name unchanged.
int _rename_regex_replace(const char *name, int32_t name_len, const regex_t *pattern, const char *replacement,
                          utf8_buf *out);

// The outcome of one computation of the new names.
struct rename_compute_result {
    int pattern_compiled;  // 0 only in regex mode, when the old format is not a valid pattern
    int32_t failed_names;  // names left unchanged because their match failed
};

// Empties the pool, computes each line's new name into it and joins the new names with CR LF into
// joined.
rename_compute_result _rename_compute_new_names(rename_line *lines, int32_t count, const char *old_format,
                                                const char *new_format, int match_case, int regex,
                                                chunk_pool *pool, utf8_buf *joined);

// Builds the old and new formats that reproduce every line: common text literally, each differing
// run as a capture, a separate capture for a common extension split.
void _rename_generate_formats(const rename_line *lines, int32_t count, int regex, utf8_buf *old_format,
                              utf8_buf *new_format);
