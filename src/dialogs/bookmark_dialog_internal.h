// The bookmark dialogs' records, texts and pure helpers, for bookmark_dialog.cpp and its tests.
#pragma once

#include <windows.h>

#include <cstdint>

#include "services/bookmarks.h"

struct ui_window;
struct utf8_buf;

constexpr int _BOOKMARK_TEXT_TITLE_NEW = 222;
constexpr int _BOOKMARK_TEXT_TITLE_EDIT = 223;
constexpr int _BOOKMARK_TEXT_REMEMBER_CASE = 224;
constexpr int _BOOKMARK_TEXT_REMEMBER_WHOLE_WORD = 225;
constexpr int _BOOKMARK_TEXT_REMEMBER_PATH = 226;
constexpr int _BOOKMARK_TEXT_REMEMBER_DIACRITICS = 227;
constexpr int _BOOKMARK_TEXT_REMEMBER_REGEX = 228;
constexpr int _BOOKMARK_TEXT_REMEMBER_SEARCH = 229;
constexpr int _BOOKMARK_TEXT_REMEMBER_FILTER = 230;
constexpr int _BOOKMARK_TEXT_REMEMBER_SORT = 231;
constexpr int _BOOKMARK_TEXT_REMEMBER_VIEW = 232;
constexpr int _BOOKMARK_TEXT_REMEMBER_INDEX = 233;
constexpr int _BOOKMARK_TEXT_FILE_LIST = 234;
constexpr int _BOOKMARK_TEXT_CTP_SERVER = 235;
constexpr int _BOOKMARK_TEXT_LINK_TYPE = 236;
constexpr int _BOOKMARK_TEXT_MATCH_CASE = 237;
constexpr int _BOOKMARK_TEXT_MATCH_WHOLE_WORD = 238;
constexpr int _BOOKMARK_TEXT_MATCH_PATH = 239;
constexpr int _BOOKMARK_TEXT_MATCH_DIACRITICS = 240;
constexpr int _BOOKMARK_TEXT_REGEX = 241;
constexpr int _BOOKMARK_TEXT_LOCAL = 242;
constexpr int _BOOKMARK_TEXT_TIP_NAME = 243;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_CASE = 244;
constexpr int _BOOKMARK_TEXT_TIP_CASE = 245;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_WHOLE_WORD = 246;
constexpr int _BOOKMARK_TEXT_TIP_WHOLE_WORD = 247;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_PATH = 248;
constexpr int _BOOKMARK_TEXT_TIP_PATH = 249;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_DIACRITICS = 250;
constexpr int _BOOKMARK_TEXT_TIP_DIACRITICS = 251;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_REGEX = 252;
constexpr int _BOOKMARK_TEXT_TIP_REGEX = 253;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_SORT = 254;
constexpr int _BOOKMARK_TEXT_TIP_SORT = 255;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_VIEW = 256;
constexpr int _BOOKMARK_TEXT_TIP_VIEW = 257;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_FILTER = 258;
constexpr int _BOOKMARK_TEXT_TIP_FILTER = 259;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_SEARCH = 261;
constexpr int _BOOKMARK_TEXT_TIP_SEARCH = 263;
constexpr int _BOOKMARK_TEXT_TIP_MACRO = 264;
constexpr int _BOOKMARK_TEXT_TIP_SHORTCUT = 265;
constexpr int _BOOKMARK_TEXT_TIP_REMEMBER_INDEX = 266;
constexpr int _BOOKMARK_TEXT_TIP_LOCAL = 267;
constexpr int _BOOKMARK_TEXT_TIP_FILE_LIST = 269;
constexpr int _BOOKMARK_TEXT_TIP_BROWSE = 271;
constexpr int _BOOKMARK_TEXT_TIP_CTP = 272;
constexpr int _BOOKMARK_TEXT_TIP_LINK_TYPE = 273;
constexpr int _BOOKMARK_TEXT_ORGANIZE_TITLE = 274;
constexpr int _BOOKMARK_TEXT_IMPORT_TITLE = 275;
constexpr int _BOOKMARK_TEXT_EXPORT_TITLE = 276;
constexpr int _BOOKMARK_TEXT_TIP_LIST = 279;
constexpr int _BOOKMARK_TEXT_TIP_NEW = 281;
constexpr int _BOOKMARK_TEXT_TIP_EDIT = 283;
constexpr int _BOOKMARK_TEXT_TIP_DELETE = 285;
constexpr int _BOOKMARK_TEXT_TIP_MOVE_UP = 287;
constexpr int _BOOKMARK_TEXT_TIP_MOVE_DOWN = 288;
constexpr int _BOOKMARK_TEXT_TIP_IMPORT = 289;
constexpr int _BOOKMARK_TEXT_TIP_EXPORT = 290;
constexpr int _BOOKMARK_TEXT_SAVE_FAILED = 291;

// Controls of the New/Edit Bookmark dialog.
enum : int {
    BOOKMARK_ID_NAME = 1000,
    BOOKMARK_ID_REMEMBER_CASE = 1001,
    BOOKMARK_ID_CASE = 1002,
    BOOKMARK_ID_REMEMBER_WHOLE_WORD = 1003,
    BOOKMARK_ID_WHOLE_WORD = 1004,
    BOOKMARK_ID_REMEMBER_PATH = 1005,
    BOOKMARK_ID_PATH = 1006,
    BOOKMARK_ID_REMEMBER_DIACRITICS = 1007,
    BOOKMARK_ID_DIACRITICS = 1008,
    BOOKMARK_ID_REMEMBER_REGEX = 1009,
    BOOKMARK_ID_REGEX = 1010,
    BOOKMARK_ID_REMEMBER_SORT = 1011,
    BOOKMARK_ID_SORT = 1012,
    BOOKMARK_ID_SEARCH = 1013,
    BOOKMARK_ID_REMEMBER_INDEX = 1014,
    BOOKMARK_ID_LOCAL = 1015,
    BOOKMARK_ID_FILE_LIST_RADIO = 1016,
    BOOKMARK_ID_FILE_LIST = 1017,
    BOOKMARK_ID_BROWSE = 1018,
    BOOKMARK_ID_CTP_RADIO = 1019,
    BOOKMARK_ID_CTP = 1020,
    BOOKMARK_ID_LINK_TYPE_LABEL = 1021,
    BOOKMARK_ID_LINK_TYPE = 1022,
    BOOKMARK_ID_MACRO = 1023,
    BOOKMARK_ID_SHORTCUT = 1024,
    BOOKMARK_ID_REMEMBER_FILTER = 1025,
    BOOKMARK_ID_FILTER = 1026,
    BOOKMARK_ID_REMEMBER_VIEW = 1027,
    BOOKMARK_ID_VIEW = 1028,
    BOOKMARK_ID_REMEMBER_SEARCH = 1029,
};

// Controls of the Organize Bookmarks dialog.
enum : int {
    BOOKMARK_ORGANIZE_ID_LIST = 1030,
    BOOKMARK_ORGANIZE_ID_NEW = 1031,
    BOOKMARK_ORGANIZE_ID_EDIT = 1032,
    BOOKMARK_ORGANIZE_ID_DELETE = 1033,
    BOOKMARK_ORGANIZE_ID_MOVE_UP = 1034,
    BOOKMARK_ORGANIZE_ID_MOVE_DOWN = 1035,
    BOOKMARK_ORGANIZE_ID_IMPORT = 1036,
    BOOKMARK_ORGANIZE_ID_EXPORT = 1037,
    BOOKMARK_ORGANIZE_ID_GRIP = 1038,
};

// One open New/Edit Bookmark dialog; on its opener's stack.
struct bookmark_dialog {
    bookmark_dialog *next, *prev;
    ui_window *window;  // New mode: the window whose state fills the bookmark; null in Edit mode
    HWND dialog;
    HWND organizer;     // the organiser it was opened from, else null
    bookmark *edited;   // Edit mode: the working list's bookmark
    int index;          // Edit mode: its list-box entry
    int key_modifiers;  // Ctrl 1, Alt 2, Shift 4, Win 8
    int key;            // 0: no shortcut
    WNDPROC shortcut_edit_proc;
    HWND tooltip;
    // The stored names of the filters listed, in list order: the filter list may change while the
    // dialog is open, so the choice is kept by name, not by position.
    char **filter_names;
    int filter_count;
};

// The Organize Bookmarks dialog; on the stack of bookmark_organize_dialog_open.
struct bookmark_organize_dialog {
    bookmark *head, *tail;                    // the working list
    bookmark *snapshot_head, *snapshot_tail;  // the global list as it was at opening
    ui_window *window;
    char *import_path, *export_path;
    HWND dialog;
    WNDPROC list_proc;
    HWND tooltip;
};

// The Sort list: entry 2 x column + 1 for a descending sort.
int _bookmark_dialog_sort_entry(int32_t sort, uint32_t flags);
// Back: the column and BOOKMARK_SORT_DESCENDING or 0.
void _bookmark_dialog_sort_from_entry(int entry, int32_t *sort, uint32_t *descending);
// The View list: entry 0 "Details", entry k (1 to 15) the size (k + 1) x 16.
int _bookmark_dialog_view_entry(int32_t view);
int32_t _bookmark_dialog_view_size(int entry);
// The text of a View entry under the current size settings.
void _bookmark_dialog_view_text(int entry, utf8_buf *out);
// The organiser's OK over lists that may have changed meanwhile (see list_merge_live).
void _bookmark_organize_merge_live(bookmark **head, bookmark **tail, const bookmark *working,
                                   const bookmark *snapshot, const bookmark *live);

void bookmark_dialog_open_new(HWND organizer);
void bookmark_dialog_open_edit(HWND organizer);

void _bookmark_dialog_update_controls(bookmark_dialog *d);
LRESULT CALLBACK _bookmark_dialog_shortcut_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _bookmark_organize_list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK _bookmark_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK _bookmark_organize_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
