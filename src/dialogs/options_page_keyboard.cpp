// Options page 8 "Keyboard": the three global hotkeys and the shortcuts bound to the search window's
// commands, the Add/Edit Keyboard Shortcut dialog, and the key handler of the Options pages' lists
// and capture fields.
#include <cstring>
#include <initializer_list>

#include "services/command_table.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/keys.h"
#include "base/compare.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_page_texts.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_settings.h"
#include "os/os_window.h"
#include "window/ui_hooks.h"

// Edits working copies of the hotkeys and key bindings that live in the options dialog: the build
// copies them from the settings, the page and the Add/Edit dialog change them, and the read-back
// copies them back and registers the hotkeys. Keys for the capture fields and lists arrive through
// _options_handle_page_key, while the fields' window procedures swallow the ordinary key and mouse
// messages. Hotkeys are suspended while a hotkey field has the focus or the Add/Edit dialog is
// open. This pointer names that dialog while it is open, so the key handler can find its state.
options_shortcut_dialog *_options_shortcut_dialog_current = nullptr;

namespace {

constexpr int _KEY_COMMANDS = 1157;
constexpr int _KEY_GROUP = 1158;
constexpr int _KEY_SHORTCUTS = 1159;
constexpr int _KEY_ADD = 1160;
constexpr int _KEY_EDIT = 1161;
constexpr int _KEY_REMOVE = 1162;
constexpr int _KEY_RESTORE = 1163;
constexpr int _KEY_NEW_WINDOW = 1164;
constexpr int _KEY_SHOW_WINDOW = 1165;
constexpr int _KEY_TOGGLE_WINDOW = 1166;
constexpr int _KEY_FILTER = 1167;
constexpr int _KEY_SCOPE = 1168;
constexpr int _KEY_CONFLICTS = 1169;
constexpr int _KEY_SHORTCUT = 1170;
constexpr int _KEY_RESTORE_TEXT = 846;
constexpr int _KEY_HOTKEY_COUNT = 3;
// This array, the settings below and the first three labels and tooltips share one index, which is
// also the index into o->hotkey_values. The fourth label and tooltip belong to the filter field.
constexpr int _key_hotkey_fields[_KEY_HOTKEY_COUNT] = {_KEY_NEW_WINDOW, _KEY_SHOW_WINDOW, _KEY_TOGGLE_WINDOW};
// Each setting packs a hotkey into one number: modifiers in bits 8 to 15 and the virtual key in
// bits 0 to 7. A value of 0 means no hotkey.
constexpr int32_t *const _key_hotkey_settings[_KEY_HOTKEY_COUNT] = {&new_window_key, &show_window_key,
                                                                    &toggle_window_key};
constexpr int _key_labels[] = {OPTIONS_TEXT_KEY_NEW_WINDOW, OPTIONS_TEXT_KEY_SHOW_WINDOW,
                               OPTIONS_TEXT_KEY_TOGGLE_WINDOW, OPTIONS_TEXT_KEY_FILTER};
constexpr int _key_tooltips[] = {OPTIONS_TEXT_KEY_TIP_NEW_WINDOW, OPTIONS_TEXT_KEY_TIP_SHOW_WINDOW,
                                 OPTIONS_TEXT_KEY_TIP_TOGGLE_WINDOW, OPTIONS_TEXT_KEY_TIP_FILTER};
// The position in this list is the scope number kept in a binding's upper bits and also the item
// in the scope list, so the order cannot be changed freely.
constexpr int _key_scope_names[] = {463, 465, 464};  // Global, Search Edit, Result List
constexpr int _KEY_SCOPE_COUNT = 3;

// Menu categories whose commands sit under another menu, and that menu's text.
struct _options_category_parent {
    int category;
    int parent;
};
// A category missing here is a top-level menu and gets the shorter label. Category 142, for
// example, is shown beneath the text of menu 469.
constexpr _options_category_parent _key_category_parents[] = {
    {142, 469}, {538, 469}, {941, 469}, {1014, 469}, {1131, 469}, {556, 552}, {1581, 122},
};

// Virtual keys.
constexpr int _VK_BACK = 8, _VK_TAB = 9, _VK_RETURN = 13, _VK_SHIFT = 16, _VK_MENU = 18, _VK_ESCAPE = 27;
constexpr int _VK_DELETE = 46, _VK_LWIN = 91, _VK_RWIN = 92, _VK_LSHIFT = 160, _VK_RMENU = 165;
constexpr int _VK_PROCESSKEY = 229;
// A binding's modifier byte holds two things: the modifier keys in the low four bits and the scope
// above them. 0x12 is scope 1 with modifiers 2.
constexpr uint8_t _KEY_MODIFIER_MASK = 0x0F;
constexpr uint8_t _KEY_SCOPE_SHIFT = 4;

HWND _options_keyboard_page(options_dialog *o)
{
    return o->page_windows[OPTIONS_PAGE_KEYBOARD];
}

// Returns the selected position, or -1 with data left untouched when nothing is selected, so
// callers test the result before they use data.
int _options_selected_data(HWND page, int id, LPARAM *data)
{
    LRESULT item = SendDlgItemMessageW(page, id, LB_GETCURSEL, 0, 0);
    if (item == LB_ERR) return -1;
    *data = (LPARAM)SendDlgItemMessageW(page, id, LB_GETITEMDATA, (WPARAM)item, 0);
    return (int)item;
}

int _options_hotkey_field_index(int id)
{
    for (int i = 0; i < _KEY_HOTKEY_COUNT; i++)
        if (_key_hotkey_fields[i] == id) return i;
    return -1;
}

// Edit and Remove need a selected shortcut, and a shortcut counts only under a selected command.
// The value read into data is not used here, just whether there is a selection.
void _options_keyboard_update_enables(options_dialog *o)
{
    HWND page = _options_keyboard_page(o);
    LPARAM data = 0;
    BOOL command = _options_selected_data(page, _KEY_COMMANDS, &data) >= 0;
    BOOL shortcut = command && _options_selected_data(page, _KEY_SHORTCUTS, &data) >= 0;
    EnableWindow(GetDlgItem(page, _KEY_SHORTCUTS), command);
    EnableWindow(GetDlgItem(page, _KEY_ADD), command);
    EnableWindow(GetDlgItem(page, _KEY_EDIT), shortcut);
    EnableWindow(GetDlgItem(page, _KEY_REMOVE), shortcut);
}

// Hotkeys registered with the system are taken before a window sees the key, so they are switched
// off while a field waits for one. The flag keeps the two calls paired: moving between hotkey
// fields or repeating the call changes nothing.
void _options_keyboard_suspend_for_focus(options_dialog *o, HWND focus)
{
    HWND page = _options_keyboard_page(o);
    // The focus has to be a direct child of this page as well as carry one of the three ids. A
    // null focus, as when another program takes over, counts as outside.
    int inside = page && focus && GetParent(focus) == page &&
                 _options_hotkey_field_index(os_window_get_id(focus)) >= 0;
    if (inside && !o->hotkeys_suspended) {
        ui_hooks.suspend_hotkeys();
        o->hotkeys_suspended = 1;
    } else if (!inside && o->hotkeys_suspended) {
        ui_hooks.resume_hotkeys();
        o->hotkeys_suspended = 0;
    }
}

// The capture fields take keys only through the key handler, and the mouse only to get the focus.
LRESULT _options_capture_field_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam, WNDPROC old,
                                       int *handled)
{
    *handled = 1;
    // A left or right press gives the field the focus and nothing more; the other listed messages
    // are dropped. The edit control therefore cannot type, delete or select by itself, and its
    // text comes from os_hotkey_edit_set. Painting, focus and text-setting messages go on to the
    // control's original procedure.
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: SetFocus(window); return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK:
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_DEADCHAR:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_SYSDEADCHAR: return 0;
    }
    *handled = 0;
    return old ? CallWindowProcW(old, window, message, wparam, lparam) : 0;
}

// The key an input method stands for: asked once, since asking again after the message was
// translated answers VK_PROCESSKEY for ever. 0 when it cannot be resolved.
int _options_resolve_key(HWND field, int key)
{
    if (key != _VK_PROCESSKEY) return key;
    // The input method function is held in a pointer that may be null; the key then counts as
    // unresolved and 0 is returned.
    int real = os_ImmGetVirtualKey ? (int)os_ImmGetVirtualKey(field) : 0;
    return real == _VK_PROCESSKEY ? 0 : real;
}

// Returns 1 when the key was dealt with and 0 when it is left for the dialog's normal handling. A
// captured key goes into the working copy, is removed from the other hotkey fields and is shown in
// the field.
int _options_capture_hotkey(options_dialog *o, const MSG *msg)
{
    int field = _options_hotkey_field_index(os_window_get_id(msg->hwnd));
    int m = os_get_shortcut_modifiers();
    int k = (int)msg->wParam;
    // Backspace or Delete without modifiers clears the hotkey: the key becomes 0, skips the global
    // hotkey test below and is stored as {0, 0}. With a modifier held, both go through the usual
    // test as candidates.
    if ((k == _VK_BACK || k == _VK_DELETE) && !m) {
        k = 0;
    } else if (k == _VK_TAB || (k >= _VK_SHIFT && k <= _VK_MENU) || k == _VK_LWIN || k == _VK_RWIN) {
        // Tab keeps moving the focus whatever modifiers are held, and a modifier key pressed alone
        // is not a hotkey yet.
        return 0;
    } else if ((k == _VK_RETURN || k == _VK_ESCAPE) && !m) {
        // Plain Enter and Escape stay with the dialog's buttons; with a modifier they can be
        // captured.
        return 0;
    } else if (k == _VK_PROCESSKEY) {
        k = _options_resolve_key(msg->hwnd, k);
        if (!k) return 0;
    }
    // A stray letter typed into the field would take that letter from every program: such a key
    // is swallowed and the field keeps what it had.
    if (k && !key_is_global_hotkey((uint8_t)m, (uint8_t)k)) return 1;
    // The index is valid here because the rows of _options_page_keys that lead to this function
    // carry the same three ids as _key_hotkey_fields.
    o->hotkey_values[field] = {(uint8_t)m, (uint8_t)k};
    _options_keyboard_clear_duplicate_hotkeys(o, m, k, _key_hotkey_fields[field]);
    os_hotkey_edit_set(msg->hwnd, m, k);
    os_edit_caret_to_end(msg->hwnd);
    _options_enable_apply(o);
    return 1;
}

// Less strict than the hotkey field: Tab, Enter, Escape, Backspace and Delete are captured too,
// since a shortcut bound to a command may use them. Only modifier keys by themselves and
// unresolved input method keys are passed on.
int _options_capture_shortcut(options_dialog *, const MSG *msg)
{
    options_shortcut_dialog *d = _options_shortcut_dialog_current;
    // The table row for this field names no page, so this is where the field is checked to belong
    // to the open dialog.
    if (!d || GetParent(msg->hwnd) != d->window) return 0;
    int m = os_get_shortcut_modifiers();
    int k = (int)msg->wParam;
    if ((k >= _VK_SHIFT && k <= _VK_MENU) || k == _VK_LWIN || k == _VK_RWIN ||
        (k >= _VK_LSHIFT && k <= _VK_RMENU))
        return 0;
    k = _options_resolve_key(msg->hwnd, k);
    if (!k) return 0;
    // Replaces the modifier bits and keeps the scope bits. A binding of 0x21 with new modifiers 4
    // becomes 0x24.
    d->binding = (uint8_t)((d->binding & ~_KEY_MODIFIER_MASK) | (m & _KEY_MODIFIER_MASK));
    d->key = (uint8_t)k;
    os_hotkey_edit_set(msg->hwnd, m, k);
    // A new key changes both whether OK is allowed and which commands are listed as using it.
    _options_shortcut_dialog_update(d);
    os_edit_caret_to_end(msg->hwnd);
    return 1;
}

// Fixes the edit argument to 1 so that the function fits the on_f2 pointer of the key table.
void _options_keyboard_edit_selected(options_dialog *o)
{
    _options_keyboard_edit_shortcut(o, 1);
}

// The keys of the Options pages' controls, by control id. A row names the page whose control it is
// (-1: the shortcut dialog's field), what Delete and F2 do there, or that the control captures keys.
enum class _options_capture { none, hotkey, shortcut };
struct _options_page_key_row {
    int id;
    int page;
    // Null here or in on_f2 means the control has no such action, and the key is passed on.
    void (*on_delete)(options_dialog *o);
    void (*on_f2)(options_dialog *o);
    _options_capture capture;
};

// Every list or capture field that reacts to keys needs a row. The numeric ids have to stay equal
// to those the other pages give their lists, or Delete and F2 stop working there.
const _options_page_key_row _options_page_keys[] = {
    {_KEY_SHORTCUTS, OPTIONS_PAGE_KEYBOARD, _options_keyboard_remove_shortcut,
     _options_keyboard_edit_selected, _options_capture::none},
    {_KEY_NEW_WINDOW, OPTIONS_PAGE_KEYBOARD, nullptr, nullptr, _options_capture::hotkey},
    {_KEY_SHOW_WINDOW, OPTIONS_PAGE_KEYBOARD, nullptr, nullptr, _options_capture::hotkey},
    {_KEY_TOGGLE_WINDOW, OPTIONS_PAGE_KEYBOARD, nullptr, nullptr, _options_capture::hotkey},
    {_KEY_SHORTCUT, -1, nullptr, nullptr, _options_capture::shortcut},
    // The lists of the volume, folder, file-list and exclude pages: Delete removes the selected
    // entry, F2 edits it as a double click does (a volume has nothing to edit).
    {1234, OPTIONS_PAGE_NTFS, _options_ntfs_remove_volume, nullptr, _options_capture::none},
    {1254, OPTIONS_PAGE_REFS, _options_refs_remove_volume, nullptr, _options_capture::none},
    {1213, OPTIONS_PAGE_FOLDERS, _options_folders_remove, _options_folders_edit_selected,
     _options_capture::none},
    {1207, OPTIONS_PAGE_FILE_LISTS, _options_filelists_remove, _options_filelists_edit_selected,
     _options_capture::none},
    {1042, OPTIONS_PAGE_EXCLUDE, _options_exclude_remove, _options_exclude_edit, _options_capture::none},
};

}  // namespace

// Finds the row for the window that received the key and either captures the key or runs the row's
// action. A return of 1 means the key is used up; 0 leaves it to normal dialog handling.
int _options_handle_page_key(options_dialog *o, const MSG *msg)
{
    if (!msg->hwnd) return 0;
    int id = os_window_get_id(msg->hwnd);
    HWND parent = GetParent(msg->hwnd);
    for (const _options_page_key_row &row : _options_page_keys) {
        if (row.id != id) continue;
        // A matching id is not enough: the control must also sit on the page the row names. A row
        // with page -1 skips this test.
        if (row.page >= 0 && parent != o->page_windows[row.page]) continue;
        // Capture rows leave here, before the modifier test below, because combinations with
        // modifiers are just what they are meant to receive.
        switch (row.capture) {
        case _options_capture::hotkey: return _options_capture_hotkey(o, msg);
        case _options_capture::shortcut: return _options_capture_shortcut(o, msg);
        case _options_capture::none: break;
        }
        // Delete and F2 act only when pressed alone; Shift+Delete, for instance, is passed on.
        if (os_get_shortcut_modifiers()) return 0;
        if (msg->wParam == VK_DELETE && row.on_delete) {
            row.on_delete(o);
            return 1;
        }
        if (msg->wParam == VK_F2 && row.on_f2) {
            row.on_f2(o);
            return 1;
        }
        return 0;
    }
    return 0;
}

// Works from the current focus and not from a focus message, so it can be called whenever the flag
// may be out of step, as at the end of the build.
void _options_keyboard_update_hotkey_suspend(options_dialog *o)
{
    _options_keyboard_suspend_for_focus(o, GetFocus());
}

// The options dialog is found through the user data of the field's parent. The focus messages are
// looked at first and then still reach the edit control, which needs them for its caret.
LRESULT CALLBACK _options_hotkey_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *o = (options_dialog *)os_window_get_user_data(GetParent(window));
    WNDPROC old = o ? o->saved_control_proc : nullptr;
    if (o && message == WM_SETFOCUS) _options_keyboard_suspend_for_focus(o, window);
    // For WM_KILLFOCUS, wparam is the window that gets the focus next. Passing it on keeps the
    // hotkeys suspended when the focus moves from one hotkey field to another, with no resume in
    // between.
    if (o && message == WM_KILLFOCUS) _options_keyboard_suspend_for_focus(o, (HWND)wparam);
    int handled = 0;
    return _options_capture_field_message(window, message, wparam, lparam, old, &handled);
}

LRESULT CALLBACK _options_shortcut_key_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *d = (options_shortcut_dialog *)os_window_get_user_data(GetParent(window));
    int handled = 0;
    return _options_capture_field_message(window, message, wparam, lparam, d ? d->saved_proc : nullptr,
                                          &handled);
}

// Writes a command's full label into out: parent menu if there is one, category, then name. The
// command list, the group caption and the conflict list use it, and the filter matches against
// this text.
void _options_keyboard_command_label(utf8_buf *out, int row)
{
    const command_table_row &r = command_table[row];
    utf8_buf name;
    utf8_buf_init(&name);
    const char *full = ui_text(r.name);
    // A menu text may carry its shortcut after a tab, and that part is cut off: "Copy\tCtrl+C"
    // gives the 4 bytes "Copy".
    const char *tab = strchr(full, '\t');
    utf8_buf_copy_counted(&name, full, tab ? (int32_t)(tab - full) : (int32_t)strlen(full));
    int parent = 0;
    for (const _options_category_parent &p : _key_category_parents)
        if (p.category == r.category) parent = p.parent;
    if (parent)
        utf8_buf_printf(out, ui_text(OPTIONS_TEXT_COMMAND_LABEL_NESTED), ui_text(parent), ui_text(r.category),
                        name.buf);
    else
        utf8_buf_printf(out, ui_text(OPTIONS_TEXT_COMMAND_LABEL), ui_text(r.category), name.buf);
    // Menu texts mark their access keys with ampersands, which would otherwise show in the lists
    // and get in the way of the filter.
    utf8_buf_remove_ampersands(out);
    utf8_buf_kill(&name);
}

void _options_keyboard_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    // The page edits this copy, so leaving without applying keeps the real bindings as they were.
    config_key_binding_list_copy(&o->key_binding_first, &o->key_binding_last, config_key_binding_head);
    for (int i = 0; i < _KEY_HOTKEY_COUNT; i++) {
        int32_t value = *_key_hotkey_settings[i];
        // Unpacks the setting: 0x0241 gives modifiers 2 and key 0x41. The read-back packs it the
        // same way.
        o->hotkey_values[i] = {(uint8_t)((value >> 8) & 0xFF), (uint8_t)(value & 0xFF)};
    }

    constexpr int gap = 6, inset = 12;
    int lw = 0;
    for (int text : _key_labels) os_text_width_max_96(o->window, ui_text(text), &lw);
    lw += gap;
    // The three buttons share the width of the widest, starting from Add.
    int bw = _options_button_width(o, ui_text(OPTIONS_TEXT_ADD));
    for (int text : {OPTIONS_TEXT_EDIT, OPTIONS_TEXT_KEY_REMOVE}) {
        int w = _options_button_width(o, ui_text(text));
        if (w > bw) bw = w;
    }
    constexpr int row_step = 27;
    // Four rows: three hotkey fields, then the filter. The filter remains an ordinary edit
    // control, so typing works in it.
    for (int i = 0; i < 4; i++) {
        int y = y0 + i * row_step;
        os_create_static(page, -1, ui_text(_key_labels[i]), 0, x0, y + 3, lw);
        int id = i < _KEY_HOTKEY_COUNT ? _key_hotkey_fields[i] : _KEY_FILTER;
        HWND edit = os_create_edit(page, id, "", ES_AUTOHSCROLL, 1, x0 + lw, y + 1, width - lw);
        _options_add_tooltip(o, page, id, ui_text(_key_tooltips[i]));
        if (i < _KEY_HOTKEY_COUNT) {
            os_hotkey_edit_set(edit, o->hotkey_values[i].modifiers, o->hotkey_values[i].key);
            // One variable is enough for the three fields, as they are edit controls of the same
            // kind with the same original procedure.
            o->saved_control_proc = os_window_set_proc(edit, _options_hotkey_edit_proc);
        }
    }
    constexpr int list_height = 100, group_height = 111, shortcut_height = 81;
    os_create_listbox(page, _KEY_COMMANDS, WS_GROUP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0, y0 + 108, width,
                      list_height);
    // The caption starts empty and is set by _options_keyboard_fill_shortcuts once a command is
    // selected.
    os_create_group_box(page, _KEY_GROUP, "", x0, y0 + 214, width, group_height);
    // The list ends at x0 + width - bw - 18, which leaves 6 before the buttons at x0 + width - bw
    // - 12.
    os_create_listbox(page, _KEY_SHORTCUTS, WS_GROUP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0 + inset,
                      y0 + 232, width - bw - 30, shortcut_height);
    int bx = x0 + width - bw - inset;
    os_create_button(page, _KEY_ADD, 0, ui_text(OPTIONS_TEXT_ADD), bx, y0 + 232, bw);
    os_create_button(page, _KEY_EDIT, 0, ui_text(OPTIONS_TEXT_EDIT), bx, y0 + 261, bw);
    os_create_button(page, _KEY_REMOVE, 0, ui_text(OPTIONS_TEXT_KEY_REMOVE), bx, y0 + 290, bw);
    const options_tooltip_row tips[] = {{_KEY_COMMANDS, OPTIONS_TEXT_KEY_TIP_COMMANDS},
                                        {_KEY_SHORTCUTS, OPTIONS_TEXT_KEY_TIP_SHORTCUTS},
                                        {_KEY_ADD, OPTIONS_TEXT_KEY_TIP_ADD},
                                        {_KEY_EDIT, OPTIONS_TEXT_KEY_TIP_EDIT},
                                        {_KEY_REMOVE, OPTIONS_TEXT_KEY_TIP_REMOVE}};
    _options_add_tooltips(o, page, tips, sizeof(tips) / sizeof(tips[0]));
    _options_add_restore_defaults(o, page, _KEY_RESTORE, _KEY_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
    // Runs after the filter and both lists exist, since it reads the one and fills the others. It
    // also sets which buttons are enabled.
    _options_keyboard_fill_commands(o);
    _options_keyboard_update_hotkey_suspend(o);
}

// Rebuilds the command list from the filter text and then the shortcut list below it. A command
// matches when its label contains every word of the filter, in whatever order and letter case.
void _options_keyboard_fill_commands(options_dialog *o)
{
    HWND page = _options_keyboard_page(o);
    HWND list = GetDlgItem(page, _KEY_COMMANDS);
    options_building_guard building(o);
    // Drawing is off while the list is refilled, to avoid flicker; it has to be turned on again
    // and the list invalidated below, or the old picture stays.
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // The selected command's id is saved before the list is emptied, so the same command can be
    // selected again if it still passes the filter.
    LPARAM remembered = 0;
    int had = _options_selected_data(page, _KEY_COMMANDS, &remembered) >= 0;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);

    utf8_buf filter_text, words, label;
    utf8_buf_init(&filter_text);
    utf8_buf_init(&words);
    utf8_buf_init(&label);
    os_dialog_item_get_text(page, _KEY_FILTER, &filter_text);
    utf8_buf_copy_lower(&words, filter_text.buf ? filter_text.buf : "");
    // The words, each ended by a NUL in place of its blank.
    char *text = words.buf ? words.buf : (char *)"";
    // The length is kept because, once blanks become NULs, strlen sees just one word at a time.
    int32_t length = words.len;
    for (int32_t i = 0; i < length; i++)
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') text[i] = 0;

    int selection = 0;
    for (int row = 0; row < COMMAND_TABLE_COUNT; row++) {
        _options_keyboard_command_label(&label, row);
        int all = 1;
        for (int32_t i = 0; i < length && all;) {
            // With "new  win", 8 bytes long, the words start at 0, 4 and 5: "new", an empty one
            // between the two blanks, and "win". The empty word is skipped, and i then becomes 9,
            // which ends the loop. An empty filter lets every command through.
            int32_t word = (int32_t)strlen(text + i);
            if (word && !utf8_contains_nocase(label.buf, label.len, text + i, word)) all = 0;
            i += word + 1;
        }
        if (!all) continue;
        int item = os_listbox_add_string_with_data(page, _KEY_COMMANDS, label.buf, command_table[row].id);
        if (had && command_table[row].id == remembered) selection = item;
    }
    utf8_buf_kill(&label);
    utf8_buf_kill(&words);
    utf8_buf_kill(&filter_text);
    // If the remembered command was filtered out, the first item is selected. In an empty list
    // nothing can be selected, and the shortcut list then takes its no-command path.
    SendMessageW(list, LB_SETCURSEL, (WPARAM)selection, 0);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    _options_keyboard_fill_shortcuts(o, nullptr);
}

// Lists the working bindings of the selected command and selects the given one, or the first if
// select is null or not among them.
void _options_keyboard_fill_shortcuts(options_dialog *o, config_key_binding *select)
{
    HWND page = _options_keyboard_page(o);
    options_building_guard building(o);
    os_listbox_clear(page, _KEY_SHORTCUTS);
    LPARAM command = 0;
    // Happens when the filter matches no command: the shortcut list stays empty, and the shortcut
    // list and its buttons are disabled.
    if (_options_selected_data(page, _KEY_COMMANDS, &command) < 0) {
        _options_keyboard_update_enables(o);
        return;
    }
    utf8_buf label, text;
    utf8_buf_init(&label);
    utf8_buf_init(&text);
    int row = command_table_find((unsigned)command);
    if (row >= 0) {
        _options_keyboard_command_label(&label, row);
        utf8_buf_printf(&text, ui_text(OPTIONS_TEXT_KEY_SHORTCUTS_FOR), label.buf);
        os_dialog_item_set_text_literal(page, _KEY_GROUP, text.buf);
    }
    int selection = 0;
    for (config_key_binding *b = o->key_binding_first; b; b = b->next) {
        if (b->command != (uint16_t)command) continue;
        key_get_shortcut_text(&text, 1, b->modifiers, b->key);
        // The item data is the binding node itself and not a copy. A node must not go away while
        // its item stays in the list, or Edit and Remove would use a dead pointer.
        int item = os_listbox_add_string_with_data(page, _KEY_SHORTCUTS, text.buf, (LPARAM)b);
        if (b == select) selection = item;
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&label);
    SendDlgItemMessageW(page, _KEY_SHORTCUTS, LB_SETCURSEL, (WPARAM)selection, 0);
    // Selecting from code sends no LBN_SELCHANGE, so the buttons are updated here.
    _options_keyboard_update_enables(o);
}

// Opens the dialog to add a shortcut to the selected command (edit 0) or to change the selected
// one. It returns without a dialog if the needed selection is missing or the command is not in the
// table.
void _options_keyboard_edit_shortcut(options_dialog *o, int edit)
{
    HWND page = _options_keyboard_page(o);
    LPARAM command = 0, data = 0;
    if (_options_selected_data(page, _KEY_COMMANDS, &command) < 0) return;
    int row = command_table_find((unsigned)command);
    if (row < 0) return;
    config_key_binding *binding = nullptr;
    if (edit) {
        if (_options_selected_data(page, _KEY_SHORTCUTS, &data) < 0) return;
        binding = (config_key_binding *)data;
    }
    options_shortcut_dialog d = {};
    d.owner = o;
    // A new shortcut starts in the command's own scope with no modifiers: context 2 gives 0x20.
    // The key stays 0, which gives the dialog its Add title and keeps OK disabled until a key is
    // pressed.
    d.binding = (uint8_t)(command_table[row].context << _KEY_SCOPE_SHIFT);
    if (binding) {
        d.binding = binding->modifiers;
        d.key = binding->key;
    }
    // Lets the user press combinations that are hotkeys at the moment. There is no return between
    // here and the resume below, so cancelling restores them too.
    ui_hooks.suspend_hotkeys();
    INT_PTR result = os_dialog_box(o->window, 0, _options_shortcut_dialog_proc, (LPARAM)&d);
    if (result == 1) {
        // An edited binding is changed in place, so its node and its position in the list stay the
        // same.
        if (binding) {
            binding->modifiers = d.binding;
            binding->key = d.key;
        } else {
            config_key_binding_add(&o->key_binding_first, &o->key_binding_last, (unsigned)command, d.binding,
                                   d.key);
            // A new binding is appended, so the last node is the one just added.
            binding = o->key_binding_last;
        }
        // One key in one scope serves one command.
        config_key_binding_remove_same_key(&o->key_binding_first, &o->key_binding_last, binding);
        // The refill has to follow the removal, since the list box may still hold pointers to
        // nodes that were just removed.
        _options_keyboard_fill_shortcuts(o, binding);
        _options_enable_apply(o);
    }
    // The tooltip window exists only when tooltips are switched on; otherwise the pointer is still
    // null from the zeroed struct.
    if (d.tooltip) DestroyWindow(d.tooltip);
    ui_hooks.resume_hotkeys();
}

void _options_keyboard_remove_shortcut(options_dialog *o)
{
    HWND page = _options_keyboard_page(o);
    LPARAM data = 0;
    int item = _options_selected_data(page, _KEY_SHORTCUTS, &data);
    if (item < 0) return;
    // The item goes before its node, so the list box does not hold a pointer to a removed binding.
    os_listbox_delete_string(page, _KEY_SHORTCUTS, item);
    config_key_binding_remove(&o->key_binding_first, &o->key_binding_last, (config_key_binding *)data);
    _options_keyboard_update_enables(o);
    _options_enable_apply(o);
}

// Empties the other hotkey fields that hold the same combination, in the working values and on
// screen, so the latest entry wins. Modifiers count too: the same key with different modifiers may
// stay in two fields.
void _options_keyboard_clear_duplicate_hotkeys(options_dialog *o, int modifiers, int key, int field_id)
{
    // Key 0 means no hotkey, and several fields may be empty at once.
    if (!key) return;
    HWND page = _options_keyboard_page(o);
    for (int i = 0; i < _KEY_HOTKEY_COUNT; i++) {
        if (_key_hotkey_fields[i] == field_id) continue;
        options_hotkey_value &v = o->hotkey_values[i];
        if (v.modifiers != modifiers || v.key != key) continue;
        v = {0, 0};
        os_hotkey_edit_set(GetDlgItem(page, _key_hotkey_fields[i]), 0, 0);
    }
}

int _options_keyboard_command(options_dialog *o, int id, int code)
{
    HWND page = _options_keyboard_page(o);
    switch (id) {
    case _KEY_COMMANDS:
        if (code == LBN_SELCHANGE) _options_keyboard_fill_shortcuts(o, nullptr);
        return 1;
    case _KEY_SHORTCUTS:
        if (code == LBN_SELCHANGE) _options_keyboard_update_enables(o);
        if (code == LBN_DBLCLK) _options_keyboard_edit_shortcut(o, 1);
        return 1;
    case _KEY_ADD: _options_keyboard_edit_shortcut(o, 0); return 1;
    case _KEY_EDIT: _options_keyboard_edit_shortcut(o, 1); return 1;
    case _KEY_REMOVE: _options_keyboard_remove_shortcut(o); return 1;
    case _KEY_FILTER:
        if (code == EN_CHANGE) _options_keyboard_fill_commands(o);
        return 1;
    // Changes to these fields are handled where the key is captured, which also enables Apply, so
    // their notifications need no action.
    case _KEY_NEW_WINDOW:
    case _KEY_SHOW_WINDOW:
    case _KEY_TOGGLE_WINDOW: return 1;
    case _KEY_RESTORE: {
        {
            // The inner block ends the guard before the lists are rebuilt. Emptying the filter
            // raises EN_CHANGE, which would otherwise be one more request to refill the list.
            options_building_guard building(o);
            for (int i = 0; i < _KEY_HOTKEY_COUNT; i++) {
                o->hotkey_values[i] = {0, 0};
                os_hotkey_edit_set(GetDlgItem(page, _key_hotkey_fields[i]), 0, 0);
            }
            os_dialog_item_set_text(page, _KEY_FILTER, "");
        }
        // The shortcut list still points at the previous nodes after this, so the refill has to
        // come directly next.
        config_key_binding_list_reset(&o->key_binding_first, &o->key_binding_last);
        _options_keyboard_fill_commands(o);
        _options_enable_apply(o);
        return 1;
    }
    }
    return 0;
}

void _options_keyboard_read_back(options_dialog *o, HWND, options_apply_run *)
{
    // The bindings are copied and not handed over, so the page keeps its own list and can be
    // edited further after Apply.
    config_key_binding_list_copy(&config_key_binding_head, &config_key_binding_tail, o->key_binding_first);
    for (int i = 0; i < _KEY_HOTKEY_COUNT; i++)
        *_key_hotkey_settings[i] = (int32_t)o->hotkey_values[i].modifiers << 8 | o->hotkey_values[i].key;
    // Comes last, when the new hotkeys are already in the settings.
    ui_hooks.register_hotkeys();
}

// ---------------------------------------------------------------------------------------------
// The Add/Edit Keyboard Shortcut dialog

namespace {

void _options_shortcut_dialog_init(options_shortcut_dialog *d)
{
    HWND window = d->window;
    constexpr int client_width = 320, client_height = 194, gap = 6, padding = 12, margin = 12;
    os_window_center(d->owner->window, window, client_width, client_height);
    os_window_set_text(window,
                       ui_text(d->key ? OPTIONS_TEXT_SHORTCUT_EDIT_TITLE : OPTIONS_TEXT_SHORTCUT_ADD_TITLE));

    // The scope column is as wide as its longest name plus room for the drop-down arrow, but at
    // least as wide as its caption plus the gap.
    int l = 0;
    for (int text : _key_scope_names) os_text_width_max_96(window, ui_text(text), &l);
    l += os_get_scrollbar_width_96() + padding;
    int label = 0;
    os_text_width_max_96(window, ui_text(OPTIONS_TEXT_SHORTCUT_SCOPE), &label);
    if (label + gap > l) l = label + gap;

    os_create_static(window, -1, ui_text(OPTIONS_TEXT_SHORTCUT_SCOPE), 0, margin, 12, l);
    os_create_combobox(window, _KEY_SCOPE, CBS_DROPDOWNLIST | WS_GROUP, margin, 30, l);
    for (int text : _key_scope_names) os_combo_add_string(window, _KEY_SCOPE, ui_text(text));
    // The upper bits give the scope; a number outside the three known ones is shown as the first
    // item, Global.
    int scope = d->binding >> _KEY_SCOPE_SHIFT;
    SendDlgItemMessageW(window, _KEY_SCOPE, CB_SETCURSEL, (WPARAM)(scope < _KEY_SCOPE_COUNT ? scope : 0), 0);

    os_create_static(window, -1, ui_text(OPTIONS_TEXT_SHORTCUT_KEY), 0, l + 24, 12, 284 - l);
    // Starting at l + 24 and 284 - l wide, the field ends at 308 whatever l is, which keeps the
    // margin of 12 in the 320 wide dialog.
    HWND field = os_create_edit(window, _KEY_SHORTCUT, "", ES_AUTOHSCROLL | WS_GROUP, 1, l + 24, 30, 284 - l);
    os_hotkey_edit_set(field, d->binding & _KEY_MODIFIER_MASK, d->key);
    d->saved_proc = os_window_set_proc(field, _options_shortcut_key_edit_proc);

    os_create_static(window, -1, ui_text(OPTIONS_TEXT_SHORTCUT_USED_BY), 0, margin, 57, 296);
    constexpr int conflicts_height = 72;
    os_create_listbox(window, _KEY_CONFLICTS, WS_GROUP | LBS_NOINTEGRALHEIGHT, margin, 75, 296,
                      conflicts_height);

    // 51 is the smallest text width, which longer button texts raise. At 51, OK runs from 152 to
    // 227 and Cancel from 233 to 308, with 6 between them and 12 at the edge.
    int button = 51;
    constexpr int ok_text = 4;
    os_text_width_max_96(window, ui_text(ok_text), &button);
    os_text_width_max_96(window, ui_text(OPTIONS_TEXT_CANCEL), &button);
    constexpr int button_row = 159, button_padding = 24;
    os_create_button(window, IDOK, BS_DEFPUSHBUTTON | WS_GROUP, ui_text(ok_text), 254 - 2 * button,
                     button_row, button + button_padding);
    os_create_button(window, IDCANCEL, 0, ui_text(OPTIONS_TEXT_CANCEL), 284 - button, button_row,
                     button + button_padding);

    // Needs the OK button, the conflict list and d->window, so it follows their creation.
    _options_shortcut_dialog_update(d);
    if (tooltips) {
        d->tooltip = os_tooltip_create();
        os_tooltip_add_dialog_item(d->tooltip, window, _KEY_SCOPE, ui_text(OPTIONS_TEXT_SHORTCUT_TIP_SCOPE));
        os_tooltip_add_dialog_item(d->tooltip, window, _KEY_SHORTCUT, ui_text(OPTIONS_TEXT_SHORTCUT_TIP_KEY));
        os_tooltip_add_dialog_item(d->tooltip, window, _KEY_CONFLICTS,
                                   ui_text(OPTIONS_TEXT_SHORTCUT_TIP_USED_BY));
    }
    SetFocus(field);
}

}  // namespace

// Enables OK once there is a key and lists the commands that already use it. Called when the
// dialog opens and after each captured key.
void _options_shortcut_dialog_update(options_shortcut_dialog *d)
{
    HWND window = d->window;
    EnableWindow(GetDlgItem(window, IDOK), d->key ? TRUE : FALSE);
    os_listbox_clear(window, _KEY_CONFLICTS);
    utf8_buf label, text;
    utf8_buf_init(&label);
    utf8_buf_init(&text);
    uint8_t modifiers = d->binding & _KEY_MODIFIER_MASK;
    // Without a key the loop does not start and the list stays empty. Scopes are not compared, so
    // a use in another scope is listed as well, with its scope as the note; when editing, the
    // binding being changed can appear too.
    for (config_key_binding *b = d->owner->key_binding_first; b && d->key; b = b->next) {
        if (b->key != d->key || (b->modifiers & _KEY_MODIFIER_MASK) != modifiers) continue;
        int row = command_table_find(b->command);
        if (row < 0) continue;
        _options_keyboard_command_label(&label, row);
        utf8_buf_printf(&text, ui_text(OPTIONS_TEXT_NAME_WITH_NOTE), label.buf,
                        key_get_shortcut_context_name(b->modifiers >> _KEY_SCOPE_SHIFT));
        os_listbox_add_string(window, _KEY_CONFLICTS, text.buf);
    }
    utf8_buf_kill(&text);
    utf8_buf_kill(&label);
    SendDlgItemMessageW(window, _KEY_CONFLICTS, LB_SETCURSEL, 0, 0);
}

INT_PTR CALLBACK _options_shortcut_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        // The struct belongs to the caller, which waits for the dialog to end, so the pointer
        // stays good for the dialog's whole life.
        auto *d = (options_shortcut_dialog *)lparam;
        os_window_set_user_data(window, d);
        d->window = window;
        _options_shortcut_dialog_current = d;
        _options_shortcut_dialog_init(d);
        return FALSE;  // the focus is in the shortcut field
    }
    // Some messages arrive before WM_INITDIALOG, when no state is attached yet.
    auto *d = (options_shortcut_dialog *)os_window_get_user_data(window);
    if (!d) return 0;
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wparam) == IDOK) {
            LRESULT scope = SendDlgItemMessageW(window, _KEY_SCOPE, CB_GETCURSEL, 0, 0);
            // No selection comes back as -1 and is taken as scope 0.
            if (scope < 0 || scope >= _KEY_SCOPE_COUNT) scope = 0;
            // The scope is read only now, while the modifiers were set as keys were captured:
            // scope 2 with modifiers 1 gives 0x21. The caller copies the result into the bindings
            // when the dialog returns 1.
            d->binding = (uint8_t)((scope << _KEY_SCOPE_SHIFT) | (d->binding & _KEY_MODIFIER_MASK));
            EndDialog(window, 1);
            return 1;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            EndDialog(window, 0);
            return 1;
        }
        return 0;
    case WM_DESTROY:
        // From here on the key handler must not reach the struct, which goes out of scope when the
        // caller returns.
        if (_options_shortcut_dialog_current == d) _options_shortcut_dialog_current = nullptr;
        return 0;
    }
    return 0;
}
