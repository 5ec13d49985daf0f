// Master-file-table enumeration against a plain sequential read of the same runs, on the two images
// of ntfs_bench_image.h: plain records, and 2% of the files with attribute lists whose names live
// in extension records. The images are served by the volume-image backend.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug.h"
#include "base/fold.h"
#include "os/os_file.h"
#include "os/os_init.h"
#include "os/os_volume.h"
#include "os/os_volume_image.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"
#include "volume/ntfs.h"
#include "volume/ntfs_internal.h"
#include "bench_names.h"
#include "ntfs_bench_image.h"

namespace {

using namespace ntfs_bench;

// The user pointer is the uint64_t counter that run passes to ntfs_enum_mft. The record is
// ignored, so the callback adds next to nothing to the measured time.
void count(void *user, const ntfs_enum_record *)
{
    ++*(uint64_t *)user;
}

void run(const Layout &layout, const bench_names &names)
{
    NtfsImage image;
    // This fills in image even when the file already exists, because read_runs needs its run list.
    std::string path = ntfs_bench::build(layout, names, &image);
    if (path.empty()) {
        printf("could not build the image\n");
        return;
    }
    std::string volume_path = "\\\\?\\Volume{bench-" + std::string(layout.lists ? "lists" : "plain") + "}";
    std::string journal = path + ".journal";
    // Registration comes before the open, which looks the volume up by this name.
    os_volume_image_register(volume_path.c_str(), path.c_str(), journal.c_str());
    HANDLE volume = os_volume_open(volume_path.c_str(), GENERIC_READ, 0);
    ntfs_volume_info info;
    if (volume == INVALID_HANDLE_VALUE || !ntfs_get_volume_info(volume, &info)) {
        printf("could not open the image\n");
        return;
    }
    // The result is dropped: this pass brings the runs into the file cache, so that both timed
    // passes start warm.
    read_runs(volume, image);  // warm-up
    double a = read_runs(volume, image);
    uint64_t callbacks = 0;
    double start = bench_seconds();
    ntfs_enum_mft(volume, &info, 31, &callbacks, count);
    double b = bench_seconds() - start;
    CloseHandle(volume);
    os_volume_image_unregister_all();
    // Every slot counts, including the first 16 and the extension records: 16 + 60,000 + 1,000,000
    // = 1,060,016 for plain, and 20,000 more for lists.
    double records = (double)layout.slots();
    // A b/a above 1 means that enumeration took longer than just reading the same runs.
    printf(
        "%-6s records %.0f  read %.3f s (%.1f M records/s)  enum %.3f s (%.1f M records/s, %.1f M callbacks/s, "
        "%llu callbacks)  b/a %.2f  peak own bytes %.2f MB\n",
        layout.lists ? "lists" : "plain", records, a, records / a / 1e6, b, records / b / 1e6,
        callbacks / b / 1e6, (unsigned long long)callbacks, b / a, _ntfs_enum_peak_bytes / 1048576.0);
}

}

int main()
{
    debug_init();
    os_init();
    utf8_init_tables();
    bench_names names;
    // The pool can be smaller than the number of files, since fill_record wraps its index around
    // the pool's size.
    bench_make_names(&names, 200000, 10, 16);
    run({false}, names);
    run({true}, names);
    os_shutdown();
    return 0;
}
