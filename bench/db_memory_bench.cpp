// Memory of the database per record against the figure its layout implies: 1 million files in
// about 60,000 folders of one NTFS index, made by the shared fixture generator, under the default
// layout and under all flags. Beside it, what the searches' copy of the names adds once a search
// has read all of them.
// Run by hand through the emulator:  wine64 bin/db_memory_bench.exe [files]
#include <windows.h>
#include <psapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/block_array.h"
#include "bench_names.h"
#include "base/debug.h"
#include "base/fold.h"
#include "db/db_internal.h"
#include "os/os_init.h"
#include "query/db_query_scan.h"
#include "support/db_fixture.h"

namespace {

constexpr int32_t FOLDERS_PER_MILLION = 60000;
constexpr int32_t FILES = 1000000;
// A presized array: 4096 bytes per 493 entries.
constexpr double ARRAY_BYTES_PER_ENTRY = 4096.0 / 493.0;
constexpr double TARGET_PERCENT = 2.0;

// Bytes of the pool's 64 KB blocks.
uint64_t pool_block_bytes(const struct db *db)
{
    uint64_t bytes = 0;
    for (uint8_t *block = db->pool_block_first; block;) {
        bytes += 65536;
        memcpy(&block, block, sizeof(block));
    }
    return bytes;
}

// Bytes the records of one kind take in the pool, their count and the bytes of their names.
struct kind_bytes {
    uint64_t small = 0;  // records carved from blocks
    uint64_t large = 0;  // records on the large list, with their headers
    uint64_t names = 0;
    uint64_t count = 0;
};

kind_bytes measure_records(const struct db *db, const block_array *array, bool folders)
{
    kind_bytes k;
    for (int32_t b = 0; b < array->block_count; b++) {
        block_array_block *block = array->blocks[b];
        for (int32_t i = 0; i < block->count; i++) {
            const void *item = block->items()[i];
            size_t length = _db_item_get_name_length(item);
            size_t tail = folders ? _db_folder_tail_size(_db_item_get_index(item)->type) : 0;
            size_t size =
                _db_record_size(length, folders ? db->layout.folder_data_size : db->layout.file_data_size,
                                _db_item_get_parent(item) == nullptr, tail);
            if (size >= 256) {
                k.large += size + 16;
            } else {
                k.small += size;
            }
            k.names += length;
            k.count++;
        }
    }
    return k;
}

void run(uint32_t flags, const fixture_spec &base)
{
    fixture_spec spec = base;
    spec.layout_flags = flags;
    uint64_t before = bench_working_set();
    std::string error;
    struct db *db = db_fixture_build(spec, &error);
    if (!db) {
        printf("build failed: %s\n", error.c_str());
        return;
    }
    uint64_t growth = bench_working_set() - before;
    kind_bytes files = measure_records(db, &db->file_name_array, false);
    kind_bytes folders = measure_records(db, &db->folder_name_array, true);
    // Block ends and block links are shared out by the bytes each kind carves.
    double carved = double(files.small + folders.small);
    double block_overhead = double(pool_block_bytes(db)) - carved;

    struct kind {
        const char *name;
        const kind_bytes *k;
        std::initializer_list<block_array db::*> arrays;
        double record_bytes;  // 9 + data [+ tail]
    };
    const bool ntfs = true;
    const kind kinds[] = {
        {"files",
         &files,
         {&db::file_name_array, &db::file_path_array, &db::file_size_array, &db::file_date_created_array,
          &db::file_date_modified_array, &db::file_date_accessed_array, &db::file_attributes_array,
          &db::file_extension_array},
         9.0 + db->layout.file_data_size},
        {"folders",
         &folders,
         {&db::folder_name_array, &db::folder_path_array, &db::folder_size_array,
          &db::folder_date_created_array, &db::folder_date_modified_array, &db::folder_date_accessed_array,
          &db::folder_attributes_array, &db::ntfs_folder_array},
         9.0 + db->layout.folder_data_size + (ntfs ? 12 : 0)},
    };
    printf("layout 0x%04x: %llu files, %llu folders, working-set growth over the build %.1f MB "
           "(the builder's own temporaries included)\n",
           flags, (unsigned long long)files.count, (unsigned long long)folders.count, growth / 1048576.0);
    double database = 0;
    for (const kind &x : kinds) {
        double n = double(x.k->count);
        double share = carved ? double(x.k->small) / carved : 0;
        double pool_per = (double(x.k->small) + double(x.k->large) + block_overhead * share) / n;
        int used = 0;
        int64_t array_bytes = 0;
        int64_t spare_bytes = 0;  // free blocks of the arrays' last pages
        for (block_array db::*array : x.arrays) {
            const block_array *a = &(db->*array);
            if (!a->count) continue;
            used++;
            int64_t bytes = block_array_get_memory_size(a);
            array_bytes += bytes;
            spare_bytes +=
                bytes - int64_t(a->block_count) * BLOCK_ARRAY_BLOCK_SIZE - int64_t(a->capacity) * 8;
        }
        double array_per = double(array_bytes) / n;
        double l = double(x.k->names) / n;
        double implied = x.record_bytes + l + used * ARRAY_BYTES_PER_ENTRY;
        double measured = pool_per + array_per;
        database += measured * n;
        double off = (measured - implied) / implied * 100.0;
        printf("  %-7s L %6.2f  pool %7.2f B  arrays (%d) %6.2f B  total %7.2f B  implied %7.2f B  "
               "%+5.2f%% (target within %.0f%%) %s; unused blocks of the arrays' last pages %.2f B\n",
               x.name, l, pool_per, used, array_per, measured, implied, off, TARGET_PERCENT,
               (off < TARGET_PERCENT && off > -TARGET_PERCENT) ? "ok" : "OVER", double(spare_bytes) / n);
    }
    for (const block_array *array : {&db->folder_name_array, &db->file_name_array}) {
        db_scan_cache *cache = _db_scan_sync(db, array);
        for (int32_t b = 0; b < array->block_count; b++) _db_scan_run(cache, array, b);
    }
    const double copy = double(_db_scan_memory_size(db));
    const double records = double(files.count + folders.count);
    printf(
        "  the database %.1f MB, %.2f B a record; the searches' copy of the names %.1f MB, %.2f B a record: "
        "+%.1f%% (target within 25%%)\n",
        database / 1048576.0, database / records, copy / 1048576.0, copy / records, copy / database * 100.0);
    db_fixture_free(db);
}

}  // namespace

int main(int argc, char **argv)
{
    const int32_t files = argc > 1 ? atoi(argv[1]) : FILES;
    debug_init();
    os_init();
    utf8_init_tables();
    fixture_spec spec;
    fixture_index ntfs;
    ntfs.type = DB_INDEX_NTFS;
    ntfs.tops = {"C:"};
    spec.indexes = {ntfs};
    fixture_generate(&spec, 0, "C:", 1, static_cast<int32_t>(int64_t(files) * FOLDERS_PER_MILLION / 1000000),
                     files);
    run(0x2505, spec);
    run(0x7F3F, spec);
    os_shutdown();
    return 0;
}
