// The record pool and the records carved from it. Small blocks come from exact-size free lists
// cut out of 64 KB blocks and carry no header, so a record costs little more than its name; a
// freed record is reused by the next one of the same size. Blocks of 256 bytes or more are heap
// blocks of their own on a doubly linked list.
#include <cstring>

#include "base/mem.h"
#include "db/db_internal.h"

// A pool block; its first 8 bytes link the next block, the rest is carved.
constexpr size_t DB_POOL_BLOCK_SIZE = 65536;
constexpr size_t DB_POOL_BLOCK_LINK_SIZE = 8;
// Requests of this size or more are heap blocks on the large list.
constexpr size_t DB_POOL_LARGE_SIZE = 256;
// {next, previous} in front of a large block.
constexpr size_t DB_POOL_LARGE_HEADER_SIZE = 16;
// A free small block holds the link to the next free block of its size.
constexpr size_t DB_POOL_MIN_BLOCK = 8;

struct db_pool_large_header {
    uint8_t *next;      // the next block's header
    uint8_t *previous;  // the previous block's header
};

namespace {

db_pool_large_header *_db_pool_large_header(uint8_t *header)
{
    return reinterpret_cast<db_pool_large_header *>(header);
}

void _db_pool_push_free(struct db *db, void *p, size_t size)
{
    memcpy(p, &db->pool_free_lists[size], sizeof(void *));
    db->pool_free_lists[size] = p;
}

// A record of the pool, its memory (large blocks and pool blocks) taken with heap_alloc.
void *_db_pool_alloc_with(struct db *db, size_t size, void *(*heap_alloc)(uint64_t))
{
    if (size >= DB_POOL_LARGE_SIZE) {
        uint8_t *header = static_cast<uint8_t *>(heap_alloc(size + DB_POOL_LARGE_HEADER_SIZE));
        if (!header) return nullptr;
        db_pool_large_header *h = _db_pool_large_header(header);
        h->next = nullptr;
        h->previous = db->pool_large_last;
        if (db->pool_large_last) {
            _db_pool_large_header(db->pool_large_last)->next = header;
        } else {
            db->pool_large_first = header;
        }
        db->pool_large_last = header;
        return header + DB_POOL_LARGE_HEADER_SIZE;
    }
    void *p = db->pool_free_lists[size];
    if (p) {
        memcpy(&db->pool_free_lists[size], p, sizeof(void *));
        return p;
    }
    if (!db->pool_cursor || size > static_cast<size_t>(db->pool_end - db->pool_cursor)) {
        uint8_t *block = static_cast<uint8_t *>(heap_alloc(DB_POOL_BLOCK_SIZE));
        if (!block) return nullptr;
        // The rest of the block goes to the free list of its size when it can hold a link.
        if (db->pool_cursor) {
            size_t rest = static_cast<size_t>(db->pool_end - db->pool_cursor);
            if (rest >= DB_POOL_MIN_BLOCK) _db_pool_push_free(db, db->pool_cursor, rest);
        }
        memset(block, 0, DB_POOL_BLOCK_LINK_SIZE);
        if (db->pool_block_last) {
            memcpy(db->pool_block_last, &block, sizeof(block));
        } else {
            db->pool_block_first = block;
        }
        db->pool_block_last = block;
        db->pool_cursor = block + DB_POOL_BLOCK_LINK_SIZE;
        db->pool_end = block + DB_POOL_BLOCK_SIZE;
    }
    p = db->pool_cursor;
    db->pool_cursor += size;
    return p;
}

}  // namespace

void *_db_pool_alloc(struct db *db, size_t size)
{
    return _db_pool_alloc_with(db, size, mem_alloc);
}

void *_db_pool_try_alloc(struct db *db, size_t size)
{
    return _db_pool_alloc_with(db, size, mem_try_alloc);
}

void _db_pool_free(struct db *db, void *p, size_t size)
{
    if (size >= DB_POOL_LARGE_SIZE) {
        uint8_t *header = static_cast<uint8_t *>(p) - DB_POOL_LARGE_HEADER_SIZE;
        db_pool_large_header *h = _db_pool_large_header(header);
        if (h->previous) {
            _db_pool_large_header(h->previous)->next = h->next;
        } else {
            db->pool_large_first = h->next;
        }
        if (h->next) {
            _db_pool_large_header(h->next)->previous = h->previous;
        } else {
            db->pool_large_last = h->previous;
        }
        mem_free(header);
        return;
    }
    _db_pool_push_free(db, p, size);
}

void _db_pool_free_large(struct db *db)
{
    uint8_t *header = db->pool_large_first;
    while (header) {
        uint8_t *next = _db_pool_large_header(header)->next;
        mem_free(header);
        header = next;
    }
    db->pool_large_first = nullptr;
    db->pool_large_last = nullptr;
}

void _db_pool_free_blocks(struct db *db)
{
    uint8_t *block = db->pool_block_first;
    while (block) {
        uint8_t *next;
        memcpy(&next, block, sizeof(next));
        mem_free(block);
        block = next;
    }
    db->pool_block_first = nullptr;
    db->pool_block_last = nullptr;
    db->pool_cursor = nullptr;
    db->pool_end = nullptr;
}

void *_db_record_alloc(struct db *db, db_index *index, db_folder *parent, const char *name,
                       size_t name_length, size_t data_size, size_t tail_size)
{
    size_t size = _db_record_size(name_length, data_size, index != nullptr, tail_size);
    uint8_t *p = static_cast<uint8_t *>(_db_pool_alloc(db, size));
    if (index) {
        memcpy(p, &index, sizeof(index));
        p += DB_RECORD_INDEX_SIZE;
    }
    uint8_t length_byte = static_cast<uint8_t>(name_length);
    if (name_length >= DB_RECORD_LONG_NAME) {
        uint32_t long_length = static_cast<uint32_t>(name_length);
        memcpy(p, &long_length, sizeof(long_length));
        p += DB_RECORD_LONG_LENGTH_SIZE;
        length_byte = DB_RECORD_LONG_NAME;
    }
    _db_item_set_parent(p, parent);
    p[8] = length_byte;
    memcpy(p + DB_RECORD_NAME_OFFSET, name, name_length);
    return p;
}

db_folder *_db_ntfs_folder_alloc(struct db *db, uint64_t frn, db_folder *parent, const char *name,
                                 size_t name_length)
{
    void *folder = _db_record_alloc(db, nullptr, parent, name, name_length, db->layout.folder_data_size,
                                    DB_NTFS_TAIL_SIZE);
    uint8_t *tail = _db_folder_get_tail(db, folder);
    int32_t child_count = 0;
    memcpy(tail, &frn, sizeof(frn));
    memcpy(tail + sizeof(frn), &child_count, sizeof(child_count));
    return static_cast<db_folder *>(folder);
}

db_folder *_db_refs_folder_alloc(struct db *db, const uint8_t *file_id, db_folder *parent, const char *name,
                                 size_t name_length)
{
    void *folder = _db_record_alloc(db, nullptr, parent, name, name_length, db->layout.folder_data_size,
                                    DB_REFS_TAIL_SIZE);
    uint8_t *tail = _db_folder_get_tail(db, folder);
    int32_t child_count = 0;
    memcpy(tail, file_id, 16);
    memcpy(tail + 16, &child_count, sizeof(child_count));
    return static_cast<db_folder *>(folder);
}

namespace {

// The start of a record's allocation: the first prefix in front of the handle.
uint8_t *_db_record_start(const void *item, uint32_t name_length, int is_root)
{
    uint8_t *p = const_cast<uint8_t *>(static_cast<const uint8_t *>(item));
    if (name_length >= DB_RECORD_LONG_NAME) p -= DB_RECORD_LONG_LENGTH_SIZE;
    if (is_root) p -= DB_RECORD_INDEX_SIZE;
    return p;
}

}  // namespace

void _db_file_free(struct db *db, db_index *, db_file *file)
{
    uint32_t name_length = _db_item_get_name_length(file);
    int is_root = _db_item_get_parent(file) == nullptr;
    size_t size = _db_record_size(name_length, db->layout.file_data_size, is_root, 0);
    _db_pool_free(db, _db_record_start(file, name_length, is_root), size);
}

void _db_folder_free(struct db *db, db_index *index, db_folder *folder)
{
    uint32_t name_length = _db_item_get_name_length(folder);
    int is_root = _db_item_get_parent(folder) == nullptr;
    size_t size =
        _db_record_size(name_length, db->layout.folder_data_size, is_root, _db_folder_tail_size(index->type));
    _db_pool_free(db, _db_record_start(folder, name_length, is_root), size);
}

uint64_t _db_folder_get_frn(const struct db *db, const db_folder *folder)
{
    uint64_t frn;
    memcpy(&frn, _db_folder_get_tail(db, folder), sizeof(frn));
    return frn;
}

const uint8_t *_db_folder_get_file_id(const struct db *db, const db_folder *folder)
{
    return _db_folder_get_tail(db, folder);
}

namespace {

// The child count follows the 8-byte FRN or the 16-byte file id.
int32_t _db_folder_get_child_count(const struct db *db, const db_folder *folder, size_t id_size)
{
    int32_t count;
    memcpy(&count, _db_folder_get_tail(db, folder) + id_size, sizeof(count));
    return count;
}

void _db_folder_add_child_count(struct db *db, db_folder *folder, size_t id_size, int32_t delta)
{
    uint8_t *p = _db_folder_get_tail(db, folder) + id_size;
    int32_t count;
    memcpy(&count, p, sizeof(count));
    count += delta;
    memcpy(p, &count, sizeof(count));
}

}  // namespace

int32_t _db_ntfs_folder_get_child_count(const struct db *db, const db_folder *folder)
{
    return _db_folder_get_child_count(db, folder, 8);
}

int32_t _db_refs_folder_get_child_count(const struct db *db, const db_folder *folder)
{
    return _db_folder_get_child_count(db, folder, 16);
}

void _db_ntfs_folder_inc_child_count(struct db *db, db_folder *folder)
{
    _db_folder_add_child_count(db, folder, 8, 1);
}

void _db_ntfs_folder_dec_child_count(struct db *db, db_folder *folder)
{
    _db_folder_add_child_count(db, folder, 8, -1);
}

void _db_refs_folder_inc_child_count(struct db *db, db_folder *folder)
{
    _db_folder_add_child_count(db, folder, 16, 1);
}

void _db_refs_folder_dec_child_count(struct db *db, db_folder *folder)
{
    _db_folder_add_child_count(db, folder, 16, -1);
}

int _db_file_is_in_file_list(const db_file *file)
{
    return _db_item_get_index(file)->type == DB_INDEX_FILE_LIST;
}

int _db_folder_is_in_file_list(const db_folder *folder)
{
    return _db_item_get_index(folder)->type == DB_INDEX_FILE_LIST;
}

int _db_item_is_in_file_list(const struct db *, int is_folder, const void *item)
{
    if (is_folder) return _db_folder_is_in_file_list(static_cast<const db_folder *>(item));
    return _db_file_is_in_file_list(static_cast<const db_file *>(item));
}

int _db_folder_is_ancestor(const db_folder *folder, const void *item)
{
    while (item) {
        if (item == folder) return 1;
        item = _db_item_get_parent(item);
    }
    return 0;
}
