// Folder rescans and their schedules.
#include "index/db_folder_update.h"

#include <algorithm>
#include <vector>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/paths.h"
#include "db/db_change.h"
#include "db/db_folders.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update_internal.h"
#include "index/db_rdc.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"

// Units of FILETIME arithmetic (100 ns).
constexpr int64_t FILETIME_PER_MILLISECOND = 10000;
constexpr int64_t FILETIME_PER_MINUTE = 600000000;
constexpr int64_t FILETIME_PER_HOUR = 36000000000;
constexpr int64_t FILETIME_PER_DAY = 864000000000;
constexpr int64_t FILETIME_PER_WEEK = 6048000000000;
constexpr int64_t MILLISECONDS_PER_DAY = 86400000;

// Scan nodes above this size get a block of their own instead of a piece of a pool chunk.
constexpr uint32_t SCAN_NODE_LARGE_LIMIT = 4096;

HANDLE _db_folder_update_gate = nullptr;
void (*_db_folder_scan_hook)(struct db *db, scan_tree *tree) = nullptr;
void (*_db_folder_get_local_time)(SYSTEMTIME *local) = GetLocalTime;

int32_t _db_folder_schedule_type(const config_folder *folder)
{
    // A negative interval would put every next update in the past, and an interval of hours
    // whose minutes pass 32 bits would wrap: neither schedules anything.
    if (folder->update_type == DB_FOLDER_SCHEDULE_INTERVAL && folder->update_interval >= 1 &&
        (folder->update_interval_type == 0 ||
         (folder->update_interval_type == 1 && folder->update_interval <= INT32_MAX / 60))) {
        return DB_FOLDER_SCHEDULE_INTERVAL;
    }
    if (folder->update_type == DB_FOLDER_SCHEDULE_AT && folder->update_at >= 0 && folder->update_at < 24 &&
        folder->update_day >= 0 && folder->update_day <= 7) {
        return DB_FOLDER_SCHEDULE_AT;
    }
    return DB_FOLDER_SCHEDULE_NONE;
}

int32_t _db_folder_schedule_value(const config_folder *folder)
{
    switch (_db_folder_schedule_type(folder)) {
    case DB_FOLDER_SCHEDULE_INTERVAL:
        return folder->update_interval_type ? folder->update_interval * 60 : folder->update_interval;
    case DB_FOLDER_SCHEDULE_AT: return folder->update_at + 24 * folder->update_day;
    default: return 0;
    }
}

uint64_t _db_folder_next_update_time_from(int32_t kind, int32_t value, const SYSTEMTIME *local,
                                          uint64_t now_utc)
{
    int64_t now = static_cast<int64_t>(now_utc);
    if (kind == DB_FOLDER_SCHEDULE_INTERVAL) return static_cast<uint64_t>(now + value * FILETIME_PER_MINUTE);
    if (kind != DB_FOLDER_SCHEDULE_AT) return now_utc;
    int32_t day = value / 24;
    int32_t hour = value % 24;
    // Position and target from local midnight, or from Sunday 00:00 for a weekly schedule.
    int64_t position =
        ((local->wHour * 60 + local->wMinute) * 60 + local->wSecond) * 1000LL + local->wMilliseconds;
    int64_t target = hour;
    if (day != 0) {
        position += local->wDayOfWeek * MILLISECONDS_PER_DAY;
        target += (day - 1) * 24;
    }
    position *= FILETIME_PER_MILLISECOND;
    target *= FILETIME_PER_HOUR;
    // A target equal to the position is due now.
    if (position > target) target += day != 0 ? FILETIME_PER_WEEK : FILETIME_PER_DAY;
    return static_cast<uint64_t>(now + (target - position));
}

uint64_t _db_folder_next_update_time(int32_t kind, int32_t value)
{
    SYSTEMTIME local;
    _db_folder_get_local_time(&local);
    uint64_t next = _db_folder_next_update_time_from(kind, value, &local, os_local_time_to_filetime(&local));
    SYSTEMTIME at;
    if (os_filetime_to_local_time(&at, next)) {
        debug_printf("next update at %d/%02d %d:%02d\n", at.wDay, at.wMonth, at.wHour, at.wMinute);
    }
    return next;
}

int _db_folder_get_info(const char *path, file_info *info)
{
    HANDLE h = os_folder_open(path, 1);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION data;
    int ok = GetFileInformationByHandle(h, &data) != 0;
    CloseHandle(h);
    if (!ok) return 0;
    auto filetime = [](const FILETIME &t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    info->size = 0;
    info->date_created = filetime(data.ftCreationTime);
    info->date_modified = filetime(data.ftLastWriteTime);
    info->date_accessed = filetime(data.ftLastAccessTime);
    info->attributes = data.dwFileAttributes;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Scan trees

void _db_scan_tree_init(scan_tree *tree)
{
    tree->cancel.store(0);
    chunk_pool_init(&tree->pool);
    tree->folder_first = tree->folder_last = nullptr;
    tree->file_first = tree->file_last = nullptr;
    tree->complete = 0;
    tree->leave_held = 0;
    tree->kept.clear();
}

void _db_scan_tree_kill(scan_tree *tree)
{
    chunk_pool_kill(&tree->pool);
    tree->folder_first = tree->folder_last = nullptr;
    tree->file_first = tree->file_last = nullptr;
    std::vector<scan_node *>().swap(tree->kept);
}

scan_tree *_db_scan_tree_new(void)
{
    scan_tree *tree = new (mem_alloc(sizeof(scan_tree))) scan_tree;
    _db_scan_tree_init(tree);
    return tree;
}

void _db_scan_tree_free(scan_tree *tree)
{
    _db_scan_tree_kill(tree);
    tree->~scan_tree();
    mem_free(tree);
}

namespace {

uint32_t _db_elapsed(uint64_t start)
{
    return static_cast<uint32_t>(debug_get_microseconds() - start);
}

// A node from the tree's pool, appended to one of its lists. Sizes are rounded to 8 bytes so
// that every node stays aligned.
scan_node *_db_scan_node_add(scan_tree *tree, int is_folder, scan_node *parent, const char *name,
                             int32_t name_length, const file_info *fd)
{
    uint32_t size = static_cast<uint32_t>(offsetof(scan_node, name) + name_length + 1);
    size = (size + 7) & ~7u;
    scan_node *node = static_cast<scan_node *>(chunk_pool_alloc(&tree->pool, size, SCAN_NODE_LARGE_LIMIT));
    node->parent = parent;
    node->fd = *fd;
    node->record = nullptr;
    node->next = nullptr;
    node->name_length = name_length;
    memcpy(node->name, name, static_cast<size_t>(name_length));
    node->name[name_length] = 0;
    scan_node **first = is_folder ? &tree->folder_first : &tree->file_first;
    scan_node **last = is_folder ? &tree->folder_last : &tree->file_last;
    if (*last) {
        (*last)->next = node;
    } else {
        *first = node;
    }
    *last = node;
    return node;
}

// The node's full path: the names from the root node down joined by '\'.
void _db_scan_node_path(utf8_buf *out, const scan_node *node)
{
    if (!node->parent) {
        utf8_buf_copy_counted(out, node->name, node->name_length);
        return;
    }
    _db_scan_node_path(out, node->parent);
    utf8_buf_cat_char(out, '\\');
    utf8_buf_cat_counted(out, node->name, node->name_length);
}

// The lower-cased full path of an entry of the listed folder, for patterns that need it.
void _db_scan_entry_path_folded(utf8_buf *out, utf8_buf *scratch, const utf8_buf *folder_path,
                                const utf8_buf *name)
{
    utf8_buf_copy_counted(scratch, folder_path->buf, folder_path->len);
    utf8_buf_cat_char(scratch, '\\');
    utf8_buf_cat_counted(scratch, name->buf, name->len);
    utf8_buf_copy_lower_counted(out, scratch->buf, scratch->len);
}

}  // namespace

void _db_folder_scan(struct db *db, scan_tree *tree, const char *path)
{
    uint64_t start = debug_get_microseconds();
    debug_printf("scanning %s...\n", path);
    if (_db_folder_scan_hook) _db_folder_scan_hook(db, tree);
    file_info root_fd;
    file_info_init(&root_fd);
    if (!_db_folder_get_info(path, &root_fd)) {
        debug_printf("scan completed in %f seconds\n", _db_elapsed(start));
        return;
    }
    utf8_buf folder_path, pattern, name, folded, scratch;
    utf8_buf_init(&folder_path);
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_init(&folded);
    utf8_buf_init(&scratch);
    utf8_buf_copy_strip_separator(&folder_path, path);
    const int32_t top_length = folder_path.len;
    _db_scan_node_add(tree, 1, nullptr, folder_path.buf, folder_path.len, &root_fd);

    const exclude_filter *filter = db->exclude;
    const int check_files = filter->include_only_files.head || filter->exclude_files.head;
    file_info fd;
    // Breadth first: folders found are appended behind the one being listed.
    for (scan_node *folder = tree->folder_first; folder && !tree->cancel.load(); folder = folder->next) {
        _db_scan_node_path(&folder_path, folder);
        // A link back up its own chain is kept as a folder but not listed: the scan would never end.
        if (folder->parent && (folder->fd.attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !os_folder_may_enter(folder_path.buf, top_length, folder->fd.attributes)) {
            continue;
        }
        if (!tree->kept.empty() &&
            std::find(tree->kept.begin(), tree->kept.end(), folder) != tree->kept.end())
            continue;
        utf8_buf_path_cat_counted(&pattern, folder_path.buf, folder_path.len, "*", 1);
        if (verbose) debug_color_printf(DEBUG_GREEN, "scan %s\n", folder_path.buf);
        HANDLE find = os_find_first(pattern.buf, &name, &fd);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if ((filter->exclude_hidden && (fd.attributes & FILE_ATTRIBUTE_HIDDEN)) ||
                (filter->exclude_system && (fd.attributes & FILE_ATTRIBUTE_SYSTEM))) {
                continue;
            }
            if (fd.attributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (strcmp(name.buf, ".") == 0 || strcmp(name.buf, "..") == 0) continue;
                if (filter->exclude_folders.head) {
                    if (filter->folders_need_full_path) {
                        _db_scan_entry_path_folded(&folded, &scratch, &folder_path, &name);
                    } else {
                        utf8_buf_empty(&folded);
                    }
                    if (!exclude_filter_is_folder_name_included(filter, folded.buf, folded.len, name.buf,
                                                                name.len)) {
                        continue;
                    }
                }
                scan_node *node = _db_scan_node_add(tree, 1, folder, name.buf, name.len, &fd);
                if (tree->leave_held &&
                    _db_rdc_held(db, folder_path.buf, folder_path.len, name.buf, name.len)) {
                    debug_printf("scan of %s leaves %s\\%s to its watch's arming\n", path, folder_path.buf,
                                 name.buf);
                    tree->kept.push_back(node);
                }
            } else {
                if (check_files) {
                    if (filter->files_need_full_path) {
                        _db_scan_entry_path_folded(&folded, &scratch, &folder_path, &name);
                    } else {
                        utf8_buf_empty(&folded);
                    }
                    if (!exclude_filter_is_file_name_included(filter, folded.buf, folded.len, name.buf,
                                                              name.len)) {
                        continue;
                    }
                }
                _db_scan_node_add(tree, 0, folder, name.buf, name.len, &fd);
            }
        } while (os_find_next(find, &name, &fd));
        FindClose(find);
        // The scanned folder's own values as of after its listing: a change made to it while it
        // was listed is then in both, and one made later reaches it through its monitor.
        if (!folder->parent) _db_folder_get_info(path, &folder->fd);
    }
    utf8_buf_kill(&scratch);
    utf8_buf_kill(&folded);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&folder_path);
    tree->complete = 1;
    debug_printf("scan completed in %f seconds\n", _db_elapsed(start));
}

// ---------------------------------------------------------------------------------------------
// Merge

namespace {

// The stored values the layout keeps for a folder or file, in the order they are compared.
struct db_scan_property {
    uint32_t flag;
    int32_t db_layout::*file_offset;
    int32_t db_layout::*folder_offset;
    uint64_t file_info::*date;  // null: the attributes
};

constexpr db_scan_property DB_SCAN_PROPERTIES[] = {
    {DB_LAYOUT_DATE_CREATED, &db_layout::file_date_created_offset, &db_layout::folder_date_created_offset,
     &file_info::date_created},
    {DB_LAYOUT_DATE_MODIFIED, &db_layout::file_date_modified_offset, &db_layout::folder_date_modified_offset,
     &file_info::date_modified},
    {DB_LAYOUT_DATE_ACCESSED, &db_layout::file_date_accessed_offset, &db_layout::folder_date_accessed_offset,
     &file_info::date_accessed},
    {DB_LAYOUT_ATTRIBUTES, &db_layout::file_attributes_offset, &db_layout::folder_attributes_offset, nullptr},
};

// 1 when a value the layout keeps differs between the record and the scan (a folder's size is
// the sum the db keeps itself, never the scanned one).
int _db_scan_differs(const struct db *db, int is_folder, const void *record, const file_info *fd)
{
    const db_layout &layout = db->layout;
    if (!is_folder && (layout.flags & DB_LAYOUT_SIZE) && _db_item_get_u64(record, 0) != fd->size) return 1;
    for (const db_scan_property &p : DB_SCAN_PROPERTIES) {
        if (!(layout.flags & p.flag)) continue;
        int32_t offset = is_folder ? layout.*p.folder_offset : layout.*p.file_offset;
        if (p.date ? _db_item_get_u64(record, offset) != fd->*p.date
                   : _db_item_get_u32(record, offset) != fd->attributes) {
            return 1;
        }
    }
    return 0;
}

void _db_scan_tell_queries(struct db *db)
{
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) _db_query_results_changed(q);
}

// The records of one name array that lie below the root record and are not marked, where a
// marked record is one whose parent field holds the marker.
template <typename Below>
void _db_scan_collect(const block_array *array, Below below, std::vector<void *> *out)
{
    for (int32_t b = 0; b < array->block_count; b++) {
        void **run = array->blocks[b]->items();
        for (int32_t i = 0; i < array->blocks[b]->count; i++) {
            if (below(run[i])) out->push_back(run[i]);
        }
    }
}

}  // namespace

int _db_folder_rescan_merge(struct db *db, db_index_folder *index, scan_tree *tree)
{
    debug_printf("rescan update db\n");
    if (!tree->complete || !tree->folder_first) return 0;
    uint64_t now = os_get_system_time();
    scan_node *root_node = tree->folder_first;
    // The scanned folder is the index's root or, for a rescan of a subtree, a folder below it.
    db_folder *root = _db_folder_find_by_path_len(db, index, root_node->name, root_node->name_length);
    if (!root) {
        _db_scan_tell_queries(db);
        return 0;
    }

    // Folders, parents before children: a node whose parent has no record is new.
    root_node->record = root;
    for (scan_node *node = root_node; node; node = node->next) {
        if (node != root_node) {
            if (!node->parent->record) continue;
            db_name_key key{index, static_cast<db_folder *>(node->parent->record), node->name,
                            node->name_length};
            node->record = block_array_find(&db->folder_name_array, _db_folder_compare_name_key, &key);
            if (!node->record) continue;
        }
        if (_db_scan_differs(db, 1, node->record, &node->fd)) {
            _db_folder_update(db, index, static_cast<db_folder *>(node->record), 1, now, &node->fd);
        }
    }
    // Files under matched folders.
    for (scan_node *node = tree->file_first; node; node = node->next) {
        if (!node->parent->record) continue;
        db_name_key key{index, static_cast<db_folder *>(node->parent->record), node->name, node->name_length};
        node->record = block_array_find(&db->file_name_array, _db_file_compare_name_key, &key);
        if (node->record && _db_scan_differs(db, 0, node->record, &node->fd)) {
            _db_file_update(db, index, static_cast<db_file *>(node->record), now, &node->fd);
        }
    }

    // The folders the scan left unlisted keep what lies below them.
    std::vector<const void *> kept;
    for (const scan_node *node : tree->kept) {
        if (node->record) kept.push_back(node->record);
    }
    auto is_kept = [&kept](const void *folder) {
        return !kept.empty() && std::find(kept.begin(), kept.end(), folder) != kept.end();
    };

    // Vanished files: every file below the root that no node matched. A matched file is marked by
    // a null parent for the length of the pass; its parent is its parent node's record.
    std::vector<void *> gone;
    for (scan_node *node = tree->file_first; node; node = node->next) {
        if (node->record) _db_item_set_parent(node->record, nullptr);
    }
    _db_scan_collect(
        &db->file_name_array,
        [root, &is_kept](const void *file) {
            for (const void *p = _db_item_get_parent(file); p; p = _db_item_get_parent(p)) {
                if (is_kept(p)) return false;
                if (p == root) return true;
            }
            return false;
        },
        &gone);
    for (scan_node *node = tree->file_first; node; node = node->next) {
        if (node->record) _db_item_set_parent(node->record, static_cast<db_folder *>(node->parent->record));
    }
    for (void *file : gone) {
        if (!_db_file_remove(db, index, _db_item_get_parent(file), _db_item_get_name(file),
                             static_cast<int32_t>(_db_item_get_name_length(file)), 1)) {
            _db_change_corrupt(db, "corrupt file name array\n");
        }
    }

    // Vanished folders: marked with a marker parent (a root's own parent is null). Every matched
    // folder lies below the root, so an unmarked folder whose walk up meets a marked one is gone,
    // unless it meets a kept one first.
    gone.clear();
    int marker_object = 0;
    db_folder *marker = reinterpret_cast<db_folder *>(&marker_object);
    // A subtree's root has a parent of its own above the scan: it gets it back, not a null.
    db_folder *root_parent = _db_item_get_parent(root);
    for (scan_node *node = root_node; node; node = node->next) {
        if (node->record) _db_item_set_parent(node->record, marker);
    }
    _db_scan_collect(
        &db->folder_name_array,
        [marker, &is_kept](const void *folder) {
            const void *p = _db_item_get_parent(folder);
            if (p == marker) return false;
            for (; p; p = _db_item_get_parent(p)) {
                if (is_kept(p)) return false;
                if (_db_item_get_parent(p) == marker) return true;
            }
            return false;
        },
        &gone);
    for (scan_node *node = root_node; node; node = node->next) {
        if (node->record) {
            _db_item_set_parent(node->record,
                                node->parent ? static_cast<db_folder *>(node->parent->record) : root_parent);
        }
    }
    for (void *folder : gone) _db_folder_unlink(db, index, static_cast<db_folder *>(folder));
    // Unlinking compares the ancestors' names: the frees wait until every folder is out.
    for (void *folder : gone) {
        _db_recent_change_delete(db, folder);
        _db_run_history_delete_item(db, folder);
        _db_changed_forget(db, folder);
        _db_folder_free(db, index, static_cast<db_folder *>(folder));
    }

    // New folders in list order, so that their children find them, then new files.
    for (scan_node *node = root_node->next; node; node = node->next) {
        if (node->record || !node->parent->record) continue;
        node->record = _db_folder_add(db, index, static_cast<db_folder *>(node->parent->record), node->name,
                                      node->name_length, &node->fd, now);
    }
    for (scan_node *node = tree->file_first; node; node = node->next) {
        if (node->record || !node->parent->record) continue;
        node->record = _db_file_add(db, index, static_cast<db_folder *>(node->parent->record), node->name,
                                    node->name_length, &node->fd, now);
    }
    _db_scan_tell_queries(db);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The running rescan

namespace {

void _db_folder_update_free(db_folder_update *rescan)
{
    _db_scan_tree_kill(&rescan->tree);
    CloseHandle(rescan->cancel_event);
    rescan->~db_folder_update();
    mem_free(rescan);
}

}  // namespace

db_index_folder *_db_folder_update_index(struct db *db)
{
    return db->folder_update ? db->folder_update->index : nullptr;
}

void _db_folder_update_timer_update(struct db *db)
{
    if (db_read_only) return;
    int scheduled = 0;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type == DB_INDEX_FOLDER &&
            static_cast<db_index_folder *>(index)->schedule_type != DB_FOLDER_SCHEDULE_NONE) {
            scheduled = 1;
            break;
        }
    }
    // Taken before the old one goes, so the shared timer never stops in between.
    if (scheduled) app_folder_update_timer_add_ref();
    if (db->folder_timer_held) app_folder_update_timer_release();
    db->folder_timer_held = scheduled;
}

void _db_folder_update_thread_proc(void *param)
{
    auto *rescan = static_cast<db_folder_update *>(param);
    uint64_t start = debug_get_microseconds();
    int background = _db_enter_background_mode(folder_update_thread_mode_background, 1);
    rescan->scan_start = GetTickCount();
    _db_folder_scan(rescan->db, &rescan->tree, rescan->index->path);
    rescan->scan_end = GetTickCount();
    _db_leave_background_mode(background);
    if (HANDLE gate = _db_folder_update_gate) {
        HANDLE handles[2] = {gate, rescan->cancel_event};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    }
    event_post(_db_folder_update_complete_proc, rescan->db);
    debug_printf("scan completed in %f seconds\n", _db_elapsed(start));
}

void _db_folder_update_start(struct db *db, db_index_folder *index)
{
    debug_printf("update folder start %s\n", index->path);
    if (db->folder_update) {
        os_thread_wait(db->folder_update->thread, INFINITE);
        event_cancel(_db_folder_update_complete_proc, db);
        _db_folder_update_complete(db);
    }
    auto *rescan = new (mem_alloc(sizeof(db_folder_update))) db_folder_update;
    rescan->db = db;
    rescan->index = index;
    _db_scan_tree_init(&rescan->tree);
    rescan->tree.leave_held = _db_rdc_watches(db, index);
    rescan->cancel_event = os_event_create();
    db->folder_update = rescan;
    rescan->thread = os_thread_create(_db_folder_update_thread_proc, rescan);
    _db_set_folder_update_status(db, index->path);
    index->next_update = _db_folder_next_update_time(index->schedule_type, index->schedule_value);
}

void _db_folder_update_complete(struct db *db)
{
    db_index_folder *merged = nullptr;
    uint32_t scan_start = 0, scan_end = 0;
    if (db_folder_update *rescan = db->folder_update) {
        if (_db_folder_rescan_merge(db, rescan->index, &rescan->tree)) merged = rescan->index;
        os_thread_join(rescan->thread, INFINITE);
        scan_start = rescan->scan_start;
        scan_end = rescan->scan_end;
        _db_folder_update_free(rescan);
        db->folder_update = nullptr;
        _db_set_folder_update_status(db, nullptr);
    }
    // The directory changes of the folder that arrived during the scan follow the merge, unless
    // the scan read the disk after them.
    _db_rdc_release_deferred(db, merged, scan_start, scan_end);
    db_monitor_folder_read_directory_changes_update(db);
    debug_printf("leave folder update\n");
}

void _db_folder_update_complete_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    // The ready procedure calls again when the last job has ended.
    if (db_is_busy(db)) {
        db->deferred_folder_update_complete = 1;
        return;
    }
    if (db->loaded) {
        _db_wait(db, "_db_folder_update_complete_proc");
        _db_folder_update_complete(db);
    }
    db_folders_check_for_updates(db);
}

void _db_folder_update_stop(struct db *db)
{
    db_folder_update *rescan = db->folder_update;
    if (!rescan) return;
    rescan->tree.cancel.store(1);
    SetEvent(rescan->cancel_event);
    os_thread_join(rescan->thread, INFINITE);
    _db_folder_update_free(rescan);
    event_cancel(_db_folder_update_complete_proc, db);
    db->deferred_folder_update_complete = 0;
    _db_set_folder_update_status(db, nullptr);
    db->folder_update = nullptr;
}
