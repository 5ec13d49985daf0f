#pragma once
// The NTFS images of the benches: a million file records in 60,000 folders (1 KiB records, 4 KiB
// clusters, the MFT in four runs with gaps), plain or with 2% of the files keeping their names in
// extension records through attribute lists. Each is built once into the folder of the bench
// executable and reused while it exists.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_names.h"
#include "os/os_file.h"
#include "support/harness.h"
#include "support/ntfs_builder.h"

namespace ntfs_bench {

inline constexpr uint64_t FILES = 1000000;
inline constexpr uint64_t FOLDERS = 60000;
inline constexpr uint64_t FIRST = 16;
// Every 50th file of the list variant keeps its name in an extension record.
inline constexpr uint64_t LIST_EVERY = 50;

inline std::u16string utf16(const char *text, int32_t len)
{
    std::wstring w = to_wide(std::string(text, (size_t)len));
    return std::u16string(w.begin(), w.end());
}

// Slots: folders first, then files; a file with a list takes two slots (base, extension).
struct Layout {
    bool lists;
    uint64_t slots() const { return FIRST + FOLDERS + FILES + (lists ? FILES / LIST_EVERY : 0); }
};

inline void fill_record(const Layout &layout, const bench_names &names, uint64_t slot, uint8_t *out)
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

inline NtfsImage make_image(const Layout &layout)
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

inline std::string build(const Layout &layout, const bench_names &names, NtfsImage *image)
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

// A warm sequential read of the MFT's runs in 64 KB ReadFile calls: the baseline of the benches.
inline double read_runs(HANDLE volume, const NtfsImage &image)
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

}  // namespace ntfs_bench
