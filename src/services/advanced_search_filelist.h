// The value of a "filelist:" search term made from a file, for the command line's -filelist and
// the Advanced Search dialog.
#pragma once

#include <cstdint>

#include "base/utf8_buf.h"

// The value of a "filelist:" search term made from a file: its names joined with "|", a literal
// "|" written as "\"#124:\"". A text file gives one name per line; a cfl or csv file the
// "Filename" column, relative names joined to the list's folder. 1 when the file gave a value;
// 0 with an empty value when it gave none, could not be read or was too large to hold.
int advanced_search_filelist_from_file(utf8_buf *out, const char *path);

// The value of a "filelist:" term is one text; past this many bytes the reader gives up instead of
// reaching the string buffer's hard limit. Tests lower it.
struct advanced_search_filelist_limits {
    int64_t max_value_bytes;
};
constexpr int64_t ADVANCED_SEARCH_FILELIST_MAX_VALUE_BYTES = 0x7FF00000;
extern advanced_search_filelist_limits advanced_search_filelist_limit;
