// The NTFS and ReFS sources of the rebuild: the records of a volume read through its record
// callback (or copied from the existing index), their parents linked by FRN or file id, and the
// volume narrowed to its root folder or to its include-only folders.
#include <windows.h>

#include <cstring>

#include "base/debug.h"
#include "base/list_item.h"
#include "base/compare.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/wchar_buf.h"
#include "db/db_internal.h"
#include "index/db_rebuild_internal.h"
#include "os/os_volume.h"
#include "os/sort.h"
#include "query/db_query_op.h"
#include "volume/volume.h"

namespace {

// The parent of the records an include-only folder makes, until the step ends. Never dereferenced.
char _db_rebuild_include_only_byte;

// Only the address of the byte matters: it differs from null, from the root marker and from every
// record, so a parent slot can say "new include-only record" while the folders are still being
// matched.
db_folder *_db_rebuild_include_only_marker()
{
    return reinterpret_cast<db_folder *>(&_db_rebuild_include_only_byte);
}

// In an NTFS file reference the low 48 bits are the MFT record number and the high 16 the sequence
// number, so this is record 5, the root directory, with sequence 5. The whole value is compared.
constexpr uint64_t _DB_REBUILD_NTFS_ROOT_FRN = 0x0005000000000005ull;
// Every property is asked of the enumerations; the layout decides what is kept.
constexpr uint32_t _DB_REBUILD_ENUM_FLAGS = 31;
// Bytes of a folder's own id at the start of its tail.
constexpr size_t _DB_REBUILD_NTFS_ID_SIZE = 8;
constexpr size_t _DB_REBUILD_REFS_ID_SIZE = 16;

// The difference is cut to 32 bits, so a span longer than 2^32 microseconds, about 71 minutes,
// wraps round in the log.
inline uint32_t _db_rebuild_elapsed(uint64_t start)
{
    return static_cast<uint32_t>(debug_get_microseconds() - start);
}

// The tail starts right after the property data, whose size differs between folders and files, so
// a wrong is_folder reads the wrong bytes. NTFS folders keep their own FRN (8 bytes) and the high
// half of the parent FRN (4), NTFS files just that high half; ReFS folders keep their own id and
// the parent id (16 each), ReFS files just the parent id.
inline uint8_t *_db_rebuild_tail(const rebuild_job *job, const void *record, int is_folder)
{
    return _db_item_get_data(record) +
           (is_folder ? job->layout.folder_data_size : job->layout.file_data_size);
}

// For folders only, since a file's tail has no id of its own. The bytes are copied out because the
// tail follows data of variable size and need not be aligned for a 64-bit read.
inline uint64_t _db_rebuild_get_frn(const rebuild_job *job, const void *folder)
{
    uint64_t frn;
    memcpy(&frn, _db_rebuild_tail(job, folder, 1), 8);
    return frn;
}

inline refs_file_id _db_rebuild_get_file_id(const rebuild_job *job, const void *folder)
{
    refs_file_id id;
    memcpy(&id, _db_rebuild_tail(job, folder, 1), sizeof(id));
    return id;
}

// The parent FRN of an NTFS record that is not linked yet: the tail's high half over the low
// half in the parent slot.
uint64_t _db_rebuild_ntfs_parent_frn(const rebuild_job *job, const void *record, int is_folder)
{
    // Parent FRN 0x0005000000000005 is kept as 0x00050000 in the tail and 5 in the parent slot,
    // and is joined again here. Once linking has put a real pointer in the slot the low half is
    // gone, so this must be called at most until then.
    uint32_t high;
    memcpy(&high, _db_rebuild_tail(job, record, is_folder) + (is_folder ? 8 : 0), 4);
    uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(_db_item_get_parent(record)));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// Unlike the NTFS form, the whole parent id is in the tail, after the folder's own id or at the
// very start for a file. The parent slot plays no part, so linking does not destroy the id.
refs_file_id _db_rebuild_refs_parent_id(const rebuild_job *job, const void *record, int is_folder)
{
    refs_file_id id;
    memcpy(&id, _db_rebuild_tail(job, record, is_folder) + (is_folder ? 16 : 0), sizeof(id));
    return id;
}

// The high half decides first, then the low half. Sorting and searching both go through this
// order; changing it in one place alone would break the binary search.
inline int _db_rebuild_compare_refs_ids(refs_file_id a, refs_file_id b)
{
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    return 0;
}

// The addresses are compared as integers because ordering unrelated pointers with < is not defined
// by the language. It serves as the tie-break of the sorts.
inline int _db_rebuild_compare_addresses(const void *a, const void *b)
{
    if (a == b) return 0;
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b) ? -1 : 1;
}

// Index of a folder of the sorted array with that FRN, or -1. The first one met wins when two
// share it.
int32_t _db_rebuild_find_frn(const rebuild_job *job, void *const *folders, int32_t count, uint64_t frn)
{
    // With a count of 0 high starts at -1 and the loop is never entered, so folders may then be
    // null.
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        uint64_t at = _db_rebuild_get_frn(job, folders[middle]);
        if (at == frn) return middle;
        if (at < frn)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

// Same search as for FRNs, over an array sorted by _db_rebuild_compare_file_id. It also gives -1
// for an empty array without touching it.
int32_t _db_rebuild_find_file_id(const rebuild_job *job, void *const *folders, int32_t count, refs_file_id id)
{
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        int c = _db_rebuild_compare_refs_ids(_db_rebuild_get_file_id(job, folders[middle]), id);
        if (!c) return middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return -1;
}

void _db_rebuild_info_of(file_info *info, uint64_t size, uint64_t modified, uint64_t created,
                         uint64_t accessed, uint32_t attributes)
{
    info->size = size;
    info->date_modified = modified;
    info->date_created = created;
    info->date_accessed = accessed;
    info->attributes = attributes;
}

// A record whose UTF-16 name is converted once, straight into it.
void *_db_rebuild_record_from_wide(rebuild_scan_context *context, db_folder *parent, const wchar_t *name,
                                   int32_t name_units, int is_folder, uint32_t tail_size)
{
    // The UTF-8 length is measured first because the record is allocated for exactly that length;
    // both calls must get the same name and unit count, or the conversion would not fit the room
    // made for it.
    int32_t length = wchar_utf8_length_counted(name, name_units);
    void *record = _db_rebuild_record_alloc(context->job, nullptr, parent, static_cast<uint32_t>(length),
                                            is_folder, tail_size);
    wchar_to_utf8_counted(reinterpret_cast<char *>(record) + DB_RECORD_NAME_OFFSET, name, name_units);
    return record;
}

// The top record of a volume: named by its volume path, its parent left to linking (a parent
// id of zero means the root marker).
void *_db_rebuild_volume_top(rebuild_scan_context *context, const file_info *info)
{
    rebuild_source *source = context->source;
    // The tail is not filled here: the caller must still write the volume root's own id and zero
    // the parent part. For NTFS the null parent also supplies the zero low half, so the parent FRN
    // reads as 0.
    void *top = _db_rebuild_record_new(context->job, source, nullptr, source->volume_path,
                                       static_cast<uint32_t>(strlen(source->volume_path)), 1,
                                       _db_rebuild_folder_tail_size(source->type));
    _db_rebuild_set_properties(&context->job->layout, top, 1, info);
    context->folder_count++;
    return top;
}

// ---------------------------------------------------------------------------------------------
// Paths of linked folders

// The names from the folder up to (not including) the first ancestor whose parent is stop, or up
// to stop itself when include_top; joined by '\', as stored. 0 when a null parent, an
// include-only record or more than limit steps come first (a cycle would never end).
int _db_rebuild_linked_path(utf8_buf *out, const void *folder, int include_top, int32_t limit)
{
    const db_folder *stop = _db_rebuild_root_marker();
    // Starting at -1 cancels the separator counted for one name too many: "Bob", "Users" and "C:"
    // add 4, 6 and 3, giving 12, the length of "C:\Users\Bob".
    int32_t length = -1, steps = 0;
    const void *last = nullptr;
    for (const void *p = folder;; p = _db_item_get_parent(p)) {
        // Null and the include-only marker must be caught before anything is read from p. A chain
        // of limit folders and the final root marker takes limit + 1 steps, so a longer walk has
        // to contain a repeat.
        if (!p || p == _db_rebuild_include_only_marker() || ++steps > limit + 1) return 0;
        if (p == stop) break;
        // Leaves out the top record: below a top named "C:" the result is "Users\Bob". Asked for
        // the top itself, last stays null and the result is 0.
        if (!include_top && _db_item_get_parent(p) == stop) break;
        length += static_cast<int32_t>(_db_item_get_name_length(p)) + 1;
        last = p;
    }
    if (!last) return 0;
    // The walk goes from child to parent, so the text is filled from its end backwards; the length
    // from the first pass fixes where that end is.
    char *end = utf8_buf_grow_no_copy(out, length + 1) + length;
    *end = 0;
    // No checks are needed on this second walk, because the first one has already followed the
    // same links as far as last.
    for (const void *p = folder;; p = _db_item_get_parent(p)) {
        int32_t n = static_cast<int32_t>(_db_item_get_name_length(p));
        end -= n;
        memcpy(end, _db_item_get_name(p), static_cast<size_t>(n));
        if (p == last) break;
        *--end = '\\';
    }
    out->len = length;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Parent linking

// The folders this source added, sorted by FRN or file id; each takes its parent from the array.
void **_db_rebuild_link_folders(rebuild_job *job, rebuild_source *source, uint32_t folder_start)
{
    const int ntfs = source->type == DB_INDEX_NTFS;
    const int32_t count = source->folder_count;
    // The caller owns this array and frees it. It holds pointers to the records, not the records
    // themselves.
    void **folders = static_cast<void **>(mem_alloc(sizeof(void *) * (count ? count : 1)));
    int32_t n = 0;
    // The list is shared by the sources of the job, so the walk begins at the first folder this
    // source added.
    _db_rebuild_list_each(&job->folders, folder_start, [&](void *record) {
        if (n < count) folders[n++] = record;
    });
    // Sorting must come before any lookup. The keys are the folders' own ids in their tails, which
    // linking leaves alone, so the array stays sorted while parent slots are overwritten below.
    sort_multithreaded_ctx(folders, n, job, ntfs ? _db_rebuild_compare_frn : _db_rebuild_compare_file_id);
    db_folder *root = _db_rebuild_root_marker();
    for (int32_t i = 0; i < n; i++) {
        void *folder = folders[i];
        int32_t at;
        if (ntfs) {
            // Read before this folder's slot is overwritten, since the slot still holds half of
            // the id. Lookups for other folders read only tails, so it does not matter which are
            // already linked.
            uint64_t frn = _db_rebuild_ntfs_parent_frn(job, folder, 1);
            // A parent id of zero belongs to the volume's top record alone, because the record
            // callbacks drop other records without a parent.
            if (!frn) {
                _db_item_set_parent(folder, root);
                continue;
            }
            at = _db_rebuild_find_frn(job, folders, n, frn);
        } else {
            refs_file_id id = _db_rebuild_refs_parent_id(job, folder, 1);
            if (!id.low && !id.high) {
                _db_item_set_parent(folder, root);
                continue;
            }
            at = _db_rebuild_find_file_id(job, folders, n, id);
        }
        // A folder whose parent was not kept, for instance one excluded by attributes, gets a null
        // parent, and so does not reach the root marker.
        _db_item_set_parent(folder, at < 0 ? nullptr : static_cast<db_folder *>(folders[at]));
    }
    return folders;
}

// Files find their folders in the sorted array; a parent id of zero finds nothing.
void _db_rebuild_link_files(rebuild_job *job, rebuild_source *source, uint32_t file_start, void **folders)
{
    const int ntfs = source->type == DB_INDEX_NTFS;
    const int32_t count = folders ? source->folder_count : 0;
    _db_rebuild_list_each(&job->files, file_start, [&](void *file) {
        int32_t at = -1;
        if (ntfs) {
            // As with folders, the id has to be taken out before the set below replaces the low
            // half in the parent slot.
            uint64_t frn = _db_rebuild_ntfs_parent_frn(job, file, 0);
            if (frn) at = _db_rebuild_find_frn(job, folders, count, frn);
        } else {
            refs_file_id id = _db_rebuild_refs_parent_id(job, file, 0);
            if (id.low || id.high) at = _db_rebuild_find_file_id(job, folders, count, id);
        }
        // A file whose folder is not in the array ends with a null parent.
        _db_item_set_parent(file, at < 0 ? nullptr : static_cast<db_folder *>(folders[at]));
    });
}

// A new top-level record in place of a found folder: its properties and own id, parent part zero.
void *_db_rebuild_replace_folder(rebuild_job *job, rebuild_source *source, const void *folder,
                                 db_folder *parent, const char *name, int32_t name_length)
{
    const uint32_t tail_size = _db_rebuild_folder_tail_size(source->type);
    const size_t id_size =
        source->type == DB_INDEX_NTFS ? _DB_REBUILD_NTFS_ID_SIZE : _DB_REBUILD_REFS_ID_SIZE;
    void *record =
        _db_rebuild_record_new(job, source, parent, name, static_cast<uint32_t>(name_length), 1, tail_size);
    // One copy takes both the properties and the own id, because the id sits at the start of the
    // tail, directly behind the property data. The found folder's record is left as it is; the
    // caller has to detach it and move its children.
    memcpy(_db_item_get_data(record), _db_item_get_data(folder),
           static_cast<size_t>(job->layout.folder_data_size) + id_size);
    memset(_db_rebuild_tail(job, record, 1) + id_size, 0, tail_size - id_size);
    source->folder_count++;
    return record;
}

// ---------------------------------------------------------------------------------------------
// Root of a volume

void _db_rebuild_find_root(rebuild_job *job, rebuild_source *source, void **folders, int32_t count)
{
    uint64_t start = debug_get_microseconds();
    db_folder *root = _db_rebuild_root_marker();
    utf8_buf lowered, path;
    utf8_buf_init(&lowered);
    utf8_buf_init(&path);
    // Only the wanted root is folded beforehand; the compare below ignores case on the path side
    // itself.
    utf8_buf_copy_lower(&lowered, source->root);
    void *found = nullptr, *top = nullptr;
    for (int32_t i = 0; i < count && !found; i++) {
        void *folder = folders[i];
        // The volume's top record has no path below itself and cannot be the root looked for.
        if (_db_item_get_parent(folder) == root) continue;
        // Paths are built without the top's name, so the root is matched as a path relative to the
        // volume. Folders that do not reach the root marker are passed over.
        if (!_db_rebuild_linked_path(&path, folder, 0, count)) continue;
        if (utf8_compare_nocase_to_folded(path.buf, path.len, lowered.buf, lowered.len) != 0) continue;
        debug_printf("found root %t\n", path.buf, path.len);
        found = folder;
        // The found folder becomes the new top and takes the volume path as its name, so paths
        // below it start at the volume path and no longer contain the old folders above it.
        top = _db_rebuild_replace_folder(job, source, folder, root, source->volume_path,
                                         static_cast<int32_t>(strlen(source->volume_path)));
        // Cut the volume's old top off: all of the volume outside the found folder goes with it.
        void *p = folder;
        // The path built above proves that this chain reaches the root marker, so parent is not
        // null before the break. For Users\Bob the walk goes Bob, Users, old top, and the old
        // top's parent is cleared.
        for (int32_t steps = 0; steps <= count; steps++) {
            db_folder *parent = _db_item_get_parent(p);
            if (parent == root) {
                _db_item_set_parent(p, nullptr);
                break;
            }
            p = parent;
        }
        // The new top carries the same id as the folder it replaces, so the array stays sorted and
        // a lookup of that id gives the new record.
        folders[i] = top;
    }
    if (found) {
        // Only direct children need moving; deeper folders reach the new top through them. When
        // nothing matched, the links stay as they were and the volume is not narrowed.
        for (int32_t i = 0; i < count; i++) {
            if (_db_item_get_parent(folders[i]) != found) continue;
            if (source->type == DB_INDEX_REFS) debug_printf("replace old root folder with new root \n");
            _db_item_set_parent(folders[i], static_cast<db_folder *>(top));
        }
    }
    debug_printf("find root: %f seconds\n", _db_rebuild_elapsed(start));
    utf8_buf_kill(&path);
    utf8_buf_kill(&lowered);
}

// ---------------------------------------------------------------------------------------------
// Include-only folders of a volume

struct _db_rebuild_include_item {
    _db_rebuild_include_item *next;
    char *text;  // lower-cased, without a trailing separator
    // Children still point at this record after the match; its address is the key by which they
    // are moved to new_record.
    void *old_folder;
    // Null until a folder matches, so it also tells whether the item has been found.
    void *new_record;
    int32_t length;
};

// Byte order of the texts (unsigned).
int _db_rebuild_compare_include_items(const void *a, const void *b)
{
    return strcmp(static_cast<const _db_rebuild_include_item *>(a)->text,
                  static_cast<const _db_rebuild_include_item *>(b)->text);
}

// An entry of the resort: the old folder's address as the key.
struct _db_rebuild_include_key {
    // The keys are searched in ascending order below, so the sort has to leave them that way.
    uint64_t key;
    _db_rebuild_include_item *item;
};

// Works in three passes that must keep their order: match folders to the listed paths and make new
// records, detach the old folders, then relink the remaining folders. Files are not touched here;
// they are linked afterwards through the changed array.
void _db_rebuild_include_only(rebuild_job *job, rebuild_source *source, void **folders, int32_t count)
{
    const int ntfs = source->type == DB_INDEX_NTFS;
    db_folder *root = _db_rebuild_root_marker();
    db_folder *marker = _db_rebuild_include_only_marker();
    uint64_t start = debug_get_microseconds();
    _db_rebuild_include_item *head = nullptr, **tail = &head;
    int32_t item_count = 0;
    utf8_buf item, path;
    utf8_buf_init(&item);
    utf8_buf_init(&path);
    for (const char *cursor = source->include_only;
         (cursor = utf8_buf_next_list_item(&item, cursor)) != nullptr;) {
        if (!item.len) continue;
        // Built paths end in a name, not a separator, so "C:\Data\" could not match without this.
        utf8_buf_path_strip_separator(&item);
        auto *entry = static_cast<_db_rebuild_include_item *>(mem_alloc(sizeof(_db_rebuild_include_item)));
        memset(static_cast<void *>(entry), 0, sizeof(*entry));
        utf8_buf_copy_lower(&path, item.buf);
        // path is a scratch buffer that is reused for each item and later for the folder paths, so
        // the entry needs its own copy.
        entry->text = utf8_alloc(path.buf);
        entry->length = path.len;
        *tail = entry;
        tail = &entry->next;
        item_count++;
    }
    debug_printf(ntfs ? "create ntfs root list: %f seconds\n" : "create refs root list: %f seconds\n",
                 _db_rebuild_elapsed(start));
    // A list with nothing but empty items narrows nothing: the links are left alone and the whole
    // volume stays.
    if (!item_count) {
        utf8_buf_kill(&path);
        utf8_buf_kill(&item);
        return;
    }
    start = debug_get_microseconds();
    void **items = static_cast<void **>(mem_alloc(sizeof(void *) * item_count));
    int32_t n = 0;
    for (_db_rebuild_include_item *e = head; e; e = e->next) items[n++] = e;
    sort_multithreaded(items, item_count, _db_rebuild_compare_include_items);
    debug_printf("allocate and sort root list: %f seconds\n", _db_rebuild_elapsed(start));
    for (int32_t i = 0; i < item_count; i++) {
        auto *e = static_cast<_db_rebuild_include_item *>(items[i]);
        debug_color_printf(DEBUG_YELLOW, "find %d %t\n", i, e->text, e->length);
    }

    start = debug_get_microseconds();
    for (int32_t i = 0; i < count; i++) {
        void *folder = folders[i];
        // Here the top's name is included, so items are matched as full paths such as "C:\Data",
        // and the top itself can be matched too.
        if (!_db_rebuild_linked_path(&path, folder, 1, count)) continue;
        // The compare gives item minus path.
        int32_t low = 0, high = item_count - 1, at = -1;
        // A negative result means the item sorts before the path, so the search goes on in the
        // upper half. This depends on the items being sorted in the same order as this compare.
        while (low <= high) {
            int32_t middle = low + (high - low) / 2;
            auto *e = static_cast<_db_rebuild_include_item *>(items[middle]);
            int32_t c = utf8_compare_nocase_to_folded(path.buf, path.len, e->text, e->length);
            if (!c) {
                at = middle;
                break;
            }
            if (c < 0)
                low = middle + 1;
            else
                high = middle - 1;
        }
        if (at < 0) continue;
        auto *e = static_cast<_db_rebuild_include_item *>(items[at]);
        // An item takes one folder, and a second folder with the same path is passed over. If the
        // list names a path twice, the search stops at the same one of the two each time and the
        // other is reported as not found.
        if (e->new_record) continue;
        debug_color_printf(DEBUG_YELLOW, "include only %t\n", path.buf, path.len);
        e->old_folder = folder;
        // The new record gets the marker as parent, not the root marker, so that the last pass can
        // tell it from the volume's old top. The old folder keeps its links for now: with both
        // "C:\a" and "C:\a\b" listed, the path of b is still built through the old a.
        e->new_record = _db_rebuild_replace_folder(job, source, folder, marker, path.buf, path.len);
        // Same id in the same place, so the order by id holds; the old folder is no longer in the
        // array.
        folders[i] = e->new_record;
    }
    debug_printf("find include onlys: %f seconds\n", _db_rebuild_elapsed(start));

    start = debug_get_microseconds();
    auto *keys =
        static_cast<_db_rebuild_include_key *>(mem_alloc(sizeof(_db_rebuild_include_key) * item_count));
    void **sorted_keys = static_cast<void **>(mem_alloc(sizeof(void *) * item_count));
    int32_t kept = 0;
    for (int32_t i = 0; i < item_count; i++) {
        auto *e = static_cast<_db_rebuild_include_item *>(items[i]);
        if (e->new_record) {
            // Waits until all paths have been matched, because clearing it earlier would cut off
            // the listed folders nested below. It has to be done here, as the last pass goes over
            // the array and the old folder is no longer in it.
            _db_item_set_parent(e->old_folder, nullptr);
            keys[kept].key = reinterpret_cast<uintptr_t>(e->old_folder);
            keys[kept].item = e;
            // The sort moves pointers, so the entries in keys stay where they are and are freed as
            // one block.
            sorted_keys[kept] = &keys[kept];
            kept++;
        } else {
            debug_color_printf(DEBUG_RED, "could not find root %d %t\n", i, e->text, e->length);
        }
    }
    debug_printf("new root count %d\n", kept);
    debug_printf("rebuild root list with existing roots: %f seconds\n", _db_rebuild_elapsed(start));
    start = debug_get_microseconds();
    sort_multithreaded(sorted_keys, kept, _db_query_compare_list_key);
    debug_printf("resort root list: %f seconds\n", _db_rebuild_elapsed(start));

    // Each folder is handled once by its present parent, so a new record put under the root marker
    // is not cut off again. With "C:\a" listed, a's children move to the new a, while "C:\z" keeps
    // the old top as parent and no longer reaches the root marker.
    for (int32_t i = 0; i < count; i++) {
        db_folder *parent = _db_item_get_parent(folders[i]);
        // This is the volume's old top, unless it was itself listed and replaced. It is cut off
        // even when no item matched, which leaves no folder of this source under the root marker.
        if (parent == root) {
            _db_item_set_parent(folders[i], nullptr);
        } else if (parent == marker) {
            // A listed folder becomes a top of its own, even when a folder above it is listed as
            // well: with "C:\a" and "C:\a\b", b stands beside a and not inside it.
            _db_item_set_parent(folders[i], root);
        } else if (parent && kept) {
            uint64_t key = reinterpret_cast<uintptr_t>(parent);
            int32_t low = 0, high = kept - 1;
            while (low <= high) {
                int32_t middle = low + (high - low) / 2;
                auto *k = static_cast<_db_rebuild_include_key *>(sorted_keys[middle]);
                if (k->key == key) {
                    _db_item_set_parent(folders[i], static_cast<db_folder *>(k->item->new_record));
                    break;
                }
                if (k->key < key)
                    low = middle + 1;
                else
                    high = middle - 1;
            }
        }
    }
    mem_free(sorted_keys);
    mem_free(keys);
    // The entries are reached through items, so that array is freed after them.
    for (int32_t i = 0; i < item_count; i++) {
        auto *e = static_cast<_db_rebuild_include_item *>(items[i]);
        mem_free(e->text);
        mem_free(e);
    }
    mem_free(items);
    utf8_buf_kill(&path);
    utf8_buf_kill(&item);
}

// ---------------------------------------------------------------------------------------------
// Sources

// Links a read source and narrows it to its root or include-only folders.
void _db_rebuild_link_source(rebuild_job *job, rebuild_source *source, uint32_t folder_start,
                             uint32_t file_start)
{
    const int ntfs = source->type == DB_INDEX_NTFS;
    void **folders = nullptr;
    int32_t count = source->folder_count;
    if (count) {
        uint64_t start = debug_get_microseconds();
        folders = _db_rebuild_link_folders(job, source, folder_start);
        if (!ntfs)
            debug_printf("convert parent frn to parent pointers: %f seconds\n", _db_rebuild_elapsed(start));
        // The root comes before the include-only folders, which are then matched against paths
        // that start at the new top.
        if (source->root && *source->root) _db_rebuild_find_root(job, source, folders, count);
        // For NTFS the time logged here includes the search for the root; for ReFS it was logged
        // before that search, so the two figures do not measure the same work.
        if (ntfs)
            debug_printf("convert parent frn to parent pointers: %f seconds\n", _db_rebuild_elapsed(start));
        if (source->include_only && *source->include_only)
            _db_rebuild_include_only(job, source, folders, count);
    }
    // Files come last, so that they look up their folders in an array that already holds the
    // replacement records. Without any folders each file gets a null parent.
    if (source->file_count) _db_rebuild_link_files(job, source, file_start, folders);
    if (folders) mem_free(folders);
}

// Tries the existing index first, then the volume itself, then the existing index again if the
// volume cannot be read. A scan collects flat records with parent ids, and linking turns them into
// a tree afterwards, since a child may be met before its parent.
void _db_rebuild_volume_source(rebuild_job *job, rebuild_source *source)
{
    struct db *db = job->db;
    const int ntfs = source->type == DB_INDEX_NTFS;
    if (ntfs) debug_printf("Indexing %s, %s, %s\n", source->path, source->volume_path, source->root);
    // Taken before the scan adds anything: the lists are shared, and these starts mark where the
    // records of this source begin.
    uint32_t folder_start = ptr_page_list_get_count(&job->folders);
    uint32_t file_start = ptr_page_list_get_count(&job->files);
    // An index that is still up to date is copied without opening the volume at all.
    if (source->existing && !source->existing->out_of_date) {
        _db_rebuild_reuse(job, source);
        return;
    }
    volume_handle vh;
    ntfs_volume_info info;
    uint64_t serial_number = 0;
    int readable = volume_open(&vh, db, source->path);
    // An open volume whose basic information cannot be read counts as unreadable, and is closed
    // here because the later close runs only for a readable one.
    if (readable && !(ntfs ? volume_ntfs_get_volume_info(&vh, &info)
                           : volume_refs_get_serial_number(&vh, &serial_number))) {
        volume_close(&vh);
        readable = 0;
    }
    // Even an out-of-date index is used when the volume cannot be read. Without one the code goes
    // on with no records, and linking then has nothing to do.
    if (!readable && source->existing) {
        _db_rebuild_reuse(job, source);
        return;
    }
    utf8_buf label;
    utf8_buf_init(&label);
    os_volume_get_label(&label, source->volume_path);
    _db_set_status(db, "Querying USN Change Journal on %s (%s)", label.buf, source->volume_path);
    // The journal position is taken before the scan: a change made while scanning then has a USN
    // at or after next_usn and can still be picked up. Taken afterwards, such changes would be
    // lost.
    if (source->monitor) {
        os_usn_journal_data journal;
        int queried = readable && (ntfs ? volume_ntfs_query_or_create_usn_journal(&vh, &journal)
                                        : volume_refs_query_or_create_usn_journal(&vh, &journal));
        if (queried) {
            source->journal_id = journal.usn_journal_id;
            source->next_usn = static_cast<uint64_t>(journal.next_usn);
        } else {
            // Set when the volume is unreadable or has no usable journal, since there is then no
            // position to follow changes from. Sources that are not monitored skip all of this.
            source->out_of_date = 1;
        }
    }
    _db_set_status(db, "Scanning %s (%s)", label.buf, source->volume_path);
    utf8_buf_kill(&label);
    rebuild_scan_context context = {job, &job->pool, &job->folders, &job->files, source, 0, 0};
    if (readable) {
        if (ntfs)
            volume_ntfs_enum_mft(&vh, &info, _DB_REBUILD_ENUM_FLAGS, &context, _db_rebuild_ntfs_record_proc);
        else
            volume_refs_enum(&vh, serial_number, _DB_REBUILD_ENUM_FLAGS, &context,
                             _db_rebuild_refs_record_proc);
        volume_close(&vh);
    }
    if (ntfs) debug_printf("ntfs index: %d folders, %d files\n", context.folder_count, context.file_count);
    // Must be set before linking, which sizes its folder array by it. The counts cover kept
    // records and the top, not those the callbacks filtered out.
    source->folder_count = context.folder_count;
    source->file_count = context.file_count;
    _db_rebuild_link_source(job, source, folder_start, file_start);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record callbacks

void _db_rebuild_ntfs_record_proc(void *context_pointer, const ntfs_enum_record *r)
{
    auto *context = static_cast<rebuild_scan_context *>(context_pointer);
    rebuild_job *job = context->job;
    const int is_folder = (r->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    file_info info;
    _db_rebuild_info_of(&info, r->size, r->date_modified, r->date_created, r->date_accessed, r->attributes);
    // Tested before the filters, so that exclusions cannot remove the top of the volume.
    if (is_folder && r->frn == _DB_REBUILD_NTFS_ROOT_FRN) {
        void *top = _db_rebuild_volume_top(context, &info);
        memcpy(_db_rebuild_tail(job, top, 1), &r->frn, 8);
        // On NTFS the root directory names itself as its parent. Storing zero instead links it to
        // the root marker and avoids a folder that is its own parent.
        memset(_db_rebuild_tail(job, top, 1) + 8, 0, 4);
        return;
    }
    // A zero parent is reserved for the top record; a folder kept with it would be linked as a
    // second top.
    if (!r->parent_frn) return;
    // Applies to folders too. What lies inside an excluded folder is still recorded, but finds no
    // parent when linked.
    if (_db_rebuild_is_attribute_excluded(job, r->attributes)) return;
    if (!is_folder && !exclude_filter_is_usn_name_included(&job->exclude, r->name, r->name_len)) return;
    // The parent slot keeps the low half of the parent FRN until linking.
    auto *low = reinterpret_cast<db_folder *>(static_cast<uintptr_t>(static_cast<uint32_t>(r->parent_frn)));
    // The tail is 12 bytes for a folder (own FRN 8, high half of the parent 4) and 4 for a file.
    // Until linking, the parent given here is a number and must not be followed.
    void *record =
        _db_rebuild_record_from_wide(context, low, r->name, r->name_len, is_folder, is_folder ? 12 : 4);
    _db_rebuild_set_properties(&job->layout, record, is_folder, &info);
    uint8_t *tail = _db_rebuild_tail(job, record, is_folder);
    uint32_t high = static_cast<uint32_t>(r->parent_frn >> 32);
    if (is_folder) {
        memcpy(tail, &r->frn, 8);
        memcpy(tail + 8, &high, 4);
        context->folder_count++;
    } else {
        memcpy(tail, &high, 4);
        context->file_count++;
    }
}

// Follows the same steps as the NTFS callback, but with 16-byte ids that do not fit the parent
// slot, so the whole parent id goes into the tail.
void _db_rebuild_refs_record_proc(void *context_pointer, const refs_enum_record *r)
{
    auto *context = static_cast<rebuild_scan_context *>(context_pointer);
    rebuild_job *job = context->job;
    const int is_folder = (r->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const int parent_zero = !r->parent_id.low && !r->parent_id.high;
    file_info info;
    _db_rebuild_info_of(&info, r->size, r->date_modified, r->date_created, r->date_accessed, r->attributes);
    // The root folder is recognised by 0x600 in either half of the id with the other half zero.
    // Like the NTFS root it is taken before the filters.
    if (is_folder && ((r->id.low == 0x600 && !r->id.high) || (!r->id.low && r->id.high == 0x600))) {
        void *top = _db_rebuild_volume_top(context, &info);
        memcpy(_db_rebuild_tail(job, top, 1), &r->id, 16);
        memset(_db_rebuild_tail(job, top, 1) + 16, 0, 16);
        return;
    }
    if (parent_zero) return;
    if (_db_rebuild_is_attribute_excluded(job, r->attributes)) return;
    if (!is_folder && !exclude_filter_is_usn_name_included(&job->exclude, r->name, r->name_len)) return;
    // The parent stays null until linking. A folder's tail is 32 bytes, its own id and then the
    // parent's; a file's is 16, the parent's alone.
    void *record =
        _db_rebuild_record_from_wide(context, nullptr, r->name, r->name_len, is_folder, is_folder ? 32 : 16);
    _db_rebuild_set_properties(&job->layout, record, is_folder, &info);
    uint8_t *tail = _db_rebuild_tail(job, record, is_folder);
    if (is_folder) {
        memcpy(tail, &r->id, 16);
        memcpy(tail + 16, &r->parent_id, 16);
        context->folder_count++;
    } else {
        memcpy(tail, &r->parent_id, 16);
        context->file_count++;
    }
}

// Folders with equal FRNs are ordered by address, so two different records never compare as equal
// and the sorted order does not depend on how the sort divides its work.
int _db_rebuild_compare_frn(void *job, const void *a, const void *b)
{
    const rebuild_job *j = static_cast<const rebuild_job *>(job);
    uint64_t fa = _db_rebuild_get_frn(j, a), fb = _db_rebuild_get_frn(j, b);
    if (fa != fb) return fa < fb ? -1 : 1;
    return _db_rebuild_compare_addresses(a, b);
}

// Must order ids just as _db_rebuild_find_file_id does; the address only settles ties between
// equal ids.
int _db_rebuild_compare_file_id(void *job, const void *a, const void *b)
{
    const rebuild_job *j = static_cast<const rebuild_job *>(job);
    int c = _db_rebuild_compare_refs_ids(_db_rebuild_get_file_id(j, a), _db_rebuild_get_file_id(j, b));
    return c ? c : _db_rebuild_compare_addresses(a, b);
}

// ---------------------------------------------------------------------------------------------
// Sources and probes

void _db_rebuild_ntfs_source(rebuild_job *job, rebuild_source *source)
{
    // Which file system is read depends on source->type, not on which of the two entry points is
    // called, so the type must be set to match.
    _db_rebuild_volume_source(job, source);
}

void _db_rebuild_refs_source(rebuild_job *job, rebuild_source *source)
{
    _db_rebuild_volume_source(job, source);
}

// Needs more than a volume that opens: its information must be readable and its change journal
// usable, and the journal is not asked for if the first fails. Probing is not purely passive, as
// the journal may be created by it. The values read are dropped and the handle is closed whatever
// the result.
int _db_rebuild_is_volume_available(struct db *db, const db_index_volume *index)
{
    volume_handle vh;
    if (!volume_open(&vh, db, index->volume_name)) return 0;
    os_usn_journal_data journal;
    int available;
    if (index->type == DB_INDEX_NTFS) {
        ntfs_volume_info info;
        available =
            volume_ntfs_get_volume_info(&vh, &info) && volume_ntfs_query_or_create_usn_journal(&vh, &journal);
    } else {
        uint64_t serial_number;
        available = volume_refs_get_serial_number(&vh, &serial_number) &&
                    volume_refs_query_or_create_usn_journal(&vh, &journal);
    }
    volume_close(&vh);
    return available;
}
