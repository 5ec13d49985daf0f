#pragma once
// Membership tests: the file list an item came from and the file reference numbers of frn: ops.
#include "base/utf8_buf.h"

struct db_query_op;

// The file-list file name of the item's index, or an empty text.
void _db_file_get_filelist_filename(const void *item, utf8_buf *out);
int _db_folder_frn_matches(const void *folder, const db_query_op *op);
int _db_file_frn_matches(const void *file, const db_query_op *op);
