// Back and Forward, Home, bookmarks and the match option setters: the ways a window's search state
// is set as a whole.

#include "window/ui_nav.h"

#include <windows.h>

#include <cstring>

#include "services/bookmarks.h"
#include "services/config.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "window/listview_header.h"
#include "window/listview.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/result_source.h"
#include "window/ui_focus.h"
#include "window/ui_internal.h"
#include "window/ui_search.h"
#include "window/ui_status.h"

namespace {

// Lets a null string and an empty one count as the same in comparisons and copies.
const char *_text(const char *text)
{
    return text ? text : "";
}

// Sort, view and index are not compared, as a history entry does not hold them. Texts are compared
// exactly, so a change of letter case makes a different search.
bool _same_search(const ui_history_entry *e, const ui_window *window)
{
    return e->match_case == window->match_case && e->match_path == window->match_path &&
           e->match_whole_word == window->match_whole_word &&
           e->match_diacritics == window->match_diacritics && e->match_regex == window->match_regex &&
           strcmp(e->search, _text(window->search)) == 0 &&
           strcmp(e->filter_name, _text(window->filter_name)) == 0;
}

// Copies everything an entry holds except the search text. The old filter name is handed over for
// reuse, so a new entry must be zeroed before it comes here.
void _take_options(ui_history_entry *e, const ui_window *window)
{
    e->match_case = window->match_case;
    e->match_path = window->match_path;
    e->match_whole_word = window->match_whole_word;
    e->match_diacritics = window->match_diacritics;
    e->match_regex = window->match_regex;
    e->filter_name = utf8_realloc_copy(e->filter_name, _text(window->filter_name));
}

// Does not unlink the entry; callers have to repair the list and the window's pointers.
void _free_entry(ui_history_entry *e)
{
    mem_free(e->search);
    mem_free(e->filter_name);
    mem_free(e);
}

// Frees every entry newer than e; e becomes the newest.
void _drop_newer(ui_window *window, ui_history_entry *e)
{
    for (ui_history_entry *n = e->next; n;) {
        // The link is read before the entry that holds it is freed.
        ui_history_entry *next = n->next;
        _free_entry(n);
        n = next;
    }
    e->next = nullptr;
    window->history_last = e;
}

// The filter of that name becomes the window's when it exists.
void _take_filter_if_exists(ui_window *window, const char *name)
{
    // An empty name, or one whose filter has since been deleted, leaves the window's present
    // filter in place.
    if (name && *name && filter_find(name)) ui_set_filter(window, name, 0, 0, 0);
}

void _select_and_focus(ui_window *window)
{
    ui_select_edit_text(window, select_search_on_set_mode);
    SetFocus(window->search_edit);
}

// An option setter: searches again only when the value changed.
void _set_option(ui_window *window, uint8_t *option, int on)
{
    // Reduced to 0 or 1 before comparing, so that any non-zero on equals a stored 1 and does not
    // cause another search.
    uint8_t value = on ? 1 : 0;
    if (*option == value) return;
    *option = value;
    ui_update_status_bar_panes(window);
    ui_search(window, always_update_query_on_search_parameter_change, 1, 1, 0);
}

// Attaches what a bookmark's index names; 0 when the window shows it already or nothing changed.
int _apply_bookmark_index(ui_window *window, const bookmark *mark, int check_sort)
{
    if (mark->index == BOOKMARK_INDEX_FILE_LIST) {
        utf8_buf path;
        utf8_buf_init(&path);
        // Resolved before the comparison, because the resolved path is also what the window is
        // given when the list is attached below.
        utf8_buf_path_resolve_data(&path, mark->file_list);
        int same = window->source_kind == UI_SOURCE_FILE_LIST &&
                   strcmp(result_source_get_file_list_path(window), path.buf) == 0;
        int changed = same ? 0 : result_source_set_file_list(window, path.buf, check_sort);
        utf8_buf_kill(&path);
        return changed;
    }
    if (mark->index == BOOKMARK_INDEX_CTP) {
        utf8_buf name;
        utf8_buf_init(&name);
        int32_t link_type = 0;
        // Both the server name and the link type have to match; the same host with another link
        // type is connected anew.
        int same = result_source_get_ctp_server(window, &name, &link_type) && link_type == mark->link_type &&
                   strcmp(_text(name.buf), mark->host) == 0;
        utf8_buf_kill(&name);
        return same ? 0 : result_source_set_ctp_server(window, mark->host, mark->link_type, check_sort);
    }
    // Any other index value stands for the local database.
    return result_source_set_database(window, check_sort);
}

}  // namespace

void ui_goto_history_add(ui_window *window)
{
    // An empty search is not recorded, so clearing the search box adds no step to Back.
    if (!search_history_enabled || !window->search || !*window->search) return;
    ui_history_entry *current = window->history_current;
    if (current) {
        if (_same_search(current, window)) return;
        // A new search made from the middle of the history replaces what lay ahead. With A, B and
        // C and the current entry at A, searching for D frees B and C and leaves A and D.
        _drop_newer(window, current);
    }
    ui_history_entry *last = window->history_last;
    // If the text equals that of the newest entry and just the options or filter differ, that
    // entry is updated in place. Toggling Match case thus adds no step of its own.
    if (last && strcmp(last->search, window->search) == 0) {
        _take_options(last, window);
        return;
    }
    ui_history_entry *e = (ui_history_entry *)mem_alloc(sizeof(ui_history_entry));
    // Zeroing comes before _take_options, which passes the entry's filter name on as an old
    // string; it also leaves next null for the new end of the list.
    memset(e, 0, sizeof(*e));
    _take_options(e, window);
    e->search = utf8_realloc_copy(nullptr, window->search);
    e->prev = last;
    if (last) {
        last->next = e;
    } else {
        window->history_first = e;
    }
    window->history_last = e;
    window->history_current = e;
}

// The entry has to belong to this window's list, as history_current points to it from now on. The
// window gets its own copies of the texts, so later typing does not alter the entry.
void ui_goto_history_entry(ui_window *window, ui_history_entry *entry)
{
    window->history_current = entry;
    window->match_case = (uint8_t)entry->match_case;
    window->match_path = (uint8_t)entry->match_path;
    window->match_whole_word = (uint8_t)entry->match_whole_word;
    window->match_diacritics = (uint8_t)entry->match_diacritics;
    window->match_regex = (uint8_t)entry->match_regex;
    window->search = utf8_realloc_copy(window->search, entry->search);
    _take_filter_if_exists(window, entry->filter_name);
    ui_set_edit_text(window, window->search, select_search_on_set_mode);
    ui_update_status_bar_panes(window);
    ui_search(window, 1, 1, 1, 0);
    _select_and_focus(window);
}

int ui_go_back(ui_window *window)
{
    // Records the present search first, so that Forward can return to it. With the current entry
    // at B and C typed since, C is added, Back goes to B, and Forward leads to C again.
    ui_goto_history_add(window);
    ui_history_entry *current = window->history_current;
    // Read after the call above, which may have moved history_current.
    ui_history_entry *target = current ? current->prev : window->history_last;
    if (!target) return 0;
    ui_goto_history_entry(window, target);
    return 1;
}

// Does not record the present search first, unlike ui_go_back: adding a changed search would free
// the newer entries that Forward is meant to reach.
int ui_go_forward(ui_window *window)
{
    ui_history_entry *current = window->history_current;
    if (!current || !current->next) return 0;
    ui_goto_history_entry(window, current->next);
    return 1;
}

void ui_goto_history_free(ui_window *window)
{
    for (ui_history_entry *e = window->history_first; e;) {
        ui_history_entry *next = e->next;
        _free_entry(e);
        e = next;
    }
    // The window can live on after this, as when all histories are cleared, so the pointers must
    // not refer to freed entries.
    window->history_first = window->history_last = window->history_current = nullptr;
}

void ui_clear_goto_history_all_windows()
{
    for (ui_window *window = ui_get_window_list_head(); window; window = window->next) {
        ui_goto_history_free(window);
    }
}

// Each home setting decides whether its part of the state goes back to the configured value; parts
// without it keep what the window has now. Steps 1 to 5 change state first, so that the single
// search at the end sees all of it.
void ui_go_home(ui_window *window)
{
    // 1. Match options.
    if (home_match_case) window->match_case = match_case ? 1 : 0;
    if (home_match_whole_word) window->match_whole_word = match_whole_word ? 1 : 0;
    if (home_match_path) window->match_path = match_path ? 1 : 0;
    if (home_match_diacritics) window->match_diacritics = match_diacritics ? 1 : 0;
    if (home_regex) window->match_regex = match_regex ? 1 : 0;

    // 2-3. Search text and filter.
    if (home_search && strcmp(_text(window->search), _text(search)) != 0) {
        window->search = utf8_realloc_copy(window->search, _text(search));
        ui_set_edit_text(window, window->search, select_search_on_set_mode);
    }
    // The filter is replaced only when the names differ; a null name and an empty one count as
    // equal.
    if (home_filter && strcmp(_text(window->filter_name), _text(filter)) != 0) {
        ui_set_filter(window, _text(filter), 0, 0, 0);
    }

    // 4-5. Sort and view; a sort the user chose is kept, however slow.
    int check_sort = 1;
    if (home_sort) {
        ui_set_sort_from_setting(window);
        listview_set_sort(window, window->sort_column, window->sort_ascending, 0);
        check_sort = 0;
    }
    if (home_view) {
        listview_set_view(window, view ? 1 : 0, ui_clamp_thumbnail_size(thumbnail_size));
    }

    // 6. The index; attaching a new source searches by itself.
    int attached = 0;
    if (home_index) {
        // 1 is a file list, 2 a CTP server, and any other value the database.
        int kind = index == 1 ? UI_SOURCE_FILE_LIST : index == 2 ? UI_SOURCE_CTP : UI_SOURCE_DATABASE;
        attached = ui_attach_source(window, kind, _text(index_file_list), _text(index_ctp_server),
                                    index_link_type, check_sort);
    }

    // 7-8.
    ui_update_status_bar_panes(window);
    ui_update_window_title(window);
    // Skipped after an attach, which would otherwise be followed by a second search for the same
    // state.
    if (!attached) ui_search(window, 1, check_sort, 1, 0);
    _select_and_focus(window);
}

void ui_apply_bookmark(ui_window *window, const bookmark *mark)
{
    uint32_t flags = mark->flags;
    // 1. The match options the bookmark sets.
    struct option {
        // Two bits give three outcomes: with has and value the option is turned on, with has alone
        // it is turned off, and without has the window's own setting stays.
        uint32_t has, value;
        // A member pointer, so that one loop can write five different fields of the window.
        uint8_t ui_window::*field;
    };
    static constexpr option options[] = {
        {BOOKMARK_HAS_MATCH_CASE, BOOKMARK_MATCH_CASE, &ui_window::match_case},
        {BOOKMARK_HAS_MATCH_WHOLE_WORD, BOOKMARK_MATCH_WHOLE_WORD, &ui_window::match_whole_word},
        {BOOKMARK_HAS_MATCH_PATH, BOOKMARK_MATCH_PATH, &ui_window::match_path},
        {BOOKMARK_HAS_MATCH_DIACRITICS, BOOKMARK_MATCH_DIACRITICS, &ui_window::match_diacritics},
        {BOOKMARK_HAS_REGEX, BOOKMARK_REGEX, &ui_window::match_regex},
    };
    for (const option &o : options)
        if (flags & o.has) window->*o.field = (flags & o.value) ? 1 : 0;

    // 2-3. Filter and search text.
    if (flags & BOOKMARK_HAS_FILTER) _take_filter_if_exists(window, mark->filter);
    if (flags & BOOKMARK_HAS_SEARCH) {
        window->search = utf8_realloc_copy(window->search, mark->search);
        ui_set_edit_text(window, window->search, 2);
        search_history_add(window->search);
        // Comes after the options and the filter, since the history entry records them along with
        // the text.
        ui_goto_history_add(window);
    }

    // 4-5. Sort and view; a sort the bookmark names is kept, however slow.
    int check_sort = 1;
    if (flags & BOOKMARK_HAS_SORT) {
        // The bookmark stores descending while the list expects ascending, so the flag is
        // inverted.
        listview_set_sort(window, mark->sort, (flags & BOOKMARK_SORT_DESCENDING) ? 0 : 1, 0);
        check_sort = 0;
    }
    if (flags & BOOKMARK_HAS_VIEW) {
        // A positive view is the thumbnail size itself. Zero or less means the details view, and
        // the window's thumbnail size is passed on unchanged for later use.
        if (mark->view > 0) {
            listview_set_view(window, 1, ui_clamp_thumbnail_size(mark->view));
        } else {
            listview_set_view(window, 0, window->thumbnail_size);
        }
    }

    // 6. The index; a source that is already shown is only searched again.
    if (!(flags & BOOKMARK_HAS_INDEX) || !_apply_bookmark_index(window, mark, check_sort)) {
        // Nothing above has searched yet for the new options, filter and text, so a search is
        // needed whenever no source was attached.
        ui_search(window, 1, check_sort, 1, 0);
    }

    // 7.
    ui_update_status_bar_panes(window);
    _select_and_focus(window);
}

void ui_set_match_case(ui_window *window, int on)
{
    _set_option(window, &window->match_case, on);
}

void ui_set_match_path(ui_window *window, int on)
{
    _set_option(window, &window->match_path, on);
}

void ui_set_match_regex(ui_window *window, int on)
{
    _set_option(window, &window->match_regex, on);
}

int ui_set_match_whole_word(ui_window *window, int on)
{
    // Refused while regex is on, whatever on is. A result of 1 means the request was accepted,
    // even if the value was already set and no search followed.
    if (window->match_regex) return 0;
    _set_option(window, &window->match_whole_word, on);
    return 1;
}

int ui_set_match_diacritics(ui_window *window, int on)
{
    // The same rule as for whole words; the menu grays this item under the same condition.
    if (window->match_regex) return 0;
    _set_option(window, &window->match_diacritics, on);
    return 1;
}
