#pragma once
// Services of the Advanced Search dialog used outside it.
#include "base/utf8_buf.h"

// The value of a "filelist:" search term made from a file: its names joined with "|", a literal
// "|" written as "\"#124:\"". Empty when the file yields nothing.
void advanced_search_filelist_from_file(utf8_buf *out, const char *path);
