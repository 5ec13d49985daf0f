#pragma once
// The op evaluator: one op, or a whole program, against one folder or file record. It is the
// reference meaning of every opcode, used wherever one record is tested on its own.
#include <cstdint>

#include "base/utf8_buf.h"

struct db_query;
struct db_query_op;

// 1 when the record matches the op. The scratch buffer receives full paths and terminated names;
// prior_result answers the ops that a search decides in a pre-pass and, with skip_disk, spares
// the content and media ops their reads.
int _db_query_eval_op(db_query *query, const db_query_op *op, int is_folder, const void *record,
                      utf8_buf *scratch, int prior_result, int skip_disk);
// One op over a run of records, as the evaluator decides it (no prior result, the disk read):
// matches[i] is 1 or 0 for items[i]. Stops before the first record once the query's search is
// cancelled and returns the number of records decided.
int32_t _db_query_eval_block(db_query *query, const db_query_op *op, int is_folder, void *const *items,
                             int32_t count, utf8_buf *scratch, uint8_t *matches);
// The walk of the folder or file program over one record: the result of the last op evaluated,
// 0 for an empty program.
int _db_query_match_folder(db_query *query, const void *folder, int prior_result);
int _db_query_match_file(db_query *query, const void *file, int prior_result);
// Offers a record just added to the database to a live query: a match joins its results, as its
// history entry when the query shows that history order.
void _db_query_add_folder_if_match(db_query *query, void *folder, void *recent_change, void *run_history);
void _db_query_add_file_if_match(db_query *query, void *file, void *recent_change, void *run_history);
