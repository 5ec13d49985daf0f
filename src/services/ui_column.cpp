/*
 * Answers questions about a result-list column from one constant table whose row position is the
 * column kind. The getters index the table after a range check, and the name lookup scans it the
 * other way, from text to kind. A row therefore has to stay at the index of its enumerator, or
 * titles, commands and sort directions would move to a neighbouring column. Two of the first-click
 * values defer to settings that are resolved at the time of the call.
 */
#include "services/ui_column.h"

#include "services/command_ids.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/compare.h"
#include "base/ui_text.h"

namespace {

using enum ui_column_first_click;
using enum ui_column_align;

}  // namespace

// The setting names are never localized, because settings and command lines keep them. The sort
// and toggle commands of the later kinds are not in kind order: they were numbered as the columns
// were added.
const ui_column_row ui_column_table[UI_COLUMN_KIND_COUNT] = {
    {101, "Name", "name", 0, CMD_SORT_BY_NAME, CMD_TOGGLE_NAME_COLUMN, CMD_FIT_NAME_COLUMN, 256, 1, ascending,
     left},
    {102, "Path", "path", 2, CMD_SORT_BY_PATH, CMD_TOGGLE_PATH_COLUMN, CMD_FIT_PATH_COLUMN, 256, 1, ascending,
     path},
    {103, "Size", "size", 4, CMD_SORT_BY_SIZE, CMD_TOGGLE_SIZE_COLUMN, CMD_FIT_SIZE_COLUMN, 96, 1,
     size_setting, size},
    {348, "Extension", "extension", 6, CMD_SORT_BY_EXTENSION, CMD_TOGGLE_EXTENSION_COLUMN,
     CMD_FIT_EXTENSION_COLUMN, 96, 0, ascending, left},
    {349, "Type", "type", 8, CMD_SORT_BY_TYPE, CMD_TOGGLE_TYPE_COLUMN, CMD_FIT_TYPE_COLUMN, 96, 0, ascending,
     left},
    {159, "Date Modified", "last_write_time", 12, CMD_SORT_BY_DATE_MODIFIED, CMD_TOGGLE_DATE_MODIFIED_COLUMN,
     CMD_FIT_DATE_MODIFIED_COLUMN, 153, 1, date_setting, date},
    {160, "Date Created", "creation_time", 10, CMD_SORT_BY_DATE_CREATED, CMD_TOGGLE_DATE_CREATED_COLUMN,
     CMD_FIT_DATE_CREATED_COLUMN, 153, 0, date_setting, date},
    {161, "Date Accessed", "date_accessed", 22, CMD_SORT_BY_DATE_ACCESSED, CMD_TOGGLE_DATE_ACCESSED_COLUMN,
     CMD_FIT_DATE_ACCESSED_COLUMN, 153, 0, date_setting, date},
    {162, "Attributes", "attribute", 14, CMD_SORT_BY_ATTRIBUTES, CMD_TOGGLE_ATTRIBUTES_COLUMN,
     CMD_FIT_ATTRIBUTES_COLUMN, 70, 0, ascending, left},
    // Recently changed, run count and date run are worth reading newest or most first.
    {1165, "Date Recently Changed", "date_recently_changed", 20, CMD_SORT_BY_DATE_RECENTLY_CHANGED,
     CMD_TOGGLE_DATE_RECENTLY_CHANGED_COLUMN, CMD_FIT_DATE_RECENTLY_CHANGED_COLUMN, 153, 0, descending, date},
    {1164, "Run Count", "run_count", 18, CMD_SORT_BY_RUN_COUNT, CMD_TOGGLE_RUN_COUNT_COLUMN,
     CMD_FIT_RUN_COUNT_COLUMN, 96, 0, descending, right},
    {1228, "Date Run", "date_run", 24, CMD_SORT_BY_DATE_RUN, CMD_TOGGLE_DATE_RUN_COLUMN,
     CMD_FIT_DATE_RUN_COLUMN, 153, 0, descending, date},
    {1126, "File List Filename", "file_list_filename", 16, CMD_SORT_BY_FILE_LIST_FILENAME,
     CMD_TOGGLE_FILE_LIST_FILENAME_COLUMN, CMD_FIT_FILE_LIST_FILENAME_COLUMN, 96, 0, ascending, left},
};

// The row holds a UI string id, so the text comes from ui_text at each call. Kind 13 or -1 falls
// back to row 0, string 101.
const char *ui_column_get_display_name(int kind)
{
    if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) kind = 0;
    return ui_text(ui_column_table[kind].title);
}

// A linear scan whose index is the kind: "SIZE" matches the third row and gives 2. Null or an
// unknown name gives -1, which the name getters would turn into Name.
int ui_column_from_ini_name(const char *name)
{
    if (!name) return -1;
    for (int kind = 0; kind < UI_COLUMN_KIND_COUNT; kind++)
        if (utf8_compare_nocase(ui_column_table[kind].setting_name, name) == 0) return kind;
    return -1;
}

const char *ui_column_get_ini_name(int kind)
{
    if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) kind = 0;
    return ui_column_table[kind].setting_name;
}

// A kind out of range answers 1 here without looking at row 0. Rows with a setting kind negate the
// resolved value because the setting asks for descending: on gives 0, off gives 1.
int ui_column_sorts_ascending_first(int kind)
{
    if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) return 1;
    switch (ui_column_table[kind].first_click) {
    case ascending: return 1;
    case descending: return 0;
    // Three-state: 0 follows the Windows version, so it must never be read as a plain flag.
    case size_setting: return !config_tristate_is_on(size_descending_first);
    case date_setting: return !config_tristate_is_on(date_descending_first);
    }
    return 1;
}
