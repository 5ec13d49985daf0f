#include "window/ui_focus.h"

#include "window/ui_window.h"

void ui_deferred_queue_add(ui_window *, int, intptr_t, intptr_t) {}

void ui_deferred_queue_free(ui_window *window)
{
    window->deferred_head = window->deferred_tail = nullptr;
    window->unblock_head = window->unblock_tail = nullptr;
}
