#pragma once
// The few pieces of the NTFS on-disk format that both the master-file-table reader and the
// volume-image backend decode: the boot sector's geometry, the update-sequence fix-up of a file
// record and one mapping pair of a run list. They report which check failed; the callers write
// their own log lines.
#include <cstdint>

// Offsets of the file record header.
constexpr uint32_t OS_NTFS_RECORD_SIGNATURE = 0x454C4946;  // "FILE"
constexpr uint16_t OS_NTFS_RECORD_IN_USE = 1;
constexpr uint16_t OS_NTFS_RECORD_DIRECTORY = 2;
// Update sequence strides are 512 bytes whatever the sector size.
constexpr uint32_t OS_NTFS_STRIDE = 512;

// Attribute types.
constexpr uint32_t OS_NTFS_STANDARD_INFORMATION = 0x10;
constexpr uint32_t OS_NTFS_ATTRIBUTE_LIST = 0x20;
constexpr uint32_t OS_NTFS_FILE_NAME = 0x30;
constexpr uint32_t OS_NTFS_DATA = 0x80;
constexpr uint32_t OS_NTFS_END = 0xFFFFFFFF;

inline uint16_t os_ntfs_u16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
inline uint32_t os_ntfs_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t os_ntfs_u64(const uint8_t *p)
{
    return (uint64_t)os_ntfs_u32(p) | (uint64_t)os_ntfs_u32(p + 4) << 32;
}

// ---------------------------------------------------------------------------------------------
// Boot sector

enum class os_ntfs_boot_check {
    ok,
    bad_oem,                // the 8 bytes at offset 3 are not "NTFS    "
    bad_bytes_per_cluster,  // zero, not a power of two, or above 2 MiB
    bad_bytes_per_sector,   // not a power of two from 256 to 4096
    bad_bytes_per_record,   // not a power of two from 256 to 65536
};

struct os_ntfs_boot {
    uint32_t bytes_per_sector;     // offset 11
    uint32_t sectors_per_cluster;  // offset 13, raw
    uint64_t bytes_per_cluster;    // computed in 64 bits; the value a failed check names
    int32_t clusters_per_record;   // offset 64, signed
    uint64_t bytes_per_record;
    uint64_t total_sectors;  // offset 40
    uint64_t mft_lcn;        // offset 48
    uint64_t mft_mirror_lcn;
    uint64_t serial_number;  // offset 72
};

// Reads the fields of a boot sector (at least 80 bytes) and checks them in the order the reader
// logs them. The fields are filled as far as they were read.
os_ntfs_boot_check os_volume_ntfs_parse_boot(const uint8_t *sector, os_ntfs_boot *boot);
// The three sizes a reader accepts.
bool os_volume_ntfs_sizes_valid(uint64_t bytes_per_sector, uint64_t bytes_per_cluster,
                                uint64_t bytes_per_record);

// ---------------------------------------------------------------------------------------------
// Update sequence

enum class os_ntfs_fixup_check {
    ok,
    array_outside,  // the array does not lie inside the record: offset, 2 x count
    too_many,       // (count - 1) x 512 passes the record: 0, that product
    mismatch,       // a stride's last 16 bits differ from the sequence value: found, expected
};

struct os_ntfs_fixup_failure {
    uint32_t a;
    uint32_t b;
};

// Applies the update sequence of a record of `size` bytes in place when its count is 2 or more.
os_ntfs_fixup_check os_volume_ntfs_fixup(uint8_t *record, uint32_t size, os_ntfs_fixup_failure *failure);

// ---------------------------------------------------------------------------------------------
// Mapping pairs

enum class os_ntfs_pair_check {
    pair,             // one run decoded
    end,              // the zero header byte
    bad_count_size,   // count field above 8 bytes: size
    bad_offset_size,  // offset field above 8 bytes: size
    header_past_end,  // no header byte before the end
    count_past_end,   // the count field reaches past the end
    offset_past_end,  // the offset field reaches past the end
};

struct os_ntfs_pair {
    uint64_t count;
    int64_t offset;  // relative to the previous run's start; 0 for a sparse run
    bool sparse;
    uint32_t count_size;
    uint32_t offset_size;
    const uint8_t *at;  // where the failing field starts
};

// Decodes the pair at *cursor (before end) and moves the cursor past it.
os_ntfs_pair_check os_volume_ntfs_next_pair(const uint8_t **cursor, const uint8_t *end, os_ntfs_pair *pair);
