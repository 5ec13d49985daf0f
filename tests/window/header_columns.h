#pragma once
// Sets the shown columns of a window's header directly: Name stays, the others go, then the given
// kinds are appended with their default widths.
#include <windows.h>

#include <commctrl.h>

#include <vector>

#include "window/listview_header.h"
#include "window/ui_window.h"

inline void show_only_columns(ui_window *w, const std::vector<int> &kinds)
{
    for (int item = listview_header_get_count(w) - 1; item >= 0; item--)
        if (listview_header_get_column(w, item) != UI_COLUMN_NAME)
            SendMessageW(w->header, HDM_DELETEITEM, item, 0);
    listview_header_update_map(w);
    for (int kind : kinds) listview_column_insert(w, kind, 0, -1, 0);
}
