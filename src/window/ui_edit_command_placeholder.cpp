// Until the search edit's commands exist, every text is an ordinary search; the call is noted so
// that tests can see who asked.
#include "db/db_interim.h"
#include "window/ui_edit_command.h"

int ui_run_search_edit_command(ui_window *window)
{
    db_interim_log("ui_run_search_edit_command %p\n", (void *)window);
    return 0;
}
