// Folder rescan scheduling, the file-list check and the device hooks of the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/event.h"
#include "base/debug.h"
#include "db/db_folders.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace db_folders_test {

namespace {

constexpr uint64_t LATER = 0x7FFFFFFFFFFFFFFFull;

// What decides whether a folder is rescanned. With schedule_type 0 next_update is ignored and only
// update_now starts a rescan; with type 1 the folder is due once next_update has passed. Values
// such as 0, 5 and 9 are long past, and LATER is not reached.
struct Folder {
    const char *path;
    int32_t schedule_type;
    uint64_t next_update;
    int32_t update_now;
};

// Folder indexes in list order, loaded.
struct db *folders_db(const std::vector<Folder> &folders)
{
    fixture_spec spec;
    // A db that is not loaded starts no rescans, as the "not loaded" case shows, so the fixture
    // has to be marked as loaded.
    spec.loaded_and_built = true;
    for (const Folder &f : folders) {
        fixture_index index;
        index.type = DB_INDEX_FOLDER;
        index.tops = {f.path};
        index.schedule_type = f.schedule_type;
        // Used when a started folder's schedule is moved on. The new time must lie after the next
        // tick, or the "started once" case would see the folder start again.
        index.schedule_value = 5;
        index.next_update = f.next_update;
        spec.indexes.push_back(index);
    }
    struct db *db = db_fixture_build(spec);
    if (!db) return nullptr;
    int32_t n = 0;
    for (db_index *index = db->index_first; index; index = index->next, n++) {
        // Set after the build, directly on the index. The counter n runs along with the list,
        // which works because the list keeps the order of the spec.
        static_cast<db_index_folder *>(index)->update_now = folders[static_cast<size_t>(n)].update_now;
    }
    return db;
}

// The folder whose rescan the check started, which is then abandoned: the schedule it moved on
// stays moved. A stand-in for a running rescan (the db's own address) is left alone.
std::vector<std::string> started(struct db *db)
{
    std::vector<std::string> paths;
    if (!db->folder_update || db->folder_update == reinterpret_cast<struct db_folder_update *>(db))
        return paths;
    // Copied into a string before the stop, because the path is reached through the update that
    // the stop ends.
    paths.push_back(_db_folder_update_index(db)->path);
    _db_folder_update_stop(db);
    return paths;
}

}  // namespace

// Runs two ticks per case. The first shows which folder is chosen, the second that its schedule
// has moved on and the next candidate gets its turn. Where a blocker is set it stays in place for
// both ticks, so neither may start anything.
TEST(FolderRescan, ChoosesTheForcedThenTheEarliestDueFolder)
{
    struct Case {
        const char *what;
        std::vector<Folder> folders;
        int blocker;  // 0 none, 1 a rescan runs, 2 a job is pending, 3 read-only, 4 not loaded
        std::vector<std::string> started;
        // At the next tick: a started folder has moved its schedule on and is not started again.
        std::vector<std::string> next;
    };
    // In "forced beats due" D:\b has no schedule but is forced, so it goes before D:\a, which has
    // been due since 0. In "the earliest due" 5 comes before 9 although D:\a is first in the list;
    // list order decides only between equal times.
    const Case cases[] = {
        {"forced beats due", {{"D:\\a", 1, 0, 0}, {"D:\\b", 0, 0, 1}}, 0, {"D:\\b"}, {"D:\\a"}},
        {"ties go by list order", {{"D:\\a", 1, 5, 0}, {"D:\\b", 1, 5, 0}}, 0, {"D:\\a"}, {"D:\\b"}},
        {"the earliest due", {{"D:\\a", 1, 9, 0}, {"D:\\b", 1, 5, 0}}, 0, {"D:\\b"}, {"D:\\a"}},
        {"started once", {{"D:\\a", 1, 0, 0}}, 0, {"D:\\a"}, {}},
        {"not yet due", {{"D:\\a", 1, LATER, 0}}, 0, {}, {}},
        {"no schedule runs only when forced", {{"D:\\a", 0, 0, 0}}, 0, {}, {}},
        {"a rescan runs", {{"D:\\a", 1, 0, 1}}, 1, {}, {}},
        {"a job is pending", {{"D:\\a", 1, 0, 1}}, 2, {}, {}},
        {"read-only", {{"D:\\a", 1, 0, 1}}, 3, {}, {}},
        {"not loaded", {{"D:\\a", 1, 0, 1}}, 4, {}, {}},
    };
    ui_thread_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct db *db = folders_db(c.folders);
        ASSERT_NE(nullptr, db);
        // db_read_only is shared by the whole process. The scoped value puts it back at the end of
        // each round, so the read-only case does not block the next one.
        ScopedValue<int32_t> read_only(db_read_only, c.blocker == 3 ? 1 : 0);
        // Any pointer that is not null counts as a running rescan. The db's own address serves as
        // one that started can recognise and must not follow.
        if (c.blocker == 1) db->folder_update = reinterpret_cast<struct db_folder_update *>(db);
        if (c.blocker == 2) db->pending_jobs = 1;
        if (c.blocker == 4) db->loaded = 0;
        db_folders_check_for_updates(db);
        EXPECT_EQ(c.started, started(db));
        db_folders_check_for_updates(db);
        EXPECT_EQ(c.next, started(db));
        db->folder_update = nullptr;
        db->pending_jobs = 0;
        db_fixture_free(db);
    }
}

// One path can be indexed by several entries, and the comparison ignores case: D:\DATA must mark
// both D:\Data and d:\data.
TEST(FolderRescan, UpdateNowMarksEveryEntryOfThePath)
{
    ui_thread_init();
    struct db *db = folders_db({{"D:\\Data", 0, 0, 0}, {"D:\\Other", 0, 0, 0}, {"d:\\data", 0, 0, 0}});
    ASSERT_NE(nullptr, db);
    // With a rescan seemingly running, the call can only mark the folders. Otherwise it might
    // start the first one at once, and the marks could not be read together.
    db->folder_update = reinterpret_cast<struct db_folder_update *>(db);
    db_folders_update_now(db, "D:\\DATA");
    std::vector<int32_t> marks;
    for (db_index *index = db->index_first; index; index = index->next) {
        marks.push_back(static_cast<db_index_folder *>(index)->update_now);
    }
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1}), marks);
    // Once the running rescan is merged, the marked ones start one at a time.
    db->folder_update = nullptr;
    // None of these folders has a schedule, so a start here can only come from a mark.
    db_folders_check_for_updates(db);
    // Both marked entries are candidates, and the first in the list wins. The second waits for a
    // later tick.
    EXPECT_EQ(std::vector<std::string>{"D:\\Data"}, started(db));
    db_fixture_free(db);
}

// Only a list file that exists with another date counts as changed. A deleted list leaves its
// index as it is, not marked out of date.
TEST(FileListCheck, AChangedListDateMarksItsIndex)
{
    struct Case {
        const char *what;
        int change;  // 0 same date, 1 new date, 2 deleted
        bool marked;
    };
    const Case cases[] = {{"same date", 0, false}, {"new date", 1, true}, {"deleted", 2, false}};
    ui_thread_init();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string list = dir.file("list.efu");
        ASSERT_TRUE(write_file(list, "Filename\r\n\"C:\\x.txt\"\r\n"));
        // The date is read from the file just written and stored in the index, so both agree until
        // the case changes the file.
        file_info info;
        os_file_get_info(list.c_str(), &info);
        fixture_spec spec;
        spec.loaded_and_built = true;
        fixture_index index;
        index.type = DB_INDEX_FILE_LIST;
        index.file_name = list;
        index.file_date = info.date_modified;
        spec.indexes = {index};
        spec.items = {fixture_file("C:\\x.txt")};
        // The list index is given no tops, so the item says itself which index it belongs to.
        spec.items[0].index = 0;
        struct db *db = db_fixture_build(spec);
        ASSERT_NE(nullptr, db);
        if (c.change == 1) {
            // FILE_WRITE_ATTRIBUTES is enough access for SetFileTime. The file is opened without
            // sharing, so the handle has to be closed before the check looks at the file.
            HANDLE h =
                CreateFileA(list.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            FILETIME later;
            // File times count units of 100 nanoseconds, so this is one second later. Setting the
            // time directly avoids a rewrite that might land on the same date.
            uint64_t value = info.date_modified + 10000000;
            later.dwLowDateTime = static_cast<DWORD>(value);
            later.dwHighDateTime = static_cast<DWORD>(value >> 32);
            SetFileTime(h, nullptr, nullptr, &later);
            CloseHandle(h);
        }
        if (c.change == 2) DeleteFileA(list.c_str());
        // While a job is pending the check waits for the ready procedure.
        db->pending_jobs = 1;
        _db_filelists_check_for_change(db);
        // Even a changed list is only noted for later while a job is pending. The index itself
        // stays unmarked.
        EXPECT_EQ(1, db->deferred_file_list_check);
        EXPECT_EQ(0, db->index_first->out_of_date);
        db->pending_jobs = 0;
        // The ready procedure does not run here, so the test clears the flag itself before it
        // repeats the check with no job pending.
        db->deferred_file_list_check = 0;
        _db_filelists_check_for_change(db);
        EXPECT_EQ(c.marked ? 1 : 0, db->index_first->out_of_date);
        // The rebuild it posts is not run here.
        event_cancel(_db_out_of_date_proc, db);
        // Comes after the cancel above: an event still queued for this db would otherwise run on
        // freed memory.
        db_fixture_free(db);
    }
}

// Puts three monitors in each of the NTFS and ReFS lists, with a delay above the limit, one
// exactly at it and one of 0. Only the delay above the limit may change. The db comes straight
// from _db_new, so nothing has been loaded yet.
TEST(MonitorRetry, LongDelaysShrinkToThreeSecondsEvenBeforeTheLoad)
{
    ui_thread_init();
    struct db *db = _db_new(nullptr);
    db_index_volume volume{};
    volume.path = const_cast<char *>("C:");
    db_monitor monitors[6] = {};
    const uint32_t delays[6] = {5000, 3000, 0, 5000, 3000, 0};
    for (int i = 0; i < 6; i++) {
        monitors[i].index = &volume;
        monitors[i].retry_delay = delays[i];
        // An arbitrary mark: if it is still 7 afterwards, the monitor's retry time was not
        // touched.
        monitors[i].retry_tick = 7;
        // Monitors 2 and 5 end their lists, so 0 to 2 form the NTFS list and 3 to 5 the ReFS list.
        if (i % 3 != 2) monitors[i].next = &monitors[i + 1];
    }
    db->ntfs_monitor_first = &monitors[0];
    db->ntfs_monitor_last = &monitors[2];
    db->refs_monitor_first = &monitors[3];
    db->refs_monitor_last = &monitors[5];
    // Manual reset and not signalled at first, so a signal found later can only have come from the
    // retry call.
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    db->monitor_wake_event = wake;
    // Without a service client only the monitors of this process are told; the request to the
    // service is covered with the client's own tests.
    db_monitor_retry_all(db);
    const uint32_t expected[6] = {3000, 3000, 0, 3000, 3000, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(expected[i], monitors[i].retry_delay) << i;
        // Only the two monitors that had 5000 get a new tick. Those with 3000 and 0 keep the 7.
        EXPECT_EQ(delays[i] > 3000, monitors[i].retry_tick != 7) << i;
    }
    // A timeout of 0 only asks for the state: the monitor thread's wake event must already be set
    // when the call returns.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(wake, 0));
    // The monitors live on this stack, so they are unlinked before db_destroy can reach them. The
    // event is taken out too, because the test closes it itself.
    db->ntfs_monitor_first = db->ntfs_monitor_last = db->refs_monitor_first = db->refs_monitor_last = nullptr;
    db->monitor_wake_event = nullptr;
    CloseHandle(wake);
    db_destroy(db);
}

namespace {

// The hand-made notification handles are no system's: their release is only noted.
BOOL WINAPI fake_unregister_device_notification(HDEVNOTIFY)
{
    // Reports success, so the calling code carries on as if the system had released the
    // notification.
    return TRUE;
}

}  // namespace

// The device entry points with hand-made monitors, in a child that writes the debug log.
TEST_CHILD(device_events)
{
    // Has to be in place before the first unregister call, since the handle values below were
    // never given out by the system.
    EntryOverride unregister(os_UnregisterDeviceNotification, fake_unregister_device_notification);
    debug_open_log(0);
    ui_thread_init();
    struct db *db = _db_new(nullptr);
    DEV_BROADCAST_VOLUME early{};
    // Bit n of the mask stands for the nth drive letter, with A as bit 0. 0x10 is bit 4 and so
    // means E:.
    early.dbcv_unitmask = 0x10;
    // Lines that begin with "--" divide the log into sections, which the parent keeps and compares
    // along with the rest.
    debug_printf("-- not loaded\n");
    db_monitor_unregister_device_notification_by_volume(db, &early);
    // Leaves no line in the expected log while the db is not loaded, whereas the unregister call
    // before it still logs its header.
    db_monitor_stop_by_volume(db, &early);
    db->loaded = 1;
    db_index_volume e_volume{}, mount_volume{}, c_volume{};
    // Lower case, so matching the volume event must ignore the case of the drive letter. The mount
    // point below E: has to match the same event.
    e_volume.path = const_cast<char *>("e:");
    mount_volume.path = const_cast<char *>("E:\\mnt");
    c_volume.path = const_cast<char *>("C:");
    db_monitor ntfs[2] = {}, refs{};
    ntfs[0].index = &e_volume;
    ntfs[0].device_notification = reinterpret_cast<HDEVNOTIFY>(0x11);
    ntfs[0].next = &ntfs[1];
    // Gets no notification handle, so no handle event finds it. The volume event for C: must reach
    // it through its path.
    ntfs[1].index = &c_volume;
    refs.index = &mount_volume;
    refs.device_notification = reinterpret_cast<HDEVNOTIFY>(0x22);
    // Local monitors that hold no handle of a volume.
    for (db_monitor *m : {&ntfs[0], &ntfs[1], &refs}) {
        m->service_monitor_id = -1;
        // Zero-initialising left these handles at 0, which is not the value that means "no
        // handle".
        m->wait_handle = m->read_handle = INVALID_HANDLE_VALUE;
    }
    db_rdc_monitor unc{}, folder{};
    // A UNC path has no drive letter. It stands first in the list, so the search must pass over it
    // and still find the folder on E:.
    unc.path = const_cast<char *>("\\\\srv\\x");
    unc.next = &folder;
    folder.path = const_cast<char *>("E:\\Data");
    folder.device_notification = reinterpret_cast<HDEVNOTIFY>(0x33);
    db->ntfs_monitor_first = &ntfs[0];
    db->ntfs_monitor_last = &ntfs[1];
    db->refs_monitor_first = db->refs_monitor_last = &refs;
    db->rdc_monitor_first = &unc;
    db->rdc_monitor_last = &folder;
    // The addresses differ from run to run, so the child prints them for the parent to build its
    // expected lines. Their order is fixed: the two NTFS monitors, the ReFS one, the folder.
    for (const void *p :
         {(const void *)&ntfs[0], (const void *)&ntfs[1], (const void *)&refs, (const void *)&folder}) {
        printf("%s\n", pointer_text(p).c_str());
    }
    fflush(stdout);
    // The first three values belong to the NTFS, ReFS and folder monitor in turn. 0x44 belongs to
    // none and shows what happens when nothing matches.
    for (uintptr_t handle : {0x11, 0x22, 0x33, 0x44}) {
        DEV_BROADCAST_HANDLE event{};
        event.dbch_hdevnotify = reinterpret_cast<HDEVNOTIFY>(handle);
        debug_printf("-- handle %x\n", static_cast<uint32_t>(handle));
        db_monitor_stop_by_handle(db, &event);
        db_monitor_unregister_device_notification_by_handle(db, &event);
        db_monitor_restart_by_handle(db, &event);
    }
    // 0x10 means E:, which matches three monitors, and 0x4 is bit 2, drive C:, which matches only
    // the second NTFS monitor.
    for (uint32_t mask : {0x10u, 0x4u}) {
        DEV_BROADCAST_VOLUME event{};
        event.dbcv_unitmask = mask;
        debug_printf("-- volume %x\n", mask);
        db_monitor_stop_by_volume(db, &event);
        db_monitor_unregister_device_notification_by_volume(db, &event);
        db_monitor_restart_by_volume(db, &event);
    }
    // The monitors are local variables, so the lists are emptied before the db is destroyed.
    db->ntfs_monitor_first = db->ntfs_monitor_last = db->refs_monitor_first = db->refs_monitor_last = nullptr;
    db->rdc_monitor_first = db->rdc_monitor_last = nullptr;
    db->loaded = 0;
    db_destroy(db);
    return 0;
}

TEST(DeviceEvents, HandleAndVolumeEventsReachTheirMonitors)
{
    TempDir dir;
    RunOptions options = temp_run_options(dir.path());
    options.stdout_mode = ChildStdout::file;
    RunResult result = run_child("device_events", options);
    ASSERT_EQ(0u, result.exit_code);
    std::vector<std::string> p;
    size_t start = 0;
    // Only lines that end in a newline are taken. The carriage return that text output may add is
    // cut off, as it would spoil the comparison with the log.
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = result.out.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        p.push_back(line);
    }
    ASSERT_EQ(4u, p.size());
    const std::string null = pointer_text(nullptr);
    // Must follow the order in which the child prints the pointers.
    const std::string &ntfs_e = p[0], &ntfs_c = p[1], &refs = p[2], &folder = p[3];
    // For a handle event the NTFS and ReFS stops are logged even when nothing matched, then with a
    // null pointer, while the folder stop appears only for handle 33. For a volume event only the
    // monitors that match appear, so mask 4 gives a single stop.
    const std::vector<std::string> expected = {
        "-- not loaded",
        "unregister_device_notification dbv 00000010",
        "-- handle 11",
        "stop monitor dbh",
        "stop ntfs monitor " + ntfs_e,
        "stop refs monitor " + null,
        "unregister_device_notification dbh",
        "unregister_device_notification " + ntfs_e,
        "unregister_device_notification " + null,
        "unregister_device_notification " + null,
        "-- handle 22",
        "stop monitor dbh",
        "stop ntfs monitor " + null,
        "stop refs monitor " + refs,
        "unregister_device_notification dbh",
        "unregister_device_notification " + null,
        "unregister_device_notification " + refs,
        "unregister_device_notification " + null,
        "-- handle 33",
        "stop monitor dbh",
        "stop ntfs monitor " + null,
        "stop refs monitor " + null,
        "stop folder monitor E:\\Data " + null,
        "unregister_device_notification dbh",
        "unregister_device_notification " + null,
        "unregister_device_notification " + null,
        "unregister_device_notification " + folder,
        "-- handle 44",
        "stop monitor dbh",
        "stop ntfs monitor " + null,
        "stop refs monitor " + null,
        "unregister_device_notification dbh",
        "unregister_device_notification " + null,
        "unregister_device_notification " + null,
        "unregister_device_notification " + null,
        "-- volume 10",
        "stop ntfs monitor " + ntfs_e,
        "stop refs monitor " + refs,
        "stop folder read directory changes monitor " + folder,
        "stop folder monitor E:\\Data " + null,
        "unregister_device_notification dbv 00000010",
        "unregister_device_notification volume " + ntfs_e,
        "unregister_device_notification volume " + refs,
        "unregister_device_notification volume " + folder,
        "-- volume 4",
        "stop ntfs monitor " + ntfs_c,
        "unregister_device_notification dbv 00000004",
        "unregister_device_notification volume " + ntfs_c,
    };
    std::vector<std::string> lines;
    for (std::string line : read_debug_log(dir.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // rfind with position 0 returns 0 when the line starts with the text, which counts as
        // false. The line is skipped only if none of the three beginnings fits.
        if (line.rfind("--", 0) && line.rfind("stop", 0) && line.rfind("unregister", 0)) continue;
        // The monitor's own line of its stop.
        if (line.rfind("stop ntfs_monitor ", 0) == 0) continue;
        // The event headers live on the child's stack: only the line's start is known.
        if (line.rfind("stop monitor dbh ", 0) == 0) line = "stop monitor dbh";
        // The address after "dbh" is cut off because the parent cannot know it. Lines with "dbv"
        // stay whole, since they show the mask, which is known.
        if (line.rfind("unregister_device_notification dbh ", 0) == 0)
            line = "unregister_device_notification dbh";
        lines.push_back(line);
    }
    // Compares the lists as a whole, so a line that is extra, absent or out of order fails the
    // test.
    EXPECT_EQ(expected, lines);
}

}  // namespace db_folders_test
