// The command dispatcher of a search window: every menu item, shortcut, search-edit command and
// WM_COMMAND from another program ends here as one command id.
#include "window/ui_command.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "services/bookmarks.h"
#include "services/command_ids.h"
#include "services/config.h"
#include "volume/debug_banner.h"
#include "services/filters.h"
#include "services/search_history.h"
#include "net/update_check.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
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
#include "window/ui_hooks.h"
#include "window/ui_internal.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_selection.h"
#include "window/ui_status.h"

namespace {

// The seven built-in filters of the IPC-only ids, in id order from CMD_TOGGLE_FILTER_AUDIO and
// from CMD_SET_FILTER_AUDIO.
constexpr const char *BUILTIN_FILTERS[] = {"AUDIO",  "COMPRESSED", "DOCUMENT", "EXECUTABLE",
                                           "FOLDER", "PICTURE",    "VIDEO"};
// Horizontal scroll of the scroll commands in details view, in pixels.
constexpr int SCROLL_STEP = 5;

// Holds the addresses of the setting variables, not their strings, so a verb changed in the
// settings is used by the next command. The position in the array is the id's offset from
// CMD_CUSTOM_VERB_1, so the order matters.
char **const CUSTOM_VERBS[] = {&custom_verb01, &custom_verb02, &custom_verb03, &custom_verb04,
                               &custom_verb05, &custom_verb06, &custom_verb07, &custom_verb08,
                               &custom_verb09, &custom_verb10, &custom_verb11, &custom_verb12};

// One navigation command split in two: the move decides which result is the target, in
// _ui_nav_compute, and the variant decides what happens to selection, focus and anchor there, in
// _nav_apply.
struct nav_row {
    command_id id;
    ui_nav_move move;
    ui_nav_variant variant;
};
// The CMD_SCROLL_ONLY_ ids only scroll and stand apart; CMD_SCROLL_LEFT .. _PAGE_RIGHT scroll in
// details view.
constexpr nav_row NAV_ROWS[] = {
    {CMD_ITEM_UP, ui_nav_move::up, ui_nav_variant::select},
    {CMD_ITEM_DOWN, ui_nav_move::down, ui_nav_variant::select},
    {CMD_PAGE_UP, ui_nav_move::page_up, ui_nav_variant::select},
    {CMD_PAGE_DOWN, ui_nav_move::page_down, ui_nav_variant::select},
    {CMD_START_OF_LIST, ui_nav_move::start, ui_nav_variant::select},
    {CMD_END_OF_LIST, ui_nav_move::end, ui_nav_variant::select},
    {CMD_ITEM_UP_EXTEND, ui_nav_move::up, ui_nav_variant::extend},
    {CMD_ITEM_DOWN_EXTEND, ui_nav_move::down, ui_nav_variant::extend},
    {CMD_PAGE_UP_EXTEND, ui_nav_move::page_up, ui_nav_variant::extend},
    {CMD_PAGE_DOWN_EXTEND, ui_nav_move::page_down, ui_nav_variant::extend},
    {CMD_START_OF_LIST_EXTEND, ui_nav_move::start, ui_nav_variant::extend},
    {CMD_END_OF_LIST_EXTEND, ui_nav_move::end, ui_nav_variant::extend},
    {CMD_FOCUS_UP, ui_nav_move::up, ui_nav_variant::focus},
    {CMD_FOCUS_DOWN, ui_nav_move::down, ui_nav_variant::focus},
    {CMD_FOCUS_PAGE_UP, ui_nav_move::page_up, ui_nav_variant::focus},
    {CMD_FOCUS_PAGE_DOWN, ui_nav_move::page_down, ui_nav_variant::focus},
    {CMD_FOCUS_START_OF_LIST, ui_nav_move::start, ui_nav_variant::focus},
    {CMD_FOCUS_END_OF_LIST, ui_nav_move::end, ui_nav_variant::focus},
    {CMD_FOCUS_UP_EXTEND, ui_nav_move::up, ui_nav_variant::focus_extend},
    {CMD_FOCUS_DOWN_EXTEND, ui_nav_move::down, ui_nav_variant::focus_extend},
    {CMD_FOCUS_PAGE_UP_EXTEND, ui_nav_move::page_up, ui_nav_variant::focus_extend},
    {CMD_FOCUS_PAGE_DOWN_EXTEND, ui_nav_move::page_down, ui_nav_variant::focus_extend},
    {CMD_FOCUS_START_OF_LIST_EXTEND, ui_nav_move::start, ui_nav_variant::focus_extend},
    {CMD_FOCUS_END_OF_LIST_EXTEND, ui_nav_move::end, ui_nav_variant::focus_extend},
    {CMD_SCROLL_LEFT, ui_nav_move::left, ui_nav_variant::select},
    {CMD_SCROLL_RIGHT, ui_nav_move::right, ui_nav_variant::select},
    {CMD_SCROLL_PAGE_LEFT, ui_nav_move::left, ui_nav_variant::focus},
    {CMD_SCROLL_PAGE_RIGHT, ui_nav_move::right, ui_nav_variant::focus},
    {CMD_LEFT_EXTEND, ui_nav_move::left, ui_nav_variant::extend},
    {CMD_RIGHT_EXTEND, ui_nav_move::right, ui_nav_variant::extend},
    {CMD_FOCUS_LEFT_EXTEND, ui_nav_move::left, ui_nav_variant::focus_extend},
    {CMD_FOCUS_RIGHT_EXTEND, ui_nav_move::right, ui_nav_variant::focus_extend},
    {CMD_LEFT, ui_nav_move::left, ui_nav_variant::select},
    {CMD_RIGHT, ui_nav_move::right, ui_nav_variant::select},
    {CMD_FOCUS_LEFT, ui_nav_move::left, ui_nav_variant::focus},
    {CMD_FOCUS_RIGHT, ui_nav_move::right, ui_nav_variant::focus},
};

// Left and right trade places in a right-to-left window.
constexpr command_id MIRRORED_PAIRS[][2] = {{CMD_SCROLL_LEFT, CMD_SCROLL_RIGHT},
                                            {CMD_SCROLL_PAGE_LEFT, CMD_SCROLL_PAGE_RIGHT},
                                            {CMD_LEFT_EXTEND, CMD_RIGHT_EXTEND},
                                            {CMD_FOCUS_LEFT_EXTEND, CMD_FOCUS_RIGHT_EXTEND},
                                            {CMD_LEFT, CMD_RIGHT},
                                            {CMD_FOCUS_LEFT, CMD_FOCUS_RIGHT},
                                            {CMD_SCROLL_ONLY_LEFT, CMD_SCROLL_ONLY_RIGHT},
                                            {CMD_SCROLL_ONLY_PAGE_LEFT, CMD_SCROLL_ONLY_PAGE_RIGHT}};

// Linear search of NAV_ROWS. Null means the id moves to no item, and _ui_nav_is_command as well as
// _ui_nav_compute rely on that to tell such ids apart.
const nav_row *_nav_row(int id)
{
    for (const nav_row &row : NAV_ROWS) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// Swaps an id with its partner and returns an id that is in no pair unchanged. Each id stands in
// one pair only, so mirroring twice gives the first id back.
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
    // `end` belongs to this group and `start` does not, although both have fixed targets. The
    // group also picks the wrap target at an edge, the rule number while the database is loading,
    // and the result chosen when the keys enter the list.
    return move == ui_nav_move::up || move == ui_nav_move::page_up || move == ui_nav_move::end ||
           move == ui_nav_move::left;
}

// Horizontal scroll of a scroll id in details view: pixels, or pages when page is set.
void _scroll_of(int id, int *pixels, int *page)
{
    *pixels = 0;
    *page = 0;
    // The default branch takes every id not named above it as page right, so callers must check
    // that the id is one of the scroll commands first.
    switch (id) {
    case CMD_SCROLL_LEFT:
    case CMD_SCROLL_ONLY_LEFT: *pixels = -SCROLL_STEP; break;
    case CMD_SCROLL_RIGHT:
    case CMD_SCROLL_ONLY_RIGHT: *pixels = SCROLL_STEP; break;
    case CMD_SCROLL_PAGE_LEFT:
    case CMD_SCROLL_ONLY_PAGE_LEFT: *page = -1; break;
    default: *page = 1; break;
    }
}

}  // namespace

// ui_command asks this before its switch, so an id accepted here never reaches the cases there.
// The CMD_SCROLL_ONLY_ ids have no row in NAV_ROWS and are recognized by number, which requires
// them to stay a closed range from _LEFT to _PAGE_RIGHT.
int _ui_nav_is_command(int command)
{
    return _nav_row(command) || (command >= CMD_SCROLL_ONLY_LEFT && command <= CMD_SCROLL_ONLY_PAGE_RIGHT);
}

// Decides from the snapshot in `in` alone and touches no window; _navigate fills the input and
// carries out the answer. The order of the tests matters: scrolling, database not loaded, list
// without focus and empty list are settled first, so the index arithmetic below can count on a
// loaded, focused list with at least one result.
ui_nav_answer _ui_nav_compute(const ui_nav_input &in)
{
    ui_nav_answer out = {};
    out.handled = 1;
    // An answer returned early keeps target -1, which _nav_apply ignores, and handled 1, so the
    // command is consumed even when nothing moves.
    out.target = -1;
    // Mirroring comes before every other test, so scrolling and item moves are both swapped.
    // CMD_LEFT in a right-to-left window is looked up as CMD_RIGHT and goes from result 4 to 5.
    int id = in.rtl ? _mirror(in.command) : in.command;
    if (id >= CMD_SCROLL_ONLY_LEFT && id <= CMD_SCROLL_ONLY_PAGE_RIGHT) {
        // Thumbnails have no horizontal scrolling here, so the scroll-only ids are consumed
        // without effect.
        if (in.thumbnails) return out;
        out.action = ui_nav_action::scroll;
        _scroll_of(id, &out.scroll, &out.scroll_page);
        return out;
    }
    // Details view ends here for these four ids. Their rows in NAV_ROWS therefore count only in
    // thumbnail view, where CMD_SCROLL_LEFT moves to the previous item and selects it.
    if (!in.thumbnails && id >= CMD_SCROLL_LEFT && id <= CMD_SCROLL_PAGE_RIGHT) {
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
    // Start and end never hand the focus over to the search edit; only the relative moves can run
    // past an edge.
    int moving = row->move != ui_nav_move::start && row->move != ui_nav_move::end;
    int32_t n = in.count;
    // While the database is not loaded no index is worked out. The answer carries a rule number
    // for ui_focus_result instead: 6 for the backward group, 5 for the others.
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
        // With search-as-you-type off and the history on, a navigation key outside the list brings
        // up the suggestions. It is reported as not handled although _navigate does show them.
        if (!in.search_as_you_type && in.history_enabled) {
            out.action = ui_nav_action::history_dropdown;
            out.handled = 0;
            return out;
        }
        out.action = ui_nav_action::focus_list_apply;
        // A key that enters the list ignores the old focus: with 10 results, down lands on 0 and
        // up on 9. For an empty list the target is -1, so the list gets the keyboard focus and no
        // item is touched.
        out.target = n > 0 ? (back ? n - 1 : 0) : -1;
        return out;
    }
    // From here on n is at least 1, so n - 1 is a valid index. An empty list can still pass the
    // focus on when wrap_focus is 2.
    if (n <= 0) {
        if (in.wrap_focus == 2 && moving) out.action = ui_nav_action::swap_focus;
        return out;
    }
    // f is negative when no result has the focus. s is the number of items in a row and p the
    // number on a page; both are raised to at least 1 because s is a divisor below and a step of 0
    // would never leave the item.
    int32_t f = in.focused, s = in.step > 0 ? in.step : 1, p = in.page > 0 ? in.page : 1;
    int32_t t = 0;
    int edge = 0;
    switch (row->move) {
    // Up keeps the column by going back one whole row. With 4 per row, 6 goes to 2; from 2 the
    // result would be -2, so the focus stays on 2 and the edge is noted.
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
            // Running past the end is an edge only from the last row. With 10 results, 4 per row,
            // the last row is 9 / 4 = 2: from 7 (row 1) down gives 11 and falls back to the last
            // result, 9, while from 8 (row 2) it is an edge.
            if ((n - 1) / s == f / s) {
                t = f;
                edge = 1;
            } else {
                t = n - 1;
            }
        }
        break;
    // Left and right go by one result whatever the row length, so they run on across rows: with 4
    // per row, left from 4 goes to 3. Only the first and the last result are edges.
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
                // A page that overshoots lands in the last row in the same column, or on the last
                // result when that row is too short. With 10 results, 4 per row and a page of 8, 4
                // goes to 8 / 4 * 4 + 0 = 8, while 3 would give 11 and becomes 9.
                t = (n - 1) / s * s + f % s;
                if (t >= n) t = n - 1;
            }
        }
        break;
    case ui_nav_move::page_up:
        if (f < 0) {
            t = n - 1;
        } else if ((t = f - p) < 0) {
            // The first row is the edge. From any other row an overshooting page goes to the first
            // row in the same column: with 4 per row and a page of 8, 5 goes to 5 % 4 = 1.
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
        // Wrapping goes to the far end of the list without keeping the column: with 10 results and
        // 4 per row, up from 2 lands on 9 and down from 8 on 0. When wrap_focus is neither 1 nor 2
        // the target remains the focused result, which is then applied again.
        if (in.wrap_focus == 1) {
            t = back ? n - 1 : 0;
        } else if (in.wrap_focus == 2) {
            out.action = ui_nav_action::swap_focus;
            // Leaving the list drops the selection, except with the focus_extend variant, whose
            // selection survives the change of focus.
            out.clear_selection = row->variant != ui_nav_variant::focus_extend;
            return out;
        }
    }
    out.action = ui_nav_action::apply;
    out.target = t;
    return out;
}

namespace {

// Carries out a move on the list. The variants differ in selection and anchor; every move that has
// a target then resets type-ahead, scrolls the target into view and repaints. A negative target
// leaves all of that undone.
void _nav_apply(ui_window *window, ui_nav_variant variant, int32_t target)
{
    if (target < 0) return;
    switch (variant) {
    case ui_nav_variant::extend:
    case ui_nav_variant::focus_extend:
        // The two extending variants share this branch and differ only in the last argument, which
        // is 1 for extend and 0 for focus_extend.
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
        // Moving the focus alone keeps an existing anchor, so a later extending key still starts
        // from there. Only when there is none does the target become the anchor.
        if (result_source_itemref_get(window, UI_ITEMREF_ANCHOR) < 0) {
            result_source_itemref_set(window, UI_ITEMREF_ANCHOR, target);
        }
        break;
    }
    listview_type_ahead_reset(window);
    listview_ensure_visible(window, target);
    listview_invalidate(window);
}

// Looks up suggestions for the window's current search text, with a null text taken as empty. The
// list belongs to this function and is freed as soon as the dropdown call returns, so the dropdown
// must not hold on to it.
void _show_history_suggestions(ui_window *window)
{
    search_history_suggestions *s = search_history_get_suggestions(
        window->search ? window->search : "", search_history_suggestion_sort, search_history_suggestion_max);
    search_history_dropdown_show(window, s, 0, 0);
    search_history_suggestions_free(s);
}

// Takes a snapshot of window and settings, lets _ui_nav_compute decide, and carries out the one
// action it names. The return value is the answer's handled flag, which can be 0 even though
// something was shown.
int _navigate(ui_window *window, int id)
{
    // A rule left over from an earlier key is dropped first; otherwise it could still move the
    // focus after this command has chosen a different target.
    window->pending_focus_rule = 0;
    ui_nav_input in = {};
    in.command = id;
    in.focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    in.count = result_source_get_result_count(window);
    // Up and down jump a whole row in thumbnail view and one result in details view. A per_row
    // that is not positive counts as 1.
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
        // The selection is cleared while the list still has the focus, before either branch moves
        // it.
        if (a.clear_selection) result_source_deselect_all(window);
        if (GetFocus() == window->search_edit) {
            SetFocus(window->list);
            ui_focus_result(window, 3);
        } else {
            // Goes back through ui_command. This id is not a navigation command, so the nested
            // call ends in the switch and does not come back here.
            ui_command(window, CMD_FOCUS_SEARCH_EDIT);
        }
        break;
    case ui_nav_action::pending_rule:
        // The list gets the keyboard focus at once, while the choice of the result is left to
        // ui_focus_result and its rule.
        SetFocus(window->list);
        ui_focus_result(window, a.rule);
        break;
    case ui_nav_action::history_dropdown: _show_history_suggestions(window); break;
    case ui_nav_action::scroll: {
        int delta = a.scroll;
        // A page is the visible width the scroll bar reports, so it follows the window size: with
        // nPage 800, page left gives -1 * 800 = -800, while a plain step stays at 5 pixels.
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
    // The message position packs two signed 16-bit screen coordinates. The casts to short keep
    // monitors left of or above the primary one working: 0xFFF6 has to become -10, not 65526.
    DWORD pos = GetMessagePos();
    ui_context_menu(window, (short)LOWORD(pos), (short)HIWORD(pos), verb, invoke_default);
}

// The ids here and the case group in ui_command that calls this must stay the same set. An id
// missing here gives null, which _shell_verb would pass on as no verb at all.
const char *_verb_of(int id)
{
    switch (id) {
    case CMD_PROPERTIES: return "properties";
    case CMD_OPEN_NEW: return "opennew";
    case CMD_OPEN_WITH: return "openas";
    case CMD_EDIT: return "edit";
    case CMD_PLAY: return "play";
    case CMD_PRINT: return "print";
    case CMD_PREVIEW: return "preview";
    case CMD_PRINT_TO: return "printto";
    case CMD_RUN_AS: return "runas";
    default: return nullptr;
    }
}

// The selection to the chosen folder, each item under its own name. The Move To dialog's checks
// and boxes come with it: the shell itself moves over an existing name without asking, and skips
// a name it would change (one ending in '.' or ' ') without a word.
void _copy_or_move_to_folder(ui_window *window, int move)
{
    // A move takes the source away, so it depends on allow_cut, and a copy on allow_copy.
    if (!(move ? allow_cut : allow_copy)) return;
    int32_t count = result_source_get_selection_count(window);
    if (count <= 0) return;
    utf8_buf folder;
    utf8_buf_init(&folder);
    // The dialog starts in the folder last chosen in this window. When it is cancelled, that
    // folder stays remembered and nothing is copied or moved.
    if (!os_dialog_browse_folder(&folder, window->hwnd, ui_text(move ? 1566 : 1565),
                                 window->copy_to_folder ? window->copy_to_folder : "")) {
        utf8_buf_kill(&folder);
        return;
    }
    // Remembered before the transfer runs, so the choice is kept however the transfer ends.
    window->copy_to_folder = utf8_realloc_copy(window->copy_to_folder, folder.buf);
    size_t folder_length = strlen(folder.buf);
    int separated =
        folder_length && (folder.buf[folder_length - 1] == '\\' || folder.buf[folder_length - 1] == '/');
    auto *items = (rename_transfer_item *)mem_alloc((uint64_t)count * sizeof(rename_transfer_item));
    utf8_buf source, name, destination;
    utf8_buf_init(&source);
    utf8_buf_init(&name);
    utf8_buf_init(&destination);
    for (int32_t i = 0; i < count; i++) {
        result_source_get_selection_full_path_name(window, i, &source);
        // The two calls count differently: the path is asked for by position in the selection, the
        // name by index in the result list, so the position has to be translated first.
        result_source_get_result_name(window, result_source_get_selection_result_index(window, i), &name);
        utf8_buf_copy_utf8(&destination, folder.buf);
        if (!separated) utf8_buf_cat_char(&destination, '\\');
        utf8_buf_cat_utf8(&destination, name.buf);
        // The three buffers are reused for the next item, so each pair gets its own heap copies.
        // They belong to this function and are freed after rename_dialog_transfer returns.
        items[i] = {utf8_alloc(source.buf), utf8_alloc(destination.buf)};
    }
    rename_dialog_transfer(window->hwnd, move, items, count);
    for (int32_t i = 0; i < count; i++) {
        mem_free((void *)items[i].source);
        mem_free((void *)items[i].destination);
    }
    mem_free(items);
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

// The option is used directly as an index without a range check. The array must therefore follow
// the numeric order of the UI_MATCH_ constants, and a new option needs its entry here.
int _match_value(ui_window *window, int option)
{
    const uint8_t *values[] = {&window->match_case, &window->match_whole_word, &window->match_path,
                               &window->match_regex, &window->match_diacritics};
    return *values[option];
}

// Each command switches its mode on, or off again when that mode is already set. Always and
// while-searching fall back to 0 (never), and never, chosen while the mode is 0, turns to 1
// (always).
void _on_top(ui_window *window, int command)
{
    int mode = window->ontop;
    switch (command) {
    case CMD_ON_TOP_NEVER: mode = mode == 0 ? 1 : 0; break;
    case CMD_ON_TOP_ALWAYS: mode = mode == 1 ? 0 : 1; break;
    default: mode = mode == 2 ? 0 : 2; break;
    }
    window->ontop = mode;
    // ui_apply_ontop gets only the window, so the new mode has to be stored before the call.
    ui_apply_ontop(window);
}

// Details and the three thumbnail presets: a preset already shown goes back to details.
void _view_preset(ui_window *window, int size)
{
    // Clamped before the comparison, so a setting outside the allowed range is compared as the
    // size it would really be shown in. Without that, choosing the same preset again could not
    // lead back to details.
    size = ui_clamp_thumbnail_size(size);
    if (window->view == 1 && window->thumbnail_size == size) {
        // The size is handed over for details view too, so CMD_VIEW_DETAILS can later return to
        // the same thumbnails.
        listview_set_view(window, 0, window->thumbnail_size);
    } else {
        listview_set_view(window, 1, size);
    }
}

// Finds the column whose command in the given table field equals the id; the field is one of
// sort_command, toggle_command and fit_command. A search is needed because the ids do not follow
// the order of the kinds, so a subtraction would give the wrong column.
int _column_of(int id, command_id ui_column_row::*field)
{
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        if (ui_column_table[kind].*field == id) return kind;
    }
    return -1;
}

// CMD_OPEN works on the selection, so the list gets the focus and the rule picks its result first:
// 1 for the most run, 2 for the last run. Afterwards the focus goes back to the search edit.
void _open_most_or_last_run(ui_window *window, int rule)
{
    SetFocus(window->list);
    ui_focus_result(window, rule);
    ui_command(window, CMD_OPEN);
    ui_focus_search_edit(window);
}

void _check_for_updates(ui_window *window)
{
    // A window holds one checker. The previous one is destroyed before its pointer is overwritten,
    // or it would be lost and could still report to the window.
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
    // ui_is_maximized answers for the state behind fullscreen too, so a window that was maximized
    // before is maximized again when fullscreen ends.
    ui_apply_window_state(window, !window->fullscreen, ui_is_maximized(window), 0);
}

// Picks the filter with number n, or returns to the all-files filter when that one is already
// active, so choosing a filter twice turns it off. An n without a filter changes nothing.
void ui_select_filter_command(ui_window *window, int32_t n)
{
    search_filter *f = filter_get(n);
    if (!f) return;
    // The filter is looked up again by its name, so of several filters with one name the one
    // filter_find returns is used. The all-files filter stands in when the name is not found.
    search_filter *chosen = filter_find(f->name);
    if (!chosen) chosen = filter_list_find_all_files(filter_head);
    if (!chosen) return;
    if (window->filter_name && strcmp(window->filter_name, chosen->name) == 0) {
        ui_set_filter(window, FILTER_ALL_FILES_NAME, 0, 1, 0);
        return;
    }
    ui_set_filter(window, chosen->name, 0, 1, 0);
}

// Runs one command. Navigation ids go first, then the fixed ids in the switch, then ids recognized
// by number range or through the column table. The result is 1 for handled and 0 for not handled,
// but some commands act and still return 0, such as the rescan, the rebuild, the sort directions
// and the column fit, so 0 does not mean that nothing happened.
int ui_command(ui_window *window, command_id id)
{
    if (_ui_nav_is_command(id)) return _navigate(window, id);
    switch (id) {
    // File.
    case CMD_NEW_SEARCH_WINDOW: ui_create(new_inherit ? window : nullptr, nullptr, SW_SHOWNORMAL); return 1;
    case CMD_OPEN_FILE_LIST: ui_open_file_list_dialog(window); return 1;
    case CMD_CLOSE_FILE_LIST:
    case CMD_DISCONNECT_FROM_CTP_SERVER: result_source_reset_to_database(window); return 1;
    case CMD_CLOSE: ui_close(window); return 1;
    case CMD_EXPORT: ui_export_dialog(window); return 1;
    case CMD_COPY_FULL_NAME_TO_CLIPBOARD: ui_copy_selection_text(window, 2); return 1;
    case CMD_COPY_PATH_TO_CLIPBOARD: ui_copy_selection_text(window, 1); return 1;
    case CMD_COPY_NAME_TO_CLIPBOARD: ui_copy_selection_text(window, 0); return 1;
    case CMD_SET_RUN_COUNT: run_count_dialog_open(window); return 1;
    case CMD_CREATE_SHORTCUT: _shell_verb(window, "link", 0); return 1;
    case CMD_DELETE:
        // Shift is read when the command runs, not when the key was bound. With Shift held, the
        // call is the same as for CMD_DELETE_PERMANENTLY.
        if (allow_delete) ui_delete_selection(window, os_key_is_down(VK_SHIFT) ? 0 : 1);
        return 1;
    case CMD_DELETE_PERMANENTLY:
        if (allow_delete) ui_delete_selection(window, 0);
        return 1;
    // The last argument decides whether the window closes after opening: the setting here, a fixed
    // 1 or 0 in the two commands below.
    case CMD_OPEN: ui_open_selection(window, nullptr, nullptr, 0, close_on_execute); return 1;
    case CMD_OPEN_SELECTION_AND_CLOSE: ui_open_selection(window, nullptr, nullptr, 0, 1); return 1;
    case CMD_OPEN_SELECTION_AND_DO_NOT_CLOSE: ui_open_selection(window, nullptr, nullptr, 0, 0); return 1;
    case CMD_EXPLORE:
        // A command from the settings replaces the built-in one. The test reads the first
        // character, so the setting may be empty but must not be null.
        ui_open_selection(window,
                          *explore_command2 ? explore_command2
                                            : "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,\"%1\")",
                          nullptr, 0, 0);
        return 1;
    case CMD_EXPLORE_PATH:
        // Unlike CMD_EXPLORE, the built-in command passes /select, which makes Explorer open the
        // parent folder with the item highlighted.
        ui_open_selection(window,
                          *explore_path_command2
                              ? explore_path_command2
                              : "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,/select,\"%1\")",
                          nullptr, 0, 0);
        return 1;
    case CMD_OPEN_PATH:
        ui_open_selection(window, *open_path_command2 ? open_path_command2 : "$openpath(\"%1\")", nullptr, 0,
                          0);
        return 1;
    case CMD_PROPERTIES:
    case CMD_OPEN_NEW:
    case CMD_OPEN_WITH:
    case CMD_EDIT:
    case CMD_PLAY:
    case CMD_PRINT:
    case CMD_PREVIEW:
    case CMD_PRINT_TO:
    case CMD_RUN_AS:
        if (allow_open) _shell_verb(window, _verb_of(id), 0);
        return 1;
    case CMD_OPEN_WITH_DEFAULT_VERB:
        // There is no verb to name here: null together with invoke_default 1 asks for the default
        // entry of the item's menu.
        if (allow_open) _shell_verb(window, nullptr, 1);
        return 1;
    case CMD_READ_EXTENDED_INFORMATION: result_source_read_extended_info(window); return 1;
    case CMD_RENAME:
        // The dialog has the first say; only when it returns 0 does the list start editing the
        // name in place.
        if (allow_rename && !rename_dialog_open(window, 1)) listview_begin_rename(window);
        return 1;
    case CMD_EXIT: ui_hooks.exit(); return 1;
    case CMD_OPEN_MOST_RUN: _open_most_or_last_run(window, 1); return 1;
    case CMD_OPEN_LAST_RUN: _open_most_or_last_run(window, 2); return 1;
    case CMD_RESCAN_ALL_NOW: db_folders_update_all_now(ui_hooks.get_db()); return 0;
    case CMD_FORCE_REBUILD: db_rebuild(ui_hooks.get_db(), 1); return 0;

    // Edit.
    case CMD_CUT: ui_cut_selection(window); return 1;
    case CMD_COPY: ui_copy_selection(window); return 1;
    case CMD_PASTE:
        if (allow_paste) _shell_verb(window, "paste", 0);
        return 1;
    case CMD_SELECT_ALL: listview_select_all(window); return 1;
    case CMD_INVERT_SELECTION: listview_invert_selection(window); return 1;
    case CMD_COPY_TO_FOLDER: _copy_or_move_to_folder(window, 0); return 1;
    case CMD_MOVE_TO_FOLDER: _copy_or_move_to_folder(window, 1); return 1;
    // The second argument selects the dialog's job: 1 rename, 2 move, 3 copy.
    case CMD_ADVANCED_COPY_TO_FOLDER: rename_dialog_open(window, 3); return 1;
    case CMD_ADVANCED_MOVE_TO_FOLDER: rename_dialog_open(window, 2); return 1;

    // View.
    case CMD_VIEW_FILTERS: ui_show_filters_bar(window, !window->filter_combo); return 1;
    // The pane's own pointer serves as its state: set means shown, so the toggle needs no separate
    // flag. The filters bar and the status bar work the same way.
    case CMD_VIEW_PREVIEW: preview_pane_show(window, !window->preview); return 1;
    case CMD_VIEW_STATUS_BAR: ui_show_status_bar(window, !window->status_bar); return 1;
    case CMD_VIEW_DETAILS:
        listview_set_view(window, window->view == 1 ? 0 : 1, window->thumbnail_size);
        return 1;
    case CMD_VIEW_MEDIUM_THUMBNAILS: _view_preset(window, medium_thumbnail_size); return 1;
    case CMD_VIEW_LARGE_THUMBNAILS: _view_preset(window, large_thumbnail_size); return 1;
    case CMD_VIEW_EXTRA_LARGE_THUMBNAILS: _view_preset(window, extra_large_thumbnail_size); return 1;
    case CMD_INCREASE_THUMBNAIL_SIZE: listview_thumbnails_bigger(window); return 1;
    case CMD_DECREASE_THUMBNAIL_SIZE: listview_thumbnails_smaller(window); return 1;
    case CMD_WINDOW_SIZE_AUTO_FIT:
    case CMD_WINDOW_SIZE_SMALL:
    case CMD_WINDOW_SIZE_MEDIUM:
    case CMD_WINDOW_SIZE_LARGE: ui_window_size(window, id); return 1;
    case CMD_ZOOM_IN: _zoom(window, window->zoom + 1); return 1;
    case CMD_ZOOM_OUT: _zoom(window, window->zoom - 1); return 1;
    case CMD_ZOOM_RESET: _zoom(window, 0); return 1;
    case CMD_REFRESH:
        // The cached icons go before the refresh and the repaint, which would otherwise draw the
        // old ones again. RDW_ALLCHILDREN is needed to repaint the list and the bars, not just the
        // frame.
        large_icon_cache_clear(&window->large_icons);
        result_source_refresh(window);
        RedrawWindow(window->hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        return 1;
    case CMD_FULLSCREEN: ui_toggle_fullscreen(window); return 1;
    case CMD_TOGGLE_DIRECTION:
        ui_set_reading_direction(window, window->rtl ? 0 : 1, invert_layout_action);
        // Selects the whole search text after the change of direction, so typing replaces it.
        SendMessageW(window->search_edit, EM_SETSEL, 0, -1);
        return 1;
    case CMD_ON_TOP_NEVER:
    case CMD_ON_TOP_ALWAYS:
    case CMD_ON_TOP_WHILE_SEARCHING: _on_top(window, id); return 1;

    // Go To.
    case CMD_GO_BACK:
        // With the history off the command reports not handled, which leaves the key to whoever
        // sent it.
        if (!search_history_enabled) return 0;
        ui_go_back(window);
        return 1;
    case CMD_GO_FORWARD:
        if (!search_history_enabled) return 0;
        ui_go_forward(window);
        return 1;
    case CMD_GO_HOME: ui_go_home(window); return 1;
    case CMD_GO_SHOW_ALL_HISTORY:
        if (!search_history_enabled) return 0;
        search_history_dialog_open(window);
        return 1;

    // Sort direction: both act and still report not handled.
    case CMD_SORT_BY_ASCENDING:
        // A list already sorted in this direction is not sorted again.
        if (!window->sort_ascending) listview_set_sort(window, window->sort_column, 1, 1);
        return 0;
    case CMD_SORT_BY_DESCENDING:
        if (window->sort_ascending) listview_set_sort(window, window->sort_column, 0, 1);
        return 0;

    // Search.
    case CMD_MATCH_CASE:
    case CMD_MATCH_PATH:
    case CMD_ENABLE_REGEX: {
        int option = id == CMD_MATCH_CASE   ? UI_MATCH_CASE
                     : id == CMD_MATCH_PATH ? UI_MATCH_PATH
                                            : UI_MATCH_REGEX;
        _set_match(window, option, !_match_value(window, option));
        return 1;
    }
    // These two return what the setter returns instead of a fixed 1, so the caller learns whether
    // the option could be switched.
    case CMD_MATCH_WHOLE_WORD: return ui_set_match_whole_word(window, !window->match_whole_word);
    case CMD_MATCH_DIACRITICS: return ui_set_match_diacritics(window, !window->match_diacritics);
    case CMD_ADVANCED_SEARCH: advanced_search_dialog_open(window); return 1;
    case CMD_ADD_TO_FILTERS: filter_dialog_open_add(window); return 1;
    case CMD_ORGANIZE_FILTERS: filter_organize_dialog_open(window); return 1;

    // Bookmarks, Tools, Help.
    case CMD_ADD_TO_BOOKMARKS: bookmark_dialog_open_add(window); return 1;
    case CMD_ORGANIZE_BOOKMARKS: bookmark_organize_dialog_open(window); return 1;
    case CMD_OPTIONS: options_dialog_open(window->hwnd, last_options_page); return 1;
    case CMD_CONSOLE:
        // The banner is printed only when the console is being opened, not when it is hidden.
        if (debug_is_console_shown()) {
            debug_show_console(0);
        } else {
            debug_show_console(1);
            debug_print_banner();
        }
        return 1;
    case CMD_FILE_LIST_EDITOR: editor_open(nullptr); return 1;
    case CMD_CONNECT_TO_CTP_SERVER: ctp_connect_dialog_open(window); return 1;
    case CMD_HELP: ui_show_help(window->hwnd); return 1;
    case CMD_SEARCH_SYNTAX: help_window_show_search_syntax(window->hwnd); return 1;
    case CMD_REGEX_SYNTAX: help_window_show_regex_syntax(window->hwnd); return 1;
    case CMD_COMMAND_LINE_OPTIONS: help_window_show_command_line_options(window->hwnd, 0); return 1;
    case CMD_WEBSITE:
        os_shell_execute(window->hwnd, ui_text(611), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
        return 1;
    case CMD_DONATE:
        os_shell_execute(window->hwnd, ui_text(1521), nullptr, nullptr, nullptr, SW_SHOWNORMAL, 0);
        return 1;
    case CMD_CHECK_FOR_UPDATES: _check_for_updates(window); return 1;
    case CMD_ABOUT: about_dialog_open(window->hwnd, 0); return 1;

    // Search edit.
    case CMD_FOCUS_SEARCH_EDIT: ui_focus_search_edit(window); return 1;
    case CMD_DELETE_PREVIOUS_WORD: ui_delete_previous_word(window); return 1;
    case CMD_AUTO_COMPLETE_SEARCH:
        if (!search_history_enabled) return 0;
        search_history_dropdown_auto_complete(window);
        return 1;
    case CMD_SHOW_SEARCH_HISTORY: _show_history_suggestions(window); return 1;
    // Null in place of a suggestion list makes the dropdown show the whole history, not only
    // entries for the current text.
    case CMD_SHOW_ALL_SEARCH_HISTORY: search_history_dropdown_show(window, nullptr, 0, 0); return 1;
    case CMD_FOCUS_PREVIEW: preview_focus(window); return 1;

    // Result list.
    case CMD_FOCUS_RESULT_LIST:
        // The list takes the focus before the result is chosen. The rule passed on differs in the
        // commands below: 3 here, 1 for the highest run count and 2 for the last run.
        SetFocus(window->list);
        ui_focus_result(window, 3);
        return 1;
    case CMD_FOCUS_HIGHEST_RUN_COUNT_RESULT:
        SetFocus(window->list);
        ui_focus_result(window, 1);
        return 1;
    case CMD_FOCUS_LAST_RUN_RESULT:
        SetFocus(window->list);
        ui_focus_result(window, 2);
        return 1;
    case CMD_SIZE_ALL_COLUMNS_TO_FIT:
        // Columns exist only in details view; in thumbnail view the command is consumed without
        // effect.
        if (window->view == 0) listview_autosize_columns(window, 1);
        return 1;
    case CMD_SIZE_RESULT_LIST_TO_FIT: ui_size_columns_to_list(window); return 1;
    case CMD_CONTEXT_MENU: listview_context_menu_key(window); return 1;
    case CMD_SELECT_FOCUS:
    case CMD_TOGGLE_FOCUS_SELECTION: {
        // While type-ahead text is being entered the key is reported as not handled, so a key such
        // as Space can still be part of the typed text.
        if (window->type_ahead_length > 0) return 0;
        int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
        if (focused < 0) return 1;
        if (id == CMD_SELECT_FOCUS) {
            listview_select_item(window, focused);
        } else {
            listview_toggle_item(window, focused);
        }
        // The item just selected or toggled becomes the anchor, so the next extending key measures
        // its range from here.
        result_source_itemref_set(window, UI_ITEMREF_ANCHOR, focused);
        return 1;
    }
    case CMD_COPY_AS_CSV: ui_copy_selection_csv(window); return 1;

    // Only from other programs.
    case CMD_SHOW_FILTERS:
    // These pairs set a state instead of switching it, so another program can send one twice or
    // without knowing the current state and get the same result.
    case CMD_HIDE_FILTERS: ui_show_filters_bar(window, id == CMD_SHOW_FILTERS); return 1;
    case CMD_SHOW_PREVIEW:
    case CMD_HIDE_PREVIEW: preview_pane_show(window, id == CMD_SHOW_PREVIEW); return 1;
    case CMD_SHOW_STATUS_BAR:
    case CMD_HIDE_STATUS_BAR: ui_show_status_bar(window, id == CMD_SHOW_STATUS_BAR); return 1;
    case CMD_SET_VIEW_DETAILS: listview_set_view(window, 0, window->thumbnail_size); return 1;
    case CMD_SET_VIEW_MEDIUM_THUMBNAILS:
        // Sets the view outright. Unlike the menu command for this preset, repeating it does not
        // go back to details.
        listview_set_view(window, 1, ui_clamp_thumbnail_size(medium_thumbnail_size));
        return 1;
    case CMD_SET_VIEW_LARGE_THUMBNAILS:
        listview_set_view(window, 1, ui_clamp_thumbnail_size(large_thumbnail_size));
        return 1;
    case CMD_SET_VIEW_EXTRA_LARGE_THUMBNAILS:
        listview_set_view(window, 1, ui_clamp_thumbnail_size(extra_large_thumbnail_size));
        return 1;
    case CMD_SET_FILTER_EVERYTHING: ui_set_filter(window, FILTER_ALL_FILES_NAME, 0, 1, 0); return 1;
    default: break;
    }
    if (id >= CMD_SET_MATCH_CASE_ON && id <= CMD_SET_MATCH_DIACRITICS_OFF) {
        static constexpr int OPTIONS[] = {UI_MATCH_CASE, UI_MATCH_WHOLE_WORD, UI_MATCH_PATH, UI_MATCH_REGEX,
                                          UI_MATCH_DIACRITICS};
        // The ids run through the five options once for on and once for off, so the remainder
        // gives the option and the half gives the value. Offset 7 is 7 % 5 = 2, UI_MATCH_PATH, and
        // lies past the last _ON id, so it is switched off. Both the numbering and OPTIONS must
        // keep this order.
        _set_match(window, OPTIONS[(id - CMD_SET_MATCH_CASE_ON) % 5], id <= CMD_SET_MATCH_DIACRITICS_ON);
        return 1;
    }
    if (id >= CMD_TOGGLE_FILTER_AUDIO && id <= CMD_SET_FILTER_VIDEO) {
        int toggle = id <= CMD_TOGGLE_FILTER_VIDEO;
        // Seven toggle ids are followed by seven set ids in the same filter order. Offset 9 is 9 %
        // 7 = 2, DOCUMENT, and lies past the last toggle id, so the filter is set and choosing it
        // again keeps it.
        ui_set_filter(window, BUILTIN_FILTERS[(id - CMD_TOGGLE_FILTER_AUDIO) % 7], 0, 1, toggle);
        return 1;
    }
    int kind = _column_of(id, &ui_column_row::sort_command);
    if (kind >= 0) {
        listview_sort_by_column(window, kind);
        return 1;
    }
    kind = _column_of(id, &ui_column_row::toggle_command);
    if (kind >= 0) {
        // The Name column cannot be switched off; its command is consumed and nothing changes.
        if (kind != UI_COLUMN_NAME) listview_column_toggle(window, kind);
        return 1;
    }
    kind = _column_of(id, &ui_column_row::fit_command);
    if (kind >= 0) {
        // The width -1 stands for fitting the column to its content. Widths matter only in details
        // view, and the command reports not handled either way.
        if (window->view == 0) listview_column_set_width(window, kind, -1, 1);
        return 0;
    }
    // The upper limit comes from the size of CUSTOM_VERBS, so a verb added to the array is
    // accepted here without another change, provided its id follows on.
    if (id >= CMD_CUSTOM_VERB_1 &&
        id < CMD_CUSTOM_VERB_1 + (int)(sizeof(CUSTOM_VERBS) / sizeof(CUSTOM_VERBS[0]))) {
        const char *verb = *CUSTOM_VERBS[id - CMD_CUSTOM_VERB_1];
        // A verb that is not set reports not handled instead of opening the shell menu with an
        // empty name.
        if (!verb || !*verb) return 0;
        _shell_verb(window, verb, 0);
        return 1;
    }
    if (id >= CMD_BOOKMARK_FIRST && id < CMD_BOOKMARK_FIRST + CMD_RANGE_SIZE) {
        // The id carries only a position in the bookmark list, and there may be no bookmark at
        // that position, hence the null check.
        bookmark *mark = bookmark_get(id - CMD_BOOKMARK_FIRST);
        if (!mark) return 0;
        ui_apply_bookmark(window, mark);
        return 1;
    }
    if (id >= CMD_FILTER_FIRST && id < CMD_FILTER_FIRST + CMD_RANGE_SIZE) {
        ui_select_filter_command(window, id - CMD_FILTER_FIRST);
        return 1;
    }
    if (id >= CMD_HISTORY_FIRST && id < CMD_HISTORY_FIRST + CMD_RANGE_SIZE) {
        ui_history_entry *entry = window->history_last;
        // Counts back from the newest entry: offset 0 is history_last, offset 2 the entry two
        // steps older. An offset beyond the oldest entry ends at null and goes nowhere, yet the
        // command still counts as handled.
        for (int n = id - CMD_HISTORY_FIRST; entry && n > 0; n--) entry = entry->prev;
        if (entry) ui_goto_history_entry(window, entry);
        return 1;
    }
    return 0;
}

// Works out what to delete without touching the edit control. On 1 the range runs from *start up
// to but not including *end; on 0 there is nothing to delete and both are left unset.
int _ui_delete_previous_word_range(const wchar_t *text, int32_t length, int32_t selection_start,
                                   int32_t selection_end, int32_t *start, int32_t *end)
{
    // An existing selection is deleted as it stands, without looking for a word.
    if (selection_start < selection_end) {
        *start = selection_start;
        *end = selection_end;
        return 1;
    }
    int32_t caret = selection_end;
    // At the start of the text there is nothing to delete. A caret beyond the length is refused as
    // well, since the loops below read the text just before it.
    if (caret <= 0 || caret > length) return 0;
    auto blank = [](wchar_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Everything from 0x80 up counts as part of a word, so accented letters, other scripts and
    // both halves of a surrogate pair are not split off.
    auto word = [](wchar_t c) {
        return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    int32_t i = caret;
    while (i > 0 && blank(text[i - 1])) i--;
    // After the blanks one character goes whatever it is, then the word characters before it. "foo
    // bar  " with the caret at 9 goes to 7, 6 and 4, which removes "bar" and its blanks. In
    // "foo);" only ";" goes, because ")" is no word character, while "foo." goes entirely.
    if (i > 0) i--;
    while (i > 0 && word(text[i - 1])) i--;
    if (i == caret) return 0;
    *start = i;
    *end = caret;
    return 1;
}

// Reads text and selection from the edit, lets _ui_delete_previous_word_range choose the range,
// and removes it. Text and selection are both counted in UTF-16 units, so the positions fit
// together.
void ui_delete_previous_word(ui_window *window)
{
    HWND edit = window->search_edit;
    int32_t length = GetWindowTextLengthW(edit);
    // One unit more than the length, for the NUL that GetWindowTextW writes; its size argument
    // counts that NUL too.
    wchar_t *text = (wchar_t *)mem_alloc(((size_t)length + 1) * sizeof(wchar_t));
    GetWindowTextW(edit, text, length + 1);
    DWORD selection_start = 0, selection_end = 0;
    // The positions are fetched through the two pointers because the message's return value holds
    // only 16 bits for each.
    SendMessageW(edit, EM_GETSEL, (WPARAM)&selection_start, (LPARAM)&selection_end);
    int32_t start, end;
    if (_ui_delete_previous_word_range(text, length, (int32_t)selection_start, (int32_t)selection_end, &start,
                                       &end)) {
        // Replacing the selection, rather than setting the whole text, lets the user undo the
        // deletion (TRUE) and sends the usual change notification, so the search follows the new
        // text.
        SendMessageW(edit, EM_SETSEL, (WPARAM)start, (LPARAM)end);
        SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)L"");
    }
    mem_free(text);
}
