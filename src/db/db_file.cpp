// The database file. Names are front-coded against the previous name in name order, records
// carry their property areas byte for byte, and every reference between records is a 32-bit
// position in the name order, so the file needs no pointers and the loader neither sorts nor
// compares a name: it fills presized arrays in file order and resolves parents by position.
//
// The loader trusts nothing it reads. Every count is bounded before anything is allocated in
// proportion to it (by the file's size for a raw file, by data already read for a compressed
// one), every loop stops at the first failed read, and every position is checked: a damaged or
// hostile file fails the load, and a load that fails ends like a load of an empty file.
#include "db/db_file.h"
#include "db/db_file_internal.h"

#include <windows.h>

#include <cstring>

#include "services/cmdline.h"
#include "services/config.h"
#include "services/event.h"
#include "services/main_startup.h"
#include "base/block_array.h"
#include "base/db_stream.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "volume/volume_list.h"

// "CSDb" read as a little-endian 32-bit value.
constexpr uint32_t DB_FILE_MAGIC = 0x62445343;
constexpr uint32_t DB_FILE_VERSION = 0x01070014;
constexpr const char *DB_FILE_BASE_NAME = "Corvenlake";

// UI strings of this module.
constexpr int UI_LOADING_DATABASE = 16;
constexpr int UI_UPDATING_DATABASE = 17;
constexpr int UI_SAVING_TO_DISK = 47;

// Bytes a record or entry takes in the file at the least: what a raw file's size can back.
constexpr uint64_t DB_FILE_HEADER_SIZE = 20;
constexpr uint64_t DB_FILE_MIN_RECORD_SIZE = 5;       // a 32-bit parent and a length byte
constexpr uint64_t DB_FILE_MIN_INDEX_ENTRY_SIZE = 2;  // type and out-of-date byte
// Counts index block arrays and int32 ids can hold.
constexpr uint64_t DB_FILE_MAX_COUNT = 0x7FFFFFFF;
// Positions are read and checked this many at a time.
constexpr uint32_t DB_FILE_POSITION_CHUNK = 16384;
// Distance, in items, at which the records and slots that a presorted array points at are
// fetched ahead: the array's order scatters them, and each would otherwise stall on memory.
constexpr int32_t DB_FILE_PREFETCH_DISTANCE = 16;

// Settings of a folder index without a configured folder: monitored, 64 KB buffer, no rescan
// when the buffer overflows, rescanned daily at 03:00.
constexpr int32_t DB_FOLDER_DEFAULT_BUFFER_SIZE = 0x10000;
constexpr int32_t DB_FOLDER_DEFAULT_SCHEDULE_VALUE = 3;

namespace {

// Each presorted flag needs the property flag it sorts by.
const uint32_t db_presort_requirements[][2] = {
    {DB_LAYOUT_FAST_SIZE, DB_LAYOUT_SIZE},
    {DB_LAYOUT_FAST_DATE_CREATED, DB_LAYOUT_DATE_CREATED},
    {DB_LAYOUT_FAST_DATE_MODIFIED, DB_LAYOUT_DATE_MODIFIED},
    {DB_LAYOUT_FAST_DATE_ACCESSED, DB_LAYOUT_DATE_ACCESSED},
    {DB_LAYOUT_FAST_ATTRIBUTES, DB_LAYOUT_ATTRIBUTES},
};

}  // namespace

// The presorted arrays in file order, with the flags that ask for each (all of them).
struct db_presorted_array {
    block_array db::*array;
    uint32_t flags;
};

namespace {

const db_presorted_array db_presorted_folder_arrays[] = {
    {&db::folder_path_array, DB_LAYOUT_FAST_PATH},
    {&db::folder_size_array, DB_LAYOUT_FOLDER_SIZE | DB_LAYOUT_FAST_SIZE},
    {&db::folder_date_created_array, DB_LAYOUT_FAST_DATE_CREATED},
    {&db::folder_date_modified_array, DB_LAYOUT_FAST_DATE_MODIFIED},
    {&db::folder_date_accessed_array, DB_LAYOUT_FAST_DATE_ACCESSED},
    {&db::folder_attributes_array, DB_LAYOUT_FAST_ATTRIBUTES},
};

const db_presorted_array db_presorted_file_arrays[] = {
    {&db::file_path_array, DB_LAYOUT_FAST_PATH},
    {&db::file_size_array, DB_LAYOUT_FAST_SIZE},
    {&db::file_date_created_array, DB_LAYOUT_FAST_DATE_CREATED},
    {&db::file_date_modified_array, DB_LAYOUT_FAST_DATE_MODIFIED},
    {&db::file_date_accessed_array, DB_LAYOUT_FAST_DATE_ACCESSED},
    {&db::file_attributes_array, DB_LAYOUT_FAST_ATTRIBUTES},
    {&db::file_extension_array, DB_LAYOUT_FAST_EXTENSION},
};

}  // namespace

constexpr uint32_t DB_LAYOUT_ANY_PRESORTED = 0x7F00;

namespace {

int _db_no_database()
{
    return main_startup_options && (main_startup_options->global_flags & CMDLINE_NO_DB);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File name

void _db_get_path(utf8_buf *out, int temporary, int multi_user)
{
    if (main_startup_options && main_startup_options->db) {
        utf8_buf_copy_utf8(out, main_startup_options->db);
        return;
    }
    utf8_buf base, name, folder;
    utf8_buf_init(&base);
    utf8_buf_init(&name);
    utf8_buf_init(&folder);
    if (multi_user) {
        utf8_buf computer, user;
        utf8_buf_init(&computer);
        utf8_buf_init(&user);
        if (!os_get_computer_name(&computer)) utf8_buf_empty(&computer);
        if (!os_get_user_name(&user)) utf8_buf_empty(&user);
        utf8_buf_printf(&base, "%s.%s.%s", DB_FILE_BASE_NAME, computer.buf, user.buf);
        utf8_buf_kill(&computer);
        utf8_buf_kill(&user);
    } else {
        utf8_buf_copy_utf8(&base, DB_FILE_BASE_NAME);
    }
    utf8_buf_data_file_name(&name, base.buf, temporary ? ".db.tmp" : ".db");
    const char *location = db_location ? db_location : "";
    if (!utf8_buf_path_resolve_local_data(&folder, location)) utf8_buf_path_resolve_data(&folder, location);
    utf8_buf_path_cat(out, folder.buf, name.buf);
    utf8_buf_kill(&base);
    utf8_buf_kill(&name);
    utf8_buf_kill(&folder);
}

// ---------------------------------------------------------------------------------------------
// Loading

namespace {

// The state of one read of the file.
struct db_loader {
    struct db *db;
    db_stream *s;
    db_stream_window *window;  // the stream's buffer, read straight from
    uint64_t file_size;        // raw: what the file holds; compressed: nothing is known
    int raw;
    uint32_t folder_count;
    uint32_t file_count;
    uint32_t entry_count;
    db_index **indexes;      // by id
    uint32_t *parents;       // folder parent positions
    uint32_t *folder_index;  // the index id of each folder, resolved once by position
    uint32_t *positions;     // a chunk of positions read at once
    uint32_t *child_counts;  // by folder position: the files and subfolders of NTFS and ReFS folders
    uint64_t *bits;          // one bit per position of a presorted array
    void **flat_files;       // a compressed file's file records until the array is presized
    void ***folder_slots;    // the folder name array's slot table
    void ***file_slots;      // the file name array's slot table
    uint32_t ntfs_folders;   // folders of NTFS indexes read
    uint32_t refs_folders;   // folders of ReFS indexes read
};

// Marks of the folder index resolution.
constexpr uint32_t DB_LOAD_UNRESOLVED = 0xFFFFFFFF;
constexpr uint32_t DB_LOAD_VISITING = 0xFFFFFFFE;

// Writes a presized array's items in order, block by block.
struct db_load_cursor {
    block_array_block **blocks;
    int32_t block;
    void **slot;
    int32_t left;
};

inline void _db_load_cursor_start(db_load_cursor *c, const block_array *array)
{
    c->blocks = array->blocks;
    c->block = -1;
    c->slot = nullptr;
    c->left = 0;
}

inline void _db_load_cursor_put(db_load_cursor *c, void *item)
{
    if (!c->left) {
        block_array_block *block = c->blocks[++c->block];
        c->slot = block->items();
        c->left = block->count;
    }
    *c->slot++ = item;
    c->left--;
}

// The first item slot of every block of a presized array, so that finding the item at a
// position touches the slot alone, not the block's head as well.
void ***_db_load_slot_table(const block_array *array)
{
    auto *slots = static_cast<void ***>(
        mem_try_alloc(static_cast<uint64_t>(array->block_count ? array->block_count : 1) * sizeof(void **)));
    if (!slots) return nullptr;
    for (int32_t b = 0; b < array->block_count; b++) slots[b] = array->blocks[b]->items();
    return slots;
}

inline void *_db_load_item_at(void ***slots, uint32_t position)
{
    return slots[position / BLOCK_ARRAY_RESIZE_ITEMS][position % BLOCK_ARRAY_RESIZE_ITEMS];
}

// Grows a heap array of elements to hold at least want of them (never more than limit); 0 when
// the heap refuses. Sizes come from file data, so the heap may refuse without ending the program.
int _db_load_grow(void **array, uint64_t *capacity, uint64_t want, uint64_t limit, size_t element)
{
    if (want <= *capacity) return 1;
    uint64_t n = *capacity ? *capacity * 2 : 65536;
    if (n < want) n = want;
    if (n > limit) n = limit;
    void *grown = mem_try_alloc(n * element);
    if (!grown) return 0;
    if (*array) {
        memcpy(grown, *array, *capacity * element);
        mem_free(*array);
    }
    *array = grown;
    *capacity = n;
    return 1;
}

// A failed stream's window is empty: while it holds bytes, nothing has failed.
inline int _db_load_failed(const db_loader *l)
{
    return l->window->cur == l->window->end && db_stream_failed(l->s);
}

// Typed reads straight from the stream's buffer; a value that does not lie wholly inside the
// window goes through the stream, which refills it.
inline uint32_t _db_load_u32(db_loader *l)
{
    db_stream_window *w = l->window;
    if (w->end - w->cur >= 4) {
        uint32_t value;
        memcpy(&value, w->cur, sizeof(value));
        w->cur += sizeof(value);
        return value;
    }
    return db_stream_read_u32(l->s);
}

inline uint32_t _db_load_length(db_loader *l)
{
    db_stream_window *w = l->window;
    if (w->cur != w->end && *w->cur != DB_STREAM_LONG_LENGTH) return *w->cur++;
    return db_stream_read_length(l->s);
}

// Copies a name or a property area (to or from the stream's buffer), mostly a few bytes, for which
// a library call costs more than the copy. Short runs are copied as two overlapping pieces of a
// fixed size.
inline void _db_file_copy(uint8_t *dst, const uint8_t *src, uint32_t n)
{
    if (n > 32) {
        memcpy(dst, src, n);
    } else if (n >= 16) {
        memcpy(dst, src, 16);
        memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        memcpy(dst, src, 8);
        memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        memcpy(dst, src, 4);
        memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

inline void _db_load_bytes(db_loader *l, void *dst, uint32_t n)
{
    db_stream_window *w = l->window;
    if (static_cast<size_t>(w->end - w->cur) >= n) {
        _db_file_copy(static_cast<uint8_t *>(dst), w->cur, n);
        w->cur += n;
        return;
    }
    db_stream_read(l->s, dst, n);
}

}  // namespace

void _db_load_index_list(db_load_job *job, db_stream *s)
{
    struct db *db = job->db;
    uint32_t count = db_stream_read_length(s);
    // Ids are signed 32-bit; each entry takes bytes of the file, and the loop ends at the first
    // failed read, so no count allocates more than the file backs.
    if (count > DB_FILE_MAX_COUNT) {
        debug_color_printf(DEBUG_RED, "invalid index count %u\n", count);
        db_stream_set_failed(s);
        return;
    }
    for (uint32_t i = 0; i < count && !db_stream_failed(s); i++) {
        uint32_t type = db_stream_read_length(s);
        int32_t out_of_date = db_stream_read_byte(s);
        switch (type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS: {
            auto *volume = static_cast<db_index_volume *>(
                _db_index_add(db, static_cast<int32_t>(type), out_of_date, sizeof(db_index_volume)));
            volume->volume_name = db_stream_read_alloc_string(s);
            volume->path = db_stream_read_alloc_string(s);
            volume->root = db_stream_read_alloc_string(s);
            volume->include_only = db_stream_read_alloc_string(s);
            volume->journal_id = db_stream_read_u64(s);
            volume->next_usn = db_stream_read_u64(s);
            volume_entry *found = type == DB_INDEX_NTFS
                                      ? ntfs_volume_list_find(job->ntfs_volumes, volume->volume_name,
                                                              volume->path, volume->root)
                                      : refs_volume_list_find(job->refs_volumes, volume->volume_name,
                                                              volume->path, volume->root);
            volume->monitor = found ? found->monitor : 0;
            volume->load_recent_changes = found ? found->load_recent_changes : 0;
            break;
        }
        case DB_INDEX_FILE_LIST: {
            auto *list = static_cast<db_index_file_list *>(
                _db_index_add(db, DB_INDEX_FILE_LIST, out_of_date, sizeof(db_index_file_list)));
            list->file_name = db_stream_read_alloc_string(s);
            list->file_date = db_stream_read_u64(s);
            list->change_handle = INVALID_HANDLE_VALUE;
            config_file_list *configured = config_file_list_find(job->file_lists_head, list->file_name);
            list->monitor = configured ? configured->monitor_changes : 1;
            break;
        }
        case DB_INDEX_FOLDER: {
            auto *folder = static_cast<db_index_folder *>(
                _db_index_add(db, DB_INDEX_FOLDER, out_of_date, sizeof(db_index_folder)));
            folder->path = db_stream_read_alloc_string(s);
            folder->next_update = db_stream_read_u64(s);
            folder->update_now = 0;
            config_folder *configured = config_folder_find(job->folders_head, folder->path);
            if (configured) {
                folder->monitor = configured->monitor_changes;
                folder->buffer_size = configured->buffer_size;
                folder->rescan_if_full = configured->rescan_if_full_list;
                folder->schedule_type = _db_folder_schedule_type(configured);
                folder->schedule_value = _db_folder_schedule_value(configured);
            } else {
                folder->monitor = 1;
                folder->buffer_size = DB_FOLDER_DEFAULT_BUFFER_SIZE;
                folder->rescan_if_full = 0;
                folder->schedule_type = DB_FOLDER_SCHEDULE_AT;
                folder->schedule_value = DB_FOLDER_DEFAULT_SCHEDULE_VALUE;
            }
            // Kept, a rescan that fell due while the program was not running starts at once.
            if (!folder_update_rescan_asap) {
                folder->next_update =
                    _db_folder_next_update_time(folder->schedule_type, folder->schedule_value);
            }
            break;
        }
        default:
            db_stream_set_failed(s);
            debug_color_printf(DEBUG_RED, "invalid index type %d\n", static_cast<int>(type));
            break;
        }
    }
}

namespace {

// One name, front-coded against the previous one: its length, or -1 (logged) when the coding
// is impossible or the name longer than any string the stream accepts.
int64_t _db_load_name_length(db_loader *l, uint32_t previous_length, uint32_t *new_bytes,
                             const char *offset_message)
{
    uint32_t a = _db_load_length(l);
    *new_bytes = a;
    if (!a) return previous_length;
    uint32_t b = _db_load_length(l);
    if (b > previous_length) {
        debug_color_printf(DEBUG_RED, offset_message, static_cast<int>(b), static_cast<int>(previous_length));
        return -1;
    }
    uint64_t length = static_cast<uint64_t>(a) + previous_length - b;
    if (length > DB_STREAM_MAX_STRING_LENGTH) {
        debug_color_printf(DEBUG_RED, "invalid name length %I64u\n", length);
        return -1;
    }
    return static_cast<int64_t>(length);
}

// Allocates a record of a name length read from the file and writes its prefixes; the name,
// the properties and the tail are the caller's. Null (logged) when the heap refuses: a hostile
// file can ask for far more memory than it holds, and it must cost a rebuild, not the program.
uint8_t *_db_load_record_alloc(struct db *db, db_index *root_index, uint32_t name_length, size_t data_size,
                               size_t tail_size)
{
    size_t size = _db_record_size(name_length, data_size, root_index != nullptr, tail_size);
    uint8_t *p = static_cast<uint8_t *>(_db_pool_try_alloc(db, size));
    if (!p) {
        debug_color_printf(DEBUG_RED, "out of memory for a record of %I64u bytes\n", uint64_t(size));
        return nullptr;
    }
    if (root_index) {
        memcpy(p, &root_index, sizeof(root_index));
        p += DB_RECORD_INDEX_SIZE;
    }
    uint8_t length_byte = static_cast<uint8_t>(name_length);
    if (name_length >= DB_RECORD_LONG_NAME) {
        memcpy(p, &name_length, sizeof(name_length));
        p += DB_RECORD_LONG_LENGTH_SIZE;
        length_byte = DB_RECORD_LONG_NAME;
    }
    _db_item_set_parent(p, nullptr);
    p[8] = length_byte;
    return p;
}

// The name of a new record: the kept prefix of the previous name, then the new bytes.
void _db_load_name(db_loader *l, uint8_t *record, const uint8_t *previous, uint32_t length,
                   uint32_t new_bytes)
{
    char *name = reinterpret_cast<char *>(record) + DB_RECORD_NAME_OFFSET;
    uint32_t kept = length - new_bytes;
    if (kept) _db_file_copy(reinterpret_cast<uint8_t *>(name), previous + DB_RECORD_NAME_OFFSET, kept);
    _db_load_bytes(l, name + kept, new_bytes);
}

// Reads n positions below limit into a presized array, taking each item from source; with bits,
// each position may appear once (with n equal to the source's count, a permutation).
int _db_load_positions(db_loader *l, block_array *array, uint32_t n, void ***source, uint32_t limit,
                       const char *message, uint64_t *bits)
{
    if (bits) memset(bits, 0, ((static_cast<size_t>(limit) + 63) / 64) * sizeof(uint64_t));
    db_load_cursor cursor = {};
    _db_load_cursor_start(&cursor, array);
    uint32_t at = 0;
    while (at < n) {
        uint32_t chunk = n - at < DB_FILE_POSITION_CHUNK ? n - at : DB_FILE_POSITION_CHUNK;
        db_stream_read(l->s, l->positions, chunk * static_cast<uint32_t>(sizeof(uint32_t)));
        if (_db_load_failed(l)) return 0;
        for (uint32_t k = 0; k < chunk; k++) {
            uint32_t position = l->positions[k];
            // The slots the array's order points at lie scattered: fetch them ahead.
            if (k + DB_FILE_PREFETCH_DISTANCE < chunk) {
                uint32_t ahead = l->positions[k + DB_FILE_PREFETCH_DISTANCE];
                if (ahead < limit) {
                    __builtin_prefetch(source[ahead / BLOCK_ARRAY_RESIZE_ITEMS] +
                                       ahead % BLOCK_ARRAY_RESIZE_ITEMS);
                }
            }
            if (position >= limit) {
                debug_color_printf(DEBUG_RED, message, position);
                return 0;
            }
            if (bits) {
                uint64_t bit = 1ull << (position & 63);
                if (bits[position >> 6] & bit) {
                    debug_color_printf(DEBUG_RED, "duplicate presorted index %u\n", position);
                    return 0;
                }
                bits[position >> 6] |= bit;
            }
            _db_load_cursor_put(&cursor, _db_load_item_at(source, position));
        }
        at += chunk;
    }
    return 1;
}

// The index of every folder, by following parent positions once per folder: a chain that comes
// back to a folder being followed is a cycle and fails the load.
int _db_load_resolve_folder_indexes(db_loader *l)
{
    uint32_t n = l->folder_count;
    uint32_t *index_of = l->folder_index;
    static_assert(DB_LOAD_UNRESOLVED == 0xFFFFFFFF, "filling with 0xFF bytes marks a folder unresolved");
    memset(index_of, 0xFF, static_cast<size_t>(n) * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; i++) {
        uint32_t id;
        uint32_t j = i;
        for (;;) {
            uint32_t state = index_of[j];
            if (state < DB_LOAD_VISITING) {
                id = state;
                break;
            }
            if (state == DB_LOAD_VISITING) {
                debug_color_printf(DEBUG_RED, "folder parent cycle at %u\n", j);
                return 0;
            }
            index_of[j] = DB_LOAD_VISITING;
            uint32_t parent = l->parents[j];
            if (parent >= n) {
                id = parent - n;
                break;
            }
            j = parent;
        }
        for (j = i; index_of[j] == DB_LOAD_VISITING;) {
            index_of[j] = id;
            uint32_t parent = l->parents[j];
            if (parent >= n) break;
            j = parent;
        }
    }
    return 1;
}

int _db_load_folders(db_loader *l)
{
    struct db *db = l->db;
    uint32_t n = l->folder_count;
    uint64_t parent_limit = static_cast<uint64_t>(n) + l->entry_count;

    // The parent positions, grown as they arrive: in a compressed file nothing else backs F.
    uint64_t capacity = 0;
    uint64_t limit = n;
    for (uint32_t at = 0; at < n;) {
        uint32_t chunk = n - at < DB_FILE_POSITION_CHUNK ? n - at : DB_FILE_POSITION_CHUNK;
        void *array = l->parents;
        if (!_db_load_grow(&array, &capacity, l->raw ? limit : static_cast<uint64_t>(at) + chunk, limit,
                           sizeof(uint32_t))) {
            debug_color_printf(DEBUG_RED, "out of memory for %u folder parents\n", n);
            return 0;
        }
        l->parents = static_cast<uint32_t *>(array);
        db_stream_read(l->s, l->parents + at, chunk * static_cast<uint32_t>(sizeof(uint32_t)));
        if (_db_load_failed(l)) return 0;
        for (uint32_t k = at; k < at + chunk; k++) {
            if (l->parents[k] >= parent_limit) {
                debug_color_printf(DEBUG_RED, "invalid parent folder index %d >= %d + %d\n",
                                   static_cast<int>(l->parents[k]), static_cast<int>(n),
                                   static_cast<int>(l->entry_count));
                return 0;
            }
        }
        at += chunk;
    }

    l->folder_index = static_cast<uint32_t *>(mem_try_alloc(static_cast<uint64_t>(n) * sizeof(uint32_t)));
    if (!l->folder_index) return 0;
    if (!_db_load_resolve_folder_indexes(l)) return 0;

    block_array_resize(&db->folder_name_array, static_cast<int32_t>(n));
    l->folder_slots = _db_load_slot_table(&db->folder_name_array);
    if (!l->folder_slots) return 0;
    db_load_cursor cursor = {};
    _db_load_cursor_start(&cursor, &db->folder_name_array);
    size_t data_size = static_cast<size_t>(db->layout.folder_data_size);
    const uint8_t *previous = nullptr;
    uint32_t previous_length = 0;
    for (uint32_t i = 0; i < n; i++) {
        db_index *index = l->indexes[l->folder_index[i]];
        uint32_t new_bytes;
        int64_t length =
            _db_load_name_length(l, previous_length, &new_bytes, "Invalid folder code offset %d > %d.\n");
        if (length < 0 || _db_load_failed(l)) return 0;
        int is_root = l->parents[i] >= n;
        uint8_t *record = _db_load_record_alloc(db, is_root ? index : nullptr, static_cast<uint32_t>(length),
                                                data_size, _db_folder_tail_size(index->type));
        if (!record) return 0;
        _db_load_name(l, record, previous, static_cast<uint32_t>(length), new_bytes);
        uint8_t *data = record + DB_RECORD_NAME_OFFSET + length;
        _db_load_bytes(l, data, static_cast<uint32_t>(data_size));
        uint8_t *tail = data + data_size;
        int32_t child_count = 0;
        if (index->type == DB_INDEX_NTFS) {
            _db_load_bytes(l, tail, 8);
            memcpy(tail + 8, &child_count, sizeof(child_count));
            l->ntfs_folders++;
        } else if (index->type == DB_INDEX_REFS) {
            _db_load_bytes(l, tail, 16);
            memcpy(tail + 16, &child_count, sizeof(child_count));
            l->refs_folders++;
        }
        _db_load_cursor_put(&cursor, record);
        previous = record;
        previous_length = static_cast<uint32_t>(length);
    }
    if (_db_load_failed(l)) return 0;
    // The child counts are gathered apart and written once: files come in name order, so
    // adding to each file's parent in place would touch the folder records at random.
    if (l->ntfs_folders || l->refs_folders) {
        l->child_counts = static_cast<uint32_t *>(mem_try_alloc(static_cast<uint64_t>(n) * sizeof(uint32_t)));
        if (!l->child_counts) return 0;
        memset(l->child_counts, 0, static_cast<size_t>(n) * sizeof(uint32_t));
    }

    uint64_t start = debug_get_microseconds();
    for (uint32_t i = 0; i < n; i++) {
        uint32_t parent = l->parents[i];
        if (parent < n) {
            _db_item_set_parent(_db_load_item_at(l->folder_slots, i),
                                static_cast<db_folder *>(_db_load_item_at(l->folder_slots, parent)));
        }
    }
    debug_color_printf(DEBUG_BLUE,
                       "convert all folder parent indexes into folder parent folders %f seconds\n",
                       static_cast<uint32_t>(debug_get_microseconds() - start));
    return 1;
}

int _db_load_files(db_loader *l)
{
    struct db *db = l->db;
    uint32_t n = l->file_count;
    uint32_t folders = l->folder_count;
    uint64_t parent_limit = static_cast<uint64_t>(folders) + l->entry_count;
    // A raw file's size backs N; a compressed file's records are gathered first and put into
    // the presized array once they have all arrived.
    uint64_t capacity = 0;
    db_load_cursor cursor = {};
    if (l->raw) {
        block_array_resize(&db->file_name_array, static_cast<int32_t>(n));
        _db_load_cursor_start(&cursor, &db->file_name_array);
    }
    size_t data_size = static_cast<size_t>(db->layout.file_data_size);
    const uint8_t *previous = nullptr;
    uint32_t previous_length = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t parent_position = _db_load_u32(l);
        if (parent_position >= parent_limit) {
            debug_color_printf(DEBUG_RED, "invalid parent folder index %d >= %d + %d\n",
                               static_cast<int>(parent_position), static_cast<int>(folders),
                               static_cast<int>(l->entry_count));
            return 0;
        }
        db_folder *parent = nullptr;
        db_index *index;
        if (parent_position < folders) {
            parent = static_cast<db_folder *>(_db_load_item_at(l->folder_slots, parent_position));
            index = l->indexes[l->folder_index[parent_position]];
        } else {
            index = l->indexes[parent_position - folders];
        }
        uint32_t new_bytes;
        int64_t length =
            _db_load_name_length(l, previous_length, &new_bytes, "Invalid file code offset %d > %d.\n");
        if (length < 0 || _db_load_failed(l)) return 0;
        uint8_t *record =
            _db_load_record_alloc(db, parent ? nullptr : index, static_cast<uint32_t>(length), data_size, 0);
        if (!record) return 0;
        _db_load_name(l, record, previous, static_cast<uint32_t>(length), new_bytes);
        _db_item_set_parent(record, parent);
        // A top file of a volume index has no folder to count it.
        if (parent && (index->type == DB_INDEX_NTFS || index->type == DB_INDEX_REFS)) {
            l->child_counts[parent_position]++;
        }
        _db_load_bytes(l, record + DB_RECORD_NAME_OFFSET + length, static_cast<uint32_t>(data_size));
        if (l->raw) {
            _db_load_cursor_put(&cursor, record);
        } else {
            void *array = l->flat_files;
            if (!_db_load_grow(&array, &capacity, static_cast<uint64_t>(i) + 1, n, sizeof(void *))) {
                debug_color_printf(DEBUG_RED, "out of memory for %u files\n", n);
                return 0;
            }
            l->flat_files = static_cast<void **>(array);
            l->flat_files[i] = record;
        }
        previous = record;
        previous_length = static_cast<uint32_t>(length);
    }
    if (_db_load_failed(l)) return 0;
    if (!l->raw) {
        block_array_resize(&db->file_name_array, static_cast<int32_t>(n));
        _db_load_cursor_start(&cursor, &db->file_name_array);
        for (uint32_t i = 0; i < n; i++) _db_load_cursor_put(&cursor, l->flat_files[i]);
    }
    l->file_slots = _db_load_slot_table(&db->file_name_array);
    return l->file_slots != nullptr;
}

// The folders of the NTFS (or ReFS) id array: every folder of an index of that type, once,
// strictly ascending by the array's own order, which the lookups rely on.
int _db_load_id_list(db_loader *l, int32_t type)
{
    struct db *db = l->db;
    block_array *array = type == DB_INDEX_NTFS ? &db->ntfs_folder_array : &db->refs_folder_array;
    uint32_t expected = type == DB_INDEX_NTFS ? l->ntfs_folders : l->refs_folders;
    uint32_t count = _db_load_u32(l);
    if (_db_load_failed(l)) return 0;
    if (count != expected) {
        debug_color_printf(DEBUG_RED, "invalid folder id list count %u for %u folders\n", count, expected);
        return 0;
    }
    if (!count) return 1;
    block_array_resize(array, static_cast<int32_t>(count));
    db_load_cursor cursor = {};
    _db_load_cursor_start(&cursor, array);
    uint64_t previous_high = 0, previous_low = 0;
    uint32_t previous_id = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t position = _db_load_u32(l);
        if (_db_load_failed(l)) return 0;
        if (position >= l->folder_count) {
            debug_color_printf(DEBUG_RED, "invalid folder index %u\n", position);
            return 0;
        }
        db_index *index = l->indexes[l->folder_index[position]];
        if (index->type != type) {
            debug_color_printf(DEBUG_RED, "invalid folder id list entry %u\n", position);
            return 0;
        }
        auto *folder = static_cast<db_folder *>(_db_load_item_at(l->folder_slots, position));
        uint64_t high, low;
        if (type == DB_INDEX_NTFS) {
            high = _db_folder_get_frn(db, folder);
            low = 0;
        } else {
            const uint8_t *id = _db_folder_get_file_id(db, folder);
            memcpy(&low, id, 8);
            memcpy(&high, id + 8, 8);
        }
        uint32_t id = static_cast<uint32_t>(index->id);
        if (i > 0) {
            int ascending = high != previous_high ? high > previous_high
                            : low != previous_low ? low > previous_low
                                                  : id > previous_id;
            if (!ascending) {
                debug_color_printf(DEBUG_RED, "folder id list out of order at %u\n", position);
                return 0;
            }
        }
        previous_high = high;
        previous_low = low;
        previous_id = id;
        _db_load_cursor_put(&cursor, folder);
        // A folder's parent is of the same index, so of the same type.
        uint32_t parent = l->parents[position];
        if (parent < l->folder_count) l->child_counts[parent]++;
    }
    return 1;
}

// Writes the gathered child counts into the tails of the NTFS and ReFS folders.
void _db_load_set_child_counts(db_loader *l)
{
    if (!l->child_counts) return;
    struct db *db = l->db;
    for (uint32_t i = 0; i < l->folder_count; i++) {
        int32_t type = l->indexes[l->folder_index[i]]->type;
        if (type != DB_INDEX_NTFS && type != DB_INDEX_REFS) continue;
        uint8_t *tail = _db_folder_get_tail(db, _db_load_item_at(l->folder_slots, i));
        int32_t count = static_cast<int32_t>(l->child_counts[i]);
        memcpy(tail + (type == DB_INDEX_NTFS ? 8 : 16), &count, sizeof(count));
    }
}

int _db_load_presorted(db_loader *l, const db_presorted_array *arrays, size_t array_count, void ***source,
                       uint32_t n, const char *message)
{
    struct db *db = l->db;
    uint32_t flags = db->layout.flags;
    for (size_t k = 0; k < array_count; k++) {
        if ((flags & arrays[k].flags) != arrays[k].flags) continue;
        if (!l->bits) {
            uint64_t words =
                (static_cast<uint64_t>(l->folder_count > l->file_count ? l->folder_count : l->file_count) +
                 63) /
                64;
            l->bits = static_cast<uint64_t *>(mem_try_alloc(words * sizeof(uint64_t)));
            if (!l->bits) return 0;
        }
        block_array *array = &(db->*arrays[k].array);
        block_array_resize(array, static_cast<int32_t>(n));
        if (!_db_load_positions(l, array, n, source, n, message, l->bits)) return 0;
    }
    return 1;
}

int _db_load_counts_fit(db_loader *l, uint64_t entries)
{
    if (!l->raw) return 1;
    const db_layout &layout = l->db->layout;
    uint64_t need =
        DB_FILE_HEADER_SIZE +
        l->folder_count * (DB_FILE_MIN_RECORD_SIZE + static_cast<uint64_t>(layout.folder_data_size)) +
        l->file_count * (DB_FILE_MIN_RECORD_SIZE + static_cast<uint64_t>(layout.file_data_size)) +
        entries * DB_FILE_MIN_INDEX_ENTRY_SIZE;
    if (need <= l->file_size) return 1;
    debug_color_printf(DEBUG_RED, "db counts need %I64u bytes, the file has %I64u\n", need, l->file_size);
    return 0;
}

}  // namespace

int _db_load_file(db_load_job *job, db_stream *s)
{
    struct db *db = job->db;
    db_loader loader;
    memset(&loader, 0, sizeof(loader));
    db_loader *l = &loader;
    l->db = db;
    l->s = s;
    l->window = db_stream_get_window(s);
    l->raw = !db_compress;
    if (l->raw && !os_file_get_size(db_stream_get_file(s), &l->file_size)) return 0;

    int ok = 0;
    do {
        if (db_stream_read_u32(s) != DB_FILE_MAGIC) {
            debug_color_printf(DEBUG_RED, "invalid db magic\n");
            break;
        }
        if (db_stream_read_u32(s) != DB_FILE_VERSION) {
            debug_color_printf(DEBUG_RED, "unsupported db version\n");
            break;
        }
        uint32_t flags = db_stream_read_u32(s);
        int impossible = 0;
        for (const auto &pair : db_presort_requirements) {
            if ((flags & pair[0]) && !(flags & pair[1])) impossible = 1;
        }
        if (impossible) {
            debug_color_printf(DEBUG_RED, "invalid db layout %08x\n", flags);
            break;
        }
        _db_layout_set_flags(&db->layout, flags);
        l->folder_count = db_stream_read_u32(s);
        l->file_count = db_stream_read_u32(s);
        debug_color_printf(DEBUG_YELLOW, "Loading structure %08x: %d folders, %d files...\n", flags,
                           static_cast<int>(l->folder_count), static_cast<int>(l->file_count));
        if (l->folder_count > DB_FILE_MAX_COUNT || l->file_count > DB_FILE_MAX_COUNT) {
            debug_color_printf(DEBUG_RED, "invalid db counts\n");
            break;
        }
        if (_db_load_failed(l) || !_db_load_counts_fit(l, 0)) break;

        _db_load_index_list(job, s);
        if (_db_load_failed(l)) break;
        l->entry_count = static_cast<uint32_t>(db->next_index_id);
        if (!_db_load_counts_fit(l, l->entry_count)) break;

        if (!db_read_only && !monitor_pause) {
            int added = 0;
            for (db_index *index = db->index_first; index; index = index->next) {
                if (index->type != DB_INDEX_FOLDER) continue;
                auto *folder = static_cast<db_index_folder *>(index);
                if (!folder->monitor) continue;
                _db_rdc_monitor_add(db, folder, folder->path, folder->buffer_size, folder->rescan_if_full);
                added = 1;
            }
            if (added) _db_rdc_start(db);
        }

        uint8_t exclude_flags = db_stream_read_byte(s);
        exclude_filter *filter = db->exclude;
        exclude_filter_clear(filter);
        filter->exclude_hidden = (exclude_flags & 1) ? 1 : 0;
        filter->exclude_system = (exclude_flags & 2) ? 1 : 0;
        filter->exclude_folders = exclude_filter_read(s);
        filter->include_only_files = exclude_filter_read(s);
        filter->exclude_files = exclude_filter_read(s);
        exclude_filter_update_full_path_flags(filter);
        if (_db_load_failed(l)) break;

        if (l->entry_count) {
            l->indexes = static_cast<db_index **>(mem_try_alloc(l->entry_count * sizeof(db_index *)));
            if (!l->indexes) break;
            for (db_index *index = db->index_first; index; index = index->next) l->indexes[index->id] = index;
        }
        l->positions = static_cast<uint32_t *>(mem_alloc(DB_FILE_POSITION_CHUNK * sizeof(uint32_t)));

        if (l->folder_count && !_db_load_folders(l)) break;
        if (l->file_count && !_db_load_files(l)) break;
        if (!_db_load_id_list(l, DB_INDEX_NTFS) || !_db_load_id_list(l, DB_INDEX_REFS)) break;
        _db_load_set_child_counts(l);
        if (l->folder_count &&
            !_db_load_presorted(l, db_presorted_folder_arrays,
                                sizeof(db_presorted_folder_arrays) / sizeof(db_presorted_folder_arrays[0]),
                                l->folder_slots, l->folder_count, "invalid folder index %u\n")) {
            break;
        }
        if (l->file_count &&
            !_db_load_presorted(l, db_presorted_file_arrays,
                                sizeof(db_presorted_file_arrays) / sizeof(db_presorted_file_arrays[0]),
                                l->file_slots, l->file_count, "invalid file index %u\n")) {
            break;
        }
        ok = !_db_load_failed(l);
    } while (false);

    if (l->indexes) mem_free(l->indexes);
    if (l->parents) mem_free(l->parents);
    if (l->folder_index) mem_free(l->folder_index);
    if (l->positions) mem_free(l->positions);
    if (l->child_counts) mem_free(l->child_counts);
    if (l->bits) mem_free(l->bits);
    if (l->flat_files) mem_free(l->flat_files);
    if (l->folder_slots) mem_free(l->folder_slots);
    if (l->file_slots) mem_free(l->file_slots);
    return ok;
}

void _db_load_thread_proc(void *param)
{
    db_load_job *job = static_cast<db_load_job *>(param);
    struct db *db = job->db;
    uint64_t start = debug_get_microseconds();
    // The setting at load time decides: a file written with the other one fails the magic check.
    db_stream *s = db_compress ? db_stream_open_compressed(job->path) : db_stream_open_raw(job->path);
    int ok = 0;
    if (s) {
        ok = _db_load_file(job, s);
        if (!db_stream_close_read(s)) ok = 0;
    }
    if (ok) {
        _db_set_status(db, "%s", ui_text(UI_UPDATING_DATABASE));
        if (!db_read_only) {
            for (db_index *index = db->index_first; index; index = index->next) {
                debug_color_printf(DEBUG_MAGENTA, "fs out of date %d\n", index->out_of_date);
                if (index->out_of_date) continue;
                if (index->type == DB_INDEX_NTFS) {
                    auto *volume = static_cast<db_index_volume *>(index);
                    debug_color_printf(DEBUG_MAGENTA, "fs NTFS %s %d\n", volume->path, volume->monitor);
                    if (volume->monitor) _db_monitor_ntfs_add(db, volume);
                } else if (index->type == DB_INDEX_REFS) {
                    auto *volume = static_cast<db_index_volume *>(index);
                    if (volume->monitor) _db_monitor_refs_add(db, volume);
                }
            }
            _db_recent_change_load(db);
        }
        if (job->load_run_history) _db_run_history_load(db);
        if (!db_read_only) {
            _db_monitor_ntfs_update_all_now(db);
            _db_monitor_refs_update_all_now(db);
        }
        db->built = 1;
    } else {
        // The directory-change monitors keep their index entries: they stop before the entries
        // go, since no rebuild may come to stop them.
        _db_rdc_stop(db);
        _db_clear(db);
    }
    event_post(_db_load_complete_proc, db);
    debug_color_printf(DEBUG_BLUE, "loaded %d folders, %d files, in %f seconds\n",
                       db->folder_name_array.count, db->file_name_array.count,
                       static_cast<uint32_t>(debug_get_microseconds() - start));
    event_post(_db_ready_proc, db);

    mem_free(job->path);
    ntfs_volume_list_free(job->ntfs_volumes);
    refs_volume_list_free(job->refs_volumes);
    config_folder_list_free(&job->folders_head, &job->folders_tail);
    config_file_list_free(&job->file_lists_head, &job->file_lists_tail);
    mem_free(job);
}

void db_load(struct db *db)
{
    if (_db_no_database()) {
        debug_printf("no db file\n");
        db_rebuild(db, 0);
        return;
    }
    debug_printf("db_load\n");
    _db_set_status(db, "%s", ui_text(UI_LOADING_DATABASE));
    db_load_job *job = static_cast<db_load_job *>(mem_alloc(sizeof(db_load_job)));
    memset(job, 0, sizeof(*job));
    job->db = db;
    job->ntfs_volumes = ntfs_volume_list_create(1);
    job->refs_volumes = refs_volume_list_create(1);
    config_folder_list_copy(&job->folders_head, &job->folders_tail, config_folder_head);
    config_file_list_copy(&job->file_lists_head, &job->file_lists_tail, config_file_list_head);
    job->load_run_history = run_history_enabled;
    db->recent_changes_enabled = index_recent_changes;
    utf8_buf path;
    utf8_buf_init(&path);
    _db_get_path(&path, 0, db_multi_user_filename);
    job->path = utf8_realloc_copy(nullptr, path.buf);
    utf8_buf_kill(&path);

    db->pending_jobs++;
    db->job_query = nullptr;
    db->job_thread = os_thread_create(_db_load_thread_proc, job);
}

// ---------------------------------------------------------------------------------------------
// Saving

namespace {

// The position a numbered record holds in the first 4 bytes of its parent field.
inline uint32_t _db_save_position(const void *record)
{
    uint32_t position;
    memcpy(&position, record, sizeof(position));
    return position;
}

inline void _db_save_set_position(void *record, uint32_t position)
{
    memcpy(record, &position, sizeof(position));
}

// Numbers the records of a name array: each parent goes to the side array, the position into
// the parent field.
void _db_save_number(const block_array *array, db_folder **side)
{
    uint32_t position = 0;
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++) {
            side[position] = _db_item_get_parent(items[k]);
            _db_save_set_position(items[k], position);
            position++;
        }
    }
}

void _db_save_restore(const block_array *array, db_folder *const *side)
{
    uint32_t position = 0;
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++) _db_item_set_parent(items[k], side[position++]);
    }
}

// Values put straight into the stream's buffer; one that does not fit the room left goes through
// the stream, which writes the buffer out first.
inline void _db_save_bytes(db_stream *s, db_stream_window *w, const void *bytes, uint32_t n)
{
    if (static_cast<size_t>(w->end - w->cur) >= n) {
        _db_file_copy(w->cur, static_cast<const uint8_t *>(bytes), n);
        w->cur += n;
        return;
    }
    db_stream_write(s, bytes, n);
}

inline void _db_save_u32(db_stream *s, db_stream_window *w, uint32_t value)
{
    if (w->end - w->cur >= 4) {
        memcpy(w->cur, &value, sizeof(value));
        w->cur += sizeof(value);
        return;
    }
    db_stream_write_u32(s, value);
}

inline void _db_save_length(db_stream *s, db_stream_window *w, uint32_t value)
{
    if (value < DB_STREAM_LONG_LENGTH && w->cur != w->end) {
        *w->cur++ = static_cast<uint8_t>(value);
        return;
    }
    db_stream_write_length(s, value);
}

// A record's name, front-coded against the previous one (byte for byte).
void _db_save_name(db_stream *s, db_stream_window *w, const char *name, uint32_t length, const char *previous,
                   uint32_t previous_length)
{
    uint32_t common = 0;
    uint32_t most = length < previous_length ? length : previous_length;
    while (common < most && name[common] == previous[common]) common++;
    // A = 0 means "the previous name again": a name that is a shorter prefix of the previous one
    // is written with one byte more than needed instead. (The empty name sorts first, so it never
    // follows another.)
    if (common == length && length < previous_length && common) common--;
    uint32_t new_bytes = length - common;
    _db_save_length(s, w, new_bytes);
    if (!new_bytes) return;
    _db_save_length(s, w, previous_length - common);
    _db_save_bytes(s, w, name + common, new_bytes);
}

void _db_save_index_list(db_stream *s, struct db *db)
{
    db_stream_write_length(s, static_cast<uint32_t>(db->next_index_id));
    for (db_index *index = db->index_first; index; index = index->next) {
        db_stream_write_length(s, static_cast<uint32_t>(index->type));
        db_stream_write_byte(s, static_cast<uint8_t>(index->out_of_date));
        switch (index->type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS: {
            auto *volume = static_cast<db_index_volume *>(index);
            db_stream_write_string(s, volume->volume_name);
            db_stream_write_string(s, volume->path);
            db_stream_write_string(s, volume->root);
            db_stream_write_string(s, volume->include_only);
            db_stream_write_u64(s, volume->journal_id);
            db_stream_write_u64(s, volume->next_usn);
            break;
        }
        case DB_INDEX_FILE_LIST: {
            auto *list = static_cast<db_index_file_list *>(index);
            db_stream_write_string(s, list->file_name);
            db_stream_write_u64(s, list->file_date);
            break;
        }
        default: {
            auto *folder = static_cast<db_index_folder *>(index);
            db_stream_write_string(s, folder->path);
            db_stream_write_u64(s, folder->next_update);
            break;
        }
        }
    }
}

void _db_save_positions(db_stream *s, db_stream_window *w, const block_array *array)
{
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        void **items = block->items();
        int32_t count = block->count;
        for (int32_t k = 0; k < count; k++) {
            if (k + DB_FILE_PREFETCH_DISTANCE < count)
                __builtin_prefetch(items[k + DB_FILE_PREFETCH_DISTANCE]);
            _db_save_u32(s, w, _db_save_position(items[k]));
        }
    }
}

// Every record of the db is numbered while this runs: nothing may follow a parent pointer.
void _db_save_records(db_stream *s, struct db *db, db_folder **folder_parents)
{
    uint32_t folders = static_cast<uint32_t>(db->folder_name_array.count);
    uint32_t files = static_cast<uint32_t>(db->file_name_array.count);
    const db_layout &layout = db->layout;
    db_stream_window *w = db_stream_get_window(s);

    db_stream_write_u32(s, DB_FILE_MAGIC);
    db_stream_write_u32(s, DB_FILE_VERSION);
    db_stream_write_u32(s, layout.flags);
    db_stream_write_u32(s, folders);
    db_stream_write_u32(s, files);
    _db_save_index_list(s, db);
    exclude_filter *filter = db->exclude;
    db_stream_write_byte(
        s, static_cast<uint8_t>((filter->exclude_hidden ? 1 : 0) | (filter->exclude_system ? 2 : 0)));
    exclude_filter_write(s, &filter->exclude_folders);
    exclude_filter_write(s, &filter->include_only_files);
    exclude_filter_write(s, &filter->exclude_files);

    int has_id_tails = 0;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type == DB_INDEX_NTFS || index->type == DB_INDEX_REFS) has_id_tails = 1;
    }

    // Folder parents: a numbered parent holds its position; a root names its index.
    uint32_t position = 0;
    for (int32_t b = 0; b < db->folder_name_array.block_count; b++) {
        block_array_block *block = db->folder_name_array.blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++, position++) {
            db_folder *parent = folder_parents[position];
            _db_save_u32(s, w,
                         parent ? _db_save_position(parent)
                                : folders + static_cast<uint32_t>(_db_root_get_index(items[k])->id));
        }
    }

    size_t folder_data_size = static_cast<size_t>(layout.folder_data_size);
    const char *previous = "";
    uint32_t previous_length = 0;
    position = 0;
    for (int32_t b = 0; b < db->folder_name_array.block_count; b++) {
        block_array_block *block = db->folder_name_array.blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++, position++) {
            const void *folder = items[k];
            uint32_t length = _db_item_get_name_length(folder);
            const char *name = _db_item_get_name(folder);
            _db_save_name(s, w, name, length, previous, previous_length);
            const uint8_t *data = _db_item_get_data(folder);
            _db_save_bytes(s, w, data, static_cast<uint32_t>(folder_data_size));
            if (has_id_tails) {
                // The root is found through the side array: the parent fields hold positions.
                const void *root = folder;
                for (db_folder *up = folder_parents[position]; up;
                     up = folder_parents[_db_save_position(up)]) {
                    root = up;
                }
                int32_t type = _db_root_get_index(root)->type;
                if (type == DB_INDEX_NTFS) {
                    _db_save_bytes(s, w, data + folder_data_size, 8);
                } else if (type == DB_INDEX_REFS) {
                    _db_save_bytes(s, w, data + folder_data_size, 16);
                }
            }
            previous = name;
            previous_length = length;
        }
    }

    size_t file_data_size = static_cast<size_t>(layout.file_data_size);
    previous = "";
    previous_length = 0;
    for (int32_t b = 0; b < db->file_name_array.block_count; b++) {
        block_array_block *block = db->file_name_array.blocks[b];
        void **items = block->items();
        for (int32_t k = 0; k < block->count; k++) {
            const void *file = items[k];
            db_folder *parent = _db_item_get_parent(file);
            _db_save_u32(s, w,
                         parent ? _db_save_position(parent)
                                : folders + static_cast<uint32_t>(_db_root_get_index(file)->id));
            uint32_t length = _db_item_get_name_length(file);
            const char *name = _db_item_get_name(file);
            _db_save_name(s, w, name, length, previous, previous_length);
            _db_save_bytes(s, w, _db_item_get_data(file), static_cast<uint32_t>(file_data_size));
            previous = name;
            previous_length = length;
        }
    }

    db_stream_write_u32(s, static_cast<uint32_t>(db->ntfs_folder_array.count));
    _db_save_positions(s, w, &db->ntfs_folder_array);
    db_stream_write_u32(s, static_cast<uint32_t>(db->refs_folder_array.count));
    _db_save_positions(s, w, &db->refs_folder_array);

    if (folders) {
        for (const db_presorted_array &a : db_presorted_folder_arrays) {
            if ((layout.flags & a.flags) == a.flags) _db_save_positions(s, w, &(db->*a.array));
        }
    }
    (void)files;
}

}  // namespace

int _db_save_file(struct db *db, db_stream *s)
{
    uint32_t folders = static_cast<uint32_t>(db->folder_name_array.count);
    uint32_t files = static_cast<uint32_t>(db->file_name_array.count);
    db_folder **folder_parents =
        static_cast<db_folder **>(mem_alloc((folders ? folders : 1) * sizeof(db_folder *)));
    _db_save_number(&db->folder_name_array, folder_parents);
    _db_save_records(s, db, folder_parents);
    if ((db->layout.flags & DB_LAYOUT_ANY_PRESORTED) && files) {
        db_folder **file_parents = static_cast<db_folder **>(mem_alloc(files * sizeof(db_folder *)));
        _db_save_number(&db->file_name_array, file_parents);
        for (const db_presorted_array &a : db_presorted_file_arrays) {
            if ((db->layout.flags & a.flags) == a.flags) {
                _db_save_positions(s, db_stream_get_window(s), &(db->*a.array));
            }
        }
        _db_save_restore(&db->file_name_array, file_parents);
        mem_free(file_parents);
    }
    _db_save_restore(&db->folder_name_array, folder_parents);
    mem_free(folder_parents);
    return db_stream_close_write(s);
}

int db_save(struct db *db, int rebuild_if_not_built, db_save_failure *failure)
{
    uint64_t start = debug_get_microseconds();
    if (_db_no_database() || db_read_only) return 1;
    // The index of a run on the defaults, its settings file unreadable, is not the user's.
    if (config_unreadable_path()) {
        debug_printf("db not saved: the settings file %s could not be read at start\n",
                     config_unreadable_path());
        return 1;
    }
    _db_wait(db, "db_save");
    if (!db->built && rebuild_if_not_built) db_rebuild(db, 0);
    _db_set_status(db, "%s", ui_text(UI_SAVING_TO_DISK));
    // The saved next USNs must match the records.
    _db_monitor_ntfs_update_all_now(db);
    _db_monitor_refs_update_all_now(db);
    db_monitor_folder_read_directory_changes_update(db);
    uint32_t folders = static_cast<uint32_t>(db->folder_name_array.count);
    uint32_t files = static_cast<uint32_t>(db->file_name_array.count);
    debug_printf("db_save_local %d folders, %d files\n", static_cast<int>(folders), static_cast<int>(files));

    int ok = 1;
    if (db->built) {
        utf8_buf temporary, final_path;
        utf8_buf_init(&temporary);
        utf8_buf_init(&final_path);
        _db_get_path(&temporary, 1, db_multi_user_filename);
        _db_get_path(&final_path, 0, db_multi_user_filename);
        os_folder_create_path(temporary.buf);
        db_stream *s =
            db_compress ? db_stream_create_compressed(temporary.buf) : db_stream_create_raw(temporary.buf);
        ok = s ? _db_save_file(db, s) : 0;
        if (ok) ok = os_file_move(temporary.buf, final_path.buf, 1, 0);
        if (!ok) {
            DWORD error = GetLastError();
            debug_color_printf(DEBUG_RED, "failed to save %s %d\n", temporary.buf, static_cast<int>(error));
            // A half-written file is of no use to anyone, and on a full disk it takes the last room
            // there is. The file of the last save stays for the next start.
            os_file_delete(temporary.buf);
            if (failure) {
                utf8_buf_copy_utf8(&failure->path, final_path.buf);
                failure->error = error;
            }
            SetLastError(error);
        }
        utf8_buf_kill(&temporary);
        utf8_buf_kill(&final_path);
        if (ok) {
            debug_color_printf(DEBUG_BLUE, "saved db: %f seconds\n",
                               static_cast<uint32_t>(debug_get_microseconds() - start));
        }
    }
    _db_set_status(db, nullptr);
    return ok;
}
