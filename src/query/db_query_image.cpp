// Image terms: the header of an image file. Placeholders until the readers exist: nothing is read and nothing matches.
#include "query/db_query_image.h"

int _db_file_dimensions_match(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_bitdepth_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}
