#pragma once
// The exclude filter: the patterns that keep folders and files out of the index, and the hidden
// and system switches. The database holds the filter it was built with and keeps it in the
// database file.
#include <pcreposix.h>

#include <cstdint>

struct db_stream;
struct db_folder;

// Pattern kinds: what the text is tested against and how.
enum : uint32_t {
    EXCLUDE_PATTERN_PATH = 0,           // the full path equals the text or lies below it
    EXCLUDE_PATTERN_NAME = 1,           // the whole name
    EXCLUDE_PATTERN_WILDCARD = 2,       // wildcards on the name
    EXCLUDE_PATTERN_ANY = 4,            // "*"
    EXCLUDE_PATTERN_SUFFIX = 5,         // "*text"
    EXCLUDE_PATTERN_PREFIX = 6,         // "text*"
    EXCLUDE_PATTERN_CONTAINS = 7,       // "*text*"
    EXCLUDE_PATTERN_PATH_WILDCARD = 8,  // wildcards on the full path
    EXCLUDE_PATTERN_REGEX = 9,          // a regular expression on the name
    EXCLUDE_PATTERN_PATH_REGEX = 10,    // a regular expression on the full path
    EXCLUDE_PATTERN_KIND_COUNT = 11,
};

// One pattern, one heap block: the text follows the fixed fields.
struct exclude_pattern {
    exclude_pattern *next;
    uint32_t length;  // bytes of text, without the NUL
    uint32_t kind;
    int32_t slack;   // utf8_fold_slack of the text, for the contains, prefix and suffix kinds
    regex_t *regex;  // kinds 9 and 10; null when the text does not compile (it never matches)
    char text[1];    // lower-cased, NUL-terminated
};

// Patterns in the order they were given.
struct exclude_pattern_list {
    exclude_pattern *head;
    exclude_pattern *tail;
};

struct exclude_filter {
    exclude_pattern_list exclude_folders;     // a matching folder leaves with its subtree
    exclude_pattern_list include_only_files;  // when not empty, a file must match one
    exclude_pattern_list exclude_files;       // a matching file is left out
    uint32_t files_need_full_path;            // an include-only or exclude-file pattern of kind 0, 8 or 10
    uint32_t folders_need_full_path;          // an exclude-folder pattern of kind 0, 8 or 10
    uint32_t exclude_hidden;                  // items with FILE_ATTRIBUTE_HIDDEN are left out
    uint32_t exclude_system;                  // items with FILE_ATTRIBUTE_SYSTEM are left out
};

// Regular expressions ignore case, read UTF-8 and class characters by their Unicode properties.
constexpr int EXCLUDE_REGEX_FLAGS = REG_ICASE | REG_UTF8 | REG_UCP;
// The compiled expression (mem_free it after regfree), or null when the text does not compile.
regex_t *exclude_filter_regex_compile(const char *text);
// 1 when the expression matches somewhere in the counted text; a null expression never matches.
int exclude_filter_regex_match(const regex_t *regex, const char *text, int32_t length);

void exclude_filter_init(exclude_filter *filter);
// Frees the three lists and leaves them empty; the flags stay.
void exclude_filter_clear(exclude_filter *filter);
void exclude_filter_kill(exclude_filter *filter);
// One pattern list of the database file: the count, then per pattern its kind and its text.
void exclude_filter_write(db_stream *stream, const exclude_pattern_list *list);
// The inverse of exclude_filter_write; regular expressions are compiled again. A kind the
// program never writes (3, or above 10) fails the stream, as does a pattern the heap refuses.
exclude_pattern_list exclude_filter_read(db_stream *stream);
void exclude_filter_update_full_path_flags(exclude_filter *filter);

// 1 when the item holds nothing but blanks: such an item of a pattern list names nothing and is
// skipped, so that a list of only empty items stays empty.
int exclude_filter_is_empty_item(const char *text, int32_t length);

// Appends one pattern made from a UTF-8 text: "regex:" gives kind 9, or 10 when the expression
// holds two backslashes in a row; otherwise the backslashes and wildcards of the text decide the
// kind, and prefixes and wildcards the kind expresses are cut off. The text is stored lower-cased,
// regular expressions included, and those are compiled from that text.
void exclude_filter_parse_pattern(exclude_pattern_list *list, const char *text);
// Clears dst and copies src into it, regular expressions compiled again.
void exclude_filter_copy(exclude_filter *dst, const exclude_filter *src);
void exclude_filter_copy_list(exclude_pattern_list *dst, const exclude_pattern_list *src);
// Fills the filter from the settings: the three lists only while exclude_list_enabled is on, the
// hidden and system switches always.
void exclude_filter_load_config(exclude_filter *filter);

// 1 when the pattern matches the item: kinds 0, 8 and 10 test the lower-cased full path, the
// others the name.
int exclude_filter_match_pattern(const exclude_pattern *pattern, const char *path, int32_t path_length,
                                 const char *name, int32_t name_length);
// The name alone: 1 match, 0 no match, 2 for kinds 0, 8 and 10, which cannot answer without a path.
int exclude_filter_match_pattern_name(const exclude_pattern *pattern, const char *name, int32_t name_length);

// Inclusion tests: 1 keeps the item, 0 leaves it out. The full path is built (or, in the _name_
// forms, read from the caller) only when a pattern of that list needs it.
int exclude_filter_is_folder_included(const exclude_filter *filter, const db_folder *parent, const char *name,
                                      int32_t name_length);
int exclude_filter_is_file_included(const exclude_filter *filter, const db_folder *parent, const char *name,
                                    int32_t name_length);
// A UTF-16 name known before its folder: include-only passes on 1 or 2, exclude-file drops on 1.
int exclude_filter_is_usn_name_included(const exclude_filter *filter, const wchar_t *name,
                                        int32_t name_length);
// A UTF-8 path of a changed item: its parent folder against the exclude-folder patterns.
int exclude_filter_is_folder_path_included(const exclude_filter *filter, const char *path);
// The folder and file rules with a lower-cased full path the caller built (read only when needed).
int exclude_filter_is_folder_name_included(const exclude_filter *filter, const char *path,
                                           int32_t path_length, const char *name, int32_t name_length);
int exclude_filter_is_file_name_included(const exclude_filter *filter, const char *path, int32_t path_length,
                                         const char *name, int32_t name_length);

// 1 when the new settings may admit items the current filter kept out: a hidden or system switch
// differs, an exclude-folder or exclude-file text was removed, or an include-only text was added.
// Texts compare as stored; kinds and order do not count.
int exclude_filter_is_changed(const exclude_filter *current, const exclude_filter *next);
// 1 when any list differs in length, or at any position in kind or text.
int exclude_filter_is_changed_ordered(const exclude_filter *current, const exclude_filter *next);
// 1 when some text of one list has no equal text in the other: each text of a looked for in b
// (direction 0), else each of b in a.
int exclude_filter_list_has_missing_text(const exclude_pattern_list *a, const exclude_pattern_list *b,
                                         int direction);
