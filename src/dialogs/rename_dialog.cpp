#include "dialogs/rename_dialog.h"

#include "db/db_interim.h"

// Placeholder: no rename dialog exists yet.
int rename_dialog_translate_message(MSG *)
{
    return 0;
}

// Placeholder until the rename dialog exists: returns at once, as with its setting off.
int rename_dialog_open(HWND owner, int mode)
{
    db_interim_log("rename_dialog_open %p %d\n", (void *)owner, mode);
    return 0;
}
