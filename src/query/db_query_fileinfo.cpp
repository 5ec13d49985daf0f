// The per-query file-information caches.
#include "query/db_query_fileinfo.h"

#include "db/db_internal.h"
#include "os/os_file.h"

// Placeholder: no caches yet, so nothing is ever found.
fileinfo_entry *_db_query_get_fileinfo(db_query *, int, const void *)
{
    return nullptr;
}

// Placeholder: no type names yet.
const char *_db_query_get_type_text(db_query *, const char *)
{
    return "";
}

// Placeholder: no cache to keep the answer in, so every call reads the disk.
void _db_query_fileinfo_read(db_query *, int is_folder, const void *item, file_info *out)
{
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_full_path(&path, item);
    os_file_get_info(path.buf, out);
    utf8_buf_kill(&path);
    if (is_folder) out->size = FILE_INFO_NOT_AVAILABLE;
}
