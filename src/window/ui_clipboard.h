#pragma once
// The forms in which a search window's selection leaves the program: files for the shell
// (CF_HDROP, "Shell IDList Array", "Preferred DropEffect") and lines of text. Each block is
// measured first and then written into a movable global block of exactly that size; the
// selection count is read once per block, and a result whose path comes back empty (gone
// meanwhile) is left out of both passes.
#include <windows.h>

#include <cstdint>

struct ui_window;

// The selection's full path names as a CF_HDROP block (a bare drive gets a backslash); wide names
// on NT systems, ANSI ones otherwise. Null when nothing is selected or memory cannot be had.
HGLOBAL ui_get_hdrop(ui_window *window);
// The "Shell IDList Array" block: the desktop as parent and one absolute id list per selected
// path that parses; null when nothing is selected, nothing parses, the desktop folder is not
// available or memory cannot be had.
HGLOBAL ui_GetShellIDListArray(ui_window *window);
// The registered id of "Shell IDList Array", registered on first use and kept.
UINT ui_get_cf_shell_idlist_array();
// The registered id of "Preferred DropEffect", registered on first use and kept.
UINT ui_get_cf_preferred_drop_effect();
// A 4-byte movable global block holding the value; null when memory cannot be had.
HGLOBAL clipboard_alloc_dword(DWORD value);
// The selection as lines of text (mode 0 names, 1 parent folders, 2 full path names) joined by
// CR LF: the first `count` selected results. Without `out` it measures; with it, it writes whole
// lines only, at most `room` units, and a NUL after them (out holds room + 1 units). Returns the
// length in UTF-16 units without the NUL.
int64_t ui_build_selection_text(ui_window *window, int32_t count, wchar_t *out, int64_t room, int mode);
// The selection text of a mode in a movable global block: UTF-16, or in the ANSI code page when
// `ansi` is set. Null when nothing is selected or memory cannot be had.
HGLOBAL ui_selection_text_block(ui_window *window, int mode, int ansi);
