#pragma once
// Content terms: the text of a file through its reader.
struct db_query;
struct db_query_op;

// 1 when the file's data satisfies the op.
int _db_file_content_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_utf16_content_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_utf16be_content_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_ansi_content_matches(db_query *query, const void *file, const db_query_op *op);
int _db_file_utf8_content_matches(db_query *query, const void *file, const db_query_op *op);
