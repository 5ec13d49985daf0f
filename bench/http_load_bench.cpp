// The HTTP server under a long run of searches: a folder index of 170,000 generated entries,
// 10,000 distinct JSON searches (a seeded mix of plain terms, wildcards, functions and sorts) from
// 1, 8 and 32 clients. Prints requests per second, the median and 99th-percentile latency, and the
// process's private bytes after the first 100 requests and after the last: memory that grows with
// the requests shows as the difference. The in-process search of the same texts is the baseline;
// the 32 clients run once more with the searches walking the presorted arrays, for the ratio.
// Last, how long a folder listing waits behind another client's search that holds the index: the
// search is held a few seconds in its job, and a second client asks for a listing 0.1 s after it;
// printed beside the search's own time and the time of a listing with no search running.
// Run by hand through the emulator:  wine64 bin/http_load_bench.exe
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/debug.h"
#include "base/fold.h"
#include "bench_http.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "net/http_server.h"
#include "net/http_server_internal.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_search.h"
#include "query/db_query_search_internal.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 10000;
constexpr int32_t FILES = 160000;
constexpr size_t SEARCHES = 10000;
constexpr size_t FIRST_REQUESTS = 100;

struct Load {
    uint16_t port;
    const std::vector<std::string> *targets;
    std::vector<double> latency;
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<int> running{0};
    std::atomic<int> failures{0};
    uint64_t private_after_first = 0;
    HANDLE done;
};

void _get(Load *load, size_t i)
{
    double start = bench_seconds();
    if (!bench_http_get(load->port, (*load->targets)[i])) load->failures++;
    load->latency[i] = bench_seconds() - start;
    if (++load->finished == FIRST_REQUESTS) load->private_after_first = bench_private_bytes();
}

DWORD WINAPI _client(void *param)
{
    Load *load = static_cast<Load *>(param);
    for (size_t i; (i = load->next++) < load->targets->size();) _get(load, i);
    if (--load->running == 0) SetEvent(load->done);
    return 0;
}

// The latency at that fraction of the sorted latencies.
double _percentile(std::vector<double> sorted, double fraction)
{
    std::sort(sorted.begin(), sorted.end());
    size_t at = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[at];
}

struct Figures {
    double rate;
    double median;
};

Figures _run(uint16_t port, const std::vector<std::string> &targets, int clients, double baseline)
{
    Load load;
    load.port = port;
    load.targets = &targets;
    load.latency.assign(targets.size(), 0);
    load.running = clients;
    load.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    double start = bench_seconds();
    for (int i = 0; i < clients; i++) threads.push_back(CreateThread(nullptr, 0, _client, &load, 0, nullptr));
    // The bench thread is the server's UI thread.
    pump_until([&] { return WaitForSingleObject(load.done, 0) == WAIT_OBJECT_0; }, INFINITE);
    double seconds = bench_seconds() - start;
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    CloseHandle(load.done);
    uint64_t private_after_last = bench_private_bytes();
    double median = _percentile(load.latency, 0.5);
    printf(
        "%2d client(s): %6.0f requests/s, median %7.2f ms (ratio to the in-process search %.2f), p99 %7.2f "
        "ms; private bytes after %zu requests %.1f MB, after %zu %.1f MB (%+.1f MB)\n",
        clients, static_cast<double>(targets.size()) / seconds, median * 1e3, median / baseline,
        _percentile(load.latency, 0.99) * 1e3, FIRST_REQUESTS,
        static_cast<double>(load.private_after_first) / 1048576.0, targets.size(),
        static_cast<double>(private_after_last) / 1048576.0,
        (static_cast<double>(private_after_last) - static_cast<double>(load.private_after_first)) /
            1048576.0);
    if (load.failures) printf("  %d requests failed\n", load.failures.load());
    return {static_cast<double>(targets.size()) / seconds, median};
}

// A seeded mix of distinct searches: pieces of the generated names alone, as wildcards, with a
// function, and each with one of the four sorts in either direction.
std::vector<std::string> _searches(const fixture_spec &spec, uint32_t seed)
{
    static const char *const functions[] = {
        "", "", "", "file:", "folder:", "ext:txt;jpg ", "size:>1kb ", "dm:2019 ", "len:>12 ", "!"};
    static const char *const sorts[] = {"name", "path", "size", "date_modified"};
    std::mt19937 random(seed);
    std::set<std::string> seen;
    std::vector<std::string> out;
    while (out.size() < SEARCHES) {
        const std::string &path = spec.items[random() % spec.items.size()].path;
        std::string name = path.substr(path.rfind('\\') + 1);
        if (name.size() < 3) continue;
        size_t length = 2 + random() % 3;
        size_t at = random() % (name.size() - std::min(name.size(), length) + 1);
        std::string term = name.substr(at, length);
        bool plain = true;
        for (char ch : term)
            plain = plain && (isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_');
        if (!plain) continue;
        std::string search = functions[random() % 10];
        search += random() % 4 == 0 ? "*" + term + "*" : term;
        std::string key = search + "|" + sorts[out.size() % 4] + (random() % 2 ? "1" : "0");
        if (!seen.insert(key).second) continue;
        utf8_buf url;
        utf8_buf_init(&url);
        _http_url_encode(&url, search.c_str(), 0);
        out.push_back("/?search=" + std::string(url.buf, url.len) + "&json=1&count=32&sort=" +
                      sorts[out.size() % 4] + "&ascending=" + key.substr(key.size() - 1));
        utf8_buf_kill(&url);
    }
    return out;
}

// One request on a thread of its own, timed from its send to the reply's end.
struct Timed {
    uint16_t port;
    std::string target;
    double start = 0;
    double end = 0;
    bool ok = false;
    std::atomic<bool> done{false};
};

DWORD WINAPI _timed_get(void *param)
{
    Timed *t = static_cast<Timed *>(param);
    t->start = bench_seconds();
    t->ok = bench_http_get(t->port, t->target);
    t->end = bench_seconds();
    t->done = true;
    return 0;
}

void _start(Timed *t)
{
    CloseHandle(CreateThread(nullptr, 0, _timed_get, t, 0, nullptr));
}

// The search the listing waits behind: its job held as long as a costly search would hold it.
constexpr DWORD HELD_SEARCH_MS = 3000;
std::atomic<bool> hold_next_search{false};
void _hold_search(db_query *)
{
    if (hold_next_search.exchange(false)) Sleep(HELD_SEARCH_MS);
}

// The listing's wait behind a held search, beside the search's own time and a listing alone.
void _listing_behind_search(uint16_t port)
{
    utf8_buf url;
    utf8_buf_init(&url);
    _http_path_to_url(&url, "C:\\data");
    const std::string listing_target = "/" + std::string(url.buf, url.len);
    utf8_buf_kill(&url);
    std::vector<double> alone;
    for (int i = 0; i < 5; i++) {
        Timed listing;
        listing.port = port;
        listing.target = listing_target;
        _start(&listing);
        pump_until([&] { return listing.done.load(); }, INFINITE);
        if (!listing.ok) printf("  the listing failed\n");
        alone.push_back(listing.end - listing.start);
    }
    _db_query_search_pause_hook = _hold_search;
    hold_next_search = true;
    Timed search, listing;
    search.port = listing.port = port;
    search.target = "/?search=abc&json=1&count=32";
    listing.target = listing_target;
    _start(&search);
    pump_until([&] { return search.start > 0 && bench_seconds() - search.start >= 0.1; }, INFINITE);
    _start(&listing);
    pump_until([&] { return search.done.load() && listing.done.load(); }, INFINITE);
    _db_query_search_pause_hook = nullptr;
    if (!search.ok || !listing.ok) printf("  a request failed\n");
    printf("folder listing asked for %.2f s after another client's search: waited %.2f s; the search took "
           "%.2f s (held %.1f s in its job); a listing with no search running: %.1f ms\n",
           listing.start - search.start, listing.end - listing.start, search.end - search.start,
           HELD_SEARCH_MS / 1000.0, _percentile(alone, 0.5) * 1e3);
}

int results_changed = 0;
void _count_results(void *, int32_t code)
{
    if (code == DB_QUERY_EVENT_RESULTS_CHANGED) results_changed++;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    os_instance = GetModuleHandleW(nullptr);
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"C:\\data"};
    spec.indexes = {folder};
    fixture_generate(&spec, 0, "C:\\data", 23, FOLDERS, FILES);
    std::vector<std::string> targets = _searches(spec, 7);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    size_t entries = spec.items.size();
    spec.items.clear();
    spec.items.shrink_to_fit();
    _http_server_set_db(db);

    // Baseline: 200 of the texts searched on a query of our own, one after the other.
    db_query *query = db_query_create(db, 0, _count_results, nullptr);
    double start = bench_seconds();
    const size_t baseline_count = 200;
    for (size_t i = 0; i < baseline_count; i++) {
        const std::string &t = targets[i];
        std::string text = t.substr(9, t.find('&') - 9);
        _http_url_decode(text.data());
        text.resize(strlen(text.c_str()));
        int before = results_changed;
        db_query_search(query, 0, 0, 0, 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
        pump_until([&] { return results_changed > before; }, INFINITE);
    }
    double baseline = (bench_seconds() - start) / static_cast<double>(baseline_count);
    db_destroy_query(query);
    printf("%zu entries, %zu distinct searches; in-process search: %.2f ms\n", entries, targets.size(),
           baseline * 1e3);

    uint16_t port = bench_http_start();
    if (!port) {
        printf("the server did not start\n");
        return 1;
    }
    // Each round starts one search later, so that none begins with the search the server holds.
    Figures last = {};
    for (int clients : {1, 8, 32}) {
        std::rotate(targets.begin(), targets.begin() + 1, targets.end());
        last = _run(port, targets, clients, baseline);
    }
    // The same 32 clients with every search in a presorted order walking that order's array, as
    // before a search learned to walk the name array and sort its few matches.
    printf("the same with the presorted arrays walked:\n");
    std::rotate(targets.begin(), targets.begin() + 1, targets.end());
    {
        const int32_t divisor = _db_query_search_selective_divisor;
        _db_query_search_selective_divisor = 0;
        const Figures walked = _run(port, targets, 32, baseline);
        _db_query_search_selective_divisor = divisor;
        printf("32 clients, name walk against presorted walk: rate ratio %.2f, median ratio %.2f\n",
               last.rate / walked.rate, last.median / walked.median);
    }
    _listing_behind_search(port);
    http_server_stop();
    return 0;
}
