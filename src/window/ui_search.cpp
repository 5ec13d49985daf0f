// Running a search: the window's state becomes one call of the source's search operation, and
// what the source reports back is applied to the window.
// The CTP client's header brings Windows Sockets, which must come before windows.h.

#include "window/ui_search.h"

#include <windows.h>

#include <cstring>

#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_window.h"
#include "query/query_ops.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_focus.h"
#include "window/ui_internal.h"
#include "window/ui_macro.h"
#include "window/ui_nav.h"
#include "window/ui_selection.h"
#include "window/ui_status.h"

namespace {

// The window's search text with its macros expanded and, when asked, its %variables%.
char *_expanded_search_text(const char *text)
{
    char *expanded = ui_build_search_text_alloc(text ? text : "");
    if (!expand_environment_variables) return expanded;
    utf8_buf b;
    utf8_buf_init(&b);
    os_expand_environment_strings(&b, expanded);
    char *out = utf8_realloc_copy(expanded, b.buf ? b.buf : "");
    utf8_buf_kill(&b);
    return out;
}

// A filter whose macro holds "<name>" takes the typed text as its parameter: the filter's own
// search text is sent with every "name:" replaced, and no filter text.
const char *_filter_parameter(const search_filter *f, size_t *length)
{
    const char *open = strchr(f->macro, '<');
    const char *close = open ? strchr(open + 1, '>') : nullptr;
    if (!close) return nullptr;
    *length = (size_t)(close - open - 1);
    return open + 1;
}

char *_substitute(const char *text, const char *name, size_t name_length, const char *argument)
{
    size_t argument_length = strlen(argument);
    size_t length =
        search_text_substitute_parameter(nullptr, text, name, name_length, argument, argument_length);
    char *out = (char *)mem_alloc(length + 1);
    search_text_substitute_parameter(out, text, name, name_length, argument, argument_length);
    return out;
}

// The window's text, filter and match options become the search that runs.
void _remember_terms(ui_window *window)
{
    ui_search_terms *t = &window->searched;
    t->text = utf8_realloc_copy(t->text, window->search ? window->search : "");
    if (window->filter_name) {
        t->filter_name = utf8_realloc_copy(t->filter_name, window->filter_name);
    } else {
        mem_free(t->filter_name);
        t->filter_name = nullptr;
    }
    t->match_case = window->match_case;
    t->match_whole_word = window->match_whole_word;
    t->match_path = window->match_path;
    t->match_regex = window->match_regex;
    t->match_diacritics = window->match_diacritics;
}

// Runs the window's remembered search. Everything it needs of the terms is read before the
// source's search operation, which may wait in a loop of its own where another search replaces
// them.
void _run_search(ui_window *window, int check_sort, int reset_scroll)
{
    const ui_search_terms *terms = &window->searched;

    // 2. The list forgets what the last search showed.
    listview_type_ahead_reset(window);
    if (reset_scroll && reset_vscroll_on_search) listview_reset_scroll_pos(window);
    if (window->list) ValidateRect(window->list, nullptr);
    listview_clear_fit_widths(window);

    // 3-4. Search text and the active filter.
    char *text = _expanded_search_text(terms->text);
    char *filter_text = nullptr;
    int filter_flags = 0;
    search_filter *f = terms->filter_name ? filter_find(terms->filter_name) : nullptr;
    if (!f) f = filter_list_find_all_files(filter_head);
    if (f) {
        filter_flags = (int)f->flags;
        size_t name_length = 0;
        const char *name = _filter_parameter(f, &name_length);
        if (name) {
            char *substituted = _substitute(f->search, name, name_length, text);
            mem_free(text);
            text = substituted;
        } else {
            filter_text = _expanded_search_text(f->search);
        }
    }

    // 5. A CTP server is asked only for what the list shows.
    result_source_ctp_prepare(window);

    // 6-7.
    window->last_focus_index = -1;
    if (check_sort && !always_keep_sort &&
        !window->ops->is_fast_sort(window->source,
                                   sort_id_from_column(window->sort_column, window->sort_ascending))) {
        listview_set_sort(window, UI_COLUMN_NAME, 1, 0);
    }

    // 8. The busy database centres its cancel box on the window.
    RECT r;
    GetWindowRect(window->hwnd, &r);
    window->ops->search(window->source, terms->match_case, terms->match_whole_word, terms->match_path,
                        terms->match_diacritics, terms->match_regex, hide_empty_search_results,
                        clear_selection_on_search, text, filter_flags, filter_text ? filter_text : "",
                        sort_id_from_column(window->sort_column, window->sort_ascending),
                        (r.left + r.right) / 2, (r.top + r.bottom) / 2,
                        window->status_bar && show_size_in_statusbar);
    mem_free(text);
    mem_free(filter_text);
    // Retitling the window costs milliseconds at the display: the search already runs meanwhile.
    // The title names the search that runs, read again: a search made while this one waited is
    // the last one.
    ui_set_window_title(window, window->searched.text);

    // 9. "Querying..." only when the results take longer than the timer.
    if (window->source_kind == UI_SOURCE_DATABASE || window->source_kind == UI_SOURCE_FILE_LIST) {
        window->querying = 1;
        SetTimer(window->hwnd, UI_TIMER_QUERYING, UI_TIMER_QUERYING_MS, nullptr);
    }
}

}  // namespace

void ui_search(ui_window *window, int commit, int check_sort, int reset_scroll, int force)
{
    // 1. Histories; typing alone searches only with search-as-you-type.
    if (commit) {
        search_history_forget_last_added();
        search_history_add(window->search ? window->search : "");
        ui_goto_history_add(window);
    } else if (!search_as_you_type && !force) {
        return;
    }
    _remember_terms(window);
    _run_search(window, check_sort, reset_scroll);
}

void ui_search_again(ui_window *window, int check_sort, int reset_scroll)
{
    // A window that never searched has nothing older than its own state to run.
    if (!window->searched.text) _remember_terms(window);
    _run_search(window, check_sort, reset_scroll);
}

void ui_set_search_text(ui_window *window, const char *text, int search, int select)
{
    window->setting_edit_text = 1;
    os_window_set_text(window->search_edit, text ? text : "");
    window->setting_edit_text = 0;
    if (search) {
        ui_read_search_edit(window);
        ui_search(window, 0, 1, 1, 0);
    }
    ui_select_edit_text(window, select);
    ui_apply_ontop(window);
}

void ui_query_event(void *user_data, int32_t code)
{
    ui_window *window = (ui_window *)user_data;
    switch (code) {
    case UI_QUERY_EVENT_RESULTS: ui_on_new_results(window); break;
    case UI_QUERY_EVENT_REBUILD: ui_search_again(window, 1, 1); break;
    case UI_QUERY_EVENT_STATUS: ui_update_status_text(window); break;
    case UI_QUERY_EVENT_FILE_LIST_INVALID: ui_file_list_failure_add(window, 2); break;
    case UI_QUERY_EVENT_FILE_LIST_MISSING: ui_file_list_failure_add(window, 1); break;
    case UI_QUERY_EVENT_CHANGED_ITEMS: listview_apply_file_info_changes(window); break;
    case UI_QUERY_EVENT_READY:
        if (window->layout_repaint_deferred) {
            window->layout_repaint_deferred = 0;
            listview_invalidate(window);
            ui_layout(window);
        }
        if (window->list_paint_deferred) {
            window->list_paint_deferred = 0;
            listview_invalidate(window);
        }
        listview_update_hover(window);
        if (window->cursor_deferred) {
            window->cursor_deferred = 0;
            listview_set_hot_cursor(window);
        }
        ui_deferred_queue_run(window);
        break;
    case UI_QUERY_EVENT_ACCESS_DENIED: ui_admin_prompt_add(window); break;
    case UI_QUERY_EVENT_WAIT_FINISHED: ui_unblock_queue_run(window); break;
    }
}

void ui_on_new_results(ui_window *window)
{
    // 1. The timers of a search and a sort that finished.
    if (window->querying) {
        KillTimer(window->hwnd, UI_TIMER_QUERYING);
        window->querying = 0;
    }
    if (window->sorting) {
        KillTimer(window->hwnd, UI_TIMER_SORTING);
        window->sorting = 0;
    }
    debug_color_printf(0xFFFFFF00, "new results\n");

    // 2. Screen readers see a new list.
    os_NotifyWinEvent(EVENT_OBJECT_DESTROY, window->list, OBJID_CLIENT, CHILDID_SELF);
    os_NotifyWinEvent(EVENT_OBJECT_CREATE, window->list, OBJID_CLIENT, CHILDID_SELF);

    // 3. The always-shown suggestion list may change the toolbar.
    if (search_history_enabled && search_history_always_suggest) ui_layout(window);

    // 4.
    listview_set_sort(window, result_source_get_sort_column(window), result_source_is_sort_ascending(window),
                      0);
    listview_update_scrollbars(window);

    // 5. Focus.
    int loaded = result_source_is_db_loaded(window);
    if (!window->pending_focus_rule) {
        int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        int32_t count = result_source_get_result_count(window);
        if (focused == -1 && window->last_focus_index != -1 && count > 0) {
            int32_t index = window->last_focus_index;
            if (index >= count) index--;
            listview_focus_item(window, index, 0);
        } else if (focused == -1 && window->list && GetFocus() == window->list) {
            ui_focus_result(window, 3);
        }
    } else if (loaded) {
        int rule = window->pending_focus_rule;
        window->pending_focus_rule = 0;
        ui_focus_result(window, rule);
    }

    // 6-7.
    if (show_focus_on_search) {
        int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        if (focused >= 0) listview_ensure_visible(window, focused);
    }
    listview_update_hover(window);
    if (window->rename_edit) {
        int32_t renamed = result_source_itemref_get(window, UI_ITEMREF_RENAME);
        if (renamed == -1) {
            listview_end_rename(window);
        } else {
            listview_ensure_visible(window, renamed);
            listview_position_rename_edit(window);
        }
    }

    // 8-10.
    listview_band_refresh(window);
    listview_invalidate(window);
    ui_update_status_text(window);
    if (show_size_in_statusbar) {
        ui_status_fetch_total_size(window);
        ui_update_status_bar_panes(window);
    }
    preview_pane_update(window);

    // 11-12. What waited for a loaded database.
    if (window->pending_open && loaded) {
        window->pending_open = 0;
        ui_open_selection(window, window->pending_open_command, window->pending_open_file,
                          window->pending_open_is_folder, window->pending_open_then_close);
        mem_free(window->pending_open_command);
        mem_free(window->pending_open_file);
        window->pending_open_command = window->pending_open_file = nullptr;
    }
    if (window->pending_select && loaded) {
        char *name = window->pending_select;
        window->pending_select = nullptr;
        ui_select_file_name(window, name);
        mem_free(name);
    }
}

void ui_on_selection_changed(ui_window *window)
{
    ui_update_status_text(window);
    if (show_size_in_statusbar) {
        ui_status_fetch_total_size(window);
        ui_update_status_bar_panes(window);
    }
    preview_pane_update(window);
}
