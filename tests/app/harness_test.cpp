// The test harness itself: every later test leans on the dismisser, the watcher and the log reader.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "os/os_init.h"
#include "support/harness.h"

namespace harness_test {

// The child's exit code is the id of the button that closed the box, which lets the parent check
// the answer. The optional argument is the box type in decimal; without it the box is MB_OK.
TEST_CHILD(show_message_box)
{
    std::vector<std::string> args = child_arguments();
    UINT type = args.empty() ? MB_OK : (UINT)std::stoul(args[0]);
    return MessageBoxW(nullptr, L"box text \u00e9", L"box caption", type);
}

// The comparison happens in the child, byte for byte in UTF-8, and only the verdict travels back:
// 0 when exactly two arguments match, 1 otherwise.
TEST_CHILD(echo_arguments_back)
{
    std::vector<std::string> args = child_arguments();
    return args.size() == 2 && args[0] == "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" && args[1] == "\xF0\x9F\x93\x81"
               ? 0
               : 1;
}

TEST(Harness, AChildGetsItsArgumentsInUtf8EvenOutsideTheAnsiCodePage)
{
    RunOptions options;
    // The quotes keep the space inside the first argument. The second lies beyond the Basic
    // Multilingual Plane, so it takes a surrogate pair in UTF-16.
    options.args = "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\" \xF0\x9F\x93\x81";
    EXPECT_EQ(0u, run_child("echo_arguments_back", options).exit_code);
}

TEST(Harness, DismisserRecordsTheBoxOfAChildAndAnswersWithTheChosenButton)
{
    struct Case {
        UINT type;
        int button;
    };
    // The MB_YESNO case expects IDNO, so the child must exit with 7, not with IDYES (6).
    const Case cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDNO}};
    for (const Case &c : cases) {
        std::unique_ptr<ModalDismisser> dismisser;
        RunOptions opts;
        opts.args = std::to_string(c.type);
        // The dismisser needs the child's process id, known only once it has started. It is
        // declared outside the callback so that its boxes can still be read after the run.
        opts.on_started = [&](DWORD pid) { dismisser = std::make_unique<ModalDismisser>(pid, c.button); };
        RunResult run = run_child("show_message_box", opts);
        ASSERT_TRUE(dismisser);
        EXPECT_EQ((DWORD)c.button, run.exit_code);
        std::vector<ModalBox> boxes = dismisser->boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("box caption", boxes[0].caption);
        EXPECT_EQ("box text \xC3\xA9", boxes[0].text);
    }
}

TEST(Harness, DefaultWatcherClosesAStrayBoxAndFailsTheRunningTest)
{
    // MessageBoxW blocks this thread until the box closes, so the failure has to be caught from
    // other threads too.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(MessageBoxW(nullptr, L"stray", L"left open", MB_OK),
                                           "caption \"left open\", text \"stray\"");
}

TEST(Harness, DebugLogReaderStripsStampsAndJoinsContinuationLines)
{
    TempDir temp;
    // The unstamped "b" belongs to the entry before it, giving "a\nb\r\n". Line endings are kept,
    // and an entry with no text still counts, as "\n".
    ASSERT_TRUE(write_file(temp.file("Corvenlake Debug Log.txt"), "2024-01-02 03:04:05.678: abc\r\n"
                                                                  "2024-01-02 03:04:05.679: a\n"
                                                                  "b\r\n"
                                                                  "2024-01-02 03:04:05.680: \n"));
    ASSERT_TRUE(
        write_file(temp.file("Corvenlake Service Debug Log.txt"), "2024-01-02 03:04:05.678: svc\r\n"));
    EXPECT_EQ((std::vector<std::string>{"abc\r\n", "a\nb\r\n", "\n"}), read_debug_log(temp.path()));
    EXPECT_EQ((std::vector<std::string>{"svc\r\n"}), read_debug_log(temp.path(), true));
}

namespace {
std::string bad_log_folder;  // EXPECT_NONFATAL_FAILURE cannot see locals
}

TEST(Harness, DebugLogReaderFailsOnALogThatDoesNotStartWithAStamp)
{
    TempDir temp;
    bad_log_folder = temp.path();
    // This stamp lacks the milliseconds, so it does not count as one.
    ASSERT_TRUE(write_file(temp.file("Corvenlake Debug Log.txt"), "2024-01-02 03:04:05: abc\r\n"));
    EXPECT_NONFATAL_FAILURE(read_debug_log(bad_log_folder), "does not begin with a time stamp");
}

namespace {
BOOL WINAPI never_admin()
{
    return FALSE;
}
}  // namespace

TEST(Harness, EntryOverrideHoldsForItsScopeOnly)
{
    auto original = os_IsUserAnAdmin;
    {
        // The inner block ends the override's lifetime before the last check compares the entry
        // with the saved pointer.
        EntryOverride no_admin(os_IsUserAnAdmin, never_admin);
        EXPECT_EQ(&never_admin, os_IsUserAnAdmin);
        EXPECT_FALSE(os_is_user_an_admin());
    }
    EXPECT_EQ(original, os_IsUserAnAdmin);
}

}  // namespace harness_test
