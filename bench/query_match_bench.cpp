// The per-record cost of the evaluator's families over 1 million generated files: for single-op
// programs, ns per record, the ratio to the bare base-library matcher over the same names (measured
// in the same run), and mem_alloc calls per record. The full-path families print the cost of
// building the path apart.
// Run by hand through the emulator:  wine64 bin/query_match_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/compare.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/match.h"
#include "base/mem.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_eval.h"
#include "query/db_query_match.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 50000;
constexpr int32_t FILES = 1000000;

volatile int64_t sink;

// Best of three passes of f over every file.
template <class F> double best_seconds(const std::vector<void *> &files, F f)
{
    double best = 1e30;
    for (int pass = 0; pass < 3; pass++) {
        double start = bench_seconds();
        int64_t hits = 0;
        for (void *file : files) hits += f(file);
        double s = bench_seconds() - start;
        if (s < best) best = s;
        sink = hits;
    }
    return best;
}

struct Row {
    const char *what;
    const char *search;
    int match_case;
    int diacritics;
    db_query_match_function bare;  // the base matcher of the same test, over the name; null: none
    const char *bare_pattern;
};

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    fixture_spec spec = bench_generated_spec(FOLDERS, FILES);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    spec.items.clear();
    spec.items.shrink_to_fit();
    std::vector<void *> files;
    {
        int32_t block = 0, slot = -1;
        for (void *f; (f = block_array_next(&db->file_name_array, &block, &slot)) != nullptr;)
            files.push_back(f);
    }
    // The generator's top folder and one folder below it, for the path prefix rows.
    std::string top = "C:\\", below;
    {
        utf8_buf path;
        utf8_buf_init(&path);
        _db_get_full_path(&path, files[files.size() / 2]);
        std::string p(path.buf, static_cast<size_t>(path.len));
        size_t second = p.find('\\', 3);
        below = second == std::string::npos ? p : p.substr(0, second + 1);
        utf8_buf_kill(&path);
    }
    std::string ext100 = "ext:txt;pdf;jpg";
    for (int i = 0; i < 97; i++) ext100 += ";x" + std::to_string(i);
    std::string top_search = top, below_search = below;
    const Row rows[] = {
        {"contains nocase_nodiacritics kori", "kori", 0, 0, utf8_contains_nocase_nodiacritics, "kori"},
        {"contains nodiacritics kori", "kori", 1, 0, utf8_contains_nodiacritics, "kori"},
        {"contains nocase kori", "kori", 0, 1, utf8_contains_nocase, "kori"},
        {"contains exact kori", "kori", 1, 1, db_query_unbounded<utf8_contains>, "kori"},
        {"contains ASCII twin kori", "kori", 0, 1, db_query_unbounded<utf8_contains_ascii_nocase>, "kori"},
        {"whole word kori", "ww:kori", 0, 0, _db_query_contains_word_nocase_nodiacritics, "kori"},
        {"ends with *.txt", "*.txt", 0, 0, utf8_match_suffix_nocase_nodiacritics, ".txt"},
        {"whole-name wildcard *ko*ri*.pdf", "*ko*ri*.pdf", 0, 0,
         db_query_unbounded<utf8_wildcard_match_nocase_nodiacritics>, "*ko*ri*.pdf"},
        {"component begins \\ko", "\\ko", 0, 0, utf8_match_prefix_nocase_nodiacritics, "ko"},
        {"path prefix, top folder", top_search.c_str(), 0, 0, nullptr, nullptr},
        {"path prefix, one folder below", below_search.c_str(), 0, 0, nullptr, nullptr},
        {"ext: 3 entries", "ext:txt;pdf;jpg", 0, 0, utf8_match_suffix_nocase_nodiacritics, ".txt"},
        {"ext: 100 entries", ext100.c_str(), 0, 0, utf8_match_suffix_nocase_nodiacritics, ".txt"},
        {"regex ko.ri", "ko.ri", 0, 0, nullptr, nullptr},
    };
    db_query *query = db_query_create(db, 0, nullptr, nullptr);
    // The cost of building full paths alone.
    utf8_buf scratch;
    utf8_buf_init(&scratch);
    double path_seconds = best_seconds(files, [&](void *f) {
        _db_get_full_path_raw(&scratch, f);
        return scratch.len;
    });
    printf("%d files; building the full path: %.1f ns per record\n", static_cast<int>(files.size()),
           path_seconds * 1e9 / static_cast<double>(files.size()));
    printf("%-36s %10s %10s %8s %12s\n", "family", "ns/record", "bare ns", "ratio", "allocs/rec");
    for (const Row &row : rows) {
        const int regex = row.search == std::string("ko.ri");
        db_query_search(query, row.match_case, 0, 0, row.diacritics, regex, 0, 1, row.search, 0, "", 0, 0, 0,
                        0);
        // The search job runs the evaluator over every record once; the timed walks below are
        // the evaluator alone.
        pump_until_idle(db, INFINITE);
        const uint64_t allocations = mem_alloc_count();
        double seconds = best_seconds(files, [&](void *f) { return _db_query_match_file(query, f, 0); });
        const double allocs =
            static_cast<double>(mem_alloc_count() - allocations) / (3.0 * static_cast<double>(files.size()));
        double bare = 0;
        if (row.bare) {
            utf8_buf pattern;
            utf8_buf_init(&pattern);
            utf8_buf_copy_utf8(&pattern, row.bare_pattern);
            bare = best_seconds(files, [&](void *f) {
                return row.bare(_db_item_get_name(f), static_cast<int32_t>(_db_item_get_name_length(f)),
                                pattern.buf, pattern.len, 0);
            });
            utf8_buf_kill(&pattern);
        }
        const double n = static_cast<double>(files.size());
        printf("%-36s %10.1f %10.1f %8.2f %12.4f  (op %d)\n", row.what, seconds * 1e9 / n, bare * 1e9 / n,
               bare > 0 ? seconds / bare : 0.0, allocs, query->file_ops ? query->file_ops->opcode : -1);
    }
    utf8_buf_kill(&scratch);
    db_destroy_query(query);
    db_fixture_free(db);
    return 0;
}
