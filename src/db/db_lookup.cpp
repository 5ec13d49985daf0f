// Record lookups by file id and by full path, and the full-path builders.
#include <cstring>

#include "base/block_array.h"
#include "base/compare.h"
#include "base/fold.h"
#include "base/parse.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"

db_folder *_db_ntfs_folder_find(struct db *db, db_index *index, uint64_t frn)
{
    db_frn_key key{index, frn};
    return static_cast<db_folder *>(
        block_array_find(&db->ntfs_folder_array, _db_ntfs_folder_compare_frn_key, &key));
}

db_folder *_db_refs_folder_find(struct db *db, db_index *index, const uint8_t *file_id)
{
    db_file_id_key key{index, 0, 0};
    memcpy(&key.low, file_id, 8);
    memcpy(&key.high, file_id + 8, 8);
    return static_cast<db_folder *>(
        block_array_find(&db->refs_folder_array, _db_refs_folder_compare_file_id_key, &key));
}

// ---------------------------------------------------------------------------------------------
// Full paths, written backwards from the record's name to the root's

namespace {

int32_t _db_full_path_length(const void *item)
{
    size_t length = _db_item_get_name_length(item);
    for (const void *p = _db_item_get_parent(item); p; p = _db_item_get_parent(p)) {
        length += _db_item_get_name_length(p) + 1;
    }
    return static_cast<int32_t>(length);
}

void _db_full_path_fill(char *end, const void *item)
{
    for (;;) {
        uint32_t length = _db_item_get_name_length(item);
        end -= length;
        memcpy(end, _db_item_get_name(item), length);
        item = _db_item_get_parent(item);
        if (!item) return;
        *--end = '\\';
    }
}

}  // namespace

void _db_get_full_path(utf8_buf *out, const void *item)
{
    int32_t length = _db_full_path_length(item);
    char *buf = utf8_buf_grow_no_copy(out, length + 1);
    _db_full_path_fill(buf + length, item);
    buf[length] = 0;
    out->len = length;
}

void _db_get_full_path_raw(utf8_buf *out, const void *item)
{
    int32_t length = _db_full_path_length(item);
    char *buf = utf8_buf_grow_no_copy(out, length);
    _db_full_path_fill(buf + length, item);
    out->len = length;
}

void _db_get_full_path_folded(utf8_buf *out, const db_folder *parent, const char *name, int32_t name_length)
{
    // Lower-casing may change a name's byte length: the lengths are those of the folded names.
    size_t length = static_cast<size_t>(utf8_lower_length_counted_backwards(name, name_length));
    for (const void *p = parent; p; p = _db_item_get_parent(p)) {
        length += static_cast<size_t>(utf8_lower_length_counted_backwards(
                      _db_item_get_name(p), static_cast<int32_t>(_db_item_get_name_length(p)))) +
                  1;
    }
    char *buf = utf8_buf_grow_no_copy(out, static_cast<int32_t>(length));
    char *end = utf8_copy_lower_counted_backwards(buf + length, name, name_length);
    for (const void *p = parent; p; p = _db_item_get_parent(p)) {
        *--end = '\\';
        end = utf8_copy_lower_counted_backwards(end, _db_item_get_name(p),
                                                static_cast<int32_t>(_db_item_get_name_length(p)));
    }
    out->len = static_cast<int32_t>(length);
}

void _db_get_parent_path(utf8_buf *out, const void *item)
{
    const db_folder *parent = _db_item_get_parent(item);
    if (parent) {
        _db_get_full_path(out, parent);
    } else {
        utf8_buf_empty(out);
    }
}

// ---------------------------------------------------------------------------------------------
// Finding a record by its full path

namespace {

// A name folded for case and diacritics, searched for in a name array.
struct db_folded_name {
    const char *text;
    int32_t length;
};

inline int _db_compare_folded_name(const void *item, const db_folded_name *key)
{
    return utf8_compare_nocase_nodiacritics_to_folded(_db_item_get_name(item),
                                                      static_cast<int32_t>(_db_item_get_name_length(item)),
                                                      key->text, key->length);
}

// Never equal: the insert position is then the last record whose folded name sorts before the
// key.
int _db_compare_folded_name_below(const void *item, const void *key)
{
    return _db_compare_folded_name(item, static_cast<const db_folded_name *>(key)) < 0 ? -1 : 1;
}

// Walks the records whose folded name equals the key, in name order, and returns the first whose
// full path equals the lower-cased target ignoring case (diacritics count).
void *_db_find_path_pass(block_array *array, const db_folded_name *key, const utf8_buf *target,
                         utf8_buf *full_path)
{
    int32_t block = 0;
    int32_t slot = 0;
    block_array_find_insert_pos(array, &block, &slot, _db_compare_folded_name_below, key);
    // The walk starts after the last record below the key; slot -1 is before the first.
    void *item;
    while ((item = block_array_next(array, &block, &slot)) != nullptr) {
        int r = _db_compare_folded_name(item, key);
        if (r > 0) break;
        if (r < 0) continue;
        _db_get_full_path(full_path, item);
        if (utf8_compare_nocase_to_folded(full_path->buf, full_path->len, target->buf, target->len) == 0) {
            return item;
        }
    }
    return nullptr;
}

void *_db_find_by_path(block_array *array, const char *path)
{
    if (!array->count) return nullptr;
    utf8_buf key_text, target, full_path;
    utf8_buf_init(&key_text);
    utf8_buf_init(&target);
    utf8_buf_init(&full_path);
    utf8_buf_copy_lower(&target, path);
    // First the whole path, as the name of a root.
    utf8_buf_copy_lower_nodiacritics(&key_text, path);
    db_folded_name key{key_text.buf, key_text.len};
    void *found = _db_find_path_pass(array, &key, &target, &full_path);
    if (!found) {
        // Then the last component, the name of any other record.
        const char *name = nullptr;
        int32_t name_length = 0;
        path_split(path, nullptr, nullptr, &name, &name_length);
        utf8_buf_copy_lower_nodiacritics_counted(&key_text, name, name_length);
        key = db_folded_name{key_text.buf, key_text.len};
        found = _db_find_path_pass(array, &key, &target, &full_path);
    }
    utf8_buf_kill(&key_text);
    utf8_buf_kill(&target);
    utf8_buf_kill(&full_path);
    return found;
}

}  // namespace

db_file *_db_file_find_by_path(struct db *db, const char *path)
{
    return static_cast<db_file *>(_db_find_by_path(&db->file_name_array, path));
}

db_folder *_db_folder_find_by_path(struct db *db, const char *path)
{
    return static_cast<db_folder *>(_db_find_by_path(&db->folder_name_array, path));
}
