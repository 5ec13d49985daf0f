// The change entry points of the NTFS and ReFS indexes: journal records name items by file
// reference number or file id, and their folders are found through the id arrays. Both twins
// are one template over a small traits type.
#include "base/debug.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "index/exclude_filter.h"
#include "query/db_query.h"
#include "query/db_query_events.h"

namespace {

// Applies file and folder adds, removals and renames to the database's arrays. The exported
// functions at the end forward to one template, whose traits argument supplies the id type, the id
// array, its compares and the log messages. A method first turns ids into folder records, then
// changes the arrays, then corrects child counts and refreshes the parent. A folder sits in the id
// array and in the folder name array, and both must change together: a step that fails in either
// is reported as corruption. A folder record is freed last, after its children, the queries and
// the other lists have let go of it.
struct db_ntfs_traits {
    using id_type = uint64_t;
    using key_type = db_frn_key;
    // A pointer to member, so the template reaches the right array with db->*T::array without
    // knowing which file system it serves.
    static constexpr block_array db::*array = &db::ntfs_folder_array;
    // Compares a record with a lookup key: the reference number first, then the index id. It has
    // to agree with the record compare below, since the array is ordered by one and searched with
    // the other.
    static constexpr block_array_compare compare_key = _db_ntfs_folder_compare_frn_key;
    // Compares two records in the same order as the key compare, with the record address as a last
    // tie-break, so two different records never compare equal.
    static constexpr block_array_compare compare = _db_ntfs_folder_compare_frn;
    // In these messages %t takes two arguments, a text pointer and an int32_t length, so names
    // need no terminating NUL. The argument order must match the debug_color_printf call that uses
    // the line.
    static constexpr const char *file_add_line = "unable to add ntfs file: %t: parent %016I64x not found\n";
    static constexpr const char *name_exists_line =
        "folder name %t already exist, yet FRN 0x%016I64x doesn't\n";
    static constexpr const char *remove_line = "unable to remove ntfs folder: %016I64x: file not found\n";
    static constexpr const char *with_children_line = "remove ntfs folder %t with children\n";
    static constexpr const char *new_parent_line =
        "unable to rename ntfs folder: %016I64x: new parent not found\n";
    static constexpr const char *not_found_line = "unable to rename ntfs folder: %016I64x: not found\n";
    static constexpr const char *into_child_line =
        "unable to rename ntfs folder: %016I64x: move into child\n";

    // The index belongs to the key because the array holds folders of several indexes: two volumes
    // can use the same reference number, and the compares then decide by index id.
    static key_type key(db_index *index, id_type id) { return db_frn_key{index, id}; }
    static db_folder *find(struct db *db, db_index *index, id_type id)
    {
        return _db_ntfs_folder_find(db, index, id);
    }
    static db_folder *alloc(struct db *db, id_type id, db_folder *parent, const char *name, int32_t length)
    {
        return _db_ntfs_folder_alloc(db, id, parent, name, static_cast<size_t>(length));
    }
    static int32_t child_count(struct db *db, const db_folder *folder)
    {
        return _db_ntfs_folder_get_child_count(db, folder);
    }
    static uint64_t log_id(id_type id) { return id; }
};

// The ReFS side of the template. An id is a pointer to 16 bytes owned by the caller, not a value,
// so the bytes must stay readable for the whole call.
struct db_refs_traits {
    using id_type = const uint8_t *;
    using key_type = db_file_id_key;
    static constexpr block_array db::*array = &db::refs_folder_array;
    static constexpr block_array_compare compare_key = _db_refs_folder_compare_file_id_key;
    // Orders by the high half of the id, then the low half, the index id and the address; the key
    // compare follows the same order up to the index id.
    static constexpr block_array_compare compare = _db_refs_folder_compare_file_id;
    // The ReFS twins stay silent where the NTFS ones log, except for a removal with children.
    static constexpr const char *file_add_line = nullptr;
    static constexpr const char *name_exists_line = nullptr;
    static constexpr const char *remove_line = nullptr;
    static constexpr const char *with_children_line = "remove refs folder %t with children\n";
    static constexpr const char *new_parent_line = nullptr;
    static constexpr const char *not_found_line = nullptr;
    static constexpr const char *into_child_line = nullptr;

    // Splits the 16 bytes into two numbers; memcpy lets the id start at an unaligned address. With
    // byte 0 = 5, byte 8 = 2 and the rest zero, a little-endian machine gets low 5 and high 2.
    // That sorts after low 9 and high 1, because the high half is compared first.
    static key_type key(db_index *index, id_type id)
    {
        db_file_id_key k{index, 0, 0};
        memcpy(&k.low, id, 8);
        memcpy(&k.high, id + 8, 8);
        return k;
    }
    static db_folder *find(struct db *db, db_index *index, id_type id)
    {
        return _db_refs_folder_find(db, index, id);
    }
    static db_folder *alloc(struct db *db, id_type id, db_folder *parent, const char *name, int32_t length)
    {
        return _db_refs_folder_alloc(db, id, parent, name, static_cast<size_t>(length));
    }
    static int32_t child_count(struct db *db, const db_folder *folder)
    {
        return _db_refs_folder_get_child_count(db, folder);
    }
    // Gives the low half only. The template needs this function to compile, but the one ReFS
    // message that is set prints no id.
    static uint64_t log_id(id_type id)
    {
        uint64_t low;
        memcpy(&low, id, sizeof(low));
        return low;
    }
};

// The parent's own dates and attributes change with its content.
void _db_refresh_parent(struct db *db, db_index *index, db_folder *parent, const file_info *parent_fd)
{
    // The zeros stand where folder_rename passes 1 and its change date for the moved folder
    // itself; a parent refresh hands over no change date.
    _db_folder_update(db, index, parent, 0, 0, parent_fd);
}

// Holds only static functions and no state of its own. A null message in the traits is tested at
// run time and turns that log line off.
template <typename T> struct db_volume_change {
    using id_type = typename T::id_type;

    // A file can only be added below a folder the id array knows. With an unknown parent the
    // record is dropped and nothing is changed.
    static void file_add(struct db *db, db_index *index, id_type parent_id, const char *name,
                         int32_t name_length, uint64_t change_date, const file_info *parent_fd,
                         const file_info *fd)
    {
        db_folder *parent = T::find(db, index, parent_id);
        if (!parent) {
            if (T::file_add_line) {
                debug_color_printf(DEBUG_RED, T::file_add_line, name, name_length, T::log_id(parent_id));
            }
            return;
        }
        // The child count rises only when the add reports success, while the parent is refreshed
        // in both cases, since its new dates and attributes hold either way.
        if (_db_file_add(db, index, parent, name, name_length, fd, change_date)) {
            _db_child_count_add(db, index, parent, 1);
        }
        _db_refresh_parent(db, index, parent, parent_fd);
    }

    // The file is looked up by parent and name, because the id passed in is the parent's. An
    // unknown parent ends the call without a message, and a file that was not found leaves the
    // child count alone.
    static void file_remove(struct db *db, db_index *index, id_type parent_id, const char *name,
                            int32_t name_length, const file_info *parent_fd)
    {
        db_folder *parent = T::find(db, index, parent_id);
        if (!parent) return;
        if (_db_file_remove(db, index, parent, name, name_length, 1))
            _db_child_count_add(db, index, parent, -1);
        _db_refresh_parent(db, index, parent, parent_fd);
    }

    // Moves the existing record where it can, and falls back to a plain add when the old parent or
    // the old name is unknown.
    static void file_rename(struct db *db, db_index *index, id_type old_parent_id, const char *old_name,
                            int32_t old_name_length, id_type new_parent_id, const char *new_name,
                            int32_t new_name_length, uint64_t change_date, const file_info *parent_fd,
                            const file_info *fd)
    {
        db_folder *old_parent = T::find(db, index, old_parent_id);
        void *file = nullptr;
        if (old_parent) {
            db_name_key key{index, old_parent, old_name, old_name_length};
            // The record leaves the array before its name or parent changes. The array is ordered
            // by both, so a record changed in place would sit at the wrong position and later
            // searches would miss it.
            file = block_array_remove(&db->file_name_array, _db_file_compare_name_key, &key);
        }
        if (!file) {
            file_add(db, index, new_parent_id, new_name, new_name_length, change_date, parent_fd, fd);
            return;
        }
        db_folder *new_parent = T::find(db, index, new_parent_id);
        // The new parent may be null here, as no early return guards it; the result of the move
        // decides whether its count rises.
        if (_db_file_move_record(db, index, static_cast<db_file *>(file), new_parent, new_name,
                                 new_name_length, change_date, fd)) {
            _db_child_count_add(db, index, new_parent, 1);
        }
        // The old parent loses the file whatever the move returned, as the record has already left
        // its old place. For a rename within one folder of 5 items the count goes to 6 and back to
        // 5.
        _db_child_count_add(db, index, old_parent, -1);
    }

    // The id array and name array steps of an add; null when the id or the name is known already
    // or the filter rejects the name.
    static db_folder *insert_new(struct db *db, db_index *index, db_folder *parent, id_type id,
                                 const char *name, int32_t name_length, bool log_name_exists)
    {
        // A folder without a parent would be an index root, which only the rebuild makes.
        if (!parent) return nullptr;
        // Both lookups run before anything is allocated, so each refusal can return with nothing
        // to undo.
        typename T::key_type id_key = T::key(index, id);
        int32_t id_block = 0, id_slot = -1;
        if (block_array_find_insert_pos(&(db->*T::array), &id_block, &id_slot, T::compare_key, &id_key)) {
            return nullptr;
        }
        db_name_key name_key{index, parent, name, name_length};
        int32_t name_block = 0, name_slot = -1;
        // The position found is not kept; insert_arrays later hands the arrays the new record and
        // the record compares instead.
        if (block_array_find_insert_pos(&db->folder_name_array, &name_block, &name_slot,
                                        _db_folder_compare_name_key, &name_key)) {
            if (log_name_exists && T::name_exists_line) {
                debug_color_printf(DEBUG_RED, T::name_exists_line, name, name_length, T::log_id(id));
            }
            return nullptr;
        }
        if (!exclude_filter_is_folder_included(db->exclude, parent, name, name_length)) return nullptr;
        // The new record is in no array yet. The caller fills in its data and then calls
        // insert_arrays.
        db_folder *folder = T::alloc(db, id, parent, name, name_length);
        return folder;
    }

    // Call this only after the folder's data is filled in: the size and date compares read the
    // values stored in the record, so later changes would break an order built on them.
    static void insert_arrays(struct db *db, db_folder *folder)
    {
        // insert_new found both the id and the name free, so a failed insert here means the arrays
        // disagree with their own order. If the id insert fails, the name insert is not tried.
        if (!block_array_insert(&(db->*T::array), T::compare, folder, folder) ||
            !block_array_insert(&db->folder_name_array, _db_folder_compare_name, folder, folder)) {
            _db_change_corrupt(db, "corrupt folder name array\n");
        }
        _db_presorted_insert(db, 1, folder);
    }

    // Returns the new folder, or null when insert_new refuses it; the parent's count and dates
    // then stay as they were.
    static db_folder *folder_add(struct db *db, db_index *index, db_folder *parent, id_type id,
                                 const char *name, int32_t name_length, uint64_t change_date,
                                 const file_info *parent_fd, const file_info *fd)
    {
        db_folder *folder = insert_new(db, index, parent, id, name, name_length, true);
        if (!folder) return nullptr;
        _db_folder_set_properties(db, folder, fd);
        insert_arrays(db, folder);
        void *entry = _db_recent_change_add(db, 1, folder, change_date);
        void *link = _db_run_history_add_item(db, 1, folder);
        // The recent-change entry and the run-history link are made first because the queries are
        // offered the folder together with both.
        _db_offer_folder(db, folder, entry, link);
        _db_child_count_add(db, index, parent, 1);
        _db_refresh_parent(db, index, parent, parent_fd);
        return folder;
    }

    // Makes the second record that a rename needs, with the old one's data under a new name or
    // parent. Child counts, queries, recent changes and run history are left to the caller. If the
    // id is unchanged, the old record must already be out of the id array, or insert_new finds it
    // and returns null.
    static db_folder *folder_add_copy(struct db *db, db_index *index, db_folder *parent, id_type id,
                                      const char *name, int32_t name_length, db_folder *old_folder)
    {
        db_folder *folder = insert_new(db, index, parent, id, name, name_length, false);
        if (!folder) return nullptr;
        memcpy(_db_item_get_data(folder), _db_item_get_data(old_folder),
               static_cast<size_t>(db->layout.folder_data_size));
        // The moved contents add their sizes again.
        if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) _db_item_set_u64(folder, 0, 0);
        insert_arrays(db, folder);
        return folder;
    }

    // Returns 1 when the folder was removed and 0 when the id is unknown. Children still below it
    // are removed with it.
    static int folder_remove(struct db *db, db_index *index, id_type id, const file_info *parent_fd)
    {
        typename T::key_type key = T::key(index, id);
        db_folder *folder =
            static_cast<db_folder *>(block_array_remove(&(db->*T::array), T::compare_key, &key));
        if (!folder) {
            if (T::remove_line) debug_color_printf(DEBUG_RED, T::remove_line, T::log_id(id));
            return 0;
        }
        // The record is out of the id array but still whole, so its own name and parent can serve
        // to find it in the name array.
        if (!block_array_remove(&db->folder_name_array, _db_folder_compare_name, folder)) {
            _db_change_corrupt(db, "folder name array corrupt\n");
        }
        db_folder *parent = _db_item_get_parent(folder);
        if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) {
            // A folder with a stored size of 700 passes 700 and 0, and the size is read before the
            // children are removed below.
            _db_folder_size_change(db, index, parent, _db_item_get_u64(folder, 0), 0);
        }
        // Children point to this record as their parent, so none may be left when it is freed.
        if (T::child_count(db, folder) != 0) {
            debug_color_printf(DEBUG_RED, T::with_children_line, _db_item_get_name(folder),
                               static_cast<int32_t>(_db_item_get_name_length(folder)));
            _db_folder_remove_children(db, index, folder);
        }
        _db_presorted_remove(db, 1, folder);
        void *entry = _db_recent_change_remove(db, folder);
        void *link = _db_run_history_unlink_item(db, folder);
        // Queries see the folder, its entry and its link while all three still exist; only then
        // are the two released.
        _db_queries_remove_folder(db, folder, entry, link);
        _db_entry_release(db, entry);
        _db_entry_release(db, link);
        // An index root has no parent to count or refresh.
        if (parent) {
            _db_child_count_add(db, index, parent, -1);
            _db_refresh_parent(db, index, parent, parent_fd);
        }
        _db_changed_forget(db, folder);
        _db_folder_free(db, index, folder);
        return 1;
    }

    // A renamed folder gets a new record, and its children and query results are moved over to it.
    // Three cases end differently: an unknown new parent removes the folder, an unknown folder is
    // added, and a move below itself removes it.
    static void folder_rename(struct db *db, db_index *index, id_type id, id_type new_parent_id,
                              const char *new_name, int32_t new_name_length, uint64_t change_date,
                              const file_info *old_parent_fd, const file_info *new_parent_fd,
                              const file_info *fd)
    {
        db_folder *new_parent = T::find(db, index, new_parent_id);
        if (!new_parent) {
            if (T::new_parent_line) debug_color_printf(DEBUG_RED, T::new_parent_line, T::log_id(id));
            // The folder has moved to a place the index does not know, so keeping it under its old
            // path would show a path that no longer exists.
            folder_remove(db, index, id, old_parent_fd);
            return;
        }
        db_folder *folder = T::find(db, index, id);
        if (!folder) {
            if (T::not_found_line) debug_color_printf(DEBUG_RED, T::not_found_line, T::log_id(id));
            folder_add(db, index, new_parent, id, new_name, new_name_length, change_date, new_parent_fd, fd);
            return;
        }
        // Moving A below its own child B would make each the ancestor of the other. Walks up the
        // parent chain, such as those in the path compares, stop only at a null parent and would
        // never end.
        if (_db_folder_is_ancestor(folder, new_parent)) {
            if (T::into_child_line) debug_color_printf(DEBUG_RED, T::into_child_line, T::log_id(id));
            folder_remove(db, index, id, old_parent_fd);
            return;
        }
        db_folder *old_parent = _db_item_get_parent(folder);
        const char *old_name = _db_item_get_name(folder);
        int32_t old_name_length = static_cast<int32_t>(_db_item_get_name_length(folder));
        // Names are compared as bytes, so a change from Docs to docs still counts as a rename. An
        // identical name in the same parent returns before anything is touched.
        if (old_parent == new_parent && old_name_length == new_name_length &&
            memcmp(old_name, new_name, static_cast<size_t>(new_name_length)) == 0) {
            return;
        }
        void *old_entry = _db_recent_change_remove(db, folder);
        void *old_link = _db_run_history_unlink_item(db, folder);
        debug_printf("rename %t to %t\n", old_name, old_name_length, new_name, new_name_length);
        // The old record must leave both arrays before the copy is made: it carries the same id,
        // and insert_new would otherwise take the folder for a known one.
        if (!block_array_remove(&(db->*T::array), T::compare, folder) ||
            !block_array_remove(&db->folder_name_array, _db_folder_compare_name, folder)) {
            _db_change_corrupt(db, "folder name array corrupt\n");
        }
        if (db->layout.flags & DB_LAYOUT_FOLDER_SIZE) {
            _db_folder_size_change(db, index, old_parent, _db_item_get_u64(folder, 0), 0);
        }
        // Can be null when the new parent already holds that name or the filter rejects it. The
        // steps below then receive a null new folder, and the rename ends with the old record gone
        // and nothing in its place.
        db_folder *new_folder = folder_add_copy(db, index, new_parent, id, new_name, new_name_length, folder);
        void *new_entry = nullptr, *new_link = nullptr;
        if (new_folder) {
            new_entry = _db_recent_change_add(db, 1, new_folder, change_date);
            new_link = _db_run_history_add_item(db, 1, new_folder);
        }
        // The children must leave the old record before it is freed at the end.
        if (T::child_count(db, folder) != 0) {
            _db_child_count_clear(db, index, folder);
            _db_folder_move_children(db, index, folder, new_folder);
        }
        // One call hands over the old and the new record with their entries, so it has to come
        // before the old entries are released and the old folder is freed.
        _db_queries_update_folder(db, folder, old_entry, old_link, new_folder, new_entry, new_link);
        _db_presorted_remove(db, 1, folder);
        _db_folder_update(db, index, new_folder, 1, change_date, fd);
        _db_entry_release(db, old_entry);
        _db_entry_release(db, old_link);
        // Within one parent of 4 children the count goes to 5 here and back to 4 below. Without a
        // new folder only the decrease happens, leaving 3.
        if (new_folder) _db_child_count_add(db, index, new_parent, 1);
        _db_refresh_parent(db, index, new_parent, new_parent_fd);
        if (old_parent) {
            _db_child_count_add(db, index, old_parent, -1);
            // With the same parent on both sides, the refresh above has already been done with the
            // new data.
            if (old_parent != new_parent) _db_refresh_parent(db, index, old_parent, old_parent_fd);
        }
        _db_changed_forget(db, folder);
        _db_folder_free(db, index, folder);
    }
};

using db_ntfs_change = db_volume_change<db_ntfs_traits>;
using db_refs_change = db_volume_change<db_refs_traits>;

}  // namespace

void _db_ntfs_file_add(struct db *db, db_index *index, uint64_t parent_frn, const char *name,
                       int32_t name_length, uint64_t change_date, const file_info *parent_fd,
                       const file_info *fd)
{
    db_ntfs_change::file_add(db, index, parent_frn, name, name_length, change_date, parent_fd, fd);
}

// The unnamed date parameter is ignored, as a removal records no change date.
void _db_ntfs_file_remove(struct db *db, db_index *index, uint64_t parent_frn, const char *name,
                          int32_t name_length, uint64_t, const file_info *parent_fd)
{
    db_ntfs_change::file_remove(db, index, parent_frn, name, name_length, parent_fd);
}

void _db_ntfs_file_rename(struct db *db, db_index *index, uint64_t old_parent_frn, const char *old_name,
                          int32_t old_name_length, uint64_t new_parent_frn, const char *new_name,
                          int32_t new_name_length, uint64_t change_date, const file_info *parent_fd,
                          const file_info *fd)
{
    db_ntfs_change::file_rename(db, index, old_parent_frn, old_name, old_name_length, new_parent_frn,
                                new_name, new_name_length, change_date, parent_fd, fd);
}

// Takes the parent as a record rather than an id; a null parent gives null back.
db_folder *_db_ntfs_folder_add(struct db *db, db_index *index, db_folder *parent, uint64_t frn,
                               const char *name, int32_t name_length, uint64_t change_date,
                               const file_info *parent_fd, const file_info *fd)
{
    return db_ntfs_change::folder_add(db, index, parent, frn, name, name_length, change_date, parent_fd, fd);
}

int _db_ntfs_folder_remove(struct db *db, db_index *index, uint64_t frn, const file_info *parent_fd)
{
    return db_ntfs_change::folder_remove(db, index, frn, parent_fd);
}

void _db_ntfs_folder_rename(struct db *db, db_index *index, uint64_t frn, uint64_t new_parent_frn,
                            const char *new_name, int32_t new_name_length, uint64_t change_date,
                            const file_info *old_parent_fd, const file_info *new_parent_fd,
                            const file_info *fd)
{
    db_ntfs_change::folder_rename(db, index, frn, new_parent_frn, new_name, new_name_length, change_date,
                                  old_parent_fd, new_parent_fd, fd);
}

// Exposes the copy step of a rename alone, so the caller has to handle the old record, the counts
// and the queries.
db_folder *_db_ntfs_folder_add_copy(struct db *db, db_index *index, db_folder *parent, uint64_t frn,
                                    const char *name, int32_t name_length, db_folder *old_folder)
{
    return db_ntfs_change::folder_add_copy(db, index, parent, frn, name, name_length, old_folder);
}

void _db_refs_file_add(struct db *db, db_index *index, const uint8_t *parent_id, const char *name,
                       int32_t name_length, uint64_t change_date, const file_info *parent_fd,
                       const file_info *fd)
{
    db_refs_change::file_add(db, index, parent_id, name, name_length, change_date, parent_fd, fd);
}

void _db_refs_file_remove(struct db *db, db_index *index, const uint8_t *parent_id, const char *name,
                          int32_t name_length, uint64_t, const file_info *parent_fd)
{
    db_refs_change::file_remove(db, index, parent_id, name, name_length, parent_fd);
}

void _db_refs_file_rename(struct db *db, db_index *index, const uint8_t *old_parent_id, const char *old_name,
                          int32_t old_name_length, const uint8_t *new_parent_id, const char *new_name,
                          int32_t new_name_length, uint64_t change_date, const file_info *parent_fd,
                          const file_info *fd)
{
    db_refs_change::file_rename(db, index, old_parent_id, old_name, old_name_length, new_parent_id, new_name,
                                new_name_length, change_date, parent_fd, fd);
}

db_folder *_db_refs_folder_add(struct db *db, db_index *index, db_folder *parent, const uint8_t *id,
                               const char *name, int32_t name_length, uint64_t change_date,
                               const file_info *parent_fd, const file_info *fd)
{
    return db_refs_change::folder_add(db, index, parent, id, name, name_length, change_date, parent_fd, fd);
}

int _db_refs_folder_remove(struct db *db, db_index *index, const uint8_t *id, const file_info *parent_fd)
{
    return db_refs_change::folder_remove(db, index, id, parent_fd);
}

// The id bytes are read several times, the last time when the new record is allocated, so they
// must not change during the call.
void _db_refs_folder_rename(struct db *db, db_index *index, const uint8_t *id, const uint8_t *new_parent_id,
                            const char *new_name, int32_t new_name_length, uint64_t change_date,
                            const file_info *old_parent_fd, const file_info *new_parent_fd,
                            const file_info *fd)
{
    db_refs_change::folder_rename(db, index, id, new_parent_id, new_name, new_name_length, change_date,
                                  old_parent_fd, new_parent_fd, fd);
}

db_folder *_db_refs_folder_add_copy(struct db *db, db_index *index, db_folder *parent, const uint8_t *id,
                                    const char *name, int32_t name_length, db_folder *old_folder)
{
    return db_refs_change::folder_add_copy(db, index, parent, id, name, name_length, old_folder);
}
