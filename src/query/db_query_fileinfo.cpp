// The per-query file-information caches.
#include "query/db_query_fileinfo.h"

#include "app/event.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"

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

namespace {

void _db_query_wait_worker(db_query *query, int worker)
{
    if (!query->fileinfo_threads[worker]) return;
    os_thread_join(query->fileinfo_threads[worker], INFINITE);
    query->fileinfo_threads[worker] = nullptr;
}

}  // namespace

void _db_query_wait_fileinfo_thread(db_query *query)
{
    _db_query_wait_worker(query, 0);
}

void _db_query_wait_icon_thread(db_query *query)
{
    _db_query_wait_worker(query, 1);
}

void _db_query_wait_thumbnail_thread(db_query *query)
{
    _db_query_wait_worker(query, 2);
}

void _db_query_wait_typename_thread(db_query *query)
{
    _db_query_wait_worker(query, 3);
}

void _db_query_fileinfo_clear(db_query *query)
{
    for (int32_t &running : query->fileinfo_running) running = 0;
    _db_query_wait_fileinfo_thread(query);
    _db_query_wait_icon_thread(query);
    _db_query_wait_thumbnail_thread(query);
    _db_query_wait_typename_thread(query);
    // A worker posts the merge once more as it ends: only now can none follow.
    event_cancel(_db_query_fileinfo_cache_changed_proc, query);
}

void _db_query_fileinfo_merge(db_query *) {}
