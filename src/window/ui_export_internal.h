#pragma once
// For tests: the Export dialog's choices and its write step.
struct ui_window;
struct utf8_buf;

// Export types: the order of the writer table.
constexpr int UI_EXPORT_CFL = 0, UI_EXPORT_CSV = 1, UI_EXPORT_TXT = 2;

// The save dialog's filter offered for a type (1 CSV, 2 cfl, 3 text) and its default extension.
int _ui_export_offered_filter(int type, const char **extension);
// The type of a chosen filter; the cfl and All Files filters give cfl.
int _ui_export_type_from_filter(int filter);
// Writes the window's results to a file of a type; a file that cannot be created or written gets
// its message box, and a partly written file stays. 1 when every write succeeded.
int _ui_export_to_file(ui_window *window, const char *path, int type);
// The selection as Copy as CSV puts it on the clipboard: a title row of the shown columns in
// display order, then one row per selected result, every field quoted and dates as the list shows
// them. Empty without a column.
void _ui_selection_csv(ui_window *window, utf8_buf *out);
