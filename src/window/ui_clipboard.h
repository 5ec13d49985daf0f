#pragma once
// The selection's clipboard formats.
#include <windows.h>

struct ui_window;

// The selection as CF_HDROP; null when nothing is selected or memory runs out.
HGLOBAL ui_get_hdrop(ui_window *window);
// The selection as "Shell IDList Array"; null when nothing is selected.
HGLOBAL ui_GetShellIDListArray(ui_window *window);
// The registered "Shell IDList Array" format.
UINT ui_get_cf_shell_idlist_array();
