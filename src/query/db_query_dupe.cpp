// Duplicate tests. Placeholders until the tests exist: no record is a duplicate.
#include "query/db_query_dupe.h"

#define DB_QUERY_DEFINE_DUPE(kind)                                                                           \
    int _db_folder_is_##kind(db_query *, const void *)                                                       \
    {                                                                                                        \
        return 0;                                                                                            \
    }                                                                                                        \
    int _db_file_is_##kind(db_query *, const void *)                                                         \
    {                                                                                                        \
        return 0;                                                                                            \
    }
DB_QUERY_DEFINE_DUPE(dupe)
DB_QUERY_DEFINE_DUPE(namepart_dupe)
DB_QUERY_DEFINE_DUPE(size_dupe)
DB_QUERY_DEFINE_DUPE(dc_dupe)
DB_QUERY_DEFINE_DUPE(dm_dupe)
DB_QUERY_DEFINE_DUPE(da_dupe)
DB_QUERY_DEFINE_DUPE(attributes_dupe)
