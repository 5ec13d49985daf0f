/*
 * Checks how the editor writes a file list to disk and reads it back, and what it keeps and
 * reports when either fails. The tests fill an editor, save it, compare the raw bytes, and load
 * files into an editor to compare the entries field by field. Tests that count messages swap the
 * message box procedure for a recorder. It appends to one vector shared by the whole file, so they
 * clear that vector before counting. A failed save or load must leave the entries, the file name
 * and the modified flag as they were.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/parse.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "os/os_file_internal.h"
#include "os/os_window.h"
#include "dialogs/editor_test_util.h"
#include "support/file_list_check.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace editor_file_test {

namespace {

struct Box {
    std::string caption, text;
    UINT flags;
};
std::vector<Box> boxes;

// Answers IDOK at once, so a test never blocks on a modal box. The texts are converted to UTF-8
// copies, which stay valid after the caller's buffers are gone.
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR caption, UINT flags)
{
    boxes.push_back({to_utf8(caption), to_utf8(text), flags});
    return IDOK;
}

// Installed as the write failure hook, where the nonzero result makes each write count as failed
// whatever the handle.
int fail_every_write(HANDLE)
{
    return 1;
}

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    read_file(path, &bytes);
    return bytes;
}

const std::string header = "Filename,Size,Date Modified,Date Created,Attributes\r\n";
constexpr uint64_t na = FILE_INFO_NOT_AVAILABLE;

}  // namespace

TEST(EditorFile, RowsSurviveARoundTrip)
{
    TempDir dir;
    std::string path = dir.file("list.cfl");
    EntryOverride box(os_message_box_proc, record_box);
    boxes.clear();
    TestEditor saved;
    // Quotes are doubled and the name is quoted, so its comma does not split the field. An
    // unavailable size and a modified date of 0 are both written as empty fields, while an
    // unavailable created date is written as its number, 18446744073709551615.
    saved.add("C:\\say \"hi\", now.txt", na, 0x20, 0, na);
    saved.add("C:\\folder", 4096, 0x10, 132000000000000000ull, 1);
    saved.e.modified = 1;
    ASSERT_EQ(1, _editor_save_file(&saved.e, path.c_str()));
    EXPECT_EQ(0, saved.e.modified);
    EXPECT_EQ(header + "\"C:\\say \"\"hi\"\", now.txt\",,,18446744073709551615,32\r\n" +
                  "\"C:\\folder\",4096,132000000000000000,1,16\r\n",
              bytes_of(path));
    EXPECT_FALSE(file_exists(path + ".tmp"));

    TestEditor loaded;
    editor_load_file(&loaded.e, path.c_str());
    ASSERT_EQ(2, loaded.e.count);
    EXPECT_EQ(path, loaded.e.file_name);
    EXPECT_EQ(0, loaded.e.modified);
    const editor_entry *a = loaded.e.entries[0];
    EXPECT_STREQ("C:\\say \"hi\", now.txt", a->name);
    EXPECT_EQ(na, a->size);
    // The date was 0 when saved. It went out as an empty field, and an empty field loads as not
    // available, so a zero date does not come back as zero.
    EXPECT_EQ(na, a->date_modified);
    EXPECT_EQ(na, a->date_created);
    // The saved header has no column for this date, so a loaded entry cannot have a value for it.
    EXPECT_EQ(na, a->date_accessed);
    EXPECT_EQ(0x20u, a->attributes);
    const editor_entry *b = loaded.e.entries[1];
    EXPECT_EQ(4096u, b->size);
    EXPECT_EQ(132000000000000000ull, b->date_modified);
    EXPECT_EQ(1u, b->date_created);
    EXPECT_EQ(0x10u, b->attributes);

    // Saving an empty list over the earlier file must leave just the header, with none of the old
    // rows behind it.
    TestEditor empty;
    ASSERT_EQ(1, _editor_save_file(&empty.e, path.c_str()));
    EXPECT_EQ(header, bytes_of(path));
    EXPECT_TRUE(boxes.empty());
}

TEST(EditorFile, RelativeNamesOnlyWhenEveryNameLiesBelowTheList)
{
    TempDir dir;
    std::string path = dir.file("x.cfl");
    ScopedValue<int8_t> relative(file_list_relative_paths, 1);
    TestEditor t;
    t.add(dir.file("a.txt"), 1, 0, 0, 0);
    t.add(dir.file("sub\\b.txt"), 2, 0, 0, 0);
    ASSERT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    EXPECT_EQ(header + "\"a.txt\",1,,,0\r\n\"sub\\b.txt\",2,,,0\r\n", bytes_of(path));
    // The file now holds names without a folder. Loading joins them to the folder of the list,
    // which makes them absolute again.
    TestEditor back;
    editor_load_file(&back.e, path.c_str());
    ASSERT_EQ(2, back.e.count);
    EXPECT_EQ(dir.file("sub\\b.txt"), back.e.entries[1]->name);

    // Swapping the case of each letter gives a path that Windows takes for the same folder but
    // that differs byte for byte. It does not count as lying below the list, and that one name
    // makes the save write all three names in full, including the two that were relative before.
    std::string other_case = dir.path();
    for (char &c : other_case) c = (char)(isupper((unsigned char)c) ? tolower(c) : toupper(c));
    t.add(other_case + "\\c.txt", 3, 0, 0, 0);
    ASSERT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    EXPECT_EQ(header + "\"" + dir.file("a.txt") + "\",1,,,0\r\n\"" + dir.file("sub\\b.txt") +
                  "\",2,,,0\r\n\"" + other_case + "\\c.txt\",3,,,0\r\n",
              bytes_of(path));
}

TEST(EditorFile, ReadingMapsTheHeaderAndResolvesNames)
{
    TempDir dir;
    std::string path = dir.file("x.cfl");
    // The folder above the list, which is where a name starting with "..\\" must lead.
    std::string parent = dir.path().substr(0, dir.path().rfind('\\'));
    struct Row {
        std::string name;
        uint64_t size;
        uint32_t attributes;
        uint64_t modified;
    };
    struct Case {
        const char *what;
        std::string file;
        std::vector<Row> rows;
    };
    // Relative names resolve against the list's folder, and "\\b.txt" takes its drive, so the
    // temporary folder has to be on C:. Network names, "D:f" and web addresses stay as written. Of
    // two Filename columns the last one wins, and Date Accessed is not read. The date
    // 2020-01-02T03:04:05Z is 13222407845 seconds after 1601, or 132224078450000000 in units of
    // 100 ns. An unclosed quote ends with its line, rows with an empty name are dropped, and a
    // last line without a line break still counts.
    const Case cases[] = {
        {"header in any case", "filename,SIZE\r\na\\b.txt,5\r\n", {{dir.file("a\\b.txt"), 5, 0, na}}},
        {"more and fewer fields",
         "Filename,Size\r\nx.txt,1,2,3\r\ny.txt\r\n",
         {{dir.file("x.txt"), 1, 0, na}, {dir.file("y.txt"), na, 0, na}}},
        {"names",
         "Filename\r\n\\b.txt\r\n..\\b.txt\r\n\\\\srv\\s\\f\r\nD:f\r\nhttp://h/x\r\n",
         {{"C:\\b.txt", na, 0, na},
          {parent + "\\b.txt", na, 0, na},
          {"\\\\srv\\s\\f", na, 0, na},
          {"D:f", na, 0, na},
          {"http://h/x", na, 0, na}}},
        {"columns in another order, duplicates, unknown ones",
         "Attributes,Date Accessed,Filename,Date Modified,Filename\r\n7,5,ignored,2020-01-02T03:04:05Z,C:\\a\r\n",
         {{"C:\\a", na, 7, 132224078450000000ull}}},
        {"an empty file", "", {}},
        {"empty names and lines", "Filename,Size\r\n,5\r\n\r\n\"\",6\r\nC:\\z,7", {{"C:\\z", 7, 0, na}}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "Filename\r\nC:\\m\r\n",
         {{"C:\\m", na, 0, na}}},
        {"unclosed quote and bytes that are not UTF-8",
         "Filename,Size\r\n\"C:\\un,closed\r\nC:\\bad\xFF.txt,1\r\n",
         {{"C:\\un,closed", na, 0, na}, {"C:\\bad\xFF.txt", 1, 0, na}}},
        {"a line over the reader's limit",
         "Filename,Size\r\nC:\\before,1\r\n" + std::string(17 << 20, 'x') + "\r\nC:\\after,2\r\n",
         {{"C:\\before", 1, 0, na}, {"C:\\after", 2, 0, na}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path, c.file));
        TestEditor t;
        // The old entry and the set flag show that loading replaces the contents instead of adding
        // to them. Even the empty file clears the list, and its path is taken over.
        t.add("C:\\old", 1, 1, 1, 1);
        t.e.modified = 1;
        editor_load_file(&t.e, path.c_str());
        EXPECT_EQ(path, t.e.file_name);
        EXPECT_EQ(0, t.e.modified);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // rows by the editor's count.
        ASSERT_EQ((int32_t)c.rows.size(), t.e.count);
        for (int32_t i = 0; i < t.e.count; i++) {
            const editor_entry *entry = t.e.entries[i];
            EXPECT_EQ(c.rows[i].name, entry->name);
            EXPECT_EQ(c.rows[i].size, entry->size);
            EXPECT_EQ(c.rows[i].attributes, entry->attributes);
            EXPECT_EQ(c.rows[i].modified, entry->date_modified);
            EXPECT_EQ(na, entry->date_accessed);
        }
    }
}

TEST(EditorFile, FailuresAreReportedAndKeepWhatWasThere)
{
    TempDir dir;
    std::string path = dir.file("x.cfl");
    EntryOverride box(os_message_box_proc, record_box);
    boxes.clear();

    TestEditor t;
    t.add("C:\\keep", 1, 1, 1, 1);
    t.e.file_name = utf8_alloc("C:\\before.cfl");
    editor_load_file(&t.e, dir.file("missing.cfl").c_str());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Error opening file list.", boxes[0].text);
    EXPECT_EQ("Corvenlake File List Editor", boxes[0].caption);
    EXPECT_EQ((UINT)MB_ICONERROR, boxes[0].flags & MB_ICONMASK);
    EXPECT_EQ(1, t.e.count);
    EXPECT_STREQ("C:\\before.cfl", t.e.file_name);

    // A save whose writes fail keeps the previous file byte for byte.
    std::string old_bytes = header + "\"C:\\previous\",,,,0\r\n";
    ASSERT_TRUE(write_file(path, old_bytes));
    t.e.modified = 1;
    {
        // The hook is confined to this block, so the saves further down write normally again.
        EntryOverride fail(_os_write_fail_hook, fail_every_write);
        EXPECT_EQ(0, _editor_save_file(&t.e, path.c_str()));
    }
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Error saving file list.", boxes[1].text);
    EXPECT_EQ("Corvenlake File List Editor", boxes[1].caption);
    EXPECT_EQ(1, t.e.modified);
    EXPECT_EQ(old_bytes, bytes_of(path));
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // Where "<path>.tmp" cannot be a file the list is written in place.
    ASSERT_TRUE(CreateDirectoryW(to_wide(path + ".tmp").c_str(), nullptr));
    // The directory made above occupies the temporary name, yet the save succeeds without a
    // message, so the box count stays at 2.
    EXPECT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    EXPECT_EQ(header + "\"C:\\keep\",1,1,1,1\r\n", bytes_of(path));
    EXPECT_EQ(0, t.e.modified);
    EXPECT_EQ(2u, boxes.size());

    // A list that cannot be written at all.
    t.e.modified = 1;
    // The parent folders do not exist, so neither a temporary file nor the list itself can be
    // created there.
    EXPECT_EQ(0, _editor_save_file(&t.e, dir.file("no\\such\\folder.cfl").c_str()));
    EXPECT_EQ(3u, boxes.size());
    EXPECT_EQ(1, t.e.modified);

    // A file that is not a file list is not taken over: the next Save would write over it.
    struct Case {
        const char *what, *bytes;
    };
    // A known column such as Size is not enough: without a Filename column the first line is not
    // accepted as a header.
    const Case foreign[] = {
        {"no Filename column", "Name,Size\r\nC:\\a,1\r\n"},
        {"a first row of data", "C:\\a.txt,1\r\nC:\\b.txt,2\r\n"},
    };
    for (const Case &c : foreign) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        std::string other = dir.file("other.csv");
        ASSERT_TRUE(write_file(other, c.bytes));
        editor_load_file(&t.e, other.c_str());
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Error opening file list.", boxes[0].text);
        EXPECT_EQ((UINT)MB_ICONERROR, boxes[0].flags & MB_ICONMASK);
        ASSERT_EQ(1, t.e.count);
        EXPECT_STREQ("C:\\keep", t.e.entries[0]->name);
        // The name is still the one set at the start, although the list was saved to another path
        // in between: `_editor_save_file` does not take over the path it writes to.
        EXPECT_STREQ("C:\\before.cfl", t.e.file_name);
        EXPECT_EQ(1, t.e.modified);
    }
}

// A name holding a line feed would read back as a cut name and a phantom row: the save leaves such
// entries out of the file, says how many, and keeps them in the editor, which stays modified.
TEST(EditorFile, ASaveLeavesOutNamesHoldingALineFeedKeepsThemAndStaysModified)
{
    TempDir dir;
    std::string path = dir.file("breaks.cfl");
    EntryOverride box(os_message_box_proc, record_box);
    boxes.clear();
    TestEditor t;
    for (const std::string &name : line_break_names()) t.add("C:\\data\\" + name, 5, 0x20, 1, 2);
    t.e.modified = 1;
    // The save counts as successful although entries were left out. The flag that stays set and
    // the warning are what show that the file is incomplete.
    ASSERT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    EXPECT_EQ(1, t.e.modified);
    EXPECT_EQ(4, t.e.count);
    // A lone carriage return does not end a row, so that name is kept and must read back
    // unchanged.
    const std::vector<std::string> kept = {"C:\\data\\e\rf.txt", "C:\\data\\g.txt"};
    EXPECT_EQ(kept, file_list_read_paths(path));
    EXPECT_EQ(kept, file_list_index_files(path));
    ASSERT_EQ(1u, boxes.size());
    // A find result of 0 means that the message begins with the count.
    EXPECT_EQ(0u, boxes[0].text.find(std::to_string(LINE_BREAK_NAMES_LEFT_OUT) + " names hold a line break"))
        << boxes[0].text;
    EXPECT_NE(std::string::npos, boxes[0].text.find(path)) << boxes[0].text;
    EXPECT_EQ("Corvenlake File List Editor", boxes[0].caption);
    EXPECT_EQ((UINT)MB_ICONWARNING, boxes[0].flags & MB_ICONMASK);
}

// A row holding a NUL byte would come in under a shorter name, and a save would write that name:
// the editor leaves such rows out, says how many, and a save writes the list without them.
TEST(EditorFile, RowsHoldingANulByteAreLeftOutToldAndNeverSavedUnderAnotherName)
{
    using namespace std::string_literals;
    TempDir dir;
    std::string path = dir.file("rows.cfl");
    // The s suffix applies to both joined literals and keeps their full length. Without it the
    // text would be taken as a C string and end at the NUL, and the test file would lack the rest
    // of that row and the next one.
    ASSERT_TRUE(write_file(path, header + "\"C:\\data\\row07_nul\0byte.txt\",5,,,32\r\n"
                                          "\"C:\\data\\kept.txt\",1,,,32\r\n"s));
    EntryOverride box(os_message_box_proc, record_box);
    boxes.clear();
    TestEditor t;
    editor_load_file(&t.e, path.c_str());
    ASSERT_EQ(1, t.e.count);
    EXPECT_STREQ("C:\\data\\kept.txt", t.e.entries[0]->name);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(0u, boxes[0].text.find("1 rows of " + path + " hold a NUL byte")) << boxes[0].text;
    EXPECT_EQ("Corvenlake File List Editor", boxes[0].caption);
    EXPECT_EQ((UINT)MB_ICONWARNING, boxes[0].flags & MB_ICONMASK);

    ASSERT_EQ(1, _editor_save_file(&t.e, path.c_str()));
    EXPECT_EQ(std::vector<std::string>{"C:\\data\\kept.txt"}, file_list_read_paths(path));
    // Cut at the NUL, the name would read "C:\\data\\row07_nul", so searching for "row07" finds a
    // shortened name as well as a whole one.
    EXPECT_EQ(std::string::npos, bytes_of(path).find("row07")) << bytes_of(path);
}

}  // namespace editor_file_test
