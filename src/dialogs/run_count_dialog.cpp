#include "dialogs/run_count_dialog.h"

#include "db/db_interim.h"

void run_count_dialog_open(ui_window *window)
{
    db_interim_log("run_count_dialog_open %p\n", (void *)window);
}
