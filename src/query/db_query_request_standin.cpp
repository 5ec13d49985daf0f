// Stands in for the three request drops of the file-information workers, until the workers land
// with the real ones: no worker queues a request yet, so there is never one to drop.
#include "query/db_query_fileinfo.h"

int _db_query_drop_fileinfo_request(db_query *, const void *)
{
    return 0;
}

int _db_query_drop_icon_request(db_query *, const void *)
{
    return 0;
}

int _db_query_drop_thumbnail_request(db_query *, const void *)
{
    return 0;
}
