#pragma once
// The term compilers that search compilation offers a term to, for the compilers' own tests.
#include <cstdint>

struct db_query;
struct db_query_term;
struct db_query_op;

// (query, term): 0 when the term is not of the compiler's kind (nothing created), 1 when one
// folder node and one file node were appended.
typedef int (*db_query_term_compiler)(db_query *query, db_query_term *term);

int _db_query_compile_ext(db_query *query, db_query_term *term);
int _db_query_compile_regex(db_query *query, db_query_term *term);
// A regex node of opcode 226-229, or a constant node when the pattern does not compile.
db_query_op *_db_query_op_new_regex(db_query_op **head, db_query_op **tail, uint32_t flags,
                                    const char *pattern, uint32_t filter_mark);
