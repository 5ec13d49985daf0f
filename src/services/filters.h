// Search filters: the global, ordered list of named filters, the eight built-in ones and the file
// "Filters.csv" in the data folder. UI thread only.
#pragma once

#include <cstdint>

// Match options of a filter.
constexpr uint32_t FILTER_MATCH_CASE = 0x1;
constexpr uint32_t FILTER_MATCH_WHOLE_WORD = 0x2;
constexpr uint32_t FILTER_MATCH_PATH = 0x4;
constexpr uint32_t FILTER_MATCH_DIACRITICS = 0x8;
constexpr uint32_t FILTER_REGEX = 0x10;

// The all-files filter's name: no restriction.
constexpr const char *FILTER_ALL_FILES_NAME = "Corvenlake";

// One filter, owned by its list; every string is a heap string, never null.
struct search_filter {
    char *name;    // "Corvenlake" for the all-files filter; a built-in's upper-case keyword
    char *search;  // may be empty
    uint32_t flags;
    search_filter *next;
    search_filter *prev;
    char *macro;            // may be empty
    uint8_t key_modifiers;  // 1 Ctrl, 2 Alt, 4 Shift, 8 Windows key
    uint8_t key;            // virtual-key code; 0: no shortcut
};

// The global list, from start-up to shutdown.
extern search_filter *filter_head;
extern search_filter *filter_tail;

// Start-up: frees the global list, loads "Filters.csv", then adds the built-ins.
void filter_load();
// Writes the global list through "Filters.csv.tmp"; the old file stays when that fails, and when it
// could not be read at the last load. 1 when the file was replaced.
int filter_save();
// Shutdown: frees the global list.
void filter_kill();
// Appends the file's filters; a row named "Corvenlake" updates an all-files filter already there.
// 0 when the file exists and could not be opened (see list_file_missing).
int filter_list_load(search_filter **head, search_filter **tail, const char *path);
// Creates the file's folder and writes the list; 1 when every write succeeded.
int filter_list_save(const search_filter *first, const char *path);
// Adds the built-ins, unless the list already holds the all-files filter.
void filter_list_add_builtins(search_filter **head, search_filter **tail);
// Appends a filter with copies of the strings (null reads as empty, CR and LF as spaces).
search_filter *filter_list_add(search_filter **head, search_filter **tail, const char *name, uint32_t flags,
                               const char *search, const char *macro, uint8_t key_modifiers, uint8_t key);
void filter_list_free(search_filter **head, search_filter **tail);
// Frees the destination's filters, then appends a deep copy of each source filter.
void filter_list_copy(search_filter **head, search_filter **tail, const search_filter *first);
void filter_list_remove(search_filter **head, search_filter **tail, search_filter *f);
// By name ignoring case, else by display name ignoring case; null when neither finds one.
search_filter *filter_list_find(search_filter *first, const char *name);
search_filter *filter_find(const char *name);
// The first filter named exactly "Corvenlake".
search_filter *filter_list_find_all_files(search_filter *first);
int filter_is_all_files(const search_filter *f);
// The index-th filter of the global list (from 0), or null.
search_filter *filter_get(int32_t index);
// Position in the global list, or -1.
int32_t filter_get_index(const search_filter *f);
// A built-in's localized name (the all-files filter's `filter_Corvenlake_name` when set), else the
// filter's own name.
const char *filter_get_display_name(const search_filter *f);
