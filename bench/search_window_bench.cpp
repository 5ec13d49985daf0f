// The search window's keystroke loop over 2 million generated file names: from WM_SETTEXT on the
// search edit until pane 0 shows the count, against the engine alone (a second, non-interactive
// query of the same database with the same arguments, timed until its results event arrives
// through the same pump). While each search runs a second thread measures how long the window
// takes to answer a message. Prints figures and ratios only; nothing passes or fails.
// Run by hand with a display, as the tests run:  wine64 bin/search_window_bench.exe
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/app_internal.h"
#include "app/config.h"
#include "app/filters.h"
#include "base/debug.h"
#include "base/paths_internal.h"
#include "base/fold.h"
#include "os/os_init.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "query/db_query.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "window/result_source.h"
#include "window/ui.h"

namespace {

constexpr int32_t FOLDERS = 120000;
constexpr int32_t FILES = 2000000;
constexpr int RUNS = 5;
constexpr int MEMORY_KEYSTROKES = 1000;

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

// Keystroke to count, with the longest answer to WM_NULL sent every millisecond meanwhile.
double window_ms(ui_window *w, const std::string &text, double *longest_answer_ms)
{
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0};
    std::thread prober([&] {
        while (!stop) {
            double start = bench_seconds();
            DWORD_PTR result;
            SendMessageTimeoutW(w->hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
            double took = (bench_seconds() - start) * 1000.0;
            if (took > longest) longest = took;
            Sleep(1);
        }
    });
    std::wstring wide = to_wide(text);
    double start = bench_seconds();
    SendMessageW(w->search_edit, WM_SETTEXT, 0, (LPARAM)wide.c_str());
    pump_one_until(w, window_settled);
    double ms = (bench_seconds() - start) * 1000.0;
    stop = true;
    prober.join();
    *longest_answer_ms = longest;
    return ms;
}

std::atomic<int> engine_done;
void engine_event(void *, int32_t code)
{
    if (code == 0) engine_done = 1;
}

// The same search through a query of its own, until its results event.
double engine_ms(struct db *db, ui_window *w, const std::string &text)
{
    search_filter *f = filter_list_find_all_files(filter_head);
    db_query *q = db_query_create(db, 1, engine_event, nullptr);
    engine_done = 0;
    double start = bench_seconds();
    db_query_search(q, w->match_case, w->match_whole_word, w->match_path, w->match_diacritics, w->match_regex,
                    hide_empty_search_results, clear_selection_on_search, text.c_str(), f ? (int)f->flags : 0,
                    f ? f->search : "", sort_id_from_column(w->sort_column, w->sort_ascending), 0, 0, 1);
    pump_until([] { return engine_done.load() != 0; });
    double ms = (bench_seconds() - start) * 1000.0;
    db_destroy_query(q);
    return ms;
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
        printf("%-8s %10.2f %10.2f %8.2f %10.2f %12.2f\n", text.c_str(), wm, em, wm / em, wm - em, am / em);
    }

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

    ui_destroy_all();
    _app_set_db(nullptr);
    db_fixture_free(db);
    return 0;
}
