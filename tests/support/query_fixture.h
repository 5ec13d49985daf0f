#pragma once
// The query fixture: a database of every root kind and of the names that query tests need (case
// and diacritic twins, long names, dots, special letters, a file of unknown size), plus enough
// generated files that result sets span several blocks. Tests must not depend on the total
// number of records: later tests add roots and names. Built in memory, loaded and built.
#include <cstdint>
#include <string>
#include <vector>

#include "support/db_fixture.h"

struct db;
struct db_query;

// The fixture's items and roots, for tests that add their own before building.
fixture_spec query_fixture_spec(uint32_t layout_flags = 0x2505);
struct db *query_fixture_build(uint32_t layout_flags = 0x2505);

// Paths of the fixture that tests name.
extern const char *const QUERY_FIXTURE_LONG_300;      // the only name beginning "qz"
extern const char *const QUERY_FIXTURE_UNKNOWN_SIZE;  // a file whose size is not available

// Fills the query's result sets from the database's name arrays by sequential fill (every folder
// and file, or those the predicate keeps), with the name comparators, sort 0 and folders first,
// as a search by name would leave them.
void query_fill_results(db_query *query, bool (*keep)(const void *item, bool is_folder) = nullptr);
