// What the bookmark and filter organisers share: their controls and layout, the button rules, the
// placement, the CSV file dialogs and the list-box moves over a doubly linked working list. Also
// the texts both kinds of dialog show.
#pragma once

#include <windows.h>

#include <cstdint>

#include "services/list_file.h"
#include "base/list.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_window.h"

struct utf8_buf;

constexpr int LIST_DIALOG_TEXT_SELECT_FILE_LIST = 1033;
constexpr int LIST_DIALOG_TEXT_EDIT_BUTTON = 1180;
constexpr int LIST_DIALOG_TEXT_LINK_DRIVE = 1022;
constexpr int LIST_DIALOG_TEXT_LINK_SHARE = 1023;
constexpr int LIST_DIALOG_TEXT_LINK_ADMIN_SHARE = 1024;
constexpr int LIST_DIALOG_TEXT_LINK_FTP = 1025;
constexpr int LIST_DIALOG_TEXT_SEARCH_LABEL = 1001;
constexpr int LIST_DIALOG_TEXT_DETAILS = 1026;
constexpr int LIST_DIALOG_TEXT_ASCENDING = 1027;
constexpr int LIST_DIALOG_TEXT_DESCENDING = 1028;
constexpr int LIST_DIALOG_TEXT_THUMBNAILS = 1029;
constexpr int LIST_DIALOG_TEXT_THUMBNAILS_MEDIUM = 1030;
constexpr int LIST_DIALOG_TEXT_THUMBNAILS_LARGE = 1031;
constexpr int LIST_DIALOG_TEXT_THUMBNAILS_EXTRA_LARGE = 1032;
constexpr int LIST_DIALOG_TEXT_BROWSE = 1458;
constexpr int LIST_DIALOG_TEXT_TIP_MATCH_CASE = 1468;
constexpr int LIST_DIALOG_TEXT_IMPORT_BUTTON = 883;
constexpr int LIST_DIALOG_TEXT_MATCH_CASE = 575;
constexpr int LIST_DIALOG_TEXT_REGEX = 576;
constexpr int LIST_DIALOG_TEXT_NAME_LABEL = 215;
constexpr int LIST_DIALOG_TEXT_MACRO_LABEL = 216;
constexpr int LIST_DIALOG_TEXT_SHORTCUT_LABEL = 217;
constexpr int LIST_DIALOG_TEXT_NEW_BUTTON = 218;
constexpr int LIST_DIALOG_TEXT_MOVE_UP = 219;
constexpr int LIST_DIALOG_TEXT_MOVE_DOWN = 220;
constexpr int LIST_DIALOG_TEXT_EXPORT_BUTTON = 221;

// The controls of one organiser: the list box, the seven buttons New, Edit, Delete, Move Up, Move
// Down, Import and Export with consecutive ids from `first_button`, an optional Reset button, OK,
// Cancel and the size grip.
struct list_organizer_ids {
    int list;
    int first_button;
    int reset;  // 0: none
    int grip;
    int min_high;  // the layout's smallest list-and-buttons height, 96-DPI units
};

// Creates the controls (the layout places them) and replaces the list box's procedure.
void list_organizer_create(HWND dialog, const list_organizer_ids *ids, WNDPROC list_proc,
                           WNDPROC *old_list_proc);
// Places the controls in the client area, never smaller than the minimum layout.
void list_organizer_layout(HWND dialog, const list_organizer_ids *ids);
// Edit, Delete, Move Up and Move Down after a change of the selection or the list.
void list_organizer_update_buttons(HWND dialog, const list_organizer_ids *ids, int can_delete_selected);
// The item data of the selected entry (null without a selection), its index in *index.
void *list_organizer_selected(HWND dialog, int list_id, int *index);

// "<text> (*.ext)", "*.ext", "All Files (*.*)", "*.*", each with its NUL, and a final NUL.
void list_organizer_file_filter(utf8_buf *out, int text_id, const char *extension);
// The Open (save 0) or Save dialog for a CSV list file, starting at the remembered path or the
// default name; a choice is remembered (a heap string) and written to out.
int list_organizer_choose_file(HWND dialog, int save, int title_id, const char *default_name,
                               char **remembered, utf8_buf *out);

// A control's tooltip text.
struct list_dialog_tip {
    int id;
    int text;
};
// With the tooltips setting on: a tooltip window of the dialog's own with each control's tip.
void list_dialog_make_tips(HWND *tooltip, HWND dialog, const list_dialog_tip *tips, int count);
// The box of a list whose data file "<base_name>.csv" could not be written; message_id takes its path.
void list_dialog_save_failed(HWND owner, int message_id, const char *base_name);

// The record of one of these dialogs, from its user data; at WM_INITDIALOG the record arrives as
// lparam, learns its window, becomes the user data and init builds the dialog.
template <typename T> T *list_dialog_record(HWND dialog, UINT message, LPARAM lparam, void (*init)(T *))
{
    if (message != WM_INITDIALOG) return (T *)os_window_get_user_data(dialog);
    auto *record = (T *)lparam;
    record->dialog = dialog;
    os_window_set_user_data(dialog, record);
    init(record);
    return record;
}

// Fills the list box from the list with redrawing off, then selects entry `select` (-1: the last).
template <typename T, typename Name>
void list_organizer_fill(HWND dialog, int list_id, T *first, Name name, int select)
{
    os_dialog_item_set_redraw(dialog, list_id, 0);
    os_listbox_clear(dialog, list_id);
    int count = 0;
    for (T *item = first; item; item = item->next, count++)
        os_listbox_add_string_with_data(dialog, list_id, name(item), (LPARAM)item);
    if (select < 0) select = count - 1;
    if (select >= 0 && select < count) SendDlgItemMessageW(dialog, list_id, LB_SETCURSEL, select, 0);
    os_dialog_item_set_redraw(dialog, list_id, 1);
}

// Move Up (up 1) and Move Down: swaps the selected record with its neighbour in the list and
// moves its entry along; nothing without a selection or at the list's end.
template <typename T, typename Name>
void list_organizer_move(HWND dialog, int list_id, T **head, T **tail, int up, Name name)
{
    int index = -1;
    T *item = (T *)list_organizer_selected(dialog, list_id, &index);
    if (!item || (up ? !item->prev : !item->next)) return;
    list_swap_with_next(head, tail, up ? item->prev : item);
    SendDlgItemMessageW(dialog, list_id, LB_DELETESTRING, index, 0);
    index += up ? -1 : 1;
    os_listbox_insert_string(dialog, list_id, index, name(item), (LPARAM)item);
    SendDlgItemMessageW(dialog, list_id, LB_SETCURSEL, index, 0);
}
