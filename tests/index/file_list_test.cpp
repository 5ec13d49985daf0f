// File lists: the header-and-row writer and the row reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/output_file.h"
#include "index/create_file_list.h"
#include "index/file_list.h"
#include "support/db_test_support.h"
#include "support/file_list_check.h"
#include "support/harness.h"

namespace file_list_test {

namespace {

// Marks a value the list does not hold. The write test also passes it as the date to leave empty,
// where its other case passes 0.
constexpr uint64_t NA = FILE_INFO_NOT_AVAILABLE;

// Holds its own copy of a reader row, so that a whole list can be compared after the reader is
// closed.
struct Row {
    std::string path;
    uint64_t size, modified, created, accessed;
    uint32_t attributes;
    // EXPECT_EQ on the row vectors goes through this. A field added to Row has to be added here
    // and in PrintTo, or a difference in it would pass unseen.
    bool operator==(const Row &o) const
    {
        return path == o.path && size == o.size && modified == o.modified && created == o.created &&
               accessed == o.accessed && attributes == o.attributes;
    }
};

// gtest finds this by argument-dependent lookup, so it has to stay in Row's namespace; otherwise a
// failure shows raw bytes. An unknown value prints as 18446744073709551615.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << "{" << r.path << ", " << r.size << ", " << r.modified << ", " << r.created << ", " << r.accessed
        << ", " << r.attributes << "}";
}

// "<T>" stands for the folder holding the list, "<R>" for its drive.
std::string expand(std::string text, const std::string &folder)
{
    // Each pass replaces the first marker left. The loop ends because a Windows path cannot hold
    // "<" or ">", so the inserted folder brings in no new marker.
    for (size_t at; (at = text.find("<T>")) != std::string::npos;) text.replace(at, 3, folder);
    // The first two characters of the folder are its drive: with C:\t\x, "<R>\f.txt" becomes
    // "C:\f.txt".
    for (size_t at; (at = text.find("<R>")) != std::string::npos;) text.replace(at, 3, folder.substr(0, 2));
    return text;
}

// A list that does not open and a list with a header only both give an empty vector; only the
// outcome tells them apart, so callers check it too.
std::vector<Row> read_rows(const std::string &path, int32_t *outcome)
{
    std::vector<Row> rows;
    file_list_reader *r = file_list_reader_open(path.c_str(), outcome);
    if (!r) return rows;
    file_list_row row;
    // The path is taken by its length, not up to a terminator, and copied before the next call
    // fills the same row again.
    while (file_list_reader_next(r, &row))
        rows.push_back({std::string(row.path, size_t(row.path_length)), row.info.size, row.info.date_modified,
                        row.info.date_created, row.info.date_accessed, row.info.attributes});
    file_list_reader_close(r);
    return rows;
}

}  // namespace

TEST(FileListRead, RowsGiveResolvedPathsAndParsedValues)
{
    // The bytes are a C string and end at the first NUL, so rows holding NUL bytes need the
    // separate test below. Expected paths may start with a marker that is filled in once the
    // folder is known.
    struct Case {
        const char *name;
        const char *bytes;
        std::vector<Row> expected;
    };
    // Columns go by header name, in any case and order. In the third case "notes" is skipped and
    // the second size column wins, so 7,8 gives 8. A missing size or date is NA, but missing
    // attributes are 0. In the ISO case 1601-01-01T00:00:01Z is one second after the start of
    // Windows file time, which counts 100 ns steps: 10000000. The digits before "kb" and "x" still
    // count, giving 12 and 16.
    const Case cases[] = {
        {"plain with CR LF",
         "Filename,Size,Date Modified,Date Created,Attributes\r\n"
         "\"C:\\a\\b.txt\",12,100,200,32\r\n"
         "\"C:\\a\",,,,16\r\n",
         {{"C:\\a\\b.txt", 12, 100, 200, NA, 32}, {"C:\\a", NA, NA, NA, NA, 16}}},
        {"byte-order mark and LF only",
         "\xEF\xBB\xBF"
         "Filename,Size\n"
         "C:\\x,5\n",
         {{"C:\\x", 5, NA, NA, NA, 0}}},
        {"header in other case and order, extra and repeated columns",
         "ATTRIBUTES,notes,date accessed,filename,SIZE,size\r\n"
         "1,hello,300,C:\\f,7,8\r\n",
         {{"C:\\f", 8, NA, NA, 300, 1}}},
        {"quoted comma and quote",
         "Filename,Size\r\n"
         "\"C:\\a,\"\"b\"\".txt\",3\r\n",
         {{"C:\\a,\"b\".txt", 3, NA, NA, NA, 0}}},
        {"extra fields ignored, missing fields unknown",
         "Filename,Size,Attributes\r\n"
         "C:\\a,1,2,3,4\r\n"
         "C:\\b\r\n",
         {{"C:\\a", 1, NA, NA, NA, 2}, {"C:\\b", NA, NA, NA, NA, 0}}},
        {"relative, rooted and climbing names",
         "Filename\r\n"
         "sub\\f.txt\r\n"
         "\\f.txt\r\n"
         "..\\f.txt\r\n",
         {{"<T>\\sub\\f.txt", NA, NA, NA, NA, 0},
          {"<R>\\f.txt", NA, NA, NA, NA, 0},
          {"<P>\\f.txt", NA, NA, NA, NA, 0}}},
        {"UNC rows and top names",
         "Filename\r\n"
         "\\\\srv\\share\\f\r\n"
         "D:f\r\n",
         {{"\\\\srv\\share\\f", NA, NA, NA, NA, 0}, {"D:f", NA, NA, NA, NA, 0}}},
        {"empty Filename and empty lines skipped",
         "Size,Filename\r\n"
         "5,\r\n"
         "\r\n"
         "6,C:\\k\r\n",
         {{"C:\\k", 6, NA, NA, NA, 0}}},
        {"leading digits of sizes and attributes, ISO dates",
         "Filename,Size,Attributes,Date Modified\r\n"
         "C:\\k,12kb,16x,1601-01-01T00:00:01Z\r\n",
         {{"C:\\k", 12, 10000000, NA, NA, 16}}},
        {"header only", "Filename,Size,Date Modified,Date Created,Attributes\r\n", {}},
    };
    TempDir dir;
    // Cuts the last component off the folder, which is where "..\f.txt" leads: for C:\t\x the
    // parent is C:\t and the row is C:\t\f.txt.
    std::string parent = dir.path().substr(0, dir.path().rfind('\\'));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("list.cfl");
        ASSERT_TRUE(write_file(path, c.bytes));
        // Starts at a value other than 0, so the check below passes only if the open itself
        // reported success.
        int32_t outcome = -1;
        std::vector<Row> rows = read_rows(path, &outcome);
        EXPECT_EQ(0, outcome);
        std::vector<Row> expected = c.expected;
        for (Row &r : expected) {
            // Only a leading "<P>" counts, and its three characters are dropped. It is handled
            // here because expand knows just the other two markers.
            if (r.path.rfind("<P>", 0) == 0) r.path = parent + r.path.substr(3);
            r.path = expand(r.path, dir.path());
        }
        EXPECT_EQ(expected, rows);
    }
}

// A NUL byte ends a name where the file goes on: such a row would be indexed under another, shorter
// name, so the reader leaves it out and counts it, wherever in the row the byte stands.
TEST(FileListRead, ARowHoldingANulByteIsLeftOutAndCounted)
{
    using namespace std::string_literals;
    // The s suffix keeps the literal's full length; as a plain C string it would end at the first
    // NUL. In "1\0002" the octal escape takes three digits, so the field is 1, NUL, 2. The NUL
    // stands in a quoted name, in a size and in a last row without a line end, which makes three
    // rows to leave out.
    const std::string rows = "Filename,Size,Attributes\r\n"
                             "\"C:\\data\\row07_nul\0byte.txt\",5,32\r\n"
                             "C:\\data\\kept.txt,1,32\r\n"
                             "C:\\data\\sized.txt,1\0002,32\r\n"
                             "C:\\data\\last\0.txt"s;
    TempDir dir;
    std::string path = dir.file("rows.cfl");
    ASSERT_TRUE(write_file(path, rows));
    int32_t outcome = -1;
    file_list_reader *r = file_list_reader_open(path.c_str(), &outcome);
    ASSERT_NE(nullptr, r);
    std::vector<std::string> read;
    file_list_row row;
    while (file_list_reader_next(r, &row)) read.push_back(std::string(row.path, size_t(row.path_length)));
    // The count is read after the last row, when all rows have been seen, and before close ends
    // the reader.
    EXPECT_EQ(3, file_list_reader_left_out(r));
    file_list_reader_close(r);
    const std::vector<std::string> kept = {"C:\\data\\kept.txt"};
    EXPECT_EQ(kept, read);
    // Indexing the list has to drop the same rows as the reader.
    EXPECT_EQ(kept, file_list_index_files(path));
}

TEST(FileListRead, MissingListDeviceNameAndListWithoutFilenameGiveNoRowsAndTheirOutcome)
{
    TempDir dir;
    int32_t outcome = 0;
    EXPECT_EQ(nullptr, file_list_reader_open(dir.file("missing.cfl").c_str(), &outcome));
    EXPECT_EQ(FILE_LIST_NOT_FOUND, outcome);
    // A name Windows keeps for a device opens no file: the device would read as an empty list.
    for (const char *device : {"nul.cfl", "Com1.cfl"}) {
        // Reset to the success value before each open, so a result left by the previous name
        // cannot satisfy the check.
        outcome = 0;
        EXPECT_EQ(nullptr, file_list_reader_open(dir.file(device).c_str(), &outcome)) << device;
        EXPECT_EQ(FILE_LIST_NOT_FOUND, outcome) << device;
    }
    // Two lists that open as files but are refused: a header with no Filename column, and an empty
    // file with no header at all.
    const char *invalid[] = {"Name,Size\r\nC:\\a,1\r\n", ""};
    for (const char *bytes : invalid) {
        ASSERT_TRUE(write_file(dir.file("bad.cfl"), bytes));
        outcome = 0;
        EXPECT_EQ(nullptr, file_list_reader_open(dir.file("bad.cfl").c_str(), &outcome));
        EXPECT_EQ(FILE_LIST_NOT_VALID, outcome);
    }
}

TEST(FileListWrite, RowsLeaveUnknownValuesEmptyAndReadBackUnchanged)
{
    TempDir dir;
    std::string path = dir.file("out.cfl");
    struct Item {
        const char *path;
        file_info info;
    };
    // The values are size, modified, created, accessed and attributes. The accessed dates 7 and 9
    // have no column in the written header and must not show up in the bytes.
    const Item items[] = {
        {"C:\\a,\"b\".txt", {NA, 0, 5, 7, 0x20}},
        {"C:\\dir", {0, 1, 0, 9, 0x10}},
        {"C:\\all ones", {3, NA, NA, NA, 0}},
    };
    struct Case {
        uint64_t empty_date;
        const char *bytes;
    };
    // An unknown size is empty in both cases; only the dates follow empty_date. With 0, a zero
    // date is left empty and an unknown one is written out as 18446744073709551615. With NA it is
    // the other way round: 0 is written and the unknown date is empty.
    const Case cases[] = {
        {0, "Filename,Size,Date Modified,Date Created,Attributes\r\n"
            "\"C:\\a,\"\"b\"\".txt\",,,5,32\r\n"
            "\"C:\\dir\",0,1,,16\r\n"
            "\"C:\\all ones\",3,18446744073709551615,18446744073709551615,0\r\n"},
        {NA, "Filename,Size,Date Modified,Date Created,Attributes\r\n"
             "\"C:\\a,\"\"b\"\".txt\",,0,5,32\r\n"
             "\"C:\\dir\",0,1,0,16\r\n"
             "\"C:\\all ones\",3,,,0\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.empty_date);
        output_file *f = output_file_create(path.c_str());
        ASSERT_NE(nullptr, f);
        file_list_write_header(f);
        for (const Item &item : items)
            file_list_write_row(f, item.path, uint32_t(strlen(item.path)), &item.info, c.empty_date);
        ASSERT_TRUE(output_file_close(f));
        std::string bytes;
        ASSERT_TRUE(read_file(path, &bytes));
        EXPECT_EQ(c.bytes, bytes);
        // What the export writes (unknown dates empty) reads back to the same values.
        if (c.empty_date != NA) continue;
        int32_t outcome = -1;
        std::vector<Row> rows = read_rows(path, &outcome);
        // Stops the test on a wrong row count, because the loop below uses the row index on items
        // as well.
        ASSERT_EQ(3u, rows.size());
        for (size_t i = 0; i < rows.size(); i++) {
            const file_info &in = items[i].info;
            // The accessed date is expected as NA, whatever the item held, since the list has no
            // column for it.
            EXPECT_EQ((Row{items[i].path, in.size, in.date_modified, in.date_created, NA, in.attributes}),
                      rows[i]);
        }
    }
    // The length runs up to and including the last separator, of either kind: "C:\lists\" is 9
    // characters and "a/b\" is 4. A bare file name has no prefix and gives 0.
    EXPECT_EQ(9, file_list_relative_prefix_length("C:\\lists\\x.cfl"));
    EXPECT_EQ(4, file_list_relative_prefix_length("a/b\\x.cfl"));
    EXPECT_EQ(0, file_list_relative_prefix_length("x.cfl"));
}

// A name holding a line feed (NTFS and Linux names can) would read back as a cut name and a phantom
// row: the row writer and the create-file-list command leave it out and count it; a lone CR reads
// back as written.
TEST(FileListWrite, ANameHoldingALineFeedIsLeftOutAndCountedAndNothingElseReadsBack)
{
    TempDir dir;
    ui_thread_init();
    // All names share one set of values, so only the name can decide whether a row is left out.
    file_info info = {1, 2, 3, NA, 0x20};
    struct Writer {
        const char *name;
        std::function<int32_t(const std::string &list, const std::vector<std::string> &paths)> write;
    };
    // Both writers are brought to one shape, a list path and names in, the number left out back,
    // so the same checks run on each.
    const Writer writers[] = {
        {"row writer",
         [&](const std::string &list, const std::vector<std::string> &paths) {
             // A false result from the row writer means that the row was left out; the lambda
             // counts these itself, while the command below returns its own count.
             output_file *f = output_file_create(list.c_str());
             file_list_write_header(f);
             int32_t left_out = 0;
             for (const std::string &path : paths)
                 if (!file_list_write_row(f, path.data(), uint32_t(path.size()), &info, 0)) left_out++;
             EXPECT_TRUE(output_file_close(f));
             return left_out;
         }},
        {"create file list",
         [&](const std::string &list, const std::vector<std::string> &paths) {
             // The pool is set up before the first item is added and killed only after the write
             // has gone through the items.
             create_file_list_state state = {};
             chunk_pool_init(&state.pool);
             for (const std::string &path : paths)
                 create_file_list_add_item(&state, path.data(), int32_t(path.size()), &info);
             int32_t left_out = create_file_list_write(&state, list.c_str());
             chunk_pool_kill(&state.pool);
             return left_out;
         }},
    };
    std::vector<std::string> paths, kept;
    for (const std::string &name : line_break_names()) paths.push_back("C:\\data\\" + name);
    // Depends on the order of line_break_names(): the third and fourth names are the ones that can
    // be kept. A change to that list has to be followed here and in LINE_BREAK_NAMES_LEFT_OUT.
    kept = {paths[2], paths[3]};
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.name);
        std::string list = dir.file(std::string(w.name) + ".cfl");
        EXPECT_EQ(LINE_BREAK_NAMES_LEFT_OUT, w.write(list, paths));
        // Comparing whole lists also catches a phantom row, which a search for the kept names
        // alone would miss.
        EXPECT_EQ(kept, file_list_read_paths(list));
        EXPECT_EQ(kept, file_list_index_files(list));
    }
}

}  // namespace file_list_test
