// The file-list watcher. One thread per db waits for change notifications on the folders that
// hold its watched file lists and asks the UI thread to compare their dates with the stored ones;
// a changed list is then marked out of date and the db rebuilt.
#include "index/db_filelist_watch.h"

#include "services/event.h"
#include "base/debug.h"
#include "base/paths.h"
#include "base/wchar_buf.h"
#include "db/db_internal.h"
#include "index/db_filelist_watch_internal.h"
#include "os/os_thread.h"

// FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE: a list written or replaced.
constexpr DWORD FILELIST_WATCH_FILTER = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE;

DWORD _db_filelist_watch_retry_ms = 60000;
volatile LONG _db_filelist_watch_check_count = 0;

namespace {

// A list is watched while it is current and asked to be monitored.
int _db_filelist_is_watched(const db_index *index)
{
    return index->type == DB_INDEX_FILE_LIST && !index->out_of_date &&
           static_cast<const db_index_file_list *>(index)->monitor;
}

int _db_filelist_has_handle(const db_index_file_list *list)
{
    return list->change_handle && list->change_handle != INVALID_HANDLE_VALUE;
}

// Ends a running watcher thread and drops the checks it asked for.
void _db_filelist_watch_end_thread(struct db *db)
{
    if (db->filelist_watch_thread) {
        SetEvent(db->filelist_watch_stop_event);
        os_thread_join(db->filelist_watch_thread, INFINITE);
        db->filelist_watch_thread = nullptr;
        CloseHandle(db->filelist_watch_stop_event);
        db->filelist_watch_stop_event = nullptr;
    }
    event_cancel(_db_filelist_watch_proc, db);
}

}  // namespace

void _db_filelist_watch_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    _db_filelists_check_for_change(db);
    InterlockedIncrement(&_db_filelist_watch_check_count);
}

void _db_filelist_watch_thread_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    utf8_buf folder;
    wchar_buf wide;
    utf8_buf_init(&folder);
    wchar_buf_init(&wide);
    os_wait_set set;
    while (!os_event_is_set(db->filelist_watch_stop_event)) {
        os_wait_set_clear(&set);
        os_wait_set_add(&set, db->filelist_watch_stop_event);
        int changed = 0, failed = 0;
        for (db_index *index = db->index_first; index; index = index->next) {
            if (!_db_filelist_is_watched(index)) continue;
            auto *list = static_cast<db_index_file_list *>(index);
            if (!_db_filelist_has_handle(list)) {
                utf8_buf_copy_path_parent(&folder, list->file_name);
                wchar_buf_copy_utf8_path(&wide, folder.buf);
                HANDLE handle = FindFirstChangeNotificationW(wide.buf, FALSE, FILELIST_WATCH_FILTER);
                if (handle == INVALID_HANDLE_VALUE) {
                    failed = 1;
                    list->change_handle = INVALID_HANDLE_VALUE;
                    continue;
                }
                // A notification that opens now, first or after a failure: the list may have been
                // written before, which no notification reports, so it is checked once now.
                if (list->change_handle == INVALID_HANDLE_VALUE) changed = 1;
                list->change_handle = handle;
            } else if (os_event_is_set(list->change_handle)) {
                changed = 1;
                if (!FindNextChangeNotification(list->change_handle)) {
                    // Opened anew on the next pass.
                    FindCloseChangeNotification(list->change_handle);
                    list->change_handle = INVALID_HANDLE_VALUE;
                    failed = 1;
                    continue;
                }
            }
            os_wait_set_add(&set, list->change_handle);
        }
        if (changed) event_post(_db_filelist_watch_proc, db);
        // A folder that cannot be watched is tried again, and its list checked, after a while.
        int poll = failed || set.overflow;
        debug_printf("wait for change notification %d\n", poll);
        if (os_wait_set_wait(&set, poll ? _db_filelist_watch_retry_ms : INFINITE) == WAIT_TIMEOUT) {
            event_post(_db_filelist_watch_proc, db);
        }
    }
    wchar_buf_kill(&wide);
    utf8_buf_kill(&folder);
}

void _db_monitor_filelist_watch_start(struct db *db)
{
    _db_filelist_watch_end_thread(db);
    db->deferred_file_list_check = 0;
    int watched = 0;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (_db_filelist_is_watched(index)) watched = 1;
    }
    if (!watched) return;
    db->filelist_watch_stop_event = os_event_create();
    db->filelist_watch_thread = os_thread_create(_db_filelist_watch_thread_proc, db);
    _db_filelists_check_for_change(db);
}

void _db_monitor_filelist_watch_stop(struct db *db)
{
    _db_filelist_watch_end_thread(db);
}
