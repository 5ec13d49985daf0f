// Selection, focus and type-ahead of the result list: placeholders that do nothing yet.
#include "window/listview_input.h"

void listview_on_set_focus(ui_window *) {}

void listview_on_kill_focus(ui_window *) {}

void listview_on_timer(ui_window *, UINT_PTR) {}

int listview_typeahead_char(ui_window *, unsigned)
{
    return 0;
}

void listview_context_menu_key(ui_window *) {}

void listview_select_item(ui_window *, int32_t) {}

void listview_deselect_item(ui_window *, int32_t) {}

void listview_select_all(ui_window *) {}

void listview_select_only(ui_window *, int32_t) {}
