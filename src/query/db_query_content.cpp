// Content terms: the text of a file through its reader. Placeholders until the readers exist: nothing is read and nothing matches.
#include "query/db_query_content.h"

int _db_file_content_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_utf16_content_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_utf16be_content_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_ansi_content_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_utf8_content_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}
