/*
 * Writes small CSV files to a temporary folder, reads them back through csv_reader and compares
 * the fields. Most checks go through all_rows, which collects a whole file; the empty-field flag
 * and the end-of-file results are checked by direct calls. The order of use is open, fields until
 * null, next row until that returns 0, then close.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/read_stream.h"
#include "support/harness.h"

namespace csv_reader_test {

namespace {

// Every row as its fields, read the way the list readers do: fields until null, then next row.
std::vector<std::vector<std::string>> all_rows(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    csv_reader *r = csv_reader_open(path.c_str());
    // An unopened file gives the same result as one without rows, so a caller sees a failed open
    // only as missing rows.
    if (!r) return rows;
    do {
        std::vector<std::string> row;
        while (const char *field = csv_reader_get_field(r)) row.push_back(field);
        rows.push_back(row);
    } while (csv_reader_next_row(r));
    csv_reader_close(r);
    // The read after the last row finds the end of the file: no fields.
    if (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

}  // namespace

TEST(CsvReader, QuotedEmptyAndTrailingFields)
{
    TempDir dir;
    struct Case {
        const char *what;
        std::string data;
        std::vector<std::vector<std::string>> rows;
    };
    // In the mixed row a doubled quote inside quotes yields one quote, text after the closing
    // quote joins the same field ("c"d becomes cd), and the comma before the line end adds no
    // fifth field.
    const Case cases[] = {
        {"the mixed row", "x,\"a\"\"b\",,\"c\"d,\r\n", {{"x", "a\"b", "", "cd"}}},
        {"a byte order mark before the header",
         "\xEF\xBB\xBFName,Path\r\nn,p\r\n",
         {{"Name", "Path"}, {"n", "p"}}},
        {"only the first line loses a mark",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {{"a"},
          {"\xEF\xBB\xBF"
           "b"}}},
        {"an open quote ends with the line", "\"open,still\nnext\n", {{"open,still"}, {"next"}}},
        {"an empty line is a row without fields", "a\n\nb\n", {{"a"}, {}, {"b"}}},
        {"a leading empty field", ",x\n", {{"", "x"}}},
        {"quoted field with a comma", "\"1,2\",3", {{"1,2", "3"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(dir.file("t.csv"), c.data));
        EXPECT_EQ(c.rows, all_rows(dir.file("t.csv")));
    }
}

TEST(CsvReader, EmptyFieldBeforeACommaIsFlagged)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("t.csv"), ",x,\"\",\n"));
    csv_reader *r = csv_reader_open(dir.file("t.csv").c_str());
    ASSERT_NE(nullptr, r);
    // Starts at neither 0 nor 1, so the first check proves that the call stored a value.
    int flag = -1;
    EXPECT_STREQ("", csv_reader_get_field_ex(r, &flag));
    EXPECT_EQ(1, flag);
    EXPECT_STREQ("x", csv_reader_get_field_ex(r, &flag));
    EXPECT_EQ(0, flag);
    EXPECT_STREQ("", csv_reader_get_field_ex(r, &flag));  // quoted: not flagged
    EXPECT_EQ(0, flag);
    EXPECT_EQ(nullptr, csv_reader_get_field_ex(r, &flag));
    EXPECT_EQ(1, csv_reader_next_row(r));
    // At the end of the file the field is null and there is no next row.
    EXPECT_EQ(nullptr, csv_reader_get_field(r));
    EXPECT_EQ(0, csv_reader_next_row(r));
    csv_reader_close(r);
    EXPECT_EQ(nullptr, csv_reader_open(dir.file("missing.csv").c_str()));
}

TEST(CsvReader, RowsAroundAnOverlongLineStillLoad)
{
    TempDir dir;
    // Ten characters over the limit. The expected rows hold nothing for this line, not even an
    // empty row.
    std::string huge(size_t(READ_STREAM_MAX_LINE_LENGTH) + 10, 'h');
    ASSERT_TRUE(write_file(dir.file("t.csv"), "Name\r\nfirst\r\n" + huge + "\r\nsecond\r\n"));
    std::vector<std::vector<std::string>> expected = {{"Name"}, {"first"}, {"second"}};
    EXPECT_EQ(expected, all_rows(dir.file("t.csv")));
}

}  // namespace csv_reader_test
