// The rebuild of one NTFS volume against a warm sequential read of its master file table, on the
// plain image of ntfs_bench_image.h (a million file records) registered as X: with monitor off,
// load recent changes 0 and no exclusion. Best of three, alternating:
// - a: the MFT's runs read in 64 KB ReadFile calls (the baseline);
// - b: db_rebuild(db, 1) under layout 0x2505, from the call until the load-complete procedure ran;
// - c: the same under layout 0x1 (size only, no presorted arrays);
// - d: db_rebuild(db, 0) under 0x2505 with nothing changed (the reuse path).
// Also the bare enumeration with a counting callback, and the peak working-set growth of b and d
// against the final db's bytes. With "log" the debug log (temporary folder) holds the job's timed
// steps: linking, name sorts, other sorts, total.
// Run by hand through the emulator:  wine64 bin/volume_rebuild_bench.exe [log]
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
#include "base/debug.h"
#include "base/fold.h"
#include "bench_memory.h"
#include "bench_names.h"
#include "db/db_internal.h"
#include "db/db_job.h"
#include "index/db_rebuild.h"
#include "ntfs_bench_image.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/db_test_support.h"
#include "volume/ntfs.h"

namespace {

constexpr double C_TARGET = 10.0;
constexpr double B_TARGET = 20.0;
constexpr double B_MEMORY_TARGET = 2.5;
constexpr double D_MEMORY_TARGET = 3.5;

void count(void *user, const ntfs_enum_record *)
{
    ++*(uint64_t *)user;
}

}  // namespace

int main(int argc, char **argv)
{
    debug_init();
    os_init();
    utf8_init_tables();
    ui_thread_init();
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "log") == 0) debug_open_log(0);
    bench_names names;
    bench_make_names(&names, 200000, 10, 16);
    NtfsImage image;
    std::string path = ntfs_bench::build({false}, names, &image);
    if (path.empty()) {
        printf("could not build the image\n");
        return 1;
    }
    const char *guid = "\\\\?\\Volume{00000000-bench-rebuild}";
    std::string journal = path + ".rebuild-journal";
    os_volume_image_register(guid, path.c_str(), journal.c_str());
    HANDLE volume = os_volume_open(guid, GENERIC_READ, 0);
    ntfs_volume_info info;
    if (volume == INVALID_HANDLE_VALUE || !ntfs_get_volume_info(volume, &info)) {
        printf("could not open the image\n");
        return 1;
    }

    // The volume alone, nothing else indexed or excluded.
    auto_remove_offline_ntfs_volumes = 0;
    index_recent_changes = 0;
    exclude_hidden_files_and_folders = 0;
    exclude_system_files_and_folders = 0;
    exclude_list_enabled = 0;
    config_folder_list_free(&config_folder_head, &config_folder_tail);
    config_file_list_free(&config_file_list_head, &config_file_list_tail);
    config_ntfs_volume_set(guid, "X:", "", 1, 0, "", 0);
    struct db *db = _db_new(nullptr);

    ntfs_bench::read_runs(volume, image);  // warm-up
    double a = 1e9, b = 1e9, c = 1e9, d = 1e9;
    uint64_t b_peak = 0, d_peak = 0, b_bytes = 0;
    for (int round = 0; round < 3; round++) {
        a = std::min(a, ntfs_bench::read_runs(volume, image));
        layout_keys_set(0x2505);
        timed_build t = timed_rebuild(db, 1);
        if (t.seconds < b) {
            b = t.seconds;
            b_peak = t.peak_growth;
            b_bytes = db_bytes(db);
        }
        t = timed_rebuild(db, 0);
        if (t.seconds < d) {
            d = t.seconds;
            d_peak = t.peak_growth;
        }
        layout_keys_set(0x1);
        c = std::min(c, timed_rebuild(db, 1).seconds);
    }
    uint64_t callbacks = 0;
    double start = bench_seconds();
    ntfs_enum_mft(volume, &info, 31, &callbacks, count);
    double e = bench_seconds() - start;
    CloseHandle(volume);

    double records = double(image.record_count());
    printf("image: %.0f record slots, %d folders and %d files indexed (layout 0x1)\n", records,
           db->folder_name_array.count, db->file_name_array.count);
    printf("a read      %.3f s  %6.1f M records/s\n", a, records / a / 1e6);
    printf("  enum      %.3f s  %6.1f M records/s  (%llu callbacks), %.2fx of a\n", e, records / e / 1e6,
           (unsigned long long)callbacks, e / a);
    printf("b 0x2505    %.3f s  %6.1f M records/s  b/a %.2f (target %.0f) %s\n", b, records / b / 1e6, b / a,
           B_TARGET, b / a <= B_TARGET ? "ok" : "OVER");
    printf("c 0x1       %.3f s  %6.1f M records/s  c/a %.2f (target %.0f) %s\n", c, records / c / 1e6, c / a,
           C_TARGET, c / a <= C_TARGET ? "ok" : "OVER");
    printf("d reuse     %.3f s  %6.1f M records/s  d/a %.2f  d/b %.2f %s\n", d, records / d / 1e6, d / a,
           d / b, d <= b ? "ok" : "OVER");
    printf("peak working-set growth: b %.1f MB, d %.1f MB against the db's %.1f MB: %.2fx (target %.1f) %s, "
           "%.2fx (target %.1f) %s\n",
           double(b_peak) / 1048576.0, double(d_peak) / 1048576.0, double(b_bytes) / 1048576.0,
           double(b_peak) / double(b_bytes), B_MEMORY_TARGET,
           double(b_peak) / double(b_bytes) <= B_MEMORY_TARGET ? "ok" : "OVER",
           double(d_peak) / double(b_bytes), D_MEMORY_TARGET,
           double(d_peak) / double(b_bytes) <= D_MEMORY_TARGET ? "ok" : "OVER");
    db_destroy(db);
    os_volume_image_unregister_all();
    DeleteFileA(journal.c_str());
    return 0;
}
