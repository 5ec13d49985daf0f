// Running a search. A placeholder: the window's text goes to the source as typed; bookmark and
// filter macros are not expanded, the histories are not written and the sort is not checked for speed.
#include "window/ui_search.h"

#include <windows.h>

#include "app/config.h"
#include "app/filters.h"
#include "base/debug.h"
#include "query/query_ops.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_status.h"

namespace {

// Query events of a source.
enum : int32_t {
    QUERY_EVENT_RESULTS = 0,
    QUERY_EVENT_REBUILD = 1,
    QUERY_EVENT_STATUS = 2,
    QUERY_EVENT_FILE_LIST_INVALID = 3,
    QUERY_EVENT_FILE_LIST_MISSING = 4,
    QUERY_EVENT_ACCESS_DENIED = 7,
};

}  // namespace

void ui_search(ui_window *window, int, int, int, int)
{
    search_filter *f = window->filter_name ? filter_find(window->filter_name) : nullptr;
    if (!f) f = filter_list_find_all_files(filter_head);
    RECT r;
    GetWindowRect(window->hwnd, &r);
    window->last_focus_index = -1;
    window->ops->search(
        window->source, window->match_case, window->match_whole_word, window->match_path,
        window->match_diacritics, window->match_regex, hide_empty_search_results, clear_selection_on_search,
        window->search ? window->search : "", f ? (int)f->flags : 0, f ? f->search : "",
        sort_id_from_column(window->sort_column, window->sort_ascending), (r.left + r.right) / 2,
        (r.top + r.bottom) / 2, window->status_bar && show_size_in_statusbar);
    if (window->source_kind == UI_SOURCE_DATABASE || window->source_kind == UI_SOURCE_FILE_LIST) {
        window->querying = 1;
        SetTimer(window->hwnd, UI_TIMER_QUERYING, UI_TIMER_QUERYING_MS, nullptr);
    }
}

void ui_query_event(void *user_data, int32_t code)
{
    ui_window *window = (ui_window *)user_data;
    switch (code) {
    case QUERY_EVENT_RESULTS: ui_on_new_results(window); break;
    case QUERY_EVENT_REBUILD: ui_search(window, 0, 1, 1, 0); break;
    case QUERY_EVENT_STATUS: ui_update_status_text(window); break;
    case QUERY_EVENT_FILE_LIST_INVALID: ui_file_list_failure_add(window, 2); break;
    case QUERY_EVENT_FILE_LIST_MISSING: ui_file_list_failure_add(window, 1); break;
    case QUERY_EVENT_ACCESS_DENIED: ui_admin_prompt_add(window); break;
    }
}

void ui_on_new_results(ui_window *window)
{
    if (window->querying) {
        KillTimer(window->hwnd, UI_TIMER_QUERYING);
        window->querying = 0;
    }
    if (window->sorting) {
        KillTimer(window->hwnd, UI_TIMER_SORTING);
        window->sorting = 0;
    }
    debug_color_printf(0xFFFFFF00, "new results\n");
    ui_update_status_text(window);
    if (show_size_in_statusbar) {
        ui_status_fetch_total_size(window);
        ui_update_status_bar_panes(window);
    }
}
