// The File List Editor's window: menu bar, list control and status bar around one document, the
// file commands with their prompt before unsaved changes are lost, and the list of open editors
// that the program closes in order when it exits.
#include <windows.h>
#include <commdlg.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstring>

#include "services/config.h"
#include "services/config_keys.h"
#include "services/main_startup.h"
#include "base/display_format.h"
#include "base/format.h"
#include "base/list.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/ui_text.h"
#include "base/utf8_buf.h"
#include "dialogs/about_dialog.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "os/os_control.h"
#include "os/os_init.h"
#include "os/os_menu.h"
#include "os/os_monitor.h"
#include "os/os_shell.h"
#include "os/os_window.h"
#include "window/ui.h"

// Both ends of a doubly linked list. editor_open adds at the tail, so the head is the editor open
// longest, which editor_close_all takes first, and the tail is the newest, whose placement
// editor_save_placement stores.
editor *editor_first;
editor *editor_last;

// A row with parent 0 starts a popup on the bar, and the rows after it go into that popup.
// _editor_build_menu uses parent just to tell the two kinds apart, so a command must stand below
// its own heading row. The last two fields are text ids: the label, then the help line shown in
// the status bar.
const editor_menu_row editor_menu_rows[15] = {
    {EDITOR_CMD_FILE, 0, 121, EDITOR_TEXT_HELP_FILE},
    {EDITOR_CMD_NEW, EDITOR_CMD_FILE, EDITOR_TEXT_MENU_NEW, EDITOR_TEXT_HELP_NEW},
    {EDITOR_CMD_OPEN, EDITOR_CMD_FILE, EDITOR_TEXT_MENU_OPEN, EDITOR_TEXT_HELP_OPEN},
    {EDITOR_CMD_SAVE, EDITOR_CMD_FILE, EDITOR_TEXT_MENU_SAVE, EDITOR_TEXT_HELP_SAVE},
    {EDITOR_CMD_SAVE_AS, EDITOR_CMD_FILE, EDITOR_TEXT_MENU_SAVE_AS, EDITOR_TEXT_HELP_SAVE_AS},
    {EDITOR_CMD_CLOSE, EDITOR_CMD_FILE, EDITOR_TEXT_MENU_CLOSE, EDITOR_TEXT_HELP_CLOSE},
    {EDITOR_CMD_EDIT, 0, 122, EDITOR_TEXT_HELP_EDIT},
    {EDITOR_CMD_REMOVE, EDITOR_CMD_EDIT, EDITOR_TEXT_MENU_REMOVE, EDITOR_TEXT_HELP_REMOVE},
    {EDITOR_CMD_ADD_FOLDER, EDITOR_CMD_EDIT, EDITOR_TEXT_MENU_ADD_FOLDER, EDITOR_TEXT_HELP_ADD_FOLDER},
    {EDITOR_CMD_ADD_FILES, EDITOR_CMD_EDIT, EDITOR_TEXT_MENU_ADD_FILES, EDITOR_TEXT_HELP_ADD_FILES},
    {EDITOR_CMD_READ_EXTENDED, EDITOR_CMD_EDIT, EDITOR_TEXT_MENU_READ_EXTENDED,
     EDITOR_TEXT_HELP_READ_EXTENDED},
    {EDITOR_CMD_SELECT_ALL, EDITOR_CMD_EDIT, EDITOR_TEXT_MENU_SELECT_ALL, EDITOR_TEXT_HELP_SELECT_ALL},
    {EDITOR_CMD_HELP, 0, 125, EDITOR_TEXT_HELP_HELP},
    {EDITOR_CMD_HELP_TOPICS, EDITOR_CMD_HELP, EDITOR_TEXT_MENU_HELP_TOPICS, EDITOR_TEXT_HELP_HELP_TOPICS},
    {EDITOR_CMD_ABOUT, EDITOR_CMD_HELP, EDITOR_TEXT_MENU_ABOUT, EDITOR_TEXT_HELP_ABOUT},
};

namespace {

// Used both to create the window and by AdjustWindowRect in _editor_start_rect; the two must agree
// or the computed frame won't leave the client width the columns need.
constexpr DWORD EDITOR_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

// Items that a separator comes before.
int _editor_menu_separator_before(int id)
{
    return id == EDITOR_CMD_CLOSE || id == EDITOR_CMD_ADD_FOLDER || id == EDITOR_CMD_READ_EXTENDED ||
           id == EDITOR_CMD_SELECT_ALL || id == EDITOR_CMD_ABOUT;
}

HMENU _editor_build_menu()
{
    HMENU bar = CreateMenu();
    HMENU popup = nullptr;
    for (const editor_menu_row &row : editor_menu_rows) {
        if (!row.parent) {
            // The popup gets an id of its own so that the WM_MENUSELECT handler can read it back
            // and find the help text of a heading such as File.
            popup = os_menu_append_submenu(bar, ui_text(row.text), (UINT)row.id);
            continue;
        }
        if (_editor_menu_separator_before(row.id)) os_menu_append_separator(popup);
        os_menu_append(popup, MF_STRING, (UINT_PTR)row.id, ui_text(row.text));
    }
    return bar;
}

// The filter of the Open and Save As dialogs: "CFL ... (*.cfl)", then "All Files (*.*)".
void _editor_cfl_filter(utf8_buf *out)
{
    // The filter is a run of NUL-ended pairs, label then pattern, closed by an extra NUL. The
    // pieces with inner NULs are added by count, since a plain string copy would stop at the first
    // one: " (*.cfl)" is 8 bytes, its NUL makes 9, "*.cfl" makes 14 and the last NUL 15.
    utf8_buf_copy_utf8(out, ui_text(533));
    utf8_buf_cat_counted(out, " (*.cfl)\0*.cfl\0", 15);
    utf8_buf_cat_utf8(out, ui_text(113));
    utf8_buf_cat_counted(out, " (*.*)\0*.*\0\0", 12);
}

void _editor_store_placement(editor *e)
{
    // When the rectangle can't be read, the maximized flag is left alone too, so the stored
    // placement stays one consistent set.
    if (!os_window_save_rect(e->hwnd, &editor_x, &editor_y, &editor_wide, &editor_high)) return;
    editor_maximized = (int8_t)(os_window_is_maximized(e->hwnd) ? 1 : 0);
}

// The window's part of a load or save that may show a box: counted as a modal step.
void _editor_load(editor *e, const char *path)
{
    // A counter rather than a flag, because these steps can nest. While it is above zero
    // _editor_close refuses, which keeps the record alive until the load returns and lowers the
    // count again.
    e->modal_depth++;
    editor_load_file(e, path);
    e->modal_depth--;
}

// Returns the result of the save. _editor_save_prompt passes it on, so a failed write also stops
// the close, New or Open that asked for it.
int _editor_write(editor *e, const char *path)
{
    e->modal_depth++;
    int ok = _editor_save_file(e, path);
    e->modal_depth--;
    return ok;
}

// Steps 2 to 4 of Save As: ask for a name, write, take the name.
int _editor_save_as_ask(editor *e)
{
    // Returns 1 only when a name was chosen and the write succeeded. Both buffers are released on
    // the one exit path, whatever happened before.
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    _editor_cfl_filter(&filter);
    e->modal_depth++;
    int ok = os_dialog_save_file(&chosen, e->hwnd, nullptr, e->file_name ? e->file_name : "", filter.buf,
                                 filter.len, 1, "cfl", nullptr);
    e->modal_depth--;
    if (ok) ok = _editor_write(e, chosen.buf);
    // The name is taken after the write, so a cancelled dialog or a failed write leaves the
    // document with its old name and title.
    if (ok) {
        e->file_name = utf8_realloc_copy(e->file_name, chosen.buf);
        _editor_update_title(e);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
    return ok;
}

// The editor owns its copy of the help text and frees it at the next selection. An id without a
// row leaves the pointer null, and _editor_update_status then goes back to the item counts.
void _editor_set_menu_help(editor *e, int id)
{
    if (e->menu_help_text) mem_free(e->menu_help_text);
    e->menu_help_text = nullptr;
    const editor_menu_row *row = _editor_menu_find(id);
    if (row) e->menu_help_text = utf8_alloc(ui_text(row->help));
    _editor_update_status(e);
}

void _editor_command(editor *e, int id)
{
    switch (id) {
    case EDITOR_CMD_NEW: _editor_new(e); break;
    case EDITOR_CMD_OPEN: _editor_open_file(e); break;
    case EDITOR_CMD_SAVE: _editor_save(e); break;
    case EDITOR_CMD_SAVE_AS: _editor_save_as(e, 1); break;
    // A successful close frees the record, so nothing after this switch may touch e.
    case EDITOR_CMD_CLOSE: _editor_close(e); break;
    case EDITOR_CMD_REMOVE: _editor_remove_selected(e); break;
    case EDITOR_CMD_SELECT_ALL: _editor_select_all(e); break;
    case EDITOR_CMD_ADD_FOLDER: _editor_add_folder(e); break;
    case EDITOR_CMD_ADD_FILES: _editor_add_files(e); break;
    case EDITOR_CMD_READ_EXTENDED: _editor_read_extended_information(e); break;
    case EDITOR_CMD_HELP_TOPICS: ui_show_help(e->hwnd); break;
    case EDITOR_CMD_ABOUT:
        e->modal_depth++;
        about_dialog_open(e->hwnd, 0);
        e->modal_depth--;
        break;
    default: break;
    }
}

void _editor_unlink(editor *e)
{
    list_unlink(&editor_first, &editor_last, e, &editor::next, &editor::previous);
    e->next = e->previous = nullptr;
}

}  // namespace

// ----------------------------------------------------------------------------------------------
// The window steps of the document's operations.

HCURSOR _editor_busy_begin(editor *e, int text)
{
    // Returns the cursor to hand back to _editor_busy_end. Without a window nothing is changed and
    // null is returned; _editor_busy_end makes the same test, so that null never reaches
    // SetCursor. The status text stays until a later _editor_update_status, which callers reach
    // through _editor_refresh.
    if (!e->hwnd) return nullptr;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    if (e->status) os_status_set_text_if_changed(e->status, 0, ui_text(text));
    return previous;
}

void _editor_busy_end(editor *e, HCURSOR previous)
{
    if (!e->hwnd) return;
    SetCursor(previous);
}

void _editor_invalidate_list(editor *e)
{
    if (e->list) InvalidateRect(e->list, nullptr, FALSE);
}

void _editor_refresh(editor *e)
{
    if (!e->hwnd) return;
    _editor_invalidate_list(e);
    _editor_list_update_scroll_bars(e);
    _editor_update_status(e);
}

void _editor_update_edit_menu(editor *e)
{
    if (!e->hwnd) return;
    HMENU menu = GetMenu(e->hwnd);
    if (!menu) return;
    // Remove and Read Extended work on the selected rows, so they are grayed while the selection
    // is empty. MF_BYCOMMAND also searches the popups, which is why the handle of the bar is
    // enough.
    UINT state = e->selection.count ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu, EDITOR_CMD_REMOVE, MF_BYCOMMAND | state);
    EnableMenuItem(menu, EDITOR_CMD_READ_EXTENDED, MF_BYCOMMAND | state);
}

void _editor_update_title(editor *e)
{
    if (!e->hwnd) return;
    utf8_buf title;
    utf8_buf_init(&title);
    utf8_buf_printf(&title, ui_text(EDITOR_TEXT_TITLE_FORMAT),
                    e->file_name ? path_get_name(e->file_name) : ui_text(EDITOR_TEXT_UNTITLED),
                    ui_text(EDITOR_TEXT_CAPTION));
    os_window_set_text(e->hwnd, title.buf);
    utf8_buf_kill(&title);
}

// ----------------------------------------------------------------------------------------------

const editor_menu_row *_editor_menu_find(int id)
{
    for (const editor_menu_row &row : editor_menu_rows)
        if (row.id == id) return &row;
    return nullptr;
}

// Returns 1 when the rectangle comes from the saved placement, so its position counts too, and 0
// when just its size is meaningful and the system should choose the position.
int _editor_start_rect(RECT *rect)
{
    // A saved width or height below 1 means there is no usable placement, and the default size is
    // used.
    if (editor_wide >= 1 && editor_high >= 1) {
        os_rect_place_saved(editor_x, editor_y, editor_wide, editor_high, 0, rect);
        return 1;
    }
    int width = GetSystemMetrics(SM_CXVSCROLL);
    for (int k = 0; k < EDITOR_COLUMN_COUNT; k++) width += _editor_list_default_width(k);
    *rect = {0, 0, width, width * 3 / 4};
    // Until here the rectangle is the client area: one scroll bar plus the default columns wide,
    // three quarters of that high, so 1000 wide gives 750. This adds frame, caption and menu bar
    // outward from 0,0, which can make left and top negative; the caller therefore takes
    // differences for the size.
    AdjustWindowRect(rect, EDITOR_STYLE, TRUE);
    return 0;
}

namespace {

editor *_editor_heap_record()
{
    return (editor *)mem_alloc(sizeof(editor));
}

void _editor_heap_free(editor *e)
{
    mem_free(e);
}

}  // namespace

// Allocation and release go through these two pointers and belong together: a record made by one
// allocator has to go back to its matching release function. editor_open uses both, the second
// when window creation fails, and _editor_close uses the second.
editor *(*_editor_record_alloc)() = _editor_heap_record;
void (*_editor_record_free)(editor *) = _editor_heap_free;

// Returns 1 once the window exists, even if loading the path then fails, and 0 when the window
// couldn't be created.
int editor_open(const char *path)
{
    editor *e = _editor_record_alloc();
    editor_init(e);
    e->font_height = os_font_get_height(nullptr, _editor_font());
    int icon = 16 * os_dpi_y / 96;
    // A row fits the taller of the font and a 16-pixel icon scaled by DPI, plus padding. At 144
    // DPI the icon is 24, so a 20-pixel font gives 24 + 2 = 26. The padding's division is done
    // first and drops the fraction, so it is 2 at both 96 and 144 DPI and 4 at 192.
    e->row_height = (e->font_height > icon ? e->font_height : icon) + 2 * (os_dpi_y / 96);
    HMENU menu = _editor_build_menu();
    os_register_class(CS_DBLCLKS, EDITOR_CLASS, _editor_proc, main_get_large_icon(), main_get_small_icon(),
                      LoadCursorW(nullptr, IDC_ARROW));
    RECT rc;
    int placed = _editor_start_rect(&rc);
    DWORD ex_style = WS_EX_APPWINDOW | (ui_text_rtl ? WS_EX_LAYOUTRTL : 0);
    // The record travels as the creation parameter; _editor_proc picks it up in WM_NCCREATE and
    // sets e->hwnd, which the steps below rely on. Messages may arrive before the list and status
    // bar exist, hence the null tests in _editor_layout and _editor_update_status.
    HWND hwnd = os_create_window(ex_style, EDITOR_CLASS, ui_text(EDITOR_TEXT_CAPTION), EDITOR_STYLE,
                                 placed ? rc.left : CW_USEDEFAULT, placed ? rc.top : CW_USEDEFAULT,
                                 rc.right - rc.left, rc.bottom - rc.top, nullptr, menu, os_instance, e);
    if (!hwnd) {
        // A menu is destroyed along with the window it is attached to. With no window to own it,
        // it has to be released here.
        DestroyMenu(menu);
        editor_kill(e);
        _editor_record_free(e);
        return 0;
    }
    // Scaled from the column widths, the first size may not fit the screen where the system put it.
    if (!placed) os_window_fit_to_monitor(hwnd, 0);
    _editor_list_create(e);
    e->status = os_create_window(ui_text_rtl ? WS_EX_LAYOUTRTL : 0, STATUSCLASSNAMEA, "",
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | SBARS_SIZEGRIP,
                                 0, 0, 0, 0, hwnd, nullptr, os_instance, nullptr);
    SendMessageW(e->status, WM_SETFONT, (WPARAM)_editor_font(), 0);
    // The new minimum height takes effect when the status bar next gets WM_SIZE, which
    // _editor_layout sends below. A 16-pixel font at 96 DPI gives 20.
    SendMessageW(e->status, SB_SETMINHEIGHT, (WPARAM)(e->font_height + 4 * os_dpi_y / 96), 0);
    _editor_update_title(e);
    DragAcceptFiles(hwnd, TRUE);
    _editor_layout(e);
    _editor_update_edit_menu(e);
    _editor_update_status(e);
    // The window was created with its normal rectangle, so restoring it from the maximized state
    // returns to that size.
    ShowWindow(hwnd, editor_maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    // Linked before the file loads, so that an exit while its error box is up finds the editor.
    list_link_tail(&editor_first, &editor_last, e, &editor::next, &editor::previous);
    if (path) _editor_load(e, path);
    return 1;
}

void _editor_layout(editor *e)
{
    if (!e->hwnd || !e->status || !e->list) return;
    // The status bar places and sizes itself on WM_SIZE, so this must come before its height is
    // measured. The list gets what is left: a client height of 500 with a 23-pixel bar leaves 477,
    // and a window shorter than the bar leaves 0 rather than a negative height.
    SendMessageW(e->status, WM_SIZE, 0, 0);
    RECT client, status;
    GetClientRect(e->hwnd, &client);
    GetWindowRect(e->status, &status);
    int height = client.bottom - (status.bottom - status.top);
    MoveWindow(e->list, 0, 0, client.right, height < 0 ? 0 : height, TRUE);
}

void _editor_update_status(editor *e)
{
    if (!e->status) return;
    // Menu help takes precedence over the counts for as long as a menu item with help is
    // highlighted.
    if (e->menu_help_text) {
        os_status_set_text_if_changed(e->status, 0, e->menu_help_text);
        return;
    }
    utf8_buf text, s, n;
    utf8_buf_init(&text);
    utf8_buf_init(&s);
    utf8_buf_init(&n);
    int32_t selected = e->selection.count;
    utf8_buf_format_number(&n, e->count);
    utf8_buf_format_number(&s, selected);
    // With 3 of 10 rows selected, the text gets both "3" and "10" if
    // show_number_of_results_with_selection is set, otherwise just "3". A single selected row
    // shows its name first of all when show_selected_item_in_statusbar is set, and an empty
    // selection shows the total.
    if (selected == 0) {
        if (e->count == 1)
            utf8_buf_copy_utf8(&text, ui_text(132));
        else
            utf8_buf_printf(&text, ui_text(133), n.buf);
    } else if (selected == 1 && show_selected_item_in_statusbar) {
        void *item = nullptr;
        int32_t block = 0, slot = 0;
        block_array_get_ex(&e->selection, 0, &block, &slot, &item);
        // The selection stores row numbers in its pointer slots, not pointers to entries, so the
        // value is cast back and checked against the count before it is used as an index.
        int32_t row = (int32_t)(intptr_t)item;
        if (row >= 0 && row < e->count) utf8_buf_copy_utf8(&text, e->entries[row]->name);
    } else if (show_number_of_results_with_selection) {
        if (e->count == 1)
            utf8_buf_copy_utf8(&text, ui_text(445));
        else
            utf8_buf_printf(&text, ui_text(444), s.buf, n.buf);
    } else if (selected == 1) {
        utf8_buf_copy_utf8(&text, ui_text(130));
    } else {
        utf8_buf_printf(&text, ui_text(131), s.buf);
    }
    os_status_set_text_if_changed(e->status, 0, text.buf);
    utf8_buf_kill(&n);
    utf8_buf_kill(&s);
    utf8_buf_kill(&text);
}

void editor_update_status_all()
{
    for (editor *e = editor_first; e; e = e->next) _editor_update_status(e);
}

// Returns 1 when the caller may go on and discard the document: it was unmodified, the user
// answered No, or the save succeeded. Cancel, a cancelled Save As dialog and a failed write all
// return 0.
int _editor_save_prompt(editor *e)
{
    if (!e->modified) return 1;
    // Read by WM_QUERYENDSESSION, which can arrive while the box is up; the session end is then
    // refused instead of a second prompt opening over the first.
    e->prompt_showing = 1;
    e->modal_depth++;
    int answer = os_message_box(e->hwnd, MB_YESNOCANCEL | MB_ICONWARNING, ui_text(EDITOR_TEXT_CAPTION),
                                ui_text(EDITOR_TEXT_SAVE_PROMPT),
                                e->file_name ? e->file_name : ui_text(EDITOR_TEXT_UNTITLED));
    e->modal_depth--;
    e->prompt_showing = 0;
    if (answer == IDCANCEL) return 0;
    if (answer == IDNO) return 1;
    if (e->file_name) return _editor_write(e, e->file_name);
    return _editor_save_as_ask(e);
}

int _editor_save_as(editor *e, int always_ask)
{
    // Save passes 0 and writes straight to the known name; Save As passes 1 and asks every time. A
    // document without a name asks in both cases.
    if (!always_ask && e->file_name) return _editor_write(e, e->file_name);
    return _editor_save_as_ask(e);
}

void _editor_save(editor *e)
{
    _editor_save_as(e, 0);
}

void _editor_new(editor *e)
{
    if (!_editor_save_prompt(e)) return;
    _editor_clear(e);
    _editor_update_edit_menu(e);
    _editor_refresh(e);
    _editor_update_title(e);
}

void _editor_open_file(editor *e)
{
    // The prompt comes before the dialog, but nothing is cleared yet: answering No and then
    // cancelling the dialog leaves the document and its unsaved changes in place.
    if (!_editor_save_prompt(e)) return;
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    _editor_cfl_filter(&filter);
    e->modal_depth++;
    int ok = os_dialog_open_file(&chosen, e->hwnd, nullptr, e->last_opened_file ? e->last_opened_file : "",
                                 filter.buf, filter.len, 1, "cfl",
                                 OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_ENABLESIZING);
    e->modal_depth--;
    if (ok) {
        // Remembered before the load, so the next Open dialog starts from this file even if
        // loading it fails.
        e->last_opened_file = utf8_realloc_copy(e->last_opened_file, chosen.buf);
        _editor_load(e, chosen.buf);
        _editor_update_edit_menu(e);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
}

int _editor_close(editor *e)
{
    // A prompt, dialog, menu or drag of this editor is still running and returns into it: freeing
    // the editor now would leave that step on freed memory. The close is refused like a cancelled
    // prompt; the user finishes the step and closes again.
    if (e->modal_depth > 0) return 0;
    // Stored while the window still exists, and before the prompt, so the placement is saved even
    // if the user then cancels the close.
    _editor_store_placement(e);
    config_save(0);
    if (!_editor_save_prompt(e)) return 0;
    // From here the close can't be refused. Unlinking first keeps editor_close_all and
    // editor_update_status_all from finding a half-cleared editor. DestroyWindow sends messages
    // that still reach the record through the window's user data until WM_NCDESTROY clears it, so
    // the record must be freed after it.
    _editor_unlink(e);
    HWND hwnd = e->hwnd;
    _editor_clear(e);
    DestroyWindow(hwnd);
    editor_kill(e);
    _editor_record_free(e);
    return 1;
}

int editor_close_all()
{
    // The head is read again after each close: a close may show its editor's save prompt, and
    // meanwhile the user may close any other editor, whose record is then freed.
    while (editor_first)
        if (!_editor_close(editor_first)) return 0;
    return 1;
}

void editor_save_placement()
{
    if (editor_last) _editor_store_placement(editor_last);
}

void _editor_add_folder(editor *e)
{
    utf8_buf chosen;
    utf8_buf_init(&chosen);
    e->modal_depth++;
    int ok = os_dialog_browse_folder(&chosen, e->hwnd, ui_text(EDITOR_TEXT_ADD_FOLDER_TITLE),
                                     e->last_added_folder ? e->last_added_folder : "");
    e->modal_depth--;
    if (ok) {
        HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_SCANNING);
        _editor_add_folder_path(e, chosen.buf);
        // The wait cursor ends before the refresh, whose status update then replaces the scanning
        // text with the new counts.
        _editor_busy_end(e, previous);
        _editor_refresh(e);
    }
    utf8_buf_kill(&chosen);
}

void _editor_add_files(editor *e)
{
    utf8_buf filter, chosen;
    utf8_buf_init(&filter);
    utf8_buf_init(&chosen);
    utf8_buf_copy_utf8(&filter, ui_text(113));
    utf8_buf_cat_counted(&filter, " (*.*)\0*.*\0\0", 12);
    e->modal_depth++;
    int ok = os_dialog_open_file(
        &chosen, e->hwnd, ui_text(EDITOR_TEXT_ADD_FILES_TITLE), "", filter.buf, filter.len, 1, nullptr,
        OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR | OFN_ENABLESIZING);
    e->modal_depth--;
    if (ok) {
        // A single path comes without the names' final NUL: give it one so both shapes read alike.
        utf8_buf_cat_counted(&chosen, "\0\0", 2);
        HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_SCANNING);
        _editor_add_file_names(e, chosen.buf);
        _editor_busy_end(e, previous);
        _editor_refresh(e);
    }
    utf8_buf_kill(&chosen);
    utf8_buf_kill(&filter);
}

void _editor_drop_files(editor *e, HDROP drop)
{
    // The index 0xFFFFFFFF asks for the number of dropped files; a drop without files skips
    // straight to DragFinish.
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0)) {
        // A point above the header's bottom edge appends, as one below the last row does.
        POINT p = {};
        DragQueryPoint(drop, &p);
        // The drop point is in this window's client coordinates. _editor_layout puts the list at
        // 0,0, so the same y also holds inside the list. With a 20-pixel header, y = 12 gives -1,
        // while y = 20 is looked up as a row.
        int32_t row = p.y < e->header_height ? -1 : _editor_list_row_from_y(e, p.y);
        HCURSOR previous = _editor_busy_begin(e, EDITOR_TEXT_SCANNING);
        _editor_drop_files_at(e, drop, row);
        _editor_busy_end(e, previous);
        _editor_refresh(e);
    }
    // Frees the memory the system allocated for the drop, so it must come after the last use of
    // the handle.
    DragFinish(drop);
}

LRESULT CALLBACK _editor_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // Links window and record in both directions. Messages that come before this one, or after
    // WM_NCDESTROY has cleared the user data, find no record and go to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        editor *created = (editor *)((CREATESTRUCTW *)lparam)->lpCreateParams;
        created->hwnd = hwnd;
        os_window_set_user_data(hwnd, created);
    }
    editor *e = (editor *)os_window_get_user_data(hwnd);
    if (!e) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
    case WM_SIZE: _editor_layout(e); break;
    case WM_SETFOCUS:
        if (e->list) SetFocus(e->list);
        return 0;
    // The list and status bar cover the client area, so there is nothing to draw here. The region
    // still has to be validated, or Windows would keep sending WM_PAINT; returning 1 for
    // WM_ERASEBKGND avoids a background flash.
    case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
    case WM_ERASEBKGND: return 1;
    // DefWindowProcW would destroy the window even after a refusal, so the message ends here.
    // After a successful close e is already freed and must not be used again.
    case WM_CLOSE: _editor_close(e); return 0;
    case WM_QUERYENDSESSION:
        if (e->prompt_showing) return 0;
        return _editor_save_prompt(e);
    case WM_COMMAND: _editor_command(e, LOWORD(wparam)); return 0;
    case WM_MENUSELECT: {
        int id = LOWORD(wparam);
        HMENU menu = (HMENU)lparam;
        MENUITEMINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID;
        // For a heading the low word is a position, not an id: Edit on the bar arrives as 1, and
        // the lookup by position turns it into EDITOR_CMD_EDIT. For a command it is already the
        // id, and the lookup is expected to fail and leave it alone, so command ids must stay
        // above any position in their popup.
        if (menu && GetMenuItemInfoW(menu, (UINT)id, TRUE, &info)) id = (int)info.wID;
        // The flags 0xFFFF with no menu handle mean that the menu was closed. Id 0 then drops the
        // help text and brings the counts back.
        if (HIWORD(wparam) == 0xFFFF && !menu) id = 0;
        _editor_set_menu_help(e, id);
        break;
    }
    case WM_DROPFILES: _editor_drop_files(e, (HDROP)wparam); return 0;
    case WM_NCDESTROY: os_window_set_user_data(hwnd, nullptr); break;
    default: break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}
