// The reply builder of the inter-process search requests over 1 million results: a version 1 ANSI
// reply and a version 2 UTF-16 reply with all sixteen fields, each against a baseline measured in
// the same run: utf8_to_wchar of the same names and paths. Layout 0x1F stores every file-data
// property, so no value is read from the disk. Each figure is the best of three, as wall time and
// as the thread's processor time, each against the baseline's own.
// Run by hand through the emulator:  wine64 bin/ipc_reply_bench.exe [version, to run only that one]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/event.h"
#include "app/ipc_internal.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_events.h"
#include "query/db_query_results.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t FOLDERS = 100000;
constexpr int32_t FILES = 900000;

volatile uint64_t sink;

// The baseline: each result's name and parent path converted to UTF-16, one buffer reused. With
// `ansi`, each is then converted on to the ANSI code page as the version 1 reply does: that
// reply's texts alone, without the reply around them.
void convert_names_and_paths(db_query *q, int32_t n, bool ansi = false)
{
    std::vector<wchar_t> buffer(70000);
    std::vector<char> chars(140000);
    auto to_ansi = [&](int units) {
        return units ? WideCharToMultiByte(CP_ACP, 0, buffer.data(), units, chars.data(), units * 2, nullptr,
                                           nullptr)
                     : 0;
    };
    utf8_buf name, path;
    utf8_buf_init(&name);
    utf8_buf_init(&path);
    uint64_t units = 0;
    for (int32_t i = 0; i < n; i++) {
        db_result_item result;
        _db_query_get_result(q, &result, i);
        utf8_buf_copy_counted(&name, _db_item_get_name(result.item),
                              (int32_t)_db_item_get_name_length(result.item));
        _db_get_parent_path(&path, result.item);
        const int name_units = utf8_to_wchar(buffer.data(), name.buf);
        units += (uint64_t)(ansi ? to_ansi(name_units) : name_units);
        const int path_units = utf8_to_wchar(buffer.data(), path.buf);
        units += (uint64_t)(ansi ? to_ansi(path_units) : path_units);
    }
    sink = units;
    utf8_buf_kill(&path);
    utf8_buf_kill(&name);
}

void touch_fresh(uint64_t bytes)
{
    uint8_t *data = (uint8_t *)mem_try_alloc(bytes);
    if (!data) return;
    memset(data, 1, bytes);
    sink = data[bytes / 2];
    mem_try_free(data);
}

// The best of three runs of work, as wall time and as the thread's processor time.
struct timing {
    double wall = 1e9;
    double cpu = 1e9;
};

template <class Work> timing best_of_three(Work work)
{
    timing best;
    for (int k = 0; k < 3; k++) {
        const double wall = bench_seconds(), cpu = bench_thread_seconds();
        work();
        best.cpu = std::min(best.cpu, bench_thread_seconds() - cpu);
        best.wall = std::min(best.wall, bench_seconds() - wall);
    }
    return best;
}

void print(const char *what, timing t, timing baseline, int32_t n)
{
    printf("  %-46s %7.1f ns/item wall (%.2f x), %7.1f ns/item thread (%.2f x)\n", what, t.wall * 1e9 / n,
           t.wall / baseline.wall, t.cpu * 1e9 / n, t.cpu / baseline.cpu);
}

}  // namespace

int main(int argc, char **argv)
{
    const int only = argc > 1 ? atoi(argv[1]) : 0;
    debug_init();
    os_init();
    utf8_init_tables();
    event_init();
    fixture_spec spec;
    spec.layout_flags = 0x1F;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 3, FOLDERS, FILES);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    spec.items.clear();
    spec.items.shrink_to_fit();

    db_query *q = query_of_all_items(db);
    const int32_t n = _db_query_get_result_total(q);
    printf("%d results\n", n);

    const timing baseline = best_of_three([&] { convert_names_and_paths(q, n); });
    printf("each figure per item and as a ratio to the baseline (target 2):\n");
    print("baseline: utf8_to_wchar of names and paths", baseline, baseline, n);
    const timing ansi = best_of_three([&] { convert_names_and_paths(q, n, true); });
    print("the same texts on to the ANSI code page", ansi, baseline, n);

    struct Run {
        const char *name;
        int wide;
        int version;
        uint32_t fields;
    };
    // A folder's size is not stored under any layout: it is read from the disk for each folder, and
    // the run without the size field shows what that read costs.
    const Run runs[] = {{"version 1 ANSI", 0, 1, 0},
                        {"version 2 UTF-16, all sixteen fields", 1, 2, 0xFFFF},
                        {"version 2 UTF-16, all fields but the size", 1, 2, 0xFFEF}};
    for (const Run &run : runs) {
        if (only && run.version != only) continue;
        uint64_t bytes = 0;
        uint32_t items = 0;
        const timing reply = best_of_three([&] {
            ipc_reply built;
            _ipc_build_reply(q, 0, 0xFFFFFFFF, run.wide, run.version, run.fields, &built);
            bytes = built.size;
            items = built.items;
            _ipc_reply_free(&built);
        });
        printf("%s: %u items, %.1f bytes/item\n", run.name, items,
               (double)bytes / std::max<uint32_t>(items, 1));
        print("the reply", reply, baseline, n);
        // The floor that the reply's own memory sets: as many fresh bytes, written once. Every new
        // page costs a fault, which no writer of that many bytes escapes.
        const timing fresh = best_of_three([&] { touch_fresh(bytes); });
        print("writing as many fresh bytes", fresh, baseline, n);
        if (run.version == 1) {
            // Version 1 is its texts in the ANSI code page and its fresh memory: their sum is as low
            // as the reply can go.
            print("the texts in ANSI and the fresh bytes together",
                  {ansi.wall + fresh.wall, ansi.cpu + fresh.cpu}, baseline, n);
        }
    }
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}
