#include "dialogs/search_history_dialog.h"

#include "db/db_interim.h"

void search_history_dialog_open(ui_window *window)
{
    db_interim_log("search_history_dialog_open %p\n", (void *)window);
}
