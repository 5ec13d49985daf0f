#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/debug_internal.h"
#include "support/harness.h"

namespace debug_test {

// ---------------------------------------------------------------------------------------------
// Microsecond clock

TEST(DebugClock, MicrosecondsStayExactAfterMonthsOfUptime)
{
    const uint64_t mhz10 = 10000000;
    const uint64_t days180 = 180ull * 86400;
    struct Case {
        uint64_t count;
        uint64_t frequency;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, mhz10, 0},
        {9, mhz10, 0},
        {10, mhz10, 1},
        {days180 * mhz10, mhz10, days180 * 1000000},
        {days180 * mhz10 + 1234567, mhz10, days180 * 1000000 + 123456},
        // An odd frequency and a count whose product with 10^6 is far beyond 64 bits.
        {uint64_t(1) << 62, 2441406, uint64_t((unsigned __int128)(uint64_t(1) << 62) * 1000000 / 2441406)},
        {UINT64_MAX, 3579545, uint64_t((unsigned __int128)UINT64_MAX * 1000000 / 3579545)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(c.expected, _debug_counter_to_microseconds(c.count, c.frequency));
    }
    uint64_t first = debug_get_microseconds();
    EXPECT_GE(debug_get_microseconds(), first);
}

// ---------------------------------------------------------------------------------------------
// The log file, in children (a process opens its log once)

TEST_CHILD(debug_log_line_ends)
{
    debug_printf("dropped: nothing is open yet\n");
    debug_open_log(0);
    debug_printf("abc\n");
    debug_printf("abc\r\n");
    debug_printf("\n");
    debug_color_printf(DEBUG_RED, "a\nb\n");
    debug_printf("%s %d\n", "formatted", 42);
    debug_close_log();
    return 0;
}

TEST(DebugLog, LineEndsAreWrittenAsTheirBytesAfterAStamp)
{
    TempDir dir;
    RunResult r = run_child("debug_log_line_ends", temp_run_options(dir.path()));
    ASSERT_EQ(0u, r.exit_code);

    std::string raw;
    ASSERT_TRUE(read_file(dir.file("Corvenlake Debug Log.txt"), &raw));
    const std::vector<std::string> bodies = {"abc\r\n", "abc\r\n", "\n", "a\nb\r\n", "formatted 42\r\n"};
    size_t at = 0;
    for (const std::string &body : bodies) {
        SCOPED_TRACE(body);
        ASSERT_LE(at + debug_stamp_length + body.size(), raw.size());
        EXPECT_TRUE(is_debug_stamp(std::string_view(raw).substr(at, debug_stamp_length)));
        EXPECT_EQ(body, raw.substr(at + debug_stamp_length, body.size()));
        at += debug_stamp_length + body.size();
    }
    EXPECT_EQ(raw.size(), at);

    // The stamp is the local time of the write: its date is today's (or yesterday's at midnight).
    SYSTEMTIME now;
    GetLocalTime(&now);
    char today[16];
    snprintf(today, sizeof(today), "%04d-%02d-%02d ", now.wYear, now.wMonth, now.wDay);
    EXPECT_TRUE(raw.compare(0, 11, today) == 0 || now.wHour == 0) << raw.substr(0, 25);
}

TEST_CHILD(debug_log_open_twice)
{
    debug_open_log(0);
    debug_printf("one\n");
    debug_open_log(0);
    debug_open_log(1);
    debug_printf("two\n");
    return 0;
}

TEST(DebugLog, OpeningTwiceCreatesTheFileOnce)
{
    TempDir dir;
    // Each opening starts a new file (the earlier one becomes the previous part).
    ASSERT_TRUE(write_file(dir.file("Corvenlake Debug Log.txt"), "left from an earlier run\r\n"));
    RunResult r = run_child("debug_log_open_twice", temp_run_options(dir.path()));
    ASSERT_EQ(0u, r.exit_code);
    EXPECT_EQ((std::vector<std::string>{"one\r\n", "two\r\n"}), read_debug_log(dir.path()));
    EXPECT_FALSE(file_exists(dir.file("Corvenlake Service Debug Log.txt")));
}

TEST_CHILD(debug_log_restart)
{
    debug_open_log(0);
    debug_printf("this run\n");
    return 0;
}

TEST(DebugLog, ARestartKeepsTheLastRunAsThePreviousPart)
{
    // The last run's end (its shutdown, or what it wrote before a crash) outlives the next start;
    // the part before it goes, so the two stay within twice the bound. An empty log holds nothing
    // to keep and leaves the older part alone; so does the log of an instance that still runs (a
    // second start opens the log before it hands its command line over), whose file stays its own.
    struct Case {
        const char *last_run;  // null: no log
        const char *older;     // null: no previous part
        bool running;          // the last run's log is held open as a running instance holds it
        const char *previous_after;
    };
    const Case cases[] = {
        {"the end of the last run\r\n", "an older part\r\n", false, "the end of the last run\r\n"},
        {"the end of the last run\r\n", nullptr, false, "the end of the last run\r\n"},
        {"", "an older part\r\n", false, "an older part\r\n"},
        {nullptr, nullptr, false, nullptr},
        {"the running instance's lines\r\n", "an older part\r\n", true, "an older part\r\n"},
    };
    const std::string previous_name = "Corvenlake Debug Log (previous).txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last_run ? c.last_run : "no log");
        TempDir dir;
        const std::string log_name = dir.file("Corvenlake Debug Log.txt");
        if (c.last_run) {
            ASSERT_TRUE(write_file(log_name, c.last_run));
        }
        if (c.older) {
            ASSERT_TRUE(write_file(dir.file(previous_name), c.older));
        }
        HANDLE running = INVALID_HANDLE_VALUE;
        if (c.running) {
            running = CreateFileA(log_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, running);
        }
        RunResult r = run_child("debug_log_restart", temp_run_options(dir.path()));
        if (running != INVALID_HANDLE_VALUE) CloseHandle(running);
        ASSERT_EQ(0u, r.exit_code);
        std::string log;
        ASSERT_TRUE(read_file(log_name, &log));
        if (c.running) {
            EXPECT_EQ(c.last_run, log);
        } else {
            EXPECT_EQ(std::vector<std::string>{"this run\r\n"}, read_debug_log(dir.path()));
        }
        std::string previous;
        if (c.previous_after) {
            ASSERT_TRUE(read_file(dir.file(previous_name), &previous));
            EXPECT_EQ(c.previous_after, previous);
        } else {
            EXPECT_FALSE(file_exists(dir.file(previous_name)));
        }
    }
}

TEST_CHILD(debug_log_service)
{
    debug_open_log(1);
    debug_printf("service\n");
    return 0;
}

TEST(DebugLog, TheServiceWritesItsOwnFile)
{
    TempDir dir;
    RunResult r = run_child("debug_log_service", temp_run_options(dir.path()));
    ASSERT_EQ(0u, r.exit_code);
    EXPECT_EQ(std::vector<std::string>{"service\r\n"}, read_debug_log(dir.path(), true));
    EXPECT_FALSE(file_exists(dir.file("Corvenlake Debug Log.txt")));
}

TEST_CHILD(debug_log_past_its_bound)
{
    debug_open_log(0);
    _debug_log_max_bytes = 2048;
    for (int i = 0; i < 400; i++) debug_printf("line %03d of the flood\n", i);
    // A line longer than the bound still goes out whole, in a part of its own.
    debug_printf("%s\n", std::string(3000, 'L').c_str());
    debug_printf("after the long line\n");
    debug_close_log();
    return 0;
}

TEST(DebugLog, ALogAtItsBoundStartsAnewKeepingThePreviousPartOnce)
{
    TempDir dir;
    RunResult r = run_child("debug_log_past_its_bound", temp_run_options(dir.path()));
    ASSERT_EQ(0u, r.exit_code);
    const std::string note =
        "the log reached its bound and began anew; its previous part is in the file of the same name with "
        "\"(previous)\"\r\n";
    // The current part: the note, then the last line; the previous one: the note and the long line.
    EXPECT_EQ((std::vector<std::string>{note, "after the long line\r\n"}), read_debug_log(dir.path()));
    std::string previous;
    ASSERT_TRUE(read_file(dir.file("Corvenlake Debug Log (previous).txt"), &previous));
    EXPECT_EQ(debug_stamp_length + note.size() + debug_stamp_length + 3002, previous.size());
    EXPECT_NE(std::string::npos, previous.find(std::string(3000, 'L') + "\r\n"));
}

TEST_CHILD(debug_log_parts_of_a_flood)
{
    debug_open_log(0);
    _debug_log_max_bytes = 2048;
    for (int i = 0; i < 400; i++) debug_printf("line %03d of the flood\n", i);
    debug_close_log();
    return 0;
}

TEST(DebugLog, EachPartStaysWithinTheBoundAndTheLinesFollowOnAcrossThem)
{
    TempDir dir;
    RunResult r = run_child("debug_log_parts_of_a_flood", temp_run_options(dir.path()));
    ASSERT_EQ(0u, r.exit_code);
    std::string bytes[2];
    ASSERT_TRUE(read_file(dir.file("Corvenlake Debug Log (previous).txt"), &bytes[0]));
    ASSERT_TRUE(read_file(dir.file("Corvenlake Debug Log.txt"), &bytes[1]));
    // The lines of both parts, without the notes, are the last of the flood in order.
    std::vector<int> numbers;
    for (const std::string &part : bytes) {
        EXPECT_LE(part.size(), 2048u);
        for (size_t at = 0; (at = part.find("line ", at)) != std::string::npos; at += 5)
            numbers.push_back(atoi(part.c_str() + at + 5));
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(399, numbers.back());
    for (size_t i = 1; i < numbers.size(); i++) EXPECT_EQ(numbers[i - 1] + 1, numbers[i]);
    // Both parts are full but for the room of one line.
    EXPECT_GT(bytes[0].size() + bytes[1].size(), 2048u);
}

// ---------------------------------------------------------------------------------------------
// The console, in children

TEST_CHILD(debug_console_colors)
{
    debug_show_console(1);
    if (!debug_is_console_shown()) {
        return 10;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_CHAR) {
        return 11;
    }
    const WORD base = FOREGROUND_GREEN | BACKGROUND_BLUE;
    struct Row {
        uint32_t color;
        WORD expected;
    };
    const Row rows[] = {
        {0x00FF0000, base},  // alpha 0: the attribute is left alone
        {0xFF000000, FOREGROUND_INTENSITY | BACKGROUND_BLUE},
        {0x80123456,
         FOREGROUND_INTENSITY | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE},
        {DEBUG_MAGENTA, FOREGROUND_INTENSITY | FOREGROUND_RED | FOREGROUND_BLUE | BACKGROUND_BLUE},
    };
    int code = 20;
    for (const Row &row : rows) {
        SetConsoleTextAttribute(out, base);
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(out, &info)) {
            return 12;
        }
        COORD at = info.dwCursorPosition;
        debug_color_printf(row.color, "X\n");
        WORD attr = 0;
        DWORD read = 0;
        if (!ReadConsoleOutputAttribute(out, &attr, 1, at, &read) || read != 1) {
            return 13;
        }
        if (attr != row.expected) {
            return code;
        }
        // The attribute in force before the message is back.
        if (!GetConsoleScreenBufferInfo(out, &info) || info.wAttributes != base) {
            return code + 1;
        }
        code += 2;
    }

    // "a\nb": a line break after 'a' only.
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out, &info);
    COORD at = info.dwCursorPosition;
    debug_printf("a\nb");
    wchar_t cells[2];
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, &cells[0], 1, COORD{0, at.Y}, &read);
    ReadConsoleOutputCharacterW(out, &cells[1], 1, COORD{0, SHORT(at.Y + 1)}, &read);
    if (cells[0] != L'a' || cells[1] != L'b') {
        return 40;
    }
    GetConsoleScreenBufferInfo(out, &info);
    if (info.dwCursorPosition.X != 1 || info.dwCursorPosition.Y != at.Y + 1) {
        return 41;
    }
    return 0;
}

TEST(DebugConsole, ColoursBecomeBrightAttributesOfTheirNonZeroBytes)
{
    RunOptions opts;
    opts.stdout_mode = ChildStdout::new_console;
    RunResult r = run_child("debug_console_colors", opts);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(0u, r.exit_code);
}

TEST_CHILD(debug_console_redirected)
{
    debug_show_console(1);
    debug_printf("shown \xC3\xA9\n");
    debug_printf("a\nb");
    debug_printf("\n");
    debug_color_printf(DEBUG_RED, "red\r\n");
    if (!debug_is_console_shown()) {
        return 2;
    }
    debug_show_console(0);
    if (debug_is_console_shown()) {
        return 3;
    }
    debug_printf("dropped\n");
    return 0;
}

TEST(DebugConsole, ARedirectedOutputKeepsReceivingUtf8Lines)
{
    RunOptions opts;
    opts.stdout_mode = ChildStdout::file;
    RunResult r = run_child("debug_console_redirected", opts);
    ASSERT_EQ(0u, r.exit_code);
    EXPECT_EQ("shown \xC3\xA9\r\na\r\nb\r\nred\r\n", r.out);
}

TEST_CHILD(debug_console_hidden_log_kept)
{
    debug_open_log(0);
    debug_show_console(1);
    debug_printf("while shown\n");
    debug_show_console(0);
    debug_printf("kept\n");
    debug_close_log();
    // Neither file nor console now: dropped, and the deleted lock is never touched.
    debug_printf("dropped\n");
    return 0;
}

TEST(DebugConsole, HidingTheConsoleKeepsTheLogFileWriting)
{
    TempDir dir;
    RunOptions opts = temp_run_options(dir.path());
    opts.stdout_mode = ChildStdout::new_console;
    RunResult r = run_child("debug_console_hidden_log_kept", opts);
    ASSERT_EQ(0u, r.exit_code);
    EXPECT_EQ((std::vector<std::string>{"while shown\r\n", "kept\r\n"}), read_debug_log(dir.path()));
}

}  // namespace debug_test
