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

#include <windows.h>

// Draws the rows (details) or cells (thumbnails) that meet the region (client coordinates, moved
// while drawing; the caller deletes it).
void listview_paint(ui_window *window, HDC dc, HRGN region);
// Wraps a cell text in direction marks while the interface reads right to left.
void listview_bidi_wrap_cell_text(utf8_buf *text, int kind);
