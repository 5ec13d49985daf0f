#include "dialogs/rename_dialog.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "services/main_startup.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "base/wchar_buf.h"
#include "dialogs/help_window.h"
#include "dialogs/rename_dialog_internal.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_draw.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/result_source.h"
#include "window/ui_window.h"

namespace {

// UI strings.
constexpr int RENAME_TEXT_TITLE_RENAME = 572;
constexpr int RENAME_TEXT_TITLE_MOVE_TO = 1566;
constexpr int RENAME_TEXT_TITLE_COPY_TO = 1565;
constexpr int RENAME_TEXT_MATCH_CASE = 575;
constexpr int RENAME_TEXT_REGEX = 576;
constexpr int RENAME_TEXT_TIP_MATCH_CASE = 585;
constexpr int RENAME_TEXT_TIP_REGEX = 586;
constexpr int RENAME_TEXT_TIP_OLD_FORMAT_REGEX = 591;
constexpr int RENAME_TEXT_TIP_NEW_FORMAT_REGEX = 594;
constexpr int RENAME_TEXT_BROWSE_TITLE = 639;
constexpr int RENAME_TEXT_RENAME_FAILED = 640;
constexpr int RENAME_TEXT_NOT_FULL_PATHS = 1635;
constexpr int RENAME_TEXT_SAME_DESTINATION = 1636;
constexpr int RENAME_TEXT_REPLACE = 1637;
constexpr int RENAME_TEXT_DEVICE_NAMES = 1630;
constexpr int RENAME_TEXT_STRIPPED_NAMES = 1631;
constexpr int RENAME_TEXT_IN_PLACE_FAILED = 1632;
constexpr int RENAME_TEXT_TOO_LONG = 1633;
constexpr int RENAME_TEXT_NOT_MOVED = 1634;
constexpr int RENAME_TEXT_NOT_MOVED_UNTOLD = 1612;
constexpr int RENAME_TEXT_ONTO_ITSELF = 1621;
constexpr int RENAME_TEXT_NO_FOLDER = 1622;
constexpr int RENAME_TEXT_NO_FOLDER_REST = 1619;
constexpr int RENAME_TEXT_OTHER_KIND = 1613;
constexpr int RENAME_TEXT_FOLDER_NOT_MADE = 1614;
constexpr int RENAME_TEXT_SHELL_ERROR = 1615;
constexpr int RENAME_TEXT_INSIDE_ITEMS = 1616;
constexpr int RENAME_TEXT_INTO_ITSELF = 1617;
constexpr int RENAME_TEXT_NOT_MOVED_NO_REASON = 1618;
constexpr int RENAME_TEXT_NESTED_LINES = 1599;
constexpr int RENAME_TEXT_NOT_WHOLE = 1598;
constexpr int RENAME_TEXT_NOT_WHOLE_NO_REASON = 1597;
constexpr int RENAME_TEXT_NOT_MOVED_EITHER = 1596;
constexpr int RENAME_TEXT_LINES_ON_SOURCES = 1594;
constexpr int RENAME_TEXT_LONG_PATH_SPELLING = 1590;
constexpr int RENAME_TEXT_OK = 4;
constexpr int RENAME_TEXT_CANCEL = 1188;

// Texts that differ between Rename (names) and the other modes (full paths).
struct _rename_mode_texts {
    int new_format_label, new_names_label, old_names_label, old_format_label;
    int tip_old_names, tip_new_names, tip_old_format, tip_new_format;
};
constexpr _rename_mode_texts _rename_texts_names = {573, 577, 579, 581, 583, 587, 589, 592};
constexpr _rename_mode_texts _rename_texts_paths = {574, 578, 580, 582, 584, 588, 590, 593};

// The default client size and the layout's floor, in 96-DPI units.
constexpr int RENAME_DEFAULT_WIDTH = 512;
constexpr int RENAME_DEFAULT_HEIGHT = 459;
constexpr int RENAME_MIN_LAYOUT_HEIGHT = 177;
constexpr int RENAME_TOOLTIP_MAX_WIDTH = 768;
constexpr int RENAME_FIRST_LINE_CAPACITY = 256;
// A box lists this many paths, then "...".
constexpr int RENAME_LISTED_PATHS = 10;
// A path in a box is broken into lines of at most this many bytes.
constexpr int RENAME_BOX_LINE_BYTES = 96;

// One entry of a format menu: its id, its text, what it inserts (or, with a closing text, the
// opening text it wraps the selection with). A text id with digits is formatted for 1 to 9.
struct _rename_menu_entry {
    int id;  // 0: a separator
    int text;
    const char *insert;
    const char *close;  // non-null: a wrap
    int digits;         // 1: nine items id .. id + 8 with the digits 1 to 9
};

constexpr _rename_menu_entry _rename_old_format_menu[] = {
    {1013, 595, "%", nullptr, 1},
    {0, 0, nullptr, nullptr, 0},
    {1022, 596, "%%", nullptr, 0},
};
constexpr _rename_menu_entry _rename_old_regex_menu[] = {
    {1043, 597, "(.*?)", nullptr, 0},
    {1044, 598, "(.*)", nullptr, 0},
    {0, 0, nullptr, nullptr, 0},
    {1045, 599, ".", nullptr, 0},
    {1046, 601, "*", nullptr, 0},
    {1047, 602, "+", nullptr, 0},
    {1048, 603, "^", nullptr, 0},
    {1049, 604, "$", nullptr, 0},
    {1050, 605, "\\b", nullptr, 0},
    {0, 0, nullptr, nullptr, 0},
    {1051, 606, "[", "]", 0},
    {1052, 607, "[^", "]", 0},
    {1053, 608, "|", nullptr, 0},
    {1054, 609, "\\", nullptr, 0},
    {1055, 610, "(", ")", 0},
    {0, 0, nullptr, nullptr, 0},
    {RENAME_REGEX_HELP, 618, nullptr, nullptr, 0},
};
constexpr _rename_menu_entry _rename_new_format_menu[] = {
    {1024, 620, "%", nullptr, 1},       {0, 0, nullptr, nullptr, 0},
    {1037, 622, "$pathpart(", ")", 0},  {1038, 625, "$strippath(", ")", 0},
    {1039, 627, "$striproot(", ")", 0}, {1040, 629, "$uppercase(", ")", 0},
    {1041, 631, "$lowercase(", ")", 0}, {1042, 632, "$titlecase(", ")", 0},
    {0, 0, nullptr, nullptr, 0},        {1033, 633, "%%", nullptr, 0},
    {1034, 634, "$$", nullptr, 0},      {1035, 635, "$(", nullptr, 0},
    {1036, 636, "$)", nullptr, 0},
};
constexpr _rename_menu_entry _rename_new_regex_menu[] = {
    {1057, 637, "\\0", nullptr, 0}, {1058, 638, "\\", nullptr, 1},
    {0, 0, nullptr, nullptr, 0},    {1067, 609, "\\", nullptr, 0},
    {0, 0, nullptr, nullptr, 0},    {RENAME_REGEX_HELP, 618, nullptr, nullptr, 0},
};
constexpr _rename_menu_entry _rename_browse_entry = {RENAME_BROWSE, 619, nullptr, nullptr, 0};

struct _rename_menu {
    const _rename_menu_entry *entries;
    int count;
    int old_format;  // inserts into the old format's edit
};
constexpr _rename_menu _rename_menus[] = {
    {_rename_old_format_menu, sizeof(_rename_old_format_menu) / sizeof(_rename_menu_entry), 1},
    {_rename_old_regex_menu, sizeof(_rename_old_regex_menu) / sizeof(_rename_menu_entry), 1},
    {_rename_new_format_menu, sizeof(_rename_new_format_menu) / sizeof(_rename_menu_entry), 0},
    {_rename_new_regex_menu, sizeof(_rename_new_regex_menu) / sizeof(_rename_menu_entry), 0},
};

rename_dialog *_rename_dialog_head = nullptr;
rename_dialog *_rename_dialog_tail = nullptr;

int _rename_title(int mode)
{
    return mode == 2   ? RENAME_TEXT_TITLE_MOVE_TO
           : mode == 3 ? RENAME_TEXT_TITLE_COPY_TO
                       : RENAME_TEXT_TITLE_RENAME;
}

const _rename_mode_texts &_rename_texts(const rename_dialog *dialog)
{
    return dialog->mode == 1 ? _rename_texts_names : _rename_texts_paths;
}

// The mode's settings.
struct _rename_settings {
    int32_t *x, *y, *wide, *high;
    int8_t *match_case, *regex;
};

_rename_settings _rename_settings_of(int mode)
{
    if (mode == 2)
        return {&advanced_move_to_x,    &advanced_move_to_y,          &advanced_move_to_wide,
                &advanced_move_to_high, &advanced_move_to_match_case, &advanced_move_to_regex};
    if (mode == 3)
        return {&advanced_copy_to_x,    &advanced_copy_to_y,          &advanced_copy_to_wide,
                &advanced_copy_to_high, &advanced_copy_to_match_case, &advanced_copy_to_regex};
    return {&rename_x, &rename_y, &rename_wide, &rename_high, &rename_match_case, &rename_regex};
}

int _rename_checked(const rename_dialog *dialog, int id)
{
    return IsDlgButtonChecked(dialog->hwnd, id) == BST_CHECKED;
}

char *_rename_pool_copy(chunk_pool *pool, const char *text, int32_t len)
{
    auto *copy = (char *)chunk_pool_alloc(pool, (uint32_t)len + 1, 65536);
    memcpy(copy, text, (size_t)len);
    copy[len] = 0;
    return copy;
}

void _rename_dialog_add_item(rename_dialog *dialog, int32_t index, const char *path, int is_folder)
{
    const char *folder, *name;
    int32_t folder_len, name_len;
    path_split(path, &folder, &folder_len, &name, &name_len);
    rename_item &item = dialog->items[index];
    item.folder = _rename_pool_copy(&dialog->pool_a, folder ? folder : "", folder ? folder_len : 0);
    item.folder_len = folder ? folder_len : 0;
    item.name = _rename_pool_copy(&dialog->pool_a, name, name_len);
    item.name_len = name_len;
    item.is_folder = is_folder;
}

// Item i's source: folder + '\' + name, or the name alone without a folder.
void _rename_item_path(const rename_item &item, utf8_buf *out)
{
    if (item.folder_len)
        utf8_buf_path_cat(out, item.folder, item.name);
    else
        utf8_buf_copy_counted(out, item.name, item.name_len);
}

// The edit's text as UTF-16.
void _rename_edit_get_wide(HWND edit, wchar_buf *out)
{
    int length = GetWindowTextLengthW(edit);
    wchar_t *text = wchar_buf_grow_no_copy(out, length + 1);
    int got = GetWindowTextW(edit, text, length + 1);
    text[got] = 0;
    out->len = got;
}

// Lines of an edit for the OK rule: a last empty line after a final line break does not count.
int32_t _rename_edit_line_count(HWND edit)
{
    int32_t count = (int32_t)SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
    if (count > 1) {
        LRESULT start = SendMessageW(edit, EM_LINEINDEX, (WPARAM)(count - 1), 0);
        if (SendMessageW(edit, EM_LINELENGTH, (WPARAM)start, 0) == 0) count--;
    }
    return count;
}

void _rename_add_tooltip(rename_dialog *dialog, int id, int text)
{
    os_tooltip_add_dialog_item(dialog->tooltip, dialog->hwnd, id, ui_text(text));
}

void _rename_dialog_add_format_tooltips(rename_dialog *dialog)
{
    int regex = _rename_checked(dialog, RENAME_REGEX);
    _rename_add_tooltip(dialog, RENAME_OLD_FORMAT,
                        regex ? RENAME_TEXT_TIP_OLD_FORMAT_REGEX : _rename_texts(dialog).tip_old_format);
    _rename_add_tooltip(dialog, RENAME_NEW_FORMAT,
                        regex ? RENAME_TEXT_TIP_NEW_FORMAT_REGEX : _rename_texts(dialog).tip_new_format);
}

// A solid triangle pointing right in the button-text colour on a transparent square.
HICON _rename_create_arrow_icon()
{
    int size = os_dpi_y / 6;
    if (size < 4) size = 4;
    int row_bytes = ((size + 15) / 16) * 2;
    auto *mask = (uint8_t *)mem_alloc((uint64_t)row_bytes * (uint64_t)size);
    memset(mask, 0xFF, (size_t)row_bytes * (size_t)size);
    int tip_x = size / 2 + size / 8 - 1, tip_y = size / 2 - 1;
    for (int k = 0; k < size / 4; k++) {
        int x = tip_x - k;
        for (int y = tip_y - k; y <= tip_y + k; y++)
            if (x >= 0 && y >= 0 && y < size) mask[y * row_bytes + x / 8] &= (uint8_t) ~(0x80 >> (x % 8));
    }
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, size, size);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, colour);
    RECT all = {0, 0, size, size};
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNTEXT));
    // The colour bitmap is black where the icon is transparent, as the AND mask expects.
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++)
            if (mask[y * row_bytes + x / 8] & (0x80 >> (x % 8))) SetPixel(dc, x, y, RGB(0, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    HBITMAP mono = CreateBitmap(size, size, 1, 1, mask);
    ICONINFO info = {TRUE, 0, 0, mono, colour};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(mono);
    DeleteObject(colour);
    mem_free(mask);
    return icon;
}

HWND _rename_create_multiline(rename_dialog *dialog, int id)
{
    HWND edit =
        os_create_edit(dialog->hwnd, id, "",
                       ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_HSCROLL, 1, 0, 0, 0);
    SendMessageW(edit, EM_SETLIMITTEXT, 2147483646, 0);
    os_edit_force_ltr(edit);
    return edit;
}

HWND _rename_create_menu_button(rename_dialog *dialog, int id)
{
    HWND button = os_create_button(dialog->hwnd, id, BS_ICON, "", 0, 0, 23);
    SendMessageW(button, BM_SETIMAGE, IMAGE_ICON, (LPARAM)dialog->arrow);
    return button;
}

void _rename_dialog_create_controls(rename_dialog *dialog)
{
    HWND hwnd = dialog->hwnd;
    const _rename_mode_texts &texts = _rename_texts(dialog);
    _rename_settings settings = _rename_settings_of(dialog->mode);
    os_create_static(hwnd, RENAME_NEW_FORMAT_LABEL, ui_text(texts.new_format_label), 0, 0, 0, 0);
    os_edit_force_ltr(os_create_edit(hwnd, RENAME_NEW_FORMAT, "", 0, 1, 0, 0, 0));
    _rename_create_menu_button(dialog, RENAME_NEW_FORMAT_MENU);
    os_create_checkbox(hwnd, RENAME_MATCH_CASE, 0, *settings.match_case, ui_text(RENAME_TEXT_MATCH_CASE), 0,
                       0, 0);
    os_create_checkbox(hwnd, RENAME_REGEX, 0, *settings.regex, ui_text(RENAME_TEXT_REGEX), 0, 0, 0);
    os_create_static(hwnd, RENAME_NEW_NAMES_LABEL, ui_text(texts.new_names_label), 0, 0, 0, 0);
    dialog->new_names = _rename_create_multiline(dialog, RENAME_NEW_NAMES);
    os_create_button(hwnd, IDOK, BS_DEFPUSHBUTTON | WS_GROUP, ui_text(RENAME_TEXT_OK), 0, 0, 0);
    os_create_button(hwnd, IDCANCEL, 0, ui_text(RENAME_TEXT_CANCEL), 0, 0, 0);
    HWND grip = CreateWindowExW(0, L"ScrollBar", nullptr, WS_CHILD | WS_VISIBLE | SBS_SIZEGRIP, 0, 0, 0, 0,
                                hwnd, (HMENU)(INT_PTR)RENAME_SIZE_GRIP, os_instance, nullptr);
    (void)grip;
    os_create_static(hwnd, RENAME_OLD_NAMES_LABEL, ui_text(texts.old_names_label), 0, 0, 0, 0);
    dialog->old_names = _rename_create_multiline(dialog, RENAME_OLD_NAMES);
    os_create_static(hwnd, RENAME_OLD_FORMAT_LABEL, ui_text(texts.old_format_label), 0, 0, 0, 0);
    os_edit_force_ltr(os_create_edit(hwnd, RENAME_OLD_FORMAT, "", 0, 1, 0, 0, 0));
    _rename_create_menu_button(dialog, RENAME_OLD_FORMAT_MENU);

    if (tooltips) {
        dialog->tooltip = os_tooltip_create();
        SendMessageW(dialog->tooltip, TTM_SETMAXTIPWIDTH, 0, os_scale_x(RENAME_TOOLTIP_MAX_WIDTH));
        _rename_add_tooltip(dialog, RENAME_OLD_NAMES, texts.tip_old_names);
        _rename_add_tooltip(dialog, RENAME_MATCH_CASE, RENAME_TEXT_TIP_MATCH_CASE);
        _rename_add_tooltip(dialog, RENAME_REGEX, RENAME_TEXT_TIP_REGEX);
        _rename_add_tooltip(dialog, RENAME_NEW_NAMES, texts.tip_new_names);
    }
}

// Replaces the edit's selection by open + selection + close and puts the caret before close.
void _rename_insert(HWND edit, const char *open, const char *close)
{
    wchar_buf text, inserted;
    wchar_buf_init(&text);
    wchar_buf_init(&inserted);
    DWORD start = 0, end = 0;
    SendMessageW(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    utf8_buf joined;
    utf8_buf_init(&joined);
    utf8_buf_copy_utf8(&joined, open);
    if (close) {
        _rename_edit_get_wide(edit, &text);
        if (end > (DWORD)text.len) end = (DWORD)text.len;
        if (start > end) start = end;
        utf8_buf sel;
        utf8_buf_init(&sel);
        utf8_buf_copy_wchar_counted(&sel, text.buf + start, (int32_t)(end - start));
        utf8_buf_cat_utf8(&joined, sel.buf);
        utf8_buf_kill(&sel);
    }
    int32_t caret = wchar_buf_copy_utf8(&inserted, joined.buf);
    if (close) utf8_buf_cat_utf8(&joined, close);
    wchar_buf_copy_utf8(&inserted, joined.buf);
    SendMessageW(edit, EM_REPLACESEL, TRUE, (LPARAM)inserted.buf);
    if (close) SendMessageW(edit, EM_SETSEL, start + (DWORD)caret, start + (DWORD)caret);
    SetFocus(edit);
    utf8_buf_kill(&joined);
    wchar_buf_kill(&inserted);
    wchar_buf_kill(&text);
}

void _rename_dialog_browse(rename_dialog *dialog)
{
    utf8_buf folder, escaped;
    utf8_buf_init(&folder);
    utf8_buf_init(&escaped);
    if (os_dialog_browse_folder(&folder, dialog->hwnd, ui_text(RENAME_TEXT_BROWSE_TITLE),
                                dialog->browse_folder)) {
        mem_free(dialog->browse_folder);
        dialog->browse_folder = (char *)mem_alloc((uint64_t)folder.len + 1);
        memcpy(dialog->browse_folder, folder.buf, (size_t)folder.len + 1);
        _rename_dialog_escape_folder(folder.buf, _rename_checked(dialog, RENAME_REGEX), &escaped);
        _rename_insert(GetDlgItem(dialog->hwnd, RENAME_NEW_FORMAT), escaped.buf, nullptr);
    }
    utf8_buf_kill(&escaped);
    utf8_buf_kill(&folder);
}

// A menu item's command: inserts or wraps in its format edit; false for ids of no menu.
int _rename_dialog_menu_command(rename_dialog *dialog, int id)
{
    for (const _rename_menu &menu : _rename_menus) {
        for (int i = 0; i < menu.count; i++) {
            const _rename_menu_entry &entry = menu.entries[i];
            if (!entry.id || !entry.insert) continue;
            int last = entry.id + (entry.digits ? 8 : 0);
            if (id < entry.id || id > last) continue;
            HWND edit = GetDlgItem(dialog->hwnd, menu.old_format ? RENAME_OLD_FORMAT : RENAME_NEW_FORMAT);
            utf8_buf text;
            utf8_buf_init(&text);
            utf8_buf_copy_utf8(&text, entry.insert);
            if (entry.digits) utf8_buf_cat_char(&text, (char)('1' + id - entry.id));
            _rename_insert(edit, text.buf, entry.close);
            utf8_buf_kill(&text);
            return 1;
        }
    }
    return 0;
}

void _rename_dialog_show_menu(rename_dialog *dialog, int button)
{
    HMENU menu = CreatePopupMenu();
    _rename_dialog_build_format_menu(dialog, menu, button == RENAME_OLD_FORMAT_MENU);
    RECT rect;
    GetWindowRect(GetDlgItem(dialog->hwnd, button), &rect);
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, ui_text_rtl ? rect.left : rect.right, rect.top, 0,
                   dialog->hwnd, nullptr);
    DestroyMenu(menu);
}

// A drive's root: a letter, its colon and a separator.
int _rename_drive_root(const char *p)
{
    return (p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z' && p[1] == ':' && path_is_separator(p[2]);
}

// A ':' names the file where the path says only as a drive's colon before a separator, after an
// optional "\\?\" prefix. Anywhere else Windows takes it as the start of a stream's name, or
// (before the first separator) as a path relative to a drive's current folder.
int _rename_colons_valid(const char *path)
{
    const char *p = path;
    if (!strncmp(p, "\\\\?\\", 4)) p += 4;
    if (_rename_drive_root(p)) p += 3;
    return !strchr(p, ':');
}

// A line that the shell takes as the path it names: a drive's root or a share first.
int _rename_full_path(const char *path)
{
    return (_rename_drive_root(path) || (path[0] == '\\' && path[1] == '\\')) && _rename_colons_valid(path);
}

// What stands at a path: its kind (0 nothing, 1 a file, 2 a folder), its size and last write.
struct _rename_state {
    int kind;
    uint64_t size, written;
};

// One item that the dialog moves or copies.
struct _rename_move {
    int32_t item;
    const char *source;  // the item's path (Move To, Copy To); null in Rename
    const char *line;    // the new path: as typed (Move To, Copy To) or resolved (Rename)
    const char *key;     // its canonical form, to compare places whatever their letter case
    int flagged;         // named by the box being built
    int is_folder;       // Move To, Copy To: the source is a folder (read before the shell runs)
    int merged;          // a folder onto a folder of its name: its entries follow it in the list
    // Read just before the shell runs, so that afterwards the line can be told to hold what was
    // moved or copied onto it.
    _rename_state source_before, line_before;
    DWORD reason;   // why it was left, when that could be found
    int cut_short;  // left with a file shorter than its source at its line
};

// A path for a box: a message box breaks no word, so a long path is broken after a separator
// (or, without one, after RENAME_BOX_LINE_BYTES bytes at a character's end) to stay on the screen.
void _rename_cat_wrapped(utf8_buf *list, const char *path)
{
    const char *start = path;
    while (strlen(start) > (size_t)RENAME_BOX_LINE_BYTES) {
        const char *cut = start + RENAME_BOX_LINE_BYTES;
        const char *separator = cut;
        while (separator > start && !path_is_separator(separator[-1])) separator--;
        if (separator > start + RENAME_BOX_LINE_BYTES / 2)
            cut = separator;
        else
            while (cut > start && (*cut & 0xC0) == 0x80) cut--;
        utf8_buf_cat_counted(list, start, (int32_t)(cut - start));
        utf8_buf_cat_char(list, '\n');
        start = cut;
    }
    utf8_buf_cat_utf8(list, start);
}

// The flagged lines for a box (those flagged `only` when it is not 0), one a line (at most
// RENAME_LISTED_PATHS, then "..."), each after its item's path when asked; returns how many.
int32_t _rename_list_flagged(const _rename_move *moves, int32_t count, utf8_buf *list, int with_sources = 0,
                             int only = 0)
{
    utf8_buf_empty(list);
    int32_t flagged = 0;
    for (int32_t k = 0; k < count; k++) {
        if (!moves[k].flagged || (only && moves[k].flagged != only)) continue;
        if (flagged < RENAME_LISTED_PATHS) {
            if (with_sources) {
                utf8_buf_cat_utf8(list, moves[k].source);
                utf8_buf_cat_utf8(list, "\n    \xE2\x86\x92 ");
            }
            _rename_cat_wrapped(list, moves[k].line);
            utf8_buf_cat_char(list, '\n');
        } else if (flagged == RENAME_LISTED_PATHS) {
            utf8_buf_cat_utf8(list, "...\n");
        }
        flagged++;
    }
    return flagged;
}

// A new path that no move may be tried with, whatever else the lines say.
enum class _rename_refusal { none, not_full_path, long_path_spelling, device, stripped, too_long };

// After "\\?\" the system takes a path letter for letter: a run of separators is not one separator
// there, nor is a '/' one at all, and a "." or ".." name is no step but a name no folder may have.
// The shell would make folders of such a line's pieces and then pair the items of its lists with
// the wrong lines, or fail at the folder made before it.
int _rename_long_path_misspelled(const char *line)
{
    if (strncmp(line, "\\\\?\\", 4)) return 0;
    for (const char *p = line + 4; *p; p++) {
        if (*p == '/' || (p[0] == '\\' && p[1] == '\\')) return 1;
        int32_t dots = p[-1] == '\\' && p[0] == '.' ? (p[1] == '.' ? 2 : 1) : 0;
        if (dots && (!p[dots] || p[dots] == '\\')) return 1;
    }
    return 0;
}

// The shell takes no path of this many UTF-16 units or more.
constexpr int32_t RENAME_SHELL_PATH_UNITS = MAX_PATH;

// What refuses a line: Windows keeps the name for a device (the system would open the device
// instead); a name ends in '.' or ' ' (the system drops them, so the move would reach another
// file, or make a name that no program opens); and, for the shell, a line that is not a full path
// or is too long for it.
_rename_refusal _rename_line_refusal(const char *line, int for_shell)
{
    if (for_shell && !_rename_full_path(line)) return _rename_refusal::not_full_path;
    if (for_shell && _rename_long_path_misspelled(line)) return _rename_refusal::long_path_spelling;
    if (path_names_device(line)) return _rename_refusal::device;
    if (for_shell && path_has_stripped_name(line)) return _rename_refusal::stripped;
    if (for_shell && utf8_wchar_length(line) >= RENAME_SHELL_PATH_UNITS) return _rename_refusal::too_long;
    return _rename_refusal::none;
}

// Refuses the whole list before anything moves when a line is refused: the box names every line
// refused for the first reason met. Returns 1 when nothing was refused.
int _rename_refuse_lines(HWND owner, int mode, _rename_move *moves, int32_t count, int for_shell)
{
    _rename_refusal first = _rename_refusal::none;
    for (int32_t k = 0; k < count && first == _rename_refusal::none; k++)
        first = _rename_line_refusal(moves[k].line, for_shell);
    if (first == _rename_refusal::none) return 1;
    for (int32_t k = 0; k < count; k++)
        moves[k].flagged = _rename_line_refusal(moves[k].line, for_shell) == first;
    utf8_buf list;
    utf8_buf_init(&list);
    _rename_list_flagged(moves, count, &list);
    const char *caption = ui_text(_rename_title(mode));
    if (first == _rename_refusal::too_long)
        os_message_box(owner, MB_OK | MB_ICONERROR, caption, ui_text(RENAME_TEXT_TOO_LONG),
                       (int)RENAME_SHELL_PATH_UNITS - 1, list.buf);
    else
        os_message_box(owner, MB_OK | MB_ICONERROR, caption,
                       ui_text(first == _rename_refusal::not_full_path        ? RENAME_TEXT_NOT_FULL_PATHS
                               : first == _rename_refusal::long_path_spelling ? RENAME_TEXT_LONG_PATH_SPELLING
                               : first == _rename_refusal::device             ? RENAME_TEXT_DEVICE_NAMES
                                                                              : RENAME_TEXT_STRIPPED_NAMES),
                       list.buf);
    utf8_buf_kill(&list);
    return 0;
}

// Rename mode: item by item, asking to retry, skip or stop when one fails. Returns 0 when the user
// stopped, or when a line names a device (then nothing moved).
int _rename_dialog_apply_rename(rename_dialog *dialog)
{
    wchar_buf text;
    wchar_buf_init(&text);
    _rename_edit_get_wide(dialog->new_names, &text);
    utf8_buf all, old_path, new_path, untouched;
    utf8_buf_init(&all);
    utf8_buf_init(&old_path);
    utf8_buf_init(&new_path);
    utf8_buf_init(&untouched);
    utf8_buf_copy_wchar_counted(&all, text.buf, text.len);
    chunk_pool paths;
    chunk_pool_init(&paths);
    auto *moves = (_rename_move *)mem_alloc((uint64_t)(dialog->item_count ? dialog->item_count : 1) *
                                            sizeof(_rename_move));
    int32_t count = 0;
    const char *line = all.buf;
    for (int32_t i = 0; i < dialog->item_count && line; i++) {
        const char *end = strstr(line, "\r\n");
        int32_t len = end ? (int32_t)(end - line) : (int32_t)strlen(line);
        utf8_buf line_text;
        utf8_buf_init(&line_text);
        utf8_buf_copy_counted(&line_text, line, len);
        line = end ? end + 2 : nullptr;
        rename_item &item = dialog->items[i];
        if (!len) {
            utf8_buf_kill(&line_text);
            continue;
        }
        _rename_item_path(item, &old_path);
        // A line left as it was keeps its file where it is, even when its name looks like an
        // environment variable: only a changed line is expanded.
        utf8_buf_path_resolve_base_unexpanded(&untouched, line_text.buf, item.folder);
        if (untouched.len == old_path.len && !memcmp(untouched.buf, old_path.buf, (size_t)old_path.len)) {
            utf8_buf_kill(&line_text);
            continue;
        }
        utf8_buf_path_resolve_base(&new_path, line_text.buf, item.folder);
        // Final separators name the place without them: left on, the folder made for the line
        // would be the item's own new path.
        new_path.len = path_resolve_steps(new_path.buf, new_path.len);
        new_path.buf[new_path.len] = 0;
        utf8_buf_kill(&line_text);
        if (new_path.len == old_path.len && !memcmp(new_path.buf, old_path.buf, (size_t)old_path.len))
            continue;
        moves[count] = {};
        moves[count].item = i;
        moves[count++].line = _rename_pool_copy(&paths, new_path.buf, new_path.len);
    }
    int go_on = _rename_refuse_lines(dialog->hwnd, dialog->mode, moves, count, 0);
    for (int32_t k = 0; go_on && k < count; k++) {
        rename_item &item = dialog->items[moves[k].item];
        const char *to = moves[k].line;
        _rename_item_path(item, &old_path);
        // Only a line naming another folder needs it made; the item's own folder exists.
        const char *new_folder;
        int32_t new_folder_len;
        path_split(to, &new_folder, &new_folder_len, nullptr, nullptr);
        int same_folder = new_folder && new_folder_len == item.folder_len &&
                          !memcmp(new_folder, item.folder, (size_t)item.folder_len);
        // The line resolved is taken as it stands when it looks rooted, so a ':' that is not a
        // drive's would move the item into a current folder or a stream, and a name ending in '.'
        // or ' ' would be made as no other program can open it: refused as a name with '*' is,
        // before any folder is made for it. The item's own folder is taken as it stands.
        int valid = _rename_colons_valid(to) && !path_has_stripped_name(same_folder ? path_get_name(to) : to);
        for (;;) {
            if (valid) {
                if (!same_folder) os_folder_create_path(to);
                if (!item.is_folder) item.is_folder = os_folder_exists(old_path.buf) ? 1 : -1;
                if (os_file_move(old_path.buf, to, 0, item.is_folder == 1)) break;
            }
            DWORD error = valid ? GetLastError() : ERROR_INVALID_NAME;
            int answer =
                os_message_box(dialog->hwnd, MB_YESNOCANCEL | MB_ICONERROR, ui_text(RENAME_TEXT_TITLE_RENAME),
                               ui_text(RENAME_TEXT_RENAME_FAILED), (int)error, old_path.buf, to);
            if (answer == IDYES) continue;
            if (answer != IDNO) go_on = 0;
            break;
        }
    }
    mem_free(moves);
    chunk_pool_kill(&paths);
    utf8_buf_kill(&untouched);
    utf8_buf_kill(&new_path);
    utf8_buf_kill(&old_path);
    utf8_buf_kill(&all);
    wchar_buf_kill(&text);
    return go_on;
}

// A list of paths each ended by '\n' (which no path holds) as the shell reads it: each ended by a
// NUL, the list by a second one.
void _rename_wide_list(const utf8_buf *list, wchar_buf *out)
{
    wchar_buf text;
    wchar_buf_init(&text);
    wchar_buf_copy_utf8(&text, list->buf);
    wchar_t *buf = wchar_buf_grow_no_copy(out, text.len + 2);
    for (int32_t k = 0; k < text.len; k++) buf[k] = text.buf[k] == L'\n' ? 0 : text.buf[k];
    buf[text.len] = 0;
    buf[text.len + 1] = 0;
    wchar_buf_kill(&text);
}

// The canonical form of a path, to compare places by: "\\?\" before a path names the same place
// as the path without it, and "\\?\UNC\" the share that follows. A run of separators ('\' or
// '/') names the place that one names, as the system takes a path (a folder pasted with its final
// separator and then "\name" is that folder's "name"): each run becomes one '\' before "." and
// ".." are resolved, since a ".." after a doubled separator climbs over the name before it. The
// "\\" that starts a share's path stays two, and a longer run there becomes those two: Wine finds
// the share's files through it.
void _rename_canonical(utf8_buf *out, const char *path)
{
    if (!strncmp(path, "\\\\?\\UNC\\", 8)) {
        utf8_buf_copy_utf8(out, "\\\\");
        utf8_buf_cat_utf8(out, path + 8);
    } else {
        utf8_buf_copy_utf8(out, strncmp(path, "\\\\?\\", 4) ? path : path + 4);
    }
    // Rewritten in place: the output never runs ahead of the input.
    char *text = out->buf;
    int32_t w = 0;
    for (int32_t r = 0; r < out->len;) {
        if (!path_is_separator(text[r])) {
            text[w++] = text[r++];
            continue;
        }
        int32_t run = r;
        while (r < out->len && path_is_separator(text[r])) r++;
        if (!run && r > 1) text[w++] = '\\';
        text[w++] = '\\';
    }
    if (text) text[w] = 0;
    out->len = w;
    utf8_buf_path_canonicalize(out);
}

const char *_rename_path_key(chunk_pool *pool, const char *path, utf8_buf *scratch)
{
    _rename_canonical(scratch, path);
    return _rename_pool_copy(pool, scratch->buf, scratch->len);
}

// The moves of one Move To or Copy To: the items handed in, then the entries of the folders that
// merge into folders of their names.
struct _rename_move_list {
    _rename_move *at;
    int32_t count, capacity;
    chunk_pool paths;  // the keys, and the paths of the merged folders' entries
    utf8_buf scratch;
};

void _rename_move_list_init(_rename_move_list *list)
{
    *list = {};
    chunk_pool_init(&list->paths);
    utf8_buf_init(&list->scratch);
}

void _rename_move_list_kill(_rename_move_list *list)
{
    mem_free(list->at);
    chunk_pool_kill(&list->paths);
    utf8_buf_kill(&list->scratch);
}

// Adds a move; copy keeps the paths in the list's pool (the items' own paths outlive the list).
void _rename_move_list_add(_rename_move_list *list, int32_t item, const char *source, const char *line,
                           int copy)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity ? list->capacity * 2 : 16;
        auto *moves = (_rename_move *)mem_alloc((uint64_t)capacity * sizeof(_rename_move));
        if (list->count) memcpy(moves, list->at, (size_t)list->count * sizeof(_rename_move));
        mem_free(list->at);
        list->at = moves;
        list->capacity = capacity;
    }
    if (copy) {
        source = _rename_pool_copy(&list->paths, source, (int32_t)strlen(source));
        line = _rename_pool_copy(&list->paths, line, (int32_t)strlen(line));
    }
    _rename_move &move = list->at[list->count++];
    move = {};
    move.item = item;
    move.source = source;
    move.line = line;
    move.key = _rename_path_key(&list->paths, line, &list->scratch);
}

// Flags the moves whose key another move has too; 1 when there are any.
int _rename_flag_shared_places(_rename_move *moves, int32_t count)
{
    auto **order = (_rename_move **)mem_alloc((uint64_t)(count ? count : 1) * sizeof(_rename_move *));
    for (int32_t k = 0; k < count; k++) order[k] = &moves[k];
    std::sort(order, order + count, [](const _rename_move *a, const _rename_move *b) {
        return utf8_compare_nocase(a->key, b->key) < 0;
    });
    int shared = 0;
    for (int32_t k = 1; k < count; k++) {
        if (utf8_compare_nocase(order[k - 1]->key, order[k]->key)) continue;
        order[k - 1]->flagged = order[k]->flagged = 1;
        shared = 1;
    }
    mem_free(order);
    return shared;
}

// Whether the move's source and its line name one place in different letter case.
int _rename_case_only(const _rename_move &move, utf8_buf *scratch)
{
    _rename_canonical(scratch, move.source);
    return !utf8_compare_nocase(scratch->buf, move.key);
}

// A box naming the flagged moves (with their sources when asked), with the text's one list.
void _rename_tell_flagged(HWND owner, int mode, const _rename_move *moves, int32_t count, int text,
                          int with_sources = 0)
{
    utf8_buf list;
    utf8_buf_init(&list);
    _rename_list_flagged(moves, count, &list, with_sources);
    os_message_box(owner, MB_OK | MB_ICONERROR, ui_text(_rename_title(mode)), ui_text(text), list.buf);
    utf8_buf_kill(&list);
}

// Flags of a move.
constexpr int RENAME_LEFT = 1;            // left out by the user, refused, or left by the shell
constexpr int RENAME_LEFT_NO_FOLDER = 2;  // its new folder does not exist and could not be made

// Reads each move's kind, and merges a folder moved or copied onto a folder of its name into it,
// as the system's own file windows do: handed to the shell, the folder would land inside that
// folder under its own name. The folder's entries are added to the list instead, each onto the
// entry of the same name in the existing folder (a subfolder that meets a folder of its name is
// merged the same way), and the folder itself is not handed over. A file and a folder of one name
// cannot replace each other (a folder replaced by a file loses what it holds, and the shell
// copies a folder onto a file as nothing, without a word): such moves are flagged. Returns how
// many.
int32_t _rename_merge_folders(int mode, _rename_move_list *list)
{
    utf8_buf pattern, name, source, line;
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_init(&source);
    utf8_buf_init(&line);
    int32_t clashes = 0;
    // The list grows while it is read: a merged folder's entries are read in their turn.
    for (int32_t k = 0; k < list->count; k++) {
        _rename_move &move = list->at[k];
        int kind = os_path_kind(move.source);
        move.is_folder = kind == 2;
        // A move onto its own path in other letters changes only the case; a source that is gone
        // is told by the shell.
        if (!kind || (mode == 2 && _rename_case_only(move, &list->scratch))) continue;
        int line_kind = os_path_kind(move.line);
        if (!line_kind) continue;
        if (line_kind != kind) {
            move.flagged = RENAME_LEFT;
            clashes++;
            continue;
        }
        // Each level makes the lines longer, so a folder that holds itself through a link ends
        // here, in lines that are refused as too long.
        if (kind == 1 || utf8_wchar_length(move.line) >= RENAME_SHELL_PATH_UNITS) continue;
        move.merged = 1;
        int32_t item = move.item;
        const char *from = move.source, *to = move.line;
        utf8_buf_path_cat(&pattern, from, "*");
        file_info info;
        HANDLE find = os_find_first(pattern.buf, &name, &info);
        if (find == INVALID_HANDLE_VALUE) continue;
        // The entries go in name order, as a folder window lists them: the shell stops at the
        // first one it cannot place, so what it leaves does not hang on the order the disk
        // happens to keep.
        chunk_pool names;
        chunk_pool_init(&names);
        const char **entries = nullptr;
        int32_t entry_count = 0, entry_capacity = 0;
        do {
            if (!strcmp(name.buf, ".") || !strcmp(name.buf, "..")) continue;
            if (entry_count == entry_capacity) {
                entry_capacity = entry_capacity ? entry_capacity * 2 : 64;
                auto **grown = (const char **)mem_alloc((uint64_t)entry_capacity * sizeof(char *));
                if (entry_count) memcpy(grown, entries, (size_t)entry_count * sizeof(char *));
                mem_free(entries);
                entries = grown;
            }
            entries[entry_count++] = _rename_pool_copy(&names, name.buf, name.len);
        } while (os_find_next(find, &name, &info));
        FindClose(find);
        std::sort(entries, entries + entry_count,
                  [](const char *a, const char *b) { return utf8_compare_nocase(a, b) < 0; });
        for (int32_t e = 0; e < entry_count; e++) {
            utf8_buf_path_cat(&source, from, entries[e]);
            utf8_buf_path_cat(&line, to, entries[e]);
            _rename_move_list_add(list, item, source.buf, line.buf, 1);
        }
        mem_free(entries);
        chunk_pool_kill(&names);
    }
    utf8_buf_kill(&line);
    utf8_buf_kill(&source);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    return clashes;
}

// The canonical form of a move's path, without a final separator.
const char *_rename_bare_key(_rename_move_list *list, const char *path)
{
    _rename_canonical(&list->scratch, path);
    while (list->scratch.len > 1 && path_is_separator(list->scratch.buf[list->scratch.len - 1]))
        list->scratch.buf[--list->scratch.len] = 0;
    return _rename_pool_copy(&list->paths, list->scratch.buf, list->scratch.len);
}

// Whether the path lies below the folder (both canonical, whatever their letter case).
int _rename_lies_below(const char *path, const char *folder)
{
    size_t len = strlen(folder);
    return strlen(path) > len && path_is_separator(path[len]) &&
           !utf8_compare_nocase_counted(path, (int32_t)len, folder, (int32_t)len);
}

// Flags the folders whose lines lie inside themselves: the shell would move the folder's entries
// one by one into its own subfolder before it failed on that subfolder. Returns how many.
int32_t _rename_flag_into_itself(_rename_move_list *list)
{
    int32_t flagged = 0;
    for (int32_t k = 0; k < list->count; k++) {
        _rename_move &move = list->at[k];
        if (!os_folder_exists(move.source)) continue;
        move.flagged = _rename_lies_below(move.key, _rename_bare_key(list, move.source));
        flagged += move.flagged;
    }
    return flagged;
}

// The canonical forms of the moves' lines (or, with of_sources, their sources) without a final
// separator, one a move; the caller frees the array.
const char **_rename_bare_keys(_rename_move_list *list, int of_sources)
{
    auto **keys = (const char **)mem_alloc((uint64_t)(list->count ? list->count : 1) * sizeof(char *));
    for (int32_t k = 0; k < list->count; k++)
        keys[k] = _rename_bare_key(list, of_sources ? list->at[k].source : list->at[k].line);
    return keys;
}

// Flags each move whose path (paths[k]) lies below the outer path of another move (outer_paths[j]
// for each j of outer, or of every move when outer is null), or with equal is that path itself;
// with flag_outer the move of that outer path is flagged too. Each folder of a path up to its root
// (and with equal the path) is looked up among the outer paths, sorted for it. Returns how many
// moves meet one.
int32_t _rename_flag_below(_rename_move_list *list, const char *const *paths, const char *const *outer_paths,
                           const int32_t *outer, int32_t outer_count, int equal, int flag_outer)
{
    int32_t count = outer ? outer_count : list->count;
    auto *order = (int32_t *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(int32_t));
    for (int32_t j = 0; j < count; j++) order[j] = outer ? outer[j] : j;
    path_sort_outer(outer_paths, order, count);
    int32_t flagged = 0;
    for (int32_t k = 0; k < list->count && count; k++) {
        int32_t met = path_find_outer(paths[k], outer_paths, order, count, equal, k);
        if (met < 0) continue;
        list->at[k].flagged = 1;
        if (flag_outer) list->at[met].flagged = 1;
        flagged++;
    }
    mem_free(order);
    return flagged;
}

// Flags the items that lie inside a folder that is moved or copied too: the shell would take such
// an item twice, once on its own and once with its folder, and the first to come takes it away
// from the line the other promised (a folder merged into its namesake would keep the old file
// there). Returns how many.
int32_t _rename_flag_inside_items(_rename_move_list *list)
{
    const char **keys = _rename_bare_keys(list, 1);
    auto *folders = (int32_t *)mem_alloc((uint64_t)(list->count ? list->count : 1) * sizeof(int32_t));
    int32_t folder_count = 0;
    for (int32_t k = 0; k < list->count; k++)
        if (os_folder_exists(list->at[k].source)) folders[folder_count++] = k;
    int32_t flagged = _rename_flag_below(list, keys, keys, folders, folder_count, 0, 0);
    mem_free(folders);
    mem_free(keys);
    return flagged;
}

// Flags the moves whose lines lie inside another move's line, and that move too: the folder that
// the inner line needs would be made at the outer line before anything moves, and the outer item
// would then land inside it, one level deeper than its line says (or, with the outer item a file,
// find a folder in its place). Returns how many lie inside another.
int32_t _rename_flag_nested_lines(_rename_move_list *list)
{
    const char **keys = _rename_bare_keys(list, 0);
    int32_t flagged = _rename_flag_below(list, keys, keys, nullptr, 0, 0, 1);
    mem_free(keys);
    return flagged;
}

// Flags the moves whose lines name another move's source or lie inside it, and that move too: the
// shell goes down its list, so whichever of the two comes first would replace the other item, or
// carry it off (or the folder its line needs), before that item's own turn; a rotation of names
// would lose a file, a swap one of the two. The item's own source is its own line's business (a
// change of case, a folder into itself). Returns how many.
int32_t _rename_flag_lines_on_sources(_rename_move_list *list)
{
    const char **lines = _rename_bare_keys(list, 0);
    const char **sources = _rename_bare_keys(list, 1);
    int32_t flagged = _rename_flag_below(list, lines, sources, nullptr, 0, 1, 1);
    mem_free(sources);
    mem_free(lines);
    return flagged;
}

// The shell makes no missing folder for a move (it answers only that the operation was
// cancelled), so each folder that a move handed over needs is made first, as Rename makes its
// own. A folder that cannot be made keeps the whole list back, told with the system's reason.
// Returns 1 when every folder stands.
int _rename_make_folders(HWND owner, int mode, _rename_move *moves, int32_t count)
{
    int32_t failed = 0;
    DWORD error = 0;
    for (int32_t k = 0; k < count; k++) {
        if (moves[k].flagged || moves[k].merged || os_folder_create_path(moves[k].line)) continue;
        if (!failed++) error = GetLastError();
        moves[k].flagged = RENAME_LEFT_NO_FOLDER;
    }
    if (!failed) return 1;
    utf8_buf list, reason;
    utf8_buf_init(&list);
    utf8_buf_init(&reason);
    _rename_list_flagged(moves, count, &list, 1, RENAME_LEFT_NO_FOLDER);
    os_error_text(&reason, error);
    os_message_box(owner, MB_OK | MB_ICONERROR, ui_text(_rename_title(mode)),
                   ui_text(RENAME_TEXT_FOLDER_NOT_MADE), (int)error, list.buf, reason.buf);
    utf8_buf_kill(&reason);
    utf8_buf_kill(&list);
    return 0;
}

// Before the shell runs, as it neither asks before moving over an existing name nor reads a line
// that is not a full path as the user meant it, and drops a trailing '.' or ' ' from a name: a
// refused line (above), one that shares its place with another item's, one that names another
// item's source or lies inside it (also among the entries of merged folders), a copy onto the
// item's own source (which the shell fails without a word), or a file and a folder of one name,
// refuses the whole list; a place that exists (but for the item's own source in another letter
// case, and a folder that the item's folder merges into) is replaced only after a Yes, and No
// leaves those items out; then the folders the lines need are made. The lines looked up here are the ones the
// shell is handed, and none of them has a name that the shell would change. Returns 0 when
// nothing may be handed over; else the moves to hand over are those neither flagged nor merged.
int _rename_check_moves(HWND owner, int mode, _rename_move_list *list)
{
    if (!_rename_refuse_lines(owner, mode, list->at, list->count, 1)) return 0;
    if (_rename_flag_shared_places(list->at, list->count)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_SAME_DESTINATION);
        return 0;
    }
    if (_rename_flag_nested_lines(list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_NESTED_LINES, 1);
        return 0;
    }
    if (_rename_flag_lines_on_sources(list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_LINES_ON_SOURCES, 1);
        return 0;
    }
    int32_t onto_itself = 0;
    for (int32_t k = 0; k < list->count; k++)
        onto_itself += list->at[k].flagged = mode == 3 && _rename_case_only(list->at[k], &list->scratch);
    if (onto_itself) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_ONTO_ITSELF, 1);
        return 0;
    }
    if (_rename_flag_into_itself(list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_INTO_ITSELF, 1);
        return 0;
    }
    if (_rename_flag_inside_items(list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_INSIDE_ITEMS, 1);
        return 0;
    }
    if (_rename_merge_folders(mode, list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_OTHER_KIND, 1);
        return 0;
    }
    // The entries of merged folders meet the same rules as the lines typed: a name that another
    // item goes to, or that another item leaves, or a path grown too long for the shell.
    if (!_rename_refuse_lines(owner, mode, list->at, list->count, 1)) return 0;
    if (_rename_flag_shared_places(list->at, list->count)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_SAME_DESTINATION);
        return 0;
    }
    if (_rename_flag_lines_on_sources(list)) {
        _rename_tell_flagged(owner, mode, list->at, list->count, RENAME_TEXT_LINES_ON_SOURCES, 1);
        return 0;
    }
    _rename_move *moves = list->at;
    int32_t count = list->count;
    for (int32_t k = 0; k < count; k++)
        moves[k].flagged =
            !moves[k].merged && os_path_exists(moves[k].line) && !_rename_case_only(moves[k], &list->scratch);
    utf8_buf names;
    utf8_buf_init(&names);
    int answer = IDYES;
    int32_t flagged = _rename_list_flagged(moves, count, &names);
    if (flagged)
        answer = os_message_box(owner, MB_YESNOCANCEL | MB_ICONWARNING, ui_text(_rename_title(mode)),
                                ui_text(RENAME_TEXT_REPLACE), (int)flagged, names.buf);
    utf8_buf_kill(&names);
    if (answer != IDYES && answer != IDNO) return 0;
    if (answer == IDYES)
        for (int32_t k = 0; k < count; k++) moves[k].flagged = 0;
    return _rename_make_folders(owner, mode, moves, count);
}

// Whether what stands at a path now differs from what stood there before.
int _rename_state_changed(const _rename_state &now, const _rename_state &before)
{
    return now.kind != before.kind || now.size != before.size || now.written != before.written;
}

void _rename_read_state(const char *path, _rename_state *state)
{
    file_info info;
    *state = {};
    if (!os_file_get_info_ok(path, &info)) return;
    state->kind = info.attributes & FILE_ATTRIBUTE_DIRECTORY ? 2 : 1;
    state->size = info.size;
    state->written = info.date_modified;
}

// Whether a file line holds what was moved or copied onto it: it has the source's size, and the
// shell's copy keeps the source's last write too, while a file that it wrote otherwise differs
// from what stood there before. A file it could not replace (held open by another program) still
// stands there unchanged, which its mere presence does not tell; a copy cut short (a full disk)
// leaves fewer bytes, though stamped with the source's last write.
int _rename_line_holds(const _rename_move &move)
{
    _rename_state now;
    _rename_read_state(move.line, &now);
    if (now.kind != 1 || now.size != move.source_before.size) return 0;
    if (now.written == move.source_before.written) return 1;
    return _rename_state_changed(now, move.line_before);
}

// The system's answer to opening the path as the shell needs it; 0 when it opens or is not there.
DWORD _rename_open_error(const char *path, DWORD access)
{
    HANDLE h = os_create_file(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, 0);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : error;
}

// A full disk: the volume of the line has less free room than the source's bytes that are not
// there yet need.
DWORD _rename_room_error(const char *source, const char *line, utf8_buf *scratch)
{
    _rename_state from, to;
    _rename_read_state(source, &from);
    _rename_read_state(line, &to);
    uint64_t there = to.kind == 1 ? to.size : 0;
    if (from.kind != 1 || there >= from.size) return 0;
    utf8_buf_copy_counted(scratch, line, path_get_parent_length(line));
    uint64_t room = 0;
    return os_folder_free_room(scratch->buf, &room) && room < from.size - there ? ERROR_DISK_FULL : 0;
}

// Why a file was not moved or copied onto its line, where the system tells it: the file at the
// line cannot be written over ("in use" while another program holds it, "access denied" when it
// is read-only), or, for a move, replaced while another program has it open at all (the system
// refuses the new file there: "access denied"); the line's volume lacks room for the source; or
// the source cannot be read (a copy) or removed (a move). 0 when none is found.
DWORD _rename_file_reason(int mode, const char *source, const char *line)
{
    int line_kind = os_path_kind(line);
    DWORD error = line_kind == 1 ? _rename_open_error(line, GENERIC_WRITE) : 0;
    if (!error && line_kind == 1 && mode == 2) {
        HANDLE h = os_create_file(line, DELETE, 0, OPEN_EXISTING, 0);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        else if (GetLastError() == ERROR_SHARING_VIOLATION)
            error = ERROR_ACCESS_DENIED;
    }
    if (!error) {
        utf8_buf scratch;
        utf8_buf_init(&scratch);
        error = _rename_room_error(source, line, &scratch);
        utf8_buf_kill(&scratch);
    }
    if (!error) error = _rename_open_error(source, mode == 2 ? DELETE : GENERIC_READ);
    return error;
}

// Whether a folder's move or copy left a file behind: a copy lacks a file of the source (or holds
// it with another size), a move left a file in the source. With a reason, the first reason found
// among those files goes there. Links to folders are not entered (they may lead back up).
int _rename_folder_lacks(int mode, const char *source, const char *line, DWORD *reason)
{
    utf8_buf pattern, name, from, to;
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_init(&from);
    utf8_buf_init(&to);
    int lacks = 0;
    utf8_buf_path_cat(&pattern, source, "*");
    file_info info;
    HANDLE find = os_find_first(pattern.buf, &name, &info);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!strcmp(name.buf, ".") || !strcmp(name.buf, "..")) continue;
            utf8_buf_path_cat(&from, source, name.buf);
            utf8_buf_path_cat(&to, line, name.buf);
            int lacking;
            if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
                lacking = !(info.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                          _rename_folder_lacks(mode, from.buf, to.buf, reason);
            } else {
                _rename_state copy;
                _rename_read_state(to.buf, &copy);
                lacking = mode == 2 || copy.kind != 1 || copy.size != info.size;
                if (lacking && reason && !*reason) *reason = _rename_file_reason(mode, from.buf, to.buf);
            }
            lacks |= lacking;
        } while ((!lacks || (reason && !*reason)) && os_find_next(find, &name, &info));
        FindClose(find);
    }
    utf8_buf_kill(&to);
    utf8_buf_kill(&from);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    return lacks;
}

// A flag value for the items of one reason while their paragraph is written.
constexpr int RENAME_LEFT_LISTING = 3;

// The box for the items the shell left (flagged RENAME_LEFT), each with its own reason where one
// can be found: one paragraph per reason, in the order the items come, files cut short apart from
// the items not placed at all. Items without a reason of their own come after those with one: a
// copy stops at the first item it cannot place, a move goes on past it; when no item has one, they
// take the shell's own error, but for a cancel that nobody gave (the shell answers so when it
// stops without asking anything).
void _rename_tell_left(HWND owner, int mode, _rename_move *moves, int32_t count, DWORD shell_error)
{
    for (int32_t k = 0; k < count; k++) {
        _rename_move &move = moves[k];
        if (move.flagged != RENAME_LEFT || move.reason) continue;
        if (move.is_folder)
            _rename_folder_lacks(mode, move.source, move.line, &move.reason);
        else
            move.reason = _rename_file_reason(mode, move.source, move.line);
    }
    utf8_buf text, list, reason;
    utf8_buf_init(&text);
    utf8_buf_init(&list);
    utf8_buf_init(&reason);
    utf8_buf_empty(&text);
    for (int32_t k = 0; k < count; k++) {
        if (moves[k].flagged != RENAME_LEFT || (!moves[k].reason && !moves[k].cut_short)) continue;
        DWORD error = moves[k].reason;
        int cut_short = moves[k].cut_short;
        for (int32_t j = k; j < count; j++)
            if (moves[j].flagged == RENAME_LEFT && moves[j].reason == error &&
                moves[j].cut_short == cut_short)
                moves[j].flagged = RENAME_LEFT_LISTING;
        _rename_list_flagged(moves, count, &list, 1, RENAME_LEFT_LISTING);
        for (int32_t j = k; j < count; j++)
            if (moves[j].flagged == RENAME_LEFT_LISTING) moves[j].flagged = RENAME_LEFT + RENAME_LEFT_LISTING;
        if (text.len) utf8_buf_cat_utf8(&text, "\n\n");
        if (error) {
            os_error_text(&reason, error);
            utf8_buf_cat_printf(&text, ui_text(cut_short ? RENAME_TEXT_NOT_WHOLE : RENAME_TEXT_NOT_MOVED),
                                (int)error, list.buf, reason.buf);
        } else {
            utf8_buf_cat_printf(&text, ui_text(RENAME_TEXT_NOT_WHOLE_NO_REASON), list.buf);
        }
    }
    int32_t untold = _rename_list_flagged(moves, count, &list, 1, RENAME_LEFT);
    if (untold && text.len) {
        utf8_buf_cat_printf(
            &text, ui_text(mode == 2 ? RENAME_TEXT_NOT_MOVED_EITHER : RENAME_TEXT_NO_FOLDER_REST), list.buf);
    } else if (untold && shell_error && shell_error != ERROR_CANCELLED) {
        os_error_text(&reason, shell_error);
        utf8_buf_printf(&text, ui_text(RENAME_TEXT_NOT_MOVED), (int)shell_error, list.buf, reason.buf);
    } else if (untold) {
        utf8_buf_printf(&text,
                        ui_text(shell_error ? RENAME_TEXT_NOT_MOVED_NO_REASON : RENAME_TEXT_NOT_MOVED_UNTOLD),
                        list.buf);
    }
    for (int32_t k = 0; k < count; k++)
        if (moves[k].flagged == RENAME_LEFT + RENAME_LEFT_LISTING) moves[k].flagged = RENAME_LEFT;
    os_message_box(owner, MB_OK | MB_ICONERROR, ui_text(_rename_title(mode)), "%s", text.buf);
    utf8_buf_kill(&reason);
    utf8_buf_kill(&list);
    utf8_buf_kill(&text);
}

// After the shell: a move that only changes letter case ends with the new case on disk; then
// each item handed over that does not stand at its line as what it was is flagged (a move whose
// source is still there, a line that names nothing, or names a file for a folder or a folder for
// a file, a file line that does not hold what was moved or copied onto it, a folder copy that
// lacks a file of its source). The shell may report success for items it left, and it shows no
// message for some failures: when it showed none, a box names what was left and why (a folder
// that could not be made is told as such: the shell's own code for it reads as a cancel), and an
// error it reported for items that all stand where they belong is told too. Returns 1 when nothing
// was left and the shell reported no error it did not show.
int _rename_check_done(HWND owner, int mode, _rename_move *moves, int32_t count, int result, int shown)
{
    utf8_buf scratch, list, reason;
    utf8_buf_init(&scratch);
    utf8_buf_init(&list);
    utf8_buf_init(&reason);
    DWORD error = (DWORD)result;
    for (int32_t k = 0; k < count; k++) {
        _rename_move &move = moves[k];
        move.reason = 0;
        move.cut_short = 0;
        if (move.flagged || move.merged) {
            move.flagged = 0;  // left out by the user, or not handed over itself
            continue;
        }
        int case_only = mode == 2 && _rename_case_only(move, &scratch);
        if (case_only && !os_file_keep_new_case(move.source, move.key)) {
            move.flagged = RENAME_LEFT;
            move.reason = GetLastError();
            continue;
        }
        int stands = os_path_kind(move.line) == (move.is_folder ? 2 : 1) &&
                     !(mode == 2 && !case_only && os_path_exists(move.source));
        // A case change has its source for its line: it stands once the new case is on disk. A
        // folder handed over goes to a line where nothing stood (one of its name is merged
        // instead): a folder there that stood before is not the item's.
        if (stands && !case_only)
            stands = move.is_folder
                         ? !move.line_before.kind &&
                               (mode == 2 || !_rename_folder_lacks(mode, move.source, move.line, nullptr))
                         : _rename_line_holds(move);
        // Only a file the shell wrote is cut short: a line that still holds what stood there
        // before (held open, refused, or never reached) was not touched at all.
        if (!stands && !move.is_folder) {
            _rename_state now;
            _rename_read_state(move.line, &now);
            move.cut_short = now.kind == 1 && now.size < move.source_before.size &&
                             _rename_state_changed(now, move.line_before);
        }
        if (!stands) {
            utf8_buf_copy_counted(&scratch, move.line, path_get_parent_length(move.line));
            move.flagged = os_folder_exists(scratch.buf) ? RENAME_LEFT : RENAME_LEFT_NO_FOLDER;
        }
    }
    const char *caption = ui_text(_rename_title(mode));
    int32_t left = _rename_list_flagged(moves, count, &list, 1, RENAME_LEFT);
    int32_t no_folder = 0;
    for (int32_t k = 0; k < count; k++) no_folder += moves[k].flagged == RENAME_LEFT_NO_FOLDER;
    if (no_folder && !shown) {
        // The shell stops at the first item it cannot place: what it left after it shares the
        // reason, whatever code the shell gives for it.
        utf8_buf rest;
        utf8_buf_init(&rest);
        utf8_buf_empty(&rest);
        if (left) utf8_buf_printf(&rest, ui_text(RENAME_TEXT_NO_FOLDER_REST), list.buf);
        _rename_list_flagged(moves, count, &list, 1, RENAME_LEFT_NO_FOLDER);
        os_message_box(owner, MB_OK | MB_ICONERROR, caption, ui_text(RENAME_TEXT_NO_FOLDER), list.buf,
                       rest.buf);
        utf8_buf_kill(&rest);
    } else if (left && !shown) {
        _rename_tell_left(owner, mode, moves, count, error);
    } else if (error && error != ERROR_CANCELLED && !shown) {
        // A cancel that nobody gave, with each item in its place, is no failure to tell.
        os_error_text(&reason, error);
        os_message_box(owner, MB_OK | MB_ICONERROR, caption, ui_text(RENAME_TEXT_SHELL_ERROR), (int)error,
                       reason.buf);
    }
    utf8_buf_kill(&reason);
    utf8_buf_kill(&list);
    utf8_buf_kill(&scratch);
    return !left && !no_folder && !(error && error != ERROR_CANCELLED && !shown);
}

// The shell's file operation with one destination per move, after the checks above; moves left
// out by the user are not handed over, nor are merged folders, whose emptied sources a move then
// removes. Returns 1 when every move handed over is done.
int _rename_transfer(HWND owner, int mode, _rename_move_list *list)
{
    int go_on = _rename_check_moves(owner, mode, list);
    _rename_move *moves = list->at;
    int32_t count = list->count;
    utf8_buf from_list, to_list;  // UTF-8 with '\n' separators
    utf8_buf_init(&from_list);
    utf8_buf_init(&to_list);
    // A fresh buffer holds no text yet: appends need an empty one.
    utf8_buf_empty(&from_list);
    utf8_buf_empty(&to_list);
    int32_t kept = 0;
    for (int32_t k = 0; go_on && k < count; k++) {
        if (moves[k].flagged || moves[k].merged) continue;
        utf8_buf_cat_utf8(&from_list, moves[k].source);
        utf8_buf_cat_char(&from_list, '\n');
        utf8_buf_cat_utf8(&to_list, moves[k].line);
        utf8_buf_cat_char(&to_list, '\n');
        kept++;
    }
    int result = 0, shown = 0;
    if (kept) {
        wchar_buf from, to;
        wchar_buf_init(&from);
        wchar_buf_init(&to);
        _rename_wide_list(&from_list, &from);
        _rename_wide_list(&to_list, &to);
        SHFILEOPSTRUCTW operation = {};
        operation.hwnd = owner;
        operation.wFunc = mode == 2 ? FO_MOVE : FO_COPY;
        operation.pFrom = from.buf;
        operation.pTo = to.buf;
        // The user has answered for every name that is replaced: the shell asks nothing more.
        operation.fFlags = FOF_MULTIDESTFILES | FOF_ALLOWUNDO | FOF_NOCONFIRMMKDIR | FOF_NOCONFIRMATION;
        for (int32_t k = 0; k < count; k++) {
            if (moves[k].flagged || moves[k].merged) continue;
            _rename_read_state(moves[k].source, &moves[k].source_before);
            _rename_read_state(moves[k].line, &moves[k].line_before);
        }
        result = os_shell_file_operation(&operation, &shown);
        if (result) debug_printf("shfileop failed %d\n", result);
        wchar_buf_kill(&to);
        wchar_buf_kill(&from);
    }
    // A merged folder's source goes once the move has emptied it, its subfolders first; what the
    // user or the shell left in it keeps it.
    for (int32_t k = count - 1; go_on && mode == 2 && k >= 0; k--)
        if (moves[k].merged) os_folder_remove(moves[k].source);
    if (go_on && kept) go_on = _rename_check_done(owner, mode, moves, count, result, shown);
    utf8_buf_kill(&to_list);
    utf8_buf_kill(&from_list);
    return go_on;
}

// Move To and Copy To: an empty line, or one naming the item's own source, leaves that item out:
// passed on, an empty destination would end the list early and the shell would silently skip
// every later item. Returns 0 when the dialog stays open: the checks refused the lines, or items
// were left.
int _rename_dialog_apply_shell(rename_dialog *dialog)
{
    wchar_buf text;
    wchar_buf_init(&text);
    _rename_edit_get_wide(dialog->new_names, &text);
    utf8_buf all, source;
    utf8_buf_init(&all);
    utf8_buf_init(&source);
    utf8_buf_copy_wchar_counted(&all, text.buf, text.len);
    auto *items = (rename_transfer_item *)mem_alloc((uint64_t)(dialog->item_count ? dialog->item_count : 1) *
                                                    sizeof(rename_transfer_item));
    chunk_pool sources;
    chunk_pool_init(&sources);
    int32_t count = 0;
    // Each line is ended where it stands.
    char *line = all.buf;
    for (int32_t i = 0; i < dialog->item_count && line; i++) {
        char *end = strstr(line, "\r\n");
        if (end) *end = 0;
        int32_t len = (int32_t)strlen(line);
        _rename_item_path(dialog->items[i], &source);
        int same = len == source.len && !memcmp(line, source.buf, (size_t)len);
        if (len && !same) items[count++] = {_rename_pool_copy(&sources, source.buf, source.len), line};
        line = end ? end + 2 : nullptr;
    }
    int go_on = rename_dialog_transfer(dialog->hwnd, dialog->mode == 2, items, count);
    chunk_pool_kill(&sources);
    mem_free(items);
    utf8_buf_kill(&source);
    utf8_buf_kill(&all);
    wchar_buf_kill(&text);
    return go_on;
}

void _rename_dialog_rebuild_from_command_line(rename_dialog *dialog)
{
    chunk_pool_clear(&dialog->pool_a);
    _rename_dialog_items_from_command_line(dialog);
    dialog->init = 1;
    _rename_dialog_fill_old_names(dialog);
    dialog->init = 0;
    _rename_dialog_read_old_names(dialog);
    _rename_dialog_generate_formats(dialog);
    _rename_dialog_update_new_names(dialog);
}

void _rename_dialog_drop(rename_dialog *dialog, HDROP drop)
{
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    utf8_buf path;
    utf8_buf_init(&path);
    for (UINT i = 0; i < count; i++) {
        os_shell_drag_query_file(&path, drop, i);
        cmdline_options_add_rename_name(main_startup_options, path.buf);
    }
    utf8_buf_kill(&path);
    DragFinish(drop);
    _rename_dialog_rebuild_from_command_line(dialog);
}

void _rename_dialog_first_selection(rename_dialog *dialog, int *focused)
{
    *focused = 0;
    int byte_wanted = dialog->mode == 1 ? (rename_select_filepart_only == 1 ||
                                           (rename_select_filepart_only == 0 && os_version_major > 5))
                                        : 1;
    if (!byte_wanted) return;
    wchar_t separator = dialog->mode == 1 ? L'.' : L'\\';
    HWND edit = GetDlgItem(dialog->hwnd, RENAME_NEW_FORMAT);
    wchar_buf text;
    wchar_buf_init(&text);
    _rename_edit_get_wide(edit, &text);
    int32_t last = -1;
    for (int32_t i = 0; i < text.len; i++)
        if (text.buf[i] == separator) last = i;
    wchar_buf_kill(&text);
    if (last < 0) return;
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, last);
    *focused = 1;
}

INT_PTR _rename_dialog_init(rename_dialog *dialog, HWND hwnd)
{
    dialog->hwnd = hwnd;
    os_window_set_user_data(hwnd, dialog);
    _rename_settings settings = _rename_settings_of(dialog->mode);
    os_window_restore_rect(nullptr, hwnd, *settings.x, *settings.y, *settings.wide, *settings.high,
                           RENAME_DEFAULT_WIDTH, RENAME_DEFAULT_HEIGHT);
    os_window_set_text(hwnd, ui_text(_rename_title(dialog->mode)));
    dialog->arrow = _rename_create_arrow_icon();
    _rename_dialog_create_controls(dialog);
    _rename_dialog_fill_old_names(dialog);
    _rename_dialog_layout(dialog);
    if (dialog->tooltip) _rename_dialog_add_format_tooltips(dialog);
    _rename_dialog_read_old_names(dialog);
    _rename_dialog_generate_formats(dialog);
    _rename_dialog_update_new_names(dialog);
    dialog->init = 0;
    os_edit_caret_to_end(GetDlgItem(hwnd, RENAME_OLD_FORMAT));
    os_edit_caret_to_end(GetDlgItem(hwnd, RENAME_NEW_FORMAT));
    int focused;
    _rename_dialog_first_selection(dialog, &focused);
    if (!dialog->window) DragAcceptFiles(hwnd, TRUE);
    debug_printf("rename dialog shown\n");
    return focused ? FALSE : TRUE;
}

INT_PTR _rename_dialog_command(rename_dialog *dialog, int id, int code)
{
    switch (id) {
    case RENAME_OLD_FORMAT:
    case RENAME_NEW_FORMAT:
        if (code == EN_CHANGE && !dialog->init) _rename_dialog_update_new_names(dialog);
        return TRUE;
    case RENAME_MATCH_CASE: _rename_dialog_update_new_names(dialog); return TRUE;
    case RENAME_REGEX:
        _rename_dialog_update_format_tooltips(dialog);
        _rename_dialog_generate_formats(dialog);
        _rename_dialog_update_new_names(dialog);
        return TRUE;
    case RENAME_OLD_NAMES:
        if (code != EN_CHANGE) return TRUE;
        if (!dialog->init) {
            _rename_dialog_read_old_names(dialog);
            _rename_dialog_update_new_names(dialog);
        }
        _rename_dialog_update_ok(dialog);
        return TRUE;
    case RENAME_NEW_NAMES:
        if (code == EN_CHANGE) _rename_dialog_update_ok(dialog);
        return TRUE;
    case RENAME_OLD_FORMAT_MENU:
    case RENAME_NEW_FORMAT_MENU: _rename_dialog_show_menu(dialog, id); return TRUE;
    case RENAME_REGEX_HELP: help_window_show_regex_syntax(dialog->hwnd); return TRUE;
    case RENAME_BROWSE: _rename_dialog_browse(dialog); return TRUE;
    case IDOK:
        if (!(dialog->mode == 1 ? _rename_dialog_apply_rename(dialog) : _rename_dialog_apply_shell(dialog)))
            return TRUE;
        _rename_dialog_save_settings(dialog);
        EndDialog(dialog->hwnd, IDOK);
        return TRUE;
    case IDCANCEL:
        _rename_dialog_save_settings(dialog);
        EndDialog(dialog->hwnd, IDCANCEL);
        return TRUE;
    }
    return _rename_dialog_menu_command(dialog, id);
}

INT_PTR CALLBACK _rename_dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto *dialog = (rename_dialog *)os_window_get_user_data(hwnd);
    switch (message) {
    case WM_INITDIALOG: return _rename_dialog_init((rename_dialog *)lparam, hwnd);
    case WM_SIZE:
        if (dialog) _rename_dialog_layout(dialog);
        return TRUE;
    case WM_COMMAND:
        if (dialog) return _rename_dialog_command(dialog, LOWORD(wparam), HIWORD(wparam));
        break;
    case WM_DROPFILES:
        if (dialog && !dialog->window) {
            _rename_dialog_drop(dialog, (HDROP)wparam);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

void _rename_dialog_link(rename_dialog *dialog)
{
    list_link_tail(&_rename_dialog_head, &_rename_dialog_tail, dialog);
}

void _rename_dialog_unlink(rename_dialog *dialog)
{
    list_unlink(&_rename_dialog_head, &_rename_dialog_tail, dialog);
}

}  // namespace

rename_dialog *_rename_dialog_find(HWND window)
{
    for (rename_dialog *dialog = _rename_dialog_head; dialog; dialog = dialog->next)
        if (dialog->hwnd && os_window_is_in_same_popup(dialog->hwnd, window)) return dialog;
    return nullptr;
}

void _rename_dialog_items_from_command_line(rename_dialog *dialog)
{
    mem_free(dialog->items);
    dialog->item_count = main_startup_options ? main_startup_options->rename_name_count : 0;
    dialog->items = (rename_item *)mem_alloc((uint64_t)(dialog->item_count ? dialog->item_count : 1) *
                                             sizeof(rename_item));
    int32_t i = 0;
    for (cmdline_rename_name *name = main_startup_options ? main_startup_options->rename_name_head : nullptr;
         name && i < dialog->item_count; name = name->next)
        _rename_dialog_add_item(dialog, i++, name->text, 0);
    dialog->item_count = i;
}

void _rename_dialog_fill_old_names(rename_dialog *dialog)
{
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_empty(&text);
    for (int32_t i = 0; i < dialog->item_count; i++) {
        if (i) utf8_buf_cat_counted(&text, "\r\n", 2);
        const rename_item &item = dialog->items[i];
        if (dialog->mode != 1 && item.folder_len) {
            utf8_buf_cat_counted(&text, item.folder, item.folder_len);
            utf8_buf_cat_char(&text, '\\');
        }
        utf8_buf_cat_counted(&text, item.name, item.name_len);
    }
    os_window_set_text(dialog->old_names, text.buf);
    utf8_buf_kill(&text);
}

void _rename_dialog_read_old_names(rename_dialog *dialog)
{
    // The lines point into the text as last read, which the next read replaces in the same
    // storage: the list is read again on every key press in it, so nothing may pile up per line
    // or per read.
    os_window_get_text(dialog->old_names, &dialog->old_names_text);
    char *line = dialog->old_names_text.buf;
    char *text_end = line + dialog->old_names_text.len;
    dialog->line_count = 0;
    for (;;) {
        char *end = line;
        while ((end = (char *)memchr(end, '\r', (size_t)(text_end - end))) && end[1] != '\n') end++;
        int32_t len = (int32_t)((end ? end : text_end) - line);
        // A final line break adds no empty line; an empty text is one empty line.
        if (!end && !len && dialog->line_count) break;
        if (dialog->line_count == dialog->line_capacity) {
            int32_t capacity = dialog->line_capacity ? dialog->line_capacity * 2 : RENAME_FIRST_LINE_CAPACITY;
            auto *lines = (rename_line *)mem_alloc((uint64_t)capacity * sizeof(rename_line));
            if (dialog->line_count)
                memcpy(lines, dialog->lines, (size_t)dialog->line_count * sizeof(rename_line));
            mem_free(dialog->lines);
            dialog->lines = lines;
            dialog->line_capacity = capacity;
        }
        line[len] = 0;
        rename_line &entry = dialog->lines[dialog->line_count++];
        entry.text = line;
        entry.len = len;
        entry.new_name = nullptr;
        entry.new_len = 0;
        if (!end) break;
        line = end + 2;
    }
}

void _rename_dialog_update_ok(rename_dialog *dialog)
{
    int ok = dialog->item_count > 0 && _rename_edit_line_count(dialog->old_names) == dialog->item_count &&
             _rename_edit_line_count(dialog->new_names) == dialog->item_count;
    if (ok)
        os_dialog_item_enable(dialog->hwnd, IDOK);
    else
        os_dialog_item_disable(dialog->hwnd, IDOK);
}

void _rename_dialog_update_format_tooltips(rename_dialog *dialog)
{
    if (!dialog->tooltip) return;
    os_tooltip_remove_dialog_item(dialog->tooltip, dialog->hwnd, RENAME_OLD_FORMAT);
    os_tooltip_remove_dialog_item(dialog->tooltip, dialog->hwnd, RENAME_NEW_FORMAT);
    _rename_dialog_add_format_tooltips(dialog);
}

void _rename_dialog_save_settings(rename_dialog *dialog)
{
    _rename_settings settings = _rename_settings_of(dialog->mode);
    os_window_save_rect(dialog->hwnd, settings.x, settings.y, settings.wide, settings.high);
    *settings.match_case = (int8_t)_rename_checked(dialog, RENAME_MATCH_CASE);
    *settings.regex = (int8_t)_rename_checked(dialog, RENAME_REGEX);
}

void _rename_dialog_layout(rename_dialog *dialog)
{
    HWND hwnd = dialog->hwnd;
    RECT client;
    GetClientRect(hwnd, &client);
    int w = os_unscale_x(client.right), h = os_unscale_y(client.bottom);
    const _rename_mode_texts &texts = _rename_texts(dialog);
    int label = 0, button = 51, match_case = 0, regex = 0;
    os_text_width_max_96(hwnd, ui_text(texts.old_format_label), &label);
    os_text_width_max_96(hwnd, ui_text(texts.new_format_label), &label);
    label += 6;
    os_text_width_max_96(hwnd, ui_text(RENAME_TEXT_OK), &button);
    os_text_width_max_96(hwnd, ui_text(RENAME_TEXT_CANCEL), &button);
    button += 24;
    os_text_width_max_96(hwnd, ui_text(RENAME_TEXT_MATCH_CASE), &match_case);
    os_text_width_max_96(hwnd, ui_text(RENAME_TEXT_REGEX), &regex);
    int d = w - 24 > 2 * (button - 24) + 54 ? w - 24 : 2 * (button - 24) + 54;
    int g = h - 24 > RENAME_MIN_LAYOUT_HEIGHT ? h - 24 : RENAME_MIN_LAYOUT_HEIGHT;
    int half = (g - RENAME_MIN_LAYOUT_HEIGHT) / 2;
    struct {
        int id, x, y, width, height;
    } const places[] = {
        {RENAME_OLD_NAMES_LABEL, 12, 12, d, 15},
        {RENAME_OLD_NAMES, 12, 30, d, half},
        {RENAME_OLD_FORMAT_LABEL, 12, half + 39, label, 15},
        {RENAME_OLD_FORMAT, label + 12, half + 37, d - label - 29, 21},
        {RENAME_OLD_FORMAT_MENU, d - 11, half + 36, 23, 23},
        {RENAME_NEW_FORMAT_LABEL, 12, half + 68, label, 15},
        {RENAME_NEW_FORMAT, label + 12, half + 66, d - label - 29, 21},
        {RENAME_NEW_FORMAT_MENU, d - 11, half + 65, 23, 23},
        {RENAME_MATCH_CASE, 12, half + 94, match_case + 22, 15},
        {RENAME_REGEX, 12, half + 115, regex + 22, 15},
        {RENAME_NEW_NAMES_LABEL, 12, half + 136, d, 15},
        {RENAME_NEW_NAMES, 12, half + 154, d, half},
        {IDCANCEL, d - button + 12, g - 11, button, 23},
        {IDOK, d - 2 * button + 6, g - 11, button, 23},
    };
    for (const auto &place : places)
        os_dialog_item_move_96(hwnd, place.id, place.x, place.y, place.width, place.height);
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    os_window_move(GetDlgItem(hwnd, RENAME_SIZE_GRIP), client.right - grip, client.bottom - grip, grip, grip);
    InvalidateRect(hwnd, nullptr, TRUE);
}

void _rename_dialog_update_new_names(rename_dialog *dialog)
{
    utf8_buf old_format, new_format, joined;
    utf8_buf_init(&old_format);
    utf8_buf_init(&new_format);
    utf8_buf_init(&joined);
    os_dialog_item_get_text(dialog->hwnd, RENAME_OLD_FORMAT, &old_format);
    os_dialog_item_get_text(dialog->hwnd, RENAME_NEW_FORMAT, &new_format);
    // A pattern that does not compile, or a name whose match failed, keeps its old name: the list
    // itself shows it, and no box interrupts the typing.
    _rename_compute_new_names(dialog->lines, dialog->line_count, old_format.buf, new_format.buf,
                              _rename_checked(dialog, RENAME_MATCH_CASE),
                              _rename_checked(dialog, RENAME_REGEX), &dialog->pool_b, &joined);
    os_window_set_text(dialog->new_names, joined.buf);
    // Setting a multi-line edit's text sends no change notification, so the OK rule is checked
    // here: a format change may have restored a list that a deleted line had made short.
    _rename_dialog_update_ok(dialog);
    utf8_buf_kill(&joined);
    utf8_buf_kill(&new_format);
    utf8_buf_kill(&old_format);
}

void _rename_dialog_generate_formats(rename_dialog *dialog)
{
    utf8_buf old_format, new_format;
    utf8_buf_init(&old_format);
    utf8_buf_init(&new_format);
    _rename_generate_formats(dialog->lines, dialog->line_count, _rename_checked(dialog, RENAME_REGEX),
                             &old_format, &new_format);
    // Each write of a one-line edit notifies a change; the caller computes once afterwards.
    int init = dialog->init;
    dialog->init = 1;
    os_dialog_item_set_text(dialog->hwnd, RENAME_OLD_FORMAT, old_format.buf);
    os_dialog_item_set_text(dialog->hwnd, RENAME_NEW_FORMAT, new_format.buf);
    dialog->init = init;
    utf8_buf_kill(&new_format);
    utf8_buf_kill(&old_format);
}

void _rename_dialog_build_format_menu(rename_dialog *dialog, HMENU menu, int old_format)
{
    int regex = _rename_checked(dialog, RENAME_REGEX);
    const _rename_menu &table = _rename_menus[(old_format ? 0 : 2) + (regex ? 1 : 0)];
    utf8_buf text;
    utf8_buf_init(&text);
    if (!old_format && dialog->mode != 1) {
        os_menu_append(menu, MF_STRING, _rename_browse_entry.id, ui_text(_rename_browse_entry.text));
        os_menu_append_separator(menu);
    }
    for (int i = 0; i < table.count; i++) {
        const _rename_menu_entry &entry = table.entries[i];
        if (!entry.id) {
            os_menu_append_separator(menu);
        } else if (entry.digits) {
            for (int digit = 1; digit <= 9; digit++) {
                utf8_buf_printf(&text, ui_text(entry.text), digit, digit);
                os_menu_append(menu, MF_STRING, (UINT_PTR)(entry.id + digit - 1), text.buf);
            }
        } else {
            os_menu_append(menu, MF_STRING, (UINT_PTR)entry.id, ui_text(entry.text));
        }
    }
    utf8_buf_kill(&text);
}

void _rename_dialog_escape_folder(const char *folder, int regex, utf8_buf *out)
{
    utf8_buf_empty(out);
    for (const char *p = folder; *p; p++) {
        if (regex) {
            if (*p == '\\') utf8_buf_cat_char(out, '\\');
        } else if (*p == '$' || *p == '%') {
            utf8_buf_cat_char(out, *p);
        } else if (*p == '(' || *p == ')') {
            utf8_buf_cat_char(out, '$');
        }
        utf8_buf_cat_char(out, *p);
    }
}

int rename_dialog_transfer(HWND owner, int move, const rename_transfer_item *items, int32_t count)
{
    _rename_move_list list;
    _rename_move_list_init(&list);
    for (int32_t i = 0; i < count; i++) {
        // A line's final separators, and its "." and ".." steps, name the place the line names
        // without them (a folder's path typed with its final backslash, or "\\.", is that folder).
        // They are taken off before anything reads the line, so the checks, the folders made, the
        // shell and the read-backs all see one spelling: left on, the folder made for the line
        // would be the item's own new path, and the shell would put the item inside it, or make the
        // folder a ".." climbs out of.
        const char *line = items[i].destination;
        int32_t len = (int32_t)strlen(line);
        utf8_buf_copy_counted(&list.scratch, line, len);
        int32_t kept = path_resolve_steps(list.scratch.buf, len);
        if (kept < len) line = _rename_pool_copy(&list.paths, list.scratch.buf, kept);
        // A move onto its own path has nothing to do.
        if (move && !strcmp(items[i].source, line)) continue;
        _rename_move_list_add(&list, i, items[i].source, line, 0);
    }
    int done = _rename_transfer(owner, move ? 2 : 3, &list);
    _rename_move_list_kill(&list);
    return done;
}

int rename_dialog_rename_in_place(HWND owner, const char *from, const char *to, int is_folder)
{
    const char *caption = ui_text(RENAME_TEXT_TITLE_RENAME);
    const char *name = path_get_name(to);
    if (path_names_device(name)) {
        utf8_buf list;
        utf8_buf_init(&list);
        utf8_buf_copy_utf8(&list, to);
        utf8_buf_cat_char(&list, '\n');
        os_message_box(owner, MB_OK | MB_ICONERROR, caption, ui_text(RENAME_TEXT_DEVICE_NAMES), list.buf);
        utf8_buf_kill(&list);
        return 0;
    }
    DWORD error = ERROR_INVALID_NAME;
    if (!path_has_stripped_name(name)) {
        if (os_file_move(from, to, 0, is_folder)) return 1;
        error = GetLastError();
        // The shell may do what the direct move could not; its own messages tell its failures.
        int shown = 0;
        if (!os_shell_rename(owner, from, to, &shown)) return 1;
        if (shown) return 0;
    }
    utf8_buf reason;
    utf8_buf_init(&reason);
    os_error_text(&reason, error);
    os_message_box(owner, MB_OK | MB_ICONERROR, caption, ui_text(RENAME_TEXT_IN_PLACE_FAILED), (int)error,
                   from, to, reason.buf);
    utf8_buf_kill(&reason);
    return 0;
}

int rename_dialog_translate_message(MSG *msg)
{
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    rename_dialog *dialog = _rename_dialog_find(msg->hwnd);
    if (!dialog) return 0;
    int modifiers = os_get_modifier_state();
    if ((msg->wParam == 'Z' && modifiers == 1) || (msg->wParam == VK_BACK && modifiers == 4)) {
        if ((msg->hwnd == dialog->old_names || msg->hwnd == dialog->new_names) &&
            SendMessageW(msg->hwnd, EM_CANUNDO, 0, 0)) {
            SendMessageW(msg->hwnd, EM_UNDO, 0, 0);
            return 1;
        }
        return 0;
    }
    if (msg->wParam == VK_F1 && modifiers == 0 && _rename_checked(dialog, RENAME_REGEX) &&
        (msg->hwnd == GetDlgItem(dialog->hwnd, RENAME_OLD_FORMAT) ||
         msg->hwnd == GetDlgItem(dialog->hwnd, RENAME_NEW_FORMAT))) {
        help_window_show_regex_syntax(dialog->hwnd);
        return 1;
    }
    return 0;
}

int rename_dialog_open(ui_window *window, int mode)
{
    int allowed = mode == 1 ? allow_rename : mode == 2 ? allow_cut : allow_copy;
    if (!allowed) return 0;
    rename_dialog dialog = {};
    dialog.mode = mode;
    dialog.window = window;
    chunk_pool_init(&dialog.pool_a);
    chunk_pool_init(&dialog.pool_b);
    utf8_buf_init(&dialog.old_names_text);
    if (window) {
        int32_t count = result_source_get_selection_count(window);
        if (mode == 1 && count <= 1) return 0;
        dialog.item_count = count;
        dialog.items = (rename_item *)mem_alloc((uint64_t)(count ? count : 1) * sizeof(rename_item));
        utf8_buf path;
        utf8_buf_init(&path);
        for (int32_t i = 0; i < count; i++) {
            result_source_get_selection_full_path_name(window, i, &path);
            _rename_dialog_add_item(&dialog, i, path.buf,
                                    result_source_is_folder_selection(window, i) ? 1 : -1);
        }
        utf8_buf_kill(&path);
    } else {
        _rename_dialog_items_from_command_line(&dialog);
    }
    _rename_dialog_link(&dialog);
    dialog.init = 1;
    os_dialog_box(window ? window->hwnd : nullptr, 1, _rename_dialog_proc, (LPARAM)&dialog);
    if (dialog.tooltip) DestroyWindow(dialog.tooltip);
    mem_free(dialog.lines);
    utf8_buf_kill(&dialog.old_names_text);
    mem_free(dialog.items);
    mem_free(dialog.browse_folder);
    chunk_pool_kill(&dialog.pool_a);
    chunk_pool_kill(&dialog.pool_b);
    if (dialog.arrow) DestroyIcon(dialog.arrow);
    _rename_dialog_unlink(&dialog);
    return 1;
}
