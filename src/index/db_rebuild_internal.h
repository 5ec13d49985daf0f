#pragma once
// Internals of the rebuild, shared by its two files and reached by its tests: the job record, the
// sources, the rebuild records and the steps of the job.
//
// A rebuild record has the shape of a database record up to its properties (see db_internal.h):
//   [db_index *source]  only on a record whose parent is the root marker (its source's top)
//   [uint32_t length]   only for a name of 255 bytes or more
//   db_folder *parent   <- handle: a rebuild record, the root marker, or null (cut off)
//   uint8_t length, name bytes, the job layout's properties
//   the volume tail of NTFS and ReFS records:
//     NTFS folder: FRN (8 bytes), the parent FRN's high 32 bits (4); NTFS file: those 4 bytes
//     ReFS folder: file id, then the parent's file id (16 bytes each, first half first);
//     ReFS file: the parent's file id
// Until parent linking an NTFS record's parent slot holds the low 32 bits of its parent's FRN.
// so the database's accessors, name order and parent-path compares read rebuild records as they
// read database records. A source begins with a db_index whose id is the source's position: the
// name order's last key before the address, read through the root prefix, is then the position.
#include <cstdint>

#include "services/config_lists.h"
#include "base/output_file.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"
#include "volume/ntfs.h"
#include "volume/refs.h"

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

// What a volume's record callbacks are given; the counts are those of the records stored.
struct rebuild_scan_context {
    rebuild_job *job;
    chunk_pool *pool;
    ptr_page_list *folders;
    ptr_page_list *files;
    rebuild_source *source;
    int32_t folder_count;
    int32_t file_count;
};

// The address that stands for the top of the current source.
db_folder *_db_rebuild_root_marker();

inline void *_db_rebuild_list_get(const ptr_page_list *list, uint32_t index)
{
    void **slot, **end;
    ptr_page_list_get_position(list, index, &slot, &end);
    return *slot;
}

// Calls f for every record from position from to the end, in creation order.
template <typename F> void _db_rebuild_list_each(const ptr_page_list *list, uint32_t from, F f)
{
    uint32_t count = ptr_page_list_get_count(list);
    for (uint32_t i = from; i < count;) {
        void **slot, **end;
        ptr_page_list_get_position(list, i, &slot, &end);
        for (; slot < end && i < count; slot++, i++) f(*slot);
    }
}

// Tail bytes of a rebuild folder record of a source of that type.
inline uint32_t _db_rebuild_folder_tail_size(int32_t type)
{
    return type == DB_INDEX_NTFS ? 12 : type == DB_INDEX_REFS ? 32 : 0;
}

// A record appended to the job's folder or file list, with its root prefix (top_of: the source
// of a top record, else null), parent and name length written; the name, properties and tail
// are the caller's. _new copies the name too.
void *_db_rebuild_record_alloc(rebuild_job *job, rebuild_source *top_of, db_folder *parent,
                               uint32_t name_length, int is_folder, uint32_t tail_size);
void *_db_rebuild_record_new(rebuild_job *job, rebuild_source *top_of, db_folder *parent, const char *name,
                             uint32_t name_length, int is_folder, uint32_t tail_size);
// The layout's properties of a record from the information; a folder's size starts at 0.
void _db_rebuild_set_properties(const db_layout *layout, void *record, int is_folder, const file_info *info);
// 1 when the job's filter keeps out items with these attributes (hidden, system).
int _db_rebuild_is_attribute_excluded(const rebuild_job *job, uint32_t attributes);
// Copies the existing index's records out of the old db (logged as using the existing index).
void _db_rebuild_reuse(rebuild_job *job, rebuild_source *source);

// The NTFS and ReFS source steps: reuse, or read the volume, then link and narrow it.
void _db_rebuild_ntfs_source(rebuild_job *job, rebuild_source *source);
void _db_rebuild_refs_source(rebuild_job *job, rebuild_source *source);
// Record callbacks of the volume enumerations (context: a rebuild_scan_context).
void _db_rebuild_ntfs_record_proc(void *context, const ntfs_enum_record *record);
void _db_rebuild_refs_record_proc(void *context, const refs_enum_record *record);
// Folder orders of parent linking (context: the job): FRN, unsigned, then the address; file id by
// its second half, then its first half, unsigned, then the address.
int _db_rebuild_compare_frn(void *job, const void *a, const void *b);
int _db_rebuild_compare_file_id(void *job, const void *a, const void *b);
// 1 when the volume of an index opens and answers its information and journal queries.
int _db_rebuild_is_volume_available(struct db *db, const db_index_volume *index);

// The rebuild job; frees the job record.
void _db_rebuild_thread_proc(void *job);
// Called first on each rebuild's thread when set: lets a test hold a rebuild while the UI thread
// goes on.
extern void (*_db_rebuild_thread_started)(struct db *db);

// The lower-cased full path of an item named name under parent, up to (not including) stop: 1 with
// the path in the buffer (no terminator needed; len is set), 0 when a null parent comes first, or
// when the chain runs longer than the job's folder count (a cycle, which would never end).
int _db_rebuild_build_path(utf8_buf *buf, const db_folder *stop, const db_folder *parent, const char *name,
                           int32_t name_length, uint32_t folder_count);

// The order of file-list rows: bytes, with '\' below every other byte and the end of a path
// below '\'.
int _db_rebuild_compare_list_path(const char *a, const char *b);

// File-list rows gathered as a tree of their folders (db_rebuild_list.cpp).
struct rebuild_list;
// What a row becomes, made as the row is added so that its information is written once, where it
// stays, rather than kept in the list until the walk: name is the row's last component, top 1 when
// no folder holds the row. The walk hands it back to the visit of the row.
typedef void *(*rebuild_list_make)(void *context, int top, const char *name, int32_t name_length,
                                   int is_folder, const file_info *info);
// make may be null: the rows then carry nothing to their visits.
rebuild_list *_db_rebuild_list_new(void *context, rebuild_list_make make);
void _db_rebuild_list_free(rebuild_list *list);
// Adds a row by its full path, without empty components (_db_rebuild_copy_row_path).
void _db_rebuild_list_add(rebuild_list *list, const char *path, int32_t length, int is_folder,
                          const file_info *info);
int32_t _db_rebuild_list_count(const rebuild_list *list);
// One step of a walk: the row numbered row (in the order added) with what the maker made of it,
// or, with row -1 and nothing made, a folder that holds rows below it but was not given as a row
// of its own (or was given before a file row of the same path). parent is what the visit of the
// folder above returned, null at the top; what a visit returns stands for the item as the parent
// of what follows below it.
typedef void *(*rebuild_list_visit)(void *context, void *parent, int32_t row, const char *name,
                                    int32_t name_length, int is_folder, void *made);
// Visits every row in the order of their full paths (_db_rebuild_compare_list_path; rows of equal
// paths in the order added), each folder without a row of its own right before what it holds.
void _db_rebuild_list_walk(rebuild_list *list, void *context, rebuild_list_visit visit);
