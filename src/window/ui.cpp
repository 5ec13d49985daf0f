#include "window/ui.h"

#include "app/cmdline.h"
#include "base/mem.h"
#include "db/db_interim.h"

namespace {

// The placeholder windows, newest first.
ui_window *_ui_window_list = nullptr;

}  // namespace

// Placeholder: no search windows exist yet, so there is no idle work.
void ui_idle_process() {}

// Placeholder: no search window claims any message yet.
int ui_translate_message(MSG *)
{
    return 0;
}

// Placeholder: drops the records.
void ui_destroy_all()
{
    while (_ui_window_list) {
        ui_window *next = _ui_window_list->next;
        mem_free(_ui_window_list);
        _ui_window_list = next;
    }
}

ui_window *ui_create(HWND owner, const cmdline_options *options, unsigned show)
{
    int regex = 0;
    if (options) {
        if (options->set_flags & CMDLINE_REGEX) regex = 1;
    }
    db_interim_log("ui_create %p %u regex %d\n", (void *)owner, show, regex);
    ui_window *window = (ui_window *)mem_alloc(sizeof(ui_window));
    window->match_regex = regex;
    window->next = _ui_window_list;
    _ui_window_list = window;
    return window;
}

void ui_apply_command_line(ui_window *window, const cmdline_options *, unsigned show)
{
    db_interim_log("ui_apply_command_line %p %u\n", (void *)window, show);
}

ui_window *ui_get_window_list_head()
{
    return _ui_window_list;
}

void ui_close(ui_window *window)
{
    db_interim_log("ui_close %p\n", (void *)window);
    for (ui_window **link = &_ui_window_list; *link; link = &(*link)->next) {
        if (*link == window) {
            *link = window->next;
            mem_free(window);
            return;
        }
    }
}

int ui_close_foreground_window()
{
    db_interim_log("ui_close_foreground_window\n");
    return (int)db_interim_answer("ui_close_foreground_window");
}

int ui_close_top_window()
{
    db_interim_log("ui_close_top_window\n");
    return (int)db_interim_answer("ui_close_top_window");
}

ui_window *ui_apply_tray_show_command_line()
{
    db_interim_log("ui_apply_tray_show_command_line\n");
    return _ui_window_list;
}

void ui_set_search_text(ui_window *window, const char *text, int search, int caret)
{
    db_interim_log("ui_set_search_text %p [%s] %d %d\n", (void *)window, text, search, caret);
}

void ui_save_tail_window_settings()
{
    db_interim_log("ui_save_tail_window_settings\n");
}

void ui_open_file_list_dialog(ui_window *window)
{
    db_interim_log("ui_open_file_list_dialog %p\n", (void *)window);
}

void ui_show_update_available(HWND owner, const int32_t version[4], const char *message)
{
    db_interim_log("ui_show_update_available %p %d.%d.%d.%d %s\n", (void *)owner, version[0], version[1],
                   version[2], version[3], message);
}
