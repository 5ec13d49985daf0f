// The CTP server's query extension in this process: the result reply, its window and sort, the
// searches it saves, both aborts, and the reply produced only as fast as the peer reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_test_util.h"
#include "query/db_query.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace ctp_query_test {

namespace {

// The last piece is pushed before the return even when it is empty, so the result holds at least
// one line: an empty reply gives one empty string, and text ending in a line feed gives an empty
// last line.
std::vector<std::string> split_lines(const std::string &reply)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = reply.find('\n', start);
        lines.push_back(reply.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// The result lines of a reply (between the count and the end).
std::vector<std::string> results_of(const std::string &reply)
{
    std::vector<std::string> lines = split_lines(reply);
    // A reply needs its heading, count and end before anything can be cut off. A one-line error
    // would put begin() + 2 past the end of the vector; with exactly three lines both iterators
    // meet and the result is empty.
    if (lines.size() < 3) return {};
    return std::vector<std::string>(lines.begin() + 2, lines.end() - 1);
}

// A one-line reply, such as an abort or an error, has no count and gives an empty string, so the
// comparison in the test fails instead of reading past the vector.
std::string count_line(const std::string &reply)
{
    std::vector<std::string> lines = split_lines(reply);
    return lines.size() > 1 ? lines[1] : "";
}

TEST(CtpQuery, RepliesWindowAndSortComeFromTheResults)
{
    CtpServerScope server;
    SearchPause pause;
    // Released at once, the pause holds no search back and only records whether one was entered.
    pause.release();
    std::vector<std::string> options;
    std::string full, again, window, resorted, none, unknown;
    // The session lives outside both client runs, so the second run meets the connection, options
    // and results that the first one left.
    Session s;
    ASSERT_TRUE(run_client([&] {
        if (!s.open(server.port()) || !s.login()) return;
        // The option words are sent in mixed case, while the replies expected below have one fixed
        // spelling.
        for (const char *line : {"Corvenlake SEARCH .txt", "Corvenlake PATH_COLUMN 1",
                                 "Corvenlake count 4294967295", "Corvenlake sort NAME_ASCENDING"}) {
            options.push_back(s.cmd(line));
        }
        full = s.cmd("Corvenlake QUERY");
    }));
    // Without this check the later EXPECT_FALSE would prove nothing: it shows that the pause does
    // notice a search when one runs.
    ASSERT_TRUE(pause.entered());
    pause.reset_entered();
    ASSERT_TRUE(run_client([&] {
        again = s.cmd("Corvenlake QUERY");
        s.cmd("Corvenlake OFFSET 1");
        s.cmd("Corvenlake COUNT 2");
        window = s.cmd("Corvenlake QUERY");
        // The window is opened fully again before the sort changes, so that the resorted reply can
        // be compared with the whole list reversed.
        s.cmd("Corvenlake OFFSET 0");
        s.cmd("Corvenlake COUNT 4294967295");
        s.cmd("Corvenlake SORT name_descending");
        resorted = s.cmd("Corvenlake QUERY");
        s.cmd("Corvenlake COUNT 0");
        none = s.cmd("Corvenlake QUERY");
        unknown = s.cmd("Corvenlake FROB 1");
    }));
    // Neither the repeat, nor the window, nor the new sort ran a search.
    EXPECT_FALSE(pause.entered());
    std::vector<std::string> expected_options = {"200 Search set to (.txt).", "200 Path column set to (1).",
                                                 "200 Count set to (4294967295).",
                                                 "200 Sort set to (NAME_ASCENDING)."};
    EXPECT_EQ(expected_options, options);
    std::vector<std::string> lines = split_lines(full);
    // Five lines are the heading, the count, the two lines of one result and the end; fewer would
    // make the reads of results[0] and results[1] below invalid.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ("200-Query results", lines[0]);
    EXPECT_EQ("200 End.", lines.back());
    std::vector<std::string> results = results_of(full);
    // Each result: its PATH line, then its FILE or FOLDER line.
    ASSERT_EQ(0u, results.size() % 2);
    size_t count = results.size() / 2;
    EXPECT_EQ(" RESULT_COUNT " + std::to_string(count), lines[1]);
    EXPECT_EQ(" PATH " + http_world().root, results[0]);
    EXPECT_EQ(" FILE #%.txt", results[1]);
    EXPECT_EQ(full, again);
    // The count line gives the number of matches, not the number of results in the window, so it
    // stays the same under OFFSET and COUNT.
    EXPECT_EQ(count_line(full), count_line(window));
    EXPECT_EQ(std::vector<std::string>(results.begin() + 2, results.begin() + 6), results_of(window));
    std::vector<std::string> reversed;
    for (size_t i = count; i-- > 0;) {
        reversed.push_back(results[2 * i]);
        reversed.push_back(results[2 * i + 1]);
    }
    EXPECT_EQ(reversed, results_of(resorted));
    // A count of zero still yields a complete reply with the full number of matches, just without
    // result lines.
    EXPECT_EQ("200-Query results\n" + count_line(full) + "\n200 End.", none);
    EXPECT_EQ("500 Unknown Corvenlake command.", unknown);
}

TEST(CtpQuery, ColumnsComeInTheirOrderAndFolderSizesAreUnknownUnlessStored)
{
    CtpServerScope server;
    std::string reply;
    ASSERT_TRUE(run_client([&] {
        Session s;
        if (!s.open(server.port()) || !s.login()) return;
        // The columns are switched on in an order unlike that of the reply, which shows that the
        // order of the commands does not decide the order of the lines.
        for (const char *option :
             {"SIZE_COLUMN", "ATTRIBUTES_COLUMN", "DATE_MODIFIED_COLUMN", "DATE_CREATED_COLUMN",
              "PATH_COLUMN", "FILE_LIST_FILENAME_COLUMN", "DATE_RECENTLY_CHANGED_COLUMN"}) {
            s.cmd(std::string("Corvenlake ") + option + " 1");
        }
        s.cmd("Corvenlake SEARCH empty");
        reply = s.cmd("Corvenlake QUERY");
    }));
    std::vector<std::string> results = results_of(reply);
    // One match with seven columns gives seven lines plus the closing FOLDER line; a second match
    // would break the fixed indexes used below.
    ASSERT_EQ(8u, results.size()) << reply;
    const char *keys[] = {" PATH ",
                          " ATTRIBUTES ",
                          " SIZE ",
                          " DATE_MODIFIED ",
                          " DATE_CREATED ",
                          " FILE_LIST_FILENAME",
                          " DATE_RECENTLY_CHANGED ",
                          " FOLDER empty"};
    // A find result of 0 means that the line starts with the key, so the varying values after it
    // are left unchecked.
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(0u, results[i].find(keys[i])) << results[i];
    // The value is the largest unsigned 64-bit number, 2^64 - 1, given in place of a size. It is
    // expected only when the database does not index folder sizes, as an indexed folder would have
    // a real one.
    if (!db_is_folder_size_indexed(http_world().db)) {
        EXPECT_EQ(" SIZE 18446744073709551615", results[2]);
    }
    EXPECT_EQ(" FILE_LIST_FILENAME ", results[5]);
}

// Shared by the hook and the client script. They are globals because the hook is a plain function
// pointer and cannot capture anything.
HANDLE hook_entered, byte_sent;
// Holds the server inside its pass until the client has sent a command. It signals hook_entered,
// waits for byte_sent, and then only watches the socket, so the bytes stay there for the server to
// find.
void send_byte_hook(SOCKET control)
{
    SetEvent(hook_entered);
    WaitForSingleObject(byte_sent, 30000);
    // The byte is on its way: wait for it to arrive at the socket.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(control, &readable);
    timeval limit = {30, 0};
    // Windows ignores the first argument of select, so 0 will do. The time limit of 30 seconds
    // keeps a lost byte from hanging the test.
    select(0, &readable, nullptr, nullptr, &limit);
}

TEST(CtpQuery, ABytePeerSentAbortsTheReplyItIsOwed)
{
    CtpServerScope server;
    Session s;
    std::string searching, aborted, noop, later;
    {
        SCOPED_TRACE("the search is still running");
        SearchPause pause;
        ASSERT_TRUE(run_client([&] {
            if (!s.open(server.port()) || !s.login()) return;
            s.cmd("Corvenlake SEARCH a.txt");
            // Sent without waiting for a reply, since none can come while the pause holds the
            // search.
            s.send_raw("Corvenlake QUERY\r\n");
        }));
        ASSERT_TRUE(pause.wait_entered());
        ASSERT_TRUE(run_client([&] {
            // One NOOP draws two replies: cmd reads the 426 that ends the query, and the next read
            // gets the answer to the NOOP itself.
            aborted = s.cmd("NOOP");
            noop = s.reply();
        }));
        // The search is let go only after the abort was answered, so the 426 cannot have depended
        // on the search finishing.
        pause.release();
        ASSERT_TRUE(pump_until_idle(http_world().db));
        ASSERT_TRUE(run_client([&] { later = s.cmd("NOOP"); }));
    }
    EXPECT_EQ("426 Query aborted.", aborted);
    EXPECT_EQ("200 OK.", noop);
    EXPECT_EQ("200 OK.", later);
    {
        SCOPED_TRACE("the file information is being read");
        std::string first, pass_aborted, after;
        // Both events are manual-reset and start unsignalled; once set they stay set, so a further
        // call of the hook would not block on them.
        hook_entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        byte_sent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(run_client([&] {
            s.cmd("Corvenlake SIZE_COLUMN 1");
            // This query runs before the hook is installed and shows that the same request
            // completes when nothing interrupts it.
            first = s.cmd("Corvenlake QUERY");
        }));
        {
            // The inner block puts the former hook back before the events are closed, so no later
            // query can wait on a closed handle.
            ScopedValue<void (*)(SOCKET)> hook(_ctp_first_pass_hook, send_byte_hook);
            ASSERT_TRUE(run_client([&] {
                s.send_raw("Corvenlake QUERY\r\n");
                // The NOOP must not leave before the pass has begun, or it could arrive outside
                // the stretch under test.
                WaitForSingleObject(hook_entered, 30000);
                s.send_raw("NOOP\r\n");
                SetEvent(byte_sent);
                pass_aborted = s.reply();
                after = s.reply();
            }));
        }
        CloseHandle(hook_entered);
        CloseHandle(byte_sent);
        EXPECT_EQ(" RESULT_COUNT 1", count_line(first));
        // The lower-case "query" tells this abort from the one during the search, whose reply says
        // "Query aborted."
        EXPECT_EQ("426 query aborted.", pass_aborted);
        EXPECT_EQ("200 OK.", after);
    }
}

TEST(CtpQuery, OthersAreAnsweredWhileASearchRunsUntilItsBudget)
{
    // A short timer makes the server look at its budget soon; it is set before the server starts.
    ScopedValue<UINT> timer(_ctp_limits.timer_ms, 50);
    CtpServerScope server;
    Session searcher, other;
    std::string noop, aborted, cwd;
    SearchPause pause;
    ASSERT_TRUE(run_client([&] {
        if (!searcher.open(server.port()) || !searcher.login()) return;
        searcher.cmd("Corvenlake SEARCH zz1");
        searcher.send_raw("Corvenlake QUERY\r\n");
    }));
    ASSERT_TRUE(pause.wait_entered());
    // A new connection, its login and a NOOP are answered at once; a CWD waits for the job's end.
    ASSERT_TRUE(run_client([&] {
        if (!other.open(server.port()) || !other.login()) return;
        noop = other.cmd("NOOP");
        other.send_raw("CWD /\r\n");
    }));
    // Waits until the CWD is really parked on its connection. Ending the search earlier could let
    // the CWD through without it ever having waited.
    ASSERT_TRUE(pump_until([] {
        for (ctp_connection *c = _ctp_server->first; c; c = c->next) {
            if (c->index_waiting) return true;
        }
        return false;
    }));
    {
        // The budget drops to zero only now, so the search outlives the checks above and is over
        // its budget at the server's next look.
        ScopedValue<uint64_t> budget(_ctp_limits.search_budget_ms, 0);
        ASSERT_TRUE(run_client([&] { aborted = searcher.reply(); }));
    }
    // The reply goes out as the flag is set; the job sees the flag at its next look.
    EXPECT_TRUE(pump_until([&] { return pause.left_by_cancel(); }));
    ASSERT_TRUE(run_client([&] { cwd = other.reply(); }));
    EXPECT_EQ("200 OK.", noop);
    EXPECT_EQ("426 Query aborted.", aborted);
    EXPECT_EQ("250 CWD successful. \"/\" is current directory.", cwd);
}

TEST(CtpQuery, ARebuildMakesTheSameQuerySearchAgain)
{
    CtpServerScope server;
    SearchPause pause;
    pause.release();
    Session s;
    std::string first, second;
    ASSERT_TRUE(run_client([&] {
        if (!s.open(server.port()) || !s.login()) return;
        s.cmd("Corvenlake SEARCH a.txt");
        first = s.cmd("Corvenlake QUERY");
    }));
    // Forgets the first search, so that entered() below can only speak of the second query.
    pause.reset_entered();
    ASSERT_NE(nullptr, _ctp_server->first);
    // The event is delivered by hand, with no real rebuild behind it. The data stay the same, so
    // the repeated search must give an identical reply.
    _ctp_connection_query_proc(_ctp_server->first, DB_QUERY_EVENT_REBUILD_STARTED);
    ASSERT_TRUE(run_client([&] { second = s.cmd("Corvenlake QUERY"); }));
    EXPECT_TRUE(pause.entered());
    EXPECT_EQ(first, second);
}

TEST(CtpQuery, RepliesWaitForAPeerThatDoesNotRead)
{
    ScopedValue<size_t> mark(_ctp_limits.output_high_water_bytes, 2048);
    CtpServerScope server;
    Session s;
    std::string first;
    ASSERT_TRUE(run_client([&] {
        int small = 4096;
        if (!s.open(server.port()) || !s.login()) return;
        setsockopt(s.s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char *>(&small), sizeof(small));
        s.cmd("Corvenlake PATH_COLUMN 1");
        // Read without hindrance, this reply serves as the pattern for the fifty below and as the
        // measure of one reply's size.
        first = s.cmd("Corvenlake QUERY");
    }));
    ASSERT_FALSE(first.empty());
    ctp_connection *c = _ctp_server->first;
    // Small buffers at both ends leave the system little room, so unread replies pile up in the
    // server's own output, where the mark applies.
    int small = 4096;
    setsockopt(c->socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&small), sizeof(small));
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::string> replies;
    size_t most = 0;
    // Keeps the largest unsent amount seen at the checks of the pump loops below.
    auto watch = [&] {
        most = std::max(most, _ctp_connection_unsent(c));
        return false;
    };
    std::string queries;
    for (int i = 0; i < 50; i++) queries += "Corvenlake QUERY\r\n";
    // CreateThread passes one pointer to a function that captures nothing, so this carries all
    // that the thread needs. It must live until the thread has ended, which the second pump loop
    // waits for.
    struct Reader {
        Session *s;
        HANDLE go;
        std::vector<std::string> *replies;
        std::string queries;
    } reader{&s, go, &replies, queries};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void *param) -> DWORD {
            Reader *r = static_cast<Reader *>(param);
            r->s->send_raw(r->queries);
            WaitForSingleObject(r->go, 60000);
            for (int i = 0; i < 50; i++) r->replies->push_back(r->s->reply());
            return 0;
        },
        &reader, 0, nullptr);
    // The server stops producing once its output is above the mark and holds the queries behind.
    ASSERT_TRUE(pump_until([&] {
        watch();
        // Both conditions count: the gate shows that the connection is held, and the unsent amount
        // shows that the output has passed the mark.
        return c->gate_waiting && c->output.unsent > _ctp_limits.output_high_water_bytes;
    }));
    SetEvent(go);
    ASSERT_TRUE(pump_until([&] {
        watch();
        // The wait has a zero time-out and only polls. Blocking here would stop the message loop
        // that serves the replies the reader is waiting for.
        return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
    }));
    CloseHandle(thread);
    CloseHandle(go);
    // At most one reply's worth beyond the mark: the last line produced under it and the replies
    // to the commands before.
    EXPECT_LE(most, _ctp_limits.output_high_water_bytes + first.size() + 2 * split_lines(first).size());
    ASSERT_EQ(50u, replies.size());
    // A reply that was stopped and resumed must match the unhindered one byte for byte.
    for (const std::string &r : replies) EXPECT_EQ(first, r);
}

}  // namespace

}  // namespace ctp_query_test
