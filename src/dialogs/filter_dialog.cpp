#include "dialogs/filter_dialog.h"

#include "db/db_interim.h"

// Placeholder: no filter dialog exists yet.
int filter_dialog_translate_shortcut_key(MSG *)
{
    return 0;
}

void filter_dialog_open_add(ui_window *window)
{
    db_interim_log("filter_dialog_open_add %p\n", (void *)window);
}

void filter_organize_dialog_open(ui_window *window)
{
    db_interim_log("filter_organize_dialog_open %p\n", (void *)window);
}
