// Winsock before anything that brings in windows.h.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/event.h"
#include "services/lng_internal.h"
#include "net/update_check.h"
#include "net/update_check_internal.h"
#include "support/event_window.h"
#include "support/harness.h"
#include "support/loopback_server.h"
#include "support/scoped_value.h"
#include "support/test_buf.h"

namespace update_check_test {

namespace {

// What the owner saw, callback by callback: the code and the text it read then.
struct Call {
    // No text getter runs for UPDATE_CHECK_UP_TO_DATE, so such a call records whatever a fresh
    // TestBuf holds.
    int result;
    std::string text;  // status text for 1, error text for 3, message for 0
};

// The callback gets a pointer to this as its param. The fixture keeps a single Owner and assigns
// over it, so its address stays the same from one check to the next.
struct Owner {
    update_check *uc = nullptr;
    std::vector<Call> calls;
    // Filled only on UPDATE_CHECK_NEWER; after other results it keeps the zeros of a fresh Owner.
    int32_t version[4] = {};
    // The condition the message pump waits for. It is set by the first code other than
    // UPDATE_CHECK_STATUS, or when the callback destroys the checker itself.
    bool done = false;
    // Destroys the checker from its own status callback once this status text is shown.
    std::string destroy_at_status;
};

// Reads the text that belongs to the code while the checker still exists, then records both. It
// goes through owner->uc, so that pointer must already be assigned when the first callback
// arrives; the tests get this by pumping events only after update_check_create has returned.
void owner_callback(void *param, int result)
{
    Owner *owner = (Owner *)param;
    TestBuf text;
    if (result == UPDATE_CHECK_STATUS) update_check_get_status_text(owner->uc, &text.b);
    if (result == UPDATE_CHECK_FAILED) update_check_get_error_text(owner->uc, &text.b);
    if (result == UPDATE_CHECK_NEWER) update_check_get_version(owner->uc, owner->version, &text.b);
    owner->calls.push_back({result, text.str()});
    if (result != UPDATE_CHECK_STATUS) owner->done = true;
    // The call has been recorded before the destruction, so the triggering text stays the last
    // entry. Setting uc to null keeps run_check and TearDown from destroying the checker a second
    // time, and done ends the pump since no final result will come.
    if (result == UPDATE_CHECK_STATUS && !owner->destroy_at_status.empty() &&
        text.str() == owner->destroy_at_status) {
        update_check_destroy(owner->uc);
        owner->uc = nullptr;
        owner->done = true;
    }
}

// In the order the steps happen, so an index here serves as a step number. The address inside two
// of the texts is the host that SetUp puts into string 615.
const char *const status_texts[] = {"Starting Winsock...",        "Looking up 127.0.0.1...",
                                    "Creating socket...",         "Connecting to 127.0.0.1...",
                                    "Sending version request...", "Waiting for response..."};

// One chunk of a chunked body.
std::string chunk(const std::string &data, const std::string &extension = "")
{
    // The size line is in hex and counts only the data, not the extension or the line ends. For
    // "96\r\n" with ";ext=1" the result is "4;ext=1\r\n96\r\n\r\n". Eight hex digits and the
    // terminator fit easily in 16 bytes.
    char size[16];
    snprintf(size, sizeof(size), "%x", unsigned(data.size()));
    return size + extension + "\r\n" + data + "\r\n";
}

// The headers give neither a length nor a chunked encoding, so the body runs until the connection
// closes. The keys land directly under the section the checker looks for.
std::string update_ini(const std::string &keys)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n[Corvenlake]\r\n" + keys;
}

// The update server is a server of the test on 127.0.0.1:80 (the language strings point there);
// the events reach a message-only window of the test, which pumps them.
class UpdateCheckPort80 : public testing::Test {
protected:
    // String 615 supplies the host to look up and connect to, 616 the address of the normal update
    // file. The beta address is not replaced, which shows in RequestAndStatusSteps.
    void SetUp() override
    {
        _lng_test_set_string(615, "127.0.0.1");
        _lng_test_set_string(616, "http://127.0.0.1/Corvenlake/update.ini");
    }
    // Runs after a failed ASSERT too, so a check that timed out is destroyed here, before the
    // strings and the globals go back to their former values.
    void TearDown() override
    {
        if (owner_.uc) update_check_destroy(owner_.uc);
        _lng_test_reset();
        max_recv_size = saved_max_recv_size_;
        beta_updates = saved_beta_updates_;
    }

    void drain() { events_.drain(); }

    // Runs one check to its end; false when it did not end in time.
    bool run_check(DWORD timeout_ms = 60000)
    {
        // Clears the calls, version and done flag of the previous check. The previous checker must
        // be gone by now, because this also overwrites the only pointer to it.
        owner_ = Owner();
        owner_.uc = update_check_create(&owner_, owner_callback);
        // On a timeout the checker is left in owner_.uc for TearDown to destroy.
        if (!events_.pump_until([this] { return owner_.done; }, timeout_ms)) return false;
        if (owner_.uc) update_check_destroy(owner_.uc);
        owner_.uc = nullptr;
        // Events still queued for the finished check are handled now, so they cannot be counted in
        // the next one.
        drain();
        return true;
    }

    // Needs at least one recorded call. A true result from run_check guarantees that, because done
    // is set only after a call has been recorded.
    const Call &last_call() const { return owner_.calls.back(); }

    EventWindow events_;
    Owner owner_;
    // Both values are captured when the fixture is constructed, before a test body can change the
    // globals.
    int32_t saved_max_recv_size_ = max_recv_size;
    int8_t saved_beta_updates_ = beta_updates;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself.
#define SKIP_WITHOUT_PORT_80(server)                                                                         \
    if ((server).bind_error()) GTEST_SKIP() << (server).skip_reason()

TEST_F(UpdateCheckPort80, RepliesGiveResults)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    const std::string version_895 = "major=1\r\nminor=4\r\nrevision=1\r\nbuild=895\r\n";
    const std::string section_895 = "[Corvenlake]\r\n" + version_895;
    // Makes the body larger than 100 KB, to show that a limit of 0 means no limit.
    const std::string padding = "pad=" + std::string(100 * 1024, 'x') + "\r\n";
    struct Case {
        const char *what;
        std::vector<std::string> pieces;  // empty: the server closes at once
        int32_t max_recv;
        int result;
        const char *error;
    };
    const Case cases[] = {
        {"the same version", {update_ini(version_895)}, 8388608, UPDATE_CHECK_UP_TO_DATE, ""},
        {"a newer build",
         {update_ini("major=1\r\nminor=4\r\nrevision=1\r\nbuild=896\r\n")},
         8388608,
         UPDATE_CHECK_NEWER,
         ""},
        {"a newer major",
         {update_ini("major=2\r\nminor=0\r\nrevision=0\r\nbuild=0\r\n")},
         8388608,
         UPDATE_CHECK_NEWER,
         ""},
        {"an older minor",
         {update_ini("major=1\r\nminor=3\r\nrevision=0\r\nbuild=9999\r\n")},
         8388608,
         UPDATE_CHECK_UP_TO_DATE,
         ""},
        {"no build",
         {update_ini("major=1\r\nminor=4\r\nrevision=1\r\n")},
         8388608,
         UPDATE_CHECK_FAILED,
         "Latest version information not found."},
        {"no section",
         {"HTTP/1.1 200 OK\r\n\r\n[Other]\r\nmajor=9\r\n"},
         8388608,
         UPDATE_CHECK_FAILED,
         "Latest version information not found."},
        {"an empty reply", {}, 8388608, UPDATE_CHECK_FAILED, "Latest version information not found."},
        {"a 404 page",
         {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html><body>Not Found</body></html>"},
         8388608,
         UPDATE_CHECK_FAILED,
         "Latest version information not found."},
        {"chunks split inside the build",
         {"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n",
          chunk("[Corvenlake]\r\nmajor=1\r\nminor=4\r\nrevision=1\r\nbuild=8"), chunk("96\r\n", ";ext=1"),
          "0\r\n\r\n"},
         8388608,
         UPDATE_CHECK_NEWER,
         ""},
        {"a malformed chunk",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n[Corvenlake]\r\n"},
         8388608,
         UPDATE_CHECK_FAILED,
         "Failed to receive version."},
        {"a content length ends the body",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(section_895.size()) + "\r\n\r\n" +
          section_895 + "build=896\r\n"},
         8388608,
         UPDATE_CHECK_UP_TO_DATE,
         ""},
        {"a body over the limit",
         {"HTTP/1.1 200\r\n\r\n" + std::string(20, 'b')},
         16,
         UPDATE_CHECK_FAILED,
         "Failed to receive version."},
        {"no limit", {update_ini(version_895 + padding)}, 0, UPDATE_CHECK_UP_TO_DATE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        max_recv_size = c.max_recv;
        // The reply is queued before the check starts, and one server serves the whole table in
        // order.
        if (c.pieces.empty())
            server.answer_close();
        else
            server.answer(c.pieces);
        ASSERT_TRUE(run_check());
        EXPECT_EQ(c.result, last_call().result);
        // Only a failure has an error text; the empty strings in the other rows are not compared.
        if (c.result == UPDATE_CHECK_FAILED) {
            EXPECT_EQ(c.error, last_call().text);
        }
    }
}

// A newer version may bring a message. Its escapes are decoded only inside quotes; without quotes
// the message comes out empty, but the result is still UPDATE_CHECK_NEWER.
TEST_F(UpdateCheckPort80, MessageIsUnescapedWhenQuoted)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    const std::string newer = "major=1\r\nminor=5\r\nrevision=0\r\nbuild=0\r\n";
    struct Case {
        const char *message_line;
        const char *message;
    };
    // The backslashes are doubled for C++. On the wire the first line reads
    // message="New:\n\tfaster \"search\"\\done", and the decoded text holds a real line feed, a
    // tab, two quotes and one backslash.
    const Case cases[] = {
        {"message=\"New:\\n\\tfaster \\\"search\\\"\\\\done\"\r\n", "New:\n\tfaster \"search\"\\done"},
        {"message=New version\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message_line);
        server.answer({update_ini(newer + c.message_line)});
        ASSERT_TRUE(run_check());
        ASSERT_EQ(UPDATE_CHECK_NEWER, last_call().result);
        EXPECT_EQ(c.message, last_call().text);
        EXPECT_EQ(1, owner_.version[0]);
        EXPECT_EQ(5, owner_.version[1]);
    }
}

TEST_F(UpdateCheckPort80, RequestAndStatusSteps)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    // Both settings use the same reply, so only the requested address may differ.
    for (bool beta : {false, true}) {
        SCOPED_TRACE(beta);
        beta_updates = beta ? 1 : 0;
        server.answer({update_ini("major=1\r\nminor=4\r\nrevision=1\r\nbuild=895\r\n")});
        ASSERT_TRUE(run_check());
        // The beta address is not one of the strings SetUp replaces. The connection still goes to
        // the test server, as host and address come from separate settings.
        std::string url = beta ? "http://www.corvenlake.example/Corvenlake/beta-update.ini"
                               : "http://127.0.0.1/Corvenlake/update.ini";
        // Compares the whole request, so the order of the headers and the closing blank line count
        // as well. The GET line carries the full address, not just the path.
        EXPECT_EQ("GET " + url +
                      " HTTP/1.1\r\n"
                      "Host: 127.0.0.1\r\n"
                      "User-Agent: Mozilla/5.0 (compatible; Corvenlake/1.4.1.895 (x64); "
                      "+http://www.corvenlake.example/Corvenlake/)\r\n"
                      "Accept: text/plain\r\n"
                      "Connection: close\r\n"
                      "Cache-Control: no-cache\r\n"
                      "Cache-Control: max-age=0\r\n"
                      "\r\n",
                  server.requests().back());
        // Six status calls, each reading the latest text, so the texts never go back; then the one result.
        ASSERT_EQ(7u, owner_.calls.size());
        // A text may repeat when the check moves on before the callback reads it: steps 0, 2, 2,
        // 3, 5, 5 would pass.
        int previous = 0;
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(UPDATE_CHECK_STATUS, owner_.calls[i].result);
            // Stays -1 for a text that is not in the table, which then fails the comparison with
            // previous.
            int step = -1;
            for (int s = 0; s < 6; s++)
                if (owner_.calls[i].text == status_texts[s]) step = s;
            EXPECT_GE(step, previous) << owner_.calls[i].text;
            previous = step;
        }
        // The last status call must have read the final step, waiting for the response.
        EXPECT_EQ(5, previous);
        EXPECT_EQ(UPDATE_CHECK_UP_TO_DATE, owner_.calls[6].result);
    }
}

TEST_F(UpdateCheckPort80, NoListenerFailsToConnect)
{
    {
        // Binding port 80 and releasing it at the end of the block shows that no other program is
        // listening there. The check that follows is then refused with 10061, WSAECONNREFUSED.
        LoopbackServer server;
        SKIP_WITHOUT_PORT_80(server);
    }
    ASSERT_TRUE(run_check());
    EXPECT_EQ(UPDATE_CHECK_FAILED, last_call().result);
    EXPECT_EQ("connect failed 10061", last_call().text);
}

// Destroys the checker inside its own callback while the server holds the connection open without
// answering. The test can finish only if the destruction does not wait for a reply.
TEST_F(UpdateCheckPort80, DestroyWhileTheServerIsSilentReturns)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    server.answer_silence();
    owner_ = Owner();
    owner_.destroy_at_status = "Waiting for response...";
    owner_.uc = update_check_create(&owner_, owner_callback);
    ASSERT_TRUE(events_.pump_until([this] { return owner_.done; }));
    EXPECT_EQ(nullptr, owner_.uc);
    // Draining after the destruction must not add a call: an owner that has destroyed its checker
    // hears no more from it.
    size_t calls = owner_.calls.size();
    drain();
    EXPECT_EQ(calls, owner_.calls.size());
    EXPECT_EQ("Waiting for response...", owner_.calls.back().text);
}

// Peers that never end the reply: the header lines count against the receive limit, and the
// whole exchange has a deadline; both end in the receive failure.
TEST_F(UpdateCheckPort80, EndlessRepliesFailWithinTheLimits)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    struct Case {
        const char *what;
        std::string head, piece;
        uint32_t pause_ms;
        int32_t max_recv;
        uint32_t deadline_ms;
    };
    // Each pad line is 1009 bytes, so about 65 of them exceed the limit of 65536. The other two
    // send one byte every 100 ms and reach roughly ten bytes in their 1000 ms, far below the size
    // limit, so only the deadline can end them: once inside an unfinished header line, once inside
    // the body.
    const Case cases[] = {
        {"endless header lines", "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(1000, 'x') + "\r\n", 0, 65536,
         UPDATE_CHECK_DEADLINE_MS},
        {"a byte now and then", "HTTP/1.1 200 OK\r\n", "x", 100, 8388608, 1000},
        {"a body byte now and then", update_ini(""), "x", 100, 8388608, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        max_recv_size = c.max_recv;
        // Lasts for one round of the loop, so the next case starts from the normal deadline.
        ScopedValue<uint32_t> deadline(_update_check_deadline_ms, c.deadline_ms);
        server.answer_endless(c.head, c.piece, c.pause_ms);
        // Shorter than the default wait, so a reply that is never cut off fails the test sooner.
        ASSERT_TRUE(run_check(20000));
        EXPECT_EQ(UPDATE_CHECK_FAILED, last_call().result);
        EXPECT_EQ("Failed to receive version.", last_call().text);
    }
}

// Version numbers past what a field holds are as missing as no number.
TEST_F(UpdateCheckPort80, VersionsThatDoNotFitAreNotFound)
{
    LoopbackServer server;
    SKIP_WITHOUT_PORT_80(server);
    struct Case {
        const char *build;
        int result;
    };
    // 2147483647 is the largest signed 32-bit value and still counts. 4294967296 and
    // 18446744073709551616 are 2^32 and 2^64; cut to 32 or 64 bits they would become build 0 and
    // pass for an older version instead of failing.
    const Case cases[] = {
        {"2147483647", UPDATE_CHECK_NEWER},
        {"2147483648", UPDATE_CHECK_FAILED},
        {"18446744073709551616", UPDATE_CHECK_FAILED},
        {"4294967296", UPDATE_CHECK_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.build);
        server.answer(
            {update_ini(std::string("major=1\r\nminor=4\r\nrevision=1\r\nbuild=") + c.build + "\r\n")});
        ASSERT_TRUE(run_check());
        EXPECT_EQ(c.result, last_call().result);
        if (c.result == UPDATE_CHECK_FAILED) {
            EXPECT_EQ("Latest version information not found.", last_call().text);
        }
    }
}

// The socket helpers against a server on any free port.
TEST(SocketHelpers, LinesAndBodiesAcrossWritesAndBlocks)
{
    // Port 0 lets the system choose a free port, so unlike the port 80 tests this one has no
    // reason to skip.
    LoopbackServer server(0);
    ASSERT_EQ(0, server.bind_error());
    const std::string long_line(65527, 'h');
    const std::string big_body(70000, 'z');
    // The writes break in the middle of words and between a carriage return and its line feed.
    // "second" ends in a bare line feed, and "last" has no line end at all, only the close of the
    // connection.
    server.answer({"GET", " /a HTT", "P/1.1\r", "\nsecond\nthird", "\r\n" + long_line + "\r", "\nlast"});
    server.answer({"line\r\n" + big_body});
    int32_t saved = max_recv_size;
    // The helpers work under this global limit, so it is set well above both replies.
    max_recv_size = 8388608;
    SOCKET s = loopback_connect(server.port());
    ASSERT_NE(INVALID_SOCKET, s);
    ASSERT_EQ(4, send(s, "\r\n\r\n", 4, 0));
    std::vector<std::string> lines;
    TestBuf line;
    for (int i = 0; i < 5; i++) {
        // All five reads must return 1, including the one for "last", which is ended by the close.
        ASSERT_EQ(1, socket_recv_line((uintptr_t)s, &line.b));
        lines.push_back(line.str());
    }
    EXPECT_EQ((std::vector<std::string>{"GET /a HTTP/1.1", "second", "third", long_line, "last"}), lines);
    closesocket(s);

    // The second connection gets the second queued answer.
    s = loopback_connect(server.port());
    ASSERT_NE(INVALID_SOCKET, s);
    ASSERT_EQ(1, socket_send_printf((uintptr_t)s, "%s %d\r\n\r\n", "request", 7));
    ASSERT_EQ(1, socket_recv_line((uintptr_t)s, &line.b));
    EXPECT_EQ("line", line.str());
    TestBuf body;
    // The start of the body may arrive together with "line". Comparing all 70000 bytes shows that
    // reading the line did not swallow any of them.
    ASSERT_EQ(1, socket_recv_all((uintptr_t)s, &body.b));
    EXPECT_EQ(big_body, body.str());
    closesocket(s);
    EXPECT_EQ("request 7\r\n\r\n", server.requests().back());
    max_recv_size = saved;
}

}  // namespace

}  // namespace update_check_test
