// Audio tag terms: the tags of an audio file. Placeholders until the readers exist: nothing is read and nothing matches.
#include "query/db_query_tag.h"

int _db_file_track_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_year_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_title_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_artist_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_album_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_comment_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}

int _db_file_genre_matches(db_query *, const void *, const db_query_op *)
{
    return 0;
}
