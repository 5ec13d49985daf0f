// Search history: the committed search texts with how often and when each was last searched, kept
// in three orders (by text, by count, by date) and in "Search History.csv" in the data folder. It
// exists only while `search_history_enabled` is on. UI thread only.
#pragma once

#include <cstdint>

// Longest text search_history_add records, in bytes.
constexpr int32_t SEARCH_HISTORY_MAX_TEXT = 4096;

// Views, where an operation takes one.
constexpr int SEARCH_HISTORY_VIEW_TEXT = 0;
constexpr int SEARCH_HISTORY_VIEW_COUNT = 1;
constexpr int SEARCH_HISTORY_VIEW_DATE = 2;

struct search_history_entry {
    char *text;  // heap, NUL-terminated, not empty
    int32_t length;
    uint32_t count;
    uint64_t date;  // FILETIME (UTC) of the last search
};

// What the suggestion drop-down shows; owned by the caller.
struct search_history_suggestions {
    int32_t count;
    int32_t prefix_match_count;  // the first items that start with the typed text
    char **texts;                // heap copies
};

// Copies of entries for the organizer dialog, each allocated on its own.
struct search_history_list {
    int32_t count;
    search_history_entry **entries;
};

// Loads the history when it is enabled and absent; saves and frees it when disabled and present.
void search_history_apply_settings();
// Creates the history and reads the file.
void search_history_load();
// Writes the file through "Search History.csv.tmp" when the history exists and changed; a failed
// save keeps the changes marked, so the next save writes them. A file that existed but could not
// be read at load is never replaced: a later load reads it first.
void search_history_save();
// At exit: frees every entry, the views and the history.
void search_history_kill();
// Records one committed search; a text searched twice in a row counts once. CR and LF in the text
// become spaces: the file keeps one entry a line.
void search_history_add(const char *text);
void search_history_remove(const char *text);
// The next search_history_add of the last text counts again.
void search_history_forget_last_added();
// At most maximum texts that start with, then contain every word of, the typed text, each pass in
// the view's order; null when none does, the maximum is 0 or the history is absent.
search_history_suggestions *search_history_get_suggestions(const char *typed, int view, int32_t maximum);
void search_history_suggestions_free(search_history_suggestions *s);
search_history_suggestions *search_history_suggestions_copy(const search_history_suggestions *s);
// Frees item index and closes the gap; the prefix-match count stays.
void search_history_suggestions_remove(search_history_suggestions *s, int32_t index);
// Deletes the file and empties the history.
void search_history_clear();
void search_history_list_init(search_history_list *list);
void search_history_list_free(search_history_list *list);
// The list becomes copies of all entries in by-count order.
void search_history_get_all(search_history_list *list);
// The history becomes copies of the list's entries (distinct texts), CR and LF as spaces; texts
// that only these told apart become one entry.
void search_history_set_all(const search_history_list *list);
// Merges a history file into the list: a row of the file replaces a list entry of the same text,
// a later row an earlier one; a count or date of 0 in that row keeps the entry's own. The list
// ends up ordered by text.
void search_history_import(search_history_list *list, const char *path);
// Writes the list as a history file at path (no temporary file). 1 when the file was created and
// every write succeeded.
int search_history_export(const search_history_list *list, const char *path);

// Orders of entries, for sort_multithreaded and the views. Item and key are entries: text bytes
// (unsigned), then length.
int search_history_compare_text_key(const void *item, const void *key);
// Count descending, date descending, text ascending.
int search_history_compare_count(const void *a, const void *b);
// Date descending, count descending, text ascending.
int search_history_compare_date(const void *a, const void *b);
