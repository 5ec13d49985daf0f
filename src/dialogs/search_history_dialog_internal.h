#pragma once
// Internals of the Organize Search History dialog reached by its tests.
#include <windows.h>

#include <cstdint>

struct search_history_entry;
struct search_history_list;

// Control ids.
enum : int {
    SEARCH_HISTORY_DIALOG_LABEL = 1000,
    SEARCH_HISTORY_DIALOG_FILTER = 1001,
    SEARCH_HISTORY_DIALOG_LIST = 1002,
    SEARCH_HISTORY_DIALOG_OPEN = 1003,
    SEARCH_HISTORY_DIALOG_DELETE = 1004,
    SEARCH_HISTORY_DIALOG_DELETE_ALL = 1005,
    SEARCH_HISTORY_DIALOG_IMPORT = 1006,
    SEARCH_HISTORY_DIALOG_EXPORT = 1007,
    SEARCH_HISTORY_DIALOG_GRIP = 1008,
};

// Texts of the dialog.
enum : int {
    SEARCH_HISTORY_TEXT_TITLE = 880,
    SEARCH_HISTORY_TEXT_SEARCH_LABEL = 881,
    SEARCH_HISTORY_TEXT_DELETE_ALL = 882,
    SEARCH_HISTORY_TEXT_IMPORT = 883,
    SEARCH_HISTORY_TEXT_COLUMN_COUNT = 884,
    SEARCH_HISTORY_TEXT_COLUMN_DATE = 885,
    SEARCH_HISTORY_TEXT_TIP_FILTER = 886,
    SEARCH_HISTORY_TEXT_TIP_LIST = 887,
    SEARCH_HISTORY_TEXT_TIP_OPEN = 888,
    SEARCH_HISTORY_TEXT_TIP_DELETE = 889,
    SEARCH_HISTORY_TEXT_TIP_DELETE_ALL = 890,
    SEARCH_HISTORY_TEXT_TIP_IMPORT = 891,
    SEARCH_HISTORY_TEXT_TIP_EXPORT = 892,
    SEARCH_HISTORY_TEXT_IMPORT_TITLE = 893,
    SEARCH_HISTORY_TEXT_EXPORT_TITLE = 894,
};

// A control's place in 96-DPI units.
struct search_history_dialog_place {
    int x, y, width, height;
};

// The places of the label, the filter, the list, the five buttons beside it, Cancel and OK, in
// that order, for a client of w x h units, buttons b wide and a label l wide.
struct search_history_dialog_places {
    search_history_dialog_place label, filter, list, buttons[5], cancel, ok;
};
void _search_history_dialog_layout(int w, int h, int b, int l, search_history_dialog_places *out);

// Sorts by column (0 text, 1 count, 2 date); ascending means ascending in every column.
void _search_history_dialog_sort_entries(search_history_entry **entries, int32_t count, int column,
                                         int ascending);
// Every word of the lower-cased filter (words split at space, tab, CR and LF) occurs in the text.
int _search_history_dialog_matches(const search_history_entry *entry, const char *folded_filter,
                                   int32_t folded_length);
// Brings in what the live history gained since the dialog opened: an entry searched after
// opened (a FILETIME) updates the count and date of the list's entry of that text when it is
// newer, or joins the list; texts in deleted stay out. Entries that join are moved out of live.
void _search_history_dialog_merge_live(search_history_list *list, search_history_list *live,
                                       const search_history_list *deleted, uint64_t opened);
// The display order of the three columns from their order values: by value, the higher column
// first among equal values.
void _search_history_dialog_column_order(const int32_t values[3], int out[3]);

// Refills the open dialog's list from its private list and the filter edit.
void _search_history_dialog_fill(HWND dialog);

INT_PTR CALLBACK _search_history_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
