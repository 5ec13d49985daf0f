#include "window/ui_column.h"

#include "app/config_keys.h"
#include "app/config_lists.h"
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
    {101, "Name", "name", 0, 41300, 41400, 41600, 256, 1, ascending, left},
    {102, "Path", "path", 2, 41301, 41401, 41601, 256, 1, ascending, path},
    {103, "Size", "size", 4, 41302, 41402, 41602, 96, 1, size_setting, size},
    {348, "Extension", "extension", 6, 41303, 41403, 41603, 96, 0, ascending, left},
    {349, "Type", "type", 8, 41304, 41404, 41604, 96, 0, ascending, left},
    {159, "Date Modified", "last_write_time", 12, 41305, 41405, 41605, 153, 1, date_setting, date},
    {160, "Date Created", "creation_time", 10, 41306, 41406, 41606, 153, 0, date_setting, date},
    {161, "Date Accessed", "date_accessed", 22, 41311, 41411, 41611, 153, 0, date_setting, date},
    {162, "Attributes", "attribute", 14, 41307, 41407, 41607, 70, 0, ascending, left},
    // Recently changed, run count and date run are worth reading newest or most first.
    {1165, "Date Recently Changed", "date_recently_changed", 20, 41310, 41410, 41610, 153, 0, descending,
     date},
    {1164, "Run Count", "run_count", 18, 41309, 41409, 41609, 96, 0, descending, right},
    {1228, "Date Run", "date_run", 24, 41312, 41412, 41612, 153, 0, descending, date},
    {1126, "File List Filename", "file_list_filename", 16, 41308, 41408, 41608, 96, 0, ascending, left},
};

const char *ui_column_get_display_name(int kind)
{
    if (kind < 0 || kind >= UI_COLUMN_KIND_COUNT) kind = 0;
    return ui_text(ui_column_table[kind].title);
}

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
