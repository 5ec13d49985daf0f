// Query events and the query's status text.
#include "query/db_query_events.h"

#include <cstdarg>

#include "services/event.h"
#include "base/format.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "query/db_query.h"
#include "query/db_query_dupe.h"
#include "query/db_query_eval.h"
#include "query/db_query_eval_internal.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_itemref.h"
#include "query/db_query_results.h"

namespace {

// Takes an untyped pointer because the event procedures hand on the parameter they were posted
// with. A query without a callback drops the event silently.
void _db_query_send(void *query, int32_t code)
{
    db_query *q = static_cast<db_query *>(query);
    if (q->callback) q->callback(q->user_data, code);
}

}  // namespace

// Folds a burst of changes into one event: results_changed_posted stays 1 from the first call
// until the owner has been told, and later calls in between queue nothing.
void _db_query_results_changed(db_query *query)
{
    if (!query->results_changed_posted) {
        event_cancel(_db_query_fileinfo_cache_changed_proc, query);
        event_post(_db_query_results_changed_proc, query);
        query->results_changed_posted = 1;
    }
    // Done on every call, even when the event is already queued: each further change can shift
    // positions that were looked up since the previous one.
    _db_itemref_invalidate_indexes(query);
    query->result_cursor.kind = DB_RESULT_NONE;
}

void _db_query_results_changed_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    // The owner hears of a burst of changes once, when the database is idle again: the ready
    // procedure queues this once more.
    if (db_query_is_busy(query)) {
        // results_changed_posted is left at 1 on this path, so changes that arrive while the query
        // is busy queue no second event. This flag alone records that a notice is still owed.
        query->results_changed_deferred = 1;
        return;
    }
    // Both flags are cleared before the callback runs, so a change the owner makes from inside it
    // queues a new event instead of being swallowed.
    query->results_changed_deferred = 0;
    query->results_changed_posted = 0;
    _db_query_send(query, DB_QUERY_EVENT_RESULTS_CHANGED);
}

// Unlike the results-changed and ready procedures, this one and the next four forward their event
// without testing whether the query is busy.
void _db_query_db_create_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_REBUILD_STARTED);
}

void _db_query_status_changed_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_STATUS_CHANGED);
}

void _db_query_filelist_invalid_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_FILELIST_INVALID);
}

void _db_query_filelist_not_found_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_FILELIST_NOT_FOUND);
}

void _db_query_access_denied_proc(void *query)
{
    _db_query_send(query, DB_QUERY_EVENT_ACCESS_DENIED);
}

void _db_query_ready_proc(void *query)
{
    // A job started since this was posted: its own end sends the events.
    if (db_query_is_busy(static_cast<db_query *>(query))) return;
    _db_query_send(query, DB_QUERY_EVENT_WAIT_FINISHED);
    _db_query_send(query, DB_QUERY_EVENT_READY);
}

void _db_query_fileinfo_cache_changed_proc(void *param)
{
    db_query *query = static_cast<db_query *>(param);
    // A busy query leaves here without a merge and without noting that one was due. Otherwise the
    // database wait has to return before the merge starts.
    if (db_query_is_busy(query)) return;
    _db_wait(query->db, "_db_query_fileinfo_cache_changed_proc");
    _db_query_fileinfo_merge(query);
}

// Replaces the status text under the database's text_lock, so a reader of status_text needs the
// same lock. A null format clears the text; clearing one that is already null returns early and
// posts no event.
void _db_query_set_status(db_query *query, const char *format, ...)
{
    struct db *db = query->db;
    EnterCriticalSection(&db->text_lock);
    if (!format && !query->status_text) {
        LeaveCriticalSection(&db->text_lock);
        return;
    }
    // The old text is freed before the new one is formatted, so no argument may point into
    // query->status_text.
    if (query->status_text) mem_free(query->status_text);
    query->status_text = nullptr;
    if (format) {
        va_list args;
        va_start(args, format);
        query->status_text = utf8_alloc_vprintf(format, args);
        va_end(args);
    }
    LeaveCriticalSection(&db->text_lock);
    // Posted after the lock is released, and also when the new text equals the old one, since the
    // two are not compared.
    event_post(_db_query_status_changed_proc, query);
}

int _db_query_is_cancelled(const db_query *query)
{
    // The database's current job kind selects which flag counts: 1 reads cancel_sort, 2 reads
    // cancel_extended_info, and any other value falls through to cancel_search. The kind is read
    // once, so both comparisons see the same value.
    const int32_t kind = query->db->job_kind;
    if (kind == 1) return _db_query_flag_load(&query->cancel_sort);
    if (kind == 2) return _db_query_flag_load(&query->cancel_extended_info);
    return _db_query_flag_load(&query->cancel_search);
}

// Any one of three grounds gives 1: property values in use, a folder duplicate term on size, a
// date or attributes, or one of the sort codes listed below. With the first two absent, sort 10
// gives 1 and sort 6 gives 0.
int _db_query_depends_on_fd(const db_query *query)
{
    if (query->uses_property_values) return 1;
    // A duplicate term on a value answers from the value.
    constexpr uint32_t folder_values =
        _db_dupe_bit(1, DB_DUPE_KIND_SIZE) | _db_dupe_bit(1, DB_DUPE_KIND_DATE_CREATED) |
        _db_dupe_bit(1, DB_DUPE_KIND_DATE_MODIFIED) | _db_dupe_bit(1, DB_DUPE_KIND_DATE_ACCESSED) |
        _db_dupe_bit(1, DB_DUPE_KIND_ATTRIBUTES);
    if (query->dupe_kinds & folder_values) return 1;
    switch (query->sort) {
    case 4:
    case 5:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 22:
    case 23: return 1;
    default: return 0;
    }
}

namespace {

// The opcodes whose answer for a folder rests on its name, path, place in the tree or index, or
// on other folders' names, dates or attributes; every other one (values, size dupes, pre-passes,
// counts, readers, type texts) may read a size, the disk or other records.
bool _db_query_opcode_ignores_sizes(int32_t opcode)
{
    // Each duplicate kind owns two consecutive opcodes from 174 on, so a kind numbered 3 would
    // hold 180 and 181. Both opcodes of the size kind are excluded below; duplicates of other
    // kinds do not rest on a folder's size.
    constexpr int32_t size_dupe = 174 + 2 * DB_DUPE_KIND_SIZE;
    const db_query_family family = _db_query_opcode_info(opcode).family;
    if (family == DB_FAMILY_DUPE) return opcode != size_dupe && opcode != size_dupe + 1;
    // A family not listed here counts as ignoring sizes, so a new family that reads a size, the
    // disk or other records has to be added to this list.
    switch (family) {
    case DB_FAMILY_VALUE:
    case DB_FAMILY_DATE_PAIR:
    case DB_FAMILY_PREPASS:
    case DB_FAMILY_COUNT:
    case DB_FAMILY_READER:
    case DB_FAMILY_TYPE: return false;
    default: return true;
    }
}

}  // namespace

// Gives 1 only when a changed folder size can alter neither the matches nor their order. Every
// folder op has to pass, and one doubtful op is enough for 0; an empty program passes once the
// query-wide tests do.
int _db_query_ignores_folder_sizes(const db_query *query)
{
    if (query->uses_property_values || query->needs_result_order) return 0;
    if (query->special_order != DB_SPECIAL_ORDER_NONE) return 0;
    // Under either size order a new size can move a folder within the results even if it still
    // matches.
    if (query->folder_compare == _db_folder_compare_size ||
        query->folder_compare == _db_folder_compare_size_descending) {
        return 0;
    }
    for (const db_query_op *op = query->folder_ops; op; op = op->list_next) {
        // This range test must come first: the catalogue lookup answers DB_FAMILY_CONST for an
        // unknown opcode such as 388, which would then pass as ignoring sizes.
        if (op->opcode < 0 || op->opcode >= DB_QUERY_OPCODE_COUNT) return 0;
        if (!_db_query_opcode_ignores_sizes(op->opcode)) return 0;
    }
    return 1;
}

// The two flags belong to the caller and carry over from folder to folder, so that a run of size
// changes announces the results once and resets the selection cursor once. A folder that is not
// yet a result is matched with prior result 0, and sets the flag only if it is really added.
void _db_query_note_folder_size(db_query *query, void *folder, int *results_told, int *selection_told)
{
    block_array *selection = &query->folder_selection;
    // Nothing is left to announce once the results are told and the selection is either told or
    // empty, which spares the searches below.
    if (*results_told && (*selection_told || !selection->count)) return;
    // Set before the searches below call the query's comparison, as _db_query_recheck also does.
    query->db->current_query = query;
    if (*results_told) {
        // Only a selected result resets the selection's cursor.
        if (block_array_contains(selection, query->folder_compare, folder) &&
            block_array_contains(&query->folder_results, query->folder_compare, folder)) {
            _db_query_reset_selection_cursor(query);
            *selection_told = 1;
        }
        return;
    }
    if (block_array_contains(&query->folder_results, query->folder_compare, folder)) {
        _db_query_results_changed(query);
        *results_told = 1;
        if (selection->count && block_array_contains(selection, query->folder_compare, folder)) {
            _db_query_reset_selection_cursor(query);
            *selection_told = 1;
        }
        return;
    }
    // What the offer back would find: nothing, unless the folder matched all along.
    if (_db_query_match_folder(query, folder, 0) && _db_query_add_folder_result(query, folder))
        *results_told = 1;
}

namespace {

// The special-order entry of a change that the query's special order shows, or null.
void *_db_query_special_entry(const db_query *query, void *recent_change, void *run_history)
{
    // The chosen entry may itself be null. Callers then treat the record as they would without a
    // special order and use the plain folder or file results.
    if (query->special_order == DB_SPECIAL_ORDER_RECENT_CHANGES) return recent_change;
    if (query->special_order == DB_SPECIAL_ORDER_RUN_HISTORY) return run_history;
    return nullptr;
}

// Takes the old entry out of the special-order results: 1 when it was there; *was_selected
// tells whether it was selected too.
int _db_query_take_special(db_query *query, void *entry, int *was_selected)
{
    // *was_selected is written only when the entry was found and removed. A caller that reads it
    // after a 0 must have set it beforehand.
    if (!entry || !_db_query_remove_history_result(query, entry)) return 0;
    *was_selected = _db_query_deselect_history_result(query, entry);
    return 1;
}

void _db_query_forget_old(db_query *query, void *old_item, void *new_item)
{
    // References move to the new record in every case, but the ghost goes only when the record was
    // really replaced; an update in place, with both pointers equal, keeps it.
    _db_itemref_replace_item(query, old_item, new_item);
    if (old_item != new_item) _db_ghost_remove(query, old_item);
}

}  // namespace

// Takes the old file out, remembering whether it was a result and selected, then tests the new one
// and puts it back with its selection. For a selected result that still matches, was_result and
// was_selected are both 1, so the new file is added and selected again.
void _db_query_update_file(db_query *query, void *old_file, void *old_recent_change, void *old_run_history,
                           void *new_file, void *new_recent_change, void *new_run_history)
{
    _db_query_forget_old(query, old_file, new_file);
    // Starts at 1 for the branch where the plain removal succeeds; only the other branch
    // overwrites it, with what the special results say.
    int was_result = 1;
    int was_selected = 0;
    if (_db_query_remove_file_result(query, old_file)) {
        was_selected = _db_query_deselect_file(query, old_file);
    } else {
        void *old_entry = _db_query_special_entry(query, old_recent_change, old_run_history);
        was_result = _db_query_take_special(query, old_entry, &was_selected);
    }
    if (old_file != new_file) _db_query_fileinfo_remove_item(query, old_file);
    // A content or media term keeps a record that was a result instead of reading its file again.
    if (!new_file || !_db_query_match_file(query, new_file, was_result)) return;
    // With a special order the history entry stands in for the file, so the file itself is not
    // added to the plain results.
    if (void *new_entry = _db_query_special_entry(query, new_recent_change, new_run_history)) {
        if (_db_query_add_history_result(query, new_entry) && was_selected) {
            _db_query_select_history_result(query, new_entry);
        }
        return;
    }
    if (_db_query_add_file_result(query, new_file) && was_selected) _db_query_select_file(query, new_file);
}

// Follows the same steps as the file update, except that the special results are tried first and
// the plain folder results only if the entry was not there.
void _db_query_update_folder(db_query *query, void *old_folder, void *old_recent_change,
                             void *old_run_history, void *new_folder, void *new_recent_change,
                             void *new_run_history)
{
    _db_query_forget_old(query, old_folder, new_folder);
    int was_selected = 0;
    void *old_entry = _db_query_special_entry(query, old_recent_change, old_run_history);
    int was_result = _db_query_take_special(query, old_entry, &was_selected);
    if (!was_result && _db_query_remove_folder_result(query, old_folder)) {
        was_result = 1;
        was_selected = _db_query_deselect_folder(query, old_folder);
    }
    if (old_folder != new_folder) _db_query_fileinfo_remove_item(query, old_folder);
    if (!new_folder || !_db_query_match_folder(query, new_folder, was_result)) return;
    if (void *new_entry = _db_query_special_entry(query, new_recent_change, new_run_history)) {
        _db_query_add_history_result(query, new_entry);
        if (was_selected) _db_query_select_history_result(query, new_entry);
        return;
    }
    _db_query_add_folder_result(query, new_folder);
    if (was_selected) _db_query_select_folder(query, new_folder);
}

// Retests a record that stays in place and acts only if its membership changed, so an unchanged
// result keeps its position and selection.
void _db_query_recheck(db_query *query, int is_folder, void *record, void *recent_change, void *run_history)
{
    void *entry = _db_query_special_entry(query, recent_change, run_history);
    // The array and the comparison must be chosen by the same condition, because the search relies
    // on the order in which that array is sorted.
    block_array *results =
        entry ? &query->special_results : (is_folder ? &query->folder_results : &query->file_results);
    db_query_compare compare =
        entry ? query->special_compare : (is_folder ? query->folder_compare : query->file_compare);
    query->db->current_query = query;
    // This and the match below are reduced to 0 or 1, so the equality test compares truth values
    // and not raw return codes.
    const int was_result = block_array_contains(results, compare, entry ? entry : record) != 0;
    const int matches = (is_folder ? _db_query_match_folder(query, record, was_result)
                                   : _db_query_match_file(query, record, was_result)) != 0;
    if (matches == was_result) return;
    if (entry) {
        if (matches) {
            _db_query_add_history_result(query, entry);
        } else if (_db_query_remove_history_result(query, entry)) {
            _db_query_deselect_history_result(query, entry);
        }
    } else if (is_folder) {
        if (matches) {
            _db_query_add_folder_result(query, record);
        } else if (_db_query_remove_folder_result(query, record)) {
            _db_query_deselect_folder(query, record);
        }
    } else if (matches) {
        _db_query_add_file_result(query, record);
    } else if (_db_query_remove_file_result(query, record)) {
        _db_query_deselect_file(query, record);
    }
}

// Passes one folder change to each query in the database's list; before the database is loaded it
// does nothing.
void _db_queries_update_folder(struct db *db, void *old_folder, void *old_recent_change,
                               void *old_run_history, void *new_folder, void *new_recent_change,
                               void *new_run_history)
{
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_query_update_folder(q, old_folder, old_recent_change, old_run_history, new_folder,
                                new_recent_change, new_run_history);
    }
}

// Removes a folder that has no successor, so nothing is matched or added again. Plain and special
// results are both tried, and a folder absent from either is no error.
void _db_queries_remove_folder(struct db *db, void *folder, void *recent_change, void *run_history)
{
    if (!db->loaded) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        _db_itemref_remove_item(q, folder);
        _db_ghost_remove(q, folder);
        if (_db_query_remove_folder_result(q, folder)) _db_query_deselect_folder(q, folder);
        // Only an output slot for the call below; its value is not read here, so it needs no
        // initial value.
        int was_selected;
        _db_query_take_special(q, _db_query_special_entry(q, recent_change, run_history), &was_selected);
        _db_query_fileinfo_remove_item(q, folder);
    }
}
