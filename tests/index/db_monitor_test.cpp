// The journal monitors: the reader's chunk walk, filter and fetches; monitoring of an image volume
// from the wait read to the queued records; lost journals; device events through the hidden main
// window; pause and resume; update-all beside a running update thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbt.h>
#include <winioctl.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/mem.h"
#include "base/wchar_buf.h"
#include "db/db_file.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_monitor.h"
#include "index/db_monitor_internal.h"
#include "index/exclude_filter.h"
#include "os/os_thread.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/rebuild_test_support.h"
#include "support/db_test_support.h"
#include "support/folder_volume.h"
#include "support/harness.h"
#include "support/hidden_window.h"
#include "support/journal_wait.h"
#include "support/ntfs_builder.h"
#include "support/ntfs_volume_model.h"
#include "support/scoped_value.h"
#include "support/service_child.h"

namespace db_monitor_test {

namespace {

// The R_ values are the USN_REASON flags of winioctl.h. A_FILE and A_FOLDER are the archive and
// directory file attributes.
constexpr uint32_t R_DATA_EXTEND = 0x2;
constexpr uint32_t R_CREATE = 0x100;
constexpr uint32_t R_DELETE = 0x200;
constexpr uint32_t R_RENAME_OLD = 0x1000;
constexpr uint32_t R_RENAME_NEW = 0x2000;
constexpr uint32_t R_BASIC_INFO = 0x8000;
constexpr uint32_t R_CLOSE = 0x80000000;
constexpr uint32_t A_FILE = 0x20;
constexpr uint32_t A_FOLDER = 0x10;

// Builds an NTFS file reference: the sequence number in the top 16 bits, the record number in the
// low 48. frn_of(30) is 0x000100000000001E, so masking with 0xFFFF gives 30 back.
uint64_t frn_of(uint64_t record, uint16_t sequence = 1)
{
    return (uint64_t(sequence) << 48) | record;
}

// A version 2 record as the journal lays it out; the name follows the 60-byte fixed part.
std::vector<uint8_t> v2_record(uint32_t reason, uint32_t attributes, uint64_t frn, uint64_t parent,
                               const std::u16string &name, uint32_t length = 0, uint16_t name_offset = 60)
{
    // Rounds the record up to 8 bytes so that the next one in a chunk starts aligned. For "a.txt"
    // that is 60 + 10 + 7 = 77, cut down to 72.
    uint32_t size = (60 + uint32_t(name.size()) * 2 + 7) & ~7u;
    // The vector starts zeroed, so the fields not written below (minor version, source info,
    // security id) read as 0.
    std::vector<uint8_t> r(size);
    auto put = [&](size_t at, const void *v, size_t n) { memcpy(r.data() + at, v, n); };
    // A given length changes the stored RecordLength but not the buffer, so a case can state a
    // false length over bytes that are really there.
    uint32_t record_length = length ? length : size;
    // The name length is in bytes, not characters: 10 for "a.txt", which is the length the bad
    // file name log line reports.
    uint16_t major = 2, name_length = uint16_t(name.size() * 2);
    uint64_t usn = 4096, time = 132223104000000000ull;
    put(0, &record_length, 4);
    put(4, &major, 2);
    put(8, &frn, 8);
    put(16, &parent, 8);
    put(24, &usn, 8);
    put(32, &time, 8);
    put(40, &reason, 4);
    put(52, &attributes, 4);
    put(56, &name_length, 2);
    put(58, &name_offset, 2);
    // The name is copied to offset 60 whatever name_offset says, so a false offset spoils the
    // field and not the layout.
    put(60, name.data(), name.size() * 2);
    return r;
}

// One read's bytes: the next USN, then the records.
std::vector<uint8_t> chunk(const std::vector<std::vector<uint8_t>> &records, uint64_t next_usn = 8192)
{
    // A read without records is therefore exactly 8 bytes long, the size park_update_thread tests
    // for.
    std::vector<uint8_t> out(8);
    memcpy(out.data(), &next_usn, 8);
    for (const auto &r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// A copy of the parts of a usn_update that the cases compare. It owns its name, so it stays valid
// after the list is freed, and the defaulted comparison lets EXPECT_EQ work on whole vectors.
struct Queued {
    std::string name;
    uint32_t reason;
    int want_fd, want_parent_fd;
    bool operator==(const Queued &) const = default;
};

// Lets gtest print a mismatch readably. The stream goes back to decimal after the reason, and the
// two want flags are printed side by side, as in "a.txt 100 11".
std::ostream &operator<<(std::ostream &os, const Queued &q)
{
    return os << q.name << " " << std::hex << q.reason << std::dec << " " << q.want_fd << q.want_parent_fd;
}

// Walks the list in queue order and copies it. The list still belongs to the caller, who has to
// free it.
std::vector<Queued> queued_of(const usn_update_list &list)
{
    std::vector<Queued> out;
    for (usn_update *u = list.first; u; u = u->next)
        out.push_back({std::string(u->name(), u->name_length), u->reason, u->want_fd, u->want_parent_fd});
    return out;
}

// A db whose reader settings a case sets, and a monitor of a volume index it never opens.
struct ReaderDb {
    // Declared ahead of the monitor and created before the constructor body runs, which then fills
    // in the db's layout and exclude settings.
    struct db *db = _db_new(nullptr);
    db_index_volume index = {};
    db_monitor monitor = {};
    ReaderDb(uint32_t layout = 0, const char *exclude_files = "")
    {
        ui_thread_init();
        _db_layout_set_flags(&db->layout, layout);
        // The pattern is parsed only when there is one; the full path flags are refreshed after it
        // either way, so they match the final filter.
        if (*exclude_files) exclude_filter_parse_pattern(&db->exclude->exclude_files, exclude_files);
        exclude_filter_update_full_path_flags(db->exclude);
        // The reader gets a monitor with nothing but its index and service id set. An id of -1
        // marks a monitor run by this process, while one served by the service has another value.
        monitor.index = &index;
        monitor.service_monitor_id = -1;
    }
    // The index and monitor are plain members that were never linked into the db, so destroying
    // the db is the whole cleanup.
    ~ReaderDb() { db_destroy(db); }
    ReaderDb(const ReaderDb &) = delete;
    ReaderDb &operator=(const ReaderDb &) = delete;
    // Feeds prepared bytes to the chunk walk as if a journal read had returned them. Records are
    // appended to the list, which the caller frees even when the result is 0.
    int read(const std::vector<uint8_t> &bytes, usn_update_list *list)
    {
        return _db_monitor_read_chunk(db, &monitor, 0, bytes.data(), uint32_t(bytes.size()), list);
    }
};

// ---------------------------------------------------------------------------------------------
// The chunk walk

struct ChunkCase {
    // Also the key between the two processes of the log test: the child prints it and the parent
    // looks its lines up by it, so each case needs its own one-line text.
    const char *what;
    std::vector<uint8_t> bytes;
    int ok;
    std::vector<std::string> names;
    const char *line;  // the log line of the fault, or null
};

// The table is built anew on each call. The test process and the log child both call it, so they
// walk the same cases in the same order.
std::vector<ChunkCase> chunk_cases()
{
    auto a = v2_record(R_CREATE, A_FILE, frn_of(30), NTFS_ROOT_FRN, u"a.txt");
    auto b = v2_record(R_CREATE, A_FILE, frn_of(31), NTFS_ROOT_FRN, u"b.txt");
    std::vector<uint8_t> cut = chunk({a, b});
    // Both records are 72 bytes, so the chunk is 8 + 72 + 72 = 152 bytes. Cutting it to 120 leaves
    // 40 bytes of the second record, fewer than its 60-byte fixed part.
    cut.resize(cut.size() - b.size() + 40);
    // In each faulty case "a.txt" comes first and is sound. The length 0xFFFFFFF8 is a multiple of
    // 8 and would wrap in a 32-bit sum: the second record starts at 80, and 80 + 0xFFFFFFF8 is 72.
    // The bad name offset ends at 70 + 10 = 80, past the record's 72 bytes.
    return {
        {"two sound records", chunk({a, b}), 1, {"a.txt", "b.txt"}, nullptr},
        {"a fixed part past the data", cut, 0, {"a.txt"}, "read usn journal: record overflow"},
        {"a RecordLength past the bytes left",
         chunk({a, v2_record(R_CREATE, A_FILE, frn_of(31), NTFS_ROOT_FRN, u"b.txt", 0xFFFFFFF8u)}),
         0,
         {"a.txt"},
         "read usn journal: record overflow"},
        {"a RecordLength below the fixed part",
         chunk({a, v2_record(R_CREATE, A_FILE, frn_of(31), NTFS_ROOT_FRN, u"b.txt", 40)}),
         0,
         {"a.txt"},
         "read usn journal: bad record length 40"},
        {"a name past its record",
         chunk({a, v2_record(R_CREATE, A_FILE, frn_of(31), NTFS_ROOT_FRN, u"b.txt", 0, 70)}),
         0,
         {"a.txt"},
         "read usn journal: bad file name offset 70, length 10"},
    };
}

// Checks both halves of the rule: the result tells whether the chunk was sound, and the list holds
// exactly the records ahead of the fault. Comparing all the names also shows that nothing from the
// bad record on was queued.
TEST(JournalReader, MalformedChunkEndsTheReadAndKeepsTheRecordsBeforeIt)
{
    for (const ChunkCase &c : chunk_cases()) {
        SCOPED_TRACE(c.what);
        ReaderDb r;
        usn_update_list list = {};
        EXPECT_EQ(c.ok, r.read(c.bytes, &list));
        std::vector<std::string> names;
        for (const Queued &q : queued_of(list)) names.push_back(q.name);
        EXPECT_EQ(c.names, names);
        // The list needs freeing after a failed read too, since the records before the fault are
        // in it.
        _db_usn_update_list_free(&list);
    }
}

// Runs the chunk cases with the debug log open; args: none.
TEST_CHILD(journal_reader_chunk_log)
{
    // Opened before the first case so that each fault line is written to the log the parent reads.
    debug_open_log(0);
    for (const ChunkCase &c : chunk_cases()) {
        // Printed ahead of the read, so the parent can assign the fault lines that follow to this
        // case.
        debug_printf("case %s\n", c.what);
        ReaderDb r;
        usn_update_list list = {};
        r.read(c.bytes, &list);
        _db_usn_update_list_free(&list);
    }
    return 0;
}

TEST(JournalReader, EachChunkFaultWritesItsLine)
{
    // The child writes its log into this folder through the run options, and the folder is read
    // once the child has exited.
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("journal_reader_chunk_log", options).exit_code);
    std::map<std::string, std::vector<std::string>> lines;
    std::string current;
    // The line is taken by value because its line end is stripped before it is compared with the
    // expected text.
    for (std::string line : read_debug_log(logs.path())) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Lines are grouped under the last "case " marker. Log lines with neither prefix are
        // ignored, so other output does not disturb the comparison.
        if (line.rfind("case ", 0) == 0)
            current = line.substr(5);
        else if (line.rfind("read usn journal: ", 0) == 0)
            lines[current].push_back(line);
    }
    for (const ChunkCase &c : chunk_cases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> expected;
        if (c.line) expected.push_back(c.line);
        // Indexing the map makes an empty list for a case that logged nothing. The sound chunk
        // thus fails if it wrote a fault line, and a faulty one fails if it wrote its line twice.
        EXPECT_EQ(expected, lines[c.what]);
    }
}

// ---------------------------------------------------------------------------------------------
// What a record asks for

TEST(JournalReader, ReasonLayoutAndSettingsDecideWhatIsQueuedAndWanted)
{
    // One journal record with the settings it is read under. The layout bits are what the db
    // indexes, cache and filter go into the global settings of the same meaning, and the last
    // three fields are the expected outcome.
    struct Case {
        const char *what;
        uint32_t reason;
        uint32_t attributes;
        std::u16string name;
        uint32_t layout;
        int8_t cache;
        uint32_t filter;
        bool kept;
        int want_fd, want_parent_fd;
    };
    const uint32_t ALL = 0xFFFFFFFF;
    // Rows differ from a neighbour by one setting where they can. In "filter without create" the
    // reason 0x102 loses 0x100, and the 0x2 that is left still counts because size is indexed. The
    // item's own information is not wanted after a delete or a plain old name, where the name no
    // longer stands for the item, yet the parent's is wanted for each kept record.
    const Case cases[] = {
        {"delete", R_DELETE | R_CLOSE, A_FILE, u"a.txt", 0x1F, 1, ALL, true, 0, 1},
        {"delete with a size change", R_DELETE | R_DATA_EXTEND, A_FILE, u"a.txt", 0x1F, 1, ALL, true, 0, 1},
        {"new name", R_RENAME_NEW, A_FILE, u"a.txt", 0, 0, ALL, true, 1, 1},
        {"old name", R_RENAME_OLD, A_FILE, u"a.txt", 0, 0, ALL, true, 0, 1},
        {"old name with an attribute change", R_RENAME_OLD | R_BASIC_INFO, A_FILE, u"a.txt", 0x10, 0, ALL,
         true, 1, 1},
        {"create", R_CREATE | R_CLOSE, A_FILE, u"résumé.txt", 0, 0, ALL, true, 1, 1},
        {"size change, nothing indexed, cache off", R_DATA_EXTEND | R_CLOSE, A_FILE, u"a.txt", 0, 0, ALL,
         false, 0, 0},
        {"size change, size indexed", R_DATA_EXTEND, A_FILE, u"a.txt", 0x1, 0, ALL, true, 1, 1},
        {"size change, attributes indexed", R_DATA_EXTEND, A_FILE, u"a.txt", 0x10, 0, ALL, true, 1, 1},
        {"size change, folder sizes only", R_DATA_EXTEND, A_FILE, u"a.txt", 0x20, 0, ALL, false, 0, 0},
        {"size change, cache on", R_DATA_EXTEND, A_FILE, u"a.txt", 0, 1, ALL, true, 1, 1},
        {"close alone", R_CLOSE, A_FILE, u"a.txt", 0x1F, 1, ALL, false, 0, 0},
        {"filter 0", R_CREATE, A_FILE, u"a.txt", 0x1F, 1, 0, false, 0, 0},
        {"filter without create", R_CREATE | R_DATA_EXTEND, A_FILE, u"a.txt", 0x1, 0, ~R_CREATE, true, 1, 1},
        {"excluded file created", R_CREATE, A_FILE, u"a.tmp", 0, 0, ALL, false, 0, 0},
        {"excluded name on a folder", R_CREATE, A_FOLDER, u"b.tmp", 0, 0, ALL, true, 1, 1},
        // A rename is passed on whatever its names, so the apply can add or remove the file.
        {"renamed from an excluded name", R_RENAME_OLD, A_FILE, u"x.tmp", 0, 0, ALL, true, 0, 1},
        {"renamed to an excluded name", R_RENAME_NEW, A_FILE, u"a.tmp", 0, 0, ALL, true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both settings are globals, so they are put back at the end of each round and no case
        // sees the values of the one before.
        ScopedValue<int8_t> cache(extended_information_cache_monitor, c.cache);
        ScopedValue<uint32_t> filter(usn_record_filter, c.filter);
        // The same exclude pattern is set for all rows. It matters only to the .tmp names.
        ReaderDb r(c.layout, "*.tmp");
        usn_update_list list = {};
        // The read succeeds even when the record is dropped: a record nobody wants is not a fault
        // and must not end the chunk.
        EXPECT_EQ(
            1, r.read(chunk({v2_record(c.reason, c.attributes, frn_of(30), NTFS_ROOT_FRN, c.name)}), &list));
        std::vector<Queued> expected;
        std::string name;
        // The expected name is turned into UTF-8 one UTF-16 unit at a time, which is enough for
        // names without surrogate pairs. Each é becomes two bytes, so the 10 characters of
        // "résumé.txt" become 12 bytes.
        for (char16_t ch : c.name) {
            wchar_t w = wchar_t(ch);
            char buf[8];
            int n = wchar_to_utf8_counted(buf, &w, 1);
            name.append(buf, size_t(n));
        }
        // The queued reason is what the filter let through, not the reason the record carried.
        if (c.kept) expected.push_back({name, c.reason & c.filter, c.want_fd, c.want_parent_fd});
        EXPECT_EQ(expected, queued_of(list));
        // Dropped cases leave the list empty, so there is nothing to look at.
        if (list.first) {
            EXPECT_EQ(frn_of(30), list.first->id[0]);
            EXPECT_EQ(NTFS_ROOT_FRN, list.first->parent_id[0]);
            EXPECT_EQ(c.attributes, list.first->attributes);
            // Each update points back at the monitor that read it, so an update taken from the
            // queue can be traced to its volume.
            EXPECT_EQ(&r.monitor, list.first->monitor);
        }
        _db_usn_update_list_free(&list);
    }
}

// ---------------------------------------------------------------------------------------------
// Shared fetches

std::map<uint64_t, int> fetch_counts;

// Replaces the real information read. It counts the calls by file reference and returns the low 16
// bits as the size, so a size tells whose information it is: 30 for frn_of(30) and 5 for the root.
void counting_fetch(const volume_ntfs_file_info_request *request, file_info *out)
{
    fetch_counts[request->frn]++;
    file_info_init(out);
    out->size = request->frn & 0xFFFF;
    out->attributes = 0x20;
}

TEST(JournalReader, EachIdIsFetchedOnceAndAParentReadInTheSameChunkIsNotFetched)
{
    // The counts are a global and would otherwise carry over from another use in the same process.
    fetch_counts.clear();
    ScopedValue<void (*)(const volume_ntfs_file_info_request *, file_info *)> fetcher(
        _db_monitor_ntfs_get_file_info, counting_fetch);
    // Size is indexed here because the third record is a mere size change, which would be dropped
    // with nothing indexed and the cache off.
    ReaderDb r(0x1);
    usn_update_list list = {};
    // The folder's own record comes before those of its child, and the child appears twice, so one
    // chunk covers a parent read in the same chunk as well as a repeated id.
    ASSERT_EQ(1, r.read(chunk({
                            v2_record(R_CREATE, A_FOLDER, frn_of(30), NTFS_ROOT_FRN, u"dir"),
                            v2_record(R_CREATE, A_FILE, frn_of(31), frn_of(30), u"one.txt"),
                            v2_record(R_DATA_EXTEND, A_FILE, frn_of(31), frn_of(30), u"one.txt"),
                            v2_record(R_DELETE, A_FILE, frn_of(32), NTFS_ROOT_FRN, u"gone.txt"),
                        }),
                        &list));
    // The four records want seven pieces of information: item and parent for the first three, the
    // parent alone for the delete. Sharing brings that down to three calls.
    _db_monitor_fetch_file_info(r.db, &r.monitor, 0, nullptr, &list);
    // The folder and the root once each, the file once; the deleted file is not asked for.
    EXPECT_EQ((std::map<uint64_t, int>{{frn_of(30), 1}, {frn_of(31), 1}, {NTFS_ROOT_FRN, 1}}), fetch_counts);
    std::vector<usn_update *> u;
    for (usn_update *p = list.first; p; p = p->next) u.push_back(p);
    ASSERT_EQ(4u, u.size());
    EXPECT_EQ(30u, u[0]->fd.size);
    EXPECT_EQ(5u, u[0]->parent_fd.size);
    // The file's parent information comes from the folder's own record of this read.
    EXPECT_EQ(30u, u[1]->parent_fd.size);
    EXPECT_EQ(31u, u[1]->fd.size);
    // The whole structures are compared, so the second record of the same file has to hold the
    // same information as the first and not just the same size.
    EXPECT_EQ(0, memcmp(&u[1]->fd, &u[2]->fd, sizeof(file_info)));
    EXPECT_EQ(0, memcmp(&u[1]->parent_fd, &u[2]->parent_fd, sizeof(file_info)));
    // The deleted item keeps the "not available" size as its mark that nothing was read, while its
    // parent, the root, was still filled in.
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, u[3]->fd.size);
    EXPECT_EQ(5u, u[3]->parent_fd.size);
    _db_usn_update_list_free(&list);
}

// ---------------------------------------------------------------------------------------------
// Monitoring an image volume

NtfsImage small_image()
{
    // The tests rely on these numbers: records 20 to 22 exist, and 23 and up are used for files
    // the image does not hold. The size 20 of b.txt is checked again when its information is read.
    NtfsImage image;
    image.set(20, ntfs_simple_record(NTFS_ROOT_FRN, u"a.txt", 10, false));
    image.set(21, ntfs_simple_record(NTFS_ROOT_FRN, u"docs", 0, true));
    image.set(22, ntfs_simple_record(frn_of(21), u"b.txt", 20, false));
    return image;
}

// Builds on one image volume with an active journal. The tests append records to that journal and
// watch them travel through the monitor into the db's queue.
class JournalMonitor : public RebuildTest {
protected:
    MonitorDelays delays_;
    ImageVolume x_{small_image()};

    void SetUp() override
    {
        RebuildTest::SetUp();
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on
        // without its volume.
        ASSERT_TRUE(x_.registered);
        // The journal has to be active before a test builds its db, since the monitor that the
        // build adds reads from it.
        ASSERT_TRUE(os_volume_image_journal_activate(x_.journal.c_str()));
        settings_.ntfs_volume(x_.volume, "X:", "", "", 1);
    }
    int64_t append(uint32_t reason, uint32_t attributes, uint64_t frn, uint64_t parent, const char *name)
    {
        // The result is the append's own. Callers take a value of 0 or more as success.
        os_volume_image_change change = {reason, attributes, frn, parent, 132223104000000000ll, name};
        return os_volume_image_journal_append(x_.journal.c_str(), &change);
    }
    os_volume_image_journal_info journal()
    {
        os_volume_image_journal_info info = {};
        EXPECT_TRUE(os_volume_image_journal_get_info(x_.journal.c_str(), &info));
        return info;
    }
    // The index has read everything the journal holds and no update is on its way.
    bool caught_up(struct db *db)
    {
        // There may be no index while a rebuild is under way. That counts as not caught up, so
        // that the wait goes on.
        if (!db->index_first) return false;
        auto *index = static_cast<db_index_volume *>(db->index_first);
        // The pending updates are looked at under the monitor lock, which guards them along with
        // the record queue.
        EnterCriticalSection(&db->monitor_lock);
        bool idle = !db->ntfs_update_first;
        LeaveCriticalSection(&db->monitor_lock);
        // The position alone is not the whole condition: the update thread must also be gone and
        // no update pending, so that the queue is complete when the caller takes it.
        return idle && !db->ntfs_update_thread && index->next_usn == uint64_t(journal().next_usn);
    }
    // The queued records, taken from the db.
    std::vector<Queued> take_queue(struct db *db)
    {
        EnterCriticalSection(&db->monitor_lock);
        // Taking over both ends and clearing them under one lock leaves the db with a consistent
        // empty queue. The records now belong to this function, which copies and frees them
        // outside the lock.
        usn_update_list list = {db->ntfs_usn_first, db->ntfs_usn_last};
        db->ntfs_usn_first = db->ntfs_usn_last = nullptr;
        LeaveCriticalSection(&db->monitor_lock);
        std::vector<Queued> out = queued_of(list);
        _db_usn_update_list_free(&list);
        return out;
    }
    // Appends the records while a job holds the db, so that no apply takes them, and waits until
    // the monitor has read them; then the queue.
    std::vector<Queued> changes(struct db *db, const std::vector<os_volume_image_change> &records)
    {
        // The job must hold the db before the first append. Started later, it would leave room for
        // an apply to empty the queue before take_queue sees it.
        TestJob job;
        job.db = db;
        job.start();
        // EXPECT is used throughout because gtest's ASSERT macros work only in functions that
        // return void.
        for (const os_volume_image_change &c : records)
            EXPECT_GE(os_volume_image_journal_append(x_.journal.c_str(), &c), 0);
        EXPECT_TRUE(pump_until([&] { return caught_up(db); }));
        std::vector<Queued> out = take_queue(db);
        job.release_now();
        // The db is left idle, so that a following call starts its own job on a db with no work
        // left over.
        EXPECT_TRUE(pump_until_idle(db));
        return out;
    }
    // Reads the state under the monitor lock, since the monitor's other threads may be changing
    // it.
    static int32_t state_of(struct db *db, db_monitor *m)
    {
        EnterCriticalSection(&db->monitor_lock);
        int32_t state = m->state;
        LeaveCriticalSection(&db->monitor_lock);
        return state;
    }
};

// Builds one journal record for the case tables. The members left out here, the upper halves of
// the ids that the ReFS test sets, take their default of 0.
os_volume_image_change change(uint32_t reason, uint32_t attributes, uint64_t frn, uint64_t parent,
                              const char *name)
{
    return {reason, attributes, frn, parent, 132223104000000000ll, name};
}

TEST_F(JournalMonitor, AppendedRecordsWakeTheMonitorAndAreQueuedWithTheJournalsNextUsn)
{
    struct db *db = rebuilt_db();
    ASSERT_EQ(1, db->ntfs_monitor_count);
    EXPECT_NE(nullptr, db->monitor_thread);
    // The single monitor watches the single index, so reading that index's next USN in caught_up
    // tells how far the monitor has come.
    EXPECT_EQ(db->index_first, db->ntfs_monitor_first->index);
    EXPECT_TRUE(take_queue(db).empty());

    struct Case {
        const char *what;
        uint32_t filter;
        std::vector<os_volume_image_change> records;
        std::vector<Queued> queued;
    };
    // With filter 0 the queue stays empty, yet changes still waits for the index to reach the
    // journal's next USN. The case thus shows that the position moves past records that were
    // dropped.
    const Case cases[] = {
        {"a new file",
         0xFFFFFFFF,
         {change(R_CREATE | R_CLOSE, A_FILE, frn_of(23), NTFS_ROOT_FRN, "new.txt")},
         {{"new.txt", R_CREATE | R_CLOSE, 1, 1}}},
        {"a size change and a rename pair",
         0xFFFFFFFF,
         {change(R_DATA_EXTEND | R_CLOSE, A_FILE, frn_of(20), NTFS_ROOT_FRN, "a.txt"),
          change(R_RENAME_OLD, A_FILE, frn_of(22), frn_of(21), "b.txt"),
          change(R_RENAME_NEW, A_FILE, frn_of(22), NTFS_ROOT_FRN, "c.txt")},
         {{"a.txt", R_DATA_EXTEND | R_CLOSE, 1, 1},
          {"b.txt", R_RENAME_OLD, 0, 1},
          {"c.txt", R_RENAME_NEW, 1, 1}}},
        {"filter 0", 0, {change(R_CREATE | R_CLOSE, A_FILE, frn_of(24), NTFS_ROOT_FRN, "x.txt")}, {}},
    };
    // The cases share one db and run in order, so each begins at the position where the one before
    // it ended.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedValue<uint32_t> filter(usn_record_filter, c.filter);
        // Each case is read only once the monitor waits again from the new position.
        EXPECT_EQ(c.queued, changes(db, c.records));
    }
    db_destroy(db);
}

TEST_F(JournalMonitor, ReadRecordsCarryTheItemsAndParentsCurrentInformation)
{
    // The record names the file and the reason but carries no size, so whatever size the update
    // holds must have been read from the volume.
    struct db *db = rebuilt_db();
    ASSERT_EQ(1, db->ntfs_monitor_count);
    TestJob job;
    job.db = db;
    job.start();
    ASSERT_GE(append(R_DATA_EXTEND | R_CLOSE, A_FILE, frn_of(22), frn_of(21), "b.txt"), 0);
    ASSERT_TRUE(pump_until([&] { return caught_up(db); }));
    EnterCriticalSection(&db->monitor_lock);
    // One record was appended, so its pointer is all that is needed from the queue. Both ends are
    // cleared under the lock and the test now owns the update.
    usn_update *u = db->ntfs_usn_first;
    db->ntfs_usn_first = db->ntfs_usn_last = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(nullptr, u->next);
    // 20 is the size small_image gives b.txt in its record 22.
    EXPECT_EQ(20u, u->fd.size);
    EXPECT_NE(0u, u->parent_fd.attributes & A_FOLDER);
    // An update is a single allocation, so one taken on its own is freed with mem_free and needs
    // no list call.
    mem_free(u);
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db));
    db_destroy(db);
}

TEST(MonitorControl, StartingWithoutMonitorsMakesNoThreadAndNoEvents)
{
    ui_thread_init();
    struct db *db = _db_new(nullptr);
    _db_monitor_start_all(db);
    EXPECT_EQ(nullptr, db->monitor_thread);
    EXPECT_EQ(nullptr, db->monitor_stop_event);
    EXPECT_EQ(nullptr, db->monitor_wake_event);
    // Cleaning up a db whose monitoring never started is allowed and reports 0.
    EXPECT_EQ(0, _db_monitor_cleanup(db));
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// Device events

const GUID guid_lock = OS_GUID_IO_VOLUME_LOCK;
// These are objects and not direct uses of the macros because the case tables store their
// addresses.
const GUID guid_unlock = OS_GUID_IO_VOLUME_UNLOCK;
const GUID guid_lock_failed = OS_GUID_IO_VOLUME_LOCK_FAILED;
const GUID guid_dismount = OS_GUID_IO_VOLUME_DISMOUNT;
const GUID guid_dismount_failed = OS_GUID_IO_VOLUME_DISMOUNT_FAILED;

TEST_F(JournalMonitor, DeviceEventsStopRestartAndUnregisterTheVolumesMonitor)
{
    // A stopped volume stays stopped until a restart or an arrival.
    ScopedValue<int32_t> retry(monitor_retry_delay, 600000);
    struct db *db = _db_new(nullptr);
    // The window is made before the rebuild that adds the monitor. The monitor's notification is
    // then checked to exist, and the events below are sent to this window.
    scoped_hidden_window window(db);
    rebuild(db);
    db_index *index = db->index_first;
    ASSERT_EQ(1, db->ntfs_monitor_count);
    // Both pointers are kept for the whole loop. That holds because no case may replace the index
    // or the monitor, which each round checks first.
    db_monitor *m = db->ntfs_monitor_first;
    ASSERT_NE(nullptr, m->device_notification);
    ASSERT_NE(INVALID_HANDLE_VALUE, m->read_handle);

    enum Effect { STOPPED, RESTARTED, UNREGISTERED, UNTOUCHED };
    struct Case {
        const char *what;
        WPARAM event;
        DWORD type;
        const GUID *guid;
        DWORD unit_mask;
        Effect effect;
    };
    // Bit 0 of a unit mask is drive A:, so X: is bit 23 and C: is bit 2.
    const DWORD x_mask = 1u << ('X' - 'A'), c_mask = 1u << 2;
    // The order matters, since all rows act on the same monitor. A stopping row is followed by one
    // that restarts it, the event for C: comes while the monitor is running, and "remove complete"
    // is last because it drops the registration that the handle events name.
    const Case cases[] = {
        {"lock", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_lock, 0, STOPPED},
        {"unlock", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_unlock, 0, RESTARTED},
        {"lock again", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_lock, 0, STOPPED},
        {"lock failed", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_lock_failed, 0, RESTARTED},
        {"dismount", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_dismount, 0, STOPPED},
        {"dismount failed", DBT_CUSTOMEVENT, DBT_DEVTYP_HANDLE, &guid_dismount_failed, 0, RESTARTED},
        {"query remove", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_HANDLE, nullptr, 0, STOPPED},
        {"query remove failed", DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVTYP_HANDLE, nullptr, 0, RESTARTED},
        {"remove pending", DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_HANDLE, nullptr, 0, STOPPED},
        {"arrival", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, nullptr, x_mask, RESTARTED},
        {"query remove of X:", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_VOLUME, nullptr, x_mask, STOPPED},
        {"query remove failed of X:", DBT_DEVICEQUERYREMOVEFAILED, DBT_DEVTYP_VOLUME, nullptr, x_mask,
         RESTARTED},
        {"query remove of C:", DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_VOLUME, nullptr, c_mask, UNTOUCHED},
        {"remove complete", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_HANDLE, nullptr, 0, UNREGISTERED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Just one of the two layouts is sent. Both begin with the size and device type, from
        // which the receiver learns which one it has.
        union {
            DEV_BROADCAST_HANDLE handle;
            DEV_BROADCAST_VOLUME volume;
        } data = {};
        if (c.type == DBT_DEVTYP_HANDLE) {
            data.handle.dbch_size = sizeof(DEV_BROADCAST_HANDLE);
            data.handle.dbch_devicetype = DBT_DEVTYP_HANDLE;
            // A handle event names its monitor by this notification, while a volume event names
            // drives by the unit mask. Both ways of finding the monitor are covered.
            data.handle.dbch_hdevnotify = m->device_notification;
            // The event GUID is used only with DBT_CUSTOMEVENT; the query and remove rows leave it
            // zero.
            if (c.guid) data.handle.dbch_eventguid = *c.guid;
        } else {
            data.volume.dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
            data.volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
            data.volume.dbcv_unitmask = c.unit_mask;
        }
        HDEVNOTIFY before = m->device_notification;
        // The window belongs to this thread, so SendMessageW returns after the window procedure
        // has run and the outcome can be checked at once.
        SendMessageW(window.hwnd(), WM_DEVICECHANGE, c.event, (LPARAM)&data);
        // Nothing was rebuilt: the same index and monitor.
        ASSERT_EQ(index, db->index_first);
        ASSERT_EQ(m, db->ntfs_monitor_first);
        EXPECT_NE(nullptr, db->monitor_thread);
        switch (c.effect) {
        case STOPPED:
            // The volume has no handle of the program until the retry delay or a restart.
            EXPECT_EQ(INVALID_HANDLE_VALUE, m->read_handle);
            EXPECT_EQ(INVALID_HANDLE_VALUE, m->wait_handle);
            EXPECT_EQ(0, state_of(db, m));
            // The notification outlives the stop. Without it the next row's unlock or failure
            // event could not be matched to this monitor.
            EXPECT_EQ(before, m->device_notification);
            break;
        case RESTARTED:
        case UNTOUCHED: {
            // The monitor reads again: a change made now (and one made while it was stopped) arrives.
            std::string name = std::string(c.what) + ".txt";
            // This record also proves UNTOUCHED: the monitor could not catch up with it had the
            // event for C: stopped X:.
            ASSERT_GE(append(R_CREATE | R_CLOSE, A_FILE, frn_of(23), NTFS_ROOT_FRN, name.c_str()), 0);
            EXPECT_TRUE(pump_until([&] { return caught_up(db); }));
            EXPECT_EQ(before, m->device_notification);
            break;
        }
        case UNREGISTERED:
            // The volume-change check that follows registers it again on a new read handle.
            EXPECT_NE(nullptr, m->device_notification);
            EXPECT_NE(INVALID_HANDLE_VALUE, m->read_handle);
            break;
        }
    }
    ASSERT_TRUE(pump_until_idle(db));
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// Pause and resume

TEST_F(JournalMonitor, ResumeAfterAPausedStartGivesEachIndexOneMonitor)
{
    // Paused from the outset, to see that the resume starts the monitor the rebuild added and does
    // not add a second one.
    struct db *db = _db_new(nullptr);
    {
        // A start with monitoring paused: the rebuild adds the monitor but starts nothing.
        ScopedValue<int8_t> paused(monitor_pause, 1);
        rebuild(db);
        EXPECT_EQ(1, db->ntfs_monitor_count);
        EXPECT_EQ(nullptr, db->monitor_thread);
        db_monitor_set_pause(db, 0);
        // Resuming clears the global itself, so the test sees the program's own change and not the
        // end of the ScopedValue.
        EXPECT_EQ(0, monitor_pause);
    }
    ASSERT_EQ(1, db->ntfs_monitor_count);
    // Kept in order to see, after two reads, that the same monitor is still in place.
    db_monitor *m = db->ntfs_monitor_first;
    EXPECT_NE(nullptr, db->monitor_thread);
    // A rename pair split across two reads is read by the one monitor in order.
    std::vector<Queued> first =
        changes(db, {change(R_RENAME_OLD, A_FILE, frn_of(20), NTFS_ROOT_FRN, "a.txt")});
    std::vector<Queued> second =
        changes(db, {change(R_RENAME_NEW, A_FILE, frn_of(20), NTFS_ROOT_FRN, "z.txt")});
    // The halves arrive in separate queues because each call of changes waits for its record to be
    // read before it returns.
    EXPECT_EQ((std::vector<Queued>{{"a.txt", R_RENAME_OLD, 0, 1}}), first);
    EXPECT_EQ((std::vector<Queued>{{"z.txt", R_RENAME_NEW, 1, 1}}), second);
    EXPECT_EQ(m, db->ntfs_monitor_first);

    // A pause lets every volume go; a change made meanwhile is read after the resume.
    db_monitor_set_pause(db, 1);
    EXPECT_EQ(1, monitor_pause);
    // The monitor and the thread are already gone when the pause call returns, without any
    // messages being pumped.
    EXPECT_EQ(0, db->ntfs_monitor_count);
    EXPECT_EQ(nullptr, db->monitor_thread);
    // Nobody watches the journal at this point. The record can arrive later only because the
    // resumed monitor goes on from the index's saved position.
    ASSERT_GE(append(R_CREATE | R_CLOSE, A_FILE, frn_of(23), NTFS_ROOT_FRN, "paused.txt"), 0);
    db_monitor_set_pause(db, 0);
    // Held before anything is pumped, so that no apply takes the record.
    TestJob job;
    job.db = db;
    job.start();
    // The resume has added the monitor again by the time it returns; only its reading needs the
    // pump.
    EXPECT_EQ(1, db->ntfs_monitor_count);
    ASSERT_TRUE(pump_until([&] { return caught_up(db); }));
    EXPECT_EQ((std::vector<Queued>{{"paused.txt", R_CREATE | R_CLOSE, 1, 1}}), take_queue(db));
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db));
    monitor_pause = 0;
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// Update-all beside the update thread

HANDLE parked_event, release_event;
// Counted with an interlocked add, since both the update thread and the main thread can come
// through the read hook.
volatile LONG reads_with_records;
DWORD ui_thread_id;

// Runs after each journal read. It stops the update thread at the worst moment, with the records
// read but the index's next USN not yet moved, where a second reader would still find the old
// position.
void park_update_thread(struct db *, db_monitor *, const void *, DWORD returned)
{
    // The first 8 bytes are the next USN, so a read this short brought no records and does not
    // count.
    if (returned <= 8) return;
    InterlockedIncrement(&reads_with_records);
    // The main thread is counted but never parked. It is the one that sets release_event through
    // the other hook, so waiting here would hang the test.
    if (GetCurrentThreadId() == ui_thread_id) return;
    SetEvent(parked_event);
    WaitForSingleObject(release_event, INFINITE);
}

// Called from within update-all on the main thread; it lets the parked thread go on while
// update-all is running.
void release_update_thread(struct db *)
{
    SetEvent(release_event);
}

TEST_F(JournalMonitor, UpdateAllWhileTheUpdateThreadReadsReadsNothingTwice)
{
    struct db *db = rebuilt_db();
    ASSERT_EQ(1, db->ntfs_monitor_count);
    // Both events are manual reset. Once release_event is set it stays set, so a later read on
    // another thread passes the hook without waiting.
    parked_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reads_with_records = 0;
    ui_thread_id = GetCurrentThreadId();
    {
        // The hooks last for this block only, so they are removed before the events they use are
        // closed.
        ScopedValue<void (*)(struct db *, db_monitor *, const void *, DWORD)> after_read(
            _db_monitor_after_read_hook, park_update_thread);
        ScopedValue<void (*)(struct db *)> update_all(_db_monitor_update_all_hook, release_update_thread);
        ASSERT_GE(append(R_CREATE | R_CLOSE, A_FILE, frn_of(23), NTFS_ROOT_FRN, "new.txt"), 0);
        // The update thread has read the record and waits before it takes the next USN.
        ASSERT_TRUE(pump_until([&] { return db->ntfs_update_thread != nullptr; }));
        // Waits without pumping, so no message is handled on this thread between the park and the
        // call to update-all.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(parked_event, 60000));
        _db_monitor_ntfs_update_all_now(db);
        // Update-all has to finish with the update thread before it returns, which it can do only
        // because its hook released the thread.
        EXPECT_EQ(nullptr, db->ntfs_update_thread);
        ASSERT_TRUE(pump_until([&] { return caught_up(db); }));
        ASSERT_TRUE(pump_until_idle(db));
    }
    // One read brought the record, whichever thread did it. A second count would mean that the
    // same records were read from the old position again.
    EXPECT_EQ(1, reads_with_records);
    CloseHandle(parked_event);
    CloseHandle(release_event);
    db_destroy(db);
}

// Adds nothing to its base; it gives the ReFS test a suite name of its own.
class RefsJournalMonitor : public RebuildTest {};

TEST_F(RefsJournalMonitor, VersionThreeRecordsAreQueuedWithTheirWholeIdsAndCurrentInformation)
{
    MonitorDelays delays;
    TempDir dir;
    // The volume is backed by a real folder, so the file information read for a record comes from
    // real files.
    std::string host = dir.file("host");
    make_folder(host);
    make_file(host + "\\old.txt", "o", 132223104000000000ull);
    FolderVolume r(host);
    ASSERT_TRUE(r.registered);
    ASSERT_TRUE(os_volume_image_journal_activate(r.journal.c_str()));
    settings_.refs_volume(r.volume, "R:", "", "", 1);
    struct db *db = rebuilt_db();
    ASSERT_EQ(1, db->refs_monitor_count);
    EXPECT_EQ(0, db->ntfs_monitor_count);
    EXPECT_NE(nullptr, db->monitor_thread);
    auto *index = static_cast<db_index_volume *>(db->index_first);

    // Made after the db was built, so the index can learn of it only from the journal record
    // appended below.
    make_file(host + "\\new.txt", "12345", 132223104000000000ull);
    uint64_t low = 0;
    // The record uses the host file's real id as its lower half, so that the information read
    // finds this very file.
    ASSERT_TRUE(folder_volume_host_id(host + "\\new.txt", &low));
    TestJob job;
    job.db = db;
    job.start();
    // The last two values are the upper halves of the item's and the parent's id. The 1 is there
    // to show that the item's upper half is carried along and not cut off.
    os_volume_image_change c = {R_CREATE | R_CLOSE,   A_FILE,    low, 0x600,
                                132223104000000000ll, "new.txt", 1,   0};
    ASSERT_GE(os_volume_image_journal_append(r.journal.c_str(), &c), 0);
    // The same condition as caught_up in JournalMonitor, but on the ReFS fields of the db, which
    // are kept apart from the NTFS ones.
    ASSERT_TRUE(pump_until([&] {
        os_volume_image_journal_info info = {};
        os_volume_image_journal_get_info(r.journal.c_str(), &info);
        EnterCriticalSection(&db->monitor_lock);
        bool idle = !db->refs_update_first;
        LeaveCriticalSection(&db->monitor_lock);
        return idle && !db->refs_update_thread && index->next_usn == uint64_t(info.next_usn);
    }));
    EnterCriticalSection(&db->monitor_lock);
    usn_update_list list = {db->refs_usn_first, db->refs_usn_last};
    db->refs_usn_first = db->refs_usn_last = nullptr;
    LeaveCriticalSection(&db->monitor_lock);
    EXPECT_EQ((std::vector<Queued>{{"new.txt", R_CREATE | R_CLOSE, 1, 1}}), queued_of(list));
    if (list.first) {
        EXPECT_EQ(low, list.first->id[0]);
        EXPECT_EQ(1u, list.first->id[1]);
        EXPECT_EQ(0x600u, list.first->parent_id[0]);
        EXPECT_EQ(0u, list.first->parent_id[1]);
        // The five bytes of "12345". The record has no size, so this was read from the file.
        EXPECT_EQ(5u, list.first->fd.size);
        EXPECT_NE(0u, list.first->parent_fd.attributes & A_FOLDER);
    }
    _db_usn_update_list_free(&list);
    job.release_now();
    ASSERT_TRUE(pump_until_idle(db));
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// Volumes watched by the service

// A local volume X: and a volume Y: that this process may not open, served by a "-svc" child.
class ServiceMonitor : public RebuildTest {
protected:
    MonitorDelays delays_;
    ScopedValue<int32_t> retry_{monitor_retry_delay, 600000};
    // Two volumes with the same contents, so a test must tell them apart by volume name and not by
    // the files in them.
    ImageVolume x_{small_image()}, y_{small_image()};
    std::unique_ptr<ServiceChild> child_;
    // Declared after child_ and so destroyed before it: the global pipe name gets its old value
    // back while the child still exists.
    std::unique_ptr<ScopedValue<char *>> pipe_;

    void SetUp() override
    {
        RebuildTest::SetUp();
        ASSERT_TRUE(x_.registered && y_.registered);
        ASSERT_TRUE(os_volume_image_journal_activate(x_.journal.c_str()));
        ASSERT_TRUE(os_volume_image_journal_activate(y_.journal.c_str()));
        // The child is given the line of the second volume only, so the first can be watched by
        // this process alone.
        child_ = std::make_unique<ServiceChild>(std::vector<std::string>{y_.table_line()});
        ASSERT_TRUE(child_->ready());
        pipe_ = std::make_unique<ScopedValue<char *>>(service_pipe_name, (char *)child_->pipe_name().c_str());
        // The denial comes last, after the journal was activated and the child became ready. From
        // here on this process can reach the volume only through the service.
        ASSERT_TRUE(os_volume_image_deny(y_.volume.c_str(), 1));
    }
    static db_index_volume *index_of(struct db *db, const std::string &guid)
    {
        for (db_index *i = db->index_first; i; i = i->next) {
            auto *v = static_cast<db_index_volume *>(i);
            // The type is checked first because volume_name belongs to the volume index type. A
            // rebuild can replace the indexes, so the result must be looked up again after one and
            // not kept.
            if ((i->type == DB_INDEX_NTFS) && guid == v->volume_name) return v;
        }
        return nullptr;
    }
    // The index has read all of its journal and no update is on its way.
    static bool caught_up(struct db *db, const ImageVolume &v)
    {
        db_index_volume *index = index_of(db, v.volume);
        os_volume_image_journal_info info = {};
        // A missing index, as during a rebuild, counts as not caught up and is simply polled
        // again.
        if (!index || !os_volume_image_journal_get_info(v.journal.c_str(), &info)) return false;
        EnterCriticalSection(&db->monitor_lock);
        bool idle = !db->ntfs_update_first;
        LeaveCriticalSection(&db->monitor_lock);
        return idle && !db->ntfs_update_thread && index->next_usn == uint64_t(info.next_usn);
    }
    // Appends the record to the volume while a job holds the db and returns the queued names.
    std::vector<std::string> change_on(struct db *db, const ImageVolume &v, const char *name)
    {
        // The job holds the db before the append for the same reason as in JournalMonitor:
        // otherwise an apply could take the record before it is seen.
        TestJob job;
        job.db = db;
        job.start();
        os_volume_image_change c = change(R_CREATE | R_CLOSE, A_FILE, frn_of(23), NTFS_ROOT_FRN, name);
        EXPECT_GE(os_volume_image_journal_append(v.journal.c_str(), &c), 0);
        EXPECT_TRUE(pump_until([&] { return caught_up(db, v); }));
        EnterCriticalSection(&db->monitor_lock);
        usn_update_list list = {db->ntfs_usn_first, db->ntfs_usn_last};
        db->ntfs_usn_first = db->ntfs_usn_last = nullptr;
        LeaveCriticalSection(&db->monitor_lock);
        std::vector<std::string> names;
        for (const Queued &q : queued_of(list)) names.push_back(q.name);
        _db_usn_update_list_free(&list);
        job.release_now();
        EXPECT_TRUE(pump_until_idle(db));
        return names;
    }
    size_t child_count(const std::string &text)
    {
        // The child is stopped first so that its log is complete when it is read. No service is
        // left afterwards, so this belongs at the end of a test.
        child_->stop();
        size_t n = 0;
        for (const std::string &l : read_debug_log(child_->folder(), true))
            n += l.find(text) != std::string::npos;
        return n;
    }
};

// A monitor held by the service still appears in the db's own list, but it needs no thread here
// because the waiting is done in the child.
TEST_F(ServiceMonitor, DeniedVolumeAloneIsWatchedByTheServiceWithoutALocalThread)
{
    settings_.ntfs_volume(y_.volume, "Y:", "", "", 1);
    struct db *db = rebuilt_db();
    ASSERT_EQ(1, db->ntfs_monitor_count);
    EXPECT_NE(-1, db->ntfs_monitor_first->service_monitor_id);
    EXPECT_EQ(nullptr, db->monitor_thread);
    // The volume is denied to this process, but since the service reads it the db does not report
    // access as denied.
    EXPECT_EQ(0, db->access_denied);
    EXPECT_EQ(std::vector<std::string>{"served.txt"}, change_on(db, y_, "served.txt"));
    // A second change shows that the service goes back to waiting after it has reported the first.
    EXPECT_EQ(std::vector<std::string>{"again.txt"}, change_on(db, y_, "again.txt"));
    db_destroy(db);
}

TEST_F(ServiceMonitor, StoppingALocalVolumeLeavesTheServiceMonitorAlone)
{
    settings_.ntfs_volume(x_.volume, "X:", "", "", 1);
    settings_.ntfs_volume(y_.volume, "Y:", "", "", 1);
    struct db *db = _db_new(nullptr);
    scoped_hidden_window window(db);
    rebuild(db);
    ASSERT_EQ(2, db->ntfs_monitor_count);
    db_monitor *local = db->ntfs_monitor_first, *served = local->next;
    // The order of the two monitors in the list is not assumed; the service id tells which is
    // which.
    if (local->service_monitor_id != -1) std::swap(local, served);
    ASSERT_EQ(-1, local->service_monitor_id);
    ASSERT_NE(-1, served->service_monitor_id);
    ASSERT_NE(nullptr, local->device_notification);
    int32_t served_id = served->service_monitor_id;
    // The lock stops the local monitor and the unlock restarts it. Neither may touch the monitor
    // that the service holds.
    for (const GUID *guid : {&guid_lock, &guid_unlock}) {
        DEV_BROADCAST_HANDLE data = {};
        data.dbch_size = sizeof(data);
        data.dbch_devicetype = DBT_DEVTYP_HANDLE;
        data.dbch_hdevnotify = local->device_notification;
        data.dbch_eventguid = *guid;
        SendMessageW(window.hwnd(), WM_DEVICECHANGE, DBT_CUSTOMEVENT, (LPARAM)&data);
    }
    // An unchanged id means that the served volume was not registered with the service a second
    // time.
    EXPECT_EQ(served_id, served->service_monitor_id);
    // A change on the served volume is read once, and the local volume still reads.
    EXPECT_EQ(std::vector<std::string>{"served.txt"}, change_on(db, y_, "served.txt"));
    EXPECT_EQ(std::vector<std::string>{"local.txt"}, change_on(db, x_, "local.txt"));
    db_destroy(db);
    // Counted after the db is gone, so the child's log covers the whole session. One such line is
    // expected in spite of the local stop and restart.
    EXPECT_EQ(1u, child_count(": got command 32\r\n"));
}

TEST_F(ServiceMonitor, LostServiceConnectionMarksItsIndexesOutOfDateAndRebuilds)
{
    settings_.ntfs_volume(x_.volume, "X:", "", "", 1);
    settings_.ntfs_volume(y_.volume, "Y:", "", "", 1);
    struct db *db = rebuilt_db();
    ASSERT_EQ(2, db->ntfs_monitor_count);
    ASSERT_NE(nullptr, db->service_client);
    // Ending the child breaks the connection. The second volume stays denied to this process, so
    // the rebuild has no other way to read it.
    child_->stop();
    // The rebuild finds no service: the served index stays out of date and access is denied; the
    // local one is read again and monitored.
    ASSERT_TRUE(pump_until([&] {
        // Looked up on each poll, because the rebuild may replace the indexes between two polls.
        db_index_volume *served = index_of(db, y_.volume);
        return db->loaded && db->pending_jobs == 0 && served && served->out_of_date && db->access_denied;
    }));
    db_index_volume *local = index_of(db, x_.volume);
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(0, local->out_of_date);
    // Only the local volume has a monitor again; the index that is out of date has none.
    ASSERT_EQ(1, db->ntfs_monitor_count);
    EXPECT_EQ(local, db->ntfs_monitor_first->index);
    db_destroy(db);
}

// ---------------------------------------------------------------------------------------------
// A model volume: the db must end equal to the image

// A model volume X: monitored by the db, in the process or, denied to it, through a "-svc" child.
class ModelMonitor : public RebuildTest {
protected:
    MonitorDelays delays_;
    // Holds both the volume and the truth about it: changes are made to the model, and the db is
    // then compared with it.
    NtfsVolumeModel model_;
    std::unique_ptr<ServiceChild> child_;
    std::unique_ptr<ScopedValue<char *>> pipe_;
    // last_ is the file made by the latest change, which the next change renames. It is 0 until
    // the first change.
    uint64_t root_ = 0, last_ = 0;
    int changes_ = 0;

    void SetUp() override
    {
        RebuildTest::SetUp();
        model_.populate(7, 4, 20);
        ASSERT_TRUE(model_.start());
        // The empty path is the root folder, under which all new files are made.
        root_ = model_.find("")->frn;
        settings_.ntfs_volume(model_.volume(), "X:", "", "", 1);
    }
    // gtest runs this after a failed test as well, so the denial never outlasts the test that set
    // it.
    void TearDown() override { os_volume_image_deny(model_.volume().c_str(), 0); }
    // From now on the volume is denied to this process and watched by a "-svc" child.
    void serve()
    {
        // The child has to be ready before the denial, or there would be a time when nobody could
        // read the volume. The denial lasts until TearDown, so a test runs its in-process cases
        // first.
        child_ = std::make_unique<ServiceChild>(std::vector<std::string>{model_.table_line()});
        ASSERT_TRUE(child_->ready());
        pipe_ = std::make_unique<ScopedValue<char *>>(service_pipe_name, (char *)child_->pipe_name().c_str());
        ASSERT_TRUE(os_volume_image_deny(model_.volume().c_str(), 1));
    }
    // A new file, and the file made by the change before renamed; with `journal` the records are
    // appended, else only the image knows (only a rebuild can see it).
    void change(bool journal)
    {
        // The first call creates "new 1.txt". The second renames it to "renamed 2.txt" and creates
        // "new 2.txt", so from then on each change holds a rename and a create.
        int n = ++changes_;
        if (last_) {
            ASSERT_TRUE(model_.rename(last_, "renamed " + std::to_string(n) + ".txt"));
        }
        last_ = model_.create(root_, "new " + std::to_string(n) + ".txt", false, uint64_t(100 + n));
        ASSERT_NE(0u, last_);
        // Counted before the flush, so that a record the journal did not take shows up as a
        // difference from the number flushed.
        size_t pending = model_.pending_count();
        if (journal)
            ASSERT_EQ(pending, model_.flush());
        else
            model_.discard();
    }
    // Empty when the db and the model agree; otherwise a text that the assertions print.
    std::string difference(struct db *db) { return model_.difference(db, "X:", NtfsModelFilter{}); }
    os_volume_image_journal_info journal()
    {
        os_volume_image_journal_info info = {};
        EXPECT_TRUE(os_volume_image_journal_get_info(model_.journal().c_str(), &info));
        return info;
    }
    // Loaded, idle, monitored and equal to the image.
    bool current(struct db *db)
    {
        // The comparison comes last in the condition, so it is made only on a db that is loaded,
        // idle and has an index.
        auto *index = static_cast<db_index_volume *>(db->index_first);
        return db->loaded && db->pending_jobs == 0 && index && !index->out_of_date &&
               db->ntfs_monitor_count == 1 && difference(db).empty();
    }
    // The db reached the image, then follows a change that goes through the journal.
    void expect_current_and_monitored(struct db *db)
    {
        // ASSERT leaves this helper only, not the calling test, which goes on with its next
        // statement.
        ASSERT_TRUE(pump_until([&] { return current(db); })) << difference(db);
        // After a journal was recreated, equal contents are not enough. The index must also hold
        // the new journal's id, or its saved position would belong to a journal that is gone.
        EXPECT_EQ(journal().journal_id, static_cast<db_index_volume *>(db->index_first)->journal_id);
        // This change goes through the journal, so it shows that monitoring works again and not
        // just that the rebuild read the volume.
        change(true);
        EXPECT_TRUE(pump_until([&] { return current(db); })) << difference(db);
    }
};

struct LoseCase {
    const char *what;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*lose)(const char *journal);
};

const LoseCase lose_cases[] = {
    {"deleted",
     [](const char *j) {
         os_volume_image_journal_begin_deletion(j);
         os_volume_image_journal_delete(j);
     }},
    {"being deleted", [](const char *j) { os_volume_image_journal_begin_deletion(j); }},
    {"deactivated", [](const char *j) { os_volume_image_journal_delete(j); }},
    {"recreated", [](const char *j) { os_volume_image_journal_recreate(j); }},
    {"truncated past the index",
     [](const char *j) {
         os_volume_image_journal_info info = {};
         os_volume_image_journal_get_info(j, &info);
         // The journal now starts 64 past its former end, so the position of an index that had
         // read everything lies before the first record still held.
         os_volume_image_journal_truncate(j, info.next_usn + 64);
     }},
};

TEST_F(ModelMonitor, EachLostJournalEndsRebuiltAndEqualToTheVolumeOnBothRoads)
{
    // In process comes first, because serve denies the volume for the rest of the test.
    for (bool service : {false, true}) {
        if (service) serve();
        for (const LoseCase &c : lose_cases) {
            SCOPED_TRACE(std::string(service ? "service: " : "in process: ") + c.what);
            struct db *db = rebuilt_db();
            ASSERT_EQ(1, db->ntfs_monitor_count);
            ASSERT_EQ(service, db->ntfs_monitor_first->service_monitor_id != -1);
            // The records are thrown away, so no journal read could bring this change. Equality at
            // the end therefore proves that the volume was read again.
            change(false);
            // Makes sure that the db really is behind; otherwise the wait further down could
            // succeed before the loss was noticed.
            ASSERT_NE("", difference(db));
            c.lose(model_.journal().c_str());
            expect_current_and_monitored(db);
            db_destroy(db);
        }
    }
}

TEST_F(ModelMonitor, JournalRecreatedBeforeTheLoadEndsRebuiltOnBothRoads)
{
    TempDir dir;
    // Sets the db file for the whole test, so the save and the load in each round use the same
    // one.
    DbOption file(dir.file("Corvenlake.db"));
    for (bool service : {false, true}) {
        SCOPED_TRACE(service ? "service" : "in process");
        if (service) serve();
        struct db *db = rebuilt_db();
        // The saved file keeps the position and id of the journal as it was before it was
        // recreated.
        db_save(db, 0);
        db_destroy(db);
        change(false);
        ASSERT_TRUE(os_volume_image_journal_recreate(model_.journal().c_str()));
        // A new db, so all it knows about the journal comes from the file. It has to notice the
        // changed journal while loading.
        db = _db_new(nullptr);
        db_load(db);
        expect_current_and_monitored(db);
        db_destroy(db);
    }
}

TEST_F(ModelMonitor, ChangeMadeWhileLockedOrPausedIsInTheDbAfterwardsOnBothRoads)
{
    // A stopped volume stays stopped until its unlock.
    ScopedValue<int32_t> retry(monitor_retry_delay, 600000);
    struct db *db = _db_new(nullptr);
    scoped_hidden_window window(db);
    // Looks up the first monitor at the time of the call, since a pause, a resume or a rebuild
    // between the cases may have replaced it.
    auto lock_event = [&](const GUID &guid) {
        DEV_BROADCAST_HANDLE data = {};
        data.dbch_size = sizeof(data);
        data.dbch_devicetype = DBT_DEVTYP_HANDLE;
        data.dbch_hdevnotify = db->ntfs_monitor_first->device_notification;
        data.dbch_eventguid = guid;
        SendMessageW(window.hwnd(), WM_DEVICECHANGE, DBT_CUSTOMEVENT, (LPARAM)&data);
    };
    struct Case {
        const char *what;
        bool service;
        std::function<void()> stop, start;
    };
    // The cases share one db. Those in process come before those with the service, because the
    // denial is not lifted between them.
    const Case cases[] = {
        {"lock, in process", false, [&] { lock_event(guid_lock); }, [&] { lock_event(guid_unlock); }},
        {"pause, in process", false, [&] { db_monitor_set_pause(db, 1); },
         [&] { db_monitor_set_pause(db, 0); }},
        // The service's monitor has no notification here: the program stops and restarts it by
        // hand, as the volume's lock and unlock do.
        {"lock, service", true, [&] { _db_monitor_ntfs_stop(db, db->ntfs_monitor_first); },
         [&] { _db_monitor_ntfs_restart(db, db->ntfs_monitor_first); }},
        {"pause, service", true, [&] { db_monitor_set_pause(db, 1); }, [&] { db_monitor_set_pause(db, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs once, at the first service case. The rebuild is needed to move the db from its own
        // monitor to the service's.
        if (c.service && !child_) {
            serve();
            rebuild(db);
        }
        // True at the first case only; later ones go on with the db as the one before left it.
        if (!db->built) rebuild(db);
        ASSERT_TRUE(pump_until([&] { return current(db); })) << difference(db);
        ASSERT_EQ(c.service, db->ntfs_monitor_first->service_monitor_id != -1);
        c.stop();
        // The records go into the journal while nobody reads it, so the start has to resume from
        // the old position and not from the journal's end.
        change(true);
        c.start();
        // Checked after each case, since a pause left on would stop monitoring in all that follow.
        EXPECT_EQ(0, monitor_pause);
        EXPECT_TRUE(pump_until([&] { return current(db); })) << difference(db);
    }
    db_destroy(db);
}

TEST_F(ModelMonitor, ScriptedReadFailuresCatchUpAfterTheRetryDelay)
{
    struct db *db = rebuilt_db();
    // The db must be up to date before the failures are scripted, so that they hit the monitor's
    // reads and not the build.
    ASSERT_TRUE(pump_until([&] { return current(db); })) << difference(db);
    // The update thread's read fails, then the wait read that re-arms the volume: the volume is
    // let go for the retry delay, then read again.
    ASSERT_TRUE(os_volume_image_journal_fail_next(model_.journal().c_str(), FSCTL_READ_USN_JOURNAL, 2,
                                                  ERROR_NOT_READY));
    // Appending wakes the monitor, and its reads then use up the two scripted failures.
    change(true);
    EXPECT_TRUE(pump_until([&] { return current(db); })) << difference(db);
    db_destroy(db);
}

TEST_F(ModelMonitor, LostServiceConnectionRebuildsThroughAnotherServiceOrReportsAccessDenied)
{
    serve();
    struct Case {
        const char *what;
        bool second_service;
        // Only codes 1 and 7 are compared: 1 alone when another service takes over, and 1 followed
        // by 7 when access is denied in the end.
        std::vector<int> events;  // of a live query, from the loss on
    };
    const Case cases[] = {
        // A second service already serves the same pipe: the rebuild reads through it.
        {"a second service", true, {1}},
        {"no service left", false, {1, 7}},
    };
    // Outlives the loop, so a stopped first service is kept until the test ends and not destroyed
    // when the second takes its place.
    std::vector<std::unique_ptr<ServiceChild>> retired;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        struct db *db = rebuilt_db();
        ASSERT_NE(nullptr, db->service_client);
        ASSERT_NE(-1, db->ntfs_monitor_first->service_monitor_id);
        // Started once the db's client is connected to the first, so that it takes the next client.
        std::unique_ptr<ServiceChild> second;
        if (c.second_service) {
            // Uses the first child's pipe name, so the db's unchanged setting leads to this
            // service once the first is gone.
            second = std::make_unique<ServiceChild>(std::vector<std::string>{model_.table_line()}, "", true,
                                                    child_->pipe_name());
            ASSERT_TRUE(second->ready());
        }
        std::vector<query_event> log;
        // Attached before the loss, so that its log holds the events that the loss and the rebuild
        // cause.
        StandInQuery query(db, &log, 1);
        // Made without records, so the db can become equal to the volume only through a rebuild.
        change(false);
        child_->stop();
        if (c.second_service) {
            expect_current_and_monitored(db);
        } else {
            ASSERT_TRUE(pump_until([&] {
                auto *index = static_cast<db_index_volume *>(db->index_first);
                return db->loaded && db->pending_jobs == 0 && index && index->out_of_date &&
                       db->access_denied;
            }));
            // With no service and the volume denied there is nothing left that could watch it, so
            // the monitor is removed.
            EXPECT_EQ(0, db->ntfs_monitor_count);
        }
        ASSERT_TRUE(pump_until_idle(db));
        std::vector<int> events;
        // Other events may reach the query as well; they are left out so that the comparison does
        // not depend on them.
        for (int code : codes_of(log, 1))
            if (code == 1 || code == 7) events.push_back(code);
        EXPECT_EQ(c.events, events);
        db_destroy(db);
        // The next case's first service; the pipe's name stays where the setting points.
        if (second) {
            // The second service becomes the first of the next case, where it is stopped in turn
            // with none behind it.
            retired.push_back(std::move(child_));
            child_ = std::move(second);
        }
    }
}

// A single wait call on Windows takes at most 64 handles, so 64 volumes and the wake event are one
// too many. This is the smallest number that needs the polled path.
TEST_F(RebuildTest, SixtyFourMonitoredVolumesEachFollowTheirJournal)
{
    MonitorDelays delays;
    // The wake event and 63 volumes fill the wait; the one left over is polled.
    std::vector<std::unique_ptr<ImageVolume>> volumes;
    std::vector<std::string> paths;
    for (int i = 0; i < 64; i++) {
        volumes.push_back(std::make_unique<ImageVolume>(small_image()));
        ASSERT_TRUE(volumes.back()->registered);
        ASSERT_TRUE(os_volume_image_journal_activate(volumes.back()->journal.c_str()));
        // Gives the folders V:\m00 to V:\m63. There are not enough drive letters for 64 volumes,
        // so each is mounted at a path.
        char path[16];
        snprintf(path, sizeof path, "V:\\m%02d", i);
        paths.push_back(path);
        settings_.ntfs_volume(volumes.back()->volume, path, "", "", 1);
    }
    struct db *db = rebuilt_db();
    ASSERT_EQ(64, db->ntfs_monitor_count);
    ASSERT_NE(nullptr, db->monitor_thread);
    for (const auto &v : volumes) {
        // The same record goes to each volume, so only the mount path in front of the name shows
        // whose journal was followed.
        os_volume_image_change c = {R_CREATE | R_CLOSE,   A_FILE,   frn_of(23), NTFS_ROOT_FRN,
                                    132223104000000000ll, "new.txt"};
        ASSERT_GE(os_volume_image_journal_append(v->journal.c_str(), &c), 0);
    }
    // A file the journal names but the image lacks is added from the record alone.
    EXPECT_TRUE(pump_until([&] {
        // The file list is read only while no job is pending, when the db is not being changed.
        if (db->pending_jobs) return false;
        // Each volume must have its own new.txt. If the polled volume were left out, one path
        // would stay missing and the wait would fail.
        std::vector<std::string> files = paths_of(db, false);
        for (const std::string &p : paths)
            if (!has(files, p + "\\new.txt")) return false;
        return true;
    }));
    db_destroy(db);
}

}  // namespace

}  // namespace db_monitor_test
