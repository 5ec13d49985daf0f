#pragma once
// The folder, list and name-text term compilers, for their tests.
#include <cstdint>

#include "base/pool.h"
#include "base/utf8_buf.h"
#include "query/db_query_op.h"

struct db;
struct db_query;
struct db_query_term;

int _db_query_compile_infolder(db_query *query, db_query_term *term);
int _db_query_compile_frn(db_query *query, db_query_term *term);
int _db_query_compile_filelist(db_query *query, db_query_term *term);
int _db_query_compile_startwith(db_query *query, db_query_term *term);
int _db_query_compile_endwith(db_query *query, db_query_term *term);
int _db_query_compile_type(db_query *query, db_query_term *term);
int _db_query_compile_filelistfilename(db_query *query, db_query_term *term);

// The folders whose full path equals the folded text under the equality function, appended to
// the list. The name-first walk compares a folder's own name with the text after its last '\'
// and builds the full path only on a hit; the literal walk builds every folder's full path.
void _db_query_infolder_walk(struct db *db, db_query_match_function equals, const char *text, int32_t length,
                             ptr_page_list *found);
void _db_query_infolder_walk_literal(struct db *db, db_query_match_function equals, const char *text,
                                     int32_t length, ptr_page_list *found);

// A change-journal record as FSCTL_READ_FILE_USN_DATA returned it (version 2 or 3, by the
// record's own version): the parent id and the name in UTF-8. 0 when the lengths inside the
// record do not fit the bytes returned.
int _db_query_frn_read_record(const void *buffer, uint32_t returned, uint64_t *parent_low,
                              uint64_t *parent_high, utf8_buf *name);
