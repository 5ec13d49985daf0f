#pragma once
// Audio tag terms: the tags of an audio file.
struct db_query;
struct db_query_op;

// 1 when the file's data satisfies the op.
int _db_file_track_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_year_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_title_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_artist_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_album_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_comment_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_genre_matches(db_query *query, const void *file, const db_query_op *op);
