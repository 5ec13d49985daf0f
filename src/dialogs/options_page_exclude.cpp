// Options page 15 "Exclude": what the index leaves out (hidden and system items, excluded folders
// and folder filters, file filters), with the small dialog in which a wildcard filter is typed.
// The page stores the texts unchanged; the exclude filter interprets them when the index is built.
#include <cstring>
#include <initializer_list>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"

namespace {

// Control ids. _options_exclude_build hands them to the page's controls and
// _options_exclude_command switches on them, so two controls on the page must not share a number.
// _FILTER_EDIT belongs to the separate filter dialog.
constexpr int _EXCLUDE_ENABLED = 1038;
constexpr int _EXCLUDE_HIDDEN = 1039;
constexpr int _EXCLUDE_SYSTEM = 1040;
constexpr int _EXCLUDE_FOLDERS_LABEL = 1041;
constexpr int _EXCLUDE_LIST = 1042;
constexpr int _EXCLUDE_INCLUDE_ONLY_LABEL = 1043;
constexpr int _EXCLUDE_INCLUDE_ONLY = 1044;
constexpr int _EXCLUDE_FILES_LABEL = 1045;
constexpr int _EXCLUDE_FILES = 1046;
constexpr int _EXCLUDE_ADD_FOLDER = 1047;
constexpr int _EXCLUDE_ADD_FILTER = 1048;
constexpr int _EXCLUDE_EDIT = 1049;
constexpr int _EXCLUDE_REMOVE = 1050;
constexpr int _FILTER_EDIT = 1051;

// Numbers passed to ui_text for labels, button captions and window titles; they are not control
// ids.
constexpr int _EXCLUDE_TEXT_HIDDEN = 838;
constexpr int _EXCLUDE_TEXT_SYSTEM = 839;
constexpr int _EXCLUDE_TEXT_ENABLED = 840;
constexpr int _EXCLUDE_TEXT_FOLDERS = 842;
constexpr int _EXCLUDE_TEXT_ADD_FOLDER = 844;
constexpr int _EXCLUDE_TEXT_ADD_FILTER = 847;
constexpr int _EXCLUDE_TEXT_EDIT = 849;
constexpr int _EXCLUDE_TEXT_INCLUDE_ONLY = 850;
constexpr int _EXCLUDE_TEXT_FILES = 851;
constexpr int _EXCLUDE_TEXT_BROWSE_TITLE = 862;
constexpr int _FILTER_TEXT_ADD_TITLE = 863;
constexpr int _FILTER_TEXT_EDIT_TITLE = 864;
constexpr int _FILTER_TEXT_LABEL = 865;
constexpr int _FILTER_TIP = 866;
constexpr int _FILTER_TEXT_OK = 4;
constexpr int _FILTER_TEXT_CANCEL = 1188;

// Pairs a control id with the ui_text number of its tooltip. _options_exclude_build walks the
// table once the controls exist.
struct _tip {
    int id;
    int text;
};
constexpr _tip _exclude_tips[] = {
    {_EXCLUDE_HIDDEN, 852},       {_EXCLUDE_SYSTEM, 853}, {_EXCLUDE_ENABLED, 854}, {_EXCLUDE_ADD_FOLDER, 855},
    {_EXCLUDE_ADD_FILTER, 856},   {_EXCLUDE_EDIT, 857},   {_EXCLUDE_REMOVE, 858},  {_EXCLUDE_LIST, 859},
    {_EXCLUDE_INCLUDE_ONLY, 860}, {_EXCLUDE_FILES, 868},
};

// The filter dialog's parameters.
struct _filter_dialog {
    options_dialog *o;
    config_exclude_folder *entry;  // null when adding
    // Initial text, borrowed from the caller. When editing it is entry->path itself, so it is read
    // while the dialog is being set up and not after OK has replaced the path.
    const char *text;
    // Stays null unless WM_INITDIALOG creates it; _options_exclude_add_filter destroys it after
    // the dialog closes.
    HWND tooltip;
};

HWND _exclude_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_EXCLUDE];
}

// Finds the entry through the pointer stored as item data, because the sorted list box does not
// share the order of the linked list. Returns null when nothing is selected.
config_exclude_folder *_exclude_selected(options_dialog *o)
{
    HWND page = _exclude_page(o);
    LRESULT item = SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) return nullptr;
    LRESULT data = SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_GETITEMDATA, (WPARAM)item, 0);
    return data == LB_ERR ? nullptr : (config_exclude_folder *)data;
}

// Replaces *setting with a copy of the control's text. The copy is needed because the temporary
// buffer is released before returning.
void _read_text(HWND page, int id, char **setting)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(page, id, &text);
    *setting = utf8_realloc_copy(*setting, text.buf);
    utf8_buf_kill(&text);
}

}  // namespace

// Brings the enabled state and the selection in line with the checkbox and the number of entries.
// It has to run after either changes. The hidden and system checkboxes are left out because they
// do not depend on the exclude list being on.
void _options_exclude_page_update(options_dialog *o)
{
    HWND page = _exclude_page(o);
    int on = _options_is_checked(page, _EXCLUDE_ENABLED);
    for (int id : {_EXCLUDE_FOLDERS_LABEL, _EXCLUDE_LIST, _EXCLUDE_INCLUDE_ONLY_LABEL, _EXCLUDE_INCLUDE_ONLY,
                   _EXCLUDE_FILES_LABEL, _EXCLUDE_FILES, _EXCLUDE_ADD_FOLDER, _EXCLUDE_ADD_FILTER})
        _options_item_enable(page, id, on);
    // LB_GETCOUNT reports failure as -1, so comparing with > 0 treats an error like an empty list.
    int entries = SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_GETCOUNT, 0, 0) > 0;
    _options_item_enable(page, _EXCLUDE_EDIT, on && entries);
    _options_item_enable(page, _EXCLUDE_REMOVE, on && entries);
    if (on)
        os_listbox_ensure_selection(page, _EXCLUDE_LIST);
    else
        SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_SETCURSEL, (WPARAM)-1, 0);
}

// Stores text in an existing entry, or appends a new one when entry is null, in the page's working
// copy. Both the browse and the filter path end here. The text is read again after entry->path has
// been replaced, so callers pass a buffer of their own and not entry->path.
void _options_exclude_set_entry(options_dialog *o, config_exclude_folder *entry, const char *text)
{
    HWND page = _exclude_page(o);
    options_exclude_copy *x = o->exclude_folder_copy;
    if (entry) {
        // The entry keeps its place in the list; only its item moves to its sorted place.
        int item = os_listbox_find_data(page, _EXCLUDE_LIST, (LPARAM)entry);
        entry->path = utf8_realloc_copy(entry->path, text);
        // A list box has no message for changing an item's text, so the old item is deleted and a
        // new one is added below with the same entry pointer.
        if (item >= 0) SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_DELETESTRING, (WPARAM)item, 0);
    } else {
        config_exclude_folder_add(&x->head, &x->tail, text);
        // Relies on config_exclude_folder_add putting the new entry at the tail.
        entry = x->tail;
    }
    // The returned index is the place the sorted list box chose, which is why the selection uses
    // it instead of the old index.
    int item = os_listbox_add_string_with_data(page, _EXCLUDE_LIST, text, (LPARAM)entry);
    SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_SETCURSEL, (WPARAM)item, 0);
    _options_exclude_page_update(o);
    _options_enable_apply(o);
}

// Lets the user pick a folder and stores it in entry, or in a new entry when entry is null.
// Cancelling leaves the list and last_folder unchanged.
void _options_exclude_browse_folder(options_dialog *o, config_exclude_folder *entry, const char *initial)
{
    options_exclude_copy *x = o->exclude_folder_copy;
    // The first Add starts with an empty path. After C:\Data is picked, the next Add starts at
    // C:\Data, while editing D:\Logs starts at D:\Logs.
    const char *start = initial ? initial : x->last_folder ? x->last_folder : "";
    utf8_buf chosen;
    utf8_buf_init(&chosen);
    if (os_dialog_browse_folder(&chosen, o->window, ui_text(_EXCLUDE_TEXT_BROWSE_TITLE), start)) {
        // start may point at last_folder, so it must not be used from here on.
        x->last_folder = utf8_realloc_copy(x->last_folder, chosen.buf);
        _options_exclude_set_entry(o, entry, chosen.buf);
    }
    utf8_buf_kill(&chosen);
}

// Runs the filter dialog modally, so d can live on the stack. The dialog's result is not needed:
// its OK handler has already stored the text through _options_exclude_set_entry.
void _options_exclude_add_filter(options_dialog *o, config_exclude_folder *entry, const char *text)
{
    _filter_dialog d = {o, entry, text ? text : "", nullptr};
    os_dialog_box(o->window, 0, _options_filter_dialog_proc, (LPARAM)&d);
    if (d.tooltip) DestroyWindow(d.tooltip);
}

void _options_exclude_edit(options_dialog *o)
{
    config_exclude_folder *entry = _exclude_selected(o);
    if (!entry) return;
    // C:\Data opens the folder browser. C:\Data\*.tmp opens the filter dialog because of the
    // wildcard, and so does temp because it has no backslash.
    const char *text = entry->path;
    // A path without wildcards is a folder the user browsed to; anything else was typed as a filter.
    if (strchr(text, '\\') && !strchr(text, '*') && !strchr(text, '?'))
        _options_exclude_browse_folder(o, entry, text);
    else
        _options_exclude_add_filter(o, entry, text);
}

void _options_exclude_remove(options_dialog *o)
{
    HWND page = _exclude_page(o);
    // The index is needed to delete the list box item, the pointer to remove the entry; both come
    // from the same selection. Without a selection the pointer is null and the function returns
    // before using the index.
    LRESULT item = SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_GETCURSEL, 0, 0);
    config_exclude_folder *entry = _exclude_selected(o);
    if (!entry) return;
    // The item goes first, so that no list box item is left holding a pointer to a removed entry.
    os_listbox_delete_string(page, _EXCLUDE_LIST, (int)item);
    config_exclude_folder_remove(&o->exclude_folder_copy->head, &o->exclude_folder_copy->tail, entry);
    _options_exclude_page_update(o);
    _options_enable_apply(o);
}

// Allows OK only while the field has text, which keeps an empty filter from being confirmed. Runs
// once during setup and again on each change of the field.
void _options_filter_dialog_update_ok(HWND dialog)
{
    utf8_buf text;
    utf8_buf_init(&text);
    os_dialog_item_get_text(dialog, _FILTER_EDIT, &text);
    if (text.len)
        os_dialog_item_enable(dialog, IDOK);
    else
        os_dialog_item_disable(dialog, IDOK);
    utf8_buf_kill(&text);
}

INT_PTR CALLBACK _options_filter_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        // The field fills the width between the margins: 12 + 232 + 12 = 256. The buttons end at
        // the same right margin: 88 + 75 = 163, a gap of 6, then 169 + 75 = 244 = 256 - 12.
        constexpr int client_width = 256, client_height = 98, margin = 12, field_width = 232,
                      button_width = 75;
        auto *d = (_filter_dialog *)lparam;
        // lparam carries the parameters in WM_INITDIALOG alone; later messages fetch them from the
        // window's user data.
        os_window_set_user_data(dialog, d);
        os_window_center(d->o->window, dialog, client_width, client_height);
        os_window_set_text(dialog, ui_text(d->entry ? _FILTER_TEXT_EDIT_TITLE : _FILTER_TEXT_ADD_TITLE));
        os_create_static(dialog, -1, ui_text(_FILTER_TEXT_LABEL), 0, margin, margin, field_width);
        HWND edit = os_create_edit(dialog, _FILTER_EDIT, d->text, WS_GROUP, 1, margin, 30, field_width);
        os_edit_force_ltr(edit);
        os_create_button(dialog, IDOK, WS_GROUP | BS_DEFPUSHBUTTON, ui_text(_FILTER_TEXT_OK), 88, 63,
                         button_width);
        os_create_button(dialog, IDCANCEL, WS_GROUP, ui_text(_FILTER_TEXT_CANCEL), 169, 63, button_width);
        if (tooltips) {
            d->tooltip = os_tooltip_create();
            os_tooltip_add_dialog_item(d->tooltip, dialog, _FILTER_EDIT, ui_text(_FILTER_TIP));
        }
        // Must come after the OK button is created, since it enables or disables that button.
        _options_filter_dialog_update_ok(dialog);
        return 1;
    }
    auto *d = (_filter_dialog *)os_window_get_user_data(dialog);
    // Messages that arrive before WM_INITDIALOG find no user data and are left to the default
    // handling.
    if (!d || message != WM_COMMAND) return 0;
    switch (LOWORD(wparam)) {
    case _FILTER_EDIT:
        if (HIWORD(wparam) == EN_CHANGE) _options_filter_dialog_update_ok(dialog);
        return 1;
    // The text is stored before the dialog ends, while the edit control still exists.
    case IDOK: {
        utf8_buf text;
        utf8_buf_init(&text);
        os_dialog_item_get_text(dialog, _FILTER_EDIT, &text);
        _options_exclude_set_entry(d->o, d->entry, text.buf);
        utf8_buf_kill(&text);
        EndDialog(dialog, 1);
        return 1;
    }
    // Also reached with the Esc key. Nothing has been written to the entry at this point, so there
    // is nothing to undo.
    case IDCANCEL: EndDialog(dialog, 0); return 1;
    }
    return 0;
}

// Creates the controls and fills them from the current settings. The caller must already have
// stored page in o->page_windows, because the closing _options_exclude_page_update looks it up
// there.
void _options_exclude_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    constexpr int list_height = 189;
    auto *x = (options_exclude_copy *)mem_alloc(sizeof(options_exclude_copy));
    // Zeroing makes last_folder null, which _options_exclude_browse_folder tests to see whether a
    // folder was picked before.
    mem_set(x, 0, sizeof(*x));
    o->exclude_folder_copy = x;
    // Edits go to this copy; the configured list stays as it is until _options_exclude_read_back.
    config_exclude_folder_list_copy(&x->head, &x->tail, config_exclude_folder_head);

    int bw = 0;
    for (int text : {_EXCLUDE_TEXT_ADD_FOLDER, _EXCLUDE_TEXT_ADD_FILTER, OPTIONS_TEXT_REMOVE})
        if (_options_button_width(o, ui_text(text)) > bw) bw = _options_button_width(o, ui_text(text));
    // The button column is right-aligned and the list takes the rest, less a gap of 6. With width
    // 400 and bw 90, the buttons start at x0 + 310 and the list is 304 wide.
    int bx = x0 + width - bw;
    os_create_checkbox(page, _EXCLUDE_HIDDEN, 0, exclude_hidden_files_and_folders != 0,
                       ui_text(_EXCLUDE_TEXT_HIDDEN), x0, y0, width);
    os_create_checkbox(page, _EXCLUDE_SYSTEM, 0, exclude_system_files_and_folders != 0,
                       ui_text(_EXCLUDE_TEXT_SYSTEM), x0, y0 + 21, width);
    os_create_checkbox(page, _EXCLUDE_ENABLED, 0, exclude_list_enabled != 0, ui_text(_EXCLUDE_TEXT_ENABLED),
                       x0, y0 + 42, width);
    os_create_static(page, _EXCLUDE_FOLDERS_LABEL, ui_text(_EXCLUDE_TEXT_FOLDERS), 0, x0, y0 + 63, width);
    // LBS_NOTIFY is required for the double-click that opens an entry. LBS_NOINTEGRALHEIGHT keeps
    // the height at exactly 189, so the list ends at y0 + 270, 6 above the next label.
    HWND list = os_create_listbox(page, _EXCLUDE_LIST, LBS_NOTIFY | LBS_SORT | LBS_NOINTEGRALHEIGHT, x0,
                                  y0 + 81, width - bw - 6, list_height);
    os_window_force_ltr(list);
    os_create_button(page, _EXCLUDE_ADD_FOLDER, 0, ui_text(_EXCLUDE_TEXT_ADD_FOLDER), bx, y0 + 81, bw);
    os_create_button(page, _EXCLUDE_ADD_FILTER, 0, ui_text(_EXCLUDE_TEXT_ADD_FILTER), bx, y0 + 110, bw);
    os_create_button(page, _EXCLUDE_EDIT, 0, ui_text(_EXCLUDE_TEXT_EDIT), bx, y0 + 139, bw);
    os_create_button(page, _EXCLUDE_REMOVE, 0, ui_text(OPTIONS_TEXT_REMOVE), bx, y0 + 168, bw);
    os_create_static(page, _EXCLUDE_INCLUDE_ONLY_LABEL, ui_text(_EXCLUDE_TEXT_INCLUDE_ONLY), 0, x0, y0 + 276,
                     width);
    HWND include_only = os_create_edit(
        page, _EXCLUDE_INCLUDE_ONLY, include_only_files ? include_only_files : "", 0, 1, x0, y0 + 294, width);
    os_edit_force_ltr(include_only);
    os_create_static(page, _EXCLUDE_FILES_LABEL, ui_text(_EXCLUDE_TEXT_FILES), 0, x0, y0 + 321, width);
    HWND files =
        os_create_edit(page, _EXCLUDE_FILES, exclude_files ? exclude_files : "", 0, 1, x0, y0 + 339, width);
    os_edit_force_ltr(files);
    for (const _tip &tip : _exclude_tips) _options_add_tooltip(o, page, tip.id, ui_text(tip.text));

    // The items point at entries of the working copy, not of the configured list, because editing
    // and removing act directly on these pointers.
    for (config_exclude_folder *entry = x->head; entry; entry = entry->next)
        os_listbox_add_string_with_data(page, _EXCLUDE_LIST, entry->path, (LPARAM)entry);
    // Selects the first item in sorted order. On an empty list the message just fails, and the
    // update below clears the selection again if the exclude list is off.
    SendDlgItemMessageW(page, _EXCLUDE_LIST, LB_SETCURSEL, 0, 0);
    _options_exclude_page_update(o);
}

// Handles a notification from one of the page's controls. Returns 1 when the id belongs to this
// page, even if the notification code calls for no action, and 0 otherwise.
int _options_exclude_command(options_dialog *o, int id, int code)
{
    switch (id) {
    case _EXCLUDE_HIDDEN:
    case _EXCLUDE_SYSTEM: _options_enable_apply(o); return 1;
    case _EXCLUDE_ENABLED:
        _options_exclude_page_update(o);
        _options_enable_apply(o);
        return 1;
    case _EXCLUDE_INCLUDE_ONLY:
    case _EXCLUDE_FILES:
        // Edit controls also report events such as focus changes; without this test, merely
        // clicking into the field would enable Apply.
        if (code == EN_CHANGE) _options_enable_apply(o);
        return 1;
    case _EXCLUDE_LIST:
        if (code == LBN_DBLCLK) _options_exclude_edit(o);
        return 1;
    case _EXCLUDE_ADD_FOLDER: _options_exclude_browse_folder(o, nullptr, nullptr); return 1;
    case _EXCLUDE_ADD_FILTER: _options_exclude_add_filter(o, nullptr, ""); return 1;
    case _EXCLUDE_EDIT: _options_exclude_edit(o); return 1;
    case _EXCLUDE_REMOVE: _options_exclude_remove(o); return 1;
    }
    return 0;
}

// Writes the page's state into the global settings.
void _options_exclude_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    _options_read_box(page, _EXCLUDE_HIDDEN, &exclude_hidden_files_and_folders);
    _options_read_box(page, _EXCLUDE_SYSTEM, &exclude_system_files_and_folders);
    _options_read_box(page, _EXCLUDE_ENABLED, &exclude_list_enabled);
    // The list is copied, not handed over, because the list box items still point at the working
    // entries and the page can go on being edited.
    config_exclude_folder_list_copy(&config_exclude_folder_head, &config_exclude_folder_tail,
                                    o->exclude_folder_copy->head);
    _read_text(page, _EXCLUDE_INCLUDE_ONLY, &include_only_files);
    _read_text(page, _EXCLUDE_FILES, &exclude_files);
    // Set on every read-back, without comparing old and new values.
    run->database = 1;
}
