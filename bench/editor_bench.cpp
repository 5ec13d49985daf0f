// The File List Editor's document at a million rows, against baselines measured in the same run.
// Run by hand through the emulator:  wine64 bin/editor_bench.exe [rows, default 1000000]
// The scan builds a tree of 100,000 files in 1,000 folders under %TEMP% and removes it afterwards.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/mem.h"
#include "base/output_file.h"
#include "base/parse.h"
#include "bench_names.h"
#include "dialogs/editor.h"
#include "dialogs/editor_internal.h"
#include "index/file_list.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/sort.h"

namespace {

void report(const char *what, double ours, double baseline, const char *baseline_name, const char *target)
{
    printf("%-34s %8.3f s  %-34s %8.3f s  ratio %5.2f  (target %s)\n", what, ours, baseline_name, baseline,
           ours / baseline, target);
}

std::string row_name(int i)
{
    char name[96];
    snprintf(name, sizeof name, "C:\\Data\\Folder%03d\\File_%07d.%s", i % 1000, (i * 7919) % 10000000,
             i % 3   ? "jpg"
             : i % 5 ? "txt"
                     : "dat");
    return name;
}

void fill(editor *e, int count)
{
    file_info fi;
    for (int i = 0; i < count; i++) {
        fi = {(uint64_t)(i * 37 % 100000),
              130000000000000000ull + (uint64_t)((i * 7919) % 1000000) * 10000000, 130000000000000000ull,
              FILE_INFO_NOT_AVAILABLE, (uint32_t)(i % 50 ? FILE_ATTRIBUTE_ARCHIVE : 0x10)};
        editor_entry_insert(e, e->count, row_name(i).c_str(), &fi);
    }
}

int64_t count_walk(const std::string &folder)
{
    utf8_buf name;
    utf8_buf_init(&name);
    file_info fi;
    int64_t n = 0;
    std::vector<std::string> folders;
    HANDLE find = os_find_first((folder + "\\*").c_str(), &name, &fi);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!strcmp(name.buf, ".") || !strcmp(name.buf, "..")) continue;
            n++;
            if (fi.attributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(folder + "\\" + name.buf);
        } while (os_find_next(find, &name, &fi));
        FindClose(find);
    }
    utf8_buf_kill(&name);
    for (const std::string &f : folders) n += count_walk(f);
    return n;
}

void bench_inserts(int count)
{
    // The names are made beforehand, so both sides time only the blocks and the pointers.
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(row_name(i));
    file_info fi;
    file_info_init(&fi);
    double start = bench_seconds();
    std::vector<void *> blocks;
    for (const std::string &name : names) {
        void *block = mem_alloc(EDITOR_ENTRY_FIXED_SIZE + name.size() + 1);
        memcpy(block, &fi, EDITOR_ENTRY_FIXED_SIZE);
        memcpy((char *)block + EDITOR_ENTRY_FIXED_SIZE, name.c_str(), name.size() + 1);
        blocks.push_back(block);
    }
    double baseline = bench_seconds() - start;
    for (void *b : blocks) mem_free(b);

    editor e;
    editor_init(&e);
    start = bench_seconds();
    for (const std::string &name : names) editor_entry_insert(&e, e.count, name.c_str(), &fi);
    double ours = bench_seconds() - start;
    report("editor_entry_insert appends", ours, baseline, "mem_alloc + vector push", "at most 0.7");

    uint64_t block_bytes = 0, pool_bytes = 0;
    for (int32_t i = 0; i < e.count; i++)
        block_bytes += EDITOR_ENTRY_FIXED_SIZE + strlen(e.entries[i]->name) + 1;
    for (uint8_t *chunk = e.pool.first_chunk; chunk; chunk = *(uint8_t **)chunk) pool_bytes += 65536;
    double per_entry = (double)(pool_bytes + (uint64_t)e.capacity * 8) / e.count;
    double budget = ((double)block_bytes / e.count + 8) * 1.02;
    printf("memory per entry %.1f bytes (blocks %.1f + 8-byte pointer, budget %.1f)\n", per_entry,
           (double)block_bytes / e.count, budget);
    editor_kill(&e);
}

void bench_scan(int rows)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string top = std::string(temp) + "editor_bench_tree";
    CreateDirectoryA(top.c_str(), nullptr);
    for (int f = 0; f < 1000; f++) {
        std::string folder = top + "\\f" + std::to_string(f);
        if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) continue;
        for (int i = 0; i < 100; i++) {
            std::string file = folder + "\\file" + std::to_string(i) + ".txt";
            HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    count_walk(top);
    double start = bench_seconds();
    int64_t walked = count_walk(top);
    double walk_s = bench_seconds() - start;

    editor e;
    editor_init(&e);
    start = bench_seconds();
    _editor_scan_folder(&e, 0, top.c_str());
    double scan_s = bench_seconds() - start;
    printf("scan of %lld items\n", (long long)walked);
    report("_editor_scan_folder", scan_s, walk_s, "recursive find walk", "at most 1.3");
    _editor_clear(&e);
    fill(&e, rows);
    start = bench_seconds();
    _editor_scan_folder(&e, 0, top.c_str());
    double front_s = bench_seconds() - start;
    report("scan inserted at row 0", front_s, scan_s, "scan appended", "at most 1.5");
    editor_kill(&e);

    for (int f = 0; f < 1000; f++) {
        std::string folder = top + "\\f" + std::to_string(f);
        for (int i = 0; i < 100; i++) DeleteFileA((folder + "\\file" + std::to_string(i) + ".txt").c_str());
        RemoveDirectoryA(folder.c_str());
    }
    RemoveDirectoryA(top.c_str());
}

void bench_sort(int rows)
{
    editor e;
    editor_init(&e);
    fill(&e, rows);
    std::vector<editor_entry *> shuffled(e.entries, e.entries + e.count);
    struct Column {
        int column;
        const char *name;
        sort_compare_func bare;
    };
    const Column columns[] = {
        {EDITOR_COLUMN_FILENAME, "Filename", _editor_compare_filename},
        {EDITOR_COLUMN_SIZE, "Size", _editor_compare_size},
        {EDITOR_COLUMN_DATE_MODIFIED, "Date Modified", _editor_compare_date_modified},
        {EDITOR_COLUMN_EXTENSION, "Extension", _editor_compare_extension},
    };
    // Best of three on each side: the sorts run on several threads of a shared machine.
    auto ours_seconds = [&](int column) {
        double best = 1e30;
        for (int run = 0; run < 3; run++) {
            memcpy(e.entries, shuffled.data(), shuffled.size() * sizeof(editor_entry *));
            block_array_clear(&e.selection);
            for (int32_t i = 0; i < e.count; i += 10) _editor_select(&e, i);
            e.sort_column = -1;
            double start = bench_seconds();
            _editor_sort(&e, column);
            double s = bench_seconds() - start;
            if (s < best) best = s;
        }
        return best;
    };
    double extension_s = 0;
    for (const Column &c : columns) {
        double bare_s = 1e30;
        for (int run = 0; run < 3; run++) {
            std::vector<editor_entry *> copy = shuffled;
            double start = bench_seconds();
            sort_multithreaded((void **)copy.data(), (int32_t)copy.size(), c.bare);
            double s = bench_seconds() - start;
            if (s < bare_s) bare_s = s;
        }
        double ours = ours_seconds(c.column);
        if (c.column == EDITOR_COLUMN_EXTENSION) extension_s = ours;
        std::string what = std::string("_editor_sort by ") + c.name;
        report(what.c_str(), ours, bare_s, "sort_multithreaded, bare", "at most 1.15");
    }
    report("_editor_sort by Type", ours_seconds(EDITOR_COLUMN_TYPE), extension_s, "_editor_sort by Extension",
           "at most 2");
    editor_kill(&e);
}

void bench_file(int rows)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "editor_bench.cfl";
    std::string plain = std::string(temp) + "editor_bench_plain.cfl";
    editor e;
    editor_init(&e);
    fill(&e, rows);

    double start = bench_seconds();
    output_file *f = output_file_create(plain.c_str());
    output_file_write_string(f, "Filename,Size,Date Modified,Date Created,Attributes\r\n");
    for (int32_t i = 0; i < e.count; i++) {
        const editor_entry *entry = e.entries[i];
        output_file_write_csv_string(f, entry->name);
        output_file_printf(f, ",%I64u,%I64u,%I64u,%u\r\n", entry->size, entry->date_modified,
                           entry->date_created, entry->attributes);
    }
    output_file_close(f);
    double plain_s = bench_seconds() - start;
    start = bench_seconds();
    _editor_save_file(&e, path.c_str());
    double save_s = bench_seconds() - start;
    report("_editor_save_file", save_s, plain_s, "output_file_printf rows", "at most 1.5");

    start = bench_seconds();
    csv_reader *r = csv_reader_open(path.c_str());
    volatile uint64_t sink = 0;
    do {
        int k = 0;
        for (char *field; (field = csv_reader_get_field(r)); k++) {
            if (k == 1) sink = sink + parse_u64(field);
            if (k == 2 || k == 3) sink = sink + parse_filetime(field);
            if (k == 4) sink = sink + parse_u32(field);
        }
    } while (csv_reader_next_row(r));
    csv_reader_close(r);
    double read_s = bench_seconds() - start;
    // Opened into an empty editor, as after New: the clearing of the old rows is not reading.
    _editor_clear(&e);
    start = bench_seconds();
    editor_load_file(&e, path.c_str());
    double load_s = bench_seconds() - start;
    report("editor_load_file", load_s, read_s, "csv_reader fields", "at most 2");
    start = bench_seconds();
    int32_t outcome;
    file_list_reader *fr = file_list_reader_open(path.c_str(), &outcome);
    file_list_row row;
    while (file_list_reader_next(fr, &row)) sink = sink + row.info.size;
    file_list_reader_close(fr);
    double reader_s = bench_seconds() - start;
    report("  of which the shared row reader", reader_s, read_s, "csv_reader fields", "none");
    editor_kill(&e);
    DeleteFileA(path.c_str());
    DeleteFileA(plain.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    int rows = argc > 1 ? atoi(argv[1]) : 1000000;
    printf("%d rows, processors %u\n", rows, os_processor_count);
    bench_inserts(rows);
    bench_scan(rows);
    bench_sort(rows);
    bench_file(rows);
    return 0;
}
