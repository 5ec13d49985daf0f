// The search history on a history of 100,000 searches: loading its file, and the suggestions the
// search edit asks for at every key press. Each figure is printed against a baseline measured in
// the same run on the same data.
// Run by hand through the emulator:  wine64 bin/search_history_bench.exe [entries, default 100000]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/search_history.h"
#include "base/compare.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "os/os_init.h"
#include "os/os_settings.h"

namespace {

volatile int64_t sink;

// The calling thread's user and kernel time in seconds. Memory touched for the first time costs
// kernel time (a page fault a page), which on a virtual machine can outweigh the work itself.
struct cpu_times {
    double user, kernel;
};

cpu_times thread_times()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return {seconds(user), seconds(kernel)};
}

// Wall, user and kernel seconds of each run, with the medians of each.
struct run_figures {
    std::vector<double> wall, user, kernel;
    template <typename F> void add(F run)
    {
        cpu_times before = thread_times();
        double start = bench_seconds();
        run();
        double elapsed = bench_seconds() - start;
        cpu_times after = thread_times();
        wall.push_back(elapsed);
        user.push_back(after.user - before.user);
        kernel.push_back(after.kernel - before.kernel);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

void report_times(const char *what, const run_figures &ours, const run_figures &base)
{
    printf("%-44s medians: wall %.1f ms (x%.2f), user %.1f ms (x%.2f), kernel %.1f ms; baseline wall %.1f, "
           "user %.1f, kernel %.1f ms\n",
           what, run_figures::median(ours.wall) * 1e3,
           run_figures::median(ours.wall) / run_figures::median(base.wall),
           run_figures::median(ours.user) * 1e3,
           run_figures::median(ours.user) / run_figures::median(base.user),
           run_figures::median(ours.kernel) * 1e3, run_figures::median(base.wall) * 1e3,
           run_figures::median(base.user) * 1e3, run_figures::median(base.kernel) * 1e3);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t count = argc > 1 ? atoi(argv[1]) : 100000;

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "search-history-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    _paths_override_folders(folder.c_str(), folder.c_str(), folder.c_str());
    app_data = 0;
    std::string path = folder + "\\Search History.csv";

    bench_names names;
    bench_make_names(&names, count, 10, 3);
    std::string csv = "Search,Search Count,Last Search Date\r\n";
    for (size_t i = 0; i < names.names.size(); i++) {
        const bench_name &n = names.names[i];
        csv += "\"" + std::string(n.text, size_t(n.len)) + "\"," + std::to_string(i % 50 + 1) + "," +
               std::to_string(133000000000000000ull + i * 10000000ull) + "\r\n";
    }
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(csv.data(), 1, csv.size(), f);
    fclose(f);
    printf("%d searches, file of %zu bytes\n", count, csv.size());

    // Baseline: every field of the file through the CSV reader, nothing kept.
    run_figures read_runs, load_runs;
    auto read_fields = [&] {
        csv_reader *r = csv_reader_open(path.c_str());
        int64_t bytes = 0;
        do {
            for (char *field; (field = csv_reader_get_field(r));) bytes += field[0];
        } while (csv_reader_next_row(r));
        csv_reader_close(r);
        sink = bytes;
    };
    search_history_enabled = 1;
    // The history is freed between runs, outside the time; the runs alternate with the baseline's.
    for (int pass = 0; pass < 7; pass++) {
        read_runs.add(read_fields);
        search_history_kill();
        load_runs.add(search_history_load);
    }
    double read_seconds = *std::min_element(read_runs.wall.begin(), read_runs.wall.end());
    double load_seconds = *std::min_element(load_runs.wall.begin(), load_runs.wall.end());
    bench_report("load", load_seconds, "reading the fields", read_seconds, 3);
    report_times("load against reading the fields", load_runs, read_runs);

    // Baseline: one containment test of the folded typed text per entry.
    const char *typed = "report 12";
    utf8_buf folded;
    utf8_buf_init(&folded);
    utf8_buf_copy_lower_nodiacritics(&folded, typed);
    double contains_seconds = bench_best_seconds([&] {
        int64_t hits = 0;
        for (const bench_name &n : names.names)
            hits += utf8_contains_nocase_nodiacritics(n.text, n.len, folded.buf, folded.len);
        sink = hits;
    });
    int32_t suggested = 0;
    for (int view = 0; view < 3; view++) {
        double suggest_seconds = bench_best_seconds([&] {
            search_history_suggestions *s = search_history_get_suggestions(typed, view, 256);
            suggested = s ? s->count : 0;
            search_history_suggestions_free(s);
        });
        char what[64];
        snprintf(what, sizeof(what), "suggestions, view %d (%d items)", view, suggested);
        bench_report(what, suggest_seconds, "one containment pass", contains_seconds, 2);
    }
    // The worst case: no entry matches, so every entry is tested in both passes.
    double miss_seconds = bench_best_seconds(
        [&] { search_history_suggestions_free(search_history_get_suggestions("zzz qqq", 0, 256)); });
    bench_report("suggestions, no match", miss_seconds, "one containment pass", contains_seconds, 2);
    utf8_buf_kill(&folded);
    search_history_kill();
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
