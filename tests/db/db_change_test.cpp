// Record changes through their entry points on fixture databases: every step leaves the db
// consistent (db_check) and every live query equal to a fresh search of the same text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "db/db_change.h"
#include "db/db_change_internal.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "db/db_subtree_internal.h"
#include "index/exclude_filter.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace db_change_test {

namespace {

// The base of all dates here. Items get small offsets from it, so their order by date can be read
// off the offsets.
constexpr uint64_t T0 = 133000000000000000ull;

// Only the size, the modification date and the attributes vary; the two other dates are always T0.
file_info fd_of(uint64_t size, uint64_t date_modified, uint32_t attributes = 0x20)
{
    return file_info{size, date_modified, T0, T0, attributes};
}

// A folder brings no size of its own. Where the layout keeps folder sizes, they are summed from
// the files below.
const file_info FOLDER_FD = fd_of(FILE_INFO_NOT_AVAILABLE, T0, 0x10);

// Four indexes: NTFS C:, a folder index D:\Data, ReFS E: and a folder index F:\Tree. C:\big and
// F:\Tree\Big are generated subtrees of more than a hundred folders, with case and diacritic
// twins and equal sizes among their files.
fixture_spec change_spec(uint32_t layout)
{
    fixture_spec spec;
    spec.layout_flags = layout;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{c}\\";
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"D:\\Data"};
    fixture_index refs;
    refs.type = DB_INDEX_REFS;
    refs.tops = {"E:"};
    refs.volume_name = "\\\\?\\Volume{e}\\";
    fixture_index tree;
    tree.type = DB_INDEX_FOLDER;
    tree.tops = {"F:\\Tree"};
    // The position in this list is the number that ChangeScript::index takes: 0 is C:, 1 is
    // D:\Data, 2 is E: and 3 is F:\Tree.
    spec.indexes = {ntfs, folder, refs, tree};
    // Gives a folder a fixed FRN. The NTFS steps pass some of these numbers directly, such as
    // 0x100 for C:\a and 0x101 for C:\a\b, so a change here must be made there too.
    auto frn = [](fixture_item item, uint64_t id) {
        item.has_frn = true;
        item.frn = id;
        return item;
    };
    // The ids differ in their first byte and share the last, so an id with only its first byte set
    // matches no folder.
    auto file_id = [](fixture_item item, uint8_t id) {
        item.has_file_id = true;
        item.file_id[0] = id;
        item.file_id[15] = 0xEE;
        return item;
    };
    // The scripts' expected child counts and sizes are worked out from this list. C:\a, for
    // example, starts with two children, b and y.doc; adding an item there shifts the numbers in
    // the steps.
    spec.items = {
        frn(fixture_folder("C:\\a", T0), 0x100),
        frn(fixture_folder("C:\\a\\b", T0 + 1), 0x101),
        fixture_file("C:\\a\\b\\x.txt", 5, T0 + 5),
        fixture_file("C:\\a\\y.doc", 7, T0 + 3),
        frn(fixture_folder("C:\\c", T0 + 2), 0x102),
        fixture_file("C:\\c\\old.txt", FILE_INFO_NOT_AVAILABLE, T0 + 9),
        fixture_folder("D:\\Data\\a", T0),
        fixture_file("D:\\Data\\a\\f.txt", 3, T0 + 4),
        fixture_folder("D:\\Data\\a\\deep", T0),
        fixture_file("D:\\Data\\a\\deep\\d.txt", 11, T0 + 6),
        fixture_folder("D:\\Data\\b", T0),
        fixture_folder("D:\\Data\\B b", T0),
        fixture_file("D:\\Data\\b\\e.txt", 2, T0 + 7),
        file_id(fixture_folder("E:\\r", T0), 1),
        fixture_file("E:\\r\\1.txt", 1, T0 + 1),
        fixture_file("E:\\r\\2.txt", 2, T0 + 2),
        fixture_file("E:\\r\\3.txt", 3, T0 + 3),
        file_id(fixture_folder("E:\\s", T0), 2),
        // The folder sizes below A: B 800, D 500, C 300; A 1500.
        fixture_folder("F:\\Tree\\A", T0),
        fixture_folder("F:\\Tree\\A\\B", T0),
        fixture_file("F:\\Tree\\A\\B\\f1.txt", 100, T0 + 11),
        fixture_file("F:\\Tree\\A\\B\\f2.txt", 200, T0 + 12),
        fixture_folder("F:\\Tree\\A\\B\\D", T0),
        fixture_file("F:\\Tree\\A\\B\\D\\f5.txt", 500, T0 + 15),
        fixture_folder("F:\\Tree\\A\\C", T0),
        fixture_file("F:\\Tree\\A\\C\\f3.txt", 300, T0 + 13),
        fixture_file("F:\\Tree\\A\\f4.txt", 400, T0 + 14),
        fixture_folder("F:\\Tree\\Z", T0),
        fixture_file("F:\\Tree\\Z\\z.txt", 50, T0 + 10),
        // Twins of name, size and date below one folder, and one twin outside it.
        fixture_folder("F:\\Tree\\T", T0),
        fixture_folder("F:\\Tree\\T\\B", T0),
        fixture_folder("F:\\Tree\\T\\C", T0),
        fixture_file("F:\\Tree\\T\\B\\twin.txt", 777, T0 + 77),
        fixture_file("F:\\Tree\\T\\C\\twin.txt", 777, T0 + 77),
        fixture_file("F:\\Tree\\T\\one.txt", 12345, T0 + 78),
        fixture_file("F:\\Tree\\Z\\ONE.log", 12345, T0 + 78),
        fixture_folder("C:\\big", T0),
        fixture_folder("F:\\Tree\\Big", T0),
    };
    // Both top folders are in the list above, so the generated content has a parent to go under.
    fixture_generate(&spec, 0, "C:\\big", 69, 110, 300);
    fixture_generate(&spec, 3, "F:\\Tree\\Big", 96, 110, 300);
    return spec;
}

// A fixture db with recent changes on and the live queries of the scripts searched.
class ChangeScript {
public:
    // Builds the db for one layout and opens the queries that the layout can answer. If the build
    // fails, db stays null and no query is opened, so each user must check db first.
    explicit ChangeScript(uint32_t layout)
    {
        ui_thread_init();
        db = db_fixture_build(change_spec(layout));
        if (!db) return;
        db->recent_changes_enabled = 1;
        // Duplicate searches by value need two bits: the stored value and its presorted array.
        constexpr uint32_t sizes = DB_LAYOUT_SIZE, presorted_sizes = DB_LAYOUT_SIZE | DB_LAYOUT_FAST_SIZE;
        constexpr uint32_t presorted_dates = DB_LAYOUT_DATE_MODIFIED | DB_LAYOUT_FAST_DATE_MODIFIED;
        // By name, path, date and recent change; by size both ways and a size range by size; the
        // duplicate terms, those of values where the layout keeps the value presorted, and names
        // also in recent-change order.
        const struct {
            const char *text;
            int32_t sort;
            // All of these layout bits must be set, or the search is left out.
            uint32_t needs;
        } searches[] = {{"", 0, 0},
                        {"data\\", 2, 0},
                        {"ext:txt", 12, 0},
                        {"", 20, 0},
                        {"", 4, sizes},
                        {"", 5, sizes},
                        {"size:>8", 4, sizes},
                        {"dupe:", 2, 0},
                        {"dupe:", 20, 0},
                        {"namepartdupe:", 0, 0},
                        {"sizedupe:", 0, presorted_sizes},
                        {"dmdupe:", 13, presorted_dates}};
        // A value the layout does not store is read from the disk, where the fixture's files do not
        // exist: a fresh search could not agree with the values the changes bring.
        for (const auto &s : searches) {
            // The first four searches need no bits, so they are opened in every layout and always
            // sit at positions 0 to 3; other tests address them by position.
            if ((layout & s.needs) != s.needs) continue;
            // Sorting by a date that the layout lacks falls back to sort 0 instead of dropping the
            // search, which keeps the positions stable.
            int32_t sort = s.sort == 12 && !(layout & DB_LAYOUT_DATE_MODIFIED) ? 0 : s.sort;
            queries.push_back(live_search_open(db, s.text, sort));
        }
    }
    // The queries are live on the db and go first; the db is freed after them.
    ~ChangeScript()
    {
        for (live_search &s : queries) db_destroy_query(s.query);
        if (db) db_fixture_free(db);
    }
    // A copy would destroy the same queries and free the same db twice.
    ChangeScript(const ChangeScript &) = delete;
    ChangeScript &operator=(const ChangeScript &) = delete;

    db_index *index(int32_t n) { return _db_index_get(db, n); }
    // Looks the path up afresh on every call and gives null if there is no such folder. Steps may
    // replace records, so a pointer taken before a change need not be the folder's record after
    // it.
    db_folder *folder(const std::string &path)
    {
        return static_cast<db_folder *>(find_record(db, path, true));
    }
    db_file *file(const std::string &path) { return static_cast<db_file *>(find_record(db, path, false)); }
    // The folder must exist, since the lookup's result is passed on unchecked.
    uint64_t frn(const std::string &path) { return _db_folder_get_frn(db, folder(path)); }
    std::array<uint8_t, 16> file_id(const std::string &path)
    {
        // Copied out of the record, so the id can still be used after a change has moved or freed
        // the folder.
        std::array<uint8_t, 16> id{};
        memcpy(id.data(), _db_folder_get_file_id(db, folder(path)), 16);
        return id;
    }
    // Counts direct children, files and folders alike, but nothing deeper: a folder holding one
    // subfolder with three files has 1.
    int32_t children(const std::string &path)
    {
        db_folder *f = folder(path);
        return _db_child_count_get(db, _db_item_get_index(f), f);
    }
    // What every step must leave: a consistent db and queries equal to fresh searches.
    void expect_consistent(const char *step)
    {
        SCOPED_TRACE(step);
        std::string report;
        EXPECT_TRUE(db_check(db, &report)) << report;
        // The diff is empty when every query matches its fresh search; otherwise its text shows
        // what differs.
        EXPECT_EQ("", fresh_search_diff(db, queries));
    }

    struct db *db = nullptr;
    std::vector<live_search> queries;
};

struct Step {
    const char *what;
    std::function<void(ChangeScript &)> run;
};

// Runs the steps in order on one db. The fixture is checked before the first of them, so a later
// failure belongs to the step named in the trace.
void run_script(uint32_t layout, const std::vector<Step> &steps)
{
    SCOPED_TRACE(testing::Message() << "layout 0x" << std::hex << layout);
    ChangeScript s(layout);
    ASSERT_NE(nullptr, s.db);
    s.expect_consistent("fixture");
    for (const Step &step : steps) {
        // Comes before every change: the entry points alter the records and arrays directly, so no
        // job may be working on the db.
        _db_wait(s.db, "change");
        step.run(s);
        // Delivers what the change posted before the queries are compared.
        pump_queued();
        s.expect_consistent(step.what);
        // Steps build on the paths and counts left by earlier ones, so going on after a failure
        // would only report follow-on errors.
        if (testing::Test::HasFailure()) return;
    }
}

// With mask 0 none of the layout bits is set: ChangeScript then opens only the searches without
// needs and sorts ext:txt by name instead of date.
const uint32_t layouts[] = {0, 0x2505, 0x3F, 0x7F3F};

// Not const, unlike FOLDER_FD, and passed by address from every test, so it is writable state that
// they share.
file_info pfd = FOLDER_FD;

}  // namespace

TEST(RecordChange, NtfsScriptKeepsTheDbAndQueriesCurrent)
{
    const file_info ten = fd_of(10, T0 + 20);
    const std::vector<Step> steps = {
        {"add a file",
         [&](ChangeScript &s) {
             // C:\a held b and y.doc, so the new file makes three children.
             _db_ntfs_file_add(s.db, s.index(0), s.frn("C:\\a"), "new.txt", 7, T0 + 100, &pfd, &ten);
             EXPECT_NE(nullptr, s.file("C:\\a\\new.txt"));
             EXPECT_EQ(3, s.children("C:\\a"));
         }},
        {"add the same file again",
         [&](ChangeScript &s) {
             // The name exists under this parent already, so neither the number of records nor the
             // child count may move.
             int32_t files = s.db->file_name_array.count;
             _db_ntfs_file_add(s.db, s.index(0), s.frn("C:\\a"), "new.txt", 7, T0 + 101, &pfd, &ten);
             EXPECT_EQ(files, s.db->file_name_array.count);
             EXPECT_EQ(3, s.children("C:\\a"));
         }},
        {"the same name under another parent",
         [&](ChangeScript &s) {
             // Names are unique only within a folder; the equal name under C:\a must not be taken
             // for this one.
             _db_ntfs_file_add(s.db, s.index(0), s.frn("C:\\c"), "new.txt", 7, T0 + 102, &pfd, &ten);
             EXPECT_NE(nullptr, s.file("C:\\c\\new.txt"));
         }},
        {"a parent the index does not hold",
         [&](ChangeScript &s) {
             // No folder has the FRN 0x999, so there is nothing to attach the file to and the call
             // must leave the db as it was.
             int32_t files = s.db->file_name_array.count;
             _db_ntfs_file_add(s.db, s.index(0), 0x999, "lost.txt", 8, T0 + 103, &pfd, &ten);
             EXPECT_EQ(files, s.db->file_name_array.count);
         }},
        {"add without file information",
         [&](ChangeScript &s) {
             // The NTFS entry points count the children themselves.
             db_folder *c = s.folder("C:\\c");
             EXPECT_NE(nullptr, _db_file_add(s.db, s.index(0), c, "none.txt", 8, nullptr, T0 + 104));
             // Without this the stored count would fall behind the three files now in C:\c:
             // old.txt, new.txt and none.txt.
             _db_child_count_add(s.db, s.index(0), c, 1);
         }},
        {"update size and date",
         [&](ChangeScript &s) {
             // The date moves from T0 + 5 to before T0, so the file has to change its place in the
             // date order as well as in the size order.
             file_info fd = fd_of(50, T0 - 5);
             _db_file_update(s.db, s.index(0), s.file("C:\\a\\b\\x.txt"), T0 + 105, &fd);
         }},
        {"update a file of unknown size",
         [&](ChangeScript &s) {
             // The size stays unknown and only the date changes, so the folder sizes above must
             // not take the marker value for a number of bytes.
             file_info fd = fd_of(FILE_INFO_NOT_AVAILABLE, T0 + 50);
             _db_file_update(s.db, s.index(0), s.file("C:\\c\\old.txt"), T0 + 106, &fd);
         }},
        {"rename in place",
         [&](ChangeScript &s) {
             uint64_t b = s.frn("C:\\a\\b");
             file_info fd = fd_of(50, T0 - 5);
             // Old and new parent are the same folder, so the child count stays at 1: the removal
             // and the insertion cancel out.
             _db_ntfs_file_rename(s.db, s.index(0), b, "x.txt", 5, b, "z.txt", 5, T0 + 107, &pfd, &fd);
             EXPECT_NE(nullptr, s.file("C:\\a\\b\\z.txt"));
             EXPECT_EQ(1, s.children("C:\\a\\b"));
         }},
        {"move to another folder",
         [&](ChangeScript &s) {
             file_info fd = fd_of(50, T0 - 5);
             // The file was the only child of b, which drops to 0, while C:\c goes from 3 to 4.
             _db_ntfs_file_rename(s.db, s.index(0), s.frn("C:\\a\\b"), "z.txt", 5, s.frn("C:\\c"), "z.txt", 5,
                                  T0 + 108, &pfd, &fd);
             EXPECT_EQ(0, s.children("C:\\a\\b"));
             EXPECT_EQ(4, s.children("C:\\c"));
         }},
        {"remove a file",
         [&](ChangeScript &s) {
             _db_ntfs_file_remove(s.db, s.index(0), s.frn("C:\\c"), "old.txt", 7, T0 + 109, &pfd);
             EXPECT_EQ(nullptr, s.file("C:\\c\\old.txt"));
             EXPECT_EQ(3, s.children("C:\\c"));
         }},
        {"add a folder",
         [&](ChangeScript &s) {
             // The first call creates the folder. The second brings the same FRN under another
             // name and must return null, because an FRN identifies one folder.
             EXPECT_NE(nullptr, _db_ntfs_folder_add(s.db, s.index(0), s.folder("C:\\a"), 0x300, "n", 1,
                                                    T0 + 110, &pfd, &FOLDER_FD));
             EXPECT_EQ(nullptr, _db_ntfs_folder_add(s.db, s.index(0), s.folder("C:\\a"), 0x300, "m", 1,
                                                    T0 + 110, &pfd, &FOLDER_FD));
         }},
        {"rename a folder with its subtree under another parent",
         [&](ChangeScript &s) {
             // Taken before the move, since the expected count is relative to it.
             int32_t c = s.children("C:\\c");
             _db_ntfs_folder_rename(s.db, s.index(0), 0x100, s.frn("C:\\c"), "a2", 2, T0 + 111, &pfd, &pfd,
                                    &FOLDER_FD);
             EXPECT_EQ(nullptr, s.folder("C:\\a"));
             EXPECT_NE(nullptr, s.file("C:\\c\\a2\\new.txt"));
             EXPECT_NE(nullptr, s.folder("C:\\c\\a2\\b"));
             // The folder brings its own count along: b, y.doc, new.txt and the n added in the
             // step before.
             EXPECT_EQ(4, s.children("C:\\c\\a2"));
             EXPECT_EQ(c + 1, s.children("C:\\c"));
         }},
        {"rename a subtree of more than a hundred folders",
         [&](ChangeScript &s) {
             // The folder keeps its parent and only its name changes, yet the path of everything
             // below changes too. Equal totals show that no record was lost or doubled on the way.
             int32_t folders = s.db->folder_name_array.count, files = s.db->file_name_array.count;
             _db_ntfs_folder_rename(s.db, s.index(0), s.frn("C:\\big"), s.frn("C:"), "big renamed", 11,
                                    T0 + 111, &pfd, &pfd, &FOLDER_FD);
             EXPECT_EQ(nullptr, s.folder("C:\\big"));
             EXPECT_EQ(folders, s.db->folder_name_array.count);
             EXPECT_EQ(files, s.db->file_name_array.count);
         }},
        {"rename a folder to its own name",
         [&](ChangeScript &s) {
             // With the same parent and name there is nothing to move, so even the record's
             // address must stay.
             db_folder *before = s.folder("C:\\c\\a2\\b");
             _db_ntfs_folder_rename(s.db, s.index(0), 0x101, 0x100, "b", 1, T0 + 112, &pfd, &pfd, &FOLDER_FD);
             EXPECT_EQ(before, s.folder("C:\\c\\a2\\b"));
         }},
        {"remove a folder that still has files",
         [&](ChangeScript &s) {
             // 0x100 now names C:\c\a2. The call takes the whole subtree and returns 1; the second
             // call finds no such FRN and returns 0.
             EXPECT_EQ(1, _db_ntfs_folder_remove(s.db, s.index(0), 0x100, &pfd));
             EXPECT_EQ(nullptr, s.folder("C:\\c\\a2\\b"));
             EXPECT_EQ(nullptr, s.file("C:\\c\\a2\\new.txt"));
             EXPECT_EQ(0, _db_ntfs_folder_remove(s.db, s.index(0), 0x100, &pfd));
         }},
        {"move a folder into its own subtree",
         [&](ChangeScript &s) {
             EXPECT_NE(nullptr, _db_ntfs_folder_add(s.db, s.index(0), s.folder("C:\\c"), 0x400, "in", 2,
                                                    T0 + 113, &pfd, &FOLDER_FD));
             // The new parent lies inside the folder being moved, so no valid tree could result.
             // The folder and all below it leave the db, and both lookups give null.
             _db_ntfs_folder_rename(s.db, s.index(0), s.frn("C:\\c"), 0x400, "c", 1, T0 + 114, &pfd, &pfd,
                                    &FOLDER_FD);
             EXPECT_EQ(nullptr, s.folder("C:\\c"));
             EXPECT_EQ(nullptr, s.folder("C:\\c\\in"));
         }},
    };
    // Each layout starts from a newly built fixture, so the counts in the steps hold for every
    // run.
    for (uint32_t layout : layouts) run_script(layout, steps);
}

TEST(RecordChange, RefsScriptMovesCountsWithTheFolder)
{
    const std::vector<Step> steps = {
        {"a parent id the index does not hold",
         [&](ChangeScript &s) {
             // The first byte is 9 and the rest are 0, while the fixture's ids start with 1 or 2
             // and end in 0xEE.
             uint8_t unknown[16] = {9};
             file_info fd = fd_of(1, T0);
             int32_t files = s.db->file_name_array.count;
             _db_refs_file_add(s.db, s.index(2), unknown, "x.txt", 5, T0, &pfd, &fd);
             EXPECT_EQ(files, s.db->file_name_array.count);
         }},
        {"rename a folder of 3 files under another parent",
         [&](ChangeScript &s) {
             // Both ids are copied before the rename, as the path E:\r is no longer valid
             // afterwards.
             std::array<uint8_t, 16> r = s.file_id("E:\\r"), target = s.file_id("E:\\s");
             int32_t root = s.children("E:");
             _db_refs_folder_rename(s.db, s.index(2), r.data(), target.data(), "r2", 2, T0 + 200, &pfd, &pfd,
                                    &FOLDER_FD);
             // The three files stay counted in the renamed folder. The new parent gains one child,
             // not four, and the root loses one.
             EXPECT_EQ(3, s.children("E:\\s\\r2"));
             EXPECT_EQ(1, s.children("E:\\s"));
             EXPECT_EQ(root - 1, s.children("E:"));
         }},
        {"remove the last files",
         [&](ChangeScript &s) {
             std::array<uint8_t, 16> r = s.file_id("E:\\s\\r2");
             for (const char *name : {"1.txt", "2.txt", "3.txt"}) {
                 _db_refs_file_remove(s.db, s.index(2), r.data(), name, 5, T0, &pfd);
             }
             // A folder whose count reaches 0 stays in the db; only its files are gone.
             EXPECT_EQ(0, s.children("E:\\s\\r2"));
         }},
        {"remove a folder with a subfolder",
         [&](ChangeScript &s) {
             std::array<uint8_t, 16> id = s.file_id("E:\\s");
             // r2 is empty by now but still lies below E:\s, so it has to go with its parent.
             EXPECT_EQ(1, _db_refs_folder_remove(s.db, s.index(2), id.data(), &pfd));
             EXPECT_EQ(nullptr, s.folder("E:\\s\\r2"));
         }},
    };
    for (uint32_t layout : layouts) run_script(layout, steps);
}

// This index type has neither FRNs nor file ids here, so the records are found by the text of
// their paths alone.
TEST(RecordChange, FolderIndexScriptByPath)
{
    const file_info three = fd_of(3, T0 + 30);
    const std::vector<Step> steps = {
        {"add a file by path",
         [&](ChangeScript &s) {
             _db_file_add_by_path(s.db, s.index(1), "D:\\Data\\a\\g.txt", &pfd, &three);
             EXPECT_NE(nullptr, s.file("D:\\Data\\a\\g.txt"));
         }},
        {"add in the root",
         [&](ChangeScript &s) {
             // The parent is the top folder of the index itself, whose name is a whole path and
             // not a single component.
             _db_file_add_by_path(s.db, s.index(1), "D:\\Data\\top.txt", &pfd, &three);
             EXPECT_NE(nullptr, s.file("D:\\Data\\top.txt"));
         }},
        {"add under a folder the index does not hold",
         [&](ChangeScript &s) {
             // The parent folder is unknown, so the file must not be added.
             int32_t files = s.db->file_name_array.count;
             _db_file_add_by_path(s.db, s.index(1), "D:\\Data\\none\\g.txt", &pfd, &three);
             EXPECT_EQ(files, s.db->file_name_array.count);
         }},
        {"lookups among names with blanks",
         [&](ChangeScript &s) {
             // The names b and "B b" begin alike apart from case, and the second goes on with a
             // blank; each text must find its own record and not its neighbour's.
             EXPECT_EQ(s.folder("D:\\Data\\B b"),
                       _db_folder_find_by_path_text(s.db, s.index(1), "D:\\Data\\B b"));
             EXPECT_EQ(s.folder("D:\\Data\\b"),
                       _db_folder_find_by_path_text(s.db, s.index(1), "D:\\Data\\b"));
             EXPECT_EQ(s.folder("D:\\Data"), _db_folder_find_by_path_text(s.db, s.index(1), "D:\\Data"));
         }},
        {"move a folder under its sibling",
         [&](ChangeScript &s) {
             int32_t folders = s.db->folder_name_array.count, files = s.db->file_name_array.count;
             // Everything below a changes its path but stays the same in number, so the totals
             // must be equal and the deepest file must be found at its new place.
             _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\a", "D:\\Data\\b\\a", &pfd, &pfd,
                                     &FOLDER_FD);
             EXPECT_EQ(folders, s.db->folder_name_array.count);
             EXPECT_EQ(files, s.db->file_name_array.count);
             EXPECT_NE(nullptr, s.file("D:\\Data\\b\\a\\deep\\d.txt"));
         }},
        {"a case-only rename makes a new record",
         [&](ChangeScript &s) {
             db_folder *before = s.folder("D:\\Data\\b\\a");
             // A move to exactly the same text must leave the record alone. The second move
             // differs in case only and must still be carried out.
             _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\b\\a", "D:\\Data\\b\\a", &pfd, &pfd,
                                     &FOLDER_FD);
             EXPECT_EQ(before, s.folder("D:\\Data\\b\\a"));
             _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\b\\a", "D:\\Data\\b\\A", &pfd, &pfd,
                                     &FOLDER_FD);
             EXPECT_NE(nullptr, s.folder("D:\\Data\\b\\A"));
         }},
        {"move into its own subtree",
         [&](ChangeScript &s) {
             // The target lies below the folder being moved, so as in the NTFS script the whole
             // subtree leaves the db.
             _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\b", "D:\\Data\\b\\A\\deep\\b", &pfd, &pfd,
                                     &FOLDER_FD);
             EXPECT_EQ(nullptr, s.folder("D:\\Data\\b"));
             EXPECT_EQ(nullptr, s.file("D:\\Data\\b\\A\\f.txt"));
         }},
        {"remove a file by path",
         [&](ChangeScript &s) {
             _db_file_remove_by_path(s.db, s.index(1), "D:\\Data\\top.txt", &pfd);
             EXPECT_EQ(nullptr, s.file("D:\\Data\\top.txt"));
         }},
        {"remove the root by its whole path",
         [&](ChangeScript &s) {
             // Adds a folder first, so that removing the root has something below it to take
             // along.
             _db_folder_add_by_path(s.db, s.index(1), "D:\\Data\\n", &pfd, &FOLDER_FD);
             _db_folder_remove_by_path(s.db, s.index(1), "D:\\Data", &pfd);
             EXPECT_EQ(nullptr, s.folder("D:\\Data"));
             EXPECT_EQ(nullptr, s.folder("D:\\Data\\n"));
         }},
    };
    for (uint32_t layout : layouts) run_script(layout, steps);
}

// Searches by size and duplicate searches stay equal to fresh ones while folders with sizes and
// twins below them are renamed and files gain and lose twins.
TEST(RecordChange, FolderTreeScriptKeepsSizeAndDuplicateSearchesCurrent)
{
    auto add_file = [](ChangeScript &s, const char *path, uint64_t size, uint64_t date) {
        file_info fd = fd_of(size, date);
        _db_file_add_by_path(s.db, s.index(3), path, &pfd, &fd);
        EXPECT_NE(nullptr, s.file(path));
    };
    // The date T0 + 14 is the one f4.txt has in the fixture, so these steps change nothing but its
    // size.
    auto resize = [](ChangeScript &s, const char *path, uint64_t size) {
        file_info fd = fd_of(size, T0 + 14);
        _db_file_update(s.db, s.index(3), s.file(path), T0 + 300, &fd);
    };
    // Beyond the move itself it checks that the old path is gone and that no record was lost or
    // doubled.
    auto move = [](ChangeScript &s, const char *from, const char *to) {
        int32_t folders = s.db->folder_name_array.count, files = s.db->file_name_array.count;
        _db_folder_move_by_path(s.db, s.index(3), from, to, &pfd, &pfd, &FOLDER_FD);
        EXPECT_EQ(nullptr, s.folder(from));
        EXPECT_NE(nullptr, s.folder(to));
        EXPECT_EQ(folders, s.db->folder_name_array.count);
        EXPECT_EQ(files, s.db->file_name_array.count);
    };
    // f4.txt goes from 400 to 500 bytes, where it equals f5.txt, and then to 401, which parts
    // them. three.dat takes the 300 bytes of f3.txt. In each case the partner that did not change
    // must also enter or leave the duplicate results.
    const std::vector<Step> steps = {
        {"rename A", [&](ChangeScript &s) { move(s, "F:\\Tree\\A", "F:\\Tree\\A renamed"); }},
        {"a new twin of a unique name",
         [&](ChangeScript &s) { add_file(s, "F:\\Tree\\F1.TXT", 100003, T0 + 201); }},
        {"a new twin of a unique size",
         [&](ChangeScript &s) { add_file(s, "F:\\Tree\\Z\\three.dat", 300, T0 + 202); }},
        {"a resize that makes two files equal",
         [&](ChangeScript &s) { resize(s, "F:\\Tree\\A renamed\\f4.txt", 500); }},
        {"a resize that parts them again",
         [&](ChangeScript &s) { resize(s, "F:\\Tree\\A renamed\\f4.txt", 401); }},
        {"a new folder whose size comes to equal another's",
         [&](ChangeScript &s) {
             // The folder is added without a size and gets one only through its file, which has
             // the same 50 bytes as z.txt.
             _db_folder_add_by_path(s.db, s.index(3), "F:\\Tree\\N", &pfd, &FOLDER_FD);
             add_file(s, "F:\\Tree\\N\\n.txt", 50, T0 + 203);
         }},
        {"rename a folder that holds twins",
         [&](ChangeScript &s) { move(s, "F:\\Tree\\T", "F:\\Tree\\T2"); }},
        {"rename a subtree of more than a hundred folders",
         [&](ChangeScript &s) { move(s, "F:\\Tree\\Big", "F:\\Tree\\Big renamed"); }},
        {"move it below another folder",
         [&](ChangeScript &s) { move(s, "F:\\Tree\\Big renamed", "F:\\Tree\\Z\\Big"); }},
        {"remove the new twins",
         [&](ChangeScript &s) {
             // Removing a twin changes the results for the file that stays behind: it is no longer
             // a duplicate and has to leave those searches.
             _db_file_remove_by_path(s.db, s.index(3), "F:\\Tree\\F1.TXT", &pfd);
             _db_file_remove_by_path(s.db, s.index(3), "F:\\Tree\\Z\\three.dat", &pfd);
             _db_folder_remove_by_path(s.db, s.index(3), "F:\\Tree\\N", &pfd);
         }},
    };
    for (uint32_t layout : layouts) run_script(layout, steps);
}

TEST(RecordChange, FolderSizesFollowAFileUpToTheRoot)
{
    struct Case {
        uint32_t layout;
        // Whether this layout keeps folder sizes. The last case has none and runs only for the
        // consistency check.
        bool sizes;
    };
    const Case cases[] = {{0x7F3F, true}, {0x3F, true}, {0x2505, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        ChangeScript s(c.layout);
        ASSERT_NE(nullptr, s.db);
        // Filled in the order folder, parent, root; the loop after the changes walks the same
        // order and matches by position.
        std::vector<uint64_t> before;
        for (const char *path : {"C:\\a\\b", "C:\\a", "C:"})
            before.push_back(_db_item_get_u64(s.folder(path), 0));
        _db_wait(s.db, "change");
        file_info ten = fd_of(10, T0);
        _db_ntfs_file_add(s.db, s.index(0), s.frn("C:\\a\\b"), "ten.txt", 7, T0, &pfd, &ten);
        file_info eleven = fd_of(11, T0);
        _db_file_update(s.db, s.index(0), s.file("C:\\a\\b\\x.txt"), T0, &eleven);
        int i = 0;
        for (const char *path : {"C:\\a\\b", "C:\\a", "C:"}) {
            uint64_t after = _db_item_get_u64(s.folder(path), 0);
            // Without folder sizes the first value of a folder is a date, which the parent refresh sets.
            if (c.sizes) {
                // ten.txt adds 10 bytes and x.txt grows from 5 to 11, which adds 6. Each folder up
                // to the root must gain exactly 16.
                EXPECT_EQ(before[static_cast<size_t>(i)] + 16, after) << path;
            }
            i++;
        }
        s.expect_consistent("sizes");
    }
}

namespace {

// What a folder size change leaves in a db and its queries, records named by their paths:
// per query its results and selection in order, whether it posted results changed and whether
// its result and selection cursors were reset; the folder size array; the changed items.
std::string size_change_trace(ChangeScript &s)
{
    // The result is plain text made of paths, because the traces of two separate dbs are compared
    // and their records have different addresses.
    std::string out;
    // special_results holds entries that point to an item, while the other arrays hold the items
    // themselves; entries says which kind is given.
    auto paths = [](const block_array *array, bool entries = false) {
        std::string text;
        for (void *item : items_of(array))
            text += full_path(entries ? _db_special_entry_get_item(item) : item) + "|";
        return text;
    };
    for (const live_search &l : s.queries) {
        db_query *q = l.query;
        out += "'" + l.text + "' " + std::to_string(l.sort) + ": " + paths(&q->special_results, true) +
               " / " + paths(&q->folder_results) + " / " + paths(&q->file_results) + " sel " +
               paths(&q->folder_selection) + paths(&q->file_selection) + " posted " +
               std::to_string(q->results_changed_posted) + " cursors " +
               std::to_string(q->result_cursor.kind) + std::to_string(q->selection_cursor.kind) + "\n";
    }
    out += "sizes " + paths(&s.db->folder_size_array) + "\n";
    std::vector<std::string> changed;
    for (void *item : items_of(&s.db->changed_set)) changed.push_back(full_path(item));
    // Sorted by path so that only the membership of the set counts and not its internal order,
    // which may differ between two dbs.
    std::sort(changed.begin(), changed.end());
    out += "changed";
    for (const std::string &c : changed) out += " " + c;
    return out;
}

// Before a step: nothing posted, both cursors set by a read, so that a reset shows.
void arm_queries(ChangeScript &s)
{
    for (live_search &l : s.queries) {
        db_query *q = l.query;
        q->results_changed_posted = 0;
        void *element;
        // The value read does not matter. The read leaves the query's result cursor set, and the
        // next call does the same for the selection cursor.
        _db_query_get_result_entry(q, &element, 0);
        db_result_item item;
        _db_query_get_selected_item(q, &item, 0);
    }
    // Cleared so that the trace lists only the items changed by the coming step.
    block_array_clear(&s.db->changed_set);
}

}  // namespace

// A query whose order and terms read no size keeps each folder where it is when sizes change:
// whatever the chain spares it, the results, selections, events, cursors, size order and
// changed items must equal those of withdrawing and offering back every folder of the chain.
TEST(RecordChange, FolderSizeChainSparesQueriesThatIgnoreSizesAlike)
{
    const file_info ten = fd_of(10, T0 + 20);
    // The file steps change the sizes of the folders above: adding new.txt deep in C:\a\b and
    // growing it from 10 to 5000 bytes reaches b, a and the root.
    const std::vector<Step> steps = {
        {"add a file deep down",
         [&](ChangeScript &s) {
             _db_ntfs_file_add(s.db, s.index(0), s.frn("C:\\a\\b"), "new.txt", 7, T0 + 100, &pfd, &ten);
         }},
        {"grow it",
         [&](ChangeScript &s) {
             file_info fd = fd_of(5000, T0 + 20);
             _db_file_update(s.db, s.index(0), s.file("C:\\a\\b\\new.txt"), T0 + 101, &fd);
         }},
        {"rename in place",
         [&](ChangeScript &s) {
             uint64_t b = s.frn("C:\\a\\b");
             file_info fd = fd_of(5000, T0 + 20);
             _db_ntfs_file_rename(s.db, s.index(0), b, "new.txt", 7, b, "z.txt", 5, T0 + 102, &pfd, &fd);
         }},
        {"move to another folder",
         [&](ChangeScript &s) {
             file_info fd = fd_of(5000, T0 + 20);
             _db_ntfs_file_rename(s.db, s.index(0), s.frn("C:\\a\\b"), "z.txt", 5, s.frn("C:\\c"), "z.txt", 5,
                                  T0 + 103, &pfd, &fd);
         }},
        {"a folder index file",
         [&](ChangeScript &s) {
             file_info fd = fd_of(70, T0 + 20);
             _db_file_update(s.db, s.index(1), s.file("D:\\Data\\a\\deep\\d.txt"), T0 + 104, &fd);
         }},
        {"remove",
         [&](ChangeScript &s) {
             _db_ntfs_file_remove(s.db, s.index(0), s.frn("C:\\c"), "z.txt", 5, T0 + 105, &pfd);
         }},
        {"a folder with its subtree",
         [&](ChangeScript &s) { EXPECT_EQ(1, _db_ntfs_folder_remove(s.db, s.index(0), 0x101, &pfd)); }},
    };
    // Sorted by date (both ways), attributes and path, by name with folder terms, by size, and
    // with terms that read sizes (values, size dupes) or the results (a pre-pass).
    const struct {
        const char *text;
        int32_t sort;
    } searches[] = {{"", 12},        {"", 13}, {"", 22},        {"a", 12},         {"c", 11},      {"b", 14},
                    {"depth:2", 10}, {"", 4},  {"size:>8", 12}, {"sizedupe:", 12}, {"empty:", 12}, {"", 0}};
    // The folders selected in every query that lists them: a parent and a root.
    const char *selected[] = {"C:\\a", "C:", "D:\\Data\\a\\deep"};
    // Both layouts keep folder sizes, as the test before this one shows. Without them a file
    // change has no chain of sizes to carry upward.
    for (uint32_t layout : {0x7F3Fu, 0x3Fu}) {
        SCOPED_TRACE(testing::Message() << "layout 0x" << std::hex << layout);
        // Two equal dbs go through the same steps, one with the shortcuts and one without. The
        // second supplies the expected trace.
        ChangeScript fast(layout), full(layout);
        ASSERT_NE(nullptr, fast.db);
        ASSERT_NE(nullptr, full.db);
        for (ChangeScript *s : {&fast, &full}) {
            for (const auto &search : searches)
                s->queries.push_back(live_search_open(s->db, search.text, search.sort));
            for (live_search &l : s->queries) {
                for (const char *path : selected) {
                    void *f = s->folder(path);
                    // Set before the lookup, which is given the query's compare function but not
                    // the query.
                    s->db->current_query = l.query;
                    // Many of the searches do not list all of these folders, and only a listed
                    // folder may be selected.
                    if (block_array_contains(&l.query->folder_results, l.query->folder_compare, f))
                        _db_query_select_folder(l.query, f);
                }
            }
        }
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            std::string traces[2];
            int n = 0;
            for (ChangeScript *s : {&fast, &full}) {
                _db_wait(s->db, "change");
                // Comes right before the step and after the wait, so that nothing done earlier
                // shows in the trace.
                arm_queries(*s);
                // The switch takes no db and so applies to both; it is set for one step only and
                // turned on again right after.
                _db_folder_size_shortcuts(s == &fast);
                step.run(*s);
                _db_folder_size_shortcuts(1);
                // Taken before the queue is pumped, while the flags and cursors still show what
                // the step itself did.
                traces[n++] = size_change_trace(*s);
                pump_queued();
            }
            // Position 0 holds the run with shortcuts and position 1 the full one, in the order of
            // the loop above.
            EXPECT_EQ(traces[1], traces[0]);
            std::string report;
            EXPECT_TRUE(db_check(fast.db, &report)) << report;
            // Fresh searches are run for the fast db alone; the full one is tied to it by the
            // equal traces.
            EXPECT_EQ("", fresh_search_diff(fast.db, fast.queries));
            if (testing::Test::HasFailure()) return;
        }
    }
}

TEST(RecordChange, FolderUpdateTellsOnlyTheQueriesItConcerns)
{
    struct Case {
        int record_change;
        // Per live query: name, path, ext sorted by date, recent changes, everything by date.
        std::vector<bool> told;
    };
    // Without a recorded change only the query sorted by date is told. With one, the queries by
    // name, path and recent change are told too. The ext:txt search never is, because it does not
    // list folders.
    const Case cases[] = {{0, {false, false, false, false, true}}, {1, {true, true, false, true, true}}};
    for (const Case &c : cases) {
        ChangeScript s(0x7F3F);
        ASSERT_NE(nullptr, s.db);
        live_search by_date;
        // Created without a callback, since the test reads the posted flag from the query itself.
        by_date.query = db_query_create(s.db, 1, nullptr, nullptr);
        by_date.sort = 12;
        live_search_start(s.db, by_date);
        // Appended to the script's queries, so the destructor frees it and the consistency check
        // covers it.
        s.queries.push_back(by_date);
        // The searches just run may have posted changes; clearing the flags leaves only what the
        // update posts.
        for (live_search &q : s.queries) q.query->results_changed_posted = 0;
        _db_wait(s.db, "change");
        db_folder *b = s.folder("D:\\Data\\b");
        _db_folder_update(s.db, s.index(1), b, c.record_change, T0 + 500, &FOLDER_FD);
        // The script's first four queries and the one by date.
        for (size_t n = 0; n < c.told.size(); n++) {
            // The first four flags belong to queries 0 to 3 and the fifth to the last query,
            // because this layout opens more searches in between.
            const live_search &l = n + 1 < c.told.size() ? s.queries[n] : s.queries.back();
            EXPECT_EQ(c.told[n] ? 1 : 0, l.query->results_changed_posted) << n;
        }
        if (c.record_change) {
            // The recorded change must be at position 0, and its entry must point back to the
            // folder.
            void *newest = block_array_get(&s.db->recent_change_by_date, 0, nullptr, nullptr);
            ASSERT_NE(nullptr, newest);
            EXPECT_EQ(static_cast<void *>(b), _db_special_entry_get_item(newest));
        }
        s.expect_consistent("folder update");
    }
}

TEST(RecordChange, SelectionFollowsARenamedFileAndLeavesAMovedSubtree)
{
    ChangeScript s(0x7F3F);
    ASSERT_NE(nullptr, s.db);
    // Query 0 has an empty text and sorts by name, so it lists both files.
    db_query *q = s.queries[0].query;
    void *x = s.file("C:\\a\\b\\x.txt");
    void *f = s.file("D:\\Data\\a\\f.txt");
    _db_query_select_file(q, x);
    _db_query_select_file(q, f);
    // The rename below passes the file's old size, 5, so the selected total must come out the same
    // once the file is back in the selection.
    uint64_t size = q->selected_size;
    _db_wait(s.db, "change");
    uint64_t b = s.frn("C:\\a\\b");
    file_info fd = fd_of(5, T0 + 5);
    _db_ntfs_file_rename(s.db, s.index(0), b, "x.txt", 5, b, "x2.txt", 6, T0, &pfd, &fd);
    void *x2 = s.file("C:\\a\\b\\x2.txt");
    // Looked up by the new path, because the check is about the record that now carries the name.
    EXPECT_EQ(1, block_array_contains(&q->file_selection, q->file_compare, x2));
    EXPECT_EQ(size, q->selected_size);
    _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\a", "D:\\Data\\b\\a", &pfd, &pfd, &FOLDER_FD);
    // The moved file keeps its record but leaves the selection.
    EXPECT_EQ(f, s.file("D:\\Data\\b\\a\\f.txt"));
    EXPECT_EQ(0, block_array_contains(&q->file_selection, q->file_compare, f));
    // Of the two selected files only the renamed one is left.
    EXPECT_EQ(1, q->selected_count);
    s.expect_consistent("selection");
}

TEST(RecordChange, ExcludedNamesLeaveOnMoves)
{
    ChangeScript s(0x2505);
    ASSERT_NE(nullptr, s.db);
    // The patterns go straight into the live db's filter. Records already there are not tested
    // against them; only the renames below are.
    exclude_filter_parse_pattern(&s.db->exclude->exclude_folders, "skip*");
    exclude_filter_parse_pattern(&s.db->exclude->exclude_files, "*.tmp");
    exclude_filter_update_full_path_flags(s.db->exclude);
    _db_wait(s.db, "change");
    // A file renamed to an excluded name leaves every query; the folder's count follows.
    uint64_t b = s.frn("C:\\a\\b");
    file_info fd = fd_of(5, T0);
    // x.txt was the folder's only child and its new name matches *.tmp, so the rename acts as a
    // removal and the count falls to 0.
    _db_ntfs_file_rename(s.db, s.index(0), b, "x.txt", 5, b, "x.tmp", 5, T0, &pfd, &fd);
    EXPECT_EQ(nullptr, s.file("C:\\a\\b\\x.tmp"));
    EXPECT_EQ(0, s.children("C:\\a\\b"));
    // A folder renamed to an excluded name leaves with its subtree; the new parent keeps its count.
    int32_t c = s.children("C:\\c");
    // The new name matches skip*, so the folder leaves its old place and never arrives at the new
    // one. Counting it in C:\c anyway would leave that count one too high.
    _db_ntfs_folder_rename(s.db, s.index(0), 0x100, s.frn("C:\\c"), "skipped", 7, T0, &pfd, &pfd, &FOLDER_FD);
    EXPECT_EQ(nullptr, s.folder("C:\\a"));
    EXPECT_EQ(nullptr, s.folder("C:\\c\\skipped"));
    EXPECT_EQ(c, s.children("C:\\c"));
    s.expect_consistent("excluded");
}

TEST(SubtreeThreads, CountFollowsBlocksProcessorsAndSettings)
{
    struct Case {
        int32_t blocks, processors, max_threads, subtree_max, threads;
    };
    // In no row are there more threads than blocks: 3 blocks take 3 although 8 are allowed. A
    // positive setting limits the number, and 0 leaves it to the processors and blocks. A negative
    // setting gives one thread and not none, since with none the blocks would stay unread. No
    // blocks need no thread.
    const Case cases[] = {
        {2, 4, 0, 0, 2},  {10, 1, 0, 0, 1},  {100, 16, 0, 8, 8}, {3, 16, 0, 8, 3}, {0, 8, 0, 0, 0},
        {10, 8, 2, 0, 2}, {10, 8, -1, 0, 1}, {10, 8, 0, -3, 1},  {10, 8, 0, 0, 4}, {1, 8, 0, 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.threads, _db_subtree_thread_count(c.blocks, c.processors, c.max_threads, c.subtree_max))
            << c.blocks << " " << c.processors << " " << c.max_threads << " " << c.subtree_max;
    }
}

TEST(SubtreeThreads, NegativeSettingsStillTakeTheWholeSubtree)
{
    struct Case {
        int32_t max_threads, subtree_max;
    };
    const Case cases[] = {{-1, 0}, {0, -3}};
    for (const Case &c : cases) {
        // Both settings are globals; the scoped values put them back at the end of each round, so
        // other tests do not see them.
        ScopedValue<int32_t> m(max_threads, c.max_threads);
        ScopedValue<int32_t> f(find_subfolders_and_files_max_threads, c.subtree_max);
        ChangeScript s(0x7F3F);
        ASSERT_NE(nullptr, s.db);
        _db_wait(s.db, "change");
        _db_ntfs_folder_rename(s.db, s.index(0), 0x100, s.frn("C:\\c"), "a2", 2, T0, &pfd, &pfd, &FOLDER_FD);
        // The file lies two levels below the moved folder, so it is found here only if the whole
        // subtree was collected.
        EXPECT_NE(nullptr, s.file("C:\\c\\a2\\b\\x.txt"));
        EXPECT_EQ(1, _db_ntfs_folder_remove(s.db, s.index(0), s.frn("C:\\c"), &pfd));
        EXPECT_EQ(nullptr, s.file("C:\\c\\a2\\b\\x.txt"));
        s.expect_consistent("negative settings");
    }
}

TEST(SubtreeProbe, AnEmptyFolderOfAFolderIndexNeedsNoScan)
{
    ChangeScript s(0x2505);
    ASSERT_NE(nullptr, s.db);
    _db_wait(s.db, "change");
    // "B b" is empty beside its case twin "b", which holds a file.
    _db_folder_add_by_path(s.db, s.index(1), "D:\\Data\\B", &pfd, &FOLDER_FD);
    // The counter is global and other tests raise it too, so only its change from here on is
    // compared.
    LONG scans = _db_subtree_scan_count;
    _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\B b", "D:\\Data\\B c", &pfd, &pfd, &FOLDER_FD);
    // B is empty but differs from b only in case, so the probe must not take e.txt in b for
    // content of B.
    _db_folder_remove_by_path(s.db, s.index(1), "D:\\Data\\B", &pfd);
    EXPECT_EQ(scans, _db_subtree_scan_count);
    // A folder with content: its few records are found in the path arrays, still without a scan.
    _db_folder_remove_by_path(s.db, s.index(1), "D:\\Data\\b", &pfd);
    EXPECT_EQ(scans, _db_subtree_scan_count);
    EXPECT_EQ(nullptr, s.file("D:\\Data\\b\\e.txt"));
    s.expect_consistent("probe");
}

TEST(SubtreeProbe, ScriptEndsTheSameWithAndWithoutTheProbe)
{
    auto run = [](int probe) {
        // Sets the probe switch for this run only and restores it when the lambda returns.
        ScopedValue<int32_t> seam(_db_subtree_probe_enabled, probe);
        ChangeScript s(0x2505);
        std::vector<std::string> paths;
        // An empty list marks a failed build. The check that the list is not empty catches this;
        // two failed runs would otherwise compare as equal.
        if (!s.db) return paths;
        _db_wait(s.db, "change");
        // Pairs that differ only in case or in an accent lie close together in name order, which
        // is where a lookup by path could stop at the wrong one. Parents come before their
        // children.
        const char *adds[] = {"D:\\Data\\x", "D:\\Data\\X", "D:\\Data\\x\\é", "D:\\Data\\x\\e",
                              "D:\\Data\\X\\y"};
        for (const char *path : adds) _db_folder_add_by_path(s.db, s.index(1), path, &pfd, &FOLDER_FD);
        file_info fd = fd_of(4, T0);
        _db_file_add_by_path(s.db, s.index(1), "D:\\Data\\x\\é\\f.txt", &pfd, &fd);
        // Only e moves. Its accented neighbour, which holds the file, must stay under x and travel
        // with x in the next move.
        _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\x\\e", "D:\\Data\\X\\e", &pfd, &pfd, &FOLDER_FD);
        _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\x", "D:\\Data\\b\\x", &pfd, &pfd, &FOLDER_FD);
        _db_folder_remove_by_path(s.db, s.index(1), "D:\\Data\\X", &pfd);
        s.expect_consistent("probe script");
        // The arrays are read in their own order and not sorted, so the two runs must agree on the
        // order as well as on the records.
        for (void *item : items_of(&s.db->folder_name_array)) paths.push_back("d " + full_path(item));
        for (void *item : items_of(&s.db->file_name_array)) paths.push_back("f " + full_path(item));
        return paths;
    };
    std::vector<std::string> with = run(1), without = run(0);
    EXPECT_FALSE(with.empty());
    EXPECT_EQ(without, with);
}

TEST(RecordChange, FreedFolderLeavesTheChangedSet)
{
    ChangeScript s(0x7F3F);
    ASSERT_NE(nullptr, s.db);
    _db_wait(s.db, "change");
    // Both updates record a change, which puts the folders into the changed set. One is then
    // removed with its parent and the other is renamed, and the set must not keep a pointer to a
    // freed record.
    _db_folder_update(s.db, s.index(1), s.folder("D:\\Data\\a\\deep"), 1, T0, &FOLDER_FD);
    _db_folder_update(s.db, s.index(1), s.folder("D:\\Data\\b"), 1, T0, &FOLDER_FD);
    _db_folder_remove_by_path(s.db, s.index(1), "D:\\Data\\a", &pfd);
    _db_folder_move_by_path(s.db, s.index(1), "D:\\Data\\b", "D:\\Data\\b2", &pfd, &pfd, &FOLDER_FD);
    std::string report;
    EXPECT_TRUE(db_check(s.db, &report)) << report;
    // Delivered only now, after both folders have gone from their old paths, so whatever handles
    // the changes meets the set in its final state.
    pump_queued();
}

TEST(RecordChange, CacheRefreshFollowsTheSetting)
{
    struct Case {
        // The value for the setting that says whether a change to a file also updates the queries'
        // cached file information.
        int8_t monitor;
        bool refreshed;
    };
    const Case cases[] = {{1, true}, {0, false}};
    for (const Case &c : cases) {
        ScopedValue<int8_t> setting(extended_information_cache_monitor, c.monitor);
        // Layout 0 has no stored values, so a query gets them through its cache.
        ChangeScript s(0);
        ASSERT_NE(nullptr, s.db);
        db_query *q = s.queries[0].query;
        void *file = s.file("C:\\a\\y.doc");
        file_info read;
        // Fills the cache entry. What it read is kept as the expected value for the case in which
        // the entry must stay untouched.
        _db_query_fileinfo_read(q, 0, file, &read);
        _db_wait(s.db, "change");
        file_info fd = fd_of(77, T0 + 77);
        _db_file_update(s.db, s.index(0), static_cast<db_file *>(file), T0, &fd);
        fileinfo_entry *entry = static_cast<fileinfo_entry *>(
            block_array_find(&q->fileinfo_cache, _db_compare_entry_pointer, file));
        ASSERT_NE(nullptr, entry);
        // With the setting on, the entry takes the new size and is flagged as changed; with it
        // off, both the old size and the clear flag must stay.
        EXPECT_EQ(c.refreshed ? 77u : read.size, entry->fd.size);
        EXPECT_EQ(c.refreshed, (entry->flags & FILEINFO_CHANGED) != 0);
        pump_queued();
    }
}

namespace {

// The codes a query received, and those that came while a job still held the db.
struct Recorder {
    struct db *db = nullptr;
    std::vector<int> codes;
    std::vector<int> during_job;
    // Static because the query is given a plain function pointer; the recorder comes back through
    // self.
    static void callback(void *self, int32_t code)
    {
        Recorder *r = static_cast<Recorder *>(self);
        r->codes.push_back(code);
        // An event that arrives while jobs are pending is noted separately, so the test can tell
        // when it came and not just that it came.
        if (r->db->pending_jobs > 0) r->during_job.push_back(code);
    }
};

}  // namespace

TEST(RecordChange, AJobThreadScriptTellsEachQueryItReachesOnceAfterTheJob)
{
    ChangeScript s(0x7F3F);
    ASSERT_NE(nullptr, s.db);
    Recorder reached, untouched;
    reached.db = untouched.db = s.db;
    live_search all, docs;
    all.query = db_query_create(s.db, 1, Recorder::callback, &reached);
    docs.query = db_query_create(s.db, 1, Recorder::callback, &untouched);
    // The job adds only .txt files, so this search has no change to report.
    docs.text = "ext:doc";
    live_search_start(s.db, all);
    live_search_start(s.db, docs);
    s.queries.push_back(all);
    s.queries.push_back(docs);
    // Drops the events of the opening searches, so only those caused by the job are counted.
    reached.codes.clear();
    untouched.codes.clear();
    int priority = 0;
    TestJob job;
    job.db = s.db;
    // The body captures the test's locals by reference, so they must outlive the job; waiting
    // until the db is idle makes sure of it.
    job.body = [&] {
        // As the journal apply runs.
        SetThreadPriority(GetCurrentThread(), -15);
        // Read back on the job's thread and checked later on the test's thread, to show that the
        // changes really ran at the lowered priority.
        priority = GetThreadPriority(GetCurrentThread());
        uint64_t c = s.frn("C:\\c");
        // A hundred changes in one job must still lead to a single results-changed event per
        // query.
        for (int i = 0; i < 100; i++) {
            std::string name = "job" + std::to_string(i) + ".txt";
            file_info fd = fd_of(static_cast<uint64_t>(i), T0 + static_cast<uint64_t>(i));
            _db_ntfs_file_add(s.db, s.index(0), c, name.c_str(), static_cast<int32_t>(name.size()), T0, &pfd,
                              &fd);
        }
        SetThreadPriority(GetCurrentThread(), 0);
    };
    job.start();
    job.release_now();
    // Asserted because the checks below mean nothing while the job is still running.
    ASSERT_TRUE(pump_until_idle(s.db));
    pump_queued();
    EXPECT_EQ(-15, priority);
    auto count = [](const std::vector<int> &codes, int code) {
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    };
    EXPECT_EQ(1, count(reached.codes, DB_QUERY_EVENT_RESULTS_CHANGED));
    EXPECT_EQ(0, count(untouched.codes, DB_QUERY_EVENT_RESULTS_CHANGED));
    for (const Recorder *r : {&reached, &untouched}) {
        // Nothing reaches a query before the job's ready procedure has let the db go.
        EXPECT_EQ(std::vector<int>{}, r->during_job);
        // Both queries are told once that the db is ready again, including the one whose results
        // did not change.
        EXPECT_EQ(1, count(r->codes, DB_QUERY_EVENT_READY));
    }
    // Changed items are told by the file-information merge, which runs for every query at the
    // job's end whether or not the changes reached it.
    EXPECT_LE(1, count(reached.codes, DB_QUERY_EVENT_CHANGED_ITEMS));
    EXPECT_EQ(count(untouched.codes, DB_QUERY_EVENT_CHANGED_ITEMS),
              count(reached.codes, DB_QUERY_EVENT_CHANGED_ITEMS));
    s.expect_consistent("job thread");
}

// ---------------------------------------------------------------------------------------------
// Corruption stops

namespace {

struct CorruptCase {
    // The exact log line expected, without its line end.
    const char *line;
    // Takes a record out of one array and then makes an ordinary change that relies on finding it
    // there.
    std::function<void(ChangeScript &)> run;
};

// A folder named from the parent's process id, which the death test's child inherits through
// the environment.
std::string corrupt_folder(int n)
{
    char pid[32];
    // The first process finds no variable, so it uses its own id and stores it. A child finds the
    // stored id and arrives at the same folder name although its own id differs.
    if (!GetEnvironmentVariableA("CHANGE_TEST_PARENT", pid, sizeof(pid))) {
        snprintf(pid, sizeof(pid), "%lu", GetCurrentProcessId());
        SetEnvironmentVariableA("CHANGE_TEST_PARENT", pid);
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "change-corrupt-" + pid + "-" + std::to_string(n);
}

// Runs one case to its end in the child process. A case that is not stopped reaches the exit with
// code 0, which fails the parent's expectation of 1.
[[noreturn]] void corrupt_in_child(const std::string &folder, const CorruptCase &c)
{
    debug_is_service = 1;
    // The temp folder is redirected before the log is opened, so the log lands where the parent
    // will read it.
    set_temp_env(folder);
    debug_open_log(0);
    // The stop deletes the database file: one of the test's own.
    DbOption option(folder + "\\db file.db");
    ChangeScript s(0x7F3F);
    _db_wait(s.db, "change");
    c.run(s);
    ExitProcess(0);
}

}  // namespace

TEST(RecordChangeDeathTest, AMissingRecordStopsAsACorruptDatabase)
{
    const CorruptCase cases[] = {
        {"corrupt file date modified sorted array",
         [](ChangeScript &s) {
             void *x = s.file("C:\\a\\b\\x.txt");
             // The file stays in all other arrays, so the removal gets under way normally and
             // fails only at the date array.
             block_array_remove(&s.db->file_date_modified_array, _db_file_compare_date_modified, x);
             _db_file_remove(s.db, s.index(0), s.folder("C:\\a\\b"), "x.txt", 5, 1);
         }},
        {"corrupt file size array",
         [](ChangeScript &s) {
             void *x = s.file("C:\\a\\b\\x.txt");
             block_array_remove(&s.db->file_size_array, _db_file_compare_size, x);
             // The size goes from 5 to 99, so the update has to find the file at its old place in
             // the size order.
             file_info fd = fd_of(99, T0 + 5);
             _db_file_update(s.db, s.index(0), static_cast<db_file *>(x), T0, &fd);
         }},
        {"folder name array corrupt",
         [](ChangeScript &s) {
             db_folder *b = s.folder("D:\\Data\\b");
             block_array_remove(&s.db->folder_name_array, _db_folder_compare_name, b);
             _db_folder_unlink(s.db, s.index(1), b);
         }},
        {"folder FRN array corrupt",
         [](ChangeScript &s) {
             // The damaged folder is C:\a\b, but the change removes its parent C:\a, so the gap is
             // met while the subtree is being taken out.
             block_array_remove(&s.db->ntfs_folder_array, _db_ntfs_folder_compare_frn, s.folder("C:\\a\\b"));
             _db_ntfs_folder_remove(s.db, s.index(0), 0x100, &pfd);
         }},
    };
    int n = 0;
    for (const CorruptCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::string folder = corrupt_folder(n++);
        // Clears what an earlier run may have left, so that an old log cannot satisfy the check.
        delete_tree(folder);
        CreateDirectoryA(folder.c_str(), nullptr);
        // On Windows the child runs this test again from its start, so the lines above are
        // executed there too, before the child writes its log. The exit code is checked here and
        // the message in the log below.
        EXPECT_EXIT(corrupt_in_child(folder, c), ::testing::ExitedWithCode(1), "");
        bool found = false;
        for (const std::string &line : read_debug_log(folder)) {
            // The log's lines keep their CR LF, which is therefore added to the expected text.
            if (line == std::string(c.line) + "\r\n") found = true;
        }
        EXPECT_TRUE(found);
        delete_tree(folder);
    }
}

}  // namespace db_change_test
