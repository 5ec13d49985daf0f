#include "window/ui.h"

// Placeholder: no search windows exist yet, so there is no idle work.
void ui_idle_process() {}

// Placeholder: no search window claims any message yet.
int ui_translate_message(MSG *)
{
    return 0;
}

// Placeholder: no search windows exist yet.
void ui_destroy_all() {}
