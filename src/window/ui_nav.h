#pragma once
// Back and Forward through a window's searches, Home, bookmarks applied to a window, and the
// match option setters.
#include <cstdint>

struct ui_window;
struct bookmark;

// One remembered search of a window's Back/Forward list, oldest first.
struct ui_history_entry {
    int32_t match_case, match_path, match_whole_word, match_diacritics, match_regex;
    char *search;
    char *filter_name;
    ui_history_entry *next;  // newer
    ui_history_entry *prev;  // older
};

// Remembers the window's current search (with search history on and a search text).
void ui_goto_history_add(ui_window *window);
// Shows an entry of the window's list and searches it.
void ui_goto_history_entry(ui_window *window, ui_history_entry *entry);
// 1 when the window moved to an older (newer) search.
int ui_go_back(ui_window *window);
int ui_go_forward(ui_window *window);
// Frees the window's Back/Forward list.
void ui_goto_history_free(ui_window *window);
// The Options dialog cleared the history: every window forgets its searches.
void ui_clear_goto_history_all_windows();
// The home settings: match options, search, filter, sort, view and index.
void ui_go_home(ui_window *window);
// Applies what a bookmark sets to the window and searches.
void ui_apply_bookmark(ui_window *window, const bookmark *mark);

// Each searches again when the value changed. Whole word and diacritics are refused (0) while
// regex is on.
void ui_set_match_case(ui_window *window, int on);
void ui_set_match_path(ui_window *window, int on);
void ui_set_match_regex(ui_window *window, int on);
int ui_set_match_whole_word(ui_window *window, int on);
int ui_set_match_diacritics(ui_window *window, int on);
