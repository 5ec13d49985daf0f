#pragma once
// Export writers: every result of a window, in result order, through a buffered output file. Each
// returns how many results it left out.
#include <cstdint>

struct ui_window;
struct output_file;

// The file-list format: path, size, date modified, date created and attributes; a path holding a
// line feed is left out (file_list_write_row).
int32_t export_write_cfl(ui_window *window, output_file *f);
// The header's columns in display order, a title row first; nothing without a column.
int32_t export_write_csv(ui_window *window, output_file *f);
// One full path name per line.
int32_t export_write_txt(ui_window *window, output_file *f);
