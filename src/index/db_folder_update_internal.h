#pragma once
// Internals of the folder rescan module, for its tests.
#include <windows.h>

#include <cstdint>

// The next update time counted from a given local time (its UTC FILETIME is now_utc).
uint64_t _db_folder_next_update_time_from(int32_t kind, int32_t value, const SYSTEMTIME *local,
                                          uint64_t now_utc);
