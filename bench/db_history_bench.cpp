// The run history, the change-journal walk and a screen of cached rows over a generated database of
// 1,000,000 files in about 60,000 folders of one NTFS index. Each figure is printed against a
// baseline measured in the same run on the same data.
// Run by hand through the emulator:  wine64 bin/db_history_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "services/config_keys.h"
#include "base/block_array.h"
#include "base/csv_reader.h"
#include "base/debug.h"
#include "base/fold.h"
#include "base/output_file.h"
#include "base/paths_internal.h"
#include "base/utf8_buf.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_recent_change_internal.h"
#include "db/db_run_history.h"
#include "os/os_init.h"
#include "query/db_query.h"
#include "query/db_query_fileinfo.h"
#include "query/db_query_results.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/query_fixture.h"

namespace {

// Each timed loop stores its result here; a volatile write must be carried out, so the compiler
// cannot drop the measured work as unused.
volatile int64_t sink;

// Binary mode keeps each "\r\n" as it stands; text mode would turn it into "\r\r\n". The folder of
// the path must exist already.
void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Builds the CSV from paths taken out of the database itself, so that its rows name files the load
// can link. The load and the save receive only the db and no path, so the file goes into the
// folder that main sets with _paths_override_folders before calling this.
void run_history(struct db *db, const std::string &folder)
{
    std::string csv = "Filename,Run Count,Last Run Date\r\n";
    int32_t block = 0, slot = -1;
    utf8_buf path;
    utf8_buf_init(&path);
    // Run counts cycle through 1 to 40 (row 40 gets 1 again) and dates rise by 10,000,000 a row,
    // so no two rows share a date. The quotes keep a comma inside a path from splitting the field.
    for (int i = 0; i < 100000; i++) {
        void *file = block_array_next(&db->file_name_array, &block, &slot);
        if (!file) break;
        _db_get_full_path(&path, file);
        csv += "\"" + std::string(path.buf, path.len) + "\"," + std::to_string(i % 40 + 1) + "," +
               std::to_string(133000000000000000ull + (uint64_t)i * 10000000ull) + "\r\n";
    }
    utf8_buf_kill(&path);
    const std::string file = folder + "\\Run History.csv";
    write_bytes(file, csv);
    printf("run history of 100,000 rows, %zu bytes\n", csv.size());

    // A null field ends a row, and only then does the reader move on. Adding the first byte of
    // each field makes the walk touch every field, so the sum is not a length.
    double walk = bench_best_seconds([&] {
        csv_reader *r = csv_reader_open(file.c_str());
        int64_t bytes = 0;
        do {
            for (char *field; (field = csv_reader_get_field(r));) bytes += field[0];
        } while (csv_reader_next_row(r));
        csv_reader_close(r);
        sink = bytes;
    });
    // Timed by hand because the clear has to stay outside the clock. Without the clear, later
    // passes would load over the entries of the pass before. The start value of 1e30 loses to any
    // real time.
    double load = 1e30;
    for (int pass = 0; pass < 5; pass++) {
        _db_run_history_clear(db);
        double start = bench_seconds();
        _db_run_history_load(db);
        double s = bench_seconds() - start;
        if (s < load) load = s;
    }
    printf("  %d entries, %d links\n", db->run_history_entries_by_path.count,
           db->run_history_links_by_item.count);
    bench_report("run history load (parse, sort, merge, link)", load, "a CSV reader walk", walk, 5);

    const std::string copy = folder + "\\copy.csv";
    double plain = bench_best_seconds([&] {
        output_file *f = output_file_create(copy.c_str());
        output_file_write(f, csv.data(), csv.size());
        output_file_close(f);
    });
    // The flag is raised in every pass, so each write starts with the history marked as changed,
    // whatever the write before left in it.
    double save = bench_best_seconds([&] {
        db->run_history_changed = 1;
        _db_run_history_write(db);
    });
    bench_report("run history save", save, "writing the bytes", plain, 1.5);
    // Both files have to go, since RemoveDirectoryA in main removes only an empty folder.
    DeleteFileA(copy.c_str());
    DeleteFileA(file.c_str());
}

// 2,000,000 version 2 records in 64 KB reads, each item named by a run of 1 to 4 records.
void journal_walk()
{
    std::vector<std::vector<uint8_t>> reads;
    // Every read opens with 8 bytes ahead of its first record, as the change journal returns them;
    // here they stay zero.
    std::vector<uint8_t> read(8, 0);
    const char16_t name[] = u"document-0000.txt";
    const size_t name_bytes = (sizeof(name) - 2);
    // Records are padded to a multiple of 8: the name has 17 characters, 34 bytes, so 60 + 34 = 94
    // becomes 96.
    const size_t length = (60 + name_bytes + 7) & ~size_t(7);
    uint32_t seed = 7;
    int64_t records = 0;
    for (uint64_t item = 0; records < 2000000; item++) {
        // The fixed seed gives the same runs each time. The run length comes from the bits above
        // the low 16, which repeat quickly in a generator of this kind.
        seed = seed * 1103515245 + 12345;
        int run = 1 + (seed >> 16) % 4;
        for (int k = 0; k < run && records < 2000000; k++, records++) {
            // A read never exceeds 64 KB and never splits a record: 682 records of 96 bytes after
            // the 8 leading bytes make 65,480, and one more would pass 65,536.
            if (read.size() + length > 65536) {
                reads.push_back(read);
                read.assign(8, 0);
            }
            size_t at = read.size();
            read.resize(at + length, 0);
            // Taken after the resize, which may move the buffer. The resize also zeroes the
            // record, so the fields not written below read as zero.
            uint8_t *r = read.data() + at;
            uint32_t l = (uint32_t)length;
            uint16_t major = 2, nl = (uint16_t)name_bytes, no = 60;
            // Sixteen items in a row share a parent: items 0 to 15 get 5, item 16 gets 6.
            uint64_t parent = 5 + item / 16, time = 133000000000000000ull + (uint64_t)records;
            memcpy(r, &l, 4);
            memcpy(r + 4, &major, 2);
            memcpy(r + 8, &item, 8);
            memcpy(r + 16, &parent, 8);
            memcpy(r + 32, &time, 8);
            memcpy(r + 56, &nl, 2);
            memcpy(r + 58, &no, 2);
            memcpy(r + 60, name, name_bytes);
        }
    }
    // The last read, usually only part full, is not pushed by the loop. It always holds a record,
    // because the loop starts a new read only when it has one to put in.
    reads.push_back(read);
    printf("journal: %lld records in %zu reads\n", (long long)records, reads.size());
    // Baseline: one UTF-16 to UTF-8 conversion per record, found by a plain scan of the lengths.
    utf8_buf text;
    utf8_buf_init(&text);
    double baseline = bench_best_seconds([&] {
        int64_t bytes = 0;
        for (const auto &r : reads) {
            for (size_t at = 8; at < r.size();) {
                uint32_t l;
                memcpy(&l, r.data() + at, 4);
                wchar_t wide[64];
                memcpy(wide, r.data() + at + 60, name_bytes);
                bytes += utf8_buf_copy_wchar_counted(&text, wide, (int32_t)(name_bytes / 2));
                at += l;
            }
        }
        sink = bytes;
    });
    struct Count {
        int64_t records = 0;
    } count;
    // The callback captures nothing, so it can pass as a plain function pointer and reaches the
    // counter through the user argument. The counter restarts in each pass, leaving the count of
    // one pass in the sink.
    double walk = bench_best_seconds([&] {
        count.records = 0;
        for (const auto &r : reads)
            _db_usn_walk_records(
                r.data(), (uint32_t)r.size(), 2,
                [](void *user, const db_usn_record *) { static_cast<Count *>(user)->records++; }, &count);
        sink = count.records;
    });
    utf8_buf_kill(&text);
    bench_report("journal walk with its checks", walk, "one name conversion per record", baseline, 1);
    printf("  recent change entry: %zu bytes, plus one pointer in each of the two arrays\n",
           sizeof(db_recent_change));
}

void screen(struct db *db)
{
    // Queries post and cancel events: the bench thread plays the UI thread.
    ui_thread_init();
    db_query *q = db_query_create(db, 0, nullptr, nullptr);
    query_fill_results(q);
    file_info fd;
    void *rows[60];
    // Reads the file info of the first 60 results before any timing, so that both loops below find
    // their entries in the cache. The item pointers are kept because they are the keys of the
    // baseline's lookups.
    for (int32_t i = 0; i < 60; i++) {
        db_result_item item;
        _db_query_get_result(q, &item, i);
        rows[i] = item.item;
        _db_query_fileinfo_read(q, item.is_folder, item.item, &fd);
    }
    double baseline = bench_best_seconds([&] {
        int64_t found = 0;
        for (int rep = 0; rep < 1000; rep++)
            for (void *row : rows)
                found += block_array_find(&q->fileinfo_cache, _db_compare_entry_pointer, row) != nullptr;
        sink = found;
    });
    double cached = bench_best_seconds([&] {
        int64_t sum = 0;
        // Both loops go over the same 60 rows 1,000 times, so the ratio compares one request plus
        // 60 reads with 60 bare finds.
        for (int rep = 0; rep < 1000; rep++) {
            db_request_fileinfo(q, 0, 60, 0x1F);
            result_file_info info;
            for (int32_t i = 0; i < 60; i++) {
                db_get_cached_result_file_info(q, i, 0x1F, &info);
                sum += (int64_t)info.fd.size;
            }
        }
        sink = sum;
    });
    bench_report("a screen: one request and 60 cached reads", cached, "60 cache finds", baseline, 3);
    printf("  bytes per cached item: %zu (entry) + 8 (cache slot); nothing is evicted, so 100,000 rows "
           "scrolled grow the cache by about %zu KB\n",
           sizeof(fileinfo_entry), (sizeof(fileinfo_entry) + 8) * 100000 / 1024);
    // The query goes before main frees the database whose items it refers to.
    db_destroy_query(q);
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "db-history-bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    // Has to come before run_history, so that its load and save work on the temporary folder.
    _paths_override_folders(folder.c_str(), folder.c_str(), folder.c_str());
    app_data = 0;

    fixture_spec spec;
    spec.layout_flags = 0;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 1, 60000, 1000000);
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    printf("%d folders, %d files\n", db->folder_name_array.count, db->file_name_array.count);
    run_history(db, folder);
    journal_walk();
    screen(db);
    db_fixture_free(db);
    RemoveDirectoryA(folder.c_str());
    return 0;
}
