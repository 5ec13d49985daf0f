// What leaving the program costs over a whole result set: the three export writers, the CF_HDROP
// block and the selection text over 1,000,000 selected results of a generated database whose
// records hold size, dates and attributes, and the "Shell IDList Array" block over 10,000 real
// temp files. Each figure stands beside a baseline measured in the same run: the same full paths
// written with output_file alone, the same paths converted with utf8_to_wchar into one buffer, and
// ParseDisplayName alone on the same paths. Needs a display (the window), as the tests run:
//   wine64 bin/shell_data_bench.exe
// Prints nanoseconds per result and ratios; nothing passes or fails.
#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "services/config.h"
#include "services/filters.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "base/wchar_buf.h"
#include "bench_fixture.h"
#include "bench_names.h"
#include "os/os_init.h"
#include "support/db_test_support.h"
#include "support/fake_source.h"
#include "support/harness.h"
#include "support/ui_test_util.h"
#include "window/result_source.h"
#include "window/result_source_internal.h"
#include "window/ui.h"
#include "window/ui_clipboard.h"
#include "window/ui_export.h"
#include "window/ui_window.h"

namespace {

constexpr int32_t FOLDERS = 50000;
constexpr int32_t FILES = 950000;
constexpr int32_t ID_LIST_FILES = 10000;
constexpr int PASSES = 3;
// Wine parses a path in about as long as it takes to list the folder, so 10,000 files in one
// folder cost minutes per pass: one pass each.
constexpr int ID_LIST_PASSES = 1;

bool window_settled(ui_window *w)
{
    return !w->querying && !result_source_is_busy(w) && !w->pane_head;
}

void settle(ui_window *w)
{
    pump_until([w] { return window_settled(w); }, 600000);
}

// One line: the time per result, and its ratio to the baseline's.
void report(const char *what, double seconds, int64_t results, const char *baseline, double baseline_seconds,
            double target)
{
    double ratio = seconds / baseline_seconds;
    printf("%-34s %8.1f ns/result  x%5.2f of %s  (target within %.1fx)\n", what,
           seconds * 1e9 / (double)results, ratio, baseline, target);
}

using writer = int32_t (*)(ui_window *, output_file *);

double write_seconds(ui_window *w, writer write, const std::string &path)
{
    return bench_best_seconds(
        [&] {
            output_file *f = output_file_create(path.c_str());
            write(w, f);
            output_file_close(f);
        },
        PASSES);
}

// A block builder's time, its allocations per call and the block's size.
struct block_figures {
    double seconds;
    uint64_t allocations;
    SIZE_T bytes;
};

template <typename F> block_figures block_seconds(F build, int passes = PASSES)
{
    block_figures out = {1e30, 0, 0};
    for (int pass = 0; pass < passes; pass++) {
        uint64_t allocated = mem_alloc_count();
        double start = bench_seconds();
        HGLOBAL block = build();
        double s = bench_seconds() - start;
        out.allocations = mem_alloc_count() - allocated;
        out.bytes = block ? GlobalSize(block) : 0;
        if (block) GlobalFree(block);
        if (s < out.seconds) out.seconds = s;
    }
    return out;
}

void whole_result_set(ui_window *w, const TempDir &folder)
{
    result_source_select_all(w);
    int32_t count = result_source_get_result_count(w);
    printf("%d results, %d selected\n", (int)count, (int)result_source_get_selection_count(w));

    // The baselines' input: every full path, read once beforehand.
    std::vector<std::string> paths((size_t)count);
    utf8_buf path;
    utf8_buf_init(&path);
    uint64_t units = 0;
    for (int32_t i = 0; i < count; i++) {
        result_source_get_result_full_path_name(w, i, &path);
        paths[(size_t)i].assign(path.buf ? path.buf : "", path.buf ? (size_t)path.len : 0);
        units += (uint64_t)utf8_wchar_length(paths[(size_t)i].c_str()) + 1;
    }
    utf8_buf_kill(&path);

    std::string out = folder.file("out.bin");
    double plain = bench_best_seconds(
        [&] {
            output_file *f = output_file_create(out.c_str());
            for (const std::string &p : paths) {
                output_file_write(f, p.data(), p.size());
                output_file_write(f, "\r\n", 2);
            }
            output_file_close(f);
        },
        PASSES);
    printf("baseline: the full paths written with output_file alone %.1f ns/result\n", plain * 1e9 / count);
    report("export_write_txt", write_seconds(w, export_write_txt, out), count, "output_file", plain, 1.5);
    report("export_write_csv (default columns)", write_seconds(w, export_write_csv, out), count,
           "output_file", plain, 3);
    report("export_write_cfl", write_seconds(w, export_write_cfl, out), count, "output_file", plain, 3);

    // Into a buffer of its own each pass, as each block is: a fresh block's pages are touched for
    // the first time by the writes, which costs as much as the conversion on some systems.
    double convert = 1e30;
    for (int pass = 0; pass < PASSES; pass++) {
        double start = bench_seconds();
        wchar_t *wide = (wchar_t *)mem_alloc((units + 1) * sizeof(wchar_t));
        wchar_t *at = wide;
        for (const std::string &p : paths) at += utf8_to_wchar(at, p.c_str()) + 1;
        *at = 0;
        double s = bench_seconds() - start;
        mem_free(wide);
        if (s < convert) convert = s;
    }
    printf("baseline: the same paths through utf8_to_wchar into one new buffer %.1f ns/result\n",
           convert * 1e9 / count);
    block_figures hdrop = block_seconds([w] { return ui_get_hdrop(w); });
    report("ui_get_hdrop", hdrop.seconds, count, "utf8_to_wchar", convert, 2);
    printf("  %llu allocations per block, block %llu bytes (paths %llu bytes)\n",
           (unsigned long long)hdrop.allocations, (unsigned long long)hdrop.bytes,
           (unsigned long long)(units * sizeof(wchar_t)));
    block_figures text = block_seconds([w] { return ui_selection_text_block(w, 2, 0); });
    report("selection text (full path names)", text.seconds, count, "utf8_to_wchar", convert, 2);
    printf("  %llu allocations per block, block %llu bytes\n", (unsigned long long)text.allocations,
           (unsigned long long)text.bytes);
}

// "Shell IDList Array" over real files, beside ParseDisplayName alone on the same paths.
void id_lists(const TempDir &folder)
{
    std::vector<fake_result> rows((size_t)ID_LIST_FILES);
    std::vector<std::wstring> wide;
    for (int32_t i = 0; i < ID_LIST_FILES; i++) {
        rows[(size_t)i].name = "file " + std::to_string(i) + ".txt";
        rows[(size_t)i].path = folder.path();
        std::string file = folder.file(rows[(size_t)i].name);
        write_file(file, "x");
        wide.push_back(to_wide(file));
    }
    FakeSource fake;
    fake.set_results(rows);
    ui_window *w = ui_create(nullptr, nullptr, SW_SHOWNORMAL);
    _result_source_attach(w, UI_SOURCE_DATABASE, &fake, &FakeSource::ops, nullptr, 1);
    pump_queued(0);
    fake.selected.assign((size_t)ID_LIST_FILES, 1);

    IShellFolder *desktop = nullptr;
    SHGetDesktopFolder(&desktop);
    double parse = bench_best_seconds(
        [&] {
            for (std::wstring &p : wide) {
                LPITEMIDLIST list = nullptr;
                if (SUCCEEDED(desktop->ParseDisplayName(nullptr, nullptr, p.data(), nullptr, &list, nullptr)))
                    CoTaskMemFree(list);
            }
        },
        ID_LIST_PASSES);
    desktop->Release();
    printf("baseline: ParseDisplayName alone over %d real files %.1f ns/file\n", ID_LIST_FILES,
           parse * 1e9 / ID_LIST_FILES);
    block_figures ids = block_seconds([w] { return ui_GetShellIDListArray(w); }, ID_LIST_PASSES);
    report("Shell IDList Array", ids.seconds, ID_LIST_FILES, "ParseDisplayName", parse, 1.2);
    printf("  %llu allocations per block, block %llu bytes\n", (unsigned long long)ids.allocations,
           (unsigned long long)ids.bytes);
    ui_destroy(w);
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    OleInitialize(nullptr);
    utf8_init_tables();
    ui_thread_init();
    ui_test_start_up();
    TempDir folder;
    _paths_override_folders(folder.path().c_str(), folder.path().c_str(), folder.path().c_str());
    config_set_defaults();
    filter_load();

    TempDir files;
    id_lists(files);

    // Layout 0x1F: the records hold size, the three dates and attributes, so the writers read
    // them from the database as the cached file information.
    fixture_spec spec = bench_generated_spec(FOLDERS, FILES, 0x1F);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    _app_set_db(db);
    ui_window *w = ui_create(nullptr, nullptr, SW_SHOWNORMAL);
    settle(w);
    whole_result_set(w, folder);

    ui_destroy_all();
    _app_set_db(nullptr);
    db_fixture_free(db);
    OleUninitialize();
    return 0;
}
