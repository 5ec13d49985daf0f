/*
 * Wraps the Win32 calls for creating child controls and exchanging data with them. The creation
 * functions end in one CreateWindowExW call that converts the UTF-8 text, applies the mirroring
 * choice and, except for separators, sends the shared font. The message helpers take either a
 * window handle or a dialog and control id, and convert text through temporary buffers freed
 * before they return. List box additions share one path that also keeps the horizontal scroll
 * range wide enough. The shared interface state (os_default_font, os_dpi_x, ui_text_rtl,
 * os_instance) must be set before controls are created.
 */
#include "os/os_control.h"

#include <commctrl.h>

#include "base/display_format.h"
#include "base/format.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_settings.h"
#include "os/os_window.h"

// Every control: WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN.
constexpr DWORD _OS_CONTROL_BASE_STYLE = 0x56000000;
// Default heights in 96-DPI units, shared by every dialog so all of them look alike.
constexpr int _OS_STATIC_HEIGHT = 15;
constexpr int _OS_EDIT_HEIGHT = 21;
constexpr int _OS_BUTTON_HEIGHT = 23;
// Combo boxes and date pickers: the height of the dropped-down list.
constexpr int _OS_DROP_DOWN_HEIGHT = 121;
// Not scaled, unlike the heights above: the separator stays 2 physical pixels high at any DPI.
constexpr int _OS_SEPARATOR_PIXELS = 2;
// The extent of a list box leaves a margin of 4 pixels at 96 DPI after the longest text.
constexpr int _OS_LISTBOX_MARGIN = 4;
constexpr int _OS_TOOLTIP_MAX_WIDTH = 256;
// The delay travels in the low word of lParam, which the tooltip reads as a signed 16-bit number,
// so 32767 (about 33 seconds) is the largest usable value.
constexpr int _OS_TOOLTIP_AUTOPOP_MS = 32767;
// TOOLINFOW as comctl32 5 knows it.
constexpr UINT _OS_TOOLINFO_SIZE = 64;

// ---------------------------------------------------------------------------------------------
// Factory

namespace {

// Creates a control in pixels; send_font 0 leaves the system font.
HWND _os_control_create(HWND parent, int id, const wchar_t *class_name, const char *text, DWORD ex_style,
                        DWORD style, int x, int y, int width, int height, int send_font)
{
    // Freed at the end of the function, which is fine because the window copies its caption during
    // creation.
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    if (text) wchar_buf_copy_utf8(&wtext, text);
    if (ui_text_rtl) ex_style |= WS_EX_LAYOUTRTL;
    // For a child window the menu argument carries the control id, which GetDlgItem and the
    // helpers below look up later. The result is null when creation fails.
    HWND control =
        CreateWindowExW(ex_style, class_name, text ? wtext.buf : nullptr, _OS_CONTROL_BASE_STYLE | style, x,
                        y, width, height, parent, (HMENU)(INT_PTR)id, os_instance, nullptr);
    // A mirrored parent in a left-to-right interface would pass its mirroring on.
    if (!ui_text_rtl && parent && (GetWindowLongW(parent, GWL_EXSTYLE) & WS_EX_LAYOUTRTL))
        os_window_change_ex_style(control, OS_RTL_EX_STYLES, 0);
    // WM_SETFONT hands over no ownership: os_default_font must outlive every control that received
    // it.
    if (send_font) SendMessageW(control, WM_SETFONT, (WPARAM)os_default_font, FALSE);
    wchar_buf_kill(&wtext);
    return control;
}

// The same with position and size in 96-DPI units.
HWND _os_control_create_96(HWND parent, int id, const wchar_t *class_name, const char *text, DWORD ex_style,
                           DWORD style, int x, int y, int width, int height)
{
    // Horizontal values go through os_scale_x and vertical ones through os_scale_y, because the
    // two axes can have different DPI. Callers must therefore pass unscaled units, or the scaling
    // is applied twice.
    return _os_control_create(parent, id, class_name, text, ex_style, style, os_scale_x(x), os_scale_y(y),
                              os_scale_x(width), os_scale_y(height), 1);
}

}  // namespace

HWND os_create_static(HWND parent, int id, const char *text, DWORD style, int x, int y, int width)
{
    return _os_control_create_96(parent, id, L"Static", text, 0, style, x, y, width, _OS_STATIC_HEIGHT);
}

HWND os_create_separator(HWND parent, int x, int y, int width)
{
    return _os_control_create(parent, 0, L"Static", "", 0, SS_SUNKEN, os_scale_x(x), os_scale_y(y),
                              os_scale_x(width), _OS_SEPARATOR_PIXELS, 0);
}

// BS_AUTOCHECKBOX makes the box toggle itself on a click, so the owner only reads the state. The
// initial tick is set by id through the parent, so the id must be unique among the parent's
// children.
HWND os_create_checkbox(HWND parent, int id, DWORD style, int ticked, const char *text, int x, int y,
                        int width)
{
    HWND control = _os_control_create_96(parent, id, L"Button", text, 0, WS_TABSTOP | BS_AUTOCHECKBOX | style,
                                         x, y, width, _OS_STATIC_HEIGHT);
    CheckDlgButton(parent, id, ticked ? BST_CHECKED : BST_UNCHECKED);
    return control;
}

HWND os_create_checkbox_ex(HWND parent, int id, int tab_stop, int group, int state, const char *text, int x,
                           int y, int width)
{
    DWORD flags = (tab_stop ? WS_TABSTOP : 0) | (group ? WS_GROUP : 0);
    // Any state other than 1 or 2 gives an unticked two-state box.
    if (state != 2) return os_create_checkbox(parent, id, flags, state == 1, text, x, y, width);
    // The three-state box cannot go through os_create_checkbox: button types are values, not
    // flags, and BS_AUTOCHECKBOX (3) combined with BS_AUTO3STATE (6) gives 7, which is
    // BS_GROUPBOX.
    HWND control = _os_control_create_96(parent, id, L"Button", text, 0, BS_AUTO3STATE | flags, x, y, width,
                                         _OS_STATIC_HEIGHT);
    CheckDlgButton(parent, id, BST_INDETERMINATE);
    return control;
}

// Adds neither WS_TABSTOP nor WS_GROUP. The first button of a set needs WS_GROUP in style, since
// automatic radio buttons clear the others within their group.
HWND os_create_radio_button(HWND parent, int id, DWORD style, const char *text, int x, int y, int width)
{
    return _os_control_create_96(parent, id, L"Button", text, 0, BS_AUTORADIOBUTTON | style, x, y, width,
                                 _OS_STATIC_HEIGHT);
}

// A style of 0 is an ordinary push button; pass BS_DEFPUSHBUTTON for the default one.
// WS_EX_NOPARENTNOTIFY keeps the parent from getting WM_PARENTNOTIFY when the button is created or
// destroyed.
HWND os_create_button(HWND parent, int id, DWORD style, const char *text, int x, int y, int width)
{
    return _os_control_create_96(parent, id, L"Button", text, WS_EX_NOPARENTNOTIFY, WS_TABSTOP | style, x, y,
                                 width, _OS_BUTTON_HEIGHT);
}

// WS_EX_TRANSPARENT delays the painting of the box until siblings beneath it have been painted. It
// is no tab stop by itself.
HWND os_create_group_box(HWND parent, int id, const char *text, int x, int y, int width, int height)
{
    return _os_control_create_96(parent, id, L"Button", text, WS_EX_TRANSPARENT, BS_GROUPBOX, x, y, width,
                                 height);
}

// ES_AUTOHSCROLL lets the text grow beyond the visible width; without it typing stops at the right
// edge.
HWND os_create_edit(HWND parent, int id, const char *text, DWORD style, int client_edge, int x, int y,
                    int width)
{
    return _os_control_create_96(parent, id, L"Edit", text,
                                 WS_EX_NOPARENTNOTIFY | (client_edge ? WS_EX_CLIENTEDGE : 0),
                                 WS_TABSTOP | ES_AUTOHSCROLL | style, x, y, width, _OS_EDIT_HEIGHT);
}

HWND os_create_password_edit(HWND parent, int id, const char *text, int group, int x, int y, int width)
{
    HWND edit = os_create_edit(parent, id, text, ES_PASSWORD | (group ? WS_GROUP : 0), 1, x, y, width);
    // Again, now that ES_PASSWORD is in place, so the password characters take the font too.
    SendMessageW(edit, WM_SETFONT, (WPARAM)os_default_font, FALSE);
    return edit;
}

// ES_NUMBER filters typed characters only. The initial text bypasses it, so a value of -5 appears
// as "-5", and whoever reads the field back must still parse and check it.
HWND os_create_number_edit(HWND parent, int id, int64_t value, int right_align, int group, int client_edge,
                           int x, int y, int width)
{
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_printf(&text, "%I64d", value);
    HWND edit = os_create_edit(parent, id, text.buf,
                               ES_NUMBER | (right_align ? ES_RIGHT : 0) | (group ? WS_GROUP : 0), client_edge,
                               x, y, width);
    utf8_buf_kill(&text);
    return edit;
}

// WS_HSCROLL alone shows no scroll bar; it appears once the extent set by _os_listbox_widen
// exceeds the visible width. Sorting and notifications depend on the LBS_ flags in style.
HWND os_create_listbox(HWND parent, int id, DWORD style, int x, int y, int width, int height)
{
    return _os_control_create_96(parent, id, L"ListBox", nullptr, WS_EX_CLIENTEDGE,
                                 WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | style, x, y, width, height);
}

// The caller chooses the kind of combo box through the CBS_ flags in style. The height passed
// covers the dropped-down list, while the closed field takes its height from the font.
HWND os_create_combobox(HWND parent, int id, DWORD style, int x, int y, int width)
{
    return _os_control_create_96(parent, id, L"ComboBox", nullptr, WS_EX_CLIENTEDGE,
                                 WS_VSCROLL | WS_TABSTOP | style, x, y, width, _OS_DROP_DOWN_HEIGHT);
}

// The window class comes from comctl32 and must have been registered with InitCommonControlsEx
// first, or creation fails and the result is null.
HWND os_create_date_time_picker(HWND parent, int id, DWORD style, int x, int y, int width)
{
    return _os_control_create_96(parent, id, DATETIMEPICK_CLASSW, nullptr, WS_EX_CLIENTEDGE,
                                 WS_TABSTOP | style, x, y, width, _OS_DROP_DOWN_HEIGHT);
}

HWND os_create_tree_view(HWND parent, int id, DWORD style, int x, int y, int width, int height)
{
    return _os_control_create_96(parent, id, WC_TREEVIEWW, nullptr, WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY,
                                 WS_VSCROLL | WS_TABSTOP | style, x, y, width, height);
}

// Not made a tab stop here, so keyboard access needs WS_TABSTOP in style.
HWND os_create_tab_control(HWND parent, int id, DWORD style, int x, int y, int width, int height)
{
    return _os_control_create_96(parent, id, WC_TABCONTROLW, nullptr, WS_EX_NOPARENTNOTIFY,
                                 TCS_HOTTRACK | style, x, y, width, height);
}

// ---------------------------------------------------------------------------------------------
// List boxes

namespace {

// Widens the horizontal extent to the plain text (without direction marks) plus the margin; it
// never shrinks here.
void _os_listbox_widen(HWND listbox, const char *text)
{
    wchar_buf plain;
    wchar_buf_init(&plain);
    wchar_buf_copy_utf8(&plain, text);
    HDC dc = GetDC(listbox);
    if (dc) {
        // A DC from GetDC starts with the system font, so the list's own font has to be selected
        // or the measured width would not match what is drawn.
        HFONT font = (HFONT)SendMessageW(listbox, WM_GETFONT, 0, 0);
        HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
        SIZE size;
        if (GetTextExtentPoint32W(dc, plain.buf, plain.len, &size)) {
            // The margin follows the DPI: at 144 DPI it is 144 * 4 / 96 = 6 pixels, so a text 200
            // pixels wide asks for an extent of 206.
            LRESULT wanted = size.cx + os_dpi_x * _OS_LISTBOX_MARGIN / 96;
            if (SendMessageW(listbox, LB_GETHORIZONTALEXTENT, 0, 0) < wanted)
                SendMessageW(listbox, LB_SETHORIZONTALEXTENT, (WPARAM)wanted, 0);
        }
        // The list's font must be out of the DC before the DC is released.
        if (old) SelectObject(dc, old);
        ReleaseDC(listbox, dc);
    }
    wchar_buf_kill(&plain);
}

// The text as the list shows it: in a right-to-left interface, left-to-right text in direction
// marks, and paths (while force_path_ltr_order is on) with each component kept left to right.
void _os_listbox_text(wchar_buf *out, const char *text, int is_path)
{
    if (!is_path) {
        wchar_buf_copy_utf8_bidi(out, text);
        return;
    }
    wchar_buf_copy_utf8(out, text);
    if (ui_text_rtl && force_path_ltr_order) wchar_buf_bidi_wrap_path(out);
}

// The common path of all additions. A negative index appends and any other inserts there; set_data
// tells whether data is stored, so 0 remains usable as item data. Returns the item's real index or
// -1.
int _os_listbox_put(HWND dialog, int id, int index, const char *text, int is_path, int set_data, LPARAM data)
{
    HWND listbox = GetDlgItem(dialog, id);
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    _os_listbox_text(&wtext, text, is_path);
    // LB_ADDSTRING obeys LBS_SORT and may place the item anywhere, while LB_INSERTSTRING ignores
    // sorting. The steps below therefore use the returned index, not the requested one.
    int result = index < 0 ? (int)SendMessageW(listbox, LB_ADDSTRING, 0, (LPARAM)wtext.buf)
                           : (int)SendMessageW(listbox, LB_INSERTSTRING, (WPARAM)index, (LPARAM)wtext.buf);
    wchar_buf_kill(&wtext);
    // Folds LB_ERR (-1) and LB_ERRSPACE (-2) into one failure value, so callers can compare with
    // -1.
    if (result < 0) return -1;
    if (set_data) SendMessageW(listbox, LB_SETITEMDATA, (WPARAM)result, data);
    _os_listbox_widen(listbox, text);
    return result;
}

}  // namespace

int os_listbox_add_string(HWND dialog, int id, const char *text)
{
    return _os_listbox_put(dialog, id, -1, text, 0, 0, 0);
}

int os_listbox_add_string_with_data(HWND dialog, int id, const char *text, LPARAM data)
{
    return _os_listbox_put(dialog, id, -1, text, 0, 1, data);
}

int os_listbox_add_path(HWND dialog, int id, const char *path)
{
    return _os_listbox_put(dialog, id, -1, path, 1, 0, 0);
}

int os_listbox_add_path_with_data(HWND dialog, int id, const char *path, LPARAM data)
{
    return _os_listbox_put(dialog, id, -1, path, 1, 1, data);
}

int os_listbox_insert_string(HWND dialog, int id, int index, const char *text, LPARAM data)
{
    return _os_listbox_put(dialog, id, index, text, 0, 1, data);
}

int os_listbox_insert_path(HWND dialog, int id, int index, const char *path, LPARAM data)
{
    return _os_listbox_put(dialog, id, index, path, 1, 1, data);
}

// Replacing is a delete followed by an insert, because a list box has no message to change an
// item's text. The old item data is lost, so data must be given again. If the insert fails, the
// old item is gone already and the result is -1.
int os_listbox_set_string(HWND dialog, int id, int index, const char *text, LPARAM data)
{
    int result;
    if (index == -1) {
        result = os_listbox_add_string_with_data(dialog, id, text, data);
    } else {
        // The insert position stays valid even for the last item: with 3 items and index 2, 2
        // remain and inserting at 2 appends.
        os_listbox_delete_string(dialog, id, index);
        result = os_listbox_insert_string(dialog, id, index, text, data);
    }
    if (result != -1) SendDlgItemMessageW(dialog, id, LB_SETCURSEL, (WPARAM)result, 0);
    return result;
}

// The selection moves to the neighbour even when a different item was selected before. Deleting
// index 2 of 3 leaves 2 items and selects 1; deleting index 0 selects 0, the item that moved up.
void os_listbox_delete_string(HWND dialog, int id, int index)
{
    HWND listbox = GetDlgItem(dialog, id);
    // Returns the number of items left, or LB_ERR for a bad index. A negative result matches
    // neither branch, so selection and extent stay as they are. Only an emptied list gets its
    // extent reset.
    LRESULT remaining = SendMessageW(listbox, LB_DELETESTRING, (WPARAM)index, 0);
    if (remaining > 0)
        SendMessageW(listbox, LB_SETCURSEL, (WPARAM)(index < remaining ? index : remaining - 1), 0);
    else if (remaining == 0)
        SendMessageW(listbox, LB_SETHORIZONTALEXTENT, 0, 0);
}

void os_listbox_clear(HWND dialog, int id)
{
    // Removing the items does not reset the extent, and _os_listbox_widen only enlarges it, so
    // without the second message the scroll range of the old texts would remain.
    SendDlgItemMessageW(dialog, id, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessageW(dialog, id, LB_SETHORIZONTALEXTENT, 0, 0);
}

// Returns the first match. Items added without data carry 0, so searching for 0 finds them too. On
// a missing control or an empty list the loop does not run and the result is -1.
int os_listbox_find_data(HWND dialog, int id, LPARAM data)
{
    HWND listbox = GetDlgItem(dialog, id);
    int count = (int)SendMessageW(listbox, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < count; i++)
        if (SendMessageW(listbox, LB_GETITEMDATA, (WPARAM)i, 0) == data) return i;
    return -1;
}

int os_listbox_ensure_selection(HWND dialog, int id)
{
    int selection = (int)SendDlgItemMessageW(dialog, id, LB_GETCURSEL, 0, 0);
    if (selection != LB_ERR) return selection;
    // On an empty list this fails with LB_ERR, so the caller still gets -1 and must not use the
    // result as an index unchecked.
    return (int)SendDlgItemMessageW(dialog, id, LB_SETCURSEL, 0, 0);
}

void os_listbox_get_item_text(HWND dialog, int id, int index, utf8_buf *out)
{
    HWND listbox = GetDlgItem(dialog, id);
    int length = (int)SendMessageW(listbox, LB_GETTEXTLEN, (WPARAM)index, 0);
    // Covers both an empty text and LB_ERR for a bad index; the caller cannot tell them apart.
    if (length <= 0) {
        utf8_buf_empty(out);
        return;
    }
    wchar_buf text;
    wchar_buf_init(&text);
    // LB_GETTEXTLEN does not count the terminator that LB_GETTEXT writes, hence the extra
    // character. The reported length may exceed the real one, so the number actually copied
    // decides how much is converted.
    wchar_buf_grow_no_copy(&text, length + 1);
    text.buf[0] = 0;
    int copied = (int)SendMessageW(listbox, LB_GETTEXT, (WPARAM)index, (LPARAM)text.buf);
    utf8_buf_copy_wchar_counted(out, text.buf, copied > 0 ? copied : 0);
    wchar_buf_kill(&text);
}

// ---------------------------------------------------------------------------------------------
// Combo boxes and date pickers

int os_combo_add_string(HWND dialog, int id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    int index = (int)SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, (LPARAM)wtext.buf);
    wchar_buf_kill(&wtext);
    return index;
}

int os_combo_find_string_exact(HWND dialog, int id, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    // A start of -1 searches the whole list from the top. The match covers the full text but
    // ignores case; CB_ERR (-1) means none.
    int index = (int)SendDlgItemMessageW(dialog, id, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM)wtext.buf);
    wchar_buf_kill(&wtext);
    return index;
}

uint32_t os_combo_get_selection(HWND dialog, int id, const uint32_t *values)
{
    int selection = (int)SendDlgItemMessageW(dialog, id, CB_GETCURSEL, 0, 0);
    // CB_ERR must never index the table: that read would lie before it.
    if (selection < 0) return 0xFFFFFFFF;
    // The table needs one entry per item in the displayed order, so it does not fit a sorted combo
    // box. An entry of 0xFFFFFFFF could not be told from no selection.
    return values ? values[selection] : (uint32_t)selection;
}

void os_combo_get_item_text(HWND dialog, int id, utf8_buf *out, int index)
{
    HWND combo = GetDlgItem(dialog, id);
    int length = (int)SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0);
    // Only a negative length is an error here; an empty item passes through the normal path and
    // gives an empty text as well.
    if (length < 0) {
        utf8_buf_empty(out);
        return;
    }
    wchar_buf text;
    wchar_buf_init(&text);
    wchar_buf_grow_no_copy(&text, length + 1);
    text.buf[0] = 0;
    int copied = (int)SendMessageW(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)text.buf);
    utf8_buf_copy_wchar_counted(out, text.buf, copied > 0 ? copied : 0);
    wchar_buf_kill(&text);
}

// Returns 0 when the picker's own check box is cleared (GDT_NONE) or on an error; read out only
// when the result is 1.
int os_datetime_get(HWND dialog, int id, SYSTEMTIME *out)
{
    return SendDlgItemMessageW(dialog, id, DTM_GETSYSTEMTIME, 0, (LPARAM)out) == GDT_VALID;
}

// ---------------------------------------------------------------------------------------------
// Status bars, headers, tabs and edits

void os_status_set_text(HWND status, int part, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    SendMessageW(status, SB_SETTEXTW, (WPARAM)part, (LPARAM)wtext.buf);
    wchar_buf_kill(&wtext);
}

// Reads the part's current text back from the control, so no separate copy has to be kept in step.
// The comparison is made on UTF-8 bytes, and text must not be null.
int os_status_text_differs(HWND status, int part, const char *text)
{
    // The high word of the result holds the drawing type, so only the low word is the length.
    int length = LOWORD(SendMessageW(status, SB_GETTEXTLENGTHW, (WPARAM)part, 0));
    wchar_buf current;
    wchar_buf_init(&current);
    wchar_buf_grow_no_copy(&current, length + 1);
    current.buf[0] = 0;
    SendMessageW(status, SB_GETTEXTW, (WPARAM)part, (LPARAM)current.buf);
    // The buffer has length + 1 elements, so this terminator lies inside it and bounds the
    // conversion below even if the control wrote nothing.
    current.buf[length] = 0;
    utf8_buf shown;
    utf8_buf_init(&shown);
    utf8_buf_copy_wchar(&shown, current.buf);
    int differs = 0;
    int32_t i = 0;
    for (; i < shown.len && text[i]; i++)
        if (shown.buf[i] != text[i]) differs = 1;
    // Catches texts where one is the start of the other: for "Ready" against "Ready." the loop
    // stops at i = 5 without a mismatch, but text[5] is not the end.
    if (i < shown.len || text[i]) differs = 1;
    utf8_buf_kill(&shown);
    wchar_buf_kill(&current);
    return differs;
}

void os_status_set_text_if_changed(HWND status, int part, const char *text)
{
    if (os_status_text_differs(status, part, text)) os_status_set_text(status, part, text);
}

// All fields are filled, but the control reads only those named in mask, so a text needs HDI_TEXT
// and a width needs HDI_WIDTH there. Returns the new index or -1.
int os_header_insert_item(HWND header, int index, UINT mask, int width, const char *text, int format,
                          LPARAM lparam)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    if (text) wchar_buf_copy_utf8(&wtext, text);
    HDITEMW item = {};
    item.mask = mask;
    item.cxy = width;
    item.pszText = text ? wtext.buf : nullptr;
    item.fmt = format;
    item.lParam = lparam;
    if (index == -1) index = (int)SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
    int result = (int)SendMessageW(header, HDM_INSERTITEMW, (WPARAM)index, (LPARAM)&item);
    wchar_buf_kill(&wtext);
    return result;
}

LRESULT os_header_set_sort_arrow(HWND header, int index, int bits)
{
    HDITEMW item = {};
    item.mask = HDI_FORMAT;
    // HDI_FORMAT replaces the whole format, so the current one is read first to keep alignment and
    // string flags. Example: 0x4200 (string, arrow down) with HDF_SORTUP (0x400) becomes 0x4400.
    // Other columns are untouched, so the previously sorted one needs its own call with 0.
    SendMessageW(header, HDM_GETITEMW, (WPARAM)index, (LPARAM)&item);
    item.fmt = bits | (item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN));
    return SendMessageW(header, HDM_SETITEMW, (WPARAM)index, (LPARAM)&item);
}

void os_tab_append(HWND tab, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    wchar_buf_copy_utf8(&wtext, text);
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = wtext.buf;
    // Inserting at the current count puts the tab last.
    int count = (int)SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0);
    SendMessageW(tab, TCM_INSERTITEMW, (WPARAM)count, (LPARAM)&item);
    wchar_buf_kill(&wtext);
}

void os_edit_caret_to_end(HWND edit)
{
    // Drawing is off while the whole text is briefly selected. The first EM_SETSEL puts the caret
    // at the end; the second, with a start of -1, drops the selection and leaves the caret there.
    SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, EM_SETSEL, (WPARAM)-1, -1);
    SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
    // Turning redraw on again paints nothing by itself, so the edit has to be invalidated.
    InvalidateRect(edit, nullptr, FALSE);
}

void os_hotkey_edit_set(HWND edit, int modifiers, int key)
{
    if (key == 0) {
        SetWindowTextW(edit, L"");
        return;
    }
    utf8_buf text;
    utf8_buf_init(&text);
    // Only the low four bits of modifiers reach the text: 0x4003 is passed on as 3.
    os_get_shortcut_text(&text, 0, modifiers & 0xF, key);
    os_window_set_text(edit, text.buf);
    utf8_buf_kill(&text);
    os_edit_caret_to_end(edit);
}

// The size is taken before the icon is set, because STM_SETICON may resize the control, and
// restored afterwards. The rectangle is in screen coordinates, but only its width and height are
// used. The previous icon is not destroyed here, so its owner must still release it.
void os_static_set_icon(HWND control, HICON icon)
{
    RECT rect;
    GetWindowRect(control, &rect);
    SendMessageW(control, STM_SETICON, (WPARAM)icon, 0);
    SetWindowPos(control, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Both are shared system cursors, so the caller must not destroy the result.
HCURSOR os_load_hand_cursor()
{
    HCURSOR cursor = LoadCursorW(nullptr, IDC_HAND);
    return cursor ? cursor : LoadCursorW(nullptr, IDC_ARROW);
}

HICON os_load_small_icon(int resource_id)
{
    // The user32 that os_init loaded: the same module the process already has.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    // Loaded without LR_SHARED, so the caller owns the icon and must free it with DestroyIcon. The
    // module handle adds no reference and needs no release.
    return (HICON)LoadImageW(user32, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
}

// ---------------------------------------------------------------------------------------------
// Tooltips

namespace {

// The class procedure of the first tooltip; every tip is subclassed to let the mouse through.
WNDPROC _os_tooltip_class_proc = nullptr;

// HTTRANSPARENT passes the mouse on to the window of the same thread beneath the tip. The null
// check covers messages that arrive after the first tip is subclassed but before its previous
// procedure is stored.
LRESULT CALLBACK _os_tooltip_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCHITTEST) return HTTRANSPARENT;
    if (!_os_tooltip_class_proc) return 0;
    return CallWindowProcW(_os_tooltip_class_proc, window, message, wparam, lparam);
}

}  // namespace

// The tip has no owner window, so it does not vanish with a dialog: the caller must destroy it.
// Returns null on failure.
HWND os_tooltip_create()
{
    HWND tooltip =
        CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX | TTS_NOANIMATE,
                        0, 0, 0, 0, nullptr, nullptr, os_instance, nullptr);
    if (!tooltip) return nullptr;
    // Setting a maximum width also turns on line breaks in long tips. At 120 DPI it is 120 * 256 /
    // 96 = 320 pixels.
    SendMessageW(tooltip, TTM_SETMAXTIPWIDTH, 0, os_dpi_x * _OS_TOOLTIP_MAX_WIDTH / 96);
    SendMessageW(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(_OS_TOOLTIP_AUTOPOP_MS, 0));
    WNDPROC previous = os_window_set_proc(tooltip, _os_tooltip_proc);
    // One stored procedure serves all tips because they share a window class. It must never be set
    // to _os_tooltip_proc itself, or the call there would recurse without end.
    if (!_os_tooltip_class_proc) _os_tooltip_class_proc = previous;
    return tooltip;
}

namespace {

// Builds the tool description for both adding and removing. The pair of owner and tool window
// identifies a tool, so a removal must use the same pair as the addition.
void _os_tooltip_tool(HWND tooltip, UINT message, UINT flags, HWND owner, HWND tool, const char *text)
{
    wchar_buf wtext;
    wchar_buf_init(&wtext);
    if (text) wchar_buf_copy_utf8(&wtext, text);
    TOOLINFOW info = {};
    // In the 64-bit layout this counts the fields up to lParam: 4 + 4 + 8 + 8 + 16 + 8 + 8 + 8 =
    // 64, leaving out lpReserved. An older comctl32 rejects a larger size.
    info.cbSize = _OS_TOOLINFO_SIZE;
    info.uFlags = flags;
    info.hwnd = owner;
    info.uId = (UINT_PTR)tool;
    info.lpszText = text ? wtext.buf : nullptr;
    SendMessageW(tooltip, message, 0, (LPARAM)&info);
    wchar_buf_kill(&wtext);
}

}  // namespace

// TTF_IDISHWND makes the control's whole window the tool, and TTF_SUBCLASS lets the tip watch its
// mouse messages, so the dialog has nothing to relay.
void os_tooltip_add_dialog_item(HWND tooltip, HWND dialog, int id, const char *text)
{
    _os_tooltip_tool(tooltip, TTM_ADDTOOLW, TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT, dialog,
                     GetDlgItem(dialog, id), text);
}

// Without TTF_SUBCLASS the tip appears only if the owner passes the control's mouse messages to
// os_tooltip_relay_event.
void os_tooltip_add_dialog_item_unsubclassed(HWND tooltip, HWND dialog, int id, const char *text)
{
    _os_tooltip_tool(tooltip, TTM_ADDTOOLW, TTF_IDISHWND | TTF_TRANSPARENT, dialog, GetDlgItem(dialog, id),
                     text);
}

void os_tooltip_add_window(HWND tooltip, HWND owner, HWND tool, const char *text)
{
    _os_tooltip_tool(tooltip, TTM_ADDTOOLW, TTF_IDISHWND | TTF_SUBCLASS | TTF_TRANSPARENT, owner, tool, text);
}

// Call it while the control still exists: its window handle is part of the tool's identity and is
// looked up from the id here.
void os_tooltip_remove_dialog_item(HWND tooltip, HWND dialog, int id)
{
    _os_tooltip_tool(tooltip, TTM_DELTOOLW, TTF_IDISHWND, dialog, GetDlgItem(dialog, id), nullptr);
}

void os_tooltip_relay_event(HWND tooltip, HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Lets through mouse movement and the press and release of the left, right and middle buttons.
    // The two double clicks lie inside that range of message numbers and are left out by name. A
    // null tooltip is accepted, so owners can relay without checking whether creation succeeded.
    if (!tooltip || message < WM_MOUSEMOVE || message > WM_MBUTTONUP || message == WM_LBUTTONDBLCLK ||
        message == WM_RBUTTONDBLCLK)
        return;
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    SendMessageW(tooltip, TTM_RELAYEVENT, 0, (LPARAM)&msg);
}
