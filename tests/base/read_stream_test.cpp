/*
 * Runs the buffered reader over an in-memory source whose read size and point of failure can be
 * set, and over real files. The stream calls memory_read to refill its buffer and memory_close
 * when it is closed, both with the MemorySource as handle, so the source must outlive the stream.
 * Tests then compare lines, little-endian values, skips and peeks with the bytes supplied. They
 * also separate the end of the data, which is not an error, from overlong lines and failed value
 * reads, which are.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem.h"
#include "base/read_stream.h"
#include "support/harness.h"
#include "support/test_buf.h"

namespace read_stream_test {

namespace {

using Buf = TestBuf;

// A source in memory that hands out its bytes in reads of at most `chunk`, and can fail.
struct MemorySource {
    std::string data;
    size_t at = 0;
    uint32_t chunk = 65536;
    size_t fail_at = SIZE_MAX;  // a read that starts at or after this offset fails
    int closed = 0;
    uint32_t largest_request = 0;
};

// Returns 0 for failure and 1 for success. Success with a count of zero is how the source reports
// the end of its data.
int memory_read(void *handle, void *dst, uint32_t count, uint32_t *done)
{
    MemorySource *m = (MemorySource *)handle;
    if (count > m->largest_request) m->largest_request = count;
    // Only the start of a read is compared, so one that begins before fail_at still delivers its
    // bytes beyond it.
    if (m->at >= m->fail_at) {
        *done = 0;
        return 0;
    }
    // The smallest of the request, the chunk limit and the remaining bytes wins. At the end the
    // remainder is 0, which gives the empty successful read.
    size_t n = std::min<size_t>({count, m->chunk, m->data.size() - m->at});
    memcpy(dst, m->data.data() + m->at, n);
    m->at += n;
    *done = uint32_t(n);
    return 1;
}

void memory_close(void *handle)
{
    ((MemorySource *)handle)->closed++;
}

// Collects lines until the stream has no more. One buffer serves all of them, and its largest
// capacity, not the line length, is reported through largest_size.
std::vector<std::string> all_lines(read_stream *s, size_t *largest_size = nullptr)
{
    std::vector<std::string> lines;
    Buf line;
    while (read_stream_read_line(s, &line.b)) {
        lines.push_back(line.str());
        if (largest_size && size_t(line.b.size) > *largest_size) *largest_size = size_t(line.b.size);
    }
    // Checks once more after the loop, because the last call may have grown the buffer while
    // returning no line.
    if (largest_size && size_t(line.b.size) > *largest_size) *largest_size = size_t(line.b.size);
    return lines;
}

}  // namespace

TEST(ReadStreamLines, LineBreaksOfEveryKindIncludingAcrossBlocks)
{
    // 65535 letters and the CR fill exactly one block of 65536 bytes, so the LF is the first byte
    // of the next. The reader can judge the CR only after a refill.
    std::string cr_at_block_end = std::string(65535, 'x') + "\r\ny";
    std::string lf_at_block_start = std::string(65536, 'z') + "\nw";
    struct Case {
        const char *what;
        std::string data;
        std::vector<std::string> lines;
    };
    // Only a CR directly before an LF is removed with it. A final line break does not start
    // another empty line, so "x\n" ends the list with "x".
    const Case cases[] = {
        {"CR LF, LF and no terminator", "a\r\nb\nc", {"a", "b", "c"}},
        {"a lone CR belongs to the line", "a\rb\n", {"a\rb"}},
        {"a CR before the end of data stays", "a\r", {"a\r"}},
        {"empty lines", "\n\r\n\nx\n", {"", "", "", "x"}},
        {"nothing", "", {}},
        {"CR LF split between two blocks", cr_at_block_end, {std::string(65535, 'x'), "y"}},
        {"LF first in the next block", lf_at_block_start, {std::string(65536, 'z'), "w"}},
        {"CR ending a block not followed by LF",
         std::string(65535, 'q') + "\rr\n",
         {std::string(65535, 'q') + "\rr"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource m;
        m.data = c.data;
        read_stream *s = read_stream_open(&m, memory_close, memory_read);
        EXPECT_EQ(c.lines, all_lines(s));
        EXPECT_EQ(0, read_stream_get_error(s));
        read_stream_close(s);
        EXPECT_EQ(1, m.closed);
    }
}

TEST(ReadStreamLines, LineLongerThanTheLimitIsDroppedAndTheRestStillLoads)
{
    TempDir dir;
    std::string huge(size_t(READ_STREAM_MAX_LINE_LENGTH) + 1000, 'L');
    ASSERT_TRUE(write_file(dir.file("list.csv"), "before\r\n" + huge + "\r\nafter,1\r\nlast"));
    read_stream *s = read_stream_open_file(dir.file("list.csv").c_str());
    ASSERT_NE(nullptr, s);
    size_t largest = 0;
    std::vector<std::string> expected = {"before", "after,1", "last"};
    // The overlong line leaves no entry, not even a cut or empty one, and reading goes on behind
    // its line break. The error flag is the sign that something was dropped.
    EXPECT_EQ(expected, all_lines(s, &largest));
    EXPECT_EQ(1, read_stream_get_error(s));
    // The limit applies to the buffer's capacity too, so a huge line cannot make it grow without
    // bound.
    EXPECT_LE(largest, size_t(READ_STREAM_MAX_LINE_LENGTH));
    read_stream_close(s);

    // A line that just fits is kept.
    MemorySource m;
    m.data = std::string(size_t(READ_STREAM_MAX_LINE_LENGTH) - 1, 'k') + "\r\nx";
    s = read_stream_open(&m, memory_close, memory_read);
    std::vector<std::string> lines = all_lines(s, &largest);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(size_t(READ_STREAM_MAX_LINE_LENGTH) - 1, lines[0].size());
    EXPECT_EQ(0, read_stream_get_error(s));
    read_stream_close(s);

    // Without any line break there is no line at all.
    m = MemorySource();
    m.data = std::string(size_t(READ_STREAM_MAX_LINE_LENGTH) + 5, 'n');
    s = read_stream_open(&m, memory_close, memory_read);
    // Reset because the line kept above has already raised the value.
    largest = 0;
    EXPECT_TRUE(all_lines(s, &largest).empty());
    EXPECT_EQ(1, read_stream_get_error(s));
    EXPECT_LE(largest, size_t(READ_STREAM_MAX_LINE_LENGTH));
    read_stream_close(s);
}

TEST(ReadStreamLines, FailingSourceEndsWithTheTextReadSoFar)
{
    MemorySource m;
    m.data = "one\ntwo and more";
    m.chunk = 4;
    m.fail_at = 10;  // the fourth read, after "one\ntwo and "
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    std::vector<std::string> expected = {"one", "two and "};
    EXPECT_EQ(expected, all_lines(s));
    // Line reading treats the failure as the end of the data and returns the unfinished line
    // without setting the error, unlike the value reads tested below.
    EXPECT_EQ(0, read_stream_get_error(s));
    read_stream_close(s);
}

TEST(ReadStreamValues, TenBytesReadAsThreeValuesEndInZeros)
{
    MemorySource m;
    m.data = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    EXPECT_EQ(0x04030201u, read_stream_read_u32(s));
    EXPECT_EQ(0x08070605u, read_stream_read_u32(s));
    // Only bytes 09 and 0A are left. They fill the low half and zeros the rest, and the end of the
    // data does not count as an error.
    EXPECT_EQ(0x00000A09u, read_stream_read_u32(s));
    EXPECT_EQ(0u, read_stream_read_u16(s));
    EXPECT_EQ(0, read_stream_get_error(s));
    read_stream_close(s);
}

TEST(ReadStreamValues, ValuesStraddleRefillsAndSkipsCrossBlocks)
{
    MemorySource m;
    // Byte i holds i * 7 modulo 256, so the expected value at an offset can be computed.
    for (int i = 0; i < 200000; i++) m.data += char(i * 7);
    m.chunk = 3;  // every value straddles reads
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    EXPECT_EQ(uint8_t(0), read_stream_read_byte(s));
    EXPECT_EQ(uint16_t(uint8_t(7) | uint8_t(14) << 8), read_stream_read_u16(s));
    // One byte and one 16-bit value have used up 3 bytes, so this skip stops exactly at offset
    // 100000. The byte there is 700000 modulo 256, which is 96.
    read_stream_skip(s, 100000 - 3);
    EXPECT_EQ(uint8_t(100000 * 7), read_stream_read_byte(s));
    char bytes[5];
    read_stream_read(s, bytes, 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(char((100001 + i) * 7), bytes[i]);
    read_stream_close(s);
}

TEST(ReadStreamValues, FailingSourceSetsTheErrorAndYieldsZeros)
{
    MemorySource m;
    m.data = "abcdefgh";
    m.chunk = 4;
    m.fail_at = 4;
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    EXPECT_EQ(0x64636261u, read_stream_read_u32(s));
    EXPECT_EQ(0u, read_stream_read_u32(s));
    EXPECT_EQ(1, read_stream_get_error(s));
    // The source would work again now, but the stream does not go back to it: the next value is
    // still zero instead of "efgh".
    m.fail_at = SIZE_MAX;  // the failure sticks
    EXPECT_EQ(0u, read_stream_read_u32(s));
    read_stream_close(s);
}

TEST(ReadStreamPeek, FirstReadIsAsSmallAsAsked)
{
    MemorySource m;
    m.data = std::string(10000, 'p');
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    const uint8_t *end = read_stream_peek(s, 4096);
    // The first refill asks for just the 4096 bytes wanted, not a whole block of 65536.
    EXPECT_EQ(4096u, m.largest_request);
    EXPECT_EQ(4096, end - s->cursor);
    EXPECT_EQ(end, read_stream_peek(s, 100));  // data buffered: nothing happens
    read_stream_close(s);

    m = MemorySource();
    m.data = "x";
    s = read_stream_open(&m, memory_close, memory_read);
    // A request beyond the block size is capped, so asking for 1 MB reads at most 65536 bytes at
    // once.
    read_stream_peek(s, 1 << 20);
    EXPECT_EQ(65536u, m.largest_request);
    read_stream_close(s);
}

TEST(ReadStreamFile, MissingFileGivesNull)
{
    TempDir dir;
    EXPECT_EQ(nullptr, read_stream_open_file(dir.file("missing").c_str()));
}

// The end of the data shows only once bytes beyond it were needed; a skip far past it returns at once.
TEST(ReadStreamEnd, PastEndSetByTheFirstByteBeyondTheData)
{
    MemorySource m;
    m.data = "0123456789";
    read_stream *s = read_stream_open(&m, memory_close, memory_read);
    char bytes[10];
    read_stream_read(s, bytes, 10);
    // Using up exactly all ten bytes does not count as passing the end. The next byte read yields
    // 0 and sets the flag.
    EXPECT_EQ(0, read_stream_past_end(s));
    EXPECT_EQ(0, read_stream_read_byte(s));
    EXPECT_EQ(1, read_stream_past_end(s));
    read_stream_skip(s, 1ull << 40);
    EXPECT_EQ(0, read_stream_get_error(s));
    read_stream_close(s);

    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("seven"), "1234567"));
    uint64_t size = 0;
    s = read_stream_open_file_size(dir.file("seven").c_str(), &size);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(7u, size);
    // Skipping 2^40 bytes in a file of seven sets the flag, and must not take time in proportion
    // to the distance.
    read_stream_skip(s, 1ull << 40);
    EXPECT_EQ(1, read_stream_past_end(s));
    read_stream_close(s);
    EXPECT_EQ(nullptr, read_stream_open_file_size(dir.file("missing").c_str(), &size));
}

}  // namespace read_stream_test
