// The create-file-list command over real folder trees.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "index/create_file_list.h"
#include "index/file_list.h"
#include "support/harness.h"

namespace create_file_list_test {

namespace {

// The tree every case scans, relative to its top; names ending in '\' are folders.
const char *const tree_entries[] = {
    "a.jpg",
    "b.PNG",
    "c.txt",
    "x.tmp",
    "empty.dat",
    "Temp\\",
    "Temp\\t.txt",
    "sub\\",
    "sub\\s.jpg",
    "sub\\TEMP\\",
    "sub\\TEMP\\u.txt",
    "sub\\cache1\\",
    "sub\\cache1\\c.txt",
    "sub\\old\\",
    "sub\\old\\o.txt",
    "sub\\old\\deep\\",
    "sub\\old\\deep\\d.txt",
};

// Creates the entries in array order, one level at a time, so top must already exist and each
// folder must stand in tree_entries before anything inside it: CreateDirectoryW makes only the
// last part of a path. An ASSERT here leaves this helper alone; the calling test runs on.
void make_tree(const std::string &top)
{
    for (const char *entry : tree_entries) {
        std::string path = top + "\\" + entry;
        // The trailing backslash only marks a folder and is cut before the call: "sub\\old\\"
        // becomes top\sub\old.
        if (path.back() == '\\') {
            path.pop_back();
            ASSERT_TRUE(CreateDirectoryW(to_wide(path).c_str(), nullptr));
        } else {
            // Files hold the four bytes "data" except empty.dat; the ",4," looked for in the
            // relative-path test depends on that length.
            ASSERT_TRUE(write_file(path, std::string(entry) == "empty.dat" ? "" : "data"));
        }
    }
}

// The rows of a list in file order, as read back by the row reader.
std::vector<std::string> list_rows(const std::string &list, const std::string &strip)
{
    std::vector<std::string> rows;
    int32_t outcome = -1;
    file_list_reader *r = file_list_reader_open(list.c_str(), &outcome);
    EXPECT_NE(nullptr, r);
    // EXPECT_NE does not end the function, so this return keeps a null reader out of the loop; the
    // caller then compares an empty list.
    if (!r) return rows;
    file_list_row row;
    while (file_list_reader_next(r, &row)) {
        // The text is taken by its length, without relying on a terminator.
        std::string path(row.path, size_t(row.path_length));
        // rfind from position 0 can match only at the very start. A path outside strip stays whole
        // and so shows up as a difference in the caller's comparison.
        if (path.rfind(strip, 0) == 0) path = path.substr(strip.size());
        // Puts back the folder mark of tree_entries, so that rows and expected names compare as
        // plain strings.
        if (row.info.attributes & FILE_ATTRIBUTE_DIRECTORY) path += "\\";
        rows.push_back(path);
    }
    file_list_reader_close(r);
    return rows;
}

// Each folder row comes before the rows of its contents.
void expect_folders_first(const std::vector<std::string> &rows)
{
    for (size_t i = 0; i < rows.size(); i++) {
        // Starting at the second last character skips a folder row's own trailing backslash. For
        // "sub\\old\\" (8 characters) the search starts at index 6 and finds index 3, which gives
        // the parent "sub\\".
        size_t cut = rows[i].find_last_of('\\', rows[i].size() - 2);
        // A row directly under the top has no parent row to look for, as the top itself is not
        // listed.
        if (rows[i].size() < 2 || cut == std::string::npos) continue;
        std::string parent = rows[i].substr(0, cut + 1);
        auto at = std::find(rows.begin(), rows.end(), parent);
        EXPECT_TRUE(at != rows.end() && at < rows.begin() + long(i)) << rows[i];
    }
}

// The initializer of saved reads the global before the constructor body overwrites it. The
// destructor puts it back even when a failed ASSERT leaves the test early, so later tests see the
// old setting.
struct RelativeSetting {
    int8_t saved = file_list_relative_paths;
    explicit RelativeSetting(int8_t on) { file_list_relative_paths = on; }
    ~RelativeSetting() { file_list_relative_paths = saved; }
};

}  // namespace

TEST(CreateFileList, FiltersLeaveOutTheirFoldersAndFiles)
{
    TempDir dir;
    std::string top = dir.file("top");
    ASSERT_TRUE(CreateDirectoryW(to_wide(top).c_str(), nullptr));
    make_tree(top);
    std::vector<std::string> all(std::begin(tree_entries), std::end(tree_entries));
    // Expected rows are the full tree minus the named entries. A name has to be spelled exactly as
    // in tree_entries; a misspelled one removes nothing.
    auto without = [&](std::initializer_list<const char *> gone) {
        std::vector<std::string> rows;
        for (const std::string &e : all)
            if (std::find(gone.begin(), gone.end(), e) == gone.end()) rows.push_back(e);
        return rows;
    };
    struct Case {
        const char *what;
        std::string folder;
        // A string, since some values are built from top at run time; the call below turns the
        // empty one into a null pointer.
        std::string exclude_folders;  // empty: none
        // Passed on as they stand, so null (no filter given) and " ; " (a filter with only empty
        // items) are separate inputs.
        const char *include_only_files, *exclude_files;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"everything", top, "", nullptr, nullptr, all},
        {"trailing backslash on the folder", top + "\\", "", nullptr, nullptr, all},
        {"folder name in any case", top, "temp", nullptr, nullptr,
         without({"Temp\\", "Temp\\t.txt", "sub\\TEMP\\", "sub\\TEMP\\u.txt"})},
        {"folder wildcard", top, "cache*", nullptr, nullptr,
         without({"sub\\cache1\\", "sub\\cache1\\c.txt"})},
        {"folder path: its subfolders go", top, top + "\\SUB\\old", nullptr, nullptr,
         without({"sub\\old\\deep\\", "sub\\old\\deep\\d.txt"})},
        {"include only two extensions", top, "", "*.jpg;*.png", nullptr,
         without({"c.txt", "x.tmp", "empty.dat", "Temp\\t.txt", "sub\\TEMP\\u.txt", "sub\\cache1\\c.txt",
                  "sub\\old\\o.txt", "sub\\old\\deep\\d.txt"})},
        {"regular expression on file names", top, "", nullptr, "regex:\\.TMP$", without({"x.tmp"})},
        // Empty items between separators are no filters at all.
        {"an empty item after a folder name", top, "temp;", nullptr, nullptr,
         without({"Temp\\", "Temp\\t.txt", "sub\\TEMP\\", "sub\\TEMP\\u.txt"})},
        {"only empty items", top, "; ;", ";", " ; ", all},
        {"empty items between extensions", top, "", ";*.jpg;;*.png; ", nullptr,
         without({"c.txt", "x.tmp", "empty.dat", "Temp\\t.txt", "sub\\TEMP\\u.txt", "sub\\cache1\\c.txt",
                  "sub\\old\\o.txt", "sub\\old\\deep\\d.txt"})},
        {"an empty item beside an excluded file", top, "", nullptr, "*.tmp;;", without({"x.tmp"})},
    };
    std::string list = dir.file("list.cfl");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        create_file_list(list.c_str(), c.folder.c_str(),
                         c.exclude_folders.empty() ? nullptr : c.exclude_folders.c_str(),
                         c.include_only_files, c.exclude_files);
        std::vector<std::string> rows = list_rows(list, top + "\\");
        expect_folders_first(rows);
        // Multisets ignore the order of siblings, which is not fixed here, but still catch a row
        // written twice; expect_folders_first checks the one order that matters.
        std::multiset<std::string> got(rows.begin(), rows.end()),
            expected(c.expected.begin(), c.expected.end());
        EXPECT_EQ(expected, got);
    }
}

TEST(CreateFileList, FoldersEndingInADotOrABlankAreListedWithTheirContents)
{
    TempDir dir;
    std::string top = dir.file("top");
    ASSERT_TRUE(CreateDirectoryW(to_wide(top).c_str(), nullptr));
    for (const char *folder : {"\\dirdot.", "\\dirsp "}) {
        // Win32 strips a trailing dot or blank from a path unless it begins with \\?\, so without
        // the prefix this would create "dirdot" and "dirsp". The listing below is given the plain
        // top all the same.
        ASSERT_TRUE(CreateDirectoryW(to_wide("\\\\?\\" + top + folder).c_str(), nullptr));
        ASSERT_TRUE(write_file("\\\\?\\" + top + folder + "\\in.txt", "in"));
    }
    std::string list = dir.file("list.cfl");
    create_file_list(list.c_str(), top.c_str(), nullptr, nullptr, nullptr);
    std::vector<std::string> rows = list_rows(list, top + "\\");
    std::multiset<std::string> got(rows.begin(), rows.end()),
        expected{"dirdot.\\", "dirdot.\\in.txt", "dirsp \\", "dirsp \\in.txt"};
    EXPECT_EQ(expected, got);
}

TEST(CreateFileList, WritesHeaderQuotedPathsAndZeroSizes)
{
    TempDir dir;
    // The comma in the folder name would split the path column if the list did not quote its
    // paths.
    std::string top = dir.file("t,q");
    ASSERT_TRUE(CreateDirectoryW(to_wide(top).c_str(), nullptr));
    ASSERT_TRUE(write_file(top + "\\empty.dat", ""));
    ASSERT_TRUE(CreateDirectoryW(to_wide(top + "\\f").c_str(), nullptr));
    // A known date modified (the host file system decides what the creation date reads back as).
    HANDLE h = CreateFileW(to_wide(top + "\\empty.dat").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    const uint64_t modified = 132223104000000000ull;  // 2020-01-01
    // FILETIME takes the low 32 bits first, then the high ones.
    FILETIME time = {DWORD(modified), DWORD(modified >> 32)};
    // The null pointers leave the creation and access dates as they are.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
    CloseHandle(h);
    std::string list = dir.file("list.cfl");
    create_file_list(list.c_str(), top.c_str(), nullptr, nullptr, nullptr);
    std::string bytes;
    ASSERT_TRUE(read_file(list, &bytes));
    // Has the opening quote but no closing one, so that each check can append the rest of its
    // path.
    std::string quoted = "\"" + dir.path() + "\\t,q";
    // Position 0 means the header opens the file, with nothing before it.
    EXPECT_EQ(0u, bytes.find("Filename,Size,Date Modified,Date Created,Attributes\r\n"));
    size_t row = bytes.find(quoted + "\\empty.dat\",0," + std::to_string(modified) + ",");
    ASSERT_NE(std::string::npos, row) << bytes;
    std::string line = bytes.substr(row, bytes.find("\r\n", row) - row);
    // 32 is FILE_ATTRIBUTE_ARCHIVE, which Windows sets on a newly written file. The comma in front
    // makes sure the whole last column is 32 and not the end of a longer number.
    EXPECT_EQ(",32", line.substr(line.size() - 3)) << line;
    EXPECT_NE(std::string::npos, bytes.find(quoted + "\\f\",0,")) << bytes;
    // An output file that cannot be created is not written, and nothing fails.
    create_file_list(dir.file("missing\\list.cfl").c_str(), top.c_str(), nullptr, nullptr, nullptr);
    EXPECT_FALSE(file_exists(dir.file("missing\\list.cfl")));
}

TEST(CreateFileList, RelativePathsOnlyWhenTheListLiesInTheTree)
{
    TempDir dir, elsewhere;
    make_tree(dir.path());
    RelativeSetting relative(1);
    // The list lies in the very folder it lists, yet the rows expected below hold no list.cfl.
    std::string inside = dir.file("list.cfl");
    create_file_list(inside.c_str(), dir.path().c_str(), nullptr, nullptr, nullptr);
    std::string bytes;
    ASSERT_TRUE(read_file(inside, &bytes));
    // The line break and quote before the name show that the row starts with the relative path; 4
    // is the size of "data".
    EXPECT_NE(std::string::npos, bytes.find("\r\n\"sub\\old\\o.txt\",4,")) << bytes;
    EXPECT_EQ(std::string::npos, bytes.find(dir.path()));
    // Read back, the relative names index to the same absolute paths.
    std::vector<std::string> rows = list_rows(inside, dir.path() + "\\");
    std::multiset<std::string> got(rows.begin(), rows.end());
    std::multiset<std::string> expected(std::begin(tree_entries), std::end(tree_entries));
    EXPECT_EQ(expected, got);
    std::string outside = elsewhere.file("list.cfl");
    create_file_list(outside.c_str(), dir.path().c_str(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(read_file(outside, &bytes));
    // The setting is still on, but no path relative to this list's folder would reach the tree, so
    // rows carry the full path.
    EXPECT_NE(std::string::npos, bytes.find("\r\n\"" + dir.path() + "\\sub\\old\\o.txt\",4,")) << bytes;
}

TEST(CreateFileListLinksIsolated, LinksBackToTheTopAreListedButNotEntered)
{
    // The test does not build this tree; it must exist on the machine beforehand.
    std::string top = "C:\\index-links\\loop";
    TempDir dir;
    std::string list = dir.file("list.cfl");
    create_file_list(list.c_str(), top.c_str(), nullptr, nullptr, nullptr);
    std::vector<std::string> rows = list_rows(list, top + "\\");
    std::multiset<std::string> got(rows.begin(), rows.end());
    std::multiset<std::string> expected = {"a\\",       "a\\fa.txt", "a\\up\\", "b\\",
                                           "b\\fb.txt", "self\\",    "top.txt"};
    EXPECT_EQ(expected, got);
}

TEST(CreateFileListLinksIsolated, ALinkToASiblingTreeListsItUnderBothPaths)
{
    std::string top = "C:\\index-links\\pair";
    TempDir dir;
    std::string list = dir.file("list.cfl");
    create_file_list(list.c_str(), top.c_str(), nullptr, nullptr, nullptr);
    std::vector<std::string> rows = list_rows(list, top + "\\");
    expect_folders_first(rows);
    std::multiset<std::string> got(rows.begin(), rows.end());
    std::multiset<std::string> expected = {
        "other\\",
        "other\\fo.txt",
        "other\\deep\\",
        "other\\deep\\fd.txt",
        "tree\\",
        "tree\\inner\\",
        "tree\\inner\\fi.txt",
        "tree\\to_other\\",
        "tree\\to_other\\fo.txt",
        "tree\\to_other\\deep\\",
        "tree\\to_other\\deep\\fd.txt",
    };
    EXPECT_EQ(expected, got);
}

}  // namespace create_file_list_test
