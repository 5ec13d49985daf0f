#include "window/drop_target.h"

#include "db/db_interim.h"

void drop_target_register(ui_window *window)
{
    db_interim_log("drop_target_register %p\n", (void *)window);
}

void drop_target_revoke(ui_window *window)
{
    db_interim_log("drop_target_revoke %p\n", (void *)window);
}
