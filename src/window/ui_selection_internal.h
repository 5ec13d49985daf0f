#pragma once
// For tests: the list a deletion hands to the shell.
#include <cstdint>

#include "base/wchar_buf.h"

struct ui_window;

// The double-NUL-terminated list of the selection to delete: the focused result first when it is
// selected, then the other selected results once each; paths that no longer exist, drive roots,
// items inside a folder of the list (its delete takes them) and an item an earlier one names again
// (two nested watched folders both list what lies in the inner one) are left out, the roots
// counted in *roots. Paths that differ in letter case only name one item, and a folder holds a path
// of other letters, only where their identities on disk say so (or cannot be read). Returns the
// number of entries.
int32_t _ui_delete_list(ui_window *window, wchar_buf *out, int32_t *roots);
// 1 for a drive root: a letter, a colon, and a separator or nothing.
int _ui_is_drive_root(const char *path);
