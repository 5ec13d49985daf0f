// The reply builder of the inter-process search requests over 1 million results: a version 1 ANSI
// reply and a version 2 UTF-16 reply with all sixteen fields, each against a baseline measured in
// the same run: utf8_to_wchar of the same names and paths. Layout 0x1F stores every file-data
// property, so no value is read from the disk.
// Run by hand through the emulator:  wine64 bin/ipc_reply_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/event.h"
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
double convert_names_and_paths(db_query *q, int32_t n, bool ansi = false)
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
    double start = bench_seconds();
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
    double seconds = bench_seconds() - start;
    utf8_buf_kill(&path);
    utf8_buf_kill(&name);
    return seconds;
}

double touch_fresh(uint64_t bytes)
{
    double start = bench_seconds();
    uint8_t *data = (uint8_t *)mem_try_alloc(bytes);
    if (!data) return 0;
    memset(data, 1, bytes);
    double seconds = bench_seconds() - start;
    sink = data[bytes / 2];
    mem_try_free(data);
    return seconds;
}

double build(db_query *q, int wide, int version, uint32_t fields, uint64_t *bytes, uint32_t *items)
{
    double start = bench_seconds();
    ipc_reply reply;
    _ipc_build_reply(q, 0, 0xFFFFFFFF, wide, version, fields, &reply);
    double seconds = bench_seconds() - start;
    *bytes = reply.size;
    *items = reply.items;
    _ipc_reply_free(&reply);
    return seconds;
}

}  // namespace

int main()
{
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

    double baseline = 1e9;
    for (int k = 0; k < 3; k++) baseline = std::min(baseline, convert_names_and_paths(q, n));
    printf("baseline utf8_to_wchar of names and paths: %.1f ns/item\n", baseline * 1e9 / n);
    double ansi = 1e9;
    for (int k = 0; k < 3; k++) ansi = std::min(ansi, convert_names_and_paths(q, n, true));
    printf(
        "the same texts on to the ANSI code page, as version 1 converts them: %.1f ns/item, %.2f x the baseline\n",
        ansi * 1e9 / n, ansi / baseline);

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
        double best = 1e9;
        uint64_t bytes = 0;
        uint32_t items = 0;
        for (int k = 0; k < 3; k++)
            best = std::min(best, build(q, run.wide, run.version, run.fields, &bytes, &items));
        // The floor that the reply's own memory sets: as many fresh bytes, written once.
        double fresh = 1e9;
        for (int k = 0; k < 3; k++) fresh = std::min(fresh, touch_fresh(bytes));
        printf("%s: %u items, %.1f bytes/item, %.1f ns/item, ratio to baseline %.2f (target 2); "
               "writing as many fresh bytes %.1f ns/item\n",
               run.name, items, (double)bytes / std::max<uint32_t>(items, 1), best * 1e9 / n, best / baseline,
               fresh * 1e9 / n);
    }
    db_destroy_query(q);
    db_fixture_free(db);
    return 0;
}
