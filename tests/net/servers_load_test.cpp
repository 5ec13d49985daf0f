// Both servers of this process at once over real loopback sockets, one under a steady load of the
// other: the index serves their requests first come, first served, each server's deadlines run
// whatever the other's clients send, and clients one server refuses hold back neither. The test thread is the servers' UI thread; the clients
// run on threads of their own with blocking sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/debug.h"
#include "base/debug_internal.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_server_internal.h"
#include "net/http_test_util.h"
#include "db/db_internal.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "query/db_query_search.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace servers_load_test {

namespace {

// How long a request may take to be answered, or a connection to be closed past its deadline,
// while the other server is busy or refuses clients: a few seconds, far more than the work queued
// before it needs.
constexpr DWORD WITHIN_MS = 8000;

// A client that waits longer than this for a reply gives up, so that a server that never answers
// ends the case instead of holding its threads.
constexpr DWORD CLIENT_WAIT_MS = 15000;

void give_up_after(SOCKET s, DWORD ms = CLIENT_WAIT_MS)
{
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms));
}

// Reads and drops until the server ends the connection (true) or the client gives up (false).
bool closed_by_server(SOCKET s)
{
    char buffer[4096];
    for (;;) {
        int n = recv(s, buffer, sizeof(buffer), 0);
        if (n > 0) continue;
        bool closed = n == 0 || WSAGetLastError() != WSAETIMEDOUT;
        closesocket(s);
        return closed;
    }
}

// Searches that differ from one request to the next, so that each one runs on the index.
const char *const SEARCHES[] = {"a", "b", "c", "d", "x", "txt", "bin", "sub"};

// Clients on threads of their own, each running `client` (its index, and this load to ask
// whether to go on and to count its rounds) until told to stop.
class ClientLoad {
public:
    ClientLoad(int clients, const std::function<void(int, ClientLoad &)> &client)
    {
        for (int i = 0; i < clients; i++) {
            running_++;
            threads_.emplace_back([this, client, i] {
                client(i, *this);
                running_--;
            });
        }
    }
    ~ClientLoad() { stop(); }
    ClientLoad(const ClientLoad &) = delete;
    ClientLoad &operator=(const ClientLoad &) = delete;
    bool going() const { return !stop_.load(); }
    void count() { rounds_++; }
    int rounds() const { return rounds_.load(); }
    // The clients end once their requests under way were answered: the test thread pumps
    // meanwhile.
    void stop()
    {
        stop_ = true;
        pump_until([this] { return running_.load() == 0; }, 120000);
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    std::atomic<int> rounds_{0};
    std::vector<std::thread> threads_;
};

// Logged-in CTP clients that loop NOOP and a search; a round is the three commands.
class CtpLoad : public ClientLoad {
public:
    CtpLoad(uint16_t port, int clients)
        : ClientLoad(clients, [port](int i, ClientLoad &load) {
              Session session;
              if (!session.open(port) || (give_up_after(session.s), !session.login())) return;
              for (size_t n = size_t(i); load.going(); n++) {
                  if (session.cmd("NOOP") != "200 OK.") break;
                  session.cmd("Corvenlake SEARCH " + std::string(SEARCHES[n % std::size(SEARCHES)]));
                  session.cmd("Corvenlake QUERY");
                  load.count();
              }
          })
    {
    }
};

// The searches that ran on the index, in the order they ran: 'H' for the HTTP server's shared
// query, 'C' for a CTP connection's. The first waits in the job until released, so that the
// requests after it queue up behind it.
class JobOrder {
public:
    JobOrder()
    {
        http_query_ = _http_server->query;
        kinds_.clear();
        entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        _db_query_search_pause_hook = record;
    }
    ~JobOrder()
    {
        SetEvent(release_);
        _db_query_search_pause_hook = nullptr;
        // A job may still be inside the hook: the pump sees it out before the events go.
        struct db *db = http_world().db;
        pump_until([db] { return db->pending_jobs == 0; });
        CloseHandle(entered_);
        CloseHandle(release_);
    }
    JobOrder(const JobOrder &) = delete;
    JobOrder &operator=(const JobOrder &) = delete;
    bool wait_entered()
    {
        return pump_until([] { return os_event_is_set(entered_); });
    }
    void release() { SetEvent(release_); }
    std::string kinds()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return kinds_;
    }

private:
    static void record(db_query *query)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            kinds_ += query == http_query_ ? 'H' : 'C';
        }
        SetEvent(entered_);
        WaitForSingleObject(release_, INFINITE);
    }
    static inline db_query *http_query_ = nullptr;
    static inline HANDLE entered_ = nullptr, release_ = nullptr;
    static inline std::mutex lock_;
    static inline std::string kinds_;
};

int http_connections()
{
    int n = 0;
    for (http_connection *c = _http_server->first; c; c = c->next) n++;
    return n;
}

int queued_http_requests()
{
    int n = 0;
    for (http_connection *c = _http_server->queue_first; c; c = c->queue_next) n++;
    return n;
}

TEST(ServersUnderLoad, CtpCommandsAreServedWithinTheSearchesQueuedBeforeThem)
{
    HttpServerScope http;
    CtpServerScope ctp;
    ASSERT_TRUE(pump_until_idle(http_world().db));
    JobOrder order;
    // A search that holds the index while the others queue up behind it: HTTP searches, a CTP
    // QUERY, more HTTP searches. Each server answers its own in order; across the two, the index
    // serves them as they came.
    constexpr int QUEUED = 6;
    std::vector<std::unique_ptr<HttpClient>> searches;
    auto search = [&](int n) {
        std::string target = "/?s=" + std::string(SEARCHES[n % std::size(SEARCHES)]) + "&j=1";
        searches.push_back(std::make_unique<HttpClient>(http.port(), "GET " + target + " HTTP/1.0\r\n\r\n"));
    };
    HttpClient held(http.port(), "GET /?s=held&j=1 HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(order.wait_entered());
    for (int i = 0; i < QUEUED; i++) search(i);
    ASSERT_TRUE(pump_until([] { return queued_http_requests() == QUEUED; }));

    std::string query_reply;
    std::atomic<bool> done{false};
    std::thread client([&] {
        Session session;
        if (session.open(ctp.port()) && session.login() && !session.cmd("Corvenlake SEARCH held").empty())
            query_reply = session.cmd("Corvenlake QUERY");
        done = true;
    });
    bool waiting =
        pump_until([&] { return done.load() || (_ctp_server->first && _ctp_server->first->index_waiting); });
    EXPECT_TRUE(waiting && !done.load());
    for (int i = QUEUED; i < 2 * QUEUED; i++) search(i);
    EXPECT_TRUE(pump_until([] { return queued_http_requests() == 2 * QUEUED; }));
    order.release();

    EXPECT_TRUE(pump_until([&] { return done.load(); }, 120000));
    client.join();
    EXPECT_TRUE(held.wait());
    for (std::unique_ptr<HttpClient> &s : searches) {
        EXPECT_TRUE(s->wait());
        EXPECT_EQ(200, s->status());
    }
    EXPECT_EQ("200 End.", query_reply.substr(query_reply.rfind('\n') + 1));
    EXPECT_EQ("H" + std::string(QUEUED, 'H') + "C" + std::string(QUEUED, 'H'), order.kinds());
}

TEST(ServersUnderLoad, HttpDeadlinesHoldBesideASteadyCtpLoad)
{
    // The request bound short, so that the case stays short; the deadline tick as in the program.
    ScopedValue<uint64_t> timeout(_http_limits.request_timeout_ms, 1500);
    HttpServerScope http;
    CtpServerScope ctp;
    ASSERT_TRUE(pump_until_idle(http_world().db));
    CtpLoad load(ctp.port(), 16);
    ASSERT_TRUE(pump_until([&] { return load.rounds() >= 32; }, 60000));

    ClientOptions idle_options;
    ClientOptions half_options;
    half_options.pieces = {"GET /?s=a HTTP/1.0\r\nHost: x\r\n"};
    HttpClient idle(http.port(), idle_options);
    HttpClient half(http.port(), half_options);
    // The bound runs from the accept, as the deadline does. The deadline is checked about once a
    // second whatever the load: a few seconds past the bound are generous, and a check that waits
    // for the load to pause misses them.
    ASSERT_TRUE(pump_until([] { return http_connections() == 2; }));
    DWORD start = GetTickCount();
    bool closed = pump_until([] { return http_connections() == 0; },
                             DWORD(_http_limits.request_timeout_ms) + WITHIN_MS);
    DWORD ms = GetTickCount() - start;
    int rounds = load.rounds();
    load.stop();
    printf("closed after %u ms beside %d CTP rounds\n", unsigned(ms), rounds);
    EXPECT_TRUE(closed);
    ASSERT_TRUE(idle.wait());
    ASSERT_TRUE(half.wait());
    EXPECT_TRUE(idle.ended_by_server());
    EXPECT_TRUE(half.ended_by_server());
    EXPECT_TRUE(half.received().empty()) << half.received();
}

// Clients that a server refuses for its per-address cap, one connection after another, each
// reconnecting once it has read its refusal: a round is a refusal read.
class RefusedClients : public ClientLoad {
public:
    RefusedClients(uint16_t port, const char *refusal)
        : ClientLoad(2, [port, refusal](int, ClientLoad &load) {
              for (int n = 0; n < 1000000 && load.going(); n++) {
                  SOCKET s = connect_to("127.0.0.1", port);
                  if (s == INVALID_SOCKET) break;
                  give_up_after(s);
                  if (read_to_end(s).rfind(refusal, 0) == 0) load.count();
              }
          })
    {
    }
};

// A row of the storm case: which server refuses, and so which one the probes below try.
struct StormProbe {
    const char *name;
    bool storm_on_ctp;  // the CTP server refuses, the HTTP server is probed; else the reverse
};

// The probes run on a client thread and stop at the first request not answered (or connection not
// closed) within its bound, naming it.
// The HTTP side while CTP clients are refused: plain searches, each answered within the bound; an
// idle connection closed within its request bound and the few seconds; a held CTP connection's
// command.
bool probe_http(uint16_t http_port, Session &held, std::string *failed)
{
    SOCKET idle = connect_to("127.0.0.1", http_port);
    if (idle == INVALID_SOCKET) return *failed = "idle connection", false;
    give_up_after(idle, DWORD(_http_limits.request_timeout_ms) + WITHIN_MS);
    for (int n = 0; n < 6; n++) {
        SOCKET s = connect_to("127.0.0.1", http_port);
        if (s == INVALID_SOCKET) return *failed = "search connection", false;
        give_up_after(s, WITHIN_MS);
        std::string request =
            "GET /?s=" + std::string(SEARCHES[n % std::size(SEARCHES)]) + "&j=1 HTTP/1.0\r\n\r\n";
        send(s, request.data(), int(request.size()), 0);
        if (read_to_end(s).rfind("HTTP/1.0 200 ", 0) != 0)
            return *failed = "search " + std::to_string(n), false;
    }
    give_up_after(held.s, WITHIN_MS);
    if (held.cmd("NOOP") != "200 OK.") return *failed = "NOOP of a held CTP connection", false;
    if (!closed_by_server(idle)) return *failed = "idle HTTP connection not closed", false;
    return true;
}

// The CTP side while HTTP clients are refused: a session's commands, each answered within the
// bound, and a connection that never logs in closed within its login bound and the few seconds.
bool probe_ctp(uint16_t ctp_port, std::string *failed)
{
    SOCKET silent = connect_to("127.0.0.1", ctp_port);
    if (silent == INVALID_SOCKET) return *failed = "silent connection", false;
    give_up_after(silent, DWORD(_ctp_limits.login_timeout_ms) + WITHIN_MS);
    Session session;
    if (!session.open(ctp_port)) return *failed = "banner", false;
    give_up_after(session.s, WITHIN_MS);
    const char *const commands[][2] = {{"USER anonymous", "230 Logged on."}, {"Corvenlake SEARCH a", "200 "},
                                       {"Corvenlake QUERY", "200 "},         {"Corvenlake SEARCH b", "200 "},
                                       {"Corvenlake QUERY", "200 "},         {"NOOP", "200 OK."}};
    for (const auto &command : commands) {
        std::string reply = session.cmd(command[0]);
        if (reply.substr(reply.rfind('\n') + 1).rfind(command[1], 0) != 0) return *failed = command[0], false;
    }
    if (!closed_by_server(silent)) return *failed = "silent CTP connection not closed", false;
    return true;
}

TEST(ServersUnderLoad, ClientsRefusedForACapHoldBackNeitherServer)
{
    // Held connections fill one server's per-address cap and stay (neither idle long enough to be
    // closed for a newcomer nor timed out meanwhile); the idle connections the probes open get
    // short bounds.
    ScopedValue<uint64_t> ctp_evict(_ctp_limits.evict_idle_ms, 600000);
    ScopedValue<uint64_t> ctp_login(_ctp_limits.login_timeout_ms, 1500);
    ScopedValue<uint64_t> http_stale(_http_limits.stale_request_ms, 600000);
    const StormProbe rows[] = {{"CTP clients refused, HTTP probed", true},
                               {"HTTP clients refused, CTP probed", false}};
    for (const StormProbe &row : rows) {
        SCOPED_TRACE(row.name);
        ScopedValue<uint64_t> http_request(_http_limits.request_timeout_ms, row.storm_on_ctp ? 1500 : 600000);
        HttpServerScope http;
        CtpServerScope ctp;
        ASSERT_TRUE(pump_until_idle(http_world().db));
        std::vector<std::unique_ptr<Session>> sessions;
        std::vector<SOCKET> sockets;
        if (row.storm_on_ctp) {
            ASSERT_TRUE(run_client([&] {
                for (int i = 0; i < _ctp_limits.max_connections_per_peer; i++) {
                    sessions.push_back(std::make_unique<Session>());
                    if (!sessions.back()->open(ctp.port()) || !sessions.back()->login()) return;
                }
            }));
            ASSERT_EQ(_ctp_limits.max_connections_per_peer, ctp_connection_count());
        } else {
            for (int i = 0; i < _http_limits.max_connections_per_peer; i++)
                sockets.push_back(connect_to("127.0.0.1", http.port()));
            ASSERT_TRUE(
                pump_until([] { return http_connections() == _http_limits.max_connections_per_peer; }));
        }
        RefusedClients refused(row.storm_on_ctp ? ctp.port() : http.port(),
                               row.storm_on_ctp ? "421 Too many connections." : "HTTP/1.0 503 ");
        ASSERT_TRUE(pump_until([&] { return refused.rounds() >= 3; }));
        const int refused_before = refused.rounds();
        std::string failed = "the probes did not end";
        EXPECT_TRUE(run_client([&] {
            if (row.storm_on_ctp ? probe_http(http.port(), *sessions[0], &failed)
                                 : probe_ctp(ctp.port(), &failed))
                failed.clear();
        }));
        const int refused_during = refused.rounds() - refused_before;
        refused.stop();
        for (SOCKET s : sockets) closesocket(s);
        printf("%s: %d refused while probed\n", row.name, refused_during);
        EXPECT_EQ("", failed);
        // The refusals went on meanwhile.
        EXPECT_GT(refused_during, 0);
    }
}

// The bound of the debug log in the flood case, the refused connections of the flood, and those
// whose clients keep their ends open after the reply.
constexpr uint64_t LOG_BOUND = 32768;
constexpr int FLOOD = 800;
constexpr int LINGERING = 100;
const char *const LOG_PARTS[] = {"Corvenlake Debug Log.txt", "Corvenlake Debug Log (previous).txt"};

std::string temp_folder()
{
    char path[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, path);
    return std::string(path, n && path[n - 1] == '\\' ? n - 1 : n);
}

bool log_has(const std::string &folder, const std::string &text)
{
    for (const std::string &line : read_debug_log(folder)) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST_CHILD(refused_connections_flood)
{
    debug_open_log(0);
    _debug_log_max_bytes = LOG_BOUND;
    ScopedValue<int32_t> per_peer(_http_limits.max_connections_per_peer, 1);
    ScopedValue<uint64_t> stale(_http_limits.stale_request_ms, 600000);
    // The refused clients that keep their ends open are closed soon after.
    ScopedValue<uint64_t> linger(_http_limits.linger_timeout_ms, 300);
    HttpServerScope http;
    if (!pump_until_idle(http_world().db)) return 2;
    // One search held in the index keeps the address's one place taken: every other connection
    // of the flood is refused.
    SearchPause pause;
    HttpClient holder(http.port(), "GET /?s=held HTTP/1.0\r\n\r\n");
    if (!pause.wait_entered()) return 3;
    int refused = 0;
    const uint16_t port = http.port();
    std::vector<SOCKET> kept;
    bool flooded = run_client([&] {
        for (int i = 0; i < FLOOD; i++) {
            SOCKET s = connect_to("127.0.0.1", port);
            if (s != INVALID_SOCKET && read_to_end(s).rfind("HTTP/1.0 503 ", 0) == 0) refused++;
        }
        // These read their reply to the server's end and keep the connection open: the server
        // closes each past its bound.
        for (int i = 0; i < LINGERING; i++) {
            SOCKET s = connect_to("127.0.0.1", port);
            if (s == INVALID_SOCKET) continue;
            kept.push_back(s);
            give_up_after(s);
            std::string reply;
            char buffer[4096];
            for (int n; (n = recv(s, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, size_t(n));
            if (reply.rfind("HTTP/1.0 503 ", 0) == 0) refused++;
        }
    });
    // Only the held search's connection stays.
    const bool closed = pump_until([] { return http_connections() == 1; }, 60000);
    for (SOCKET s : kept) closesocket(s);
    pause.release();
    if (!flooded || !closed || !holder.wait()) return 4;
    printf("%d of %d connections refused\n", refused, FLOOD + LINGERING);
    // The counts of the lines left out go out once their second has passed.
    if (!pump_until(
            [] {
                return log_has(temp_folder(), "http connections refused: ") &&
                       log_has(temp_folder(), "refused http connections timed out: ");
            },
            30000))
        return 5;
    return refused == FLOOD + LINGERING ? 0 : 6;
}

// Milliseconds of the day of a debug log line's stamp "YYYY-MM-DD HH:MM:SS.mmm: ".
int stamp_ms(const std::string &line)
{
    int hours = 0, minutes = 0, seconds = 0, ms = 0;
    sscanf(line.c_str() + 11, "%d:%d:%d.%d", &hours, &minutes, &seconds, &ms);
    return ((hours * 60 + minutes) * 60 + seconds) * 1000 + ms;
}

TEST(ServersUnderLoad, AFloodOfRefusedConnectionsLeavesTheDebugLogBounded)
{
    TempDir dir;
    DWORD start = GetTickCount();
    RunOptions options = temp_run_options(dir.path());
    // The child builds its index and serves the flood: on a loaded machine that takes more than a
    // minute.
    options.timeout_ms = 240000;
    RunResult r = run_child("refused_connections_flood", options);
    const DWORD seconds = (GetTickCount() - start) / 1000 + 1;
    ASSERT_EQ(0u, r.exit_code);
    int refused_lines = 0, reply_lines = 0;
    // The stamps of the lines of single connections' time-outs, oldest part first.
    std::vector<int> timed_out;
    for (const char *part : {LOG_PARTS[1], LOG_PARTS[0]}) {
        SCOPED_TRACE(part);
        std::string bytes;
        // With the flood's lines summed up the log may not reach its bound: the previous part is
        // there only when it did.
        if (!read_file(dir.file(part), &bytes)) {
            EXPECT_STRNE(LOG_PARTS[0], part);
            continue;
        }
        EXPECT_LE(bytes.size(), LOG_BOUND);
        auto count = [&bytes](const char *text) {
            int n = 0;
            for (size_t at = 0; (at = bytes.find(text, at)) != std::string::npos; at++) n++;
            return n;
        };
        refused_lines += count("refused: no room for");
        // The server log's line of each refusal stays out of the debug log.
        reply_lines += count("503 Service Unavailable");
        for (size_t at = 0, end; at < bytes.size(); at = end + 1) {
            end = bytes.find('\n', at);
            if (end == std::string::npos) end = bytes.size();
            const std::string line = bytes.substr(at, end - at);
            if (line.find(" timed out") != std::string::npos &&
                line.find(" timed out: ") == std::string::npos)
                timed_out.push_back(stamp_ms(line));
        }
    }
    // One line a second of the kind, and a line with the count of the others.
    printf("%d lines of refused connections in %u s\n", refused_lines, unsigned(seconds));
    EXPECT_LE(refused_lines, int(seconds));
    EXPECT_EQ(0, reply_lines);
    EXPECT_TRUE(log_has(dir.path(), "http connections refused: "));
    // The lingering refused connections' time-outs are summed up like their refusals: one line a
    // second at most (a little less, for the clock the stamps come from), and the count.
    printf("%zu lines of timed-out connections\n", timed_out.size());
    for (size_t i = 1; i < timed_out.size(); i++) {
        const int apart = timed_out[i] - timed_out[i - 1];
        EXPECT_TRUE(apart < 0 || apart >= 900) << apart << " ms apart";
    }
    EXPECT_TRUE(log_has(dir.path(), "refused http connections timed out: "));
}

}  // namespace

}  // namespace servers_load_test
