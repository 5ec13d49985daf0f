// Focus, filter selection, the Open File List dialog, search texts from drops and pastes, and the
// deferred and unblock queues.
#include "window/ui_focus.h"

#include <commdlg.h>
#include <shellapi.h>

#include <cstring>

#include "services/cmdline.h"
#include "services/command_ids.h"
#include "services/config.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "os/os_control.h"
#include "os/os_file.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/listview.h"
#include "window/listview_input.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_search.h"
#include "window/ui_status.h"
#include "window/ui_window.h"

void (*_ui_deferred_list_replay_hook)(ui_window *window, int kind, intptr_t first, intptr_t second) = nullptr;

// One message of the deferred or unblock queue.
struct ui_queue_node {
    // Nodes come from mem_alloc and belong to the queue until _queue_take hands them over; whoever
    // takes them frees them. What `first` and `second` hold depends on the kind.
    ui_queue_node *next;
    int32_t kind;
    intptr_t first, second;
};

namespace {

// The head and tail fields of one of the window's two queues.
struct _queue_ref {
    // Points at the window's own fields, so one set of helpers can change either queue in place.
    // Head and tail are both null or both set.
    ui_queue_node **head, **tail;
};

_queue_ref _deferred(ui_window *window)
{
    return {&window->deferred_head, &window->deferred_tail};
}

_queue_ref _unblock(ui_window *window)
{
    return {&window->unblock_head, &window->unblock_tail};
}

// Kinds whose replay twice in a row does what it does once: a list left busy for minutes would
// otherwise queue one status refresh per message.
bool _idempotent(int kind)
{
    // The replay of these kinds reads neither `first` nor `second`, so dropping a repeat loses no
    // value. A scroll position, for example, does carry one and is not listed.
    return kind == UI_DEFERRED_NOTHING || kind == UI_DEFERRED_STATUS_TEXT || kind == UI_DEFERRED_REFRESH ||
           kind == UI_DEFERRED_SCROLLBARS || kind == UI_DEFERRED_THUMBNAIL_LAYOUT;
}

void _queue_append(_queue_ref q, int kind, intptr_t first, intptr_t second)
{
    ui_queue_node *node = (ui_queue_node *)mem_alloc(sizeof(ui_queue_node));
    node->next = nullptr;
    node->kind = kind;
    node->first = first;
    node->second = second;
    // A null tail means the queue is empty, so the node becomes the head as well as the tail.
    if (*q.tail) {
        (*q.tail)->next = node;
    } else {
        *q.head = node;
    }
    *q.tail = node;
}

// Detaches the whole queue and returns its first node.
ui_queue_node *_queue_take(_queue_ref q)
{
    // Head and tail are cleared together. If the tail stayed, the next append would link its node
    // behind one that the caller is about to free.
    ui_queue_node *first = *q.head;
    *q.head = *q.tail = nullptr;
    return first;
}

void _queue_free(_queue_ref q)
{
    for (ui_queue_node *node = _queue_take(q); node;) {
        // Read before the node is freed, since the link lives in the node.
        ui_queue_node *next = node->next;
        mem_free(node);
        node = next;
    }
}

void _replay_deferred(ui_window *window, const ui_queue_node *node)
{
    // The four kinds excluded here take the real path below even when the hook is set.
    if (_ui_deferred_list_replay_hook && node->kind != UI_DEFERRED_NOTHING &&
        node->kind != UI_DEFERRED_STATUS_TEXT && node->kind != UI_DEFERRED_REFRESH &&
        node->kind != UI_DEFERRED_SCROLLBARS) {
        _ui_deferred_list_replay_hook(window, node->kind, node->first, node->second);
        return;
    }
    // UI_DEFERRED_NOTHING has no case, so replaying it changes nothing.
    switch (node->kind) {
    case UI_DEFERRED_SET_FOCUS: listview_on_set_focus(window); break;
    case UI_DEFERRED_KILL_FOCUS: listview_on_kill_focus(window); break;
    case UI_DEFERRED_VSCROLL: listview_on_vscroll(window, (int)node->first); break;
    case UI_DEFERRED_HSCROLL: listview_on_hscroll(window, (int)node->first); break;
    case UI_DEFERRED_WHEEL: listview_on_wheel(window, (int)node->first); break;
    case UI_DEFERRED_HWHEEL: listview_on_hwheel(window, (int)node->first); break;
    case UI_DEFERRED_HOVER: listview_on_hover(window); break;
    case UI_DEFERRED_STATUS_TEXT: ui_update_status_text(window); break;
    case UI_DEFERRED_SET_VSCROLL_POS:
        listview_set_vscroll_pos(window, (int32_t)node->first, 1, (int)node->second);
        break;
    case UI_DEFERRED_REFRESH:
        listview_invalidate(window);
        listview_update_scrollbars(window);
        listview_position_header(window);
        break;
    case UI_DEFERRED_TIMER: listview_on_timer(window, (UINT_PTR)node->first); break;
    case UI_DEFERRED_SCROLLBARS: listview_update_scrollbars(window); break;
    case UI_DEFERRED_THUMBNAIL_LAYOUT: listview_relayout_thumbnails(window); break;
    }
}

// Rules 1 and 3 are the ones ui_focus_result_list and ui_focus_swap_on_edge pass to
// ui_focus_result directly. Other kinds are ignored.
void _replay_unblock(ui_window *window, const ui_queue_node *node)
{
    if (node->kind == UI_UNBLOCK_FOCUS_MOST_RUN) ui_focus_result(window, 1);
    if (node->kind == UI_UNBLOCK_KEEP_FOCUS) ui_focus_result(window, 3);
}

// Takes the whole queue before the first replay: a node queued while they run (the source busy
// again) waits for the next event.
void _queue_run(ui_window *window, _queue_ref q, const char *line,
                void (*replay)(ui_window *, const ui_queue_node *))
{
    for (ui_queue_node *node = _queue_take(q); node;) {
        // `line` is a printf format that must take an int and two pointers in this order; both
        // callers pass "%d %p %p".
        debug_color_printf(0xFF00FF00, line, node->kind, (void *)node->first, (void *)node->second);
        replay(window, node);
        // Reading the link after the replay is fine because this chain is detached: a node the
        // replay queues goes to the window's new list, and ui_unblock_queue_remove_kind does not
        // reach these nodes.
        ui_queue_node *next = node->next;
        mem_free(node);
        node = next;
    }
}

// The moving navigation commands; start and end do not move the focus across.
bool _is_moving_navigation_command(int command)
{
    // Each pair is an inclusive range of command ids, so the test depends on their numbering. An
    // id placed between the two ends of a pair counts as moving too.
    static constexpr int ranges[][2] = {
        {CMD_ITEM_DOWN, CMD_PAGE_DOWN},
        {CMD_ITEM_DOWN_EXTEND, CMD_PAGE_DOWN_EXTEND},
        {CMD_FOCUS_DOWN, CMD_FOCUS_PAGE_DOWN},
        {CMD_SCROLL_LEFT, CMD_SCROLL_PAGE_RIGHT},
        {CMD_FOCUS_DOWN_EXTEND, CMD_FOCUS_PAGE_DOWN_EXTEND},
        {CMD_LEFT_EXTEND, CMD_FOCUS_RIGHT_EXTEND},
        {CMD_LEFT, CMD_SCROLL_ONLY_PAGE_RIGHT},
    };
    for (const auto &range : ranges)
        if (command >= range[0] && command <= range[1]) return true;
    return false;
}

// The filter of that name, else the all-files filter; null when neither exists.
search_filter *_filter_or_all_files(const char *name)
{
    search_filter *f = name ? filter_find(name) : nullptr;
    return f ? f : filter_list_find_all_files(filter_head);
}

void _search_again(ui_window *window)
{
    ui_update_status_bar_panes(window);
    ui_search(window, always_update_query_on_search_parameter_change, 1, 1, 0);
}

// A path written inside the double quotes of a filelist: term, its '"' and '|' as the search
// language's literal-character macros.
void _cat_quoted_path(utf8_buf *out, const char *path)
{
    // Each macro begins with a quote that closes the open one and ends with a quote that opens it
    // again, so a|b becomes a"#124:"b and the term goes on. Going byte by byte cannot split a
    // character, since the bytes of a multibyte UTF-8 character are all above 0x7F.
    for (const char *p = path; *p; p++) {
        if (*p == '"') {
            utf8_buf_cat_utf8(out, "\"#34:\"");
        } else if (*p == '|') {
            utf8_buf_cat_utf8(out, "\"#124:\"");
        } else {
            utf8_buf_cat_char(out, *p);
        }
    }
}

}  // namespace

void ui_deferred_queue_add(ui_window *window, int kind, intptr_t first, intptr_t second)
{
    ui_queue_node *tail = window->deferred_tail;
    // Only the tail is compared, which keeps the order intact: two status refreshes in a row
    // become one, but refresh, scroll, refresh stays three nodes.
    if (tail && tail->kind == kind && _idempotent(kind)) return;
    _queue_append(_deferred(window), kind, first, second);
}

// Unlike the deferred queue, this one drops no repeats; ui_unblock_queue_remove_kind is the way to
// take a pending kind out.
void ui_unblock_queue_add(ui_window *window, int kind, intptr_t first, intptr_t second)
{
    _queue_append(_unblock(window), kind, first, second);
}

// Takes the queue apart and relinks the nodes to keep in their old order. Removing kind 0 from 0,
// 1, 0 leaves the single node 1.
void ui_unblock_queue_remove_kind(ui_window *window, int kind)
{
    ui_queue_node *kept_head = nullptr, *kept_tail = nullptr;
    for (ui_queue_node *node = _queue_take(_unblock(window)); node;) {
        ui_queue_node *next = node->next;
        if (node->kind == kind) {
            mem_free(node);
        } else {
            // The old link may lead to a node that is about to be freed, so it is cut before the
            // node joins the kept list.
            node->next = nullptr;
            if (kept_tail) {
                kept_tail->next = node;
            } else {
                kept_head = node;
            }
            kept_tail = node;
        }
        node = next;
    }
    // Both stay null when every node was removed, which is the empty state _queue_append expects.
    window->unblock_head = kept_head;
    window->unblock_tail = kept_tail;
}

void ui_deferred_queue_run(ui_window *window)
{
    _queue_run(window, _deferred(window), "when ready %d %p %p\n", _replay_deferred);
}

void ui_unblock_queue_run(ui_window *window)
{
    _queue_run(window, _unblock(window), "unblock %d %p %p\n", _replay_unblock);
}

// Head and tail of both queues are null afterwards, so a second call finds nothing to free.
void ui_deferred_queue_free(ui_window *window)
{
    _queue_free(_deferred(window));
    _queue_free(_unblock(window));
}

// Works only with wrap_focus at 2. From the search edit the focus goes to the list; from anywhere
// else, not just the list, it goes to the edit. A return of 0 means the focus was left alone.
int ui_focus_swap_on_edge(ui_window *window, int command)
{
    if (wrap_focus != 2 || !_is_moving_navigation_command(command)) return 0;
    if (GetFocus() == window->search_edit) {
        SetFocus(window->list);
        ui_focus_result(window, 3);
    } else {
        ui_focus_search_edit(window);
    }
    return 1;
}

void ui_apply_search_select_mode(ui_window *window, int mode)
{
    if (mode == 0) return;
    if (mode == 2) {
        os_edit_caret_to_end(window->search_edit);
    } else {
        // EM_SETSEL with 0 and -1 selects the whole text.
        SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
    }
}

void ui_focus_search_edit(ui_window *window)
{
    ui_apply_search_select_mode(window, select_search_on_focus_mode);
    SetFocus(window->search_edit);
}

void ui_read_search_edit(ui_window *window)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_window_get_text(window->search_edit, &text);
    // An empty edit is stored as an empty string instead of null, because the topmost test below
    // reads the first byte.
    window->search = utf8_realloc_copy(window->search, text.buf ? text.buf : "");
    utf8_buf_kill(&text);
    // In mode 2 the window is topmost while there is search text: "abc" sets it, an empty edit
    // clears it.
    if (window->ontop == 2) os_window_set_topmost(window->hwnd, *window->search != 0);
}

// The keyboard focus moves at once in both cases. Only the choice of the focused result waits
// while the source is busy, and _replay_unblock later applies the same rule 1.
void ui_focus_result_list(ui_window *window)
{
    SetFocus(window->list);
    if (result_source_is_busy(window)) {
        ui_unblock_queue_add(window, UI_UNBLOCK_FOCUS_MOST_RUN, 0, 0);
    } else {
        ui_focus_result(window, 1);
    }
}

int32_t ui_get_context_result(ui_window *window)
{
    int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    // With the focus on result 5 and only 2 and 3 selected, 5 is not used; the first entry of the
    // selection is returned instead.
    if (focused >= 0 && result_source_is_result_selected(window, focused)) return focused;
    return result_source_get_selection_result_index(window, 0);
}

void ui_set_filter(ui_window *window, const char *name, int keep_combo, int search_again, int toggle)
{
    search_filter *f = _filter_or_all_files(name);
    // With neither the named filter nor an all-files filter, the window keeps its filter and no
    // search starts.
    if (!f) return;
    // Choosing the active filter again with `toggle` set switches it off by going back to all
    // files. The comparison uses the filter that was found, so a name missing from the list counts
    // as the all-files filter.
    if (toggle && window->filter_name && strcmp(window->filter_name, f->name) == 0) {
        f = _filter_or_all_files(FILTER_ALL_FILES_NAME);
        if (!f) return;
    }
    window->filter_name = utf8_realloc_copy(window->filter_name, f->name);
    // CB_SETCURSEL sends the parent no selection-change notice, so this does not lead back into
    // filter handling.
    if (window->filter_combo && !keep_combo) {
        SendMessageW(window->filter_combo, CB_SETCURSEL, (WPARAM)filter_get_index(f), 0);
    }
    if (search_again) _search_again(window);
}

void ui_update_filter_combo(ui_window *window, int search_again)
{
    if (window->filter_combo) {
        // Drawing is off while the entries are replaced, to avoid a repaint for each one. Turning
        // it on again does not repaint by itself, hence the InvalidateRect below.
        SendMessageW(window->filter_combo, WM_SETREDRAW, FALSE, 0);
        SendMessageW(window->filter_combo, CB_RESETCONTENT, 0, 0);
        utf8_buf name;
        utf8_buf_init(&name);
        // Entries are added in filter-list order because filter_get_index is used as the combo
        // position below; a combo that sorted its entries would select the wrong one.
        for (search_filter *f = filter_head; f; f = f->next) {
            utf8_buf_copy_utf8(&name, filter_get_display_name(f));
            // Only the display text in the buffer loses its ampersands; the filter's name, used
            // for lookups, is untouched.
            if (!menu_escape_amp) utf8_buf_remove_ampersands(&name);
            os_combo_add_string(window->toolbar, UI_ID_FILTER_COMBO, name.buf);
        }
        utf8_buf_kill(&name);
        SendMessageW(window->filter_combo, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(window->filter_combo, nullptr, TRUE);
    }
    // The stored name may no longer be in the list. Emptying the combo also cleared its selection,
    // so it has to be set again even when the filter is the same.
    search_filter *chosen = _filter_or_all_files(window->filter_name);
    if (!chosen) return;
    window->filter_name = utf8_realloc_copy(window->filter_name, chosen->name);
    if (window->filter_combo) {
        SendMessageW(window->filter_combo, CB_SETCURSEL, (WPARAM)filter_get_index(chosen), 0);
    }
    if (search_again) _search_again(window);
}

void ui_set_filter_all_windows()
{
    for (ui_window *window = ui_get_window_list_head(); window; window = window->next) {
        ui_update_filter_combo(window, 1);
    }
}

// `window` may be null: the chosen list then opens in a new window instead of replacing the file
// list of an existing one.
void ui_open_file_list_dialog(ui_window *window)
{
    // "<CFL name> (*.cfl)\0*.cfl\0<All Files> (*.*)\0*.*\0\0"
    utf8_buf filter;
    utf8_buf_init(&filter);
    utf8_buf_copy_utf8(&filter, ui_text(533));
    utf8_buf_cat_utf8(&filter, " (*.cfl)");
    // The buffer holds NULs as content, so its length has to travel with it; a string function
    // would stop at this first one.
    utf8_buf_cat_char(&filter, 0);
    utf8_buf_cat_utf8(&filter, "*.cfl");
    utf8_buf_cat_char(&filter, 0);
    utf8_buf_cat_utf8(&filter, ui_text(113));
    utf8_buf_cat_utf8(&filter, " (*.*)");
    utf8_buf_cat_char(&filter, 0);
    utf8_buf_cat_utf8(&filter, "*.*");
    utf8_buf_cat_char(&filter, 0);
    utf8_buf_cat_char(&filter, 0);
    utf8_buf path;
    utf8_buf_init(&path);
    const char *initial = window && window->file_list_file ? window->file_list_file : "";
    int chosen = os_dialog_open_file(&path, window ? window->hwnd : nullptr, "Corvenlake", initial,
                                     filter.buf, filter.len, 1, "cfl",
                                     OFN_NOCHANGEDIR | OFN_FILEMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING);
    utf8_buf_kill(&filter);
    if (chosen && window) {
        window->file_list_file = utf8_realloc_copy(window->file_list_file, path.buf);
        // The search runs only when the source accepted the file list.
        if (result_source_set_file_list(window, path.buf, 1)) ui_search(window, 1, 1, 1, 0);
    } else if (chosen) {
        cmdline_options options;
        cmdline_options_init(&options);
        options.file_list = utf8_realloc_copy(nullptr, path.buf);
        ui_create(nullptr, &options, SW_SHOWNORMAL);
        // The path was allocated here for the options and is released here once ui_create returns.
        mem_free(options.file_list);
    }
    utf8_buf_kill(&path);
}

// A single folder C:\Temp becomes "C:\Temp\" in quotes; files C:\a.txt and C:\b.txt become
// filelist:"C:\a.txt|C:\b.txt". A folder dropped together with other items is listed like a file.
void ui_search_text_from_drop(utf8_buf *out, HDROP drop)
{
    utf8_buf_empty(out);
    // The index 0xFFFFFFFF asks for the number of dropped files instead of a name.
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    if (!count) return;
    utf8_buf path;
    utf8_buf_init(&path);
    wchar_t *name = nullptr;
    UINT name_size = 0;
    for (UINT i = 0; i < count; i++) {
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // The length leaves out the terminator, hence the + 1. The buffer only grows: lengths 10,
        // 8 and 20 allocate 11 units, nothing, then 21. Old contents are not needed, so it is
        // replaced, not resized.
        if (length + 1 > name_size) {
            mem_free(name);
            name_size = length + 1;
            name = (wchar_t *)mem_alloc(name_size * sizeof(wchar_t));
        }
        DragQueryFileW(drop, i, name, name_size);
        utf8_buf_copy_wchar(&path, name);
        if (count == 1 && os_folder_exists(path.buf)) {
            utf8_buf_cat_char(out, '"');
            utf8_buf_cat_utf8(out, path.buf);
            if (!path.len || path.buf[path.len - 1] != '\\') utf8_buf_cat_char(out, '\\');
            utf8_buf_cat_char(out, '"');
            break;
        }
        // The first path opens the term, later ones are separated by '|', and the closing quote
        // follows the last path.
        utf8_buf_cat_utf8(out, i ? "|" : "filelist:\"");
        _cat_quoted_path(out, path.buf);
        if (i + 1 == count) utf8_buf_cat_char(out, '"');
    }
    mem_free(name);
    utf8_buf_kill(&path);
}

// Meant for two passes through the same code, so the measured and written lengths cannot differ.
// For a, CR LF, b: op 0 gives "a b" (3), op 1 gives "<a>|<b>" (7), and any other op drops the
// break, giving "ab" (2).
size_t ui_convert_pasted_line_breaks(wchar_t *out, const wchar_t *text)
{
    size_t n = 0;
    auto put = [&](wchar_t c) {
        if (out) out[n] = c;
        n++;
    };
    int op = paste_new_line_op;
    if (op == 1) put(L'<');
    for (const wchar_t *p = text; *p; p++) {
        if (*p != L'\r' && *p != L'\n') {
            put(*p);
            continue;
        }
        // CR LF counts as one break, a lone CR or LF as one each. Two LFs in a row are two breaks,
        // so op 1 puts an empty <> between them.
        if (p[0] == L'\r' && p[1] == L'\n') p++;
        if (op == 0) {
            put(L' ');
        } else if (op == 1) {
            put(L'>');
            put(L'|');
            put(L'<');
        }
    }
    if (op == 1) put(L'>');
    // The terminator is not part of the returned length, so `out` needs room for one unit more
    // than the measuring call reports.
    if (out) out[n] = 0;
    return n;
}
