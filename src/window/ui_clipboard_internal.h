#pragma once
// For tests: the pieces the clipboard blocks are made of.
#include <cstdint>

#include "base/utf8_buf.h"

struct ui_window;

// The text of selected result n for the selection text (mode as ui_build_selection_text), its
// path read into `path`: its byte length, or -1 when the result's path came back empty.
int32_t _ui_selection_line(ui_window *window, int32_t n, int mode, utf8_buf *path, utf8_buf *out);
// 1 for a bare drive: a letter and a colon.
int _ui_is_bare_drive(const char *path, int32_t length);
