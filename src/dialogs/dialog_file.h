#pragma once
// Files the dialogs write for the user: an export goes to "<chosen>.tmp" first and replaces the
// chosen file only once every byte was written, so a failed write never costs the user the file
// they chose to overwrite.
#include <windows.h>

// Writes path + ".tmp" and returns 1 when the write succeeded.
typedef int (*dialog_file_writer)(const char *path, void *context);

// The text of the box shown when an export fails; %s is the chosen path.
constexpr int DIALOG_FILE_TEXT_EXPORT_FAILED = 895;

// Runs the writer on "<path>.tmp", then moves that file over path. Either step failing deletes the
// temporary file, tells the user with an error box owned by owner and returns 0.
int dialog_export_file(HWND owner, const char *path, dialog_file_writer writer, void *context);
