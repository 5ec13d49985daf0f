// The rename format language over 100,000 names, against baselines measured in the same run.
// Run by hand through the emulator:  wine64 bin/rename_bench.exe [names, default 100000]
#include <pcre.h>
#include <pcreposix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "base/pool.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "dialogs/rename_dialog_internal.h"
#include "os/os_init.h"

namespace {

template <typename F> double best_of_seven(F run)
{
    double best = 1e30;
    for (int i = 0; i < 7; i++) {
        double start = bench_seconds();
        run();
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("%-34s %8.4f s  %-30s %8.4f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

struct names_set {
    std::vector<std::string> texts;
    std::vector<rename_line> lines;
};

void make_lines(names_set *set, int count, const char *folder)
{
    set->texts.reserve((size_t)count);
    char name[64];
    for (int i = 0; i < count; i++) {
        snprintf(name, sizeof name, "IMG_%06d.jpg", (i * 7919) % 1000000);
        set->texts.push_back(std::string(folder) + name);
    }
    for (const std::string &t : set->texts) set->lines.push_back({t.c_str(), (int32_t)t.size(), nullptr, 0});
}

void bench_mode(const char *mode, names_set *set)
{
    printf("-- %s: %zu names such as %s\n", mode, set->lines.size(), set->texts[0].c_str());
    chunk_pool pool;
    chunk_pool_init(&pool);
    utf8_buf joined;
    utf8_buf_init(&joined);
    int32_t count = (int32_t)set->lines.size();

    // Baseline: the names copied into a fresh pool and joined with CR LF.
    double copy_s = best_of_seven([&] {
        chunk_pool_clear(&pool);
        utf8_buf_empty(&joined);
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            char *copy = (char *)chunk_pool_alloc(&pool, (uint32_t)line.len + 1, 4096);
            memcpy(copy, line.text, (size_t)line.len + 1);
            if (i) utf8_buf_cat_counted(&joined, "\r\n", 2);
            utf8_buf_cat_counted(&joined, copy, line.len);
        }
    });

    utf8_buf old_format, new_format;
    utf8_buf_init(&old_format);
    utf8_buf_init(&new_format);
    _rename_generate_formats(set->lines.data(), count, 0, &old_format, &new_format);
    double generated_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, old_format.buf, new_format.buf, 1, 0, &pool,
                                  &joined);
    });
    report("generated formats", generated_s, copy_s, "copy and join", "at most 10");

    double upper_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, "%1.%2", "$uppercase(%1).%2", 1, 0, &pool,
                                  &joined);
    });
    report("%1.%2 -> $uppercase(%1).%2", upper_s, generated_s, "generated formats", "at most 2");

    // The same regexec runs alone: each name's runs, same bounds, until no match.
    regex_t pattern;
    regcomp(&pattern, "(\\d+)", REG_UTF8 | REG_UCP);
    double exec_s = best_of_seven([&] {
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            int32_t p = 0;
            int flags = 0;
            while (p < line.len) {
                regmatch_t slots[10];
                slots[0].rm_so = p;
                slots[0].rm_eo = line.len;
                if (regexec(&pattern, line.text, 10, slots, REG_STARTEND | flags) != 0) break;
                flags = REG_NOTBOL;
                if (slots[0].rm_eo == 0) break;
                p += slots[0].rm_eo;
            }
        }
    });
    regfree(&pattern);
    double regex_s = best_of_seven([&] {
        _rename_compute_new_names(set->lines.data(), count, "(\\d+)", "<\\1>", 1, 1, &pool, &joined);
    });
    report("regex (\\d+) -> <\\1>", regex_s, exec_s, "regexec alone", "at most 1.3");

    double memcmp_s = best_of_seven([&] {
        volatile int sink = 0;
        const rename_line &first = set->lines[0];
        for (int32_t i = 0; i < count; i++) {
            const rename_line &line = set->lines[i];
            sink =
                sink + memcmp(line.text, first.text, (size_t)(line.len < first.len ? line.len : first.len));
        }
    });
    double generate_s = best_of_seven(
        [&] { _rename_generate_formats(set->lines.data(), count, 0, &old_format, &new_format); });
    report("_rename_generate_formats", generate_s, memcmp_s, "memcmp against the first", "at most 3");

    utf8_buf_kill(&old_format);
    utf8_buf_kill(&new_format);
    utf8_buf_kill(&joined);
    chunk_pool_kill(&pool);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    int count = argc > 1 ? atoi(argv[1]) : 100000;
    names_set rename_names, move_names;
    make_lines(&rename_names, count, "");
    make_lines(&move_names, count, "C:\\Users\\someone\\Pictures\\2026\\Holiday\\");
    bench_mode("Rename", &rename_names);
    bench_mode("Move To", &move_names);
    return 0;
}
