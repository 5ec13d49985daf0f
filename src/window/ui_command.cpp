// The command dispatcher of a search window: every menu item, shortcut, search-edit command and
// WM_COMMAND from another program ends here as one command id.
#include "window/ui_command.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "app/app.h"
#include "app/bookmarks.h"
#include "app/config.h"
#include "app/debug_banner.h"
#include "app/filters.h"
#include "app/search_history.h"
#include "app/update_check.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "db/db_folders.h"
#include "dialogs/about_dialog.h"
#include "dialogs/advanced_search.h"
#include "dialogs/bookmark_dialog.h"
#include "dialogs/editor.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/help_window.h"
#include "dialogs/ctp_connect_dialog.h"
#include "dialogs/options.h"
#include "dialogs/rename_dialog.h"
#include "dialogs/run_count_dialog.h"
#include "dialogs/search_history_dialog.h"
#include "dialogs/search_history_dropdown.h"
#include "index/db_rebuild.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "window/listview.h"
#include "window/listview_header.h"
#include "window/listview_input.h"
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
#include "window/preview.h"
#include "window/result_source.h"
#include "window/thumbnail.h"
#include "window/ui_command_internal.h"
#include "window/ui_focus.h"
#include "window/ui_font.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_selection.h"
#include "window/ui_status.h"

namespace {

// The seven built-in filters of the IPC-only ids, in id order from 40117 (and 40124).
constexpr const char *BUILTIN_FILTERS[] = {"AUDIO",  "COMPRESSED", "DOCUMENT", "EXECUTABLE",
                                           "FOLDER", "PICTURE",    "VIDEO"};
constexpr int RANGE_SIZE = 1000;
// Horizontal scroll of the scroll commands in details view, in pixels.
constexpr int SCROLL_STEP = 5;
// Flags of the shell's copy and move to a folder.
constexpr FILEOP_FLAGS FOLDER_COPY_FLAGS = FOF_MULTIDESTFILES | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR;

char **const CUSTOM_VERBS[] = {&custom_verb01, &custom_verb02, &custom_verb03, &custom_verb04,
                               &custom_verb05, &custom_verb06, &custom_verb07, &custom_verb08,
                               &custom_verb09, &custom_verb10, &custom_verb11, &custom_verb12};

struct nav_row {
    uint16_t id;
    ui_nav_move move;
    ui_nav_variant variant;
};
// 41083-41086 only scroll and stand apart; 41036-41039 scroll in details view.
constexpr nav_row NAV_ROWS[] = {
    {41019, ui_nav_move::up, ui_nav_variant::select},
    {41018, ui_nav_move::down, ui_nav_variant::select},
    {41020, ui_nav_move::page_up, ui_nav_variant::select},
    {41021, ui_nav_move::page_down, ui_nav_variant::select},
    {41022, ui_nav_move::start, ui_nav_variant::select},
    {41023, ui_nav_move::end, ui_nav_variant::select},
    {41025, ui_nav_move::up, ui_nav_variant::extend},
    {41024, ui_nav_move::down, ui_nav_variant::extend},
    {41026, ui_nav_move::page_up, ui_nav_variant::extend},
    {41027, ui_nav_move::page_down, ui_nav_variant::extend},
    {41028, ui_nav_move::start, ui_nav_variant::extend},
    {41029, ui_nav_move::end, ui_nav_variant::extend},
    {41031, ui_nav_move::up, ui_nav_variant::focus},
    {41030, ui_nav_move::down, ui_nav_variant::focus},
    {41032, ui_nav_move::page_up, ui_nav_variant::focus},
    {41033, ui_nav_move::page_down, ui_nav_variant::focus},
    {41034, ui_nav_move::start, ui_nav_variant::focus},
    {41035, ui_nav_move::end, ui_nav_variant::focus},
    {41059, ui_nav_move::up, ui_nav_variant::focus_extend},
    {41058, ui_nav_move::down, ui_nav_variant::focus_extend},
    {41060, ui_nav_move::page_up, ui_nav_variant::focus_extend},
    {41061, ui_nav_move::page_down, ui_nav_variant::focus_extend},
    {41062, ui_nav_move::start, ui_nav_variant::focus_extend},
    {41063, ui_nav_move::end, ui_nav_variant::focus_extend},
    {41036, ui_nav_move::left, ui_nav_variant::select},
    {41037, ui_nav_move::right, ui_nav_variant::select},
    {41038, ui_nav_move::left, ui_nav_variant::focus},
    {41039, ui_nav_move::right, ui_nav_variant::focus},
    {41070, ui_nav_move::left, ui_nav_variant::extend},
    {41071, ui_nav_move::right, ui_nav_variant::extend},
    {41072, ui_nav_move::left, ui_nav_variant::focus_extend},
    {41073, ui_nav_move::right, ui_nav_variant::focus_extend},
    {41079, ui_nav_move::left, ui_nav_variant::select},
    {41080, ui_nav_move::right, ui_nav_variant::select},
    {41081, ui_nav_move::left, ui_nav_variant::focus},
    {41082, ui_nav_move::right, ui_nav_variant::focus},
};

// Left and right trade places in a right-to-left window.
constexpr uint16_t MIRRORED_PAIRS[][2] = {{41036, 41037}, {41038, 41039}, {41070, 41071}, {41072, 41073},
                                          {41079, 41080}, {41081, 41082}, {41083, 41084}, {41085, 41086}};

const nav_row *_nav_row(int id)
{
    for (const nav_row &row : NAV_ROWS) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

int _mirror(int id)
{
    for (const auto &pair : MIRRORED_PAIRS) {
        if (id == pair[0]) return pair[1];
        if (id == pair[1]) return pair[0];
    }
    return id;
}

// The up/left group: moves whose target, without a focus, is the last result.
int _backwards(ui_nav_move move)
{
    return move == ui_nav_move::up || move == ui_nav_move::page_up || move == ui_nav_move::end ||
           move == ui_nav_move::left;
}

// Horizontal scroll of a scroll id in details view: pixels, or pages when page is set.
void _scroll_of(int id, int *pixels, int *page)
{
    *pixels = 0;
    *page = 0;
    switch (id) {
    case 41036:
    case 41083: *pixels = -SCROLL_STEP; break;
    case 41037:
    case 41084: *pixels = SCROLL_STEP; break;
    case 41038:
    case 41085: *page = -1; break;
    default: *page = 1; break;
    }
}

}  // namespace

int _ui_nav_is_command(int command)
{
    return _nav_row(command) || (command >= 41083 && command <= 41086);
}

ui_nav_answer _ui_nav_compute(const ui_nav_input &in)
{
    ui_nav_answer out = {};
    out.handled = 1;
    out.target = -1;
    int id = in.rtl ? _mirror(in.command) : in.command;
    if (id >= 41083 && id <= 41086) {
        if (in.thumbnails) return out;
        out.action = ui_nav_action::scroll;
        _scroll_of(id, &out.scroll, &out.scroll_page);
        return out;
    }
    if (!in.thumbnails && id >= 41036 && id <= 41039) {
        out.action = ui_nav_action::scroll;
        _scroll_of(id, &out.scroll, &out.scroll_page);
        return out;
    }
    const nav_row *row = _nav_row(id);
    if (!row) {
        out.handled = 0;
        return out;
    }
    out.variant = row->variant;
    int back = _backwards(row->move);
    int moving = row->move != ui_nav_move::start && row->move != ui_nav_move::end;
    int32_t n = in.count;
    if (!in.db_loaded) {
        if (in.list_has_focus && in.wrap_focus == 2 && moving) {
            out.action = ui_nav_action::swap_focus;
        } else {
            out.action = ui_nav_action::pending_rule;
            out.rule = back ? 6 : 5;
        }
        return out;
    }
    if (!in.list_has_focus) {
        if (!in.search_as_you_type && in.history_enabled) {
            out.action = ui_nav_action::history_dropdown;
            out.handled = 0;
            return out;
        }
        out.action = ui_nav_action::focus_list_apply;
        out.target = n > 0 ? (back ? n - 1 : 0) : -1;
        return out;
    }
    if (n <= 0) {
        if (in.wrap_focus == 2 && moving) out.action = ui_nav_action::swap_focus;
        return out;
    }
    int32_t f = in.focused, s = in.step > 0 ? in.step : 1, p = in.page > 0 ? in.page : 1;
    int32_t t = 0;
    int edge = 0;
    switch (row->move) {
    case ui_nav_move::up:
        if (f < 0) {
            t = n - 1;
        } else if ((t = f - s) < 0) {
            t = f;
            edge = 1;
        }
        break;
    case ui_nav_move::down:
        if (f < 0) {
            t = 0;
        } else if ((t = f + s) >= n) {
            if ((n - 1) / s == f / s) {
                t = f;
                edge = 1;
            } else {
                t = n - 1;
            }
        }
        break;
    case ui_nav_move::left:
        if (f < 0) {
            t = n - 1;
        } else if ((t = f - 1) < 0) {
            t = f;
            edge = 1;
        }
        break;
    case ui_nav_move::right:
        if (f < 0) {
            t = 0;
        } else if ((t = f + 1) >= n) {
            t = f;
            edge = 1;
        }
        break;
    case ui_nav_move::page_down:
        if (f < 0) {
            t = 0;
        } else if ((t = f + p) >= n) {
            if ((n - 1) / s == f / s) {
                t = f;
                edge = 1;
            } else {
                t = (n - 1) / s * s + f % s;
                if (t >= n) t = n - 1;
            }
        }
        break;
    case ui_nav_move::page_up:
        if (f < 0) {
            t = n - 1;
        } else if ((t = f - p) < 0) {
            if (f / s == 0) {
                t = f;
                edge = 1;
            } else {
                t = f % s;
            }
        }
        break;
    case ui_nav_move::start: t = 0; break;
    case ui_nav_move::end: t = n - 1; break;
    }
    out.edge = edge;
    if (edge) {
        if (in.wrap_focus == 1) {
            t = back ? n - 1 : 0;
        } else if (in.wrap_focus == 2) {
            out.action = ui_nav_action::swap_focus;
            out.clear_selection = row->variant != ui_nav_variant::focus_extend;
            return out;
        }
    }
    out.action = ui_nav_action::apply;
    out.target = t;
    return out;
}

namespace {

void _nav_apply(ui_window *window, ui_nav_variant variant, int32_t target)
{
    if (target < 0) return;
    switch (variant) {
    case ui_nav_variant::extend:
    case ui_nav_variant::focus_extend:
        listview_extend_selection(window, target, variant == ui_nav_variant::extend);
        listview_focus_item(window, target, 0);
        result_source_select_result(window, target);
        break;
    case ui_nav_variant::select:
        // A plain key moves the selection with the focus, as a click does: the new focus alone,
        // and it becomes the anchor of the next extending key.
        listview_focus_item(window, target, 1, 1, 0, 0, 1);
        break;
    case ui_nav_variant::focus:
        listview_focus_item(window, target, 0);
        if (result_source_itemref_get(window, UI_ITEMREF_ANCHOR) < 0) {
            result_source_itemref_set(window, UI_ITEMREF_ANCHOR, target);
        }
        break;
    }
    listview_type_ahead_reset(window);
    listview_ensure_visible(window, target);
    listview_invalidate(window);
}

void _show_history_suggestions(ui_window *window)
{
    search_history_suggestions *s = search_history_get_suggestions(
        window->search ? window->search : "", search_history_suggestion_sort, search_history_suggestion_max);
    search_history_dropdown_show(window, s, 0, 0);
    search_history_suggestions_free(s);
}

int _navigate(ui_window *window, int id)
{
    window->pending_focus_rule = 0;
    ui_nav_input in = {};
    in.command = id;
    in.focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    in.count = result_source_get_result_count(window);
    in.step = window->view == 1 && window->per_row > 0 ? window->per_row : 1;
    in.page = listview_get_count_per_page(window);
    in.wrap_focus = wrap_focus;
    in.rtl = window->rtl;
    in.thumbnails = window->view == 1;
    in.list_has_focus = listview_has_focus(window);
    in.db_loaded = result_source_is_db_loaded(window);
    in.search_as_you_type = search_as_you_type;
    in.history_enabled = search_history_enabled;
    ui_nav_answer a = _ui_nav_compute(in);
    switch (a.action) {
    case ui_nav_action::none: break;
    case ui_nav_action::apply: _nav_apply(window, a.variant, a.target); break;
    case ui_nav_action::focus_list_apply:
        SetFocus(window->list);
        _nav_apply(window, a.variant, a.target);
        break;
    case ui_nav_action::swap_focus:
        if (a.clear_selection) result_source_deselect_all(window);
        if (GetFocus() == window->search_edit) {
            SetFocus(window->list);
            ui_focus_result(window, 3);
        } else {
            ui_command(window, 42000);
        }
        break;
    case ui_nav_action::pending_rule:
        SetFocus(window->list);
        ui_focus_result(window, a.rule);
        break;
    case ui_nav_action::history_dropdown: _show_history_suggestions(window); break;
    case ui_nav_action::scroll: {
        int delta = a.scroll;
        if (a.scroll_page) {
            SCROLLINFO info = {sizeof(info), SIF_PAGE, 0, 0, 0, 0, 0};
            GetScrollInfo(window->list, SB_HORZ, &info);
            delta = a.scroll_page * (int)info.nPage;
        }
        listview_set_hscroll_pos(window, listview_get_hscroll_pos(window) + delta, 1, 1);
        break;
    }
    }
    return a.handled;
}

// The shell verb on the selection, at the mouse position of the message being handled.
void _shell_verb(ui_window *window, const char *verb, int invoke_default)
{
    DWORD pos = GetMessagePos();
    ui_context_menu(window, (short)LOWORD(pos), (short)HIWORD(pos), verb, invoke_default);
}

const char *_verb_of(int id)
{
    switch (id) {
    case 41009: return "properties";
    case 41048: return "opennew";
    case 41049: return "openas";
    case 41050: return "edit";
    case 41051: return "play";
    case 41052: return "print";
    case 41053: return "preview";
    case 41054: return "printto";
    case 41055: return "runas";
    default: return nullptr;
    }
}

// A list of UTF-16 names, each NUL-terminated, with a second NUL at the end.
struct name_list {
    wchar_t *buf = nullptr;
    size_t length = 0, size = 0;
    void add(const char *utf8)
    {
        size_t need = length + (size_t)utf8_wchar_length(utf8) + 2;
        if (need > size) {
            size_t grown = need * 2;
            wchar_t *b = (wchar_t *)mem_alloc(grown * sizeof(wchar_t));
            if (buf) memcpy(b, buf, length * sizeof(wchar_t));
            mem_free(buf);
            buf = b;
            size = grown;
        }
        length += (size_t)utf8_to_wchar(buf + length, utf8) + 1;
        buf[length] = 0;
    }
    ~name_list() { mem_free(buf); }
};

void _copy_or_move_to_folder(ui_window *window, int move)
{
    if (!(move ? allow_cut : allow_copy)) return;
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return;
    utf8_buf folder;
    utf8_buf_init(&folder);
    if (!os_dialog_browse_folder(&folder, window->hwnd, ui_text(move ? 1566 : 1565),
                                 window->copy_to_folder ? window->copy_to_folder : "")) {
        utf8_buf_kill(&folder);
        return;
    }
    window->copy_to_folder = utf8_realloc_copy(window->copy_to_folder, folder.buf);
    size_t folder_length = strlen(folder.buf);
    int separated =
        folder_length && (folder.buf[folder_length - 1] == '\\' || folder.buf[folder_length - 1] == '/');
    name_list from, to;
    utf8_buf source, name, destination;
    utf8_buf_init(&source);
    utf8_buf_init(&name);
    utf8_buf_init(&destination);
    for (int32_t i = 0; i < count; i++) {
        result_source_get_selection_full_path_name(window, i, &source);
        result_source_get_result_name(window, result_source_get_selection_result_index(window, i), &name);
        utf8_buf_copy_utf8(&destination, folder.buf);
        if (!separated) utf8_buf_cat_char(&destination, '\\');
        utf8_buf_cat_utf8(&destination, name.buf);
        from.add(source.buf);
        to.add(destination.buf);
    }
    SHFILEOPSTRUCTW op = {};
    op.hwnd = window->hwnd;
    op.wFunc = move ? FO_MOVE : FO_COPY;
    op.pFrom = from.buf;
    op.pTo = to.buf;
    op.fFlags = FOLDER_COPY_FLAGS;
    SHFileOperationW(&op);
    utf8_buf_kill(&source);
    utf8_buf_kill(&name);
    utf8_buf_kill(&destination);
    utf8_buf_kill(&folder);
}

// A match option switched to a value: panes and a new search when it changed.
void _set_match(ui_window *window, int option, int on)
{
    switch (option) {
    case UI_MATCH_CASE: ui_set_match_case(window, on); break;
    case UI_MATCH_WHOLE_WORD: ui_set_match_whole_word(window, on); break;
    case UI_MATCH_PATH: ui_set_match_path(window, on); break;
    case UI_MATCH_REGEX: ui_set_match_regex(window, on); break;
    default: ui_set_match_diacritics(window, on); break;
    }
}

int _match_value(ui_window *window, int option)
{
    const uint8_t *values[] = {&window->match_case, &window->match_whole_word, &window->match_path,
                               &window->match_regex, &window->match_diacritics};
    return *values[option];
}

void _on_top(ui_window *window, int command)
{
    int mode = window->ontop;
    switch (command) {
    case 40042: mode = mode == 0 ? 1 : 0; break;
    case 40043: mode = mode == 1 ? 0 : 1; break;
    default: mode = mode == 2 ? 0 : 2; break;
    }
    window->ontop = mode;
    ui_apply_ontop(window);
}

// Details and the three thumbnail presets: a preset already shown goes back to details.
void _view_preset(ui_window *window, int size)
{
    size = ui_clamp_thumbnail_size(size);
    if (window->view == 1 && window->thumbnail_size == size) {
        listview_set_view(window, 0, window->thumbnail_size);
    } else {
        listview_set_view(window, 1, size);
    }
}

int _column_of(int id, uint16_t ui_column_row::*field)
{
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        if (ui_column_table[kind].*field == id) return kind;
    }
    return -1;
}

void _open_most_or_last_run(ui_window *window, int rule)
{
    SetFocus(window->list);
    ui_focus_result(window, rule);
    ui_command(window, 41000);
    ui_focus_search_edit(window);
}

void _check_for_updates(ui_window *window)
{
    if (window->update_checker) update_check_destroy(window->update_checker);
    window->update_checker = update_check_create(window, ui_update_check_event);
}

void _zoom(ui_window *window, int zoom)
{
    ui_set_zoom(window, zoom);
}

}  // namespace

void ui_toggle_fullscreen(ui_window *window)
{
    ui_apply_window_state(window, !window->fullscreen, ui_is_maximized(window), 0);
}

void ui_select_filter_command(ui_window *window, int32_t n)
{
    search_filter *f = filter_get(n);
    if (!f) return;
    search_filter *chosen = filter_find(f->name);
    if (!chosen) chosen = filter_list_find_all_files(filter_head);
    if (!chosen) return;
    if (window->filter_name && strcmp(window->filter_name, chosen->name) == 0) {
        ui_set_filter(window, FILTER_ALL_FILES_NAME, 0, 1, 0);
        return;
    }
    ui_set_filter(window, chosen->name, 0, 1, 0);
}

int ui_command(ui_window *window, int id)
{
    if (_ui_nav_is_command(id)) return _navigate(window, id);
    switch (id) {
    // File.
    case 40010: ui_create(new_inherit ? window : nullptr, nullptr, SW_SHOWNORMAL); return 1;
    case 40014: ui_open_file_list_dialog(window); return 1;
    case 40015:
    case 40073: result_source_reset_to_database(window); return 1;
    case 40011: ui_close(window); return 1;
    case 40012: ui_export_dialog(window); return 1;
    case 41007: ui_copy_selection_text(window, 2); return 1;
    case 41008: ui_copy_selection_text(window, 1); return 1;
    case 41011: ui_copy_selection_text(window, 0); return 1;
    case 41068: run_count_dialog_open(window); return 1;
    case 41065: _shell_verb(window, "link", 0); return 1;
    case 41004:
        if (allow_delete) ui_delete_selection(window, os_key_is_down(VK_SHIFT) ? 0 : 1);
        return 1;
    case 41005:
        if (allow_delete) ui_delete_selection(window, 0);
        return 1;
    case 41000: ui_open_selection(window, nullptr, nullptr, 0, close_on_execute); return 1;
    case 41057: ui_open_selection(window, nullptr, nullptr, 0, 1); return 1;
    case 41076: ui_open_selection(window, nullptr, nullptr, 0, 0); return 1;
    case 41001:
        ui_open_selection(window,
                          *explore_command2 ? explore_command2
                                            : "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,\"%1\")",
                          nullptr, 0, 0);
        return 1;
    case 41002:
        ui_open_selection(window,
                          *explore_path_command2
                              ? explore_path_command2
                              : "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,/select,\"%1\")",
                          nullptr, 0, 0);
        return 1;
    case 41003:
        ui_open_selection(window, *open_path_command2 ? open_path_command2 : "$openpath(\"%1\")", nullptr, 0,
                          0);
        return 1;
    case 41009:
    case 41048:
    case 41049:
    case 41050:
    case 41051:
    case 41052:
    case 41053:
    case 41054:
    case 41055:
        if (allow_open) _shell_verb(window, _verb_of(id), 0);
        return 1;
    case 41056:
        if (allow_open) _shell_verb(window, nullptr, 1);
        return 1;
    case 41064: result_source_read_extended_info(window); return 1;
    case 41006:
        if (allow_rename && !rename_dialog_open(window, 1)) listview_begin_rename(window);
        return 1;
    case 40013: app_exit(); return 1;
    case 41077: _open_most_or_last_run(window, 1); return 1;
    case 41078: _open_most_or_last_run(window, 2); return 1;
    case 41800: db_folders_update_all_now(app_get_db()); return 0;
    case 41801: db_rebuild(app_get_db(), 1); return 0;

    // Edit.
    case 40020: ui_cut_selection(window); return 1;
    case 40021: ui_copy_selection(window); return 1;
    case 40022:
        if (allow_paste) _shell_verb(window, "paste", 0);
        return 1;
    case 40023: listview_select_all(window); return 1;
    case 40029: listview_invert_selection(window); return 1;
    case 40092: _copy_or_move_to_folder(window, 0); return 1;
    case 40093: _copy_or_move_to_folder(window, 1); return 1;
    case 40094: rename_dialog_open(window, 3); return 1;
    case 40095: rename_dialog_open(window, 2); return 1;

    // View.
    case 40035: ui_show_filters_bar(window, !window->filter_combo); return 1;
    case 40055: preview_pane_show(window, !window->preview); return 1;
    case 40039: ui_show_status_bar(window, !window->status_bar); return 1;
    case 40051: listview_set_view(window, window->view == 1 ? 0 : 1, window->thumbnail_size); return 1;
    case 40052: _view_preset(window, medium_thumbnail_size); return 1;
    case 40053: _view_preset(window, large_thumbnail_size); return 1;
    case 40054: _view_preset(window, extra_large_thumbnail_size); return 1;
    case 40057: listview_thumbnails_bigger(window); return 1;
    case 40058: listview_thumbnails_smaller(window); return 1;
    case 40044:
    case 40045:
    case 40046:
    case 40047: ui_window_size(window, id); return 1;
    case 40030: _zoom(window, window->zoom + 1); return 1;
    case 40031: _zoom(window, window->zoom - 1); return 1;
    case 40032: _zoom(window, 0); return 1;
    case 40036:
        large_icon_cache_clear(&window->large_icons);
        result_source_refresh(window);
        RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        return 1;
    case 40034: ui_toggle_fullscreen(window); return 1;
    case 40050:
        ui_set_reading_direction(window, window->rtl ? 0 : 1, invert_layout_action);
        SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
        return 1;
    case 40042:
    case 40043:
    case 40048: _on_top(window, id); return 1;

    // Go To.
    case 40040:
        if (!search_history_enabled) return 0;
        ui_go_back(window);
        return 1;
    case 40041:
        if (!search_history_enabled) return 0;
        ui_go_forward(window);
        return 1;
    case 40049: ui_go_home(window); return 1;
    case 40056:
        if (!search_history_enabled) return 0;
        search_history_dialog_open(window);
        return 1;

    // Sort direction: both act and still report not handled.
    case 40037:
        if (!window->sort_ascending) listview_set_sort(window, window->sort_column, 1, 1);
        return 0;
    case 40038:
        if (window->sort_ascending) listview_set_sort(window, window->sort_column, 0, 1);
        return 0;

    // Search.
    case 40060:
    case 40062:
    case 40063: {
        int option = id == 40060 ? UI_MATCH_CASE : id == 40062 ? UI_MATCH_PATH : UI_MATCH_REGEX;
        _set_match(window, option, !_match_value(window, option));
        return 1;
    }
    case 40061: return ui_set_match_whole_word(window, !window->match_whole_word);
    case 40066: return ui_set_match_diacritics(window, !window->match_diacritics);
    case 40069: advanced_search_dialog_open(window); return 1;
    case 40067: filter_dialog_open_add(window); return 1;
    case 40068: filter_organize_dialog_open(window); return 1;

    // Bookmarks, Tools, Help.
    case 40090: bookmark_dialog_open_add(window); return 1;
    case 40091: bookmark_organize_dialog_open(window); return 1;
    case 40074: options_dialog_open(window->hwnd, last_options_page); return 1;
    case 40075:
        if (debug_is_console_shown()) {
            debug_show_console(0);
        } else {
            debug_show_console(1);
            debug_print_banner();
        }
        return 1;
    case 40076: editor_open(nullptr); return 1;
    case 40072: ctp_connect_dialog_open(window); return 1;
    case 40080: ui_show_help(window->hwnd); return 1;
    case 40084: help_window_show_search_syntax(window->hwnd); return 1;
    case 40086: help_window_show_regex_syntax(window->hwnd); return 1;
    case 40085: help_window_show_command_line_options(window->hwnd, 0); return 1;
    case 40081:
        os_shell_execute(window->hwnd, ui_text(611), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
        return 1;
    case 40087:
        os_shell_execute(window->hwnd, ui_text(1521), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
        return 1;
    case 40082: _check_for_updates(window); return 1;
    case 40083: about_dialog_open(window->hwnd, 0); return 1;

    // Search edit.
    case 42000: ui_focus_search_edit(window); return 1;
    case 42019: ui_delete_previous_word(window); return 1;
    case 42020:
        if (!search_history_enabled) return 0;
        search_history_dropdown_auto_complete(window);
        return 1;
    case 42021: _show_history_suggestions(window); return 1;
    case 42022: search_history_dropdown_show(window, nullptr, 0, 0); return 1;
    case 42030: preview_focus(window); return 1;

    // Result list.
    case 41010:
        SetFocus(window->list);
        ui_focus_result(window, 3);
        return 1;
    case 41074:
        SetFocus(window->list);
        ui_focus_result(window, 1);
        return 1;
    case 41075:
        SetFocus(window->list);
        ui_focus_result(window, 2);
        return 1;
    case 41012:
        if (window->view == 0) listview_autosize_columns(window, 1);
        return 1;
    case 41066: ui_size_columns_to_list(window); return 1;
    case 41046: listview_context_menu_key(window); return 1;
    case 41040:
    case 41041: {
        if (window->type_ahead_length > 0) return 0;
        int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        if (focused < 0) return 1;
        if (id == 41040) {
            listview_select_item(window, focused);
        } else {
            listview_toggle_item(window, focused);
        }
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, focused);
        return 1;
    }
    case 41067: ui_copy_selection_csv(window); return 1;

    // Only from other programs.
    case 40096:
    case 40097: ui_show_filters_bar(window, id == 40096); return 1;
    case 40098:
    case 40099: preview_pane_show(window, id == 40098); return 1;
    case 40100:
    case 40101: ui_show_status_bar(window, id == 40100); return 1;
    case 40102: listview_set_view(window, 0, window->thumbnail_size); return 1;
    case 40103: listview_set_view(window, 1, ui_clamp_thumbnail_size(medium_thumbnail_size)); return 1;
    case 40104: listview_set_view(window, 1, ui_clamp_thumbnail_size(large_thumbnail_size)); return 1;
    case 40105: listview_set_view(window, 1, ui_clamp_thumbnail_size(extra_large_thumbnail_size)); return 1;
    case 40116: ui_set_filter(window, FILTER_ALL_FILES_NAME, 0, 1, 0); return 1;
    default: break;
    }
    if (id >= 40106 && id <= 40115) {
        static constexpr int OPTIONS[] = {UI_MATCH_CASE, UI_MATCH_WHOLE_WORD, UI_MATCH_PATH, UI_MATCH_REGEX,
                                          UI_MATCH_DIACRITICS};
        _set_match(window, OPTIONS[(id - 40106) % 5], id <= 40110);
        return 1;
    }
    if (id >= 40117 && id <= 40130) {
        int toggle = id <= 40123;
        ui_set_filter(window, BUILTIN_FILTERS[(id - 40117) % 7], 0, 1, toggle);
        return 1;
    }
    int kind = _column_of(id, &ui_column_row::sort_command);
    if (kind >= 0) {
        listview_sort_by_column(window, kind);
        return 1;
    }
    kind = _column_of(id, &ui_column_row::toggle_command);
    if (kind >= 0) {
        if (kind != UI_COLUMN_NAME) listview_column_toggle(window, kind);
        return 1;
    }
    kind = _column_of(id, &ui_column_row::fit_command);
    if (kind >= 0) {
        if (window->view == 0) listview_column_set_width(window, kind, -1, 1);
        return 0;
    }
    if (id >= 41500 && id < 41500 + (int)(sizeof(CUSTOM_VERBS) / sizeof(CUSTOM_VERBS[0]))) {
        const char *verb = *CUSTOM_VERBS[id - 41500];
        if (!verb || !*verb) return 0;
        _shell_verb(window, verb, 0);
        return 1;
    }
    if (id >= 44000 && id < 44000 + RANGE_SIZE) {
        bookmark *mark = bookmark_get(id - 44000);
        if (!mark) return 0;
        ui_apply_bookmark(window, mark);
        return 1;
    }
    if (id >= 45000 && id < 45000 + RANGE_SIZE) {
        ui_select_filter_command(window, id - 45000);
        return 1;
    }
    if (id >= 46000 && id < 46000 + RANGE_SIZE) {
        ui_history_entry *entry = window->history_last;
        for (int n = id - 46000; entry && n > 0; n--) entry = entry->prev;
        if (entry) ui_goto_history_entry(window, entry);
        return 1;
    }
    return 0;
}

int _ui_delete_previous_word_range(const wchar_t *text, int32_t length, int32_t selection_start,
                                   int32_t selection_end, int32_t *start, int32_t *end)
{
    if (selection_start < selection_end) {
        *start = selection_start;
        *end = selection_end;
        return 1;
    }
    int32_t caret = selection_end;
    if (caret <= 0 || caret > length) return 0;
    auto blank = [](wchar_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    auto word = [](wchar_t c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    int32_t i = caret;
    while (i > 0 && blank(text[i - 1])) i--;
    if (i > 0) i--;
    while (i > 0 && word(text[i - 1])) i--;
    if (i == caret) return 0;
    *start = i;
    *end = caret;
    return 1;
}

void ui_delete_previous_word(ui_window *window)
{
    HWND edit = window->search_edit;
    int32_t length = GetWindowTextLengthW(edit);
    wchar_t *text = (wchar_t *)mem_alloc(((size_t)length + 1) * sizeof(wchar_t));
    GetWindowTextW(edit, text, length + 1);
    DWORD selection_start = 0, selection_end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&selection_start, (LPARAM)&selection_end);
    int32_t start, end;
    if (_ui_delete_previous_word_range(text, length, (int32_t)selection_start, (int32_t)selection_end, &start,
                                       &end)) {
        SendMessageW(edit, EM_SETSEL, (WPARAM)start, (LPARAM)end);
        SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)L"");
    }
    mem_free(text);
}
