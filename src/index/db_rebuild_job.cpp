// The rebuild job: reads or reuses every source into rebuild records, empties the old database,
// cuts excluded and orphaned records, and fills the database in name order.
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "index/db_folder_update.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild_internal.h"
#include "index/file_list.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "os/sort.h"
#include "volume/volume_list.h"

namespace {

// Private addresses of the job, never dereferenced: the top of the current source, and the mark
// of an old folder that a reused index did not copy.
char _db_rebuild_root_byte;
char _db_rebuild_not_copied_byte;

// An old folder keeps this mark in its slot when it belongs to another index. A copy that finds
// the mark in place of its new parent gets a null parent, and the orphan steps later drop it.
db_folder *const _DB_REBUILD_NOT_COPIED = reinterpret_cast<db_folder *>(&_db_rebuild_not_copied_byte);

// Records up to this size share the pool's chunks; larger ones get a block of their own.
constexpr uint32_t _DB_REBUILD_LARGE_RECORD = 256;

// Any one of these flags makes _db_rebuild_setup_records build a path table over the new folders
// and the presorted arrays. With none of them set both steps are skipped.
constexpr uint32_t _DB_REBUILD_PRESORTED_FLAGS =
    DB_LAYOUT_FAST_SIZE | DB_LAYOUT_FAST_DATE_CREATED | DB_LAYOUT_FAST_DATE_MODIFIED |
    DB_LAYOUT_FAST_DATE_ACCESSED | DB_LAYOUT_FAST_ATTRIBUTES | DB_LAYOUT_FAST_PATH | DB_LAYOUT_FAST_EXTENSION;

// Microseconds since start, cut to 32 bits, so the value wraps after about 4295 seconds. The job
// uses it only for debug output.
inline uint32_t _db_rebuild_elapsed(uint64_t start)
{
    return static_cast<uint32_t>(debug_get_microseconds() - start);
}

// ---------------------------------------------------------------------------------------------
// Record lists

// Records of the list with a non-null parent, in creation order, as a flat array.
void **_db_rebuild_list_gather(const ptr_page_list *list, int32_t *count)
{
    // The count includes records that were cut, so it is an upper bound for the array. An empty
    // list still gets one slot, so the caller has a block to free either way.
    uint32_t total = ptr_page_list_get_count(list);
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * (total ? total : 1)));
    int32_t n = 0;
    _db_rebuild_list_each(list, 0, [&](void *record) {
        if (_db_item_get_parent(record)) items[n++] = record;
    });
    *count = n;
    return items;
}

// ---------------------------------------------------------------------------------------------
// Rebuild records

// A record in the job's pool, not yet on the job's lists.
uint8_t *_db_rebuild_record_place(rebuild_job *job, rebuild_source *top_of, db_folder *parent,
                                  uint32_t name_length, int is_folder, uint32_t tail_size)
{
    int32_t data_size = is_folder ? job->layout.folder_data_size : job->layout.file_data_size;
    // A record may have two prefixes in front of the address that is returned: first the index
    // pointer of a top, then the full length of a long name. The returned pointer lies behind
    // both, so it is not the start of the pool allocation when either is present.
    size_t size = _db_record_size(name_length, static_cast<size_t>(data_size), top_of != nullptr, tail_size);
    uint8_t *p = static_cast<uint8_t *>(
        chunk_pool_alloc(&job->pool, static_cast<uint32_t>(size), _DB_REBUILD_LARGE_RECORD));
    // The source is converted to its db_index base before the pointer is stored, so
    // _db_item_get_index on a rebuild record yields the rebuild source. _db_rebuild_setup_records
    // later swaps it for the real index.
    if (top_of) {
        db_index *index = top_of;
        memcpy(p, &index, sizeof(index));
        p += DB_RECORD_INDEX_SIZE;
    }
    if (name_length >= DB_RECORD_LONG_NAME) {
        memcpy(p, &name_length, sizeof(name_length));
        p += DB_RECORD_LONG_LENGTH_SIZE;
    }
    _db_item_set_parent(p, parent);
    // The length byte holds short lengths directly. A length of DB_RECORD_LONG_NAME or more is
    // stored as that mark, and the true length is the one written in the prefix just before the
    // record.
    p[8] = static_cast<uint8_t>(name_length >= DB_RECORD_LONG_NAME ? DB_RECORD_LONG_NAME : name_length);
    return p;
}

}  // namespace

// Places the record and puts it on the job's list at once, with name and properties still to be
// filled in by the caller. top_of is given only for the top of a source, whose parent is the root
// marker; other records pass null and find their source through their parents.
void *_db_rebuild_record_alloc(rebuild_job *job, rebuild_source *top_of, db_folder *parent,
                               uint32_t name_length, int is_folder, uint32_t tail_size)
{
    uint8_t *p = _db_rebuild_record_place(job, top_of, parent, name_length, is_folder, tail_size);
    ptr_page_list_append(is_folder ? &job->folders : &job->files, p);
    return p;
}

// The name is copied by length and gets no terminator, so readers of a record must always take the
// length from the record too.
void *_db_rebuild_record_new(rebuild_job *job, rebuild_source *top_of, db_folder *parent, const char *name,
                             uint32_t name_length, int is_folder, uint32_t tail_size)
{
    void *p = _db_rebuild_record_alloc(job, top_of, parent, name_length, is_folder, tail_size);
    memcpy(static_cast<uint8_t *>(p) + DB_RECORD_NAME_OFFSET, name, name_length);
    return p;
}

// Writes the layout's properties from the information; a folder's size starts at 0.
void _db_rebuild_set_properties(const db_layout *layout, void *record, int is_folder, const file_info *info)
{
    uint32_t flags = layout->flags;
    if (is_folder) {
        // Size sits at offset 0 of the data for folders and files alike. The folder's zero is the
        // start value of the sum that _db_rebuild_setup_records adds up from the files.
        if (flags & DB_LAYOUT_FOLDER_SIZE) _db_item_set_u64(record, 0, 0);
        if (flags & DB_LAYOUT_DATE_CREATED)
            _db_item_set_u64(record, layout->folder_date_created_offset, info->date_created);
        if (flags & DB_LAYOUT_DATE_MODIFIED)
            _db_item_set_u64(record, layout->folder_date_modified_offset, info->date_modified);
        if (flags & DB_LAYOUT_DATE_ACCESSED)
            _db_item_set_u64(record, layout->folder_date_accessed_offset, info->date_accessed);
        if (flags & DB_LAYOUT_ATTRIBUTES)
            _db_item_set_u32(record, layout->folder_attributes_offset, info->attributes);
    } else {
        if (flags & DB_LAYOUT_SIZE) _db_item_set_u64(record, 0, info->size);
        if (flags & DB_LAYOUT_DATE_CREATED)
            _db_item_set_u64(record, layout->file_date_created_offset, info->date_created);
        if (flags & DB_LAYOUT_DATE_MODIFIED)
            _db_item_set_u64(record, layout->file_date_modified_offset, info->date_modified);
        if (flags & DB_LAYOUT_DATE_ACCESSED)
            _db_item_set_u64(record, layout->file_date_accessed_offset, info->date_accessed);
        if (flags & DB_LAYOUT_ATTRIBUTES)
            _db_item_set_u32(record, layout->file_attributes_offset, info->attributes);
    }
}

// Counterpart of _db_rebuild_set_properties. Properties the layout lacks keep the values of
// file_info_init, so a record can be read with the old layout and written with the new one. A
// folder's size is left out on purpose: it is a sum and is worked out again from the files.
void _db_rebuild_get_properties(const db_layout *layout, const void *record, int is_folder, file_info *info)
{
    file_info_init(info);
    uint32_t flags = layout->flags;
    if (!is_folder && (flags & DB_LAYOUT_SIZE)) info->size = _db_item_get_u64(record, 0);
    if (flags & DB_LAYOUT_DATE_CREATED)
        info->date_created = _db_item_get_u64(record, is_folder ? layout->folder_date_created_offset
                                                                : layout->file_date_created_offset);
    if (flags & DB_LAYOUT_DATE_MODIFIED)
        info->date_modified = _db_item_get_u64(record, is_folder ? layout->folder_date_modified_offset
                                                                 : layout->file_date_modified_offset);
    if (flags & DB_LAYOUT_DATE_ACCESSED)
        info->date_accessed = _db_item_get_u64(record, is_folder ? layout->folder_date_accessed_offset
                                                                 : layout->file_date_accessed_offset);
    if (flags & DB_LAYOUT_ATTRIBUTES)
        info->attributes = _db_item_get_u32(record, is_folder ? layout->folder_attributes_offset
                                                              : layout->file_attributes_offset);
}

namespace {

// The unfolded full path of a folder record of a scanned source (names from its top down).
void _db_rebuild_folder_path(utf8_buf *out, const void *folder)
{
    // Starting at -1 accounts for there being one separator fewer than names. For the names "C:",
    // "a" and "bc" this gives -1 + 3 + 2 + 3 = 7, the length of "C:\a\bc".
    int32_t length = -1;
    for (const void *p = folder; p != _db_rebuild_root_marker(); p = _db_item_get_parent(p))
        length += static_cast<int32_t>(_db_item_get_name_length(p)) + 1;
    char *end = utf8_buf_grow_no_copy(out, length + 1) + length;
    *end = 0;
    // The parents lead upwards, so the text is written from its end to its start. Once the top's
    // name is copied, end equals the start of the buffer and no separator goes in front. Every
    // chain passed in must reach the root marker, since a null parent is not tested for.
    for (const void *p = folder; p != _db_rebuild_root_marker(); p = _db_item_get_parent(p)) {
        int32_t n = static_cast<int32_t>(_db_item_get_name_length(p));
        end -= n;
        memcpy(end, _db_item_get_name(p), static_cast<size_t>(n));
        if (end > out->buf) *--end = '\\';
    }
    out->len = length;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reusing an existing index

void _db_rebuild_reuse(rebuild_job *job, rebuild_source *source)
{
    struct db *db = job->db;
    // Indexed by source->type, so the order must match the values of the DB_INDEX constants.
    const char *const kinds[] = {"NTFS", "filelist", "folder", "REFS"};
    const int volume = source->type == DB_INDEX_NTFS || source->type == DB_INDEX_REFS;
    const char *shown = volume ? source->volume_path : source->path;
    debug_color_printf(DEBUG_MAGENTA, "using existing %s index %s\n", kinds[source->type], shown);
    _db_set_status(db, "Indexing %s...", shown);
    // A volume folder keeps its FRN or file id; its parent's part of the tail stays zero, the
    // copies being linked already.
    const uint32_t tail_size = _db_rebuild_folder_tail_size(source->type);
    const size_t id_size = source->type == DB_INDEX_NTFS ? 8 : source->type == DB_INDEX_REFS ? 16 : 0;
    // Copies are appended behind the records of earlier sources. The start counts keep the later
    // repointing to this source's copies, because the earlier records already hold their final
    // parents.
    uint32_t folder_start = ptr_page_list_get_count(&job->folders);
    uint32_t file_start = ptr_page_list_get_count(&job->files);
    db_index *existing = source->existing;
    const db_layout *old_layout = &db->layout;
    db_folder *root = _db_rebuild_root_marker();

    int32_t old_count = db->folder_name_array.count;
    // olds and slots run in parallel and cover every folder of the old database, not only those of
    // the index being reused, because the parent exchange below works on all of them.
    void **olds = static_cast<void **>(mem_alloc(sizeof(void *) * (old_count ? old_count : 1)));
    void **slots = static_cast<void **>(mem_alloc(sizeof(void *) * (old_count ? old_count : 1)));
    int32_t block = 0, slot = -1, n = 0;
    file_info info;
    for (void *old; (old = block_array_next(&db->folder_name_array, &block, &slot)) != nullptr; n++) {
        olds[n] = old;
        slots[n] = _DB_REBUILD_NOT_COPIED;
        if (_db_item_get_index(old) != existing) continue;
        db_folder *parent = _db_item_get_parent(old);
        // An old record without a parent is a top: its copy gets the source prefix and the root
        // marker. Any other copy holds its old parent for now, which the repointing replaces.
        // Names and properties are copied, so nothing in the copy depends on the old record once
        // _db_clear has run.
        void *copy =
            _db_rebuild_record_new(job, parent ? nullptr : source, parent ? parent : root,
                                   _db_item_get_name(old), _db_item_get_name_length(old), 1, tail_size);
        // The old values are read with the database's current layout and written with the job's,
        // which may keep other properties or place them elsewhere.
        _db_rebuild_get_properties(old_layout, old, 1, &info);
        _db_rebuild_set_properties(&job->layout, copy, 1, &info);
        if (tail_size) {
            uint8_t *tail = _db_item_get_data(copy) + job->layout.folder_data_size;
            memcpy(tail, _db_folder_get_tail(db, old), id_size);
            memset(tail + id_size, 0, tail_size - id_size);
        }
        slots[n] = copy;
        source->folder_count++;
    }
    block = 0;
    slot = -1;
    for (void *old; (old = block_array_next(&db->file_name_array, &block, &slot)) != nullptr;) {
        if (_db_item_get_index(old) != existing) continue;
        db_folder *parent = _db_item_get_parent(old);
        void *copy = _db_rebuild_record_new(job, parent ? nullptr : source, parent ? parent : root,
                                            _db_item_get_name(old), _db_item_get_name_length(old), 0, 0);
        _db_rebuild_get_properties(old_layout, old, 0, &info);
        _db_rebuild_set_properties(&job->layout, copy, 0, &info);
        source->file_count++;
    }
    // Each old folder's parent slot holds its copy for a moment: every copy then finds its new
    // parent through its old one, without a lookup table.
    for (int32_t i = 0; i < n; i++) {
        void *parent = _db_item_get_parent(olds[i]);
        _db_item_set_parent(olds[i], static_cast<db_folder *>(slots[i]));
        slots[i] = parent;
    }
    auto repoint = [&](void *copy) {
        db_folder *parent = _db_item_get_parent(copy);
        // The root marker points at a single byte and has no parent slot to read, so copies of
        // tops must be left out here.
        if (parent == root) return;
        db_folder *moved = _db_item_get_parent(parent);
        _db_item_set_parent(copy, moved == _DB_REBUILD_NOT_COPIED ? nullptr : moved);
    };
    _db_rebuild_list_each(&job->folders, folder_start, repoint);
    _db_rebuild_list_each(&job->files, file_start, repoint);
    // The old folders get their own parents back, because a later source may copy from the same
    // database. Between the exchange and this line the old tree has no usable parents, so nothing
    // may walk it.
    for (int32_t i = 0; i < n; i++) _db_item_set_parent(olds[i], static_cast<db_folder *>(slots[i]));
    mem_free(slots);
    mem_free(olds);

    // The copied records are only as fresh as the old index, so its state goes along with them:
    // the out-of-date mark, the list's date or the next update time. _db_rebuild_setup_indexes
    // passes these on to the new index.
    source->out_of_date = existing->out_of_date;
    if (existing->type == DB_INDEX_FILE_LIST)
        source->file_date = static_cast<db_index_file_list *>(existing)->file_date;
    else if (existing->type == DB_INDEX_FOLDER)
        source->next_update = static_cast<db_index_folder *>(existing)->next_update;
    // The journal id and next USN belong to the records just copied, since they say up to which
    // change those records are current. Taking over one without the other would make later changes
    // be applied twice or missed.
    if (volume) {
        source->journal_id = static_cast<db_index_volume *>(existing)->journal_id;
        source->next_usn = static_cast<db_index_volume *>(existing)->next_usn;
    }
}

// ---------------------------------------------------------------------------------------------
// Folder sources

int _db_rebuild_is_attribute_excluded(const rebuild_job *job, uint32_t attributes)
{
    // The two options work independently: an item that is both hidden and system is excluded if
    // either option is set.
    return ((attributes & FILE_ATTRIBUTE_HIDDEN) && job->exclude.exclude_hidden) ||
           ((attributes & FILE_ATTRIBUTE_SYSTEM) && job->exclude.exclude_system);
}

namespace {

int _db_rebuild_contains(void *const *items, int32_t count, const void *item)
{
    for (int32_t i = 0; i < count; i++)
        if (items[i] == item) return 1;
    return 0;
}

// Fills the lists from a folder on disk, or copies the old index when that is current or the
// folder cannot be read now. A folder that is unreadable and has no old index still gets its top
// record and simply stays empty. A reused index keeps its next update time, while a scan works out
// a new one at the end.
void _db_rebuild_folder_source(rebuild_job *job, rebuild_source *source)
{
    struct db *db = job->db;
    _db_set_status(db, "Scanning %s...", source->path);
    if (source->existing && !source->existing->out_of_date) {
        _db_rebuild_reuse(job, source);
        return;
    }
    file_info top_info;
    file_info_init(&top_info);
    // Readability is tested before any record is made, so falling back to the old index does not
    // leave half a scan on the lists beside the copies.
    int readable = _db_folder_get_info(source->path, &top_info);
    if (source->existing && !readable) {
        _db_rebuild_reuse(job, source);
        return;
    }
    db_folder *root = _db_rebuild_root_marker();
    utf8_buf path, pattern, name, folded;
    utf8_buf_init(&path);
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_init(&folded);
    utf8_buf_copy_strip_separator(&path, source->path);
    const int32_t top_length = path.len;
    // The top's name is the whole path without its trailing separator, for example "C:\Data". The
    // paths of all folders below are built up from it, and top_length marks where it ends for the
    // link test.
    void *top = _db_rebuild_record_new(job, source, root, path.buf, static_cast<uint32_t>(path.len), 1, 0);
    _db_rebuild_set_properties(&job->layout, top, 1, &top_info);

    const exclude_filter *filter = &job->exclude;
    int check_files = filter->include_only_files.head || filter->exclude_files.head;
    // Links that lead back up their own chain: recorded, never listed. There are few of them.
    void **not_entered = nullptr;
    int32_t not_entered_count = 0, not_entered_room = 0;
    file_info info;
    // The top was appended last, so it is at count - 1. With 40 folders from earlier sources it is
    // number 40, and the scan starts there instead of listing those folders again.
    uint32_t first = ptr_page_list_get_count(&job->folders) - 1;
    // Breadth first: the folders appended behind the top are listed in turn as the list grows.
    for (uint32_t i = first; i < ptr_page_list_get_count(&job->folders); i++) {
        void *folder = _db_rebuild_list_get(&job->folders, i);
        if (not_entered_count && _db_rebuild_contains(not_entered, not_entered_count, folder)) continue;
        _db_rebuild_folder_path(&path, folder);
        int32_t listed_length = path.len;
        utf8_buf_path_cat_counted(&pattern, path.buf, path.len, "*", 1);
        if (verbose) debug_color_printf(DEBUG_GREEN, "scan %s\n", path.buf);
        HANDLE find = os_find_first(pattern.buf, &name, &info);
        // A folder that cannot be opened keeps its own record and has no children; the scan goes
        // on with the next one.
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            // Excluded items are dropped before a record exists. For a folder this saves listing
            // everything below it, because only folders on the job's list are visited.
            if (_db_rebuild_is_attribute_excluded(job, info.attributes)) continue;
            const int is_folder = (info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (is_folder) {
                // The entries "." and ".." come with the listing. As records they would be listed
                // in turn and lead back into the same folders without end.
                if (strcmp(name.buf, ".") == 0 || strcmp(name.buf, "..") == 0) continue;
                if (filter->exclude_folders.head) {
                    int included;
                    // The lower-case full path is built only when a filter needs it, as that means
                    // climbing to the top for each entry. Otherwise the name alone is matched. If
                    // the path cannot be built, the entry counts as excluded.
                    if (filter->folders_need_full_path) {
                        included =
                            _db_rebuild_build_path(&folded, root, static_cast<db_folder *>(folder), name.buf,
                                                   name.len, ptr_page_list_get_count(&job->folders)) &&
                            exclude_filter_is_folder_name_included(filter, folded.buf, folded.len, name.buf,
                                                                   name.len);
                    } else {
                        included =
                            exclude_filter_is_folder_name_included(filter, nullptr, 0, name.buf, name.len);
                    }
                    if (!included) continue;
                }
            } else if (check_files) {
                int included;
                if (filter->files_need_full_path) {
                    included =
                        _db_rebuild_build_path(&folded, root, static_cast<db_folder *>(folder), name.buf,
                                               name.len, ptr_page_list_get_count(&job->folders)) &&
                        exclude_filter_is_file_name_included(filter, folded.buf, folded.len, name.buf,
                                                             name.len);
                } else {
                    included = exclude_filter_is_file_name_included(filter, nullptr, 0, name.buf, name.len);
                }
                if (!included) continue;
            }
            void *record = _db_rebuild_record_new(job, nullptr, static_cast<db_folder *>(folder), name.buf,
                                                  static_cast<uint32_t>(name.len), is_folder, 0);
            _db_rebuild_set_properties(&job->layout, record, is_folder, &info);
            // The link test needs the entry's full path, so the name is added to the path of the
            // folder being listed. The path must be cut back to listed_length afterwards, because
            // the next link in this folder builds on the same buffer: "C:\a" becomes "C:\a\link"
            // and then "C:\a" again.
            if (is_folder && (info.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                utf8_buf_cat_char(&path, '\\');
                utf8_buf_cat_counted(&path, name.buf, name.len);
                if (!os_folder_may_enter(path.buf, top_length, info.attributes)) {
                    // The array grows by doubling, 8, 16, 32, and starts out null, so a scan
                    // without such links allocates nothing.
                    if (not_entered_count == not_entered_room) {
                        not_entered_room = not_entered_room ? not_entered_room * 2 : 8;
                        void **grown = static_cast<void **>(mem_alloc(sizeof(void *) * not_entered_room));
                        if (not_entered_count) memcpy(grown, not_entered, sizeof(void *) * not_entered_count);
                        if (not_entered) mem_free(not_entered);
                        not_entered = grown;
                    }
                    not_entered[not_entered_count++] = record;
                }
                path.len = listed_length;
                path.buf[listed_length] = 0;
            }
        } while (os_find_next(find, &name, &info));
        FindClose(find);
    }
    if (not_entered) mem_free(not_entered);
    utf8_buf_kill(&folded);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&path);
    // Counted from the end of the scan, so the time the scan took does not shorten the wait for
    // the next update.
    source->next_update = _db_folder_next_update_time(source->schedule_type, source->schedule_value);
}

// ---------------------------------------------------------------------------------------------
// File-list sources

// Copies the path without empty components: runs of '\' become one and a trailing '\' goes,
// but the two backslashes that open a UNC path stay. Returns the new length.
int32_t _db_rebuild_copy_row_path(char *out, const char *path, int32_t length)
{
    int32_t w = 0, i = 0;
    // Only an opening pair of separators is kept, and extra ones behind it are skipped: "\\\srv\x"
    // becomes "\\srv\x". A single leading separator is dropped by the loop below, so "\x" becomes
    // "x".
    if (length >= 2 && path[0] == '\\' && path[1] == '\\') {
        out[w++] = '\\';
        out[w++] = '\\';
        i = 2;
        while (i < length && path[i] == '\\') i++;
    }
    for (; i < length; i++) {
        // Skips a separator at the start, after another separator or at the very end: "a\\b\"
        // becomes "a\b". For "a\\" the first separator is still written, since it is not the last
        // character, and the trimming loop afterwards removes it. The output is no longer than the
        // input, so out needs length + 1 bytes.
        if (path[i] == '\\' && (w == 0 || out[w - 1] == '\\' || i == length - 1)) continue;
        out[w++] = path[i];
    }
    while (w > 0 && out[w - 1] == '\\' && !(w == 2 && out[0] == '\\')) w--;
    out[w] = 0;
    return w;
}

// File-list rows handed from the thread that parses them to the one that files them, in a ring of
// batches that are reused, so that the hand-over touches little fresh memory.
constexpr int32_t _DB_REBUILD_ROW_BATCHES = 4;
// Four batches of 1 MiB limit how far the parsing can run ahead of the filing, to about 4 MiB
// unless a single row needs more.
constexpr uint32_t _DB_REBUILD_ROW_BATCH_BYTES = 1 << 20;

// A parsed row in a batch: its information, then its path without empty components, padded so
// that the next row's information lies aligned.
struct _db_rebuild_parsed_row {
    file_info info;
    int32_t length;
    int32_t is_folder;
};

inline uint32_t _db_rebuild_parsed_row_size(int32_t length)
{
    // Rounds up to a multiple of 8: a sum of 61 gives (61 + 7) & ~7 = 64. The parsing and the
    // filing thread must both step by this function with the same length, or the filing would read
    // rows from the wrong places.
    return (static_cast<uint32_t>(sizeof(_db_rebuild_parsed_row)) + static_cast<uint32_t>(length) + 7) & ~7u;
}

// The buffer starts out null with no room, so it is allocated at the first row that goes into the
// batch. After that it is reused for each turn of the ring.
struct _db_rebuild_row_batch {
    uint8_t *bytes;
    uint32_t used;
    uint32_t room;
};

// The lock guards full and parsed, but not the bytes of the batches. A batch belongs to the
// parsing thread until it is counted in full, and to the filing thread until it is taken off
// again, so each side works on its batch without holding the lock.
struct _db_rebuild_row_batches {
    rebuild_job *job;
    file_list_reader *reader;
    _db_rebuild_row_batch batch[_DB_REBUILD_ROW_BATCHES] = {};
    std::mutex lock;
    std::condition_variable changed;
    int32_t full = 0;     // batches parsed and not yet filed, the oldest first in ring order
    bool parsed = false;  // the last batch is in
};

// The parsing thread: fills the batches in ring order, each as the filing thread gives it back.
void _db_rebuild_parse_rows(void *param)
{
    auto *batches = static_cast<_db_rebuild_row_batches *>(param);
    int32_t b = 0;
    _db_rebuild_row_batch *batch = &batches->batch[0];
    // Gives the current batch away and waits until the next one in the ring is free. After handing
    // over batch 3 with full at 4, the next one, batch 0, is still the oldest unfiled batch; it
    // may be overwritten only when the filing thread has brought full down to 3.
    auto hand_over = [&] {
        std::unique_lock<std::mutex> guard(batches->lock);
        batches->full++;
        batches->changed.notify_all();
        batches->changed.wait(guard, [&] { return batches->full < _DB_REBUILD_ROW_BATCHES; });
        b = (b + 1) % _DB_REBUILD_ROW_BATCHES;
        batch = &batches->batch[b];
        batch->used = 0;
    };
    file_list_row row;
    while (file_list_reader_next(batches->reader, &row)) {
        if (_db_rebuild_is_attribute_excluded(batches->job, row.info.attributes)) continue;
        // Room for the terminator the copy writes.
        uint32_t size = _db_rebuild_parsed_row_size(row.path_length + 1);
        // A batch without rows is not handed over, even if the row does not fit into it; the
        // buffer is replaced below instead.
        if (batch->used + size > batch->room && batch->used) hand_over();
        // The batch is empty whenever this is true: if it held rows, the line above has just
        // handed them over and moved to the next batch. Replacing the buffer therefore loses
        // nothing.
        if (size > batch->room) {
            // A batch grows only for a row longer than a whole batch.
            mem_free(batch->bytes);
            batch->room = size > _DB_REBUILD_ROW_BATCH_BYTES ? size : _DB_REBUILD_ROW_BATCH_BYTES;
            batch->bytes = static_cast<uint8_t *>(mem_alloc(batch->room));
        }
        auto *parsed = reinterpret_cast<_db_rebuild_parsed_row *>(batch->bytes + batch->used);
        int32_t length =
            _db_rebuild_copy_row_path(reinterpret_cast<char *>(parsed + 1), row.path, row.path_length);
        // A path made only of separators may come out empty. The row is dropped without advancing
        // used, so the next row takes its place.
        if (!length) continue;
        parsed->info = row.info;
        parsed->is_folder = (row.info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A folder row's size is not read.
        if (parsed->is_folder) parsed->info.size = FILE_INFO_NOT_AVAILABLE;
        parsed->length = length;
        // The step counts the length without the terminator, so the next row may overwrite that
        // terminator. Whoever reads a row must go by its length and not look for the end of the
        // text.
        batch->used += _db_rebuild_parsed_row_size(length);
    }
    // The last, partly filled batch is counted under the same lock that sets parsed. The filing
    // thread stops only when nothing is full and parsed is set, so it cannot miss these rows.
    std::lock_guard<std::mutex> guard(batches->lock);
    if (batch->used) batches->full++;
    batches->parsed = true;
    batches->changed.notify_all();
}

// The records of a file list's rows: each row's record is made as the row is read, and goes on the
// job's lists, with its parent, when the walk visits it in path order.
struct _db_rebuild_list_records {
    rebuild_job *job;
    rebuild_source *source;
    // Properties for folders that appear only inside the paths of other rows: the directory
    // attribute, and otherwise the values of file_info_init.
    file_info implicit;
};

// Called for a row when its record is made. Whether the record is a top must be known already,
// because the room for the source prefix is reserved here and cannot be added later. Its parent
// stays null until _db_rebuild_list_record links it.
void *_db_rebuild_list_make_record(void *context, int top, const char *name, int32_t name_length,
                                   int is_folder, const file_info *info)
{
    auto *made = static_cast<_db_rebuild_list_records *>(context);
    uint8_t *record = _db_rebuild_record_place(made->job, top ? made->source : nullptr, nullptr,
                                               static_cast<uint32_t>(name_length), is_folder, 0);
    memcpy(record + DB_RECORD_NAME_OFFSET, name, static_cast<size_t>(name_length));
    _db_rebuild_set_properties(&made->job->layout, record, is_folder, info);
    return record;
}

// Called by the walk for each entry. An entry with a row only needs its parent and its place on
// the list. An entry without one is a folder implied by a longer path, such as "C:\a" when the
// list only has "C:\a\b.txt", and gets its record here. The returned record is what children
// receive as their parent.
void *_db_rebuild_list_record(void *context, void *parent, int32_t, const char *name, int32_t name_length,
                              int is_folder, void *row_record)
{
    auto *made = static_cast<_db_rebuild_list_records *>(context);
    db_folder *above = parent ? static_cast<db_folder *>(parent) : _db_rebuild_root_marker();
    if (row_record) {
        _db_item_set_parent(row_record, above);
        ptr_page_list_append(is_folder ? &made->job->folders : &made->job->files, row_record);
        return row_record;
    }
    void *record = _db_rebuild_record_new(made->job, parent ? nullptr : made->source, above, name,
                                          static_cast<uint32_t>(name_length), is_folder, 0);
    _db_rebuild_set_properties(&made->job->layout, record, is_folder, &made->implicit);
    return record;
}

// Loads a file list, or copies the old index when that is current or when the file is gone. Any
// other failure to open leaves the source without records, and the reason is kept only if the
// database itself was opened from a file list.
void _db_rebuild_file_list_source(rebuild_job *job, rebuild_source *source)
{
    struct db *db = job->db;
    _db_set_status(db, "Loading %s...", source->path);
    if (source->existing && !source->existing->out_of_date) {
        _db_rebuild_reuse(job, source);
        return;
    }
    file_info list_info;
    os_file_get_info(source->path, &list_info);
    // The date is taken before the rows are read. If the file is written during the load, the
    // index holds the earlier date and not one that the loaded rows do not match.
    source->file_date = list_info.date_modified;
    int32_t outcome = 0;
    file_list_reader *reader = file_list_reader_open(source->path, &outcome);
    if (!reader) {
        if (outcome == FILE_LIST_NOT_FOUND && source->existing) {
            _db_rebuild_reuse(job, source);
            return;
        }
        if (db->file_list_path) db->file_list_outcome = outcome;
        return;
    }
    _db_rebuild_list_records made = {job, source, {}};
    file_info_init(&made.implicit);
    made.implicit.attributes = FILE_ATTRIBUTE_DIRECTORY;
    rebuild_list *list = _db_rebuild_list_new(&made, _db_rebuild_list_make_record);
    // The rows are parsed on a second thread while this one files them into the list.
    _db_rebuild_row_batches batches;
    // batches lives on this stack and is used by both threads, so this function must not return
    // before the parser has been joined.
    batches.job = job;
    batches.reader = reader;
    os_thread *parser = os_thread_create(_db_rebuild_parse_rows, &batches);
    for (int32_t b = 0;; b = (b + 1) % _DB_REBUILD_ROW_BATCHES) {
        {
            std::unique_lock<std::mutex> guard(batches.lock);
            batches.changed.wait(guard, [&] { return batches.full > 0 || batches.parsed; });
            // Reached with nothing full only when parsed is set, as the wait would otherwise go
            // on. Batches still waiting are filed before the loop ends.
            if (!batches.full) break;
        }
        // The lock is not held while the rows are filed, so the parser can fill the other batches
        // meanwhile. Both threads go round the ring in the same order, each with its own position.
        const _db_rebuild_row_batch *batch = &batches.batch[b];
        for (uint32_t at = 0; at < batch->used;) {
            const auto *row = reinterpret_cast<const _db_rebuild_parsed_row *>(batch->bytes + at);
            _db_rebuild_list_add(list, reinterpret_cast<const char *>(row + 1), row->length, row->is_folder,
                                 &row->info);
            at += _db_rebuild_parsed_row_size(row->length);
        }
        std::lock_guard<std::mutex> guard(batches.lock);
        batches.full--;
        batches.changed.notify_all();
    }
    // The parser reads from the reader and writes to the batches, so it must have ended before the
    // reader is closed and the buffers are freed.
    os_thread_join(parser, INFINITE);
    if (int32_t left_out = file_list_reader_left_out(reader))
        debug_color_printf(DEBUG_RED, "%d rows of %s hold a NUL byte and were left out\n", left_out,
                           source->path);
    file_list_reader_close(reader);
    for (_db_rebuild_row_batch &batch : batches.batch) mem_free(batch.bytes);
    debug_printf("items %d\n", _db_rebuild_list_count(list));
    debug_printf("records in path order\n");
    // Only now, with every row filed, are the parents known. The walk links the records and puts
    // them on the job's lists, and the helper list is no longer needed after it.
    _db_rebuild_list_walk(list, &made, _db_rebuild_list_record);
    _db_rebuild_list_free(list);
    debug_printf("done\n");
}

// ---------------------------------------------------------------------------------------------
// The source list

rebuild_source *_db_rebuild_source_new(rebuild_job *job, int32_t type, int32_t position, const char *path)
{
    auto *source = static_cast<rebuild_source *>(mem_alloc(sizeof(rebuild_source)));
    // Zeroing makes every optional field null or 0, which _db_rebuild_free_sources and the loaders
    // depend on: no old index, no monitor, no volume strings.
    memset(static_cast<void *>(source), 0, sizeof(rebuild_source));
    source->id = position;
    source->type = type;
    source->db = job->db;
    source->path = utf8_alloc_path_resolve(path);
    return source;
}

// Builds the sources in the order NTFS volumes, ReFS volumes, file lists, folders. The position
// becomes the source's id, which decides between equal file ids in the sorts later. Volumes are
// left out when the database is opened from a file list.
void _db_rebuild_make_sources(rebuild_job *job)
{
    struct db *db = job->db;
    rebuild_source *last = nullptr;
    int32_t position = 0;
    auto append = [&](rebuild_source *source) {
        if (last)
            last->next = source;
        else
            job->sources = source;
        last = source;
        position++;
    };
    if (!db->file_list_path) {
        volume_entry *lists[] = {job->ntfs_volumes, job->refs_volumes};
        for (int32_t kind = 0; kind < 2; kind++) {
            if (!lists[kind]) continue;
            int32_t type = kind ? DB_INDEX_REFS : DB_INDEX_NTFS;
            for (volume_entry *v = lists[kind]; v; v = v->next) {
                rebuild_source *source = _db_rebuild_source_new(job, type, position, v->volume_guid_path);
                source->volume_path = utf8_alloc_path_resolve(v->path);
                source->root = utf8_alloc(v->root ? v->root : "");
                source->include_only = utf8_alloc(v->include_only ? v->include_only : "");
                source->monitor = v->monitor;
                source->load_recent_changes = v->load_recent_changes;
                // The old index is looked up by its settings as well as its path. If none is
                // found, existing stays null and the source cannot be copied from the old
                // database.
                source->existing = kind ? _db_index_find_refs(db, source->path, source->volume_path,
                                                              source->root, source->include_only)
                                        : _db_index_find_ntfs(db, source->path, source->volume_path,
                                                              source->root, source->include_only);
                append(source);
            }
        }
    }
    for (config_file_list *f = job->file_lists_head; f; f = f->next) {
        rebuild_source *source = _db_rebuild_source_new(job, DB_INDEX_FILE_LIST, position, f->path);
        source->monitor = f->monitor_changes;
        source->existing = _db_index_find_file_list(db, source->path, source->monitor);
        append(source);
    }
    int any_monitor = 0;
    for (config_folder *f = job->folders_head; f; f = f->next) {
        rebuild_source *source = _db_rebuild_source_new(job, DB_INDEX_FOLDER, position, f->path);
        source->monitor = f->monitor_changes;
        source->buffer_size = f->buffer_size;
        source->rescan_if_full = f->rescan_if_full_list;
        source->schedule_type = _db_folder_schedule_type(f);
        source->schedule_value = _db_folder_schedule_value(f);
        source->existing =
            _db_index_find_folder(db, source->path, source->monitor, source->buffer_size,
                                  source->rescan_if_full, source->schedule_type, source->schedule_value);
        // The monitors are added, and started below, before any folder is scanned. Their index
        // does not exist yet, so they get null here and the real one in _db_rebuild_setup_indexes.
        if (source->monitor && !monitor_pause) {
            source->folder_monitor =
                _db_rdc_monitor_add(db, nullptr, source->path, source->buffer_size, source->rescan_if_full);
            if (source->folder_monitor) any_monitor = 1;
        }
        append(source);
    }
    if (any_monitor) _db_rdc_start(db);
}

void _db_rebuild_free_sources(rebuild_job *job)
{
    for (rebuild_source *s = job->sources; s;) {
        // The next pointer is read before the source is freed. The folder monitor and the new
        // index are left alone, because they stay in use after the job.
        rebuild_source *next = static_cast<rebuild_source *>(s->next);
        mem_free(s->path);
        if (s->volume_path) mem_free(s->volume_path);
        if (s->root) mem_free(s->root);
        if (s->include_only) mem_free(s->include_only);
        mem_free(s);
        s = next;
    }
    job->sources = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Exclusion and orphans

void _db_rebuild_exclude(rebuild_job *job)
{
    // Runs over the records of all sources, so copied records are held against the current filters
    // too. Excluding means setting the parent to null: the record stays on its list and in the
    // pool, and the later steps pass over it.
    struct db *db = job->db;
    const exclude_filter *filter = &job->exclude;
    db_folder *root = _db_rebuild_root_marker();
    uint32_t folder_count = ptr_page_list_get_count(&job->folders);
    utf8_buf path;
    utf8_buf_init(&path);
    struct pass {
        ptr_page_list *list;
        int is_folder;
    };
    // Folders go first. When full paths are needed, a file inside an excluded folder is then cut
    // at once, since its path can no longer be built.
    const pass passes[] = {{&job->folders, 1}, {&job->files, 0}};
    for (const pass &p : passes) {
        debug_printf(p.is_folder ? "exclude folders\n" : "exclude files\n");
        int active = p.is_folder ? filter->exclude_folders.head != nullptr
                                 : filter->include_only_files.head || filter->exclude_files.head;
        if (!active) continue;
        _db_set_status(db, p.is_folder ? "Finding excluded folders..." : "Finding excluded files...");
        int need_path = p.is_folder ? filter->folders_need_full_path : filter->files_need_full_path;
        _db_rebuild_list_each(p.list, 0, [&](void *record) {
            db_folder *parent = _db_item_get_parent(record);
            if (!parent) return;
            const char *name = _db_item_get_name(record);
            int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(record));
            const char *text = nullptr;
            int32_t text_length = 0;
            if (need_path) {
                // Fails when the climb meets a null parent, so a record below a folder already cut
                // is cut as well, and also when the parents form a cycle.
                if (!_db_rebuild_build_path(&path, root, parent, name, name_length, folder_count)) {
                    _db_item_set_parent(record, nullptr);
                    return;
                }
                text = path.buf;
                text_length = path.len;
            }
            int included =
                p.is_folder
                    ? exclude_filter_is_folder_name_included(filter, text, text_length, name, name_length)
                    : exclude_filter_is_file_name_included(filter, text, text_length, name, name_length);
            if (!included) _db_item_set_parent(record, nullptr);
        });
    }
    utf8_buf_kill(&path);
}

// Every folder either reaches the root marker or loses its parent, with every ancestor met on
// its way. A walk longer than the folder count is a cycle and is cut like a dead end.
void _db_rebuild_remove_orphaned_folders(rebuild_job *job)
{
    debug_printf("remove orphaned folder children\n");
    db_folder *root = _db_rebuild_root_marker();
    uint32_t folder_count = ptr_page_list_get_count(&job->folders);
    _db_rebuild_list_each(&job->folders, 0, [&](void *record) {
        const void *p = _db_item_get_parent(record);
        uint32_t steps = 0;
        // Ends at a cut ancestor, at the root marker, back at the record itself, or after more
        // steps than there are folders. The last case catches a record that leads into a cycle it
        // is not part of.
        while (p && p != root && p != record && steps <= folder_count) {
            p = _db_item_get_parent(p);
            steps++;
        }
        if (p == root) return;
        // Cut the chain as far as it was walked.
        void *q = record;
        // For two folders A and B that are each other's parent, the walk from A stops back at A
        // with steps = 1. The loop then cuts A at i = 0 and B at i = 1. The limit on i keeps it
        // from going on beyond the part that was walked, and B's own turn ends at once.
        for (uint32_t i = 0; q && q != root && i <= steps; i++) {
            void *next = _db_item_get_parent(q);
            _db_item_set_parent(q, nullptr);
            q = next;
        }
    });
}

// The source of a kept record, through its top's root prefix (tops have null parents now).
rebuild_source *_db_rebuild_kept_source(const void *record)
{
    return static_cast<rebuild_source *>(_db_item_get_index(record));
}

// The volume tail of a rebuild folder, after the job layout's properties.
inline const uint8_t *_db_rebuild_folder_tail(const rebuild_job *job, const void *folder)
{
    return _db_item_get_data(folder) + job->layout.folder_data_size;
}

// FRN (unsigned), then the source's position, then the address.
int _db_rebuild_compare_frn_index(void *context, const void *a, const void *b)
{
    const rebuild_job *job = static_cast<const rebuild_job *>(context);
    uint64_t fa, fb;
    // Copying the bytes out works at any address, so the tail need not be aligned for a 64-bit
    // read.
    memcpy(&fa, _db_rebuild_folder_tail(job, a), 8);
    memcpy(&fb, _db_rebuild_folder_tail(job, b), 8);
    if (fa != fb) return fa < fb ? -1 : 1;
    int32_t pa = _db_rebuild_kept_source(a)->id, pb = _db_rebuild_kept_source(b)->id;
    if (pa != pb) return pa < pb ? -1 : 1;
    // The address is the last resort, so that two different records are never equal and the order
    // does not depend on how the parallel sort divides its work.
    return a == b ? 0 : (reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1);
}

// File id (second half, then first half, unsigned), then the source's position, then the address.
int _db_rebuild_compare_file_id_index(void *context, const void *a, const void *b)
{
    const rebuild_job *job = static_cast<const rebuild_job *>(context);
    uint64_t ia[2], ib[2];
    memcpy(ia, _db_rebuild_folder_tail(job, a), 16);
    memcpy(ib, _db_rebuild_folder_tail(job, b), 16);
    if (ia[1] != ib[1]) return ia[1] < ib[1] ? -1 : 1;
    if (ia[0] != ib[0]) return ia[0] < ib[0] ? -1 : 1;
    int32_t pa = _db_rebuild_kept_source(a)->id, pb = _db_rebuild_kept_source(b)->id;
    if (pa != pb) return pa < pb ? -1 : 1;
    return a == b ? 0 : (reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1);
}

// Name order of the kept records, with the parent-path compares of the database.
int _db_rebuild_compare_folder_name(const void *a, const void *b)
{
    return _db_folder_compare_name(a, b);
}

int _db_rebuild_compare_file_name(const void *a, const void *b)
{
    return _db_file_compare_name(a, b);
}

// ---------------------------------------------------------------------------------------------
// Indexes, db records, folder sizes and presorted arrays

void _db_rebuild_setup_indexes(rebuild_job *job)
{
    // Creates the real indexes in the emptied database, in the order of the sources. Strings are
    // duplicated because the sources are freed at the end of the job.
    struct db *db = job->db;
    uint64_t start = debug_get_microseconds();
    debug_printf("setup indexes.\n");
    for (rebuild_source *s = job->sources; s; s = static_cast<rebuild_source *>(s->next)) {
        switch (s->type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS: {
            auto *index = static_cast<db_index_volume *>(
                _db_index_add(db, s->type, s->out_of_date, sizeof(db_index_volume)));
            index->volume_name = utf8_alloc(s->path);
            index->path = utf8_alloc(s->volume_path);
            index->root = utf8_alloc(s->root);
            index->include_only = utf8_alloc(s->include_only);
            index->load_recent_changes = s->load_recent_changes;
            index->monitor = static_cast<uint8_t>(s->monitor);
            index->journal_id = s->journal_id;
            index->next_usn = s->next_usn;
            // _db_rebuild_setup_records reads this pointer for every top record, so the indexes
            // have to exist before the records are copied.
            s->index = index;
            break;
        }
        case DB_INDEX_FILE_LIST: {
            auto *index = static_cast<db_index_file_list *>(
                _db_index_add(db, s->type, s->out_of_date, sizeof(db_index_file_list)));
            index->file_name = utf8_alloc(s->path);
            index->monitor = s->monitor;
            index->file_date = s->file_date;
            index->change_handle = INVALID_HANDLE_VALUE;
            s->index = index;
            break;
        }
        case DB_INDEX_FOLDER: {
            auto *index = static_cast<db_index_folder *>(
                _db_index_add(db, s->type, s->out_of_date, sizeof(db_index_folder)));
            index->path = utf8_alloc(s->path);
            index->monitor = s->monitor;
            index->buffer_size = s->buffer_size;
            index->rescan_if_full = s->rescan_if_full;
            index->schedule_type = s->schedule_type;
            index->schedule_value = s->schedule_value;
            index->next_update = s->next_update;
            index->update_now = 0;
            s->index = index;
            // The monitor was added before the scan with a null index; from here on it can tell
            // which index its changes belong to.
            if (s->folder_monitor) _db_rdc_monitor_set_index(s->folder_monitor, index);
            break;
        }
        default: DEBUG_FATAL_ERROR("invalid index type %d\n", s->type);
        }
    }
    debug_color_printf(DEBUG_BLUE, "setup file systems: %f seconds\n", _db_rebuild_elapsed(start));
}

// Copies the kept records into the db's pool in name order and fills the name arrays.
void _db_rebuild_setup_records(rebuild_job *job, void **folders, int32_t folder_count, void **files,
                               int32_t file_count)
{
    struct db *db = job->db;
    const db_layout *layout = &db->layout;
    int has_volumes = 0;
    for (rebuild_source *s = job->sources; s; s = static_cast<rebuild_source *>(s->next))
        if (s->type == DB_INDEX_NTFS || s->type == DB_INDEX_REFS) has_volumes = 1;
    // The folders of volume sources in id order, while the rebuild parents still lead to the tops.
    int32_t id_counts[2] = {0, 0};
    void **id_folders[2] = {nullptr, nullptr};
    if (has_volumes) {
        for (int32_t k = 0; k < 2; k++) {
            int32_t type = k ? DB_INDEX_REFS : DB_INDEX_NTFS;
            // Each array has room for all folders, since the number of folders per volume type is
            // only known once they have been gone through.
            id_folders[k] =
                static_cast<void **>(mem_alloc(sizeof(void *) * (folder_count ? folder_count : 1)));
            for (int32_t i = 0; i < folder_count; i++)
                if (_db_rebuild_kept_source(folders[i])->type == type)
                    id_folders[k][id_counts[k]++] = folders[i];
            sort_multithreaded_ctx(id_folders[k], id_counts[k], job,
                                   k ? _db_rebuild_compare_file_id_index : _db_rebuild_compare_frn_index);
        }
    }
    debug_printf("setup folders.\n");
    void **db_folders = static_cast<void **>(mem_alloc(sizeof(void *) * (folder_count ? folder_count : 1)));
    for (int32_t i = 0; i < folder_count; i++) {
        void *r = folders[i];
        // The new record gets the rebuild parent for now. The parent's own database record may not
        // exist yet, as the loop follows name order, so the real parents are filled in once all
        // folders are copied.
        db_folder *parent = _db_item_get_parent(r);
        // The type decides only how large the tail is. Without volume sources the climb to the top
        // is saved for every folder.
        int32_t type = has_volumes ? _db_rebuild_kept_source(r)->type : DB_INDEX_FOLDER;
        db_index *index = parent ? nullptr : static_cast<rebuild_source *>(_db_root_get_index(r))->index;
        uint32_t name_length = _db_item_get_name_length(r);
        size_t tail = _db_folder_tail_size(type);
        void *record = _db_record_alloc(db, index, parent, _db_item_get_name(r), name_length,
                                        static_cast<size_t>(layout->folder_data_size), tail);
        memcpy(_db_item_get_data(record), _db_item_get_data(r),
               static_cast<size_t>(layout->folder_data_size));
        if (tail) {
            // The FRN or file id, and a child count that starts at 0.
            uint8_t *to = _db_folder_get_tail(db, record);
            // The database tail is the id followed by a 4-byte child count. The rebuild record
            // starts its tail with the same id, so only that part is copied.
            size_t id_size = tail - 4;
            memcpy(to, _db_rebuild_folder_tail(job, r), id_size);
            memset(to + id_size, 0, 4);
        }
        db_folders[i] = record;
    }
    // Forward pointers: each rebuild record's parent slot now names its db folder.
    for (int32_t i = 0; i < folder_count; i++)
        _db_item_set_parent(folders[i], static_cast<db_folder *>(db_folders[i]));
    // A new record N made from R still names R's rebuild parent P. P's parent slot now holds P's
    // database record, so one more step gives N its real parent. From here on the rebuild parents
    // no longer lead to the tops.
    for (int32_t i = 0; i < folder_count; i++) {
        db_folder *parent = _db_item_get_parent(db_folders[i]);
        if (parent) _db_item_set_parent(db_folders[i], _db_item_get_parent(parent));
    }
    block_array_set_from_array(&db->folder_name_array, db_folders, folder_count);
    for (int32_t k = 0; k < 2 && has_volumes; k++) {
        // The rebuild records' parent slots hold their db folders.
        for (int32_t i = 0; i < id_counts[k]; i++) {
            // First the rebuild record is exchanged for its database folder, then that folder is
            // counted with its parent. This has to come after the loop above, or the count would
            // go to a rebuild record.
            id_folders[k][i] = _db_item_get_parent(id_folders[k][i]);
            db_folder *parent = _db_item_get_parent(id_folders[k][i]);
            if (!parent) continue;
            if (k)
                _db_refs_folder_inc_child_count(db, parent);
            else
                _db_ntfs_folder_inc_child_count(db, parent);
        }
        block_array_set_from_array(k ? &db->refs_folder_array : &db->ntfs_folder_array, id_folders[k],
                                   id_counts[k]);
        mem_free(id_folders[k]);
    }

    debug_printf("setup files.\n");
    void **db_files = static_cast<void **>(mem_alloc(sizeof(void *) * (file_count ? file_count : 1)));
    for (int32_t i = 0; i < file_count; i++) {
        void *r = files[i];
        db_folder *parent = _db_item_get_parent(r);
        db_index *index = parent ? nullptr : static_cast<rebuild_source *>(_db_root_get_index(r))->index;
        uint32_t name_length = _db_item_get_name_length(r);
        // All folders are in place by now, so a file gets its final parent at once: the rebuild
        // folder's parent slot holds the database folder. No second pass is needed as for the
        // folders.
        void *record =
            _db_record_alloc(db, index, parent ? _db_item_get_parent(parent) : nullptr, _db_item_get_name(r),
                             name_length, static_cast<size_t>(layout->file_data_size), 0);
        memcpy(_db_item_get_data(record), _db_item_get_data(r), static_cast<size_t>(layout->file_data_size));
        db_files[i] = record;
        // Files count as children too. The folder's type comes from the new index and not from the
        // source, because the rebuild parents have been overwritten.
        if (has_volumes && parent) {
            db_folder *folder = _db_item_get_parent(record);
            int32_t type = _db_item_get_index(folder)->type;
            if (type == DB_INDEX_NTFS) _db_ntfs_folder_inc_child_count(db, folder);
            if (type == DB_INDEX_REFS) _db_refs_folder_inc_child_count(db, folder);
        }
    }
    block_array_set_from_array(&db->file_name_array, db_files, file_count);

    // Folder sizes: each file's size goes to its folder, then each folder's own sum to every
    // ancestor.
    if ((layout->flags & DB_LAYOUT_FOLDER_SIZE) && folder_count) {
        uint64_t start = debug_get_microseconds();
        for (int32_t i = 0; i < file_count; i++) {
            db_folder *parent = _db_item_get_parent(db_files[i]);
            if (!parent) continue;
            uint64_t size = _db_item_get_u64(db_files[i], 0);
            // An unknown size is left out, because adding that marker value would spoil the sums
            // of all folders above.
            if (size == FILE_INFO_NOT_AVAILABLE) continue;
            _db_item_set_u64(parent, 0, _db_item_get_u64(parent, 0) + size);
        }
        // The direct sums are set aside before they are passed up. With one byte in A\B\C, C gives
        // 1 to B and 1 to A; if B then passed on its changed sum, A would get that byte twice.
        uint64_t *own = static_cast<uint64_t *>(mem_alloc(sizeof(uint64_t) * folder_count));
        for (int32_t i = 0; i < folder_count; i++) own[i] = _db_item_get_u64(db_folders[i], 0);
        for (int32_t i = 0; i < folder_count; i++) {
            if (!own[i]) continue;
            for (db_folder *p = _db_item_get_parent(db_folders[i]); p; p = _db_item_get_parent(p))
                _db_item_set_u64(p, 0, _db_item_get_u64(p, 0) + own[i]);
        }
        mem_free(own);
        debug_printf("calculate folder sizes: %f seconds\n", _db_rebuild_elapsed(start));
    }

    // Presorted arrays, all made from the name order.
    if (layout->flags & _DB_REBUILD_PRESORTED_FLAGS) {
        db_path_table *table = _db_path_table_new(db, db_folders, folder_count);
        _db_presort_build(db, table, db_folders, folder_count, db_files, file_count);
        _db_path_table_free(table);
    }
    mem_free(db_files);
    mem_free(db_folders);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared with the decision and the tests

db_folder *_db_rebuild_root_marker()
{
    // All sources share this one address as the end of their parent chains. Which source a top
    // belongs to is told by its prefix and not by the marker.
    return reinterpret_cast<db_folder *>(&_db_rebuild_root_byte);
}

// Builds the lower-case full path of name below parent and returns 1, or returns 0 and leaves buf
// alone if the chain meets null before stop or takes more than folder_count steps. stop itself is
// not part of the path; passing null as stop means climbing to a top without a parent.
int _db_rebuild_build_path(utf8_buf *buf, const db_folder *stop, const db_folder *parent, const char *name,
                           int32_t name_length, uint32_t folder_count)
{
    // Lower-casing can change the number of UTF-8 bytes, so the length is measured on the folded
    // text. "Note.TXT" in the top "C:\Data" gives 8 + 7 + 1 = 16 for "c:\data\note.txt". The
    // second climb needs no checks, as the first has shown that it reaches stop.
    int32_t length = utf8_lower_length_counted_backwards(name, name_length);
    uint32_t steps = 0;
    for (const void *p = parent; p != stop; p = _db_item_get_parent(p)) {
        if (!p || ++steps > folder_count) return 0;
        length += utf8_lower_length_counted_backwards(_db_item_get_name(p),
                                                      static_cast<int32_t>(_db_item_get_name_length(p))) +
                  1;
    }
    char *text = utf8_buf_grow_no_copy(buf, length + 1);
    text[length] = 0;
    char *end = utf8_copy_lower_counted_backwards(text + length, name, name_length);
    for (const void *p = parent; p != stop; p = _db_item_get_parent(p)) {
        *--end = '\\';
        end = utf8_copy_lower_counted_backwards(end, _db_item_get_name(p),
                                                static_cast<int32_t>(_db_item_get_name_length(p)));
    }
    buf->len = length;
    return 1;
}

// Byte order, except that a separator comes before every other character. In plain byte order "a
// b" would fall between "a" and "a\b"; here the order is "a", "a\b", "a b", so what lies in a
// folder follows it directly.
int _db_rebuild_compare_list_path(const char *a, const char *b)
{
    // The bytes are compared unsigned, so those of non-ASCII characters sort after all ASCII ones.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(a);
    const uint8_t *q = reinterpret_cast<const uint8_t *>(b);
    while (*p && *p == *q) {
        p++;
        q++;
    }
    if (*p == *q) return 0;
    if (!*p) return -1;
    if (!*q) return 1;
    if (*p == '\\') return -1;
    if (*q == '\\') return 1;
    return *p < *q ? -1 : 1;
}

// Called on the rebuild thread before any work is done, if it is set. It is null by default.
void (*_db_rebuild_thread_started)(struct db *db) = nullptr;

// Runs the whole job on its own thread and owns the job, which is freed at the end, so the caller
// must not touch it after the start. The order of the steps matters: every source is read while
// the old database is whole, and only then is the database emptied, the records cut, sorted and
// copied into it.
void _db_rebuild_thread_proc(void *param)
{
    rebuild_job *job = static_cast<rebuild_job *>(param);
    struct db *db = job->db;
    if (_db_rebuild_thread_started) _db_rebuild_thread_started(db);
    uint64_t start = debug_get_microseconds();
    debug_printf("rebuild thread started\n");
    chunk_pool_init(&job->pool);
    ptr_page_list_init(&job->folders);
    ptr_page_list_init(&job->files);

    debug_printf("build fs list\n");
    _db_rebuild_make_sources(job);

    debug_printf("build indexes\n");
    for (rebuild_source *s = job->sources; s; s = static_cast<rebuild_source *>(s->next)) {
        switch (s->type) {
        case DB_INDEX_NTFS: _db_rebuild_ntfs_source(job, s); break;
        case DB_INDEX_REFS: _db_rebuild_refs_source(job, s); break;
        case DB_INDEX_FILE_LIST: _db_rebuild_file_list_source(job, s); break;
        case DB_INDEX_FOLDER: _db_rebuild_folder_source(job, s); break;
        default: DEBUG_FATAL_ERROR("invalid index type %d\n", s->type);
        }
    }

    debug_printf("clear old db\n");
    // This must wait until the last source is done, because reused sources copy from the old
    // records and indexes. After it the existing pointers of the sources must not be followed any
    // more.
    _db_clear(db);
    debug_printf("copy config copy\n");
    // Until here db->layout describes the old records, and _db_rebuild_reuse reads them with it.
    // Setting the new layout earlier would make it read properties from the wrong offsets.
    db->layout = job->layout;
    exclude_filter_copy(db->exclude, &job->exclude);

    // Exclusion cuts single records, and the next step then finds the folders that have lost an
    // ancestor through it.
    _db_rebuild_exclude(job);
    _db_rebuild_remove_orphaned_folders(job);

    debug_printf("create folder indexes, excluded orphaned folders.\n");
    _db_set_status(db, "Rebuilding folder indexes...");
    // The NTFS and ReFS folder id arrays are filled with the db records (setup folders).

    debug_printf("allocate file indexes, removing orphaned files.\n");
    uint64_t step = debug_get_microseconds();
    _db_set_status(db, "Rebuilding file indexes...");
    db_folder *root = _db_rebuild_root_marker();
    int32_t removed_files = 0;
    _db_rebuild_list_each(&job->files, 0, [&](void *file) {
        db_folder *parent = _db_item_get_parent(file);
        if (!parent) {
            if (verbose)
                debug_printf("null parent file: %t\n", _db_item_get_name(file),
                             _db_item_get_name_length(file));
            removed_files++;
        } else if (parent != root && !_db_item_get_parent(parent)) {
            if (verbose)
                debug_printf("excluded file: %t\n", _db_item_get_name(file), _db_item_get_name_length(file));
            _db_item_set_parent(file, nullptr);
            removed_files++;
        }
    });
    _db_set_status(db, "Allocating file indexes...");
    int32_t file_count = 0;
    // Gathering takes records with a parent, so it must come before the tops give up the marker.
    // Afterwards a null parent means a top, as in the database's own records, and cut records are
    // known only by being absent from the array.
    void **files = _db_rebuild_list_gather(&job->files, &file_count);
    for (int32_t i = 0; i < file_count; i++)
        if (_db_item_get_parent(files[i]) == root) _db_item_set_parent(files[i], nullptr);
    debug_color_printf(DEBUG_YELLOW, "removed %d orphaned files in %f seconds\n", removed_files,
                       _db_rebuild_elapsed(step));

    step = debug_get_microseconds();
    _db_set_status(db, "Allocating folder indexes...");
    int32_t folder_count = 0;
    // The files had to be checked before this point: once the tops have null parents they look the
    // same as cut folders, and the files in them would be removed.
    void **folders = _db_rebuild_list_gather(&job->folders, &folder_count);
    for (int32_t i = 0; i < folder_count; i++)
        if (_db_item_get_parent(folders[i]) == root) _db_item_set_parent(folders[i], nullptr);
    debug_color_printf(DEBUG_YELLOW, "removed %d orphaned folders in %f seconds\n",
                       static_cast<int32_t>(ptr_page_list_get_count(&job->folders)) - folder_count,
                       _db_rebuild_elapsed(step));

    step = debug_get_microseconds();
    debug_printf("sort folder indexes.\n");
    _db_set_status(db, "Sorting folder names...");
    // One table over the kept rebuild folders serves both sorts. It is freed before
    // _db_rebuild_setup_records overwrites the parents of those folders.
    db_path_table *table = _db_path_table_new(db, folders, folder_count);
    _db_path_table_sort(table, folders, folder_count, _db_rebuild_compare_folder_name);
    debug_color_printf(DEBUG_BLUE, "folder name os_qsort: %f seconds\n", _db_rebuild_elapsed(step));
    step = debug_get_microseconds();
    debug_printf("sort file indexes.\n");
    _db_set_status(db, "Sorting file names...");
    _db_path_table_sort(table, files, file_count, _db_rebuild_compare_file_name);
    _db_path_table_free(table);
    debug_color_printf(DEBUG_BLUE, "os_qsort file names indexes: %f seconds\n", _db_rebuild_elapsed(step));

    _db_rebuild_setup_indexes(job);
    step = debug_get_microseconds();
    _db_rebuild_setup_records(job, folders, folder_count, files, file_count);
    debug_color_printf(DEBUG_BLUE, "setup files: %f seconds\n", _db_rebuild_elapsed(step));
    debug_color_printf(DEBUG_BLUE, "setup folders: %f seconds\n", _db_rebuild_elapsed(step));
    mem_free(files);
    mem_free(folders);

    debug_color_printf(DEBUG_BLUE, "create db time taken: %f seconds\n", _db_rebuild_elapsed(start));
    // The database has its own copies of names and properties by now, so the pool with all rebuild
    // records can go in one step.
    chunk_pool_kill(&job->pool);
    ptr_page_list_kill(&job->folders);
    ptr_page_list_kill(&job->files);
    _db_rebuild_free_sources(job);

    debug_color_printf(DEBUG_BLUE, "add monitors\n");
    if (!db_read_only) {
        for (db_index *index = db->index_first; index; index = index->next) {
            // An index marked out of date gets no volume monitor.
            if (index->out_of_date) continue;
            // The cast is made for every type, but the volume fields are read only after the type
            // has been checked in the conditions below. For other types the pointer must not be
            // used.
            auto *volume = static_cast<db_index_volume *>(index);
            if (index->type == DB_INDEX_NTFS && volume->monitor) {
                debug_color_printf(DEBUG_BLUE, "create ntfs monitor %s\n", volume->path);
                _db_monitor_ntfs_add(db, volume);
            } else if (index->type == DB_INDEX_REFS && volume->monitor) {
                debug_color_printf(DEBUG_BLUE, "create refs monitor %s\n", volume->path);
                _db_monitor_refs_add(db, volume);
            }
        }
    }
    // Recent changes and run history are loaded only for the regular database, not for one opened
    // from a file list.
    if (!db->file_list_path) {
        _db_recent_change_load(db);
        if (job->run_history_enabled) _db_run_history_load(db);
    }

    debug_color_printf(DEBUG_BLUE, "success \n");
    event_post(_db_load_complete_proc, db);
    // Set before _db_ready_proc is posted, so the database already counts as built when that event
    // is sent.
    db->built = 1;
    _db_set_status(db, nullptr);
    event_post(_db_ready_proc, db);

    // The job owns its copies of the volume, file-list and folder settings. The database got its
    // own copy of the filter after it was cleared, so the job's filter can be freed here.
    if (job->ntfs_volumes) ntfs_volume_list_free(job->ntfs_volumes);
    if (job->refs_volumes) refs_volume_list_free(job->refs_volumes);
    config_file_list_free(&job->file_lists_head, &job->file_lists_tail);
    config_folder_list_free(&job->folders_head, &job->folders_tail);
    exclude_filter_kill(&job->exclude);
    mem_free(job);
}
