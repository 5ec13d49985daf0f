// The record orders: edge cases of each order, which key decides over whole arrays, the properties
// every comparator pair must have, and the name keys of the lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db/db_internal.h"
#include "support/db_test_util.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/sort.h"
#include "support/db_check.h"
#include "support/db_fixture.h"

namespace db_compare_test {

namespace {

using comparator = int (*)(const void *, const void *);

// Every comparator pair of the database, with the kind of record it orders.
struct Pair {
    // Holds the comparator's own identifier as text. It labels failures, and the pair test also
    // searches it for parts such as _size or _cached to decide whether a comparator can run on a
    // layout, so the text must stay the real function name.
    const char *name;
    comparator ascending;
    comparator descending;
    // True sends the pair to folder_name_array, false to file_name_array. The comparators take
    // void pointers, so the compiler cannot catch a wrong value here.
    bool folders;
};

// One argument gives three fields: the text, the ascending function and the function with
// _descending pasted on. A comparator without a twin of that exact name fails to compile.
#define PAIR(name, folders)                                                                                  \
    {                                                                                                        \
#name, name, name##_descending, folders                                                              \
    }
// The pair test and the large sort test both walk this table, so a comparator added here is
// covered by both if it orders files, and by the pair test if it orders folders.
const Pair pairs[] = {
    PAIR(_db_file_compare_name, false),
    PAIR(_db_folder_compare_name, true),
    PAIR(_db_file_compare_path, false),
    PAIR(_db_folder_compare_path, true),
    PAIR(_db_file_compare_extension, false),
    PAIR(_db_file_compare_size, false),
    PAIR(_db_folder_compare_size, true),
    PAIR(_db_file_compare_date_created, false),
    PAIR(_db_folder_compare_date_created, true),
    PAIR(_db_file_compare_date_modified, false),
    PAIR(_db_folder_compare_date_modified, true),
    PAIR(_db_file_compare_date_accessed, false),
    PAIR(_db_folder_compare_date_accessed, true),
    PAIR(_db_file_compare_attributes, false),
    PAIR(_db_folder_compare_attributes, true),
    PAIR(_db_file_compare_size_cached, false),
    PAIR(_db_file_compare_date_created_cached, false),
    PAIR(_db_folder_compare_date_created_cached, true),
    PAIR(_db_file_compare_date_modified_cached, false),
    PAIR(_db_folder_compare_date_modified_cached, true),
    PAIR(_db_file_compare_date_accessed_cached, false),
    PAIR(_db_folder_compare_date_accessed_cached, true),
    PAIR(_db_file_compare_attributes_cached, false),
    PAIR(_db_folder_compare_attributes_cached, true),
    PAIR(_db_file_compare_type, false),
    PAIR(_db_file_compare_file_list_filename, false),
    PAIR(_db_folder_compare_file_list_filename, true),
};
#undef PAIR
// Makes adding or dropping a row a deliberate act: the build breaks until the count is changed
// too.
static_assert(sizeof(pairs) / sizeof(pairs[0]) == 27);

constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;
// The layout under which the pair test runs the stored value orders as well. It compares its flags
// with this exact value, so a layout with fewer flags skips those orders.
constexpr uint32_t ALL_FLAGS = 0x7F3F;

// Makes a file whose creation date, size and attributes are chosen by the caller. The creation
// date is set after fixture_file returns, because the value passed there for a date is NA. The
// index is a position in spec.indexes, and the default of -1 is used where the path needs no
// explicit index.
fixture_item file_with(const std::string &path, uint64_t size, uint64_t created, uint32_t attributes,
                       int32_t index = -1)
{
    fixture_item item = fixture_file(path, size, NA, attributes);
    item.fd.date_created = created;
    item.index = index;
    return item;
}

// The edge cases of the orders, one small database.
class DbOrder : public testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one database and must leave it unchanged.
    // Each value order gets its own small group of files, so that a case differs in the key it is
    // about.
    static void SetUpTestSuite()
    {
        fixture_spec spec;
        spec.layout_flags = ALL_FLAGS;
        fixture_index c;
        c.type = DB_INDEX_NTFS;
        c.tops = {"C:"};
        fixture_index same;
        same.type = DB_INDEX_FOLDER;
        same.tops = {"D:\\same"};
        fixture_index list;
        list.type = DB_INDEX_FILE_LIST;
        list.file_name = "L:\\lists\\mine.cfl";
        // The position in this list is the number used by items and lookups: C: is 0, the two
        // indexes of D:\same are 1 and 2, and the file list is 3.
        spec.indexes = {c, same, same, list};
        // These two folders show whether parents are compared folder by folder or as plain text. A
        // space (0x20) is lower than a backslash (0x5C), so plain text would put C:\a b\same.txt
        // before C:\a\same.txt, while the cases expect C:\a first.
        for (const char *path : {"C:\\a", "C:\\a b"}) spec.items.push_back(fixture_folder(path));
        struct Folder {
            const char *path;
            uint64_t created;
            uint32_t attributes;
        };
        // No file is placed below these folders. That makes C:\fold_old sort before C:\a by folder
        // size, since C:\a holds same.txt with size 1.
        const Folder folders[] = {{"C:\\fold_na", NA, 0x10},
                                  {"C:\\fold_old", 100, 0x10},
                                  {"C:\\fold_new", 200, 0x10},
                                  {"C:\\fold_hidden", 100, 0x12}};
        for (const Folder &f : folders) {
            fixture_item item = fixture_folder(f.path, NA, f.attributes);
            item.fd.date_created = f.created;
            spec.items.push_back(item);
        }
        // Sizes are all equal here, so these files serve the name, path, extension and type cases.
        // The accented name is written as UTF-8 bytes to keep it independent of the source file's
        // encoding.
        const char *plain[] = {"C:\\a\\same.txt",  "C:\\a b\\same.txt", "C:\\A.txt",    "C:\\a.txt",
                               "C:\\\xC3\xA9.txt", "C:\\e.txt",         "C:\\.profile", "C:\\z.pdf",
                               "C:\\README",       "C:\\README."};
        for (const char *path : plain) spec.items.push_back(fixture_file(path, 1, 1));
        spec.items.push_back(file_with("C:\\unknown.bin", NA, 1, 0x20));
        spec.items.push_back(file_with("C:\\small.bin", 5, 1, 0x20));
        spec.items.push_back(file_with("C:\\big.bin", 1000, 1, 0x20));
        // The attribute files tell text order from number order. As numbers, read-only 0x1 would
        // come before archive 0x20 and hidden plus archive 0x22, but the cases expect the letters
        // to decide: nothing, A, HA, R.
        spec.items.push_back(file_with("C:\\none.att", 1, 1, 0));
        spec.items.push_back(file_with("C:\\arch.att", 1, 1, 0x20));
        spec.items.push_back(file_with("C:\\hidarch.att", 1, 1, 0x22));
        spec.items.push_back(file_with("C:\\ro.att", 1, 1, 0x1));
        spec.items.push_back(file_with("C:\\nodate.dat", 1, NA, 0x20));
        spec.items.push_back(file_with("C:\\old.dat", 1, 100, 0x20));
        spec.items.push_back(file_with("C:\\new.dat", 1, 200, 0x20));
        // Builds C:\deep followed by 300 folders named d, so that a walk up the parents goes past
        // 256 levels. The two files below it have the same name and differ in the last folder, p
        // or q, so the compare must still get that folder right.
        std::string deep = "C:\\deep";
        for (int i = 0; i < 300; i++) deep += "\\d";
        spec.items.push_back(fixture_file(deep + "\\p\\f.txt", 1, 1));
        spec.items.push_back(fixture_file(deep + "\\q\\f.txt", 1, 1));
        // Two records with the same path and values, told apart by their index alone. They need
        // the explicit index numbers, as the path by itself would fit both.
        spec.items.push_back(file_with("D:\\same\\x.txt", 1, 1, 0x20, 1));
        spec.items.push_back(file_with("D:\\same\\x.txt", 1, 1, 0x20, 2));
        spec.items.push_back(file_with("F:\\x\\y.txt", 1, 1, 0x20, 3));
        std::string error;
        db_ = db_fixture_build(spec, &error);
        ASSERT_NE(db_, nullptr) << error;
        // Set after the database is known to exist, since a failed ASSERT above returns from this
        // function early.
        deep_ = deep;
    }
    static void TearDownTestSuite() { db_fixture_free(db_); }

    static struct db *db_;
    static std::string deep_;
};
struct db *DbOrder::db_;
std::string DbOrder::deep_;

// Each case names the record that must come first as a, so every expected value is -1. The two
// other directions are derived from it.
TEST_F(DbOrder, EdgeCasesOfEveryOrderAndTheirDescendingTwins)
{
    struct Case {
        const char *what;
        comparator ascending, descending;
        bool folders;
        std::string a;
        int32_t a_index;
        std::string b;
        int32_t b_index;
        int expected;
    };
    // These paths depend on deep_, which is filled when the suite starts, so they are built here
    // and not as constants.
    const std::string deep_p = deep_ + "\\p\\f.txt";
    const std::string deep_q = deep_ + "\\q\\f.txt";
    // Cases with equal main keys check the fallback. README and README. both have an empty
    // extension, yet the result must be -1 and not 0, so a further key has to separate them. The
    // same holds for the two records of D:\same\x.txt, where the index is the last thing left to
    // compare.
    const Case cases[] = {
        {"case twins: bytes decide", _db_file_compare_name, _db_file_compare_name_descending, false,
         "C:\\A.txt", -1, "C:\\a.txt", -1, -1},
        {"diacritic twins: case fold decides", _db_file_compare_name, _db_file_compare_name_descending, false,
         "C:\\e.txt", -1, "C:\\\xC3\xA9.txt", -1, -1},
        {"parent path C:\\a before C:\\a b", _db_file_compare_name, _db_file_compare_name_descending, false,
         "C:\\a\\same.txt", -1, "C:\\a b\\same.txt", -1, -1},
        {"parent path C:\\a before C:\\a b", _db_file_compare_path, _db_file_compare_path_descending, false,
         "C:\\a\\same.txt", -1, "C:\\a b\\same.txt", -1, -1},
        {"children of the root first", _db_file_compare_path, _db_file_compare_path_descending, false,
         "C:\\z.pdf", -1, "C:\\a\\same.txt", -1, -1},
        {"folders a and a b", _db_folder_compare_path, _db_folder_compare_path_descending, true, "C:\\a", -1,
         "C:\\a b", -1, -1},
        {"folders a and a b", _db_folder_compare_name, _db_folder_compare_name_descending, true, "C:\\a", -1,
         "C:\\a b", -1, -1},
        {"same path, lower index first", _db_file_compare_name, _db_file_compare_name_descending, false,
         "D:\\same\\x.txt", 1, "D:\\same\\x.txt", 2, -1},
        {"same path, lower index first", _db_file_compare_path, _db_file_compare_path_descending, false,
         "D:\\same\\x.txt", 1, "D:\\same\\x.txt", 2, -1},
        {"same top in two indexes", _db_folder_compare_name, _db_folder_compare_name_descending, true,
         "D:\\same", 1, "D:\\same", 2, -1},
        {".profile has the extension profile", _db_file_compare_extension,
         _db_file_compare_extension_descending, false, "C:\\.profile", -1, "C:\\a.txt", -1, -1},
        {".profile has the extension profile", _db_file_compare_extension,
         _db_file_compare_extension_descending, false, "C:\\z.pdf", -1, "C:\\.profile", -1, -1},
        {"README and README. share the empty extension", _db_file_compare_extension,
         _db_file_compare_extension_descending, false, "C:\\README", -1, "C:\\README.", -1, -1},
        {"the empty extension first", _db_file_compare_extension, _db_file_compare_extension_descending,
         false, "C:\\README.", -1, "C:\\z.pdf", -1, -1},
        {"unknown size first", _db_file_compare_size, _db_file_compare_size_descending, false,
         "C:\\unknown.bin", -1, "C:\\small.bin", -1, -1},
        {"sizes unsigned", _db_file_compare_size, _db_file_compare_size_descending, false, "C:\\small.bin",
         -1, "C:\\big.bin", -1, -1},
        {"unknown size first, stored or cached", _db_file_compare_size_cached,
         _db_file_compare_size_cached_descending, false, "C:\\unknown.bin", -1, "C:\\small.bin", -1, -1},
        {"unknown date first", _db_file_compare_date_created, _db_file_compare_date_created_descending, false,
         "C:\\nodate.dat", -1, "C:\\old.dat", -1, -1},
        {"older first", _db_file_compare_date_created, _db_file_compare_date_created_descending, false,
         "C:\\old.dat", -1, "C:\\new.dat", -1, -1},
        {"no attributes before A", _db_file_compare_attributes, _db_file_compare_attributes_descending, false,
         "C:\\none.att", -1, "C:\\arch.att", -1, -1},
        {"A before HA", _db_file_compare_attributes, _db_file_compare_attributes_descending, false,
         "C:\\arch.att", -1, "C:\\hidarch.att", -1, -1},
        {"HA before R", _db_file_compare_attributes, _db_file_compare_attributes_descending, false,
         "C:\\hidarch.att", -1, "C:\\ro.att", -1, -1},
        {"HA before R, stored or cached", _db_file_compare_attributes_cached,
         _db_file_compare_attributes_cached_descending, false, "C:\\hidarch.att", -1, "C:\\ro.att", -1, -1},
        {"chains deeper than 256", _db_file_compare_name, _db_file_compare_name_descending, false, deep_p, -1,
         deep_q, -1, -1},
        {"chains deeper than 256", _db_file_compare_path, _db_file_compare_path_descending, false, deep_p, -1,
         deep_q, -1, -1},
        {"file-list items last", _db_file_compare_file_list_filename,
         _db_file_compare_file_list_filename_descending, false, "C:\\a.txt", -1, "F:\\x\\y.txt", -1, -1},
        {"no type names: name order", _db_file_compare_type, _db_file_compare_type_descending, false,
         "C:\\A.txt", -1, "C:\\a.txt", -1, -1},
        {"folder sizes: the files below", _db_folder_compare_size, _db_folder_compare_size_descending, true,
         "C:\\fold_old", -1, "C:\\a", -1, -1},
        {"folders: unknown date first", _db_folder_compare_date_created,
         _db_folder_compare_date_created_descending, true, "C:\\fold_na", -1, "C:\\fold_old", -1, -1},
        {"folders: older first", _db_folder_compare_date_created_cached,
         _db_folder_compare_date_created_cached_descending, true, "C:\\fold_old", -1, "C:\\fold_new", -1, -1},
        {"folders: D before HD", _db_folder_compare_attributes, _db_folder_compare_attributes_descending,
         true, "C:\\fold_old", -1, "C:\\fold_hidden", -1, -1},
        {"folders: D before HD, stored or cached", _db_folder_compare_attributes_cached,
         _db_folder_compare_attributes_cached_descending, true, "C:\\fold_old", -1, "C:\\fold_hidden", -1,
         -1},
        {"folders of file lists last", _db_folder_compare_file_list_filename,
         _db_folder_compare_file_list_filename_descending, true, "C:\\a", -1, "F:\\x", -1, -1},
    };
    for (const Case &c : cases) {
        void *a = find_record(db_, c.a, c.folders, c.a_index);
        void *b = find_record(db_, c.b, c.folders, c.b_index);
        // A missing record stops the test here, before a null pointer reaches a comparator. It
        // points to a path in the table that does not match the items of the suite's setup.
        ASSERT_TRUE(a && b) << c.what;
        // Comparators promise a sign and not a fixed size of result, so the value is reduced to
        // -1, 0 or 1 before it is compared.
        EXPECT_EQ(sign(c.ascending(a, b)), c.expected) << c.what;
        EXPECT_EQ(sign(c.ascending(b, a)), -c.expected) << c.what;
        EXPECT_EQ(sign(c.descending(a, b)), -c.expected) << c.what;
    }
}

// A null parent stands for a record with nothing above it. It must equal another null and sort
// before any real folder, in both argument positions, since a sort may pass either record first.
TEST_F(DbOrder, ParentPathComparesTakeEitherParentNull)
{
    const db_folder *a = static_cast<const db_folder *>(find_record(db_, "C:\\a", true));
    const db_folder *a_b = static_cast<const db_folder *>(find_record(db_, "C:\\a b", true));
    ASSERT_TRUE(a && a_b);
    for (auto compare :
         {_db_compare_ancestors_folded, _db_compare_ancestors_case_folded, _db_compare_ancestors_bytes}) {
        EXPECT_EQ(compare(nullptr, nullptr), 0);
        EXPECT_LT(compare(nullptr, a), 0);
        EXPECT_GT(compare(a, nullptr), 0);
        // This relation must hold for all three compares, folded, case-folded and by bytes,
        // because the name and path orders use more than one of them in turn.
        EXPECT_LT(compare(a, a_b), 0);
        EXPECT_EQ(compare(a, a), 0);
    }
}

// About a hundred records rich in ties: case and diacritic twins, equal values, values not
// available, long names, three indexes.
fixture_spec tie_spec(uint32_t flags)
{
    fixture_spec spec;
    spec.layout_flags = flags;
    fixture_index c;
    c.type = DB_INDEX_NTFS;
    c.tops = {"C:"};
    fixture_index d;
    d.type = DB_INDEX_FOLDER;
    d.tops = {"D:\\data"};
    fixture_index list;
    list.type = DB_INDEX_FILE_LIST;
    list.file_name = "L:\\l.cfl";
    fixture_index other_list;
    other_list.type = DB_INDEX_FILE_LIST;
    other_list.file_name = "M:\\L.CFL";
    // Items below F: go to index 2 and items below G: to index 3, as set in the loop further down.
    // The two list files have names that differ in drive and letter case.
    spec.indexes = {c, d, list, other_list};
    const std::string names[] = {"a.txt",
                                 "A.txt",
                                 "\xC3\xA1.txt",
                                 "\xC3\x81.TXT",
                                 "b",
                                 "B",
                                 "\xC3\xA9",
                                 "e",
                                 "E",
                                 ".profile",
                                 "README",
                                 "README.",
                                 "x.tar.gz",
                                 std::string(300, 'n') + ".txt",
                                 std::string(255, 'N')};
    // Includes the case twins C:\x and C:\X, a folder whose name extends another with a space, and
    // the same folder name x under two indexes.
    const std::string folders[] = {
        "C:",         "C:\\x",    "C:\\X",       "C:\\x y", "C:\\\xC3\xA9t\xC3\xA9",
        "C:\\x\\sub", "D:\\data", "D:\\data\\x", "F:\\f",   "G:\\f"};
    // The value 5 appears twice so that neighbouring items can tie on size. Zero and NA are both
    // present because a known size of 0 must stay distinct from an unknown one.
    const uint64_t sizes[] = {NA, 0, 5, 5, 100};
    const uint64_t dates[] = {NA, 1, 2};
    const uint32_t attributes[] = {0, 0x20, 0x21, 0x22, 0x1};
    int i = 0;
    // Deals out values by a running counter that is shared by all items, so adding, removing or
    // moving an item changes the values of those after it. For i = 7 a file gets size 5, creation
    // date 1, modification date 2, access date NA and attributes 0x21. The dates use different
    // divisors so that they do not all tie together.
    auto values = [&](fixture_item *item) {
        item->fd.size = item->fd.attributes & FILE_ATTRIBUTE_DIRECTORY ? NA : sizes[i % 5];
        item->fd.date_created = dates[i % 3];
        item->fd.date_modified = dates[(i / 3) % 3];
        item->fd.date_accessed = dates[(i / 2) % 3];
        // Keeps the directory bit that the fixture set and replaces the rest. Losing the bit would
        // turn a folder item into a file.
        item->fd.attributes = (item->fd.attributes & FILE_ATTRIBUTE_DIRECTORY) | attributes[i % 5];
        i++;
    };
    for (const std::string &folder : folders) {
        int32_t index = folder[0] == 'F' ? 2 : folder[0] == 'G' ? 3 : -1;
        // C: and D:\data are already tops of their indexes, so they are not added a second time as
        // items.
        if (folder != "C:" && folder != "D:\\data") {
            fixture_item item = fixture_folder(folder);
            item.index = index;
            values(&item);
            spec.items.push_back(item);
        }
        for (size_t n = 0; n < sizeof(names) / sizeof(names[0]); n++) {
            // Skips 5 of the 15 names in each folder, whichever remainder the path length gives.
            // With 10 folders that leaves 100 items, plus the 8 folders added above. For C:, of
            // length 2, the names at 1, 4, 7, 10 and 13 are left out.
            if ((n + folder.size()) % 3 == 0) continue;  // not every name everywhere
            // Names 0, 4, 8 and 12 become folders, so a.txt and x.tar.gz are folder names here
            // while A.txt is a file. Both record arrays thus get names with dots.
            fixture_item item = (n % 4 == 0) ? fixture_folder(folder + "\\" + names[n])
                                             : fixture_file(folder + "\\" + names[n]);
            item.index = index;
            values(&item);
            spec.items.push_back(item);
        }
    }
    return spec;
}

TEST(DbComparators, EveryPairIsTotalAntisymmetricAndReversedByItsTwin)
{
    // The second layout lacks the stored values, which checks that the cached orders and the name,
    // path, extension, type and file list orders work without them.
    for (uint32_t flags : {ALL_FLAGS, 0x2000u}) {
        fixture_spec spec = tie_spec(flags);
        std::string error;
        struct db *db = db_fixture_build(spec, &error);
        ASSERT_NE(db, nullptr) << error;
        // Guards the strength of the test: with few records the ties it depends on could vanish
        // without any check failing.
        ASSERT_GE(db->file_name_array.count + db->folder_name_array.count, 100);
        for (const Pair &p : pairs) {
            // The stored orders read values that only a layout storing them has.
            bool stored =
                strstr(p.name, "_size") || strstr(p.name, "_date_") || strstr(p.name, "_attributes");
            // For example, _db_file_compare_size is skipped under 0x2000, but
            // _db_file_compare_size_cached runs under both layouts. Of the 27 pairs, 17 remain for
            // the second layout.
            if (stored && !strstr(p.name, "_cached") && flags != ALL_FLAGS) continue;
            SCOPED_TRACE(testing::Message() << p.name << " flags 0x" << std::hex << flags);
            std::vector<void *> records = items_of(p.folders ? &db->folder_name_array : &db->file_name_array);
            // Ends both loops after three reports for a comparator, as one broken rule would
            // otherwise print thousands of lines.
            int failures = 0;
            for (size_t x = 0; x < records.size() && failures < 3; x++) {
                for (size_t y = 0; y < records.size() && failures < 3; y++) {
                    if (x == y) {
                        EXPECT_EQ(p.ascending(records[x], records[y]), 0);
                        continue;
                    }
                    int ab = sign(p.ascending(records[x], records[y]));
                    int ba = sign(p.ascending(records[y], records[x]));
                    int desc = sign(p.descending(records[x], records[y]));
                    // Two distinct records must not compare equal, swapping the arguments must
                    // flip the sign, and the twin must give the swapped result. A result of 0
                    // would leave the order of the two records to the sort algorithm.
                    if (ab == 0 || ab != -ba || desc != ba) {
                        failures++;
                        ADD_FAILURE() << full_path(records[x]) << " / " << full_path(records[y]) << ": " << ab
                                      << " " << ba << " " << desc;
                    }
                }
            }
            // Shuffled copies sorted by the comparator all come out in one order.
            std::vector<void *> first;
            // The fixed seed makes a failure repeatable. The generator lives on across the rounds,
            // so each round starts from a different shuffle.
            std::mt19937 random(7);
            for (int round = 0; round < 4; round++) {
                std::vector<void *> copy = records;
                std::shuffle(copy.begin(), copy.end(), random);
                sort_multithreaded(copy.data(), static_cast<int32_t>(copy.size()), p.ascending);
                if (round == 0) {
                    first = copy;
                } else {
                    // Compares record pointers, not names. This is valid because a total order
                    // without ties allows just one sorted arrangement. It also catches a
                    // comparator that passes the pairwise checks but is not transitive.
                    EXPECT_TRUE(copy == first) << "round " << round;
                }
            }
        }
        db_fixture_free(db);
    }
}

TEST(DbComparators, NameKeyFindsItsRecordAndACaseChangeFindsOnlyTheTwin)
{
    fixture_spec spec = tie_spec(0x2505);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    ASSERT_NE(db, nullptr) << error;
    for (bool folders : {false, true}) {
        block_array *array = folders ? &db->folder_name_array : &db->file_name_array;
        // The key compare must match the record kind of the array searched, and both arrays are
        // sorted in the name order that the search relies on.
        block_array_compare compare = folders ? _db_folder_compare_name_key : _db_file_compare_name_key;
        std::vector<void *> records = items_of(array);
        for (void *record : records) {
            // The key holds the same parts that identify a record: index, parent, and name with
            // its length. The name points into the record, so the key is valid while the database
            // lives.
            db_name_key key{_db_item_get_index(record), _db_item_get_parent(record),
                            _db_item_get_name(record),
                            static_cast<int32_t>(_db_item_get_name_length(record))};
            // Checks for the very same record, not one that looks alike. Names that differ in case
            // or accent sit close together in the array, so a search that stopped at a folded
            // match would return a neighbour.
            EXPECT_EQ(block_array_find(array, compare, &key), record) << full_path(record);
            // One letter in the other case: the twin when there is one, else nothing.
            std::string name(key.name, static_cast<size_t>(key.name_length));
            // Names without an ASCII letter, such as the single accented one, have nothing to flip
            // and are skipped.
            size_t at = name.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            if (at == std::string::npos) continue;
            // Bit 0x20 is the difference between the two cases of an ASCII letter: a is 0x61 and A
            // is 0x41. The length does not change, so the copied key can keep its name_length.
            name[at] = static_cast<char>(name[at] ^ 0x20);
            void *twin = nullptr;
            // Finds the expected answer by a plain scan that does not use the sort order. Folders
            // C:\x and C:\X find each other, while the file A.txt has no twin in its array because
            // a.txt is a folder there.
            for (void *other : records) {
                if (_db_item_get_parent(other) == key.parent && _db_item_get_index(other) == key.index &&
                    std::string(_db_item_get_name(other), _db_item_get_name_length(other)) == name) {
                    twin = other;
                }
            }
            db_name_key changed = key;
            // Points at the local string, which must outlive the search below.
            changed.name = name.data();
            EXPECT_EQ(block_array_find(array, compare, &changed), twin) << full_path(record);
        }
    }
    db_fixture_free(db);
}

// Sorts above 65536 records run on several threads and merge: the result must not depend on it.
TEST(DbComparators, LargeSortsGiveTheSameOrderOnOneThreadAndOnMany)
{
    fixture_spec spec;
    spec.layout_flags = ALL_FLAGS;
    fixture_index c;
    c.type = DB_INDEX_NTFS;
    c.tops = {"C:"};
    spec.indexes = {c};
    // The count of 70000 lies above the 65536 limit, so the sort has reason to use several
    // threads. A smaller count would make both runs take the same route and prove nothing.
    fixture_generate(&spec, 0, "C:", 11, 2000, 70000);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    ASSERT_NE(db, nullptr) << error;
    // Both settings are global and shared with other tests in the process. From the first change
    // to the restore at the end, checks must be EXPECT: a failed ASSERT would return and leave the
    // changed values behind.
    uint32_t saved_processors = os_processor_count;
    int32_t saved_max_threads = max_threads;
    // Raises the count on small machines so that the work is split there too.
    if (os_processor_count < 4) os_processor_count = 4;
    std::vector<void *> files = items_of(&db->file_name_array);
    std::mt19937 random(3);
    std::shuffle(files.begin(), files.end(), random);
    for (const Pair &p : pairs) {
        // The shuffled array holds file records, which folder comparators cannot read.
        if (p.folders) continue;
        std::vector<void *> many = files;
        // 0 is the setting for the run on many threads and 1 for the run on one. Both copies start
        // from the same shuffled order, so the thread setting is the one thing that differs.
        max_threads = 0;
        sort_multithreaded(many.data(), static_cast<int32_t>(many.size()), p.ascending);
        std::vector<void *> one = files;
        max_threads = 1;
        sort_multithreaded(one.data(), static_cast<int32_t>(one.size()), p.ascending);
        EXPECT_TRUE(many == one) << p.name;
    }
    os_processor_count = saved_processors;
    max_threads = saved_max_threads;
    db_fixture_free(db);
}

// Which key of the name and path orders decides, seen over whole arrays, and the path byte order
// of {record, is-folder} entries.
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
    // The plain y\a.txt above belongs to the first index. This one has the same path in the second
    // index, which leaves the index as the last key that can separate them.
    fixture_item twin = fixture_file("C:\\y\\a.txt");
    twin.index = 1;
    spec.items.push_back(twin);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the callers stop on the null pointer.
    EXPECT_NE(db, nullptr) << error;
    return db;
}

std::vector<std::string> paths_of(const block_array *array)
{
    std::vector<std::string> paths;
    for (void *item : items_of(array)) {
        // Marks records of an index with a nonzero id, because the two C:\y\a.txt records would
        // otherwise give the same text and a swap would go unseen.
        paths.push_back(full_path(item) + (_db_item_get_index(item)->id ? " (1)" : ""));
    }
    return paths;
}

TEST(DbOrderKeys, NameOrderTriesNamesBeforeParentsAndPathOrderParentsBeforeNames)
{
    struct db *db = twins_db();
    ASSERT_NE(db, nullptr);
    std::string report;
    // Checks the database as a whole first, so that a wrong order below is not confused with a
    // damaged fixture.
    EXPECT_TRUE(db_check(db, &report)) << report;
    // Name order: folded names (a.txt before é.txt), folded parents (x before y), case-folded
    // names and parents (all equal), name bytes (A before a), parent bytes (X before x), index.
    const std::vector<std::string> by_name = {"C:\\x\\A.txt", "C:\\X\\a.txt",     "C:\\x\\a.txt",
                                              "C:\\y\\a.txt", "C:\\y\\a.txt (1)", "C:\\x\\\xC3\xA9.txt"};
    EXPECT_EQ(paths_of(&db->file_name_array), by_name);
    // Path order: folded parents, folded names, then parent bytes (X before x) before name bytes.
    const std::vector<std::string> by_path = {"C:\\X\\a.txt",        "C:\\x\\A.txt", "C:\\x\\a.txt",
                                              "C:\\x\\\xC3\xA9.txt", "C:\\y\\a.txt", "C:\\y\\a.txt (1)"};
    // The accented file shows the difference best. By name it comes last, as its name beats every
    // parent, but by path it moves ahead of both C:\y files, as x sorts before y.
    EXPECT_EQ(paths_of(&db->file_path_array), by_path);
    db_fixture_free(db);
}

TEST(DbOrderKeys, PathByteOrderOfEntriesHasNoTieBreakBeyondThePath)
{
    struct db *db = twins_db();
    ASSERT_NE(db, nullptr);
    // This compare takes pointers to entries and not to records. The struct gives the layout it is
    // handed: the record pointer first, then the folder byte.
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
    // The fourth and fifth cases expect 0, unlike the record orders, where distinct records must
    // differ. In the last case the folder's parent is C:, which is shorter than C:\X, and that
    // decides before the names x and a.txt are looked at.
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
        // For a tie the negated value is still 0, so the same check covers the equal cases.
        EXPECT_EQ(sign(_db_item_compare_path_bytes(&c.b, &c.a)), -c.expected);
    }
    db_fixture_free(db);
}

}  // namespace

// The value orders read their records' layout from their own db, also while other dbs with
// other layouts are made and freed beside it.
TEST(DbComparators, ValueOrdersKeepTheirDbsLayoutWhileOtherDbsComeAndGo)
{
    auto build = [](uint32_t flags) {
        fixture_spec spec;
        spec.layout_flags = flags;
        fixture_index c;
        c.type = DB_INDEX_NTFS;
        c.tops = {"C:"};
        spec.indexes = {c};
        // Sizes and creation dates in opposite orders: a compare that reads one for the other
        // gives the opposite answer.
        spec.items.push_back(file_with("C:\\early.txt", 200, 100, 0x20));
        spec.items.push_back(file_with("C:\\late.txt", 100, 200, 0x20));
        std::string error;
        struct db *db = db_fixture_build(spec, &error);
        EXPECT_NE(db, nullptr) << error;
        return db;
    };
    // The creation date sits after the size in the first layout and first in the second.
    struct db *mine = build(DB_LAYOUT_SIZE | DB_LAYOUT_DATE_CREATED);
    ASSERT_NE(mine, nullptr);
    const void *early = nullptr, *late = nullptr;
    // Looks the two files up by name and stores raw pointers into mine. It must run again each
    // time mine is rebuilt, since the old pointers go away with the old database.
    auto find_files = [&]() {
        for (int32_t i = 0; i < mine->file_name_array.count; i++) {
            const void *file = block_array_get(&mine->file_name_array, i, nullptr, nullptr);
            (strncmp(_db_item_get_name(file), "early", 5) == 0 ? early : late) = file;
        }
    };
    find_files();
    // A compare using the date-only layout on mine would read the size in place of the date. It
    // would then see 200 for early and 100 for late, and report early as the greater.
    auto expect_order = [&](const char *when) {
        EXPECT_LT(_db_file_compare_date_created(early, late), 0) << when;
        EXPECT_GT(_db_file_compare_date_created(late, early), 0) << when;
    };
    expect_order("alone");
    struct db *other = build(DB_LAYOUT_DATE_CREATED);
    ASSERT_NE(other, nullptr);
    expect_order("beside another");
    db_fixture_free(other);
    expect_order("alone again");
    // The order of the next steps is the point of the test: other is made while mine still lives,
    // mine is freed and rebuilt beside it, then other is freed. Layout state shared between
    // databases would be left over from other at one of these steps.
    other = build(DB_LAYOUT_DATE_CREATED);
    db_fixture_free(mine);
    mine = build(DB_LAYOUT_SIZE | DB_LAYOUT_DATE_CREATED);
    db_fixture_free(other);
    // The records found earlier were freed with the first database, so the pointers must be
    // renewed before the compare.
    find_files();
    expect_order("after the other's freeing");
    db_fixture_free(mine);
}

}  // namespace db_compare_test
