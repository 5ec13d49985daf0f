#pragma once
// Memory figures of the benches that build a db: the peak working set while a build runs, and the
// bytes the finished db holds.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/block_array.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "index/db_rebuild.h"
#include "support/db_test_support.h"

// The largest working set seen while a build runs, sampled by a thread of its own (the process's
// peak would still hold an earlier build's).
struct ws_sampler {
    volatile LONG run = 1;
    uint64_t max = 0;
    HANDLE thread = nullptr;
    static DWORD WINAPI proc(void *param)
    {
        ws_sampler *s = static_cast<ws_sampler *>(param);
        while (s->run) {
            s->max = std::max(s->max, bench_working_set());
            Sleep(2);
        }
        return 0;
    }
    ws_sampler() { thread = CreateThread(nullptr, 0, proc, this, 0, nullptr); }
    uint64_t stop()
    {
        InterlockedExchange(&run, 0);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return std::max(max, bench_working_set());
    }
};

// The db's bytes: the pool's blocks and large records, and every block array.
inline uint64_t db_bytes(const struct db *db)
{
    uint64_t bytes = 0;
    for (uint8_t *block = db->pool_block_first; block;) {
        bytes += 65536;
        memcpy(&block, block, sizeof(block));
    }
    for (uint8_t *block = db->pool_large_first; block;) {
        bytes += 16;
        memcpy(&block, block, sizeof(block));
    }
    const block_array *arrays[] = {
        &db->folder_name_array,          &db->file_name_array,
        &db->folder_path_array,          &db->file_path_array,
        &db->folder_size_array,          &db->file_size_array,
        &db->folder_date_created_array,  &db->file_date_created_array,
        &db->folder_date_modified_array, &db->file_date_modified_array,
        &db->folder_date_accessed_array, &db->file_date_accessed_array,
        &db->folder_attributes_array,    &db->file_attributes_array,
        &db->file_extension_array,       &db->ntfs_folder_array,
        &db->refs_folder_array,
    };
    for (const block_array *a : arrays) bytes += uint64_t(block_array_get_memory_size(a));
    return bytes;
}

struct timed_build {
    double seconds;
    uint64_t peak_growth;
};

// Seconds from the call until the load-complete procedure ran, and the working set's peak growth
// over the whole rebuild.
inline timed_build timed_rebuild(struct db *db, int all)
{
    uint64_t ws = bench_working_set();
    ws_sampler sampler;
    double start = bench_seconds();
    db_rebuild(db, all);
    pump_until([db] { return db->loaded != 0; }, INFINITE);
    double elapsed = bench_seconds() - start;
    pump_until_idle(db, INFINITE);
    uint64_t peak = sampler.stop();
    return {elapsed, peak > ws ? peak - ws : 0};
}
