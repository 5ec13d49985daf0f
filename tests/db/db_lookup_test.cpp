// Lookups by file id and by full path, and the full-path builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "support/db_test_util.h"
#include "support/db_check.h"
#include "support/db_fixture.h"

namespace db_lookup_test {

namespace {

// The index is set along with the frn because such a number identifies a folder only within its
// index; the suite uses 5 in two of them.
fixture_item ntfs_folder(const std::string &path, uint64_t frn, int32_t index)
{
    fixture_item item = fixture_folder(path);
    item.has_frn = true;
    item.frn = frn;
    item.index = index;
    return item;
}

fixture_item refs_folder(const std::string &path, uint64_t low, uint64_t high)
{
    fixture_item item = fixture_folder(path);
    item.has_file_id = true;
    // The low half fills bytes 0 to 7 and the high half bytes 8 to 15, so the more significant
    // half comes last in memory.
    memcpy(item.file_id, &low, 8);
    memcpy(item.file_id + 8, &high, 8);
    return item;
}

// One database is built for the whole suite and the tests only read it. They compare what the
// lookups return with the record that find_record() gives for an exact path, so a result must be
// the very same record and not merely an equal name.
class DbLookup : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fixture_spec spec;
        fixture_index c, e, r, data;
        c.type = e.type = DB_INDEX_NTFS;
        c.tops = {"C:"};
        e.tops = {"E:"};
        r.type = DB_INDEX_REFS;
        r.tops = {"R:"};
        data.type = DB_INDEX_FOLDER;
        data.tops = {"D:\\Data"};
        spec.indexes = {c, e, r, data};
        // The data holds the awkward cases: frn 5 in both C: and E:, 6 in C: alone, B.txt and
        // b.txt differing only in case, and a 304-byte file name.
        spec.items = {
            ntfs_folder("C:\\x", 5, 0),
            ntfs_folder("E:\\y", 5, 1),
            ntfs_folder("C:\\temp", 6, 0),
            fixture_file("C:\\temp\\a.txt"),
            fixture_file("C:\\temp\\B.txt"),
            fixture_file("C:\\temp\\b.txt"),
            fixture_file("C:\\temp\\" + std::string(300, 'L') + ".txt"),
            fixture_file("D:\\Data\\f.txt"),
            // Larger lower half, smaller upper half: sorts first.
            refs_folder("R:\\low", 0xFFFFFFFFFFFFFFFFull, 1),
            refs_folder("R:\\high", 0, 2),
        };
        std::string error;
        db_ = db_fixture_build(spec, &error);
        ASSERT_NE(db_, nullptr) << error;
    }
    static void TearDownTestSuite() { db_fixture_free(db_); }
    // The number is the position in spec.indexes above: 0 for C:, 1 for E:, 2 for R:, 3 for
    // D:\Data.
    static db_index *index(int32_t n) { return _db_index_get(db_, n); }

    static struct db *db_;
};
struct db *DbLookup::db_;

TEST_F(DbLookup, SameFrnInTwoIndexesFindsEachIndexsOwnFolder)
{
    EXPECT_EQ(_db_ntfs_folder_find(db_, index(0), 5), find_record(db_, "C:\\x", true));
    EXPECT_EQ(_db_ntfs_folder_find(db_, index(1), 5), find_record(db_, "E:\\y", true));
    // frn 6 exists, but in index 0, so a search that ignored the index would wrongly succeed.
    EXPECT_EQ(_db_ntfs_folder_find(db_, index(1), 6), nullptr);
    EXPECT_EQ(_db_ntfs_folder_find(db_, index(0), 7), nullptr);
}

TEST_F(DbLookup, RefsIdsOrderByTheirUpperHalfFirst)
{
    void *low = find_record(db_, "R:\\low", true);
    void *high = find_record(db_, "R:\\high", true);
    // The id of low has upper half 1 and that of high has 2. Comparing bytes from the front would
    // reverse them, since low starts with 0xFF and high with 0x00.
    std::vector<void *> order = items_of(&db_->refs_folder_array);
    auto at = [&](void *item) { return std::find(order.begin(), order.end(), item) - order.begin(); };
    EXPECT_LT(at(low), at(high));
    uint8_t id[16];
    uint64_t half = 0xFFFFFFFFFFFFFFFFull, one = 1;
    memcpy(id, &half, 8);
    memcpy(id + 8, &one, 8);
    EXPECT_EQ(_db_refs_folder_find(db_, index(2), id), low);
    // Now the upper half is still 1 but the lower half is 0. No folder has that id, so a match on
    // the upper half alone must not count.
    memset(id, 0, 8);
    EXPECT_EQ(_db_refs_folder_find(db_, index(2), id), nullptr);
}

TEST_F(DbLookup, FullPathFindsIgnoreCaseButNotDiacritics)
{
    struct Case {
        const char *path;
        bool folder;
        const char *found;  // full path of the record found, or null
    };
    // A trailing backslash defeats the lookup even for a root, and the requested kind must fit:
    // C:\temp is found as a folder but not as a file.
    const Case cases[] = {
        {"C:\\Temp\\A.TXT", false, "C:\\temp\\a.txt"},
        {"C:\\temp\\\xC3\xA1.txt", false, nullptr},
        // Among case twins the first in name order.
        {"c:\\TEMP\\b.TXT", false, "C:\\temp\\B.txt"},
        {"C:", true, "C:"},
        {"C:\\", true, nullptr},
        {"d:\\data", true, "D:\\Data"},
        {"D:\\Data\\", true, nullptr},
        {"C:\\TEMP", true, "C:\\temp"},
        {"C:\\temp", false, nullptr},
        {"D:\\Data\\F.TXT", false, "D:\\Data\\f.txt"},
        {"", false, nullptr},
    };
    for (const Case &c : cases) {
        // The two lookups return different pointer types, so both are cast to void * to fit one
        // conditional expression.
        void *found = c.folder ? static_cast<void *>(_db_folder_find_by_path(db_, c.path))
                               : static_cast<void *>(_db_file_find_by_path(db_, c.path));
        if (c.found) {
            EXPECT_EQ(found, find_record(db_, c.found, c.folder)) << c.path;
        } else {
            EXPECT_EQ(found, nullptr) << c.path;
        }
    }
    // A database with no indexes or records at all must answer null as well.
    struct db *empty = _db_new(nullptr);
    EXPECT_EQ(_db_file_find_by_path(empty, "C:\\temp\\a.txt"), nullptr);
    db_fixture_free(empty);
}

TEST_F(DbLookup, FullPathsUseTheLongLengthAndParentPathsStopAtTheRoot)
{
    // The path has 8 + 300 + 4 = 312 bytes. The name is too long for a one-byte length, so a
    // builder that used only that byte would come out short.
    const std::string long_name = "C:\\temp\\" + std::string(300, 'L') + ".txt";
    void *file = find_record(db_, long_name, false);
    ASSERT_NE(file, nullptr);
    utf8_buf buf;
    utf8_buf_init(&buf);
    _db_get_full_path(&buf, file);
    EXPECT_EQ(buf.len, static_cast<int32_t>(long_name.size()));
    EXPECT_EQ(std::string(buf.buf), long_name);
    // Leftover text longer than the new path shows that the builder replaces the content and
    // shortens the length. The result is read through buf.len, so the check does not depend on a
    // terminator.
    utf8_buf_copy_utf8(&buf, "old content that is longer than the path");
    _db_get_full_path_raw(&buf, find_record(db_, "C:\\x", true));
    EXPECT_EQ(std::string(buf.buf, buf.len), "C:\\x");
    _db_get_parent_path(&buf, file);
    EXPECT_EQ(std::string(buf.buf), "C:\\temp");
    _db_get_parent_path(&buf, find_record(db_, "C:\\x", true));
    EXPECT_EQ(std::string(buf.buf), "C:");
    // A root has no parent: the result is an empty string that is still terminated, not the root's
    // own path.
    _db_get_parent_path(&buf, find_record(db_, "C:", true));
    EXPECT_EQ(buf.len, 0);
    EXPECT_STREQ(buf.buf, "");
    utf8_buf_kill(&buf);
}

TEST_F(DbLookup, FoldedPathHasTheLengthOfTheLowerCasedNames)
{
    struct Case {
        const char *parent;  // null: a name without parent
        const char *name;
        const char *expected;
    };
    // The first name shrinks from 8 bytes to 6, so a length taken from the original name would
    // leave two bytes too many. Its literal is split because the A would otherwise be read as
    // another digit of the hex escape.
    const Case cases[] = {
        // U+212A KELVIN SIGN, three bytes, lower-cases to the one-byte k.
        {"C:\\temp",
         "\xE2\x84\xAA"
         "A.TXT",
         "c:\\temp\\ka.txt"},
        {"D:\\Data", "\xC3\x89t\xC3\xA9", "d:\\data\\\xC3\xA9t\xC3\xA9"},
        {nullptr, "X:\\TOP", "x:\\top"},
    };
    utf8_buf buf;
    utf8_buf_init(&buf);
    for (const Case &c : cases) {
        const db_folder *parent =
            c.parent ? static_cast<const db_folder *>(find_record(db_, c.parent, true)) : nullptr;
        // The length passed is that of the name before folding. With a null parent the result is
        // the folded name alone, without a leading backslash.
        _db_get_full_path_folded(&buf, parent, c.name, static_cast<int32_t>(strlen(c.name)));
        EXPECT_EQ(std::string(buf.buf, buf.len), c.expected) << c.name;
    }
    utf8_buf_kill(&buf);
}

}  // namespace

}  // namespace db_lookup_test
