#pragma once
// Focus requests and list actions that wait for the result source.
#include <cstdint>

struct ui_window;

// Queues a list action until the source is ready. Waiting actions are not kept yet: the request
// is dropped.
void ui_deferred_queue_add(ui_window *window, int kind, intptr_t first, intptr_t second);
// Frees the window's waiting actions.
void ui_deferred_queue_free(ui_window *window);
