#include "window/preview.h"

void preview_pane_show(ui_window *, int) {}

void preview_clamp_splitter(ui_window *) {}

int preview_get_width(ui_window *)
{
    return 0;
}

void preview_set_splitter(ui_window *, int) {}

void preview_pane_place(ui_window *, int, int, int, int) {}

void preview_pane_update(ui_window *) {}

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
