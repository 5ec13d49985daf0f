// The forget step of the directory-change monitors, and the holds that keep Wine's record of a
// watched folder while its own watch is closed. Under Wine a watch closed while another stays open
// leaves what Wine knew below its folder tied to nothing, and a watch opened anew there would never
// report it: the step makes Wine forget those folders before the folder is opened anew. Windows
// keeps no such folders, and pays for none of this.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/compare.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/parse.h"
#include "base/paths.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "db/db_internal.h"
#include "index/db_rdc.h"
#include "index/db_rdc_internal.h"
#include "index/exclude_filter.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_thread.h"

namespace {

// The folders whose armed watch this process has closed, each once with the number of the latest
// closing: Wine may keep what it knew below them tied to nothing (see _db_rdc_forget_below) for
// as long as any other watch is open, in this process or another, and the monitor records go with
// each stop of the thread. A handle closed before any read was armed on it set no watch in Wine,
// and leaves nothing behind: a folder whose reads fail at each arming is not recorded at each
// retry. Written and read by the directory-change threads alone (a stop closes the handles on the
// thread that ends), under the lock: across a stop and a start one thread ends and another begins,
// and each db has its own. One path per folder ever watched and closed in this run, never freed
// before the exit.
struct _db_rdc_closure {
    std::string path;
    uint64_t seq;
};
SRWLOCK _db_rdc_closed_lock = SRWLOCK_INIT;
std::vector<_db_rdc_closure> _db_rdc_closed;
uint64_t _db_rdc_closed_seq;

// Whether Wine may know folders below the monitor's folder tied to nothing, left by a watch this
// process closed after the folders were last forgotten there; *seq gets the latest closing. When a
// watched folder's watch closes, Wine drops what it knew of the folder and unties what lay below
// it: the folders just below when another watch had tied the folder itself to the folders above
// it (a watch above it, of this process or another), else the folders two levels down. So the
// closing of the folder's own watch, of one below it, or of the folder just above (every folder
// below this one) counts; a watch further above left this one's subfolders tied.
bool _db_rdc_untied(const db_rdc_monitor *m, uint64_t *seq)
{
    bool untied = false;
    AcquireSRWLockShared(&_db_rdc_closed_lock);
    *seq = _db_rdc_closed_seq;
    for (const _db_rdc_closure &closed : _db_rdc_closed) {
        if (closed.seq <= m->forgot_seq) continue;
        if (_db_rdc_levels_below(closed.path.c_str(), m->path) >= 0 ||
            _db_rdc_levels_below(m->path, closed.path.c_str()) == 1)
            untied = true;
    }
    ReleaseSRWLockShared(&_db_rdc_closed_lock);
    return untied;
}

// A plain watch of the folder itself (of its names, not of the folders below it), as Wine keeps
// one for its record of the folder; INVALID_HANDLE_VALUE with the system's error when it cannot be
// set. wide is the caller's scratch.
HANDLE _db_rdc_plain_watch(const char *path, wchar_buf *wide)
{
    wchar_buf_copy_utf8_path(wide, path);
    return FindFirstChangeNotificationW(wide->buf, FALSE, FILE_NOTIFY_CHANGE_DIR_NAME);
}

// Whether path is the folder of another monitor than m.
bool _db_rdc_is_other_monitor(const struct db *db, const db_rdc_monitor *m, const char *path)
{
    for (const db_rdc_monitor *other = db->rdc_monitor_first; other; other = other->next) {
        if (other != m && utf8_compare_nocase(other->path, path) == 0) return true;
    }
    return false;
}

// Wine keeps what it knows of each folder below a watched one (its name, the folder above it) for
// as long as anything watches any folder, and when a folder's watch ends it unties the folders
// below it from those above them (see _db_rdc_untied): after the monitor's own handle closed
// while another watch stayed open (another monitor's, the file-list watcher's, another
// program's), those folders stay known but tied to nothing, and a watch opened anew never reports
// what changes in or below them, whatever walk follows. A brief watch of such a folder, ended,
// makes Wine forget it; taken deepest first, each goes with nothing left below it. Called with the
// monitor's handle closed and its folder held (_db_rdc_hold): nothing ties the folders below it
// meanwhile, and the walk after the new arming ties them all under their names of now. Another
// monitor's folder below this one keeps its own (a brief watch of it would untie what its own
// watch holds), and the folders the index never holds (excluded, or hidden or system ones left
// out) are left as they are: nothing there is ever listed. The step starts from root: the
// monitor's folder, or the place it was moved to (db_rdc_monitor::moved_part), whose folders its
// closed watch left the same way. Runs on a thread of its own; true when it went through, false
// when the stop or a release of the folder ended it first.
bool _db_rdc_forget_below(struct db *db, db_rdc_monitor *m, const char *root)
{
    // A pass of a tree that changes meanwhile misses a folder renamed after it was listed: the
    // brief watch of its old path finds nothing, and the folder and those below it would stay tied
    // to nothing. A pass with such a folder is done again, on the tree as it is then. A folder that
    // cannot be watched at all (a share without change notifications) is no reason for another:
    // Wine knows nothing there.
    constexpr int32_t PASSES = 3;
    uint64_t start = debug_get_microseconds();
    std::vector<std::string> found;
    utf8_buf pattern, name, path;
    wchar_buf wide;
    utf8_buf_init(&pattern);
    utf8_buf_init(&name);
    utf8_buf_init(&path);
    wchar_buf_init(&wide);
    file_info fd;
    auto ended = [&] { return os_event_is_set(db->rdc_stop_event) || m->forget_cancel.load(); };
    // gone_now: the folders gone in this pass, which call for another; gone: in all of them.
    int32_t forgotten = 0, gone = 0, gone_now = 0, unwatchable = 0, passes = 0;
    do {
        gone_now = 0;
        passes++;
        // Breadth first, so that read backwards every folder comes after all those below it.
        found.assign(1, root);
        for (size_t i = 0; i < found.size() && !ended(); i++) {
            utf8_buf_path_cat(&pattern, found[i].c_str(), "*");
            HANDLE find = os_find_first(pattern.buf, &name, &fd);
            if (find == INVALID_HANDLE_VALUE) continue;
            do {
                // A link leads to a folder that Wine knows under its own place, if at all.
                if (!(fd.attributes & FILE_ATTRIBUTE_DIRECTORY) ||
                    (fd.attributes & FILE_ATTRIBUTE_REPARSE_POINT) || _db_rdc_fd_excluded(db, &fd))
                    continue;
                if (strcmp(name.buf, ".") == 0 || strcmp(name.buf, "..") == 0) continue;
                utf8_buf_path_cat(&path, found[i].c_str(), name.buf);
                if (!_db_rdc_is_other_monitor(db, m, path.buf) &&
                    exclude_filter_is_folder_path_included(db->exclude, path.buf))
                    found.emplace_back(path.buf);
            } while (os_find_next(find, &name, &fd));
            FindClose(find);
        }
        // Every folder below this one, the folders just below it last.
        for (size_t i = found.size(); i-- > 1 && !ended();) {
            if (_db_rdc_forget_pace) _db_rdc_forget_pace(m, found[i].c_str());
            HANDLE brief = _db_rdc_plain_watch(found[i].c_str(), &wide);
            if (brief != INVALID_HANDLE_VALUE) {
                FindCloseChangeNotification(brief);
                forgotten++;
            } else if (DWORD error = GetLastError();
                       error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                gone_now++;
            } else {
                unwatchable++;
            }
        }
        gone += gone_now;
    } while (gone_now && passes < PASSES && !ended());
    bool through = !ended();
    wchar_buf_kill(&wide);
    utf8_buf_kill(&path);
    utf8_buf_kill(&name);
    utf8_buf_kill(&pattern);
    debug_color_printf(gone || unwatchable ? DEBUG_RED : DEBUG_MAGENTA,
                       "rdc forgot %d folders below %s in %f seconds (%d passes, %d gone meanwhile, %d not "
                       "watchable)%s\n",
                       static_cast<int>(forgotten), root, debug_elapsed(start), static_cast<int>(passes),
                       static_cast<int>(gone), static_cast<int>(unwatchable), through ? "" : ", stopped");
    return through;
}

// A forget step's thread: the step of one folder, then a wake of the directory-change thread,
// which opens the folder. Each folder has a thread of its own: a large tree's step holds back no
// other folder's, on a start or a restart of all of them.
struct _db_rdc_forget_job {
    struct db *db;
    db_rdc_monitor *monitor;
    const char *root;  // the monitor's path or its forget_root, which stay as they are until the join
};

void _db_rdc_forget_proc(void *param)
{
    auto *job = static_cast<_db_rdc_forget_job *>(param);
    db_rdc_monitor *m = job->monitor;
    m->forget_completed = !m->forget_cancel.load() && _db_rdc_forget_below(job->db, m, job->root);
    m->forget.store(DB_RDC_FORGET_ENDED);
    SetEvent(job->db->rdc_wake_event);
    mem_free(job);
}

// Starts the step from the monitor's folder (root empty) or from root.
void _db_rdc_forget_start(struct db *db, db_rdc_monitor *m, const std::string &root)
{
    m->forget_root = root;
    m->forget_cancel.store(0);
    m->forget.store(DB_RDC_FORGET_QUEUED);
    auto *job = static_cast<_db_rdc_forget_job *>(mem_alloc(sizeof(_db_rdc_forget_job)));
    *job = {db, m, m->forget_root.empty() ? m->path : m->forget_root.c_str()};
    m->forget_thread = os_thread_create(_db_rdc_forget_proc, job);
}

}  // namespace

void (*_db_rdc_forget_pace)(const db_rdc_monitor *monitor, const char *folder) = nullptr;

void _db_rdc_record_closure(const char *path)
{
    AcquireSRWLockExclusive(&_db_rdc_closed_lock);
    uint64_t seq = ++_db_rdc_closed_seq;
    auto found =
        std::find_if(_db_rdc_closed.begin(), _db_rdc_closed.end(), [&](const _db_rdc_closure &closed) {
            return utf8_compare_nocase(closed.path.c_str(), path) == 0;
        });
    if (found != _db_rdc_closed.end())
        found->seq = seq;
    else
        _db_rdc_closed.push_back({path, seq});
    ReleaseSRWLockExclusive(&_db_rdc_closed_lock);
}

void _db_rdc_hold(struct db *db, db_rdc_monitor *m)
{
    _db_rdc_hold_at(db, m, m->path);
}

void _db_rdc_hold_at(struct db *db, db_rdc_monitor *m, const char *place)
{
    if (!os_is_wine || m->hold) return;
    wchar_buf wide;
    wchar_buf_init(&wide);
    HANDLE hold = _db_rdc_plain_watch(place, &wide);
    wchar_buf_kill(&wide);
    if (hold == INVALID_HANDLE_VALUE) return;
    m->hold = hold;
    _db_rdc_hold_follow(db, m, place);
}

void _db_rdc_hold_follow(struct db *db, db_rdc_monitor *m, const std::string &place)
{
    EnterCriticalSection(&db->monitor_lock);
    utf8_buf held;
    utf8_buf_init(&held);
    utf8_buf_empty(&held);
    int32_t count = 0;
    bool dropped = m->hold_place.empty();
    for (const char *at = db->rdc_held; at && *at;) {
        const char *end = strchr(at, '\n');
        // The monitor's own line goes, once: another monitor may hold the same place.
        if (!dropped && static_cast<size_t>(end - at) == m->hold_place.size() &&
            !memcmp(at, m->hold_place.data(), m->hold_place.size())) {
            dropped = true;
        } else {
            utf8_buf_cat_counted(&held, at, static_cast<int32_t>(end + 1 - at));
            count++;
        }
        at = end + 1;
    }
    m->hold_place = m->hold ? place : std::string();
    if (!m->hold_place.empty()) {
        utf8_buf_cat_counted(&held, m->hold_place.data(), static_cast<int32_t>(m->hold_place.size()));
        utf8_buf_cat_char(&held, '\n');
        count++;
    }
    mem_free(db->rdc_held);
    db->rdc_held = count ? utf8_alloc(held.buf) : nullptr;
    utf8_buf_kill(&held);
    InterlockedExchange(&db->rdc_held_count, count);
    LeaveCriticalSection(&db->monitor_lock);
}

void _db_rdc_unhold(struct db *db, db_rdc_monitor *m)
{
    if (!m->hold) return;
    FindCloseChangeNotification(m->hold);
    m->hold = nullptr;
    _db_rdc_hold_follow(db, m, std::string());
}

bool _db_rdc_held(struct db *db, const char *parent, int32_t parent_len, const char *name, int32_t name_len)
{
    if (!db->rdc_held_count) return false;
    bool held = false;
    EnterCriticalSection(&db->monitor_lock);
    for (const char *at = db->rdc_held; at && *at && !held; at = strchr(at, '\n') + 1) {
        int32_t len = static_cast<int32_t>(strchr(at, '\n') - at);
        while (len > 0 && path_is_separator(at[len - 1])) len--;
        held = len == parent_len + 1 + name_len && path_is_separator(at[parent_len]) &&
               !utf8_compare_nocase_counted(at, parent_len, parent, parent_len) &&
               !utf8_compare_nocase_counted(at + parent_len + 1, name_len, name, name_len);
    }
    LeaveCriticalSection(&db->monitor_lock);
    return held;
}

void _db_rdc_hold_inner(struct db *db, db_rdc_monitor *m)
{
    for (db_rdc_monitor *inner = db->rdc_monitor_first; inner; inner = inner->next) {
        if (inner != m && inner->directory == INVALID_HANDLE_VALUE && !inner->retry_delay &&
            _db_rdc_nested_in(inner, m))
            _db_rdc_hold(db, inner);
    }
}

bool _db_rdc_forget_first(struct db *db, db_rdc_monitor *m)
{
    int32_t state = m->forget.load();
    if (state == DB_RDC_FORGET_QUEUED) return true;
    if (state == DB_RDC_FORGET_ENDED) {
        os_thread_join(m->forget_thread, INFINITE);
        m->forget_thread = nullptr;
        m->forget.store(DB_RDC_FORGET_IDLE);
        if (m->forget_root.empty()) {
            if (m->forget_completed) m->forgot_seq = std::max(m->forgot_seq, m->forget_seq);
        } else if (m->moved_part.empty()) {
            // Removed meanwhile: nothing is left to read.
            _db_rdc_unhold(db, m);
        } else if (m->forget_completed && m->forget_root == m->moved_part) {
            // Let go only now, the folder is tied anew by the first walk to open it, which ties
            // the folders below it after it.
            _db_rdc_unhold(db, m);
            _db_rdc_rescan_moved(db, m);
            m->moved_part.clear();
        }
        // Else moved again meanwhile: the part is gone over again at its new place first.
        m->forget_root.clear();
    }
    if (!m->moved_part.empty()) {
        // Held since its watch closed (a release for a while lets go of it).
        _db_rdc_hold_at(db, m, m->moved_part.c_str());
        _db_rdc_forget_start(db, m, m->moved_part);
        return true;
    }
    uint64_t seq = 0;
    if (!os_is_wine || !_db_rdc_untied(m, &seq)) return false;
    // Held from before the step lists anything, so that nothing it lists is tied meanwhile.
    _db_rdc_hold(db, m);
    m->forget_seq = seq;
    _db_rdc_forget_start(db, m, std::string());
    return true;
}

void _db_rdc_forget_stop(db_rdc_monitor *m)
{
    if (!m->forget_thread) return;
    os_thread_join(m->forget_thread, INFINITE);
    m->forget_thread = nullptr;
    m->forget.store(DB_RDC_FORGET_IDLE);
}
