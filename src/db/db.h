#pragma once
// The database of one index: folder and file records in sorted arrays, the index list and the
// record layout. What the rest of the program calls; the engine's own modules use db_internal.h.
#include <cstdint>

struct db;

// 1 when the db's records store folder sizes.
int db_is_folder_size_indexed(const struct db *db);
