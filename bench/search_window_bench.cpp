// The search window's keystroke loop over 2 million generated file names: from WM_SETTEXT on the
// search edit until pane 0 shows the count, against the engine alone (a second, non-interactive
// query of the same database with the same arguments, timed until its results event arrives
// through the same pump). While each search runs, the window's and the engine's alike, a second
// thread measures how long the window takes to answer a message. Then the whole name typed as one burst of key presses, and keystrokes
// through a CTP server (another instance of the program serving a folder on 127.0.0.1) beside the
// client's own time for the same query. Prints figures and ratios only; nothing passes or fails.
// Run by hand with a display, as the tests run:  wine64 bin/search_window_bench.exe
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <map>
#include <thread>
#include <vector>

#include "app/app_internal.h"
#include "services/config.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/paths_internal.h"
#include "base/fold.h"
#include "os/os_init.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "net/ctp_client.h"
#include "query/db_query.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/input_script.h"
#include "support/loopback_server.h"
#include "support/program_copy.h"
#include "support/ui_test_util.h"
#include "window/result_source.h"
#include "window/ui.h"

namespace {

constexpr int32_t FOLDERS = 120000;
constexpr int32_t FILES = 2000000;
constexpr int RUNS = 5;
constexpr int MEMORY_KEYSTROKES = 1000;
constexpr int CTP_FILES = 20000;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Dispatches one message at a time until done() holds after one of them.
void pump_one_until(ui_window *w, bool (*done)(ui_window *))
{
    MSG msg;
    for (;;) {
        pump_queued(0);
        if (done(w)) return;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
    }
}

// The count is shown: no search running, no pane text waiting.
bool window_settled(ui_window *w)
{
    return !w->querying && !result_source_is_busy(w) && !w->pane_head;
}

// A second thread that sends WM_NULL to the window every millisecond and keeps the longest answer
// time. It runs while the window searches and while the engine alone searches, so both figures
// carry the same cost of answering it.
class Prober {
public:
    explicit Prober(HWND hwnd)
        : thread_([this, hwnd] {
              while (!stop_) {
                  double start = bench_seconds();
                  DWORD_PTR result;
                  SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
                  double took = (bench_seconds() - start) * 1000.0;
                  if (took > longest_) longest_ = took;
                  Sleep(1);
              }
              stopped_ = true;
          })
    {
    }
    // The longest answer in milliseconds.
    double finish()
    {
        // The last probe may be waiting for this thread: answer it before joining.
        stop_ = true;
        while (!stopped_) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        }
        thread_.join();
        return longest_;
    }

private:
    std::atomic<bool> stop_{false}, stopped_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

// Keystroke to count, with the longest answer to WM_NULL meanwhile.
double window_ms(ui_window *w, const std::string &text, double *longest_answer_ms)
{
    Prober prober(w->hwnd);
    std::wstring wide = to_wide(text);
    double start = bench_seconds();
    SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)wide.c_str());
    pump_one_until(w, window_settled);
    double ms = (bench_seconds() - start) * 1000.0;
    *longest_answer_ms = prober.finish();
    return ms;
}

std::atomic<int> engine_done;
void engine_event(void *, int32_t code)
{
    if (code == 0) engine_done = 1;
}

// The same search through a query of its own, until its results event; the window is probed
// meanwhile as it is while it searches.
double engine_ms(struct db *db, ui_window *w, const std::string &text)
{
    search_filter *f = filter_list_find_all_files(filter_head);
    db_query *q = db_query_create(db, 1, engine_event, nullptr);
    engine_done = 0;
    Prober prober(w->hwnd);
    double start = bench_seconds();
    db_query_search(q, w->match_case, w->match_whole_word, w->match_path, w->match_diacritics, w->match_regex,
                    hide_empty_search_results, clear_selection_on_search, text.c_str(), f ? (int)f->flags : 0,
                    f ? f->search : "", sort_id_from_column(w->sort_column, w->sort_ascending), 0, 0, 1);
    pump_until([] { return engine_done.load() != 0; });
    double ms = (bench_seconds() - start) * 1000.0;
    prober.finish();
    db_destroy_query(q);
    return ms;
}

// The burst is done once the whole typed text was searched and its count shows.
std::string burst_text;
bool burst_settled(ui_window *w)
{
    return window_settled(w) && w->search && burst_text == w->search;
}

// The whole text as key presses sent at once to the window in front, until its count shows.
void burst(ui_window *w, const std::string &text, double engine_ms_for_text)
{
    InputScript keys;
    keys.type(text);
    burst_text = text;
    std::vector<double> times;
    for (int run = 0; run <= RUNS; run++) {
        SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)L"");
        pump_one_until(w, window_settled);
        double start = bench_seconds();
        if (!keys.send(w->search_edit)) {
            printf("burst: the key presses were not taken (the window could not come to the front)\n");
            return;
        }
        pump_one_until(w, burst_settled);
        if (run > 0) times.push_back((bench_seconds() - start) * 1000.0);
    }
    double ms = median(times);
    printf("burst \"%s\" as %d key presses: %.2f ms, engine for \"%s\" %.2f ms, ratio %.2f\n", text.c_str(),
           (int)text.size(), ms, text.c_str(), engine_ms_for_text, ms / engine_ms_for_text);
}

struct ctp_probe {
    int results = 0;
    int errors = 0;
};
void ctp_probe_event(void *owner, int code)
{
    ctp_probe *probe = (ctp_probe *)owner;
    if (code == CTP_CLIENT_EVENT_RESULTS) probe->results++;
    if (code == CTP_CLIENT_EVENT_ERROR) probe->errors++;
}

// The client alone: one query through its result-source table until its results are in; the
// count in *count. A negative time when the connection failed.
double ctp_client_ms(ctp_client *client, ctp_probe *probe, const std::string &text, int32_t *count)
{
    int before = probe->results;
    double start = bench_seconds();
    ctp_client_query_ops.search(client, 0, 0, 0, 0, 0, 0, 1, text.c_str(), 0, "", 0, 0, 0, 0);
    if (!pump_until([&] { return probe->results != before || probe->errors != 0; }, 60000) || probe->errors)
        return -1;
    double ms = (bench_seconds() - start) * 1000.0;
    *count = ctp_client_query_ops.get_result_count(client);
    return ms;
}

int32_t ctp_expected = 0;
bool ctp_settled(ui_window *w)
{
    return window_settled(w) && result_source_get_result_count(w) == ctp_expected;
}

// Keystrokes of a window whose results come from a CTP server of another instance, beside the
// client's own time for the same query.
void through_ctp(const std::vector<std::string> &texts)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    static const char *const words[] = {"kori", "kola", "mira", "tuna"};
    TempDir served;
    for (int i = 0; i < CTP_FILES; i++)
        write_file(served.file(std::string(words[i % 4]) + std::to_string(i) + ".txt"), "");
    uint16_t port = free_port();
    ProgramCopy copy(ctp_server_ini(served.path(), port));
    if (!copy.start()) {
        printf("ctp: the serving instance did not start\n");
        return;
    }
    std::string address = "127.0.0.1:" + std::to_string(port);
    ui_window *w = ui_create(nullptr, nullptr, SW_SHOWNORMAL);
    ctp_probe probe;
    ctp_client *client = ctp_client_create(w->hwnd, ctp_probe_event, &probe, address.c_str(), 0);
    // The server answers once its index holds the folder: ask until every file is there.
    int32_t all = 0;
    ChildOutputPipe &output = copy.instance_process()->output;
    for (int tries = 0; client && tries < 60 && all < CTP_FILES; tries++) {
        if (ctp_client_ms(client, &probe, "", &all) < 0) break;
        output.read_until("\n", 100);
    }
    if (!client || all < CTP_FILES || result_source_set_ctp_server(w, address.c_str(), 0, 1) != 1) {
        printf("ctp: no connection to the serving instance (%d results)\n", (int)all);
    } else {
        printf("through a CTP server of %d files, median of %d after a warm-up\n", CTP_FILES, RUNS);
        printf("%-8s %10s %10s %8s %8s\n", "text", "window ms", "client ms", "ratio", "results");
        for (const std::string &text : texts) {
            std::vector<double> window, alone;
            for (int run = 0; run <= RUNS; run++) {
                double cm = ctp_client_ms(client, &probe, text, &ctp_expected);
                SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)L"");
                pump_one_until(w, window_settled);
                std::wstring wide = to_wide(text);
                double start = bench_seconds();
                SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)wide.c_str());
                pump_one_until(w, ctp_settled);
                double wm = (bench_seconds() - start) * 1000.0;
                if (run == 0) continue;
                window.push_back(wm);
                alone.push_back(cm);
            }
            double wm = median(window), cm = median(alone);
            printf("%-8s %10.2f %10.2f %8.2f %8d\n", text.c_str(), wm, cm, wm / cm, (int)ctp_expected);
            output.read_until("\n", 0);
        }
    }
    if (client) ctp_client_destroy_query(client);
    ui_destroy(w);
    copy.stop();
    WSACleanup();
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    ui_test_start_up();
    TempDir folder;
    _paths_override_folders(folder.path().c_str(), folder.path().c_str(), folder.path().c_str());
    config_set_defaults();
    filter_load();

    fixture_spec spec = bench_generated_spec(FOLDERS, FILES);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    _app_set_db(db);
    status_bar_visible = 1;
    ui_window *w = ui_create(nullptr, nullptr, SW_SHOWNORMAL);
    pump_one_until(w, window_settled);

    // What a user types one key at a time: the start of a generated name that begins with four
    // letters, then back to two.
    int32_t block = 0, slot = -1;
    std::string name;
    for (void *item; name.empty() && (item = block_array_next(&db->file_name_array, &block, &slot));) {
        std::string candidate(_db_item_get_name(item), std::min<uint32_t>(_db_item_get_name_length(item), 4));
        if (candidate.size() == 4 && std::all_of(candidate.begin(), candidate.end(), [](char c) {
                return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
            })) {
            name = candidate;
        }
    }
    for (char &c : name) c = (char)tolower((unsigned char)c);
    std::vector<std::string> texts;
    for (size_t n = 1; n <= name.size(); n++) texts.push_back(name.substr(0, n));
    texts.push_back(name.substr(0, 2));

    printf("%d files in %d folders; keystroke to count, median of %d after a warm-up\n", FILES, FOLDERS,
           RUNS);
    printf("%-8s %10s %10s %8s %10s %12s\n", "text", "window ms", "engine ms", "ratio", "diff ms",
           "answer/engine");
    std::map<std::string, double> engine_median;
    for (const std::string &text : texts) {
        std::vector<double> window, engine, answer;
        for (int run = 0; run <= RUNS; run++) {
            SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)L"");
            pump_one_until(w, window_settled);
            double longest = 0;
            double wm = window_ms(w, text, &longest);
            double em = engine_ms(db, w, text);
            if (run == 0) continue;
            window.push_back(wm);
            engine.push_back(em);
            answer.push_back(longest);
        }
        double wm = median(window), em = median(engine), am = median(answer);
        engine_median[text] = em;
        printf("%-8s %10.2f %10.2f %8.2f %10.2f %12.2f\n", text.c_str(), wm, em, wm / em, wm - em, am / em);
    }

    burst(w, name, engine_median[name]);

    // Memory: keystrokes without a commit keep nothing.
    uint64_t before = bench_private_bytes();
    for (int i = 0; i < MEMORY_KEYSTROKES; i++) {
        std::wstring wide = to_wide(texts[(size_t)i % texts.size()]);
        SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)wide.c_str());
        pump_one_until(w, window_settled);
    }
    uint64_t after = bench_private_bytes();
    printf("private bytes before and after %d keystrokes: %.1f MB, %.1f MB (%+.1f KB)\n", MEMORY_KEYSTROKES,
           before / 1e6, after / 1e6, ((double)after - (double)before) / 1e3);

    through_ctp({"k", "ko", "kor", "kori", "ko"});

    ui_destroy_all();
    _app_set_db(nullptr);
    db_fixture_free(db);
    return 0;
}
