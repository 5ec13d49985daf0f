// Property getters.
#include "query/db_query_getters.h"

#include <atomic>
#include <cstring>
#include <new>

#include "base/mem.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"

void _db_query_get_item_fd(db_query *query, int is_folder, const void *item, uint32_t wanted, utf8_buf *name,
                           file_info *out)
{
    file_info_init(out);
    if (name) {
        utf8_buf_copy_counted(name, _db_item_get_name(item),
                              static_cast<int32_t>(_db_item_get_name_length(item)));
    }
    if (wanted) {
        const db_layout *layout = &query->db->layout;
        uint32_t flags = layout->flags;
        // Every stored value is taken; its bit then needs nothing from the disk.
        if (is_folder) {
            if (flags & DB_LAYOUT_FOLDER_SIZE) out->size = _db_item_get_u64(item, 0);
            wanted &= ~DB_LAYOUT_SIZE;
        } else if (flags & DB_LAYOUT_SIZE) {
            out->size = _db_item_get_u64(item, 0);
            wanted &= ~DB_LAYOUT_SIZE;
        }
        if (flags & DB_LAYOUT_DATE_CREATED) {
            out->date_created = _db_item_get_u64(item, is_folder ? layout->folder_date_created_offset
                                                                 : layout->file_date_created_offset);
            wanted &= ~DB_LAYOUT_DATE_CREATED;
        }
        if (flags & DB_LAYOUT_DATE_MODIFIED) {
            out->date_modified = _db_item_get_u64(item, is_folder ? layout->folder_date_modified_offset
                                                                  : layout->file_date_modified_offset);
            wanted &= ~DB_LAYOUT_DATE_MODIFIED;
        }
        if (flags & DB_LAYOUT_DATE_ACCESSED) {
            out->date_accessed = _db_item_get_u64(item, is_folder ? layout->folder_date_accessed_offset
                                                                  : layout->file_date_accessed_offset);
            wanted &= ~DB_LAYOUT_DATE_ACCESSED;
        }
        if (flags & DB_LAYOUT_ATTRIBUTES) {
            out->attributes = _db_item_get_u32(item, is_folder ? layout->folder_attributes_offset
                                                               : layout->file_attributes_offset);
            wanted &= ~DB_LAYOUT_ATTRIBUTES;
        }
        if (wanted && !_db_item_is_in_file_list(query->db, is_folder, item)) {
            // The disk's answer replaces the stored values too: both describe the same moment.
            file_info fd;
            _db_query_fileinfo_read(query, is_folder, item, &fd);
            if (!is_folder) out->size = fd.size;
            out->date_modified = fd.date_modified;
            out->date_created = fd.date_created;
            out->date_accessed = fd.date_accessed;
            out->attributes = fd.attributes;
        }
    }
    if (is_folder) out->attributes |= FILE_ATTRIBUTE_DIRECTORY;
}

namespace {

uint64_t _size(const fileinfo_entry *e)
{
    return e->fd.size;
}
uint64_t _date_created(const fileinfo_entry *e)
{
    return e->fd.date_created;
}
uint64_t _date_modified(const fileinfo_entry *e)
{
    return e->fd.date_modified;
}
uint64_t _date_accessed(const fileinfo_entry *e)
{
    return e->fd.date_accessed;
}
uint32_t _attributes(const fileinfo_entry *e)
{
    return e->fd.attributes;
}

const db_layout &_layout(db_query *query)
{
    return query->db->layout;
}

}  // namespace

uint64_t _db_query_get_file_size(db_query *query, const void *file)
{
    if (_layout(query).flags & DB_LAYOUT_SIZE) return _db_item_get_u64(file, 0);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 0, file);
    return entry ? _size(entry) : UINT64_MAX;
}

#define DB_QUERY_DATE_GETTER(kind, is_folder, property, flag)                                                \
    uint64_t _db_query_get_##kind##_##property(db_query *query, const void *record)                          \
    {                                                                                                        \
        const db_layout &layout = _layout(query);                                                            \
        if (layout.flags & (flag)) return _db_item_get_u64(record, layout.kind##_##property##_offset);       \
        const fileinfo_entry *entry = _db_query_get_fileinfo(query, is_folder, record);                      \
        return entry ? _##property(entry) : UINT64_MAX;                                                      \
    }
DB_QUERY_DATE_GETTER(file, 0, date_created, DB_LAYOUT_DATE_CREATED)
DB_QUERY_DATE_GETTER(folder, 1, date_created, DB_LAYOUT_DATE_CREATED)
DB_QUERY_DATE_GETTER(file, 0, date_modified, DB_LAYOUT_DATE_MODIFIED)
DB_QUERY_DATE_GETTER(folder, 1, date_modified, DB_LAYOUT_DATE_MODIFIED)
DB_QUERY_DATE_GETTER(file, 0, date_accessed, DB_LAYOUT_DATE_ACCESSED)
DB_QUERY_DATE_GETTER(folder, 1, date_accessed, DB_LAYOUT_DATE_ACCESSED)
#undef DB_QUERY_DATE_GETTER

uint32_t _db_query_get_folder_attributes(db_query *query, const void *folder)
{
    const db_layout &layout = _layout(query);
    if (layout.flags & DB_LAYOUT_ATTRIBUTES) return _db_item_get_u32(folder, layout.folder_attributes_offset);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 1, folder);
    return entry ? _attributes(entry) : FILE_ATTRIBUTE_DIRECTORY;
}

uint32_t _db_query_get_file_attributes(db_query *query, const void *file)
{
    const db_layout &layout = _layout(query);
    if (layout.flags & DB_LAYOUT_ATTRIBUTES) return _db_item_get_u32(file, layout.file_attributes_offset);
    const fileinfo_entry *entry = _db_query_get_fileinfo(query, 0, file);
    return entry ? _attributes(entry) : 0;
}

// ---------------------------------------------------------------------------------------------
// The type memo: the file driver's threads ask for the type name of every file, and the query's
// cache answers under the query lock, which all cores asking once per file turn into a queue
// (slower than one thread). The memo keeps a copy of each type text by the extension as the name
// spells it, case and all, so that a spelling seen once needs neither folding nor the lock again;
// threads read it without a lock and add to it with one compare-and-swap.

struct db_type_memo_entry {
    uint32_t hash;
    int32_t extension_length;
    int32_t text_length;
    char bytes[4];  // the extension as spelt, then the type text with its terminator
};

struct db_query_type_memo {
    uint32_t mask;  // slots - 1, slots a power of two
    int32_t limit;  // entries taken before a spelling goes to the cache itself: slots stay free
    std::atomic<int32_t> taken;
    db_type_memo_entry **slots;
};

namespace {

uint32_t _memo_hash(const char *bytes, int32_t length)
{
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < length; i++) h = (h ^ static_cast<uint8_t>(bytes[i])) * 16777619u;
    return h;
}

bool _memo_holds(const db_type_memo_entry *e, uint32_t hash, const char *extension, int32_t length)
{
    return e->hash == hash && e->extension_length == length &&
           memcmp(e->bytes, extension, static_cast<size_t>(length)) == 0;
}

// The cache's type text of the spelling, folded to lower case as the cache keys it.
void _cache_text(db_query *query, const char *extension, int32_t length, utf8_buf *out)
{
    utf8_buf lower;
    utf8_buf_init(&lower);
    utf8_buf_copy_lower_counted(&lower, extension, length);
    _db_query_copy_type_text(query, lower.buf, out);
    utf8_buf_kill(&lower);
}

const char *_memo_text(db_query *query, db_query_type_memo *memo, const char *extension, int32_t length)
{
    const uint32_t hash = _memo_hash(extension, length);
    uint32_t i = hash & memo->mask;
    for (;; i = (i + 1) & memo->mask) {
        const db_type_memo_entry *e = std::atomic_ref(memo->slots[i]).load(std::memory_order_acquire);
        if (!e) break;
        if (_memo_holds(e, hash, extension, length)) return e->bytes + length;
    }
    if (memo->taken.fetch_add(1, std::memory_order_relaxed) >= memo->limit) return nullptr;
    utf8_buf text;
    utf8_buf_init(&text);
    _cache_text(query, extension, length, &text);
    db_type_memo_entry *made = static_cast<db_type_memo_entry *>(
        mem_alloc(sizeof(db_type_memo_entry) + static_cast<size_t>(length) + static_cast<size_t>(text.len)));
    made->hash = hash;
    made->extension_length = length;
    made->text_length = text.len;
    memcpy(made->bytes, extension, static_cast<size_t>(length));
    memcpy(made->bytes + length, text.buf, static_cast<size_t>(text.len) + 1);
    utf8_buf_kill(&text);
    // From the first empty slot on: another thread may have taken it, perhaps for this spelling.
    for (;; i = (i + 1) & memo->mask) {
        db_type_memo_entry *seen = nullptr;
        if (std::atomic_ref(memo->slots[i])
                .compare_exchange_strong(seen, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return made->bytes + length;
        }
        if (_memo_holds(seen, hash, extension, length)) {
            mem_free(made);
            return seen->bytes + length;
        }
    }
}

}  // namespace

void _db_query_type_memo_begin(db_query *query, int64_t files)
{
    // About one slot per 32 files, within 256 and 64k: a disk's spellings of extensions number in
    // the thousands, and a slot costs 8 bytes.
    uint32_t slots = 256;
    while (slots < 65536 && static_cast<int64_t>(slots) * 32 < files) slots *= 2;
    db_query_type_memo *memo = static_cast<db_query_type_memo *>(mem_alloc(sizeof(db_query_type_memo)));
    memo->mask = slots - 1;
    memo->limit = static_cast<int32_t>(slots / 4 * 3);
    new (&memo->taken) std::atomic<int32_t>(0);
    memo->slots = static_cast<db_type_memo_entry **>(mem_alloc(slots * sizeof(db_type_memo_entry *)));
    memset(memo->slots, 0, slots * sizeof(db_type_memo_entry *));
    query->type_memo = memo;
}

void _db_query_type_memo_end(db_query *query)
{
    db_query_type_memo *memo = query->type_memo;
    if (!memo) return;
    for (uint32_t i = 0; i <= memo->mask; i++) mem_free(memo->slots[i]);
    mem_free(memo->slots);
    mem_free(memo);
    query->type_memo = nullptr;
}

const char *_db_query_get_file_type_name(db_query *query, int, const void *item)
{
    int32_t length = 0;
    const char *extension = path_find_extension_counted(
        _db_item_get_name(item), static_cast<int32_t>(_db_item_get_name_length(item)), &length);
    if (query && query->type_memo) {
        if (const char *text = _memo_text(query, query->type_memo, extension ? extension : "", length))
            return text;
    }
    utf8_buf lower;
    utf8_buf_init(&lower);
    utf8_buf_copy_lower_counted(&lower, extension ? extension : "", length);
    const char *text = _db_query_get_type_text(query, lower.buf);
    utf8_buf_kill(&lower);
    return text;
}

uint64_t _db_query_get_date_recently_changed(db_query *query, int, const void *item)
{
    const void *entry = _db_recent_change_find(query->db, item);
    if (!entry) return UINT64_MAX;
    uint64_t date;
    memcpy(&date, entry, sizeof(date));
    return date;
}
