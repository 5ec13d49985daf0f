// Record changes on a large db: microseconds per change against one block-array insert or remove
// of the file name array (a), and the folder rename with files against one pass over both name
// arrays (b). One NTFS index of generated records plus a folder index of 2,000 empty folders, with
// three live queries searched first; then a file add, update, rename and folder rename again with
// a held dupe: query beside them, whose twins each change re-checks. Prints figures only.
// A chain of folders thousands deep against as many siblings: sorts and array inserts (c, d).
// Run by hand through the emulator:  wine64 bin/db_change_bench.exe [records, default 1000000]
//                                    [chain depth, default 20000]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_memory.h"
#include "bench_names.h"
#include "base/debug.h"
#include "base/fold.h"
#include "os/os_init.h"
#include "os/sort.h"
#include "db/db_change.h"
#include "db/db_internal.h"
#include "query/db_query.h"
#include "support/db_fixture.h"
#include "support/db_test_support.h"
#include "support/fresh_search.h"

namespace {

constexpr int32_t OPERATIONS = 1000;
constexpr uint64_t T0 = 133000000000000000ull;

struct timed {
    const char *name;
    double us;
    double median_us;
    int32_t k;  // block-array inserts and removes the operation must make
    double target_us;
};

uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

int32_t presorted_count(uint32_t flags, int is_folder)
{
    const uint32_t file_bits[] = {0x2000, 0x4000, 0x100, 0x200, 0x400, 0x800, 0x1000};
    const uint32_t folder_bits[] = {0x2000, 0x120, 0x200, 0x400, 0x800, 0x1000};
    int32_t n = 0;
    if (is_folder) {
        for (uint32_t bit : folder_bits) n += (flags & bit) == bit;
    } else {
        for (uint32_t bit : file_bits) n += (flags & bit) == bit;
    }
    return n;
}

int32_t depth_of(const void *item)
{
    int32_t d = 0;
    for (const void *p = _db_item_get_parent(item); p; p = _db_item_get_parent(p)) d++;
    return d;
}

void run(int32_t records, uint32_t layout)
{
    fixture_spec spec;
    spec.layout_flags = layout;
    spec.loaded_and_built = true;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    ntfs.volume_name = "\\\\?\\Volume{bench}\\";
    fixture_index folder;
    folder.type = DB_INDEX_FOLDER;
    folder.tops = {"D:\\Empty"};
    spec.indexes = {ntfs, folder};
    fixture_generate(&spec, 0, "C:", 24, records / 20, records - records / 20);
    for (int32_t i = 0; i < 2000; i++) {
        fixture_item item = fixture_folder("D:\\Empty\\f" + std::to_string(i), T0);
        item.index = 1;
        spec.items.push_back(item);
    }
    struct db *db = db_fixture_build(spec);
    if (!db) return;
    db->recent_changes_enabled = 1;
    std::vector<live_search> queries(3);
    queries[0].sort = 20;
    queries[1].text = "e";
    queries[2].sort = 12;
    for (live_search &q : queries) {
        q.query = db_query_create(db, 0, nullptr, nullptr);
        live_search_start(db, q);
    }
    db_index *ix = _db_index_get(db, 0);
    db_index *fx = _db_index_get(db, 1);
    std::vector<void *> folders, files;
    for (int32_t b = 0; b < db->folder_name_array.block_count; b++) {
        void **run = db->folder_name_array.blocks[b]->items();
        for (int32_t i = 0; i < db->folder_name_array.blocks[b]->count; i++) {
            if (_db_item_get_index(run[i]) == ix && _db_item_get_parent(run[i])) folders.push_back(run[i]);
        }
    }
    printf("layout 0x%X, %d folders and %d files, working set %.0f MB\n", layout, db->folder_name_array.count,
           db->file_name_array.count, double(bench_working_set()) / 1e6);

    // (a) one insert or remove of a spare file record in the file name array.
    void *spare = _db_record_alloc(db, nullptr, static_cast<db_folder *>(folders[0]), "zz spare.txt", 12,
                                   static_cast<size_t>(db->layout.file_data_size), 0);
    double start = bench_seconds();
    for (int32_t i = 0; i < OPERATIONS; i++) {
        block_array_insert(&db->file_name_array, _db_file_compare_name, spare, spare);
        block_array_remove(&db->file_name_array, _db_file_compare_name, spare);
    }
    double a = (bench_seconds() - start) * 1e6 / (2.0 * OPERATIONS);
    _db_file_free(db, ix, static_cast<db_file *>(spare));
    // (b) one pass over both name arrays, reading each record's parent and the parent's parent.
    start = bench_seconds();
    uintptr_t sink = 0;
    for (const block_array *array : {&db->folder_name_array, &db->file_name_array}) {
        for (int32_t b = 0; b < array->block_count; b++) {
            void **run = array->blocks[b]->items();
            for (int32_t i = 0; i < array->blocks[b]->count; i++) {
                const void *p = _db_item_get_parent(run[i]);
                if (p) sink += reinterpret_cast<uintptr_t>(_db_item_get_parent(p));
            }
        }
    }
    double pass = (bench_seconds() - start) * 1e6;
    printf("  (a) %.2f us per insert or remove; (b) %.0f us per pass (%u)\n", a, pass, unsigned(sink & 1));

    uint64_t bytes_before = db_bytes(db);
    uint32_t seed = 7;
    file_info fd{10, T0, T0, T0, 0x20};
    file_info folder_fd{FILE_INFO_NOT_AVAILABLE, T0, T0, T0, 0x10};
    const int32_t queries_k = static_cast<int32_t>(queries.size());
    const int32_t file_k = 1 + presorted_count(layout, 0) + 2 + queries_k;
    const int32_t folder_k = 1 + presorted_count(layout, 1) + 2 + queries_k + 1;
    const int32_t size_k = (layout & 0x120) == 0x120 ? 2 : 0;
    std::vector<timed> out;
    std::vector<std::pair<void *, std::string>> added;
    _db_wait(db, "bench");

    // The targets: a file add, update or rename within 10 us, a folder rename with its files
    // within 1 ms.
    auto target_of = [](const char *name) {
        for (const char *t : {"NTFS file add", "file update (size and date)", "rename in place"})
            if (!strcmp(name, t)) return 10.0;
        return strcmp(name, "folder rename with files") ? 0.0 : 1000.0;
    };
    // The thread's processor time over all the changes beside their wall time: the clock of the
    // former is too coarse for one kind of change, but their ratio tells how much of the wall
    // time other work on a busy machine took. Each change is also timed alone: on a busy machine
    // the median change is one that no other work interrupted, where the mean is not.
    double wall_total = 0, cpu_start = bench_thread_seconds();
    std::vector<double> each;
    auto time_ops = [&](const char *name, int32_t k, int32_t n, auto op) {
        each.assign(static_cast<size_t>(n), 0);
        double t = bench_seconds();
        for (int32_t i = 0; i < n; i++) {
            double op_start = bench_seconds();
            op(i);
            each[static_cast<size_t>(i)] = bench_seconds() - op_start;
        }
        double seconds = bench_seconds() - t;
        wall_total += seconds;
        std::nth_element(each.begin(), each.begin() + n / 2, each.end());
        out.push_back({name, seconds * 1e6 / n, each[static_cast<size_t>(n / 2)] * 1e6, k, target_of(name)});
    };
    int32_t mean_depth = depth_of(folders[folders.size() / 2]);
    // The changes timed again below with a held dupe: query.
    auto file_add = [&](const char *prefix, int32_t i) {
        void *parent = folders[next_random(&seed) % folders.size()];
        std::string name = prefix + std::to_string(i) + ".txt";
        _db_ntfs_file_add(db, ix, _db_folder_get_frn(db, static_cast<db_folder *>(parent)), name.c_str(),
                          static_cast<int32_t>(name.size()), T0 + i, &folder_fd, &fd);
        added.push_back({parent, name});
    };
    auto file_update = [&](int32_t i) {
        auto &a = added[static_cast<size_t>(i)];
        db_name_key key{ix, static_cast<db_folder *>(a.first), a.second.c_str(),
                        static_cast<int32_t>(a.second.size())};
        void *file = block_array_find(&db->file_name_array, _db_file_compare_name_key, &key);
        file_info changed{20, T0 + 5 + i, T0, T0, 0x20};
        if (file) _db_file_update(db, ix, static_cast<db_file *>(file), T0 + i, &changed);
    };
    auto file_rename = [&](int32_t i) {
        auto &a = added[static_cast<size_t>(i)];
        uint64_t frn = _db_folder_get_frn(db, static_cast<db_folder *>(a.first));
        std::string renamed = a.second + "x";
        _db_ntfs_file_rename(db, ix, frn, a.second.c_str(), static_cast<int32_t>(a.second.size()), frn,
                             renamed.c_str(), static_cast<int32_t>(renamed.size()), T0 + i, &folder_fd, &fd);
        a.second = renamed;
    };
    auto file_remove = [&](int32_t i) {
        auto &a = added[static_cast<size_t>(i)];
        _db_ntfs_file_remove(db, ix, _db_folder_get_frn(db, static_cast<db_folder *>(a.first)),
                             a.second.c_str(), static_cast<int32_t>(a.second.size()), T0, &folder_fd);
    };
    time_ops("NTFS file add", file_k + size_k * mean_depth, OPERATIONS,
             [&](int32_t i) { file_add("bench ", i); });
    time_ops("file update (size and date)", 2 * 3 + 2 + 2 * queries_k + size_k * mean_depth, OPERATIONS,
             file_update);
    time_ops("rename in place", 2 * file_k, OPERATIONS, file_rename);
    time_ops("move to another folder", 2 * file_k + 2 * size_k * mean_depth, OPERATIONS, [&](int32_t i) {
        auto &a = added[static_cast<size_t>(i)];
        void *target = folders[next_random(&seed) % folders.size()];
        _db_ntfs_file_rename(db, ix, _db_folder_get_frn(db, static_cast<db_folder *>(a.first)),
                             a.second.c_str(), static_cast<int32_t>(a.second.size()),
                             _db_folder_get_frn(db, static_cast<db_folder *>(target)), a.second.c_str(),
                             static_cast<int32_t>(a.second.size()), T0 + i, &folder_fd, &fd);
        a.first = target;
    });
    time_ops("NTFS file remove", file_k + size_k * mean_depth, OPERATIONS, file_remove);
    time_ops("empty folder add", folder_k, OPERATIONS, [&](int32_t i) {
        std::string name = "bench folder " + std::to_string(i);
        _db_ntfs_folder_add(db, ix,
                            static_cast<db_folder *>(folders[static_cast<size_t>(i) % folders.size()]),
                            0x7000000000ull + static_cast<uint64_t>(i), name.c_str(),
                            static_cast<int32_t>(name.size()), T0, &folder_fd, &folder_fd);
    });
    time_ops("empty folder remove", folder_k, OPERATIONS, [&](int32_t i) {
        _db_ntfs_folder_remove(db, ix, 0x7000000000ull + static_cast<uint64_t>(i), &folder_fd);
    });
    printf("  pool and arrays: %.1f MB before the adds, %.1f MB after their removal\n",
           double(bytes_before) / 1e6, double(db_bytes(db)) / 1e6);
    // A folder holding about 10 files: the one of the generated folders nearest to it.
    void *holder = folders[folders.size() / 3];
    auto folder_rename = [&](const char *prefix, int32_t i) {
        std::string name = prefix + std::to_string(i);
        uint64_t frn = _db_folder_get_frn(db, static_cast<db_folder *>(holder));
        uint64_t parent = _db_folder_get_frn(db, _db_item_get_parent(holder));
        _db_ntfs_folder_rename(db, ix, frn, parent, name.c_str(), static_cast<int32_t>(name.size()), T0,
                               &folder_fd, &folder_fd, &folder_fd);
        holder = _db_ntfs_folder_find(db, ix, frn);
    };
    time_ops("folder rename with files", 0, 100, [&](int32_t i) { folder_rename("renamed ", i); });
    time_ops("folder index path removal", folder_k, OPERATIONS, [&](int32_t i) {
        std::string path = "D:\\Empty\\f" + std::to_string(i);
        _db_folder_remove_by_path(db, fx, path.c_str(), &folder_fd);
    });
    printf("  thread time %.0f ms over %.0f ms of changes\n", (bench_thread_seconds() - cpu_start) * 1e3,
           wall_total * 1e3);
    for (const timed &t : out) {
        char target[64] = "";
        if (t.target_us) snprintf(target, sizeof target, "  target %.0f us", t.target_us);
        if (t.k) {
            printf("  %-30s %9.2f us (median %8.2f)  %7.1f x (a)  k %d%s\n", t.name, t.us, t.median_us,
                   t.us / a, t.k, target);
        } else {
            printf("  %-30s %9.2f us (median %8.2f)  %7.2f x (b)%s\n", t.name, t.us, t.median_us, t.us / pass,
                   target);
        }
    }
    // A held dupe: query makes each change re-check the twins of the changed record: the same
    // changes again beside it, medians.
    live_search dupes;
    dupes.text = "dupe:";
    dupes.query = db_query_create(db, 0, nullptr, nullptr);
    live_search_start(db, dupes);
    _db_wait(db, "bench");
    added.clear();
    size_t first = out.size();
    time_ops("add", 0, OPERATIONS, [&](int32_t i) { file_add("dupe bench ", i); });
    time_ops("update", 0, OPERATIONS, file_update);
    time_ops("rename", 0, OPERATIONS, file_rename);
    time_ops("folder rename with files", 0, 100, [&](int32_t i) { folder_rename("dupe renamed ", i); });
    for (int32_t i = 0; i < OPERATIONS; i++) file_remove(i);
    printf("  with a held dupe: query, medians:");
    for (size_t i = first; i < out.size(); i++)
        printf("%s %s %.2f us", i > first ? "," : "", out[i].name, out[i].median_us);
    printf("\n");
    db_destroy_query(dupes.query);
    for (live_search &q : queries) db_destroy_query(q.query);
    db_fixture_free(db);
}

// Deep chains: `count` folders in one chain whose names differ by case alone, so that every
// name compare ties and the parent paths decide, against as many sibling folders of one parent.
// (c) a sort in path order and one in name order, as the rebuild makes them; (d) one insert and
// remove of a folder record at the bottom of the chain in the sorted path array, as each record
// change pays it.
void run_deep(int32_t count)
{
    fixture_spec spec;
    spec.layout_flags = 0x2505;
    fixture_index top;
    top.type = DB_INDEX_FOLDER;
    top.tops = {"D:\\Deep"};
    spec.indexes = {top};
    struct db *db = db_fixture_build(spec);
    if (!db) return;
    int32_t block, slot;
    db_folder *root = static_cast<db_folder *>(block_array_get(&db->folder_name_array, 0, &block, &slot));
    const size_t data = static_cast<size_t>(db->layout.folder_data_size);
    std::vector<void *> chain, siblings;
    db_folder *parent = root;
    for (int32_t i = 0; i < count; i++) {
        const char *name = i % 2 ? "d" : "D";
        chain.push_back(_db_record_alloc(db, nullptr, parent, name, 1, data, 0));
        parent = static_cast<db_folder *>(chain.back());
        std::string sibling = "s" + std::to_string(i);
        siblings.push_back(_db_record_alloc(db, nullptr, root, sibling.c_str(), sibling.size(), data, 0));
    }
    for (void *f : chain) memset(_db_item_get_data(f), 0xFF, data);
    for (void *f : siblings) memset(_db_item_get_data(f), 0xFF, data);
    auto sort_seconds = [](std::vector<void *> items, sort_compare_func compare) {
        double t = bench_seconds();
        sort_quicksort(items.data(), static_cast<int32_t>(items.size()), compare);
        return bench_seconds() - t;
    };
    // Shuffled, so that the sort does not start from the order it makes.
    uint32_t seed = 11;
    for (std::vector<void *> *items : {&chain, &siblings}) {
        for (size_t i = items->size(); i > 1; i--)
            std::swap((*items)[i - 1], (*items)[next_random(&seed) % i]);
    }
    double flat_path = sort_seconds(siblings, _db_folder_compare_path);
    double deep_path = sort_seconds(chain, _db_folder_compare_path);
    double flat_name = sort_seconds(siblings, _db_folder_compare_name);
    double deep_name = sort_seconds(chain, _db_folder_compare_name);
    // The rebuild's way: one table of the folders' places in their tree, then the sorts.
    std::vector<void *> all(chain);
    all.insert(all.end(), siblings.begin(), siblings.end());
    all.push_back(root);
    auto table_seconds = [&](std::vector<void *> items, sort_compare_func compare) {
        double t = bench_seconds();
        db_path_table *table = _db_path_table_new(db, all.data(), static_cast<int32_t>(all.size()));
        _db_path_table_sort(table, items.data(), static_cast<int32_t>(items.size()), compare);
        _db_path_table_free(table);
        return bench_seconds() - t;
    };
    double table_path = table_seconds(chain, _db_folder_compare_path);
    double table_name = table_seconds(chain, _db_folder_compare_name);
    printf("deep chain of %d folders\n", count);
    printf(
        "  (c') with the rebuild's table: path sort %.3f s (%.1f x flat); name sort %.3f s (%.1f x flat)\n",
        table_path, table_path / flat_path, table_name, table_name / flat_name);
    printf(
        "  (c) path sort %.3f s against %.3f s flat (%.1f x); name sort %.3f s against %.3f s flat (%.1f x)\n",
        deep_path, flat_path, deep_path / flat_path, deep_name, flat_name, deep_name / flat_name);
    auto insert_us = [&](std::vector<void *> items, db_folder *under) {
        sort_quicksort(items.data(), static_cast<int32_t>(items.size()), _db_folder_compare_path);
        block_array array;
        block_array_init(&array);
        block_array_set_from_array(&array, items.data(), static_cast<int32_t>(items.size()));
        void *spare = _db_record_alloc(db, nullptr, under, "spare", 5, data, 0);
        memset(_db_item_get_data(spare), 0xFF, data);
        double t = bench_seconds();
        for (int32_t i = 0; i < OPERATIONS; i++) {
            block_array_insert(&array, _db_folder_compare_path, spare, spare);
            block_array_remove(&array, _db_folder_compare_path, spare);
        }
        double us = (bench_seconds() - t) * 1e6 / (2.0 * OPERATIONS);
        block_array_kill(&array);
        return us;
    };
    double flat_insert = insert_us(siblings, root);
    double deep_insert = insert_us(chain, static_cast<db_folder *>(parent));
    printf("  (d) %.2f us per insert or remove at the bottom against %.2f us flat (%.1f x)\n", deep_insert,
           flat_insert, deep_insert / flat_insert);
    db_fixture_free(db);
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    debug_init();
    os_init();
    utf8_init_tables();
    int32_t records = argc > 1 ? atoi(argv[1]) : 1000000;
    ui_thread_init();
    for (uint32_t layout : {0x2505u, 0x7F3Fu}) run(records, layout);
    int32_t deep = argc > 2 ? atoi(argv[2]) : 20000;
    run_deep(deep);
    return 0;
}
