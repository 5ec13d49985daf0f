/*
 * Exercises the editor's list in memory: how entries are stored, added from folders, file names
 * and drops, removed, refreshed and sorted. The tests call the internal functions directly on a
 * test editor and then look at its fields. Entries are reached by row number, and the selection,
 * focus and anchor are row numbers too, so each operation that moves rows has to move these along
 * with their entries. Many checks therefore compare names and marks together. Tests that scan or
 * refresh real files build them in a temporary folder, except the link test, which expects its
 * trees at fixed paths.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/sort.h"
#include "dialogs/editor_test_util.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace editor_test {

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed write is
// reported and the test goes on.
std::string make_tree_file(const std::string &path, const std::string &bytes = "x")
{
    EXPECT_TRUE(write_file(path, bytes));
    return path;
}

}  // namespace

TEST(EditorEntries, InsertsKeepTheirPlaceAcrossGrowthAndBlocksAreRecycled)
{
    TestEditor t;
    std::vector<std::string> expected;
    file_info fi;
    file_info_init(&fi);
    // Appends past the first capacity, then inserts at the front and in the middle.
    for (int i = 0; i < 16400; i++) {
        std::string name = "C:\\f" + std::to_string(i);
        editor_entry_insert(&t.e, t.e.count, name.c_str(), &fi);
        expected.push_back(name);
    }
    EXPECT_EQ(32768, t.e.capacity);
    editor_entry_insert(&t.e, 0, "C:\\first", &fi);
    expected.insert(expected.begin(), "C:\\first");
    editor_entry_insert(&t.e, 8000, "C:\\middle", &fi);
    expected.insert(expected.begin() + 8000, "C:\\middle");
    EXPECT_EQ(expected, t.names());

    // A block of 256 bytes or more is a heap block of its own; smaller ones are recycled by size.
    std::string long_name(256 - EDITOR_ENTRY_FIXED_SIZE - 1, 'L');
    std::string short_name(255 - EDITOR_ENTRY_FIXED_SIZE - 1, 'S');
    editor_entry *heap = editor_entry_insert(&t.e, 0, long_name.c_str(), &fi);
    editor_entry *pooled = editor_entry_insert(&t.e, 1, short_name.c_str(), &fi);
    EXPECT_EQ(EDITOR_ENTRY_HEAP, heap->flags);
    EXPECT_EQ(0, pooled->flags);
    t.select({0, 1});
    _editor_remove_selected(&t.e);
    EXPECT_EQ(pooled, t.e.free_lists[255]);
    // The new name has the same length and so needs 255 bytes again. It must get the block just
    // freed, at the same address, which leaves the free list for that size empty.
    editor_entry *reused = editor_entry_insert(&t.e, 0, std::string(short_name.size(), 'T').c_str(), &fi);
    EXPECT_EQ(pooled, reused);
    EXPECT_EQ(nullptr, t.e.free_lists[255]);

    // Puts a block back on a free list first, so that clearing has something to reset. Those lists
    // point into the pool's chunks, and heads left behind after the pool is released would hand
    // out freed memory.
    t.select({0});
    _editor_remove_selected(&t.e);
    EXPECT_NE(nullptr, t.e.free_lists[255]);
    _editor_clear(&t.e);
    for (editor_entry *head : t.e.free_lists) EXPECT_EQ(nullptr, head);
    EXPECT_EQ(nullptr, t.e.pool.first_chunk);
    EXPECT_EQ(0, t.e.count);
    EXPECT_EQ(0, t.e.capacity);
}

TEST(EditorScan, EachFolderIsFollowedByItsSubtree)
{
    TempDir dir;
    std::string top = dir.file("top");
    ASSERT_TRUE(CreateDirectoryW(to_wide(top).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\a").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\a\\deep").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\b").c_str(), nullptr));
    make_tree_file(top + "\\a\\one.txt", "12345");
    make_tree_file(top + "\\a\\deep\\two.txt");
    make_tree_file(top + "\\b\\hidden.txt");
    make_tree_file(top + "\\c.txt");
    SetFileAttributesW(to_wide(top + "\\b\\hidden.txt").c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);

    TestEditor t;
    // The trailing backslash is kept in the remembered folder but dropped from the entry's name.
    // Otherwise the names below it would get two backslashes.
    _editor_add_folder_path(&t.e, (top + "\\").c_str());
    EXPECT_EQ(top + "\\", t.e.last_added_folder);
    EXPECT_EQ(1, t.e.modified);
    // The order of items within one folder comes from the directory listing, so the full set is
    // compared sorted. The order of the rows themselves is checked separately below.
    std::vector<std::string> names = t.names();
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{top, top + "\\a", top + "\\a\\deep", top + "\\a\\deep\\two.txt",
                                        top + "\\a\\one.txt", top + "\\b", top + "\\b\\hidden.txt",
                                        top + "\\c.txt"}),
              sorted);
    ASSERT_EQ(top, names[0]);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, t.e.entries[0]->size);
    EXPECT_NE(0u, t.e.entries[0]->attributes & FILE_ATTRIBUTE_DIRECTORY);
    for (int32_t i = 0; i < t.e.count; i++) {
        const editor_entry *entry = t.e.entries[i];
        std::string name = entry->name;
        if (name == top + "\\a\\one.txt") {
            EXPECT_EQ(5u, entry->size);
        }
        if (name == top + "\\b\\hidden.txt") {
            // Hidden and system items are listed with the bits their directory entry gives.
            DWORD bits = GetFileAttributesW(to_wide(name).c_str());
            EXPECT_EQ(bits & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                      entry->attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
        if (!(entry->attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        // The rows right after a folder are exactly its subtree.
        int32_t j = i + 1;
        while (j < t.e.count && names[j].rfind(name + "\\", 0) == 0) j++;
        int32_t below = 0;
        // Counts the names below this folder anywhere in the list. If that equals the unbroken run
        // after the folder, none lies elsewhere: folder "a" has three names below it, so the run
        // must be three rows long. The backslash in the prefix keeps "a" from matching a sibling
        // whose name merely starts with it.
        for (const std::string &other : names) below += other.rfind(name + "\\", 0) == 0;
        EXPECT_EQ(below, j - i - 1) << name;
    }

    // A folder that cannot be listed adds only its own entry.
    TestEditor missing;
    _editor_add_folder_path(&missing.e, dir.file("nothing-here").c_str());
    ASSERT_EQ(1, missing.e.count);
    EXPECT_EQ(0u, missing.e.entries[0]->attributes);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.e.entries[0]->date_modified);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, missing.e.entries[0]->size);
}

TEST(EditorScan, AddFilesTakesOnePathOrAFolderWithNames)
{
    TempDir dir;
    make_tree_file(dir.file("a.txt"), "abc");
    make_tree_file(dir.file("b.txt"));
    TestEditor t;
    // The text needs two NULs at its end. One is added here and c_str supplies the other.
    std::string one = dir.file("a.txt") + std::string(1, '\0');
    _editor_add_file_names(&t.e, one.c_str());
    std::string many = dir.path() + std::string(1, '\0') + "b.txt" + std::string(1, '\0') + "a.txt" +
                       std::string(1, '\0') + std::string(1, '\0');
    _editor_add_file_names(&t.e, many.c_str());
    // The folder already ends in a backslash, so joining must give "C:\\x.txt" and not a doubled
    // separator. The file is expected not to exist, which is why its attributes are 0 below.
    std::string rooted = std::string("C:\\") + std::string(1, '\0') + "x.txt" + std::string(2, '\0');
    _editor_add_file_names(&t.e, rooted.c_str());
    // Names are added in the order given and duplicates are kept, so a.txt is listed twice.
    EXPECT_EQ(
        (std::vector<std::string>{dir.file("a.txt"), dir.file("b.txt"), dir.file("a.txt"), "C:\\x.txt"}),
        t.names());
    EXPECT_EQ(3u, t.e.entries[0]->size);
    EXPECT_EQ(0u, t.e.entries[3]->attributes);
    EXPECT_EQ(1, t.e.modified);
}

TEST(EditorDrop, DroppedItemsComeBeforeTheRowAndMarksFollowTheirEntries)
{
    TempDir dir;
    make_tree_file(dir.file("file.txt"));
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file("folder")).c_str(), nullptr));
    make_tree_file(dir.file("folder\\inside.txt"));

    TestEditor t;
    for (int i = 0; i < 10; i++) t.add("C:\\row" + std::to_string(i));
    t.select({2, 3, 7});
    t.e.focus = 7;
    t.e.anchor = 3;

    // A hand-built drop: the DROPFILES header and the paths as a double-NUL-ended UTF-16 list.
    std::wstring list =
        to_wide(dir.file("file.txt")) + L'\0' + to_wide(dir.file("folder") + "\\") + L'\0' + L'\0';
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    DROPFILES *drop = (DROPFILES *)GlobalLock(memory);
    // The path list starts right behind the header, and this offset tells the reader where. fWide
    // marks the list as UTF-16.
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    _editor_drop_files_at(&t.e, (HDROP)memory, 3);
    // The handle still belongs to the test after the call, so the drop function must not release
    // it. The second drop below needs a new block for the same reason.
    GlobalFree(memory);

    std::vector<std::string> names = t.names();
    ASSERT_EQ(13u, names.size());
    EXPECT_EQ(dir.file("file.txt"), names[3]);
    EXPECT_EQ(dir.file("folder"), names[4]);
    EXPECT_EQ(dir.file("folder\\inside.txt"), names[5]);
    EXPECT_EQ("C:\\row3", names[6]);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, t.e.entries[4]->size);
    // Three rows went in at row 3: the file, the folder and the file inside it. Row 2 lies before
    // them and stays, while rows 3 and 7 become 6 and 10. Focus and anchor shift by the same rule.
    EXPECT_EQ((std::vector<int32_t>{2, 6, 10}), t.selection());
    EXPECT_EQ(10, t.e.focus);
    EXPECT_EQ(6, t.e.anchor);
    EXPECT_EQ(1, t.e.modified);

    // Below the last row or on a negative row the drop appends.
    HGLOBAL again = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
    drop = (DROPFILES *)GlobalLock(again);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    memcpy(drop + 1, list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(again);
    _editor_drop_files_at(&t.e, (HDROP)again, -5);
    GlobalFree(again);
    // The list had 13 rows, so the appended items start at row 13. Nothing before them moves, and
    // the focus stays on 10.
    EXPECT_EQ(dir.file("file.txt"), t.names()[13]);
    EXPECT_EQ(10, t.e.focus);
}

TEST(EditorRemove, FocusAndAnchorMoveUpByTheRemovedRowsBeforeThem)
{
    struct Case {
        std::vector<int32_t> selected;
        int32_t focus, anchor;
        int32_t focus_after, anchor_after;
        std::vector<std::string> left;
    };
    // With rows 1 and 2 removed, focus 5 becomes 3 and anchor 4 becomes 2. A removed focus row
    // keeps its number and so lands on the next entry, as with row 3. With rows 4 and 5 removed,
    // focus 5 first drops to 4 and is then held to the last row, 3. A focus of -1 becomes 0 while
    // entries remain.
    const Case cases[] = {
        {{1, 2}, 5, 4, 3, 2, {"r0", "r3", "r4", "r5"}},     {{4, 5}, 1, 0, 1, 0, {"r0", "r1", "r2", "r3"}},
        {{3}, 3, 3, 3, 3, {"r0", "r1", "r2", "r4", "r5"}},  {{4, 5}, 5, 5, 3, 4, {"r0", "r1", "r2", "r3"}},
        {{0}, -1, 0, 0, 0, {"r1", "r2", "r3", "r4", "r5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.focus);
        TestEditor t;
        for (int i = 0; i < 6; i++) t.add("r" + std::to_string(i));
        for (int32_t row : c.selected) _editor_select(&t.e, row);
        t.e.focus = c.focus;
        t.e.anchor = c.anchor;
        _editor_remove_selected(&t.e);
        EXPECT_EQ(c.left, t.names());
        EXPECT_EQ(c.focus_after, t.e.focus);
        EXPECT_EQ(c.anchor_after, t.e.anchor);
        EXPECT_EQ(0, t.e.selection.count);
        EXPECT_EQ(1, t.e.modified);
    }

    TestEditor all;
    all.add("a");
    all.add("b");
    all.e.file_name = utf8_alloc("x");
    all.e.sort_column = 2;
    all.e.focus = 1;
    all.select({0, 1});
    // Removing the last entries also drops the file name and the sort column, as in a new list,
    // but the modified flag is still set.
    _editor_remove_selected(&all.e);
    EXPECT_EQ(0, all.e.count);
    EXPECT_EQ(nullptr, all.e.file_name);
    EXPECT_EQ(-1, all.e.sort_column);
    EXPECT_EQ(-1, all.e.focus);
    EXPECT_EQ(1, all.e.modified);

    // With nothing selected the call must change nothing, not even the modified flag.
    TestEditor none;
    none.add("a");
    _editor_remove_selected(&none.e);
    EXPECT_EQ(1, none.e.count);
    EXPECT_EQ(0, none.e.modified);
}

TEST(EditorReadExtendedInformation, SelectedRowsGetTheirCurrentValues)
{
    TempDir dir;
    std::string changed = make_tree_file(dir.file("changed.txt"), "1234567");
    ASSERT_TRUE(CreateDirectoryW(to_wide(dir.file("gone")).c_str(), nullptr));
    TestEditor t;
    t.add(changed, 1, FILE_ATTRIBUTE_ARCHIVE, 5, 5);
    t.add(dir.file("gone"), FILE_INFO_NOT_AVAILABLE, FILE_ATTRIBUTE_DIRECTORY, 5, 5);
    t.add(dir.file("untouched"), 9, FILE_ATTRIBUTE_ARCHIVE, 5, 5);
    // The folder is deleted after its entry was added, so reading it fails. The entry stays in the
    // list, but its old dates and attributes are replaced by unavailable values and 0.
    ASSERT_TRUE(RemoveDirectoryW(to_wide(dir.file("gone")).c_str()));
    t.select({0, 1});
    _editor_read_extended_information(&t.e);
    EXPECT_EQ(7u, t.e.entries[0]->size);
    EXPECT_NE(5u, t.e.entries[0]->date_modified);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, t.e.entries[1]->size);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, t.e.entries[1]->date_modified);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, t.e.entries[1]->date_created);
    EXPECT_EQ(0u, t.e.entries[1]->attributes);
    EXPECT_EQ(9u, t.e.entries[2]->size);
    EXPECT_EQ(1, t.e.modified);
    // The former folder now sorts among the files.
    _editor_sort(&t.e, EDITOR_COLUMN_FILENAME);
    EXPECT_EQ((std::vector<std::string>{changed, dir.file("gone"), dir.file("untouched")}), t.names());
}

TEST(EditorSort, EachColumnOrdersBothWays)
{
    const uint64_t na = FILE_INFO_NOT_AVAILABLE;
    const uint32_t dir = FILE_ATTRIBUTE_DIRECTORY;
    struct Row {
        const char *name;
        uint64_t size, modified, created;
        uint32_t attributes;
    };
    const Row rows[] = {
        {"C:\\b.txt", 30, 300, 10, FILE_ATTRIBUTE_ARCHIVE},
        {"C:\\A.doc", na, 100, na, FILE_ATTRIBUTE_READONLY},
        {"C:\\zdir", 5, 50, 1, dir},
        {"C:\\c.TXT", 10, na, 30, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {"C:\\adir", 99, 900, 2, dir | FILE_ATTRIBUTE_HIDDEN},
        {"C:\\d", 20, 200, 20, FILE_ATTRIBUTE_ARCHIVE},
    };
    struct Case {
        int column;
        std::vector<std::string> ascending;
    };
    // Ascending order puts folders before files. By size and extension the folders are ordered by
    // name, so adir with 99 comes before zdir with 5, while by date they follow their dates. An
    // unavailable value sorts after all real ones, and extensions compare without regard to case,
    // with b.txt before c.TXT by name.
    const Case cases[] = {
        {EDITOR_COLUMN_FILENAME, {"C:\\adir", "C:\\zdir", "C:\\A.doc", "C:\\b.txt", "C:\\c.TXT", "C:\\d"}},
        {EDITOR_COLUMN_SIZE, {"C:\\adir", "C:\\zdir", "C:\\c.TXT", "C:\\d", "C:\\b.txt", "C:\\A.doc"}},
        {EDITOR_COLUMN_EXTENSION, {"C:\\adir", "C:\\zdir", "C:\\d", "C:\\A.doc", "C:\\b.txt", "C:\\c.TXT"}},
        {EDITOR_COLUMN_DATE_MODIFIED,
         {"C:\\zdir", "C:\\adir", "C:\\A.doc", "C:\\d", "C:\\b.txt", "C:\\c.TXT"}},
        {EDITOR_COLUMN_DATE_CREATED,
         {"C:\\zdir", "C:\\adir", "C:\\b.txt", "C:\\d", "C:\\c.TXT", "C:\\A.doc"}},
        // Letters: zdir "D" before adir "HD"; b.txt and d "A", c.TXT "HA", A.doc "R".
        {EDITOR_COLUMN_ATTRIBUTES, {"C:\\zdir", "C:\\adir", "C:\\b.txt", "C:\\d", "C:\\c.TXT", "C:\\A.doc"}},
    };
    // A setting of 2 makes the first sort ascending whatever the Windows version, so the table
    // holds on any machine.
    ScopedValue<int8_t> size_first(size_descending_first, 2);
    ScopedValue<int8_t> date_first(date_descending_first, 2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.column);
        TestEditor t;
        for (const Row &r : rows) t.add(r.name, r.size, r.attributes, r.modified, r.created);
        _editor_sort(&t.e, c.column);
        EXPECT_EQ(c.ascending, t.names());
        EXPECT_EQ(1, t.e.sort_ascending);
        EXPECT_EQ(c.column, t.e.sort_column);
        _editor_sort(&t.e, c.column);
        // Sorting by the same column again turns the whole order round, so folders end up last.
        std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
        EXPECT_EQ(descending, t.names());
        EXPECT_EQ(0, t.e.sort_ascending);
        EXPECT_EQ(1, t.e.modified);
    }
}

TEST(EditorSort, FirstDirectionFollowsTheDescendingFirstSettings)
{
    struct Case {
        int8_t setting;
        int32_t windows;
        int first_ascending;
    };
    // Setting 0 goes by the Windows version: ascending on 5, descending on 6. Setting 1 is
    // descending and 2 ascending on both.
    const Case cases[] = {{0, 5, 1}, {0, 6, 0}, {1, 5, 0}, {1, 6, 0}, {2, 6, 1}, {2, 5, 1}};
    ScopedValue<int8_t> size_first(size_descending_first, 0);
    ScopedValue<int8_t> date_first(date_descending_first, 0);
    ScopedValue<int32_t> major(os_version_major, 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.setting) << " on " << c.windows);
        os_version_major = c.windows;
        for (int column : {EDITOR_COLUMN_SIZE, EDITOR_COLUMN_DATE_MODIFIED, EDITOR_COLUMN_DATE_CREATED}) {
            // The setting that does not belong to the column is held at 2. If a column looked at
            // the wrong one, it would come out ascending where descending is expected.
            size_descending_first = column == EDITOR_COLUMN_SIZE ? c.setting : 2;
            date_descending_first = column == EDITOR_COLUMN_SIZE ? 2 : c.setting;
            TestEditor t;
            t.add("C:\\a", 1);
            t.add("C:\\b", 2);
            _editor_sort(&t.e, column);
            EXPECT_EQ(c.first_ascending, t.e.sort_ascending);
            // Changing to the name column starts ascending, whatever direction the column before
            // it had.
            _editor_sort(&t.e, EDITOR_COLUMN_FILENAME);
            EXPECT_EQ(1, t.e.sort_ascending);
        }
    }

    // Sorting an empty list still marks it modified but does not record the column.
    TestEditor empty;
    _editor_sort(&empty.e, EDITOR_COLUMN_SIZE);
    EXPECT_EQ(1, empty.e.modified);
    EXPECT_EQ(-1, empty.e.sort_column);
}

TEST(EditorSort, SelectionFocusAndAnchorStayOnTheirEntries)
{
    TestEditor t;
    // 7919 and 3000 share no factor, so each number from 0 to 2999 turns up once in scrambled
    // order, for example 1919 for i = 1. The names are therefore unique and can identify entries
    // after a sort. Sizes repeat every 97 rows, which gives the size sort many ties.
    for (int i = 0; i < 3000; i++) t.add("C:\\n" + std::to_string((i * 7919) % 3000), (uint64_t)(i % 97));
    std::vector<std::string> selected;
    for (int32_t i = 0; i < 3000; i += 3) {
        _editor_select(&t.e, i);
        selected.push_back(t.e.entries[i]->name);
    }
    t.e.focus = 1234;
    t.e.anchor = 42;
    std::string focused = t.e.entries[1234]->name, anchored = t.e.entries[42]->name;
    // The name column comes twice so that the reversing sort is covered as well.
    for (int column : {EDITOR_COLUMN_SIZE, EDITOR_COLUMN_FILENAME, EDITOR_COLUMN_FILENAME}) {
        _editor_sort(&t.e, column);
        std::vector<std::string> now;
        for (int32_t row : t.selection()) now.push_back(t.e.entries[row]->name);
        std::vector<std::string> expected = selected;
        std::sort(now.begin(), now.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, now);
        EXPECT_EQ(focused, t.e.entries[t.e.focus]->name);
        EXPECT_EQ(anchored, t.e.entries[t.e.anchor]->name);
        // The selection is kept as row numbers, so this flag must not be left on an entry once the
        // sort has finished.
        for (int32_t i = 0; i < t.e.count; i++) EXPECT_EQ(0, t.e.entries[i]->flags & EDITOR_ENTRY_SELECTED);
    }
}

TEST(EditorSort, TypeOrderEqualsAskingTheShellAtEachComparison)
{
    TestEditor t;
    const char *names[] = {"C:\\x.txt", "C:\\y.TXT", "C:\\noext", "C:\\a.zzq", "C:\\b.bat", "C:\\q.ini",
                           "C:\\dir",   "C:\\c.txt", "C:\\m.zzq", "C:\\e.exe", "C:\\other"};
    for (const char *name : names)
        t.add(name, 1, strcmp(name, "C:\\dir") == 0 ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
    // Copied before the editor sorts its own array. Comparing the pointers also fixes the order
    // within one type, such as x.txt, y.TXT and c.txt, and not just the order of the types.
    std::vector<editor_entry *> reference(t.e.entries, t.e.entries + t.e.count);
    std::sort(reference.begin(), reference.end(),
              [](editor_entry *a, editor_entry *b) { return _editor_compare_type_uncached(a, b) < 0; });
    _editor_sort(&t.e, EDITOR_COLUMN_TYPE);
    EXPECT_EQ(reference, std::vector<editor_entry *>(t.e.entries, t.e.entries + t.e.count));
    EXPECT_STREQ("C:\\dir", t.e.entries[0]->name);
    _editor_sort(&t.e, EDITOR_COLUMN_TYPE);
    std::reverse(reference.begin(), reference.end());
    EXPECT_EQ(reference, std::vector<editor_entry *>(t.e.entries, t.e.entries + t.e.count));
}

// Over links that lead back to the scan's own chain the scan ends: such a link is listed but not
// entered, while a link to a sibling tree is entered like a folder.
TEST(EditorScanLinksIsolated, LinksBackToTheChainAreListedButNotEntered)
{
    struct Case {
        const char *top;
        std::vector<std::string> names;
    };
    // Names are relative to the top folder. In the first tree "a\\b\\back" and "loop" appear with
    // nothing below them, because they lead back into the chain. In the second, h.txt appears
    // twice: once in "right" and once through the link in "left".
    const Case cases[] = {
        {"C:\\dialogs_links\\cycle", {"a", "a\\b", "a\\b\\back", "a\\b\\f.txt", "loop"}},
        {"C:\\dialogs_links\\pair",
         {"left", "left\\in", "left\\in\\g.txt", "left\\to_right", "left\\to_right\\h.txt", "right",
          "right\\h.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.top);
        TestEditor t;
        // The scan inserts from row 0 and returns the row after the last one it added, which in an
        // empty editor equals the count. It does not add the top folder itself, so cutting the top
        // and its backslash off each name is valid.
        int32_t end = _editor_scan_folder(&t.e, 0, c.top);
        EXPECT_EQ(t.e.count, end);
        std::vector<std::string> names;
        for (const std::string &name : t.names()) names.push_back(name.substr(strlen(c.top) + 1));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(c.names, names);
    }
}

}  // namespace editor_test
