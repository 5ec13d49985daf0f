// The menus of a search window. Every popup is emptied and filled again as it opens, so that it
// shows the window's state and the settings of that moment; nothing of a menu survives it.
#include "window/ui_menu.h"

#include <cstring>

#include "services/bookmarks.h"
#include "services/command_ids.h"
#include "services/config.h"
#include "services/filters.h"
#include "base/display_format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_window.h"
#include "window/listview_header.h"
#include "window/result_source.h"
#include "window/ui.h"
#include "window/ui_command.h"
#include "window/ui_focus.h"
#include "window/ui_nav.h"
#include "window/ui_search.h"
#include "window/ui_status.h"

namespace {

// Or'ed into an item that stays visible but cannot be chosen; an available item gets 0 in its
// place.
constexpr UINT GRAYED = MF_GRAYED | MF_DISABLED;
// Gives a bullet instead of a check mark, and only together with MF_CHECKED. It is therefore
// passed for a whole group of alternatives, with _checked picking the one that shows it.
constexpr UINT RADIO = MFT_RADIOCHECK;
// Compared with the major version in ui_menu_show_setting: 5 still shows Explore by default, 6 and
// later do not.
constexpr int FIRST_VERSION_WITHOUT_EXPLORE = 6;

// Positions of the popups in the menu bar, counted from 0. ui_init_menu_popup picks the fill
// function by them, so their order has to match the order of the bar itself.
enum : int { MENU_FILE, MENU_EDIT, MENU_VIEW, MENU_SEARCH, MENU_BOOKMARKS, MENU_TOOLS, MENU_HELP };

// Command and popup ids with the UI string of their one-line description.
struct help_row {
    // A command id, or the id a popup was given when it was attached.
    uint16_t id;
    // A string number for ui_text, not the text itself.
    uint16_t text;
};
// Searched from top to bottom by _range_help. An id without a row yields null, which leaves the
// status bar without a help text.
constexpr help_row HELP_ROWS[] = {
    {10001, 299},
    {CMD_EXPLORE, 432},
    {CMD_EXPLORE_PATH, 433},
    {CMD_OPEN_PATH, 431},
    {CMD_OPEN, 430},
    {CMD_COPY_FULL_NAME_TO_CLIPBOARD, 434},
    {CMD_COPY_NAME_TO_CLIPBOARD, 1524},
    {CMD_COPY_PATH_TO_CLIPBOARD, 435},
    {CMD_SET_RUN_COUNT, 1185},
};

// Takes the id before the flags, the other way round from os_menu_append_item, and the caption as
// a string number for ui_text.
void _item(HMENU menu, UINT id, int text, UINT flags = 0)
{
    os_menu_append_item(menu, flags, id, ui_text(text));
}

// Takes any non-zero value as on, and returns bits that can be combined with RADIO or GRAYED.
UINT _checked(int on)
{
    return on ? MF_CHECKED : 0;
}

// The returned popup already hangs in menu, so callers fill it afterwards. The id matters for the
// help text: ui_on_menu_select reads a popup item's id back to look for its description.
HMENU _submenu(HMENU menu, int text, UINT id)
{
    return os_menu_append_submenu(menu, ui_text(text), id);
}

// Items of the numbered ranges start a new column once the menu holds a multiple of
// menu_items_per_column items.
UINT _column_break(HMENU menu)
{
    // The count includes fixed items and separators. With 20 items per column, the Bookmarks menu
    // has 3 entries before its first bookmark, so the 18th bookmark finds a count of 20 and starts
    // the second column. A setting of 0 or less turns columns off, and an empty menu gets no break
    // before its first item.
    int count = GetMenuItemCount(menu);
    return menu_items_per_column > 0 && count > 0 && count % menu_items_per_column == 0 ? MFT_MENUBARBREAK
                                                                                        : 0;
}

// The items that act on results appear only with a selection and with allow_context_menu set;
// otherwise the menu goes straight from Export to Exit.
void _fill_file(ui_window *window, HMENU menu)
{
    _item(menu, CMD_NEW_SEARCH_WINDOW, 135);
    _item(menu, CMD_OPEN_FILE_LIST, 841);
    _item(menu, CMD_CLOSE_FILE_LIST, 843, window->source_kind == UI_SOURCE_FILE_LIST ? 0 : GRAYED);
    _item(menu, CMD_CLOSE, 136);
    os_menu_append_separator(menu);
    _item(menu, CMD_EXPORT, 356);
    os_menu_append_separator(menu);
    if (result_source_get_selection_count(window) > 0 && allow_context_menu) {
        // Shift is sampled once while the menu is being filled, so pressing or releasing it later
        // does not change an open menu.
        int shift = os_key_is_down(VK_SHIFT);
        // Binds the Shift state and the Windows version, so that each use below names just the
        // setting and its default rule.
        auto shown = [&](int value, int rule) {
            return ui_menu_show_setting(value, shift, os_version_major, rule);
        };
        if (allow_open) {
            _item(menu, CMD_OPEN, 168);
            if (shown(show_open_path, UI_SHOW_SHOWN)) _item(menu, CMD_OPEN_PATH, 167);
            // Explore is offered only when the whole selection consists of folders. The loop ends
            // at the first item that is not one; the selection is not empty here, so starting from
            // 1 does not let an empty selection pass as folders.
            int folders = 1;
            int32_t count = result_source_get_selection_count(window);
            for (int32_t i = 0; i < count && folders; i++)
                folders = result_source_is_folder_selection(window, i);
            if (folders && shown(show_explore, UI_SHOW_BEFORE_VISTA)) _item(menu, CMD_EXPLORE, 166);
            // Unlike Explore, this item does not depend on the selection being folders.
            if (shown(show_explore_path, UI_SHOW_BEFORE_VISTA)) _item(menu, CMD_EXPLORE_PATH, 165);
        }
        if (shown(show_copy_name, UI_SHOW_HIDDEN)) _item(menu, CMD_COPY_NAME_TO_CLIPBOARD, 1523);
        if (shown(show_copy_path, UI_SHOW_HIDDEN)) _item(menu, CMD_COPY_PATH_TO_CLIPBOARD, 163);
        if (shown(show_copy_full_name, UI_SHOW_SHOWN)) _item(menu, CMD_COPY_FULL_NAME_TO_CLIPBOARD, 164);
        os_menu_append_separator(menu);
        // The separator belongs to the run count item; without this condition two separators would
        // stand next to each other.
        if (run_history_enabled) {
            _item(menu, CMD_SET_RUN_COUNT, 1184);
            os_menu_append_separator(menu);
        }
        _item(menu, CMD_CREATE_SHORTCUT, 927);
        if (allow_delete) _item(menu, CMD_DELETE, 624);
        if (allow_rename) _item(menu, CMD_RENAME, 626);
        _item(menu, CMD_PROPERTIES, 628);
        os_menu_append_separator(menu);
        _item(menu, CMD_READ_EXTENDED_INFORMATION, 621);
        os_menu_append_separator(menu);
    }
    _item(menu, CMD_EXIT, 710);
}

// Settings and selection act differently here: a disallowed command is left out, while an allowed
// one without a selection is shown grayed.
void _fill_edit(ui_window *window, HMENU menu)
{
    UINT selected = result_source_get_selection_count(window) > 0 ? 0 : GRAYED;
    if (allow_cut) _item(menu, CMD_CUT, 137, selected);
    if (allow_copy) _item(menu, CMD_COPY, 138, selected);
    // Paste depends on the clipboard and on a target folder rather than on a selection alone, so
    // it asks ui_can_paste.
    if (allow_paste) _item(menu, CMD_PASTE, 139, ui_can_paste(window) ? 0 : GRAYED);
    os_menu_append_separator(menu);
    if (allow_copy) _item(menu, CMD_COPY_TO_FOLDER, 1561, selected);
    if (allow_cut) _item(menu, CMD_MOVE_TO_FOLDER, 1563, selected);
    // Added only if at least one of the two folder items above can be there, since the previous
    // entry is otherwise a separator already.
    if (allow_copy || allow_cut) os_menu_append_separator(menu);
    _item(menu, CMD_SELECT_ALL, 140);
    _item(menu, CMD_INVERT_SELECTION, 141);
    // The submenu is attached only when it will receive at least one item.
    if (allow_copy || allow_cut) {
        os_menu_append_separator(menu);
        HMENU advanced = _submenu(menu, 1581, 10027);
        if (allow_copy) _item(advanced, CMD_ADVANCED_COPY_TO_FOLDER, 1583, selected);
        if (allow_cut) _item(advanced, CMD_ADVANCED_MOVE_TO_FOLDER, 1585, selected);
    }
}

void _fill_go_to(ui_window *window, HMENU menu)
{
    ui_history_entry *current = window->history_current;
    if (search_history_enabled) {
        // Mirrors how ui_go_back picks its target: the entry before the current one, or the newest
        // entry when there is no current one. With entries A and B, Back is available at B and
        // grayed at A.
        _item(menu, CMD_GO_BACK, 1016,
              current ? (current->prev ? 0 : GRAYED) : (window->history_last ? 0 : GRAYED));
        // Forward needs a current entry with a newer one after it; without a current entry there
        // is no place to go forward from.
        _item(menu, CMD_GO_FORWARD, 1018, current && current->next ? 0 : GRAYED);
    }
    _item(menu, CMD_GO_HOME, 1224);
    if (!search_history_enabled) return;
    _item(menu, CMD_GO_SHOW_ALL_HISTORY, 1357);
    // Returns before the separator, so that an empty history does not leave one at the end of the
    // menu.
    if (!window->history_last) return;
    os_menu_append_separator(menu);
    utf8_buf text;
    utf8_buf_init(&text);
    int n = 0;
    // Runs from the newest entry to the oldest, so the number in an id is the count of steps back
    // from history_last. _range_help counts the same way, and both have to change together. The
    // limit keeps ids inside the history range.
    for (ui_history_entry *e = window->history_last; e && n < CMD_RANGE_SIZE; e = e->prev, n++) {
        utf8_buf_copy_menu_text(&text, e->search ? e->search : "");
        os_menu_append_item(menu, RADIO | _checked(e == current), CMD_HISTORY_FIRST + n, text.buf);
    }
    utf8_buf_kill(&text);
}

// The first three check marks follow whether the control exists in this window, not a saved
// setting.
void _fill_view_menu(ui_window *window, HMENU menu)
{
    _item(menu, CMD_VIEW_FILTERS, 939, _checked(window->filter_combo != nullptr));
    _item(menu, CMD_VIEW_PREVIEW, 1310, _checked(window->preview != nullptr));
    _item(menu, CMD_VIEW_STATUS_BAR, 1004, _checked(window->status_bar != nullptr));
    os_menu_append_separator(menu);
    ui_menu_fill_view(window, menu);
    os_menu_append_separator(menu);
    HMENU size = _submenu(menu, 538, 10019);
    _item(size, CMD_WINDOW_SIZE_SMALL, 542);
    _item(size, CMD_WINDOW_SIZE_MEDIUM, 544);
    _item(size, CMD_WINDOW_SIZE_LARGE, 546);
    _item(size, CMD_WINDOW_SIZE_AUTO_FIT, 540);
    HMENU zoom = _submenu(menu, 142, 10012);
    _item(zoom, CMD_ZOOM_IN, 143);
    _item(zoom, CMD_ZOOM_OUT, 144);
    os_menu_append_separator(zoom);
    _item(zoom, CMD_ZOOM_RESET, 145);
    os_menu_append_separator(menu);
    ui_menu_fill_sort_by(window, _submenu(menu, 941, 10022));
    _fill_go_to(window, _submenu(menu, 1014, 10024));
    // The item appears when the window's direction differs from that of the UI text, so that it
    // can be switched back, or when the keyboard lookup succeeds. Both sides are reduced to 0 or 1
    // first, so two different non-zero values still count as equal.
    if ((window->rtl ? 1 : 0) != (ui_text_rtl ? 1 : 0) || os_keyboard_find_rtl_ltr(nullptr, nullptr)) {
        _item(menu, CMD_TOGGLE_DIRECTION, 1232);
    }
    _item(menu, CMD_REFRESH, 630);
    os_menu_append_separator(menu);
    HMENU top = _submenu(menu, 1131, 10025);
    // The three items are alternatives for one field: ontop is 0, 1 or 2 in the order they are
    // listed.
    _item(top, CMD_ON_TOP_NEVER, 1133, RADIO | _checked(window->ontop == 0));
    _item(top, CMD_ON_TOP_ALWAYS, 1135, RADIO | _checked(window->ontop == 1));
    _item(top, CMD_ON_TOP_WHILE_SEARCHING, 1137, RADIO | _checked(window->ontop == 2));
}

// The window's filter, or the all-files filter when its name is not in the list.
search_filter *_window_filter(ui_window *window)
{
    search_filter *f = window->filter_name ? filter_list_find(filter_head, window->filter_name) : nullptr;
    return f ? f : filter_list_find_all_files(filter_head);
}

// Shared by the Search menu and the status bar popup. An id holds a position in the filter list:
// CMD_FILTER_FIRST + 3 is the fourth filter, which _range_help finds again with filter_get(3).
void _append_filters(ui_window *window, HMENU menu)
{
    search_filter *current = _window_filter(window);
    utf8_buf text;
    utf8_buf_init(&text);
    int n = 0;
    // Filters beyond CMD_RANGE_SIZE get no item, as their ids would run out of the filter range.
    for (search_filter *f = filter_head; f && n < CMD_RANGE_SIZE; f = f->next, n++) {
        utf8_buf_copy_menu_text(&text, filter_get_display_name(f));
        // The current filter is recognised by its pointer, so a second filter of the same name
        // would not be marked too. The column break is worked out anew for each item, because it
        // depends on how full the menu is by then.
        os_menu_append_command(menu, RADIO | _checked(f == current) | _column_break(menu),
                               CMD_FILTER_FIRST + n, text.buf, f->key_modifiers, f->key, 1);
    }
    utf8_buf_kill(&text);
}

// Ends with a separator, so a caller can go straight on with the regex item.
void _fill_match_items(ui_window *window, HMENU menu)
{
    _item(menu, CMD_MATCH_CASE, 146, _checked(window->match_case));
    // Grayed while regex is on, in step with ui_set_match_whole_word, which refuses changes then.
    // The check mark still shows the stored value, which takes effect again when regex is turned
    // off.
    _item(menu, CMD_MATCH_WHOLE_WORD, 147,
          _checked(window->match_whole_word) | (window->match_regex ? GRAYED : 0));
    _item(menu, CMD_MATCH_PATH, 148, _checked(window->match_path));
    _item(menu, CMD_MATCH_DIACRITICS, 548,
          _checked(window->match_diacritics) | (window->match_regex ? GRAYED : 0));
    os_menu_append_separator(menu);
}

void _fill_search(ui_window *window, HMENU menu)
{
    _fill_match_items(window, menu);
    _item(menu, CMD_ENABLE_REGEX, 149, _checked(window->match_regex));
    _item(menu, CMD_ADVANCED_SEARCH, 1397);
    os_menu_append_separator(menu);
    _item(menu, CMD_ADD_TO_FILTERS, 949);
    _item(menu, CMD_ORGANIZE_FILTERS, 951);
    if (!filter_head) return;
    os_menu_append_separator(menu);
    _append_filters(window, menu);
}

// Bookmarks carry no bullet, unlike filters: applying one sets the window's state, but no bookmark
// is recorded as the current one.
void _fill_bookmarks(HMENU menu)
{
    _item(menu, CMD_ADD_TO_BOOKMARKS, 653);
    _item(menu, CMD_ORGANIZE_BOOKMARKS, 655);
    if (!bookmark_head) return;
    os_menu_append_separator(menu);
    utf8_buf text;
    utf8_buf_init(&text);
    int n = 0;
    // Numbered by list position and capped like the filters; _range_help uses the same number with
    // bookmark_get.
    for (bookmark *b = bookmark_head; b && n < CMD_RANGE_SIZE; b = b->next, n++) {
        utf8_buf_copy_menu_text(&text, b->name);
        os_menu_append_command(menu, _column_break(menu), CMD_BOOKMARK_FIRST + n, text.buf, b->key_modifiers,
                               b->key, 1);
    }
    utf8_buf_kill(&text);
}

void _fill_tools(ui_window *window, HMENU menu)
{
    _item(menu, CMD_CONNECT_TO_CTP_SERVER, 152);
    // Can be chosen only while the window shows a CTP source.
    _item(menu, CMD_DISCONNECT_FROM_CTP_SERVER, 153, window->source_kind == UI_SOURCE_CTP ? 0 : GRAYED);
    _item(menu, CMD_FILE_LIST_EDITOR, 725);
    os_menu_append_separator(menu);
    _item(menu, CMD_OPTIONS, 154);
}

void _fill_help(HMENU menu)
{
    _item(menu, CMD_HELP, 155);
    _item(menu, CMD_SEARCH_SYNTAX, 471);
    _item(menu, CMD_REGEX_SYNTAX, 929);
    _item(menu, CMD_COMMAND_LINE_OPTIONS, 562);
    os_menu_append_separator(menu);
    _item(menu, CMD_WEBSITE, 156);
    _item(menu, CMD_CHECK_FOR_UPDATES, 157);
    _item(menu, CMD_DONATE, 1519);
    os_menu_append_separator(menu);
    _item(menu, CMD_ABOUT, 158);
}

// The search text a numbered item stands for; null when it stands for none.
const char *_range_help(ui_window *window, int id)
{
    // Subtracting the first id of a range gives the position the fill functions used. A position
    // without an entry gives null rather than a description of something else.
    if (id >= CMD_BOOKMARK_FIRST && id < CMD_BOOKMARK_FIRST + CMD_RANGE_SIZE) {
        bookmark *b = bookmark_get(id - CMD_BOOKMARK_FIRST);
        return b ? b->search : nullptr;
    }
    if (id >= CMD_FILTER_FIRST && id < CMD_FILTER_FIRST + CMD_RANGE_SIZE) {
        search_filter *f = filter_get(id - CMD_FILTER_FIRST);
        return f ? f->search : nullptr;
    }
    if (id >= CMD_HISTORY_FIRST && id < CMD_HISTORY_FIRST + CMD_RANGE_SIZE) {
        ui_history_entry *e = window->history_last;
        // CMD_HISTORY_FIRST + 2 takes two steps back from the newest entry and so reaches the
        // third newest. The walk stops with null if the history is shorter than that.
        for (int n = id - CMD_HISTORY_FIRST; e && n > 0; n--) e = e->prev;
        return e ? e->search : nullptr;
    }
    const char *text = nullptr;
    for (const help_row &row : HELP_ROWS) {
        if (row.id == id) text = ui_text(row.text);
    }
    return text;
}

// Shows a popup at a screen point and sends the chosen item to the window.
void _track(ui_window *window, HMENU menu, int x, int y, UINT flags)
{
    // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND, which
    // allows the menu to be destroyed before the command runs. 0 means that nothing was chosen.
    int id = TrackPopupMenu(menu, flags | TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, window->hwnd, nullptr);
    DestroyMenu(menu);
    if (id) SendMessageW(window->hwnd, WM_COMMAND, (WPARAM)id, 0);
}

// This popup is not part of the menu bar, so ui_init_menu_popup leaves it alone and it has to be
// filled completely before it is shown.
void _status_bar_popup(ui_window *window)
{
    HMENU menu = CreatePopupMenu();
    _item(menu, CMD_OPEN_FILE_LIST, 841);
    _item(menu, CMD_CLOSE_FILE_LIST, 843, window->source_kind == UI_SOURCE_FILE_LIST ? 0 : GRAYED);
    os_menu_append_separator(menu);
    _item(menu, CMD_CONNECT_TO_CTP_SERVER, 152);
    _item(menu, CMD_DISCONNECT_FROM_CTP_SERVER, 153, window->source_kind == UI_SOURCE_CTP ? 0 : GRAYED);
    os_menu_append_separator(menu);
    _fill_match_items(window, menu);
    _item(menu, CMD_ENABLE_REGEX, 149, _checked(window->match_regex));
    if (filter_head) {
        os_menu_append_separator(menu);
        _append_filters(window, menu);
    }
    POINT p;
    GetCursorPos(&p);
    // Bottom alignment puts the menu's lower edge at the pointer, so it opens upwards from the
    // status bar.
    _track(window, menu, p.x, p.y, TPM_BOTTOMALIGN);
}

// Turns off whatever the clicked pane stands for: a match option, the filter, or a source other
// than the database.
void _status_bar_double_click(ui_window *window, int pane)
{
    int kinds[UI_PANE_MAX];
    int count = ui_status_pane_kinds(window, kinds);
    // A click outside the known panes counts as one on the last pane: with 4 panes, both -2 and 4
    // become 3.
    if (pane < 0 || pane >= count) pane = count - 1;
    switch (kinds[pane]) {
    case UI_PANE_MATCH_CASE: window->match_case = 0; break;
    case UI_PANE_WHOLE_WORD: window->match_whole_word = 0; break;
    case UI_PANE_MATCH_PATH: window->match_path = 0; break;
    case UI_PANE_DIACRITICS: window->match_diacritics = 0; break;
    case UI_PANE_REGEX: window->match_regex = 0; break;
    case UI_PANE_FILE_LIST:
    case UI_PANE_CTP: result_source_set_database(window, 1); break;
    case UI_PANE_FILTER: ui_set_filter(window, FILTER_ALL_FILES_NAME, 0, 0, 0); break;
    // The remaining panes have nothing to reset, so returning here also saves a search.
    default: return;
    }
    // The cases above write the fields directly and do not go through the setters of ui_nav, so
    // the panes and the results have to be refreshed here.
    ui_update_status_bar_panes(window);
    ui_search(window, always_update_query_on_search_parameter_change, 1, 1, 0);
}

}  // namespace

int ui_menu_show_setting(int value, int shift, int windows_major, int default_rule)
{
    // Values outside the range become 2, so the default branch below handles them together with a
    // real 2.
    if (value < 0 || value > 3) value = 2;
    switch (value) {
    case 0: return 0;
    case 1: return 1;
    case 3: return shift ? 1 : 0;
    default:
        // For a value of 2 with UI_SHOW_BEFORE_VISTA, major version 5 gives 1 and 10 gives 0. The
        // other two rules do not look at the version.
        if (default_rule == UI_SHOW_BEFORE_VISTA) return windows_major < FIRST_VERSION_WITHOUT_EXPLORE;
        return default_rule == UI_SHOW_SHOWN;
    }
}

int ui_can_paste(ui_window *window)
{
    // Only a list of files counts; text or an image on the clipboard does not enable Paste.
    if (!IsClipboardFormatAvailable(CF_HDROP)) return 0;
    // While the results are busy, Paste is offered without looking at the focus or the selection.
    if (result_source_is_busy(window)) return 1;
    int32_t focused = result_source_itemref_get(window, UI_ITEMREF_FOCUS);
    // A focused folder must be selected as well, but other items may be selected with it. With
    // three selected items Paste is offered if the focused one is a folder, and not if it is a
    // file.
    if (focused >= 0 && result_source_is_result_selected(window, focused) &&
        result_source_is_folder_result(window, focused)) {
        return 1;
    }
    // Without such a focus, a single selected folder is still a clear target; several selected
    // folders are not.
    return result_source_get_selection_count(window) == 1 && result_source_is_folder_selection(window, 0);
}

void ui_menu_fill_view(ui_window *window, HMENU menu)
{
    int thumbnails = window->view == 1;
    int size = window->thumbnail_size;
    // The lower bound of each size belongs to the larger class. If the large size were 100 and the
    // extra large size 200, then 99 would mark Medium, 100 Large and 200 Extra large. Sizes in
    // between still mark exactly one item.
    int item = !thumbnails                         ? CMD_VIEW_DETAILS
               : size < large_thumbnail_size       ? CMD_VIEW_MEDIUM_THUMBNAILS
               : size < extra_large_thumbnail_size ? CMD_VIEW_LARGE_THUMBNAILS
                                                   : CMD_VIEW_EXTRA_LARGE_THUMBNAILS;
    _item(menu, CMD_VIEW_EXTRA_LARGE_THUMBNAILS, 1246,
          RADIO | _checked(item == CMD_VIEW_EXTRA_LARGE_THUMBNAILS));
    _item(menu, CMD_VIEW_LARGE_THUMBNAILS, 1244, RADIO | _checked(item == CMD_VIEW_LARGE_THUMBNAILS));
    _item(menu, CMD_VIEW_MEDIUM_THUMBNAILS, 1242, RADIO | _checked(item == CMD_VIEW_MEDIUM_THUMBNAILS));
    _item(menu, CMD_VIEW_DETAILS, 1240, RADIO | _checked(item == CMD_VIEW_DETAILS));
}

void ui_menu_fill_sort_by(ui_window *window, HMENU menu)
{
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++) {
        // With run history off, these two columns are left out unless the window still displays
        // them; a visible column stays available for sorting.
        if ((kind == UI_COLUMN_RUN_COUNT || kind == UI_COLUMN_DATE_RUN) && !run_history_enabled &&
            !listview_column_is_visible(window, kind)) {
            continue;
        }
        // The table is indexed by column kind, so its rows have to stay in the order of the kinds.
        // The command id comes from the row and is not calculated from the kind.
        const ui_column_row &row = ui_column_table[kind];
        os_menu_append_item(menu, RADIO | _checked(window->sort_column == kind), row.sort_command,
                            ui_text(row.title));
    }
    os_menu_append_separator(menu);
    // A second group with its own bullet, separate from the column chosen above.
    _item(menu, CMD_SORT_BY_ASCENDING, 943, RADIO | _checked(window->sort_ascending));
    _item(menu, CMD_SORT_BY_DESCENDING, 944, RADIO | _checked(!window->sort_ascending));
}

// The position that comes with the message is ignored. The popup is looked up by its handle
// instead, because a nested or context popup can have the same position as one in the bar.
void ui_init_menu_popup(ui_window *window, HMENU menu, int)
{
    if (!window->menu) return;
    int count = GetMenuItemCount(window->menu);
    int position = -1;
    for (int i = 0; i < count; i++) {
        if (GetSubMenu(window->menu, i) == menu) {
            position = i;
            break;
        }
    }
    // Submenus such as Zoom or Sort by also end here when they open. They were filled along with
    // their parent, and clearing them now would leave them empty.
    if (position < 0) return;
    // Without this, each opening would add the items a second time.
    os_menu_clear(menu);
    switch (position) {
    case MENU_FILE: _fill_file(window, menu); break;
    case MENU_EDIT: _fill_edit(window, menu); break;
    case MENU_VIEW: _fill_view_menu(window, menu); break;
    case MENU_SEARCH: _fill_search(window, menu); break;
    case MENU_BOOKMARKS: _fill_bookmarks(menu); break;
    case MENU_TOOLS: _fill_tools(window, menu); break;
    case MENU_HELP: _fill_help(menu); break;
    default: break;
    }
}

void ui_on_menu_select(ui_window *window, int item, int flags, HMENU menu)
{
    int id = item;
    // For an item that opens a popup, Windows passes its position instead of an id, so the id is
    // fetched by position. The handle is tested because it is null when the menu closes.
    if ((flags & MF_POPUP) && menu) {
        MENUITEMINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID;
        id = GetMenuItemInfoW(menu, (UINT)item, TRUE, &info) ? (int)info.wID : 0;
    }
    ui_set_status_help_text(window, _range_help(window, id));
}

void ui_set_status_help_text(ui_window *window, const char *text)
{
    // The old text is freed before the new one is copied, so text must not point into
    // status_help_text itself.
    mem_free(window->status_help_text);
    // A copy is kept because the text may belong to a bookmark, filter or history entry that can
    // be freed while the help text is still in use.
    window->status_help_text = text ? utf8_realloc_copy(nullptr, text) : nullptr;
    ui_update_status_text(window);
}

void ui_menu_show_bars_popup(ui_window *window, int x, int y)
{
    // Windows reports (-1, -1) when a context menu is requested from the keyboard, where there is
    // no pointer position.
    if (x == -1 && y == -1) {
        RECT r;
        GetWindowRect(window->hwnd, &r);
        x = r.left;
        y = r.top;
    }
    HMENU menu = CreatePopupMenu();
    _item(menu, CMD_VIEW_FILTERS, 939, _checked(window->filter_combo != nullptr));
    _item(menu, CMD_VIEW_PREVIEW, 1310, _checked(window->preview != nullptr));
    _track(window, menu, x, y, 0);
}

LRESULT ui_status_bar_click(ui_window *window, const NMHDR *header)
{
    // Any other code is treated as a double click, so the caller has to pass on just the two kinds
    // of notification.
    if (header->code == NM_RCLICK) {
        _status_bar_popup(window);
        return 1;
    }
    const NMMOUSE *mouse = (const NMMOUSE *)header;
    // The signed cast lets special values arrive as negative numbers, which the double click
    // handler maps to the last pane.
    _status_bar_double_click(window, (int)(LONG_PTR)mouse->dwItemSpec);
    return 1;
}
