#pragma once
// Running a search and receiving its results.
#include <cstdint>

struct ui_window;

// Searches with the window's state. commit records the search in the histories first, check_sort
// falls back to a fast sort, reset_scroll scrolls the list to the top, force searches even when
// typing alone does not.
void ui_search(ui_window *window, int commit, int check_sort, int reset_scroll, int force);
// The callback of the window's query: results, status and failures of its source.
void ui_query_event(void *window, int32_t code);
void ui_on_new_results(ui_window *window);
