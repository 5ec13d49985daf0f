// Subtree removal and move. A record knows only its parent, so a folder's subtree is found by
// scanning both name arrays on several threads, then removed, or unlinked and re-added under
// the folder's new record.
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "db/db_subtree_internal.h"
#include "index/exclude_filter.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/os_thread.h"
#include "os/sort.h"

volatile LONG _db_subtree_scan_count = 0;
int32_t _db_subtree_probe_enabled = 1;

int32_t _db_subtree_thread_count(int32_t blocks, int32_t processors, int32_t max_threads_setting,
                                 int32_t subtree_max_threads_setting)
{
    if (blocks <= 0) return 0;
    int32_t threads = blocks;
    if (max_threads_setting != 0 && max_threads_setting < threads) threads = max_threads_setting;
    if (subtree_max_threads_setting != 0) {
        if (subtree_max_threads_setting < threads) threads = subtree_max_threads_setting;
    } else if (processors / 2 != 0 && processors / 2 < threads) {
        threads = processors / 2;
    }
    if (processors < threads) threads = processors;
    return threads < 1 ? 1 : threads;
}

void _db_find_descendant_folders_thread(void *param)
{
    db_subtree_slice *slice = static_cast<db_subtree_slice *>(param);
    const block_array *array = slice->array;
    for (int32_t b = slice->first_block; b < slice->first_block + slice->block_count; b++) {
        void **run = array->blocks[b]->items();
        for (int32_t i = 0; i < array->blocks[b]->count; i++) {
            for (const void *p = _db_item_get_parent(run[i]); p; p = _db_item_get_parent(p)) {
                if (p == slice->target) {
                    ptr_page_list_append(&slice->results, run[i]);
                    break;
                }
            }
        }
    }
}

void _db_find_descendant_files_thread(void *param)
{
    db_subtree_slice *slice = static_cast<db_subtree_slice *>(param);
    const block_array *array = slice->array;
    for (int32_t b = slice->first_block; b < slice->first_block + slice->block_count; b++) {
        void **run = array->blocks[b]->items();
        for (int32_t i = 0; i < array->blocks[b]->count; i++) {
            const void *parent = _db_item_get_parent(run[i]);
            if (parent && _db_item_get_parent(parent) == slice->target)
                ptr_page_list_append(&slice->results, run[i]);
        }
    }
}

namespace {

// Runs one pass over an array on its threads and appends what they found, slice by slice.
void _db_subtree_search(struct db *db, const block_array *array, os_thread_job job, const void *target,
                        std::vector<void *> *out)
{
    int32_t blocks = array->block_count;
    int32_t threads = _db_subtree_thread_count(blocks, static_cast<int32_t>(os_processor_count), max_threads,
                                               find_subfolders_and_files_max_threads);
    if (!threads) return;
    std::vector<db_subtree_slice> slices(static_cast<size_t>(threads));
    for (int32_t i = 0; i < threads; i++) {
        db_subtree_slice &s = slices[static_cast<size_t>(i)];
        s.db = db;
        ptr_page_list_init(&s.results);
        s.array = array;
        s.first_block = static_cast<int32_t>(static_cast<int64_t>(i) * blocks / threads);
        s.block_count = static_cast<int32_t>(static_cast<int64_t>(i + 1) * blocks / threads) - s.first_block;
        s.target = target;
        s.thread = os_thread_create(job, &s);
    }
    for (db_subtree_slice &s : slices) {
        os_thread_join(s.thread, INFINITE);
        size_t first = out->size();
        out->resize(first + ptr_page_list_get_count(&s.results));
        ptr_page_list_copy_to_array(&s.results, out->data() + first);
        ptr_page_list_kill(&s.results);
    }
}

// 1 when a folder or file of the arrays has the folder as its parent. A folder index keeps its
// path arrays: the children of a folder sit together in them (with the children of its case and
// diacritic twins), so one binary search answers instead of a scan of the whole db.
int _db_probe_compare(const void *record, const void *folder)
{
    return _db_compare_ancestors_folded(_db_item_get_parent(record), static_cast<const db_folder *>(folder));
}

// The same order with the equal range counted as above the key: the insert position found with
// it lies just before the range.
int _db_probe_compare_lower(const void *record, const void *folder)
{
    int r = _db_probe_compare(record, folder);
    return r ? r : 1;
}

int _db_probe_array(const block_array *array, const db_folder *folder)
{
    if (!array->count) return 0;
    int32_t block = 0, slot = -1;
    block_array_find_insert_pos(array, &block, &slot, _db_probe_compare_lower, folder);
    for (void *item; (item = block_array_next(array, &block, &slot)) != nullptr;) {
        if (_db_probe_compare(item, folder) != 0) break;
        if (_db_item_get_parent(item) == folder) return 1;
    }
    return 0;
}

int _db_subtree_may_have_children(struct db *db, db_index *index, const db_folder *folder)
{
    if (!_db_subtree_probe_enabled || !(db->layout.flags & DB_LAYOUT_FAST_PATH)) return 1;
    if (index->type != DB_INDEX_FOLDER && index->type != DB_INDEX_FILE_LIST) return 1;
    return _db_probe_array(&db->folder_path_array, folder) || _db_probe_array(&db->file_path_array, folder);
}

// Appends the records of a path array whose parent is the folder: they lie in the range of the
// folder's folded path, among the children of its case and diacritic twins.
void _db_children_in(const block_array *array, const db_folder *folder, std::vector<void *> *out)
{
    if (!array->count) return;
    int32_t block = 0, slot = -1;
    block_array_find_insert_pos(array, &block, &slot, _db_probe_compare_lower, folder);
    for (void *item; (item = block_array_next(array, &block, &slot)) != nullptr;) {
        if (_db_probe_compare(item, folder) != 0) break;
        if (_db_item_get_parent(item) == folder) out->push_back(item);
    }
}

// Subtrees of up to this many folders (or a thousandth of the db's records, when more) are
// found folder by folder in the path arrays: two binary searches each, against a scan of the
// whole db that costs the same whatever it finds.
constexpr size_t DB_SUBTREE_WALK_FOLDERS = 256;

// The subtree from the path arrays, in the order the scan finds it (each list in its name
// array's order); false, with nothing found, when the subtree is too large for it.
bool _db_walk_subtree(struct db *db, const db_folder *folder, std::vector<void *> *folders,
                      std::vector<void *> *files)
{
    if (!_db_subtree_probe_enabled || !(db->layout.flags & DB_LAYOUT_FAST_PATH)) return false;
    size_t most = static_cast<size_t>(db->folder_name_array.count + db->file_name_array.count) / 1024;
    if (most < DB_SUBTREE_WALK_FOLDERS) most = DB_SUBTREE_WALK_FOLDERS;
    std::vector<void *> found;
    const db_folder *current = folder;
    for (size_t next = 0;;) {
        _db_children_in(&db->folder_path_array, current, &found);
        if (found.size() > most) return false;
        if (next == found.size()) break;
        current = static_cast<const db_folder *>(found[next++]);
    }
    std::vector<void *> found_files;
    _db_children_in(&db->file_path_array, folder, &found_files);
    for (void *f : found)
        _db_children_in(&db->file_path_array, static_cast<const db_folder *>(f), &found_files);
    sort_quicksort(found.data(), static_cast<int32_t>(found.size()), _db_folder_compare_name);
    sort_quicksort(found_files.data(), static_cast<int32_t>(found_files.size()), _db_file_compare_name);
    folders->insert(folders->end(), found.begin(), found.end());
    files->insert(files->end(), found_files.begin(), found_files.end());
    return true;
}

// Finds every folder and file below the folder. While the files are searched, the folder and
// every folder found below it have the marker as their parent, so a file's test is one compare.
void _db_find_subtree(struct db *db, db_index *index, db_folder *folder, std::vector<void *> *folders,
                      std::vector<void *> *files)
{
    if (!_db_subtree_may_have_children(db, index, folder)) return;
    if (_db_walk_subtree(db, folder, folders, files)) return;
    InterlockedIncrement(&_db_subtree_scan_count);
    _db_subtree_search(db, &db->folder_name_array, _db_find_descendant_folders_thread, folder, folders);
    int marker_object = 0;
    db_folder *marker = reinterpret_cast<db_folder *>(&marker_object);
    db_folder *saved_parent = _db_item_get_parent(folder);
    _db_item_set_parent(folder, marker);
    std::vector<db_folder *> backup;
    backup.reserve(folders->size());
    for (void *f : *folders) {
        backup.push_back(_db_item_get_parent(f));
        _db_item_set_parent(f, marker);
    }
    debug_printf("parent backup count %d\n", static_cast<int32_t>(backup.size()));
    _db_subtree_search(db, &db->file_name_array, _db_find_descendant_files_thread, marker, files);
    for (size_t i = 0; i < folders->size(); i++) _db_item_set_parent((*folders)[i], backup[i]);
    _db_item_set_parent(folder, saved_parent);
}

void _db_id_array_remove(struct db *db, db_index *index, db_folder *folder)
{
    void *removed = reinterpret_cast<void *>(1);
    if (index->type == DB_INDEX_NTFS) {
        removed = block_array_remove(&db->ntfs_folder_array, _db_ntfs_folder_compare_frn, folder);
    } else if (index->type == DB_INDEX_REFS) {
        removed = block_array_remove(&db->refs_folder_array, _db_refs_folder_compare_file_id, folder);
    }
    if (!removed) _db_change_corrupt(db, "folder FRN array corrupt\n");
}

void _db_drop_folder(struct db *db, db_index *index, db_folder *folder)
{
    _db_recent_change_delete(db, folder);
    _db_run_history_delete_item(db, folder);
    _db_changed_forget(db, folder);
    _db_folder_free(db, index, folder);
}

void _db_drop_file(struct db *db, db_index *index, db_file *file)
{
    _db_recent_change_delete(db, file);
    _db_run_history_delete_item(db, file);
    _db_changed_forget(db, file);
    _db_file_free(db, index, file);
}

// 1 when the item's parents reach the excluded marker before the new folder.
bool _db_below_excluded(const void *item, const void *excluded, const void *new_folder)
{
    for (const void *p = _db_item_get_parent(item); p; p = _db_item_get_parent(p)) {
        if (p == excluded) return true;
        if (p == new_folder) return false;
    }
    return false;
}

uint32_t _db_elapsed(uint64_t start)
{
    return static_cast<uint32_t>(debug_get_microseconds() - start);
}

}  // namespace

void _db_folder_remove_children(struct db *db, db_index *index, db_folder *folder)
{
    uint64_t start = debug_get_microseconds();
    const char *name = _db_item_get_name(folder);
    int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(folder));
    debug_printf("remove subfolders and files from %t\n", name, name_length);
    std::vector<void *> folders, files;
    _db_find_subtree(db, index, folder, &folders, &files);
    for (void *file : files) {
        if (!_db_file_remove(db, index, _db_item_get_parent(file), _db_item_get_name(file),
                             static_cast<int32_t>(_db_item_get_name_length(file)), 0)) {
            _db_change_corrupt(db, "corrupt file name array\n");
        }
    }
    for (void *f : folders) {
        _db_id_array_remove(db, index, static_cast<db_folder *>(f));
        _db_folder_unlink(db, index, static_cast<db_folder *>(f));
    }
    // Unlinking walks the ancestors' names: the frees wait until every folder is out.
    for (void *f : folders) _db_drop_folder(db, index, static_cast<db_folder *>(f));
    debug_printf("removed %d subfolders and %d files from %t in %f seconds\n",
                 static_cast<int32_t>(folders.size()), static_cast<int32_t>(files.size()), name, name_length,
                 _db_elapsed(start));
}

void _db_folder_move_children(struct db *db, db_index *index, db_folder *old_folder, db_folder *new_folder)
{
    if (!new_folder) {
        _db_folder_remove_children(db, index, old_folder);
        return;
    }
    uint64_t start = debug_get_microseconds();
    std::vector<void *> folders, files;
    _db_find_subtree(db, index, old_folder, &folders, &files);
    for (void *f : folders) _db_folder_unlink(db, index, static_cast<db_folder *>(f));
    // The paths of the files below the subfolders change with the subfolders' parents, so those
    // files leave every array first. A file right in the folder keeps its order everywhere but in
    // the path arrays: it leaves just before it comes back, so that each array puts it back into
    // the place it left.
    for (void *f : files) {
        if (_db_item_get_parent(f) != old_folder) _db_file_unlink(db, index, static_cast<db_file *>(f));
    }
    for (void *f : folders) {
        if (_db_item_get_parent(f) == old_folder) _db_item_set_parent(f, new_folder);
    }

    debug_printf("find excluded\n");
    int excluded_object = 0;
    db_folder *excluded = reinterpret_cast<db_folder *>(&excluded_object);
    bool any_excluded = false;
    for (void *f : folders) {
        if (any_excluded && _db_below_excluded(f, excluded, new_folder)) {
            _db_item_set_parent(f, excluded);
            continue;
        }
        const char *name = _db_item_get_name(f);
        int32_t name_length = static_cast<int32_t>(_db_item_get_name_length(f));
        if (!exclude_filter_is_folder_included(db->exclude, _db_item_get_parent(f), name, name_length)) {
            debug_printf("exclude %t\n", name, name_length);
            _db_item_set_parent(f, excluded);
            any_excluded = true;
        }
    }
    if (any_excluded) {
        // Folders met before their excluded ancestor.
        for (void *f : folders) {
            if (_db_item_get_parent(f) != excluded && _db_below_excluded(f, excluded, new_folder)) {
                _db_item_set_parent(f, excluded);
            }
        }
    }

    debug_printf("readd folders\n");
    for (void *f : folders) {
        if (_db_item_get_parent(f) != excluded) _db_folder_readd(db, index, static_cast<db_folder *>(f));
    }
    debug_printf("readd files\n");
    // The files of one folder come one after another: their sizes go up the folders at once.
    db_folder *sized = nullptr;
    uint64_t size_sum = 0;
    auto add_sizes = [&]() {
        if (!sized) return;
        // The sum never stands for an unknown size: such a sum goes up in two steps.
        if (size_sum == FILE_INFO_NOT_AVAILABLE) {
            _db_folder_size_change(db, index, sized, 0, size_sum - 1);
            size_sum = 1;
        }
        _db_folder_size_change(db, index, sized, 0, size_sum);
    };
    for (void *f : files) {
        if (_db_item_get_parent(f) == old_folder) {
            _db_file_unlink(db, index, static_cast<db_file *>(f));
            _db_item_set_parent(f, new_folder);
        }
        if ((any_excluded && _db_below_excluded(f, excluded, new_folder)) ||
            !_db_file_readd_unsized(db, index, static_cast<db_file *>(f))) {
            _db_drop_file(db, index, static_cast<db_file *>(f));
            continue;
        }
        db_folder *parent = _db_item_get_parent(f);
        if (parent != sized) {
            add_sizes();
            sized = parent;
            size_sum = 0;
        }
        uint64_t size = _db_file_get_size(db, f);
        if (size != FILE_INFO_NOT_AVAILABLE) size_sum += size;
    }
    add_sizes();
    if (any_excluded) {
        for (void *f : folders) {
            if (_db_item_get_parent(f) != excluded) continue;
            // Its index is reached through the old folder again, for the id array's order.
            _db_item_set_parent(f, old_folder);
            _db_id_array_remove(db, index, static_cast<db_folder *>(f));
            _db_drop_folder(db, index, static_cast<db_folder *>(f));
        }
    }
    debug_printf("renamed %d subfolders and %d files from %t in %f seconds\n",
                 static_cast<int32_t>(folders.size()), static_cast<int32_t>(files.size()),
                 _db_item_get_name(old_folder), static_cast<int32_t>(_db_item_get_name_length(old_folder)),
                 _db_elapsed(start));
}
