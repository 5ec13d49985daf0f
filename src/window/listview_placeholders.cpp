// Interim versions of list behaviour the search loop needs (see the header): each notes its call
// with its values, and the two counts answer 0 or what a test preset by name.
#include "window/listview_placeholders.h"

#include "db/db_interim.h"
#include "window/ui_window.h"

void ui_focus_result(ui_window *window, int rule)
{
    db_interim_log("ui_focus_result %p %d\n", (void *)window, rule);
}

void listview_set_view(ui_window *window, int view, int thumbnail_size)
{
    window->view = view;
    window->thumbnail_size = thumbnail_size;
    db_interim_log("listview_set_view %p %d %d\n", (void *)window, view, thumbnail_size);
}

void listview_scroll_reset(ui_window *window)
{
    db_interim_log("listview_scroll_reset %p\n", (void *)window);
}

int32_t listview_get_top_index(ui_window *)
{
    return (int32_t)db_interim_answer("listview_get_top_index");
}

int32_t listview_get_visible_capacity(ui_window *)
{
    return (int32_t)db_interim_answer("listview_get_visible_capacity");
}

void listview_update_hover(ui_window *window)
{
    db_interim_log("listview_update_hover %p\n", (void *)window);
}

void listview_set_hot_cursor(ui_window *window)
{
    db_interim_log("listview_set_hot_cursor %p\n", (void *)window);
}

void listview_band_refresh(ui_window *window)
{
    db_interim_log("listview_band_refresh %p\n", (void *)window);
}

void listview_apply_file_info_changes(ui_window *window)
{
    db_interim_log("listview_apply_file_info_changes %p\n", (void *)window);
}

void listview_type_ahead_reset(ui_window *window)
{
    db_interim_log("listview_type_ahead_reset %p\n", (void *)window);
}

void listview_place_rename_edit(ui_window *window)
{
    db_interim_log("listview_place_rename_edit %p\n", (void *)window);
}

void listview_on_focus_change(ui_window *window, int got_focus)
{
    db_interim_log("listview_on_focus_change %p %d\n", (void *)window, got_focus);
}

void listview_on_vscroll(ui_window *window, int code)
{
    db_interim_log("listview_on_vscroll %p %d\n", (void *)window, code);
}

void listview_on_hscroll(ui_window *window, int code)
{
    db_interim_log("listview_on_hscroll %p %d\n", (void *)window, code);
}

void listview_on_mouse_wheel(ui_window *window, int delta)
{
    db_interim_log("listview_on_mouse_wheel %p %d\n", (void *)window, delta);
}

void listview_on_mouse_hwheel(ui_window *window, int delta)
{
    db_interim_log("listview_on_mouse_hwheel %p %d\n", (void *)window, delta);
}

void listview_on_mouse_hover(ui_window *window)
{
    db_interim_log("listview_on_mouse_hover %p\n", (void *)window);
}

void listview_set_vscroll_pos(ui_window *window, intptr_t position, intptr_t flag)
{
    db_interim_log("listview_set_vscroll_pos %p %d %d\n", (void *)window, (int)position, (int)flag);
}

void listview_on_timer(ui_window *window, intptr_t id)
{
    db_interim_log("listview_on_timer %p %d\n", (void *)window, (int)id);
}

void listview_layout_thumbnails(ui_window *window)
{
    db_interim_log("listview_layout_thumbnails %p\n", (void *)window);
}

void ui_open_selection(ui_window *window, const char *command, const char *file_name, int is_folder,
                       int close)
{
    db_interim_log("ui_open_selection %p [%s] [%s] %d %d\n", (void *)window, command ? command : "",
                   file_name ? file_name : "", is_folder, close);
}
