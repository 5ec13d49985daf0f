// Placeholders: each only notes its call (db_interim_log), so that the commands that reach the
// selection can be run and checked before the clipboard, deletion and export are built.
#include "window/ui_selection.h"

#include "db/db_interim.h"

void ui_copy_selection_text(ui_window *window, int what)
{
    db_interim_log("ui_copy_selection_text %p %d\n", (void *)window, what);
}

void ui_copy_selection(ui_window *window)
{
    db_interim_log("ui_copy_selection %p\n", (void *)window);
}

void ui_cut_selection(ui_window *window)
{
    db_interim_log("ui_cut_selection %p\n", (void *)window);
}

void ui_delete_selection(ui_window *window, int recycle)
{
    db_interim_log("ui_delete_selection %p %d\n", (void *)window, recycle);
}

void ui_export_dialog(ui_window *window)
{
    db_interim_log("ui_export_dialog %p\n", (void *)window);
}

void ui_copy_selection_csv(ui_window *window)
{
    db_interim_log("ui_copy_selection_csv %p\n", (void *)window);
}
