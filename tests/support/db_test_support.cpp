// Test support of the database object, its jobs and its file.
#include "support/db_test_support.h"

#include <cstdio>
#include <cstring>

#include "services/cmdline.h"
#include "services/config_keys.h"
#include "services/event.h"
#include "services/lng.h"
#include "services/main_startup.h"
#include "base/mem.h"
#include "base/ui_text.h"
#include "db/db_interim.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "query/db_query_events.h"
#include "query/db_query_fileinfo.h"

// ---------------------------------------------------------------------------------------------
// The UI thread

namespace {

// Null until ui_thread_init has run. The pump compares message targets with it, and the window
// stays for the life of the process.
HWND event_target_window = nullptr;

void ui_marker(void *done)
{
    *static_cast<bool *>(done) = true;
}

// The queue posts its message only when it was empty, so a message lost to a plain dispatch (a
// fixture's own pump, a modal loop) would leave every later event waiting for good: the window
// runs the queue itself, as the program's hidden window does.
LRESULT CALLBACK ui_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == EVENT_MESSAGE) {
        event_process();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// The first caller's thread owns the window. PeekMessageW retrieves only the calling thread's
// messages, so the pump functions below must run on that same thread.
void ui_thread_init()
{
    if (event_target_window) return;
    event_init();
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ui_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"db_tests_event_target";
    RegisterClassW(&wc);
    event_target_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          wc.hInstance, nullptr);
    // The queue gets its target only once the window exists, and event_init has to come before
    // both.
    event_set_window(event_target_window);
    ui_text_set_table(loc_strings.data(), LOC_STRING_COUNT);
}

HWND ui_thread_window()
{
    ui_thread_init();
    return event_target_window;
}

// Drains messages in batches, tests the condition after each batch, and sleeps only while neither
// the condition nor the timeout is met. With timeout_ms 0 it handles at most one message, tests
// once and returns.
bool pump_until(const std::function<bool()> &done, DWORD timeout_ms)
{
    ui_thread_init();
    DWORD start = GetTickCount();
    for (;;) {
        // A steady stream of messages (a server under load, a watch that keeps reporting) never
        // empties the queue: the condition is also looked at every so many messages, and the
        // bound after each.
        MSG msg;
        int handled = 0;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.hwnd == event_target_window && msg.message == EVENT_MESSAGE) {
                event_process();
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Elapsed time is an unsigned difference of ticks, so it stays right when GetTickCount
            // wraps past zero.
            if (++handled == 256 || GetTickCount() - start >= timeout_ms) break;
        }
        // Tested before the timeout, so a condition met by the very last batch still counts as
        // success.
        if (done()) return true;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeout_ms) return false;
        // The return above guarantees elapsed < timeout_ms, so the subtraction can't wrap into a
        // huge wait. The sleep ends on input or at the bound: a condition another thread changes
        // without sending a message is noticed only then.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - elapsed, QS_ALLINPUT);
    }
}

bool pump_queued(DWORD timeout_ms)
{
    bool done = false;
    ui_thread_init();
    event_post(ui_marker, &done);
    bool ok = pump_until([&] { return done; }, timeout_ms);
    // The marker points at a local of this frame. Left queued after a timeout, it would write to a
    // dead stack slot when a later pump ran it.
    if (!ok) event_cancel(ui_marker, &done);
    return ok;
}

bool pump_until_idle(struct db *db, DWORD timeout_ms)
{
    // Both parts are needed: a db with no job pending may not be loaded yet, and a loaded one may
    // still have a job running.
    return pump_until([db] { return db->loaded && db->pending_jobs == 0; }, timeout_ms);
}

namespace {

// The append hands back its write cursor and, through `end`, the end that goes with it; the finish
// call needs both to complete the array.
void _append_all(block_array *out, const block_array *from)
{
    void **end = nullptr;
    void **cursor = block_array_append_array(out, from, nullptr, &end);
    block_array_append_finish(out, cursor, end);
}

}  // namespace

db_query *query_of_all_items(struct db *db)
{
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    q->folders_first = 1;
    _append_all(&q->folder_results, &db->folder_name_array);
    _append_all(&q->file_results, &db->file_name_array);
    q->results_changed_posted = 1;
    // Called directly instead of through the event queue, so the caller needs no pump before using
    // the query.
    _db_query_results_changed(q);
    return q;
}

// ---------------------------------------------------------------------------------------------
// Stand-in queries

StandInQuery::StandInQuery(struct db *db, std::vector<query_event> *log, int tag, int interactive)
    : log_(log), tag_(tag)
{
    // Must come before the field assignments. Everything not set below, such as the cancel flags,
    // list links and cache arrays, starts at zero.
    memset(&q_, 0, sizeof(q_));
    q_.db = db;
    q_.callback = callback;
    q_.user_data = this;
    q_.interactive = interactive;
    q_.folders_first = 1;
    // The ready procedure merges each query's file information, under the query's lock.
    InitializeCriticalSection(&q_.lock);
    q_.prev = db->query_last;
    if (db->query_last) {
        db->query_last->next = &q_;
    } else {
        db->query_first = &q_;
    }
    db->query_last = &q_;
}

StandInQuery::~StandInQuery()
{
    // Nothing queued for it may run once it is gone.
    event_callback procs[] = {_db_query_results_changed_proc,        _db_query_status_changed_proc,
                              _db_query_filelist_invalid_proc,       _db_query_filelist_not_found_proc,
                              _db_query_access_denied_proc,          _db_query_ready_proc,
                              _db_query_fileinfo_cache_changed_proc, _db_query_db_create_proc};
    for (event_callback proc : procs) event_cancel(proc, &q_);
    struct db *db = q_.db;
    if (q_.prev) {
        q_.prev->next = q_.next;
    } else {
        db->query_first = q_.next;
    }
    if (q_.next) {
        q_.next->prev = q_.prev;
    } else {
        db->query_last = q_.prev;
    }
    if (q_.status_text) mem_free(q_.status_text);
    DeleteCriticalSection(&q_.lock);
    // Listings fill its file-information cache.
    _db_query_fileinfo_free_caches(&q_);
    block_array_kill(&q_.fileinfo_cache);
    block_array_kill(&q_.extension_cache);
    block_array_kill(&q_.fileinfo_changed);
    if (q_.pending_search) mem_free(q_.pending_search);
    if (q_.pending_filter) mem_free(q_.pending_filter);
}

void StandInQuery::callback(void *user_data, int32_t code)
{
    StandInQuery *self = static_cast<StandInQuery *>(user_data);
    self->log_->push_back({self->tag_, code});
}

// Keeps the order of arrival: from {1,5}, {2,7}, {1,6}, tag 1 gives 5, 6.
std::vector<int> codes_of(const std::vector<query_event> &log, int tag)
{
    std::vector<int> codes;
    for (const query_event &e : log) {
        if (e.tag == tag) codes.push_back(e.code);
    }
    return codes;
}

// ---------------------------------------------------------------------------------------------
// The test-only job

namespace {

// Kind 1 polls the sort flag, kind 2 the extended-info flag, and every other kind the search flag.
// A job without a query can't be cancelled.
int job_cancelled(const TestJob *job)
{
    const db_query *q = job->query;
    if (!q) return 0;
    // The flags are written by other threads while the job polls them.
    if (job->kind == 1) return _db_query_flag_load(&q->cancel_sort);
    if (job->kind == 2) return _db_query_flag_load(&q->cancel_extended_info);
    return _db_query_flag_load(&q->cancel_search);
}

void test_job_proc(void *param)
{
    TestJob *job = static_cast<TestJob *>(param);
    DWORD start = GetTickCount();
    for (;;) {
        if (!job->ignore_cancel && job_cancelled(job)) {
            job->stopped_early = 1;
            break;
        }
        // The 5 ms wait sets how often the cancel flag is polled. Being released isn't enough:
        // with hold_ms 200 and a release at 50 ms, the loop goes on until 200 ms.
        if (WaitForSingleObject(job->release, 5) == WAIT_OBJECT_0 && GetTickCount() - start >= job->hold_ms) {
            break;
        }
    }
    if (job->body && !job->stopped_early) job->body();
    // Set before the procedures are posted, so seeing it does not mean they have run. A cancelled
    // job skips its body but still posts them.
    job->finished = 1;
    // Load-complete is queued ahead of ready, so it is there first when the UI thread pumps.
    if (job->post_load_complete) event_post(_db_load_complete_proc, job->db);
    event_post(_db_ready_proc, job->db);
}

}  // namespace

TestJob::TestJob()
{
    // Manual reset: once released the event stays signalled, so the repeated waits during hold_ms
    // keep succeeding.
    release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TestJob::~TestJob()
{
    CloseHandle(release);
}

// The thread receives this object's address, so the TestJob must live until the job has ended.
void TestJob::start()
{
    _db_wait(db, "test_job_start");
    // Counted on the calling thread before the job thread exists, so pump_until_idle sees the db
    // as busy as soon as start returns.
    db->pending_jobs++;
    db->job_query = query;
    if (query) db->job_kind = kind;
    db->job_thread = os_thread_create(test_job_proc, this);
}

// ---------------------------------------------------------------------------------------------
// Settings

namespace {

// True only when this call made the record; the caller keeps the answer so that just the maker
// frees it.
bool ensure_startup_options()
{
    if (main_startup_options) return false;
    main_startup_options = static_cast<cmdline_options *>(mem_alloc(sizeof(cmdline_options)));
    cmdline_options_init(main_startup_options);
    return true;
}

// Goes by the flag alone and doesn't look at the contents. Scopes must end in reverse order: the
// outer one, having made the record, would otherwise free it under an inner one.
void drop_startup_options_if_empty(bool made)
{
    if (!made) return;
    cmdline_options_free(main_startup_options);
    main_startup_options = nullptr;
}

}  // namespace

DbOption::DbOption(const std::string &path)
{
    made_ = ensure_startup_options();
    // The old pointer is kept, not freed, and ownership returns to the record in the destructor.
    saved_ = main_startup_options->db;
    main_startup_options->db = path.empty() ? nullptr : utf8_realloc_copy(nullptr, path.c_str());
}

DbOption::~DbOption()
{
    if (main_startup_options->db) mem_free(main_startup_options->db);
    // Put back before the record may be freed, so freeing it never meets the path already released
    // above.
    main_startup_options->db = saved_;
    drop_startup_options_if_empty(made_);
}

StartupFlags::StartupFlags(uint32_t flags)
{
    made_ = ensure_startup_options();
    saved_ = main_startup_options->global_flags;
    // Replaces the whole word: flags set before are off during the scope unless passed again.
    main_startup_options->global_flags = flags;
}

StartupFlags::~StartupFlags()
{
    main_startup_options->global_flags = saved_;
    drop_startup_options_if_empty(made_);
}

std::string take_interim_log()
{
    utf8_buf buf;
    utf8_buf_init(&buf);
    db_interim_log_take(&buf);
    std::string text(buf.buf, static_cast<size_t>(buf.len));
    utf8_buf_kill(&buf);
    return text;
}

// The last line counts even without a newline, and a trailing newline adds no empty line. "a
// 1\nb\na 2" with prefix "a" gives "a 1" and "a 2".
std::vector<std::string> interim_lines(const std::string &log, const std::string &prefix)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(at, end - at);
        if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// Sixteen lower-case digits, zero-padded, without 0x: 0x1A2B becomes 0000000000001a2b.
std::string pointer_text(const void *p)
{
    char text[32];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

// Assigns every key listed, so a clear bit turns its key off, and the values stay until the next
// change. 0x2505 is 0x2000 + 0x400 + 0x100 + 0x4 + 0x1: size and date modified indexed, with fast
// sorts for size, date modified and path.
void layout_keys_set(uint32_t flags)
{
    index_size = (flags & 0x1) != 0;
    index_date_created = (flags & 0x2) != 0;
    index_date_modified = (flags & 0x4) != 0;
    index_date_accessed = (flags & 0x8) != 0;
    index_attributes = (flags & 0x10) != 0;
    index_folder_size = (flags & 0x20) != 0;
    fast_size_sort = (flags & 0x100) != 0;
    fast_date_created_sort = (flags & 0x200) != 0;
    fast_date_modified_sort = (flags & 0x400) != 0;
    fast_date_accessed_sort = (flags & 0x800) != 0;
    fast_attributes_sort = (flags & 0x1000) != 0;
    fast_path_sort = (flags & 0x2000) != 0;
    fast_extension_sort = (flags & 0x4000) != 0;
}
