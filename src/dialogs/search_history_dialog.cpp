/*
 * Runs a modal dialog over a working list of past searches, which the user can filter, sort, open,
 * delete, import and export. The list view holds no rows of its own: a refill picks the entries
 * that pass the filter into an array of pointers, and the view asks for their texts by index.
 * Sorting reorders the working list and ends in a refill, so a changed list goes through the sort
 * to reach the screen. OK merges in searches made elsewhere since the dialog opened, then replaces
 * and saves the history; Cancel skips this, yet both store the window placement and the columns.
 */
#include "dialogs/search_history_dialog.h"

#include <windows.h>
#include <commdlg.h>

#include <commctrl.h>
#include <windowsx.h>

#include <cstring>
#include <initializer_list>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/compare.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/dialog_file.h"
#include "dialogs/options_strings.h"
#include "dialogs/search_history_dialog_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "os/sort.h"
#include "window/ui.h"
#include "window/ui_nav.h"
#include "window/ui_window.h"

namespace {

constexpr int _TEXT_OK = 4;
constexpr int _TEXT_SEARCH = 98;
constexpr int _TEXT_ALL_FILES = 113;
constexpr int _TEXT_OPEN = 168;
constexpr int _TEXT_EXPORT = 356;
constexpr int _TEXT_CSV_FILES = 532;
constexpr int _TEXT_DELETE = 624;
// Windows wants name and pattern pairs, each ended by a NUL, with one more NUL after the last
// pair. The NULs come in through %c, since a NUL inside the format itself would end it early.
constexpr const char *_FILTER_FORMAT = "%s (*.csv)%c*.csv%c%s (*.*)%c*.*%c%c";
constexpr const char *_DEFAULT_FILE = "Search History.csv";
constexpr const char *_EXTENSION = "csv";
constexpr int _DEFAULT_WIDTH = 592, _DEFAULT_HEIGHT = 384;
constexpr int _COLUMN_COUNT = 3;
constexpr int _DEFAULT_SORT = SEARCH_HISTORY_VIEW_DATE;
// Ctrl and Shift in the bits of os_get_shortcut_modifiers.
constexpr int _MODIFIER_CTRL = 1, _MODIFIER_SHIFT = 4;

// State of one open dialog, reached through the user data of its window. The entries in list and
// deleted belong to the dialog, while shown only points into list, so it must be rebuilt or
// compacted whenever entries leave the list.
struct _dialog {
    search_history_list list;
    ui_window *window;
    // Paths of the last import and export, offered again the next time; null until a file has been
    // chosen in this dialog.
    char *last_import, *last_export;
    HWND hwnd, listview;
    // Column now sorted by, or -1 before the first sort, when no header arrow needs clearing.
    int32_t sort_column;
    int32_t ascending;
    // Set while a delete runs, so that the selection changes it causes don't update the buttons
    // one by one.
    int32_t deleting;
    HWND tooltip;
    // When the dialog opened: live entries searched later are searches of other windows.
    uint64_t opened;
    // Entries the user deleted, kept whole until the dialog ends.
    search_history_list deleted;
    // The entries the filter lets through, in list order: item i of the list shows shown[i]. The
    // list holds no items of its own (owner data), so a refill of a long history costs one pass
    // over it; a list view with its own items pays per item, and to empty itself.
    search_history_entry **shown;
    int32_t shown_count;
};

// The tables here are indexed by column number: 0 search, 1 count, 2 date. The compare functions
// of the sort and the cases of _item_text follow the same numbering, so a new or moved column must
// change in each of them.
const int _column_texts[_COLUMN_COUNT] = {_TEXT_SEARCH, SEARCH_HISTORY_TEXT_COLUMN_COUNT,
                                          SEARCH_HISTORY_TEXT_COLUMN_DATE};
int32_t *const _column_wides[_COLUMN_COUNT] = {
    &search_history_column_search_wide, &search_history_column_count_wide, &search_history_column_date_wide};
// Each setting holds the position of its column from the left, the inverse of the array a list
// view uses, which holds the column at each position.
int32_t *const _column_orders[_COLUMN_COUNT] = {&search_history_column_search_order,
                                                &search_history_column_count_order,
                                                &search_history_column_date_order};
// From top to bottom as they stand in the dialog. Labels and places are matched by index, so the
// texts below and the layout keep this order.
const int _buttons[5] = {SEARCH_HISTORY_DIALOG_OPEN, SEARCH_HISTORY_DIALOG_DELETE,
                         SEARCH_HISTORY_DIALOG_DELETE_ALL, SEARCH_HISTORY_DIALOG_IMPORT,
                         SEARCH_HISTORY_DIALOG_EXPORT};
const int _button_texts[5] = {_TEXT_OPEN, _TEXT_DELETE, SEARCH_HISTORY_TEXT_DELETE_ALL,
                              SEARCH_HISTORY_TEXT_IMPORT, _TEXT_EXPORT};
const int _tips[][2] = {
    {SEARCH_HISTORY_DIALOG_FILTER, SEARCH_HISTORY_TEXT_TIP_FILTER},
    {SEARCH_HISTORY_DIALOG_LIST, SEARCH_HISTORY_TEXT_TIP_LIST},
    {SEARCH_HISTORY_DIALOG_OPEN, SEARCH_HISTORY_TEXT_TIP_OPEN},
    {SEARCH_HISTORY_DIALOG_DELETE, SEARCH_HISTORY_TEXT_TIP_DELETE},
    {SEARCH_HISTORY_DIALOG_DELETE_ALL, SEARCH_HISTORY_TEXT_TIP_DELETE_ALL},
    {SEARCH_HISTORY_DIALOG_IMPORT, SEARCH_HISTORY_TEXT_TIP_IMPORT},
    {SEARCH_HISTORY_DIALOG_EXPORT, SEARCH_HISTORY_TEXT_TIP_EXPORT},
};

bool _is_separator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Widths round to the nearest pixel or unit both ways, so a width read back at any DPI gives
// the width it was stored as.
int _to_pixels(int units)
{
    return MulDiv(units, os_dpi_x, 96);
}

// For example, 101 units at 120 DPI are 126.25, so 126 pixels; read back they are 100.8, which
// rounds to 101 again.
int _to_units(int pixels)
{
    return MulDiv(pixels, 96, os_dpi_x);
}

// Null for an index outside the shown entries. The list view can still ask by an old index while a
// refill has changed the array but not yet the item count.
search_history_entry *_item_entry(const _dialog *d, int item)
{
    return item >= 0 && item < d->shown_count ? d->shown[item] : nullptr;
}

// The search starts behind the given item, so -1 finds the first selected one; the result is -1
// when no more follow. Loops pass each result back in to walk the selection.
int _next_selected(_dialog *d, int after)
{
    return (int)SendMessageW(d->listview, LVM_GETNEXTITEM, (WPARAM)after, LVNI_SELECTED);
}

void _select_item(_dialog *d, int item)
{
    LVITEMW lv = {};
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(d->listview, LVM_SETITEMSTATE, (WPARAM)item, (LPARAM)&lv);
    SendMessageW(d->listview, LVM_ENSUREVISIBLE, (WPARAM)item, FALSE);
}

// Item -1 addresses all items in one message. The focus stays where it is because the mask names
// the selected state alone.
void _set_all_selected(_dialog *d, int selected)
{
    LVITEMW lv = {};
    lv.stateMask = LVIS_SELECTED;
    lv.state = selected ? LVIS_SELECTED : 0;
    SendMessageW(d->listview, LVM_SETITEMSTATE, (WPARAM)-1, (LPARAM)&lv);
}

void _select_all(_dialog *d)
{
    _set_all_selected(d, 1);
}

// The list shows the shown entries from now on; the focus and the selection go to the item
// (none: -1), which is scrolled into view.
void _show(_dialog *d, int item)
{
    SendMessageW(d->listview, WM_SETREDRAW, FALSE, 0);
    // The list view keeps selection by index, not by entry. Without clearing it first, old indexes
    // would stay selected and now stand for other entries.
    _set_all_selected(d, 0);
    SendMessageW(d->listview, LVM_SETITEMCOUNT, (WPARAM)d->shown_count, 0);
    if (item >= 0) _select_item(d, item);
    SendMessageW(d->listview, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(d->listview, nullptr, TRUE);
}

void _update_buttons(_dialog *d)
{
    bool any = _next_selected(d, -1) >= 0;
    for (int id : {SEARCH_HISTORY_DIALOG_OPEN, SEARCH_HISTORY_DIALOG_DELETE}) {
        if (any)
            os_dialog_item_enable(d->hwnd, id);
        else
            os_dialog_item_disable(d->hwnd, id);
    }
}

// The stored column comes from the settings and is used as an array index later, so a value
// outside the columns falls back to the date.
int _sort_setting()
{
    return search_history_sort >= 0 && search_history_sort < _COLUMN_COUNT ? search_history_sort
                                                                           : _DEFAULT_SORT;
}

void _file_filter(utf8_buf *out)
{
    utf8_buf_printf(out, _FILTER_FORMAT, ui_text(_TEXT_CSV_FILES), 0, 0, ui_text(_TEXT_ALL_FILES), 0, 0, 0,
                    0);
}

// Callback for the export helper. Its context is the whole working list, so entries hidden by the
// filter are exported too.
int _write_export(const char *path, void *context)
{
    return search_history_export((const search_history_list *)context, path);
}

// Appends to a list that only this function grows: its room doubles at each power of two.
void _list_push(search_history_list *list, search_history_entry *e)
{
    int32_t n = list->count;
    // True for 0, 1, 2, 4, 8 and so on, exactly the counts at which the array is full. A push at
    // count 4 moves to room for 8, and the next three pushes need no allocation. A list filled in
    // another way may have less room than this assumes.
    if ((n & (n - 1)) == 0) {
        int32_t room = n ? n * 2 : 1;
        search_history_entry **grown =
            (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)room);
        if (n) mem_copy(grown, list->entries, sizeof(search_history_entry *) * (uint64_t)n);
        mem_free(list->entries);
        list->entries = grown;
    }
    list->entries[list->count++] = e;
}

// The entry of a text in entries sorted by text, or null.
search_history_entry *_find(search_history_entry **sorted, int32_t count, const search_history_entry *key)
{
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        int c = search_history_compare_text_key(sorted[middle], key);
        if (c == 0) return sorted[middle];
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

// Copies the pointers, not the entries: the list keeps its order, and a change made through an
// entry found in the copy is a change to the list's own entry. The extra slot keeps the allocation
// above zero bytes for an empty list.
search_history_entry **_sorted_copy(const search_history_list *list)
{
    search_history_entry **copy =
        (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)(list->count + 1));
    if (list->count) mem_copy(copy, list->entries, sizeof(search_history_entry *) * (uint64_t)list->count);
    sort_multithreaded((void **)copy, list->count, search_history_compare_text_key);
    return copy;
}

// Rebuilds the shown entries from the filter text and the working list. The first selected entry
// stays selected if it still passes; otherwise the selection goes to the first row.
void _fill(_dialog *d)
{
    utf8_buf filter, folded;
    utf8_buf_init(&filter);
    utf8_buf_init(&folded);
    os_dialog_item_get_text(d->hwnd, SEARCH_HISTORY_DIALOG_FILTER, &filter);
    utf8_buf_copy_lower(&folded, filter.buf ? filter.buf : "");
    // Must be read before the shown array is replaced, because the list view only knows an index
    // and that index is looked up in the old array.
    search_history_entry *remembered = _item_entry(d, _next_selected(d, -1));

    // Room for the whole list: a refill never grows it again.
    mem_free(d->shown);
    d->shown =
        (search_history_entry **)mem_alloc(sizeof(search_history_entry *) * (uint64_t)(d->list.count + 1));
    int found = -1, shown = 0;
    for (int32_t i = 0; i < d->list.count; i++) {
        search_history_entry *e = d->list.entries[i];
        if (!_search_history_dialog_matches(e, folded.buf, folded.len)) continue;
        if (e == remembered) found = shown;
        d->shown[shown++] = e;
    }
    d->shown_count = shown;
    // With entries 10, 20 and 30 passing and 30 remembered, row 2 is selected; if 30 is filtered
    // out, row 0 is. With no rows at all, -1 selects nothing.
    _show(d, shown ? (found >= 0 ? found : 0) : -1);
    utf8_buf_kill(&folded);
    utf8_buf_kill(&filter);
}

// Also the way to show a list whose entries were added or changed, since it ends in a refill. The
// choice goes into the settings at once, so it outlives a Cancel.
void _search_history_dialog_sort(_dialog *d, int column, int ascending)
{
    _search_history_dialog_sort_entries(d->list.entries, d->list.count, column, ascending);
    HWND header = (HWND)SendMessageW(d->listview, LVM_GETHEADER, 0, 0);
    if (d->sort_column >= 0) os_header_set_sort_arrow(header, d->sort_column, 0);
    os_header_set_sort_arrow(header, column, ascending ? HDF_SORTUP : HDF_SORTDOWN);
    d->sort_column = column;
    d->ascending = ascending;
    search_history_sort = (int8_t)column;
    search_history_sort_ascending = (int8_t)(ascending ? 1 : 0);
    _fill(d);
}

// Counts a new run for each selected entry, all with the same time, but puts only the last one
// into the search window. The dialog stays open, and the rows keep their places until the next
// sort even when sorted by count or date.
void _search_history_dialog_open_selection(_dialog *d)
{
    uint64_t now = os_get_system_time();
    search_history_entry *last = nullptr;
    for (int item = _next_selected(d, -1); item >= 0; item = _next_selected(d, item)) {
        search_history_entry *e = _item_entry(d, item);
        if (!e) continue;
        e->count++;
        e->date = now;
        SendMessageW(d->listview, LVM_REDRAWITEMS, (WPARAM)item, (LPARAM)item);
        last = e;
    }
    if (!last) return;
    ui_window *window = d->window;
    ui_set_search_text(window, last->text, 1, select_search_on_set_mode);
    search_history_add(window->search);
    ui_goto_history_add(window);
}

// Moves the selected entries to the deleted list instead of freeing them, because the merge on OK
// has to know which texts the user removed. It works on shown rows, so entries hidden by the
// filter stay.
void _search_history_dialog_delete(_dialog *d)
{
    d->deleting = 1;
    // A length of -1 marks the entries to move out; they get their length back on the way. The
    // focus keeps its place among the items that stay: on the next one when its own goes.
    int focused = (int)SendMessageW(d->listview, LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED);
    int any = 0, focused_after = focused;
    for (int item = _next_selected(d, -1); item >= 0; item = _next_selected(d, item)) {
        search_history_entry *e = _item_entry(d, item);
        if (!e) continue;
        e->length = -1;
        any = 1;
        // With the focus on item 5 and items 2, 3 and 5 selected, two go before it, which gives 3.
        // The items left are 0, 1, 4 and 6, so index 3 is the old item 6.
        if (item < focused) focused_after--;
    }
    if (any) {
        // The shown array is compacted first, while the marks still stand; the pass over the whole
        // list gives the lengths back and so wipes them out.
        int32_t kept = 0;
        for (int32_t i = 0; i < d->shown_count; i++)
            if (d->shown[i]->length >= 0) d->shown[kept++] = d->shown[i];
        d->shown_count = kept;
        kept = 0;
        for (int32_t i = 0; i < d->list.count; i++) {
            search_history_entry *e = d->list.entries[i];
            if (e->length >= 0) {
                d->list.entries[kept++] = e;
                continue;
            }
            e->length = (int32_t)strlen(e->text);
            _list_push(&d->deleted, e);
        }
        d->list.count = kept;
    }
    // When the end of the list was deleted, the focus falls back to the last row left, or to -1 if
    // no row is left.
    if (focused_after >= d->shown_count) focused_after = d->shown_count - 1;
    _show(d, focused >= 0 ? focused_after : -1);
    d->deleting = 0;
    _update_buttons(d);
}

void _search_history_dialog_import(_dialog *d)
{
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    _file_filter(&filter);
    if (os_dialog_open_file(&chosen, d->hwnd, ui_text(SEARCH_HISTORY_TEXT_IMPORT_TITLE),
                            d->last_import ? d->last_import : _DEFAULT_FILE, filter.buf, filter.len, 1,
                            _EXTENSION, OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY)) {
        d->last_import = utf8_realloc_copy(d->last_import, chosen.buf);
        search_history_import(&d->list, chosen.buf);
        // Imported entries are not in sort order, and the shown array doesn't have them yet;
        // sorting by the current column settles both.
        _search_history_dialog_sort(d, d->sort_column >= 0 ? d->sort_column : _DEFAULT_SORT, d->ascending);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
}

void _search_history_dialog_export(_dialog *d)
{
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    _file_filter(&filter);
    if (os_dialog_save_file(&chosen, d->hwnd, ui_text(SEARCH_HISTORY_TEXT_EXPORT_TITLE),
                            d->last_export ? d->last_export : _DEFAULT_FILE, filter.buf, filter.len, 1,
                            _EXTENSION, nullptr)) {
        d->last_export = utf8_realloc_copy(d->last_export, chosen.buf);
        dialog_export_file(d->hwnd, chosen.buf, _write_export, &d->list);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
}

// Reads the columns from the live list view, so it has to run before the dialog is destroyed.
void _search_history_dialog_save_placement(_dialog *d)
{
    os_window_save_rect(d->hwnd, &search_history_x, &search_history_y, &search_history_wide,
                        &search_history_high);
    // Starts as the plain order, which stays in place if the list view doesn't fill it in.
    int order[_COLUMN_COUNT] = {0, 1, 2};
    SendMessageW(d->listview, LVM_GETCOLUMNORDERARRAY, _COLUMN_COUNT, (LPARAM)order);
    for (int column = 0; column < _COLUMN_COUNT; column++) {
        *_column_wides[column] =
            _to_units((int)SendMessageW(d->listview, LVM_GETCOLUMNWIDTH, (WPARAM)column, 0));
    }
    // Turns columns by position into positions by column: an order of 1, 2, 0 stores position 2
    // for column 0, 0 for column 1 and 1 for column 2.
    for (int position = 0; position < _COLUMN_COUNT; position++) {
        if (order[position] >= 0 && order[position] < _COLUMN_COUNT)
            *_column_orders[order[position]] = position;
    }
}

// Measures the translated labels anew each time, then lets the layout work in units of 96 DPI, so
// the client size is unscaled before the call and the places are scaled when applied.
void _place_controls(_dialog *d)
{
    RECT client;
    GetClientRect(d->hwnd, &client);
    // The least text width of a button. All buttons share one width, taken from the widest label,
    // and 24 is added for the margins.
    int b = 51;
    for (int text : _button_texts) os_text_width_max_96(d->hwnd, ui_text(text), &b);
    os_text_width_max_96(d->hwnd, ui_text(_TEXT_OK), &b);
    os_text_width_max_96(d->hwnd, ui_text(OPTIONS_TEXT_CANCEL), &b);
    int l = 0;
    os_text_width_max_96(d->hwnd, ui_text(SEARCH_HISTORY_TEXT_SEARCH_LABEL), &l);
    search_history_dialog_places p;
    _search_history_dialog_layout(os_unscale_x(client.right), os_unscale_y(client.bottom), b + 24, l + 6, &p);
    auto move = [&](int id, const search_history_dialog_place &place) {
        os_dialog_item_move_96(d->hwnd, id, place.x, place.y, place.width, place.height);
    };
    move(SEARCH_HISTORY_DIALOG_LABEL, p.label);
    move(SEARCH_HISTORY_DIALOG_FILTER, p.filter);
    move(SEARCH_HISTORY_DIALOG_LIST, p.list);
    for (int k = 0; k < 5; k++) move(_buttons[k], p.buttons[k]);
    move(IDCANCEL, p.cancel);
    move(IDOK, p.ok);
    // The size grip is placed in real pixels, unlike the other controls, because the system gives
    // the scroll bar width in pixels.
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    SetWindowPos(GetDlgItem(d->hwnd, SEARCH_HISTORY_DIALOG_GRIP), nullptr, client.right - grip,
                 client.bottom - grip, grip, grip, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(d->hwnd, nullptr, TRUE);
}

// Creates the list with no size, as the placing of the controls follows. The owner data style is
// what makes the view ask for texts and hand type-ahead searches back to the dialog.
void _create_list(_dialog *d)
{
    d->listview = os_create_window(WS_EX_CLIENTEDGE, "SysListView32", "",
                                   WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | WS_VSCROLL | LVS_REPORT |
                                       LVS_SHOWSELALWAYS | LVS_OWNERDATA,
                                   0, 0, 0, 0, d->hwnd, (HMENU)(INT_PTR)SEARCH_HISTORY_DIALOG_LIST,
                                   os_instance, nullptr);
    os_window_set_default_font(d->listview);
    DWORD ex = LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP | LVS_EX_DOUBLEBUFFER;
    SendMessageW(d->listview, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
    for (int column = 0; column < _COLUMN_COUNT; column++) {
        wchar_buf text;
        wchar_buf_init(&text);
        wchar_buf_copy_utf8(&text, ui_text(_column_texts[column]));
        LVCOLUMNW lc = {};
        lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | LVCF_FMT;
        lc.fmt = column ? LVCFMT_RIGHT : LVCFMT_LEFT;
        lc.cx = _to_pixels(*_column_wides[column]);
        lc.pszText = text.buf;
        lc.iSubItem = column;
        SendMessageW(d->listview, LVM_INSERTCOLUMNW, (WPARAM)column, (LPARAM)&lc);
        wchar_buf_kill(&text);
    }
    // Column order can only be set once the columns exist. The stored positions may repeat or be
    // out of range, so they are first turned into a true permutation.
    int32_t values[_COLUMN_COUNT];
    for (int column = 0; column < _COLUMN_COUNT; column++) values[column] = *_column_orders[column];
    int order[_COLUMN_COUNT];
    _search_history_dialog_column_order(values, order);
    SendMessageW(d->listview, LVM_SETCOLUMNORDERARRAY, _COLUMN_COUNT, (LPARAM)order);
}

// The user data is set first, so that messages sent while the controls are created find the state.
// The first sort comes after the controls, since it reads the filter box and fills the list view.
void _init(_dialog *d, HWND dialog)
{
    d->hwnd = dialog;
    os_window_set_user_data(dialog, d);
    os_window_set_text(dialog, ui_text(SEARCH_HISTORY_TEXT_TITLE));
    os_window_restore_rect(nullptr, dialog, search_history_x, search_history_y, search_history_wide,
                           search_history_high, _DEFAULT_WIDTH, _DEFAULT_HEIGHT);
    os_create_static(dialog, SEARCH_HISTORY_DIALOG_LABEL, ui_text(SEARCH_HISTORY_TEXT_SEARCH_LABEL), 0, 0, 0,
                     0);
    os_create_edit(dialog, SEARCH_HISTORY_DIALOG_FILTER, "", ES_AUTOHSCROLL | WS_TABSTOP, 1, 0, 0, 0);
    _create_list(d);
    for (int k = 0; k < 5; k++)
        os_create_button(dialog, _buttons[k], WS_TABSTOP, ui_text(_button_texts[k]), 0, 0, 0);
    os_create_button(dialog, IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, ui_text(_TEXT_OK), 0, 0, 0);
    os_create_button(dialog, IDCANCEL, WS_TABSTOP, ui_text(OPTIONS_TEXT_CANCEL), 0, 0, 0);
    os_create_window(0, "SCROLLBAR", "", WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP | SBS_SIZEBOXBOTTOMRIGHTALIGN,
                     0, 0, 0, 0, dialog, (HMENU)(INT_PTR)SEARCH_HISTORY_DIALOG_GRIP, os_instance, nullptr);
    if (tooltips) {
        d->tooltip = os_tooltip_create();
        for (const auto &tip : _tips) os_tooltip_add_dialog_item(d->tooltip, dialog, tip[0], ui_text(tip[1]));
    }
    _place_controls(d);
    _update_buttons(d);
    _search_history_dialog_sort(d, _sort_setting(), search_history_sort_ascending ? 1 : 0);
    // Focus goes to the filter box by hand; the dialog procedure returns 0 for WM_INITDIALOG so
    // that the system doesn't move it to another control.
    SendMessageW(dialog, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(dialog, SEARCH_HISTORY_DIALOG_FILTER), TRUE);
}

void _item_text(const search_history_entry *e, int column, utf8_buf *out)
{
    if (column == 0)
        utf8_buf_copy_utf8(out, e->text);
    else if (column == 1)
        utf8_buf_format_number(out, (int64_t)e->count);
    else
        utf8_buf_format_filetime(out, e->date, ui_text_rtl);
}

// Copies as much of the text as the list's buffer holds, with its NUL.
template <typename C> void _copy_cut(C *out, int capacity, const C *text, int32_t length)
{
    if (length >= capacity) length = capacity - 1;
    mem_copy(out, text, sizeof(C) * (uint64_t)length);
    out[length] = 0;
}

void _put_text(LVITEMW &item, const char *text)
{
    wchar_buf w;
    wchar_buf_init(&w);
    int32_t n = wchar_buf_copy_utf8(&w, text);
    _copy_cut(item.pszText, item.cchTextMax, w.buf, n);
    wchar_buf_kill(&w);
}

void _put_text(LVITEMA &item, const char *text)
{
    utf8_buf ansi;
    utf8_buf_init(&ansi);
    int32_t n = utf8_buf_copy_utf8_to_ansi(&ansi, text);
    _copy_cut(item.pszText, item.cchTextMax, ansi.buf, n);
    utf8_buf_kill(&ansi);
}

// The texts come on demand, so that no item holds a copy of its entry's text.
template <typename INFO> void _on_dispinfo(const _dialog *d, NMHDR *header)
{
    auto &item = ((INFO *)header)->item;
    const search_history_entry *e = _item_entry(d, item.iItem);
    if (!(item.mask & LVIF_TEXT) || !e || item.cchTextMax <= 0) return;
    utf8_buf text;
    utf8_buf_init(&text);
    _item_text(e, item.iSubItem, &text);
    _put_text(item, text.buf);
    utf8_buf_kill(&text);
}

// Typing in the list: the first item from the start item on (around to it with LVFI_WRAP)
// whose search begins with the typed text, case ignored; -1 with none.
int _find_item(const _dialog *d, const NMLVFINDITEMW *find)
{
    if (!(find->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) || !find->lvfi.psz || d->shown_count <= 0)
        return -1;
    utf8_buf typed;
    utf8_buf_init(&typed);
    utf8_buf_copy_wchar(&typed, find->lvfi.psz);
    // Without LVFI_PARTIAL the whole text has to match, not just its beginning.
    int partial = (find->lvfi.flags & LVFI_PARTIAL) != 0;
    int start = find->iStart >= 0 && find->iStart < d->shown_count ? find->iStart : 0;
    // With 10 items and a start of 7, wrapping tests 7, 8, 9 and then 0 to 6; without it the
    // search ends after 9. The modulo below matters only in the first case.
    int steps = find->lvfi.flags & LVFI_WRAP ? d->shown_count : d->shown_count - start;
    int found = -1;
    for (int step = 0; step < steps && found < 0; step++) {
        int item = (start + step) % d->shown_count;
        const search_history_entry *e = d->shown[item];
        if (partial ? utf8_is_prefix_nocase(typed.buf, typed.len, e->text, e->length)
                    : utf8_compare_nocase(typed.buf, e->text) == 0)
            found = item;
    }
    utf8_buf_kill(&typed);
    return found;
}

void _item_menu(_dialog *d, POINT screen)
{
    HMENU menu = CreatePopupMenu();
    UINT state = _next_selected(d, -1) >= 0 ? MF_ENABLED : MF_GRAYED;
    os_menu_append(menu, MF_STRING | state, SEARCH_HISTORY_DIALOG_OPEN, ui_text(_TEXT_OPEN));
    os_menu_append_separator(menu);
    os_menu_append(menu, MF_STRING | state, SEARCH_HISTORY_DIALOG_DELETE, ui_text(_TEXT_DELETE));
    SetMenuDefaultItem(menu, SEARCH_HISTORY_DIALOG_OPEN, FALSE);
    // With TPM_RETURNCMD the choice comes back as the result, 0 if the menu was dismissed, and no
    // WM_COMMAND is sent, so the two actions are called from here.
    int chosen =
        (int)TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, screen.x, screen.y, 0, d->hwnd, nullptr);
    DestroyMenu(menu);
    if (chosen == SEARCH_HISTORY_DIALOG_OPEN) _search_history_dialog_open_selection(d);
    if (chosen == SEARCH_HISTORY_DIALOG_DELETE) _search_history_dialog_delete(d);
}

INT_PTR _on_notify(_dialog *d, NMHDR *header)
{
    if (header->idFrom != SEARCH_HISTORY_DIALOG_LIST) return 0;
    switch (header->code) {
    case LVN_GETDISPINFOW: _on_dispinfo<NMLVDISPINFOW>(d, header); return 1;
    case LVN_GETDISPINFOA: _on_dispinfo<NMLVDISPINFOA>(d, header); return 1;
    case LVN_ODFINDITEMW:
        // A dialog procedure can't return the found index directly: the value for the list view
        // goes into DWLP_MSGRESULT, and the 1 returned says that the message was handled.
        SetWindowLongPtrW(d->hwnd, DWLP_MSGRESULT, _find_item(d, (NMLVFINDITEMW *)header));
        return 1;
    case LVN_COLUMNCLICK: {
        int column = ((NMLISTVIEW *)header)->iSubItem;
        // A second click on the sorted column turns the direction. A new column starts in its
        // natural one: text from the start of the alphabet, count and date with the highest first.
        int ascending = column == d->sort_column ? !d->ascending : column == 0;
        _search_history_dialog_sort(d, column, ascending);
        return 1;
    }
    case LVN_ITEMCHANGED:
    case LVN_ODSTATECHANGED:  // a range of items selected at once
        if (!d->deleting) _update_buttons(d);
        return 1;
    case NM_DBLCLK: _search_history_dialog_open_selection(d); return 1;
    case NM_RCLICK: {
        POINT p;
        GetCursorPos(&p);
        _item_menu(d, p);
        return 1;
    }
    case LVN_KEYDOWN: {
        int key = ((NMLVKEYDOWN *)header)->wVKey;
        int modifiers = os_get_shortcut_modifiers();
        if (key == VK_DELETE && (modifiers == 0 || modifiers == _MODIFIER_SHIFT))
            _search_history_dialog_delete(d);
        if (key == 'A' && modifiers == _MODIFIER_CTRL) _select_all(d);
        // Sorts again as before, which moves entries whose count or date changed when they were
        // opened.
        if (key == VK_F5 && modifiers == 0) _search_history_dialog_sort(d, d->sort_column, d->ascending);
        return 1;
    }
    }
    return 0;
}

// Ends the dialog for both buttons. On OK the live history is read afresh, because searches may
// have been added to it while the dialog was open; replacing it without the merge would lose them.
void _finish(_dialog *d, int ok)
{
    _search_history_dialog_save_placement(d);
    if (ok) {
        search_history_list live;
        search_history_list_init(&live);
        search_history_get_all(&live);
        _search_history_dialog_merge_live(&d->list, &live, &d->deleted, d->opened);
        search_history_list_free(&live);
        search_history_set_all(&d->list);
        // A failed save keeps the history marked changed; it is written again later.
        search_history_save();
    }
    EndDialog(d->hwnd, ok);
}

}  // namespace

// Places everything in 96 DPI units for a client area of w by h, a button width b and a label
// width l. The margins are 12; with w 576 and b 75 the button column starts at 489 and ends at
// 564.
void _search_history_dialog_layout(int w, int h, int b, int l, search_history_dialog_places *out)
{
    int d = w - 24;
    // At this least width OK starts right at the left margin: for b 75 it is 156, which puts
    // Cancel at 93 and OK at 12. A narrower window cuts controls off instead of making them
    // overlap.
    if (d < 2 * (b - 24) + 54) d = 2 * (b - 24) + 54;
    int f = h - 57;
    // At 174 the list ends at 184, level with the bottom of the fifth button, which starts at 161
    // and is 23 high.
    if (f < 174) f = 174;
    int x = d - b + 12;
    out->label = {12, 15, l, 15};
    out->filter = {l + 12, 12, d - l, 21};
    out->list = {12, 45, d - b - 6, f - 35};
    for (int k = 0; k < 5; k++) out->buttons[k] = {x, 45 + 29 * k, b, 23};
    out->cancel = {x, f + 22, b, 23};
    out->ok = {x - b - 6, f + 22, b, 23};
}

// Sorts in the natural direction of the column and then reverses if the other one is asked for.
// Dates with the flag at 0 are left as sorted; with the flag at 1 they are turned round to put the
// oldest first.
void _search_history_dialog_sort_entries(search_history_entry **entries, int32_t count, int column,
                                         int ascending)
{
    static const sort_compare_func compares[_COLUMN_COUNT] = {
        search_history_compare_text_key, search_history_compare_count, search_history_compare_date};
    if (column < 0 || column >= _COLUMN_COUNT) column = _DEFAULT_SORT;
    sort_multithreaded((void **)entries, count, compares[column]);
    // Text sorts ascending, the other two descending; the flag means ascending in each.
    if ((column == 0) != (ascending != 0)) os_reverse_pointers((void **)entries, count);
}

// The filter is split at blanks, and each word must occur somewhere in the text, in any order. For
// "foo  bar" the words are bytes 0 to 2 and 5 to 7. A filter that is empty or only blanks lets
// everything through.
int _search_history_dialog_matches(const search_history_entry *entry, const char *folded, int32_t length)
{
    int32_t i = 0;
    while (i < length) {
        while (i < length && _is_separator(folded[i])) i++;
        int32_t start = i;
        while (i < length && !_is_separator(folded[i])) i++;
        if (i > start && !utf8_contains_nocase(entry->text, entry->length, folded + start, i - start))
            return 0;
    }
    return 1;
}

// Brings searches made after the dialog opened into the edited list. A text deleted here stays
// deleted even if it was searched again meanwhile; a known text takes the live count and date if
// those are newer; an unknown one moves over from the live list.
void _search_history_dialog_merge_live(search_history_list *list, search_history_list *live,
                                       const search_history_list *deleted, uint64_t opened)
{
    search_history_entry **mine = _sorted_copy(list);
    search_history_entry **gone = _sorted_copy(deleted);
    // Live entries that join the list gather at the front of the live array first, so that the
    // list grows once.
    int32_t joining = 0;
    for (int32_t i = 0; i < live->count; i++) {
        search_history_entry *e = live->entries[i];
        if (e->date <= opened || _find(gone, deleted->count, e)) continue;
        search_history_entry *own = _find(mine, list->count, e);
        if (!own) {
            // Swaps the joining entry to the front. The one it displaces has been looked at
            // already, as joining never passes i: from A, B, C with B and C joining, the array
            // becomes B, A, C and then B, C, A.
            live->entries[i] = live->entries[joining];
            live->entries[joining++] = e;
        } else if (e->date > own->date) {
            own->count = e->count;
            own->date = e->date;
        }
    }
    if (joining) {
        search_history_entry **grown = (search_history_entry **)mem_alloc(sizeof(search_history_entry *) *
                                                                          (uint64_t)(list->count + joining));
        if (list->count)
            mem_copy(grown, list->entries, sizeof(search_history_entry *) * (uint64_t)list->count);
        mem_copy(grown + list->count, live->entries, sizeof(search_history_entry *) * (uint64_t)joining);
        mem_free(list->entries);
        list->entries = grown;
        list->count += joining;
        // The moved entries now belong to the edited list. Taking them out of the live list keeps
        // them from being released along with it when the caller frees it.
        live->count -= joining;
        mem_move(live->entries, live->entries + joining,
                 sizeof(search_history_entry *) * (uint64_t)live->count);
    }
    mem_free(gone);
    mem_free(mine);
}

// Turns the position stored for each column into the column at each position: values 2, 0, 1 give
// 1, 2, 0. The result holds each column once whatever the values are, so three equal values give
// 2, 1, 0.
void _search_history_dialog_column_order(const int32_t values[3], int out[3])
{
    for (int i = 0; i < _COLUMN_COUNT; i++) out[i] = i;
    // Three items: an insertion sort by value, the higher column first among equals.
    for (int i = 1; i < _COLUMN_COUNT; i++) {
        int column = out[i], j = i;
        while (j > 0 && (values[out[j - 1]] > values[column] ||
                         (values[out[j - 1]] == values[column] && out[j - 1] < column))) {
            out[j] = out[j - 1];
            j--;
        }
        out[j] = column;
    }
}

// Lets code outside this unit run a refill; without a state on the window it does nothing.
void _search_history_dialog_fill(HWND dialog)
{
    _dialog *d = (_dialog *)os_window_get_user_data(dialog);
    if (d) _fill(d);
}

INT_PTR CALLBACK _search_history_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Null for messages that arrive before WM_INITDIALOG has stored the state, which is why the
    // cases below test it.
    _dialog *d = (_dialog *)os_window_get_user_data(dialog);
    switch (message) {
    case WM_INITDIALOG: _init((_dialog *)lparam, dialog); return 0;
    case WM_SIZE:
        if (d) _place_controls(d);
        return 0;
    case WM_NOTIFY:
        if (!d) return 0;
        // Clears the result left by an earlier message; the type-ahead search is the one
        // notification that sets its own.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        return _on_notify(d, (NMHDR *)lparam);
    case WM_COMMAND: {
        if (!d) return 0;
        int id = LOWORD(wparam), code = HIWORD(wparam);
        switch (id) {
        case SEARCH_HISTORY_DIALOG_FILTER:
            if (code == EN_CHANGE) _fill(d);
            return 1;
        case SEARCH_HISTORY_DIALOG_OPEN: _search_history_dialog_open_selection(d); return 1;
        case SEARCH_HISTORY_DIALOG_DELETE: _search_history_dialog_delete(d); return 1;
        case SEARCH_HISTORY_DIALOG_DELETE_ALL:
            // Selects the shown rows only, so with a filter in place this deletes just the
            // matching entries.
            _select_all(d);
            _search_history_dialog_delete(d);
            return 1;
        case SEARCH_HISTORY_DIALOG_IMPORT: _search_history_dialog_import(d); return 1;
        case SEARCH_HISTORY_DIALOG_EXPORT: _search_history_dialog_export(d); return 1;
        case IDOK: _finish(d, 1); return 1;
        // Esc and the close box arrive here as well, since the dialog manager turns both into
        // IDCANCEL.
        case IDCANCEL: _finish(d, 0); return 1;
        }
        return 0;
    }
    }
    return 0;
}

void search_history_dialog_open(ui_window *window)
{
    _dialog *d = (_dialog *)mem_alloc(sizeof(_dialog));
    // The zeros matter: a null path means no file chosen yet, a null tooltip means none was
    // created, and a shown count of 0 keeps lookups off the missing array until the first refill.
    memset(d, 0, sizeof(*d));
    search_history_list_init(&d->list);
    search_history_list_init(&d->deleted);
    search_history_get_all(&d->list);
    d->opened = os_get_system_time();
    d->window = window;
    d->sort_column = -1;
    // Returns once the dialog has ended, so the state can be freed below; the history was already
    // handed over on OK.
    os_dialog_box(window->hwnd, 1, _search_history_dialog_proc, (LPARAM)d);
    if (d->tooltip) DestroyWindow(d->tooltip);
    search_history_list_free(&d->list);
    search_history_list_free(&d->deleted);
    mem_free(d->shown);
    mem_free(d->last_import);
    mem_free(d->last_export);
    mem_free(d);
}
