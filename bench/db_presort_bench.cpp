// Time of each presorted order as a comparator sort, on all threads and on one, and of the
// rebuild's road (every presorted array from the name order, side by side) with a check that it
// gives the same orders: the data of the memory bench (1 million files in about 60,000 folders)
// under all layout flags.
// Run by hand through the emulator:  wine64 bin/db_presort_bench.exe
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "base/block_array.h"
#include "base/debug.h"
#include "base/fold.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "os/os_settings.h"
#include "os/sort.h"
#include "support/db_fixture.h"

namespace {

constexpr int32_t FOLDERS = 60000;
constexpr int32_t FILES = 1000000;

double now_seconds()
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

std::vector<void *> items_of(const block_array *array)
{
    std::vector<void *> items;
    for (int32_t b = 0; b < array->block_count; b++) {
        void **run = array->blocks[b]->items();
        items.insert(items.end(), run, run + array->blocks[b]->count);
    }
    return items;
}

struct order {
    const char *name;
    int (*compare)(const void *, const void *);
};

// The folder sorts, then the file sorts, each starting from the order the previous one left.
const order folder_orders[] = {
    {"folder path", _db_folder_compare_path},
    {"folder size", _db_folder_compare_size},
    {"folder date created", _db_folder_compare_date_created},
    {"folder date modified", _db_folder_compare_date_modified},
    {"folder date accessed", _db_folder_compare_date_accessed},
    {"folder attributes", _db_folder_compare_attributes},
};
const order file_orders[] = {
    {"file path", _db_file_compare_path},
    {"file size", _db_file_compare_size},
    {"file date created", _db_file_compare_date_created},
    {"file date modified", _db_file_compare_date_modified},
    {"file date accessed", _db_file_compare_date_accessed},
    {"file attributes", _db_file_compare_attributes},
    {"file extension", _db_file_compare_extension},
};

// Seconds per sort with the given thread limit.
std::vector<double> time_sorts(struct db *db, int32_t threads)
{
    max_threads = threads;
    std::vector<double> seconds;
    for (int kind = 0; kind < 2; kind++) {
        std::vector<void *> work = items_of(kind == 0 ? &db->folder_name_array : &db->file_name_array);
        for (const order &o : kind == 0
                                  ? std::vector<order>(std::begin(folder_orders), std::end(folder_orders))
                                  : std::vector<order>(std::begin(file_orders), std::end(file_orders))) {
            double start = now_seconds();
            sort_multithreaded(work.data(), static_cast<int32_t>(work.size()), o.compare);
            seconds.push_back(now_seconds() - start);
        }
    }
    return seconds;
}

}  // namespace

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    fixture_spec spec;
    spec.layout_flags = 0x7F3F;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 1, FOLDERS, FILES);
    double start = now_seconds();
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return 1;
    }
    printf("%d folders, %d files built in %.2f s; %u processors\n", db->folder_name_array.count,
           db->file_name_array.count, now_seconds() - start, os_processor_count);
    int32_t saved = max_threads;
    std::vector<double> many = time_sorts(db, 0);
    std::vector<double> one = time_sorts(db, 1);
    max_threads = saved;
    double total_many = 0, total_one = 0;
    size_t i = 0;
    for (const order *orders : {folder_orders, file_orders}) {
        size_t n = orders == folder_orders ? std::size(folder_orders) : std::size(file_orders);
        for (size_t k = 0; k < n; k++, i++) {
            printf("  %-22s all threads %7.3f s  one thread %7.3f s  ratio %5.2f\n", orders[k].name, many[i],
                   one[i], one[i] / many[i]);
            total_many += many[i];
            total_one += one[i];
        }
    }
    printf("  %-22s all threads %7.3f s  one thread %7.3f s  ratio %5.2f (expected about 2.5 with 8 "
           "processors; memory-bound work flattens near 2.4 under Wine)\n",
           "total", total_many, total_one, total_one / total_many);
    // The rebuild's road: every presorted array from the name order at once, side by side. The
    // fixture builder made the arrays by comparator sorts; the new ones must hold the same order.
    const block_array *arrays[] = {&db->folder_path_array,
                                   &db->folder_size_array,
                                   &db->folder_date_created_array,
                                   &db->folder_date_modified_array,
                                   &db->folder_date_accessed_array,
                                   &db->folder_attributes_array,
                                   &db->file_path_array,
                                   &db->file_size_array,
                                   &db->file_date_created_array,
                                   &db->file_date_modified_array,
                                   &db->file_date_accessed_array,
                                   &db->file_attributes_array,
                                   &db->file_extension_array};
    std::vector<std::vector<void *>> before;
    for (const block_array *a : arrays) before.push_back(items_of(a));
    std::vector<void *> folders = items_of(&db->folder_name_array), files = items_of(&db->file_name_array);
    double side_by_side = 1e30;
    for (int run = 0; run < 3; run++) {
        start = now_seconds();
        _db_presort_build(db, nullptr, folders.data(), int32_t(folders.size()), files.data(),
                          int32_t(files.size()));
        double s = now_seconds() - start;
        if (s < side_by_side) side_by_side = s;
    }
    int same = 1;
    for (size_t k = 0; k < std::size(arrays); k++) same &= items_of(arrays[k]) == before[k];
    printf("  %-22s %7.3f s: %.2fx faster than the sorts above on all threads, %s order\n",
           "presorted from names", side_by_side, total_many / side_by_side, same ? "same" : "DIFFERENT");
    db_fixture_free(db);
    os_shutdown();
    return 0;
}
