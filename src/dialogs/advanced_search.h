#pragma once
// Services of the Advanced Search dialog used outside it.
#include "base/utf8_buf.h"

// The value of a "filelist:" search term made from a file: its names joined with "|", a literal
// "|" written as "\"#124:\"". A text file gives one name per line; a cfl or csv file the
// "Filename" column, relative names joined to the list's folder. 1 when the file gave a value;
// 0 with an empty value when it gave none, could not be read or was too large to hold.
int advanced_search_filelist_from_file(utf8_buf *out, const char *path);

struct ui_window;

// The Advanced Search dialog for a window: opens with the window's search taken apart into its
// fields and returns when it has closed; OK puts the rebuilt search into the window and runs it.
void advanced_search_dialog_open(ui_window *window);
