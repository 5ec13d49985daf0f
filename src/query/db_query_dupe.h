#pragma once
// Duplicate tests: whether a record's neighbours in the database's presorted arrays share its
// name, name part, size, dates or attributes.
#include <cstdint>

struct db;
struct db_query;

#define DB_QUERY_DECLARE_DUPE(kind)                                                                          \
    int _db_folder_is_##kind(db_query *query, const void *folder);                                           \
    int _db_file_is_##kind(db_query *query, const void *file);
DB_QUERY_DECLARE_DUPE(dupe)
DB_QUERY_DECLARE_DUPE(namepart_dupe)
DB_QUERY_DECLARE_DUPE(size_dupe)
DB_QUERY_DECLARE_DUPE(dc_dupe)
DB_QUERY_DECLARE_DUPE(dm_dupe)
DB_QUERY_DECLARE_DUPE(da_dupe)
DB_QUERY_DECLARE_DUPE(attributes_dupe)
#undef DB_QUERY_DECLARE_DUPE

// The kinds of duplicate terms, in the order of their opcode pairs (174 + 2 x kind). A folder's
// name part is its whole name: its name-part term is a name term.
enum db_dupe_kind : int32_t {
    DB_DUPE_KIND_NAME,
    DB_DUPE_KIND_NAME_PART,
    DB_DUPE_KIND_SIZE,
    DB_DUPE_KIND_DATE_CREATED,
    DB_DUPE_KIND_DATE_MODIFIED,
    DB_DUPE_KIND_DATE_ACCESSED,
    DB_DUPE_KIND_ATTRIBUTES,
    DB_DUPE_KIND_COUNT,
};

// A query's duplicate terms as a set of bits, one per kind of folder test and of file test.
constexpr uint32_t _db_dupe_bit(int is_folder, int32_t kind)
{
    return 1u << (kind + (is_folder ? DB_DUPE_KIND_COUNT : 0));
}
// The bits of a query's compiled programs (0 without duplicate terms).
uint32_t _db_query_dupe_kinds(const db_query *query);

// The records other than the given one whose value of the kind equals its value, found in the
// array that the kind's test reads: at most two, written to others; their number. The record
// may be in that array or not. With exactly one, that one's answer changes when the record
// enters or leaves, or its value joins or leaves that value.
int32_t _db_dupe_others(const struct db *db, int is_folder, int32_t kind, const void *record,
                        void *others[2]);
