#include "window/ui_context_menu.h"

int ui_context_menu_handle_message(ui_window *, UINT, WPARAM, LPARAM, LRESULT *)
{
    return 0;
}
