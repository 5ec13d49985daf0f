#include "dialogs/search_history_dropdown.h"

#include "db/db_interim.h"
#include "os/os_init.h"
#include "window/ui_window.h"

void search_history_dropdown_show(ui_window *window, search_history_suggestions *suggestions, int from_button,
                                  int while_typing)
{
    db_interim_log("search_history_dropdown_show %p %p %d %d\n", (void *)window, (void *)suggestions,
                   from_button, while_typing);
}

void search_history_dropdown_update(ui_window *window)
{
    db_interim_log("search_history_dropdown_update %p\n", (void *)window);
}

void search_history_dropdown_close(ui_window *, int) {}

void search_history_dropdown_auto_complete(ui_window *window)
{
    db_interim_log("search_history_dropdown_auto_complete %p\n", (void *)window);
}

int search_history_dropdown_item_height(ui_window *window)
{
    return window->search_edit_font_height + os_dpi_y / 24;
}
