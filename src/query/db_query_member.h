#pragma once
// Membership tests: folder sets that a compiler resolved from a path, the sorted lists of
// filelist: terms, the file list an item came from and the file reference numbers of frn: ops.
#include <cstdint>

#include "base/utf8_buf.h"

struct db_query_op;
struct db_query_path_entry;

// Folder sets, sorted by record address. Each walks up the parent links with a binary search per
// record; a null record is in nothing.
// The folder is a listed root whose self-match flag (kind 1) is set, or below any listed root.
int _db_folder_under_roots(const void *folder, const db_query_path_entry *entries, int32_t count);
// The file or one of its ancestors is a listed root, whatever the flag.
int _db_file_under_roots(const void *file, const db_query_path_entry *entries, int32_t count);
int _db_item_in_or_under_folders(const void *record, const void *const *folders, int32_t count);
// Strictly below: the record itself does not count.
int _db_item_under_folders(const void *record, const void *const *folders, int32_t count);
int _db_item_in_or_under_folder(const void *record, const void *folder);
int _db_item_under_folder(const void *record, const void *folder);
// The record's parent is one of the folders of an infolder: op with several folders (284/285).
int _db_item_parent_in_folders(const void *record, const db_query_op *op);

// filelist: tests against the op's sorted list, which a search driver built.
int _db_query_name_in_filelist(const db_query_op *op, const void *record);
// The full path (built into scratch) is an entry holding a backslash, or the name is an entry
// without one.
int _db_query_path_in_filelist(const db_query_op *op, utf8_buf *scratch, const void *record);

// The file-list file name of the item's index (the text after the list path's last separator),
// or an empty text, NUL-terminated in out. A file starts from its parent, a folder from itself:
// both end at the same root.
void _db_file_get_filelist_filename(const void *item, utf8_buf *out);
void _db_folder_get_filelist_filename(const void *folder, utf8_buf *out);

// frn: a folder by its own stored number or id; a file by its name and its parent's number,
// against each entry the compiler resolved on the volumes (the entry's index is not compared).
int _db_folder_frn_matches(const void *folder, const db_query_op *op);
int _db_file_frn_matches(const void *file, const db_query_op *op);

// One entry of a file frn: op's chain: {next, index id, parent id low, parent id high, name
// length, name}.
struct db_query_frn_entry {
    db_query_frn_entry *next;
    int64_t index_id;
    uint64_t parent_low;
    uint64_t parent_high;
    int32_t name_length;
    // the name follows, not terminated
};
inline const char *_db_query_frn_entry_name(const db_query_frn_entry *entry)
{
    return reinterpret_cast<const char *>(entry + 1);
}
