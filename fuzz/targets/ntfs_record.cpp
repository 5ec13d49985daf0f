// NTFS file records as the volume reader meets them: the boot sector's geometry checks, the
// update-sequence fix-up in place, and the run-list decoder walked to its end; or, with bit 7 of
// the first byte set, the whole master-file-table enumeration over a volume image made of the
// input (bits 0-2 the record size, bits 3-4 the cluster size, the second byte the MFT's cluster),
// with every record it reports checked.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_file.h"
#include "fuzz_start.h"
#include "os/os_file.h"
#include "os/os_volume_ntfs.h"
#include "volume/ntfs.h"

namespace {

// The record sizes a volume may have; the first input byte picks one.
constexpr uint32_t record_sizes[] = {256, 512, 1024, 2048, 4096};

// A reported name lies within what the enumeration holds: reading it whole must stay in bounds.
void on_record(void *user_data, const ntfs_enum_record *r)
{
    uint32_t &sum = *static_cast<uint32_t *>(user_data);
    if (r->name_len && !r->name) __builtin_trap();
    for (uint32_t i = 0; i < r->name_len; i++) sum += uint16_t(r->name[i]);
}

void enumerate(const uint8_t *data, size_t size)
{
    if (size < 2) return;
    ntfs_volume_info info = {};
    info.bytes_per_sector = 512;
    info.bytes_per_file_record =
        record_sizes[(data[0] & 7) % (sizeof(record_sizes) / sizeof(record_sizes[0]))];
    info.bytes_per_cluster = 512u << ((data[0] >> 3) & 3);
    info.mft_lcn = data[1] & 7;
    const char *path = fuzz_write_file(data + 2, size - 2, "volume.img");
    HANDLE volume = os_file_open_read(path, 0);
    if (volume == INVALID_HANDLE_VALUE) __builtin_trap();
    uint32_t sum = 0;
    ntfs_enum_mft(volume, &info, data[0] & 0x40 ? NTFS_ENUM_STANDARD_INFORMATION | NTFS_ENUM_SIZE : 0, &sum,
                  on_record);
    CloseHandle(volume);
}

}  // namespace

FUZZ_INITIALIZE_WITH_START_ONLY()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 0x80) {
        enumerate(data, size);
        return 0;
    }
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
