// File names for the text benchmarks: seeded, mostly ASCII of about 20 bytes, with a share of
// accented and non-Latin names, kept in one buffer so that walking them costs what a database
// walk costs.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

struct bench_name {
    const char *text;
    int32_t len;
};

struct bench_names {
    std::string bytes;
    std::vector<bench_name> names;
};

// `foreign_percent` of the names carry accented or non-Latin words.
inline void bench_make_names(bench_names *out, int32_t count, int foreign_percent, uint32_t seed)
{
    static const char *const ascii_words[] = {
        "report", "invoice", "photo", "IMG",   "data",   "backup", "draft", "Final",   "notes",   "setup",
        "Budget", "scan",    "music", "video", "readme", "log",    "temp",  "archive", "Project", "copy",
    };
    static const char *const foreign_words[] = {
        "R\xC3\xA9sum\xC3\xA9",
        "na\xC3\xAFve",
        "\xC3\x84rger",
        "Stra\xC3\x9F"
        "e",
        "\xC3\xA9t\xC3\xA9",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
        "\xE6\x9D\xB1\xE4\xBA\xAC",
        "Caf\xC3\xA9",
        "\xC3\x85ngstr\xC3\xB6m",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
    };
    static const char *const extensions[] = {".txt", ".pdf", ".jpg", ".docx", ".png", ".dll", ".log", ""};
    std::mt19937 rng(seed);
    std::vector<std::pair<size_t, int32_t>> spans;
    spans.reserve((size_t)count);
    out->bytes.clear();
    out->bytes.reserve((size_t)count * 22);
    for (int32_t i = 0; i < count; i++) {
        size_t start = out->bytes.size();
        bool foreign = (int)(rng() % 100) < foreign_percent;
        out->bytes += foreign ? foreign_words[rng() % 10] : ascii_words[rng() % 20];
        out->bytes += (rng() % 2) ? "_" : " ";
        out->bytes += ascii_words[rng() % 20];
        char digits[16];
        snprintf(digits, sizeof(digits), " %u", rng() % 10000);
        out->bytes += digits;
        out->bytes += extensions[rng() % 8];
        spans.push_back({start, (int32_t)(out->bytes.size() - start)});
    }
    out->names.clear();
    out->names.reserve(spans.size());
    for (auto [start, len] : spans) out->names.push_back({out->bytes.data() + start, len});
}

inline double bench_seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(frequency.QuadPart);
}

// The calling thread's processor time, user and kernel, in seconds: on a loaded machine it shows
// the thread's own work where the wall clock also counts the other processes.
inline double bench_thread_seconds()
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return double(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

// The shortest of several runs of one piece of work, in seconds.
template <typename F> double bench_best_seconds(F run, int passes = 5)
{
    double best = 1e30;
    for (int pass = 0; pass < passes; pass++) {
        double start = bench_seconds();
        run();
        double s = bench_seconds() - start;
        if (s < best) best = s;
    }
    return best;
}

// One line of a bench: the time, its ratio to the baseline's and whether the target holds.
inline void bench_report(const char *what, double seconds, const char *baseline, double baseline_seconds,
                         double target)
{
    double ratio = seconds / baseline_seconds;
    printf("%-44s %9.3f ms  x%5.2f of %s  (target within %.1fx: %s)\n", what, seconds * 1000, ratio, baseline,
           target, ratio <= target ? "ok" : "SLOW");
}

// The process's working set in bytes (Wine's follows the heap).
inline uint64_t bench_working_set()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

// The committed private bytes; Wine reports them as the pagefile usage and leaves PrivateUsage 0.
inline uint64_t bench_private_bytes()
{
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                         sizeof(counters));
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}
