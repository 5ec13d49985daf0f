#pragma once
// What tests and benches reach of the NTFS reader.
#include <windows.h>

#include <cstdint>

#include "base/output_file.h"

// Positions the handle and reads exactly count bytes; on any failure logs in red and zero-fills.
void _ntfs_read_at(HANDLE volume, uint64_t offset, void *buffer, uint32_t count);
// The OpenFileById fallback of the lookup by FRN.
void _ntfs_get_file_info_by_id(HANDLE volume, uint64_t frn, file_info *out);

// The enumeration's own bytes (chunk-pool chunks and large blocks, base-entry pages, run lists) at
// their peak during the last ntfs_enum_mft of this process.
extern uint64_t _ntfs_enum_peak_bytes;
