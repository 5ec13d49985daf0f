// Which key of the name and path orders decides, seen over whole arrays, and the path byte order
// of {record, is-folder} entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_internal.h"
#include "support/db_test_util.h"
#include "support/db_check.h"
#include "support/db_fixture.h"

namespace {

// Case twins of a folder (x, X) and of a name (A.txt, a.txt), a diacritic twin (é.txt) and a later
// folder (y): each pair is decided by a different key.
struct db *twins_db()
{
    fixture_spec spec;
    spec.layout_flags = 0x2000;
    fixture_index c;
    c.type = DB_INDEX_NTFS;
    c.tops = {"C:"};
    fixture_index again;  // the same folder indexed twice
    again.type = DB_INDEX_FOLDER;
    again.tops = {"C:\\y"};
    spec.indexes = {c, again};
    for (const char *path :
         {"C:\\y\\a.txt", "C:\\x\\\xC3\xA9.txt", "C:\\x\\a.txt", "C:\\X\\a.txt", "C:\\x\\A.txt"}) {
        spec.items.push_back(fixture_file(path));
    }
    fixture_item twin = fixture_file("C:\\y\\a.txt");
    twin.index = 1;
    spec.items.push_back(twin);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    EXPECT_NE(db, nullptr) << error;
    return db;
}

std::vector<std::string> paths_of(const block_array *array)
{
    std::vector<std::string> paths;
    for (void *item : items_of(array)) {
        paths.push_back(full_path(item) + (_db_item_get_index(item)->id ? " (1)" : ""));
    }
    return paths;
}

TEST(Rev7Order, NameOrderTriesNamesBeforeParentsAndPathOrderParentsBeforeNames)
{
    struct db *db = twins_db();
    ASSERT_NE(db, nullptr);
    std::string report;
    EXPECT_TRUE(db_check(db, &report)) << report;
    // Name order: folded names (a.txt before é.txt), folded parents (x before y), case-folded
    // names and parents (all equal), name bytes (A before a), parent bytes (X before x), index.
    const std::vector<std::string> by_name = {"C:\\x\\A.txt", "C:\\X\\a.txt",     "C:\\x\\a.txt",
                                              "C:\\y\\a.txt", "C:\\y\\a.txt (1)", "C:\\x\\\xC3\xA9.txt"};
    EXPECT_EQ(paths_of(&db->file_name_array), by_name);
    // Path order: folded parents, folded names, then parent bytes (X before x) before name bytes.
    const std::vector<std::string> by_path = {"C:\\X\\a.txt",        "C:\\x\\A.txt", "C:\\x\\a.txt",
                                              "C:\\x\\\xC3\xA9.txt", "C:\\y\\a.txt", "C:\\y\\a.txt (1)"};
    EXPECT_EQ(paths_of(&db->file_path_array), by_path);
    db_fixture_free(db);
}

TEST(Rev7Order, PathByteOrderOfEntriesHasNoTieBreakBeyondThePath)
{
    struct db *db = twins_db();
    ASSERT_NE(db, nullptr);
    struct entry {
        void *record;
        uint8_t is_folder;
    };
    auto file = [&](const char *path, int32_t index) {
        return entry{find_record(db, path, false, index), 0};
    };
    struct Case {
        entry a, b;
        int expected;
    };
    const Case cases[] = {
        {file("C:\\X\\a.txt", 0), file("C:\\x\\A.txt", 0), -1},  // parent bytes first
        {file("C:\\x\\A.txt", 0), file("C:\\x\\a.txt", 0), -1},  // then name bytes
        {file("C:\\x\\a.txt", 0), file("C:\\y\\a.txt", 0), -1},
        {file("C:\\y\\a.txt", 0), file("C:\\y\\a.txt", 1), 0},  // two indexes: no tie-break
        {file("C:\\x\\a.txt", 0), {find_record(db, "C:\\x\\a.txt", false), 1}, 0},  // is-folder ignored
        {{find_record(db, "C:\\x", true), 1}, file("C:\\X\\a.txt", 0), -1},  // a shorter parent path first
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.a.record && c.b.record);
        EXPECT_EQ(sign(_db_item_compare_path_bytes(&c.a, &c.b)), c.expected)
            << full_path(c.a.record) << " / " << full_path(c.b.record);
        EXPECT_EQ(sign(_db_item_compare_path_bytes(&c.b, &c.a)), -c.expected);
    }
    db_fixture_free(db);
}

}  // namespace
