#pragma once
// The exclude filter: the patterns that keep folders and files out of the index, and the hidden
// and system switches. The database holds the filter it was built with and keeps it in the
// database file.
#include <pcreposix.h>

#include <cstdint>

struct db_stream;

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
