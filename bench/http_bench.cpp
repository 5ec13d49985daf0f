// The HTTP server's cost per search over 1 million generated files: the in-process search time
// (db_query_search on a second query until its results-changed event) as the baseline, then the
// same 200 texts through the server with 1 and with 4 clients in flight, and a repeated search
// that the server answers from its current results (its own overhead per request) beside a bare
// loopback server with replies of the same size.
// Run by hand through the emulator:  wine64 bin/http_bench.exe
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/paths.h"
#include "bench_fixture.h"
#include "bench_http.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "os/os_init.h"
#include "os/os_thread.h"
#include "query/db_query.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 50000;
constexpr int32_t FILES = 1000000;
constexpr size_t TEXTS = 200;

struct Load {
    uint16_t port;
    std::vector<std::string> targets;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
    std::atomic<int> failures{0};
    std::atomic<size_t> reply_bytes{0};  // of the last reply read
    HANDLE done;
};

DWORD WINAPI _client(void *param)
{
    Load *load = static_cast<Load *>(param);
    for (size_t i; (i = load->next++) < load->targets.size();) {
        size_t bytes = 0;
        if (!bench_http_get(load->port, load->targets[i], &bytes)) load->failures++;
        load->reply_bytes = bytes;
    }
    if (--load->running == 0) SetEvent(load->done);
    return 0;
}

// Seconds for all targets with that many clients; the test thread serves as the UI thread. The
// size of the last reply read goes to *reply_bytes when asked for.
double _run(uint16_t port, const std::vector<std::string> &targets, int clients,
            size_t *reply_bytes = nullptr)
{
    Load load;
    load.port = port;
    load.targets = targets;
    load.running = clients;
    load.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    double start = bench_seconds();
    for (int i = 0; i < clients; i++) threads.push_back(CreateThread(nullptr, 0, _client, &load, 0, nullptr));
    pump_until([&] { return WaitForSingleObject(load.done, 0) == WAIT_OBJECT_0; }, INFINITE);
    double seconds = bench_seconds() - start;
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    CloseHandle(load.done);
    if (load.failures) printf("  %d requests failed\n", load.failures.load());
    if (reply_bytes) *reply_bytes = load.reply_bytes;
    return seconds;
}

bool _plain(const std::string &name)
{
    if (name.size() < 4) return false;
    for (char ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '_' && ch != '-') return false;
    }
    return true;
}

int results_changed = 0;
void _count_results(void *, int32_t code)
{
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) results_changed++;
}

}  // namespace

int main()
{
    // Each figure shows as soon as it is measured.
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    os_instance = GetModuleHandleW(nullptr);
    fixture_spec spec = bench_generated_spec(FOLDERS, FILES);
    // 200 distinct plain names spread over the generator's files.
    std::vector<std::string> texts;
    for (size_t i = 0; i < spec.items.size() && texts.size() < TEXTS; i += spec.items.size() / (TEXTS * 4)) {
        std::string name = spec.items[i].path.substr(spec.items[i].path.rfind('\\') + 1);
        bool seen = false;
        for (const std::string &t : texts) seen = seen || t == name;
        if (_plain(name) && !seen) texts.push_back(name);
    }
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    spec.items.clear();
    spec.items.shrink_to_fit();
    _http_server_set_db(db);

    // Baseline: the same searches on a query of our own.
    // Two passes, the second timed, so that the pool's threads and the caches are warm; the first
    // matches case, the way the server will not.
    db_query *query = db_query_create(db, 0, _count_results, nullptr);
    double in_process = 0;
    for (int pass = 0; pass < 2; pass++) {
        double start = bench_seconds();
        for (const std::string &text : texts) {
            int before = results_changed;
            db_query_search(query, !pass, 0, 0, 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
            pump_until([&] { return results_changed > before; }, INFINITE);
        }
        in_process = (bench_seconds() - start) / static_cast<double>(texts.size());
    }
    db_destroy_query(query);
    printf("%d files, %d texts; in-process search: %.1f us\n", FILES, static_cast<int>(texts.size()),
           in_process * 1e6);

    const uint16_t port = bench_http_start();
    if (!port) {
        printf("the server did not start\n");
        return 1;
    }

    for (int clients : {1, 4}) {
        std::vector<std::string> targets;
        // The second round starts one text later, so that no request repeats the search before it.
        for (size_t i = 0; i < texts.size(); i++) {
            utf8_buf url;
            utf8_buf_init(&url);
            _http_url_encode(&url, texts[(i + (clients == 4)) % texts.size()].c_str(), 0);
            targets.push_back("/?search=" + std::string(url.buf, url.len) + "&json=1&count=32");
            utf8_buf_kill(&url);
        }
        double seconds = _run(port, targets, clients);
        double per_query = seconds / static_cast<double>(targets.size());
        printf("HTTP distinct searches, %d client(s): %.0f queries/s, %.1f us per query, ratio %.2f\n",
               clients, 1.0 / per_query, per_query * 1e6, per_query / in_process);
    }

    std::vector<std::string> repeated(2000, "/?search=" + texts[0] + "&json=1&count=32");
    size_t reply_bytes = 0;
    double seconds = _run(port, repeated, 1, &reply_bytes);
    // The same requests and reply size against the bare loopback server: what sockets alone cost
    // here, for every request, whatever the server does.
    bench_echo echo;
    if (!bench_echo_start(&echo, reply_bytes)) {
        printf("the echo server did not start\n");
        return 1;
    }
    double echo_seconds = _run(echo.port, repeated, 1);
    bench_echo_stop(&echo);
    printf("HTTP repeated search (answered from the current results): %.0f requests/s, %.1f us per request; "
           "bare loopback server, %zu-byte replies: %.0f requests/s, ratio %.2f\n",
           static_cast<double>(repeated.size()) / seconds,
           seconds * 1e6 / static_cast<double>(repeated.size()), reply_bytes,
           static_cast<double>(repeated.size()) / echo_seconds, seconds / echo_seconds);
    // The same with the server log written, two lines per request, into a temporary folder.
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    static std::string log =
        std::string(temp) + "corvenlake_http_bench_" + std::to_string(GetCurrentProcessId()) + ".txt";
    http_server_log_file_name = const_cast<char *>(log.c_str());
    http_server_logging_enabled = 1;
    double logged = _run(port, repeated, 1);
    http_server_logging_enabled = 0;
    printf("HTTP repeated search with the server log: %.0f requests/s, rate ratio to no log %.2f\n",
           static_cast<double>(repeated.size()) / logged, seconds / logged);
    http_server_stop();
    DeleteFileA(log.c_str());
    return 0;
}
