// The directory-change monitors of the folder indexes: one thread keeps an overlapped
// ReadDirectoryChangesW pending on every monitored folder and queues what it reports as raw
// events; the file-details thread completes them with long paths and file information outside
// the UI thread; the UI thread applies them in batches, at most one per monitor_update_delay.
#include "index/db_rdc.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/event.h"
#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "db/db_change.h"
#include "db/db_folders.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"
#include "index/db_monitor.h"
#include "index/db_rdc_internal.h"
#include "index/db_rebuild.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "query/db_query.h"
#include "query/db_query_events.h"

namespace {

constexpr int32_t RDC_DEFAULT_BUFFER_SIZE = 0x10000;
constexpr int32_t RDC_SMALL_BUFFER_SIZE = 4096;
// FILE_NOTIFY_CHANGE_FILE_NAME, DIR_NAME, ATTRIBUTES, SIZE, LAST_WRITE and CREATION.
constexpr DWORD RDC_FILTER = 0x5F;
// A FILE_NOTIFY_INFORMATION without its name: next entry offset, action, name length.
constexpr uint32_t RDC_ENTRY_HEADER = 12;
// How often a failed folder is looked at while it waits out its retry delay.
constexpr DWORD RDC_POLL_MILLISECONDS = 1000;
// How long the UI thread waits for the directory-change thread to close a released folder's
// handle. The thread answers within a pass of its folders; only an opening that hangs (a share
// that does not answer) could hold it longer, and the window must not hang with it.
constexpr DWORD RDC_RELEASE_WAIT_MS = 5000;
// The notification's old-name action, which never becomes an event.
constexpr uint32_t RDC_RENAMED_OLD_NAME = 4;

struct _db_rdc_lock {
    explicit _db_rdc_lock(struct db *db) : db_(db) { EnterCriticalSection(&db_->monitor_lock); }
    ~_db_rdc_lock() { LeaveCriticalSection(&db_->monitor_lock); }
    _db_rdc_lock(const _db_rdc_lock &) = delete;
    _db_rdc_lock &operator=(const _db_rdc_lock &) = delete;
    struct db *db_;
};

void _db_rdc_event_free(db_rdc_event *e)
{
    if (e->monitor) InterlockedDecrement(&e->monitor->queued);
    if (e->path) mem_free(e->path);
    if (e->new_path) mem_free(e->new_path);
    if (e->long_path) mem_free(e->long_path);
    if (e->long_new_path) mem_free(e->long_new_path);
    if (e->scan) _db_scan_tree_free(e->scan);
    mem_free(e);
}

void _db_rdc_event_list_free(db_rdc_event **first, db_rdc_event **last)
{
    db_rdc_event *e = *first;
    *first = *last = nullptr;
    while (e) {
        db_rdc_event *next = e->next;
        _db_rdc_event_free(e);
        e = next;
    }
}

void _db_rdc_append(db_rdc_event **first, db_rdc_event **last, db_rdc_event *e)
{
    e->next = nullptr;
    if (*last)
        (*last)->next = e;
    else
        *first = e;
    *last = e;
}

// Drops the monitor's events from one queue for the rescan that replaces them, keeping the others
// in order. A rescan whose scan has ended stays: it read the disk later than the index holds it,
// and the new scan follows its merge; dropped, each scan of a folder that keeps overflowing would
// be thrown away by the next overflow and nothing would ever be merged.
void _db_rdc_remove_monitor_events(db_rdc_event **first, db_rdc_event **last, db_rdc_monitor *monitor)
{
    db_rdc_event *keep_first = nullptr, *keep_last = nullptr;
    db_rdc_event *e = *first;
    while (e) {
        db_rdc_event *next = e->next;
        if (e->monitor == monitor && !(e->action == DB_RDC_RESCAN && e->done_tick))
            _db_rdc_event_free(e);
        else
            _db_rdc_append(&keep_first, &keep_last, e);
        e = next;
    }
    *first = keep_first;
    *last = keep_last;
}

// Two modified events of one item in a row say no more than the second.
bool _db_rdc_same_modified(const db_rdc_event *e, const db_rdc_event *next)
{
    return e->action == DB_RDC_MODIFIED && next && next->action == DB_RDC_MODIFIED &&
           next->monitor == e->monitor && strcmp(e->path, next->path) == 0;
}

// Length of the parent part of a full path (up to its last separator); -1 without one.
int32_t _db_rdc_parent_length(const char *path)
{
    int32_t at = -1;
    for (int32_t i = 0; path[i]; i++) {
        if (path[i] == '\\' || path[i] == '/') at = i;
    }
    return at;
}

// The parent folder's information of a full path (not available without a separator).
void _db_rdc_get_parent_info(const char *path, file_info *fd)
{
    int32_t length = _db_rdc_parent_length(path);
    if (length < 0) {
        file_info_init(fd);
        return;
    }
    char *parent = utf8_alloc_counted(path, length);
    os_file_get_info(parent, fd);
    mem_free(parent);
}

// The long form of a path. Only a name with a '~' can be an alias the system made up: a path
// without one is its own long form, and asking the system reads every folder on the way, most of
// the time an event costs the file-details thread.
void _db_rdc_get_long_path(utf8_buf *out, const char *path)
{
    if (strchr(path, '~'))
        os_get_long_path_name(out, path);
    else
        utf8_buf_copy_utf8(out, path);
}

char *_db_rdc_long_path(const char *path)
{
    utf8_buf b;
    utf8_buf_init(&b);
    _db_rdc_get_long_path(&b, path);
    char *copy = utf8_alloc(b.buf);
    utf8_buf_kill(&b);
    return copy;
}

// The old path of a rename: its parent's long form and the name as reported. The old name is
// gone, and asking for its long form would answer with the new name when only the case changed.
char *_db_rdc_long_old_path(const char *path)
{
    int32_t length = _db_rdc_parent_length(path);
    if (length <= 0) return _db_rdc_long_path(path);
    utf8_buf parent, b;
    utf8_buf_init(&parent);
    utf8_buf_init(&b);
    utf8_buf_copy_counted(&parent, path, length);
    _db_rdc_get_long_path(&b, parent.buf);
    utf8_buf_path_cat(&parent, b.buf, path + length + 1);
    char *copy = utf8_alloc(parent.buf);
    utf8_buf_kill(&b);
    utf8_buf_kill(&parent);
    return copy;
}

// Whether the folder holds anything besides "." and "..".
bool _db_rdc_folder_has_entries(const char *path)
{
    utf8_buf pattern, name;
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_path_cat(&pattern, path, "*");
    file_info fd;
    bool found = false;
    HANDLE find = os_find_first(pattern.buf, &name, &fd);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (strcmp(name.buf, ".") != 0 && strcmp(name.buf, "..") != 0) found = true;
        } while (!found && os_find_next(find, &name, &fd));
        FindClose(find);
    }
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&name);
    return found;
}

bool _db_rdc_tick_before(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) < 0;
}

bool _db_rdc_fd_is_folder(const file_info *fd)
{
    return (fd->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool _db_rdc_fd_excluded(const struct db *db, const file_info *fd)
{
    if (db->exclude->exclude_hidden && (fd->attributes & FILE_ATTRIBUTE_HIDDEN)) return true;
    return db->exclude->exclude_system && (fd->attributes & FILE_ATTRIBUTE_SYSTEM);
}

namespace {

const char *_db_rdc_action_name(uint32_t action)
{
    switch (action) {
    case DB_RDC_ADDED: return "ADDED ";
    case DB_RDC_REMOVED: return "REMOVED ";
    case DB_RDC_MODIFIED: return "MODIFIED ";
    case RDC_RENAMED_OLD_NAME: return "RENAMED_OLD_NAME ";
    case DB_RDC_RENAME: return "RENAMED_NEW_NAME ";
    default: return "";
    }
}

const char *_db_rdc_name_part(const char *path)
{
    return path + _db_rdc_parent_length(path) + 1;
}

void _db_rdc_shrink_buffer(db_rdc_monitor *m)
{
    if (m->buffer_size > RDC_DEFAULT_BUFFER_SIZE)
        m->buffer_size = RDC_DEFAULT_BUFFER_SIZE;
    else if (m->buffer_size > RDC_SMALL_BUFFER_SIZE)
        m->buffer_size = RDC_SMALL_BUFFER_SIZE;
}

// Closes the folder's open handle, and remembers that its watch was closed if a read was armed.
void _db_rdc_close_directory(db_rdc_monitor *m)
{
    CloseHandle(m->directory);
    m->directory = INVALID_HANDLE_VALUE;
    if (m->armed.exchange(0)) _db_rdc_record_closure(m->path);
}

}  // namespace

int32_t _db_rdc_levels_below(const char *path, const char *folder, const char **rest)
{
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    int32_t n = static_cast<int32_t>(strlen(folder));
    while (n > 0 && separator(folder[n - 1])) n--;
    if (static_cast<int32_t>(strlen(path)) < n || utf8_compare_nocase_counted(path, n, folder, n) != 0)
        return -1;
    if (path[n] && !separator(path[n])) return -1;
    if (rest) {
        *rest = path + n;
        while (separator(**rest)) (*rest)++;
    }
    int32_t levels = 0;
    for (const char *p = path + n; *p; p++) {
        if (separator(*p) && p[1] && !separator(p[1])) levels++;
    }
    return levels;
}

namespace {

// Whether path lies below the monitor's folder (not the folder itself), case ignored; *in_monitor
// (when given) gets it spelled from the monitor's own path, as that index names its records.
bool _db_rdc_path_in(const db_rdc_monitor *m, const char *path, utf8_buf *in_monitor = nullptr)
{
    const char *rest = nullptr;
    if (_db_rdc_levels_below(path, m->path, &rest) <= 0) return false;
    if (in_monitor) utf8_buf_path_cat(in_monitor, m->path, rest);
    return true;
}

}  // namespace

bool _db_rdc_nested_in(const db_rdc_monitor *m, const db_rdc_monitor *outer)
{
    return _db_rdc_path_in(outer, m->path);
}

namespace {

// Whether another monitor's folder holds this monitor's folder.
bool _db_rdc_has_outer(const struct db *db, const db_rdc_monitor *m)
{
    for (const db_rdc_monitor *outer = db->rdc_monitor_first; outer; outer = outer->next) {
        if (outer != m && _db_rdc_nested_in(m, outer)) return true;
    }
    return false;
}

// Directory-change thread: whether the monitor's watch hears its whole folder now, its handle open
// with a read armed on it.
bool _db_rdc_hears(const db_rdc_monitor *m)
{
    return m->directory != INVALID_HANDLE_VALUE && m->armed.load();
}

// The folder waits out its retry delay with its handle closed.
// Called with no read pending.
void _db_rdc_fail(struct db *db, db_rdc_monitor *m, int *poll)
{
    if (m->directory != INVALID_HANDLE_VALUE) _db_rdc_close_directory(m);
    if (m->hold) {
        // The walks of the folders around this one may have left its part to the rescan that its
        // arming brings: asked for now, in case it is not armed for a while.
        _db_rdc_unhold(db, m);
        if (_db_rdc_has_outer(db, m)) {
            m->outer_rescan.fetch_or(DB_RDC_OUTER_ARMED);
            event_post(_db_rdc_armed_proc, db);
        }
    }
    m->pending = 0;
    m->retry_delay = static_cast<uint32_t>(monitor_retry_delay);
    m->retry_tick = GetTickCount();
    *poll = 1;
}

int _db_rdc_reopen(struct db *db, db_rdc_monitor *m, os_wait_set *set, int *poll, int *armed, LONG how);

// Closes the folder's handle, keeping what a pending read brought before its cancel; 1 when an
// event went into an empty raw queue.
int _db_rdc_close(struct db *db, db_rdc_monitor *m)
{
    int queued = 0;
    if (m->directory == INVALID_HANDLE_VALUE) return 0;
    if (m->pending) {
        os_cancel_io(m->directory);
        DWORD bytes = 0;
        if (GetOverlappedResult(m->directory, &m->overlapped, &bytes, TRUE) && bytes)
            queued |= _db_rdc_parse(db, m, m->buffer, bytes);
        m->pending = 0;
    }
    _db_rdc_close_directory(m);
    return queued;
}

void _db_rdc_renamed_clear(db_rdc_monitor *m);

// The folder was moved, renamed or removed (db_rdc_monitor::moved): its watch closes, and a reopen
// or a forget step of the old path has nothing left to do. What the watch's closing left tied to
// nothing below the new place is forgotten before the indexes around it read it there
// (_db_rdc_forget_first); Windows leaves nothing of the kind, and the rescans are asked for at
// once. A folder removed is let go of. 1 when an event went into an empty raw queue.
int _db_rdc_moved_away(struct db *db, db_rdc_monitor *m)
{
    m->moved = 0;
    debug_color_printf(DEBUG_MAGENTA, "rdc %s moved away%s%s\n", m->path, m->moved_to.empty() ? "" : " to ",
                       m->moved_to.c_str());
    // Held at its new place from before its watch closes (held already, when it was, where the
    // hold followed it), it keeps Wine's record of it tied to nothing until the step below it has
    // ended: no walk around it, nor one of another index, ties the folders below it meanwhile, which
    // the step would untie again.
    if (!m->moved_to.empty()) _db_rdc_hold_at(db, m, m->moved_to.c_str());
    int queued = _db_rdc_close(db, m);
    InterlockedExchange(&m->reopen, 0);
    _db_rdc_renamed_clear(m);
    if (m->forget.load() == DB_RDC_FORGET_QUEUED) m->forget_cancel.store(1);
    m->moved_part = std::move(m->moved_to);
    m->moved_to.clear();
    if (m->moved_part.empty() || !os_is_wine) {
        _db_rdc_unhold(db, m);
        if (!m->moved_part.empty()) _db_rdc_rescan_moved(db, m);
        m->moved_part.clear();
    }
    return queued;
}

// One monitor's turn in a pass of the directory-change thread; 1 when an event went into an
// empty raw queue. A first read armed on a newly opened handle sets *armed.
int _db_rdc_monitor_pass(struct db *db, db_rdc_monitor *m, os_wait_set *set, int *poll, int *armed)
{
    int queued = 0;
    if (InterlockedExchange(&m->release, 0)) {
        debug_color_printf(DEBUG_MAGENTA, "rdc release %s for %u ms\n", m->path, m->release_delay);
        // A restart opens the folder again at once, and holds it meanwhile as a reopen does; a
        // release for a while leaves nothing of it open, so that its volume may go.
        if (!m->release_delay) _db_rdc_hold(db, m);
        queued |= _db_rdc_close(db, m);
        if (m->release_delay) _db_rdc_unhold(db, m);
        // A forget step under way stops at its next folder, and runs again before the opening.
        if (m->forget.load() == DB_RDC_FORGET_QUEUED) m->forget_cancel.store(1);
        m->retry_delay = m->release_delay;
        m->retry_tick = GetTickCount();
        SetEvent(m->released);
    }
    if (m->moved) queued |= _db_rdc_moved_away(db, m);
    if (LONG how = InterlockedExchange(&m->reopen, 0))
        return queued | _db_rdc_reopen(db, m, set, poll, armed, how);
    // What the closing of the handle above brought is queued: it goes to the file-details thread
    // whatever this folder does next.
    if (m->retry_delay) {
        if (GetTickCount() - m->retry_tick < m->retry_delay) {
            *poll = 1;
            return queued;
        }
        m->retry_delay = 0;
    }
    if (m->directory == INVALID_HANDLE_VALUE) {
        // The step's end wakes this thread. The folders inside this one go on with their own
        // steps while it is watched and walked: held, nothing below them is tied meanwhile.
        if (_db_rdc_forget_first(db, m)) return queued;
        _db_rdc_hold_inner(db, m);
        m->directory = os_create_file(m->path, FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
        if (m->directory == INVALID_HANDLE_VALUE) {
            debug_color_printf(DEBUG_RED, "os_create_file %s %d\n", m->path,
                               static_cast<int>(GetLastError()));
            _db_rdc_fail(db, m, poll);
            return queued;
        }
        m->armed.store(0);
        m->arm_tick = GetTickCount() | 1;
    }
    if (m->pending) {
        DWORD bytes = 0;
        if (GetOverlappedResult(m->directory, &m->overlapped, &bytes, FALSE)) {
            m->pending = 0;
            queued |= bytes ? _db_rdc_parse(db, m, m->buffer, bytes) : _db_rdc_overflow(db, m);
        } else {
            DWORD error = GetLastError();
            if (error == ERROR_NOTIFY_ENUM_DIR) {
                // Network folders (and some systems) report an overflow as this error.
                m->pending = 0;
                queued |= _db_rdc_overflow(db, m);
            } else if (error != ERROR_IO_INCOMPLETE) {
                if (error == ERROR_INVALID_PARAMETER) _db_rdc_shrink_buffer(m);
                debug_color_printf(DEBUG_RED, "GetOverlappedResult %s %d\n", m->path,
                                   static_cast<int>(error));
                m->pending = 0;
                _db_rdc_fail(db, m, poll);
                return queued;
            }
        }
        // What it reported named a renamed folder's contents by the old name: opened anew at once.
        if (!m->pending && m->reopen) return queued | _db_rdc_monitor_pass(db, m, set, poll, armed);
    }
    if (!m->pending) {
        ResetEvent(m->overlapped.hEvent);
        m->overlapped.Offset = 0;
        m->overlapped.OffsetHigh = 0;
        m->overlapped.Internal = 0;
        m->overlapped.InternalHigh = 0;
        bool ok = os_read_directory_changes(m->directory, m->buffer, static_cast<DWORD>(m->buffer_size), TRUE,
                                            RDC_FILTER, nullptr, &m->overlapped, nullptr);
        DWORD error = GetLastError();
        if (!ok && error != ERROR_IO_PENDING) {
            debug_color_printf(DEBUG_RED, "ReadDirectoryChangesW FAIL %s %d\n", m->path,
                               static_cast<int>(error));
            if (error == ERROR_INVALID_PARAMETER) _db_rdc_shrink_buffer(m);
            _db_rdc_fail(db, m, poll);
            return queued;
        }
        m->pending = 1;
        // What this read reports happened after the read before it completed, which was after
        // that read was armed.
        m->window_tick = m->arm_tick;
        m->arm_tick = GetTickCount() | 1;
        if (debug_verbose) debug_printf("ReadDirectoryChangesW %s %d\n", m->path, m->buffer_size);
        if (!m->armed.load()) {
            if (m->rescan_whole_when_armed) {
                // The rescan of the whole folder reads the disk after the arming: no walk is needed.
                m->rescan_whole_when_armed = 0;
                queued |= _db_rdc_queue_rescan(db, m, nullptr);
            } else {
                // The walk starts once these rescans are merged.
                for (const std::string &folder : m->rescans_when_armed)
                    queued |= _db_rdc_queue_rescan(db, m, folder.c_str());
                m->walk_due.store(1);
            }
            m->rescans_when_armed.clear();
            // While this folder's watch was closed, no watch told what changed in it.
            if (_db_rdc_has_outer(db, m)) m->outer_rescan.fetch_or(DB_RDC_OUTER_ARMED);
            m->armed.store(1);
            // Wine's record of the folder now stays with its watch.
            _db_rdc_unhold(db, m);
            *armed = 1;
        }
    }
    if (m->pending) os_wait_set_add(set, m->overlapped.hEvent);
    return queued;
}

void _db_rdc_renamed_clear(db_rdc_monitor *m)
{
    for (int32_t i = 0; i < m->renamed_count; i++) {
        mem_free(m->renamed[i].old_path);
        mem_free(m->renamed[i].new_path);
    }
    m->renamed_count = 0;
}

// Wine reports the changes inside a renamed folder under the folder's old name for as long as the
// watch that saw the rename stays open; a read armed again on the same handle, or the renamed
// folder opened anew, does not change that. A watch opened anew names every folder by its name of
// then, but watches a subfolder only once some process opens it after the read is armed. So the
// folder is closed (what the cancelled read brought is kept), opened and armed again, and then
// rescanned: the scan opens the folders below it and takes in what changed meanwhile. Asked for
// by reports below a renamed folder's old name, the renamed folders (and a folder made under the
// old name) are rescanned first, and the walk of the rest that the new arming asks for follows
// them (_db_rdc_take_walks).
int _db_rdc_reopen(struct db *db, db_rdc_monitor *m, os_wait_set *set, int *poll, int *armed_any, LONG how)
{
    // Held from before its watch closes, Wine's record of the folder never goes meanwhile: a watch
    // around it cannot tie it, nor through it the folders below it, while it is opened anew.
    _db_rdc_hold(db, m);
    int queued = _db_rdc_close(db, m);
    how |= InterlockedExchange(&m->reopen, 0);
    debug_color_printf(DEBUG_MAGENTA, "rdc reopen %s\n", m->path);
    if (how & DB_RDC_REOPEN_WHOLE) {
        m->rescan_whole_when_armed = 1;
    } else {
        for (int32_t i = 0; i < m->renamed_count; i++) {
            const db_rdc_renamed *r = &m->renamed[i];
            if (!r->hit) continue;
            m->rescans_when_armed.emplace_back(r->new_path);
            file_info fd;
            if (os_file_get_info_ok(r->old_path, &fd) && _db_rdc_fd_is_folder(&fd))
                m->rescans_when_armed.emplace_back(r->old_path);
        }
    }
    int armed = 0;
    queued |= _db_rdc_monitor_pass(db, m, set, poll, &armed);
    if (armed) *armed_any = 1;
    _db_rdc_renamed_clear(m);
    return queued;
}

void _db_rdc_thread_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        // A large buffer is a legal choice the heap may refuse: the folder is then watched with the
        // default buffer, and the read is told the size it really has.
        m->buffer = mem_try_alloc(static_cast<uint64_t>(m->buffer_size));
        if (!m->buffer) {
            debug_printf("rdc buffer of %d bytes refused for %s, using %d\n", m->buffer_size, m->path,
                         RDC_DEFAULT_BUFFER_SIZE);
            m->buffer_size = RDC_DEFAULT_BUFFER_SIZE;
            m->buffer = mem_try_alloc(static_cast<uint64_t>(m->buffer_size));
            if (!m->buffer) m->buffer = mem_alloc(static_cast<uint64_t>(m->buffer_size));
        }
        m->directory = INVALID_HANDLE_VALUE;
        m->armed.store(0);
        memset(&m->overlapped, 0, sizeof(m->overlapped));
        m->overlapped.hEvent = os_event_create();
        m->pending = 0;
    }
    for (;;) {
        os_wait_set set;
        os_wait_set_clear(&set);
        if (os_event_is_set(db->rdc_stop_event)) break;
        os_wait_set_add(&set, db->rdc_stop_event);
        // Reset before the passes look at the monitors: a release asked meanwhile sets it again.
        ResetEvent(db->rdc_wake_event);
        os_wait_set_add(&set, db->rdc_wake_event);
        int poll = 0, queued = 0, armed = 0;
        for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
            queued |= _db_rdc_monitor_pass(db, m, &set, &poll, &armed);
        }
        if (queued) event_post(_db_rdc_get_fd_start, db);
        if (armed) event_post(_db_rdc_armed_proc, db);
        if (debug_verbose) debug_printf("rdc wait %d %d\n", static_cast<int>(set.count), poll);
        os_wait_set_wait(&set, poll || set.overflow ? RDC_POLL_MILLISECONDS : INFINITE);
    }
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        // A step under way ends at its next folder.
        _db_rdc_forget_stop(m);
        if (m->directory != INVALID_HANDLE_VALUE) {
            if (m->pending) {
                os_cancel_io(m->directory);
                DWORD bytes = 0;
                GetOverlappedResult(m->directory, &m->overlapped, &bytes, TRUE);
            }
            _db_rdc_close_directory(m);
        }
        _db_rdc_unhold(db, m);
        m->pending = 0;
        // The next thread opens every folder anew: its names are current.
        _db_rdc_renamed_clear(m);
        CloseHandle(m->overlapped.hEvent);
        m->overlapped.hEvent = nullptr;
        mem_try_free(m->buffer);
        m->buffer = nullptr;
    }
}

// Ends the directory-change thread; 1 when it ran.
int _db_rdc_thread_stop(struct db *db)
{
    if (!db->rdc_thread) return 0;
    SetEvent(db->rdc_stop_event);
    os_thread_join(db->rdc_thread, INFINITE);
    db->rdc_thread = nullptr;
    CloseHandle(db->rdc_stop_event);
    db->rdc_stop_event = nullptr;
    CloseHandle(db->rdc_wake_event);
    db->rdc_wake_event = nullptr;
    return 1;
}

// Releases one folder for a delay of retry_delay milliseconds (0: opened again at once). Its
// handle is closed when this returns, so that its volume may be locked or removed; the other
// folders keep watching, with no reopening and no rescan.
void _db_rdc_monitor_release(struct db *db, db_rdc_monitor *monitor, uint32_t retry_delay)
{
    if (!db->rdc_thread) {
        monitor->retry_delay = retry_delay;
        monitor->retry_tick = GetTickCount();
        return;
    }
    // The event stays with the monitor: set after a wait that gave up, it must find an event of
    // its own.
    if (!monitor->released) monitor->released = os_event_create();
    ResetEvent(monitor->released);
    monitor->release_delay = retry_delay;
    InterlockedExchange(&monitor->release, 1);
    SetEvent(db->rdc_wake_event);
    if (WaitForSingleObject(monitor->released, RDC_RELEASE_WAIT_MS) != WAIT_OBJECT_0) {
        debug_color_printf(DEBUG_RED,
                           "rdc release %s: not closed within %u ms, closed when the watch thread "
                           "gets to it\n",
                           monitor->path, static_cast<unsigned>(RDC_RELEASE_WAIT_MS));
    }
}

// Completes one raw event with long paths and file information.
void _db_rdc_complete(struct db *db, db_rdc_event *e)
{
    switch (e->action) {
    case DB_RDC_RESCAN:
        // The rescan is this watch's own: the one that the arming of a held folder inside it brings
        // reads what this one leaves.
        e->scan->leave_held = 1;
        _db_folder_scan(db, e->scan, e->path ? e->path : e->monitor->path);
        break;
    case DB_RDC_ADDED:
    case DB_RDC_MODIFIED:
        e->long_path = _db_rdc_long_path(e->path);
        e->item_found = os_file_get_info_ok(e->long_path, &e->fd);
        if (!e->item_found) file_info_init(&e->fd);
        _db_rdc_get_parent_info(e->path, &e->parent_fd);
        if (e->action == DB_RDC_ADDED && e->item_found && (e->fd.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            e->has_entries = _db_rdc_folder_has_entries(e->long_path);
        }
        break;
    case DB_RDC_REMOVED:
        // The item is gone: its long form cannot be asked for.
        e->long_path = utf8_alloc(e->path);
        _db_rdc_get_parent_info(e->path, &e->parent_fd);
        break;
    case DB_RDC_RENAME:
        e->long_path = _db_rdc_long_old_path(e->path);
        e->long_new_path = _db_rdc_long_path(e->new_path);
        e->item_found = os_file_get_info_ok(e->long_new_path, &e->new_fd);
        if (!e->item_found) file_info_init(&e->new_fd);
        _db_rdc_get_parent_info(e->path, &e->parent_fd);
        _db_rdc_get_parent_info(e->new_path, &e->new_parent_fd);
        break;
    default: break;
    }
}

// Whether the event, about to get its details, has waited longer than the details thread may
// fall behind its folder. The thread serves every folder: only the time it spent on this folder's
// own events since this one was queued counts, not its rescans nor other folders' events and
// rescans, so that a change waiting behind another folder's backlog costs no rescan of its own.
bool _db_rdc_backlog_too_old(const db_rdc_event *e)
{
    if (e->action == DB_RDC_RESCAN) return false;
    // Written by this thread alone: no lock needed to read it here.
    uint64_t spent = e->monitor->details_us - e->details_mark;
    if (spent < static_cast<uint64_t>(_db_rdc_max_event_age) * 1000) return false;
    debug_color_printf(DEBUG_RED, "rdc backlog waited %u ms\n", static_cast<unsigned>(spent / 1000));
    return true;
}

void _db_rdc_get_fd_thread_proc(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    // This thread's refusal goes unlogged, unlike the scan's and the monitor thread's.
    int background = _db_enter_background_mode(folder_update_thread_mode_background, 0);
    for (;;) {
        db_rdc_event *e = nullptr;
        {
            _db_rdc_lock lock(db);
            // The stop frees whatever still waits: reading it first would only hold up the exit.
            if (!os_event_is_set(db->rdc_fd_stop_event)) e = db->rdc_raw_first;
            while (e && _db_rdc_same_modified(e, e->next)) {
                db_rdc_event *next = e->next;
                _db_rdc_event_free(e);
                e = next;
            }
            if (e) {
                db->rdc_raw_first = e->next;
                if (!e->next) db->rdc_raw_last = nullptr;
                e->next = nullptr;
                // From here on the scan may miss what is reported: such events are kept.
                if (e->action == DB_RDC_RESCAN && !e->path) e->monitor->rescan_waiting = 0;
            } else if (!db->rdc_raw_first) {
                db->rdc_raw_last = nullptr;
            }
            db->rdc_fd_event = e;
        }
        if (!e) break;
        if (_db_rdc_backlog_too_old(e)) {
            db_rdc_monitor *m = e->monitor;
            {
                _db_rdc_lock lock(db);
                db->rdc_fd_event = nullptr;
            }
            _db_rdc_event_free(e);
            _db_rdc_backlog_full(db, m);
            continue;
        }
        if (debug_verbose) {
            debug_printf("READ DIRECTORY CHANGE GET FD %d %s\n", e->action, e->path ? e->path : "");
        }
        uint64_t started = debug_get_microseconds();
        e->read_tick = GetTickCount() | 1;
        _db_rdc_complete(db, e);
        e->done_tick = GetTickCount() | 1;
        bool first_done;
        {
            _db_rdc_lock lock(db);
            if (e->action != DB_RDC_RESCAN) e->monitor->details_us += debug_get_microseconds() - started;
            db->rdc_fd_event = nullptr;
            first_done = !db->rdc_done_first;
            _db_rdc_append(&db->rdc_done_first, &db->rdc_done_last, e);
        }
        // The apply is asked for now, not when the raw queue runs empty: under a stream faster
        // than this thread it never does, and a batch's timer finds nothing to apply while a
        // rescan scans, so that nothing else would ask. The throttle still spaces the batches.
        if (first_done) event_post(_db_rdc_apply_proc, db);
    }
    event_post(_db_rdc_get_fd_restart, db);
    _db_leave_background_mode(background);
}

// Whether path is the folder or lies below it.
bool _db_rdc_path_within(const char *path, const char *folder)
{
    size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == 0 || path[n] == '\\' || path[n] == '/');
}

// The remembered folder rename whose old name path lies below, or -1.
int32_t _db_rdc_renamed_above(const db_rdc_monitor *m, const char *path)
{
    for (int32_t i = 0; i < m->renamed_count; i++) {
        const char *old_path = m->renamed[i].old_path;
        if (_db_rdc_path_within(path, old_path) && path[strlen(old_path)]) return i;
    }
    return -1;
}

// A report below a renamed folder's old name is not taken as it says: the folder is opened anew
// at once and the renamed folder rescanned, which finds the change wherever it was.
bool _db_rdc_below_renamed(db_rdc_monitor *m, const char *path)
{
    int32_t i = _db_rdc_renamed_above(m, path);
    if (i < 0) return false;
    if (!m->renamed[i].hit) {
        debug_color_printf(DEBUG_RED, "RDC %s below renamed %s: reopen %s\n", path, m->renamed[i].new_path,
                           m->path);
    }
    m->renamed[i].hit = 1;
    InterlockedOr(&m->reopen, DB_RDC_REOPEN_RENAMED);
    return true;
}

void _db_rdc_renamed_forget(db_rdc_monitor *m, int32_t i)
{
    mem_free(m->renamed[i].old_path);
    mem_free(m->renamed[i].new_path);
    memmove(&m->renamed[i], &m->renamed[i + 1],
            sizeof(m->renamed[0]) * static_cast<size_t>(m->renamed_count - i - 1));
    m->renamed_count--;
}

// The remembered rename whose item bears path now, or -1.
int32_t _db_rdc_renamed_to(const db_rdc_monitor *m, const char *path)
{
    for (int32_t i = 0; i < m->renamed_count; i++) {
        if (strcmp(m->renamed[i].new_path, path) == 0) return i;
    }
    return -1;
}

// A remembered rename whose item the watch reports removed before it named anything below the old
// name: a file, or a folder with nothing reported below it, and gone; nothing can be reported
// below it any more. Files renamed and deleted at once (a program's temporaries) would otherwise
// fill the renames, each remembered as what can no longer be read, and open the watch anew.
void _db_rdc_renamed_removed(db_rdc_monitor *m, const char *path)
{
    int32_t i = _db_rdc_renamed_to(m, path);
    if (i >= 0 && !m->renamed[i].hit) _db_rdc_renamed_forget(m, i);
}

// Remembers a rename the watch reported when it names a folder, or what can no longer be read (it
// may be a folder renamed on or deleted: the reports that follow say which). A remembered item
// renamed on is still named by the old name it had when the watch first knew it; it is remembered
// at its new name, or forgotten when that is a file.
// Beyond the bound the watch is opened anew once this read is taken in, and its whole folder
// rescanned; until then the oldest rename that no report named yet is forgotten. Forgetting alone
// would not do: the open watch goes on naming that folder's contents by its old name, and a later
// change there would be taken for one in whatever bears the old name now (a folder made anew
// under it) or be lost. A rescan alone, of that folder's parent, would not stop a change made
// after it from going the same way; a watch opened anew names every folder by its name of then.
// The rescan queues behind the reports taken in before it and reads the disk after them, unlike
// the walk of the new arming, which may scan before they are read: a folder rename applied after
// a scan that found both the renamed folder and one made anew under its old name would move the
// new one's record onto the renamed one's.
void _db_rdc_renamed_add(db_rdc_monitor *m, const char *old_path, const char *new_path)
{
    file_info fd;
    bool file = os_file_get_info_ok(new_path, &fd) && !_db_rdc_fd_is_folder(&fd);
    if (int32_t i = _db_rdc_renamed_to(m, old_path); i >= 0) {
        if (file && !m->renamed[i].hit) {
            _db_rdc_renamed_forget(m, i);
        } else {
            m->renamed[i].new_path = utf8_realloc_copy(m->renamed[i].new_path, new_path);
        }
        return;
    }
    if (file) return;
    if (m->renamed_count == DB_RDC_RENAMED_FOLDERS) {
        if (!(InterlockedOr(&m->reopen, DB_RDC_REOPEN_WHOLE) & DB_RDC_REOPEN_WHOLE)) {
            debug_color_printf(DEBUG_RED, "RDC more than %d folder renames: reopen %s\n",
                               static_cast<int>(DB_RDC_RENAMED_FOLDERS), m->path);
        }
        int32_t i = 0;
        while (i < m->renamed_count && m->renamed[i].hit) i++;
        if (i == m->renamed_count) return;
        _db_rdc_renamed_forget(m, i);
    }
    m->renamed[m->renamed_count++] = {utf8_alloc(old_path), utf8_alloc(new_path), 0};
}

// A later event that accounts for an item missing at path: the item or a folder above it was
// removed, or the item itself was renamed away (that event carries its values).
bool _db_rdc_accounts_for(const db_rdc_event *later, const db_rdc_monitor *monitor, const char *path)
{
    if (later->monitor != monitor || !later->path) return false;
    return (later->action == DB_RDC_REMOVED || later->action == DB_RDC_RENAME) &&
           _db_rdc_path_within(path, later->path);
}

// Looks through the rest of the batch, the event the details thread holds and the queued events:
// the held one is as much later as the queued ones, and a report it accounts for must not look
// unexplained while the thread reads it. A folder above path renamed later
// moves the item's record with the values it had: *renamed_to gets the folder's new path, whose
// rescan brings what changed inside it.
bool _db_rdc_missing_accounted(struct db *db, const db_rdc_event *next, const db_rdc_monitor *monitor,
                               const char *path, utf8_buf *renamed_to)
{
    const db_rdc_event *found = nullptr;
    for (const db_rdc_event *e = next; e && !found; e = e->next) {
        if (_db_rdc_accounts_for(e, monitor, path)) found = e;
    }
    _db_rdc_lock lock(db);
    // The held event is alone (its next is null) and lies between the completed and the queued.
    for (const db_rdc_event *first : {db->rdc_done_first, db->rdc_fd_event, db->rdc_raw_first}) {
        for (const db_rdc_event *e = first; e && !found; e = e->next) {
            if (_db_rdc_accounts_for(e, monitor, path)) found = e;
        }
    }
    if (found && found->action == DB_RDC_RENAME && strcmp(found->path, path) != 0)
        utf8_buf_copy_utf8(renamed_to, found->new_path);
    return found != nullptr;
}

// The nearest folder that the index holds above path, and the length of path up to the name
// below that folder; null when the index holds none.
db_folder *_db_rdc_held_above(struct db *db, db_index *index, const char *path, int32_t *below_length)
{
    int32_t length = static_cast<int32_t>(strlen(path));
    for (;;) {
        int32_t end = length;
        while (length > 0 && path[length - 1] != '\\' && path[length - 1] != '/') length--;
        if (--length <= 0) return nullptr;
        if (db_folder *folder = _db_folder_find_by_path_len(db, index, path, length)) {
            *below_length = end;
            return folder;
        }
    }
}

// The index brought back to the disk for the folder of an event that cannot be applied as
// reported: a rescan of the nearest folder the index holds above path (its whole folder when
// that is the index's root). Logged; requests coalesce into one rescan per monitor.
void _db_rdc_rescan_above(struct db *db, const db_rdc_event *e, const char *path, const char *why)
{
    db_index_folder *index = e->monitor->index;
    int32_t below = 0;
    db_folder *held = _db_rdc_held_above(db, index, path, &below);
    utf8_buf folder;
    utf8_buf_init(&folder);
    if (held && _db_item_get_parent(held)) _db_get_full_path(&folder, held);
    const char *subtree = folder.len ? folder.buf : nullptr;
    debug_color_printf(DEBUG_RED, "RDC %s %s: rescan %s\n", why, path, subtree ? subtree : e->monitor->path);
    if (_db_rdc_queue_rescan(db, e->monitor, subtree)) _db_rdc_get_fd_start(db);
    utf8_buf_kill(&folder);
}

// An event that names a path that does not exist on disk and that no later event accounts for.
// When the path's parent is missing too, the report names a folder by a name it no longer has:
// Wine does so for the changes inside a renamed folder until the folder is opened anew, which
// the directory-change thread does, followed by a rescan of the monitor's whole folder.
void _db_rdc_missing(struct db *db, const db_rdc_event *e, const db_rdc_event *next, const char *path,
                     const file_info *parent_fd)
{
    utf8_buf renamed_to;
    utf8_buf_init(&renamed_to);
    bool accounted = _db_rdc_missing_accounted(db, next, e->monitor, path, &renamed_to);
    if (renamed_to.len) {
        debug_color_printf(DEBUG_RED, "RDC missing %s: its folder was renamed, rescan %s\n", path,
                           renamed_to.buf);
        if (_db_rdc_queue_rescan(db, e->monitor, renamed_to.buf)) _db_rdc_get_fd_start(db);
    }
    utf8_buf_kill(&renamed_to);
    if (accounted) return;
    // The stale name is that of the watch that reported it.
    db_rdc_monitor *m = e->reporter ? e->reporter : e->monitor;
    if (!_db_rdc_fd_is_folder(parent_fd) && db->rdc_thread) {
        debug_color_printf(DEBUG_RED, "RDC stale %s: reopen %s\n", path, m->path);
        InterlockedOr(&m->reopen, DB_RDC_REOPEN_WHOLE);
        if (m->overlapped.hEvent) SetEvent(m->overlapped.hEvent);
        return;
    }
    _db_rdc_rescan_above(db, e, path, "missing");
}

// An item that exists under a folder the index does not hold: unless that folder lies in a part
// of the tree that hidden or system items leave out, its contents are scanned. True when it lies
// in such a part.
bool _db_rdc_unheld_parent(struct db *db, const db_rdc_event *e, const char *path)
{
    db_index_folder *index = e->monitor->index;
    int32_t below = 0;
    if (!_db_rdc_held_above(db, index, path, &below)) return false;
    char *first = utf8_alloc_counted(path, below);
    file_info fd;
    bool excluded = os_file_get_info_ok(first, &fd) && _db_rdc_fd_excluded(db, &fd);
    mem_free(first);
    if (!excluded) _db_rdc_rescan_above(db, e, path, "parent not held");
    return excluded;
}

bool _db_rdc_parent_held(struct db *db, db_index *index, const char *path)
{
    int32_t length = _db_rdc_parent_length(path);
    return length > 0 && _db_folder_find_by_path_len(db, index, path, length);
}

// A rename whose new path can no longer be read: the record at the old path moves there with its
// own values, as a folder or a file as it is.
void _db_rdc_move_unread(struct db *db, db_index *index, const db_rdc_event *e)
{
    int32_t length = static_cast<int32_t>(strlen(e->long_path));
    file_info stored;
    if (db_folder *folder = _db_folder_find_by_path_len(db, index, e->long_path, length)) {
        _db_rebuild_get_properties(&db->layout, folder, 1, &stored);
        _db_folder_move_by_path(db, index, e->long_path, e->long_new_path, &e->parent_fd, &e->new_parent_fd,
                                &stored);
    } else if (db_file *file = _db_file_find_by_path_len(db, index, e->long_path, length)) {
        _db_rebuild_get_properties(&db->layout, file, 0, &stored);
        _db_file_move_by_path(db, index, e->long_path, e->long_new_path, &e->parent_fd, &e->new_parent_fd,
                              &stored);
    }
}

// UI thread: remembers a rescan merged into the monitor's index (path null: its whole folder),
// the oldest remembered one making room.
void _db_rdc_merged_add(db_rdc_monitor *m, uint32_t scan_start, uint32_t scan_end, const char *path)
{
    if (char *oldest = m->merged[DB_RDC_MERGES - 1].path) mem_free(oldest);
    memmove(&m->merged[1], &m->merged[0], sizeof(m->merged[0]) * (DB_RDC_MERGES - 1));
    m->merged[0] = {scan_start, scan_end | 1, path ? utf8_alloc(path) : nullptr};
}

// Whether a rescan merged before this one covers its folder and began after this one's scan
// began: a walk of the whole index runs on its own thread beside the watch's rescans, and one
// that read the disk later must not be merged over by an older scan.
bool _db_rdc_merged_newer(const db_rdc_monitor *m, const db_rdc_event *rescan)
{
    for (const db_rdc_merge &merge : m->merged) {
        if (!merge.scan_end || !_db_rdc_tick_before(rescan->read_tick, merge.scan_start)) continue;
        if (!merge.path || (rescan->path && _db_rdc_path_within(rescan->path, merge.path))) return true;
    }
    return false;
}

void _db_rdc_merged_clear(db_rdc_monitor *m)
{
    for (db_rdc_merge &merge : m->merged) {
        if (merge.path) mem_free(merge.path);
        merge = {0, 0, nullptr};
    }
}

// Whether a rescan merged before this rename covers both its names and ended after the read that
// reported the rename began gathering changes: that scan may have read the folder after it was
// renamed, or between its two names.
bool _db_rdc_merged_after(const db_rdc_monitor *m, const db_rdc_event *e)
{
    if (!e->window_tick) return false;
    for (const db_rdc_merge &merge : m->merged) {
        if (!merge.scan_end || _db_rdc_tick_before(merge.scan_end, e->window_tick)) continue;
        if (!merge.path || (_db_rdc_path_within(e->long_path, merge.path) &&
                            _db_rdc_path_within(e->long_new_path, merge.path))) {
            return true;
        }
    }
    return false;
}

// A folder rename applied after a merged rescan that may have read the disk after it. The index
// holds what the scan found: when that is the folder under its new name, as the disk has it now,
// and what it holds under the old name still stands there, the scan read both names after the
// rename, and the move would undo it: a folder made anew under the old name, its records moved
// onto the renamed one's, the renamed one's contents gone. What it holds under the old name that
// the disk does not have is no folder of the scan's and goes. Otherwise the scan read the old name
// before the rename (or a folder emptied under the new name was replaced by it): the move is
// applied, and both names are scanned again, since the scan may have listed the folder's parent
// before the rename and the folder itself after it.
void _db_rdc_move_after_merge(struct db *db, db_index *index, const db_rdc_event *e)
{
    db_folder *at_new = _db_folder_find_by_path_text(db, index, e->long_new_path);
    db_folder *at_old = _db_folder_find_by_path_text(db, index, e->long_path);
    file_info fd;
    bool old_stands = os_file_get_info_ok(e->long_path, &fd) && _db_rdc_fd_is_folder(&fd);
    bool as_renamed = at_new && at_new != at_old;
    if (as_renamed && (db->layout.flags & DB_LAYOUT_DATE_MODIFIED)) {
        file_info stored;
        _db_rebuild_get_properties(&db->layout, at_new, 1, &stored);
        as_renamed = stored.date_modified == e->new_fd.date_modified;
    }
    if (as_renamed && (!at_old || old_stands)) {
        debug_color_printf(DEBUG_MAGENTA, "RDC rename %s to %s read by the rescan merged\n", e->long_path,
                           e->long_new_path);
        return;
    }
    if (as_renamed) {
        // The merge holds the folder at its new name as the disk has it, and something put the
        // old name in the index that the disk does not have (an earlier rename applied after the
        // merge, say): it goes, and never onto the new name.
        debug_color_printf(DEBUG_MAGENTA, "RDC rename %s to %s read by the rescan merged: %s gone\n",
                           e->long_path, e->long_new_path, e->long_path);
        _db_folder_remove_by_path(db, index, e->long_path, &e->parent_fd);
        return;
    }
    _db_folder_move_by_path(db, index, e->long_path, e->long_new_path, &e->parent_fd, &e->new_parent_fd,
                            &e->new_fd);
    debug_color_printf(DEBUG_RED, "RDC rename %s to %s during a rescan: rescan both\n", e->long_path,
                       e->long_new_path);
    bool start = _db_rdc_queue_rescan(db, e->monitor, e->long_new_path);
    if (old_stands) start |= _db_rdc_queue_rescan(db, e->monitor, e->long_path);
    if (start) _db_rdc_get_fd_start(db);
}

// Applies one completed event to the monitor's folder index; next: the rest of the batch.
void _db_rdc_apply(struct db *db, db_rdc_event *e, const db_rdc_event *next)
{
    db_index_folder *index = e->monitor->index;
    // An event the file-details thread never completed has no paths to apply.
    if (e->action != DB_RDC_RESCAN && !e->long_path) return;
    switch (e->action) {
    case DB_RDC_RESCAN:
        if (_db_rdc_merged_newer(e->monitor, e)) {
            // What changed since the newer scan read the disk comes in the reports behind it.
            debug_color_printf(DEBUG_MAGENTA, "RDC rescan of %s older than the merged one: dropped\n",
                               e->path ? e->path : e->monitor->path);
        } else if (_db_folder_rescan_merge(db, index, e->scan)) {
            _db_rdc_merged_add(e->monitor, e->read_tick, e->done_tick, e->path);
        } else if (e->path) {
            // The folder went before it was scanned: the monitor's whole folder is.
            debug_color_printf(DEBUG_RED, "RDC rescan of %s failed: rescan %s\n", e->path, e->monitor->path);
            if (_db_rdc_queue_rescan(db, e->monitor, nullptr)) _db_rdc_get_fd_start(db);
        }
        break;
    case DB_RDC_ADDED:
        if (!e->item_found) {
            _db_rdc_missing(db, e, next, e->long_path, &e->parent_fd);
        } else if (!_db_rdc_parent_held(db, index, e->long_path)) {
            _db_rdc_unheld_parent(db, e, e->long_path);
        } else if (e->fd.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            bool held = _db_folder_find_by_path_text(db, index, e->long_path) != nullptr;
            _db_folder_add_by_path(db, index, e->long_path, &e->parent_fd, &e->fd);
            // A folder moved in from outside the watched tree is reported alone: a rescan of the
            // index brings its contents. One the index holds already came with them (the same
            // addition told by the watches of two nested folders, on Windows).
            if (e->has_entries && !held && _db_folder_find_by_path_text(db, index, e->long_path)) {
                db_folders_update_now(db, index->path);
            }
        } else {
            _db_file_add_by_path(db, index, e->long_path, &e->parent_fd, &e->fd);
        }
        break;
    case DB_RDC_REMOVED: {
        int32_t length = static_cast<int32_t>(strlen(e->long_path));
        if (_db_folder_find_by_path_len(db, index, e->long_path, length) ||
            _db_file_find_by_path_len(db, index, e->long_path, length)) {
            _db_folder_remove_by_path(db, index, e->long_path, &e->parent_fd);
            _db_file_remove_by_path(db, index, e->long_path, &e->parent_fd);
        } else if (int32_t parent = _db_rdc_parent_length(e->long_path); parent > 0) {
            // An item that a rescan took out already, or that was never held, still changed its
            // folder; a folder the index does not hold that is gone from the disk too was renamed
            // or removed while the report was on its way.
            if (db_folder *folder = _db_folder_find_by_path_len(db, index, e->long_path, parent)) {
                _db_folder_update(db, index, folder, 0, 0, &e->parent_fd);
            } else if (!_db_rdc_fd_is_folder(&e->parent_fd)) {
                _db_rdc_missing(db, e, next, e->long_path, &e->parent_fd);
            }
        }
        break;
    }
    case DB_RDC_MODIFIED:
        if (e->item_found) {
            _db_rdc_update_modified(db, index, e->long_path, &e->parent_fd, &e->fd);
        } else {
            _db_rdc_missing(db, e, next, e->long_path, &e->parent_fd);
        }
        break;
    case DB_RDC_RENAME: {
        file_info at_old;
        if (!e->item_found && _db_rdc_merged_after(e->monitor, e) &&
            os_file_get_info_ok(e->long_path, &at_old)) {
            // The merge may have read the disk after the rename: what it holds at the old name is
            // then what stands there now (made anew under it), never the renamed item, and moving
            // it would list its contents under a name that never held them. It stays as read, and
            // the old name's folder is scanned again in case the merge read it before the rename.
            // With nothing at the old name the merge holds there only what the rename moved.
            _db_rdc_rescan_above(db, e, e->long_path, "renamed after a merge, new name gone");
            _db_rdc_missing(db, e, next, e->long_new_path, &e->new_parent_fd);
        } else if (!e->item_found) {
            _db_rdc_move_unread(db, index, e);
            _db_rdc_missing(db, e, next, e->long_new_path, &e->new_parent_fd);
        } else if (!_db_rdc_parent_held(db, index, e->long_new_path)) {
            // Moved into a hidden or system folder: the item (a folder with its contents) leaves
            // the index as it left the listed part of the disk.
            if (_db_rdc_unheld_parent(db, e, e->long_new_path)) {
                _db_folder_remove_by_path(db, index, e->long_path, &e->parent_fd);
                _db_file_remove_by_path(db, index, e->long_path, &e->parent_fd);
            }
        } else if ((e->new_fd.attributes & FILE_ATTRIBUTE_DIRECTORY) && _db_rdc_merged_after(e->monitor, e)) {
            _db_rdc_move_after_merge(db, index, e);
        } else if (e->new_fd.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A folder the index no longer holds under its old name (a rescan that read the disk
            // between its two names took it out) arrives with nothing in it: its contents are
            // scanned. One it holds under the new name alone moved there already (the same rename
            // told by the watches of two nested folders, on Windows).
            bool held = _db_folder_find_by_path_text(db, index, e->long_path) != nullptr;
            bool moved = !held && _db_folder_find_by_path_text(db, index, e->long_new_path);
            _db_folder_move_by_path(db, index, e->long_path, e->long_new_path, &e->parent_fd,
                                    &e->new_parent_fd, &e->new_fd);
            if (!held && !moved && _db_folder_find_by_path_text(db, index, e->long_new_path)) {
                debug_color_printf(DEBUG_RED, "RDC renamed from unheld %s: rescan %s\n", e->long_path,
                                   e->long_new_path);
                if (_db_rdc_queue_rescan(db, e->monitor, e->long_new_path)) _db_rdc_get_fd_start(db);
            }
        } else {
            _db_file_move_by_path(db, index, e->long_path, e->long_new_path, &e->parent_fd, &e->new_parent_fd,
                                  &e->new_fd);
        }
        break;
    }
    default: break;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Monitors and the directory-change thread

db_rdc_monitor *_db_rdc_monitor_add(struct db *db, db_index_folder *index, const char *path,
                                    int32_t buffer_size, int32_t rescan_if_full)
{
    auto *m = new (mem_alloc(sizeof(db_rdc_monitor))) db_rdc_monitor{};
    m->path = utf8_alloc(path);
    m->index = index;
    m->directory = INVALID_HANDLE_VALUE;
    m->buffer_size = buffer_size > 0 ? buffer_size : RDC_DEFAULT_BUFFER_SIZE;
    m->rescan_if_full = rescan_if_full;
    if (db->rdc_monitor_last)
        db->rdc_monitor_last->next = m;
    else
        db->rdc_monitor_first = m;
    db->rdc_monitor_last = m;
    db->rdc_monitor_count++;
    return m;
}

void _db_rdc_monitor_set_index(db_rdc_monitor *monitor, db_index_folder *index)
{
    monitor->index = index;
}

void _db_rdc_start(struct db *db)
{
    if (!db->rdc_monitor_first || db->rdc_thread) return;
    event_set_drain_check(_db_rdc_drain_check, db);
    db->rdc_stop_event = os_event_create();
    db->rdc_wake_event = os_event_create();
    db->rdc_thread = os_thread_create(_db_rdc_thread_proc, db);
}

void _db_rdc_stop(struct db *db)
{
    debug_printf("read_directory_changes stop thread\n");
    _db_rdc_thread_stop(db);
    event_clear_drain_check(_db_rdc_drain_check, db);
    debug_printf("read_directory_changes stop get fd thread\n");
    if (db->rdc_fd_thread) {
        // The thread ends after the event it holds, whatever the backlog: the backlog is freed
        // below unread. A rescan it runs stops between folders; its tree is freed unmerged.
        {
            _db_rdc_lock lock(db);
            SetEvent(db->rdc_fd_stop_event);
            if (db->rdc_fd_event && db->rdc_fd_event->scan) db->rdc_fd_event->scan->cancel = 1;
        }
        os_thread_join(db->rdc_fd_thread, INFINITE);
        db->rdc_fd_thread = nullptr;
    }
    if (db->rdc_fd_stop_event) {
        CloseHandle(db->rdc_fd_stop_event);
        db->rdc_fd_stop_event = nullptr;
    }
    debug_printf("read_directory_changes remove events\n");
    event_cancel(_db_rdc_get_fd_start, db);
    event_cancel(_db_rdc_armed_proc, db);
    event_cancel(_db_rdc_get_fd_restart, db);
    debug_printf("read_directory_changes free events\n");
    {
        _db_rdc_lock lock(db);
        _db_rdc_event_list_free(&db->rdc_raw_first, &db->rdc_raw_last);
    }
    debug_printf("read_directory_changes remove got fd events\n");
    event_cancel(_db_rdc_apply_proc, db);
    debug_printf("read_directory_changes free got fd events\n");
    {
        _db_rdc_lock lock(db);
        _db_rdc_event_list_free(&db->rdc_done_first, &db->rdc_done_last);
    }
    debug_printf("read_directory_changes after update events\n");
    {
        _db_rdc_lock lock(db);
        _db_rdc_event_list_free(&db->rdc_deferred_first, &db->rdc_deferred_last);
    }
    debug_printf("read_directory_changes free monitors\n");
    db_rdc_monitor *m = db->rdc_monitor_first;
    while (m) {
        db_rdc_monitor *next = m->next;
        _db_rdc_monitor_unregister_device_notification(db, m);
        if (m->released) CloseHandle(m->released);
        _db_rdc_renamed_clear(m);
        _db_rdc_merged_clear(m);
        if (m->old_name) mem_free(m->old_name);
        mem_free(m->path);
        m->~db_rdc_monitor();
        mem_free(m);
        m = next;
    }
    db->rdc_monitor_first = db->rdc_monitor_last = nullptr;
    db->rdc_monitor_count = 0;
}

void _db_rdc_monitor_stop(struct db *db, db_rdc_monitor *monitor)
{
    debug_printf("stop folder monitor %s %p\n", monitor->path, db->rdc_thread);
    _db_rdc_monitor_release(db, monitor, static_cast<uint32_t>(monitor_retry_delay));
}

void _db_rdc_monitor_restart(struct db *db, db_rdc_monitor *monitor)
{
    debug_printf("restart folder read directory changes monitor %s %p\n", monitor->path, db->rdc_thread);
    _db_rdc_monitor_release(db, monitor, 0);
}

void _db_rdc_monitor_unregister_device_notification(struct db *, db_rdc_monitor *monitor)
{
    if (!monitor->device_notification) return;
    os_unregister_device_notification(monitor->device_notification);
    monitor->device_notification = nullptr;
}

void _db_rdc_register_device_notifications(struct db *db)
{
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (m->device_notification) continue;
        char letter = m->path[0];
        bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
        if (!is_letter || m->path[1] != ':') continue;
        if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
        char device[] = {'\\', '\\', '.', '\\', letter, ':', 0};
        HANDLE volume = os_create_file(device, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        if (volume == INVALID_HANDLE_VALUE) {
            debug_color_printf(DEBUG_RED, "RDC RDN open folder volume %s %d\n", m->path,
                               static_cast<int>(GetLastError()));
            continue;
        }
        DEV_BROADCAST_HANDLE filter;
        memset(&filter, 0, sizeof(filter));
        filter.dbch_size = sizeof(filter);
        filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
        filter.dbch_handle = volume;
        m->device_notification =
            os_register_device_notification(app_window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (m->device_notification) {
            debug_color_printf(DEBUG_GREEN, "RegisterDeviceNotification %s OK\n", m->path);
        } else {
            debug_color_printf(DEBUG_RED, "RegisterDeviceNotification %s failed! %d\n", m->path,
                               static_cast<int>(GetLastError()));
        }
        CloseHandle(volume);
    }
}

db_rdc_monitor *_db_rdc_monitor_find_by_device_notification(struct db *db, const DEV_BROADCAST_HANDLE *event)
{
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (m->device_notification && m->device_notification == event->dbch_hdevnotify) return m;
    }
    return nullptr;
}

int _db_rdc_monitor_is_on_drive_mask(struct db *, const db_rdc_monitor *monitor,
                                     const DEV_BROADCAST_VOLUME *event)
{
    return _db_path_is_on_drive_mask(monitor->path, event->dbcv_unitmask);
}

// ---------------------------------------------------------------------------------------------
// Events

int32_t _db_rdc_max_queued_events = DB_RDC_MAX_QUEUED_EVENTS;
int32_t _db_rdc_max_event_age = DB_RDC_MAX_EVENT_AGE_MS;

int _db_rdc_queue_event(struct db *db, db_rdc_monitor *monitor, int32_t action, const char *path,
                        const char *new_path, scan_tree *scan, db_rdc_monitor *reporter)
{
    if (action != DB_RDC_RESCAN) {
        {
            _db_rdc_lock lock(db);
            // The waiting rescan reads the disk after this change was made: it finds it.
            if (monitor->rescan_waiting) return 0;
        }
        if (monitor->queued >= _db_rdc_max_queued_events) return _db_rdc_backlog_full(db, monitor);
    }
    InterlockedIncrement(&monitor->queued);
    auto *e = static_cast<db_rdc_event *>(mem_alloc(sizeof(db_rdc_event)));
    memset(e, 0, sizeof(*e));
    e->monitor = monitor;
    e->action = action;
    e->path = path ? utf8_alloc(path) : nullptr;
    e->new_path = new_path ? utf8_alloc(new_path) : nullptr;
    e->scan = scan;
    e->reporter = reporter != monitor ? reporter : nullptr;
    // Reports are queued by the directory-change thread alone, which owns the window of the read
    // that brought them.
    if (action != DB_RDC_RESCAN) e->window_tick = (reporter ? reporter : monitor)->window_tick;
    file_info_init(&e->fd);
    file_info_init(&e->new_fd);
    file_info_init(&e->parent_fd);
    file_info_init(&e->new_parent_fd);
    _db_rdc_lock lock(db);
    int was_empty = db->rdc_raw_first == nullptr;
    e->details_mark = monitor->details_us;
    _db_rdc_append(&db->rdc_raw_first, &db->rdc_raw_last, e);
    // Only a scan of the whole tree finds every later change; one of a subtree finds those in it.
    if (action == DB_RDC_RESCAN && !path) monitor->rescan_waiting = 1;
    return was_empty;
}

int _db_rdc_queue_rescan(struct db *db, db_rdc_monitor *monitor, const char *folder)
{
    {
        _db_rdc_lock lock(db);
        for (db_rdc_event *e = db->rdc_raw_first; e; e = e->next) {
            if (e->monitor != monitor || e->action != DB_RDC_RESCAN) continue;
            if (!e->path || (folder && _db_rdc_path_within(folder, e->path))) return 0;
            // The deepest folder that holds both; past the monitor's own folder, the whole of it.
            int32_t common = 0;
            for (int32_t i = 0; folder && e->path[i] && e->path[i] == folder[i]; i++) {
                if (folder[i + 1] == 0 || folder[i + 1] == '\\') {
                    if (e->path[i + 1] == 0 || e->path[i + 1] == '\\') common = i + 1;
                }
            }
            char *widened = common > static_cast<int32_t>(strlen(monitor->path))
                                ? utf8_alloc_counted(e->path, common)
                                : nullptr;
            mem_free(e->path);
            e->path = widened;
            if (!widened) monitor->rescan_waiting = 1;
            debug_color_printf(DEBUG_RED, "rdc rescan widened to %s\n", widened ? widened : monitor->path);
            return 0;
        }
    }
    debug_color_printf(DEBUG_RED, "rdc rescan %s\n", folder ? folder : monitor->path);
    return _db_rdc_queue_event(db, monitor, DB_RDC_RESCAN, folder, nullptr, _db_scan_tree_new());
}

void _db_rdc_remove_events(struct db *db, db_rdc_monitor *monitor)
{
    _db_rdc_lock lock(db);
    _db_rdc_remove_monitor_events(&db->rdc_raw_first, &db->rdc_raw_last, monitor);
    _db_rdc_remove_monitor_events(&db->rdc_done_first, &db->rdc_done_last, monitor);
}

namespace {

// Directory-change thread: the folder at path, which the monitor's watch reported renamed or moved
// to new_path (null: removed), may be another monitored folder or hold one, or be the place one
// was moved to that waits to be read (db_rdc_monitor::moved_part): each such monitor learns where
// its folder now is. A change of letter case only leaves every path naming the folder it named.
void _db_rdc_note_moved(struct db *db, const db_rdc_monitor *m, const char *path, const char *new_path)
{
    if (new_path && _db_rdc_levels_below(new_path, path) == 0) return;
    utf8_buf to;
    utf8_buf_init(&to);
    // A place at or below path follows it to its new place; true when it did.
    auto follow = [&](std::string *place) {
        const char *rest = nullptr;
        if (place->empty() || _db_rdc_levels_below(place->c_str(), path, &rest) < 0) return false;
        if (!new_path) {
            place->clear();
        } else if (*rest) {
            utf8_buf_path_cat(&to, new_path, rest);
            place->assign(to.buf, static_cast<size_t>(to.len));
        } else {
            place->assign(new_path);
        }
        return true;
    };
    bool woken = false;
    for (db_rdc_monitor *inner = db->rdc_monitor_first; inner; inner = inner->next) {
        if (inner == m) continue;
        if (inner->moved) {
            follow(&inner->moved_to);
        } else if (_db_rdc_levels_below(inner->path, path) >= 0) {
            inner->moved = 1;
            inner->moved_to = inner->path;
            follow(&inner->moved_to);
            woken = true;
        }
        // A step under way below the old place goes again from the new one.
        if (follow(&inner->moved_part) && !inner->forget_root.empty()) inner->forget_cancel.store(1);
        // A hold goes with the folder: the scans around it meet it at its new place.
        if (std::string place = inner->hold_place; inner->hold && follow(&place))
            _db_rdc_hold_follow(db, inner, place);
    }
    utf8_buf_kill(&to);
    // This pass may have gone by the monitor already: the next one comes at once.
    if (woken) SetEvent(db->rdc_wake_event);
}

// Directory-change thread: queues what the monitor's watch reported (a rename by both its paths)
// for every monitored index that holds a path of it. Under Wine a change below two nested watched
// folders reaches the inner folder's watch, and the outer one's only when the inner folder was
// known to the outer watch before the inner watch began (it may never be); Windows tells both.
// So the watch of the deepest folder that holds a path and hears it is the one whose report
// counts, for its own index and those of the folders around it; the same report of a watch around
// it is left out. A rename between two such folders counts where it was reported whole, each
// folder's watch reporting its own side as an addition or a removal. Watches of one folder are
// told the same and share nothing. 1 when an event went into an empty raw queue; *taken: the
// report counted.
int _db_rdc_queue_report(struct db *db, db_rdc_monitor *m, int32_t action, const char *path,
                         const char *new_path, bool *taken = nullptr)
{
    if (taken) *taken = false;
    for (db_rdc_monitor *inner = db->rdc_monitor_first; inner; inner = inner->next) {
        if (inner == m || !_db_rdc_nested_in(inner, m) || !_db_rdc_hears(inner)) continue;
        if (_db_rdc_path_in(inner, path) && (!new_path || _db_rdc_path_in(inner, new_path))) {
            if (debug_verbose) debug_printf("rdc %s: reported by the watch of %s\n", path, inner->path);
            return 0;
        }
    }
    if (taken) *taken = true;
    if (action == DB_RDC_RENAME || action == DB_RDC_REMOVED) _db_rdc_note_moved(db, m, path, new_path);
    int queued = _db_rdc_queue_event(db, m, action, path, new_path, nullptr);
    utf8_buf old_in, new_in;
    utf8_buf_init(&old_in);
    utf8_buf_init(&new_in);
    for (db_rdc_monitor *other = db->rdc_monitor_first; other; other = other->next) {
        if (other == m || _db_rdc_levels_below(other->path, m->path) == 0) continue;
        // A folder inside this one whose watch hears it reports its side of a rename itself.
        if (_db_rdc_nested_in(other, m) && _db_rdc_hears(other)) continue;
        bool has_old = _db_rdc_path_in(other, path, &old_in);
        bool has_new = new_path && _db_rdc_path_in(other, new_path, &new_in);
        if (!has_old && !has_new) continue;
        if (action != DB_RDC_RENAME) {
            queued |= _db_rdc_queue_event(db, other, action, old_in.buf, nullptr, nullptr, m);
        } else if (has_old && has_new) {
            queued |= _db_rdc_queue_event(db, other, action, old_in.buf, new_in.buf, nullptr, m);
        } else if (has_old) {
            queued |= _db_rdc_queue_event(db, other, DB_RDC_REMOVED, old_in.buf, nullptr, nullptr, m);
        } else {
            queued |= _db_rdc_queue_event(db, other, DB_RDC_ADDED, new_in.buf, nullptr, nullptr, m);
        }
    }
    utf8_buf_kill(&new_in);
    utf8_buf_kill(&old_in);
    return queued;
}

}  // namespace

int _db_rdc_parse(struct db *db, db_rdc_monitor *monitor, const void *buffer, uint32_t bytes)
{
    if (debug_verbose) debug_printf("readdir %d\n", static_cast<int>(bytes));
    const uint8_t *entry = static_cast<const uint8_t *>(buffer);
    uint32_t n = bytes;
    int queued = 0;
    // The old name of the rename at hand lay below a renamed folder's old name.
    bool old_below_renamed = false;
    utf8_buf name, path;
    utf8_buf_init(&name);
    utf8_buf_init(&path);
    for (;;) {
        if (n < RDC_ENTRY_HEADER) {
            debug_printf("invalid rdc file name length access %d %d\n", static_cast<int>(n),
                         static_cast<int>(RDC_ENTRY_HEADER));
            break;
        }
        uint32_t next_offset, action, name_length;
        memcpy(&next_offset, entry, 4);
        memcpy(&action, entry + 4, 4);
        memcpy(&name_length, entry + 8, 4);
        uint64_t needed = static_cast<uint64_t>(name_length & ~1u) + RDC_ENTRY_HEADER;
        if (n < needed) {
            debug_printf("invalid rdc file name access %d %d\n", static_cast<int>(n),
                         static_cast<int>(needed));
            break;
        }
        // The name may sit on any byte: copy it out before reading its units.
        int32_t units = static_cast<int32_t>(name_length / 2);
        auto *wide = static_cast<wchar_t *>(mem_alloc(static_cast<uint64_t>(units + 1) * sizeof(wchar_t)));
        memcpy(wide, entry + RDC_ENTRY_HEADER, static_cast<size_t>(units) * sizeof(wchar_t));
        wide[units] = 0;
        utf8_buf_copy_wchar_counted(&name, wide, units);
        mem_free(wide);
        utf8_buf_path_cat(&path, monitor->path, name.buf);
        debug_color_printf(DEBUG_CYAN, "RDC %s%s\n", _db_rdc_action_name(action),
                           _db_rdc_name_part(path.buf));
        switch (action) {
        case DB_RDC_ADDED:
        case DB_RDC_REMOVED:
        case DB_RDC_MODIFIED:
            if (_db_rdc_below_renamed(monitor, path.buf)) break;
            if (action == DB_RDC_REMOVED) _db_rdc_renamed_removed(monitor, path.buf);
            if (exclude_filter_is_folder_path_included(db->exclude, path.buf)) {
                queued |= _db_rdc_queue_report(db, monitor, static_cast<int32_t>(action), path.buf, nullptr);
            } else {
                debug_color_printf(DEBUG_MAGENTA, "exclude %s\n", path.buf);
            }
            break;
        case RDC_RENAMED_OLD_NAME:
            old_below_renamed = _db_rdc_below_renamed(monitor, path.buf);
            if (old_below_renamed) {
                if (monitor->old_name) mem_free(monitor->old_name);
                monitor->old_name = nullptr;
            } else {
                monitor->old_name = utf8_realloc_copy(monitor->old_name, path.buf);
            }
            break;
        case DB_RDC_RENAME:
            if (!exclude_filter_is_folder_path_included(db->exclude, path.buf)) {
                debug_color_printf(DEBUG_MAGENTA, "exclude %s\n", path.buf);
                // Moved into an excluded folder: what the index holds at the old name is gone.
                if (monitor->old_name &&
                    exclude_filter_is_folder_path_included(db->exclude, monitor->old_name)) {
                    queued |= _db_rdc_queue_report(db, monitor, DB_RDC_REMOVED, monitor->old_name, nullptr);
                }
            } else if (_db_rdc_below_renamed(monitor, path.buf)) {
                // Moved into a renamed folder, whose rescan finds it: its old name is gone.
                if (monitor->old_name)
                    queued |= _db_rdc_queue_report(db, monitor, DB_RDC_REMOVED, monitor->old_name, nullptr);
            } else if (monitor->old_name) {
                // A rename left to the watch of a folder inside this one is not remembered either:
                // what this watch reports below its old name is left to that watch too.
                bool taken = false;
                queued |=
                    _db_rdc_queue_report(db, monitor, DB_RDC_RENAME, monitor->old_name, path.buf, &taken);
                if (taken) _db_rdc_renamed_add(monitor, monitor->old_name, path.buf);
            } else if (old_below_renamed) {
                // Moved out of a renamed folder: it is where its new name says.
                queued |= _db_rdc_queue_report(db, monitor, DB_RDC_ADDED, path.buf, nullptr);
            }
            old_below_renamed = false;
            // An old name serves one rename only: a later new name without its own old name
            // (lost in an overflow) must not pair with it.
            if (monitor->old_name) mem_free(monitor->old_name);
            monitor->old_name = nullptr;
            break;
        default: break;
        }
        if (next_offset == 0) break;
        if (next_offset > n) {
            debug_printf("invalid rdc next entry offset %d %d\n", static_cast<int>(next_offset),
                         static_cast<int>(n));
            break;
        }
        entry += next_offset;
        n -= next_offset;
    }
    utf8_buf_kill(&name);
    utf8_buf_kill(&path);
    return queued;
}

int _db_rdc_overflow(struct db *db, db_rdc_monitor *monitor)
{
    debug_color_printf(DEBUG_RED, "need to rescan %d %s\n", monitor->rescan_if_full, monitor->path);
    // The old name that belonged to the lost notifications pairs with nothing any more.
    if (monitor->old_name) mem_free(monitor->old_name);
    monitor->old_name = nullptr;
    // The indexes of the folders around this one took its reports: they lost what it lost.
    if (_db_rdc_has_outer(db, monitor)) {
        monitor->outer_rescan.fetch_or(DB_RDC_OUTER_OVERFLOW);
        event_post(_db_rdc_armed_proc, db);
    }
    if (!monitor->rescan_if_full) return 0;
    scan_tree *tree = _db_scan_tree_new();
    _db_rdc_remove_events(db, monitor);
    return _db_rdc_queue_event(db, monitor, DB_RDC_RESCAN, nullptr, nullptr, tree);
}

int _db_rdc_backlog_full(struct db *db, db_rdc_monitor *monitor)
{
    // Whatever the folder's rescan-if-full setting: no notification was lost, but the events
    // dropped here must be made good, and one scan costs less than completing them one by one.
    debug_color_printf(DEBUG_RED, "rdc backlog of %d events\n", static_cast<int>(monitor->queued));
    debug_color_printf(DEBUG_RED, "need to rescan %d %s\n", 1, monitor->path);
    scan_tree *tree = _db_scan_tree_new();
    _db_rdc_remove_events(db, monitor);
    {
        _db_rdc_lock lock(db);
        _db_rdc_remove_monitor_events(&db->rdc_deferred_first, &db->rdc_deferred_last, monitor);
    }
    return _db_rdc_queue_event(db, monitor, DB_RDC_RESCAN, nullptr, nullptr, tree);
}

void _db_rdc_get_fd_start(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    if (db->rdc_fd_thread) return;
    int waiting;
    {
        _db_rdc_lock lock(db);
        waiting = db->rdc_raw_first != nullptr;
    }
    if (!waiting) return;
    if (!db->rdc_fd_stop_event) db->rdc_fd_stop_event = os_event_create();
    db->rdc_fd_thread = os_thread_create(_db_rdc_get_fd_thread_proc, db);
}

void _db_rdc_get_fd_restart(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    if (db->rdc_fd_thread) {
        os_thread_join(db->rdc_fd_thread, INFINITE);
        db->rdc_fd_thread = nullptr;
    }
    _db_rdc_get_fd_start(db);
}

void _db_rdc_armed_proc(void *param)
{
    db_folders_check_for_updates(static_cast<struct db *>(param));
}

namespace {

// Whether a rescan of the monitor waits for its scan or for its merge.
bool _db_rdc_rescan_queued(struct db *db, const db_rdc_monitor *m)
{
    _db_rdc_lock lock(db);
    if (db->rdc_fd_event && db->rdc_fd_event->monitor == m && db->rdc_fd_event->action == DB_RDC_RESCAN)
        return true;
    for (const db_rdc_event *first : {db->rdc_raw_first, db->rdc_done_first}) {
        for (const db_rdc_event *e = first; e; e = e->next) {
            if (e->monitor == m && e->action == DB_RDC_RESCAN) return true;
        }
    }
    return false;
}

// The indexes of the monitored folders around the monitor's rescan its folder, for the reason
// (DB_RDC_OUTER_*) the directory-change thread gave; one that does not hold it (it lies in a part
// that hidden or system folders leave out) has nothing to rescan there. True when a rescan was
// queued.
bool _db_rdc_rescan_in_outer(struct db *db, const db_rdc_monitor *m, int32_t why)
{
    bool queued = false;
    utf8_buf path;
    utf8_buf_init(&path);
    for (db_rdc_monitor *outer = db->rdc_monitor_first; outer; outer = outer->next) {
        if (outer == m || !outer->index || !_db_rdc_path_in(outer, m->path, &path)) continue;
        if (!(why & DB_RDC_OUTER_ARMED) && !outer->rescan_if_full) continue;
        if (!_db_folder_find_by_path_text(db, outer->index, path.buf)) continue;
        debug_color_printf(DEBUG_RED, "rdc %s %s: rescan it in %s\n", m->path,
                           why & DB_RDC_OUTER_ARMED ? "armed anew" : "overflowed", outer->path);
        queued |= _db_rdc_queue_rescan(db, outer, path.buf) != 0;
    }
    utf8_buf_kill(&path);
    return queued;
}

}  // namespace

void _db_rdc_rescan_moved(struct db *db, db_rdc_monitor *m)
{
    int queued = 0;
    utf8_buf path;
    utf8_buf_init(&path);
    for (db_rdc_monitor *outer = db->rdc_monitor_first; outer; outer = outer->next) {
        if (outer == m || !_db_rdc_path_in(outer, m->moved_part.c_str(), &path)) continue;
        debug_color_printf(DEBUG_RED, "rdc %s moved to %s: rescan it in %s\n", m->path, path.buf,
                           outer->path);
        queued |= _db_rdc_queue_rescan(db, outer, path.buf);
    }
    utf8_buf_kill(&path);
    if (queued) event_post(_db_rdc_get_fd_start, db);
}

bool _db_rdc_watches(const struct db *db, const db_index_folder *index)
{
    for (const db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (m->index == index) return true;
    }
    return false;
}

void _db_rdc_take_walks(struct db *db)
{
    bool queued = false;
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (int32_t why = m->outer_rescan.exchange(0)) queued |= _db_rdc_rescan_in_outer(db, m, why);
        // A monitor the rebuild has not given its index yet keeps its walk for later. A rescan of
        // renamed folders goes first: merged while the walk scans, it would wait for the walk.
        if (!m->index || !m->walk_due.load() || _db_rdc_rescan_queued(db, m)) continue;
        m->walk_due.store(0);
        m->index->update_now = 1;
        debug_printf("watch armed on %s: rescan\n", m->path);
    }
    if (queued) _db_rdc_get_fd_start(db);
}

void _db_rdc_apply_proc(void *param)
{
    db_monitor_folder_read_directory_changes_update(static_cast<struct db *>(param));
}

namespace {

// The throttle ends a whole monitor_update_delay after the batch that set it, whether or not
// timer 7 came: the timer comes only while the UI thread's queue holds no posted message.
bool _db_rdc_throttle_over(struct db *db)
{
    uint32_t delay = static_cast<uint32_t>(monitor_update_delay > 0 ? monitor_update_delay : 0);
    if (db->rdc_throttle && GetTickCount() - db->rdc_throttle_tick >= delay) db->rdc_throttle = 0;
    return !db->rdc_throttle;
}

// Applies the completed events in order (after the DB wait, outside the throttle) and starts the
// throttle.
void _db_rdc_apply_batch(struct db *db)
{
    db_rdc_event *e;
    {
        _db_rdc_lock lock(db);
        e = db->rdc_done_first;
        db->rdc_done_first = db->rdc_done_last = nullptr;
    }
    if (!e) return;
    while (e) {
        db_rdc_event *next = e->next;
        // Asked anew for each event: a folder that arrived whole starts a rescan on the way.
        db_index_folder *rescanning = _db_folder_update_index(db);
        if (rescanning && e->monitor->index == rescanning) {
            _db_rdc_lock lock(db);
            _db_rdc_append(&db->rdc_deferred_first, &db->rdc_deferred_last, e);
            e = next;
            continue;
        }
        // A monitor whose index entry the rebuild never made has nowhere to apply.
        if (e->monitor->index && !_db_rdc_same_modified(e, next)) {
            if (debug_verbose) {
                debug_color_printf(DEBUG_GREEN, "READ DIRECTORY CHANGE UPDATE %d %s\n", e->action,
                                   e->path ? e->path : "");
            }
            _db_rdc_apply(db, e, next);
            // A walk that waited for this rescan can start.
            if (e->action == DB_RDC_RESCAN && e->monitor->walk_due.load()) event_post(_db_rdc_armed_proc, db);
        }
        _db_rdc_event_free(e);
        e = next;
    }
    db->rdc_throttle = 1;
    db->rdc_throttle_tick = GetTickCount();
    SetTimer(app_window, APP_TIMER_RDC, static_cast<UINT>(monitor_update_delay), nullptr);
}

}  // namespace

namespace {

// An event whose details are read anew: what it held is dropped, and its age starts again.
void _db_rdc_event_unread(db_rdc_event *e)
{
    for (char **p : {&e->long_path, &e->long_new_path}) {
        if (*p) mem_free(*p);
        *p = nullptr;
    }
    file_info_init(&e->fd);
    file_info_init(&e->new_fd);
    file_info_init(&e->parent_fd);
    file_info_init(&e->new_parent_fd);
    e->item_found = e->has_entries = 0;
    e->read_tick = e->done_tick = 0;
    e->details_mark = e->monitor->details_us;
    if (e->scan) {
        _db_scan_tree_free(e->scan);
        e->scan = _db_scan_tree_new();
    }
}

}  // namespace

void _db_rdc_release_deferred(struct db *db, db_index_folder *index, uint32_t scan_start, uint32_t scan_end)
{
    db_rdc_event *apply_first = nullptr, *apply_last = nullptr;
    db_rdc_event *again_first = nullptr, *again_last = nullptr;
    int dropped = 0;
    // Renames of the merged index: the scan may have read the folder between its two names.
    std::vector<std::pair<db_rdc_monitor *, std::string>> renamed;
    {
        _db_rdc_lock lock(db);
        // The deferred events came before those completed since.
        if (db->rdc_deferred_first) {
            db->rdc_deferred_last->next = db->rdc_done_first;
            if (!db->rdc_done_first) db->rdc_done_last = db->rdc_deferred_last;
            db->rdc_done_first = db->rdc_deferred_first;
            db->rdc_deferred_first = db->rdc_deferred_last = nullptr;
        }
        db_rdc_event *e = db->rdc_done_first;
        db->rdc_done_first = db->rdc_done_last = nullptr;
        while (e) {
            db_rdc_event *next = e->next;
            if (!index || e->monitor->index != index || !e->done_tick ||
                _db_rdc_tick_before(scan_end, e->read_tick)) {
                if (index && e->monitor->index == index && e->action == DB_RDC_RENAME)
                    renamed.emplace_back(e->monitor, e->new_path);
                _db_rdc_append(&apply_first, &apply_last, e);
            } else if (_db_rdc_tick_before(e->done_tick, scan_start)) {
                _db_rdc_event_free(e);
                dropped++;
            } else {
                _db_rdc_event_unread(e);
                if (e->action == DB_RDC_RESCAN && !e->path) e->monitor->rescan_waiting = 1;
                if (e->action == DB_RDC_RENAME) renamed.emplace_back(e->monitor, e->new_path);
                _db_rdc_append(&again_first, &again_last, e);
            }
            e = next;
        }
        db->rdc_done_first = apply_first;
        db->rdc_done_last = apply_last;
        if (again_first) {
            again_last->next = db->rdc_raw_first;
            if (!db->rdc_raw_first) db->rdc_raw_last = again_last;
            db->rdc_raw_first = again_first;
        }
    }
    // The renames reported while the scan ran and applied after it meet the merge as those of the
    // watch's own rescans do.
    for (db_rdc_monitor *m = db->rdc_monitor_first; index && m; m = m->next) {
        if (m->index == index) _db_rdc_merged_add(m, scan_start, scan_end, nullptr);
    }
    if (dropped || again_first) {
        debug_printf("rescan merged: %d older events dropped, %s read again\n", dropped,
                     again_first ? "later ones" : "none");
    }
    // A folder renamed while the scan ran may have lost its contents to the merge (read after it
    // left the old name, its new one read before it came): it is scanned again after its rename.
    for (const auto &[monitor, path] : renamed) {
        file_info fd;
        if (os_file_get_info_ok(path.c_str(), &fd) && _db_rdc_fd_is_folder(&fd))
            _db_rdc_queue_rescan(db, monitor, path.c_str());
    }
    if (again_first || !renamed.empty()) _db_rdc_get_fd_start(db);
}

void _db_rdc_update_timer_proc(struct db *db)
{
    db->rdc_throttle = 0;
    db_monitor_folder_read_directory_changes_update(db);
}

void _db_rdc_drain_check(void *param)
{
    struct db *db = static_cast<struct db *>(param);
    // The end of a pending job applies the batch, or the next search start does.
    if (db_is_busy(db)) return;
    db_monitor_folder_read_directory_changes_due(db);
}

void db_monitor_folder_read_directory_changes_update(struct db *db)
{
    if (!db->loaded || db_is_busy(db)) return;
    _db_wait(db, "db_monitor_folder_read_directory_changes_update");
    if (!_db_rdc_throttle_over(db)) return;
    _db_rdc_apply_batch(db);
}

void db_monitor_folder_read_directory_changes_due(struct db *db)
{
    if (!db->loaded || !_db_rdc_throttle_over(db)) return;
    {
        _db_rdc_lock lock(db);
        if (!db->rdc_done_first) return;
    }
    _db_wait(db, "db_monitor_folder_read_directory_changes_due");
    _db_rdc_apply_batch(db);
}

// ---------------------------------------------------------------------------------------------
// Appliers

void _db_rdc_update_modified(struct db *db, db_index *index, const char *path, const file_info *parent_fd,
                             const file_info *fd)
{
    if (_db_rdc_fd_excluded(db, fd)) {
        _db_folder_remove_by_path(db, index, path, parent_fd);
        _db_file_remove_by_path(db, index, path, parent_fd);
        return;
    }
    if (!(db->layout.flags & DB_LAYOUT_PROPERTIES) && !extended_information_cache_monitor) return;
    int32_t length = static_cast<int32_t>(strlen(path));
    void *record;
    if (fd->attributes & FILE_ATTRIBUTE_DIRECTORY) {
        db_folder *folder = _db_folder_find_by_path_len(db, index, path, length);
        if (!folder) {
            _db_folder_add_by_path(db, index, path, parent_fd, fd);
            return;
        }
        _db_folder_update(db, index, folder, 1, os_get_system_time(), fd);
        record = folder;
    } else {
        db_file *file = _db_file_find_by_path_len(db, index, path, length);
        if (!file) {
            _db_file_add_by_path(db, index, path, parent_fd, fd);
            return;
        }
        _db_file_update(db, index, file, os_get_system_time(), fd);
        record = file;
    }
    if (db_folder *parent = _db_item_get_parent(record))
        _db_folder_update(db, index, parent, 0, 0, parent_fd);
}

void _db_file_move_by_path(struct db *db, db_index *index, const char *old_path, const char *new_path,
                           const file_info *old_parent_fd, const file_info *new_parent_fd,
                           const file_info *fd)
{
    // A file renamed to a hidden or system name while those are left out leaves the index: its
    // old name is gone from the disk, and the new one is not listed.
    if (_db_rdc_fd_excluded(db, fd)) {
        _db_file_remove_by_path(db, index, old_path, old_parent_fd);
        return;
    }
    db_file *file = _db_file_find_by_path_len(db, index, old_path, static_cast<int32_t>(strlen(old_path)));
    // A file saved over another by a rename replaces it, whether or not the index held the new one.
    _db_path_clear_for_move(db, index, new_path, file, new_parent_fd);
    if (!file || !block_array_remove(&db->file_name_array, _db_file_compare_name, file)) {
        _db_file_add_by_path(db, index, new_path, new_parent_fd, fd);
        return;
    }
    int32_t parent_length = _db_rdc_parent_length(new_path);
    db_folder *new_parent =
        parent_length >= 0 ? _db_folder_find_by_path_len(db, index, new_path, parent_length) : nullptr;
    const char *name = new_path + parent_length + 1;
    db_folder *old_parent = _db_item_get_parent(file);
    _db_file_move_record(db, index, file, new_parent, name, static_cast<int32_t>(strlen(name)),
                         os_get_system_time(), fd);
    _db_folder_update(db, index, old_parent, 0, 0, old_parent_fd);
    if (new_parent && new_parent != old_parent) _db_folder_update(db, index, new_parent, 0, 0, new_parent_fd);
}
