// The rebuild from folders and file lists, and the rebuild decision, through the real job on the
// test thread as UI thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/block_array.h"
#include "base/debug.h"
#include "base/output_file.h"
#include "base/paths.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "db/db_results.h"
#include "db/db_run_history.h"
#include "index/db_folder_update.h"
#include "index/db_rebuild.h"
#include "index/db_rebuild_internal.h"
#include "index/file_list.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "support/db_check.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/db_test_util.h"
#include "support/fresh_search.h"
#include "support/harness.h"
#include "support/scoped_value.h"
#include "support/rebuild_test_support.h"

namespace db_rebuild_test {

namespace {

// A file list of rows (path, size, modified, attributes) in the list's own format.
std::string list_text(const std::vector<std::tuple<std::string, std::string, std::string, std::string>> &rows)
{
    // The path is quoted and the other three fields are not, so an empty string leaves its field
    // empty: a folder row comes out as "C:\x\sub",,300,16.
    std::string text = "Filename,Size,Date Modified,Attributes\r\n";
    for (const auto &[path, size, modified, attributes] : rows)
        text += "\"" + path + "\"," + size + "," + modified + "," + attributes + "\r\n";
    return text;
}

class DbRebuild : public RebuildTest {};

}  // namespace

// Reads a real folder tree and a file list through the rebuild and compares the result with a db
// that db_fixture_build makes from the same items written out by hand. The comparison runs under
// two layouts, and the list is then opened once more as a database of its own.
TEST_F(DbRebuild, FolderTreeAndFileListMatchTheFixtureBuilder)
{
    TempDir dir;
    std::string top = dir.file("Top");
    make_folder(top);
    make_folder(top + "\\Sub");
    make_folder(top + "\\sub2");
    make_folder(top + "\\sub2\\deep");
    make_folder(top + "\\empty");
    // The files get different times, so two records that swapped their dates would not compare
    // equal to the expected db.
    make_file(top + "\\a.txt", "abc", 132223104000000000ull);
    make_file(top + "\\Sub\\b.TXT", "12345", 132223104010000000ull);
    make_file(top + "\\Sub\\a.txt", "", 132223104020000000ull);
    make_file(top + "\\sub2\\deep\\c.dat", "xy", 132223104030000000ull);
    make_file(top + "\\sub2\\deep\\Ümlaut.txt", "q", 132223104040000000ull);
    // Folder times are set after the last file is made, because creating an entry in a folder
    // changes that folder's modification date. Set earlier, they would be overwritten with the
    // current time.
    for (const char *f : {"\\Sub", "\\sub2\\deep", "\\sub2", "\\empty", ""})
        set_folder_times(top + f, 132223104050000000ull);
    std::string list = dir.file("list.cfl");
    // The rows cover names that differ by case or by an accent, empty sizes and dates, a folder
    // row (attribute 16), a network path and a file directly under the drive.
    ASSERT_TRUE(write_file(list, list_text({
                                     {"C:\\x\\Name.txt", "5", "100", "32"},
                                     {"C:\\x\\name.txt", "6", "200", "32"},
                                     {"C:\\x\\namé.txt", "", "", "32"},
                                     {"C:\\x\\sub", "", "300", "16"},
                                     {"C:\\x\\sub\\f", "7", "", "0"},
                                     {"\\\\srv\\share\\u.txt", "8", "400", "32"},
                                     {"C:\\a.txt", "9", "500", "33"},
                                 })));
    for (uint32_t flags : {0x2505u, ALL_FLAGS}) {
        SCOPED_TRACE(flags);
        settings_.layout(flags);
        settings_.file_list(list);
        settings_.folder(top);
        struct db *built = rebuilt_db();
        fixture_spec spec;
        spec.layout_flags = flags;
        // The order here gives the items their index numbers: the list is 0 and the folder is 1,
        // which the rows below and the walk of the folder tree use.
        fixture_index file_list, folder;
        file_list.type = DB_INDEX_FILE_LIST;
        file_list.file_name = list;
        folder.type = DB_INDEX_FOLDER;
        folder.tops = {top};
        spec.indexes = {file_list, folder};
        auto row = [&](const char *path, uint64_t size, uint64_t modified, uint32_t attributes) {
            fixture_item item;
            item.path = path;
            item.index = 0;
            // A directory's size is expected as NA whatever the row gives. The creation and access
            // dates are NA because the list has no such columns.
            item.fd = {attributes & 0x10 ? NA : size, modified, NA, NA, attributes};
            spec.items.push_back(item);
        };
        row("C:\\x\\Name.txt", 5, 100, 32);
        row("C:\\x\\name.txt", 6, 200, 32);
        // An empty field has to arrive as NA and not as 0, which would be a real size or date.
        row("C:\\x\\namé.txt", NA, NA, 32);
        row("C:\\x\\sub", NA, 300, 16);
        row("C:\\x\\sub\\f", 7, NA, 0);
        row("\\\\srv\\share\\u.txt", 8, 400, 32);
        row("C:\\a.txt", 9, 500, 33);
        // The expected items of the folder index come from walking the tree on disk, so the
        // attributes the system gave the files need not be written out here.
        walk(top, 1, &spec.items);
        std::string error;
        struct db *expected = db_fixture_build(spec, &error);
        ASSERT_NE(nullptr, expected) << error;
        std::string report;
        // Both dbs are checked on their own first, since two dbs with the same defect would still
        // compare equal.
        EXPECT_EQ(1, db_check(built, &report)) << report;
        EXPECT_EQ(1, db_check(expected, &report)) << report;
        expect_same_arrays(built, expected);
        db_fixture_free(expected);
        db_destroy(built);
        // The config lists are emptied because the next pass of the loop adds the list and the
        // folder again. Left in place they would be configured twice and give twice the records.
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        config_file_list_free(&config_file_list_head, &config_file_list_tail);

        // The same list as a file-list database: every property, the configured presorted arrays.
        struct db *opened = db_create_from_file_list(list.c_str());
        // The load runs as a job that reports to this thread, so messages have to be pumped until
        // it ends before the records can be compared.
        ASSERT_TRUE(pump_until_idle(opened));
        // The low five bits are forced on and only the bits in 0x7F20 are taken from the
        // configuration: 0x2505 & 0x7F20 is 0x2500, which together with 0x1F gives 0x251F.
        spec.layout_flags = 0x1F | (flags & 0x7F20);
        spec.indexes = {file_list};
        // The items of index 1 came from the folder, which the file-list database does not have.
        spec.items.erase(std::remove_if(spec.items.begin(), spec.items.end(),
                                        [](const fixture_item &item) { return item.index != 0; }),
                         spec.items.end());
        expected = db_fixture_build(spec, &error);
        ASSERT_NE(nullptr, expected) << error;
        EXPECT_EQ(1, db_check(opened, &report)) << report;
        expect_same_arrays(opened, expected);
        db_fixture_free(expected);
        db_destroy(opened);
    }
}

// Rows may name a file before its folder, or never name the folder. The rebuild has to make the
// missing folders once and give the same records for the rows forward and backward.
TEST_F(DbRebuild, FileListRowsMakeTheirFoldersInAnyOrder)
{
    TempDir dir;
    std::string list = dir.file("list.cfl");
    settings_.file_list(list);
    settings_.layout(ALL_FLAGS);
    const char *rows[] = {"C:\\a-b\\c.txt", "C:\\a\\b.txt", "C:\\a",          "C:\\x\\y.txt",
                          "c:\\A\\B.TXT",   "C:\\data\\",   "C:\\e\\\\f.txt", "D:f"};
    struct Row {
        const char *path;
        const char *attributes;
    };
    auto text_of = [&](std::vector<std::string> order) {
        std::string text = "Filename,Attributes,Date Modified\r\n";
        for (const std::string &p : order) {
            bool folder = p == "C:\\a" || p == "C:\\data\\";
            text += "\"" + p + "\"," + (folder ? "16" : "32") + ",7\r\n";
        }
        return text;
    };
    std::vector<std::string> forward(std::begin(rows), std::end(rows)),
        backward(forward.rbegin(), forward.rend());
    std::vector<std::vector<std::string>> seen;
    for (const auto &order : {forward, backward}) {
        ASSERT_TRUE(write_file(list, text_of(order)));
        struct db *db = rebuilt_db();
        std::string report;
        EXPECT_EQ(1, db_check(db, &report)) << report;
        // Eight folders are expected from two folder rows: C:\a and C:\data have rows, while C:,
        // C:\a-b, C:\x, c:, c:\A and C:\e are made from the paths of files.
        std::vector<std::string> folders = paths_of(db, true), files = paths_of(db, false);
        // a and a-b are separate folders; case twins are separate records; empty components go.
        for (const char *f : {"C:", "C:\\a", "C:\\a-b", "C:\\x", "c:", "c:\\A", "C:\\data", "C:\\e"})
            EXPECT_TRUE(has(folders, f)) << f;
        for (const char *f :
             {"C:\\a\\b.txt", "C:\\a-b\\c.txt", "C:\\x\\y.txt", "c:\\A\\B.TXT", "C:\\e\\f.txt", "D:f"})
            EXPECT_TRUE(has(files, f)) << f;
        // The exact counts catch what the lookups above cannot: a folder made twice, such as C:\a
        // once for b.txt and once more for its own row.
        EXPECT_EQ(8u, folders.size());
        EXPECT_EQ(6u, files.size());
        // A folder only the rows imply: dates unknown, a folder's attributes.
        void *x = find_record(db, "C:\\x", true);
        ASSERT_NE(nullptr, x);
        // The row of C:\x\y.txt carries the date 7. The folder made for it must not take that date
        // over, so NA is expected.
        EXPECT_EQ(NA, _db_item_get_u64(x, db->layout.folder_date_modified_offset));
        EXPECT_EQ(0x10u, _db_item_get_u32(x, db->layout.folder_attributes_offset));
        // A path without a backslash is a top file of its own.
        void *top_file = find_record(db, "D:f", false);
        ASSERT_NE(nullptr, top_file);
        EXPECT_EQ(nullptr, _db_item_get_parent(top_file));
        seen.push_back(folders);
        seen.push_back(files);
        db_destroy(db);
    }
    // Each pass pushed its folders and then its files, so 0 and 1 are the forward order and 2 and
    // 3 the backward one. Equal vectors mean the same paths in the same order.
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[1], seen[3]);
    // A folder row given twice makes two records.
    ASSERT_TRUE(write_file(list, "Filename,Attributes\r\nC:\\twice,16\r\nC:\\twice,16\r\n"));
    struct db *db = rebuilt_db();
    std::vector<std::string> folders = paths_of(db, true);
    EXPECT_EQ(2, std::count(folders.begin(), folders.end(), "C:\\twice"));
    db_destroy(db);
}

// A list of several megabytes, with a row longer than a megabyte among the generated ones: the
// rows reach the records in large pieces, and every row arrives whole and once, in its order.
TEST_F(DbRebuild, LargeFileListWithAMegabyteRowMatchesTheFixtureBuilder)
{
    TempDir dir;
    std::string list = dir.file("big.cfl");
    fixture_spec spec;
    fixture_index file_list;
    file_list.type = DB_INDEX_FILE_LIST;
    file_list.file_name = list;
    spec.indexes = {file_list};
    fixture_generate(&spec, 0, "C:\\gen", 5, 3000, 36000);
    fixture_item long_row;
    // The path is 1,200,011 bytes long: 7 for C:\gen\, 1,200,000 for the name and 4 for the
    // extension.
    long_row.path = "C:\\gen\\" + std::string(1200000, 'q') + ".txt";
    long_row.index = 0;
    long_row.fd = {42, 500, 600, NA, 32};
    // The long row goes into the middle, so generated rows follow it as well. If reading lost its
    // place after the long row, the later records would differ.
    spec.items.insert(spec.items.begin() + int(spec.items.size() / 2), long_row);
    output_file *f = output_file_create(list.c_str());
    ASSERT_NE(nullptr, f);
    file_list_write_header(f);
    size_t path_bytes = 0;
    // The loop takes the items by reference because it changes them after writing their rows: the
    // same spec later builds the expected db and must hold what can be read back from the list,
    // not what was written.
    for (fixture_item &item : spec.items) {
        path_bytes += item.path.size();
        file_list_write_row(f, item.path.c_str(), uint32_t(item.path.size()), &item.fd, NA);
        // What the list gives: no access date, and a folder row's size is not read.
        item.fd.date_accessed = NA;
        if (item.fd.attributes & FILE_ATTRIBUTE_DIRECTORY) item.fd.size = NA;
    }
    // The file has to be closed before the rebuild reads it, and a write that failed must not be
    // taken for a short but valid list.
    ASSERT_TRUE(output_file_close(f));
    // Guards the test itself: if the generator made fewer or shorter paths, the list could become
    // too small to be read in more than one piece, and the test would pass without covering that.
    ASSERT_GT(path_bytes, 5000000u);
    settings_.layout(ALL_FLAGS);
    settings_.file_list(list);
    struct db *built = rebuilt_db();
    spec.layout_flags = ALL_FLAGS;
    std::string error;
    struct db *expected = db_fixture_build(spec, &error);
    ASSERT_NE(nullptr, expected) << error;
    std::string report;
    EXPECT_EQ(1, db_check(built, &report)) << report;
    expect_same_arrays(built, expected);
    db_fixture_free(expected);
    db_destroy(built);
}

// Equal names need further keys to give a fixed order. The list covers the parent path and the
// case of the name, a folder configured twice covers the source, and a second list covers the file
// without a folder.
TEST_F(DbRebuild, NameOrderTiesGoToCaseSourceAndTopFiles)
{
    TempDir dir;
    std::string list = dir.file("list.cfl");
    ASSERT_TRUE(write_file(list, "Filename,Attributes\r\n"
                                 "C:\\d\\Same,32\r\nC:\\d\\same,32\r\nC:\\d\\samé,32\r\nSame,32\r\n"
                                 "C:\\e\\same,32\r\n"));
    settings_.file_list(list);
    std::string top = dir.file("twice");
    make_folder(top);
    // Configuring the folder twice gives two indexes with a record of the same path, which leaves
    // nothing but the source to order them by.
    settings_.folder(top);
    settings_.folder(top);
    struct db *db = rebuilt_db();
    std::vector<std::string> files = paths_of(db, false);
    // A relative name lands in the list's folder; the top file "Same" of no folder has none here.
    std::vector<std::string> same;
    // The last four bytes are compared. In UTF-8 é takes two bytes, so the end of "samé" does not
    // match and that row stays out of the result.
    for (const std::string &f : files)
        if (f.size() >= 4 && (f.substr(f.size() - 4) == "Same" || f.substr(f.size() - 4) == "same"))
            same.push_back(f);
    // Names tie without case: the parent paths decide (C:\d before C:\e before the list's folder),
    // and within C:\d the upper-case name comes first.
    ASSERT_GE(same.size(), 4u);
    EXPECT_EQ("C:\\d\\Same", same[0]);
    EXPECT_EQ("C:\\d\\same", same[1]);
    EXPECT_EQ("C:\\e\\same", same[2]);
    std::vector<std::string> folders = paths_of(db, true);
    auto first = std::find(folders.begin(), folders.end(), top);
    ASSERT_NE(folders.end(), first);
    // The entry after the first match is read next, so it must exist before it is dereferenced.
    ASSERT_NE(folders.end(), first + 1);
    EXPECT_EQ(top, *(first + 1));
    // The same folder configured twice: source order decides.
    void *a = block_array_get(&db->folder_name_array, int32_t(first - folders.begin()), nullptr, nullptr);
    void *b = block_array_get(&db->folder_name_array, int32_t(first - folders.begin()) + 1, nullptr, nullptr);
    EXPECT_LT(_db_item_get_index(a)->id, _db_item_get_index(b)->id);
    db_destroy(db);

    // A top file sorts before files of the same name that have folders.
    ASSERT_TRUE(write_file(list, "Filename,Attributes\r\nC:\\x\\D:f,32\r\nD:f,32\r\n"));
    // Without this the folder configured twice would stay a source of the next rebuild. Now the
    // two list rows are the only files expected.
    config_folder_list_free(&config_folder_head, &config_folder_tail);
    db = rebuilt_db();
    files = paths_of(db, false);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ("D:f", files[0]);
    EXPECT_EQ("C:\\x\\D:f", files[1]);
    db_destroy(db);
}

// The layout decides whether folders carry a total size and which presorted arrays are filled. The
// same list is rebuilt under two layouts to show both.
TEST_F(DbRebuild, FolderSizesAndPresortedArraysFollowTheLayout)
{
    TempDir dir;
    std::string list = dir.file("list.cfl");
    ASSERT_TRUE(write_file(list,
                           "Filename,Size,Attributes\r\n"
                           "C:\\t\\a,10,32\r\nC:\\t\\u\\b,5,32\r\nC:\\t\\u\\c,,32\r\nC:\\t\\v\\d,,32\r\n"));
    settings_.file_list(list);
    settings_.layout(0x25 | 0x2000);
    struct db *db = rebuilt_db();
    struct Case {
        const char *folder;
        uint64_t size;
    };
    // Totals include the subfolders: C:\t is 10 from a plus 5 from u\b, which makes 15. Unknown
    // sizes add nothing, so C:\t\v, which holds nothing but d, is 0 and not NA.
    for (Case c : {Case{"C:", 15}, Case{"C:\\t", 15}, Case{"C:\\t\\u", 5}, Case{"C:\\t\\v", 0}}) {
        void *f = find_record(db, c.folder, true);
        ASSERT_NE(nullptr, f) << c.folder;
        // The size is at offset 0 of the record, where the other properties have offsets in the
        // layout.
        EXPECT_EQ(c.size, _db_item_get_u64(f, 0)) << c.folder;
    }
    db_destroy(db);
    // Size sort on, folder sizes off: only the file size array is filled.
    settings_.layout(0x105);
    db = rebuilt_db();
    // The two files of unknown size are in the size array too, so the count is 4 and not 2.
    EXPECT_EQ(4, db->file_size_array.count);
    EXPECT_EQ(0, db->folder_size_array.count);
    EXPECT_EQ(0, db->file_path_array.count);
    std::string report;
    EXPECT_EQ(1, db_check(db, &report)) << report;
    db_destroy(db);
}

// A folder that is filtered out takes everything below it along, even files that would pass the
// filters by themselves.
TEST_F(DbRebuild, ExclusionAndHiddenFoldersTakeTheirSubtrees)
{
    TempDir dir;
    std::string top = dir.file("top");
    make_folder(top);
    make_folder(top + "\\keep");
    make_folder(top + "\\cache");
    make_folder(top + "\\cache\\inner");
    make_folder(top + "\\.hidden");
    make_file(top + "\\keep\\k.txt", "k", 132223104000000000ull);
    // x.txt matches the include pattern and lies two levels down, so it can be missing only
    // because its ancestor cache was excluded.
    make_file(top + "\\cache\\inner\\x.txt", "x", 132223104000000000ull);
    make_file(top + "\\.hidden\\h.txt", "h", 132223104000000000ull);
    // This file lies in a kept folder and fails *.txt, which separates the include filter from the
    // folder exclusion.
    make_file(top + "\\keep\\drop.tmp", "t", 132223104000000000ull);
    settings_.folder(top);
    settings_.exclude_folder("cache");
    settings_.include_only("*.txt");
    exclude_hidden_files_and_folders = 1;
    struct db *db = rebuilt_db();
    std::vector<std::string> folders = paths_of(db, true), files = paths_of(db, false);
    EXPECT_TRUE(has(files, top + "\\keep\\k.txt"));
    EXPECT_FALSE(has(folders, top + "\\cache"));
    EXPECT_FALSE(has(files, top + "\\cache\\inner\\x.txt"));
    EXPECT_FALSE(has(folders, top + "\\.hidden"));
    EXPECT_FALSE(has(files, top + "\\.hidden\\h.txt"));
    EXPECT_FALSE(has(files, top + "\\keep\\drop.tmp"));
    // The db remembers the filter it was built with. The rebuild decision needs that to notice a
    // later change of the setting.
    EXPECT_EQ(1u, db->exclude->exclude_hidden);
    db_destroy(db);
}

// A file list meets the exclude patterns only in the exclusion pass: the excluded folder's files
// are counted as orphans.
TEST_CHILD(rebuild_orphans_log)
{
    // The log is opened before anything else runs, so that the rebuild's line about orphans
    // reaches the files the parent test reads.
    debug_open_log(0);
    ui_thread_init();
    RebuildSettings settings;
    TempDir dir;
    std::string list = dir.file("list.cfl");
    if (!write_file(list,
                    "Filename\r\nC:\\p\\cache\\a\r\nC:\\p\\cache\\b\r\nC:\\p\\cache\\c\\d\r\nC:\\p\\e\r\n"))
        return 2;
    settings.file_list(list);
    // The pattern is written in another case than the rows and still has to match C:\p\cache.
    settings.exclude_folder("C:\\P\\Cache");
    struct db *db = _db_new(nullptr);
    db_rebuild(db, 0);
    if (!pump_until_idle(db)) return 3;
    // What stays is the file C:\p\e and the folders C: and C:\p. The folders cache and cache\c go,
    // and with them the files a, b and c\d, the three orphans of the log line. The exit codes tell
    // the failures apart: 2 for the list not written, 3 for a job that did not end, 4 for wrong
    // counts.
    int ok = db->file_name_array.count == 1 && db->folder_name_array.count == 2;
    db_destroy(db);
    return ok ? 0 : 4;
}

// The orphan count is visible only in the debug log, so the rebuild runs in a child process whose
// log goes to a temporary folder and is read here after it has ended.
TEST(DbRebuildLog, ExcludedFileListFoldersCountTheirFilesAsOrphans)
{
    TempDir logs;
    RunOptions options = temp_run_options(logs.path());
    ASSERT_EQ(0u, run_child("rebuild_orphans_log", options).exit_code);
    int found = 0;
    for (const std::string &line : read_debug_log(logs.path()))
        found += line.rfind("removed 3 orphaned files in ", 0) == 0;
    EXPECT_EQ(1, found);
}

// An ordinary rebuild copies the records of an index that is up to date and does not look at its
// source. Passing 1 to rebuild makes it read the sources again.
TEST_F(DbRebuild, UpToDateIndexesAreReusedUntilEverySourceIsRead)
{
    TempDir dir;
    std::string top = dir.file("top");
    make_folder(top);
    make_file(top + "\\one.txt", "1", 132223104000000000ull);
    std::string list = dir.file("list.cfl");
    ASSERT_TRUE(write_file(list, "Filename\r\nC:\\listed\\f.txt\r\n"));
    settings_.file_list(list);
    settings_.folder(top);
    struct db *db = rebuilt_db();
    // The file is added after the first rebuild, so whether it shows up tells if the folder was
    // read again or its index copied.
    make_file(top + "\\two.txt", "2", 132223104000000000ull);
    // Nothing changed: the folder index is copied, the new file is not seen.
    rebuild(db);
    EXPECT_FALSE(has(paths_of(db, false), top + "\\two.txt"));
    EXPECT_TRUE(has(paths_of(db, false), top + "\\one.txt"));
    rebuild(db, 1);
    EXPECT_TRUE(has(paths_of(db, false), top + "\\two.txt"));
    // A file list deleted after its index was built keeps its records, and is not rebuilt.
    ASSERT_TRUE(DeleteFileW(to_wide(list).c_str()));
    // The missing list must not ask for a rebuild, since its records could not be read again and
    // there is nothing newer to replace them.
    EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
    rebuild(db);
    EXPECT_TRUE(has(paths_of(db, false), "C:\\listed\\f.txt"));
    std::string report;
    EXPECT_EQ(1, db_check(db, &report)) << report;
    db_destroy(db);
}

// A source that cannot be read must neither stop the rebuild of the others nor cost the records
// already held. The cases are a missing list, a folder that vanishes after it was indexed, and one
// that vanishes before.
TEST_F(DbRebuild, UnreadableSourcesGiveEmptyOrKeptIndexes)
{
    TempDir dir;
    std::string top = dir.file("top"), missing_list = dir.file("missing.cfl"), gone = dir.file("gone");
    make_folder(top);
    make_folder(gone);
    make_file(top + "\\one.txt", "1", 132223104000000000ull);
    make_file(gone + "\\g.txt", "1", 132223104000000000ull);
    settings_.file_list(missing_list);
    settings_.folder(top);
    settings_.folder(gone);
    struct db *db = rebuilt_db();
    // A missing list without an index: an empty index, the other sources read.
    EXPECT_TRUE(has(paths_of(db, false), top + "\\one.txt"));
    // The indexes are in the order list, top, gone. The missing list still has its place at the
    // front, and the steps through next below rely on that.
    ASSERT_NE(nullptr, db->index_first);
    EXPECT_EQ(DB_INDEX_FILE_LIST, db->index_first->type);
    // An unreadable folder with an index keeps its records and stays out of date.
    ASSERT_TRUE(delete_tree(gone));
    rebuild(db, 1);
    EXPECT_TRUE(has(paths_of(db, false), gone + "\\g.txt"));
    db_index *gone_index = db->index_first->next->next;
    EXPECT_EQ(1, gone_index->out_of_date);
    db_destroy(db);
    // Without an index, only its top record.
    make_folder(gone);
    // A new db has no earlier index of the folder to fall back on, unlike the one destroyed above.
    db = _db_new(nullptr);
    ASSERT_TRUE(delete_tree(gone));
    rebuild(db);
    EXPECT_TRUE(has(paths_of(db, true), gone));
    EXPECT_FALSE(has(paths_of(db, false), gone + "\\g.txt"));
    db_destroy(db);
    // A read-only db starts no job.
    db = _db_new(nullptr);
    db_read_only = 1;
    EXPECT_EQ(nullptr, db_rebuild(db, 0));
    // The switch is global, so it is put back before the db is used any further.
    db_read_only = 0;
    EXPECT_EQ(nullptr, db->job_thread);
    db_destroy(db);
}

// A file-list database shows its list as it is: neither the hidden filter nor the configured
// layout takes rows or properties away. A list that cannot be loaded gives an empty db and a query
// event naming the reason.
TEST_F(DbRebuild, FileListDatabaseKeepsHiddenRowsIndexesEveryPropertyAndReportsItsList)
{
    TempDir dir;
    std::string list = dir.file("list.cfl");
    ASSERT_TRUE(write_file(list, "Filename,Size,Date Modified,Date Created,Date Accessed,Attributes\r\n"
                                 "C:\\h.txt,3,4,5,6,34\r\n"));
    // Both settings would cost data in a configured index: hidden rows would be dropped, and
    // layout 0 asks for no properties. The last part of the test shows that neither reaches this
    // kind of db.
    exclude_hidden_files_and_folders = 1;
    settings_.layout(0);
    struct Case {
        std::string bytes;  // empty: no file
        int event;          // the file-list outcome's query event, 0 for none
    };
    // An empty string leaves the file out altogether, while the second case has a file whose
    // header lacks the Filename column.
    const Case cases[] = {{"", DB_QUERY_EVENT_FILELIST_NOT_FOUND},
                          {"Name\r\nC:\\x\r\n", DB_QUERY_EVENT_FILELIST_INVALID}};
    for (const Case &c : cases) {
        std::string path = dir.file("case.cfl");
        // Both cases use the same path, so a file left from an earlier pass must be gone before
        // the case without a file runs.
        DeleteFileW(to_wide(path).c_str());
        if (!c.bytes.empty()) {
            ASSERT_TRUE(write_file(path, c.bytes));
        }
        struct db *db = db_create_from_file_list(path.c_str());
        std::vector<query_event> log;
        {
            // The query is attached before any message is pumped, so it is there when the job's
            // outcome arrives. Its scope ends before the db is destroyed.
            StandInQuery query(db, &log, 1);
            ASSERT_TRUE(pump_until_idle(db));
            ASSERT_TRUE(pump_queued());
        }
        std::vector<int> codes = codes_of(log, 1);
        // Exactly one event is expected. A reason reported twice fails just like a missing one.
        EXPECT_EQ(1, std::count(codes.begin(), codes.end(), c.event)) << c.event;
        EXPECT_EQ(0, db->file_name_array.count);
        db_destroy(db);
    }
    struct db *db = db_create_from_file_list(list.c_str());
    ASSERT_TRUE(pump_until_idle(db));
    ASSERT_EQ(1, db->file_name_array.count);
    void *file = block_array_get(&db->file_name_array, 0, nullptr, nullptr);
    const db_layout &l = db->layout;
    EXPECT_EQ(3u, _db_item_get_u64(file, 0));
    EXPECT_EQ(4u, _db_item_get_u64(file, l.file_date_modified_offset));
    EXPECT_EQ(5u, _db_item_get_u64(file, l.file_date_created_offset));
    EXPECT_EQ(6u, _db_item_get_u64(file, l.file_date_accessed_offset));
    // 34 is 32 plus 2, archive and hidden, so the record checked here is one that the hidden
    // filter would have dropped.
    EXPECT_EQ(34u, _db_item_get_u32(file, l.file_attributes_offset));
    db_destroy(db);
}

// Each row makes one change to a db that has just been built and states two separate results:
// whether a rebuild is needed, and which indexes must be read from their source again. An index
// that is not out of date can be rebuilt from the records already held.
TEST_F(DbRebuild, DecisionTableOfConfigurationChanges)
{
    TempDir dir;
    std::string top = dir.file("top"), list = dir.file("list.cfl");
    make_folder(top);
    ASSERT_TRUE(write_file(list, "Filename\r\nC:\\f\r\n"));
    struct Case {
        const char *what;
        std::function<void(struct db *)> change;
        int rebuild;
        int all_out_of_date;   // every index out of date afterwards
        int list_out_of_date;  // the file list's index out of date afterwards
    };
    const Case cases[] = {
        {"nothing", [](struct db *) {}, 0, 0, 0},
        {"date accessed indexed", [](struct db *) { index_date_accessed = 1; }, 1, 1, 1},
        {"extension sort on", [](struct db *) { fast_extension_sort = 1; }, 1, 0, 0},
        {"exclude added", [&](struct db *) { settings_.exclude_folder("c"); }, 1, 0, 0},
        {"exclude removed",
         [](struct db *) {
             // Folders that the old patterns dropped are not among the records, so the sources
             // have to be read to get them back. Adding a pattern only takes records away and
             // leaves the indexes up to date.
             config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
         },
         1, 1, 1},
        {"exclude reordered",
         [&](struct db *) {
             // The same two patterns in the order b, a instead of a, b. The stored list differs,
             // which asks for a rebuild, but the same folders are excluded, so no source has to be
             // read.
             config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
             settings_.exclude_folder("b");
             settings_.exclude_folder("a");
         },
         1, 0, 0},
        {"include-only added", [&](struct db *) { settings_.include_only("*.jpg;*.png"); }, 1, 1, 1},
        {"include-only removed", [&](struct db *) { settings_.include_only(""); }, 1, 0, 0},
        {"hidden toggled", [](struct db *) { exclude_hidden_files_and_folders = 1; }, 1, 1, 1},
        {"last folder removed",
         [](struct db *) { config_folder_list_free(&config_folder_head, &config_folder_tail); }, 1, 0, 0},
        {"file-list monitor flag", [](struct db *) { config_file_list_head->monitor_changes = 1; }, 0, 0, 0},
        {"folder schedule",
         [](struct db *) {
             // A schedule says when to read the folder, not what is in the records, so it asks for
             // no rebuild and is copied into the index instead.
             config_folder_head->update_type = 1;
             config_folder_head->update_interval = 30;
         },
         0, 0, 0},
        // The list's file has another date than the one indexed.
        {"file list rewritten",
         [](struct db *db) { static_cast<db_index_file_list *>(db->index_first)->file_date = 1; }, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The changes alter global settings, so each case first sets the whole starting
        // configuration again: layout, filters, list and folder. Without this a case would also
        // see the changes made before it.
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        config_file_list_free(&config_file_list_head, &config_file_list_tail);
        config_exclude_folder_list_free(&config_exclude_folder_head, &config_exclude_folder_tail);
        settings_.layout(0x2505);
        settings_.include_only("*.jpg");
        exclude_hidden_files_and_folders = 0;
        settings_.exclude_folder("a");
        settings_.exclude_folder("b");
        settings_.file_list(list);
        settings_.folder(top);
        struct db *db = rebuilt_db();
        c.change(db);
        // The call does more than answer: it marks the indexes out of date and copies the monitor
        // and schedule settings into them. The checks below read those effects and have to come
        // after it.
        EXPECT_EQ(c.rebuild, _db_rebuild_is_needed(db, nullptr, nullptr));
        EXPECT_EQ(c.list_out_of_date, db->index_first->out_of_date);
        // The file list is configured first, so index_first is its index and the next one is the
        // folder's. With these two, the folder's mark tells "all" apart from "the list alone".
        EXPECT_EQ(c.all_out_of_date, db->index_first->next->out_of_date);
        if (std::string(c.what) == "file-list monitor flag") {
            EXPECT_EQ(1, static_cast<db_index_file_list *>(db->index_first)->monitor);
        }
        if (std::string(c.what) == "folder schedule") {
            auto *folder = static_cast<db_index_folder *>(db->index_first->next);
            EXPECT_EQ(1, folder->schedule_type);
            EXPECT_EQ(30, folder->schedule_value);
        }
        db_destroy(db);
    }
}

// Settings that do not change what is indexed are taken over in place: the index gets the new
// values, no job starts and open searches need not run again.
TEST_F(DbRebuild, ApplySettingsTakesMonitorAndScheduleIntoTheIndex)
{
    TempDir dir;
    std::string top = dir.file("top");
    make_folder(top);
    settings_.folder(top);
    struct db *db = rebuilt_db();
    config_folder_head->update_type = 1;
    config_folder_head->update_interval = 5;
    config_folder_head->monitor_changes = 1;
    int search_again = 0;
    db_apply_settings(db, &search_again);
    EXPECT_EQ(nullptr, db->job_thread);
    auto *folder = static_cast<db_index_folder *>(db->index_first);
    EXPECT_EQ(1, folder->schedule_type);
    EXPECT_EQ(5, folder->schedule_value);
    EXPECT_EQ(1, folder->monitor);
    EXPECT_EQ(0, search_again);
    // Marking by path ignores case and one trailing separator.
    std::string upper = top;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The path differs from the configured one in case and in the separator at its end, and both
    // have to be ignored for the mark to reach the index.
    db_mark_out_of_date_by_path(db, (upper + "\\").c_str());
    EXPECT_EQ(1, folder->out_of_date);
    db_destroy(db);
}

TEST_F(DbRebuild, FailedLoadWithExcludeHiddenDoesNotRebuildAnEmptyDb)
{
    // A db emptied after a failed load has no switches of the filter that wrote the file.
    struct db *db = _db_new(nullptr);
    // The layout is made equal to the configured one first, so a difference in layout cannot be
    // the reason for the answer below.
    _db_layout_from_config(&db->layout);
    db->exclude->exclude_hidden = 1;
    _db_clear(db);
    EXPECT_EQ(0u, db->exclude->exclude_hidden);
    // A switch left over from the old filter would look like a changed setting, as in the "hidden
    // toggled" case of the decision table, and would ask for a rebuild.
    EXPECT_EQ(0, _db_rebuild_is_needed(db, nullptr, nullptr));
    db_destroy(db);
}

// Run counts live in the records, which a rebuild replaces, so they are saved before it and read
// back after it. When that save fails, the counts in memory are the only copy and have to be
// carried over into the new records.
TEST_F(DbRebuild, RunCountsWhoseSaveFailedSurviveTheRebuildAndAreSavedLater)
{
    TempDir dir;
    // The run history goes to the temporary folder, so the test does not touch the files of the
    // real data folder.
    _paths_override_folders(dir.path().c_str(), dir.path().c_str(), dir.path().c_str());
    ScopedValue<int8_t> enabled(run_history_enabled, 1);
    ScopedValue<int8_t> forever(run_history_keep_forever, 1);
    utf8_buf buf;
    utf8_buf_init(&buf);
    utf8_buf_data_file_path(&buf, "Run History", ".csv");
    const std::string file(buf.buf, buf.len);
    utf8_buf_kill(&buf);
    const std::string old = "Filename,Run Count,Last Run Date\r\n";
    // The file starts with its header alone. Whatever else appears in it later was written by a
    // save in this test.
    ASSERT_TRUE(write_file(file, old));
    std::string top = dir.file("top");
    make_folder(top);
    make_file(top + "\\one.txt", "1", 132223104000000000ull);
    settings_.folder(top);
    struct db *db = rebuilt_db();
    const std::string one = top + "\\one.txt";
    EXPECT_EQ(3u, db_set_run_count_by_filename(db, one.c_str(), 0, 3));
    // A folder where the temporary file goes: the save before the rebuild fails.
    const std::string temporary = file + ".tmp";
    ASSERT_TRUE(CreateDirectoryA(temporary.c_str(), nullptr));
    rebuild(db);
    // The obstacle is removed so that the save before the second rebuild can succeed.
    RemoveDirectoryA(temporary.c_str());
    std::string bytes;
    EXPECT_TRUE(read_file(file, &bytes));
    // A failed save leaves the previous file as it was, because new content goes to the temporary
    // file first.
    EXPECT_EQ(old, bytes);
    // The flag has to stay set, or the next rebuild would see nothing to save and read the old
    // file, which has no count of 3.
    EXPECT_EQ(1, db->run_history_changed);
    EXPECT_EQ(3u, db_get_run_count_by_filename(db, one.c_str()));
    std::string report;
    EXPECT_EQ(1, db_check(db, &report)) << report;
    // The next rebuild saves the kept counts and reads them back from the file.
    rebuild(db);
    EXPECT_EQ(0, db->run_history_changed);
    EXPECT_TRUE(read_file(file, &bytes));
    // The text looked for is the end of the quoted path followed by the run count, so it shows
    // that the 3 belongs to this file.
    EXPECT_NE(std::string::npos, bytes.find("one.txt\",3,")) << bytes;
    EXPECT_EQ(3u, db_get_run_count_by_filename(db, one.c_str()));
    EXPECT_EQ(1, db_check(db, &report)) << report;
    db_destroy(db);
    // The folders are set back because the override is global and the temporary folder does not
    // outlast the test.
    _paths_override_folders(nullptr, nullptr, nullptr);
}

// Ordinary Windows paths lose a dot or blank at the end of a name, so a scan that passes such a
// folder's path on unchanged looks into another folder or none, and the contents would be missing.
TEST_F(DbRebuild, FoldersEndingInADotOrABlankKeepTheirContents)
{
    TempDir dir;
    std::string top = dir.file("top");
    make_folder(top);
    std::vector<std::string> files = make_dot_and_blank_folders(top);
    settings_.folder(top);
    struct db *db = rebuilt_db();
    for (const std::string &file : files) EXPECT_TRUE(has(paths_of(db, false), file)) << file;
    live_search search = live_search_open(db, "in.txt", 0);
    // A search has to find both files, not just a listing of the records.
    EXPECT_EQ(2, db_get_result_count(search.query));
    db_destroy_query(search.query);
    db_destroy(db);
}

// A file list row 20,000 folders deep, with branches off the chain at a few depths, each beside a
// twin that differs by case alone: the rebuild ends with a sound db in which a search finds the
// deepest file.
TEST_CHILD(rebuild_deep_chain)
{
    ui_thread_init();
    RebuildSettings settings;
    settings.layout(ALL_FLAGS);
    TempDir dir;
    std::string text = "Filename\r\nC:\\deep\\top.txt\r\n";
    std::string deepest = "C:\\deep";
    // The folder names alternate between D and d, so the path is 7 + 2 * 20,000 + 12 = 40,019
    // bytes long. Branches leave the chain at depths 1, 2, 1000 and 19,999, near both ends and in
    // between.
    for (int i = 0; i < 20000; i++) {
        deepest += i % 2 ? "\\d" : "\\D";
        if (i == 0 || i == 1 || i == 999 || i == 19998)
            text += "\"" + deepest + "\\b\\f.txt\"\r\n\"" + deepest + "\\B\\f.txt\"\r\n";
    }
    deepest += "\\deepest.txt";
    text += "\"" + deepest + "\"\r\n";
    std::string list = dir.file("deep.cfl");
    if (!write_file(list, text)) return 2;
    settings.file_list(list);
    struct db *db = rebuilt_db();
    std::string report;
    int result = 0;
    if (!db_check(db, &report)) {
        // The parent test takes the child's output into its failure message, so the report is
        // printed here and not lost.
        printf("%s\n", report.c_str());
        // The result is kept instead of returned, so the query and the db below are still taken
        // down in order.
        result = 3;
    }
    live_search search = live_search_open(db, "deepest.txt", 2);
    utf8_buf found;
    utf8_buf_init(&found);
    db_get_result_full_path_name(search.query, 0, &found);
    // A failed check keeps its code 3. The full path is compared as well as the count, because a
    // name alone would not show a wrong parent somewhere in the chain.
    if (!result && (db_get_result_count(search.query) != 1 || std::string(found.buf, found.len) != deepest))
        result = 4;
    utf8_buf_kill(&found);
    db_destroy_query(search.query);
    db_destroy(db);
    return result;
}

// The rebuild runs in a child so that a crash on the deep chain, such as a stack overflow, ends
// that process and shows up here as an exit code.
TEST(DbRebuildDeep, AFileListRowTwentyThousandFoldersDeepRebuildsAndItsDeepestFileIsFound)
{
    RunOptions options;
    options.stdout_mode = ChildStdout::file;
    // About 13 s alone; a loaded machine stretches it several times, and the case's own limit is
    // 120 s.
    options.timeout_ms = 110000;
    RunResult run = run_child("rebuild_deep_chain", options);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(0u, run.exit_code) << run.out;
}

// The comparison places the backslash before other characters: C:\a\b sorts before C:\a-b,
// although '-' has the smaller byte value. This keeps the contents of a folder together right
// behind it.
TEST(DbRebuildPaths, ListRowOrderPutsFoldersBeforeTheirContents)
{
    struct Case {
        const char *a, *b;
        int sign;
    };
    const Case cases[] = {
        {"C:\\a", "C:\\a\\b", -1}, {"C:\\a\\b", "C:\\a-b", -1}, {"C:\\a-b", "C:\\a\\z", 1},
        {"C:\\a", "C:\\a", 0},     {"C:\\A", "C:\\a", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        // Only the sign counts, as a comparison may return any positive or negative number. The
        // swapped call checks that both directions agree, which sorting depends on.
        EXPECT_EQ(c.sign, sign(_db_rebuild_compare_list_path(c.a, c.b)));
        EXPECT_EQ(-c.sign, sign(_db_rebuild_compare_list_path(c.b, c.a)));
    }
}

// What a walk of list rows visits, in order: "row N" or "folder <full path>" for a folder made
// without a row of its own.
struct ListWalkEvents {
    std::vector<std::string> events;
    // The strings are held by pointer because the walk hands their addresses back as parents. They
    // must stay where they are while the vector grows.
    std::vector<std::unique_ptr<std::string>> paths;
};

// Stands in for the making of records. What it returns for a folder comes back as the parent of
// the entries inside, so full paths can be put together from single names. A file returns null,
// since nothing can lie below it.
void *record_list_visit(void *context, void *parent, int32_t row, const char *name, int32_t name_length,
                        int is_folder, void *)
{
    auto *walk = static_cast<ListWalkEvents *>(context);
    std::string path = (parent ? *static_cast<std::string *>(parent) + "\\" : std::string()) +
                       std::string(name, size_t(name_length));
    // A negative row number marks a folder that no row gave. Its path is logged, as it has no
    // number to be known by.
    walk->events.push_back(row >= 0 ? "row " + std::to_string(row) : "folder " + path);
    walk->paths.push_back(std::make_unique<std::string>(path));
    return is_folder ? walk->paths.back().get() : nullptr;
}

// The same steps from the rows sorted by their full paths, stably, with the folders of the path
// before kept while the next row's path goes through them: the order records were always made in.
std::vector<std::string> list_walk_by_sorting(const std::vector<std::pair<std::string, int>> &rows)
{
    std::vector<int> order(rows.size());
    for (size_t i = 0; i < rows.size(); i++) order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return _db_rebuild_compare_list_path(rows[size_t(a)].first.c_str(), rows[size_t(b)].first.c_str()) <
               0;
    });
    std::vector<std::string> events, chain;
    for (int r : order) {
        const std::string &path = rows[size_t(r)].first;
        std::vector<std::string> parts;
        // The search for separators skips the two leading backslashes of a network path, so
        // \\srv\a splits into \\srv and a and not into empty parts.
        size_t start = 0, search = path.rfind("\\\\", 0) == 0 ? 2 : 0;
        for (;;) {
            size_t end = path.find('\\', search);
            parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = search = end + 1;
        }
        size_t level = 0;
        bool matched = true;
        std::string prefix;
        for (; level + 1 < parts.size(); level++) {
            prefix += (level ? "\\" : "") + parts[level];
            // A level is reused only while the levels above it matched too. After the first
            // difference the same name further down belongs to another folder, so it has to be
            // made again.
            if (matched && level < chain.size() && chain[level] == parts[level]) continue;
            matched = false;
            chain.resize(level);
            chain.push_back(parts[level]);
            events.push_back("folder " + prefix);
        }
        // Levels deeper than the row's parent are closed here. This also drops a folder of the
        // row's own name, so a file row repeating a folder's path ends that folder.
        chain.resize(level);
        // A folder row becomes the last level of the chain, so rows below it find it there and no
        // second folder is made.
        if (rows[size_t(r)].second) chain.push_back(parts.back());
        events.push_back("row " + std::to_string(r));
    }
    return events;
}

TEST(DbRebuildPaths, ListWalkVisitsRowsAndMadeFoldersAsSortedFullPathsDo)
{
    // Names that sort around '\': below it ('-', ' ', '!'), above it ('[', ']', 'a'), a prefix of
    // another, a case apart; a UNC top, which sorts first; rows given twice, as a file and as a
    // folder; and a folder whose name is a file's too.
    const char *const tops[] = {"C:", "\\\\srv", "c:", "D:"};
    const char *const names[] = {"a",       "a-b", "a b", "ab", "A", "[x", "a!", "]", "abcdefghijklmno",
                                 "abcdefgz"};
    // The fixed seed gives the same rows on every run, so a failing round can be repeated.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        std::vector<std::pair<std::string, int>> rows;
        // Large rounds give runs long enough to be sorted by their names' later bytes.
        int count = round % 5 == 0 ? 3000 : 5 + int(next() % 120);
        for (int i = 0; i < count; i++) {
            // About one row in six repeats the path of an earlier row with a newly drawn kind, so
            // the same path occurs as file and file, folder and folder, or one of each.
            if (!rows.empty() && next() % 6 == 0) {
                rows.push_back({rows[next() % rows.size()].first, int(next() % 2)});
                continue;
            }
            std::string path = tops[next() % 4];
            // The depth is 0 to 3. At 0 the row is a bare top such as C:, which may be marked as a
            // file.
            int depth = int(next() % 4);
            for (int d = 0; d < depth; d++) path += std::string("\\") + names[next() % 10];
            rows.push_back({path, int(next() % 3 == 0)});
        }
        rebuild_list *list = _db_rebuild_list_new(nullptr, nullptr);
        // The rows share one set of properties, since the visitor ignores them and the test is
        // about order alone.
        file_info info;
        file_info_init(&info);
        for (const auto &row : rows)
            _db_rebuild_list_add(list, row.first.c_str(), int32_t(row.first.size()), row.second, &info);
        ListWalkEvents walk;
        _db_rebuild_list_walk(list, &walk, record_list_visit);
        // The visitor copied the names into strings of its own, so the list can be freed before
        // the events are compared.
        _db_rebuild_list_free(list);
        EXPECT_EQ(list_walk_by_sorting(rows), walk.events);
    }
}

// The test creates no folders: the trees below C:\index-links must be in place before it runs.
TEST(DbRebuildLinksIsolated, FolderScansEnterLinksOnlyWhenTheyLeadOutOfTheirChain)
{
    ui_thread_init();
    struct Case {
        const char *top;
        std::vector<std::string> folders, files;  // below the top
    };
    const Case cases[] = {
        {"C:\\index-links\\loop", {"a", "a\\up", "b", "self"}, {"a\\fa.txt", "b\\fb.txt", "top.txt"}},
        {"C:\\index-links\\pair",
         {"other", "other\\deep", "tree", "tree\\inner", "tree\\to_other", "tree\\to_other\\deep"},
         {"other\\deep\\fd.txt", "other\\fo.txt", "tree\\inner\\fi.txt", "tree\\to_other\\deep\\fd.txt",
          "tree\\to_other\\fo.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.top);
        RebuildSettings settings;
        settings.folder(c.top);
        struct db *db = rebuilt_db();
        std::string top = std::string(c.top) + "\\";
        auto below = [&](bool folders) {
            std::vector<std::string> paths;
            // The prefix ends in a backslash, so the top itself and the folders above it fall out
            // and the rest becomes relative to the top.
            for (const std::string &p : paths_of(db, folders))
                if (p.rfind(top, 0) == 0) paths.push_back(p.substr(top.size()));
            // Sorted by bytes, as the expected lists are, so the order of the db's name array does
            // not matter here.
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        EXPECT_EQ(c.folders, below(true));
        EXPECT_EQ(c.files, below(false));
        db_destroy(db);
    }
}

}  // namespace db_rebuild_test
