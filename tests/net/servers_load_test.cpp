// Both servers of this process at once over real loopback sockets, one under a steady load of the
// other: the index serves their requests first come, first served, and each server's deadlines
// run whatever the other's clients send. The test thread is the servers' UI thread; the clients
// run on threads of their own with blocking sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/debug.h"
#include "base/debug_internal.h"
#include "net/ctp_server_internal.h"
#include "net/ctp_test_util.h"
#include "net/http_server_internal.h"
#include "net/http_test_util.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/scoped_value.h"

namespace servers_load_test {

namespace {

// A client that waits longer than this for a reply gives up, so that a server that never answers
// ends the case instead of holding its threads.
constexpr DWORD CLIENT_WAIT_MS = 15000;

void give_up_after(SOCKET s)
{
    DWORD ms = CLIENT_WAIT_MS;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms));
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

// HTTP clients that loop a search on a new connection each; a round is an answer read to its end.
class HttpLoad : public ClientLoad {
public:
    HttpLoad(uint16_t port, int clients)
        : ClientLoad(clients, [port](int i, ClientLoad &load) {
              for (size_t n = size_t(i); load.going(); n++) {
                  SOCKET s = connect_to("127.0.0.1", port);
                  if (s == INVALID_SOCKET) break;
                  give_up_after(s);
                  std::string request =
                      "GET /?s=" + std::string(SEARCHES[n % std::size(SEARCHES)]) + "&j=1 HTTP/1.0\r\n\r\n";
                  send(s, request.data(), int(request.size()), 0);
                  if (read_to_end(s).rfind("HTTP/1.0 200 ", 0) == 0) load.count();
              }
          })
    {
    }
    int answers() const { return rounds(); }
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

constexpr int HTTP_CLIENTS = 8;

TEST(ServersUnderLoad, CtpCommandsAreServedWithinTheSearchesQueuedBeforeThem)
{
    HttpServerScope http;
    CtpServerScope ctp;
    ASSERT_TRUE(pump_until_idle(http_world().db));
    HttpLoad load(http.port(), HTTP_CLIENTS);
    ASSERT_TRUE(pump_until([&] { return load.answers() >= 2 * HTTP_CLIENTS; }, 60000));

    // Each HTTP client has one request under way at a time: a CTP command that waits only for the
    // searches queued before it sees at most that many answered meanwhile, and one that waits for
    // the load to end sees every answer of the load, which stops after this many.
    const int load_cap = 60 * HTTP_CLIENTS;
    const int bound = 2 * HTTP_CLIENTS + 2;
    struct Step {
        std::string command, reply;
        int answered_meanwhile;
        DWORD ms;
    };
    std::vector<Step> steps = {{"Corvenlake SEARCH a", "", 0, 0}, {"Corvenlake COUNT 5", "", 0, 0},
                               {"Corvenlake QUERY", "", 0, 0},    {"Corvenlake SEARCH b", "", 0, 0},
                               {"Corvenlake QUERY", "", 0, 0},    {"NOOP", "", 0, 0}};
    std::atomic<bool> done{false};
    std::thread client([&] {
        Session session;
        if (session.open(ctp.port()) && session.login()) {
            for (Step &step : steps) {
                int before = load.answers();
                DWORD start = GetTickCount();
                step.reply = session.cmd(step.command);
                step.ms = GetTickCount() - start;
                step.answered_meanwhile = load.answers() - before;
            }
        }
        done = true;
    });
    bool ended = pump_until([&] { return done.load() || load.answers() >= load_cap; }, 120000);
    load.stop();
    ASSERT_TRUE(pump_until([&] { return done.load(); }, 120000));
    client.join();
    EXPECT_TRUE(ended);

    for (const Step &step : steps) {
        SCOPED_TRACE(step.command);
        // The figures, not judged: the time a reply took depends on the machine.
        printf("%-22s %5u ms, %3d HTTP answers meanwhile: %s\n", step.command.c_str(), unsigned(step.ms),
               step.answered_meanwhile, step.reply.substr(0, step.reply.find('\n')).c_str());
        EXPECT_FALSE(step.reply.empty());
        EXPECT_LE(step.answered_meanwhile, bound);
    }
    EXPECT_EQ("200 End.", steps[2].reply.substr(steps[2].reply.rfind('\n') + 1));
    EXPECT_EQ("200 End.", steps[4].reply.substr(steps[4].reply.rfind('\n') + 1));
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

    DWORD start = GetTickCount();
    ClientOptions idle_options;
    ClientOptions half_options;
    half_options.pieces = {"GET /?s=a HTTP/1.0\r\nHost: x\r\n"};
    HttpClient idle(http.port(), idle_options);
    HttpClient half(http.port(), half_options);
    // Generous beside the bound: a check that does not run under the load keeps them open until
    // the load ends.
    bool closed = pump_until([&] { return idle.done() && half.done(); }, 20000);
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

// The bound of the debug log in the flood case, and the refused connections of the flood.
constexpr uint64_t LOG_BOUND = 32768;
constexpr int FLOOD = 800;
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
    HttpServerScope http;
    if (!pump_until_idle(http_world().db)) return 2;
    // One search held in the index keeps the address's one place taken: every other connection
    // of the flood is refused.
    SearchPause pause;
    HttpClient holder(http.port(), "GET /?s=held HTTP/1.0\r\n\r\n");
    if (!pause.wait_entered()) return 3;
    int refused = 0;
    const uint16_t port = http.port();
    bool flooded = run_client([&] {
        for (int i = 0; i < FLOOD; i++) {
            SOCKET s = connect_to("127.0.0.1", port);
            if (s != INVALID_SOCKET && read_to_end(s).rfind("HTTP/1.0 503 ", 0) == 0) refused++;
        }
    });
    pause.release();
    if (!flooded || !holder.wait()) return 4;
    printf("%d of %d connections refused\n", refused, FLOOD);
    // The count of the lines left out goes out once their second has passed.
    if (!pump_until([] { return log_has(temp_folder(), "http connections refused: "); }, 30000)) return 5;
    return refused == FLOOD ? 0 : 6;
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
    int refused_lines = 0;
    for (const char *part : LOG_PARTS) {
        SCOPED_TRACE(part);
        std::string bytes;
        // The flood's lines took the log past its bound at least once.
        ASSERT_TRUE(read_file(dir.file(part), &bytes));
        EXPECT_LE(bytes.size(), LOG_BOUND);
        size_t at = 0;
        while ((at = bytes.find("refused: no room for", at)) != std::string::npos) {
            refused_lines++;
            at++;
        }
    }
    // One line a second of the kind, and a line with the count of the others.
    printf("%d lines of refused connections in %u s\n", refused_lines, unsigned(seconds));
    EXPECT_LE(refused_lines, int(seconds));
    EXPECT_TRUE(log_has(dir.path(), "http connections refused: "));
}

}  // namespace

}  // namespace servers_load_test
