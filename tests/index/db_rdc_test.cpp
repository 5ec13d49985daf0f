// The directory-change monitors: a folder index built with monitoring on follows a real temp
// folder through the program's hidden window; crafted notification buffers reach the real
// thread through a stand-in of ReadDirectoryChangesW that leaves reads pending until the test
// completes them by hand.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/mem_internal.h"
#include "db/db_change.h"
#include "db/db_folders.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "db/db_results.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"
#include "index/db_monitor.h"
#include "index/db_rdc.h"
#include "index/db_rdc_internal.h"
#include "index/db_rebuild.h"
#include "index/exclude_filter.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "support/db_check.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/hidden_window.h"
#include "support/scoped_value.h"
#include "support/rebuild_test_support.h"
#include "support/unix_path.h"

namespace db_rdc_test {

namespace {

// OVERLAPPED.Internal values as the system leaves them.
constexpr ULONG_PTR STATUS_IS_PENDING = 0x103;
constexpr ULONG_PTR STATUS_IS_SUCCESS = 0;
constexpr ULONG_PTR STATUS_ENUM_DIR = 0x10C;            // 1022: the buffer overflowed
constexpr ULONG_PTR STATUS_BAD_PARAMETER = 0xC000000D;  // 87
constexpr ULONG_PTR STATUS_IS_CANCELLED = 0xC0000120;
constexpr DWORD WAIT_MS = 60000;

// Stands in for ReadDirectoryChangesW: passes each read to the system, or (crafted) leaves it
// pending for the test to complete by hand. Every read issued sets `issued`.
struct RdcReads {
    static inline decltype(os_ReadDirectoryChangesW) real = nullptr;
    static inline decltype(os_CancelIo) real_cancel = nullptr;
    static inline bool crafted = false;
    static inline HANDLE issued = nullptr;  // auto-reset
    static inline void *buffer = nullptr;
    static inline DWORD length = 0;
    static inline OVERLAPPED *pending = nullptr;
    // The monitor whose handles are counted (null: none), and how many of its handles had a first
    // read armed: Wine names a renamed folder by its old name only to the handle that saw the
    // rename, so a case tells by this count which name a later report carries.
    static inline std::atomic<db_rdc_monitor *> counted{nullptr};
    static inline std::atomic<int> handles{0};
    // The monitor whose every read fails as on a share without change notifications (null: none),
    // how many of its reads failed, and an event set at each failure (auto-reset).
    static inline std::atomic<db_rdc_monitor *> failing{nullptr};
    static inline std::atomic<int> failed{0};
    static inline HANDLE failure = nullptr;

    static bool save()
    {
        real = os_ReadDirectoryChangesW;
        real_cancel = os_CancelIo;
        if (!issued) issued = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ResetEvent(issued);
        if (!failure) failure = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ResetEvent(failure);
        crafted = false;
        pending = nullptr;
        counted = nullptr;
        handles = 0;
        failing = nullptr;
        failed = 0;
        return true;
    }
    static BOOL WINAPI read(HANDLE folder, LPVOID out, DWORD size, BOOL subtree, DWORD filter,
                            LPDWORD returned, LPOVERLAPPED overlapped,
                            LPOVERLAPPED_COMPLETION_ROUTINE routine)
    {
        buffer = out;
        length = size;
        // A handle's first read comes before the monitor marks it armed.
        db_rdc_monitor *m = counted.load();
        if (m && m->directory == folder && !m->armed.load()) handles++;
        if (db_rdc_monitor *f = failing.load(); f && f->directory == folder) {
            failed++;
            SetEvent(failure);
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        BOOL ok = TRUE;
        if (crafted) {
            overlapped->Internal = STATUS_IS_PENDING;
            pending = overlapped;
        } else {
            ok = real(folder, out, size, subtree, filter, returned, overlapped, routine);
        }
        SetEvent(issued);
        return ok;
    }
    static BOOL WINAPI cancel(HANDLE handle)
    {
        if (crafted && pending) {
            OVERLAPPED *o = pending;
            pending = nullptr;
            o->InternalHigh = 0;
            o->Internal = STATUS_IS_CANCELLED;
            SetEvent(o->hEvent);
        }
        return real_cancel(handle);
    }
    // Completes the pending crafted read with these bytes and status, then waits until the thread
    // has taken the result and issued its next read.
    static bool complete(const std::string &bytes, ULONG_PTR status = STATUS_IS_SUCCESS)
    {
        if (!pending || bytes.size() > length) return false;
        OVERLAPPED *o = pending;
        pending = nullptr;
        memcpy(buffer, bytes.data(), bytes.size());
        o->InternalHigh = bytes.size();
        o->Internal = status;
        SetEvent(o->hEvent);
        return WaitForSingleObject(issued, WAIT_MS) == WAIT_OBJECT_0;
    }
};

// One FILE_NOTIFY_INFORMATION entry of a crafted buffer.
struct Note {
    uint32_t action;
    std::string name;
};

void put_u32(std::string *out, uint32_t value)
{
    out->append(reinterpret_cast<const char *>(&value), 4);
}

std::string notes(const std::vector<Note> &list)
{
    std::string out;
    for (size_t i = 0; i < list.size(); i++) {
        std::wstring w = to_wide(list[i].name);
        uint32_t name_bytes = static_cast<uint32_t>(w.size() * 2);
        uint32_t size = (12 + name_bytes + 3) & ~3u;
        put_u32(&out, i + 1 < list.size() ? size : 0);
        put_u32(&out, list[i].action);
        put_u32(&out, name_bytes);
        out.append(reinterpret_cast<const char *>(w.data()), name_bytes);
        out.append(size - 12 - name_bytes, '\0');
    }
    return out;
}

// Both event queues empty and no file-details thread: every reported change was applied.
bool rdc_idle(struct db *db)
{
    EnterCriticalSection(&db->monitor_lock);
    bool empty = !db->rdc_raw_first && !db->rdc_done_first;
    LeaveCriticalSection(&db->monitor_lock);
    return empty && !db->rdc_fd_thread && db->pending_jobs <= 0;
}

// The records of a db and of a folder walk as sorted lines: path, then size and date modified as
// the layout 0x2505 stores them.
std::vector<std::string> db_lines(struct db *db)
{
    std::vector<std::string> lines;
    for (void *f : items_of(&db->folder_name_array)) {
        lines.push_back(full_path(f) + " d " +
                        std::to_string(_db_item_get_u64(f, db->layout.folder_date_modified_offset)));
    }
    for (void *f : items_of(&db->file_name_array)) {
        lines.push_back(full_path(f) + " " + std::to_string(_db_file_get_size(db, f)) + " " +
                        std::to_string(_db_item_get_u64(f, db->layout.file_date_modified_offset)));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> walk_lines(const std::string &top)
{
    std::vector<fixture_item> items;
    walk(top, 0, &items);
    std::vector<std::string> lines;
    for (const fixture_item &item : items) {
        bool folder = item.fd.attributes & FILE_ATTRIBUTE_DIRECTORY;
        lines.push_back(item.path + (folder ? " d " : " " + std::to_string(item.fd.size) + " ") +
                        std::to_string(item.fd.date_modified));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool in_db(struct db *db, const std::string &path, bool folder = false)
{
    return find_record(db, path, folder) != nullptr;
}

bool move(const std::string &from, const std::string &to)
{
    return MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), 0) != 0;
}

// A folder index of one folder with monitoring on, built by the real rebuild around the program's
// hidden window; reads go through RdcReads.
class Watcher {
public:
    Watcher() = default;
    ~Watcher() { stop(); }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // Configures the folder, rebuilds and waits for the first read of its monitor.
    bool start(const std::string &top, bool crafted, int rescan_if_full = 0, int32_t buffer_size = 0x10000)
    {
        RdcReads::crafted = crafted;
        config_folder_add(&config_folder_head, &config_folder_tail, top.c_str(), 1, buffer_size,
                          rescan_if_full, 0, 0, 0, 0, 0);
        db = _db_new(nullptr);
        window = std::make_unique<scoped_hidden_window>(db);
        if (!db_rebuild(db, 0) || !pump_until_idle(db) || !db->built) return false;
        if (WaitForSingleObject(RdcReads::issued, WAIT_MS) != WAIT_OBJECT_0) return false;
        return walked();
    }
    // Pumps until every armed watch has had the rescan that walks its folder: the changes a case
    // makes afterwards reach the index through the watch alone.
    bool walked()
    {
        return pump_until([&] {
            if (db->folder_update) return false;
            for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
                if (!m->armed.load() || m->walk_due.load() || m->outer_rescan.load() ||
                    (m->index && m->index->update_now))
                    return false;
            }
            return true;
        });
    }
    void stop()
    {
        RdcReads::counted = nullptr;
        if (db) db_destroy(db);
        db = nullptr;
        window.reset();
        config_folder_list_free(&config_folder_head, &config_folder_tail);
    }
    // Pumps until the condition holds with every event applied.
    bool settle(const std::function<bool()> &done)
    {
        return pump_until([&] { return rdc_idle(db) && done(); });
    }
    // Pumps until no rescan runs and the index equals a walk of the folder.
    bool expect_folder(const std::string &top)
    {
        bool matched = settle([&] { return !db->folder_update && db_lines(db) == walk_lines(top); });
        EXPECT_TRUE(matched);
        if (!matched) {
            EXPECT_EQ(walk_lines(top), db_lines(db));
        }
        return matched;
    }

    struct db *db = nullptr;

private:
    ScopedValue<int32_t> update_delay_{monitor_update_delay, 10};
    ScopedValue<int32_t> retry_delay_{monitor_retry_delay, 300};
    bool saved_ = RdcReads::save();
    EntryOverride<decltype(os_ReadDirectoryChangesW)> read_{os_ReadDirectoryChangesW, RdcReads::read};
    EntryOverride<decltype(os_CancelIo)> cancel_{os_CancelIo, RdcReads::cancel};
    std::unique_ptr<scoped_hidden_window> window;
};

class DbRdc : public RebuildTest {
    // The details thread turns a backlog older than its bound into a rescan of the folder, and the
    // bound is elapsed time: on a busy machine any case can reach the program's 3 s and see a
    // rescan it did not ask for. The cases about the bound set their own.
    ScopedValue<int32_t> age_{_db_rdc_max_event_age, 10 * 60 * 1000};
};

}  // namespace

TEST_F(DbRdc, FolderChangesReachTheIndexAndItsLiveQueries)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_folder(top + "\\Sub");
    make_folder(top + "\\Old");
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    make_file(top + "\\b.txt", "12345", 132223104010000000ull);
    make_file(top + "\\Sub\\s.txt", "s", 132223104020000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    std::vector<live_search> queries;
    const struct {
        const char *text;
        int32_t sort;
    } searches[] = {{"", 0}, {"txt", 2}, {"", 12}};
    for (const auto &s : searches) queries.push_back(live_search_open(w.db, s.text, s.sort));
    struct Step {
        const char *name;
        std::function<bool()> act;
    };
    // Only the top folder and folders made after the watch began report what happens inside.
    const Step steps[] = {
        {"file created in the top", [&] { return write_file(top + "\\new.txt", "hello"); }},
        {"folder made", [&] { return CreateDirectoryW(to_wide(top + "\\Made").c_str(), nullptr) != 0; }},
        {"file created in the new folder", [&] { return write_file(top + "\\Made\\in.txt", "inside"); }},
        {"top file renamed", [&] { return move(top + "\\a.txt", top + "\\renamed.txt"); }},
        {"file renamed in the new folder",
         [&] { return move(top + "\\Made\\in.txt", top + "\\Made\\moved.txt"); }},
        {"file moved from the top into the new folder",
         [&] { return move(top + "\\new.txt", top + "\\Made\\new.txt"); }},
        {"file rewritten longer", [&] { return write_file(top + "\\renamed.txt", "a longer content"); }},
        {"file deleted", [&] { return DeleteFileW(to_wide(top + "\\b.txt").c_str()) != 0; }},
        {"new folder renamed", [&] { return move(top + "\\Made", top + "\\Made2"); }},
        {"renamed folder deleted with its contents", [&] { return delete_tree(top + "\\Made2"); }},
        {"empty folder removed", [&] { return RemoveDirectoryW(to_wide(top + "\\Old").c_str()) != 0; }},
        {"folders ending in a dot or a blank made with a file each",
         [&] { return make_dot_and_blank_folders(top).size() == 2; }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.act());
        ASSERT_TRUE(w.expect_folder(top));
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
        EXPECT_EQ("", fresh_search_diff(w.db, queries));
    }
    for (const char *file : {"\\dirdot.\\in.txt", "\\dirsp \\in.txt"})
        EXPECT_TRUE(in_db(w.db, top + file)) << file;
    for (live_search &s : queries) db_destroy_query(s.query);
}

TEST_F(DbRdc, AddedItemsThatVanishOrArriveWhole)
{
    TempDir dir;
    std::string top = dir.file("Top"), outside = dir.file("Outside");
    make_folder(top);
    make_folder(outside);
    make_folder(outside + "\\Whole");
    make_folder(outside + "\\Whole\\inner");
    make_file(outside + "\\Whole\\w.txt", "w", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    struct Case {
        const char *name;
        std::function<bool()> act;
        const char *present;  // a folder the index gains
        const char *absent;   // a record it must not hold; null: none
        bool rescan;          // the index is rescanned for the folder's contents
    };
    const Case cases[] = {
        {"folder made and renamed before the changes are read",
         [&] {
             return CreateDirectoryW(to_wide(top + "\\a").c_str(), nullptr) && move(top + "\\a", top + "\\b");
         },
         "\\b", "\\a", false},
        {"folder with contents moved in from outside",
         [&] { return move(outside + "\\Whole", top + "\\Whole"); }, "\\Whole", nullptr, true},
        {"empty folder made",
         [&] { return CreateDirectoryW(to_wide(top + "\\Empty").c_str(), nullptr) != 0; }, "\\Empty", nullptr,
         false},
    };
    // Rescans wait at the gate, so that one started by a change is seen running.
    HANDLE gate = os_event_create();
    ScopedValue<HANDLE> held(_db_folder_update_gate, gate);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetEvent(gate);
        ASSERT_TRUE(c.act());
        ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + c.present, true); }));
        db_index_folder *rescanning = _db_folder_update_index(w.db);
        EXPECT_EQ(c.rescan ? static_cast<db_index_folder *>(w.db->index_first) : nullptr, rescanning);
        SetEvent(gate);
        ASSERT_TRUE(w.expect_folder(top));
        if (c.absent) {
            EXPECT_FALSE(in_db(w.db, top + c.absent, true));
            EXPECT_FALSE(in_db(w.db, top + c.absent, false));
        }
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
    CloseHandle(gate);
}

TEST_F(DbRdc, ChangesDuringAHeldRescanFollowItsMerge)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    make_file(top + "\\b.txt", "12345", 132223104010000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    live_search live = live_search_open(w.db, "txt", 2);
    HANDLE gate = os_event_create();
    ScopedValue<HANDLE> held(_db_folder_update_gate, gate);
    db_folders_update_now(w.db, top.c_str());
    ASSERT_EQ(static_cast<db_index_folder *>(w.db->index_first), _db_folder_update_index(w.db));

    ASSERT_TRUE(write_file(top + "\\new.txt", "new"));
    ASSERT_TRUE(DeleteFileW(to_wide(top + "\\a.txt").c_str()));
    ASSERT_TRUE(write_file(top + "\\b.txt", "a longer content"));
    // Every change waits behind the rescan, none reaches the index before its merge.
    auto deferred = [&](const char *name) {
        std::string path = top + name;
        EnterCriticalSection(&w.db->monitor_lock);
        bool found = false;
        for (db_rdc_event *e = w.db->rdc_deferred_first; e && !found; e = e->next)
            found = e->path && path == e->path;
        LeaveCriticalSection(&w.db->monitor_lock);
        return found;
    };
    ASSERT_TRUE(
        w.settle([&] { return deferred("\\new.txt") && deferred("\\a.txt") && deferred("\\b.txt"); }));
    EXPECT_TRUE(in_db(w.db, top + "\\a.txt"));
    EXPECT_FALSE(in_db(w.db, top + "\\new.txt"));

    SetEvent(gate);
    ASSERT_TRUE(w.expect_folder(top));
    EXPECT_EQ(nullptr, w.db->rdc_deferred_first);
    std::string report;
    EXPECT_EQ(1, db_check(w.db, &report)) << report;
    EXPECT_EQ("", fresh_search_diff(w.db, {live}));
    db_destroy_query(live.query);
    CloseHandle(gate);
}

// A change that waited behind a rescan and one read after the rescan but still waiting for its
// batch at the merge, both of one file, go in in the order they happened.
TEST_F(DbRdc, ChangesAroundAHeldRescanGoInInTheirOrder)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    HANDLE gate = os_event_create();
    ScopedValue<HANDLE> held(_db_folder_update_gate, gate);
    db_folders_update_now(w.db, top.c_str());
    // Its merge waits for the gate.
    ASSERT_NE(nullptr, w.db->folder_update);
    std::string gone = top + "\\gone.txt", other = top + "\\other.txt";
    auto queued = [&](db_rdc_event *const *first, const std::string &path, int32_t action) {
        EnterCriticalSection(&w.db->monitor_lock);
        bool found = false;
        for (db_rdc_event *e = *first; e && !found; e = e->next)
            found = e->path && path == e->path && e->action == action;
        LeaveCriticalSection(&w.db->monitor_lock);
        return found;
    };
    ASSERT_TRUE(write_file(gone, "soon gone"));
    ASSERT_TRUE(w.settle([&] { return queued(&w.db->rdc_deferred_first, gone, DB_RDC_ADDED); }));
    {
        // The batch of another change starts a pause of a minute: the removal is read, not applied,
        // when the merge comes.
        ScopedValue<int32_t> slow(monitor_update_delay, 60000);
        ASSERT_TRUE(write_file(other, "other"));
        ASSERT_TRUE(pump_until([&] { return queued(&w.db->rdc_deferred_first, other, DB_RDC_ADDED); }));
        ASSERT_TRUE(DeleteFileW(to_wide(gone).c_str()));
        ASSERT_TRUE(pump_until([&] { return queued(&w.db->rdc_done_first, gone, DB_RDC_REMOVED); }));
        SetEvent(gate);
        ASSERT_TRUE(pump_until([&] { return !w.db->folder_update; }));
        _db_rdc_update_timer_proc(w.db);
    }
    // The pause ends as timer 7 ends it; what was read again after the merge goes in at the
    // usual pace.
    _db_rdc_update_timer_proc(w.db);
    ASSERT_TRUE(w.expect_folder(top));
    EXPECT_FALSE(in_db(w.db, gone));
    CloseHandle(gate);
}

TEST_F(DbRdc, OldNameServesOneRenameOnly)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_file(top + "\\a.txt", "a", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, true));
    // A rename pair moves the record.
    ASSERT_TRUE(move(top + "\\a.txt", top + "\\b.txt"));
    ASSERT_TRUE(RdcReads::complete(notes({{4, "a.txt"}, {5, "b.txt"}})));
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\b.txt") && !in_db(w.db, top + "\\a.txt"); }));
    ASSERT_TRUE(write_file(top + "\\a.txt", "new"));
    ASSERT_TRUE(RdcReads::complete(notes({{1, "a.txt"}})));
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\a.txt"); }));
    struct Case {
        const char *name;
        std::vector<std::string> before;  // buffers (empty: an overflow without rescan)
        const char *lone_new_name;
        const char *kept;
    };
    const Case cases[] = {
        {"new name after a used pair", {}, "c.txt", "\\a.txt"},
        {"new name after an overflow", {notes({{4, "b.txt"}}), ""}, "d.txt", "\\b.txt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string &buffer : c.before) ASSERT_TRUE(RdcReads::complete(buffer));
        ASSERT_TRUE(write_file(top + "\\" + c.lone_new_name, "x"));
        ASSERT_TRUE(RdcReads::complete(notes({{5, c.lone_new_name}})));
        // A later change marks that the lone new name was read.
        std::string marker = std::string("marker-") + c.lone_new_name;
        ASSERT_TRUE(write_file(top + "\\" + marker, "m"));
        ASSERT_TRUE(RdcReads::complete(notes({{1, marker}})));
        ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\" + marker); }));
        EXPECT_TRUE(in_db(w.db, top + c.kept));
        EXPECT_FALSE(in_db(w.db, top + "\\" + c.lone_new_name));
    }
}

// The system reports a case-only rename as an old and a new name that differ by case alone.
TEST_F(DbRdc, ACaseOnlyRenameTakesTheNewName)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_file(top + "\\f3.txt", "f3", 132223104000000000ull);
    make_folder(top + "\\sub");
    make_file(top + "\\sub\\s.txt", "s", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, true));
    std::vector<live_search> queries = {live_search_open(w.db, "case:F3.TXT", 0),
                                        live_search_open(w.db, "case:SUB", 2), live_search_open(w.db, "", 0)};
    struct Case {
        const char *old_name, *new_name, *inside;
    };
    const Case cases[] = {{"f3.txt", "F3.TXT", nullptr}, {"sub", "SUB", "\\s.txt"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.new_name);
        // Through a third name: a rename to a name that differs by case alone is not seen here.
        ASSERT_TRUE(move(top + "\\" + c.old_name, top + "\\case-rename"));
        ASSERT_TRUE(move(top + "\\case-rename", top + "\\" + c.new_name));
        ASSERT_TRUE(RdcReads::complete(notes({{4, c.old_name}, {5, c.new_name}})));
        std::string renamed = top + "\\" + c.new_name;
        bool folder = c.inside != nullptr;
        ASSERT_TRUE(w.settle([&] { return in_db(w.db, renamed, folder); }));
        EXPECT_FALSE(in_db(w.db, top + "\\" + c.old_name, folder));
        if (c.inside) {
            EXPECT_TRUE(in_db(w.db, renamed + c.inside));
        }
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
        EXPECT_EQ("", fresh_search_diff(w.db, queries));
    }
    EXPECT_EQ(1, db_get_result_count(queries[0].query));
    EXPECT_EQ(1, db_get_result_count(queries[1].query));
    for (live_search &s : queries) db_destroy_query(s.query);
}

// Renames as the notifications report them after the disk has moved on: a burst whose middle
// names no longer exist, a file saved over another by a rename. The index must end as the disk
// is, with its live queries equal to fresh searches, and a rescan only where the reports do not
// say what happened: a file made without a notification shows whether one ran.
TEST_F(DbRdc, RenameBurstsAndRenamesOntoHeldPathsEndAsTheDisk)
{
    constexpr uint64_t T = 132223104000000000ull;
    struct Case {
        const char *name;
        std::function<void(const std::string &)> before;  // the disk when the watch starts
        std::function<bool(const std::string &)> act;     // the disk's changes
        std::vector<Note> reported;
        bool rescan;
        std::vector<const char *> absent;  // neither a folder nor a file of that path
    };
    auto three_files = [](const std::string &folder) {
        make_folder(folder);
        for (const char *f : {"\\f1.txt", "\\f2.txt", "\\f3.txt"}) make_file(folder + f, "abc", T);
    };
    auto moves = [](const std::string &top, std::vector<std::pair<const char *, const char *>> list) {
        for (const auto &m : list) {
            if (!move(top + m.first, top + m.second)) return false;
        }
        return true;
    };
    auto replace = [](const std::string &from, const std::string &to) {
        return MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    };
    const Case cases[] = {
        {"folder renamed twice at once",
         [&](const std::string &top) { three_files(top + "\\fold A"); },
         [&](const std::string &top) {
             return moves(top, {{"\\fold A", "\\fold B"}, {"\\fold B", "\\fold C"}});
         },
         {{4, "fold A"}, {5, "fold B"}, {4, "fold B"}, {5, "fold C"}},
         false,
         {"\\fold A", "\\fold B"}},
        {"folder renamed away, back and on",
         [&](const std::string &top) { three_files(top + "\\2020"); },
         [&](const std::string &top) {
             return moves(top,
                          {{"\\2020", "\\2020 X"}, {"\\2020 X", "\\2020"}, {"\\2020", "\\2020 renamed"}});
         },
         {{4, "2020"}, {5, "2020 X"}, {4, "2020 X"}, {5, "2020"}, {4, "2020"}, {5, "2020 renamed"}},
         false,
         {"\\2020", "\\2020 X"}},
        {"file renamed twice at once",
         [&](const std::string &top) { make_file(top + "\\a.txt", "12345", T); },
         [&](const std::string &top) {
             return moves(top, {{"\\a.txt", "\\b.txt"}, {"\\b.txt", "\\c.txt"}});
         },
         {{4, "a.txt"}, {5, "b.txt"}, {4, "b.txt"}, {5, "c.txt"}},
         false,
         {"\\a.txt", "\\b.txt"}},
        {"the second rename of a burst unreported",
         [&](const std::string &top) { three_files(top + "\\fold A"); },
         [&](const std::string &top) {
             return moves(top, {{"\\fold A", "\\fold B"}, {"\\fold B", "\\fold C"}});
         },
         {{4, "fold A"}, {5, "fold B"}},
         true,
         {"\\fold A", "\\fold B"}},
        {"new temporary renamed over a file",
         [&](const std::string &top) { make_file(top + "\\safe.txt", std::string(100, 's'), T); },
         [&](const std::string &top) {
             return write_file(top + "\\safe.txt.tmp", std::string(5000, 't')) &&
                    replace(top + "\\safe.txt.tmp", top + "\\safe.txt");
         },
         {{1, "safe.txt.tmp"}, {3, "safe.txt.tmp"}, {4, "safe.txt.tmp"}, {5, "safe.txt"}},
         false,
         {"\\safe.txt.tmp"}},
        {"indexed temporary renamed over a file",
         [&](const std::string &top) {
             make_file(top + "\\safe.txt", std::string(10, 's'), T);
             make_file(top + "\\safe.txt.tmp", std::string(777, 't'), T + 1);
         },
         [&](const std::string &top) { return replace(top + "\\safe.txt.tmp", top + "\\safe.txt"); },
         {{4, "safe.txt.tmp"}, {5, "safe.txt"}},
         false,
         {"\\safe.txt.tmp"}},
        {"removal of the target reported before the rename",
         [&](const std::string &top) {
             make_file(top + "\\safe.txt", std::string(10, 's'), T);
             make_file(top + "\\safe.txt.tmp", std::string(777, 't'), T + 1);
         },
         [&](const std::string &top) { return replace(top + "\\safe.txt.tmp", top + "\\safe.txt"); },
         {{2, "safe.txt"}, {4, "safe.txt.tmp"}, {5, "safe.txt"}},
         false,
         {"\\safe.txt.tmp"}},
        {"file moved over a twin of its name in another folder",
         [&](const std::string &top) {
             make_folder(top + "\\Docs");
             make_file(top + "\\Docs\\README.md", std::string(1024, 'r'), T);
             make_file(top + "\\README.md", std::string(3000, 'n'), T + 2);
         },
         [&](const std::string &top) { return replace(top + "\\README.md", top + "\\Docs\\README.md"); },
         {{4, "README.md"}, {5, "Docs\\README.md"}},
         false,
         {"\\README.md"}},
        {"folder renamed onto an emptied folder",
         [&](const std::string &top) {
             three_files(top + "\\fold A");
             make_folder(top + "\\fold B");
         },
         [&](const std::string &top) {
             return RemoveDirectoryW(to_wide(top + "\\fold B").c_str()) &&
                    moves(top, {{"\\fold A", "\\fold B"}});
         },
         {{4, "fold A"}, {5, "fold B"}},
         false,
         {"\\fold A"}},
    };
    for (uint32_t layout : {0x2505u, 0x7F3Fu}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " in layout 0x" << std::hex << layout);
            settings_.layout(layout);
            TempDir dir;
            std::string top = dir.file("Top");
            make_folder(top);
            c.before(top);
            Watcher w;
            ASSERT_TRUE(w.start(top, true));
            std::vector<live_search> queries = {live_search_open(w.db, "", 0), live_search_open(w.db, "", 4),
                                                live_search_open(w.db, "sizedupe:", 0),
                                                live_search_open(w.db, "txt", 12)};
            ASSERT_TRUE(c.act(top));
            ASSERT_TRUE(write_file(top + "\\lost.txt", "lost"));
            ASSERT_TRUE(RdcReads::complete(notes(c.reported)));
            std::vector<std::string> disk = walk_lines(top);
            if (!c.rescan) {
                disk.erase(
                    std::remove_if(disk.begin(), disk.end(),
                                   [&](const std::string &l) { return l.rfind(top + "\\lost.txt", 0) == 0; }),
                    disk.end());
            }
            bool settled = w.settle([&] { return db_lines(w.db) == disk; });
            EXPECT_EQ(disk, db_lines(w.db));
            ASSERT_TRUE(settled);
            for (const char *p : c.absent) {
                EXPECT_FALSE(in_db(w.db, top + p, true) || in_db(w.db, top + p, false)) << p;
            }
            std::string report;
            EXPECT_EQ(1, db_check(w.db, &report)) << report;
            EXPECT_EQ("", fresh_search_diff(w.db, queries));
            for (live_search &s : queries) db_destroy_query(s.query);
        }
    }
}

// Wine reports what happens inside a renamed or moved folder under the folder's first name: the
// index must still follow the disk, also after the folder moved on again.
TEST_F(DbRdc, ChangesInsideARenamedFolderReachTheIndex)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    live_search live = live_search_open(w.db, "rr", 4);
    struct Step {
        const char *name;
        std::function<bool()> act;
    };
    // Folders made after the watch began are watched under Wine.
    const Step steps[] = {
        {"folder made with a file",
         [&] {
             return CreateDirectoryW(to_wide(top + "\\ren").c_str(), nullptr) &&
                    CreateDirectoryW(to_wide(top + "\\Sub").c_str(), nullptr) &&
                    write_file(top + "\\ren\\rr 0.txt", std::string(40, 'r'));
         }},
        {"folder renamed", [&] { return move(top + "\\ren", top + "\\ren named"); }},
        {"file truncated and one added in the renamed folder",
         [&] {
             return write_file(top + "\\ren named\\rr 0.txt", "rrrr") &&
                    write_file(top + "\\ren named\\rr 1.txt", "one");
         }},
        {"renamed folder moved into another",
         [&] { return move(top + "\\ren named", top + "\\Sub\\ren moved"); }},
        {"file deleted and one added in the moved folder",
         [&] {
             return DeleteFileW(to_wide(top + "\\Sub\\ren moved\\rr 0.txt").c_str()) &&
                    write_file(top + "\\Sub\\ren moved\\rr 2.txt", "two");
         }},
        {"a file rewritten there later",
         [&] { return write_file(top + "\\Sub\\ren moved\\rr 1.txt", "longer"); }},
        // Rotated as logs are: renamed, and a new folder made under the old name. Wine names both
        // folders' contents by that name; each change lands in the folder it was made in.
        {"a log folder with files",
         [&] {
             return CreateDirectoryW(to_wide(top + "\\rot").c_str(), nullptr) &&
                    write_file(top + "\\rot\\rotf1.txt", std::string(10, 'r')) &&
                    write_file(top + "\\rot\\rotf2.txt", std::string(20, 'r')) &&
                    write_file(top + "\\rot\\rotf4.txt", std::string(40, 'r'));
         }},
        {"the log folder rotated, a file written in the new one",
         [&] {
             return move(top + "\\rot", top + "\\rot.old") &&
                    CreateDirectoryW(to_wide(top + "\\rot").c_str(), nullptr) &&
                    write_file(top + "\\rot\\rotf1.txt", "12345");
         }},
        {"changes inside the rotated folder",
         [&] {
             return write_file(top + "\\rot.old\\rotf2.txt", "abc") &&
                    write_file(top + "\\rot.old\\rotf3.txt", "seven..") &&
                    write_file(top + "\\rot.old\\rotf1.txt", std::string(99, 'n')) &&
                    DeleteFileW(to_wide(top + "\\rot.old\\rotf4.txt").c_str());
         }},
        {"rotated once more, changed at once",
         [&] {
             return move(top + "\\rot", top + "\\rot.1") &&
                    CreateDirectoryW(to_wide(top + "\\rot").c_str(), nullptr) &&
                    write_file(top + "\\rot.1\\rotf1.txt", "1") && write_file(top + "\\rot\\rotf6.txt", "66");
         }},
        {"a file added to a rotated folder later",
         [&] { return write_file(top + "\\rot.old\\rotf5.txt", "5"); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.act());
        ASSERT_TRUE(w.expect_folder(top));
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
        EXPECT_EQ("", fresh_search_diff(w.db, {live}));
    }
    db_destroy_query(live.query);
}

// Wine names a renamed folder's contents by its old name for as long as the watch that saw the
// rename stays open, and the watch remembers a bounded number of folder renames. Rotated past the
// bound, with a folder made anew under each old name, the first renamed folder's later changes
// must land in it, whether they come in the read that reports the renames or in a later one.
TEST_F(DbRdc, ChangesInAFolderRenamedPastTheRememberedRenamesReachIt)
{
    constexpr uint64_t T = 132223104000000000ull;
    constexpr int32_t folders = DB_RDC_RENAMED_FOLDERS + 1;
    struct Case {
        const char *name;
        bool remade_with_file;  // each folder made under an old name gets the renamed one's file name
        bool same_read;         // the first folder's changes are reported in the read of the renames
    };
    const Case cases[] = {
        {"changes reported by a later read", true, false},
        {"changes reported in the read of the renames", false, true},
    };
    auto name = [](int32_t i) { return std::string(i < 10 ? "r0" : "r") + std::to_string(i); };
    auto file = [](int32_t i) { return std::string(i < 10 ? "\\f0" : "\\f") + std::to_string(i) + ".txt"; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string top = dir.file("Top");
        make_folder(top);
        for (int32_t i = 0; i < folders; i++) {
            make_folder(top + "\\" + name(i));
            make_file(top + "\\" + name(i) + file(i), std::string(150, 'o'), T);
        }
        Watcher w;
        ASSERT_TRUE(w.start(top, true));
        RdcReads::counted = w.db->rdc_monitor_first;
        const int handles = RdcReads::handles;
        std::vector<Note> reported;
        for (int32_t i = 0; i < folders; i++) {
            std::string old = top + "\\" + name(i);
            ASSERT_TRUE(move(old, old + ".old") && CreateDirectoryW(to_wide(old).c_str(), nullptr));
            if (c.remade_with_file) {
                ASSERT_TRUE(write_file(old + file(i), "new"));
            }
            reported.insert(reported.end(), {{4, name(i)}, {5, name(i) + ".old"}, {1, name(i)}});
        }
        // The first folder's file rewritten longer, and one added beside it; reported under the
        // name the watch gives that folder.
        auto change_first = [&] {
            return write_file(top + "\\r00.old\\f00.txt", std::string(300, 'n')) &&
                   write_file(top + "\\r00.old\\n00.txt", "n");
        };
        auto first_changes = [](const std::string &folder) {
            return std::vector<Note>{{3, folder + "\\f00.txt"}, {1, folder + "\\n00.txt"}};
        };
        if (c.same_read) {
            ASSERT_TRUE(change_first());
            for (const Note &n : first_changes("r00")) reported.push_back(n);
        }
        ASSERT_TRUE(RdcReads::complete(notes(reported)));
        ASSERT_TRUE(w.walked());
        ASSERT_TRUE(w.expect_folder(top));
        if (!c.same_read) {
            ASSERT_TRUE(change_first());
            bool opened_anew = RdcReads::handles != handles;
            ASSERT_TRUE(RdcReads::complete(notes(first_changes(opened_anew ? "r00.old" : "r00"))));
            ASSERT_TRUE(w.expect_folder(top));
        }
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

TEST_F(DbRdc, OverflowReplacesTheFolderEventsByOneRescanWhenAsked)
{
    struct Case {
        const char *name;
        ULONG_PTR status;
        int rescan_if_full;
    };
    const Case cases[] = {
        {"error 1022 with rescan", STATUS_ENUM_DIR, 1},
        {"error 1022 without rescan", STATUS_ENUM_DIR, 0},
        {"0 bytes with rescan", STATUS_IS_SUCCESS, 1},
        {"0 bytes without rescan", STATUS_IS_SUCCESS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string top = dir.file("Top");
        make_folder(top);
        Watcher w;
        ASSERT_TRUE(w.start(top, true, c.rescan_if_full));
        // A job holds the db, so that completed events wait in their queue.
        TestJob job;
        job.db = w.db;
        job.start();
        ASSERT_TRUE(write_file(top + "\\x.txt", "x"));
        ASSERT_TRUE(RdcReads::complete(notes({{1, "x.txt"}, {3, "x.txt"}})));
        // A change whose notification the overflow lost: only a rescan finds it.
        ASSERT_TRUE(write_file(top + "\\lost.txt", "lost"));
        auto done_actions = [&] {
            std::vector<int32_t> actions;
            EnterCriticalSection(&w.db->monitor_lock);
            for (db_rdc_event *e = w.db->rdc_done_first; e; e = e->next) actions.push_back(e->action);
            LeaveCriticalSection(&w.db->monitor_lock);
            return actions;
        };
        auto completed = [&](std::vector<int32_t> expected) {
            return pump_until([&] { return !w.db->rdc_fd_thread && done_actions() == expected; });
        };
        ASSERT_TRUE(completed({DB_RDC_ADDED, DB_RDC_MODIFIED}));
        ASSERT_TRUE(RdcReads::complete("", c.status));
        if (c.rescan_if_full) {
            ASSERT_TRUE(completed({DB_RDC_RESCAN}));
        } else {
            ASSERT_TRUE(completed({DB_RDC_ADDED, DB_RDC_MODIFIED}));
        }
        job.release_now();
        ASSERT_TRUE(pump_until_idle(w.db));
        // The monitor goes on with later changes either way.
        ASSERT_TRUE(write_file(top + "\\y.txt", "y"));
        ASSERT_TRUE(RdcReads::complete(notes({{1, "y.txt"}})));
        ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\y.txt"); }));
        EXPECT_TRUE(in_db(w.db, top + "\\x.txt"));
        EXPECT_EQ(c.rescan_if_full != 0, in_db(w.db, top + "\\lost.txt"));
        if (c.rescan_if_full) {
            EXPECT_EQ(walk_lines(top), db_lines(w.db));
        }
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

// Keeps the UI thread's event queue from ever emptying: each run queues the next, so the drain
// never returns and no timer message comes, until the step says it is done (or the bound passes).
struct Flood {
    std::function<bool()> step;  // true once done
    bool reached = false, over = false;
    DWORD start = GetTickCount();

    static void run(void *param)
    {
        Flood *f = static_cast<Flood *>(param);
        if (f->over) return;
        f->reached = f->step();
        f->over = f->reached || GetTickCount() - f->start >= WAIT_MS;
        if (!f->over) event_post(run, f);
    }
    // True when the step got there while the queue was never empty. Two runs take turns, so that
    // the queue is never empty when one queues the next: a run queued into an empty queue posts a
    // window message, and one a turn would pile up by the million on a busy machine and hold the
    // timer back for longer than any bound once the flood is over.
    bool go()
    {
        event_post(run, this);
        event_post(run, this);
        bool done = pump_until([&] { return over; }) && reached;
        event_cancel(run, this);
        return done;
    }
};

TEST_F(DbRdc, BatchesGoInWhileTheEventQueueNeverEmpties)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    // The first file's batch starts the throttle; the second file arrives while it holds.
    ASSERT_TRUE(write_file(top + "\\first.txt", "1"));
    bool second_written = false;
    Flood flood;
    flood.step = [&] {
        if (!second_written && in_db(w.db, top + "\\first.txt"))
            second_written = write_file(top + "\\second.txt", "2");
        return second_written && in_db(w.db, top + "\\second.txt");
    };
    ASSERT_TRUE(flood.go());
    EXPECT_TRUE(in_db(w.db, top + "\\first.txt"));
    EXPECT_TRUE(second_written);
    EXPECT_TRUE(in_db(w.db, top + "\\second.txt"));
    ASSERT_TRUE(w.expect_folder(top));
}

// Searches that follow each other keep the db busy: each starts after the job before it ended but
// before that job's ready procedure ran. The batch waiting meanwhile goes in as the next starts.
TEST_F(DbRdc, BatchesGoInWhileSearchesFollowEachOther)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, false));
    std::vector<live_search> clients = {live_search_open(w.db, "txt", 0), live_search_open(w.db, "", 2)};
    const char *names[] = {"\\first.txt", "\\second.txt"};
    for (size_t n = 0; n < std::size(names); n++) {
        SCOPED_TRACE(names[n]);
        // The batch before (the walk's, or the first file's) holds the throttle for one update
        // delay: the search below may apply the next batch only once it has passed.
        ASSERT_TRUE(pump_until([&] { return !w.db->rdc_throttle; }));
        // A job stands for the search before, still running while the change is read.
        TestJob before;
        before.db = w.db;
        before.start();
        ASSERT_TRUE(write_file(top + names[n], names[n]));
        ASSERT_TRUE(pump_until([&] {
            EnterCriticalSection(&w.db->monitor_lock);
            bool completed = w.db->rdc_done_first && !w.db->rdc_raw_first;
            LeaveCriticalSection(&w.db->monitor_lock);
            return completed && !w.db->rdc_fd_thread;
        }));
        EXPECT_FALSE(in_db(w.db, top + names[n]));
        // It ends; its ready procedure waits in the queue as the next search starts.
        before.release_now();
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), os_thread_wait(w.db->job_thread, WAIT_MS));
        const live_search &s = clients[n % clients.size()];
        db_query_search(s.query, 0, 0, 0, 0, 0, 0, 1, s.text.c_str(), 0, "", s.sort, 0, 0, 1);
        EXPECT_EQ(2, w.db->pending_jobs);
        EXPECT_TRUE(in_db(w.db, top + names[n]));
        ASSERT_TRUE(pump_until_idle(w.db));
        EXPECT_EQ("", fresh_search_diff(w.db, clients));
    }
    ASSERT_TRUE(w.expect_folder(top));
    for (live_search &s : clients) db_destroy_query(s.query);
}

TEST_F(DbRdc, AFullBacklogGivesWayToOneRescanAndTheIndexReachesTheDisk)
{
    // A backlog is full by its count or by the time its oldest event has waited for its details.
    struct Case {
        const char *what;
        int32_t count_bound;
        int32_t age_bound;
        int rescan_if_full;
    };
    const Case cases[] = {
        {"too many events", 8, DB_RDC_MAX_EVENT_AGE_MS, 0},
        {"too many events, rescan if full", 8, DB_RDC_MAX_EVENT_AGE_MS, 1},
        {"events waited too long", DB_RDC_MAX_QUEUED_EVENTS, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t bound = c.count_bound;
        const int rescan_if_full = c.rescan_if_full;
        ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, c.count_bound);
        ScopedValue<int32_t> aged(_db_rdc_max_event_age, c.age_bound);
        TempDir dir;
        std::string top = dir.file("Top");
        make_folder(top);
        make_file(top + "\\old.txt", "old", 132223104000000000ull);
        Watcher w;
        ASSERT_TRUE(w.start(top, false, rescan_if_full));
        db_rdc_monitor *m = w.db->rdc_monitor_first;
        // A job holds the db, so that completed events wait in their queue.
        TestJob job;
        job.db = w.db;
        job.start();
        for (int i = 0; i < 24; i++) ASSERT_TRUE(write_file(top + "\\f" + std::to_string(i) + ".txt", "x"));
        ASSERT_TRUE(DeleteFileW(to_wide(top + "\\old.txt").c_str()));
        auto has_rescan = [&] {
            EnterCriticalSection(&w.db->monitor_lock);
            bool found = false;
            for (db_rdc_event *e = w.db->rdc_done_first; e; e = e->next) found |= e->action == DB_RDC_RESCAN;
            bool raw = w.db->rdc_raw_first != nullptr;
            LeaveCriticalSection(&w.db->monitor_lock);
            return found && !raw;
        };
        LONG most = 0;
        ASSERT_TRUE(pump_until([&] {
            LONG now = m->queued;
            most = std::max(most, now);
            return !w.db->rdc_fd_thread && has_rescan();
        }));
        EXPECT_GE(bound, most);
        job.release_now();
        ASSERT_TRUE(w.expect_folder(top));
        // The system may still report the last writes after the index reached the disk: each
        // event it queues is freed once applied.
        ASSERT_TRUE(w.settle([&] { return m->queued == 0; }));
        EXPECT_EQ(0, m->queued);
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

// Stands in for the long-path read of the file-details thread: a path with "held~" in it waits
// until the test lets it go, so that the thread is seen busy on that folder's event. The test's
// own thread (the file writes read long paths too) passes. The stop of the db it watches (set
// once the watch runs) lets it go too, so that a case that failed meanwhile ends at once.
struct HeldDetails {
    static inline decltype(os_GetLongPathNameW) real = nullptr;
    static inline HANDLE entered = nullptr, release = nullptr;
    static inline DWORD test_thread = 0;
    static inline std::atomic<struct db *> db{nullptr};
    static DWORD WINAPI long_path(LPCWSTR in, LPWSTR out, DWORD room)
    {
        if (GetCurrentThreadId() != test_thread && wcsstr(in, L"held~")) {
            SetEvent(entered);
            struct db *watched = db;
            HANDLE waits[2] = {release, watched ? watched->rdc_fd_stop_event : nullptr};
            WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, WAIT_MS);
        }
        return real(in, out, room);
    }
    static bool arm()
    {
        real = os_GetLongPathNameW;
        db = nullptr;
        test_thread = GetCurrentThreadId();
        entered = os_event_create();
        release = os_event_create();
        return true;
    }
};

// The details thread's long-path reads go through HeldDetails while this lives.
struct HeldDetailsScope {
    bool armed = HeldDetails::arm();
    EntryOverride<decltype(os_GetLongPathNameW)> held{os_GetLongPathNameW, HeldDetails::long_path};
    ~HeldDetailsScope()
    {
        CloseHandle(HeldDetails::entered);
        CloseHandle(HeldDetails::release);
    }
};

// Pumps until done holds when no message tells of it: done is asked every few milliseconds.
bool look(const std::function<bool()> &done)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < WAIT_MS;) {
        if (pump_until(done, 10)) return true;
    }
    return false;
}

// The monitor of a watched folder.
db_rdc_monitor *monitor_of(struct db *db, const std::string &top)
{
    for (db_rdc_monitor *m = db->rdc_monitor_first; m; m = m->next) {
        if (_stricmp(m->path, top.c_str()) == 0) return m;
    }
    return nullptr;
}

// Takes a file's record out of its folder's index without the disk changing and without a
// report: only a rescan of that folder brings it back.
void forget_file(struct db *db, const std::string &top, const std::string &name)
{
    file_info parent;
    os_file_get_info(top.c_str(), &parent);
    _db_file_remove_by_path(db, monitor_of(db, top)->index, (top + name).c_str(), &parent);
}

// Holds every scan at its start, before it reads the disk, while holding is set: the walk of an
// update of the whole folder index and the watch's own rescans each wait for a release of their
// own, so that a case changes the disk and reports it while a scan is under way. A held scan also
// ends its wait when its owner stops (the db's stop, or the update's), so a failed case ends.
struct HeldScans {
    static inline HANDLE update_release = nullptr, watch_release = nullptr;
    static inline std::atomic<bool> holding{false};
    static inline std::atomic<int> update_entered{0}, watch_entered{0};
    static void hook(struct db *db, scan_tree *tree)
    {
        if (!holding) return;
        db_folder_update *update = db->folder_update;
        bool is_update = update && tree == &update->tree;
        HANDLE waits[2] = {is_update ? update_release : watch_release,
                           is_update ? update->cancel_event : db->rdc_fd_stop_event};
        (is_update ? update_entered : watch_entered)++;
        WaitForMultipleObjects(2, waits, FALSE, WAIT_MS);
    }
};

// The scans are held while this lives; made after the watch's start, whose walk goes on.
struct HeldScansScope {
    HeldScansScope()
    {
        for (HANDLE *h : {&HeldScans::update_release, &HeldScans::watch_release}) {
            if (!*h) *h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            ResetEvent(*h);
        }
        HeldScans::update_entered = 0;
        HeldScans::watch_entered = 0;
        HeldScans::holding = true;
    }
    ~HeldScansScope() { let_go(); }
    HeldScansScope(const HeldScansScope &) = delete;
    HeldScansScope &operator=(const HeldScansScope &) = delete;
    // The scan held now goes on, and no later one is held.
    static void let_go()
    {
        HeldScans::holding = false;
        SetEvent(HeldScans::update_release);
        SetEvent(HeldScans::watch_release);
    }
    ScopedValue<void (*)(struct db *, scan_tree *)> hook{_db_folder_scan_hook, HeldScans::hook};
};

// Whether the event queue of that stage holds an event of the action and path.
bool queued(struct db *db, db_rdc_event *const *first, const std::string &path, int32_t action)
{
    EnterCriticalSection(&db->monitor_lock);
    bool found = false;
    for (db_rdc_event *e = *first; e && !found; e = e->next)
        found = e->path && path == e->path && e->action == action;
    LeaveCriticalSection(&db->monitor_lock);
    return found;
}

// Rotated as logs are (renamed, and a folder made anew under the old name) while the watch's own
// rescan of its whole folder reads the disk: the rename is reported behind that rescan and applied
// after its merge, which already holds the renamed folder with its files and the new one empty.
TEST_F(DbRdc, AFolderRotatedWhileTheWatchRescansKeepsItsFiles)
{
    constexpr uint64_t T = 132223104000000000ull;
    struct Case {
        const char *name;
        int rescan_if_full;
        std::function<bool(const std::string &top)> give_way;  // the watch gives way to one rescan
    };
    const Case cases[] = {
        {"buffer overflowed", 1, [](const std::string &) { return RdcReads::complete("", STATUS_ENUM_DIR); }},
        {"backlog full", 0,
         [](const std::string &top) {
             ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, 2);
             for (const char *f : {"\\b1.txt", "\\b2.txt", "\\b3.txt"}) {
                 if (!write_file(top + f, "b")) return false;
             }
             return RdcReads::complete(notes({{1, "b1.txt"}, {1, "b2.txt"}, {1, "b3.txt"}}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string top = dir.file("Top");
        make_folder(top);
        make_folder(top + "\\p");
        make_folder(top + "\\p\\x");
        for (const char *f : {"\\f1.txt", "\\f2.txt", "\\f3.txt"}) make_file(top + "\\p\\x" + f, "abc", T);
        Watcher w;
        ASSERT_TRUE(w.start(top, true, c.rescan_if_full));
        HeldScansScope held;
        ASSERT_TRUE(c.give_way(top));
        ASSERT_TRUE(look([&] { return HeldScans::watch_entered == 1; }));
        ASSERT_TRUE(move(top + "\\p\\x", top + "\\p\\x.old"));
        ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\p\\x").c_str(), nullptr));
        ASSERT_TRUE(RdcReads::complete(notes({{4, "p\\x"}, {5, "p\\x.old"}, {1, "p\\x"}})));
        // The scan reads the rotated disk; the reports wait behind it.
        HeldScansScope::let_go();
        ASSERT_TRUE(w.expect_folder(top));
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

// The same rotation reported while an update walked the whole folder: read while it scanned, the
// reports are deferred and read again after its merge, behind the watch's own rescan that has
// begun meanwhile. Applied after that rescan's merge, which read the rotated disk, they must not
// undo in the listing what the merge holds, not even while the rescan of the renamed folder that
// follows them waits.
TEST_F(DbRdc, ARotationReadAgainBehindTheWatchsRescanIsNotUndone)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_folder(top + "\\p");
    make_folder(top + "\\p\\x");
    for (const char *f : {"\\f1.txt", "\\f2.txt", "\\f3.txt"})
        make_file(top + "\\p\\x" + f, "abc", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, true, 1));
    HeldScansScope held;
    db_folders_update_now(w.db, top.c_str());
    ASSERT_TRUE(look([&] { return HeldScans::update_entered == 1; }));
    ASSERT_TRUE(move(top + "\\p\\x", top + "\\p\\x.old"));
    ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\p\\x").c_str(), nullptr));
    ASSERT_TRUE(RdcReads::complete(notes({{4, "p\\x"}, {5, "p\\x.old"}, {1, "p\\x"}})));
    std::string x = top + "\\p\\x";
    ASSERT_TRUE(look([&] {
        return queued(w.db, &w.db->rdc_deferred_first, x, DB_RDC_RENAME) &&
               queued(w.db, &w.db->rdc_deferred_first, x, DB_RDC_ADDED);
    }));
    // The watch gives way to a rescan of its whole folder, which waits before it reads the disk.
    ASSERT_TRUE(RdcReads::complete("", STATUS_ENUM_DIR));
    ASSERT_TRUE(look([&] { return HeldScans::watch_entered == 1; }));
    SetEvent(HeldScans::update_release);
    ASSERT_TRUE(
        look([&] { return !w.db->folder_update && queued(w.db, &w.db->rdc_raw_first, x, DB_RDC_RENAME); }));
    SetEvent(HeldScans::watch_release);
    // The rescan merged and what was read again applied (as the due check of a busy watch applies
    // them: the details thread posts its batch when it ends); the next scan waits.
    ASSERT_TRUE(look([&] {
        db_monitor_folder_read_directory_changes_due(w.db);
        EnterCriticalSection(&w.db->monitor_lock);
        bool drained = !w.db->rdc_raw_first && !w.db->rdc_done_first && !w.db->rdc_deferred_first;
        LeaveCriticalSection(&w.db->monitor_lock);
        return HeldScans::watch_entered == 2 && drained;
    }));
    EXPECT_EQ(walk_lines(top), db_lines(w.db));
    HeldScansScope::let_go();
    ASSERT_TRUE(w.expect_folder(top));
    std::string report;
    EXPECT_EQ(1, db_check(w.db, &report)) << report;
}

// A folder renamed twice (x -> y -> z) and made anew under its first name while a scan reads the
// disk, the renames reported behind that scan and applied after its merge, which read the disk
// after them: no listing may show y, nor z with the new x's file, nor x without it. Behind an
// update walk the reports are deferred and read again after its merge; behind the watch's own
// rescan they wait in the queue.
TEST_F(DbRdc, ARenameReadBeforeANewerMergeIsNeverMovedOntoIt)
{
    constexpr uint64_t T = 132223104000000000ull;
    struct Case {
        const char *name;
        int rescan_if_full;
        std::function<bool(struct db *db, const std::string &top)> begin;  // the scan starts, held
        std::atomic<int> *entered;
    };
    const Case cases[] = {
        {"behind an update walk", 1,
         [](struct db *db, const std::string &top) {
             db_folders_update_now(db, top.c_str());
             return true;
         },
         &HeldScans::update_entered},
        {"behind the watch's rescan of a full buffer", 1,
         [](struct db *, const std::string &) { return RdcReads::complete("", STATUS_ENUM_DIR); },
         &HeldScans::watch_entered},
        {"behind the watch's rescan of a full backlog", 0,
         [](struct db *, const std::string &top) {
             ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, 2);
             for (const char *f : {"\\b1.txt", "\\b2.txt", "\\b3.txt"}) {
                 if (!write_file(top + f, "b")) return false;
             }
             return RdcReads::complete(notes({{1, "b1.txt"}, {1, "b2.txt"}, {1, "b3.txt"}}));
         },
         &HeldScans::watch_entered},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string top = dir.file("Top"), p = top + "\\p";
        make_folder(top);
        make_folder(p);
        make_folder(p + "\\x");
        for (const char *f : {"\\f1.txt", "\\f2.txt", "\\f3.txt"}) make_file(p + "\\x" + f, "abc", T);
        Watcher w;
        ASSERT_TRUE(w.start(top, true, c.rescan_if_full));
        HeldScansScope held;
        ASSERT_TRUE(c.begin(w.db, top));
        ASSERT_TRUE(look([&] { return *c.entered == 1; }));
        ASSERT_TRUE(move(p + "\\x", p + "\\y") && move(p + "\\y", p + "\\z"));
        ASSERT_TRUE(CreateDirectoryW(to_wide(p + "\\x").c_str(), nullptr));
        ASSERT_TRUE(write_file(p + "\\x\\n.txt", "the new one"));
        ASSERT_TRUE(
            RdcReads::complete(notes({{4, "p\\x"}, {5, "p\\y"}, {4, "p\\y"}, {5, "p\\z"}, {1, "p\\x"}})));
        // The reports wait for the scan: deferred behind the walk, queued behind the watch's scan.
        ASSERT_TRUE(look([&] {
            std::string x = p + "\\x";
            return queued(w.db, &w.db->rdc_deferred_first, x, DB_RDC_RENAME) ||
                   queued(w.db, &w.db->rdc_raw_first, x, DB_RDC_RENAME);
        }));
        HeldScansScope::let_go();
        // Sampled between the batches from here on: once the merge holds z, every listing is the
        // disk's for these three names.
        std::vector<std::string> wrong;
        auto sample = [&] {
            std::string seen;
            if (in_db(w.db, p + "\\y", true)) seen += " y listed;";
            if (in_db(w.db, p + "\\z", true)) {
                for (const char *f : {"\\f1.txt", "\\f2.txt", "\\f3.txt"})
                    if (!in_db(w.db, p + "\\z" + f)) seen += std::string(" z without ") + (f + 1) + ";";
                if (in_db(w.db, p + "\\z\\n.txt")) seen += " z with n.txt;";
                if (!in_db(w.db, p + "\\x\\n.txt")) seen += " x without n.txt;";
            }
            if (!seen.empty() && (wrong.empty() || wrong.back() != seen)) wrong.push_back(seen);
        };
        ASSERT_TRUE(pump_until([&] {
            sample();
            return rdc_idle(w.db) && !w.db->folder_update && db_lines(w.db) == walk_lines(top);
        }));
        EXPECT_EQ(std::vector<std::string>(), wrong);
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

// A whole rescan of the watch held at its start past the update delay, reports coming behind it:
// the batch's timer finds nothing to apply while it scans. Once its scan has ended it is merged
// while the details thread still works on the reports behind it; and a second rescan the watch
// gives way to before that merge (an overflow, a full backlog) follows it, never drops it.
TEST_F(DbRdc, AScannedRescanIsMergedWhileReportsKeepComingAndNeverDropped)
{
    struct Case {
        const char *name;
        // A job holds the db when the scan ends, so that the rescan waits to be merged while the
        // watch gives way again; null: no second rescan.
        std::function<bool(const std::string &top)> give_way;
    };
    const Case cases[] = {
        {"the timer ended while the scan ran", nullptr},
        {"the buffer overflows before the merge",
         [](const std::string &) { return RdcReads::complete("", STATUS_ENUM_DIR); }},
        {"the backlog is full before the merge",
         [](const std::string &top) {
             // The scanned rescan and the held report fill it.
             ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, 2);
             return write_file(top + "\\b1.txt", "b") && RdcReads::complete(notes({{1, "b1.txt"}}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeldDetailsScope hold;
        TempDir dir;
        std::string top = dir.file("Top");
        make_folder(top);
        Watcher w;
        ASSERT_TRUE(w.start(top, true, 1));
        HeldDetails::db = w.db;
        HeldScansScope held;
        // Unreported: only the rescan brings it.
        ASSERT_TRUE(write_file(top + "\\lost.txt", "lost"));
        ASSERT_TRUE(RdcReads::complete("", STATUS_ENUM_DIR));
        ASSERT_TRUE(look([&] { return HeldScans::watch_entered == 1; }));
        ASSERT_TRUE(write_file(top + "\\held~1.txt", "h"));
        ASSERT_TRUE(RdcReads::complete(notes({{1, "held~1.txt"}})));
        // Past the update delay: only the throttle's timer ends it.
        ASSERT_TRUE(pump_until([&] { return !w.db->rdc_throttle; }));
        TestJob job;
        if (c.give_way) {
            job.db = w.db;
            job.start();
        }
        SetEvent(HeldScans::watch_release);
        // The scan has ended; the details thread holds on the report behind it.
        ASSERT_TRUE(look([&] { return WaitForSingleObject(HeldDetails::entered, 0) == WAIT_OBJECT_0; }));
        if (c.give_way) {
            auto scanned_waits = [&] {
                EnterCriticalSection(&w.db->monitor_lock);
                bool found = false;
                for (db_rdc_event *e = w.db->rdc_done_first; e && !found; e = e->next)
                    found = e->action == DB_RDC_RESCAN;
                LeaveCriticalSection(&w.db->monitor_lock);
                return found;
            };
            ASSERT_TRUE(scanned_waits());
            ASSERT_TRUE(c.give_way(top));
            EXPECT_TRUE(scanned_waits());
            job.release_now();
        }
        ASSERT_TRUE(look([&] { return in_db(w.db, top + "\\lost.txt"); }));
        // Merged while the details thread still works on the report behind it.
        EnterCriticalSection(&w.db->monitor_lock);
        EXPECT_TRUE(w.db->rdc_fd_event && w.db->rdc_fd_event->path == top + "\\held~1.txt");
        LeaveCriticalSection(&w.db->monitor_lock);
        SetEvent(HeldDetails::release);
        if (c.give_way) {
            // The second rescan scans after the first was merged.
            ASSERT_TRUE(look([&] { return HeldScans::watch_entered == 2; }));
        }
        HeldScansScope::let_go();
        ASSERT_TRUE(w.expect_folder(top));
        std::string report;
        EXPECT_EQ(1, db_check(w.db, &report)) << report;
    }
}

// Two watched folders share one file-details thread: a change in one that waits while the thread
// works on the other's backlog has not waited for its own, and gets no rescan.
TEST_F(DbRdc, AChangeWaitingBehindAnotherFoldersWorkGetsNoRescan)
{
    ScopedValue<int32_t> aged(_db_rdc_max_event_age, 100);
    HeldDetailsScope hold;
    TempDir dir;
    std::string a = dir.file("A"), b = dir.file("B");
    make_folder(a);
    make_folder(b);
    make_file(b + "\\unreported.txt", "u", 132223104000000000ull);
    config_folder_add(&config_folder_head, &config_folder_tail, b.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
    Watcher w;
    ASSERT_TRUE(w.start(a, false));
    HeldDetails::db = w.db;
    ASSERT_NE(nullptr, monitor_of(w.db, b));
    forget_file(w.db, b, "\\unreported.txt");
    ASSERT_FALSE(in_db(w.db, b + "\\unreported.txt"));
    // The details thread is held on a change in A while a change in B waits behind it longer than
    // the age bound.
    // No message tells the test's thread that the details thread holds or that B's report joined
    // the queue behind A's: it looks every few milliseconds.
    ASSERT_TRUE(write_file(a + "\\held~1.txt", "a"));
    ASSERT_TRUE(look([&] { return WaitForSingleObject(HeldDetails::entered, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(write_file(b + "\\later.txt", "b"));
    auto b_waits = [&] {
        EnterCriticalSection(&w.db->monitor_lock);
        bool found = false;
        for (db_rdc_event *e = w.db->rdc_raw_first; e && !found; e = e->next)
            found = e->path && b + "\\later.txt" == e->path;
        LeaveCriticalSection(&w.db->monitor_lock);
        return found;
    };
    ASSERT_TRUE(look(b_waits));
    // Its wait is the condition itself: the pump wakes when the time is up.
    const DWORD seen = GetTickCount(), longer = 2 * static_cast<DWORD>(_db_rdc_max_event_age);
    ASSERT_TRUE(pump_until([&] { return GetTickCount() - seen > longer; }, longer + 1));
    SetEvent(HeldDetails::release);
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, a + "\\held~1.txt") && in_db(w.db, b + "\\later.txt"); }));
    EXPECT_FALSE(in_db(w.db, b + "\\unreported.txt"));
}

// A rename whose new name is gone at once (renamed on) is explained by the next rename, even while
// the details thread still holds that one: the first is applied then, and no rescan is needed.
TEST_F(DbRdc, ARenameExplainedByTheOneTheDetailsThreadHoldsGetsNoRescan)
{
    HeldDetailsScope hold;
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_folder(top + "\\fold A");
    make_file(top + "\\fold A\\f1.txt", "abc", 132223104000000000ull);
    Watcher w;
    ASSERT_TRUE(w.start(top, true));
    HeldDetails::db = w.db;
    ASSERT_TRUE(move(top + "\\fold A", top + "\\fold B") && move(top + "\\fold B", top + "\\held~C"));
    // Only a rescan of the whole folder finds this file.
    ASSERT_TRUE(write_file(top + "\\lost.txt", "lost"));
    ASSERT_TRUE(RdcReads::complete(notes({{4, "fold A"}, {5, "fold B"}, {4, "fold B"}, {5, "held~C"}})));
    // The second rename's new name is read by the details thread, which holds there; the first
    // is applied meanwhile, as the due check of a busy watch applies it (the test makes the call
    // the throttle's timer makes).
    ASSERT_TRUE(look([&] { return WaitForSingleObject(HeldDetails::entered, 0) == WAIT_OBJECT_0; }));
    ASSERT_TRUE(look([&] {
        db_monitor_folder_read_directory_changes_due(w.db);
        return !in_db(w.db, top + "\\fold A", true);
    }));
    SetEvent(HeldDetails::release);
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\held~C\\f1.txt"); }));
    EXPECT_FALSE(in_db(w.db, top + "\\lost.txt"));
    EXPECT_FALSE(in_db(w.db, top + "\\fold B", true));
}

// A device event releases one watched folder: only that folder's watch is closed, opened anew and
// walked; the others keep theirs and get no rescan.
TEST_F(DbRdc, ReleasingOneWatchReopensAndRescansThatFolderOnly)
{
    struct Case {
        const char *name;
        void (*release)(struct db *, db_rdc_monitor *);
    };
    const Case cases[] = {{"stop", _db_rdc_monitor_stop}, {"restart", _db_rdc_monitor_restart}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string a = dir.file("A"), b = dir.file("B");
        for (const std::string &top : {a, b}) {
            make_folder(top);
            make_file(top + "\\unreported.txt", "u", 132223104000000000ull);
        }
        config_folder_add(&config_folder_head, &config_folder_tail, b.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
        Watcher w;
        ASSERT_TRUE(w.start(a, false));
        db_rdc_monitor *ma = monitor_of(w.db, a), *mb = monitor_of(w.db, b);
        ASSERT_TRUE(ma && mb);
        for (const std::string &top : {a, b}) forget_file(w.db, top, "\\unreported.txt");
        HANDLE kept = mb->directory;
        c.release(w.db, ma);
        // The released folder's handle is closed when the call returns: its volume may go.
        if (c.release == _db_rdc_monitor_stop) {
            EXPECT_EQ(INVALID_HANDLE_VALUE, ma->directory);
        }
        // Its watch is armed anew and its walk brings back what changed meanwhile.
        ASSERT_TRUE(w.settle([&] { return in_db(w.db, a + "\\unreported.txt"); }));
        ASSERT_TRUE(w.walked());
        EXPECT_EQ(kept, mb->directory);
        EXPECT_FALSE(in_db(w.db, b + "\\unreported.txt"));
        // Both folders are watched after it.
        ASSERT_TRUE(write_file(a + "\\after.txt", "a") && write_file(b + "\\after.txt", "b"));
        EXPECT_TRUE(
            w.settle([&] { return in_db(w.db, a + "\\after.txt") && in_db(w.db, b + "\\after.txt"); }));
        EXPECT_FALSE(in_db(w.db, b + "\\unreported.txt"));
    }
}

// Monitoring paused and resumed: every watch stops, and starts again.
void pause_and_resume(struct db *db)
{
    db_monitor_set_pause(db, 1);
    db_monitor_set_pause(db, 0);
}

// The lines of a walk of two nested watched folders as their two indexes hold them: what lies in
// the inner folder, twice.
std::vector<std::string> nested_walk_lines(const std::string &outer, const std::string &inner)
{
    std::vector<std::string> lines = walk_lines(outer), in = walk_lines(inner);
    lines.insert(lines.end(), in.begin(), in.end());
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Pumps until the watch of the folder at top is armed and its walk merged, whatever the other
// folders' watches do meanwhile.
bool watched_and_walked(Watcher &w, const std::string &top)
{
    return pump_until([&] {
        db_rdc_monitor *m = monitor_of(w.db, top);
        return m && m->armed.load() && !m->walk_due.load() && !m->index->update_now && !w.db->folder_update;
    });
}

// Writes each file, and expects the watches to list them all.
void expect_written_listed(Watcher &w, const std::vector<std::string> &written)
{
    for (const std::string &path : written) ASSERT_TRUE(write_file(path, "deep"));
    auto listed = [&](const std::string &path) { return in_db(w.db, path); };
    w.settle([&] { return std::all_of(written.begin(), written.end(), listed); });
    for (const std::string &path : written) EXPECT_TRUE(listed(path)) << path;
}

// Pumps until no rescan runs and the lines the indexes hold (have) equal those wanted, and expects
// it, showing both when not; then expects the db to pass its check.
void expect_lines(Watcher &w, const std::function<std::vector<std::string>()> &have,
                  const std::function<std::vector<std::string>()> &want)
{
    bool matched = w.settle([&] { return !w.db->folder_update && have() == want(); });
    EXPECT_TRUE(matched);
    if (!matched) {
        EXPECT_EQ(want(), have());
    }
    std::string report;
    EXPECT_EQ(1, db_check(w.db, &report)) << report;
}

// Folders renamed to take the watch past the renames it remembers. Wine now and then reports a
// folder rename as a removal and an addition (seen on a busy machine), and such a
// rename is not remembered: twice the bound goes past it unless more than half of them come that
// way.
constexpr int32_t ROTATED = 2 * (DB_RDC_RENAMED_FOLDERS + 1);

// Wine refuses to rename a folder while any process lists it (a listing does not share delete),
// and a watch opened anew lists every folder below its own: a rename refused for that is made
// again once the listing has moved on.
bool move_past_listings(const std::string &from, const std::string &to)
{
    for (DWORD start = GetTickCount();;) {
        if (move(from, to)) return true;
        if (GetLastError() != ERROR_SHARING_VIOLATION || GetTickCount() - start > WAIT_MS) return false;
        // Another thread's listing of this one folder: it ends within moments.
        Sleep(1);
    }
}

// Under Wine a watch closed while another stays open leaves the folders two and more levels below
// it tied to nothing, and a watch of the same folder opened anew would never report them; the
// reopen makes Wine forget them first. Opened anew either way, the first folder's watch reports
// what changes deep in it afterwards, and the other folder's watch what changes deep in that.
TEST_F(DbRdc, AWatchOpenedAnewBesideAnotherReportsItsDeepFolders)
{
    struct Case {
        const char *name;
        // Brings the reopen of the folder at top.
        std::function<bool(const std::string &top)> act;
    };
    const Case cases[] = {
        {"a report below a renamed folder's old name",
         [](const std::string &top) {
             return move(top + "\\c\\rnq", top + "\\c\\rnw") && write_file(top + "\\c\\rnw\\in.txt", "in");
         }},
        {"more folder renames than the watch remembers",
         [](const std::string &top) {
             for (int32_t i = 0; i < ROTATED; i++) {
                 std::string n = std::to_string(i);
                 if (!move_past_listings(top + "\\rot\\r" + n, top + "\\rot\\s" + n)) return false;
             }
             return true;
         }},
    };
    const std::string six = "\\1\\2\\3\\4\\5\\6";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string a = dir.file("A"), b = dir.file("B");
        for (const std::string &folder : {a, a + "\\c", a + "\\c\\rnq", a + "\\g", a + "\\g\\h", a + "\\rot",
                                          b, b + "\\x", b + "\\x\\y", b + "\\x\\y\\z"}) {
            make_folder(folder);
        }
        for (size_t at = 2; at <= six.size(); at += 2) make_folder(a + six.substr(0, at));
        for (int32_t i = 0; i < ROTATED; i++) make_folder(a + "\\rot\\r" + std::to_string(i));
        config_folder_add(&config_folder_head, &config_folder_tail, b.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
        Watcher w;
        ASSERT_TRUE(w.start(a, false));
        db_rdc_monitor *ma = monitor_of(w.db, a);
        ASSERT_TRUE(ma && monitor_of(w.db, b));
        RdcReads::counted = ma;
        const int handles = RdcReads::handles;
        const DWORD acted = GetTickCount();
        ASSERT_TRUE(c.act(a));
        // Opened anew, and a scan of its whole folder that began since merged: what the scan read
        // is in, and only the watches can bring what changes from now on.
        ASSERT_TRUE(w.settle([&] {
            return RdcReads::handles != handles && !w.db->folder_update &&
                   std::any_of(std::begin(ma->merged), std::end(ma->merged), [&](const db_rdc_merge &merge) {
                       return merge.scan_end && !merge.path &&
                              static_cast<int32_t>(merge.scan_start - acted) >= 0;
                   });
        }));
        expect_written_listed(
            w, {a + "\\g\\h\\mid.txt", a + six + "\\six.txt", a + "\\top.txt", b + "\\x\\y\\z\\far.txt"});
    }
}

// The same when the watch thread stops and starts again while another watch stays open (the
// file-list watch across a settings apply, another program's): the monitors go with the stop, and
// the watch of a folder this process watched before makes Wine forget the folders below it
// first. Started again on each road, the first folder's watch reports what changes two and six
// levels down in it, and the other folder's what changes deep in that.
TEST_F(DbRdc, AWatchStartedAgainBesideAnotherReportsItsDeepFolders)
{
    struct Road {
        const char *name;
        std::function<bool(struct db *db)> restart;
    };
    const Road roads[] = {
        {"the settings applied",
         [](struct db *db) {
             int search_again = 0;
             db_apply_settings(db, &search_again);
             return true;
         }},
        {"monitoring paused and resumed",
         [](struct db *db) {
             pause_and_resume(db);
             return true;
         }},
        {"a rebuild", [](struct db *db) { return db_rebuild(db, 0) && pump_until_idle(db) && db->built; }},
    };
    const std::string six = "\\1\\2\\3\\4\\5\\6";
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        std::string a = dir.file("A"), b = dir.file("B"), other = dir.file("C");
        for (const std::string &folder :
             {a, a + "\\g", a + "\\g\\h", b, b + "\\x", b + "\\x\\y", b + "\\x\\y\\z", other})
            make_folder(folder);
        for (size_t at = 2; at <= six.size(); at += 2) make_folder(a + six.substr(0, at));
        config_folder_add(&config_folder_head, &config_folder_tail, b.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
        Watcher w;
        ASSERT_TRUE(w.start(a, false));
        ASSERT_TRUE(monitor_of(w.db, a) && monitor_of(w.db, b));
        std::unique_ptr<void, decltype(&FindCloseChangeNotification)> held(
            FindFirstChangeNotificationW(to_wide(other).c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            FindCloseChangeNotification);
        ASSERT_NE(INVALID_HANDLE_VALUE, held.get());
        // Nothing changes meanwhile: a read issued is a new watch's first.
        ResetEvent(RdcReads::issued);
        ASSERT_TRUE(road.restart(w.db));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(RdcReads::issued, WAIT_MS));
        // Both armed anew and walked: only the watches can bring what changes from now on.
        ASSERT_TRUE(monitor_of(w.db, a) && monitor_of(w.db, b));
        ASSERT_TRUE(w.walked());
        ASSERT_TRUE(w.settle([] { return true; }));
        expect_written_listed(w, {a + "\\g\\h\\mid.txt", a + six + "\\six.txt", b + "\\x\\y\\z\\far.txt"});
    }
}

// Holds the forget step of one folder at its first folder (or at a given one) until the case lets
// it go, and records the folders each step visits. A held step ends its wait by itself after
// WAIT_MS, and says so.
struct HeldStep {
    static inline std::string held;     // the folder whose next step is held; empty: none
    static inline std::string held_at;  // the folder of that step it is held at; empty: its first
    static inline HANDLE entered = nullptr, release = nullptr;
    static inline std::atomic<bool> waiting{false}, timed_out{false};
    static inline CRITICAL_SECTION lock;
    static inline std::vector<std::string> visited;
    static inline std::vector<DWORD> visited_at;  // GetTickCount at each visit

    static void pace(const db_rdc_monitor *m, const char *folder)
    {
        EnterCriticalSection(&lock);
        visited.emplace_back(folder);
        visited_at.push_back(GetTickCount());
        bool hold = !held.empty() && _stricmp(held.c_str(), m->path) == 0 &&
                    (held_at.empty() || _stricmp(held_at.c_str(), folder) == 0);
        if (hold) held.clear();
        LeaveCriticalSection(&lock);
        if (!hold) return;
        waiting = true;
        SetEvent(entered);
        if (WaitForSingleObject(release, WAIT_MS) != WAIT_OBJECT_0) timed_out = true;
        waiting = false;
    }
    HeldStep()
    {
        InitializeCriticalSection(&lock);
        entered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        release = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        held.clear();
        held_at.clear();
        visited.clear();
        visited_at.clear();
        timed_out = false;
    }
    ~HeldStep()
    {
        SetEvent(release);
        _db_rdc_forget_pace = nullptr;
        CloseHandle(entered);
        CloseHandle(release);
        DeleteCriticalSection(&lock);
    }
    void hold(const std::string &folder, const std::string &at = "")
    {
        EnterCriticalSection(&lock);
        held = folder;
        held_at = at;
        LeaveCriticalSection(&lock);
    }
    std::vector<std::string> seen()
    {
        EnterCriticalSection(&lock);
        std::vector<std::string> copy = visited;
        LeaveCriticalSection(&lock);
        return copy;
    }
    // When a step last visited the folder; 0: never.
    DWORD seen_at(const std::string &folder)
    {
        DWORD at = 0;
        EnterCriticalSection(&lock);
        for (size_t i = 0; i < visited.size(); i++)
            if (visited[i] == folder) at = visited_at[i];
        LeaveCriticalSection(&lock);
        return at;
    }
    ScopedValue<void (*)(const db_rdc_monitor *, const char *)> hook_{_db_rdc_forget_pace, pace};
};

// The forget step of a folder opened anew walks and watches every folder below it, which takes
// minutes in a large tree. Meanwhile the other folders' watches go on reporting, and a device
// event on the folder is answered at once (the window waits for it); the step then stops, runs
// again when the folder is opened anew after the event, and leaves out the folders that the index
// never holds. Each road opens the large folder anew: a restart after a device event, monitoring
// paused and resumed, and the settings applied (the last two start every folder again).
TEST_F(DbRdc, AForgetStepHoldsBackNeitherTheOtherFoldersNorTheWindow)
{
    struct Road {
        const char *name;
        std::function<void(struct db *db, const std::string &large)> open_anew;
    };
    const Road roads[] = {
        {"restarted",
         [](struct db *db, const std::string &large) { _db_rdc_monitor_restart(db, monitor_of(db, large)); }},
        {"monitoring paused and resumed", [](struct db *db, const std::string &) { pause_and_resume(db); }},
        {"the settings applied",
         [](struct db *db, const std::string &) {
             int search_again = 0;
             db_apply_settings(db, &search_again);
         }},
    };
    ScopedValue<int8_t> hidden(exclude_hidden_files_and_folders, 1);
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        std::string large = dir.file("L"), small = dir.file("S");
        for (const std::string &folder :
             {large, large + "\\a", large + "\\a\\b", large + "\\a\\b\\c", large + "\\h", large + "\\h\\in",
              small, small + "\\p", small + "\\p\\q"})
            make_folder(folder);
        ASSERT_TRUE(SetFileAttributesW(to_wide(large + "\\h").c_str(), FILE_ATTRIBUTE_HIDDEN));
        config_folder_add(&config_folder_head, &config_folder_tail, small.c_str(), 1, 0x10000, 0, 0, 0, 0, 0,
                          0);
        // The step's thread may still call it while the watch stops: it outlives the watch.
        HeldStep step;
        Watcher w;
        ASSERT_TRUE(w.start(large, false));
        step.hold(large);
        road.open_anew(w.db, large);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(step.entered, WAIT_MS));
        // The small folder is watched, walked and reports while the large one's step is held.
        ASSERT_TRUE(watched_and_walked(w, small));
        expect_written_listed(w, {small + "\\during.txt", small + "\\p\\q\\during.txt"});
        // A device event on the large folder's volume is answered at once: the watch thread took it.
        db_rdc_monitor *ml = monitor_of(w.db, large);
        _db_rdc_monitor_stop(w.db, ml);
        EXPECT_EQ(0, ml->release);
        EXPECT_TRUE(step.waiting.load());
        EXPECT_FALSE(step.timed_out.load());
        // Let go, the step stops; after the retry delay the folder is opened anew, its step runs
        // again and whole, and its deep folders report.
        size_t before = step.seen().size();
        SetEvent(step.release);
        ASSERT_TRUE(w.walked());
        EXPECT_FALSE(step.timed_out.load());
        expect_written_listed(w,
                              {large + "\\a\\b\\c\\deep.txt", large + "\\a\\top.txt", small + "\\after.txt"});
        std::vector<std::string> again = step.seen();
        again.erase(again.begin(), again.begin() + static_cast<ptrdiff_t>(before));
        EXPECT_NE(again.end(), std::find(again.begin(), again.end(), large + "\\a\\b\\c"));
        for (const std::string &folder : again)
            EXPECT_EQ(std::string::npos, folder.find(large + "\\h")) << folder;
    }
}

// A folder whose reads fail at each arming (a share without change notifications) never had a
// watch that Wine could leave anything behind of: it is tried again after each retry delay without
// a forget step, however large its tree. The step that followed the closing of its working watch
// runs once.
TEST_F(DbRdc, AFolderWhoseReadsFailAtEachArmingPaysNoForgetStep)
{
    TempDir dir;
    std::string share = dir.file("F"), other = dir.file("B");
    for (const std::string &folder : {share, share + "\\a", share + "\\a\\b", other}) make_folder(folder);
    config_folder_add(&config_folder_head, &config_folder_tail, other.c_str(), 1, 0x10000, 0, 0, 0, 0, 0, 0);
    HeldStep step;
    Watcher w;
    ASSERT_TRUE(w.start(share, false));
    db_rdc_monitor *m = monitor_of(w.db, share);
    RdcReads::failing = m;
    _db_rdc_monitor_restart(w.db, m);
    // The watch thread retries by itself: nothing waits on the window meanwhile.
    while (RdcReads::failed < 4) ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(RdcReads::failure, WAIT_MS));
    RdcReads::failing = nullptr;
    size_t steps = 0;
    for (const std::string &folder : step.seen()) steps += folder == share + "\\a\\b";
    EXPECT_EQ(1u, steps);
    // Its reads work again: the folder is watched as before.
    ASSERT_TRUE(w.walked());
    expect_written_listed(w, {share + "\\a\\b\\deep.txt", other + "\\other.txt"});
}

// Under Wine a change below two nested watched folders reaches the inner folder's watch, and the
// outer one's only where the inner folder was known to the outer watch before the inner watch
// began; Windows tells both. Either way each index follows the disk, whichever watch reports, and
// a change told by both is applied as once: at the first start, after each folder is opened anew,
// and after monitoring is paused and resumed, files written, deleted and renamed deep in the inner
// folder, a folder renamed there, and folders moved in and out of it end as the disk in both
// indexes.
TEST_F(DbRdc, AChangeBelowTwoNestedWatchedFoldersReachesBothIndexes)
{
    struct Road {
        const char *name;
        std::function<void(struct db *db, const std::string &outer, const std::string &inner)> act;
    };
    const Road roads[] = {
        {"the first start", [](struct db *, const std::string &, const std::string &) {}},
        {"the inner folder opened anew",
         [](struct db *db, const std::string &, const std::string &inner) {
             _db_rdc_monitor_restart(db, monitor_of(db, inner));
         }},
        {"the outer folder opened anew",
         [](struct db *db, const std::string &outer, const std::string &) {
             _db_rdc_monitor_restart(db, monitor_of(db, outer));
         }},
        {"monitoring paused and resumed",
         [](struct db *db, const std::string &, const std::string &) { pause_and_resume(db); }},
    };
    const std::string six = "\\1\\2\\3\\4\\5\\6";
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        std::string outer = dir.file("O"), inner = outer + "\\sub\\I";
        for (const std::string &folder :
             {outer, outer + "\\sub", inner, inner + "\\x", inner + "\\x\\y", inner + "\\x\\y\\z",
              inner + "\\x\\y\\r", inner + "\\x\\y\\out", outer + "\\p", outer + "\\p\\q", outer + "\\p\\mv"})
            make_folder(folder);
        for (size_t at = 2; at <= six.size(); at += 2) make_folder(inner + six.substr(0, at));
        for (const std::string &file : {inner + "\\x\\y\\gone.txt", inner + "\\x\\y\\r\\kept.txt",
                                        inner + "\\x\\y\\out\\o.txt", outer + "\\p\\mv\\m.txt"})
            ASSERT_TRUE(write_file(file, "old"));
        config_folder_add(&config_folder_head, &config_folder_tail, inner.c_str(), 1, 0x10000, 0, 0, 0, 0, 0,
                          0);
        Watcher w;
        ASSERT_TRUE(w.start(outer, false));
        auto both = [&] { return nested_walk_lines(outer, inner); };
        road.act(w.db, outer, inner);
        ASSERT_TRUE(w.walked());
        ASSERT_TRUE(w.settle([&] { return !w.db->folder_update && db_lines(w.db) == both(); }));
        // A folder moved in whole brings a rescan of the index it lands in, which would find what a
        // watch left out: the moves come last.
        const std::function<bool()> changes[] = {
            [&] {
                return write_file(inner + "\\top.txt", "t") &&
                       write_file(inner + "\\x\\y\\z\\deep.txt", "d") &&
                       write_file(inner + six + "\\six.txt", "6") &&
                       DeleteFileW(to_wide(inner + "\\x\\y\\gone.txt").c_str()) &&
                       move(inner + "\\x\\y\\z\\deep.txt", inner + "\\x\\y\\z\\deeper.txt") &&
                       move(inner + "\\x\\y\\r", inner + "\\x\\y\\r2") &&
                       write_file(outer + "\\p\\q\\o.txt", "o");
            },
            [&] {
                return move(outer + "\\p\\mv", inner + "\\x\\mv") &&
                       move(inner + "\\x\\y\\out", outer + "\\p\\out");
            },
        };
        for (const auto &change : changes) {
            ASSERT_TRUE(change());
            expect_lines(
                w, [&] { return db_lines(w.db); }, both);
        }
    }
}

// The inner folder of two nested watched ones runs its forget step while the outer one is opened
// at once: the outer folder's watch and walk go on around the held step and list what changes in
// the outer folder's own part, however long the step takes; the walk leaves the inner folder's part
// of its index as it was. Wine ties nothing below the inner folder meanwhile, not even a folder made
// there while the step is about to forget the folder above it, so that once the inner watch is
// armed what changes in that folder too reaches both indexes. What changed below the inner folder
// during the step, which no watch heard, is in both indexes as well: the outer index rescans the
// inner folder's part. Each road runs the inner folder's step: monitoring paused and resumed, the
// inner folder restarted (a device event's end), and reopened by its own watch.
TEST_F(DbRdc, AnInnerFoldersForgetStepHoldsBackNeitherTheOuterFolderNorWhatChangesBelowIt)
{
    struct Road {
        const char *name;
        std::function<void(struct db *db, const std::string &inner)> act;
    };
    const Road roads[] = {
        {"monitoring paused and resumed", [](struct db *db, const std::string &) { pause_and_resume(db); }},
        {"the inner folder restarted",
         [](struct db *db, const std::string &inner) { _db_rdc_monitor_restart(db, monitor_of(db, inner)); }},
        {"the inner folder reopened by more folder renames than its watch remembers",
         [](struct db *, const std::string &inner) {
             for (int32_t i = 0; i < ROTATED; i++) {
                 std::string n = std::to_string(i);
                 ASSERT_TRUE(move_past_listings(inner + "\\rot\\r" + n, inner + "\\rot\\s" + n));
             }
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        std::string outer = dir.file("O"), inner = outer + "\\sub\\I";
        for (const std::string &folder :
             {outer, outer + "\\sub", outer + "\\p", outer + "\\p\\q", inner, inner + "\\x", inner + "\\x\\y",
              inner + "\\x\\y\\z", inner + "\\rot"})
            make_folder(folder);
        for (int32_t i = 0; i < ROTATED; i++) make_folder(inner + "\\rot\\r" + std::to_string(i));
        config_folder_add(&config_folder_head, &config_folder_tail, inner.c_str(), 1, 0x10000, 0, 0, 0, 0, 0,
                          0);
        // The step's thread may still call it while the watch stops: it outlives the watch.
        HeldStep step;
        Watcher w;
        ASSERT_TRUE(w.start(outer, false));
        auto both = [&] { return nested_walk_lines(outer, inner); };
        auto inner_part = [&](std::vector<std::string> lines) {
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const std::string &line) { return line.rfind(inner, 0) != 0; }),
                        lines.end());
            return lines;
        };
        // Held at the last folder it forgets, just below the inner folder: those below are
        // forgotten already.
        step.hold(inner, inner + "\\x");
        road.act(w.db, inner);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(step.entered, WAIT_MS));
        ASSERT_TRUE(watched_and_walked(w, outer));
        // A walk of the outer folder left the inner folder's part of its index as it was: as the
        // disk is, no change having come meanwhile that no watch heard.
        EXPECT_TRUE(w.settle([&] { return inner_part(db_lines(w.db)) == inner_part(both()); }));
        expect_written_listed(w, {outer + "\\during.txt", outer + "\\p\\q\\during.txt"});
        ASSERT_TRUE(CreateDirectoryW(to_wide(inner + "\\x\\made").c_str(), nullptr));
        ASSERT_TRUE(write_file(inner + "\\during.txt", "i") &&
                    write_file(inner + "\\x\\y\\z\\during.txt", "z"));
        EXPECT_TRUE(step.waiting.load());
        SetEvent(step.release);
        ASSERT_TRUE(w.walked());
        EXPECT_FALSE(step.timed_out.load());
        auto lines = [&] { return db_lines(w.db); };
        expect_lines(w, lines, both);
        ASSERT_TRUE(write_file(inner + "\\x\\made\\late.txt", "m") &&
                    write_file(inner + "\\x\\y\\z\\late.txt", "l") && write_file(outer + "\\late.txt", "o"));
        expect_lines(w, lines, both);
    }
}

// An outer folder whose watch is off holds a watched folder, which its forget step holds, and the
// outer folder is rescanned meanwhile (Rescan All Now). No watch of the outer index would read the
// inner folder's part once the step has ended: its rescan reads that part as it reads any folder.
// What the inner watch heard before (a file deleted, one added), which the unwatched outer index
// never hears, is then in both indexes.
TEST_F(DbRdc, ARescanOfAnUnwatchedFolderReadsTheWatchedFolderInsideItWhileItIsHeld)
{
    TempDir dir;
    std::string outer = dir.file("P"), inner = outer + "\\sub\\I";
    for (const std::string &folder : {outer, outer + "\\sub", inner, inner + "\\x", inner + "\\x\\y"})
        make_folder(folder);
    ASSERT_TRUE(write_file(inner + "\\gone.txt", "g") && write_file(inner + "\\x\\y\\old.txt", "o"));
    config_folder_add(&config_folder_head, &config_folder_tail, outer.c_str(), 0, 0x10000, 0, 0, 0, 0, 0, 0);
    // The step's thread may still call it while the watch stops: it outlives the watch.
    HeldStep step;
    Watcher w;
    ASSERT_TRUE(w.start(inner, false));
    auto both = [&] { return nested_walk_lines(outer, inner); };
    ASSERT_TRUE(w.settle([&] { return !w.db->folder_update && db_lines(w.db) == both(); }));
    ASSERT_TRUE(DeleteFileW(to_wide(inner + "\\gone.txt").c_str()));
    ASSERT_TRUE(write_file(inner + "\\x\\y\\new.txt", "n"));
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, inner + "\\x\\y\\new.txt"); }));
    step.hold(inner, inner + "\\x");
    pause_and_resume(w.db);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(step.entered, WAIT_MS));
    db_folders_update_all_now(w.db);
    ASSERT_TRUE(w.settle([&] {
        if (w.db->folder_update) return false;
        for (db_index *index = w.db->index_first; index; index = index->next) {
            if (static_cast<db_index_folder *>(index)->update_now) return false;
        }
        return true;
    }));
    EXPECT_TRUE(step.waiting.load());
    SetEvent(step.release);
    ASSERT_TRUE(w.walked());
    EXPECT_FALSE(step.timed_out.load());
    expect_lines(
        w, [&] { return db_lines(w.db); }, both);
}

// A watched folder inside another one is moved or renamed within it. Its own watch follows the
// folder and would name what it hears by the old path; under Wine the folders below it stay tied
// to that watch, or to nothing once it is gone, and the outer watch would never hear them. The
// outer index reads the folder at its new place, and what is written there afterwards, at its top
// and three levels down, is listed from the outer index: after a rename during the inner folder's
// forget step, and with no step, after a move by a program of this system and a rename from Linux.
// The outer index then equals the disk; the inner index keeps what it held, its folder gone.
TEST_F(DbRdc, AWatchedFolderMovedWithinTheOuterOneIsFollowedAtItsNewPlace)
{
    struct Road {
        const char *name;
        bool during_step;
        bool from_linux;
        const char *to;  // below the outer folder
    };
    const Road roads[] = {
        {"renamed from Linux during its forget step", true, true, "\\sub\\I2"},
        {"moved by a program of this system", false, false, "\\p\\I3"},
        {"renamed from Linux", false, true, "\\sub\\I2"},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        TempDir dir;
        std::string outer = dir.file("O"), inner = outer + "\\sub\\I", moved = outer + road.to;
        for (const std::string &folder : {outer, outer + "\\sub", outer + "\\p", inner, inner + "\\x",
                                          inner + "\\x\\y", inner + "\\x\\y\\z"})
            make_folder(folder);
        ASSERT_TRUE(write_file(inner + "\\x\\y\\z\\old.txt", "o"));
        config_folder_add(&config_folder_head, &config_folder_tail, inner.c_str(), 1, 0x10000, 0, 0, 0, 0, 0,
                          0);
        // The step's thread may still call it while the watch stops: it outlives the watch.
        HeldStep step;
        Watcher w;
        ASSERT_TRUE(w.start(outer, false));
        ASSERT_TRUE(w.settle(
            [&] { return !w.db->folder_update && db_lines(w.db) == nested_walk_lines(outer, inner); }));
        db_rdc_monitor *mo = monitor_of(w.db, outer);
        if (road.during_step) {
            // Held at its first folder, the deepest: nothing below the inner folder is forgotten yet.
            step.hold(inner);
            _db_rdc_monitor_restart(w.db, monitor_of(w.db, inner));
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(step.entered, WAIT_MS));
        }
        ASSERT_TRUE(road.from_linux ? unix_move(inner, moved) : move(inner, moved));
        if (road.during_step) {
            // The outer index has the folder at its new place before the step ends.
            ASSERT_TRUE(w.settle([&] { return in_db(w.db, moved, true); }));
            SetEvent(step.release);
        }
        // The forget step has gone below the new place, the last folder just below it, and the outer
        // index has read the folder there since.
        ASSERT_TRUE(w.settle([&] {
            DWORD forgot = step.seen_at(moved + "\\x");
            return forgot && !w.db->folder_update &&
                   std::any_of(std::begin(mo->merged), std::end(mo->merged), [&](const db_rdc_merge &merge) {
                       return merge.scan_end && merge.path && _stricmp(merge.path, moved.c_str()) == 0 &&
                              static_cast<int32_t>(merge.scan_start - forgot) >= 0;
                   });
        }));
        EXPECT_FALSE(step.timed_out.load());
        expect_written_listed(w, {moved + "\\top.txt", moved + "\\x\\y\\z\\deep.txt"});
        // The outer index's lines: all but those of the inner folder's own index.
        auto outer_lines = [&] {
            std::vector<std::string> lines = db_lines(w.db);
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const std::string &line) {
                                           return line.rfind(inner + "\\", 0) == 0 ||
                                                  line.rfind(inner + " ", 0) == 0;
                                       }),
                        lines.end());
            return lines;
        };
        expect_lines(w, outer_lines, [&] { return walk_lines(outer); });
    }
}

TEST_F(DbRdc, InvalidParameterShrinksTheReadAndTheFolderWorksAfter)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    Watcher w;
    ASSERT_TRUE(w.start(top, true));
    EXPECT_EQ(65536u, RdcReads::length);
    // The folder is retried after its delay with the small buffer.
    ASSERT_TRUE(RdcReads::complete("", STATUS_BAD_PARAMETER));
    EXPECT_EQ(4096u, RdcReads::length);
    EXPECT_EQ(4096, w.db->rdc_monitor_first->buffer_size);
    ASSERT_TRUE(write_file(top + "\\f.txt", "f"));
    ASSERT_TRUE(RdcReads::complete(notes({{1, "f.txt"}})));
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\f.txt"); }));
}

// The largest buffer the Folders page stores is a legal choice the heap may refuse: the folder is
// then watched with the default buffer, and each read is told the size it really has.
TEST_F(DbRdc, ARefusedLargeBufferFallsBackToTheDefaultAndTheFolderIsWatched)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    struct Limit {
        Limit() { _mem_set_limit(uint64_t(1) << 30); }
        ~Limit() { _mem_set_limit(0); }
    } limit;
    Watcher w;
    ASSERT_TRUE(w.start(top, true, 0, 2147482624));
    EXPECT_EQ(65536u, RdcReads::length);
    EXPECT_EQ(65536, w.db->rdc_monitor_first->buffer_size);
    ASSERT_TRUE(write_file(top + "\\f.txt", "f"));
    ASSERT_TRUE(RdcReads::complete(notes({{1, "f.txt"}})));
    ASSERT_TRUE(w.settle([&] { return in_db(w.db, top + "\\f.txt"); }));
}

TEST(DbRdcParse, NotificationsBecomeRawEvents)
{
    ui_thread_init();
    std::string name = "\xC3\xA9t\xC3\xA9.txt";  // "été.txt"
    std::string good = notes({{1, "x.txt"}, {2, "y.txt"}});
    // x.txt, then an entry whose name runs past the bytes.
    std::string long_name = notes({{1, "x.txt"}, {1, "zz"}});
    long_name.resize(long_name.size() - 2);
    // x.txt pointing past the bytes to the next entry.
    std::string beyond = notes({{1, "x.txt"}});
    memcpy(beyond.data(), "\xFF\x00\x00\x00", 4);
    // x.txt followed by 6 stray bytes.
    std::string stray = notes({{1, "x.txt"}, {1, "y"}});
    stray.resize(stray.size() - 10);
    // Files renamed (once, or twice) and deleted before the buffer is read, one more of them than
    // the folder renames the watch remembers: the new names can no longer be read.
    std::vector<Note> renamed_deleted, renamed_twice_deleted;
    std::vector<std::string> renamed_deleted_events, renamed_twice_deleted_events;
    for (int32_t i = 0; i <= DB_RDC_RENAMED_FOLDERS; i++) {
        std::string n = std::to_string(i);
        renamed_deleted.insert(renamed_deleted.end(), {{4, "t" + n}, {5, "n" + n}, {2, "n" + n}});
        renamed_deleted_events.insert(renamed_deleted_events.end(),
                                      {"5 C:\\w\\t" + n + " C:\\w\\n" + n, "2 C:\\w\\n" + n + " -"});
        renamed_twice_deleted.insert(renamed_twice_deleted.end(),
                                     {{4, "u" + n}, {5, "v" + n}, {4, "v" + n}, {5, "w" + n}, {2, "w" + n}});
        renamed_twice_deleted_events.insert(renamed_twice_deleted_events.end(),
                                            {"5 C:\\w\\u" + n + " C:\\w\\v" + n,
                                             "5 C:\\w\\v" + n + " C:\\w\\w" + n, "2 C:\\w\\w" + n + " -"});
    }
    struct Case {
        const char *name;
        std::vector<std::string> buffers;
        std::vector<std::string> events;  // action, path, new path
        LONG reopen = 0;                  // what the folder's next pass does
    };
    const Case cases[] = {
        {"added, removed, modified",
         {notes({{1, "a"}, {2, "b"}, {3, name}})},
         {"1 C:\\w\\a -", "2 C:\\w\\b -", "3 C:\\w\\" + name + " -"}},
        {"rename pair", {notes({{4, "a"}, {5, "b"}})}, {"5 C:\\w\\a C:\\w\\b"}},
        {"rename pair across two buffers", {notes({{4, "a"}}), notes({{5, "b"}})}, {"5 C:\\w\\a C:\\w\\b"}},
        {"new name alone", {notes({{5, "b"}})}, {}},
        {"second new name of one old name", {notes({{4, "a"}, {5, "b"}, {5, "c"}})}, {"5 C:\\w\\a C:\\w\\b"}},
        {"unknown action", {notes({{9, "a"}})}, {}},
        // After a folder rename the watch names nothing below the old name as it says: the folder
        // is opened anew and the renamed folder rescanned. An item moved out from there is added
        // where it went, one moved in from elsewhere leaves its old place.
        {"reports below a renamed folder's old name",
         {notes({{4, "a"},
                 {5, "b"},
                 {1, "a\\x"},
                 {3, "a\\y"},
                 {4, "a\\z"},
                 {5, "c"},
                 {4, "d"},
                 {5, "a\\d"},
                 {2, "a"}})},
         {"5 C:\\w\\a C:\\w\\b", "1 C:\\w\\c -", "2 C:\\w\\d -", "2 C:\\w\\a -"},
         DB_RDC_REOPEN_RENAMED},
        // Gone before anything below the old names was reported: nothing can be, and the watch
        // stays open however many there were.
        {"files renamed and then deleted", {notes(renamed_deleted)}, renamed_deleted_events},
        {"files renamed twice and then deleted",
         {notes(renamed_twice_deleted)},
         renamed_twice_deleted_events},
        // The watch names a folder renamed on by the name it first knew it by.
        {"a folder renamed twice, reported below its first name",
         {notes({{4, "a"}, {5, "b"}, {4, "b"}, {5, "c"}, {1, "a\\x"}})},
         {"5 C:\\w\\a C:\\w\\b", "5 C:\\w\\b C:\\w\\c"},
         DB_RDC_REOPEN_RENAMED},
        {"a renamed folder removed after a report below it",
         {notes({{4, "a"}, {5, "b"}, {2, "a\\x"}, {2, "b"}})},
         {"5 C:\\w\\a C:\\w\\b", "2 C:\\w\\b -"},
         DB_RDC_REOPEN_RENAMED},
        {"reports beside it",
         {notes({{4, "a"}, {5, "b"}, {1, "ab"}, {3, "b\\x"}})},
         {"5 C:\\w\\a C:\\w\\b", "1 C:\\w\\ab -", "3 C:\\w\\b\\x -"}},
        {"name past the bytes", {long_name}, {"1 C:\\w\\x.txt -"}},
        {"next entry past the bytes", {beyond}, {"1 C:\\w\\x.txt -"}},
        {"header past the bytes", {stray}, {"1 C:\\w\\x.txt -"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct db *db = _db_new(nullptr);
        db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, "C:\\w", 0, 0);
        EXPECT_EQ(65536, m->buffer_size);
        for (const std::string &b : c.buffers)
            _db_rdc_parse(db, m, b.data(), static_cast<uint32_t>(b.size()));
        std::vector<std::string> events;
        for (db_rdc_event *e = db->rdc_raw_first; e; e = e->next) {
            EXPECT_EQ(m, e->monitor);
            events.push_back(std::to_string(e->action) + " " + e->path + " " +
                             (e->new_path ? e->new_path : "-"));
        }
        EXPECT_EQ(c.events, events);
        EXPECT_EQ(c.reopen, m->reopen);
        _db_rdc_stop(db);
        db_destroy(db);
    }
}

TEST(DbRdcParse, OverflowForgetsTheOldNameAndQueuesOneRescanWhenAsked)
{
    ui_thread_init();
    for (int rescan : {0, 1}) {
        SCOPED_TRACE(rescan);
        struct db *db = _db_new(nullptr);
        db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, "C:\\w", 0, rescan);
        db_rdc_monitor *other = _db_rdc_monitor_add(db, nullptr, "C:\\v", 0, 0);
        std::string b = notes({{1, "a"}, {4, "old"}});
        _db_rdc_parse(db, m, b.data(), static_cast<uint32_t>(b.size()));
        _db_rdc_parse(db, other, b.data(), static_cast<uint32_t>(b.size()));
        _db_rdc_overflow(db, m);
        EXPECT_EQ(nullptr, m->old_name);
        EXPECT_NE(nullptr, other->old_name);
        std::vector<std::string> events;
        for (db_rdc_event *e = db->rdc_raw_first; e; e = e->next)
            events.push_back(std::string(e->monitor == m ? "m " : "other ") + std::to_string(e->action));
        std::vector<std::string> expected = {"m 1", "other 1"};
        if (rescan) expected = {"other 1", "m 0"};
        EXPECT_EQ(expected, events);
        _db_rdc_stop(db);
        db_destroy(db);
    }
}

TEST(DbRdcParse, AFullBacklogGivesWayToOneRescanAndReportsWaitForItsScan)
{
    ui_thread_init();
    ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, 4);
    for (int rescan : {0, 1}) {
        SCOPED_TRACE(rescan);
        struct db *db = _db_new(nullptr);
        db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, "C:\\w", 0, rescan);
        db_rdc_monitor *other = _db_rdc_monitor_add(db, nullptr, "C:\\v", 0, 0);
        auto parse = [&](db_rdc_monitor *to, const std::vector<Note> &list) {
            std::string b = notes(list);
            _db_rdc_parse(db, to, b.data(), static_cast<uint32_t>(b.size()));
        };
        auto queued = [&] {
            std::vector<std::string> events;
            for (db_rdc_event *e = db->rdc_raw_first; e; e = e->next)
                events.push_back(std::string(e->monitor == m ? "m " : "other ") + std::to_string(e->action) +
                                 (e->path ? " " + std::string(e->path).substr(5) : ""));
            for (db_rdc_event *e = db->rdc_done_first; e; e = e->next)
                events.push_back(std::string("done ") + (e->monitor == m ? "m " : "other ") +
                                 std::to_string(e->action));
            return events;
        };
        parse(other, {{1, "o"}});
        parse(m, {{1, "a1"}, {3, "a2"}, {2, "a3"}, {4, "old"}, {5, "a4"}});
        EXPECT_EQ(std::vector<std::string>({"other 1 o", "m 1 a1", "m 3 a2", "m 2 a3", "m 5 old"}), queued());
        EXPECT_EQ(4, m->queued);
        // The fifth finds the backlog full; later reports wait for the scan, which finds them.
        parse(m, {{1, "a5"}, {1, "a6"}, {2, "a1"}});
        EXPECT_EQ(std::vector<std::string>({"other 1 o", "m 0"}), queued());
        EXPECT_EQ(1, m->queued);
        EXPECT_EQ(1, other->queued);
        // Once the details thread has taken the rescan, what comes is queued again.
        _db_rdc_get_fd_start(db);
        ASSERT_TRUE(pump_until([&] { return !db->rdc_fd_thread; }));
        parse(m, {{1, "a7"}});
        EXPECT_EQ(std::vector<std::string>({"m 1 a7", "done other 1", "done m 0"}), queued());
        EXPECT_EQ(2, m->queued);
        _db_rdc_stop(db);
        db_destroy(db);
    }
}

// An event the details thread takes as soon as it was queued has waited no time at all, in
// whichever millisecond of the clock it came: it is completed, never judged too old.
TEST(DbRdcParse, AnEventTakenAtOnceIsNotTooOld)
{
    ui_thread_init();
    struct db *db = _db_new(nullptr);
    db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, "C:\\w", 0, 0);
    int rescans = 0;
    for (int i = 0; i < 300 && !rescans; i++) {
        std::string path = "C:\\w\\a" + std::to_string(i);
        _db_rdc_queue_event(db, m, DB_RDC_ADDED, path.c_str(), nullptr, nullptr);
        _db_rdc_get_fd_start(db);
        ASSERT_TRUE(pump_until([&] { return !db->rdc_fd_thread; }));
        for (db_rdc_event *e = db->rdc_done_first; e; e = e->next) rescans += e->action == DB_RDC_RESCAN;
        _db_rdc_remove_events(db, m);
    }
    EXPECT_EQ(0, rescans);
    EXPECT_EQ(0, m->queued);
    _db_rdc_stop(db);
    db_destroy(db);
}

// Stands in for the long-path read of the file-details thread: counts the reads and holds the
// first until the stop tells the thread to end.
struct HeldReads {
    static inline decltype(os_GetLongPathNameW) real = nullptr;
    static inline LONG count = 0;
    static inline HANDLE entered = nullptr;
    static inline struct db *db = nullptr;
    static DWORD WINAPI long_path(LPCWSTR in, LPWSTR out, DWORD room)
    {
        if (InterlockedIncrement(&count) == 1) {
            SetEvent(entered);
            WaitForSingleObject(db->rdc_fd_stop_event, WAIT_MS);
        }
        return real(in, out, room);
    }
};

// The file-details thread reads a backlog one event at a time: the stop ends it after the event
// it holds and frees the rest unread.
TEST(DbRdcStop, StopWithABacklogEndsTheDetailsThreadAfterTheEventItHolds)
{
    ui_thread_init();
    TempDir dir;
    HeldReads::real = os_GetLongPathNameW;
    HeldReads::count = 0;
    HeldReads::entered = os_event_create();
    EntryOverride<decltype(os_GetLongPathNameW)> held(os_GetLongPathNameW, HeldReads::long_path);
    struct db *db = _db_new(nullptr);
    HeldReads::db = db;
    db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, dir.path().c_str(), 0, 0);
    constexpr int backlog = 500;
    for (int i = 0; i < backlog; i++) {
        // A '~' sends each event's path to the system's long-path read.
        std::string path = dir.file("f~" + std::to_string(i) + ".txt");
        _db_rdc_queue_event(db, m, DB_RDC_ADDED, path.c_str(), nullptr, nullptr);
    }
    _db_rdc_get_fd_start(db);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(HeldReads::entered, WAIT_MS));
    _db_rdc_stop(db);
    EXPECT_EQ(nullptr, db->rdc_fd_thread);
    EXPECT_EQ(1, HeldReads::count);
    EXPECT_EQ(nullptr, db->rdc_raw_first);
    EXPECT_EQ(nullptr, db->rdc_done_first);
    // Nothing the thread posted runs after the stop.
    ASSERT_TRUE(pump_queued());
    EXPECT_EQ(1, HeldReads::count);
    db_destroy(db);
    CloseHandle(HeldReads::entered);
}

TEST_F(DbRdc, AppliersOfModifiedAndRenamedItems)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_folder(top + "\\Sub");
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    make_file(top + "\\Sub\\s.txt", "s", 132223104000000000ull);
    settings_.folder(top);
    exclude_hidden_files_and_folders = 1;
    ScopedValue<int8_t> no_cache_monitor(extended_information_cache_monitor, 0);
    enum class Op { modified, move };
    constexpr uint32_t hidden = FILE_ATTRIBUTE_HIDDEN, folder = FILE_ATTRIBUTE_DIRECTORY;
    struct Case {
        const char *name;
        uint32_t layout;
        Op op;
        const char *path;
        const char *new_path;
        uint32_t attributes;
        std::vector<const char *> present, absent;
    };
    const Case cases[] = {
        {"no property: plain modified file stays",
         0,
         Op::modified,
         "\\a.txt",
         nullptr,
         0x20,
         {"\\a.txt"},
         {}},
        {"no property: unknown file is not added",
         0,
         Op::modified,
         "\\n.txt",
         nullptr,
         0x20,
         {},
         {"\\n.txt"}},
        {"no property: newly hidden file goes", 0, Op::modified, "\\a.txt", nullptr, hidden, {}, {"\\a.txt"}},
        {"no property: newly hidden folder goes with its files",
         0,
         Op::modified,
         "\\Sub",
         nullptr,
         folder | hidden,
         {"\\a.txt"},
         {"\\Sub", "\\Sub\\s.txt"}},
        {"properties: unknown file is added",
         0x2505,
         Op::modified,
         "\\n.txt",
         nullptr,
         0x20,
         {"\\n.txt"},
         {}},
        {"rename into a folder",
         0x2505,
         Op::move,
         "\\a.txt",
         "\\Sub\\r.txt",
         0x20,
         {"\\Sub\\r.txt"},
         {"\\a.txt"}},
        {"rename of a file to a hidden name takes the old record out",
         0x2505,
         Op::move,
         "\\a.txt",
         "\\r.txt",
         hidden,
         {},
         {"\\a.txt", "\\r.txt"}},
        {"rename of an unknown file adds it",
         0x2505,
         Op::move,
         "\\q.txt",
         "\\q2.txt",
         0x20,
         {"\\q2.txt"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings_.layout(c.layout);
        struct db *db = rebuilt_db();
        ASSERT_EQ(1, db->exclude->exclude_hidden);
        db_index *index = db->index_first;
        file_info fd = {99, 132223104090000000ull, 132223104090000000ull, 132223104090000000ull,
                        c.attributes};
        file_info parent_fd;
        file_info_init(&parent_fd);
        std::string path = top + c.path;
        if (c.op == Op::modified) {
            _db_rdc_update_modified(db, index, path.c_str(), &parent_fd, &fd);
        } else {
            _db_file_move_by_path(db, index, path.c_str(), (top + c.new_path).c_str(), &parent_fd, &parent_fd,
                                  &fd);
        }
        for (const char *p : c.present)
            EXPECT_TRUE(in_db(db, top + p, false) || in_db(db, top + p, true)) << p;
        for (const char *p : c.absent)
            EXPECT_FALSE(in_db(db, top + p, false) || in_db(db, top + p, true)) << p;
        if (c.layout && c.op == Op::move && !(c.attributes & hidden)) {
            void *moved = find_record(db, top + c.new_path, false);
            ASSERT_NE(nullptr, moved);
            EXPECT_EQ(99u, _db_file_get_size(db, moved));
        }
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        db_destroy(db);
    }
}

// ---------------------------------------------------------------------------------------------
// What only the log tells

TEST_CHILD(rdc_logged)
{
    debug_open_log(0);
    debug_verbose = 1;
    ui_thread_init();
    // Malformed buffers end with their lines.
    {
        struct db *db = _db_new(nullptr);
        db_rdc_monitor *m = _db_rdc_monitor_add(db, nullptr, "C:\\w", 0, 0);
        std::string short_header(8, '\0');
        std::string long_name = notes({{1, "abcd"}});
        long_name.resize(long_name.size() - 4);
        std::string beyond = notes({{1, "x"}});
        memcpy(beyond.data(), "\x40\x00\x00\x00", 4);
        for (const std::string *b : {&short_header, &long_name, &beyond})
            _db_rdc_parse(db, m, b->data(), static_cast<uint32_t>(b->size()));
        // A full backlog is logged as a rescan.
        ScopedValue<int32_t> lowered(_db_rdc_max_queued_events, 1);
        std::string two = notes({{1, "a"}, {1, "b"}});
        _db_rdc_parse(db, m, two.data(), static_cast<uint32_t>(two.size()));
        _db_rdc_stop(db);
        db_destroy(db);
    }
    // Two modified notifications of one file are completed and applied once.
    RebuildSettings settings;
    TempDir dir;
    std::string top = dir.file("Top");
    if (!CreateDirectoryW(to_wide(top).c_str(), nullptr) || !write_file(top + "\\a.txt", "a")) return 2;
    Watcher w;
    if (!w.start(top, true)) return 3;
    if (!write_file(top + "\\a.txt", "rewritten") || !RdcReads::complete(notes({{3, "a.txt"}, {3, "a.txt"}})))
        return 4;
    if (!w.settle([&] {
            void *a = find_record(w.db, top + "\\a.txt", false);
            return a && _db_file_get_size(w.db, a) == 9;
        }))
        return 5;
    return 0;
}

TEST(DbRdcLog, MalformedBuffersAreLoggedAndARewriteIsAppliedOnce)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    RunResult result = run_child("rdc_logged", options);
    ASSERT_EQ(0u, result.exit_code);
    std::vector<std::string> log = read_debug_log(logs.path());
    auto count = [&](const std::string &prefix) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(1, count("invalid rdc file name length access 8 12\r\n"));
    EXPECT_EQ(1, count("invalid rdc file name access 16 20\r\n"));
    EXPECT_EQ(1, count("invalid rdc next entry offset 64 16\r\n"));
    EXPECT_EQ(1, count("rdc backlog of 1 events\r\n"));
    EXPECT_EQ(1, count("need to rescan 1 C:\\w\r\n"));
    EXPECT_EQ(1, count("READ DIRECTORY CHANGE GET FD 3 "));
    EXPECT_EQ(1, count("READ DIRECTORY CHANGE UPDATE 3 "));
}

}  // namespace db_rdc_test
