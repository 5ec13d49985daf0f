#pragma once
// Internals of the File List Editor's document reached by its window and its tests.
#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "base/utf8_buf.h"
#include "dialogs/editor.h"

// Scans the folder (no trailing separator) and inserts its whole subtree before row index, each
// folder followed at once by its own subtree; returns the index after the last inserted row.
int32_t _editor_scan_folder(editor *e, int32_t index, const char *folder);

// The cores of Add Folder, Add Files and a drop, without their dialogs and the window's refresh.
// Add Folder: the chosen folder (size not available) and its subtree appended.
void _editor_add_folder_path(editor *e, const char *path);
// Add Files: the open dialog's result, one path or a folder and NUL-separated names ended by an
// empty one.
void _editor_add_file_names(editor *e, const char *result);
// A drop before the row (negative or not below count: appended); selection, focus and anchor stay
// on their entries. The caller finishes the drop.
void _editor_drop_files_at(editor *e, HDROP drop, int32_t row);

void _editor_remove_selected(editor *e);
void _editor_read_extended_information(editor *e);
void _editor_clear(editor *e);
void _editor_sort(editor *e, int column);

// The ascending comparator of a column but Type, shaped for sort_multithreaded.
int _editor_compare_filename(const void *a, const void *b);
int _editor_compare_size(const void *a, const void *b);
int _editor_compare_extension(const void *a, const void *b);
int _editor_compare_date_modified(const void *a, const void *b);
int _editor_compare_date_created(const void *a, const void *b);
int _editor_compare_attributes(const void *a, const void *b);
// The Type order with the shell asked at each comparison: the reference for the cached sort.
int _editor_compare_type_uncached(const void *a, const void *b);

// Where the editors' records come from and go back to: the heap. A test may put records of its
// own in their place, to see whether anything reads a record after its editor closed.
extern editor *(*_editor_record_alloc)();
extern void (*_editor_record_free)(editor *);

// Selects a row (tests and the list control).
void _editor_select(editor *e, int32_t index);

// Writes the rows as a cfl file; 1 saved, 0 failed (reported to the user).
int _editor_save_file(editor *e, const char *path);

// ----------------------------------------------------------------------------------------------
// The list control (editor_list.cpp).

constexpr const char *EDITOR_LIST_CLASS = "Corvenlake_UI_EDITOR_LISTVIEW";
constexpr int EDITOR_LIST_ID = 10005;
constexpr int EDITOR_HEADER_ID = 10004;

LRESULT CALLBACK _editor_list_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// Registers the class when needed and makes the list control and its header for the editor window.
void _editor_list_create(editor *e);
// The default GUI font of the list, its header and the status bar.
HFONT _editor_font();
// The default width of a column at the current DPI.
int _editor_list_default_width(int kind);

// The one selection change of keys and the mouse: row (valid when 0 <= row < count), Ctrl and
// Shift held, the right button, and whether a Shift range is taken out instead of added.
void _editor_list_select(editor *e, int32_t row, int ctrl, int shift, int right, int remove_range);
int _editor_list_is_selected(const editor *e, int32_t row);
void _editor_list_set_focus(editor *e, int32_t row);
void _editor_list_ensure_visible(editor *e, int32_t row);
void _editor_list_invalidate_row(editor *e, int32_t row);
// The row under the client y (may be count or more below the last row); -1 above the rows.
int32_t _editor_list_row_from_y(editor *e, int y);
int32_t _editor_list_get_vpos(editor *e);
void _editor_list_set_vpos(editor *e, int32_t rows);
int _editor_list_get_hpos(editor *e);
void _editor_list_set_hpos(editor *e, int pixels);
void _editor_list_update_scroll_bars(editor *e);
void _editor_list_position_header(editor *e);
int _editor_list_get_total_width(editor *e);
void _editor_list_autosize_column(editor *e, int kind);
// The cell's text as painting shows it (empty for a cell left blank).
void _editor_get_cell_text(editor *e, int32_t row, int kind, utf8_buf *out);
// x, y in screen coordinates, or both -1 from the keyboard.
void _editor_list_context_menu(editor *e, int x, int y);
void _editor_list_mouse_select(editor *e, int y);
void _editor_select_all(editor *e);

// ----------------------------------------------------------------------------------------------
// The editor window (editor_window.cpp).

constexpr const char *EDITOR_CLASS = "Corvenlake_EDITOR";

// Menu and context-menu commands.
enum : int {
    EDITOR_CMD_FILE = 10001,
    EDITOR_CMD_EDIT = 10002,
    EDITOR_CMD_HELP = 10003,
    EDITOR_CMD_NEW = 10100,
    EDITOR_CMD_OPEN = 10101,
    EDITOR_CMD_SAVE = 10102,
    EDITOR_CMD_SAVE_AS = 10103,
    EDITOR_CMD_CLOSE = 10104,
    EDITOR_CMD_REMOVE = 10200,
    EDITOR_CMD_SELECT_ALL = 10201,
    EDITOR_CMD_ADD_FOLDER = 10202,
    EDITOR_CMD_ADD_FILES = 10203,
    EDITOR_CMD_READ_EXTENDED = 10204,
    EDITOR_CMD_HELP_TOPICS = 10300,
    EDITOR_CMD_ABOUT = 10301,
};

// UI strings of the editor.
enum : int {
    EDITOR_TEXT_CAPTION = 361,
    EDITOR_TEXT_UNTITLED = 362,
    EDITOR_TEXT_TITLE_FORMAT = 363,
    EDITOR_TEXT_SAVE_PROMPT = 364,
    EDITOR_TEXT_SAVE_ERROR = 365,
    EDITOR_TEXT_OPEN_ERROR = 366,
    EDITOR_TEXT_FILENAME = 367,
    EDITOR_TEXT_SCANNING = 368,
    EDITOR_TEXT_SAVING = 369,
    EDITOR_TEXT_OPENING = 370,
    EDITOR_TEXT_ADD_FOLDER_TITLE = 371,
    EDITOR_TEXT_ADD_FILES_TITLE = 372,
    EDITOR_TEXT_MENU_NEW = 373,
    EDITOR_TEXT_MENU_OPEN = 374,
    EDITOR_TEXT_MENU_SAVE = 375,
    EDITOR_TEXT_MENU_SAVE_AS = 376,
    EDITOR_TEXT_MENU_CLOSE = 377,
    EDITOR_TEXT_MENU_REMOVE = 378,
    EDITOR_TEXT_MENU_ADD_FOLDER = 379,
    EDITOR_TEXT_MENU_ADD_FILES = 380,
    EDITOR_TEXT_MENU_READ_EXTENDED = 381,
    EDITOR_TEXT_MENU_SELECT_ALL = 382,
    EDITOR_TEXT_MENU_HELP_TOPICS = 383,
    EDITOR_TEXT_MENU_ABOUT = 384,
    EDITOR_TEXT_HELP_FILE = 385,
    EDITOR_TEXT_HELP_NEW = 386,
    EDITOR_TEXT_HELP_OPEN = 387,
    EDITOR_TEXT_HELP_SAVE = 388,
    EDITOR_TEXT_HELP_SAVE_AS = 389,
    EDITOR_TEXT_HELP_CLOSE = 390,
    EDITOR_TEXT_HELP_EDIT = 391,
    EDITOR_TEXT_HELP_REMOVE = 392,
    EDITOR_TEXT_HELP_ADD_FOLDER = 393,
    EDITOR_TEXT_HELP_ADD_FILES = 394,
    EDITOR_TEXT_HELP_READ_EXTENDED = 395,
    EDITOR_TEXT_HELP_SELECT_ALL = 396,
    EDITOR_TEXT_HELP_HELP = 397,
    EDITOR_TEXT_HELP_HELP_TOPICS = 398,
    EDITOR_TEXT_HELP_ABOUT = 399,
    EDITOR_TEXT_SORTING = 61,
    EDITOR_TEXT_READING = 623,
};

// One row of the menu bar: the command, its menu (0: a menu-bar item), its text and help text.
struct editor_menu_row {
    int id;
    int parent;
    int text;
    int help;
};
extern const editor_menu_row editor_menu_rows[15];
// The row of a command id, or null.
const editor_menu_row *_editor_menu_find(int id);

// The open editors, oldest first.
extern editor *editor_first;
extern editor *editor_last;

LRESULT CALLBACK _editor_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The outer rectangle an editor opens with; 0 when only its size is set (the system places it).
int _editor_start_rect(RECT *rect);
void _editor_update_status(editor *e);
// 0: stop (cancelled, or the save failed), 1: go on.
int _editor_save_prompt(editor *e);
// 1 when saved.
int _editor_save_as(editor *e, int always_ask);
void _editor_save(editor *e);
void _editor_new(editor *e);
void _editor_open_file(editor *e);
// 1 when closed and freed.
int _editor_close(editor *e);
void _editor_layout(editor *e);
void _editor_add_folder(editor *e);
void _editor_add_files(editor *e);
// Finishes the drop in every case.
void _editor_drop_files(editor *e, HDROP drop);

// The window steps of the document's operations; each does nothing while the editor has no window.
// Wait cursor and a status text while a long step runs; the previous cursor is returned.
HCURSOR _editor_busy_begin(editor *e, int text);
void _editor_busy_end(editor *e, HCURSOR previous);
// Invalidates the list, recomputes its scroll bars and shows the status text.
void _editor_refresh(editor *e);
// Remove and Read Extended Information follow the selection.
void _editor_update_edit_menu(editor *e);
void _editor_update_title(editor *e);
void _editor_invalidate_list(editor *e);
