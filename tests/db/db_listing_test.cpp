// Directory listings and path lookups over fixture databases and real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_internal.h"
#include "db/db_job.h"
#include "db/db_listing.h"
#include "support/db_test_support.h"
#include "os/os_file.h"
#include "support/db_fixture.h"
#include "support/harness.h"

namespace db_listing_test {

namespace {

// The value a file_info field holds when there is nothing to report, such as the size of a folder
// or a date that was not asked for.
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// One listed row. Equality takes the exact name bytes and the flag as an int, so a comparison of
// vectors checks order, letter case and kind together, and the flag must be exactly 0 or 1.
struct Entry {
    std::string name;
    int is_folder;
    bool operator==(const Entry &other) const { return name == other.name && is_folder == other.is_folder; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Entry;
// otherwise a failed comparison prints raw bytes.
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << (e.is_folder ? "folder " : "file ") << e.name;
}

// The whole listing of a path, or nothing when there is none.
std::vector<Entry> list(db_query *q, const std::string &path, bool *found = nullptr)
{
    std::vector<Entry> entries;
    utf8_buf name;
    utf8_buf_init(&name);
    int is_folder = -1;
    file_info fd;
    // Mask 0 asks for no file_info values, so only names and kinds matter here. The call already
    // delivers the first entry, which is why the loop below stores before it steps.
    db_find_handle *find = db_find_first_file(q, path.c_str(), &name, &is_folder, 0, &fd);
    // Lets a caller tell a null handle from a list of entries; the returned vector alone is empty
    // for a null handle.
    if (found) *found = find != nullptr;
    if (find) {
        // Read before the walk starts, so that the announced count can be held against the number
        // of entries really delivered.
        int32_t count = db_find_get_count(find);
        do {
            entries.push_back({std::string(name.buf, name.len), is_folder});
        } while (db_find_next_file(find, &name, &is_folder, 0, &fd));
        EXPECT_EQ(count, static_cast<int32_t>(entries.size()));
        db_find_close(find);
    }
    utf8_buf_kill(&name);
    return entries;
}

// An NTFS index C:, a folder index over C:\shared (also a folder of the NTFS index), a file list
// with a top file, and a path that is a file in one index and a folder in another.
fixture_spec listing_spec()
{
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index ntfs, folder, list, other;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"C:\\shared"};
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L.cfl";
    other.type = DB_INDEX_FOLDER;
    other.tops = {"D:\\t"};
    // The position in this list is the number that add() takes: 0 is C:, 1 is C:\shared, 2 is the
    // file list, 3 is D:\t.
    spec.indexes = {ntfs, folder, list, other};
    // The index is given explicitly because the path does not settle it: C:\shared\a.txt would fit
    // index 0 as well as index 1. The item comes by value, so the caller's copy is not touched.
    auto add = [&](fixture_item item, int32_t index) {
        item.index = index;
        spec.items.push_back(item);
    };
    add(fixture_folder("C:\\shared"), 0);
    // Here a.txt and c.txt belong to index 0 and b.txt below to index 1, so a listing in name
    // order has to switch between the indexes twice. The sizes 1 to 5 differ, so a size tells
    // which record answered.
    add(fixture_file("C:\\shared\\a.txt", 1), 0);
    add(fixture_folder("C:\\shared\\sub0"), 0);
    add(fixture_file("C:\\shared\\c.txt", 3), 0);
    add(fixture_folder("C:\\empty"), 0);
    add(fixture_file("C:\\shared\\b.txt", 2), 1);
    add(fixture_folder("C:\\shared\\Sub1"), 1);
    // A name without a folder part makes this file a root entry of its own.
    add(fixture_file("notes.txt", 4), 2);
    add(fixture_folder("D:\\t\\same"), 3);
    add(fixture_file("D:\\t\\same", 5), 2);
    return spec;
}

// Builds the four-index database anew for each test and runs listings and lookups through a query
// on it. Sharing one database would not do, since a test here clears its loaded field.
class DbListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_thread_init();
        std::string error;
        db_ = db_fixture_build(listing_spec(), &error);
        // A fatal failure leaves SetUp with q_ still null. TearDown runs all the same and copes,
        // as deleting null does nothing and db_ is tested first.
        ASSERT_NE(nullptr, db_) << error;
        q_ = new StandInQuery(db_, &log_, 1);
    }
    void TearDown() override
    {
        // The query was made on db_, so it goes first; log_, whose address it was given, is a
        // member and lives longer than both.
        delete q_;
        if (db_) db_destroy(db_);
    }
    struct db *db_ = nullptr;
    StandInQuery *q_ = nullptr;
    std::vector<query_event> log_;
};

// The empty path stands for the level above all roots. C:\shared shows up here as the root of
// index 1, although it is also an ordinary folder below C: in index 0.
TEST_F(DbListing, EmptyPathListsTheRootsFoldersFirst)
{
    // The file list's top D: comes before the folder index D:\t.
    std::vector<Entry> expected = {{"C:", 1}, {"C:\\shared", 1}, {"D:", 1}, {"D:\\t", 1}, {"notes.txt", 0}};
    EXPECT_EQ(expected, list(q_->get(), ""));
}

TEST_F(DbListing, PathInTwoIndexesListsBothMergedInNameOrder)
{
    // Folders come first, then files, each group ignoring case: sub0 precedes Sub1 because 0 sorts
    // before 1, whereas plain byte order would put the capital S first.
    std::vector<Entry> expected = {{"sub0", 1}, {"Sub1", 1}, {"a.txt", 0}, {"b.txt", 0}, {"c.txt", 0}};
    EXPECT_EQ(expected, list(q_->get(), "c:\\SHARED"));
}

TEST_F(DbListing, FileMissingOrEmptyPathGivesNothing)
{
    // In turn a file, an unknown name, a folder without children and a folder that exists but is
    // written with a trailing backslash. All four give a null handle, not a handle with zero
    // entries.
    for (const char *path : {"C:\\shared\\a.txt", "C:\\nothing", "C:\\empty", "C:\\shared\\"}) {
        SCOPED_TRACE(path);
        // Starts as true so that the false checked below must have been written by list().
        bool found = true;
        EXPECT_TRUE(list(q_->get(), path, &found).empty());
        EXPECT_FALSE(found);
    }
}

TEST_F(DbListing, NotLoadedAnswersNothing)
{
    // Only the flag changes and the records stay in place, so the same paths that other tests find
    // must now be refused because of the flag alone.
    db_->loaded = 0;
    bool found = true;
    list(q_->get(), "", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(0, db_folder_exists(q_->get(), "C:\\shared"));
    EXPECT_EQ(0, db_file_exists(q_->get(), "notes.txt"));
    // Drives count from A: as 0, so 2 is C:, which does have an NTFS index in this fixture.
    EXPECT_EQ(0, db_is_ntfs_drive_indexed(db_, 2));
    utf8_buf name;
    utf8_buf_init(&name);
    int is_folder;
    file_info fd;
    EXPECT_EQ(0, db_get_file_attributes(q_->get(), "notes.txt", &name, &is_folder, 0x1F, &fd));
    utf8_buf_kill(&name);
}

TEST_F(DbListing, ExistsAndAttributesFindFilesBeforeFolders)
{
    // Letter case is ignored but the kind is not: a file's path is no folder, and a folder's path
    // is no file.
    EXPECT_EQ(1, db_folder_exists(q_->get(), "c:\\Shared\\SUB0"));
    EXPECT_EQ(0, db_folder_exists(q_->get(), "C:\\shared\\a.txt"));
    EXPECT_EQ(1, db_file_exists(q_->get(), "C:\\shared\\A.TXT"));
    EXPECT_EQ(0, db_file_exists(q_->get(), "C:\\shared"));
    struct Case {
        const char *path;
        int found;
        int is_folder;
        const char *name;
        uint64_t size;
    };
    // The first path is a file of size 5 in index 2 and a folder in index 3. Getting size 5 and
    // is_folder 0 shows that files are searched before folders.
    const Case cases[] = {
        {"D:\\t\\same", 1, 0, "same", 5},  // a file and a folder: the file
        {"C:\\shared\\sub0", 1, 1, "sub0", NA},
        {"notes.txt", 1, 0, "notes.txt", 4},
        {"C:\\nothing", 0, 0, "", NA},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        utf8_buf name;
        utf8_buf_init(&name);
        utf8_buf_empty(&name);
        int is_folder = -1;
        file_info fd;
        ASSERT_EQ(c.found, db_get_file_attributes(q_->get(), c.path, &name, &is_folder, 0x1, &fd));
        // For a path that is not found only the return value counts; the outputs are not looked
        // at.
        if (c.found) {
            EXPECT_EQ(c.is_folder, is_folder);
            EXPECT_EQ(c.name, std::string(name.buf, name.len));
            EXPECT_EQ(c.size, fd.size);
            if (c.is_folder) {
                // The directory bit is expected even though the mask is just 0x1, the one used
                // here to get the size.
                EXPECT_NE(0u, fd.attributes & FILE_ATTRIBUTE_DIRECTORY);
            }
        }
        utf8_buf_kill(&name);
    }
}

TEST(DbListingDrive, NtfsDriveIndexed)
{
    ui_thread_init();
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index c, mount, refs;
    c.type = DB_INDEX_NTFS;
    c.tops = {"c:"};
    mount.type = DB_INDEX_NTFS;
    mount.tops = {"D:\\mnt"};
    refs.type = DB_INDEX_REFS;
    refs.tops = {"E:"};
    spec.indexes = {c, mount, refs};
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    // Only C: counts, even though its top is written in lower case. D: has an NTFS index, but its
    // top is the folder D:\mnt and not the drive, and E: is ReFS.
    const int expected[] = {0, 0, 1, 0, 0, 0};  // A: to F:
    for (int drive = 0; drive < 6; drive++)
        EXPECT_EQ(expected[drive], db_is_ntfs_drive_indexed(db, drive)) << drive;
    db_destroy(db);
}

// A folder index over a real temporary folder, under the default layout (file size and date
// modified stored): those come from the records, the rest from the disk.
TEST(DbListingDisk, StoredValuesFromRecordsTheRestFromDisk)
{
    ui_thread_init();
    TempDir dir;
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file("sub")).c_str(), nullptr));
    ASSERT_TRUE(write_file(dir.file("f.txt"), "hello"));
    HANDLE h = CreateFileW(to_wide(dir.file("f.txt")).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // Each FILETIME is given low half first, so written stands for 0x01D2000033333333, the number
    // expected further down.
    FILETIME created = {0x11111111, 0x01D00000}, accessed = {0x22222222, 0x01D10000},
             written = {0x33333333, 0x01D20000};
    ASSERT_TRUE(SetFileTime(h, &created, &accessed, &written));
    CloseHandle(h);
    ASSERT_TRUE(SetFileAttributesW(to_wide(dir.file("f.txt")).c_str(),
                                   FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    // Read after the times and attributes are set, so these hold the final state on disk to
    // compare with.
    file_info disk_file, disk_folder;
    os_file_get_info(dir.file("f.txt").c_str(), &disk_file);
    os_file_get_info(dir.file("sub").c_str(), &disk_folder);

    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {dir.path()};
    spec.indexes = {folder};
    // The records deliberately disagree with the disk: size 123 against 5 bytes, dates 4444 and
    // 777 against real ones. Each value returned therefore reveals its source.
    spec.items = {fixture_folder(dir.file("sub"), 4444), fixture_file(dir.file("f.txt"), 123, 777)};
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(nullptr, db);
    std::vector<query_event> log;
    {
        // The inner block ends the query's life before db_destroy() below.
        StandInQuery q(db, &log, 1);
        utf8_buf name;
        utf8_buf_init(&name);
        int is_folder = -1;
        file_info fd;
        // Mask 0x1F wants more than the records store, which forces a read from disk.
        db_find_handle *find = db_find_first_file(q.get(), dir.path().c_str(), &name, &is_folder, 0x1F, &fd);
        ASSERT_NE(nullptr, find);
        EXPECT_EQ("sub", std::string(name.buf, name.len));
        EXPECT_EQ(1, is_folder);
        EXPECT_EQ(NA, fd.size);
        EXPECT_EQ(disk_folder.date_modified, fd.date_modified);  // the disk's read replaces the stored date
        EXPECT_EQ(disk_folder.date_created, fd.date_created);
        EXPECT_NE(0u, fd.attributes & FILE_ATTRIBUTE_DIRECTORY);

        ASSERT_EQ(1, db_find_next_file(find, &name, &is_folder, 0x1F, &fd));
        EXPECT_EQ("f.txt", std::string(name.buf, name.len));
        EXPECT_EQ(0, is_folder);
        // A disk read gives every value of that moment, the stored ones included.
        EXPECT_EQ(5u, fd.size);
        EXPECT_EQ(0x01D2000033333333u, fd.date_modified);
        EXPECT_EQ(disk_file.date_created, fd.date_created);
        EXPECT_EQ(disk_file.date_accessed, fd.date_accessed);
        EXPECT_EQ(disk_file.attributes, fd.attributes);

        // Only the stored values wanted: no disk read, the record's values.
        db_find_close(find);
        find = db_find_first_file(q.get(), dir.path().c_str(), &name, &is_folder, 0x5, &fd);
        ASSERT_NE(nullptr, find);
        EXPECT_EQ(NA, fd.size);
        EXPECT_EQ(4444u, fd.date_modified);
        EXPECT_EQ(NA, fd.date_created);
        // Exact equality, unlike the bit test above: without a disk read the folder bit is the
        // only attribute known.
        EXPECT_EQ(static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY), fd.attributes);
        ASSERT_EQ(1, db_find_next_file(find, &name, &is_folder, 0x5, &fd));
        EXPECT_EQ(123u, fd.size);
        EXPECT_EQ(777u, fd.date_modified);
        EXPECT_EQ(NA, fd.date_created);
        // Zero marks the end, after sub and f.txt.
        EXPECT_EQ(0, db_find_next_file(find, &name, &is_folder, 0x5, &fd));
        db_find_close(find);
        utf8_buf_kill(&name);
    }
    // Windows refuses to delete a read-only file, so the attribute is cleared while the temporary
    // folder is still in scope.
    SetFileAttributesW(to_wide(dir.file("f.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
    db_destroy(db);
}

}  // namespace

}  // namespace db_listing_test
