// Change-journal reads through the record walk and the journal monitor's reader, which filters
// the records by reason and by the exclude filter's name rules.
//   byte 0: bit 0 set: version 3 records (ReFS), else version 2 (NTFS);
//           bits 1-2: the filter (none, include-only, exclude-file, both)
//   the rest: the read as the volume returns it, the 8-byte next USN first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "db/db_internal.h"
#include "db/db_recent_change_internal.h"
#include "fuzz_start.h"
#include "index/db_monitor_internal.h"
#include "index/exclude_filter.h"

namespace {

struct walk_bounds {
    const uint8_t *begin;
    const uint8_t *end;
};

// Every record handed on lies in the read, its name too.
void check_record(void *user_data, const db_usn_record *r)
{
    auto *b = static_cast<walk_bounds *>(user_data);
    auto *record = static_cast<const uint8_t *>(r->record);
    auto *name = static_cast<const uint8_t *>(r->name);
    if (record < b->begin || record >= b->end || name < b->begin ||
        name + 2 * size_t(r->name_length) > b->end)
        __builtin_trap();
}

exclude_filter filters[4];
struct db *fake_db;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_start();
    for (exclude_filter &f : filters) exclude_filter_init(&f);
    exclude_filter_parse_pattern(&filters[1].include_only_files, "*.txt");
    exclude_filter_parse_pattern(&filters[1].include_only_files, "regex:^[a-z]+\\.doc$");
    exclude_filter_parse_pattern(&filters[2].exclude_files, "~*");
    exclude_filter_parse_pattern(&filters[2].exclude_files, "*.tmp");
    exclude_filter_parse_pattern(&filters[3].include_only_files, "report?.*");
    exclude_filter_parse_pattern(&filters[3].exclude_files, "regex:\\d{4}");
    for (exclude_filter &f : filters) exclude_filter_update_full_path_flags(&f);
    // The reader reads only the filter and the layout flags of its database.
    fake_db = static_cast<struct db *>(calloc(1, sizeof(struct db)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 0x10000000) return 0;
    int refs = data[0] & 1;
    fake_db->exclude = &filters[(data[0] >> 1) & 3];
    // The read in a block of exactly its size, so a look past it is a heap overflow.
    std::vector<uint8_t> read(data + 1, data + size);
    walk_bounds bounds = {read.data(), read.data() + read.size()};
    _db_usn_walk_records(read.data(), uint32_t(read.size()), refs ? 3 : 2, check_record, &bounds);

    usn_update_list list = {};
    _db_monitor_read_chunk(fake_db, nullptr, refs, read.data(), uint32_t(read.size()), &list);
    _db_usn_update_list_free(&list);
    return 0;
}
