#include "dialogs/bookmark_dialog.h"

// Placeholder: no bookmark dialog exists yet.
int bookmark_dialog_translate_shortcut_key(MSG *)
{
    return 0;
}
