#pragma once
// Image terms: the header of an image file.
struct db_query;
struct db_query_op;

// 1 when the file's data satisfies the op.
int _db_file_dimensions_match(db_query *query, const void *file, const db_query_op *op);
int _db_file_bitdepth_matches(db_query *query, const void *file, const db_query_op *op);
