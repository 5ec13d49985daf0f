#pragma once
// The change-journal walk the recent changes load with, shared with the journal monitors.
#include <cstdint>

// One sound record of a journal read. Version 2 records fill only the low halves of the ids.
struct db_usn_record {
    const void *record;
    uint64_t file_id_low, file_id_high;
    uint64_t parent_id_low, parent_id_high;
    int64_t usn;
    uint64_t time_stamp;  // FILETIME, UTC
    uint32_t reason;
    uint32_t file_attributes;
    const void *name;      // UTF-16, not aligned, not terminated
    uint32_t name_length;  // in UTF-16 units
};

typedef void (*db_usn_record_callback)(void *user_data, const db_usn_record *record);

// Walks the records of one read (returned bytes, the 8-byte next USN first) of that major version
// (2 or 3), handing each sound one to the callback in order. A record that does not fit the data,
// is shorter than its fixed part, names bytes past itself or has another version ends the walk
// (logged, but for the version); the records before it stay handed. 1 when the walk reached the
// end of the data.
int _db_usn_walk_records(const void *buffer, uint32_t returned, int major_version,
                         db_usn_record_callback callback, void *user_data);
