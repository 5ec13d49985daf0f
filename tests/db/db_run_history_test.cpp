// The run history over fixture databases and real "Run History.csv" files in a temporary data
// folder: loads, saves, counts, links and the corruption stops.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/event.h"
#include "base/debug.h"
#include "base/paths.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "db/db_change.h"
#include "db/db_file.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "db/db_run_history.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/query_fixture.h"
#include "support/scoped_value.h"

namespace db_run_history_test {

namespace {

// One day in the 100-nanosecond units of a Windows file time: 86,400 seconds times 10,000,000. A
// time of 1601-01-02 is thus exactly one DAY.
constexpr uint64_t DAY = 864000000000ull;

// Two folder indexes over D:\r and D:\r\same (the second overlaps the first), a few files.
fixture_spec history_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index outer, inner;
    outer.tops = {"D:\\r"};
    inner.tops = {"D:\\r\\same"};
    spec.indexes = {outer, inner};
    // Sets the item's index by position in spec.indexes. That lets D:\r\same and its s.txt be
    // added once for each index, which gives two records of one path.
    auto add = [&](fixture_item item, int32_t index) {
        item.index = index;
        spec.items.push_back(item);
    };
    add(fixture_folder("D:\\r"), 0);
    add(fixture_file("D:\\r\\a.txt", 10), 0);
    add(fixture_file("D:\\r\\B.txt", 20), 0);
    add(fixture_folder("D:\\r\\dir"), 0);
    add(fixture_file("D:\\r\\dir\\c.txt", 30), 0);
    add(fixture_folder("D:\\r\\same"), 0);
    add(fixture_file("D:\\r\\same\\s.txt", 40), 0);
    add(fixture_folder("D:\\r\\same"), 1);
    add(fixture_file("D:\\r\\same\\s.txt", 40), 1);
    // A file and a folder of one path, in two indexes.
    add(fixture_file("D:\\r\\twin", 5), 0);
    add(fixture_folder("D:\\r\\same\\twin"), 1);
    return spec;
}

// The data folder on a temporary folder, with the settings the tests expect.
class RunHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        // The override has to come before the paths are built below, since they are derived from
        // the data folder; without it the tests would read and write the user's own history.
        _paths_override_folders(dir_.path().c_str(), dir_.path().c_str(), dir_.path().c_str());
        utf8_buf path;
        utf8_buf_init(&path);
        utf8_buf_data_file_path(&path, "Run History", ".csv");
        // Copied out, because the same buffer is filled again for the next path and then killed.
        file_ = std::string(path.buf, path.len);
        // The name a save writes to first. The tests use it to block a save and to see that
        // nothing is left behind.
        utf8_buf_data_file_path(&path, "Run History", ".csv.tmp");
        temporary_ = std::string(path.buf, path.len);
        utf8_buf_kill(&path);
    }
    void TearDown() override
    {
        // Frees what a test left in db_. A test that frees the database itself must set db_ to
        // null, or it would be freed twice here.
        if (db_) db_fixture_free(db_);
        _paths_override_folders(nullptr, nullptr, nullptr);
    }
    // Writes the file, builds the database and loads the history into it. With write false the
    // text is ignored and the file stays as it is, which is how tests load what a save has just
    // written. An earlier db_ is not freed here; that is up to the caller.
    struct db *build(const std::string &csv, bool write = true)
    {
        if (write) {
            EXPECT_TRUE(write_file(file_, csv));
        }
        db_ = db_fixture_build(history_spec());
        _db_run_history_load(db_);
        check();
        return db_;
    }
    void check()
    {
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
    }
    // The entries in count order as "path|count|date".
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (void *e : items_of(&db_->run_history_entries_by_count)) {
            auto *entry = static_cast<db_run_history_entry *>(e);
            // The path is taken with the entry's length rather than up to a terminator.
            out.push_back(std::string(_db_run_history_entry_path(entry), entry->length) + "|" +
                          std::to_string(entry->count) + "|" + std::to_string(entry->last_run));
        }
        return out;
    }
    void *item(const std::string &path, bool folder, int index = -1)
    {
        return find_record(db_, path, folder, index);
    }
    // Goes from the record through its link to the shared entry. A record without a link also
    // gives 0, so a test that must know whether a link exists asks _db_run_history_find_item
    // itself.
    uint32_t count_of(void *record)
    {
        auto *link = static_cast<db_run_history_link *>(_db_run_history_find_item(db_, record));
        return link ? link->entry->count : 0;
    }
    std::string saved()
    {
        std::string bytes;
        read_file(file_, &bytes);
        return bytes;
    }

    TempDir dir_;
    std::string file_, temporary_;
    struct db *db_ = nullptr;
    // Keeps the load from dropping rows by age. The test files use dates such as 7, which lie in
    // 1601 and would fall to the 90-day limit below.
    ScopedValue<int8_t> keep_forever_{run_history_keep_forever, 1};
    ScopedValue<int32_t> days_{run_history_days_to_keep, 90};
    ScopedValue<int8_t> enabled_{run_history_enabled, 1};
};

TEST_F(RunHistory, LoadReadsColumnsByNameMergesCaseTwinsAndSkipsRowsWithoutHistory)
{
    struct Case {
        const char *name;
        const char *csv;
        std::vector<std::string> entries;  // by count
    };
    // Columns are found by their header names, and a missing count reads as 0, which drops the
    // row. For case twins the later row replaces the count and date, giving 2|3 and not a sum of
    // 7, under the first spelling. Entries sort by count and then by date, newest first: z (2, 5),
    // y (2, 1), x (1, 9). Names such as x match no item and still get an entry.
    const Case cases[] = {
        {"any order, extra column",
         "Last Run Date,Filename,Extra,Run Count\r\n7,D:\\r\\a.txt,x,3\r\n",
         {"D:\\r\\a.txt|3|7"}},
        {"no run count column", "Filename,Last Run Date\r\nD:\\r\\a.txt,7\r\n", {}},
        {"ISO date",
         "Filename,Run Count,Last Run Date\r\nD:\\r\\a.txt,2,1601-01-02T00:00:00\r\n",
         {"D:\\r\\a.txt|2|" + std::to_string(DAY)}},
        {"case twins: first spelling, last count and date",
         "Filename,Run Count,Last Run Date\r\nd:\\R\\A.TXT,1,5\r\nD:\\r\\a.txt,4,6\r\nD:\\R\\a.txt,2,3\r\n",
         {"d:\\R\\A.TXT|2|3"}},
        {"fields beyond the header",
         "Filename,Run Count\r\nD:\\r\\a.txt,5,99,extra\r\n",
         {"D:\\r\\a.txt|5|0"}},
        {"empty name and count 0", "Filename,Run Count,Last Run Date\r\n,3,1\r\nD:\\r\\a.txt,0,1\r\n", {}},
        {"order of the file",
         "Filename,Run Count,Last Run Date\r\nx,1,9\r\ny,2,1\r\nz,2,5\r\n",
         {"z|2|5", "y|2|1", "x|1|9"}},
        // A count past 32 bits is the largest count, never a wrapped one (0 would drop the row); a
        // date past 64 bits is no date.
        {"numbers at and past their limits",
         "Filename,Run Count,Last Run Date\r\nx,4294967295,1\r\ny,4294967296,2\r\nz,99999999999999999999,3\r\n"
         "w,1,18446744073709551615\r\nv,1,18446744073709551617\r\n",
         {"z|4294967295|3", "y|4294967295|2", "x|4294967295|1", "w|1|18446744073709551615", "v|1|0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.csv);
        EXPECT_EQ(c.entries, entries());
        // Each row needs a database of its own, and the null keeps TearDown from freeing this one
        // again.
        db_fixture_free(db_);
        db_ = nullptr;
    }
}

TEST_F(RunHistory, CutOffDropsOldRowsAndNeverWraps)
{
    // Read once, so the ages of 40 and 2 days in the file are measured from the same moment.
    const uint64_t now = os_get_system_time();
    const std::string csv = "Filename,Run Count,Last Run Date\r\nold,1," + std::to_string(now - 40 * DAY) +
                            "\r\nnew,1," + std::to_string(now - 2 * DAY) + "\r\nundated,1\r\n";
    struct Case {
        int32_t days;
        int8_t keep_forever;
        std::vector<std::string> paths;
    };
    // With 30 days the row of 40 days ago goes, and so does the undated one, whose date is 0. Days
    // of 0 or less set no limit. 200000 days reach back before 1601, so now minus the limit would
    // be negative; wrapped around, it would be a huge cut-off that drops every row. The last row
    // shows keep_forever overriding the days.
    const Case cases[] = {
        {-1, 0, {"new", "old", "undated"}},     {0, 0, {"new", "old", "undated"}},  {30, 0, {"new"}},
        {200000, 0, {"new", "old", "undated"}}, {30, 1, {"new", "old", "undated"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.days);
        // Both options must be set before build, because the load reads them.
        ScopedValue<int32_t> days(run_history_days_to_keep, c.days);
        ScopedValue<int8_t> keep(run_history_keep_forever, c.keep_forever);
        build(csv);
        std::vector<std::string> paths;
        // Read from the by-path array, so the expected names are in path order and not by count or
        // age.
        for (void *e : items_of(&db_->run_history_entries_by_path)) {
            auto *entry = static_cast<db_run_history_entry *>(e);
            paths.push_back(std::string(_db_run_history_entry_path(entry), entry->length));
        }
        EXPECT_EQ(c.paths, paths);
        db_fixture_free(db_);
        db_ = nullptr;
    }
}

TEST_F(RunHistory, HostileFilesLoadWhatTheyCanAndSaveWellFormed)
{
    std::string noise;
    // The same bytes on every run. As 7919 is odd, each stretch of 256 steps yields every byte
    // value once, so quotes, commas, line ends and zeros all occur.
    for (int i = 0; i < 4096; i++) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
    std::string variants = "Filename,Run Count,Last Run Date\r\n";
    // The bits of i pick the letters to raise: i = 8 has bit 3 set and gives D:\R\a.txt. The path
    // has 10 characters, 5 of them lowercase letters, so the 100,000 rows hold 32 spellings, all
    // of which must fold into one entry.
    for (int i = 0; i < 100000; i++) {
        std::string path = "D:\\r\\a.txt";
        for (size_t k = 0; k < path.size(); k++)
            if ((i >> (k % 17)) & 1) path[k] = static_cast<char>(toupper(path[k]));
        variants += path + "," + std::to_string(i + 1) + ",5\r\n";
    }
    struct Case {
        const char *name;
        std::string csv;
        size_t entries;
    };
    // An entry count of npos means that the number is not checked; those rows only have to load,
    // pass the database check and survive a save and a reload.
    const Case cases[] = {
        {"empty", "", 0},
        {"header only", "Filename,Run Count,Last Run Date\r\n", 0},
        {"random bytes", "Filename,Run Count\r\n" + noise, std::string::npos},
        {"line over the reader's bound",
         "Filename,Run Count\r\n" + std::string(17 << 20, 'x') + ",1\r\nD:\\r\\a.txt,2\r\n",
         std::string::npos},
        {"unclosed quote", "Filename,Run Count\r\nD:\\r\\B.txt,4\r\n\"D:\\r\\a.txt,1\r\n", std::string::npos},
        {"case variants of one path", variants, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.csv);
        if (c.entries != std::string::npos) {
            EXPECT_EQ(c.entries, entries().size());
        }
        // A count forces a save, which must read back as the same entries.
        db_run_history_changed(db_);
        // Adds one run to a path that the well-formed rows of these files do not name, so the
        // expected count is 1.
        EXPECT_EQ(1u, db_set_run_count_by_filename(db_, "D:\\r\\dir\\c.txt", 0, 1));
        check();
        std::vector<std::string> before = entries();
        db_run_history_save(db_);
        db_fixture_free(db_);
        db_ = nullptr;
        // Loads the file just saved; the empty text is not written. Comparing the full strings
        // covers spelling, count, date and order at once.
        build("", false);
        EXPECT_EQ(before, entries());
        db_fixture_free(db_);
        db_ = nullptr;
    }
}

TEST_F(RunHistory, SaveWritesTheFileInCountOrderWithQuotedPaths)
{
    // The first path contains quotes, doubled inside a quoted field as CSV requires. They must be
    // single in memory and doubled again in the saved file.
    build("Filename,Run Count,Last Run Date\r\n\"D:\\r\\say \"\"hi\"\"\",2,7\r\nD:\\r\\a.txt,5,3\r\n");
    EXPECT_EQ(1u, db_set_run_count_by_filename(db_, "D:\\r\\dir\\c.txt", 0, 1));
    auto *link =
        static_cast<db_run_history_link *>(_db_run_history_find_item(db_, item("D:\\r\\dir\\c.txt", false)));
    ASSERT_NE(nullptr, link);
    // Counting a run stamps the entry with the current time, so the expected text takes the date
    // from the entry instead of guessing it.
    const uint64_t now = link->entry->last_run;
    db_run_history_save(db_);
    // Rows come out by count, 5, 2, 1, whatever their order in the file that was read. Every path
    // is quoted, even a.txt, which had no quotes in the input, and dates are written as plain
    // numbers.
    EXPECT_EQ("Filename,Run Count,Last Run Date\r\n\"D:\\r\\a.txt\",5,3\r\n\"D:\\r\\say \"\"hi\"\"\",2,7\r\n"
              "\"D:\\r\\dir\\c.txt\",1," +
                  std::to_string(now) + "\r\n",
              saved());
    // A completed save clears the changed flag, and its temporary file is gone.
    EXPECT_EQ(0, db_->run_history_changed);
    EXPECT_FALSE(file_exists(temporary_));
}

TEST_F(RunHistory, FailedSaveKeepsTheFileAndTheChanges)
{
    const std::string old = "Filename,Run Count,Last Run Date\r\n\"D:\\r\\a.txt\",5,3\r\n";
    build(old);
    // 5 + 1 = 6. The new count exists only in memory until a save succeeds, which makes it the
    // value at risk below.
    EXPECT_EQ(6u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    // A folder where the temporary file goes, then a target held without delete sharing.
    ASSERT_TRUE(CreateDirectoryA(temporary_.c_str(), nullptr));
    db_run_history_save(db_);
    EXPECT_EQ(old, saved());
    EXPECT_EQ(1, db_->run_history_changed);
    RemoveDirectoryA(temporary_.c_str());
    // Sharing for reading lets saved() still open the file, while the missing delete sharing keeps
    // the save from replacing it.
    HANDLE held =
        CreateFileA(file_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    db_run_history_save(db_);
    CloseHandle(held);
    EXPECT_EQ(old, saved());
    EXPECT_EQ(1, db_->run_history_changed);
    // Nothing was counted since the failures. This save still writes because the changed flag had
    // stayed 1.
    db_run_history_save(db_);
    // The text stops after the count, as the date is the time of the run.
    EXPECT_NE(std::string::npos, saved().find("\"D:\\r\\a.txt\",6,"));
    EXPECT_EQ(0, db_->run_history_changed);
}

TEST_F(RunHistory, UnreadableFileIsNeverReplaced)
{
    const std::string old = "Filename,Run Count,Last Run Date\r\n\"D:\\r\\B.txt\",9,3\r\n";
    ASSERT_TRUE(write_file(file_, old));
    // Share mode 0 makes every other open of the file fail, so the load in build finds a file that
    // exists but cannot be read.
    HANDLE held = CreateFileA(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    build("", false);
    CloseHandle(held);
    EXPECT_TRUE(entries().empty());
    // Counting still works in memory after the failed load. The save must then leave the file
    // alone, or B.txt's 9 runs would be lost for a history that never held them.
    EXPECT_EQ(1u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    db_run_history_save(db_);
    EXPECT_EQ(old, saved());
    EXPECT_EQ(1, db_->run_history_changed);
    {
        // Switching off normally saves and then clears. Here the switch reports a change, but the
        // file must still hold its old content afterwards.
        ScopedValue<int8_t> off(run_history_enabled, 0);
        EXPECT_EQ(1, db_run_history_changed(db_));
    }
    EXPECT_EQ(old, saved());
    // The option is back at 1 and the file can be opened again, so this call loads it.
    EXPECT_EQ(1, db_run_history_changed(db_));
    check();
    // Returns 2, not 3: the run counted before the file was read went away when the history was
    // switched off.
    EXPECT_EQ(2u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 2));
    db_run_history_save(db_);
    const std::string now = saved();
    // Once the file has been read, saving is allowed again, and the old row is written along with
    // the new one.
    EXPECT_NE(std::string::npos, now.find("\"D:\\r\\B.txt\",9,3\r\n"));
    EXPECT_NE(std::string::npos, now.find("\"D:\\r\\a.txt\",2,"));
}

TEST_F(RunHistory, CountsFollowPathsAndEveryLinkedRecord)
{
    // The file spells the path in capitals, yet the records of both indexes get linked to its one
    // entry.
    build("Filename,Run Count,Last Run Date\r\nD:\\R\\SAME\\S.TXT,3,1\r\n");
    void *outer = item("D:\\r\\same\\s.txt", false, 0);
    void *inner = item("D:\\r\\same\\s.txt", false, 1);
    EXPECT_EQ(3u, count_of(outer));
    EXPECT_EQ(3u, count_of(inner));
    struct Case {
        const char *name;
        const char *path;
        int add;
        uint32_t count;
        uint32_t expected;
    };
    // The rows run in order on one database. s.txt goes from 3 to 3 + 2 = 5, and adding 4294967295
    // to that stays at the largest count instead of wrapping to 4. a.txt is set to 7 and later to
    // 0, which takes its entry away. A path without an item returns 0 and is not counted.
    const Case cases[] = {
        {"add raises both links", "d:\\r\\same\\s.txt", 1, 2, 5},
        {"saturates", "D:\\r\\same\\s.txt", 1, 4294967295u, 4294967295u},
        {"set", "D:\\r\\a.txt", 0, 7, 7},
        {"file before folder", "D:\\r\\twin", 0, 2, 2},
        {"0 removes", "D:\\r\\a.txt", 0, 0, 0},
        {"no such item", "D:\\r\\none.txt", 0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The set returns the resulting count, and a separate lookup by path must agree with it.
        EXPECT_EQ(c.expected, db_set_run_count_by_filename(db_, c.path, c.add, c.count));
        EXPECT_EQ(c.expected, db_get_run_count_by_filename(db_, c.path));
        check();
    }
    EXPECT_EQ(4294967295u, count_of(outer));
    EXPECT_EQ(4294967295u, count_of(inner));
    EXPECT_EQ(2u, count_of(item("D:\\r\\twin", false)));
    EXPECT_EQ(0u, count_of(item("D:\\r\\same\\twin", true)));
    // Asks for the link itself, since count_of would give 0 for a link with count 0 as well.
    EXPECT_EQ(nullptr, _db_run_history_find_item(db_, item("D:\\r\\a.txt", false)));
}

// The codes a query's callback received.
void note_code(void *user_data, int32_t code)
{
    static_cast<std::vector<int> *>(user_data)->push_back(code);
}

TEST_F(RunHistory, SelectionCountsTopAndLastRunResultsAndTheRunCountOrder)
{
    build("Filename,Run Count,Last Run Date\r\nD:\\r\\B.txt,9,1\r\nD:\\r\\a.txt,1,2\r\n");
    std::vector<int> codes;
    db_query *q = db_query_create(db_, 1, note_code, &codes);
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "", 0, "", 19, 0, 0, 1);
    // The search runs as a job, so results may be read only once the database is idle. Pumping
    // then delivers the queued callbacks before the test looks at the codes.
    ASSERT_TRUE(pump_until_idle(db_));
    pump_queued();
    void *a = item("D:\\r\\a.txt", false), *b = item("D:\\r\\B.txt", false);
    void *dir = item("D:\\r\\dir", true), *c = item("D:\\r\\dir\\c.txt", false);
    // Reads the query's special results afresh at each call, so the same lambda shows the order
    // before and after a count.
    auto history_items = [&] {
        std::vector<void *> out;
        for (void *e : items_of(&q->special_results)) out.push_back(_db_special_entry_get_item(e));
        return out;
    };
    EXPECT_EQ((std::vector<void *>{b, a}), history_items());
    // The top run is the highest count, B.txt with 9. The last run is the latest date, a.txt with
    // 2 against 1.
    EXPECT_EQ(_db_query_get_result_index(q, b), db_get_top_run_result_index(q));
    EXPECT_EQ(_db_query_get_result_index(q, a), db_get_last_run_result_index(q));
    codes.clear();
    // 1 + 9 = 10 passes B.txt's 9, so the two swap places in the open query. The codes were
    // cleared just before, which leaves the single 0 as the notice of this change.
    EXPECT_EQ(10u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 9));
    pump_queued();
    check();
    EXPECT_EQ((std::vector<void *>{a, b}), history_items());
    EXPECT_EQ(std::vector<int>{0}, codes);

    _db_query_select_folder(q, dir);
    _db_query_select_file(q, c);
    // Adds 20 to the selected folder and file alike. Neither had a count, so both end at 20, above
    // a.txt's 10, and both carry the same time.
    db_set_selection_run_count(q, 1, 20);
    pump_queued();
    check();
    EXPECT_EQ(20u, db_get_run_count_by_filename(db_, "D:\\r\\dir"));
    EXPECT_EQ(20u, db_get_run_count_by_filename(db_, "D:\\r\\dir\\c.txt"));
    // Equal counts and one time: the lower address comes first.
    EXPECT_EQ(_db_query_get_result_index(q, dir < c ? dir : c), db_get_top_run_result_index(q));
    EXPECT_EQ(_db_query_get_result_index(q, dir < c ? dir : c), db_get_last_run_result_index(q));
    db_destroy_query(q);
}

TEST_F(RunHistory, NotLoadedReadsNothingAndDeleteStopsCounting)
{
    ASSERT_TRUE(write_file(file_, "Filename,Run Count\r\nD:\\r\\a.txt,4\r\n"));
    // Built without build(), so the history is not loaded although the option is on and a file
    // exists.
    db_ = db_fixture_build(history_spec());
    db_query *q = db_query_create(db_, 0, nullptr, nullptr);
    db_query_search(q, 0, 0, 0, 0, 0, 0, 1, "", 0, "", 0, 0, 0, 1);
    ASSERT_TRUE(pump_until_idle(db_));
    EXPECT_EQ(0u, db_get_run_count_by_filename(db_, "D:\\r\\a.txt"));
    // Without a loaded history the count is refused with 0, and the save below must not touch the
    // file, or its 4 runs would be replaced by an empty history.
    EXPECT_EQ(0u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    EXPECT_EQ(-1, db_get_top_run_result_index(q));
    db_run_history_save(db_);
    EXPECT_EQ("Filename,Run Count\r\nD:\\r\\a.txt,4\r\n", saved());
    EXPECT_EQ(1, db_run_history_changed(db_));  // on: loads
    EXPECT_EQ(4u, db_get_run_count_by_filename(db_, "D:\\r\\a.txt"));
    // The option and the loaded state now agree, so a second call does nothing and returns 0.
    EXPECT_EQ(0, db_run_history_changed(db_));
    // Removes the file and stops counting although the option is still 1. The next count returns
    // 0, and a save does not create the file again.
    db_run_history_delete(db_);
    check();
    EXPECT_FALSE(file_exists(file_));
    EXPECT_EQ(0u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    db_run_history_save(db_);
    EXPECT_FALSE(file_exists(file_));
    EXPECT_EQ(1, db_run_history_changed(db_));
    // The call before this one switched the history on again without a file, so the count starts
    // at 1 and does not continue from the deleted 4.
    EXPECT_EQ(1u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    {
        ScopedValue<int8_t> off(run_history_enabled, 0);
        EXPECT_EQ(1, db_run_history_changed(db_));  // off: saves and clears
    }
    check();
    // The file has the run while memory has none, which shows that the save came before the clear.
    EXPECT_NE(std::string::npos, saved().find("\"D:\\r\\a.txt\",1,"));
    EXPECT_EQ(0u, db_get_run_count_by_filename(db_, "D:\\r\\a.txt"));
    db_destroy_query(q);
}

TEST_F(RunHistory, TheDatabaseLoadLinksTheFileWhenTheHistoryIsOn)
{
    const std::string db_path = dir_.file("history.db");
    {
        // Saves a database file for the loads below. The run history is never loaded into this
        // database, so the links seen later must come from the CSV file.
        struct db *built = db_fixture_build(history_spec());
        DbOption option(db_path);
        db_save(built, 0);
        db_fixture_free(built);
    }
    ASSERT_TRUE(write_file(file_, "Filename,Run Count,Last Run Date\r\nd:\\R\\SAME\\S.TXT,3,9\r\n"
                                  "D:\\r\\dir,2,8\r\nD:\\r\\gone.txt,5,7\r\n"));
    struct Case {
        const char *name;
        int8_t enabled;
        uint32_t file_count, folder_count;
        std::vector<std::string> entries;
    };
    // Entries sort by count: 5, 3, 2. gone.txt has no item in the database and still keeps its
    // entry, so its history is not lost. With the option off nothing is loaded and every count is
    // 0.
    const Case cases[] = {
        {"on", 1, 3, 2, {"D:\\r\\gone.txt|5|7", "d:\\R\\SAME\\S.TXT|3|9", "D:\\r\\dir|2|8"}},
        {"off", 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int8_t> enabled(run_history_enabled, c.enabled);
        DbOption option(db_path);
        db_ = db_create();
        ASSERT_NE(nullptr, db_->job_thread);
        // Waits on the thread itself and pumps nothing, so the load-complete event stays queued
        // and can be cancelled below.
        os_thread_wait(db_->job_thread, INFINITE);
        EXPECT_EQ(c.enabled, db_->run_history_loaded);
        EXPECT_EQ(c.entries, entries());
        // Both indexes' records of the path share its entry.
        EXPECT_EQ(c.file_count, count_of(item("D:\\r\\same\\s.txt", false, 0)));
        EXPECT_EQ(c.file_count, count_of(item("D:\\r\\same\\s.txt", false, 1)));
        EXPECT_EQ(c.folder_count, count_of(item("D:\\r\\dir", true)));
        EXPECT_EQ(0u, count_of(item("D:\\r\\a.txt", false)));
        check();
        // The load-complete step would rebuild: these indexes are not configured.
        event_cancel(_db_load_complete_proc, db_);
        // This database came from db_create, so it is ended with db_destroy and not with the
        // fixture's free.
        db_destroy(db_);
        db_ = nullptr;
    }
}

TEST_F(RunHistory, CountingAPathFreesNoEntryThatAMovedItemStillNames)
{
    build("Filename,Run Count\r\nD:\\r\\a.txt,4\r\n");
    // B.txt plays a record that was moved away from D:\r\a.txt and kept its link.
    void *moved = item("D:\\r\\B.txt", false);
    auto *entry =
        static_cast<db_run_history_link *>(_db_run_history_find_item(db_, item("D:\\r\\a.txt", false)))
            ->entry;
    // Two records now share one entry although only one of them is at its path. Updating the link
    // of a.txt alone and freeing the old entry would leave the moved record's link pointing at
    // freed memory.
    _db_run_history_add_link(db_, 0, moved, entry);
    check();
    // 4 + 1 = 5 for the path. The moved record must have no link left: its count reads 0, and
    // unlinking it finds nothing and returns null.
    EXPECT_EQ(5u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1));
    check();
    EXPECT_EQ(0u, count_of(moved));
    EXPECT_EQ(nullptr, _db_run_history_unlink_item(db_, moved));
}

// Searches read the run counts and dates run of the history, and live queries follow them through
// a new count, a folder rename (whose file keeps its link) and a file added at a path with history.
TEST_F(RunHistory, SearchesAndLiveQueriesReadTheCountsAndDatesRun)
{
    build("Filename,Run Count,Last Run Date\r\nD:\\r\\a.txt,5,2020-05-01T10:00:00Z\r\n"
          "D:\\r\\dir\\c.txt,2,2020-06-01T10:00:00Z\r\nD:\\r\\dir,1,2019-06-01T10:00:00Z\r\n"
          "D:\\r\\new.txt,3,2020-07-01T10:00:00Z\r\n");
    const char *const texts[] = {"runcount:5", "runcount:>0", "!runcount:0", "dr:2020", "dr:2019"};
    std::vector<live_search> queries;
    for (const char *text : texts) queries.push_back(live_search_open(db_, text, 0));
    auto found = [&](size_t n) {
        std::set<std::string> paths;
        db_result_item r;
        // Has no count to go by: the loop ends when _db_query_get_result reports no result at
        // index i. A set is used because only membership matters here, not order.
        for (int32_t i = 0; _db_query_get_result(queries[n].query, &r, i); i++)
            paths.insert(full_path(r.item));
        return paths;
    };
    typedef std::set<std::string> paths;
    struct Step {
        const char *what;
        std::function<void()> run;
        std::vector<paths> expected;  // per text
    };
    const file_info none = {FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE,
                            FILE_INFO_NOT_AVAILABLE, 0x10};
    const file_info three = {3, FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE, FILE_INFO_NOT_AVAILABLE,
                             0x20};
    const paths ran = {"D:\\r\\a.txt", "D:\\r\\dir", "D:\\r\\dir\\c.txt"};
    // The expected sets follow the order of texts. a.txt's run makes its count 6 and its date the
    // present, so it leaves runcount:5 and dr:2020. After the rename, moved\c.txt keeps its 2
    // runs, while the folder has no history at its new path and drops out everywhere. new.txt had
    // an entry from the start, and adding the file links it with count 3 and a date in 2020.
    const std::vector<Step> steps = {
        {"loaded",
         [] {},
         {{"D:\\r\\a.txt"}, ran, ran, {"D:\\r\\a.txt", "D:\\r\\dir\\c.txt"}, {"D:\\r\\dir"}}},
        {"a.txt runs once more",
         [&] { EXPECT_EQ(6u, db_set_run_count_by_filename(db_, "D:\\r\\a.txt", 1, 1)); },
         {{}, ran, ran, {"D:\\r\\dir\\c.txt"}, {"D:\\r\\dir"}}},
        {"dir renamed",
         [&] {
             _db_folder_move_by_path(db_, _db_index_get(db_, 0), "D:\\r\\dir", "D:\\r\\moved", &none, &none,
                                     &none);
         },
         {{},
          {"D:\\r\\a.txt", "D:\\r\\moved\\c.txt"},
          {"D:\\r\\a.txt", "D:\\r\\moved\\c.txt"},
          {"D:\\r\\moved\\c.txt"},
          {}}},
        {"new.txt added",
         [&] { _db_file_add_by_path(db_, _db_index_get(db_, 0), "D:\\r\\new.txt", &none, &three); },
         {{},
          {"D:\\r\\a.txt", "D:\\r\\moved\\c.txt", "D:\\r\\new.txt"},
          {"D:\\r\\a.txt", "D:\\r\\moved\\c.txt", "D:\\r\\new.txt"},
          {"D:\\r\\moved\\c.txt", "D:\\r\\new.txt"},
          {}}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Lets running searches finish before the step changes the database they read.
        _db_wait(db_, "change");
        step.run();
        pump_queued();
        check();
        for (size_t n = 0; n < queries.size(); n++) EXPECT_EQ(step.expected[n], found(n)) << texts[n];
        // Runs the same texts again as new searches. An empty string means that the live queries,
        // updated in place, show what a full search would find.
        EXPECT_EQ("", fresh_search_diff(db_, queries));
    }
    // The queries go before TearDown frees the database they refer to.
    for (live_search &q : queries) db_destroy_query(q.query);
}

// ---------------------------------------------------------------------------------------------
// The corruption stops

// A log folder named from the parent's process id, which the child inherits.
std::string corrupt_folder()
{
    char pid[32];
    // The call returns 0 when the variable is not set, which is the case in the first process to
    // get here. The child finds the parent's id and so writes its log to the folder the parent
    // reads; with its own id the two would differ.
    if (!GetEnvironmentVariableA("RUN_HISTORY_TEST_PARENT", pid, sizeof(pid))) {
        snprintf(pid, sizeof(pid), "%lu", GetCurrentProcessId());
        SetEnvironmentVariableA("RUN_HISTORY_TEST_PARENT", pid);
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "run-history-corrupt-" + pid;
}

[[noreturn]] void run_history_corrupt_in_child(int row)
{
    const std::string folder = corrupt_folder();
    // The service flag and the temporary folder are set before the log is opened, so that the log
    // is written to the folder the parent looks in.
    debug_is_service = 1;
    set_temp_env(folder);
    debug_open_log(0);
    DbOption option(folder + "\\db file.db");
    struct db *db = db_fixture_build(history_spec());
    // Marks the history as loaded by hand; the child needs no file for the links it makes.
    db->run_history_loaded = 1;
    void *file = find_record(db, "D:\\r\\a.txt", false);
    db->recent_changes_enabled = 1;
    // Row 0 adds an entry for an item that already has one. Row 1 takes the link out of the
    // by-count array behind the history's back, so the unlink still finds it by item but misses it
    // by count.
    if (row == 0) {
        _db_recent_change_add(db, 0, file, 5);
        _db_recent_change_add(db, 0, file, 6);
    } else {
        auto *entry = static_cast<db_run_history_entry *>(_db_pool_alloc(db, sizeof(db_run_history_entry)));
        entry->last_run = 1;
        entry->count = 1;
        entry->length = 0;
        void *link = _db_run_history_add_link(db, 0, file, entry);
        block_array_remove(&db->run_history_links_by_count, _db_run_history_compare_most_run_first, link);
        _db_run_history_unlink_item(db, file);
    }
    // Reached only if the corruption stop did not end the process. The exit code 0 then fails the
    // parent, which expects 1.
    exit(0);
}

TEST(RunHistoryCorruptDeathTest, BrokenArraysStopThroughTheCorruptionStop)
{
    struct Case {
        int row;
        const char *line;
    };
    const Case cases[] = {{0, "recent change pointer exists\r\n"},
                          {1, "corrupt run history count array\r\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string folder = corrupt_folder();
        // Clears a log left under the same process id, whose lines would otherwise be counted
        // below.
        delete_tree(folder);
        CreateDirectoryA(folder.c_str(), nullptr);
        // The empty pattern accepts whatever is on stderr; the message itself is checked in the
        // log.
        EXPECT_EXIT(run_history_corrupt_in_child(c.row), ::testing::ExitedWithCode(1), "");
        int found = 0;
        // Compares whole lines, including the line end. The message must occur exactly once, so a
        // stop that logs twice fails too.
        for (const std::string &line : read_debug_log(folder)) found += line == c.line;
        EXPECT_EQ(1, found);
        delete_tree(folder);
    }
}

}  // namespace

}  // namespace db_run_history_test
