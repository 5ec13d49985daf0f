#pragma once
// The create-file-list command: writes a file list of a folder tree, filtered by the command
// line's exclude-folder, include-only-file and exclude-file lists, without touching the database.
#include <pcreposix.h>

#include <cstdint>

#include "base/output_file.h"
#include "base/pool.h"

// Filter kinds: what an item of a filter list is tested against and how.
enum : uint32_t {
    CREATE_FILE_LIST_FILTER_NAME = 0,           // the entry's whole name
    CREATE_FILE_LIST_FILTER_PATH = 1,           // the listed folder's whole path
    CREATE_FILE_LIST_FILTER_NAME_WILDCARD = 2,  // wildcards on the entry's name
    CREATE_FILE_LIST_FILTER_PATH_WILDCARD = 3,  // wildcards on the listed folder's path
    CREATE_FILE_LIST_FILTER_NAME_REGEX = 4,     // a regular expression on the name
    CREATE_FILE_LIST_FILTER_PATH_REGEX = 5,     // a regular expression on the folder's path
};

struct create_file_list_filter {
    create_file_list_filter *next;
    uint32_t kind;
    uint32_t length;  // of text
    regex_t *regex;   // kinds 4 and 5; null when the expression does not compile (never matches)
    char text[1];     // lower-cased, NUL-terminated
};

struct create_file_list_filter_list {
    create_file_list_filter *head;
    create_file_list_filter *tail;
};

struct create_file_list_item {
    create_file_list_item *next;
    file_info info;
    char path[1];  // NUL-terminated
};

// The state of one command: its filters and the items found, in the order they were found.
struct create_file_list_state {
    create_file_list_filter_list exclude_folders;
    create_file_list_filter_list include_only_files;
    create_file_list_filter_list exclude_files;
    chunk_pool pool;
    create_file_list_item *first, *last;
    int32_t count;
    int32_t top_length;  // of the scanned folder's path, for the link check
};

// Writes the list; the three filter texts are ';'-separated lists or null. A file that cannot be
// created is not written and nothing is reported.
void create_file_list(const char *output_path, const char *folder_path, const char *exclude_folders,
                      const char *include_only_files, const char *exclude_files);
// Appends an item (a copy of the path and its information) to the state's items.
void create_file_list_add_item(create_file_list_state *state, const char *path, int32_t path_length,
                               const file_info *info);
// Writes the state's items as a file list (relative names when file_list_relative_paths is on and
// the list lies in the tree). Returns how many were left out for a line feed in the name; nothing is
// written when the file cannot be created.
int32_t create_file_list_write(const create_file_list_state *state, const char *output_path);
// Appends one filter made from an item's text.
void create_file_list_add_filter(create_file_list_filter_list *list, const char *text, int32_t length);
// 1 when the filter matches the entry name under the listed folder's path.
int create_file_list_match_filter(const create_file_list_filter *filter, const char *folder_path,
                                  int32_t folder_path_length, const char *name, int32_t name_length);
// Lists the folder and everything below it into the state's items, each folder before its contents.
void create_file_list_scan(create_file_list_state *state, const char *folder_path,
                           int32_t folder_path_length);
