// Membership tests. Placeholders until the tests exist: no file-list name, no frn match.
#include "query/db_query_member.h"

void _db_file_get_filelist_filename(const void *, utf8_buf *out)
{
    utf8_buf_empty(out);
}

int _db_folder_frn_matches(const void *, const db_query_op *)
{
    return 0;
}

int _db_file_frn_matches(const void *, const db_query_op *)
{
    return 0;
}
