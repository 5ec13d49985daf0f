#include "window/preview.h"

#include "db/db_interim.h"

void preview_pane_show(ui_window *, int) {}

// Placeholder: notes the call until the pane hosts a handler.
void preview_focus(ui_window *window)
{
    db_interim_log("preview_focus %p\n", (void *)window);
}

void preview_clamp_splitter(ui_window *) {}

int preview_get_width(ui_window *)
{
    return 0;
}

void preview_set_splitter(ui_window *, int) {}

void preview_pane_place(ui_window *, int, int, int, int) {}

// Notes the call, so that the window's side of a selection change can be checked.
void preview_pane_update(ui_window *window)
{
    db_interim_log("preview_pane_update %p\n", (void *)window);
}

void preview_pane_set_layout(ui_window *) {}

int preview_splitter_hit_test(ui_window *, int)
{
    return 0;
}

int preview_splitter_drag_message(ui_window *, MSG *msg, int)
{
    TranslateMessage(msg);
    DispatchMessageW(msg);
    return 0;
}
