// The exclude filter's record and its place in the database file.
#include "index/exclude_filter.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/db_stream.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/parse.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/compare.h"
#include "base/list_item.h"
#include "base/match.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"

namespace {

// An empty list has both pointers null. Appending looks only at tail to decide whether to set
// head, so the two must be reset together.
void _exclude_list_init(exclude_pattern_list *list)
{
    list->head = nullptr;
    list->tail = nullptr;
}

// The compiled expression is a block of its own: regfree releases what regcomp built inside it,
// mem_free the regex_t itself. The closing reset lets the list be filled again and makes a second
// call do nothing.
void _exclude_list_free(exclude_pattern_list *list)
{
    exclude_pattern *pattern = list->head;
    while (pattern) {
        // Read before the block is freed, because the link lives inside it.
        exclude_pattern *next = pattern->next;
        if (pattern->regex) {
            regfree(pattern->regex);
            mem_free(pattern->regex);
        }
        mem_free(pattern);
        pattern = next;
    }
    _exclude_list_init(list);
}

// Appends the pattern, compiling its text first when it is a regular expression.
void _exclude_list_append(exclude_pattern_list *list, exclude_pattern *pattern)
{
    // These fields are set here because neither _exclude_pattern_new nor exclude_filter_read fills
    // them. Kind, length and the NUL-terminated text must already be in place, since the steps
    // below read them.
    pattern->next = nullptr;
    pattern->regex = nullptr;
    // Slack is derived from the stored text and is not written to the database file. Computing it
    // at the one place each pattern passes through covers parsing, copying and reading alike.
    pattern->slack = utf8_fold_slack(pattern->text, static_cast<int32_t>(pattern->length));
    if (pattern->kind == EXCLUDE_PATTERN_REGEX || pattern->kind == EXCLUDE_PATTERN_PATH_REGEX)
        pattern->regex = exclude_filter_regex_compile(pattern->text);
    if (list->tail) {
        list->tail->next = pattern;
    } else {
        list->head = pattern;
    }
    list->tail = pattern;
}

// The size counts from the offset of text, so a 3-byte text takes 4 bytes after the fixed fields,
// the last for the NUL. The source needs no terminator. The block is not ready for matching until
// _exclude_list_append has set next, slack and regex.
exclude_pattern *_exclude_pattern_new(uint32_t kind, const char *text, uint32_t length)
{
    auto *pattern = static_cast<exclude_pattern *>(mem_alloc(offsetof(exclude_pattern, text) + length + 1));
    pattern->length = length;
    pattern->kind = kind;
    memcpy(pattern->text, text, length);
    pattern->text[length] = 0;
    return pattern;
}

}  // namespace

regex_t *exclude_filter_regex_compile(const char *text)
{
    regex_t *regex = static_cast<regex_t *>(mem_alloc(sizeof(regex_t)));
    // A failed regcomp leaves nothing for regfree to release, so only the block goes back to the
    // heap.
    if (regcomp(regex, text, EXCLUDE_REGEX_FLAGS) == 0) return regex;
    mem_free(regex);
    return nullptr;
}

int exclude_filter_regex_match(const regex_t *regex, const char *text, int32_t length)
{
    if (!regex) return 0;
    regmatch_t match[10];
    // With REG_STARTEND, regexec takes the bounds of the subject from match[0], so the text needs
    // no NUL at length. The offsets it writes back are not used, and a result other than 0, errors
    // included, counts as no match.
    match[0].rm_so = 0;
    match[0].rm_eo = length;
    return regexec(regex, text, 10, match, REG_STARTEND) == 0;
}

// Must run before clear, copy or load on a new filter, because those first walk the lists to free
// them.
void exclude_filter_init(exclude_filter *filter)
{
    _exclude_list_init(&filter->exclude_folders);
    _exclude_list_init(&filter->include_only_files);
    _exclude_list_init(&filter->exclude_files);
    filter->files_need_full_path = 0;
    filter->folders_need_full_path = 0;
    filter->exclude_hidden = 0;
    filter->exclude_system = 0;
}

// The full-path flags keep their old values here, so whoever refills the lists has to set them
// again, as exclude_filter_copy and exclude_filter_load_config do.
void exclude_filter_clear(exclude_filter *filter)
{
    _exclude_list_free(&filter->exclude_folders);
    _exclude_list_free(&filter->include_only_files);
    _exclude_list_free(&filter->exclude_files);
}

void exclude_filter_kill(exclude_filter *filter)
{
    exclude_filter_clear(filter);
}

// The list keeps no length, so it is walked once for the count and once for the records; the
// reader relies on the two agreeing. Slack and regex are left out because appending rebuilds them.
// The numeric kinds are part of the file format, so renumbering them would change the meaning of
// stored filters.
void exclude_filter_write(db_stream *stream, const exclude_pattern_list *list)
{
    uint32_t count = 0;
    for (const exclude_pattern *p = list->head; p; p = p->next) count++;
    db_stream_write_length(stream, count);
    for (const exclude_pattern *p = list->head; p; p = p->next) {
        // The kind takes a single byte, so kind values must stay below 256.
        db_stream_write_byte(stream, static_cast<uint8_t>(p->kind));
        db_stream_write_length(stream, p->length);
        db_stream_write(stream, p->text, p->length);
    }
}

// The caller owns the returned list even when the stream has failed: patterns read before the
// failure are still in it and must be freed. No full-path flags are set here, so
// exclude_filter_update_full_path_flags has to follow once the lists are in a filter.
exclude_pattern_list exclude_filter_read(db_stream *stream)
{
    exclude_pattern_list list;
    _exclude_list_init(&list);
    uint32_t count = db_stream_read_length(stream);
    // Like every count of the database file, a pattern count fits a signed 32-bit value; larger
    // is damage.
    if (count > static_cast<uint32_t>(INT32_MAX)) {
        debug_color_printf(DEBUG_RED, "invalid exclude pattern count %u\n", count);
        db_stream_set_failed(stream);
        return list;
    }
    utf8_buf text;
    utf8_buf_init(&text);
    // Every pattern takes bytes of the file, and the loop ends at the first failed read: a count
    // that the file does not back allocates nothing beyond what was read.
    for (uint32_t i = 0; i < count && !db_stream_failed(stream); i++) {
        uint32_t kind = db_stream_read_byte(stream);
        // Kind 3 lies inside the range but has no enumerator, so the upper bound alone would let
        // it through.
        if (kind == 3 || kind >= EXCLUDE_PATTERN_KIND_COUNT) {
            debug_color_printf(DEBUG_RED, "invalid exclude pattern kind %d\n", static_cast<int>(kind));
            db_stream_set_failed(stream);
            break;
        }
        db_stream_read_string(stream, &text);
        // Checked before allocating, so that a text cut short by a failed read never becomes a
        // pattern.
        if (db_stream_failed(stream)) break;
        // The text's size comes from the file: the heap may refuse it without ending the program.
        auto *pattern = static_cast<exclude_pattern *>(
            mem_try_alloc(offsetof(exclude_pattern, text) + static_cast<uint64_t>(text.len) + 1));
        if (!pattern) {
            db_stream_set_failed(stream);
            break;
        }
        pattern->length = static_cast<uint32_t>(text.len);
        pattern->kind = kind;
        // The extra byte brings the buffer's NUL along, which regcomp needs to find the end of an
        // expression.
        memcpy(pattern->text, text.buf, static_cast<size_t>(text.len) + 1);
        _exclude_list_append(&list, pattern);
    }
    utf8_buf_kill(&text);
    return list;
}

namespace {

// These are the same three kinds for which exclude_filter_match_pattern reads the path. A new path
// kind must be added in both places, or it would be tested while the callers pass a null path.
uint32_t _exclude_list_needs_full_path(const exclude_pattern_list *list)
{
    for (const exclude_pattern *p = list->head; p; p = p->next) {
        if (p->kind == EXCLUDE_PATTERN_PATH || p->kind == EXCLUDE_PATTERN_PATH_WILDCARD ||
            p->kind == EXCLUDE_PATTERN_PATH_REGEX) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Has to run after the lists change. The folder and file tests trust these flags and pass a null
// path of length 0 when the flag is 0.
void exclude_filter_update_full_path_flags(exclude_filter *filter)
{
    filter->files_need_full_path = _exclude_list_needs_full_path(&filter->include_only_files) ||
                                   _exclude_list_needs_full_path(&filter->exclude_files);
    filter->folders_need_full_path = _exclude_list_needs_full_path(&filter->exclude_folders);
}

int exclude_filter_is_empty_item(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (!utf8_is_blank(text[i])) return 0;
    return 1;
}

// The text is classified first, then cut, then lower-cased. For example, "*.TMP" has one wildcard,
// at the front, so it becomes a suffix pattern with the 4 bytes ".tmp"; "C:\Temp\" has a backslash
// and no wildcard, so it becomes a path pattern, cut from 8 bytes to the 7 of "c:\temp".
void exclude_filter_parse_pattern(exclude_pattern_list *list, const char *text)
{
    int32_t n = static_cast<int32_t>(strlen(text));
    uint32_t kind;
    const char *stored = text;
    int32_t stored_length = n;
    // The prefix is compared case-sensitively, so "Regex:x" is handled as an ordinary text.
    if (strncmp(text, "regex:", 6) == 0) {
        stored += 6;
        stored_length -= 6;
        // The literal is two backslashes, which is how an expression writes one literal backslash.
        // File and folder names hold none, so such an expression is meant for the full path.
        kind = strstr(stored, "\\\\") ? EXCLUDE_PATTERN_PATH_REGEX : EXCLUDE_PATTERN_REGEX;
    } else {
        int32_t wildcards = 0;
        int backslash = 0;
        for (int32_t i = 0; i < n; i++) {
            if (text[i] == '*' || text[i] == '?') {
                wildcards++;
            } else if (text[i] == '\\') {
                backslash = 1;
                // A trailing backslash names the folder itself.
                if (i == n - 1) stored_length = i;
            }
        }
        // A backslash outranks the name shapes below: "C:\Temp\*.log" keeps its whole text as a
        // path wildcard.
        if (backslash) {
            kind = wildcards ? EXCLUDE_PATTERN_PATH_WILDCARD : EXCLUDE_PATTERN_PATH;
        } else if (!wildcards) {
            kind = EXCLUDE_PATTERN_NAME;
        } else if (n == 1) {
            kind = EXCLUDE_PATTERN_ANY;
            // The match for this kind ignores the text, so none is kept.
            stored_length = 0;
        } else if (wildcards == 2 && text[0] == '*' && text[n - 1] == '*') {
            // "*cache*" has 7 bytes and keeps the 5 in the middle; "**" also lands here and keeps
            // 0.
            kind = EXCLUDE_PATTERN_CONTAINS;
            stored++;
            stored_length -= 2;
        } else if (wildcards == 1 && text[0] == '*') {
            kind = EXCLUDE_PATTERN_SUFFIX;
            stored++;
            stored_length--;
        } else if (wildcards == 1 && text[n - 1] == '*') {
            kind = EXCLUDE_PATTERN_PREFIX;
            stored_length--;
        } else {
            // Wildcards elsewhere, as in "a*b" or "*.t?p", need the general matcher and keep the
            // whole text.
            kind = EXCLUDE_PATTERN_WILDCARD;
        }
    }
    utf8_buf lower;
    utf8_buf_init(&lower);
    utf8_buf_copy_lower_counted(&lower, stored, stored_length);
    // The length comes from the lowered buffer, since changing case can change the number of UTF-8
    // bytes. The pattern holds its own copy, so the buffer can be released afterwards.
    _exclude_list_append(list, _exclude_pattern_new(kind, lower.buf, static_cast<uint32_t>(lower.len)));
    utf8_buf_kill(&lower);
}

// Appends without clearing dst. Each copy has its own block and its own compiled expression, so
// either list can be freed without touching the other.
void exclude_filter_copy_list(exclude_pattern_list *dst, const exclude_pattern_list *src)
{
    for (const exclude_pattern *p = src->head; p; p = p->next)
        _exclude_list_append(dst, _exclude_pattern_new(p->kind, p->text, p->length));
}

// dst must be initialized and must not be src, because clearing dst first would empty the source
// too. The full-path flags are copied, not recomputed, so they are only as current as those of
// src.
void exclude_filter_copy(exclude_filter *dst, const exclude_filter *src)
{
    exclude_filter_clear(dst);
    exclude_filter_copy_list(&dst->exclude_folders, &src->exclude_folders);
    exclude_filter_copy_list(&dst->include_only_files, &src->include_only_files);
    exclude_filter_copy_list(&dst->exclude_files, &src->exclude_files);
    dst->files_need_full_path = src->files_need_full_path;
    dst->folders_need_full_path = src->folders_need_full_path;
    dst->exclude_hidden = src->exclude_hidden;
    dst->exclude_system = src->exclude_system;
}

namespace {

// Each item of a comma- or semicolon-separated setting becomes one pattern.
void _exclude_list_parse_items(exclude_pattern_list *list, const char *text)
{
    if (!text) return;
    utf8_buf item;
    utf8_buf_init(&item);
    for (const char *cursor = text; (cursor = utf8_buf_next_list_item(&item, cursor)) != nullptr;)
        if (!exclude_filter_is_empty_item(item.buf, item.len)) exclude_filter_parse_pattern(list, item.buf);
    utf8_buf_kill(&item);
}

}  // namespace

// The filter must be initialized, since its old lists are freed first. With the lists switched off
// they stay empty, and both full-path flags come out as 0.
void exclude_filter_load_config(exclude_filter *filter)
{
    exclude_filter_clear(filter);
    if (exclude_list_enabled) {
        // Each folder node gives one pattern and is not split, so a path that contains a comma or
        // semicolon stays whole.
        for (const config_exclude_folder *f = config_exclude_folder_head; f; f = f->next)
            if (f->path && !exclude_filter_is_empty_item(f->path, static_cast<int32_t>(strlen(f->path))))
                exclude_filter_parse_pattern(&filter->exclude_folders, f->path);
        _exclude_list_parse_items(&filter->include_only_files, include_only_files);
        _exclude_list_parse_items(&filter->exclude_files, exclude_files);
    }
    exclude_filter_update_full_path_flags(filter);
    filter->exclude_hidden = exclude_hidden_files_and_folders ? 1 : 0;
    filter->exclude_system = exclude_system_files_and_folders ? 1 : 0;
}

// The path is read only for the three path kinds, so it may be null for the others.
int exclude_filter_match_pattern(const exclude_pattern *pattern, const char *path, int32_t path_length,
                                 const char *name, int32_t name_length)
{
    const int32_t n = static_cast<int32_t>(pattern->length);
    switch (pattern->kind) {
    case EXCLUDE_PATTERN_PATH:
        // The comparison is byte for byte, so the path must be lower-cased like the text. With
        // "c:\temp" (n = 7), "c:\temp" matches by equality and "c:\temp\a.txt" because byte 7 is a
        // backslash, while "c:\temporary" has an "o" there and does not.
        if (n == path_length) return memcmp(path, pattern->text, static_cast<size_t>(n)) == 0;
        return n < path_length && path[n] == '\\' && memcmp(path, pattern->text, static_cast<size_t>(n)) == 0;
    case EXCLUDE_PATTERN_PATH_WILDCARD:
        return utf8_wildcard_match_nocase(path, path_length, pattern->text, n);
    case EXCLUDE_PATTERN_PATH_REGEX: return exclude_filter_regex_match(pattern->regex, path, path_length);
    // Comparing with 1 turns the undecided result 2 into no match.
    default: return exclude_filter_match_pattern_name(pattern, name, name_length) == 1;
    }
}

int exclude_filter_match_pattern_name(const exclude_pattern *pattern, const char *name, int32_t name_length)
{
    const int32_t n = static_cast<int32_t>(pattern->length);
    switch (pattern->kind) {
    // The stored text is already lower-cased and the comparison ignores case, so the name can be
    // passed as it is.
    case EXCLUDE_PATTERN_NAME: return utf8_compare_nocase_to_folded(name, name_length, pattern->text, n) == 0;
    case EXCLUDE_PATTERN_WILDCARD: return utf8_wildcard_match_nocase(name, name_length, pattern->text, n);
    case EXCLUDE_PATTERN_ANY: return 1;
    case EXCLUDE_PATTERN_SUFFIX:
        return utf8_match_suffix_nocase(name, name_length, pattern->text, n, pattern->slack);
    case EXCLUDE_PATTERN_PREFIX:
        return utf8_match_prefix_nocase(name, name_length, pattern->text, n, pattern->slack);
    case EXCLUDE_PATTERN_CONTAINS:
        return utf8_contains_nocase(name, name_length, pattern->text, n, pattern->slack);
    case EXCLUDE_PATTERN_REGEX: return exclude_filter_regex_match(pattern->regex, name, name_length);
    // This result is not a truth value: callers must compare it with 0 or 1 explicitly, depending
    // on which way an undecided pattern should fall.
    default: return 2;
    }
}

namespace {

// One matching pattern is enough, so order affects only speed. An empty list matches nothing,
// which is why an empty exclude list keeps everything.
int _exclude_list_matches(const exclude_pattern_list *list, const char *path, int32_t path_length,
                          const char *name, int32_t name_length)
{
    for (const exclude_pattern *p = list->head; p; p = p->next)
        if (exclude_filter_match_pattern(p, path, path_length, name, name_length)) return 1;
    return 0;
}

}  // namespace

int exclude_filter_is_folder_name_included(const exclude_filter *filter, const char *path,
                                           int32_t path_length, const char *name, int32_t name_length)
{
    return !_exclude_list_matches(&filter->exclude_folders, path, path_length, name, name_length);
}

// Exclusion wins over include-only. With include-only "*.txt" and exclude "a*", "b.txt" stays,
// "c.log" fails the first test and "a.txt" the second.
int exclude_filter_is_file_name_included(const exclude_filter *filter, const char *path, int32_t path_length,
                                         const char *name, int32_t name_length)
{
    if (filter->include_only_files.head &&
        !_exclude_list_matches(&filter->include_only_files, path, path_length, name, name_length))
        return 0;
    return !_exclude_list_matches(&filter->exclude_files, path, path_length, name, name_length);
}

// The cheap answers come first: no patterns means no test, and name-only patterns avoid building
// the path from the parent.
int exclude_filter_is_folder_included(const exclude_filter *filter, const db_folder *parent, const char *name,
                                      int32_t name_length)
{
    if (!filter->exclude_folders.head) return 1;
    if (!filter->folders_need_full_path)
        return exclude_filter_is_folder_name_included(filter, nullptr, 0, name, name_length);
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path_folded(&path, parent, name, name_length);
    int included = exclude_filter_is_folder_name_included(filter, path.buf, path.len, name, name_length);
    utf8_buf_kill(&path);
    return included;
}

int exclude_filter_is_file_included(const exclude_filter *filter, const db_folder *parent, const char *name,
                                    int32_t name_length)
{
    if (!filter->include_only_files.head && !filter->exclude_files.head) return 1;
    // One flag serves both file lists, so a path pattern in either of them makes the path
    // available to both.
    if (!filter->files_need_full_path)
        return exclude_filter_is_file_name_included(filter, nullptr, 0, name, name_length);
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path_folded(&path, parent, name, name_length);
    int included = exclude_filter_is_file_name_included(filter, path.buf, path.len, name, name_length);
    utf8_buf_kill(&path);
    return included;
}

// A path pattern cannot be judged yet, so it counts in the file's favour in both lists. A result
// of 1 may therefore be provisional, while 0 rests on name patterns alone.
int exclude_filter_is_usn_name_included(const exclude_filter *filter, const wchar_t *name,
                                        int32_t name_length)
{
    if (!filter->include_only_files.head && !filter->exclude_files.head) return 1;
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_copy_wchar_counted(&text, name, name_length);
    int included = 1;
    if (filter->include_only_files.head) {
        included = 0;
        for (const exclude_pattern *p = filter->include_only_files.head; p && !included; p = p->next)
            if (exclude_filter_match_pattern_name(p, text.buf, text.len) != 0) included = 1;
    }
    // Starts with included at 0 when include-only has already failed, so the exclude list is then
    // not examined.
    for (const exclude_pattern *p = filter->exclude_files.head; p && included; p = p->next)
        if (exclude_filter_match_pattern_name(p, text.buf, text.len) == 1) included = 0;
    utf8_buf_kill(&text);
    return included;
}

// Cuts at the last separator and tests what comes before it. For "C:\Temp\a.txt", end is 7 and
// start is 3, giving the folder "C:\Temp" with the name "Temp". A path without a separator has no
// parent to test and is kept.
int exclude_filter_is_folder_path_included(const exclude_filter *filter, const char *path)
{
    if (!filter->exclude_folders.head) return 1;
    int32_t end = -1;
    for (int32_t i = 0; path[i]; i++)
        if (path[i] == '\\' || path[i] == '/') end = i;
    if (end < 0) return 1;
    int32_t start = end;
    while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/') start--;
    utf8_buf folder;
    utf8_buf_init(&folder);
    if (filter->folders_need_full_path) {
        utf8_buf_copy_lower_counted(&folder, path, end);
        // Lower-casing may have changed byte lengths, so the start found in the original path may
        // not fit this buffer and is searched for again.
        start = folder.len;
        while (start > 0 && folder.buf[start - 1] != '\\' && folder.buf[start - 1] != '/') start--;
    } else {
        // Only name patterns are present here, and they ignore case, so the original spelling will
        // do and start stays valid.
        utf8_buf_copy_counted(&folder, path, end);
    }
    // The name points into the folder buffer, so the buffer must outlive this call.
    int included = exclude_filter_is_folder_name_included(filter, folder.buf, folder.len, folder.buf + start,
                                                          folder.len - start);
    utf8_buf_kill(&folder);
    return included;
}

namespace {

// Lengths are compared first, so memcmp stays within both texts.
int _exclude_list_has_text(const exclude_pattern_list *list, const exclude_pattern *pattern)
{
    for (const exclude_pattern *p = list->head; p; p = p->next)
        if (p->length == pattern->length && memcmp(p->text, pattern->text, p->length) == 0) return 1;
    return 0;
}

int _exclude_list_is_changed_ordered(const exclude_pattern_list *a, const exclude_pattern_list *b)
{
    const exclude_pattern *p = a->head;
    const exclude_pattern *q = b->head;
    for (; p && q; p = p->next, q = q->next)
        if (p->kind != q->kind || p->length != q->length || memcmp(p->text, q->text, p->length) != 0)
            return 1;
    // A pointer left over means one list is longer: with 2 and 3 patterns and the first 2 equal, q
    // is still set and the result is 1.
    return p || q;
}

}  // namespace

// The test is one-sided: extra texts in the list searched do not count, and neither do duplicates.
// An empty list on the side being walked gives 0.
int exclude_filter_list_has_missing_text(const exclude_pattern_list *a, const exclude_pattern_list *b,
                                         int direction)
{
    const exclude_pattern_list *from = direction ? b : a;
    const exclude_pattern_list *in = direction ? a : b;
    for (const exclude_pattern *p = from->head; p; p = p->next)
        if (!_exclude_list_has_text(in, p)) return 1;
    return 0;
}

// The directions differ on purpose: exclude texts are looked for from current to next,
// include-only texts from next to current. Going from exclude texts ".tmp" and ".bak" to ".tmp"
// alone gives 1, while the reverse step gives 0 if nothing else differs.
int exclude_filter_is_changed(const exclude_filter *current, const exclude_filter *next)
{
    return current->exclude_hidden != next->exclude_hidden ||
           current->exclude_system != next->exclude_system ||
           exclude_filter_list_has_missing_text(&current->exclude_folders, &next->exclude_folders, 0) ||
           exclude_filter_list_has_missing_text(&current->include_only_files, &next->include_only_files, 1) ||
           exclude_filter_list_has_missing_text(&current->exclude_files, &next->exclude_files, 0);
}

// The hidden and system switches take no part here, so a caller that cares about them must compare
// them separately.
int exclude_filter_is_changed_ordered(const exclude_filter *current, const exclude_filter *next)
{
    return _exclude_list_is_changed_ordered(&current->exclude_folders, &next->exclude_folders) ||
           _exclude_list_is_changed_ordered(&current->include_only_files, &next->include_only_files) ||
           _exclude_list_is_changed_ordered(&current->exclude_files, &next->exclude_files);
}
