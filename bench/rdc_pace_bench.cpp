// The directory-change watch of a folder index under a steady stream of changes: where the time
// of one event goes (the file-details thread's reads, the batch apply with and without live
// queries, a rescan of the whole folder per entry), and the rate a monitor keeps while a writer
// thread makes changes at a set pace and the UI thread searches without pause. A real folder
// tree in a temp folder, the real rebuild, watch and hidden window. Prints figures only.
// Run by hand through the emulator:
//   wine64 bin/rdc_pace_bench.exe [files, default 20000] [seconds per pace, default 10]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_rdc.h"
#include "index/db_rdc_internal.h"
#include "index/db_rebuild.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/hidden_window.h"
#include "support/rebuild_test_support.h"

namespace {

constexpr int32_t FILES_PER_FOLDER = 100;

double seconds_since(LARGE_INTEGER start)
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

LARGE_INTEGER clock_now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

std::string file_path(const std::string &top, int32_t i)
{
    return top + "\\d" + std::to_string(i / FILES_PER_FOLDER) + "\\f" + std::to_string(i) + ".txt";
}

int32_t count_of(struct db *db, db_rdc_event *first)
{
    EnterCriticalSection(&db->monitor_lock);
    int32_t n = 0;
    for (db_rdc_event *e = first; e; e = e->next) n++;
    LeaveCriticalSection(&db->monitor_lock);
    return n;
}

int32_t raw_count(struct db *db)
{
    return count_of(db, db->rdc_raw_first);
}

int32_t done_count(struct db *db)
{
    return count_of(db, db->rdc_done_first);
}

// Writes new files n<k>.txt in the top folder at a set pace (0: as fast as it can), deleting the
// one made `window` files before, until told to stop. Each file made is one change to follow.
struct Writer {
    std::string top;
    int32_t per_second = 500;
    int32_t window = 2000;
    volatile LONG made = 0;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;

    std::string name(int32_t k) const { return top + "\\n" + std::to_string(k) + ".txt"; }
    static DWORD WINAPI proc(void *param)
    {
        Writer *w = static_cast<Writer *>(param);
        LARGE_INTEGER start = clock_now();
        for (int32_t k = 0; !w->stop; k++) {
            if (w->per_second) {
                double due = double(k) / w->per_second;
                double now = seconds_since(start);
                if (due > now) Sleep(DWORD((due - now) * 1000));
            }
            write_file(w->name(k), std::to_string(k));
            if (k >= w->window) DeleteFileW(to_wide(w->name(k - w->window)).c_str());
            InterlockedExchange(&w->made, k + 1);
        }
        return 0;
    }
    void start() { thread = CreateThread(nullptr, 0, proc, this, 0, nullptr); }
    void finish()
    {
        InterlockedExchange(&stop, 1);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
};

// The newest file of the writer the index holds, searching down from the newest made.
int32_t newest_indexed(struct db *db, const Writer &w, int32_t made, int32_t floor)
{
    for (int32_t k = made - 1; k >= floor; k--) {
        if (find_record(db, w.name(k), false)) return k + 1;
    }
    return floor;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t files = argc > 1 ? atoi(argv[1]) : 20000;
    int32_t seconds = argc > 2 ? atoi(argv[2]) : 10;
    ui_thread_init();
    RebuildSettings settings;
    TempDir dir;
    std::string top = dir.file("Top");
    CreateDirectoryW(to_wide(top).c_str(), nullptr);
    for (int32_t d = 0; d * FILES_PER_FOLDER < files; d++)
        CreateDirectoryW(to_wide(top + "\\d" + std::to_string(d)).c_str(), nullptr);
    for (int32_t i = 0; i < files; i++) write_file(file_path(top, i), "x");
    config_folder_add(&config_folder_head, &config_folder_tail, top.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
    struct db *db = _db_new(nullptr);
    auto window = std::make_unique<scoped_hidden_window>(db);
    LARGE_INTEGER t = clock_now();
    if (!db_rebuild(db, 0) || !pump_until_idle(db, 600000)) {
        printf("rebuild failed\n");
        return 1;
    }
    printf("folder index of %d files in %d folders built in %.2f s\n", files, files / FILES_PER_FOLDER + 1,
           seconds_since(t));
    db_rdc_monitor *m = db->rdc_monitor_first;

    // 1. The file-details thread alone: events queued by hand, the batch held by the throttle.
    int32_t saved_delay = monitor_update_delay;
    monitor_update_delay = 1000000000;
    db->rdc_throttle = 1;
    db->rdc_throttle_tick = GetTickCount();
    int32_t sample = std::min(files, 5000);
    for (int32_t i = 0; i < sample; i++) write_file(file_path(top, i), "changed " + std::to_string(i));
    // Let the watch report the writes, then put exactly one modified event per file in their place.
    pump_until([&] { return raw_count(db) == 0 && !db->rdc_fd_thread; }, 600000);
    _db_rdc_remove_events(db, m);
    for (int32_t i = 0; i < sample; i++) {
        std::string path = file_path(top, i);
        _db_rdc_queue_event(db, m, DB_RDC_MODIFIED, path.c_str(), nullptr, nullptr);
    }
    t = clock_now();
    _db_rdc_get_fd_start(db);
    pump_until([&] { return done_count(db) == sample && !db->rdc_fd_thread; }, 600000);
    double details = seconds_since(t);
    printf("details thread: %d modified events in %.3f s: %.1f us an event, %.0f events/s\n", sample, details,
           details * 1e6 / sample, sample / details);

    // 2. The batch apply of those events, without and with 24 live queries.
    db->rdc_throttle = 0;
    t = clock_now();
    db_monitor_folder_read_directory_changes_update(db);
    double apply = seconds_since(t);
    printf("apply, no live query: %d events in %.3f s: %.1f us an event\n", sample, apply,
           apply * 1e6 / sample);
    std::vector<live_search> queries;
    const char *texts[] = {"", "txt", "f1", "d2\\", "f", "changed", "x", "f99"};
    for (int32_t q = 0; q < 24; q++) queries.push_back(live_search_open(db, texts[q % 8], (q % 3) * 2));
    for (int32_t i = 0; i < sample; i++) write_file(file_path(top, i), "again " + std::to_string(i * 7));
    pump_until([&] { return raw_count(db) == 0 && !db->rdc_fd_thread; }, 600000);
    _db_rdc_remove_events(db, m);
    for (int32_t i = 0; i < sample; i++) {
        std::string path = file_path(top, i);
        _db_rdc_queue_event(db, m, DB_RDC_MODIFIED, path.c_str(), nullptr, nullptr);
    }
    db->rdc_throttle = 1;
    _db_rdc_get_fd_start(db);
    pump_until([&] { return done_count(db) == sample && !db->rdc_fd_thread; }, 600000);
    db->rdc_throttle = 0;
    t = clock_now();
    db_monitor_folder_read_directory_changes_update(db);
    apply = seconds_since(t);
    printf("apply, 24 live queries: %d events in %.3f s: %.1f us an event\n", sample, apply,
           apply * 1e6 / sample);
    pump_queued();

    // 3. A rescan of the whole folder, what a full backlog costs instead.
    scan_tree *tree = _db_scan_tree_new();
    t = clock_now();
    _db_folder_scan(db, tree, top.c_str());
    double scan = seconds_since(t);
    t = clock_now();
    _db_folder_rescan_merge(db, static_cast<db_index_folder *>(m->index), tree);
    double merge = seconds_since(t);
    _db_scan_tree_free(tree);
    printf("rescan of the folder: scan %.3f s (%.1f us an entry), merge %.3f s\n", scan, scan * 1e6 / files,
           merge);
    printf("an event holds %d bytes and its paths; the backlog bound is %d events a monitor\n",
           int(sizeof(db_rdc_event)), int(DB_RDC_MAX_QUEUED_EVENTS));
    monitor_update_delay = saved_delay;
    db->rdc_throttle = 0;
    pump_queued();

    // 4. A writer at a set pace while the UI thread searches without pause.
    for (int32_t pace : {250, 500, 1000, 2000, 0}) {
        Writer w;
        w.top = top;
        w.per_second = pace;
        int32_t floor = 0, most_behind = 0;
        LONG most_queued = 0;
        w.start();
        t = clock_now();
        int32_t turn = 0;
        while (seconds_since(t) < seconds) {
            const live_search &s = queries[turn++ % queries.size()];
            db_query_search(s.query, 0, 0, 0, 0, 0, 0, 1, s.text.c_str(), 0, "", s.sort, 0, 0, 1);
            pump_queued();
            if (turn % 16 == 0) {
                int32_t made = w.made;
                floor = newest_indexed(db, w, made, floor);
                most_behind = std::max(most_behind, made - floor);
                LONG queued = m->queued;
                most_queued = std::max(most_queued, queued);
            }
        }
        w.finish();
        int32_t made = w.made;
        double run = seconds_since(t);
        pump_until_idle(db);
        LARGE_INTEGER end = clock_now();
        bool caught = pump_until([&] { return newest_indexed(db, w, made, floor) == made; }, 120000);
        double catch_up = seconds_since(end);
        printf(
            "pace %5s: %d changes in %.1f s (%.0f/s), searches %d; most behind %d changes, most queued %d; "
            "%s %.2f s after the stream\n",
            pace ? std::to_string(pace).c_str() : "max", made, run, made / run, turn, most_behind,
            int(most_queued), caught ? "caught up" : "NOT caught up in", catch_up);
        for (int32_t k = std::max(0, made - w.window); k < made; k++) DeleteFileW(to_wide(w.name(k)).c_str());
        pump_until([&] { return raw_count(db) == 0 && done_count(db) == 0 && !db->rdc_fd_thread; }, 120000);
    }
    for (live_search &s : queries) db_destroy_query(s.query);
    db_destroy(db);
    window.reset();
    return 0;
}
