#include "window/ui_nav.h"

#include "app/bookmarks.h"
#include "db/db_interim.h"
#include "window/result_source.h"
#include "window/ui_internal.h"

void ui_goto_history_add(ui_window *) {}

int ui_go_back(ui_window *)
{
    return 0;
}

int ui_go_forward(ui_window *)
{
    return 0;
}

void ui_goto_history_free(ui_window *window)
{
    window->history_first = window->history_last = window->history_current = nullptr;
}

void ui_apply_bookmark(ui_window *window, const bookmark *mark)
{
    db_interim_log("ui_apply_bookmark %s\n", mark->name);
    if (!(mark->flags & BOOKMARK_HAS_INDEX)) return;
    int kind = mark->index == BOOKMARK_INDEX_FILE_LIST ? UI_SOURCE_FILE_LIST
               : mark->index == BOOKMARK_INDEX_CTP     ? UI_SOURCE_CTP
                                                       : UI_SOURCE_DATABASE;
    ui_attach_source(window, kind, mark->file_list, mark->host, mark->link_type, 1);
}
