#include "window/ui_command.h"

int ui_command(ui_window *, int)
{
    return 0;
}
