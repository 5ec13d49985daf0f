/*
 * Writes files through output_file and reads them back from a temporary folder to compare the
 * exact bytes. Data goes through a buffer that is written out in blocks of 65536 bytes, and the
 * rest follows at the close. Write errors are therefore checked at output_file_close, whose result
 * is 0 once a block has failed. One test forces such a failure through a global hook that counts
 * the writes. The last test covers the file_info record on its own, without a file.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "base/output_file.h"
#include "os/os_file_internal.h"
#include "support/harness.h"

namespace output_file_test {

namespace {

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    read_file(path, &bytes);
    return bytes;
}

int writes_seen = 0;
int fail_first_write(HANDLE)
{
    // The old value is compared, so the first call gives 1 and fails the write, and later calls
    // give 0. The counter must be 0 before the hook is installed.
    return writes_seen++ == 0;
}

}  // namespace

TEST(OutputFile, CsvAndEscapedStringsAreQuoted)
{
    TempDir dir;
    struct Case {
        const char *what;
        void (*write)(output_file *, const char *);
        const char *text;
        std::string expected;
    };
    // CSV text doubles an inner quote, while escaped text puts a backslash before quotes,
    // backslashes and control letters. Bytes outside ASCII pass through unchanged, as the last row
    // shows.
    const Case cases[] = {
        {"csv", output_file_write_csv_string, "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"empty csv", output_file_write_csv_string, "", "\"\""},
        {"escaped", output_file_write_escaped_string, "a\tb\\\"", "\"a\\tb\\\\\\\"\""},
        {"every escape", output_file_write_escaped_string, "\a\b\t\n\v\f\r\xC3\xA9",
         "\"\\a\\b\\t\\n\\v\\f\\r\xC3\xA9\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        output_file *f = output_file_create(dir.file("out").c_str());
        ASSERT_NE(nullptr, f);
        c.write(f, c.text);
        ASSERT_EQ(1, output_file_close(f));
        EXPECT_EQ(c.expected, bytes_of(dir.file("out")));
    }
    output_file *f = output_file_create(dir.file("out").c_str());
    // The count of 4 takes in a, the zero byte, the quote and b; a terminated string would end
    // after a.
    output_file_write_csv_string_counted(f, "a\0\"b", 4);
    output_file_write_char(f, ',');
    output_file_printf(f, "%d-%s\r\n", 42, "x");
    output_file_write_string(f, "end");
    ASSERT_EQ(1, output_file_close(f));
    const char expected[] = "\"a\0\"\"b\",42-x\r\nend";
    // Built with a length because the expected bytes hold a zero; the - 1 leaves out the array's
    // own terminator.
    EXPECT_EQ(std::string(expected, sizeof(expected) - 1), bytes_of(dir.file("out")));
}

TEST(OutputFile, LargeWriteLeavesTheTailBufferedUntilClose)
{
    TempDir dir;
    std::string data(100000, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = char(i * 31);
    output_file *f = output_file_create(dir.file("big").c_str());
    ASSERT_NE(nullptr, f);
    output_file_write(f, data.data(), data.size());
    // Read while f is still open, so the bytes found are those that were written without the help
    // of a close.
    EXPECT_EQ(65536u, bytes_of(dir.file("big")).size());  // 34,464 bytes still buffered
    ASSERT_EQ(1, output_file_close(f));
    EXPECT_EQ(data, bytes_of(dir.file("big")));
}

TEST(OutputFile, AppendGoesOnAtTheEndOfAnExistingFile)
{
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("log"), "first\r\n"));
    output_file *f = output_file_open_append(dir.file("log").c_str());
    ASSERT_NE(nullptr, f);
    output_file_write_string(f, "second\r\n");
    ASSERT_EQ(1, output_file_close(f));
    EXPECT_EQ("first\r\nsecond\r\n", bytes_of(dir.file("log")));
    // A file that does not exist yet is created. A missing folder is not, so both open calls below
    // give null.
    f = output_file_open_append(dir.file("new").c_str());
    ASSERT_NE(nullptr, f);
    output_file_write_char(f, 'n');
    ASSERT_EQ(1, output_file_close(f));
    EXPECT_EQ("n", bytes_of(dir.file("new")));
    EXPECT_EQ(nullptr, output_file_create(dir.file("no\\folder").c_str()));
    EXPECT_EQ(nullptr, output_file_open_append(dir.file("no\\folder").c_str()));
}

TEST(OutputFile, FullDiskIsReportedOnceAtClose)
{
    // Under Wine drive Z: usually stands for the Unix root, which makes this /dev/full: it opens
    // normally and refuses writes as a full disk does.
    output_file *f = output_file_create("Z:\\dev\\full");
    ASSERT_NE(nullptr, f);
    std::string block(70000, 'b');
    output_file_write(f, block.data(), block.size());
    output_file_write_string(f, "more");
    EXPECT_EQ(0, output_file_close(f));
}

TEST(OutputFile, FailedBlockIsReportedEvenWhenLaterBlocksSucceed)
{
    TempDir dir;
    output_file *f = output_file_create(dir.file("out").c_str());
    ASSERT_NE(nullptr, f);
    writes_seen = 0;
    _os_write_fail_hook = fail_first_write;
    std::string block(70000, 'b');
    output_file_write(f, block.data(), block.size());
    // Whatever the caller calls meanwhile leaves an error of its own, or none.
    SetLastError(ERROR_FILE_NOT_FOUND);
    int closed = output_file_close(f);
    // Read straight after the close, before another call can replace the thread's last error.
    DWORD error = GetLastError();
    // The hook is global, so it is cleared before anything else writes a file.
    _os_write_fail_hook = nullptr;
    EXPECT_EQ(0, closed);
    // The close tells the failed block's reason.
    EXPECT_EQ(DWORD(ERROR_DISK_FULL), error);
    // The failed block is dropped and writing went on with the tail.
    EXPECT_EQ(2, writes_seen);
    // The first 65536 bytes are lost and the remaining 4464 start the file.
    EXPECT_EQ(std::string(70000 - 65536, 'b'), bytes_of(dir.file("out")));
}

TEST(FileInfo, NotAvailableIsAllOnesWithoutAttributes)
{
    static_assert(sizeof(file_info) == 40);
    // Nonzero values in the fields, so that one left alone by file_info_init shows up.
    file_info fi = {1, 2, 3, 4, 5};
    file_info_init(&fi);
    EXPECT_EQ(18446744073709551615ull, fi.size);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, fi.date_modified);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, fi.date_created);
    EXPECT_EQ(FILE_INFO_NOT_AVAILABLE, fi.date_accessed);
    EXPECT_EQ(0u, fi.attributes);
    file_info copy;
    file_info src = {10, 20, 30, 40, 50};
    file_info_copy(&copy, &src);
    EXPECT_EQ(10u, copy.size);
    EXPECT_EQ(40u, copy.date_accessed);
    EXPECT_EQ(50u, copy.attributes);
}

}  // namespace output_file_test
