#include "dialogs/filter_dialog.h"

// Placeholder: no filter dialog exists yet.
int filter_dialog_translate_shortcut_key(MSG *)
{
    return 0;
}
