// Options pages 13 "Folders" and 14 "File Lists": the plain folders the database scans, watches and
// rescans on a schedule, and the file lists it loads. Each page edits a working copy of its list;
// the rescan buttons act at once.
#include <windows.h>
#include <commdlg.h>
#include <cstring>
#include <initializer_list>

#include "services/config_lists.h"
#include "base/compare.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "db/db_folders.h"
#include "db/db_job.h"
#include "dialogs/editor.h"
#include "dialogs/options.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_page_texts.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "os/sort.h"
#include "window/ui_hooks.h"

namespace {

// Control ids of the Folders page. The builder creates the controls with them, and the enable
// lists, the tooltip table and the command switch find them by the same values, so an id must stay
// unique within its page.
constexpr int _FOLDERS_LIST = 1213;
constexpr int _FOLDERS_ADD = 1214;
constexpr int _FOLDERS_RESCAN_NOW = 1215;
constexpr int _FOLDERS_RESCAN_ALL = 1216;
constexpr int _FOLDERS_REMOVE = 1217;
constexpr int _FOLDERS_GROUP = 1218;
constexpr int _FOLDERS_MONITOR = 1219;
constexpr int _FOLDERS_BUFFER_LABEL = 1220;
constexpr int _FOLDERS_BUFFER = 1221;
constexpr int _FOLDERS_BUFFER_KB = 1222;
constexpr int _FOLDERS_RESCAN_FULL = 1223;
constexpr int _FOLDERS_AT_TIME = 1224;
constexpr int _FOLDERS_EVERY = 1225;
constexpr int _FOLDERS_NEVER = 1226;
constexpr int _FOLDERS_UNIT = 1227;
constexpr int _FOLDERS_INTERVAL = 1228;
constexpr int _FOLDERS_AT_LABEL = 1229;
constexpr int _FOLDERS_DAY = 1230;
constexpr int _FOLDERS_HOUR = 1231;

// Ids of the File Lists page, 1207 to 1212, end just below the folder ids that start at 1213, so
// the two ranges do not overlap.
constexpr int _FILELISTS_LIST = 1207;
constexpr int _FILELISTS_ADD = 1208;
constexpr int _FILELISTS_REMOVE = 1209;
constexpr int _FILELISTS_GROUP = 1210;
constexpr int _FILELISTS_MONITOR = 1211;
constexpr int _FILELISTS_EDITOR = 1212;

// From here on the numbers are text ids for ui_text, not control ids.
constexpr int _FOLDERS_TEXT_LABEL = 793;
constexpr int _FOLDERS_TEXT_RESCAN_NOW = 794;
constexpr int _FOLDERS_TEXT_RESCAN_ALL = 879;
constexpr int _FOLDERS_TEXT_EMPTY_GROUP = 795;
constexpr int _FOLDERS_TEXT_MONITOR = 796;
constexpr int _FOLDERS_TEXT_BUFFER = 797;
constexpr int _FOLDERS_TEXT_KB = 114;
constexpr int _FOLDERS_TEXT_RESCAN_FULL = 798;
constexpr int _FOLDERS_TEXT_AT_TIME = 799;
// The order is part of the stored setting: the position in this array becomes the combo index, and
// that index is saved as update_day, 0 to 7. Adding or moving an entry changes what existing
// settings mean, and the range check in _options_folders_show_selected has to follow.
constexpr int _folders_days[] = {800, 801, 802, 803, 804, 805, 806, 807};
constexpr int _FOLDERS_TEXT_AT = 808;
constexpr int _FOLDERS_TEXT_EVERY = 809;
// Position 0 or 1 is saved as update_interval_type, so the order must not change.
constexpr int _folders_units[] = {810, 811};
constexpr int _FOLDERS_TEXT_NEVER = 812;
constexpr int _FOLDERS_TEXT_RESCANNING = 828;
constexpr int _FOLDERS_TEXT_BROWSE_TITLE = 829;

constexpr int _FILELISTS_TEXT_LABEL = 830;
constexpr int _FILELISTS_TEXT_EMPTY_GROUP = 831;
constexpr int _FILELISTS_TEXT_EDITOR = 832;
constexpr int _FILELISTS_TEXT_CFL = 533;
constexpr int _FILELISTS_TEXT_ALL_FILES = 113;
constexpr int _FILELISTS_CAPTION = 0;
constexpr int _FILELISTS_TEXT_DEVICE_NAMES = 1620;
// Each %c is given a zero character, which produces the list of description and pattern pairs,
// separated by NUL and closed by a double NUL, that the Windows open dialog expects.
constexpr const char *_FILELISTS_FILTER = "%s (*.cfl)%c*.cfl%c%s (*.*)%c*.*%c%c";

// Tooltips by control.
struct _tip {
    int id;
    // A text id, resolved through ui_text when the tooltip is added.
    int text;
};
constexpr _tip _folders_tips[] = {
    {_FOLDERS_LIST, 813},       {_FOLDERS_ADD, 814},     {_FOLDERS_REMOVE, 815}, {_FOLDERS_RESCAN_NOW, 816},
    {_FOLDERS_RESCAN_ALL, 817}, {_FOLDERS_MONITOR, 818}, {_FOLDERS_BUFFER, 819}, {_FOLDERS_RESCAN_FULL, 820},
    {_FOLDERS_AT_TIME, 821},    {_FOLDERS_DAY, 822},     {_FOLDERS_HOUR, 823},   {_FOLDERS_EVERY, 824},
    {_FOLDERS_INTERVAL, 825},   {_FOLDERS_UNIT, 826},    {_FOLDERS_NEVER, 827},
};
constexpr _tip _filelists_tips[] = {
    {_FILELISTS_LIST, 833},    {_FILELISTS_ADD, 834},    {_FILELISTS_REMOVE, 835},
    {_FILELISTS_MONITOR, 836}, {_FILELISTS_EDITOR, 837},
};

// A folder added on the page: watched with a 64 KB buffer, rescanned every day at 03:00, with
// 6 hours kept for the periodic choice.
constexpr int32_t _FOLDER_NEW_BUFFER = 65536;
// Same coding as _radio_of_type: 2 selects the "at time" radio button.
constexpr int32_t _FOLDER_NEW_UPDATE_TYPE = 2;
// An hour from 0 to 23. It also stands in for a stored hour outside that range.
constexpr int32_t _FOLDER_NEW_AT = 3;
constexpr int32_t _FOLDER_NEW_INTERVAL = 6;
// An index into _folders_units, not a number of hours.
constexpr int32_t _FOLDER_NEW_INTERVAL_TYPE = 1;
// Shown when an entry has a buffer size of zero or less. It is in kilobytes, while
// _FOLDER_NEW_BUFFER is in bytes: 64 * 1024 = 65536.
constexpr int32_t _FOLDER_DEFAULT_BUFFER_KB = 64;
constexpr int _HOURS = 24;
// The interval is an int setting: a longer number saturates instead of wrapping.
constexpr uint64_t _FOLDER_MAX_INTERVAL = 2147483647;

HWND _folders_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_FOLDERS];
}

HWND _filelists_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_FILE_LISTS];
}

void _add_tips(options_dialog *o, HWND page, const _tip *tips, int count)
{
    for (int i = 0; i < count; i++) _options_add_tooltip(o, page, tips[i].id, ui_text(tips[i].text));
}

// "Settings for %s" with the path, wrapped for left-to-right display in a right-to-left interface,
// set as ordinary control text.
void _set_group_for_path(HWND page, int id, const char *path)
{
    utf8_buf wrapped, text;
    utf8_buf_init(&wrapped);
    utf8_buf_init(&text);
    utf8_buf_copy_utf8(&wrapped, path);
    if (ui_text_rtl) utf8_buf_bidi_wrap_path(&wrapped);
    // The path is an argument of the translated format, never the format itself, so a percent sign
    // in a folder name is harmless here.
    utf8_buf_printf(&text, ui_text(OPTIONS_TEXT_SETTINGS_FOR), wrapped.buf);
    os_dialog_item_set_text(page, id, text.buf);
    utf8_buf_kill(&text);
    utf8_buf_kill(&wrapped);
}

// Returns the entry pointer that was stored as item data when the list was filled, or null without
// a selection. The pointer leads into the page's working copy, so it is good only as long as that
// entry stays in the copy.
void *_list_selected_data(HWND page, int id)
{
    LRESULT item = SendDlgItemMessageW(page, id, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) return nullptr;
    LRESULT data = SendDlgItemMessageW(page, id, LB_GETITEMDATA, (WPARAM)item, 0);
    // LB_ERR is -1, which as a pointer would pass a null check, so it is turned into null here.
    return data == LB_ERR ? nullptr : (void *)data;
}

config_folder *_folders_selected(options_dialog *o)
{
    return (config_folder *)_list_selected_data(_folders_page(o), _FOLDERS_LIST);
}

config_file_list *_filelists_selected(options_dialog *o)
{
    return (config_file_list *)_list_selected_data(_filelists_page(o), _FILELISTS_LIST);
}

// Maps a stored update_type to its radio button. An unknown type gives 0, and the caller then
// leaves all three buttons unchecked.
int _radio_of_type(int32_t type)
{
    switch (type) {
    case 0: return _FOLDERS_NEVER;
    case 1: return _FOLDERS_EVERY;
    case 2: return _FOLDERS_AT_TIME;
    }
    return 0;
}

// CBS_DROPDOWNLIST allows no typed text, so the selection index alone describes the choice and can
// be stored as the setting.
HWND _combo(HWND page, int id, int x, int y, int width)
{
    return os_create_combobox(page, id, CBS_DROPDOWNLIST, x, y, width);
}

// Carries the running maximum through the calls in width. A single text is measured by passing the
// address of its id with a count of 1.
int _widest(options_dialog *o, const int *texts, int count)
{
    int width = 0;
    for (int i = 0; i < count; i++) os_text_width_max_96(o->window, ui_text(texts[i]), &width);
    return width;
}

}  // namespace

// Releases the working copies of three pages; a copy that is null is skipped. The pointers in o
// are not cleared, so nothing may use the copies, or the entry pointers held as list item data,
// after this call.
void _options_index_copies_free(options_dialog *o)
{
    if (options_folder_copy *f = o->folder_copy) {
        // The entries go first, because head and tail live in the structure that is freed last.
        config_folder_list_free(&f->head, &f->tail);
        mem_free(f->last_folder);
        mem_free(f);
    }
    if (options_file_list_copy *f = o->file_list_copy) {
        config_file_list_free(&f->head, &f->tail);
        mem_free(f->last_file);
        mem_free(f);
    }
    if (options_exclude_copy *e = o->exclude_folder_copy) {
        config_exclude_folder_list_free(&e->head, &e->tail);
        mem_free(e->last_folder);
        mem_free(e);
    }
}

// Gets the entries themselves, not pointers to array slots as a qsort callback would. Paths that
// differ only in case compare as equal.
int _options_folder_compare(const void *a, const void *b)
{
    return utf8_compare_nocase(((const config_folder *)a)->path, ((const config_folder *)b)->path);
}

// Sorts the linked list by collecting its nodes in an array, sorting the array and relinking the
// nodes. The nodes do not move in memory, so entry pointers held elsewhere stay valid, but the
// list box has to be refilled to show the new order.
void _options_folders_sort(options_dialog *o)
{
    options_folder_copy *f = o->folder_copy;
    int32_t count = 0;
    for (config_folder *e = f->head; e; e = e->next) count++;
    // Nothing to sort below two entries. This also keeps items[0] and items[count - 1] from being
    // read for an empty list.
    if (count < 2) return;
    auto **items = (config_folder **)mem_alloc(sizeof(void *) * (uint64_t)count);
    int32_t n = 0;
    for (config_folder *e = f->head; e; e = e->next) items[n++] = e;
    sort_multithreaded((void **)items, count, _options_folder_compare);
    // Both links are rewritten for each node. With three entries, node 0 gets prev null and next
    // node 1, and node 2 gets prev node 1 and next null.
    for (int32_t i = 0; i < count; i++) {
        items[i]->prev = i ? items[i - 1] : nullptr;
        items[i]->next = i + 1 < count ? items[i + 1] : nullptr;
    }
    f->head = items[0];
    f->tail = items[count - 1];
    mem_free(items);
}

// Rebuilds the list box from the working copy. A null select keeps the current selection.
// Otherwise select is only compared with the entries and never read through, so a caller may pass
// an entry it has just removed.
void _options_folders_fill_list(options_dialog *o, config_folder *select)
{
    HWND page = _folders_page(o);
    HWND list = GetDlgItem(page, _FOLDERS_LIST);
    options_building_guard building(o);
    // Index, selected entry and scroll position must all be read before LB_RESETCONTENT, which
    // clears them together with the item data.
    LRESULT old_index = SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (!select) select = _folders_selected(o);
    int scrolled = (GetWindowLongW(list, GWL_STYLE) & WS_VSCROLL) != 0;
    int top = scrolled ? GetScrollPos(list, SB_VERT) : 0;
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);

    // Asked once per fill, not per folder.
    utf8_buf rescanning, text;
    utf8_buf_init(&rescanning);
    utf8_buf_init(&text);
    // Without a database busy is 0, and the empty rescanning buffer is then never compared.
    int busy = ui_hooks.get_db() ? db_get_folder_update_status(ui_hooks.get_db(), &rescanning) : 0;
    int index = -1, n = 0;
    for (config_folder *e = o->folder_copy->head; e; e = e->next, n++) {
        // The item being rescanned gets a different text but the same item data, so selecting,
        // editing and removing work on it as on the others.
        if (busy && strcmp(e->path, rescanning.buf) == 0) {
            utf8_buf_printf(&text, ui_text(_FOLDERS_TEXT_RESCANNING), e->path);
            os_listbox_add_string_with_data(page, _FOLDERS_LIST, text.buf, (LPARAM)e);
        } else {
            os_listbox_add_path_with_data(page, _FOLDERS_LIST, e->path, (LPARAM)e);
        }
        if (e == select) index = n;
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&rescanning);
    // An entry that is gone keeps the place of the old selection, within the list.
    if (index < 0 && select) index = (int)old_index;
    // Brings the index into range. If the last of three folders was removed, the old index 2 meets
    // n = 2 and becomes 1. On the first fill there is no old selection, so -1 becomes 0 and the
    // first folder is selected.
    if (n) {
        if (index >= n) index = n - 1;
        if (index < 0) index = 0;
    }
    SendMessageW(list, LB_SETCURSEL, (WPARAM)index, 0);
    // Puts the view back where it was before the reset, which had moved it to the top.
    if (scrolled) SendMessageW(list, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, top), 0);
    // Turning redraw on again does not repaint what changed meanwhile, hence the explicit
    // invalidation of the whole list.
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    // LB_SETCURSEL also scrolls the item into view. Repeated after the old scroll position is
    // restored, it keeps the selected folder visible even when that position would hide it.
    SendMessageW(list, LB_SETCURSEL, (WPARAM)index, 0);
}

// Derives the enabled state from the selection and from the check marks now on the page, not from
// the entry, so it must run after the controls have been loaded. Add and Rescan All are not
// touched here, as they need no selection.
void _options_folders_page_update(options_dialog *o)
{
    HWND page = _folders_page(o);
    int selected = _folders_selected(o) != nullptr;
    for (int id : {_FOLDERS_REMOVE, _FOLDERS_RESCAN_NOW, _FOLDERS_GROUP, _FOLDERS_AT_TIME, _FOLDERS_EVERY,
                   _FOLDERS_NEVER, _FOLDERS_MONITOR})
        _options_item_enable(page, id, selected);
    // The buffer controls depend on two conditions, a selected folder and monitoring switched on.
    // The schedule controls below follow their radio button in the same way.
    int monitor = selected && _options_is_checked(page, _FOLDERS_MONITOR);
    for (int id : {_FOLDERS_BUFFER_LABEL, _FOLDERS_BUFFER, _FOLDERS_BUFFER_KB, _FOLDERS_RESCAN_FULL})
        _options_item_enable(page, id, monitor);
    int every = selected && _options_is_checked(page, _FOLDERS_EVERY);
    int at_time = selected && _options_is_checked(page, _FOLDERS_AT_TIME);
    _options_item_enable(page, _FOLDERS_INTERVAL, every);
    _options_item_enable(page, _FOLDERS_UNIT, every);
    for (int id : {_FOLDERS_DAY, _FOLDERS_AT_LABEL, _FOLDERS_HOUR}) _options_item_enable(page, id, at_time);
}

// Loads the selected entry into the controls, the reverse of _options_folders_store_selected.
// Without a selection the controls get neutral values and end up disabled.
void _options_folders_show_selected(options_dialog *o)
{
    HWND page = _folders_page(o);
    config_folder *e = _folders_selected(o);
    {
        // Setting the text of an edit control raises EN_CHANGE, which the command handler answers
        // by storing all controls into the selected entry. The guard spans the whole load, while
        // the controls are still a mix of old and new values.
        options_building_guard building(o);
        // CheckDlgButton changes just the one button it is given, so the previous entry's radio
        // button has to be cleared first or two could appear checked.
        for (int id :
             {_FOLDERS_MONITOR, _FOLDERS_RESCAN_FULL, _FOLDERS_AT_TIME, _FOLDERS_EVERY, _FOLDERS_NEVER})
            CheckDlgButton(page, id, BST_UNCHECKED);
        if (!e) {
            os_dialog_item_set_text_literal(page, _FOLDERS_GROUP, ui_text(_FOLDERS_TEXT_EMPTY_GROUP));
            os_dialog_item_set_text(page, _FOLDERS_INTERVAL, "");
            os_dialog_item_set_text(page, _FOLDERS_BUFFER, "");
            SendDlgItemMessageW(page, _FOLDERS_UNIT, CB_SETCURSEL, 1, 0);
            SendDlgItemMessageW(page, _FOLDERS_DAY, CB_SETCURSEL, 0, 0);
            SendDlgItemMessageW(page, _FOLDERS_HOUR, CB_SETCURSEL, _FOLDER_NEW_AT, 0);
        } else {
            _set_group_for_path(page, _FOLDERS_GROUP, e->path);
            CheckDlgButton(page, _FOLDERS_MONITOR, e->monitor_changes ? BST_CHECKED : BST_UNCHECKED);
            uint64_t kb =
                e->buffer_size > 0 ? _options_kb_shown((uint64_t)e->buffer_size) : _FOLDER_DEFAULT_BUFFER_KB;
            SetDlgItemInt(page, _FOLDERS_BUFFER, (UINT)kb, FALSE);
            CheckDlgButton(page, _FOLDERS_RESCAN_FULL, e->rescan_if_full_list ? BST_CHECKED : BST_UNCHECKED);
            // With an unknown type no button is checked, and the store function then keeps the
            // type as it was.
            if (int radio = _radio_of_type(e->update_type)) CheckDlgButton(page, radio, BST_CHECKED);
            // Stored values outside the combo range fall back to a valid index: day 8 shows as 0,
            // hour 24 shows as 3. The next store writes the shown value into the entry.
            int day = e->update_day >= 0 && e->update_day <= 7 ? e->update_day : 0;
            int hour = e->update_at >= 0 && e->update_at < _HOURS ? e->update_at : _FOLDER_NEW_AT;
            SendDlgItemMessageW(page, _FOLDERS_DAY, CB_SETCURSEL, (WPARAM)day, 0);
            SendDlgItemMessageW(page, _FOLDERS_HOUR, CB_SETCURSEL, (WPARAM)hour, 0);
            utf8_buf number;
            utf8_buf_init(&number);
            utf8_buf_printf(&number, "%d", e->update_interval);
            os_dialog_item_set_text(page, _FOLDERS_INTERVAL, number.buf);
            utf8_buf_kill(&number);
            int unit =
                e->update_interval_type == 0 || e->update_interval_type == 1 ? e->update_interval_type : 1;
            SendDlgItemMessageW(page, _FOLDERS_UNIT, CB_SETCURSEL, (WPARAM)unit, 0);
        }
        _options_folders_page_update(o);
    }
}

// Writes all controls of the page into the selected entry, whichever control changed. It therefore
// requires that the controls already show that entry; after a selection change
// _options_folders_show_selected must run first.
void _options_folders_store_selected(options_dialog *o)
{
    HWND page = _folders_page(o);
    config_folder *e = _folders_selected(o);
    if (!e) return;
    // When none of the three is checked, update_type keeps its old value.
    if (_options_is_checked(page, _FOLDERS_EVERY))
        e->update_type = 1;
    else if (_options_is_checked(page, _FOLDERS_AT_TIME))
        e->update_type = 2;
    else if (_options_is_checked(page, _FOLDERS_NEVER))
        e->update_type = 0;
    LRESULT day = SendDlgItemMessageW(page, _FOLDERS_DAY, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL returns -1 when nothing is selected. The stored value is then kept instead of
    // being replaced by -1; hour and unit are treated alike.
    if (day >= 0) e->update_day = (int32_t)day;
    LRESULT hour = SendDlgItemMessageW(page, _FOLDERS_HOUR, CB_GETCURSEL, 0, 0);
    if (hour >= 0) e->update_at = (int32_t)hour;
    // Saturated: a long number must not wrap into a negative interval or buffer.
    e->update_interval =
        (int32_t)_options_get_number_saturated(page, _FOLDERS_INTERVAL, _FOLDER_MAX_INTERVAL);
    LRESULT unit = SendDlgItemMessageW(page, _FOLDERS_UNIT, CB_GETCURSEL, 0, 0);
    if (unit >= 0) e->update_interval_type = (int32_t)unit;
    e->monitor_changes = _options_is_checked(page, _FOLDERS_MONITOR);
    e->buffer_size = (int32_t)_options_kb_read(page, _FOLDERS_BUFFER);
    e->rescan_if_full_list = _options_is_checked(page, _FOLDERS_RESCAN_FULL);
    _options_enable_apply(o);
}

// Index -1 adds a folder; an index from 0 up changes the path of that list item and keeps its
// other settings. The picked folder goes into the working copy, which is then sorted, shown again
// and selected. Cancelling leaves everything as it was.
void _options_folders_browse(options_dialog *o, int index)
{
    HWND page = _folders_page(o);
    options_folder_copy *f = o->folder_copy;
    config_folder *changed = nullptr;
    utf8_buf initial, chosen, long_path;
    utf8_buf_init(&initial);
    utf8_buf_init(&chosen);
    utf8_buf_init(&long_path);
    if (index >= 0) {
        LRESULT data = SendDlgItemMessageW(page, _FOLDERS_LIST, LB_GETITEMDATA, (WPARAM)index, 0);
        // An index without an item, or an item without an entry, ends the edit before the dialog
        // opens.
        if (data == LB_ERR || !data) goto done;
        changed = (config_folder *)data;
        utf8_buf_path_resolve(&initial, changed->path);
    } else if (f->last_folder) {
        utf8_buf_copy_utf8(&initial, f->last_folder);
    }
    if (!os_dialog_browse_folder(&chosen, o->window, ui_text(_FOLDERS_TEXT_BROWSE_TITLE), initial.buf))
        goto done;
    os_get_long_path_name(&long_path, chosen.buf);
    // The result must be stored back, since the old string may have been replaced. Remembered for
    // the next Add, where it becomes the starting folder.
    f->last_folder = utf8_realloc_copy(f->last_folder, long_path.buf);
    // Adding a folder that is already listed selects the existing entry and keeps its settings, so
    // no second entry is made.
    if (!changed) changed = config_folder_find(f->head, long_path.buf);
    if (changed) {
        changed->path = utf8_realloc_copy(changed->path, long_path.buf);
    } else {
        config_folder_add(&f->head, &f->tail, long_path.buf, 1, _FOLDER_NEW_BUFFER, 0,
                          _FOLDER_NEW_UPDATE_TYPE, 0, _FOLDER_NEW_AT, _FOLDER_NEW_INTERVAL,
                          _FOLDER_NEW_INTERVAL_TYPE);
        // The new entry is at the tail only until the sort below, so its pointer has to be taken
        // here.
        changed = f->tail;
    }
    _options_folders_sort(o);
    _options_folders_fill_list(o, changed);
    _options_folders_show_selected(o);
    _options_enable_apply(o);
// Reached on success, on cancel and on a bad index, so the three buffers are released once on each
// path.
done:
    utf8_buf_kill(&long_path);
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&initial);
}

void _options_folders_edit_selected(options_dialog *o)
{
    LRESULT item = SendDlgItemMessageW(_folders_page(o), _FOLDERS_LIST, LB_GETCURSEL, 0, 0);
    if (item != LB_ERR) _options_folders_browse(o, (int)item);
}

void _options_folders_remove(options_dialog *o)
{
    config_folder *e = _folders_selected(o);
    if (!e) return;
    // After this call e is no longer part of the list and must not be read through. The fill below
    // uses it merely as a value that matches no entry.
    config_folder_remove(&o->folder_copy->head, &o->folder_copy->tail, e);
    // The fill keeps the index of the removed item.
    _options_folders_fill_list(o, e);
    _options_folders_show_selected(o);
    _options_enable_apply(o);
}

void _options_folders_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int list_height = 166, group_height = 170, edit_width = 75, interval_width = 36;
    constexpr int label_gap = 6, check_gap = 24, kb_gap = 81, unit_gap = 42, list_padding = 12;
    auto *f = (options_folder_copy *)mem_alloc(sizeof(options_folder_copy));
    // Zeroing gives an empty list and a null last_folder, which the browse and free functions rely
    // on.
    mem_set(f, 0, sizeof(*f));
    o->folder_copy = f;
    // The page edits this copy. The live list stays unchanged until _options_folders_read_back
    // copies the entries back.
    config_folder_list_copy(&f->head, &f->tail, config_folder_head);
    _options_folders_sort(o);

    int buttons[] = {OPTIONS_TEXT_ADD, OPTIONS_TEXT_REMOVE, _FOLDERS_TEXT_RESCAN_NOW,
                     _FOLDERS_TEXT_RESCAN_ALL};
    // The width for an empty text is the lower limit; the widest label then decides for all four
    // buttons, so they line up.
    int bw = _options_button_width(o, "");
    for (int text : buttons)
        if (_options_button_width(o, ui_text(text)) > bw) bw = _options_button_width(o, ui_text(text));
    // The contents of the group box are inset by 12 on each side, hence 24 less in width.
    int xg = x0 + 12, ab = width - 24;
    int lw = _widest(o, &_FOLDERS_TEXT_BUFFER, 1) + label_gap;
    int ws = _widest(o, &_FOLDERS_TEXT_AT_TIME, 1) + check_gap;
    int we = _widest(o, &_FOLDERS_TEXT_EVERY, 1) + check_gap;
    int wa = _widest(o, &_FOLDERS_TEXT_AT, 1) + label_gap;
    // Extra width for the combo boxes beyond their widest text: the drop-down arrow, taken as one
    // scroll bar wide, plus padding.
    int scroll = os_get_scrollbar_width_96() + list_padding;

    os_create_static(page, -1, ui_text(_FOLDERS_TEXT_LABEL), 0, x0, y0, width);
    // LBS_NOTIFY is what makes the list send the selection and double-click codes. There is no
    // LBS_SORT, because the order comes from the sorted working copy.
    HWND list = os_create_listbox(page, _FOLDERS_LIST, LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0, y0 + 18,
                                  width - bw - 6, list_height);
    os_window_force_ltr(list);
    int bx = x0 + width - bw;
    os_create_button(page, _FOLDERS_ADD, 0, ui_text(OPTIONS_TEXT_ADD), bx, y0 + 18, bw);
    os_create_button(page, _FOLDERS_REMOVE, 0, ui_text(OPTIONS_TEXT_REMOVE), bx, y0 + 48, bw);
    os_create_button(page, _FOLDERS_RESCAN_NOW, 0, ui_text(_FOLDERS_TEXT_RESCAN_NOW), bx, y0 + 78, bw);
    os_create_button(page, _FOLDERS_RESCAN_ALL, 0, ui_text(_FOLDERS_TEXT_RESCAN_ALL), bx, y0 + 108, bw);
    os_create_group_box(page, _FOLDERS_GROUP, ui_text(_FOLDERS_TEXT_EMPTY_GROUP), x0, y0 + 190, width,
                        group_height);
    os_create_checkbox(page, _FOLDERS_MONITOR, 0, 0, ui_text(_FOLDERS_TEXT_MONITOR), xg, y0 + 208, ab);
    os_create_static(page, _FOLDERS_BUFFER_LABEL, ui_text(_FOLDERS_TEXT_BUFFER), 0, xg, y0 + 232, lw);
    os_create_number_edit(page, _FOLDERS_BUFFER, 0, 0, 0, 1, xg + lw, y0 + 229, edit_width);
    os_create_static(page, _FOLDERS_BUFFER_KB, ui_text(_FOLDERS_TEXT_KB), 0, xg + lw + kb_gap, y0 + 232,
                     ab - lw - kb_gap);
    os_create_checkbox(page, _FOLDERS_RESCAN_FULL, 0, 0, ui_text(_FOLDERS_TEXT_RESCAN_FULL), xg, y0 + 256,
                       ab);
    // WS_GROUP starts the radio group. The "every" and "never" buttons are created without it and
    // so belong to the same group.
    os_create_radio_button(page, _FOLDERS_AT_TIME, WS_GROUP, ui_text(_FOLDERS_TEXT_AT_TIME), xg, y0 + 280,
                           ws);
    // The 8 is the length of _folders_days and has to change with it.
    int day_width = _widest(o, _folders_days, 8) + scroll;
    _combo(page, _FOLDERS_DAY, xg + ws, y0 + 277, day_width);
    for (int text : _folders_days) os_combo_add_string(page, _FOLDERS_DAY, ui_text(text));
    int ax = xg + ws + day_width + label_gap;
    os_create_static(page, _FOLDERS_AT_LABEL, ui_text(_FOLDERS_TEXT_AT), 0, ax, y0 + 280, wa);
    // The texts are built before the combo box because its width depends on the widest of them.
    // The second loop adds them and releases each buffer.
    utf8_buf hours[_HOURS];
    int hour_width = 0;
    for (int i = 0; i < _HOURS; i++) {
        utf8_buf_init(&hours[i]);
        // The formatter takes minutes since midnight: hour 3 is passed as 180.
        utf8_buf_format_minutes_time(&hours[i], i * 60);
        os_text_width_max_96(o->window, hours[i].buf, &hour_width);
    }
    _combo(page, _FOLDERS_HOUR, ax + wa, y0 + 277, hour_width + scroll);
    for (int i = 0; i < _HOURS; i++) {
        // Added in order from 0, so the combo index is the hour itself and is stored directly as
        // update_at.
        os_combo_add_string(page, _FOLDERS_HOUR, hours[i].buf);
        utf8_buf_kill(&hours[i]);
    }
    os_create_radio_button(page, _FOLDERS_EVERY, 0, ui_text(_FOLDERS_TEXT_EVERY), xg, y0 + 307, we);
    os_create_number_edit(page, _FOLDERS_INTERVAL, 0, 0, 0, 1, xg + we, y0 + 304, interval_width);
    _combo(page, _FOLDERS_UNIT, xg + we + unit_gap, y0 + 304, _widest(o, _folders_units, 2) + scroll);
    for (int text : _folders_units) os_combo_add_string(page, _FOLDERS_UNIT, ui_text(text));
    os_create_radio_button(page, _FOLDERS_NEVER, 0, ui_text(_FOLDERS_TEXT_NEVER), xg, y0 + 334, ab);
    _add_tips(o, page, _folders_tips, (int)(sizeof _folders_tips / sizeof _folders_tips[0]));

    // Filling needs the list box, and showing needs all the other controls, so both come after the
    // last control is created.
    _options_folders_fill_list(o, nullptr);
    _options_folders_show_selected(o);
}

// Returns 1 for each control id of this page, even when the notification code needs no action, and
// 0 for an id it does not know.
int _options_folders_command(options_dialog *o, int id, int code)
{
    HWND page = _folders_page(o);
    switch (id) {
    case _FOLDERS_LIST:
        if (code == LBN_SELCHANGE) _options_folders_show_selected(o);
        if (code == LBN_DBLCLK) _options_folders_edit_selected(o);
        return 1;
    case _FOLDERS_ADD: _options_folders_browse(o, -1); return 1;
    case _FOLDERS_REMOVE: _options_folders_remove(o); return 1;
    case _FOLDERS_RESCAN_NOW:
        if (config_folder *e = _folders_selected(o)) {
            utf8_buf path;
            utf8_buf_init(&path);
            // The stored path is resolved first, and the database is asked with the result. The
            // entry comes from the working copy, so this uses the path as edited on the page,
            // applied or not.
            utf8_buf_path_resolve(&path, e->path);
            if (ui_hooks.get_db()) db_folders_update_now(ui_hooks.get_db(), path.buf);
            utf8_buf_kill(&path);
        }
        return 1;
    case _FOLDERS_RESCAN_ALL:
        if (ui_hooks.get_db()) db_folders_update_all_now(ui_hooks.get_db());
        return 1;
    case _FOLDERS_MONITOR:
    case _FOLDERS_AT_TIME:
    case _FOLDERS_EVERY:
    case _FOLDERS_NEVER:
        // Stored first, then the dependent controls are enabled or disabled to match the new check
        // marks.
        _options_folders_store_selected(o);
        _options_folders_page_update(o);
        return 1;
    // No other control depends on this check box, so no enable update is needed.
    case _FOLDERS_RESCAN_FULL: _options_folders_store_selected(o); return 1;
    case _FOLDERS_BUFFER:
    case _FOLDERS_INTERVAL:
        // Edit controls also report focus and update codes; a store is needed only when the text
        // has changed.
        if (code == EN_CHANGE) _options_folders_store_selected(o);
        return 1;
    case _FOLDERS_DAY:
    case _FOLDERS_HOUR:
    case _FOLDERS_UNIT:
        if (code == CBN_SELCHANGE) _options_folders_store_selected(o);
        return 1;
    case _FOLDERS_GROUP:
    case _FOLDERS_BUFFER_LABEL:
    case _FOLDERS_BUFFER_KB:
    case _FOLDERS_AT_LABEL: return 1;
    }
    (void)page;
    return 0;
}

// Copies the working list over the live one. The working copy remains, so the page can go on being
// edited and applied again.
void _options_folders_read_back(options_dialog *o, HWND, options_apply_run *run)
{
    config_folder_list_copy(&config_folder_head, &config_folder_tail, o->folder_copy->head);
    // Set on each call, without comparing the old and new lists.
    run->database = 1;
}

// Refills the folder list in each open options dialog, which renews the "rescanning" text. A
// dialog without this page or its working copy is skipped, and the null argument keeps the user's
// selection.
void options_refresh_folders_page_all()
{
    for (options_dialog *o = _options_dialog_first; o; o = o->next)
        if (o->page_windows[OPTIONS_PAGE_FOLDERS] && o->folder_copy) _options_folders_fill_list(o, nullptr);
}

// File lists.

void _options_filelists_page_update(options_dialog *o)
{
    HWND page = _filelists_page(o);
    _options_item_enable(page, _FILELISTS_MONITOR, _filelists_selected(o) != nullptr);
    // Remove follows the number of items, while the check box follows the selection. Both the add
    // and the remove paths therefore have to call this again.
    _options_item_enable(page, _FILELISTS_REMOVE,
                         SendDlgItemMessageW(page, _FILELISTS_LIST, LB_GETCOUNT, 0, 0) > 0);
}

void _options_filelists_show_selected(options_dialog *o)
{
    HWND page = _filelists_page(o);
    config_file_list *e = _filelists_selected(o);
    options_building_guard building(o);
    if (e)
        _set_group_for_path(page, _FILELISTS_GROUP, e->path);
    else
        os_dialog_item_set_text_literal(page, _FILELISTS_GROUP, ui_text(_FILELISTS_TEXT_EMPTY_GROUP));
    // Without a selection the box is cleared, so it does not keep the state of the entry shown
    // before.
    CheckDlgButton(page, _FILELISTS_MONITOR, e && e->monitor_changes ? BST_CHECKED : BST_UNCHECKED);
}

void _options_filelists_store_selected(options_dialog *o)
{
    if (config_file_list *e = _filelists_selected(o))
        e->monitor_changes = _options_is_checked(_filelists_page(o), _FILELISTS_MONITOR);
    _options_enable_apply(o);
    _options_filelists_page_update(o);
}

namespace {

// Adds the entry's item (the sorted list places it); returns its index.
int _filelists_add_item(HWND page, config_file_list *e)
{
    return os_listbox_add_path_with_data(page, _FILELISTS_LIST, e->path, (LPARAM)e);
}

// Searches by entry pointer, because the list box sorts its items and their positions do not match
// the order of the linked list. An entry without an item is ignored.
void _filelists_drop_item(HWND page, config_file_list *e)
{
    int item = os_listbox_find_data(page, _FILELISTS_LIST, (LPARAM)e);
    if (item >= 0) SendDlgItemMessageW(page, _FILELISTS_LIST, LB_DELETESTRING, (WPARAM)item, 0);
}

}  // namespace

// Index -1 adds one or more file lists; an index from 0 up replaces the path of that item. Unlike
// the folder page, items are added and dropped one by one, as the list box does the sorting. The
// variable item stays -1 until something has been accepted.
void _options_filelists_browse(options_dialog *o, int index)
{
    HWND page = _filelists_page(o);
    options_file_list_copy *f = o->file_list_copy;
    config_file_list *changed = nullptr;
    utf8_buf filter, initial, chosen, path;
    for (utf8_buf *b : {&filter, &initial, &chosen, &path}) utf8_buf_init(b);
    // The length is kept because the filter contains NUL characters, so strlen would stop after
    // the first description.
    int length = utf8_buf_printf(&filter, _FILELISTS_FILTER, ui_text(_FILELISTS_TEXT_CFL), 0, 0,
                                 ui_text(_FILELISTS_TEXT_ALL_FILES), 0, 0, 0);
    if (index >= 0) {
        LRESULT data = SendDlgItemMessageW(page, _FILELISTS_LIST, LB_GETITEMDATA, (WPARAM)index, 0);
        if (data != LB_ERR && data) {
            changed = (config_file_list *)data;
            utf8_buf_path_resolve(&initial, changed->path);
        }
    } else if (f->last_file) {
        utf8_buf_copy_utf8(&initial, f->last_file);
    }
    DWORD flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    // Several files make sense only when adding; an edit replaces exactly one path.
    if (!changed) flags |= OFN_ALLOWMULTISELECT;
    // An edit whose item could not be found opens no dialog and does not turn into an add.
    if ((index < 0 || changed) &&
        os_dialog_open_file(&chosen, o->window, ui_text(OPTIONS_TEXT_SELECT_FILE_LIST), initial.buf,
                            filter.buf, length, 1, "cfl", flags)) {
        int item = -1;
        // With several files the buffer holds the folder, a NUL, then each name with its own NUL,
        // and an empty name at the end: "C:\Lists", "a.cfl", "b.cfl", "". With one file it holds
        // the full path followed by an empty string, so *names tells the two forms apart.
        const char *names = chosen.buf + strlen(chosen.buf) + 1;
        // A name that Windows keeps for a device opens the device, which reads as an empty list:
        // such a name is refused and told, whatever the open dialog let through.
        utf8_buf refused;
        utf8_buf_init(&refused);
        utf8_buf_empty(&refused);
        if (!changed && *names) {
            // Several files: the folder, then each name.
            for (const char *name = names; *name; name += strlen(name) + 1) {
                utf8_buf_path_cat(&path, chosen.buf, name);
                // Remembered before the device check, so a refused name also becomes the starting
                // point of the next Add.
                f->last_file = utf8_realloc_copy(f->last_file, path.buf);
                if (path_names_device(name)) {
                    utf8_buf_cat_utf8(&refused, path.buf);
                    utf8_buf_cat_char(&refused, '\n');
                    // A refused name does not stop the others: the remaining files are still
                    // added, and the refused ones are reported together after the loop.
                    continue;
                }
                config_file_list_add(&f->head, &f->tail, path.buf, 1);
                // The index of the file added last is the one that stays, so that file ends up
                // selected.
                item = _filelists_add_item(page, f->tail);
            }
        } else if (path_names_device(path_get_name(chosen.buf))) {
            f->last_file = utf8_realloc_copy(f->last_file, chosen.buf);
            utf8_buf_cat_utf8(&refused, chosen.buf);
            utf8_buf_cat_char(&refused, '\n');
        } else {
            f->last_file = utf8_realloc_copy(f->last_file, chosen.buf);
            // Picking a file that is already listed reuses its entry and keeps its monitor
            // setting.
            if (!changed) changed = config_file_list_find(f->head, chosen.buf);
            if (changed) {
                // A sorted list box places an item when it is added and does not move it later.
                // The old item is therefore dropped, and a new one is added once the path has
                // changed.
                _filelists_drop_item(page, changed);
                changed->path = utf8_realloc_copy(changed->path, chosen.buf);
            } else {
                config_file_list_add(&f->head, &f->tail, chosen.buf, 1);
                changed = f->tail;
            }
            item = _filelists_add_item(page, changed);
        }
        if (refused.len)
            os_message_box(o->window, MB_OK | MB_ICONERROR, ui_text(_FILELISTS_CAPTION),
                           ui_text(_FILELISTS_TEXT_DEVICE_NAMES), refused.buf);
        utf8_buf_kill(&refused);
        // If all names were refused or none was given, the selection and the Apply button are left
        // alone.
        if (item >= 0) {
            SendDlgItemMessageW(page, _FILELISTS_LIST, LB_SETCURSEL, (WPARAM)item, 0);
            _options_filelists_page_update(o);
            _options_filelists_show_selected(o);
            _options_enable_apply(o);
        }
    }
    for (utf8_buf *b : {&filter, &initial, &chosen, &path}) utf8_buf_kill(b);
}

// Takes the selected entry out of both the list box and the working copy.
void _options_filelists_remove(options_dialog *o)
{
    HWND page = _filelists_page(o);
    LRESULT item = SendDlgItemMessageW(page, _FILELISTS_LIST, LB_GETCURSEL, 0, 0);
    config_file_list *e = _filelists_selected(o);
    if (!e) return;
    // The index and the entry were both read before this point, since deleting the item loses
    // them. The item goes before the entry, so no item is left pointing at a removed entry.
    os_listbox_delete_string(page, _FILELISTS_LIST, (int)item);
    config_file_list_remove(&o->file_list_copy->head, &o->file_list_copy->tail, e);
    _options_filelists_page_update(o);
    _options_filelists_show_selected(o);
    _options_enable_apply(o);
}

void _options_filelists_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int list_height = 262, group_height = 45;
    auto *f = (options_file_list_copy *)mem_alloc(sizeof(options_file_list_copy));
    mem_set(f, 0, sizeof(*f));
    o->file_list_copy = f;
    // The copy keeps the order of the live list; the list box sorts only what is displayed.
    config_file_list_copy(&f->head, &f->tail, config_file_list_head);

    int bw = _options_button_width(o, ui_text(OPTIONS_TEXT_REMOVE));
    if (_options_button_width(o, ui_text(OPTIONS_TEXT_ADD)) > bw)
        bw = _options_button_width(o, ui_text(OPTIONS_TEXT_ADD));
    os_create_static(page, -1, ui_text(_FILELISTS_TEXT_LABEL), 0, x0, y0, width);
    // LBS_SORT orders the items by text, so a new item may land anywhere, and its index must be
    // taken from the call that adds it.
    HWND list = os_create_listbox(page, _FILELISTS_LIST, LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT, x0,
                                  y0 + 18, width - bw - 6, list_height);
    os_window_force_ltr(list);
    os_create_button(page, _FILELISTS_ADD, 0, ui_text(OPTIONS_TEXT_ADD), x0 + width - bw, y0 + 18, bw);
    os_create_button(page, _FILELISTS_REMOVE, 0, ui_text(OPTIONS_TEXT_REMOVE), x0 + width - bw, y0 + 48, bw);
    os_create_group_box(page, _FILELISTS_GROUP, ui_text(_FILELISTS_TEXT_EMPTY_GROUP), x0, y0 + 286, width,
                        group_height);
    os_create_checkbox(page, _FILELISTS_MONITOR, 0, 0, ui_text(OPTIONS_TEXT_MONITOR_CHANGES), x0 + 12,
                       y0 + 304, width - 24);
    os_create_button(page, _FILELISTS_EDITOR, 0, ui_text(_FILELISTS_TEXT_EDITOR), x0, y0 + 338,
                     _options_button_width(o, ui_text(_FILELISTS_TEXT_EDITOR)));
    _add_tips(o, page, _filelists_tips, (int)(sizeof _filelists_tips / sizeof _filelists_tips[0]));
    for (config_file_list *e = f->head; e; e = e->next) _filelists_add_item(page, e);
    // On an empty list this fails and leaves no selection. The two calls below then disable the
    // check box and show the empty group text.
    SendDlgItemMessageW(page, _FILELISTS_LIST, LB_SETCURSEL, 0, 0);
    _options_filelists_page_update(o);
    _options_filelists_show_selected(o);
}

int _options_filelists_command(options_dialog *o, int id, int code)
{
    switch (id) {
    case _FILELISTS_LIST:
        // Selecting changes both the shown entry and what is enabled, so both functions run.
        if (code == LBN_SELCHANGE) {
            _options_filelists_show_selected(o);
            _options_filelists_page_update(o);
        }
        if (code == LBN_DBLCLK) {
            LRESULT item = SendDlgItemMessageW(_filelists_page(o), _FILELISTS_LIST, LB_GETCURSEL, 0, 0);
            if (item != LB_ERR) _options_filelists_browse(o, (int)item);
        }
        return 1;
    case _FILELISTS_ADD: _options_filelists_browse(o, -1); return 1;
    case _FILELISTS_REMOVE: _options_filelists_remove(o); return 1;
    case _FILELISTS_MONITOR: _options_filelists_store_selected(o); return 1;
    case _FILELISTS_EDITOR: editor_open(nullptr); return 1;
    case _FILELISTS_GROUP: return 1;
    }
    return 0;
}

void _options_filelists_read_back(options_dialog *o, HWND, options_apply_run *run)
{
    // Hands the edited entries to the live configuration. Until this runs, adding, removing and
    // the monitor check box affect the working copy alone.
    config_file_list_copy(&config_file_list_head, &config_file_list_tail, o->file_list_copy->head);
    run->database = 1;
}

// Does the same as a double click on the list: the selected item's index goes to the browse
// function, and nothing happens without a selection.
void _options_filelists_edit_selected(options_dialog *o)
{
    LRESULT item = SendDlgItemMessageW(_filelists_page(o), _FILELISTS_LIST, LB_GETCURSEL, 0, 0);
    if (item != LB_ERR) _options_filelists_browse(o, (int)item);
}
