#pragma once
// The result list's cell texts and the alignment of its size and date columns.
#include <cstdint>

#include "base/utf8_buf.h"

struct ui_window;

// The text of one cell as the list shows it. With a highlight buffer the Name
// and Path texts come in their highlighted form and the buffer gets the mask
// (empty for the other kinds); without one they come plain. rtl_dates formats
// dates for right-to-left reading; status_form uses the status bar's size
// format.
void listview_get_cell_text(ui_window *window, utf8_buf *out, utf8_buf *highlight, int32_t index, int kind,
                            int rtl_dates, int status_form);
// Where date_time_align and size_align put their texts in this window: -1 left,
// 1 right (the header's right-alignment flag, which a mirrored window shows at
// the left).
int listview_date_align(ui_window *window);
int listview_size_align(ui_window *window);
