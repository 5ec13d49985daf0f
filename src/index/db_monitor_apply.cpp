// Applies the journal records that the monitors read to the database: each record adds, removes,
// renames, moves or refreshes one folder or file of an NTFS or ReFS index, found by its id. The
// work runs as the db's job, or synchronously on a thread that holds the db (save and load). Both
// file systems share one body over a small traits type.
#include "services/config_keys.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/mem.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "index/exclude_filter.h"
#include "os/os_thread.h"

namespace {

// The root directory's file reference number: record 5 in the low 48 bits and sequence number 5 in
// the high 16, so the whole 64-bit value is compared.
constexpr uint64_t NTFS_ROOT_FRN = 0x0005000000000005ull;
constexpr uint64_t REFS_ROOT_ID = 0x600;

// The NTFS half of the shared body: which queue and priority of the db to use, how an id is read,
// and which database functions apply a change. It holds no state. A signature changed here must be
// changed in apply_refs too, because usn_apply calls both in the same way.
struct apply_ntfs {
    using id_type = uint64_t;
    // Pointers to members, so that shared code can write db->*T::first and reach this file
    // system's own queue. The two queues never mix, and each has its own head, tail and priority.
    static constexpr usn_update *db::*first = &db::ntfs_usn_first;
    static constexpr usn_update *db::*last = &db::ntfs_usn_last;
    static constexpr int32_t db::*priority = &db::ntfs_apply_priority;
    // Only the low half of an id names an NTFS item.
    static constexpr size_t id_size = 8;
    static constexpr const char *wait_name = "_db_monitor_ntfs_process_usn_records";
    static constexpr const char *thread_line = "_db_monitor_ntfs_process_usn_records_thread_proc\n";
    static constexpr const char *job_done_line = "processed ntfs usn records in %f seconds\n";
    // The ReFS apply stays silent where the NTFS one logs.
    static constexpr const char *applied_line = "processed usn records in %f seconds\n";
    // The %t conversion takes a pointer and a length, since a record's name has no terminator. The
    // two not-found lines get just those two arguments, while the parent lines get the parent's id
    // as well.
    static constexpr const char *folder_not_found_line =
        "unable to update ntfs folder: %t: folder not found\n";
    static constexpr const char *folder_parent_line =
        "unable to update ntfs folder: %t: parent %016I64x not found\n";
    static constexpr const char *file_not_found_line = "unable to update file: %t: file not found\n";
    static constexpr const char *file_parent_line = "unable to update file: %t: parent %016I64x not found\n";

    // An id as the records and the rename memory hold it: 16 bytes, low half first.
    static id_type id(const void *bytes)
    {
        // Copied out rather than read through a cast, because the rename memory is a plain byte
        // array. The bytes 05 00 00 00 00 00 05 00 give 0x0005000000000005.
        uint64_t low;
        memcpy(&low, bytes, sizeof(low));
        return low;
    }
    // The high half is ignored, as it is wherever an NTFS id is used.
    static bool is_root(const uint64_t *id) { return id[0] == NTFS_ROOT_FRN; }
    static db_folder *find(struct db *db, db_index *index, id_type id)
    {
        return _db_ntfs_folder_find(db, index, id);
    }
    static void folder_add(struct db *db, db_index *index, db_folder *parent, id_type id, const char *name,
                           int32_t length, uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_ntfs_folder_add(db, index, parent, id, name, length, date, parent_fd, fd);
    }
    static void folder_remove(struct db *db, db_index *index, id_type id, const file_info *parent_fd)
    {
        _db_ntfs_folder_remove(db, index, id, parent_fd);
    }
    static void folder_rename(struct db *db, db_index *index, id_type id, id_type new_parent,
                              const char *name, int32_t length, uint64_t date, const file_info *old_parent_fd,
                              const file_info *parent_fd, const file_info *fd)
    {
        _db_ntfs_folder_rename(db, index, id, new_parent, name, length, date, old_parent_fd, parent_fd, fd);
    }
    static void file_add(struct db *db, db_index *index, id_type parent, const char *name, int32_t length,
                         uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_ntfs_file_add(db, index, parent, name, length, date, parent_fd, fd);
    }
    static void file_remove(struct db *db, db_index *index, id_type parent, const char *name, int32_t length,
                            uint64_t date, const file_info *parent_fd)
    {
        _db_ntfs_file_remove(db, index, parent, name, length, date, parent_fd);
    }
    static void file_rename(struct db *db, db_index *index, id_type old_parent, const char *old_name,
                            int32_t old_length, id_type new_parent, const char *name, int32_t length,
                            uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_ntfs_file_rename(db, index, old_parent, old_name, old_length, new_parent, name, length, date,
                             parent_fd, fd);
    }
};

// The ReFS half, with the same members as apply_ntfs. Its id_type is a pointer into the record or
// the monitor and not a copy, so that memory must stay unchanged until the database call returns.
struct apply_refs {
    using id_type = const uint8_t *;
    static constexpr usn_update *db::*first = &db::refs_usn_first;
    static constexpr usn_update *db::*last = &db::refs_usn_last;
    static constexpr int32_t db::*priority = &db::refs_apply_priority;
    // Both halves count when a new-name record is matched with the remembered old one.
    static constexpr size_t id_size = 16;
    static constexpr const char *wait_name = "_db_monitor_refs_process_usn_records";
    static constexpr const char *thread_line = "_db_monitor_refs_process_usn_records_thread_proc\n";
    static constexpr const char *job_done_line = "processed refs usn records in %f seconds\n";
    // Null means that nothing is logged. The shared body tests each of these lines before it
    // prints, so a new use needs the same test.
    static constexpr const char *applied_line = nullptr;
    static constexpr const char *folder_not_found_line = nullptr;
    static constexpr const char *folder_parent_line = nullptr;
    static constexpr const char *file_not_found_line = nullptr;
    static constexpr const char *file_parent_line = nullptr;

    // The two halves lie low first, as the database's 16-byte ids do.
    static id_type id(const void *bytes) { return static_cast<const uint8_t *>(bytes); }
    // The root comes with its id in either half.
    static bool is_root(const uint64_t *id)
    {
        return (id[0] == REFS_ROOT_ID && id[1] == 0) || (id[0] == 0 && id[1] == REFS_ROOT_ID);
    }
    static db_folder *find(struct db *db, db_index *index, id_type id)
    {
        return _db_refs_folder_find(db, index, id);
    }
    static void folder_add(struct db *db, db_index *index, db_folder *parent, id_type id, const char *name,
                           int32_t length, uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_refs_folder_add(db, index, parent, id, name, length, date, parent_fd, fd);
    }
    static void folder_remove(struct db *db, db_index *index, id_type id, const file_info *parent_fd)
    {
        _db_refs_folder_remove(db, index, id, parent_fd);
    }
    static void folder_rename(struct db *db, db_index *index, id_type id, id_type new_parent,
                              const char *name, int32_t length, uint64_t date, const file_info *old_parent_fd,
                              const file_info *parent_fd, const file_info *fd)
    {
        _db_refs_folder_rename(db, index, id, new_parent, name, length, date, old_parent_fd, parent_fd, fd);
    }
    static void file_add(struct db *db, db_index *index, id_type parent, const char *name, int32_t length,
                         uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_refs_file_add(db, index, parent, name, length, date, parent_fd, fd);
    }
    static void file_remove(struct db *db, db_index *index, id_type parent, const char *name, int32_t length,
                            uint64_t date, const file_info *parent_fd)
    {
        _db_refs_file_remove(db, index, parent, name, length, date, parent_fd);
    }
    static void file_rename(struct db *db, db_index *index, id_type old_parent, const char *old_name,
                            int32_t old_length, id_type new_parent, const char *name, int32_t length,
                            uint64_t date, const file_info *parent_fd, const file_info *fd)
    {
        _db_refs_file_rename(db, index, old_parent, old_name, old_length, new_parent, name, length, date,
                             parent_fd, fd);
    }
};

// Hidden or system items are left out when the filter says so; a volume's root never is.
bool _is_excluded(const struct db *db, uint32_t attributes)
{
    // Without a filter nothing is left out. The attributes tested are those the record carries,
    // not the ones in the item's current information.
    const exclude_filter *filter = db->exclude;
    if (!filter) return false;
    return (filter->exclude_hidden && (attributes & FILE_ATTRIBUTE_HIDDEN)) ||
           (filter->exclude_system && (attributes & FILE_ATTRIBUTE_SYSTEM));
}

// Empties the single rename slot; calling it on an empty slot does no harm. The null name pointer
// is what marks the slot empty, so the parent id and parent information may stay behind stale:
// they are read only after remembers() has found a name.
void _rename_forget(db_monitor *monitor)
{
    if (monitor->rename_name) mem_free(monitor->rename_name);
    monitor->rename_name = nullptr;
    monitor->rename_name_length = 0;
    memset(monitor->rename_id, 0, sizeof(monitor->rename_id));
}

void _rename_remember(db_monitor *monitor, const usn_update *u)
{
    // There is one slot per monitor, so a second old-name record replaces the first. The item of
    // the replaced one is then treated as not remembered when its new name comes.
    _rename_forget(monitor);
    // The name needs its own copy because apply_all frees the record, name included, before the
    // new-name record is handled. The length is widened before the terminator is added: 65535
    // bytes need 65536.
    monitor->rename_name = static_cast<char *>(mem_alloc(static_cast<uint64_t>(u->name_length) + 1));
    memcpy(monitor->rename_name, u->name(), u->name_length);
    monitor->rename_name[u->name_length] = 0;
    monitor->rename_name_length = u->name_length;
    memcpy(monitor->rename_parent_id, u->parent_id, sizeof(monitor->rename_parent_id));
    monitor->rename_parent_fd = u->parent_fd;
    memcpy(monitor->rename_id, u->id, sizeof(monitor->rename_id));
}

// The body shared by both file systems. It keeps no state of its own: the queue is in the db and
// the rename memory in the monitor, so a rename whose halves fall into different batches still
// matches.
template <typename T> struct usn_apply {
    using id_type = typename T::id_type;

    // The memory holds the old name of this very item. A new-name record whose old half never
    // came (the old name was filtered out, or lost) must not move an unrelated item that an
    // earlier rename left remembered.
    static bool remembers(const db_monitor *monitor, const usn_update *u)
    {
        // The name pointer is tested first, since a forgotten slot has an all-zero id that is no
        // item's. Only id_size bytes are compared: 8 for NTFS, 16 for ReFS.
        return monitor->rename_name && memcmp(monitor->rename_id, u->id, T::id_size) == 0;
    }

    static id_type remembered_parent(const db_monitor *monitor) { return T::id(monitor->rename_parent_id); }

    static void rename(struct db *db, db_index *index, db_monitor *monitor, const usn_update *u,
                       bool is_folder, bool excluded)
    {
        // Decided once, before any change, because the same answer picks the branch and later
        // decides whether the slot is emptied.
        const bool remembered = remembers(monitor, u);
        const char *name = u->name();
        const int32_t length = u->name_length;
        if (is_folder) {
            // A folder is found by its id; the memory only gives its old parent's information.
            const file_info *old_parent_fd = remembered ? &monitor->rename_parent_fd : nullptr;
            if (excluded) {
                // The folder now carries attributes the filter leaves out, so it goes instead of
                // being renamed. Its id is enough to find it, even if the old-name record was
                // never seen.
                T::folder_remove(db, index, T::id(u->id), &u->parent_fd);
            } else {
                T::folder_rename(db, index, T::id(u->id), T::id(u->parent_id), name, length, u->timestamp,
                                 old_parent_fd, &u->parent_fd, &u->fd);
            }
        } else if (!remembered) {
            // Nothing names the old record: the item is new to the index, unless the filter keeps
            // it out.
            if (!excluded) {
                // This also covers a file that was filtered out under its old name, or whose slot
                // was overwritten: it simply appears under the new name.
                T::file_add(db, index, T::id(u->parent_id), name, length, u->timestamp, &u->parent_fd,
                            &u->fd);
            }
        } else if (excluded) {
            // The old record leaves its old folder, whose own information the memory holds.
            T::file_remove(db, index, remembered_parent(monitor), monitor->rename_name,
                           monitor->rename_name_length, u->timestamp, &monitor->rename_parent_fd);
        } else {
            // A rename and a move are the same call. Moving a.txt from folder P to Q as b.txt
            // passes (P, a.txt) from the memory and (Q, b.txt) from the record; for a plain rename
            // both parents are P.
            T::file_rename(db, index, remembered_parent(monitor), monitor->rename_name,
                           monitor->rename_name_length, T::id(u->parent_id), name, length, u->timestamp,
                           &u->parent_fd, &u->fd);
        }
        // This must come last, as the calls above are given pointers into the slot. A slot that
        // belongs to another item is kept, because its new-name record may still follow.
        if (remembered) _rename_forget(monitor);
    }

    static void structural(struct db *db, db_index *index, db_monitor *monitor, const usn_update *u,
                           bool is_folder, bool excluded)
    {
        const char *name = u->name();
        const int32_t length = u->name_length;
        // A record can carry several reasons, so the order of the tests matters. A reason of
        // 0x2100, create plus new name, goes to rename(), which adds a file if no old name is
        // remembered; it is not added a second time as a create.
        if (u->reason & USN_RENAME_NEW_NAME) {
            rename(db, index, monitor, u, is_folder, excluded);
        } else if (u->reason & USN_RENAME_OLD_NAME) {
            // Nothing in the index changes yet: the item keeps its old name and place until the
            // new-name record arrives. The filter is not consulted here, since the new record's
            // attributes decide.
            _rename_remember(monitor, u);
        } else if ((u->reason & USN_CREATE) && !excluded) {
            if (is_folder) {
                // Adding a folder needs the parent folder object, whereas adding a file takes only
                // the parent's id. If the parent is not in the index, the new folder is skipped
                // without a message.
                if (db_folder *parent = T::find(db, index, T::id(u->parent_id))) {
                    T::folder_add(db, index, parent, T::id(u->id), name, length, u->timestamp, &u->parent_fd,
                                  &u->fd);
                }
            } else {
                T::file_add(db, index, T::id(u->parent_id), name, length, u->timestamp, &u->parent_fd,
                            &u->fd);
            }
        }
    }

    // Passes the item's current information to the database, then the parent's. The item is found
    // by parent and name rather than by id, so it must run after structural() has put a created or
    // renamed item in place.
    static void refresh(struct db *db, db_index *index, const usn_update *u, bool is_folder)
    {
        const char *name = u->name();
        const int32_t length = u->name_length;
        db_folder *parent = T::find(db, index, T::id(u->parent_id));
        // Without the parent no key can be built, so neither the item nor the parent is updated.
        if (!parent) {
            const char *line = is_folder ? T::folder_parent_line : T::file_parent_line;
            if (line) debug_color_printf(DEBUG_RED, line, name, length, u->parent_id[0]);
            return;
        }
        // The key borrows the name from the record, and the length stands in for the missing
        // terminator. The parent is part of the key because the same name can occur in many
        // folders.
        db_name_key key{index, parent, name, length};
        if (is_folder) {
            void *folder = block_array_find(&db->folder_name_array, _db_folder_compare_name_key, &key);
            if (folder) {
                _db_folder_update(db, index, static_cast<db_folder *>(folder), 1, u->timestamp, &u->fd);
            } else if (T::folder_not_found_line) {
                debug_color_printf(DEBUG_RED, T::folder_not_found_line, name, length);
            }
        } else {
            void *file = block_array_find(&db->file_name_array, _db_file_compare_name_key, &key);
            if (file) {
                _db_file_update(db, index, static_cast<db_file *>(file), u->timestamp, &u->fd);
            } else if (T::file_not_found_line) {
                debug_color_printf(DEBUG_RED, T::file_not_found_line, name, length);
            }
        }
        // Reached even when the item itself was not found, for example because the filter has just
        // removed it: the parent's information is current all the same. The record's time belongs
        // to the item, so none is passed for the parent.
        _db_folder_update(db, index, parent, 0, 0, &u->parent_fd);
    }

    static void other_changes(struct db *db, db_index *index, const usn_update *u, bool is_folder,
                              bool excluded, bool refresh_wanted)
    {
        // Runs after structural(), so for a reason of 0x8100 the create has already added the item
        // and the add below meets one that is present.
        if (u->reason & USN_BASIC_INFO_CHANGE) {
            // Attributes changed: an item that turned hidden or system leaves, one that stopped
            // being so comes back (an add of a present item changes nothing).
            if (is_folder) {
                if (excluded) {
                    T::folder_remove(db, index, T::id(u->id), &u->parent_fd);
                } else if (db_folder *parent = T::find(db, index, T::id(u->parent_id))) {
                    T::folder_add(db, index, parent, T::id(u->id), u->name(), u->name_length, u->timestamp,
                                  &u->parent_fd, &u->fd);
                }
            } else if (excluded) {
                T::file_remove(db, index, T::id(u->parent_id), u->name(), u->name_length, u->timestamp,
                               &u->parent_fd);
            } else {
                T::file_add(db, index, T::id(u->parent_id), u->name(), u->name_length, u->timestamp,
                            &u->parent_fd, &u->fd);
            }
        }
        if (refresh_wanted) refresh(db, index, u, is_folder);
    }

    // Applies one record. Deletion is settled first, then changes of name or place, then the
    // remaining reasons. The caller keeps ownership of the record.
    static void one(struct db *db, const usn_update *u, bool refresh_wanted)
    {
        db_monitor *monitor = u->monitor;
        // A record with no monitor or no index has nothing to be applied to and is dropped;
        // apply_all still frees it.
        if (!monitor || !monitor->index) return;
        db_index *index = monitor->index;
        const bool is_folder = (u->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The root is exempt because excluding it would remove the folder that the rest of the
        // volume hangs from.
        const bool excluded = !T::is_root(u->id) && _is_excluded(db, u->attributes);
        // Deletion outranks every other reason in the record. With 0x300, create and delete
        // together, the item is only removed and never added first. The filter plays no part,
        // since an item to be deleted may have been indexed before it was hidden.
        if (u->reason & USN_DELETE) {
            if (is_folder) {
                T::folder_remove(db, index, T::id(u->id), &u->parent_fd);
            } else {
                T::file_remove(db, index, T::id(u->parent_id), u->name(), u->name_length, u->timestamp,
                               &u->parent_fd);
            }
            return;
        }
        structural(db, index, monitor, u, is_folder, excluded);
        // The mask leaves out close, so 0x80000100 is just a create and stops here. It does
        // include the basic-info bit: 0x80008100 is a create and then also goes through
        // other_changes().
        if (u->reason & USN_OTHER_CHANGES) other_changes(db, index, u, is_folder, excluded, refresh_wanted);
    }

    // Takes the whole queue and applies it in order, on whatever thread calls it. That thread must
    // have the db to itself, since the lock guards only the queue and not the folders and files
    // being changed.
    static void apply_all(struct db *db)
    {
        const uint64_t start = debug_get_microseconds();
        // Records queued from here on wait for the next job.
        EnterCriticalSection(&db->monitor_lock);
        // Detaching the list keeps the lock short, so monitors can go on queueing during a long
        // batch. Head and tail must both be cleared: a tail left behind would point at a record
        // freed below.
        usn_update *u = db->*T::first;
        db->*T::first = nullptr;
        db->*T::last = nullptr;
        LeaveCriticalSection(&db->monitor_lock);
        // Read once, so the whole batch is treated alike. When neither condition holds, reasons
        // such as a data change leave the index untouched.
        const bool refresh_wanted =
            (db->layout.flags & DB_LAYOUT_PROPERTIES) || extended_information_cache_monitor;
        while (u) {
            // Fetched before the record is freed, as the link lies inside it.
            usn_update *next = u->next;
            if (debug_verbose) {
                debug_color_printf(DEBUG_CYAN, "%08x %t\n", u->reason, u->name(),
                                   static_cast<int32_t>(u->name_length));
            }
            one(db, u, refresh_wanted);
            // Frees the name too, which shares the record's block. Anything needed later, such as
            // an old name, must have been copied by now.
            mem_free(u);
            u = next;
        }
        if (T::applied_line) {
            debug_color_printf(DEBUG_BLUE, T::applied_line,
                               static_cast<uint32_t>(debug_get_microseconds() - start));
        }
    }

    static void thread_proc(void *param)
    {
        struct db *db = static_cast<struct db *>(param);
        // The priority was stored in the db by process() before this thread was created.
        _db_set_thread_priority(db->*T::priority);
        const uint64_t start = debug_get_microseconds();
        if (debug_verbose) debug_color_printf(DEBUG_GREEN, T::thread_line);
        apply_all(db);
        // Posted only after the whole batch is applied, since it announces that the db is ready
        // again. Nothing after it touches the db.
        event_post(_db_ready_proc, db);
        if (debug_verbose) {
            debug_color_printf(DEBUG_BLUE, T::job_done_line,
                               static_cast<uint32_t>(debug_get_microseconds() - start));
        }
    }

    static void process(struct db *db, os_thread_job job)
    {
        // The ready procedure calls again when the last job ends.
        if (db_is_busy(db)) return;
        EnterCriticalSection(&db->monitor_lock);
        // The parentheses are needed: without them the negation would apply to db and not to the
        // queue head.
        const bool empty = !(db->*T::first);
        LeaveCriticalSection(&db->monitor_lock);
        if (empty) return;
        // Any earlier job has to be finished before its fields are reused for the new one.
        _db_wait(db, T::wait_name);
        // The job's fields are all set before the thread is created, because it may run, and even
        // post its ready event, before os_thread_create returns.
        db->pending_jobs++;
        db->job_query = nullptr;
        db->*T::priority = db_update_thread_priority;
        db->job_thread = os_thread_create(job, db);
    }
};

using ntfs_apply = usn_apply<apply_ntfs>;
using refs_apply = usn_apply<apply_refs>;

// A plain function with the signature os_thread_create expects; it hands the untyped db pointer on
// to the shared body.
void _db_monitor_ntfs_process_usn_records_thread_proc(void *db)
{
    ntfs_apply::thread_proc(db);
}

void _db_monitor_refs_process_usn_records_thread_proc(void *db)
{
    refs_apply::thread_proc(db);
}

}  // namespace

void _db_monitor_ntfs_process_usn_records(struct db *db)
{
    ntfs_apply::process(db, _db_monitor_ntfs_process_usn_records_thread_proc);
}

void _db_monitor_refs_process_usn_records(struct db *db)
{
    refs_apply::process(db, _db_monitor_refs_process_usn_records_thread_proc);
}

// Skips the job machinery: no busy test, no pending-job count and no ready event. When it returns,
// the records that were queued at the time of the call have been applied and freed.
void _db_monitor_ntfs_apply_usn_records(struct db *db)
{
    ntfs_apply::apply_all(db);
}

// The same direct path for the ReFS queue; NTFS records stay queued.
void _db_monitor_refs_apply_usn_records(struct db *db)
{
    refs_apply::apply_all(db);
}
