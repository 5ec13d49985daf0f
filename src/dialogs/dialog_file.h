// Files the dialogs write where the user chose.
#pragma once

#include <windows.h>

// Writes the user's chosen file through "<path>.tmp": write(tmp_path, context) must return 1 when
// every write succeeded, and only then is the temporary file moved over the chosen one. On failure
// the temporary file is removed, the chosen file keeps its bytes and a box says "Unable to export
// to ..."; 0 is returned.
int dialog_export_file(HWND owner, const char *path, int (*write)(const char *path, const void *context),
                       const void *context);
