#pragma once
// The thirteen result-list column kinds (0 Name .. 12 File List Filename): one constant row per
// kind with everything that never changes about a column. The header, the column menus, the sort
// commands and the column settings all read this one table.
#include <cstdint>

#include "services/command_ids.h"

// Column kinds of the result list.
enum : int {
    UI_COLUMN_NAME = 0,
    UI_COLUMN_PATH = 1,
    UI_COLUMN_SIZE = 2,
    UI_COLUMN_EXTENSION = 3,
    UI_COLUMN_TYPE = 4,
    UI_COLUMN_DATE_MODIFIED = 5,
    UI_COLUMN_DATE_CREATED = 6,
    UI_COLUMN_DATE_ACCESSED = 7,
    UI_COLUMN_ATTRIBUTES = 8,
    UI_COLUMN_DATE_RECENTLY_CHANGED = 9,
    UI_COLUMN_RUN_COUNT = 10,
    UI_COLUMN_DATE_RUN = 11,
    UI_COLUMN_FILE_LIST_FILENAME = 12,
    UI_COLUMN_KIND_COUNT = 13,
};

// Which direction a first click on a column sorts.
enum class ui_column_first_click : uint8_t {
    ascending,
    descending,
    size_setting,  // descending when size_descending_first resolves on
    date_setting,  // descending when date_descending_first resolves on
};

// When the header item and the cells of a column carry the right-alignment flag.
enum class ui_column_align : uint8_t {
    left,   // never
    path,   // only with force_path_left_align in a right-to-left window
    size,   // as the size_align setting says
    date,   // as the date_time_align setting says
    right,  // always
};

struct ui_column_row {
    uint16_t title;             // UI string of the header title
    const char *setting_name;   // English name kept by the sort setting, the command line and bookmarks
    const char *ini_prefix;     // the column's ini keys are "<prefix>_column_pos", "_width" and "_visible"
    uint8_t sort_id;            // ascending sort id; the descending one is the next
    command_id sort_command;    // "Sort by" command id
    command_id toggle_command;  // show or hide command id (Name's does nothing)
    command_id fit_command;     // size-to-fit command id
    int32_t default_width;      // 96-DPI units
    int32_t shown_by_default;   // Name is always shown
    ui_column_first_click first_click;
    ui_column_align align;
};

// Indexed by column kind.
extern const ui_column_row ui_column_table[UI_COLUMN_KIND_COUNT];

// The localized header title of a column kind; Name's for a kind out of range.
const char *ui_column_get_display_name(int kind);
// The column kind whose setting name equals name ignoring case, or -1.
int ui_column_from_ini_name(const char *name);
// The setting name of a column kind; "Name" for a kind out of range.
const char *ui_column_get_ini_name(int kind);
// 1 when a first click on the column sorts ascending.
int ui_column_sorts_ascending_first(int kind);
