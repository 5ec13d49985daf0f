// Options pages 6 "Context Menu" (the commands and visibility of the result list's own context-menu
// entries) and 7 "Fonts and Colors" (the result list's font and its 26 colour slots, with a sample).
// Both edit working copies in the dialog record; only the read-back writes the settings.
#include <cstring>
#include <initializer_list>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/compare.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "dialogs/options_internal.h"
#include "dialogs/options_page_texts.h"
#include "dialogs/options_strings.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_init.h"
#include "os/os_monitor.h"
#include "os/os_settings.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "os/sort.h"

// ---------------------------------------------------------------------------------------------
// Page 6 "Context Menu"

namespace {

constexpr int _MENU_LIST = 1092;
constexpr int _MENU_GROUP = 1093;
constexpr int _MENU_COMMAND_LABEL = 1094;
constexpr int _MENU_COMMAND = 1095;
// CheckRadioButton takes _MENU_SHOW to _MENU_HIDE as one range, 1096 to 1098, so these three ids
// must stay consecutive and in this order.
constexpr int _MENU_SHOW = 1096;
constexpr int _MENU_SHOW_SHIFT = 1097;
constexpr int _MENU_HIDE = 1098;
constexpr int _MENU_RESTORE = 1099;
constexpr int _MENU_RESTORE_TEXT = 1055;
// The loops over rows use this count to index both _menu_rows and the record's context_menu_copy,
// so the two arrays must have a matching entry for each row.
constexpr int _MENU_ROW_COUNT = 8;

// Visibility values.
constexpr int32_t _MENU_HIDDEN = 0;
constexpr int32_t _MENU_SHOWN = 1;
// Not a state the radio buttons can show: the page turns it into shown or hidden for the row
// first, and the store turns a matching choice back into it.
constexpr int32_t _MENU_DEFAULT = 2;
constexpr int32_t _MENU_SHIFT = 3;

// Ties one list row to the live settings it edits. The pointers let the build and the read-back
// reach the settings through the same table, and a null pointer switches off that half of the page
// for the row.
struct _options_menu_row {
    int text;
    char **command;      // null: the row has no command
    int8_t *visibility;  // null: the row is always shown
    // Must be set wherever command is set, because the store compares the typed text with it.
    const char *default_command;
};

// The index of an entry is its position in the list box, its index in context_menu_copy and the
// case number in _options_menu_default_visibility. Moving or inserting a row means changing all of
// these together.
const _options_menu_row _menu_rows[_MENU_ROW_COUNT] = {
    {1052, &open_folder_command2, nullptr, "$exec(\"%1\")"},
    {1053, &open_file_command2, nullptr, "$exec(\"%1\")"},
    {167, &open_path_command2, &show_open_path, "$openpath(\"%1\")"},
    {166, &explore_command2, &show_explore, "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,\"%1\")"},
    {165, &explore_path_command2, &show_explore_path,
     "$exec(\"%SystemRoot%\\explorer.exe\" /n,/e,/select,\"%1\")"},
    {1523, nullptr, &show_copy_name, nullptr},
    {163, nullptr, &show_copy_path, nullptr},
    {164, nullptr, &show_copy_full_name, nullptr},
};

// What "default" means for a row's visibility on this Windows version.
int32_t _options_menu_default_visibility(int row)
{
    // First major Windows version on which the two explore rows are hidden by default: with major
    // version 5 they are shown, with 6 or 10 they are hidden.
    constexpr int explorer_hidden_from = 6;
    // The cases are indices into _menu_rows. Rows 0 and 1 would also land in the default branch,
    // but they have no visibility setting, so neither caller asks about them.
    switch (row) {
    case 2: return _MENU_SHOWN;
    case 3:
    case 4: return os_version_major < explorer_hidden_from ? _MENU_SHOWN : _MENU_HIDDEN;
    case 7: return _MENU_SHOWN;
    default: return _MENU_HIDDEN;
    }
}

// Gives the selected index, or -1 when the list box reports LB_ERR or an index outside the table.
// Callers return early on a negative row before they index anything.
int _options_menu_selected_row(HWND page)
{
    LRESULT row = SendDlgItemMessageW(page, _MENU_LIST, LB_GETCURSEL, 0, 0);
    return row >= 0 && row < _MENU_ROW_COUNT ? (int)row : -1;
}

}  // namespace

// Loads the working copies from the settings, creates the controls, then lets the page update fill
// them in. The update finds the page through o->page_windows rather than the page argument, so
// that entry has to be set before this runs.
void _options_context_menu_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    for (int row = 0; row < _MENU_ROW_COUNT; row++) {
        options_context_menu_copy &copy = o->context_menu_copy[row];
        const _options_menu_row &r = _menu_rows[row];
        copy.has_visibility = r.visibility != nullptr;
        // Rows that are always shown get the default value as a filler. It is never written
        // anywhere, since the read-back tests the table's visibility pointer.
        copy.visibility = r.visibility ? *r.visibility : _MENU_DEFAULT;
        // The record owns this string, so building over an earlier copy releases the old one
        // first. An empty setting is kept as null, which means that the row follows its default
        // command.
        mem_free(copy.command);
        copy.command = r.command && *r.command ? utf8_alloc(*r.command) : nullptr;
    }

    constexpr int list_height = 107, group_height = 115, label_gap = 6, inset = 12;
    os_create_static(page, -1, ui_text(OPTIONS_TEXT_MENU_ITEMS), 0, x0, y0, width);
    // LBS_NOTIFY is what makes the list box send LBN_SELCHANGE, on which the command handler
    // relies to switch rows. LBS_NOINTEGRALHEIGHT keeps the requested height instead of shrinking
    // it to whole lines.
    os_create_listbox(page, _MENU_LIST, WS_GROUP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0, y0 + 18, width,
                      list_height);
    utf8_buf text;
    utf8_buf_init(&text);
    for (const _options_menu_row &r : _menu_rows) {
        utf8_buf_copy_utf8(&text, ui_text(r.text));
        // Menu texts can carry ampersands as accelerator marks, which a list box would show
        // literally.
        utf8_buf_remove_ampersands(&text);
        os_listbox_add_string(page, _MENU_LIST, text.buf);
    }
    utf8_buf_kill(&text);
    // Selecting by message raises no LBN_SELCHANGE, so the controls for this first row are filled
    // by the explicit update at the end.
    SendDlgItemMessageW(page, _MENU_LIST, LB_SETCURSEL, 0, 0);

    os_create_group_box(page, _MENU_GROUP, "", x0, y0 + 131, width, group_height);
    // WS_GROUP here starts the radio group, and the one on the edit box below ends it, so the
    // arrow keys move among these three buttons.
    os_create_radio_button(page, _MENU_SHOW, WS_GROUP, ui_text(OPTIONS_TEXT_MENU_SHOW), x0 + inset, y0 + 149,
                           width - 2 * inset);
    os_create_radio_button(page, _MENU_SHOW_SHIFT, 0, ui_text(OPTIONS_TEXT_MENU_SHOW_SHIFT), x0 + inset,
                           y0 + 170, width - 2 * inset);
    os_create_radio_button(page, _MENU_HIDE, 0, ui_text(OPTIONS_TEXT_MENU_HIDE), x0 + inset, y0 + 191,
                           width - 2 * inset);
    // The label is as wide as its text plus the gap, and the edit box takes what is left. With a
    // width of 300 and a text of 60, label is 66, the edit box starts at x0 + 78 and is 210 wide,
    // which leaves the inset of 12 on the right.
    int label = 0;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_MENU_COMMAND), &label);
    label += label_gap;
    os_create_static(page, _MENU_COMMAND_LABEL, ui_text(OPTIONS_TEXT_MENU_COMMAND), 0, x0 + inset, y0 + 216,
                     label);
    HWND edit = os_create_edit(page, _MENU_COMMAND, "", WS_GROUP | ES_AUTOHSCROLL, 1, x0 + inset + label,
                               y0 + 213, width - 2 * inset - label);
    // A command line reads left to right whatever the interface's direction.
    if (ui_text_rtl) os_edit_force_ltr(edit);

    _options_add_tooltip(o, page, _MENU_COMMAND, ui_text(OPTIONS_TEXT_MENU_TIP_COMMAND));
    _options_add_tooltip(o, page, _MENU_SHOW, ui_text(OPTIONS_TEXT_MENU_TIP_SHOW));
    _options_add_tooltip(o, page, _MENU_SHOW_SHIFT, ui_text(OPTIONS_TEXT_MENU_TIP_SHOW_SHIFT));
    _options_add_tooltip(o, page, _MENU_HIDE, ui_text(OPTIONS_TEXT_MENU_TIP_HIDE));
    _options_add_restore_defaults(o, page, _MENU_RESTORE, _MENU_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0, y0,
                                  width);
    _options_context_menu_page_update(o);
}

// Fills the group box from the working copy of the selected row. It only reads the copy: a default
// is resolved into a local value for display and stays a default in the record.
void _options_context_menu_page_update(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_CONTEXT_MENU];
    int row = _options_menu_selected_row(page);
    if (row < 0) return;
    // Setting the edit box's text raises EN_CHANGE, for which the command handler calls the store.
    // The guard covers these changes made by the program until the function returns.
    options_building_guard building(o);
    const _options_menu_row &r = _menu_rows[row];
    const options_context_menu_copy &copy = o->context_menu_copy[row];

    utf8_buf title;
    utf8_buf_init(&title);
    utf8_buf_printf(&title, ui_text(OPTIONS_TEXT_MENU_SETTINGS_FOR), ui_text(r.text));
    os_dialog_item_set_text_literal(page, _MENU_GROUP, title.buf);
    utf8_buf_kill(&title);

    BOOL has_command = r.command != nullptr;
    const char *command = "";
    // A null copy and an empty one both show the default command. A row without a command shows an
    // empty, disabled edit box.
    if (has_command) command = copy.command && *copy.command ? copy.command : r.default_command;
    os_dialog_item_set_text(page, _MENU_COMMAND, command);
    EnableWindow(GetDlgItem(page, _MENU_COMMAND_LABEL), has_command);
    EnableWindow(GetDlgItem(page, _MENU_COMMAND), has_command);

    // Rows without a visibility setting keep this choice, so they read as shown while all three
    // buttons are disabled.
    int checked = _MENU_SHOW;
    if (copy.has_visibility) {
        int32_t v = copy.visibility;
        // Anything other than the three concrete states, including _MENU_DEFAULT, is replaced by
        // the row's default. For row 3 on major version 10, a stored 2 becomes hidden and checks
        // _MENU_HIDE.
        if (v != _MENU_HIDDEN && v != _MENU_SHOWN && v != _MENU_SHIFT)
            v = _options_menu_default_visibility(row);
        checked = v == _MENU_SHIFT ? _MENU_SHOW_SHIFT : v == _MENU_HIDDEN ? _MENU_HIDE : _MENU_SHOW;
    }
    CheckRadioButton(page, _MENU_SHOW, _MENU_HIDE, checked);
    for (int id : {_MENU_SHOW, _MENU_SHOW_SHIFT, _MENU_HIDE})
        EnableWindow(GetDlgItem(page, id), copy.has_visibility ? TRUE : FALSE);
}

// Copies the controls into the selected row's working copy and enables Apply. It takes both the
// visibility and the command on each call, so typing in the edit box also normalises the
// visibility, and clicking a radio button also stores the command.
void _options_context_menu_page_store(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_CONTEXT_MENU];
    int row = _options_menu_selected_row(page);
    if (row < 0) return;
    const _options_menu_row &r = _menu_rows[row];
    options_context_menu_copy &copy = o->context_menu_copy[row];
    if (copy.has_visibility) {
        int32_t v = _MENU_SHOWN;
        if (_options_is_checked(page, _MENU_SHOW_SHIFT))
            v = _MENU_SHIFT;
        else if (_options_is_checked(page, _MENU_HIDE))
            v = _MENU_HIDDEN;
        // A choice equal to the row's default is stored as the default, so it keeps following the
        // Windows version. For row 3 on major version 10, choosing hide stores 2, while choosing
        // show stores 1.
        copy.visibility = v == _options_menu_default_visibility(row) ? _MENU_DEFAULT : v;
    }
    if (r.command) {
        utf8_buf text;
        utf8_buf_init(&text);
        os_dialog_item_get_text(page, _MENU_COMMAND, &text);
        mem_free(copy.command);
        // The default typed out again keeps following the default.
        const char *value = text.buf ? text.buf : "";
        // A cleared edit box is stored as an allocated empty string, not as null. The page then
        // still shows the default command the next time this row is selected, and the read-back
        // writes an empty setting in both cases.
        copy.command = strcmp(value, r.default_command) == 0 ? nullptr : utf8_alloc(value);
        utf8_buf_kill(&text);
    }
    _options_enable_apply(o);
}

// Returns 1 for the controls of this page, even when the notification itself is of no interest,
// and 0 for other ids so that the caller can look elsewhere.
int _options_context_menu_command(options_dialog *o, int id, int code)
{
    switch (id) {
    case _MENU_LIST:
        // Nothing has to be saved for the row being left, because each edit and each click was
        // stored in its copy when it happened.
        if (code == LBN_SELCHANGE) _options_context_menu_page_update(o);
        return 1;
    case _MENU_COMMAND:
        if (code == EN_CHANGE) _options_context_menu_page_store(o);
        return 1;
    case _MENU_SHOW:
    case _MENU_SHOW_SHIFT:
    case _MENU_HIDE: _options_context_menu_page_store(o); return 1;
    case _MENU_RESTORE:
        // Restoring covers all rows, not just the selected one. The settings themselves stay as
        // they are until the read-back.
        for (options_context_menu_copy &copy : o->context_menu_copy) {
            mem_free(copy.command);
            copy.command = nullptr;
            copy.visibility = _MENU_DEFAULT;
        }
        _options_context_menu_page_update(o);
        _options_enable_apply(o);
        return 1;
    }
    return 0;
}

// Works from the copies alone, which the store keeps current, so the page and the run arguments
// are not needed here.
void _options_context_menu_read_back(options_dialog *o, HWND, options_apply_run *)
{
    for (int row = 0; row < _MENU_ROW_COUNT; row++) {
        const _options_menu_row &r = _menu_rows[row];
        const options_context_menu_copy &copy = o->context_menu_copy[row];
        // A null copy is written as an empty string. The build turns that back into null, so a row
        // that follows its default still does so when the page is opened again.
        if (r.command) *r.command = utf8_realloc_copy(*r.command, copy.command ? copy.command : "");
    }
    // The narrowing to int8_t loses nothing: a copy holds either one of the four small constants
    // or the value that was loaded from this same int8_t.
    for (int row = 0; row < _MENU_ROW_COUNT; row++)
        if (_menu_rows[row].visibility)
            *_menu_rows[row].visibility = (int8_t)o->context_menu_copy[row].visibility;
}

// ---------------------------------------------------------------------------------------------
// Page 7 "Fonts and Colors"

namespace {

constexpr int _COLORS_FONT = 1142;
constexpr int _COLORS_SIZE = 1143;
constexpr int _COLORS_SLOTS = 1144;
constexpr int _COLORS_GROUP = 1145;
// The ids from _COLORS_FG_DEFAULT to _COLORS_BOLD, 1146 to 1154, must stay one unbroken block,
// because the command handler tests them as a range. Each default and custom pair must also stay
// adjacent for CheckRadioButton.
constexpr int _COLORS_FG_DEFAULT = 1146;
constexpr int _COLORS_FG_CUSTOM = 1147;
constexpr int _COLORS_FG_BUTTON = 1148;
constexpr int _COLORS_BG_DEFAULT = 1149;
constexpr int _COLORS_BG_CUSTOM = 1150;
constexpr int _COLORS_BG_BUTTON = 1151;
constexpr int _COLORS_STYLE_DEFAULT = 1152;
constexpr int _COLORS_STYLE_CUSTOM = 1153;
constexpr int _COLORS_BOLD = 1154;
constexpr int _COLORS_SAMPLE = 1155;
constexpr int _COLORS_RESTORE = 1156;
constexpr int _COLORS_RESTORE_TEXT = 600;
constexpr int _COLORS_NORMAL_TEXT = 1238;
// The first and last size offered in the drop-down list. They do not limit the setting, as other
// sizes can be typed.
constexpr int _COLORS_FIRST_SIZE = 6;
constexpr int _COLORS_LAST_SIZE = 24;
constexpr int _COLORS_SWATCH_INSET = 8;
// Bits of a slot's flags. While this one is set the style counts as default; the bold bit below
// can stay set beside it.
constexpr uint8_t _COLORS_STYLE_DEFAULT_FLAG = 1;
constexpr uint8_t _COLORS_BOLD_FLAG = 2;
// Marks a colour as explicitly set. A stored 0 means the default colour, so a chosen black has to
// be 0xFF000000 to differ from it.
constexpr uint32_t _COLORS_SET_ALPHA = 0xFF000000u;
constexpr const char *_COLORS_SAMPLE_TEXT = "AaBbCcXxYyZz";

// The order is that of the slots in the colour table: the list box is filled from this array and
// its selected index is used directly as the slot number.
constexpr int _colors_slot_names[CONFIG_COLOR_COUNT] = {
    _COLORS_NORMAL_TEXT,
    OPTIONS_TEXT_SLOT_HIGHLIGHTED,
    OPTIONS_TEXT_SLOT_CURRENT_SORT,
    OPTIONS_TEXT_SLOT_CURRENT_SORT_H,
    OPTIONS_TEXT_SLOT_SELECTED,
    OPTIONS_TEXT_SLOT_SELECTED_H,
    OPTIONS_TEXT_SLOT_INACTIVE_SELECTED,
    OPTIONS_TEXT_SLOT_INACTIVE_SELECTED_H,
    OPTIONS_TEXT_SLOT_DROP_TARGET,
    OPTIONS_TEXT_SLOT_DROP_TARGET_H,
    OPTIONS_TEXT_SLOT_MOUSEOVER,
    OPTIONS_TEXT_SLOT_MOUSEOVER_H,
    OPTIONS_TEXT_SLOT_SORT_MOUSEOVER,
    OPTIONS_TEXT_SLOT_SORT_MOUSEOVER_H,
    OPTIONS_TEXT_SLOT_ALTERNATE,
    OPTIONS_TEXT_SLOT_ALTERNATE_H,
    OPTIONS_TEXT_SLOT_SORT_ALTERNATE,
    OPTIONS_TEXT_SLOT_SORT_ALTERNATE_H,
    OPTIONS_TEXT_SLOT_HOT,
    OPTIONS_TEXT_SLOT_HOT_H,
    OPTIONS_TEXT_SLOT_HOT_SELECTED,
    OPTIONS_TEXT_SLOT_HOT_SELECTED_H,
    OPTIONS_TEXT_SLOT_HOT_INACTIVE,
    OPTIONS_TEXT_SLOT_HOT_INACTIVE_H,
    OPTIONS_TEXT_SLOT_THUMB_MOUSEOVER,
    OPTIONS_TEXT_SLOT_THUMB_MOUSEOVER_H,
};

// A COLORREF (0x00BBGGRR) as a set colour (0xFFRRGGBB).
uint32_t _options_explicit_color(COLORREF color)
{
    // The two formats hold red and blue in opposite places, so the channels are moved one by one.
    // Orange with red 255, green 128 and blue 0 is the COLORREF 0x000080FF and becomes 0xFFFF8000.
    return _COLORS_SET_ALPHA | ((uint32_t)GetRValue(color) << 16) | ((uint32_t)GetGValue(color) << 8) |
           GetBValue(color);
}

// The names the font enumeration collected so far.
struct _options_font_collection {
    // Both the array and its strings are allocated by the enumeration callback. After the names
    // are collected, the dialog record takes them over.
    char **names;
    uint32_t count;
    uint32_t capacity;
};

// FNV-1a over a folded name, for the table that finds case twins.
uint64_t _options_text_hash(const char *text)
{
    uint64_t hash = 14695981039346656037ull;
    // Reading the bytes as unsigned matters for UTF-8: a signed byte of 0x80 or more would be
    // sign-extended and disturb the upper bits of the hash.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) hash = (hash ^ *p) * 1099511628211ull;
    return hash;
}

// Enumerates the installed families, reduces them to a sorted list without twins, hands that list
// to the record and fills the combo box from it. The configured face is selected if it is among
// them.
void _options_colors_fill_fonts(options_dialog *o, HWND page)
{
    _options_font_collection found = {};
    HDC dc = GetDC(o->window);
    LOGFONTW font = {};
    // DEFAULT_CHARSET with an empty face name enumerates the families of all character sets. A
    // family can be reported once for each set it supports, which is one source of the duplicates
    // removed below.
    font.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(dc, &font, (FONTENUMPROCW)_options_font_enum_proc, (LPARAM)&found, 0);
    ReleaseDC(o->window, dc);
    uint32_t kept = _options_font_names_collect(found.names, found.count);

    // The list of an earlier build is released before the new one replaces it. Only the first kept
    // entries of the new array are valid, since dropped names have been freed, so the count stored
    // must be kept and not found.count.
    for (uint32_t i = 0; i < o->font_name_count; i++) mem_free(o->font_names[i]);
    mem_free(o->font_names);
    o->font_names = found.names;
    o->font_name_count = kept;

    // The default entry takes index 0, so combo index i + 1 stands for font_names[i]. The sample
    // and the read-back undo this with family - 1, hence the combo box must not sort its entries.
    os_combo_add_string(page, _COLORS_FONT, ui_text(OPTIONS_TEXT_FONT_DEFAULT));
    int selection = 0;
    const char *face = config_result_list_font ? config_result_list_font->name : "";
    for (uint32_t i = 0; i < kept; i++) {
        os_combo_add_string(page, _COLORS_FONT, found.names[i]);
        // The first match wins because selection is then no longer 0. A face that matches no
        // installed family leaves the default entry selected.
        if (!selection && face && *face && utf8_compare_nocase(face, found.names[i]) == 0)
            selection = (int)i + 1;
    }
    SendDlgItemMessageW(page, _COLORS_FONT, CB_SETCURSEL, (WPARAM)selection, 0);
}

// Works out the swatch size as the button's client area less a scaled margin. At 96 dpi a client
// area of 80 by 23 gives 72 by 15. It returns 0 when no room is left, and the caller then keeps
// the old swatch.
int _options_colors_swatch_size(HWND button, int *width, int *height)
{
    RECT r;
    if (!GetClientRect(button, &r)) return 0;
    int inset = os_scale_x(_COLORS_SWATCH_INSET);
    *width = r.right - r.left - inset;
    *height = r.bottom - r.top - os_scale_y(_COLORS_SWATCH_INSET);
    return *width > 0 && *height > 0;
}

// Gives the button a new swatch and deletes the one it replaces.
void _options_colors_set_swatch(HWND page, int id, COLORREF color, HBITMAP *kept)
{
    HWND button = GetDlgItem(page, id);
    int width = 0, height = 0;
    if (!_options_colors_swatch_size(button, &width, &height)) return;
    HBITMAP swatch = _options_create_color_swatch(button, color, width, height);
    // The button is given the new bitmap before the old one is deleted, so it never refers to a
    // deleted object. The handle in *kept is the one that the next call has to delete.
    SendMessageW(button, BM_SETIMAGE, IMAGE_BITMAP, (LPARAM)swatch);
    if (*kept) DeleteObject(*kept);
    *kept = swatch;
}

// Paints the sample from the working copy and from what the font and size boxes hold at this
// moment, so changes show before they are applied. The system's icon title font is the base, and
// the page's choices replace its face, height and weight.
void _options_colors_draw_sample(options_dialog *o, HWND page, const DRAWITEMSTRUCT *item)
{
    int slot = _options_get_item_state(o);
    const config_color *table = o->color_copy;
    HBRUSH background = CreateSolidBrush(config_color_get_background(table, slot));
    FillRect(item->hDC, &item->rcItem, background);
    DeleteObject(background);

    LOGFONTW font = {};
    SystemParametersInfoW(SPI_GETICONTITLELOGFONT, sizeof(font), &font, 0);
    constexpr int base_dpi = 96, points_per_inch = 72, face_room = 31, bold_weight = 700;
    if (dpi > 0) font.lfHeight = MulDiv(font.lfHeight, dpi, base_dpi);
    LRESULT family = SendDlgItemMessageW(page, _COLORS_FONT, CB_GETCURSEL, 0, 0);
    // Index 0 is the default entry and CB_ERR is negative, so both leave the system's face in
    // place.
    if (family > 0 && (uint32_t)family <= o->font_name_count) {
        mem_set(font.lfFaceName, 0, sizeof(font.lfFaceName));
        // lfFaceName holds 32 characters, of which 31 are for the name. The last one is forced to
        // zero below, so a longer name is still terminated.
        utf8_to_wchar_n(font.lfFaceName, face_room + 1, o->font_names[family - 1]);
        font.lfFaceName[face_room] = 0;
    }
    utf8_buf size_text;
    utf8_buf_init(&size_text);
    os_dialog_item_get_text(page, _COLORS_SIZE, &size_text);
    int size = _options_font_size_from_text(size_text.buf ? size_text.buf : "");
    utf8_buf_kill(&size_text);
    // A negative height asks for the character height rather than the cell height, which is how
    // point sizes are meant. At 96 dpi, 12 points give -16. A size of 0 means default and keeps
    // the base font's height.
    if (size > 0) font.lfHeight = -MulDiv(size, GetDeviceCaps(item->hDC, LOGPIXELSY), points_per_inch);
    if (config_color_get_bold(table, slot)) font.lfWeight = bold_weight;

    HFONT created = CreateFontIndirectW(&font);
    HGDIOBJ old = SelectObject(item->hDC, created);
    SetBkMode(item->hDC, TRANSPARENT);
    SetTextColor(item->hDC, config_color_get_foreground(table, slot));
    RECT r = item->rcItem;
    DrawTextA(item->hDC, _COLORS_SAMPLE_TEXT, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The created font has to be deselected before it can be deleted.
    SelectObject(item->hDC, old);
    DeleteObject(created);
}

// Resets the 26 slots and both combo boxes, but not the remembered custom colours, so choosing
// custom afterwards brings a slot's earlier colour back. The caller refreshes the page and enables
// Apply.
void _options_colors_restore(options_dialog *o, HWND page)
{
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
        o->color_copy[slot].foreground = 0;
        o->color_copy[slot].background = 0;
        // Assigning instead of setting the bit also clears the bold flag.
        o->color_copy[slot].flags = _COLORS_STYLE_DEFAULT_FLAG;
    }
    options_building_guard building(o);
    SendDlgItemMessageW(page, _COLORS_FONT, CB_SETCURSEL, 0, 0);
    SendDlgItemMessageW(page, _COLORS_SIZE, CB_SETCURSEL, 0, 0);
}

// The colour dialog on a slot's colour; the chosen one becomes the slot's and its remembered custom.
void _options_colors_choose(options_dialog *o, int slot, int foreground)
{
    // The dialog opens on the colour in effect, which for a slot without its own colour is the
    // default one. Cancelling leaves both the slot and its remembered colour unchanged.
    COLORREF color = foreground ? config_color_get_foreground(o->color_copy, slot)
                                : config_color_get_background(o->color_copy, slot);
    if (!os_dialog_choose_color(o->window, &color)) return;
    uint32_t value = _options_explicit_color(color);
    if (foreground) {
        o->color_copy[slot].foreground = value;
        o->custom_foregrounds[slot] = value;
    } else {
        o->color_copy[slot].background = value;
        o->custom_backgrounds[slot] = value;
    }
}

}  // namespace

// Takes over the strings in names, frees those it drops and packs the others to the front of the
// same array. Entries past the returned count are stale pointers and must not be read or freed;
// the array itself remains the caller's.
uint32_t _options_font_names_collect(char **names, uint32_t count)
{
    // Vertical fonts ("@" names) are not for a list.
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (names[i][0] == '@')
            mem_free(names[i]);
        else
            names[n++] = names[i];
    }
    if (!n) return 0;
    // The list shows byte order. Case twins need not be neighbours in it ("ARIAL", "Abc", "Arial"),
    // so a name is dropped when a name kept before it is equal ignoring case: a table of the kept
    // names by the hash of their folded text answers that in a probe or two. The table holds
    // indices, so that it stays small; the folded text is made in a reused buffer.
    sort_multithreaded((void **)names, (int32_t)n, utf8_ptr_compare);
    // The table size is a power of two, so that a mask can replace the modulo, and at least one
    // and a half times n, so that free slots remain to end a probe. With 10 names it stays at 16,
    // with 100 it grows to 256.
    uint32_t slots = 16;
    while (slots < n + n / 2) slots *= 2;
    constexpr uint32_t empty = 0xFFFFFFFF;
    auto *table = (uint32_t *)mem_alloc(sizeof(uint32_t) * slots);
    // Filling with 0xFF bytes makes each 32-bit entry equal to the empty marker, a value that no
    // index here reaches.
    mem_set(table, 0xFF, sizeof(uint32_t) * slots);
    utf8_buf folded;
    utf8_buf_init(&folded);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; i++) {
        utf8_buf_copy_lower(&folded, names[i]);
        uint32_t slot = (uint32_t)_options_text_hash(folded.buf) & (slots - 1);
        // Linear probing: an occupied slot may belong to a different name with a nearby hash, so
        // the names themselves are compared before a twin is declared. The loop ends on a twin or
        // on an empty slot.
        while (table[slot] != empty && utf8_compare_nocase(names[table[slot]], names[i]) != 0)
            slot = (slot + 1) & (slots - 1);
        if (table[slot] != empty) {
            // The names were sorted first, so the twin that survives is the earliest in byte
            // order: "ARIAL" is kept and "Arial" is freed.
            mem_free(names[i]);
            continue;
        }
        // The table stores the position after packing. As kept never exceeds i, the packing does
        // not overwrite a name that is still to be read.
        table[slot] = kept;
        names[kept++] = names[i];
    }
    utf8_buf_kill(&folded);
    mem_free(table);
    return kept;
}

// Returns 0, the default size, for empty text, for the translated default entry and for anything
// that is not purely digits, so "10.5" and "-8" both give 0. Leading zeros are harmless: "012" is
// 12.
int _options_font_size_from_text(const char *text)
{
    if (!text || !*text || strcmp(text, ui_text(OPTIONS_TEXT_FONT_DEFAULT)) == 0) return 0;
    constexpr int64_t largest = 0x7FFFFFFF;
    int64_t value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        // The limit is checked after each digit, so value is at most 2147483647 before it is
        // multiplied and the 64-bit arithmetic cannot overflow. "2147483647" passes and
        // "2147483648" gives 0.
        value = value * 10 + (*p - '0');
        // More digits than an int holds are no size at all.
        if (value > largest) return 0;
    }
    return (int)value;
}

// Called once for each reported font, with the collection as param. It returns 1 throughout,
// because 0 would stop the enumeration.
int CALLBACK _options_font_enum_proc(const LOGFONTW *font, const TEXTMETRICW *, DWORD, LPARAM param)
{
    auto *found = (_options_font_collection *)param;
    if (font->lfFaceName[0] == L'@') return 1;
    if (found->count == found->capacity) {
        // The capacity doubles from 64, so adding many names copies the array only a few times.
        // Just the pointers move; the strings stay where they are.
        uint32_t capacity = found->capacity ? found->capacity * 2 : 64;
        char **grown = (char **)mem_alloc(sizeof(char *) * capacity);
        if (found->count) mem_copy(grown, found->names, sizeof(char *) * found->count);
        mem_free(found->names);
        found->names = grown;
        found->capacity = capacity;
    }
    utf8_buf name;
    utf8_buf_init(&name);
    utf8_buf_copy_wchar(&name, font->lfFaceName);
    // The name needs an allocation of its own, because the conversion buffer is released on the
    // next line.
    found->names[found->count++] = utf8_alloc(name.buf ? name.buf : "");
    utf8_buf_kill(&name);
    return 1;
}

// Creates a bitmap of the colour inside a one-pixel black frame. The caller owns the result and
// has to delete it.
HBITMAP _options_create_color_swatch(HWND window, COLORREF color, int width, int height)
{
    HDC screen = GetDC(window);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made compatible with the window's context: a fresh memory context holds a
    // monochrome bitmap, and one made from it would have no colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(window, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, width, height};
    FillRect(dc, &all, (HBRUSH)GetStockObject(BLACK_BRUSH));
    RECT inner = {1, 1, width - 1, height - 1};
    HBRUSH fill = CreateSolidBrush(color);
    FillRect(dc, &inner, fill);
    DeleteObject(fill);
    // The bitmap must be out of the context before it is handed on, as a bitmap can be selected
    // into only one context at a time.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// The slot selected in the list box. Without a page or a selection it falls back to slot 0, so
// callers can index the 26-entry tables without a check of their own.
int _options_get_item_state(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_FONTS_AND_COLORS];
    LRESULT slot = page ? SendDlgItemMessageW(page, _COLORS_SLOTS, LB_GETCURSEL, 0, 0) : LB_ERR;
    return slot >= 0 && slot < CONFIG_COLOR_COUNT ? (int)slot : 0;
}

// Copies the colour table into the record, measures the texts, creates the controls and ends with
// a page update. That update needs the copies for its colours and the finished buttons for the
// size of their swatches, so it comes last.
void _options_colors_build(options_dialog *o, HWND page, int x0, int y0, int width)
{
    size_t table_size = sizeof(config_color) * CONFIG_COLOR_COUNT;
    mem_free(o->color_copy);
    o->color_copy = (config_color *)mem_alloc(table_size);
    mem_copy(o->color_copy, config_color_table, table_size);
    mem_free(o->custom_foregrounds);
    mem_free(o->custom_backgrounds);
    o->custom_foregrounds = (uint32_t *)mem_alloc(sizeof(uint32_t) * CONFIG_COLOR_COUNT);
    o->custom_backgrounds = (uint32_t *)mem_alloc(sizeof(uint32_t) * CONFIG_COLOR_COUNT);
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
        // The remembered custom colour starts as the slot's own colour if it has one. A 0 means
        // that nothing is remembered yet, which is unambiguous because set colours carry the 0xFF
        // alpha.
        o->custom_foregrounds[slot] =
            config_color_is_foreground_set(o->color_copy, slot) ? o->color_copy[slot].foreground : 0;
        o->custom_backgrounds[slot] =
            config_color_is_background_set(o->color_copy, slot) ? o->color_copy[slot].background : 0;
    }

    constexpr int padding = 12, inset = 12, gap = 6, list_height = 107, group_height = 149;
    // Here s is the width of the size column, l that of the widest row label and c that of one of
    // the three choice columns. The texts are measured first, so that translations of different
    // lengths fit.
    int s = 0;
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_FONT_SIZE), &s);
    os_text_width_max_96(o->window, ui_text(OPTIONS_TEXT_FONT_DEFAULT), &s);
    s += os_get_scrollbar_width_96() + padding;
    int rows[] = {OPTIONS_TEXT_FOREGROUND_COLOR, OPTIONS_TEXT_BACKGROUND_COLOR, OPTIONS_TEXT_FONT_STYLE,
                  OPTIONS_TEXT_SAMPLE};
    int l = 0;
    for (int text : rows) os_text_width_max_96(o->window, ui_text(text), &l);
    int c = (width - l - 48) / 3;

    os_create_static(page, -1, ui_text(OPTIONS_TEXT_FONT_FONT), 0, x0, y0, width - s - padding);
    HWND font = os_create_combobox(page, _COLORS_FONT, CBS_DROPDOWNLIST, x0, y0 + 18, width - s - padding);
    os_combo_force_ltr(font);
    _options_colors_fill_fonts(o, page);
    os_create_static(page, -1, ui_text(OPTIONS_TEXT_FONT_SIZE), 0, x0 + width - s, y0, s);
    // CBS_DROPDOWN, unlike the font's CBS_DROPDOWNLIST, includes an edit field, so a size outside
    // the list can be typed.
    os_create_combobox(page, _COLORS_SIZE, CBS_DROPDOWN | CBS_AUTOHSCROLL, x0 + width - s, y0 + 18, s);
    os_combo_add_string(page, _COLORS_SIZE, ui_text(OPTIONS_TEXT_FONT_DEFAULT));
    char number[16];
    for (int size = _COLORS_FIRST_SIZE; size <= _COLORS_LAST_SIZE; size++) {
        utf8_sprintf(number, "%d", size);
        os_combo_add_string(page, _COLORS_SIZE, number);
    }
    int32_t size = config_result_list_font ? config_result_list_font->size : 0;
    if (size < 1) {
        SendDlgItemMessageW(page, _COLORS_SIZE, CB_SETCURSEL, 0, 0);
    } else {
        utf8_sprintf(number, "%d", size);
        // The size is set as text instead of being selected by index, so that a configured size
        // that is not in the list, such as 30, is shown too.
        os_dialog_item_set_text(page, _COLORS_SIZE, number);
    }

    os_create_static(page, -1, ui_text(OPTIONS_TEXT_FONT_ITEM_STATES), 0, x0, y0 + 45, width);
    os_create_listbox(page, _COLORS_SLOTS, WS_GROUP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, x0, y0 + 63, width,
                      list_height);
    for (int text : _colors_slot_names) os_listbox_add_string(page, _COLORS_SLOTS, ui_text(text));
    SendDlgItemMessageW(page, _COLORS_SLOTS, LB_SETCURSEL, 0, 0);
    os_create_group_box(page, _COLORS_GROUP, "", x0, y0 + 176, width, group_height);

    // Three rows of label, "Default", "Custom" and a third control, then the sample.
    struct choice_row {
        int label;
        int row;
        int default_id;
        int custom_id;
    };
    const choice_row choices[] = {
        {OPTIONS_TEXT_FOREGROUND_COLOR, 198, _COLORS_FG_DEFAULT, _COLORS_FG_CUSTOM},
        {OPTIONS_TEXT_BACKGROUND_COLOR, 227, _COLORS_BG_DEFAULT, _COLORS_BG_CUSTOM},
        {OPTIONS_TEXT_FONT_STYLE, 256, _COLORS_STYLE_DEFAULT, _COLORS_STYLE_CUSTOM}};
    // With a width of 400 and l at 100, c is 84: the default buttons start at x0 + 124, the custom
    // ones at x0 + 214 and the third column at x0 + 304. third_width below is then 84 as well, and
    // it absorbs any remainder of the division by 3.
    int choice_x = x0 + l + 24;
    int third_x = x0 + l + 2 * c + 36;
    for (const choice_row &r : choices) {
        os_create_static(page, -1, ui_text(r.label), 0, x0 + inset, y0 + r.row, l + gap);
        os_create_radio_button(page, r.default_id, WS_GROUP, ui_text(OPTIONS_TEXT_DEFAULT), choice_x,
                               y0 + r.row, c);
        os_create_radio_button(page, r.custom_id, 0, ui_text(OPTIONS_TEXT_CUSTOM), choice_x + c + gap,
                               y0 + r.row, c);
    }
    int third_width = x0 + width - inset - third_x;
    // BS_BITMAP makes the button show an image instead of text. The image is supplied by the page
    // update, as it depends on the selected slot.
    os_create_button(page, _COLORS_FG_BUTTON, BS_BITMAP, "", third_x, y0 + 194, third_width);
    os_create_button(page, _COLORS_BG_BUTTON, BS_BITMAP, "", third_x, y0 + 223, third_width);
    os_create_checkbox(page, _COLORS_BOLD, 0, 0, ui_text(OPTIONS_TEXT_BOLD), third_x, y0 + 256, third_width);
    os_create_static(page, -1, ui_text(OPTIONS_TEXT_SAMPLE), 0, x0 + inset, y0 + 291, l + gap);
    constexpr int sample_height = 32;
    HWND sample =
        os_create_static(page, _COLORS_SAMPLE, "", SS_OWNERDRAW, choice_x, y0 + 281, width - l - 36);
    os_window_change_ex_style(sample, WS_EX_CLIENTEDGE, WS_EX_CLIENTEDGE);
    RECT r;
    GetWindowRect(sample, &r);
    // Only the height changes, since the current width is passed back in pixels. SWP_FRAMECHANGED
    // makes the client edge just added take effect.
    SetWindowPos(sample, nullptr, 0, 0, r.right - r.left, os_scale_y(sample_height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);

    const options_tooltip_row tips[] = {{_COLORS_FONT, OPTIONS_TEXT_FONT_TIP_FONT},
                                        {_COLORS_SIZE, OPTIONS_TEXT_FONT_TIP_SIZE},
                                        {_COLORS_SLOTS, OPTIONS_TEXT_FONT_TIP_ITEM_STATES},
                                        {_COLORS_FG_DEFAULT, OPTIONS_TEXT_FONT_TIP_FG_DEFAULT},
                                        {_COLORS_BG_DEFAULT, OPTIONS_TEXT_FONT_TIP_BG_DEFAULT},
                                        {_COLORS_STYLE_DEFAULT, OPTIONS_TEXT_FONT_TIP_STYLE_DEFAULT},
                                        {_COLORS_FG_CUSTOM, OPTIONS_TEXT_FONT_TIP_FG_CUSTOM},
                                        {_COLORS_BG_CUSTOM, OPTIONS_TEXT_FONT_TIP_BG_CUSTOM},
                                        {_COLORS_STYLE_CUSTOM, OPTIONS_TEXT_FONT_TIP_STYLE_CUSTOM},
                                        {_COLORS_FG_BUTTON, OPTIONS_TEXT_FONT_TIP_FG_BUTTON},
                                        {_COLORS_BG_BUTTON, OPTIONS_TEXT_FONT_TIP_BG_BUTTON},
                                        {_COLORS_BOLD, OPTIONS_TEXT_FONT_TIP_BOLD}};
    _options_add_tooltips(o, page, tips, sizeof(tips) / sizeof(tips[0]));
    _options_add_restore_defaults(o, page, _COLORS_RESTORE, _COLORS_RESTORE_TEXT, OPTIONS_RESTORE_TOOLTIP, x0,
                                  y0, width);
    _options_colors_page_update(o);
}

// Shows the selected slot of the working copy in the controls and repaints the sample. It runs
// after a slot is selected, after each change to a slot and when the system colours change.
void _options_colors_page_update(options_dialog *o)
{
    HWND page = o->page_windows[OPTIONS_PAGE_FONTS_AND_COLORS];
    // Covers a call that comes before the page or its colour copy exists.
    if (!page || !o->color_copy) return;
    options_building_guard building(o);
    int slot = _options_get_item_state(o);
    const config_color *table = o->color_copy;

    utf8_buf title;
    utf8_buf_init(&title);
    utf8_buf_printf(&title, ui_text(OPTIONS_TEXT_FONT_SETTINGS_FOR), ui_text(_colors_slot_names[slot]));
    os_dialog_item_set_text_literal(page, _COLORS_GROUP, title.buf);
    utf8_buf_kill(&title);

    // The swatches show the colour in effect, so a slot left on default still displays the default
    // colour.
    _options_colors_set_swatch(page, _COLORS_FG_BUTTON, config_color_get_foreground(table, slot),
                               &o->foreground_swatch);
    _options_colors_set_swatch(page, _COLORS_BG_BUTTON, config_color_get_background(table, slot),
                               &o->background_swatch);
    CheckRadioButton(page, _COLORS_FG_DEFAULT, _COLORS_FG_CUSTOM,
                     config_color_is_foreground_set(table, slot) ? _COLORS_FG_CUSTOM : _COLORS_FG_DEFAULT);
    CheckRadioButton(page, _COLORS_BG_DEFAULT, _COLORS_BG_CUSTOM,
                     config_color_is_background_set(table, slot) ? _COLORS_BG_CUSTOM : _COLORS_BG_DEFAULT);
    CheckRadioButton(page, _COLORS_STYLE_DEFAULT, _COLORS_STYLE_CUSTOM,
                     table[slot].flags & _COLORS_STYLE_DEFAULT_FLAG ? _COLORS_STYLE_DEFAULT
                                                                    : _COLORS_STYLE_CUSTOM);
    CheckDlgButton(page, _COLORS_BOLD, config_color_get_bold(table, slot) ? BST_CHECKED : BST_UNCHECKED);
    InvalidateRect(GetDlgItem(page, _COLORS_SAMPLE), nullptr, TRUE);
}

// Handles the combo boxes, the list and the restore control first, then treats the remaining ids
// as one block of buttons that change the selected slot in the copy. Returns 0 only for ids that
// are not among these controls.
int _options_colors_command(options_dialog *o, int id, int code)
{
    HWND page = o->page_windows[OPTIONS_PAGE_FONTS_AND_COLORS];
    int slot = _options_get_item_state(o);
    config_color *table = o->color_copy;
    switch (id) {
    case _COLORS_FONT:
    case _COLORS_SIZE:
        if (code == CBN_SELCHANGE || (id == _COLORS_SIZE && code == CBN_EDITCHANGE)) {
            // The sample is only invalidated, not drawn at once: at CBN_SELCHANGE the size box's
            // edit field still holds the old text, and the paint that follows reads the new one.
            InvalidateRect(GetDlgItem(page, _COLORS_SAMPLE), nullptr, TRUE);
            _options_enable_apply(o);
        }
        return 1;
    case _COLORS_SLOTS:
        if (code == LBN_SELCHANGE) _options_colors_page_update(o);
        return 1;
    case _COLORS_RESTORE:
        _options_colors_restore(o, page);
        _options_colors_page_update(o);
        _options_enable_apply(o);
        return 1;
    }
    if (id < _COLORS_FG_DEFAULT || id > _COLORS_BOLD) return 0;
    // Other notifications from these buttons are claimed but change nothing.
    if (code != BN_CLICKED) return 1;
    switch (id) {
    // Only the slot's own colour is cleared. The remembered one stays, so a click on custom brings
    // it back.
    case _COLORS_FG_DEFAULT: table[slot].foreground = 0; break;
    case _COLORS_BG_DEFAULT: table[slot].background = 0; break;
    case _COLORS_FG_CUSTOM:
        // Without a remembered colour, the one in effect is turned into an explicit colour. The
        // slot looks the same at first but no longer follows the default: a black default becomes
        // 0xFF000000.
        table[slot].foreground = o->custom_foregrounds[slot]
                                     ? o->custom_foregrounds[slot]
                                     : _options_explicit_color(config_color_get_foreground(table, slot));
        break;
    case _COLORS_BG_CUSTOM:
        table[slot].background = o->custom_backgrounds[slot]
                                     ? o->custom_backgrounds[slot]
                                     : _options_explicit_color(config_color_get_background(table, slot));
        break;
    case _COLORS_FG_BUTTON: _options_colors_choose(o, slot, 1); break;
    case _COLORS_BG_BUTTON: _options_colors_choose(o, slot, 0); break;
    // The bold bit is left as it is, so switching back to custom finds it unchanged.
    case _COLORS_STYLE_DEFAULT: table[slot].flags |= _COLORS_STYLE_DEFAULT_FLAG; break;
    case _COLORS_STYLE_CUSTOM: table[slot].flags &= (uint8_t)~_COLORS_STYLE_DEFAULT_FLAG; break;
    case _COLORS_BOLD:
        // Toggles from the state in effect, which is what the check box showed, and not from the
        // raw bit. Any click on bold also makes the style a custom one, so this test has to come
        // before the default flag is cleared.
        if (config_color_get_bold(table, slot))
            table[slot].flags &= (uint8_t)~_COLORS_BOLD_FLAG;
        else
            table[slot].flags |= _COLORS_BOLD_FLAG;
        table[slot].flags &= (uint8_t)~_COLORS_STYLE_DEFAULT_FLAG;
        break;
    }
    _options_colors_page_update(o);
    _options_enable_apply(o);
    return 1;
}

// Answers the messages the colours page handles itself. A return of 1 means handled, with *result
// set for the two drawing messages; 0 leaves the message to the caller.
int _options_colors_hook(options_dialog *o, HWND page, UINT message, WPARAM wparam, LPARAM lparam,
                         INT_PTR *result)
{
    switch (message) {
    case WM_DRAWITEM: {
        auto *item = (const DRAWITEMSTRUCT *)lparam;
        if (wparam != _COLORS_SAMPLE || !o->color_copy) return 0;
        _options_colors_draw_sample(o, page, item);
        *result = TRUE;
        return 1;
    }
    case WM_CTLCOLORSTATIC: {
        // Other static controls on the page keep their normal colours.
        if ((HWND)lparam != GetDlgItem(page, _COLORS_SAMPLE) || !o->color_copy) return 0;
        int slot = _options_get_item_state(o);
        SetTextColor((HDC)wparam, config_color_get_foreground(o->color_copy, slot));
        SetBkColor((HDC)wparam, config_color_get_background(o->color_copy, slot));
        *result = (INT_PTR)GetStockObject(GRAY_BRUSH);
        return 1;
    }
    case WM_SYSCOLORCHANGE:
        // Default colours follow the system's.
        _options_colors_page_update(o);
        return 1;
    }
    return 0;
}

// Writes the font choice and the colour copy to the settings. Each value is compared first, so run
// is marked only for real changes: colours ask for a redraw, while the face, the size and the
// style flags ask for new fonts.
void _options_colors_read_back(options_dialog *o, HWND page, options_apply_run *run)
{
    config_font *font = config_result_list_font;
    if (font) {
        LRESULT family = SendDlgItemMessageW(page, _COLORS_FONT, CB_GETCURSEL, 0, 0);
        // With no selection in the combo box, the configured face is left alone.
        if (family != CB_ERR) {
            const char *name =
                family > 0 && (uint32_t)family <= o->font_name_count ? o->font_names[family - 1] : "";
            // Names that differ only in case count as the same font and do not cause a change. The
            // default entry gives an empty name, which is also how a missing name is treated.
            if (utf8_compare_nocase(name, font->name ? font->name : "") != 0) {
                font->name = utf8_realloc_copy(font->name, name);
                run->fonts = 1;
            }
        }
        utf8_buf text;
        utf8_buf_init(&text);
        os_dialog_item_get_text(page, _COLORS_SIZE, &text);
        int size = _options_font_size_from_text(text.buf ? text.buf : "");
        utf8_buf_kill(&text);
        // Text that is not a valid size was read as 0, so it is stored as the default size.
        if (size != font->size) {
            font->size = size;
            run->fonts = 1;
        }
    }
    for (int slot = 0; slot < CONFIG_COLOR_COUNT; slot++) {
        config_color &to = config_color_table[slot];
        const config_color &from = o->color_copy[slot];
        if (to.foreground != from.foreground || to.background != from.background) {
            to.foreground = from.foreground;
            to.background = from.background;
            run->redraw = 1;
        }
        // The flags hold the bold bit, so a change here affects which fonts are needed and not
        // just how the list is painted.
        if (to.flags != from.flags) {
            to.flags = from.flags;
            run->fonts = 1;
        }
    }
}
