/*
 * Checks the byte layout of db_stream, its round trips in raw and bzip2 form, and its behaviour
 * once something goes wrong. Values carry no type marks, so a reader must ask for them in the
 * order in which they were written. A failure sticks to the stream: later reads give zeros, later
 * writes are dropped, and the close returns 0 instead of 1. The failure tests run the stream in a
 * child process, which reports through its exit code and its own debug log, and the parent
 * compares both.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/db_stream.h"
#include "base/debug.h"
#include "base/mem.h"
#include "support/harness.h"
#include "support/test_buf.h"

namespace db_stream_test {

namespace {

using Buf = TestBuf;

db_stream *create(const std::string &path, bool compressed)
{
    return compressed ? db_stream_create_compressed(path.c_str()) : db_stream_create_raw(path.c_str());
}

db_stream *open(const std::string &path, bool compressed)
{
    return compressed ? db_stream_open_compressed(path.c_str()) : db_stream_open_raw(path.c_str());
}

std::string bytes_of(const std::string &path)
{
    std::string bytes;
    read_file(path, &bytes);
    return bytes;
}

// A deterministic text of n bytes that compresses poorly.
std::string noise(size_t n, uint32_t seed)
{
    // The arithmetic wraps at 32 bits, so a seed gives the same text on each run. The top byte is
    // taken because the low bits of such a generator repeat after short periods.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245 + 12345;
        s[i] = char(seed >> 24);
    }
    return s;
}

// The values of the read fixtures: never zero and hardly compressible.
uint32_t next_value(uint32_t *state)
{
    *state = *state * 1103515245 + 12345;
    // Only the returned value gets its low bit set; the state stays as computed. Since no value is
    // zero, a zero read from a failed stream can't pass for a correct one.
    return *state | 1;
}

// The child keeps its log in dir, and args reaches it as the list that child_arguments() returns.
RunOptions child_options(const TempDir &dir, const std::string &args)
{
    RunOptions opts = temp_run_options(dir.path());
    opts.args = args;
    return opts;
}

}  // namespace

TEST(DbStreamEncoding, LengthsAndStringsHaveTheirByteForms)
{
    TempDir dir;
    std::string path = dir.file("enc");
    db_stream *s = db_stream_create_raw(path.c_str());
    ASSERT_NE(nullptr, s);
    // Up to 254 a length is one byte. From 255 on it is the byte FF and then four bytes, lowest
    // first: 70000 is 0x00011170, written as FF 70 11 01 00. The 300 before the string follows the
    // same rule.
    db_stream_write_length(s, 254);
    db_stream_write_length(s, 255);
    db_stream_write_length(s, 70000);
    std::string text300(300, 'x');
    db_stream_write_string(s, text300.c_str());
    db_stream_write_u32(s, 0x04030201);
    db_stream_write_u64(s, 0x0807060504030201ull);
    ASSERT_EQ(1, db_stream_close_write(s));
    // Pieces with zero bytes are given their size of 5, since a plain literal would end at its
    // first zero.
    std::string expected = std::string("\xFE") + std::string("\xFF\xFF\x00\x00\x00", 5) +
                           std::string("\xFF\x70\x11\x01\x00", 5) + std::string("\xFF\x2C\x01\x00\x00", 5) +
                           text300 + "\x01\x02\x03\x04" + "\x01\x02\x03\x04\x05\x06\x07\x08";
    EXPECT_EQ(expected, bytes_of(path));

    // A reader takes either form for any value.
    ASSERT_TRUE(write_file(path, std::string("\xFF\x05\x00\x00\x00\x05", 6)));
    s = db_stream_open_raw(path.c_str());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5u, db_stream_read_length(s));
    EXPECT_EQ(5u, db_stream_read_length(s));
    EXPECT_EQ(1, db_stream_close_read(s));
}

TEST(DbStreamRoundTrip, EveryPrimitiveSurvivesRawAndCompressedAcrossBlocks)
{
    // Longer than 64 KB, so even a single write of it has to cross a block boundary.
    const std::string big = noise(70000, 7);
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "bzip2" : "raw");
        TempDir dir;
        std::string path = dir.file("round.db");
        db_stream *s = create(path, compressed);
        ASSERT_NE(nullptr, s);
        // Records of odd sizes so that values straddle every 64 KB boundary.
        for (uint32_t i = 0; i < 20000; i++) {
            db_stream_write_byte(s, uint8_t(i));
            db_stream_write_u32(s, i * 2654435761u);
            db_stream_write_u64(s, uint64_t(i) << 40 | i);
            // Both length forms occur: i = 36 gives 252 in one byte, i = 37 gives 259 in five.
            db_stream_write_length(s, i * 7);
            std::string name = "name " + std::to_string(i) + std::string(i % 300, 'n');
            db_stream_write_string(s, name.c_str());
            // These bytes go out without a length in front, so the reading loop has to know both
            // their number and the rows that carry them.
            if (i % 1000 == 0) db_stream_write(s, big.data(), uint32_t(big.size()));
        }
        db_stream_write_string(s, "");
        ASSERT_EQ(1, db_stream_close_write(s));
        EXPECT_GT(bytes_of(path).size(), compressed ? 10000u : 1000000u);

        s = open(path, compressed);
        ASSERT_NE(nullptr, s);
        Buf name;
        std::string back(big.size(), '\0');
        bool all_equal = true;
        // Stops at the first difference, because every later value would then be read from a wrong
        // position.
        for (uint32_t i = 0; i < 20000 && all_equal; i++) {
            all_equal &= db_stream_read_byte(s) == uint8_t(i);
            all_equal &= db_stream_read_u32(s) == i * 2654435761u;
            all_equal &= db_stream_read_u64(s) == (uint64_t(i) << 40 | i);
            all_equal &= db_stream_read_length(s) == i * 7;
            // Odd rows reuse one buffer, which must drop the longer text of an earlier row; even
            // rows get a string of their own, which the caller frees with mem_free.
            if (i % 2) {
                db_stream_read_string(s, &name.b);
                all_equal &= name.str() == "name " + std::to_string(i) + std::string(i % 300, 'n');
            } else {
                char *text = db_stream_read_alloc_string(s);
                all_equal &= std::string(text) == "name " + std::to_string(i) + std::string(i % 300, 'n');
                mem_free(text);
            }
            if (i % 1000 == 0) {
                db_stream_read(s, back.data(), uint32_t(back.size()));
                all_equal &= back == big;
            }
            EXPECT_TRUE(all_equal) << i;
        }
        db_stream_read_string(s, &name.b);
        EXPECT_EQ("", name.str());
        EXPECT_EQ(1, db_stream_close_read(s));
    }
}

// ---------------------------------------------------------------------------------------------
// Failures, each in a child that keeps its own log

TEST_CHILD(db_stream_read_fixture)
{
    std::string path = child_arguments().at(0);
    bool compressed = child_arguments().at(1) == "bzip2";
    uint32_t values = uint32_t(std::stoul(child_arguments().at(2)));
    // Opened before the stream, so that a failure in its very first read is logged too.
    debug_open_log(0);
    db_stream *s = open(path, compressed);
    if (!s) return 2;
    // Once a value is wrong the stream has failed, and from then on everything reads as zeros.
    int zeros_after_failure = 1;
    bool failed = false;
    uint32_t state = 1;
    for (uint32_t i = 0; i < values; i++) {
        uint32_t v = db_stream_read_u32(s);
        // next_value runs for each read, even after a failure, to stay in step with the writer,
        // which also started from state 1. The first wrong value must itself be zero already.
        if (v != next_value(&state)) failed = true;
        if (failed && v != 0) zeros_after_failure = 0;
    }
    if (failed) {
        // Filled with ones, so a failed read that left the buffer untouched would be noticed.
        char bytes[4] = {1, 1, 1, 1};
        db_stream_read(s, bytes, 4);
        if (bytes[0] | bytes[1] | bytes[2] | bytes[3]) zeros_after_failure = 0;
    }
    int closed = db_stream_close_read(s);
    debug_close_log();
    // Exit codes: 2 for a file that did not open, 3 for a non-zero value after the failure, 10 for
    // a close that returned success and 20 for one that returned 0.
    return zeros_after_failure ? (closed ? 10 : 20) : 3;
}

TEST(DbStreamFailure, ShortAndOverreadFilesCloseWithZeroAndOneLine)
{
    TempDir dir;
    const uint32_t count = 100000;  // 400,000 bytes of values
    for (bool compressed : {false, true}) {
        std::string path = dir.file(compressed ? "full.bz" : "full.raw");
        db_stream *s = create(path, compressed);
        ASSERT_NE(nullptr, s);
        uint32_t state = 1;
        for (uint32_t i = 0; i < count; i++) db_stream_write_u32(s, next_value(&state));
        ASSERT_EQ(1, db_stream_close_write(s));
        // Half of the raw file is 200,000 bytes, which ends inside its fourth 64 KB block and
        // between two values.
        std::string bytes = bytes_of(path);
        ASSERT_TRUE(
            write_file(dir.file(compressed ? "cut.bz" : "cut.raw"), bytes.substr(0, bytes.size() / 2)));
    }
    struct Case {
        const char *what;
        const char *file;
        const char *form;
        uint32_t values;
        DWORD exit_code;
        std::vector<std::string> lines;
    };
    // The fixture reads once more after a failure, so a single expected line also shows that a
    // failed stream does not log again.
    const Case cases[] = {
        {"complete raw", "full.raw", "raw", count, 10, {}},
        {"complete bzip2", "full.bz", "bzip2", count, 10, {}},
        {"raw read past its end", "full.raw", "raw", count + 1, 20, {"ReadFile(): 0: Failed to read.\r\n"}},
        {"truncated raw", "cut.raw", "raw", count, 20, {"ReadFile(): 0: Failed to read.\r\n"}},
        {"truncated bzip2", "cut.bz", "bzip2", count, 20, {"ReadFile(): 0: Failed to read.\r\n"}},
        {"bzip2 read past its end",
         "full.bz",
         "bzip2",
         count + 1,
         20,
         {"BZ2_bzDecompress(): 4: Unexpected EOF in decompression stream.\r\n"}},
        {"raw data read as bzip2",
         "full.raw",
         "bzip2",
         1,
         20,
         {"BZ2_bzDecompress(): -5: Failed to decompress.\r\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps one child's lines out of the next one's log.
        TempDir log;
        std::string args = "\"" + dir.file(c.file) + "\" " + c.form + " " + std::to_string(c.values);
        RunResult r = run_child("db_stream_read_fixture", child_options(log, args));
        EXPECT_EQ(c.exit_code, r.exit_code);
        if (c.lines.empty()) {
            // With nothing to report, a missing log and an empty one are both accepted.
            EXPECT_FALSE(file_exists(log.file("Corvenlake Debug Log.txt")) &&
                         !read_debug_log(log.path()).empty());
        } else {
            EXPECT_EQ(c.lines, read_debug_log(log.path()));
        }
    }
}

// Each check sets a bit of its own in the exit code, so a failing run tells which of them broke,
// though not for which file.
TEST_CHILD(db_stream_corrupt_lengths)
{
    debug_open_log(0);
    // The marks prove that the log works, so silence between them means that the stream logged
    // nothing.
    debug_printf("start\n");
    int result = 0;
    for (const std::string &path : child_arguments()) {
        db_stream *s = db_stream_open_raw(path.c_str());
        utf8_buf b;
        utf8_buf_init(&b);
        utf8_buf_copy_utf8(&b, "previous");
        int32_t size = b.size;
        db_stream_read_string(s, &b);
        // The old text must be gone, while an unchanged size shows that the buffer did not grow
        // for the bogus length.
        if (b.len != 0 || b.buf[0] != 0 || b.size != size) result |= 1;
        // Eight letters follow the length in the file, so a stream that simply read on would
        // return a non-zero value here.
        if (db_stream_read_u32(s) != 0) result |= 2;
        if (db_stream_close_read(s) != 0) result |= 4;
        s = db_stream_open_raw(path.c_str());
        char *text = db_stream_read_alloc_string(s);
        if (text[0] != 0) result |= 8;
        mem_free(text);
        if (db_stream_close_read(s) != 0) result |= 16;
        utf8_buf_kill(&b);
    }
    debug_printf("end\n");
    debug_close_log();
    return result;
}

TEST(DbStreamFailure, CorruptStringLengthsFailWithoutAllocating)
{
    TempDir dir;
    // The first and fourth are negative as signed 32-bit numbers, the second lies 15 below the
    // signed maximum, and the last is one past the accepted bound.
    const uint32_t lengths[] = {0x80000000u, 0x7FFFFFF0u, 100000000u, 0xFFFFFFFFu,
                                DB_STREAM_MAX_STRING_LENGTH + 1};
    std::string args;
    for (uint32_t length : lengths) {
        std::string name = dir.file("corrupt" + std::to_string(length));
        std::string bytes = "\xFF" + std::string((const char *)&length, 4) + "abcdefgh";
        ASSERT_TRUE(write_file(name, bytes));
        args += " \"" + name + "\"";
    }
    TempDir log;
    RunResult r = run_child("db_stream_corrupt_lengths", child_options(log, args));
    EXPECT_EQ(0u, r.exit_code);
    // Nothing is logged between the two marks.
    std::vector<std::string> expected = {"start\r\n", "end\r\n"};
    EXPECT_EQ(expected, read_debug_log(log.path()));
    // The bound itself is still a valid length.
    std::string max_text(DB_STREAM_MAX_STRING_LENGTH, 'm');
    db_stream *s = db_stream_create_raw(dir.file("max").c_str());
    db_stream_write_string(s, max_text.c_str());
    ASSERT_EQ(1, db_stream_close_write(s));
    s = db_stream_open_raw(dir.file("max").c_str());
    Buf b;
    db_stream_read_string(s, &b.b);
    EXPECT_EQ(1, db_stream_close_read(s));
    EXPECT_EQ(max_text.size(), size_t(b.b.len));
}

TEST_CHILD(db_stream_full_disk)
{
    bool compressed = child_arguments().at(0) == "bzip2";
    debug_open_log(0);
    // Under Wine, whose Z: drive is by default the Unix root, this is /dev/full: it opens
    // normally, but each write fails for lack of space. Windows error 112 is a full disk.
    db_stream *s = create("Z:\\dev\\full", compressed);
    if (!s) return 2;
    // Noise keeps the bzip2 output large enough to fill a whole block as well. The three raw
    // writes make 900,000 bytes, or 13 full blocks, yet the parent expects a line for the first
    // one only.
    std::string data = noise(300000, 11);
    for (int i = 0; i < 3; i++) db_stream_write(s, data.data(), uint32_t(data.size()));
    db_stream_write_u64(s, 1);
    int closed = db_stream_close_write(s);
    debug_close_log();
    // Success for this child is a close that reports failure, so the parent expects 0.
    return closed ? 1 : 0;
}

TEST(DbStreamFailure, FullDiskFailsTheFirstBlockAndSilencesTheRest)
{
    for (const char *form : {"raw", "bzip2"}) {
        SCOPED_TRACE(form);
        TempDir log;
        RunResult r = run_child("db_stream_full_disk", child_options(log, form));
        EXPECT_EQ(0u, r.exit_code);
        std::vector<std::string> expected = {"os_write(): 112: Failed to write 65536 bytes\r\n"};
        EXPECT_EQ(expected, read_debug_log(log.path()));
    }
}

TEST_CHILD(db_stream_full_disk_at_close)
{
    debug_open_log(0);
    db_stream *s = db_stream_create_raw("Z:\\dev\\full");
    // Ten bytes don't fill a block, so they wait in the stream and the close is the first to write
    // them. Its result is then the only sign of the loss.
    db_stream_write(s, "0123456789", 10);
    int closed = db_stream_close_write(s);
    debug_close_log();
    return closed ? 1 : 0;
}

TEST(DbStreamFailure, LastPartialBlockFailingAtCloseIsLoggedWithItsSize)
{
    TempDir log;
    RunResult r = run_child("db_stream_full_disk_at_close", child_options(log, ""));
    EXPECT_EQ(0u, r.exit_code);
    std::vector<std::string> expected = {"os_write(): 112: Failed to write 10 bytes\r\n"};
    EXPECT_EQ(expected, read_debug_log(log.path()));
}

TEST(DbStreamFailure, SetFailedStopsTheStreamAndMissingFilesGiveNull)
{
    TempDir dir;
    EXPECT_EQ(nullptr, db_stream_open_raw(dir.file("missing").c_str()));
    EXPECT_EQ(nullptr, db_stream_open_compressed(dir.file("missing").c_str()));
    // The folder "no" does not exist, and creating a stream does not make it.
    EXPECT_EQ(nullptr, db_stream_create_raw(dir.file("no\\folder").c_str()));
    for (bool compressed : {false, true}) {
        db_stream *s = create(dir.file("w"), compressed);
        db_stream_write_u32(s, 1);
        // No disk error is involved here: marking the stream is enough to make its close return 0.
        db_stream_set_failed(s);
        db_stream_write_u32(s, 2);
        EXPECT_EQ(0, db_stream_close_write(s));
        s = create(dir.file("w"), compressed);
        db_stream_write_u32(s, 7);
        ASSERT_EQ(1, db_stream_close_write(s));
        s = open(dir.file("w"), compressed);
        db_stream_set_failed(s);
        // The file holds a valid 7, so the zero comes from the mark and not from the data.
        EXPECT_EQ(0u, db_stream_read_u32(s));
        EXPECT_EQ(0, db_stream_close_read(s));
    }
}

}  // namespace db_stream_test
