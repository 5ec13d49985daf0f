#include "dialogs/about_dialog.h"

#include "db/db_interim.h"

void about_dialog_open(HWND owner, int credits)
{
    db_interim_log("about_dialog_open %p %d\n", (void *)owner, credits);
}
