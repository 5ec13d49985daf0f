#pragma once
// The result list's column kinds (0 Name .. 12 File List Filename) and their setting names, the
// English names that the "sort" setting, the command line and bookmarks use.

// The column kind whose setting name equals name ignoring case, or -1.
int ui_column_from_ini_name(const char *name);
// The setting name of a column kind; "Name" for a kind out of range.
const char *ui_column_get_ini_name(int kind);
// 1 when a first click on the column sorts ascending.
int ui_column_sorts_ascending_first(int kind);
