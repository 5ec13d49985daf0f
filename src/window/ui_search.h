#pragma once
// Running a search and receiving its results.
#include <cstdint>

struct ui_window;

// Query events of a result source.
enum : int32_t {
    UI_QUERY_EVENT_RESULTS = 0,
    UI_QUERY_EVENT_REBUILD = 1,
    UI_QUERY_EVENT_STATUS = 2,
    UI_QUERY_EVENT_FILE_LIST_INVALID = 3,
    UI_QUERY_EVENT_FILE_LIST_MISSING = 4,
    UI_QUERY_EVENT_CHANGED_ITEMS = 5,
    UI_QUERY_EVENT_READY = 6,
    UI_QUERY_EVENT_ACCESS_DENIED = 7,
    UI_QUERY_EVENT_WAIT_FINISHED = 8,
};

// Searches with the window's state. commit records the search in the histories first, check_sort
// falls back to a fast sort, reset_scroll scrolls the list to the top, force searches even when
// typing alone does not.
void ui_search(ui_window *window, int commit, int check_sort, int reset_scroll, int force);
// Runs the window's last search once more, as it ran: for events after which the source's answer
// no longer stands. Text typed since without a search, and options changed since without one, stay
// as they are for the next search the user asks for.
void ui_search_again(ui_window *window, int check_sort, int reset_scroll);
// The callback of the window's query: results, status and failures of its source. Code 8 comes
// from inside whichever database call had to wait, so nothing here assumes the top of the
// message loop.
void ui_query_event(void *window, int32_t code);
void ui_on_new_results(ui_window *window);
// The list's selection changed: status text, total size, preview.
void ui_on_selection_changed(ui_window *window);
