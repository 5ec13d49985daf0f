#pragma once
// The property term compilers, for their tests.
#include <cstdint>

struct db_query;
struct db_query_term;

// The attribute letters of attrib: and the bit each stands for.
struct db_query_attribute_letter {
    char letter;
    uint32_t bit;
};
extern const db_query_attribute_letter db_query_attribute_letters[14];
// The mask of the letters in the text, upper-case letters counted too, other characters skipped.
uint32_t _db_query_attribute_mask(const char *text);

int _db_query_compile_size(db_query *query, db_query_term *term);
int _db_query_compile_fsi(db_query *query, db_query_term *term);
int _db_query_compile_len(db_query *query, db_query_term *term);
int _db_query_compile_depth(db_query *query, db_query_term *term);
int _db_query_compile_runcount(db_query *query, db_query_term *term);
int _db_query_compile_count(db_query *query, db_query_term *term);
int _db_query_compile_attributes(db_query *query, db_query_term *term);
int _db_query_compile_child(db_query *query, db_query_term *term);
int _db_query_compile_childcount(db_query *query, db_query_term *term);
int _db_query_compile_childfilecount(db_query *query, db_query_term *term);
int _db_query_compile_childfoldercount(db_query *query, db_query_term *term);
