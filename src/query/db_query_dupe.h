#pragma once
// Duplicate tests: whether a record's neighbours in the database's presorted arrays share its
// name, name part, size, dates or attributes.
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
