// The filter dialogs' records, texts and pure helpers, for filter_dialog.cpp and its tests.
#pragma once

#include <windows.h>

#include "services/filters.h"

struct ui_window;

constexpr int _FILTER_TEXT_TITLE_NEW = 292;
constexpr int _FILTER_TEXT_TITLE_EDIT = 294;
constexpr int _FILTER_TEXT_MATCH_WHOLE_WORD = 295;
constexpr int _FILTER_TEXT_MATCH_PATH = 297;
constexpr int _FILTER_TEXT_MATCH_DIACRITICS = 300;
constexpr int _FILTER_TEXT_TIP_NAME = 301;
constexpr int _FILTER_TEXT_TIP_WHOLE_WORD = 302;
constexpr int _FILTER_TEXT_TIP_PATH = 303;
constexpr int _FILTER_TEXT_TIP_DIACRITICS = 304;
constexpr int _FILTER_TEXT_TIP_REGEX = 305;
constexpr int _FILTER_TEXT_TIP_SEARCH = 306;
constexpr int _FILTER_TEXT_TIP_MACRO = 307;
constexpr int _FILTER_TEXT_TIP_SHORTCUT = 308;
constexpr int _FILTER_TEXT_ORGANIZE_TITLE = 309;
constexpr int _FILTER_TEXT_IMPORT_TITLE = 310;
constexpr int _FILTER_TEXT_EXPORT_TITLE = 311;
constexpr int _FILTER_TEXT_TIP_LIST = 312;
constexpr int _FILTER_TEXT_TIP_NEW = 313;
constexpr int _FILTER_TEXT_TIP_EDIT = 314;
constexpr int _FILTER_TEXT_TIP_DELETE = 315;
constexpr int _FILTER_TEXT_TIP_MOVE_UP = 316;
constexpr int _FILTER_TEXT_TIP_MOVE_DOWN = 317;
constexpr int _FILTER_TEXT_TIP_IMPORT = 318;
constexpr int _FILTER_TEXT_TIP_EXPORT = 319;
constexpr int _FILTER_TEXT_TIP_RESET = 320;
constexpr int _FILTER_TEXT_SAVE_FAILED = 321;

// Controls of the New/Edit Filter dialog.
enum : int {
    FILTER_ID_NAME = 1000,
    FILTER_ID_CASE = 1001,
    FILTER_ID_WHOLE_WORD = 1002,
    FILTER_ID_PATH = 1003,
    FILTER_ID_DIACRITICS = 1004,
    FILTER_ID_REGEX = 1005,
    FILTER_ID_SEARCH = 1006,
    FILTER_ID_MACRO = 1007,
    FILTER_ID_SHORTCUT = 1008,
};

// Controls of the Organize Filters dialog.
enum : int {
    FILTER_ORGANIZE_ID_LIST = 1009,
    FILTER_ORGANIZE_ID_NEW = 1010,
    FILTER_ORGANIZE_ID_EDIT = 1011,
    FILTER_ORGANIZE_ID_DELETE = 1012,
    FILTER_ORGANIZE_ID_MOVE_UP = 1013,
    FILTER_ORGANIZE_ID_MOVE_DOWN = 1014,
    FILTER_ORGANIZE_ID_IMPORT = 1015,
    FILTER_ORGANIZE_ID_EXPORT = 1016,
    FILTER_ORGANIZE_ID_GRIP = 1017,
    FILTER_ORGANIZE_ID_RESET = 1018,
};

struct filter_organize_dialog;

// One open New/Edit Filter dialog; on its opener's stack.
struct filter_dialog {
    filter_dialog *next, *prev;
    ui_window *window;  // New mode: the window whose state fills the filter
    HWND dialog;
    filter_organize_dialog *organizer;  // null when opened from a search window
    search_filter *filter;              // Edit mode: the working list's filter
    int index;                          // Edit mode: its list-box entry
    int key_modifiers;
    int key;
    WNDPROC shortcut_edit_proc;
    HWND tooltip;
};

// The Organize Filters dialog; on the stack of filter_organize_dialog_open.
struct filter_organize_dialog {
    search_filter *head, *tail;                    // the working list
    search_filter *snapshot_head, *snapshot_tail;  // the global list as it was at opening
    ui_window *window;
    char *import_path, *export_path;
    char *all_files_name;  // the working display name of the all-files filter, "" for the localized one
    HWND dialog;
    WNDPROC list_proc;
    HWND tooltip;
};

// A filter's name in the organiser: the all-files filter's working name, else the display name.
const char *_filter_organize_get_display_name(const filter_organize_dialog *o, const search_filter *f);
// The organiser's OK over lists that may have changed meanwhile (see list_merge_live); a live
// all-files filter is never appended, the working list has its own.
void _filter_organize_merge_live(search_filter **head, search_filter **tail, const search_filter *working,
                                 const search_filter *snapshot, const search_filter *live);

void filter_dialog_open_new(filter_organize_dialog *organizer);
void filter_dialog_open_edit(filter_organize_dialog *organizer);

void _filter_dialog_update_ok(filter_dialog *d);
INT_PTR CALLBACK _filter_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _filter_dialog_shortcut_edit_proc(HWND edit, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK _filter_organize_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT CALLBACK _filter_organize_list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam);
