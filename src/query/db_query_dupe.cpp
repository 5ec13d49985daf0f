// Duplicate tests. Equal values lie next to each other in the array sorted by the property, so a
// record is a duplicate exactly when a neighbour of its place there has its value: a lookup and
// two compares, never a scan.
#include "query/db_query_dupe.h"

#include <cstring>

#include "base/compare.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "query/db_query.h"

namespace {

enum db_dupe_value {
    DB_DUPE_NAME,
    DB_DUPE_U64,
    DB_DUPE_ATTRIBUTES,
};

int _names_equal(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    return utf8_compare_nocase_nodiacritics_counted(a, a_length, b, b_length) == 0;
}

int _equal(db_dupe_value kind, int32_t offset, const void *a, const void *b)
{
    switch (kind) {
    case DB_DUPE_NAME:
        return _names_equal(_db_item_get_name(a), static_cast<int32_t>(_db_item_get_name_length(a)),
                            _db_item_get_name(b), static_cast<int32_t>(_db_item_get_name_length(b)));
    case DB_DUPE_U64: return _db_item_get_u64(a, offset) == _db_item_get_u64(b, offset);
    default: {
        // Only the bits with a letter count.
        char la[16], lb[16];
        file_attributes_to_letters(la, _db_item_get_u32(a, offset));
        file_attributes_to_letters(lb, _db_item_get_u32(b, offset));
        return strcmp(la, lb) == 0;
    }
    }
}

// The record's neighbours in the array that its comparator orders.
int _neighbour_test(const block_array *array, block_array_compare compare, db_dupe_value kind, int32_t offset,
                    const void *record)
{
    int32_t block = 0, slot = 0;
    if (!block_array_find_pos(array, compare, record, &block, &slot)) return 0;
    const int32_t index = block_array_get_index(array, block, slot);
    for (int32_t other : {index - 1, index + 1}) {
        const void *neighbour = block_array_get(array, other, nullptr, nullptr);
        if (neighbour && _equal(kind, offset, record, neighbour)) return 1;
    }
    return 0;
}

// The bytes before the last '.'; the whole name without one.
int32_t _name_part_length(const char *name, int32_t length)
{
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') return i;
    }
    return length;
}

// The first index whose name does not sort before the text.
int32_t _lower_bound(const block_array *array, const char *text, int32_t length)
{
    int32_t low = 0, high = array->count;
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const void *item = block_array_get(array, middle, nullptr, nullptr);
        if (utf8_compare_nocase_nodiacritics_counted(_db_item_get_name(item),
                                                     static_cast<int32_t>(_db_item_get_name_length(item)),
                                                     text, length) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

}  // namespace

int _db_folder_is_dupe(db_query *query, const void *folder)
{
    return _neighbour_test(&query->db->folder_name_array, _db_folder_compare_name, DB_DUPE_NAME, 0, folder);
}

int _db_file_is_dupe(db_query *query, const void *file)
{
    return _neighbour_test(&query->db->file_name_array, _db_file_compare_name, DB_DUPE_NAME, 0, file);
}

// A folder's name part is its whole name.
int _db_folder_is_namepart_dupe(db_query *query, const void *folder)
{
    return _db_folder_is_dupe(query, folder);
}

int _db_file_is_namepart_dupe(db_query *query, const void *file)
{
    const char *name = _db_item_get_name(file);
    const int32_t part = _name_part_length(name, static_cast<int32_t>(_db_item_get_name_length(file)));
    if (part == 0) return 0;
    const block_array *array = &query->db->file_name_array;
    int32_t block = 0, slot = -1;
    block_array_get(array, _lower_bound(array, name, part), &block, &slot);
    // Names that begin with the part sort together from here: the part itself, the part with an
    // extension, and longer names that only begin with it.
    slot--;
    for (const void *other; (other = block_array_next(array, &block, &slot)) != nullptr;) {
        if (other == file) continue;
        const char *other_name = _db_item_get_name(other);
        const int32_t other_length = static_cast<int32_t>(_db_item_get_name_length(other));
        const int32_t other_part = _name_part_length(other_name, other_length);
        const int32_t order = utf8_compare_nocase_nodiacritics_counted(other_name, other_part, name, part);
        if (order == 0) return 1;
        if (order > 0 && !utf8_is_prefix_nocase_nodiacritics(other_name, other_length, name, part)) return 0;
    }
    return 0;
}

int _db_folder_is_size_dupe(db_query *query, const void *folder)
{
    return _neighbour_test(&query->db->folder_size_array, _db_folder_compare_size, DB_DUPE_U64, 0, folder);
}

int _db_file_is_size_dupe(db_query *query, const void *file)
{
    return _neighbour_test(&query->db->file_size_array, _db_file_compare_size, DB_DUPE_U64, 0, file);
}

int _db_folder_is_dc_dupe(db_query *query, const void *folder)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->folder_date_created_array, _db_folder_compare_date_created, DB_DUPE_U64,
                           db->layout.folder_date_created_offset, folder);
}

int _db_file_is_dc_dupe(db_query *query, const void *file)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->file_date_created_array, _db_file_compare_date_created, DB_DUPE_U64,
                           db->layout.file_date_created_offset, file);
}

int _db_folder_is_dm_dupe(db_query *query, const void *folder)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->folder_date_modified_array, _db_folder_compare_date_modified, DB_DUPE_U64,
                           db->layout.folder_date_modified_offset, folder);
}

int _db_file_is_dm_dupe(db_query *query, const void *file)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->file_date_modified_array, _db_file_compare_date_modified, DB_DUPE_U64,
                           db->layout.file_date_modified_offset, file);
}

int _db_folder_is_da_dupe(db_query *query, const void *folder)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->folder_date_accessed_array, _db_folder_compare_date_accessed, DB_DUPE_U64,
                           db->layout.folder_date_accessed_offset, folder);
}

int _db_file_is_da_dupe(db_query *query, const void *file)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->file_date_accessed_array, _db_file_compare_date_accessed, DB_DUPE_U64,
                           db->layout.file_date_accessed_offset, file);
}

int _db_folder_is_attributes_dupe(db_query *query, const void *folder)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->folder_attributes_array, _db_folder_compare_attributes, DB_DUPE_ATTRIBUTES,
                           db->layout.folder_attributes_offset, folder);
}

int _db_file_is_attributes_dupe(db_query *query, const void *file)
{
    const struct db *db = query->db;
    return _neighbour_test(&db->file_attributes_array, _db_file_compare_attributes, DB_DUPE_ATTRIBUTES,
                           db->layout.file_attributes_offset, file);
}
