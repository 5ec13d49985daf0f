// The rebuild decision, the preparation of a rebuild on the UI thread, and the settings that
// need no rebuild.
#include "index/db_rebuild.h"

#include <windows.h>

#include <cstring>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/event.h"
#include "base/block_array.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/paths.h"
#include "base/ui_text.h"
#include "db/db_internal.h"
#include "index/db_folder_update.h"
#include "index/db_filelist_watch.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild_internal.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"
#include "volume/service_client.h"
#include "volume/volume_list.h"

namespace {

// The status while a file-list db opens its list.
constexpr int UI_OPENING_FILE_LIST = 564;

// Byte comparison of a configured text, resolved as a path, with an index's text.
int _db_rebuild_resolved_differs(const char *configured, const char *indexed)
{
    utf8_buf resolved;
    utf8_buf_init(&resolved);
    // Only the configured side is resolved. The index's text is compared as it stands, so an index
    // has to store its path already resolved, or it would differ at each check and ask for a
    // rebuild each time. A change of letter case that survives the resolving counts as a
    // difference.
    utf8_buf_path_resolve(&resolved, configured ? configured : "");
    int differs = strcmp(resolved.buf, indexed ? indexed : "") != 0;
    utf8_buf_kill(&resolved);
    return differs;
}

// The tests run from the coarsest to the finest and the first difference decides. The null and
// type tests must stay ahead of the cast to a volume index, because the caller's position in the
// index list may be past its end or on an index of another type.
int _db_rebuild_volume_index_changed(db_index *index, const volume_entry *volume, int32_t type)
{
    int ntfs = type == DB_INDEX_NTFS;
    if (!index) {
        debug_color_printf(DEBUG_MAGENTA, ntfs ? "rebuild: new ntfs volume\n" : "rebuild: new refs volume\n");
        return 1;
    }
    if (index->type != type) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: index type changed\n");
        return 1;
    }
    auto *v = static_cast<db_index_volume *>(index);
    if (_db_rebuild_resolved_differs(volume->volume_guid_path, v->volume_name)) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: guid changed\n");
        return 1;
    }
    if (_db_rebuild_resolved_differs(volume->path, v->path)) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: path changed\n");
        return 1;
    }
    // A ReFS index does not compare its root.
    if (ntfs && strcmp(volume->root ? volume->root : "", v->root ? v->root : "") != 0) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: root changed\n");
        return 1;
    }
    // Null and empty count as the same text here. The setting is compared byte by byte as
    // configured, without resolving, for both volume types.
    if (strcmp(volume->include_only ? volume->include_only : "", v->include_only ? v->include_only : "") !=
        0) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: include only changed\n");
        return 1;
    }
    return 0;
}

// Walks one volume list with the index list: 1 when an index does not describe its volume. The
// caller keeps the list.
int _db_rebuild_walk_volumes(struct db *db, db_index **index, volume_entry *list, int32_t type,
                             int32_t *recent_changes_changed, int32_t *monitors_changed)
{
    // *index is the caller's position in the index list and moves on by one for each volume that
    // matches, so the ReFS walk starts where the NTFS walk ended. On a change it stays at the
    // index that did not match.
    int changed = 0;
    for (volume_entry *v = list; v && !changed; v = v->next) {
        changed = type == DB_INDEX_NTFS ? _db_rebuild_is_ntfs_index_changed(db, *index, v)
                                        : _db_rebuild_is_refs_index_changed(db, *index, v);
        // Leaves before the index is used, since a volume without an index reports a change with
        // *index null.
        if (changed) break;
        auto *volume = static_cast<db_index_volume *>(*index);
        // The new settings are taken over only when the caller gives both flags. With either one
        // null the index keeps its old values, so a later call that gives both still finds the
        // difference.
        if (recent_changes_changed && monitors_changed) {
            // Both sides are reduced to true or false first, so a stored 1 against a configured 2
            // is no change.
            if (!volume->load_recent_changes != !v->load_recent_changes) {
                volume->load_recent_changes = v->load_recent_changes;
                *recent_changes_changed = 1;
            }
            if (!volume->monitor != !v->monitor) {
                volume->monitor = v->monitor;
                *monitors_changed = 1;
            }
        }
        *index = (*index)->next;
    }
    return changed;
}

// An entry counts only when GUID path, path and root all agree byte for byte, null being equal to
// empty. A volume configured at D: that is now mounted at E: therefore gives 0 despite its
// unchanged GUID, and db_rebuild hands it to the configuration again.
int _db_rebuild_volume_is_configured(const config_volume *head, const volume_entry *v)
{
    for (const config_volume *c = head; c; c = c->next) {
        if (strcmp(c->guid ? c->guid : "", v->volume_guid_path ? v->volume_guid_path : "") == 0 &&
            strcmp(c->path ? c->path : "", v->path ? v->path : "") == 0 &&
            strcmp(c->root ? c->root : "", v->root ? v->root : "") == 0)
            return 1;
    }
    return 0;
}

// The queries forget everything that points into the records about to go.
void _db_rebuild_clear_queries(struct db *db)
{
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_query_free_ops(q);
        _db_query_clear_results(q);
        _db_query_clear_selection(q);
        _db_ghost_clear(q);
        // Notifications already queued would run after the results they speak of are gone.
        // db_rebuild posts a new results event for each query once the job is prepared.
        event_cancel(_db_query_results_changed_proc, q);
        event_cancel(_db_query_status_changed_proc, q);
        event_cancel(_db_query_fileinfo_cache_changed_proc, q);
        EnterCriticalSection(&db->text_lock);
        // The text is detached under the lock and freed outside it, so a thread that reads
        // status_text under the lock finds either the whole text or null, and the lock is not held
        // during the free.
        char *status = q->status_text;
        q->status_text = nullptr;
        LeaveCriticalSection(&db->text_lock);
        if (status) mem_free(status);
        // The posted event was cancelled above, so the flag must not go on saying that one is
        // under way.
        q->results_changed_posted = 0;
        _db_itemref_clear_all(q);
        _db_query_fileinfo_clear(q);
        q->pending_sort = q->sort;
    }
}

// The caller has filled the job, set the status and raised pending_jobs before this. From the
// thread's creation on the job record belongs to the thread, which frees it, so nothing here may
// touch it afterwards.
void _db_rebuild_start(struct db *db, rebuild_job *job)
{
    db->job_query = nullptr;
    os_thread *thread = os_thread_create(_db_rebuild_thread_proc, job);
    db->job_thread = thread;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Starting a rebuild

os_thread *db_rebuild(struct db *db, int mark_all_out_of_date)
{
    // The previous job has to be over before its results, events and counters are taken apart
    // below. The read-only test comes after the wait but before the first change to the db.
    _db_wait(db, "db_rebuild");
    if (db_read_only) return nullptr;
    debug_printf("create db %d\n", mark_all_out_of_date);
    debug_printf("save run history\n");
    // Has to come before the run history arrays are emptied further down, as the entries are
    // written from the db's memory.
    _db_run_history_write(db);
    // The mark stays when that save failed, and the entries go with the rebuild to its load, which
    // takes them in place of the older file: no count of this session is lost.
    if (run_history_enabled && !db->file_list_path) _db_run_history_keep_unsaved(db);
    if (mark_all_out_of_date) {
        debug_printf("set ood\n");
        _db_set_all_indexes_out_of_date(db);
    }
    debug_printf("clear queries\n");
    _db_rebuild_clear_queries(db);
    debug_printf("clear folder updates\n");
    _db_folder_update_stop(db);

    debug_printf("remove events\n");
    // The ended job may have left completion events in the queue. Run later, they would act on a
    // db that is being emptied or that already belongs to the new job.
    event_cancel(_db_ready_proc, db);
    event_cancel(_db_load_complete_proc, db);
    event_cancel(_db_out_of_date_proc, db);
    event_cancel(_db_folder_update_complete_proc, db);
    event_cancel(_db_changed_items_proc, db);
    // Set to 0 rather than counted down, because the completions just cancelled will not run. The
    // new job then raises it to exactly 1.
    db->pending_jobs = 0;
    _db_set_status(db, nullptr);
    _db_set_folder_update_status(db, nullptr);
    block_array *emptied[] = {
        &db->recent_change_by_item,        &db->recent_change_by_date,     &db->run_history_entries_by_path,
        &db->run_history_entries_by_count, &db->run_history_links_by_item, &db->run_history_links_by_count,
        &db->run_history_links_by_date,
    };
    for (block_array *array : emptied) block_array_clear(array);
    db->run_history_loaded = 0;

    debug_printf("clear monitors\n");
    _db_monitor_stop_all(db);
    debug_printf("destroy service\n");
    if (db->service_client) {
        service_client_destroy(db->service_client);
        db->service_client = nullptr;
    }
    // The rebuilt db may try the service again.
    db->service_connect_attempted = 0;
    debug_printf("clear read dir changes\n");
    _db_rdc_stop(db);
    // The flag pairs the release with one earlier hold, so a second rebuild in a row does not
    // release the timer twice.
    if (db->folder_timer_held) {
        app_folder_update_timer_release();
        db->folder_timer_held = 0;
    }
    debug_printf("clear filelist monitor\n");
    _db_monitor_filelist_watch_stop(db);
    // Work put off for the old index list is dropped along with it, as the rebuild reads or reuses
    // each source anyway.
    db->deferred_file_list_check = 0;
    db->deferred_folder_update_complete = 0;

    block_array_clear(&db->ntfs_folder_array);
    block_array_clear(&db->refs_folder_array);
    db->loaded = 0;
    db->built = 0;
    db->access_denied = 0;
    db->file_list_outcome = 0;
    db->recent_changes_enabled = index_recent_changes;

    _db_set_status(db, "Creating database...");
    // Raised before the thread exists, so that db_apply_settings sees a job under way and puts its
    // settings off instead of waiting.
    db->pending_jobs++;
    db->job_query = nullptr;

    auto *job = static_cast<rebuild_job *>(mem_alloc(sizeof(rebuild_job)));
    // The allocation is raw memory. Zeroing gives empty list heads and null working pointers,
    // which the list copies below build on; the exclude filter still needs its own init.
    memset(static_cast<void *>(job), 0, sizeof(rebuild_job));
    job->db = db;
    debug_printf("create volume list\n");
    // The volume lists are not freed here, since they go to the job thread along with the job.
    job->ntfs_volumes = ntfs_volume_list_create(1);
    job->refs_volumes = refs_volume_list_create(1);
    // The layout and the settings after it are copies taken on the UI thread, so the job works
    // from one fixed configuration even when the user changes settings while it runs.
    _db_layout_from_config(&job->layout);
    job->run_history_enabled = run_history_enabled;
    // Volumes included by default are written into the configuration.
    for (volume_entry *v = job->ntfs_volumes; v; v = v->next)
        if (!_db_rebuild_volume_is_configured(config_ntfs_volume_head, v))
            config_ntfs_volume_set(v->volume_guid_path, v->path, v->root, 1, v->load_recent_changes,
                                   v->include_only, v->monitor);
    // As for NTFS, only volumes with no matching entry are written, so the settings of a volume
    // that is already configured are not overwritten by a rebuild.
    for (volume_entry *v = job->refs_volumes; v; v = v->next)
        if (!_db_rebuild_volume_is_configured(config_refs_volume_head, v))
            config_refs_volume_set(v->volume_guid_path, v->path, v->root, 1, v->load_recent_changes,
                                   v->include_only, v->monitor);

    debug_printf("copy config\n");
    // Copied for the same reason as the layout: the UI thread may edit the configured lists while
    // the job walks its own.
    config_file_list_copy(&job->file_lists_head, &job->file_lists_tail, config_file_list_head);
    config_folder_list_copy(&job->folders_head, &job->folders_tail, config_folder_head);
    exclude_filter_init(&job->exclude);
    exclude_filter_load_config(&job->exclude);

    debug_printf("fire create events\n");
    // Posted rather than called, so the windows learn of the emptied results after this function
    // has returned, when the db is in its new state.
    for (db_query *q = db->query_first; q; q = q->next) {
        event_post(_db_query_results_changed_proc, q);
        event_post(_db_query_db_create_proc, q);
    }
    debug_printf("start rebuild thread\n");
    _db_rebuild_start(db, job);
    return db->job_thread;
}

// Unlike db_rebuild this waits for no job, cancels no event and clears no query, so the caller has
// to pass a db with no job running and no query that still points into its records.
os_thread *db_rebuild_over_file_list(struct db *db)
{
    _db_set_status(db, "%s", ui_text(UI_OPENING_FILE_LIST));
    db->pending_jobs++;
    db->loaded = 0;
    auto *job = static_cast<rebuild_job *>(mem_alloc(sizeof(rebuild_job)));
    memset(static_cast<void *>(job), 0, sizeof(rebuild_job));
    job->db = db;
    // Every property, whatever the index settings say; presorted arrays as configured.
    uint32_t flags = DB_LAYOUT_PROPERTIES;
    if (index_folder_size) flags |= DB_LAYOUT_FOLDER_SIZE;
    if (fast_size_sort) flags |= DB_LAYOUT_FAST_SIZE;
    if (fast_path_sort) flags |= DB_LAYOUT_FAST_PATH;
    if (fast_extension_sort) flags |= DB_LAYOUT_FAST_EXTENSION;
    if (fast_date_created_sort) flags |= DB_LAYOUT_FAST_DATE_CREATED;
    if (fast_date_modified_sort) flags |= DB_LAYOUT_FAST_DATE_MODIFIED;
    if (fast_date_accessed_sort) flags |= DB_LAYOUT_FAST_DATE_ACCESSED;
    if (fast_attributes_sort) flags |= DB_LAYOUT_FAST_ATTRIBUTES;
    _db_layout_set_flags(&job->layout, flags);
    job->run_history_enabled = run_history_enabled;
    // The volume and folder lists stay null from the zeroing, which leaves this list as the job's
    // only source.
    config_file_list_add(&job->file_lists_head, &job->file_lists_tail, db->file_list_path, 0);
    // Initialised but not loaded from the configuration: the empty filter keeps nothing out, so
    // the db shows each row of its list.
    exclude_filter_init(&job->exclude);
    _db_rebuild_start(db, job);
    return db->job_thread;
}

// ---------------------------------------------------------------------------------------------
// The decision

int _db_rebuild_is_ntfs_index_changed(struct db *, db_index *index, const volume_entry *volume)
{
    return _db_rebuild_volume_index_changed(index, volume, DB_INDEX_NTFS);
}

int _db_rebuild_is_refs_index_changed(struct db *, db_index *index, const volume_entry *volume)
{
    return _db_rebuild_volume_index_changed(index, volume, DB_INDEX_REFS);
}

// Only the type and the file name are compared. A changed file behind the same name is found by
// _db_filelists_is_change, and the monitor setting is taken over by the caller without a rebuild.
int _db_rebuild_is_filelist_index_changed(db_index *index, const config_file_list *file_list)
{
    if (!index) return 1;
    if (index->type != DB_INDEX_FILE_LIST) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: index type changed\n");
        return 1;
    }
    if (_db_rebuild_resolved_differs(file_list->path, static_cast<db_index_file_list *>(index)->file_name)) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: filelist filename changed\n");
        return 1;
    }
    return 0;
}

// Only the type and the path count. Buffer size, rescan and schedule settings can change in place,
// so the caller copies them into the index instead.
int _db_rebuild_is_folder_index_changed(db_index *index, const config_folder *folder)
{
    if (!index) return 1;
    if (index->type != DB_INDEX_FOLDER) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: index type changed\n");
        return 1;
    }
    if (_db_rebuild_resolved_differs(folder->path, static_cast<db_index_folder *>(index)->path)) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: folder filename changed\n");
        return 1;
    }
    return 0;
}

// The configuration and the index list are walked in step, in the fixed order NTFS volumes, ReFS
// volumes, file lists, folders, so a changed order is a change too. With C:, D: and a folder
// configured but indexes only for C: and the folder, D: meets the folder's index, the types differ
// and the answer is 1.
int _db_rebuild_is_needed(struct db *db, int32_t *recent_changes_changed, int32_t *monitors_changed)
{
    // Zeroed ahead of the first return, because db_apply_settings passes variables it has not
    // initialised and reads them whenever the answer is 0.
    if (recent_changes_changed) *recent_changes_changed = 0;
    if (monitors_changed) *monitors_changed = 0;
    if (db_read_only) return 0;

    db_layout layout;
    _db_layout_from_config(&layout);
    // Values the records lack can only come from reading every source again.
    if (_db_layout_needs_more_properties(db->layout.flags, &layout)) {
        // The marks are what make the following db_rebuild(db, 0) read the sources. Without them
        // it would reuse records that lack the new values.
        _db_set_all_indexes_out_of_date(db);
        return 1;
    }
    // Any other difference, such as a property dropped or a presorted array switched, can be met
    // from the records at hand, so a rebuild is asked for but no index is marked.
    if (layout.flags != db->layout.flags) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: flags changed\n");
        return 1;
    }

    exclude_filter filter;
    exclude_filter_init(&filter);
    exclude_filter_load_config(&filter);
    int excludes_changed = 0;
    if (exclude_filter_is_changed(db->exclude, &filter)) {
        // Items the old filter kept out can only come from the sources.
        _db_set_all_indexes_out_of_date(db);
        excludes_changed = 1;
    } else {
        // A difference found only by this second test still asks for a rebuild but leaves the
        // indexes unmarked, so their records can be reused.
        excludes_changed = exclude_filter_is_changed_ordered(db->exclude, &filter);
    }
    exclude_filter_kill(&filter);
    if (excludes_changed) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: excludes changed\n");
        return 1;
    }

    // One position runs through all four walks below. Each walk goes on from the index where the
    // one before it stopped.
    db_index *index = db->index_first;
    volume_entry *ntfs = ntfs_volume_list_create(1);
    int changed =
        _db_rebuild_walk_volumes(db, &index, ntfs, DB_INDEX_NTFS, recent_changes_changed, monitors_changed);
    ntfs_volume_list_free(ntfs);
    if (changed) return 1;
    volume_entry *refs = refs_volume_list_create(1);
    changed =
        _db_rebuild_walk_volumes(db, &index, refs, DB_INDEX_REFS, recent_changes_changed, monitors_changed);
    refs_volume_list_free(refs);
    if (changed) return 1;
    for (const config_file_list *f = config_file_list_head; f; f = f->next) {
        if (_db_rebuild_is_filelist_index_changed(index, f)) return 1;
        // No flag reports this change, nor those of the folders below: db_apply_settings restarts
        // the file-list watch and the folder monitors without asking whether they changed.
        static_cast<db_index_file_list *>(index)->monitor = f->monitor_changes;
        index = index->next;
    }
    for (const config_folder *f = config_folder_head; f; f = f->next) {
        if (_db_rebuild_is_folder_index_changed(index, f)) return 1;
        auto *folder = static_cast<db_index_folder *>(index);
        folder->monitor = f->monitor_changes;
        folder->buffer_size = f->buffer_size;
        folder->rescan_if_full = f->rescan_if_full_list;
        int32_t type = _db_folder_schedule_type(f);
        int32_t value = _db_folder_schedule_value(f);
        // The next update is worked out anew only when the schedule itself changed. Otherwise
        // applying an unrelated setting would move the time of an update that is already due to
        // come.
        if (type != folder->schedule_type || value != folder->schedule_value) {
            folder->schedule_type = type;
            folder->schedule_value = value;
            folder->next_update = _db_folder_next_update_time(type, value);
        }
        index = index->next;
    }
    // Whatever is left over has no configured source any more. With indexes for C: and D: and only
    // C: configured, the position stands on D: here. An added source was already found above as a
    // null index.
    if (index) {
        debug_color_printf(DEBUG_MAGENTA, "rebuild: index removed\n");
        return 1;
    }
    // An out-of-date index asks for a rebuild only when its source answers again. Otherwise a
    // drive that stays disconnected would cause one each time settings are applied.
    return _db_is_out_of_date_index_available(db) || _db_filelists_is_change(db);
}

int _db_is_out_of_date_index_available(struct db *db)
{
    for (db_index *index = db->index_first; index; index = index->next) {
        if (!index->out_of_date) continue;
        const char *name;
        int available = 0;
        switch (index->type) {
        case DB_INDEX_NTFS:
        case DB_INDEX_REFS:
            name = static_cast<db_index_volume *>(index)->path;
            available = _db_rebuild_is_volume_available(db, static_cast<db_index_volume *>(index));
            break;
        case DB_INDEX_FILE_LIST: {
            name = static_cast<db_index_file_list *>(index)->file_name;
            // The open is only a test that the list can be read now, so the handle is closed at
            // once.
            HANDLE h = os_file_open_read(name, 0);
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
                available = 1;
            }
            break;
        }
        case DB_INDEX_FOLDER: {
            name = static_cast<db_index_folder *>(index)->path;
            file_info info;
            available = _db_folder_get_info(name, &info);
            break;
        }
        default: continue;
        }
        debug_color_printf(DEBUG_MAGENTA, "is out of date volume available %s: %d\n", name, available);
        if (available) return 1;
    }
    return 0;
}

int _db_filelists_is_change(struct db *db)
{
    debug_printf("check for file list changes\n");
    uint64_t start = debug_get_microseconds();
    int changed = 0;
    if (db->loaded && !db_read_only) {
        _db_wait(db, "_db_filelists_is_change");
        for (db_index *index = db->index_first; index; index = index->next) {
            // A list that is already marked is passed over, so one new file date is reported by
            // one call only; the next call returns 0 for it.
            if (index->type != DB_INDEX_FILE_LIST || index->out_of_date) continue;
            auto *list = static_cast<db_index_file_list *>(index);
            file_info info;
            // Any other date counts as a change, an older one too, as when a backup copy is put
            // back in place of the list.
            os_file_get_info(list->file_name, &info);
            // A list that cannot be read (deleted) keeps its records.
            if (info.date_modified == FILE_INFO_NOT_AVAILABLE || info.date_modified == list->file_date)
                continue;
            debug_printf("filelist out of date\n");
            index->out_of_date = 1;
            changed = 1;
        }
    }
    debug_color_printf(DEBUG_BLUE, "checked for file list changes in %f seconds\n",
                       static_cast<uint32_t>(debug_get_microseconds() - start));
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Settings

void db_apply_settings(struct db *db, int *search_again)
{
    // Joining a rebuild would hold every window for as long as it reads the volumes.
    if (db->job_thread && db->pending_jobs > 0 && os_thread_wait(db->job_thread, 0) == WAIT_TIMEOUT) {
        debug_printf("apply settings when the job ends\n");
        db->deferred_apply_settings = 1;
        return;
    }
    _db_wait(db, "db_apply_settings");
    int32_t recent_changes_changed, monitors_changed;
    // Even when the answer is 0 this call has already copied the new monitor and schedule values
    // into the indexes, and the rest of this function works from them.
    if (_db_rebuild_is_needed(db, &recent_changes_changed, &monitors_changed)) {
        // *search_again stays as it was, because the rebuild itself posts an event to each query.
        // It is only ever set to 1 in this function, so the caller has to start it at 0.
        db_rebuild(db, 0);
        return;
    }
    if (db->recent_changes_enabled && recent_changes_changed) {
        _db_recent_change_load(db);
        *search_again = 1;
    }
    if (_db_recent_change_enabled_changed(db)) *search_again = 1;
    // The new values are already in the indexes, so nothing is lost by leaving here without
    // starting a watch.
    if (monitor_pause || db_read_only) return;
    if (monitors_changed) {
        // The volume monitors are stopped and set up again as a whole, but only when some volume's
        // monitor setting changed. An out-of-date index gets none.
        _db_monitor_stop_all(db);
        for (db_index *index = db->index_first; index; index = index->next) {
            if (index->out_of_date) continue;
            auto *volume = static_cast<db_index_volume *>(index);
            if (index->type == DB_INDEX_NTFS && volume->monitor) _db_monitor_ntfs_add(db, volume);
            if (index->type == DB_INDEX_REFS && volume->monitor) _db_monitor_refs_add(db, volume);
        }
        _db_monitor_start_all(db);
    }
    // Folder monitors are set up anew at each call, since no flag tells whether a folder's
    // monitor, buffer size or rescan setting changed.
    _db_rdc_stop(db);
    int added = 0;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type != DB_INDEX_FOLDER) continue;
        auto *folder = static_cast<db_index_folder *>(index);
        if (!folder->monitor) continue;
        if (_db_rdc_monitor_add(db, folder, folder->path, folder->buffer_size, folder->rescan_if_full))
            added = 1;
    }
    // With no monitor added, because no folder asks for one or each add failed, the
    // directory-change thread is not started.
    if (added) {
        _db_rdc_start(db);
        _db_rdc_register_device_notifications(db);
    }
    // Follows the schedule values that the decision above may have changed in the folder indexes.
    _db_folder_update_timer_update(db);
    _db_monitor_filelist_watch_start(db);
}

void _db_apply_deferred_settings(struct db *db)
{
    // Cleared first, because db_apply_settings sets the flag again when it finds another job
    // running. Clearing it afterwards would lose those settings.
    db->deferred_apply_settings = 0;
    int search_again = 0;
    db_apply_settings(db, &search_again);
    if (!search_again) return;
    // The caller that first applied the settings has long returned with its own flag unset, so the
    // queries are told by event to search again.
    for (db_query *q = db->query_first; q; q = q->next) event_post(_db_query_db_create_proc, q);
}

void db_mark_out_of_date_by_path(struct db *db, const char *path)
{
    utf8_buf text;
    utf8_buf_init(&text);
    utf8_buf_copy_utf8(&text, path);
    utf8_buf_path_strip_separator(&text);
    for (db_index *index = db->index_first; index; index = index->next) {
        // Stays null for a file-list index, which is therefore never marked here, even when its
        // file name equals the path.
        const char *indexed = nullptr;
        if (index->type == DB_INDEX_NTFS || index->type == DB_INDEX_REFS)
            indexed = static_cast<db_index_volume *>(index)->path;
        else if (index->type == DB_INDEX_FOLDER)
            indexed = static_cast<db_index_folder *>(index)->path;
        // The loop goes on after a match, so a volume index and a folder index of the same path
        // are both marked.
        if (indexed && utf8_compare_nocase(indexed, text.buf) == 0) index->out_of_date = 1;
    }
    utf8_buf_kill(&text);
}
