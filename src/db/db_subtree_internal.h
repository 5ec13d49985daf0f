#pragma once
// What the tests reach of the subtree removal and move.
#include <windows.h>

#include <cstdint>

#include "base/block_array.h"
#include "base/pool.h"

struct db;
struct os_thread;

// One search thread's share of a name array.
struct db_subtree_slice {
    os_thread *thread;
    struct db *db;
    ptr_page_list results;
    const block_array *array;
    int32_t first_block;
    int32_t block_count;
    const void *target;  // the folder whose subtree is wanted, or the marker
};

// Threads for an array of that many blocks: the block count, bounded by the two settings (0: no
// bound; the subtree bound defaults to half the processors) and by the processor count. A
// non-empty array always gets one thread, whatever the settings say: with none, its records
// would stay behind with a freed parent.
int32_t _db_subtree_thread_count(int32_t blocks, int32_t processors, int32_t max_threads_setting,
                                 int32_t subtree_max_threads_setting);

// Thread procedures: the folders of the slice's blocks below the target, and the files whose
// parent's parent is the marker.
void _db_find_descendant_folders_thread(void *slice);
void _db_find_descendant_files_thread(void *slice);

// Whole-array scans run so far (both passes count as one).
extern volatile LONG _db_subtree_scan_count;
// 0 turns off the path-array shortcuts: the direct-child probe that lets a folder index skip the
// scan for an empty folder, and the walk that finds a small subtree without the scan.
extern int32_t _db_subtree_probe_enabled;
