// Folder rescans through the real scan thread, merge and completion on real folders, and their
// schedules.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/app_window.h"
#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"
#include "index/db_rdc.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/hidden_window.h"
#include "support/scoped_value.h"
#include "support/rebuild_test_support.h"

namespace db_folder_update_test {

namespace {

// In FILETIME units of 100 nanoseconds: 60 seconds times 10,000,000.
constexpr uint64_t MINUTE = 600000000ull;

TEST(FolderSchedule, ValidatesTheConfiguredSchedule)
{
    struct Case {
        int32_t type, interval, interval_type, day, at;
        int32_t kind, value;
    };
    // Intervals come out in minutes, so 2 hours give 120. Times of day come out as the hour plus
    // 24 times the day, where day 0 means daily and 1 to 7 a weekday: day 7 at 23 gives 23 + 168 =
    // 191. The last two rows sit on either side of the int32_t limit 2147483647: 35791394 * 60 =
    // 2147483640 fits, 35791395 * 60 = 2147483700 does not.
    const Case cases[] = {
        {1, 2, 1, 0, 0, 1, 120},  // every 2 hours
        {1, 45, 0, 0, 0, 1, 45},
        {1, 0, 0, 0, 0, 0, 0},  // no interval
        {1, 2, 2, 0, 0, 0, 0},  // unknown interval type
        {2, 0, 0, 0, 3, 2, 3},  // daily at 03:00
        {2, 0, 0, 7, 23, 2, 23 + 24 * 7},
        {2, 0, 0, 0, 24, 0, 0},  // no such hour
        {2, 0, 0, 8, 3, 0, 0},   // no such day
        {0, 5, 0, 0, 3, 0, 0},
        // Intervals that would reschedule at every tick or wrap schedule nothing.
        {1, -5, 0, 0, 0, 0, 0},
        {1, 35791394, 1, 0, 0, 1, 35791394 * 60},
        {1, 35791395, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        config_folder folder = {};
        folder.update_type = c.type;
        folder.update_interval = c.interval;
        folder.update_interval_type = c.interval_type;
        folder.update_day = c.day;
        folder.update_at = c.at;
        // A rejected schedule has to give 0 from both functions, not just a kind of 0 beside a
        // leftover value.
        EXPECT_EQ(c.kind, _db_folder_schedule_type(&folder)) << c.type << " " << c.interval << " " << c.at;
        EXPECT_EQ(c.value, _db_folder_schedule_value(&folder)) << c.type << " " << c.interval << " " << c.at;
    }
}

TEST(FolderSchedule, NextUpdateTime)
{
    struct Case {
        const char *name;
        int32_t kind, value;
        WORD day_of_week, hour, minute, second, millisecond;
        uint64_t after;  // the next update, counted from now
    };
    // Any value will do: the result is counted from now, while local only tells the position
    // within the week, so the two need not name the same moment.
    const uint64_t now = 130000000000000000ull;
    // Weekday values start at Sunday = 1 whereas wDayOfWeek starts at Sunday = 0. Mondays at 10:00
    // are 10 + 2 * 24 = 58, and from Saturday at 10:00 that is two days off. A time hit to the
    // millisecond is due now; one millisecond (10000 units) later it is a week away less that
    // millisecond.
    const Case cases[] = {
        {"daily 03:00 at 02:59", 2, 3, 3, 2, 59, 0, 0, MINUTE},
        {"daily 03:00 at 03:01", 2, 3, 3, 3, 1, 0, 0, 24 * 60 * MINUTE - MINUTE},
        {"Sundays 00:00 on Sunday at 00:00:00.000", 2, 24, 0, 0, 0, 0, 0, 0},
        {"Sundays 00:00 on Sunday a moment later", 2, 24, 0, 0, 0, 0, 1, 7 * 24 * 60 * MINUTE - 10000},
        {"Mondays 10:00 on Saturday 10:00", 2, 10 + 48, 6, 10, 0, 0, 0, 2 * 24 * 60 * MINUTE},
        {"every 2 hours", 1, 120, 3, 12, 0, 0, 0, 120 * MINUTE},
        {"none", 0, 0, 3, 12, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SYSTEMTIME local = {};
        // The date stays at 7 January 2024, a Sunday, while wDayOfWeek changes with the case, so
        // the expected times hold only if the weekday is read from wDayOfWeek and not worked out
        // from the date.
        local.wYear = 2024;
        local.wMonth = 1;
        local.wDay = 7;
        local.wDayOfWeek = c.day_of_week;
        local.wHour = c.hour;
        local.wMinute = c.minute;
        local.wSecond = c.second;
        local.wMilliseconds = c.millisecond;
        EXPECT_EQ(now + c.after, _db_folder_next_update_time_from(c.kind, c.value, &local, now)) << c.name;
    }
}

// Set by the test before each call and handed out by get_fixed_local_time, which has no parameter
// to carry it.
SYSTEMTIME fixed_local_time;

void get_fixed_local_time(SYSTEMTIME *local)
{
    *local = fixed_local_time;
}

TEST(FolderSchedule, NextUpdateTimeCountsFromTheLocalClock)
{
    struct Case {
        const char *name;
        int32_t kind, value;
        WORD day_of_week, day, hour, minute;
        uint64_t after;
    };
    // Unlike in the test above, date and weekday must agree here, because now is derived from the
    // date: 10 January 2024 is a Wednesday (3) and the 14th a Sunday (0).
    const Case cases[] = {
        {"daily 03:00 at 02:59", 2, 3, 3, 10, 2, 59, MINUTE},
        {"daily 03:00 at 03:01", 2, 3, 3, 10, 3, 1, 24 * 60 * MINUTE - MINUTE},
        {"Sundays 00:00 on Sunday at 00:00", 2, 24, 0, 14, 0, 0, 0},
        {"every 2 hours", 1, 120, 3, 10, 12, 0, 120 * MINUTE},
    };
    // _db_folder_next_update_time takes no clock argument, so the function pointer it reads the
    // local time through is replaced.
    ScopedValue<void (*)(SYSTEMTIME *)> clock(_db_folder_get_local_time, get_fixed_local_time);
    for (const Case &c : cases) {
        fixed_local_time = {};
        fixed_local_time.wYear = 2024;
        fixed_local_time.wMonth = 1;
        fixed_local_time.wDay = c.day;
        fixed_local_time.wDayOfWeek = c.day_of_week;
        fixed_local_time.wHour = c.hour;
        fixed_local_time.wMinute = c.minute;
        // Derived from the same fixed time that the call reads, so the comparison does not depend
        // on when the test runs.
        uint64_t now = os_local_time_to_filetime(&fixed_local_time);
        EXPECT_EQ(now + c.after, _db_folder_next_update_time(c.kind, c.value)) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Rescans of a real folder

constexpr uint64_t T0 = 132223104000000000ull;
// Every property but the access date, which listing a folder may move.
constexpr uint32_t LAYOUT_NO_ACCESS = 0x7737;

// A folder index over a temp tree, rebuilt, with live queries searched:
//   top\a.txt, top\keep\k.txt, top\old\o.txt, top\old\deep\d.txt
class Rescan {
public:
    explicit Rescan(uint32_t layout)
    {
        ui_thread_init();
        top = dir.file("top");
        make_folder(top);
        make_folder(top + "\\keep");
        make_folder(top + "\\old");
        make_folder(top + "\\old\\deep");
        make_file(top + "\\a.txt", "abc", T0);
        make_file(top + "\\keep\\k.txt", "k", T0);
        make_file(top + "\\old\\o.txt", "oo", T0);
        make_file(top + "\\old\\deep\\d.txt", "ddd", T0);
        // Comes after all the files, because creating an entry moves the date modified of the
        // folder it lies in.
        for (const char *f : {"\\keep", "\\old\\deep", "\\old", ""}) set_folder_times(top + f, T0);
        // rebuilt_db takes no arguments and builds from the configured settings, so layout and
        // folder must be set before it.
        settings.layout(layout);
        settings.folder(top);
        db = rebuilt_db();
        const std::pair<const char *, int32_t> searches[] = {{"", 0}, {"ext:txt", 12}, {"", 20}};
        for (const auto &[text, sort] : searches)
            queries.push_back(live_search_open(db, text, sort, on_event, this));
        pump_queued();
        // Events from opening the queries are delivered first and then forgotten; from here on the
        // counter shows only what a test itself brings about.
        results_changed = 0;
    }
    ~Rescan()
    {
        // A running scan is stopped before anything it could still use goes away, and the queries
        // go before the db they were opened on.
        _db_folder_update_stop(db);
        for (live_search &s : queries) db_destroy_query(s.query);
        db_destroy(db);
    }
    // The queries hold this object's address for on_event, and the destructor destroys db, so a
    // copy would be called through the wrong address and destroy the db twice.
    Rescan(const Rescan &) = delete;
    Rescan &operator=(const Rescan &) = delete;

    // The cast holds because the settings configure a single folder, which makes the first index a
    // folder index.
    db_index_folder *index() { return static_cast<db_index_folder *>(db->index_first); }
    // Folders first, then files, so two snapshots compare equal only if both the paths and their
    // order are the same.
    std::vector<std::string> paths()
    {
        std::vector<std::string> all = paths_of(db, true), files = paths_of(db, false);
        all.insert(all.end(), files.begin(), files.end());
        return all;
    }
    bool has_file(const std::string &below) { return find_record(db, top + "\\" + below, false) != nullptr; }
    // The scan and merge a rescan runs, on the test thread: of the whole index, or of the folder
    // below it named by below.
    void scan_and_merge(const char *below = "")
    {
        scan_tree *tree = _db_scan_tree_new();
        // The whole index is scanned from index()->path rather than top, since one case points the
        // index at another folder first.
        std::string path = *below ? top + "\\" + below : std::string(index()->path);
        _db_folder_scan(db, tree, path.c_str());
        _db_folder_rescan_merge(db, index(), tree);
        // The merge does not take over the tree; it is freed here.
        _db_scan_tree_free(tree);
    }
    // The db against a fresh rebuild of the folder: records, arrays and live queries.
    void expect_current()
    {
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        // Built from the same settings and the folder as it is on disk now, so it shows what the
        // merged db should hold.
        struct db *fresh = rebuilt_db();
        expect_same_arrays(db, fresh);
        db_destroy(fresh);
        // The difference comes back as text; empty means the live queries agree with new searches.
        EXPECT_EQ("", fresh_search_diff(db, queries));
    }

    RebuildSettings settings;
    TempDir dir;
    std::string top;
    struct db *db = nullptr;
    std::vector<live_search> queries;
    int results_changed = 0;

private:
    // Static because the query gets a plain function pointer; the object arrives as self, the this
    // given to live_search_open.
    static void on_event(void *self, int32_t code)
    {
        if (code == DB_QUERY_EVENT_RESULTS_CHANGED) static_cast<Rescan *>(self)->results_changed++;
    }
};

void set_attributes(const std::string &path, DWORD attributes)
{
    ASSERT_TRUE(SetFileAttributesW(to_wide(path).c_str(), attributes)) << path;
}

void move(const std::string &from, const std::string &to)
{
    ASSERT_TRUE(MoveFileW(to_wide(from).c_str(), to_wide(to).c_str())) << from;
}

}  // namespace

TEST(FolderRescanMerge, BringsTheIndexToTheFolder)
{
    enum Outcome { CURRENT, UNCHANGED };
    struct Case {
        const char *what;
        uint32_t layout;
        std::function<void(Rescan *)> change;
        Outcome outcome;
        // The check asks whether the record of a.txt is in changed_set. Use -1 where a case
        // deletes, renames or never touches that file and the answer is of no interest.
        int updated;               // 1: a.txt is updated in place, 0: it is not, -1: not looked at
        const char *scanned = "";  // the folder below top that is rescanned; "" for the whole index
    };
    // The two layouts matter for the attribute cases: the same change to read-only must mark a.txt
    // as updated under LAYOUT_NO_ACCESS and leave it alone under 0x2505. An ASSERT inside a change
    // only leaves that lambda, so the case still goes on to the scan.
    const Case cases[] = {
        {"a size changed", 0x2505, [](Rescan *t) { make_file(t->top + "\\a.txt", "abcdef", T0); }, CURRENT,
         1},
        {"an indexed attribute changed", LAYOUT_NO_ACCESS,
         [](Rescan *t) { set_attributes(t->top + "\\a.txt", FILE_ATTRIBUTE_READONLY); }, CURRENT, 1},
        {"an attribute that is not indexed changed", 0x2505,
         [](Rescan *t) { set_attributes(t->top + "\\a.txt", FILE_ATTRIBUTE_READONLY); }, CURRENT, 0},
        {"a file and a folder gone", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             ASSERT_TRUE(DeleteFileW(to_wide(t->top + "\\keep\\k.txt").c_str()));
             ASSERT_TRUE(delete_tree(t->top + "\\old"));
         },
         CURRENT, -1},
        {"a new subtree", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             make_folder(t->top + "\\new");
             make_folder(t->top + "\\new\\sub");
             make_file(t->top + "\\new\\sub\\n.txt", "nnnn", T0);
             make_file(t->top + "\\new\\m.txt", "m", T0);
         },
         CURRENT, -1},
        {"renames", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             move(t->top + "\\a.txt", t->top + "\\b.txt");
             move(t->top + "\\old", t->top + "\\older");
             // A rename in letter case only, which a comparison that ignores case would take for
             // no change.
             move(t->top + "\\keep\\k.txt", t->top + "\\keep\\K.txt");
         },
         CURRENT, -1},
        {"the root emptied", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             // The top is deleted and made again, so the index finds its root in place but with
             // nothing in it.
             ASSERT_TRUE(delete_tree(t->top));
             make_folder(t->top);
         },
         CURRENT, -1},
        {"the root record missing", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             std::string other = t->dir.file("other");
             make_folder(other);
             make_file(other + "\\x.txt", "x", T0);
             // The scan of the other folder succeeds, but the db has no record for that path, so
             // the merge has no place to put the tree. The db stays as it was, yet the queries are
             // still told.
             t->index()->path = utf8_realloc_copy(t->index()->path, other.c_str());
         },
         UNCHANGED, -1},
        {"a subtree rescanned: its root stays where it was", LAYOUT_NO_ACCESS,
         [](Rescan *t) {
             ASSERT_TRUE(delete_tree(t->top + "\\old\\deep"));
             make_folder(t->top + "\\old\\fresh");
             make_file(t->top + "\\old\\fresh\\f.txt", "ff", T0);
             make_file(t->top + "\\old\\o.txt", "ooooo", T0);
             // The changes above moved the folder's dates; this puts them back to the T0 the
             // fixture gave it.
             set_folder_times(t->top + "\\old", T0);
         },
         CURRENT, 0, "old"},
        {"the folder gone at scan time", LAYOUT_NO_ACCESS,
         [](Rescan *t) { move(t->top, t->dir.file("moved")); }, UNCHANGED, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rescan t(c.layout);
        ASSERT_NE(nullptr, t.db);
        // Only the UNCHANGED cases use this snapshot, but it has to be taken before the change.
        std::vector<std::string> before = t.paths();
        // Looked up before the change, because an update in place keeps the record at its address
        // and changed_set is searched by pointer.
        void *a = find_record(t.db, t.top + "\\a.txt", false);
        c.change(&t);
        t.scan_and_merge(c.scanned);
        if (c.updated >= 0) {
            EXPECT_EQ(c.updated == 1, block_array_contains(&t.db->changed_set, _db_compare_pointer, a) != 0);
        }
        if (c.outcome == CURRENT) {
            t.expect_current();
        } else {
            std::string report;
            EXPECT_EQ(1, db_check(t.db, &report)) << report;
            EXPECT_EQ(before, t.paths());
        }
        // Only a tree that was read tells the queries.
        ASSERT_TRUE(pump_queued());
        // The std::string makes this compare text rather than the addresses of two literals. It
        // works in both directions: the case whose folder is gone must report nothing, and each
        // other case must report, even where no record differs.
        EXPECT_EQ(c.what != std::string("the folder gone at scan time"), t.results_changed > 0);
    }
}

namespace {

// A directory-change event of the monitor as the file-details thread completes it, for the
// deferred and completed queues; the apply frees it.
db_rdc_event *modified_event(db_rdc_monitor *monitor, const std::string &path)
{
    // Allocated with mem_alloc, and the path as a copy of its own, since the apply frees the
    // event.
    auto *event = static_cast<db_rdc_event *>(mem_alloc(sizeof(db_rdc_event)));
    memset(event, 0, sizeof(*event));
    event->monitor = monitor;
    event->path = utf8_realloc_copy(nullptr, path.c_str());
    event->action = DB_RDC_MODIFIED;
    // These follow the memset, which would wipe out whatever they set.
    file_info_init(&event->fd);
    file_info_init(&event->new_fd);
    file_info_init(&event->parent_fd);
    file_info_init(&event->new_parent_fd);
    return event;
}

// Returns the pointers themselves, so a comparison checks both the order and that the very same
// events are still queued.
std::vector<db_rdc_event *> events_of(db_rdc_event *first)
{
    std::vector<db_rdc_event *> events;
    for (; first; first = first->next) events.push_back(first);
    return events;
}

}  // namespace

TEST(FolderRescanMerge, FoldersEndingInADotOrABlankKeepTheirContents)
{
    Rescan t(LAYOUT_NO_ACCESS);
    ASSERT_NE(nullptr, t.db);
    std::vector<std::string> files = make_dot_and_blank_folders(t.top);
    // The folders were made after the db was built, so their records can only come from this scan
    // and merge.
    t.scan_and_merge();
    for (const std::string &file : files) EXPECT_NE(nullptr, find_record(t.db, file, false)) << file;
    EXPECT_EQ("", fresh_search_diff(t.db, t.queries));
}

TEST(FolderRescanLifecycle, AStopMergesNothingAndKeepsTheDeferredEventsWhichFollowTheNextMerge)
{
    Rescan t(LAYOUT_NO_ACCESS);
    scoped_hidden_window window(t.db);
    db_rdc_monitor *monitor = _db_rdc_monitor_add(t.db, t.index(), t.top.c_str(), 0, 0);
    make_file(t.top + "\\new.txt", "n", T0);
    // Holds the scan thread back, so that the stop below surely comes before the scan has ended.
    HANDLE gate = os_event_create();
    ScopedValue<HANDLE> held(_db_folder_update_gate, gate);
    _db_folder_update_start(t.db, t.index());
    EXPECT_EQ(t.index(), _db_folder_update_index(t.db));
    db_rdc_event *first = modified_event(monitor, t.top + "\\a.txt");
    db_rdc_event *second = modified_event(monitor, t.top + "\\new.txt");
    // The queue is linked by hand: second->next is already null from modified_event, and both ends
    // of the deferred queue have to be set.
    first->next = second;
    t.db->rdc_deferred_first = first;
    t.db->rdc_deferred_last = second;

    _db_folder_update_stop(t.db);
    // Runs whatever the stopped scan may have left in the queue, so a late merge would show in the
    // checks that follow.
    ASSERT_TRUE(pump_queued());
    EXPECT_EQ(nullptr, _db_folder_update_index(t.db));
    EXPECT_FALSE(t.has_file("new.txt"));
    EXPECT_EQ((std::vector<db_rdc_event *>{first, second}), events_of(t.db->rdc_deferred_first));

    // The next rescan merges first; the held events, older than any completed since, then go
    // ahead of them in the completed queue. The apply's throttle keeps them there long enough to
    // be seen in order.
    db_rdc_event *done = modified_event(monitor, t.top + "\\keep\\k.txt");
    // With a single event, the first and last pointers are the same.
    t.db->rdc_done_first = t.db->rdc_done_last = done;
    // The throttle ends by elapsed time too: a batch that just went in holds it for a whole delay.
    ScopedValue<int32_t> long_delay(monitor_update_delay, 600000);
    t.db->rdc_throttle = 1;
    t.db->rdc_throttle_tick = GetTickCount();
    // Opened before the new start, so this scan runs through.
    SetEvent(gate);
    _db_folder_update_start(t.db, t.index());
    ASSERT_TRUE(pump_until([&] { return !t.db->folder_update; }));
    EXPECT_TRUE(t.has_file("new.txt"));
    EXPECT_EQ(nullptr, t.db->rdc_deferred_first);
    // The deferred pair is put in front of done, and the last pointer checked below still names
    // done.
    EXPECT_EQ((std::vector<db_rdc_event *>{first, second, done}), events_of(t.db->rdc_done_first));
    EXPECT_EQ(done, t.db->rdc_done_last);
    // Once the throttle ends, the apply takes them all.
    _db_rdc_update_timer_proc(t.db);
    EXPECT_EQ(nullptr, t.db->rdc_done_first);
    t.expect_current();
    // folder_update went null above, so no scan is left waiting on the gate when it is closed.
    CloseHandle(gate);
}

TEST(FolderRescanLifecycle, ARescanEndingWhileAJobHoldsTheDbIsMergedAfterTheJob)
{
    Rescan t(LAYOUT_NO_ACCESS);
    make_file(t.top + "\\new.txt", "n", T0);
    _db_folder_update_start(t.db, t.index());
    TestJob job;
    job.db = t.db;
    job.start();
    // The scan has ended by now, but its completion finds the db held by the job and only leaves
    // this flag.
    ASSERT_TRUE(pump_until([&] { return t.db->deferred_folder_update_complete != 0; }));
    EXPECT_FALSE(t.has_file("new.txt"));
    // Until its merge is done the rescan counts as running, so its index is still reported.
    EXPECT_EQ(t.index(), _db_folder_update_index(t.db));
    job.release_now();
    ASSERT_TRUE(pump_until([&] { return !t.db->folder_update; }));
    ASSERT_TRUE(pump_until_idle(t.db));
    EXPECT_TRUE(t.has_file("new.txt"));
    t.expect_current();
}

TEST(FolderRescanLifecycle, ADueRescanRunsAtTheTimerTickAndMovesTheScheduleOn)
{
    Rescan t(LAYOUT_NO_ACCESS);
    scoped_hidden_window window(t.db);
    make_file(t.top + "\\new.txt", "n", T0);
    t.index()->schedule_type = DB_FOLDER_SCHEDULE_INTERVAL;
    t.index()->schedule_value = 60;
    // Zero lies before any current time, so the folder is due at the first tick.
    t.index()->next_update = 0;
    _db_folder_update_timer_update(t.db);
    // Read before the tick, which makes it a lower bound for the clock the new schedule counts
    // from.
    uint64_t before = os_get_system_time();
    // SendMessageW returns only after the window procedure has handled the tick, so no real timer
    // has to run out.
    SendMessageW(window.hwnd(), WM_TIMER, 4, 0);
    // Waiting for the file as well keeps a moment without a running scan from passing for a
    // finished rescan.
    ASSERT_TRUE(pump_until([&] { return !t.db->folder_update && t.has_file("new.txt"); }));
    // The schedule counts from the local clock, which has milliseconds.
    EXPECT_GE(t.index()->next_update, before / 10000 * 10000 + 60 * MINUTE);
    t.expect_current();
}

TEST(FolderRescanTimer, AReferenceIsHeldExactlyWhileAFolderHasASchedule)
{
    struct Case {
        const char *what;
        std::vector<int32_t> kinds;  // of the folder indexes
        int32_t read_only;
        // Both the flag and the number of references a db adds: 1 for any number of scheduled
        // folders, 0 with none or when read-only.
        int32_t held;
    };
    const Case cases[] = {
        {"no folder", {}, 0, 0},      {"no schedule", {0, 0}, 0, 0}, {"an interval", {0, 1}, 0, 1},
        {"a time of day", {2}, 0, 1}, {"read-only", {1}, 1, 0},
    };
    ui_thread_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fixture_spec spec;
        spec.loaded_and_built = true;
        for (size_t i = 0; i < c.kinds.size(); i++) {
            fixture_index folder;
            folder.type = DB_INDEX_FOLDER;
            folder.tops = {"D:\\f" + std::to_string(i)};
            folder.schedule_type = c.kinds[i];
            spec.indexes.push_back(folder);
        }
        struct db *db = db_fixture_build(spec);
        ASSERT_NE(nullptr, db);
        {
            // The inner block closes the window and puts the read-only setting back before
            // db_fixture_free below.
            scoped_hidden_window window(db);
            ScopedValue<int32_t> read_only(db_read_only, c.read_only);
            // The count is shared by the whole process, so the checks compare against its value at
            // the start instead of zero.
            int32_t base = app_folder_update_timer_references();
            // Updating again keeps the one reference.
            _db_folder_update_timer_update(db);
            _db_folder_update_timer_update(db);
            EXPECT_EQ(c.held, db->folder_timer_held);
            EXPECT_EQ(base + c.held, app_folder_update_timer_references());
            // The cast fits each index, as the fixture above was given folder indexes only. Taking
            // every schedule away must let the reference go at the next update.
            for (db_index *index = db->index_first; index; index = index->next)
                static_cast<db_index_folder *>(index)->schedule_type = DB_FOLDER_SCHEDULE_NONE;
            _db_folder_update_timer_update(db);
            EXPECT_EQ(0, db->folder_timer_held);
            EXPECT_EQ(base, app_folder_update_timer_references());
        }
        db_fixture_free(db);
    }
}

TEST(FolderRescanLinksIsolated, RescansOfLinkedTreesEndAndChangeNothing)
{
    ui_thread_init();
    // Both trees must exist beforehand. That the scan returns at all is part of the test, since
    // loop holds links back to its own top.
    for (const char *top : {"C:\\index-links\\loop", "C:\\index-links\\pair"}) {
        SCOPED_TRACE(top);
        RebuildSettings settings;
        settings.folder(top);
        struct db *db = rebuilt_db();
        std::vector<std::string> folders = paths_of(db, true), files = paths_of(db, false);
        // The same steps as Rescan::scan_and_merge, written out because that fixture always builds
        // a temp tree of its own.
        scan_tree *tree = _db_scan_tree_new();
        _db_folder_scan(db, tree, top);
        _db_folder_rescan_merge(db, static_cast<db_index_folder *>(db->index_first), tree);
        _db_scan_tree_free(tree);
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        // Nothing changed on disk, so a scan that followed links differently from the rebuild
        // would show here as added or lost paths.
        EXPECT_EQ(folders, paths_of(db, true));
        EXPECT_EQ(files, paths_of(db, false));
        db_destroy(db);
    }
}

}  // namespace db_folder_update_test
