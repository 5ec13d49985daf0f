// NTFS file records as the volume reader meets them: the boot sector's geometry checks, the
// update-sequence fix-up in place, and the run-list decoder walked to its end.
#include <cstdint>
#include <cstring>
#include <vector>

#include "os/os_volume_ntfs.h"

namespace {

// The record sizes a volume may have; the first input byte picks one.
constexpr uint32_t record_sizes[] = {256, 512, 1024, 2048, 4096};

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    uint32_t record_size = record_sizes[data[0] % (sizeof(record_sizes) / sizeof(record_sizes[0]))];
    data++;
    size--;

    // The boot sector reader needs 80 bytes; the checks must hold whatever the fields say.
    if (size >= 80) {
        os_ntfs_boot boot;
        if (os_volume_ntfs_parse_boot(data, &boot) == os_ntfs_boot_check::ok &&
            !os_volume_ntfs_sizes_valid(boot.bytes_per_sector, boot.bytes_per_cluster, boot.bytes_per_record))
            __builtin_trap();
    }

    // The record lies in a buffer of exactly its size, so a read past it is a heap overflow.
    std::vector<uint8_t> record(record_size);
    std::memcpy(record.data(), data, size < record_size ? size : record_size);
    os_ntfs_fixup_failure failure{};
    os_volume_ntfs_fixup(record.data(), record_size, &failure);

    // The rest of the input is a run list, decoded up to its end marker or its first fault. Each
    // decoded pair moves the cursor forward and never past the end.
    const uint8_t *runs = size > record_size ? data + record_size : data;
    size_t runs_size = size > record_size ? size - record_size : size;
    std::vector<uint8_t> list(runs, runs + runs_size);
    const uint8_t *cursor = list.data();
    const uint8_t *end = list.data() + list.size();
    for (;;) {
        const uint8_t *before = cursor;
        os_ntfs_pair pair;
        os_ntfs_pair_check check = os_volume_ntfs_next_pair(&cursor, end, &pair);
        if (check != os_ntfs_pair_check::pair) break;
        if (cursor <= before || cursor > end) __builtin_trap();
    }
    return 0;
}
