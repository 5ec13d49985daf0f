// Property getters and the file-information cache, over real files in a temp folder indexed as a
// folder index, with layouts that store the properties and layouts that do not.
#include <gtest/gtest.h>

#include <string>

#include "db/db_internal.h"
#include "db/db_listing.h"
#include "db/db_results.h"
#include "os/os_file.h"
#include "os/os_shell.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_getters.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/harness.h"
#include "support/query_fixture.h"

namespace db_query_getters_test {

namespace {

// Checks where the property getters take a value from: the record, the disk, or the query's cache
// of earlier disk reads. The fixture writes real files and notes what the disk says of them, then
// build makes a database over the same paths with other values, so a result tells its source. Each
// test finds its records, asks through a query, and in some cases looks into the cache directly.
// The cache belongs to the query, so a new query starts without the old entries, and the query
// goes before its database.
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// f.txt (5 bytes), the folder sub, gone.txt (indexed, then removed from the disk), the type-name
// files; a file list names f.txt too. Stored values differ from the disk's.
class QueryGetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        ASSERT_TRUE(write_file(dir_.file("f.txt"), "hello"));
        ASSERT_TRUE(CreateDirectoryW(to_wide(dir_.file("sub")).c_str(), nullptr));
        // gone.txt has to exist at first; build removes it once the database is made.
        for (const char *name : {"gone.txt", "foo.TXT", "bar.txt", "readme", "x."}) {
            ASSERT_TRUE(write_file(dir_.file(name), "abc"));
        }
        // Taken after the files are written and before a test changes one, so these are the values
        // a first disk read should give.
        os_file_get_info(dir_.file("f.txt").c_str(), &disk_file_);
        os_file_get_info(dir_.file("sub").c_str(), &disk_folder_);
    }
    // The caller owns the result and frees it with db_fixture_free. A failed build is only noted
    // here and null is returned, so callers check again.
    struct db *build(uint32_t layout)
    {
        fixture_spec spec;
        spec.layout_flags = layout;
        spec.loaded_and_built = true;
        fixture_index folder, list;
        folder.type = DB_INDEX_FOLDER;
        folder.tops = {dir_.path()};
        list.type = DB_INDEX_FILE_LIST;
        list.file_name = "L:\\lists\\getters.cfl";
        spec.indexes = {folder, list};
        // The numbers are chosen to differ from the disk: f.txt is stored with size 123 but holds
        // 5 bytes, so 123 can come only from the record and 5 only from the disk.
        spec.items = {fixture_folder(dir_.file("sub"), 4444, 0x10),
                      fixture_file(dir_.file("f.txt"), 123, 777, 0x21),
                      fixture_file(dir_.file("gone.txt"), 9, 9)};
        for (const char *name : {"foo.TXT", "bar.txt", "readme", "x."})
            spec.items.push_back(fixture_file(dir_.file(name)));
        // The same path in the file list: its values never come from the disk.
        fixture_item listed = fixture_file(dir_.file("f.txt"));
        // The position in spec.indexes: 1 is the file list, while items that leave it alone belong
        // to the folder index at 0.
        listed.index = 1;
        spec.items.push_back(listed);
        fixture_item listed_folder = fixture_folder(dir_.file("sub"));
        listed_folder.index = 1;
        spec.items.push_back(listed_folder);
        struct db *db = db_fixture_build(spec);
        EXPECT_NE(nullptr, db);
        // Removed only after the build, which leaves a record without a file. A test that builds
        // twice finds it already gone the second time, so the result is not checked.
        DeleteFileW(to_wide(dir_.file("gone.txt")).c_str());
        return db;
    }
    // The index is needed because f.txt and sub each have two records with the same path: 0 gives
    // the one in the folder index, 1 the one in the file list.
    void *record(struct db *db, const std::string &name, bool folder, int32_t index)
    {
        return find_record(db, dir_.file(name), folder, index);
    }
    TempDir dir_;
    file_info disk_file_, disk_folder_;
};

// Looks an entry up by the address of its record, without going through a getter, so the look
// itself reads nothing from the disk. Null means the record has no entry.
fileinfo_entry *cache_entry(db_query *q, const void *item)
{
    return static_cast<fileinfo_entry *>(
        block_array_find(&q->fileinfo_cache, _db_compare_entry_pointer, item));
}

}  // namespace

TEST_F(QueryGetters, StoredValuesComeFromTheRecordTheRestFromTheDisk)
{
    struct Case {
        uint32_t layout;
        bool stored;
    };
    // The same checks run with a layout that stores none of these properties and with one that
    // does.
    const Case cases[] = {{0x0, false}, {0x1F, true}};
    for (const Case &c : cases) {
        struct db *db = build(c.layout);
        ASSERT_NE(nullptr, db);
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        void *f = record(db, "f.txt", false, 0);
        void *sub = record(db, "sub", true, 0);
        void *gone = record(db, "gone.txt", false, 0);
        void *listed = record(db, "f.txt", false, 1);
        void *listed_folder = record(db, "sub", true, 1);
        ASSERT_TRUE(f && sub && gone && listed && listed_folder);
        const std::string row = c.stored ? "stored" : "not stored";
        EXPECT_EQ(c.stored ? 123u : 5u, _db_query_get_file_size(q, f)) << row;
        EXPECT_EQ(c.stored ? 777u : disk_file_.date_modified, _db_query_get_file_date_modified(q, f)) << row;
        // The fixture gives f.txt no access date. Where the layout stores that date the answer is
        // unknown, even though the disk could supply it: a stored property does not fall back to
        // the disk.
        EXPECT_EQ(c.stored ? NA : disk_file_.date_accessed, _db_query_get_file_date_accessed(q, f)) << row;
        EXPECT_EQ(c.stored ? 0x21u : disk_file_.attributes, _db_query_get_file_attributes(q, f)) << row;
        EXPECT_EQ(c.stored ? 4444u : disk_folder_.date_modified, _db_query_get_folder_date_modified(q, sub))
            << row;
        EXPECT_EQ(c.stored ? 0x10u : disk_folder_.attributes, _db_query_get_folder_attributes(q, sub)) << row;
        // Without a stored value the getter has to try the disk, where the file no longer exists,
        // and the failure shows as unknown.
        EXPECT_EQ(c.stored ? 9u : NA, _db_query_get_file_size(q, gone)) << row;
        EXPECT_EQ(c.stored ? 9u : NA, _db_query_get_file_date_modified(q, gone)) << row;
        // File-list items: the path exists on the disk, yet nothing is read.
        EXPECT_EQ(NA, _db_query_get_file_date_created(q, listed)) << row;
        EXPECT_EQ(c.stored ? NA : NA, _db_query_get_file_size(q, listed)) << row;
        // Attributes that are neither stored nor read come back as 0 for a file, not as unknown; a
        // folder still has its directory bit, 0x10, in both layouts.
        EXPECT_EQ(c.stored ? 0x20u : 0u, _db_query_get_file_attributes(q, listed)) << row;
        EXPECT_EQ(0x10u, _db_query_get_folder_attributes(q, listed_folder)) << row;
        EXPECT_EQ(NA, _db_query_get_date_recently_changed(q, 0, f)) << row;
        db_destroy_query(q);
        db_fixture_free(db);
    }
}

TEST_F(QueryGetters, TheDiskIsReadOnceForTheLifeOfTheCache)
{
    struct db *db = build(0x0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    void *f = record(db, "f.txt", false, 0);
    void *sub = record(db, "sub", true, 0);
    ASSERT_TRUE(f && sub);
    // Asking for one property is enough to fill the entry; the size is first asked for by its
    // getter after the file has changed.
    EXPECT_EQ(disk_file_.date_accessed, _db_query_get_file_date_accessed(q, f));
    utf8_buf name;
    utf8_buf_init(&name);
    int is_folder = -1;
    file_info first;
    ASSERT_EQ(1, db_get_file_attributes(q, dir_.file("f.txt").c_str(), &name, &is_folder, 0x1F, &first));
    // The file grows from 5 to 13 bytes, so an answer of 5 from here on can come only from the
    // cache.
    ASSERT_TRUE(write_file(dir_.file("f.txt"), "a longer text"));
    EXPECT_EQ(5u, _db_query_get_file_size(q, f));
    file_info second;
    ASSERT_EQ(1, db_get_file_attributes(q, dir_.file("f.txt").c_str(), &name, &is_folder, 0x1F, &second));
    EXPECT_EQ(5u, first.size);
    EXPECT_EQ(first.size, second.size);
    EXPECT_EQ(first.date_modified, second.date_modified);
    // A folder read from the disk keeps an unknown size in the cache, on every road.
    ASSERT_EQ(1, db_get_file_attributes(q, dir_.file("sub").c_str(), &name, &is_folder, 0x1F, &first));
    // Checked first, since the next line reads through the pointer.
    ASSERT_NE(nullptr, cache_entry(q, sub));
    EXPECT_EQ(NA, cache_entry(q, sub)->fd.size);
    EXPECT_EQ(NA, first.size);
    utf8_buf_kill(&name);
    db_destroy_query(q);
    db_fixture_free(db);
}

TEST_F(QueryGetters, AFolderReadFromTheDiskKeepsAnUnknownSize)
{
    struct db *db = build(0x0);
    ASSERT_NE(nullptr, db);
    void *sub = record(db, "sub", true, 0);
    ASSERT_NE(nullptr, sub);
    {
        // The result road.
        db_query *q = db_query_create(db, 0, nullptr, nullptr);
        // The index type keeps out the file list's record of the same name, so exactly one folder
        // is left and result 0 below is the one meant.
        query_fill_results(q, [](const void *item, bool is_folder) {
            return is_folder && _db_item_get_index(item)->type == DB_INDEX_FOLDER &&
                   std::string(_db_item_get_name(item), _db_item_get_name_length(item)) == "sub";
        });
        ASSERT_EQ(1, q->folder_results.count);
        utf8_buf name;
        utf8_buf_init(&name);
        file_info fd;
        ASSERT_EQ(1, db_get_result_file_attributes(q, 0, 0x1F, &name, &fd));
        EXPECT_EQ(NA, fd.size);
        ASSERT_NE(nullptr, cache_entry(q, sub));
        EXPECT_EQ(NA, cache_entry(q, sub)->fd.size);
        // The matching date shows that the disk was really read, so the unknown size is not just
        // the trace of a failed read.
        EXPECT_EQ(disk_folder_.date_modified, cache_entry(q, sub)->fd.date_modified);
        utf8_buf_kill(&name);
        pump_queued();
        // Ends this query and its cache, so the listing below has to fill an entry of its own.
        db_destroy_query(q);
    }
    {
        // The listing road, on a stand-in query.
        std::vector<query_event> log;
        StandInQuery q(db, &log, 1);
        utf8_buf name;
        utf8_buf_init(&name);
        int is_folder = -1;
        file_info fd;
        db_find_handle *find = db_find_first_file(q.get(), dir_.path().c_str(), &name, &is_folder, 0x1F, &fd);
        ASSERT_NE(nullptr, find);
        // Walks on until sub turns up, whatever the order of the listing. The first entry is
        // tested before another is fetched, and a listing that runs out fails the assertion
        // instead of looping on.
        while (!(is_folder == 1 && std::string(name.buf, name.len) == "sub")) {
            ASSERT_EQ(1, db_find_next_file(find, &name, &is_folder, 0x1F, &fd));
        }
        db_find_close(find);
        ASSERT_NE(nullptr, cache_entry(q.get(), sub));
        EXPECT_EQ(NA, cache_entry(q.get(), sub)->fd.size);
        utf8_buf_kill(&name);
    }
    db_fixture_free(db);
}

TEST_F(QueryGetters, ExtensionsThatFoldAlikeShareOneTypeName)
{
    os_system_image_list_init();
    struct db *db = build(0x0);
    ASSERT_NE(nullptr, db);
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    auto type = [&](const char *name) {
        // The pointer is handed back as it is, so the checks below can compare addresses as well
        // as text.
        return _db_query_get_file_type_name(q, 0, record(db, name, false, 0));
    };
    const char *upper = type("foo.TXT");
    const char *lower = type("bar.txt");
    const char *none = type("readme");
    const char *dot = type("x.");
    // Compares addresses, not characters: TXT and txt must lead to the very same cached string.
    EXPECT_EQ(upper, lower);
    // The text is the shell's own name for .txt files, so this line needs an English Windows.
    EXPECT_STREQ("Text Document", lower);
    // A name without a dot and one that ends in a dot both count as having no extension.
    EXPECT_EQ(none, dot);
    EXPECT_NE(none, lower);
    // Four names leave two entries: one for txt in either case, one for the empty extension.
    EXPECT_EQ(2, q->extension_cache.count);
    db_destroy_query(q);
    db_fixture_free(db);
}

}  // namespace db_query_getters_test
