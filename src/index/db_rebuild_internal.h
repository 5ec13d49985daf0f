#pragma once
// Internals of the rebuild, shared by its two files and reached by its tests: the job record, the
// sources, the rebuild records and the steps of the job.
//
// A rebuild record has the shape of a database record up to its properties (see db_internal.h):
//   [db_index *source]  only on a record whose parent is the root marker (its source's top)
//   [uint32_t length]   only for a name of 255 bytes or more
//   db_folder *parent   <- handle: a rebuild record, the root marker, or null (cut off)
//   uint8_t length, name bytes, the job layout's properties
// so the database's accessors, name order and parent-path compares read rebuild records as they
// read database records. A source begins with a db_index whose id is the source's position: the
// name order's last key before the address, read through the root prefix, is then the position.
#include <cstdint>

#include "app/config_lists.h"
#include "base/output_file.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"

struct volume_entry;
struct db_rdc_monitor;

// One source of the rebuild. The db_index part: next (the following source), id (the position,
// counted from 0 over all types), type, db, out_of_date (the new index's flag).
struct rebuild_source : db_index {
    db_index *index;  // the new index, made in "setup indexes"
    char *path;       // volume GUID path, file-list name or folder path, resolved
    db_index *existing;
    // NTFS and ReFS.
    char *volume_path;
    char *root;
    char *include_only;
    uint64_t journal_id;
    uint64_t next_usn;
    int32_t load_recent_changes;
    int32_t folder_count;
    int32_t file_count;
    // File lists, folders and volumes.
    int32_t monitor;
    // File list.
    uint64_t file_date;
    // Folder.
    int32_t buffer_size;
    int32_t rescan_if_full;
    int32_t schedule_type;
    int32_t schedule_value;
    uint64_t next_update;
    db_rdc_monitor *folder_monitor;
};

struct rebuild_job {
    struct db *db;
    volume_entry *ntfs_volumes;
    volume_entry *refs_volumes;
    config_file_list *file_lists_head, *file_lists_tail;
    config_folder *folders_head, *folders_tail;
    exclude_filter exclude;
    int32_t run_history_enabled;
    db_layout layout;
    // Working store of the job thread.
    rebuild_source *sources;
    chunk_pool pool;
    ptr_page_list folders;  // every folder record, in creation order
    ptr_page_list files;    // every file record, in creation order
};

// The address that stands for the top of the current source.
db_folder *_db_rebuild_root_marker();

// The rebuild job; frees the job record.
void _db_rebuild_thread_proc(void *job);

// The lower-cased full path of an item named name under parent, up to (not including) stop: 1 with
// the path in the buffer (no terminator needed; len is set), 0 when a null parent comes first, or
// when the chain runs longer than the job's folder count (a cycle, which would never end).
int _db_rebuild_build_path(utf8_buf *buf, const db_folder *stop, const db_folder *parent, const char *name,
                           int32_t name_length, uint32_t folder_count);

// The order of file-list rows: bytes, with '\' below every other byte and the end of a path
// below '\'.
int _db_rebuild_compare_list_path(const char *a, const char *b);
