/*
 * Supplies the controls, the layout and the small helper dialogs that a list-editing dialog uses
 * on its own window. Controls are created without a size, so creation has to come first and the
 * layout after it; the layout can run again for a new client size. The state lives in the
 * controls: the list box holds the selection and each entry's record as item data, and the button
 * states are worked out from it on request. The file chooser and the filter builder work together
 * on one UTF-8 buffer with embedded NULs.
 */
#include "dialogs/list_organizer.h"

#include "services/config_keys.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"

#include <commdlg.h>

namespace {

constexpr int _LIST_ORGANIZER_BUTTONS = 7;
constexpr int _LIST_ORGANIZER_MARGIN = 12;
constexpr int _LIST_ORGANIZER_BUTTON_STEP = 29;
constexpr int _LIST_ORGANIZER_BUTTON_HIGH = 23;
constexpr int _LIST_ORGANIZER_RESET_Y = 215;
constexpr int _LIST_ORGANIZER_MIN_BUTTON_TEXT = 51;
constexpr int _LIST_ORGANIZER_BUTTON_PADDING = 24;
constexpr int _LIST_ORGANIZER_OK_TEXT = 4;
constexpr int _LIST_ORGANIZER_CANCEL_TEXT = 1188;
constexpr int _LIST_ORGANIZER_DELETE_TEXT = 624;
constexpr int _LIST_ORGANIZER_RESET_TEXT = 145;
constexpr int _LIST_ORGANIZER_ALL_FILES_TEXT = 113;
constexpr int _LIST_ORGANIZER_CSV_FILES_TEXT = 532;

// A button's position in this table is its offset from first_button. list_organizer_update_buttons
// counts on offsets 1 to 4 being Edit, Delete, Move Up and Move Down, so a new order here has to
// be matched there.
constexpr int _list_organizer_button_texts[_LIST_ORGANIZER_BUTTONS] = {
    LIST_DIALOG_TEXT_NEW_BUTTON,    LIST_DIALOG_TEXT_EDIT_BUTTON, _LIST_ORGANIZER_DELETE_TEXT,
    LIST_DIALOG_TEXT_MOVE_UP,       LIST_DIALOG_TEXT_MOVE_DOWN,   LIST_DIALOG_TEXT_IMPORT_BUTTON,
    LIST_DIALOG_TEXT_EXPORT_BUTTON,
};

}  // namespace

void list_organizer_create(HWND dialog, const list_organizer_ids *ids, WNDPROC list_proc,
                           WNDPROC *old_list_proc)
{
    HWND list = os_create_listbox(
        dialog, ids->list,
        WS_GROUP | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 0, 0, 0, 0);
    *old_list_proc = os_window_set_proc(list, list_proc);
    for (int i = 0; i < _LIST_ORGANIZER_BUTTONS; i++)
        os_create_button(dialog, ids->first_button + i, WS_GROUP | WS_TABSTOP,
                         ui_text(_list_organizer_button_texts[i]), 0, 0, 0);
    if (ids->reset)
        os_create_button(dialog, ids->reset, WS_GROUP | WS_TABSTOP, ui_text(_LIST_ORGANIZER_RESET_TEXT), 0, 0,
                         0);
    os_create_button(dialog, IDOK, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, ui_text(_LIST_ORGANIZER_OK_TEXT),
                     0, 0, 0);
    os_create_button(dialog, IDCANCEL, WS_GROUP | WS_TABSTOP, ui_text(_LIST_ORGANIZER_CANCEL_TEXT), 0, 0, 0);
    HWND grip = os_create_window(0, "ScrollBar", "", WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP, 0, 0, 0, 0, dialog,
                                 (HMENU)(INT_PTR)ids->grip, os_instance, nullptr);
    (void)grip;
}

void list_organizer_layout(HWND dialog, const list_organizer_ids *ids)
{
    RECT client;
    GetClientRect(dialog, &client);
    // The grip is placed in device pixels, the unit of both the client area and the system metric;
    // the other controls are placed in 96-DPI units, hence the unscaling further down.
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    MoveWindow(GetDlgItem(dialog, ids->grip), client.right - grip, client.bottom - grip, grip, grip, TRUE);

    // b grows to the widest button text, so that all buttons share one width; the minimum of 51
    // gives bw = 75.
    int b = _LIST_ORGANIZER_MIN_BUTTON_TEXT;
    for (int text : _list_organizer_button_texts) os_text_width_max_96(dialog, ui_text(text), &b);
    if (ids->reset) os_text_width_max_96(dialog, ui_text(_LIST_ORGANIZER_RESET_TEXT), &b);
    os_text_width_max_96(dialog, ui_text(_LIST_ORGANIZER_OK_TEXT), &b);
    os_text_width_max_96(dialog, ui_text(_LIST_ORGANIZER_CANCEL_TEXT), &b);
    int bw = b + _LIST_ORGANIZER_BUTTON_PADDING;

    int wide = os_unscale_x(client.right) - 2 * _LIST_ORGANIZER_MARGIN;
    int high = os_unscale_y(client.bottom) - 2 * _LIST_ORGANIZER_MARGIN;
    // Below this width the columns would overlap. With b = 51 the least value is 156: the list
    // spans 12 to 87, the button column starts at 93, and OK fills 12 to 87 beside Cancel. A
    // narrower client area cuts controls off and does not squeeze them.
    if (wide < 2 * b + 54) wide = 2 * b + 54;
    if (high < ids->min_high) high = ids->min_high;

    os_dialog_item_move_96(dialog, ids->list, _LIST_ORGANIZER_MARGIN, _LIST_ORGANIZER_MARGIN, wide - b - 30,
                           high - 35);
    int x = wide - bw + _LIST_ORGANIZER_MARGIN;
    for (int i = 0; i < _LIST_ORGANIZER_BUTTONS; i++)
        os_dialog_item_move_96(dialog, ids->first_button + i, x,
                               _LIST_ORGANIZER_MARGIN + _LIST_ORGANIZER_BUTTON_STEP * i, bw,
                               _LIST_ORGANIZER_BUTTON_HIGH);
    // Reset takes the slot after the seventh button: 12 + 29 * 7 = 215.
    if (ids->reset)
        os_dialog_item_move_96(dialog, ids->reset, x, _LIST_ORGANIZER_RESET_Y, bw,
                               _LIST_ORGANIZER_BUTTON_HIGH);
    // The list ends at high - 23, so this row starts 12 units below it, and its height of 23
    // leaves the 12-unit margin at the bottom.
    os_dialog_item_move_96(dialog, IDCANCEL, x, high - 11, bw, _LIST_ORGANIZER_BUTTON_HIGH);
    os_dialog_item_move_96(dialog, IDOK, wide - 2 * bw + 6, high - 11, bw, _LIST_ORGANIZER_BUTTON_HIGH);
    InvalidateRect(dialog, nullptr, TRUE);
}

void list_organizer_update_buttons(HWND dialog, const list_organizer_ids *ids, int can_delete_selected)
{
    int index = (int)SendDlgItemMessageW(dialog, ids->list, LB_GETCURSEL, 0, 0);
    int count = (int)SendDlgItemMessageW(dialog, ids->list, LB_GETCOUNT, 0, 0);
    int selected = index >= 0 && index < count;
    // In id order from first_button + 1. Without a selection LB_GETCURSEL gives -1 and all four
    // are off; with entry 0 of 3 selected, Move Up is off and Move Down is on.
    const int states[] = {selected, selected && can_delete_selected, selected && index > 0,
                          selected && index + 1 < count};
    for (int i = 0; i < 4; i++) {
        int id = ids->first_button + 1 + i;
        if (states[i])
            os_dialog_item_enable(dialog, id);
        else
            os_dialog_item_disable(dialog, id);
    }
}

void *list_organizer_selected(HWND dialog, int list_id, int *index)
{
    *index = (int)SendDlgItemMessageW(dialog, list_id, LB_GETCURSEL, 0, 0);
    // LB_ERR is -1, so *index stays negative for the caller when nothing is selected.
    if (*index < 0) return nullptr;
    LRESULT data = SendDlgItemMessageW(dialog, list_id, LB_GETITEMDATA, *index, 0);
    return data == LB_ERR ? nullptr : (void *)data;
}

void list_organizer_file_filter(utf8_buf *out, int text_id, const char *extension)
{
    utf8_buf_copy_utf8(out, ui_text(text_id));
    utf8_buf_cat_utf8(out, " (*.");
    utf8_buf_cat_utf8(out, extension);
    utf8_buf_cat_utf8(out, ")");
    utf8_buf_cat_char(out, 0);
    utf8_buf_cat_utf8(out, "*.");
    utf8_buf_cat_utf8(out, extension);
    utf8_buf_cat_char(out, 0);
    utf8_buf_cat_utf8(out, ui_text(_LIST_ORGANIZER_ALL_FILES_TEXT));
    // The count is needed because a plain string append would stop at the first NUL: 6 characters,
    // a NUL, 3 characters and two NULs make 12 bytes.
    utf8_buf_cat_counted(out, " (*.*)\0*.*\0\0", 12);
}

int list_organizer_choose_file(HWND dialog, int save, int title_id, const char *default_name,
                               char **remembered, utf8_buf *out)
{
    utf8_buf filter;
    utf8_buf_init(&filter);
    list_organizer_file_filter(&filter, _LIST_ORGANIZER_CSV_FILES_TEXT, "csv");
    // initial may point into the remembered string, so that string must stay untouched until the
    // dialog has returned.
    const char *initial = *remembered ? *remembered : default_name;
    int chosen =
        save ? os_dialog_save_file(out, dialog, ui_text(title_id), initial, filter.buf, filter.len, 1, "csv",
                                   nullptr)
             : os_dialog_open_file(out, dialog, ui_text(title_id), initial, filter.buf, filter.len, 1, "csv",
                                   OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR);
    // A cancelled dialog keeps the earlier path. *remembered has to be null or a heap string,
    // since it is reallocated here.
    if (chosen) *remembered = utf8_realloc_copy(*remembered, out->buf);
    utf8_buf_kill(&filter);
    return chosen;
}

void list_dialog_make_tips(HWND *tooltip, HWND dialog, const list_dialog_tip *tips, int count)
{
    // With the setting off *tooltip is not written, so the caller must have given it a value
    // beforehand.
    if (!tooltips) return;
    *tooltip = os_tooltip_create();
    for (int i = 0; i < count; i++)
        os_tooltip_add_dialog_item(*tooltip, dialog, tips[i].id, ui_text(tips[i].text));
}

void list_dialog_save_failed(HWND owner, int message_id, const char *base_name)
{
    utf8_buf path;
    utf8_buf_init(&path);
    utf8_buf_data_file_path(&path, base_name, ".csv");
    os_message_box(owner, MB_ICONERROR | MB_OK, ui_text(0), ui_text(message_id), path.buf);
    utf8_buf_kill(&path);
}
