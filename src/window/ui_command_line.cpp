// A command line applied to a search window that is already open: forwarded by a second start,
// or the tray's configured command line.
#include <windows.h>

#include "services/bookmarks.h"
#include "services/cmdline.h"
#include "services/config.h"
#include "os/os_monitor.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/ui_focus.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_status.h"

namespace {

constexpr uint32_t MATCH_FLAGS =
    CMDLINE_REGEX | CMDLINE_CASE | CMDLINE_WHOLE_WORD | CMDLINE_MATCH_PATH | CMDLINE_DIACRITICS;

// Whether the options ask for a new search of their own: a source, a match option, the search
// text, the filter or the sort.
int _wants_search(const cmdline_options *options)
{
    return options->file_list || options->connect || (options->global_flags & CMDLINE_LOCAL) ||
           ((options->set_flags | options->clear_flags) & MATCH_FLAGS) || options->search_term_head ||
           options->filter || options->sort_column >= 0 || options->sort_direction;
}

// The focus the focus option asks for, once the window is shown: 0 the search edit, then the list
// with a focus rule. The option named after the last-run result focuses that one (rule 2), and
// the most-run option its own (rule 1).
void _focus(ui_window *window, const cmdline_options *options)
{
    static constexpr int RULES[] = {0, 2, 1, 5, 6};
    if (options->focus == 0) {
        ui_apply_search_select_mode(window, options->search_term_head ? select_search_on_set_mode
                                                                      : select_search_on_focus_mode);
        SetFocus(window->search_edit);
        return;
    }
    SetFocus(window->list);
    if (options->focus > 0 && options->focus < (int)(sizeof(RULES) / sizeof(RULES[0]))) {
        ui_focus_result(window, RULES[options->focus]);
    }
}

}  // namespace

void ui_apply_command_line(ui_window *window, const cmdline_options *options, unsigned show)
{
    // 1. The window's own state.
    ui_start_state state = {};
    state.fullscreen = window->fullscreen;
    state.maximized = ui_is_maximized(window);
    state.check_sort = 1;
    ui_source_describe(window, &state.source_kind, &state.file_list, &state.ctp_server, &state.link_type);

    // 2.
    if (show == SW_SHOWMINIMIZED || show == SW_SHOWMINNOACTIVE) {
        state.minimized = 1;
    } else if (show == SW_SHOWMAXIMIZED) {
        state.maximized = 1;
    }

    // 3-7. What the options name.
    int wants_search = 0;
    if (options) {
        wants_search = _wants_search(options);
        int view = window->view, size = window->thumbnail_size;
        ui_apply_command_line_start_state(window, &state, options);
        int new_view = window->view, new_size = window->thumbnail_size;
        window->view = view;
        window->thumbnail_size = size;
        if (options->filter) ui_update_filter_combo(window, 0);
        ui_set_edit_text(window, window->search, select_search_on_set_mode);
        ui_apply_ontop(window);
        listview_set_sort(window, window->sort_column, window->sort_ascending, 0);
        if (new_view != view || new_size != size) listview_set_view(window, new_view, new_size);
        ui_update_status_bar_panes(window);
        ui_update_window_title(window);
    }

    // 8-9.
    ui_apply_window_state(window, state.fullscreen, state.maximized, state.minimized);
    if (!IsWindowVisible(window->hwnd)) ShowWindow(window->hwnd, SW_SHOW);
    if (!state.minimized) {
        os_window_activate(window->hwnd);
        if (options) _focus(window, options);
    }

    // 10-12. A bookmark that sets the index brings its own source.
    bookmark *mark =
        options && options->bookmark ? bookmark_list_find(bookmark_head, options->bookmark) : nullptr;
    int changed = 0;
    if (!mark || !(mark->flags & BOOKMARK_HAS_INDEX)) {
        changed = ui_attach_source(window, state.source_kind, state.file_list, state.ctp_server,
                                   state.link_type, state.check_sort);
    }
    if (mark) {
        ui_apply_bookmark(window, mark);
    } else if (options && (options->global_flags & CMDLINE_HOME)) {
        ui_go_home(window);
    } else if (changed || wants_search) {
        ui_search(window, 1, state.check_sort, 1, 0);
    }

    // 13.
    if (options && options->select) ui_select_file_name(window, options->select);
    ui_start_state_free(&state);
}

ui_window *ui_apply_tray_show_command_line()
{
    ui_window *window = ui_get_window_list_head();
    if (!window) return nullptr;
    cmdline_options *options =
        cmdline_parse(tray_show_command_line ? tray_show_command_line : "", nullptr, 1);
    ui_apply_command_line(window, options, SW_SHOWNORMAL);
    cmdline_options_free(options);
    return window;
}
