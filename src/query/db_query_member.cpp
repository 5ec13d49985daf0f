// Membership tests.
#include "query/db_query_member.h"

#include <cstring>

#include "base/parse.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_op.h"

namespace {

// Binary search of a set sorted by address, compared unsigned.
int _in_set(const void *const *set, int32_t count, const void *record)
{
    // Pointers to unrelated objects have no guaranteed order under <, so both sides are turned
    // into uintptr_t. The set must be sorted ascending by this same unsigned value.
    const uintptr_t key = reinterpret_cast<uintptr_t>(record);
    int32_t low = 0, high = count;
    // The candidates are the half-open range [low, high). With five folders the first probe is
    // index 2, and a miss goes on with [3, 5) or [0, 2). A count of 0 skips the loop.
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        uintptr_t value = reinterpret_cast<uintptr_t>(set[middle]);
        if (value == key) return 1;
        if (value < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return 0;
}

// Searches like _in_set, but hands back the entry so that _db_folder_under_roots can read its
// kind. The entries must be sorted by record address.
const db_query_path_entry *_find_root(const db_query_path_entry *entries, int32_t count, const void *record)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(record);
    int32_t low = 0, high = count;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        uintptr_t value = reinterpret_cast<uintptr_t>(entries[middle].record);
        if (value == key) return &entries[middle];
        if (value < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

// The walk begins with the item itself and ignores kind, so a caller that must leave the item out
// passes its parent instead. A null item gives 0.
int _chain_under_roots(const void *item, const db_query_path_entry *entries, int32_t count)
{
    for (; item; item = _db_item_get_parent(item)) {
        if (_find_root(entries, count, item)) return 1;
    }
    return 0;
}

int _chain_in_set(const void *item, const void *const *folders, int32_t count)
{
    for (; item; item = _db_item_get_parent(item)) {
        if (_in_set(folders, count, item)) return 1;
    }
    return 0;
}

// The operands lie directly behind the op header. The cast holds only for an op that was built
// with filelist operands.
const db_query_filelist_operands *_list_of(const db_query_op *op)
{
    return reinterpret_cast<const db_query_filelist_operands *>(op + 1);
}

// The entry equal to the text under the op's comparator, or null.
const db_query_list_item *_list_find(const db_query_op *op, const char *text, int32_t length)
{
    const db_query_filelist_operands *list = _list_of(op);
    // A null array counts as empty, so a list that has not been built matches nothing and its
    // count is not used.
    int32_t low = 0, high = list->sorted ? list->count : 0;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        const db_query_list_item *entry = list->sorted[middle];
        // The record's text is the left argument, so a negative result means it sorts before the
        // entry. The array must be sorted in an order that agrees with this comparator, or the
        // search turns into the wrong half.
        int r = list->compare(text, length, entry->text, entry->length);
        if (r == 0) return entry;
        if (r < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return nullptr;
}

void _filelist_filename_of_root(const void *top, utf8_buf *out)
{
    const db_index *index = _db_root_get_index(top);
    // The type decides whether the downcast below is valid, so it has to be tested first. Items of
    // other indexes get an empty text.
    if (index->type != DB_INDEX_FILE_LIST) {
        utf8_buf_empty(out);
        return;
    }
    const char *path = static_cast<const db_index_file_list *>(index)->file_name;
    utf8_buf_copy_utf8(out, path ? path_get_name(path) : "");
}

}  // namespace

int _db_folder_under_roots(const void *folder, const db_query_path_entry *entries, int32_t count)
{
    if (!folder) return 0;
    const db_query_path_entry *self = _find_root(entries, count, folder);
    // A listed root with kind 0 is not a match by itself, but the walk still goes on from its
    // parent. If both A and A\B are listed with kind 0, A\B matches through A, while A matches
    // only if something above it is listed.
    if (self && self->kind) return 1;
    return _chain_under_roots(_db_item_get_parent(folder), entries, count);
}

int _db_file_under_roots(const void *file, const db_query_path_entry *entries, int32_t count)
{
    return _chain_under_roots(file, entries, count);
}

int _db_item_in_or_under_folders(const void *record, const void *const *folders, int32_t count)
{
    return _chain_in_set(record, folders, count);
}

int _db_item_under_folders(const void *record, const void *const *folders, int32_t count)
{
    // The parent is read before the walk starts, so the walk's own null test would come too late
    // here.
    if (!record) return 0;
    return _chain_in_set(_db_item_get_parent(record), folders, count);
}

int _db_item_in_or_under_folder(const void *record, const void *folder)
{
    // Compares by address. The loop ends on a null record before comparing it, so a null folder
    // matches nothing.
    for (; record; record = _db_item_get_parent(record)) {
        if (record == folder) return 1;
    }
    return 0;
}

int _db_item_under_folder(const void *record, const void *folder)
{
    if (!record) return 0;
    return _db_item_in_or_under_folder(_db_item_get_parent(record), folder);
}

int _db_item_parent_in_folders(const void *record, const db_query_op *op)
{
    // Only the direct parent is looked up, without climbing further. A record at the top of its
    // tree has no parent and fails.
    const void *parent = _db_item_get_parent(record);
    if (!parent) return 0;
    int32_t count = _db_query_operand<int32_t>(op, 0);
    // The folder array begins 24 bytes behind the op header, while the count is the first operand.
    // Whatever builds the op has to keep this layout and sort the array by address for _in_set.
    const void *const *folders =
        reinterpret_cast<const void *const *>(reinterpret_cast<const char *>(op + 1) + 24);
    return _in_set(folders, count, parent);
}

int _db_query_name_in_filelist(const db_query_op *op, const void *record)
{
    return _list_find(op, _db_item_get_name(record),
                      static_cast<int32_t>(_db_item_get_name_length(record))) != nullptr;
}

int _db_query_path_in_filelist(const db_query_op *op, utf8_buf *scratch, const void *record)
{
    // The path is built backwards in place: the names from the record up, a backslash between two.
    int64_t length = -1;
    // Each name adds its bytes and one separator, and the start at -1 takes back the one too many.
    // For C:, dir and a.txt this is -1 + 3 + 4 + 6 = 12, the length of C:\dir\a.txt.
    for (const void *item = record; item; item = _db_item_get_parent(item)) {
        length += static_cast<int64_t>(_db_item_get_name_length(item)) + 1;
    }
    // One byte more than the length leaves room for the terminator. The old contents may be lost
    // because the whole text is written anew.
    char *buf = utf8_buf_grow_no_copy(scratch, static_cast<int32_t>(length) + 1);
    int64_t end = length;
    buf[end] = '\0';
    // In the same example a.txt goes to offset 7 with a backslash at 6, dir to 3 with a backslash
    // at 2, and C: to 0. This pass must visit the same chain as the measuring pass, or end would
    // not finish at 0.
    for (const void *item = record; item; item = _db_item_get_parent(item)) {
        const uint32_t n = _db_item_get_name_length(item);
        end -= n;
        memcpy(buf + end, _db_item_get_name(item), n);
        // At end 0 the topmost name has been written and no separator belongs in front of it.
        if (end > 0) buf[--end] = '\\';
    }
    // The bytes were written through buf, so the buffer's length has to be set by hand.
    scratch->len = static_cast<int32_t>(length);
    const db_query_list_item *by_path = _list_find(op, buf, scratch->len);
    // The path of a top record is just its name, say C:, and may hit an entry without a backslash.
    // That hit is passed over here and accepted by the name lookup below.
    if (by_path && by_path->has_backslash) return 1;
    const db_query_list_item *by_name =
        _list_find(op, _db_item_get_name(record), static_cast<int32_t>(_db_item_get_name_length(record)));
    return by_name && !by_name->has_backslash;
}

void _db_file_get_filelist_filename(const void *item, utf8_buf *out)
{
    const void *parent = _db_item_get_parent(item);
    // An item without a parent stands in for itself, so the root lookup does not receive the
    // missing parent.
    _filelist_filename_of_root(_db_item_get_root(parent ? parent : item), out);
}

void _db_folder_get_filelist_filename(const void *folder, utf8_buf *out)
{
    _filelist_filename_of_root(_db_item_get_root(folder), out);
}

int _db_folder_frn_matches(const void *folder, const db_query_op *op)
{
    const db_query_frn_operands *frn = reinterpret_cast<const db_query_frn_operands *>(op + 1);
    const db_index *index = _db_item_get_index(folder);
    const db_folder *f = static_cast<const db_folder *>(folder);
    if (index->type == DB_INDEX_NTFS) {
        // NTFS numbers are compared as one 64-bit value, so an operand with a nonzero high half
        // cannot match there.
        return frn->id_high == 0 && _db_folder_get_frn(index->db, f) == frn->id_low;
    }
    if (index->type == DB_INDEX_REFS) {
        // The ReFS id is 16 bytes, copied out with its low half first. Both halves must agree.
        uint64_t id[2];
        memcpy(id, _db_folder_get_file_id(index->db, f), sizeof(id));
        return id[0] == frn->id_low && id[1] == frn->id_high;
    }
    return 0;
}

int _db_file_frn_matches(const void *file, const db_query_op *op)
{
    const db_query_frn_operands *frn = reinterpret_cast<const db_query_frn_operands *>(op + 1);
    const db_folder *parent = _db_item_get_parent(file);
    // The entries identify a file by its parent's number, so a file without a parent cannot match.
    // The index is taken from that parent too.
    if (!parent) return 0;
    const db_index *index = _db_item_get_index(parent);
    if (index->type != DB_INDEX_NTFS && index->type != DB_INDEX_REFS) return 0;
    const uint32_t name_length = _db_item_get_name_length(file);
    // Entries may share a name and differ in parent, so a failed id test moves on to the next
    // entry instead of ending the search.
    for (const db_query_frn_entry *entry = static_cast<const db_query_frn_entry *>(frn->chain); entry;
         entry = entry->next) {
        // Equal lengths are required before the bytes are compared, because the entry's name has
        // no terminator and the comparison uses one length for both. The id is looked up only once
        // the name agrees.
        if (static_cast<uint32_t>(entry->name_length) != name_length) continue;
        if (!os_mem_equal(_db_item_get_name(file), _db_query_frn_entry_name(entry), name_length)) continue;
        if (index->type == DB_INDEX_NTFS) {
            if (entry->parent_high == 0 && _db_folder_get_frn(index->db, parent) == entry->parent_low)
                return 1;
        } else {
            uint64_t id[2];
            memcpy(id, _db_folder_get_file_id(index->db, parent), sizeof(id));
            if (id[0] == entry->parent_low && id[1] == entry->parent_high) return 1;
        }
    }
    return 0;
}
