// Master-file-table enumeration against a plain sequential read of the same runs, on two images of
// a million file records (1 KiB records, 4 KiB clusters, the MFT in four runs): plain records, and
// 2% of the files with attribute lists whose names live in extension records. The images are built
// once into the folder of this executable and served by the volume-image backend.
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

namespace {

constexpr uint64_t FILES = 1000000;
constexpr uint64_t FOLDERS = 60000;
constexpr uint64_t FIRST = 16;
// Every 50th file of the list variant keeps its name in an extension record.
constexpr uint64_t LIST_EVERY = 50;

std::u16string utf16(const char *text, int32_t len)
{
    std::wstring w = to_wide(std::string(text, (size_t)len));
    return std::u16string(w.begin(), w.end());
}

// Slots: folders first, then files; a file with a list takes two slots (base, extension).
struct Layout {
    bool lists;
    uint64_t slots() const { return FIRST + FOLDERS + FILES + (lists ? FILES / LIST_EVERY : 0); }
};

void fill_record(const Layout &layout, const bench_names &names, uint64_t slot, uint8_t *out)
{
    if (slot < FIRST) return;
    uint64_t n = slot - FIRST;
    ntfs_bytes record;
    if (n < FOLDERS) {
        uint64_t parent = n < 64 ? NTFS_ROOT_FRN : (FIRST + n / 16) | 1ull << 48;
        const bench_name &name = names.names[n % names.names.size()];
        record = ntfs_simple_record(parent, utf16(name.text, name.len), 0, true);
    } else {
        uint64_t f = n - FOLDERS;
        // Which file and whether this slot is its extension record.
        uint64_t file = f, extension = 0;
        if (layout.lists) {
            uint64_t group = f / (LIST_EVERY + 1), within = f % (LIST_EVERY + 1);
            file = group * LIST_EVERY + (within == LIST_EVERY ? LIST_EVERY - 1 : within);
            extension = within == LIST_EVERY;
        }
        if (file >= FILES) return;
        uint64_t parent = (FIRST + file % FOLDERS) | 1ull << 48;
        const bench_name &name = names.names[(FOLDERS + file) % names.names.size()];
        std::u16string text = utf16(name.text, name.len);
        bool listed = layout.lists && file % LIST_EVERY == LIST_EVERY - 1;
        if (extension) {
            NtfsRecord r(1024, 1, 1, (slot - 1) | 1ull << 48);
            r.file_name(parent, text);
            record = r.finish();
        } else if (listed) {
            NtfsRecord r(1024, 1, 1);
            r.standard_information(1, 2, 3, 0x20)
                .attribute_list_resident({{0x10, 0, slot | 1ull << 48, u""},
                                          {0x30, 0, (slot + 1) | 1ull << 48, u""},
                                          {0x80, 0, slot | 1ull << 48, u""}})
                .data_resident(100);
            record = r.finish();
        } else {
            record = ntfs_simple_record(parent, text, file % 700, false);
        }
    }
    std::memcpy(out, record.data(), record.size());
}

NtfsImage make_image(const Layout &layout)
{
    NtfsImage image;
    uint64_t clusters = (layout.slots() * 1024 + 4095) / 4096;
    uint64_t quarter = (clusters + 3) / 4;
    // Four runs with gaps between them, as a grown MFT has.
    image.options.mft_lcn = 1000;
    image.options.mft_runs = {{quarter, 1000},
                              {quarter, 1000 + quarter + 5000},
                              {quarter, 1000 + 2 * quarter + 20000},
                              {clusters - 3 * quarter, 1000 + 3 * quarter + 40000}};
    image.options.valid_records = layout.slots();
    image.options.image_bytes = (1000 + clusters + 50000) * 4096;
    return image;
}

std::string build(const Layout &layout, const bench_names &names, NtfsImage *image)
{
    std::string path = exe_folder() + (layout.lists ? "\\ntfs_bench_lists.img" : "\\ntfs_bench_plain.img");
    *image = make_image(layout);
    if (file_exists(path)) return path;
    double start = bench_seconds();
    std::string temp = path + ".tmp";
    if (!image->write(temp, [&](uint64_t slot, uint8_t *out) { fill_record(layout, names, slot, out); }))
        return "";
    MoveFileExW(to_wide(temp).c_str(), to_wide(path).c_str(), MOVEFILE_REPLACE_EXISTING);
    printf("built %s in %.1f s\n", path.c_str(), bench_seconds() - start);
    return path;
}

void count(void *user, const ntfs_enum_record *)
{
    ++*(uint64_t *)user;
}

double read_runs(HANDLE volume, const NtfsImage &image)
{
    std::vector<uint8_t> buffer(65536);
    double start = bench_seconds();
    for (const NtfsRun &run : image.mft_runs()) {
        os_file_seek(volume, (int64_t)(run.lcn * 4096), FILE_BEGIN);
        for (uint64_t left = run.count * 4096; left > 0;) {
            DWORD piece = left < buffer.size() ? (DWORD)left : (DWORD)buffer.size(), read = 0;
            if (!ReadFile(volume, buffer.data(), piece, &read, nullptr) || !read) break;
            left -= read;
        }
    }
    return bench_seconds() - start;
}

void run(const Layout &layout, const bench_names &names)
{
    NtfsImage image;
    std::string path = build(layout, names, &image);
    if (path.empty()) {
        printf("could not build the image\n");
        return;
    }
    std::string volume_path = "\\\\?\\Volume{bench-" + std::string(layout.lists ? "lists" : "plain") + "}";
    std::string journal = path + ".journal";
    os_volume_image_register(volume_path.c_str(), path.c_str(), journal.c_str());
    HANDLE volume = os_volume_open(volume_path.c_str(), GENERIC_READ, 0);
    ntfs_volume_info info;
    if (volume == INVALID_HANDLE_VALUE || !ntfs_get_volume_info(volume, &info)) {
        printf("could not open the image\n");
        return;
    }
    read_runs(volume, image);  // warm-up
    double a = read_runs(volume, image);
    uint64_t callbacks = 0;
    double start = bench_seconds();
    ntfs_enum_mft(volume, &info, 31, &callbacks, count);
    double b = bench_seconds() - start;
    CloseHandle(volume);
    os_volume_image_unregister_all();
    double records = (double)layout.slots();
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
    bench_make_names(&names, 200000, 10, 16);
    run({false}, names);
    run({true}, names);
    os_shutdown();
    return 0;
}
