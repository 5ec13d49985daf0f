// The database object and its job serialisation. The db has no lock: every entry point runs on
// the UI thread and first waits for the one background job that may be working on it (the DB
// wait); work that arrives while a job runs is remembered and replayed by the ready procedure
// that the job posts when it ends.
#include "db/db_job.h"

#include <windows.h>

#include <cstdarg>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/event.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/format.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "db/db_file.h"
#include "db/db_folders.h"
#include "db/db_internal.h"
#include "index/db_folder_update.h"
#include "index/db_filelist_watch.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rebuild.h"
#include "index/exclude_filter.h"
#include "os/os_control.h"
#include "os/os_dialog.h"
#include "os/os_file.h"
#include "os/os_monitor.h"
#include "os/os_thread.h"
#include "os/os_window.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"
#include "volume/service_client.h"

// UI strings of this module.
constexpr int UI_PROGRAM_NAME = 0;
constexpr int UI_OK = 4;
constexpr int UI_CANCEL_QUERY = 1037;
constexpr int UI_CANCEL_SORT = 1129;
constexpr int UI_CANCEL_READ_EXTENDED_INFO = 1130;
constexpr int UI_QUERYING = 1168;

// Posted to the hidden main window when the text naming the folder being rescanned changes.
constexpr UINT DB_FOLDER_UPDATE_STATUS_MESSAGE = 0x1404;

// The cancel box: client area and controls in 96-DPI units.
constexpr int DB_BUSY_BOX_WIDTH = 256;
constexpr int DB_BUSY_BOX_HEIGHT = 73;
// The id dialog templates give a static text.
constexpr int DB_BUSY_BOX_TEXT_ID = 0xFFFF;

// Change marks of a file-information cache entry that a record update set.
constexpr uint8_t DB_FILEINFO_CHANGE_MARKS =
    FILEINFO_CHANGED | FILEINFO_ICON_CHANGED | FILEINFO_THUMBNAIL_CHANGED;

int32_t db_read_only = 0;
volatile LONG _db_busy_box_start_count = 0;
INT_PTR (*_db_busy_box_dialog_box)(HWND owner, int resizable, DLGPROC proc, LPARAM param) = os_dialog_box;

// ---------------------------------------------------------------------------------------------
// Creation and destruction

struct db *db_create()
{
    struct db *db = _db_new(nullptr);
    db_load(db);
    return db;
}

struct db *db_create_from_file_list(const char *file_list_path)
{
    struct db *db = _db_new(file_list_path);
    db_rebuild_over_file_list(db);
    return db;
}

void db_destroy(struct db *db)
{
    _db_wait(db, "db_destroy");
    _db_monitor_stop_all(db);
    if (db->service_client) {
        service_client_destroy(db->service_client);
        db->service_client = nullptr;
    }
    _db_rdc_stop(db);
    if (db->folder_timer_held) {
        app_folder_update_timer_release();
        db->folder_timer_held = 0;
    }
    _db_monitor_filelist_watch_stop(db);
    // A running rescan's thread reads the index entries and the exclude filter: it ends before
    // anything is freed.
    if (db->job_thread) {
        os_thread_join(db->job_thread, INFINITE);
        db->job_thread = nullptr;
    }
    _db_folder_update_stop(db);

    event_cancel(_db_ready_proc, db);
    event_cancel(_db_load_complete_proc, db);
    event_cancel(_db_out_of_date_proc, db);
    event_cancel(_db_folder_update_complete_proc, db);
    event_cancel(_db_changed_items_proc, db);
    _db_free(db);
}

// ---------------------------------------------------------------------------------------------
// States

int db_is_loaded(struct db *db)
{
    return db->loaded;
}

int db_is_busy(struct db *db)
{
    return db->loaded && db->pending_jobs > 0;
}

int db_query_is_busy(db_query *query)
{
    return db_is_busy(query->db);
}

int db_query_is_loaded(db_query *query)
{
    return query->db->loaded;
}

int db_cancel_query_no_wait(db_query *query)
{
    struct db *db = query->db;
    if (!db->loaded || db->job_query != query || !db->job_thread) return 0;
    if (os_thread_wait(db->job_thread, 0) != WAIT_TIMEOUT) return 0;
    _db_query_flag_store(&query->cancel_search, 1);
    _db_query_flag_store(&query->cancel_sort, 1);
    _db_query_flag_store(&query->cancel_extended_info, 1);
    return 1;
}

void db_set_read_only()
{
    db_read_only = 1;
}

const char *db_get_file_list_filename(db_query *query)
{
    return query->db->file_list_path ? query->db->file_list_path : "";
}

namespace {

// Not loaded, or no job pending: the replays of the ready procedure may run.
int _db_is_idle(struct db *db)
{
    return !db->loaded || db->pending_jobs <= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The DB wait and its cancel box

namespace {

// Lives on the stack of the DB wait for as long as the box thread runs.
struct db_busy_box {
    struct db *db;
    db_query *query;        // the job query
    CRITICAL_SECTION lock;  // guards window only
    HWND window;            // null once the box is closing
    HANDLE event;           // set once the window exists, or once the box could not be made
    volatile int32_t cancelled;
    int32_t job_kind;
    int32_t x, y;  // screen point the client area is centred on
};

void _db_busy_box_place(HWND window, const db_busy_box *box)
{
    int width = os_scale_x(DB_BUSY_BOX_WIDTH);
    int height = os_scale_y(DB_BUSY_BOX_HEIGHT);
    RECT rect = {box->x - width / 2, box->y - height / 2, 0, 0};
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)));
    os_rect_clamp_to_monitor(&rect, 0);
    SetWindowPos(window, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER);
}

// The box closes: the DB wait must not post to it any more.
void _db_busy_box_forget_window(db_busy_box *box)
{
    EnterCriticalSection(&box->lock);
    box->window = nullptr;
    LeaveCriticalSection(&box->lock);
}

INT_PTR CALLBACK _db_busy_box_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        db_busy_box *box = reinterpret_cast<db_busy_box *>(lparam);
        EnterCriticalSection(&box->lock);
        box->window = window;
        LeaveCriticalSection(&box->lock);
        SetEvent(box->event);
        os_window_set_user_data(window, box);
        os_window_set_text(window, ui_text(UI_PROGRAM_NAME));
        int text = box->job_kind == 1   ? UI_CANCEL_SORT
                   : box->job_kind == 2 ? UI_CANCEL_READ_EXTENDED_INFO
                                        : UI_CANCEL_QUERY;
        os_create_static(window, DB_BUSY_BOX_TEXT_ID, ui_text(text), 0, 12, 12, 232);
        os_create_button(window, IDOK, WS_GROUP | BS_DEFPUSHBUTTON, ui_text(UI_OK), 169, 39, 75);
        _db_busy_box_place(window, box);
        return TRUE;
    }
    case WM_COMMAND: {
        db_busy_box *box = static_cast<db_busy_box *>(os_window_get_user_data(window));
        if (!box) break;
        if (LOWORD(wparam) == IDOK) {
            // The running job polls the flag of its kind and stops early.
            _db_query_flag_store(&box->query->cancel_search, 1);
            _db_query_flag_store(&box->query->cancel_sort, 1);
            _db_query_flag_store(&box->query->cancel_extended_info, 1);
            box->cancelled = 1;
            _db_busy_box_forget_window(box);
            EndDialog(window, IDOK);
            return TRUE;
        }
        if (LOWORD(wparam) == IDCANCEL) {
            _db_busy_box_forget_window(box);
            EndDialog(window, IDCANCEL);
            return TRUE;
        }
        break;
    }
    default: break;
    }
    return FALSE;
}

void _db_busy_box_thread(void *param)
{
    db_busy_box *box = static_cast<db_busy_box *>(param);
    _db_busy_box_dialog_box(nullptr, 0, _db_busy_box_proc, reinterpret_cast<LPARAM>(box));
    // A box that could not be made never set the event, and the DB wait would wait for it
    // forever.
    SetEvent(box->event);
}

}  // namespace

void _db_wait(struct db *db, const char *name)
{
    if (!db->job_thread) return;
    uint64_t start = debug_get_microseconds();
    // A background-priority job would keep the UI thread waiting longer than needed.
    if (os_thread_get_priority(db->job_thread) < THREAD_PRIORITY_NORMAL) {
        os_thread_set_priority(db->job_thread, THREAD_PRIORITY_NORMAL);
    }
    debug_printf("DB_WAIT: %s waiting...\n", name);

    db_busy_box box;
    os_thread *box_thread = nullptr;
    db_query *query = db->job_query;
    if (query && query->interactive && cancel_delay &&
        os_thread_wait(db->job_thread, cancel_delay) == WAIT_TIMEOUT && !_db_query_is_cancelled(query)) {
        box.db = db;
        box.query = query;
        InitializeCriticalSection(&box.lock);
        box.window = nullptr;
        box.event = os_event_create();
        box.cancelled = 0;
        box.job_kind = db->job_kind;
        box.x = query->busy_x;
        box.y = query->busy_y;
        InterlockedIncrement(&_db_busy_box_start_count);
        box_thread = os_thread_create(_db_busy_box_thread, &box);
    }

    os_thread_join(db->job_thread, INFINITE);
    db->job_thread = nullptr;

    if (box_thread) {
        WaitForSingleObject(box.event, INFINITE);
        EnterCriticalSection(&box.lock);
        // The job ended first: close the box without cancelling.
        if (box.window) PostMessageW(box.window, WM_COMMAND, IDCANCEL, 0);
        LeaveCriticalSection(&box.lock);
        os_thread_wait(box_thread, INFINITE);
        CloseHandle(box.event);
        DeleteCriticalSection(&box.lock);
        if (box.cancelled) _db_query_undo_cancelled_job(query, box.job_kind);
        os_thread_join(box_thread, INFINITE);
    }

    for (db_query *q = db->query_first; q; q = q->next) {
        if (q->callback) q->callback(q->user_data, DB_QUERY_EVENT_WAIT_FINISHED);
    }
    debug_color_printf(DEBUG_BLUE, "DB_WAIT: %s waited %f seconds\n", name,
                       static_cast<uint32_t>(debug_get_microseconds() - start));
}

// ---------------------------------------------------------------------------------------------
// Procedures posted by jobs

void _db_ready_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    // Another job is still pending: its own ready procedure does the replays.
    if (db->pending_jobs-- != 1) return;
    _db_wait(db, "_db_ready_proc");
    for (db_query *q = db->query_first; q; q = q->next) {
        if (!db_is_busy(db)) event_post(_db_query_ready_proc, q);
    }
    if (_db_is_idle(db)) db_monitor_folder_read_directory_changes_update(db);
    if (_db_is_idle(db)) {
        for (db_query *q = db->query_first; q; q = q->next) _db_query_fileinfo_cache_changed_proc(q);
    }
    if (_db_is_idle(db)) {
        for (db_query *q = db->query_first; q; q = q->next) {
            if (!q->results_changed_deferred) continue;
            q->results_changed_deferred = 0;
            q->results_changed_posted = 0;
            event_post(_db_query_results_changed_proc, q);
        }
    }
    _db_changed_items_proc(db);
    // Each may start a job and make the db busy again: every later step tests again.
    if (_db_is_idle(db)) _db_monitor_ntfs_process_usn_records(db);
    if (_db_is_idle(db)) _db_monitor_refs_process_usn_records(db);
    if (_db_is_idle(db) && !monitor_pause) db_folders_check_for_updates(db);
    if (db->deferred_folder_update_complete && _db_is_idle(db)) {
        db->deferred_folder_update_complete = 0;
        _db_folder_update_complete_proc(db);
    }
    if (db->deferred_file_list_check && _db_is_idle(db)) {
        db->deferred_file_list_check = 0;
        _db_filelists_check_for_change(db);
    }
    if (db->deferred_apply_settings && _db_is_idle(db)) _db_apply_deferred_settings(db);
}

void _db_load_complete_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    _db_wait(db, "_db_load_complete_proc");
    db->loaded = 1;
    if (!monitor_pause && !db_read_only) {
        _db_monitor_start_all(db);
        _db_rdc_register_device_notifications(db);
        db_monitor_folder_read_directory_changes_update(db);
        _db_folder_update_timer_update(db);
        _db_monitor_filelist_watch_start(db);
    }
    _db_set_status(db, nullptr);
    if (db->file_list_outcome) {
        event_callback proc =
            db->file_list_outcome == 2 ? _db_query_filelist_not_found_proc : _db_query_filelist_invalid_proc;
        for (db_query *q = db->query_first; q; q = q->next) event_post(proc, q);
    }
    if (!db->file_list_path) {
        // Settings applied during the load decide themselves whether to rebuild: the test below
        // would take their monitor changes into the indexes and leave the monitors as they are.
        if (db->deferred_apply_settings) {
            _db_apply_deferred_settings(db);
            if (!db->loaded) return;
        } else if (_db_rebuild_is_needed(db, nullptr, nullptr)) {
            db_rebuild(db, 0);
            return;
        }
    }
    if (db->access_denied) {
        for (db_query *q = db->query_first; q; q = q->next) {
            if (q->access_denied_posted) continue;
            q->access_denied_posted = 1;
            event_post(_db_query_access_denied_proc, q);
        }
    }
    // Searches asked for while the db loaded run now, with the sort of the latest request.
    for (db_query *q = db->query_first; q; q = q->next) {
        if (!q->pending_search) continue;
        _db_query_set_status(q, "%s", ui_text(UI_QUERYING));
        db_query_search(q, q->pending_match_case, q->pending_match_whole_word, q->pending_match_path,
                        q->pending_match_diacritics, q->pending_match_regex, q->pending_hide_empty,
                        q->pending_clear_selection, q->pending_search, q->pending_filter_flags,
                        q->pending_filter, q->pending_sort, q->pending_x, q->pending_y,
                        q->pending_want_totals);
        mem_free(q->pending_search);
        q->pending_search = nullptr;
        if (q->pending_filter) mem_free(q->pending_filter);
        q->pending_filter = nullptr;
    }
}

void _db_out_of_date_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    _db_wait(db, "_db_out_of_date_proc");
    if (_db_rebuild_is_needed(db, nullptr, nullptr)) db_rebuild(db, 0);
}

// ---------------------------------------------------------------------------------------------
// Status texts

void _db_set_status(struct db *db, const char *format, ...)
{
    char *text = nullptr;
    if (format) {
        va_list args;
        va_start(args, format);
        text = utf8_alloc_vprintf(format, args);
        va_end(args);
    }
    // The list is walked under the text lock, which also guards linking and unlinking queries:
    // a load job calls this while queries are created and destroyed on the UI thread.
    EnterCriticalSection(&db->text_lock);
    char *old = db->status_text;
    db->status_text = text;
    for (db_query *q = db->query_first; q; q = q->next) event_post(_db_query_status_changed_proc, q);
    LeaveCriticalSection(&db->text_lock);
    if (old) mem_free(old);
}

int db_get_status_text(db_query *query, utf8_buf *out)
{
    struct db *db = query->db;
    EnterCriticalSection(&db->text_lock);
    const char *text = query->status_text ? query->status_text : db->status_text;
    if (text) {
        utf8_buf_copy_utf8(out, text);
    } else {
        utf8_buf_empty(out);
    }
    LeaveCriticalSection(&db->text_lock);
    return text ? 1 : 0;
}

void _db_set_folder_update_status(struct db *db, const char *text)
{
    char *copy = nullptr;
    if (text) copy = utf8_realloc_copy(nullptr, text);
    EnterCriticalSection(&db->text_lock);
    char *old = db->folder_update_text;
    db->folder_update_text = copy;
    LeaveCriticalSection(&db->text_lock);
    if (old) mem_free(old);
    if (app_window) PostMessageW(app_window, DB_FOLDER_UPDATE_STATUS_MESSAGE, 0, 0);
}

int db_get_folder_update_status(struct db *db, utf8_buf *out)
{
    EnterCriticalSection(&db->text_lock);
    const char *text = db->folder_update_text;
    if (text) {
        utf8_buf_copy_utf8(out, text);
    } else {
        utf8_buf_empty(out);
    }
    LeaveCriticalSection(&db->text_lock);
    return text ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Changed items

void _db_mark_changed(struct db *db, void *record)
{
    if (!db->changed_proc_queued) {
        event_post(_db_changed_items_proc, db);
        db->changed_proc_queued = 1;
    }
    block_array_insert(&db->changed_set, _db_compare_pointer, record, record);
}

void _db_changed_items_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    // The ready procedure calls this again when the job has ended.
    if (db->loaded && db->pending_jobs > 0) return;
    for (db_query *q = db->query_first; q; q = q->next) {
        if (!db->changed_set.count && !q->fileinfo_changed.count) continue;
        if (q->callback) q->callback(q->user_data, DB_QUERY_EVENT_CHANGED_ITEMS);
        int32_t block = 0;
        int32_t slot = -1;
        void *item;
        while ((item = block_array_next(&q->fileinfo_changed, &block, &slot)) != nullptr) {
            static_cast<fileinfo_entry *>(item)->flags &= static_cast<uint8_t>(~DB_FILEINFO_CHANGE_MARKS);
        }
        block_array_clear(&q->fileinfo_changed);
    }
    db->changed_proc_queued = 0;
    block_array_clear(&db->changed_set);
}

// ---------------------------------------------------------------------------------------------
// The corruption stop

void _db_corrupt(struct db *db)
{
    debug_color_printf(DEBUG_RED, "CORRUPT\n");
    // Only the global db lives in the database file: a broken file-list db leaves it alone.
    if (!db->file_list_path) {
        utf8_buf path;
        utf8_buf_init(&path);
        _db_get_path(&path, 0, db_multi_user_filename);
        os_file_delete(path.buf);
        utf8_buf_kill(&path);
    }
    debug_fatal_error("src/db", 11989, "_db_corrupt", "%s",
                      "Corvenlake database is corrupt. Please restart Corvenlake to rebuild the "
                      "database.");
}
