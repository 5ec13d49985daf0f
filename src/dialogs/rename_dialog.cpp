#include "dialogs/rename_dialog.h"

// Placeholder: no rename dialog exists yet.
int rename_dialog_translate_message(MSG *)
{
    return 0;
}
