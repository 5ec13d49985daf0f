// The content, image and tag terms over real files: 2,000 text files of 64 KB (also as UTF-16LE),
// 2,000 images of each format, 2,000 mp3 files (half with the field in ID3v2, half only in ID3v1)
// and 2,000 FLAC files, each set indexed as a folder index of its own. Each search is timed from
// db_query_search until the pump is idle, against a baseline measured in the same run over the
// same files: one open, one read (the whole file for text, 512 bytes for images, 4 KB for tags)
// and one close per file, plus for text the bare matcher over the bytes read. Also the largest
// allocation of each search. Prints figures and ratios only; nothing passes or fails.
// Run by hand through the emulator:  wine64 bin/media_read_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/utf8_buf.h"
#include "db/db_internal.h"
#include "db/db_results.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_match.h"
#include "query/file_read.h"
#include "bench_names.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/harness.h"
#include "support/media_writers.h"

namespace {

constexpr int FILES = 2000;
constexpr size_t TEXT_BYTES = 64 * 1024;
constexpr int RUNS = 5;

volatile uint64_t sink;

// The median of RUNS timed runs after one warm-up run, in milliseconds.
template <class F> double median_ms(F f)
{
    f();
    std::vector<double> times;
    for (int i = 0; i < RUNS; i++) {
        const double start = bench_seconds();
        f();
        times.push_back((bench_seconds() - start) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[RUNS / 2];
}

// One set of files in a folder of its own, indexed as a folder index.
struct file_set {
    const char *what;
    std::string folder;
    std::vector<std::string> paths;
    std::vector<std::wstring> wide_paths;
    size_t largest = 0;
    struct db *db = nullptr;
};

bool make_set(file_set *set, const TempDir &root, const char *what, const char *extension,
              std::string (*bytes_of)(int))
{
    set->what = what;
    set->folder = root.file(what);
    if (!CreateDirectoryW(to_wide(set->folder).c_str(), nullptr)) return false;
    fixture_spec spec;
    spec.loaded_and_built = true;
    fixture_index folder;
    folder.type = 2;
    folder.tops = {set->folder};
    spec.indexes = {folder};
    for (int i = 0; i < FILES; i++) {
        const std::string path = set->folder + "\\f" + std::to_string(i) + extension;
        const std::string bytes = bytes_of(i);
        if (!write_file(path, bytes)) return false;
        set->paths.push_back(path);
        set->wide_paths.push_back(to_wide(path));
        set->largest = std::max(set->largest, bytes.size());
        spec.items.push_back(fixture_file(path, bytes.size(), 0x01D5000000000000ull, 0x20));
    }
    std::string error;
    set->db = db_fixture_build(spec, &error);
    if (!set->db) printf("build of %s failed: %s\n", what, error.c_str());
    return set->db != nullptr;
}

// The text of the text files: the generator's names joined by blanks, the same for every file
// but its number, ASCII only so that the UTF-16 twin holds the same characters.
std::string text_bytes(int i)
{
    static const std::string words = [] {
        bench_names names;
        bench_make_names(&names, 8000, 0, 7);
        std::string out;
        for (const bench_name &n : names.names) {
            out.append(n.text, size_t(n.len));
            out += ' ';
            if (out.size() >= TEXT_BYTES) break;
        }
        out.resize(TEXT_BYTES);
        return out;
    }();
    std::string out = words;
    const std::string number = std::to_string(i);
    out.replace(0, number.size(), number);
    return out;
}

std::string utf16_bytes(int i)
{
    const std::string text = text_bytes(i);
    std::string out = "\xFF\xFE";
    for (char c : text) out += le16(uint8_t(c));
    return out;
}

std::string jpeg_bytes(int i)
{
    return jpeg(640 + uint32_t(i % 7), 480);
}
std::string png_bytes(int i)
{
    return png(640 + uint32_t(i % 7), 480, 8, 2);
}
std::string gif_bytes(int i)
{
    return gif("GIF89a", 640 + uint32_t(i % 7), 480);
}
std::string bmp_bytes(int i)
{
    return bmp(640 + uint32_t(i % 7), 480, 24);
}

// Audio data behind or before the tags, so that a file is about as large as the tag read.
const std::string audio(3000, '\x55');

std::string id3v2_bytes(int i)
{
    return id3v2(3, frame3("TIT2", std::string(1, '\0') + "Song " + std::to_string(i)) +
                        frame3("TPE1", std::string(1, '\0') + "Artist")) +
           audio;
}
std::string id3v1_bytes(int i)
{
    return audio + id3v1("Song " + std::to_string(i), "Artist", "2004", 3, 17);
}
std::string flac_bytes(int i)
{
    const std::string streaminfo(34, '\0');
    return "fLaC" + flac_block(0, false, streaminfo) +
           flac_block(4, true, vorbis("bench", {"TITLE=Song " + std::to_string(i), "ARTIST=Artist"})) + audio;
}

// The baseline: open, one read of at most `read` bytes (0: the whole file), close; with a matcher,
// the bare matcher over the bytes read.
double baseline_ms(const file_set &set, size_t read, const db_query_matcher *matcher, const char *pattern)
{
    std::vector<char> buffer(std::max(read, set.largest) + 1);
    return median_ms([&] {
        uint64_t sum = 0;
        for (const std::wstring &path : set.wide_paths) {
            HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            DWORD done = 0;
            const DWORD want = DWORD(read ? read : buffer.size() - 1);
            ReadFile(h, buffer.data(), want, &done, nullptr);
            CloseHandle(h);
            sum += done;
            if (matcher)
                sum += uint64_t(matcher->match(buffer.data(), int32_t(done), pattern, matcher->pattern_length,
                                               matcher->pattern_slack));
        }
        sink = sum;
    });
}

struct timed {
    double ms;
    int32_t results;
    uint64_t largest_alloc;
};

timed time_search(const file_set &set, const char *text)
{
    db_query *q = db_query_create(set.db, 0, nullptr, nullptr);
    timed t = {0, 0, 0};
    t.ms = median_ms([&] {
        mem_largest_alloc_reset();
        db_query_search(q, 0, 0, 0, 0, 0, 0, 1, text, 0, "", 0, 0, 0, 0);
        pump_until_idle(set.db);
        t.largest_alloc = mem_largest_alloc();
        t.results = db_get_result_count(q);
    });
    pump_queued();
    db_destroy_query(q);
    return t;
}

void report(const char *what, const char *text, const timed &t, double baseline, double target,
            const char *note)
{
    char aim[32] = "printed";
    if (target > 0) snprintf(aim, sizeof(aim), "target x%.1f", target);
    printf("%-10s %-19s %8.2f ms, baseline %8.2f ms, x%.2f (%s%s), results %d, largest alloc %llu KB\n", what,
           text, t.ms, baseline, t.ms / baseline, aim, note, t.results,
           static_cast<unsigned long long>(t.largest_alloc / 1024));
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    TempDir root;
    file_set text, utf16, jpegs, pngs, gifs, bmps, v2, v1, flac;
    const double start = bench_seconds();
    if (!make_set(&text, root, "text", ".txt", text_bytes) ||
        !make_set(&utf16, root, "utf16", ".txt", utf16_bytes) ||
        !make_set(&jpegs, root, "jpeg", ".jpg", jpeg_bytes) ||
        !make_set(&pngs, root, "png", ".png", png_bytes) ||
        !make_set(&gifs, root, "gif", ".gif", gif_bytes) ||
        !make_set(&bmps, root, "bmp", ".bmp", bmp_bytes) ||
        !make_set(&v2, root, "mp3-id3v2", ".mp3", id3v2_bytes) ||
        !make_set(&v1, root, "mp3-id3v1", ".mp3", id3v1_bytes) ||
        !make_set(&flac, root, "flac", ".flac", flac_bytes))
        return 1;
    printf("files written and indexed in %.1f s: %d per set, text %zu bytes, UTF-16 %zu bytes\n",
           bench_seconds() - start, FILES, text.largest, utf16.largest);

    // Text: a word no file holds, so that every byte is read and matched.
    const char *absent = "zqxjv";
    utf8_buf word, pattern;
    utf8_buf_init(&word);
    utf8_buf_init(&pattern);
    utf8_buf_copy_utf8(&word, absent);
    db_query_matcher matcher;
    _db_query_matcher_new(0, word.buf, &matcher, &pattern);
    const double text_base = baseline_ms(text, 0, &matcher, pattern.buf);
    const double utf16_base = baseline_ms(utf16, 0, &matcher, pattern.buf);
    struct text_row {
        const file_set *set;
        const char *search;
        double baseline;
        double target;
    };
    const text_row text_rows[] = {
        {&text, "utf8content:zqxjv", text_base, 1.2},
        {&text, "content:zqxjv", text_base, 1.2},
        {&text, "ansicontent:zqxjv", text_base, 0},
        {&utf16, "utf16content:zqxjv", utf16_base, 0},
    };
    // The conversion alone: every UTF-16 file's units to UTF-8 in memory.
    std::vector<std::wstring> units;
    for (int i = 0; i < FILES; i++) {
        const std::string bytes = utf16_bytes(i);
        units.emplace_back(reinterpret_cast<const wchar_t *>(bytes.data() + 2), (bytes.size() - 2) / 2);
    }
    const double conversion = median_ms([&] {
        utf8_buf out;
        utf8_buf_init(&out);
        for (const std::wstring &u : units)
            utf8_buf_try_copy_wchar_counted(&out, u.data(), u.size(), UINT64_MAX);
        sink = uint64_t(out.len);
        utf8_buf_kill(&out);
    });
    for (const text_row &row : text_rows) {
        const timed t = time_search(*row.set, row.search);
        char note[96];
        snprintf(note, sizeof(note), ", allocation x%.2f of the largest file",
                 double(t.largest_alloc) / double(row.set->largest));
        report(row.set->what, row.search, t, row.baseline, row.target, note);
    }
    // The same files read whole as bytes by the reader, without conversion: the heap's answer to
    // one fresh block of the file's size per file weighs more than the conversion.
    const double whole = median_ms([&] {
        uint64_t sum = 0;
        for (const std::string &path : utf16.paths)
            sum += uint64_t(file_read_whole(path.c_str(), matcher.match, pattern.buf, matcher.pattern_length,
                                            matcher.pattern_slack));
        sink = sum;
    });
    const double search = time_search(utf16, "utf16content:zqxjv").ms;
    printf("utf16content: conversion alone %.2f ms (%.0f%% of the search), the files read whole without "
           "conversion %.2f ms (%.0f%%)\n",
           conversion, 100.0 * conversion / search, whole, 100.0 * whole / search);

    // Images: the reader order opens a JPEG once, a PNG twice, a GIF three and a BMP four times.
    struct image_row {
        const file_set *set;
        double target;
        const char *opens;
    };
    const image_row image_rows[] = {{&jpegs, 1.3, ", 1 open"},
                                    {&pngs, 2.3, ", 2 opens"},
                                    {&gifs, 3.3, ", 3 opens"},
                                    {&bmps, 4.3, ", 4 opens"}};
    for (const image_row &row : image_rows) {
        const double base = baseline_ms(*row.set, 512, nullptr, nullptr);
        report(row.set->what, "width:>640", time_search(*row.set, "width:>640"), base, row.target, row.opens);
    }

    // Tags: a field from ID3v2 or FLAC takes one open, one only in ID3v1 two.
    struct tag_row {
        const file_set *set;
        double target;
        const char *opens;
    };
    const tag_row tag_rows[] = {{&v2, 1.3, ", 1 open"}, {&v1, 2.4, ", 2 opens"}, {&flac, 1.3, ", 1 open"}};
    for (const tag_row &row : tag_rows) {
        const double base = baseline_ms(*row.set, 4096, nullptr, nullptr);
        report(row.set->what, "title:song", time_search(*row.set, "title:song"), base, row.target, row.opens);
    }

    for (file_set *set : {&text, &utf16, &jpegs, &pngs, &gifs, &bmps, &v2, &v1, &flac})
        db_fixture_free(set->db);
    matcher.release(pattern.buf, matcher.pattern_length);
    utf8_buf_kill(&pattern);
    utf8_buf_kill(&word);
    return 0;
}
