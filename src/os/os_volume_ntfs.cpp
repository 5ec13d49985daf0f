/*
 * Decodes three NTFS structures from raw bytes: boot sector geometry, a record's update sequence
 * and the mapping pairs of a run list. The functions keep no state between calls; they return a
 * check code and put the decoded values or the failing ones in the caller's struct. The
 * power-of-two helper holds the size limits for both the boot parser and the separate size check.
 * Only the fix-up writes to its input, so it has to run before a record's contents are read.
 */
#include "os/os_volume_ntfs.h"

#include <cstring>

namespace {

bool _os_ntfs_power_of_two_between(uint64_t value, uint64_t low, uint64_t high)
{
    // Zero would pass the bit test, so low must be at least 1.
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

}

bool os_volume_ntfs_sizes_valid(uint64_t bytes_per_sector, uint64_t bytes_per_cluster,
                                uint64_t bytes_per_record)
{
    return _os_ntfs_power_of_two_between(bytes_per_sector, 256, 4096) &&
           _os_ntfs_power_of_two_between(bytes_per_cluster, 1, 2u << 20) &&
           _os_ntfs_power_of_two_between(bytes_per_record, 256, 65536);
}

os_ntfs_boot_check os_volume_ntfs_parse_boot(const uint8_t *sector, os_ntfs_boot *boot)
{
    *boot = {};
    if (std::memcmp(sector + 3, "NTFS    ", 8) != 0) return os_ntfs_boot_check::bad_oem;
    boot->bytes_per_sector = os_ntfs_u16(sector + 11);
    boot->sectors_per_cluster = sector[13];
    // The byte is signed: 0xF6 becomes -10, which below means a record of 2^10 = 1024 bytes.
    boot->clusters_per_record = (int8_t)sector[64];
    boot->total_sectors = os_ntfs_u64(sector + 40);
    boot->mft_lcn = os_ntfs_u64(sector + 48);
    boot->mft_mirror_lcn = os_ntfs_u64(sector + 56);
    boot->serial_number = os_ntfs_u64(sector + 72);

    // Values above 128 are a negative power of two; a shift past 2 MiB can only be invalid, so
    // it is not taken (2^(256 - s) for s up to 224 would shift 32 bits or more).
    uint32_t s = boot->sectors_per_cluster;
    // With 512-byte sectors, s = 8 gives 4096 bytes, and s = 244 shifts by 12 to give 2 MiB, the
    // largest cluster accepted.
    uint64_t bps = boot->bytes_per_sector;
    if (s <= 128)
        boot->bytes_per_cluster = bps * s;
    else if (256 - s <= 21)
        boot->bytes_per_cluster = bps << (256 - s);
    else
        boot->bytes_per_cluster = UINT64_MAX;
    bool bps_valid = _os_ntfs_power_of_two_between(bps, 256, 4096);
    // A zero product is reported as a bad cluster size even when the sector size caused it. The
    // cluster range is judged only with a valid sector size; otherwise the sector size gets the
    // blame below.
    if (boot->bytes_per_cluster == 0 ||
        (bps_valid && !_os_ntfs_power_of_two_between(boot->bytes_per_cluster, 1, 2u << 20)))
        return os_ntfs_boot_check::bad_bytes_per_cluster;
    if (!bps_valid) return os_ntfs_boot_check::bad_bytes_per_sector;

    int32_t c = boot->clusters_per_record;
    // Zero yields a record of 1 byte and -32 or less yields 0, so the range check below rejects
    // both.
    if (c > 0)
        boot->bytes_per_record = (uint64_t)c * boot->bytes_per_cluster;
    else if (c > -32)
        boot->bytes_per_record = (uint64_t)1 << -c;
    else
        boot->bytes_per_record = 0;
    if (!_os_ntfs_power_of_two_between(boot->bytes_per_record, 256, 65536))
        return os_ntfs_boot_check::bad_bytes_per_record;
    return os_ntfs_boot_check::ok;
}

os_ntfs_fixup_check os_volume_ntfs_fixup(uint8_t *record, uint32_t size, os_ntfs_fixup_failure *failure)
{
    uint32_t offset = os_ntfs_u16(record + 4);
    uint32_t count = os_ntfs_u16(record + 6);
    // The count includes the sequence value itself: a 1024-byte record has 3 entries, one value
    // and two saved stride ends. Below 2 there is nothing to restore.
    if (count < 2) return os_ntfs_fixup_check::ok;
    if ((uint64_t)offset + 2 * (uint64_t)count > size) {
        *failure = {offset, 2 * count};
        return os_ntfs_fixup_check::array_outside;
    }
    uint64_t covered = (uint64_t)(count - 1) * OS_NTFS_STRIDE;
    if (covered > size) {
        *failure = {0, (uint32_t)covered};
        return os_ntfs_fixup_check::too_many;
    }
    const uint8_t *array = record + offset;
    uint16_t expected = os_ntfs_u16(array);
    for (uint32_t i = 0; i + 1 < count; i++) {
        // The first stride's end is bytes 510 and 511. On a mismatch the strides before it are
        // already restored, so the record is left half changed.
        uint8_t *last = record + (i + 1) * OS_NTFS_STRIDE - 2;
        uint16_t found = os_ntfs_u16(last);
        if (found != expected) {
            *failure = {found, expected};
            return os_ntfs_fixup_check::mismatch;
        }
        last[0] = array[2 * (i + 1)];
        last[1] = array[2 * (i + 1) + 1];
    }
    return os_ntfs_fixup_check::ok;
}

// The cursor moves only for a decoded pair or the end byte; on a failure it stays on the header.
// For example, bytes 21 18 34 56 give count 0x18 and offset 0x5634.
os_ntfs_pair_check os_volume_ntfs_next_pair(const uint8_t **cursor, const uint8_t *end, os_ntfs_pair *pair)
{
    const uint8_t *p = *cursor;
    *pair = {};
    pair->at = p;
    if (p >= end) return os_ntfs_pair_check::header_past_end;
    uint8_t header = *p++;
    if (header == 0) {
        *cursor = p;
        return os_ntfs_pair_check::end;
    }
    pair->count_size = header & 15;
    pair->offset_size = header >> 4;
    if (pair->count_size > 8) return os_ntfs_pair_check::bad_count_size;
    if (pair->offset_size > 8) return os_ntfs_pair_check::bad_offset_size;
    pair->at = p;
    if (p + pair->count_size > end) return os_ntfs_pair_check::count_past_end;
    for (uint32_t i = 0; i < pair->count_size; i++) pair->count |= (uint64_t)p[i] << (8 * i);
    p += pair->count_size;
    pair->at = p;
    if (p + pair->offset_size > end) return os_ntfs_pair_check::offset_past_end;
    // Sparse means that the offset field is absent; a field that is present and holds 0 is an
    // ordinary run.
    if (pair->offset_size == 0) {
        pair->sparse = true;
    } else {
        // A one-byte field of 0xFF becomes -1. Eight-byte fields skip the extension, since a shift
        // by 64 is undefined.
        uint64_t value = 0;
        for (uint32_t i = 0; i < pair->offset_size; i++) value |= (uint64_t)p[i] << (8 * i);
        // The sign comes from the top bit of the field's last byte.
        if (pair->offset_size < 8 && (p[pair->offset_size - 1] & 0x80))
            value |= ~(uint64_t)0 << (8 * pair->offset_size);
        pair->offset = (int64_t)value;
    }
    p += pair->offset_size;
    *cursor = p;
    return os_ntfs_pair_check::pair;
}
