// Index building against the cost of reading its sources, each measured in the same run:
// - a folder tree of 200,000 files in about 10,000 folders (the shared fixture generator's items
//   written to disk): the rebuild of one folder source against a plain recursive walk that only
//   counts entries, best of three each, alternating; then a second rebuild with nothing changed
//   (the reuse path) against the first;
// - a 1,000,000-line file list: db_create_from_file_list against reading the file as raw 64 KB
//   reads and as a csv_reader walk of every field, in wall time and in the process's processor
//   time;
// - the peak working-set growth of each build against the final db's bytes.
// Run by hand through the emulator:  wine64 bin/index_build_bench.exe
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/block_array.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/output_file.h"
#include "bench_memory.h"
#include "bench_walk.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_rebuild.h"
#include "index/file_list.h"
#include "os/os_init.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"

namespace {

constexpr int32_t TREE_FOLDERS = 10000;
constexpr int32_t TREE_FILES = 200000;
constexpr int32_t LIST_FOLDERS = 50000;
constexpr int32_t LIST_FILES = 1000000;
constexpr double TREE_TARGET = 1.5;
constexpr double LIST_TARGET = 5.0;

// Writes the generator's items under top as real folders and empty files; returns the entries made.
int64_t write_tree(const std::string &top)
{
    fixture_spec spec;
    fixture_index folder;
    folder.tops = {top};
    spec.indexes = {folder};
    fixture_generate(&spec, 0, top, 7, TREE_FOLDERS, TREE_FILES);
    std::sort(spec.items.begin(), spec.items.end(),
              [](const fixture_item &a, const fixture_item &b) { return a.path < b.path; });
    int64_t made = 0;
    for (const fixture_item &item : spec.items) {
        if (item.path == top) continue;
        std::wstring path = L"\\\\?\\" + bench_wide(item.path);
        bool ok = (item.fd.attributes & FILE_ATTRIBUTE_DIRECTORY)
                      ? CreateDirectoryW(path.c_str(), nullptr) != 0
                      : [&] {
                            HANDLE h =
                                CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
                            if (h == INVALID_HANDLE_VALUE) return false;
                            CloseHandle(h);
                            return true;
                        }();
        made += ok;
    }
    return made;
}

void delete_tree(const std::wstring &folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                delete_tree(folder + L"\\" + name);
            else
                DeleteFileW((folder + L"\\" + name).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

double raw_read(const std::string &path)
{
    double start = bench_seconds();
    HANDLE h = CreateFileW(bench_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    static char buffer[65536];
    DWORD got = 0;
    uint64_t total = 0;
    while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got) total += got;
    CloseHandle(h);
    double elapsed = bench_seconds() - start;
    if (!total) printf("nothing read\n");
    return elapsed;
}

// User and kernel time of the whole process: the build's work spreads over its own thread and
// the sort threads, and on a loaded machine this moves far less than the wall time does.
double process_cpu_seconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](FILETIME t) {
        return double(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

double csv_walk(const std::string &path)
{
    double start = bench_seconds();
    csv_reader *r = csv_reader_open(path.c_str());
    uint64_t fields = 0;
    do {
        while (csv_reader_get_field(r)) fields++;
    } while (csv_reader_next_row(r));
    csv_reader_close(r);
    double elapsed = bench_seconds() - start;
    if (!fields) printf("no fields\n");
    return elapsed;
}

}  // namespace

// Arguments: "list" runs only the file-list part; "log" writes the debug log with the job's step
// timings into the temporary folder.
int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    bool list_only = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "list") == 0) list_only = true;
        if (strcmp(argv[i], "log") == 0) debug_open_log(0);
    }

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string base = std::string(temp) + "index_build_bench";
    delete_tree(L"\\\\?\\" + bench_wide(base));
    CreateDirectoryA(base.c_str(), nullptr);

    struct db *db = nullptr;
    // Folder tree.
    std::string top = base + "\\tree";
    if (!list_only) {
        CreateDirectoryA(top.c_str(), nullptr);
        int64_t made = write_tree(top);
        printf("folder tree: %lld entries written under %s\n", (long long)made, top.c_str());
        config_folder_add(&config_folder_head, &config_folder_tail, top.c_str(), 0, 0x10000, 0, 0, 0, 0, 0,
                          0);
        db = _db_new(nullptr);
        double best_walk = 1e9, best_rebuild = 1e9;
        uint64_t peak_growth = 0;
        for (int round = 0; round < 3; round++) {
            double start = bench_seconds();
            int64_t entries = bench_walk(L"\\\\?\\" + bench_wide(top));
            best_walk = std::min(best_walk, bench_seconds() - start);
            timed_build built = timed_rebuild(db, 1);
            best_rebuild = std::min(best_rebuild, built.seconds);
            peak_growth = std::max(peak_growth, built.peak_growth);
            if (round == 0)
                printf("walk counted %lld entries; rebuild has %d folders, %d files\n", (long long)entries,
                       db->folder_name_array.count, db->file_name_array.count);
        }
        double reuse = timed_rebuild(db, 0).seconds;
        printf("walk %.3f s, rebuild %.3f s: %.2fx (target %.1fx) %s\n", best_walk, best_rebuild,
               best_rebuild / best_walk, TREE_TARGET,
               best_rebuild / best_walk <= TREE_TARGET ? "ok" : "OVER");
        printf("rebuild with nothing changed (reuse) %.3f s: %.2fx of the first\n", reuse,
               reuse / best_rebuild);
        printf("peak working-set growth %.1f MB against the db's %.1f MB: %.2fx\n",
               double(peak_growth) / 1048576.0, double(db_bytes(db)) / 1048576.0,
               double(peak_growth) / double(db_bytes(db)));
        db_destroy(db);
        config_folder_list_free(&config_folder_head, &config_folder_tail);
        delete_tree(L"\\\\?\\" + bench_wide(top));
    }

    // File list.
    fixture_spec spec;
    fixture_index list_index;
    list_index.type = 1;
    spec.indexes = {list_index};
    fixture_generate(&spec, 0, "C:\\bench", 11, LIST_FOLDERS, LIST_FILES);
    std::string list = base + "\\list.cfl";
    output_file *f = output_file_create(list.c_str());
    file_list_write_header(f);
    int64_t lines = 0;
    for (const fixture_item &item : spec.items) {
        file_list_write_row(f, item.path.c_str(), uint32_t(item.path.size()), &item.fd,
                            FILE_INFO_NOT_AVAILABLE);
        lines++;
    }
    output_file_close(f);
    spec = fixture_spec();
    printf("file list: %lld lines\n", (long long)lines);
    double raw = raw_read(list);
    double csv_cpu = process_cpu_seconds();
    double csv = csv_walk(list);
    csv_cpu = process_cpu_seconds() - csv_cpu;
    uint64_t ws = bench_working_set();
    ws_sampler sampler;
    double start = bench_seconds(), build_cpu = process_cpu_seconds();
    db = db_create_from_file_list(list.c_str());
    pump_until([db] { return db->loaded != 0; }, INFINITE);
    double build = bench_seconds() - start;
    build_cpu = process_cpu_seconds() - build_cpu;
    pump_until_idle(db, INFINITE);
    uint64_t peak = sampler.stop();
    uint64_t growth = peak > ws ? peak - ws : 0;
    printf("raw read %.3f s, csv walk %.3f s, db_create_from_file_list %.3f s (%d folders, %d files)\n", raw,
           csv, build, db->folder_name_array.count, db->file_name_array.count);
    printf("against raw reads %.2fx, against the csv walk %.2fx (target %.1fx) %s\n", build / raw,
           build / csv, LIST_TARGET, build / csv <= LIST_TARGET ? "ok" : "OVER");
    printf("processor time: csv walk %.3f s, build %.3f s: %.2fx\n", csv_cpu, build_cpu, build_cpu / csv_cpu);
    printf("peak working-set growth %.1f MB against the db's %.1f MB: %.2fx\n", double(growth) / 1048576.0,
           double(db_bytes(db)) / 1048576.0, double(growth) / double(db_bytes(db)));
    db_destroy(db);
    DeleteFileA(list.c_str());
    RemoveDirectoryA(base.c_str());
    return 0;
}
