// Duplicate tests. Equal values lie next to each other in the array sorted by the property, so a
// record is a duplicate exactly when a neighbour of its place there has its value: a lookup and
// two compares, never a scan.
#include "query/db_query_dupe.h"

#include <cstring>

#include "base/compare.h"
#include "base/parse.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "query/db_query_op.h"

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

// Where a kind's test looks: the array ordered by the value, how the value is compared and where
// the record holds it.
struct db_dupe_array {
    const block_array *array;
    block_array_compare compare;
    db_dupe_value value;
    int32_t offset;
};

// Per kind: the folder and file arrays, their orders, how values compare and the layout's offset
// of the value (null: offset 0).
struct db_dupe_source {
    block_array db::*folders;
    block_array db::*files;
    block_array_compare folder_compare;
    block_array_compare file_compare;
    db_dupe_value value;
    int32_t db_layout::*folder_offset;
    int32_t db_layout::*file_offset;
};

constexpr db_dupe_source DB_DUPE_SOURCES[DB_DUPE_KIND_COUNT] = {
    {&db::folder_name_array, &db::file_name_array, _db_folder_compare_name, _db_file_compare_name,
     DB_DUPE_NAME, nullptr, nullptr},
    {&db::folder_name_array, &db::file_name_array, _db_folder_compare_name, _db_file_compare_name,
     DB_DUPE_NAME, nullptr, nullptr},
    {&db::folder_size_array, &db::file_size_array, _db_folder_compare_size, _db_file_compare_size,
     DB_DUPE_U64, nullptr, nullptr},
    {&db::folder_date_created_array, &db::file_date_created_array, _db_folder_compare_date_created,
     _db_file_compare_date_created, DB_DUPE_U64, &db_layout::folder_date_created_offset,
     &db_layout::file_date_created_offset},
    {&db::folder_date_modified_array, &db::file_date_modified_array, _db_folder_compare_date_modified,
     _db_file_compare_date_modified, DB_DUPE_U64, &db_layout::folder_date_modified_offset,
     &db_layout::file_date_modified_offset},
    {&db::folder_date_accessed_array, &db::file_date_accessed_array, _db_folder_compare_date_accessed,
     _db_file_compare_date_accessed, DB_DUPE_U64, &db_layout::folder_date_accessed_offset,
     &db_layout::file_date_accessed_offset},
    {&db::folder_attributes_array, &db::file_attributes_array, _db_folder_compare_attributes,
     _db_file_compare_attributes, DB_DUPE_ATTRIBUTES, &db_layout::folder_attributes_offset,
     &db_layout::file_attributes_offset},
};

db_dupe_array _dupe_array(const struct db *db, int is_folder, int32_t kind)
{
    const db_dupe_source &d = DB_DUPE_SOURCES[kind];
    int32_t db_layout::*offset = is_folder ? d.folder_offset : d.file_offset;
    return {&(db->*(is_folder ? d.folders : d.files)), is_folder ? d.folder_compare : d.file_compare, d.value,
            offset ? db->layout.*offset : 0};
}

// The item before a place, or null at the array's start.
void *_step_back(const block_array *array, int32_t *block, int32_t *slot)
{
    if (*slot > 0) return array->blocks[*block]->items()[--*slot];
    if (*block <= 0) return nullptr;
    --*block;
    *slot = array->blocks[*block]->count - 1;
    return array->blocks[*block]->items()[*slot];
}

// Up to `most` records other than the record with its value, written to others: equal values lie
// next to each other, so the walk goes out from the record's place (or, when it is not in the
// array and may be absent, the place it would take) until a value differs. Walks by place, never
// by index, so that a change does not renumber the array's blocks for it.
int32_t _equal_neighbours(const db_dupe_array &d, const void *record, void **others, int32_t most,
                          bool may_be_absent)
{
    const block_array *array = d.array;
    if (!array->count) return 0;
    int32_t left_block = 0, left_slot = -1;
    int32_t right_block, right_slot;
    if (block_array_find_pos(array, d.compare, record, &left_block, &left_slot)) {
        right_block = left_block;
        right_slot = left_slot;
    } else {
        if (!may_be_absent) return 0;
        // The place after which the record belongs: that item is the first on the left.
        block_array_find_insert_pos(array, &left_block, &left_slot, d.compare, record);
        right_block = left_block;
        right_slot = left_slot;
        left_slot++;
    }
    int32_t found = 0;
    for (void *item; found < most && (item = _step_back(array, &left_block, &left_slot)) != nullptr;) {
        if (!_equal(d.value, d.offset, record, item)) break;
        others[found++] = item;
    }
    for (void *item;
         found < most && (item = block_array_next(array, &right_block, &right_slot)) != nullptr;) {
        if (!_equal(d.value, d.offset, record, item)) break;
        others[found++] = item;
    }
    return found;
}

// The record's neighbours in the array that its comparator orders; 0 for a record not in it.
int _neighbour_test(const db_dupe_array &d, const void *record)
{
    void *other;
    return _equal_neighbours(d, record, &other, 1, false);
}

// The bytes before the last '.'; the whole name without one.
int32_t _name_part_length(const char *name, int32_t length)
{
    for (int32_t i = length - 1; i >= 0; i--) {
        if (name[i] == '.') return i;
    }
    return length;
}

struct db_name_part {
    const char *text;
    int32_t length;
};

// Orders a name against a name part; never equal, so that the insert position is the last name
// below the part.
int _compare_below_part(const void *item, const void *key)
{
    const db_name_part *part = static_cast<const db_name_part *>(key);
    int order = utf8_compare_nocase_nodiacritics_counted(_db_item_get_name(item),
                                                         static_cast<int32_t>(_db_item_get_name_length(item)),
                                                         part->text, part->length);
    return order < 0 ? -1 : 1;
}

// Up to `most` files other than the file whose name part equals its own, from the file name
// array; none for an empty name part.
int32_t _name_part_twins(const block_array *array, const void *file, void **others, int32_t most)
{
    const char *name = _db_item_get_name(file);
    const db_name_part part{name,
                            _name_part_length(name, static_cast<int32_t>(_db_item_get_name_length(file)))};
    if (part.length == 0 || !array->count) return 0;
    int32_t block = 0, slot = -1, found = 0;
    block_array_find_insert_pos(array, &block, &slot, _compare_below_part, &part);
    // Names that begin with the part sort together from here: the part itself, the part with an
    // extension, and longer names that only begin with it.
    for (void *other; found < most && (other = block_array_next(array, &block, &slot)) != nullptr;) {
        if (other == file) continue;
        const char *other_name = _db_item_get_name(other);
        const int32_t other_length = static_cast<int32_t>(_db_item_get_name_length(other));
        const int32_t other_part = _name_part_length(other_name, other_length);
        const int32_t order =
            utf8_compare_nocase_nodiacritics_counted(other_name, other_part, part.text, part.length);
        if (order == 0) {
            others[found++] = other;
        } else if (order > 0 &&
                   !utf8_is_prefix_nocase_nodiacritics(other_name, other_length, part.text, part.length)) {
            break;
        }
    }
    return found;
}

}  // namespace

namespace {

int _is_dupe(db_query *query, int is_folder, int32_t kind, const void *record)
{
    return _neighbour_test(_dupe_array(query->db, is_folder, kind), record);
}

}  // namespace

int _db_folder_is_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_NAME, folder);
}

int _db_file_is_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_NAME, file);
}

// A folder's name part is its whole name.
int _db_folder_is_namepart_dupe(db_query *query, const void *folder)
{
    return _db_folder_is_dupe(query, folder);
}

int _db_file_is_namepart_dupe(db_query *query, const void *file)
{
    void *other;
    return _name_part_twins(&query->db->file_name_array, file, &other, 1);
}

int _db_folder_is_size_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_SIZE, folder);
}

int _db_file_is_size_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_SIZE, file);
}

int _db_folder_is_dc_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_DATE_CREATED, folder);
}

int _db_file_is_dc_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_DATE_CREATED, file);
}

int _db_folder_is_dm_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_DATE_MODIFIED, folder);
}

int _db_file_is_dm_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_DATE_MODIFIED, file);
}

int _db_folder_is_da_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_DATE_ACCESSED, folder);
}

int _db_file_is_da_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_DATE_ACCESSED, file);
}

int _db_folder_is_attributes_dupe(db_query *query, const void *folder)
{
    return _is_dupe(query, 1, DB_DUPE_KIND_ATTRIBUTES, folder);
}

int _db_file_is_attributes_dupe(db_query *query, const void *file)
{
    return _is_dupe(query, 0, DB_DUPE_KIND_ATTRIBUTES, file);
}

void _db_query_set_dupe_kinds(db_query *query, uint32_t kinds)
{
    query->dupe_kinds = kinds;
    uint32_t held = 0;
    for (const db_query *q = query->db->query_first; q; q = q->next) held |= q->dupe_kinds;
    query->db->query_dupe_kinds = held;
}

uint32_t _db_query_dupe_kinds(const db_query *query)
{
    constexpr int32_t first = 174, last = 187;
    uint32_t kinds = 0;
    for (int is_folder : {1, 0}) {
        for (const db_query_op *op = is_folder ? query->folder_ops : query->file_ops; op;
             op = op->list_next) {
            if (op->opcode < first || op->opcode > last) continue;
            int32_t kind = (op->opcode - first) / 2;
            if (is_folder && kind == DB_DUPE_KIND_NAME_PART) kind = DB_DUPE_KIND_NAME;
            kinds |= _db_dupe_bit(is_folder, kind);
        }
    }
    return kinds;
}

int32_t _db_dupe_others(const struct db *db, int is_folder, int32_t kind, const void *record, void *others[2])
{
    if (!is_folder && kind == DB_DUPE_KIND_NAME_PART)
        return _name_part_twins(&db->file_name_array, record, others, 2);
    return _equal_neighbours(_dupe_array(db, is_folder, kind), record, others, 2, true);
}
