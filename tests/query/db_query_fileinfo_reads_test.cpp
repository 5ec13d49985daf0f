// Reads of a query's file information: the cached read, the synchronous read and the change bits of
// a merge, for folders, files, a file removed from the disk and the items of a file list, under
// layouts that store none, some or all of the file data. Real files in a temporary folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "db/db_extended_info.h"
#include "db/db_internal.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_fileinfo_internal.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace db_query_fileinfo_reads_test {

namespace {

constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// The items a row names: a folder and files of the folder index, one of them gone from the disk
// since it was indexed, and a file and a folder of a file list whose paths exist on the disk.
enum Kind { FOLDER, FILE_, GONE, LISTED, LISTED_FOLDER, KINDS };

struct Item {
    const char *name;
    bool folder;
    int32_t index;  // 0 the folder index, 1 the file list
    file_info stored;
};

// Stored values differ from the disk's and from each other. A folder's stored size is the sum of
// its files' sizes: none here.
const Item items_[KINDS] = {
    {"sub", true, 0, {0, 3333, 4444, 2222, 0x10}}, {"f.zzq", false, 0, {123, 555, 777, 666, 0x21}},
    {"gone.zzq", false, 0, {9, 8, 7, 6, 0x20}},    {"l.zzq", false, 1, {321, 31, 32, 33, 0x20}},
    {"lsub", true, 1, {0, 41, 42, 43, 0x10}},
};

// Counts the synchronous disk reads and worker fetches of file data per path, the fetches of any
// kind per path, and the reads made on the UI thread itself.
struct Reads {
    std::string paths[KINDS];
    int count[KINDS] = {};
    std::atomic<int> any[KINDS] = {};
    std::atomic<int> all{0};  // every call, type names included
    DWORD ui_thread = GetCurrentThreadId();
    std::atomic<int> ui_fileinfo{0}, ui_type_names{0};
};
Reads *reads_ = nullptr;

void count_reads(int32_t kind, const char *text)
{
    reads_->all++;
    if (GetCurrentThreadId() == reads_->ui_thread)
        (kind == DB_REQUEST_FILEINFO ? reads_->ui_fileinfo : reads_->ui_type_names)++;
    for (int k = 0; k < KINDS; k++) {
        if (reads_->paths[k] != text) continue;
        reads_->any[k]++;
        if (kind == DB_REQUEST_FILEINFO) reads_->count[k]++;
    }
}

// What the event-5 callbacks saw, per kind: the union of the change bits.
struct Changes {
    db_query *query = nullptr;
    int32_t rows[KINDS] = {};
    uint32_t bits[KINDS] = {};
    int reports = 0;
    int results_changed = 0;
};

void note_changes(void *user_data, int32_t code)
{
    auto *c = static_cast<Changes *>(user_data);
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) c->results_changed++;
    if (code != DB_QUERY_EVENT_CHANGED_ITEMS || !c->query) return;
    c->reports++;
    for (int k = 0; k < KINDS; k++) c->bits[k] |= db_get_result_file_info_change(c->query, c->rows[k]);
}

class FileInfoReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        // Once per process: a second start-up fetch frees the generic texts that readers borrow.
        static bool images = false;
        if (!images) os_system_image_list_init();
        images = true;
        ASSERT_TRUE(CreateDirectoryW(to_wide(dir_.file("sub")).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(to_wide(dir_.file("lsub")).c_str(), nullptr));
        for (const char *name : {"f.zzq", "gone.zzq", "l.zzq"})
            ASSERT_TRUE(write_file(dir_.file(name), name));
        for (int k = 0; k < KINDS; k++) reads_data_.paths[k] = dir_.file(items_[k].name);
        reads_ = &reads_data_;
        _db_query_fileinfo_fetch_hook = count_reads;
    }
    void TearDown() override
    {
        if (q_) db_destroy_query(q_);
        _db_query_fileinfo_fetch_hook = nullptr;
        if (db_) db_fixture_free(db_);
    }
    // A fresh db of the layout; the query and db of an earlier row go first.
    void build(uint32_t layout)
    {
        if (q_) db_destroy_query(q_);
        q_ = nullptr;
        if (db_) db_fixture_free(db_);
        db_ = nullptr;
        layout_ = layout;
        fixture_spec spec;
        spec.layout_flags = layout;
        spec.loaded_and_built = true;
        fixture_index folder, list;
        folder.type = DB_INDEX_FOLDER;
        folder.tops = {dir_.path()};
        list.type = DB_INDEX_FILE_LIST;
        list.file_name = "L:\\lists\\reads.cfl";
        spec.indexes = {folder, list};
        spec.items.push_back(fixture_folder(dir_.path()));
        for (const Item &item : items_) {
            fixture_item made =
                item.folder ? fixture_folder(dir_.file(item.name)) : fixture_file(dir_.file(item.name));
            made.fd = item.stored;
            made.index = item.index;
            spec.items.push_back(made);
        }
        db_ = db_fixture_build(spec);
        ASSERT_NE(nullptr, db_);
        DeleteFileW(to_wide(dir_.file("gone.zzq")).c_str());
        for (int k = 0; k < KINDS; k++) {
            os_file_get_info(dir_.file(items_[k].name).c_str(), &disk_[k]);
            // The disk gives no folder size: the caches keep it unknown.
            if (items_[k].folder) disk_[k].size = NA;
        }
    }
    // The db of the layout, built again only when the last row had another.
    void use_layout(uint32_t layout)
    {
        if (!db_ || layout != layout_) build(layout);
    }
    // A query with the results of an empty search, and the row of each kind.
    void open_query(db_query_callback callback = nullptr, void *user_data = nullptr)
    {
        if (q_) db_destroy_query(q_);
        q_ = db_query_create(db_, 1, callback, user_data);
        db_query_search(q_, 0, 0, 0, 0, 0, 0, 1, "", 0, "", 0, 0, 0, 0);
        ASSERT_TRUE(pump_until_idle(db_));
        pump_queued();
        for (int k = 0; k < KINDS; k++) {
            void *record = find_record(db_, dir_.file(items_[k].name), items_[k].folder, items_[k].index);
            ASSERT_NE(nullptr, record) << items_[k].name;
            rows_[k] = _db_query_get_result_index(q_, record);
            ASSERT_LE(0, rows_[k]) << items_[k].name;
        }
    }
    // Pumps until the workers ended and their results were merged.
    void settle()
    {
        ASSERT_TRUE(pump_until([&] {
            EnterCriticalSection(&q_->lock);
            bool busy = false;
            for (int32_t running : q_->fileinfo_running) busy = busy || running;
            for (auto &kind : q_->fileinfo_requests) busy = busy || kind.pending.head || kind.done.head;
            LeaveCriticalSection(&q_->lock);
            return !busy;
        }));
        pump_queued();
    }
    // The fields a pattern names, in the order of the wanted bits (size, date created, date
    // modified, date accessed, attributes): 'S' the record's value, 'D' the disk's, '-' none.
    file_info expected(Kind kind, const char *pattern)
    {
        const file_info &s = items_[kind].stored;
        const file_info &d = disk_[kind];
        auto pick = [&](int i, uint64_t stored, uint64_t disk, uint64_t none) {
            return pattern[i] == 'S' ? stored : pattern[i] == 'D' ? disk : none;
        };
        file_info out;
        out.size = pick(0, s.size, d.size, NA);
        out.date_created = pick(1, s.date_created, d.date_created, NA);
        out.date_modified = pick(2, s.date_modified, d.date_modified, NA);
        out.date_accessed = pick(3, s.date_accessed, d.date_accessed, NA);
        out.attributes = static_cast<uint32_t>(pick(4, s.attributes, d.attributes, 0));
        if (items_[kind].folder) out.attributes |= FILE_ATTRIBUTE_DIRECTORY;
        return out;
    }

    TempDir dir_;
    Reads reads_data_;
    file_info disk_[KINDS];
    int32_t rows_[KINDS] = {};
    struct db *db_ = nullptr;
    uint32_t layout_ = 0;
    db_query *q_ = nullptr;
};

void expect_fields(const file_info &want, const result_file_info &got, const char *what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(want.size, got.fd.size);
    EXPECT_EQ(want.date_created, got.fd.date_created);
    EXPECT_EQ(want.date_modified, got.fd.date_modified);
    EXPECT_EQ(want.date_accessed, got.fd.date_accessed);
    EXPECT_EQ(want.attributes, got.fd.attributes);
}

const char *const kind_names[KINDS] = {"folder", "file", "gone", "listed file", "listed folder"};

}  // namespace

TEST_F(FileInfoReads, CachedAndSynchronousReadsTakeStoredValuesAndReadOnlyWhatIsMissing)
{
    // The synchronous read's fields; before it the cached read gives the same with 'D' as '-', and
    // after it gives them too, except that the type name alone never looks at the entry.
    struct Case {
        uint32_t layout;
        Kind kind;
        uint32_t wanted;
        const char *sync;
        int reads;  // disk reads of the item's path
    };
    const Case cases[] = {
        {0x0, FOLDER, 0x1F, "-DDDD", 1},
        {0x0, FOLDER, 0x01, "-----", 1},
        {0x0, FILE_, 0x1F, "DDDDD", 1},
        {0x0, FILE_, 0x04, "--D--", 1},
        {0x0, FILE_, 0x40, "-----", 0},
        {0x0, GONE, 0x1F, "DDDDD", 1},
        {0x0, LISTED, 0x1F, "-----", 0},
        {0x0, LISTED_FOLDER, 0x1F, "-----", 0},
        {0x2505, FOLDER, 0x1F, "-DSDD", 1},
        {0x2505, FOLDER, 0x04, "--S--", 0},
        {0x2505, FILE_, 0x05, "S-S--", 0},
        {0x2505, FILE_, 0x1F, "SDSDD", 1},
        {0x2505, GONE, 0x08, "S-SD-", 1},
        {0x2505, LISTED, 0x1F, "S-S--", 0},
        {0x2505, LISTED_FOLDER, 0x1F, "--S--", 0},
        // Without the folder-size flag a folder's size is missing from the layout: the disk is
        // asked, and has none.
        {0x1F, FOLDER, 0x1F, "-SSSS", 1},
        {0x1F, FILE_, 0x1F, "SSSSS", 0},
        {0x1F, GONE, 0x1F, "SSSSS", 0},
        {0x1F, LISTED, 0x1F, "SSSSS", 0},
        {0x1F, LISTED_FOLDER, 0x1F, "-SSSS", 0},
        // A folder's size is stored only with the folder-size flag.
        {0x3F, FOLDER, 0x01, "SSSSS", 0},
        {0x3F, LISTED_FOLDER, 0x01, "SSSSS", 0},
    };
    for (const Case &c : cases) {
        char trace[96];
        snprintf(trace, sizeof(trace), "layout 0x%X, %s, wanted 0x%X", c.layout, kind_names[c.kind],
                 c.wanted);
        SCOPED_TRACE(trace);
        use_layout(c.layout);
        open_query();
        std::string before = c.sync;
        for (char &f : before)
            if (f == 'D') f = '-';
        const int32_t row = rows_[c.kind];
        const int reads = reads_data_.count[c.kind];
        result_file_info info;
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, row, c.wanted, &info));
        expect_fields(expected(c.kind, before.c_str()), info, "cached, before");
        EXPECT_EQ(reads, reads_data_.count[c.kind]);
        ASSERT_EQ(1, db_get_result_file_info(q_, row, c.wanted, &info));
        expect_fields(expected(c.kind, c.sync), info, "synchronous");
        EXPECT_EQ(reads + c.reads, reads_data_.count[c.kind]);
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, row, c.wanted, &info));
        expect_fields(expected(c.kind, c.sync), info, "cached, after");
        // Nothing but generic icons and type names was fetched.
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, row, 0x40, &info));
        expect_fields(expected(c.kind, before.c_str()), info, "type name only");
        const bool folder = items_[c.kind].folder;
        EXPECT_STREQ(folder ? os_folder_type_name : os_file_type_name, info.type_name);
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, row, 0xA0, &info));
        EXPECT_EQ(folder ? os_folder_icon_index : os_file_icon_index, info.icon_index);
        EXPECT_EQ(nullptr, info.thumbnail);
        EXPECT_EQ(nullptr, info.type_name);
        EXPECT_EQ(reads + c.reads, reads_data_.count[c.kind]);
    }
    utf8_buf list;
    utf8_buf_init(&list);
    for (int k = 0; k < KINDS; k++) {
        db_get_result_file_list_filename(q_, rows_[k], &list);
        EXPECT_EQ(items_[k].index == 1 ? "reads.cfl" : "", std::string(list.buf, list.len)) << kind_names[k];
    }
    utf8_buf_kill(&list);
    std::string report;
    EXPECT_TRUE(db_check(db_, &report)) << report;
}

TEST_F(FileInfoReads, ReadsOutsideTheResultsOrWhileNotLoadedGiveTheDefaults)
{
    build(0x0);
    open_query();
    const int32_t total = _db_query_get_result_total(q_);
    struct Case {
        const char *name;
        int32_t row;
        bool loaded;
    };
    const Case cases[] = {
        {"-1", -1, true}, {"past the end", total, true}, {"not loaded", rows_[FILE_], false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedValue<int32_t> loaded(db_->loaded, c.loaded ? 1 : 0);
        int (*const readers[])(db_query *, int32_t, uint32_t, result_file_info *) = {
            db_get_cached_result_file_info, db_get_result_file_info};
        for (auto read : readers) {
            result_file_info info;
            memset(&info, 0x5A, sizeof(info));
            EXPECT_EQ(0, read(q_, c.row, 0xFF, &info));
            expect_fields(expected(FILE_, "-----"), info, "defaults");
            EXPECT_EQ(os_file_icon_index, info.icon_index);
            EXPECT_EQ(nullptr, info.thumbnail);
            EXPECT_EQ(nullptr, info.type_name);
        }
        EXPECT_EQ(0u, db_get_result_file_info_change(q_, c.row));
    }
    EXPECT_EQ(0, reads_data_.count[FILE_]);
}

TEST_F(FileInfoReads, ChangeBitsInsideTheCallbackNameWhatTheMergeChanged)
{
    // Requests for every row; the union of the change bits each kind showed in the callbacks. The
    // shell gives an unregistered extension the generic file icon and its own type name.
    struct Case {
        uint32_t layout;
        uint32_t wanted;
        uint32_t bits[KINDS];  // folder, file, gone, listed file, listed folder
    };
    const Case cases[] = {
        {0x0, 0x1F, {0x1F, 0x1F, 0x1F, 0, 0}},
        {0x0, 0x7F, {0x1F, 0x5F, 0x5F, 0x40, 0}},
        {0x2505, 0x1F, {0x1F, 0x1F, 0x1F, 0, 0}},
        // The layout stores the size: a folder's, which it does not store, is not asked for either.
        {0x2505, 0x05, {0, 0, 0, 0, 0}},
        {0x1F, 0x1F, {0, 0, 0, 0, 0}},
        {0x1F, 0x7F, {0, 0x40, 0x40, 0x40, 0}},
    };
    for (const Case &c : cases) {
        char trace[64];
        snprintf(trace, sizeof(trace), "layout 0x%X, wanted 0x%X", c.layout, c.wanted);
        SCOPED_TRACE(trace);
        build(c.layout);
        Changes changes;
        open_query(note_changes, &changes);
        changes.query = q_;
        for (int k = 0; k < KINDS; k++) changes.rows[k] = rows_[k];
        for (int &count : reads_data_.count) count = 0;
        db_request_fileinfo(q_, 0, _db_query_get_result_total(q_), c.wanted);
        settle();
        for (int k = 0; k < KINDS; k++) {
            SCOPED_TRACE(kind_names[k]);
            EXPECT_EQ(c.bits[k], changes.bits[k]);
            // The marks last only for the report.
            EXPECT_EQ(0u, db_get_result_file_info_change(q_, rows_[k]));
            // File data are fetched exactly where one was reported changed.
            EXPECT_EQ((c.bits[k] & 0x1F) ? 1 : 0, reads_data_.count[k]);
        }
        if (c.wanted & 0x40) {
            result_file_info info;
            for (Kind k : {FILE_, LISTED}) {
                ASSERT_EQ(1, db_get_cached_result_file_info(q_, rows_[k], 0x40, &info));
                EXPECT_STREQ(".zzq file", info.type_name) << kind_names[k];
            }
        }
        utf8_buf text;
        utf8_buf_init(&text);
        // Every row answers, the file list's own folders (its drive and the folders above its items)
        // included.
        const int32_t total = _db_query_get_result_total(q_);
        for (int32_t row = 0; row < total; row++) {
            result_file_info info;
            EXPECT_EQ(1, db_get_result_file_info(q_, row, 0xFF, &info)) << row;
            EXPECT_EQ(1, db_get_cached_result_file_info(q_, row, 0xFF, &info)) << row;
            EXPECT_EQ(0u, db_get_result_file_info_change(q_, row)) << row;
            db_get_result_extension(q_, row, &text);
            db_get_result_file_list_filename(q_, row, &text);
        }
        utf8_buf_kill(&text);
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
    }
}

TEST_F(FileInfoReads, RequestsAskOnlyForWhatTheLayoutLacksAndASearchThatReadsValuesReadsThemAtOnce)
{
    // One row requested with every bit; the requests of each kind right after the step, before any
    // merge could take one out of its index, and the reads the step made on the UI thread.
    enum { NEEDS = 1, TYPES = 2 };
    struct Case {
        uint32_t layout;
        int reads_itself;  // the search reads file data (NEEDS) or type names (TYPES) itself
        Kind kind;
        int32_t requests[DB_QUERY_REQUEST_KINDS];  // file data, icon, thumbnail, type name, extension icon
        int ui_fileinfo, ui_type_names;
        const char *fields;  // of the cached read right after the step, as in the reads table
    };
    const Case cases[] = {
        {0x1F, 0, FILE_, {0, 1, 1, 1, 1}, 0, 0, "SSSSS"},
        {0x1F, 0, FOLDER, {0, 1, 1, 0, 0}, 0, 0, "-SSSS"},
        {0x0, 0, FILE_, {1, 1, 1, 1, 1}, 0, 0, "-----"},
        // A file list's items make extension requests only.
        {0x0, 0, LISTED, {0, 0, 0, 1, 1}, 0, 0, "-----"},
        {0x0, 0, LISTED_FOLDER, {0, 0, 0, 0, 0}, 0, 0, "-----"},
        {0x0, NEEDS, FILE_, {0, 1, 1, 1, 1}, 1, 0, "DDDDD"},
        {0x0, NEEDS, FOLDER, {0, 1, 1, 0, 0}, 1, 0, "-DDDD"},
        {0x0, TYPES, FILE_, {1, 1, 1, 0, 1}, 0, 1, "-----"},
        {0x0, NEEDS | TYPES, LISTED, {0, 0, 0, 0, 1}, 0, 1, "-----"},
    };
    for (const Case &c : cases) {
        char trace[96];
        snprintf(trace, sizeof(trace), "layout 0x%X, %s, reads itself %d", c.layout, kind_names[c.kind],
                 c.reads_itself);
        SCOPED_TRACE(trace);
        use_layout(c.layout);
        open_query();
        q_->needs_fileinfo_values = (c.reads_itself & NEEDS) ? 1 : 0;
        q_->uses_type_names = (c.reads_itself & TYPES) ? 1 : 0;
        for (int k = 0; k < KINDS; k++) {
            reads_data_.count[k] = 0;
            reads_data_.any[k] = 0;
        }
        reads_data_.ui_fileinfo = 0;
        reads_data_.ui_type_names = 0;
        db_request_fileinfo(q_, rows_[c.kind], 1, 0xFF);
        for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++)
            EXPECT_EQ(c.requests[kind], q_->request_indexes[kind].count) << "kind " << kind;
        EXPECT_EQ(c.ui_fileinfo, reads_data_.ui_fileinfo.load());
        EXPECT_EQ(c.ui_type_names, reads_data_.ui_type_names.load());
        // What the step read is in the caches at once.
        result_file_info info;
        ASSERT_EQ(1, db_get_cached_result_file_info(q_, rows_[c.kind], 0x5F, &info));
        expect_fields(expected(c.kind, c.fields), info, "cached, after the step");
        if (!items_[c.kind].folder) {
            EXPECT_STREQ((c.reads_itself & TYPES) ? ".zzq file" : os_file_type_name, info.type_name);
        }
        settle();
        // File data were read once, by the step or by the worker; a file list's items never reach
        // the disk or the shell by their paths.
        EXPECT_EQ(c.requests[DB_REQUEST_FILEINFO] + c.ui_fileinfo, reads_data_.count[c.kind]);
        EXPECT_EQ(0, reads_data_.any[LISTED].load());
        EXPECT_EQ(0, reads_data_.any[LISTED_FOLDER].load());
        for (int32_t kind = 0; kind < DB_QUERY_REQUEST_KINDS; kind++)
            EXPECT_EQ(0, q_->request_indexes[kind].count) << "kind " << kind;
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
    }
}

TEST_F(FileInfoReads, ExtendedInformationReadsOnlyWhatTheLayoutLacksAndNeverAFileListsItems)
{
    struct Case {
        const char *name;
        uint32_t layout;
        uint32_t wanted;
        std::vector<Kind> selected;
        int calls;              // of the read hook: file data and type names
        const char *type_name;  // of the selected file afterwards; null: none selected
    };
    const Case cases[] = {
        // The layout stores every file datum and no type name is wanted: the job only ends.
        {"stored, no type name", 0x1F, 0x1F, {FOLDER, FILE_, GONE}, 0, nullptr},
        {"stored, type name", 0x1F, 0x5F, {FOLDER, FILE_}, 1, ".zzq file"},
        // The list's values come from the list; its files' type names from the shell.
        {"file list", 0x0, 0x1F, {LISTED, LISTED_FOLDER}, 0, nullptr},
        {"file list, type name", 0x0, 0x5F, {LISTED, LISTED_FOLDER}, 1, ".zzq file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.layout);
        Changes changes;
        open_query(note_changes, &changes);
        for (Kind k : c.selected) {
            if (items_[k].folder)
                _db_query_select_folder(q_,
                                        find_record(db_, dir_.file(items_[k].name), true, items_[k].index));
            else
                _db_query_select_file(q_,
                                      find_record(db_, dir_.file(items_[k].name), false, items_[k].index));
        }
        reads_data_.all = 0;
        changes.results_changed = 0;
        db_read_extended_info_on_selection(q_, c.wanted, 0, 0);
        ASSERT_TRUE(pump_until_idle(db_));
        pump_queued();
        EXPECT_EQ(c.calls, reads_data_.all.load());
        EXPECT_EQ(0, q_->fileinfo_cache.count);
        EXPECT_EQ(nullptr, q_->status_text);
        EXPECT_EQ(1, changes.results_changed);
        if (c.type_name) {
            const Kind file = items_[c.selected[0]].folder ? c.selected[1] : c.selected[0];
            result_file_info info;
            ASSERT_EQ(1, db_get_cached_result_file_info(q_, rows_[file], 0x40, &info));
            EXPECT_STREQ(c.type_name, info.type_name);
        }
        std::string report;
        EXPECT_TRUE(db_check(db_, &report)) << report;
    }
}

}  // namespace db_query_fileinfo_reads_test
