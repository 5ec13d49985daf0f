#include "window/ui_column.h"

#include "app/config_keys.h"
#include "base/compare.h"

namespace {

// Indexed by column kind; never localized, because settings and command lines keep them.
const char *const _ui_column_ini_names[] = {
    "Name",
    "Path",
    "Size",
    "Extension",
    "Type",
    "Date Modified",
    "Date Created",
    "Date Accessed",
    "Attributes",
    "Date Recently Changed",
    "Run Count",
    "Date Run",
    "File List Filename",
};

}  // namespace

int ui_column_from_ini_name(const char *name)
{
    if (!name) return -1;
    for (int kind = 0; kind < int(sizeof(_ui_column_ini_names) / sizeof(_ui_column_ini_names[0])); kind++)
        if (utf8_compare_nocase(_ui_column_ini_names[kind], name) == 0) return kind;
    return -1;
}

const char *ui_column_get_ini_name(int kind)
{
    if (kind < 0 || kind >= int(sizeof(_ui_column_ini_names) / sizeof(_ui_column_ini_names[0]))) kind = 0;
    return _ui_column_ini_names[kind];
}

int ui_column_sorts_ascending_first(int kind)
{
    switch (kind) {
    case 2: return size_descending_first ? 0 : 1;
    case 5:
    case 6:
    case 7: return date_descending_first ? 0 : 1;
    // Recently changed, run count and date run are worth reading newest or most first.
    case 9:
    case 10:
    case 11: return 0;
    default: return 1;
    }
}
