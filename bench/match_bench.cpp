// Names per second per core of the matchers that every search term runs once per record.
// Run by hand through the emulator:  wine64 bin/match_bench.exe [names, default 10000000]
// Each line prints the rate, its target, and the time against a plain walk over the same bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/debug.h"
#include "base/fold.h"
#include "base/match.h"
#include "base/compare.h"
#include "bench_names.h"
#include "os/os_init.h"

namespace {

using match_func = int (*)(const char *, int32_t, const char *, int32_t);

// The floor: every byte of every name read once.
volatile uint32_t sink;
double walk_seconds(const bench_names &set)
{
    double start = bench_seconds();
    uint32_t sum = 0;
    for (const bench_name &n : set.names)
        for (int32_t i = 0; i < n.len; i++) sum += (uint8_t)n.text[i];
    sink = sum;
    return bench_seconds() - start;
}

// Best of three passes over all names.
double run_seconds(const bench_names &set, match_func f, const std::string &pattern, int64_t *hits)
{
    double best = 1e30;
    for (int pass = 0; pass < 3; pass++) {
        double start = bench_seconds();
        int64_t found = 0;
        for (const bench_name &n : set.names)
            found += f(n.text, n.len, pattern.data(), (int32_t)pattern.size());
        double s = bench_seconds() - start;
        if (s < best) best = s;
        *hits = found;
    }
    return best;
}

void report(const char *what, const bench_names &set, double seconds, double floor_seconds, double target,
            int64_t hits)
{
    double rate = set.names.size() / seconds;
    printf("%-52s %12.0f names/s  target %10.0f  %s  x%6.2f of the byte walk  (%lld hits)\n", what, rate,
           target, rate >= target ? "ok  " : "SLOW", seconds / floor_seconds, (long long)hits);
}

std::string folded(int32_t (*length)(const char *), int32_t (*copy)(char *, const char *), const char *text)
{
    std::string out((size_t)length(text) + 1, '\0');
    out.resize((size_t)copy(out.data(), text));
    return out;
}

// The folding flavours' contains as a search calls it: with the slack worked out once, when the
// pattern was folded.
int32_t pattern_slack = 0;
template <int (*Contains)(const char *, int32_t, const char *, int32_t, int32_t)>
int with_slack(const char *text, int32_t text_len, const char *pattern, int32_t pattern_len)
{
    return Contains(text, text_len, pattern, pattern_len, pattern_slack);
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t count = argc > 1 ? atoi(argv[1]) : 10000000;

    bench_names ascii, mixed;
    bench_make_names(&ascii, count, 0, 1);
    bench_make_names(&mixed, count, 10, 2);
    double mean = 0;
    for (const bench_name &n : mixed.names) mean += n.len;
    printf("%d names, mean length %.1f bytes\n", count, mean / count);

    const char *word = "Backup";  // 6 bytes
    struct Flavour {
        const char *name;
        match_func contains;
        std::string pattern;
    } const flavours[] = {
        {"contains exact", utf8_contains, word},
        {"contains nocase", with_slack<utf8_contains_nocase>,
         folded(utf8_lower_length, utf8_copy_lower, word)},
        {"contains nocase_nodiacritics", with_slack<utf8_contains_nocase_nodiacritics>,
         folded(utf8_lower_nodiacritics_length, utf8_copy_lower_nodiacritics, word)},
        {"contains nodiacritics", with_slack<utf8_contains_nodiacritics>,
         folded(utf8_nodiacritics_length, utf8_copy_nodiacritics, word)},
    };
    for (const bench_names *set : {&ascii, &mixed}) {
        bool is_ascii = set == &ascii;
        double floor_seconds = walk_seconds(*set);
        for (const Flavour &f : flavours) {
            int64_t hits;
            pattern_slack = utf8_fold_slack(f.pattern.data(), (int32_t)f.pattern.size());
            double s = run_seconds(*set, f.contains, f.pattern, &hits);
            std::string what = std::string(f.name) + (is_ascii ? ", ASCII names" : ", mixed names");
            report(what.c_str(), *set, s, floor_seconds, is_ascii ? 20e6 : 10e6, hits);
        }
    }

    double floor_seconds = walk_seconds(mixed);
    int64_t hits;
    double s = run_seconds(mixed, utf8_wildcard_match_nocase, "report*.pdf", &hits);
    report("whole text report*.pdf, nocase", mixed, s, floor_seconds, 5e6, hits);
    s = run_seconds(mixed, utf8_wildcard_match_anywhere_nocase, "inv*ce*2020", &hits);
    report("anywhere inv*ce*2020, nocase", mixed, s, floor_seconds, 5e6, hits);
    s = run_seconds(mixed, utf8_wildcard_match_anywhere_nocase_nodiacritics, "inv*ce*2020", &hits);
    report("anywhere inv*ce*2020, nocase_nodiacritics", mixed, s, floor_seconds, 5e6, hits);
    s = run_seconds(mixed, utf8_wildcard_match_whole_word_nocase, "inv*ce*2020", &hits);
    report("whole word inv*ce*2020, nocase", mixed, s, floor_seconds, 5e6, hits);

    // Names of 255 'a': a backtracking search needs hours for one of them.
    bench_names long_names;
    long_names.bytes.assign(255, 'a');
    long_names.names.assign(20000, bench_name{long_names.bytes.data(), 255});
    floor_seconds = walk_seconds(long_names);
    for (match_func f : {utf8_wildcard_match_anywhere_nocase, utf8_wildcard_match_anywhere}) {
        s = run_seconds(long_names, f, "*a*a*a*a*a*a*b", &hits);
        report(f == utf8_wildcard_match_anywhere ? "anywhere *a*a*a*a*a*a*b on 255 x 'a', exact"
                                                 : "anywhere *a*a*a*a*a*a*b on 255 x 'a', nocase",
               long_names, s, floor_seconds, 1000, hits);
    }

    // Long names against a long pattern whose literal run fails only at its end, a whole ASCII
    // name and one with a two-byte letter in every third byte: trying the engine at every start
    // of the name would cost name x name x pattern steps per name.
    std::string adversarial_pattern = "*";
    for (int i = 0; i < 60; i++) adversarial_pattern += "a?";
    adversarial_pattern += "b";
    std::string mixed_long;
    while (mixed_long.size() + 3 <= 255) mixed_long += "a\xC3\xA9";
    for (const std::string &name : {std::string(255, 'a'), mixed_long}) {
        bench_names adversarial;
        adversarial.bytes = name;
        adversarial.names.assign(200, bench_name{adversarial.bytes.data(), (int32_t)name.size()});
        floor_seconds = walk_seconds(adversarial);
        const bool ascii_name = name[1] == 'a';
        const struct {
            const char *what;
            match_func f;
        } families[] = {{"anywhere", utf8_wildcard_match_anywhere_nocase},
                        {"whole word", utf8_wildcard_match_whole_word_nocase},
                        {"anywhere exact", utf8_wildcard_match_anywhere}};
        for (const auto &family : families) {
            s = run_seconds(adversarial, family.f, adversarial_pattern, &hits);
            std::string what = std::string(family.what) + " *(a?)x60b on " + std::to_string(name.size()) +
                               (ascii_name ? " x 'a'" : " bytes of 'a\xC3\xA9'");
            report(what.c_str(), adversarial, s, floor_seconds, 1000, hits);
        }
    }
    return 0;
}
