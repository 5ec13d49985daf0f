// Interim versions of list behaviour the search loop needs (see the header): each notes its call
// with its values, and the two counts answer 0 or what a test preset by name.
#include "window/listview_placeholders.h"

#include "db/db_interim.h"
#include "window/ui_window.h"

void ui_context_menu(ui_window *window, int x, int y, const char *verb, int invoke_default)
{
    db_interim_log("ui_context_menu %p %d %d [%s] %d\n", (void *)window, x, y, verb ? verb : "",
                   invoke_default);
}

void ui_drag_selection(ui_window *window, int x, int y)
{
    db_interim_log("ui_drag_selection %p %d %d\n", (void *)window, x, y);
}
