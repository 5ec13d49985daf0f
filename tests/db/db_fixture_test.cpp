// The test fixture builder and the invariant checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/block_array.h"
#include "db/db_internal.h"
#include "support/db_test_util.h"
#include "support/db_check.h"
#include "support/db_fixture.h"

namespace db_fixture_test {

namespace {

// Tests two helpers: db_fixture_build turns a fixture_spec into a db, and db_check judges whether
// a db keeps its invariants. Several tests build from all_types, which holds one source of each of
// four index types, and then look at the arrays, tops, implied folders and sizes that come out.
// One test feeds in specs that the builder must refuse with an exact message; another damages a db
// that has just passed and expects db_check to name the damage. An item names its index by
// position in spec.indexes, so the order there fixes the index numbers used below.
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// Sources of all four types and items of every shape: generated data in the NTFS index, UNC
// paths and a top file in the file list, a UNC folder index, ids given and made up.
fixture_spec all_types(uint32_t flags)
{
    fixture_spec spec;
    spec.layout_flags = flags;
    // The order in which these four are put into spec.indexes gives them the numbers 0 to 3, which
    // add and the lookups by index rely on.
    fixture_index ntfs, list, folder, refs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{c}\\";
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L:\\lists\\mine.cfl";
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"\\\\srv\\share"};
    refs.type = DB_INDEX_REFS;
    refs.tops = {"R:\\Users", "R:\\Temp"};  // include-only folders, each a top
    spec.indexes = {ntfs, list, folder, refs};
    // Only index 0 gets generated data. The items added below are fixed, so tests can look them up
    // by path.
    fixture_generate(&spec, 0, "C:", 5, 200, 1500);
    // Takes the item by value and stamps the index on that copy. The index has to be explicit
    // because a path alone is ambiguous here: \\srv\share\f.txt is added to both index 1 and index
    // 2.
    auto add = [&](fixture_item item, int32_t index) {
        item.index = index;
        spec.items.push_back(item);
    };
    add(fixture_file("\\\\srv\\share\\f.txt", 10), 1);
    // No item is given for the folder "deeper", so the builder has to imply it from this path.
    // TopsAndImpliedFoldersAreMadeAsTheRebuildMakesThem looks that folder up, so keep this item.
    // Its size is unknown, which covers a file without a known size.
    add(fixture_file("\\\\srv\\share\\deeper\\g.txt", NA), 1);
    add(fixture_file("notes.txt", 3), 1);  // a top file
    add(fixture_folder("C:\\lists"), 1);   // the same path as in the NTFS index
    add(fixture_file("C:\\lists\\x.txt", 7), 1);
    // Repeats a path of the file list with another size, 11 instead of 10. Paths have to be unique
    // within an index, not across the db.
    add(fixture_file("\\\\srv\\share\\f.txt", 11), 2);
    add(fixture_file("\\\\srv\\share\\sub\\h.txt", 12), 2);
    add(fixture_folder("R:\\Users\\me"), 3);
    add(fixture_file("R:\\Users\\me\\a.txt", 1), 3);
    add(fixture_file("R:\\Temp\\b.txt", 2), 3);
    fixture_item given = fixture_folder("R:\\Users\\you");
    given.has_file_id = true;
    // Sets the sixteenth byte of the id, beyond what a 64-bit id could hold.
    given.file_id[15] = 1;
    add(given, 3);
    return spec;
}

// Flags 0x100 to 0x1000 may be set only together with the flag eight bits lower, or the builder
// refuses the spec. 0x2505, for example, has 0x100 and 0x400 and therefore also 0x1 and 0x4. A
// layout added here must keep that rule.
const uint32_t layouts[] = {0, 0x2505, 0x7F3F, 0x2125, 0x2024, 0x0101, 0x0021};

// Runs the same items through each layout, so a failure that shows up for some flags only points
// to the layout code and not to the items.
TEST(DbFixture, EveryLayoutAndIndexTypeGivesADatabaseThatPassesTheChecker)
{
    for (uint32_t flags : layouts) {
        std::string error, report;
        struct db *db = db_fixture_build(all_types(flags), &error);
        ASSERT_NE(db, nullptr) << error;
        EXPECT_TRUE(db_check(db, &report)) << "flags 0x" << std::hex << flags << "\n" << report;
        // The four indexes take the ids 0 to 3, which leaves 4 as the next one to give out.
        EXPECT_EQ(db->next_index_id, 4);
        db_fixture_free(db);
    }
}

// Everything an array holds, element by element: full path, index and the bytes after the name.
std::vector<std::string> describe(struct db *db, const block_array *array, bool folders)
{
    std::vector<std::string> out;
    for (void *item : items_of(array)) {
        int32_t type = _db_item_get_index(item)->type;
        // A folder record carries a tail after the common data whose size depends on the type of
        // its index; a file record has none. Leaving out the tail would hide differences in the
        // data special to a type.
        size_t bytes =
            folders ? db->layout.folder_data_size + _db_folder_tail_size(type) : db->layout.file_data_size;
        std::string text = full_path(item) + "|" + std::to_string(_db_item_get_index(item)->id) + "|";
        // The length is passed explicitly because the data is binary: a zero byte in it must not
        // end the text.
        text.append(reinterpret_cast<const char *>(_db_item_get_data(item)), bytes);
        out.push_back(text);
    }
    return out;
}

// Builds once from the spec and once from a shuffled copy, then compares the arrays position by
// position. Both the order of the records and their raw bytes must agree, so a value that the
// builder derived from the order of the input would show up here.
TEST(DbFixture, TheSameItemsInAnyOrderGiveTheSameArrays)
{
    fixture_spec spec = all_types(0x7F3F);
    fixture_spec shuffled = spec;
    // The constant seed makes a failing order come back on the next run of the same build.
    std::mt19937 random(1);
    std::shuffle(shuffled.items.begin(), shuffled.items.end(), random);
    struct db *a = db_fixture_build(spec);
    struct db *b = db_fixture_build(shuffled);
    ASSERT_TRUE(a && b);
    // Each entry names an array through a pointer to member, so the same entry picks the matching
    // array out of both a and b.
    for (const db_record_array &x : db_record_arrays) {
        std::vector<std::string> da = describe(a, &(a->*x.array), x.folders);
        // Two empty arrays would compare equal and prove nothing. This holds because 0x7F3F fills
        // every array in the list.
        EXPECT_FALSE(da.empty());
        // Compared inside EXPECT_TRUE, so a mismatch reports only false and does not print the raw
        // record bytes.
        EXPECT_TRUE(da == describe(b, &(b->*x.array), x.folders));
    }
    db_fixture_free(a);
    db_fixture_free(b);
}

TEST(DbFixture, RefusesWhatTheRebuildCouldNotProduce)
{
    // One refusal: change spoils a spec that is otherwise good, and message is the whole error
    // text expected, not a part of it.
    struct Case {
        const char *what;
        std::function<void(fixture_spec *)> change;
        const char *message;
    };
    // With index -1 the item names no index, and the builder has to find one by matching the path
    // against the tops. With a number such as 7 it has to check that the index exists.
    auto item = [](const char *path, int32_t index) {
        fixture_item i = fixture_file(path);
        i.index = index;
        return i;
    };
    const Case cases[] = {
        {"duplicate path", [&](fixture_spec *s) { s->items.push_back(item("C:\\a\\b.txt", -1)); },
         "duplicate path 'C:\\a\\b.txt'"},
        {"duplicate top",
         [&](fixture_spec *s) {
             // The pair of items makes the clash. The base spec names C: only as a top, not as an
             // item.
             s->items.push_back(fixture_folder("C:"));
             s->items.push_back(fixture_folder("C:"));
         },
         "duplicate path 'C:'"},
        {"outside every top", [&](fixture_spec *s) { s->items.push_back(item("Q:\\x.txt", -1)); },
         "'Q:\\x.txt' lies outside every top"},
        {"a prefix is not a top", [&](fixture_spec *s) { s->items.push_back(item("C:x\\y.txt", -1)); },
         "'C:x\\y.txt' lies outside every top"},
        {"below a file", [&](fixture_spec *s) { s->items.push_back(item("C:\\a\\b.txt\\c", -1)); },
         "'C:\\a\\b.txt\\c' lies below a file"},
        {"empty component", [&](fixture_spec *s) { s->items.push_back(item("C:\\a\\\\c", -1)); },
         "'C:\\a\\\\c' is not a path"},
        {"trailing separator", [&](fixture_spec *s) { s->items.push_back(item("C:\\a\\", -1)); },
         "'C:\\a\\' is not a path"},
        {"duplicate FRN",
         [&](fixture_spec *s) {
             // The two paths differ and only the FRN is shared, so the path check cannot be what
             // refuses them. The error names the second of the pair.
             fixture_item a = fixture_folder("C:\\x"), b = fixture_folder("C:\\y");
             a.has_frn = b.has_frn = true;
             a.frn = b.frn = 9;
             s->items.push_back(a);
             s->items.push_back(b);
         },
         "duplicate id of 'C:\\y'"},
        {"duplicate file id",
         [&](fixture_spec *s) {
             // The base spec has only an NTFS index, so this case brings its own ReFS index, with
             // the top R:, to hold items with file ids.
             fixture_index r;
             r.type = DB_INDEX_REFS;
             r.tops = {"R:"};
             s->indexes.push_back(r);
             fixture_item a = fixture_folder("R:\\x"), b = fixture_folder("R:\\y");
             a.has_file_id = b.has_file_id = true;
             a.file_id[9] = b.file_id[9] = 1;
             s->items.push_back(a);
             s->items.push_back(b);
         },
         "duplicate id of 'R:\\y'"},
        {"no such index", [&](fixture_spec *s) { s->items.push_back(item("C:\\z.txt", 7)); },
         "'C:\\z.txt' names an index that does not exist"},
        {"0x100 without 0x1", [](fixture_spec *s) { s->layout_flags = 0x104; },
         "presorted flag 0x100 without its property flag 0x1"},
        {"0x200 without 0x2", [](fixture_spec *s) { s->layout_flags = 0x201; },
         "presorted flag 0x200 without its property flag 0x2"},
        {"0x400 without 0x4", [](fixture_spec *s) { s->layout_flags = 0x401; },
         "presorted flag 0x400 without its property flag 0x4"},
        {"0x800 without 0x8", [](fixture_spec *s) { s->layout_flags = 0x801; },
         "presorted flag 0x800 without its property flag 0x8"},
        {"0x1000 without 0x10", [](fixture_spec *s) { s->layout_flags = 0x1001; },
         "presorted flag 0x1000 without its property flag 0x10"},
    };
    // Starts from a fresh spec for each case, so that one change does not leak into the next.
    for (const Case &c : cases) {
        fixture_spec spec;
        fixture_index ntfs;
        ntfs.type = DB_INDEX_NTFS;
        ntfs.tops = {"C:"};
        spec.indexes = {ntfs};
        // The file that the "duplicate path" and "below a file" cases collide with. Changing its
        // path would break both.
        spec.items = {fixture_file("C:\\a\\b.txt")};
        c.change(&spec);
        std::string error;
        struct db *db = db_fixture_build(spec, &error);
        EXPECT_EQ(db, nullptr) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        // Reached with a db only when the expectation above has failed, since EXPECT_EQ lets the
        // test go on.
        if (db) db_fixture_free(db);
    }
}

TEST(DbFixture, TopsAndImpliedFoldersAreMadeAsTheRebuildMakesThem)
{
    fixture_spec spec = all_types(0x7F3F);
    struct db *db = db_fixture_build(spec);
    ASSERT_NE(db, nullptr);
    // One record to look up. The index is part of the key because \\srv\share exists twice: below
    // the top \\srv in index 1, and as the top itself in index 2.
    struct Case {
        const char *path;
        bool folder;
        int32_t index;
        bool top;
    };
    const Case cases[] = {
        {"\\\\srv", true, 1, true},          // a file list's server is its top
        {"\\\\srv\\share", true, 1, false},  // with the share below it
        {"\\\\srv\\share\\deeper", true, 1, false},
        {"\\\\srv\\share", true, 2, true},  // a folder index's top is its whole folder
        {"\\\\srv\\share\\sub", true, 2, false},
        {"notes.txt", false, 1, true},  // a top file
        {"C:", true, 1, true},
        {"C:", true, 0, true},
        {"R:\\Users", true, 3, true},
        {"R:\\Temp", true, 3, true},
    };
    for (const Case &c : cases) {
        void *item = find_record(db, c.path, c.folder, c.index);
        ASSERT_NE(item, nullptr) << c.path;
        // A top is recognised by having no parent, so this one comparison checks both tops and
        // folders below them.
        EXPECT_EQ(_db_item_get_parent(item) == nullptr, c.top) << c.path;
        EXPECT_EQ(_db_item_get_index(item), _db_index_get(db, c.index)) << c.path;
    }
    // An implied folder knows nothing but that it is a folder.
    void *implied = find_record(db, "\\\\srv\\share\\deeper", true, 1);
    // An offset is of use only if the layout stores that property. 0x7F3F sets all the property
    // flags from 0x1 to 0x10, so the reads below have something to read.
    const db_layout &l = db->layout;
    EXPECT_EQ(_db_item_get_u64(implied, l.folder_date_created_offset), NA);
    EXPECT_EQ(_db_item_get_u64(implied, l.folder_date_modified_offset), NA);
    EXPECT_EQ(_db_item_get_u64(implied, l.folder_date_accessed_offset), NA);
    EXPECT_EQ(_db_item_get_u32(implied, l.folder_attributes_offset), 0x10u);
    // The file list entry says it has no watcher.
    auto *list = static_cast<db_index_file_list *>(_db_index_get(db, 1));
    EXPECT_EQ(list->change_handle, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(list->file_name, "L:\\lists\\mine.cfl");
    EXPECT_STREQ(static_cast<db_index_volume *>(_db_index_get(db, 0))->path, "C:");
    db_fixture_free(db);
}

// Folder sizes must come out the same whether or not files store their own size. Flags 0x21 keep a
// size in the file records and 0x20 do not, so in the second run the sums cannot be read back from
// those records.
TEST(DbFixture, FolderSizesAddUpKnownFileSizesAlsoWithoutStoredFileSizes)
{
    for (uint32_t flags : {0x21u, 0x20u}) {
        fixture_spec spec;
        spec.layout_flags = flags;
        fixture_index ntfs;
        ntfs.type = DB_INDEX_NTFS;
        ntfs.tops = {"C:"};
        spec.indexes = {ntfs};
        // The folders a, b, c and d are not given and have to be implied. The file of unknown size
        // must add nothing to the sums, and "empty" must end up with 0.
        spec.items = {fixture_file("C:\\a\\one", 1),         fixture_file("C:\\a\\b\\two", 2),
                      fixture_file("C:\\a\\b\\unknown", NA), fixture_file("C:\\a\\c\\d\\four", 4),
                      fixture_folder("C:\\empty"),           fixture_file("C:\\top", 8)};
        struct db *db = db_fixture_build(spec);
        ASSERT_NE(db, nullptr);
        struct Case {
            const char *path;
            uint64_t size;
        };
        // Sums run up the whole tree: b has 2, c has 4 through d, a has 1 + 2 + 4 = 7, and C: has
        // 7 + 0 + 8 = 15.
        const Case cases[] = {{"C:", 15}, {"C:\\a", 7}, {"C:\\a\\b", 2}, {"C:\\a\\c", 4}, {"C:\\empty", 0}};
        for (const Case &c : cases) {
            // The folder size is read at offset 0 of the folder data.
            EXPECT_EQ(_db_item_get_u64(find_record(db, c.path, true), 0), c.size) << c.path << " " << flags;
        }
        EXPECT_EQ(db->layout.file_data_size, flags & 1 ? 8 : 0);
        std::string report;
        EXPECT_TRUE(db_check(db, &report)) << report;
        // Child counts of NTFS folders count folders and files right inside.
        EXPECT_EQ(_db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(find_record(db, "C:", true))),
                  3);
        // Counts "two" and "unknown": a file of unknown size is still a child, though it adds
        // nothing to the folder size.
        EXPECT_EQ(
            _db_ntfs_folder_get_child_count(db, static_cast<db_folder *>(find_record(db, "C:\\a\\b", true))),
            2);
        db_fixture_free(db);
    }
}

TEST(DbCheck, ReportsEachKindOfBrokenDatabase)
{
    // One kind of damage. The breakage edits the built db in place, and report is a piece of text
    // that must turn up in what db_check writes.
    struct Case {
        const char *what;
        std::function<void(struct db *)> breakage;
        const char *report;  // a piece of the report
    };
    auto folder = [](struct db *db, const char *path) {
        return static_cast<db_folder *>(find_record(db, path, true));
    };
    const Case cases[] = {
        {"two neighbours swapped in the path array",
         [](struct db *db) {
             void **items = db->file_path_array.blocks[0]->items();
             // Swaps two pointers and nothing else: the array keeps its count and its records, so
             // only a check of the sort order can notice.
             std::swap(items[3], items[4]);
         },
         "file path array: "},
        {"a record missing from the size array",
         [](struct db *db) { block_array_remove_at(&db->file_size_array, 0, 5); },
         "file size array lacks 1 records"},
        {"a child count off by one",
         [&](struct db *db) { _db_ntfs_folder_inc_child_count(db, folder(db, "C:\\a")); }, "'C:\\a' counts"},
        {"a parent cycle",
         [&](struct db *db) { _db_item_set_parent(folder(db, "C:\\a"), folder(db, "C:\\a\\b")); },
         "form a cycle"},
        {"a wrong folder size", [&](struct db *db) { _db_item_set_u64(folder(db, "C:\\a\\b"), 0, 1); },
         "'C:\\a\\b' has folder size 1"},
        {"a top of another db",
         [&](struct db *db) {
             // The eight bytes in front of a top hold the pointer to its index. Overwriting them
             // with null leaves a top that belongs to no index of the db.
             db_index *stranger = nullptr;
             db_folder *top = folder(db, "C:");
             memcpy(reinterpret_cast<uint8_t *>(top) - 8, &stranger, sizeof(stranger));
         },
         "carries no index of this db"},
        {"an array the layout does not ask for",
         [](struct db *db) { block_array_insert_at(&db->file_date_created_array, 0, 0, db); },
         "file date created array holds 1 records"},
        {"a block whose first index is wrong",
         [](struct db *db) { db->folder_name_array.blocks[0]->first_index = 1; },
         "folder name array: block 0 starts at 1"},
    };
    for (const Case &c : cases) {
        fixture_spec spec;
        spec.layout_flags = 0x2525 | 0x100;
        fixture_index ntfs;
        ntfs.type = DB_INDEX_NTFS;
        ntfs.tops = {"C:"};
        spec.indexes = {ntfs};
        fixture_generate(&spec, 0, "C:", 9, 30, 200);
        // Makes sure that C:\a and C:\a\b exist for the cases that look them up. C:\a\b then holds
        // at least 3 bytes, so the folder size 1 written by one case is certainly wrong.
        for (const char *path : {"C:\\a\\b\\one", "C:\\a\\two"}) spec.items.push_back(fixture_file(path, 3));
        struct db *db = db_fixture_build(spec);
        ASSERT_NE(db, nullptr);
        std::string report;
        // The db has to pass before it is damaged. Otherwise the report afterwards would not show
        // that the breakage caused it.
        ASSERT_TRUE(db_check(db, &report)) << report;
        c.breakage(db);
        EXPECT_FALSE(db_check(db, &report)) << c.what;
        EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ":\n" << report;
        // The db is freed while still damaged. A new case must therefore leave a db that
        // db_fixture_free can still take apart.
        db_fixture_free(db);
    }
}

}  // namespace

}  // namespace db_fixture_test
