// Bookmark dialogs: New and Edit Bookmark, Add to Bookmarks from a search window and the bookmark
// organiser, with the capture of the keyboard shortcut field.
#pragma once

#include <windows.h>

// Captures a key pressed in the shortcut field of an open bookmark dialog; non-zero when consumed.
int bookmark_dialog_translate_shortcut_key(MSG *msg);

struct ui_window;

// The New Bookmark dialog filled from the window's state; OK appends to the bookmarks and saves them.
void bookmark_dialog_open_add(ui_window *window);
// The bookmark organiser over a working copy of the bookmarks; only OK changes them.
void bookmark_organize_dialog_open(ui_window *window);
