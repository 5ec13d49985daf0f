#include "dialogs/admin_prompt.h"

#include "db/db_interim.h"

void admin_prompt_show(HWND owner)
{
    db_interim_log("admin_prompt_show %p\n", (void *)owner);
}
