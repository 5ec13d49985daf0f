#include "dialogs/bookmark_dialog.h"

#include "db/db_interim.h"

// Placeholder: no bookmark dialog exists yet.
int bookmark_dialog_translate_shortcut_key(MSG *)
{
    return 0;
}

void bookmark_dialog_open_add(ui_window *window)
{
    db_interim_log("bookmark_dialog_open_add %p\n", (void *)window);
}

void bookmark_organize_dialog_open(ui_window *window)
{
    db_interim_log("bookmark_organize_dialog_open %p\n", (void *)window);
}
