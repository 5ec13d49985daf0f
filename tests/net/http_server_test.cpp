// The HTTP server in this process over real loopback sockets: the test thread is the server's UI
// thread, clients run on threads of their own, and the index covers real files in a temp folder.
#include "net/http_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/config_keys.h"
#include "app/ipc.h"
#include "app/ipc_internal.h"
#include "base/mem.h"
#include "base/parse.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "os/os_window.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/ipc_client.h"
#include "support/scoped_value.h"

namespace http_server_test {

namespace {

// Turns an index path into a request target. The escaped path comes back from _http_path_to_url
// without the leading slash a target needs, so it is added here. The text is copied out by its
// length before the buffer is freed.
std::string url_of(const std::string &path)
{
    utf8_buf b;
    utf8_buf_init(&b);
    _http_path_to_url(&b, path.c_str());
    std::string out = "/" + std::string(b.buf, b.len);
    utf8_buf_kill(&b);
    return out;
}

std::string search_request(const std::string &query)
{
    return "GET /?" + query + " HTTP/1.0\r\n\r\n";
}

// Reads the match count out of a JSON reply; 15 is the length of the key with its quotes and
// colon. A body without the key gives 0xFFFFFFFF, so an HTML page or an error reply cannot pass
// for a search that found nothing.
uint32_t json_total(const std::string &body)
{
    size_t at = body.find("\"totalResults\":");
    return at == std::string::npos ? 0xFFFFFFFFu : parse_u32(body.c_str() + at + 15);
}

// Counts by restarting one character past each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Walks the server's own list, so it is for the test thread, which is also the server's UI thread.
// Without a server it gives 0, which lets conditions passed to pump_until call it after a stop.
// Connections that were refused are counted as long as they are in the list.
int connection_count()
{
    int n = 0;
    for (http_connection *c = _http_server ? _http_server->first : nullptr; c; c = c->next) n++;
    return n;
}

// Connections told that the server is busy whose reply went out whole.
int told_busy_count()
{
    int n = 0;
    for (http_connection *c = _http_server ? _http_server->first : nullptr; c; c = c->next)
        n += c->refused && c->shut_down;
    return n;
}

// Message texts caught by record_box. It takes the place of the real message box, which would
// block the test until someone pressed a button, and returns IDOK at once.
std::vector<std::string> boxes;
int WINAPI record_box(HWND, LPCWSTR text, LPCWSTR, UINT)
{
    boxes.push_back(to_utf8(text));
    return IDOK;
}

// One server is taken through disabled, disallowed, running, credentials changed, port changed and
// failed binding. The steps build on each other: each starts from the state and the settings the
// one before it left.
TEST(HttpServer, LifecycleFollowsTheSettings)
{
    // The shared world is made before any setting is replaced, because making it writes settings
    // too, such as the log's name.
    http_world();
    ScopedValue<decltype(os_message_box_proc)> box(os_message_box_proc, record_box);
    std::string bindings = "127.0.0.1;nosuch.invalid";
    // The setting points into the buffer of the string above, which is declared first so that it
    // outlives the pointer.
    ScopedValue<char *> b(http_server_bindings, const_cast<char *>(bindings.c_str()));
    ScopedValue<int32_t> port(http_server_port, free_loopback_port());
    ScopedValue<int8_t> enabled(http_server_enabled, 0);
    boxes.clear();

    // Having nothing to start because the server is disabled counts as success.
    EXPECT_EQ(1, http_server_apply_settings(nullptr));
    EXPECT_EQ(nullptr, _http_server);
    {
        // Enabled but not allowed is a failure, unlike disabled, and raises no box. Only the
        // permission is restored at the end of the block; the enabled flag stays 1, so the next
        // call starts the server.
        http_server_enabled = 1;
        ScopedValue<int8_t> allow(allow_http_server, 0);
        EXPECT_EQ(0, http_server_apply_settings(nullptr));
        EXPECT_EQ(nullptr, _http_server);
    }
    // A second binding that does not resolve costs nothing.
    ASSERT_EQ(1, http_server_apply_settings(nullptr));
    ASSERT_NE(nullptr, _http_server);
    // Kept as the identity of this server instance: the same window later on means that no restart
    // took place.
    HWND window = _http_server->window;
    ClientOptions held;
    // The request line comes without the empty line that ends a request, so the server goes on
    // waiting and the connection stays open for the checks below.
    held.pieces = {"GET / HTTP/1.0\r\n"};
    HttpClient client(http_server_port, held);
    ASSERT_TRUE(pump_until([] { return connection_count() == 1; }));

    // Credentials apply at the next request without a restart.
    std::string user = "someone";
    {
        // The user name is put back at the end of the block without another apply. As credentials
        // are looked at per request, the plain request further down still gets its 200.
        ScopedValue<char *> u(http_server_username, const_cast<char *>(user.c_str()));
        EXPECT_EQ(1, http_server_apply_settings(nullptr));
        EXPECT_EQ(window, _http_server->window);
        EXPECT_EQ(1, connection_count());
    }
    // Another port restarts and drops the connections.
    http_server_port = free_loopback_port();
    // The open connection belongs to the old port. Its client sees the connection end without a
    // single byte, since its request was never complete, and the new port answers at once.
    EXPECT_EQ(1, http_server_apply_settings(nullptr));
    ASSERT_TRUE(client.wait());
    EXPECT_EQ("", client.received());
    EXPECT_EQ(0, connection_count());
    EXPECT_EQ(200, http_get(http_server_port, "/?s=a.txt").status);

    // A first binding that cannot bind stops the server and says why.
    bindings = "192.0.2.1;127.0.0.1";
    http_server_bindings = const_cast<char *>(bindings.c_str());
    EXPECT_EQ(0, http_server_apply_settings(nullptr));
    EXPECT_EQ(nullptr, _http_server);
    // The list was cleared once at the start, so a count of one also shows that the refused start
    // and the second binding that did not resolve raised no box.
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Unable to start HTTP server: bind failed 10049", boxes[0]);
    // Disabling after a failed start succeeds although there is no server to stop.
    http_server_enabled = 0;
    EXPECT_EQ(1, http_server_apply_settings(nullptr));
}

TEST(HttpServer, EmptyBindingsAnswerOnIpv4Loopback)
{
    HttpServerScope server("");
    ASSERT_TRUE(server.running());
    EXPECT_EQ(200, http_get(server.port(), "/?s=a.txt").status);
}

// Empty bindings must serve IPv6 as well as IPv4, which takes two listeners. The client then
// connects over IPv6, so its reply shows that the second listener is really being served.
TEST(HttpServer, EmptyBindingsAnswerOnIpv6Loopback)
{
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this host";
    HttpServerScope server("");
    ASSERT_TRUE(server.running());
    int listeners = 0;
    for (net_conn_listener *l = _http_server->listeners.first; l; l = l->next) listeners++;
    EXPECT_EQ(2, listeners);
    ClientOptions options;
    options.pieces = {search_request("s=a.txt&j=1")};
    options.ipv6 = true;
    HttpClient client(server.port(), options);
    ASSERT_TRUE(client.wait());
    EXPECT_EQ(200, client.status());
    EXPECT_EQ(1u, json_total(client.body()));
}

// The limit is on the bytes of the whole request, not on a single line or packet: a line of 100 KB
// passes, while 300 KB fails whether or not the line ever ends.
TEST(HttpServer, ReceivingCutsLinesWhateverThePackets)
{
    HttpServerScope server;
    std::string request = search_request("s=a.txt&j=1");
    std::vector<std::string> bytewise;
    for (char ch : request) bytewise.emplace_back(1, ch);
    std::string long_line = "X-Long: " + std::string(100 * 1024, 'x') + "\r\n";
    std::string huge_line = "X-Huge: " + std::string(300 * 1024, 'x') + "\r\n";
    // A header line that makes the request, its empty line included, exactly as long as the
    // budget allows; and one after which the lines alone spend the budget.
    std::string head = "GET /?s=a.txt&j=1 HTTP/1.0\r\n";
    size_t fill = _http_limits.max_request_bytes - head.size() - std::string("X-Fill: \r\n\r\n").size();
    std::string full_line = "X-Fill: " + std::string(fill, 'x') + "\r\n";
    std::string spent_line = "X-Fill: " + std::string(fill + 2, 'x') + "\r\n";
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        int status;
    };
    // The two cases with a NUL give the length of the string explicitly, because the constructor
    // from a plain literal would stop at the NUL and send a harmless shorter request.
    const Case cases[] = {
        {"one byte per packet", bytewise, 200},
        {"a header line of 100 KB", {"GET /?s=a.txt&j=1 HTTP/1.0\r\n", long_line, "\r\n"}, 200},
        {"a request over the limit", {"GET /?s=a.txt&j=1 HTTP/1.0\r\n", huge_line, "\r\n"}, 400},
        {"a line of 300 KB without its end", {"GET /?s=" + std::string(300 * 1024, 'a')}, 400},
        {"a request that fills the budget", {head, full_line, "\r\n"}, 200},
        {"an empty line after the budget is spent", {head, spent_line, "\n"}, 400},
        {"a line that begins with a NUL", {head, std::string("\0\r\n", 3), "\r\n"}, 400},
        {"a NUL inside a header line", {head, std::string("X-A: b\0c\r\n\r\n", 12)}, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClientOptions options;
        options.pieces = c.pieces;
        HttpClient client(server.port(), options);
        ASSERT_TRUE(client.wait());
        EXPECT_EQ(c.status, client.status());
        // A refused request must end in an orderly way too, even when the client had far more to
        // send than the server was willing to take.
        EXPECT_TRUE(client.ended_by_server());
        if (c.status == 200) {
            EXPECT_EQ(1u, json_total(client.body()));
        }
    }
}

// The limits are set before the server starts and restored after it is gone, because scoped
// objects are destroyed in reverse order. With a linger time of 0 the connection may go at the
// next timer tick, 50 ms apart at most in normal running.
TEST(HttpServer, ConnectionEndsWhenThePeerLingersAfterTheReply)
{
    ScopedValue<uint64_t> linger(_http_limits.linger_timeout_ms, 0);
    ScopedValue<UINT> timer(_http_limits.timer_ms, 50);
    HttpServerScope server;
    ClientOptions options;
    options.pieces = {search_request("s=a.txt")};
    options.hold_after_end = true;
    HttpClient client(server.port(), options);
    // The client read the end of the data but keeps its socket: the server lets it go.
    ASSERT_TRUE(pump_until([&] { return !client.received().empty() && connection_count() == 0; }));
    EXPECT_EQ(200, client.status());
    client.release();
    ASSERT_TRUE(client.wait());
    EXPECT_TRUE(client.ended_by_server());
}

// A client that leaves while its search runs must not cost the others that search's time. Both
// ways of leaving are tried: closing the socket, and ending only the sending side while still able
// to read.
TEST(HttpServer, ClosingDuringItsSearchCancelsItAndTheNextIsAnswered)
{
    for (bool half_close : {false, true}) {
        SCOPED_TRACE(half_close ? "half-close" : "close");
        HttpServerScope server;
        SearchPause pause;
        ClientOptions first;
        // Each round searches for another text, so the second cannot be taken for a repeat of the
        // first and answered without a search.
        first.pieces = {search_request(half_close ? "s=zz1" : "s=zz2")};
        first.wait_before_end = true;
        first.half_close = half_close;
        first.close_after_send = !half_close;
        HttpClient running(server.port(), first);
        ASSERT_TRUE(pause.wait_entered());
        HttpClient next(server.port(), search_request("s=a.txt&j=1"));
        // The second request has to be in the queue before the first client leaves; otherwise it
        // could arrive after the cancel and show nothing about handing over the index.
        ASSERT_TRUE(pump_until([&] { return _http_server->queue_first != nullptr; }));
        running.release();
        // The pause is still closed at this point, so the search can have left it only by being
        // cancelled. The release further down is for the search of the next client.
        ASSERT_TRUE(pump_until([&] { return pause.left_by_cancel(); }));
        ASSERT_TRUE(running.wait());
        // The half-closed client could still read a reply, yet it gets none: the end of its data
        // counts as leaving.
        EXPECT_EQ("", running.received());
        pause.release();
        ASSERT_TRUE(next.wait());
        EXPECT_EQ(200, next.status());
        EXPECT_EQ(1u, json_total(next.body()));
    }
}

// While one job has the index, requests that need it line up and the rest are answered right away.
TEST(HttpServer, RequestsForTheIndexWaitForItsJobWhileOthersAreAnswered)
{
    const HttpWorld &w = http_world();
    HttpServerScope server;
    SearchPause pause;
    HttpClient search(server.port(), search_request("s=zz1&j=1"));
    ASSERT_TRUE(pause.wait_entered());
    // A listing and a download need the index: they wait for the job in the queue, and the UI
    // thread goes on answering what needs no index.
    HttpClient listing(server.port(), "GET " + url_of(w.root) + "?j=1 HTTP/1.0\r\n\r\n");
    HttpClient download(server.port(), "GET " + url_of(w.root + "\\a.txt") + " HTTP/1.0\r\n\r\n");
    // Both requests must be seen in the queue before the style sheet is asked for; a request not
    // yet read would also look unanswered below.
    ASSERT_TRUE(pump_until([] {
        int queued = 0;
        for (http_connection *c = _http_server->queue_first; c; c = c->queue_next) queued++;
        return queued == 2;
    }));
    Reply css = http_get(server.port(), "/main.css");
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("/* home */", css.body());
    // Checked after a full exchange with the server, during which it had every chance to answer
    // these two as well.
    EXPECT_FALSE(listing.done());
    EXPECT_FALSE(download.done());
    pause.release();
    ASSERT_TRUE(search.wait());
    ASSERT_TRUE(listing.wait());
    ASSERT_TRUE(download.wait());
    EXPECT_EQ(200, search.status());
    // The search text matches nothing in the test folder, so 0 is its true result and not a sign
    // of a cancelled search.
    EXPECT_EQ(0u, json_total(search.body()));
    EXPECT_EQ(200, listing.status());
    EXPECT_NE(std::string::npos, listing.body().find("\"a.txt\""));
    EXPECT_EQ(200, download.status());
    EXPECT_EQ(w.a_bytes, download.body());
}

// Another program's query while a server's search runs: it waits for the search without holding
// the program, and is answered once the index is free.
TEST(IpcQuery, WaitsForARunningServerSearchWithoutHoldingTheProgram)
{
    const HttpWorld &w = http_world();
    struct db *saved_db = _app_peek_db();
    // The query from the other program goes to the program's index, so that must be the same one
    // the server is searching; with two separate indexes there would be nothing to wait for.
    _app_set_db(w.db);
    {
        HttpServerScope server;
        SearchPause pause;
        HttpClient search(server.port(), search_request("s=zz1&j=1"));
        ASSERT_TRUE(pause.wait_entered());
        // This thread makes the query calls and also opens the pause, so a call that waited for
        // the search would hang the test for good. The watchdog is there to end such a wait, and
        // the check after the loop tells whether it had to.
        PauseWatchdog watchdog(pause);
        IpcClient client;
        // Two queries come from the same reply window, first the narrow form with id 7, then the
        // wide form with id 8.
        for (int wide = 0; wide < 2; wide++) {
            std::string request =
                IpcClient::query(2, wide, client.reply_window(), 7 + wide, 0, 0, 0xFFFFFFFF, 1, 0, "a.txt");
            // A result of 1 means the query was taken, not answered: no reply has arrived when the
            // loop is over.
            EXPECT_EQ(1, ipc_on_copydata_query(wide, 2, request.data(), (uint32_t)request.size()));
        }
        EXPECT_FALSE(watchdog.released_late());
        EXPECT_TRUE(client.replies().empty());
        pause.release();
        ASSERT_TRUE(search.wait());
        EXPECT_EQ(200, search.status());
        // The later request of the same window replaced the earlier one. Its reply may have come
        // while the search's client was waited for, which pumps this thread's messages too.
        ASSERT_TRUE(!client.replies().empty() || client.wait_reply());
        ASSERT_EQ(1u, client.replies().size());
        EXPECT_EQ(8u, client.replies()[0].id);
        IpcReplyV2 reply;
        // Decoded as the wide form, since the surviving request is the second one.
        ASSERT_TRUE(decode_reply_v2(client.replies()[0].bytes, true, &reply));
        EXPECT_EQ(1u, reply.total);
    }
    // The server is gone by now. The query state is dropped while the index it worked on is still
    // the program's, and only then is the earlier index put back.
    ipc_kill();
    _app_set_db(saved_db);
}

// The pause keeps the search from finishing by itself, so the 503 can come only from the budget.
// With a budget of 100 ms and a tick of 50 ms it is due after a few ticks.
TEST(HttpServer, SearchPastItsBudgetIsStoppedAndAnswered503)
{
    ScopedValue<uint64_t> budget(_http_limits.search_budget_ms, 100);
    ScopedValue<UINT> timer(_http_limits.timer_ms, 50);
    HttpServerScope server;
    SearchPause pause;
    HttpClient search(server.port(), search_request("s=zz1&j=1"));
    ASSERT_TRUE(search.wait());
    EXPECT_EQ(503, search.status()) << search.received();
    // The reply does not wait for the search to stop, so its leaving the pause is awaited
    // separately before the pause is opened.
    ASSERT_TRUE(pump_until([&] { return pause.left_by_cancel(); }));
    pause.release();
    // The stopped search holds nothing up: the next one runs.
    Reply again = http_get(server.port(), "/?s=a.txt&j=1");
    EXPECT_EQ(200, again.status);
    EXPECT_EQ(1u, json_total(again.body()));
}

// The pause is opened at the start, so it holds nothing up and serves only as a marker of whether
// a search ran.
TEST(HttpServer, SameSearchIsAnsweredFromTheCurrentResults)
{
    HttpServerScope server;
    SearchPause pause;
    pause.release();
    Reply first = http_get(server.port(), "/?s=.txt&j=1");
    EXPECT_TRUE(pause.entered());
    // The marker is cleared after the first search; from here on it is set only if another one
    // runs.
    pause.reset_entered();
    Reply again = http_get(server.port(), "/?s=.txt&j=1");
    // Another sort order changes how the results are arranged, not which items match, so no new
    // search is needed. That is why only the totals are compared below, while the plain repeat
    // must match byte for byte.
    Reply resorted = http_get(server.port(), "/?s=.txt&j=1&sort=size");
    EXPECT_FALSE(pause.entered());
    EXPECT_EQ(first.body(), again.body());
    EXPECT_EQ(json_total(first.body()), json_total(resorted.body()));
    // The added parameter makes it a different search, which shows that the marker still works and
    // that results are reused only when the search is the same.
    http_get(server.port(), "/?s=.txt&j=1&i=1");
    EXPECT_TRUE(pause.entered());
}

// Each block sets one limit low enough to be reached and checks who pays for it: which connection
// is closed, which one hears 503 and which one is still served. The blocks have servers of their
// own, so nothing carries over.
TEST(HttpServer, LimitsCloseWhatWouldHoldTheServer)
{
    const HttpWorld &w = http_world();
    ScopedValue<UINT> timer(_http_limits.timer_ms, 50);
    // A connection without its whole request may give way at once: the bound has a test of its own.
    ScopedValue<uint64_t> stale(_http_limits.stale_request_ms, 0);
    // The empty line at the end is missing, so to the server this request is still on its way.
    std::string partial = "GET /?s=a.txt HTTP/1.0\r\n";
    {
        SCOPED_TRACE("connection caps");
        // The same three scenes run under both caps: first at most 2 connections in all, then at
        // most 2 per address. The other cap is set to 100, out of reach, so the result can be put
        // down to one of them.
        for (int per_peer : {0, 1}) {
            ScopedValue<int32_t> total(_http_limits.max_connections, per_peer ? 100 : 2);
            ScopedValue<int32_t> peer(_http_limits.max_connections_per_peer, per_peer ? 2 : 100);
            {
                // Half-sent requests make room for a new client: the oldest of them goes.
                HttpServerScope server;
                ClientOptions hold;
                hold.pieces = {partial};
                HttpClient a(server.port(), hold);
                // The second client starts only after the first is accepted. This fixes their
                // ages, and with them which one has to go.
                ASSERT_TRUE(pump_until([] { return connection_count() == 1; }));
                HttpClient b(server.port(), hold);
                ASSERT_TRUE(pump_until([] { return connection_count() == 2; }));
                HttpClient next(server.port(), search_request("s=a.txt"));
                ASSERT_TRUE(next.wait());
                EXPECT_EQ(200, next.status());
                ASSERT_TRUE(a.wait());
                EXPECT_EQ("", a.received());
                EXPECT_FALSE(b.done());
                // The second client's request never becomes complete, so its connection is ended
                // from the server's side before the client object goes away.
                http_server_stop();
            }
            {
                // Requests received whole are kept: the client beyond them hears that the server
                // is busy.
                HttpServerScope server;
                SearchPause pause;
                HttpClient a(server.port(), search_request("s=zz1")),
                    b(server.port(), search_request("s=zz2"));
                // A queued request means that both have been received: one of them has the index
                // and the other waits for it. Only then are both places taken by clients that may
                // not be closed.
                ASSERT_TRUE(pump_until([] { return _http_server->queue_first != nullptr; }));
                HttpClient refused(server.port(), search_request("s=a.txt"));
                ASSERT_TRUE(refused.wait());
                // The refusal arrives while the pause is still closed, so the busy reply depends
                // neither on the index nor on the queue.
                EXPECT_EQ(503, refused.status());
                pause.release();
                ASSERT_TRUE(a.wait());
                ASSERT_TRUE(b.wait());
                EXPECT_EQ(200, a.status());
                EXPECT_EQ(200, b.status());
            }
            {
                // Clients only told that the server is busy take no place while they keep their
                // ends open: once the requests in are answered, the next one is answered too.
                HttpServerScope server;
                ClientOptions lingering;
                lingering.pieces = {search_request("s=a.txt")};
                lingering.hold_after_end = true;
                // Declared outside the inner block so that these clients outlive the two searches
                // and still hold their ends open when the next client arrives.
                std::vector<std::unique_ptr<HttpClient>> refused;
                {
                    SearchPause pause;
                    HttpClient a(server.port(), search_request("s=zz1")),
                        b(server.port(), search_request("s=zz2"));
                    ASSERT_TRUE(pump_until([] { return _http_server->queue_first != nullptr; }));
                    for (int i = 0; i < 2; i++)
                        refused.push_back(std::make_unique<HttpClient>(server.port(), lingering));
                    // Their replies must have gone out whole before the searches may go on; a
                    // client read later could find a free place and get a 200 instead.
                    ASSERT_TRUE(pump_until([] { return told_busy_count() == 2; }));
                    pause.release();
                    ASSERT_TRUE(a.wait());
                    ASSERT_TRUE(b.wait());
                }
                // The two connections left are the lingering ones. They are as many as the cap
                // allows, yet the next client gets 200, so they do not count against it.
                ASSERT_TRUE(pump_until([] { return connection_count() == 2; }));
                HttpClient next(server.port(), search_request("s=a.txt"));
                ASSERT_TRUE(next.wait());
                EXPECT_EQ(200, next.status());
                for (std::unique_ptr<HttpClient> &r : refused) {
                    r->release();
                    ASSERT_TRUE(r->wait());
                    EXPECT_EQ(503, r->status());
                }
            }
        }
    }
    {
        // Connections told that the server is busy count up to twice the cap: past that, one
        // accepted could only be closed with its request unread, a reset. The newcomer waits in
        // the system's queue instead, and is answered as soon as a connection ends.
        SCOPED_TRACE("twice the cap");
        // With a cap of 2 the server takes 4 connections at most: two with requests under way and
        // two told that it is busy. The client after them is the fifth.
        ScopedValue<int32_t> total(_http_limits.max_connections, 2);
        HttpServerScope server;
        SearchPause pause;
        HttpClient a(server.port(), search_request("s=zz1")), b(server.port(), search_request("s=zz2"));
        ASSERT_TRUE(pump_until([] { return _http_server->queue_first != nullptr; }));
        ClientOptions lingering;
        lingering.pieces = {search_request("s=a.txt")};
        lingering.hold_after_end = true;
        HttpClient told(server.port(), lingering), told_too(server.port(), lingering);
        ASSERT_TRUE(pump_until([] { return told_busy_count() == 2; }));
        HttpClient next(server.port(), search_request("s=a.txt"));
        // The system completes the connection and takes the bytes even though the server has not
        // accepted it, so sending succeeds while the newcomer waits.
        ASSERT_TRUE(next.wait_sent());
        // The held flag shows that the listener has stopped accepting. The other condition ends
        // the wait if the newcomer is answered too early, which leaves the failure to the checks
        // below.
        ASSERT_TRUE(pump_until([&] { return next.done() || _http_server->listeners.first->held; }));
        // One connection ends, 4 become 3, and the newcomer is accepted. The two searches still
        // fill the cap of 2, so it hears 503, but as a whole reply with an orderly end.
        told.release();
        ASSERT_TRUE(next.wait());
        EXPECT_EQ(503, next.status());
        EXPECT_TRUE(next.ended_by_server());
        pause.release();
        for (HttpClient *in : {&a, &b}) {
            ASSERT_TRUE(in->wait());
            EXPECT_EQ(200, in->status());
        }
        told_too.release();
        ASSERT_TRUE(told_too.wait());
        EXPECT_EQ(503, told_too.status());
    }
    {
        // Eight addresses hold more half-sent requests than the server takes, and a normal request
        // from a ninth, or from one of the eight, is still answered. The caps are scaled down (a
        // few hundred client threads take minutes on a loaded machine); the rule is the same.
        SCOPED_TRACE("half-sent requests from eight addresses");
        // Four connections per address and 16 in all: four addresses are enough to fill the
        // server, and eight try to.
        ScopedValue<int32_t> total(_http_limits.max_connections, 16);
        ScopedValue<int32_t> peer(_http_limits.max_connections_per_peer, 4);
        HttpServerScope server;
        std::vector<std::unique_ptr<HttpClient>> holders;
        for (int address = 2; address < 10; address++) {
            for (int i = 0; i < 5; i++) {
                ClientOptions hold;
                hold.pieces = {partial};
                hold.from = "127.0.0." + std::to_string(address);
                holders.push_back(std::make_unique<HttpClient>(server.port(), hold));
            }
        }
        // 40 half-sent requests come in and 16 may stay, so 24 must have been closed. Checking
        // both numbers waits until every holder has been dealt with, not just until the server is
        // full for the first time.
        ASSERT_TRUE(pump_until([&] {
            int ended = 0;
            for (const auto &h : holders) ended += h->done() ? 1 : 0;
            return ended == 40 - 16 && connection_count() == 16;
        }));
        // The first address is new to the server and meets only the total cap. The second belongs
        // to the holders, so its own cap may stand in the way as well.
        for (const char *from : {"127.0.0.10", "127.0.0.2"}) {
            ClientOptions normal;
            normal.pieces = {search_request("s=a.txt")};
            normal.from = from;
            HttpClient next(server.port(), normal);
            ASSERT_TRUE(next.wait());
            EXPECT_EQ(200, next.status()) << from;
        }
        // The holders that are left wait for a server that waits for them, so stopping it ends
        // their connections before they are destroyed.
        http_server_stop();
    }
    {
        SCOPED_TRACE("request time-out");
        ScopedValue<uint64_t> timeout(_http_limits.request_timeout_ms, 100);
        HttpServerScope server;
        ClientOptions slow;
        slow.pieces = {partial};
        HttpClient client(server.port(), slow);
        ASSERT_TRUE(client.wait());
        // A request that runs out of time is closed without a reply, not even an error page.
        EXPECT_EQ("", client.received());
        // Input is read only when its read event comes: a time-out that beats that event closes
        // with the half-sent bytes unread, which ends the connection with a reset instead.
        EXPECT_TRUE(client.ended_by_server() || client.reset_by_server());
    }
    {
        SCOPED_TRACE("send stall");
        ScopedValue<uint64_t> stall(_http_limits.send_stall_timeout_ms, 200);
        HttpServerScope server;
        ClientOptions reader_never;
        // The client asks for the big file and reads nothing, so the buffers of both sockets fill
        // up and sending comes to a stand. The server must then give up after 200 ms without
        // progress.
        reader_never.pieces = {"GET " + url_of(w.big_path) + " HTTP/1.0\r\n\r\n"};
        reader_never.never_read = true;
        HttpClient client(server.port(), reader_never);
        // Waiting for 1 before waiting for 0 is what makes the second wait mean "closed"; the
        // count is 0 before the accept as well.
        ASSERT_TRUE(pump_until([] { return connection_count() == 1; }));
        ASSERT_TRUE(pump_until([] { return connection_count() == 0; }));
        client.release();
        ASSERT_TRUE(client.wait());
    }
    {
        SCOPED_TRACE("output budget");
        // One byte is less than any reply, so the budget is exceeded as soon as output is pending.
        // It may delay replies, but must neither refuse nor shorten them.
        ScopedValue<size_t> budget(_http_limits.max_pending_output_bytes, 1);
        HttpServerScope server;
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int i = 0; i < 4; i++) {
            clients.push_back(std::make_unique<HttpClient>(server.port(), search_request("s=.txt&j=1")));
        }
        for (auto &client : clients) {
            ASSERT_TRUE(client->wait());
            EXPECT_EQ(200, client->status());
            // The total stands for all matches and each row carries one "type", so a reply cut
            // short would have fewer rows than its total says.
            EXPECT_EQ(json_total(client->body()), occurrences(client->body(), "\"type\""));
        }
    }
}

// A client whose request is whole in the socket, its read event still waiting, is answered, and
// so is one whose connection is younger than the bound and sends its request later: the client
// beyond the cap is told that the server is busy.
TEST(HttpServer, ClientsThatMayStillBeAnsweredAreNotClosedForANewOne)
{
    http_world();
    for (int per_peer : {0, 1}) {
        SCOPED_TRACE(per_peer ? "connections per peer" : "connections");
        ScopedValue<int32_t> total(_http_limits.max_connections, per_peer ? 100 : 1);
        ScopedValue<int32_t> peer(_http_limits.max_connections_per_peer, per_peer ? 1 : 100);
        {
            SCOPED_TRACE("a request whose read event waits");
            // Past the bound at once: only reading it first keeps the request from being closed.
            ScopedValue<uint64_t> stale(_http_limits.stale_request_ms, 0);
            HttpServerScope server;
            HttpClient a(server.port(), search_request("s=a.txt"));
            // The bytes must have been sent before the accept, so that the request can be complete
            // in the socket while the server has read none of it.
            ASSERT_TRUE(a.wait_sent());
            // Each accept is handled here, ahead of the read event it queues.
            SendMessageW(_http_server->window, HTTP_WM_LISTENER, 0, 0);
            ASSERT_EQ(1, connection_count());
            // This is the state the scene needs: accepted, but to the server still without a
            // request.
            ASSERT_FALSE(_http_server->first->request_done);
            HttpClient next(server.port(), search_request("s=a.txt"));
            ASSERT_TRUE(next.wait_sent());
            // This accept finds the cap reached. The waiting connection is past its bound already,
            // so it survives only because its input is read before it is judged; it then has a
            // whole request and the newcomer is refused.
            SendMessageW(_http_server->window, HTTP_WM_LISTENER, 0, 0);
            ASSERT_TRUE(a.wait());
            ASSERT_TRUE(next.wait());
            EXPECT_EQ(200, a.status()) << a.received();
            EXPECT_EQ(503, next.status()) << next.received();
        }
        {
            SCOPED_TRACE("a connection younger than the bound");
            // Ten minutes, far longer than the test runs, so the first connection stays younger
            // than the bound.
            ScopedValue<uint64_t> stale(_http_limits.stale_request_ms, 600000);
            HttpServerScope server;
            ClientOptions quiet;
            // These bytes go out only after the release below, so at first the server sees a
            // connection that says nothing.
            quiet.later = {search_request("s=a.txt")};
            HttpClient a(server.port(), quiet);
            ASSERT_TRUE(pump_until([] { return connection_count() == 1; }));
            HttpClient next(server.port(), search_request("s=a.txt"));
            ASSERT_TRUE(next.wait());
            EXPECT_EQ(503, next.status()) << next.received();
            a.release();
            ASSERT_TRUE(a.wait());
            EXPECT_EQ(200, a.status()) << a.received();
        }
    }
}

// Three outcomes are told apart: a range that can be served gives 206, a well-formed one that lies
// outside the file gives 416, and one that is malformed or not supported is ignored and gives the
// whole file with 200.
TEST(HttpServer, RangesServeWhatWasAskedOrTheWholeFile)
{
    const HttpWorld &w = http_world();
    HttpServerScope server;
    struct Case {
        const char *range;  // null: no header
        int status;
        const char *content_range;
        uint64_t first;
        uint64_t length;
    };
    // The file has 1000 bytes. An end past it is cut, so 900-5000 becomes 900-999, and "-500"
    // means the last 500, from 500 on. "0-" covers everything and is answered as a plain 200,
    // while "-5000" also covers everything but stays a 206. A reversed range, a list of two, and a
    // number too large for 64 bits are ignored.
    const Case cases[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=100-", 206, "bytes 100-999/1000", 100, 900},
        {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {"bytes=0-", 200, "", 0, 1000},
        {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
        {"bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=5000-6000", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=200-100", 200, "", 0, 1000},
        {"bytes=1-2,5-6", 200, "", 0, 1000},
        {"bytes=x-5", 200, "", 0, 1000},
        {"bytes=-", 200, "", 0, 1000},
        {"bytes=1-99999999999999999999", 200, "", 0, 1000},
        {"items=1-2", 200, "", 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range ? c.range : "none");
        std::vector<std::string> headers;
        if (c.range) headers.push_back(std::string("Range: ") + c.range);
        Reply r = http_get(server.port(), url_of(w.root + "\\a.txt"), headers);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.content_range, r.header("Content-Range"));
        EXPECT_EQ(std::to_string(c.length), r.header("Content-Length"));
        // For the 416 cases the length is 0, so this also checks that their body is empty.
        EXPECT_EQ(w.a_bytes.substr(c.first, c.length), r.body());
    }
    // A suffix range asks for the last bytes of a file that has none, so it cannot be met, and the
    // reply names a size of 0.
    Reply empty = http_get(server.port(), url_of(w.root + "\\zero.txt"), {"Range: bytes=-5"});
    EXPECT_EQ(416, empty.status);
    EXPECT_EQ("bytes */0", empty.header("Content-Range"));
    Reply whole = http_get(server.port(), url_of(w.big_path));
    std::string big;
    ASSERT_TRUE(read_file(w.big_path, &big));
    EXPECT_EQ(200, whole.status);
    // Compared as a plain condition, because EXPECT_EQ would print both files in full on a
    // failure.
    EXPECT_TRUE(whole.body() == big);
    EXPECT_EQ("application/octet-stream", whole.header("Content-Type"));
}

// The client drops out after 1 MiB of the big file. The connection has to leave the list without
// further help, and the next download must come through whole.
TEST(HttpServer, AbortedDownloadEndsItsReaderAndTheNextIsAnswered)
{
    const HttpWorld &w = http_world();
    HttpServerScope server;
    ClientOptions options;
    options.pieces = {"GET " + url_of(w.big_path) + " HTTP/1.0\r\n\r\n"};
    options.read_limit = 1 << 20;
    HttpClient aborting(server.port(), options);
    ASSERT_TRUE(aborting.wait());
    EXPECT_EQ(200, aborting.status());
    ASSERT_TRUE(pump_until([] { return connection_count() == 0; }));
    Reply next = http_get(server.port(), url_of(w.root + "\\a.txt"));
    EXPECT_EQ(200, next.status);
    EXPECT_EQ(w.a_bytes, next.body());
}

TEST(HttpServer, BuiltInFilesComeWithTheirTypes)
{
    const HttpWorld &w = http_world();
    struct Case {
        const char *target;
        const char *type;
        int width, height;  // of a GIF or the icon; 0 for the style sheet
    };
    // The size columns are what the image headers must say. The style sheet is asked for in
    // capitals here and in small letters further down, so the case of a name does not matter.
    const Case cases[] = {
        {"/MAIN.CSS", "text/css", 0, 0},           {"/favicon.ico", "image/x-icon", 16, 16},
        {"/folder.gif", "image/gif", 16, 16},      {"/File.gif", "image/gif", 16, 16},
        {"/Corvenlake.gif", "image/gif", 170, 32}, {"/up.gif", "image/gif", 7, 4},
        {"/down.gif", "image/gif", 7, 4},          {"/updir.gif", "image/gif", 16, 16},
    };
    // A home folder that does not exist leaves the built-in files as the only source.
    std::string nowhere = w.root + "\\no home";
    {
        ScopedValue<char *> home(http_server_home, const_cast<char *>(nowhere.c_str()));
        HttpServerScope server;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.target);
            // The range is sent to show that it has no effect here: built-in files come whole with
            // 200.
            Reply r = http_get(server.port(), c.target, {"Range: bytes=1-2"});
            ASSERT_EQ(200, r.status);
            EXPECT_EQ(c.type, r.header("Content-Type"));
            EXPECT_EQ("private, max-age=3600", r.header("Cache-Control"));
            std::string body = r.body();
            EXPECT_EQ(std::to_string(body.size()), r.header("Content-Length"));
            // Reads a 16-bit number with its low byte first, as GIF and icon files store them: the
            // bytes 170 and 0 give 170. The casts keep bytes above 127 from turning negative.
            auto u16 = [&](size_t at) {
                return static_cast<uint8_t>(body[at]) | static_cast<uint8_t>(body[at + 1]) << 8;
            };
            if (std::string(c.type) == "image/gif") {
                EXPECT_EQ("GIF89a", body.substr(0, 6));
                EXPECT_EQ(c.width, u16(6));
                EXPECT_EQ(c.height, u16(8));
            } else if (c.width) {
                // An icon file has its image count at offset 4, and the first entry follows at
                // offset 6 with width and height in one byte each.
                EXPECT_EQ(1, u16(4));  // one image
                EXPECT_EQ(c.width, static_cast<uint8_t>(body[6]));
                EXPECT_EQ(c.height, static_cast<uint8_t>(body[7]));
            } else {
                EXPECT_NE(std::string::npos, body.find(".prevnext {"));
                EXPECT_NE(std::string::npos, body.find("}\r\n"));
            }
        }
    }
    // The home folder's file wins over the built-in one.
    HttpServerScope server;
    // The scoped home folder ended with the block above, so this server has the test world's home
    // again, which holds a main.css of its own.
    Reply css = http_get(server.port(), "/main.css");
    EXPECT_EQ(200, css.status);
    EXPECT_EQ("/* home */", css.body());
    EXPECT_EQ("private, max-age=3600", css.header("Cache-Control"));
    EXPECT_EQ("text/css", css.header("Content-Type"));
}

// The names fall into groups: Windows device names, which stay devices in any folder and even with
// an extension, paths that climb out of the home folder, names with a stream suffix, and an escape
// that is cut short.
TEST(HttpServer, OnlyFilesOnDiskInsideTheirPlaceAreServed)
{
    const HttpWorld &w = http_world();
    HttpServerScope server;
    const char *targets[] = {
        "/NUL",
        "/nul.txt",
        "/COM1",
        "/aux",
        "/CON",
        "/..%5C..%5Cwindows%5Cwin.ini::$DATA",
        "/../../windows/win.ini",
        "/main.css::$DATA",
        "/x%",
    };
    std::vector<std::string> all(std::begin(targets), std::end(targets));
    // These two are in the index, as the folder listing test shows, but being indexed is not
    // enough: one is a device name, and the other has characters that no file name on Windows can
    // have.
    all.push_back(url_of(w.root + "\\COM1"));
    all.push_back(url_of(w.root + "\\<img src=x>.txt"));
    for (const std::string &target : all) {
        SCOPED_TRACE(target);
        Reply r = http_get(server.port(), target);
        EXPECT_EQ(404, r.status);
        EXPECT_EQ("", r.header("Server"));
        EXPECT_EQ("", r.header("Date"));
        // The page is compared whole, so nothing of the requested name may appear in it; one of
        // the targets holds markup.
        EXPECT_EQ(
            "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><meta "
            "name=\"viewport\" content=\"width=512\"><head><title>404 Not Found</title></head><body>404 Not "
            "Found</body></html>",
            r.body());
    }
}

TEST(HttpServer, RequestsAreParsedAndRouted)
{
    const HttpWorld &w = http_world();
    std::string default_page = w.root + "\\a b&c.txt";
    std::string missing_page = w.root + "\\missing.html";
    struct Case {
        const char *request;
        int status;
        const char *content_type;
        const char *body_part;  // found in the body
        // Null stands for an empty setting, that is, no default page.
        const char *page = nullptr;
    };
    // A lower-case method is accepted, but only GET is served. A plus sign means a space in a
    // query and itself in a path. Of two s parameters the later one wins. An unknown sort name,
    // with "Size" in capitals being one, falls back to sorting by name. An incomplete escape in a
    // query stays as typed. A default page replaces the list of roots, and when its file is
    // missing the answer is 404, not the list.
    const Case cases[] = {
        {"get /?s=a.txt HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", ">1 result<"},
        {"HEAD / HTTP/1.0\r\n\r\n", 400, "text/html; charset=UTF-8", "400 Bad Request"},
        {"POST /?s=a HTTP/1.0\r\n\r\n", 400, "text/html; charset=UTF-8", "400 Bad Request"},
        {"GET x HTTP/1.0\r\n\r\n", 400, "text/html; charset=UTF-8", "400 Bad Request"},
        {"GET /#?s=a.txt HTTP/1.0\r\n\r\n", 404, "text/html; charset=UTF-8", "404 Not Found"},
        {"GET /?s=a+b%26c.txt HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", "value=\"a b&amp;c.txt\""},
        {"GET /?s=a%2Bb HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", "value=\"a+b\""},
        {"GET /a+b.txt HTTP/1.0\r\n\r\n", 200, "text/plain", "plus"},
        {"GET /?q=a.txt&json=1 HTTP/1.0\r\n\r\n", 200, "application/json; charset=UTF-8",
         "\"totalResults\":1,"},
        {"GET /?search=a.txt&j=1 HTTP/1.0\r\n\r\n", 200, "application/json; charset=UTF-8",
         "\"totalResults\":1,"},
        {"GET /?s=zzz&s=a.txt&j=1 HTTP/1.0\r\n\r\n", 200, "application/json; charset=UTF-8",
         "\"totalResults\":1,"},
        {"GET /?s=a.txt&j&j=1 HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", ">1 result<"},
        {"GET /?s=a.txt&sort=Size&ascending=0 HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8",
         "sort=name&amp;ascending=1\"><span class=\"nobr\"><nobr>Name<img class=\"updown\" src=\"/down.gif\""},
        {"GET /?s=a.txt&sort=size&ascending=0 HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8",
         "sort=size&amp;ascending=1\"><span class=\"nobr\"><nobr>Size<img class=\"updown\" src=\"/down.gif\""},
        {"GET /?s=&j=1&c=5&o=10 HTTP/1.0\r\n\r\n", 200, "application/json; charset=UTF-8",
         "\"totalResults\":"},
        {"GET /?s=a%4 HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", "value=\"a%4\""},
        {"GET /?c=5 HTTP/1.0\r\n\r\n", 200, "text/html; charset=UTF-8", "Index of /<"},
        {"GET /?c=5 HTTP/1.0\r\n\r\n", 200, "text/plain", "amp", default_page.c_str()},
        {"GET / HTTP/1.0\r\n\r\n", 404, "text/html; charset=UTF-8", "404 Not Found", missing_page.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        ScopedValue<char *> page(http_server_default_page, const_cast<char *>(c.page ? c.page : ""));
        HttpServerScope server;
        // The request goes out exactly as written in the table, without the help of http_get, so
        // malformed request lines reach the parser unchanged.
        HttpClient client(server.port(), c.request);
        ASSERT_TRUE(client.wait());
        EXPECT_EQ(c.status, client.status());
        EXPECT_EQ(c.content_type, client.header("Content-Type"));
        EXPECT_NE(std::string::npos, client.body().find(c.body_part)) << client.body();
    }
    HttpServerScope server;
    Reply all = http_get(server.port(), "/?s=.txt&j=1");
    EXPECT_EQ(json_total(all.body()), occurrences(all.body(), "\"type\""));
    // There must be more matches than the five-row page below asks for, so that the check of all
    // rows means more than one page.
    EXPECT_LT(5u, json_total(all.body()));
    Reply page = http_get(server.port(), "/?s=&j=1&c=5&o=10");
    // c is the number of rows and o the number to skip: 5 rows after the first 10. The HTML page
    // counts from one, so it calls them 11 to 15.
    EXPECT_EQ(5u, occurrences(page.body(), "\"type\""));
    Reply html = http_get(server.port(), "/?s=&c=5&o=10");
    EXPECT_NE(std::string::npos, html.body().find(">11 to 15 of ")) << html.body();
}

// Encodes for the authentication tests, in the standard alphabet or in the one for URLs, which
// differs in its last two characters. Both forms are padded with '='.
std::string base64(const std::string &bytes, bool url_alphabet)
{
    const char *alphabet = url_alphabet ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Up to three bytes go into 24 bits, with zeros for those missing, and come out as four
        // groups of 6. The single byte "M" (0x4D) gives 0x4D0000, so the groups are 19 and 16 and
        // the result is "TQ==". The casts stop bytes such as 0xFB from being sign-extended over
        // their neighbours.
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
    }
    return out;
}

// The check is first called directly, without a server, and then once more through real requests,
// where a failure has to turn into a 401.
TEST(HttpServer, BasicAuthenticationChecksUserAndPassword)
{
    // With both settings given, user and password must match exactly, as must the case of the
    // scheme's name. An empty password setting accepts any password without a colon in it, and an
    // empty user setting any user. Credentials that decode to text without a colon are refused,
    // and both Base64 alphabets are understood.
    struct Case {
        const char *user;
        const char *password;
        std::string header;
        int accepted;
    };
    // "\xfb\xff" encodes with the characters 62 and 63 of the alphabet.
    const Case cases[] = {
        {"alice", "s3cret", "Basic " + base64("alice:s3cret", false), 1},
        {"alice", "s3cret", "Basic " + base64("bob:s3cret", false), 0},
        {"alice", "s3cret", "Basic " + base64("alice:s3cre", false), 0},
        {"alice", "s3cret", "Basic " + base64("alice:s3crets", false), 0},
        {"alice", "s3cret", "Basic " + base64("alice", false), 0},
        {"alice", "s3cret", "basic " + base64("alice:s3cret", false), 0},
        {"alice", "", "Basic " + base64("alice:anything", false), 1},
        {"alice", "", "Basic " + base64("alice:any:thing", false), 0},
        {"", "pw", "Basic " + base64("whoever:pw", false), 1},
        {"u\xfb\xff", "p\xfb\xff", "Basic " + base64("u\xfb\xff:p\xfb\xff", false), 1},
        {"u\xfb\xff", "p\xfb\xff", "Basic " + base64("u\xfb\xff:p\xfb\xff", true), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.header);
        ScopedValue<char *> user(http_server_username, const_cast<char *>(c.user));
        ScopedValue<char *> password(http_server_password, const_cast<char *>(c.password));
        EXPECT_EQ(c.accepted, _http_check_basic_auth(c.header.c_str()));
    }
    std::string user = "alice", password = "s3cret";
    ScopedValue<char *> u(http_server_username, const_cast<char *>(user.c_str()));
    ScopedValue<char *> p(http_server_password, const_cast<char *>(password.c_str()));
    HttpServerScope server;
    Reply none = http_get(server.port(), "/?s=a.txt");
    EXPECT_EQ(401, none.status);
    // The header is what makes a browser ask for a user and password, so a 401 has to carry it.
    EXPECT_EQ("Basic realm=\"Corvenlake\"", none.header("WWW-Authenticate"));
    EXPECT_EQ(200,
              http_get(server.port(), "/?s=a.txt", {"Authorization: Basic " + base64("alice:s3cret", false)})
                  .status);
    EXPECT_EQ(
        401,
        http_get(server.port(), "/?s=a.txt", {"Authorization: Basic " + base64("alice:x", false)}).status);
}

// The names of a JSON listing, in order.
std::vector<std::string> listed_names(const std::string &body)
{
    std::vector<std::string> names;
    const std::string key = "\"name\":\"";
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
        size_t start = at + key.size();
        // A name ends at the next quote. No escapes need undoing, since a quote cannot be part of
        // a Windows file name.
        names.push_back(body.substr(start, body.find('"', start) - start));
    }
    return names;
}

TEST(HttpServer, FolderListingsSortAndLinkUp)
{
    const HttpWorld &w = http_world();
    HttpServerScope server;
    // Folders come first, then files by growing size. The two names with characters beyond ASCII
    // are written as their UTF-8 bytes, just as the listing sends them.
    const std::vector<std::string> by_size = {
        "empty",     "sub",          "unknown.txt",     "zero.txt",
        "a b&c.txt", "#%.txt",       "<img src=x>.txt", "\xE6\xBC\xA2\xE5\xAD\x97.txt",
        "COM1",      "\xC3\xA9.txt", "a.txt",
    };
    // Descending is the exact mirror image, so the folders move to the end instead of staying on
    // top.
    std::vector<std::string> by_size_descending(by_size.rbegin(), by_size.rend());
    Reply asc = http_get(server.port(), url_of(w.root) + "?sort=size&ascending=1&j=1");
    EXPECT_EQ("application/json; charset=UTF-8", asc.header("Content-Type"));
    EXPECT_EQ(by_size, listed_names(asc.body()));
    // The slash at the end of the folder's address makes no difference to the listing.
    Reply desc = http_get(server.port(), url_of(w.root) + "/?sort=size&ascending=0&j=1");
    EXPECT_EQ(by_size_descending, listed_names(desc.body()));

    Reply html = http_get(server.port(), url_of(w.root));
    EXPECT_EQ(200, html.status);
    // The name must appear escaped and must not appear raw, or the browser would read it as a tag.
    EXPECT_NE(std::string::npos, html.body().find("&lt;img src=x&gt;.txt")) << html.body();
    EXPECT_EQ(std::string::npos, html.body().find("<img src=x>"));

    // The solo folder's parent is not indexed: its up link leads to the roots.
    std::string solo = w.root.substr(0, w.root.size() - 4) + "\\solo";
    Reply up = http_get(server.port(), url_of(solo));
    EXPECT_NE(std::string::npos, up.body().find("<tr><td class=\"updir\" colspan=\"3\"><a href=\"/\"><img"))
        << up.body();
    Reply inner = http_get(server.port(), url_of(w.root + "\\sub"));
    // This folder's parent is indexed, so the link leads there and not to the roots.
    EXPECT_NE(std::string::npos,
              inner.body().find("<a href=\"" + url_of(w.root) + "\"><img class=\"icon\" src=\"/updir.gif\""));

    for (int labels : {0, 1}) {
        ScopedValue<int8_t> show(http_server_show_drive_labels, static_cast<int8_t>(labels));
        Reply roots = http_get(server.port(), "/");
        EXPECT_EQ(200, roots.status);
        EXPECT_NE(std::string::npos, roots.body().find("Index of /<"));
        // The label must be there exactly when the setting is on, so the check fails both when it
        // is missing and when it shows uninvited.
        EXPECT_EQ(labels != 0, roots.body().find("Local Disk (C:)") != std::string::npos) << roots.body();
    }
    Reply missing = http_get(server.port(), url_of(w.root + "\\nothing"));
    EXPECT_EQ(404, missing.status);

    // The setting changes while the server runs and is obeyed at the next request, without an
    // apply.
    ScopedValue<int8_t> downloads(http_server_allow_file_download, 0);
    EXPECT_EQ(404, http_get(server.port(), url_of(w.root + "\\a.txt")).status);
    Reply rows = http_get(server.port(), "/?s=a.txt");
    // The address followed by a quote is the end of a link, so this looks for the link and not for
    // the file's name, which the row may still show.
    EXPECT_EQ(std::string::npos, rows.body().find(url_of(w.root + "\\a.txt") + "\""));
}

// A request writes two lines, one when it comes in and one for its reply, so the last two lines of
// the log belong to the request just made.
TEST(HttpServer, LogHoldsRequestsAndReplies)
{
    HttpServerScope server;
    EXPECT_EQ(404, http_get(server.port(), "/nosuch").status);
    std::vector<std::string> lines = server_log_lines();
    ASSERT_LE(2u, lines.size());
    const std::string &get = lines[lines.size() - 2];
    const std::string &status = lines.back();
    EXPECT_NE(std::string::npos, get.find(": 127.0.0.1: GET /nosuch")) << get;
    EXPECT_NE(std::string::npos, status.find(": 127.0.0.1: 404 Not Found")) << status;
    // The text before the first colon comes from the start of each line's time stamp and must
    // agree for both.
    EXPECT_EQ(get.substr(0, get.find(':')), status.substr(0, status.find(':')));
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "HTTP server online."));
}

// The server keeps its log file open between lines: the file is still cut at a line boundary each
// time it reaches its maximum, and a changed file-name setting sends the next line to the new file.
TEST(HttpServer, LogKeptOpenIsStillTrimmedAndFollowsItsSetting)
{
    http_world();  // it sets the log's name when it is made: before the settings of this test
    TempDir dir;
    const std::string first = dir.file("first.txt"), second = dir.file("second.txt");
    ScopedValue<char *> name(http_server_log_file_name, const_cast<char *>(first.c_str()));
    ScopedValue<int32_t> max(http_server_log_max_size, 1000);
    ScopedValue<int32_t> delta(http_server_log_delta_size, 400);
    HttpServerScope server;
    // 80 lines of well over 20 bytes each make more than 2000 bytes, so the file reaches its
    // maximum of 1000 and has to be trimmed along the way.
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(404, http_get(server.port(), "/nosuch" + std::to_string(i)).status);
    std::string bytes;
    ASSERT_TRUE(read_file(first, &bytes));
    // Trimmed before a line when it has reached the maximum: at most one line beyond it.
    EXPECT_LT(bytes.size(), 1100u);
    std::vector<std::string> lines = log_lines(first);
    ASSERT_LE(4u, lines.size());
    // A cut in the middle of a line would leave a piece that fits neither pattern. The line about
    // the server coming online fits neither as well, so its absence shows that the start of the
    // file really was cut off.
    for (const std::string &line : lines) {
        EXPECT_TRUE(line.find(": 127.0.0.1: GET /nosuch") != std::string::npos ||
                    line.find(": 127.0.0.1: 404 Not Found") != std::string::npos)
            << line;
    }
    // Trimming takes the oldest lines: the last request is still there, with its status line after
    // it.
    EXPECT_NE(std::string::npos, lines[lines.size() - 2].find("GET /nosuch39"));

    // Changed while the server holds the first file open, so the server has to notice the new name
    // by itself when it writes the next line.
    http_server_log_file_name = const_cast<char *>(second.c_str());
    ASSERT_EQ(404, http_get(server.port(), "/moved").status);
    std::vector<std::string> moved = log_lines(second);
    ASSERT_EQ(2u, moved.size());
    EXPECT_NE(std::string::npos, moved[0].find("GET /moved"));
    // The first file is compared in full, because a line written there after the change would be
    // as wrong as one missing from the new file.
    EXPECT_EQ(lines, log_lines(first));
}

// A search that comes before the index is loaded gets a normal reply with no results, not an error
// and not a wait for the load.
TEST(HttpServer, SearchBeforeTheLoadIsAnsweredEmpty)
{
    const HttpWorld &w = http_world();
    fixture_spec spec;
    fixture_index idx;
    idx.type = 2;
    idx.tops = {w.root};
    spec.indexes = {idx};
    // The file searched for is in this index, so a total of 0 can only come from the index not
    // being loaded.
    spec.items = {fixture_folder(w.root), fixture_file(w.root + "\\a.txt", 1000)};
    struct db *unloaded = db_fixture_build(spec);
    ASSERT_NE(nullptr, unloaded);
    _http_server_set_db(unloaded);
    {
        HttpServerScope server;
        Reply r = http_get(server.port(), "/?s=a.txt&j=1");
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(0u, json_total(r.body()));
    }
    // The server is gone when its index is switched back, and the switch comes before the free, so
    // the server code is not left pointing at freed memory for the tests that follow.
    _http_server_set_db(w.db);
    db_fixture_free(unloaded);
}

}  // namespace

}  // namespace http_server_test
