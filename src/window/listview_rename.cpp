// In-place rename of the result list: placeholders that do nothing yet.
#include "window/listview_input.h"

void listview_begin_rename(ui_window *) {}

void listview_position_rename_edit(ui_window *) {}
