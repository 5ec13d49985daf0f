// The walk a folder watch makes once it is armed, on a real tree (by default Z:\usr, about 170,000
// files under Wine): the rescan's scan of the folder (every subfolder opened and listed) against the
// cheapest walk that only counts entries, and the merge of that scan into an index of the same tree
// with nothing changed (the part that runs on the UI thread). Two rounds each, alternating; the
// first round also pays for a cold cache.
// Run by hand through the emulator:  wine64 bin/folder_walk_bench.exe [folder]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "services/config_keys.h"
#include "services/config_lists.h"
#include "base/debug.h"
#include "base/fold.h"
#include "bench_memory.h"
#include "bench_walk.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_folder_update.h"
#include "index/db_folder_update_internal.h"
#include "index/db_rebuild.h"
#include "os/os_init.h"
#include "support/db_test_support.h"

namespace {

int64_t tree_count(const scan_node *node)
{
    int64_t n = 0;
    for (; node; node = node->next) n++;
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    std::string top = argc > 1 ? argv[1] : "Z:\\usr";

    config_folder_add(&config_folder_head, &config_folder_tail, top.c_str(), 0, 0x10000, 0, 0, 0, 0, 0, 0);
    struct db *db = _db_new(nullptr);
    timed_build built = timed_rebuild(db, 1);
    printf("%s: index of %d folders, %d files built in %.2f s\n", top.c_str(), db->folder_name_array.count,
           db->file_name_array.count, built.seconds);
    db_index_folder *index = nullptr;
    for (db_index *i = db->index_first; i; i = i->next) {
        if (i->type == DB_INDEX_FOLDER) index = static_cast<db_index_folder *>(i);
    }
    if (!index) {
        printf("no folder index\n");
        return 1;
    }

    double best_walk = 1e9, best_scan = 1e9, best_merge = 1e9;
    for (int round = 0; round < 2; round++) {
        double start = bench_seconds();
        int64_t entries = bench_walk(L"\\\\?\\" + bench_wide(top));
        double walk_seconds = bench_seconds() - start;
        best_walk = std::min(best_walk, walk_seconds);

        scan_tree *tree = _db_scan_tree_new();
        start = bench_seconds();
        _db_folder_scan(db, tree, top.c_str());
        double scan_seconds = bench_seconds() - start;
        best_scan = std::min(best_scan, scan_seconds);

        _db_wait(db, "folder_walk_bench");
        start = bench_seconds();
        _db_folder_rescan_merge(db, index, tree);
        double merge_seconds = bench_seconds() - start;
        best_merge = std::min(best_merge, merge_seconds);
        printf("round %d: walk %.2f s (%lld entries), scan %.2f s (%lld folders, %lld files), merge %.3f s\n",
               round + 1, walk_seconds, (long long)entries, scan_seconds,
               (long long)tree_count(tree->folder_first), (long long)tree_count(tree->file_first),
               merge_seconds);
        _db_scan_tree_free(tree);
    }
    printf("best: walk %.2f s, scan %.2f s (%.2fx the walk), merge on the UI thread %.3f s\n", best_walk,
           best_scan, best_scan / best_walk, best_merge);
    db_destroy(db);
    config_folder_list_free(&config_folder_head, &config_folder_tail);
    return 0;
}
