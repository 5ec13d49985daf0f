// Interim versions of list behaviour the search loop needs (see the header): each notes its call
// with its values, and the two counts answer 0 or what a test preset by name.
#include "window/listview_placeholders.h"

#include "db/db_interim.h"
#include "window/ui_window.h"

void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close)
{
    db_interim_log("ui_open_selection %p [%s] [%s] %d %d\n", (void *)window, command ? command : "",
                   file_name ? file_name : "", is_folder, close);
}
