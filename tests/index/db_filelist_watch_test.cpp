// The file-list watcher: a real watcher thread over file lists in temp folders, its requests
// reaching the UI thread through the event queue.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_filelist_watch.h"
#include "index/db_filelist_watch_internal.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/rebuild_test_support.h"

namespace db_filelist_watch_test {

namespace {

constexpr uint64_t T0 = 132223104000000000ull;
constexpr uint64_t SECOND = 10000000ull;

std::string list_text(const std::string &row)
{
    return "Filename\r\n\"" + row + "\"\r\n";
}

std::vector<db_index_file_list *> lists_of(struct db *db)
{
    std::vector<db_index_file_list *> lists;
    for (db_index *index = db->index_first; index; index = index->next) {
        if (index->type == DB_INDEX_FILE_LIST) lists.push_back(static_cast<db_index_file_list *>(index));
    }
    return lists;
}

bool has_handle(const db_index_file_list *list)
{
    HANDLE handle = *static_cast<HANDLE const volatile *>(&list->change_handle);
    return handle && handle != INVALID_HANDLE_VALUE;
}

bool has_row(struct db *db, const std::string &path)
{
    return find_record(db, path, false) != nullptr;
}

class FileListWatch : public RebuildTest {
protected:
    void TearDown() override
    {
        if (db_) db_destroy(db_);
    }
    // A db over the lists, each given as (path, its one row), all monitored unless told.
    void build(const std::vector<std::pair<std::string, std::string>> &lists, int monitor = 1)
    {
        uint64_t date = T0;
        for (const auto &[path, row] : lists) {
            make_file(path, list_text(row), date += SECOND);
            settings_.file_list(path, monitor);
        }
        db_ = rebuilt_db();
    }
    // Waits until the watcher has asked for one more check than before and it ran.
    bool wait_for_checks(LONG count)
    {
        LONG target = _db_filelist_watch_check_count + count;
        return pump_until([&] { return _db_filelist_watch_check_count >= target; });
    }

    TempDir dir_;
    struct db *db_ = nullptr;
};

}  // namespace

TEST_F(FileListWatch, OnlyAWatchedListHasAWatcher)
{
    struct Case {
        const char *what;
        int monitor;
        int out_of_date;
        bool thread;
    };
    const Case cases[] = {
        {"monitored", 1, 0, true},
        {"not monitored", 0, 0, false},
        {"out of date", 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        build({{dir.file("list.efu"), "C:\\x\\a.txt"}}, c.monitor);
        lists_of(db_)[0]->out_of_date = c.out_of_date;
        _db_monitor_filelist_watch_start(db_);
        EXPECT_EQ(c.thread, db_->filelist_watch_thread != nullptr);
        _db_monitor_filelist_watch_stop(db_);
        EXPECT_EQ(nullptr, db_->filelist_watch_thread);
        lists_of(db_)[0]->out_of_date = 0;
        db_destroy(db_);
        db_ = nullptr;
        config_file_list_free(&config_file_list_head, &config_file_list_tail);
    }
}

TEST_F(FileListWatch, AWriteInTheFolderRebuildsOnlyWhenAListChanged)
{
    std::string first = dir_.file("one.efu"), second = dir_.file("two.efu");
    LONG before = _db_filelist_watch_check_count;
    build({{first, "C:\\x\\a.txt"}, {second, "C:\\x\\b.txt"}});
    ASSERT_NE(nullptr, db_->filelist_watch_thread);
    std::vector<db_index_file_list *> lists = lists_of(db_);
    ASSERT_EQ(2u, lists.size());
    // Each list has a notification of its own on the same folder; once they are open, the watcher
    // asks for the check that covers what was written before.
    ASSERT_TRUE(pump_until([&] {
        return has_handle(lists[0]) && has_handle(lists[1]) && _db_filelist_watch_check_count > before;
    }));
    EXPECT_NE(lists[0]->change_handle, lists[1]->change_handle);

    // Another file of the folder: a check that finds both lists as they were.
    ASSERT_TRUE(write_file(dir_.file("other.txt"), "x"));
    ASSERT_TRUE(wait_for_checks(1));
    ASSERT_TRUE(pump_until_idle(db_));
    EXPECT_EQ(0, lists[0]->out_of_date);
    EXPECT_EQ(0, lists[1]->out_of_date);
    EXPECT_TRUE(has_row(db_, "C:\\x\\a.txt"));

    // The second list rewritten: the db is rebuilt from it.
    make_file(second, list_text("C:\\x\\c.txt"), T0 + 100 * SECOND);
    ASSERT_TRUE(
        pump_until([&] { return has_row(db_, "C:\\x\\c.txt") && db_->loaded && !db_->pending_jobs; }));
    EXPECT_FALSE(has_row(db_, "C:\\x\\b.txt"));
    EXPECT_TRUE(has_row(db_, "C:\\x\\a.txt"));
    EXPECT_NE(nullptr, db_->filelist_watch_thread);
}

TEST_F(FileListWatch, AListWhoseFolderIsGoneIsCheckedAtEachTimeoutAndRebuiltWhenItReturns)
{
    ScopedValue<DWORD> retry(_db_filelist_watch_retry_ms, 20);
    std::string folder = dir_.file("lists");
    make_folder(folder);
    std::string list = folder + "\\list.efu";
    build({{list, "C:\\x\\a.txt"}});
    // A watcher that starts while the folder is missing, as after a load.
    _db_monitor_filelist_watch_stop(db_);
    db_index_file_list *index = lists_of(db_)[0];
    if (has_handle(index)) FindCloseChangeNotification(index->change_handle);
    index->change_handle = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(MoveFileW(to_wide(folder).c_str(), to_wide(dir_.file("away")).c_str()));
    _db_monitor_filelist_watch_start(db_);
    ASSERT_NE(nullptr, db_->filelist_watch_thread);

    // Each timeout asks for a check; the missing list keeps its records.
    ASSERT_TRUE(wait_for_checks(3));
    EXPECT_FALSE(has_handle(index));
    EXPECT_EQ(0, index->out_of_date);
    EXPECT_TRUE(has_row(db_, "C:\\x\\a.txt"));

    make_folder(folder);
    make_file(list, list_text("C:\\x\\new.txt"), T0 + 100 * SECOND);
    ASSERT_TRUE(
        pump_until([&] { return has_row(db_, "C:\\x\\new.txt") && db_->loaded && !db_->pending_jobs; }));
    EXPECT_FALSE(has_row(db_, "C:\\x\\a.txt"));
}

}  // namespace db_filelist_watch_test
